#pragma once
/// What the view asks of the window it sits in, the way the document asks its CDocHost: the status
/// bar's zoom slider and colour pane, the menu commands, messages, and the frame's dialogs that the
/// view's tools and adjustments open. And the application's state the view reads and its tools set.

#include "document/DocHost.h"

#include <cstdint>
#include <string>

class QFont;

namespace zerimo {

/// WM_RELABEL: the language changed; the view and the modeless dialogs take their texts again.
inline constexpr int WM_RELABEL = 0x0503;

class CViewHost {
  public:
    /// The zoom slider's position, and WM_SETZOOMPOS: the slider set to `position`.
    virtual int ZoomSliderPosition() const = 0;
    virtual void SetZoomPos(int position, bool setPosition) = 0;
    /// The enabling rules applied again after the view changed the document.
    virtual void UpdateCommandUI() = 0;
    /// Runs the menu command `id` when it is enabled.
    virtual void OnCommand(unsigned id) = 0;
    virtual void ShowMessage(const std::string& text, MessageIcon icon) = 0;
    /// WM_PAINTCOLORPANE: fills status pane `pane` with the colour.
    virtual void PaintColorPane(int pane, uint32_t colorref) = 0;
    /// The colour picker opened with `argb`; false when it was cancelled.
    virtual bool PickColor(uint32_t& argb) = 0;
    /// The text tool's dialog of font and colour; false when it was cancelled.
    virtual bool ChooseTextFont(QFont& font, uint32_t& argb) = 0;
    /// The open adjustment dialogs' controls follow the document's state again.
    virtual void SyncAdjustmentDialogs() = 0;

  protected:
    ~CViewHost() = default;
};

/// The application's state as the view sees it: the mouse tool, which the tools change, full
/// screen and the slide show's pace.
struct CViewAppState {
    char& toolMode;
    const int& fullScreen;
    const AppSettings& settings;
};

} // namespace zerimo
