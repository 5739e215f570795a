// zerimo: the viewer.

#include "app/Benchmark.h"
#include "app/Registration.h"
#include "app/ZerimoApp.h"
#include "document/DocHost.h"
#include "document/ZerimoDoc.h"
#include "frame/MainFrame.h"
#include "io/DecodeChain.h"
#include "view/ImagePrint.h"
#include "view/Preloader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>

using namespace zerimo;

namespace {

// Starts the viewer, or answers on the console and exits without a window. The command line is
// parsed once, before any QApplication exists, and Misuse rejects switches that do not fit
// together. The answering switches run under a bare QCoreApplication and return. The printing
// switches build a QApplication only to reach the printer and a windowless document. Otherwise a
// preloader starts decoding the named file while the QApplication, frame and document are built;
// the frame and document live on main's stack and are lent to App() through its frame and doc
// fields until Run returns.
constexpr const char* kVersion = "1.84";
// The id handed to the MIME association code by both --register and --unregister; the types
// registered are read from the desktop entry embedded in the resources, not from this file name.
constexpr const char* kDesktopId = "zerimo.desktop";

/// The command line: the file, the switches that print, register or answer and exit, and the
/// developer's timing switches. Qt's own switches are known too: the line is read before
/// QApplication takes them out, and their values are not the file.
struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
    QCommandLineOption version{{"v", "version"}, "Show the version and exit."};
    QCommandLineOption print{"p", "Print FILE on the default printer without showing the window, and exit.",
                             "FILE"};
    QCommandLineOption printTo{{"pt", "print-to"},
                               "Print FILE on PRINTER without showing the window, and exit. A PRINTER "
                               "ending in .pdf is a PDF file to write.",
                               "PRINTER"};
    QCommandLineOption registerType{"register",
                                    "Make Zerimo the default application for the image types it reads, "
                                    "and exit."};
    QCommandLineOption unregisterType{"unregister",
                                      "Stop Zerimo being the default application for those types, and exit."};
    // These switches have no description; the constructor hides them from help.
    QCommandLineOption benchmark{"benchmark"};
    QCommandLineOption startNs{"start-ns", "", "NS"};
    QCommandLineOption benchmarkClipboard{"benchmark-clipboard", "", "PNG"};
    QCommandLineOption benchmarkScan{"benchmark-scan", "", "DEVICE"};
    QCommandLineOption benchmarkBlur{"benchmark-blur"};
    std::vector<QCommandLineOption> qtOptions;

    // The visible switches are added first, and every other switch is marked HiddenFromHelp, so
    // helpText lists only the user's switches.
    CommandLine() {
        parser.setApplicationDescription("View, edit and convert images.");
        // Qt's switches are single-dash words ("-platform"); ours read the same way.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({help, version, print, printTo, registerType, unregisterType});
        for (QCommandLineOption* o :
             {&benchmark, &startNs, &benchmarkClipboard, &benchmarkScan, &benchmarkBlur}) {
            o->setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(*o);
        }
        // Qt's switches that take a value are declared with a value name, so the word after them,
        // such as 'xcb' in '-platform xcb', is consumed as the value and never becomes FILE.
        for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "display",
                                 "style", "stylesheet", "qwindowgeometry", "qwindowicon", "qwindowtitle",
                                 "title", "session", "geometry", "name", "visual"}) {
            QCommandLineOption o(name, "", "VALUE");
            o.setFlags(QCommandLineOption::HiddenFromHelp);
            qtOptions.push_back(o);
            parser.addOption(o);
        }
        // Qt's flag switches take no value, so the word after them stays positional.
        for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
            QCommandLineOption o(name);
            o.setFlags(QCommandLineOption::HiddenFromHelp);
            qtOptions.push_back(o);
            parser.addOption(o);
        }
        parser.addPositionalArgument("FILE", "The image to open (a white image without one).", "[FILE]");
    }
    // These switches are answered on the console; main checks this before any window system is
    // touched.
    bool Answers() const {
        return parser.isSet(help) || parser.isSet(version) || parser.isSet(registerType) ||
               parser.isSet(unregisterType);
    }
    bool Prints() const { return parser.isSet(print) || parser.isSet(printTo); }
    // value(0) gives an empty string when no positional argument was given, which means a white
    // image in the window and no preload.
    QString File() const { return parser.positionalArguments().value(0); }
    /// An empty text when the switches fit together, else what is wrong.
    QString Misuse() const {
        // Counts how many of the two switch families are set; for example, --version together with
        // -p gives 2.
        const int modes = int(Answers()) + int(Prints());
        // The pairwise checks come before the generic one, so the message names the clashing pair.
        if (parser.isSet(print) && parser.isSet(printTo)) return "-p and --print-to exclude each other";
        if (parser.isSet(registerType) && parser.isSet(unregisterType))
            return "--register and --unregister exclude each other";
        if (modes > 1) return "the switches exclude each other";
        const qsizetype files = parser.positionalArguments().size();
        // --print-to carries PRINTER as its value and FILE as the positional argument, so it needs
        // exactly one.
        if (parser.isSet(printTo) && files != 1) return "--print-to takes PRINTER and FILE";
        // Sets the allowed count of positional words: -p carries its FILE as its value and the
        // answering switches take none, so 0; otherwise 1. For example, 'zerimo -p a.png b.png'
        // fails here.
        if (files > (parser.isSet(print) || Answers() ? 0 : 1)) return "too many arguments";
        return {};
    }
};

