#include "quant/PixelBridge.h"
#include "imaging/LockedBits.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace zerimo {

using namespace imaging;

namespace {

/// Writes every pixel of `target` in its own format through `put(row, x, i)`, `i` counting the
/// pixels in row order. False, with "Cannot write image" on standard error when the target cannot
/// be locked, or when the pixels cannot be written back.
template <class Put> bool WritePixels(Image& target, Put&& put) {
    LockedBits lock(target, ImageLockModeWrite, target.GetPixelFormat());
    if (!lock.ok()) {
        std::fputs("Cannot write image\n", stderr);
        return false;
    }
    const uint32_t w = lock.data().Width, h = lock.data().Height;
    size_t i = 0;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = lock.Row(y);
        for (uint32_t x = 0; x < w; ++x, ++i) put(row, x, i);
    }
    return lock.Unlock() == Ok;
}

/// For every pixel of an indexed image, 1 where its index is `entry`.
bool IndexedPixelsAre(Image& image, size_t entry, std::vector<uint8_t>& out) {
    LockedBits lock(image, ImageLockModeRead, image.GetPixelFormat());
    if (!lock.ok()) return false;
    const BitmapData& data = lock.data();
    const uint32_t bpp = GetPixelFormatSize(data.PixelFormat);
    out.assign(size_t(data.Width) * data.Height, 0);
    size_t i = 0;
    for (uint32_t y = 0; y < data.Height; ++y) {
        const uint8_t* row = lock.Row(y);
        for (uint32_t x = 0; x < data.Width; ++x, ++i) {
            size_t v = 0;
            if (bpp == 1)
                v = (row[x / 8] >> (7 - x % 8)) & 1;
            else if (bpp == 4)
                v = (x & 1) == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
            else if (bpp == 8)
                v = row[x];
            out[i] = v == entry;
        }
    }
    return lock.Unlock() == Ok;
}

} // namespace

bool ReadQuantizerPixels(Image& image, TransparencyState& st, uint8_t alphaThreshold, uint32_t colorCount,
                         std::vector<ARGB>& pixels, int& semiTransparentCount) {
    pixels.assign(size_t(image.GetWidth()) * image.GetHeight(), 0);
    semiTransparentCount = 0;
    if (!ReadArgbPixels(image, pixels, semiTransparentCount, st.transparentPixelIndex, st.transparentColor,
                        alphaThreshold, colorCount))
        return false;
    st.hasSemiTransparency = semiTransparentCount > 0;
    return true;
}

bool ReadArgbPixels(Image& image, std::vector<ARGB>& pixels, int& semiTransparentCount,
                    int& transparentPixelIndex, ARGB& transparentColor, uint8_t alphaThreshold,
                    uint32_t colorCount) {
    transparentPixelIndex = -1;
    ColorPalette palette;
    if (IsIndexedPixelFormat(image.GetPixelFormat())) {
        palette.Entries.assign(size_t(1) << GetPixelFormatSize(image.GetPixelFormat()), 0);
        ColorPalette actual;
        if (image.GetPalette(&actual) == Ok)
            for (size_t i = 0; i < actual.Entries.size() && i < palette.Entries.size(); ++i)
                palette.Entries[i] = actual.Entries[i];
    }
    bool paletteTransparency = false;
    size_t transparentEntry = 0;
    if (colorCount > 2) {
        // The item names an entry of the image's own palette; on any other image (a true-colour copy
        // that kept the item) it names nothing, and taken as colour 0 it would make black transparent.
        const StoredProperty* item = image.FindProperty(PropertyTagIndexTransparent);
        if (item && !item->value.empty() && item->value[0] < palette.Entries.size()) {
            const size_t k = transparentEntry = item->value[0];
            transparentColor = palette.Entries[k] & 0x00FFFFFF;
            palette.Entries[k] &= 0x00FFFFFF;
            paletteTransparency = true;
        }
    }

    // The pixels are converted straight into the array, then looked at in place.
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    if (w == 0 || h == 0 || uint64_t(w) * 4 > uint64_t(INT32_MAX)) return false;
    if (pixels.size() < size_t(w) * h) pixels.resize(size_t(w) * h);
    BitmapData buffer;
    buffer.Scan0 = pixels.data();
    buffer.Stride = int32_t(w * 4);
    LockedBits read(image, ImageLockModeRead | ImageLockModeUserInputBuf, PixelFormat32bppARGB, nullptr,
                    buffer);
    if (!read.ok() || read.Unlock() != Ok) return false;
    // The transparent entry is told by its index: a GIF's transparent entry is often black, and
    // matched by colour it would take the opaque black pixels with it.
    std::vector<uint8_t> isTransparentEntry;
    if (paletteTransparency && !IndexedPixelsAre(image, transparentEntry, isTransparentEntry)) return false;
    semiTransparentCount = 0;
    const size_t count = size_t(w) * h;
    for (size_t i = 0; i < count; ++i) {
        ARGB v = pixels[i];
        const uint32_t a = v >> 24;
        bool transparent = false;
        if (paletteTransparency && isTransparentEntry[i]) {
            v &= 0x00FFFFFF;
            transparent = true;
        } else if (a == 0) {
            transparent = true;
        } else if (a < 0xE0 && a > alphaThreshold) {
            ++semiTransparentCount;
        }
        if (transparent) {
            transparentPixelIndex = int(i);
            if (colorCount > 2)
                transparentColor = v;
            else
                v = transparentColor;
        }
        pixels[i] = v;
    }
    return true;
}

