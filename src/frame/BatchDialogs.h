#pragma once
/// File > Batch Conversion: the two file dialogs that choose the sources and the folder, prefix and
/// format, and the progress window the conversion runs behind.

#include "document/BatchConvert.h"

#include <QDialog>

#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace zerimo {

class CZerimoApp;

/// The first dialog (the sources) and the second (folder, prefix and type); false when either is
/// cancelled.
bool AskBatchRequest(CZerimoApp& app, const CZerimoDoc& doc, QWidget* parent, BatchRequest& request);

/// "n of N", the file just converted and Cancel, which stops the run after the files in hand. It
/// closes itself when the run ends; closing it otherwise only asks the run to stop.
class CBatchProgressDlg : public QDialog {
    Q_OBJECT
  public:
    CBatchProgressDlg(CZerimoApp& app, size_t total, QWidget* parent);

    const std::atomic<bool>& CancelFlag() const { return cancel_; }
    /// From the user-interface thread.
    void ShowProgress(size_t done, size_t total, const QString& current);

    void reject() override;

  private:
    std::atomic<bool> cancel_{false};
    QLabel* count_;
    QLabel* current_;
    QProgressBar* bar_;
    QPushButton* cancelButton_;
};

/// Converts on worker threads while the progress window is shown and the main window keeps
/// painting; the document is prepared before and finished after, on this thread.
BatchOutcome RunBatchWithProgress(CZerimoApp& app, CZerimoDoc& doc, const BatchRequest& request,
                                  QWidget* parent);

/// The whole command.
void OnBatchConversion(CZerimoApp& app, CZerimoDoc& doc, QWidget* parent);

} // namespace zerimo
