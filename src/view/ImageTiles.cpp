#include "view/ImageTiles.h"

#include "imaging/Graphics.h"
#include "imaging/LockedBits.h"
#include "imaging/Parallel.h"
#include "imaging/RowSums.h"
#include "view/ViewMath.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

namespace zerimo {

using namespace imaging;

namespace {

constexpr size_t kTileBudget = size_t(256) << 20;

/// Reads rows of any bitmap as straight 32-bit ARGB, directly for the common layouts and through
/// LockBits in bands for the others.
class RowReader {
  public:
    explicit RowReader(Image& image) : image_(image), frame_(image.ActiveFrameData()) {
        const PixelFormat f = frame_.pixels.format;
        direct_ = !frame_.pixels.Empty() &&
                  (f == PixelFormat24bppRGB || f == PixelFormat32bppRGB || f == PixelFormat32bppARGB);
        width_ = image.GetWidth();
        height_ = image.GetHeight();
        row_.resize(width_);
    }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    bool Opaque() const { return !(image_.GetFlags() & ImageFlagsHasAlpha); }

    /// Row y as ARGB; null when the image cannot be read.
    const ARGB* Row(uint32_t y) {
        if (direct_) {
            const uint8_t* s = frame_.pixels.Row(y);
            switch (frame_.pixels.format) {
            case PixelFormat24bppRGB:
                for (uint32_t x = 0; x < width_; ++x, s += 3)
                    row_[x] = 0xFF000000u | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
                return row_.data();
            case PixelFormat32bppRGB:
                for (uint32_t x = 0; x < width_; ++x)
                    row_[x] = reinterpret_cast<const ARGB*>(s)[x] | 0xFF000000u;
                return row_.data();
            default:
                return reinterpret_cast<const ARGB*>(s);
            }
        }
        if (y < bandTop_ || y >= bandTop_ + bandRows_) {
            bandTop_ = y;
            bandRows_ = std::min<uint32_t>(64, height_ - y);
            const Rect r{0, int32_t(y), int32_t(width_), int32_t(bandRows_)};
            band_.resize(size_t(width_) * bandRows_);
            BitmapData buffer{};
            buffer.Scan0 = band_.data();
            buffer.Stride = int32_t(width_ * 4);
            LockedBits read(image_, ImageLockModeRead | ImageLockModeUserInputBuf, PixelFormat32bppARGB, &r,
                            buffer);
            if (!read.ok()) {
                image_.GetLastStatus();
                bandRows_ = 0;
                return nullptr;
            }
        }
        return band_.data() + size_t(y - bandTop_) * width_;
    }

