/*
 * Turns drag-and-drop and clipboard offers into images loaded into a CZerimoDoc. DropOnDocument
 * and PasteIntoDocument read the MIME formats through MimeText, which converts UTF-16 and
 * byte-order-marked texts to UTF-8. They choose a file, a link or a text and hand it to
 * OpenDroppedSource. That function opens an existing file, unpacks an img tag, a CSS background or
 * a base64 data URI, resolves a relative reference against the page address, or passes an address
 * to the download service. LoadOrKeep decodes the stream and restores the previous image when
 * decoding fails. DroppedName gives the name the image loads under.
 */
#include "document/DropSource.h"

#include "document/ClipboardDib.h"
#include "document/ZerimoDoc.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

using namespace imaging;

namespace zerimo {

namespace {

// Returns the 6-bit value of a standard Base64 character. Anything else, "=" and white space
// included, gives -1, which stops DecodeBase64.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

/// Signed positions, so that "not found" compares below every index as the rules expect.
long LastOf(const std::string& s, char c) {
    const size_t p = s.rfind(c);
    return p == std::string::npos ? -1 : long(p);
}

// A single left-to-right pass: replaced text is not scanned again. For example, "a/./b" with "/."
// replaced by "." becomes "a./b".
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    size_t at = 0;
    for (size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size())
        out.append(s, at, hit - at).append(to);
    out.append(s, at, std::string::npos);
    s = std::move(out);
}

// A string of only white space returns empty, because both searches meet.
std::string Trim(const std::string& s) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto b = std::find_if_not(s.begin(), s.end(), space);
    auto e = std::find_if_not(s.rbegin(), s.rend(), space).base();
    return b < e ? std::string(b, e) : std::string();
}

// The error_code overload turns a failing check, such as a refused permission, into false instead
// of an exception.
bool IsExistingFile(const std::string& text) {
    // Long texts are fragments, not paths; the file system would only refuse them.
    if (text.empty() || text.size() > 4096 || text.find('\0') != std::string::npos) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(text), ec);
}

/// The rewritten text of an "<img " fragment: its srcset's last candidate, else its src.
std::string ImageReference(const std::string& text, size_t tag) {
    // The space that ends "<img " stays in front, so srcset is found as the first attribute too.
    std::string rest = text.substr(tag + 4);
    // Without a closing ">" the tag is taken as unfinished and the result is empty.
    const size_t close = rest.find('>');
    rest = close == std::string::npos ? std::string() : rest.substr(0, close);
    static const std::string srcset = " srcset=\"";
    static const std::string src = "src=\"";
    if (size_t at = rest.find(srcset); at != std::string::npos) {
        const size_t start = at + srcset.size();
        const std::string value = rest.substr(start, rest.find('"', start) - start);
        // For a srcset value "a.png 1x, b.png 2x", the part after the last comma is " b.png 2x".
        // Cutting it at its last space and trimming gives "b.png".
        std::string last = value.substr(size_t(LastOf(value, ',') + 1));
        const long space = LastOf(last, ' ');
        // A candidate with no descriptor has only its leading space, or none, so it ends empty and
        // the whole srcset value is returned instead.
        last = space < 0 ? std::string() : last.substr(0, size_t(space));
        last = Trim(last);
        return last.empty() ? value : last;
    }
    if (size_t at = rest.find(src); at != std::string::npos) {
        const size_t start = at + src.size();
        // Without a closing quote, find gives npos and the value runs to the end of the tag.
        return rest.substr(start, rest.find('"', start) - start);
    }
    // A tag with neither attribute gives the text of the tag itself.
    return rest;
}

