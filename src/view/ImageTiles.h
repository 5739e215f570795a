#pragma once
/// The scaled copy of the shown image for the current zoom, kept as tiles of the zoomed image so
/// that a paint only blits what is visible. Tiles are drawn by the image layer with high-quality
/// bicubic scaling through the display attributes, from a box-filtered half-size pyramid of the
/// image, so that a strong reduction samples a few times fewer pixels. A pending colour adjustment is
/// applied to the reduced pixels too: the preview of a slider follows it at once on large images,
/// while the bake still adjusts every pixel of the image.

#include "imaging/Image.h"
#include "imaging/ImageAttributes.h"

#include <QImage>
#include <QPainter>
#include <QRect>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zerimo {

using ImagePtr = std::shared_ptr<imaging::Image>;

/// Box-filtered halvings of one frame of an image, in 32bppARGB; level k (1-based) is 2^k times
/// smaller. Built on demand; safe to build on another thread while nobody draws from it.
class CBoxReduction;
class CImagePyramid {
  public:
    explicit CImagePyramid(ImagePtr source);
    ~CImagePyramid();
    /// Level k >= 1, built with the ones before it; null when the image cannot be read.
    ImagePtr Level(int k);
    /// Takes `level` as level k when that is not there yet.
    void Adopt(int k, ImagePtr level);
    /// Makes level k for about `budgetMs` when it is not there; true when Level(k) is at hand.
    bool MakeSome(int k, double budgetMs);
    const ImagePtr& Source() const { return source_; }
    /// The level drawing at `zoom` through `attributes` starts from (0: the image itself).
    static int LevelFor(double zoom);

  private:
    std::unique_ptr<CBoxReduction> StartLevel(int k);
    ImagePtr source_;
    std::map<int, ImagePtr> levels_;
    std::unique_ptr<CBoxReduction> partial_; // a level being made in bands
    std::mutex mutex_;
};

/// The reduced copy that the fitted view of a large 24-bit image is drawn from, made while the image
/// is decoded on this thread: installed as the thread's row observer, it reduces every band of rows
/// on a thread of its own as soon as the decoder has finished it, so that the first view of a
/// photograph opened without preloading does not wait for a pass over all its pixels.
class CEarlyLevel final : public imaging::RowObserver {
  public:
    /// For a view whose client is `clientW` x `clientH` at `dpr` device pixels to one.
    CEarlyLevel(int clientW, int clientH, double dpr);
    ~CEarlyLevel() override;
    CEarlyLevel(const CEarlyLevel&) = delete;
    CEarlyLevel& operator=(const CEarlyLevel&) = delete;
    /// Watches the next decode on this thread.
    void Install();
    void RowsDecoded(const imaging::Surface& pixels, uint32_t rows) override;
    /// Also draws the tiles of the fitted view from the copy, through `attributes`, each row of
    /// tiles as soon as the rows of the copy it needs are made.
    void DrawTilesToo(const imaging::ImageAttributes& attributes);
    /// Tiles of the fitted view: the device zoom they were drawn at and the tiles.
    struct Tiles {
        double zoom = 0;
        std::map<std::pair<int, int>, QImage> tiles;
    };
    /// The copy, as pyramid level `k`, when `image` is the bitmap that was decoded and its pixels
    /// are still those (with the tiles when asked for); null otherwise.
    ImagePtr Take(imaging::Image& image, int& k, Tiles* tiles = nullptr);

  private:
    void Run();
    void DrawReadyTiles(uint32_t levelRows, bool all);
    void Uninstall();
    int clientW_, clientH_;
    double dpr_;
    std::mutex mutex_;
    std::condition_variable wake_;
    const uint8_t* base_ = nullptr; // rows of the decoded bitmap
    size_t stride_ = 0;
    uint32_t w_ = 0, h_ = 0;
    uint32_t rowsReady_ = 0;
    uint32_t announced_ = 0; // rows passed on to the reducing thread
    static constexpr uint32_t kWakeRows = 256;
    bool stop_ = false;
    int k_ = 0;
    ImagePtr level_;
    bool levelDone_ = false;
    bool drawTiles_ = false;
    imaging::ImageAttributes attributes_;
    double tileZoom_ = 0;
    int tileRows_ = 0; // rows of tiles drawn
    std::map<std::pair<int, int>, QImage> tiles_;
    std::thread thread_;
};

