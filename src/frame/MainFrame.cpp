/*
 * Builds the main window from the command tables, turning each menu item and accelerator into a Qt
 * action kept in actions_ under its command id, and sends every triggered action through OnCommand
 * to the shared command handlers. Enabling and check marks are refreshed when a menu opens and
 * again on a 200 ms timer, which also updates the status panes, follows the document's quantizer
 * job, and starts preloading the open file's neighbours. Window placement is saved and restored as
 * a 44-byte little-endian record, and full screen is switched on and off. Every label can be
 * replaced from a language file. The frame also acts as the document's host for messages, save
 * dialogs, progress, posted view events and preloaded images. SetDocument must run before commands
 * can work: without a document QueryState reports every command disabled and OnCommand returns at
 * once.
 */
#include "frame/MainFrame.h"

#include "app/ZerimoApp.h"
#include "document/ZerimoDoc.h"
#include "frame/PrefDialog.h"
#include "frame/ToolbarIcons.h"
#include "ops/ColorPicker.h"
#include "view/Preloader.h"
#include "view/ZerimoView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <pwd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zerimo {

// ---- window placement ------------------------------------------------------------------------------

QByteArray WindowPlacement::Bytes() const {
    // Eleven 32-bit fields are written low byte first, field i at bytes 4i to 4i+3. For example, a
    // left of 258 (0x102) at index 7 becomes bytes 28 to 31 = 02 01 00 00, giving 44 bytes in all.
    const int32_t v[11] = {length, flags, showCmd, minX, minY, maxX, maxY, left, top, right, bottom};
    QByteArray b(44, '\0');
    for (int i = 0; i < 11; ++i)
        for (int k = 0; k < 4; ++k) b[i * 4 + k] = char((uint32_t(v[i]) >> (8 * k)) & 0xFF);
    return b;
}

bool WindowPlacement::Read(const QByteArray& b) {
    // Any other size, including an empty or missing setting, is rejected and every field is left
    // untouched.
    if (b.size() != 44) return false;
    int32_t v[11];
    for (int i = 0; i < 11; ++i) {
        uint32_t u = 0;
        // The uint8_t cast stops a byte above 0x7F from sign-extending into the upper bits before
        // it is shifted into place.
        for (int k = 0; k < 4; ++k) u |= uint32_t(uint8_t(b[i * 4 + k])) << (8 * k);
        // The conversion back to int32_t restores negative coordinates: bytes FF FF FF FF read as
        // -1, as a window left of the primary screen needs.
        v[i] = int32_t(u);
    }
    length = v[0], flags = v[1], showCmd = v[2], minX = v[3], minY = v[4], maxX = v[5], maxY = v[6];
    left = v[7], top = v[8], right = v[9], bottom = v[10];
    return true;
}

// ---- construction ----------------------------------------------------------------------------------

namespace {

// Only these commands get checkable actions. UpdateMenu and UpdateCommandUI apply a rule's checked
// value only to checkable actions, so a check state reported for any other id never shows.
bool Checkable(unsigned id) {
    switch (id) {
    case ID_GET_NEXT:
    case ID_GET_PREV:
    case ID_SLIDE_SHOW:
    case ID_AUTO_ROTATE:
    case ID_FULL_SCREEN:
    case ID_CROP:
    case ID_ARROW:
    case ID_PAINT_BRUSH:
    case ID_TEXT_TOOL:
    case ID_VIEW_TOOLBAR:
    case ID_VIEW_STATUS_BAR:
    case ID_NEGATE:
        return true;
    default:
        return false;
    }
}

// Takes the login name from USER, then from the password database entry for the real user id, and
// finally falls back to "User". The result keys the per-user language setting in the profile.
QString UserName() {
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        if (const passwd* pw = ::getpwuid(::getuid())) name = QString::fromLocal8Bit(pw->pw_name);
    return name.isEmpty() ? QStringLiteral("User") : name;
}

} // namespace

