// The image operations as document commands: their undo steps, formats and the pending adjustment.
#include "DocTestSupport.h"

#include "imaging/Exif.h"
#include "ops/ColorConvert.h"

namespace doctest {
namespace {

using testsupport::ReadARGB;

// Runs each image operation through the document's command methods and checks the image it leaves,
// the undo steps it records and its resulting pixel format. The fixture's Use installs an image as
// the only state, so Steps() is 1 before an operation and 2 after a single step. Settle pumps
// posted work until the background colour-reduction and blur jobs are done; tests call it before
// checking palette images, which are reduced again after true-colour drawing. At and Put read and
// write single pixels as 32-bit ARGB, while Gradient and Palette8 build 24-bit and 8-bit indexed
// sources. Pending adjustments, previews and their baking are driven through the adjustment
// state's sliders.
ARGB At(Image& img, int x, int y) {
    // Converts the whole image on each call, then indexes it row-major by the image width.
    return ReadARGB(img)[size_t(y) * img.GetWidth() + x];
}

void Put(Image& img, int x, int y, ARGB c) {
    BitmapData d;
    // Locks only the 1x1 rectangle at (x, y) in 32-bit ARGB write mode. ASSERT_EQ returns from
    // this void helper on failure, leaving the pixel unwritten.
    Rect r{x, y, 1, 1};
    ASSERT_EQ(img.LockBits(&r, ImageLockModeWrite, PixelFormat32bppARGB, &d), Ok);
    *static_cast<ARGB*>(d.Scan0) = c;
    img.UnlockBits(&d);
}

/// A 24-bit image whose pixels all differ.
ImagePtr Gradient(int w, int h) {
    auto img = Image::CreateBitmap(w, h, PixelFormat24bppRGB);
    Surface& s = img->ActiveFrameData().pixels;
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) {
            uint8_t* p = s.Row(y) + x * 3;
            // The channel bytes are x*5, y*7 and x*y, each truncated to 8 bits.
            p[0] = uint8_t(x * 5), p[1] = uint8_t(y * 7), p[2] = uint8_t(x * y);
        }
    return img;
}

ImagePtr Palette8(int w, int h) {
    auto img = Image::CreateBitmap(w, h, PixelFormat8bppIndexed);
    Surface& s = img->ActiveFrameData().pixels;
    // Indices run (x+y) mod 200, so palette entries from 200 upward are never used.
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) s.Row(y)[x] = uint8_t((x + y) % 200);
    return img;
}

class OpsTest : public DocFixture {
  protected:
    // Clearing the history after SetImage and then recording one step leaves this image as the
    // only state, so Steps() is 1.
    void Use(ImagePtr img) {
        doc->SetImage(std::move(img), true);
        doc->history->Clear();
        doc->current = doc->history->Clear();
        doc->RecordUndoStep();
    }
    /// Runs posted work until the document is idle.
    void Settle() {
        // At most 10000 rounds. Each waits for posts while busy and then runs them, stopping once
        // busy is 0 and the quantizer is idle.
        for (int i = 0; i < 10000 && (doc->busy || doc->quantizer.Running()); ++i) {
            host.WaitForPosts([&] { return doc->busy != 0; });
            host.RunPosted();
        }
        // The blur engine's result also arrives as a post, so the engine is waited for and the
        // posts are run once more.
        doc->Adjustments().blurEngine.Wait();
        host.RunPosted();
    }
    int Steps() const { return doc->History().Count(); }
};