  private:
    Image& image_;
    const Frame& frame_;
    bool direct_ = false;
    uint32_t width_ = 0, height_ = 0;
    std::vector<ARGB> row_;
    std::vector<ARGB> band_;
    uint32_t bandTop_ = 0, bandRows_ = 0;
};

/// Adds the column sums of a band of 24-bit rows (blue, green, red bytes summed down) into the
/// per-block sums, f pixels at a time. F is the block width when it is known at compile time
/// (0: use `f`), so that the common halvings run without a loop per block.
template <uint32_t F, typename Sum>
void AddBgrColumns(const uint16_t* column, uint32_t w, uint32_t f, uint32_t rw, Sum* sum) {
    const uint32_t bw = F ? F : f;
    const uint32_t full = w / bw; // blocks with every pixel present
    for (uint32_t ox = 0; ox < full; ++ox) {
        const uint16_t* s = column + size_t(ox) * bw * 3;
        uint32_t b = 0, g = 0, r = 0;
        for (uint32_t i = 0; i < bw; ++i) b += s[i * 3], g += s[i * 3 + 1], r += s[i * 3 + 2];
        Sum* acc = sum + size_t(ox) * 4;
        acc[0] += b, acc[1] += g, acc[2] += r;
    }
    if (full < rw) { // the narrower block at the right edge
        uint32_t b = 0, g = 0, r = 0;
        for (uint32_t x = full * bw; x < w; ++x)
            b += column[x * 3], g += column[x * 3 + 1], r += column[x * 3 + 2];
        Sum* acc = sum + size_t(full) * 4;
        acc[0] += b, acc[1] += g, acc[2] += r;
    }
}

/// Output rows [oy0, oy1) of the reduction by `f` of 24-bit rows, read as the bytes they are (the
/// common case of decoded photographs): the rows of a band are first summed down into 16-bit
/// columns, then across.
template <typename Sum>
void ReduceBgrRows(const uint8_t* base, size_t stride, uint32_t w, uint32_t h, uint32_t f, Surface& dst,
                   uint32_t oy0, uint32_t oy1) {
    const uint32_t rw = (w + f - 1) / f;
    std::vector<Sum> sum(size_t(rw) * 4);
    std::vector<uint16_t> column(size_t(w) * 3);
    const uint32_t band = std::min<uint32_t>(f, 256); // 256 x 255 still fits 16 bits
    for (uint32_t oy = oy0; oy < oy1; ++oy) {
        std::fill(sum.begin(), sum.end(), 0);
        const uint32_t y0 = oy * f, y1 = std::min(h, y0 + f);
        for (uint32_t yb = y0; yb < y1; yb += band) {
            std::fill(column.begin(), column.end(), 0);
            for (uint32_t y = yb; y < std::min(y1, yb + band); ++y)
                imaging::AddBytes(base + y * stride, column.data(), column.size());
            switch (f) {
            case 2:
                AddBgrColumns<2>(column.data(), w, f, rw, sum.data());
                break;
            case 4:
                AddBgrColumns<4>(column.data(), w, f, rw, sum.data());
                break;
            case 8:
                AddBgrColumns<8>(column.data(), w, f, rw, sum.data());
                break;
            default:
                AddBgrColumns<0>(column.data(), w, f, rw, sum.data());
                break;
            }
        }
        ARGB* d = reinterpret_cast<ARGB*>(dst.Row(oy));
        for (uint32_t ox = 0; ox < rw; ++ox) {
            const Sum* acc = &sum[size_t(ox) * 4];
            const uint64_t n = uint64_t(std::min(w, ox * f + f) - ox * f) * (y1 - y0);
            if ((n & (n - 1)) == 0) { // a whole block of f x f: the division is a shift
                const int sh = std::countr_zero(n);
                d[ox] = 0xFF000000u | uint32_t((acc[2] + n / 2) >> sh) << 16 |
                        uint32_t((acc[1] + n / 2) >> sh) << 8 | uint32_t((acc[0] + n / 2) >> sh);
                continue;
            }
            d[ox] = 0xFF000000u | uint32_t((acc[2] + n / 2) / n) << 16 | uint32_t((acc[1] + n / 2) / n) << 8 |
                    uint32_t((acc[0] + n / 2) / n);
        }
    }
}

/// Output rows [oy0, oy1) of BoxReduce, from its own reader.
template <typename Sum>
bool BoxReduceRows(Image& source, uint32_t f, Surface& dst, uint32_t oy0, uint32_t oy1) {
    const Surface& src = source.ActiveFrameData().pixels;
    if (!src.Empty() && src.format == PixelFormat24bppRGB) {
        ReduceBgrRows<Sum>(src.Row(0), size_t(src.stride), src.width, src.height, f, dst, oy0, oy1);
        return true;
    }
    RowReader reader(source);
    const uint32_t w = reader.Width(), h = reader.Height();
    const uint32_t rw = (w + f - 1) / f;
    const bool opaque = reader.Opaque();
    std::vector<Sum> sum(size_t(rw) * 4);
    for (uint32_t oy = oy0; oy < oy1; ++oy) {
        std::fill(sum.begin(), sum.end(), 0);
        const uint32_t y0 = oy * f, y1 = std::min(h, y0 + f);
        for (uint32_t y = y0; y < y1; ++y) {
            const ARGB* row = reader.Row(y);
            if (!row) return false;
            for (uint32_t ox = 0, x = 0; ox < rw; ++ox) {
                Sum* acc = &sum[size_t(ox) * 4];
                const uint32_t xe = std::min(w, x + f);
                for (; x < xe; ++x) {
                    const ARGB c = row[x];
                    const uint32_t a = opaque ? 255 : c >> 24;
                    acc[0] += (c & 0xFF) * a, acc[1] += ((c >> 8) & 0xFF) * a,
                        acc[2] += ((c >> 16) & 0xFF) * a;
                    acc[3] += a;
                }
            }
        }
        ARGB* d = reinterpret_cast<ARGB*>(dst.Row(oy));
        for (uint32_t ox = 0; ox < rw; ++ox) {
            const Sum* acc = &sum[size_t(ox) * 4];
            const uint64_t n = uint64_t(std::min(w, ox * f + f) - ox * f) * (y1 - y0);
            const uint64_t a = acc[3];
            if (a == 0) {
                d[ox] = 0;
                continue;
            }
            if (a == 255 * n && (n & (n - 1)) == 0) {
                // An opaque whole block (the levels of a photograph): with a = 255 n, dividing by a
                // rounds as dividing the plain sums (255 times smaller) by n, which is a shift.
                const int sh = std::countr_zero(n);
                d[ox] = 0xFF000000u | uint32_t((acc[2] / 255 + n / 2) >> sh) << 16 |
                        uint32_t((acc[1] / 255 + n / 2) >> sh) << 8 | uint32_t((acc[0] / 255 + n / 2) >> sh);
                continue;
            }
            d[ox] = uint32_t((a + n / 2) / n) << 24 | uint32_t((acc[2] + a / 2) / a) << 16 |
                    uint32_t((acc[1] + a / 2) / a) << 8 | uint32_t((acc[0] + a / 2) / a);
        }
    }
    return true;
}

} // namespace

/// Reduces a bitmap by `f` in both directions, averaging f x f blocks (alpha-weighted; the blocks at
/// odd edges average what exists), a band of output rows at a time. Bitmaps whose rows are read in
/// place are reduced on two threads, each making half of a band.
class CBoxReduction {
  public:
    CBoxReduction(ImagePtr base, uint32_t f) : base_(std::move(base)), f_(f) {
        const uint32_t w = base_->GetWidth(), h = base_->GetHeight();
        if (f < 2 || w < f || h < f) return;
        rows_ = (h + f - 1) / f;
        out_ = Image::CreateBitmap(int32_t((w + f - 1) / f), int32_t(rows_), PixelFormat32bppARGB);
        if (!Image::Usable(out_)) out_ = nullptr;
        const Surface& src = base_->ActiveFrameData().pixels;
        const PixelFormat pf = src.format;
        inPlace_ = !src.Empty() &&
                   (pf == PixelFormat24bppRGB || pf == PixelFormat32bppRGB || pf == PixelFormat32bppARGB);
    }
    bool Failed() const { return !out_; }
    bool Done() const { return out_ && next_ >= rows_; }
    ImagePtr Result() const { return Done() ? out_ : nullptr; }
    /// Makes the next `count` output rows (all that are left with 0); false when reading failed.
    bool Step(uint32_t count = 0) {
        if (!out_) return false;
        const uint32_t oy0 = next_, oy1 = count ? std::min(rows_, next_ + count) : rows_;
        Surface& dst = out_->ActiveFrameData().pixels;
        // 32-bit sums hold a block of up to 64 x 64 pixels of 255 x 255 (alpha-weighted).
        auto rows = [&](uint32_t a, uint32_t b) {
            return f_ <= 64 ? BoxReduceRows<uint32_t>(*base_, f_, dst, a, b)
                            : BoxReduceRows<uint64_t>(*base_, f_, dst, a, b);
        };
        bool ok = true;
        if (inPlace_ && oy1 - oy0 >= 16) {
            // Each output row sums f rows of the base.
            std::atomic<bool> allOk{true};
            imaging::ParallelRows(int(oy1 - oy0), uint64_t(oy1 - oy0) * f_ * base_->GetWidth(),
                                  [&](int a, int b) {
                                      if (!rows(oy0 + uint32_t(a), oy0 + uint32_t(b))) allOk = false;
                                  });
            ok = allOk;
        } else {
            ok = rows(oy0, oy1);
        }
        if (!ok) out_ = nullptr;
        next_ = oy1;
        return ok;
    }
    int level = 0; // of the pyramid it makes

