/*
 * Splits [0, count) into contiguous ranges, each run once on its own thread. The calling thread
 * runs the first range itself and joins every other thread before returning, so `body` must accept
 * concurrent calls on disjoint ranges.
 */
#include "imaging/Parallel.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace imaging {

void ParallelRows(int count, uint64_t work, const std::function<void(int, int)>& body) {
    if (count <= 0) return;
    constexpr uint64_t kMinWorkPerThread = 1 << 18;
    const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    // The thread count is the least of the capped core count, the row count and one thread per
    // 262144 units of work; work 600000 on 8 cores with 1000 rows gives 2.
    const int threads =
        int(std::min<uint64_t>({cores, uint64_t(count), std::max<uint64_t>(1, work / kMinWorkPerThread)}));
    if (threads <= 1) {
        body(0, count);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(size_t(threads - 1));
    for (int t = 1; t < threads; ++t) {
        // With count 10 and three threads the spawned ranges are [3, 6) and [6, 10), and the
        // caller's own range below is [0, 3).
        const int first = int(int64_t(count) * t / threads), last = int(int64_t(count) * (t + 1) / threads);
        try {
            pool.emplace_back([&body, first, last] { body(first, last); });
        } catch (...) {
            body(first, last); // no thread to be had: this one does the range
        }
    }
    body(0, int(int64_t(count) / threads));
    for (auto& th : pool) th.join();
}

} // namespace imaging
