/*
 * Creates image effects by id, applies red-eye correction and draws an image through an optional
 * effect. SetParameters must run before Apply, because it fills the list of areas that Apply works
 * on. DrawImageFX runs the effect on a full-size 32bppARGB clone, then draws that clone with the
 * graphics' transform temporarily extended.
 */
#include "imaging/Effects.h"
#include "imaging/LockedBits.h"

#include <algorithm>

namespace imaging {

// Only the red-eye id yields an effect; any other id gives null.
std::unique_ptr<Effect> Effect::Create(const Guid& id) {
    if (id == RedEyeCorrectionEffectGuid) return std::make_unique<RedEyeCorrectionEffect>();
    return nullptr;
}

// The block is accepted only when it names 1 to 1048576 areas, has a non-null area array and
// `size` equals (numberOfAreas + 1) * 16; for 2 areas that is 48. The areas are copied, so the
// caller's array need not outlive the call.
Status RedEyeCorrectionEffect::SetParameters(const void* params, uint32_t size) {
    if (!params) return InvalidParameter;
    const auto* p = static_cast<const RedEyeCorrectionParams*>(params);
    if (p->numberOfAreas == 0 || p->numberOfAreas > (1u << 20) || !p->areas ||
        uint64_t(size) != (uint64_t(p->numberOfAreas) + 1) * 16)
        return InvalidParameter;
    areas_.assign(p->areas, p->areas + p->numberOfAreas);
    return Ok;
}

namespace {

// How clearly red a pixel is: 0 below the threshold, 1 for a saturated red.
float Redness(int r, int g, int b) {
    const int other = std::max(g, b);
    if (r < 64) return 0.0f;
    // The larger of green and blue is the reference, and the max with 1 keeps a black reference
    // from dividing by zero. A ratio of 1.5 gives 0 and 2.3 or more gives 1: r=120, g=60, b=40
    // gives ratio 2 and (2 - 1.5) / 0.8 = 0.625.
    const float ratio = float(r) / float(std::max(other, 1));
    return std::clamp((ratio - 1.5f) / 0.8f, 0.0f, 1.0f);
}

} // namespace

Status RedEyeCorrectionEffect::Apply(Image& bitmap) const {
    const int32_t w = int32_t(bitmap.GetWidth()), h = int32_t(bitmap.GetHeight());
    for (const RECT& a : areas_) {
        // Areas are clamped to the image, and one that lies wholly outside or has no size is
        // skipped rather than failing the call.
        const int32_t left = std::max(a.left, 0), top = std::max(a.top, 0);
        const int32_t right = std::min(a.right, w), bottom = std::min(a.bottom, h);
        if (left >= right || top >= bottom) continue;
        Rect r{left, top, right - left, bottom - top};
        // Each area is locked, changed and unlocked on its own, so an area that overlaps an
        // earlier one sees that area's corrections.
        LockedBits lock(bitmap, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &r);
        if (!lock.ok()) return lock.status();
        for (uint32_t y = 0; y < lock.data().Height; ++y) {
            uint8_t* p = lock.Row(y);
            for (uint32_t x = 0; x < lock.data().Width; ++x, p += 4) {
                // In the locked bytes, blue, green and red sit at offsets 0, 1 and 2. Red moves
                // toward the mean of green and blue by k: R=200, G=80, B=60 gives k=1 and target
                // 70, so R becomes 70. Alpha is never touched.
                const float k = Redness(p[2], p[1], p[0]);
                if (k <= 0.0f) continue;
                const float target = (float(p[1]) + float(p[0])) * 0.5f;
                p[2] = uint8_t(float(p[2]) + (target - float(p[2])) * k + 0.5f);
            }
        }
        // A failed unlock ends the call, and areas after it are left unchanged.
        if (Status s = lock.Unlock(); s != Ok) return s;
    }
    return Ok;
}

Status DrawImageFX(Graphics& graphics, Image* image, const RectF* sourceRect, const Matrix* xForm,
                   const Effect* effect, const ImageAttributes* imageAttributes, Unit srcUnit) {
    // Only pixel source units are taken, and no source rectangle means the whole image.
    if (!image || srcUnit != UnitPixel) return InvalidParameter;
    const RectF whole{0, 0, float(image->GetWidth()), float(image->GetHeight())};
    const RectF src = sourceRect ? *sourceRect : whole;
    std::shared_ptr<Image> copy;
    if (effect) {
        // The effect's areas are in image pixels, so it runs on a copy of the whole image.
        copy = image->Clone(Rect{0, 0, int32_t(image->GetWidth()), int32_t(image->GetHeight())},
                            PixelFormat32bppARGB);
        if (Status s = copy->GetLastStatus(); s != Ok) return s;
        if (Status s = effect->Apply(*copy); s != Ok) return s;
    }
    // The transform is saved first and restored after the draw, so xForm affects this call only; a
    // failed GetTransform ends the call before anything is drawn.
    Matrix saved;
    if (Status s = graphics.GetTransform(&saved); s != Ok) return s;
    // Prepended, so xForm acts on the image's coordinates before the graphics' own transform.
    if (xForm) graphics.MultiplyTransform(xForm, MatrixOrderPrepend);
    // The source rectangle also serves as the destination, so at an identity transform the pixels
    // land where they sit in the image.
    Status s = graphics.DrawImage(copy ? copy.get() : image, src, src.X, src.Y, src.Width, src.Height,
                                  UnitPixel, imageAttributes);
    graphics.SetTransform(&saved);
    return s;
}

} // namespace imaging
