/*
 * Builds the colour picker's widgets around a CSelectColorState and keeps the two in step. Input
 * reaches the state three ways: a radio button selects the component the field and bar are drawn
 * over, typed text goes to OnFieldChanged, and left-button mouse events on the picture go to the
 * state's button and move handlers. After each, the edits are refilled from state.fields and the
 * picture and swatch are repainted. Both drawing surfaces are plain child widgets whose paint and
 * mouse events this dialog takes through its event filter. The writing_ flag keeps the edits' own
 * textChanged signals from feeding the state while ShowFields writes to them.
 */
#include "frame/ColorPickerDlg.h"

#include "app/ZerimoApp.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zerimo {

namespace {

// Builds an opaque QRgb from the red, green and blue bytes of a COLORREF, since qRgb sets alpha to
// 255.
QRgb ToQRgb(COLORREF c) {
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

/// The picture's size: the field from x 25 and the bar to x 324, with the bar's marker right of it.
constexpr int kPictureWidth = 350, kPictureHeight = 300;

} // namespace

// The state is built from the starting colour before any widget, because ShowFields at the end
// reads its field texts. The picture and the swatch send their events through this dialog's
// eventFilter. WA_OpaquePaintEvent lets Qt skip clearing the picture, as PaintPicture draws an
// image that covers all of its fixed 350 x 300 area.
CSelectColorDialogDlg::CSelectColorDialogDlg(CZerimoApp& app, COLORREF color, QWidget* parent)
    : QDialog(parent), state(color) {
    setWindowTitle("Select Color Dialog");
    picture = new QWidget;
    picture->setFixedSize(kPictureWidth, kPictureHeight);
    picture->setAttribute(Qt::WA_OpaquePaintEvent);
    picture->installEventFilter(this);
    swatch = new QWidget;
    swatch->setFixedSize(69, 64);
    swatch->installEventFilter(this);

    // The nine components with their edits, then CMYK and the hexadecimal field.
    static const char* const radioTexts[] = {"H:", "S:", "B:", "R:", "G:", "B:", "L:", "a:", "b:"};
    // The unit labels are read as UTF-8 below; only the first three rows carry one.
    static const char* const units[] = {"\xC2\xB0", "%", "%", "", "", "", "", "", ""};
    auto* grid = new QGridLayout;
    for (int i = 0; i < 9; ++i) {
        components[size_t(i)] = new QRadioButton(radioTexts[i]);
        edits[size_t(i)] = new QLineEdit;
        grid->addWidget(components[size_t(i)], i, 0);
        grid->addWidget(edits[size_t(i)], i, 1);
        grid->addWidget(new QLabel(QString::fromUtf8(units[i])), i, 2);
        // i is captured by value, so each button passes its own index 0 to 8. Only the picture is
        // repainted here; the edits are not refilled.
        connect(components[size_t(i)], &QRadioButton::clicked, this, [this, i] {
            state.SelectComponent(i);
            picture->update();
        });
    }
    static const char* const cmykTexts[] = {"C:", "M:", "Y:", "K:"};
    for (int i = 0; i < 4; ++i) {
        // The four CMYK edits sit at FieldC to FieldC + 3 in the same edits array, in rows 0 to 3
        // of columns 3 to 5, and have no radio button.
        edits[size_t(FieldC + i)] = new QLineEdit;
        grid->addWidget(new QLabel(cmykTexts[i]), i, 3);
        grid->addWidget(edits[size_t(FieldC + i)], i, 4);
        grid->addWidget(new QLabel("%"), i, 5);
    }
    // The hexadecimal edit spans columns 4 and 5 of row 5, with its label in column 3.
    edits[FieldHex] = new QLineEdit;
    grid->addWidget(new QLabel("#"), 5, 3);
    grid->addWidget(edits[FieldHex], 5, 4, 1, 2);
    // Every field, the nine component edits, CMYK and hex, gets its width, the object name "field"
    // plus its index, and one shared textChanged handler.
    for (int f = 0; f < FieldAll; ++f) {
        edits[size_t(f)]->setFixedWidth(f == FieldHex ? 70 : 44);
        edits[size_t(f)]->setObjectName(QString("field%1").arg(f));
        connect(edits[size_t(f)], &QLineEdit::textChanged, this, [this, f](const QString& text) {
            // Without this check, each setText in ShowFields would emit textChanged and send every
            // field back into OnFieldChanged.
            if (writing_) return;
            state.OnFieldChanged(f, text.toStdString());
            ShowFields(f); // the typed text stays as typed
            picture->update();
            swatch->update();
        });
    }
    // setChecked does not emit clicked, so this only marks the first button and does not call
    // SelectComponent.
    components[0]->setChecked(true);

    newLabel = new QLabel("New Color");
    currentLabel = new QLabel("Current Color");
    auto* swatchColumn = new QVBoxLayout;
    swatchColumn->addWidget(newLabel);
    swatchColumn->addWidget(swatch);
    swatchColumn->addWidget(currentLabel);
    swatchColumn->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical);
    okButton = buttons->button(QDialogButtonBox::Ok);
    cancelButton = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    swatchColumn->addWidget(buttons);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(picture);
    layout->addLayout(swatchColumn);
    layout->addLayout(grid);
    // FieldAll matches no field index, so every edit is filled with the state's starting texts.
    ShowFields(FieldAll);

