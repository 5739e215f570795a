// Pixels and frames on their own, without the image around them: the decoder helper lives on these.
#include "imaging/Image.h"
#include "imaging/SurfaceAllocator.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace imaging {

// Returned by reference so a caller can set it as well as read it; each thread starts with null,
// which Allocate takes as the heap.
SurfaceAllocator*& ThreadSurfaceAllocator() {
    thread_local SurfaceAllocator* allocator = nullptr;
    return allocator;
}

void FreeDeleter::operator()(void* p) const {
    // A nonzero size marks memory an allocator handed out as a mapping; zero means it came from
    // calloc or malloc, so free releases it.
    if (mappedBytes != 0)
        ::munmap(p, mappedBytes);
    else
        std::free(p);
}

void PrepareForWrite(void* p, size_t bytes) {
    if (bytes == 0) return;
    // The start is rounded down to its page because madvise takes a page-aligned address; the
    // advice only prefaults writable pages, and its result is ignored.
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
    // Kernels before 5.14 refuse the advice; the pages then come as before.
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

Status Surface::Allocate(uint32_t w, uint32_t h, PixelFormat f, bool zero) {
    // Everything but the format is cleared first, so any failure below leaves an empty surface.
    data = {};
    width = height = 0;
    stride = 0;
    format = f;
    if (w == 0 || h == 0 || !IsValidPixelFormat(f)) return InvalidParameter;
    // 16384 by 16384 is exactly the limit and passes; one more column is refused.
    if (uint64_t(w) * uint64_t(h) > MaxFramePixels) return OutOfMemory;
    const int32_t s = DefaultStride(w, f);
    const size_t bytes = size_t(s) * size_t(h);
    size_t mapped = 0;
    SurfaceAllocator* allocator = ThreadSurfaceAllocator();
    void* p = allocator ? allocator->Allocate(bytes, mapped) : nullptr;
    // Allocator memory comes zeroed, so `zero` matters only for this heap fallback.
    if (!p) p = zero ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!p) return OutOfMemory;
    data = std::unique_ptr<uint8_t[], FreeDeleter>(static_cast<uint8_t*>(p), FreeDeleter{mapped});
    width = w;
    height = h;
    stride = s;
    return Ok;
}

Surface Surface::Copy() const {
    Surface s;
    s.format = format;
    s.width = width;
    s.height = height;
    if (!data) return s;
    // A source without pixels yields a copy with its size but no data; a failed allocation yields
    // one with zero size, since Allocate clears width and height.
    if (s.Allocate(width, height, format, false) != Ok) return s;
    std::memcpy(s.data.get(), data.get(), ByteSize());
    return s;
}

Frame Frame::Copy() const {
    Frame f;
    f.pixels = pixels.Copy();
    f.palette = palette;
    f.properties = properties;
    f.dpiX = dpiX;
    f.dpiY = dpiY;
    f.flags = flags;
    return f;
}

} // namespace imaging
