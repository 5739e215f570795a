/*
 * Shows the document's image in a scroll area and turns mouse, wheel, gesture and key input into
 * the view's tools: hand panning, crop selection, paint strokes, typed text and colour
 * replacement. Zoom lives in `state_`. Each change of zoom goes through ZoomChanged, which moves
 * the host's slider and resizes the scroll bars. Each paint is built from scratch in layers:
 * background, shadow, checkerboard, the image's tiles from the cache in `tiles_` and the pyramid,
 * the preview patch, the stroke, the typed line and the selection. ExpectDecode prepares an early
 * level before a decode, and the first PaintImage after it either takes that level or drops it.
 * Edits go to `doc_`, and the host is asked to refresh its enabling rules afterwards.
 */
#include "view/ZerimoView.h"

#include "document/Commands.h"
#include "document/ZerimoDoc.h"
#include "imaging/Graphics.h"
#include "imaging/LockedBits.h"
#include "io/DecodeChain.h"
#include "ops/ColorPicker.h"
#include "view/ImagePrint.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QStyle>
#include <QTapAndHoldGesture>
#include <QUrl>
#include <QWheelEvent>

#include <cmath>
#include <sys/stat.h>

namespace zerimo {

using namespace imaging;

namespace {

// The system colours the composition names, as the desktop's default scheme has them.
constexpr QRgb kGradientInactiveCaption = 0xFFD7E4F2;
constexpr uint32_t kGrayTextColorref = 0x006D6D6D; // 0x00BBGGRR

/// An image's pixels as a 32-bit QImage of their own.
QImage ToQImage(Image& image) {
    QImage out(int(image.GetWidth()), int(image.GetHeight()), QImage::Format_ARGB32);
    if (out.isNull()) return {};
    // The lock reads into this buffer, which is the QImage's own memory and stride, so the pixels
    // are converted straight into the result.
    BitmapData buffer;
    buffer.Scan0 = out.bits();
    buffer.Stride = int32_t(out.bytesPerLine());
    LockedBits read(image, ImageLockModeRead | ImageLockModeUserInputBuf, PixelFormat32bppARGB, nullptr,
                    buffer);
    // If the lock fails, the partly filled image is dropped and a null QImage comes back; callers
    // test isNull.
    return read.ok() ? out : QImage();
}

// 16×16 white with two grey 8×8 squares on one diagonal, so the tile repeated as a brush gives a
// checkerboard of 8-pixel squares.
QImage CheckerTile() {
    QImage tile(16, 16, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::white);
    QPainter p(&tile);
    p.fillRect(0, 0, 8, 8, QColor(0xD3, 0xD3, 0xD3));
    p.fillRect(8, 8, 8, 8, QColor(0xD3, 0xD3, 0xD3));
    return tile;
}

/// The Replace Color tool's cursor: a pipette whose tip is the hot spot.
QCursor EyedropperCursor() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The wide white stroke is drawn first and the narrower black one over the same line, leaving
    // a one-pixel white edge on each side so the stem shows on both dark and light pixels.
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(3, 28, 19, 12);
    p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(3, 28, 19, 12);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(23, 8), 5, 5);
    p.end();
    // The hot spot (2, 29) sits at the lower-left end of the stem, which is drawn from (3, 28).
    return QCursor(pm, 2, 29);
}

// An empty path is false without calling stat; any stat failure, such as a missing file or no
// permission, also counts as absent.
bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

} // namespace

CZerimoView::CZerimoView(CViewHost& host, CViewAppState app, QWidget* parent)
    : QAbstractScrollArea(parent), host_(host), app_(app) {
    setFrameShape(QFrame::NoFrame);
    // Every paint fills the whole viewport with the background first, so Qt need not clear it
    // beforehand.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    // Tracking delivers moves with no button held, which the Replace Color tool samples from.
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    // Drag events arrive at the viewport, so it must accept drops as well as the scroll area.
    viewport()->setAcceptDrops(true);
    // Pinch zooms in steps and tap-and-hold starts a hand drag; both are handled in GestureEvent.
    grabGesture(Qt::PinchGesture);
    grabGesture(Qt::TapAndHoldGesture);
    slideTimer_.setTimerType(Qt::CoarseTimer);
    connect(&slideTimer_, &QTimer::timeout, this, &CZerimoView::OnSlideTick);
    // The bars' page clicks are rerouted through OnScrollAction, which moves by a tenth of the
    // total instead of a page.
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { OnScrollAction(true, action); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { OnScrollAction(false, action); });
    SetScrollSizes();
    UpdateCursor(false);
    // Runs once per view, removing this user's drag-out files older than a day from the temp
    // directory.
    RemoveOldDragFiles();
}

CZerimoView::~CZerimoView() {
    // Dialogs that are children of the view go only after its members: their ends must no longer
    // reach the list of listeners.
    for (QObject* d : relabelListeners_) disconnect(d, &QObject::destroyed, this, nullptr);
}

// With no document both sizes are zero, which callers read as "no image".
void CZerimoView::ImageSize(uint32_t& w, uint32_t& h) const {
    w = h = 0;
    if (doc_) doc_->GetImageSize(w, h);
}

// ---- messages --------------------------------------------------------------------------------------

void CZerimoView::OnFitWindow() {
    uint32_t w, h;
    ImageSize(w, h);
    // The fitted image needs no scroll bars, so the client is measured without them.
    const QSize client = maximumViewportSize();
    // When Fit returns false, the slider and scroll bars are left as they are.
    if (!state_.Fit(w, h, client.width(), client.height())) return;
    ZoomChanged();
}

