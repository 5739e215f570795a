/*
 * Tests the PNG decoder and encoder of the imaging library with gtest. Decode tests read
 * pngsuite-style files from a data directory, or build small files in memory with PngBuilder,
 * which frames chunks with big-endian lengths and zlib CRCs. They check pixel format, palette,
 * flags, property items and pixels. Pixel checks go through ReadARGB and ExpectMatchesReference,
 * which compares against Qt's decode, or ImageMagick's for two files. Encode tests draw images
 * with PatternImage, save them through EncodePng, decode the bytes back and compare the 32-bit
 * ARGB view. Tests that need ImageMagick, the corpus or colour management skip or narrow their
 * checks when those are absent.
 */
#include "imaging/Codec.h"
#include "imaging/Icc.h"
#include "imaging/Image.h"
#include "imaging/Stream.h"

#include "../IccTestProfiles.h"
#include "../TestSupport.h"
#include <QImage>

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace imaging;
using testsupport::ReadARGB;
namespace fs = std::filesystem;

namespace {

// Both paths end in a slash so a bare file name can be appended; the directories come from
// build-time macros.
const std::string kData = std::string(ZERIMO_TEST_DATA) + "/png/";
const std::string kSuite = std::string(ZERIMO_CORPUS) + "/pngsuite/";

// Qt mishandles tRNS in 16-bit RGB files (opaque or stray pixels where the colour is transparent);
// ImageMagick, told not to convert gamma-1.0 files to sRGB, is the reference for those.
bool QtMisreads(const std::string& path) {
    // Matches on the file name only, so the rule holds for files from the data directory and from
    // the suite corpus alike.
    const std::string name = fs::path(path).filename().string();
    return name == "tbbn2c16.png" || name == "tbgn2c16.png";
}

// Returns count pixels as decoded by ImageMagick, in ARGB, or an empty vector when the command
// cannot start or yields a different number of bytes.
std::vector<ARGB> MagickPixels(const std::string& path, size_t count) {
    std::vector<ARGB> out;
    // -set colorspace sRGB keeps ImageMagick from converting gamma-1.0 data, and rgba:- writes raw
    // 8-bit R, G, B, A bytes to the pipe.
    FILE* p = ::popen(
        ("/usr/bin/convert '" + path + "' -set colorspace sRGB -depth 8 rgba:- 2>/dev/null").c_str(), "r");
    if (!p) return out;
    // One byte more than expected lets a longer output show up as n > 4 * count instead of being
    // cut off unnoticed.
    std::vector<uint8_t> rgba(4 * count + 1);
    const size_t n = std::fread(rgba.data(), 1, rgba.size(), p);
    ::pclose(p);
    if (n != 4 * count) return out;
    // Reorders each R, G, B, A quadruple into MakeARGB's alpha-first argument order.
    for (size_t i = 0; i < count; ++i)
        out.push_back(MakeARGB(rgba[4 * i + 3], rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]));
    return out;
}

// Compares our decode with the reference; fully transparent pixels match whatever colour they carry.
void ExpectMatchesReference(const std::string& path) {
    SCOPED_TRACE(path);
    auto img = Image::FromFile(path);
    ASSERT_TRUE(Image::Usable(img));
    QImage ref(QString::fromStdString(path));
    ASSERT_FALSE(ref.isNull());
    // Format_ARGB32 keeps each pixel as a native 0xAARRGGBB word, which is what lets rows be read
    // as ARGB below and overwritten with the ImageMagick pixels.
    ref = ref.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img->GetWidth(), uint32_t(ref.width()));
    ASSERT_EQ(img->GetHeight(), uint32_t(ref.height()));
    // The reference rows are replaced in place so the comparison below stays the same; without
    // ImageMagick the function returns after the size checks and compares no pixels.
    if (QtMisreads(path)) {
        if (!fs::exists("/usr/bin/convert")) return;
        const std::vector<ARGB> magick = MagickPixels(path, size_t(ref.width()) * ref.height());
        ASSERT_FALSE(magick.empty());
        for (int y = 0; y < ref.height(); ++y)
            std::memcpy(ref.scanLine(y), &magick[size_t(y) * ref.width()], 4 * size_t(ref.width()));
    }
    // True for names ending in 16.png: compare(size - 6, 2) looks at the two characters before the
    // extension, e.g. "16" in basn2c16.png. Reducing 16-bit samples to 8 bits may round
    // differently by one, so those files get a tolerance of 1 per channel.
    const bool sixteen = path.size() > 6 && path.compare(path.size() - 6, 2, "16") == 0;
    const int tolerance = sixteen ? 1 : 0;
    const std::vector<ARGB> ours = ReadARGB(*img);
    int bad = 0;
    // Stops after five mismatching pixels so a wholly wrong decode does not flood the log; the
    // break makes each pixel count once.
    for (int y = 0; y < ref.height() && bad < 5; ++y) {
        const auto* row = reinterpret_cast<const ARGB*>(ref.constScanLine(y));
        for (int x = 0; x < ref.width() && bad < 5; ++x) {
            const ARGB a = ours[size_t(y) * ref.width() + x], b = row[x];
            // Colour under zero alpha is skipped only when both sides are fully transparent; a
            // pixel transparent on one side alone is still compared.
            if (AlphaOf(a) == 0 && AlphaOf(b) == 0) continue;
            // Walks the four 8-bit channels from blue at shift 0 to alpha at shift 24.
            for (int shift = 0; shift < 32; shift += 8) {
                const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
                if (std::abs(d) > tolerance) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " ours " << std::hex << a << " Qt " << b;
                    ++bad;
                    break;
                }
            }
        }
    }
}

