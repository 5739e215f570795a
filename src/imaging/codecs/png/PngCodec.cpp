// PNG through libpng. Pixels are decoded straight into the bitmap rows with libpng's transforms;
// libpng reports errors by longjmp, so every call into it happens inside a function that sets the
// jump point and owns no C++ objects itself (their state lives in a struct outside that frame).
#include "imaging/Bytes.h"
#include "imaging/Exif.h"
#include "imaging/Icc.h"
#include "imaging/LockedBits.h"
#include "imaging/Stream.h"
#include "imaging/codecs/Codecs.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace imaging::codecs {
namespace {

/// This format's codec record.
ImageCodecInfo PngRecord() {
    // Decoder and encoder both return this record from Info, each through its own function-local
    // static copy.
    return BuiltinCodecInfo(ClsidPngCodec, ImageFormatPNG, "Built-in PNG Codec", "PNG", "*.PNG", "image/png",
                            kCodecReadWrite);
}

// The eight bytes every PNG stream starts with; Matches compares the head of the input against
// them before libpng sees any of it.
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Jumps back to the setjmp in ReadImage or WriteImage, which turns the failure into a Status;
// libpng's message is dropped.
void OnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
// Warnings are ignored so that recoverable problems never stop a decode or an encode.
void OnWarning(png_structp, png_const_charp) {}

// Each value is appended as a 32-bit little-endian word in the order given, so callers pass
// numerator, denominator pairs; {100000, 45455} gives eight bytes.
StoredProperty Rationals(PROPID id, std::initializer_list<uint32_t> numDen) {
    StoredProperty p{id, PropertyTagTypeRational, {}};
    for (uint32_t v : numDen) AppendLE32(p.value, v);
    return p;
}

// Replaces an item that has the same id in place and keeps its position, so a later source
// overrides an earlier one; for example, a text chunk overrides an Exif item with the same tag.
void AddProperty(std::vector<StoredProperty>& props, StoredProperty p) {
    for (auto& q : props)
        if (q.id == p.id) {
            q = std::move(p);
            return;
        }
    props.push_back(std::move(p));
}

// ---- decoding -------------------------------------------------------------------------------------------

struct Reader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};

// Input callback for libpng: it copies from the in-memory buffer and advances pos. A request past
// the end raises png_error, which longjmps, so nothing is ever copied beyond size; pos never
// exceeds size, so the subtraction cannot wrap.
void ReadBytes(png_structp png, png_bytep out, size_t length) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (length > r->size - r->pos) png_error(png, "unexpected end of data");
    std::memcpy(out, r->data + r->pos, length);
    r->pos += length;
}

// Holds everything that must outlive a longjmp out of ReadImage: the libpng structs, the reader,
// the frame being built and the 2-bit side buffer.
struct DecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Reader reader;
    Frame frame;
    int colorType = 0;
    int bitDepth = 0;
    // 2-bit samples have no stored format of their own: they are read here and widened to 4 bits.
    std::unique_ptr<uint8_t[], FreeDeleter> narrow;
    size_t narrowStride = 0;
    // What a longjmp out of libpng reports.
    Status failure = GenericError;

    // Frees libpng's structs on every exit from Decode, including the early failure returns.
    ~DecodeState() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Reads the header, sets up the transforms, allocates the bitmap and reads every row and the