void CZerimoView::InvalidateImage() {
    // `generation_` is part of each TileKey, so bumping it makes the tile cache treat the same
    // image as new and render it again after its pixels changed in place.
    ++generation_;
    viewport()->update();
    host_.SyncAdjustmentDialogs();
}

void CZerimoView::AdoptPyramid(std::shared_ptr<CImagePyramid> pyramid) {
    pyramid_ = std::move(pyramid);
}

void CZerimoView::ExpectDecode() {
    // Measured without scroll bars and at the device pixel ratio, as a fitted first paint will be.
    const QSize client = maximumViewportSize();
    const double dpr = viewport()->devicePixelRatioF();
    early_.reset(); // stops watching first
    early_ = std::make_unique<CEarlyLevel>(client.width(), client.height(), dpr);
    // Early tiles are drawn only when the display adjustment does nothing; PaintImage installs
    // adopted tiles under the same condition.
    if (doc_ && doc_->displayAttributes.BitmapAdjustment().IsNoOp()) {
        ImageAttributes attributes = doc_->displayAttributes;
        attributes.SetWrapMode(WrapModeTileFlipXY, 0xFF000000, false); // as the paint draws
        early_->DrawTilesToo(attributes);
    }
    early_->Install();
}

// The tiles are held for one image at one zoom that includes the device pixel ratio. The next
// PaintImage either installs them or makes them unusable.
void CZerimoView::AdoptTiles(ImagePtr image, double zoom, std::map<std::pair<int, int>, QImage> tiles) {
    adoptedImage_ = std::move(image);
    adoptedZoom_ = zoom;
    adoptedTiles_ = std::move(tiles);
}

void CZerimoView::ZoomChanged() {
    int position = 0;
    // SyncSlider works out the slider position for the current zoom; the host's slider is moved
    // only when that differs from where it stands.
    if (state_.SyncSlider(host_.ZoomSliderPosition(), position)) host_.SetZoomPos(position, true);
    SetScrollSizes();
}

void CZerimoView::SetScrollSizes() {
    uint32_t w, h;
    ImageSize(w, h);
    // Without a loaded image of nonzero size, ScrollSizes is asked for an unloaded total.
    const bool loaded = doc_ && doc_->imageLoaded && w && h;
    ScrollSizes(loaded, w, h, state_.zoom, totalW_, totalH_);
    const QSize vs = maximumViewportSize();
    // A bar shows only when the total does not fit; a shown bar takes room from the other axis.
    bool needH = totalW_ > vs.width(), needV = totalH_ > vs.height();
    const int sbw = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Example: viewport 800×600, bar extent 16, total 810×590. The horizontal bar is needed (810 >
    // 800); it leaves 584 rows, so the vertical bar is needed too. The client is then 784×584, and
    // the maxima are 26 and 6.
    if (needH && !needV) needV = totalH_ > vs.height() - sbw;
    if (needV && !needH) needH = totalW_ > vs.width() - sbw;
    const int cw = vs.width() - (needV ? sbw : 0), ch = vs.height() - (needH ? sbw : 0);
    QScrollBar* hb = horizontalScrollBar();
    QScrollBar* vb = verticalScrollBar();
    const int maxX = std::max(0, totalW_ - cw), maxY = std::max(0, totalH_ - ch);
    // The range is set only when it differs, because PaintImage calls this on every paint.
    if (hb->maximum() != maxX) hb->setRange(0, maxX);
    if (vb->maximum() != maxY) vb->setRange(0, maxY);
    // The page is the visible client; a single step is a hundredth of the zoomed total, never
    // below 1.
    hb->setPageStep(std::max(1, cw));
    vb->setPageStep(std::max(1, ch));
    hb->setSingleStep(std::max(1, totalW_ / 100));
    vb->setSingleStep(std::max(1, totalH_ / 100));
}

// Qt has already moved the slider position by the page step when actionTriggered fires, but
// value() still holds the old position. Setting the slider position here replaces the step.
// Example: a total of 3000 pages by 300; Qt clamps the result to the range.
void CZerimoView::OnScrollAction(bool horizontal, int action) {
    QScrollBar* bar = horizontal ? horizontalScrollBar() : verticalScrollBar();
    const int total = horizontal ? totalW_ : totalH_;
    const int page = std::max(1, total / 10);
    if (action == QAbstractSlider::SliderPageStepAdd) bar->setSliderPosition(bar->value() + page);
    if (action == QAbstractSlider::SliderPageStepSub)
        bar->setSliderPosition(std::max(0, bar->value() - page));
}

// Both offsets are ignored: paintEvent and PaintImage read the bars' values directly.
void CZerimoView::scrollContentsBy(int, int) {
    // Every paint is composed from scratch; nothing is scrolled by copying pixels.
    viewport()->update();
}

void CZerimoView::resizeEvent(QResizeEvent* event) {
    // The base class runs first so the viewport already has its new size when the bars are
    // computed.
    QAbstractScrollArea::resizeEvent(event);
    SetScrollSizes();
}

// ---- zoom --------------------------------------------------------------------------------------------

void CZerimoView::OnZoomIn() {
    state_.ZoomIn();
    ZoomChanged();
    viewport()->update();
}

void CZerimoView::OnZoomOut() {
    state_.ZoomOut();
    ZoomChanged();
    viewport()->update();
}

QString CZerimoView::UpdateZoomPane(int sliderPosition) {
    // FollowSlider sets the zoom from the slider's position; only a change resizes the bars and
    // repaints. The zoom text is returned either way.
    if (state_.FollowSlider(sliderPosition)) {
        SetScrollSizes();
        viewport()->update();
    }
    return QString::fromStdString(ZoomText(state_.zoom));
}

bool CZerimoView::SizePaneText(QString& text) const {
    // Returns false when there is no document or it is busy, and the text is left untouched;
    // otherwise the text gives the selection's size, or the image's size when nothing is selected.
    if (!doc_ || doc_->busy) return false;
    if (state_.selection.IsEmpty()) {
        uint32_t w, h;
        ImageSize(w, h);
        text = QString::fromStdString(SizeText(int(w), int(h)));
    } else {
        text = QString::fromStdString(SizeText(state_.selection.Width(), state_.selection.Height()));
    }
    return true;
}

void CZerimoView::wheelEvent(QWheelEvent* event) {
    // Without Ctrl the base class scrolls. With Ctrl, each event is one zoom step whatever its
    // size, and a zero or negative vertical delta zooms out.
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    if (event->angleDelta().y() > 0)
        state_.ZoomIn();
    else
        state_.ZoomOut();
    ZoomChanged();
    viewport()->update();
    event->accept();
}

bool CZerimoView::viewportEvent(QEvent* event) {
    // Gestures are delivered to the viewport, so they are intercepted here rather than in event().
    if (event->type() == QEvent::Gesture) return GestureEvent(event);
    return QAbstractScrollArea::viewportEvent(event);
}

bool CZerimoView::GestureEvent(QEvent* e) {
    auto* event = static_cast<QGestureEvent*>(e);
    // The scale factor is the change since the previous update. Each update after the start that
    // changes it gives one zoom step in, above 1, or out.
    if (auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture))) {
        if (pinch->state() != Qt::GestureStarted &&
            (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)) {
            if (pinch->scaleFactor() > 1)
                state_.ZoomIn();
            else
                state_.ZoomOut();
            ZoomChanged();
        }
        event->accept(pinch);
    }
    if (auto* hold = static_cast<QTapAndHoldGesture*>(event->gesture(Qt::TapAndHoldGesture))) {
        // Only the start matters: it records the point and turns on hand panning when the Hand
        // tool is chosen and the point is inside the image.
        if (hold->state() == Qt::GestureStarted) {
            lastPoint_ = viewport()->mapFromGlobal(hold->position().toPoint());
            handDragging_ = InsideImage(lastPoint_) && app_.toolMode == tool::kHand;
        }
        event->accept(hold);
    }
    // All gesture events are consumed, even ones carrying neither gesture.
    return true;
}

