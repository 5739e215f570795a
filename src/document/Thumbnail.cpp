#include "document/Thumbnail.h"

#include "imaging/Codec.h"
#include "imaging/Exif.h"
#include "imaging/Types.h"
#include "io/tga/Tga.h"
#include "ops/BoxShrink.h"
#include "ops/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace zerimo {

using namespace imaging;

namespace {

/// The factor of the box average that brings a picture to about twice the thumbnail; below 2 none.
uint32_t BoxFactor(uint32_t w, uint32_t h, uint32_t size) {
    return std::max(w, h) / (2 * size);
}

/// A picture reduced while it decodes, as the whole decode and the box average would give it: a
/// JPEG at the smallest scale libjpeg-turbo offers that still covers `size`; a TGA averaged over
/// blocks row by row, never held whole. The load chain gives a JPEG to the same decoder unless the
/// name asks for one of the readers that go before it, so those files take the whole chain; a TGA
/// that the reader refuses does too. `fullWidth` and `fullHeight` receive the picture's own size
/// when the thumbnail is to be measured from it rather than from the result.
ImagePtr DecodeReduced(const std::string& path, uint32_t size, uint32_t& fullWidth, uint32_t& fullHeight) {
    const std::string ext = LowerExtension(path);
    if (ext == ".tga") {
        BoxShrinkSink sink([&, size](uint32_t w, uint32_t h) {
            fullWidth = w, fullHeight = h;
            return BoxFactor(w, h, size);
        });
        if (ImagePtr reduced = ReadTgaRows(path, sink) ? sink.Result() : nullptr) return reduced;
        fullWidth = fullHeight = 0;
        return nullptr;
    }
    if (ext == ".psd") return nullptr;
    auto in = FileStream::OpenRead(path);
    if (!in || !in->IsOpen()) return nullptr;
    uint8_t head[3] = {};
    if (in->Read(head, 3) != 3 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return nullptr;
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (!in->Rewind() || !in->ReadAll(*bytes)) return nullptr;
    const ImageDecoder* jpeg = FindDecoder(ClsidJpegCodec);
    if (!jpeg) return nullptr;
    DecodeOptions options;
    options.useIcm = true;
    options.minimumSize = size;
    ImagePtr img = jpeg->Decode(std::move(bytes), options);
    return Image::Usable(img) ? img : nullptr;
}

/// The EXIF orientation of the image's first frame as the turn that makes it upright.
bool UprightTurn(Image& img, RotateFlipType& turn) {
    const uint32_t size = img.GetPropertyItemSize(PropertyTagOrientation);
    if (size == 0) {
        img.GetLastStatus(); // no item is no failure
        return false;
    }
    std::vector<uint64_t> buffer((size + 7) / 8, 0);
    auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
    if (img.GetPropertyItem(PropertyTagOrientation, size, item) != Ok || item->length == 0) return false;
    return OrientationTurn(static_cast<const uint8_t*>(item->value)[0], turn);
}

} // namespace

ImagePtr MakeThumbnail(const std::string& path, uint32_t size) {
    if (size == 0) return nullptr;
    uint32_t fullWidth = 0, fullHeight = 0;
    ImagePtr img = DecodeReduced(path, size, fullWidth, fullHeight);
    if (!img) img = DecodeImageFile(path, nullptr);
    if (!Image::Usable(img)) return nullptr;
    // The first frame of the first dimension: a GIF's first picture, a TIFF's first page.
    if (img->GetFrameDimensionsCount() > 0) {
        Guid dim;
        if (img->GetFrameDimensionsList(&dim, 1) == Ok && img->SelectActiveFrame(dim, 0) != Ok)
            return nullptr;
    }
    RotateFlipType turn = RotateNoneFlipNone;
    const bool turned = UprightTurn(*img, turn);

    // A TGA averaged while it decoded is measured by its own size, as if it were decoded whole.
    const uint32_t w = fullWidth ? fullWidth : img->GetWidth(), h = fullWidth ? fullHeight : img->GetHeight();
    if (w == 0 || h == 0) return nullptr;
    // Quarter turns swap the sides; the long side is the same either way.
    const double scale = std::min(1.0, double(size) / double(std::max(w, h)));
    const auto side = [&](uint32_t n) { return int32_t(std::max(1.0, std::round(double(n) * scale))); };
    // A large picture is first averaged over whole blocks down to about twice the thumbnail, so that
    // the resampler filters a few times its output instead of every pixel of a photograph.
    ImagePtr source = img;
    if (const uint32_t factor = BoxFactor(img->GetWidth(), img->GetHeight(), size);
        factor >= 2 && !img->Metafile()) {
        source = BoxShrink(*img, factor);
        if (!source) return nullptr;
    }
    ImagePtr thumb = Image::CreateBitmap(side(w), side(h), PixelFormat32bppARGB);
    if (!Image::Usable(thumb) || DrawResizedImage(*thumb, *source) != Ok) return nullptr;
    // Turned after the reduction: the same picture for a fraction of the pixels.
    if (turned && thumb->RotateFlip(turn) != Ok) return nullptr;
    return thumb;
}

bool WriteThumbnail(Image& thumbnail, const std::string& path) {
    // The target is the caller's own temporary file (a file manager moves it into its cache), so
    // it is written in place; a failure removes what was begun.
    const ImageEncoder* png = FindEncoder(ClsidPngCodec);
    auto out = FileStream::Create(path);
    if (!png || !out || !out->IsOpen()) return false;
    // zlib's fastest level: a thumbnail is written once and read from the cache, and the default
    // level took longer than decoding a large TGA.
    EncoderParameters params;
    params.AddLong(EncoderPngCompressionLevel, 1);
    const bool ok = png->Encode(thumbnail, *out, &params) == Ok && out->Close();
    if (!ok) std::remove(path.c_str());
    return ok;
}

} // namespace zerimo