CMainFrame::CMainFrame(CZerimoApp& app, CPreloader* preloader) : app_(app), preloader_(preloader) {
    setWindowTitle(kAppTitle);
    setWindowIcon(QIcon(":/zerimo/zerimo.png"));
    view_ = new CZerimoView(*this, CViewAppState{app_.ToolMode, app_.fullScreen, app_.settings}, this);
    setCentralWidget(view_);
    BuildMenus();
    BuildToolbar();
    BuildStatusBar();

    // This timer takes the place of idle processing. Each tick re-queries every action in
    // actions_, the status panes, the job indicator and the preloader.
    auto* idle = new QTimer(this);
    idle->setInterval(200);
    connect(idle, &QTimer::timeout, this, &CMainFrame::UpdateCommandUI);
    idle->start();
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::SetDocument(CZerimoDoc* doc) {
    doc_ = doc;
    view_->SetDocument(doc);
}

// Recursive, so a popup at any depth adds its items to the same actions_ map, and Action(id) finds
// them. A second item with the same id replaces the first in the map, but both stay in their
// menus.
QMenu* CMainFrame::BuildPopup(const MenuNode& node, QWidget* parent) {
    auto* menu = new QMenu(QString::fromUtf8(node.text), parent);
    for (const MenuNode& child : node.children) {
        switch (child.kind) {
        case MenuNode::Kind::Separator:
            menu->addSeparator();
            break;
        case MenuNode::Kind::Popup:
            menu->addMenu(BuildPopup(child, menu));
            break;
        case MenuNode::Kind::Item: {
            auto* a = new QAction(QString::fromUtf8(child.text), this);
            a->setData(child.id);
            a->setCheckable(Checkable(child.id));
            if (const CommandInfo* info = FindCommand(child.id))
                a->setStatusTip(QString::fromStdString(PromptOf(*info)));
            // The id is captured by value. OnCommand checks the enabled state again before running
            // the handler, so a stale enabled flag cannot run a disabled command.
            connect(a, &QAction::triggered, this, [this, id = child.id] { OnCommand(id); });
            menu->addAction(a);
            // Adding the action to the frame as well as to the menu is what lets its shortcut fire
            // while the menu bar is hidden.
            addAction(a); // shortcuts keep working while the menu bar is hidden
            actions_[child.id] = a;
            // Four hidden entries with ids ID_FILE_MRU_FILE1 to ID_FILE_MRU_FILE1+3 follow the
            // placeholder, and the first shares the placeholder's id. They are kept out of
            // actions_, so only UpdateMenu refreshes their state, using the id in their data.
            if (child.id == ID_FILE_MRU_FILE1) {
                // The placeholder stands while the list is empty; the entries follow it.
                for (unsigned i = 0; i < 4; ++i) {
                    auto* r = new QAction(this);
                    r->setData(ID_FILE_MRU_FILE1 + i);
                    r->setStatusTip("Open this document");
                    r->setVisible(false);
                    connect(r, &QAction::triggered, this, [this, i] { OnCommand(ID_FILE_MRU_FILE1 + i); });
                    menu->addAction(r);
                    recentActions_.push_back(r);
                }
            }
            break;
        }
        }
    }
    // Every popup, nested or top-level, refreshes its own items just before it opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
    return menu;
}

void CMainFrame::BuildMenus() {
    for (const MenuNode& top : MenuBar()) {
        QMenu* m = BuildPopup(top, this);
        menuBar()->addMenu(m);
        topMenus_.push_back(m);
    }
    // The File and Image menus are taken as positions 0 and 2 of the menu bar. The recent-file
    // rebuild and the relabelling of the Image submenus depend on these two pointers.
    fileMenu_ = topMenus_[0];
    imageMenu_ = topMenus_[2];
    // Accelerators: every key of a command on its action.
    std::map<unsigned, QList<QKeySequence>> keys;
    for (const Accelerator& a : Accelerators())
        keys[a.id].push_back(QKeySequence(QString::fromLatin1(a.keys)));
    for (auto& [id, list] : keys) {
        QAction* a = Action(id);
        if (!a) {
            // Accelerator-only commands (leave full screen, cut).
            a = new QAction(this);
            a->setData(id);
            connect(a, &QAction::triggered, this, [this, id = id] { OnCommand(id); });
            addAction(a);
            actions_[id] = a;
        }
        a->setShortcuts(list);
        // With a window-wide context the keys work anywhere in the frame, including over the view.
        a->setShortcutContext(Qt::WindowShortcut);
    }
}

void CMainFrame::BuildToolbar() {
    toolbar_ = addToolBar("Standard");
    toolbar_->setObjectName("toolbar");
    toolbar_->setIconSize(QSize(16, 16));
    // An id with no action is skipped, so a button appears only for a command that a menu item or
    // an accelerator has created. The button reuses that QAction, so it shares the action's
    // enabled state, check mark and handler.
    for (unsigned id : ToolbarButtons()) {
        if (id == 0) {
            toolbar_->addSeparator();
            continue;
        }
        QAction* a = Action(id);
        if (!a) continue;
        a->setIcon(ToolbarIcon(id));
        if (const CommandInfo* info = FindCommand(id))
            a->setToolTip(QString::fromStdString(TooltipOf(*info)));
        toolbar_->addAction(a);
    }
}

void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    const QFontMetrics fm(bar->font());
    promptPane_ = new QLabel(app_.LookupString("ToolTips", "14", "Ready"));
    promptPane_->setObjectName("promptPane");
    // The prompt pane takes stretch factor 1 and fills whatever width the fixed permanent panes to
    // its right leave free.
    bar->addWidget(promptPane_, 1);
    auto pane = [&](const char* name, const QString& widthText) {
        auto* l = new QLabel;
        l->setObjectName(name);
        l->setFrameShape(QFrame::StyledPanel);
        l->setFrameShadow(QFrame::Sunken);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Fixed, as wide as the pane's width text: a prompt or a longer text never moves the panes.
        l->setFixedWidth(fm.horizontalAdvance(widthText) + 8);
        bar->addPermanentWidget(l);
        return l;
    };
    jobProgress_ = new QProgressBar;
    jobProgress_->setObjectName("jobProgress");
    jobProgress_->setRange(0, 100);
    jobProgress_->setFixedWidth(fm.horizontalAdvance(QString(30, u' ')));
    // The bar stays hidden until UpdateJobProgress has seen a job run for half a second.
    jobProgress_->hide();
    bar->addPermanentWidget(jobProgress_);
    colorPane_ = pane("colorPane", QString(20, u' '));
    sizePane_ = pane("sizePane", "1600 X 1200   ");
    zoomPane_ = pane("zoomPane", "100%  ");
    sliderPane_ = new QWidget;
    sliderPane_->setObjectName("sliderPane");
    sliderPane_->setFixedWidth(fm.horizontalAdvance(QString(40, u' ')) + 8);
    auto* layout = new QHBoxLayout(sliderPane_);
    layout->setContentsMargins(0, 0, 0, 0);
    zoomSlider_ = new QSlider(Qt::Horizontal);
    zoomSlider_->setObjectName("zoomSlider");
    zoomSlider_->setRange(kZoomSliderMin, kZoomSliderMax);
    zoomSlider_->setPageStep(kZoomSliderPage);
    zoomSlider_->setValue(kZoomSliderStart);
    zoomSlider_->setTickPosition(QSlider::NoTicks);
    zoomSlider_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(zoomSlider_);
    bar->addPermanentWidget(sliderPane_);
    // A moved slider is noticed by the zoom pane's check, at once rather than at the next idle.
    connect(zoomSlider_, &QSlider::valueChanged, this, [this] {
        // sliderUpdating_ is set only while SetZoomPos moves the slider. A position set by the
        // program therefore does not feed back into the view, while a move by the user does.
        if (!sliderUpdating_ && statusBar()->isVisible())
            zoomPane_->setText(view_->UpdateZoomPane(zoomSlider_->value()));
    });
}

