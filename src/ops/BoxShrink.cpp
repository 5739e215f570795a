/*
 * Averages each factor-by-factor block of a picture into one 32bppARGB pixel, either from a whole
 * locked image or from rows a decoder pushes one at a time. Both paths drive the same BlockSums in
 * the same order: Clear, then Add for each source row of one block row, then Emit for one output
 * row, so they give the same pixels. BoxShrink splits output rows among threads, each with its own
 * BlockSums. BoxShrinkSink keeps one BlockSums, flushes it when a row of a new block row arrives,
 * and Result returns the image only when the count of fully fed block rows equals the output
 * height.
 */
#include "ops/BoxShrink.h"

#include "imaging/LockedBits.h"
#include "imaging/Parallel.h"
#include "imaging/PixelConvert.h"
#include "imaging/RowSums.h"

#include <algorithm>
#include <vector>

namespace zerimo {

using namespace imaging;

namespace {

/// 24-bit rows are summed as they are; anything else, and blocks too tall for 16-bit column sums,
/// as 32-bit rows.
bool SumsAs32(PixelFormat format, uint32_t factor) {
    // A 16-bit column sum of bytes holds at most 65535 = 255 * 257, so factor 257 still fits and
    // factor 258 could reach 255 * 258 = 65790.
    return format != PixelFormat24bppRGB || factor > 257;
}

} // namespace

/// The column sums of one block row of the source: 24-bit rows as bytes in 16-bit lanes, 32-bit
/// rows as alpha and alpha-weighted colours.
class BlockSums {
  public:
    // Only one of the two vectors gets storage: three 16-bit sums per pixel for 24-bit rows, or
    // four 64-bit sums per pixel for 32-bit rows.
    BlockSums(uint32_t width, bool alpha)
        : width_(width), alpha_(alpha), narrow_(alpha ? 0 : size_t(width) * 3),
          wide_(alpha ? size_t(width) * 4 : 0) {}

    // Must run before the first Add of each block row, because Add only accumulates.
    void Clear() {
        std::fill(narrow_.begin(), narrow_.end(), uint16_t(0));
        std::fill(wide_.begin(), wide_.end(), uint64_t(0));
    }

    void Add(const uint8_t* row) {
        if (!alpha_) {
            // The 24-bit row goes to AddBytes over all 3 * width column sums at once.
            imaging::AddBytes(row, narrow_.data(), narrow_.size());
            return;
        }
        uint64_t* columns = wide_.data();
        for (uint32_t x = 0; x < width_; ++x, row += 4, columns += 4) {
            // Pixels are stored B, G, R, A, so columns 0 to 2 collect blue, green and red each
            // multiplied by the pixel's alpha, and column 3 collects alpha alone.
            const uint32_t a = row[3];
            columns[0] += row[0] * a, columns[1] += row[1] * a, columns[2] += row[2] * a, columns[3] += a;
        }
    }

    /// One output row from the sums of `rows` source rows.
    void Emit(uint32_t rows, uint32_t factor, uint32_t* out) const {
        // Output width is ceil(width / factor): width 10 and factor 4 give 3 output pixels, the
        // last one covering only columns 8 and 9.
        const uint32_t ow = (width_ + factor - 1) / factor;
        const size_t channels = alpha_ ? 4 : 3;
        for (uint32_t ox = 0; ox < ow; ++ox) {
            const uint32_t x0 = ox * factor, x1 = std::min(width_, x0 + factor);
            uint64_t s[4] = {0, 0, 0, 0};
            for (uint32_t x = x0; x < x1; ++x)
                for (size_t c = 0; c < channels; ++c) s[c] += alpha_ ? wide_[x * 4 + c] : narrow_[x * 3 + c];
            // The pixel count of the block, smaller at the right and bottom edges: 2 columns by 4
            // rows give n = 8.
            const uint64_t n = uint64_t(x1 - x0) * rows;
            // Colours divide by the alpha they were weighted with; a fully transparent block is 0.
            const uint64_t div = alpha_ ? s[3] : n;
            // Adding half the divisor rounds to nearest. Two pixels, red 200 at alpha 255 and red
            // 0 at alpha 0, give a red sum of 51000 over an alpha sum of 255, so red is 200 and
            // the transparent pixel adds no darkening.
            auto channel = [&](uint64_t v) { return div ? uint32_t((v + div / 2) / div) : 0u; };
            // The alpha is the plain mean over the block: for the pair above, (255 + 1) / 2 = 128.
            // 24-bit sources are opaque.
            const uint32_t a = alpha_ ? uint32_t((s[3] + n / 2) / n) : 255u;
            // s[2] holds red and s[0] blue, matching the B, G, R memory order summed in Add.
            out[ox] = a << 24 | channel(s[2]) << 16 | channel(s[1]) << 8 | channel(s[0]);
        }
    }

