/*
 * Builds a whole BMP file in one growing buffer whose first kGap bytes are left free for the file
 * header. Begin resets the stream and writes the info header at DIB offset 0. Reserve and Write
 * then place bands at DIB offsets and track the highest end written as the received count. Finish
 * reads the header back, fills in a height left at zero from that count, writes the file header
 * into the gap and hands the buffer over.
 */
#include "acquire/BandStream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace acquire {

namespace {

// Little-endian reads and writes, the byte order of every BMP header field.
uint32_t Rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Rd16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
void Wr32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Wr16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kProfileEmbedded = 0x4D424544; // 'MBED'

bool KnownDepth(uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

} // namespace

bool BmpBandStream::Begin(const uint8_t* info, size_t infoSize, uint64_t expected, uint64_t limit) {
    buf_.clear();
    received_ = 0;
    limit_ = limit;
    // Twelve bytes is the smallest (core) header; a header longer than the limit could never be
    // written anyway.
    if (!info || infoSize < 12 || infoSize > limit) return false;
    try {
        // Knowing the size up front spares the copies of a growing buffer.
        if (expected > 0 && expected <= limit) buf_.reserve(size_t(kGap + expected));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return Write(0, info, infoSize);
}

uint8_t* BmpBandStream::Reserve(uint64_t offset, size_t size) {
    // Checked as a subtraction after offset <= limit_, so offset + size cannot overflow before the
    // comparison.
    if (offset > limit_ || size > limit_ - offset) return nullptr;
    const uint64_t end = offset + size;
    if (kGap + end > buf_.size()) {
        try {
            // Resize zero-fills the new bytes, so bytes between bands that were never written read
            // as zero.
            buf_.resize(size_t(kGap + end));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    // The highest end, not a sum: a band rewritten or written out of order is not counted twice.
    received_ = std::max(received_, end);
    return buf_.data() + kGap + offset;
}

bool BmpBandStream::Write(uint64_t offset, const void* data, size_t size) {
    uint8_t* p = Reserve(offset, size);
    if (!p) return false;
    if (size) std::memcpy(p, data, size);
    return true;
}

std::unique_ptr<imaging::MemoryStream> BmpBandStream::Finish() {
    std::vector<uint8_t> buf = std::move(buf_);
    buf_.clear();
    const uint64_t received = received_;
    received_ = 0;
    if (received < 12) return nullptr;
    uint8_t* info = buf.data() + kGap;
    const uint32_t hs = Rd32(info);
    uint64_t pixelOffset = 0;

    if (hs == 12) {
        const uint32_t width = Rd16(info + 4), bits = Rd16(info + 10);
        if (width == 0 || !KnownDepth(bits)) return nullptr;
        // Core headers have 3-byte palette entries, so 8 bits gives a table of 3 << 8 = 768 bytes.
        const uint64_t table = bits <= 8 ? 3ull << bits : 0;
        pixelOffset = 12 + table;
        if (Rd16(info + 6) == 0) {
            const uint64_t stride = (uint64_t(bits) * width + 31) / 32 * 4;
            if (received < pixelOffset) return nullptr;
            // Only whole rows count, capped at what the 16-bit height field holds.
            const uint64_t rows = std::min<uint64_t>((received - pixelOffset) / stride, 0xFFFF);
            if (rows == 0) return nullptr;
            Wr16(info + 6, uint16_t(rows));
        }
    } else if (hs == 40 || hs == 108 || hs == 124) {
        if (received < hs) return nullptr;
        const int32_t width = int32_t(Rd32(info + 4));
        const uint32_t bits = Rd16(info + 14), compression = Rd32(info + 16), colorsUsed = Rd32(info + 32);
        if (width <= 0 || !KnownDepth(bits)) return nullptr;
        // A nonzero colorsUsed replaces the default of 2^bits entries; entries here are 4 bytes,
        // and a 40-byte header with bitfields compression has three 4-byte masks after it.
        const uint64_t colors = colorsUsed ? colorsUsed : (bits <= 8 ? 1ull << bits : 0);
        pixelOffset = hs + 4 * colors + (hs == 40 && compression == kBiBitfields ? 12 : 0);
        const bool profile = hs == 124 && Rd32(info + 56) == kProfileEmbedded;
        // An embedded profile whose offset lies at or past the pixel offset moves the pixel offset
        // on by the profile's size.
        if (profile && Rd32(info + 112) >= pixelOffset) pixelOffset += Rd32(info + 116);
        if (Rd32(info + 8) == 0) {
            uint64_t imageSize = Rd32(info + 20);
            if (imageSize == 0) {
                if (received < pixelOffset) return nullptr;
                imageSize = std::min<uint64_t>(received - pixelOffset, UINT32_MAX);
                Wr32(info + 20, uint32_t(imageSize));
            }
            // Rows are padded to 4 bytes: 101 pixels at 24 bits give (2424 + 31) / 32 * 4 = 304
            // bytes.
            const uint64_t stride = (uint64_t(bits) * uint32_t(width) + 31) / 32 * 4;
            const uint64_t rows = std::min<uint64_t>(imageSize / stride, INT32_MAX);
            if (rows == 0) return nullptr;
            // The rows arrived first row first, so the height says top-down.
            Wr32(info + 8, uint32_t(-int32_t(rows)));
        }
    } else {
        return nullptr;
    }

    // The file header's size is the whole file's, the gap included.
    const uint64_t fileSize = kGap + received;
    // The file header stores the size in 32 bits, so a larger file cannot be described.
    if (fileSize > UINT32_MAX) return nullptr;
    buf.resize(size_t(fileSize));
    uint8_t* fh = buf.data();
    fh[0] = 'B';
    fh[1] = 'M';
    Wr32(fh + 2, uint32_t(fileSize));
    Wr32(fh + 6, 0);
    // This offset counts from the start of the file, so it includes the 14-byte gap.
    Wr32(fh + 10, uint32_t(kGap + pixelOffset));
    return std::make_unique<imaging::MemoryStream>(std::move(buf));
}

} // namespace acquire
