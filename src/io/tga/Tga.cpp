// TGA decoding works row by row: the input values of one row are gathered (RLE packets may run
// on into the next row), then turned into output pixels and mirrored when the file says so.
#include "io/tga/Tga.h"

#include "imaging/Bytes.h"
#include "io/ReaderMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zerimo {
namespace {

using namespace imaging;

// Property item ids under which AddExtensionProperties stores the extension area's author text and
// its formatted time stamp.
constexpr PROPID kTagArtist = 0x013B;
constexpr PROPID kTagDateTime = 0x0132;
// Size of the extension area. FindExtension needs this many bytes plus the footer after the area's
// offset, and ext[494] is the last byte of it that is read.
constexpr size_t kExtensionSize = 495;
// Footer: a 32-bit little-endian offset of the extension area at its start, and the 18-byte
// signature at byte 8.
constexpr size_t kFooterSize = 26;

// How a row's values become pixels: through the colour map, copied as they are, or one grey byte
// spread over three.
enum class Kind { ColourMapped, TrueColour, Grey };

// Fields in file order, filled by DecodeTgaRows from fixed offsets (0, 1, 2, 3, 5, 7, 12, 14, 16,
// 17); bytes 8 to 11 are not read.
struct Header {
    uint8_t idLength, mapType, imageType;
    uint16_t mapFirst, mapLength;
    uint8_t mapEntryBits;
    uint16_t width, height;
    uint8_t depth, descriptor;
};

/// The extension area, when the footer points at a complete one.
const uint8_t* FindExtension(const uint8_t* data, size_t size) {
    // 18 header bytes plus the 26-byte footer: anything shorter cannot hold both.
    if (size < 44) return nullptr;
    const uint8_t* footer = data + size - kFooterSize;
    if (std::memcmp(footer + 8, "TRUEVISION-XFILE.", 18) != 0) return nullptr; // with its zero byte
    const uint64_t offset = ReadLE32(footer);
    // The offset is widened to 64 bits so offset + 495 + 26 cannot wrap. An offset of 17 or less
    // would place the area inside the 18-byte header.
    if (offset <= 17 || uint64_t(size) < offset + kExtensionSize + kFooterSize) return nullptr;
    // The area's first field holds its own length, which must cover all 495 bytes read.
    if (ReadLE16(data + offset) < kExtensionSize) return nullptr;
    return data + offset;
}

/// The output format for a true-colour value of `bits` bits, or 0 when unsupported.
PixelFormat TrueColourFormat(unsigned bits, unsigned alphaBits, int alphaType) {
    // Example: 32-bit values with 8 alpha bits and no extension area get alphaType 3 from the
    // caller, hence straight ARGB. With a type-4 byte they give premultiplied ARGB. With a type-0
    // byte the alpha is ignored and they give 32bppRGB.
    switch (bits) {
    case 15:
        return alphaBits == 0 ? PixelFormat16bppRGB555 : 0;
    case 16:
        return alphaBits <= 1 || alphaType == 0 ? PixelFormat16bppRGB555 : 0;
    case 24:
        return alphaBits == 0 ? PixelFormat24bppRGB : 0;
    case 32:
        if (alphaBits == 0 || alphaType == 0) return PixelFormat32bppRGB;
        if (alphaBits == 8 && alphaType == 3) return PixelFormat32bppARGB;
        if (alphaBits == 8 && alphaType == 4) return PixelFormat32bppPARGB;
        return 0;
    default:
        return 0;
    }
}

/// A zero-terminated text field of 41 bytes: present when it ends in a zero and holds a byte that
/// is neither zero nor a space before its end.
bool TextField(const uint8_t* field, std::string& out) {
    // Without a zero at byte 40 the field has no terminator inside it. out then takes the bytes up
    // to the first zero, and an empty or all-space result counts as absent.
    if (field[40] != 0) return false;
    out.assign(reinterpret_cast<const char*>(field));
    return std::any_of(out.begin(), out.end(), [](char c) { return c != ' '; });
}

// The stored value keeps its terminating zero, so the item's length is the text's length plus one.
void AddText(Image& img, PROPID id, const std::string& text) {
    StoredProperty p{id, PropertyTagTypeASCII, {}};
    p.value.assign(text.begin(), text.end());
    p.value.push_back(0);
    img.SetProperty(std::move(p));
}

// Author text at byte 2, time stamp of six 16-bit fields at 367, software text at 426, its version
// at 467 and its letter at 469.
void AddExtensionProperties(Image& img, const uint8_t* ext) {
    std::string text;
    if (TextField(ext + 2, text)) AddText(img, kTagArtist, text);

    const uint8_t* stamp = ext + 367;
    // An all-zero stamp means no time was recorded, and no property is added.
    if (std::any_of(stamp, stamp + 12, [](uint8_t b) { return b != 0; })) {
        char buf[64];
        // The third field is printed first, then the first and the second, then the last three.
        const int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", ReadLE16(stamp + 4),
                                    ReadLE16(stamp), ReadLE16(stamp + 2), ReadLE16(stamp + 6),
                                    ReadLE16(stamp + 8), ReadLE16(stamp + 10));
        // snprintf returns the full length it needed, so 19 is reached only when each field fits
        // its width. A value of 100 or more in a two-digit field gives more than 19, and nothing
        // is stored.
        if (n == 19) AddText(img, kTagDateTime, buf);
    }

