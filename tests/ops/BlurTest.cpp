/*
 * Tests the Gaussian blur and sharpen operations, the background engine that runs them, and the
 * preview patches made for the on-screen part. Integer kernels from BuildGaussKernel are checked
 * against fixed weights and shape rules. Whole-image results from BlurImage and SharpenImage are
 * compared byte for byte with a plain two-pass reference written here. The engine tests post
 * results into a Posted queue that holds each handler until Run is called, so a test decides when
 * delivery happens and can start another job or close the engine in between. Preview tests check
 * each patch against the same region cut from the whole result.
 */
#include "TestSupport.h"

#include "imaging/Image.h"
#include "ops/Blur.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace imaging;
using namespace zerimo;

using testsupport::Noise;

// Builds a kernel with a 51-weight limit and fails the test if it is refused. It also checks that
// the returned sum equals the sum of the weights, because ReferencePass divides by sums of these
// same weights.
std::vector<int32_t> Kernel(float radius) {
    std::vector<int32_t> k;
    int32_t sum = 0;
    EXPECT_TRUE(BuildGaussKernel(radius, 51, k, sum));
    int32_t check = 0;
    for (int32_t w : k) check += w;
    EXPECT_EQ(sum, check);
    return k;
}

TEST(GaussKernel, WeightsOfTheSliderRadii) {
    EXPECT_EQ(Kernel(0.7f), (std::vector<int32_t>{1, 21, 59, 21, 1}));
    EXPECT_EQ(Kernel(0.3f), (std::vector<int32_t>{1, 259, 1}));
    EXPECT_EQ(Kernel(0.2f), (std::vector<int32_t>{1, 268337, 1}));
    // Radius 8 is the top of the 0 to 8 range walked in the next test, so it is checked by size,
    // centre, ends and total rather than weight by weight.
    const auto k8 = Kernel(8.0f);
    ASSERT_EQ(k8.size(), 41u);
    EXPECT_EQ(k8[20], 23);
    EXPECT_EQ(k8.front(), 1);
    EXPECT_EQ(k8.back(), 1);
    int32_t sum = 0;
    for (int32_t w : k8) sum += w;
    EXPECT_EQ(sum, 451);
    // Radius 0 is one weight; so is 0.1, whose centre weight e^50 no integer holds.
    EXPECT_EQ(Kernel(0.0f), (std::vector<int32_t>{1}));
    EXPECT_EQ(Kernel(0.1f), (std::vector<int32_t>{1}));
}

TEST(GaussKernel, EveryPositionIsSymmetricWithOnesOutside) {
    // pos 0..80 times 0.1 covers radii 0 to 8. Each kernel must have odd length so it has one
    // centre tap, start with weight 1, read the same from both ends, and peak at index size / 2.
    for (int pos = 0; pos <= 80; ++pos) {
        const auto k = Kernel(float(pos) * 0.1f);
        ASSERT_EQ(k.size() % 2, 1u) << pos;
        EXPECT_EQ(k.front(), 1) << pos;
        for (size_t i = 0; i < k.size(); ++i) EXPECT_EQ(k[i], k[k.size() - 1 - i]);
        EXPECT_EQ(*std::max_element(k.begin(), k.end()), k[k.size() / 2]);
    }
}

TEST(GaussKernel, TooLargeIsRefused) {
    std::vector<int32_t> k;
    int32_t sum = 0;
    EXPECT_FALSE(BuildGaussKernel(10.2f, 51, k, sum)); // 52 weights
    // Radius 10.0 lands exactly on the 51-weight limit and is accepted.
    EXPECT_TRUE(BuildGaussKernel(10.0f, 51, k, sum));
    EXPECT_EQ(k.size(), 51u);
    auto img = Noise(8, 8, PixelFormat24bppRGB, 1);
    // Without a limit argument, BlurImage also returns null for radius 10.2, whose kernel is too
    // long.
    EXPECT_EQ(BlurImage(*img, 10.2f, false, 7, true), nullptr);
}

