#pragma once
/// Writing a file so that a failure never destroys what was there: the bytes go to a temporary
/// file beside the target, which replaces the target only when everything was written. Where the
/// folder refuses the temporary file or the replace, but the target itself may be written, the
/// temporary file sits in the system's temporary folder and its complete bytes are copied over the
/// target on Commit.

#include "imaging/Stream.h"

#include <memory>
#include <string>

namespace zerimo {

class SafeFile {
  public:
    /// Null when no temporary file can be made, when the target's folder cannot take a new file and
    /// the target does not exist, or when the target exists and may not be written (a read-only
    /// file stays read-only).
    static std::unique_ptr<SafeFile> Create(const std::string& target);
    /// Removes the temporary file unless Commit succeeded.
    ~SafeFile();
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    imaging::Stream& Stream() { return *stream_; }
    /// The temporary file's path, for writers that need a path of their own.
    const std::string& TempPath() const { return temp_; }
    /// Closes the stream (if still open) and puts the bytes in place: by renaming the temporary file
    /// over the target, or where the folder forbids that, by copying them over the target's own
    /// bytes. False when a write, the rename or the copy failed; the target is then untouched,
    /// except after a copy that failed part way (a target whose space could be reserved first is
    /// kept whole).
    bool Commit();
    /// Closes the stream without committing, for writers that write TempPath() themselves.
    void CloseStream();

  private:
    SafeFile() = default;
    std::string target_;
    std::string temp_;
    bool beside_ = true; // the temporary file is in the target's folder and can be renamed over it
    unsigned mode_ = 0644;
    std::unique_ptr<imaging::FileStream> stream_;
    bool committed_ = false;
};

} // namespace zerimo
