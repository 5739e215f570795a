// ConvertTo: the choice of method for every row of the table, the asynchronous completion with an
// undo step, the synchronous path of a GIF save, and the formats that need no work.

#include "DocTestSupport.h"

#include "quant/QColorQuantizer.h"

#include <algorithm>
#include <functional>

namespace doctest {

namespace {

class ConvertToTest : public DocFixture {
  protected:
    /// Installs `img` as the document's image (one history state).
    void Use(ImagePtr img) {
        // The marker is checked before SetImage, because afterwards the document holds the
        // previous image's items too.
        const bool marked = img->FindProperty(PropertyTagThreshHolding) != nullptr;
        doc->SetImage(img, false);
        // SetImage carries the items of the previous image over, the marker among them.
        if (!marked) doc->bitmap->RemovePropertyItem(PropertyTagThreshHolding);
        // Clearing the history and recording once leaves exactly one state, which the
        // History().Count() checks build on.
        doc->history->Clear();
        doc->RecordUndoStep();
    }
    // Waits while the job keeps the document busy, then runs the posted completion on this thread.
    void Finish() {
        host.WaitForPosts([&] { return doc->busy != 0; });
        host.RunPosted();
    }
    // All pixels are opaque except (0,0), which is fully transparent, enough for the image to
    // count as transparent.
    static ImagePtr WithAlpha(int w, int h) {
        ImagePtr img = Solid(w, h, 0xFF336699, PixelFormat32bppARGB);
        BitmapData d;
        img->LockBits(nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &d);
        static_cast<uint32_t*>(d.Scan0)[0] = 0;
        img->UnlockBits(&d);
        return img;
    }
    // Adds the threshold property (a short of 100), the marker that sends 1-bit targets to the
    // Otsu job.
    static ImagePtr Marked(ImagePtr img) {
        uint16_t value = 100;
        PropertyItem item;
        item.id = PropertyTagThreshHolding;
        item.type = PropertyTagTypeShort;
        item.length = 2;
        item.value = &value;
        img->SetPropertyItem(item);
        return img;
    }
};

} // namespace

TEST_F(ConvertToTest, SelectionTable) {
    struct Row {
        const char* name;
        ImagePtr image;
        PixelFormat target;
        int type;
    };
    // A marked image bound for 1 bit always takes Otsu, even when transparent. Transparent 8-bit
    // targets, and 24- or 16-bit sources bound for 8 bits, take PnnRgb. A 16-bit source bound for
    // 4 bits takes EdgeAware, an 8-bit indexed source takes Spatial, and the remaining rows take
    // PnnLab.
    const Row rows[] = {
        {"transparent, 1 bit, marked", Marked(WithAlpha(8, 8)), PixelFormat1bppIndexed, JobOtsu},
        {"transparent, 8 bit", WithAlpha(8, 8), PixelFormat8bppIndexed, JobPnnRgb},
        {"transparent, 4 bit", WithAlpha(8, 8), PixelFormat4bppIndexed, JobPnnLab},
        {"transparent, 1 bit", WithAlpha(8, 8), PixelFormat1bppIndexed, JobPnnLab},
        {"32 bit to 8", Solid(8, 8, 0xFF102030, PixelFormat32bppARGB), PixelFormat8bppIndexed, JobPnnLab},
        {"24 bit to 8", Solid(8, 8, 0xFF102030), PixelFormat8bppIndexed, JobPnnRgb},
        {"16 bit to 8", Solid(8, 8, 0xFF102030, PixelFormat16bppRGB565), PixelFormat8bppIndexed, JobPnnRgb},
        {"marked to 1 bit", Marked(Solid(8, 8, 0xFF808080)), PixelFormat1bppIndexed, JobOtsu},
        {"24 bit to 4", Solid(8, 8, 0xFF102030), PixelFormat4bppIndexed, JobPnnLab},
        {"16 bit to 4", Solid(8, 8, 0xFF102030, PixelFormat16bppRGB565), PixelFormat4bppIndexed,
         JobEdgeAware},
        {"8 bit to 4", Solid(8, 8, 0, PixelFormat8bppIndexed), PixelFormat4bppIndexed, JobSpatial},
        {"8 bit to 1", Solid(8, 8, 0, PixelFormat8bppIndexed), PixelFormat1bppIndexed, JobSpatial},
        {"24 bit to high colour", Solid(8, 8, 0xFF102030), PixelFormat16bppRGB565, JobPnnLab},
    };
    for (const Row& r : rows) {
        Use(r.image);
        // In asynchronous mode ConvertTo returns at once, with busy at 1 and the job type already
        // chosen.
        ASSERT_TRUE(doc->ConvertTo(r.target, true)) << r.name;
        EXPECT_EQ(doc->busy, 1) << r.name;
        EXPECT_EQ(doc->quantizer.jobType, r.type) << r.name;
        Finish();
        EXPECT_EQ(doc->busy, 0) << r.name;
        // Otsu rows expect 1-bit indexed; every other row expects its requested format.
        EXPECT_EQ(doc->bitmap->GetPixelFormat(), r.type == JobOtsu ? PixelFormat1bppIndexed : r.target)
            << r.name;
        EXPECT_TRUE(doc->IsModified()) << r.name;
    }
}

TEST_F(ConvertToTest, CompletionRecordsAnUndoStep) {
    Use(Solid(32, 16, 0xFF204060));
    doc->ConvertTo(PixelFormat8bppIndexed, true);
    Finish();
    EXPECT_EQ(doc->bitsPerPixel, 8);
    // Two states: the one recorded by Use and the one added by the completion.
    EXPECT_EQ(doc->History().Count(), 2);
    doc->OnEditUndo();
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat24bppRGB);
}

