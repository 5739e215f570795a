#pragma once
/// Decoding with third-party libraries in a locked-down helper process, `zerimo-decoder` beside the
/// program: a library that crashes, hangs or runs away with memory costs one image, never the
/// program. The pixels come back in shared memory that the image keeps as its own.

#include "imaging/Image.h"
#include "imaging/Stream.h"

#include <memory>
#include <string>

namespace zerimo {

/// One decoder of the helper, as the program sees it.
struct HelperDecoder {
    /// The helper's name for it.
    const char* name;
    /// A cheap look at the first bytes (at most 16) before the helper is asked; null: always ask.
    bool (*signature)(const uint8_t* head, size_t size);
    /// The frame dimension and raw format of the images it makes.
    imaging::Guid dimension;
    imaging::Guid rawFormat;
};

/// The decoders the load chain reaches through the helper.
const HelperDecoder& HeifHelperDecoder();

/// How long the helper may take for one frame before it is killed.
constexpr int kHelperTimeoutMs = 30000;

/// The image `decoder` makes of `stream` (read from its start; it stays the caller's): its first
/// frame now, the others when they are selected. Null when the bytes fail the signature or the
/// helper gives nothing: it cannot be started, fails, crashes, is killed by its cage or its limits,
/// or does not answer within `timeoutMs`.
std::shared_ptr<imaging::Image> DecodeInHelper(const HelperDecoder& decoder, imaging::Stream& stream,
                                               int timeoutMs = kHelperTimeoutMs);

} // namespace zerimo