// ---- commands --------------------------------------------------------------------------------------

QAction* CMainFrame::Action(unsigned id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// Only forwards to the command module's handler registry. QueryUiCommand never enables a command
// without a handler.
bool CMainFrame::HasHandler(unsigned id) const {
    return HasCommandHandler(id);
}

UiState CMainFrame::CurrentUiState() const {
    UiState ui;
    ui.fullScreen = app_.fullScreen != 0;
    ui.toolMode = app_.ToolMode;
    // The null check covers queries made before BuildToolbar has run. negateOn stays false while
    // there is no document.
    ui.toolbarVisible = toolbar_ && toolbar_->isVisible();
    ui.statusBarVisible = statusBar()->isVisible();
    ui.hasSelection = !view_->State().selection.IsEmpty();
    if (doc_) ui.negateOn = doc_->Adjustments().negateOn != 0;
    return ui;
}

CommandState CMainFrame::QueryState(unsigned id) const {
    if (!doc_) return {false, false};
    CommandState s = QueryUiCommand(*doc_, CurrentUiState(), id, HasHandler(id));
    // On top of the table rule, recent-file ids beyond the list length are disabled. With two
    // recent files, ids FILE1+2 and FILE1+3 are off. With none, FILE1 is off, so the placeholder
    // that shares this id shows greyed.
    if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + 4 &&
        int(id - ID_FILE_MRU_FILE1) >= app_.recentFiles.size())
        s.enabled = false;
    return s;
}

void CMainFrame::OnCommand(unsigned id) {
    // The state is queried again because the last refresh may be up to 200 ms old. Refreshing
    // right after the handler shows its effect without waiting for the timer.
    if (!doc_ || !QueryState(id).enabled) return;
    CommandContext ctx{app_, *this, *view_, *doc_};
    RunCommandHandler(ctx, id);
    UpdateCommandUI();
}

