#include "acquire/Acquire.h"

#include "acquire/ScanProtocol.h"
#include "imaging/Codec.h"
#include "io/DecoderHelper.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace acquire {

namespace {

using imaging::Frame;
using imaging::Status;

using PageBytes = std::shared_ptr<const std::vector<uint8_t>>;

/// A page is a BMP file this program assembled, so the platform's decoder reads it directly, from
/// the bytes themselves rather than a copy.
ImagePtr DecodePage(const PageBytes& bytes) {
    return imaging::DecodeBytes(bytes, imaging::DecodeOptions{});
}

/// The pages of a scan, kept as their BMP files and decoded again when another page is selected.
class ScannedPages final : public imaging::FrameSource {
  public:
    explicit ScannedPages(std::vector<PageBytes> files) : files_(std::move(files)) {}

    Status DecodeFrame(uint32_t index, Frame& out) override {
        if (index >= files_.size()) return imaging::InvalidParameter;
        ImagePtr img = DecodePage(files_[index]);
        if (!img) return imaging::GenericError;
        const Status st = img->GetLastStatus();
        if (st != imaging::Ok) return st;
        out = std::move(img->ActiveFrameData());
        return imaging::Ok;
    }

  private:
    const std::vector<PageBytes> files_; // read-only, so decodes may run side by side
};

} // namespace

ImagePtr CombinePages(std::vector<PageStream> pages) {
    if (pages.empty()) return nullptr;
    try {
        std::vector<PageBytes> files;
        files.reserve(pages.size());
        for (PageStream& p : pages) {
            if (!p) return nullptr;
            files.push_back(std::make_shared<const std::vector<uint8_t>>(p->TakeBytes()));
            p.reset();
        }
        ImagePtr first = DecodePage(files.front());
        if (!imaging::Image::Usable(first)) return nullptr;
        if (files.size() == 1) return first;
        const uint32_t count = uint32_t(files.size());
        const imaging::Guid raw = first->RawFormat();
        return imaging::Image::FromFrames(std::move(first->ActiveFrameData()), raw,
                                          {{imaging::FrameDimensionPage, count}},
                                          std::make_shared<ScannedPages>(std::move(files)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

// The largest page a helper may send: a BMP file of the pixel cap at 32 bits, with its headers.
constexpr uint64_t kMaxPageBytes = uint64_t(imaging::MaxFramePixels) * 4 + 4096;
// How often an idle wait asks whether to cancel, and how long a helper has to finish after a cancel
// or after its last message before it is stopped.
constexpr int kTickMs = 100;
constexpr auto kGrace = std::chrono::seconds(5);

/// Reads exactly `size` bytes, calling `idle` between ticks without data, until `deadline` if one is
/// set. False when the helper is gone or the time is up.
bool ReadAll(int fd, void* data, size_t size, const std::function<void()>& idle,
             std::chrono::steady_clock::time_point deadline) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, kTickMs);
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) {
            if (deadline != std::chrono::steady_clock::time_point{} &&
                std::chrono::steady_clock::now() > deadline)
                return false;
            idle();
            continue;
        }
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

/// Lets a helper end on its own for a while, then stops it, and reaps it.
void Reap(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kGrace;
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

/// The helper's messages until its end: progress passed on, pages kept. A cancel is sent to the
/// helper, which then has a while to end.
ScanStatus Follow(int fd, const ScanProgress& progress, std::vector<PageStream>& pages) {
    bool cancelled = false;
    ScanState state = ScanState::Processing;
    int percent = 0;
    std::chrono::steady_clock::time_point deadline{};
    auto cancel = [&] {
        if (!cancelled) {
            cancelled = true;
            ::send(fd, &kScanCancel, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            deadline = std::chrono::steady_clock::now() + kGrace;
        }
    };
    // A device that sends nothing for a while is still asked about between ticks, so a cancel
    // reaches a transfer that hangs.
    const std::function<void()> idle = [&] {
        if (!cancelled && progress && !progress(state, percent)) cancel();
    };
    for (;;) {
        ScanMessage m;
        if (!ReadAll(fd, &m, sizeof m, idle, deadline) || m.magic != kScanMagic)
            return cancelled ? ScanStatus::Cancelled : ScanStatus::IoError;
        switch (m.kind) {
        case ScanMessageKind::Progress:
            if (m.state != int32_t(ScanState::ReadingFromDevice) &&
                m.state != int32_t(ScanState::Processing) &&
                m.state != int32_t(ScanState::TransferringToClient))
                return ScanStatus::IoError;
            state = ScanState(m.state);
            percent = std::clamp(m.value, 0, 100);
            if (!cancelled && progress && !progress(state, percent)) cancel();
            break;
        case ScanMessageKind::Page: {
            if (m.size == 0 || m.size > kMaxPageBytes) return ScanStatus::IoError;
            std::vector<uint8_t> bytes;
            try {
                bytes.resize(size_t(m.size));
            } catch (const std::bad_alloc&) {
                return ScanStatus::NoMemory;
            }
            if (!ReadAll(fd, bytes.data(), bytes.size(), idle, deadline))
                return cancelled ? ScanStatus::Cancelled : ScanStatus::IoError;
            pages.push_back(std::make_unique<imaging::MemoryStream>(std::move(bytes)));
            break;
        }
        case ScanMessageKind::End:
            if (m.value < int32_t(ScanStatus::Ok) || m.value > int32_t(ScanStatus::Unsupported))
                return ScanStatus::IoError;
            // A cancel that came too late to stop the device still gives no image.
            return cancelled ? ScanStatus::Cancelled : ScanStatus(m.value);
        default:
            return ScanStatus::IoError;
        }
    }
}

} // namespace

AcquireResult AcquireImage(const std::string& device, const ScanSettings& settings,
                           const ScanProgress& progress) {
    AcquireResult r;
    static const std::string path = zerimo::HelperProgramPath("zerimo-scanner");
    int sv[2];
    if (path.empty() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return r;
    std::vector<std::string> args = {"zerimo-scanner",
                                     device,
                                     settings.source,
                                     settings.mode,
                                     std::to_string(settings.depth),
                                     std::to_string(settings.resolution)};
    for (const auto& [name, value] : settings.extra) {
        args.push_back(name);
        args.push_back(value);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The backends' own diagnostics (SANE_DEBUG_*) stay visible.
    const pid_t pid = zerimo::SpawnHelper(path, argv.data(), sv[1], true);
    ::close(sv[1]);
    if (pid < 0) {
        ::close(sv[0]);
        return r;
    }
    std::vector<PageStream> pages;
    r.status = Follow(sv[0], progress, pages);
    ::close(sv[0]);
    // The pages are decoded while the helper lets go of the device.
    if (r.status == ScanStatus::Ok) {
        r.image = CombinePages(std::move(pages));
        if (!r.image) {
            r.status = ScanStatus::NoMemory;
            r.gatherFailed = true;
        }
    }
    Reap(pid);
    return r;
}

} // namespace acquire
