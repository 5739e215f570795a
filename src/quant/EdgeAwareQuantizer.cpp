// The edge-aware spatial quantizer: hard assignments improved pixel by pixel over a five-level
// pyramid, with per-pixel interaction kernels built from bilateral filters and a lightness
// saliency map; the first palette is the divisive one.

#include "quant/CrtRand.h"
#include "quant/PixelBridge.h"
#include "quant/Quantizers.h"
#include "quant/SpatialCommon.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <stop_token>

namespace zerimo {

using namespace imaging;

namespace {

using F4 = std::array<float, 4>;

const double kExp15 = std::exp(1.5);

/// Per-pixel kernels of one level: g x g floats each, centred, followed by the pixel's a value. Each
/// pixel's block fills whole cache lines, so a visit in random order touches as few as it can.
struct Kernels {
    int g = 0, r = 0;
    size_t stride = 0; // floats per pixel
    std::vector<float> v;
    float* base = nullptr;
    void Assign(size_t pixels, int size) {
        g = size, r = (size - 1) / 2;
        stride = (size_t(g) * g + 4 + 15) / 16 * 16;
        v.assign(pixels * stride + 16, 0.0f);
        base = v.data() + (16 - (reinterpret_cast<uintptr_t>(v.data()) / sizeof(float)) % 16) % 16;
    }
    float* Of(size_t i) { return base + i * stride; }
    const float* Of(size_t i) const { return base + i * stride; }
    /// The a value kept beside the kernel.
    float* AOf(size_t i) { return Of(i) + size_t(g) * g; }
    const float* AOf(size_t i) const { return Of(i) + size_t(g) * g; }
};

std::vector<int> Order(int count) {
    std::vector<int> order(size_t(std::max(0, count)));
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 gen(5489u);
    for (int i = count - 1; i > 0; --i) {
        std::uniform_int_distribution<int> pick(0, i);
        std::swap(order[size_t(i)], order[size_t(pick(gen))]);
    }
    return order;
}

/// The kernel-weighted sum of the neighbours' palette entries of a pixel whose whole G x G
/// neighbourhood lies inside the level, in the same order as the general loop.
template <int G>
F4 NeighbourSum(const float* k, const uint8_t* assign, int W, int x, int y, const F4* palette) {
    constexpr int R = (G - 1) / 2;
    typedef float Lanes __attribute__((vector_size(16)));
    Lanes sum{0, 0, 0, 0};
#pragma GCC unroll 8
    for (int oy = -R; oy < G - R; ++oy) {
        const uint8_t* row = assign + (ptrdiff_t(y) + oy) * W + x;
#pragma GCC unroll 8
        for (int ox = -R; ox < G - R; ++ox) {
            if (ox == 0 && oy == 0) continue;
            Lanes pj;
            std::memcpy(&pj, palette[row[ox]].data(), sizeof pj);
            sum += k[(oy + R) * G + ox + R] * pj;
        }
    }
    return F4{sum[0], sum[1], sum[2], sum[3]};
}

double LabDistance(const F4& p, const F4& q, bool semi) {
    const double dL = double(p[0]) - q[0], da = double(p[1]) - q[1], db = double(p[2]) - q[2];
    if (semi) return dL * dL + da * da + db * db + (double(p[3]) - q[3]) * (double(p[3]) - q[3]) / kExp15;
    return std::fabs(dL) + std::sqrt(da * da + db * db);
}

/// Clusters left empty mean that the image has no more colours than the palette has entries, and
/// the divisive palette already holds each of them: every pixel takes its nearest entry. The
/// optimisation would start from the empty entries, whose zero alpha outbids every real entry's,
/// and merge the image's colours.
bool WriteFewColors(Image& target, ColorPalette& palette, int filled, const std::vector<ARGB>& pixels,
                    const TransparencyState& st, uint32_t n) {
    std::vector<uint16_t> indices(pixels.size(), 0);
    FlatMap<uint16_t> nearest(size_t(filled) * 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (const uint16_t* hit = nearest.Find(pixels[i])) {
            indices[i] = *hit;
            continue;
        }
        uint64_t best = UINT64_MAX;
        for (int v = 0; v < filled; ++v) {
            uint64_t d = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const int64_t c = int64_t((pixels[i] >> shift) & 0xFF) -
                                  int64_t((palette.Entries[size_t(v)] >> shift) & 0xFF);
                d += uint64_t(c * c);
            }
            if (d < best) best = d, indices[i] = uint16_t(v);
        }
        nearest.Insert(pixels[i], indices[i]);
    }
    return WriteSpatialResult(target, palette, indices, pixels, st, n);
}

/// The bilateral filters on the Lab values: each pixel's 3 x 3 weights, summing to 1.
std::vector<float> BilateralFilters(const std::vector<F4>& labv, int w, int h, bool hasSemi,
                                    const std::stop_token& stop) {
    std::vector<float> filters(labv.size() * 9, 0.0f);
    for (int y = 0; y < h && !stop.stop_requested(); ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            float* f = &filters[i * 9];
            float sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || xx >= w || yy < 0 || yy >= h) continue;
                    const double d = LabDistance(labv[i], labv[size_t(yy) * w + xx], hasSemi);
                    const float wt = float(std::exp(-(dx * dx + dy * dy) / 2.0 - d / 8.0));
                    f[(dy + 1) * 3 + dx + 1] = wt;
                    sum += wt;
                }
            for (int k = 0; k < 9; ++k) f[k] /= sum;
        }
    return filters;
}