// ---- a small PNG writer for fixtures that the suites do not have ----------------------------------------

void PutBE32(std::vector<uint8_t>& v, uint32_t x) {
    // Most significant byte first, the order PNG uses for all multi-byte integers.
    for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

// Accumulates a PNG in bytes one chunk at a time; each method appends and returns the builder so
// calls chain. Nothing checks chunk order or content, which lets tests write damaged or unusual
// files.
struct PngBuilder {
    std::vector<uint8_t> bytes;

    PngBuilder() {
        // The eight signature bytes every PNG file starts with.
        const char* signature = "\x89PNG\r\n\x1a\n";
        bytes.assign(signature, signature + 8);
    }

    // Frames one chunk: a 4-byte length of the data alone, the 4-byte type, the data, then a CRC
    // over type and data but not the length, which is why start marks the type.
    PngBuilder& Chunk(const char* type, const std::vector<uint8_t>& data) {
        PutBE32(bytes, uint32_t(data.size()));
        const size_t start = bytes.size();
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        PutBE32(bytes, uint32_t(crc32(0, bytes.data() + start, uInt(bytes.size() - start))));
        return *this;
    }
    // IHDR data is 13 bytes: width, height, depth, colour type, then compression, filter and
    // interlace methods, all 0. Values are not validated, so zero sizes or bad depths pass
    // through.
    PngBuilder& Header(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType) {
        std::vector<uint8_t> d;
        PutBE32(d, w);
        PutBE32(d, h);
        d.insert(d.end(), {depth, colorType, 0, 0, 0});
        return Chunk("IHDR", d);
    }
    // `rows` are unfiltered scanlines; each gets filter type 0.
    PngBuilder& Pixels(const std::vector<std::vector<uint8_t>>& rows) {
        // The whole image goes into a single IDAT; rows are not checked against the header, so a
        // test can give fewer rows than the height.
        std::vector<uint8_t> raw;
        for (const auto& r : rows) {
            raw.push_back(0);
            raw.insert(raw.end(), r.begin(), r.end());
        }
        return Chunk("IDAT", Deflate(raw));
    }
    PngBuilder& End() { return Chunk("IEND", {}); }

    // compress2 at level 6 writes a zlib stream, the form IDAT, iCCP and zTXt take; compressBound
    // sizes out for the worst case and it is then cut to the length written.
    static std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
        uLongf n = compressBound(uLong(raw.size()));
        std::vector<uint8_t> out(n);
        compress2(out.data(), &n, raw.data(), uLong(raw.size()), 6);
        out.resize(n);
        return out;
    }
};

// 2 x 2 RGB: red, green / blue, grey 128.
std::vector<std::vector<uint8_t>> RgbRows() {
    // Each row is 6 bytes, two pixels of 8-bit R, G, B, matching a header of width 2, depth 8,
    // colour type 2.
    return {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 128, 128, 128}};
}

// useIcm asks the decoder for colour management.
std::shared_ptr<Image> DecodeBytes(std::vector<uint8_t> bytes, bool useIcm = false) {
    MemoryStream s(std::move(bytes));
    return Image::FromStream(s, useIcm);
}

// With nul, appends the terminator that keywords in text and profile chunks need, and that text
// property items are expected to end with.
std::vector<uint8_t> Text(const std::string& s, bool nul = false) {
    std::vector<uint8_t> v(s.begin(), s.end());
    if (nul) v.push_back(0);
    return v;
}

// Returns empty both when the item is absent and when its value is empty.
std::vector<uint8_t> PropertyBytes(const Image& img, PROPID id) {
    const StoredProperty* p = img.FindProperty(id);
    return p ? p->value : std::vector<uint8_t>{};
}

// Little-endian, unlike PutBE32, since the property items hold their numbers in that order.
std::vector<uint8_t> LE32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> v;
    for (uint32_t x : values)
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
    return v;
}

// ---- decoding ---------------------------------------------------------------------------------------------

