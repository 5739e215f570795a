/*
 * Tests the softening operation against a plain reference of the same diffusion. ReferenceSoften
 * repeats each pass on doubles and rounds only once, at the end, and the first test requires
 * SoftenImage to match it byte for byte for jobs 5 to 7 in both 24-bit and 32-bit formats. The
 * other tests check what diffusion implies: flat regions stay flat, the mean level holds, and
 * borders, alpha and the source are left alone. They also check failure, cancellation, unknown
 * jobs, and images too small to have interior pixels.
 */
#include "TestSupport.h"

#include "imaging/Image.h"
#include "ops/Soften.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace imaging;
using namespace zerimo;

using testsupport::Noise;

// The diffusion written out plainly, with the division in every step: one pass after another,
// in place, on values that keep their fractions; each byte is rounded to nearest at the end.
void ReferenceSoften(Surface& s, int bpp, const SoftenParams& p) {
    // Edge-stopping weight: it is 1 at no difference and falls as |d| grows; with K = 3 a
    // difference of 3 gets 1 / (1 + 1) = 0.5 and a difference of 6 gets 1 / (1 + 4) = 0.2.
    auto g = [&](double d) { return 1.0 / (1.0 + (d / p.K) * (d / p.K)); };
    // Three doubles per pixel, colour channels only; byte 3 of a 32-bit pixel is never read or
    // written here, so alpha keeps whatever the copy had.
    std::vector<double> v(size_t(s.width) * s.height * 3);
    auto at = [&](uint32_t x, uint32_t y, int k) -> double& { return v[(size_t(y) * s.width + x) * 3 + k]; };
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            for (int k = 0; k < 3; ++k) at(x, y, k) = s.Row(y)[x * bpp + k];
    // Only interior pixels are updated, so the outer row and column keep their bytes; an image
    // under 3 pixels wide or high has no interior and passes through unchanged.
    for (int it = 0; it < p.iterations; ++it)
        for (uint32_t y = 1; y + 1 < s.height; ++y)
            for (uint32_t x = 1; x + 1 < s.width; ++x) {
                // Differences are taken during the in-place pass, so the north and west neighbours
                // already hold this pass's values while south and east still hold the previous
                // pass's.
                double dn[3], ds[3], dw[3], de[3];
                for (int k = 0; k < 3; ++k) {
                    dn[k] = at(x, y - 1, k) - at(x, y, k);
                    ds[k] = at(x, y + 1, k) - at(x, y, k);
                    dw[k] = at(x - 1, y, k) - at(x, y, k);
                    de[k] = at(x + 1, y, k) - at(x, y, k);
                }
                for (int k = 0; k < 3; ++k)
                    at(x, y, k) = at(x, y, k) + p.lambda * (g(dn[k]) * dn[k] + g(ds[k]) * ds[k] +
                                                            g(dw[k]) * dw[k] + g(de[k]) * de[k]);
            }
    // Rounding happens only here, so fractions carry from pass to pass instead of being lost each
    // step.
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            for (int k = 0; k < 3; ++k) s.Row(y)[x * bpp + k] = uint8_t(std::lround(at(x, y, k)));
}

// For each format and job, noise seeded by the job number goes through both SoftenImage and the
// reference, and every byte of every row must agree; the scoped trace names the failing case.
TEST(Soften, MatchesTheDiffusionInEveryFormatAndStrength) {
    for (PixelFormat f : {PixelFormat24bppRGB, PixelFormat32bppARGB})
        for (int job = 5; job <= 7; ++job) {
            SCOPED_TRACE(testing::Message() << "format " << std::hex << f << std::dec << " job " << job);
            const SoftenParams* p = SoftenParamsForJob(job);
            ASSERT_NE(p, nullptr);
            auto src = Noise(23, 17, f, unsigned(job));
            auto out = SoftenImage(src, f, p->iterations, p->lambda, p->K);
            // The result must be a new image, not the source pointer.
            ASSERT_NE(out, src);
            ASSERT_EQ(out->GetPixelFormat(), f);
            Surface expect = src->ActiveFrameData().pixels.Copy();
            // Bytes per pixel: 4 for 32-bit ARGB, 3 otherwise; the reference uses it to step
            // through each row.
            ReferenceSoften(expect, f == PixelFormat32bppARGB ? 4 : 3, *p);
            // Small moves no value by half a level; the stronger two soften noise visibly.
            if (job != 5) {
                EXPECT_NE(testsupport::ReadARGB(*out), testsupport::ReadARGB(*src));
            }
            const Surface& got = out->ActiveFrameData().pixels;
            for (uint32_t y = 0; y < got.height; ++y)
                ASSERT_EQ(
                    std::memcmp(got.Row(y), expect.Row(y), got.width * (f == PixelFormat32bppARGB ? 4 : 3)),
                    0)
                    << "row " << y;
        }
}

