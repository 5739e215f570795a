// Batch conversion through the loop that the viewer's command and zerimo-cli share.

#include "DocTestSupport.h"

#include "document/BatchConvert.h"
#include "io/DecodeChain.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace doctest {
namespace {

// Each test writes its batch results into an empty "out" folder under the fixture's folder.
class BatchConvertTest : public DocFixture {
  protected:
    void SetUp() override {
        DocFixture::SetUp();
        std::filesystem::create_directory(Path("out"));
    }
    /// The names in `folder` (relative to the fixture's folder), sorted.
    std::vector<std::string> Files(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Path(folder)))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Returns the whole file as a string, for byte-for-byte comparison of two runs.
    static std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Builds a request that writes into "out". jobs is passed through unchanged; tests that
    // compare serial and parallel runs set it.
    BatchRequest Request(std::vector<std::string> sources, const std::string& ext,
                         const std::string& prefix = "prefix_", unsigned jobs = 0) {
        BatchRequest r;
        r.sources = std::move(sources);
        r.folder = Path("out");
        r.prefix = prefix;
        r.extension = ext;
        r.jobs = jobs;
        return r;
    }
};

TEST_F(BatchConvertTest, TargetsAreNamedFromFolderPrefixBaseAndType) {
    const std::string beachPng = WritePng("beach.png", 5, 4, 0xFF102030);
    auto bmp = Solid(9, 2, 0xFF405060);
    WriteImage(*bmp, Path("beach.bmp"), ImageFormatBMP);
    const std::string beachBmp = Path("beach.bmp");
    const std::string other = WritePng("other.name.png", 3, 3, 0xFF000000);
    struct Case {
        const char* what;
        std::vector<std::string> sources;
        const char* prefix;
        const char* ext;
        std::vector<std::string> files; // what the output folder holds afterwards
        uint32_t beachWidth;            // the width of the file written for "beach" (0: none)
    };
    // The base name drops only the last extension ("other.name.png" gives "other.name"), and the
    // prefix is used literally, dots included. Two sources with one base name give one target, and
    // the later one wins: beach.png (5 wide) then beach.bmp (9 wide) leaves a p_beach.tif of width
    // 9.
    const Case cases[] = {
        {"default prefix", {beachPng}, "prefix_", ".png", {"prefix_beach.png"}, 5},
        {"a prefix typed with an extension stays in every name",
         {beachPng, other},
         "a.jpg",
         ".png",
         {"a.jpgbeach.png", "a.jpgother.name.png"},
         5},
        {"one base name twice: the later source wins",
         {beachPng, beachBmp},
         "p_",
         ".tif",
         {"p_beach.tif"},
         9},
        {"...in either order", {beachBmp, beachPng}, "p_", ".tif", {"p_beach.tif"}, 5},
        {"an empty prefix", {beachBmp}, "", ".jpg", {"beach.jpg"}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Path("out"));
        std::filesystem::create_directory(Path("out"));
        // An existing target is replaced without a question.
        std::ofstream(Path("out/") + c.files.front()) << "old";
        BatchOutcome outcome;
        ASSERT_TRUE(RunBatch(*doc, Request(c.sources, c.ext, c.prefix), outcome));
        EXPECT_EQ(Files("out"), c.files);
        // written counts every source saved, even when two share one target, so the duplicate
        // cases count 2.
        EXPECT_EQ(outcome.written, c.sources.size());
        EXPECT_TRUE(host.messages.empty());
        const std::string beach = Path("out/") + c.prefix + "beach" + c.ext;
        auto back = DecodeImageFile(beach, nullptr);
        ASSERT_TRUE(Image::Usable(back));
        EXPECT_EQ(back->GetWidth(), c.beachWidth);
    }
    // Folder, prefix, base name and extension are joined: "/out", "thumb_", "beach", ".jpg" give
    // "/out/thumb_beach.jpg".
    EXPECT_EQ(BatchTargetName("/out", "thumb_", "/pics/beach.png", ".jpg"), "/out/thumb_beach.jpg");
}