// chunks after the image data. Everything libpng may fail on happens here.
Status ReadImage(DecodeState& st, PixelFormat wanted) {
    png_structp png = st.png;
    png_infop info = st.info;
    // Every later failure inside libpng lands here and reports whatever st.failure holds at that
    // moment.
    if (setjmp(png_jmpbuf(png))) return st.failure;

    png_set_read_fn(png, &st.reader, ReadBytes);
    // Caps width and height separately; their product is checked after the header is read.
    png_set_user_limits(png, uint32_t(MaxFramePixels), uint32_t(MaxFramePixels));
    // Bound what libpng allocates for one ancillary chunk's decompressed text or profile, and how
    // many such chunks it keeps.
    png_set_chunk_malloc_max(png, std::max<size_t>(st.reader.size, size_t(8) << 20));
    png_set_chunk_cache_max(png, 1000);
    // A damaged chunk of any kind makes the file corrupt rather than silently losing it.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &st.bitDepth, &st.colorType, &interlace, nullptr, nullptr);
    // Returns directly rather than by longjmp: the header is valid but the frame would be too
    // large.
    if (uint64_t(width) * height > MaxFramePixels) return OutOfMemory;
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    PixelFormat format = PixelFormat32bppARGB;
    bool narrow = false;
    // Chooses the stored format and the libpng transforms so that decoded rows land in the
    // bitmap's layout without conversion.
    switch (st.colorType) {
    case PNG_COLOR_TYPE_PALETTE:
    case PNG_COLOR_TYPE_GRAY:
        if (st.colorType == PNG_COLOR_TYPE_GRAY && trns && st.bitDepth == 16) {
            // Reduced to 8 bits, several grey levels would share the transparent one's index.
            png_set_tRNS_to_alpha(png);
            png_set_gray_to_rgb(png);
            png_set_scale_16(png);
            png_set_bgr(png);
            break;
        }
        // 16-bit grey without tRNS is scaled to 8 bits and becomes 8bpp indexed with a 256-level
        // grey palette.
        if (st.bitDepth == 16) png_set_scale_16(png);
        // Depth 1 maps to 1bpp, depths 2 and 4 map to 4bpp and 8 maps to 8bpp; a 2-bit image is
        // read into the narrow buffer and widened afterwards.
        format = st.bitDepth == 1   ? PixelFormat1bppIndexed
                 : st.bitDepth <= 4 ? PixelFormat4bppIndexed
                                    : PixelFormat8bppIndexed;
        narrow = st.bitDepth == 2;
        break;
    case PNG_COLOR_TYPE_RGB:
        // With tRNS the result keeps the 32bppARGB default; without it, a caller that wants ARGB
        // gets a 0xFF filler byte, and any other caller gets 24bppRGB.
        if (trns)
            png_set_tRNS_to_alpha(png);
        else if (wanted == PixelFormat32bppARGB)
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER); // opaque, as the caller's conversion makes it
        else
            format = PixelFormat24bppRGB;
        png_set_scale_16(png);
        png_set_bgr(png);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        [[fallthrough]];
    // RGBA and the grey-alpha case that falls through: 16-bit samples are scaled to 8 bits and the
    // channels are swapped to BGR order, giving 32bppARGB.
    default: // RGBA
        png_set_scale_16(png);
        png_set_bgr(png);
        break;
    }
    // Returns 7 for Adam7 interlaced input and 1 otherwise; each pass rereads every row into the
    // same target.
    const int passes = png_set_interlace_handling(png);
    // Must run after all the transforms are set so that png_get_rowbytes reports the transformed
    // row size.
    png_read_update_info(png, info);

    // A longjmp during allocation reports OutOfMemory; the value is set back to GenericError
    // before any rows are decoded.
    st.failure = OutOfMemory;
    Surface& px = st.frame.pixels;
    // The last argument is true for interlaced input or the 2-bit path, the two cases where rows
    // are not written by a single pass straight into the bitmap.
    if (Status s = px.Allocate(width, height, format, interlace != PNG_INTERLACE_NONE || narrow); s != Ok)
        return s;
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (narrow) {
        st.narrowStride = rowBytes;
        // One contiguous buffer of height by rowBytes, filled with zeros, holds the raw 2-bit rows
        // until WidenTwoBitRows repacks them.
        st.narrow.reset(static_cast<uint8_t*>(std::calloc(height, rowBytes)));
        if (!st.narrow) return OutOfMemory;
    } else if (rowBytes > size_t(px.stride)) {
        return GenericError; // the transforms did not give the stored layout
    }
    st.failure = GenericError;

    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, narrow ? st.narrow.get() + y * st.narrowStride : px.Row(y), nullptr);
    // Reads the chunks after the image data, such as text and eXIf, so that ReadMetadata can see
    // them too.
    png_read_end(png, info);
    return Ok;
}

// Repacks each row of four 2-bit pixels per byte into 4-bit nibbles, two per output byte. For
// example, input byte 0b11100100 gives output bytes 0x32 (for x=0) and 0x10 (for x=2).
void WidenTwoBitRows(DecodeState& st) {
    Surface& px = st.frame.pixels;
    for (uint32_t y = 0; y < px.height; ++y) {
        const uint8_t* in = st.narrow.get() + y * st.narrowStride;
        uint8_t* out = px.Row(y);
        for (uint32_t x = 0; x < px.width; x += 2) {
            const uint8_t b = in[x >> 2];
            const uint32_t shift = (x & 2) ? 0 : 4; // pixel pairs sit in the high or low nibble pair
            const uint8_t hi = (b >> (shift + 2)) & 3, lo = (b >> shift) & 3;
            out[x >> 1] = uint8_t((hi << 4) | lo);
        }
    }
}

