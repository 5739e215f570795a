// zerimo-decoder: decodes one frame of one image with a third-party library for the program that
// started it, locked down before it sees a byte of the file. A library that crashes, hangs or runs
// away with memory here costs that one image, never the program.
//
// The program starts the helper ahead of need; the helper loads its libraries, locks itself down and
// waits on its socket for one request, answers it and exits.

#include "decoder/Sandbox.h"
#include "imaging/SurfaceAllocator.h"
#include "io/DecoderProtocol.h"
#include "io/heif/Heif.h"

#include <libheif/heif.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace imaging;
using namespace zerimo;
using namespace zerimo::decoder;

namespace {

using DecodeFn = Status (*)(const uint8_t* data, size_t size, uint32_t frame, Frame& out,
                            uint32_t& frameCount);

// ---- entries only the tests ask for: each misbehaves in one way the cage must contain ----

Status Abort(const uint8_t*, size_t, uint32_t, Frame&, uint32_t&) {
    std::abort();
}

Status NullWrite(const uint8_t*, size_t, uint32_t, Frame&, uint32_t&) {
    int* volatile target = nullptr;
    *target = 1;
    return Ok;
}

Status Hang(const uint8_t*, size_t, uint32_t, Frame&, uint32_t&) {
    for (;;) asm volatile("" ::: "memory");
}

Status Exhaust(const uint8_t*, size_t, uint32_t, Frame&, uint32_t&) {
    std::vector<char*> held;
    for (;;) held.push_back(new char[size_t(64) << 20]);
}

/// A one-row grey frame of `bytes`, the proof that a forbidden call went through.
Status Leak(const std::vector<uint8_t>& bytes, Frame& out, uint32_t& frameCount) {
    if (bytes.empty() || out.pixels.Allocate(uint32_t(bytes.size()), 1, PixelFormat8bppIndexed) != Ok)
        return GenericError;
    std::memcpy(out.pixels.Row(0), bytes.data(), bytes.size());
    frameCount = 1;
    return Ok;
}

Status OpenFile(const uint8_t*, size_t, uint32_t, Frame& out, uint32_t& frameCount) {
    const int fd = ::open("/etc/hostname", O_RDONLY);
    if (fd < 0) return Win32Error;
    std::vector<uint8_t> bytes(64);
    const ssize_t n = ::read(fd, bytes.data(), bytes.size());
    bytes.resize(n > 0 ? size_t(n) : 0);
    return Leak(bytes, out, frameCount);
}

Status OpenSocket(const uint8_t*, size_t, uint32_t, Frame& out, uint32_t& frameCount) {
    if (::socket(AF_INET, SOCK_STREAM, 0) < 0) return Win32Error;
    return Leak({1}, out, frameCount);
}

Status Exec(const uint8_t*, size_t, uint32_t, Frame& out, uint32_t& frameCount) {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::execv(argv[0], argv);
    return Leak({1}, out, frameCount);
}

const struct {
    const char* name;
    DecodeFn decode;
} kDecoders[] = {
    {"heif", DecodeHeifPage},         {"test-abort", Abort},
    {"test-null-write", NullWrite},   {"test-hang", Hang},
    {"test-exhaust", Exhaust},        {"test-open-file", OpenFile},
    {"test-open-socket", OpenSocket}, {"test-exec", Exec},
};

// What the spare brings in ahead: about what a 12-megapixel photo's decode uses.
constexpr size_t kWarmBytes = size_t(96) << 20;

// No real image comes near this; a larger input is not read.
constexpr uint64_t kMaxInputBytes = uint64_t(1) << 30;

bool ReadInput(int fd, std::vector<uint8_t>& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 || uint64_t(st.st_size) > kMaxInputBytes) return false;
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

/// Gives the first frame allocated on this thread the shared file's memory, so the decoder writes
/// its pixels where the program reads them.
class SharedPixels final : public SurfaceAllocator {
  public:
    explicit SharedPixels(int fd) : fd_(fd) {}
    uint8_t* Allocate(size_t bytes, size_t& mappedBytes) override {
        if (taken_ || ::ftruncate(fd_, off_t(bytes)) != 0) return nullptr;
        // The pages are brought in with one call rather than one fault at a time.
        void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, 0);
        if (map == MAP_FAILED) return nullptr;
        taken_ = static_cast<uint8_t*>(map);
        mappedBytes = bytes;
        return taken_;
    }
    const uint8_t* Taken() const { return taken_; }

