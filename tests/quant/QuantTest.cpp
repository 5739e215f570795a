// The colour-reduction building blocks and methods: curve order, weights, blue noise, colour
// science, the pixel bridge, Otsu, the quantizers' figures, determinism and extreme input.

#include "TestSupport.h"

#include "imaging/Graphics.h"
#include "quant/BlueNoise.h"
#include "quant/ColorScience.h"
#include "quant/CrtRand.h"
#include "quant/FlatMap.h"
#include "quant/GilbertDither.h"
#include "quant/PixelBridge.h"
#include "quant/QColorQuantizer.h"
#include "quant/Quantizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <thread>

using namespace imaging;
using namespace zerimo;

namespace {

// Builds an image from 32-bit ARGB pixels. It copies them row by row through a write lock, because
// the lock's Stride can exceed w × 4, then converts to f without dithering when f is not 32-bit
// ARGB. A failed lock or conversion is reported through EXPECT, but the image is still returned.
std::shared_ptr<Image> FromPixels(int w, int h, const std::vector<ARGB>& px,
                                  PixelFormat f = PixelFormat32bppARGB) {
    auto img = Image::CreateBitmap(w, h, PixelFormat32bppARGB);
    BitmapData d;
    EXPECT_EQ(img->LockBits(nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &d), Ok);
    for (int y = 0; y < h; ++y)
        std::memcpy(static_cast<uint8_t*>(d.Scan0) + y * d.Stride, &px[size_t(y) * w], size_t(w) * 4);
    img->UnlockBits(&d);
    if (f != PixelFormat32bppARGB) {
        EXPECT_EQ(img->ConvertFormat(f, DitherTypeNone, PaletteTypeCustom, nullptr, 0), Ok);
    }
    return img;
}

/// A smooth colourful test picture.
std::vector<ARGB> Gradient(int w, int h) {
    // Red follows x and green follows y, each scaled to 0..255, and blue is the low byte of x × y;
    // for w = 16, x = 15 gives red 15 × 255 / 15 = 255, and std::max keeps a one-pixel side from
    // dividing by zero.
    std::vector<ARGB> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y) * w + x] = MakeARGB(255, uint8_t(x * 255 / std::max(1, w - 1)),
                                             uint8_t(y * 255 / std::max(1, h - 1)), uint8_t((x * y) & 0xFF));
    return px;
}

/// Runs one conversion on a fresh thread, as the document's worker does.
ConvertResult RunOnThread(QColorQuantizer& q, const std::shared_ptr<Image>& src, int type, PixelFormat f) {
    ConvertResult r;
    // The lambda writes r by reference, and join() completes before r is returned; a default
    // stop_token has no stop state, so stopping is never requested.
    std::thread([&] { r = q.ConvertImage(src, type, f, true, std::stop_token{}); }).join();
    return r;
}

// Collects DefaultStride(width, format) bytes from each row whatever the lock's Stride, so two
// images compare on those bytes alone; a failed lock yields an empty vector.
std::vector<uint8_t> IndexBytes(Image& img) {
    BitmapData d;
    std::vector<uint8_t> out;
    if (img.LockBits(nullptr, ImageLockModeRead, img.GetPixelFormat(), &d) != Ok) return out;
    const size_t row = size_t(DefaultStride(d.Width, d.PixelFormat));
    for (uint32_t y = 0; y < d.Height; ++y) {
        const uint8_t* p = static_cast<const uint8_t*>(d.Scan0) + int64_t(y) * d.Stride;
        out.insert(out.end(), p, p + row);
    }
    img.UnlockBits(&d);
    return out;
}

} // namespace

// ---- Gilbert curve and ditherer weights ---------------------------------------------------------

TEST(GilbertCurve, SmallOrdersAndCoverage) {
    std::vector<std::pair<int, int>> order;
    GilbertCurve(3, 2, [&](int x, int y) { order.push_back({x, y}); });
    // The 3 × 2 walk goes down column 0, right along row 1, then back left along row 0.
    const std::vector<std::pair<int, int>> want{{0, 0}, {0, 1}, {1, 1}, {2, 1}, {2, 0}, {1, 0}};
    EXPECT_EQ(order, want);
    order.clear();
    GilbertCurve(4, 1, [&](int x, int y) { order.push_back({x, y}); });
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    order.clear();
    GilbertCurve(1, 3, [&](int x, int y) { order.push_back({x, y}); });
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}}));
    // Every rectangle is covered once, each step to a neighbour (a diagonal only on odd sizes).
    for (auto [w, h] : std::vector<std::pair<int, int>>{
             {1, 1}, {2, 2}, {5, 3}, {3, 5}, {7, 7}, {16, 9}, {9, 16}, {33, 2}}) {
        std::set<std::pair<int, int>> seen;
        int lastX = -1, lastY = -1;
        // Three checks at each step: the point is inside the rectangle, it was not visited before,
        // and its Manhattan distance from the previous point is at most 2, which allows one
        // diagonal step but no jump.
        GilbertCurve(w, h, [&](int x, int y) {
            EXPECT_TRUE(x >= 0 && x < w && y >= 0 && y < h);
            EXPECT_TRUE(seen.insert({x, y}).second) << w << "x" << h;
            if (lastX >= 0) {
                EXPECT_LE(std::abs(x - lastX) + std::abs(y - lastY), 2);
            }
            lastX = x, lastY = y;
        });
        // Since repeats are already ruled out, a count of w × h means every cell was visited.
        EXPECT_EQ(seen.size(), size_t(w * h)) << w << "x" << h;
    }
}