/// The data URI's bytes: the payload up to a double quote, white space dropped. Nothing for a
/// payload whose decoded size would pass the bound.
std::unique_ptr<Stream> DataUriStream(const std::string& text, size_t payloadAt) {
    const size_t quote = text.find('"', payloadAt);
    const size_t end = quote == std::string::npos ? text.size() : quote;
    // Every 4 characters decode to at most 3 bytes, and white space is still counted here, so this
    // is an upper bound. For example, 800 characters give at most 600 bytes.
    if (uint64_t(end - payloadAt) / 4 * 3 > kMaxDroppedBytes) return nullptr;
    std::string payload;
    payload.reserve(end - payloadAt);
    for (size_t i = payloadAt; i < end; ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i]))) payload += text[i];
    // The payload ends at the first "=" or at any other character outside the alphabet.
    return std::make_unique<MemoryStream>(DecodeBase64(payload));
}

/// Joins a relative reference to the base by hand: the base's folder and the reference's last part.
std::string JoinByHand(const std::string& base, const std::string& text) {
    const long b = LastOf(base, '/');
    const long t = LastOf(text, '/');
    return base.substr(0, b < 0 ? base.size() : size_t(b)) + text.substr(t < 0 ? 0 : size_t(t));
}

std::string Combine(const std::string& base, const std::string& text) {
    // StrictMode makes a base with invalid characters fail the check, so it takes the hand join.
    const QUrl baseUrl(QString::fromStdString(base), QUrl::StrictMode);
    const QUrl ref(QString::fromStdString(text));
    // A base without a host (the bare "http://" of a drop without a page) resolves to nothing useful.
    if (baseUrl.isValid() && !baseUrl.isRelative() && !baseUrl.host().isEmpty() && ref.isValid()) {
        const QUrl joined = baseUrl.resolved(ref);
        // The joined address is returned percent-encoded.
        if (joined.isValid()) return joined.toString(QUrl::FullyEncoded).toStdString();
    }
    return JoinByHand(base, text);
}

bool IsUtf16(const std::string& bytes) {
    // FF FE is the little-endian byte-order mark. The unmarked check only recognises little-endian
    // text whose first character is ASCII.
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) return true;
    // Firefox's link formats come as UTF-16 without a mark: ASCII then has a zero in every odd byte.
    return bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[1] == '\0' && bytes[0] != '\0';
}

std::string FirstLine(const std::string& s) {
    // When there is no line break, npos makes substr take the whole string.
    const size_t end = s.find_first_of("\r\n");
    return Trim(s.substr(0, end));
}

bool IsWebAddress(const std::string& s) {
    const QUrl u(QString::fromStdString(s));
    return u.isValid() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https"));
}

// Gives the non-empty lines of text/uri-list that do not start with "#", trimmed and in order.
std::vector<std::string> UriList(const MimeSource& data) {
    std::vector<std::string> out;
    if (!data.Has("text/uri-list")) return out;
    const std::string list = MimeText(data, "text/uri-list");
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find_first_of("\r\n", at);
        if (end == std::string::npos) end = list.size();
        const std::string line = Trim(list.substr(at, end - at));
        if (!line.empty() && line[0] != '#') out.push_back(line);
        // The "\n" of a "\r\n" pair then yields an empty line, which is skipped.
        at = end + 1;
    }
    return out;
}

/// Holds `busy` and the wait cursor for one drop or paste; both end on every way out.
class BusyScope {
  public:
    // `busy` is set while a drop loads and is reset in the destructor on every return, early ones
    // included. The hooks are held by reference, so they must outlive the scope.
    BusyScope(CZerimoDoc& doc, const DropHooks& hooks) : doc_(doc), hooks_(hooks) {
        if (hooks_.waitCursor) hooks_.waitCursor(true);
        doc_.busy = 1;
    }
    ~BusyScope() {
        doc_.busy = 0;
        if (hooks_.waitCursor) hooks_.waitCursor(false);
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    CZerimoDoc& doc_;
    const DropHooks& hooks_;
};

/// Loads a dropped or pasted stream; a stream that does not decode leaves the document's image as
/// it was instead of the empty bitmap a failed load leaves behind.
bool LoadOrKeep(CZerimoDoc& doc, Stream& stream, const std::string& name) {
    // The previous image pointer, frame count and frame are copied first, because LoadImageFile
    // replaces them even when decoding fails.
    const ImagePtr before = doc.bitmap;
    const uint32_t frames = doc.frameCount;
    const int frame = doc.currentFrame;
    doc.LoadImageFile(&stream, name, true);
    if (doc.imageLoaded) return true;
    doc.bitmap = before;
    doc.frameCount = frames;
    doc.currentFrame = frame;
    return false;
}

// The default openDocument captures `doc` by reference, so the returned services must not outlive
// the document.
DropServices WithDefaults(CZerimoDoc& doc, const DropServices& given) {
    DropServices s = given;
    if (!s.openDocument)
        s.openDocument = [&doc](const std::string& path) { doc.OpenDocumentFile(path, true); };
    return s;
}

} // namespace

