/*
 * Drives SANE scanners and turns each scanned page into a BMP file in memory. A process-wide weak
 * pointer under a mutex lets every caller share one sane_init, and sane_exit runs when the last
 * owner lets go. Each ScanDevice holds the session, so the library outlives every open handle.
 * Options, Apply and SetOption find options by their SANE names and read or set them within the
 * device's constraints. Scan calls ScanPage once, or until the feeder is empty; ScanPage reads
 * each frame in blocks, converts lines into top-down BMP rows in a BmpBandStream and corrects the
 * header when fewer rows arrive than announced. The unfinished_ flag makes sure each started image
 * is ended with sane_cancel, either before the next page or when the device closes.
 */
#include "acquire/Scanner.h"

#include "acquire/BandStream.h"
#include "imaging/Types.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <strings.h>
#include <thread>

namespace acquire {

namespace {

// One mutex guards both sane_init in Start and sane_exit in the destructor. A new session
// therefore waits until a dying one has shut the library down, then starts it afresh.
std::mutex& SessionMutex() {
    static std::mutex m;
    return m;
}
// Owns nothing: it expires when the last shared_ptr from Start goes, so each sane_exit pairs with
// exactly one sane_init.
std::weak_ptr<SaneSession>& CurrentSession() {
    static std::weak_ptr<SaneSession> s;
    return s;
}

// Maps each SANE code that has a matching ScanStatus one to one; ScanPage handles SANE_STATUS_EOF
// itself before anything reaches here.
ScanStatus FromSane(SANE_Status s) {
    switch (s) {
    case SANE_STATUS_GOOD:
        return ScanStatus::Ok;
    case SANE_STATUS_UNSUPPORTED:
        return ScanStatus::Unsupported;
    case SANE_STATUS_CANCELLED:
        return ScanStatus::Cancelled;
    case SANE_STATUS_DEVICE_BUSY:
        return ScanStatus::DeviceBusy;
    case SANE_STATUS_INVAL:
        return ScanStatus::Invalid;
    case SANE_STATUS_JAMMED:
        return ScanStatus::Jammed;
    case SANE_STATUS_NO_DOCS:
        return ScanStatus::NoDocuments;
    case SANE_STATUS_COVER_OPEN:
        return ScanStatus::CoverOpen;
    case SANE_STATUS_NO_MEM:
        return ScanStatus::NoMemory;
    case SANE_STATUS_ACCESS_DENIED:
        return ScanStatus::AccessDenied;
    default:
        return ScanStatus::IoError; // I/O errors, and an end of file where data was due
    }
}

// Backends may leave device strings null. Building a std::string from a null pointer is undefined,
// so null becomes empty text.
std::string Str(const char* s) {
    return s ? std::string(s) : std::string();
}

// The four main options are found by SANE's well-known names, so a backend that names them
// otherwise shows none of them. The final return is reached only for a value outside the enum.
const char* OptionName(OptionKind k) {
    switch (k) {
    case OptionKind::Source:
        return SANE_NAME_SCAN_SOURCE;
    case OptionKind::Mode:
        return SANE_NAME_SCAN_MODE;
    case OptionKind::Depth:
        return SANE_NAME_BIT_DEPTH;
    case OptionKind::Resolution:
        return SANE_NAME_SCAN_RESOLUTION;
    }
    return "";
}

// Fixed options hold 16.16 fixed-point words, which are rounded to the nearest integer: a
// resolution of 299.6 reads as 300. Int options are taken as they are.
int ToInt(const SANE_Option_Descriptor* d, SANE_Word w) {
    return d->type == SANE_TYPE_FIXED ? int(std::lround(SANE_UNFIX(w))) : int(w);
}

// ---- DIB layout of a page ------------------------------------------------------------------------

void Put32(uint8_t* p, uint32_t v) {
    // Little-endian, as BMP headers require: 40 becomes the bytes 40, 0, 0, 0.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

/// Reduces a sample of 16 bits to the nearest of 8.
inline uint8_t Reduce16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2); // SANE's 16-bit samples are in the host's byte order
    // Dividing by 257 maps the 16-bit range exactly onto 8 bits, since 255 × 257 = 65535, and
    // adding 128 rounds: 65535 gives 255, 128 gives 0 and 129 gives 1.
    return uint8_t((uint32_t(v) + 128) / 257);
}

/// Where the bytes of one frame go in the page's rows.
struct FrameLayout {
    // Grey, interleaved RGB, or one colour channel of a three-pass scan.
    SANE_Frame format = SANE_FRAME_GRAY;
    // Bits per sample: 1, 8 or 16 once CheckParameters has passed.
    int depth = 8;
    // Pixels per line, which is also the BMP row's width in pixels.
    uint32_t width = 0;
    size_t lineBytes = 0; // what the device sends per line, padding included
};

/// Writes one device line as the pixels of a BMP row.
void ConvertLine(const FrameLayout& f, const uint8_t* src, uint8_t* row) {
    // Only the bytes of the first `w` pixels are read from `src`, so any padding the device sends
    // is ignored. The row's own padding up to the stride is not written here.
    const uint32_t w = f.width;
    switch (f.format) {
    case SANE_FRAME_GRAY:
        if (f.depth == 1)
            std::memcpy(row, src, (w + 7) / 8); // bit set is black, as entry 1 of the table
        else if (f.depth == 8)
            std::memcpy(row, src, w);
        else
            for (uint32_t x = 0; x < w; ++x) row[x] = Reduce16(src + 2 * x);
        break;
    // 24-bit BMP pixels are stored blue, green, red, so SANE's red-first triples are reversed.
    // With 16 bits, each source pixel takes 6 bytes and each sample is reduced to 8 bits.
    case SANE_FRAME_RGB:
        if (f.depth == 8) {
            for (uint32_t x = 0; x < w; ++x, src += 3, row += 3) {
                row[0] = src[2];
                row[1] = src[1];
                row[2] = src[0];
            }
        } else {
            for (uint32_t x = 0; x < w; ++x, src += 6, row += 3) {
                row[0] = Reduce16(src + 4);
                row[1] = Reduce16(src + 2);
                row[2] = Reduce16(src);
            }
        }
        break;
    default: { // one channel of a three-pass scan into its place in the BGR triples
        // Red goes to byte 2, green to byte 1 and blue to byte 0 of each triple. The other two
        // bytes of each pixel are left for the other frames.
        uint8_t* d = row + (f.format == SANE_FRAME_RED ? 2 : f.format == SANE_FRAME_GREEN ? 1 : 0);
        if (f.depth == 8)
            for (uint32_t x = 0; x < w; ++x) d[3 * size_t(x)] = src[x];
        else
            for (uint32_t x = 0; x < w; ++x) d[3 * size_t(x)] = Reduce16(src + 2 * x);
        break;
    }
    }
}

/// Checks what the device says about a frame; Ok and `out` filled when an image can be made of it.
ScanStatus CheckParameters(const SANE_Parameters& p, FrameLayout& out) {
    const bool channel =
        p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
    if (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB && !channel) return ScanStatus::Unsupported;
    if (p.depth != 1 && p.depth != 8 && p.depth != 16) return ScanStatus::Unsupported;
    // Colour line art is refused because the only 1-bit layout built here is grey with a two-entry
    // palette.
    if (p.depth == 1 && p.format != SANE_FRAME_GRAY) return ScanStatus::Unsupported;
    if (p.pixels_per_line <= 0 || p.bytes_per_line <= 0) return ScanStatus::Invalid;
    // Example: an RGB line of 1000 pixels at 16 bits is 3000 samples and needs (48000 + 7) / 8 =
    // 6000 bytes, so bytes_per_line must lie between 6000 and 6000 + 1 MiB.
    const uint64_t samples = uint64_t(p.pixels_per_line) * (p.format == SANE_FRAME_RGB ? 3 : 1);
    const uint64_t need = (samples * uint64_t(p.depth) + 7) / 8;
    // Padding beyond a line's pixels is allowed, but not a line no row could be made of.
    if (uint64_t(p.bytes_per_line) < need || uint64_t(p.bytes_per_line) > need + (1u << 20))
        return ScanStatus::Invalid;
    // A single line wider than the pixel cap cannot make even one row, so it is refused before
    // anything is allocated.
    if (uint64_t(p.pixels_per_line) > imaging::MaxFramePixels) return ScanStatus::NoMemory;
    out.format = p.format;
    out.depth = p.depth;
    out.width = uint32_t(p.pixels_per_line);
    out.lineBytes = size_t(p.bytes_per_line);
    return ScanStatus::Ok;
}

// 128 KiB per sane_read; ScanPage also rejects any length a backend reports above this.
constexpr size_t kBlockBytes = 2 * 65536;

/// The threads of this process.
size_t ThreadCount() {
    // Each entry in /proc/self/task is one thread. Without that directory both counts are 0, so
    // LetReaderThreadEnd stops waiting at once.
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return 0;
    size_t n = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}

// Backends built on SANE's thread helper stop their reader thread with an asynchronous cancel inside
// the read that returns the last bytes; cancelled in the middle of freeing its buffer, the thread
// leaves the allocator locked and that read never returns. Once the rest of the image fits in the
// reader's pipe, the reader can write it all and end by itself: it is given a moment to do so
// before the read that may be the last.
constexpr uint64_t kReaderPipeBytes = 65536;
// After this wait the read goes ahead anyway, so a backend without such a reader thread loses at
// most this much time per frame.
constexpr auto kReaderEndWait = std::chrono::milliseconds(250);

// Polls every millisecond until the thread count falls back to its value before sane_start, or the
// deadline passes. It never fails; it only delays.
void LetReaderThreadEnd(size_t threadsBefore) {
    const auto deadline = std::chrono::steady_clock::now() + kReaderEndWait;
    while (ThreadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
// The size of a BITMAPINFOHEADER. The colour table follows it directly, four bytes per entry.
constexpr size_t kInfoHeader = 40;

// Matches in any case anywhere in the name, so "ADF Duplex" and "Automatic Document Feeder" both
// count. A source whose name lacks all three words is taken as a flatbed.
bool IsFeederName(const std::string& s) {
    std::string l(s);
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return l.find("adf") != std::string::npos || l.find("feeder") != std::string::npos ||
           l.find("duplex") != std::string::npos;
}

} // namespace

// The final return covers values outside the enum.
const char* ScanStatusText(ScanStatus s) {
    switch (s) {
    case ScanStatus::Ok:
        return "success";
    case ScanStatus::Cancelled:
        return "cancelled";
    case ScanStatus::NoDevice:
        return "no scanner found";
    case ScanStatus::NoDocuments:
        return "no documents in the feeder";
    case ScanStatus::DeviceBusy:
        return "device busy";
    case ScanStatus::Jammed:
        return "document feeder jammed";
    case ScanStatus::CoverOpen:
        return "scanner cover open";
    case ScanStatus::IoError:
        return "error during device I/O";
    case ScanStatus::NoMemory:
        return "out of memory";
    case ScanStatus::AccessDenied:
        return "access to the device denied";
    case ScanStatus::Invalid:
        return "invalid value or parameters";
    case ScanStatus::Unsupported:
        return "unsupported by this program or the device";
    }
    return "unknown";
}

// ---- session --------------------------------------------------------------------------------------

std::shared_ptr<SaneSession> SaneSession::Start() {
    // The lock makes the check and the sane_init a single step, so two threads asking at once
    // share one session instead of both initialising.
    std::lock_guard lock(SessionMutex());
    if (auto s = CurrentSession().lock()) return s;
    SANE_Int version = 0;
    // The version SANE reports is not used. On failure no weak pointer is stored, so the next
    // Start tries again.
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return nullptr;
    // Plain new, because the constructor is private and make_shared cannot reach it.
    std::shared_ptr<SaneSession> s(new SaneSession);
    CurrentSession() = s;
    return s;
}

// Runs when the last shared_ptr goes, including those held by open ScanDevices, so sane_exit never
// runs under an open handle.
SaneSession::~SaneSession() {
    std::lock_guard lock(SessionMutex());
    sane_exit();
}

std::vector<DeviceInfo> SaneSession::Devices() {
    std::vector<DeviceInfo> out;
    const SANE_Device** list = nullptr;
    // SANE_FALSE asks the backends for network devices as well as local ones.
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) return out;
    for (size_t i = 0; list[i]; ++i)
        out.push_back({Str(list[i]->name), Str(list[i]->vendor), Str(list[i]->model), Str(list[i]->type)});
    return out;
}

// ---- device ---------------------------------------------------------------------------------------

std::unique_ptr<ScanDevice> ScanDevice::Open(std::shared_ptr<SaneSession> session, const std::string& name,
                                             ScanStatus& status) {
    // Covers a missing session and an empty device list; every later path overwrites it.
    status = ScanStatus::NoDevice;
    if (!session) return nullptr;
    std::string target = name;
    if (target.empty()) {
        const auto devices = session->Devices();
        if (devices.empty()) return nullptr;
        target = devices.front().name;
    }
    SANE_Handle h = nullptr;
    const SANE_Status s = sane_open(target.c_str(), &h);
    if (s != SANE_STATUS_GOOD || !h) {
        // A name no backend knows is a missing device, not a fault of one.
        status = s == SANE_STATUS_INVAL ? ScanStatus::NoDevice : FromSane(s);
        return nullptr;
    }
    std::unique_ptr<ScanDevice> d(new ScanDevice);
    // Holding the session keeps the library running until the destructor's sane_close.
    d->session_ = std::move(session);
    d->handle_ = h;
    status = ScanStatus::Ok;
    return d;
}

ScanDevice::~ScanDevice() {
    if (!handle_) return;
    // A failed image is left for cancelling here or at the next page, as ScanPage explains.
    if (unfinished_) sane_cancel(handle_);
    sane_close(handle_);
}

int ScanDevice::FindOption(const char* name) {
    SANE_Int count = 0;
    // Option 0 is SANE's option count, an int that includes itself, so the search runs from 1 up
    // to count - 1.
    const SANE_Option_Descriptor* d0 = sane_get_option_descriptor(handle_, 0);
    if (!d0 || d0->type != SANE_TYPE_INT ||
        sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return -1;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
        // Inactive options are skipped, so an option hidden by the current mode or source counts
        // as missing. The first active match wins.
        if (d && d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap)) return i;
    }
    return -1;
}

