// The slider dialogs on the real frame, view and document: a slider moves the pending adjustment
// and the view draws through it while the bitmap keeps its pixels; Reset; which dialog hides
// which; relabelling; the blur preview, OK and Cancel, and a result that arrives too late.

#include "frame/AdjustmentDialogs.h"
#include "app/ZerimoApp.h"
#include "document/ZerimoDoc.h"
#include "frame/MainFrame.h"
#include "imaging/Graphics.h"
#include "ops/Blur.h"
#include "view/ZerimoView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "WindowFixture.h"

#include <cstring>
#include <functional>

using namespace zerimo;

namespace {

constexpr QRgb kSourceColour = 0xFF6496C8; // (100, 150, 200)

struct AdjustFixture : WindowFixture {
    void SetUp() override {
        WindowFixture::SetUp();
        frame->show();
    }

    /// Opens a 64 x 64 picture: one flat colour, or a white square on black when `edged`.
    void OpenPicture(bool edged = false) {
        QImage img(64, 64, QImage::Format_RGB32);
        img.fill(edged ? QColor(Qt::black) : QColor::fromRgb(kSourceColour));
        if (edged)
            for (int y = 16; y < 48; ++y)
                for (int x = 16; x < 48; ++x) img.setPixel(x, y, 0xFFFFFFFF);
        const QString path = dir.filePath("p.png");
        ASSERT_TRUE(img.save(path));
        ASSERT_TRUE(doc->OpenDocumentFile(path.toStdString()));
        QCoreApplication::processEvents(); // the fit to the window
    }
    /// What the view shows at the middle of image pixel (x, y); the picture is fitted, not scrolled.
    QRgb Drawn(int x, int y) {
        const QImage shot = View().viewport()->grab().toImage();
        const double z = View().State().zoom;
        return shot.pixel(int((x + 0.5) * z), int((y + 0.5) * z));
    }
    CFilterDlg* OpenFilter() {
        frame->OnCommand(ID_BRIGHTNESS);
        return frame->FilterDialog();
    }
    CColorBalDlg* OpenBalance() {
        frame->OnCommand(ID_COLOR_BALANCE);
        return frame->BalanceDialog();
    }
    /// Runs the modal Blur / Sharpen dialog; `act` works on it while it is open and must close it.
    void RunBlurDialog(const std::function<void(CBlurSharpDlg&)>& act) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            CBlurSharpDlg* dlg = frame->BlurDialog();
            ASSERT_TRUE(dlg);
            ran = true;
            act(*dlg);
            // Whatever the action left open is closed, so the test cannot hang.
            if (frame->BlurDialog() && dlg->isVisible()) dlg->done(QDialog::Rejected);
        });
        frame->OnCommand(ID_BLUR_SHARPEN);
        EXPECT_TRUE(ran);
    }
    const uint8_t* BitmapRow(int y) { return doc->bitmap->ActiveFrameData().pixels.Row(uint32_t(y)); }
};

QString LabelText(CSliderDlg* dlg, int32_t id) {
    return dlg->ValueLabel(id)->text();
}

bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string Hex(QRgb c) {
    return QString::number(c & 0xFFFFFF, 16).toStdString();
}

} // namespace

TEST_F(AdjustFixture, FilterOpensAtItsDefaults) {
    OpenPicture();
    EXPECT_TRUE(frame->QueryState(ID_BRIGHTNESS).enabled);
    CFilterDlg* dlg = OpenFilter();
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), "Filter");
    EXPECT_NEAR(dlg->windowOpacity(), 178.0 / 255.0, 0.01);
    const std::pair<int32_t, const char*> labels[] = {{IDC_CONTRAST, "1.00"},
                                                      {IDC_BRIGHTNESS, "0.00"},
                                                      {IDC_SATURATION, "1.00"},
                                                      {IDC_HUE, "0"},
                                                      {IDC_GAMMA, "1.00"}};
    for (const auto& [id, text] : labels) EXPECT_EQ(LabelText(dlg, id), text) << id;
    EXPECT_EQ(dlg->Caption(IDC_CONTRAST)->text(), "&Contrast");
    EXPECT_EQ(dlg->Caption(IDC_GAMMA)->text(), "&Gamma");
    EXPECT_FALSE(dlg->resetButton->isEnabled());
    EXPECT_EQ(dlg->resetButton->text(), "Rese&t");
    // Opening alone changes nothing that is drawn.
    EXPECT_EQ(doc->adjustmentsPending, 0);
    EXPECT_TRUE(Near(Drawn(20, 20), kSourceColour, 0)) << Hex(Drawn(20, 20));
}

