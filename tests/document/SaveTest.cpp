// Save, Save As and the writers chosen by extension, as the document runs them.

#include "DocTestSupport.h"

#include "imaging/codecs/metafile/Metafile.h"
#include "io/ImageWriter.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace doctest {
namespace {

// Fixture for the save tests; adds a listing of the test folder so a test can check which files a
// save left behind.
class SaveTest : public DocFixture {
  protected:
    // Returns the bare file names in the fixture's folder, sorted so a comparison with an expected
    // list does not depend on the order the directory iterator yields them.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The save path runs through the Save As dialog here: DoSave is given the current a.png path but
// ends at out.jpg, so the host's savePath, which answers the dialog, decides the target.
TEST_F(SaveTest, SavingReloadsTheWrittenFileAsAFreshDocument) {
    ASSERT_TRUE(doc->OpenDocumentFile(WritePng("a.png", 64, 48, 0xFF336699)));
    Edit(0xFF808080);
    host.settings.jpegQuality = 40;
    host.savePath = Path("out.jpg");
    ASSERT_TRUE(doc->DoSave(doc->GetPathName()));
    EXPECT_EQ(doc->GetPathName(), Path("out.jpg"));
    EXPECT_EQ(doc->GetTitle(), "out.jpg");
    EXPECT_FALSE(doc->IsModified());
    EXPECT_FALSE(QueryCommand(*doc, ID_EDIT_UNDO).enabled) << "the reload empties the history";
    // One entry, not zero: the opened state of the fresh document counts as one, as the open plus
    // one edit counts two in the failed-save test.
    EXPECT_EQ(doc->History().Count(), 1);
    EXPECT_EQ(doc->bitmap->RawFormat(), ImageFormatJPEG);
    EXPECT_EQ(host.recentFiles.front(), Path("out.jpg"));
    // The busy counter must be back at zero, so every step of the save that raised it lowered it
    // again.
    EXPECT_EQ(doc->busy, 0);
}

// No savePath is set on the host, so each dialog is cancelled and only the request it was shown is
// checked: 32-bit opaque and 24-bit propose JPEG, partly transparent and 1-bit propose PNG, 8-bit
// proposes GIF.
TEST_F(SaveTest, SaveAsProposesAnExtensionByTheDocumentsState) {
    struct Case {
        const char* what;
        ImagePtr image;
        const char* ext;
    };
    ImagePtr transparent = Solid(4, 4, 0x80FF0000, PixelFormat32bppARGB);
    ImagePtr indexed8 = Image::CreateBitmap(4, 4, PixelFormat8bppIndexed);
    ImagePtr indexed1 = Image::CreateBitmap(4, 4, PixelFormat1bppIndexed);
    const Case cases[] = {
        {"opaque 32-bit", Solid(4, 4, 0xFF00FF00, PixelFormat32bppARGB), ".jpg"},
        {"transparent", transparent, ".png"},
        {"8-bit", indexed8, ".gif"},
        {"1-bit", indexed1, ".png"},
        {"24-bit", Solid(4, 4, 0xFF00FF00), ".jpg"},
    };
    // Counts dialogs already recorded, so the check after the loop sees only the five raised here.
    const int before = int(host.saveDialogs.size());
    for (const auto& c : cases) {
        doc->SetImage(c.image, true);
        EXPECT_FALSE(doc->DoSave(Path("pic.bmp"))) << "the dialog is cancelled";
        ASSERT_FALSE(host.saveDialogs.empty());
        const auto& req = host.saveDialogs.back();
        EXPECT_EQ(req.defaultExtension, c.ext) << c.what;
        // The dialog's preselected type must be the saveAsTypes entry for the proposed extension,
        // so the type list and the default extension agree.
        EXPECT_EQ(req.filterIndex, doc->saveAsTypes.FilterIndexFor(c.ext)) << c.what;
        EXPECT_EQ(req.proposedName, "pic")
            << c.what << ": a name that is not on disk loses folder and extension";
        EXPECT_EQ(doc->busy, 0);
    }
    // Exactly one dialog per case, none repeated or skipped.
    EXPECT_EQ(int(host.saveDialogs.size()) - before, 5);

    // A 3-page image proposes HEIF.
    ASSERT_TRUE(doc->OpenDocumentFile(std::string(ZERIMO_TEST_DATA) + "/gif/animated_loop_interlaced.gif"));
    // The result is ignored; only the recorded request matters.
    doc->DoSave(doc->GetPathName());
    EXPECT_EQ(host.saveDialogs.back().defaultExtension, ".heic");

    // A file on disk with that extension is proposed as it stands.
    WritePng("photo.jpg", 2, 2, 0xFF000000);
    doc->SetImage(Solid(4, 4, 0xFF000000), true);
    doc->DoSave(Path("photo.png"));
    // The image is opaque, so .jpg is proposed; photo.png with .jpg becomes photo.jpg, which
    // exists on disk, so it is proposed with its folder kept.
    EXPECT_EQ(host.saveDialogs.back().proposedName, Path("photo.jpg"));

    // A web address: the decoded name after the last "=".
    doc->DoSave("http://example.com/get?id=3&file=My%20Photo%2Ejpeg");
    // %20 and %2E decode to a space and a dot, and the decoded dot then marks the extension that
    // is dropped.
    EXPECT_EQ(host.saveDialogs.back().proposedName, "My Photo");
}

// NameFromUrl keeps the decoded text after the last slash and cuts at the first dot, so "x.tar.gz"
// gives "x" and a trailing slash gives an empty name.
TEST_F(SaveTest, NameFromUrl) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://host/dir/pic.jpg", "pic"},
        {"a%2Fb.c", "b"},       // an escaped slash counts once decoded
        {"100%.png", "100%"},   // a lone "%" stays
        {"%4a%4A%zz", "JJ%zz"}, // both cases of hex digits, bad escapes kept
        {"noext", "noext"},
        {"dir/", ""},
        {"x.tar.gz", "x"},
        {"%", "%"},
        {"%4", "%4"},
    };
    for (const auto& c : cases) EXPECT_EQ(NameFromUrl(c.in), c.out) << c.in;
}

