// The undo history as the document drives it: states, positions, the modified flag and the title.

#include "DocTestSupport.h"

namespace doctest {
namespace {

// Drives a document through open, edit, undo, redo, new, paste and the save question against a
// headless host. Each test checks the undo history's count and 1-based position, the modified
// flag, the title's trailing asterisk and the host's counters. An open counts as the first state
// and each Edit adds one, so after an open and three edits the history holds four states and sits
// at the fourth. The host records questions, messages, recent files, redraws and fits, so the
// tests can see what the document asked the window to do.
class HistoryTest : public DocFixture {};

TEST_F(HistoryTest, UndoAndRedoWalkTheStatesAndDriveTheModifiedFlag) {
    ASSERT_TRUE(doc->OpenDocumentFile(WritePng("a.png", 30, 20, 0xFF102030)));
    EXPECT_EQ(doc->GetTitle(), "a.png");
    EXPECT_FALSE(doc->IsModified());
    Edit(0xFFFF0000);
    EXPECT_EQ(doc->GetTitle(), "a.png*");
    Edit(0xFF00FF00);
    Edit(0xFF0000FF);
    // The opened file is state 1, so three edits give four states and leave the position on the
    // last one.
    ASSERT_EQ(doc->History().Count(), 4);
    ASSERT_EQ(doc->History().Position(), 4);
    const ImagePtr last = doc->bitmap;

    // Three undos from position 4 reach position 1, the state that matches the file, so the
    // modified flag and the asterisk both clear.
    for (int i = 0; i < 3; ++i) doc->OnEditUndo();
    EXPECT_EQ(doc->History().Position(), 1);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(doc->GetTitle(), "a.png");
    // At the first state Undo is greyed and Redo is offered, as the command-update query reports.
    EXPECT_FALSE(QueryCommand(*doc, ID_EDIT_UNDO).enabled);
    EXPECT_TRUE(QueryCommand(*doc, ID_EDIT_REDO).enabled);
    const ImagePtr first = doc->bitmap;
    doc->OnEditUndo(); // nothing before the first state
    EXPECT_EQ(doc->History().Position(), 1);
    EXPECT_EQ(doc->bitmap, first);

    for (int i = 0; i < 3; ++i) doc->OnEditRedo();
    EXPECT_EQ(doc->bitmap, last) << "redo brings back the very bitmap, not a copy";
    EXPECT_EQ(doc->GetTitle(), "a.png*");
    // The counter is sampled here so that only the redraw caused by the extra Redo is measured.
    const int redraws = host.redrawCount;
    doc->OnEditRedo(); // at the end: nothing changes but the window is redrawn
    EXPECT_EQ(doc->History().Position(), 4);
    EXPECT_GT(host.redrawCount, redraws);
}

TEST_F(HistoryTest, AnEditAfterUndoDropsTheRedoStates) {
    ASSERT_TRUE(doc->OpenDocumentFile(WritePng("a.png", 8, 8, 0xFF000000)));
    Edit(0xFF111111);
    Edit(0xFF222222);
    Edit(0xFF333333);
    doc->OnEditUndo();
    doc->OnEditUndo();
    ASSERT_EQ(doc->History().Position(), 2);
    // Two undos from position 4 left position 2, and this edit replaces states 3 and 4 with one,
    // giving three states and nothing to redo.
    Edit(0xFF444444);
    EXPECT_EQ(doc->History().Count(), 3);
    EXPECT_EQ(doc->History().Position(), 3);
    EXPECT_EQ(doc->canRedo, 0);
    EXPECT_FALSE(QueryCommand(*doc, ID_EDIT_REDO).enabled);
}

TEST_F(HistoryTest, SepiaTakesNoStepYetIsAnEditThatUndoAndRedoKeep) {
    const std::string path = WritePng("a.png", 8, 8, 0xFF2080C0);
    const ARGB original = 0xFF2080C0;
    // Reads the top-left pixel of whatever bitmap the document holds when called, so it follows
    // undo and redo.
    auto pixel = [&] { return testsupport::ReadARGB(*doc->bitmap)[0]; };

    // Straight after opening: no step to undo, but the image is no longer the file's.
    ASSERT_TRUE(doc->OpenDocumentFile(path));
    doc->OnSepiaTone();
    const ARGB sepia = pixel();
    ASSERT_NE(sepia, original);
    EXPECT_EQ(doc->History().Count(), 1);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(doc->GetTitle(), "a.png*");
    doc->OnEditUndo(); // there is no step to go back to
    EXPECT_EQ(pixel(), sepia);
    EXPECT_TRUE(doc->IsModified());
    // With Cancel, closing keeps the document after exactly one question. The answer is then set
    // to No, so the later reopen discards the sepia image without saving it.
    host.saveChangesAnswer = SaveChangesAnswer::Cancel;
    EXPECT_FALSE(doc->SaveModified()) << "closing asks, and Cancel keeps the document";
    EXPECT_EQ(host.questions.size(), 1u);
    host.saveChangesAnswer = SaveChangesAnswer::No;
    // An edit on top, undone, comes back to the sepia image, still unsaved.
    Edit(0xFFFFFFFF);
    doc->OnEditUndo();
    EXPECT_EQ(pixel(), sepia);
    EXPECT_TRUE(doc->IsModified());

    // After an edit, sepia belongs to that step: undo leaves both, redo brings both back.
    ASSERT_TRUE(doc->OpenDocumentFile(path));
    // The edit makes state 2 and sepia rewrites that state in place, so the count stays at two and
    // undo returns to the file's pixel.
    Edit(0xFF336699);
    doc->OnSepiaTone();
    const ImagePtr withSepia = doc->bitmap;
    EXPECT_EQ(doc->History().Count(), 2);
    doc->OnEditUndo();
    EXPECT_EQ(pixel(), original);
    EXPECT_FALSE(doc->IsModified());
    // Redo restores the very bitmap held at state 2, sepia included.
    doc->OnEditRedo();
    EXPECT_EQ(doc->bitmap, withSepia);
    EXPECT_TRUE(doc->IsModified());

    // States ahead were made without sepia: redo would drop it, so they go.
    Edit(0xFF111111);
    // Two more edits make four states; one undo sits at state 3, and sepia there removes state 4,
    // so Count equals Position.
    Edit(0xFF222222);
    doc->OnEditUndo();
    doc->OnSepiaTone();
    const ImagePtr kept = doc->bitmap;
    EXPECT_EQ(doc->canRedo, 0);
    EXPECT_EQ(doc->History().Count(), doc->History().Position());
    // Redo with nothing ahead keeps the sepia bitmap.
    doc->OnEditRedo();
    EXPECT_EQ(doc->bitmap, kept);
}

TEST_F(HistoryTest, UndoRestoresSizeWithoutRefittingAndKeepsFrameFacts) {
    ASSERT_TRUE(doc->OpenDocumentFile(WritePng("a.png", 300, 200, 0xFF000000)));
    // Replacing the 300x200 image with a 200x300 one records a step. The fit counter is sampled
    // after it, so only undo and redo are measured.
    doc->SetImage(Solid(200, 300, 0xFFFFFFFF), true);
    const int fits = host.fitCount;
    doc->OnEditUndo();
    uint32_t w = 0, h = 0;
    doc->GetImageSize(w, h);
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 200u);
    EXPECT_EQ(host.fitCount, fits) << "undo keeps the zoom";
    // Redo back to the 200x300 image also leaves the fit counter where it was.
    doc->OnEditRedo();
    EXPECT_EQ(host.fitCount, fits);
}

TEST_F(HistoryTest, EveryEditCarriesTheSoftwareItemAndLeavesThumbnailsBehind) {
    ASSERT_TRUE(doc->OpenDocumentFile(WritePng("a.png", 8, 8, 0xFF000000)));
    const uint8_t thumb[] = {1, 2, 3};
    const uint8_t artist[] = "me";
    // Four properties are put on the opened bitmap. The edit is expected to remove the first
    // three, by id, and to keep the fourth.
    doc->bitmap->SetProperty({0x501B, 1, {thumb, thumb + 3}});
    doc->bitmap->SetProperty({0x5013, 3, {0, 1}});
    doc->bitmap->SetProperty({0x5090, 3, {0, 1}});
    doc->bitmap->SetProperty({0x013B, 2, {artist, artist + 3}});
    // The edit must add a software property of seven bytes, the last one NUL. The expected string
    // is built with an explicit length so the NUL takes part in the comparison.
    Edit(0xFFFFFFFF);
    const auto* software = doc->bitmap->FindProperty(0x0131);
    ASSERT_NE(software, nullptr);
    EXPECT_EQ(software->type, 2);
    EXPECT_EQ(std::string(software->value.begin(), software->value.end()), std::string("Zerimo\0", 7));
    EXPECT_NE(doc->bitmap->FindProperty(0x013B), nullptr);
    for (PROPID gone : {0x501Bu, 0x5013u, 0x5090u})
        EXPECT_EQ(doc->bitmap->FindProperty(gone), nullptr) << gone;
    // The properties report shows the same value on a line ending in CR LF.
    EXPECT_NE(doc->BuildPropertiesReport().find("Software Used: Zerimo\r\n"), std::string::npos);
}

TEST_F(HistoryTest, NewGivesAWhiteImageOfTheWindowSize) {
    // The fixture starts from a New document, so before any open the image has the default window
    // size and is plain white in 24-bit RGB, untitled, with a single state.
    auto rgb = testsupport::ReadARGB(*doc->bitmap);
    uint32_t w = 0, h = 0;
    doc->GetImageSize(w, h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat24bppRGB);
    EXPECT_EQ(rgb[0], 0xFFFFFFFFu);
    EXPECT_EQ(doc->GetTitle(), "Untitled");
    EXPECT_EQ(doc->History().Count(), 1);

    // A later New takes the size of the window and the resolution of the image it replaces.
    host.windowWidth = 320;
    host.windowHeight = 200;
    ASSERT_TRUE(doc->OpenDocumentFile(WritePng("a.png", 8, 8, 0xFF000000)));
    doc->bitmap->SetResolution(300, 150);
    const int fits = host.fitCount, redraws = host.redrawCount;
    ASSERT_TRUE(doc->NewDocument());
    // The window shows the blank image at once, at the zoom it had.
    EXPECT_GT(host.redrawCount, redraws);
    EXPECT_EQ(host.fitCount, fits);
    doc->GetImageSize(w, h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 200u);
    EXPECT_FLOAT_EQ(doc->bitmap->GetHorizontalResolution(), 300);
    EXPECT_FLOAT_EQ(doc->bitmap->GetVerticalResolution(), 150);
    EXPECT_EQ(doc->GetPathName(), "");
}

TEST_F(HistoryTest, AFirstNewBeforeAnyImageHasTheDefaultResolution) {
    // A separate host and document are built so that no earlier image exists to lend its
    // resolution; the first New then falls back to 96 dpi horizontally.
    CHeadlessHost other;
    CZerimoDoc fresh(other);
    ASSERT_TRUE(fresh.OnNewDocument());
    EXPECT_FLOAT_EQ(fresh.bitmap->GetHorizontalResolution(), 96);
}

TEST_F(HistoryTest, TheSaveQuestionGuardsAModifiedDocument) {
    ASSERT_TRUE(doc->OpenDocumentFile(WritePng("a.png", 8, 8, 0xFF000000)));
    const std::string b = WritePng("b.png", 4, 4, 0xFF000000);
    Edit(0xFFFFFFFF);

    // Opening b.png while a.png is modified asks one question naming the current file. Cancel
    // aborts the open and leaves a.png, its flag and its asterisk as they were.
    host.saveChangesAnswer = SaveChangesAnswer::Cancel;
    EXPECT_FALSE(doc->OpenDocumentFile(b));
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], "Save changes to a.png?");
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(doc->GetTitle(), "a.png*");

    // No discards the edit and opens b.png unmodified.
    host.saveChangesAnswer = SaveChangesAnswer::No;
    EXPECT_TRUE(doc->OpenDocumentFile(b));
    EXPECT_EQ(doc->GetTitle(), "b.png");
    EXPECT_FALSE(doc->IsModified());

    Edit(0xFFFF0000);
    host.saveChangesAnswer = SaveChangesAnswer::Yes; // saves b.png, then goes on
    EXPECT_TRUE(doc->NewDocument());
    EXPECT_EQ(doc->GetTitle(), "Untitled");
    // Reading b.png back from disk proves that Yes wrote the red edit before New went on.
    auto saved = Image::FromFile(b);
    ASSERT_TRUE(Image::Usable(saved));
    EXPECT_EQ(testsupport::ReadARGB(*saved)[0], 0xFFFF0000u);
}

