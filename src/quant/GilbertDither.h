#pragma once
/// Error diffusion along a Gilbert curve (a Hilbert curve for any rectangle): the error of the last
/// few pixels sits in a short queue and is weighted geometrically. The caller's mapping function
/// picks the palette entry; the ditherer never searches the palette itself.

#include "imaging/Image.h"
#include "imaging/Progress.h"
#include "quant/BlueNoise.h"

#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <functional>
#include <limits>
#include <stop_token>
#include <vector>

namespace zerimo {

/// Calls visit(x, y) for every pixel of width x height in Gilbert-curve order.
template <class Visit> void GilbertCurve(int width, int height, Visit&& visit);

/// The pixel pushed away from `reference` by the blue-noise mask at (x, y).
imaging::ARGB BlueNoisePerturb(imaging::ARGB pixel, imaging::ARGB reference, float strength, float jitter,
                               int x, int y);

/// The queue's weights, oldest first: geometric from 1/344 to 1, normalised to sum to 1.
std::vector<float> DitherWeights(int queueLength);

/// Fills `indices` with map(palette, colour, position) for every pixel. `saliency` may be null;
/// `weight` sets the queue length and the error divisor. Unless `threads` is 1, a second thread
/// walks the curve; the result is the same. Returns false when stopped.
template <class Map>
bool GilbertCurveDither(int width, int height, const imaging::ARGB* pixels,
                        const imaging::ColorPalette& palette, Map&& map, uint16_t* indices,
                        const float* saliency, double weight, std::stop_token stop = {}, int threads = 1,
                        const imaging::Progress& progress = {});

// ---- implementation ------------------------------------------------------------------------------

namespace detail {

inline int Sign(int v) {
    return (v > 0) - (v < 0);
}

template <class Visit> void Gilbert(int x, int y, int ax, int ay, int bx, int by, Visit& visit) {
    for (;;) {
        const int w = std::abs(ax + ay), h = std::abs(bx + by);
        const int dax = Sign(ax), day = Sign(ay), dbx = Sign(bx), dby = Sign(by);
        if (h == 1) {
            for (int i = 0; i < w; ++i, x += dax, y += day) visit(x, y);
            return;
        }
        if (w == 1) {
            for (int i = 0; i < h; ++i, x += dbx, y += dby) visit(x, y);
            return;
        }
        int ax2 = ax / 2, ay2 = ay / 2, bx2 = bx / 2, by2 = by / 2;
        const int w2 = std::abs(ax2 + ay2), h2 = std::abs(bx2 + by2);
        if (2 * w > 3 * h) {
            if ((w2 & 1) && w > 2) ax2 += dax, ay2 += day;
            Gilbert(x, y, ax2, ay2, bx, by, visit);
            x += ax2, y += ay2, ax -= ax2, ay -= ay2;
        } else {
            if ((h2 & 1) && h > 2) bx2 += dbx, by2 += dby;
            Gilbert(x, y, bx2, by2, ax2, ay2, visit);
            Gilbert(x + bx2, y + by2, ax, ay, bx - bx2, by - by2, visit);
            const int nx = x + (ax - dax) + (bx2 - dbx), ny = y + (ay - day) + (by2 - dby);
            const int nax = -bx2, nay = -by2, nbx = -(ax - ax2), nby = -(ay - ay2);
            x = nx, y = ny, ax = nax, ay = nay, bx = nbx, by = nby;
        }
    }
}

} // namespace detail

template <class Visit> void GilbertCurve(int width, int height, Visit&& visit) {
    if (width <= 0 || height <= 0) return;
    if (width >= height)
        detail::Gilbert(0, 0, width, 0, 0, height, visit);
    else
        detail::Gilbert(0, 0, 0, height, width, 0, visit);
}

namespace detail {

// One lane per channel, in the order of the bytes of an ARGB value (B, G, R, A): each lane is still
// summed box by box in queue order.
typedef float DitherLanes __attribute__((vector_size(16)));

/// The four bytes of `c` as lanes.
inline DitherLanes LanesOf(imaging::ARGB c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(c)), zero), zero);
    return DitherLanes(_mm_cvtepi32_ps(v));
}

/// Calls run(positions, n) for the curve's positions (x + y * width) in order, a few thousand at a
/// time, until `stopped` is set by run. Unless `threads` is 1 (or the picture is small), a second
/// thread walks the curve ahead of the caller. At most 2^32 pixels.
void CurveInBatches(int width, int height, int threads, const bool& stopped,
                    const std::function<void(const uint32_t*, int)>& run);