// One pass written out plainly: channel by channel, line by line, with the divisor of the weights
// that fall on the line.
void ReferencePass(const Surface& in, Surface& out, int bpp, const std::vector<int32_t>& k, bool horizontal,
                   uint32_t mask, bool copy) {
    // h is the half-width: a 5-weight kernel has h = 2, so input position t uses weight k[t - i +
    // h].
    const int h = int(k.size() / 2);
    // The horizontal pass walks rows (lines = height, n = width); the vertical pass swaps them, so
    // each line is a column.
    const int lines = int(horizontal ? in.height : in.width), n = int(horizontal ? in.width : in.height);
    for (int c = 0; c < bpp; ++c)
        for (int l = 0; l < lines; ++l)
            for (int i = 0; i < n; ++i) {
                // Returns the byte of channel c at position pos along line l, in either direction;
                // for the output it is cast back to writable below.
                auto at = [&](const Surface& s, int pos) -> const uint8_t& {
                    return horizontal ? s.Row(uint32_t(l))[pos * bpp + c] : s.Row(uint32_t(pos))[l * bpp + c];
                };
                uint8_t& o = const_cast<uint8_t&>(at(out, i));
                // Channels outside the mask are not filtered: they are copied from the input when
                // copy is set, otherwise zeroed.
                if (!(mask >> c & 1)) {
                    o = copy ? at(in, i) : 0;
                    continue;
                }
                int64_t acc = 0, div = 0;
                // Taps that fall off the line are skipped and div sums only the weights inside, so
                // edges are normalised rather than padded. With {1, 21, 59, 21, 1} at i = 0 the
                // divisor is 59 + 21 + 1 = 81.
                for (int t = std::max(0, i - h); t <= std::min(n - 1, i + h); ++t) {
                    acc += int64_t(at(in, t)) * k[size_t(t - i + h)];
                    div += k[size_t(t - i + h)];
                }
                // Integer division truncates, as the engine's results are expected to. The 64-bit
                // accumulators hold the large centre weights of small radii, such as 268337 × 255.
                o = uint8_t(acc / div);
            }
}

// The vertical pass reads the horizontal pass's output. A kernel of one weight (radius 0 or 0.1)
// returns an unchanged copy.
Surface ReferenceBlur(const Surface& in, int bpp, float radius, uint32_t mask, bool copy) {
    const auto k = Kernel(radius);
    Surface tmp = in.Copy(), out = in.Copy();
    if (k.size() <= 1) return out;
    ReferencePass(in, tmp, bpp, k, true, mask, copy);
    ReferencePass(tmp, out, bpp, k, false, mask, copy);
    return out;
}

// Only width × bpp bytes per row are compared, so stride padding is ignored; the assertion stops
// at the first differing row.
void ExpectSame(const Surface& got, const Surface& want, int bpp) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (uint32_t y = 0; y < got.height; ++y)
        ASSERT_EQ(std::memcmp(got.Row(y), want.Row(y), size_t(got.width) * bpp), 0) << "row " << y;
}

TEST(Blur, MatchesThePlainPassesForEveryKindOfKernel) {
    struct Case {
        int w, h;
        PixelFormat f;
        float radius;
        uint32_t mask;
    };
    const Case cases[] = {
        {37, 29, PixelFormat24bppRGB, 0.7f, 7},   {37, 29, PixelFormat32bppARGB, 0.7f, 7},
        {64, 50, PixelFormat24bppRGB, 8.0f, 7},   {120, 90, PixelFormat32bppARGB, 3.3f, 15},
        {30, 20, PixelFormat24bppRGB, 0.2f, 7}, // the integer path: sums beyond 2^24
        {33, 21, PixelFormat24bppRGB, 0.3f, 2},   {25, 9, PixelFormat32bppARGB, 2.0f, 2},
        {5, 3, PixelFormat24bppRGB, 8.0f, 7}, // lines shorter than the kernel
        {1, 1, PixelFormat24bppRGB, 0.7f, 7},     {1, 40, PixelFormat32bppARGB, 1.5f, 7},
        {700, 600, PixelFormat24bppRGB, 2.5f, 7}, // large enough to run on several threads
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.radius << " mask " << c.mask);
        // Alpha is requested only for the 32-bit cases, and the output must keep the source
        // format.
        const int bpp = c.f == PixelFormat32bppARGB ? 4 : 3;
        // The seed comes from the size, so each case gets different noise.
        auto src = Noise(c.w, c.h, c.f, unsigned(c.w * 31 + c.h));
        auto out = BlurImage(*src, c.radius, bpp == 4, c.mask, true);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetPixelFormat(), c.f);
        ExpectSame(out->ActiveFrameData().pixels,
                   ReferenceBlur(src->ActiveFrameData().pixels, bpp, c.radius, c.mask, true), bpp);
    }
}