// Evenly spaced opaque grey levels, one for each possible index.
ColorPalette GreyPalette(int bitDepth) {
    ColorPalette pal;
    pal.Flags = PaletteFlagsGrayScale;
    // 16-bit grey has already been scaled to 8 bits, so it also gets 256 levels.
    const uint32_t levels = bitDepth >= 8 ? 256u : (1u << bitDepth);
    for (uint32_t i = 0; i < levels; ++i) {
        // For depth 2 there are 4 levels: i*255/3 gives 0, 85, 170 and 255.
        const uint8_t g = uint8_t(i * 255 / (levels - 1));
        pal.Entries.push_back(MakeARGB(255, g, g, g));
    }
    return pal;
}

// The palette of an indexed result, with tRNS as alpha.
void BuildPalette(DecodeState& st) {
    Frame& f = st.frame;
    // Direct-colour results carry no palette.
    if (!IsIndexedPixelFormat(f.pixels.format)) return;
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p trnsColor = nullptr;
    const bool trns = png_get_tRNS(st.png, st.info, &alpha, &alphaCount, &trnsColor) != 0;
    if (st.colorType == PNG_COLOR_TYPE_GRAY) {
        f.palette = GreyPalette(st.bitDepth);
        // Grey tRNS names a single transparent level; a value outside the palette's range is
        // ignored.
        if (trns && trnsColor && trnsColor->gray < f.palette.Count()) {
            // Clears the alpha byte and keeps the grey value.
            f.palette.Entries[trnsColor->gray] &= 0x00FFFFFF;
            f.palette.Flags |= PaletteFlagsHasAlpha;
        }
        return;
    }
    png_colorp plte = nullptr;
    int count = 0;
    png_get_PLTE(st.png, st.info, &plte, &count);
    // Keeps no more entries than the stored depth can index; for example, a 4-bit image keeps at
    // most 16.
    count = std::min(count, 1 << std::min(st.bitDepth, 8));
    for (int i = 0; i < count; ++i) {
        // Entries beyond the tRNS list are opaque.
        const uint8_t a = (trns && alpha && i < alphaCount) ? alpha[i] : 255;
        if (a != 255) f.palette.Flags |= PaletteFlagsHasAlpha;
        f.palette.Entries.push_back(MakeARGB(a, plte[i].red, plte[i].green, plte[i].blue));
    }
}

// Maps the known text keywords to property ids and returns 0 for any other key, which the caller
// then skips.
PROPID TextTag(const char* key) {
    static const struct {
        const char* key;
        PROPID id;
    } map[] = {{"Title", 0x0320},     {"Author", 0x013B},   {"Description", 0x010E},
               {"Copyright", 0x8298}, {"Software", 0x0131}, {"Creation Time", 0x0132}};
    for (const auto& m : map)
        if (std::strcmp(key, m.key) == 0) return m.id;
    return 0;
}

// Colour facts collected by ReadMetadata for ApplyColourManagement. icc points into libpng's info
// struct, so it is valid only while the DecodeState lives.
struct ColourFacts {
    bool srgb = false;
    bool gamma = false;
    png_fixed_point gammaValue = 0;
    bool chrm = false;
    // Values follow libpng's cHRM order: white x,y, then red, green and blue x,y, each divided by
    // 100000.
    double chrmValues[8] = {};
    const uint8_t* icc = nullptr;
    size_t iccSize = 0;
};

