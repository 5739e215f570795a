// zerimo-cli batch: convert many files into one format and folder, as the Batch Conversion command.

#include "Cli.h"

#include "document/BatchConvert.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace zerimo;

namespace {

// Converts many files by parsing the batch switches into a BatchRequest and handing it to
// RunBatch, which does the work. The parsing only checks and normalises the values. RunBatch works
// through a headless document holding a new image. --quality reaches the conversion only through
// the host's JPEG quality setting.
const char* const kBatchUsage =
    "usage: zerimo-cli batch --to EXT [--prefix P] --out DIR [--quality N] [--jobs N] FILE...\n"
    "\n"
    "Decodes each FILE and writes it to DIR/P<name>EXT (the prefix defaults to 'prefix_').\n"
    "Files that do not decode are skipped; a failed save prints its message and the run goes on.\n"
    "Files are converted on all cores (--jobs sets how many at once); a target named by two files\n"
    "gets the later one, as one at a time would.\n"
    "Exit status: 0, 1 when a save failed, 2 for a usage error.\n";
} // namespace

namespace cli {

int Batch(int argc, char** argv) {
    std::string to, prefix = "prefix_", out;
    // jobs defaults to the core count, but is at least 1 because hardware_concurrency may report
    // 0.
    long quality = 100, jobs = long(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            std::fputs(kBatchUsage, stdout);
            return kExitOk;
        }
        const std::string a = argv[i];
        if (a == "--to" || a == "--prefix" || a == "--out" || a == "--quality" || a == "--jobs") {
            if (i + 1 >= argc) return UsageError(kBatchUsage, (a + " needs a value").c_str());
            const char* v = argv[++i];
            if (a == "--to")
                to = v;
            else if (a == "--prefix")
                prefix = v;
            else if (a == "--out")
                out = v;
            else if (!ParseInt(v, 1, a == "--quality" ? 100 : 256, a == "--quality" ? quality : jobs))
                return UsageError(kBatchUsage, ("bad value for " + a).c_str());
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(kBatchUsage, ("unknown option " + a).c_str());
        } else {
            files.push_back(a);
        }
    }
    if (to.empty() || out.empty() || files.empty())
        return UsageError(kBatchUsage, "batch needs --to, --out and files");
    // The extension is normalised: 'PNG' becomes '.png' and '.Jpg' becomes '.jpg', because a
    // missing dot is added before the whole text is lowered.
    if (to[0] != '.') to = "." + to;
    std::transform(to.begin(), to.end(), to.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    while (out.size() > 1 && out.back() == '/') out.pop_back();

    CHeadlessHost host;
    host.settings.jpegQuality = int(quality);
    CZerimoDoc doc(host);
    // The document is given a new image before RunBatch uses it.
    doc.OnNewDocument();

    BatchRequest request;
    request.sources = files;
    request.folder = out;
    request.prefix = prefix;
    request.extension = to;
    request.jobs = unsigned(jobs);
    BatchOutcome outcome;
    // A false return from RunBatch, such as for a failed save, maps to status 1.
    return RunBatch(doc, request, outcome) ? kExitOk : kExitFailure;
}

} // namespace cli