// One white pixel at the centre of a black 11 × 11 image with the 5-weight kernel of radius 0.7.
// The kernel fits fully at row and column 5, so the divisor there is 1 + 21 + 59 + 21 + 1 = 103.
TEST(Blur, AWhitePixelSpreadsOverFiveByFive) {
    auto img = Image::CreateBitmap(11, 11, PixelFormat24bppRGB);
    uint8_t* p = img->ActiveFrameData().pixels.Row(5) + 5 * 3;
    p[0] = p[1] = p[2] = 255;
    auto out = BlurImage(*img, 0.7f, false, 7, true);
    ASSERT_NE(out, nullptr);
    const Surface& s = out->ActiveFrameData().pixels;
    // 255 x 59 / 103 = 146 across, 146 x 59 / 103 = 83 down; the far taps truncate to 0.
    EXPECT_EQ(s.Row(5)[5 * 3 + 1], 83);
    // One column left, the pixel gets weight 21 across, then 59 down: 255 × 21 / 103 = 51, and 51
    // × 59 / 103 = 29.
    EXPECT_EQ(s.Row(5)[4 * 3 + 1], 255 * 21 / 103 * 59 / 103);
    // Two rows above, only the end weight 1 reaches the pixel: 146 × 1 / 103 = 1.
    EXPECT_EQ(s.Row(3)[5 * 3 + 1], 146 / 103);
    // Beyond two pixels in either direction no tap reaches, so channel 0 stays 0.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 11; ++x)
            if (std::abs(x - 5) > 2 || std::abs(y - 5) > 2) {
                EXPECT_EQ(s.Row(uint32_t(y))[x * 3], 0) << x << "," << y;
            }
}

TEST(Blur, RadiusZeroCopiesIntoTheWorkingFormat) {
    auto src = Noise(9, 6, PixelFormat32bppARGB, 4);
    auto out = BlurImage(*src, 0.0f, false, 7, true);
    ASSERT_NE(out, nullptr);
    // Radius 0 without alpha still converts: a 32-bit ARGB source comes back as 24-bit, equal to a
    // plain 24-bit clone.
    EXPECT_EQ(out->GetPixelFormat(), PixelFormat24bppRGB);
    auto back = src->Clone(Rect{0, 0, 9, 6}, PixelFormat24bppRGB);
    EXPECT_EQ(testsupport::ReadARGB(*out), testsupport::ReadARGB(*back));
}

TEST(Blur, UnfilteredChannelsAreCopiedOrZero) {
    auto src = Noise(20, 20, PixelFormat32bppARGB, 5);
    const Surface& in = src->ActiveFrameData().pixels;
    for (bool copy : {true, false}) {
        // Mask 2 filters only byte 1 of each 4-byte pixel; bytes 0, 2 and 3 must be copied or
        // zero, according to copy.
        auto out = BlurImage(*src, 1.0f, true, 2, copy);
        ASSERT_NE(out, nullptr);
        const Surface& s = out->ActiveFrameData().pixels;
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 20; ++x)
                for (int c : {0, 2, 3}) ASSERT_EQ(s.Row(y)[x * 4 + c], copy ? in.Row(y)[x * 4 + c] : 0);
    }
}