/// Level 0 kernels: the 5 x 5 interactions of two pixels through the saliency of the pixels both
/// filters reach.
void LevelZeroKernels(Kernels& kernels, const std::vector<float>& filters, const std::vector<float>& saliency,
                      int w, int h, const std::stop_token& stop) {
    kernels.Assign(size_t(w) * size_t(h), 5);
    for (int y = 0; y < h && !stop.stop_requested(); ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            float* k = kernels.Of(i);
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int jx = x + dx, jy = y + dy;
                    if (jx < 0 || jx >= w || jy < 0 || jy >= h) continue;
                    const size_t j = size_t(jy) * w + jx;
                    float sum = 0;
                    for (int my = std::max(y, jy) - 1; my <= std::min(y, jy) + 1; ++my)
                        for (int mx = std::max(x, jx) - 1; mx <= std::min(x, jx) + 1; ++mx) {
                            if (mx < 0 || mx >= w || my < 0 || my >= h) continue;
                            const float fi = filters[i * 9 + size_t((my - y + 1) * 3 + mx - x + 1)];
                            const float fj = filters[j * 9 + size_t((my - jy + 1) * 3 + mx - jx + 1)];
                            sum += fi * saliency[size_t(my) * w + mx] * fj;
                        }
                    k[(dy + 2) * 5 + dx + 2] = sum == 0 ? 1e-10f : sum;
                }
        }
}

/// The level 0 a image: minus twice the kernel-weighted colours around each pixel.
std::vector<F4> LevelZeroA(const Kernels& kernels, const std::vector<ARGB>& pixels, ColorVectors& colors,
                           NeighbourColors& nb, int w, int h, const std::stop_token& stop) {
    std::vector<F4> a(pixels.size(), F4{0, 0, 0, 0});
    for (int y = 0; y < h && !stop.stop_requested(); ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const float* k = kernels.Of(i);
            F4 acc{0, 0, 0, 0};
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int jx = x + dx, jy = y + dy;
                    if (jx < 0 || jx >= w || jy < 0 || jy >= h) continue;
                    const float wt = k[(dy + 2) * 5 + dx + 2];
                    if (wt == 0) continue;
                    const size_t j = size_t(jy) * w + jx;
                    const Vec4 col = colors.Of(nb.Pick(pixels[i], pixels[j], int64_t(j)));
                    for (int q = 0; q < 4; ++q) acc[size_t(q)] += wt * float(col[size_t(q)]);
                }
            for (int q = 0; q < 4; ++q) a[i][size_t(q)] = -2 * acc[size_t(q)];
        }
    return a;
}

