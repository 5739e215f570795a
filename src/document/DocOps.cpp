// The document's image operations: adjustments and their bake, filters, geometry, colour
// conversions and the edits of the mouse tools. Each ends in SetImage with the undo behaviour of
// its command.

#include "document/ZerimoDoc.h"

#include "imaging/Effects.h"
#include "imaging/Graphics.h"
#include "ops/Bake.h"
#include "ops/ColorConvert.h"
#include "ops/Edges.h"
#include "ops/Geometry.h"

namespace zerimo {

using namespace imaging;

namespace {

// These are the formats that a Graphics is drawn into here: valid, not palette-based, and neither
// 16-bit grey nor CMYK. Any other format is redrawn in 32bppARGB.
bool Drawable(PixelFormat f) {
    return IsValidPixelFormat(f) && !IsIndexedPixelFormat(f) && f != PixelFormat16bppGrayScale &&
           f != PixelFormat32bppCMYK;
}

// The whole image as a float rectangle, as Clone takes it.
RectF WholeOf(const Image& img) {
    return RectF{0, 0, float(img.GetWidth()), float(img.GetHeight())};
}

/// Items that an image may lack are no error of the image's: the property copier would skip it.
void DropOrientation(Image& img) {
    img.RemovePropertyItem(PropertyTagOrientation);
    // The status left by removing a tag the image lacks is read and dropped here, so the status
    // checks that follow in the callers do not see it.
    img.GetLastStatus();
}

// For example, a transparent image is redrawn in 32bppARGB and an opaque one in 24bppRGB;
// rotation, resizing, edges and soften all draw into this format.
PixelFormat RedrawFormat(bool transparency) {
    return transparency ? PixelFormat32bppARGB : PixelFormat24bppRGB;
}

} // namespace

// ---- pending adjustments -------------------------------------------------------------------------

CAdjustmentState& CZerimoDoc::Adjustments() {
    // Created on first use and owned by the document; later calls return the same object.
    if (!ownAdjustments) ownAdjustments = std::make_unique<CAdjustmentState>();
    return *ownAdjustments;
}

void CZerimoDoc::OnFilterChanged(uint32_t w) {
    // The filter handler reports when the blur preview must be remade; any other change only needs
    // a redraw.
    if (zerimo::OnFilterChanged(w, Adjustments(), Pending())) {
        StartBlurPreview();
        return;
    }
    host.RedrawWindow();
}

void CZerimoDoc::OnBalanceChanged(uint32_t w) {
    if (zerimo::OnBalanceChanged(w, Adjustments(), Pending())) host.RedrawWindow();
}

void CZerimoDoc::OnNegate() {
    // Negate only toggles a pending display adjustment; the pixels change when BakeAdjustments
    // runs.
    ToggleNegate(Adjustments().negateOn, Pending());
    host.RedrawWindow();
}

void CZerimoDoc::OnSepiaTone() {
    // Sepia is set as a pending adjustment and baked at once, so it lands as an image change
    // rather than staying pending.
    SetSepiaAdjustment(Pending());
    BakeAdjustments();
}

void CZerimoDoc::BakeAdjustments() {
    // With nothing pending there is no bake and no reset of the filter and balance handlers.
    if (!adjustmentsPending) return;
    ImagePtr src = GetBitmap();
    // An empty adjustment (as Color Balance's reset leaves one) would redraw the pixels unchanged;
    // for a palette image it would reduce the colours once more.
    if (src && !displayAttributes.BitmapAdjustment().IsNoOp()) {
        const PixelFormat f = src->GetPixelFormat();
        // Palette images are drawn in true colour and reduced again; an alpha that the pending
        // adjustment brings (Color Balance) is kept instead of being flattened onto white.
        PixelFormat work = f;
        // For example, an 8bpp palette source is worked in 32bppARGB. So is a 24bppRGB source
        // while the document has transparency. A 32bppARGB source is worked in its own format.
        if (!Drawable(f) || (hasTransparency && !IsAlphaPixelFormat(f))) work = PixelFormat32bppARGB;
        ImagePtr dst = CreateBlankBitmap(src.get(), work, nullptr);
        if (Image::Usable(dst)) {
            // If the bake fails, the source is drawn instead through the same display attributes
            // onto a cleared canvas of the working format, blended over it.
            if (BakeAdjustmentInto(*dst, *src, displayAttributes) != Ok) {
                auto g = Graphics::FromImage(dst.get());
                g->Clear(0x00FFFFFF);
                g->SetCompositingMode(CompositingModeSourceOver);
                g->SetCompositingQuality(CompositingQualityHighSpeed);
                const Rect all{0, 0, int32_t(src->GetWidth()), int32_t(src->GetHeight())};
                g->DrawImage(src.get(), all, 0, 0, all.Width, all.Height, UnitPixel, &displayAttributes);
                // The drawing status is read and dropped; the canvas is committed either way.
                dst->GetLastStatus();
            }
            // No undo step is recorded here; the history's current step takes the image below
            // instead.
            SetImage(dst, false);
            // Until a colour reduction is at hand the baked image stays in true colour.
            if (IsIndexedPixelFormat(f)) ConvertTo(f, false);
            // The bake takes no undo step of its own; the current step takes its image instead, so
            // the document counts as changed and neither undo nor redo comes back without the bake.
            CDocVars state;
            state.bitmap = bitmap;
            current = history->ReplaceCurrent(state);
        }
    }
    // Both handlers run with 0 even when nothing was baked (no image, or a no-op adjustment). The
    // filter handler then starts a blur preview or redraws.
    OnFilterChanged(0);
    OnBalanceChanged(0);
}

// ---- blur and sharpen ------------------------------------------------------------------------------

bool CZerimoDoc::StartBlurPreview() {
    CAdjustmentState& v = Adjustments();
    ImagePtr src = GetBitmap();
    if (!src) return false;
    // The engine's callbacks are bound again on each start. Its messages go through the host, its
    // whole result to OnBlurReady, and its on-screen part to OnBlurPatch.
    v.blurEngine.SetOwner([this](uint32_t m, std::function<void()> h) { host.PostToView(m, std::move(h)); },
                          [this](ImagePtr result) { OnBlurReady(std::move(result)); },
                          [this](PreviewPatch patch) { OnBlurPatch(std::move(patch)); });
    const SliderSet& s = v.blur.sliders;
    // What is on screen is made first, so that a change shows before the whole image is done.
    PreviewArea shown;
    const bool onScreen = host.ShownArea(shown.rect, shown.zoom);
    // When the host shows no area, a null area is passed and the preview is made for the whole
    // image.
    return v.blurEngine.StartJob(src, v.blur.selection == 1, s.Value(IDC_BLUR_RADIUS),
                                 s.Value(IDC_BLUR_DEPTH), v.blur.Mask(), onScreen ? &shown : nullptr);
}

void CZerimoDoc::OnBlurPatch(PreviewPatch patch) {
    // The view paints it over the image as it is: WM_BLURPART changes no pixel of the image.
    previewPatch = std::move(patch);
}

void CZerimoDoc::OnBlurReady(ImagePtr result) {
    // A whole result replaces any partial on-screen patch.
    previewPatch = {};
    Adjustments().blurEngine.convertedSource.reset();
    if (result) {
        ImagePtr shown = previewImage ? previewImage : GetBitmap();
        // A result that is the image already shown is not stored. For example, with no
        // previewImage and a result equal to the bitmap, previewImage stays null and a commit
        // changes nothing.
        if (result != shown) previewImage = std::move(result);
    }
    host.RedrawWindow();
}

void CZerimoDoc::CommitBlurPreview() {
    // The engine is closed and the patch dropped first; only then is the preview moved into the
    // document as an undoable step. Without a preview only a redraw follows.
    Adjustments().blurEngine.Close();
    previewPatch = {};
    if (previewImage) {
        ImagePtr image = std::move(previewImage);
        previewImage.reset();
        SetImage(image, true);
    }
    host.RedrawWindow();
}

void CZerimoDoc::CancelBlurPreview() {
    CAdjustmentState& v = Adjustments();
    v.blur.sliders.ResetSliders();
    v.blurEngine.Close();
    // Runs with the sliders already reset, so the filter state matches the cleared preview.
    OnFilterChanged(0);
    previewImage.reset();
    previewPatch = {};
    RefreshTransparency();
    host.RedrawWindow();
}

// ---- geometry --------------------------------------------------------------------------------------

bool CZerimoDoc::RotateFlipImage(RotateFlipType type) {
    ImagePtr src = GetBitmap();
    if (!src) return false;
    // A clone is rotated, so a failed rotation leaves the document's bitmap as it was.
    ImagePtr copy = src->Clone(WholeOf(*src), src->GetPixelFormat());
    if (!Image::Usable(copy) || copy->RotateFlip(type) != Ok) return false;
    SetImage(copy, false);
    RecordUndoStep();
    // The pixels now carry the turn, so the orientation tag is removed from the bitmap after the
    // step is recorded.
    DropOrientation(*bitmap);
    host.RedrawWindow();
    return true;
}

void CZerimoDoc::FinishRedrawn(ImagePtr image, PixelFormat sourceFormat) {
    // For example, an 8bpp palette source redrawn in 24bppRGB is converted back. A 16-bit grey or
    // CMYK source keeps the redrawn format and is committed at once with an undo step.
    const bool convertBack = image->GetPixelFormat() != sourceFormat &&
                             sourceFormat != PixelFormat16bppGrayScale &&
                             sourceFormat != PixelFormat32bppCMYK;
    if (!convertBack) {
        SetImage(image, true);
        return;
    }
    SetImage(image, false);
    // The conversion back records the step when its job completes; without one the true-colour
    // image is the edit.
    if (!ConvertTo(sourceFormat, true)) RecordUndoStep();
}

bool CZerimoDoc::RotateByDegree(double degrees) {
    ImagePtr src = GetBitmap();
    if (!src) return false;
    // The canvas grows to hold the turned image, which is drawn onto a blank bitmap of the redraw
    // format.
    const Size n = RotatedCanvasSize(src->GetWidth(), src->GetHeight(), degrees);
    const SizeF size{float(n.Width), float(n.Height)};
    ImagePtr dst = CreateBlankBitmap(src.get(), RedrawFormat(hasTransparency), &size);
    if (!Image::Usable(dst)) return false;
    DrawRotatedImage(*dst, *src, degrees);
    dst->GetLastStatus();
    FinishRedrawn(dst, src->GetPixelFormat());
    DropOrientation(*bitmap);
    return true;
}

bool CZerimoDoc::ResizeImage(float width, float height) {
    ImagePtr src = GetBitmap();
    // Comparing with ! also rejects NaN. For example, a width of 0.5 or NaN returns false before
    // anything is drawn.
    if (!src || !(width >= 1.0f) || !(height >= 1.0f)) return false;
    const SizeF size{width, height};
    ImagePtr dst = CreateBlankBitmap(src.get(), RedrawFormat(hasTransparency), &size);
    if (!Image::Usable(dst)) return false;
    DrawResizedImage(*dst, *src);
    dst->GetLastStatus();
    FinishRedrawn(dst, src->GetPixelFormat());
    return true;
}

bool CZerimoDoc::ResizeToScreen() {
    int sw = 0, sh = 0;
    host.ScreenSize(sw, sh);
    // Only the screen height is needed; ScreenProportionalSize derives the size from the image's
    // proportions.
    if (!bitmap || sh <= 0) return false;
    const SizeF s = ScreenProportionalSize(bitmap->GetWidth(), bitmap->GetHeight(), sh);
    return ResizeImage(s.Width, s.Height);
}

bool CZerimoDoc::StretchToScreen() {
    int sw = 0, sh = 0;
    host.ScreenSize(sw, sh);
    // Both screen sides are taken as they are, so the image's proportions are not kept.
    if (sw <= 0 || sh <= 0) return false;
    return ResizeImage(float(sw), float(sh));
}

bool CZerimoDoc::CropImage(RectF rect) {
    // A selection that starts left of or above the image starts at its edge.
    if (rect.X < 0) rect.Width += rect.X, rect.X = 0;
    if (rect.Y < 0) rect.Height += rect.Y, rect.Y = 0;
    // A selection lying wholly left of or above the image ends with a width or height of 0 or less
    // and is refused; NaN is refused too.
    if (!(rect.Width > 0) || !(rect.Height > 0)) return false;
    ImagePtr copy = CopyRegion(rect);
    if (!copy) return false;
    SetImage(copy, true);
    return true;
}

// ---- filters and colour conversions ----------------------------------------------------------------

bool CZerimoDoc::GrayScale() {
    ImagePtr src = GetBitmap();
    if (!src) return false;
    ImagePtr grey = GrayScaleImage(*src);
    if (!grey) return false;
    // The mark lets ConvertTo find PropertyTagThreshHolding later and send a 1-bit reduction of
    // this image to JobOtsu. The status is checked after marking, so a failed mark cancels the
    // command.
    SetGrayscaleMarker(*grey);
    if (grey->GetLastStatus() != Ok) return false;
    SetImage(grey, true);
    return true;
}

bool CZerimoDoc::ExtractEdgesCommand() {
    ImagePtr src = GetBitmap();
    if (!src) return false;
    const PixelFormat f = RedrawFormat(hasTransparency);
    ImagePtr work = src;
    // For example, an opaque 8bpp source is cloned to 24bppRGB, while a 24bppRGB source is used as
    // it is.
    if (src->GetPixelFormat() != f) work = src->Clone(WholeOf(*src), f);
    if (!Image::Usable(work)) return false;
    ImagePtr edges = ExtractEdges(*work, f);
    if (!Image::Usable(edges)) return false;
    SetImage(edges, true);
    return true;
}

bool CZerimoDoc::Soften(int jobType) {
    // Only job types from JobSoftenSmall to JobSoftenLarge, inclusive, are accepted.
    if (jobType < JobSoftenSmall || jobType > JobSoftenLarge) return false;
    ImagePtr src = GetBitmap();
    if (!src) return false;
    busy = 1;
    // Any running quantizer job is stopped first. busy stays 1 until the commit handler of
    // StartConversionJob clears it, and that commit records the undo step.
    quantizer.Stop();
    quantizer.dither = true;
    quantizer.source = src;
    quantizer.jobType = jobType;
    quantizer.targetFormat = RedrawFormat(hasTransparency);
    StartConversionJob();
    return true;
}

ImagePtr CZerimoDoc::DrawableCopy(bool alphaWhenTransparent) {
    ImagePtr src = GetBitmap();
    if (!src) return nullptr;
    PixelFormat f = src->GetPixelFormat();
    // For example, a 24bppRGB source with transparency is copied to 32bppARGB when alpha is asked
    // for, an 8bpp source always is, and an opaque 24bppRGB source keeps its format.
    if ((alphaWhenTransparent && hasTransparency) || !Drawable(f)) f = PixelFormat32bppARGB;
    ImagePtr copy = src->Clone(WholeOf(*src), f);
    return Image::Usable(copy) ? copy : nullptr;
}

bool CZerimoDoc::CorrectRedEye(float x, float y, float w, float h) {
    ImagePtr src = GetBitmap();
    if (!src) return false;
    const PixelFormat f = src->GetPixelFormat();
    ImagePtr dst = CreateBlankBitmap(src.get(), Drawable(f) ? f : PixelFormat32bppARGB, nullptr);
    if (!Image::Usable(dst)) return false;
    auto g = Graphics::FromImage(dst.get());
    if (g->GetLastStatus() != Ok) return false;
    const Matrix identity;
    RECT area = RedEyeArea(x, y, w, h);
    RedEyeCorrectionParams params;
    params.numberOfAreas = 1;
    params.areas = &area;
    std::unique_ptr<Effect> effect = Effect::Create(RedEyeCorrectionEffectGuid);
    if (!effect || effect->SetParameters(&params, (params.numberOfAreas + 1) * 16) != Ok) return false;
    const RectF source = WholeOf(*dst);
    // The effect is drawn through displayAttributes, so any pending display adjustment is drawn
    // into the result as well.
    if (DrawImageFX(*g, src.get(), &source, &identity, effect.get(), &displayAttributes, UnitPixel) != Ok)
        return false;
    if (dst->GetLastStatus() != Ok) return false;
    // The format differs only when the source was not drawable and dst was made in 32bppARGB;
    // FinishRedrawn then decides whether to convert back.
    if (dst->GetPixelFormat() != f)
        FinishRedrawn(dst, f);
    else
        SetImage(dst, true);
    return true;
}

bool CZerimoDoc::ReplaceColors(ARGB oldColor, ARGB newColor) {
    ImagePtr src = GetBitmap();
    if (!src) return false;
    // Sources of 8 bits or fewer are edited in 16bppRGB555 and committed in that format. For
    // example, a 256-colour image comes out as 16-bit.
    const PixelFormat f =
        GetPixelFormatSize(src->GetPixelFormat()) <= 8 ? PixelFormat16bppRGB555 : src->GetPixelFormat();
    ImagePtr copy = src->Clone(WholeOf(*src), f);
    if (!Image::Usable(copy)) return false;
    if (!zerimo::ReplaceColors(*copy, oldColor, newColor)) return false;
    SetImage(copy, true);
    return true;
}

bool CZerimoDoc::CommitPaintStroke(ARGB color) {
    const std::vector<PointF> points = std::move(strokePoints);
    // A moved-from vector is valid but unspecified, so it is cleared to start the next stroke
    // empty. The stroke is used up even when the commit fails below.
    strokePoints.clear();
    ImagePtr src = GetBitmap();
    ImagePtr copy = DrawableCopy(true);
    if (!src || !copy) return false;
    PaintDots(*copy, points, color);
    if (copy->GetLastStatus() != Ok) return false;
    if (!Drawable(src->GetPixelFormat()))
        FinishRedrawn(copy, src->GetPixelFormat());
    else
        SetImage(copy, true);
    return true;
}

bool CZerimoDoc::CommitText(const std::string& text, const Font& font, PointF origin, ARGB color) {
    // Empty text changes nothing and records no step.
    if (text.empty()) return false;
    ImagePtr src = GetBitmap();
    ImagePtr copy = DrawableCopy(true);
    if (!src || !copy) return false;
    if (DrawTextAt(*copy, text, font, origin, color) != Ok || copy->GetLastStatus() != Ok) return false;
    if (!Drawable(src->GetPixelFormat()))
        FinishRedrawn(copy, src->GetPixelFormat());
    else
        SetImage(copy, true);
    return true;
}

} // namespace zerimo