TEST(Sharpen, IsSourcePlusDepthTimesDetail) {
    auto src = Noise(40, 30, PixelFormat24bppRGB, 6);
    const Surface& in = src->ActiveFrameData().pixels;
    for (float depth : {0.0f, 0.8f, 4.0f})
        for (uint32_t mask : {7u, 2u}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " mask " << mask);
            auto out = SharpenImage(*src, 1.2f, depth, false, mask);
            ASSERT_NE(out, nullptr);
            const Surface blurred = ReferenceBlur(in, 3, 1.2f, mask, false);
            // D is depth in ten-thousandths, rounded. For depth 0.8, D = 8000; a source byte of
            // 100 with blur 90 gives (18000 × 100 − 8000 × 90) / 10000 = 108, then clamps to
            // 0..255. Masked-out bytes keep the source value.
            const int32_t D = int32_t(std::floor(double(depth * 10000.0f + 0.5f)));
            const Surface& s = out->ActiveFrameData().pixels;
            for (uint32_t y = 0; y < 30; ++y)
                for (uint32_t x = 0; x < 40 * 3; ++x) {
                    int want = in.Row(y)[x];
                    if (mask >> (x % 3) & 1)
                        want = std::clamp(((D + 10000) * want - D * blurred.Row(y)[x]) / 10000, 0, 255);
                    ASSERT_EQ(s.Row(y)[x], want) << x << "," << y;
                }
        }
    // The float product 4 × 10000 rounds to exactly 40000, the largest depth used above.
    EXPECT_EQ(int32_t(std::floor(double(4.0f * 10000.0f + 0.5f))), 40000);
}

TEST(Sharpen, DepthZeroAndLuminanceOfAGreenlessImageChangeNothing) {
    auto src = Noise(16, 16, PixelFormat24bppRGB, 7);
    // Depth 0 leaves every pixel as it was.
    auto same = SharpenImage(*src, 2.0f, 0.0f, false, 7);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(testsupport::ReadARGB(*same), testsupport::ReadARGB(*src));
    Surface& s = src->ActiveFrameData().pixels;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) s.Row(y)[x * 3 + 1] = 0;
    // With byte 1 zeroed everywhere and only that byte in the mask, the blur of zero is zero, so
    // depth 4 changes nothing.
    auto lum = SharpenImage(*src, 2.0f, 4.0f, false, 2);
    ASSERT_NE(lum, nullptr);
    EXPECT_EQ(testsupport::ReadARGB(*lum), testsupport::ReadARGB(*src));
}

TEST(Blur, CancellationGivesNothing) {
    auto src = Noise(50, 50, PixelFormat24bppRGB, 8);
    std::atomic<bool> cancel{true};
    // The cancel flag is set before the call, so both operations return null; 51 is the kernel
    // limit.
    EXPECT_EQ(BlurImage(*src, 2.0f, false, 7, true, 51, &cancel), nullptr);
    EXPECT_EQ(SharpenImage(*src, 2.0f, 1.0f, false, 7, 51, &cancel), nullptr);
}

// ---- the engine -------------------------------------------------------------------------------------

struct Posted {
    // Guards the queue, because Post's lambda can be called from the engine's worker thread while
    // Run is on the test thread.
    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::function<void()>>> queue;
    void Run() {
        // Handlers are swapped out under the lock and run outside it, so a handler that posts
        // again does not deadlock; its post waits for the next Run.
        std::vector<std::pair<uint32_t, std::function<void()>>> q;
        {
            std::lock_guard<std::mutex> lock(mutex);
            q.swap(queue);
        }
        for (auto& [m, h] : q) h();
    }
    /// The engine's way of posting: into the queue, to run when Run is called.
    GaussBlurEngine::Post Post() {
        // Captures this, so the Posted object must outlive every use of the returned function.
        return [this](uint32_t m, std::function<void()> h) {
            std::lock_guard<std::mutex> lock(mutex);
            queue.emplace_back(m, std::move(h));
        };
    }
};

