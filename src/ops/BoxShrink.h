#pragma once
/// Reduction of a large image by a whole factor, each output pixel the mean of its block of source
/// pixels: the cheap first step before a high-quality resampler brings a photograph down to a
/// thumbnail, which then has a few times its output size to filter instead of the whole image.

#include "imaging/Image.h"

#include <memory>

namespace zerimo {

/// The active frame of `src` reduced `factor` times along both sides, in 32bppARGB: ceil(W / factor)
/// x ceil(H / factor) pixels, the blocks at the right and bottom edges averaged over the pixels they
/// have. Colours are averaged weighted by their alpha. Null when the pixels cannot be read or
/// `factor` is 0.
std::shared_ptr<imaging::Image> BoxShrink(imaging::Image& src, uint32_t factor);

} // namespace zerimo