TEST(Soften, FlatAreasStayFlat) {
    // A flat image, and the same with a small square a few levels off: away from the square every
    // pixel keeps its level (a step that lost a level spread on to the right and below).
    const int w = 24, h = 18;
    // The square sits above levels under 128 and below the rest, so it stays in 0..255: level 0
    // with offset 40 gives 40, and 255 with offset 40 gives 215. Offset 0 makes the whole image
    // flat.
    for (PixelFormat f : {PixelFormat24bppRGB, PixelFormat32bppARGB})
        for (int job = 5; job <= 7; ++job)
            for (int level : {0, 1, 2, 128, 253, 254, 255})
                for (int offset : {0, 3, 40}) {
                    SCOPED_TRACE(testing::Message() << "format " << std::hex << f << std::dec << " job "
                                                    << job << " level " << level << " square " << offset);
                    const SoftenParams* p = SoftenParamsForJob(job);
                    const int square = level < 128 ? level + offset : level - offset;
                    auto src = Image::CreateBitmap(w, h, f);
                    Surface& s = src->ActiveFrameData().pixels;
                    const int bpp = f == PixelFormat32bppARGB ? 4 : 3;
                    for (uint32_t y = 0; y < s.height; ++y)
                        for (uint32_t x = 0; x < s.width; ++x) {
                            // The square covers x and y from 5 to 7.
                            const bool in = x >= 5 && x < 8 && y >= 5 && y < 8;
                            for (int k = 0; k < 3; ++k) s.Row(y)[x * bpp + k] = uint8_t(in ? square : level);
                            // Alpha is set opaque in 32-bit so that the expected colour below,
                            // with alpha 255, holds in both formats.
                            if (bpp == 4) s.Row(y)[x * bpp + 3] = 255;
                        }
                    auto out = SoftenImage(src, f, p->iterations, p->lambda, p->K);
                    const auto px = testsupport::ReadARGB(*out);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            // Skips the square plus three pixels around it (2 to 10 on each axis);
                            // any change outside that window fails the test.
                            if (x >= 2 && x < 11 && y >= 2 && y < 11) continue;
                            const ARGB c = px[size_t(y) * w + x];
                            ASSERT_EQ(c, MakeARGB(255, uint8_t(level), uint8_t(level), uint8_t(level)))
                                << x << "," << y;
                        }
                }
}

TEST(Soften, KeepsTheAverageLevel) {
    // Diffusion moves values between neighbours; it neither darkens nor lightens a picture.
    for (int job = 5; job <= 7; ++job) {
        SCOPED_TRACE(job);
        const SoftenParams* p = SoftenParamsForJob(job);
        auto src = Noise(48, 40, PixelFormat24bppRGB, 7);
        auto out = SoftenImage(src, PixelFormat24bppRGB, p->iterations, p->lambda, p->K);
        // The sums cover every colour byte; dividing by 48 × 40 × 3 gives the mean level, which
        // may drift by at most 0.1.
        double before = 0, after = 0;
        const Surface& a = src->ActiveFrameData().pixels;
        const Surface& b = out->ActiveFrameData().pixels;
        for (uint32_t y = 0; y < a.height; ++y)
            for (uint32_t i = 0; i < a.width * 3; ++i) {
                before += a.Row(y)[i];
                after += b.Row(y)[i];
            }
        EXPECT_NEAR(after / (48.0 * 40 * 3), before / (48.0 * 40 * 3), 0.1);
    }
}

TEST(Soften, LeavesBordersAlphaAndSourceAlone) {
    auto src = Noise(9, 7, PixelFormat32bppARGB, 3);
    const auto before = testsupport::ReadARGB(*src);
    // Fixed parameters rather than a job: 20 passes, lambda 0.05, K 3.
    auto out = SoftenImage(src, PixelFormat32bppARGB, 20, 0.05, 3.0);
    const auto after = testsupport::ReadARGB(*out);
    // Reading the source again after the call shows that SoftenImage did not write to it.
    EXPECT_EQ(testsupport::ReadARGB(*src), before);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const size_t i = size_t(y) * 9 + x;
            EXPECT_EQ(AlphaOf(after[i]), AlphaOf(before[i]));
            // The outer frame of the 9 × 7 image: columns 0 and 8, rows 0 and 6.
            if (x == 0 || y == 0 || x == 8 || y == 6) {
                EXPECT_EQ(after[i], before[i]) << x << "," << y;
            }
        }
}

TEST(Soften, ConvertsToTheTargetFormat) {
    auto src = Image::CreateBitmap(4, 4, PixelFormat8bppIndexed);
    // An 8-bit indexed source is accepted and converted to the 24-bit target.
    auto out = SoftenImage(src, PixelFormat24bppRGB, 2, 0.003, 4.0);
    ASSERT_NE(out, src);
    EXPECT_EQ(out->GetPixelFormat(), PixelFormat24bppRGB);
}

TEST(Soften, FailureAndCancellationReturnTheSource) {
    auto src = Noise(8, 8, PixelFormat24bppRGB, 1);
    // An indexed target is refused, and the very same source pointer comes back.
    EXPECT_EQ(SoftenImage(src, PixelFormat8bppIndexed, 2, 0.003, 4.0), src);
    EXPECT_EQ(SoftenImage(nullptr, PixelFormat24bppRGB, 2, 0.003, 4.0), nullptr);
    std::atomic<bool> cancel{true};
    // The cancel flag is already set before the call, so the source pointer is returned.
    EXPECT_EQ(SoftenImage(src, PixelFormat24bppRGB, 2, 0.003, 4.0, &cancel), src);
    // Job numbers 4 and 8 lie outside 5 to 7 and get no parameters.
    EXPECT_EQ(SoftenParamsForJob(4), nullptr);
    EXPECT_EQ(SoftenParamsForJob(8), nullptr);
}

TEST(Soften, TinyImagesComeBackUnchanged) {
    // Every size has a side under 3, so there are no interior pixels; a new image with identical
    // pixels is expected.
    for (auto [w, h] : {std::pair{1, 1}, {2, 5}, {5, 2}}) {
        auto src = Noise(w, h, PixelFormat24bppRGB, 9);
        auto out = SoftenImage(src, PixelFormat24bppRGB, 20, 0.05, 3.0);
        ASSERT_NE(out, src);
        EXPECT_EQ(testsupport::ReadARGB(*out), testsupport::ReadARGB(*src));
    }
}

} // namespace
