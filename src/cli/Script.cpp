// zerimo-cli script: one document driven by one command a line.

#include "Cli.h"
#include "ScriptCommands.h"

#include "document/Commands.h"
#include "document/ZerimoDoc.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace zerimo;

namespace {

// Drives one headless document from a script, one command a line. Commands come from a static
// registry that ScriptRegistrar objects fill at start-up. Script parses its switches into the host
// and then handles each line in turn. It splits the line into a command word, the raw rest and
// whitespace-separated words, looks the command up, and checks its argument count and whether the
// menu would enable it. It then runs the command and drains posted background work before the next
// line. A bad line sets status 1, but the run continues.
const char* const kScriptUsage =
    "usage: zerimo-cli script [--answer yes|no|cancel] [--width W --height H] [FILE|-]\n"
    "\n"
    "Runs one document through the commands of FILE (standard input for '-' or none), one a line\n"
    "(listed below).\n"
    "Message boxes print as 'message: TEXT' on standard error; 'Save changes to ...?' is answered\n"
    "with --answer (default no). A command that the menu would disable prints\n"
    "'message: disabled: NAME'. 'state' prints one JSON line. Blank lines and '#' comments are\n"
    "skipped. Exit status: 0, or 1 when a line is not a command, 2 for a usage error.\n";

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += char(c);
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20) {
            // The 6 escape characters plus the terminating NUL fit in 8 bytes.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += char(c);
    }
    return out + "\"";
}

// Prints the document's state as one JSON object on one line and flushes it, so a reader on a pipe
// sees each state at once. canUndo comes from the command's enabled state, canRedo from the
// document's flag.
void PrintState(CZerimoDoc& doc) {
    uint32_t w = 0, h = 0;
    doc.GetImageSize(w, h);
    // pixelFormat is reported as 0 when there is no bitmap.
    const unsigned format = doc.bitmap ? unsigned(doc.bitmap->GetPixelFormat()) : 0;
    std::printf(
        "{\"title\":%s,\"path\":%s,\"modified\":%s,\"canUndo\":%s,\"canRedo\":%s,\"historySize\":%d,"
        "\"position\":%d,\"width\":%u,\"height\":%u,\"pixelFormat\":%u,\"bitsPerPixel\":%d,"
        "\"frameCount\":%u,\"currentFrame\":%d,\"hasTransparency\":%s,\"busy\":%s}\n",
        Json(doc.GetTitle()).c_str(), Json(doc.GetPathName()).c_str(), doc.IsModified() ? "true" : "false",
        QueryCommand(doc, ID_EDIT_UNDO).enabled ? "true" : "false", doc.canRedo ? "true" : "false",
        doc.History().Count(), doc.History().Position(), w, h, format, doc.bitsPerPixel, doc.frameCount,
        doc.currentFrame, doc.hasTransparency ? "true" : "false", doc.busy ? "true" : "false");
    std::fflush(stdout);
}

} // namespace

