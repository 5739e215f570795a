// The view's reduced copies: every level is the plain average of the image's blocks (alpha-weighted,
// with the narrower blocks at odd edges), however it was made.

#include "io/DecodeChain.h"
#include "view/ImageTiles.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace zerimo;
using namespace imaging;

namespace {

/// Straight ARGB of (x, y), whatever the stored layout.
uint32_t PixelAt(Image& img, uint32_t x, uint32_t y) {
    const Surface& s = img.ActiveFrameData().pixels;
    const uint8_t* p = s.Row(y);
    if (s.format == PixelFormat24bppRGB)
        return 0xFF000000u | p[x * 3 + 2] << 16 | p[x * 3 + 1] << 8 | p[x * 3];
    uint32_t c;
    std::memcpy(&c, p + x * 4, 4);
    return c;
}

/// The expected reduction by f, written out the obvious way.
uint32_t ReferenceBlock(Image& img, uint32_t f, uint32_t ox, uint32_t oy, bool alpha) {
    const uint32_t w = img.GetWidth(), h = img.GetHeight();
    uint64_t s[4] = {}, n = 0;
    for (uint32_t y = oy * f; y < std::min(h, oy * f + f); ++y)
        for (uint32_t x = ox * f; x < std::min(w, ox * f + f); ++x) {
            const uint32_t c = PixelAt(img, x, y), a = alpha ? c >> 24 : 255;
            s[0] += (c & 0xFF) * a, s[1] += (c >> 8 & 0xFF) * a, s[2] += (c >> 16 & 0xFF) * a, s[3] += a;
            ++n;
        }
    if (s[3] == 0) return 0;
    const uint64_t a = s[3];
    return uint32_t((a + n / 2) / n) << 24 | uint32_t((s[2] + a / 2) / a) << 16 |
           uint32_t((s[1] + a / 2) / a) << 8 | uint32_t((s[0] + a / 2) / a);
}

ImagePtr Noise(int w, int h, PixelFormat format, bool someTransparent) {
    ImagePtr img = Image::CreateBitmap(w, h, format);
    std::mt19937 rng(7);
    Surface& s = img->ActiveFrameData().pixels;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = s.Row(uint32_t(y));
        const int bytes = w * (format == PixelFormat24bppRGB ? 3 : 4);
        for (int i = 0; i < bytes; ++i) p[i] = uint8_t(rng());
        if (format == PixelFormat32bppARGB && someTransparent)
            for (int x = 0; x < w; x += 3) p[x * 4 + 3] = 0; // every third pixel clear
    }
    return img;
}

} // namespace

TEST(Pyramid, LevelsAreTheAverageOfTheirBlocks) {
    struct Case {
        int w, h;
        PixelFormat format;
        bool transparent;
    };
    // Odd sizes leave narrower blocks at the right and bottom; 24-bit and 32-bit rows are read in
    // place, on two threads.
    for (const Case& c :
         {Case{203, 131, PixelFormat24bppRGB, false}, Case{96, 64, PixelFormat24bppRGB, false},
          Case{157, 99, PixelFormat32bppARGB, true}, Case{77, 45, PixelFormat32bppRGB, false}}) {
        ImagePtr img = Noise(c.w, c.h, c.format, c.transparent);
        const bool alpha = c.format == PixelFormat32bppARGB;
        for (int k : {1, 2, 3, 5}) {
            CImagePyramid pyramid(img); // a fresh one: level k straight from the image
            ImagePtr level = pyramid.Level(k);
            const uint32_t f = 1u << k;
            if (uint32_t(c.w) < f || uint32_t(c.h) < f) {
                EXPECT_FALSE(level);
                continue;
            }
            ASSERT_TRUE(level) << c.w << "x" << c.h << " level " << k;
            ASSERT_EQ(level->GetWidth(), (uint32_t(c.w) + f - 1) / f);
            ASSERT_EQ(level->GetHeight(), (uint32_t(c.h) + f - 1) / f);
            for (uint32_t y = 0; y < level->GetHeight(); ++y)
                for (uint32_t x = 0; x < level->GetWidth(); ++x)
                    ASSERT_EQ(PixelAt(*level, x, y), ReferenceBlock(*img, f, x, y, alpha))
                        << c.w << "x" << c.h << " format " << c.format << " level " << k << " at " << x << ","
                        << y;
        }
    }
}

TEST(Pyramid, ALevelMadeInBandsIsTheSameLevel) {
    // A tiny budget makes one band per call; the result is the level made at once.
    for (PixelFormat format : {PixelFormat24bppRGB, PixelFormat32bppARGB}) {
        ImagePtr img = Noise(301, 517, format, true);
        CImagePyramid whole(img), banded(img);
        int calls = 0;
        while (!banded.MakeSome(1, 1e-6)) ASSERT_LT(++calls, 1000);
        EXPECT_GT(calls, 2);
        ImagePtr a = whole.Level(1), b = banded.Level(1);
        ASSERT_TRUE(a && b);
        for (uint32_t y = 0; y < a->GetHeight(); ++y)
            ASSERT_EQ(std::memcmp(a->ActiveFrameData().pixels.Row(y), b->ActiveFrameData().pixels.Row(y),
                                  a->GetWidth() * 4),
                      0)
                << "row " << y;
        // A later level starts from the one made in bands.
        EXPECT_TRUE(banded.MakeSome(2, 1e3));
        EXPECT_TRUE(banded.Level(2));
    }
}