TEST_F(OpsTest, QuarterTurnsRecordOneStepEachAndRestoreExactly) {
    Use(Gradient(7, 4));
    const auto before = ReadARGB(*doc->bitmap);
    // On the 7x4 gradient, Rotate270 gives width 4, and each turn records its own step.
    ASSERT_TRUE(doc->RotateFlipImage(Rotate270FlipNone));
    EXPECT_EQ(doc->bitmap->GetWidth(), 4u);
    EXPECT_EQ(Steps(), 2);
    ASSERT_TRUE(doc->RotateFlipImage(Rotate90FlipNone));
    EXPECT_EQ(Steps(), 3);
    // The second turn brings back the exact pixels, and both turns stay as separate states.
    EXPECT_EQ(ReadARGB(*doc->bitmap), before);
    ASSERT_TRUE(doc->RotateFlipImage(RotateNoneFlipX));
    // After the horizontal mirror, (0,0) holds the old top-right pixel, index 6 of a 7-wide row.
    EXPECT_EQ(At(*doc->bitmap, 0, 0), before[6]);
    ASSERT_TRUE(doc->RotateFlipImage(Rotate180FlipX)); // the vertical mirror
    // Together with the earlier mirror, (0,0) now holds the original bottom-right pixel, index
    // 3*7+6.
    EXPECT_EQ(At(*doc->bitmap, 0, 0), before[size_t(3) * 7 + 6]);
    // Undoing the two mirrors returns to the state after the turns, whose pixels equal the start.
    doc->OnEditUndo();
    doc->OnEditUndo();
    EXPECT_EQ(ReadARGB(*doc->bitmap), before);
}

TEST_F(OpsTest, TurningDropsTheOrientation) {
    ImagePtr img = Gradient(6, 3);
    uint16_t six = 6;
    // An orientation tag is put on the 6x3 image before it becomes the document.
    PropertyItem item{PropertyTagOrientation, 2, PropertyTagTypeShort, &six};
    img->SetPropertyItem(item);
    Use(img);
    ASSERT_TRUE(doc->RotateFlipImage(Rotate90FlipNone));
    // The turn removes the orientation tag and adds the software tag.
    EXPECT_EQ(doc->bitmap->FindProperty(PropertyTagOrientation), nullptr);
    EXPECT_NE(doc->bitmap->FindProperty(PropertyTagSoftwareUsed), nullptr);
    // Saved and opened again with auto-rotate on, it is not turned a second time.
    WriteImage(*doc->bitmap, Path("turned.png"), ImageFormatPNG);
    ASSERT_TRUE(doc->OnOpenDocument(Path("turned.png")));
    // Width 3 shows that the turned 3x6 image was opened as stored.
    EXPECT_EQ(doc->bitmap->GetWidth(), 3u);
}

TEST_F(OpsTest, FreeRotationCanvasCornersAndFormat) {
    Use(Solid(100, 50, 0xFFFFFFFF));
    ASSERT_TRUE(doc->RotateByDegree(30));
    // A 100x50 image turned 30 degrees: 100·cos30 + 50·sin30 ≈ 111.6 and 100·sin30 + 50·cos30 ≈
    // 93.3, rounded up to 112 and 94.
    EXPECT_EQ(doc->bitmap->GetWidth(), 112u);
    EXPECT_EQ(doc->bitmap->GetHeight(), 94u);
    // Without transparency the rotated canvas is 24-bit RGB.
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat24bppRGB);
    EXPECT_EQ(At(*doc->bitmap, 0, 0), 0xFF000000u);   // black corner
    EXPECT_EQ(At(*doc->bitmap, 56, 47), 0xFFFFFFFFu); // the image
    EXPECT_EQ(Steps(), 2);
    // With transparency the corners are transparent.
    ImagePtr alpha = Solid(100, 50, 0x80FFFFFF, PixelFormat32bppARGB);
    Use(alpha);
    ASSERT_TRUE(doc->hasTransparency);
    ASSERT_TRUE(doc->RotateByDegree(45));
    // At 45 degrees both sides are (100+50)·0.7071 ≈ 106.1, rounded up to 107. The corner is fully
    // transparent and the centre keeps alpha 0x80 within 1.
    EXPECT_EQ(doc->bitmap->GetWidth(), 107u);
    EXPECT_EQ(AlphaOf(At(*doc->bitmap, 0, 0)), 0);
    EXPECT_NEAR(AlphaOf(At(*doc->bitmap, 53, 53)), 0x80, 1);
}