// Turns the chunks libpng kept into resolution and property items. Only getters run here.
ColourFacts ReadMetadata(DecodeState& st) {
    png_structp png = st.png;
    png_infop info = st.info;
    Frame& f = st.frame;
    ColourFacts facts;

    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit)) {
        // The unit byte is stored as read, together with the two per-unit counts, whatever the
        // unit is.
        f.properties.push_back({PropertyTagPixelUnit, PropertyTagTypeByte, {uint8_t(unit)}});
        StoredProperty x{PropertyTagPixelPerUnitX, PropertyTagTypeLong, {}};
        AppendLE32(x.value, resX);
        StoredProperty y{PropertyTagPixelPerUnitY, PropertyTagTypeLong, {}};
        AppendLE32(y.value, resY);
        f.properties.push_back(std::move(x));
        f.properties.push_back(std::move(y));
        if (unit == PNG_RESOLUTION_METER && resX > 0 && resY > 0) {
            // Pixels per meter times 0.0254 gives dots per inch; for example, 3780 gives about
            // 96.01.
            f.dpiX = float(resX * 0.0254);
            f.dpiY = float(resY * 0.0254);
            f.flags |= ImageFlagsHasRealDPI;
        }
    }

    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma) && gamma > 0) {
        // The gAMA value is the file gamma times 100000, so the property holds its inverse; for
        // example, 45455 gives 100000/45455, about 2.2.
        f.properties.push_back(Rationals(PropertyTagGamma, {100000u, uint32_t(gamma)}));
        facts.gamma = true;
        facts.gammaValue = gamma;
    }

    png_fixed_point c[8] = {};
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        // Negative fixed-point values are clamped to 0 before they are stored as unsigned
        // numerators.
        auto u = [](png_fixed_point v) { return uint32_t(std::max<png_fixed_point>(v, 0)); };
        f.properties.push_back(Rationals(PropertyTagWhitePoint, {u(c[0]), 100000u, u(c[1]), 100000u}));
        f.properties.push_back(Rationals(PropertyTagPrimaryChromaticities,
                                         {u(c[2]), 100000u, u(c[3]), 100000u, u(c[4]), 100000u, u(c[5]),
                                          100000u, u(c[6]), 100000u, u(c[7]), 100000u}));
        facts.chrm = true;
        for (int i = 0; i < 8; ++i) facts.chrmValues[i] = c[i] / 100000.0;
    }

    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) {
        f.properties.push_back({PropertyTagSRGBRenderingIntent, PropertyTagTypeByte, {uint8_t(intent)}});
        facts.srgb = true;
    }

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    // The profile bytes are copied into the property, while facts keeps only a pointer to libpng's
    // copy.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) && profile && profileSize) {
        f.properties.push_back(
            {PropertyTagICCProfile, PropertyTagTypeUndefined, {profile, profile + profileSize}});
        facts.icc = profile;
        facts.iccSize = profileSize;
    }

    png_uint_32 exifSize = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &exifSize, &exif) && exif && exifSize) {
        std::vector<StoredProperty> items;
        ParseExif(exif, exifSize, items); // a damaged block still gives the items before the damage
        // Exif items replace any resolution or colour items already added under the same id.
        for (auto& item : items) AddProperty(f.properties, std::move(item));
    }

    png_textp text = nullptr;
    int textCount = 0;
    if (png_get_text(png, info, &text, &textCount) > 0) {
        for (int i = 0; i < textCount; ++i) {
            const PROPID id = text[i].key ? TextTag(text[i].key) : 0;
            // Skips keywords that TextTag does not know and entries that have no text.
            if (!id || !text[i].text) continue;
            StoredProperty p{id, PropertyTagTypeASCII, {}};
            const size_t n = std::strlen(text[i].text);
            p.value.assign(text[i].text, text[i].text + n);
            // ASCII properties include the terminating zero, so "Hi" is stored as 3 bytes.
            p.value.push_back(0);
            AddProperty(f.properties, std::move(p));
        }
    }
    return facts;
}

void ApplyColourManagement(DecodeState& st, const ColourFacts& facts) {
    Frame& f = st.frame;
    // An embedded profile takes precedence; if it cannot be applied, the gamma path below is tried
    // next.
    if (facts.icc && ApplyEmbeddedProfile(f, facts.icc, facts.iccSize)) return;
    const bool indexed = IsIndexedPixelFormat(f.pixels.format);
    if (facts.srgb || !facts.gamma) return; // already sRGB, or nothing describes the source
    // For example, a gAMA value of 45455 gives a file gamma of 0.45455.
    const double fileGamma = facts.gammaValue / 100000.0;
    const double* chrm = facts.chrm ? facts.chrmValues : nullptr;
    // Indexed images are corrected through their palette entries, not through the pixel indices.
    if (indexed)
        ApplyGammaChromaticities(f.palette, fileGamma, chrm);
    else
        ApplyGammaChromaticities(f.pixels, fileGamma, chrm);
}

