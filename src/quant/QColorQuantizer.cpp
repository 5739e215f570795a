/*
 * Runs one colour-reduction or Soften job at a time, either on the calling thread through
 * ConvertImage or on a worker jthread that Start launches. Start stops any earlier worker,
 * advances the shared generation counter to number the job, and hands the worker copies of the job
 * fields; the worker passes its result to `completion` unless it was stopped. ConvertImage holds
 * the state's runMutex throughout, checks type, format and size, creates the target, calls the
 * method, and turns bad_alloc into failure. Stop advances the generation first, so the stopped job
 * is no longer IsCurrent, then requests the stop and joins.
 */
#include "quant/QColorQuantizer.h"

#include "ops/Soften.h"
#include "quant/Quantizers.h"

#include <cstdio>
#include <new>

namespace zerimo {

using namespace imaging;

std::string ConvertFailedMessage(uint32_t colors) {
    char text[64];
    std::snprintf(text, sizeof text, "Failed to convert to %u colors", colors);
    return text;
}

// The PNN and Soften types fall to the default. ConvertImage rejects types outside 0..7 before
// this is asked.
bool JobWritesFormat(int type, PixelFormat format) {
    switch (type) {
    case JobEdgeAware:
    case JobSpatial:
        return IsIndexedPixelFormat(format);
    case JobOtsu:
        return format == PixelFormat1bppIndexed;
    default:
        return true;
    }
}

QColorQuantizer::QColorQuantizer() = default;

QColorQuantizer::~QColorQuantizer() {
    Stop();
}

void QColorQuantizer::Stop() {
    // The counter is advanced before the join, so IsCurrent turns false for the old job even while
    // it is still finishing.
    generation->fetch_add(1);
    if (worker.joinable()) {
        worker.request_stop();
        worker.join();
    }
    running = false;
    percent = -1;
}

void QColorQuantizer::Start() {
    Stop();
    // fetch_add returns the old value, so job is the new count: a counter at 5 gives job 6.
    const uint64_t job = generation->fetch_add(1) + 1;
    running = true;
    percent = 0;
    worker = std::jthread(
        [this, job, src = source, type = jobType, format = targetFormat, d = dither](std::stop_token stop) {
            ConvertResult result = ConvertImage(src, type, format, d, stop);
            // The completion runs on the worker thread.
            if (!stop.stop_requested() && completion) completion(std::move(result), job);
            running = false;
        });
}

ConvertResult QColorQuantizer::ConvertImage(const ImagePtr& src, int type, PixelFormat format, bool,
                                            std::stop_token stop) {
    ConvertResult result;
    // The colour count is 1 shifted by the format's bit count, masked below 32: 8 bpp gives 256
    // and 1 bpp gives 2.
    result.colors = 1u << (GetPixelFormatSize(format) & 0x1F);
    if (!src || type < 0 || type > 7) {
        result.failed = true;
        return result;
    }
    // The mutex serialises runs, because they all read and update the one shared state.
    std::lock_guard<std::mutex> lock(state.runMutex);
    // However the run ends, no job runs after it.
    struct Idle {
        std::atomic<int>& percent;
        ~Idle() { percent = -1; }
    } idle{percent};
    const int32_t w = int32_t(src->GetWidth()), h = int32_t(src->GetHeight());
    QuantRun run{state, stop, imaging::Progress{&percent}};
    // Types 5..7 are the Soften filters, which make their own bitmap. The stop callback raises the
    // flag they are handed. A result equal to the source counts as failure.
    if (type >= JobSoftenSmall) {
        const SoftenParams* p = SoftenParamsForJob(type);
        std::atomic<bool> cancel{false};
        const std::stop_callback onStop(stop, [&] { cancel = true; });
        ImagePtr out =
            p ? SoftenImage(src, format, p->iterations, p->lambda, p->K, &cancel, run.progress) : nullptr;
        if (stop.stop_requested()) return result;
        if (!out || out == src) {
            result.failed = true;
            return result;
        }
        result.image = out;
        return result;
    }
    // Otsu always writes 1 bit per pixel, whatever format was asked for.
    const PixelFormat written = type == JobOtsu ? PixelFormat1bppIndexed : format;
    auto make = [&] { return Image::CreateBitmap(w, h, written); };
    // A method that cannot fill the target would leave it blank and still report success; the
    // methods take a source with pixels, up to the largest frame.
    const uint64_t count = uint64_t(w) * uint64_t(h);
    if (!JobWritesFormat(type, written) || count == 0 || count > MaxFramePixels) {
        result.failed = true;
        return result;
    }
    ImagePtr target = make();
    if (!Image::Usable(target)) {
        result.failed = true;
        return result;
    }
    uint32_t n = result.colors;
    bool ok = false;
    // A method that cannot get its working memory fails like any other failure.
    try {
        switch (type) {
        case JobPnnRgb:
            ok = PnnQuantize(*src, *target, n, true, run);
            break;
        case JobPnnLab:
            ok = PnnLabQuantize(*src, *target, n, true, run);
            break;
        case JobEdgeAware:
            ok = EdgeAwareQuantize(*src, *target, n, true, run);
            // If edge-aware fails and was not stopped, spatial quantization runs on a fresh target
            // with the count reset.
            if (!ok && !stop.stop_requested()) {
                target = make();
                n = result.colors;
                ok = Image::Usable(target) && SpatialQuantize(*src, *target, n, true, run);
            }
            break;
        case JobSpatial:
            ok = SpatialQuantize(*src, *target, n, true, run);
            break;
        case JobOtsu:
            ok = OtsuQuantize(*src, *target, true, run);
            break;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // The count is set even on failure, because it goes into the failure message.
    result.colors = n;
    // A stopped run returns no image and is not marked as failed.
    if (stop.stop_requested()) return result;
    if (!ok) {
        // A failed target holds no usable picture: report it and leave the document as it is.
        result.failed = true;
        return result;
    }
    result.image = target;
    return result;
}

QColorQuantizer::ImagePtr
QColorQuantizer::ConvertImage(const ImagePtr& src, int type, PixelFormat format, bool d,
                              const std::function<void(const std::string&)>& report) {
    // A default stop_token can never be stopped, so the synchronous run always goes to its end.
    ConvertResult r = ConvertImage(src, type, format, d, std::stop_token{});
    if (r.failed && report) report(ConvertFailedMessage(r.colors));
    return r.image;
}

} // namespace zerimo
