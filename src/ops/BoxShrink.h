#pragma once
/// Reduction of a large image by a whole factor, each output pixel the mean of its block of source
/// pixels: the cheap first step before a high-quality resampler brings a photograph down to a
/// thumbnail, which then has a few times its output size to filter instead of the whole image.

#include "imaging/Image.h"
#include "imaging/RowSink.h"

#include <functional>
#include <memory>
#include <vector>

namespace zerimo {

/// The active frame of `src` reduced `factor` times along both sides, in 32bppARGB: ceil(W / factor)
/// x ceil(H / factor) pixels, the blocks at the right and bottom edges averaged over the pixels they
/// have. Colours are averaged weighted by their alpha. Null when the pixels cannot be read or
/// `factor` is 0.
std::shared_ptr<imaging::Image> BoxShrink(imaging::Image& src, uint32_t factor);

class BlockSums;

/// BoxShrink of a picture that a decoder hands over row by row, without keeping it whole: the
/// result is the same pixels as BoxShrink of the decoded image.
class BoxShrinkSink final : public imaging::RowSink {
  public:
    /// `chooseFactor` gives the factor for the picture's size; below 2 the picture is refused.
    explicit BoxShrinkSink(std::function<uint32_t(uint32_t width, uint32_t height)> chooseFactor);
    ~BoxShrinkSink() override;

    bool Start(uint32_t width, uint32_t height, imaging::PixelFormat format, bool cleared) override;
    uint8_t* Row(uint32_t y) override;
    void RowDone(uint32_t y) override;
    /// The reduced picture once every row has come; null otherwise.
    std::shared_ptr<imaging::Image> Result();

  private:
    void Flush();

    std::function<uint32_t(uint32_t, uint32_t)> chooseFactor_;
    uint32_t factor_ = 0, width_ = 0, height_ = 0;
    imaging::PixelFormat format_ = 0;
    bool cleared_ = false, convert_ = false;
    std::unique_ptr<BlockSums> sums_;
    std::vector<uint8_t> row_, argb_;
    std::shared_ptr<imaging::Image> out_;
    uint32_t block_ = UINT32_MAX, added_ = 0, complete_ = 0;
};

} // namespace zerimo
