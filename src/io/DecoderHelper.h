#pragma once
/// Decoding with third-party libraries in a locked-down helper process, `zerimo-decoder` beside the
/// program: a library that crashes, hangs or runs away with memory costs one image, never the
/// program. The pixels come back in shared memory that the image keeps as its own.

#include "imaging/Image.h"
#include "imaging/Stream.h"
#include "io/ChainReader.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace zerimo {

/// The path of the helper program `name` installed beside the running program; empty when unknown.
std::string HelperProgramPath(const char* name);

/// Starts the helper program at `path` with `argv`: `socket` becomes its descriptor 3, standard input
/// and output (and standard error unless `keepErrors`) are /dev/null, and it starts with default
/// signal handling. The process id, or -1.
pid_t SpawnHelper(const std::string& path, char* const argv[], int socket, bool keepErrors);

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

/// The load chain's HEIF/AVIF reader: DecodeInHelper on the stream, which looks at the signature before it
/// copies anything.
const ChainReader& HeifChainReader();

} // namespace zerimo
