// File > Acquire on the real frame against SANE's test backend: the device list, both dialogs, the
// transfer behind its progress window, cancel, failures, and the pages reaching the document.

#include "frame/ScanDialogs.h"

#include "../acquire/SaneConfig.h"
#include "document/Commands.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include "WindowFixture.h"

using namespace zerimo;
using testsupport::SaneConfig;

namespace {

/// Runs `act` on the modal dialog of type D once it is open; it waits while other work or other
/// dialogs come first.
template <typename D> void WhenShown(std::function<void(D&)> act, int triesLeft = 1000) {
    QTimer::singleShot(10, [act, triesLeft] {
        if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
            act(*d);
            return;
        }
        if (triesLeft == 0) {
            ADD_FAILURE() << "the dialog never opened";
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
            return;
        }
        WhenShown<D>(act, triesLeft - 1);
    });
}

struct ScanFixture : WindowFixture {
    void SetUp() override {
        WindowFixture::SetUp();
        doc->NewDocument();
        frame->show();
        app.Profile().setValue("Scanner/Device", "test:1");
    }
    /// Answers the device dialog with test:0 and the scan dialog with colour; checks what each shows.
    void ChooseColourFromFirstDevice() {
        WhenShown<CScanSourceDlg>([](CScanSourceDlg& d) {
            auto* list = d.findChild<QTreeWidget*>();
            ASSERT_EQ(list->topLevelItemCount(), 2);
            EXPECT_EQ(list->currentItem()->text(2).toStdString(), "test:1"); // the last one used
            list->setCurrentItem(list->topLevelItem(0));
            d.accept();
            WhenShown<CScanOptionsDlg>([](CScanOptionsDlg& o) {
                auto* mode = o.findChild<QComboBox*>(QString("option%1").arg(int(acquire::OptionKind::Mode)));
                ASSERT_TRUE(mode);
                EXPECT_EQ(mode->currentText().toStdString(), "Gray"); // the device's own default
                mode->setCurrentText("Color");
                o.accept();
            });
        });
    }
    void ExpectUnchanged(uint32_t width, uint32_t height) {
        uint32_t w = 0, h = 0;
        doc->GetImageSize(w, h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        EXPECT_FALSE(doc->IsModified());
        EXPECT_EQ(doc->busy, 0);
    }
};

TEST_F(ScanFixture, TheScannedImageBecomesTheDocumentsWithUndo) {
    SaneConfig conf("");
    uint32_t w = 0, h = 0;
    doc->GetImageSize(w, h);
    ChooseColourFromFirstDevice();
    frame->OnCommand(ID_ACQUIRE);
    EXPECT_EQ(doc->busy, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(doc->bitmap);
    EXPECT_EQ(doc->bitmap->GetPixelFormat(), imaging::PixelFormat24bppRGB);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(app.Profile().value("Scanner/Device").toString().toStdString(), "test:0");
    doc->OnEditUndo();
    ExpectUnchanged(w, h); // the new document's blank picture again
}

TEST_F(ScanFixture, CancelTurnsIntoWaitAndLeavesTheDocument) {
    SaneConfig conf("read-limit true\nread-limit-size 64\nread-delay true\nread-delay-duration 100000\n");
    uint32_t w = 0, h = 0;
    doc->GetImageSize(w, h);
    ChooseColourFromFirstDevice();
    WhenShown<CScanProgressDlg>([](CScanProgressDlg& p) {
        auto* cancel = p.findChild<QPushButton*>();
        cancel->click();
        EXPECT_EQ(cancel->text().toStdString(), "Wait...");
        EXPECT_TRUE(p.isVisible()); // until the transfer has stopped
    });
    frame->OnCommand(ID_SELECT_SOURCE);
    ExpectUnchanged(w, h);
}

TEST_F(ScanFixture, AJammedDeviceEndsWithNoImageAndNoMessage) {
    SaneConfig conf("read-status-code \"SANE_STATUS_JAMMED\"\n");
    uint32_t w = 0, h = 0;
    doc->GetImageSize(w, h);
    ChooseColourFromFirstDevice();
    frame->OnCommand(ID_ACQUIRE);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ExpectUnchanged(w, h);
}

TEST_F(ScanFixture, NoDeviceGivesTheMessageThenADialogThatSaysSo) {
    SaneConfig conf("", false);
    uint32_t w = 0, h = 0;
    doc->GetImageSize(w, h);
    WhenShown<QMessageBox>([](QMessageBox& m) {
        EXPECT_EQ(m.text().toStdString(), "WIA device not found");
        m.accept();
        WhenShown<CScanSourceDlg>([](CScanSourceDlg& d) {
            EXPECT_FALSE(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
            d.reject();
        });
    });
    frame->OnCommand(ID_ACQUIRE);
    ExpectUnchanged(w, h);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