/// Each coarser level's kernels and a image from the finer level's: a coarse pixel stands for a
/// 2 x 2 block, and its kernel sums the fine interactions of the two blocks.
void CoarserLevels(std::vector<Kernels>& kern, std::vector<std::vector<F4>>& a, const std::vector<int>& lw,
                   const std::vector<int>& lh, int c, const std::stop_token& stop) {
    for (size_t l = 1; l < kern.size(); ++l) {
        const Kernels& fine = kern[l - 1];
        Kernels& coarse = kern[l];
        coarse.Assign(size_t(lw[l]) * lh[l], std::max(c, fine.g - 2));
        const int cw = lw[l], ch = lh[l], fw = lw[l - 1], fh = lh[l - 1];
        a[l].assign(size_t(cw) * ch, F4{0, 0, 0, 0});
        for (int Y = 0; Y < ch && !stop.stop_requested(); ++Y)
            for (int X = 0; X < cw; ++X) {
                float* k = coarse.Of(size_t(Y) * cw + X);
                for (int oy = -coarse.r; oy < coarse.g - coarse.r; ++oy)
                    for (int ox = -coarse.r; ox < coarse.g - coarse.r; ++ox) {
                        const int JX = X + ox, JY = Y + oy;
                        if (JX < 0 || JX >= cw || JY < 0 || JY >= ch) continue;
                        float sum = 0;
                        for (int iy = 2 * Y; iy < std::min(fh, 2 * Y + 2); ++iy)
                            for (int ix = 2 * X; ix < std::min(fw, 2 * X + 2); ++ix)
                                for (int jy = 2 * JY; jy < std::min(fh, 2 * JY + 2); ++jy)
                                    for (int jx = 2 * JX; jx < std::min(fw, 2 * JX + 2); ++jx) {
                                        const int dx = jx - ix, dy = jy - iy;
                                        if (std::abs(dx) > fine.r || std::abs(dy) > fine.r) {
                                            sum += 1e-10f;
                                            continue;
                                        }
                                        sum += fine.Of(size_t(iy) * fw +
                                                       ix)[(dy + fine.r) * fine.g + dx + fine.r];
                                    }
                        k[(oy + coarse.r) * coarse.g + ox + coarse.r] = sum == 0 ? 1e-10f : sum;
                    }
                F4& out = a[l][size_t(Y) * cw + X];
                for (int yy = 2 * Y; yy < std::min(fh, 2 * Y + 2); ++yy)
                    for (int xx = 2 * X; xx < std::min(fw, 2 * X + 2); ++xx)
                        for (int q = 0; q < 4; ++q)
                            out[size_t(q)] += a[l - 1][size_t(yy) * fw + xx][size_t(q)];
            }
    }
}

/// Each palette entry's entries by their Lab distance from it, nearest first.
std::vector<std::vector<int>> EntriesByDistance(const std::vector<F4>& palette, bool hasSemi) {
    const int N = int(palette.size());
    std::vector<std::vector<int>> sorted(palette.size());
    for (int v = 0; v < N; ++v) {
        std::vector<std::pair<double, int>> d;
        for (int u = 0; u < N; ++u)
            d.push_back({LabDistance(palette[size_t(v)], palette[size_t(u)], hasSemi), u});
        std::stable_sort(d.begin(), d.end(), [](auto& l, auto& r) { return l.first < r.first; });
        for (auto& e : d) sorted[size_t(v)].push_back(e.second);
    }
    return sorted;
}

/// One level as the sweeps see it.
struct Level {
    int W, H;
    Kernels& K;
    const std::vector<int>& order; // the visiting order, the same for every sweep
    std::vector<uint8_t>& assign;
    std::vector<F4>& palette;
    const std::vector<std::vector<int>>& sorted;
    int candidates; // entries tried per pixel: the nearest of its own at level 0, all elsewhere
    bool finest;
    int c;    // channels
    double t; // the squared palette move that counts as a change
};