// ---- mouse -----------------------------------------------------------------------------------------

bool CZerimoView::InsideImage(const QPoint& p) const {
    uint32_t w, h;
    ImageSize(w, h);
    // The drawn extent is the image size times the zoom, truncated; a point exactly on that edge
    // counts as inside.
    return p.x() <= int(w * state_.zoom) && p.y() <= int(h * state_.zoom);
}

void CZerimoView::UpdateCursor(bool dragging) {
    // A busy document shows the wait cursor whatever tool is chosen.
    if (doc_ && doc_->busy) {
        viewport()->setCursor(Qt::WaitCursor);
        return;
    }
    switch (app_.toolMode) {
    case tool::kHand:
        viewport()->setCursor(dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
        break;
    case tool::kText:
        viewport()->setCursor(Qt::IBeamCursor);
        break;
    case tool::kReplaceColor: {
        // Built once, the first time the tool's cursor is needed, and kept for the process.
        static const QCursor dropper = EyedropperCursor();
        viewport()->setCursor(dropper);
        break;
    }
    default:
        viewport()->setCursor(Qt::CrossCursor);
        break;
    }
}

void CZerimoView::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        // A right press only records the point; mouseMoveEvent starts the drag-out once the
        // pointer has moved the drag distance from it.
        lastPoint_ = p;
        return;
    }
    if (event->button() != Qt::LeftButton || !InsideImage(p)) return;
    UpdateCursor(true);
    // The view point plus the bars' values gives content coordinates, the space the selection is
    // kept in.
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    switch (app_.toolMode) {
    case tool::kHand:
        lastPoint_ = p;
        handDragging_ = true;
        break;
    case tool::kText:
        // A click ends the line being typed and starts a new one at the point.
        CommitText(true);
        caretPosition = p;
        caretShown = true;
        break;
    case tool::kReplaceColor:
        // Returns early because PickReplacement repaints itself and restores the previous tool.
        PickReplacement();
        return;
    case tool::kCrop:
        // A new rubber band only without a selection; with one, a press inside moves it.
        if (state_.selection.IsEmpty()) {
            selecting_ = true;
            selectStart_ = p + scroll;
        } else if (state_.selection.Contains(p.x() + scroll.x(), p.y() + scroll.y())) {
            lastPoint_ = p;
            handDragging_ = true;
        }
        break;
    default:
        break;
    }
    viewport()->update();
}

