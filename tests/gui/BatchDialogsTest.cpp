// File > Batch Conversion on the real frame: both file dialogs, the run behind its progress window,
// and the save question before a metafile run.

#include "frame/BatchDialogs.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>

#include "WindowFixture.h"

using namespace zerimo;

namespace {

// Fixture that shows the frame on a new document and builds an "in" folder with two 6×4 blue PNGs
// and a junk.png, plus an empty "out" folder that receives the converted files.
struct BatchDialogsFixture : WindowFixture {
    QString in, out;
    void SetUp() override {
        WindowFixture::SetUp();
        doc->NewDocument();
        frame->show();
        in = dir.path() + "/in";
        out = dir.path() + "/out";
        QDir().mkpath(in);
        QDir().mkpath(out);
        for (const char* name : {"a.png", "b.png"}) {
            QImage img(6, 4, QImage::Format_RGB32);
            img.fill(Qt::blue);
            ASSERT_TRUE(img.save(in + "/" + name));
        }
        // junk.png has a picture's extension but holds text, so a run that is given it must pass
        // over it; the first test expects no output for it.
        QFile junk(in + "/junk.png");
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("not a picture");
    }
    /// Answers the first dialog with `files` (in the sources folder) and the second with `name` in
    /// the output folder and the type whose patterns hold `pattern`; checks what each dialog offers.
    void AnswerDialogs(const QString& files, const QString& name, const QString& pattern) {
        // The target dialog's handler is registered inside the sources dialog's handler, so it is
        // armed only once the first dialog shows and catches the next modal file dialog. Captures
        // are by copy because the handlers run later, inside OnCommand, after AnswerDialogs has
        // returned.
        WhenModal<QFileDialog>([=, this](QFileDialog& d) {
            EXPECT_EQ(d.windowTitle().toStdString(), "Choose Files to convert");
            EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFiles);
            EXPECT_TRUE(d.testOption(QFileDialog::DontUseNativeDialog));
            d.setDirectory(in);
            // Several names, each in quotes and separated by spaces, as the dialog's name field
            // takes a multiple selection.
            d.findChild<QLineEdit*>("fileNameEdit")->setText(files);
            WhenModal<QFileDialog>([=, this](QFileDialog& t) {
                EXPECT_EQ(t.windowTitle().toStdString(), "Choose File prefix, Format and Folder");
                EXPECT_EQ(t.acceptMode(), QFileDialog::AcceptSave);
                EXPECT_TRUE(t.testOption(QFileDialog::DontConfirmOverwrite));
                EXPECT_TRUE(t.testOption(QFileDialog::DontUseNativeDialog));
                // The target dialog opens with a PNG type and prefix_ in its name field; only
                // after these checks does the test switch to the type matching pattern.
                EXPECT_TRUE(t.selectedNameFilter().contains("*.png"));
                auto* edit = t.findChild<QLineEdit*>("fileNameEdit");
                EXPECT_EQ(edit->text().toStdString(), "prefix_");
                // If several filters contain pattern, the last match stays selected.
                for (const QString& f : t.nameFilters())
                    if (f.contains(pattern)) t.selectNameFilter(f);
                t.setDirectory(out);
                edit->setText(name);
                static_cast<QDialog&>(t).accept(); // the dialog's own accept, as its button runs it
            });
            static_cast<QDialog&>(d).accept();
        });
    }
    // Only the files in the output folder, sorted by name, so the expected lists compare in a
    // fixed order.
    QStringList Written() const { return QDir(out).entryList(QDir::Files, QDir::Name); }
};

} // namespace

TEST_F(BatchDialogsFixture, TheCommandConvertsTheChosenFilesWithThePrefixAndType) {
    // Prefix "a.jpg" with the BMP type: each output name is the prefix, then the source's base
    // name, then the type's extension, so a.png gives a.jpga.bmp; junk.png gives nothing.
    AnswerDialogs("\"a.png\" \"junk.png\" \"b.png\"", "a.jpg", "*.bmp");
    frame->OnCommand(ID_BATCH_CONVERSION);
    EXPECT_EQ(Written(), (QStringList{"a.jpga.bmp", "a.jpgb.bmp"}));
    // The converted file keeps the source's 6×4 size.
    EXPECT_EQ(QImage(out + "/a.jpgb.bmp").size(), QSize(6, 4));
    // busy is back at 0 after the run behind the progress window.
    EXPECT_EQ(doc->busy, 0);
}

// A modified document and a metafile type: the save question must come, and Cancel must leave the
// files and the document as they were.
TEST_F(BatchDialogsFixture, CancellingTheSaveQuestionEndsAMetafileRunBeforeItStarts) {
    ASSERT_TRUE(doc->OpenDocumentFile((in + "/a.png").toStdString()));
    // The resize marks the document modified, which is what brings up the save question.
    doc->ResizeImage(3, 3);
    ASSERT_TRUE(doc->IsModified());
    AnswerDialogs("\"a.png\"", "prefix_", "*.emf");
    // The question comes once the second dialog has closed; the timer stops with the test.
    QString asked;
    // Every 20 ms the timer looks at the active modal widget; only a QMessageBox passes the cast,
    // so file dialogs and moments with no modal widget are left alone.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        asked = box->text();
        box->button(QMessageBox::Cancel)->click();
    });
    poll.start(20);
    frame->OnCommand(ID_BATCH_CONVERSION);
    EXPECT_EQ(asked.toStdString(), "Save changes to a.png?");
    // Nothing written, still modified, still a.png: the cancel neither saved nor replaced the
    // document.
    EXPECT_TRUE(Written().isEmpty());
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(doc->GetPathName(), (in + "/a.png").toStdString());
}

TEST_F(BatchDialogsFixture, TheDialogsTakeTheirTitlesFromTheLanguageFile) {
    // Loads german.lng from the language folder and makes it the current language file; both
    // dialog titles must then come from it.
    ASSERT_TRUE(app.languageStrings.LoadLanguageFile(QString(ZERIMO_LANG_DIR) + "/german.lng"));
    app.languageFile = "german.lng";
    QString sourcesTitle, targetTitle;
    WhenModal<QFileDialog>([&](QFileDialog& d) {
        sourcesTitle = d.windowTitle();
        d.setDirectory(in);
        d.findChild<QLineEdit*>("fileNameEdit")->setText("\"a.png\"");
        WhenModal<QFileDialog>([&](QFileDialog& t) {
            targetTitle = t.windowTitle();
            // Rejecting the target dialog lets the last check show that the command stops there.
            t.reject();
        });
        static_cast<QDialog&>(d).accept();
    });
    frame->OnCommand(ID_BATCH_CONVERSION);
    EXPECT_EQ(sourcesTitle.toStdString(), "Dateien zum Umwandeln wählen");
    EXPECT_EQ(targetTitle.toStdString(), "Präfix, Format und Ordner wählen");
    EXPECT_TRUE(Written().isEmpty()) << "cancelling the second dialog ends the command";
}