// Each character adds 6 bits to `group`. After 4 characters, its 24 bits are split into 3 bytes,
// high byte first.
std::vector<uint8_t> DecodeBase64(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    for (unsigned char c : text) {
        const int v = Base64Value(c);
        if (v < 0) break; // "=" ends the data as any other character outside the alphabet does
        group = (group << 6) | uint32_t(v);
        if (++count == 4) {
            out.push_back(uint8_t(group >> 16));
            out.push_back(uint8_t(group >> 8));
            out.push_back(uint8_t(group));
            group = 0;
            count = 0;
        }
    }
    // Two characters hold 12 bits, and the top 8 of them make one byte. Three hold 18 bits and
    // make two bytes. A single leftover character's 6 bits give nothing.
    if (count == 2) {
        out.push_back(uint8_t(group >> 4));
    } else if (count == 3) {
        out.push_back(uint8_t(group >> 10));
        out.push_back(uint8_t(group >> 2));
    }
    return out;
}

bool IsUrl(std::string_view text) {
    size_t i = 0;
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.'))
        ++i;
    return i >= 2 && i < text.size() && text[i] == ':';
}

std::unique_ptr<Stream> OpenDroppedSource(const std::string& base, std::string& text, bool openFilesDirectly,
                                          const DropServices& services) {
    // The existing-file check comes first, so a path whose name contains "<img " or "data:image/"
    // is never parsed as a fragment.
    if (IsExistingFile(text)) {
        if (openFilesDirectly) {
            if (services.openDocument) services.openDocument(text);
            return nullptr;
        }
        auto file = FileStream::OpenRead(text);
        if (!file || !file->IsOpen()) return nullptr;
        return file;
    }
    // Only the first img tag is read. A CSS background is read only when there is no img tag.
    if (const size_t tag = text.find("<img "); tag != std::string::npos) {
        text = ImageReference(text, tag);
    } else if (const size_t css = text.find("background-image:url("); css != std::string::npos) {
        const size_t start = css + std::strlen("background-image:url(");
        // Without a ")" the reference runs to the end of the text.
        text = text.substr(start, text.find(')', start) - start);
    }
    // For "data:image/png;base64,...", the stream decodes the payload and `text` becomes
    // "image.png", the name the image loads under.
    if (const size_t data = text.find("data:image/"); data != std::string::npos) {
        const size_t marker = text.find(";base64,");
        // Without ";base64," the payload starts at the end of the text, so the stream is empty.
        const size_t payloadAt = marker == std::string::npos ? text.size() : marker + 8;
        auto stream = DataUriStream(text, payloadAt);
        const size_t typeAt = data + 5;
        std::string type = text.substr(typeAt, text.find(';', typeAt) - typeAt);
        std::replace(type.begin(), type.end(), '/', '.');
        text = std::move(type);
        return stream;
    }
    if (!IsUrl(text)) {
        if (!text.empty()) {
            // A reference that does not start with "/" is prefixed with "../" before it is joined
            // to the base.
            if (text[0] != '/') text = "../" + text;
            text = Combine(base, text);
        } else {
            // An empty text takes the base itself, so a drop of a bare link downloads that link.
            text = base;
        }
    }
    // A text that is still not a URL, or a missing download service, gives null.
    if (IsUrl(text) && services.download) return services.download(text);
    return nullptr;
}

