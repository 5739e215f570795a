// Pairwise nearest-neighbour merging of colour bins in CIELAB, with a merge cost that blends a Lab
// distance with CIEDE2000, saliency-steered dithering and a randomised two-candidate mapping.

#include "quant/BlueNoise.h"
#include "quant/ColorScience.h"
#include "quant/CrtRand.h"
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
#include <type_traits>

namespace zerimo {

using namespace imaging;

namespace {

const double kExp15 = std::exp(1.5);

/// The CIEDE2000 terms in the order the searches add them, each computed only when the search
/// gets that far.
class CiedeTerms {
  public:
    CiedeTerms(const LabColor& l1, const LabColor& l2) : lab1(l1), lab2(l2) {}
    double LightnessTerm() const {
        const double lMean = (lab1.L + lab2.L) / 2;
        const double d = Sqr(lMean - 50);
        const double sL = 1 + 0.015 * d / std::sqrt(20 + d);
        return Sqr((lab2.L - lab1.L) / sL);
    }
    static double Chroma(const LabColor& lab) { return std::sqrt(Sqr(lab.a) + Sqr(lab.b)); }
    double ChromaTerm() { return ChromaTerm(Chroma(lab1), Chroma(lab2)); }
    /// The same with the two unprimed chromas already known.
    double ChromaTerm(double c1, double c2) {
        const double cMean = (c1 + c2) / 2;
        const double c7 = std::pow(cMean, 7);
        const double g = 0.5 * (1 - std::sqrt(c7 / (c7 + 6103515625.0)));
        a1 = (1 + g) * lab1.a;
        a2 = (1 + g) * lab2.a;
        cp1 = std::sqrt(Sqr(a1) + Sqr(lab1.b));
        cp2 = std::sqrt(Sqr(a2) + Sqr(lab2.b));
        const double sC = 1 + 0.045 * ((cp1 + cp2) / 2);
        x = (cp2 - cp1) / sC;
        return Sqr(x);
    }
    double HueTerm() {
        y = HueDifferenceTerm(lab1, lab2, a1, a2, cp1, cp2, cMeanP, hMeanP);
        return Sqr(y);
    }
    double Rotation() const { return RotationTerm(cMeanP, hMeanP, x, y); }

  private:
    const LabColor& lab1;
    const LabColor& lab2;
    double a1 = 0, a2 = 0, cp1 = 0, cp2 = 0, x = 0, y = 0, cMeanP = 0, hMeanP = 0;
};

/// A bin's Lab values and alpha as the merge-partner search reads them.
struct LabChannels {
    std::array<double, 4> operator()(const MergeBin& bin) const {
        return {bin.r, bin.g, bin.b, double(int(uint8_t(bin.a)))};
    }
};
/// A whole group of four past the end.
using LabCandidates = MergeCandidates<double, 4, LabChannels>;
constexpr size_t kL = 0, kLabA = 1, kLabB = 2, kAlpha = 3;

/// What the search of one bin needs besides the candidates.
struct LabSearch {
    double L, a, b, alpha, labRatio;
    float weight;
    bool semi, taxicab;
};

/// The merge-partner search's weight term h and its sum up to and including the CIEDE2000
/// lightness term, for candidates k..k+3: the same operations in the same order as the one-by-one
/// search, four at a time (square roots and divisions are exact in both).
__attribute__((target("avx2"))) inline void
LabPartialSums(const LabCandidates& c, size_t k, const LabSearch& q, __m256d& hOut, __m256d& sumOut) {
    const __m128 wi = _mm_set1_ps(q.weight), wj = _mm_loadu_ps(c.w.data() + k);
    const __m256d h = _mm256_cvtps_pd(_mm_div_ps(_mm_mul_ps(wi, wj), _mm_add_ps(wi, wj)));
    const __m256d L1 = _mm256_set1_pd(q.L), L2 = _mm256_loadu_pd(c.ch[kL].data() + k);
    const __m256d da = _mm256_sub_pd(_mm256_loadu_pd(c.ch[kLabA].data() + k), _mm256_set1_pd(q.a));
    const __m256d db = _mm256_sub_pd(_mm256_loadu_pd(c.ch[kLabB].data() + k), _mm256_set1_pd(q.b));
    const __m256d dL = _mm256_sub_pd(L2, L1);
    __m256d err = _mm256_setzero_pd();
    if (q.semi) {
        const __m256d dAlpha =
            _mm256_sub_pd(_mm256_loadu_pd(c.ch[kAlpha].data() + k), _mm256_set1_pd(q.alpha));
        err = _mm256_div_pd(_mm256_mul_pd(h, _mm256_mul_pd(dAlpha, dAlpha)), _mm256_set1_pd(kExp15));
    }
    const __m256d wLab = _mm256_mul_pd(_mm256_set1_pd(1 - q.labRatio), h);
    if (q.taxicab && !q.semi) {
        const __m256d absL = _mm256_andnot_pd(_mm256_set1_pd(-0.0), dL);
        err = _mm256_add_pd(err, _mm256_mul_pd(wLab, absL));
        const __m256d ab = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(da, da), _mm256_mul_pd(db, db)));
        err = _mm256_add_pd(err, _mm256_mul_pd(wLab, ab));
    } else {
        err = _mm256_add_pd(err, _mm256_mul_pd(wLab, _mm256_mul_pd(dL, dL)));
        err = _mm256_add_pd(err, _mm256_mul_pd(wLab, _mm256_mul_pd(da, da)));
        err = _mm256_add_pd(err, _mm256_mul_pd(wLab, _mm256_mul_pd(db, db)));
    }
    const __m256d wDe = _mm256_mul_pd(_mm256_set1_pd(q.labRatio), h);
    // LightnessTerm: ((L1 + L2) / 2 - 50)^2 = d; sL = 1 + 0.015 d / sqrt(20 + d); (dL / sL)^2.
    const __m256d lMean = _mm256_div_pd(_mm256_add_pd(L1, L2), _mm256_set1_pd(2.0));
    const __m256d m50 = _mm256_sub_pd(lMean, _mm256_set1_pd(50.0));
    const __m256d d = _mm256_mul_pd(m50, m50);
    const __m256d sL = _mm256_add_pd(_mm256_set1_pd(1.0),
                                     _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(0.015), d),
                                                   _mm256_sqrt_pd(_mm256_add_pd(_mm256_set1_pd(20.0), d))));
    const __m256d x = _mm256_div_pd(dL, sL);
    err = _mm256_add_pd(err, _mm256_mul_pd(wDe, _mm256_mul_pd(x, x)));
    hOut = h;
    sumOut = err;
}

