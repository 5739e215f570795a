// HEIF/AVIF via libheif's C++ wrapper, whose calls throw heif::Error; every such error is caught
// here. Pages are exchanged with the library as 8-bit planes; samples of more bits are narrowed.
#include "io/heif/Heif.h"

#include "imaging/LockedBits.h"
#include "io/ReaderMemory.h"
#include "io/heif/HeifPages.h"
#include "io/heif/HeifWriter.h"

#include <algorithm>
#include <vector>

namespace zerimo {
namespace {

using namespace imaging;

// No real HEIF comes near this; a stream that claims more is not read into memory.
constexpr uint64_t MaxHeifBytes = uint64_t(1) << 30;

/// Hands out the pages decoded while reading.
class PageSource final : public FrameSource {
  public:
    explicit PageSource(std::vector<Frame> pages) : pages_(std::move(pages)) {}
    // Copies the stored page rather than moving it, so a page can be selected again later; an
    // index past the pages gives InvalidParameter and an empty copy is reported as OutOfMemory.
    Status DecodeFrame(uint32_t index, Frame& out) override {
        if (index >= pages_.size()) return InvalidParameter;
        out = pages_[index].Copy();
        return out.pixels.Empty() ? OutOfMemory : Ok;
    }

  private:
    const std::vector<Frame> pages_;
};

// Example: 127.6 gives 128.1 and so 128, while -3.2 gives -2.7, which truncates to -2 and clamps
// to 0.
uint8_t ToByte(float v) {
    // Plus a half, truncated toward zero, then clamped.
    const int i = int(v + 0.5f);
    return uint8_t(std::clamp(i, 0, 255));
}

} // namespace

namespace Heif {

// Takes the bytes in B, G, R order, as 32bppARGB lies in memory. For white (255, 255, 255) the Y
// weights sum to 1, giving 255, and the Cb and Cr weights sum to about zero, so both come out at
// 128.
void ToYCbCr(uint8_t b, uint8_t g, uint8_t r, uint8_t& y, uint8_t& cb, uint8_t& cr) {
    const float B = b, G = g, R = r;
    y = ToByte(0.587f * G + 0.299f * R + 0.114f * B);
    cb = ToByte(-0.331264f * G - 0.168735f * R + 0.5f * B + 128.0f);
    cr = ToByte(0.5f * R - 0.418688f * G - 0.081312f * B + 128.0f);
}

// Each chunk the library hands over is written and flushed at once; a failure on either step is
// reported back to the library as an encoding error instead of success.
heif_error HeifWriter::write(const void* data, size_t size) {
    if (!out_.Write(data, size) || !out_.Flush())
        return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
                "Cannot write output data"};
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

} // namespace Heif

std::shared_ptr<Image> ReadHeif(Stream& stream) {
    if (!stream.Rewind()) return nullptr;
    // The loop is needed because Read may return fewer bytes than asked for. Only a full 12-byte
    // head is checked, so a shorter stream still goes on to the library.
    uint8_t head[12];
    size_t got = 0;
    while (got < sizeof head) {
        const size_t n = stream.Read(head + got, sizeof head - got);
        if (n == 0) break;
        got += n;
    }
    if (got == sizeof head) {
        const heif_filetype_result type = heif_check_filetype(head, int(sizeof head));
        // Rejects streams the library calls non-HEIF or unsupported before the whole stream is
        // loaded into memory.
        if (type == heif_filetype_no || type == heif_filetype_yes_unsupported) return nullptr;
    }
    std::vector<uint8_t> bytes;
    if (!ReadStreamBytes(stream, bytes, MaxHeifBytes)) return nullptr;

    try {
        heif::Context ctx;
        // The context reads `bytes` in place, so the vector must outlive it. It is declared before
        // the try block, so it is destroyed after ctx.
        ctx.read_from_memory_without_copy(bytes.data(), bytes.size());
        const std::vector<heif_item_id> ids = HeifPageIds(ctx);
        if (ids.empty()) return nullptr;

        // Every page is decoded up front, and a single failed page rejects the whole file.
        std::vector<Frame> pages(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            if (DecodeHeifItem(ctx, ids[i], pages[i]) != Ok) return nullptr;
        // With several pages, page 0 stays in `pages` for PageSource to hand out again, so the
        // image's first frame is a copy. A single page is moved and gets no source.
        Frame first = ids.size() > 1 ? pages[0].Copy() : std::move(pages[0]);
        if (first.pixels.Empty()) return nullptr;
        std::shared_ptr<FrameSource> source;
        if (ids.size() > 1) source = std::make_shared<PageSource>(std::move(pages));
        auto img = Image::FromFrames(std::move(first), ImageFormatMemoryBMP,
                                     {{FrameDimensionPage, uint32_t(ids.size())}}, std::move(source));
        return Image::Usable(img) ? img : nullptr;
    } catch (const heif::Error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool WriteHeif(Image& image, Stream& out, const std::string& extension, int quality) {
    // The conversion changes the caller's image and is kept after return, whether or not the write
    // succeeds.
    if (IsIndexedPixelFormat(image.GetPixelFormat()) &&
        image.ConvertFormat(PixelFormat32bppARGB, DitherTypeNone, PaletteTypeCustom, nullptr, 0) != Ok)
        return false;

    const uint32_t dimCount = image.GetFrameDimensionsCount();
    if (dimCount == 0) return false;
    std::vector<Guid> dims(dimCount);
    if (image.GetFrameDimensionsList(dims.data(), dimCount) != Ok) return false;
    const uint32_t frames = image.GetFrameCount(dims[0]);
    if (frames == 0) return false;
    // Selecting frames below moves the active frame; this value restores it at the end.
    const uint32_t active = image.ActiveFrame();

    bool ok = false;
    try {
        heif::Context ctx;
        heif::Encoder encoder(extension == ".avif" ? heif_compression_AV1 : heif_compression_HEVC);
        encoder.set_lossy_quality(std::clamp(quality, 0, 100));
        // Reset on every pass, so the file is written only when the last frame was encoded. A lock
        // failure stops the loop with nothing written, and a last frame that cannot be selected
        // also leaves nothing written.
        bool lastEncoded = false;
        for (uint32_t i = 0; i < frames; ++i) {
            lastEncoded = false;
            if (image.SelectActiveFrame(dims[0], i) != Ok) continue;
            LockedBits lock(image, ImageLockModeRead, PixelFormat32bppARGB);
            if (!lock.ok()) break;
            const BitmapData& locked = lock.data();
            const int w = int(locked.Width), h = int(locked.Height);
            heif::Image planes;
            // 4:4:4 with an 8-bit plane per channel, so each pixel maps to one sample in every
            // plane.
            planes.create(w, h, heif_colorspace_YCbCr, heif_chroma_444);
            for (heif_channel c : {heif_channel_Y, heif_channel_Cb, heif_channel_Cr, heif_channel_Alpha})
                planes.add_plane(c, w, h, 8);
            int sy, scb, scr, sa;
            uint8_t* py = planes.get_plane(heif_channel_Y, &sy);
            uint8_t* pcb = planes.get_plane(heif_channel_Cb, &scb);
            uint8_t* pcr = planes.get_plane(heif_channel_Cr, &scr);
            uint8_t* pa = planes.get_plane(heif_channel_Alpha, &sa);
            for (int y = 0; y < h; ++y) {
                // The row offset is computed in 64 bits so that y times Stride cannot overflow
                // int.
                const uint8_t* src = static_cast<const uint8_t*>(locked.Scan0) + int64_t(y) * locked.Stride;
                uint8_t* ry = py + size_t(y) * sy;
                uint8_t* rcb = pcb + size_t(y) * scb;
                uint8_t* rcr = pcr + size_t(y) * scr;
                uint8_t* ra = pa + size_t(y) * sa;
                for (int x = 0; x < w; ++x, src += 4) {
                    Heif::ToYCbCr(src[0], src[1], src[2], ry[x], rcb[x], rcr[x]);
                    ra[x] = src[3];
                }
            }
            // All pixels are already in `planes`, so the lock is released before the encode.
            lock.Unlock();
            ctx.encode_image(planes, encoder);
            lastEncoded = true;
        }
        if (lastEncoded) {
            Heif::HeifWriter writer(out);
            ctx.write(writer);
            ok = true;
        }
    } catch (const heif::Error&) {
        ok = false;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (image.ActiveFrame() != active) image.SelectActiveFrame(dims[0], active);
    image.GetLastStatus();
    return ok;
}

} // namespace zerimo