TEST(GilbertDither, WeightTables) {
    for (int d : {9, 25}) {
        // For 9 and 25 taps, the weights must sum to 1 and the ratio of the last weight to the
        // second must match the closed form below.
        const std::vector<float> w = DitherWeights(d);
        ASSERT_EQ(w.size(), size_t(d));
        double sum = 0;
        for (float v : w) sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-6);
        EXPECT_NEAR(w[size_t(d) - 1] / w[1], 344.0 / std::pow(344.0, 1.0 / (d - 1)), 1e-2);
    }
    const std::vector<float> w = DitherWeights(9);
    // Ratios to the largest weight: each is about 0.48 of the next (0.2322 / 0.4819 ≈ 0.48), a
    // geometric falloff; weight 0 is not checked.
    const double undivided[9] = {0.0029, 0.0060, 0.0125, 0.0260, 0.0539, 0.1119, 0.2322, 0.4819, 1};
    for (int i = 1; i < 9; ++i) EXPECT_NEAR(w[size_t(i)] / w[8], undivided[i], 1e-4) << i;
}

TEST(GilbertDither, SecondThreadWalkingTheCurveChangesNothingAndStops) {
    // Large enough for the walker thread, and not a whole number of its batches.
    const int w = 301, h = 250;
    const std::vector<ARGB> px = Gradient(w, h);
    ColorPalette palette;
    palette.Entries = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF808080};
    // Picks the nearest entry by squared distance over the three low bytes, ignoring alpha; the
    // strict < keeps the lower index on ties.
    auto nearest = [](const ColorPalette& p, ARGB c, int64_t) {
        int best = 0, bestSum = 1 << 30;
        for (size_t i = 0; i < p.Entries.size(); ++i) {
            int sum = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const int d = int((p.Entries[i] >> shift) & 0xFF) - int((c >> shift) & 0xFF);
                sum += d * d;
            }
            if (sum < bestSum) bestSum = sum, best = int(i);
        }
        return uint16_t(best);
    };
    // 999 is not an index among the six entries, so any 999 left over marks a pixel the dither
    // never wrote.
    std::vector<uint16_t> one(px.size(), 999), two(px.size(), 999);
    ASSERT_TRUE(GilbertCurveDither(w, h, px.data(), palette, nearest, one.data(), nullptr, 3.0, {}, 1));
    ASSERT_TRUE(GilbertCurveDither(w, h, px.data(), palette, nearest, two.data(), nullptr, 3.0, {}, 2));
    // One thread and two threads must give identical indices.
    EXPECT_EQ(one, two);
    EXPECT_EQ(std::count(one.begin(), one.end(), uint16_t(999)), 0);

    // A stop asked for midway ends both ways without waiting for the rest of the curve.
    for (int threads : {1, 2}) {
        std::stop_source source;
        int64_t calls = 0;
        auto stopping = [&](const ColorPalette& p, ARGB c, int64_t i) {
            // Requests the stop on the 20000th palette lookup; both thread counts must then report
            // false.
            if (++calls == 20000) source.request_stop();
            return nearest(p, c, i);
        };
        EXPECT_FALSE(GilbertCurveDither(w, h, px.data(), palette, stopping, two.data(), nullptr, 3.0,
                                        source.get_token(), threads));
        // Allows up to w further lookups after the request, about one row's worth, but far fewer
        // than the rest of the 301 × 250 = 75250-pixel curve.
        EXPECT_LT(calls, 20000 + w + 1) << threads;
    }
}

namespace {

/// The nearest of two entries over the four bytes, the later one on a tie, entry 0 below alpha 16.
uint16_t NearestOfTwo(const ColorPalette& p, ARGB c) {
    // Alpha 15 or less always maps to entry 0, before any distance is measured.
    if ((c >> 24) <= 15) return 0;
    int64_t d[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
        for (int shift = 0; shift < 32; shift += 8) {
            const int v = int((p.Entries[size_t(k)] >> shift) & 0xFF) - int((c >> shift) & 0xFF);
            d[k] += v * v;
        }
    // The comparison is <=, so entry 1 wins an exact tie.
    return uint16_t(d[1] <= d[0]);
}

struct PairInLanes {
    // This flag is all that sets the functor apart from the scalar lambda in the test below, which
    // requires GilbertCurveDither to return the same indices with either one.
    static constexpr bool kNearestOfTwo = true;
    uint16_t operator()(const ColorPalette& p, ARGB c, int64_t) const { return NearestOfTwo(p, c); }
};

} // namespace

TEST(GilbertDither, PairDecidedInLanesMatchesTheMapping) {
    const int w = 97, h = 61;
    std::vector<ARGB> px(size_t(w) * h);
    uint32_t seed = 7;
    for (ARGB& c : px) {
        // A linear congruential sequence from seed 7; the OR sets alpha to at least 0xC0 on every
        // pixel before the overrides below.
        seed = seed * 1103515245u + 12345u;
        c = (seed ^ (seed >> 13)) | 0xC0000000;
    }
    // The mask 0x0FFFFFFF clears the top four bits, leaving alpha at 15 or less.
    for (size_t i = 0; i < px.size(); i += 53) px[i] &= 0x0FFFFFFF; // alpha at most 15
    for (size_t i = 2; i < px.size(); i += 7) px[i] = 0xFF7F7F7F;   // halfway: ties are near
    // Alpha 0x10 = 16 is one above the cutoff in NearestOfTwo.
    px[0] = 0x10FFFFFF; // the curve starts here, before any error: alpha 16 counts
    auto scalar = [](const ColorPalette& p, ARGB c, int64_t) { return NearestOfTwo(p, c); };
    // Three palettes: black and white; transparent white beside opaque black; and two colours with
    // different alphas, so that alpha enters the distance.
    for (const auto& entries : std::vector<std::vector<ARGB>>{
             {0xFF000000, 0xFFFFFFFF}, {0x00FFFFFF, 0xFF000000}, {0xFF203040, 0x80F0E0D0}}) {
        ColorPalette palette;
        palette.Entries = entries;
        std::vector<uint16_t> a(px.size()), b(px.size());
        ASSERT_TRUE(GilbertCurveDither(w, h, px.data(), palette, scalar, a.data(), nullptr, 3.0));
        ASSERT_TRUE(GilbertCurveDither(w, h, px.data(), palette, PairInLanes{}, b.data(), nullptr, 3.0));
        EXPECT_EQ(a, b) << std::hex << entries[0] << " " << entries[1];
        // At least one pixel must take entry 1, so the match cannot come from two arrays of zeros.
        EXPECT_GT(std::count(a.begin(), a.end(), uint16_t(1)), 0);
    }
}

TEST(BlueNoise, DistributionAndFixedRows) {
    std::map<int, int> counts;
    int low = 0;
    // The mask holds 64 × 64 = 4096 values. Each value from -128 to 127 appears 16 times, except
    // that -96 never appears and 32 appears 32 times: 254 × 16 + 32 = 4096.
    for (int8_t v : BlueNoiseMask) {
        ++counts[v];
        // Values of -88 or less: the 41 values from -128 to -88, less -96, times 16 gives 640.
        if (v <= -88) ++low;
    }
    for (int v = -128; v <= 127; ++v) EXPECT_EQ(counts[v], v == -96 ? 0 : v == 32 ? 32 : 16) << v;
    EXPECT_EQ(low, 640);
    EXPECT_EQ(BlueNoiseMask[0], -63);
    EXPECT_EQ(BlueNoiseMask[63], 69);
    EXPECT_EQ(BlueNoiseMask[64], 42);
    EXPECT_EQ(BlueNoiseMask[127], -11);
    EXPECT_EQ(NoiseAt(4096 + 1), 119);
    EXPECT_EQ(NoiseAtXY(64 + 5, 1), 127);
    // Blue noise has little low-frequency energy: 8 x 8 block means stay close to the overall mean
    // (white noise of this spread would scatter them by about 9).
    double var = 0;
    // Uses 64 blocks of 8 × 8; var sums the squared block means, so sqrt(var / 64) is their root
    // mean square measured from zero.
    for (int by = 0; by < 8; ++by)
        for (int bx = 0; bx < 8; ++bx) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) s += BlueNoiseMask[(by * 8 + y) * 64 + bx * 8 + x];
            var += (s / 64) * (s / 64);
        }
    EXPECT_LT(std::sqrt(var / 64), 4.0);
}

