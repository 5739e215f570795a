/*
 * Holds the fixed tables of built-in decoders and encoders and answers lookups over them. The
 * tables are function-local statics, filled on first use. GetImageDecoders and GetImageEncoders
 * copy each codec's Info once into lists that live for the rest of the program. FindEncoder and
 * FindDecoder scan the tables by class id, and DecodeBytes hands a buffer to the first decoder
 * whose signature test accepts it.
 */
#include "imaging/Codec.h"
#include "imaging/codecs/Codecs.h"
#include "imaging/codecs/metafile/Metafile.h"

#include <span>

namespace imaging {
namespace codecs {

// Every record made here carries the Builtin flag on top of the flags given, so decoder flags 0x2
// become 0x10002.
ImageCodecInfo BuiltinCodecInfo(const Guid& clsid, const Guid& format, const char* name, const char* desc,
                                const char* ext, const char* mime, uint32_t flags) {
    ImageCodecInfo i;
    i.Clsid = clsid;
    i.FormatID = format;
    i.CodecName = name;
    i.FormatDescription = desc;
    i.FilenameExtension = ext;
    i.MimeType = mime;
    i.Flags = flags | ImageCodecFlagsBuiltin;
    return i;
}

} // namespace codecs

namespace {

/// The decoders in the platform's order, which is also the order signatures are tried in.
std::span<const ImageDecoder* const> DecoderTable() {
    using namespace codecs;
    static const ImageDecoder* const table[] = {&BmpDecoder(), &JpegDecoder(), &GifDecoder(), &EmfDecoder(),
                                                &WmfDecoder(), &TiffDecoder(), &PngDecoder(), &IcoDecoder()};
    return table;
}

std::span<const ImageEncoder* const> EncoderTable() {
    using namespace codecs;
    static const ImageEncoder* const table[] = {&BmpEncoder(), &JpegEncoder(), &GifEncoder(), &TiffEncoder(),
                                                &PngEncoder()};
    return table;
}

} // namespace

// Built once, on the first call, in table order, so entry i describes the i-th decoder that
// DecodeBytes tries.
const std::vector<ImageCodecInfo>& GetImageDecoders() {
    static const std::vector<ImageCodecInfo> list = [] {
        std::vector<ImageCodecInfo> v;
        for (const ImageDecoder* d : DecoderTable()) v.push_back(d->Info());
        return v;
    }();
    return list;
}

const std::vector<ImageCodecInfo>& GetImageEncoders() {
    static const std::vector<ImageCodecInfo> list = [] {
        std::vector<ImageCodecInfo> v;
        for (const ImageEncoder* e : EncoderTable()) v.push_back(e->Info());
        return v;
    }();
    return list;
}

// A linear scan in which the first encoder with an equal class id wins; null means no encoder has
// that id.
const ImageEncoder* FindEncoder(const Guid& clsid) {
    for (const ImageEncoder* e : EncoderTable())
        if (e->Info().Clsid == clsid) return e;
    return nullptr;
}

const ImageDecoder* FindDecoder(const Guid& clsid) {
    for (const ImageDecoder* d : DecoderTable())
        if (d->Info().Clsid == clsid) return d;
    return nullptr;
}

std::shared_ptr<Image> DecodeBytes(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                   const DecodeOptions& options) {
    // A null or empty buffer fails before any signature test, so Matches is never called with size
    // 0.
    if (!bytes || bytes->empty()) return Image::Failed(UnknownImageFormat);
    // The first match decides: its Decode result is returned as it is, even a failed image, and
    // later decoders are not tried.
    for (const ImageDecoder* d : DecoderTable())
        if (d->Matches(bytes->data(), bytes->size())) return d->Decode(bytes, options);
    return Image::Failed(UnknownImageFormat);
}

} // namespace imaging