// ZERIMO_NO_AVX2 in the environment takes the generic path, to show that both give the same;
// ZERIMO_FULL_PAIR_SEARCH sums every entry of a large palette instead of those of the nearby cells.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2") && !std::getenv("ZERIMO_NO_AVX2");
const bool kPairSearchByCells = !std::getenv("ZERIMO_FULL_PAIR_SEARCH");

/// The candidate-pair sums of entries [0, count - count % 4) with AVX2, four entries at a time,
/// each sum with the one-by-one operations in their order.
__attribute__((target("avx2"))) void PairSumsAvx2(const int* pr, const int* pg, const int* pb, const int* pa,
                                                  uint32_t count, const int (&c)[4], const double (&v)[4],
                                                  double lr, bool withAlpha, int fromRow, double* errs) {
    const __m128i r = _mm_set1_epi32(c[0]), g = _mm_set1_epi32(c[1]), b = _mm_set1_epi32(c[2]),
                  a = _mm_set1_epi32(c[3]);
    const __m256d vr = _mm256_set1_pd(v[0]), vg = _mm256_set1_pd(v[1]), vb = _mm256_set1_pd(v[2]),
                  va = _mm256_set1_pd(v[3]), l = _mm256_set1_pd(lr);
    auto load = [](const int* p) __attribute__((target("avx2"))) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    for (uint32_t i = 0; i + 4 <= count; i += 4) {
        const __m128i dr = _mm_sub_epi32(load(pr + i), r), dg = _mm_sub_epi32(load(pg + i), g),
                      db = _mm_sub_epi32(load(pb + i), b);
        __m256d err = _mm256_mul_pd(vr, _mm256_cvtepi32_pd(_mm_mullo_epi32(dr, dr)));
        err = _mm256_add_pd(err, _mm256_mul_pd(vg, _mm256_cvtepi32_pd(_mm_mullo_epi32(dg, dg))));
        err = _mm256_add_pd(err, _mm256_mul_pd(vb, _mm256_cvtepi32_pd(_mm_mullo_epi32(db, db))));
        if (withAlpha) {
            const __m128i da = _mm_sub_epi32(load(pa + i), a);
            err = _mm256_add_pd(err, _mm256_mul_pd(va, _mm256_cvtepi32_pd(_mm_mullo_epi32(da, da))));
        }
        const __m128 fr = _mm_cvtepi32_ps(dr), fg = _mm_cvtepi32_ps(dg), fb = _mm_cvtepi32_ps(db);
        for (int row = fromRow; row < 3; ++row) {
            const __m128 yr = _mm_mul_ps(_mm_set1_ps(kYuv[row][0]), fr);
            const __m128 yg = _mm_mul_ps(_mm_set1_ps(kYuv[row][1]), fg);
            const __m128 yb = _mm_mul_ps(_mm_set1_ps(kYuv[row][2]), fb);
            err = _mm256_add_pd(err, _mm256_mul_pd(l, _mm256_cvtps_pd(_mm_mul_ps(yr, yr))));
            err = _mm256_add_pd(err, _mm256_mul_pd(l, _mm256_cvtps_pd(_mm_mul_ps(yg, yg))));
            err = _mm256_add_pd(err, _mm256_mul_pd(l, _mm256_cvtps_pd(_mm_mul_ps(yb, yb))));
        }
        _mm256_storeu_pd(errs + i, err);
    }
}

/// One entry's candidate-pair sum, exactly as PairSumsAvx2 and the one-by-one loop form it.
template <bool withAlpha, int fromRow>
inline double PairSum(int dr, int dg, int db, int da, double vr, double vg, double vb, double va, double lr) {
    double err = vr * Sqr(dr);
    err += vg * Sqr(dg);
    err += vb * Sqr(db);
    if constexpr (withAlpha) err += va * Sqr(da);
    const float fr = float(dr), fg = float(dg), fb = float(db);
    for (int row = fromRow; row < 3; ++row) {
        err += lr * double(Sqr(kYuv[row][0] * fr));
        err += lr * double(Sqr(kYuv[row][1] * fg));
        err += lr * double(Sqr(kYuv[row][2] * fb));
    }
    return err;
}

