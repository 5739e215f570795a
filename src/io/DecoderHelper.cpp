#include "io/DecoderHelper.h"

#include "io/DecoderProtocol.h"
#include "io/heif/Heif.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zerimo {

using namespace imaging;
using namespace decoder;

namespace {

// The helper refuses more; so does the program before it copies anything.
constexpr uint64_t kMaxInputBytes = uint64_t(1) << 30;

struct Helper {
    pid_t pid = -1;
    int socket = -1;
    bool Running() const { return pid > 0; }
};

/// Ends a helper, whatever it is doing, and reaps it.
void Finish(Helper& h) {
    if (h.socket >= 0) ::close(h.socket);
    if (h.pid > 0) {
        ::kill(h.pid, SIGKILL);
        while (::waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    h = {};
}

Helper Start() {
    Helper h;
    static const std::string path = HelperProgramPath("zerimo-decoder");
    int sv[2];
    if (path.empty() || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return h;
    char* argv[] = {const_cast<char*>("zerimo-decoder"), nullptr};
    const pid_t pid = SpawnHelper(path, argv, sv[1], false);
    ::close(sv[1]);
    if (pid < 0) {
        ::close(sv[0]);
        return h;
    }
    h.pid = pid;
    h.socket = sv[0];
    return h;
}

/// One helper started ahead of need: by the time it is asked, its libraries are loaded and its cage
/// is closed. Each helper serves one frame, so nothing one file does to it reaches the next.
class Spares {
  public:
    /// The spare, or a new helper when there is none.
    Helper Take() {
        Helper h;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            std::swap(h, spare_);
        }
        return h.Running() ? h : Start();
    }
    /// Starts the next spare. Called once a frame is in, so that loading the helper's libraries does
    /// not take a core from the decoding.
    void Refill() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (spare_.Running()) return;
        }
        Helper next = Start();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!spare_.Running()) std::swap(next, spare_);
        }
        if (next.Running()) Finish(next);
    }

  private:
    std::mutex mutex_;
    Helper spare_;
};

Spares& TheSpares() {
    // Never destroyed: a spare left at exit ends when its socket closes with the program.
    static Spares* spares = new Spares;
    return *spares;
}

enum class Answer { NotAsked, Failed, Done };