  private:
    const int fd_;
    uint8_t* taken_ = nullptr;
};

bool WriteAt(int fd, const void* data, size_t size, uint64_t offset) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, off_t(offset));
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

/// The frame in the shared file: pixels (already there when the decoder allocated them through
/// `shared`), palette, then the property records and values.
bool WriteOutput(int fd, const Frame& frame, const SharedPixels& shared, Response& response) {
    const Surface& px = frame.pixels;
    const size_t pixelBytes = px.ByteSize();
    if (px.data.get() != shared.Taken() && !WriteAt(fd, px.data.get(), pixelBytes, 0)) return false;
    uint64_t offset = pixelBytes;
    const size_t paletteBytes = frame.palette.Entries.size() * sizeof(ARGB);
    if (paletteBytes && !WriteAt(fd, frame.palette.Entries.data(), paletteBytes, offset)) return false;
    offset += paletteBytes;
    for (const StoredProperty& p : frame.properties) {
        const PropertyRecord record{p.id, p.type, 0, uint32_t(p.value.size())};
        if (!WriteAt(fd, &record, sizeof record, offset) ||
            !WriteAt(fd, p.value.data(), p.value.size(), offset + sizeof record))
            return false;
        offset += sizeof record + p.value.size();
    }
    if (::ftruncate(fd, off_t(offset)) != 0) return false;

    response.width = px.width;
    response.height = px.height;
    response.pixelFormat = px.format;
    response.stride = px.stride;
    response.flags = frame.flags;
    response.dpiX = frame.dpiX;
    response.dpiY = frame.dpiY;
    response.paletteFlags = frame.palette.Flags;
    response.paletteCount = frame.palette.Count();
    response.propertyCount = uint32_t(frame.properties.size());
    response.propertyBytes = offset - pixelBytes - paletteBytes;
    return true;
}

/// Waits for the one request, with its two descriptors: the input and the output.
bool Receive(Request& request, int& input, int& output) {
    RequestMessage msg;
    if (::recvmsg(kSocketFd, &msg.header, MSG_CMSG_CLOEXEC) != ssize_t(sizeof msg.request)) return false;
    request = msg.request;
    const cmsghdr* c = CMSG_FIRSTHDR(&msg.header);
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
        c->cmsg_len != CMSG_LEN(2 * sizeof(int)))
        return false;
    int fds[2];
    std::memcpy(fds, CMSG_DATA(c), sizeof fds);
    input = fds[0];
    output = fds[1];
    return request.magic == kRequestMagic;
}

} // namespace

int main() {
    // Everything that reads files happens now, before the cage closes.
    heif_init(nullptr);
    // While it waits, the spare brings in the memory a decode will use: buffers below 32 MiB come
    // from the heap, which keeps what was freed, so the decode does not fault its pages in one by one.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    if (void* warm = std::malloc(kWarmBytes)) {
        std::memset(warm, 0, kWarmBytes);
        asm volatile("" : : "r"(warm) : "memory"); // the pages must really be touched
        std::free(warm);
    }
    if (!LockDown()) return 3;

    Request request;
    int input = -1, output = -1;
    if (!Receive(request, input, output)) return 0; // the program is gone or asked nothing
    request.decoder[sizeof request.decoder - 1] = 0;

    Response response;
    std::vector<uint8_t> bytes;
    Frame frame;
    uint32_t frameCount = 0;
    SharedPixels shared(output);
    ThreadSurfaceAllocator() = &shared;
    for (const auto& d : kDecoders) {
        if (std::strcmp(d.name, request.decoder) != 0) continue;
        if (ReadInput(input, bytes) &&
            d.decode(bytes.data(), bytes.size(), request.frame, frame, frameCount) == Ok &&
            !frame.pixels.Empty()) {
            response.frameCount = frameCount;
            response.ok = WriteOutput(output, frame, shared, response) ? 1 : 0;
        }
        break;
    }
    ::send(kSocketFd, &response, sizeof response, MSG_NOSIGNAL);
    return 0;
}