/// A large palette's entries by RGB cells of 8 x 8 x 8 levels, in index order within a cell. The
/// candidate-pair sum is a weighted sum of squared channel differences, so a cell's nearest corner
/// bounds the sums of everything in it from below.
struct PaletteGrid {
    static constexpr int kCells = 32, kShift = 3;
    std::vector<uint32_t> start; // kCells^3 + 1 offsets into ids
    std::vector<uint16_t> ids;
    static int Cell(int r, int g, int b) {
        return ((r >> kShift) * kCells + (g >> kShift)) * kCells + (b >> kShift);
    }
    void Build(const std::vector<int>& pr, const std::vector<int>& pg, const std::vector<int>& pb) {
        start.assign(size_t(kCells) * kCells * kCells + 1, 0);
        for (size_t i = 0; i < pr.size(); ++i) ++start[size_t(Cell(pr[i], pg[i], pb[i])) + 1];
        for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
        ids.resize(pr.size());
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < pr.size(); ++i) ids[fill[size_t(Cell(pr[i], pg[i], pb[i]))]++] = uint16_t(i);
    }
};

/// The lower bound of weight * d^2 over the levels of each cell along one channel, for the level x,
/// shaved so that the rounding of the exact sums can never put one below it.
inline void CellBounds(int x, double weight, double (&out)[PaletteGrid::kCells]) {
    for (int j = 0; j < PaletteGrid::kCells; ++j) {
        const int lo = j << PaletteGrid::kShift, hi = lo + (1 << PaletteGrid::kShift) - 1;
        const int d = x < lo ? lo - x : (x > hi ? x - hi : 0);
        out[j] = weight * double(d) * double(d) * (1 - 1e-6);
    }
}

/// What the mapping has learnt of one colour: its candidate pair, its nearest entry, and the
/// noise row its pair is to be searched from once it is needed. No flags: nothing learnt yet.
struct Learnt {
    uint64_t pair = 0;
    uint16_t nearest = 0;
    uint8_t flags = 0; // kHasPair, kHasNearest, kPending, kPendingRow1
};

/// Learnt values by colour, asked for once per pixel. Opaque colours, nearly all of a photo's, sit
/// in pages of one 8 x 8 x 8 cube each, found through a directory of the 32768 cubes: a lookup reads
/// one slot at an address known from the colour alone, where a hash table of a million colours
/// misses the processor caches once more on every collision. The other colours go to a hash map.
class LearntStore {
  public:
    const Learnt* Find(ARGB c) const {
        if ((c >> 24) != 0xFF) return others_.Find(c);
        const Learnt* page = pages_[Cube(c)].get();
        if (!page) return nullptr;
        const Learnt& l = page[Slot(c)];
        return l.flags ? &l : nullptr;
    }
    /// The slot of c, empty when nothing is learnt yet; valid until the next Get.
    Learnt& Get(ARGB c) {
        if ((c >> 24) != 0xFF) return others_.Get(c);
        std::unique_ptr<Learnt[]>& page = pages_[Cube(c)];
        if (!page) page = std::make_unique<Learnt[]>(kPage);
        return page[Slot(c)];
    }
    /// Starts fetching the slot a lookup of c reads.
    void Prefetch(ARGB c) const {
        if ((c >> 24) != 0xFF) return;
        if (const Learnt* page = pages_[Cube(c)].get()) __builtin_prefetch(page + Slot(c));
    }

  private:
    static constexpr size_t kPage = 512;
    static size_t Cube(ARGB c) {
        return size_t(((c >> 9) & 0x7C00) | ((c >> 6) & 0x3E0) | ((c >> 3) & 0x1F));
    }
    static size_t Slot(ARGB c) { return size_t(((c >> 10) & 0x1C0) | ((c >> 5) & 0x38) | (c & 7)); }
    std::vector<std::unique_ptr<Learnt[]>> pages_ = std::vector<std::unique_ptr<Learnt[]>>(32768);
    FlatMap<Learnt, LocalColorHash> others_{1 << 10};
};

struct LabRun {
    explicit LabRun(PnnLabState& state) : st(state) {}
    PnnLabState& st;
    FlatMap<LabColor> labCache{1 << 16};
    static constexpr uint8_t kHasPair = 1, kHasNearest = 2, kPending = 4, kPendingRow1 = 8;
    LearntStore learnt;
    std::vector<MergeBin>* bins = nullptr;
    LabCandidates cands;        // kept only when kHaveAvx2
    std::vector<double> chroma; // of each bin's mean, kept up to date through the merges
    void RefreshChroma(size_t i) { chroma[i] = CiedeTerms::Chroma(BinLab((*bins)[i])); }
    // The palette's Lab values, as GetLab would give them, and its channels for the pair search.
    const ColorPalette* paletteLabFor = nullptr;
    std::vector<LabColor> paletteLab;
    std::vector<uint16_t> byLightness;
    std::vector<double> lightness;
    const ColorPalette* channelsFor = nullptr;
    std::vector<int> pr, pg, pb, pa;
    std::vector<double> errs;
    PaletteGrid grid; // of pr, pg, pb when the palette is large
    std::vector<std::pair<uint16_t, double>> near;
    static constexpr uint32_t kGridFrom = 1024;

    const LabColor& GetLab(ARGB c) {
        if (const LabColor* hit = labCache.Find(c)) return *hit;
        labCache.Insert(c, ArgbToLab(c));
        return *labCache.Find(c);
    }

    static LabColor BinLab(const MergeBin& b) {
        LabColor lab;
        lab.alpha = uint8_t(b.a);
        lab.L = b.r;
        lab.a = b.g;
        lab.b = b.b;
        return lab;
    }

    void FindNearestPair(int i, bool taxicab) const {
        if (kHaveAvx2)
            FindNearestPairWide(i, taxicab);
        else
            FindNearestPairOneByOne(i, taxicab);
    }