    if (TextField(ext + 426, text)) {
        // Example: version 203 appends " 2.3" and 230 appends " 2.30"; zero appends nothing, not
        // even the letter.
        const unsigned version = ReadLE16(ext + 467);
        if (version != 0) {
            char buf[32];
            std::snprintf(buf, sizeof buf, " %u.%u", version / 100, version % 100);
            text += buf;
            const char letter = char(ext[469]);
            if (letter != ' ' && letter != 0) text += letter;
        }
        // The software text, with version and letter, is cut to 48 characters.
        if (text.size() > 48) text.resize(48);
        AddText(img, PropertyTagSoftwareUsed, text);
    }
}

/// The pixel values of the image in file order, raw or run-length encoded; RLE packets carry on
/// across rows.
class ValueReader {
  public:
    // pos is where the pixel values start; bytes is the size of one value, from 1 to 4.
    ValueReader(const uint8_t* data, size_t size, size_t pos, unsigned bytes, bool rle)
        : data_(data), size_(size), pos_(pos), b_(bytes), rle_(rle) {}

    /// Writes the next `count` values to `out`; false when the data ends first.
    bool Next(uint8_t* out, size_t count) {
        if (!rle_) {
            const size_t n = count * b_;
            // pos_ never passes size_, so this subtraction cannot wrap.
            if (size_ - pos_ < n) return false;
            std::memcpy(out, data_ + pos_, n);
            pos_ += n;
            return true;
        }
        while (count > 0) {
            if (left_ == 0) {
                if (pos_ >= size_) return false;
                const uint8_t h = data_[pos_++];
                // The low seven bits give 1 to 128 values; the high bit marks a run of one
                // repeated value rather than literal values.
                left_ = (h & 0x7F) + 1u;
                run_ = (h & 0x80) != 0;
            }
            const size_t n = std::min<size_t>(left_, count);
            if (run_) {
                if (size_ - pos_ < b_) return false;
                const uint8_t* v = data_ + pos_;
                for (size_t i = 0; i < n; ++i, out += b_) std::memcpy(out, v, b_);
                // A run's single value stays at pos_ until the packet is used up. Example: header
                // 0x83 is a run of 4. Asking for 3 leaves left_ at 1 with pos_ unmoved, and the
                // next call copies the same value once and then steps past it.
                if (n == left_) pos_ += b_;
            } else {
                if (size_ - pos_ < n * b_) return false;
                std::memcpy(out, data_ + pos_, n * b_);
                pos_ += n * b_;
                out += n * b_;
            }
            left_ -= unsigned(n);
            count -= n;
        }
        return true;
    }

  private:
    const uint8_t* data_;
    size_t size_, pos_;
    unsigned b_;
    bool rle_;
    // Packet state carried from one Next call to the next, which is how a packet runs on into the
    // next row.
    unsigned left_ = 0;
    bool run_ = false;
};

