#include "ops/Blur.h"

#include "imaging/LockedBits.h"
#include "imaging/Parallel.h"
#include "ops/BoxShrink.h"
#include "ops/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <type_traits>
#include <vector>

namespace zerimo {

using namespace imaging;

bool BuildGaussKernel(float radius, uint32_t maximumSize, std::vector<int32_t>& weights, int32_t& sum) {
    const double count = std::floor(double(5.0f * radius + 1.0f + 0.5f));
    if (!(count <= double(maximumSize))) return false;
    const uint32_t size = count >= 1 ? (uint32_t(count) | 1u) : 1u;
    const int h = int(size / 2);
    if (h > 0) {
        const float s = (radius + radius) * radius;
        const float m = std::exp(float(h * h) / s);
        const double centre = std::floor(double(m + 0.5f));
        if (centre <= double(MaxCentreWeight)) {
            weights.assign(size, 0);
            weights[size_t(h)] = int32_t(centre);
            for (int i = 1; i <= h; ++i) {
                const int32_t w = int32_t(std::floor(double(m * std::exp(-float(i * i) / s) + 0.5f)));
                weights[size_t(h - i)] = weights[size_t(h + i)] = w;
            }
            sum = 0;
            for (int32_t w : weights) sum += w;
            return true;
        }
    }
    weights.assign(1, 1);
    sum = 1;
    return true;
}

namespace {

constexpr int kChunk = 1024; // sums kept in the first-level cache

// Sums of exact integers are exact in a float below 2^24; the quotient is then corrected to the
// truncating integer division.
ZERIMO_INLINE void DivideStore(const float* __restrict acc, int n, float divisor, uint8_t* __restrict out) {
    const float inv = 1.0f / divisor;
    for (int j = 0; j < n; ++j) {
        const float a = acc[j];
        float q = float(int(a * inv));
        q = q * divisor > a ? q - 1.0f : q;
        q = (q + 1.0f) * divisor <= a ? q + 1.0f : q;
        out[j] = uint8_t(int(q));
    }
}
ZERIMO_INLINE void DivideStore(const int32_t* __restrict acc, int n, int32_t divisor,
                               uint8_t* __restrict out) {
    for (int j = 0; j < n; ++j) out[j] = uint8_t(acc[j] / divisor);
}

/// acc[j] = sum over k of w[k] * src[j + k * step] for j in [0, n), then divided into out.
template <typename T>
ZERIMO_INLINE void ConvolveSpan(const T* __restrict src, int step, const T* __restrict w, int taps, T divisor,
                                int n, uint8_t* __restrict out) {
    alignas(64) T acc[kChunk];
    for (int c0 = 0; c0 < n; c0 += kChunk) {
        const int len = std::min(kChunk, n - c0);
        const T* s = src + c0;
        const T w0 = w[0];
        for (int j = 0; j < len; ++j) acc[j] = w0 * s[j];
        for (int k = 1; k < taps; ++k) {
            const T wk = w[k];
            const T* sk = s + ptrdiff_t(k) * step;
            for (int j = 0; j < len; ++j) acc[j] += wk * sk[j];
        }
        DivideStore(acc, len, divisor, out + c0);
    }
}

/// acc[j] = sum over k of w[k] * rows[k][j], bytes in, for j in [0, n), then divided into out.
template <typename T>
ZERIMO_INLINE void ConvolveRows(const uint8_t* const* rows, const T* __restrict w, int taps, T divisor, int n,
                                uint8_t* __restrict out) {
    alignas(64) T acc[kChunk];
    for (int c0 = 0; c0 < n; c0 += kChunk) {
        const int len = std::min(kChunk, n - c0);
        const uint8_t* __restrict r0 = rows[0] + c0;
        const T w0 = w[0];
        for (int j = 0; j < len; ++j) acc[j] = w0 * T(r0[j]);
        for (int k = 1; k < taps; ++k) {
            const uint8_t* __restrict rk = rows[k] + c0;
            const T wk = w[k];
            for (int j = 0; j < len; ++j) acc[j] += wk * T(rk[j]);
        }
        DivideStore(acc, len, divisor, out + c0);
    }
}

// A kernel symmetric about its centre multiplies each weight once, by the sum of the two samples at
// its distance. Every sum is of exact integers and every partial sum stays exact (see
// SumsFitFloats), so the order of the additions changes nothing.

/// ConvolveSpan for a symmetric kernel of an odd number of taps.
template <typename T>
ZERIMO_INLINE void ConvolveSpanSymmetric(const T* __restrict src, int step, const T* __restrict w, int taps,
                                         T divisor, int n, uint8_t* __restrict out) {
    alignas(64) T acc[kChunk];
    const int half = taps / 2;
    for (int c0 = 0; c0 < n; c0 += kChunk) {
        const int len = std::min(kChunk, n - c0);
        const T* s = src + c0;
        const T wc = w[half];
        const T* sc = s + ptrdiff_t(half) * step;
        for (int j = 0; j < len; ++j) acc[j] = wc * sc[j];
        for (int k = 0; k < half; ++k) {
            const T wk = w[k];
            const T* a = s + ptrdiff_t(k) * step;
            const T* b = s + ptrdiff_t(taps - 1 - k) * step;
            for (int j = 0; j < len; ++j) acc[j] += wk * (a[j] + b[j]);
        }
        DivideStore(acc, len, divisor, out + c0);
    }
}

/// ConvolveRows for a symmetric kernel of an odd number of taps.
template <typename T>
ZERIMO_INLINE void ConvolveRowsSymmetric(const uint8_t* const* rows, const T* __restrict w, int taps,
                                         T divisor, int n, uint8_t* __restrict out) {
    alignas(64) T acc[kChunk];
    const int half = taps / 2;
    for (int c0 = 0; c0 < n; c0 += kChunk) {
        const int len = std::min(kChunk, n - c0);
        const uint8_t* __restrict rc = rows[half] + c0;
        const T wc = w[half];
        for (int j = 0; j < len; ++j) acc[j] = wc * T(rc[j]);
        for (int k = 0; k < half; ++k) {
            const uint8_t* __restrict a = rows[k] + c0;
            const uint8_t* __restrict b = rows[taps - 1 - k] + c0;
            const T wk = w[k];
            for (int j = 0; j < len; ++j) acc[j] += wk * T(int(a[j]) + int(b[j]));
        }
        DivideStore(acc, len, divisor, out + c0);
    }
}

template <typename T> ZERIMO_INLINE void ToSamples(const uint8_t* __restrict in, int n, T* __restrict out) {
    for (int j = 0; j < n; ++j) out[j] = T(in[j]);
}

/// A kernel compiled twice: for the machine's baseline, and inlined for AVX2, where the compiler
/// vectorises the same loops wider. Best() is the one the processor runs.
template <auto F> struct Targets;
template <typename... A, void (*F)(A...)> struct Targets<F> {
    static void Baseline(A... a) { F(a...); }
#if ZERIMO_HAVE_AVX2
    ZERIMO_AVX2 static void Avx2(A... a) {
        F(a...);
    }
#endif
    static auto Best() {
#if ZERIMO_HAVE_AVX2
        if (CpuHasAvx2()) return &Avx2;
#endif
        return &Baseline;
    }
};

#if ZERIMO_HAVE_AVX2
ZERIMO_AVX2 inline __m256i Widen8(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
/// ConvolveRowsSymmetric of floats with the sums of 32 columns kept in registers over all the taps
/// (the compiler leaves the pairs' widening to one sample at a time).
ZERIMO_AVX2 void ConvolveRowsSymmetricFloatAvx2(const uint8_t* const* rows, const float* w, int taps,
                                                float divisor, int n, uint8_t* out) {
    const int half = taps / 2;
    const int blocks = n / 32 * 32;
    alignas(32) float acc[32];
    for (int j = 0; j < blocks; j += 32) {
        __m256 sums[4];
        const __m256 wc = _mm256_set1_ps(w[half]);
        for (int v = 0; v < 4; ++v)
            sums[v] = _mm256_mul_ps(wc, _mm256_cvtepi32_ps(Widen8(rows[half] + j + 8 * v)));
        for (int k = 0; k < half; ++k) {
            const uint8_t* a = rows[k] + j;
            const uint8_t* b = rows[taps - 1 - k] + j;
            const __m256 wk = _mm256_set1_ps(w[k]);
            for (int v = 0; v < 4; ++v) {
                const __m256i pair = _mm256_add_epi32(Widen8(a + 8 * v), Widen8(b + 8 * v));
                sums[v] = _mm256_add_ps(sums[v], _mm256_mul_ps(wk, _mm256_cvtepi32_ps(pair)));
            }
        }
        for (int v = 0; v < 4; ++v) _mm256_store_ps(acc + 8 * v, sums[v]);
        DivideStore(acc, 32, divisor, out + j);
    }
    // The last columns, fewer than 32, as ConvolveRowsSymmetric forms them.
    const int rest = n - blocks;
    if (rest > 0) {
        for (int j = 0; j < rest; ++j) {
            const int col = blocks + j;
            float s = w[half] * float(rows[half][col]);
            for (int k = 0; k < half; ++k)
                s += w[k] * float(int(rows[k][col]) + int(rows[taps - 1 - k][col]));
            acc[j] = s;
        }
        DivideStore(acc, rest, divisor, out + blocks);
    }
}
#endif

template <typename T> struct Kernels {
    void (*span)(const T*, int, const T*, int, T, int, uint8_t*) = Targets<ConvolveSpan<T>>::Best();
    void (*rows)(const uint8_t* const*, const T*, int, T, int, uint8_t*) = Targets<ConvolveRows<T>>::Best();
    void (*samples)(const uint8_t*, int, T*) = Targets<ToSamples<T>>::Best();
    void (*spanSymmetric)(const T*, int, const T*, int, T, int,
                          uint8_t*) = Targets<ConvolveSpanSymmetric<T>>::Best();
    void (*rowsSymmetric)(const uint8_t* const*, const T*, int, T, int,
                          uint8_t*) = Targets<ConvolveRowsSymmetric<T>>::Best();
    Kernels() {
#if ZERIMO_HAVE_AVX2
        if constexpr (std::is_same_v<T, float>)
            if (CpuHasAvx2()) rowsSymmetric = ConvolveRowsSymmetricFloatAvx2;
#endif
    }
};

/// The value at position i of a line of n samples `step` bytes apart, with the weights that fall
/// inside the line and their sum as divisor.
uint8_t FilterAt(const uint8_t* line, ptrdiff_t step, int n, int i, const std::vector<int32_t>& k) {
    const int h = int(k.size() / 2);
    int64_t acc = 0, div = 0;
    for (int t = std::max(0, i - h); t <= std::min(n - 1, i + h); ++t) {
        const int32_t w = k[size_t(t - i + h)];
        acc += int64_t(line[ptrdiff_t(t) * step]) * w;
        div += w;
    }
    return uint8_t(acc / div);
}

/// One row of the horizontal pass: the span whose whole kernel lies on the row through `span`, the
/// pixels near the ends with the weights that fall inside. `samples` holds a row's values.
template <typename T, typename Span>
void HorizontalRow(const uint8_t* src, int w, int bpp, const std::vector<int32_t>& kernel, const T* wt, T sum,
                   Span span, void (*toSamples)(const uint8_t*, int, T*), T* samples, uint8_t* dst) {
    const int taps = int(kernel.size()), half = taps / 2;
    const int inner = w - 2 * half;
    if (inner > 0) {
        toSamples(src, w * bpp, samples);
        span(samples, bpp, wt, taps, sum, inner * bpp, dst + half * bpp);
    }
    for (int x = 0; x < w; ++x) {
        if (x == half && inner > 0) x = w - half;
        if (x >= w) break;
        for (int c = 0; c < bpp; ++c) dst[x * bpp + c] = FilterAt(src + c, bpp, w, x, kernel);
    }
}

/// An odd number of taps, the same on both sides of the centre.
bool IsSymmetric(const std::vector<int32_t>& kernel) {
    return kernel.size() % 2 == 1 &&
           std::equal(kernel.begin(), kernel.begin() + ptrdiff_t(kernel.size() / 2), kernel.rbegin());
}

/// Floats hold every partial sum exactly while the largest stays below 2^24.
bool SumsFitFloats(const std::vector<int32_t>& kernel) {
    int64_t sum = 0;
    for (int32_t k : kernel) sum += k;
    return sum * 255 < (int64_t(1) << 24);
}

template <typename T>
bool RunPass(const BitmapData& in, BitmapData& out, int bpp, const std::vector<int32_t>& kernel,
             bool horizontal, const std::atomic<bool>* cancel) {
    static const Kernels<T> kernels;
    const int w = int(in.Width), h = int(in.Height), taps = int(kernel.size()), half = taps / 2;
    std::vector<T> wt(kernel.begin(), kernel.end());
    T sum = 0;
    for (int32_t k : kernel) sum += T(k);
    const bool symmetric = IsSymmetric(kernel);
    const auto span = symmetric ? kernels.spanSymmetric : kernels.span;
    const auto fullRows = symmetric ? kernels.rowsSymmetric : kernels.rows;
    std::atomic<bool> stopped{false};
    const int rowBytes = w * bpp;
    ParallelRows(h, uint64_t(w) * uint64_t(h) * uint64_t(taps) / 8, [&](int first, int last) {
        std::vector<T> samples(horizontal ? size_t(rowBytes) : 0);
        std::vector<const uint8_t*> rows(static_cast<size_t>(taps));
        for (int y = first; y < last; ++y) {
            if (stopped.load(std::memory_order_relaxed) ||
                (cancel && cancel->load(std::memory_order_relaxed))) {
                stopped = true;
                return;
            }
            const uint8_t* src = static_cast<const uint8_t*>(in.Scan0) + ptrdiff_t(y) * in.Stride;
            uint8_t* dst = static_cast<uint8_t*>(out.Scan0) + ptrdiff_t(y) * out.Stride;
            if (horizontal) {
                HorizontalRow(src, w, bpp, kernel, wt.data(), sum, span, kernels.samples, samples.data(),
                              dst);
            } else if (y >= half && y + half < h) {
                for (int k = 0; k < taps; ++k)
                    rows[size_t(k)] =
                        static_cast<const uint8_t*>(in.Scan0) + ptrdiff_t(y - half + k) * in.Stride;
                fullRows(rows.data(), wt.data(), taps, sum, rowBytes, dst);
            } else {
                // The top and bottom rows see part of the kernel: its sum over the rows that exist.
                const int t0 = std::max(0, y - half), t1 = std::min(h - 1, y + half);
                T div = 0;
                for (int t = t0; t <= t1; ++t) {
                    rows[size_t(t - t0)] = static_cast<const uint8_t*>(in.Scan0) + ptrdiff_t(t) * in.Stride;
                    div += wt[size_t(t - y + half)];
                }
                kernels.rows(rows.data(), wt.data() + (t0 - y + half), t1 - t0 + 1, div, rowBytes, dst);
            }
        }
    });
    return !stopped;
}

/// Both passes of a symmetric kernel whose sums are exact in floats, without the image between
/// them: each thread makes the horizontal rows its band of output rows needs into a ring of as many
/// rows as the kernel has taps, small enough to stay in the core's cache, and filters down the ring.
/// The same values as the two passes one after the other (the channels the mask leaves out are set
/// afterwards either way).
bool FusedBlur(const BitmapData& in, BitmapData& out, int bpp, const std::vector<int32_t>& kernel,
               const std::atomic<bool>* cancel) {
    static const Kernels<float> kernels;
    const int w = int(in.Width), h = int(in.Height), taps = int(kernel.size()), half = taps / 2;
    const std::vector<float> wt(kernel.begin(), kernel.end());
    float sum = 0;
    for (int32_t k : kernel) sum += float(k);
    const size_t rowBytes = size_t(w) * size_t(bpp);
    std::atomic<bool> stopped{false};
    ParallelRows(h, uint64_t(w) * uint64_t(h) * uint64_t(taps) / 4, [&](int first, int last) {
        std::vector<float> samples(rowBytes);
        std::vector<uint8_t> ring(size_t(taps) * rowBytes);
        std::vector<const uint8_t*> rows(static_cast<size_t>(taps));
        auto slot = [&](int t) { return ring.data() + size_t(t % taps) * rowBytes; };
        int next = std::max(0, first - half); // the next horizontal row to make
        for (int y = first; y < last; ++y) {
            if (stopped.load(std::memory_order_relaxed) ||
                (cancel && cancel->load(std::memory_order_relaxed))) {
                stopped = true;
                return;
            }
            for (const int need = std::min(h - 1, y + half); next <= need; ++next) {
                const uint8_t* src = static_cast<const uint8_t*>(in.Scan0) + ptrdiff_t(next) * in.Stride;
                HorizontalRow(src, w, bpp, kernel, wt.data(), sum, kernels.spanSymmetric, kernels.samples,
                              samples.data(), slot(next));
            }
            uint8_t* dst = static_cast<uint8_t*>(out.Scan0) + ptrdiff_t(y) * out.Stride;
            // The top and bottom rows see part of the kernel: its sum over the rows that exist.
            const int t0 = std::max(0, y - half), t1 = std::min(h - 1, y + half);
            for (int t = t0; t <= t1; ++t) rows[size_t(t - t0)] = slot(t);
            if (t1 - t0 + 1 == taps) {
                kernels.rowsSymmetric(rows.data(), wt.data(), taps, sum, int(rowBytes), dst);
            } else {
                float div = 0;
                for (int t = t0; t <= t1; ++t) div += wt[size_t(t - y + half)];
                kernels.rows(rows.data(), wt.data() + (t0 - y + half), t1 - t0 + 1, div, int(rowBytes), dst);
            }
        }
    });
    return !stopped;
}

void FixUnfiltered(const BitmapData& in, BitmapData& out, int bpp, uint32_t mask, bool copy) {
    const uint32_t all = (1u << bpp) - 1;
    if ((mask & all) == all) return;
    for (uint32_t y = 0; y < in.Height; ++y) {
        const uint8_t* s = static_cast<const uint8_t*>(in.Scan0) + ptrdiff_t(y) * in.Stride;
        uint8_t* d = static_cast<uint8_t*>(out.Scan0) + ptrdiff_t(y) * out.Stride;
        for (int c = 0; c < bpp; ++c) {
            if (mask >> c & 1) continue;
            for (uint32_t x = 0; x < in.Width; ++x) d[x * bpp + c] = copy ? s[x * bpp + c] : 0;
        }
    }
}

/// A new bitmap of the source's size in the blur's format, filled by `fill(in, out, bpp)` from the
/// source and finished with the channels the mask leaves out; null when any step fails.
template <typename Fill>
ImagePtr Filtered(Image& source, bool hasAlpha, uint32_t mask, bool copyUnfiltered, Fill&& fill) {
    const PixelFormat f = BlurFormat(hasAlpha);
    ImagePtr dst = Image::CreateBitmap(int32_t(source.GetWidth()), int32_t(source.GetHeight()), f);
    if (!Image::Usable(dst)) return nullptr;
    LockedBits inLock(source, ImageLockModeRead, f);
    if (!inLock.ok()) return nullptr;
    LockedBits outLock(*dst, ImageLockModeWrite, f);
    if (!outLock.ok()) return nullptr;
    const int bpp = hasAlpha ? 4 : 3;
    if (!fill(inLock.data(), outLock.data(), bpp)) return nullptr;
    FixUnfiltered(inLock.data(), outLock.data(), bpp, mask, copyUnfiltered);
    return dst;
}

} // namespace

ImagePtr BlurPass(Image& source, const std::vector<int32_t>& kernel, bool hasAlpha, uint32_t mask,
                  bool horizontal, bool copyUnfiltered, const std::atomic<bool>* cancel) {
    if (kernel.size() <= 1) {
        ImagePtr copy = source.Clone(Rect{0, 0, int32_t(source.GetWidth()), int32_t(source.GetHeight())},
                                     BlurFormat(hasAlpha));
        return Image::Usable(copy) ? copy : nullptr;
    }
    return Filtered(
        source, hasAlpha, mask, copyUnfiltered, [&](const BitmapData& in, BitmapData& out, int bpp) {
            return SumsFitFloats(kernel) ? RunPass<float>(in, out, bpp, kernel, horizontal, cancel)
                                         : RunPass<int32_t>(in, out, bpp, kernel, horizontal, cancel);
        });
}

ImagePtr BlurImage(Image& source, float radius, bool hasAlpha, uint32_t mask, bool copyUnfiltered,
                   uint32_t maximumKernelSize, const std::atomic<bool>* cancel) {
    std::vector<int32_t> kernel;
    int32_t sum = 0;
    if (!BuildGaussKernel(radius, maximumKernelSize, kernel, sum)) return nullptr;
    if (kernel.size() > 1 && IsSymmetric(kernel) && SumsFitFloats(kernel))
        return Filtered(source, hasAlpha, mask, copyUnfiltered,
                        [&](const BitmapData& in, BitmapData& out, int bpp) {
                            return FusedBlur(in, out, bpp, kernel, cancel);
                        });
    ImagePtr tmp = BlurPass(source, kernel, hasAlpha, mask, true, copyUnfiltered, cancel);
    if (!tmp) return nullptr;
    return BlurPass(*tmp, kernel, hasAlpha, mask, false, copyUnfiltered, cancel);
}

ImagePtr SharpenImage(Image& source, float radius, float depth, bool hasAlpha, uint32_t mask,
                      uint32_t maximumKernelSize, const std::atomic<bool>* cancel) {
    ImagePtr result = BlurImage(source, radius, hasAlpha, mask, false, maximumKernelSize, cancel);
    if (!result) return nullptr;
    const PixelFormat f = BlurFormat(hasAlpha);
    const int32_t D = int32_t(std::floor(double(depth * 10000.0f + 0.5f)));
    LockedBits inLock(source, ImageLockModeRead, f);
    if (!inLock.ok()) return nullptr;
    LockedBits outLock(*result, ImageLockModeRead | ImageLockModeWrite, f);
    if (!outLock.ok()) return nullptr;
    const BitmapData &in = inLock.data(), &out = outLock.data();
    const int bpp = hasAlpha ? 4 : 3;
    std::atomic<bool> stopped{false};
    ParallelRows(int(in.Height), uint64_t(in.Width) * in.Height, [&](int first, int last) {
        int32_t keep[4];
        for (int c = 0; c < 4; ++c) keep[c] = (mask >> c & 1) ? 0 : 1;
        for (int y = first; y < last; ++y) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                stopped = true;
                return;
            }
            const uint8_t* s = static_cast<const uint8_t*>(in.Scan0) + ptrdiff_t(y) * in.Stride;
            uint8_t* d = static_cast<uint8_t*>(out.Scan0) + ptrdiff_t(y) * out.Stride;
            for (uint32_t x = 0; x < in.Width; ++x)
                for (int c = 0; c < bpp; ++c) {
                    const size_t i = size_t(x) * bpp + c;
                    if (keep[c]) {
                        d[i] = s[i];
                        continue;
                    }
                    const int32_t v = ((D + 10000) * int32_t(s[i]) - D * int32_t(d[i])) / 10000;
                    d[i] = uint8_t(std::clamp(v, 0, 255));
                }
        }
    });
    if (stopped) return nullptr;
    return result;
}