  private:
    uint32_t width_;
    bool alpha_;
    std::vector<uint16_t> narrow_;
    std::vector<uint64_t> wide_;
};

// Reads the source in 24-bit or 32-bit form according to SumsAs32, so a 24-bit source with a
// factor above 257 is read as 32bppARGB.
std::shared_ptr<Image> BoxShrink(Image& src, uint32_t factor) {
    const uint32_t w = src.GetWidth(), h = src.GetHeight();
    if (factor == 0 || w == 0 || h == 0) return nullptr;
    const uint32_t ow = (w + factor - 1) / factor, oh = (h + factor - 1) / factor;
    const bool alpha = SumsAs32(src.GetPixelFormat(), factor);
    LockedBits inLock(src, ImageLockModeRead, alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB);
    if (!inLock.ok()) return nullptr;
    auto dst = Image::CreateBitmap(int32_t(ow), int32_t(oh), PixelFormat32bppARGB);
    if (!Image::Usable(dst)) return nullptr;
    LockedBits outLock(*dst, ImageLockModeWrite, PixelFormat32bppARGB);
    if (!outLock.ok()) return nullptr;
    const BitmapData &in = inLock.data(), &out = outLock.data();
    // Output rows are the unit of work, and each chunk builds its own BlockSums because the sums
    // are mutable state.
    ParallelRows(int(oh), uint64_t(w) * h, [&](int first, int last) {
        BlockSums sums(w, alpha);
        for (int oy = first; oy < last; ++oy) {
            sums.Clear();
            // The last block row is clipped at h, and y1 - y0 is passed to Emit so that partial
            // blocks are averaged over the rows they have.
            const uint32_t y0 = uint32_t(oy) * factor, y1 = std::min(h, y0 + factor);
            for (uint32_t y = y0; y < y1; ++y)
                sums.Add(static_cast<const uint8_t*>(in.Scan0) + ptrdiff_t(y) * in.Stride);
            sums.Emit(
                y1 - y0, factor,
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out.Scan0) + ptrdiff_t(oy) * out.Stride));
        }
    });
    return dst;
}

BoxShrinkSink::BoxShrinkSink(std::function<uint32_t(uint32_t, uint32_t)> chooseFactor)
    : chooseFactor_(std::move(chooseFactor)) {}

BoxShrinkSink::~BoxShrinkSink() = default;

// Must succeed before Row and RowDone do anything. It sets the factor, the buffers and the output
// bitmap, and resets the block counters so the sink can be started again.
bool BoxShrinkSink::Start(uint32_t width, uint32_t height, PixelFormat format, bool cleared) {
    // The same bound as a whole decode, so that what one refuses the other refuses too.
    if (uint64_t(width) * height > MaxFramePixels || !IsValidPixelFormat(format)) return false;
    // With no chooser the factor is 0, which the next check refuses.
    factor_ = chooseFactor_ ? chooseFactor_(width, height) : 0;
    if (factor_ < 2) return false;
    width_ = width;
    height_ = height;
    format_ = format;
    cleared_ = cleared;
    const bool alpha = SumsAs32(format, factor_);
    // Rows that are not already 32bppARGB but are summed as 32-bit are first converted into argb_,
    // which also covers 24-bit rows with a factor above 257.
    convert_ = alpha && format != PixelFormat32bppARGB;
    sums_ = std::make_unique<BlockSums>(width, alpha);
    sums_->Clear();
    // The decoder writes each row in its own format into this one buffer, so it is one stride of
    // that format long.
    row_.assign(size_t(DefaultStride(width, format)), 0);
    argb_.assign(convert_ ? size_t(width) * 4 : 0, 0);
    out_ = Image::CreateBitmap(int32_t((width + factor_ - 1) / factor_),
                               int32_t((height + factor_ - 1) / factor_), PixelFormat32bppARGB);
    // UINT32_MAX means no block row has begun, which Flush treats as nothing to emit.
    block_ = UINT32_MAX;
    added_ = complete_ = 0;
    return Image::Usable(out_);
}

// Every row shares the same buffer, so it must be consumed by RowDone before the next Row call.
// When cleared_ is set it is zeroed first.
uint8_t* BoxShrinkSink::Row(uint32_t) {
    if (cleared_) std::fill(row_.begin(), row_.end(), uint8_t(0));
    return row_.data();
}

// Rows of a block row are expected consecutively. A block row that is left and later revisited
// starts counting again from zero, and a row delivered twice makes added_ exceed the expected
// count. Either way the block row is not emitted.
void BoxShrinkSink::RowDone(uint32_t y) {
    if (!sums_ || y >= height_) return;
    const uint32_t block = y / factor_;
    if (block != block_) {
        Flush();
        block_ = block;
    }
    if (convert_) {
        ConvertRow(row_.data(), format_, nullptr, 0, argb_.data(), PixelFormat32bppARGB, nullptr, 0, width_);
        sums_->Add(argb_.data());
    } else {
        sums_->Add(row_.data());
    }
    ++added_;
}

void BoxShrinkSink::Flush() {
    if (block_ == UINT32_MAX || added_ == 0) return;
    // The rows the block row should have. With height 10 and factor 4, block 2 expects min(10, 12)
    // - 8 = 2 rows.
    const uint32_t rows = std::min(height_, (block_ + 1) * factor_) - block_ * factor_;
    Surface& px = out_->ActiveFrameData().pixels;
    // A block that lacks rows (a decode stopped early) is left out; the caller drops the result.
    if (added_ == rows) sums_->Emit(rows, factor_, reinterpret_cast<uint32_t*>(px.Row(block_)));
    // Only fully fed block rows count toward the completeness check in Result.
    complete_ += added_ == rows ? 1 : 0;
    sums_->Clear();
    added_ = 0;
}

std::shared_ptr<Image> BoxShrinkSink::Result() {
    Flush();
    // Resetting the sentinel makes a second call to Result flush nothing and return the same
    // answer.
    block_ = UINT32_MAX;
    if (!out_ || complete_ != out_->GetHeight()) return nullptr;
    return out_;
}

} // namespace zerimo
