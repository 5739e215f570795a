#include "ops/Soften.h"

#include "imaging/LockedBits.h"
#include "imaging/Parallel.h"
#include "ops/Simd.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <new>
#include <vector>

namespace zerimo {

using namespace imaging;

const SoftenParams* SoftenParamsForJob(int jobType) {
    switch (jobType) {
    case 5:
        return &SoftenSmall;
    case 6:
        return &SoftenMedium;
    case 7:
        return &SoftenLarge;
    }
    return nullptr;
}

namespace {

/// One step of the diffusion on rows [first, last), each from the left: a value sees its left
/// neighbour's new value and its right neighbour's old one.
void DiffuseRows(const double* const* above, double* const* rows, const double* const* below, int first,
                 int last, uint32_t w, double lambda, double K) {
    auto flux = [K](double diff) {
        const double q = diff / K;
        return 1.0 / (1.0 + q * q) * diff;
    };
    for (uint32_t x = 1; x + 1 < w; ++x)
        for (int r = first; r < last; ++r) {
            const double* up = above[r] + x * 3;
            double* p = rows[r] + x * 3;
            const double* down = below[r] + x * 3;
            // All four neighbours of the three channels are read before any is written.
            double n[3], so[3], wv[3], e[3], c[3];
            for (int k = 0; k < 3; ++k) {
                c[k] = p[k];
                n[k] = up[k] - c[k];
                so[k] = down[k] - c[k];
                wv[k] = p[k - 3] - c[k];
                e[k] = p[k + 3] - c[k];
            }
            for (int k = 0; k < 3; ++k)
                p[k] = c[k] + lambda * (flux(n[k]) + flux(so[k]) + flux(wv[k]) + flux(e[k]));
        }
}

/// The same with the four fluxes of a channel in the lanes of one vector: the same operations on
/// each value, and the sums in the same order.
ZERIMO_AVX2 void DiffuseRowsAvx2(const double* const* above, double* const* rows, const double* const* below,
                                 int first, int last, uint32_t w, double lambda, double K) {
    const __m256d k = _mm256_set1_pd(K), one = _mm256_set1_pd(1.0);
    for (uint32_t x = 1; x + 1 < w; ++x)
        for (int r = first; r < last; ++r) {
            const double* up = above[r] + x * 3;
            double* p = rows[r] + x * 3;
            const double* down = below[r] + x * 3;
            alignas(32) double f[3][4];
            double c[3];
            for (int ch = 0; ch < 3; ++ch) {
                c[ch] = p[ch];
                const __m256d cv = _mm256_set1_pd(c[ch]);
                const __m256d diff =
                    _mm256_sub_pd(_mm256_setr_pd(up[ch], down[ch], p[ch - 3], p[ch + 3]), cv);
                const __m256d q = _mm256_div_pd(diff, k);
                const __m256d flux =
                    _mm256_mul_pd(_mm256_div_pd(one, _mm256_add_pd(one, _mm256_mul_pd(q, q))), diff);
                _mm256_store_pd(f[ch], flux);
            }
            for (int ch = 0; ch < 3; ++ch)
                p[ch] = c[ch] + lambda * (f[ch][0] + f[ch][1] + f[ch][2] + f[ch][3]);
        }
}

} // namespace

std::shared_ptr<Image> SoftenImage(const std::shared_ptr<Image>& image, PixelFormat format, int iterations,
                                   double lambda, double K, const std::atomic<bool>* cancel,
                                   const Progress& progress) {
    if (!image || (format != PixelFormat24bppRGB && format != PixelFormat32bppARGB)) return image;
    const uint32_t w = image->GetWidth(), h = image->GetHeight();
    std::shared_ptr<Image> dst = image->Clone(Rect{0, 0, int32_t(w), int32_t(h)}, format);
    if (!Image::Usable(dst)) return image;
    if (w < 3 || h < 3 || iterations <= 0) return dst;
    LockedBits lock(*dst, ImageLockModeRead | ImageLockModeWrite, format);
    if (!lock.ok()) return image;
    const BitmapData& d = lock.data();

    // Values keep their fractions from pass to pass and each byte is rounded once at the end: a step
    // is a fraction of a level, and a byte stored truncated after every step lost a whole level
    // wherever anything flowed out, a loss that ran on through flat areas to the right and below.
    // Pass i works on row t + 1 - 2i at step t, so it sees its own new values above and to the left
    // and the previous pass's below and to the right, as pass after pass would, while the rows of one
    // step touch none of each other's; only the rows between the first and last pass are held.
    const int bpp = format == PixelFormat32bppARGB ? 4 : 3;
    const uint32_t passes = uint32_t(iterations);
    const uint32_t ringRows = uint32_t(std::min<uint64_t>(2 * uint64_t(passes) + 2, h));
    const size_t rowValues = size_t(w) * 3;
    std::vector<double> ring;
    try {
        ring.resize(size_t(ringRows) * rowValues);
    } catch (const std::bad_alloc&) {
        return image;
    }
    auto* base = static_cast<uint8_t*>(d.Scan0);
    auto values = [&](uint32_t y) { return ring.data() + size_t(y % ringRows) * rowValues; };
    auto bytes = [&](uint32_t y) { return base + int64_t(y) * d.Stride; };
    auto load = [&](uint32_t y) {
        const uint8_t* src = bytes(y);
        double* v = values(y);
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) v[x * 3 + k] = src[size_t(x) * bpp + k];
    };
    auto store = [&](uint32_t y) {
        uint8_t* out = bytes(y);
        const double* v = values(y);
        for (uint32_t x = 1; x + 1 < w; ++x)
            for (int k = 0; k < 3; ++k)
                out[size_t(x) * bpp + k] = uint8_t(std::clamp(std::floor(v[x * 3 + k] + 0.5), 0.0, 255.0));
    };
    load(0);
    load(1);
    bool stopped = false;
    const uint64_t steps = uint64_t(h - 2) + 2 * uint64_t(passes - 1);
    // Rows of one step lie two apart, so at most half the image's rows are worked on at once.
    const size_t most = size_t(std::min<uint64_t>(passes, h / 2 + 1));
    std::vector<double*> rows(most);
    std::vector<const double*> above(most), below(most);
    for (uint64_t t = 0; t < steps; ++t) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            stopped = true;
            break;
        }
        if (t + 2 < h) load(uint32_t(t + 2));
        progress.Report(t, steps);
        uint32_t active = 0;
        for (uint32_t i = 0; i < passes; ++i) {
            const int64_t y = int64_t(t) + 1 - 2 * int64_t(i);
            if (y < 1) break;
            if (y > int64_t(h) - 2) continue;
            rows[active] = values(uint32_t(y));
            above[active] = values(uint32_t(y - 1));
            below[active] = values(uint32_t(y + 1));
            ++active;
        }
        // Each update costs a dozen divisions, so even a few rows are worth sharing among the cores.
        ParallelRows(int(active), uint64_t(active) * w * 16, [&](int first, int last) {
            (CpuHasAvx2() ? DiffuseRowsAvx2 : DiffuseRows)(above.data(), rows.data(), below.data(), first,
                                                           last, w, lambda, K);
        });
        const int64_t done = int64_t(t) + 2 - 2 * int64_t(passes);
        if (done >= 1) store(uint32_t(done));
    }
    if (!stopped) {
        const int64_t first = std::max<int64_t>(1, int64_t(steps) + 2 - 2 * int64_t(passes));
        for (int64_t y = first; y + 1 < int64_t(h); ++y) store(uint32_t(y));
    }
    if (stopped) return image;
    return dst;
}

} // namespace zerimo