// argv is converted with the local 8-bit codec because the parser runs before any QCoreApplication
// exists to supply arguments().
QStringList Arguments(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// Status 2 marks a usage error, the same value the CLI calls kExitUsage.
int UsageError(const QString& message) {
    std::fprintf(stderr, "zerimo: %s\nRun 'zerimo --help' for the options.\n", qUtf8Printable(message));
    return 2;
}

/// Help, version, register and unregister: a console answer, no window system needed.
int Answer(CommandLine& cl) {
    // Checked in the order help, version, unregister; falling through to the end means --register,
    // the only answering switch left.
    if (cl.parser.isSet(cl.help)) {
        std::fputs(qUtf8Printable(cl.parser.helpText()), stdout);
        return 0;
    }
    if (cl.parser.isSet(cl.version)) {
        std::printf("%s %s\n", kAppTitle, kVersion);
        return 0;
    }
    if (cl.parser.isSet(cl.unregisterType)) {
        if (UnregisterDefaultApplication(kDesktopId)) return 0;
        std::fputs("zerimo: the MIME associations could not be rewritten\n", stderr);
        return 1;
    }
    // If the embedded desktop entry cannot be opened, the type list is empty and registration is
    // still attempted with it.
    QFile entry(":/zerimo/zerimo.desktop");
    const QStringList types = entry.open(QIODevice::ReadOnly)
                                  ? DesktopEntryMimeTypes(QString::fromUtf8(entry.readAll()))
                                  : QStringList();
    if (RegisterDefaultApplication(kDesktopId, types)) return 0;
    std::fputs("zerimo: xdg-mime could not make Zerimo the default application\n", stderr);
    return 1;
}

/// -p and --print-to: the file opened as a document without a window, one page, and exit.
int PrintFromCommandLine(CommandLine& cl) {
    // -p carries the file as its value; --print-to carries the printer, so the file is then the
    // positional argument.
    const QString file = cl.parser.isSet(cl.print) ? cl.parser.value(cl.print) : cl.File();
    const QString target = cl.parser.value(cl.printTo);
    QPrinter printer(QPrinter::HighResolution);
    // A target such as 'out.PDF' matches case-insensitively and writes a PDF there without looking
    // up any printer. With -p the target is empty, so the default printer is used.
    if (target.endsWith(".pdf", Qt::CaseInsensitive)) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(target);
    } else {
        const QPrinterInfo info =
            cl.parser.isSet(cl.printTo) ? QPrinterInfo::printerInfo(target) : QPrinterInfo::defaultPrinter();
        // A null QPrinterInfo means no printer of that name, or no default printer, exists.
        if (info.isNull()) {
            std::fprintf(stderr, "zerimo: %s\n",
                         cl.parser.isSet(cl.printTo) ? qUtf8Printable("no printer named " + target)
                                                     : "there is no default printer");
            return 1;
        }
        printer.setPrinterName(info.printerName());
    }
    // The headless host stands in for a frame, so the document opens and reports without any
    // window.
    CHeadlessHost host;
    CZerimoDoc doc(host);
    if (!doc.OnOpenDocument(file.toStdString())) return 1; // the host has said why
    const ImagePtr image = doc.GetBitmap();
    printer.setDocName(QString::fromStdString(doc.GetTitle()));
    // A missing bitmap and a failed PrintImage both give this message and status 1.
    if (!image || !PrintImage(printer, *image, nullptr)) {
        std::fprintf(stderr, "zerimo: printing '%s' failed\n", qUtf8Printable(file));
        return 1;
    }
    return 0;
}

