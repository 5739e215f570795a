// zerimo-cli scan: acquires from a SANE scanner through the same code as the viewer's Acquire
// command and writes every page.

#include "Cli.h"

#include "acquire/Acquire.h"
#include "document/DocHost.h"
#include "document/ZerimoDoc.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace cli {
namespace {

// Scans or lists scanners. The switches are parsed into ScanSettings, and then either the SANE
// devices are listed or AcquireImage runs and its image is saved. --list short-circuits
// acquisition and needs no OUT. An acquired image is set into a headless document, so that
// SaveImageFile writes it by OUT's extension like any document image.
const char* const kScanUsage =
    "usage: zerimo-cli scan [--device NAME] [--source S] [--mode M] [--depth D] [--resolution DPI]\n"
    "                       [--list] OUT\n"
    "\n"
    "Scans from the SANE device NAME (default: the first one found) and writes OUT by its extension;\n"
    "formats that hold pages (TIFF) get every page a document feeder gave. Options the device does\n"
    "not offer are refused; those not given keep the device's defaults. --list prints the devices,\n"
    "one a line (name, vendor, model, type, separated by tabs), and scans nothing.\n"
    "Exit status: 0 on success, 1 on failure (no device, a device error, cancelled), 2 for a usage\n"
    "error.\n";

} // namespace

int Scan(int argc, char** argv) {
    acquire::ScanSettings settings;
    std::string device, out;
    bool list = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (IsHelp(a)) {
            std::fputs(kScanUsage, stdout);
            return kExitOk;
        }
        // Switches are split by the value they need: text switches keep the word as it is, and
        // number switches must parse within 1 to 100000.
        const bool text = std::strcmp(a, "--device") == 0 || std::strcmp(a, "--source") == 0 ||
                          std::strcmp(a, "--mode") == 0;
        const bool number = std::strcmp(a, "--depth") == 0 || std::strcmp(a, "--resolution") == 0;
        if (text || number) {
            if (i + 1 >= argc) return UsageError(kScanUsage, (std::string(a) + " needs a value").c_str());
            const char* v = argv[++i];
            // n stays 0 for text switches and is read only for number ones.
            long n = 0;
            if (number && !ParseInt(v, 1, 100000, n))
                return UsageError(kScanUsage, (std::string("bad value for ") + a).c_str());
            if (std::strcmp(a, "--device") == 0)
                device = v;
            else if (std::strcmp(a, "--source") == 0)
                settings.source = v;
            else if (std::strcmp(a, "--mode") == 0)
                settings.mode = v;
            else if (std::strcmp(a, "--depth") == 0)
                settings.depth = int(n);
            else
                settings.resolution = int(n);
        } else if (std::strcmp(a, "--list") == 0) {
            list = true;
        } else if (a[0] == '-' && a[1] != '\0') {
            return UsageError(kScanUsage, (std::string("unknown option ") + a).c_str());
        } else if (out.empty()) {
            out = a;
        } else {
            return UsageError(kScanUsage, "scan takes one OUT");
        }
    }
    // Listing is checked before OUT, so 'scan --list' works alone and any OUT given with it is
    // ignored.
    if (list) {
        // A null session means the scanner library failed to start, which gives status 1.
        auto session = acquire::SaneSession::Start();
        if (!session) {
            std::fputs("zerimo-cli: the scanner library does not start\n", stderr);
            return kExitFailure;
        }
        for (const auto& d : session->Devices())
            std::printf("%s\t%s\t%s\t%s\n", d.name.c_str(), d.vendor.c_str(), d.model.c_str(),
                        d.type.c_str());
        return kExitOk;
    }
    if (out.empty()) return UsageError(kScanUsage, "no OUT given");

    // device stays empty without --device, which the usage describes as the first device found.
    const acquire::AcquireResult r = acquire::AcquireImage(device, settings);
    // Success needs both an Ok status and an image; either missing gives status 1.
    if (r.status != acquire::ScanStatus::Ok || !r.image) {
        // The same text as the viewer's when there is no device at all.
        if (r.status == acquire::ScanStatus::NoDevice && device.empty())
            std::fputs("zerimo-cli: WIA device not found\n", stderr);
        else
            std::fprintf(stderr, "zerimo-cli: scan failed: %s\n", acquire::ScanStatusText(r.status));
        return kExitFailure;
    }
    zerimo::CHeadlessHost host;
    zerimo::CZerimoDoc doc(host);
    doc.OnNewDocument();
    // SetImage makes the scan the document's image before SaveImageFile, which is given no
    // separate image here.
    doc.SetImage(r.image, true);
    return doc.SaveImageFile(out, nullptr, true) ? kExitOk : kExitFailure;
}

} // namespace cli
