#pragma once
/// The one view of the document's image: paint composition, zoom by commands, wheel, slider and
/// gestures, fitting, scrolling, the hand and crop tools' mouse handling, the slide show, printing
/// and the Properties command. Work posted by other threads arrives as events whose type is the
/// message's number.

#include "view/ImageTiles.h"
#include "view/ViewHost.h"
#include "view/ViewMath.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFont>
#include <QPoint>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;

namespace zerimo {

class CZerimoDoc;
struct DropHooks;

/// A handler posted to the view from any thread; its type is the message number.
class CPostedEvent : public QEvent {
  public:
    CPostedEvent(uint32_t message, std::function<void()> handler)
        : QEvent(QEvent::Type(message)), handler(std::move(handler)) {}
    std::function<void()> handler;
};

class CZerimoView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    CZerimoView(CViewHost& host, CViewAppState app, QWidget* parent = nullptr);
    ~CZerimoView() override;

    void SetDocument(CZerimoDoc* doc) { doc_ = doc; }
    CViewState& State() { return state_; }

    // ---- messages ----
    /// WM_FITWINDOW.
    void OnFitWindow();
    /// The image or its attributes changed in place: scaled copies are made again.
    void InvalidateImage();
    /// A pyramid of `image` made by the preloader, for the first paints of it.
    void AdoptPyramid(std::shared_ptr<CImagePyramid> pyramid);
    /// The document is about to decode a file on this thread: the reduced copy of its fitted view
    /// is made beside the decoding.
    void ExpectDecode();
    /// Tiles of `image`'s fitted view drawn ahead, used when the view shows it at that zoom.
    void AdoptTiles(ImagePtr image, double zoom, std::map<std::pair<int, int>, QImage> tiles);

    // ---- commands ----
    void OnZoomIn();
    void OnZoomOut();
    void OnSlideShow();
    void StopSlideShow();
    void OnFilePrint();
    void OnProperties();
    /// Copy: the image or the selection, each clipboard format encoded when it is asked for.
    void OnEditCopy();
    /// Paste: the first usable kind the clipboard offers, with an undo step.
    void OnEditPaste();
    /// Drag-out files older than a day, left in the temporary folder by earlier runs, are removed.
    static void RemoveOldDragFiles();
    /// WM_RELABEL: forwards to the modeless dialogs that listen, then shows the culture text.
    void OnRelabel(const QString& culture);
    /// Modeless dialogs that relabel themselves on WM_RELABEL register here.
    void AddRelabelListener(QObject* dialog);

    // ---- adjustments ----
    /// WM_FILTERCHANGED and WM_BALANCECHANGED, sent by the dialogs.
    void OnFilterChanged(uint32_t w);
    void OnBalanceChanged(uint32_t w);
    /// A blur or sharpen result is shown in place of the image.
    bool PreviewShown() const;
    /// The part of the image in the window, in image pixels, and the zoom; false when none is.
    bool ShownArea(imaging::Rect& area, double& zoom) const;

    // ---- mouse tools ----
    /// Paint Brush: the tool, then the colour picker for its colour.
    void OnPaintBrush();
    /// Text: the tool, then the dialog of its font and colour.
    void OnTextTool();
    /// Replace Color: the eyedropper for one pick.
    void OnReplaceColor();
    /// Arrow: leaving the text tool ends the caret.
    void OnLeaveTextTool();
    /// The View menu opens: the typed line is discarded and the caret ends.
    void OnTextCheckRefreshed();
    /// Commits the typed line into the image; `endCaret` hides the caret as well.
    void CommitText(bool endCaret);
    /// Paint and text colour (ARGB), and the colour under the eyedropper.
    uint32_t toolColor = 0xFF000000;
    uint32_t sampledColor = 0xFF000000;
    char previousTool = 'A';
    /// The text tool's font at screen size; the caret's place in client pixels.
    QFont textFont;
    QString pendingText;
    QPoint caretPosition;
    bool caretShown = false;

    // ---- idle-time updates of the status panes ----
    /// Zoom pane 143: the slider check, then the zoom text.
    QString UpdateZoomPane(int sliderPosition);
    /// Size pane 148: empty when nothing is to change (busy).
    bool SizePaneText(QString& text) const;

    /// The image size for the document's current image.
    void ImageSize(uint32_t& w, uint32_t& h) const;
    /// Milliseconds the last paint took, for the benchmarks.
    double LastPaintMs() const { return lastPaintMs_; }
    int PaintCount() const { return paintCount_; }
    /// Paints that drew a blur preview's part made first, and the image the last paint showed.
    int PatchPaintCount() const { return patchPaintCount_; }
    const imaging::Image* PaintedImage() const { return tiles_.Key().image; }
    /// Whether the last paint showed every tile of the view (not a stand-in of part of it).
    bool TilesComplete() const { return tilesComplete_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void customEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void ZoomChanged();
    void SetScrollSizes();
    bool InsideImage(const QPoint& p) const;
    void UpdateCursor(bool dragging);
    bool GestureEvent(QEvent* event);
    void PaintImage(class QPainter& p, int cw, int ch);
    void OnSlideTick();
    /// Page and line steps of the scroll bars: a tenth of the total and a tenth of that.
    void OnScrollAction(bool horizontal, int action);
    QPoint ScrollPosition() const;
    /// The eyedropper: the image pixel six screen pixels below the point.
    void SampleColor(const QPoint& p);
    void PickReplacement();
    QRect CaretRect() const;
    /// The wait cursor, the download (Esc cancels), the application's open and the text tool.
    DropHooks MakeDropHooks();
    /// Drags the document's file, or a temporary copy of the modified image, out of the window.
    void StartDragOut();

    CViewHost& host_;
    CViewAppState app_;
    CZerimoDoc* doc_ = nullptr;
    CViewState state_;
    CImageTiles tiles_;
    bool tilesComplete_ = true;
    /// Draws the blur or sharpen part made first over the image, whose pixel (0, 0) is at `origin`.
    void PaintPreviewPatch(QPainter& p, QPointF origin, const QRegion& missing);
    /// The blur or sharpen part made first, as drawn: it stands over the image until the whole
    /// preview has come and its tiles cover the window.
    ImagePtr patchSource_;
    int patchPaintCount_ = 0;
    QImage patch_;
    imaging::Rect patchRect_;
    // Tiles of more than this many device pixels missing at once are made a few per paint.
    static constexpr int64_t kSlicedPixels = 1 << 20;
    static constexpr double kSliceBudgetMs = 8;
    std::shared_ptr<CImagePyramid> pyramid_;
    std::unique_ptr<CEarlyLevel> early_;
    ImagePtr adoptedImage_;
    double adoptedZoom_ = 0;
    std::map<std::pair<int, int>, QImage> adoptedTiles_;
    uint64_t generation_ = 1;
    QTimer slideTimer_; // timer 302
    QPoint lastPoint_;
    bool handDragging_ = false;
    bool selecting_ = false;
    QPoint selectStart_;
    int totalW_ = 100, totalH_ = 100;
    std::vector<QObject*> relabelListeners_;
    std::vector<QPoint> strokeDots_; // the stroke being painted, in client pixels
    double lastPaintMs_ = 0;
    int paintCount_ = 0;
};

} // namespace zerimo
