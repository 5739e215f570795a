/*
 * Holds the plain values the image layer passes between calls: packed ARGB colours, Status codes,
 * a 16-byte Guid with constexpr builders, geometry structs, packed pixel formats and the fixed
 * numbers of flags, ids and tags. A pixel format packs flag bits from bit 16 up, its bits per
 * pixel in bits 8 to 15 and a running number in the low byte. The inline helpers read those fields
 * by shifting and masking, with no table. Guid constants are built at compile time from a few
 * shared patterns and are told apart only by whole-value equality.
 */
#pragma once
/// Plain value types of the image layer: colours, statuses, GUIDs, rectangles, pixel formats and the
/// well-known constants (flags, frame dimensions, raw formats, property tags, encoder parameters).

#include <cstdint>
#include <string>

namespace imaging {

/// 0xAARRGGBB; in memory a 32-bit pixel is the bytes B, G, R, A.
using ARGB = uint32_t;
using PROPID = uint32_t;

// Each accessor shifts its channel down to the low byte and truncates, so RedOf(0x80FF4020) is
// 0xFF.
constexpr uint8_t AlphaOf(ARGB c) {
    return uint8_t(c >> 24);
}
constexpr uint8_t RedOf(ARGB c) {
    return uint8_t(c >> 16);
}
constexpr uint8_t GreenOf(ARGB c) {
    return uint8_t(c >> 8);
}
constexpr uint8_t BlueOf(ARGB c) {
    return uint8_t(c);
}
// Inverse of the accessors: MakeARGB(0x80, 0xFF, 0x40, 0x20) gives 0x80FF4020.
constexpr ARGB MakeARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return (ARGB(a) << 24) | (ARGB(r) << 16) | (ARGB(g) << 8) | ARGB(b);
}

/// Result of every image-layer call, with the platform's numbering.
enum Status : int {
    // Each value is spelled out, so reordering the list does not renumber it.
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
    PropertyNotFound = 19,
    PropertyNotSupported = 20,
};
const char* StatusName(Status s);

/// A 16-byte class or format id, compared bytewise; printed as {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
struct Guid {
    // Fields in the usual GUID order, a 32-bit group, two 16-bit groups and then eight bytes,
    // which is the order MakeGuid fills them in.
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    friend bool operator==(const Guid& a, const Guid& b);
    friend bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }
    // operator< lets Guids serve as keys of ordered containers such as std::map.
    friend bool operator<(const Guid& a, const Guid& b);
    bool IsNull() const { return *this == Guid{}; }
    /// Lower-case text with braces.
    std::string ToString() const;
    /// Accepts the form of ToString (braces optional, any case); false on malformed text.
    static bool Parse(const std::string& text, Guid& out);
};
// Being constexpr, this builds every id below at compile time, and each inline constexpr id is a
// single object shared across translation units.
constexpr Guid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3,
                        uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7) {
    return Guid{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};
}

struct Point {
    int32_t X = 0, Y = 0;
};
struct PointF {
    float X = 0, Y = 0;
};
struct Size {
    int32_t Width = 0, Height = 0;
};
struct SizeF {
    float Width = 0, Height = 0;
};
struct Rect {
    int32_t X = 0, Y = 0, Width = 0, Height = 0;
    // The defaulted operator compares X, Y, Width and Height in turn; Rect is the only one of
    // these structs with equality.
    friend bool operator==(const Rect&, const Rect&) = default;
};
struct RectF {
    float X = 0, Y = 0, Width = 0, Height = 0;
};

// ---- pixel formats -------------------------------------------------------------------------------

using PixelFormat = uint32_t;
// Flag bits sit at bit 16 and above, clear of the size byte (bits 8 to 15) that GetPixelFormatSize
// reads.
constexpr PixelFormat PixelFormatIndexed = 0x00010000;
constexpr PixelFormat PixelFormatGDI = 0x00020000;
constexpr PixelFormat PixelFormatAlpha = 0x00040000;
constexpr PixelFormat PixelFormatPAlpha = 0x00080000;
constexpr PixelFormat PixelFormatExtended = 0x00100000;
constexpr PixelFormat PixelFormatCanonical = 0x00200000;

