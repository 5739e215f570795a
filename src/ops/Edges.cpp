/*
 * Builds an edge map in 24bppRGB or 32bppARGB. Each interior byte becomes the largest absolute
 * difference across the four pairs of opposite neighbours in the same channel, and rows are split
 * among threads. Pixels in the outer rows and columns are not written by this code.
 */
#include "ops/Edges.h"

#include "imaging/LockedBits.h"
#include "imaging/Parallel.h"

#include <algorithm>
#include <cstdlib>

namespace zerimo {

using namespace imaging;

std::shared_ptr<Image> ExtractEdges(Image& source, PixelFormat format) {
    // Only these two layouts have a fixed byte stride per pixel that the neighbour arithmetic
    // below relies on.
    if (format != PixelFormat24bppRGB && format != PixelFormat32bppARGB) return nullptr;
    const uint32_t w = source.GetWidth(), h = source.GetHeight();
    auto dst = Image::CreateBitmap(int32_t(w), int32_t(h), format);
    if (!Image::Usable(dst)) return nullptr;
    LockedBits inLock(source, ImageLockModeRead, format);
    if (!inLock.ok()) return nullptr;
    LockedBits outLock(*dst, ImageLockModeWrite, format);
    if (!outLock.ok()) return nullptr;
    const BitmapData &in = inLock.data(), &out = outLock.data();
    const int b = format == PixelFormat32bppARGB ? 4 : 3;
    // Images narrower or shorter than 3 have no interior pixel, so the bitmap is returned without
    // any pixel written.
    if (h >= 3 && w >= 3) {
        ParallelRows(int(h - 2), uint64_t(w) * h, [&](int first, int last) {
            for (int r = first; r < last; ++r) {
                // Work index r maps to image row r + 1, so row 0 and row h - 1 are never computed.
                const uint32_t y = uint32_t(r) + 1;
                const uint8_t* mid = static_cast<const uint8_t*>(in.Scan0) + ptrdiff_t(y) * in.Stride;
                const uint8_t* up = mid - in.Stride;
                const uint8_t* down = mid + in.Stride;
                uint8_t* o = static_cast<uint8_t*>(out.Scan0) + ptrdiff_t(y) * out.Stride;
                // Index i walks bytes of columns 1 to w - 2. In 32-bit images that includes the
                // alpha byte, which is handled like any other channel.
                for (int i = b; i < int(w - 1) * b; ++i) {
                    const int ne = up[i + b], sw = down[i - b], se = down[i + b], nw = up[i - b];
                    const int n = up[i], s = down[i], e = mid[i + b], wv = mid[i - b];
                    // With north 10 and south 200 the vertical pair alone gives 190, and the
                    // output is the largest of the four pair differences.
                    int m = std::abs(ne - sw);
                    m = std::max(m, std::abs(se - nw));
                    m = std::max(m, std::abs(n - s));
                    m = std::max(m, std::abs(e - wv));
                    o[i] = uint8_t(m);
                }
            }
        });
    }
    return dst;
}

} // namespace zerimo
