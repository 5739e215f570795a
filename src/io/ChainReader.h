#pragma once
/// The one interface of the load chain's readers. Each format's folder declares its reader's
/// record; the chain (DecodeChain.h) decides when a reader runs and what it is given.

#include "imaging/Image.h"
#include "imaging/Stream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zerimo {

using ImagePtr = std::shared_ptr<imaging::Image>;

/// What a reader is handed: the path always; the stream (rewound) or the whole input in memory when
/// its step of the chain reads those.
struct ReaderInput {
    const std::string& path;
    imaging::Stream* stream = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    /// The format the caller converts the image to, which a reader may give directly.
    imaging::PixelFormat wanted = imaging::PixelFormatUndefined;
};

/// How many leading bytes of the input a reader's signature test sees at most.
constexpr size_t kReaderHeadBytes = 64;

struct ChainReader {
    /// A cheap look at the input's first bytes (fewer when the input is shorter) before anything
    /// more is read: false when the input cannot be this reader's. Null: the reader looks itself,
    /// as every reader given only the path does.
    bool (*matches)(const uint8_t* head, size_t size) = nullptr;
    /// The image, possibly an unusable one, or null when the input is not one this reader takes.
    std::function<ImagePtr(const ReaderInput&)> read;
};

} // namespace zerimo