void CMainFrame::UpdateMenu(QMenu* menu) {
    // The recent list is rebuilt before the states are queried, so entries that have just become
    // visible get their state in the same pass.
    if (menu == fileMenu_) RebuildRecentFiles();
    // Refreshing the Text item's check ends the line being typed.
    if (menu->actions().contains(Action(ID_TEXT_TOOL))) view_->OnTextCheckRefreshed();
    for (QAction* a : menu->actions()) {
        if (a->menu() || a->isSeparator()) continue;
        const unsigned id = a->data().toUInt();
        const CommandState s = QueryState(id);
        a->setEnabled(s.enabled);
        if (a->isCheckable()) a->setChecked(s.checked);
    }
}

void CMainFrame::UpdateCommandUI() {
    if (!doc_) return;
    // This covers menu items and accelerator-only actions, but not the recent-file entries, which
    // are not in actions_.
    for (auto& [id, a] : actions_) {
        const CommandState s = QueryState(id);
        a->setEnabled(s.enabled);
        if (a->isCheckable()) a->setChecked(s.checked);
    }
    if (statusBar()->isVisible()) {
        zoomPane_->setText(view_->UpdateZoomPane(zoomSlider_->value()));
        QString size;
        if (view_->SizePaneText(size)) sizePane_->setText(size);
        // The eyedropper shows the colour under it.
        if (app_.ToolMode == tool::kReplaceColor) PaintColorPane(1, ColorRefFromArgb(view_->sampledColor));
    }
    // The swatch belongs to the eyedropper alone: with any other tool the pane is empty again.
    if (app_.ToolMode != tool::kReplaceColor && colorPane_->autoFillBackground()) {
        colorPane_->setAutoFillBackground(false);
        colorPane_->setPalette(QPalette()); // the status bar's own again
    }
    UpdateJobProgress();
    // Keep the neighbours of the open file decoded.
    if (preloader_ && doc_->imageLoaded && !doc_->GetPathName().empty() &&
        doc_->GetPathName() != lastPreloaded_ && doc_->FileExists()) {
        lastPreloaded_ = doc_->GetPathName();
        const QSize client = view_->maximumViewportSize();
        preloader_->PreloadNeighbours(lastPreloaded_, client.width(), client.height(),
                                      view_->viewport()->devicePixelRatioF());
    }
}

void CMainFrame::RebuildRecentFiles() {
    QAction* placeholder = Action(ID_FILE_MRU_FILE1);
    const QStringList& files = app_.recentFiles;
    // The placeholder shows only while the list is empty. Entries beyond the list are hidden and
    // are not relabelled.
    if (placeholder) placeholder->setVisible(files.isEmpty());
    for (int i = 0; i < int(recentActions_.size()); ++i) {
        QAction* r = recentActions_[size_t(i)];
        r->setVisible(i < files.size());
        if (i >= files.size()) continue;
        QString shown = files[i];
        // A path over 60 characters keeps its first 20 and last 37 characters around "...",
        // exactly 60. For example, an 80-character path loses its middle 23 characters.
        if (shown.size() > 60) shown = shown.left(20) + "..." + shown.right(37);
        // The number prefix gets one ampersand as its mnemonic, while every ampersand in the path
        // is doubled so it shows literally. The second entry of "a&b.png" reads "&2 a&&b.png".
        r->setText(QString("&%1 %2").arg(i + 1).arg(shown.replace("&", "&&")));
        r->setStatusTip(app_.LanguageActive() ? app_.LookupString("ToolTips", "3", "Open this document")
                                              : QString("Open this document"));
    }
}

// ---- messages --------------------------------------------------------------------------------------

void CMainFrame::SetZoomPos(int position, bool setPosition) {
    // With setPosition false nothing changes. Setting the flag around setValue keeps the slider's
    // valueChanged slot from asking the view to zoom again.
    if (!setPosition) return;
    sliderUpdating_ = true;
    zoomSlider_->setValue(position); // the slider clamps to its range
    sliderUpdating_ = false;
}

int CMainFrame::ZoomSliderPosition() const {
    return zoomSlider_->value();
}

void CMainFrame::PaintColorPane(int pane, uint32_t colorref) {
    if (pane != 1) return;
    QPalette pal = colorPane_->palette();
    // Red is the low byte, green the next and blue bits 16 to 23. For example, 0x00336699 paints
    // red 0x99, green 0x66 and blue 0x33.
    pal.setColor(QPalette::Window, QColor(colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF));
    colorPane_->setPalette(pal);
    colorPane_->setAutoFillBackground(true);
}

// ---- full screen -----------------------------------------------------------------------------------