TEST(GaussBlurEngine, PostsTheResultOfTheLatestJobOnly) {
    Posted posted;
    std::vector<ImagePtr> results;
    GaussBlurEngine engine;
    engine.SetOwner(posted.Post(), [&](ImagePtr r) { results.push_back(r); });
    auto src = Noise(64, 48, PixelFormat32bppRGB, 9); // an image in neither working format
    ASSERT_TRUE(engine.StartJob(src, false, 1.0f, 0.8f, 7));
    engine.Wait();
    // After Wait, exactly one delivery is queued but has not run, so results is still empty.
    ASSERT_EQ(posted.queue.size(), 1u);
    EXPECT_EQ(posted.queue[0].first, 0x8008u);
    EXPECT_EQ(engine.source, engine.convertedSource);
    EXPECT_EQ(engine.kernelSize, 7u); // radius 1.0: floor(6.5) | 1
    // A second job before the first result was delivered: the first result is dropped.
    ASSERT_TRUE(engine.StartJob(src, true, 2.0f, 1.0f, 2));
    engine.Wait();
    posted.Run();
    ASSERT_EQ(results.size(), 1u);
    // The one delivered image must equal sharpening a 24-bit copy of the source with the second
    // job's radius, depth and mask.
    auto rgb = src->Clone(Rect{0, 0, 64, 48}, PixelFormat24bppRGB);
    auto want = SharpenImage(*rgb, 2.0f, 1.0f, false, 2);
    EXPECT_EQ(testsupport::ReadARGB(*results[0]), testsupport::ReadARGB(*want));
    // Closed while a result is on its way: nothing is delivered.
    ASSERT_TRUE(engine.StartJob(src, false, 3.0f, 0.0f, 7));
    engine.Wait();
    // Close comes after Wait but before Run: the queued handler still runs yet hands over nothing.
    engine.Close();
    posted.Run();
    EXPECT_EQ(results.size(), 1u);
}

TEST(GaussBlurEngine, ATooLargeKernelPostsNothingAndStopCancels) {
    Posted posted;
    GaussBlurEngine engine;
    engine.SetOwner(posted.Post(), [](ImagePtr) {});
    auto src = Noise(32, 32, PixelFormat24bppRGB, 10);
    // Radius 0.7 needs 5 weights, more than 3. StartJob still returns true, but the job posts
    // nothing.
    engine.maximumKernelSize = 3;
    ASSERT_TRUE(engine.StartJob(src, false, 0.7f, 0.0f, 7));
    engine.Wait();
    EXPECT_TRUE(posted.queue.empty());
    engine.maximumKernelSize = 51;
    // A large image and radius 8 keep the job busy, so Stop is called while it runs. Afterwards
    // the engine is not running and the cancel flag is cleared again.
    auto big = Noise(1500, 1500, PixelFormat24bppRGB, 11);
    ASSERT_TRUE(engine.StartJob(big, false, 8.0f, 0.0f, 7));
    engine.Stop();
    EXPECT_FALSE(engine.Running());
    EXPECT_FALSE(engine.cancel);
    // A null source is refused up front.
    EXPECT_FALSE(engine.StartJob(nullptr, false, 1.0f, 0.0f, 7));
}

TEST(PreviewPatch, AtZoomOneAndAboveTheOnScreenPartIsThatOfTheWholeResult) {
    // Inside, at each edge and corner, larger than the image, and for sharpen and alpha.
    const struct {
        Rect shown;
        double zoom;
        bool sharpen, alpha;
    } cases[] = {
        {{20, 15, 30, 20}, 1.0, false, false}, {{0, 0, 17, 9}, 2.0, false, true},
        {{50, 40, 30, 30}, 1.0, true, false},  {{-5, -5, 200, 200}, 1.0, true, true},
        {{79, 0, 1, 60}, 4.0, false, false},
    };
    for (const auto& c : cases) {
        // The source is made in the working format, so the whole result and the patch can be
        // cloned and compared in that format.
        const PixelFormat f = BlurFormat(c.alpha);
        auto src = Noise(80, 60, f, 21);
        ImagePtr whole =
            c.sharpen ? SharpenImage(*src, 3.0f, 1.0f, c.alpha, 7) : BlurImage(*src, 3.0f, c.alpha, 7, true);
        ASSERT_TRUE(whole);
        const PreviewPatch patch =
            MakePreviewPatch(*src, {c.shown, c.zoom}, c.sharpen, 3.0f, 1.0f, c.alpha, 7, 51);
        ASSERT_TRUE(patch.image) << c.shown.X;
        // The shown rectangle clipped to the 80 × 60 image; for example, {-5, -5, 200, 200}
        // becomes {0, 0, 80, 60}, and {79, 0, 1, 60} stays one column wide.
        const Rect inside{std::max(c.shown.X, 0), std::max(c.shown.Y, 0),
                          std::min(c.shown.X + c.shown.Width, 80) - std::max(c.shown.X, 0),
                          std::min(c.shown.Y + c.shown.Height, 60) - std::max(c.shown.Y, 0)};
        EXPECT_EQ(patch.rect, inside) << c.shown.X;
        auto want = whole->Clone(inside, f);
        EXPECT_EQ(testsupport::ReadARGB(*patch.image), testsupport::ReadARGB(*want)) << c.shown.X;
    }
}

