/*
 * Builds the adjustment slider dialogs on Qt widgets. CSliderDlg keeps one row per SliderSpec and
 * copies each slider's value into the shared SliderSet, which holds positions and label texts,
 * then lets the subclass's Notify tell the view. ResetSliders and SyncFromState push the state
 * back into the widgets under the syncing_ guard, so those changes never reach the view. Filter
 * and Color Balance add a Reset button and relabelling from the language dictionary. Blur /
 * Sharpen adds a mode list, a luminance check box and OK / Cancel. After each change,
 * UpdateControls works out again which controls are enabled.
 */
#include "frame/AdjustmentDialogs.h"

#include "app/ZerimoApp.h"
#include "view/ZerimoView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace zerimo {

namespace {

/// A drag of the thumb, as the track bar reports each move of it.
constexpr int TB_THUMBTRACK = 5;

} // namespace

// ---- the track bars ---------------------------------------------------------------------------------

CSliderDlg::CSliderDlg(CZerimoApp& app, CZerimoView& view, SliderSet& sliders, QWidget* parent)
    : QDialog(parent), app_(app), view_(view), sliders_(sliders) {
    setWindowOpacity(kSliderDialogOpacity);
}

void CSliderDlg::AddSliderRow(QVBoxLayout* layout, const SliderSpec& spec, const QString& caption) {
    Row row{spec.sliderId, new QLabel(caption), new QSlider(Qt::Horizontal), new QLabel};
    // The buddy lets the caption's mnemonic, such as Alt+C for "&Contrast", move focus to the
    // slider.
    row.caption->setBuddy(row.slider);
    row.slider->setObjectName(QString("slider%1").arg(spec.sliderId));
    row.slider->setTickPosition(QSlider::NoTicks);
    row.slider->setRange(spec.minimum, spec.maximum);
    row.slider->setSingleStep(1);
    // A page step is a fifth of the range and at least 1: a range of 0 to 100 pages by 20, and a
    // range of 0 to 3 by 1 instead of 0.
    row.slider->setPageStep(std::max(1, (spec.maximum - spec.minimum) / 5));
    row.value->setObjectName(QString("label%1").arg(spec.labelId));
    // The label is as wide as its widest text, so the track bar does not move as it changes.
    row.value->setMinimumWidth(row.value->fontMetrics().horizontalAdvance("-999.99"));
    row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(row.caption);
    auto* line = new QHBoxLayout;
    line->addWidget(row.slider, 1);
    line->addWidget(row.value);
    layout->addLayout(line);
    rows_.push_back(row);
    const int32_t id = spec.sliderId;
    // valueChanged fires for every change, from a drag, the keys or a click on the track, and each
    // is passed on as a thumb-track scroll; changes made while syncing_ is set are not.
    connect(row.slider, &QSlider::valueChanged, this, [this, id] {
        if (!syncing_) OnScroll(id, TB_THUMBTRACK);
    });
    // Releasing the thumb only refreshes the label: the drag has shown its last position.
    connect(row.slider, &QSlider::sliderReleased, this, [this, id] { OnScroll(id, TB_ENDTRACK); });
    // The first position comes from the SliderSet; syncing_ keeps this setValue from reaching
    // OnScroll, so the label is filled explicitly afterwards.
    syncing_ = true;
    row.slider->setValue(sliders_.Position(id));
    syncing_ = false;
    UpdateValueLabel(id);
}

// Linear search by id; the result is null when no row has the id, and Slider, ValueLabel and
// Caption return that null.
const CSliderDlg::Row* CSliderDlg::Find(int32_t id) const {
    for (const Row& r : rows_)
        if (r.id == id) return &r;
    return nullptr;
}

QSlider* CSliderDlg::Slider(int32_t id) const {
    const Row* r = Find(id);
    return r ? r->slider : nullptr;
}

QLabel* CSliderDlg::ValueLabel(int32_t id) const {
    const Row* r = Find(id);
    return r ? r->value : nullptr;
}

QLabel* CSliderDlg::Caption(int32_t id) const {
    const Row* r = Find(id);
    return r ? r->caption : nullptr;
}

