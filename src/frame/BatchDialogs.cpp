/*
 * Runs a batch conversion. AskBatchRequest fills a BatchRequest from two file dialogs: the source
 * files, then the target folder, name prefix and format. RunBatchWithProgress calls PrepareBatch,
 * then runs ConvertFiles on a worker thread while a modal progress window runs the event loop.
 * FinishBatch is called only after the worker is joined. The worker touches no widgets: its
 * progress reports and the final close are queued to the window. Cancelling only raises the flag
 * handed to ConvertFiles.
 */
#include "frame/BatchDialogs.h"

#include "app/ZerimoApp.h"
#include "document/ZerimoDoc.h"
#include "frame/MainFrame.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <thread>

namespace zerimo {

bool AskBatchRequest(CZerimoApp& app, const CZerimoDoc& doc, QWidget* parent, BatchRequest& request) {
    // Our own dialogs, not the desktop's: the same on every desktop, and their titles follow the
    // language file.
    const CGdiplusFileOpenType openTypes;
    QFileDialog sources(parent, app.LookupString("Header", "Conversion", "Choose Files to convert"));
    sources.setObjectName("batchSources");
    sources.setOption(QFileDialog::DontUseNativeDialog);
    sources.setFileMode(QFileDialog::ExistingFiles);
    sources.setNameFilters(CMainFrame::QtFilters(openTypes.filter));
    // The last folder is used only while it still exists as a folder.
    if (!app.lastOpenFolder.isEmpty() && QFileInfo(app.lastOpenFolder).isDir())
        sources.setDirectory(app.lastOpenFolder);
    // Cancelling, or accepting no file, returns false with request and lastOpenFolder unchanged.
    if (sources.exec() != QDialog::Accepted || sources.selectedFiles().isEmpty()) return false;

    const CGdiplusFileSaveAsType& saveTypes = doc.saveAsTypes;
    const QStringList filters = CMainFrame::QtFilters(saveTypes.filter);
    QFileDialog target(parent,
                       app.LookupString("Header", "FileFormat", "Choose File prefix, Format and Folder"));
    target.setObjectName("batchTarget");
    target.setOption(QFileDialog::DontUseNativeDialog);
    // No overwrite question is asked, because the chosen name only becomes request.prefix.
    target.setOption(QFileDialog::DontConfirmOverwrite);
    target.setAcceptMode(QFileDialog::AcceptSave);
    target.setNameFilters(filters);
    const int pngIndex = saveTypes.FilterIndexFor(".png");
    // FilterIndexFor is 1-based, hence the -1; PNG is preselected only when that index lies within
    // the list.
    if (pngIndex >= 1 && pngIndex <= filters.size()) target.selectNameFilter(filters[pngIndex - 1]);
    target.setDirectory(sources.directory());
    target.selectFile("prefix_");
    if (target.exec() != QDialog::Accepted || target.selectedFiles().isEmpty()) return false;

    const QFileInfo chosen(target.selectedFiles().first());
    // The chosen path's own folder: the one shown when a bare name is typed, the typed one when a
    // path is typed (the dialog's folder does not follow a typed path).
    QString folder = chosen.absolutePath();
    if (folder.isEmpty()) folder = target.directory().absolutePath();
    request.sources.clear();
    for (const QString& s : sources.selectedFiles()) request.sources.push_back(s.toStdString());
    request.folder = folder.toStdString();
    // A selection ending in ".../out/img_" gives folder ".../out" and prefix "img_".
    request.prefix = chosen.fileName().toStdString();
    // The filter's position becomes the 1-based index that ExtensionForIndex takes; a filter not
    // in the list gives -1 + 1, that is 0.
    request.extension = saveTypes.ExtensionForIndex(int(filters.indexOf(target.selectedNameFilter())) + 1);
    app.lastOpenFolder = sources.directory().absolutePath();
    return true;
}

CBatchProgressDlg::CBatchProgressDlg(CZerimoApp& app, size_t total, QWidget* parent) : QDialog(parent) {
    setObjectName("batchProgress");
    setWindowTitle(app.LookupString("Header", "BatchProgress", "Batch Conversion"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    count_ = new QLabel(QString("0 of %1").arg(total));
    current_ = new QLabel;
    current_->setMinimumWidth(360);
    // Plain text, so a file name is shown as written and never read as markup.
    current_->setTextFormat(Qt::PlainText);
    bar_ = new QProgressBar;
    bar_->setRange(0, int(total));
    bar_->setValue(0);
    cancelButton_ = new QPushButton(app.LookupString("Buttons", "3", "&Cancel"));
    connect(cancelButton_, &QPushButton::clicked, this, &CBatchProgressDlg::reject);
    layout->addWidget(count_);
    layout->addWidget(current_);
    layout->addWidget(bar_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancelButton_);
    layout->addLayout(row);
}

void CBatchProgressDlg::ShowProgress(size_t done, size_t total, const QString& current) {
    count_->setText(QString("%1 of %2").arg(done).arg(total));
    current_->setText(QFileInfo(current).fileName());
    current_->setToolTip(current);
    bar_->setValue(int(done));
}

void CBatchProgressDlg::reject() {
    // The window stays until the files in hand are written; the run closes it.
    cancel_ = true;
    // Escape and the close box reach this override too, so they also only raise the flag.
    cancelButton_->setEnabled(false);
}

BatchOutcome RunBatchWithProgress(CZerimoApp& app, CZerimoDoc& doc, const BatchRequest& request,
                                  QWidget* parent) {
    BatchOutcome outcome;
    // When PrepareBatch refuses, the run counts as cancelled and no window is shown.
    if (!PrepareBatch(doc, request)) {
        outcome.cancelled = true;
        return outcome;
    }
    CBatchProgressDlg progress(app, request.sources.size(), parent);
    CBatchProgressDlg* window = &progress; // outlives the worker, which is joined below
    std::jthread worker([&] {
        // `current` is copied into a QString before queueing, because the reference may not live
        // until the queued call runs.
        outcome = ConvertFiles(
            doc, request,
            [window](size_t done, size_t total, const std::string& current) {
                const QString file = QString::fromStdString(current);
                QMetaObject::invokeMethod(
                    window, [window, done, total, file] { window->ShowProgress(done, total, file); },
                    Qt::QueuedConnection);
            },
            &progress.CancelFlag());
        // Queued after every progress report, so the window closes once they are shown.
        QMetaObject::invokeMethod(
            window, [window] { window->done(QDialog::Accepted); }, Qt::QueuedConnection);
    });
    // A close queued before exec starts still waits for this loop, so exec returns even when the
    // conversion ends at once.
    progress.exec();
    // The join makes the worker's write of outcome visible before FinishBatch reads it on this
    // thread.
    worker.join();
    FinishBatch(doc, request, outcome);
    return outcome;
}

void OnBatchConversion(CZerimoApp& app, CZerimoDoc& doc, QWidget* parent) {
    BatchRequest request;
    if (!AskBatchRequest(app, doc, parent, request)) return;
    RunBatchWithProgress(app, doc, request, parent);
}

} // namespace zerimo