TEST(PngDecode, StoredFormatFollowsColourTypeAndDepth) {
    // Each file's expected stored format, palette length, whether the palette carries alpha, and
    // colour-space flag.
    struct Case {
        const char* file;
        PixelFormat format;
        uint32_t paletteCount; // 0 for true-colour results
        bool paletteAlpha;
        uint32_t colourSpace;
    };
    // Grey sources stay indexed with palettes of 2, 4 or 256 entries for 1-, 2- and 16-bit data,
    // the 2-bit one stored as PixelFormat4bppIndexed; palette sources keep their own length, e.g.
    // 15 entries for basi3p04.
    const Case cases[] = {
        {"basn0g01.png", PixelFormat1bppIndexed, 2, false, ImageFlagsColorSpaceGRAY},
        {"basn0g02.png", PixelFormat4bppIndexed, 4, false, ImageFlagsColorSpaceGRAY},
        {"basn0g16.png", PixelFormat8bppIndexed, 256, false, ImageFlagsColorSpaceGRAY},
        {"tbbn0g04.png", PixelFormat4bppIndexed, 16, true, ImageFlagsColorSpaceGRAY},
        {"tbwn0g16.png", PixelFormat32bppARGB, 0, false, ImageFlagsColorSpaceGRAY},
        {"basn3p02.png", PixelFormat4bppIndexed, 4, false, ImageFlagsColorSpaceRGB},
        {"basi3p04.png", PixelFormat4bppIndexed, 15, false, ImageFlagsColorSpaceRGB},
        {"tm3n3p02.png", PixelFormat4bppIndexed, 4, true, ImageFlagsColorSpaceRGB},
        {"basn2c16.png", PixelFormat24bppRGB, 0, false, ImageFlagsColorSpaceRGB},
        {"tbrn2c08.png", PixelFormat32bppARGB, 0, false, ImageFlagsColorSpaceRGB},
        {"basn4a08.png", PixelFormat32bppARGB, 0, false, ImageFlagsColorSpaceGRAY},
        {"basi6a16.png", PixelFormat32bppARGB, 0, false, ImageFlagsColorSpaceRGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto img = Image::FromFile(kData + c.file);
        ASSERT_TRUE(Image::Usable(img));
        EXPECT_EQ(img->GetPixelFormat(), c.format);
        EXPECT_EQ(img->RawFormat(), ImageFormatPNG);
        EXPECT_EQ(img->Palette().Count(), c.paletteCount);
        EXPECT_EQ((img->Palette().Flags & PaletteFlagsHasAlpha) != 0, c.paletteAlpha);
        const uint32_t flags = img->GetFlags();
        EXPECT_EQ(flags & (ImageFlagsColorSpaceGRAY | ImageFlagsColorSpaceRGB), c.colourSpace);
        // Every decoded PNG here must report real pixel sizes and be read-only.
        EXPECT_TRUE(flags & ImageFlagsHasRealPixelSize);
        EXPECT_TRUE(flags & ImageFlagsReadOnly);
        ExpectMatchesReference(kData + c.file);
    }
}

TEST(PngDecode, AskedFor32BitsTrueColourComesWithThePixelsOfTheConversion) {
    const struct {
        const char* file;
        PixelFormat format; // what the decode gives when 32 bits are asked for
    } cases[] = {
        {"exif2c08.png", PixelFormat32bppARGB},   // 8-bit RGB: written with an opaque filler
        {"basn2c16.png", PixelFormat32bppARGB},   // 16-bit RGB
        {"tbrn2c08.png", PixelFormat32bppARGB},   // RGB with tRNS: 32 bits either way
        {"basn0g16.png", PixelFormat8bppIndexed}, // grey stays indexed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // plain is a default colour-managed decode; asked is the same file with 32-bit ARGB
        // requested through DecodeOptions.
        auto plain = Image::FromFile(kData + c.file, true);
        auto file = FileStream::OpenRead(kData + c.file);
        DecodeOptions options;
        options.useIcm = true;
        options.format = PixelFormat32bppARGB;
        auto asked = Image::FromStream(*file, options);
        ASSERT_TRUE(Image::Usable(plain));
        ASSERT_TRUE(Image::Usable(asked));
        EXPECT_EQ(asked->GetPixelFormat(), c.format);
        // Requesting a format may change the stored format but not the pixels ReadARGB sees.
        EXPECT_EQ(ReadARGB(*asked), ReadARGB(*plain));
    }
}

TEST(PngDecode, SixteenBitGreyTransparencyIsExact) {
    // Both samples reduce to 0x12, but only the first is the transparent level.
    std::vector<uint8_t> trns;
    // The transparent grey level 0x1234, big-endian as tRNS stores it.
    trns.insert(trns.end(), {0x12, 0x34});
    // Pixel 0 is 0x1234 and pixel 1 is 0x1200; both have 0x12 as high byte, so matching tRNS after
    // the reduction to 8 bits would make both transparent.
    auto img = DecodeBytes(
        PngBuilder().Header(2, 1, 16, 0).Chunk("tRNS", trns).Pixels({{0x12, 0x34, 0x12, 0x00}}).End().bytes);
    ASSERT_TRUE(Image::Usable(img));
    const std::vector<ARGB> px = ReadARGB(*img);
    EXPECT_EQ(AlphaOf(px[0]), 0);
    // Opaque, with 0x12 in each of R, G and B.
    EXPECT_EQ(px[1], 0xFF121212u);
}

TEST(PngDecode, PngSuiteMatchesReferenceAndCorruptFilesFail) {
    if (!fs::exists(kSuite)) GTEST_SKIP() << "no corpus at " << kSuite;
    int good = 0, corrupt = 0;
    for (const auto& e : fs::directory_iterator(kSuite)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".png") continue;
        // Files whose names start with x are treated as broken: they must fail with zero width;
        // all others must match the reference.
        if (name[0] == 'x') {
            auto img = Image::FromFile(e.path().string());
            EXPECT_NE(img->GetLastStatus(), Ok) << name;
            EXPECT_EQ(img->GetWidth(), 0u) << name;
            ++corrupt;
        } else {
            ExpectMatchesReference(e.path().string());
            ++good;
        }
    }
    // Lower bounds make a partial or empty corpus fail instead of passing with nothing checked.
    EXPECT_GT(good, 150);
    EXPECT_GT(corrupt, 10);
}