void CZerimoView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // Every move outside the zoomed image is ignored, including moves during a drag.
    if (!InsideImage(p)) return;
    // Only the right button may be held; the distance is the Manhattan length from the right
    // press.
    if (event->buttons() == Qt::RightButton &&
        (p - lastPoint_).manhattanLength() >= QApplication::startDragDistance()) {
        StartDragOut();
        return;
    }
    // A hover with the Replace Color tool updates the sampled colour and its status pane.
    if (event->buttons() == Qt::NoButton && app_.toolMode == tool::kReplaceColor) {
        SampleColor(p);
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    if (app_.toolMode == tool::kPaint && doc_) {
        // Every dot is 6 image pixels across: the stroke is committed in image coordinates.
        const double z = state_.zoom;
        strokeDots_.push_back(p);
        // Example: zoom 2, point (100, 50), scroll (40, 0) gives the image point (70, 25).
        doc_->strokePoints.push_back({float((p.x() + scroll.x()) / z), float((p.y() + scroll.y()) / z)});
        // The dot's radius on screen is 3×zoom; the two extra pixels cover antialiasing at the
        // dot's edge.
        const int r = int(3 * z) + 2;
        viewport()->update(QRect(p.x() - r, p.y() - r, 2 * r + 1, 2 * r + 1));
        return;
    }
    if (selecting_) {
        // The rectangle runs from the press point to the current point, both in content
        // coordinates. Normalize orders the corners, so dragging up or left still gives a positive
        // size.
        IntRect r{selectStart_.x(), selectStart_.y(), p.x() + scroll.x(), p.y() + scroll.y()};
        r.Normalize();
        state_.selection = r;
        viewport()->update();
        return;
    }
    if (!handDragging_) return;
    UpdateCursor(true);
    if (app_.toolMode == tool::kCrop) {
        // Moving the selection.
        const QPoint d = p - lastPoint_;
        // The delta moves all four edges alike and is not clamped here; paintEvent clips the right
        // and bottom edges to the image.
        state_.selection.left += d.x(), state_.selection.right += d.x();
        state_.selection.top += d.y(), state_.selection.bottom += d.y();
        lastPoint_ = p;
        viewport()->update();
        return;
    }
    QScrollBar* hb = horizontalScrollBar();
    QScrollBar* vb = verticalScrollBar();
    if (hb->maximum() > 0 && p.x() != lastPoint_.x()) {
        // The content moves with the pointer: moving right by d lowers the scroll value by d,
        // clamped to the bar's range.
        hb->setValue(std::clamp(hb->value() + (lastPoint_.x() - p.x()), 0, hb->maximum()));
        lastPoint_.setX(p.x());
    }
    // Small vertical jitter is ignored, but it is kept so that a slow drag still pans.
    if (vb->maximum() > 0 && std::abs(p.y() - lastPoint_.y()) > 2) {
        vb->setValue(std::clamp(vb->value() + (lastPoint_.y() - p.y()), 0, vb->maximum()));
        lastPoint_.setY(p.y());
    }
    viewport()->update();
}

void CZerimoView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    handDragging_ = false;
    selecting_ = false;
    if (app_.toolMode == tool::kPaint && doc_) {
        // The stroke collected in image coordinates is committed in the tool colour. The screen
        // dots are cleared so the overlay no longer draws them.
        doc_->CommitPaintStroke(toolColor);
        strokeDots_.clear();
        host_.UpdateCommandUI();
    }
    UpdateCursor(false);
    viewport()->update();
}

void CZerimoView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint p = event->position().toPoint();
    // A double click inside the selection crops through the host's command, so the command's
    // enabling rule applies; anywhere else it fits the window.
    if (!state_.selection.IsEmpty() && state_.selection.Contains(p.x(), p.y())) {
        host_.OnCommand(ID_CROP);
        return;
    }
    OnFitWindow();
    viewport()->update();
}

// ---- paint -----------------------------------------------------------------------------------------