TEST(CrtRand, MatchesTheRuntimeSequence) {
    std::thread([] {
        EXPECT_EQ(CrtRand(), 41);
        EXPECT_EQ(CrtRand(), 18467);
        EXPECT_EQ(CrtRand(), 6334);
    }).join();
}

// ---- colour science ----------------------------------------------------------------------------

TEST(ColorScience, WhiteBlackAndRoundTrip) {
    const LabColor white = ArgbToLab(0xFFFFFFFF), black = ArgbToLab(0xFF000000);
    EXPECT_NEAR(white.L, 100, 1e-3);
    EXPECT_NEAR(white.a, 0, 0.02);
    EXPECT_NEAR(white.b, 0, 0.02);
    EXPECT_EQ(white.alpha, 255);
    EXPECT_EQ(black.L, 0);
    EXPECT_EQ(black.a, 0);
    EXPECT_EQ(black.b, 0);
    // Round trips must be exact, alpha included, for alphas from fully opaque through 0x80 down to
    // fully transparent.
    for (ARGB c : {0xFF123456u, 0x80FF0000u, 0xFF00FF00u, 0x000000FFu, 0xFF7F7F7Fu})
        EXPECT_EQ(LabToArgb(ArgbToLab(c)), c) << std::hex << c;
    // Lab values far outside their range still convert, and alpha passes through unchanged (255
    // here, 7 below).
    LabColor hot;
    hot.alpha = 255, hot.L = 150, hot.a = 300, hot.b = -300;
    EXPECT_EQ(LabToArgb(hot) >> 24, 255u);
    LabColor dark;
    dark.alpha = 7, dark.L = -20, dark.a = -300, dark.b = 300;
    EXPECT_EQ(LabToArgb(dark) >> 24, 7u);
}

namespace {
// Assembles the CIEDE2000 difference from the library's HueDifferenceTerm and RotationTerm, so the
// reference pairs below test those two terms in context. g rescales a* at low chroma, sl weights
// lightness, and x is the chroma difference divided by its weighting.
double Ciede2000(LabColor l1, LabColor l2) {
    const double c1 = std::hypot(l1.a, l1.b), c2 = std::hypot(l2.a, l2.b), cm = (c1 + c2) / 2;
    const double g = 0.5 * (1 - std::sqrt(std::pow(cm, 7) / (std::pow(cm, 7) + 6103515625.0)));
    const double a1 = (1 + g) * l1.a, a2 = (1 + g) * l2.a;
    const double cp1 = std::hypot(a1, l1.b), cp2 = std::hypot(a2, l2.b);
    const double lm = (l1.L + l2.L) / 2;
    const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
    const double x = (cp2 - cp1) / (1 + 0.045 * (cp1 + cp2) / 2);
    double cMean, hMean;
    // Fills cMean and hMean for RotationTerm and returns the weighted hue difference.
    const double y = HueDifferenceTerm(l1, l2, a1, a2, cp1, cp2, cMean, hMean);
    const double dl = (l2.L - l1.L) / sl;
    return std::sqrt(dl * dl + x * x + y * y + RotationTerm(cMean, hMean, x, y));
}
LabColor Lab(double L, double a, double b) {
    LabColor c;
    c.L = L, c.a = a, c.b = b;
    return c;
}
} // namespace

TEST(ColorScience, SharmaPairs) {
    struct Pair {
        LabColor a, b;
        double de;
    };
    const Pair pairs[] = {
        {Lab(50, 2.6772, -79.7751), Lab(50, 0, -82.7485), 2.0425},
        {Lab(50, 3.1571, -77.2803), Lab(50, 0, -82.7485), 2.8615},
        {Lab(50, 2.8361, -74.0200), Lab(50, 0, -82.7485), 3.4412},
        {Lab(50, 0, 0), Lab(50, -1, 2), 2.3669},
        {Lab(50, 2.5, 0), Lab(73, 25, -18), 27.1492},
        {Lab(50, 2.5, 0), Lab(61, -5, 29), 22.8977},
        {Lab(50, 2.5, 0), Lab(56, -27, -3), 31.9030},
        {Lab(50, 2.5, 0), Lab(58, 24, 15), 19.4535},
        {Lab(60.2574, -34.0099, 36.2677), Lab(60.4626, -34.1751, 39.4387), 1.2644},
    };
    // Each pair's computed distance must match its listed value to within 1e-4.
    for (const Pair& p : pairs) EXPECT_NEAR(Ciede2000(p.a, p.b), p.de, 1e-4) << p.de;
}

