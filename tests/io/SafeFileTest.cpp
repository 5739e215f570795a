// Replacing a file where its folder refuses the temporary file or the rename. Permission bits do not
// stop root, so those cases run in a child process as user nobody when the tests run as root.

#include "TestSupport.h"

#include "io/DecodeChain.h"
#include "io/SafeFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zerimo;
using Bytes = std::vector<uint8_t>;

// The user and group id the child drops to.
constexpr uid_t kNobody = 65534;
// The child's exit code when it is root and cannot drop to that user. Callers turn it into a
// skipped test.
constexpr int kCannotDrop = 77;

// Besides these codes, 2 means the pipe, fork or write of the message failed, and 3 means the
// child did not exit normally.
struct Outcome {
    int code = -1; // 0: all held; 1: `message` says what did not; kCannotDrop: not run
    std::string message;
};

/// Runs `body` in a child process that is not root; the body answers what went wrong, or nothing.
Outcome RunUnprivileged(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {2, "no pipe"};
    // Flushed before forking, so that output buffered in this process is not written twice, once
    // by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {2, "no fork"};
    // In the child, groups go first, then the group id, then the user id: once the user id is no
    // longer root, the others would fail. A child that is not root runs the body as it is.
    if (pid == 0) {
        ::close(fds[0]);
        int code = kCannotDrop;
        std::string message = "cannot become an ordinary user";
        if (::geteuid() != 0 ||
            (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)) {
            message = body();
            code = message.empty() ? 0 : 1;
        }
        // A short write turns the outcome into 2. _exit leaves the copied test state alone.
        const ssize_t written = ::write(fds[1], message.data(), message.size());
        ::_exit(written == ssize_t(message.size()) ? code : 2);
    }
    ::close(fds[1]);
    Outcome out;
    char buffer[256];
    // Reading ends at end of file only because the parent closed its own write end first.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.message.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
    return out;
}

// Counts every entry, so a temporary file left beside the target is seen.
size_t EntriesOf(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++n;
    return n;
}

/// Writes `bytes` through a SafeFile and commits; what went wrong, or nothing.
std::string Replace(const std::string& target, const std::string& bytes) {
    auto f = SafeFile::Create(target);
    if (!f) return "no SafeFile for " + target;
    if (!f->Stream().Write(bytes.data(), bytes.size())) return "the write failed";
    if (!f->Commit()) return "the commit failed";
    if (testsupport::ReadFileBytes(target) != Bytes(bytes.begin(), bytes.end()))
        return "wrong bytes in the target";
    return {};
}

std::string SaveIntoAFolderThatTakesNoNewFile() {
    // mkdtemp fills in the X's in place and creates the folder.
    char pattern[] = "/tmp/zerimo-safe-ro-XXXXXX";
    if (!::mkdtemp(pattern)) return "no folder";
    const std::string dir = pattern, target = dir + "/t.bin";
    // Run as a lambda, so that the folder's permissions are restored and it is removed whatever
    // step returns.
    const std::string error = [&]() -> std::string {
        std::ofstream(target) << "old";
        ::chmod(target.c_str(), 0640);
        ::chmod(dir.c_str(), 0555);
        if (::access(dir.c_str(), W_OK) == 0) return "the folder can still be written";
        {
            auto f = SafeFile::Create(target);
            if (!f) return "no SafeFile for a writable file in a folder that takes no new file";
            f->Stream().Write("new!", 4);
        }
        if (testsupport::ReadFileBytes(target) != Bytes{'o', 'l', 'd'})
            return "a write that was not committed reached the target";
        if (std::string e = Replace(target, "new bytes"); !e.empty()) return e;
        struct stat st {};
        ::stat(target.c_str(), &st);
        if ((st.st_mode & 0777) != 0640) return "the file lost its permissions";
        if (EntriesOf(dir) != 1) return "something beside the target";

        // A copy that cannot complete says so, and the space it needs is asked for first.
        auto f = SafeFile::Create(target);
        if (!f) return "no second SafeFile";
        const std::string big(100, 'x');
        f->Stream().Write(big.data(), big.size());
        // The hundred bytes are flushed into the temporary file before the size limit is lowered.
        if (!f->Stream().Flush()) return "the temporary file took no bytes";
        const std::string temp = f->TempPath();
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool committed = f->Commit();
        limit.rlim_cur = before;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        if (committed) return "a copy past the size limit was reported as done";
        if (testsupport::ReadFileBytes(target) != Bytes{'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'})
            return "the failed copy changed the target";
        // Destroying the failed SafeFile must remove its temporary file.
        f.reset();
        if (std::filesystem::exists(temp)) return "the temporary file was left behind";
        return {};
    }();
    ::chmod(dir.c_str(), 0755);
    std::filesystem::remove_all(dir);
    return error;
}

TEST(SafeFile, AWritableFileInAFolderThatTakesNoNewFileIsRewrittenInPlace) {
    const Outcome o = RunUnprivileged(SaveIntoAFolderThatTakesNoNewFile);
    if (o.code == kCannotDrop) GTEST_SKIP() << o.message;
    EXPECT_EQ(o.code, 0) << o.message;
}

TEST(SafeFile, AnotherUsersWritableFileInASharedStickyFolderIsRewrittenInPlace) {
    // Only root can leave a file owned by another user, here root, for the child running as nobody
    // to rewrite.
    if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
    char pattern[] = "/tmp/zerimo-safe-sticky-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string dir = pattern, target = dir + "/shared.bin";
    ::chmod(dir.c_str(), 01777);
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0666);
    const Outcome o = RunUnprivileged([&]() -> std::string {
        if (std::string e = Replace(target, "new"); !e.empty()) return e;
        if (EntriesOf(dir) != 1) return "something beside the target";
        return {};
    });
    struct stat st {};
    // Stat is taken before the folder is removed, and the owner is checked only after the outcome.
    const bool stated = ::stat(target.c_str(), &st) == 0;
    std::filesystem::remove_all(dir);
    if (o.code == kCannotDrop) GTEST_SKIP() << o.message;
    EXPECT_EQ(o.code, 0) << o.message;
    ASSERT_TRUE(stated);
    EXPECT_EQ(st.st_uid, 0u) << "the file itself was rewritten, not replaced";
}

TEST(SafeFile, AFileWithALongNameIsStillReplacedFromBesideIt) {
    char pattern[] = "/tmp/zerimo-safe-long-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string dir = pattern;
    std::string accented;
    // 250 bytes but 125 characters, so a length counted in bytes and one counted in characters
    // differ.
    for (int i = 0; i < 125; ++i) accented += "\xC3\xA9"; // 250 bytes of "é"
    for (const std::string& name : {std::string(250, 'n'), accented}) {
        const std::string target = dir + "/" + name;
        std::ofstream(target) << "old";
        {
            auto f = SafeFile::Create(target);
            ASSERT_TRUE(f);
            // The temporary file must sit in the same folder, even though its name must fit beside
            // a 250-byte one.
            EXPECT_EQ(FolderOf(f->TempPath()), dir);
            f->Stream().Write("new", 3);
            ASSERT_TRUE(f->Commit());
        }
        EXPECT_EQ(testsupport::ReadFileBytes(target), (Bytes{'n', 'e', 'w'}));
        // Exactly one entry: the target, with no temporary file left.
        EXPECT_EQ(EntriesOf(dir), 1u);
        std::filesystem::remove(target);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