    /// FindNearestPair with the sums up to the lightness term formed four candidates at a time; the
    /// candidates still below the best then go on one by one. Every term up to there is
    /// non-negative, so a candidate the one-by-one search abandons on the way has its partial sum at
    /// or above the best as well.
    __attribute__((target("avx2"))) void FindNearestPairWide(int i, bool taxicab) const {
        std::vector<MergeBin>& bv = *bins;
        MergeBin& b1 = bv[size_t(i)];
        const LabColor lab1 = BinLab(b1);
        const double c1 = chroma[size_t(i)];
        const LabSearch q{lab1.L,
                          lab1.a,
                          lab1.b,
                          double(int(uint8_t(b1.a))),
                          st.labRatio,
                          b1.weight,
                          st.hasSemiTransparency,
                          taxicab};
        double best = 1e100;
        int nearest = 0;
        const size_t end = cands.ids.size();
        for (size_t k = size_t(cands.pos[size_t(i)]) + 1; k < end; k += 4) {
            __m256d h, partial;
            LabPartialSums(cands, k, q, h, partial);
            const __m256d bestNow = _mm256_set1_pd(best);
            const __m256d open = _mm256_and_pd(_mm256_cmp_pd(h, bestNow, _CMP_LT_OQ),
                                               _mm256_cmp_pd(partial, bestNow, _CMP_LT_OQ));
            if (_mm256_movemask_pd(open) == 0) continue;
            alignas(32) double hs[4], sums[4];
            _mm256_store_pd(hs, h);
            _mm256_store_pd(sums, partial);
            for (size_t l = 0; l < 4 && k + l < end; ++l) {
                if (!(hs[l] < best) || !(sums[l] < best)) continue;
                const int j = cands.ids[k + l];
                const LabColor lab2 = BinLab(bv[size_t(j)]);
                const double wDe = q.labRatio * hs[l];
                CiedeTerms t(lab1, lab2);
                double err = sums[l];
                err += wDe * t.ChromaTerm(c1, chroma[size_t(j)]);
                if (err >= best) continue;
                err += wDe * t.HueTerm();
                if (err >= best) continue;
                err += wDe * t.Rotation();
                if (err >= best) continue;
                best = err;
                nearest = j;
            }
        }
        b1.mergeCost = float(best);
        b1.nearest = nearest;
    }

    void FindNearestPairOneByOne(int i, bool taxicab) const {
        std::vector<MergeBin>& bv = *bins;
        MergeBin& b1 = bv[size_t(i)];
        const LabColor lab1 = BinLab(b1);
        const double c1 = chroma[size_t(i)];
        const double labRatio = st.labRatio;
        const bool semi = st.hasSemiTransparency;
        double best = 1e100;
        int nearest = 0;
        const float wi = b1.weight;
        for (int j = b1.next; j != 0; j = bv[size_t(j)].next) {
            const MergeBin& b2 = bv[size_t(j)];
            const float wj = b2.weight;
            const double h = double(wi * wj / (wi + wj));
            if (h >= best) continue;
            double err = 0;
            if (semi) {
                err = h * Sqr(double(int(uint8_t(b2.a)) - int(uint8_t(b1.a)))) / kExp15;
                if (err >= best) continue;
            }
            const LabColor lab2 = BinLab(b2);
            const double wLab = (1 - labRatio) * h;
            if (taxicab && !semi) {
                err += wLab * std::fabs(lab2.L - lab1.L);
                if (err >= best) continue;
                err += wLab * std::sqrt(Sqr(lab2.a - lab1.a) + Sqr(lab2.b - lab1.b));
                if (err >= best) continue;
            } else {
                err += wLab * Sqr(lab2.L - lab1.L);
                if (err >= best) continue;
                err += wLab * Sqr(lab2.a - lab1.a);
                if (err >= best) continue;
                err += wLab * Sqr(lab2.b - lab1.b);
                if (err >= best) continue;
            }
            const double wDe = labRatio * h;
            CiedeTerms t(lab1, lab2);
            err += wDe * t.LightnessTerm();
            if (err >= best) continue;
            err += wDe * t.ChromaTerm(c1, chroma[size_t(j)]);
            if (err >= best) continue;
            err += wDe * t.HueTerm();
            if (err >= best) continue;
            err += wDe * t.Rotation();
            if (err >= best) continue;
            best = err;
            nearest = j;
        }
        b1.mergeCost = float(best);
        b1.nearest = nearest;
    }

    /// The |dL| + |dab| search of a large palette, walking the entries by lightness: |dL| alone
    /// bounds a sum from below, so each direction stops where it exceeds the best sum. Same answer
    /// as trying every entry in order (smallest sum, the later entry on ties).
    uint16_t NearestByLightness(const LabColor& lab1, uint32_t first) {
        if (byLightness.size() != paletteLab.size()) {
            byLightness.resize(paletteLab.size());
            for (size_t i = 0; i < byLightness.size(); ++i) byLightness[i] = uint16_t(i);
            std::stable_sort(byLightness.begin(), byLightness.end(),
                             [&](uint16_t x, uint16_t y) { return paletteLab[x].L < paletteLab[y].L; });
            lightness.resize(byLightness.size());
            for (size_t i = 0; i < byLightness.size(); ++i) lightness[i] = paletteLab[byLightness[i]].L;
        }
        double best = 2147483647.0;
        int k = -1;
        auto consider = [&](size_t s) {
            const uint16_t idx = byLightness[s];
            if (idx < first) return;
            const LabColor& lab2 = paletteLab[idx];
            double d = std::fabs(lab2.L - lab1.L);
            d += std::sqrt(Sqr(lab2.a - lab1.a) + Sqr(lab2.b - lab1.b));
            if (d < best || (d == best && int(idx) > k)) best = d, k = idx;
        };
        const size_t n = byLightness.size();
        size_t hi = size_t(std::lower_bound(lightness.begin(), lightness.end(), lab1.L) - lightness.begin());
        size_t lo = hi;
        bool up = hi<n, down = lo> 0;
        while (up || down) {
            if (up) {
                if (std::fabs(lightness[hi] - lab1.L) > best) {
                    up = false;
                } else {
                    consider(hi);
                    up = ++hi < n;
                }
            }
            if (down) {
                if (std::fabs(lightness[lo - 1] - lab1.L) > best) {
                    down = false;
                } else {
                    consider(lo - 1);
                    down = --lo > 0;
                }
            }
        }
        return uint16_t(k < 0 ? 0 : k);
    }