void CMainFrame::OnFullScreen() {
    // The same command both enters and leaves full screen.
    if (app_.fullScreen) {
        OnLeaveFullScreen();
        return;
    }
    app_.fullScreen = 1;
    WindowPlacement wp;
    const QRect n = normalGeometry().isValid() ? normalGeometry() : geometry();
    // Right and bottom are stored as exclusive edges and showCmd as 3 when maximized, 1 otherwise,
    // the same layout that SaveSettings writes.
    wp.left = n.left(), wp.top = n.top(), wp.right = n.right() + 1, wp.bottom = n.bottom() + 1;
    wp.showCmd = isMaximized() ? 3 : 1;
    savedPlacement_ = wp.Bytes();
    statusBar()->hide();
    toolbar_->hide();
    menuBar()->hide();
    // Without a window manager to honour the full-screen state the window covers the screen itself.
    // It does so first: a geometry set afterwards would silently end the state, and leaving full
    // screen would then be no change of state, which the size grip waits for to show again.
    if (const QScreen* s = screen()) setGeometry(s->geometry());
    showFullScreen();
    view_->viewport()->update();
}

void CMainFrame::OnLeaveFullScreen() {
    if (!app_.fullScreen) return;
    // The bars are shown and the window made normal before the saved geometry is applied, so the
    // size is not taken over by the full-screen state.
    app_.fullScreen = 0;
    statusBar()->show();
    toolbar_->show();
    menuBar()->show();
    showNormal();
    WindowPlacement wp;
    if (wp.Read(savedPlacement_)) {
        // With exclusive edges, left 100 and right 900 give a width of 800.
        setGeometry(wp.left, wp.top, wp.right - wp.left, wp.bottom - wp.top);
        // A window that was maximized before full screen is maximized again only after its normal
        // geometry is back, so a later un-maximize returns to that size.
        if (wp.showCmd == 3) showMaximized();
    }
    view_->OnFitWindow();
    view_->viewport()->update();
}

// ---- preferences and language ----------------------------------------------------------------------

void CMainFrame::OnPreferences() {
    CPrefencesDlg dialog(app_, this);
    dialog.exec();
}

void CMainFrame::OnLanguage() {
    const QString path = QFileDialog::getOpenFileName(this, "Select Language", CZerimoApp::LanguageFolder(),
                                                      "*.lng (Zerimo Language Files) (*.lng)");
    if (path.isEmpty()) return;
    ApplyLanguageFile(path);
    // After the dictionary changes, the view also gets its culture-specific texts rebuilt from it.
    view_->OnRelabel(CultureText(app_.languageStrings));
}

void CMainFrame::ApplyLanguageFile(const QString& path) {
    app_.languageStrings.LoadLanguageFile(path); // a failed load keeps the previous content
    // The path is recorded even when the load fails, so SaveSettings stores it for the next start.
    app_.languageFile = path;
    RelabelMenus();
}

void CMainFrame::RelabelMenus() {
    static const char* const names[] = {"File", "Edit", "Image", "View", "Help"};
    // Each top menu title reads key "0" of "<Name>Menu", with "&<Name>" as the default, for
    // example "FileMenu"/"0" or "&File".
    for (int i = 0; i < 5 && i < int(topMenus_.size()); ++i)
        topMenus_[size_t(i)]->setTitle(
            app_.LookupString(QString(names[i]) + "Menu", "0", QString("&") + names[i]));
    for (const LanguageMenuSection& section : LanguageMenuSections()) {
        for (const LanguageMenuKey& k : section.keys) {
            // A zero id marks a submenu entry, which is relabelled by its position further down.
            if (k.id == 0) continue;
            QAction* a = Action(k.id);
            if (!a) continue;
            const QString current = a->text();
            const qsizetype tab = current.lastIndexOf(u'\t');
            QString text =
                app_.LookupString(section.section, QString::number(k.key), QString::fromUtf8(k.defaultText));
            // Whatever follows the last tab in the current text, the shortcut column, is kept
            // after the new label.
            if (tab >= 0) text += "\t" + current.mid(tab + 1);
            a->setText(text);
        }
    }
    const QList<QAction*> imageItems = imageMenu_->actions();
    // Positions count every action of the Image menu, separators and submenus included. Position 7
    // reads "ImageMenu" key 8, and a position past the menu's end is skipped.
    for (const LanguageSubmenu& s : LanguageSubmenus())
        if (s.position < imageItems.size())
            imageItems[s.position]->setText(app_.LookupString("ImageMenu", QString::number(s.position + 1),
                                                              QString::fromUtf8(s.defaultText)));
    // Tooltips and status prompts read the dictionary too.
    const bool active = app_.LanguageActive();
    for (const LanguageTooltipKey& k : LanguageTooltipKeys()) {
        QAction* a = Action(k.id);
        const CommandInfo* info = FindCommand(k.id);
        if (!a || !info) continue;
        const QString def = QString::fromStdString(TooltipOf(*info));
        a->setToolTip(active ? app_.LookupString(k.section, QString::number(k.key), def) : def);
    }
    for (auto& [id, a] : actions_) {
        const CommandInfo* info = FindCommand(id);
        if (!info) continue;
        const QString def = QString::fromStdString(PromptOf(*info));
        const int key = LanguagePromptKey(id);
        // Without an active language, or for a command with prompt key 0, the table's own prompt
        // is used.
        a->setStatusTip(active && key ? app_.LookupString("ToolTips", QString::number(key), def) : def);
    }
    promptPane_->setText(active ? app_.LookupString("ToolTips", "14", "Ready") : QString("Ready"));
    menuBar()->update();
}

