// The frame's dialogs that the view's adjustments and tools open: the adjustment dialogs beside the
// image, Blur / Sharpen, the colour picker and the text tool's font.

#include "app/ZerimoApp.h"
#include "document/ZerimoDoc.h"
#include "frame/AdjustmentDialogs.h"
#include "frame/ColorPickerDlg.h"
#include "frame/MainFrame.h"
#include "frame/TextFontDlg.h"
#include "ops/ColorPicker.h"
#include "view/ZerimoView.h"

#include <QApplication>
#include <QCoreApplication>

namespace zerimo {

void CMainFrame::ShowBesideImage(QDialog* dialog) {
    dialog->setWindowOpacity(kSliderDialogOpacity);
    dialog->adjustSize();
    dialog->show();
    const QPoint topRight = view_->mapToGlobal(QPoint(view_->width(), 0));
    dialog->move(topRight.x() - dialog->frameGeometry().width(), topRight.y());
    dialog->raise();
    dialog->activateWindow();
}

void CMainFrame::HideAdjustmentDialogsBut(const QDialog* keep) {
    for (QDialog* d : {static_cast<QDialog*>(filterDlg_), static_cast<QDialog*>(balanceDlg_),
                       static_cast<QDialog*>(blurDlg_)})
        if (d && d != keep) d->hide();
}

template <typename Dialog>
void CMainFrame::ShowAdjustmentDialog(Dialog*& dialog, SliderSet& sliders, bool& window) {
    // Made once; afterwards only hidden and shown, so the sliders keep their positions.
    if (!dialog) {
        dialog = new Dialog(app_, *view_, sliders, view_);
        window = true;
        view_->AddRelabelListener(dialog);
    }
    HideAdjustmentDialogsBut(dialog);
    ShowBesideImage(dialog);
}

void CMainFrame::OnBrightness() {
    if (!doc_) return;
    CAdjustmentState& a = doc_->Adjustments();
    ShowAdjustmentDialog(filterDlg_, a.filter, a.filterWindow);
}

void CMainFrame::OnColorBalance() {
    if (!doc_) return;
    CAdjustmentState& a = doc_->Adjustments();
    ShowAdjustmentDialog(balanceDlg_, a.balance, a.balanceWindow);
}

void CMainFrame::OnBlurSharpen() {
    if (!doc_) return;
    HideAdjustmentDialogsBut(nullptr);
    CAdjustmentState& a = doc_->Adjustments();
    CBlurSharpDlg dialog(app_, *view_, a.blur, view_);
    blurDlg_ = &dialog;
    a.blurWindow = true;
    const bool ok = dialog.exec() == QDialog::Accepted;
    if (ok) {
        // OK keeps what the dialog's last settings give: a job still running is finished and its
        // result taken before the preview becomes the image.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        a.blurEngine.Wait();
        QCoreApplication::sendPostedEvents(view_, WM_BLURREADY);
        QApplication::restoreOverrideCursor();
    }
    a.blurWindow = false;
    blurDlg_ = nullptr;
    // Both end the job; a result still on its way is dropped.
    if (ok)
        doc_->CommitBlurPreview();
    else
        doc_->CancelBlurPreview();
    view_->InvalidateImage();
}

void CMainFrame::SyncAdjustmentDialogs() {
    if (filterDlg_) filterDlg_->SyncFromState();
    if (balanceDlg_) balanceDlg_->SyncFromState();
    if (blurDlg_) blurDlg_->SyncFromState();
}

bool CMainFrame::PickColor(uint32_t& argb) {
    CSelectColorDialogDlg dialog(app_, ColorRefFromArgb(argb), view_);
    if (dialog.exec() != QDialog::Accepted) return false;
    argb = ArgbFromColorRef(dialog.chosenColor());
    return true;
}

bool CMainFrame::ChooseTextFont(QFont& font, uint32_t& argb) {
    CTextFontDlg dialog(app_, font, argb, view_);
    if (dialog.exec() != QDialog::Accepted) return false;
    font = dialog.chosenFont();
    argb = dialog.chosenColor();
    return true;
}

} // namespace zerimo