TEST_F(AdjustFixture, SliderPreviewsThroughThePendingAdjustment) {
    OpenPicture();
    CFilterDlg* dlg = OpenFilter();
    ASSERT_TRUE(dlg);
    // (100, 150, 200) through each setting, the others at their defaults.
    const struct {
        int32_t id;
        int position;
        const char* label;
        QRgb expected;
    } cases[] = {
        // grey at 0.3086 R + 0.6094 G + 0.0820 B
        {IDC_SATURATION, 0, "0.00", qRgb(139, 139, 139)},
        // a plain scale about 0, clipped
        {IDC_CONTRAST, 40, "2.00", qRgb(200, 255, 255)},
        {IDC_BRIGHTNESS, 4, "0.20", qRgb(151, 201, 251)},
        {IDC_BRIGHTNESS, -20, "-1.00", qRgb(0, 0, 0)},
    };
    for (const auto& c : cases) {
        dlg->resetButton->click();
        dlg->Slider(c.id)->setValue(c.position);
        EXPECT_EQ(LabelText(dlg, c.id), c.label);
        EXPECT_EQ(doc->adjustmentsPending, 1);
        EXPECT_TRUE(dlg->resetButton->isEnabled());
        const QRgb drawn = Drawn(20, 20);
        EXPECT_TRUE(Near(drawn, c.expected, 2)) << c.id << " drew " << Hex(drawn);
        // The bitmap itself is untouched while the adjustment is pending: bytes B, G, R.
        const uint8_t* row = BitmapRow(20);
        EXPECT_EQ(row[20 * 3 + 2], 100);
        EXPECT_EQ(row[20 * 3 + 1], 150);
        EXPECT_EQ(row[20 * 3 + 0], 200);
    }
    // The hue slider steps 4 degrees: its ends are -180 and 180.
    dlg->Slider(IDC_HUE)->setValue(-45);
    EXPECT_EQ(LabelText(dlg, IDC_HUE), "-180");
    dlg->Slider(IDC_HUE)->setValue(1000);
    EXPECT_EQ(LabelText(dlg, IDC_HUE), "180");
}

TEST_F(AdjustFixture, KeyboardStepsPreviewAndReleasingTheThumbDoesNot) {
    OpenPicture();
    CFilterDlg* dlg = OpenFilter();
    QSlider* contrast = dlg->Slider(IDC_CONTRAST);
    // Keys go to the dialog's window, not to the frame's shortcuts (Right is Get Next there).
    QApplication::setActiveWindow(dlg);
    contrast->setFocus();
    QTest::keyClick(contrast, Qt::Key_Right);
    EXPECT_EQ(LabelText(dlg, IDC_CONTRAST), "1.05");
    EXPECT_EQ(doc->adjustmentsPending, 1);
    // A drag previews at every move; the release that ends it sends nothing more.
    contrast->setSliderDown(true);
    contrast->setSliderPosition(30);
    EXPECT_EQ(LabelText(dlg, IDC_CONTRAST), "1.50");
    doc->adjustmentsPending = 0; // a marker: only a notification sets it again
    contrast->setSliderDown(false);
    EXPECT_EQ(doc->adjustmentsPending, 0);
    EXPECT_EQ(LabelText(dlg, IDC_CONTRAST), "1.50");
}

