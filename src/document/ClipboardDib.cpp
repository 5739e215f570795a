/*
 * Builds the clipboard formats that Copy offers and reads the ones Paste accepts. On Copy,
 * CopySource picks the image or a region, CopyFormats lists the MIME types, and EncodeCopyFormat
 * produces either a PNG or a BMP file (BmpFileFromDib wrapped around BuildDibV5). On Paste,
 * PasteBmp strips any file header and sends short-header DIBs to the document's PasteDib. V5
 * blocks go through DecodeDibV5, which rewrites the header as a 40-byte info header for
 * CreateBitmapFromGdiDib. Metafiles and other types are decoded through the load chain and reach
 * the document as 32-bit ARGB bitmaps.
 */
#include "document/ClipboardDib.h"

#include "imaging/Graphics.h"
#include "imaging/LockedBits.h"
#include "imaging/codecs/bmp/Dib.h"
#include "io/DecodeChain.h"

#include <cstring>

using namespace imaging;

namespace zerimo {

namespace {

// Size of the V5 header; both the pixel offset in BuildDibV5 and the file's pixel offset in
// BmpFileFromDib are counted from it.
constexpr uint32_t kV5Size = 124;
constexpr uint32_t kFileHeaderSize = 14;

// Little-endian writes into a string that is already sized; they never grow it, so `at` plus the
// width must lie inside it.
void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}

void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Little-endian read; the caller must guarantee four readable bytes.
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

/// The formats a DIB holds as they are; the others are written as 32-bit ARGB.
bool DibHoldsFormat(PixelFormat f) {
    return f == PixelFormat1bppIndexed || f == PixelFormat4bppIndexed || f == PixelFormat8bppIndexed ||
           f == PixelFormat16bppRGB555 || f == PixelFormat24bppRGB || f == PixelFormat32bppRGB ||
           f == PixelFormat32bppARGB;
}

// Takes the text after the first '/', or the whole string if there is none, because npos plus one
// is zero. "image/jpeg" gives ".jpg" and "image/x-tga" gives ".tga"; the result names a file so
// DecodeImageFile can choose a decoder.
std::string ExtensionForMime(const std::string& mime) {
    std::string sub = mime.substr(mime.find('/') + 1);
    if (sub == "jpeg" || sub == "pjpeg") return ".jpg";
    if (sub == "x-icon" || sub == "vnd.microsoft.icon") return ".ico";
    if (sub == "x-wmf") return ".wmf";
    if (sub == "x-emf") return ".emf";
    if (sub.rfind("x-", 0) == 0) sub.erase(0, 2);
    return "." + sub;
}

Rect WholeRect(const Image& img) {
    return Rect{0, 0, int32_t(img.GetWidth()), int32_t(img.GetHeight())};
}

} // namespace

