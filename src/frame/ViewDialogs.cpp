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

void CMainFrame::OnBrightness() {
    if (!doc_) return;
    if (balanceDlg_) balanceDlg_->hide();
    if (blurDlg_) blurDlg_->hide();
    CAdjustmentState& a = doc_->Adjustments();
    // Made once; afterwards only hidden and shown, so the sliders keep their positions.
    if (!filterDlg_) {
        filterDlg_ = new CFilterDlg(app_, *view_, a.filter, view_);
        a.filterWindow = true;
        view_->AddRelabelListener(filterDlg_);
    }
    ShowBesideImage(filterDlg_);
}

void CMainFrame::OnColorBalance() {
    if (!doc_) return;
    if (filterDlg_) filterDlg_->hide();
    if (blurDlg_) blurDlg_->hide();
    CAdjustmentState& a = doc_->Adjustments();
    if (!balanceDlg_) {
        balanceDlg_ = new CColorBalDlg(app_, *view_, a.balance, view_);
        a.balanceWindow = true;
        view_->AddRelabelListener(balanceDlg_);
    }
    ShowBesideImage(balanceDlg_);
}

void CMainFrame::OnBlurSharpen() {
    if (!doc_) return;
    if (balanceDlg_) balanceDlg_->hide();
    if (filterDlg_) filterDlg_->hide();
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