void CZerimoView::paintEvent(QPaintEvent*) {
    // The elapsed time of the whole paint ends up in `lastPaintMs_`, and `paintCount_` counts
    // paints.
    QElapsedTimer timer;
    timer.start();
    QPainter p(viewport());
    const int cw = viewport()->width(), ch = viewport()->height();
    const bool slide = doc_ && doc_->slideShow;
    const bool full = app_.fullScreen != 0;
    uint32_t w, h;
    ImageSize(w, h);
    const bool loaded = doc_ && doc_->imageLoaded && w && h;
    // Full screen and the slide show fit every paint; done first so the layers below agree.
    if (loaded && (slide || full) && w > 10 && h > 10 && cw > 10 && ch > 10)
        state_.zoom = (w * (double(ch) / h) > cw) ? double(cw) / w : double(ch) / h;

    const int W = int(w * state_.zoom), H = int(h * state_.zoom);
    const int sx = horizontalScrollBar()->value(), sy = verticalScrollBar()->value();
    const PaintGeometry g = ComputePaintGeometry(w, h, state_.zoom, sx, sy, cw, ch, full);

    // Background.
    p.fillRect(0, 0, cw, ch, QColor::fromRgba(kGradientInactiveCaption));

    // Drop shadow: only its band beyond the image shows, so only that band is computed.
    if (loaded && !slide && !full && W > 0 && H > 0) {
        int cornerW, cornerH;
        ShadowCorner(W, H, cornerW, cornerH);
        // The colour's stored bytes land in the channels unswapped: 0x00BBGGRR read as RGB.
        const float sr = float((kGrayTextColorref >> 16) & 0xFF), sg = float((kGrayTextColorref >> 8) & 0xFF),
                    sb = float(kGrayTextColorref & 0xFF);
        // Each band is built as an image of just that rectangle, clipped to the client. Per pixel,
        // the colour blends from white toward grey and the alpha rises to 0xB4 as the coverage
        // goes from 0 to 1.
        auto band = [&](int x0, int y0, int x1, int y1) {
            x1 = std::min(x1, cw), y1 = std::min(y1, ch);
            if (x1 <= x0 || y1 <= y0) return;
            QImage img(x1 - x0, y1 - y0, QImage::Format_ARGB32);
            for (int y = y0; y < y1; ++y) {
                QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y - y0));
                for (int x = x0; x < x1; ++x) {
                    const float f = ShadowCoverage(x + 0.5f, y + 0.5f, cornerW, cornerH);
                    row[x - x0] = qRgba(int(255 + (sr - 255) * f), int(255 + (sg - 255) * f),
                                        int(255 + (sb - 255) * f), int(0xB4 * f + 0.5f));
                }
            }
            p.drawImage(x0, y0, img);
        };
        // The right band spans x from W to cornerW and the bottom band x from 4 to W, so the two
        // meet at x = W without overlapping.
        band(W, 4, cornerW, cornerH);
        band(4, H, W, cornerH);
    }

    // Transparency checkerboard under the image.
    if (loaded && !slide && doc_->hasTransparency && W > 0 && H > 0) {
        // Built once and kept for the process; as a brush it repeats from the painter's origin.
        static const QImage tile = CheckerTile();
        p.fillRect(QRect(int(g.dstX), 0, W, H), QBrush(tile));
    }

    // Layers after this one are drawn over the image.
    if (loaded) PaintImage(p, cw, ch);

    // The stroke being painted, until its release commits it into the image.
    if (!strokeDots_.empty()) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(toolColor));
        // The dots are centred on the view points as recorded, unlike `strokePoints`, which hold
        // image coordinates.
        const double d = 6 * state_.zoom;
        for (const QPoint& dot : strokeDots_) p.drawEllipse(QPointF(dot), d / 2, d / 2);
        p.restore();
    }
    // The line being typed, drawn as it will be committed, and the caret after it.
    if (caretShown) {
        p.save();
        p.setFont(textFont);
        const QFontMetrics fm(textFont);
        if (!pendingText.isEmpty()) {
            // The box is exactly the text's advance wide and one line high, and it is filled white
            // before the text is drawn.
            const QRect box(caretPosition, QSize(fm.horizontalAdvance(pendingText), fm.height()));
            p.fillRect(box, Qt::white);
            p.setPen(QColor::fromRgba(toolColor));
            p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, pendingText);
        }
        // The caret sits after the typed text, as CaretRect places it.
        p.fillRect(CaretRect(), Qt::gray);
        p.restore();
    }

    // The dimmed outside of the selection and its tracker.
    if (!state_.selection.IsEmpty()) {
        // The clamp to the zoomed image's right and bottom edges is stored back into the
        // selection, so Copy and the size pane see the clamped rectangle.
        state_.selection.right = std::min(state_.selection.right, W);
        state_.selection.bottom = std::min(state_.selection.bottom, H);
        // The tracker is the selection moved into viewport coordinates by subtracting the scroll
        // offset.
        state_.tracker = state_.selection;
        state_.tracker.left -= sx, state_.tracker.right -= sx;
        state_.tracker.top -= sy, state_.tracker.bottom -= sy;
        const QRect t(state_.tracker.left, state_.tracker.top, state_.selection.Width(),
                      state_.selection.Height());
        QPainterPath outside;
        outside.addRect(0, 0, cw, ch);
        QPainterPath inside;
        inside.addRect(t);
        // The client's rectangle minus the selection's is darkened with half-transparent black.
        p.fillPath(outside.subtracted(inside), QColor(0, 0, 0, 0x80));
        QPen pen(Qt::black, 1, Qt::DashLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Shrinking the rectangle by one keeps the one-pixel outline inside the selection's
        // rectangle.
        p.drawRect(t.adjusted(0, 0, -1, -1));
        p.setBrush(Qt::black);
        // Eight 6×6 handles, centred on the corners and the midpoints of the edges.
        for (const QPoint& c : {t.topLeft(), t.topRight(), t.bottomLeft(), t.bottomRight(),
                                QPoint(t.center().x(), t.top()), QPoint(t.center().x(), t.bottom()),
                                QPoint(t.left(), t.center().y()), QPoint(t.right(), t.center().y())})
            p.fillRect(QRect(c.x() - 3, c.y() - 3, 6, 6), Qt::black);
    }
    ++paintCount_;
    lastPaintMs_ = timer.nsecsElapsed() / 1e6;
}