namespace {

/// Decodes `path` on this thread with a CEarlyLevel watching, as the view does when a file is opened
/// without preloading; `change` may alter the bitmap before the copy is asked for.
ImagePtr DecodeWatched(const std::string& path, int& k, ImagePtr& image, void (*change)(Image&) = nullptr,
                       CEarlyLevel::Tiles* tiles = nullptr) {
    CEarlyLevel early(200, 150, 1.0);
    if (tiles) early.DrawTilesToo(ImageAttributes());
    early.Install();
    image = DecodeImageFile(path, nullptr);
    if (!image) return nullptr;
    if (change) change(*image);
    return early.Take(*image, k, tiles);
}

bool SameLevel(Image& a, Image& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
    for (uint32_t y = 0; y < a.GetHeight(); ++y)
        if (std::memcmp(a.ActiveFrameData().pixels.Row(y), b.ActiveFrameData().pixels.Row(y),
                        a.GetWidth() * 4))
            return false;
    return true;
}

} // namespace

TEST(Pyramid, TheCopyMadeWhileDecodingIsTheLevel) {
    int k = 0;
    ImagePtr image;
    CEarlyLevel::Tiles tiles;
    ImagePtr early = DecodeWatched(std::string(ZERIMO_SAMPLES) + "/kodim23.jpg", k, image, nullptr, &tiles);
    ASSERT_TRUE(early);
    EXPECT_EQ(k, 1); // 768 x 512 fitted into 200 x 150
    CImagePyramid pyramid(image);
    ImagePtr level = pyramid.Level(k);
    ASSERT_TRUE(level);
    EXPECT_TRUE(SameLevel(*early, *level));
    EXPECT_EQ(ThreadRowObserver(), nullptr); // it watched one decode only
    // The fitted view's tiles, drawn row by row as the copy grew, are those drawn afterwards.
    EXPECT_DOUBLE_EQ(tiles.zoom, 200.0 / 768);
    const auto after = CImageTiles::DrawAll(*image, ImageAttributes(), &pyramid, tiles.zoom);
    ASSERT_EQ(tiles.tiles.size(), after.size());
    for (const auto& [pos, tile] : after) {
        ASSERT_TRUE(tiles.tiles.count(pos));
        EXPECT_EQ(tiles.tiles.at(pos), tile) << "tile " << pos.first << "," << pos.second;
    }
}

TEST(Pyramid, NoCopyOfPixelsChangedAfterDecoding) {
    int k = 0;
    ImagePtr image;
    // Turned in place (as an orientation tag would have it): same size, other pixels.
    EXPECT_FALSE(DecodeWatched(std::string(ZERIMO_SAMPLES) + "/kodim23.jpg", k, image,
                               [](Image& img) { img.RotateFlip(Rotate180FlipNone); }));
    // Converted through its colour profile after decoding: the rows were never announced.
    EXPECT_FALSE(DecodeWatched(std::string(ZERIMO_TEST_DATA) + "/jpeg/seed-exif-icc.jpg", k, image));
    // Not a JPEG.
    EXPECT_FALSE(DecodeWatched(std::string(ZERIMO_TEST_DATA) + "/png/basi3p04.png", k, image));
}

TEST(Pyramid, TileRowsDrawnWhileDecodingAreThoseDrawnAfter) {
    // A picture whose fitted view has several rows of tiles, so that the upper ones are drawn while
    // the lower part is still being decoded.
    QTemporaryDir dir;
    const QString path = dir.filePath("big.jpg");
    QImage sample(QString(ZERIMO_SAMPLES) + "/kodim23.jpg");
    ASSERT_FALSE(sample.isNull());
    ASSERT_TRUE(sample.scaled(3000, 2000).convertToFormat(QImage::Format_RGB888).save(path, "JPEG", 90));

    CEarlyLevel early(1000, 700, 1.0);
    early.DrawTilesToo(ImageAttributes());
    early.Install();
    ImagePtr image = DecodeImageFile(path.toStdString(), nullptr);
    ASSERT_TRUE(image);
    int k = 0;
    CEarlyLevel::Tiles tiles;
    ASSERT_TRUE(early.Take(*image, k, &tiles));
    EXPECT_EQ(k, 1);
    CImagePyramid pyramid(image);
    const auto after = CImageTiles::DrawAll(*image, ImageAttributes(), &pyramid, tiles.zoom);
    ASSERT_GT(after.rbegin()->first.first, 1); // three rows of tiles
    ASSERT_EQ(tiles.tiles.size(), after.size());
    for (const auto& [pos, tile] : after)
        EXPECT_EQ(tiles.tiles.at(pos), tile) << "tile " << pos.first << "," << pos.second;
}
