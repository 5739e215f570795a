#pragma once
/// `zerimo --benchmark FILE`: the timings of the viewer's paths on a real window, printed one per
/// line, then the program ends. bench/gui.sh runs it.

#include <cstdint>

class QString;

namespace zerimo {

class CMainFrame;
class CZerimoApp;
class CZerimoDoc;
class CPreloader;

/// Notes the time of a step of start-up, printed by the benchmark.
void BenchMark(const char* step);

/// `startNs`: CLOCK_REALTIME nanoseconds when the program was launched (0 when unknown).
int RunBenchmark(CMainFrame& frame, CZerimoDoc& doc, CPreloader& preloader, int64_t startNs);

/// `zerimo --benchmark-clipboard PNG FILE`: Copy of the open image until the command returns, then
/// Paste of PNG offered by another program (xclip) beside decoding PNG from disk (bench/clipboard.sh).
int RunClipboardBenchmark(CMainFrame& frame, const QString& png);

/// `zerimo --benchmark-scan DEVICE FILE`: a scan from DEVICE with its own settings behind the
/// progress window, as File > Acquire runs it after its dialogs, while the view of FILE is repainted
/// every 16 ms; prints the paint times and the longest wait between repaints (bench/scan.sh).
int RunScanBenchmark(CZerimoApp& app, CMainFrame& frame, const QString& device);

/// `zerimo --benchmark-blur FILE`: in the Blur / Sharpen dialog, each change of the radius to the
/// painted frame that shows the part on screen, and to the one that shows the whole preview, fitted
/// and at 100 % (bench/blur-preview.sh).
int RunBlurBenchmark(CMainFrame& frame, CZerimoDoc& doc);

} // namespace zerimo