Answer Ask(Helper& h, const char* decoder, uint32_t frame, int input, int output, int timeoutMs,
           Response& response) {
    RequestMessage msg;
    msg.request.frame = frame;
    std::strncpy(msg.request.decoder, decoder, sizeof msg.request.decoder - 1);
    cmsghdr* c = CMSG_FIRSTHDR(&msg.header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {input, output};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    if (::sendmsg(h.socket, &msg.header, MSG_NOSIGNAL) != ssize_t(sizeof msg.request))
        return Answer::NotAsked;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return Answer::Failed;
        pollfd p{h.socket, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return Answer::Failed;
        break;
    }
    const ssize_t n = ::recv(h.socket, &response, sizeof response, MSG_DONTWAIT);
    return n == ssize_t(sizeof response) && response.magic == kResponseMagic && response.ok == 1
               ? Answer::Done
               : Answer::Failed;
}

/// The frame the helper left in `output`, checked against what the file holds: the helper is not
/// trusted any more than the file it read.
bool TakeFrame(int output, const Response& r, Frame& out) {
    const PixelFormat format = r.pixelFormat;
    if (r.width == 0 || r.height == 0 || uint64_t(r.width) * r.height > MaxFramePixels ||
        !IsValidPixelFormat(format) || r.stride != DefaultStride(r.width, format) || r.paletteCount > 256)
        return false;
    const uint64_t pixelBytes = uint64_t(r.stride) * r.height;
    const uint64_t paletteBytes = uint64_t(r.paletteCount) * sizeof(ARGB);
    const uint64_t total = pixelBytes + paletteBytes + r.propertyBytes;
    struct stat st {};
    if (r.propertyBytes > kMaxInputBytes || ::fstat(output, &st) != 0 || uint64_t(st.st_size) != total)
        return false;
    void* map = ::mmap(nullptr, size_t(total), PROT_READ | PROT_WRITE, MAP_SHARED, output, 0);
    if (map == MAP_FAILED) return false;
    const auto* base = static_cast<const uint8_t*>(map);

    Frame frame;
    frame.pixels.format = format;
    frame.pixels.width = r.width;
    frame.pixels.height = r.height;
    frame.pixels.stride = r.stride;
    frame.pixels.data =
        std::unique_ptr<uint8_t[], FreeDeleter>(static_cast<uint8_t*>(map), FreeDeleter{size_t(total)});
    frame.palette.Flags = r.paletteFlags;
    frame.palette.Entries.resize(r.paletteCount);
    if (paletteBytes) std::memcpy(frame.palette.Entries.data(), base + pixelBytes, size_t(paletteBytes));
    const uint8_t* p = base + pixelBytes + paletteBytes;
    uint64_t left = r.propertyBytes;
    for (uint32_t i = 0; i < r.propertyCount; ++i) {
        PropertyRecord record;
        if (left < sizeof record) return false;
        std::memcpy(&record, p, sizeof record);
        p += sizeof record;
        left -= sizeof record;
        if (record.length > left) return false;
        frame.properties.push_back({record.id, record.type, std::vector<uint8_t>(p, p + record.length)});
        p += record.length;
        left -= record.length;
    }
    frame.dpiX = r.dpiX;
    frame.dpiY = r.dpiY;
    frame.flags = r.flags;
    out = std::move(frame);
    return true;
}

bool DecodeFrame(const HelperDecoder& decoder, int input, uint32_t index, Frame& out, uint32_t& frameCount,
                 int timeoutMs) {
    const int output = ::memfd_create("zerimo-frame", MFD_CLOEXEC);
    if (output < 0) return false;
    Response response;
    Answer answer = Answer::NotAsked;
    // A spare that died while it waited is replaced once.
    for (int attempt = 0; attempt < 2 && answer == Answer::NotAsked; ++attempt) {
        Helper h = TheSpares().Take();
        if (!h.Running()) break;
        answer = Ask(h, decoder.name, index, input, output, timeoutMs, response);
        Finish(h);
    }
    TheSpares().Refill();
    const bool ok = answer == Answer::Done && response.frameCount > index && TakeFrame(output, response, out);
    ::close(output);
    if (ok) frameCount = response.frameCount;
    return ok;
}

/// The further frames, each decoded by a helper of its own when it is selected.
class HelperFrames final : public FrameSource {
  public:
    HelperFrames(const HelperDecoder& decoder, int input, int timeoutMs)
        : decoder_(decoder), input_(input), timeoutMs_(timeoutMs) {}
    ~HelperFrames() override { ::close(input_); }
    Status DecodeFrame(uint32_t index, Frame& out) override {
        uint32_t count = 0;
        return zerimo::DecodeFrame(decoder_, input_, index, out, count, timeoutMs_) ? Ok : GenericError;
    }

  private:
    const HelperDecoder decoder_;
    const int input_;
    const int timeoutMs_;
};

/// The stream's bytes in a memory file that the helpers read.
int CopyToMemoryFile(Stream& stream) {
    if (!stream.Rewind()) return -1;
    const int fd = ::memfd_create("zerimo-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::vector<uint8_t> chunk(size_t(1) << 20);
    uint64_t total = 0;
    for (;;) {
        const size_t n = stream.Read(chunk.data(), chunk.size());
        if (n == 0) break;
        total += n;
        bool written = total <= kMaxInputBytes;
        for (size_t done = 0; written && done < n;) {
            const ssize_t w = ::write(fd, chunk.data() + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            written = w > 0;
            done += written ? size_t(w) : 0;
        }
        if (!written) {
            ::close(fd);
            return -1;
        }
    }
    if (total == 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool HeifHead(const uint8_t* head, size_t size) {
    return IsHeifSignature(head, size);
}

} // namespace

std::string HelperProgramPath(const char* name) {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    const std::string self(exe, size_t(n));
    return self.substr(0, self.rfind('/') + 1) + name;
}

pid_t SpawnHelper(const std::string& path, char* const argv[], int socket, bool keepErrors) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!keepErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, socket, decoder::kSocketFd);
    // The helper starts with default signal handling, whatever this thread blocks or catches.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

const HelperDecoder& HeifHelperDecoder() {
    // The tests put a misbehaving entry of the helper in the library's place, to show what the
    // programs do when a library crashes or hangs on a file.
    static const char* const test = std::getenv("ZERIMO_TEST_HEIF_DECODER");
    static const HelperDecoder heif{test && *test ? test : "heif", HeifHead, FrameDimensionPage,
                                    ImageFormatMemoryBMP};
    return heif;
}

std::shared_ptr<Image> DecodeInHelper(const HelperDecoder& decoder, Stream& stream, int timeoutMs) {
    if (decoder.signature) {
        uint8_t head[16];
        size_t got = 0;
        if (!stream.Rewind()) return nullptr;
        while (got < sizeof head) {
            const size_t n = stream.Read(head + got, sizeof head - got);
            if (n == 0) break;
            got += n;
        }
        if (!decoder.signature(head, got)) return nullptr;
    }
    const int input = CopyToMemoryFile(stream);
    if (input < 0) return nullptr;
    Frame first;
    uint32_t count = 0;
    if (!DecodeFrame(decoder, input, 0, first, count, timeoutMs)) {
        ::close(input);
        return nullptr;
    }
    std::shared_ptr<FrameSource> source;
    if (count > 1)
        source = std::make_shared<HelperFrames>(decoder, input, timeoutMs);
    else
        ::close(input);
    auto img = Image::FromFrames(std::move(first), decoder.rawFormat, {{decoder.dimension, count}},
                                 std::move(source));
    return Image::Usable(img) ? img : nullptr;
}

const ChainReader& HeifChainReader() {
    static const ChainReader reader{
        nullptr, [](const ReaderInput& in) { return DecodeInHelper(HeifHelperDecoder(), *in.stream); }};
    return reader;
}

} // namespace zerimo