// Swaps whole pixels of o bytes inward from both ends; tmp limits o to 4. With a width of 1 the
// loop does not run.
void MirrorRow(uint8_t* row, uint32_t width, unsigned o) {
    uint8_t tmp[4];
    for (uint32_t a = 0, b = width - 1; a < b; ++a, --b) {
        std::memcpy(tmp, row + a * o, o);
        std::memcpy(row + a * o, row + b * o, o);
        std::memcpy(row + b * o, tmp, o);
    }
}

} // namespace

bool DecodeTgaRows(const uint8_t* data, size_t size, RowSink& sink) {
    // The 18-byte header must be there before any field is read.
    if (!data || size <= 17) return false;
    Header h{data[0],
             data[1],
             data[2],
             ReadLE16(data + 3),
             ReadLE16(data + 5),
             data[7],
             ReadLE16(data + 12),
             ReadLE16(data + 14),
             data[16],
             data[17]};
    // The image ID, then the colour map when mapType is 1, come before the pixel values.
    size_t pos = 18 + size_t(h.idLength);
    const uint8_t* map = nullptr;
    // Entry sizes round up to whole bytes: 15 or 16 bits give 2, 24 gives 3, 32 gives 4.
    const unsigned mapEntryBytes = (h.mapEntryBits + 7u) / 8u;
    if (h.mapType == 1) {
        const size_t mapBytes = size_t(h.mapLength) * mapEntryBytes;
        if (pos > size || size - pos < mapBytes) return false;
        map = data + pos;
        pos += mapBytes;
    }
    // A long image ID alone can reach past the end of the data.
    if (pos > size) return false;

    const uint8_t* ext = FindExtension(data, size);
    int alphaType = 3;
    // Without an extension area alpha is taken as straight; with one, any type byte but 3 or 4
    // makes alpha ignored.
    if (ext) alphaType = ext[494] == 3 || ext[494] == 4 ? ext[494] : 0;
    const unsigned alphaBits = h.descriptor & 0x0F;

    Kind kind;
    PixelFormat format = 0;
    // Types 1, 2 and 3 are raw; 9, 10 and 11 are their run-length forms. A colour-mapped picture
    // needs a map and 8- or 16-bit indices, and takes its format from the map's entry size.
    switch (h.imageType) {
    case 1:
    case 9:
        kind = Kind::ColourMapped;
        if (h.mapType == 1 && (h.depth == 8 || h.depth == 16))
            format = TrueColourFormat(h.mapEntryBits, alphaBits, alphaType);
        break;
    case 2:
    case 10:
        kind = Kind::TrueColour;
        format = TrueColourFormat(h.depth, alphaBits, alphaType);
        break;
    case 3:
    case 11:
        kind = Kind::Grey;
        if (h.depth == 8 && alphaBits == 0) format = PixelFormat24bppRGB;
        break;
    default:
        return false;
    }
    if (format == 0 || h.width == 0 || h.height == 0) return false;
    // b is the size of one value in the file, o the size of one output pixel. For true colour the
    // two are equal for every format TrueColourFormat accepts.
    const unsigned b = (h.depth + 7u) / 8u;
    const unsigned o = GetPixelFormatSize(format) / 8;
    // Map entries are copied into the pixels unchanged, so they must be exactly one output pixel
    // long. For example, 24-bit entries fit 24bppRGB: 3 bytes each.
    if (kind == Kind::ColourMapped && mapEntryBytes != o) return false;

    // Check the data against the smallest encoding of this many pixels before allocating: raw
    // needs every value, RLE at least one packet of 128 pixels per header and value.
    const bool rle = h.imageType >= 9;
    const uint64_t pixels = uint64_t(h.width) * h.height;
    // Example: 100 x 100 RLE at 3 bytes per value needs at least 79 packets of 4 bytes, 316 bytes,
    // against 30000 bytes raw.
    const uint64_t least = rle ? (pixels + 127) / 128 * (1 + b) : pixels * b;
    if (size - pos < least) return false;

    // Every pixel is written below except those of colour-map indices outside the map.
    if (!sink.Start(h.width, h.height, format, kind == Kind::ColourMapped)) return false;
    ValueReader reader(data, size, pos, b, rle);
    // True-colour values go straight into the output row, so the staging buffer is needed only for
    // indices and grey bytes.
    std::vector<uint8_t> values(kind == Kind::TrueColour ? 0 : size_t(h.width) * b);
    const bool topDown = (h.descriptor & 0x20) != 0;
    const bool rightToLeft = (h.descriptor & 0x10) != 0;

    for (uint32_t r = 0; r < h.height; ++r) {
        // Without the top-down bit the file's first row is the bottom one: y = height - 1.
        const uint32_t y = topDown ? r : h.height - 1 - r;
        uint8_t* const row = sink.Row(y);
        if (kind == Kind::TrueColour) {
            if (!reader.Next(row, h.width)) return false;
        } else {
            if (!reader.Next(values.data(), h.width)) return false;
            const uint8_t* v = values.data();
            if (kind == Kind::Grey) {
                uint8_t* p = row;
                for (uint32_t x = 0; x < h.width; ++x, p += 3) p[0] = p[1] = p[2] = v[x];
            } else {
                for (uint32_t x = 0; x < h.width; ++x, v += b) {
                    // 16-bit indices are little-endian. Example: mapFirst 16 and a value of 20
                    // give entry 4; a negative index, or one at or past mapLength, leaves the
                    // pixel cleared.
                    const int index = int(b == 2 ? ReadLE16(v) : v[0]) - int(h.mapFirst);
                    if (index >= 0 && index < int(h.mapLength))
                        std::memcpy(row + size_t(x) * o, map + size_t(index) * o, o);
                }
            }
        }
        // Mirroring happens after the whole row is written, so RLE packets are still read in file
        // order.
        if (rightToLeft) MirrorRow(row, h.width, o);
        sink.RowDone(y);
    }
    return true;
}

