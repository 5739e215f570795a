// The decoder chain: which reader runs for which path, and what it hands back.

#include "TestSupport.h"

#include "imaging/Codec.h"
#include "io/DecodeChain.h"
#include "io/SafeFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

using namespace imaging;
using namespace zerimo;

// Tests which readers DecodeImageFile runs for a path and what it returns, plus SafeFile's
// replace-on-commit behaviour. The DefaultChain tests swap each step's reader for a lambda that
// records its name, so the order of calls can be compared. Setting a step's matches shows that it
// filters on the first bytes, and making one read succeed shows that the chain stops there. Bytes
// reads a fixture from under ZERIMO_TEST_DATA.
std::vector<uint8_t> Bytes(const std::string& rel) {
    return testsupport::ReadFileBytes(std::string(ZERIMO_TEST_DATA) + "/" + rel);
}

TEST(DecodeChain, LowerExtensionLooksAtTheLastComponentOnly) {
    EXPECT_EQ(LowerExtension("/a/b/PIC.JpG"), ".jpg");
    // A dot in a directory name does not count, and "pic.tar.GZ" keeps only its last extension;
    // "file." gives just ".".
    EXPECT_EQ(LowerExtension("/a.d/pic"), "");
    EXPECT_EQ(LowerExtension("pic.tar.GZ"), ".gz");
    EXPECT_EQ(LowerExtension("file."), ".");
    EXPECT_EQ(LowerExtension(""), "");
}

TEST(DecodeChain, StepsRunByExtensionAndInOrder) {
    // Every step but the platform decoder's records its call and answers nothing.
    std::vector<std::string> calls;
    // r is a ReaderChain value, so these replacements leave what DefaultChain() returns elsewhere
    // alone.
    ReaderChain r = DefaultChain();
    for (ChainStep& step : r)
        if (std::string(step.name) != "platform")
            step.reader = {nullptr, [&calls, name = step.name](const ReaderInput&) {
                               calls.push_back(name);
                               // An empty pointer means the step did not handle the input, so the
                               // chain goes on.
                               return ImagePtr();
                           }};
    const std::vector<uint8_t> junk = {'j', 'u', 'n', 'k'};
    const struct {
        const char* path;
        std::vector<std::string> calls;
    } cases[] = {
        {"x.PSD", {"psd", "webp", "heif"}},  {"x.tga", {"tga", "webp", "heif"}},
        {"x.Png", {"apng", "webp", "heif"}}, {"x.pcx", {"webp", "heif", "pcx"}},
        {"x.bin", {"webp", "heif"}},
    };
    for (const auto& c : cases) {
        calls.clear();
        MemoryStream s(junk.data(), junk.size());
        std::string reader = "?";
        EXPECT_FALSE(Image::Usable(DecodeImageFile(c.path, &s, r, &reader))) << c.path;
        EXPECT_EQ(calls, c.calls) << c.path;
        // Starting from "?" shows that reader is cleared when no step gives an image.
        EXPECT_EQ(reader, "") << c.path;
    }

    // A reader whose signature test fails on the first bytes is not asked; the test sees the
    // input's start.
    for (ChainStep& step : r)
        if (std::string(step.name) == "webp" || std::string(step.name) == "pcx")
            step.reader.matches = [](const uint8_t* head, size_t size) {
                // The stream is 4 bytes, so size == 4 means the test got the whole start of the
                // input.
                return size == 4 && head[0] == 'J';
            };
    calls.clear();
    MemoryStream junkStream(junk.data(), junk.size());
    DecodeImageFile("x.pcx", &junkStream, r);
    // "junk" starts with a lowercase 'j', so webp and pcx are skipped; heif has no test and still
    // runs.
    EXPECT_EQ(calls, (std::vector<std::string>{"heif"}));
    const std::vector<uint8_t> marked = {'J', 'u', 'n', 'k'};
    calls.clear();
    MemoryStream markedStream(marked.data(), marked.size());
    DecodeImageFile("x.pcx", &markedStream, r);
    EXPECT_EQ(calls, (std::vector<std::string>{"webp", "heif", "pcx"}));

    // A reader that answers stops the chain; a PCX file under another name is never read as PCX.
    calls.clear();
    // front() is the psd step, the first one the .PSD case called; only its read is replaced, so
    // it still has no matches test.
    r.front().reader.read = [&](const ReaderInput&) {
        calls.push_back("psd");
        return Image::CreateBitmap(2, 2, PixelFormat24bppRGB);
    };
    MemoryStream s(junk.data(), junk.size());
    std::string reader;
    EXPECT_TRUE(Image::Usable(DecodeImageFile("a.psd", &s, r, &reader)));
    EXPECT_EQ(calls, std::vector<std::string>{"psd"});
    EXPECT_EQ(reader, "psd");
}