TEST_F(HistoryTest, AFailedOpenReportsThePathAndLeavesABlankImage) {
    host.windowWidth = 300;
    host.windowHeight = 100;
    const std::string missing = Path("gone.jpg");
    // A path that does not exist gives one message with the path on its second line. It leaves a
    // blank, untitled, unmodified image the size of the host window, 300 by 100.
    EXPECT_FALSE(doc->OpenDocumentFile(missing));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Failed to open document.\n" + missing);
    uint32_t w = 0, h = 0;
    doc->GetImageSize(w, h);
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 100u);
    EXPECT_EQ(doc->GetTitle(), "Untitled");
    EXPECT_FALSE(doc->IsModified());

    // A file holding text instead of image data fails the same way and adds a second message;
    // neither failure enters the recent-file list.
    std::FILE* f = std::fopen(Path("junk.png").c_str(), "wb");
    std::fputs("not an image", f);
    std::fclose(f);
    EXPECT_FALSE(doc->OpenDocumentFile(Path("junk.png")));
    EXPECT_EQ(host.messages.size(), 2u);
    EXPECT_TRUE(host.recentFiles.empty());
}

TEST_F(HistoryTest, TheRecentFileListKeepsTheLastFourMostRecentFirst) {
    for (const char* n : {"1.png", "2.png", "3.png", "4.png", "5.png"})
        ASSERT_TRUE(doc->OpenDocumentFile(WritePng(n, 2, 2, 0xFF000000)));
    // Five opens go into a four-slot list: the newest, 5.png, comes first and the oldest kept is
    // 2.png, so 1.png has been pushed out.
    ASSERT_EQ(host.recentFiles.size(), 4u);
    EXPECT_EQ(host.recentFiles[0], Path("5.png"));
    EXPECT_EQ(host.recentFiles[3], Path("2.png"));
}