// Both names are 0, so code cannot tell them apart.
constexpr PixelFormat PixelFormatUndefined = 0;
constexpr PixelFormat PixelFormatDontCare = 0;
// 0x30101 holds Indexed | GDI in its flag bits, 1 in the size byte and 1 in the low byte.
constexpr PixelFormat PixelFormat1bppIndexed = 0x30101;
constexpr PixelFormat PixelFormat4bppIndexed = 0x30402;
constexpr PixelFormat PixelFormat8bppIndexed = 0x30803;
// Carries Extended but not GDI, unlike the 16-bit formats below, which carry GDI.
constexpr PixelFormat PixelFormat16bppGrayScale = 0x101004;
constexpr PixelFormat PixelFormat16bppRGB555 = 0x21005;
constexpr PixelFormat PixelFormat16bppRGB565 = 0x21006;
constexpr PixelFormat PixelFormat16bppARGB1555 = 0x61007;
constexpr PixelFormat PixelFormat24bppRGB = 0x21808;
constexpr PixelFormat PixelFormat32bppRGB = 0x22009;
// 0x26200A holds Canonical | Alpha | GDI with 32 bits per pixel; 32bppPARGB below carries PAlpha |
// Alpha | GDI instead.
constexpr PixelFormat PixelFormat32bppARGB = 0x26200A;
constexpr PixelFormat PixelFormat32bppPARGB = 0xE200B;
constexpr PixelFormat PixelFormat48bppRGB = 0x10300C;
constexpr PixelFormat PixelFormat64bppARGB = 0x34400D;
constexpr PixelFormat PixelFormat64bppPARGB = 0x1A400E;
// No flag bits at all, only a size of 32.
constexpr PixelFormat PixelFormat32bppCMYK = 0x200F;

constexpr uint32_t GetPixelFormatSize(PixelFormat f) {
    // 0x21808 >> 8 is 0x218, masked to 0x18, so 24 bits.
    return (f >> 8) & 0xFF;
}
constexpr bool IsIndexedPixelFormat(PixelFormat f) {
    return (f & PixelFormatIndexed) != 0;
}
constexpr bool IsAlphaPixelFormat(PixelFormat f) {
    return (f & PixelFormatAlpha) != 0;
}
// Each test checks one flag bit; for 0xE200B both IsAlphaPixelFormat and
// IsPremultipliedPixelFormat hold.
constexpr bool IsPremultipliedPixelFormat(PixelFormat f) {
    return (f & PixelFormatPAlpha) != 0;
}
/// True for the fifteen formats this layer stores.
bool IsValidPixelFormat(PixelFormat f);
/// The platform's display name ("8 bpp Indexed", ...), chosen by the low four bits; 15 counts as 0.
const char* PixelFormatName(PixelFormat f);
/// Bytes of one row, padded to 4 bytes as device-independent bitmaps are.
constexpr int32_t DefaultStride(uint32_t width, PixelFormat f) {
    // Bits per row are rounded up to a multiple of 32 and turned into bytes, with the product
    // taken in 64 bits. Width 3 at 24 bpp is 72 bits, and (72 + 31) / 32 = 3 words make 12 bytes;
    // width 1 at 1 bpp gives 4 bytes.
    return int32_t(((uint64_t(width) * GetPixelFormatSize(f) + 31) / 32) * 4);
}

/// A frame above this many pixels is refused with OutOfMemory before anything is allocated.
constexpr uint64_t MaxFramePixels = uint64_t(1) << 28;

// ---- image facts ---------------------------------------------------------------------------------

enum ImageType : int { ImageTypeUnknown = 0, ImageTypeBitmap = 1, ImageTypeMetafile = 2 };

