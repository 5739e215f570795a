// Pairwise nearest-neighbour merging of colour bins in RGB (with alpha), then error diffusion along
// a Gilbert curve onto the palette.

#include "quant/BlueNoise.h"
#include "quant/GilbertDither.h"
#include "quant/PixelBridge.h"
#include "quant/PnnCommon.h"
#include "quant/Quantizers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <limits>

namespace zerimo {

using namespace imaging;

namespace {

// Floats4 and Doubles4 are lane-wise vectors: arithmetic applies per lane, and a comparison gives
// a mask with one lane per element, so `below[i]` is nonzero where lane i holds.
typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));

/// A bin's channels as the merge-partner search reads them.
struct PnnChannels {
    // The order a, r, g, b fixes the rows of `c.ch` that kA, kR, kG and kB index below.
    std::array<float, 4> operator()(const MergeBin& bin) const { return {bin.a, bin.r, bin.g, bin.b}; }
};
/// Two whole groups of four past the end.
using Candidates = MergeCandidates<float, 8, PnnChannels>;
constexpr size_t kA = 0, kR = 1, kG = 2, kB = 3;

// pa to pb scale each channel's squared difference, and semi adds the alpha term. The kYuv rows
// from firstRow up to 2 are also added, so firstRow 0 adds three rows and firstRow 1 adds two.
struct PairWeights {
    double pa, pr, pg, pb;
    bool semi;
    int firstRow;
};

/// The cheapest merge partner among candidates [start, end) for the bin (a1, r1, g1, b1) of weight
/// wi: the first candidate whose weight term and error both fall below the running best, as the
/// one-by-one search with its early exits takes them. Every term is non-negative, so a partial sum
/// at or above the best means the whole sum is too: the sums are formed whole, four candidates at a
/// time with each addition in the one-by-one order, and then taken in order.
void ScanCandidates(const Candidates& c, size_t start, size_t end, float a1, float r1, float g1, float b1,
                    float wi, const PairWeights& pw, float& bestOut, int& nearestOut) {
    // The search works on local copies and writes them back at the end, so the caller's values
    // change only through a winning candidate.
    float best = bestOut;
    int nearest = nearestOut;
    // memcpy loads four floats from any offset, with no alignment needed. Lanes at or past `end`
    // are loaded but never taken, because of the bound in the final loop.
    auto load = [](const std::vector<float>& v, size_t k) {
        Floats4 x;
        std::memcpy(&x, v.data() + k, sizeof x);
        return x;
    };
    for (size_t k = start; k < end; k += 4) {
        const Floats4 wj = load(c.w, k);
        // The weight term per lane is wi*wj/(wi+wj): wi = 3 and wj = 1 give 0.75.
        const Floats4 h = wi * wj / (wi + wj);
        const auto below = h < best;
        // A candidate wins only if its h is below best as well as its error, so a group with no
        // such lane is skipped before any error is formed.
        if (!(below[0] | below[1] | below[2] | below[3])) continue;
        // Half of h, widened, so that every error sum is added in double.
        const Doubles4 hh = 0.5 * __builtin_convertvector(h, Doubles4);
        const Floats4 dr = load(c.ch[kR], k) - r1, dg = load(c.ch[kG], k) - g1, db = load(c.ch[kB], k) - b1;
        Doubles4 err = {0, 0, 0, 0};
        // The alpha difference counts only when the image has semi-transparency.
        if (pw.semi) {
            const Floats4 da = load(c.ch[kA], k) - a1;
            err += hh * pw.pa * __builtin_convertvector(da * da, Doubles4);
        }
        err += hh * pw.pr * __builtin_convertvector(dr * dr, Doubles4);
        err += hh * pw.pg * __builtin_convertvector(dg * dg, Doubles4);
        err += hh * pw.pb * __builtin_convertvector(db * db, Doubles4);
        // Each kYuv coefficient multiplies the difference in float before squaring, as the AVX2
        // path does too.
        for (int row = pw.firstRow; row < 3; ++row) {
            const Floats4 yr = kYuv[row][0] * dr, yg = kYuv[row][1] * dg, yb = kYuv[row][2] * db;
            err += hh * __builtin_convertvector(yr * yr, Doubles4);
            err += hh * __builtin_convertvector(yg * yg, Doubles4);
            err += hh * __builtin_convertvector(yb * yb, Doubles4);
        }
        // Most groups hold no candidate below the best (which only falls): one comparison each.
        const Doubles4 bestNow = {double(best), double(best), double(best), double(best)};
        const auto wins = (__builtin_convertvector(h, Doubles4) < bestNow) & (err < bestNow);
        if (!(wins[0] | wins[1] | wins[2] | wins[3])) continue;
        // Lanes are taken in order and best drops after each winner, so a later lane in the same
        // group must beat the new, lower best.
        for (size_t l = 0; l < 4 && k + l < end; ++l) {
            if (!(h[l] < best) || !(err[l] < best)) continue;
            best = float(err[l]);
            nearest = c.ids[k + l];
        }
    }
    bestOut = best;
    nearestOut = nearest;
}