TEST(PngDecode, DamagedOrOversizedFilesFail) {
    // A 2 x 2 8-bit RGB file; each case below damages a copy of it or builds another.
    const auto valid = [] { return PngBuilder().Header(2, 2, 8, 2).Pixels(RgbRows()).End().bytes; };
    ASSERT_TRUE(Image::Usable(DecodeBytes(valid())));
    // The signature takes 8 bytes and IHDR 25 (length 4, type 4, data 13, CRC 4), so idat is the
    // offset of the IDAT length field and idat + 8 its first data byte.
    const size_t idat = 8 + 25; // signature, IHDR
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        Status expected; // Ok: any failure
    };
    std::vector<Case> cases;
    {
        auto b = valid();
        b[idat + 8] ^= 0x55; // first byte of compressed data, CRC no longer matches
        cases.push_back({"IDAT CRC", b, Ok});
    }
    {
        PngBuilder p;
        // The flipped last byte is the tEXt CRC; a bad CRC in an ancillary chunk must still fail
        // the decode.
        p.Header(2, 2, 8, 2).Chunk("tEXt", Text(std::string("Title") + '\0' + "x"));
        p.bytes[p.bytes.size() - 1] ^= 1;
        cases.push_back({"ancillary CRC", p.Pixels(RgbRows()).End().bytes, Ok});
    }
    {
        auto b = valid();
        // Keeps the IDAT length, type and 4 data bytes and drops the rest, IEND included.
        b.resize(idat + 12);
        cases.push_back({"truncated IDAT", b, Ok});
    }
    // The header claims 4 rows, but only 2 are compressed.
    cases.push_back({"missing rows", PngBuilder().Header(2, 4, 8, 2).Pixels(RgbRows()).End().bytes, Ok});
    cases.push_back({"zero width", PngBuilder().Header(0, 2, 8, 2).Pixels(RgbRows()).End().bytes, Ok});
    // PNG allows no depth of 3 for any colour type.
    cases.push_back({"bad depth", PngBuilder().Header(2, 2, 3, 2).Pixels(RgbRows()).End().bytes, Ok});
    cases.push_back({"signature only", PngBuilder().bytes, Ok});
    {
        // A text chunk that claims 1.3 GB in a file of a few dozen bytes.
        PngBuilder p;
        p.Header(2, 2, 8, 2);
        // 0x51000000 is 1358954496 bytes; only 14 bytes of data follow, and no CRC.
        PutBE32(p.bytes, 0x51000000);
        p.bytes.insert(p.bytes.end(), {'i', 'T', 'X', 't', 'T', 'i', 't', 'l', 'e', 0, 0, 0, 0, 0});
        cases.push_back({"chunk longer than the file", p.bytes, Ok});
    }
    // Read from disk into bytes so they go through the same memory-stream path as the built cases.
    for (const char* file : {"xcsn0g01.png", "xdtn0g01.png"}) { // IDAT checksum, no IDAT
        std::vector<uint8_t> b;
        auto fsIn = FileStream::OpenRead(kData + file);
        ASSERT_TRUE(fsIn->IsOpen() && fsIn->ReadAll(b));
        cases.push_back({file, b, Ok});
    }
    // One pixel above the cap is refused before anything is allocated; the cap itself is not.
    cases.push_back(
        {"above cap", PngBuilder().Header(16385, 16385, 1, 0).Pixels({{0}}).End().bytes, OutOfMemory});
    // Each side is 2^31 - 1 and a 16-bit RGBA pixel takes 8 bytes, so the byte count is near 2^65,
    // beyond any 64-bit size; the file has no IDAT at all.
    cases.push_back({"huge", PngBuilder().Header(0x7FFFFFFF, 0x7FFFFFFF, 16, 6).End().bytes, OutOfMemory});
    // 16384 x 16384 is 268435456 pixels, against 268468225 for the 16385 case; this one passes the
    // size check and then fails on its single short row with GenericError.
    cases.push_back(
        {"at cap, no data", PngBuilder().Header(16384, 16384, 1, 0).Pixels({{0}}).End().bytes, GenericError});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto img = DecodeBytes(c.bytes);
        const Status s = img->GetLastStatus();
        EXPECT_NE(s, Ok);
        // An expected Ok means only that some failure is required.
        if (c.expected != Ok) {
            EXPECT_EQ(s, c.expected);
        }
        // DecodeBytes is relied on to return an object even when decoding fails; its type must
        // then be unknown.
        EXPECT_EQ(img->GetType(), ImageTypeUnknown);
    }
}

// A profile that libpng accepts: size, 'acsp', an RGB display profile, no tags, and noise after the
// header so that the compressed chunk is long enough for libpng's reader.
std::vector<uint8_t> TinyIccProfile() {
    // ICC header fields: big-endian size in bytes 0 to 3 (400 = 0x0190 in bytes 2 and 3), version
    // at 8, device class at 12, colour space at 16, connection space at 20, acsp at 36, illuminant
    // at 68. The 128-byte header is followed by a zero tag count, hence the noise from 132.
    std::vector<uint8_t> p(400, 0);
    p[2] = 400 >> 8;
    p[3] = 400 & 0xFF;
    uint32_t noise = 1;
    // A linear congruential sequence keeping the top byte of each state; seeded with 1, so the
    // profile is the same on every run.
    for (size_t i = 132; i < p.size(); ++i) p[i] = uint8_t((noise = noise * 1103515245u + 12345u) >> 24);
    std::memcpy(&p[8], "\x02\x10\x00\x00", 4);
    std::memcpy(&p[12], "mntr", 4);
    std::memcpy(&p[16], "RGB ", 4);
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::memcpy(&p[68], d50, 12);
    return p;
}