TEST_F(BatchConvertTest, UndecodableSourcesAreSkippedWithoutAMessage) {
    std::ofstream(Path("junk.png")) << "not a picture";
    const std::string good = WritePng("good.png", 4, 4, 0xFF00FF00);
    BatchOutcome outcome;
    // A file that is not a picture and a path that does not exist are both counted as skipped, and
    // no message is shown.
    ASSERT_TRUE(RunBatch(*doc, Request({Path("junk.png"), Path("missing.png"), good}, ".bmp"), outcome));
    EXPECT_EQ(Files("out"), std::vector<std::string>{"prefix_good.bmp"});
    EXPECT_EQ(outcome.skipped, 2u);
    EXPECT_EQ(outcome.written, 1u);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(BatchConvertTest, EachFailedSaveIsReportedAndTheRunGoesOn) {
    // A folder below a regular file cannot be written by anyone, root included.
    std::ofstream(Path("plain")) << "x";
    const std::vector<std::string> sources = {WritePng("a.png", 4, 4, 0xFF0000FF),
                                              WritePng("b.png", 4, 4, 0xFF00FF00)};
    for (const char* ext : {".png", ".gif", ".ico", ".emf"}) {
        SCOPED_TRACE(ext);
        host.messages.clear();
        BatchRequest request = Request(sources, ext);
        request.folder = Path("plain/out");
        BatchOutcome outcome;
        // The run returns false when any save fails, but it still tries every source.
        EXPECT_FALSE(RunBatch(*doc, request, outcome));
        ASSERT_EQ(outcome.failedTargets.size(), 2u);
        const std::vector<std::string> expected = {
            "Failed to save image in '" + Path("plain/out/prefix_a") + ext + "' file",
            "Failed to save image in '" + Path("plain/out/prefix_b") + ext + "' file"};
        // One message per failed target, in source order.
        EXPECT_EQ(host.messages, expected);
        // busy must be back to 0 even after a failed run.
        EXPECT_EQ(doc->busy, 0);
    }
}

TEST_F(BatchConvertTest, AMetafileRunEndsWithTheLastWrittenFileAsTheDocument) {
    // missing.png is skipped, so b.png (8 wide) is the last file written.
    const std::vector<std::string> sources = {WritePng("a.png", 6, 5, 0xFF0000FF),
                                              WritePng("b.png", 8, 7, 0xFF00FF00), Path("missing.png")};
    for (const char* ext : {".emf", ".wmf", ".exif"}) {
        SCOPED_TRACE(ext);
        // A different file is opened first, so that its replacement by the written file is
        // observable.
        ASSERT_TRUE(doc->OpenDocumentFile(WritePng("shown.png", 4, 4, 0xFF000000)));
        BatchOutcome outcome;
        ASSERT_TRUE(RunBatch(*doc, Request(sources, ext), outcome));
        EXPECT_EQ(doc->GetPathName(), Path("out/prefix_b") + ext);
        // The document now shows the freshly written file, so it counts as unmodified.
        EXPECT_FALSE(doc->IsModified());
        EXPECT_EQ(doc->bitmap->GetWidth(), 8u);
        EXPECT_EQ(doc->busy, 0);
        EXPECT_TRUE(host.questions.empty()) << "nothing unsaved, nothing asked";
    }
}

TEST_F(BatchConvertTest, UnsavedChangesAreOfferedBeforeAMetafileRunReplacesTheDocument) {
    const std::vector<std::string> sources = {WritePng("a.png", 6, 5, 0xFF0000FF)};
    const struct {
        SaveChangesAnswer answer;
        bool runs;
        bool shownSaved; // the edit reached shown.png
    } cases[] = {
        {SaveChangesAnswer::Cancel, false, false},
        {SaveChangesAnswer::No, true, false},
        {SaveChangesAnswer::Yes, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.answer));
        std::filesystem::remove_all(Path("out"));
        std::filesystem::create_directory(Path("out"));
        // Answering No while the previous case's edit is still open drops it without saving, so
        // each case starts from an unmodified shown.png.
        host.saveChangesAnswer = SaveChangesAnswer::No; // the previous case may have left changes
        ASSERT_TRUE(doc->OpenDocumentFile(WritePng("shown.png", 4, 4, 0xFF000000)));
        // The resize makes the document modified, so the metafile run has to ask first.
        doc->ResizeImage(10, 10);
        ASSERT_TRUE(doc->IsModified());
        host.questions.clear();
        host.saveChangesAnswer = c.answer;
        BatchOutcome outcome;
        EXPECT_EQ(RunBatch(*doc, Request(sources, ".emf"), outcome), c.runs);
        // Each answer follows exactly one question naming the file. Cancel stops the run, so
        // nothing is written and the document stays; Yes saves shown.png at width 10 first.
        EXPECT_EQ(host.questions, std::vector<std::string>{"Save changes to shown.png?"});
        EXPECT_EQ(Files("out").size(), c.runs ? 1u : 0u);
        EXPECT_EQ(doc->GetPathName(), c.runs ? Path("out/prefix_a.emf") : Path("shown.png"));
        EXPECT_EQ(DecodeImageFile(Path("shown.png"), nullptr)->GetWidth(), c.shownSaved ? 10u : 4u);
        EXPECT_EQ(doc->busy, 0);
    }
    // Other targets leave the document alone, so they ask nothing.
    doc->ResizeImage(12, 12);
    host.questions.clear();
    BatchOutcome outcome;
    EXPECT_TRUE(RunBatch(*doc, Request(sources, ".png"), outcome));
    EXPECT_TRUE(host.questions.empty());
    EXPECT_TRUE(doc->IsModified());
}

