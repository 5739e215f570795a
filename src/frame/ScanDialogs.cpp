/*
 * Runs the Acquire command from device choice to finished image. Each step that may block
 * (starting the session, listing devices, opening the device, releasing it) runs on a worker
 * thread while a local event loop keeps the windows painting. The dialogs run between those steps
 * on this thread. The transfer runs on another thread behind a modal progress window: its reports
 * reach the window as queued calls, and Cancel only raises an atomic counter that the next report
 * turns into false. A returned image goes to the document.
 */
#include "frame/ScanDialogs.h"

#include "acquire/Acquire.h"
#include "app/ZerimoApp.h"
#include "document/ZerimoDoc.h"
#include "frame/MainFrame.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>
#include <thread>

namespace zerimo {

using namespace acquire;

namespace {

/// Runs `work` on a worker thread; meanwhile the windows keep painting and user input waits.
template <typename F> void RunOffThread(F&& work) {
    // The loop ends on the worker's queued quit; excluding user input keeps the command from being
    // re-entered meanwhile. The jthread's destructor then joins, so references captured by `work`
    // stay valid until it has returned.
    QEventLoop loop;
    std::jthread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

/// The command's wait cursor, lifted while a dialog waits for the user.
struct UserTurn {
    // Scoped around each dialog: the constructor pops the command's wait cursor so the user sees a
    // normal pointer, and the destructor pushes it back, keeping OnAcquire's single restore
    // balanced.
    UserTurn() { QApplication::restoreOverrideCursor(); }
    ~UserTurn() { QApplication::setOverrideCursor(Qt::WaitCursor); }
};

// The progress window's title for each transfer state; a value outside the three gives an empty
// title.
QString StateText(ScanState state) {
    switch (state) {
    case ScanState::ReadingFromDevice:
        return "Reading data from the device...";
    case ScanState::Processing:
        return "Processing data...";
    case ScanState::TransferringToClient:
        return "Transferring data...";
    }
    return {};
}

// The form label for each option kind, with & marking its keyboard mnemonic; an unlisted kind gets
// no label text.
QString KindLabel(OptionKind kind) {
    switch (kind) {
    case OptionKind::Source:
        return "&Source:";
    case OptionKind::Mode:
        return "&Mode:";
    case OptionKind::Depth:
        return "&Depth:";
    case OptionKind::Resolution:
        return "&Resolution (dpi):";
    }
    return {};
}

// Both texts come from the language dictionary with English defaults; callers may relabel Ok
// afterwards, as the options dialog does.
QDialogButtonBox* OkCancel(CZerimoApp& app, QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(app.LookupString("Buttons", "1", "OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(app.LookupString("Buttons", "3", "&Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

CScanSourceDlg::CScanSourceDlg(CZerimoApp& app, const std::vector<DeviceInfo>& devices, const QString& last,
                               QWidget* parent)
    : QDialog(parent) {
    setObjectName("scanSource");
    setWindowTitle(app.LookupString("Header", "ScanSource", "Select Source"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget;
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({"Vendor", "Model", "Device"});
    list_->header()->setStretchLastSection(true);
    list_->setMinimumWidth(480);
    for (const DeviceInfo& d : devices) {
        auto* item =
            new QTreeWidgetItem(list_, {QString::fromStdString(d.vendor), QString::fromStdString(d.model),
                                        QString::fromStdString(d.name)});
        // The first row added is selected, and a row whose name equals `last` overrides it.
        // Example: devices A, B with last "B" select A, then B.
        if (QString::fromStdString(d.name) == last || list_->topLevelItemCount() == 1)
            list_->setCurrentItem(item);
    }
    // Only Vendor and Model are fitted to their text; Device takes the remaining width as the
    // stretched last section.
    for (int c = 0; c < 2; ++c) list_->resizeColumnToContents(c);
    auto* buttons = OkCancel(app, this);
    // With no devices, OK is disabled and the list hidden, so the dialog can only be cancelled.
    if (devices.empty()) {
        layout->addWidget(new QLabel("No scanner was found. Check that it is connected and switched on."));
        buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
        list_->hide();
    }
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(list_);
    layout->addWidget(buttons);
}

// Column 2 holds the device name; with no current row the result is empty, which OnAcquire treats
// as no choice.
std::string CScanSourceDlg::Selected() const {
    const QTreeWidgetItem* item = list_->currentItem();
    return item ? item->text(2).toStdString() : std::string();
}

CScanOptionsDlg::CScanOptionsDlg(CZerimoApp& app, const QString& device,
                                 const std::vector<ScanOption>& options, QWidget* parent)
    : QDialog(parent) {
    setObjectName("scanOptions");
    setWindowTitle(app.LookupString("Header", "ScanOptions", "Scan from %1").arg(device));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (const ScanOption& o : options) {
        Field f{o.kind};
        QWidget* editor = nullptr;
        // Text choices and numeric values share one combo box; numbers carry their int as item
        // data. A current value not in the list gives -1, which becomes index 0. Example: values
        // 75, 150, 300 with current 200 select 75.
        if (!o.choices.empty() || !o.values.empty()) {
            f.choice = new QComboBox;
            for (const std::string& c : o.choices) f.choice->addItem(QString::fromStdString(c));
            for (int v : o.values) f.choice->addItem(QString::number(v), v);
            const int current = o.choices.empty() ? f.choice->findData(o.value)
                                                  : f.choice->findText(QString::fromStdString(o.text));
            f.choice->setCurrentIndex(std::max(current, 0));
            editor = f.choice;
        } else if (o.max > o.min) {
            f.number = new QSpinBox;
            f.number->setRange(o.min, o.max);
            f.number->setSingleStep(std::max(o.step, 1));
            f.number->setValue(o.value);
            editor = f.number;
        } else {
            continue;
        }
        // The object name is "option" followed by the kind's numeric value.
        editor->setEnabled(o.settable);
        editor->setObjectName(QString("option%1").arg(int(o.kind)));
        form->addRow(KindLabel(o.kind), editor);
        fields_.push_back(f);
    }
    layout->addLayout(form);
    auto* buttons = OkCancel(app, this);
    buttons->button(QDialogButtonBox::Ok)->setText(app.LookupString("Buttons", "Scan", "&Scan"));
    layout->addWidget(buttons);
}

// Disabled editors are skipped, so those members keep ScanSettings' defaults. Text entries carry
// no item data, so their number reads as 0; Source and Mode use only the text.
ScanSettings CScanOptionsDlg::Settings() const {
    ScanSettings s;
    for (const Field& f : fields_) {
        // Options the device does not let change keep its own value.
        const QWidget* editor = f.choice ? static_cast<QWidget*>(f.choice) : f.number;
        if (!editor->isEnabled()) continue;
        const QString text = f.choice ? f.choice->currentText() : QString();
        const int number = f.choice ? f.choice->currentData().toInt() : f.number->value();
        switch (f.kind) {
        case OptionKind::Source:
            s.source = text.toStdString();
            break;
        case OptionKind::Mode:
            s.mode = text.toStdString();
            break;
        case OptionKind::Depth:
            s.depth = number;
            break;
        case OptionKind::Resolution:
            s.resolution = number;
            break;
        }
    }
    return s;
}

// Modal, titled "Progress" until the first report replaces the title with the state's text.
CScanProgressDlg::CScanProgressDlg(CZerimoApp& app, std::function<void(int)> onPercent, QWidget* parent)
    : QDialog(parent), app_(app), onPercent_(std::move(onPercent)) {
    setObjectName("scanProgress");
    setWindowTitle("Progress");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    bar_ = new QProgressBar;
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setMinimumWidth(320);
    cancelButton_ = new QPushButton(app.LookupString("Buttons", "3", "&Cancel"));
    connect(cancelButton_, &QPushButton::clicked, this, &CScanProgressDlg::reject);
    layout->addWidget(bar_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancelButton_);
    layout->addLayout(row);
}

// Called on the transfer thread. Show is queued to the dialog's thread, so widgets are only
// touched there. Once cancel_ is non-zero, false is returned and nothing more is shown.
bool CScanProgressDlg::Report(ScanState state, int percent) {
    if (cancel_.load() != 0) return false;
    QMetaObject::invokeMethod(
        this, [this, state, percent] { Show(state, percent); }, Qt::QueuedConnection);
    return true;
}

// The title is cut to 255 characters; the percentage reaches the callback before the bar.
void CScanProgressDlg::Show(ScanState state, int percent) {
    setWindowTitle(StateText(state).left(255));
    if (onPercent_) onPercent_(percent);
    bar_->setValue(percent);
}

// Overrides the usual close, so Cancel and Escape only raise the counter and disable the button.
// The window stays until the worker's queued done call.
void CScanProgressDlg::reject() {
    // The window stays until the transfer has stopped; the command closes it.
    cancel_.fetch_add(1);
    cancelButton_->setText("Wait...");
    cancelButton_->setEnabled(false);
}

AcquireResult ScanBehindProgress(CZerimoApp& app, CMainFrame& frame, const std::string& device,
                                 const ScanSettings& settings) {
    CScanProgressDlg progress(
        app, [&frame](int percent) { frame.TaskbarProgress(percent); }, &frame);
    AcquireResult result;
    {
        // The result is written on the worker thread and read only after the inner block has
        // joined it. That join also happens before `progress`, which the worker uses, is
        // destroyed.
        std::jthread worker([&] {
            result = AcquireImage(device, settings, [&progress](ScanState state, int percent) {
                return progress.Report(state, percent);
            });
            // Queued after every report, so the window closes once they are shown.
            QMetaObject::invokeMethod(
                &progress, [&progress] { progress.done(QDialog::Accepted); }, Qt::QueuedConnection);
        });
        // Runs until the worker's queued done call; being queued after every Show call, it is
        // handled after them.
        progress.exec();
    }
    // The launcher entry is cleared whether the transfer finished, failed or was cancelled.
    frame.TaskbarReset();
    return result;
}

void OnAcquire(CZerimoApp& app, CZerimoDoc& doc, CMainFrame& frame) {
    // Wait cursor and busy count are taken here; the shared_ptr's deleter runs even for its null
    // pointer, so every return below undoes both.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++doc.busy;
    const std::shared_ptr<void> end(nullptr, [&doc](void*) {
        --doc.busy;
        QApplication::restoreOverrideCursor();
    });

    // Backends may take seconds to answer, so the devices are asked off this thread.
    std::shared_ptr<SaneSession> session;
    std::vector<DeviceInfo> devices;
    // A session that fails to start leaves `session` null and the device list empty.
    RunOffThread([&] {
        session = SaneSession::Start();
        if (session) devices = session->Devices();
    });
    QSettings& profile = app.Profile();
    std::string device;
    {
        UserTurn turn;
        // With no devices the message comes first, then the source dialog with only Cancel
        // enabled.
        if (devices.empty()) frame.ShowMessage("WIA device not found", MessageIcon::Information);
        CScanSourceDlg pick(app, devices, profile.value("Scanner/Device").toString(), &frame);
        if (pick.exec() != QDialog::Accepted || pick.Selected().empty()) return;
        device = pick.Selected();
    }
    // The choice is stored before the device is opened, so it is remembered even if opening fails.
    profile.setValue("Scanner/Device", QString::fromStdString(device));

    std::unique_ptr<ScanDevice> open;
    std::vector<ScanOption> options;
    RunOffThread([&] {
        ScanStatus status;
        open = ScanDevice::Open(session, device, status);
        if (open) options = open->Options();
    });
    // A device that will not open ends the command without a message.
    if (!open) return;
    ScanSettings settings;
    {
        UserTurn turn;
        CScanOptionsDlg dialog(app, QString::fromStdString(device), options, &frame);
        if (dialog.exec() != QDialog::Accepted) return;
        settings = dialog.Settings();
    }
    // The scanning helper opens the device itself.
    RunOffThread([&] {
        // The device is released before the session it was opened from.
        open.reset();
        session.reset();
    });

    const AcquireResult result = ScanBehindProgress(app, frame, device, settings);
    // This failure is the only one reported to the user; the wait cursor is lifted while the
    // message shows.
    if (result.gatherFailed) {
        UserTurn turn;
        frame.ShowMessage("Not enough memory!", MessageIcon::Error);
        return;
    }
    // A failure or a cancel brings no image and no message.
    if (!result.image) return;
    doc.SetImage(result.image, true); // which fits and redraws the window
}

} // namespace zerimo
