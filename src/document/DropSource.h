#pragma once
/// What the view does with dropped and pasted data, below the user interface: the parsing of a
/// dropped text (a path, an address, an HTML fragment, a data URI) into an image source, the naming
/// of what loads, and the drop and paste algorithms over the MIME formats on offer.

#include "imaging/Stream.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zerimo {

class CZerimoDoc;

/// Decoded data URIs above this many bytes are refused before anything is allocated for them.
constexpr uint64_t kMaxDroppedBytes = uint64_t(512) << 20;

/// Standard Base64 (RFC 4648 alphabet); stops at the first "=" or at the first character outside
/// the alphabet. A final group of 2 or 3 characters gives 1 or 2 bytes, a single one nothing.
std::vector<uint8_t> DecodeBase64(std::string_view text);

/// True when `text` starts with a URL scheme ("http:", "file:", "data:"; two letters at least, so a
/// drive-like "c:" is not one).
bool IsUrl(std::string_view text);

/// What `OpenDroppedSource` needs from around it.
struct DropServices {
    /// Opens `path` as the document through the application, adding it to the recent-file list.
    std::function<void(const std::string& path)> openDocument;
    /// Downloads an address; null when nothing usable came back. No download when empty.
    std::function<std::unique_ptr<imaging::Stream>(const std::string& url)> download;
};

/// Turns `text` (a file path, an address or an HTML fragment) into a stream to load, resolving
/// relative references against `base`. `text` is rewritten to the name the image loads under. A
/// `text` naming an existing file is opened through the application when `openFilesDirectly`
/// (nothing is returned), else read through a stream.
std::unique_ptr<imaging::Stream> OpenDroppedSource(const std::string& base, std::string& text,
                                                   bool openFilesDirectly, const DropServices& services);

/// The name a dropped address loads under: "%2F" read as "/", "/." as ".", then the part after the
/// last "=" (a query value) or after the last "/".
std::string DroppedName(std::string text);

/// The formats of one drag or clipboard offer, by MIME type, read only when asked for.
class MimeSource {
  public:
    virtual ~MimeSource() = default;
    virtual bool Has(const std::string& mime) const = 0;
    virtual std::string Data(const std::string& mime) const = 0;
    /// Every MIME type on offer, in the offer's order.
    virtual std::vector<std::string> Formats() const = 0;
};

/// A MimeSource over bytes held in memory, in the order they were added.
class MimeMap final : public MimeSource {
  public:
    void Set(const std::string& mime, std::string data);
    bool Has(const std::string& mime) const override;
    std::string Data(const std::string& mime) const override;
    std::vector<std::string> Formats() const override;

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

/// The texts of a MIME offer, in UTF-8: text/html and the link formats arrive as UTF-8 or as UTF-16
/// with or without a byte-order mark, depending on the browser.
std::string MimeText(const MimeSource& data, const std::string& mime);
/// The local paths of the file URLs in text/uri-list, in order.
std::vector<std::string> DroppedFiles(const MimeSource& data);
/// The link of the offer: text/x-moz-url's address, or an http(s) address in text/uri-list.
std::string DroppedLink(const MimeSource& data);
/// The address of the page a fragment came from, as the browsers add it.
std::string DroppedPageAddress(const MimeSource& data);

enum class DropEffect { None, Copy, Link };
/// The effect a drag over the view offers.
DropEffect DragOverEffect(const MimeSource& data);

/// Around a drop or paste: the wait cursor, a repaint of the main window and the text tool.
struct DropHooks {
    DropServices services;
    std::function<void(bool on)> waitCursor;
    /// When the text tool is active: takes the text as what is typed and commits it; false when
    /// the tool is not active.
    std::function<bool(const std::string& text)> pasteIntoTextTool;
};

/// The drop on the view: true when an image was loaded; `loadedName` receives the name it loaded
/// under.
bool DropOnDocument(CZerimoDoc& doc, const MimeSource& data, const DropHooks& hooks,
                    std::string* loadedName = nullptr);

/// Paste: the first usable kind of the offer (metafile, V5 DIB, DIB, another image, a file, text)
/// becomes the image, with an undo step. True when something was taken.
bool PasteIntoDocument(CZerimoDoc& doc, const MimeSource& data, const DropHooks& hooks,
                       std::string* loadedName = nullptr);

} // namespace zerimo
