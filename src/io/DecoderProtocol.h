#pragma once
/// What the program and its decoder helper (`zerimo-decoder`) say to each other over their socket.
/// A request names the decoder and the frame and carries two descriptors: the encoded bytes and an
/// empty shared-memory file that the helper fills with the frame: the pixels (top row first, rows
/// `stride` bytes apart) at offset 0, then `paletteCount` ARGB entries, then the property items,
/// each a `PropertyRecord` followed by its value.

#include <cstdint>
#include <sys/socket.h>

namespace zerimo::decoder {

constexpr uint32_t kRequestMagic = 0x5A524431;  // "ZRD1"
constexpr uint32_t kResponseMagic = 0x5A524432; // "ZRD2"
/// The descriptor the helper finds its socket on.
constexpr int kSocketFd = 3;

struct Request {
    uint32_t magic = kRequestMagic;
    uint32_t frame = 0;
    char decoder[24] = {};
};

struct Response {
    uint32_t magic = kResponseMagic;
    uint32_t ok = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    int32_t stride = 0;
    /// Frames along the image's frame dimension (pages for HEIF).
    uint32_t frameCount = 0;
    uint32_t flags = 0;
    float dpiX = 0;
    float dpiY = 0;
    uint32_t paletteFlags = 0;
    uint32_t paletteCount = 0;
    uint32_t propertyCount = 0;
    /// Bytes of the property records and values behind the palette.
    uint64_t propertyBytes = 0;
};

struct PropertyRecord {
    uint32_t id = 0;
    uint16_t type = 0;
    uint16_t reserved = 0;
    uint32_t length = 0;
};

/// A request on the socket with room for its two descriptors.
struct RequestMessage {
    Request request;
    iovec io{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr header{nullptr, 0, &io, 1, control, sizeof control, 0};

    RequestMessage() = default;
    RequestMessage(const RequestMessage&) = delete;
    RequestMessage& operator=(const RequestMessage&) = delete;
};

} // namespace zerimo::decoder