  private:
    ImagePtr base_;
    uint32_t f_;
    uint32_t rows_ = 0, next_ = 0;
    ImagePtr out_;
    bool inPlace_ = false;
};

namespace {

/// Large images and tiles that are no longer shown are freed on another thread: returning tens of
/// megabytes to the system would otherwise hold up the paint of the next image.
template <typename T> void ReleaseInBackground(T&& garbage) {
    try {
        std::thread([g = std::forward<T>(garbage)]() mutable { g = {}; }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the garbage went with the thread's function, here.
    }
}

} // namespace

CImagePyramid::CImagePyramid(ImagePtr source) : source_(std::move(source)) {}
CImagePyramid::~CImagePyramid() = default;

std::unique_ptr<CBoxReduction> CImagePyramid::StartLevel(int k) {
    // From the nearest smaller level already made, or from the image itself.
    int from = 0;
    for (const auto& [level, img] : levels_)
        if (level < k) from = level;
    auto r = std::make_unique<CBoxReduction>(from == 0 ? source_ : levels_[from], 1u << (k - from));
    r->level = k;
    return r;
}

ImagePtr CImagePyramid::Level(int k) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (k < 1 || k > 16 || !source_ || source_->GetType() != ImageTypeBitmap) return nullptr;
    if (const auto it = levels_.find(k); it != levels_.end()) return it->second;
    std::unique_ptr<CBoxReduction> r = partial_ && partial_->level == k ? std::move(partial_) : StartLevel(k);
    if (r->Failed() || !r->Step()) return nullptr;
    return levels_[k] = r->Result();
}

bool CImagePyramid::MakeSome(int k, double budgetMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (k < 1 || k > 16 || !source_ || source_->GetType() != ImageTypeBitmap || levels_.count(k)) return true;
    if (!partial_ || partial_->level != k) partial_ = StartLevel(k);
    const auto start = std::chrono::steady_clock::now();
    while (!partial_->Failed() && !partial_->Done()) {
        if (!partial_->Step(32)) break;
        if (std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() >=
            budgetMs)
            break;
    }
    if (partial_->Failed()) {
        partial_.reset();
        return true; // Level() will say so
    }
    if (!partial_->Done()) return false;
    levels_[k] = partial_->Result();
    partial_.reset();
    return true;
}

void CImagePyramid::Adopt(int k, ImagePtr level) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (k >= 1 && k <= 16 && level && !levels_.count(k)) levels_[k] = std::move(level);
}