namespace cli {

// A function-local static is constructed on first call, so it exists whenever a static registrar
// in any file first reaches it, whatever the order in which files are initialised.
std::vector<ScriptCommand>& ScriptCommands() {
    static std::vector<ScriptCommand> commands;
    return commands;
}

// Waits for the blur engine, then alternates between running posted work and waiting while the
// document is busy. The final RunPosted handles work posted as busy cleared, so the next line sees
// a finished result.
void Settle(ScriptContext& c) {
    c.doc.Adjustments().blurEngine.Wait();
    for (;;) {
        c.host.RunPosted();
        if (!c.doc.busy) break;
        c.host.WaitForPosts([&] { return c.doc.busy != 0; });
    }
    c.host.RunPosted();
}

namespace {

// The document's own commands come from its table; the ones here and in the other areas parse
// arguments or reach beyond the document.
const ScriptRegistrar documentCommands([] {
    // Only table entries with a script name are exposed. Each one takes no arguments, with minimum
    // and maximum both 0, and settles before returning.
    std::vector<ScriptCommand> commands;
    for (const DocCommand& d : DocCommands()) {
        if (!d.scriptName) continue;
        commands.push_back({d.scriptName, d.id, 0, 0,
                            [run = d.run](ScriptContext& c, auto&, auto&) {
                                run(c.doc);
                                Settle(c);
                                return true;
                            },
                            d.scriptName});
    }
    return commands;
}());

const ScriptRegistrar fileCommands({
    {"open", ID_FILE_OPEN, 1, -1,
     [](ScriptContext& c, auto&, const std::string& rest) {
         // A maximum of -1 means no upper limit. rest is all the text after the command, so a path
         // with spaces stays whole.
         c.doc.OpenDocumentFile(rest);
         return true;
     },
     "open PATH"},
    {"saveas", ID_FILE_SAVE_AS, 1, -1,
     [](ScriptContext& c, auto&, const std::string& rest) {
         // The host's savePath is set only around the table's Save As command and cleared
         // afterwards, so it applies to this call alone.
         c.host.savePath = rest;
         FindDocCommand(ID_FILE_SAVE_AS)->run(c.doc);
         c.host.savePath.clear();
         return true;
     },
     "saveas PATH"},
    {"report", ID_PROPERTIES, 0, 0,
     [](ScriptContext& c, auto&, auto&) {
         // The report is flushed so its output stays in order with the JSON lines printed by
         // 'state'.
         std::fputs(c.doc.BuildPropertiesReport().c_str(), stdout);
         std::fflush(stdout);
         return true;
     },
     "report"},
    {"state", 0, 0, 0,
     [](ScriptContext& c, auto&, auto&) {
         // 'state' has command id 0, so it is never checked for being disabled.
         PrintState(c.doc);
         return true;
     },
     "state"},
});

} // namespace

int Script(int argc, char** argv) {
    CHeadlessHost host;
    // Without a FILE argument, the script is read from standard input.
    std::string file = "-";
    for (int i = 0; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            std::fputs(kScriptUsage, stdout);
            std::fputs("\ncommands:\n", stdout);
            for (const auto& c : ScriptCommands()) std::printf("  %s\n", c.help.c_str());
            return kExitOk;
        }
        const std::string a = argv[i];
        if (a == "--answer" || a == "--width" || a == "--height") {
            if (i + 1 >= argc) return UsageError(kScriptUsage, (a + " needs a value").c_str());
            const std::string v = argv[++i];
            if (a == "--answer") {
                if (v == "yes")
                    host.saveChangesAnswer = SaveChangesAnswer::Yes;
                else if (v == "no")
                    host.saveChangesAnswer = SaveChangesAnswer::No;
                else if (v == "cancel")
                    host.saveChangesAnswer = SaveChangesAnswer::Cancel;
                else
                    return UsageError(kScriptUsage, "--answer takes yes, no or cancel");
            } else {
                long n = 0;
                // Window width and height accept 1 to 65535.
                if (!ParseInt(v.c_str(), 1, 65535, n))
                    return UsageError(kScriptUsage, ("bad value for " + a).c_str());
                (a == "--width" ? host.windowWidth : host.windowHeight) = int(n);
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(kScriptUsage, ("unknown option " + a).c_str());
        } else {
            file = a;
        }
    }
    std::ifstream in;
    // src points at either standard input or the opened file, and in lives in this scope so the
    // stream outlives the loop.
    std::istream* src = &std::cin;
    if (file != "-") {
        in.open(file);
        if (!in) {
            std::fprintf(stderr, "zerimo-cli: cannot read '%s'\n", file.c_str());
            return kExitFailure;
        }
        src = &in;
    }

    // The document is made after the switches are parsed, so the host already holds the answer and
    // window size when the document is constructed.
    CZerimoDoc doc(host);
    doc.OnNewDocument();
    int rc = kExitOk;
    std::string line;
    int lineNo = 0;
    while (std::getline(*src, line)) {
        ++lineNo;
        // A trailing carriage return is dropped so that scripts with CRLF line endings read the
        // same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        // The command ends at the first space only. For example, 'open My File.png ' gives cmd
        // 'open', arg 'My File.png' after trailing blanks are trimmed, and args 'My' and
        // 'File.png'.
        const size_t sp = line.find(' ');
        const std::string cmd = line.substr(0, sp);
        std::string arg = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\t')) arg.pop_back();

        std::vector<std::string> args;
        {
            std::istringstream words(arg);
            for (std::string w; words >> w;) args.push_back(w);
        }
        const ScriptCommand* e = nullptr;
        // When two entries share a name, the later one wins, because the loop keeps the last
        // match.
        for (const auto& x : ScriptCommands())
            if (cmd == x.name) e = &x;
        // The argument count is checked against the word count, not the raw rest. A failing line
        // reports either an unknown command or bad arguments and sets status 1.
        if (!e || int(args.size()) < e->minArgs || (e->maxArgs >= 0 && int(args.size()) > e->maxArgs)) {
            std::fprintf(stderr, "zerimo-cli: line %d: %s '%s'\n", lineNo,
                         e ? "bad arguments for" : "unknown command", cmd.c_str());
            rc = kExitFailure;
            continue;
        }
        // A command id of 0 skips the enablement check. A disabled command is only reported and
        // leaves the status unchanged.
        if (e->commandId && !QueryCommand(doc, e->commandId).enabled) {
            std::fprintf(stderr, "message: disabled: %s\n", e->name.c_str());
            continue;
        }
        ScriptContext ctx{doc, host};
        // run returns false when it rejects its arguments, which is reported with the line number.
        if (!e->run(ctx, args, arg)) {
            std::fprintf(stderr, "zerimo-cli: line %d: bad arguments for '%s'\n", lineNo, cmd.c_str());
            rc = kExitFailure;
        }
        // Work posted by background jobs completes before the next line.
        host.WaitForPosts([&] { return doc.busy != 0; });
        host.RunPosted();
    }
    return rc;
}

} // namespace cli
