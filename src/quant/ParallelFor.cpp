/*
 * Calls f once for each index below count; share t takes indices t, t + n, t + 2n and so on. The
 * calling thread runs share 0 and joins the others before returning.
 */
#include "quant/QuantizerState.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace zerimo {

void ParallelFor(int threads, size_t count, const std::function<void(size_t)>& f) {
    size_t n = threads > 0 ? size_t(threads) : std::max(1u, std::thread::hardware_concurrency());
    // No more threads than indices; a count of 0 or 1 runs the plain loop.
    n = std::min(n, count);
    if (n <= 1) {
        for (size_t i = 0; i < count; ++i) f(i);
        return;
    }
    auto work = [&](size_t t) {
        for (size_t i = t; i < count; i += n) f(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(n - 1);
    for (size_t t = 1; t < n; ++t) {
        try {
            pool.emplace_back(work, t);
        } catch (const std::system_error&) {
            work(t); // no thread to be had: this one does that share
        }
    }
    work(0);
    // The workers hold locals by reference, so they must finish here.
    for (auto& th : pool) th.join();
}

} // namespace zerimo