std::vector<ScanOption> ScanDevice::Options() {
    std::vector<ScanOption> out;
    for (OptionKind kind :
         {OptionKind::Source, OptionKind::Mode, OptionKind::Depth, OptionKind::Resolution}) {
        const int i = FindOption(OptionName(kind));
        if (i < 0) continue;
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
        if (!d || d->size <= 0) continue;
        ScanOption o;
        o.kind = kind;
        o.title = Str(d->title);
        o.settable = SANE_OPTION_IS_SETTABLE(d->cap);
        // The buffer is one byte larger than the option and zeroed, so a string that fills the
        // whole option still ends with a terminator.
        std::vector<uint8_t> value(size_t(d->size) + 1, 0);
        if (sane_control_option(handle_, i, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
            continue;
        if (d->type == SANE_TYPE_STRING) {
            o.text = reinterpret_cast<const char*>(value.data());
            if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list)
                for (size_t k = 0; d->constraint.string_list[k]; ++k)
                    o.choices.push_back(d->constraint.string_list[k]);
        } else if (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) {
            SANE_Word w;
            std::memcpy(&w, value.data(), sizeof w);
            o.value = ToInt(d, w);
            if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
                // A SANE word list holds its length in element 0, followed by that many values.
                const SANE_Word n = d->constraint.word_list[0];
                for (SANE_Word k = 1; k <= n; ++k) o.values.push_back(ToInt(d, d->constraint.word_list[k]));
            } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
                o.min = ToInt(d, d->constraint.range->min);
                o.max = ToInt(d, d->constraint.range->max);
                // A quant of 0 means any value in the range, matching step 0 in ScanOption.
                o.step = ToInt(d, d->constraint.range->quant);
            }
        } else {
            // Options of other types, such as switches, are dropped.
            continue;
        }
        out.push_back(std::move(o));
    }
    return out;
}