// ---- a reduced copy made while decoding ---------------------------------------------------------

CEarlyLevel::CEarlyLevel(int clientW, int clientH, double dpr)
    : clientW_(clientW), clientH_(clientH), dpr_(dpr) {}

CEarlyLevel::~CEarlyLevel() {
    Uninstall();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CEarlyLevel::Install() {
    ThreadRowObserver() = this;
}

void CEarlyLevel::Uninstall() {
    if (ThreadRowObserver() == this) ThreadRowObserver() = nullptr;
}

void CEarlyLevel::RowsDecoded(const Surface& pixels, uint32_t rows) {
    if (!base_) {
        // The first image announced is the one: a 24-bit one large enough for its fitted view to
        // be drawn from a reduced copy. Whatever it is, later decodes are none of this one's.
        double zoom = 0;
        if (pixels.format != PixelFormat24bppRGB || pixels.Empty() ||
            !FitZoom(pixels.width, pixels.height, clientW_, clientH_, zoom))
            return Uninstall();
        const int k = CImagePyramid::LevelFor(zoom * dpr_);
        tileZoom_ = zoom * dpr_;
        if (k < 1 || pixels.width < (1u << k) || pixels.height < (1u << k)) return Uninstall();
        const uint32_t f = 1u << k;
        ImagePtr level = Image::CreateBitmap(int32_t((pixels.width + f - 1) / f),
                                             int32_t((pixels.height + f - 1) / f), PixelFormat32bppARGB);
        if (!Image::Usable(level)) return Uninstall();
        base_ = pixels.Row(0);
        stride_ = size_t(pixels.stride);
        w_ = pixels.width, h_ = pixels.height;
        k_ = k;
        level_ = std::move(level);
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the view is drawn without the early reduced copy.
            base_ = nullptr;
            level_ = nullptr;
            return Uninstall();
        }
    }
    if (pixels.Empty() || pixels.Row(0) != base_) return;
    // The reducing thread is woken for bands of a few hundred rows: waking it for every few rows
    // would cost the decoder more than the copy saves.
    if (rows < h_ && rows < announced_ + kWakeRows) return;
    announced_ = rows;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rowsReady_ = std::min(rows, h_);
    }
    wake_.notify_all();
    if (rows >= h_) {
        // The last band: the copy is finished before the decoder hands the bitmap on, so nobody can
        // change the pixels while they are read.
        Uninstall();
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return levelDone_; });
    }
}

