#pragma once
/// Where Surface::Allocate takes pixels from on one thread: the heap unless told otherwise. The
/// decoder helper points it at the shared memory it answers in, so that a frame is decoded straight
/// into the memory the program will keep.

#include <cstddef>
#include <cstdint>

namespace imaging {

class SurfaceAllocator {
  public:
    virtual ~SurfaceAllocator() = default;
    /// `bytes` of zeroed memory, with `mappedBytes` set when it is a mapping to be unmapped rather
    /// than freed; null to fall back to the heap.
    virtual uint8_t* Allocate(size_t bytes, size_t& mappedBytes) = 0;
};

/// This thread's allocator (null: the heap).
SurfaceAllocator*& ThreadSurfaceAllocator();

} // namespace imaging