TEST_F(AdjustFixture, ResetClearsEveryPendingAdjustment) {
    OpenPicture();
    frame->OnCommand(ID_NEGATE); // a matrix set elsewhere is cleared too
    CFilterDlg* dlg = OpenFilter();
    dlg->Slider(IDC_GAMMA)->setValue(40);
    dlg->Slider(IDC_SATURATION)->setValue(0);
    ASSERT_FALSE(doc->displayAttributes.BitmapAdjustment().IsNoOp());
    dlg->resetButton->click();
    EXPECT_EQ(doc->adjustmentsPending, 0);
    EXPECT_TRUE(doc->displayAttributes.BitmapAdjustment().IsNoOp());
    EXPECT_EQ(LabelText(dlg, IDC_GAMMA), "1.00");
    EXPECT_EQ(LabelText(dlg, IDC_SATURATION), "1.00");
    EXPECT_EQ(dlg->Slider(IDC_SATURATION)->value(), 20);
    EXPECT_FALSE(dlg->resetButton->isEnabled());
    EXPECT_TRUE(Near(Drawn(20, 20), kSourceColour, 0)) << Hex(Drawn(20, 20));
}

TEST_F(AdjustFixture, SavingBakesAndPutsTheSlidersBack) {
    OpenPicture();
    CFilterDlg* dlg = OpenFilter();
    dlg->Slider(IDC_BRIGHTNESS)->setValue(4);
    const QString out = dir.filePath("baked.png");
    ASSERT_TRUE(doc->OnSaveDocument(out.toStdString()));
    // The saved pixels carry the adjustment; the dialog shows the defaults again.
    EXPECT_TRUE(Near(QImage(out).pixel(20, 20), qRgb(151, 201, 251), 2)) << Hex(QImage(out).pixel(20, 20));
    EXPECT_EQ(LabelText(dlg, IDC_BRIGHTNESS), "0.00");
    EXPECT_EQ(dlg->Slider(IDC_BRIGHTNESS)->value(), 0);
    EXPECT_FALSE(dlg->resetButton->isEnabled());
}

TEST_F(AdjustFixture, OneModelessDialogAtATimeAndClosingOnlyHides) {
    OpenPicture();
    CFilterDlg* filter = OpenFilter();
    filter->Slider(IDC_CONTRAST)->setValue(30);
    CColorBalDlg* balance = OpenBalance();
    ASSERT_TRUE(balance);
    EXPECT_TRUE(balance->isVisible());
    EXPECT_FALSE(filter->isVisible());
    EXPECT_EQ(balance->windowTitle(), "Color Balance");
    // Back to Filter: the same window, its slider where it was left.
    EXPECT_EQ(OpenFilter(), filter);
    EXPECT_TRUE(filter->isVisible());
    EXPECT_FALSE(balance->isVisible());
    EXPECT_EQ(LabelText(filter, IDC_CONTRAST), "1.50");
    // Escape and the close box hide it and keep the pending adjustment.
    QApplication::setActiveWindow(filter);
    QTest::keyClick(filter, Qt::Key_Escape);
    EXPECT_FALSE(filter->isVisible());
    EXPECT_EQ(doc->adjustmentsPending, 1);
    EXPECT_EQ(OpenFilter(), filter);
    filter->close();
    EXPECT_FALSE(filter->isVisible());
    EXPECT_EQ(frame->FilterDialog(), filter);
    // The Blur / Sharpen dialog hides both.
    OpenBalance();
    RunBlurDialog([&](CBlurSharpDlg& dlg) {
        EXPECT_FALSE(filter->isVisible());
        EXPECT_FALSE(balance->isVisible());
        dlg.okButton->click();
    });
}

