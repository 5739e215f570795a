// Pastes arbitrary bytes as the clipboard's image/bmp (a BMP file or a bare DIB, V5 header or not)
// into a document: whatever is taken must be a usable image, anything else leaves the document as
// it was.
#include "document/ClipboardDib.h"
#include "document/ZerimoDoc.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace zerimo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Headers that ask for more than 4M pixels only measure the allocator.
    const size_t at = size >= 2 && data[0] == 'B' && data[1] == 'M' ? 14 : 0;
    if (size >= at + 12) {
        const auto le32 = [&](size_t i) {
            return uint32_t(data[i]) | (uint32_t(data[i + 1]) << 8) | (uint32_t(data[i + 2]) << 16) |
                   (uint32_t(data[i + 3]) << 24);
        };
        const int64_t w = int32_t(le32(at + 4)), h = int32_t(le32(at + 8));
        if (std::llabs(w) * std::llabs(h) > (int64_t(1) << 22)) return 0;
    }
    static CHeadlessHost& host = *[] {
        auto* h = new CHeadlessHost;
        h->printMessages = false;
        h->windowWidth = h->windowHeight = 8;
        return h;
    }();
    CZerimoDoc doc(host);
    doc.OnNewDocument();
    const ImagePtr before = doc.bitmap;
    const bool taken = PasteBmp(doc, std::string(reinterpret_cast<const char*>(data), size));
    if (taken && (!imaging::Image::Usable(doc.bitmap) || doc.History().Count() != 2)) __builtin_trap();
    if (!taken && (doc.bitmap != before || doc.History().Count() != 1)) __builtin_trap();
    // What was taken copies back out.
    if (taken && BuildDibV5(*doc.bitmap).empty()) __builtin_trap();
    return 0;
}