// ---- the part on screen first ----------------------------------------------------------------------

PreviewPatch MakePreviewPatch(Image& source, const PreviewArea& area, bool sharpen, float radius, float depth,
                              bool hasAlpha, uint32_t mask, uint32_t maximumKernelSize,
                              const std::atomic<bool>* cancel) {
    const int64_t W = source.GetWidth(), H = source.GetHeight();
    const int64_t x0 = std::clamp<int64_t>(area.rect.X, 0, W), y0 = std::clamp<int64_t>(area.rect.Y, 0, H);
    const int64_t x1 = std::clamp<int64_t>(int64_t(area.rect.X) + area.rect.Width, x0, W);
    const int64_t y1 = std::clamp<int64_t>(int64_t(area.rect.Y) + area.rect.Height, y0, H);
    if (x1 <= x0 || y1 <= y0) return {};
    // Below zoom 1 a block of factor x factor pixels shows as at most one pixel on screen.
    const int64_t factor = area.zoom > 0 && area.zoom < 1 ? std::max<int64_t>(1, int64_t(1 / area.zoom)) : 1;
    const float reducedRadius = radius / float(factor);
    std::vector<int32_t> kernel;
    int32_t sum = 0;
    if (!BuildGaussKernel(reducedRadius, maximumKernelSize, kernel, sum)) return {};
    // The part with as many blocks around it as the kernel reaches, so that its edge pixels are
    // filtered from the same neighbours as in the whole image; the blocks start at the part's corner.
    const int64_t reach = int64_t(kernel.size() / 2 + 1);
    const int64_t left = std::min(reach, x0 / factor), top = std::min(reach, y0 / factor);
    const int64_t cx0 = x0 - left * factor, cy0 = y0 - top * factor;
    const int64_t cx1 = std::min(W, x1 + reach * factor), cy1 = std::min(H, y1 + reach * factor);
    const Rect crop{int32_t(cx0), int32_t(cy0), int32_t(cx1 - cx0), int32_t(cy1 - cy0)};
    ImagePtr part;
    const bool whole = cx0 == 0 && cy0 == 0 && cx1 == W && cy1 == H;
    if (factor > 1) {
        ImagePtr cropped = whole ? nullptr : source.Clone(crop, BlurFormat(hasAlpha));
        if (!whole && !Image::Usable(cropped)) return {};
        part = BoxShrink(whole ? source : *cropped, uint32_t(factor));
    } else {
        part = source.Clone(crop, BlurFormat(hasAlpha));
    }
    if (!Image::Usable(part) || (cancel && cancel->load())) return {};
    ImagePtr filtered =
        sharpen ? SharpenImage(*part, reducedRadius, depth, hasAlpha, mask, maximumKernelSize, cancel)
                : BlurImage(*part, reducedRadius, hasAlpha, mask, true, maximumKernelSize, cancel);
    if (!filtered) return {};
    const int64_t right = std::min<int64_t>((x1 - cx0 + factor - 1) / factor, filtered->GetWidth());
    const int64_t bottom = std::min<int64_t>((y1 - cy0 + factor - 1) / factor, filtered->GetHeight());
    PreviewPatch patch;
    patch.image =
        filtered->Clone(Rect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)},
                        BlurFormat(hasAlpha));
    if (!Image::Usable(patch.image)) return {};
    patch.rect = Rect{int32_t(x0), int32_t(y0), int32_t(std::min(W, cx0 + right * factor) - x0),
                      int32_t(std::min(H, cy0 + bottom * factor) - y0)};
    return patch;
}

