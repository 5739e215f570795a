#pragma once
// What the paste fuzz targets share: a size guard on the DIB header and a document to paste into,
// whose state after the paste is checked.
#include "document/ZerimoDoc.h"

#include <cstdint>
#include <cstdlib>

namespace pastefuzz {

/// A DIB header at `at` that asks for more than 4M pixels: such inputs only measure the allocator.
inline bool TooLarge(const uint8_t* data, size_t size, size_t at) {
    if (size < at + 12) return false;
    const auto le32 = [&](size_t i) {
        return uint32_t(data[i]) | (uint32_t(data[i + 1]) << 8) | (uint32_t(data[i + 2]) << 16) |
               (uint32_t(data[i + 3]) << 24);
    };
    const int64_t w = int32_t(le32(at + 4)), h = int32_t(le32(at + 8));
    return std::llabs(w) * std::llabs(h) > (int64_t(1) << 22);
}

/// A quiet host shared by every run, and a fresh blank document on it.
inline zerimo::CHeadlessHost& Host() {
    static zerimo::CHeadlessHost& host = *[] {
        auto* h = new zerimo::CHeadlessHost;
        h->printMessages = false;
        h->windowWidth = h->windowHeight = 8;
        return h;
    }();
    return host;
}

/// Whatever a paste took must be a usable image with one undo step; anything else leaves the
/// document as it was.
inline void CheckAfterPaste(const zerimo::CZerimoDoc& doc, const zerimo::ImagePtr& before, bool taken) {
    if (taken && (!imaging::Image::Usable(doc.bitmap) || doc.History().Count() != 2)) __builtin_trap();
    if (!taken && (doc.bitmap != before || doc.History().Count() != 1)) __builtin_trap();
}

} // namespace pastefuzz
