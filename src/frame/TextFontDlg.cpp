/*
 * Combines an embedded Qt font chooser with a colour button whose icon is a swatch of the current
 * colour. The chooser is a non-native, buttonless QFontDialog made into a plain child widget, so
 * this dialog's own OK and Cancel govern both parts. The colour goes to and from the colour picker
 * as a colour reference and is always kept opaque. Callers read chosenFont and chosenColor after
 * exec returns Accepted.
 */
#include "frame/TextFontDlg.h"

#include "app/ZerimoApp.h"
#include "frame/ColorPickerDlg.h"
#include "ops/ColorPicker.h"

#include <QDialogButtonBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace zerimo {

CTextFontDlg::CTextFontDlg(CZerimoApp& app, const QFont& font, uint32_t argb, QWidget* parent)
    : QDialog(parent), app_(app) {
    setWindowTitle("Font");
    auto* layout = new QVBoxLayout(this);
    // The platform's font dialog as a part of this one: its own buttons would close only itself.
    fontChooser = new QFontDialog(this);
    // Qt::Widget turns the dialog into an ordinary child that sits in this layout instead of
    // opening its own window.
    fontChooser->setWindowFlags(Qt::Widget);
    fontChooser->setSizeGripEnabled(false);
    fontChooser->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    fontChooser->setCurrentFont(font);
    layout->addWidget(fontChooser);

    auto* row = new QHBoxLayout;
    auto* label = new QLabel("Color:");
    colorButton = new QPushButton("&Color...");
    colorButton->setObjectName("colorButton");
    colorButton->setIconSize(QSize(32, 14));
    label->setBuddy(colorButton);
    row->addWidget(label);
    row->addWidget(colorButton);
    row->addStretch(1);
    layout->addLayout(row);
    connect(colorButton, &QPushButton::clicked, this, &CTextFontDlg::PickColor);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    okButton = buttons->button(QDialogButtonBox::Ok);
    cancelButton = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Button texts change only with an active language file; otherwise Qt's own texts stay.
    if (app.LanguageActive()) {
        okButton->setText(app.LookupString("Buttons", "1", "OK"));
        cancelButton->setText(app.LookupString("Buttons", "3", "&Cancel"));
    }
    SetColor(argb);
}

QFont CTextFontDlg::chosenFont() const {
    return fontChooser->currentFont();
}

void CTextFontDlg::SetColor(uint32_t argb) {
    // Alpha is forced to full, e.g. 0x00336699 becomes 0xFF336699. The outline is drawn one pixel
    // inside the 32 by 14 swatch so its right and bottom edges stay visible.
    color_ = argb | 0xFF000000u;
    QPixmap swatch(colorButton->iconSize());
    swatch.fill(QColor::fromRgba(color_));
    QPainter(&swatch).drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    colorButton->setIcon(QIcon(swatch));
}

void CTextFontDlg::PickColor() {
    // A cancelled picker leaves the colour unchanged.
    CSelectColorDialogDlg picker(app_, ColorRefFromArgb(color_), this);
    if (picker.exec() == QDialog::Accepted) SetColor(ArgbFromColorRef(picker.chosenColor()));
}

} // namespace zerimo