// ---- the worker ----------------------------------------------------------------------------------

struct GaussBlurEngine::Delivery {
    std::mutex mutex;
    uint64_t current = 0; // the job whose result is still wanted; 0 for none
    Post post;
    OnResult onResult;
    OnPatch onPatch;
};

GaussBlurEngine::GaussBlurEngine() : delivery_(std::make_shared<Delivery>()) {}

GaussBlurEngine::~GaussBlurEngine() {
    Close();
}

void GaussBlurEngine::SetOwner(Post post, OnResult onResult, OnPatch onPatch) {
    std::lock_guard<std::mutex> lock(delivery_->mutex);
    delivery_->post = std::move(post);
    delivery_->onResult = std::move(onResult);
    delivery_->onPatch = std::move(onPatch);
}

bool GaussBlurEngine::Running() const {
    return running_.load();
}

void GaussBlurEngine::Stop() {
    if (worker_.joinable()) {
        cancel = true;
        worker_.join();
    }
    cancel = false;
}

void GaussBlurEngine::Wait() {
    if (worker_.joinable()) worker_.join();
}

void GaussBlurEngine::Close() {
    Stop();
    {
        std::lock_guard<std::mutex> lock(delivery_->mutex);
        delivery_->current = 0;
    }
    convertedSource.reset();
    source.reset();
}

