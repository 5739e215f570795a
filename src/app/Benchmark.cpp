/*
 * Drives the real main window through timed runs and prints one result per line on standard
 * output: start-up marks and first paint, paints at several zooms, Get Next with and without
 * preloading, clipboard Copy and Paste, the blur preview and a scan. Each run first waits for the
 * view's first paint and lets the event loop settle with Pump. It then reads the view's own timing
 * (LastPaintMs, TilesComplete, PatchPaintCount) around commands sent through
 * CMainFrame::OnCommand. Start-up marks gathered by BenchMark sit in one process-wide list that
 * RunBenchmark prints relative to the launch time. Runs return 0, or 1 when the clipboard or scan
 * run gets no input.
 */
#include "app/Benchmark.h"

#include "acquire/Acquire.h"

#include "document/Commands.h"
#include "document/ZerimoDoc.h"
#include "frame/AdjustmentDialogs.h"
#include "frame/MainFrame.h"
#include "frame/ScanDialogs.h"
#include "io/DecodeChain.h"
#include "view/Preloader.h"
#include "view/ZerimoView.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QSlider>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace zerimo {

namespace {

// A function-local static, so BenchMark can record marks during start-up before anything else is
// set up. Only the pointer is stored, so each step text must outlive the benchmark; string
// literals do.
std::vector<std::pair<const char*, int64_t>>& Marks() {
    static std::vector<std::pair<const char*, int64_t>> marks;
    return marks;
}

// system_clock is used because startNs is a realtime stamp taken at launch, and a steady clock
// would not share its origin.
int64_t RealtimeNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double Ms(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

// Takes a copy so the caller's order stays intact. For an even count it returns the upper middle:
// {1, 2, 3, 4} gives index 2, value 3. An empty list gives 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Keeps the event loop running for about `ms`, with each turn capped at 5 ms and a 1 ms sleep so
// the wait does not spin a core.
void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Polls the preloader every few milliseconds until `path` is among the images it holds; false once
// `ms` has passed.
bool WaitHeld(CPreloader& preloader, const std::string& path, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        const auto held = preloader.Held();
        if (std::find(held.begin(), held.end(), path) != held.end()) return true;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return false;
}

} // namespace

void BenchMark(const char* step) {
    Marks().push_back({step, RealtimeNs()});
}

int RunBenchmark(CMainFrame& frame, CZerimoDoc& doc, CPreloader& preloader, int64_t startNs) {
    CZerimoView& view = frame.View();
    // Start to the first painted frame of the image.
    while (view.PaintCount() == 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Read right after the first paint, so the difference from startNs covers the whole start-up.
    const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // A startNs of 0 means the launch time is unknown, so only the view's own paint time is
    // printed.
    if (startNs > 0) {
        std::printf("first-paint-ms %.1f\n", (nowNs - startNs) / 1e6);
        for (const auto& [step, ns] : Marks())
            std::printf("  start-up %s at %.1f ms\n", step, (ns - startNs) / 1e6);
    }
    std::printf("first-paint-self-ms %.1f\n", view.LastPaintMs());
    std::fflush(stdout);
    // Lets work queued by the first paint finish before the timed paints begin.
    Pump(300);

    // Paints at several zooms: the first one makes the scaled tiles, later ones only blit them.
    uint32_t w = 0, h = 0;
    doc.GetImageSize(w, h);
    const double fit = view.State().zoom;
    // The fitted zoom comes first, taken before the loop changes it, so later zooms are compared
    // against the window's own view.
    for (double zoom : {fit, 0.1, 0.25, 0.5, 1.0, 2.0, 8.0}) {
        view.State().zoom = zoom;
        // Also moves the zoom control to match the zoom just set, without which the frame would
        // show the old zoom.
        frame.SetZoomPos(ZoomToPosition(zoom), true);
        view.viewport()->repaint(); // the scaled tiles of the top-left corner are made here
        const double first = view.LastPaintMs();
        // A large change is made over several paints: the slowest of them, and the time until the
        // view is sharp.
        double slowest = first;
        QElapsedTimer sharp;
        sharp.start();
        int paints = 1;
        // Each repaint may fill in more tiles; the loop counts paints and keeps the slowest until
        // the view is sharp.
        while (!view.TilesComplete()) {
            view.viewport()->repaint();
            slowest = std::max(slowest, view.LastPaintMs());
            ++paints;
        }
        // The timer started only after the first paint, so that paint's own time is added.
        const double sharpMs = first + Ms(sharp);
        // Half of each scroll range puts the view in the middle of the image, where no tiles were
        // made yet.
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 2);
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        view.viewport()->repaint();
        const double middle = view.LastPaintMs();
        std::vector<double> steady, scrolled;
        // Repaints with nothing changed measure the steady cost once every tile exists.
        for (int i = 0; i < 15; ++i) {
            view.viewport()->repaint();
            steady.push_back(view.LastPaintMs());
        }
        for (int i = 0; i < 15; ++i) {
            QScrollBar* hb = view.horizontalScrollBar();
            // Each step scrolls by one single step, exposing a thin strip of new tiles.
            hb->setValue(hb->value() + hb->singleStep());
            view.viewport()->repaint();
            scrolled.push_back(view.LastPaintMs());
        }
        // Sizes are the image size times the zoom: a 4000 x 3000 image at 0.25 prints 1000x750.
        // Both lists always hold 15 values, so max_element is never taken on an empty range.
        std::printf("paint zoom %.3f (%dx%d): first %.1f ms (slowest of %d paints to sharp %.1f, sharp after "
                    "%.1f ms), "
                    "first in the middle %.1f ms, repaint median %.2f max %.2f ms, scroll step median %.2f "
                    "max %.2f ms\n",
                    zoom, int(w * zoom), int(h * zoom), first, paints, slowest, sharpMs, middle,
                    Median(steady), *std::max_element(steady.begin(), steady.end()), Median(scrolled),
                    *std::max_element(scrolled.begin(), scrolled.end()));
        std::fflush(stdout);
    }
    // Back to the fitted view before Get Next, so those steps paint the same view as a normal
    // start.
    view.OnFitWindow();
    view.viewport()->repaint();

    // Get Next to a preloaded image: the command to the painted frame.
    std::vector<double> preloaded;
    for (int i = 0; i < 4; ++i) {
        // The neighbour is looked up from the current document each time, so four steps walk four
        // images forward.
        const std::string next =
            CZerimoDoc::FindNeighbourImage(FolderOf(doc.GetPathName()), doc.GetPathName(), true);
        frame.UpdateCommandUI();
        // A neighbour that is not held within 10 seconds is skipped, so fewer than four steps may
        // be timed.
        if (!WaitHeld(preloader, next, 10000)) {
            std::printf("get-next: %s was not preloaded in time\n", next.c_str());
            continue;
        }
        QElapsedTimer t;
        t.start();
        frame.OnCommand(ID_GET_NEXT);
        const double command = Ms(t);
        view.viewport()->repaint();
        // The figure covers both the command and the repaint that shows the new image.
        preloaded.push_back(Ms(t));
        std::printf("  get-next step: command %.1f ms, paint %.1f ms\n", command, view.LastPaintMs());
    }
    // The empty case is guarded because every step may have been skipped.
    std::printf("get-next-preloaded-ms median %.1f max %.1f (%zu steps)\n", Median(preloaded),
                preloaded.empty() ? 0.0 : *std::max_element(preloaded.begin(), preloaded.end()),
                preloaded.size());

    // Without preloading: the same step against a decode of the same file, back and forth through
    // the folder.
    preloader.Stop();
    std::vector<double> cold, decode;
    for (int i = 0; i < 10; ++i) {
        // Directions come in pairs: i = 0, 1 go forward, 2, 3 back, 4, 5 forward, so the walk
        // stays among a few neighbouring files.
        const bool forward = (i / 2) % 2 == 0;
        const std::string next =
            CZerimoDoc::FindNeighbourImage(FolderOf(doc.GetPathName()), doc.GetPathName(), forward);
        // No neighbour in that direction: the step is skipped, so fewer than ten steps may be
        // timed.
        if (next.empty()) continue;
        QElapsedTimer d;
        d.start();
        ImagePtr decoded = DecodeImageFile(next, nullptr);
        decode.push_back(Ms(d)); // up to the decoded image, not its release
        // The decoded image is dropped before the command so both do not hold memory at once.
        decoded.reset();
        QElapsedTimer t;
        t.start();
        frame.OnCommand(forward ? ID_GET_NEXT : ID_GET_PREV);
        const double command = Ms(t);
        view.viewport()->repaint();
        cold.push_back(Ms(t));
        std::printf("  get-next cold step: decode alone %.1f ms, command %.1f ms, paint %.1f ms\n",
                    decode.back(), command, view.LastPaintMs());
    }
    // The 1e-9 floor keeps the ratio finite when no decode was timed.
    std::printf("get-next-cold-ms median %.1f, decode alone median %.1f, ratio %.2f\n", Median(cold),
                Median(decode), Median(cold) / std::max(1e-9, Median(decode)));
    std::fflush(stdout);
    return 0;
}

int RunClipboardBenchmark(CMainFrame& frame, const QString& png) {
    CZerimoView& view = frame.View();
    while (view.PaintCount() == 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
    Pump(300);

    // Copy offers its formats and encodes none of them until a program asks.
    std::vector<double> copy;
    // Seven copies with a short pump between them, so each is timed from a settled event loop.
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        frame.OnCommand(ID_EDIT_COPY);
        copy.push_back(Ms(t));
        Pump(50);
    }
    std::printf("copy-ms median %.2f max %.2f (%zu runs)\n", Median(copy),
                *std::max_element(copy.begin(), copy.end()), copy.size());
    std::fflush(stdout);

    // Paste of a PNG that another program holds on the clipboard, against decoding the file.
    QProcess xclip;
    // Another process takes the clipboard with the PNG offered as image/png, so that Paste reads
    // from outside this program.
    xclip.start("xclip", {"-selection", "clipboard", "-t", "image/png", "-i", png});
    QClipboard* clipboard = QGuiApplication::clipboard();
    QElapsedTimer wait;
    wait.start();
    // Waits until this program no longer owns the clipboard and the image/png offer is visible;
    // after 10 seconds the run gives up.
    while (clipboard->ownsClipboard() || !clipboard->mimeData()->hasFormat("image/png")) {
        if (wait.elapsed() > 10000) {
            std::printf("paste: xclip did not take the clipboard\n");
            return 1;
        }
        Pump(20);
    }
    // Each paste is taken back before the next, so that the history holds one pasted image at most:
    // with every 96 MB step kept, later pastes in one process slowed.
    std::vector<double> decode, paste;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer d;
        d.start();
        // The same file decoded from disk, as the yardstick for the paste.
        ImagePtr decoded = DecodeImageFile(png.toStdString(), nullptr);
        decode.push_back(Ms(d));
        decoded.reset();
        // Lets the event loop settle after the decode so its after-effects do not land in the
        // paste timing.
        Pump(300);
        QElapsedTimer t;
        t.start();
        frame.OnCommand(ID_EDIT_PASTE);
        paste.push_back(Ms(t));
        std::printf("  paste step: decode from disk %.1f ms, paste %.1f ms\n", decode.back(), paste.back());
        // Back to the photo, with its view made again before the next step is timed: the view's
        // work on a second thread would otherwise land inside the next decode or paste.
        frame.OnCommand(ID_EDIT_UNDO);
        // A do-while, so at least one repaint happens after the undo even when the tiles report
        // complete.
        do view.viewport()->repaint();
        while (!view.TilesComplete());
        Pump(1000);
    }
    std::printf("paste-ms median %.1f, decode from disk median %.1f, ratio %.2f\n", Median(paste),
                Median(decode), Median(paste) / std::max(1e-9, Median(decode)));
    std::fflush(stdout);
    // The helper is killed and reaped so it does not outlive the benchmark.
    xclip.kill();
    xclip.waitForFinished();
    return 0;
}

