// The decoder helper: HEIF/AVIF decoded in a process of its own gives what decoding in process
// gives, and a decoder that crashes, hangs, runs away with memory or reaches outside its cage costs
// one image, never the caller.

#include "ReaderFixtures.h"

#include "io/DecodeChain.h"
#include "io/DecoderHelper.h"
#include "io/heif/Heif.h"

#include <gtest/gtest.h>

namespace {

using namespace imaging;
using namespace zerimo;
using readertest::Data;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::vector<ARGB> FramePixels(Image& img, uint32_t page) {
    EXPECT_EQ(img.SelectActiveFrame(FrameDimensionPage, page), Ok);
    return testsupport::ReadARGB(img);
}

TEST(DecoderHelper, GivesThePixelsOfTheInProcessDecodeForEveryPage) {
    for (const char* name : {"heif/one.heic", "heif/alpha.heic", "heif/three.heic", "avif/avifenc-8bit.avif",
                             "avif/avifenc-10bit-alpha.avif"}) {
        const auto bytes = testsupport::ReadFileBytes(Data(name));
        MemoryStream here(bytes.data(), bytes.size()), there(bytes.data(), bytes.size());
        const auto expected = ReadHeif(here);
        const auto got = DecodeInHelper(HeifHelperDecoder(), there);
        ASSERT_TRUE(expected && got) << name;
        EXPECT_EQ(got->GetPixelFormat(), expected->GetPixelFormat()) << name;
        const uint32_t pages = expected->GetFrameCount(FrameDimensionPage);
        ASSERT_EQ(got->GetFrameCount(FrameDimensionPage), pages) << name;
        Guid rawGot, rawExpected;
        got->GetRawFormat(&rawGot);
        expected->GetRawFormat(&rawExpected);
        EXPECT_EQ(rawGot, rawExpected) << name;
        for (uint32_t p = 0; p < pages; ++p) {
            EXPECT_EQ(FramePixels(*got, p), FramePixels(*expected, p)) << name << " page " << p;
            EXPECT_EQ(got->GetWidth(), expected->GetWidth()) << name << " page " << p;
        }
    }
}

TEST(DecoderHelper, TheChainReadsHeifThroughTheHelperAndAsksItNothingElse) {
    std::string reader;
    auto img = DecodeImageFile(Data("heif/three.heic"), nullptr, DefaultChain(), &reader);
    ASSERT_TRUE(Image::Usable(img));
    EXPECT_EQ(reader, "heif");
    EXPECT_EQ(img->GetFrameCount(FrameDimensionPage), 3u);
    // Bytes that are not HEIF never reach a helper.
    const uint8_t junk[64] = {1, 2, 3};
    MemoryStream s(junk, sizeof junk);
    EXPECT_EQ(DecodeInHelper(HeifHelperDecoder(), s), nullptr);
}

TEST(DecoderHelper, AMisbehavingDecoderGivesNoImageAndTheCallerGoesOn) {
    const struct {
        const char* name;
        bool sanitizerSafe; // without an address-space bound, a runaway allocation is not contained
    } cases[] = {
        {"test-abort", true},     {"test-null-write", true},  {"test-hang", true}, {"test-exhaust", false},
        {"test-open-file", true}, {"test-open-socket", true}, {"test-exec", true}, {"no-such-decoder", true},
    };
    const uint8_t bytes[32] = {7};
    for (const auto& c : cases) {
        if (kSanitized && !c.sanitizerSafe) continue;
        const HelperDecoder decoder{c.name, nullptr, FrameDimensionPage, ImageFormatMemoryBMP};
        MemoryStream s(bytes, sizeof bytes);
        EXPECT_EQ(DecodeInHelper(decoder, s, 2000), nullptr) << c.name;
    }
    // And the next helper decodes as ever.
    const auto heic = testsupport::ReadFileBytes(Data("heif/one.heic"));
    MemoryStream s(heic.data(), heic.size());
    EXPECT_TRUE(Image::Usable(DecodeInHelper(HeifHelperDecoder(), s)));
}

} // namespace
