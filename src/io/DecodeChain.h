#pragma once
/// The decoder chain every image that enters the program goes through: readers tried in a fixed
/// order, four of them only when the path's extension names their format. The order, the gates and
/// what each step is given are the table DefaultChain(); one loop walks it.

#include "imaging/Image.h"
#include "imaging/Stream.h"
#include "io/ChainReader.h"

#include <memory>
#include <string>
#include <vector>

namespace zerimo {

/// What a step hands its reader.
enum class ReaderInputKind {
    Path,   // the path alone: the reader opens the file, and looks at it, itself
    Stream, // the stream, from its start
    Bytes,  // the whole stream read into memory
};

/// When a step's answer is taken.
enum class StepTakes {
    Returned, // any image it returns, usable or not, is the chain's result
    Answer,   // its answer replaces the earlier one; a usable image is the result
    Image,    // an image it returns replaces the earlier answer; a usable one is the result
};

/// One step of the chain: its reader runs when no usable image has been found yet and, where the
/// step names an extension, the path has it.
struct ChainStep {
    const char* name;
    /// Lower-case, with its dot; null for any path.
    const char* extension;
    ReaderInputKind input;
    StepTakes takes;
    ChainReader reader;
};

using ReaderChain = std::vector<ChainStep>;

/// The readers the program ships with, in the order they are tried: psd, tga, apng, platform,
/// webp, heif, pcx.
const ReaderChain& DefaultChain();

/// The extension of the path's last component from its last "." (empty when there is none),
/// lower-cased.
std::string LowerExtension(const std::string& path);

/// The folder part of a path ("." when there is none, "/" for the root).
std::string FolderOf(const std::string& path);
/// The last component of a path.
std::string FileNameOf(const std::string& path);

/// `path` made absolute against the working directory, with "." and repeated slashes dropped and
/// ".." taken back only where that names the same file (never across a symbolic link). Empty when
/// the working directory is gone or `path` is empty.
std::string AbsolutePath(const std::string& path);

/// Runs the chain on `path`, reading `stream` when one is given (it stays the caller's) or the file
/// otherwise. Returns the first image a step takes, possibly an unusable one, or null. `reader`, when
/// given, receives the name of the step that produced the result (empty for none). `wanted`, when set, is the
/// format the caller converts the image to, which a reader may give directly (see DecodeOptions::format).
ImagePtr DecodeImageFile(const std::string& path, imaging::Stream* stream,
                         const ReaderChain& chain = DefaultChain(), std::string* reader = nullptr,
                         imaging::PixelFormat wanted = imaging::PixelFormatUndefined);

} // namespace zerimo