TEST_F(AdjustFixture, ColorBalanceOffsetsChannelsAndScalesAlpha) {
    OpenPicture();
    CColorBalDlg* dlg = OpenBalance();
    const std::pair<int32_t, const char*> labels[] = {
        {IDC_BAL_RED, "0"}, {IDC_BAL_GREEN, "0"}, {IDC_BAL_BLUE, "0"}, {IDC_BAL_ALPHA, "100"}};
    for (const auto& [id, text] : labels) EXPECT_EQ(LabelText(dlg, id), text) << id;
    EXPECT_FALSE(dlg->resetButton->isEnabled());

    dlg->Slider(IDC_BAL_RED)->setValue(255);
    dlg->Slider(IDC_BAL_BLUE)->setValue(-100);
    EXPECT_TRUE(Near(Drawn(20, 20), qRgb(255, 150, 100), 1)) << Hex(Drawn(20, 20));
    // Red there and back leaves the transparency alone; Alpha below 100 sets it.
    dlg->Slider(IDC_BAL_RED)->setValue(0);
    EXPECT_FALSE(doc->hasTransparency);
    dlg->Slider(IDC_BAL_ALPHA)->setValue(50);
    EXPECT_EQ(LabelText(dlg, IDC_BAL_ALPHA), "50");
    EXPECT_TRUE(doc->hasTransparency);

    // A Filter matrix is replaced by the balance matrix; Reset clears both.
    dlg->resetButton->click();
    EXPECT_EQ(LabelText(dlg, IDC_BAL_ALPHA), "100");
    EXPECT_FALSE(dlg->resetButton->isEnabled());
    EXPECT_TRUE(doc->displayAttributes.BitmapAdjustment().IsNoOp());
    EXPECT_TRUE(doc->hasTransparency); // stays until the image is replaced
    EXPECT_TRUE(Near(Drawn(20, 20), kSourceColour, 0)) << Hex(Drawn(20, 20));
}

TEST_F(AdjustFixture, DialogsRelabelFromTheLanguageFile) {
    OpenPicture();
    // Made while no language is active: English.
    CFilterDlg* filter = OpenFilter();
    CColorBalDlg* balance = OpenBalance();
    EXPECT_EQ(filter->Caption(IDC_BRIGHTNESS)->text(), "&Brightness");
    frame->ApplyLanguageFile(QString(ZERIMO_LANG_DIR) + "/german.lng");
    // WM_RELABEL after the Language command: the view forwards it to both and shows the culture.
    QString culture;
    QTimer::singleShot(0, [&culture] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            culture = box->text();
            box->accept();
        }
    });
    View().OnRelabel(CultureText(app.languageStrings));
    EXPECT_EQ(culture, "Deutsch ");
    QCoreApplication::processEvents();
    EXPECT_EQ(filter->windowTitle(), "Filter");
    EXPECT_EQ(filter->Caption(IDC_CONTRAST)->text(), "&Kontrast");
    EXPECT_EQ(filter->Caption(IDC_GAMMA)->text(), "&Gamma");
    EXPECT_EQ(filter->resetButton->text(), QString::fromUtf8("&Zurücksetzen"));
    EXPECT_EQ(balance->windowTitle(), "Farbbalance");
    EXPECT_EQ(balance->Caption(IDC_BAL_GREEN)->text(), QString::fromUtf8("&Grün"));

    // The Blur / Sharpen dialog takes its texts when it opens.
    frame->ApplyLanguageFile(QString(ZERIMO_LANG_DIR) + "/spanish.lng");
    RunBlurDialog([&](CBlurSharpDlg& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "Desenfocar / Enfocar");
        EXPECT_EQ(dlg.luminance->text(), QString::fromUtf8("Sólo &luminancia"));
        EXPECT_EQ(dlg.Caption(IDC_BLUR_RADIUS)->text(), "Radio");
        EXPECT_EQ(dlg.okButton->text(), "Aceptar");
        EXPECT_EQ(dlg.cancelButton->text(), "&Cancelar");
        EXPECT_EQ(dlg.mode->itemText(1), "Sharpen"); // the list keeps its entries
        dlg.okButton->click();
    });
    app.languageFile = "Default";
}