void CEarlyLevel::Run() {
    const uint32_t f = 1u << k_, rh = (h_ + f - 1) / f;
    Surface& dst = level_->ActiveFrameData().pixels;
    uint32_t oy = 0;
    while (oy < rh) {
        uint32_t ready;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || std::min(h_, (oy + 1) * f) <= rowsReady_; });
            if (stop_) return;
            ready = rowsReady_;
        }
        // Every output row whose source rows are all there.
        const uint32_t end = ready >= h_ ? rh : std::min(rh, ready / f);
        if (f <= 64)
            ReduceBgrRows<uint32_t>(base_, stride_, w_, h_, f, dst, oy, end);
        else
            ReduceBgrRows<uint64_t>(base_, stride_, w_, h_, f, dst, oy, end);
        oy = end;
        DrawReadyTiles(oy, false);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        levelDone_ = true;
    }
    wake_.notify_all();
    DrawReadyTiles(rh, true);
}

void CEarlyLevel::DrawReadyTiles(uint32_t levelRows, bool all) {
    if (!drawTiles_) return;
    const double scale = std::ldexp(1.0, k_) * tileZoom_; // device pixels per level pixel
    const int rows = (int(std::ceil(h_ * tileZoom_)) + CImageTiles::kTile - 1) / CImageTiles::kTile;
    const int columns = (int(std::ceil(w_ * tileZoom_)) + CImageTiles::kTile - 1) / CImageTiles::kTile;
    for (; tileRows_ < rows; ++tileRows_) {
        // The level rows a tile row samples: its extent, the widened kernel and a margin; the last
        // row mirrors at the bottom edge and waits for every row.
        const double bottom = (tileRows_ + 1) * CImageTiles::kTile / scale + 2 * std::max(1.0, 1 / scale) + 2;
        if (!all && (tileRows_ == rows - 1 || bottom >= levelRows)) return;
        for (int c = 0; c < columns; ++c) {
            QImage t = CImageTiles::DrawTileFrom(*level_, k_, w_, h_, attributes_, tileZoom_, tileRows_, c);
            if (t.isNull()) {
                drawTiles_ = false;
                tiles_.clear();
                return;
            }
            tiles_[{tileRows_, c}] = std::move(t);
        }
    }
}

void CEarlyLevel::DrawTilesToo(const ImageAttributes& attributes) {
    attributes_ = attributes;
    drawTiles_ = true;
}

ImagePtr CEarlyLevel::Take(Image& image, int& k, Tiles* tiles) {
    Uninstall();
    if (!base_) return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rowsReady_ < h_) return nullptr; // the decoding did not finish
    }
    if (thread_.joinable()) thread_.join();
    const Surface& px = image.ActiveFrameData().pixels;
    if (px.Empty() || px.Row(0) != base_ || px.format != PixelFormat24bppRGB || px.width != w_ ||
        px.height != h_ || size_t(px.stride) != stride_ || image.GetType() != ImageTypeBitmap)
        return nullptr;
    // The pixels may have been turned or converted in place since they were decoded: blocks spread
    // over the image, the corners among them, must still give what the copy holds.
    const uint32_t f = 1u << k_;
    const Surface& lv = level_->ActiveFrameData().pixels;
    ImagePtr check = Image::CreateBitmap(int32_t(lv.width), 1, PixelFormat32bppARGB);
    if (!Image::Usable(check)) return nullptr;
    Surface& row = check->ActiveFrameData().pixels;
    for (uint32_t i = 0; i < 4; ++i) { // the first, last and two rows between
        const uint32_t oy = (lv.height - 1) * i / 3;
        ReduceBgrRows<uint64_t>(base_ + size_t(oy) * f * stride_, stride_, w_, std::min(f, h_ - oy * f), f,
                                row, 0, 1);
        if (std::memcmp(row.Row(0), lv.Row(oy), size_t(lv.width) * 4) != 0) return nullptr;
    }
    k = k_;
    if (tiles && drawTiles_) tiles->tiles = std::move(tiles_), tiles->zoom = tileZoom_;
    return std::move(level_);
}