/// One sweep over the level: every pixel takes the entry that lowers the cost most. The number of
/// pixels whose entry moved by at least t; nothing when stopped.
std::optional<int> Sweep(Level& L, const std::stop_token& stop) {
    Kernels& K = L.K;
    const int W = L.W, H = L.H;
    std::vector<uint8_t>& assign = L.assign;
    std::vector<F4>& palette = L.palette;
    int changed = 0;
    const size_t blockBytes = K.stride * sizeof(float);
    for (size_t oi = 0; oi < L.order.size(); ++oi) {
        if (oi % size_t(W) == 0 && stop.stop_requested()) return std::nullopt;
        // The order is random: fetch the kernel, the a value and the assignments of a pixel a few
        // visits ahead while this one is worked on.
        if (oi + 8 < L.order.size()) {
            const size_t ahead = size_t(L.order[oi + 8]);
            const char* kp = reinterpret_cast<const char*>(K.Of(ahead));
            for (size_t off = 0; off < blockBytes; off += 64) __builtin_prefetch(kp + off);
            const int ay = int(ahead) / W;
            for (int oy = -K.r; oy < K.g - K.r; ++oy)
                if (ay + oy >= 0 && ay + oy < H)
                    __builtin_prefetch(&assign[size_t(ay + oy) * W + size_t(int(ahead) % W)]);
        }
        const int i = L.order[oi];
        const int x = i % W, y = i / W;
        const int Q = assign[size_t(i)];
        const float* k = K.Of(size_t(i));
        F4 p{0, 0, 0, 0};
        const bool inside = x >= K.r && x + K.g - K.r <= W && y >= K.r && y + K.g - K.r <= H;
        if (inside && K.g == 5) {
            p = NeighbourSum<5>(k, assign.data(), W, x, y, palette.data());
        } else if (inside && K.g == 3) {
            p = NeighbourSum<3>(k, assign.data(), W, x, y, palette.data());
        } else {
            for (int oy = -K.r; oy < K.g - K.r; ++oy)
                for (int ox = -K.r; ox < K.g - K.r; ++ox) {
                    if (ox == 0 && oy == 0) continue;
                    const int jx = x + ox, jy = y + oy;
                    if (jx < 0 || jx >= W || jy < 0 || jy >= H) continue;
                    const float wt = k[(oy + K.r) * K.g + ox + K.r];
                    const F4& pj = palette[assign[size_t(jy) * W + jx]];
                    for (int z = 0; z < 4; ++z) p[size_t(z)] += wt * pj[size_t(z)];
                }
        }
        const float* ai = K.AOf(size_t(i));
        for (int z = 0; z < 4; ++z) p[size_t(z)] = 2 * p[size_t(z)] + ai[z];
        const float k0 = K.r < K.g ? k[K.r * K.g + K.r] : 1e-10f;
        int best = -1;
        float bestErr = 0;
        for (int ci = 0; ci < L.candidates; ++ci) {
            const int v = L.finest ? L.sorted[size_t(Q)][size_t(ci)] : ci;
            const F4& pv = palette[size_t(v)];
            float e = 0;
            for (int z = 0; z < 4; ++z) e += pv[size_t(z)] * (p[size_t(z)] + k0 * pv[size_t(z)]);
            if (best < 0 || e < bestErr) best = v, bestErr = e;
        }
        if (L.c == 4 && palette[size_t(best)][3] < 16) palette[size_t(best)][3] = 16;
        assign[size_t(i)] = uint8_t(best);
        float moved = 0;
        for (int z = 0; z < 4; ++z) {
            const float d = palette[size_t(best)][size_t(z)] - palette[size_t(Q)][size_t(z)];
            moved += d * d;
        }
        if (moved >= L.t) ++changed;
    }
    return changed;
}