TEST_F(OpsTest, RedrawingAPaletteImageComesBackAsAPaletteImage) {
    Use(Palette8(40, 30));
    // Rotating an 8-bit image queues a reduction back to a palette, and Settle waits for it.
    ASSERT_TRUE(doc->RotateByDegree(20));
    Settle();
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat8bppIndexed);
    EXPECT_EQ(Steps(), 2); // the conversion's commit is the one step
    ASSERT_TRUE(doc->ResizeImage(20, 15));
    Settle();
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat8bppIndexed);
    EXPECT_EQ(doc->bitmap->GetWidth(), 20u);
    EXPECT_EQ(Steps(), 3);
    // busy is back at 0 once the reduction has committed.
    EXPECT_EQ(doc->busy, 0);
}

TEST_F(OpsTest, ResizeAndTheScreenSizes) {
    Use(Gradient(1000, 500));
    // With no screen dimensions set on the host, resize to screen refuses.
    EXPECT_FALSE(doc->ResizeToScreen()); // no screen
    host.screenWidth = 1920;
    host.screenHeight = 1200;
    // 1000x500 onto 1920x1200 scales by the larger ratio, 1200/500 = 2.4 rather than 1920/1000 =
    // 1.92, giving 2400x1200, which covers the screen.
    ASSERT_TRUE(doc->ResizeToScreen());
    EXPECT_EQ(doc->bitmap->GetWidth(), 2400u);
    EXPECT_EQ(doc->bitmap->GetHeight(), 1200u);
    // Stretch takes the screen's width exactly.
    ASSERT_TRUE(doc->StretchToScreen());
    EXPECT_EQ(doc->bitmap->GetWidth(), 1920u);
    ASSERT_TRUE(doc->ResizeImage(3, 2));
    EXPECT_EQ(doc->bitmap->GetWidth(), 3u);
    // Three operations on top of Use's state make four steps; a zero width is then refused.
    EXPECT_EQ(Steps(), 4);
    EXPECT_FALSE(doc->ResizeImage(0, 5));
    // A flat image stays flat through the filter, edges included.
    Use(Solid(64, 48, 0xFF336699));
    ASSERT_TRUE(doc->ResizeImage(29, 17));
    for (ARGB c : ReadARGB(*doc->bitmap)) ASSERT_EQ(c, 0xFF336699u);
}

TEST_F(OpsTest, CropKeepsThePartInsideTheImage) {
    Use(Gradient(20, 10));
    const auto before = ReadARGB(*doc->bitmap);
    // Worked example on 20x10: 15.5 and 4.2 floor to 15 and 4, and the 30x30 size is clipped at
    // the right and bottom edges, leaving 20-15 = 5 by 10-4 = 6.
    ASSERT_TRUE(doc->CropImage(RectF{15.5f, 4.2f, 30, 30}));
    EXPECT_EQ(doc->bitmap->GetWidth(), 5u);
    EXPECT_EQ(doc->bitmap->GetHeight(), 6u);
    EXPECT_EQ(At(*doc->bitmap, 0, 0), before[size_t(4) * 20 + 15]);
    // The gradient is installed again because the first crop replaced it.
    Use(Gradient(20, 10));
    ASSERT_TRUE(doc->CropImage(RectF{-3, -2, 8, 6})); // starts at the image's corner
    // -3..5 and -2..4 clip to 0..5 and 0..4, so the result is 5x4.
    EXPECT_EQ(doc->bitmap->GetWidth(), 5u);
    EXPECT_EQ(doc->bitmap->GetHeight(), 4u);
    EXPECT_EQ(At(*doc->bitmap, 0, 0), before[0]);
    // A rectangle wholly outside the 5x4 image is refused and leaves the image unchanged.
    EXPECT_FALSE(doc->CropImage(RectF{30, 30, 5, 5}));
    EXPECT_EQ(doc->bitmap->GetWidth(), 5u);
}

