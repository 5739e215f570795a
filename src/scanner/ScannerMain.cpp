// zerimo-scanner: runs one scan for the program that started it. Scanner backends are third-party
// code that talks to hardware; one that crashes, or that stops its reader thread in a way that
// leaves the process stuck, costs this helper and never the program or the user's document.

#include "acquire/ScanProtocol.h"
#include "acquire/Scanner.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace acquire;

namespace {

bool SendAll(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(kScanSocketFd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool Send(ScanMessageKind kind, int32_t state, int32_t value, uint64_t size = 0) {
    ScanMessage m;
    m.kind = kind;
    m.state = state;
    m.value = value;
    m.size = size;
    return SendAll(&m, sizeof m);
}

/// True once the program asked to cancel, or is gone.
bool CancelAsked() {
    pollfd p{kScanSocketFd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    char c = 0;
    return ::recv(kScanSocketFd, &c, 1, MSG_DONTWAIT) != 1 || c == kScanCancel;
}

int Number(const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return *text && !*end && v >= 0 && v <= 1000000 ? int(v) : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6 || argc % 2 != 0) return 2;
    const std::string device = argv[1];
    ScanSettings settings;
    settings.source = argv[2];
    settings.mode = argv[3];
    settings.depth = Number(argv[4]);
    settings.resolution = Number(argv[5]);
    if (settings.depth < 0 || settings.resolution < 0) return 2;
    for (int i = 6; i + 1 < argc; i += 2) settings.extra.emplace_back(argv[i], argv[i + 1]);

    ScanStatus status = ScanStatus::NoDevice;
    std::vector<PageStream> pages;
    auto session = SaneSession::Start();
    std::unique_ptr<ScanDevice> dev;
    if (session) dev = ScanDevice::Open(session, device, status);
    if (dev && (status = dev->Apply(settings)) == ScanStatus::Ok) {
        status = dev->Scan(pages, [](ScanState state, int percent) {
            return Send(ScanMessageKind::Progress, int32_t(state), percent) && !CancelAsked();
        });
    }
    bool sent = true;
    for (const PageStream& page : pages)
        sent = sent && Send(ScanMessageKind::Page, 0, 0, page->Size()) && SendAll(page->Data(), page->Size());
    if (sent) Send(ScanMessageKind::End, 0, int32_t(status));
    // The device is let go only now; the program no longer waits on what the backend does here.
    pages.clear();
    dev.reset();
    session.reset();
    return 0;
}
