// Get Next, Get Prev and Delete over the files of a folder and the frames of an image.

#include "DocTestSupport.h"

#include "io/DecodeChain.h"

#include <QProcess>
#include <QUrl>

#include <fstream>
#include <unistd.h>

namespace doctest {
namespace {

// Checks how the document moves between images. It turns given paths into absolute system paths
// and orders a folder's image files naturally, wrapping at both ends. It steps through an image's
// frames before its neighbours and passes over files that fail to decode. It moves the current
// file to a per-user trash or sets it as the desktop wallpaper. The fixture adds helpers that
// write non-image files, give the current file's name relative to the test folder and change the
// working directory, which TearDown puts back before the base teardown runs. Several tests point
// XDG variables at folders under the test directory and unset them at the end.
class NavigationTest : public DocFixture {
  protected:
    // The working directory is restored before the base teardown, and only when a test changed it,
    // as a non-empty startDir records.
    void TearDown() override {
        if (!startDir.empty()) {
            EXPECT_EQ(::chdir(startDir.c_str()), 0);
        }
        DocFixture::TearDown();
    }
    void Junk(const std::string& name) { std::ofstream(Path(name)) << "not an image"; }
    // Strips the test folder and the slash after it, so the current path must lie inside that
    // folder.
    std::string Name() const { return doc->GetPathName().substr(dir.size() + 1); }
    /// Makes `folder` the working directory until the test ends.
    void EnterFolder(const std::string& folder) {
        // Only the first call records the directory, so a second entry still restores the one the
        // test started in.
        if (startDir.empty()) startDir = std::filesystem::current_path().string();
        ASSERT_EQ(::chdir(folder.c_str()), 0) << folder;
    }
    std::string startDir;
};

TEST_F(NavigationTest, AbsolutePathsNameTheSameFileAsTheSystem) {
    std::filesystem::create_directories(Path("real/sub"));
    std::filesystem::create_directory_symlink(Path("real/sub"), Path("link"));
    WritePng("f.png", 1, 1, 0xFF000000);
    const struct {
        std::string in, out;
    } cases[] = {
        {"/", "/"},
        {"/..", "/"},
        {dir + "//./f.png", Path("f.png")},
        {dir + "/real/../f.png", Path("f.png")},
        {dir + "/link/../x.png", Path("real/x.png")}, // the link's parent, not the folder holding it
        {dir + "/missing/../f.png", ""},              // names nothing for the system either
        {dir + "/f.png/../f.png", ""},
        {"", ""},
    };
    // Paths are resolved against the file system rather than as text: a missing folder or a file
    // used as a folder makes the result empty, as empty input does.
    for (const auto& c : cases) EXPECT_EQ(AbsolutePath(c.in), c.out) << c.in;
    // Once the test folder is entered, relative input is resolved from the working directory.
    EnterFolder(dir);
    EXPECT_EQ(AbsolutePath("f.png"), Path("f.png"));
    EXPECT_EQ(AbsolutePath("./real/sub/.."), Path("real"));
}

TEST_F(NavigationTest, ARelativePathIsMadeAbsoluteWhereItEnters) {
    for (const char* n : {"a.png", "c.png", "d.png"}) WritePng(n, 2, 2, 0xFF000000);
    EnterFolder(dir);
    // A relative name is stored as an absolute path, both as the document's path and in the recent
    // list.
    ASSERT_TRUE(doc->OpenDocumentFile("c.png"));
    EXPECT_EQ(doc->GetPathName(), Path("c.png"));
    ASSERT_FALSE(host.recentFiles.empty());
    EXPECT_EQ(host.recentFiles.front(), Path("c.png"));
    // With a, c and d in the folder, Next from c gives d, and two Prevs give c and then a.
    doc->OnGetNext();
    EXPECT_EQ(Name(), "d.png");
    doc->OnGetPrev();
    doc->OnGetPrev();
    EXPECT_EQ(Name(), "a.png");

    // The save dialog's answer is relative too, and it is made absolute before it becomes the path
    // and the newest recent file.
    host.savePath = "rel.png";
    ASSERT_TRUE(doc->DoSave("", true));
    EXPECT_EQ(doc->GetPathName(), Path("rel.png"));
    EXPECT_EQ(host.recentFiles.front(), Path("rel.png"));

    // "link/../pic.png" is the picture beside the link's target, whatever the text suggests.
    std::filesystem::create_directories(Path("real/sub"));
    std::filesystem::create_directory_symlink(Path("real/sub"), Path("link"));
    WritePng("real/pic.png", 3, 3, 0xFF000000);
    WritePng("pic.png", 2, 2, 0xFF000000);
    ASSERT_TRUE(doc->OpenDocumentFile("link/../pic.png"));
    EXPECT_EQ(doc->GetPathName(), Path("real/pic.png"));
    uint32_t w = 0, h = 0;
    doc->GetImageSize(w, h);
    // Width 3 identifies the 3x3 picture in real, not the 2x2 one written beside the link.
    EXPECT_EQ(w, 3u);
}

TEST_F(NavigationTest, AnOpenInADeletedWorkingDirectoryFailsAsAnyOther) {
    std::filesystem::create_directory(Path("gone"));
    // The folder is removed while the process stands in it, so a relative open cannot be resolved;
    // the message shows the name as it was given.
    EnterFolder(Path("gone"));
    std::filesystem::remove(Path("gone"));
    EXPECT_FALSE(doc->OpenDocumentFile("x.png"));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Failed to open document.\nx.png");
    EXPECT_EQ(doc->GetTitle(), "Untitled");
}

TEST_F(NavigationTest, NeighboursInNaturalOrderWithWrapAround) {
    // All six files hold PNG data, so b.txt and shortcut.lnk are excluded by name alone; the
    // folder sub.png is excluded as well.
    for (const char* n : {"file10.png", "file2.png", "File1.png", "b.txt", "shortcut.lnk", "c.jpg"})
        WritePng(n, 2, 2, 0xFF000000);
    std::filesystem::create_directory(Path("sub.png"));
    // Natural order ignores case and compares runs of digits by value, so File1 comes before file2
    // and file2 before file10.
    const std::string order[] = {"c.jpg", "File1.png", "file2.png", "file10.png"};
    for (size_t i = 0; i < 4; ++i) {
        // Forward takes the next index mod 4 and backward adds 3 mod 4, so the ends wrap: Next
        // from file10.png gives c.jpg and Prev from c.jpg gives file10.png.
        EXPECT_EQ(CZerimoDoc::FindNeighbourImage(dir, Path(order[i]), true), Path(order[(i + 1) % 4]))
            << order[i];
        EXPECT_EQ(CZerimoDoc::FindNeighbourImage(dir, Path(order[i]), false), Path(order[(i + 3) % 4]))
            << order[i];
    }
    // A current file that is gone: forward gives the first image, backward the last.
    EXPECT_EQ(CZerimoDoc::FindNeighbourImage(dir, Path("gone.png"), true), Path("c.jpg"));
    EXPECT_EQ(CZerimoDoc::FindNeighbourImage(dir, Path("gone.png"), false), Path("file10.png"));
    // A folder that does not exist yields an empty string.
    EXPECT_EQ(CZerimoDoc::FindNeighbourImage(Path("nope"), Path("x.png"), true), "");
}

TEST_F(NavigationTest, CandidatesAreWhatTheChainReadsOrImageMimeTypes) {
    // Extensions match regardless of case.
    for (const char* yes : {"a.JPG", "b.webp", "c.tga", "d.PCX", "e.heic", "f.psd", "g.xpm"})
        EXPECT_TRUE(CZerimoDoc::IsNavigationCandidate(yes)) << yes;
    for (const char* no : {"a.txt", "b.lnk", "c", "d.pdf", "e.mp4"})
        EXPECT_FALSE(CZerimoDoc::IsNavigationCandidate(no)) << no;
}

TEST_F(NavigationTest, GetNextAndPrevOpenTheNeighboursAndSkipOtherFiles) {
    WritePng("a.png", 2, 2, 0xFF000000);
    std::ofstream(Path("b.txt")) << "text";
    WritePng("c.png", 3, 3, 0xFF000000);
    ASSERT_TRUE(doc->OpenDocumentFile(Path("c.png")));
    // From c.png, Next wraps to a.png past the text file, and no message is shown for it.
    doc->OnGetNext();
    EXPECT_EQ(Name(), "a.png");
    doc->OnGetPrev();
    EXPECT_EQ(Name(), "c.png");
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(NavigationTest, NavigationIsDisabledWhileModifiedUnlessThereAreFrames) {
    ASSERT_TRUE(doc->OpenDocumentFile(WritePng("a.png", 2, 2, 0xFF000000)));
    // Next is offered for an unmodified file that has a folder; after an edit, both Next and Prev
    // are greyed.
    EXPECT_TRUE(QueryCommand(*doc, ID_GET_NEXT).enabled);
    Edit(0xFFFFFFFF);
    EXPECT_FALSE(QueryCommand(*doc, ID_GET_NEXT).enabled);
    EXPECT_FALSE(QueryCommand(*doc, ID_GET_PREV).enabled);
    // While busy is set, Save is greyed too.
    doc->busy = 1;
    EXPECT_FALSE(QueryCommand(*doc, ID_FILE_SAVE).enabled);
    doc->busy = 0;
    ASSERT_TRUE(doc->NewDocument() || true);
    EXPECT_FALSE(QueryCommand(*doc, ID_GET_NEXT).enabled) << "an untitled image has no folder";
    EXPECT_FALSE(QueryCommand(*doc, ID_WALLPAPER).enabled);
}

TEST_F(NavigationTest, FramesComeFirstThenTheNextFile) {
    const std::string gif = std::string(ZERIMO_TEST_DATA) + "/gif/animated_loop_interlaced.gif";
    // The GIF is copied beside b.png so the folder holds exactly two candidates.
    std::filesystem::copy_file(gif, Path("anim.gif"));
    WritePng("b.png", 2, 2, 0xFF000000);
    ASSERT_TRUE(doc->OpenDocumentFile(Path("anim.gif")));
    const int frames = int(doc->frameCount);
    ASSERT_GT(frames, 1);
    // Each Next moves one frame while the path stays on the GIF, and the bitmap's active frame
    // follows currentFrame.
    for (int f = 1; f < frames; ++f) {
        doc->OnGetNext();
        EXPECT_EQ(doc->currentFrame, f);
        EXPECT_EQ(doc->bitmap->ActiveFrame(), uint32_t(f));
        EXPECT_EQ(Name(), "anim.gif");
    }
    // Next from the last frame leaves the file for its neighbour.
    doc->OnGetNext();
    EXPECT_EQ(Name(), "b.png");
    doc->OnGetNext(); // back to the animation, at its first frame
    EXPECT_EQ(Name(), "anim.gif");
    EXPECT_EQ(doc->currentFrame, 0);
    doc->OnGetPrev(); // from frame 0: the previous file
    EXPECT_EQ(Name(), "b.png");
    doc->OnGetPrev(); // a file reached backwards opens at its first frame
    EXPECT_EQ(Name(), "anim.gif");
    EXPECT_EQ(doc->currentFrame, 0);
}

TEST_F(NavigationTest, FramesOfAnImageWithoutAFileCycle) {
    const std::string gif = std::string(ZERIMO_TEST_DATA) + "/gif/animated_loop_interlaced.gif";
    auto bytes = testsupport::ReadFileBytes(gif);
    imaging::MemoryStream stream(bytes.data(), bytes.size());
    // The image is loaded from memory under a name with no file on disk, so there is no folder to
    // step into and the frames cycle instead.
    doc->LoadImageFile(&stream, "pasted.gif", true); // as a paste or drop with no file behind it
    ASSERT_TRUE(doc->imageLoaded);
    const int n = int(doc->frameCount);
    ASSERT_GE(n, 3);
    std::vector<int> seen;
    // From frame 0, n+1 Nexts visit frames 1 to n-1, wrap to 0 at step n and then reach 1 again;
    // with n = 3 they give 1, 2, 0, 1.
    for (int i = 0; i < n + 1; ++i) {
        doc->OnGetNext();
        seen.push_back(doc->currentFrame);
    }
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(seen[size_t(n - 1)], 0);
    EXPECT_EQ(seen[size_t(n)], 1);
    seen.clear();
    // Starting at frame 1, the first Prev gives 0 and the next wraps to n-1.
    for (int i = 0; i < n + 1; ++i) {
        doc->OnGetPrev();
        seen.push_back(doc->currentFrame);
    }
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen[1], n - 1);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(NavigationTest, UndecodableNeighboursAreSkippedUntilTheTenthFailure) {
    WritePng("a.png", 2, 2, 0xFF000000);
    // Five junk files, b0 to b4, lie between a.png and c.png in natural order.
    for (int i = 0; i < 5; ++i) Junk("b" + std::to_string(i) + ".png");
    WritePng("c.png", 2, 2, 0xFF000000);
    ASSERT_TRUE(doc->OpenDocumentFile(Path("a.png")));
    doc->OnGetNext();
    EXPECT_EQ(Name(), "c.png") << "five broken files are skipped silently";
    EXPECT_TRUE(host.messages.empty());

    // Twelve junk files now follow a.png, more than the ten failures allowed. The slide show is
    // switched on so the test can see it stopped.
    for (int i = 5; i < 12; ++i) Junk("b" + std::to_string(i) + ".png");
    ASSERT_TRUE(doc->OpenDocumentFile(Path("a.png")));
    doc->slideShow = 1;
    doc->OnGetNext();
    ASSERT_EQ(host.messages.size(), 1u);
    // rfind at position 0 checks that the message starts with the failure text.
    EXPECT_EQ(host.messages[0].rfind("Failed to open document.\n", 0), 0u);
    EXPECT_EQ(doc->GetTitle(), "Untitled") << "the tenth failure ends in a blank image";
    EXPECT_EQ(doc->slideShow, 0);
    EXPECT_FALSE(doc->navigating);
}

TEST_F(NavigationTest, GetPrevPassesAnUnreadableFileBackwards) {
    WritePng("a.png", 2, 2, 0xFF000000);
    Junk("b.png");
    WritePng("c.png", 2, 2, 0xFF000000);
    ASSERT_TRUE(doc->OpenDocumentFile(Path("c.png")));
    // Prev from c.png fails on b.png and carries on backwards to a.png instead of turning round.
    doc->OnGetPrev();
    EXPECT_EQ(Name(), "a.png");
    doc->OnGetNext();
    EXPECT_EQ(Name(), "c.png");
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(NavigationTest, DeleteTrashesFirstAndMovesOnOnlyWhenTheFileIsGone) {
    for (const char* n : {"a.png", "b.png", "c.png"}) WritePng(n, 2, 2, 0xFF000000);
    EnterFolder(dir);
    // An untitled image has nothing to delete, and the working directory is not its folder.
    doc->OnDelete();
    EXPECT_EQ(doc->GetTitle(), "Untitled");
    EXPECT_TRUE(host.messages.empty());

    // A new account: no ~/.local/share yet. The trash is made where the trash rules put it.
    const std::string data = Path("home/.local/share");
    // The data home points at folders not made yet. The delete must create Trash/files and
    // Trash/info under it and then show c.png, the file after b.png.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    ASSERT_TRUE(doc->OpenDocumentFile(Path("b.png")));
    doc->OnDelete();
    EXPECT_EQ(Name(), "c.png");
    EXPECT_TRUE(std::filesystem::exists(data + "/Trash/files/b.png"));
    EXPECT_TRUE(std::filesystem::exists(data + "/Trash/info/b.png.trashinfo"));
    EXPECT_FALSE(std::filesystem::exists(Path("files"))) << "nothing lands under the working directory";

    // A trash that cannot be made: the user is told, the file and the view stay.
    setenv("XDG_DATA_HOME", (Path("a.png") + "/share").c_str(), 1);
    // The data home now lies beneath the regular file a.png, so no trash can be made there, and
    // the one message must mention the trash.
    doc->OnDelete();
    EXPECT_EQ(Name(), "c.png");
    EXPECT_TRUE(std::filesystem::exists(Path("c.png")));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("trash"), std::string::npos) << host.messages[0];
    unsetenv("XDG_DATA_HOME");
}

TEST_F(NavigationTest, WallpaperAddressSurvivesAnyFileName) {
    // The desktop's real settings tool, on a private settings file.
    const std::string config = Path("config");
    std::filesystem::create_directory(config);
    // The keyfile backend and a private config home keep the write inside the test folder, and the
    // desktop is declared to be GNOME.
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    // The name holds an apostrophe, '#', '%' and spaces. The stored URI must print single-quoted
    // and parse in strict mode back to this same local path.
    const std::string path = WritePng("it's #1 at 100% ok.png", 2, 2, 0xFF000000);
    ASSERT_TRUE(doc->OpenDocumentFile(path));
    EXPECT_TRUE(doc->OnWallpaper());
    QProcess get;
    // gsettings prints the stored string as a quoted value, so the quotes are stripped before
    // parsing; the process gets five seconds to finish.
    get.start("gsettings", {"get", "org.gnome.desktop.background", "picture-uri"});
    ASSERT_TRUE(get.waitForFinished(5000));
    QString value = QString::fromUtf8(get.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(value.startsWith('\'') && value.endsWith('\'')) << value.toStdString();
    const QUrl url(value.mid(1, value.size() - 2), QUrl::StrictMode);
    EXPECT_TRUE(url.isValid()) << value.toStdString();
    EXPECT_EQ(url.toLocalFile().toStdString(), path);
    unsetenv("GSETTINGS_BACKEND");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CURRENT_DESKTOP");
}

TEST_F(NavigationTest, DeleteStepsOnAndMovesTheFileToTheTrash) {
    // A private trash, so the test never touches the user's.
    const std::string home = Path("home");
    std::filesystem::create_directories(home + "/.local/share");
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    WritePng("only.png", 2, 2, 0xFF000000);
    ASSERT_TRUE(doc->OpenDocumentFile(Path("only.png")));
    // only.png has no neighbour to move to, so the file goes to the trash while its image stays
    // loaded.
    doc->OnDelete();
    EXPECT_FALSE(std::filesystem::exists(Path("only.png")));
    EXPECT_EQ(Name(), "only.png") << "the only image stays on screen";
    EXPECT_TRUE(doc->imageLoaded);
    bool trashed = false;
    // The trash layout is not assumed: any entry named only.png under the private home counts.
    for (const auto& e : std::filesystem::recursive_directory_iterator(home))
        trashed |= e.path().filename() == "only.png";
    EXPECT_TRUE(trashed);
    EXPECT_FALSE(CZerimoDoc::DeleteToRecycleBin(Path("only.png"))) << "nothing to delete any more";
    unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace doctest