TEST(ColorScience, HueTermEdgeCases) {
    double cm = 0, hm = 0;
    // One achromatic colour: no hue difference, and the mean hue is the plain sum.
    LabColor grey = Lab(50, 0, 0), blue = Lab(50, 0, 10);
    // Blue's hue is π/2 and grey has none, so the mean hue is π/2 + 0.
    EXPECT_EQ(HueDifferenceTerm(grey, blue, 0, 0, 0, 10, cm, hm), 0);
    EXPECT_NEAR(hm, M_PI / 2, 1e-12);
    // Hues 20 and 350 degrees average to 5, not 185.
    const double r = M_PI / 180;
    LabColor h20 = Lab(50, 10 * std::cos(20 * r), 10 * std::sin(20 * r));
    LabColor h350 = Lab(50, 10 * std::cos(350 * r), 10 * std::sin(350 * r));
    // Mean hue across the 0/360 wrap: hues of 20 and 350 degrees give 5.
    HueDifferenceTerm(h20, h350, h20.a, h350.a, 10, 10, cm, hm);
    EXPECT_NEAR(hm / r, 5, 1e-9);
}

// ---- pixel bridge --------------------------------------------------------------------------------

TEST(PixelBridge, ReadsTransparencyAsDescribed) {
    // Alphas are 0, 10, 100 and 230; with the arguments 15 and 256, the test expects semi 1, index
    // 0, and transparent to take pixel 0's colour.
    auto img = FromPixels(4, 1, {0x00112233, 0x0A445566, 0x64778899, 0xE6AABBCC});
    std::vector<ARGB> px(4);
    int semi = -1, index = 7;
    ARGB transparent = 0x00FFFFFF;
    ASSERT_TRUE(ReadArgbPixels(*img, px, semi, index, transparent, 15, 256));
    EXPECT_EQ(semi, 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(transparent, 0x00112233u);
    // At two colours a transparent pixel takes the caller's colour instead.
    transparent = 0x00ABCDEF;
    // With the arguments 2 and 2, the transparent pixel reads as the caller's colour, and that
    // colour comes back unchanged.
    ASSERT_TRUE(ReadArgbPixels(*img, px, semi, index, transparent, 2, 2));
    EXPECT_EQ(px[0], 0x00ABCDEFu);
    EXPECT_EQ(transparent, 0x00ABCDEFu);
    // Opaque 24-bit: nothing transparent, colour unchanged.
    auto opaque = FromPixels(2, 1, {0xFF010203, 0xFF040506}, PixelFormat24bppRGB);
    ASSERT_TRUE(ReadArgbPixels(*opaque, px, semi, index, transparent, 15, 256));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(semi, 0);
    EXPECT_EQ(px[1], 0xFF040506u);
}

TEST(PixelBridge, PaletteTransparencyGoesByIndex) {
    // A palette's transparent entry is often black like an opaque entry beside it: only the pixels
    // of the entry itself are transparent, whether the entry's own alpha says so or not.
    const struct {
        PixelFormat format;
        std::vector<ARGB> entries;
        uint8_t transparent;
    } cases[] = {
        {PixelFormat8bppIndexed, {0xFFFFFFFF, 0xFF000000, 0x00000000}, 2},
        {PixelFormat8bppIndexed, {0xFFFFFFFF, 0xFF000000, 0xFF000000}, 2},
        {PixelFormat4bppIndexed, {0xFF000000, 0xFFFFFFFF, 0x00000000}, 2},
        {PixelFormat1bppIndexed, {0xFF000000, 0xFF000000}, 1},
    };
    const std::vector<uint16_t> indices = {0, 1, 2, 1, 2, 0, 1};
    for (const auto& c : cases) {
        const uint32_t entries = uint32_t(c.entries.size());
        auto img = Image::CreateBitmap(7, 1, c.format);
        ColorPalette pal;
        pal.Entries = c.entries;
        std::vector<uint16_t> idx(indices.size());
        // Indices wrap at the palette size, so the 1-bit case gets 0, 1, 0, 1, 0, 0, 1.
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint16_t(indices[i] % entries);
        ASSERT_TRUE(WriteIndexedImage(*img, pal, idx, false));
        uint8_t k = c.transparent;
        // Marks entry k as transparent through the property, which ReadArgbPixels then reads back.
        ASSERT_EQ(img->SetPropertyItem({PropertyTagIndexTransparent, 1, PropertyTagTypeByte, &k}), Ok);
        std::vector<ARGB> px(idx.size());
        int semi = -1, index = -1;
        ARGB transparent = 0x00FFFFFF;
        ASSERT_TRUE(ReadArgbPixels(*img, px, semi, index, transparent, 15, 16));
        int last = -1;
        for (size_t i = 0; i < px.size(); ++i) {
            const bool expected = idx[i] == k;
            // index must be the last pixel using entry k: for three entries with k = 2, pixels 2
            // and 4 use it, giving 4; for the 1-bit case with k = 1, it is pixel 6.
            if (expected) last = int(i);
            // Transparent pixels read as 0x00000000 even where the entry itself is opaque black.
            EXPECT_EQ(px[i], expected ? 0x00000000u : c.entries[idx[i]])
                << "format " << std::hex << c.format << std::dec << " pixel " << i;
        }
        EXPECT_EQ(index, last);
        EXPECT_EQ(transparent, 0x00000000u);
    }
}

TEST(PixelBridge, WritesIndicesAndPackedColours) {
    auto bw = Image::CreateBitmap(3, 1, PixelFormat1bppIndexed);
    ColorPalette pal;
    pal.Entries = {0xFF000000, 0xFFFFFFFF};
    ASSERT_TRUE(WriteIndexedImage(*bw, pal, {0, 5, 1}, true));
    // The top three bits are 011: pixel 0 is 0, and the out-of-range 5 lands as 1, the same as
    // pixel 2.
    EXPECT_EQ(IndexBytes(*bw)[0] & 0xE0, 0x60);
    const StoredProperty* item = bw->FindProperty(PropertyTagIndexTransparent);
    ASSERT_NE(item, nullptr);
    // With the last argument true, the image gets the transparent-index property naming entry 0.
    EXPECT_EQ(item->value, std::vector<uint8_t>{0});
    auto nib = Image::CreateBitmap(3, 1, PixelFormat4bppIndexed);
    pal.Entries.resize(16, 0xFF808080);
    ASSERT_TRUE(WriteIndexedImage(*nib, pal, {1, 15, 7}, false));
    // Two pixels per byte, the first in the high nibble: 1 and 15 make 0x1F, and 7 fills the next
    // byte's high nibble.
    EXPECT_EQ(IndexBytes(*nib)[0], 0x1F);
    EXPECT_EQ(IndexBytes(*nib)[1] & 0xF0, 0x70);
    // Semi-transparent values need 32 bits; transparent ones ARGB1555, even in an ARGB1555 target.
    auto high = Image::CreateBitmap(1, 1, PixelFormat16bppRGB565);
    ASSERT_TRUE(WriteHighColorImage(*high, {0x80112233}, true, -1));
    // The semi-transparent pixel turns the 565 target into 32-bit ARGB.
    EXPECT_EQ(high->GetPixelFormat(), PixelFormat32bppARGB);
    auto t1555 = Image::CreateBitmap(1, 1, PixelFormat16bppARGB1555);
    ASSERT_TRUE(WriteHighColorImage(*t1555, {0x7C00}, false, 0));
    EXPECT_EQ(t1555->GetPixelFormat(), PixelFormat16bppARGB1555);
    // 0x7C00 reads back as alpha 0 with full red.
    EXPECT_EQ(testsupport::ReadARGB(*t1555)[0], 0x00FF0000u);
}

// ---- Otsu ----------------------------------------------------------------------------------------

TEST(Otsu, Thresholds) {
    uint32_t flat[256] = {};
    flat[128] = 300;
    // A single bin gives threshold 0, spikes at 50 and 200 give 50, and the skewed histogram gives
    // 20, the top of its small dark pair.
    EXPECT_EQ(OtsuThreshold(flat), 0);
    uint32_t two[256] = {};
    two[50] = 100, two[200] = 100;
    EXPECT_EQ(OtsuThreshold(two), 50);
    uint32_t skew[256] = {};
    skew[10] = 10, skew[20] = 10, skew[220] = 100, skew[230] = 100;
    EXPECT_EQ(OtsuThreshold(skew), 20);
}

TEST(Otsu, GreyImageTurnsWhiteAndTransparencyIsIndexZero) {
    QColorQuantizer q;
    auto grey = FromPixels(4, 4, std::vector<ARGB>(16, 0xFF808080));
    ConvertResult r = RunOnThread(q, grey, JobOtsu, PixelFormat1bppIndexed);
    ASSERT_TRUE(r.image);
    // In an all-grey image, every pixel lands on white.
    for (ARGB c : testsupport::ReadARGB(*r.image)) EXPECT_EQ(c, 0xFFFFFFFFu);
    std::vector<ARGB> px(16, 0xFF202020);
    px[5] = 0x00000000;
    r = RunOnThread(q, FromPixels(4, 4, px), JobOtsu, PixelFormat1bppIndexed);
    ASSERT_TRUE(r.image);
    // Pixel 5 is transparent: the 1-bit result carries the transparent-index property and reads
    // alpha 0 there.
    EXPECT_NE(r.image->FindProperty(PropertyTagIndexTransparent), nullptr);
    EXPECT_EQ(testsupport::ReadARGB(*r.image)[5] >> 24, 0u);
}

// ---- the quantizers ------------------------------------------------------------------------------

TEST(PnnQuantizer, TwoColoursAreBlackAndWhite) {
    QColorQuantizer q;
    ConvertResult r = RunOnThread(q, FromPixels(16, 16, Gradient(16, 16), PixelFormat24bppRGB), JobPnnRgb,
                                  PixelFormat1bppIndexed);
    ASSERT_TRUE(r.image);
    // A two-colour target gives a palette of exactly black then white, whatever the gradient.
    EXPECT_EQ(r.image->Palette().Entries, (std::vector<ARGB>{0xFF000000, 0xFFFFFFFF}));
}

TEST(PnnQuantizer, FewColoursKeepTheirMeansAndTheCountShrinks) {
    QColorQuantizer q;
    std::vector<ARGB> px(64);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = i % 3 == 0 ? 0xFFF80000 : i % 3 == 1 ? 0xFF00FC00 : 0xFF0000F8;
    ConvertResult r =
        RunOnThread(q, FromPixels(8, 8, px, PixelFormat24bppRGB), JobPnnRgb, PixelFormat8bppIndexed);
    ASSERT_TRUE(r.image);
    // Three distinct colours: the count is 3 and every pixel comes back unchanged.
    EXPECT_EQ(r.colors, 3u);
    EXPECT_EQ(testsupport::ReadARGB(*r.image), px);
}

TEST(PnnQuantizer, TransparentPixelGetsIndexZeroAnnounced) {
    QColorQuantizer q;
    std::vector<ARGB> px = Gradient(16, 16);
    // Pixel 17 is (1, 1) in the 16-wide image.
    px[17] = 0x00000000;
    for (int type : {JobPnnRgb, JobPnnLab}) {
        ConvertResult r = RunOnThread(q, FromPixels(16, 16, px), type, PixelFormat8bppIndexed);
        ASSERT_TRUE(r.image) << type;
        EXPECT_NE(r.image->FindProperty(PropertyTagIndexTransparent), nullptr);
        EXPECT_EQ(testsupport::ReadARGB(*r.image)[17] >> 24, 0u) << type;
    }
}

TEST(PnnQuantizer, OpaqueBlackStaysBesideTransparentPixelsStoredAsBlack) {
    // PNGs store transparent pixels as 0x00000000, the colour of opaque black but for alpha: only the
    // transparent pixels take the transparent entry. With few colours every opaque pixel keeps its
    // colour; with many, at least its alpha.
    std::vector<ARGB> four(24 * 24, 0xFFFFFFFF), colourful = Gradient(24, 24);
    // The 6 × 6 squares sit at x, y 4..9 (black), x 4..9, y 14..19 (grey, four only) and x, y
    // 14..19 (transparent); colourful gets only the black and transparent squares.
    for (int y = 4; y < 10; ++y)
        for (int x = 4; x < 10; ++x) {
            four[size_t(y) * 24 + x] = colourful[size_t(y) * 24 + x] = 0xFF000000;
            four[size_t(y + 10) * 24 + x] = 0xFF333333;
            four[size_t(y + 10) * 24 + x + 10] = colourful[size_t(y + 10) * 24 + x + 10] = 0x00000000;
        }
    const struct {
        const char* name;
        const std::vector<ARGB>& px;
        bool exact;
    } cases[] = {{"four colours", four, true}, {"colourful", colourful, false}};
    // In the exact case, opaque pixels must come back unchanged and transparent ones as
    // 0x00000000; otherwise only alpha must match.
    for (const auto& [name, px, exact] : cases)
        for (int type : {JobPnnRgb, JobPnnLab})
            for (PixelFormat f : {PixelFormat4bppIndexed, PixelFormat8bppIndexed}) {
                QColorQuantizer q;
                const ConvertResult r = RunOnThread(q, FromPixels(24, 24, px), type, f);
                ASSERT_TRUE(r.image) << name << " type " << type;
                const std::vector<ARGB> out = testsupport::ReadARGB(*r.image);
                ASSERT_EQ(out.size(), px.size());
                for (size_t i = 0; i < px.size(); ++i) {
                    if (exact)
                        ASSERT_EQ(out[i], px[i] >> 24 ? px[i] : 0x00000000u)
                            << name << " type " << type << " format " << f << " pixel " << i;
                    else
                        ASSERT_EQ(out[i] >> 24, px[i] >> 24)
                            << name << " type " << type << " format " << f << " pixel " << i;
                }
            }
}

TEST(PnnQuantizer, HighColourPacking) {
    QColorQuantizer q;
    std::vector<ARGB> px = Gradient(32, 32);
    for (int type : {JobPnnRgb, JobPnnLab}) {
        ConvertResult r =
            RunOnThread(q, FromPixels(32, 32, px, PixelFormat24bppRGB), type, PixelFormat16bppRGB565);
        ASSERT_TRUE(r.image);
        EXPECT_EQ(r.image->GetPixelFormat(), PixelFormat16bppRGB565);
        // With pixel 3 transparent, the 1555 result keeps its format and reads alpha 0 there.
        px[3] = 0x00FF00FF; // an RGB that no opaque pixel has
        r = RunOnThread(q, FromPixels(32, 32, px), type, PixelFormat16bppARGB1555);
        ASSERT_TRUE(r.image);
        EXPECT_EQ(r.image->GetPixelFormat(), PixelFormat16bppARGB1555);
        EXPECT_EQ(testsupport::ReadARGB(*r.image)[3] >> 24, 0u);
        // A semi-transparent pixel forces 32-bit ARGB even for a 1555 target.
        px[4] = 0x80FF0000;
        r = RunOnThread(q, FromPixels(32, 32, px), type, PixelFormat16bppARGB1555);
        ASSERT_TRUE(r.image);
        EXPECT_EQ(r.image->GetPixelFormat(), PixelFormat32bppARGB);
        // Resets the pixels so the next type starts from the plain gradient.
        px = Gradient(32, 32);
    }
}

TEST(Quantizers, SameResultTwiceAndWithOrWithoutThreads) {
    const auto src = FromPixels(96, 64, Gradient(96, 64), PixelFormat24bppRGB);
    for (auto [type, format] :
         std::vector<std::pair<int, PixelFormat>>{{JobPnnRgb, PixelFormat8bppIndexed},
                                                  {JobPnnLab, PixelFormat8bppIndexed},
                                                  {JobPnnLab, PixelFormat4bppIndexed},
                                                  {JobSpatial, PixelFormat4bppIndexed},
                                                  {JobEdgeAware, PixelFormat4bppIndexed}}) {
        QColorQuantizer one, many;
        one.state.threads = 1;
        many.state.threads = 4;
        // a runs on one thread, b and c on four; c reuses the same quantizer as b, so any state b
        // leaves behind must not change the indices.
        const ConvertResult a = RunOnThread(one, src, type, format), b = RunOnThread(many, src, type, format);
        const ConvertResult c = RunOnThread(many, src, type, format);
        ASSERT_TRUE(a.image && b.image && c.image) << type;
        EXPECT_EQ(IndexBytes(*a.image), IndexBytes(*b.image)) << type;
        EXPECT_EQ(a.image->Palette(), b.image->Palette()) << type;
        EXPECT_EQ(IndexBytes(*b.image), IndexBytes(*c.image)) << type;
    }
}

TEST(Quantizers, ExtremeInput) {
    struct Case {
        const char* name;
        int w, h;
        std::vector<ARGB> px;
    };
    std::vector<ARGB> ten(100);
    // Ten greys, i × 0x191919 for i = 0..9, running from 0xFF000000 up to 0xFFE1E1E1.
    for (size_t i = 0; i < ten.size(); ++i) ten[i] = 0xFF000000 | uint32_t(i % 10) * 0x191919;
    const Case cases[] = {
        {"1x1", 1, 1, {0xFF336699}},
        {"one colour", 7, 5, std::vector<ARGB>(35, 0xFF336699)},
        {"all transparent", 6, 6, std::vector<ARGB>(36, 0x00000000)},
        {"ten colours", 10, 10, ten},
    };
    for (const Case& c : cases) {
        const auto src = FromPixels(c.w, c.h, c.px);
        // Every job from JobPnnRgb through JobOtsu must return an image with the source's width.
        for (int type = JobPnnRgb; type <= JobOtsu; ++type)
            for (PixelFormat f : {PixelFormat1bppIndexed, PixelFormat4bppIndexed, PixelFormat8bppIndexed,
                                  PixelFormat16bppRGB565}) {
                if (type >= JobEdgeAware && f == PixelFormat16bppRGB565) continue; // indexed only
                QColorQuantizer q;
                const ConvertResult r = RunOnThread(q, src, type, f);
                ASSERT_TRUE(r.image) << c.name << " type " << type << " format " << std::hex << f;
                EXPECT_EQ(r.image->GetWidth(), uint32_t(c.w));
                // Only the ten-colour case has 100 pixels; for it, the PNN methods at 16 bits must
                // keep exactly ten distinct colours.
                if (c.px.size() == 100 && type <= JobPnnLab && f == PixelFormat16bppRGB565) {
                    const std::vector<ARGB> out = testsupport::ReadARGB(*r.image);
                    EXPECT_EQ(std::set<ARGB>(out.begin(), out.end()).size(), 10u) << "2^16 colours of ten";
                }
            }
    }
}

/// Four flat quadrants of the given colours.
std::vector<ARGB> Quadrants(int w, int h, const std::array<ARGB, 4>& colours) {
    std::vector<ARGB> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = colours[size_t((y >= h / 2) * 2 + (x >= w / 2))];
    return px;
}

TEST(Quantizers, SpatialMethodsKeepOpaqueEntriesBesideATransparentPixel) {
    // A picture that needs every entry, and one that leaves entries to spare.
    std::vector<ARGB> gradient = Gradient(24, 24),
                      four = Quadrants(24, 24, {0xFFC83214, 0xFF1478C8, 0xFF32B450, 0xFFF0DC3C});
    // Pixel 30 is (6, 1).
    gradient[30] = four[30] = 0x00000000;
    for (const auto& [name, px] : {std::pair{"gradient", gradient}, std::pair{"four colours", four}})
        for (int type : {JobSpatial, JobEdgeAware})
            for (PixelFormat f : {PixelFormat4bppIndexed, PixelFormat1bppIndexed}) {
                QColorQuantizer q;
                const ConvertResult r = RunOnThread(q, FromPixels(24, 24, px), type, f);
                ASSERT_TRUE(r.image) << name << " type " << type;
                EXPECT_NE(r.image->FindProperty(PropertyTagIndexTransparent), nullptr);
                const std::vector<ARGB> out = testsupport::ReadARGB(*r.image);
                std::set<ARGB> opaque;
                for (size_t i = 0; i < out.size(); ++i) {
                    // Only the transparent pixel takes the transparent entry.
                    EXPECT_EQ(out[i] >> 24, i == 30 ? 0u : 255u)
                        << name << " type " << type << " pixel " << i;
                    if (i != 30) opaque.insert(out[i]);
                }
                // Two entries: the transparent one and black; above, the opaque pixels keep colours.
                if (f == PixelFormat1bppIndexed)
                    EXPECT_EQ(opaque, std::set<ARGB>{0xFF000000}) << name << " type " << type;
                else
                    EXPECT_GE(opaque.size(), 4u) << name << " type " << type;
            }
}

TEST(EdgeAwareQuantizer, FewColoursKeepTheDivisivePalette) {
    // Fewer colours than entries leave divisive clusters empty; each pixel keeps its colour, also
    // on a high-colour source (the document's choice for "16 Colors") and beside a transparent pixel.
    std::vector<ARGB> withHole = Quadrants(64, 64, {0xFFC83214, 0xFF1478C8, 0xFF32B450, 0xFFF0DC3C});
    // Pixel 100 of the 64-wide image is (36, 1), in the top-right quadrant.
    withHole[100] = 0x00000000;
    const struct {
        const char* name;
        std::shared_ptr<Image> source;
        PixelFormat target;
    } cases[] = {
        {"565 to 16",
         FromPixels(64, 64, Quadrants(64, 64, {0xFFC83214, 0xFF1478C8, 0xFF32B450, 0xFFF0DC3C}),
                    PixelFormat16bppRGB565),
         PixelFormat4bppIndexed},
        {"24-bit to 256",
         FromPixels(40, 30, Quadrants(40, 30, {0xFF000000, 0xFFFFFFFF, 0xFF808080, 0xFF102030}),
                    PixelFormat24bppRGB),
         PixelFormat8bppIndexed},
        {"transparent pixel", FromPixels(64, 64, withHole), PixelFormat4bppIndexed},
    };
    for (const auto& c : cases) {
        QColorQuantizer q;
        const ConvertResult r = RunOnThread(q, c.source, JobEdgeAware, c.target);
        ASSERT_TRUE(r.image) << c.name;
        const std::vector<ARGB> in = testsupport::ReadARGB(*c.source), out = testsupport::ReadARGB(*r.image);
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            // Transparent input only needs alpha 0 on output; every other pixel must come out
            // exactly as it went in.
            if ((in[i] >> 24) == 0)
                EXPECT_EQ(out[i] >> 24, 0u) << c.name;
            else
                ASSERT_EQ(out[i], in[i]) << c.name << " pixel " << i;
        }
    }
}