std::string BuildDibV5(Image& image) {
    const uint32_t width = image.GetWidth(), height = image.GetHeight();
    // Height is stored negated as a signed 32-bit value, so both dimensions must fit in int32.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return {};
    PixelFormat format = image.GetPixelFormat();
    if (!DibHoldsFormat(format)) format = PixelFormat32bppARGB;
    const uint32_t bits = GetPixelFormatSize(format);
    const uint64_t stride = uint64_t(DefaultStride(width, format));
    // Computed in 64 bits because the header's image-size field holds only 32 bits; a larger image
    // yields an empty DIB.
    const uint64_t imageSize = stride * height;
    if (imageSize > 0xFFFFFFFFu) return {};

    std::vector<ARGB> table;
    if (IsIndexedPixelFormat(format)) {
        table = image.Palette().Entries;
        // The table is capped at what the bit depth can index: at 4 bpp, at most 16 entries are
        // kept.
        if (table.size() > (size_t(1) << bits)) table.resize(size_t(1) << bits);
    }
    // With 256 palette entries at 8 bpp, the pixels start at 124 + 1024 = 1148.
    const size_t pixelsAt = kV5Size + 4 * table.size();
    std::string dib(pixelsAt + size_t(imageSize), '\0');
    Put32(dib, 0, kV5Size);
    Put32(dib, 4, width);
    // A height of 100 is written as 0xFFFFFF9C, which marks the rows as top-down.
    Put32(dib, 8, uint32_t(-int32_t(height)));
    Put16(dib, 12, 1);
    Put16(dib, 14, uint16_t(bits));
    Put32(dib, 16, dib::BiRgb);
    Put32(dib, 20, uint32_t(imageSize));
    // An indexed image keeps its palette: the colour table follows the header and is counted here.
    Put32(dib, 32, uint32_t(table.size()));
    Put32(dib, 40, 0x00FF0000);
    Put32(dib, 44, 0x0000FF00);
    Put32(dib, 48, 0x000000FF);
    Put32(dib, 52, 0xFF000000);
    Put32(dib, 56, 0x57696E20); // LCS_WINDOWS_COLOR_SPACE
    Put32(dib, 108, 2);         // LCS_GM_GRAPHICS
    // Each table entry keeps its colour bytes with the top byte cleared.
    for (size_t i = 0; i < table.size(); ++i) Put32(dib, kV5Size + 4 * i, table[i] & 0x00FFFFFF);

    const Rect whole = WholeRect(image);
    LockedBits lock(image, ImageLockModeRead, format, &whole);
    if (!lock.ok()) return {};
    // Only the pixel bytes of each row are copied: 10 pixels at 1 bpp give 2 bytes, and the rest
    // of the stride stays zero from construction.
    const size_t rowBytes = (size_t(width) * bits + 7) / 8;
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(&dib[pixelsAt + size_t(y) * stride], lock.Row(y), rowBytes);
    return dib;
}

std::string BmpFileFromDib(const std::string& dib) {
    // Anything shorter than a V5 header, including the empty result of a failed BuildDibV5, gives
    // an empty file.
    if (dib.size() < kV5Size) return {};
    std::string file(kFileHeaderSize, '\0');
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, uint32_t(kFileHeaderSize + dib.size()));
    const uint32_t table = Get32(reinterpret_cast<const uint8_t*>(dib.data()) + 32);
    // The colour count is read at bV5ClrUsed; with 16 entries the pixels start at 14 + 124 + 64 =
    // 202.
    Put32(file, 10, kFileHeaderSize + kV5Size + 4 * table);
    return file + dib;
}

std::string EncodePng(Image& image) {
    const Guid clsid = CGdiplusFileSaveAsType().EncoderFor(".png");
    MemoryStream out;
    if (image.Save(out, clsid, nullptr) != Ok) return {};
    const auto& bytes = out.Bytes();
    return std::string(bytes.begin(), bytes.end());
}

ImagePtr DecodeDibV5(const uint8_t* block, size_t size) {
    // 40 bytes is the smallest info header this code reads.
    if (!block || size < 40) return Image::Failed(InvalidParameter);
    const uint32_t headerSize = Get32(block);
    if (headerSize < 40 || headerSize > size) return Image::Failed(InvalidParameter);
    const uint16_t bitCount = uint16_t(block[14] | (block[15] << 8));
    const uint32_t compression = Get32(block + 16);
    uint64_t colours = Get32(block + 32);
    // Indexed pixels need their table; a block without a count has the full one.
    if (colours == 0 && bitCount <= 8) colours = uint64_t(1) << bitCount;
    if (colours > 256) return Image::Failed(InvalidParameter);
    uint64_t offset = uint64_t(headerSize) + 4 * colours;
    // Masks follow only the short header; the longer ones hold them inside.
    if (compression == dib::BiBitfields && headerSize == 40) offset += 12;
    if (offset > size) return Image::Failed(InvalidParameter);

    // The block is recast as a 40-byte BI_RGB info header that keeps the first 16 bytes and the
    // image size; the table is appended only for depths of 8 or less.
    std::string info(40, '\0');
    std::memcpy(info.data(), block, 16); // size, width, height, planes, bit count
    Put32(info, 0, 40);
    Put32(info, 16, dib::BiRgb);
    Put32(info, 20, Get32(block + 20));
    if (bitCount <= 8) {
        Put32(info, 32, uint32_t(colours));
        info.append(reinterpret_cast<const char*>(block + headerSize), size_t(4 * colours));
    }
    // The pixels run from the computed offset to the end of the block.
    return CreateBitmapFromGdiDib(reinterpret_cast<const uint8_t*>(info.data()), info.size(), block + offset,
                                  size - size_t(offset));
}