TEST(PngDecode, ChunksBecomeResolutionAndPropertyItems) {
    // pHYs data: x and y pixels per unit, then unit 1, metres. 3780 per metre times 0.0254 is
    // 96.012 dpi, hence the 0.02 tolerance below.
    std::vector<uint8_t> phys;
    PutBE32(phys, 11811); // 300 dpi
    PutBE32(phys, 3780);
    phys.push_back(1);
    std::vector<uint8_t> gama, chrm;
    // gAMA holds gamma times 100000; 45455 is 1/2.2.
    PutBE32(gama, 45455);
    // cHRM order: white x, y, then red, green and blue x, y, each times 100000.
    for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) PutBE32(chrm, v);
    const std::vector<uint8_t> profile = TinyIccProfile();
    // iCCP data: profile name, NUL, compression method 0, then the compressed profile.
    std::vector<uint8_t> iccp = Text("test", true);
    iccp.push_back(0);
    const auto z = PngBuilder::Deflate(profile);
    iccp.insert(iccp.end(), z.begin(), z.end());
    // zTXt data: keyword, NUL, compression method 0, then the compressed text.
    std::vector<uint8_t> ztxt = Text("Author", true);
    ztxt.push_back(0);
    const auto zAuthor = PngBuilder::Deflate(Text("Ann"));
    ztxt.insert(ztxt.end(), zAuthor.begin(), zAuthor.end());
    std::vector<uint8_t> itxt = Text("Description", true);
    itxt.insert(itxt.end(), {0, 0, 0, 0}); // uncompressed, no language, no translated key
    const auto caf = Text("caf\xC3\xA9");
    itxt.insert(itxt.end(), caf.begin(), caf.end());

    // The iTXt placed after IDAT checks that text following the image data is read too.
    const auto bytes = PngBuilder()
                           .Header(2, 2, 8, 2)
                           .Chunk("gAMA", gama)
                           .Chunk("cHRM", chrm)
                           .Chunk("iCCP", iccp)
                           .Chunk("pHYs", phys)
                           .Chunk("tEXt", Text(std::string("Title") + '\0' + "Sunset"))
                           .Chunk("tEXt", Text(std::string("Comment") + '\0' + "ignored"))
                           .Chunk("zTXt", ztxt)
                           .Pixels(RgbRows())
                           .Chunk("iTXt", itxt) // after the image data too
                           .End()
                           .bytes;
    auto img = DecodeBytes(bytes);
    ASSERT_TRUE(Image::Usable(img));
    EXPECT_NEAR(img->GetHorizontalResolution(), 300.0, 0.01);
    EXPECT_NEAR(img->GetVerticalResolution(), 96.0, 0.02);
    EXPECT_TRUE(img->GetFlags() & ImageFlagsHasRealDPI);
    EXPECT_EQ(PropertyBytes(*img, PropertyTagPixelUnit), std::vector<uint8_t>{1});
    EXPECT_EQ(PropertyBytes(*img, PropertyTagPixelPerUnitX), LE32s({11811}));
    EXPECT_EQ(PropertyBytes(*img, PropertyTagPixelPerUnitY), LE32s({3780}));
    // Gamma becomes one rational of two little-endian words, 100000 and 45455; white point and
    // primaries become rationals over 100000 in cHRM order.
    EXPECT_EQ(PropertyBytes(*img, PropertyTagGamma), LE32s({100000, 45455}));
    EXPECT_EQ(PropertyBytes(*img, PropertyTagWhitePoint), LE32s({31270, 100000, 32900, 100000}));
    EXPECT_EQ(
        PropertyBytes(*img, PropertyTagPrimaryChromaticities),
        LE32s({64000, 100000, 33000, 100000, 30000, 100000, 60000, 100000, 15000, 100000, 6000, 100000}));
    // Without colour management the decompressed profile is kept byte for byte.
    EXPECT_EQ(PropertyBytes(*img, PropertyTagICCProfile), profile);
    EXPECT_EQ(img->FindProperty(PropertyTagGamma)->type, PropertyTagTypeRational);
    EXPECT_EQ(img->FindProperty(PropertyTagPixelPerUnitX)->type, PropertyTagTypeLong);
    // Each text value is stored with a trailing NUL; the UTF-8 bytes of é pass through unchanged
    // while the type stays ASCII.
    EXPECT_EQ(PropertyBytes(*img, 0x0320), Text("Sunset", true));
    EXPECT_EQ(PropertyBytes(*img, 0x013B), Text("Ann", true));
    EXPECT_EQ(PropertyBytes(*img, 0x010E), Text("caf\xC3\xA9", true));
    EXPECT_EQ(img->FindProperty(0x010E)->type, PropertyTagTypeASCII);

    // Unknown units keep the default resolution but still report the numbers.
    std::vector<uint8_t> aspect;
    // Ratio 2:1 with unit 0, which PNG defines as unknown.
    PutBE32(aspect, 2);
    PutBE32(aspect, 1);
    aspect.push_back(0);
    auto plain =
        DecodeBytes(PngBuilder().Header(2, 2, 8, 2).Chunk("pHYs", aspect).Pixels(RgbRows()).End().bytes);
    ASSERT_TRUE(Image::Usable(plain));
    EXPECT_EQ(plain->GetHorizontalResolution(), 96.0f);
    EXPECT_FALSE(plain->GetFlags() & ImageFlagsHasRealDPI);
    EXPECT_EQ(PropertyBytes(*plain, PropertyTagPixelUnit), std::vector<uint8_t>{0});
    // Without an sRGB chunk there is no rendering intent item.
    EXPECT_EQ(plain->FindProperty(PropertyTagSRGBRenderingIntent), nullptr);

    // An eXIf chunk becomes the EXIF items, IFD0 and EXIF IFD alike.
    auto exif = Image::FromFile(kData + "exif2c08.png");
    ASSERT_TRUE(Image::Usable(exif));
    ASSERT_NE(exif->FindProperty(0x8298), nullptr);
    EXPECT_EQ(exif->FindProperty(0x8298)->type, PropertyTagTypeASCII);
    EXPECT_NE(exif->FindProperty(0x9000), nullptr); // ExifVersion

    // Intent 1 is stored as the single byte written.
    auto srgb = DecodeBytes(PngBuilder().Header(2, 2, 8, 2).Chunk("sRGB", {1}).Pixels(RgbRows()).End().bytes);
    ASSERT_TRUE(Image::Usable(srgb));
    EXPECT_EQ(PropertyBytes(*srgb, PropertyTagSRGBRenderingIntent), std::vector<uint8_t>{1});
}