// Single bits meant to be or-ed into one flags word; the BMP decoder, for one, combines
// ColorSpaceRGB, HasRealPixelSize and ReadOnly.
enum ImageFlags : uint32_t {
    ImageFlagsNone = 0,
    ImageFlagsScalable = 0x1,
    ImageFlagsHasAlpha = 0x2,
    ImageFlagsHasTranslucent = 0x4,
    ImageFlagsPartiallyScalable = 0x8,
    ImageFlagsColorSpaceRGB = 0x10,
    ImageFlagsColorSpaceCMYK = 0x20,
    ImageFlagsColorSpaceGRAY = 0x40,
    ImageFlagsColorSpaceYCBCR = 0x80,
    ImageFlagsColorSpaceYCCK = 0x100,
    ImageFlagsHasRealDPI = 0x1000,
    ImageFlagsHasRealPixelSize = 0x2000,
    ImageFlagsReadOnly = 0x10000,
    ImageFlagsCaching = 0x20000,
};

// Values 0 to 3 turn by 0, 90, 180 or 270 degrees, and 4 to 7 add a horizontal flip. The FlipY and
// FlipXY names reuse those values, since a vertical flip is a half turn plus a horizontal flip and
// flipping both ways is a half turn.
enum RotateFlipType : int {
    RotateNoneFlipNone = 0,
    Rotate90FlipNone = 1,
    Rotate180FlipNone = 2,
    Rotate270FlipNone = 3,
    RotateNoneFlipX = 4,
    Rotate90FlipX = 5,
    Rotate180FlipX = 6,
    Rotate270FlipX = 7,
    RotateNoneFlipY = Rotate180FlipX,
    Rotate90FlipY = Rotate270FlipX,
    Rotate180FlipY = RotateNoneFlipX,
    Rotate270FlipY = Rotate90FlipX,
    RotateNoneFlipXY = Rotate180FlipNone,
    Rotate90FlipXY = Rotate270FlipNone,
    Rotate180FlipXY = RotateNoneFlipNone,
    Rotate270FlipXY = Rotate90FlipNone,
};

// Bits: read-write access is ImageLockModeRead | ImageLockModeWrite, which is 3.
enum ImageLockMode : uint32_t {
    ImageLockModeRead = 0x1,
    ImageLockModeWrite = 0x2,
    ImageLockModeUserInputBuf = 0x4,
};

enum DitherType : int {
    DitherTypeNone = 0,
    DitherTypeSolid = 1,
    DitherTypeOrdered4x4 = 2,
    DitherTypeOrdered8x8 = 3,
    DitherTypeOrdered16x16 = 4,
    DitherTypeSpiral4x4 = 5,
    DitherTypeSpiral8x8 = 6,
    DitherTypeDualSpiral4x4 = 7,
    DitherTypeDualSpiral8x8 = 8,
    DitherTypeErrorDiffusion = 9,
    // Follows the last type, so the types run 0 through 9 below it.
    DitherTypeMax = 10,
};

enum PaletteType : int {
    PaletteTypeCustom = 0,
    PaletteTypeOptimal = 1,
    PaletteTypeFixedBW = 2,
    PaletteTypeFixedHalftone8 = 3,
    PaletteTypeFixedHalftone27 = 4,
    PaletteTypeFixedHalftone64 = 5,
    PaletteTypeFixedHalftone125 = 6,
    PaletteTypeFixedHalftone216 = 7,
    PaletteTypeFixedHalftone252 = 8,
    PaletteTypeFixedHalftone256 = 9,
};

// Bits that combine in a palette's flags word.
enum PaletteFlags : uint32_t {
    PaletteFlagsHasAlpha = 0x1,
    PaletteFlagsGrayScale = 0x2,
    PaletteFlagsHalftone = 0x4,
};

// ---- GUIDs ---------------------------------------------------------------------------------------

inline constexpr Guid FrameDimensionTime =
    MakeGuid(0x6aedbd6d, 0x3fb5, 0x418a, 0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72);
// Compared with operator== like every Guid, so all 16 bytes must match.
inline constexpr Guid FrameDimensionResolution =
    MakeGuid(0x84236f7b, 0x3bd3, 0x428f, 0x8d, 0xab, 0x4e, 0xa1, 0x43, 0x9c, 0xa3, 0x15);
inline constexpr Guid FrameDimensionPage =
    MakeGuid(0x7462dc86, 0x6180, 0x4c7e, 0x8e, 0x3f, 0xee, 0x73, 0x33, 0xa7, 0xa4, 0x83);