bool GaussBlurEngine::StartJob(const ImagePtr& image, bool sharpenJob, float radiusValue, float depthValue,
                               uint32_t mask, const PreviewArea* shown) {
    Stop();
    if (!image) return false;
    const bool alpha = ImageHasTransparency(*image);
    image->GetLastStatus(); // the test's missing items are no error of the image
    const PixelFormat f = BlurFormat(alpha);
    ImagePtr src = image;
    if (image->GetPixelFormat() != f) {
        convertedSource =
            image->Clone(Rect{0, 0, int32_t(image->GetWidth()), int32_t(image->GetHeight())}, f);
        if (!Image::Usable(convertedSource)) return false;
        src = convertedSource;
    }
    radius = radiusValue;
    depth = depthValue;
    source = src;
    hasAlpha = alpha;
    channelMask = mask;
    sharpen = sharpenJob;
    shown_.reset();
    if (shown) shown_ = *shown;
    kernel.clear();
    kernelSum = 0;
    kernelSize = 0;
    if (BuildGaussKernel(radius, maximumKernelSize, kernel, kernelSum)) kernelSize = uint32_t(kernel.size());
    uint64_t job;
    {
        std::lock_guard<std::mutex> lock(delivery_->mutex);
        static std::atomic<uint64_t> counter{0};
        job = delivery_->current = ++counter;
    }
    running_ = true;
    try {
        worker_ = std::thread(&GaussBlurEngine::Worker, this, job);
    } catch (...) {
        running_ = false;
        return false;
    }
    return true;
}