TEST_F(SaveTest, AFailedSaveKeepsTheOldFileAndTheDocument) {
    const std::string target = WritePng("keep.png", 5, 5, 0xFF0000FF);
    const auto original = testsupport::ReadFileBytes(target);
    ASSERT_TRUE(doc->OpenDocumentFile(target));
    Edit(0xFFFF0000);
    chmod(target.c_str(), 0444);
    // The target was made read-only just before, so the write fails.
    EXPECT_FALSE(doc->OnSaveDocument(target));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Failed to save image in '" + target + "' file");
    // Byte-for-byte equal: the failed save did not truncate or replace the old file.
    EXPECT_EQ(testsupport::ReadFileBytes(target), original);
    EXPECT_TRUE(doc->IsModified());
    // Two entries: the opened image and the Edit, so the failure added or removed none.
    EXPECT_EQ(doc->History().Count(), 2);
    EXPECT_EQ(doc->busy, 0);
    // Save stays enabled because the document is still modified.
    EXPECT_TRUE(QueryCommand(*doc, ID_FILE_SAVE).enabled);
    chmod(target.c_str(), 0644);

    // No encoder for the extension: the message, and neither target nor temporary file appears.
    EXPECT_FALSE(doc->SaveImageFile(Path("x.xyz"), nullptr, false));
    // Only keep.png remains: the unknown extension was refused before any file, target or
    // temporary, was created.
    EXPECT_EQ(Files(), std::vector<std::string>{"keep.png"});
    // A folder that does not exist.
    EXPECT_FALSE(doc->SaveImageFile(Path("no/such/x.png"), nullptr, false));
    // Three messages: the read-only failure plus one each for the unknown extension and the
    // missing folder.
    EXPECT_EQ(host.messages.size(), 3u);
}