/// The squares of four floats, widened.
__attribute__((target("avx2"))) inline __m256d SquareWide(__m128 x) {
    return _mm256_cvtps_pd(_mm_mul_ps(x, x));
}

/// The pair errors of candidates k..k+3 with their weight terms h, each sum in the one-by-one order.
__attribute__((target("avx2"))) inline __m256d GroupErrors(const Candidates& c, size_t k, __m128 h,
                                                           const __m128 (&b1)[4], const __m256d (&p)[4],
                                                           const PairWeights& pw) {
    // This follows the generic path's order: 0.5 * double(h), then (hh * weight) * square, as `hh
    // * pw.pa * sq` groups from the left.
    const __m256d hh = _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_cvtps_pd(h));
    const __m128 dr = _mm_sub_ps(_mm_loadu_ps(c.ch[kR].data() + k), b1[1]);
    const __m128 dg = _mm_sub_ps(_mm_loadu_ps(c.ch[kG].data() + k), b1[2]);
    const __m128 db = _mm_sub_ps(_mm_loadu_ps(c.ch[kB].data() + k), b1[3]);
    __m256d err = _mm256_setzero_pd();
    if (pw.semi) {
        const __m128 da = _mm_sub_ps(_mm_loadu_ps(c.ch[kA].data() + k), b1[0]);
        err = _mm256_add_pd(err, _mm256_mul_pd(_mm256_mul_pd(hh, p[0]), SquareWide(da)));
    }
    err = _mm256_add_pd(err, _mm256_mul_pd(_mm256_mul_pd(hh, p[1]), SquareWide(dr)));
    err = _mm256_add_pd(err, _mm256_mul_pd(_mm256_mul_pd(hh, p[2]), SquareWide(dg)));
    err = _mm256_add_pd(err, _mm256_mul_pd(_mm256_mul_pd(hh, p[3]), SquareWide(db)));
    for (int row = pw.firstRow; row < 3; ++row) {
        err = _mm256_add_pd(err, _mm256_mul_pd(hh, SquareWide(_mm_mul_ps(_mm_set1_ps(kYuv[row][0]), dr))));
        err = _mm256_add_pd(err, _mm256_mul_pd(hh, SquareWide(_mm_mul_ps(_mm_set1_ps(kYuv[row][1]), dg))));
        err = _mm256_add_pd(err, _mm256_mul_pd(hh, SquareWide(_mm_mul_ps(_mm_set1_ps(kYuv[row][2]), db))));
    }
    return err;
}