TEST_F(ConvertToTest, SameFormatDoesNothing) {
    Use(Solid(8, 8, 0, PixelFormat8bppIndexed));
    EXPECT_TRUE(doc->ConvertTo(PixelFormat8bppIndexed, true));
    EXPECT_EQ(doc->busy, 0);
    // No job starts and no history state is added for the same format.
    EXPECT_FALSE(doc->quantizer.Running());
    EXPECT_EQ(doc->History().Count(), 1);
}

TEST_F(ConvertToTest, HighColourWithTransparencyIsArgb1555AndRepeats) {
    Use(WithAlpha(8, 8));
    doc->ConvertTo(PixelFormat16bppRGB565, true);
    Finish();
    // Transparency turns a 565 request into ARGB1555, keeping pixel 0 fully transparent.
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat16bppARGB1555);
    EXPECT_EQ(testsupport::ReadARGB(*doc->bitmap)[0] >> 24, 0u);
    // The check against the requested format does not see ARGB1555, so the command runs again.
    doc->ConvertTo(PixelFormat16bppRGB565, true);
    EXPECT_EQ(doc->busy, 1);
    Finish();
    // Three states: Use plus one per conversion.
    EXPECT_EQ(doc->History().Count(), 3);
}

TEST_F(ConvertToTest, TrueColourTargetsConvertAtOnce) {
    Use(Solid(8, 8, 0xFF336699, PixelFormat8bppIndexed));
    // A 24-bit target from an indexed source completes inside the call, even when asynchronous
    // mode is asked for, and still records an undo step.
    EXPECT_TRUE(doc->ConvertTo(PixelFormat24bppRGB, true));
    EXPECT_EQ(doc->busy, 0);
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat24bppRGB);
    EXPECT_EQ(doc->History().Count(), 2);
}

TEST_F(ConvertToTest, SynchronousConversionHasNoUndoStep) {
    Use(Solid(16, 16, 0xFF336699));
    EXPECT_TRUE(doc->ConvertTo(PixelFormat8bppIndexed, false));
    EXPECT_EQ(doc->busy, 0);
    EXPECT_EQ(doc->bitsPerPixel, 8);
    // The synchronous path converts in place without touching the history, so the count stays at
    // 1.
    EXPECT_EQ(doc->History().Count(), 1);
}

TEST_F(ConvertToTest, GifSaveOfA24BitImage) {
    const std::string path = WritePng("a.png", 40, 30, 0xFF445566);
    ASSERT_TRUE(doc->OpenDocumentFile(path));
    ASSERT_TRUE(doc->SaveImageFile(Path("a.gif"), nullptr, false));
    // Saving a 24-bit document as GIF reduces the document itself to 8 bits.
    EXPECT_EQ(doc->bitsPerPixel, 8);
    // Another image (as batch conversion passes) is converted without touching the document.
    ImagePtr other = Solid(10, 10, 0xFF00FF00, PixelFormat32bppARGB);
    ASSERT_TRUE(doc->SaveImageFile(Path("b.gif"), other.get(), true));
    EXPECT_EQ(other->GetPixelFormat(), PixelFormat32bppARGB);
    auto back = Image::FromFile(Path("b.gif"));
    ASSERT_TRUE(Image::Usable(back));
    EXPECT_EQ(back->GetPixelFormat(), PixelFormat8bppIndexed);
}

TEST_F(ConvertToTest, OpeningStopsARunningJob) {
    const std::string path = WritePng("c.png", 20, 20, 0xFF112233);
    // A 400 × 400 16-bit image bound for 4 bits takes the EdgeAware job, so the open below comes
    // while the job is still under way.
    Use(Solid(400, 400, 0xFF204060, PixelFormat16bppRGB565));
    doc->ConvertTo(PixelFormat4bppIndexed, true);
    ASSERT_TRUE(doc->OpenDocumentFile(path));
    // The posted completion of the stopped job must not replace the newly opened 20-pixel image.
    host.RunPosted();
    EXPECT_FALSE(doc->quantizer.Running());
    EXPECT_EQ(doc->bitmap->GetWidth(), 20u);
    EXPECT_EQ(doc->busy, 0);
}