// ---- settings --------------------------------------------------------------------------------------

void CMainFrame::LoadSettings() {
    QSettings& profile = app_.Profile();
    userName_ = UserName();
    // A stored path is applied only if it names an existing file and is not "Default". Otherwise a
    // file matching the system's interface language is recorded in languageFile but not loaded
    // now.
    app_.languageFile = profile.value(userName_ + "/src", "Default").toString();
    if (!app_.languageFile.isEmpty() && app_.languageFile != "Default" &&
        QFileInfo(app_.languageFile).isFile()) {
        ApplyLanguageFile(app_.languageFile);
    } else {
        // Chosen by the user-interface language; applied from the next start on.
        const QStringList ui = QLocale::system().uiLanguages();
        const QString file =
            LanguageFileForId(LanguageIdOf(ui.isEmpty() ? QLocale::system().name() : ui.first()));
        if (!file.isEmpty()) app_.languageFile = CZerimoApp::LanguageFolder() + "/" + file;
    }

    WindowPlacement wp;
    // Stored placement is used only when it reads as 44 bytes and passes Restorable. Otherwise the
    // window takes three quarters of the primary screen's available area, at least 640×480: a
    // 1920×1040 area gives 1440×780.
    if (wp.Read(profile.value("Window/WP").toByteArray()) && wp.Restorable()) {
        setGeometry(wp.left, wp.top, wp.right - wp.left, wp.bottom - wp.top);
        if (wp.showCmd == 3) setWindowState(Qt::WindowMaximized);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        resize(std::max(640, avail.width() * 3 / 4), std::max(480, avail.height() * 3 / 4));
    }
    bool ok = false;
    const int quality = profile.value("Pref/Quality", 100).toInt(&ok);
    // Values that are not numbers fall back to 100 and 3 seconds.
    app_.settings.jpegQuality = ok ? quality : 100;
    const int seconds = profile.value("Pref/SlideSeconds", 3).toInt(&ok);
    // Only the low byte is kept, so a stored 300 becomes 44.
    app_.settings.slideSeconds = uint8_t((ok ? seconds : 3) & 0xFF); // stored in one byte
}

void CMainFrame::SaveSettings() {
    QSettings& profile = app_.Profile();
    if (!app_.fullScreen) {
        // In full screen nothing is written, so the last windowed placement survives.
        WindowPlacement wp;
        const QRect n = normalGeometry().isValid() ? normalGeometry() : geometry();
        wp.left = n.left(), wp.top = n.top(), wp.right = n.right() + 1, wp.bottom = n.bottom() + 1;
        wp.showCmd = isMaximized() ? 3 : 1;
        profile.setValue("Window/WP", wp.Bytes());
    }
    profile.setValue("Pref/Quality", app_.settings.jpegQuality);
    profile.setValue("Pref/SlideSeconds", int(app_.settings.slideSeconds));
    if (userName_.isEmpty()) userName_ = UserName();
    profile.setValue(userName_ + "/src", app_.languageFile);
    // The recent list is written by the application before sync flushes the profile.
    app_.SaveRecentFiles();
    profile.sync();
}

// ---- window events ---------------------------------------------------------------------------------

void CMainFrame::closeEvent(QCloseEvent* event) {
    // When the document's SaveModified returns false, the close is refused and neither the slide
    // show nor the settings are touched.
    if (doc_ && !doc_->SaveModified()) {
        event->ignore();
        return;
    }
    // The slide show is stopped before the settings are written and the window closes.
    view_->StopSlideShow();
    SaveSettings();
    event->accept();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Every resize refits the image to the new client area.
    view_->OnFitWindow();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        // Gaining activation repaints the viewport at once; losing it only schedules a repaint of
        // the frame.
        if (isActiveWindow())
            view_->viewport()->repaint();
        else
            update();
    }
}

