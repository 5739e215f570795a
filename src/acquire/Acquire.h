#pragma once
/// A whole acquisition: the device opened, its options set, every page scanned and the pages made
/// into one image through the load chain, pages beyond the first as frames of the page dimension.

#include "acquire/Scanner.h"
#include "imaging/Image.h"

#include <memory>
#include <string>
#include <vector>

namespace acquire {

using ImagePtr = std::shared_ptr<imaging::Image>;

/// One image of every page (each a BMP file in memory); page 0 is the active frame. Null when a page
/// does not decode or the pages cannot be kept.
ImagePtr CombinePages(std::vector<PageStream> pages);

struct AcquireResult {
    ScanStatus status = ScanStatus::NoDevice;
    ImagePtr image; // set only with status Ok
    /// The pages arrived but could not be made one image (status NoMemory).
    bool gatherFailed = false;
};

/// Scans from the named device (empty: the first) with `settings` and returns the pages as one image.
AcquireResult AcquireImage(const std::string& device, const ScanSettings& settings,
                           const ScanProgress& progress = {});

} // namespace acquire