TEST_F(HistoryTest, OpeningRefreshesTheFacts) {
    ASSERT_TRUE(doc->OpenDocumentFile(std::string(ZERIMO_TEST_DATA) + "/gif/animated_loop_interlaced.gif"));
    EXPECT_GT(doc->frameCount, 1u);
    EXPECT_EQ(doc->currentFrame, 0);
    // Bits per pixel must agree with bits 8 to 15 of the pixel-format value, which this check
    // takes as the format's bit depth.
    EXPECT_EQ(doc->bitsPerPixel, int((doc->bitmap->GetPixelFormat() >> 8) & 0xFF));
    ASSERT_TRUE(doc->OpenDocumentFile(std::string(ZERIMO_TEST_DATA) + "/gif/static_transparent.gif"));
    EXPECT_EQ(doc->bitsPerPixel, 8);
    EXPECT_TRUE(doc->hasTransparency);
    // Opening a plain PNG after the transparent GIF clears the transparency flag and resets the
    // frame count to one, so the previous file's facts do not carry over.
    ASSERT_TRUE(doc->OpenDocumentFile(WritePng("a.png", 2, 2, 0xFF000000)));
    EXPECT_FALSE(doc->hasTransparency);
    EXPECT_EQ(doc->frameCount, 1u);
    // Each of the three opens refits the view, so the fit counter has risen at least three times.
    EXPECT_GE(host.fitCount, 3);
}