ScanStatus ScanDevice::Apply(const ScanSettings& settings) {
    // Source and mode first: they change which depths and resolutions the device offers.
    auto setString = [&](OptionKind kind, const std::string& want) {
        if (want.empty()) return ScanStatus::Ok;
        const int i = FindOption(OptionName(kind));
        const SANE_Option_Descriptor* d = i < 0 ? nullptr : sane_get_option_descriptor(handle_, i);
        if (!d || d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap) || d->size <= 0)
            return ScanStatus::Invalid;
        std::string chosen;
        if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list) {
            // Matching ignores case but keeps the device's own spelling; if several entries differ
            // only in case, the last one wins.
            for (size_t k = 0; d->constraint.string_list[k]; ++k)
                if (strcasecmp(d->constraint.string_list[k], want.c_str()) == 0)
                    chosen = d->constraint.string_list[k];
            if (chosen.empty()) return ScanStatus::Invalid;
        } else {
            chosen = want;
        }
        // The text and its terminator must fit in the declared size: an option of 16 bytes takes
        // at most 15 characters.
        if (chosen.size() >= size_t(d->size)) return ScanStatus::Invalid;
        std::vector<char> value(size_t(d->size), 0);
        std::memcpy(value.data(), chosen.data(), chosen.size());
        return FromSane(sane_control_option(handle_, i, SANE_ACTION_SET_VALUE, value.data(), nullptr));
    };
    auto setNumber = [&](OptionKind kind, int want) {
        if (want == 0) return ScanStatus::Ok;
        const int i = FindOption(OptionName(kind));
        const SANE_Option_Descriptor* d = i < 0 ? nullptr : sane_get_option_descriptor(handle_, i);
        if (!d || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) ||
            !SANE_OPTION_IS_SETTABLE(d->cap) || d->size != sizeof(SANE_Word))
            return ScanStatus::Invalid;
        // For a fixed option, SANE_FIX turns 300 into 300 × 65536.
        const SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(want) : SANE_Word(want);
        if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
            bool found = false;
            for (SANE_Word k = 1; k <= d->constraint.word_list[0]; ++k)
                found = found || ToInt(d, d->constraint.word_list[k]) == want;
            if (!found) return ScanStatus::Invalid;
        } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
            // Only the bounds are checked. A value between them that is off the quant step is left
            // to the backend.
            if (want < ToInt(d, d->constraint.range->min) || want > ToInt(d, d->constraint.range->max))
                return ScanStatus::Invalid;
        }
        // A writable copy, because sane_control_option takes a non-const pointer and may write an
        // adjusted value back.
        SANE_Word v = w;
        return FromSane(sane_control_option(handle_, i, SANE_ACTION_SET_VALUE, &v, nullptr));
    };
    ScanStatus s = setString(OptionKind::Source, settings.source);
    if (s == ScanStatus::Ok) s = setString(OptionKind::Mode, settings.mode);
    if (s == ScanStatus::Ok) s = setNumber(OptionKind::Depth, settings.depth);
    if (s == ScanStatus::Ok) s = setNumber(OptionKind::Resolution, settings.resolution);
    // Each extra option is set only while everything before it succeeded; the first failure is
    // returned and later options are not tried.
    for (const auto& [name, value] : settings.extra)
        if (s == ScanStatus::Ok) s = SetOption(name, value);
    return s;
}

