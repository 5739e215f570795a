// Decodes arbitrary bytes as HEIF/AVIF the way the programs do, through the decoder helper: whatever
// decodes has a page per top-level image and every page selects. Bytes the library survives are
// decoded in process too, and must give the same pages.
#include "io/DecoderHelper.h"
#include "io/heif/Heif.h"

#include <cstdint>

using namespace imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryStream in(data, size);
    auto img = zerimo::DecodeInHelper(zerimo::HeifHelperDecoder(), in);
    if (!img) return 0;
    if (!Image::Usable(img)) __builtin_trap();
    const uint32_t pages = img->GetFrameCount(FrameDimensionPage);
    for (uint32_t i = 0; i < pages; ++i)
        if (img->SelectActiveFrame(FrameDimensionPage, i) != Ok) __builtin_trap();

    MemoryStream again(data, size);
    auto here = zerimo::ReadHeif(again);
    if (!here || here->GetFrameCount(FrameDimensionPage) != pages) __builtin_trap();
    for (uint32_t i = 0; i < pages; ++i) {
        if (here->SelectActiveFrame(FrameDimensionPage, i) != Ok ||
            img->SelectActiveFrame(FrameDimensionPage, i) != Ok)
            __builtin_trap();
        if (here->GetWidth() != img->GetWidth() || here->GetHeight() != img->GetHeight()) __builtin_trap();
    }
    return 0;
}
