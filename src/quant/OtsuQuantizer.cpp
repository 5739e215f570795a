// Black and white by Otsu's threshold over the red, green and blue bytes together, then the
// Gilbert-curve ditherer onto black and white.

#include "quant/GilbertDither.h"
#include "quant/PixelBridge.h"
#include "quant/PnnCommon.h"
#include "quant/Quantizers.h"

#include <algorithm>
#include <array>

namespace zerimo {

using namespace imaging;

namespace {

/// The answer depends on the colour alone, so remembering answers cannot change them; with two
/// entries the search is cheaper than a lookup. The sums of squared byte differences are exact in
/// integers (as they were in doubles).
struct OtsuNearest {
    static constexpr bool kNearestOfTwo = true; // the ditherer decides a pair itself
    static int64_t Distance(ARGB e, ARGB c) {
        const int a = int(e >> 24) - int(c >> 24), r = int((e >> 16) & 0xFF) - int((c >> 16) & 0xFF);
        const int g = int((e >> 8) & 0xFF) - int((c >> 8) & 0xFF), b = int(e & 0xFF) - int(c & 0xFF);
        return int64_t(a * a) + r * r + g * g + b * b;
    }
    uint16_t operator()(const ColorPalette& palette, ARGB c, int64_t) {
        if ((c >> 24) <= 15) return 0;
        int64_t best = 2147483647;
        uint16_t k = 0;
        for (uint32_t i = 0; i < palette.Count(); ++i) {
            const int64_t sum = Distance(palette.Entries[i], c);
            // Each partial sum is at most the whole one, so the whole sum decides alone.
            if (sum > best) continue;
            best = sum;
            k = uint16_t(i);
        }
        return k;
    }
};

} // namespace

/// The threshold with the largest between-class variance over thresholds 1..254 (0 when all are 0).
int OtsuThreshold(const uint32_t (&histogram)[256]) {
    int best = 0;
    float bestVariance = 0;
    for (int k = 1; k <= 254; ++k) {
        float q1 = 0, q2 = 0, m1 = 0, m2 = 0;
        for (int i = 0; i <= k; ++i) q1 += float(histogram[i]), m1 += float(i) * float(histogram[i]);
        for (int i = k + 1; i < 256; ++i) q2 += float(histogram[i]), m2 += float(i) * float(histogram[i]);
        float div = q1 * q2;
        if (div == 0) div = 1;
        const float num = m1 * q2 - m2 * q1;
        const float variance = num * num / div;
        if (variance > bestVariance) {
            bestVariance = variance;
            best = k;
        }
    }
    return best;
}

bool OtsuQuantize(Image& source, Image& target, bool, QuantRun& run) {
    TransparencyState& st = run.state.otsu;
    const uint32_t w = source.GetWidth(), h = source.GetHeight();
    const size_t count = size_t(w) * h;
    std::vector<ARGB> pixels;
    int semi = 0;
    if (!ReadQuantizerPixels(source, st, 2, 2, pixels, semi)) return false;

    // Counted in bands on all cores, each in six tables (channel by pixel parity) added up at the
    // end: in a grey picture the three channels, and often neighbouring pixels, land in one bin,
    // and counting them in one table makes every increment wait for the one before.
    const size_t bands = count >= (size_t(1) << 18) ? 8 : 1;
    const size_t bandSize = (count + bands - 1) / bands;
    std::vector<std::array<uint32_t, 6 * 256>> partial(bands);
    ParallelFor(run.state.threads, bands, [&](size_t b) {
        uint32_t* t = partial[b].data();
        std::fill(t, t + 6 * 256, 0u);
        for (size_t i = b * bandSize, end = std::min(count, i + bandSize); i < end; ++i) {
            const ARGB c = pixels[i];
            if ((c >> 24) <= 15) continue;
            uint32_t* u = t + (i & 1) * 3 * 256;
            ++u[(c >> 16) & 0xFF];
            ++u[256 + ((c >> 8) & 0xFF)];
            ++u[512 + (c & 0xFF)];
        }
    });
    uint32_t histogram[256] = {};
    for (const auto& t : partial)
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 6; ++k) histogram[v] += t[size_t(k) * 256 + size_t(v)];
    const int k = OtsuThreshold(histogram);
    int t1 = k, t2 = k;
    if (k >= 200) {
        t1 = int(float(k) * 0.78f);
        t2 = int(200 * 0.78f);
    }
    const bool keepTransparent = st.transparentPixelIndex >= 0;
    ParallelFor(run.state.threads, bands, [&](size_t b) {
        for (size_t i = b * bandSize, end = std::min(count, i + bandSize); i < end; ++i) {
            ARGB& c = pixels[i];
            const int s = int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF);
            if (s > 3 * t1)
                c |= 0x00FFFFFF;
            else if (keepTransparent || s < 3 * t2)
                c &= 0xFF000000;
        }
    });
    if (run.stop.stop_requested()) return false;

    ColorPalette palette;
    palette.Entries.assign(2, 0);
    FixedTwoColorPalette(palette, st);
    std::vector<uint16_t> indices(count, 0);
    OtsuNearest nearest;
    if (!GilbertCurveDither(int(w), int(h), pixels.data(), palette, nearest, indices.data(), nullptr, 3.0,
                            run.stop, run.state.threads, run.progress))
        return false;
    if (st.transparentPixelIndex >= 0 &&
        palette.Entries[indices[size_t(st.transparentPixelIndex)]] != st.transparentColor)
        std::swap(palette.Entries[0], palette.Entries[1]);
    return WriteIndexedImage(target, palette, indices, st.transparentPixelIndex >= 0);
}

} // namespace zerimo
