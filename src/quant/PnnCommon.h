#pragma once
// What the two pairwise-merge quantizers share: the start, the bins, their list and heap, the merge
// loop, the two-colour palette and the final write.

#include "imaging/Image.h"
#include "imaging/Progress.h"
#include "quant/PixelBridge.h"
#include "quant/QuantizerState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stop_token>
#include <vector>

namespace zerimo {

/// RGB to YUV, the rows giving Y, U and V.
constexpr float kYuv[3][3] = {
    {0.299f, 0.587f, 0.114f}, {-0.14713f, -0.28886f, 0.436f}, {0.615f, -0.51499f, -0.10001f}};

template <class T> inline T Sqr(T v) {
    return v * v;
}

struct MergeBin {
    float a = 0, r = 0, g = 0, b = 0; // (alpha, L, a, b) in the CIELAB quantizer
    float mergeCost = 0;
    float weight = 0;
    int nearest = 0;
    int next = 0, prev = 0;
    int searchedAt = 0;
    int mergedAt = 0;
};

constexpr int kAbsorbed = 0xFFFF;

/// The unmerged bins in index order, one array per channel (as `Channels` gives a bin's four) and
/// one of weights, so that a merge-partner search reads them a group at a time. An absorbed bin
/// stays as a NaN weight until the next compaction (a NaN cost never wins); past the end lie
/// kPadding entries of NaN weight, room for whole groups.
template <class T, size_t kPadding, class Channels> struct MergeCandidates {
    std::vector<int> ids;
    std::array<std::vector<T>, 4> ch;
    std::vector<float> w;
    std::vector<int> pos; // of each bin in the arrays
    size_t dead = 0;

    void Build(const std::vector<MergeBin>& bins, int m) {
        const size_t n = size_t(std::max(m, 0));
        pos.resize(n), ids.resize(n), w.resize(n);
        for (auto& v : ch) v.resize(n);
        for (size_t i = 0; i < n; ++i) {
            pos[i] = ids[i] = int(i);
            Update(int(i), bins[i], bins[i].weight);
        }
        Pad(n);
    }
    void Update(int t, const MergeBin& bin, float weight) {
        const size_t k = size_t(pos[size_t(t)]);
        const std::array<T, 4> v = Channels{}(bin);
        for (size_t c = 0; c < 4; ++c) ch[c][k] = v[c];
        w[k] = weight;
    }
    void Remove(int u) {
        w[size_t(pos[size_t(u)])] = std::numeric_limits<float>::quiet_NaN();
        if (++dead * 4 <= ids.size()) return;
        size_t n = 0;
        for (size_t k = 0; k < ids.size(); ++k) {
            if (std::isnan(w[k])) continue;
            ids[n] = ids[k], w[n] = w[k];
            for (auto& v : ch) v[n] = v[k];
            pos[size_t(ids[n])] = int(n);
            ++n;
        }
        ids.resize(n);
        Pad(n);
    }

  private:
    void Pad(size_t n) {
        for (auto& v : ch) {
            v.resize(n);
            v.resize(n + kPadding, T(0));
        }
        w.resize(n);
        w.resize(n + kPadding, std::numeric_limits<float>::quiet_NaN());
        dead = 0;
    }
};

/// Moves the occupied bins to the front as means; returns their number.
inline int CompactBins(std::vector<MergeBin>& bins) {
    int m = 0;
    for (size_t i = 0; i < bins.size(); ++i) {
        MergeBin& b = bins[i];
        if (!(b.weight > 0)) continue;
        const float d = 1.0f / b.weight;
        b.a *= d;
        b.r *= d;
        b.g *= d;
        b.b *= d;
        bins[size_t(m++)] = b;
    }
    return m;
}

/// Links the first m bins in order and replaces each weight by its transformed value.
inline void LinkBins(std::vector<MergeBin>& bins, int m, float (*transform)(float)) {
    for (int i = 0; i < m; ++i) {
        MergeBin& b = bins[size_t(i)];
        if (transform) b.weight = transform(b.weight);
        b.next = i + 1 < m ? i + 1 : 0;
        if (i + 1 < m) bins[size_t(i) + 1].prev = i;
    }
}

/// 1-based min-heap on mergeCost; heap[0] holds the size.
inline void HeapInsert(std::vector<int>& heap, const std::vector<MergeBin>& bins, int i) {
    int l = ++heap[0];
    const float cost = bins[size_t(i)].mergeCost;
    while (l > 1 && bins[size_t(heap[size_t(l / 2)])].mergeCost > cost) {
        heap[size_t(l)] = heap[size_t(l / 2)];
        l /= 2;
    }
    heap[size_t(l)] = i;
}

/// Merges until `merges` merges are done. find(t) recomputes the partner of bin t; merge(t, u, w1,
/// w2) sets t's channels. False when stopped.
template <class Find, class Merge>
bool MergeLoop(std::vector<int>& heap, std::vector<MergeBin>& bins, int merges, std::stop_token stop,
               const imaging::Progress& progress, Find&& find, Merge&& merge) {
    for (int i = 0; i < merges;) {
        if ((i & 255) == 0) {
            if (stop.stop_requested()) return false;
            progress.Report(uint64_t(i), uint64_t(merges));
        }
        int t;
        for (;;) {
            t = heap[1];
            MergeBin& tb = bins[size_t(t)];
            const MergeBin& ub = bins[size_t(tb.nearest)];
            if (tb.searchedAt >= tb.mergedAt && ub.mergedAt <= tb.searchedAt) break;
            if (tb.mergedAt == kAbsorbed) {
                t = heap[1] = heap[size_t(heap[0]--)];
            } else {
                find(t);
                tb.searchedAt = i;
            }
            const float err = bins[size_t(t)].mergeCost;
            int l = 1;
            for (int l2; (l2 = l + l) <= heap[0]; l = l2) {
                if (l2 < heap[0] &&
                    bins[size_t(heap[size_t(l2)])].mergeCost > bins[size_t(heap[size_t(l2) + 1])].mergeCost)
                    ++l2;
                if (err <= bins[size_t(heap[size_t(l2)])].mergeCost) break;
                heap[size_t(l)] = heap[size_t(l2)];
            }
            heap[size_t(l)] = t;
        }
        MergeBin& tb = bins[size_t(t)];
        MergeBin& ub = bins[size_t(tb.nearest)];
        const float w1 = tb.weight, w2 = ub.weight;
        merge(tb, ub, w1, w2);
        tb.weight = w1 + w2;
        tb.mergedAt = ++i;
        bins[size_t(ub.prev)].next = ub.next;
        bins[size_t(ub.next)].prev = ub.prev;
        ub.mergedAt = kAbsorbed;
    }
    return true;
}

/// What the start gives both quantizers: the source's size and pixels, the count of its
/// semi-transparent pixels and a palette of the asked-for length.
struct PnnInput {
    int width = 0, height = 0;
    size_t count = 0;
    std::vector<imaging::ARGB> pixels;
    int semi = 0;
    imaging::ColorPalette palette;
};

/// The start both quantizers share: the pixels read, the palette made `n` entries long and the
/// channel weights set: the luminance weights above 32 colours, equal weights at or below. False
/// when the pixels cannot be read.
inline bool StartPnn(imaging::Image& source, PnnState& st, uint32_t n, PnnInput& in) {
    in.width = int(source.GetWidth());
    in.height = int(source.GetHeight());
    in.count = size_t(in.width) * size_t(in.height);
    if (!ReadQuantizerPixels(source, st, 15, n, in.pixels, in.semi)) return false;
    in.palette.Entries.assign(n, 0);
    if (n > 32) {
        st.PR = double(0.299f), st.PG = double(0.587f), st.PB = double(0.114f);
    } else {
        st.PA = st.PR = st.PG = st.PB = 1;
    }
    return true;
}

/// Black and white, or the transparent colour and black.
inline void FixedTwoColorPalette(imaging::ColorPalette& palette, const TransparencyState& st) {
    if (palette.Entries.size() < 2) palette.Entries.resize(2);
    if (st.transparentPixelIndex < 0) {
        palette.Entries[0] = 0xFF000000;
        palette.Entries[1] = 0xFFFFFFFF;
    } else {
        palette.Entries[0] = st.transparentColor;
        palette.Entries[1] = 0xFF000000;
    }
}

/// The transparent fix-up and the write: indices into an indexed target, packed colours into a
/// high-colour one. `pixels` are the colours that were mapped.
inline bool WriteResult(imaging::Image& target, imaging::ColorPalette& palette,
                        std::vector<uint16_t>& indices, const std::vector<imaging::ARGB>& pixels, uint32_t n,
                        const TransparencyState& st) {
    // The target's own depth decides, not a colour count that the palette build lowered: a few
    // colours asked of a high-colour target are still written as high colour.
    if (imaging::IsIndexedPixelFormat(target.GetPixelFormat())) {
        if (st.transparentPixelIndex >= 0) {
            const uint16_t k = indices[size_t(st.transparentPixelIndex)];
            if (n > 2) {
                // The mappings keep opaque pixels off entry 0 but find a transparent pixel's entry by
                // colour, and transparent pixels stored as black find opaque black's. Such an entry
                // is not the transparent pixels' to give the transparent colour.
                bool shared = false;
                for (size_t i = 0; i < indices.size() && !shared; ++i)
                    shared = indices[i] == k && (pixels[i] >> 24) >= 16;
                if (shared)
                    TransparentFixUp(palette, indices, pixels, st);
                else
                    palette.Entries[k] = st.transparentColor;
            } else if (palette.Entries[k] != st.transparentColor) {
                std::swap(palette.Entries[0], palette.Entries[1]);
            }
        }
        return WriteIndexedImage(target, palette, indices, st.transparentPixelIndex >= 0);
    }
    std::vector<uint32_t> values(indices.size());
    const imaging::ARGB* e = palette.Entries.data();
    for (size_t i = 0; i < indices.size(); ++i) {
        const imaging::ARGB c = e[indices[i]];
        if (st.hasSemiTransparency) {
            values[i] = c;
        } else if (st.transparentPixelIndex >= 0) {
            values[i] = ((c >> 31) << 15) | (((c >> 19) & 0x1F) << 10) | (((c >> 11) & 0x1F) << 5) |
                        ((c >> 3) & 0x1F);
        } else {
            values[i] = (((c >> 19) & 0x1F) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F);
        }
    }
    return WriteHighColorImage(target, values, st.hasSemiTransparency, st.transparentPixelIndex);
}

} // namespace zerimo