TEST_F(AdjustFixture, BlurDialogControls) {
    OpenPicture();
    EXPECT_TRUE(frame->QueryState(ID_BLUR_SHARPEN).enabled);
    RunBlurDialog([&](CBlurSharpDlg& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "Blur / Sharpen");
        EXPECT_EQ(dlg.mode->currentText(), "Blur");
        EXPECT_EQ(LabelText(&dlg, IDC_BLUR_RADIUS), "0.70");
        EXPECT_EQ(LabelText(&dlg, IDC_BLUR_DEPTH), "0.80");
        EXPECT_FALSE(dlg.Slider(IDC_BLUR_DEPTH)->isEnabled());
        EXPECT_TRUE(dlg.Slider(IDC_BLUR_RADIUS)->isEnabled());
        // Nothing changed and nothing shown: Cancel, Escape and the close box are shut.
        EXPECT_FALSE(dlg.cancelButton->isEnabled());
        QApplication::setActiveWindow(&dlg);
        QTest::keyClick(&dlg, Qt::Key_Escape);
        EXPECT_TRUE(dlg.isVisible());
        dlg.mode->setCurrentIndex(1);
        emit dlg.mode->activated(1);
        EXPECT_TRUE(dlg.Slider(IDC_BLUR_DEPTH)->isEnabled());
        dlg.mode->setCurrentIndex(0);
        emit dlg.mode->activated(0);
        EXPECT_FALSE(dlg.Slider(IDC_BLUR_DEPTH)->isEnabled());
        dlg.Slider(IDC_BLUR_RADIUS)->setValue(80);
        EXPECT_EQ(LabelText(&dlg, IDC_BLUR_RADIUS), "8.00");
        EXPECT_TRUE(dlg.cancelButton->isEnabled());
        dlg.cancelButton->click();
    });
    EXPECT_FALSE(frame->BlurDialog());
    EXPECT_FALSE(doc->previewImage);
}

TEST_F(AdjustFixture, BlurPreviewThenCancelRestores) {
    OpenPicture(true);
    // A pending Filter adjustment is cleared by Cancel as well.
    CFilterDlg* filter = OpenFilter();
    filter->Slider(IDC_CONTRAST)->setValue(40);
    EXPECT_TRUE(Near(Drawn(14, 30), 0xFF000000, 0)) << Hex(Drawn(14, 30));
    RunBlurDialog([&](CBlurSharpDlg& dlg) {
        dlg.Slider(IDC_BLUR_RADIUS)->setValue(30);
        doc->Adjustments().blurEngine.Wait();
        QCoreApplication::processEvents(); // WM_BLURREADY
        ASSERT_TRUE(doc->previewImage);
        EXPECT_NE(doc->previewImage, doc->bitmap);
        // The view draws the preview: the white spreads beyond the square's edge.
        EXPECT_GT(qRed(Drawn(14, 30)), 40) << Hex(Drawn(14, 30));
        EXPECT_TRUE(dlg.cancelButton->isEnabled());
        dlg.cancelButton->click();
    });
    EXPECT_FALSE(doc->previewImage);
    EXPECT_EQ(doc->adjustmentsPending, 0);
    EXPECT_EQ(LabelText(filter, IDC_CONTRAST), "1.00");
    EXPECT_TRUE(Near(Drawn(17, 30), 0xFFFFFFFF, 0)) << Hex(Drawn(17, 30));
    EXPECT_TRUE(Near(Drawn(14, 30), 0xFF000000, 0)) << Hex(Drawn(14, 30));
    EXPECT_FALSE(frame->QueryState(ID_EDIT_UNDO).enabled);
}

TEST_F(AdjustFixture, ResultArrivingAfterCancelIsDropped) {
    OpenPicture(true);
    RunBlurDialog([&](CBlurSharpDlg& dlg) {
        dlg.Slider(IDC_BLUR_RADIUS)->setValue(50);
        // The job has finished and posted its result, which has not been delivered yet.
        doc->Adjustments().blurEngine.Wait();
        EXPECT_FALSE(doc->previewImage);
        dlg.cancelButton->click();
    });
    QCoreApplication::processEvents();
    EXPECT_FALSE(doc->previewImage);
    EXPECT_TRUE(Near(Drawn(14, 30), 0xFF000000, 0)) << Hex(Drawn(14, 30));
}