void CZerimoView::PaintImage(QPainter& p, int cw, int ch) {
    uint32_t w, h;
    ImageSize(w, h);
    const int sx = horizontalScrollBar()->value(), sy = verticalScrollBar()->value();
    const PaintGeometry g = ComputePaintGeometry(w, h, state_.zoom, sx, sy, cw, ch, app_.fullScreen != 0);
    // paintEvent can set the zoom directly in full screen and in the slide show, so the bars are
    // brought in line on every paint.
    SetScrollSizes();
    doc_->displayAttributes.SetWrapMode(WrapModeTileFlipXY, 0xFF000000, false);

    // A preview, while one exists, is drawn instead of the document's bitmap.
    const ImagePtr image = doc_->previewImage ? doc_->previewImage : doc_->bitmap;
    if (!image) return;
    const double dpr = viewport()->devicePixelRatioF();
    // The key names the image object, its frame, the invalidation generation and the zoom in
    // device pixels; a change in any of them asks the cache for other tiles.
    const TileKey key{image.get(), image->ActiveFrame(), generation_, state_.zoom * dpr};
    // A pyramid belongs to one frame of one image; a new image gets one of its own.
    if (!pyramid_ || pyramid_->Source() != image || image->ActiveFrame() != 0 ||
        pyramid_->Source()->GetWidth() != w) {
        pyramid_ = std::make_shared<CImagePyramid>(image);
        // A reduced copy made while this image was decoded.
        int k = 0;
        CEarlyLevel::Tiles tiles;
        if (early_)
            if (ImagePtr level = early_->Take(*image, k, &tiles)) {
                pyramid_->Adopt(k, std::move(level));
                if (!tiles.tiles.empty()) AdoptTiles(image, tiles.zoom, std::move(tiles.tiles));
            }
    }
    // The early level serves only the first paint that reaches this point, whether it was taken or
    // not.
    early_.reset();
    // Adopted tiles go in only when they were made for this image at the key's zoom, the cache
    // does not already hold this key, and the adjustment does nothing.
    if (adoptedImage_ == image && adoptedZoom_ == key.zoom && !adoptedTiles_.empty() &&
        !(tiles_.Key() == key) && doc_->displayAttributes.BitmapAdjustment().IsNoOp())
        tiles_.Install(key, image, doc_->displayAttributes, pyramid_, std::move(adoptedTiles_));
    if (adoptedImage_ && adoptedImage_ != image) adoptedTiles_.clear();
    // Adopted tiles that were not installed in this paint can never be installed later, because
    // the image they belong to is forgotten here.
    adoptedImage_.reset();
    tiles_.Prepare(key, image, doc_->displayAttributes, pyramid_);

    // The visible part of the destination, in device pixels of the zoomed image.
    const QRectF dest(g.dstX, g.dstY, g.dstW, g.dstH);
    // Only the part of the zoomed image inside the client is rendered and drawn; off-screen
    // placement returns at once.
    const QRectF shown = dest.intersected(QRectF(0, 0, cw, ch));
    if (shown.isEmpty()) return;
    // The area is relative to the image's origin and in device pixels. Example: dpr 2, shown left
    // 100, origin 40 gives x = 120. toAlignedRect rounds outward.
    const QRect area = QRectF((shown.left() - g.originX) * dpr, (shown.top() - g.originY) * dpr,
                              shown.width() * dpr, shown.height() * dpr)
                           .toAlignedRect();
    // A change of zoom or adjustment that needs many new tiles is made over several paints, so
    // that none takes long: meanwhile what was drawn before stands in, scaled, and the rest follows
    // at once through the event loop.
    tilesComplete_ = tiles_.Render(area, kSliceBudgetMs, kSlicedPixels);
    p.save();
    p.setClipRect(shown);
    QRegion missing;
    if (!tilesComplete_) {
        // Missing tiles are mapped back to logical coordinates: origin plus the device rectangle
        // divided by dpr.
        for (const QRect& r : tiles_.Missing(area))
            missing +=
                QRectF(g.originX + r.x() / dpr, g.originY + r.y() / dpr, r.width() / dpr, r.height() / dpr)
                    .toAlignedRect();
        p.save();
        p.setClipRegion(missing, Qt::IntersectClip);
        tiles_.DrawStandIn(p, QPointF(g.originX, g.originY), dpr);
        p.restore();
        // Queued, so the next paint follows this one on the event loop and continues the
        // rendering.
        QMetaObject::invokeMethod(viewport(), qOverload<>(&QWidget::update), Qt::QueuedConnection);
    }
    tiles_.ForEach(area, [&](const QPoint& pos, const QImage& tile) {
        QImage t = tile;
        // At this ratio a tile of device pixels covers its logical size, which keeps it sharp on
        // high-density screens.
        t.setDevicePixelRatio(dpr);
        p.drawImage(QPointF(g.originX + pos.x() / dpr, g.originY + pos.y() / dpr), t);
    });
    // The patch is drawn over the tiles; without a fresh patch it is limited to the missing
    // region.
    PaintPreviewPatch(p, QPointF(g.originX, g.originY), missing);
    p.restore();
}

void CZerimoView::PaintPreviewPatch(QPainter& p, QPointF origin, const QRegion& missing) {
    const PreviewPatch& made = doc_->previewPatch;
    if (made.image) {
        // The conversion runs once per patch image; later paints reuse the cached QImage until the
        // document holds another.
        if (patchSource_ != made.image) {
            patch_ = ToQImage(*made.image);
            patchSource_ = made.image;
            patchRect_ = made.rect;
        }
    } else if (tilesComplete_ || !doc_->previewImage) {
        patch_ = QImage();
        patchSource_.reset();
        return;
    }
    if (patch_.isNull()) return;
    // Once the whole preview has come, the part stands in only where its tiles are still missing.
    p.save();
    if (!made.image) p.setClipRegion(missing, Qt::IntersectClip);
    const double z = state_.zoom;
    // The patch rectangle is in image pixels; times the zoom plus the origin gives its place on
    // screen.
    const QRectF target(origin.x() + patchRect_.X * z, origin.y() + patchRect_.Y * z, patchRect_.Width * z,
                        patchRect_.Height * z);
    if (target.size() == QSizeF(patch_.size())) {
        // At its own size it lands on the pixels the tiles would: no resampling.
        p.drawImage(target.topLeft(), patch_);
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, patch_);
    }
    p.restore();
    // Counts only paints of a patch the document still holds.
    if (made.image) ++patchPaintCount_;
}

// ---- posted work -----------------------------------------------------------------------------------

void CZerimoView::customEvent(QEvent* event) {
    // Events that are not CPostedEvent are ignored. A posted handler runs before the type's own
    // handling.
    auto* posted = dynamic_cast<CPostedEvent*>(event);
    if (!posted) return;
    if (posted->handler) posted->handler();
    switch (uint32_t(event->type())) {
    case WM_FITWINDOW:
        OnFitWindow();
        viewport()->update();
        break;
    case WM_BLURPART:
        viewport()->update();
        break;
    case WM_APP_COMMIT:
        UpdateCursor(false);
        InvalidateImage();
        host_.UpdateCommandUI();
        break;
    default:
        // Any other posted type counts as a change of the image's pixels.
        InvalidateImage();
        break;
    }
}

// ---- slide show ------------------------------------------------------------------------------------

void CZerimoView::OnSlideShow() {
    if (!doc_) return;
    // The command toggles: a running show stops.
    if (doc_->slideShow) {
        StopSlideShow();
        return;
    }
    doc_->slideShow = 1;
    // start() also restarts a running timer; the interval is the setting's seconds in
    // milliseconds.
    slideTimer_.start(int(app_.settings.slideSeconds) * 1000);
    viewport()->update();
}

