// The commands of the application object on the real frame: where the Open dialog starts, and what
// Online Help does with and without a browser to show its page.

#include "app/ZerimoApp.h"
#include "document/ZerimoDoc.h"
#include "frame/MainFrame.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

#include "WindowFixture.h"

using namespace zerimo;

namespace {

struct AppCommandsFixture : WindowFixture {
    QByteArray home;
    void SetUp() override {
        WindowFixture::SetUp();
        doc->NewDocument();
        frame->show();
        // A home of our own, so that whether it has a Pictures folder is the test's choice.
        home = qgetenv("HOME");
        qputenv("HOME", dir.path().toLocal8Bit());
        app.lastOpenFolder.clear();
    }
    void TearDown() override {
        qputenv("HOME", home);
        app.lastOpenFolder.clear();
        WindowFixture::TearDown();
    }
    /// Where the Open dialog starts and what its file name field holds; the dialog is cancelled.
    std::pair<QString, QString> OpenDialogStart() {
        std::pair<QString, QString> seen;
        WhenModal<QFileDialog>([&seen](QFileDialog& d) {
            seen.first = QDir(d.directory()).absolutePath();
            if (auto* name = d.findChild<QLineEdit*>("fileNameEdit")) seen.second = name->text();
            d.reject();
        });
        frame->OnCommand(ID_FILE_OPEN);
        return seen;
    }
};

} // namespace

TEST_F(AppCommandsFixture, OpenStartsInAnExistingFolderWithNoNameFilledIn) {
    const QString homePath = QDir(dir.path()).absolutePath();
    // Without a Pictures folder: the home folder, and the missing folder's name is not offered.
    auto [folder, name] = OpenDialogStart();
    EXPECT_EQ(folder.toStdString(), homePath.toStdString());
    EXPECT_EQ(name.toStdString(), "");
    // With one: the Pictures folder.
    ASSERT_TRUE(QDir(homePath).mkdir("Pictures"));
    app.lastOpenFolder.clear();
    std::tie(folder, name) = OpenDialogStart();
    EXPECT_EQ(folder.toStdString(), (homePath + "/Pictures").toStdString());
    EXPECT_EQ(name.toStdString(), "");
    // The folder of the last file opened comes first while it exists.
    ASSERT_TRUE(QDir(homePath).mkdir("last"));
    app.lastOpenFolder = homePath + "/last";
    std::tie(folder, name) = OpenDialogStart();
    EXPECT_EQ(folder.toStdString(), (homePath + "/last").toStdString());
    EXPECT_EQ(name.toStdString(), "");
}

TEST_F(AppCommandsFixture, OnlineHelpSaysSoWhenNoBrowserStarts) {
    // The offscreen platform has no launcher: the user is told, with the page's address.
    QString told;
    WhenModal<QMessageBox>([&told](QMessageBox& box) {
        told = box.text();
        box.accept();
    });
    frame->OnCommand(ID_HELP_ONLINE);
    EXPECT_TRUE(told.contains("help.html")) << told.toStdString();

    // A browser that answers gets the help page, and no message shows.
    QTextBrowser browser;
    QDesktopServices::setUrlHandler("file", &browser, "setSource");
    QTimer::singleShot(0, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a message showed although the page opened";
            box->close();
        }
    });
    frame->OnCommand(ID_HELP_ONLINE);
    QCoreApplication::processEvents();
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_TRUE(browser.source().toString().endsWith("help.html"))
        << browser.source().toString().toStdString();
}