TEST_F(OpsTest, GrayScaleMarksItsResult) {
    Use(Palette8(8, 8));
    ASSERT_TRUE(doc->GrayScale());
    // Grey from an 8-bit palette comes back as 32-bit ARGB with the threshholding tag set.
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat32bppARGB);
    EXPECT_NE(doc->bitmap->FindProperty(PropertyTagThreshHolding), nullptr);
    EXPECT_EQ(Steps(), 2);
    // Black and White of it goes to the Otsu threshold.
    ASSERT_TRUE(doc->ConvertTo(PixelFormat1bppIndexed, true));
    // The conversion is queued as a job, and Settle lets it finish before the test ends.
    EXPECT_EQ(doc->quantizer.jobType, JobOtsu);
    Settle();
}

TEST_F(OpsTest, SepiaIsBakedAtOnceWithTheGammaButNotTheBrightness) {
    Use(Solid(4, 4, 0xFF808080));
    CAdjustmentState& v = doc->Adjustments();
    v.filterWindow = true;
    // Brightness and gamma positions are set, and the change is announced for brightness, leaving
    // an adjustment pending.
    v.filter.SetPosition(IDC_BRIGHTNESS, 10);
    v.filter.SetPosition(IDC_GAMMA, 40);
    doc->OnFilterChanged(IDC_BRIGHTNESS);
    doc->OnSepiaTone();
    EXPECT_EQ(Steps(), 1); // not in the history
    // Sepia bakes the pending adjustment and resets the sliders.
    EXPECT_EQ(doc->adjustmentsPending, 0);
    EXPECT_FALSE(v.filter.AnyChanged());
    // Expected channel: the weights are applied to the grey 128/255, clamped to 0..1, rounded to a
    // byte and then squared as the gamma part; no brightness is applied.
    const float g = 128 / 255.0f;
    auto channel = [&](float a, float b, float c) {
        const float x = std::clamp(g * a + g * b + g * c, 0.0f, 1.0f);
        const uint8_t v8 = uint8_t(x * 255.0f + 0.5f);
        return int(std::lround(std::pow(v8 / 255.0, 2.0) * 255.0));
    };
    const ARGB c = At(*doc->bitmap, 1, 1);
    EXPECT_EQ(RedOf(c), channel(0.393f, 0.769f, 0.189f));
    EXPECT_EQ(GreenOf(c), channel(0.349f, 0.686f, 0.168f));
    EXPECT_EQ(BlueOf(c), channel(0.272f, 0.534f, 0.131f));
}

TEST_F(OpsTest, NegateTwiceLeavesNothingAndNegateThenSaveWritesNegatedPixels) {
    Use(Solid(3, 3, 0xFF102030));
    doc->OnNegate();
    doc->OnNegate();
    // Two negations cancel out, so the display attributes hold no default adjustment.
    EXPECT_FALSE(doc->displayAttributes.Adjustment(ColorAdjustTypeDefault).Any());
    doc->OnNegate();
    // Saving with negation on writes 255 minus each channel: 0x10, 0x20 and 0x30 become 0xEF, 0xDF
    // and 0xCF.
    ASSERT_TRUE(doc->SaveImageFile(Path("neg.png"), nullptr, false));
    EXPECT_EQ(At(*doc->bitmap, 0, 0), 0xFFEFDFCFu);
    EXPECT_EQ(doc->Adjustments().negateOn, -1); // the check mark stays
}