/// ScanCandidates with AVX2: the same operations on the same values in the same order (no fused
/// multiply-add), two groups of four at a time so that their chains of additions overlap.
__attribute__((target("avx2"))) void ScanCandidatesAvx2(const Candidates& c, size_t start, size_t end,
                                                        float a1, float r1, float g1, float b1, float wi,
                                                        const PairWeights& pw, float& bestOut,
                                                        int& nearestOut) {
    float best = bestOut;
    int nearest = nearestOut;
    const __m128 wi4 = _mm_set1_ps(wi);
    const __m128 bin[4] = {_mm_set1_ps(a1), _mm_set1_ps(r1), _mm_set1_ps(g1), _mm_set1_ps(b1)};
    const __m256d p[4] = {_mm256_set1_pd(pw.pa), _mm256_set1_pd(pw.pr), _mm256_set1_pd(pw.pg),
                          _mm256_set1_pd(pw.pb)};
    // Each pass covers two groups, so the loads at k + 4 .. k + 7 can reach past `end` into the
    // two spare groups.
    for (size_t k = start; k < end; k += 8) {
        const __m128 wj0 = _mm_loadu_ps(c.w.data() + k), wj1 = _mm_loadu_ps(c.w.data() + k + 4);
        const __m128 h0 = _mm_div_ps(_mm_mul_ps(wi4, wj0), _mm_add_ps(wi4, wj0));
        const __m128 h1 = _mm_div_ps(_mm_mul_ps(wi4, wj1), _mm_add_ps(wi4, wj1));
        // The prefilter compares h with best in float, as the generic path does.
        const __m128 bestF = _mm_set1_ps(best);
        if (_mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(h0, bestF), _mm_cmplt_ps(h1, bestF))) == 0) continue;
        const __m256d err0 = GroupErrors(c, k, h0, bin, p, pw), err1 = GroupErrors(c, k + 4, h1, bin, p, pw);
        // Most groups hold no candidate below the best (which only falls): one comparison each.
        const __m256d bestNow = _mm256_set1_pd(double(best));
        const __m256d wins0 = _mm256_and_pd(_mm256_cmp_pd(_mm256_cvtps_pd(h0), bestNow, _CMP_LT_OQ),
                                            _mm256_cmp_pd(err0, bestNow, _CMP_LT_OQ));
        const __m256d wins1 = _mm256_and_pd(_mm256_cmp_pd(_mm256_cvtps_pd(h1), bestNow, _CMP_LT_OQ),
                                            _mm256_cmp_pd(err1, bestNow, _CMP_LT_OQ));
        if (_mm256_movemask_pd(_mm256_or_pd(wins0, wins1)) == 0) continue;
        // The lanes are spilled to arrays so they can be walked one by one with the scalar update
        // of best, keeping the generic path's order of winners.
        alignas(32) double errs[8];
        alignas(16) float hs[8];
        _mm256_store_pd(errs, err0);
        _mm256_store_pd(errs + 4, err1);
        _mm_store_ps(hs, h0);
        _mm_store_ps(hs + 4, h1);
        for (size_t l = 0; l < 8 && k + l < end; ++l) {
            if (!(hs[l] < best) || !(errs[l] < best)) continue;
            best = float(errs[l]);
            nearest = c.ids[k + l];
        }
    }
    bestOut = best;
    nearestOut = nearest;
}

// ZERIMO_NO_AVX2 in the environment takes the generic path, to show that both give the same.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2") && !std::getenv("ZERIMO_NO_AVX2");

// FindNearestPair is const, but it writes the result into `bins` through the reference.
struct PnnRun {
    PnnState& st;
    std::vector<MergeBin>& bins;
    Candidates& cands;