int CImagePyramid::LevelFor(double zoom) {
    // A strong reduction starts from the level that still has at least one pixel per device pixel.
    if (zoom > 0.5 || zoom <= 0) return 0;
    return std::min(8, int(std::floor(std::log2(1.0 / zoom))));
}

QImage CImageTiles::DrawTile(const Image& image, const ImageAttributes& attributes, CImagePyramid* pyramid,
                             double zoom, int row, int column) {
    ImagePtr level;
    if (pyramid)
        if (const int k = CImagePyramid::LevelFor(zoom); k >= 1 && (level = pyramid->Level(k)))
            return DrawTileFrom(*level, k, image.GetWidth(), image.GetHeight(), attributes, zoom, row,
                                column);
    return DrawTileFrom(image, 0, image.GetWidth(), image.GetHeight(), attributes, zoom, row, column);
}

QImage CImageTiles::DrawTileFrom(const Image& source, int k, uint32_t width, uint32_t height,
                                 const ImageAttributes& attributes, double zoom, int row, int column) {
    const double SW = width * zoom, SH = height * zoom;
    const int x0 = column * kTile, y0 = row * kTile;
    const int tw = std::min(kTile, int(std::ceil(SW)) - x0), th = std::min(kTile, int(std::ceil(SH)) - y0);
    if (tw <= 0 || th <= 0) return {};
    const float srcW = float(width / std::ldexp(1.0, k)), srcH = float(height / std::ldexp(1.0, k));

    ImagePtr tile = Image::CreateBitmap(tw, th, PixelFormat32bppARGB);
    if (!Image::Usable(tile)) return {};
    {
        auto g = Graphics::FromImage(tile.get());
        g->SetCompositingQuality(CompositingQualityHighQuality);
        // The tile starts transparent, so drawing over it is a copy; copying skips reading it back.
        g->SetCompositingMode(CompositingModeSourceCopy);
        g->SetInterpolationMode(InterpolationModeHighQualityBicubic);
        g->SetPixelOffsetMode(PixelOffsetModeHighQuality);
        g->SetSmoothingMode(SmoothingModeHighQuality);
        if (g->DrawImage(const_cast<Image*>(&source), RectF{float(-x0), float(-y0), float(SW), float(SH)}, 0,
                         0, srcW, srcH, UnitPixel, &attributes) != Ok)
            return {};
    }
    // Straight ARGB to the premultiplied form the painter blends fastest, in the tile's own memory.
    Surface& px = tile->ActiveFrameData().pixels;
    for (uint32_t y = 0; y < px.height; ++y) {
        uint32_t* p = reinterpret_cast<uint32_t*>(px.Row(y));
        for (uint32_t x = 0; x < px.width; ++x) {
            const uint32_t c = p[x], a = c >> 24;
            if (a == 255) continue;
            if (a == 0) {
                p[x] = 0;
                continue;
            }
            const uint32_t r = ((c >> 16) & 0xFF) * a / 255, gr = ((c >> 8) & 0xFF) * a / 255,
                           b = (c & 0xFF) * a / 255;
            p[x] = a << 24 | r << 16 | gr << 8 | b;
        }
    }
    auto* keep = new ImagePtr(tile);
    return QImage(
        px.Row(0), int(px.width), int(px.height), px.stride, QImage::Format_ARGB32_Premultiplied,
        [](void* p) { delete static_cast<ImagePtr*>(p); }, keep);
}

