#pragma once
/// The image formats of the clipboard: the packed DIB with a V5 header that Copy offers, the BMP
/// file that carries it as image/bmp, a PNG for everything else, and the reading of the image kinds
/// Paste accepts.

#include "document/ZerimoDoc.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zerimo {

/// A packed DIB of the whole image: a 124-byte V5 header (negative height: rows top-down, BI_RGB,
/// the 8-bit channel masks, the Windows colour space, graphics intent), the colour table of an
/// indexed image (counted in bV5ClrUsed), then the rows in the image's own format. Formats a DIB
/// cannot hold are written as 32-bit ARGB. Empty when the pixels cannot be read.
std::string BuildDibV5(imaging::Image& image);
/// `dib` with the 14-byte file header in front, as image/bmp carries it.
std::string BmpFileFromDib(const std::string& dib);
/// The image encoded as PNG (alpha and palette kept); empty on failure.
std::string EncodePng(imaging::Image& image);

/// The image a V5 DIB block holds, read as BI_RGB with the width, height, planes, bit count and
/// size of its header; its colour table (bV5ClrUsed entries) is kept for indexed pixels. An
/// unusable image when the block is malformed.
ImagePtr DecodeDibV5(const uint8_t* block, size_t size);

/// What Copy places: the image or the selection's part of it.
/// `selection` (image pixels) may be null for the whole image.
ImagePtr CopySource(CZerimoDoc& doc, const imaging::RectF* selection);
/// The MIME types Copy offers for an image: PNG always, the DIB as image/bmp unless the image has
/// transparency.
std::vector<std::string> CopyFormats(bool transparent);
/// One format of a Copy, encoded when a program asks for it; empty when it cannot be made.
std::string EncodeCopyFormat(imaging::Image& image, const std::string& mime);

/// Paste of image/bmp: a BMP file whose info header is a V5 header goes the V5 way, any other
/// through PasteDib. False (document unchanged) when it does not read.
bool PasteBmp(CZerimoDoc& doc, const std::string& file);
/// Paste of a metafile: played into a 32-bit ARGB bitmap of its size.
bool PasteMetafile(CZerimoDoc& doc, const std::string& bytes, const std::string& mime);
/// Paste of any other image: decoded through the load chain, converted to 32-bit ARGB.
bool PasteImage(CZerimoDoc& doc, const std::string& bytes, const std::string& mime);

} // namespace zerimo