int RunBlurBenchmark(CMainFrame& frame, CZerimoDoc& doc) {
    CZerimoView& view = frame.View();
    while (view.PaintCount() == 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
    Pump(300);
    const double fit = view.State().zoom;
    // The fitted zoom and 100 %, each with the image invalidated so the view is rebuilt before the
    // dialog opens.
    for (double zoom : {fit, 1.0}) {
        view.State().zoom = zoom;
        view.InvalidateImage();
        Pump(100);
        // At 100 % the middle of the picture.
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 2);
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        view.viewport()->repaint();
        // Queued before the command so that it runs from the event loop once the dialog is up;
        // with no dialog it does nothing.
        QTimer::singleShot(0, [&] {
            CBlurSharpDlg* dlg = frame.BlurDialog();
            if (!dlg) return;
            // Slider positions are tenths of the radius: 20, 40, 80 and 30 are radii 2.0, 4.0, 8.0
            // and 3.0.
            for (int position : {20, 40, 80, 30}) {
                QElapsedTimer t;
                t.start();
                dlg->Slider(IDC_BLUR_RADIUS)->setValue(position);
                const double started = Ms(t);
                double part = -1, whole = -1;
                const int patchPaints = view.PatchPaintCount();
                // Remembering the current preview lets the loop tell a new preview from the old
                // one.
                const ImagePtr before = doc.previewImage;
                // part is the first patch paint after the change; whole is when a new preview is
                // the painted image with every tile done. Either stays -1 when 20 seconds pass
                // first.
                while (whole < 0 && Ms(t) < 20000) {
                    QApplication::processEvents(QEventLoop::AllEvents, 1);
                    if (part < 0 && view.PatchPaintCount() > patchPaints) part = Ms(t);
                    if (doc.previewImage && doc.previewImage != before &&
                        view.PaintedImage() == doc.previewImage.get() && view.TilesComplete())
                        whole = Ms(t);
                }
                std::printf(
                    "zoom %.3f radius %.1f: job started %.1f ms, part shown %.1f ms, whole shown %.1f ms\n",
                    zoom, position / 10.0, started, part, whole);
                std::fflush(stdout);
            }
            // Ends the dialog as rejected, so the command returns and the next zoom can start.
            dlg->done(QDialog::Rejected);
        });
        frame.OnCommand(ID_BLUR_SHARPEN);
        Pump(200);
    }
    return 0;
}