/// S from the assignments, then the palette by least squares. The number of channel values that
/// moved by more than the limit.
int SolvePalette(Level& L, const std::vector<F4>& A, bool hasSemi) {
    const Kernels& K = L.K;
    const int W = L.W, H = L.H, N = int(L.palette.size());
    const size_t n = size_t(N);
    const std::vector<uint8_t>& assign = L.assign;
    std::vector<double> S(n * n, 0.0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int i = y * W + x;
            const int v = assign[size_t(i)];
            const float* k = K.Of(size_t(i));
            for (int oy = -K.r; oy < K.g - K.r; ++oy)
                for (int ox = -K.r; ox < K.g - K.r; ++ox) {
                    const int jx = x + ox, jy = y + oy;
                    if (jx < 0 || jx >= W || jy < 0 || jy >= H) continue;
                    const float wt = k[(oy + K.r) * K.g + ox + K.r];
                    if (ox == 0 && oy == 0) {
                        S[size_t(v) * n + v] += wt;
                        continue;
                    }
                    const int u = assign[size_t(jy) * W + jx];
                    if (v <= u) S[size_t(v) * n + u] += wt;
                }
        }
    for (int v = 0; v < N; ++v)
        for (int u = 0; u < v; ++u) S[size_t(v) * n + u] = S[size_t(u) * n + v];
    std::vector<Vec4> R(n, Vec4{0, 0, 0, 0});
    for (int i = 0; i < W * H; ++i)
        for (int z = 0; z < 4; ++z) R[assign[size_t(i)]][size_t(z)] += A[size_t(i)][size_t(z)];
    int changedValues = 0;
    const double limit = hasSemi ? 1.0 / double(N) : 0.015625;
    for (int z = 0; z < L.c; ++z) {
        std::vector<double> mat(n * n);
        for (size_t e = 0; e < mat.size(); ++e) mat[e] = -2 * S[e];
        InvertMatrix(mat, N);
        for (int v = 0; v < N; ++v) {
            double val = 0;
            for (int u = 0; u < N; ++u) val += mat[size_t(v) * n + u] * R[size_t(u)][size_t(z)];
            val = ClampChannel(val, z, uint32_t(N));
            if (std::fabs(val - L.palette[size_t(v)][size_t(z)]) > limit) ++changedValues;
            L.palette[size_t(v)][size_t(z)] = float(val);
        }
    }
    return changedValues;
}

/// The assignments of a level spread over the next finer one, each to its 2 x 2 block.
std::vector<uint8_t> Upsample(const std::vector<uint8_t>& assign, int W, int H, int fw, int fh) {
    std::vector<uint8_t> finer(size_t(fw) * fh, 0);
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x)
            if (x / 2 < W && y / 2 < H) finer[size_t(y) * fw + x] = assign[size_t(y / 2) * W + x / 2];
    return finer;
}

} // namespace

