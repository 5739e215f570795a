// The view's side of drag-and-drop and the clipboard: the drop target, Copy and Paste through
// QClipboard, and the drag of the image's file out of the window. What is read or written lives
// below the user interface (document/DropSource, document/ClipboardDib); this file only adapts Qt.

#include "view/ZerimoView.h"

#include "document/ClipboardDib.h"
#include "document/Commands.h"
#include "document/Download.h"
#include "document/DropSource.h"
#include "document/ZerimoDoc.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

#include <cstdlib>
#include <map>
#include <unistd.h>

namespace zerimo {

namespace {

/// A Qt offer read as the core reads offers.
class QtMimeSource final : public MimeSource {
  public:
    explicit QtMimeSource(const QMimeData* data) : data_(data) {}
    bool Has(const std::string& mime) const override {
        return data_ && data_->hasFormat(QString::fromStdString(mime));
    }
    std::string Data(const std::string& mime) const override {
        if (!data_) return {};
        const QByteArray bytes = data_->data(QString::fromStdString(mime));
        return bytes.toStdString();
    }
    std::vector<std::string> Formats() const override {
        std::vector<std::string> out;
        if (data_)
            for (const QString& f : data_->formats()) out.push_back(f.toStdString());
        return out;
    }

  private:
    const QMimeData* data_;
};

/// What Copy puts on the clipboard: the formats are offered at once and each is encoded only when
/// a program asks for it, so Copy of a large image returns at once.
class CCopyMimeData final : public QMimeData {
  public:
    CCopyMimeData(ImagePtr image, std::vector<std::string> formats)
        : image_(std::move(image)), formats_(std::move(formats)) {}
    QStringList formats() const override {
        QStringList out;
        for (const auto& f : formats_) out << QString::fromStdString(f);
        return out;
    }
    bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

  protected:
    QVariant retrieveData(const QString& mime, QMetaType) const override {
        const std::string m = mime.toStdString();
        if (!hasFormat(mime) || !image_) return {};
        auto hit = encoded_.find(m);
        if (hit == encoded_.end()) {
            const std::string bytes = EncodeCopyFormat(*image_, m);
            hit = encoded_.emplace(m, QByteArray(bytes.data(), qsizetype(bytes.size()))).first;
        }
        return hit->second;
    }

  private:
    ImagePtr image_;
    std::vector<std::string> formats_;
    mutable std::map<std::string, QByteArray> encoded_;
};

/// Esc while a download runs cancels it; the window keeps painting meanwhile.
class CEscapeWatch final : public QObject {
  public:
    CEscapeWatch() { qApp->installEventFilter(this); }
    ~CEscapeWatch() override { qApp->removeEventFilter(this); }
    bool pressed = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            pressed = true;
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

std::unique_ptr<imaging::Stream> DownloadCancellable(const std::string& url) {
    CEscapeWatch esc;
    DownloadLimits limits;
    limits.cancelled = [&esc] { return esc.pressed; };
    return DownloadUrl(url, limits);
}

constexpr char kDragPrefix[] = "Zerimo";

} // namespace

void CZerimoView::RemoveOldDragFiles() {
    // Files dragged out of earlier runs: the receiving program has long copied them.
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    const QDir temp(QDir::tempPath());
    for (const QFileInfo& f : temp.entryInfoList(
             {QString(kDragPrefix) + "??????.png", QString(kDragPrefix) + "??????.jpg"}, QDir::Files))
        if (f.lastModified() < dayAgo && f.ownerId() == uint(getuid())) QFile::remove(f.absoluteFilePath());
}

DropHooks CZerimoView::MakeDropHooks() {
    DropHooks hooks;
    hooks.services.download = DownloadCancellable;
    hooks.services.openDocument = [this](const std::string& path) {
        if (doc_) doc_->OpenDocumentFile(path, true);
    };
    hooks.waitCursor = [](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    hooks.pasteIntoTextTool = [this](const std::string& text) {
        if (app_.toolMode != tool::kText) return false;
        // The pasted text replaces what was typed and goes into the image at once.
        pendingText = QString::fromStdString(text);
        CommitText(true);
        return true;
    };
    return hooks;
}

void CZerimoView::OnEditCopy() {
    if (!doc_) return;
    ImagePtr image;
    if (!state_.selection.IsEmpty()) {
        const IntRect& s = state_.selection;
        const double z = state_.zoom;
        const imaging::RectF area{float(std::max(0, s.left) / z), float(std::max(0, s.top) / z),
                                  float(s.Width() / z), float(s.Height() / z)};
        image = CopySource(*doc_, &area);
    } else {
        image = CopySource(*doc_, nullptr);
    }
    if (!image || !imaging::Image::Usable(image)) return;
    QGuiApplication::clipboard()->setMimeData(new CCopyMimeData(image, CopyFormats(doc_->hasTransparency)));
}

void CZerimoView::OnEditPaste() {
    if (!doc_) return;
    const QtMimeSource offer(QGuiApplication::clipboard()->mimeData());
    PasteIntoDocument(*doc_, offer, MakeDropHooks());
    host_.UpdateCommandUI();
    viewport()->update();
}

void CZerimoView::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void CZerimoView::dragMoveEvent(QDragMoveEvent* event) {
    const QtMimeSource offer(event->mimeData());
    const DropEffect effect = DragOverEffect(offer);
    if (effect == DropEffect::None || (doc_ && doc_->busy)) {
        event->ignore();
        return;
    }
    const Qt::DropAction wanted = effect == DropEffect::Copy ? Qt::CopyAction : Qt::LinkAction;
    // Some sources offer copy only; the drop is the same either way.
    event->setDropAction(event->possibleActions() & wanted ? wanted : event->proposedAction());
    event->accept();
}

void CZerimoView::dropEvent(QDropEvent* event) {
    if (!doc_ || doc_->busy) {
        event->ignore();
        return;
    }
    const QtMimeSource offer(event->mimeData());
    const bool loaded = DropOnDocument(*doc_, offer, MakeDropHooks());
    host_.UpdateCommandUI();
    viewport()->update();
    if (loaded)
        event->acceptProposedAction();
    else
        event->ignore();
}

void CZerimoView::StartDragOut() {
    if (!doc_ || doc_->busy) return;
    std::string path = doc_->GetPathName();
    if (doc_->IsModified()) {
        ImagePtr image = doc_->previewImage ? doc_->previewImage : doc_->GetBitmap();
        if (!image) return;
        const char* ext = doc_->hasTransparency ? ".png" : ".jpg";
        imaging::MemoryStream encoded;
        if (image->Save(encoded, doc_->saveAsTypes.EncoderFor(ext), nullptr) != imaging::Ok) return;
        std::string name = QDir::tempPath().toStdString() + "/" + kDragPrefix + "XXXXXX" + ext;
        const int fd = mkstemps(name.data(), 4);
        if (fd < 0) return;
        const auto& bytes = encoded.Bytes();
        const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        ::close(fd);
        if (!written) {
            QFile::remove(QString::fromStdString(name));
            return;
        }
        path = name;
    }
    if (path.empty() || !QFileInfo(QString::fromStdString(path)).isFile()) return;
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    auto* data = new QMimeData;
    data->setUrls({url});
    // GNOME's file managers read this list when the drop is a copy.
    data->setData("x-special/gnome-copied-files", "copy\n" + url.toEncoded());
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

} // namespace zerimo
