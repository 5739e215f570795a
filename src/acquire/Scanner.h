#pragma once
/// Scanners through SANE: the library session, the device list, a device's main options (source,
/// mode, depth, resolution) and the transfer of its pages, each page a BMP file in memory. No call
/// throws; every failure is a ScanStatus.

#include "imaging/Stream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace acquire {

enum class ScanStatus {
    Ok,
    Cancelled,
    NoDevice,    // no device answered, or the named one is not there
    NoDocuments, // the feeder was empty at the first page
    DeviceBusy,
    Jammed,
    CoverOpen,
    IoError,
    NoMemory, // the device's, or ours for a page above the pixel cap
    AccessDenied,
    Invalid,     // an option value the device refuses, or parameters that make no image
    Unsupported, // a frame layout this program does not take (colour line art)
};

/// A short English text for the status.
const char* ScanStatusText(ScanStatus s);

/// The progress states a transfer reports.
enum class ScanState { ReadingFromDevice = 1, Processing = 2, TransferringToClient = 4 };

/// Told as blocks arrive (on the transferring thread); returning false cancels the transfer.
using ScanProgress = std::function<bool(ScanState state, int percent)>;

struct DeviceInfo {
    std::string name, vendor, model, type;
};

/// The library, initialised while any session object lives and shut down after the last one.
/// SANE_CONFIG_DIR is read when the library starts.
class SaneSession {
  public:
    /// Null when the library does not start.
    static std::shared_ptr<SaneSession> Start();
    ~SaneSession();
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;

    /// The devices the backends report; backends may take seconds, so callers with a window ask
    /// from a worker thread. Empty on failure.
    std::vector<DeviceInfo> Devices();

  private:
    SaneSession() = default;
};

enum class OptionKind { Source, Mode, Depth, Resolution };

/// One of the main options as the device describes it, with its current (at first: default) value.
struct ScanOption {
    OptionKind kind = OptionKind::Source;
    std::string title;
    bool settable = false;
    std::vector<std::string> choices; // string options
    std::vector<int> values;          // numeric options with a list of values
    int min = 0, max = 0, step = 0;   // numeric options with a range (step 0: any)
    std::string text;                 // the current value of a string option
    int value = 0;                    // the current value of a numeric option
};

/// Values to set before scanning; empty or 0 keeps the device's own.
struct ScanSettings {
    std::string source, mode;
    int depth = 0;
    int resolution = 0;
    /// Further options by their SANE names, set after the main ones (which decide what is active).
    std::vector<std::pair<std::string, std::string>> extra;
};

/// One scanned page: a BMP file in memory, rewound.
using PageStream = std::unique_ptr<imaging::MemoryStream>;

class ScanDevice {
  public:
    /// Opens the named device (empty: the first one listed). Null with `status` set on failure.
    static std::unique_ptr<ScanDevice> Open(std::shared_ptr<SaneSession> session, const std::string& name,
                                            ScanStatus& status);
    ~ScanDevice();
    ScanDevice(const ScanDevice&) = delete;
    ScanDevice& operator=(const ScanDevice&) = delete;

    /// The main options the device has and that are active.
    std::vector<ScanOption> Options();
    /// Sets the given values; a value that is not among the device's choices or outside its range is
    /// Invalid, as is a setting for an option the device lacks.
    ScanStatus Apply(const ScanSettings& settings);
    /// Sets any active option by name from text: a number for numeric options, yes/no for switches,
    /// one of the listed values (in any case) for strings. Invalid when there is no such option or
    /// the device refuses the value.
    ScanStatus SetOption(const std::string& name, const std::string& value);
    /// True when the current source is a document feeder.
    bool FeederSelected();

    /// Scans one page, or every page the feeder holds. With a feeder, an empty feeder after at least
    /// one page ends the run normally. Any failure or a cancel gives no pages.
    ScanStatus Scan(std::vector<PageStream>& pages, const ScanProgress& progress = {});

  private:
    ScanDevice() = default;
    ScanStatus ScanPage(PageStream& page, const ScanProgress& progress);
    int FindOption(const char* name);

    std::shared_ptr<SaneSession> session_;
    void* handle_ = nullptr;
    bool unfinished_ = false; // a page was started and not ended with sane_cancel
};

} // namespace acquire