class PngDecoderImpl final : public ImageDecoder {
  public:
    const ImageCodecInfo& Info() const override {
        static const ImageCodecInfo i = PngRecord();
        return i;
    }
    bool Matches(const uint8_t* head, size_t size) const override {
        return size >= sizeof kSignature && std::memcmp(head, kSignature, sizeof kSignature) == 0;
    }
    std::shared_ptr<Image> Decode(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                  const DecodeOptions& options) const override {
        // Checks the signature before anything else, so input that is not PNG fails as an unknown
        // format.
        if (!bytes || !Matches(bytes->data(), bytes->size())) return Image::Failed(UnknownImageFormat);
        // Refuse an oversized header before libpng sets anything up for it.
        if (bytes->size() >= 24 && std::memcmp(bytes->data() + 12, "IHDR", 4) == 0 &&
            uint64_t(ReadBE32(bytes->data() + 16)) * ReadBE32(bytes->data() + 20) > MaxFramePixels)
            return Image::Failed(OutOfMemory);

        // libpng allocates a text or profile chunk at its stated length before reading it, so
        // every chunk must first fit in what is left of the input.
        for (size_t at = 8; at + 12 <= bytes->size();) {
            // Each chunk is a length, a type, the data and a CRC, 12 bytes plus its data; for
            // example, IHDR at offset 8 with length 13 moves at to 33.
            const uint32_t length = ReadBE32(bytes->data() + at);
            // The loop condition guarantees at + 12 <= size, so this subtraction cannot wrap.
            if (length > bytes->size() - at - 12) return Image::Failed(GenericError);
            const bool end = std::memcmp(bytes->data() + at + 4, "IEND", 4) == 0;
            at += size_t(length) + 12;
            if (end) break;
        }

        DecodeState st;
        st.reader = {bytes->data(), bytes->size(), 0};
        // OnError and OnWarning replace libpng's default handlers, so errors always come back
        // through the setjmp in ReadImage.
        st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
        if (!st.png) return Image::Failed(OutOfMemory);
        st.info = png_create_info_struct(st.png);
        if (!st.info) return Image::Failed(OutOfMemory);

        if (Status s = ReadImage(st, options.format); s != Ok) return Image::Failed(s);
        // Must run before BuildPalette and before any colour correction, which expect 4-bit
        // indices in the bitmap.
        if (st.narrow) WidenTwoBitRows(st);
        BuildPalette(st);
        // Grey and grey-alpha sources are marked grey even when decoded to ARGB; palette types
        // carry the colour bit.
        const bool grey = (st.colorType & PNG_COLOR_MASK_COLOR) == 0;
        st.frame.flags |= (grey ? ImageFlagsColorSpaceGRAY : ImageFlagsColorSpaceRGB) |
                          ImageFlagsHasRealPixelSize | ImageFlagsReadOnly;
        // Reads metadata after the pixels because some chunks follow the image data; colour
        // management then needs the palette already built.
        const ColourFacts facts = ReadMetadata(st);
        if (options.useIcm) ApplyColourManagement(st, facts);
        return Image::FromFrames(std::move(st.frame), ImageFormatPNG, {}, nullptr);
    }
};

// ---- encoding -------------------------------------------------------------------------------------------

void WriteBytes(png_structp png, png_bytep data, size_t length) {
    // Output callback: a failed Write raises png_error, which longjmps, so WriteImage reports
    // Win32Error.
    auto* out = static_cast<Stream*>(png_get_io_ptr(png));
    if (!out->Write(data, length)) png_error(png, "write failed");
}
// Flushing is left to the stream.
void FlushNothing(png_structp) {}

// Everything WriteImage needs, prepared by EncodePng before any libpng call. scan0 and stride
// point into the LockedBits held by EncodePng, and plte and trns outlive the png_set calls that
// point at them.
struct EncodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Stream* out = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool bgr = false;
    // Set for 32bppRGB, whose fourth byte is dropped so that three-channel RGB is written.
    bool stripFiller = false;
    bool greyFrom16 = false; // rows are 16-bit grey samples, written as their high bytes
    const uint8_t* scan0 = nullptr;
    int32_t stride = 0;
    std::vector<png_color> plte;
    std::vector<uint8_t> trns;
    std::vector<uint8_t> row;
    uint32_t ppmX = 0;
    uint32_t ppmY = 0;
    int level = 0; // zlib level asked for; 0: libpng's own choice

    ~EncodeState() { png_destroy_write_struct(&png, &info); }
};