bool CMainFrame::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        // An empty prompt shows the idle prompt.
        auto* tip = static_cast<QStatusTipEvent*>(event);
        // Clearing the message lets the normal status widgets, including the prompt pane, show
        // again.
        if (tip->tip().isEmpty()) statusBar()->clearMessage();
    }
    return QMainWindow::event(event);
}

// ---- the document's host ---------------------------------------------------------------------------

AppSettings& CMainFrame::Settings() {
    return app_.settings;
}

void CMainFrame::FitWindow() {
    view_->OnFitWindow();
}

void CMainFrame::RedrawWindow() {
    view_->InvalidateImage();
    update();
}

QString CMainFrame::CaptionFor(const QString& documentTitle) {
    // For a title "a.jpg" the caption reads "a.jpg - ", then the application title, " (64 bit) "
    // and the version text with "Version " removed.
    return QString("%1 - %2 (64 bit) %3")
        .arg(documentTitle, kAppTitle, QString(kVersionText).remove("Version "));
}

void CMainFrame::RefreshCaption(const std::string& title) {
    setWindowTitle(CaptionFor(QString::fromStdString(title)));
}

namespace {

/// One update of the launcher entry; nothing happens without a session bus.
void UpdateLauncherEntry(bool visible, double progress) {
    // A one-way signal: no reply is awaited, and the progress travels as a fraction from 0 to 1.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage update =
        QDBusMessage::createSignal("/org/zerimo/Zerimo", "com.canonical.Unity.LauncherEntry", "Update");
    const QVariantMap properties{{"progress-visible", visible}, {"progress", progress}};
    update << QString("application://zerimo.desktop") << properties;
    bus.send(update);
}

} // namespace

void CMainFrame::TaskbarProgress(int percent) {
    // Out-of-range values are clamped: 150 gives 1.0 and -5 gives 0.0.
    UpdateLauncherEntry(true, std::clamp(percent, 0, 100) / 100.0);
}

void CMainFrame::TaskbarReset() {
    UpdateLauncherEntry(false, 0.0);
}

void CMainFrame::UpdateJobProgress() {
    // A negative percent means no quantizer job is running. The relaxed load is enough because
    // only the latest value is displayed.
    const int percent = doc_->quantizer.percent.load(std::memory_order_relaxed);
    if (percent < 0) {
        // jobStarted_ marks when a running job was first seen. Ending a job hides the bar and
        // resets the launcher only if that timer was started, so nothing is reset repeatedly while
        // idle.
        if (jobStarted_.isValid()) {
            jobStarted_.invalidate();
            jobProgress_->hide();
            TaskbarReset();
        }
        return;
    }
    if (!jobStarted_.isValid()) jobStarted_.start();
    if (jobStarted_.elapsed() < 500) return; // a short job comes and goes without one
    jobProgress_->setValue(percent);
    jobProgress_->show();
    TaskbarProgress(percent);
}