TEST_F(SaveTest, AnImageDeeperThanEightBitsGoesThroughTheQuantizerForGif) {
    doc->SetImage(Solid(8, 8, 0xFF123456), true);
    EXPECT_TRUE(doc->SaveImageFile(Path("deep.gif"), nullptr, false));
    // After the save the document holds the reloaded GIF, so its depth shows the quantizer reduced
    // 24 bits to 8.
    EXPECT_EQ(doc->bitsPerPixel, 8);

    ASSERT_TRUE(doc->OpenDocumentFile(std::string(ZERIMO_TEST_DATA) + "/gif/static_transparent.gif"));
    ASSERT_EQ(doc->bitsPerPixel, 8);
    ASSERT_TRUE(doc->SaveImageFile(Path("copy.gif"), nullptr, false));
    EXPECT_EQ(doc->bitsPerPixel, 8);
    // And an 8-bit image keeps its depth in TIFF.
    ASSERT_TRUE(doc->SaveImageFile(Path("copy.tiff"), nullptr, false));
    // The save reloaded copy.tiff, and its format shows the writer kept 8-bit indexed rather than
    // widening it.
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat8bppIndexed);
    EXPECT_EQ(doc->GetPathName(), Path("copy.tiff"));
}

TEST_F(SaveTest, AFailedGifSaveLeavesTheDocumentInFullColour) {
    // 32 x 32 pixels, all of different colours: the reduction to 256 would show.
    ImagePtr img = Image::CreateBitmap(32, 32, PixelFormat24bppRGB);
    Surface& px = img->ActiveFrameData().pixels;
    for (uint32_t y = 0; y < px.height; ++y)
        for (uint32_t x = 0; x < px.width; ++x) {
            uint8_t* p = px.Row(y) + x * 3;
            // Blue and green are x*8 and y*8, at most 248, so each of the 32 x 32 = 1024 pixels
            // differs, four times what a 256-entry palette holds.
            p[0] = uint8_t(x * 8), p[1] = uint8_t(y * 8), p[2] = uint8_t(x * y);
        }
    ASSERT_TRUE(doc->OpenDocumentFile(WritePng("a.png", 32, 32, 0xFF000000)));
    doc->SetImage(img, true);
    const std::vector<ARGB> before = testsupport::ReadARGB(*doc->bitmap);
    // The history length is taken here so the failed save can be shown to add no step.
    const int steps = doc->History().Count();

    const std::string target = WritePng("readonly.gif", 2, 2, 0xFF000000);
    chmod(target.c_str(), 0444);
    // The target is read-only, so the GIF write fails after the image was reduced for it.
    EXPECT_FALSE(doc->SaveImageFile(target, nullptr, false));
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat24bppRGB);
    EXPECT_EQ(doc->bitsPerPixel, 24);
    // Every pixel matches the state before the save, so the reduction to 256 colours was undone,
    // not kept.
    EXPECT_EQ(testsupport::ReadARGB(*doc->bitmap), before);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(doc->History().Count(), steps);
    EXPECT_EQ(doc->busy, 0);

    // Saved elsewhere as PNG, the picture keeps every colour.
    ASSERT_TRUE(doc->SaveImageFile(Path("full.png"), nullptr, false));
    auto png = Image::FromFile(Path("full.png"));
    ASSERT_TRUE(Image::Usable(png));
    EXPECT_EQ(testsupport::ReadARGB(*png), before);
}