TEST(FlatMap, EveryKeyFoundUnderBothHashes) {
    // Key sets that stress the probing: a dense colour cube (whole blocks full), colours that all
    // share the low bits that pick the slot in a block (the block probes run out and the linear
    // run takes over), alpha-only differences, and a scattered set.
    std::vector<std::pair<const char*, std::vector<uint32_t>>> sets;
    // Set sizes: cube 32768; sameLowBits 64 × 32 × 16 = 32768, every key ending in 0x05; alphas
    // 256; scattered 20000 from a linear congruential sequence.
    std::vector<uint32_t> cube, sameLowBits, alphas, scattered;
    for (uint32_t r = 0; r < 32; ++r)
        for (uint32_t g = 0; g < 32; ++g)
            for (uint32_t b = 0; b < 32; ++b)
                cube.push_back(0xFF000000u | (100 + r) << 16 | (60 + g) << 8 | b);
    for (uint32_t a = 0; a < 256; a += 4)
        for (uint32_t r = 0; r < 256; r += 8)
            for (uint32_t g = 0; g < 256; g += 16) sameLowBits.push_back(a << 24 | r << 16 | g << 8 | 0x05);
    for (uint32_t a = 0; a < 256; ++a) alphas.push_back(a << 24 | 0x336699);
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) scattered.push_back(x = x * 1664525u + 1013904223u);
    sets = {{"cube", cube}, {"same low bits", sameLowBits}, {"alphas", alphas}, {"scattered", scattered}};
    auto check = [](auto& map, const std::vector<uint32_t>& keys, const char* name) {
        // Each key's value is its position, so Find must return a position holding an equal key;
        // this passes whichever duplicate's position the map keeps.
        for (size_t i = 0; i < keys.size(); ++i) map.Insert(keys[i], uint32_t(i));
        std::set<uint32_t> distinct(keys.begin(), keys.end());
        EXPECT_EQ(map.Size(), distinct.size()) << name;
        size_t seen = 0;
        map.ForEach([&](uint32_t k, uint32_t) { seen += distinct.count(k); });
        EXPECT_EQ(seen, distinct.size()) << name;
        for (size_t i = 0; i < keys.size(); ++i) {
            const uint32_t* v = map.Find(keys[i]);
            ASSERT_TRUE(v) << name << " " << i;
            EXPECT_EQ(keys[*v], keys[i]) << name;
        }
        // Looks up absent keys only where the set really lacks them.
        for (uint32_t k : {0x12345678u, 0x00000000u, 0xFFFFFFFFu})
            if (!distinct.count(k)) {
                EXPECT_EQ(map.Find(k), nullptr) << name;
            }
    };
    for (const auto& [name, keys] : sets) {
        // Each set is checked with a size hint of 1 and with a hint of the full key count, under
        // both hashes.
        for (size_t expected : {size_t(1), keys.size()}) {
            FlatMap<uint32_t> mixed(expected);
            check(mixed, keys, name);
            FlatMap<uint32_t, LocalColorHash> local(expected);
            check(local, keys, name);
        }
    }
}

