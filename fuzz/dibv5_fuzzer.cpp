// Pastes arbitrary bytes as the clipboard's image/bmp (a BMP file or a bare DIB, V5 header or not)
// into a document: whatever is taken must be a usable image, anything else leaves the document as
// it was.
#include "PasteFuzz.h"
#include "document/ClipboardDib.h"

#include <cstdint>
#include <string>

using namespace zerimo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (pastefuzz::TooLarge(data, size, size >= 2 && data[0] == 'B' && data[1] == 'M' ? 14 : 0)) return 0;
    CZerimoDoc doc(pastefuzz::Host());
    doc.OnNewDocument();
    const ImagePtr before = doc.bitmap;
    const bool taken = PasteBmp(doc, std::string(reinterpret_cast<const char*>(data), size));
    pastefuzz::CheckAfterPaste(doc, before, taken);
    // What was taken copies back out.
    if (taken && BuildDibV5(*doc.bitmap).empty()) __builtin_trap();
    return 0;
}