ImagePtr CopySource(CZerimoDoc& doc, const RectF* selection) {
    if (!selection) return doc.GetBitmap();
    // A negative origin is clamped to zero; the width and height are passed on unchanged.
    RectF rect = *selection;
    rect.X = std::max(rect.X, 0.0f);
    rect.Y = std::max(rect.Y, 0.0f);
    return doc.CopyRegion(rect);
}

std::vector<std::string> CopyFormats(bool transparent) {
    if (transparent) return {"image/png"};
    return {"image/png", "image/bmp"};
}

std::string EncodeCopyFormat(Image& image, const std::string& mime) {
    if (mime == "image/png") return EncodePng(image);
    if (mime == "image/bmp") return BmpFileFromDib(BuildDibV5(image));
    return {};
}

bool PasteBmp(CZerimoDoc& doc, const std::string& file) {
    const auto* p = reinterpret_cast<const uint8_t*>(file.data());
    size_t size = file.size();
    // A BMP file carries the DIB behind its 14-byte header; a bare DIB is taken too.
    if (size >= kFileHeaderSize + 4 && p[0] == 'B' && p[1] == 'M') {
        p += kFileHeaderSize;
        size -= kFileHeaderSize;
    }
    if (size < 40) return false;
    // Headers shorter than V5, such as 40 or 108 bytes, go to the document's PasteDib; 124 bytes
    // or more are decoded here.
    if (Get32(p) < kV5Size) return doc.PasteDib(p, size);
    ImagePtr img = DecodeDibV5(p, size);
    if (!Image::Usable(img)) return false;
    doc.SetImage(img, true);
    return true;
}

bool PasteMetafile(CZerimoDoc& doc, const std::string& bytes, const std::string& mime) {
    MemoryStream stream(bytes.data(), bytes.size());
    ImagePtr metafile = DecodeImageFile("clipboard" + ExtensionForMime(mime), &stream);
    if (!Image::Usable(metafile)) return false;
    const int32_t w = int32_t(metafile->GetWidth()), h = int32_t(metafile->GetHeight());
    ImagePtr raster = Image::CreateBitmap(w, h, PixelFormat32bppARGB);
    if (!Image::Usable(raster)) return false;
    auto g = Graphics::FromImage(raster.get());
    // The metafile is played at its reported size into a bitmap of the same size.
    if (!g || g->DrawImage(metafile.get(), Rect{0, 0, w, h}, 0, 0, w, h, UnitPixel) != Ok) return false;
    // The Graphics is released before the bitmap is handed to the document.
    g.reset();
    doc.SetImage(raster, true);
    return true;
}

bool PasteImage(CZerimoDoc& doc, const std::string& bytes, const std::string& mime) {
    MemoryStream stream(bytes.data(), bytes.size());
    // Decoders that can write 32 bpp directly spare the conversion below.
    ImagePtr img = DecodeImageFile("clipboard" + ExtensionForMime(mime), &stream, DefaultChain(), nullptr,
                                   PixelFormat32bppARGB);
    if (!Image::Usable(img)) return false;
    // Any result that is not a 32-bit ARGB bitmap, such as one of another pixel format or image
    // type, is cloned into one.
    if (img->GetPixelFormat() != PixelFormat32bppARGB || img->GetType() != ImageTypeBitmap) {
        img = img->Clone(WholeRect(*img), PixelFormat32bppARGB);
        if (!Image::Usable(img)) return false;
    }
    doc.SetImage(img, true);
    return true;
}

} // namespace zerimo