void GaussBlurEngine::Worker(uint64_t job) {
    // A window that shows the whole picture at full size or larger gets it whole at once.
    const bool all = shown_ && shown_->zoom >= 1 && shown_->rect.X <= 0 && shown_->rect.Y <= 0 && source &&
                     int64_t(shown_->rect.X) + shown_->rect.Width >= int64_t(source->GetWidth()) &&
                     int64_t(shown_->rect.Y) + shown_->rect.Height >= int64_t(source->GetHeight());
    if (source && shown_ && !all) {
        PreviewPatch patch = MakePreviewPatch(*source, *shown_, sharpen, radius, depth, hasAlpha, channelMask,
                                              maximumKernelSize, &cancel);
        if (patch.image)
            Deliver(job, partMessage, [patch](const Delivery& d) {
                if (d.onPatch) d.onPatch(patch);
            });
    }
    ImagePtr result;
    if (source)
        result = sharpen
                     ? SharpenImage(*source, radius, depth, hasAlpha, channelMask, maximumKernelSize, &cancel)
                     : BlurImage(*source, radius, hasAlpha, channelMask, true, maximumKernelSize, &cancel);
    running_ = false;
    if (!result) return;
    Deliver(job, resultMessage, [result](const Delivery& d) {
        if (d.onResult) d.onResult(result);
    });
}

void GaussBlurEngine::Deliver(uint64_t job, uint32_t message, std::function<void(const Delivery&)> deliver) {
    std::shared_ptr<Delivery> d = delivery_;
    Post post;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->current != job) return;
        post = d->post;
    }
    if (!post) return;
    post(message, [d, job, deliver = std::move(deliver)] {
        Delivery callbacks;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            if (d->current != job) return; // a newer job, or the dialog closed
            callbacks.onResult = d->onResult;
            callbacks.onPatch = d->onPatch;
        }
        deliver(callbacks);
    });
}

} // namespace zerimo