TEST_F(OpsTest, APendingAdjustmentOutlivesAnOpenAndIsBakedByTheSave) {
    CAdjustmentState& v = doc->Adjustments();
    v.filterWindow = true;
    v.filter.SetPosition(IDC_CONTRAST, 10); // 0.50
    doc->OnFilterChanged(IDC_CONTRAST);
    // The pending contrast survives the open and counts as one pending adjustment.
    ASSERT_TRUE(doc->OnOpenDocument(WritePng("grey.png", 4, 4, 0xFF808080)));
    EXPECT_EQ(doc->adjustmentsPending, 1);
    EXPECT_EQ(At(*doc->bitmap, 0, 0), 0xFF808080u); // previewed only
    // Save bakes the halved contrast, turning 0x80 into 0x40 in each channel, and the sliders
    // return to neutral.
    ASSERT_TRUE(doc->SaveImageFile(Path("half.png"), nullptr, false));
    EXPECT_EQ(At(*doc->bitmap, 0, 0), 0xFF404040u);
    EXPECT_EQ(doc->adjustmentsPending, 0);
    EXPECT_FALSE(v.filter.AnyChanged());
    // Nothing pending: the save writes the pixels as they are.
    ASSERT_TRUE(doc->SaveImageFile(Path("again.png"), nullptr, false));
    EXPECT_EQ(At(*doc->bitmap, 0, 0), 0xFF404040u);
}

TEST_F(OpsTest, BakeKeepsAPaletteImageAndAnAlphaFromColorBalance) {
    Use(Palette8(10, 10));
    // Baking a negation on an 8-bit image keeps the indexed format.
    doc->OnNegate();
    doc->BakeAdjustments();
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat8bppIndexed);
    EXPECT_EQ(doc->adjustmentsPending, 0);
    Use(Solid(4, 4, 0xFF204060));
    CAdjustmentState& v = doc->Adjustments();
    v.balanceWindow = true;
    // An alpha balance of 50 makes the document transparent. Baking gives 32-bit ARGB with alpha
    // 0x80 over the unchanged colour.
    v.balance.SetPosition(IDC_BAL_ALPHA, 50);
    doc->OnBalanceChanged(IDC_BAL_ALPHA);
    EXPECT_TRUE(doc->hasTransparency);
    doc->BakeAdjustments();
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat32bppARGB);
    EXPECT_EQ(At(*doc->bitmap, 0, 0), 0x80204060u);
    // The balance reset leaves an empty adjustment pending; baking it changes nothing.
    EXPECT_EQ(doc->adjustmentsPending, 1);
    const ImagePtr before = doc->bitmap;
    // The empty pending entry stays after baking, and the bitmap pointer is unchanged.
    doc->BakeAdjustments();
    EXPECT_EQ(doc->bitmap, before);
    EXPECT_EQ(doc->adjustmentsPending, 1);
}

TEST_F(OpsTest, EdgesOfAFlatImageAreBlackOrTransparent) {
    Use(Solid(5, 5, 0xFF808080));
    // A flat opaque image has no edges, so every pixel comes out black in 24-bit RGB; with alpha,
    // every pixel becomes 0, fully transparent.
    ASSERT_TRUE(doc->ExtractEdgesCommand());
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat24bppRGB);
    for (ARGB c : ReadARGB(*doc->bitmap)) EXPECT_EQ(c, 0xFF000000u);
    Use(Solid(5, 5, 0x80808080, PixelFormat32bppARGB));
    ASSERT_TRUE(doc->ExtractEdgesCommand());
    for (ARGB c : ReadARGB(*doc->bitmap)) EXPECT_EQ(c, 0u);
    // Use reset the history, so the second extraction is again a single step.
    EXPECT_EQ(Steps(), 2);
}

TEST_F(OpsTest, SoftenRunsOnTheColourReductionWorker) {
    Use(Gradient(30, 20));
    const auto before = ReadARGB(*doc->bitmap);
    // Soften queues its work and sets busy to 1 at once; the result and its step arrive only after
    // Settle.
    ASSERT_TRUE(doc->Soften(JobSoftenLarge));
    EXPECT_EQ(doc->busy, 1);
    Settle();
    EXPECT_EQ(doc->busy, 0);
    EXPECT_EQ(Steps(), 2);
    const auto after = ReadARGB(*doc->bitmap);
    EXPECT_NE(after, before);
    EXPECT_EQ(after[0], before[0]); // the border is kept
    // A job value of 4 is refused with false.
    EXPECT_FALSE(doc->Soften(4));
}