void CSliderDlg::UpdateValueLabel(int32_t id) {
    // The text comes from the SliderSet's Label, so the state, not the widget, decides how a
    // position is written.
    if (const Row* r = Find(id)) r->value->setText(QString::fromStdString(sliders_.Label(id)));
}

void CSliderDlg::OnScroll(int32_t id, int code) {
    const Row* r = Find(id);
    if (!r) return;
    // The widget's value goes into the shared SliderSet first, so the label and the view's handler
    // both see the new position.
    sliders_.SetPosition(id, r->slider->value());
    UpdateValueLabel(id);
    if (SliderSet::Notifies(code)) Notify(uint32_t(id));
    UpdateControls();
}

void CSliderDlg::ResetSliders() {
    // Only the state and the widgets change here; a caller that wants the view to react must call
    // Notify itself, as Reset and Cancel do with wParam 0.
    sliders_.ResetSliders();
    SyncFromState();
}

void CSliderDlg::SyncFromState() {
    syncing_ = true;
    for (const Row& r : rows_) {
        // Equal values are not set again, and syncing_ stops the valueChanged this raises from
        // calling OnScroll.
        if (r.slider->value() != sliders_.Position(r.id)) r.slider->setValue(sliders_.Position(r.id));
        UpdateValueLabel(r.id);
    }
    syncing_ = false;
    UpdateControls();
}

// ---- Filter and Color Balance ----------------------------------------------------------------------

CModelessSliderDlg::CModelessSliderDlg(CZerimoApp& app, CZerimoView& view, SliderSet& sliders,
                                       QWidget* parent, const char* title, const char* section,
                                       std::vector<const char*> captions)
    : CSliderDlg(app, view, sliders, parent), title_(title), section_(section),
      captions_(std::move(captions)) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    // A row is made only where both a spec and a caption exist at that index.
    for (size_t i = 0; i < sliders.Specs().size() && i < captions_.size(); ++i)
        AddSliderRow(layout, sliders.Specs()[i], captions_[i]);
    resetButton = new QPushButton("Rese&t");
    // Without auto-default, Enter in the dialog does not press Reset.
    resetButton->setAutoDefault(false);
    layout->addWidget(resetButton, 0, Qt::AlignHCenter);
    connect(resetButton, &QPushButton::clicked, this, [this] {
        ResetSliders();
        // wParam 0 names no single slider; it tells the view that every slider was reset.
        Notify(0);
        UpdateControls();
    });
    UpdateControls();
    if (app.LanguageActive()) Relabel();
}

void CModelessSliderDlg::Relabel() {
    // Dictionary keys within the section: "0" for the title, then "1" onward for the captions in
    // order; "&Saturation", Filter's third caption, is key "3". The English text is the fallback.
    setWindowTitle(app_.LookupString(section_, "0", title_));
    const std::vector<SliderSpec>& specs = sliders_.Specs();
    for (size_t i = 0; i < specs.size() && i < captions_.size(); ++i)
        Caption(specs[i].sliderId)
            ->setText(app_.LookupString(section_, QString::number(i + 1), captions_[i]));
    resetButton->setText(app_.LookupString("Buttons", "2", "Rese&t"));
}

bool CModelessSliderDlg::event(QEvent* event) {
    // WM_RELABEL arrives as a custom event type and is consumed; every other event goes to the
    // base class.
    if (event->type() == QEvent::Type(WM_RELABEL)) {
        Relabel();
        return true;
    }
    return CSliderDlg::event(event);
}

void CModelessSliderDlg::UpdateControls() {
    // Reset is enabled only while SliderSet::AnyChanged reports a slider away from its default.
    resetButton->setEnabled(sliders_.AnyChanged());
}

CFilterDlg::CFilterDlg(CZerimoApp& app, CZerimoView& view, SliderSet& sliders, QWidget* parent)
    : CModelessSliderDlg(app, view, sliders, parent, "Filter", "FilterDialog",
                         {"&Contrast", "&Brightness", "&Saturation", "&Hue", "&Gamma"}) {}

void CFilterDlg::Notify(uint32_t w) {
    view_.OnFilterChanged(w);
}

CColorBalDlg::CColorBalDlg(CZerimoApp& app, CZerimoView& view, SliderSet& sliders, QWidget* parent)
    : CModelessSliderDlg(app, view, sliders, parent, "Color Balance", "ColorBalanceDialog",
                         {"&Red", "&Green", "&Blue", "&Alpha"}) {}

