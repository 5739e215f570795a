// Drops, pastes and copies as `zerimo-cli script` commands: each format of the offer is read from a
// file (`drop text/html=frag.html text/x-moz-url=link.txt`), and Copy writes the formats it offers
// to files, so the whole drop and clipboard path runs without a display.

#include "ScriptCommands.h"

#include "document/ClipboardDib.h"
#include "document/Commands.h"
#include "document/Download.h"
#include "document/DropSource.h"

#include <QGuiApplication>

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

using namespace zerimo;
using namespace imaging;

namespace cli {
namespace {

/// Downloads run an event loop and the text tool needs fonts: a headless process gets the
/// offscreen platform.
void EnsureApplication() {
    // An application already running, including one another command created, is reused, so the
    // process never holds two.
    if (QCoreApplication::instance()) return;
    // A QT_QPA_PLATFORM the user set is kept; only an unset one becomes offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "zerimo-cli";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

/// The text tool as the script holds it: where the text goes, in which size and colour.
struct TextTool {
    float x = 0, y = 0, size = 0;
    ARGB color = 0;
};
// Set or cleared by the text-tool command and consumed by the paste hook; it persists across
// script lines until one of them resets it.
std::optional<TextTool> textTool;

// Every word must be MIME=FILE with both sides non-empty: "text/html=a.html" passes, while
// "=a.html", "text/html" and "text/html=" fail the whole offer. Each file is read whole, in
// binary.
bool Offer(const std::vector<std::string>& args, MimeMap& out) {
    for (const std::string& a : args) {
        const size_t eq = a.find('=');
        if (eq == 0 || eq == std::string::npos || eq + 1 == a.size()) return false;
        std::ifstream in(a.substr(eq + 1), std::ios::binary);
        // Only an unreadable file gets a message; a malformed word fails silently.
        if (!in) {
            std::fprintf(stderr, "zerimo-cli: cannot read '%s'\n", a.substr(eq + 1).c_str());
            return false;
        }
        out.Set(a.substr(0, eq),
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return true;
}

DropHooks Hooks(ScriptContext& c) {
    DropHooks hooks;
    hooks.services.download = [](const std::string& url) { return DownloadUrl(url); };
    // Returns false when no text tool is set; otherwise types the text at the tool's position,
    // pixel size and colour, then clears the tool, so a later text paste needs a new text-tool
    // line.
    hooks.pasteIntoTextTool = [&c](const std::string& text) {
        if (!textTool) return false;
        const Font font("", textTool->size, FontStyleRegular, UnitPixel);
        c.doc.CommitText(text, font, PointF{textTool->x, textTool->y}, textTool->color);
        textTool.reset(); // the paste ends the text entry
        return true;
    };
    return hooks;
}

bool Number(const std::string& s, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    // The whole word must parse as a finite number: "-3.5" passes, while "12px", "" and "inf"
    // fail.
    return !s.empty() && errno == 0 && *end == '\0' && std::isfinite(out);
}

const ScriptRegistrar dropCommands({
    {"drop", 0, 1, -1,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         MimeMap offer;
         if (!Offer(a, offer)) return false;
         EnsureApplication();
         std::string name;
         // The line succeeds whether or not anything loaded; the outcome is printed as "drop:
         // loaded NAME" or "drop: nothing" and flushed at once so it reaches a pipe before later
         // output.
         const bool loaded = DropOnDocument(c.doc, offer, Hooks(c), &name);
         std::printf("drop: %s\n", loaded ? ("loaded " + name).c_str() : "nothing");
         std::fflush(stdout);
         return true;
     },
     "drop MIME=FILE ...   (a drop carrying those formats)"},
    {"paste", ID_EDIT_PASTE, 1, -1,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         MimeMap offer;
         if (!Offer(a, offer)) return false;
         EnsureApplication();
         std::string name;
         const bool taken = PasteIntoDocument(c.doc, offer, Hooks(c), &name);
         // NAME is appended whenever the paste set one, whether or not anything was taken.
         std::printf("paste: %s%s\n", taken ? "taken" : "nothing", name.empty() ? "" : (" " + name).c_str());
         std::fflush(stdout);
         return true;
     },
     "paste MIME=FILE ...   (a clipboard holding those formats)"},
    {"copy", ID_EDIT_COPY, 0, -1,
     [](ScriptContext& c, const std::vector<std::string>& a, auto&) {
         // With nothing to copy, nothing is printed and the line still succeeds.
         ImagePtr image = CopySource(c.doc, nullptr);
         if (!image) return true;
         const std::vector<std::string> formats = CopyFormats(c.doc.hasTransparency);
         std::string line = "copy:";
         for (const auto& f : formats) line += " " + f;
         std::printf("%s\n", line.c_str());
         std::fflush(stdout);
         for (const std::string& w : a) {
             const size_t eq = w.find('=');
             // A malformed word fails the line, though files for earlier words are already
             // written.
             if (eq == 0 || eq == std::string::npos || eq + 1 == w.size()) return false;
             const std::string mime = w.substr(0, eq);
             // A format not in the printed list is skipped without writing a file.
             if (std::find(formats.begin(), formats.end(), mime) == formats.end()) continue;
             const std::string bytes = EncodeCopyFormat(*image, mime);
             std::ofstream(w.substr(eq + 1), std::ios::binary)
                 .write(bytes.data(), std::streamsize(bytes.size()));
         }
         return true;
     },
     "copy [MIME=FILE ...]   (lists the formats Copy offers and writes those asked for)"},
    {"text-tool", ID_TEXT_TOOL, 1, 4,
     [](ScriptContext&, const std::vector<std::string>& a, auto&) {
         // "off" alone clears the tool; any other single word fails the four-word check below.
         if (a.size() == 1 && a[0] == "off") {
             textTool.reset();
             return true;
         }
         double x = 0, y = 0, size = 0;
         // Size must lie in (0, 10000] and the colour must be six hex digits: "10 20 16 00ff00"
         // sets the tool at (10,20), 16 pixels, colour 0xFF00FF00.
         if (a.size() != 4 || !Number(a[0], x) || !Number(a[1], y) || !Number(a[2], size) || size <= 0 ||
             size > 10000 || a[3].size() != 6 ||
             a[3].find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
             return false;
         EnsureApplication();
         textTool = TextTool{float(x), float(y), float(size),
                             0xFF000000u | ARGB(std::strtoul(a[3].c_str(), nullptr, 16))};
         return true;
     },
     "text-tool X Y SIZE RRGGBB | text-tool off   (the text tool active at X,Y: a paste of text types it)"},
});

} // namespace
} // namespace cli
