#pragma once
/// How far a long job has come, for the user interface to show.

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace imaging {

/// A job's part of a percentage: `percent` (when set) moves from `from` to `to` as the units of the
/// part are done. The job's thread writes it and the user interface reads it.
struct Progress {
    std::atomic<int>* percent = nullptr;
    int from = 0, to = 100;

    void Report(uint64_t done, uint64_t total) const {
        if (!percent || total == 0) return;
        const uint64_t d = std::min(done, total);
        percent->store(from + int(int64_t(to - from) * int64_t(d) / int64_t(total)),
                       std::memory_order_relaxed);
    }
    /// The stretch [a, b] of this part, in hundredths of it.
    Progress Part(int a, int b) const {
        return {percent, from + (to - from) * a / 100, from + (to - from) * b / 100};
    }
};

} // namespace imaging