// The raw-format ids share every group but the first, so each constant below differs only in
// data1.
constexpr Guid RawFormatGuid(uint32_t d1) {
    return MakeGuid(d1, 0x0728, 0x11d3, 0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e);
}
inline constexpr Guid ImageFormatUndefined = RawFormatGuid(0xb96b3ca9);
inline constexpr Guid ImageFormatMemoryBMP = RawFormatGuid(0xb96b3caa);
inline constexpr Guid ImageFormatBMP = RawFormatGuid(0xb96b3cab);
inline constexpr Guid ImageFormatEMF = RawFormatGuid(0xb96b3cac);
inline constexpr Guid ImageFormatWMF = RawFormatGuid(0xb96b3cad);
inline constexpr Guid ImageFormatJPEG = RawFormatGuid(0xb96b3cae);
inline constexpr Guid ImageFormatPNG = RawFormatGuid(0xb96b3caf);
inline constexpr Guid ImageFormatGIF = RawFormatGuid(0xb96b3cb0);
inline constexpr Guid ImageFormatTIFF = RawFormatGuid(0xb96b3cb1);
inline constexpr Guid ImageFormatEXIF = RawFormatGuid(0xb96b3cb2);
inline constexpr Guid ImageFormatIcon = RawFormatGuid(0xb96b3cb5);
/// The raw-format name of the properties report ("Memory", "JPEG", ...; "Unknown" for anything else).
const char* RawFormatName(const Guid& g);

/// Codec class ids: {557CF40x-1A04-11D3-9A73-0000F81EF32E}, x = 0 BMP, 1 JPEG, 2 GIF, 3 EMF, 4 WMF,
/// 5 TIFF, 6 PNG, 7 ICO.
constexpr Guid CodecClsid(uint32_t d1) {
    // The same scheme as RawFormatGuid, with a different shared tail.
    return MakeGuid(d1, 0x1a04, 0x11d3, 0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e);
}
inline constexpr Guid ClsidBmpCodec = CodecClsid(0x557cf400);
inline constexpr Guid ClsidJpegCodec = CodecClsid(0x557cf401);
inline constexpr Guid ClsidGifCodec = CodecClsid(0x557cf402);
inline constexpr Guid ClsidEmfCodec = CodecClsid(0x557cf403);
inline constexpr Guid ClsidWmfCodec = CodecClsid(0x557cf404);
inline constexpr Guid ClsidTiffCodec = CodecClsid(0x557cf405);
inline constexpr Guid ClsidPngCodec = CodecClsid(0x557cf406);
inline constexpr Guid ClsidIcoCodec = CodecClsid(0x557cf407);

// Encoder parameter categories.
inline constexpr Guid EncoderCompression =
    MakeGuid(0xe09d739d, 0xccd4, 0x44ee, 0x8e, 0xba, 0x3f, 0xbf, 0x8b, 0xe4, 0xfc, 0x58);
inline constexpr Guid EncoderColorDepth =
    MakeGuid(0x66087055, 0xad66, 0x4c7c, 0x9a, 0x18, 0x38, 0xa2, 0x31, 0x0b, 0x83, 0x37);
inline constexpr Guid EncoderQuality =
    MakeGuid(0x1d5be4b5, 0xfa4a, 0x452d, 0x9c, 0xdd, 0x5d, 0xb3, 0x51, 0x05, 0xe7, 0xeb);
inline constexpr Guid EncoderSaveFlag =
    MakeGuid(0x292266fc, 0xac40, 0x47bf, 0x8c, 0xfc, 0xa8, 0x5b, 0x89, 0xa6, 0x55, 0xde);
/// Our own category, which the platform's encoders do not have: the PNG encoder's zlib level, 1
/// (fastest, with one row filter instead of libpng's choice per row) to 9. Thumbnails use 1.
inline constexpr Guid EncoderPngCompressionLevel =
    MakeGuid(0x5a6e7d01, 0x3c2b, 0x4e8f, 0x9d, 0x41, 0x6b, 0x2f, 0x70, 0x1c, 0x88, 0x3e);