TEST(DecodeChain, ThePlatformDecoderTakesTheCommonFormatsWhateverTheirName) {
    auto png = Bytes("png/basn0g01.png");
    ASSERT_FALSE(png.empty());
    // "a.png" still lands on the platform decoder: the apng step runs first but gives nothing for
    // a still PNG.
    for (const char* name : {"a.png", "a.PNG", "a.jpg", "noext"}) {
        MemoryStream s(png.data(), png.size());
        std::string reader;
        ImagePtr img = DecodeImageFile(name, &s, DefaultChain(), &reader);
        ASSERT_TRUE(Image::Usable(img)) << name;
        EXPECT_EQ(reader, "platform") << name;
        EXPECT_EQ(img->GetWidth(), 32u);
    }
}

TEST(DecodeChain, AWebpNamedPngFallsThroughToTheWebpReader) {
    const std::string dir = std::string(ZERIMO_TEST_DATA) + "/webp";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no WebP fixtures";
    std::string file;
    // Uses the last .webp that the directory listing yields; the listing's order is unspecified,
    // so any WebP fixture may be chosen.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".webp") file = e.path();
    ASSERT_FALSE(file.empty());
    auto bytes = testsupport::ReadFileBytes(file);
    MemoryStream s(bytes.data(), bytes.size());
    std::string reader;
    ImagePtr img = DecodeImageFile("looks-like.png", &s, DefaultChain(), &reader);
    ASSERT_TRUE(Image::Usable(img));
    EXPECT_EQ(reader, "webp");
    EXPECT_EQ(img->GetPixelFormat(), PixelFormat32bppARGB);
}

TEST(DecodeChain, AMissingFileGivesNothingAndAGarbageFileAnUnusableImage) {
    // A null stream makes DecodeImageFile open the path itself; when that fails the result is
    // null.
    EXPECT_EQ(DecodeImageFile("/nonexistent/x.png", nullptr), nullptr);
    const std::string junk = std::filesystem::temp_directory_path() / "zerimo-chain-junk.jpg";
    // The temporary ofstream is closed at the end of the statement, so the file is complete before
    // it is decoded.
    std::ofstream(junk) << "garbage";
    ImagePtr img = DecodeImageFile(junk, nullptr);
    // Only checks that the result is not usable.
    EXPECT_FALSE(Image::Usable(img));
    std::filesystem::remove(junk);
}

TEST(SafeFile, ReplacesTheTargetOnlyOnCommit) {
    char pattern[] = "/tmp/zerimo-safe-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string target = dir + "/t.bin";
    std::ofstream(target) << "old";
    // A mode other than the usual default, so the check after commit shows the permissions were
    // copied.
    chmod(target.c_str(), 0640);
    {
        auto f = SafeFile::Create(target);
        ASSERT_TRUE(f);
        f->Stream().Write("new!", 4);
        // Dropped without commit: the old file stays and the temporary one goes.
    }
    EXPECT_EQ(testsupport::ReadFileBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    {
        auto f = SafeFile::Create(target);
        ASSERT_TRUE(f);
        f->Stream().Write("new!", 4);
        ASSERT_TRUE(f->Commit());
    }
    EXPECT_EQ(testsupport::ReadFileBytes(target), (std::vector<uint8_t>{'n', 'e', 'w', '!'}));
    struct stat st {};
    stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
    chmod(target.c_str(), 0440);
    // With mode 0440 the target cannot be written, so Create refuses.
    EXPECT_FALSE(SafeFile::Create(target)) << "a read-only file is not replaced";
    EXPECT_FALSE(SafeFile::Create(dir + "/missing/x.bin"));
    // A link is followed: the file it names is replaced and the link stays a link.
    chmod(target.c_str(), 0640);
    std::filesystem::create_symlink(target, dir + "/link.bin");
    {
        auto f = SafeFile::Create(dir + "/link.bin");
        ASSERT_TRUE(f);
        f->Stream().Write("via", 3);
        ASSERT_TRUE(f->Commit());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.bin"));
    EXPECT_EQ(testsupport::ReadFileBytes(target), (std::vector<uint8_t>{'v', 'i', 'a'}));
    size_t entries = 0;
    // Only t.bin and link.bin should remain.
    for (const auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++entries;
    EXPECT_EQ(entries, 2u) << "no temporary file is left behind";
    std::filesystem::remove_all(dir);
}

} // namespace