TEST_F(HistoryTest, CopyRegionRoundsOutwardAndClipsToTheImage) {
    ASSERT_TRUE(doc->OpenDocumentFile(WritePng("a.png", 10, 8, 0xFF00FF00)));
    // Worked example on a 10x8 image: x 2.6 rounds down to 2 and its right edge 5.7 rounds up to
    // 6, giving width 4. y 1.2 goes to 1 and the bottom 21.2 is clipped to 8, giving height 7.
    // CopyRegion writes these whole-pixel bounds back into r.
    RectF r{2.6f, 1.2f, 3.1f, 20.0f};
    ImagePtr area = doc->CopyRegion(r);
    ASSERT_TRUE(Image::Usable(area));
    EXPECT_EQ(r.X, 2);
    EXPECT_EQ(r.Y, 1);
    EXPECT_EQ(r.Width, 4);
    EXPECT_EQ(r.Height, 7);
    EXPECT_EQ(area->GetWidth(), 4u);
    EXPECT_EQ(area->GetHeight(), 7u);
    // The copy keeps the source's pixel format rather than converting it.
    EXPECT_EQ(area->GetPixelFormat(), doc->bitmap->GetPixelFormat());
}

/// A packed DIB: header of `headerSize` bytes, then `extra` (masks or colour table), then bits.
std::vector<uint8_t> Dib(uint32_t headerSize, int w, int h, uint16_t bpp, uint32_t compression,
                         uint32_t clrUsed, const std::vector<uint8_t>& extra,
                         const std::vector<uint8_t>& bits) {
    // The header starts zeroed, so every field not written below, such as image size and
    // resolution, stays 0.
    std::vector<uint8_t> d(headerSize, 0);
    // Writes v little-endian into the four bytes at offset at; the vector must already be long
    // enough.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (8 * i));
    };
    // Offsets follow the BITMAPINFOHEADER layout: size, width and height, then planes at 12, bit
    // count at 14, compression at 16 and colours used at 32.
    put32(0, headerSize);
    put32(4, uint32_t(w));
    put32(8, uint32_t(h));
    d[12] = 1;
    d[14] = uint8_t(bpp);
    put32(16, compression);
    put32(32, clrUsed);
    // Compression 3 is BI_BITFIELDS. Headers of 108 bytes or more carry the red, green and blue
    // masks at offsets 40, 44 and 48, so no separate masks need to follow.
    if (headerSize >= 108 && compression == 3) { // masks inside the longer headers
        put32(40, 0x00FF0000);
        put32(44, 0x0000FF00);
        put32(48, 0x000000FF);
    }
    // Whatever follows the header, table or masks, comes before the pixel bits, so a reader must
    // step over it to find them.
    d.insert(d.end(), extra.begin(), extra.end());
    d.insert(d.end(), bits.begin(), bits.end());
    return d;
}

