#include "ops/BoxShrink.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace imaging;
using namespace zerimo;

/// A bitmap of `format` holding the ARGB values row by row (24-bit drops the alpha).
std::shared_ptr<Image> Make(const std::vector<ARGB>& px, int w, int h, PixelFormat format) {
    auto img = Image::CreateBitmap(w, h, format);
    BitmapData d;
    img->LockBits(nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &d);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<ARGB*>(static_cast<uint8_t*>(d.Scan0) + y * d.Stride)[x] = px[size_t(y * w + x)];
    img->UnlockBits(&d);
    return img;
}

TEST(BoxShrink, BlocksAreAveragedEdgeBlocksOverWhatTheyHave) {
    // 5 x 3 grey levels; factor 2 gives 3 x 2 with blocks of 4, 2 (right), 2 (bottom) and 1 pixels.
    const std::vector<uint8_t> v = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 255};
    std::vector<ARGB> px;
    for (uint8_t g : v) px.push_back(0xFF000000u | g << 16 | g << 8 | g);
    const uint8_t want[] = {30, 50, 65, 105, 125, 255}; // (0+10+50+60)/4, (20+30+70+80)/4, (40+90)/2, ...
    for (PixelFormat format : {PixelFormat24bppRGB, PixelFormat32bppARGB, PixelFormat32bppRGB}) {
        auto out = BoxShrink(*Make(px, 5, 3, format), 2);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->GetWidth(), 3u);
        ASSERT_EQ(out->GetHeight(), 2u);
        const auto got = testsupport::ReadARGB(*out);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(got[i], 0xFF000000u | want[i] << 16 | want[i] << 8 | want[i])
                << i << " format " << format;
    }
}

TEST(BoxShrink, ColoursAreWeightedByAlpha) {
    // A transparent white pixel must not lighten the red beside it; alpha is the plain mean.
    const std::vector<ARGB> px = {0xFFFF0000, 0x00FFFFFF, 0x80FF0000, 0x00000000};
    auto out = BoxShrink(*Make(px, 2, 2, PixelFormat32bppARGB), 2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(testsupport::ReadARGB(*out)[0], 0x60FF0000u); // (255 + 128) / 4 = 95.75
    // Nothing visible at all stays transparent black.
    auto clear = BoxShrink(*Make({0x00FFFFFF, 0x00FFFFFF}, 2, 1, PixelFormat32bppARGB), 2);
    EXPECT_EQ(testsupport::ReadARGB(*clear)[0], 0u);
}

TEST(BoxShrink, FactorOneCopiesAndZeroRefuses) {
    const std::vector<ARGB> px = {0xFF102030, 0xFF405060};
    auto src = Make(px, 2, 1, PixelFormat24bppRGB);
    auto same = BoxShrink(*src, 1);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(testsupport::ReadARGB(*same), px);
    EXPECT_EQ(BoxShrink(*src, 0), nullptr);
    // A factor beyond the image leaves one pixel, the mean of all.
    auto one = BoxShrink(*src, 1000);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(testsupport::ReadARGB(*one), std::vector<ARGB>{0xFF283848});
}

TEST(BoxShrink, RowsReadInVectorLanesMatchThePixelByPixelPath) {
    // 24-bit rows are summed sixteen bytes at a time, 32-bit ones pixel by pixel: the same picture
    // in both formats must give the same result, tails shorter than sixteen bytes included.
    for (int w : {5, 6, 11, 40, 41}) {
        std::vector<ARGB> px;
        uint32_t seed = 12345;
        for (int i = 0; i < w * 9; ++i) {
            seed = seed * 1103515245u + 12345u;
            px.push_back(0xFF000000u | (seed >> 8 & 0xFFFFFF));
        }
        for (uint32_t factor : {2u, 3u, 4u}) {
            auto vector = BoxShrink(*Make(px, w, 9, PixelFormat24bppRGB), factor);
            auto scalar = BoxShrink(*Make(px, w, 9, PixelFormat32bppRGB), factor);
            ASSERT_NE(vector, nullptr);
            ASSERT_NE(scalar, nullptr);
            EXPECT_EQ(testsupport::ReadARGB(*vector), testsupport::ReadARGB(*scalar)) << w << " / " << factor;
        }
    }
    // The tallest block the 16-bit column sums take: 257 rows of 255 add up to 65535 exactly.
    auto white =
        BoxShrink(*Make(std::vector<ARGB>(size_t(6) * 257, 0xFFFFFFFF), 6, 257, PixelFormat24bppRGB), 257);
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(testsupport::ReadARGB(*white), std::vector<ARGB>{0xFFFFFFFF});
}

} // namespace
