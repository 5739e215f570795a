#include "io/SafeFile.h"

#include "io/DecodeChain.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zerimo {

namespace {

/// The temporary file's pattern beside `name` in `folder`. The name is shortened where needed, so
/// that a target whose own name is near the limit can still be replaced from beside it.
std::string TempPattern(const std::string& folder, std::string name) {
    constexpr size_t kRoom = NAME_MAX - 8; // "." before the name, ".XXXXXX" after it
    if (name.size() > kRoom) {
        name.resize(kRoom);
        // Drop a character that the cut split in the middle of its UTF-8 bytes.
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
        if (!name.empty() && (static_cast<unsigned char>(name.back()) & 0x80)) name.pop_back();
    }
    return folder + "/." + name + ".XXXXXX";
}

/// Writes the whole of `in` over `out` from its start and cuts `out` to that size.
bool CopyBytes(int in, int out) {
    struct stat from {
    }, to{};
    if (::fstat(in, &from) != 0 || ::fstat(out, &to) != 0) return false;
    const off_t size = from.st_size, old = to.st_size;
    // The growth is reserved first, so that a full disk or a size limit fails before any byte of
    // the old file is overwritten.
    if (size > old && ::fallocate(out, 0, old, size - old) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        const bool restored = ::ftruncate(out, old) == 0; // a part of the reservation may stay
        (void)restored;
        return false;
    }
    std::vector<char> buffer(size_t(1) << 20);
    for (off_t at = 0; at < size;) {
        const ssize_t n =
            ::pread(in, buffer.data(), size_t(std::min<off_t>(off_t(buffer.size()), size - at)), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(out, buffer.data() + done, size_t(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        at += n;
    }
    return ::ftruncate(out, size) == 0 && ::fsync(out) == 0;
}

/// Puts the bytes of `from` into the file `to` in place: it keeps its inode, owner, mode and links.
bool CopyOver(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = out >= 0 && CopyBytes(in, out);
    if (out >= 0 && ::close(out) != 0) ok = false;
    ::close(in);
    return ok;
}

} // namespace

std::unique_ptr<SafeFile> SafeFile::Create(const std::string& target) {
    if (target.empty()) return nullptr;
    std::unique_ptr<SafeFile> f(new SafeFile);
    // A link is followed, so that the file it names is replaced and the link stays.
    f->target_ = target;
    if (char* real = ::realpath(target.c_str(), nullptr)) {
        f->target_ = real;
        std::free(real);
    }
    struct stat st {};
    const bool exists = ::stat(f->target_.c_str(), &st) == 0;
    if (exists) {
        // A file without write permission stays as it is, even for a user whom the system would let
        // write it anyway.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(f->target_.c_str(), W_OK) != 0)
            return nullptr;
        f->mode_ = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        f->mode_ = 0666 & ~mask;
    }
    std::string pattern = TempPattern(FolderOf(f->target_), FileNameOf(f->target_));
    if (pattern.size() >= PATH_MAX) return nullptr;
    int fd = ::mkstemp(pattern.data());
    if (fd >= 0) {
        ::fchmod(fd, f->mode_);
    } else if (exists) {
        // The folder takes no new file, but the file itself may be written: the bytes wait in the
        // temporary folder (private to this user) until they are complete.
        const char* tmp = std::getenv("TMPDIR");
        pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zerimo-save-XXXXXX";
        fd = ::mkstemp(pattern.data());
        f->beside_ = false;
    }
    if (fd < 0) return nullptr;
    ::close(fd);
    f->temp_ = pattern;
    f->stream_ = imaging::FileStream::Create(f->temp_);
    if (!f->stream_ || !f->stream_->IsOpen()) return nullptr; // the destructor removes the temp file
    return f;
}

SafeFile::~SafeFile() {
    stream_.reset();
    if (!committed_ && !temp_.empty()) std::remove(temp_.c_str());
}

void SafeFile::CloseStream() {
    if (stream_) stream_->Close();
}

bool SafeFile::Commit() {
    if (committed_) return true;
    if (stream_ && !stream_->Close()) return false;
    if (beside_) {
        int fd = ::open(temp_.c_str(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        if (std::rename(temp_.c_str(), target_.c_str()) == 0) {
            committed_ = true;
            return true;
        }
        // A folder that lets a file be made but not replaced (a sticky folder and another user's
        // file) still lets the file's own bytes be rewritten.
        if (errno != EPERM && errno != EACCES) return false;
    }
    if (!CopyOver(temp_, target_)) return false;
    std::remove(temp_.c_str());
    committed_ = true;
    return true;
}

} // namespace zerimo