    uint16_t NearestColorIndex(const ColorPalette& palette, ARGB c, int64_t) {
        if (const Learnt* hit = learnt.Find(c); hit && (hit->flags & kHasNearest)) return hit->nearest;
        const ARGB key = c;
        if ((c >> 24) < 16) c = st.transparentColor;
        const uint32_t count = palette.Count();
        const uint32_t first = (count > 2 && st.transparentPixelIndex >= 0 && (c >> 24) > 15) ? 1 : 0;
        const LabColor lab1 = GetLab(c);
        if (paletteLabFor != &palette || paletteLab.size() != count) {
            paletteLabFor = &palette;
            paletteLab.clear();
            byLightness.clear();
            for (ARGB e : palette.Entries) paletteLab.push_back(ArgbToLab(e));
        }
        const bool semi = st.hasSemiTransparency;
        if (count > 32 && !semi) {
            const uint16_t k = NearestByLightness(lab1, first);
            Learnt& l = learnt.Get(key);
            l.nearest = k;
            l.flags |= kHasNearest;
            return k;
        }
        double best = 2147483647.0;
        uint16_t k = 0;
        for (uint32_t i = first; i < count; ++i) {
            const ARGB e = palette.Entries[i];
            const LabColor& lab2 = paletteLab[i];
            double d = 0;
            const double da2 = Sqr(double(int(e >> 24) - int(c >> 24)));
            if (semi) {
                d = da2 / kExp15;
                if (d > best) continue;
            }
            if (count <= 4) {
                d += Sqr(double(int((e >> 16) & 0xFF) - int((c >> 16) & 0xFF)));
                if (d > best) continue;
                d += Sqr(double(int((e >> 8) & 0xFF) - int((c >> 8) & 0xFF)));
                if (d > best) continue;
                d += Sqr(double(int(e & 0xFF) - int(c & 0xFF)));
                if (d > best) continue;
                if (semi) {
                    d += da2;
                    if (d > best) continue;
                }
            } else if (semi) {
                d += Sqr(lab2.L - lab1.L);
                if (d > best) continue;
                d += Sqr(lab2.a - lab1.a);
                if (d > best) continue;
                d += Sqr(lab2.b - lab1.b);
                if (d > best) continue;
            } else if (count <= 32) {
                CiedeTerms t(lab1, lab2);
                d += t.LightnessTerm();
                if (d > best) continue;
                d += t.ChromaTerm();
                if (d > best) continue;
                d += t.HueTerm();
                if (d > best) continue;
                d += t.Rotation();
                if (d > best) continue;
            } else {
                d += std::fabs(lab2.L - lab1.L);
                if (d > best) continue;
                d += std::sqrt(Sqr(lab2.a - lab1.a) + Sqr(lab2.b - lab1.b));
                if (d > best) continue;
            }
            best = d;
            k = uint16_t(i);
        }
        Learnt& l = learnt.Get(key);
        l.nearest = k;
        l.flags |= kHasNearest;
        return k;
    }