TEST_F(OpsTest, BlurPreviewOkAndCancel) {
    Use(Gradient(40, 30));
    CAdjustmentState& v = doc->Adjustments();
    v.blurWindow = true;
    // A radius change starts a blur preview. After Settle the preview exists while the image size
    // still reads 40.
    v.blur.sliders.SetPosition(IDC_BLUR_RADIUS, 20);
    doc->OnFilterChanged(IDC_BLUR_RADIUS);
    Settle();
    ASSERT_NE(doc->previewImage, nullptr);
    uint32_t w = 0, h = 0;
    doc->GetImageSize(w, h);
    EXPECT_EQ(w, 40u);
    // Commit replaces the preview with a recorded step.
    doc->CommitBlurPreview();
    EXPECT_EQ(doc->previewImage, nullptr);
    EXPECT_EQ(Steps(), 2);
    // Cancel drops the preview, the sliders and any pending adjustment.
    v.filterWindow = true;
    v.filter.SetPosition(IDC_CONTRAST, 30);
    doc->OnFilterChanged(IDC_CONTRAST);
    // Switching the blur mode starts a new preview while the contrast change is pending.
    v.blur.SelectMode(1);
    doc->OnFilterChanged(IDC_BLUR_MODE);
    Settle();
    ASSERT_NE(doc->previewImage, nullptr);
    // Cancel records no step, so the count stays at 2.
    doc->CancelBlurPreview();
    EXPECT_EQ(doc->previewImage, nullptr);
    EXPECT_EQ(doc->adjustmentsPending, 0);
    EXPECT_FALSE(v.filter.AnyChanged());
    EXPECT_FALSE(v.blur.sliders.AnyChanged());
    EXPECT_EQ(Steps(), 2);
    // A result still on its way when the dialog closes is dropped.
    doc->OnFilterChanged(IDC_BLUR_RADIUS);
    // The engine finishes, but Cancel runs before its post is delivered, so RunPosted meets the
    // late result and must drop it.
    v.blurEngine.Wait();
    doc->CancelBlurPreview();
    host.RunPosted();
    EXPECT_EQ(doc->previewImage, nullptr);
}

TEST_F(OpsTest, RedEyeOfASyntheticEye) {
    // Skin around a flash-red pupil, and a red spot outside the corrected area.
    ImagePtr eye = Solid(40, 30, MakeARGB(255, 224, 172, 140));
    auto g = Graphics::FromImage(eye.get());
    SolidBrush pupil(MakeARGB(255, 210, 40, 35));
    // The pupil ellipse spans 12..24 by 8..20 and is centred on (18, 14); the lone red pixel at
    // (35, 25) lies outside the correction area.
    g->FillEllipse(&pupil, RectF{12, 8, 12, 12});
    Put(*eye, 35, 25, MakeARGB(255, 210, 40, 35));
    Use(eye);
    const auto before = ReadARGB(*eye);
    // The area runs from (8.5, 4.5) to (28.5, 24.5).
    ASSERT_TRUE(doc->CorrectRedEye(8.5f, 4.5f, 20, 20));
    EXPECT_EQ(Steps(), 2);
    const auto after = ReadARGB(*doc->bitmap);
    // At the pupil centre red drops below 60 while green keeps its 40.
    const ARGB centre = after[size_t(14) * 40 + 18];
    EXPECT_LT(RedOf(centre), 60);
    EXPECT_EQ(GreenOf(centre), 40);
    EXPECT_EQ(after[size_t(25) * 40 + 35], before[size_t(25) * 40 + 35]); // outside the area
    EXPECT_EQ(after[size_t(5) * 40 + 10], before[size_t(5) * 40 + 10]);   // skin inside it
    // A palette image is corrected too, and comes back as a palette image.
    Use(Palette8(16, 16));
    // A palette image goes through the same correction and the reduction queued after it.
    ASSERT_TRUE(doc->CorrectRedEye(0, 0, 8, 8));
    Settle();
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat8bppIndexed);
}