/// The pixel plus the weighted queue, oldest box first; `highest` takes the largest value met on
/// the way when kTrack.
template <int D, bool kTrack>
inline DitherLanes AddQueue(DitherLanes ch, const DitherLanes* boxes, const DitherLanes* weights,
                            DitherLanes& highest) {
#pragma GCC unroll 32
    for (int j = 0; j < D; ++j) {
        ch = ch + weights[j] * boxes[j];
        if constexpr (kTrack) highest = highest > ch ? highest : ch;
    }
    return ch;
}

template <int D, class Map>
bool Dither(int width, int height, const imaging::ARGB* pixels, const imaging::ColorPalette& palette,
            Map& map, uint16_t* indices, const float* saliency, double weight, std::stop_token stop,
            int threads, const imaging::Progress& progress) {
    using imaging::ARGB;
    const float divisor = saliency ? 3.0f : float(weight);
    const std::vector<float> weights = DitherWeights(D);
    DitherLanes laneWeights[D];
    for (int j = 0; j < D; ++j) {
        const float w = weights[size_t(j)];
        laneWeights[j] = DitherLanes{w, w, w, w};
    }
    // Each box is stored twice, at k and k + D, so the D boxes from the oldest on always lie in a row.
    DitherLanes queue[2 * D];
    for (DitherLanes& box : queue) box = DitherLanes{0, 0, 0, 0};
    const uint32_t count = palette.Count();
    const bool squash = count >= 3 && divisor >= 2;
    const bool tanhPossible = divisor > 2;
    // The largest value is only needed by the tanh squash.
    const bool track = squash && tanhPossible;
    const ARGB* entries = palette.Entries.data();
    const float low = -std::numeric_limits<float>::infinity();
    // A mapping that is the nearest of two entries (by the squared differences of the four bytes,
    // the later entry on a tie, and entry 0 for alpha 15 or less) is decided in vector lanes.
    bool pairPath = false;
    DitherLanes pair0{}, pair1{}, pairDiff{};
    __m128 pairBound = _mm_setzero_ps();
    if constexpr (requires { Map::kNearestOfTwo; }) {
        if (count == 2 && !saliency) {
            pairPath = true;
            pair0 = LanesOf(entries[0]), pair1 = LanesOf(entries[1]), pairDiff = pair1 - pair0;
            const DitherLanes squares = pair1 * pair1 - pair0 * pair0;
            pairBound = _mm_set_ss(squares[0] + squares[1] + squares[2] + squares[3]);
        }
    }

    // What carries over from one batch of the curve to the next.
    int head = 0; // the oldest box
    int untilCheck = width;
    int64_t rowsDone = 0; // pixels by the width, for the progress
    bool stopped = false;
    int64_t pending = -1; // the pixel whose partial sum is ready
    DitherLanes partial{}, partialHighest{};
    DitherLanes newest{0, 0, 0, 0}; // the box stored last

    // The curve's positions come in batches, and each batch is dithered in one loop whose state
    // lives in registers rather than behind the curve's recursion. An empty batch ends the curve.
    constexpr int kAhead = 24; // positions fetched ahead of the ditherer
    auto runBatch = [&](const uint32_t* positions, int filled) {
        int h = head, until = untilCheck;
        int64_t pend = pending;
        DitherLanes part = partial, partHighest = partialHighest, last = newest;
        // A pixel's sum is its value plus the older D - 1 boxes, which are known before the previous
        // pixel is mapped, plus the newest box last. So the next pixel's partial sum is formed while
        // this one is mapped, and only the last addition waits for the newest box; the additions are
        // the same and in the same order.
        auto begin = [&](int64_t p) __attribute__((always_inline)) {
            const DitherLanes ch = LanesOf(pixels[p]);
            partHighest = DitherLanes{low, low, low, low};
            if (track)
                part = AddQueue<D - 1, true>(ch, queue + h + 1, laneWeights, partHighest);
            else
                part = AddQueue<D - 1, false>(ch, queue + h + 1, laneWeights, partHighest);
            pend = p;
        };
        // Maps the pending pixel, after starting the sum of pixel `next` when it is not negative.
        auto finish = [&](int64_t next) __attribute__((always_inline)) {
            const int64_t p = pend;
            DitherLanes ch = part + laneWeights[D - 1] * last;
            DitherLanes highest = partHighest;
            if (track) highest = highest > ch ? highest : ch;
            if (next >= 0) {
                begin(next);
                // A map that keeps what it learns of each colour can start fetching that of the next
                // pixel's colour as it stands without the newest box, which it mostly already is.
                if constexpr (requires { map.Prefetch(ARGB{}); }) {
                    const __m128i n = _mm_cvttps_epi32(
                        _mm_min_ps(_mm_max_ps(__m128(part), _mm_setzero_ps()), _mm_set1_ps(255.0f)));
                    map.Prefetch(ARGB(
                        _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(n, n), _mm_setzero_si128()))));
                }
            }
            // Below 0 gives 0 and above 255 gives 255, then truncation; the sums are never NaN.
            const __m128 clamped = _mm_min_ps(_mm_max_ps(__m128(ch), _mm_setzero_ps()), _mm_set1_ps(255.0f));
            const __m128i v = _mm_cvttps_epi32(clamped);
            const DitherLanes vf = DitherLanes(_mm_cvtepi32_ps(v));
            DitherLanes box;
            if (pairPath) {
                // Entry 1 is at most as far as entry 0 when 2 (v . (e1 - e0)) >= |e1|^2 - |e0|^2.
                // Every product and sum is an integer below 2^24, so exact in floats in any order.
                const __m128 prod = _mm_mul_ps(__m128(vf), __m128(pairDiff));
                const __m128 half = _mm_add_ps(prod, _mm_movehl_ps(prod, prod));
                const __m128 dot = _mm_add_ss(half, _mm_shuffle_ps(half, half, 1));
                const __m128 nearer = _mm_cmpge_ss(_mm_add_ss(dot, dot), pairBound);
                const __m128 visible = _mm_castsi128_ps(_mm_cmpgt_epi32(v, _mm_set1_epi32(15)));
                const __m128 one =
                    _mm_and_ps(_mm_shuffle_ps(nearer, nearer, 0), _mm_shuffle_ps(visible, visible, 0xFF));
                indices[p] = uint16_t(_mm_movemask_ps(one) & 1);
                box = vf - DitherLanes(
                               _mm_or_ps(_mm_and_ps(one, __m128(pair1)), _mm_andnot_ps(one, __m128(pair0))));
            } else {
                const ARGB c =
                    ARGB(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128())));
                if (count <= 32 && (c >> 24) > 240 && saliency && saliency[p] > 0.65f &&
                    saliency[p] < 0.75f) {
                    const ARGB perturbed =
                        BlueNoisePerturb(pixels[p], entries[indices[p]], saliency[p] * 0.4f, 1.0f / 3,
                                         int(p % width), int(p / width));
                    indices[p] = map(palette, perturbed, p);
                }
                const uint16_t chosen = map(palette, c, p);
                indices[p] = chosen;
                // Differences of bytes are exact in floats.
                box = vf - LanesOf(entries[chosen]);
            }
            if (squash) {
                // The largest value met on the way, as the running check of every addition would find it.
                int maxErr = D - 1;
                if (track)
                    for (int k = 0; k < 4; ++k)
                        if (highest[k] > float(maxErr)) maxErr = int(highest[k]);
                const bool useTanh = tanhPossible && NoiseAt(p) > -88;
                for (int k = 0; k < 4; ++k) {
                    const float comp = box[k];
                    if (std::fabs(comp) < float(D)) continue;
                    box[k] = useTanh ? std::tanh(comp / float(maxErr) * 8.0f) * float(D - 1) : comp / divisor;
                }
            }
            // The new box replaces the oldest.
            queue[h] = box;
            queue[h + D] = box;
            last = box;
            if (++h == D) h = 0;
        };
        if (filled == 0) {
            if (pend >= 0) finish(-1); // the end of the curve
        } else {
            for (int b = 0; b < filled; ++b) {
                // The curve wanders between rows, which the hardware does not foresee.
                if (b + kAhead < filled) {
                    __builtin_prefetch(pixels + positions[b + kAhead]);
                    __builtin_prefetch(indices + positions[b + kAhead], 1);
                }
                if (--until == 0) {
                    until = width;
                    progress.Report(uint64_t(++rowsDone), uint64_t(height));
                    if (stop.stop_requested()) {
                        stopped = true;
                        return;
                    }
                }
                if (pend < 0)
                    begin(int64_t(positions[b]));
                else
                    finish(int64_t(positions[b]));
            }
        }
        head = h, untilCheck = until, pending = pend;
        partial = part, partialHighest = partHighest, newest = last;
    };
    CurveInBatches(width, height, threads, stopped, runBatch);
    if (!stopped) runBatch(nullptr, 0); // maps the last pixel
    return !stopped;
}

} // namespace detail

template <class Map>
bool GilbertCurveDither(int width, int height, const imaging::ARGB* pixels,
                        const imaging::ColorPalette& palette, Map&& map, uint16_t* indices,
                        const float* saliency, double weight, std::stop_token stop, int threads,
                        const imaging::Progress& progress) {
    if (weight < 0.01)
        return detail::Dither<25>(width, height, pixels, palette, map, indices, saliency, weight, stop,
                                  threads, progress);
    return detail::Dither<9>(width, height, pixels, palette, map, indices, saliency, weight, stop, threads,
                             progress);
}

} // namespace zerimo