TEST_F(AdjustFixture, OkKeepsTheResultOfTheLastSettings) {
    OpenPicture(true);
    const ImagePtr source = doc->bitmap;
    const ImagePtr rgb = source->Clone(imaging::Rect{0, 0, 64, 64}, imaging::PixelFormat24bppRGB);
    RunBlurDialog([&](CBlurSharpDlg& dlg) {
        dlg.mode->setCurrentIndex(1);
        emit dlg.mode->activated(1);
        dlg.luminance->click();
        // OK right after the last change, before its job has delivered.
        dlg.Slider(IDC_BLUR_DEPTH)->setValue(20);
        dlg.okButton->click();
    });
    ASSERT_NE(doc->bitmap, source);
    EXPECT_FALSE(doc->previewImage);
    EXPECT_TRUE(frame->QueryState(ID_EDIT_UNDO).enabled);
    // The committed image is the sharpen of the final settings: radius 0.70, depth 2.00, green only.
    const ImagePtr expected = SharpenImage(*rgb, 0.7f, 2.0f, false, 2u);
    ASSERT_TRUE(expected);
    const imaging::Surface& got = doc->bitmap->ActiveFrameData().pixels;
    const imaging::Surface& want = expected->ActiveFrameData().pixels;
    ASSERT_EQ(got.format, want.format);
    for (uint32_t y = 0; y < got.height; ++y)
        ASSERT_EQ(std::memcmp(got.Row(y), want.Row(y), size_t(got.width) * 3), 0) << "row " << y;
    // Only green moved at the square's edge.
    const uint8_t* row = got.Row(30);
    EXPECT_EQ(row[15 * 3 + 2], 0);
    EXPECT_EQ(row[16 * 3 + 2], 255);
}

TEST_F(AdjustFixture, TheBlurPreviewStartsWithThePartOnScreenAndDrawsItInPlace) {
    QImage img(1600, 1200, QImage::Format_RGB32);
    img.fill(QColor::fromRgb(kSourceColour));
    const QString path = dir.filePath("big.png");
    ASSERT_TRUE(img.save(path));
    ASSERT_TRUE(doc->OpenDocumentFile(path.toStdString()));
    QCoreApplication::processEvents(); // the fit to the window
    CZerimoView& view = View();
    imaging::Rect area;
    double zoom = 0;
    // Fitted: the whole picture, shown reduced.
    ASSERT_TRUE(frame->ShownArea(area, zoom));
    EXPECT_EQ(area, (imaging::Rect{0, 0, 1600, 1200}));
    EXPECT_LT(zoom, 1.0);
    // At zoom 2, scrolled: the window's part of the picture.
    view.State().zoom = 2.0;
    view.InvalidateImage();
    QCoreApplication::processEvents();
    view.horizontalScrollBar()->setValue(400);
    view.verticalScrollBar()->setValue(300);
    ASSERT_TRUE(frame->ShownArea(area, zoom));
    const QSize client = view.viewport()->size();
    EXPECT_EQ(area.X, 200);
    EXPECT_EQ(area.Y, 150);
    EXPECT_EQ(area.Width, (client.width() + 1) / 2);
    EXPECT_EQ(area.Height, (client.height() + 1) / 2);
    EXPECT_DOUBLE_EQ(zoom, 2.0);

    // A part made first is drawn over its own rectangle of the picture, and goes with the whole.
    auto red = imaging::Image::CreateBitmap(10, 10, imaging::PixelFormat24bppRGB);
    imaging::Graphics::FromImage(red.get())->Clear(0xFFFF0000);
    doc->OnBlurPatch({red, imaging::Rect{210, 160, 10, 10}});
    const QImage shot = view.viewport()->grab().toImage();
    EXPECT_EQ(shot.pixel(2 * 15 + 1, 2 * 15 + 1) & 0xFFFFFF, 0xFF0000u);                // image (215, 165)
    EXPECT_EQ(shot.pixel(2 * 25 + 1, 2 * 25 + 1) & 0xFFFFFF, kSourceColour & 0xFFFFFF); // (225, 175)
    doc->OnBlurReady(nullptr);
    EXPECT_FALSE(doc->previewPatch.image);
    const QImage after = view.viewport()->grab().toImage();
    EXPECT_EQ(after.pixel(2 * 15 + 1, 2 * 15 + 1) & 0xFFFFFF, kSourceColour & 0xFFFFFF);
}