TEST(PngDecode, ColourManagementFollowsTheChunks) {
    std::vector<uint8_t> linear;
    PutBE32(linear, 100000); // gamma 1.0: mid grey is much darker than sRGB's
    const auto gammaOnly =
        PngBuilder().Header(2, 2, 8, 2).Chunk("gAMA", linear).Pixels(RgbRows()).End().bytes;
    // The sRGB chunk comes before gAMA; with it present the gamma-1.0 value must not change the
    // pixels.
    const auto withSrgb = PngBuilder()
                              .Header(2, 2, 8, 2)
                              .Chunk("sRGB", {0})
                              .Chunk("gAMA", linear)
                              .Pixels(RgbRows())
                              .End()
                              .bytes;

    auto raw = DecodeBytes(gammaOnly);
    ASSERT_TRUE(Image::Usable(raw));
    // Pixel 3 is the bottom-right grey 128 from RgbRows.
    const std::vector<ARGB> before = ReadARGB(*raw);
    EXPECT_EQ(before[3], 0xFF808080u); // no colour management without useIcm

    auto srgb = DecodeBytes(withSrgb, true);
    ASSERT_TRUE(Image::Usable(srgb));
    EXPECT_EQ(ReadARGB(*srgb), before); // an sRGB chunk means there is nothing to convert

    // A 1 x 1 conversion tells whether ApplyGammaChromaticities works in this build; if not, the
    // managed decode cannot be checked.
    Surface probe;
    ASSERT_EQ(probe.Allocate(1, 1, PixelFormat24bppRGB), Ok);
    if (!ApplyGammaChromaticities(probe, 1.0, nullptr)) GTEST_SKIP() << "colour management not available";
    auto managed = DecodeBytes(gammaOnly, true);
    ASSERT_TRUE(Image::Usable(managed));
    // Linear 0x80 re-encoded for display comes out brighter, so red must exceed 168 (0x80 + 40).
    EXPECT_GT(RedOf(ReadARGB(*managed)[3]), 0x80 + 40);
}

TEST(PngDecode, SrgbLikeGammaAndChromaticitiesKeepTheBytes) {
    // Every value 0..255 in each channel, RGB and palette files alike.
    std::vector<std::vector<uint8_t>> rows(16), indexRows(16);
    // Each of the 16 rows holds 16 pixels with v = 16y + x running 0 to 255; blue v * 7 wraps
    // modulo 256. The palette has the same colour at index v, so RGB and palette files decode to
    // the same pixels.
    std::vector<uint8_t> plte;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t v = uint8_t(y * 16 + x);
            rows[y].insert(rows[y].end(), {v, uint8_t(255 - v), uint8_t(v * 7)});
            indexRows[y].push_back(v);
            plte.insert(plte.end(), {v, uint8_t(255 - v), uint8_t(v * 7)});
        }
    auto be32s = [](std::initializer_list<uint32_t> values) {
        std::vector<uint8_t> v;
        for (uint32_t x : values) PutBE32(v, x);
        return v;
    };
    // What ImageMagick writes beside every PNG: 1/2.2 and the sRGB chromaticities.
    const auto srgbChrm = be32s({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000});
    // Moves white x up and y down by 900 and green x up by 900.
    const auto nearChrm = be32s({31270 + 900, 32900 - 900, 64000, 33000, 30000 + 900, 60000, 15000, 6000});
    // Green moved to 0.21, 0.71, a wider gamut than the sRGB primaries above.
    const auto adobeChrm = be32s({31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000});
    const std::vector<uint8_t> none;
    struct Case {
        const char* name;
        uint32_t gamma;
        // chrm refers to vectors that outlive the array; none means no cHRM chunk is written.
        const std::vector<uint8_t>& chrm;
        bool same;
    };
    const Case cases[] = {
        {"1/2.2 and sRGB primaries", 45455, srgbChrm, true},
        {"1/2.2 alone", 45455, none, true},
        {"within libpng's tolerances", 45000, nearChrm, true},
        {"gamma 1.0", 100000, srgbChrm, false},
        {"gamma 1/2.5", 40000, srgbChrm, false},
        {"wide-gamut primaries", 45455, adobeChrm, false},
    };
    Surface probe;
    ASSERT_EQ(probe.Allocate(1, 1, PixelFormat24bppRGB), Ok);
    // When colour management is unavailable, cases expecting a change are not checked, while the
    // unchanged ones still are.
    const bool managed = ApplyGammaChromaticities(probe, 1.0, nullptr);
    for (const Case& c : cases)
        for (bool indexed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (indexed ? ", palette" : ", RGB"));
            PngBuilder b;
            b.Header(16, 16, 8, indexed ? 3 : 2).Chunk("gAMA", be32s({c.gamma}));
            if (!c.chrm.empty()) b.Chunk("cHRM", c.chrm);
            // PLTE follows gAMA and cHRM, as PNG requires those chunks to come before the palette.
            if (indexed) b.Chunk("PLTE", plte);
            const auto bytes = b.Pixels(indexed ? indexRows : rows).End().bytes;
            auto raw = DecodeBytes(bytes);
            auto icm = DecodeBytes(bytes, true);
            ASSERT_TRUE(Image::Usable(raw) && Image::Usable(icm));
            if (c.same) {
                EXPECT_EQ(ReadARGB(*icm), ReadARGB(*raw));
            } else if (managed) {
                EXPECT_NE(ReadARGB(*icm), ReadARGB(*raw));
            }
        }
}