    /// The entries of a large palette that can take part in c's candidate pair, in index order with
    /// their sums. A walk in index order only ever keeps a sum below the second distance, which
    /// starts at 0xFFFF and only falls. Below a whole bound D, every sum beats every sum at or above
    /// D in both comparisons, so with two entries below D, those alone meet each other exactly as in
    /// the full walk and decide the same pair; at D = 0xFFFF the rest are never kept at all. D is
    /// one more than the second-smallest sum in the cells nearest c, and only cells whose nearest
    /// corner is below D are read.
    template <bool withAlpha, int fromRow>
    void NearEntries(int r, int g, int b, int a, double vr, double vg, double vb, double va, double lr) {
        constexpr int kCells = PaletteGrid::kCells;
        auto sum = [&](uint16_t i) {
            return PairSum<withAlpha, fromRow>(pr[i] - r, pg[i] - g, pb[i] - b, pa[i] - a, vr, vg, vb, va,
                                               lr);
        };
        auto cell = [&](int x, int y, int z) {
            const size_t c = (size_t(x) * kCells + size_t(y)) * kCells + size_t(z);
            return std::pair(grid.ids.data() + grid.start[c], grid.ids.data() + grid.start[c + 1]);
        };
        const int cr = r >> PaletteGrid::kShift, cg = g >> PaletteGrid::kShift, cb = b >> PaletteGrid::kShift;
        double e1 = std::numeric_limits<double>::infinity(), e2 = e1;
        int found = 0;
        for (int k = 0; found < 2 && k < kCells; ++k) {
            for (int x = std::max(0, cr - k); x <= std::min(kCells - 1, cr + k); ++x)
                for (int y = std::max(0, cg - k); y <= std::min(kCells - 1, cg + k); ++y)
                    for (int z = std::max(0, cb - k); z <= std::min(kCells - 1, cb + k); ++z) {
                        if (std::max({std::abs(x - cr), std::abs(y - cg), std::abs(z - cb)}) != k) continue;
                        for (auto [p, end] = cell(x, y, z); p != end; ++p) {
                            const double e = sum(*p);
                            ++found;
                            if (e < e1)
                                e2 = e1, e1 = e;
                            else if (e < e2)
                                e2 = e;
                        }
                    }
        }
        const double bound = std::min(65535.0, std::floor(e2) + 1);
        double weight[3];
        for (int ch = 0; ch < 3; ++ch) {
            double yuv = 0;
            for (int row = fromRow; row < 3; ++row) yuv += Sqr(double(kYuv[row][ch]));
            weight[ch] = (ch == 0 ? vr : ch == 1 ? vg : vb) + lr * yuv;
        }
        double tr[kCells], tg[kCells], tb[kCells];
        CellBounds(r, weight[0], tr);
        CellBounds(g, weight[1], tg);
        CellBounds(b, weight[2], tb);
        near.clear();
        for (int x = 0; x < kCells; ++x) {
            if (tr[x] >= bound) continue;
            for (int y = 0; y < kCells; ++y) {
                const double t = tr[x] + tg[y];
                if (t >= bound) continue;
                for (int z = 0; z < kCells; ++z) {
                    if (t + tb[z] >= bound) continue;
                    for (auto [p, end] = cell(x, y, z); p != end; ++p)
                        if (const double e = sum(*p); e < bound) near.emplace_back(*p, e);
                }
            }
        }
        std::sort(near.begin(), near.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    }

    /// The best and second entries for c, searched with YUV rows from s on.
    void CandidatePair(const ColorPalette& palette, ARGB c, int s, uint16_t (&idx)[2], uint16_t (&dist)[2]) {
        const double v = 1 - st.labRatio, lr = st.labRatio;
        const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF), a = int(c >> 24);
        const bool semi = st.hasSemiTransparency;
        if (semi) s = 1;
        const uint32_t count = palette.Count();
        // With every term non-negative a candidate is abandoned exactly when its full sum
        // reaches the second distance, so the sums can be formed for all entries at once and
        // the entries then taken in order.
        const bool monotone = v >= 0 && lr >= 0 && st.PR >= 0 && st.PG >= 0 && st.PB >= 0 && st.PA >= 0;
        // Entry i with its sum, taken in index order: kept when below the second distance.
        auto take = [&](uint32_t i, double err) {
            if (err >= dist[1]) return;
            const uint16_t e16 = uint16_t(int64_t(err));
            if (err < dist[0]) {
                dist[1] = dist[0];
                idx[1] = idx[0];
                dist[0] = e16;
                idx[0] = uint16_t(i);
            } else {
                dist[1] = e16;
                idx[1] = uint16_t(i);
            }
        };
        if (monotone) {
            const bool byCells = count >= kGridFrom && kPairSearchByCells;
            if (channelsFor != &palette || pr.size() != count) {
                channelsFor = &palette;
                pr.resize(count), pg.resize(count), pb.resize(count), pa.resize(count), errs.resize(count);
                for (uint32_t i = 0; i < count; ++i) {
                    const ARGB e = palette.Entries[i];
                    pr[i] = int((e >> 16) & 0xFF), pg[i] = int((e >> 8) & 0xFF), pb[i] = int(e & 0xFF);
                    pa[i] = int(e >> 24);
                }
                if (byCells) grid.Build(pr, pg, pb);
            }
            const double vr = v * st.PR, vg = v * st.PG, vb = v * st.PB, va = v * st.PA;
            auto walk = [&](auto withAlpha, auto fromRow) {
                constexpr bool kAlpha = decltype(withAlpha)::value;
                constexpr int kRow = decltype(fromRow)::value;
                if (byCells) {
                    NearEntries<kAlpha, kRow>(r, g, b, a, vr, vg, vb, va, lr);
                    for (const auto& [i, err] : near) take(i, err);
                    return;
                }
                uint32_t i = 0;
                if (kHaveAvx2) {
                    PairSumsAvx2(pr.data(), pg.data(), pb.data(), pa.data(), count, {r, g, b, a},
                                 {vr, vg, vb, va}, lr, kAlpha, kRow, errs.data());
                    i = count - count % 4;
                }
                for (; i < count; ++i)
                    errs[i] =
                        PairSum<kAlpha, kRow>(pr[i] - r, pg[i] - g, pb[i] - b, pa[i] - a, vr, vg, vb, va, lr);
                for (i = 0; i < count; ++i) take(i, errs[i]);
            };
            using T = std::true_type;
            using F = std::false_type;
            using R0 = std::integral_constant<int, 0>;
            using R1 = std::integral_constant<int, 1>;
            if (semi)
                walk(T{}, R1{});
            else if (s == 0)
                walk(F{}, R0{});
            else
                walk(F{}, R1{});
        }
        for (uint32_t i = 0; !monotone && i < count; ++i) {
            const ARGB e = palette.Entries[i];
            const int dr = int((e >> 16) & 0xFF) - r, dg = int((e >> 8) & 0xFF) - g, db = int(e & 0xFF) - b;
            double err = v * st.PR * Sqr(dr);
            if (err >= dist[1]) continue;
            err += v * st.PG * Sqr(dg);
            if (err >= dist[1]) continue;
            err += v * st.PB * Sqr(db);
            if (err >= dist[1]) continue;
            if (semi) {
                err += v * st.PA * Sqr(int(e >> 24) - a);
                if (err >= dist[1]) continue;
            }
            bool over = false;
            for (int row = s; row < 3 && !over; ++row) {
                err += lr * double(Sqr(kYuv[row][0] * float(dr)));
                if (err >= dist[1]) {
                    over = true;
                    break;
                }
                err += lr * double(Sqr(kYuv[row][1] * float(dg)));
                if (err >= dist[1]) {
                    over = true;
                    break;
                }
                err += lr * double(Sqr(kYuv[row][2] * float(db)));
                if (err >= dist[1]) over = true;
            }
            if (!over) take(i, err);
        }
        if (dist[1] == 0xFFFF) idx[1] = idx[0];
    }