std::string DroppedName(std::string text) {
    ReplaceAll(text, "%2F", "/");
    ReplaceAll(text, "%2f", "/");
    ReplaceAll(text, "/.", ".");
    const long e = LastOf(text, '=');
    const long s = LastOf(text, '/');
    if (e >= 2 && s < e) return text.substr(size_t(e) + 1);
    // A text with no "/" beyond its first two characters, such as the "image.png" a data URI
    // leaves, is kept whole.
    if (s < 2) return text;
    return text.substr(size_t(s) + 1);
}

// Setting a type again replaces its data in place and keeps its position in Formats.
void MimeMap::Set(const std::string& mime, std::string data) {
    for (auto& e : entries_)
        if (e.first == mime) {
            e.second = std::move(data);
            return;
        }
    entries_.emplace_back(mime, std::move(data));
}

bool MimeMap::Has(const std::string& mime) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == mime; });
}

// A type that is not on offer gives an empty string.
std::string MimeMap::Data(const std::string& mime) const {
    for (const auto& e : entries_)
        if (e.first == mime) return e.second;
    return {};
}

std::vector<std::string> MimeMap::Formats() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

std::string MimeText(const MimeSource& data, const std::string& mime) {
    std::string bytes = data.Data(mime);
    if (IsUtf16(bytes)) {
        QString s =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()), qsizetype(bytes.size() / 2));
        if (s.startsWith(QChar(0xFEFF))) s.remove(0, 1);
        // toStdString gives UTF-8.
        bytes = s.toStdString();
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
    }
    // Texts are zero-terminated on the way in.
    if (const size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
    return bytes;
}

std::vector<std::string> DroppedFiles(const MimeSource& data) {
    std::vector<std::string> out;
    for (const std::string& uri : UriList(data)) {
        const QUrl u(QString::fromStdString(uri));
        // Addresses that are not local files are skipped.
        if (u.isLocalFile()) out.push_back(u.toLocalFile().toStdString());
    }
    return out;
}

// text/x-moz-url is read first. Otherwise the first http or https address in text/uri-list is
// used.
std::string DroppedLink(const MimeSource& data) {
    if (data.Has("text/x-moz-url")) {
        const std::string link = FirstLine(MimeText(data, "text/x-moz-url"));
        if (!link.empty()) return link;
    }
    for (const std::string& uri : UriList(data))
        if (IsWebAddress(uri)) return uri;
    return {};
}

std::string DroppedPageAddress(const MimeSource& data) {
    for (const char* mime : {"text/x-moz-url-priv", "chromium/x-source-url"})
        if (data.Has(mime)) {
            const std::string page = FirstLine(MimeText(data, mime));
            if (!page.empty()) return page;
        }
    return {};
}

DropEffect DragOverEffect(const MimeSource& data) {
    // Files offer Copy. Any HTML, link or plain text offers Link. Anything else offers None.
    if (!DroppedFiles(data).empty()) return DropEffect::Copy;
    if (data.Has("text/html") || !DroppedLink(data).empty() || data.Has("text/plain"))
        return DropEffect::Link;
    return DropEffect::None;
}