TEST(PreviewPatch, BelowZoomOneThePartIsReducedToAboutItsShownSize) {
    auto src = Noise(1000, 700, PixelFormat24bppRGB, 22);
    // The whole image at a quarter, and a part at a third (whole blocks from the part's corner).
    PreviewPatch patch = MakePreviewPatch(*src, {{0, 0, 1000, 700}, 0.25}, false, 8.0f, 0.0f, false, 7, 51);
    ASSERT_TRUE(patch.image);
    EXPECT_EQ(patch.rect, (Rect{0, 0, 1000, 700}));
    EXPECT_EQ(patch.image->GetWidth(), 250u);
    EXPECT_EQ(patch.image->GetHeight(), 175u);
    // At zoom 0.33 the part is reduced by 3: 600 / 3 = 200 across, and the height of 599 grows to
    // 600 so the last block is whole, giving 200 down.
    patch = MakePreviewPatch(*src, {{301, 100, 600, 599}, 0.33}, true, 2.0f, 1.0f, false, 7, 51);
    ASSERT_TRUE(patch.image);
    EXPECT_EQ(patch.image->GetWidth(), 200u);
    EXPECT_EQ(patch.image->GetHeight(), 200u);
    EXPECT_EQ(patch.rect, (Rect{301, 100, 600, 600}));
    // Nothing on screen, nothing made.
    EXPECT_FALSE(MakePreviewPatch(*src, {{1000, 0, 10, 10}, 1.0}, false, 1.0f, 0.0f, false, 7, 51).image);
}

TEST(GaussBlurEngine, TheOnScreenPartComesBeforeTheWhole) {
    Posted posted;
    std::vector<std::string> order;
    PreviewPatch got;
    GaussBlurEngine engine;
    engine.SetOwner(
        posted.Post(), [&](ImagePtr) { order.push_back("whole"); },
        [&](PreviewPatch p) {
            order.push_back("part");
            got = p;
        });
    auto src = Noise(300, 200, PixelFormat24bppRGB, 23);
    const PreviewArea shown{{100, 50, 120, 80}, 1.0};
    ASSERT_TRUE(engine.StartJob(src, false, 2.0f, 0.0f, 7, &shown));
    engine.Wait();
    posted.Run();
    // The part, which is posted first, must be delivered before the whole.
    EXPECT_EQ(order, (std::vector<std::string>{"part", "whole"}));
    EXPECT_EQ(got.rect, shown.rect);
    // Without a part on screen, and with the whole picture on screen at full size, only the whole
    // comes.
    const PreviewArea everything{{0, 0, 300, 200}, 1.0};
    // A null area, and an area covering the whole 300 × 200 image at zoom 1, each give no separate
    // part.
    for (const PreviewArea* area : {static_cast<const PreviewArea*>(nullptr), &everything}) {
        order.clear();
        ASSERT_TRUE(engine.StartJob(src, false, 2.0f, 0.0f, 7, area));
        engine.Wait();
        posted.Run();
        EXPECT_EQ(order, std::vector<std::string>{"whole"});
    }
}

} // namespace