void CMainFrame::ShowMessage(const std::string& text, MessageIcon icon) {
    const QString message = QString::fromStdString(text);
    QMessageBox::Icon qicon = icon == MessageIcon::Error     ? QMessageBox::Critical
                              : icon == MessageIcon::Warning ? QMessageBox::Warning
                                                             : QMessageBox::Information;
    // Texts with up to 30 line breaks use a standard message box. Longer ones go into a read-only
    // scrolling editor of at least 560×420.
    if (message.count(u'\n') <= 30) {
        QMessageBox box(qicon, kAppTitle, message, QMessageBox::Ok, this);
        box.exec();
        return;
    }
    // A long text (the properties report) scrolls instead of growing past the screen.
    QDialog box(this);
    box.setWindowTitle(kAppTitle);
    auto* layout = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    auto* iconLabel = new QLabel;
    iconLabel->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    iconLabel->setAlignment(Qt::AlignTop);
    row->addWidget(iconLabel);
    auto* edit = new QPlainTextEdit(message);
    edit->setReadOnly(true);
    edit->setMinimumSize(560, 420);
    row->addWidget(edit, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    box.exec();
}

SaveChangesAnswer CMainFrame::AskSaveChanges(const std::string& question) {
    const auto answer =
        QMessageBox::question(this, kAppTitle, QString::fromStdString(question),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    // Any other answer, including closing the box, counts as Cancel. Yes is the default button.
    if (answer == QMessageBox::Yes) return SaveChangesAnswer::Yes;
    if (answer == QMessageBox::No) return SaveChangesAnswer::No;
    return SaveChangesAnswer::Cancel;
}

// Reads a "text|patterns|text|patterns" filter. For example, "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg"
// has the suffix "(*.jpg;*.jpeg)" stripped from its text and becomes "JPEG (*.jpg *.jpeg)". A
// trailing unpaired part, or a pair with an empty half, is dropped.
QStringList CMainFrame::QtFilters(const std::string& filter) {
    QStringList out;
    const QStringList parts = QString::fromStdString(filter).split(u'|');
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString text = parts[i];
        const QString patterns = parts[i + 1];
        if (text.isEmpty() || patterns.isEmpty()) continue;
        QString spaced = patterns;
        spaced.replace(u';', u' ');
        const QString suffix = "(" + patterns + ")";
        QString shown = text.endsWith(suffix) ? text.left(text.size() - suffix.size()).trimmed() : text;
        out << shown + " (" + spaced + ")";
    }
    return out;
}

bool CMainFrame::AskSavePath(const SaveDialogRequest& request, std::string& chosen) {
    QFileDialog dialog(this, "Save As");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList filters = QtFilters(request.filter);
    dialog.setNameFilters(filters);
    // filterIndex counts from 1; a value outside 1 to the number of filters leaves the dialog's
    // default filter selected.
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
        dialog.selectNameFilter(filters[request.filterIndex - 1]);
    QString ext = QString::fromStdString(request.defaultExtension);
    // A leading dot is removed, so ".png" becomes "png", the form setDefaultSuffix takes.
    if (ext.startsWith(u'.')) ext.remove(0, 1);
    dialog.setDefaultSuffix(ext);
    if (!request.folder.empty()) dialog.setDirectory(QString::fromStdString(request.folder));
    dialog.selectFile(QString::fromStdString(request.proposedName));
    // On cancel, or with no selected file, `chosen` is left as it was and false is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    chosen = dialog.selectedFiles().first().toStdString();
    return true;
}

void CMainFrame::PostToView(uint32_t message, std::function<void()> handler) {
    // The event goes to the view's queue and its handler runs later on the GUI thread, after the
    // current call has returned.
    QCoreApplication::postEvent(view_, new CPostedEvent(message, std::move(handler)));
}

void CMainFrame::MainWindowSize(int& width, int& height) {
    // Frame geometry includes the window decorations, unlike geometry().
    width = frameGeometry().width();
    height = frameGeometry().height();
}

void CMainFrame::AddToRecentFiles(const std::string& path) {
    app_.AddToRecentFiles(QString::fromStdString(path));
}

void CMainFrame::ScreenSize(int& width, int& height) {
    // Uses the window's screen, then the primary screen, and reports 0×0 when there is none.
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    width = s ? s->geometry().width() : 0;
    height = s ? s->geometry().height() : 0;
}

void CMainFrame::RunWithProgress(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker;
    try {
        // The worker captures `done` and `work` by reference. The join below keeps both alive
        // until the thread has finished.
        worker = std::thread([&] {
            work();
            done = true;
        });
    } catch (const std::system_error&) {
        // If the thread cannot be created, the work runs inline on this thread with no indicator
        // and no wait cursor.
        work(); // no thread: the work runs here, without an indicator
        return;
    }
    // No event is handled meanwhile, so nothing else reaches the document; only the indicator is
    // painted, as the jobs of the worker paint it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    while (!done.load()) {
        // Every 20 ms the indicator is polled and repainted directly, since events are not
        // processed during the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        UpdateJobProgress();
        if (jobProgress_->isVisible()) jobProgress_->repaint();
    }
    worker.join();
    // One last poll after the join hides the bar and resets the launcher once the job has reported
    // its end.
    UpdateJobProgress();
    QApplication::restoreOverrideCursor();
}

bool CMainFrame::ShownArea(imaging::Rect& area, double& zoom) {
    // False when there is no view or the view has no area to report.
    return view_ && view_->ShownArea(area, zoom);
}

std::shared_ptr<imaging::Image> CMainFrame::TakeDecodedImage(const std::string& path) {
    // Without a preloader this returns null before telling the view to expect a decode.
    if (!preloader_) return nullptr;
    std::shared_ptr<CImagePyramid> pyramid;
    CPreloader::Tiles tiles;
    ImagePtr image = preloader_->Take(path, &pyramid, &tiles);
    // The pyramid and tiles are handed to the view only together with an image. A miss tells the
    // view that a decode is coming and returns null, so the document decodes the file itself.
    if (image && pyramid) view_->AdoptPyramid(std::move(pyramid));
    if (image && !tiles.tiles.empty()) view_->AdoptTiles(image, tiles.zoom, std::move(tiles.tiles));
    if (!image) view_->ExpectDecode();
    return image;
}

} // namespace zerimo
