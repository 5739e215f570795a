// The band assembly: a DIB written in bands behind the gap becomes a BMP file the decoders read.

#include "TestSupport.h"

#include "acquire/BandStream.h"
#include "imaging/Image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using acquire::BmpBandStream;

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/// A DIB header of `headerSize` bytes for a 3-pixel-wide image of `bits` (8: grey table; 24: none),
/// with `height` rows (0: unknown).
std::vector<uint8_t> Header(uint32_t headerSize, uint16_t bits, int32_t height) {
    const size_t entry = headerSize == 12 ? 3 : 4;
    const size_t colors = bits <= 8 ? size_t(1) << bits : 0;
    std::vector<uint8_t> h(headerSize + entry * colors, 0);
    Put32(h, 0, headerSize);
    if (headerSize == 12) {
        Put16(h, 4, 3);
        Put16(h, 6, uint16_t(height));
        Put16(h, 8, 1);
        Put16(h, 10, bits);
    } else {
        Put32(h, 4, 3);
        Put32(h, 8, uint32_t(height));
        Put16(h, 12, 1);
        Put16(h, 14, bits);
    }
    for (size_t c = 0; c < colors; ++c)
        for (size_t k = 0; k < 3; ++k) h[headerSize + entry * c + k] = uint8_t(c);
    return h;
}

TEST(BandStream, CompletesEveryHeaderKindAndDerivesAnUnknownHeight) {
    struct Case {
        uint32_t headerSize;
        uint16_t bits;
        bool heightKnown;
    };
    const Case cases[] = {{12, 8, false}, {12, 24, true},   {40, 8, false},  {40, 24, false},
                          {40, 24, true}, {108, 24, false}, {124, 8, false}, {124, 24, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.headerSize << " bytes, " << c.bits << " bits, known " << c.heightKnown);
        const uint32_t rows = 5, stride = c.bits == 8 ? 4 : 12;
        // A core header's rows run bottom-up; an unknown height in the others becomes top-down.
        const int32_t height = c.heightKnown ? (c.headerSize == 12 ? int32_t(rows) : -int32_t(rows)) : 0;
        const std::vector<uint8_t> info = Header(c.headerSize, c.bits, height);
        BmpBandStream s;
        ASSERT_TRUE(s.Begin(info.data(), info.size(), 0, 1 << 20));
        // Bands arrive out of order, cut through rows.
        std::vector<uint8_t> pixels(rows * stride);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 1);
        ASSERT_TRUE(s.Write(info.size() + 17, pixels.data() + 17, pixels.size() - 17));
        ASSERT_TRUE(s.Write(info.size(), pixels.data(), 17));
        auto file = s.Finish();
        ASSERT_TRUE(file);
        const uint8_t* b = file->Data();
        ASSERT_EQ(file->Size(), 14 + info.size() + pixels.size());
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(Get32(b + 2), file->Size());
        EXPECT_EQ(Get32(b + 10), 14 + info.size());
        file->Rewind();
        auto img = imaging::Image::FromStream(*file);
        ASSERT_TRUE(imaging::Image::Usable(img));
        EXPECT_EQ(img->GetWidth(), 3u);
        EXPECT_EQ(img->GetHeight(), rows);
        // The first pixel of the first row received is the first pixel of the top row.
        const auto argb = testsupport::ReadARGB(*img);
        const bool bottomUp = c.headerSize == 12;
        const uint8_t* top = pixels.data() + (bottomUp ? (rows - 1) * stride : 0);
        const uint32_t blue = argb[0] & 0xFF;
        EXPECT_EQ(blue, top[0]);
    }
}

TEST(BandStream, RefusesWhatItCannotComplete) {
    const std::vector<uint8_t> info = Header(40, 24, 0);
    BmpBandStream s;
    // Writes past the limit fail instead of growing the buffer.
    ASSERT_TRUE(s.Begin(info.data(), info.size(), 0, info.size() + 24));
    EXPECT_TRUE(s.Reserve(info.size(), 24));
    EXPECT_FALSE(s.Reserve(info.size() + 24, 1));
    EXPECT_FALSE(s.Reserve(UINT64_MAX - 4, 8));
    EXPECT_TRUE(s.Finish());

    // Less than one row gives no image; neither does a header of no known kind.
    ASSERT_TRUE(s.Begin(info.data(), info.size(), 0, 1 << 20));
    ASSERT_TRUE(s.Reserve(info.size(), 11));
    EXPECT_FALSE(s.Finish());
    std::vector<uint8_t> odd = info;
    Put32(odd, 0, 41);
    ASSERT_TRUE(s.Begin(odd.data(), odd.size(), 0, 1 << 20));
    ASSERT_TRUE(s.Reserve(odd.size(), 12));
    EXPECT_FALSE(s.Finish());
    // A header larger than the limit is refused at the start.
    EXPECT_FALSE(s.Begin(info.data(), info.size(), 0, 20));
}

} // namespace