void CZerimoView::StopSlideShow() {
    if (doc_) doc_->slideShow = 0;
    slideTimer_.stop();
    viewport()->update();
}

void CZerimoView::OnSlideTick() {
    // A modified document ends the show instead of moving on to the next file.
    if (!doc_ || doc_->IsModified()) {
        StopSlideShow();
        return;
    }
    doc_->OnGetNext();
    // The show also stops when the next image did not load, or when OnGetNext turned the show off.
    if (!doc_->imageLoaded || !doc_->slideShow) {
        StopSlideShow();
        return;
    }
    host_.UpdateCommandUI();
    viewport()->update();
}

// ---- printing --------------------------------------------------------------------------------------

void CZerimoView::OnFilePrint() {
    if (!doc_ || !doc_->imageLoaded) return;
    // A preview, while one exists, is printed instead of the bitmap, together with the display
    // attributes.
    const ImagePtr image = doc_->previewImage ? doc_->previewImage : doc_->GetBitmap();
    if (!image) return;
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;

    PrintImage(printer, *image, &doc_->displayAttributes);
}

// ---- properties ------------------------------------------------------------------------------------

void CZerimoView::OnProperties() {
    if (!doc_) return;
    const std::string& path = doc_->GetPathName();
    // The file manager's dialog is asked for only for an unmodified document whose file exists and
    // is not .tga. In every other case, and on any bus failure or error reply, the document's own
    // report is shown.
    if (!doc_->IsModified() && LowerExtension(path) != ".tga" && PathExists(path)) {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1", "ShowItemProperties");
        // ShowItemProperties takes a list of URIs and a startup id, left empty here.
        call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString()} << QString();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            // Blocks for at most 5000 ms; a timeout arrives as an error reply and falls through to
            // the report.
            const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
            if (reply.type() == QDBusMessage::ReplyMessage) return;
        }
    }
    host_.ShowMessage(doc_->BuildPropertiesReport(), MessageIcon::Information);
}

// ---- relabelling -----------------------------------------------------------------------------------

void CZerimoView::AddRelabelListener(QObject* dialog) {
    relabelListeners_.push_back(dialog);
    // The connection's context is the view, so the lambda is never called after the view is gone.
    connect(dialog, &QObject::destroyed, this, [this, dialog] {
        relabelListeners_.erase(std::remove(relabelListeners_.begin(), relabelListeners_.end(), dialog),
                                relabelListeners_.end());
    });
}

void CZerimoView::OnRelabel(const QString& culture) {
    // Each listener gets its own posted event, handled later on the event loop; nothing here waits
    // for them.
    for (QObject* d : relabelListeners_) QCoreApplication::postEvent(d, new QEvent(QEvent::Type(WM_RELABEL)));
    host_.ShowMessage(culture.toStdString(), MessageIcon::Information);
}

} // namespace zerimo

namespace zerimo {

// ---- adjustment dialogs ----------------------------------------------------------------------------

void CZerimoView::OnFilterChanged(uint32_t w) {
    if (!doc_) return;
    // The document applies the change, and then the open dialogs' controls are brought in line
    // with its new state.
    doc_->OnFilterChanged(w);
    host_.SyncAdjustmentDialogs();
}

void CZerimoView::OnBalanceChanged(uint32_t w) {
    if (!doc_) return;
    doc_->OnBalanceChanged(w);
    host_.SyncAdjustmentDialogs();
}

bool CZerimoView::PreviewShown() const {
    return doc_ && doc_->previewImage;
}

bool CZerimoView::ShownArea(imaging::Rect& area, double& zoom) const {
    if (!doc_ || !isVisible()) return false;
    uint32_t w, h;
    ImageSize(w, h);
    const QWidget* client = viewport();
    const PaintGeometry g =
        ComputePaintGeometry(w, h, state_.zoom, horizontalScrollBar()->value(), verticalScrollBar()->value(),
                             client->width(), client->height(), app_.fullScreen != 0);
    // The window's part of the drawn image, taken back to image pixels.
    const QRectF shown =
        QRectF(g.dstX, g.dstY, g.dstW, g.dstH).intersected(QRectF(0, 0, client->width(), client->height()));
    // A zero or negative zoom also returns false, before any division by it.
    if (shown.isEmpty() || state_.zoom <= 0) return false;
    const double z = state_.zoom;
    // The edges are floored and ceiled outward, then clamped to the image. Example: zoom 0.5,
    // shown left and origin both 10 give x0 = 0; a right edge of 410 gives x1 = ceil(400 / 0.5) =
    // 800, clamped to the image width.
    const int32_t x0 = std::max(0, int32_t(std::floor((shown.left() - g.originX) / z)));
    const int32_t y0 = std::max(0, int32_t(std::floor((shown.top() - g.originY) / z)));
    const int32_t x1 = std::min(int32_t(w), int32_t(std::ceil((shown.right() - g.originX) / z)));
    const int32_t y1 = std::min(int32_t(h), int32_t(std::ceil((shown.bottom() - g.originY) / z)));
    if (x1 <= x0 || y1 <= y0) return false;
    area = imaging::Rect{x0, y0, x1 - x0, y1 - y0};
    // The zoom is returned in device pixels, the same scale the TileKey uses.
    zoom = state_.zoom * client->devicePixelRatioF();
    return true;
}

} // namespace zerimo