    uint16_t ClosestColorIndex(const ColorPalette& palette, ARGB c, int64_t p) {
        if ((c >> 24) <= 15) return NearestColorIndex(palette, c, p);
        uint16_t idx[2] = {0, 0}, dist[2] = {0xFFFF, 0xFFFF};
        const bool toNearest = st.PG < double(0.587f) && NoiseAt(p) > -88;
        const Learnt* known = learnt.Find(c);
        if (known && (known->flags & kHasPair)) {
            const uint64_t pair = known->pair;
            idx[0] = uint16_t(pair), idx[1] = uint16_t(pair >> 16);
            dist[0] = uint16_t(pair >> 32), dist[1] = uint16_t(pair >> 48);
        } else {
            // The pair is fixed by the first asker's noise; a pixel that goes on to the exhaustive
            // search does not need it yet, so only that noise is kept until one does.
            const bool pending = known && (known->flags & kPending);
            const int s = pending ? ((known->flags & kPendingRow1) ? 1 : 0) : (NoiseAt(p) > -88 ? 1 : 0);
            if (toNearest) {
                if (!pending) learnt.Get(c).flags |= uint8_t(kPending | (s ? kPendingRow1 : 0));
                return NearestColorIndex(palette, c, p);
            }
            CandidatePair(palette, c, s, idx, dist);
            Learnt& l = learnt.Get(c);
            l.pair =
                uint64_t(idx[0]) | uint64_t(idx[1]) << 16 | uint64_t(dist[0]) << 32 | uint64_t(dist[1]) << 48;
            l.flags |= kHasPair;
        }
        uint32_t limit = palette.Count();
        if (st.hasSemiTransparency && palette.Count() > 32 &&
            !(((c >> 16) & 0xFF) > 0xF0 && ((c >> 8) & 0xFF) > 0xF0 && (c & 0xFF) > 0xF0))
            limit = 2 * palette.Count();
        if (toNearest) return NearestColorIndex(palette, c, p);
        int k = 0;
        if (dist[0] != 0) {
            const int r = CrtRand() % (int(dist[0]) + int(dist[1]));
            k = r > int(dist[1]) ? 1 : 0;
        }
        if (dist[k] >= limit) return NearestColorIndex(palette, c, p);
        if (st.transparentPixelIndex >= 0 && idx[k] == 0) return NearestColorIndex(palette, c, p);
        return idx[k];
    }
};