void CColorBalDlg::Notify(uint32_t w) {
    view_.OnBalanceChanged(w);
}

// ---- Blur / Sharpen ---------------------------------------------------------------------------------

CBlurSharpDlg::CBlurSharpDlg(CZerimoApp& app, CZerimoView& view, CBlurSharpState& blurState, QWidget* parent)
    : CSliderDlg(app, view, blurState.sliders, parent), state(blurState) {
    // Every opening starts from the defaults: Blur, all channels, radius 0.70, depth 0.80.
    state.sliders.ResetSliders();
    state.luminanceOnly = false;
    state.SelectMode(0);
    setWindowTitle("Blur / Sharpen");
    auto* layout = new QVBoxLayout(this);
    mode = new QComboBox;
    mode->addItems({"Blur", "Sharpen"});
    mode->setCurrentIndex(0);
    layout->addWidget(mode);
    luminance = new QCheckBox("&Luminance only");
    // The check box starts unchecked, matching the luminanceOnly just cleared.
    layout->addWidget(luminance);
    AddSliderRow(layout, BlurSliders()[0], "&Radius");
    AddSliderRow(layout, BlurSliders()[1], "&Depth");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    okButton = buttons->button(QDialogButtonBox::Ok);
    cancelButton = buttons->button(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &CBlurSharpDlg::OnCancel);
    // activated fires only on the user's choice, so the setCurrentIndex above sends nothing to the
    // view.
    connect(mode, &QComboBox::activated, this, &CBlurSharpDlg::OnSelectMode);
    connect(luminance, &QCheckBox::clicked, this, [this](bool on) {
        state.luminanceOnly = on;
        Notify(IDC_BLUR_LUMINANCE);
        UpdateControls();
    });
    UpdateControls();
    if (app.LanguageActive()) {
        // The title joins the two mode names from the dictionary.
        setWindowTitle(app.LookupString("BlurSharpenDialog", "0", "Blur") + " / " +
                       app.LookupString("BlurSharpenDialog", "1", "Sharpen"));
        luminance->setText(app.LookupString("BlurSharpenDialog", "2", "&Luminance only"));
        Caption(IDC_BLUR_RADIUS)->setText(app.LookupString("BlurSharpenDialog", "3", "Radius"));
        Caption(IDC_BLUR_DEPTH)->setText(app.LookupString("BlurSharpenDialog", "4", "Depth"));
        okButton->setText(app.LookupString("Buttons", "1", "OK"));
        cancelButton->setText(app.LookupString("Buttons", "3", "&Cancel"));
    }
}

void CBlurSharpDlg::OnSelectMode(int index) {
    // The state and the enabled controls follow the new mode before the view is told.
    state.SelectMode(index);
    UpdateControls();
    Notify(IDC_BLUR_MODE);
}

void CBlurSharpDlg::OnCancel() {
    ResetSliders();
    Notify(0);
    // QDialog::reject is called directly, because reject would reach the override and run OnCancel
    // again.
    QDialog::reject();
}

void CBlurSharpDlg::reject() {
    // While Cancel is disabled, Escape and the close box leave the dialog open.
    if (cancelButton->isEnabled()) OnCancel();
}

void CBlurSharpDlg::UpdateControls() {
    Slider(IDC_BLUR_RADIUS)->setEnabled(state.radiusEnabled);
    ValueLabel(IDC_BLUR_RADIUS)->setEnabled(state.radiusEnabled);
    Slider(IDC_BLUR_DEPTH)->setEnabled(state.depthEnabled);
    ValueLabel(IDC_BLUR_DEPTH)->setEnabled(state.depthEnabled);
    luminance->setEnabled(state.luminanceEnabled);
    // A preview shown can always be dropped, also when the sliders are back at their defaults.
    cancelButton->setEnabled(state.CancelEnabled() || view_.PreviewShown());
}

void CBlurSharpDlg::Notify(uint32_t w) {
    // Blur / Sharpen uses the same view handler as Filter; the control id in w tells the changes
    // apart.
    view_.OnFilterChanged(w);
}

} // namespace zerimo
