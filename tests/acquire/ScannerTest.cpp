// Acquisition against SANE's test backend, enabled in a configuration folder each test makes.

#include "SaneConfig.h"
#include "TestSupport.h"

#include "acquire/Acquire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <csignal>
#include <functional>
#include <unistd.h>

namespace {

using namespace acquire;
using testsupport::SaneConfig;
namespace fs = std::filesystem;

/// An image read from a PNM file as 8-bit RGB triples; 16-bit samples are rounded to 8 bits.
struct Pnm {
    // width and height are in pixels; rgb holds width × height × 3 bytes, row by row and left to
    // right, in red, green, blue order.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Reads the text header (magic, width, height and, except for P4, maxval), then one raster row at
// a time into rgb. It returns false on a header value that is zero or below, or on a short raster.
// A single-channel file (P4 or P5) repeats its one value in all three channels, so every result
// can be compared as RGB.
bool ReadPnm(const std::string& path, Pnm& out) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    f >> magic;
    // Skips whitespace and any comment line starting with '#' before each number. A failed
    // extraction leaves v at 0 or -1, which the check below rejects.
    auto number = [&f]() {
        long v = -1;
        while (f >> std::ws && f.peek() == '#') f.ignore(1 << 20, '\n');
        f >> v;
        return v;
    };
    const long w = number(), h = number();
    // A P4 header has no maxval field, so 1 is used; it passes the check and keeps samples at one
    // byte.
    const long maxval = magic == "P4" ? 1 : number();
    if (w <= 0 || h <= 0 || maxval <= 0) return false;
    // Consumes the single whitespace byte that ends the header; the raster starts right after it.
    f.get();
    out.width = uint32_t(w);
    out.height = uint32_t(h);
    out.rgb.resize(size_t(w) * size_t(h) * 3);
    const int channels = magic == "P6" ? 3 : 1;
    const int bytes = maxval > 255 ? 2 : 1;
    // A P4 row packs eight pixels per byte, rounded up (w = 10 gives 2 bytes). Other rows hold w ×
    // channels × bytes samples, so a 16-bit P6 row of width 10 is 60 bytes.
    std::vector<uint8_t> line(magic == "P4" ? size_t((w + 7) / 8) : size_t(w) * channels * bytes);
    for (long y = 0; y < h; ++y) {
        // A short read of any row fails the whole image, so a truncated file never compares as
        // equal.
        if (!f.read(reinterpret_cast<char*>(line.data()), std::streamsize(line.size()))) return false;
        for (long x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                uint8_t v;
                if (magic == "P4") {
                    // Bits are taken most significant first, and a set bit is black: a byte of
                    // 0x80 gives 0 for x = 0 and 255 for x = 1 to 7.
                    v = (line[size_t(x) / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
                } else {
                    // In a grey file channels is 1, so every c reads the same sample; in a P6 file
                    // c picks red, green or blue.
                    const size_t at = (size_t(x) * channels + (channels == 3 ? c : 0)) * bytes;
                    // 16-bit samples are big-endian. Adding 128 before dividing by 257 rounds to
                    // the nearest 8-bit value: 65535 gives 255 and 32896 gives 128.
                    v = bytes == 1 ? line[at] : uint8_t(((line[at] << 8 | line[at + 1]) + 128) / 257);
                }
                out.rgb[(size_t(y) * w + x) * 3 + c] = v;
            }
    }
    return true;
}

/// What `scanimage` writes for the first test device with `args`, or false when it is not there.
bool Scanimage(const SaneConfig& conf, const std::string& args, Pnm& out) {
    // The reference file lies inside the configuration folder, so it is deleted along with that
    // folder.
    const std::string file = conf.Dir() + "/ref.pnm";
    // scanimage inherits SANE_CONFIG_DIR from this process, so it sees the same private backend as
    // the acquisition. timeout bounds a hanging scan, and stderr is dropped.
    const std::string cmd =
        "timeout 30 scanimage -d test:0 --format=pnm " + args + " > " + file + " 2>/dev/null";
    // A nonzero exit (scanimage failing, timing out or not found) gives false before any file is
    // read.
    if (std::system(cmd.c_str()) != 0) return false;
    return ReadPnm(file, out);
}

/// The largest channel difference between the image's active frame and the PNM (256: sizes differ).
int MaxDiff(const std::vector<imaging::ARGB>& argb, uint32_t width, uint32_t height, const Pnm& ref) {
    // No channel difference can exceed 255, so 256 marks a difference in size, either against the
    // reference or between the pixel count and width × height.
    if (width != ref.width || height != ref.height || argb.size() != size_t(width) * height) return 256;
    int worst = 0;
    for (size_t i = 0; i < argb.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            // c = 0, 1 and 2 shift by 16, 8 and 0, taking red, green and blue in the PNM's order;
            // alpha is never compared.
            const int ours = int((argb[i] >> (16 - 8 * c)) & 0xFF);
            worst = std::max(worst, std::abs(ours - int(ref.rgb[3 * i + c])));
        }
    return worst;
}

/// What one acquisition gave.
struct Outcome {
    // The status stays IoError until an acquisition result is copied in.
    ScanStatus status = ScanStatus::IoError;
    bool image = false;
    uint32_t width = 0, height = 0, pages = 0;
    imaging::PixelFormat format = 0;
    float dpi = 0;
    // reports counts every progress report; readingReports counts only the ReadingFromDevice ones,
    // which are the only reports passed on to atRead.
    int reports = 0, readingReports = 0;
    bool pagesAlike = false; // the last page has the first page's pixels
    std::vector<imaging::ARGB> pixels;
};

/// Runs an acquisition; `atRead` is told of every block read and returns false to cancel.
Outcome Acquire(const ScanSettings& settings, const std::function<bool()>& atRead = {}) {
    Outcome o;
    // Each report must give a percent from 0 to 100. Returning false cancels, and only reading
    // reports consult atRead, so a test can cancel only during transfer.
    const AcquireResult r = AcquireImage("test:0", settings, [&](ScanState state, int percent) {
        EXPECT_TRUE(percent >= 0 && percent <= 100) << percent;
        ++o.reports;
        if (state != ScanState::ReadingFromDevice) return true;
        ++o.readingReports;
        return !atRead || atRead();
    });
    o.status = r.status;
    if (r.image) {
        o.image = true;
        o.width = r.image->GetWidth();
        o.height = r.image->GetHeight();
        o.format = r.image->GetPixelFormat();
        o.dpi = r.image->GetHorizontalResolution();
        o.pages = r.image->GetFrameCount(imaging::FrameDimensionPage);
        // The pixels come from the frame that is active before the selection below.
        o.pixels = testsupport::ReadARGB(*r.image);
        // Selects the last page and compares its pixels with the first. With one page, pages - 1
        // is 0, so the frame is compared with itself and the result is true.
        o.pagesAlike = r.image->SelectActiveFrame(imaging::FrameDimensionPage, o.pages - 1) == imaging::Ok &&
                       testsupport::ReadARGB(*r.image) == o.pixels;
    }
    return o;
}

bool HaveScanimage() {
    // command -v exits with 0 only when scanimage is found on the PATH.
    return std::system("command -v scanimage >/dev/null 2>&1") == 0;
}

/// The scanimage arguments for the same settings.
std::string Arguments(const ScanSettings& s) {
    // Builds the scanimage arguments from the settings. A zero depth or resolution is left out, so
    // scanimage keeps the device default. The first settings field is never turned into an
    // argument. For example, {"", "Color", 8, 20, pattern} gives " --mode 'Color' --depth 8
    // --resolution 20 --test-picture='Color pattern'".
    std::string a;
    // Values are quoted because option values such as "Color pattern" contain spaces.
    if (!s.mode.empty()) a += " --mode '" + s.mode + "'";
    if (s.depth) a += " --depth " + std::to_string(s.depth);
    if (s.resolution) a += " --resolution " + std::to_string(s.resolution);
    for (const auto& [name, value] : s.extra) a += " --" + name + "='" + value + "'";
    return a;
}

TEST(Scanner, PixelsEqualWhatScanimageWrites) {
    if (!HaveScanimage()) GTEST_SKIP() << "scanimage is not installed";
    using Extra = std::vector<std::pair<std::string, std::string>>;
    // Every case except the grid case starts from the colour pattern; with() appends the case's
    // own options after it.
    const Extra pattern = {{"test-picture", "Color pattern"}};
    auto with = [&](Extra more) {
        Extra e = pattern;
        e.insert(e.end(), more.begin(), more.end());
        return e;
    };
    struct Case {
        const char* name;
        ScanSettings settings;
        imaging::PixelFormat format;
        const char* refArgs = nullptr; // scanimage's arguments when they differ
    };
    // The settings are written as {first field, mode, depth, resolution, extra options}. The
    // 16-bit cases still expect the 8-bit formats, and line art expects 1-bit indexed.
    const Case cases[] = {
        {"colour", {"", "Color", 8, 20, pattern}, imaging::PixelFormat24bppRGB},
        {"grey", {"", "Gray", 8, 20, pattern}, imaging::PixelFormat8bppIndexed},
        {"line art", {"", "Gray", 1, 20, pattern}, imaging::PixelFormat1bppIndexed},
        {"16-bit colour", {"", "Color", 16, 20, pattern}, imaging::PixelFormat24bppRGB},
        {"16-bit grey", {"", "Gray", 16, 20, pattern}, imaging::PixelFormat8bppIndexed},
        {"three-pass", {"", "Color", 8, 20, with({{"three-pass", "yes"}})}, imaging::PixelFormat24bppRGB},
        {"three-pass BGR",
         {"", "Color", 8, 20, with({{"three-pass", "yes"}, {"three-pass-order", "BGR"}})},
         imaging::PixelFormat24bppRGB},
        // scanimage takes only 8-bit three-pass frames; the single pass gives the same picture.
        {"three-pass 16-bit",
         {"", "Color", 16, 20, with({{"three-pass", "yes"}})},
         imaging::PixelFormat24bppRGB,
         "--mode Color --depth 16 --resolution 20 --test-picture='Color pattern'"},
        {"hand scanner", {"", "Color", 8, 20, with({{"hand-scanner", "yes"}})}, imaging::PixelFormat24bppRGB},
        {"grey hand scanner",
         {"", "Gray", 8, 20, with({{"hand-scanner", "yes"}})},
         imaging::PixelFormat8bppIndexed},
        {"small reads",
         {"", "Color", 8, 20, with({{"read-limit", "yes"}, {"read-limit-size", "7"}})},
         imaging::PixelFormat24bppRGB},
        {"grid", {"", "Gray", 8, 20, {{"test-picture", "Grid"}}}, imaging::PixelFormat8bppIndexed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh configuration before it acquires, so SANE_CONFIG_DIR is set and
        // test.conf holds the two devices at resolution 20.
        SaneConfig conf("");
        const Outcome r = Acquire(c.settings);
        ASSERT_EQ(r.status, ScanStatus::Ok) << ScanStatusText(r.status);
        ASSERT_TRUE(r.image);
        EXPECT_EQ(r.format, c.format);
        // 20 dpi matches both the requested resolution and the resolution line in test.conf.
        EXPECT_NEAR(r.dpi, 20.0f, 0.01f);
        Pnm ref;
        // refArgs replaces the generated arguments where scanimage must be run differently for the
        // same picture.
        ASSERT_TRUE(Scanimage(conf, c.refArgs ? c.refArgs : Arguments(c.settings), ref));
        // A reference of more than one row keeps two degenerate images from passing as equal.
        EXPECT_GT(ref.height, 1u);
        // The match must be exact: the largest channel difference must be 0.
        EXPECT_EQ(MaxDiff(r.pixels, r.width, r.height, ref), 0);
    }
}

TEST(Scanner, FeederGivesEveryPageAsAPageOfOneImage) {
    SaneConfig conf("");
    // Depth and resolution of 0 keep the device defaults; only the source and the picture are set.
    const Outcome r = Acquire({"automatic document feeder", "", 0, 0, {{"test-picture", "Grid"}}});
    ASSERT_EQ(r.status, ScanStatus::Ok) << ScanStatusText(r.status);
    ASSERT_TRUE(r.image);
    EXPECT_GT(r.reports, 10);
    // The test backend's feeder holds ten sheets, all alike.
    EXPECT_EQ(r.pages, 10u);
    // The first and last pages match, as expected from the sheets being all alike.
    EXPECT_TRUE(r.pagesAlike);
}

TEST(Scanner, FailuresAndCancelLeaveNoImage) {
    struct Case {
        ScanSettings settings;
        ScanStatus expected;
    };
    // read-return-value makes the test backend's reads return that status, and each case checks
    // which ScanStatus it maps to. Both an end of data before any row and a feeder jam on the
    // first sheet must leave no image.
    const Case cases[] = {
        {{"", "", 0, 0, {{"read-return-value", "SANE_STATUS_IO_ERROR"}}}, ScanStatus::IoError},
        {{"", "", 0, 0, {{"read-return-value", "SANE_STATUS_JAMMED"}}}, ScanStatus::Jammed},
        {{"", "", 0, 0, {{"read-return-value", "SANE_STATUS_DEVICE_BUSY"}}}, ScanStatus::DeviceBusy},
        {{"", "", 0, 0, {{"read-return-value", "SANE_STATUS_COVER_OPEN"}}}, ScanStatus::CoverOpen},
        {{"", "", 0, 0, {{"read-return-value", "SANE_STATUS_NO_MEM"}}}, ScanStatus::NoMemory},
        {{"", "", 0, 0, {{"read-return-value", "SANE_STATUS_ACCESS_DENIED"}}}, ScanStatus::AccessDenied},
        {{"", "", 0, 0, {{"read-return-value", "SANE_STATUS_CANCELLED"}}}, ScanStatus::Cancelled},
        {{"", "", 0, 0, {{"read-return-value", "SANE_STATUS_INVAL"}}}, ScanStatus::Invalid},
        // An end of data before any row, and an empty feeder at the first page.
        {{"", "", 0, 0, {{"read-return-value", "SANE_STATUS_EOF"}}}, ScanStatus::IoError},
        {{"Automatic Document Feeder", "", 0, 0, {{"read-return-value", "SANE_STATUS_NO_DOCS"}}},
         ScanStatus::NoDocuments},
        // A jam on the feeder's first sheet discards the run.
        {{"Automatic Document Feeder", "", 0, 0, {{"read-return-value", "SANE_STATUS_JAMMED"}}},
         ScanStatus::Jammed},
        // Values the device does not offer.
        {{"", "Sepia", 0, 0, {}}, ScanStatus::Invalid},
        {{"", "", 12, 0, {}}, ScanStatus::Invalid},
        {{"", "", 0, 5000, {}}, ScanStatus::Invalid},
        {{"Roll Feeder", "", 0, 0, {}}, ScanStatus::Invalid},
        // Colour line art is not a layout this program takes.
        {{"", "Color", 1, 0, {}}, ScanStatus::Unsupported},
    };
    for (const Case& c : cases) {
        // The trace shows the settings as scanimage arguments, which names the failing case.
        SCOPED_TRACE(Arguments(c.settings));
        SaneConfig conf("");
        const Outcome r = Acquire(c.settings);
        EXPECT_EQ(r.status, c.expected) << ScanStatusText(r.status);
        // No failure, refusal or cancellation may leave a partial image.
        EXPECT_FALSE(r.image);
    }
}

TEST(Scanner, CancelStopsASlowTransferAtTheNextReport) {
    SaneConfig conf("");
    // Reads of at most 64 bytes, each delayed by the backend, keep the transfer running long
    // enough for a cancel to land mid-stream.
    const ScanSettings slow{"",
                            "",
                            0,
                            0,
                            {{"read-limit", "yes"},
                             {"read-limit-size", "64"},
                             {"read-delay", "yes"},
                             {"read-delay-duration", "200000"}}};
    // atRead refuses at the first reading report.
    const Outcome r = Acquire(slow, [] { return false; });
    EXPECT_EQ(r.status, ScanStatus::Cancelled);
    EXPECT_FALSE(r.image);
    // Exactly one reading report shows that the cancel took effect at once, with no further block
    // reported.
    EXPECT_EQ(r.readingReports, 1);
}

// A backend that crashes or stops answering takes its helper with it, never the program.
TEST(Scanner, AHelperThatDiesGivesNoImage) {
    SaneConfig conf("");
    // Thousands of small reads: their reports fill the socket long before the helper could finish.
    const ScanSettings many{"", "Color", 8, 300, {{"read-limit", "yes"}, {"read-limit-size", "64"}}};
    bool killed = false;
    const Outcome r = Acquire(many, [&] {
        // The helper is this process's only child.
        std::ifstream children("/proc/self/task/" + std::to_string(::getpid()) + "/children");
        pid_t helper = 0;
        // The kill is attempted until it succeeds once. The callback always returns true, so any
        // failure status comes from the dead helper, not from a cancel.
        if (!killed && children >> helper && helper > 0) killed = ::kill(helper, SIGKILL) == 0;
        return true;
    });
    EXPECT_TRUE(killed);
    // The helper's death must come back as an I/O error, not as a cancel.
    EXPECT_EQ(r.status, ScanStatus::IoError);
    EXPECT_FALSE(r.image);
}

// Runs last: it starts the library in this process, whose backend then keeps state.
TEST(Scanner, ListsTheDevicesOfThePrivateConfiguration) {
    {
        // The inner block destroys this configuration before the second one is made.
        SaneConfig conf("");
        // The library takes the configuration folder's name once per process. Both configurations
        // here use the same pid-based folder, so the second one is still found.
        auto session = SaneSession::Start();
        ASSERT_TRUE(session);
        const auto devices = session->Devices();
        // Two devices, because test.conf sets number_of_devices to 2.
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(devices[0].name, "test:0");
        EXPECT_EQ(devices[1].name, "test:1");
        EXPECT_FALSE(devices[0].vendor.empty());
        EXPECT_FALSE(devices[0].model.empty());

        ScanStatus status;
        // Open reports its failure reason through the status out-parameter, as the test:9 case
        // below relies on.
        auto dev = ScanDevice::Open(session, "test:1", status);
        ASSERT_TRUE(dev);
        const auto options = dev->Options();
        bool mode = false, resolution = false;
        for (const ScanOption& o : options) {
            if (o.kind == OptionKind::Mode) {
                mode = true;
                EXPECT_EQ(o.text, "Gray"); // the device's own default
                EXPECT_NE(std::find(o.choices.begin(), o.choices.end(), "Color"), o.choices.end());
            }
            if (o.kind == OptionKind::Resolution) {
                resolution = true;
                // 20 comes from the resolution line written into test.conf.
                EXPECT_EQ(o.value, 20);
                EXPECT_LT(o.min, o.max);
            }
        }
        EXPECT_TRUE(mode && resolution);
        EXPECT_FALSE(dev->FeederSelected());
        // No test:9 exists among the two configured devices, so Open fails with NoDevice.
        EXPECT_FALSE(ScanDevice::Open(session, "test:9", status));
        EXPECT_EQ(status, ScanStatus::NoDevice);
    }
    // Without a backend there is nothing to list and nothing to scan from.
    SaneConfig none("", false);
    // This start rereads dll.conf from the same folder, which now names no backend.
    auto session = SaneSession::Start();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->Devices().empty());
    session.reset();
    // An empty device name with default settings finds no device under this configuration.
    const AcquireResult r = AcquireImage("", {});
    EXPECT_EQ(r.status, ScanStatus::NoDevice);
    EXPECT_FALSE(r.image);
}

} // namespace
