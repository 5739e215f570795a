#pragma once
/// The Text tool's font dialog: the platform's font choice and, beside it, the colour the text is
/// written in, chosen with the colour picker. Nothing changes until OK.

#include <QDialog>
#include <QFont>

#include <cstdint>

class QFontDialog;
class QPushButton;

namespace zerimo {

class CZerimoApp;

class CTextFontDlg : public QDialog {
    Q_OBJECT
  public:
    CTextFontDlg(CZerimoApp& app, const QFont& font, uint32_t argb, QWidget* parent = nullptr);

    QFontDialog* fontChooser = nullptr; // embedded, without buttons of its own
    QPushButton* colorButton = nullptr; // opens the colour picker
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    QFont chosenFont() const;
    /// The text colour as ARGB, always opaque.
    uint32_t chosenColor() const { return color_; }
    void SetColor(uint32_t argb);

  private:
    void PickColor();
    CZerimoApp& app_;
    uint32_t color_ = 0xFF000000;
};

} // namespace zerimo