void CImageTiles::Prepare(const TileKey& key, ImagePtr image, const ImageAttributes& attributes,
                          std::shared_ptr<CImagePyramid> pyramid) {
    if (key == key_ && image == image_) return;
    struct Old {
        std::map<std::pair<int, int>, QImage> tiles, stale;
        ImagePtr image;
        std::shared_ptr<CImagePyramid> pyramid;
        QImage preview;
    };
    Old old{{}, {}, std::move(image_), std::move(pyramid_), {}};
    const bool sameImage = image && old.image == image && key.frame == frame_;
    if (sameImage && !tiles_.empty()) {
        // What was drawn stands in for the new set until it covers the view.
        old.tiles = std::exchange(stale_, std::move(tiles_));
        staleZoom_ = key_.zoom;
    } else {
        old.tiles = std::move(tiles_);
    }
    if (!sameImage) {
        old.stale = std::exchange(stale_, {});
        old.preview = std::exchange(preview_, QImage());
    }
    ReleaseInBackground(std::move(old));
    tiles_.clear();
    key_ = key;
    frame_ = key.frame;
    image_ = std::move(image);
    attributes_ = attributes;
    pyramid_ = (pyramid && pyramid->Source() == image_) ? std::move(pyramid) : nullptr;
    zoomedW_ = image_ ? int(std::ceil(image_->GetWidth() * key.zoom)) : 0;
    zoomedH_ = image_ ? int(std::ceil(image_->GetHeight() * key.zoom)) : 0;
}

void CImageTiles::Install(const TileKey& key, ImagePtr image, const ImageAttributes& attributes,
                          std::shared_ptr<CImagePyramid> pyramid,
                          std::map<std::pair<int, int>, QImage> tiles) {
    key_ = TileKey{};
    Prepare(key, std::move(image), attributes, std::move(pyramid));
    tiles_ = std::move(tiles);
}

std::map<std::pair<int, int>, QImage> CImageTiles::DrawAll(const Image& image,
                                                           const ImageAttributes& attributes,
                                                           CImagePyramid* pyramid, double zoom) {
    std::map<std::pair<int, int>, QImage> tiles;
    const int rows = int(std::ceil(std::ceil(image.GetHeight() * zoom) / kTile));
    const int columns = int(std::ceil(std::ceil(image.GetWidth() * zoom) / kTile));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            QImage t = DrawTile(image, attributes, pyramid, zoom, r, c);
            if (t.isNull()) return {};
            tiles[{r, c}] = std::move(t);
        }
    return tiles;
}

