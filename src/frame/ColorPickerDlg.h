#pragma once
/// "Select Color Dialog": the modal colour picker of the paint brush and Replace Color. A
/// 256 x 256 field and a bar over one of nine components, the colour in HSB, RGB, Lab, CMYK and
/// hexadecimal fields, and a swatch of the new colour above the one it was opened with. The
/// arithmetic and the state are CSelectColorState's; this draws it and feeds it.

#include "ops/ColorPicker.h"

#include <QDialog>

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zerimo {

class CZerimoApp;

class CSelectColorDialogDlg : public QDialog {
    Q_OBJECT
  public:
    CSelectColorDialogDlg(CZerimoApp& app, COLORREF color, QWidget* parent = nullptr);

    CSelectColorState state;
    std::array<QLineEdit*, FieldAll> edits{};
    std::array<QRadioButton*, 9> components{};
    QWidget* picture = nullptr; // the field and the bar, in the state's client coordinates
    QWidget* swatch = nullptr;
    QLabel* newLabel = nullptr;
    QLabel* currentLabel = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    /// The result, when the dialog was closed with OK.
    COLORREF chosenColor() const { return state.chosenColor; }
    void accept() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    /// The edits show the state's field texts, all but `except`.
    void ShowFields(int except);
    void PaintPicture();
    void PaintSwatch();
    bool writing_ = false;
};

} // namespace zerimo