TEST_F(OpsTest, ReplaceColorsExample) {
    ImagePtr img = Solid(3, 1, 0xFFFF0000);
    // The row holds pure red, a near red (240,10,10) and a far one (180,10,10).
    Put(*img, 1, 0, MakeARGB(255, 240, 10, 10));
    Put(*img, 2, 0, MakeARGB(255, 180, 10, 10));
    Use(img);
    ASSERT_TRUE(doc->ReplaceColors(0xFFFF0000, 0xFF0000FF));
    // The exact match becomes the new blue, the near red becomes (15,0,245) and the far red is
    // left as it was.
    EXPECT_EQ(At(*doc->bitmap, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(At(*doc->bitmap, 1, 0), MakeARGB(255, 15, 0, 245));
    EXPECT_EQ(At(*doc->bitmap, 2, 0), MakeARGB(255, 180, 10, 10));
    EXPECT_EQ(Steps(), 2);
    Use(Palette8(4, 4));
    ASSERT_TRUE(doc->ReplaceColors(0xFF000000, 0xFFFFFFFF));
    // Replacing colours on an 8-bit palette image leaves it in 16-bit RGB555, not back in a
    // palette.
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat16bppRGB555);
}

TEST_F(OpsTest, PaintStrokeDotsAndEmptiesTheStroke) {
    Use(Solid(40, 40, 0xFFFFFFFF));
    doc->strokePoints = {PointF{10, 10}, PointF{30, 20}};
    // Committing paints at the stroke's points and empties the point list; (20, 30) lies away from
    // both points and stays white.
    ASSERT_TRUE(doc->CommitPaintStroke(0xFF00FF00));
    EXPECT_TRUE(doc->strokePoints.empty());
    EXPECT_EQ(At(*doc->bitmap, 10, 10), 0xFF00FF00u);
    EXPECT_EQ(At(*doc->bitmap, 30, 20), 0xFF00FF00u);
    EXPECT_EQ(At(*doc->bitmap, 20, 30), 0xFFFFFFFFu);
    EXPECT_EQ(Steps(), 2);
    // On a palette image the dots are painted too (in true colour, then reduced again).
    Use(Palette8(40, 40));
    doc->strokePoints = {PointF{20, 20}};
    ASSERT_TRUE(doc->CommitPaintStroke(0xFFFF0000));
    Settle();
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat8bppIndexed);
    EXPECT_GT(RedOf(At(*doc->bitmap, 20, 20)), 200);
    // After the reduction, the palette result still counts as a single step.
    EXPECT_EQ(Steps(), 2);
}

TEST_F(OpsTest, TextIsDrawnAntiAliasedAtItsPoint) {
    EnsureApplication();
    Use(Solid(120, 40, 0xFFFFFFFF));
    const Font font("", 24, FontStyleRegular, UnitPixel);
    ASSERT_TRUE(doc->CommitText("Hello", font, PointF{5, 5}, 0xFF000000));
    EXPECT_EQ(Steps(), 2);
    // Pixels are sorted by red: under 64 counts as glyph body, between 64 and 192 as a smoothed
    // edge.
    int dark = 0, grey = 0;
    for (ARGB c : ReadARGB(*doc->bitmap)) {
        dark += RedOf(c) < 64;
        grey += RedOf(c) > 64 && RedOf(c) < 192;
    }
    EXPECT_GT(dark, 20);
    EXPECT_GT(grey, 5); // smoothed edges
    // (2, 2) lies above and left of the text origin (5, 5) and stays white.
    EXPECT_EQ(At(*doc->bitmap, 2, 2), 0xFFFFFFFFu);
    // Empty text is refused.
    EXPECT_FALSE(doc->CommitText("", font, PointF{5, 5}, 0xFF000000));
}

} // namespace
} // namespace doctest