int RunScanBenchmark(CZerimoApp& app, CMainFrame& frame, const QString& device) {
    CZerimoView& view = frame.View();
    while (view.PaintCount() == 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
    Pump(300);

    // A repaint every 16 ms, as an animation would ask for, while the page arrives.
    std::vector<double> paints, gaps;
    QElapsedTimer sinceTick;
    QTimer ticker;
    // Each tick logs the time since the last one, so a long gap shows the event loop was held up
    // by the scan.
    ticker.setInterval(16);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        gaps.push_back(Ms(sinceTick));
        sinceTick.restart();
        view.viewport()->repaint();
        paints.push_back(view.LastPaintMs());
    });

    // The transfer as the command runs it once its dialogs are answered.
    QElapsedTimer scan;
    scan.start();
    sinceTick.start();
    ticker.start();
    // The ticker only fires while this call lets the event loop run, so the gaps show how long the
    // scan kept it waiting.
    const acquire::AcquireResult result = ScanBehindProgress(app, frame, device.toStdString(), {});
    ticker.stop();
    const double scanMs = Ms(scan);
    // Without an image or a single repaint there is nothing to report.
    if (!result.image || paints.empty()) {
        std::printf("scan: no image (status %d)\n", int(result.status));
        return 1;
    }
    // A sorted copy for the percentile: with 40 paints, 40 * 95 / 100 = 38 is the index read. gaps
    // grows with paints, so its maximum is never taken on an empty list.
    std::vector<double> sorted = paints;
    std::sort(sorted.begin(), sorted.end());
    std::printf(
        "scan %.0f ms, %ux%u; %zu repaints during it: median %.2f ms, 95th percentile %.2f ms, max %.2f "
        "ms; longest wait between repaints %.1f ms\n",
        scanMs, result.image->GetWidth(), result.image->GetHeight(), paints.size(), Median(paints),
        sorted[sorted.size() * 95 / 100], sorted.back(), *std::max_element(gaps.begin(), gaps.end()));
    std::fflush(stdout);
    return 0;
}

} // namespace zerimo
