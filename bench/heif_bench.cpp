// HEIC decode of a 12-megapixel photo: our reader (all of it, bitmap included) against the library
// calls that heif-convert makes before writing its PNG; and the same reader in the decoder helper, as
// the programs run it, against the reader in process, for that photo and a small AVIF.
#include "imaging/Graphics.h"
#include "imaging/Stream.h"
#include "io/DecoderHelper.h"
#include "io/heif/Heif.h"

#include <benchmark/benchmark.h>
#include <libheif/heif.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

const std::vector<uint8_t>& Photo() {
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(std::string(ZERIMO_CORPUS) + "/heif/sewing-threads.heic", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

void BM_ReadHeif(benchmark::State& state) {
    const auto& bytes = Photo();
    if (bytes.empty()) return state.SkipWithError("no corpus photo");
    for (auto _ : state) {
        imaging::MemoryStream s(bytes.data(), bytes.size());
        auto img = zerimo::ReadHeif(s);
        if (!img) return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img.get());
    }
}
BENCHMARK(BM_ReadHeif)->Unit(benchmark::kMillisecond)->UseRealTime();

// heif-convert to PNG: read the file, take the primary image, decode it to interleaved 8-bit RGB.
void BM_BareLibheifDecode(benchmark::State& state) {
    const auto& bytes = Photo();
    if (bytes.empty()) return state.SkipWithError("no corpus photo");
    for (auto _ : state) {
        heif_context* ctx = heif_context_alloc();
        heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
        heif_image_handle* handle = nullptr;
        heif_context_get_primary_image_handle(ctx, &handle);
        heif_image* image = nullptr;
        const bool alpha = heif_image_handle_has_alpha_channel(handle);
        heif_error err =
            heif_decode_image(handle, &image, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
        if (err.code != heif_error_Ok) return state.SkipWithError(err.message);
        int stride = 0;
        benchmark::DoNotOptimize(heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride));
        heif_image_release(image);
        heif_image_handle_release(handle);
        heif_context_free(ctx);
    }
}
BENCHMARK(BM_BareLibheifDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A 256 x 256 AVIF made by our writer from a gradient.
const std::vector<uint8_t>& SmallAvif() {
    static const std::vector<uint8_t> bytes = [] {
        auto img = imaging::Image::CreateBitmap(256, 256, imaging::PixelFormat24bppRGB);
        imaging::BitmapData d;
        if (img->LockBits(nullptr, imaging::ImageLockModeWrite, imaging::PixelFormat24bppRGB, &d) !=
            imaging::Ok)
            return std::vector<uint8_t>();
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x) {
                uint8_t* p = static_cast<uint8_t*>(d.Scan0) + y * d.Stride + x * 3;
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y);
            }
        img->UnlockBits(&d);
        imaging::MemoryStream out;
        return zerimo::WriteHeif(*img, out, ".avif", 80) ? out.TakeBytes() : std::vector<uint8_t>();
    }();
    return bytes;
}

template <bool Helper> void Decode(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return state.SkipWithError("no input");
    for (auto _ : state) {
        imaging::MemoryStream s(bytes.data(), bytes.size());
        auto img = Helper ? zerimo::DecodeInHelper(zerimo::HeifHelperDecoder(), s) : zerimo::ReadHeif(s);
        if (!img) return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img.get());
        // A user opens one image after another: the spare helper has started by the next one.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        state.ResumeTiming();
    }
}

void BM_Photo12MPInProcess(benchmark::State& state) {
    Decode<false>(state, Photo());
}
void BM_Photo12MPInHelper(benchmark::State& state) {
    Decode<true>(state, Photo());
}
void BM_Avif256InProcess(benchmark::State& state) {
    Decode<false>(state, SmallAvif());
}
void BM_Avif256InHelper(benchmark::State& state) {
    Decode<true>(state, SmallAvif());
}
BENCHMARK(BM_Photo12MPInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Photo12MPInHelper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Avif256InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Avif256InHelper)->Unit(benchmark::kMillisecond)->UseRealTime();

// Back to back: each decode finds the spare that the one before started a moment ago, still
// loading its libraries; what one helper started per image would cost.
void BM_Avif256InHelperBackToBack(benchmark::State& state) {
    const auto& bytes = SmallAvif();
    for (auto _ : state) {
        imaging::MemoryStream s(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(zerimo::DecodeInHelper(zerimo::HeifHelperDecoder(), s).get());
    }
}
BENCHMARK(BM_Avif256InHelperBackToBack)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
