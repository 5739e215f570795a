// WebP through libwebp. The decoder writes blue, green, red, alpha bytes, which is the memory order
// of 32bppARGB, so both directions work on the locked pixels without a copy.
#include "io/WebP.h"
#include "imaging/LockedBits.h"

#include "io/ReaderMemory.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zerimo {
namespace {

using namespace imaging;

// No real WebP comes near this; a stream that claims more is not read into memory.
constexpr uint64_t MaxWebpBytes = uint64_t(1) << 30;

/// The library's own header parse on the first bytes: a header that is not WebP fails there, one
/// cut short by the head's size may still be.
bool CouldBeWebp(const uint8_t* head, size_t size) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(head, size, &features);
    return status == VP8_STATUS_OK || status == VP8_STATUS_NOT_ENOUGH_DATA;
}

struct WebpBytes {
    uint8_t* data = nullptr;
    ~WebpBytes() { WebPFree(data); }
};

} // namespace

std::shared_ptr<Image> ReadWebp(Stream& stream) {
    std::vector<uint8_t> bytes;
    if (!ReadStreamBytes(stream, bytes, MaxWebpBytes)) return nullptr;

    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return nullptr;
    // The still-image decoder refuses animations; they are left to the readers after this one.
    if (features.has_animation) return nullptr;
    if (features.width <= 0 || features.height <= 0 ||
        uint64_t(features.width) * uint64_t(features.height) > MaxFramePixels)
        return nullptr;

    auto bitmap = Image::CreateBitmap(features.width, features.height, PixelFormat32bppARGB);
    if (!Image::Usable(bitmap)) return nullptr;
    uint8_t* out = nullptr;
    {
        LockedBits locked(*bitmap, ImageLockModeWrite, PixelFormat32bppARGB);
        if (!locked.ok()) return nullptr;
        const BitmapData& d = locked.data();
        if (d.Stride > 0)
            out = WebPDecodeBGRAInto(bytes.data(), bytes.size(), locked.Row(0), size_t(d.Stride) * d.Height,
                                     d.Stride);
    }
    // A stream cut short or damaged after a valid header decodes to nothing rather than to a
    // partly black picture.
    if (!out) return nullptr;
    return bitmap;
}

bool WriteWebp(Image& image, Stream& out, int quality) {
    if (IsIndexedPixelFormat(image.GetPixelFormat()) &&
        image.ConvertFormat(PixelFormat32bppARGB, DitherTypeNone, PaletteTypeCustom, nullptr, 0) != Ok)
        return false;

    LockedBits locked(image, ImageLockModeRead, PixelFormat32bppARGB);
    if (!locked.ok()) return false;
    const BitmapData& d = locked.data();
    WebpBytes encoded;
    const size_t size = WebPEncodeBGRA(locked.Row(0), int(d.Width), int(d.Height), d.Stride,
                                       float(std::clamp(quality, 0, 100)), &encoded.data);
    locked.Unlock();
    // libwebp returns no bytes for sizes it cannot code (above 16383 pixels a side) or when memory
    // runs out.
    if (size == 0 || !encoded.data) return false;
    return out.Write(encoded.data, size) && out.Flush();
}

const ChainReader& WebpChainReader() {
    static const ChainReader reader{CouldBeWebp, [](const ReaderInput& in) { return ReadWebp(*in.stream); }};
    return reader;
}

} // namespace zerimo
