/*
 * Pixel-level colour edits on images: a contrast-stretched grey copy, a property marker, a red-eye
 * rectangle, near-colour replacement, and dot and text drawing through Graphics. GrayScaleImage
 * and ReplaceColors lock pixels and work on them directly, and ReplaceColors spreads rows across
 * threads. PaintDots and DrawTextAt set anti-aliasing and quality modes on a Graphics made from
 * the image before drawing.
 */
#include "ops/ColorConvert.h"

#include "imaging/LockedBits.h"
#include "imaging/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

namespace zerimo {

using namespace imaging;

std::shared_ptr<Image> GrayScaleImage(Image& src) {
    const PixelFormat own = src.GetPixelFormat();
    const uint32_t bits = GetPixelFormatSize(own);
    // Formats of other sizes are cloned into 32bppARGB so that every pixel has at least blue,
    // green and red bytes at offsets 0 to 2.
    const PixelFormat f = (bits == 24 || bits == 32) ? own : PixelFormat32bppARGB;
    const uint32_t w = src.GetWidth(), h = src.GetHeight();
    auto copy = src.Clone(Rect{0, 0, int32_t(w), int32_t(h)}, f);
    // Only a bitmap can be locked for pixel access, so any other clone is refused.
    if (!copy || copy->GetType() != ImageTypeBitmap) return nullptr;
    LockedBits lock(*copy, ImageLockModeRead | ImageLockModeWrite, copy->GetPixelFormat());
    if (!lock.ok()) return nullptr;
    const BitmapData& d = lock.data();
    const int b = int(GetPixelFormatSize(d.PixelFormat) / 8);
    float lo = 255.0f, hi = 0.0f;
    for (uint32_t y = 0; y < d.Height; ++y) {
        const uint8_t* p = lock.Row(y);
        for (uint32_t x = 0; x < d.Width; ++x, p += b) {
            // Nearly transparent pixels are left out of the range. A 3-byte pixel has no alpha and
            // always counts.
            if (b > 3 && p[3] <= 15) continue;
            lo = std::min(lo, float(p[1]));
            hi = std::max(hi, float(p[1]));
        }
    }
    // An empty range has no stretch to make: the green channel stays as it is.
    float s = 1.0f;
    // With no counting pixels lo stays 255 and hi stays 0. In that case, as with a single green
    // value, lo becomes 0 and s stays 1, so green is copied unchanged.
    if (hi > lo)
        s = 255.0f / (hi - lo);
    else
        lo = 0.0f;
    for (uint32_t y = 0; y < d.Height; ++y) {
        uint8_t* p = lock.Row(y);
        for (uint32_t x = 0; x < d.Width; ++x, p += b) {
            // The result truncates toward zero: lo 50 and hi 150 give s = 2.55, so green 100
            // becomes 127.
            const int g = int((float(p[1]) - lo) * s);
            // Blue, green and red all take the stretched green. The alpha byte is left as it is.
            p[0] = p[1] = p[2] = uint8_t(g);
        }
    }
    // Unlocks before returning so the pixels are written back to the copy while the copy is still
    // referenced.
    lock.Unlock();
    return copy;
}

Status SetGrayscaleMarker(Image& image) {
    uint16_t value = GrayscaleMarkerValue;
    PropertyItem item;
    item.id = PropertyTagThreshHolding;
    item.type = PropertyTagTypeShort;
    // The length is in bytes: two bytes hold one 16-bit value.
    item.length = sizeof value; // one SHORT
    item.value = &value;
    return image.SetPropertyItem(item);
}

// For x = 1.5 and w = 2.2, left is 1 and right is ceil(2.2) + 1 = 4.
RECT RedEyeArea(float x, float y, float w, float h) {
    const float fx = std::floor(x), fy = std::floor(y);
    RECT r;
    r.left = int32_t(fx);
    r.top = int32_t(fy);
    r.right = int32_t(std::ceil(w) + fx);
    r.bottom = int32_t(std::ceil(h) + fy);
    return r;
}

ARGB ReplaceColor(ARGB pixel, ARGB oldColor, ARGB newColor) {
    const int pr = RedOf(pixel), pg = GreenOf(pixel), pb = BlueOf(pixel);
    const int orr = RedOf(oldColor), og = GreenOf(oldColor), ob = BlueOf(oldColor);
    // Any channel 64 or more away leaves the pixel untouched. Alpha never takes part in the test.
    if (std::abs(pr - orr) >= 64 || std::abs(pg - og) >= 64 || std::abs(pb - ob) >= 64) return pixel;
    // The new colour is shifted by the pixel's offset from the old one. Old (200, 0, 0), new (0,
    // 0, 200) and pixel (210, 10, 5) give (0, 0, 195) after clamping.
    auto mix = [](int n, int o, int p) { return uint8_t(std::clamp(n + o - p, 0, 255)); };
    return MakeARGB(AlphaOf(pixel), mix(RedOf(newColor), orr, pr), mix(GreenOf(newColor), og, pg),
                    mix(BlueOf(newColor), ob, pb));
}

std::optional<int64_t> ReplaceColors(Image& image, ARGB oldColor, ARGB newColor) {
    // Whatever the image's own format, the rows are handled as 32bppARGB.
    LockedBits lock(image, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB);
    if (!lock.ok()) return std::nullopt;
    const BitmapData& d = lock.data();
    std::atomic<int64_t> changed{0};
    // Each chunk counts its changes locally and adds them to the shared atomic once, so threads
    // touch the atomic only once per chunk.
    ParallelRows(int(d.Height), uint64_t(d.Width) * d.Height, [&](int first, int last) {
        int64_t n = 0;
        for (int y = first; y < last; ++y) {
            auto* p = reinterpret_cast<ARGB*>(lock.Row(uint32_t(y)));
            for (uint32_t x = 0; x < d.Width; ++x) {
                const ARGB v = ReplaceColor(p[x], oldColor, newColor);
                n += v != p[x];
                p[x] = v;
            }
        }
        changed += n;
    });
    lock.Unlock();
    return changed.load();
}

// A failing dot does not stop the rest. The status returned is the last failure, or Ok.
Status PaintDots(Image& image, const std::vector<PointF>& points, ARGB color) {
    auto g = Graphics::FromImage(&image);
    if (Status s = g->GetLastStatus(); s != Ok) return s;
    g->SetInterpolationMode(InterpolationModeHighQualityBicubic);
    g->SetCompositingQuality(CompositingQualityHighQuality);
    g->SetSmoothingMode(SmoothingModeAntiAlias);
    g->SetPixelOffsetMode(PixelOffsetModeHighQuality);
    const SolidBrush brush(color);
    Status result = Ok;
    for (const PointF& p : points) {
        // A 6 by 6 ellipse whose corner is 3 pixels up and left of the point, which centres it on
        // the point.
        const Status s = g->FillEllipse(&brush, RectF{p.X - 3.0f, p.Y - 3.0f, 6.0f, 6.0f});
        if (s != Ok) result = s;
    }
    return result;
}

Status DrawTextAt(Image& image, const std::string& text, const Font& font, PointF origin, ARGB color) {
    auto g = Graphics::FromImage(&image);
    if (Status s = g->GetLastStatus(); s != Ok) return s;
    g->SetSmoothingMode(SmoothingModeAntiAlias);
    g->SetInterpolationMode(InterpolationModeHighQualityBicubic);
    g->SetPixelOffsetMode(PixelOffsetModeHighQuality);
    g->SetTextRenderingHint(TextRenderingHintAntiAliasGridFit);
    const SolidBrush brush(color);
    // The layout rectangle has zero size and only places the text at origin.
    return g->DrawString(text, &font, RectF{origin.X, origin.Y, 0, 0}, &brush);
}

} // namespace zerimo
