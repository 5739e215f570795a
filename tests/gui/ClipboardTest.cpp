// Copy, Paste and drops through the real window: the command rules, the formats offered to other
// programs, the text tool taking pasted text, and a file dropped on the view.
#include "WindowFixture.h"

#include "document/Commands.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace zerimo {
namespace {

// Helpers: Save writes an image into the test's temporary folder and returns its path, and Solid
// makes a one-colour image, RGB32 unless another format is given.
struct ClipboardFixture : WindowFixture {
    QString Save(const QImage& img, const QString& name) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path));
        return path;
    }
    QImage Solid(int w, int h, QRgb colour, QImage::Format format = QImage::Format_RGB32) {
        QImage img(w, h, format);
        img.fill(colour);
        return img;
    }
    // Reads the document's image size into w and h.
    void Size(uint32_t& w, uint32_t& h) { doc->GetImageSize(w, h); }
};

// Copy and Paste both have handlers and are enabled on a new document; while the document is busy,
// Copy stays enabled and Paste turns off.
TEST_F(ClipboardFixture, CopyAndPasteFollowTheCommandRules) {
    doc->OnNewDocument();
    frame->UpdateCommandUI();
    EXPECT_TRUE(frame->HasHandler(ID_EDIT_COPY));
    EXPECT_TRUE(frame->HasHandler(ID_EDIT_PASTE));
    EXPECT_TRUE(frame->QueryState(ID_EDIT_COPY).enabled);
    EXPECT_TRUE(frame->QueryState(ID_EDIT_PASTE).enabled);
    // busy is set by hand and put back to 0 before the test ends.
    doc->busy = 1;
    EXPECT_TRUE(frame->QueryState(ID_EDIT_COPY).enabled);
    EXPECT_FALSE(frame->QueryState(ID_EDIT_PASTE).enabled);
    doc->busy = 0;
}

// An opaque image is offered as PNG and BMP, one with alpha 0x80 as PNG only; every offered format
// must decode to the same size and the same pixel at (3, 2).
TEST_F(ClipboardFixture, CopyOffersFormatsByTransparencyWithTheSamePixels) {
    const struct {
        QImage image;
        QStringList formats;
    } cases[] = {
        {Solid(7, 5, 0xFF336699), {"image/png", "image/bmp"}},
        {Solid(7, 5, 0x80336699, QImage::Format_ARGB32), {"image/png"}},
    };
    for (const auto& c : cases) {
        // Both cases save to c.png, the second overwriting the first before it is opened.
        ASSERT_TRUE(doc->OpenDocumentFile(Save(c.image, "c.png").toStdString()));
        frame->OnCommand(ID_EDIT_COPY);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        ASSERT_TRUE(data);
        EXPECT_EQ(data->formats(), c.formats);
        for (const QString& f : c.formats) {
            const QImage back = QImage::fromData(data->data(f));
            ASSERT_EQ(back.size(), c.image.size()) << f.toStdString();
            EXPECT_EQ(back.pixel(3, 2), c.image.pixel(3, 2)) << f.toStdString();
        }
    }
}

TEST_F(ClipboardFixture, PasteTakesAnImageAndTheTextToolTakesText) {
    doc->OnNewDocument();
    // setMimeData hands the object to the clipboard, which owns it from then on, so it is made
    // with new and never deleted here.
    auto* offer = new QMimeData;
    QByteArray png;
    {
        // The offer holds the bytes of a real PNG file of the 3×2 green image.
        QImage img = Solid(3, 2, 0xFF00FF00);
        QFile f(Save(img, "p.png"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        png = f.readAll();
    }
    offer->setData("image/png", png);
    QGuiApplication::clipboard()->setMimeData(offer);
    frame->OnCommand(ID_EDIT_PASTE);
    uint32_t w = 0, h = 0;
    Size(w, h);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    // The pasted image becomes a 3×2 document in 32bpp ARGB, and the paste can be undone.
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), imaging::PixelFormat32bppARGB);
    EXPECT_TRUE(frame->QueryState(ID_EDIT_UNDO).enabled);

    doc->SetModifiedFlag(false); // no save question
    ASSERT_TRUE(doc->OpenDocumentFile(Save(Solid(60, 30, 0xFFFFFFFF), "w.png").toStdString()));
    const int before = doc->History().Count();
    // With the text tool active, Paste goes to the text: the pending text is cleared and exactly
    // one step is added to the history.
    app.ToolMode = tool::kText;
    View().pendingText = "typed";
    QGuiApplication::clipboard()->setText("HI");
    frame->OnCommand(ID_EDIT_PASTE);
    EXPECT_TRUE(View().pendingText.isEmpty());
    EXPECT_EQ(doc->History().Count(), before + 1);
}

TEST_F(ClipboardFixture, AFileDroppedOnTheViewOpens) {
    doc->OnNewDocument();
    frame->show();
    const QString path = Save(Solid(9, 4, 0xFFFF0000), "d.png");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    // The drag offers copy or link; the view must accept it and choose copy.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::NoButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(View().viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(View().viewport(), &drop);
    // Dropping the file opens it: its path becomes the document's and the document is not left
    // busy.
    EXPECT_EQ(doc->GetPathName(), path.toStdString());
    EXPECT_EQ(doc->busy, 0);

    // Data with neither URLs nor an image format is refused at drag enter.
    QMimeData nothing;
    nothing.setData("application/octet-stream", "x");
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &nothing, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(View().viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

} // namespace
} // namespace zerimo
