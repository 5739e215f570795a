#pragma once
/// A picture handed over row by row, for a decoder that can give its rows to a consumer (a
/// reduction made while decoding) instead of keeping the whole picture.

#include "imaging/Types.h"

#include <cstdint>

namespace imaging {

class RowSink {
  public:
    virtual ~RowSink() = default;
    /// The picture's size and the pixel format of its rows, before the first row; `cleared`: the
    /// decoder may leave pixels unwritten, so rows must start as zeros. False stops the decode.
    virtual bool Start(uint32_t width, uint32_t height, PixelFormat format, bool cleared) = 0;
    /// Where row `y` (0 at the top) is to be written: `width` pixels of the format.
    virtual uint8_t* Row(uint32_t y) = 0;
    /// Row `y` is complete. Rows come in order, top down or bottom up.
    virtual void RowDone(uint32_t y) = 0;
};

} // namespace imaging