bool EdgeAwareQuantize(Image& source, Image& target, uint32_t& n, bool, QuantRun& run) {
    TransparencyState& st = run.state.edgeAware;
    const int w = int(source.GetWidth()), h = int(source.GetHeight());
    const size_t count = size_t(w) * size_t(h);
    // Per pixel: colour, saliency, Lab value, filter, kernel with room for its a value, a value and
    // assignment.
    if (uint64_t(count) * (4 + 4 + 16 + 36 + 128 + 16 + 1) * 4 / 3 > kSpatialMemoryBudget) return false;
    st.transparentPixelIndex = -1;
    std::vector<ARGB> pixels;
    int semi = 0;
    if (!ReadQuantizerPixels(source, st, uint8_t(n), 2, pixels, semi)) return false;
    const bool hasSemi = st.hasSemiTransparency;
    const int c = hasSemi ? 4 : 3;
    FlatMap<LabColor> labCache(1 << 16);
    auto lab = [&](ARGB px) {
        const LabColor* hit = labCache.Find(px);
        if (!hit) {
            labCache.Insert(px, ArgbToLab(px));
            hit = labCache.Find(px);
        }
        return *hit;
    };
    std::vector<float> saliency(count);
    for (size_t i = 0; i < count; ++i) saliency[i] = float(lab(pixels[i]).L * 0.9f / 100 + 0.1f);
    if (n > 256) n = 256;
    const int N = int(n);

    // The divisive palette starts the optimisation.
    ColorPalette divisive;
    divisive.Entries.assign(n, 0);
    const int filled = BuildDivisivePalette(pixels.data(), count, divisive, run.state.divisiveLab);
    if (filled > 0 && filled < N) return WriteFewColors(target, divisive, filled, pixels, st, n);
    std::vector<F4> palette(n);
    // Beside a fully transparent pixel but without an alpha channel the fourth component stays 0,
    // as in the image's colour vectors: the entries' alpha bytes there (255 or 0) would outweigh
    // the colours and send every pixel to the transparent entry.
    const float ax = hasSemi ? 255.0f : 1.0f;
    const bool alphaTerm = c == 4 || st.transparentPixelIndex < 0;
    for (int v = 0; v < N; ++v) {
        const ARGB e = divisive.Entries[size_t(v)];
        palette[size_t(v)] = F4{float((e >> 16) & 0xFF) / 255.0f, float((e >> 8) & 0xFF) / 255.0f,
                                float(e & 0xFF) / 255.0f, alphaTerm ? float(e >> 24) / ax : 0.0f};
    }
    if (run.stop.stop_requested()) return false;

    // Bilateral filters on the Lab values.
    std::vector<F4> labv(count);
    for (size_t i = 0; i < count; ++i) {
        const LabColor l = lab(pixels[i]);
        labv[i] = F4{float(l.L), float(l.a), float(l.b), float(l.alpha)};
    }
    const std::vector<float> filters = BilateralFilters(labv, w, h, hasSemi, run.stop);

    // Level 0 kernels and a image, then the coarser levels from them.
    const int levels = 5;
    std::vector<Kernels> kern(levels);
    std::vector<std::vector<F4>> a(levels);
    std::vector<int> lw(levels), lh(levels);
    for (int l = 0; l < levels; ++l) lw[size_t(l)] = w >> l, lh[size_t(l)] = h >> l;
    LevelZeroKernels(kern[0], filters, saliency, w, h, run.stop);
    ColorVectors colors{labCache, n >= 3, c};
    NeighbourColors nb{n, st.transparentColor};
    a[0] = LevelZeroA(kern[0], pixels, colors, nb, w, h, run.stop);
    CoarserLevels(kern, a, lw, lh, c, run.stop);
    if (run.stop.stop_requested()) return false;

    // From the coarsest level to the finest: sweeps until few pixels change, then the palette
    // solved for the assignments, until few of its values change.
    std::vector<uint8_t> assign(size_t(lw[4]) * lh[4]);
    for (auto& cell : assign) cell = uint8_t(CrtRand() % N);
    double q = 2 / std::log(double(n));
    const double P4 = double(lw[4]) * lh[4];
    uint64_t allPixels = 0, pixelsDone = 0; // of the levels, for the progress
    for (int l = 0; l < levels; ++l) allPixels += uint64_t(lw[size_t(l)]) * uint64_t(lh[size_t(l)]);
    for (int level = levels - 1; level >= 0; --level) {
        const int W = lw[size_t(level)], H = lh[size_t(level)];
        run.progress.Report(pixelsDone, allPixels);
        pixelsDone += uint64_t(W) * uint64_t(H);
        Kernels& K = kern[size_t(level)];
        const std::vector<F4>& A = a[size_t(level)];
        for (size_t i = 0; i < A.size(); ++i) std::memcpy(K.AOf(i), A[i].data(), sizeof(F4));
        const std::vector<int> order = Order(W * H);
        const std::vector<std::vector<int>> sorted = EntriesByDistance(palette, hasSemi);
        Level L{W,
                H,
                K,
                order,
                assign,
                palette,
                sorted,
                level == 0 ? std::min(10, N) : N,
                level == 0,
                c,
                hasSemi ? 4.0 : 1.0};
        for (;;) {
            for (;;) {
                if (run.stop.stop_requested()) return false;
                q += 0.001;
                const std::optional<int> changed = Sweep(L, run.stop);
                if (!changed) return false;
                if (!(*changed > q * 0.0001 * P4)) break;
            }
            if (!(SolvePalette(L, A, hasSemi) > N * 0.1 * q)) break;
        }
        if (level == 0) break;
        assign = Upsample(assign, W, H, lw[size_t(level) - 1], lh[size_t(level) - 1]);
    }

    std::vector<uint16_t> indices(assign.begin(), assign.end());
    std::vector<Vec4> vecs(n);
    for (int v = 0; v < N; ++v)
        for (int z = 0; z < 4; ++z) vecs[size_t(v)][size_t(z)] = palette[size_t(v)][size_t(z)];
    ColorPalette pal;
    VectorsToPalette(vecs, pal, st, c);
    return WriteSpatialResult(target, pal, indices, pixels, st, n);
}

} // namespace zerimo
