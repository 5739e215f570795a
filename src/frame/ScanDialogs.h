#pragma once
/// File > Acquire and File > Select a Twain Source: the scanners listed off the user-interface
/// thread, the device and scan dialogs, the transfer behind the progress window, and the pages
/// handed to the document.

#include "acquire/Acquire.h"
#include "acquire/Scanner.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace zerimo {

class CZerimoApp;
class CZerimoDoc;
class CMainFrame;

/// The device selection: vendor, model and name of each device, the last used one selected. With no
/// device it says so, and only Cancel is left.
class CScanSourceDlg : public QDialog {
    Q_OBJECT
  public:
    CScanSourceDlg(CZerimoApp& app, const std::vector<acquire::DeviceInfo>& devices, const QString& last,
                   QWidget* parent);
    /// The chosen device's name.
    std::string Selected() const;

  private:
    QTreeWidget* list_;
};

/// The scan settings, built from the device's own descriptions of source, mode, depth and
/// resolution; each starts at the device's current value.
class CScanOptionsDlg : public QDialog {
    Q_OBJECT
  public:
    CScanOptionsDlg(CZerimoApp& app, const QString& device, const std::vector<acquire::ScanOption>& options,
                    QWidget* parent);
    acquire::ScanSettings Settings() const;

  private:
    struct Field {
        acquire::OptionKind kind;
        QComboBox* choice = nullptr; // a list of texts or numbers
        QSpinBox* number = nullptr;  // a range
    };
    std::vector<Field> fields_;
};

/// The progress window: the transfer's state as its title, a bar and Cancel, which turns into
/// "Wait..." until the transfer stops at its next report.
class CScanProgressDlg : public QDialog {
    Q_OBJECT
  public:
    /// `onPercent` is told every percentage on this thread (the taskbar button follows it).
    CScanProgressDlg(CZerimoApp& app, std::function<void(int)> onPercent, QWidget* parent);
    /// From the transferring thread: shows the report and returns false once Cancel was pressed.
    bool Report(acquire::ScanState state, int percent);
    void reject() override;

  private:
    void Show(acquire::ScanState state, int percent);

    CZerimoApp& app_;
    std::function<void(int)> onPercent_;
    std::atomic<int> cancel_{0};
    QProgressBar* bar_;
    QPushButton* cancelButton_;
};

/// The transfer from `device` behind the progress window, with the launcher entry following it, as
/// the command runs it once its dialogs are answered; returns when the window has closed.
acquire::AcquireResult ScanBehindProgress(CZerimoApp& app, CMainFrame& frame, const std::string& device,
                                          const acquire::ScanSettings& settings);

/// The whole command.
void OnAcquire(CZerimoApp& app, CZerimoDoc& doc, CMainFrame& frame);

} // namespace zerimo