ScanStatus ScanDevice::SetOption(const std::string& name, const std::string& value) {
    const int i = FindOption(name.c_str());
    const SANE_Option_Descriptor* d = i < 0 ? nullptr : sane_get_option_descriptor(handle_, i);
    if (!d || !SANE_OPTION_IS_SETTABLE(d->cap) || d->size <= 0) return ScanStatus::Invalid;
    if (d->type == SANE_TYPE_STRING) {
        std::string chosen = value;
        if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list) {
            chosen.clear();
            for (size_t k = 0; d->constraint.string_list[k]; ++k)
                if (strcasecmp(d->constraint.string_list[k], value.c_str()) == 0)
                    chosen = d->constraint.string_list[k];
            if (chosen.empty()) return ScanStatus::Invalid;
        }
        if (chosen.size() >= size_t(d->size)) return ScanStatus::Invalid;
        std::vector<char> buf(size_t(d->size), 0);
        std::memcpy(buf.data(), chosen.data(), chosen.size());
        return FromSane(sane_control_option(handle_, i, SANE_ACTION_SET_VALUE, buf.data(), nullptr));
    }
    if (d->size != sizeof(SANE_Word)) return ScanStatus::Invalid; // arrays are left alone
    SANE_Word w;
    if (d->type == SANE_TYPE_BOOL) {
        const bool yes =
            strcasecmp(value.c_str(), "yes") == 0 || strcasecmp(value.c_str(), "true") == 0 || value == "1";
        const bool no =
            strcasecmp(value.c_str(), "no") == 0 || strcasecmp(value.c_str(), "false") == 0 || value == "0";
        if (!yes && !no) return ScanStatus::Invalid;
        w = yes ? SANE_TRUE : SANE_FALSE;
    } else if (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) {
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // The whole text must be a number, so "300dpi" stops at "dpi" and is refused. Fixed values
        // stay below 32767 in magnitude so their 16.16 form fits a 32-bit word; int values may
        // reach 2e9.
        if (value.empty() || *end ||
            !(std::fabs(v) < 32767.0 || (d->type == SANE_TYPE_INT && std::fabs(v) < 2e9)))
            return ScanStatus::Invalid;
        w = d->type == SANE_TYPE_FIXED ? SANE_FIX(v) : SANE_Word(std::lround(v));
    } else {
        return ScanStatus::Invalid;
    }
    return FromSane(sane_control_option(handle_, i, SANE_ACTION_SET_VALUE, &w, nullptr));
}

