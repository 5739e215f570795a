#pragma once
/// An image's pixels locked for as long as this object lives, and unlocked on every path out.

#include "imaging/Image.h"

#include <cstddef>
#include <cstdint>

namespace imaging {

class LockedBits {
  public:
    /// Locks `rect` (null: the whole image) with `flags` (ImageLockMode bits) in `format`.
    LockedBits(Image& image, uint32_t flags, PixelFormat format, const Rect* rect = nullptr)
        : image_(&image), status_(image.LockBits(rect, flags, format, &data_)) {}
    /// As above, with the caller's buffer in `buffer` (its Scan0 and Stride): with
    /// ImageLockModeUserInputBuf the pixels are read into it, or written back from it.
    LockedBits(Image& image, uint32_t flags, PixelFormat format, const Rect* rect, const BitmapData& buffer)
        : image_(&image), data_(buffer), status_(image.LockBits(rect, flags, format, &data_)) {}
    ~LockedBits() { Unlock(); }
    LockedBits(const LockedBits&) = delete;
    LockedBits& operator=(const LockedBits&) = delete;

    Status status() const { return status_; }
    bool ok() const { return status_ == Ok && image_; }
    const BitmapData& data() const { return data_; }
    BitmapData& data() { return data_; }
    uint8_t* Row(uint32_t y) const {
        return static_cast<uint8_t*>(data_.Scan0) + ptrdiff_t(y) * data_.Stride;
    }

    /// Unlocks now (a write lock writes its pixels back) and gives the unlock's status; later calls
    /// do nothing and give Ok.
    Status Unlock() {
        Status s = Ok;
        if (image_ && status_ == Ok) s = image_->UnlockBits(&data_);
        image_ = nullptr;
        return s;
    }

  private:
    Image* image_;
    BitmapData data_;
    Status status_;
};

} // namespace imaging