    // The translated texts replace the English ones only when a language file is active; the third
    // argument is the text used when the key is absent.
    if (app.LanguageActive()) {
        setWindowTitle(app.LookupString("ColorDialog", "0", "Select Color Dialog"));
        newLabel->setText(app.LookupString("ColorDialog", "1", "New Color"));
        currentLabel->setText(app.LookupString("ColorDialog", "2", "Current Color"));
        okButton->setText(app.LookupString("Buttons", "1", "OK"));
        cancelButton->setText(app.LookupString("Buttons", "3", "&Cancel"));
    }
}

// OnOK runs before QDialog::accept, so chosenColor already holds the result when exec returns.
void CSelectColorDialogDlg::accept() {
    state.OnOK();
    QDialog::accept();
}

// setText emits textChanged, so writing_ is held true for the whole loop and reset afterwards.
void CSelectColorDialogDlg::ShowFields(int except) {
    writing_ = true;
    for (int f = 0; f < FieldAll; ++f)
        if (f != except) edits[size_t(f)]->setText(QString::fromStdString(state.fields[size_t(f)]));
    writing_ = false;
}

// Swatch paints are handled here; on the picture, paints and left-button presses, moves and
// left-button releases are consumed and anything else goes on unhandled.
bool CSelectColorDialogDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == swatch && event->type() == QEvent::Paint) {
        PaintSwatch();
        return true;
    }
    if (watched != picture) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint:
        PaintPicture();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(event);
        const QPoint p = m->position().toPoint();
        // Tracing the chain: a right-button press and a right-button release both fall to the last
        // else and return false; a move is always passed on, with whether the left button is held.
        if (event->type() == QEvent::MouseButtonPress && m->button() == Qt::LeftButton)
            state.OnLeftButtonDown(p.x(), p.y());
        else if (event->type() == QEvent::MouseMove)
            state.OnMouseMove(p.x(), p.y(), m->buttons() & Qt::LeftButton);
        else if (m->button() == Qt::LeftButton)
            state.OnLeftButtonUp();
        else
            return false;
        // A press or drag can change the colour, so all edits are refilled, none excepted.
        ShowFields(FieldAll);
        picture->update();
        swatch->update();
        return true;
    }
    default:
        return false;
    }
}

void CSelectColorDialogDlg::PaintPicture() {
    // The positions follow the colour before every redraw, as a colour typed in may move them.
    state.UpdatePositions();
    // Filling with the window colour makes the margins around the field and the bar, and the
    // marker column, match the dialog background.
    QImage img(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    img.fill(palette().color(QPalette::Window));
    // The field is 256 x 256 in row order: pixel (x, y) is at y * 256 + x, e.g. (3, 2) is at 515,
    // and is drawn at kFieldLeft + x, kFieldTop + y.
    const std::vector<COLORREF> field = state.FieldPixels();
    for (int y = 0; y < 256; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(CSelectColorState::kFieldTop + y));
        for (int x = 0; x < 256; ++x)
            row[CSelectColorState::kFieldLeft + x] = ToQRgb(field[size_t(y) * 256 + x]);
    }
    // The bar has one colour per row, repeated across its kBarWidth columns.
    const std::vector<COLORREF> bar = state.BarPixels();
    for (int j = 0; j < 256; ++j) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(CSelectColorState::kFieldTop + j));
        for (int c = 0; c < CSelectColorState::kBarWidth; ++c)
            row[CSelectColorState::kBarLeft + c] = ToQRgb(bar[size_t(j)]);
    }
    QPainter p(picture);
    p.drawImage(0, 0, img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    const int fx = CSelectColorState::kFieldLeft + state.fieldX,
              fy = CSelectColorState::kFieldTop + state.fieldY;
    // A 12-pixel ring centred on the field position.
    p.drawEllipse(QRect(fx - 6, fy - 6, 12, 12));
    const int by = CSelectColorState::kFieldTop + state.barPos;
    // A triangle with its tip at x 330 on the bar's current row and its base 10 pixels tall at x
    // 340.
    QPainterPath marker;
    marker.moveTo(330, by);
    marker.lineTo(340, by - 5);
    marker.lineTo(340, by + 5);
    marker.closeSubpath();
    p.drawPath(marker);
}

// The inner area is inset 2 pixels; for the 69 x 64 swatch it is 65 x 60, so the new colour fills
// the top 30 rows and the starting colour the bottom 30. An odd height gives the extra row to the
// bottom half. The border rectangle is shrunk by one pixel so its 1-pixel pen stays inside the
// widget.
void CSelectColorDialogDlg::PaintSwatch() {
    QPainter p(swatch);
    const QRect inner = swatch->rect().adjusted(2, 2, -2, -2);
    const int half = inner.height() / 2;
    p.fillRect(QRect(inner.left(), inner.top(), inner.width(), half),
               QColor::fromRgb(ToQRgb(state.newColor)));
    p.fillRect(QRect(inner.left(), inner.top() + half, inner.width(), inner.height() - half),
               QColor::fromRgb(ToQRgb(state.initialColor)));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(swatch->rect().adjusted(0, 0, -1, -1));
}

} // namespace zerimo