Status WriteImage(EncodeState& st) {
    png_structp png = st.png;
    png_infop info = st.info;
    // Every libpng failure, including a failed stream write, is reported as Win32Error.
    if (setjmp(png_jmpbuf(png))) return Win32Error;

    png_set_write_fn(png, st.out, WriteBytes, FlushNothing);
    // Indexed images are mostly the colour reduction's dithered output, where zlib's default level
    // takes several times as long as level 2 to save about 2 % of the size.
    if (st.colorType == PNG_COLOR_TYPE_PALETTE) png_set_compression_level(png, 2);
    // A level the caller asks for replaces the palette default set just above.
    if (st.level > 0) {
        png_set_compression_level(png, st.level);
        // At the fast levels the trial of five filters on every row would cost more than zlib.
        if (st.level <= 3) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    // Output is never interlaced, so each row is written once, top to bottom.
    png_set_IHDR(png, info, st.width, st.height, st.bitDepth, st.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!st.plte.empty()) png_set_PLTE(png, info, st.plte.data(), int(st.plte.size()));
    if (!st.trns.empty()) png_set_tRNS(png, info, st.trns.data(), int(st.trns.size()), nullptr);
    if (st.ppmX && st.ppmY) png_set_pHYs(png, info, st.ppmX, st.ppmY, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // Transforms are set after png_write_info and before any row, so they apply to every row.
    if (st.bgr) png_set_bgr(png);
    if (st.stripFiller) png_set_filler(png, 0, PNG_FILLER_AFTER);

    for (uint32_t y = 0; y < st.height; ++y) {
        // The 64-bit product keeps y times a large or negative stride from wrapping.
        const uint8_t* src = st.scan0 + int64_t(y) * st.stride;
        if (st.greyFrom16) {
            // Takes byte 2x+1 of each two-byte sample, the high byte per the field's comment; the
            // output keeps the default 8-bit depth.
            for (uint32_t x = 0; x < st.width; ++x) st.row[x] = src[2 * x + 1];
            src = st.row.data();
        }
        png_write_row(png, const_cast<png_bytep>(src));
    }
    png_write_end(png, info);
    return Ok;
}

// The palette of an indexed image as PLTE and tRNS, with enough entries for every index used.
void IndexedPalette(const Image& image, const BitmapData& data, EncodeState& st) {
    const ColorPalette& pal = image.Palette();
    const uint32_t bpp = GetPixelFormatSize(data.PixelFormat);
    uint32_t maxIndex = 0;
    // Scans every pixel to find the highest index used, so PLTE covers it even when the palette is
    // shorter.
    for (uint32_t y = 0; y < data.Height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(data.Scan0) + int64_t(y) * data.Stride;
        for (uint32_t x = 0; x < data.Width; ++x) {
            const uint32_t bit = x * bpp;
            // Indices are packed high bits first; at 4bpp, x=0 reads the high nibble (shift 4) and
            // x=1 reads the low nibble (shift 0).
            const uint32_t v = (row[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
            maxIndex = std::max(maxIndex, v);
        }
    }
    // For example, a 4bpp image with a 3-entry palette that uses index 5 writes 6 entries; the
    // result never exceeds 2^bpp.
    const uint32_t count = std::min(std::max(pal.Count(), maxIndex + 1), 1u << bpp);
    uint32_t trnsCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Indices past the palette are written as opaque black.
        const ARGB c = i < pal.Count() ? pal.Entries[i] : 0xFF000000u;
        st.plte.push_back({RedOf(c), GreenOf(c), BlueOf(c)});
        st.trns.push_back(AlphaOf(c));
        if (AlphaOf(c) != 255) trnsCount = i + 1;
    }
    // tRNS ends at the last non-opaque entry; alphas 255, 0, 255, 255 keep 2 values, and an opaque
    // palette writes no tRNS.
    st.trns.resize(trnsCount);
}

Status EncodePng(Image& image, Stream& out, const EncoderParameters* params) {
    if (image.GetType() == ImageTypeUnknown) return InvalidParameter;
    std::shared_ptr<Image> rendered;
    Image* src = &image;
    // A metafile is first rendered into a 32bppARGB bitmap, so it takes the RGBA path below.
    if (image.GetType() == ImageTypeMetafile) {
        rendered = image.Clone(Rect{0, 0, int32_t(image.GetWidth()), int32_t(image.GetHeight())},
                               PixelFormat32bppARGB);
        if (Status s = rendered->GetLastStatus(); s != Ok) return s;
        src = rendered.get();
    }

    EncodeState st;
    st.out = &out;
    if (uint32_t level = 0; EncoderParameters::FindLong(params, EncoderPngCompressionLevel, level))
        st.level = int(std::clamp<uint32_t>(level, 1, 9));
    st.width = src->GetWidth();
    st.height = src->GetHeight();
    const PixelFormat stored = src->GetPixelFormat();
    PixelFormat lockFormat = PixelFormat24bppRGB;
    // Chooses the format to lock and the PNG colour type; formats without a case here are locked
    // as 24bppRGB and written as RGB.
    switch (stored) {
    case PixelFormat1bppIndexed:
    case PixelFormat4bppIndexed:
    case PixelFormat8bppIndexed:
        lockFormat = stored;
        st.colorType = PNG_COLOR_TYPE_PALETTE;
        st.bitDepth = int(GetPixelFormatSize(stored));
        break;
    case PixelFormat16bppGrayScale:
        lockFormat = stored;
        st.colorType = PNG_COLOR_TYPE_GRAY;
        st.greyFrom16 = true;
        // Scratch row of one byte per pixel for the 16-bit grey reduction.
        st.row.resize(st.width);
        break;
    case PixelFormat32bppRGB:
        lockFormat = stored;
        st.bgr = st.stripFiller = true;
        break;
    case PixelFormat32bppARGB:
    case PixelFormat32bppPARGB:
    case PixelFormat16bppARGB1555:
    case PixelFormat64bppARGB:
    case PixelFormat64bppPARGB:
        // Every alpha-carrying format is locked as 32bppARGB and written as 8-bit RGBA.
        lockFormat = PixelFormat32bppARGB;
        st.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        st.bgr = true;
        break;
    default: // 24bpp, 16bpp RGB, 48bpp, CMYK
        st.bgr = true;
        break;
    }

    // The lock must stay alive until WriteImage returns, because st.scan0 points into it.
    LockedBits lock(*src, ImageLockModeRead, lockFormat);
    if (!lock.ok()) {
        src->GetLastStatus();
        return lock.status();
    }
    const BitmapData& data = lock.data();
    st.scan0 = static_cast<const uint8_t*>(data.Scan0);
    st.stride = data.Stride;
    if (st.colorType == PNG_COLOR_TYPE_PALETTE) IndexedPalette(*src, data, st);
    const float dpiX = src->GetHorizontalResolution(), dpiY = src->GetVerticalResolution();
    // Resolution is written only when both values are positive and below 1e6; for example, 96 dpi
    // becomes lround(3779.5) = 3780 pixels per meter.
    if (dpiX > 0 && dpiY > 0 && dpiX < 1e6f && dpiY < 1e6f) {
        st.ppmX = uint32_t(std::lround(dpiX / 0.0254));
        st.ppmY = uint32_t(std::lround(dpiY / 0.0254));
    }

    // Stays OutOfMemory if either libpng struct cannot be created.
    Status s = OutOfMemory;
    st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (st.png) st.info = png_create_info_struct(st.png);
    if (st.info) s = WriteImage(st);
    return s;
}

class PngEncoderImpl final : public ImageEncoder {
  public:
    const ImageCodecInfo& Info() const override {
        static const ImageCodecInfo i = PngRecord();
        return i;
    }
    Status Encode(Image& image, Stream& out, const EncoderParameters* params) const override {
        return EncodePng(image, out, params);
    }
};

} // namespace

// One shared instance, created on first use.
const ImageDecoder& PngDecoder() {
    static const PngDecoderImpl d;
    return d;
}
// One shared instance, created on first use.
const ImageEncoder& PngEncoder() {
    static const PngEncoderImpl e;
    return e;
}

} // namespace imaging::codecs