TEST(PngDecode, AnAppliedProfileLeavesTheItems) {
    // Kept after it was applied, the profile would be embedded by the next save and applied twice.
    const std::vector<uint8_t> profile = icctest::PermutedRgb();
    std::vector<uint8_t> iccp = Text("permuted", true);
    iccp.push_back(0);
    const auto z = PngBuilder::Deflate(profile);
    iccp.insert(iccp.end(), z.begin(), z.end());
    const auto bytes = PngBuilder().Header(2, 2, 8, 2).Chunk("iCCP", iccp).Pixels(RgbRows()).End().bytes;

    auto plain = DecodeBytes(bytes);
    auto managed = DecodeBytes(bytes, true);
    ASSERT_TRUE(Image::Usable(plain) && Image::Usable(managed));
    EXPECT_EQ(PropertyBytes(*plain, PropertyTagICCProfile), profile);
    // Guards the next check: if the profile had no effect, its missing item would prove nothing.
    ASSERT_NE(ReadARGB(*managed), ReadARGB(*plain)) << "the profile was not applied";
    EXPECT_EQ(managed->FindProperty(PropertyTagICCProfile), nullptr);
}

// ---- encoding ---------------------------------------------------------------------------------------------

std::shared_ptr<Image> PatternImage(PixelFormat format, int32_t w, int32_t h) {
    // Indexed formats get a palette of 2^bpp entries and indices packed by hand; all others are
    // drawn through a 32-bit ARGB write lock.
    auto img = Image::CreateBitmap(w, h, format);
    if (IsIndexedPixelFormat(format)) {
        ColorPalette pal;
        // Palette length, e.g. 16 for 4bpp.
        const uint32_t n = 1u << GetPixelFormatSize(format);
        // Entry 1 has alpha 0 and entry 2 alpha 128 so palette transparency is exercised; colour
        // channels wrap modulo 256.
        for (uint32_t i = 0; i < n; ++i)
            pal.Entries.push_back(MakeARGB(i == 1   ? 0
                                           : i == 2 ? 128
                                                    : 255,
                                           uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 11)));
        img->SetPalette(pal);
        BitmapData d;
        img->LockBits(nullptr, ImageLockModeWrite, format, &d);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Index is (x + 3y) mod n, so each row is the one above shifted by three.
                const uint32_t v = uint32_t(x + 3 * y) % n, bpp = GetPixelFormatSize(format);
                uint8_t* row = static_cast<uint8_t*>(d.Scan0) + int64_t(y) * d.Stride;
                const uint32_t bit = uint32_t(x) * bpp;
                // Packs most significant bits first: at 4bpp, x = 0 shifts by 8 - 4 - 0 = 4 into
                // the high nibble and x = 1 by 8 - 4 - 4 = 0 into the low one. Bits are ORed in,
                // not assigned.
                row[bit / 8] |= uint8_t(v << (8 - bpp - bit % 8));
            }
        img->UnlockBits(&d);
        return img;
    }
    BitmapData d;
    img->LockBits(nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &d);
    for (int32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<ARGB*>(static_cast<uint8_t*>(d.Scan0) + int64_t(y) * d.Stride);
        // Alpha x * 40 + y * 7 wraps modulo 256 and is 0 at (0, 0), so one pixel is fully
        // transparent; blue is 200 - x * y.
        for (int32_t x = 0; x < w; ++x)
            row[x] =
                MakeARGB(uint8_t(x * 40 + y * 7), uint8_t(x * 50), uint8_t(y * 30), uint8_t(200 - x * y));
    }
    img->UnlockBits(&d);
    return img;
}

// The save is checked with EXPECT so the bytes, perhaps empty, are still returned and the caller's
// decode fails on its own.
std::vector<uint8_t> EncodePng(Image& img) {
    MemoryStream out;
    EXPECT_EQ(img.Save(out, ClsidPngCodec, nullptr), Ok);
    return out.TakeBytes();
}