/// The file named on the command line, spelled as the document spells it, so that its decoding
/// can start before the window exists.
std::string PreloadPath(const QString& file) {
    // With no file named, nothing is preloaded.
    if (file.isEmpty()) return {};
    const std::string path = file.toStdString();
    struct stat st {};
    // Only an existing regular file is preloaded; for a missing path or a directory app.Run still
    // receives the name and handles it itself.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return AbsolutePath(path);
}

// Called in both the console path and the window path, each time after its application object
// exists.
void SetIdentity() {
    QCoreApplication::setApplicationName(kAppTitle);
    QCoreApplication::setOrganizationName(kAppTitle);
    QCoreApplication::setApplicationVersion(kVersion);
}

} // namespace

int main(int argc, char** argv) {
    BenchMark("main");
    // Read before any window system is asked for: the answering switches and a misspelt one work
    // without a display.
    CommandLine cl;
    // A parse error, such as an unknown switch or a missing value, exits with status 2 before any
    // display is opened.
    if (!cl.parser.parse(Arguments(argc, argv))) return UsageError(cl.parser.errorText());
    if (const QString m = cl.Misuse(); !m.isEmpty()) return UsageError(m);
    if (cl.Answers()) {
        // The core application lives only while Answer runs and is destroyed on return.
        QCoreApplication core(argc, argv);
        SetIdentity();
        return Answer(cl);
    }

    // The preloader is made before QApplication so that decoding overlaps Qt's start-up. It is
    // skipped when printing, since that path opens the file itself.
    CPreloader preloader;
    if (!cl.Prints())
        if (const std::string file = PreloadPath(cl.File()); !file.empty()) preloader.Preload(file);

    QApplication qapp(argc, argv);
    BenchMark("qapplication");
    SetIdentity();
    QApplication::setDesktopFileName("zerimo");
    QApplication::setWindowIcon(QIcon(":/zerimo/zerimo.png"));
    // Printing runs once QApplication exists but before any frame is made, so no window is ever
    // shown.
    if (cl.Prints()) return PrintFromCommandLine(cl);

    CZerimoApp& app = App();
    CMainFrame frame(app, &preloader);
    CZerimoDoc doc(frame);
    BenchMark("frame");
    // The frame and document are wired to each other and to the app before Run. The app's pointers
    // refer to these stack objects and are reset to null after Run returns.
    frame.SetDocument(&doc);
    app.frame = &frame;
    app.doc = &doc;
    // A developer's option: timings of the real window (bench/gui.sh).
    if (cl.parser.isSet(cl.benchmark)) {
        // toLongLong gives 0 when --start-ns is missing or not a number.
        const int64_t startNs = cl.parser.value(cl.startNs).toLongLong();
        // A zero-delay single shot fires once app.Run's event loop starts, and exit ends that loop
        // with the benchmark's result as rc. The references stay valid because frame, doc and
        // preloader outlive Run.
        QTimer::singleShot(0, [&] { QApplication::exit(RunBenchmark(frame, doc, preloader, startNs)); });
    } else if (cl.parser.isSet(cl.benchmarkClipboard)) {
        const QString png = cl.parser.value(cl.benchmarkClipboard);
        // png is captured by value because the local goes out of scope at the end of this branch,
        // before the timer fires.
        QTimer::singleShot(0, [&frame, png] { QApplication::exit(RunClipboardBenchmark(frame, png)); });
    } else if (cl.parser.isSet(cl.benchmarkBlur)) {
        QTimer::singleShot(0, [&frame, &doc] { QApplication::exit(RunBlurBenchmark(frame, doc)); });
    } else if (cl.parser.isSet(cl.benchmarkScan)) {
        const QString device = cl.parser.value(cl.benchmarkScan);
        // device is copied into the lambda for the same reason as png above.
        QTimer::singleShot(
            0, [&app, &frame, device] { QApplication::exit(RunScanBenchmark(app, frame, device)); });
    }
    // Run receives the file name even when it was preloaded; an empty name gives the white image.
    const int rc = app.Run(cl.File());
    // The preloader is stopped explicitly once the loop has ended, while the frame and document
    // that were given it still exist.
    preloader.Stop();
    app.frame = nullptr;
    app.doc = nullptr;
    return rc;
}