namespace {

/// The rows of a decode kept as the frame's pixels.
class FrameSink final : public RowSink {
  public:
    Frame frame;
    bool Start(uint32_t width, uint32_t height, PixelFormat format, bool cleared) override {
        // The sink is told whether all pixels will be written. When they will, the buffer is not
        // cleared, but the padding past each row's pixels still is.
        if (AllocatePixels(frame.pixels, width, height, format, cleared) != Ok) return false;
        if (!cleared) ClearRowPadding(frame.pixels, size_t(width) * (GetPixelFormatSize(format) / 8));
        return true;
    }
    uint8_t* Row(uint32_t y) override { return frame.pixels.Row(y); }
    void RowDone(uint32_t) override {}
};

} // namespace

// The pixels and the property items come from separate passes: the extension area is found again
// once the image exists.
std::shared_ptr<Image> DecodeTga(const uint8_t* data, size_t size) {
    FrameSink sink;
    if (!DecodeTgaRows(data, size, sink)) return nullptr;
    auto img = Image::FromFrames(std::move(sink.frame), ImageFormatMemoryBMP, {}, nullptr);
    if (!Image::Usable(img)) return nullptr;
    if (const uint8_t* ext = FindExtension(data, size)) AddExtensionProperties(*img, ext);
    return img;
}

std::shared_ptr<Image> ReadTga(const std::string& path) {
    ByteBuffer bytes;
    if (!ReadFileBytes(path, bytes)) return nullptr;
    return DecodeTga(bytes.data.get(), bytes.size);
}

bool ReadTgaRows(const std::string& path, RowSink& sink) {
    ByteBuffer bytes;
    return ReadFileBytes(path, bytes) && DecodeTgaRows(bytes.data.get(), bytes.size, sink);
}

const ChainReader& TgaChainReader() {
    // Built once, on the first call; a function-local static is initialised only once even when
    // threads race to it.
    static const ChainReader reader{nullptr, [](const ReaderInput& in) { return ReadTga(in.path); }};
    return reader;
}

} // namespace zerimo