uint32_t LabBinIndex(ARGB c, bool semi, bool argb1555) {
    const uint32_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    if (semi) return (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4);
    if (argb1555) return (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
}

/// False when stopped.
bool BuildPalette(LabRun& lr, const std::vector<ARGB>& pixels, ColorPalette& palette, uint32_t& n,
                  QuantRun& run) {
    PnnLabState& st = lr.st;
    std::vector<MergeBin> bins(65536);
    st.saliency.assign(pixels.size(), 0.0f);
    const bool argb1555 = st.transparentPixelIndex >= 0;
    ARGB lastColor = 0;
    LabColor lastLab;
    bool haveLast = false;
    for (size_t i = 0; i < pixels.size(); ++i) {
        ARGB c = pixels[i];
        if ((c >> 24) <= 15) c = st.transparentColor;
        // Neighbours often share a colour: the cached value is the same, only the lookup is saved.
        if (!haveLast || c != lastColor) lastLab = lr.GetLab(c), lastColor = c, haveLast = true;
        const LabColor& lab = lastLab;
        MergeBin& b = bins[LabBinIndex(c, st.hasSemiTransparency, argb1555)];
        b.a = float(double(b.a) + double(lab.alpha));
        b.r = float(double(b.r) + lab.L);
        b.g = float(double(b.g) + lab.a);
        b.b = float(double(b.b) + lab.b);
        b.weight += 1;
        if (lab.alpha > 15) st.saliency[i] = float(lab.L * 0.9f / 100 + 0.1f);
    }
    const int m = CompactBins(bins);

    const double w = double(n) * n / m;
    int q = ((st.transparentPixelIndex >= 0 || st.hasSemiTransparency) && n < 32) ? -1 : 1;
    const double ratio = std::min(0.9, double(n) / m);
    st.ratio = ratio;
    if (ratio > 0.0015 && ratio < 0.002) q = 2;
    if (ratio < 0.04 && st.PG >= double(0.587f) && st.PG < 1) {
        const double k = std::exp(1.75) * ratio;
        st.PG -= k;
        st.PB += k;
        if (n >= 64) q = 0;
    }

    if (lr.labCache.Size() <= n) {
        uint32_t k = 0;
        palette.Entries.assign(lr.labCache.Size(), 0);
        lr.labCache.ForEach([&](uint32_t c, const LabColor&) {
            palette.Entries[k] = c;
            if (k > 0 && (c >> 24) == 0) std::swap(palette.Entries[0], palette.Entries[k]);
            ++k;
        });
        n = k;
        return true;
    }

    float (*transform)(float) = nullptr;
    if (q > 1)
        transform = [](float x) { return float(int(std::pow(x, 0.75))); };
    else if (q == 1)
        transform =
            n < 64 ? [](float x) { return float(int(std::sqrt(x))); } : [](float x) { return std::sqrt(x); };
    LinkBins(bins, m, transform);

    const bool taxicab = w > 0.025;
    if (st.hasSemiTransparency) {
        st.labRatio = 0.5;
    } else if (q != 0 && n < 64) {
        if (w > 0.018 && w < 0.022)
            st.labRatio = std::min(1.0, w + std::exp(3.872) * ratio);
        else if (w > 0.1)
            st.labRatio = std::min(1.0, 1 - ratio);
        else if (w > 0.04)
            st.labRatio = std::min(1.0, std::exp(2.28) * ratio);
        else if (w > 0.03)
            st.labRatio = std::min(1.0, std::exp(3.275) * ratio);
        else
            st.labRatio = std::min(1.0, w + std::exp(1.997) * ratio * ((m & 1) ? 1 : -1));
    } else if (n > 256) {
        st.labRatio = std::min(1.0, 1 - 1 / w);
    } else {
        st.labRatio = std::min(1.0, std::max(0.98, 1 - 0.7 * ratio));
    }
    if (!st.hasSemiTransparency && q < 0) st.labRatio = std::min(1.0, std::exp(1.997) * ratio);

    // No more bins than entries (High Color always): nothing is merged, and the nearest pairs, as
    // many searches as the square of the bins, would never be asked for.
    const bool merging = m > int(n);
    std::vector<int> heap;
    if (merging) {
        lr.bins = &bins;
        lr.chroma.resize(size_t(m));
        for (int i = 0; i < m; ++i) lr.RefreshChroma(size_t(i));
        if (kHaveAvx2) lr.cands.Build(bins, m);
        heap.resize(size_t(m) + 1);
        ParallelFor(run.state.threads, size_t(m), [&](size_t i) {
            if (!run.stop.stop_requested()) lr.FindNearestPair(int(i), taxicab);
        });
        if (run.stop.stop_requested()) return false;
        for (int i = 0; i < m; ++i) HeapInsert(heap, bins, i);
    }

    if (q > 0 && n < 64 && w < 0.1 && (w < 0.023 || w > 0.05))
        st.labRatio = std::min(1.0, w - std::exp(2.347) * ratio);

    const bool recomputeTaxicab = taxicab && w < 1;
    if (merging && !MergeLoop(
                       heap, bins, m - int(n), run.stop, run.progress.Part(0, 50),
                       [&](int t) { lr.FindNearestPair(t, recomputeTaxicab); },
                       [&](MergeBin& t, const MergeBin& u, float w1, float w2) {
                           const double d = 1.0 / (w1 + w2);
                           t.a = float(double(w2 * u.a + w1 * t.a) * d);
                           t.r = float(double(w2 * u.r + w1 * t.r) * d);
                           t.g = float(double(w2 * u.g + w1 * t.g) * d);
                           t.b = float(double(w2 * u.b + w1 * t.b) * d);
                           lr.RefreshChroma(size_t(&t - bins.data()));
                           if (kHaveAvx2) {
                               lr.cands.Update(int(&t - bins.data()), t, w1 + w2);
                               lr.cands.Remove(int(&u - bins.data()));
                           }
                       }))
        return false;

    const bool keepAlpha = st.hasSemiTransparency || st.transparentPixelIndex >= 0;
    uint32_t k = 0;
    for (int i = 0;;) {
        const MergeBin& b = bins[size_t(i)];
        LabColor lab;
        lab.alpha = keepAlpha ? uint8_t(std::nearbyint(b.a)) : 255;
        lab.L = b.r;
        lab.a = b.g;
        lab.b = b.b;
        if (k < palette.Entries.size()) palette.Entries[k] = LabToArgb(lab);
        ++k;
        if ((i = b.next) == 0) break;
    }
    if (k < n) {
        n = k;
        palette.Entries.resize(k);
    }
    return true;
}

} // namespace

bool PnnLabQuantize(Image& source, Image& target, uint32_t& n, bool, QuantRun& run) {
    PnnLabState& st = run.state.pnnLab;
    PnnInput in;
    if (!StartPnn(source, st, n, in)) return false;
    LabRun lr(st);
    bool built = false;
    if (n > 2) {
        if (!BuildPalette(lr, in.pixels, in.palette, n, run)) return false;
        built = true;
    } else {
        FixedTwoColorPalette(in.palette, st);
    }
    if (n <= 32) st.PA = st.PR = st.PG = st.PB = 1;
    if (double(in.semi) / double(in.count) > 0.099) st.ratio *= 0.01;

    std::vector<uint16_t> indices(in.count, 0);
    struct Map {
        LabRun& lr;
        uint16_t operator()(const ColorPalette& pal, ARGB c, int64_t p) {
            return lr.ClosestColorIndex(pal, c, p);
        }
        void Prefetch(ARGB c) const { lr.learnt.Prefetch(c); }
    } map{lr};
    if (!GilbertCurveDither(in.width, in.height, in.pixels.data(), in.palette, map, indices.data(),
                            built ? st.saliency.data() : nullptr, st.ratio, run.stop, run.state.threads,
                            run.progress.Part(50, 100)))
        return false;
    return WriteResult(target, in.palette, indices, in.pixels, n, st);
}

} // namespace zerimo