TEST(Quantizers, DivisivePaletteOfOneColour) {
    FlatMap<LabColor> cache;
    ColorPalette pal;
    pal.Entries.assign(16, 0);
    const std::vector<ARGB> px(50, 0xFF336699);
    // One colour gives a count of 1, entry 0 set to that colour, and the other 15 entries left at
    // 0.
    EXPECT_EQ(BuildDivisivePalette(px.data(), px.size(), pal, cache), 1);
    EXPECT_EQ(pal.Entries[0], 0xFF336699u);
    for (size_t i = 1; i < 16; ++i) EXPECT_EQ(pal.Entries[i], 0u);
    const std::vector<ARGB> two{0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF};
    pal.Entries.assign(2, 0);
    // Two colours in two entries come out as black then white.
    EXPECT_EQ(BuildDivisivePalette(two.data(), two.size(), pal, cache), 2);
    EXPECT_EQ(pal.Entries, (std::vector<ARGB>{0xFF000000, 0xFFFFFFFF}));
}

TEST(QColorQuantizer, SoftenJobsAndBudgets) {
    QColorQuantizer q;
    const auto src = FromPixels(16, 16, Gradient(16, 16), PixelFormat24bppRGB);
    for (int type : {JobSoftenSmall, JobSoftenMedium, JobSoftenLarge}) {
        // The soften jobs go through ConvertImage on the test thread and must return a new 24-bit
        // image.
        const ConvertResult r = q.ConvertImage(src, type, PixelFormat24bppRGB, true, std::stop_token{});
        ASSERT_TRUE(r.image) << type;
        EXPECT_NE(r.image, src);
        EXPECT_EQ(r.image->GetPixelFormat(), PixelFormat24bppRGB);
    }
}

