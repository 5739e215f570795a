// Thumbnails for file managers: every format the thumbnailer entry offers, upright, never enlarged,
// and JPEG's scaled decoding against a full decode.

#include "DocTestSupport.h"

#include "document/Thumbnail.h"

#include <cmath>
#include <cstdlib>

namespace doctest {
namespace {

using namespace testsupport;

class ThumbnailTest : public DocFixture {};

std::string Data(const char* name) {
    return std::string(ZERIMO_TEST_DATA) + "/" + name;
}

TEST_F(ThumbnailTest, EveryOfferedFormatFitsTheSquare) {
    // One file per type of zerimo.thumbnailer (and a JPEG), with the upright size it decodes to.
    const struct {
        const char* file;
        uint32_t w, h;
    } cases[] = {
        {"tga/rgb32_top_left_rle.tga", 64, 64}, {"psd/psd_rgb_8.psd", 320, 240},
        {"pcx/netpbm-rgb24.pcx", 61, 37},       {"metafile/drawing.emf", 1626, 1626},
        {"metafile/drawing.wmf", 110, 110},     {"ico/hopper.ico", 16, 16},
        {"apng/apngasm-3frames.png", 61, 37},   {"heif/one.heic", 61, 37},
        {"avif/avifenc-8bit.avif", 61, 37},     {"jpeg/Portrait_7.jpg", 1200, 1800},
    };
    for (uint32_t size : {48u, 128u}) {
        for (const auto& c : cases) {
            ImagePtr t = MakeThumbnail(Data(c.file), size);
            ASSERT_TRUE(Image::Usable(t)) << c.file;
            const double scale = std::min(1.0, double(size) / std::max(c.w, c.h));
            EXPECT_EQ(t->GetPixelFormat(), PixelFormat32bppARGB) << c.file;
            EXPECT_NEAR(t->GetWidth(), c.w * scale, 0.5 + 1e-9) << c.file << " at " << size;
            EXPECT_NEAR(t->GetHeight(), c.h * scale, 0.5 + 1e-9) << c.file << " at " << size;
            EXPECT_EQ(std::max(t->GetWidth(), t->GetHeight()),
                      uint32_t(std::round(std::max(c.w, c.h) * scale)))
                << c.file;
        }
    }
}

TEST_F(ThumbnailTest, NothingToShowGivesNoThumbnail) {
    const std::string text = Path("note.png");
    std::FILE* f = std::fopen(text.c_str(), "wb");
    std::fputs("not a picture", f);
    std::fclose(f);
    EXPECT_EQ(MakeThumbnail(text, 64), nullptr);
    EXPECT_EQ(MakeThumbnail(Path("missing.jpg"), 64), nullptr);
    EXPECT_EQ(MakeThumbnail(Data("tga/rgb24_top_left.tga"), 0), nullptr);
}

TEST_F(ThumbnailTest, TransparencySurvivesThePngAndTheWrite) {
    ImagePtr t = MakeThumbnail(Data("tga/rgb32_top_left_rle.tga"), 32);
    ASSERT_TRUE(Image::Usable(t));
    const std::string out = Path("thumb.png");
    ASSERT_TRUE(WriteThumbnail(*t, out));
    ImagePtr back = Image::FromFile(out);
    ASSERT_TRUE(Image::Usable(back));
    EXPECT_EQ(back->GetWidth(), 32u);
    EXPECT_EQ(back->GetPixelFormat(), PixelFormat32bppARGB);
    const auto a = ReadARGB(*t), b = ReadARGB(*back);
    ASSERT_EQ(a.size(), b.size());
    bool translucent = false;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i], b[i]) << i;
        translucent = translucent || (a[i] >> 24) != 0xFF;
    }
    EXPECT_TRUE(translucent) << "the fixture has transparent pixels";
    // A target in a folder that does not exist is a failure, not a crash.
    EXPECT_FALSE(WriteThumbnail(*t, Path("no/such/folder/thumb.png")));
}

TEST_F(ThumbnailTest, JpegDecodesScaledToTheSmallestCoveringSize) {
    // A smooth 800 x 600 picture, so that the scaled decode and a box average of the full one agree.
    const int w = 800, h = 600;
    ImagePtr src = Image::CreateBitmap(w, h, PixelFormat24bppRGB);
    BitmapData d;
    ASSERT_EQ(src->LockBits(nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &d), Ok);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = static_cast<uint8_t*>(d.Scan0) + y * d.Stride + x * 3;
            p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h),
            p[2] = uint8_t(128 + 100 * std::sin(x / 40.0));
        }
    src->UnlockBits(&d);
    const std::string path = Path("smooth.jpg");
    WriteImage(*src, path, ImageFormatJPEG);
    auto bytes = std::make_shared<const std::vector<uint8_t>>(ReadFileBytes(path));
    const ImageDecoder* jpeg = FindDecoder(ClsidJpegCodec);
    ASSERT_NE(jpeg, nullptr);

    // minimumSize -> the smallest m/8 of 800 that is at least that; 0 and larger sizes decode whole.
    const struct {
        uint32_t minimum, w, h;
    } cases[] = {{0, 800, 600},   {1, 100, 75},    {100, 100, 75},  {101, 200, 150},
                 {256, 300, 225}, {701, 800, 600}, {5000, 800, 600}};
    for (const auto& c : cases) {
        DecodeOptions options;
        options.minimumSize = c.minimum;
        ImagePtr img = jpeg->Decode(bytes, options);
        ASSERT_TRUE(Image::Usable(img)) << c.minimum;
        EXPECT_EQ(img->GetWidth(), c.w) << c.minimum;
        EXPECT_EQ(img->GetHeight(), c.h) << c.minimum;
    }

    // The eighth-size picture is the full one averaged over 8 x 8 blocks, within rounding.
    ImagePtr full = jpeg->Decode(bytes, {});
    DecodeOptions eighth;
    eighth.minimumSize = 100;
    ImagePtr small = jpeg->Decode(bytes, eighth);
    const auto f = ReadARGB(*full), s = ReadARGB(*small);
    double worst = 0;
    for (int by = 0; by < h / 8; ++by)
        for (int bx = 0; bx < w / 8; ++bx)
            for (int shift : {0, 8, 16}) {
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += (f[size_t((by * 8 + y) * w + bx * 8 + x)] >> shift) & 0xFF;
                const double got = (s[size_t(by * (w / 8) + bx)] >> shift) & 0xFF;
                worst = std::max(worst, std::fabs(got - sum / 64));
            }
    EXPECT_LT(worst, 4.0);
}

} // namespace
} // namespace doctest
