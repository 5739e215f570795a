#include "ops/BoxShrink.h"

#include "imaging/Parallel.h"
#include "imaging/RowSums.h"

#include <vector>

namespace zerimo {

using namespace imaging;

namespace {

/// 32-bit pixels as alpha and alpha-weighted colours.
void AddRow32(const uint8_t* row, uint32_t width, uint64_t* columns) {
    for (uint32_t x = 0; x < width; ++x, row += 4, columns += 4) {
        const uint32_t a = row[3];
        columns[0] += row[0] * a, columns[1] += row[1] * a, columns[2] += row[2] * a, columns[3] += a;
    }
}

} // namespace

std::shared_ptr<Image> BoxShrink(Image& src, uint32_t factor) {
    const uint32_t w = src.GetWidth(), h = src.GetHeight();
    if (factor == 0 || w == 0 || h == 0) return nullptr;
    const uint32_t ow = (w + factor - 1) / factor, oh = (h + factor - 1) / factor;
    // 24-bit pixels are read as they are; anything else, and blocks too tall for 16-bit column
    // sums, through the 32-bit view of the frame.
    const bool alpha = src.GetPixelFormat() != PixelFormat24bppRGB || factor > 257;
    BitmapData in;
    if (src.LockBits(nullptr, ImageLockModeRead, alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB, &in) !=
        Ok)
        return nullptr;
    auto dst = Image::CreateBitmap(int32_t(ow), int32_t(oh), PixelFormat32bppARGB);
    BitmapData out;
    if (!Image::Usable(dst) || dst->LockBits(nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &out) != Ok) {
        src.UnlockBits(&in);
        return nullptr;
    }
    const size_t channels = alpha ? 4 : 3;
    ParallelRows(int(oh), uint64_t(w) * h, [&](int first, int last) {
        std::vector<uint16_t> narrow(alpha ? 0 : size_t(w) * 3);
        std::vector<uint64_t> wide(alpha ? size_t(w) * 4 : 0);
        for (int oy = first; oy < last; ++oy) {
            std::fill(narrow.begin(), narrow.end(), uint16_t(0));
            std::fill(wide.begin(), wide.end(), uint64_t(0));
            const uint32_t y0 = uint32_t(oy) * factor, y1 = std::min(h, y0 + factor);
            for (uint32_t y = y0; y < y1; ++y) {
                const uint8_t* row = static_cast<const uint8_t*>(in.Scan0) + ptrdiff_t(y) * in.Stride;
                alpha ? AddRow32(row, w, wide.data()) : imaging::AddBytes(row, narrow.data(), size_t(w) * 3);
            }
            auto* o =
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out.Scan0) + ptrdiff_t(oy) * out.Stride);
            for (uint32_t ox = 0; ox < ow; ++ox) {
                const uint32_t x0 = ox * factor, x1 = std::min(w, x0 + factor);
                uint64_t s[4] = {0, 0, 0, 0};
                for (uint32_t x = x0; x < x1; ++x)
                    for (size_t c = 0; c < channels; ++c) s[c] += alpha ? wide[x * 4 + c] : narrow[x * 3 + c];
                const uint64_t n = uint64_t(x1 - x0) * (y1 - y0);
                // Colours divide by the alpha they were weighted with; a fully transparent block is 0.
                const uint64_t div = alpha ? s[3] : n;
                auto channel = [&](uint64_t v) { return div ? uint32_t((v + div / 2) / div) : 0u; };
                const uint32_t a = alpha ? uint32_t((s[3] + n / 2) / n) : 255u;
                o[ox] = a << 24 | channel(s[2]) << 16 | channel(s[1]) << 8 | channel(s[0]);
            }
        }
    });
    dst->UnlockBits(&out);
    src.UnlockBits(&in);
    return dst;
}

} // namespace zerimo