bool WriteIndexedImage(Image& target, const ColorPalette& palette, const std::vector<uint16_t>& indices,
                       bool markTransparent) {
    bool ok = true;
    if (markTransparent) {
        uint8_t zero = 0;
        PropertyItem item;
        item.id = PropertyTagIndexTransparent;
        item.type = PropertyTagTypeByte;
        item.length = 1;
        item.value = &zero;
        if (target.SetPropertyItem(item) != Ok) ok = false;
    }
    if (target.SetPalette(palette) != Ok) ok = false;
    const uint32_t bpp = GetPixelFormatSize(target.GetPixelFormat());
    const bool written = WritePixels(target, [&](uint8_t* row, uint32_t x, size_t i) {
        const uint8_t v = i < indices.size() ? uint8_t(indices[i]) : 0;
        if (bpp == 1) {
            const uint8_t mask = uint8_t(0x80 >> (x & 7));
            if (v)
                row[x / 8] |= mask;
            else
                row[x / 8] &= uint8_t(~mask);
        } else if (bpp == 4) {
            uint8_t& b = row[x / 2];
            b = (x & 1) == 0 ? uint8_t((v << 4) | (b & 0x0F)) : uint8_t((b & 0xF0) | (v & 0x0F));
        } else if (bpp == 8) {
            row[x] = v;
        }
    });
    return written && ok;
}

void TransparentFixUp(ColorPalette& palette, std::vector<uint16_t>& indices, const std::vector<ARGB>& pixels,
                      const TransparencyState& st) {
    uint16_t t = indices[size_t(st.transparentPixelIndex)];
    // The optimisation sees transparent pixels as colours, so their entry may also colour opaque
    // pixels. Then the transparent colour takes the entry that opaque pixels use least (none, where
    // one is spare), and the opaque pixels on it move to their nearest remaining entry.
    std::vector<size_t> opaqueUse(palette.Entries.size(), 0);
    for (size_t i = 0; i < indices.size(); ++i)
        if ((pixels[i] >> 24) >= 16) ++opaqueUse[indices[i]];
    if (opaqueUse[t] > 0) {
        t = uint16_t(std::min_element(opaqueUse.begin(), opaqueUse.end()) - opaqueUse.begin());
        for (size_t i = 0; opaqueUse[t] > 0 && i < indices.size(); ++i) {
            if (indices[i] != t || (pixels[i] >> 24) < 16) continue;
            uint64_t bestDistance = UINT64_MAX;
            for (size_t v = 0; v < palette.Entries.size(); ++v) {
                if (v == t) continue;
                uint64_t d = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    const int64_t c =
                        int64_t((pixels[i] >> shift) & 0xFF) - int64_t((palette.Entries[v] >> shift) & 0xFF);
                    d += uint64_t(c * c);
                }
                if (d < bestDistance) bestDistance = d, indices[i] = uint16_t(v);
            }
        }
    }
    palette.Entries[t] = st.transparentColor;
    if (t != 0) {
        std::swap(palette.Entries[t], palette.Entries[0]);
        for (size_t i = 0; i < indices.size(); ++i) {
            if (indices[i] == t || (pixels[i] >> 24) < 16)
                indices[i] = 0;
            else if (indices[i] == 0)
                indices[i] = t;
        }
    } else {
        for (size_t i = 0; i < indices.size(); ++i)
            if ((pixels[i] >> 24) < 16) indices[i] = 0;
    }
}

bool WriteHighColorImage(Image& target, const std::vector<uint32_t>& values, bool hasSemiTransparency,
                         int transparentPixelIndex) {
    PixelFormat format = target.GetPixelFormat();
    if (GetPixelFormatSize(format) < 16) return false;
    bool ok = true;
    // The stored format follows the packing of the values (ARGB, ARGB1555 or RGB565), so a target
    // that already has it keeps it.
    PixelFormat wanted = PixelFormat16bppRGB565;
    if (hasSemiTransparency)
        wanted = PixelFormat32bppARGB;
    else if (transparentPixelIndex >= 0)
        wanted = PixelFormat16bppARGB1555;
    if (wanted != format && target.ConvertFormat(wanted, DitherTypeNone, PaletteTypeCustom, nullptr, 0) != Ok)
        ok = false;
    const uint32_t bpp = GetPixelFormatSize(target.GetPixelFormat());
    const bool written = WritePixels(target, [&](uint8_t* row, uint32_t x, size_t i) {
        const uint32_t v = i < values.size() ? values[i] : 0;
        if (bpp == 32) {
            row[4 * x] = uint8_t(v);
            row[4 * x + 1] = uint8_t(v >> 8);
            row[4 * x + 2] = uint8_t(v >> 16);
            row[4 * x + 3] = uint8_t(v >> 24);
        } else if (bpp == 16) {
            row[2 * x] = uint8_t(v);
            row[2 * x + 1] = uint8_t(v >> 8);
        } else {
            row[x] = uint8_t(v);
        }
    });
    return written && ok;
}

} // namespace zerimo