bool CImageTiles::Render(const QRect& area, double budgetMs, int64_t slicePixels) {
    if (!image_ || zoomedW_ <= 0 || zoomedH_ <= 0) return true;
    const QRect visible = area.intersected(QRect(0, 0, zoomedW_, zoomedH_));
    std::vector<std::pair<int, int>> missing = MissingTiles(visible);
    if (missing.empty()) return true;
    // Slices only where something stands in, for a change of more than `slicePixels`; a change
    // begun in slices is finished in slices.
    if (!HasStandIn()) {
        budgetMs = 0;
    } else if (budgetMs > 0 && !slicing_) {
        int64_t pixels = 0;
        for (const auto& [r, c] : missing) {
            const QRect t = QRect(c * kTile, r * kTile, kTile, kTile).intersected(visible);
            pixels += int64_t(t.width()) * t.height();
        }
        if (pixels <= slicePixels) budgetMs = 0;
    }
    // Nearest the middle of the view first, so that what the eye is on sharpens first.
    const QPoint mid = visible.center();
    auto distance = [&](const std::pair<int, int>& t) {
        const int dx = t.second * kTile + kTile / 2 - mid.x(), dy = t.first * kTile + kTile / 2 - mid.y();
        return int64_t(dx) * dx + int64_t(dy) * dy;
    };
    std::stable_sort(missing.begin(), missing.end(),
                     [&](const auto& a, const auto& b) { return distance(a) < distance(b); });

    const auto start = std::chrono::steady_clock::now();
    // The reduced copy the tiles are drawn from is made in bands as well.
    if (const int k = CImagePyramid::LevelFor(key_.zoom); budgetMs > 0 && pyramid_ && k >= 1)
        if (!pyramid_->MakeSome(k, budgetMs)) {
            slicing_ = true;
            return false;
        }
    size_t done = 0;
    std::vector<QImage> made(missing.size());
    while (done < missing.size()) {
        // Two at a time with a budget, all at once without one.
        const size_t end = budgetMs > 0 ? std::min(missing.size(), done + 2) : missing.size();
        // A tile's pixel costs about as much as four of a plain conversion: it is scaled and
        // filtered from the reduced copy.
        imaging::ParallelRows(int(end - done), uint64_t(end - done) * kTile * kTile * 4, [&](int a, int b) {
            for (size_t i = done + size_t(a); i < done + size_t(b); ++i)
                made[i] = DrawTile(*image_, attributes_, pyramid_.get(), key_.zoom, missing[i].first,
                                   missing[i].second);
        });
        done = end;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (budgetMs > 0 && ms >= budgetMs) break;
    }

    // Keep the memory bounded: far tiles go first when the budget is exceeded.
    if (Bytes() + done * size_t(kTile) * kTile * 4 > kTileBudget) {
        for (auto it = tiles_.begin(); it != tiles_.end();) {
            const QRect r(it->first.second * kTile, it->first.first * kTile, kTile, kTile);
            it = r.intersects(visible) ? std::next(it) : tiles_.erase(it);
        }
    }
    for (size_t i = 0; i < done; ++i)
        if (!made[i].isNull()) tiles_[missing[i]] = std::move(made[i]);
    slicing_ = done < missing.size();
    if (slicing_) return false;

    // The view is covered: what stood in is no longer needed, and a view of the whole image at a
    // small zoom is kept as the stand-in of later zooms.
    if (!stale_.empty()) ReleaseInBackground(std::exchange(stale_, {}));
    if (visible == QRect(0, 0, zoomedW_, zoomedH_) && zoomedW_ <= 2048 && zoomedH_ <= 2048 &&
        (preview_.isNull() || previewZoom_ != key_.zoom)) {
        QImage whole(zoomedW_, zoomedH_, QImage::Format_ARGB32_Premultiplied);
        whole.fill(Qt::transparent);
        QPainter p(&whole);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        ForEach(visible, [&](const QPoint& pos, const QImage& img) { p.drawImage(pos, img); });
        p.end();
        preview_ = std::move(whole);
        previewZoom_ = key_.zoom;
    }
    return true;
}

std::vector<std::pair<int, int>> CImageTiles::MissingTiles(const QRect& visible) const {
    std::vector<std::pair<int, int>> missing;
    if (visible.isEmpty()) return missing;
    for (int r = visible.top() / kTile; r <= visible.bottom() / kTile; ++r)
        for (int c = visible.left() / kTile; c <= visible.right() / kTile; ++c)
            if (!tiles_.count({r, c})) missing.push_back({r, c});
    return missing;
}

std::vector<QRect> CImageTiles::Missing(const QRect& area) const {
    const QRect visible = area.intersected(QRect(0, 0, zoomedW_, zoomedH_));
    std::vector<QRect> out;
    for (const auto& [r, c] : MissingTiles(visible))
        out.push_back(QRect(c * kTile, r * kTile, kTile, kTile).intersected(visible));
    return out;
}

void CImageTiles::DrawStandIn(QPainter& p, const QPointF& origin, double dpr) const {
    if (!preview_.isNull() && previewZoom_ > 0) {
        const double s = key_.zoom / previewZoom_ / dpr;
        p.drawImage(QRectF(origin.x(), origin.y(), preview_.width() * s, preview_.height() * s), preview_);
    }
    if (!stale_.empty() && staleZoom_ > 0) {
        const double s = key_.zoom / staleZoom_ / dpr;
        for (const auto& [pos, img] : stale_)
            p.drawImage(QRectF(origin.x() + pos.second * kTile * s, origin.y() + pos.first * kTile * s,
                               img.width() * s, img.height() * s),
                        img);
    }
}

void CImageTiles::Clear() {
    tiles_.clear();
    stale_.clear();
    preview_ = QImage();
    image_.reset();
    pyramid_.reset();
    key_ = TileKey{};
}

size_t CImageTiles::Bytes() const {
    size_t n = 0;
    for (const auto& [pos, img] : tiles_) n += size_t(img.sizeInBytes());
    return n;
}

} // namespace zerimo
