/*
 * Memory and whole-input helpers. Allocate serves small requests from malloc, and 8 MiB or more as
 * 2 MiB-aligned blocks advised for huge pages. AllocateBytes, ReadFileBytes and AllocatePixels all
 * allocate through it. On failure each helper leaves its output empty rather than partly filled.
 */
#include "io/ReaderMemory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zerimo {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;

uint8_t* Allocate(size_t size) {
    // A zero size still asks for one byte, so a null result always means failure.
    if (size < 4 * kHugePage) return static_cast<uint8_t*>(std::malloc(size ? size : 1));
    // aligned_alloc wants a multiple of the alignment. For example, 9 MiB rounds up to 10 MiB,
    // which is five huge pages. A failing madvise is ignored.
    void* p = std::aligned_alloc(kHugePage, (size + kHugePage - 1) / kHugePage * kHugePage);
    if (p) ::madvise(p, size, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(p);
}

} // namespace

bool AllocateBytes(ByteBuffer& out, size_t size) {
    out.data.reset(Allocate(size));
    out.size = out.data ? size : 0;
    return out.data != nullptr;
}

bool ReadStreamBytes(imaging::Stream& stream, std::vector<uint8_t>& bytes, uint64_t limit) {
    if (!stream.Seek(0, imaging::SeekOrigin::End)) return false;
    const uint64_t size = stream.Position();
    // An empty stream fails, as does one above `limit`.
    if (size == 0 || size > limit || !stream.Rewind()) return false;
    bytes.resize(size_t(size));
    size_t got = 0;
    while (got < bytes.size()) {
        const size_t n = stream.Read(bytes.data() + got, bytes.size() - got);
        // A stream that ends before its measured size fails rather than returning zero-filled
        // bytes.
        if (n == 0) return false;
        got += n;
    }
    return true;
}

bool ReadFileBytes(const std::string& path, ByteBuffer& out, uint64_t limit) {
    out.data.reset();
    out.size = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Only regular files are read, and the size is checked against `limit` before anything is
    // allocated.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= limit &&
              AllocateBytes(out, size_t(st.st_size));
    size_t got = 0;
    while (ok && got < out.size) {
        const ssize_t n = ::read(fd, out.data.get() + got, out.size - got);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error leaves `got` short. A file that shrank after fstat is then
        // caught by the size check below.
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (!ok || got != out.size) {
        out.data.reset();
        out.size = 0;
        return false;
    }
    return true;
}

imaging::Status AllocatePixels(imaging::Surface& out, uint32_t width, uint32_t height,
                               imaging::PixelFormat format, bool zero) {
    using namespace imaging;
    // Reset first, so every failure returns an empty surface that still carries the requested
    // format.
    out.data = {};
    out.width = out.height = 0;
    out.stride = 0;
    out.format = format;
    if (width == 0 || height == 0 || !IsValidPixelFormat(format)) return InvalidParameter;
    // The pixel cap bounds stride times height before they are multiplied.
    if (uint64_t(width) * height > MaxFramePixels) return OutOfMemory;
    const int32_t stride = DefaultStride(width, format);
    const size_t bytes = size_t(stride) * height;
    uint8_t* p = Allocate(bytes);
    if (!p) return OutOfMemory;
    if (zero) std::memset(p, 0, bytes);
    out.data = std::unique_ptr<uint8_t[], FreeDeleter>(p);
    out.width = width;
    out.height = height;
    out.stride = stride;
    return Ok;
}

// Zeroes the bytes past `used` in each row. With stride 12 and used 9, three bytes per row are
// cleared.
void ClearRowPadding(imaging::Surface& s, size_t used) {
    if (size_t(s.stride) <= used) return;
    for (uint32_t y = 0; y < s.height; ++y) std::memset(s.Row(y) + used, 0, size_t(s.stride) - used);
}

} // namespace zerimo
