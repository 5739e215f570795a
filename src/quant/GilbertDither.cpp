#include "quant/GilbertDither.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace zerimo {

using imaging::ARGB;

ARGB BlueNoisePerturb(ARGB pixel, ARGB reference, float strength, float jitter, int x, int y) {
    const int n = NoiseAtXY(x, y);
    const int parity = (x + y) & 1;
    const float f = ((float(n) + 0.5f) / 127.5f + (float(parity) - 0.5f) * jitter * 0.125f) * strength;
    ARGB out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float p = float((pixel >> shift) & 0xFF), r = float((reference >> shift) & 0xFF);
        const float v = std::clamp(p + (p - r) * f, 0.0f, 255.0f);
        out |= ARGB(uint32_t(v)) << shift;
    }
    return out;
}

namespace detail {

namespace {

constexpr int kBatch = 4096;

using Run = std::function<void(const uint32_t*, int)>;

/// Writes the curve's positions into batches of kBatch, starting with `first`: full(batch, n) is
/// given every filled batch (the last may be shorter) and returns where the next one goes.
template <class Full> void WalkInBatches(int width, int height, uint32_t* first, Full&& full) {
    uint32_t *batch = first, *out = first, *end = first + kBatch;
    GilbertCurve(width, height, [&](int x, int y) {
        *out++ = uint32_t(x) + uint32_t(y) * uint32_t(width);
        if (out != end) return;
        out = batch = full(batch, kBatch);
        end = batch + kBatch;
    });
    if (out != batch) full(batch, int(out - batch));
}

void CurveOnOneThread(int width, int height, const bool& stopped, const Run& run) {
    auto batch = std::make_unique<uint32_t[]>(kBatch);
    WalkInBatches(width, height, batch.get(), [&](uint32_t* b, int n) {
        if (!stopped) run(b, n);
        return b;
    });
}

} // namespace

void CurveInBatches(int width, int height, int threads, const bool& stopped, const Run& run) {
    const int64_t count = int64_t(std::max(width, 0)) * std::max(height, 0);
    const unsigned cores = threads > 0 ? unsigned(threads) : std::thread::hardware_concurrency();
    if (cores <= 1 || count < 16 * kBatch) {
        CurveOnOneThread(width, height, stopped, run);
        return;
    }
    // A ring of batches: the walker fills batch k once the ditherer has finished batch k - kRing.
    // After a stop the walker runs out the curve into a scratch batch.
    constexpr uint32_t kRing = 8;
    auto ring = std::make_unique<uint32_t[]>(size_t(kRing + 1) * kBatch);
    uint32_t* const scratch = ring.get() + size_t(kRing) * kBatch;
    std::atomic<uint32_t> produced{0}, consumed{0};
    std::atomic<bool> cancelled{false};
    const uint32_t batches = uint32_t((count + kBatch - 1) / kBatch);
    std::thread walker;
    try {
        walker = std::thread([&] {
            uint32_t k = 0; // the batch being filled
            // The slot of batch k once it is free; the scratch batch after a stop or past the end.
            auto claim = [&] {
                if (k == batches) return scratch;
                for (uint32_t done = consumed.load(std::memory_order_acquire); k - done >= kRing;
                     done = consumed.load(std::memory_order_acquire)) {
                    if (cancelled.load(std::memory_order_relaxed)) return scratch;
                    consumed.wait(done, std::memory_order_acquire);
                }
                return ring.get() + size_t(k % kRing) * kBatch;
            };
            WalkInBatches(width, height, claim(), [&](uint32_t* batch, int) {
                if (batch != scratch) {
                    produced.store(++k, std::memory_order_release);
                    produced.notify_one();
                }
                return claim();
            });
        });
    } catch (const std::system_error&) {
        CurveOnOneThread(width, height, stopped, run);
        return;
    }
    for (uint32_t k = 0; k < batches; ++k) {
        for (uint32_t ready = produced.load(std::memory_order_acquire); ready <= k;
             ready = produced.load(std::memory_order_acquire))
            produced.wait(ready, std::memory_order_acquire);
        const int n = int(std::min<int64_t>(kBatch, count - int64_t(k) * kBatch));
        run(ring.get() + size_t(k % kRing) * kBatch, n);
        if (stopped) {
            cancelled.store(true, std::memory_order_relaxed);
            consumed.store(k + kRing, std::memory_order_release); // wakes the walker to see it
            consumed.notify_one();
            break;
        }
        consumed.store(k + 1, std::memory_order_release);
        consumed.notify_one();
    }
    walker.join();
}

} // namespace detail

std::vector<float> DitherWeights(int queueLength) {
    std::vector<float> w(static_cast<size_t>(queueLength));
    const float r = std::pow(344.0f, 1.0f / float(queueLength - 1));
    float g = 1;
    for (int i = queueLength - 1; i >= 0; --i) {
        w[size_t(i)] = 1 / g;
        g *= r;
    }
    float sum = 0;
    for (float v : w) sum += v;
    double divided = 0;
    for (float& v : w) {
        v /= sum;
        divided += v;
    }
    w[0] += float(1 - divided);
    return w;
}

} // namespace zerimo
