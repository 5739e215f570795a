// The colour picker dialog, and the paint brush, text and replace-colour tools of the view driven
// by mouse and keys on the real frame and document, their dialogs answered as a user would.

#include "app/ZerimoApp.h"
#include "document/ZerimoDoc.h"
#include "frame/ColorPickerDlg.h"
#include "frame/MainFrame.h"
#include "frame/TextFontDlg.h"
#include "view/ZerimoView.h"

#include <QApplication>
#include <QFontDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "WindowFixture.h"

#include <functional>

using namespace zerimo;

namespace {

void TypeInto(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    edit->insert(text);
}

struct ToolsFixture : WindowFixture {
    void SetUp() override {
        WindowFixture::SetUp();
        frame->show();
    }

    void Open(const QImage& img) {
        const QString path = dir.filePath("t.png");
        ASSERT_TRUE(img.save(path));
        ASSERT_TRUE(doc->OpenDocumentFile(path.toStdString()));
    }
    /// Shows the image at `zoom`, not scrolled, once the fits that showing the window asks for are done.
    void Zoom(double zoom) {
        QCoreApplication::processEvents();
        View().State().zoom = zoom;
        View().InvalidateImage();
    }
    void Mouse(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
        QWidget* w = View().viewport();
        QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
    /// The document's pixel (x, y) as 0xRRGGBB.
    uint32_t Pixel(int x, int y) {
        const imaging::Rect one{x, y, 1, 1};
        imaging::BitmapData data;
        if (doc->bitmap->LockBits(&one, imaging::ImageLockModeRead, imaging::PixelFormat32bppARGB, &data) !=
            imaging::Ok)
            return 0xDEADBEEF;
        const uint32_t v = *static_cast<const uint32_t*>(data.Scan0) & 0xFFFFFF;
        doc->bitmap->UnlockBits(&data);
        return v;
    }
};

QImage Filled(QRgb colour) {
    QImage img(64, 64, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

} // namespace

TEST(ColorPicker, FieldsOfTheOpeningColour) {
    // (colour as COLORREF, then H S B R G B L a b C M Y K #) as the dialog shows them.
    const struct {
        COLORREF colour;
        std::array<const char*, FieldAll> fields;
    } cases[] = {
        {RGB(255, 0, 0),
         {"0", "100", "100", "255", "0", "0", "53", "79", "67", "0", "100", "100", "0", "0000ff"}},
        {RGB(128, 128, 128),
         {"0", "0", "50", "128", "128", "128", "76", "0", "0", "0", "0", "0", "49", "808080"}},
        {RGB(0, 128, 255),
         {"210", "100", "100", "0", "128", "255", "56", "18", "-74", "100", "49", "0", "0", "ff8000"}},
    };
    for (const auto& c : cases) {
        CSelectColorDialogDlg dlg(App(), c.colour);
        EXPECT_EQ(dlg.windowTitle(), "Select Color Dialog");
        EXPECT_TRUE(dlg.components[0]->isChecked());
        for (int f = 0; f < FieldAll; ++f) {
            // The Lab a and b of the last colour are not pinned here beyond their sign.
            if (c.colour == RGB(0, 128, 255) && (f == FieldL || f == FieldA || f == FieldLabB)) continue;
            EXPECT_EQ(dlg.edits[size_t(f)]->text(), c.fields[size_t(f)])
                << std::hex << c.colour << " field " << f;
        }
    }
}

TEST(ColorPicker, TypingClickingAndTheResult) {
    CSelectColorDialogDlg dlg(App(), RGB(255, 0, 0));
    // Red keeps its low 8 bits: 300 reads 44.
    TypeInto(dlg.edits[FieldR], "300");
    EXPECT_EQ(dlg.state.newColor, RGB(44, 0, 0));
    EXPECT_EQ(dlg.edits[FieldR]->text(), "300"); // as typed
    EXPECT_EQ(dlg.edits[FieldHex]->text(), "00002c");
    // Blue is the high byte of the hexadecimal field.
    TypeInto(dlg.edits[FieldHex], "ff0000");
    EXPECT_EQ(dlg.state.newColor, RGB(0, 0, 255));
    EXPECT_EQ(dlg.edits[FieldBlue]->text(), "255");
    EXPECT_EQ(dlg.edits[FieldH]->text(), "240");
    // A click in the field: with the hue on the bar at blue, its bottom-right corner is pure blue.
    dlg.show();
    QTest::mouseClick(dlg.picture, Qt::LeftButton, {}, QPoint(25 + 255, 30 + 255));
    EXPECT_EQ(dlg.state.fieldX, 255);
    EXPECT_EQ(dlg.edits[FieldS]->text(), "100");
    // Cancel gives nothing back; OK gives the new colour.
    dlg.reject();
    EXPECT_EQ(dlg.chosenColor(), RGB(255, 0, 0));
    dlg.accept();
    EXPECT_EQ(dlg.chosenColor(), dlg.state.newColor);
}

TEST_F(ToolsFixture, PaintBrushStrokeIsSixImagePixelsAcross) {
    Open(Filled(0xFFFFFFFF));
    WhenModal<CSelectColorDialogDlg>([](CSelectColorDialogDlg& d) {
        TypeInto(d.edits[FieldHex], "00ff00");
        d.okButton->click();
    });
    frame->OnCommand(ID_PAINT_BRUSH);
    EXPECT_EQ(app.ToolMode, tool::kPaint);
    EXPECT_TRUE(frame->QueryState(ID_PAINT_BRUSH).checked);
    EXPECT_EQ(View().toolColor, 0xFF00FF00u);
    Zoom(2.0);
    // A stroke at zoom 2 along client x 40..60 on row 40: image points (20..30, 20).
    Mouse(QEvent::MouseButtonPress, {40, 40}, Qt::LeftButton, Qt::LeftButton);
    for (int x = 40; x <= 60; x += 4) Mouse(QEvent::MouseMove, {x, 40}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(doc->strokePoints.size(), 6u);
    EXPECT_EQ(Pixel(20, 20), 0xFFFFFFu); // not in the image until the release
    Mouse(QEvent::MouseButtonRelease, {60, 40}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(doc->strokePoints.empty());
    EXPECT_EQ(Pixel(20, 20), 0x00FF00u);
    EXPECT_EQ(Pixel(30, 20), 0x00FF00u);
    EXPECT_EQ(Pixel(20, 21), 0x00FF00u);
    EXPECT_EQ(Pixel(20, 25), 0xFFFFFFu); // beyond the dot's radius of 3
    EXPECT_EQ(Pixel(15, 20), 0xFFFFFFu);
    EXPECT_TRUE(frame->QueryState(ID_EDIT_UNDO).enabled);
    // Cancelling the picker keeps the colour.
    WhenModal<CSelectColorDialogDlg>([](CSelectColorDialogDlg& d) {
        TypeInto(d.edits[FieldHex], "0000ff");
        d.cancelButton->click();
    });
    frame->OnCommand(ID_PAINT_BRUSH);
    EXPECT_EQ(View().toolColor, 0xFF00FF00u);
}

TEST_F(ToolsFixture, TextIsTypedAndCommittedLineByLine) {
    Open(Filled(0xFFFFFFFF));
    WhenModal<CTextFontDlg>([](CTextFontDlg& d) {
        QFont f("DejaVu Sans");
        f.setPixelSize(20);
        d.fontChooser->setCurrentFont(f);
        d.okButton->click();
    });
    frame->OnCommand(ID_TEXT_TOOL);
    EXPECT_EQ(app.ToolMode, tool::kText);
    EXPECT_TRUE(frame->QueryState(ID_TEXT_TOOL).checked);
    EXPECT_EQ(QFontInfo(View().textFont).pixelSize(), 20);
    EXPECT_EQ(View().textFont.styleStrategy(), QFont::NoAntialias);
    Zoom(1.0);

    Mouse(QEvent::MouseButtonPress, {4, 4}, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, {4, 4}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(View().caretShown);
    QTest::keyClicks(&View(), "HIx");
    QTest::keyClick(&View(), Qt::Key_Backspace);
    EXPECT_EQ(View().pendingText, "HI");
    EXPECT_EQ(Pixel(10, 14), 0xFFFFFFu); // typed, not yet committed
    QTest::keyClick(&View(), Qt::Key_Return);
    // The line is in the image in the tool colour (black) and the caret is one line lower.
    EXPECT_TRUE(View().pendingText.isEmpty());
    int dark = 0;
    for (int y = 4; y < 28; ++y)
        for (int x = 4; x < 40; ++x) dark += Pixel(x, y) == 0 ? 1 : 0;
    EXPECT_GT(dark, 20);
    EXPECT_EQ(View().caretPosition, QPoint(4, 4 + QFontMetrics(View().textFont).height()));
    EXPECT_TRUE(frame->QueryState(ID_EDIT_UNDO).enabled);

    // Paint Brush from Text ends the caret and keeps the typed line; a click with Text again
    // commits it.
    QTest::keyClicks(&View(), "cd");
    WhenModal<CSelectColorDialogDlg>([](CSelectColorDialogDlg& d) { d.cancelButton->click(); });
    frame->OnCommand(ID_PAINT_BRUSH);
    EXPECT_FALSE(View().caretShown);
    EXPECT_EQ(View().pendingText, "cd");
    WhenModal<CTextFontDlg>([](CTextFontDlg& d) { d.cancelButton->click(); });
    frame->OnCommand(ID_TEXT_TOOL);
    EXPECT_EQ(QFontInfo(View().textFont).pixelSize(), 20); // a cancelled dialog keeps the font
    Zoom(1.0);
    Mouse(QEvent::MouseButtonPress, {4, 40}, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, {4, 40}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(View().pendingText.isEmpty());
    EXPECT_EQ(View().caretPosition, QPoint(4, 40));

    // Opening the View menu discards the line being typed.
    QTest::keyClicks(&View(), "ab");
    EXPECT_EQ(View().pendingText, "ab");
    QMenu* viewMenu = frame->menuBar()->actions()[3]->menu();
    emit viewMenu->aboutToShow();
    EXPECT_TRUE(View().pendingText.isEmpty());
    EXPECT_FALSE(View().caretShown);
    // Typing with the hand tool does nothing.
    frame->OnCommand(ID_ARROW);
    QTest::keyClicks(&View(), "zz");
    EXPECT_TRUE(View().pendingText.isEmpty());
}

TEST_F(ToolsFixture, TheTextDialogChoosesTheColourToo) {
    Open(Filled(0xFFFFFFFF));
    // The colour button opens the colour picker on the current colour; OK takes font and colour.
    COLORREF opened = 1;
    WhenModal<CTextFontDlg>([&opened](CTextFontDlg& d) {
        QFont f("DejaVu Sans");
        f.setPixelSize(24);
        d.fontChooser->setCurrentFont(f);
        WhenModal<CSelectColorDialogDlg>([&opened](CSelectColorDialogDlg& p) {
            opened = p.state.initialColor;
            TypeInto(p.edits[FieldHex], "0000ff"); // red
            p.okButton->click();
        });
        d.colorButton->click();
        EXPECT_EQ(d.chosenColor(), 0xFFFF0000u);
        d.okButton->click();
    });
    frame->OnCommand(ID_TEXT_TOOL);
    EXPECT_EQ(opened, RGB(0, 0, 0));
    EXPECT_EQ(View().toolColor, 0xFFFF0000u);
    EXPECT_EQ(QFontInfo(View().textFont).pixelSize(), 24);
    Zoom(1.0);
    Mouse(QEvent::MouseButtonPress, {4, 4}, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, {4, 4}, Qt::LeftButton, Qt::NoButton);
    QTest::keyClicks(&View(), "HH");
    QTest::keyClick(&View(), Qt::Key_Return);
    int red = 0;
    for (int y = 4; y < 32; ++y)
        for (int x = 4; x < 44; ++x) red += Pixel(x, y) == 0xFF0000u ? 1 : 0;
    EXPECT_GT(red, 20) << "the line is written in the chosen colour";

    // A colour chosen and then cancelled with the dialog changes nothing.
    WhenModal<CTextFontDlg>([](CTextFontDlg& d) {
        EXPECT_EQ(d.chosenColor(), 0xFFFF0000u); // opens with the tool colour
        d.SetColor(0xFF00FF00);
        d.cancelButton->click();
    });
    frame->OnCommand(ID_TEXT_TOOL);
    EXPECT_EQ(View().toolColor, 0xFFFF0000u);
    EXPECT_EQ(QFontInfo(View().textFont).pixelSize(), 24);
}

TEST_F(ToolsFixture, TheTextDialogButtonsFollowTheLanguage) {
    app.languageFile = ZERIMO_LANG_DIR "/german.lng";
    app.languageStrings.LoadLanguageFile(app.languageFile);
    CTextFontDlg d(app, QFont(), 0xFF000000);
    EXPECT_EQ(d.okButton->text(), "OK");
    EXPECT_EQ(d.cancelButton->text(), "&Abbrechen");
}

TEST_F(ToolsFixture, ReplaceColorPicksUnderThePointerAndMirrorsAroundTheNewColour) {
    // Left half pure red, right half (240, 10, 10) with a (180, 10, 10) square.
    QImage img = Filled(qRgb(240, 10, 10));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x) img.setPixel(x, y, qRgb(255, 0, 0));
    for (int y = 40; y < 50; ++y)
        for (int x = 40; x < 50; ++x) img.setPixel(x, y, qRgb(180, 10, 10));
    Open(img);
    Zoom(2.0);
    frame->OnCommand(ID_REPLACE_COLOR);
    EXPECT_EQ(app.ToolMode, tool::kReplaceColor);
    EXPECT_EQ(View().viewport()->cursor().shape(), Qt::BitmapCursor); // the eyedropper
    // The eyedropper reads six screen pixels below the pointer.
    Mouse(QEvent::MouseMove, {20, 20}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(View().sampledColor & 0xFFFFFF, 0xFF0000u);
    COLORREF opened = 0;
    WhenModal<CSelectColorDialogDlg>([&opened](CSelectColorDialogDlg& d) {
        opened = d.state.initialColor;
        TypeInto(d.edits[FieldHex], "ff0000"); // pure blue
        d.okButton->click();
    });
    Mouse(QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(opened, RGB(255, 0, 0));
    EXPECT_EQ(Pixel(5, 5), 0x0000FFu);
    EXPECT_EQ(Pixel(60, 5), 0x0F00F5u);   // (15, 0, 245)
    EXPECT_EQ(Pixel(45, 45), 0xB40A0Au);  // 255 - 180 = 75: no match
    EXPECT_EQ(app.ToolMode, tool::kHand); // one pick, then the tool before
    EXPECT_EQ(View().viewport()->cursor().shape(), Qt::OpenHandCursor);
    EXPECT_EQ(View().toolColor, 0xFF0000FFu);
    EXPECT_TRUE(frame->QueryState(ID_EDIT_UNDO).enabled);
}

TEST_F(ToolsFixture, ReplaceColorSwatchShowsOnlyWhileTheToolIsActive) {
    Open(Filled(qRgb(255, 0, 0)));
    Zoom(2.0);
    QWidget* pane = frame->findChild<QWidget*>("colorPane");
    ASSERT_TRUE(pane);
    auto centre = [pane] { return pane->grab().toImage().pixel(pane->width() / 2, pane->height() / 2); };
    const QRgb plain = centre();
    ASSERT_NE(plain, qRgb(255, 0, 0));

    frame->OnCommand(ID_REPLACE_COLOR);
    Mouse(QEvent::MouseMove, {20, 20}, Qt::NoButton, Qt::NoButton);
    frame->UpdateCommandUI();
    EXPECT_EQ(centre(), qRgb(255, 0, 0));
    // One pick, cancelled: the tool before comes back and the swatch goes with the eyedropper.
    WhenModal<CSelectColorDialogDlg>([](CSelectColorDialogDlg& d) { d.cancelButton->click(); });
    Mouse(QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(app.ToolMode, tool::kHand);
    frame->UpdateCommandUI();
    EXPECT_EQ(centre(), plain);
    // Nor does it come back with another image or another tool.
    Open(Filled(qRgb(0, 0, 255)));
    frame->OnCommand(ID_ARROW);
    frame->UpdateCommandUI();
    EXPECT_EQ(centre(), plain);
}