TEST_F(SaveTest, EveryPixelFormatTheDocumentHoldsSavesInEveryFormat) {
    // Four blocks of colours every format can show; each pixel format keeps what it can of them and
    // the file read back must show the same.
    constexpr int kSide = 32, kBlock = kSide / 2;
    ImagePtr blocks = Image::CreateBitmap(kSide, kSide, PixelFormat32bppARGB);
    {
        auto g = Graphics::FromImage(blocks.get());
        const ARGB colors[] = {0xFFFF0000, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000};
        for (int i = 0; i < 4; ++i) {
            SolidBrush brush(colors[i]);
            // Block i sits at column (i % 2) * 16 and row (i / 2) * 16: red top left, blue top
            // right, white bottom left, black bottom right.
            g->FillRectangle(&brush, (i % 2) * kBlock, (i / 2) * kBlock, kBlock, kBlock);
        }
    }
    const struct {
        const char* name;
        PixelFormat format;
    } formats[] = {
        {"1bpp indexed", PixelFormat1bppIndexed},
        {"4bpp indexed", PixelFormat4bppIndexed},
        {"8bpp indexed", PixelFormat8bppIndexed},
        {"RGB555", PixelFormat16bppRGB555},
        {"RGB565", PixelFormat16bppRGB565},
        {"ARGB1555", PixelFormat16bppARGB1555},
        {"24bpp RGB", PixelFormat24bppRGB},
        {"32bpp RGB", PixelFormat32bppRGB},
        {"32bpp ARGB", PixelFormat32bppARGB},
        {"32bpp PARGB", PixelFormat32bppPARGB},
        // No reader makes these today; a wide source must still reach every writer.
        {"48bpp RGB", PixelFormat48bppRGB},
        {"64bpp ARGB", PixelFormat64bppARGB},
    };
    const struct {
        const char* ext;
        int tolerance; // per channel at a block's centre; the lossy coders smear the edges only
    } saves[] = {
        {".bmp", 0}, {".jpg", 24}, {".gif", 0}, {".tif", 0},   {".tiff", 0},  {".png", 0},   {".emf", 0},
        {".wmf", 0}, {".exif", 0}, {".ico", 0}, {".webp", 24}, {".heic", 24}, {".avif", 24},
    };
    const Rect all{0, 0, kSide, kSide};
    for (const auto& f : formats) {
        // Expected colours come from the converted source, not from blocks, because low-depth
        // formats may change the colours they cannot hold.
        ImagePtr source = blocks->Clone(all, f.format);
        ASSERT_TRUE(Image::Usable(source)) << f.name;
        const std::vector<ARGB> expected = testsupport::ReadARGB(*source);
        for (const auto& s : saves) {
            SCOPED_TRACE(std::string(f.name) + " as " + s.ext);
            // A fresh clone for each save, since a successful save reopens the written file in
            // place of the document's image.
            doc->SetImage(source->Clone(), true);
            ASSERT_EQ(doc->bitmap->GetPixelFormat(), f.format);
            const std::string path = Path(std::string("matrix") + s.ext);
            // Cleared so the empty check below judges only this save.
            host.messages.clear();
            if (!doc->SaveImageFile(path, nullptr, false)) {
                ADD_FAILURE() << "the save failed";
                // A failed pair is recorded and the loop goes on to the remaining writers.
                continue;
            }
            EXPECT_TRUE(host.messages.empty());
            EXPECT_EQ(doc->GetPathName(), path) << "the saved file was reopened";
            ASSERT_TRUE(doc->bitmap);
            ASSERT_EQ(doc->bitmap->GetWidth(), uint32_t(kSide));
            ASSERT_EQ(doc->bitmap->GetHeight(), uint32_t(kSide));
            const std::vector<ARGB> back = testsupport::ReadARGB(*doc->GetBitmap());
            ASSERT_EQ(back.size(), expected.size());
            for (int i = 0; i < 4; ++i) {
                // The centre of block i; for i = 3 the row is 16 + 8 = 24 and the column 24,
                // giving 24 * 32 + 24 = 792, away from the edges the lossy coders smear.
                const size_t at =
                    size_t((i / 2) * kBlock + kBlock / 2) * kSide + (i % 2) * kBlock + kBlock / 2;
                const ARGB want = expected[at], got = back[at];
                // Shifts 0, 8, 16 and 24 take each 8-bit channel, alpha included, and compare them
                // separately against the tolerance.
                for (int shift = 0; shift < 32; shift += 8)
                    EXPECT_LE(std::abs(int((want >> shift) & 0xFF) - int((got >> shift) & 0xFF)), s.tolerance)
                        << std::hex << "block " << i << ": wrote 0x" << want << ", read 0x" << got;
            }
        }
    }
}

