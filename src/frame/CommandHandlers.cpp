// The handlers of the commands that need the window: dialogs, the view and the frame. The document's
// own commands are rows of DocCommands, which the menus run with the wait cursor where they are
// slow. A command with neither appears in the menus disabled.

#include "app/ZerimoApp.h"
#include "document/ZerimoDoc.h"
#include "frame/BatchDialogs.h"
#include "frame/ImageDialogs.h"
#include "frame/MainFrame.h"
#include "frame/ScanDialogs.h"
#include "view/ZerimoView.h"

#include <QApplication>
#include <QStatusBar>
#include <QToolBar>

#include <algorithm>

namespace zerimo {

namespace {

void OpenRecent(CommandContext& c, int index) {
    if (index < c.app.recentFiles.size()) c.doc.OpenDocumentFile(c.app.recentFiles[index].toStdString());
}

/// The selection in image pixels: the view keeps it in zoomed-image pixels.
imaging::RectF SelectionInImage(CommandContext& c) {
    const IntRect& s = c.view.State().selection;
    const double z = c.view.State().zoom;
    return {float(std::max(0, s.left) / z), float(std::max(0, s.top) / z), float(s.Width() / z),
            float(s.Height() / z)};
}

/// A long operation shows the wait cursor.
template <typename F> void Waiting(F&& f) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    f();
    QApplication::restoreOverrideCursor();
}

void Crop(CommandContext& c) {
    // With a selection of the crop tool the image is cut to it; otherwise the crop tool starts.
    if (c.app.ToolMode != tool::kCrop || c.view.State().selection.IsEmpty()) {
        c.app.ToolMode = tool::kCrop;
        return;
    }
    const imaging::RectF area = SelectionInImage(c);
    Waiting([&] { c.doc.CropImage(area); });
    c.view.State().ClearSelection();
    c.view.viewport()->update();
}

void RotateByDegree(CommandContext& c) {
    CRotateDlg dialog(c.app, &c.frame);
    if (dialog.exec() != QDialog::Accepted) return;
    Waiting([&] { c.doc.RotateByDegree(double(dialog.state.angle)); });
}

void Resize(CommandContext& c) {
    uint32_t w = 0, h = 0;
    c.doc.GetImageSize(w, h);
    CResizeDlg dialog(c.app, int32_t(w), int32_t(h), &c.frame);
    if (dialog.exec() != QDialog::Accepted) return;
    Waiting([&] { c.doc.ResizeImage(float(dialog.state.width), float(dialog.state.height)); });
}

void RedEyes(CommandContext& c) {
    const imaging::RectF area = SelectionInImage(c);
    c.doc.CorrectRedEye(area.X, area.Y, area.Width, area.Height);
    c.view.State().ClearSelection();
    c.view.viewport()->update();
}

const std::map<unsigned, CommandHandler>& Handlers() {
    static const std::map<unsigned, CommandHandler> handlers = {
        // File
        {ID_FILE_OPEN, [](CommandContext& c) { c.app.OnFileOpen(); }},
        {ID_BATCH_CONVERSION, [](CommandContext& c) { OnBatchConversion(c.app, c.doc, &c.frame); }},
        // Both run the scanner acquisition; no TWAIN source manager is ever loaded.
        {ID_ACQUIRE, [](CommandContext& c) { OnAcquire(c.app, c.doc, c.frame); }},
        {ID_SELECT_SOURCE, [](CommandContext& c) { OnAcquire(c.app, c.doc, c.frame); }},
        {ID_FILE_PRINT, [](CommandContext& c) { c.view.OnFilePrint(); }},
        {ID_FILE_MRU_FILE1, [](CommandContext& c) { OpenRecent(c, 0); }},
        {ID_FILE_MRU_FILE1 + 1, [](CommandContext& c) { OpenRecent(c, 1); }},
        {ID_FILE_MRU_FILE1 + 2, [](CommandContext& c) { OpenRecent(c, 2); }},
        {ID_FILE_MRU_FILE1 + 3, [](CommandContext& c) { OpenRecent(c, 3); }},
        {ID_PREFERENCES, [](CommandContext& c) { c.frame.OnPreferences(); }},
        {ID_APP_EXIT, [](CommandContext& c) { c.frame.close(); }},
        // Edit
        {ID_EDIT_COPY, [](CommandContext& c) { c.view.OnEditCopy(); }},
        {ID_EDIT_PASTE, [](CommandContext& c) { c.view.OnEditPaste(); }},
        {ID_CROP, Crop},
        {ID_RED_EYE, RedEyes},
        // Image
        {ID_FULL_SCREEN, [](CommandContext& c) { c.frame.OnFullScreen(); }},
        {ID_LEAVE_FULL_SCREEN, [](CommandContext& c) { c.frame.OnLeaveFullScreen(); }},
        {ID_SLIDE_SHOW, [](CommandContext& c) { c.view.OnSlideShow(); }},
        {ID_BRIGHTNESS, [](CommandContext& c) { c.frame.OnBrightness(); }},
        {ID_COLOR_BALANCE, [](CommandContext& c) { c.frame.OnColorBalance(); }},
        {ID_BLUR_SHARPEN, [](CommandContext& c) { c.frame.OnBlurSharpen(); }},
        {ID_RESIZE, Resize},
        {ID_ROTATE_BY, RotateByDegree},
        // View
        {ID_ZOOM_IN, [](CommandContext& c) { c.view.OnZoomIn(); }},
        {ID_ZOOM_OUT, [](CommandContext& c) { c.view.OnZoomOut(); }},
        {ID_ARROW,
         [](CommandContext& c) {
             // Hand and crop alternate; any other tool returns to the hand.
             c.view.OnLeaveTextTool();
             c.app.ToolMode = c.app.ToolMode == tool::kHand ? tool::kCrop : tool::kHand;
             if (c.app.ToolMode == tool::kHand) c.view.State().ClearSelection();
             c.view.viewport()->update();
         }},
        {ID_PAINT_BRUSH, [](CommandContext& c) { c.view.OnPaintBrush(); }},
        {ID_TEXT_TOOL, [](CommandContext& c) { c.view.OnTextTool(); }},
        {ID_REPLACE_COLOR, [](CommandContext& c) { c.view.OnReplaceColor(); }},
        {ID_VIEW_TOOLBAR,
         [](CommandContext& c) {
             auto* bar = c.frame.findChild<QToolBar*>("toolbar");
             if (bar) bar->setVisible(!bar->isVisible());
         }},
        {ID_VIEW_STATUS_BAR,
         [](CommandContext& c) { c.frame.statusBar()->setVisible(!c.frame.statusBar()->isVisible()); }},
        {ID_LANGUAGE, [](CommandContext& c) { c.frame.OnLanguage(); }},
        {ID_PROPERTIES, [](CommandContext& c) { c.view.OnProperties(); }},
        // Help
        {ID_HELP_ONLINE, [](CommandContext& c) { c.app.OnHelpOnline(); }},
        {ID_APP_ABOUT, [](CommandContext& c) { c.app.OnAppAbout(); }},
    };
    return handlers;
}

} // namespace

bool HasCommandHandler(unsigned id) {
    return Handlers().count(id) != 0 || FindDocCommand(id) != nullptr;
}

void RunCommandHandler(CommandContext& c, unsigned id) {
    if (const auto it = Handlers().find(id); it != Handlers().end()) {
        it->second(c);
    } else if (const DocCommand* d = FindDocCommand(id)) {
        if (d->slow)
            Waiting([&] { d->run(c.doc); });
        else
            d->run(c.doc);
    }
}

} // namespace zerimo