namespace zerimo {

// ---- mouse tools -----------------------------------------------------------------------------------

QPoint CZerimoView::ScrollPosition() const {
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

QRect CZerimoView::CaretRect() const {
    const QFontMetrics fm(textFont);
    // The caret is an eighth of the font's average character width, never below 1, and one line
    // high, placed after the pending text.
    const int width = std::max(1, fm.averageCharWidth() / 8);
    return {caretPosition.x() + fm.horizontalAdvance(pendingText), caretPosition.y(), width, fm.height()};
}

void CZerimoView::OnPaintBrush() {
    if (app_.toolMode == tool::kText) caretShown = false; // the typed line stays
    app_.toolMode = tool::kPaint;
    UpdateCursor(false);
    uint32_t colour = toolColor;
    // A cancelled picker keeps the old colour; a picked one is made fully opaque.
    if (host_.PickColor(colour)) toolColor = colour | 0xFF000000u;
    viewport()->update();
}

void CZerimoView::OnTextTool() {
    app_.toolMode = tool::kText;
    UpdateCursor(false);
    // The dialog takes the font and the colour the text is written in.
    QFont font = textFont;
    // The result is not checked: the font and colour are taken as the dialog leaves them in either
    // case.
    host_.ChooseTextFont(font, toolColor);
    // The font shows as it is committed: without smoothing on the screen, smoothed in the image.
    font.setStyleStrategy(QFont::NoAntialias);
    textFont = font;
    viewport()->update();
}

void CZerimoView::OnReplaceColor() {
    // Remembered so that PickReplacement can return to this tool after the pick.
    previousTool = app_.toolMode;
    if (previousTool == tool::kText) caretShown = false;
    app_.toolMode = tool::kReplaceColor;
    UpdateCursor(false);
    viewport()->update();
}

void CZerimoView::OnLeaveTextTool() {
    if (app_.toolMode != tool::kText) return;
    // Only the caret is hidden; the typed line is kept.
    caretShown = false;
    viewport()->update();
}

void CZerimoView::OnTextCheckRefreshed() {
    // The typed line is dropped without being committed.
    if (pendingText.isEmpty() && !caretShown) return;
    pendingText.clear();
    caretShown = false;
    viewport()->update();
}

void CZerimoView::CommitText(bool endCaret) {
    if (!pendingText.isEmpty() && doc_) {
        // The committed text has the size it showed at this zoom.
        const double z = state_.zoom;
        // Example: a 24-pixel font at zoom 2 is committed 12 image pixels high.
        const int height = int(QFontInfo(textFont).pixelSize() / z);
        int style = imaging::FontStyleRegular;
        if (textFont.bold()) style |= imaging::FontStyleBold;
        if (textFont.italic()) style |= imaging::FontStyleItalic;
        const imaging::Font font(QFontInfo(textFont).family().toStdString(), float(height), style, UnitPixel);
        const QPoint scroll = ScrollPosition();
        // Scroll plus caret, divided by the zoom, gives the text's top-left corner in image
        // pixels.
        const PointF origin{float((scroll.x() + caretPosition.x()) / z),
                            float((scroll.y() + caretPosition.y()) / z)};
        doc_->CommitText(pendingText.toStdString(), font, origin, toolColor);
        host_.UpdateCommandUI();
    }
    // The typed line is cleared even when there is no document to commit it to.
    pendingText.clear();
    // Enter passes false so the caret stays shown for the next line.
    if (endCaret) caretShown = false;
    viewport()->update();
}

void CZerimoView::keyPressEvent(QKeyEvent* event) {
    if (app_.toolMode != tool::kText) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The line goes into the image and the next one starts a text height lower.
        CommitText(false);
        caretPosition.ry() += QFontMetrics(textFont).height();
        break;
    case Qt::Key_Backspace:
        // chop(1) on an empty line leaves it empty.
        pendingText.chop(1);
        break;
    default:
        // Keys without printable text, such as the arrows, go to the base class, which scrolls.
        if (event->text().isEmpty() || !event->text().at(0).isPrint()) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        pendingText += event->text();
        break;
    }
    // Typing before any click writes at the client origin.
    caretShown = true;
    viewport()->update();
}

void CZerimoView::SampleColor(const QPoint& p) {
    if (!doc_) return;
    const ImagePtr image = doc_->GetBitmap();
    if (!image) return;
    const QPoint scroll = ScrollPosition();
    const double z = state_.zoom;
    // The view point plus the scroll offset, divided by the zoom, gives the image pixel; points
    // outside the image leave the sampled colour as it was.
    const int x = int((p.x() + scroll.x()) / z), y = int((p.y() + 6 + scroll.y()) / z);
    if (x < 0 || y < 0 || x >= int(image->GetWidth()) || y >= int(image->GetHeight())) return;
    const Rect one{x, y, 1, 1};
    LockedBits lock(*image, ImageLockModeRead, PixelFormat32bppARGB, &one);
    if (!lock.ok()) {
        image->GetLastStatus();
        return;
    }
    // The single locked pixel is read as one 32-bit ARGB value.
    sampledColor = *reinterpret_cast<const uint32_t*>(lock.Row(0));
    lock.Unlock();
    // The status pane takes a COLORREF, so the ARGB value is converted first.
    host_.PaintColorPane(1, ColorRefFromArgb(sampledColor));
}

void CZerimoView::PickReplacement() {
    // The sampled colour, made opaque, is the colour to replace and the picker's starting colour.
    toolColor = sampledColor | 0xFF000000u;
    uint32_t replacement = toolColor;
    // Only an accepted pick replaces colours; a cancelled one still makes the sample the tool
    // colour.
    if (host_.PickColor(replacement) && doc_) {
        replacement |= 0xFF000000u;
        doc_->ReplaceColors(toolColor, replacement);
        toolColor = replacement;
        host_.UpdateCommandUI();
    }
    // The previous tool comes back whether or not anything was replaced.
    app_.toolMode = previousTool;
    UpdateCursor(false);
    viewport()->update();
}

} // namespace zerimo