    void FindNearestPair(int i) const {
        MergeBin& b1 = bins[size_t(i)];
        // Where NoiseAt(i) is at most -88, all three kYuv rows are added (firstRow 0); otherwise
        // only the last two. Semi-transparent images always use two.
        int s = NoiseAt(i) <= -88 ? 0 : 1;
        if (st.hasSemiTransparency) s = 1;
        // If no candidate has a finite h and error below infinity, nearest stays 0 and mergeCost
        // stays infinity.
        float best = std::numeric_limits<float>::infinity();
        int nearest = 0;
        const PairWeights pw{st.PA, st.PR, st.PG, st.PB, st.hasSemiTransparency, s};
        (kHaveAvx2 ? ScanCandidatesAvx2 : ScanCandidates)(cands, size_t(cands.pos[size_t(i)]) + 1,
                                                          cands.ids.size(), b1.a, b1.r, b1.g, b1.b, b1.weight,
                                                          pw, best, nearest);
        b1.mergeCost = best;
        b1.nearest = nearest;
    }
};

// Every layout fits 16 bits, for the 65536 bins. With semi, each of a, r, g, b keeps 4 bits. In
// 1555, one alpha bit precedes 5-5-5. Otherwise 565 is used and alpha is ignored: 0xFF804020 gives
// 16<<11 | 16<<5 | 4 = 33284.
uint32_t BinIndex(ARGB c, bool semi, bool argb1555) {
    const uint32_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    if (semi) return (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4);
    if (argb1555) return (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
}

void BuildPalette(const std::vector<ARGB>& pixels, ColorPalette& palette, uint32_t& n, QuantRun& run) {
    PnnState& st = run.state.pnn;
    std::vector<MergeBin> bins(65536);
    // 1555 keeps one alpha bit, which separates transparent pixels from opaque ones; it is also
    // chosen for fewer than 64 colours.
    const bool argb1555 = n < 64 || st.transparentPixelIndex >= 0;
    for (ARGB c : pixels) {
        // Any pixel with alpha below 16 becomes transparentColor, so all such pixels share one
        // bin.
        if ((c >> 24) < 16) c = st.transparentColor;
        MergeBin& b = bins[BinIndex(c, st.hasSemiTransparency, argb1555)];
        b.a += float(c >> 24);
        b.r += float((c >> 16) & 0xFF);
        b.g += float((c >> 8) & 0xFF);
        b.b += float(c & 0xFF);
        b.weight += 1;
    }
    int m = CompactBins(bins);

    // This is the ratio of requested colours to occupied bins: n = 256 and m = 60000 give about
    // 0.00427, which lies in (0.003, 0.005), so q = 0 and no weight transform reaches LinkBins.
    const double ratio = double(n) / m;
    float (*transform)(float) = nullptr;
    // A count n below 16 truncates the cube root of a weight; otherwise the square root is used,
    // truncated only when n is below 64.
    int q = n < 16 ? -1 : 1;
    if (ratio > 0.003 && ratio < 0.005) q = 0;
    if (q < 0)
        transform = [](float w) { return float(int(std::cbrt(w))); };
    else if (q > 0)
        transform =
            n < 64 ? [](float w) { return float(int(std::sqrt(w))); } : [](float w) { return std::sqrt(w); };
    // The unit weights are written into the shared state, so they also hold for this run's
    // dithering and for later runs. With PG then at 1, the test fails on the next run.
    if (ratio < 0.04 && st.PG >= double(0.587f) && st.PG < 1) {
        st.PA = st.PR = st.PG = st.PB = 1;
        if (n > 63) transform = nullptr;
    }
    LinkBins(bins, m, transform);

    Candidates cands;
    cands.Build(bins, m);
    PnnRun pr{st, bins, cands};
    std::vector<int> heap(size_t(m) + 1);
    // Each bin's partner search reads the candidate table and writes only its own bin, so the bins
    // can run in any order. A stop ends the build before the heap is filled, leaving the palette
    // untouched.
    ParallelFor(run.state.threads, size_t(m), [&](size_t i) {
        if (!run.stop.stop_requested()) pr.FindNearestPair(int(i));
    });
    if (run.stop.stop_requested()) return;
    for (int i = 0; i < m; ++i) HeapInsert(heap, bins, i);

    // MergeLoop is asked for m - n merges. When it returns false, the palette is left as it was.
    if (!MergeLoop(
            heap, bins, m - int(n), run.stop, run.progress.Part(0, 50), [&](int t) { pr.FindNearestPair(t); },
            [&](MergeBin& t, const MergeBin& u, float w1, float w2) {
                // This is a weighted mean, with w1 the weight of t and w2 the weight of u. The
                // numerator is rounded before dividing: t.r = 10 (w1 = 3) and u.r = 20 (w2 = 1)
                // give 50 * 0.25 = 12.5.
                const float d = 1.0f / (w1 + w2);
                t.a = std::nearbyint(w2 * u.a + w1 * t.a) * d;
                t.r = std::nearbyint(w2 * u.r + w1 * t.r) * d;
                t.g = std::nearbyint(w2 * u.g + w1 * t.g) * d;
                t.b = std::nearbyint(w2 * u.b + w1 * t.b) * d;
                // The merged bin's candidate is updated and u's is removed, so later scans see the
                // new mean and never the absorbed bin.
                cands.Update(int(&t - bins.data()), t, w1 + w2);
                cands.Remove(int(&u - bins.data()));
            }))
        return;

    // Without semi-transparency or a transparent index, every entry is made opaque.
    const bool keepAlpha = st.hasSemiTransparency || st.transparentPixelIndex >= 0;
    uint32_t k = 0;
    // The walk follows `next` from bin 0 and stops when it returns to 0. Bins beyond the palette's
    // size are counted but not written.
    for (int i = 0;;) {
        const MergeBin& b = bins[size_t(i)];
        const uint32_t a = keepAlpha ? uint32_t(std::nearbyint(b.a)) : 255u;
        if (k < palette.Entries.size())
            palette.Entries[k] =
                a << 24 | uint32_t(int(b.r)) << 16 | uint32_t(int(b.g)) << 8 | uint32_t(int(b.b));
        ++k;
        if ((i = b.next) == 0) break;
    }
    // If fewer bins survive than were asked for, n and the palette shrink to the count.
    if (k < n) {
        n = k;
        palette.Entries.resize(k);
    }
}

/// The exhaustive nearest-colour search, answered from the entries ordered by green: the green
/// term alone bounds a candidate's sum from below, so the walk outward from the asked green stops
/// where that term exceeds the best sum. Same answer as trying every entry in order (smallest
/// sum, the later entry on ties).
struct Nearest {
    // The cache holds pixels / 4 + 1024 entries, capped at 1 << 22: a million pixels gives 251024.
    Nearest(PnnState& state, size_t pixels)
        : st(state), cache(std::min<size_t>(pixels / 4 + 1024, 1 << 22)) {}
    PnnState& st;
    FlatMap<uint16_t, LocalColorHash> cache;
    // This is the palette the sorted arrays were built from; a different palette or count rebuilds
    // them.
    const ColorPalette* sortedFor = nullptr;
    std::vector<uint16_t> order;  // entry indices by green, then index
    std::vector<int> greens;      // green of order[i]
    std::vector<uint32_t> colors; // entry of order[i]

    void Prepare(const ColorPalette& palette) {
        sortedFor = &palette;
        order.resize(palette.Count());
        for (uint32_t i = 0; i < palette.Count(); ++i) order[i] = uint16_t(i);
        auto green = [&](uint16_t i) { return int((palette.Entries[i] >> 8) & 0xFF); };
        // The stable sort keeps index order among equal greens, so the order is by green, then by
        // index.
        std::stable_sort(order.begin(), order.end(),
                         [&](uint16_t x, uint16_t y) { return green(x) < green(y); });
        greens.resize(order.size());
        colors.resize(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            greens[i] = green(order[i]), colors[i] = palette.Entries[order[i]];
    }

    uint16_t operator()(const ColorPalette& palette, ARGB c, int64_t p) {
        // The cache is keyed by the colour as given, before a near-transparent colour is replaced.
        if (const uint16_t* hit = cache.Find(c)) return *hit;
        if (sortedFor != &palette || order.size() != palette.Count()) Prepare(palette);
        const ARGB key = c;
        if ((c >> 24) < 16) c = st.transparentColor;
        const uint32_t count = palette.Count();
        // Entry 0 is left out for pixels with alpha above 15 when the palette has a transparent
        // index and more than two entries.
        const uint32_t first = (count > 2 && st.transparentPixelIndex >= 0 && (c >> 24) > 15) ? 1 : 0;
        double wr = double(0.299f), wg = double(0.587f), wb = double(0.114f);
        // The luma weights are used unless the noise at pixel p is at most -88, in which case the
        // state's weights apply.
        if (NoiseAt(p) <= -88) wr = st.PR, wg = st.PG, wb = st.PB;
        const double wa = st.PA;
        const int a = int(c >> 24), r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
        double best = 2147483647.0;
        int k = -1;
        auto consider = [&](size_t s) {
            const uint16_t idx = order[s];
            if (idx < first) return;
            const ARGB x = colors[s];
            double sum = wa * Sqr(int(x >> 24) - a);
            sum += wr * Sqr(int((x >> 16) & 0xFF) - r);
            sum += wg * Sqr(greens[s] - g);
            sum += wb * Sqr(int(x & 0xFF) - b);
            // On equal sums the higher index wins, as it would in a plain in-order scan.
            if (sum < best || (sum == best && int(idx) > k)) best = sum, k = idx;
        };
        const size_t n = order.size();
        // hi starts at the first green not below g; hi walks up and lo - 1 walks down. Each side
        // stops once its green term alone exceeds best, since the greens further out only grow
        // apart. An equal term continues, because that entry could still tie and win on its index.
        size_t hi = size_t(std::lower_bound(greens.begin(), greens.end(), g) - greens.begin());
        size_t lo = hi;
        bool up = hi<n, down = lo> 0;
        while (up || down) {
            if (up) {
                if (wg * Sqr(greens[hi] - g) > best) {
                    up = false;
                } else {
                    consider(hi);
                    up = ++hi < n;
                }
            }
            if (down) {
                if (wg * Sqr(greens[lo - 1] - g) > best) {
                    down = false;
                } else {
                    consider(lo - 1);
                    down = --lo > 0;
                }
            }
        }
        // If no entry was considered, for example because all of them were excluded, the answer is
        // 0.
        const uint16_t answer = uint16_t(k < 0 ? 0 : k);
        cache.Insert(key, answer);
        return answer;
    }
};

} // namespace

bool PnnQuantize(Image& source, Image& target, uint32_t& n, bool, QuantRun& run) {
    PnnState& st = run.state.pnn;
    PnnInput in;
    // StartPnn fills `in`. A false return ends the run before any palette is built.
    if (!StartPnn(source, st, n, in)) return false;
    // Up to two colours use the fixed palette; more are built by merging, and the merging reports
    // a stop only through `run.stop`.
    if (n > 2) {
        BuildPalette(in.pixels, in.palette, n, run);
        if (run.stop.stop_requested()) return false;
    } else {
        FixedTwoColorPalette(in.palette, st);
    }

    std::vector<uint16_t> indices(in.count, 0);
    Nearest nearest(st, in.count);
    // When more than 9.9% of pixels are semi-transparent, the weight is 1.5: 100 of 1000 gives
    // 0.1, hence 1.5; otherwise it is 3.0.
    const double weight = double(in.semi) / double(in.count) > 0.099 ? 1.5 : 3.0;
    // Dithering fills the second half of the progress, after the palette's first half.
    if (!GilbertCurveDither(in.width, in.height, in.pixels.data(), in.palette, nearest, indices.data(),
                            nullptr, weight, run.stop, run.state.threads, run.progress.Part(50, 100)))
        return false;
    return WriteResult(target, in.palette, indices, in.pixels, n, st);
}

} // namespace zerimo