TEST(PngEncode, EveryStoredFormatRoundTrips) {
    // Maps each stored format to the one its PNG decodes as: 16-bit grey to 8bpp indexed, 555,
    // 565, 32bpp RGB and 48-bit to 24-bit RGB, formats with alpha to 32-bit ARGB.
    const struct {
        PixelFormat in, out;
    } cases[] = {
        {PixelFormat1bppIndexed, PixelFormat1bppIndexed}, {PixelFormat4bppIndexed, PixelFormat4bppIndexed},
        {PixelFormat8bppIndexed, PixelFormat8bppIndexed}, {PixelFormat16bppGrayScale, PixelFormat8bppIndexed},
        {PixelFormat16bppRGB555, PixelFormat24bppRGB},    {PixelFormat16bppRGB565, PixelFormat24bppRGB},
        {PixelFormat16bppARGB1555, PixelFormat32bppARGB}, {PixelFormat24bppRGB, PixelFormat24bppRGB},
        {PixelFormat32bppRGB, PixelFormat24bppRGB},       {PixelFormat32bppARGB, PixelFormat32bppARGB},
        {PixelFormat32bppPARGB, PixelFormat32bppARGB},    {PixelFormat48bppRGB, PixelFormat24bppRGB},
        {PixelFormat64bppARGB, PixelFormat32bppARGB},     {PixelFormat64bppPARGB, PixelFormat32bppARGB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PixelFormatName(c.in));
        auto src = PatternImage(c.in, 7, 5); // odd width: padding bits and bytes in every row
        ASSERT_TRUE(Image::Usable(src));
        src->SetResolution(300.0f, 72.0f);
        auto back = DecodeBytes(EncodePng(*src));
        ASSERT_TRUE(Image::Usable(back));
        EXPECT_EQ(back->GetPixelFormat(), c.out);
        // Sources deeper than 8 bits per channel are compared through the same 8-bit ARGB view, so
        // equality here is exact.
        EXPECT_EQ(ReadARGB(*back), ReadARGB(*src));
        EXPECT_NEAR(back->GetHorizontalResolution(), 300.0, 0.01);
        EXPECT_NEAR(back->GetVerticalResolution(), 72.0, 0.01);
        if (IsIndexedPixelFormat(c.in)) {
            EXPECT_EQ(back->Palette().Entries, src->Palette().Entries);
        }
    }
}

TEST(PngEncode, IndicesBeyondThePaletteStillWriteAValidFile) {
    auto img = Image::CreateBitmap(4, 1, PixelFormat8bppIndexed);
    // Two entries only; the second is fully transparent.
    img->SetPalette(ColorPalette{0, {0xFF112233u, 0x00445566u}});
    BitmapData d;
    ASSERT_EQ(img->LockBits(nullptr, ImageLockModeWrite, PixelFormat8bppIndexed, &d), Ok);
    // Index 5 lies past the palette's end.
    const uint8_t idx[4] = {0, 1, 5, 1};
    std::memcpy(d.Scan0, idx, 4);
    img->UnlockBits(&d);
    auto back = DecodeBytes(EncodePng(*img));
    ASSERT_TRUE(Image::Usable(back));
    // The written palette is extended to 6 entries so index 5 is in range; the added entry at 5
    // decodes as opaque black.
    EXPECT_EQ(back->Palette().Count(), 6u);
    EXPECT_EQ(ReadARGB(*back), (std::vector<ARGB>{0xFF112233u, 0x00445566u, 0xFF000000u, 0x00445566u}));
}

// Accepts seeks and claims to be writable but fails every write and reads nothing, so Save reaches
// its writes and must report the failure.
class FailingStream final : public Stream {
  public:
    size_t Read(void*, size_t) override { return 0; }
    bool Write(const void*, size_t) override { return false; }
    bool Seek(int64_t, SeekOrigin) override { return true; }
    uint64_t Position() const override { return 0; }
    uint64_t Size() const override { return 0; }
    bool CanWrite() const override { return true; }
};

TEST(PngEncode, WriteFailureIsReported) {
    auto img = PatternImage(PixelFormat24bppRGB, 4, 4);
    FailingStream out;
    EXPECT_NE(img->Save(out, ClsidPngCodec, nullptr), Ok);
}

// ImageMagick reads what we write with the same pixels.
TEST(PngEncode, ImageMagickReadsTheFiles) {
    if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick not installed";
    // The process id keeps concurrent test runs from sharing a directory.
    const fs::path dir = fs::temp_directory_path() / ("pnggif-png-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (PixelFormat f : {PixelFormat4bppIndexed, PixelFormat24bppRGB, PixelFormat32bppARGB}) {
        SCOPED_TRACE(PixelFormatName(f));
        // 9 x 4: at 4bpp the odd width leaves a half-filled last byte in each row.
        auto img = PatternImage(f, 9, 4);
        const std::string path = (dir / "out.png").string();
        ASSERT_EQ(img->Save(path, ClsidPngCodec, nullptr), Ok);
        FILE* p = ::popen(("/usr/bin/convert '" + path + "' rgba:- 2>/dev/null").c_str(), "r");
        ASSERT_NE(p, nullptr);
        // One byte more than 9 x 4 x 4 so excess output shows up as a wrong count.
        std::vector<uint8_t> rgba(9 * 4 * 4 + 1);
        const size_t n = std::fread(rgba.data(), 1, rgba.size(), p);
        ::pclose(p);
        ASSERT_EQ(n, 9u * 4 * 4);
        const std::vector<ARGB> want = ReadARGB(*img);
        for (size_t i = 0; i < want.size(); ++i) {
            const ARGB got = MakeARGB(rgba[4 * i + 3], rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]);
            // Colour under zero alpha need not survive the round trip, so only alpha is compared
            // there.
            if (AlphaOf(want[i]) == 0) {
                EXPECT_EQ(AlphaOf(got), 0) << i;
            } else {
                EXPECT_EQ(got, want[i]) << i;
            }
        }
    }
    // Removes the temporary directory and the file written into it.
    fs::remove_all(dir);
}

} // namespace
