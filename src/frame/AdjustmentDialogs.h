#pragma once
/// The slider dialogs of the adjustments: Filter (contrast, brightness, saturation, hue, gamma)
/// and Color Balance, modeless beside the image, and the modal Blur / Sharpen. Each shows a
/// SliderSet of the view's adjustment state and tells the view what changed (WM_FILTERCHANGED,
/// WM_BALANCECHANGED); the view's handlers change the pending adjustment.

#include "ops/Adjustments.h"
#include "view/ViewHost.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace zerimo {

class CZerimoApp;
class CZerimoView;

/// Window opacity of the slider dialogs: 178 of 255, so the image shows through.
inline constexpr double kSliderDialogOpacity = 178.0 / 255.0;

/// Track bars with their captions and value labels, one row of a SliderSpec table each.
class CSliderDlg : public QDialog {
    Q_OBJECT
  public:
    CSliderDlg(CZerimoApp& app, CZerimoView& view, SliderSet& sliders, QWidget* parent);

    QSlider* Slider(int32_t id) const;
    QLabel* ValueLabel(int32_t id) const;
    QLabel* Caption(int32_t id) const;
    /// The track bar `id` scrolled with a track-bar scroll `code`: its label is refreshed and,
    /// unless the code ends a drag, the view is told.
    void OnScroll(int32_t id, int code);
    /// Every track bar back to its default, labels refreshed; the view is not told.
    void ResetSliders();
    /// The widgets show the slider state again (the view's handlers reset it on their own).
    void SyncFromState();

  protected:
    void AddSliderRow(QVBoxLayout* layout, const SliderSpec& spec, const QString& caption);
    void UpdateValueLabel(int32_t id);
    /// Sends the dialog's message to the view with wParam `w`.
    virtual void Notify(uint32_t w) = 0;
    /// The command-update rules of the buttons.
    virtual void UpdateControls() {}

    CZerimoApp& app_;
    CZerimoView& view_;
    SliderSet& sliders_;

  private:
    struct Row {
        int32_t id;
        QLabel* caption;
        QSlider* slider;
        QLabel* value;
    };
    const Row* Find(int32_t id) const;
    std::vector<Row> rows_;
    bool syncing_ = false;
};

/// The two modeless slider dialogs beside the image: closing or Escape only hides them; Reset puts
/// their sliders back and clears every pending adjustment.
class CModelessSliderDlg : public CSliderDlg {
    Q_OBJECT
  public:
    QPushButton* resetButton = nullptr;
    /// The texts from the language dictionary.
    void Relabel();
    void reject() override { hide(); }

  protected:
    /// `title` and `captions` (one a slider) in English, `section` of the language files.
    CModelessSliderDlg(CZerimoApp& app, CZerimoView& view, SliderSet& sliders, QWidget* parent,
                       const char* title, const char* section, std::vector<const char*> captions);
    bool event(QEvent* event) override;
    void UpdateControls() override;

  private:
    const char* title_;
    const char* section_;
    std::vector<const char*> captions_;
};

/// "Filter": the pending adjustment's matrix and gamma from five sliders.
class CFilterDlg : public CModelessSliderDlg {
    Q_OBJECT
  public:
    CFilterDlg(CZerimoApp& app, CZerimoView& view, SliderSet& sliders, QWidget* parent);

  protected:
    void Notify(uint32_t w) override;
};

/// "Color Balance": red, green and blue offsets and the opacity scale as the pending matrix.
class CColorBalDlg : public CModelessSliderDlg {
    Q_OBJECT
  public:
    CColorBalDlg(CZerimoApp& app, CZerimoView& view, SliderSet& sliders, QWidget* parent);

  protected:
    void Notify(uint32_t w) override;
};

/// "Blur / Sharpen": every change starts a blur or sharpen job whose result the view shows as the
/// preview; OK keeps it, Cancel drops it.
class CBlurSharpDlg : public CSliderDlg {
    Q_OBJECT
  public:
    CBlurSharpDlg(CZerimoApp& app, CZerimoView& view, CBlurSharpState& state, QWidget* parent);
    CBlurSharpState& state;
    QComboBox* mode = nullptr;
    QCheckBox* luminance = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    /// The list's selection confirmed.
    void OnSelectMode(int index);
    /// Sliders back to their defaults, every pending adjustment cleared, the dialog closed.
    void OnCancel();
    /// Escape and the close box act as Cancel, and only while Cancel is enabled.
    void reject() override;
    void UpdateControls() override;

  protected:
    void Notify(uint32_t w) override;
};

} // namespace zerimo