TEST(QColorQuantizer, SpatialMethodsRefuseHighColourTargets) {
    // They write palettes only: a high-colour target would stay blank behind a success.
    const auto src = FromPixels(16, 16, Gradient(16, 16), PixelFormat24bppRGB);
    for (int type : {JobSpatial, JobEdgeAware})
        for (PixelFormat f : {PixelFormat16bppRGB565, PixelFormat16bppARGB1555}) {
            QColorQuantizer q;
            // Each run must report failure with no image, and its message uses the 65536 count.
            const ConvertResult r = RunOnThread(q, src, type, f);
            EXPECT_TRUE(r.failed) << type;
            EXPECT_FALSE(r.image) << type;
            EXPECT_EQ(ConvertFailedMessage(r.colors), "Failed to convert to 65536 colors");
        }
}

TEST(QColorQuantizer, StoppedJobNeverCompletes) {
    QColorQuantizer q;
    std::atomic<int> completions{0};
    q.completion = [&](ConvertResult, uint64_t) { ++completions; };
    q.source = FromPixels(256, 256, Gradient(256, 256));
    q.jobType = JobSpatial;
    q.targetFormat = PixelFormat4bppIndexed;
    // Calling Stop straight after Start must leave the quantizer idle without ever calling
    // completion.
    q.Start();
    q.Stop();
    EXPECT_FALSE(q.Running());
    EXPECT_EQ(completions.load(), 0);
    // An unknown type fails with the message's count.
    ConvertResult r = q.ConvertImage(q.source, 9, PixelFormat8bppIndexed, true, std::stop_token{});
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(ConvertFailedMessage(r.colors), "Failed to convert to 256 colors");
}