TEST_F(HistoryTest, PastedDibsFindTheirPixelsBehindTableOrMasks) {
    // 8 bits, colours-used 0: a 256-entry table; entry 5 is red.
    std::vector<uint8_t> table(256 * 4, 0);
    // Table entries are stored blue, green, red, reserved, so byte 2 of entry 5 is its red.
    table[5 * 4 + 2] = 0xFF;
    // One pixel of index 5, padded to a four-byte row.
    auto pal = Dib(40, 1, 1, 8, 0, 0, table, {5, 0, 0, 0});
    ASSERT_TRUE(doc->PasteDib(pal.data(), pal.size()));
    EXPECT_EQ(testsupport::ReadARGB(*doc->bitmap)[0], 0xFFFF0000u);
    // A successful paste records a step on top of the fixture's first state.
    EXPECT_EQ(doc->History().Count(), 2);

    // 32-bit bit fields after the short header: exactly three masks, then the pixel.
    const std::vector<uint8_t> masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
    // The pixel's four bytes, low byte first, form 0x00102030. Getting 0x102030 back shows the
    // twelve mask bytes were stepped over before the pixel was read.
    auto bf = Dib(40, 1, 1, 32, 3, 0, masks, {0x30, 0x20, 0x10, 0});
    ASSERT_TRUE(doc->PasteDib(bf.data(), bf.size()));
    EXPECT_EQ(testsupport::ReadARGB(*doc->bitmap)[0] & 0xFFFFFF, 0x102030u);

    // The version-5 header holds its masks itself: the pixel follows it directly.
    auto v5 = Dib(124, 1, 1, 32, 3, 0, {}, {0x30, 0x20, 0x10, 0});
    ASSERT_TRUE(doc->PasteDib(v5.data(), v5.size()));
    EXPECT_EQ(testsupport::ReadARGB(*doc->bitmap)[0] & 0xFFFFFF, 0x102030u);

    // Short or lying memory changes nothing.
    const ImagePtr before = doc->bitmap;
    // Cut to 300 bytes, the DIB keeps its 40-byte header but only part of the 1024-byte table and
    // no pixel. The next call claims 20 bytes, fewer than the header's own size.
    auto cut = pal;
    cut.resize(300);
    EXPECT_FALSE(doc->PasteDib(cut.data(), cut.size()));
    EXPECT_FALSE(doc->PasteDib(pal.data(), 20));
    // Both refusals leave the same bitmap pointer in place, so the image was not replaced.
    EXPECT_EQ(doc->bitmap, before);
}

} // namespace
} // namespace doctest
