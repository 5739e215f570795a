#pragma once
// Small helpers the image-layer tests share.

#include "imaging/Image.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The active frame as 0xAARRGGBB values, top row first; empty when it cannot be locked.
inline std::vector<imaging::ARGB> ReadARGB(imaging::Image& img) {
    using namespace imaging;
    BitmapData d;
    std::vector<ARGB> out;
    if (img.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d) != Ok) return out;
    out.resize(size_t(d.Width) * d.Height);
    for (uint32_t y = 0; y < d.Height; ++y)
        std::memcpy(&out[size_t(y) * d.Width], static_cast<const uint8_t*>(d.Scan0) + int64_t(y) * d.Stride,
                    4 * size_t(d.Width));
    img.UnlockBits(&d);
    return out;
}

/// An image of `format` whose stored bytes, padding included, are random from `seed`.
inline std::shared_ptr<imaging::Image> Noise(int w, int h, imaging::PixelFormat format, unsigned seed) {
    auto img = imaging::Image::CreateBitmap(w, h, format);
    std::mt19937 rng(seed);
    imaging::Surface& s = img->ActiveFrameData().pixels;
    for (uint32_t y = 0; y < s.height; ++y)
        for (int32_t i = 0; i < s.stride; ++i) s.Row(y)[i] = uint8_t(rng() & 0xFF);
    return img;
}

} // namespace testsupport
