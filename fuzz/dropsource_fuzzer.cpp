// Parses arbitrary bytes as a dropped text (HTML fragment, address, data URI) against a fixed page:
// it must end with a stream or nothing, and any download asked for must be an address.
#include "document/DropSource.h"

#include <cstdint>
#include <string>

using namespace zerimo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    DropServices services;
    services.download = [](const std::string& url) -> std::unique_ptr<imaging::Stream> {
        if (!IsUrl(url)) __builtin_trap();
        return nullptr;
    };
    services.openDocument = [](const std::string&) {};
    auto stream = OpenDroppedSource("http://example.com/a/page.html", text, false, services);
    if (stream && stream->Size() > kMaxDroppedBytes) __builtin_trap();
    (void)DroppedName(text);
    (void)DecodeBase64(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
