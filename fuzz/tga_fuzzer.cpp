// Decodes arbitrary bytes as TGA, whole and averaged while decoding as thumbnails do; whatever
// decodes must have the size its header states, and the average must be that of the whole decode.
#include "io/tga/Tga.h"
#include "ops/BoxShrink.h"

#include <cstdint>
#include <cstring>

using namespace imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Headers that ask for more than 4M pixels only measure the allocator, not the decoder.
    if (size >= 16 &&
        uint64_t(data[12] | (data[13] << 8)) * uint64_t(data[14] | (data[15] << 8)) > (1u << 22))
        return 0;
    auto img = zerimo::DecodeTga(data, size);
    zerimo::BoxShrinkSink sink([](uint32_t, uint32_t) { return 3u; });
    const bool streamed = zerimo::DecodeTgaRows(data, size, sink);
    auto reduced = sink.Result();
    if (!img) {
        if (streamed || reduced) __builtin_trap();
        return 0;
    }
    if (!Image::Usable(img) || img->GetWidth() != uint32_t(data[12] | (data[13] << 8)) ||
        img->GetHeight() != uint32_t(data[14] | (data[15] << 8)))
        __builtin_trap();
    auto expected = zerimo::BoxShrink(*img, 3);
    if (!streamed || !reduced || !expected) __builtin_trap();
    const Surface& a = reduced->ActiveFrameData().pixels;
    const Surface& b = expected->ActiveFrameData().pixels;
    for (uint32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.Row(y), b.Row(y), size_t(a.width) * 4) != 0) __builtin_trap();
    return 0;
}
