#pragma once
/// Downloads of dropped and pasted web addresses: http and https only, bounded in size and time.

#include "imaging/Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zerimo {

struct DownloadLimits {
    /// More than this many bytes (announced or received) gives nothing.
    uint64_t maxBytes = uint64_t(512) << 20;
    /// The download is abandoned after this long without a byte or a redirect.
    int stallMilliseconds = 30000;
    int maxRedirects = 5;
    /// Polled while the download runs; true abandons it (Esc in the viewer).
    std::function<bool()> cancelled;
};

/// Downloads `url` into a memory stream positioned at its start. Nothing for another scheme than
/// http(s), a redirect elsewhere or past the limit, an HTTP error, a body of 9 bytes or less, or any
/// network failure. Runs a local event loop, so the caller's windows keep painting; needs a
/// QCoreApplication (nothing without one).
std::unique_ptr<imaging::Stream> DownloadUrl(const std::string& url, const DownloadLimits& limits = {});

} // namespace zerimo
