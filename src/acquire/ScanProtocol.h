#pragma once
/// What the program and its scanning helper (`zerimo-scanner`) say to each other. The program starts
/// the helper with the device and the settings as arguments:
///
///     zerimo-scanner DEVICE SOURCE MODE DEPTH RESOLUTION [NAME VALUE]...
///
/// (empty texts and 0 keep the device's own values). The helper answers on a stream socket on
/// descriptor 3 with messages, each a `ScanMessage` and, for a page, the page's BMP file: progress as
/// blocks arrive, then every page, then the end with the run's status, which comes before the helper
/// lets go of the device. A byte `kScanCancel` from the program cancels the run.

#include <cstdint>

namespace acquire {

constexpr int kScanSocketFd = 3;
constexpr uint32_t kScanMagic = 0x5A525331; // "ZRS1"
constexpr char kScanCancel = 'c';

enum class ScanMessageKind : uint32_t { Progress = 1, Page = 2, End = 3 };

struct ScanMessage {
    uint32_t magic = kScanMagic;
    ScanMessageKind kind = ScanMessageKind::End;
    int32_t state = 0; // Progress: the ScanState
    int32_t value = 0; // Progress: the percentage; End: the ScanStatus
    uint64_t size = 0; // Page: the bytes of the BMP file that follow
};

} // namespace acquire