/// What the tiles are made of; a change of any part starts a new set.
struct TileKey {
    const imaging::Image* image = nullptr;
    uint32_t frame = 0;
    uint64_t generation = 0; // bumped when the image or the attributes change in place
    double zoom = 0;         // device pixels per image pixel
    friend bool operator==(const TileKey&, const TileKey&) = default;
};

class CImageTiles {
  public:
    static constexpr int kTile = 256;

    /// Starts a new set when `key` differs from the current one. `pyramid` may be null (or belong
    /// to another image, then it is ignored).
    void Prepare(const TileKey& key, ImagePtr image, const imaging::ImageAttributes& attributes,
                 std::shared_ptr<CImagePyramid> pyramid);
    /// Makes the tiles that meet `area` (device pixels of the zoomed image) on up to two threads:
    /// all of them, or, with `budgetMs` > 0, something standing in (see DrawStandIn) and more than
    /// `slicePixels` missing, pairs of them until that time has passed (at least one pair); the
    /// paints after one left tiles out go on in slices. Returns whether every tile of `area` is there.
    bool Render(const QRect& area, double budgetMs = 0, int64_t slicePixels = 0);
    /// Whether something of this image can stand in for tiles not made yet (see DrawStandIn).
    bool HasStandIn() const { return !stale_.empty() || !preview_.isNull(); }
    /// The parts of `area` whose tiles are not made yet, in device pixels of the zoomed image.
    std::vector<QRect> Missing(const QRect& area) const;
    /// Draws, scaled to the current zoom, what was drawn of this image before (the tiles of the
    /// previous zoom or adjustment, and a small copy of the whole image) with the zoomed image's
    /// top-left corner at `origin` in the painter's coordinates and `dpr` device pixels to one.
    void DrawStandIn(QPainter& p, const QPointF& origin, double dpr) const;
    /// The tiles that meet `area` with their positions in device pixels of the zoomed image.
    template <typename F> void ForEach(const QRect& area, F&& draw) const {
        for (const auto& [pos, img] : tiles_) {
            const QRect r(pos.second * kTile, pos.first * kTile, img.width(), img.height());
            if (r.intersects(area)) draw(r.topLeft(), img);
        }
    }
    /// Tiles made elsewhere (by the preloader) for `key`.
    void Install(const TileKey& key, ImagePtr image, const imaging::ImageAttributes& attributes,
                 std::shared_ptr<CImagePyramid> pyramid, std::map<std::pair<int, int>, QImage> tiles);
    /// Every tile of the zoomed image, for an image that is not shown yet.
    static std::map<std::pair<int, int>, QImage> DrawAll(const imaging::Image& image,
                                                         const imaging::ImageAttributes& attributes,
                                                         CImagePyramid* pyramid, double zoom);
    const TileKey& Key() const { return key_; }
    void Clear();
    /// Bytes held by the tiles.
    size_t Bytes() const;
    /// Width and height of the zoomed image in device pixels.
    int ZoomedWidth() const { return zoomedW_; }
    int ZoomedHeight() const { return zoomedH_; }

    /// Draws one tile of the zoomed `width` x `height` image from `source`, its pyramid level k (0:
    /// the image itself).
    static QImage DrawTileFrom(const imaging::Image& source, int k, uint32_t width, uint32_t height,
                               const imaging::ImageAttributes& attributes, double zoom, int row, int column);
    /// Draws one tile (row, column) of `key`'s zoomed image; a null image when drawing failed.
    static QImage DrawTile(const imaging::Image& image, const imaging::ImageAttributes& attributes,
                           CImagePyramid* pyramid, double zoom, int row, int column);

  private:
    TileKey key_;
    ImagePtr image_;
    imaging::ImageAttributes attributes_;
    std::shared_ptr<CImagePyramid> pyramid_;
    std::map<std::pair<int, int>, QImage> tiles_; // (row, column)
    int zoomedW_ = 0, zoomedH_ = 0;
    /// (row, column) of the tiles that meet `visible` (within the zoomed image) and are not made.
    std::vector<std::pair<int, int>> MissingTiles(const QRect& visible) const;
    // The last set of this image and frame at another zoom or adjustment, kept until the current
    // set covers what is shown, and a copy of the whole image at a small zoom.
    std::map<std::pair<int, int>, QImage> stale_;
    double staleZoom_ = 0;
    QImage preview_;
    double previewZoom_ = 0;
    uint32_t frame_ = 0;
    bool slicing_ = false; // the last Render left tiles of a change for the next ones
};

} // namespace zerimo