TEST_F(BatchConvertTest, EachImageIsWrittenAtItsOwnDepth) {
    // The document shows a 32-bit picture; an 8-bit source still gives an 8-bit TIFF and icon.
    doc->SetImage(Solid(4, 4, 0xFF000000, PixelFormat32bppARGB), true);
    // An 8-bit indexed source is written as BMP, so the TIFF's depth must come from the source,
    // not from the 32-bit document.
    ImagePtr indexed = Image::CreateBitmap(6, 6, PixelFormat8bppIndexed);
    WriteImage(*indexed, Path("eight.bmp"), ImageFormatBMP);
    BatchOutcome outcome;
    ASSERT_TRUE(RunBatch(*doc, Request({Path("eight.bmp")}, ".tif"), outcome));
    auto back = DecodeImageFile(Path("out/prefix_eight.tif"), nullptr);
    ASSERT_TRUE(Image::Usable(back));
    EXPECT_EQ(back->GetPixelFormat(), PixelFormat8bppIndexed);
}

TEST_F(BatchConvertTest, AParallelRunWritesWhatOneAtATimeWrites) {
    std::vector<std::string> sources;
    // Twelve PNGs with widths 20 to 31 and distinct colours.
    for (int i = 0; i < 12; ++i)
        sources.push_back(
            WritePng("s" + std::to_string(i) + ".png", 20 + i, 10, 0xFF000000 | uint32_t(i * 0x102030)));
    // Two sources with one base name, far apart in the list.
    auto bmp = Solid(3, 3, 0xFFFF0000);
    WriteImage(*bmp, Path("s2.bmp"), ImageFormatBMP);
    // s2.bmp is the last of the 13 sources and shares the base s2 with s2.png, so the two runs
    // must agree on which one wins.
    sources.push_back(Path("s2.bmp"));
    for (const char* ext : {".png", ".jpg", ".tif"}) {
        SCOPED_TRACE(ext);
        std::filesystem::remove_all(Path("one"));
        std::filesystem::remove_all(Path("out"));
        std::filesystem::create_directory(Path("one"));
        std::filesystem::create_directory(Path("out"));
        // The serial run (one job) writes into "one" and the four-job run into "out"; the two
        // folders must then match file for file.
        BatchRequest serial = Request(sources, ext, "p_", 1);
        serial.folder = Path("one");
        BatchOutcome a, b;
        ASSERT_TRUE(RunBatch(*doc, serial, a));
        ASSERT_TRUE(RunBatch(*doc, Request(sources, ext, "p_", 4), b));
        const auto names = Files("one");
        // Twelve names from thirteen sources, because the two s2 files share one target.
        ASSERT_EQ(names.size(), 12u);
        EXPECT_EQ(Files("out"), names);
        for (const auto& n : names) EXPECT_EQ(Bytes(Path("out/") + n), Bytes(Path("one/") + n)) << n;
        // Width 3 shows that s2.bmp, the later source, won in the parallel run as well.
        EXPECT_EQ(DecodeImageFile(Path("out/p_s2") + ext, nullptr)->GetWidth(), 3u);
    }
}

TEST_F(BatchConvertTest, CancelStopsAfterTheFilesInHandAndLeavesOnlyWholeFiles) {
    std::vector<std::string> sources;
    for (int i = 0; i < 16; ++i)
        sources.push_back(WritePng("c" + std::to_string(i) + ".png", 64, 64, 0xFF336699));
    for (unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        std::filesystem::remove_all(Path("out"));
        std::filesystem::create_directory(Path("out"));
        std::atomic<bool> cancel{false};
        std::vector<size_t> seen;
        BatchOutcome outcome;
        // The callback raises the cancel flag when the third file is reported done.
        ASSERT_TRUE(RunBatch(
            *doc, Request(sources, ".png", "prefix_", jobs), outcome,
            [&](size_t done, size_t total, const std::string&) {
                seen.push_back(done);
                EXPECT_EQ(total, sources.size());
                if (done == 3) cancel = true;
            },
            &cancel));
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_GE(outcome.written, 3u);
        // One job stops at exactly 3 files. Four jobs may also finish the files already started,
        // up to 6.
        EXPECT_LE(outcome.written, 3u + jobs - 1) << "only the files in hand finish";
        if (jobs == 1) {
            // The serial run gives no report after the cancel.
            EXPECT_EQ(seen, (std::vector<size_t>{1, 2, 3}));
        }
        const auto names = Files("out");
        // The file count equals written, so no partial or temporary file is left over.
        EXPECT_EQ(names.size(), outcome.written) << "no temporary file stays behind";
        for (const auto& n : names) {
            auto back = DecodeImageFile(Path("out/") + n, nullptr);
            ASSERT_TRUE(Image::Usable(back)) << n;
            EXPECT_EQ(back->GetWidth(), 64u);
        }
    }
}

} // namespace
} // namespace doctest