// Codes 1 to 5 and 7 match PropertyTagType below; 6 and 8 are range types that property tags do
// not have.
enum EncoderParameterValueType : uint32_t {
    EncoderParameterValueTypeByte = 1,
    EncoderParameterValueTypeASCII = 2,
    EncoderParameterValueTypeShort = 3,
    EncoderParameterValueTypeLong = 4,
    EncoderParameterValueTypeRational = 5,
    EncoderParameterValueTypeLongRange = 6,
    EncoderParameterValueTypeUndefined = 7,
    EncoderParameterValueTypeRationalRange = 8,
};

// The values count up from 0 through the compression, scan, version, render, transform,
// multi-frame and dimension names, so no two of them share a number.
enum EncoderValue : uint32_t {
    EncoderValueColorTypeCMYK = 0,
    EncoderValueColorTypeYCCK = 1,
    EncoderValueCompressionLZW = 2,
    EncoderValueCompressionCCITT3 = 3,
    EncoderValueCompressionCCITT4 = 4,
    EncoderValueCompressionRle = 5,
    EncoderValueCompressionNone = 6,
    EncoderValueScanMethodInterlaced = 7,
    EncoderValueScanMethodNonInterlaced = 8,
    EncoderValueVersionGif87 = 9,
    EncoderValueVersionGif89 = 10,
    EncoderValueRenderProgressive = 11,
    EncoderValueRenderNonProgressive = 12,
    EncoderValueTransformRotate90 = 13,
    EncoderValueTransformRotate180 = 14,
    EncoderValueTransformRotate270 = 15,
    EncoderValueTransformFlipHorizontal = 16,
    EncoderValueTransformFlipVertical = 17,
    EncoderValueMultiFrame = 18,
    EncoderValueLastFrame = 19,
    EncoderValueFlush = 20,
    EncoderValueFrameDimensionTime = 21,
    EncoderValueFrameDimensionResolution = 22,
    EncoderValueFrameDimensionPage = 23,
};

// ---- property items --------------------------------------------------------------------------------

enum PropertyTagType : uint16_t {
    PropertyTagTypeByte = 1,
    PropertyTagTypeASCII = 2,
    PropertyTagTypeShort = 3,
    PropertyTagTypeLong = 4,
    PropertyTagTypeRational = 5,
    // Codes 6 and 8 are not defined here; 9 and 10 are the signed forms of Long and Rational.
    PropertyTagTypeUndefined = 7,
    PropertyTagTypeSLONG = 9,
    PropertyTagTypeSRational = 10,
};

// The tags the layer itself produces or reads; the full EXIF set lives in Exif.h.
constexpr PROPID PropertyTagOrientation = 0x0112;
// PROPID is 32 bits wide, though every tag here fits in 16.
constexpr PROPID PropertyTagSoftwareUsed = 0x0131;
constexpr PROPID PropertyTagThreshHolding = 0x0107;
// The BMP decoder stores an embedded profile under this tag as raw bytes typed Undefined.
constexpr PROPID PropertyTagICCProfile = 0x8773;
constexpr PROPID PropertyTagGamma = 0x0301;
constexpr PROPID PropertyTagSRGBRenderingIntent = 0x0303;
constexpr PROPID PropertyTagPrimaryChromaticities = 0x013F;
constexpr PROPID PropertyTagWhitePoint = 0x013E;
constexpr PROPID PropertyTagFrameDelay = 0x5100;
constexpr PROPID PropertyTagLoopCount = 0x5101;
constexpr PROPID PropertyTagIndexBackground = 0x5103;
constexpr PROPID PropertyTagIndexTransparent = 0x5104;
constexpr PROPID PropertyTagJPEGQuality = 0x5010;
constexpr PROPID PropertyTagLuminanceTable = 0x5090;
constexpr PROPID PropertyTagChrominanceTable = 0x5091;
constexpr PROPID PropertyTagPixelUnit = 0x5110;
constexpr PROPID PropertyTagPixelPerUnitX = 0x5111;
constexpr PROPID PropertyTagPixelPerUnitY = 0x5112;
// In EXIF these tags hold the offsets of the Exif and GPS sub-directories rather than values of
// their own.
constexpr PROPID PropertyTagExifIFD = 0x8769;
constexpr PROPID PropertyTagGpsIFD = 0x8825;

} // namespace imaging