TEST_F(SaveTest, AMultiPageImageKeepsEveryPageInTiff) {
    ASSERT_TRUE(doc->OpenDocumentFile(std::string(ZERIMO_TEST_DATA) + "/gif/animated_loop_interlaced.gif"));
    const uint32_t frames = doc->frameCount;
    ASSERT_GT(frames, 1u);
    ASSERT_TRUE(doc->SaveImageFile(Path("pages.tif"), nullptr, false));
    // The reopened TIFF has as many frames as the GIF, so every page was written.
    EXPECT_EQ(doc->frameCount, frames);
}

TEST_F(SaveTest, BatchSavesWriteTheGivenImageWithoutReloading) {
    ASSERT_TRUE(doc->OpenDocumentFile(WritePng("shown.png", 4, 4, 0xFF000000)));
    ImagePtr other = Solid(7, 3, 0xFF00FF00);
    for (const char* ext : {".webp", ".png", ".bmp", ".ico"}) {
        const std::string out = Path(std::string("batch") + ext);
        // An image other than the document's is passed and reloading is off, so the document must
        // stay on shown.png.
        ASSERT_TRUE(doc->SaveImageFile(out, other.get(), true)) << ext;
        auto back = Image::FromFile(out);
        if (std::string(ext) == ".webp") continue; // not a platform format; its own tests read it back
        ASSERT_TRUE(Image::Usable(back)) << ext;
        // Width 7 proves the file holds the given 7 x 3 image, not the 4 x 4 one shown.
        EXPECT_EQ(back->GetWidth(), 7u) << ext;
    }
    EXPECT_EQ(doc->GetPathName(), Path("shown.png"));
    // One entry still, so the batch saves neither reloaded the document nor added undo steps.
    EXPECT_EQ(doc->History().Count(), 1);
}

TEST_F(SaveTest, MetafileSavesRecordTheImageAndReloadIt) {
    ImagePtr img = Solid(40, 30, 0xFF204080);
    doc->SetImage(img, true);
    ASSERT_TRUE(doc->SaveImageFile(Path("pic.emf"), nullptr, false));
    EXPECT_EQ(doc->GetPathName(), Path("pic.emf"));
    EXPECT_FALSE(doc->IsModified());
    auto reread = Image::FromFile(Path("pic.emf"));
    ASSERT_TRUE(Image::Usable(reread));
    // The file itself reads back as a metafile; only the document holds a raster.
    EXPECT_EQ(reread->GetType(), ImageTypeMetafile);
    // Opening measured the transparency of the raster, which replaced the metafile once.
    EXPECT_EQ(doc->bitmap->GetType(), ImageTypeBitmap);
    EXPECT_EQ(doc->GetBitmap(), doc->bitmap);
    EXPECT_EQ(doc->bitmap->GetWidth(), 40u);
    EXPECT_EQ(doc->bitmap->GetHeight(), 30u);
    // Index 40 * 15 + 20 = 620 is row 15, column 20, the middle of the 40 x 30 picture; the mask
    // drops alpha and compares the colour alone.
    EXPECT_EQ(testsupport::ReadARGB(*doc->bitmap)[40 * 15 + 20] & 0xFFFFFF, 0x204080u);
    EXPECT_EQ(doc->History().Count(), 1) << "no undo step for the rasterisation";
    EXPECT_FALSE(doc->hasTransparency);
}

} // namespace
} // namespace doctest
