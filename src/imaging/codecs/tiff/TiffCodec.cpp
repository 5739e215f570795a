// The TIFF codec on libtiff: every page of a file is a frame of the page dimension; frame 0 is
// decoded at once and the others when they are selected.
#include "imaging/codecs/Codecs.h"
#include "imaging/codecs/tiff/TiffHandle.h"
#include "imaging/codecs/tiff/TiffPageReader.h"
#include "imaging/codecs/tiff/TiffWriter.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace imaging::codecs {
namespace {

/// This format's codec record.
ImageCodecInfo TiffRecord() {
    // Both Info() methods build their static copy from this one record, so the decoder and encoder
    // report the same identity, extensions and MIME type.
    return BuiltinCodecInfo(ClsidTiffCodec, ImageFormatTIFF, "Built-in TIFF Codec", "TIFF", "*.TIF;*.TIFF",
                            "image/tiff", kCodecReadWrite);
}

using tiff::TiffHandle;

/// More pages than this are not reachable; real documents stay far below.
constexpr uint32_t MaxPages = 1u << 16;

/// Decodes further pages from the file's bytes. One libtiff handle serves every call, so calls
/// take turns on it.
class TiffFrameSource final : public FrameSource {
  public:
    // The handle given here is the one Decode already used for page 0, so the first selected page
    // reuses it without reopening; bytes_ keeps the file's buffer alive for later reopens.
    TiffFrameSource(std::shared_ptr<const std::vector<uint8_t>> bytes, DecodeOptions options,
                    std::unique_ptr<TiffHandle> handle)
        : bytes_(std::move(bytes)), options_(options), handle_(std::move(handle)) {}

    // Calls are serialised by mutex_. A null handle, left by an earlier failure or allocation
    // error, is reopened from bytes_ first, so a bad page costs only its own call.
    Status DecodeFrame(uint32_t index, Frame& out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            if (!handle_) handle_ = TiffHandle::OpenMemory(bytes_);
            // A failed open leaves handle_ null, so the next call tries to open it again.
            if (!handle_) return GenericError;
            const Status s = tiff::ReadTiffPage(*handle_, index, options_, out);
            // A page that failed may leave libtiff's state half set up; start afresh next time.
            if (s != Ok) handle_.reset();
            return s;
        } catch (const std::bad_alloc&) {
            // The handle may be in an unknown state after the throw, so it is dropped like a
            // failed page.
            handle_.reset();
            return OutOfMemory;
        }
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    DecodeOptions options_;
    std::unique_ptr<TiffHandle> handle_;
};

// Page 0 is read in Decode itself; the open handle passes to a TiffFrameSource only when the file
// has more than one page, so single-page images carry no source.
class TiffDecoderImpl final : public ImageDecoder {
  public:
    const ImageCodecInfo& Info() const override {
        // A function-local static is built once, on first use, and its initialisation is
        // thread-safe.
        static const ImageCodecInfo i = TiffRecord();
        return i;
    }

    bool Matches(const uint8_t* head, size_t size) const override {
        // Four bytes hold the byte-order mark and version, so anything shorter never matches.
        if (!head || size < 4) return false;
        // Classic and BigTIFF headers in both byte orders.
        return std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
               std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0;
    }

    std::shared_ptr<Image> Decode(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                  const DecodeOptions& options) const override {
        // The header test runs again here, so a buffer that reaches Decode directly gets
        // UnknownImageFormat instead of a libtiff error.
        if (!bytes || !Matches(bytes->data(), bytes->size())) return Image::Failed(UnknownImageFormat);
        try {
            auto handle = TiffHandle::OpenMemory(bytes);
            if (!handle) return Image::Failed(GenericError);
            uint32_t count = uint32_t(TIFFNumberOfDirectories(handle->get()));
            // A file reporting zero directories still counts as one page, since page 0 is decoded
            // anyway; a larger count is cut, so 70000 directories give 65536 frames.
            count = std::min(std::max(count, 1u), MaxPages);
            Frame first;
            const Status s = tiff::ReadTiffPage(*handle, 0, options, first);
            if (s != Ok) return Image::Failed(s);
            std::shared_ptr<FrameSource> source;
            // The handle is moved only here and is not touched after the move.
            if (count > 1) source = std::make_shared<TiffFrameSource>(bytes, options, std::move(handle));
            return Image::FromFrames(std::move(first), ImageFormatTIFF, {{FrameDimensionPage, count}},
                                     std::move(source));
        } catch (const std::bad_alloc&) {
            return Image::Failed(OutOfMemory);
        }
    }
};

class TiffEncoderImpl final : public ImageEncoder {
  public:
    const ImageCodecInfo& Info() const override {
        static const ImageCodecInfo i = TiffRecord();
        return i;
    }

    // Finish runs even when WritePage failed, so the writer is always closed; the page's error
    // wins, and the closing status is returned only when the page was written.
    Status Encode(Image& image, Stream& out, const EncoderParameters* params) const override {
        try {
            Status s = Ok;
            auto writer = tiff::TiffWriter::Start(out, s);
            if (!writer) return s;
            s = writer->WritePage(image, params);
            const Status closed = writer->Finish();
            return s != Ok ? s : closed;
        } catch (const std::bad_alloc&) {
            return OutOfMemory;
        }
    }

    // The writer itself becomes the multi-frame encoder, with the first page already written; on
    // failure `status` holds the reason and null is returned.
    std::unique_ptr<MultiFrameEncoder> BeginMultiFrame(Image& first, Stream& out,
                                                       const EncoderParameters* params,
                                                       Status& status) const override {
        try {
            auto writer = tiff::TiffWriter::Start(out, status);
            if (!writer) return nullptr;
            status = writer->WritePage(first, params);
            if (status != Ok) return nullptr;
            return writer;
        } catch (const std::bad_alloc&) {
            status = OutOfMemory;
            return nullptr;
        }
    }
};

} // namespace

// One decoder serves the whole program and is created on the first call.
const ImageDecoder& TiffDecoder() {
    static const TiffDecoderImpl d;
    return d;
}

const ImageEncoder& TiffEncoder() {
    static const TiffEncoderImpl e;
    return e;
}

} // namespace imaging::codecs
