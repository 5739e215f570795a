// The status bar of the real frame: its four indicator panes keep their places and widths whatever
// the prompt, the zoom or the size texts say, across full screen, and the size grip comes back.

#include "app/ZerimoApp.h"
#include "document/Commands.h"
#include "document/ZerimoDoc.h"
#include "frame/MainFrame.h"
#include "view/ZerimoView.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include "WindowFixture.h"

#include <algorithm>
#include <ostream>
#include <vector>

using namespace zerimo;

QT_BEGIN_NAMESPACE
void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}
QT_END_NAMESPACE

namespace {

struct StatusBarFixture : WindowFixture {
    void SetUp() override {
        WindowFixture::SetUp();
        doc->NewDocument();
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        Settle();
    }
    /// Lets the status bar lay itself out again.
    void Settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    /// The indicator panes, left to right, in the status bar's coordinates.
    std::vector<QRect> Panes() {
        std::vector<QRect> out;
        for (const char* name : {"colorPane", "sizePane", "zoomPane", "sliderPane"}) {
            auto* w = frame->statusBar()->findChild<QWidget*>(name);
            out.push_back(w ? w->geometry() : QRect());
        }
        return out;
    }
    QSizeGrip* Grip() { return frame->statusBar()->findChild<QSizeGrip*>(); }
};

} // namespace

TEST_F(StatusBarFixture, PanesStayWhileThePromptAndTheTextsChange) {
    const std::vector<QRect> before = Panes();
    for (const QRect& r : before) ASSERT_TRUE(r.isValid());
    // The slider's pane is the widest and the zoom's the narrowest, as their width texts are.
    EXPECT_GT(before[3].width(), before[0].width());
    EXPECT_GT(before[1].width(), before[2].width());

    // A long prompt in the first pane hides the idle prompt but moves no indicator.
    frame->statusBar()->showMessage("Open an existing document with a rather long prompt text");
    Settle();
    EXPECT_EQ(Panes(), before);
    frame->statusBar()->clearMessage();
    Settle();
    EXPECT_EQ(Panes(), before);

    // Texts longer than the width texts are clipped, not given room.
    CZerimoView& view = frame->View();
    view.State().selection = {0, 0, 123456, 654321};
    for (int i = 0; i < 80; ++i) view.OnZoomIn();
    frame->UpdateCommandUI();
    Settle();
    EXPECT_EQ(frame->statusBar()->findChild<QLabel*>("zoomPane")->text(), "   800%");
    EXPECT_EQ(Panes(), before);
    view.State().ClearSelection();
    for (int i = 0; i < 80; ++i) view.OnZoomOut();
    frame->UpdateCommandUI();
    Settle();
    EXPECT_EQ(Panes(), before);
}

TEST_F(StatusBarFixture, FullScreenAndBackKeepsTheGripAndThePanes) {
    // A window smaller than the screen, which full screen has to enlarge.
    frame->resize(640, 480);
    Settle();
    ASSERT_TRUE(Grip());
    EXPECT_TRUE(Grip()->isVisible());
    const std::vector<QRect> before = Panes();
    frame->OnCommand(ID_FULL_SCREEN);
    Settle();
    EXPECT_FALSE(frame->statusBar()->isVisible());
    // Still full screen for the window system once it covers the screen, so that leaving is a
    // change of state the size grip sees.
    EXPECT_TRUE(frame->isFullScreen());
    frame->OnCommand(ID_LEAVE_FULL_SCREEN);
    Settle();
    ASSERT_TRUE(frame->statusBar()->isVisible());
    EXPECT_TRUE(Grip()->isVisible());
    EXPECT_EQ(frame->size(), QSize(640, 480));
    EXPECT_EQ(Panes(), before);
}

TEST_F(StatusBarFixture, ALongJobShowsItsProgressUntilItEnds) {
    // Soften Large of six megapixels runs for about a second, long enough for the indicator.
    QImage noise(3000, 2000, QImage::Format_RGB32);
    uint32_t seed = 12345;
    for (int y = 0; y < noise.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            row[x] = 0xFF000000u | ((seed = seed * 1664525u + 1013904223u) >> 8);
    }
    const QString path = dir.filePath("noise.bmp");
    ASSERT_TRUE(noise.save(path));
    ASSERT_TRUE(doc->OpenDocumentFile(path.toStdString()));
    auto* bar = frame->statusBar()->findChild<QProgressBar*>("jobProgress");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());

    frame->OnCommand(ID_SOFTEN_LARGE);
    ASSERT_NE(doc->busy, 0);
    int shown = -1;
    QElapsedTimer waited;
    waited.start();
    while (doc->busy && waited.elapsed() < 120000) {
        QTest::qWait(20);
        if (bar->isVisible()) shown = std::max(shown, bar->value());
    }
    ASSERT_EQ(doc->busy, 0);
    EXPECT_GE(shown, 0) << "the indicator never showed";
    EXPECT_LE(shown, 100);
    QTest::qWait(400); // the next idle update takes it away
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(StatusBarFixture, TheBakeOfABigPaletteImageShowsItsProgress) {
    // A 256-colour noise picture of 24 megapixels: the bake draws it in true colour and reduces it
    // again before it returns, which takes over a second.
    QImage noise(6000, 4000, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i) table.push_back(qRgb(i, (i * 7) & 0xFF, (i * 13) & 0xFF));
    noise.setColorTable(table);
    uint32_t seed = 54321;
    for (int y = 0; y < noise.height(); ++y) {
        uchar* row = noise.scanLine(y);
        for (int x = 0; x < noise.width(); ++x) row[x] = uchar((seed = seed * 1664525u + 1013904223u) >> 24);
    }
    const QString path = dir.filePath("noise.png");
    ASSERT_TRUE(noise.save(path));
    ASSERT_TRUE(doc->OpenDocumentFile(path.toStdString()));
    auto* bar = frame->statusBar()->findChild<QProgressBar*>("jobProgress");
    ASSERT_NE(bar, nullptr);
    std::vector<int> shown;
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) {
        if (bar->isVisible()) shown.push_back(v);
    });

    doc->OnNegate();
    doc->BakeAdjustments();
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), imaging::PixelFormat8bppIndexed);
    EXPECT_FALSE(shown.empty()) << "the indicator never showed";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_FALSE(bar->isVisible()); // gone once the bake returns
}
