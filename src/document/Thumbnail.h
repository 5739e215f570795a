#pragma once
/// Thumbnails for file managers: the first frame of what the load chain makes of a file, upright,
/// reduced to fit a square, written as PNG with alpha.

#include "io/DecodeChain.h"

#include <cstdint>
#include <string>

namespace zerimo {

/// The thumbnail of `path`: the load chain's first frame, turned upright by its EXIF orientation
/// and reduced so that its long side is at most `size` pixels (never enlarged), in 32bppARGB.
/// Null when the file gives no image or `size` is 0.
ImagePtr MakeThumbnail(const std::string& path, uint32_t size);

/// Writes `thumbnail` to `path` as PNG; a failed write leaves no file.
bool WriteThumbnail(imaging::Image& thumbnail, const std::string& path);

} // namespace zerimo
