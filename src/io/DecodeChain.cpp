#include "io/DecodeChain.h"

#include "imaging/Codec.h"

#include "io/DecoderHelper.h"
#include "io/WebP.h"
#include "io/apng/Apng.h"
#include "io/pcx/Pcx.h"
#include "io/psd/Psd.h"
#include "io/tga/Tga.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zerimo {

using imaging::Image;
using imaging::Stream;

namespace {

/// The platform decoder, with colour management.
const ChainReader& PlatformChainReader() {
    static const ChainReader reader{nullptr, [](const ReaderInput& in) {
                                        imaging::DecodeOptions options;
                                        options.useIcm = true;
                                        options.format = in.wanted;
                                        return Image::FromStream(*in.stream, options);
                                    }};
    return reader;
}

} // namespace

const ReaderChain& DefaultChain() {
    using enum ReaderInputKind;
    static const ReaderChain chain = {
        {"psd", ".psd", Path, StepTakes::Returned, PsdChainReader()},
        {"tga", ".tga", Path, StepTakes::Returned, TgaChainReader()},
        {"apng", ".png", Stream, StepTakes::Answer, ApngChainReader()},
        {"platform", nullptr, Stream, StepTakes::Answer, PlatformChainReader()},
        {"webp", nullptr, Stream, StepTakes::Image, WebpChainReader()},
        // libheif runs in the decoder helper: its crashes and hangs are not ours to fix.
        {"heif", nullptr, Stream, StepTakes::Image, HeifChainReader()},
        {"pcx", ".pcx", Bytes, StepTakes::Answer, PcxChainReader()},
    };
    return chain;
}

std::string LowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < start) return {};
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty()) return {};
    std::string base;
    if (path[0] != '/') {
        // A deleted working directory gives no base; the caller fails as for a missing file.
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        base = cwd;
    }
    std::string out = base == "/" ? std::string() : base;
    size_t i = 0;
    while (i < path.size()) {
        const size_t slash = path.find('/', i);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string part = path.substr(i, end - i);
        i = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // "link/.." is the parent of the link's target, not the folder holding the link.
            // A ".." after a missing folder or a file names nothing, as it does for the system.
            struct stat st {};
            if (!out.empty()) {
                if (::lstat(out.c_str(), &st) != 0) return {};
                if (S_ISLNK(st.st_mode)) {
                    char resolved[PATH_MAX];
                    if (!::realpath(out.c_str(), resolved)) return {};
                    out = resolved;
                    if (out == "/") out.clear();
                } else if (!S_ISDIR(st.st_mode)) {
                    return {};
                }
            }
            const size_t last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
            continue;
        }
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

namespace {

/// Usable without losing the status: reading it clears it, so a failure is recorded again for the
/// caller, who tests it after the chain.
bool PeekUsable(const ImagePtr& img) {
    if (!img) return false;
    const imaging::Status s = img->GetLastStatus();
    if (s == imaging::Ok) return true;
    img->SetStatus(s);
    return false;
}

} // namespace

namespace {

/// Up to kReaderHeadBytes from the start of `stream`.
std::vector<uint8_t> ReadHead(Stream& stream) {
    std::vector<uint8_t> head(kReaderHeadBytes);
    size_t got = 0;
    if (stream.Rewind())
        while (got < head.size()) {
            const size_t n = stream.Read(head.data() + got, head.size() - got);
            if (n == 0) break;
            got += n;
        }
    head.resize(got);
    return head;
}

} // namespace

ImagePtr DecodeImageFile(const std::string& path, Stream* stream, const ReaderChain& chain,
                         std::string* reader, imaging::PixelFormat wanted) {
    const std::string ext = LowerExtension(path);
    std::unique_ptr<imaging::FileStream> own;
    std::optional<std::vector<uint8_t>> head, bytes;
    ImagePtr result;
    std::string taken;
    for (const ChainStep& step : chain) {
        if (PeekUsable(result)) break;
        if (step.extension && ext != step.extension) continue;
        ReaderInput in{path, nullptr, nullptr, 0, wanted};
        bool matches = true;
        if (step.input != ReaderInputKind::Path) {
            // The file is opened as a stream once, for the first step that reads one.
            if (!stream) {
                own = imaging::FileStream::OpenRead(path);
                if (!own || !own->IsOpen()) {
                    result = nullptr;
                    break;
                }
                stream = own.get();
            }
            // An input that fails the reader's signature is answered as the reader would answer it,
            // without reading more of it.
            if (step.reader.matches) {
                if (!head) head = ReadHead(*stream);
                matches = step.reader.matches(head->data(), head->size());
            }
            if (matches && step.input == ReaderInputKind::Bytes) {
                if (!bytes) {
                    bytes.emplace();
                    if (!stream->Rewind() || !stream->ReadAll(*bytes)) bytes.reset();
                }
                if (!bytes) continue;
                in.data = bytes->data();
                in.size = bytes->size();
            }
            stream->Rewind();
            in.stream = stream;
        }
        ImagePtr img = matches ? step.reader.read(in) : nullptr;
        if (img || step.takes != StepTakes::Image) {
            result = std::move(img);
            taken = step.name;
        }
        if (result && step.takes == StepTakes::Returned) break;
    }
    if (reader) *reader = PeekUsable(result) ? taken : std::string();
    return result;
}

} // namespace zerimo
