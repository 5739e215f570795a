#pragma once
/// One scanned image gathered band by band into a memory stream that is a whole BMP file: the device
/// side writes a packed DIB (info header, colour table, pixels) behind a 14-byte gap, and finishing
/// the stream puts the file header into the gap, so the normal decoders read it.

#include "imaging/Stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace acquire {

class BmpBandStream {
  public:
    static constexpr size_t kGap = 14;

    /// Starts a stream with the DIB's info header and colour table (`infoSize` bytes). `expected` is
    /// the size of the whole DIB when known in advance (0 otherwise); no write may reach beyond
    /// `limit` bytes of DIB. False when the header is too short or the memory cannot be had.
    bool Begin(const uint8_t* info, size_t infoSize, uint64_t expected, uint64_t limit);
    /// `size` bytes at `offset` from the start of the info header, zero-filled and ready to be
    /// written; the stream grows as needed. Null beyond the limit or when the memory runs out.
    uint8_t* Reserve(uint64_t offset, size_t size);
    bool Write(uint64_t offset, const void* data, size_t size);
    /// The DIB bytes received so far (the highest end written), header included.
    uint64_t Received() const { return received_; }
    /// The info header as written, to be patched before Finish (a height learnt late).
    uint8_t* Info() { return buf_.size() > kGap ? buf_.data() + kGap : nullptr; }

    /// Completes the file: a height of 0 in the header is derived from the bytes received (rows then
    /// run top-down), and the file header goes into the gap. Null when the header is not a DIB header
    /// this can complete or no whole row arrived. The stream is left empty either way.
    std::unique_ptr<imaging::MemoryStream> Finish();

  private:
    std::vector<uint8_t> buf_;
    uint64_t received_ = 0;
    uint64_t limit_ = 0;
};

} // namespace acquire