bool DropOnDocument(CZerimoDoc& doc, const MimeSource& data, const DropHooks& hooks,
                    std::string* loadedName) {
    // Fills in a default openDocument when the hooks give none.
    const DropServices services = WithDefaults(doc, hooks.services);
    const std::string link = DroppedLink(data);
    // Only the first dropped file is used.
    if (const auto files = DroppedFiles(data); !files.empty()) {
        std::string path = files.front();
        BusyScope busy(doc, hooks);
        // Success is what this drop loaded: `imageLoaded` alone still tells of the image before.
        bool attempted = false;
        DropServices opening = services;
        // Wraps openDocument so that a file OpenDroppedSource opens directly also counts as
        // attempted.
        opening.openDocument = [&](const std::string& file) {
            attempted = true;
            services.openDocument(file);
        };
        // The path serves as both base and text. It is opened through the application only when
        // the offer carries no web link. Otherwise it is read as a stream, and a successful load
        // marks the document modified.
        auto stream = OpenDroppedSource(path, path, link.empty(), opening);
        if (stream) {
            attempted = true;
            if (LoadOrKeep(doc, *stream, files.front())) doc.SetModifiedFlag(true);
        }
        if (attempted && doc.imageLoaded && loadedName) *loadedName = files.front();
        return attempted && doc.imageLoaded;
    }
    std::string text;
    if (data.Has("text/html"))
        text = MimeText(data, "text/html");
    else if (data.Has("text/plain"))
        text = MimeText(data, "text/plain");
    else
        return false;
    std::string base = link;
    if (base.empty()) base = DroppedPageAddress(data);
    if (base.empty()) base = "http://";

    BusyScope busy(doc, hooks);
    auto stream = OpenDroppedSource(base, text, false, services);
    if (stream) {
        const std::string name = DroppedName(text);
        LoadOrKeep(doc, *stream, name);
        // The window is redrawn only when a stream was obtained, whether or not it decoded.
        doc.Host().RedrawWindow();
        if (doc.imageLoaded && loadedName) *loadedName = name;
    }
    return stream && doc.imageLoaded;
}

bool PasteIntoDocument(CZerimoDoc& doc, const MimeSource& data, const DropHooks& hooks,
                       std::string* loadedName) {
    const DropServices services = WithDefaults(doc, hooks.services);
    // Unlike a drop, a paste sets the wait cursor directly and does not set `busy`.
    if (hooks.waitCursor) hooks.waitCursor(true);
    // Runs in a lambda so every return passes through the cursor reset below.
    const bool taken = [&] {
        // The order tried is metafiles, then BMP, then the first other image type in offer order,
        // then files, then text.
        for (const char* mime : {"image/x-wmf", "image/x-emf"})
            if (data.Has(mime)) return PasteMetafile(doc, data.Data(mime), mime);
        if (data.Has("image/bmp") || data.Has("image/x-bmp")) {
            const std::string bmp = data.Data(data.Has("image/bmp") ? "image/bmp" : "image/x-bmp");
            return PasteBmp(doc, bmp);
        }
        for (const std::string& mime : data.Formats())
            if (mime.rfind("image/", 0) == 0) return PasteImage(doc, data.Data(mime), mime);
        if (const auto files = DroppedFiles(data); !files.empty()) {
            services.openDocument(files.front());
            // Success means the document now shows that very file.
            return doc.imageLoaded && doc.GetPathName() == files.front();
        }
        const bool html = data.Has("text/html"), plain = data.Has("text/plain");
        if (!html && !plain) return false;
        // An active text tool takes the text, preferring plain text, before any image is looked
        // for.
        if (hooks.pasteIntoTextTool &&
            hooks.pasteIntoTextTool(MimeText(data, plain ? "text/plain" : "text/html")))
            return true;
        // Browsers put a copied picture on the clipboard as an HTML fragment beside the text.
        std::string text = MimeText(data, html ? "text/html" : "text/plain");
        std::string base = html ? DroppedPageAddress(data) : std::string();
        if (base.empty()) base = "http://";
        auto stream = OpenDroppedSource(base, text, false, services);
        if (!stream) return false;
        // The name is the rewritten text itself; it is not passed through DroppedName.
        const bool loaded = LoadOrKeep(doc, *stream, text);
        if (loaded && loadedName) *loadedName = text;
        return loaded;
    }();
    if (hooks.waitCursor) hooks.waitCursor(false);
    return taken;
}

} // namespace zerimo