// Reads the current source through Options, so a device with no active source option counts as
// having no feeder.
bool ScanDevice::FeederSelected() {
    for (const ScanOption& o : Options())
        if (o.kind == OptionKind::Source) return IsFeederName(o.text);
    return false;
}

ScanStatus ScanDevice::Scan(std::vector<PageStream>& pages, const ScanProgress& progress) {
    pages.clear();
    const bool feeder = FeederSelected();
    for (;;) {
        PageStream page;
        const ScanStatus s = ScanPage(page, progress);
        // An empty feeder after the first page is the normal end of the pile.
        if (s == ScanStatus::NoDocuments && feeder && !pages.empty()) break;
        if (s != ScanStatus::Ok) {
            // A failure on any page drops the pages already scanned: the caller gets every page or
            // none.
            pages.clear();
            return s;
        }
        try {
            pages.push_back(std::move(page));
        } catch (const std::bad_alloc&) {
            pages.clear();
            return ScanStatus::NoMemory;
        }
        // Without a feeder, exactly one page is scanned.
        if (!feeder) break;
    }
    return ScanStatus::Ok;
}

ScanStatus ScanDevice::ScanPage(PageStream& page, const ScanProgress& progress) {
    SANE_Handle h = handle_;
    // Every image, finished or not, ends with sane_cancel, as the SANE protocol asks. A failed one is
    // cancelled only before the next page or when the device is closed: its status is known first,
    // and some backends stop their reader thread at any instruction there, which can leave the process
    // unable to go on. A helper process reports the status before it releases the device.
    if (unfinished_) sane_cancel(h);
    unfinished_ = false;
    // Every failure after sane_start goes through this, so a later ScanPage or the destructor
    // calls sane_cancel. The out-of-memory return before any frame starts does not need it.
    auto fail = [this](ScanStatus s) {
        unfinished_ = true;
        return s;
    };
    int dpi = 0;
    // The resolution is read back from the device, after Apply, for the pixels-per-metre fields;
    // it stays 0 when the device has none.
    for (const ScanOption& o : Options())
        if (o.kind == OptionKind::Resolution) dpi = o.value;

    BmpBandStream stream;
    FrameLayout first;
    size_t stride = 0, pixelOffset = 0;
    // -1 while the height is unknown.
    int64_t announcedLines = -1;
    // Starts at UINT64_MAX so that the first frame's min takes that frame's count.
    uint64_t rows = UINT64_MAX; // the rows every frame delivered
    bool allFramesSameRows = true;
    std::vector<uint8_t> block, line;
    try {
        block.resize(kBlockBytes);
    } catch (const std::bad_alloc&) {
        return ScanStatus::NoMemory;
    }

    for (int frame = 0;; ++frame) {
        // A three-pass device sends three frames; one that never says "last" is not believed.
        if (frame >= 3) return fail(ScanStatus::IoError);
        // The callback can cancel before the device is started.
        if (progress && !progress(ScanState::Processing, 0)) return fail(ScanStatus::Cancelled);
        // Set before sane_start, so that even a start that fails gets its sane_cancel later.
        unfinished_ = true;
        // Counted before sane_start, so a reader thread the backend creates there shows up as one
        // thread above this number.
        const size_t threadsBefore = ThreadCount();
        SANE_Status st = sane_start(h);
        if (st != SANE_STATUS_GOOD) return fail(FromSane(st));
        SANE_Parameters p{};
        st = sane_get_parameters(h, &p);
        if (st != SANE_STATUS_GOOD) return fail(FromSane(st));
        FrameLayout f;
        if (ScanStatus s = CheckParameters(p, f); s != ScanStatus::Ok) return fail(s);
        const bool channel = f.format != SANE_FRAME_GRAY && f.format != SANE_FRAME_RGB;
        // A count of 0 or less means the height is not known in advance.
        const int64_t lines = p.lines > 0 ? p.lines : -1;

        if (frame == 0) {
            first = f;
            announcedLines = lines;
            // 16-bit grey is reduced to 8-bit grey, and every colour form becomes 24-bit BGR.
            const uint16_t bits = f.format == SANE_FRAME_GRAY ? uint16_t(f.depth == 1 ? 1 : 8) : 24;
            // Rows are padded to whole four-byte words: 1000 pixels at 24 bits give 3000 bytes,
            // 1001 grey pixels give 1004, and 1000 line-art pixels give 128.
            stride = size_t((uint64_t(f.width) * bits + 31) / 32 * 4);
            // Only 1- and 8-bit rows use a palette; 24-bit rows carry their own colours.
            const uint32_t colors = bits == 1 ? 2 : bits == 8 ? 256 : 0;
            pixelOffset = kInfoHeader + 4 * size_t(colors);
            // The pixel cap holds before anything is allocated, and bounds a scan of unknown length.
            if (lines > 0 && uint64_t(lines) * f.width > imaging::MaxFramePixels)
                return fail(ScanStatus::NoMemory);
            // The width is positive after CheckParameters, so the division is defined. `limit` is
            // the most bytes the stream may reach when the height is unknown.
            const uint64_t maxRows = imaging::MaxFramePixels / f.width;
            const uint64_t limit = pixelOffset + maxRows * stride;
            // 0 tells the stream that the size is not known.
            const uint64_t expected = lines > 0 ? pixelOffset + uint64_t(lines) * stride : 0;

            std::vector<uint8_t> info(pixelOffset, 0);
            Put32(&info[0], kInfoHeader);
            Put32(&info[4], f.width);
            // A negative height marks rows stored top to bottom, the order in which lines arrive;
            // the height is 0 when unknown.
            Put32(&info[8], lines > 0 ? uint32_t(-int32_t(lines)) : 0);
            info[12] = 1; // planes
            info[14] = uint8_t(bits);
            Put32(&info[20], lines > 0 ? uint32_t(uint64_t(lines) * stride) : 0);
            // 300 dpi is 300 / 0.0254, about 11811 pixels per metre.
            const uint32_t ppm = dpi > 0 ? uint32_t(std::lround(dpi / 0.0254)) : 0;
            Put32(&info[24], ppm);
            Put32(&info[28], ppm);
            Put32(&info[32], colors);
            for (uint32_t c = 0; c < colors; ++c) {
                // Line art: a set bit is black.
                const uint8_t v = bits == 1 ? uint8_t(c == 0 ? 255 : 0) : uint8_t(c);
                info[kInfoHeader + 4 * c] = info[kInfoHeader + 4 * c + 1] = info[kInfoHeader + 4 * c + 2] = v;
            }
            if (!stream.Begin(info.data(), info.size(), expected, limit)) return fail(ScanStatus::NoMemory);
        } else if (!channel || f.width != first.width || f.depth != first.depth ||
                   (lines > 0 && announcedLines > 0 && lines != announcedLines)) {
            return fail(ScanStatus::Invalid); // the frames of one image must fit together
        }
        // A later frame can supply the height when the first did not know it.
        if (frame == 0 || announcedLines < 0) announcedLines = lines;

        try {
            line.assign(f.lineBytes, 0);
        } catch (const std::bad_alloc&) {
            return fail(ScanStatus::NoMemory);
        }
        // 0 when the height is unknown. This turns off the overrun check and the reader wait, and
        // leaves the reported percentage at 0.
        const uint64_t totalBytes = lines > 0 ? uint64_t(lines) * f.lineBytes : 0;
        const int framesExpected = channel ? 3 : 1;
        uint64_t got = 0, y = 0;
        size_t fill = 0;
        bool readerAwaited = false;
        for (;;) {
            // Example: 1000 lines of 3000 bytes make 3,000,000 bytes. The wait happens once,
            // before the first read after `got` reaches 2,934,464, when at most 65536 bytes
            // remain.
            if (!readerAwaited && totalBytes && totalBytes - got <= kReaderPipeBytes) {
                LetReaderThreadEnd(threadsBefore);
                readerAwaited = true;
            }
            SANE_Int len = 0;
            st = sane_read(h, block.data(), SANE_Int(block.size()), &len);
            if (st == SANE_STATUS_EOF) break;
            if (st != SANE_STATUS_GOOD) return fail(FromSane(st));
            if (len < 0 || size_t(len) > block.size()) return fail(ScanStatus::IoError);
            // A device that sends more than it announced is not followed past its own image.
            if (totalBytes && got + uint64_t(len) > totalBytes) return fail(ScanStatus::IoError);
            got += uint64_t(len);
            const uint8_t* src = block.data();
            size_t left = size_t(len);
            while (left) {
                // `fill` counts the bytes of a line already gathered from earlier blocks. A line
                // split across two reads is joined in `line`.
                const size_t take = std::min(left, f.lineBytes - fill);
                const uint8_t* whole = nullptr;
                if (fill == 0 && take == f.lineBytes) {
                    whole = src; // a whole line in the block: no copy
                } else {
                    std::memcpy(line.data() + fill, src, take);
                    fill += take;
                    if (fill == f.lineBytes) {
                        whole = line.data();
                        fill = 0;
                    }
                }
                src += take;
                left -= take;
                if (!whole) continue;
                // Every frame writes row y at the same offset, so the three passes of a channel
                // scan land in the same rows. A null row is treated as out of memory.
                uint8_t* row = stream.Reserve(pixelOffset + y * stride, stride);
                if (!row) return fail(ScanStatus::NoMemory);
                ConvertLine(f, whole, row);
                ++y;
            }
            if (progress) {
                int percent = 0;
                if (totalBytes)
                    percent = int((uint64_t(frame) * 100 + got * 100 / totalBytes) / framesExpected);
                if (!progress(ScanState::ReadingFromDevice, std::min(percent, 100)))
                    return fail(ScanStatus::Cancelled);
            }
            if (len == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // no busy wait on a slow device
        }
        // A partial line left in `line` at EOF is dropped; only whole rows count.
        if (rows != UINT64_MAX && rows != y) allFramesSameRows = false;
        // The shortest frame decides how many rows are complete in every channel.
        rows = std::min(rows, y);
        if (p.last_frame) break;
    }
    // Ends the image normally, so unfinished_ is cleared and the next page needs no extra cancel.
    sane_cancel(h);
    unfinished_ = false;
    // A cancel here returns without setting unfinished_, because the image has already ended.
    if (progress && !progress(ScanState::TransferringToClient, 100)) return ScanStatus::Cancelled;
    // An image with no rows cannot be made into a page.
    if (rows == 0) return ScanStatus::IoError;

    // A device that sent fewer rows than announced, or frames of unequal length, gives the rows that
    // all frames filled; otherwise an unknown height is left for the stream to derive from its size.
    if (announcedLines > 0 ? rows < uint64_t(announcedLines) : !allFramesSameRows) {
        uint8_t* info = stream.Info();
        // Example: 1000 lines announced and 990 arrived gives a height of -990 and an image size
        // of 990 × stride. Three frames of 990, 1000 and 1000 rows also give 990.
        Put32(info + 8, uint32_t(-int32_t(rows)));
        Put32(info + 20, uint32_t(rows * stride));
    }
    page = stream.Finish();
    // A null stream from Finish is reported as an I/O error.
    return page ? ScanStatus::Ok : ScanStatus::IoError;
}

} // namespace acquire
