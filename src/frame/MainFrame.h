#pragma once
/// The single top-level window: menus, toolbar and status bar built from the command table, the
/// zoom slider, settings persistence, full screen, the window title, and the document's host.

#include "acquire/Twain.h"
#include "document/DocHost.h"
#include "frame/CommandTable.h"
#include "view/ViewHost.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QRect>

#include <functional>
#include <map>

class QAction;
class QDialog;
class QFont;
class QLabel;
class QMenu;
class QProgressBar;
class QSlider;
class QToolBar;

namespace zerimo {

class CZerimoApp;
class CZerimoDoc;
class CZerimoView;
class CPreloader;
class CFilterDlg;
class CColorBalDlg;
class CBlurSharpDlg;
class SliderSet;
class CMainFrame;

/// What a command handler may reach.
struct CommandContext {
    CZerimoApp& app;
    CMainFrame& frame;
    CZerimoView& view;
    CZerimoDoc& doc;
};
using CommandHandler = std::function<void(CommandContext&)>;

/// True when `id` has an operation, of the window or of the document; without one it shows disabled.
bool HasCommandHandler(unsigned id);
/// Carries out `id`: its handler in CommandHandlers.cpp, else the document's row.
void RunCommandHandler(CommandContext& c, unsigned id);

/// The 44-byte window placement record kept in "Window"/"WP".
struct WindowPlacement {
    int32_t length = 44, flags = 0, showCmd = 1;
    int32_t minX = -1, minY = -1, maxX = -1, maxY = -1;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    QByteArray Bytes() const;
    /// False unless `bytes` is a 44-byte record.
    bool Read(const QByteArray& bytes);
    /// Restored only when the normal position's left and top are both greater than 0.
    bool Restorable() const { return left > 0 && top > 0 && right > left && bottom > top; }
};

class CMainFrame : public QMainWindow, public CDocHost, public CViewHost {
    Q_OBJECT
  public:
    CMainFrame(CZerimoApp& app, CPreloader* preloader = nullptr);
    ~CMainFrame() override;

    void SetDocument(CZerimoDoc* doc);
    CZerimoView& View() { return *view_; }
    CZerimoDoc& Doc() { return *doc_; }

    /// Runs command `id` when it is enabled.
    void OnCommand(unsigned id) override;
    bool HasHandler(unsigned id) const;
    CommandState QueryState(unsigned id) const;
    QAction* Action(unsigned id) const;
    /// The enabling and check rules applied to every action, and the status panes refreshed.
    void UpdateCommandUI() override;

    // ---- messages ----
    /// WM_SETZOOMPOS: the slider re-seated in pane 4, its position set when `setPosition`.
    void SetZoomPos(int position, bool setPosition) override;
    int ZoomSliderPosition() const override;
    /// WM_PAINTCOLORPANE: fills status pane `pane` with the colour.
    void PaintColorPane(int pane, uint32_t colorref) override;
    /// WM_TASKBARPROGRESS and WM_TASKBARRESET: the progress on the program's launcher entry, where
    /// the desktop shows one (com.canonical.Unity.LauncherEntry over D-Bus).
    void TaskbarProgress(int percent);
    void TaskbarReset();

    /// The TWAIN session, closed with the window.
    const acquire::CTwain& Twain() const { return twain_; }

    // ---- the view's dialogs ----
    bool PickColor(uint32_t& argb) override;
    bool ChooseTextFont(QFont& font, uint32_t& argb) override;
    void SyncAdjustmentDialogs() override;
    /// Brightness/Contrast/Gamma: the Filter dialog beside the image; the other two are hidden.
    void OnBrightness();
    /// Color Balance, likewise.
    void OnColorBalance();
    /// Blur / Sharpen, modal: OK makes the preview the image (one undo step), Cancel drops it.
    void OnBlurSharpen();
    CFilterDlg* FilterDialog() const { return filterDlg_; }
    CColorBalDlg* BalanceDialog() const { return balanceDlg_; }
    /// The Blur / Sharpen dialog while it runs, else null.
    CBlurSharpDlg* BlurDialog() const { return blurDlg_; }

    // ---- commands of the frame ----
    void OnFullScreen();
    void OnLeaveFullScreen();
    void OnPreferences();
    void OnLanguage();
    /// Loads `path` into the dictionary, records it and relabels the menus.
    void ApplyLanguageFile(const QString& path);
    void RebuildRecentFiles();

    /// Creation steps that read the profile; destruction writes it back.
    void LoadSettings();
    void SaveSettings();

    // ---- CDocHost ----
    AppSettings& Settings() override;
    void FitWindow() override;
    void RedrawWindow() override;
    void RefreshCaption(const std::string& title) override;
    void ShowMessage(const std::string& text, MessageIcon icon) override;
    SaveChangesAnswer AskSaveChanges(const std::string& question) override;
    bool AskSavePath(const SaveDialogRequest& request, std::string& chosen) override;
    void PostToView(uint32_t message, std::function<void()> handler) override;
    void MainWindowSize(int& width, int& height) override;
    void AddToRecentFiles(const std::string& path) override;
    std::shared_ptr<imaging::Image> TakeDecodedImage(const std::string& path) override;
    void ScreenSize(int& width, int& height) override;
    bool ShownArea(imaging::Rect& area, double& zoom) override;
    void RunWithProgress(const std::function<void()>& work) override;

    /// The window title for a document title: "%s - %s (64 bit) %s".
    static QString CaptionFor(const QString& documentTitle);
    /// The Qt filter list of a "text|patterns|..." filter string.
    static QStringList QtFilters(const std::string& filter);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void BuildMenus();
    void BuildToolbar();
    void BuildStatusBar();
    QMenu* BuildPopup(const MenuNode& node, QWidget* parent);
    void UpdateMenu(QMenu* menu);
    UiState CurrentUiState() const;
    void RelabelMenus();

    CZerimoApp& app_;
    CPreloader* preloader_;
    CZerimoDoc* doc_ = nullptr;
    CZerimoView* view_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QLabel* promptPane_ = nullptr;
    QLabel* colorPane_ = nullptr;
    QLabel* sizePane_ = nullptr;
    QLabel* zoomPane_ = nullptr;
    QWidget* sliderPane_ = nullptr;
    QSlider* zoomSlider_ = nullptr;
    /// The colour-reduction or Soften job's progress, shown once the job has run half a second.
    QProgressBar* jobProgress_ = nullptr;
    // The adjustment dialogs, children of the view; Blur / Sharpen only while it runs.
    CFilterDlg* filterDlg_ = nullptr;
    CColorBalDlg* balanceDlg_ = nullptr;
    CBlurSharpDlg* blurDlg_ = nullptr;
    /// Shows a modeless dialog with its top-right corner on the view's.
    void ShowBesideImage(QDialog* dialog);
    /// Hides the adjustment dialogs other than `keep`.
    void HideAdjustmentDialogsBut(const QDialog* keep);
    /// A modeless adjustment dialog beside the image, made on first use, the others hidden.
    template <typename Dialog> void ShowAdjustmentDialog(Dialog*& dialog, SliderSet& sliders, bool& window);
    QElapsedTimer jobStarted_;
    void UpdateJobProgress();
    std::map<unsigned, QAction*> actions_;
    std::vector<QMenu*> topMenus_;
    QMenu* imageMenu_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    std::vector<QAction*> recentActions_;
    bool sliderUpdating_ = false;
    QByteArray savedPlacement_;
    QString userName_;
    std::string lastPreloaded_;
    acquire::CTwain twain_;
};

} // namespace zerimo
