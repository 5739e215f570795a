/*
 * Creates the output through SafeFile, so the bytes go to a temporary file and reach `path` only
 * on Commit. The extension picks one writer: metafile, icon, the replaceable HEIF/AVIF slot, WebP,
 * or otherwise the platform encoder named in the settings. The platform path adds JPEG quality,
 * and for TIFF a colour depth and multi-frame saving that writes every page of the first frame
 * dimension.
 */
#include "io/ImageWriter.h"

#include "imaging/Codec.h"
#include "imaging/codecs/metafile/Metafile.h"
#include "io/IconWriter.h"
#include "io/SafeFile.h"
#include "io/WebP.h"
#include "io/heif/Heif.h"

#include <vector>

namespace zerimo {

using namespace imaging;

// The slot starts out forwarding to WriteHeif. Callers may reassign it, or empty it, through the
// returned reference.
HeifWriterFn& HeifWriterSlot() {
    static HeifWriterFn writer = [](Image& image, Stream& out, const std::string& ext, int quality) {
        return WriteHeif(image, out, ext, quality);
    };
    return writer;
}

bool IsMetafileExtension(const std::string& ext) {
    return ext == ".emf" || ext == ".exif" || ext == ".wmf";
}

namespace {

/// The platform encoders; a multi-page TIFF keeps every page.
bool WriteWithEncoder(Image& image, Stream& out, const std::string& ext, const WriteSettings& s) {
    if (!FindEncoder(s.encoder)) return false;
    EncoderParameters params;
    if (ext == ".jpg" || ext == ".jpeg") params.AddLong(EncoderQuality, uint32_t(s.jpegQuality));
    const bool tiff = ext == ".tif" || ext == ".tiff";
    if (tiff) {
        // TIFF pages hold 1, 4, 8, 24 or 32 bits per pixel. Other depths (High Color, 48 and 64 bits)
        // name none, so the encoder takes the image's own: RGB, with alpha when the image has alpha.
        const int d = s.bitsPerPixel;
        if (d == 1 || d == 4 || d == 8 || d == 24 || d == 32) params.AddLong(EncoderColorDepth, uint32_t(d));
        params.AddLong(EncoderSaveFlag, EncoderValueMultiFrame);
    }
    // Stays 1 for every non-TIFF format, and for a TIFF whose dimension list cannot be read, so
    // those take the single Save below.
    uint32_t pages = 1;
    Guid dimension{};
    if (tiff && image.GetFrameDimensionsCount() > 0) {
        std::vector<Guid> dims(image.GetFrameDimensionsCount());
        if (image.GetFrameDimensionsList(dims.data(), uint32_t(dims.size())) == Ok) {
            dimension = dims[0];
            pages = image.GetFrameCount(dimension);
        }
    }
    if (pages <= 1) {
        if (image.Save(out, s.encoder, &params) != Ok) return false;
        if (tiff) {
            EncoderParameters flush;
            flush.AddLong(EncoderSaveFlag, EncoderValueFlush);
            // A single page may have been written at once; then there is nothing open to flush.
            const Status st = image.SaveAdd(&flush);
            if (st != Ok && st != WrongState) return false;
            image.GetLastStatus();
        }
        return true;
    }
    // Pages are saved by stepping the active frame. For 3 pages: Save page 0, SaveAdd pages 1 and
    // 2, then flush. The original active frame is restored afterwards.
    const uint32_t active = image.ActiveFrame();
    bool ok = image.SelectActiveFrame(dimension, 0) == Ok && image.Save(out, s.encoder, &params) == Ok;
    EncoderParameters next;
    next.AddLong(EncoderSaveFlag, EncoderValueFrameDimensionPage);
    for (uint32_t i = 1; ok && i < pages; ++i)
        ok = image.SelectActiveFrame(dimension, i) == Ok && image.SaveAdd(&image, &next) == Ok;
    EncoderParameters flush;
    flush.AddLong(EncoderSaveFlag, EncoderValueFlush);
    // The flush runs even when a page failed, and its own failure also makes the result false.
    if (image.SaveAdd(&flush) != Ok) ok = false;
    image.SelectActiveFrame(dimension, active);
    image.GetLastStatus();
    return ok;
}

} // namespace

bool WriteImageFile(Image& image, const std::string& path, const std::string& ext, const WriteSettings& s) {
    auto file = SafeFile::Create(path);
    if (!file) return false;
    Stream& out = file->Stream();
    bool ok = false;
    if (IsMetafileExtension(ext)) {
        ok = WriteEmf(image, out) == Ok;
    } else if (ext == ".ico") {
        ok = WriteIcon(image, out, s.bitsPerPixel);
    } else if (ext == ".avif" || ext == ".heic") {
        // The slot is tested first because calling an empty std::function throws.
        ok = HeifWriterSlot() && HeifWriterSlot()(image, out, ext, s.jpegQuality);
    } else if (ext == ".webp") {
        ok = WriteWebp(image, out, s.jpegQuality);
    } else {
        ok = WriteWithEncoder(image, out, ext, s);
    }
    image.GetLastStatus();
    // On a failed write Commit is skipped. The SafeFile destructor then removes the temporary
    // file, and the target keeps its old bytes.
    return ok && file->Commit();
}

} // namespace zerimo
