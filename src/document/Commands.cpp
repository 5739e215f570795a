/*
 * Decides, for each menu command, whether it is enabled and checked in the document's present
 * state, and keeps the table of commands the document runs by itself. QueryCommand reads only the
 * document's busy, modified, redo, file, frame, slide-show and auto-rotate state. DocCommands
 * builds its table once, on first call, as a function-local static. FindDocCommand searches that
 * table, so the pointers it returns stay valid for the rest of the program.
 */
#include "document/Commands.h"

#include "document/ZerimoDoc.h"

namespace zerimo {

CommandState QueryCommand(const CZerimoDoc& doc, unsigned id) {
    CommandState s;
    // A conversion or soften job sets busy to 1 until its result is committed, so every command
    // gated on idle is disabled while a job runs.
    const bool idle = doc.busy == 0;
    switch (id) {
    case ID_EDIT_UNDO:
        // Undo is enabled by the modified flag rather than by a count of undo steps.
        s.enabled = idle && doc.IsModified();
        break;
    case ID_EDIT_REDO:
        s.enabled = idle && doc.canRedo != 0;
        break;
    case ID_WALLPAPER:
        s.enabled = idle && doc.FileExists();
        break;
    case ID_GET_NEXT:
    case ID_GET_PREV:
    case ID_SLIDE_SHOW:
        // Enabled for an image of two or more frames, or for an unmodified image that exists on
        // disk. For example, a three-frame image with unsaved edits stays enabled, while a
        // single-frame image with unsaved edits is disabled. Next and Prev share Slide Show's
        // check mark.
        s.enabled = idle && (doc.frameCount >= 2 || (!doc.IsModified() && doc.FileExists()));
        s.checked = doc.slideShow != 0;
        break;
    // Auto-rotate stays enabled even while a job runs; only its check mark follows the document.
    case ID_AUTO_ROTATE:
        s.checked = doc.autoRotate != 0;
        break;
    // These four keep the default state, enabled and unchecked, whatever the document's state.
    case ID_FILE_NEW:
    case ID_FILE_OPEN:
    case ID_PROPERTIES:
    case ID_EDIT_COPY:
        break;
    default:
        // Any other id, including ids such as ID_CROP that have no row in DocCommands, is enabled
        // only when idle.
        s.enabled = idle;
        break; // the editing commands
    }
    return s;
}

const std::vector<DocCommand>& DocCommands() {
    using namespace imaging;
    // The slow flag marks the rows for which the menus show a wait cursor. The rows with a null
    // scriptName are Save As and the three Soften sizes.
    static const std::vector<DocCommand> commands = {
        // File
        {ID_FILE_NEW, "new", [](CZerimoDoc& d) { d.NewDocument(); }, false},
        {ID_FILE_SAVE, "save", [](CZerimoDoc& d) { d.DoFileSave(); }, false},
        {ID_FILE_SAVE_AS, nullptr, [](CZerimoDoc& d) { d.DoSave(d.GetPathName()); }, false},
        {ID_DELETE, "delete", [](CZerimoDoc& d) { d.OnDelete(); }, false},
        // Edit
        {ID_EDIT_UNDO, "undo", [](CZerimoDoc& d) { d.OnEditUndo(); }, false},
        {ID_EDIT_REDO, "redo", [](CZerimoDoc& d) { d.OnEditRedo(); }, false},
        // Image
        {ID_GET_NEXT, "next", [](CZerimoDoc& d) { d.OnGetNext(); }, false},
        {ID_GET_PREV, "prev", [](CZerimoDoc& d) { d.OnGetPrev(); }, false},
        {ID_WALLPAPER, "wallpaper", [](CZerimoDoc& d) { d.OnWallpaper(); }, false},
        {ID_RESIZE_SCREEN, "resize-screen", [](CZerimoDoc& d) { d.ResizeToScreen(); }, true},
        {ID_RESIZE_STRETCH, "stretch-screen", [](CZerimoDoc& d) { d.StretchToScreen(); }, true},
        {ID_ROTATE_LEFT, "rotate-left", [](CZerimoDoc& d) { d.RotateFlipImage(Rotate270FlipNone); }, false},
        {ID_ROTATE_RIGHT, "rotate-right", [](CZerimoDoc& d) { d.RotateFlipImage(Rotate90FlipNone); }, false},
        {ID_ROTATE_180, "rotate-180", [](CZerimoDoc& d) { d.RotateFlipImage(Rotate180FlipNone); }, false},
        {ID_MIRROR_H, "mirror-h", [](CZerimoDoc& d) { d.RotateFlipImage(RotateNoneFlipX); }, false},
        {ID_MIRROR_V, "mirror-v", [](CZerimoDoc& d) { d.RotateFlipImage(RotateNoneFlipY); }, false},
        {ID_CONVERT_BW, "convert-bw", [](CZerimoDoc& d) { d.ConvertTo(PixelFormat1bppIndexed, true); },
         false},
        {ID_CONVERT_16, "convert-16", [](CZerimoDoc& d) { d.ConvertTo(PixelFormat4bppIndexed, true); },
         false},
        {ID_CONVERT_256, "convert-256", [](CZerimoDoc& d) { d.ConvertTo(PixelFormat8bppIndexed, true); },
         false},
        {ID_CONVERT_HIGH, "convert-high", [](CZerimoDoc& d) { d.ConvertTo(PixelFormat16bppRGB565, true); },
         false},
        {ID_GRAYSCALE, "grayscale", [](CZerimoDoc& d) { d.GrayScale(); }, true},
        {ID_SEPIA, "sepia", [](CZerimoDoc& d) { d.OnSepiaTone(); }, true},
        {ID_NEGATE, "negate", [](CZerimoDoc& d) { d.OnNegate(); }, false},
        {ID_EXTRACT_EDGES, "edges", [](CZerimoDoc& d) { d.ExtractEdgesCommand(); }, true},
        {ID_SOFTEN_SMALL, nullptr, [](CZerimoDoc& d) { d.Soften(JobSoftenSmall); }, false},
        {ID_SOFTEN_MEDIUM, nullptr, [](CZerimoDoc& d) { d.Soften(JobSoftenMedium); }, false},
        {ID_SOFTEN_LARGE, nullptr, [](CZerimoDoc& d) { d.Soften(JobSoftenLarge); }, false},
        // View
        {ID_AUTO_ROTATE, "autorotate", [](CZerimoDoc& d) { d.OnAutoRotate(); }, false},
    };
    return commands;
}

const DocCommand* FindDocCommand(unsigned id) {
    // A linear search that returns the first row with this id. An id without a row, such as
    // ID_FILE_OPEN, gives null.
    for (const DocCommand& c : DocCommands())
        if (c.id == id) return &c;
    return nullptr;
}

} // namespace zerimo
