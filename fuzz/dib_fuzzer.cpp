// Pastes arbitrary bytes as a packed DIB (the clipboard's bitmap format) into a document: whatever
// is taken must be a usable image, and anything else must leave the document as it was.
#include "PasteFuzz.h"

#include <cstdint>

using namespace zerimo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (pastefuzz::TooLarge(data, size, 0)) return 0;
    CZerimoDoc doc(pastefuzz::Host());
    doc.OnNewDocument();
    const ImagePtr before = doc.bitmap;
    const bool taken = doc.PasteDib(data, size);
    pastefuzz::CheckAfterPaste(doc, before, taken);
    return 0;
}