TEST_F(ConvertToTest, TransparentIndexStaysWithItsPalette) {
    auto settle = [&] {
        // Repeats for up to 1000 rounds, because an edit can start a follow-up reduction after its
        // first completion.
        for (int i = 0; i < 1000 && (doc->busy || doc->quantizer.Running()); ++i) {
            host.WaitForPosts([&] { return doc->busy != 0; });
            host.RunPosted();
        }
    };
    // Entry 3 of the palette is the transparent one.
    uint8_t index = 3;
    struct Case {
        const char* name;
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"free rotation and its reduction back to 8 bits", [&] { ASSERT_TRUE(doc->RotateByDegree(10)); }},
        {"grayscale, then 256 colours",
         [&] {
             ASSERT_TRUE(doc->GrayScale());
             settle();
             ASSERT_TRUE(doc->ConvertTo(PixelFormat8bppIndexed, true));
         }},
        {"grayscale, then 16 colours",
         [&] {
             ASSERT_TRUE(doc->GrayScale());
             settle();
             ASSERT_TRUE(doc->ConvertTo(PixelFormat4bppIndexed, true));
         }},
        {"16 colours", [&] { ASSERT_TRUE(doc->ConvertTo(PixelFormat4bppIndexed, true)); }},
        {"a true-colour copy that kept the item, reduced",
         [&] {
             // The clone is true colour but carries the transparent-index item (set to 1 below),
             // and reducing it must not make entry 1, the black one, transparent.
             ImagePtr copy = doc->bitmap->Clone(Rect{0, 0, 40, 40}, PixelFormat32bppARGB);
             Use(copy);
             ASSERT_EQ(
                 doc->bitmap->SetPropertyItem({PropertyTagIndexTransparent, 1, PropertyTagTypeByte, &index}),
                 Ok);
             ASSERT_TRUE(doc->ConvertTo(PixelFormat8bppIndexed, true));
         }},
    };
    // A GIF on white with a black, a dark grey and a transparent (entry 3) square; the transparent
    // entry is red, or black like the opaque one (as GIFs often store it).
    for (ARGB transparentEntry : {0x00FF0000u, 0x00000000u}) {
        ImagePtr gif = Image::CreateBitmap(40, 40, PixelFormat8bppIndexed);
        ColorPalette palette;
        palette.Flags = PaletteFlagsHasAlpha;
        palette.Entries = {0xFFFFFFFF, 0xFF000000, 0xFF333333, transparentEntry};
        ASSERT_EQ(gif->SetPalette(palette), Ok);
        Surface& s = gif->ActiveFrameData().pixels;
        for (uint32_t y = 0; y < 40; ++y)
            for (uint32_t x = 0; x < 40; ++x) {
                const bool left = x >= 5 && x <= 15, right = x >= 25 && x <= 35;
                const bool top = y >= 5 && y <= 15, bottom = y >= 25 && y <= 35;
                // Each square is 11 × 11 = 121 pixels: index 1 (black) top left, 2 (dark grey)
                // bottom left, 3 (transparent) bottom right, 0 (white) elsewhere.
                s.Row(y)[x] = left && top ? 1 : left && bottom ? 2 : right && bottom ? 3 : 0;
            }
        ASSERT_EQ(gif->SetPropertyItem({PropertyTagIndexTransparent, 1, PropertyTagTypeByte, &index}), Ok);
        const std::string path = Path("t.gif");
        WriteImage(*gif, path, ImageFormatGIF);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.name << ", transparent entry " << std::hex << transparentEntry);
            ASSERT_TRUE(doc->OpenDocumentFile(path));
            c.edit();
            settle();
            ASSERT_TRUE(IsIndexedPixelFormat(doc->bitmap->GetPixelFormat()));
            int black = 0, transparent = 0;
            for (ARGB p : testsupport::ReadARGB(*doc->bitmap)) {
                if (AlphaOf(p) == 0)
                    ++transparent;
                else if (std::max({RedOf(p), GreenOf(p), BlueOf(p)}) < 0x20)
                    ++black;
            }
            // At least 90 of the 121 black pixels must stay black and opaque, which allows for
            // edges lost to rotation. When the transparent entry is also black, this shows the two
            // were not merged.
            EXPECT_GE(black, 90); // the black square, opaque as it was
            // At least 90 of the 121 transparent pixels must keep alpha 0 after the edit.
            EXPECT_GE(transparent, 90);
        }
    }
}

} // namespace doctest
