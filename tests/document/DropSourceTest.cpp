// Dropped and pasted texts: the parsing into an image source, the names images load under, Base64,
// the clipboard DIB written by Copy and read by Paste, and the drop and paste algorithms.
#include "DocTestSupport.h"

#include "document/ClipboardDib.h"
#include "document/DropSource.h"

#include <fstream>

namespace doctest {
namespace {

std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

std::string StreamBytes(Stream& s) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(s.ReadAll(out));
    return Bytes(out);
}

// Standard Base64 with padding, used to build the data URIs the tests drop. Each three bytes
// become four characters: "Man" is 0x4D616E, read as the 6-bit groups 19, 22, 5, 46, which give
// "TWFu". One leftover byte gives two characters and "==", two leftover bytes give three
// characters and "=".
std::string Base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t g = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += alphabet[(g >> k) & 63];
    }
    if (bytes.size() - i == 1) {
        const uint32_t g = uint8_t(bytes[i]) << 16;
        out += alphabet[(g >> 18) & 63], out += alphabet[(g >> 12) & 63], out += "==";
    } else if (bytes.size() - i == 2) {
        const uint32_t g = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += alphabet[(g >> 18) & 63], out += alphabet[(g >> 12) & 63], out += alphabet[(g >> 6) & 63];
        out += "=";
    }
    return out;
}

// Reads the little-endian 32-bit field at byte `at`, which is the byte order of the DIB header
// fields checked below.
uint32_t Le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | (uint32_t(uint8_t(s[at + 1])) << 8) |
           (uint32_t(uint8_t(s[at + 2])) << 16) | (uint32_t(uint8_t(s[at + 3])) << 24);
}

// Decoding ends at "=" or at the first character outside the alphabet, such as a space, a newline
// or "-", and keeps only whole bytes from what came before. "TWE" is 18 bits, so two bytes "Ma".
// "T" is 6 bits, so nothing. "TW\nFu" stops after 12 bits, so one byte "M". "+/+/" is 62, 63, 62,
// 63, which gives 0xFB 0xFF 0xBF.
TEST(DecodeBase64, StopsAtPaddingOrForeignCharacterAndKeepsPartialGroups) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"TWFu", "Man"},
        {"TWE", "Ma"},
        {"TQ", "M"},
        {"T", ""},
        {"", ""},
        {"TWFuTWE=", "ManMa"},
        {"TQ==TWFu", "M"},
        {"TWFu TWFu", "Man"},
        {"TW\nFu", "M"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"TWFu-TWFu", "Man"},
    };
    for (const auto& c : cases) EXPECT_EQ(Bytes(DecodeBase64(c.text)), c.bytes) << c.text;
}

// A query value after "=" wins, with "%2F" or "%2f" decoded to "/", and then its last part is
// taken: "a%2Fb.jpg" becomes "a/b.jpg", then "b.jpg". An "=" inside the path, as in "/a=b/", does
// not count. A text without a scheme keeps its whole form. When the last part is only an
// extension, the folder before it gives the name: "pics/.png" becomes "pics.png".
TEST(DroppedName, QueryValueOrLastPathPart) {
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"http://example.com/img.php?f=a%2Fb.jpg", "b.jpg"},
        {"http://example.com/img.php?f=a%2fb.jpg", "b.jpg"},
        {"http://example.com/show?id=photo.png", "photo.png"},
        {"http://example.com/pics/cat.gif", "cat.gif"},
        {"http://example.com/a=b/cat.gif", "cat.gif"},
        {"image.png", "image.png"},
        {"/x.png", "/x.png"},
        {"http://example.com/pics/.png", "pics.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(DroppedName(c.text), c.name) << c.text;
}

TEST(IsUrl, SchemeOfTwoCharactersOrMore) {
    for (const char* yes : {"http://x", "https://x/y", "data:image/png", "file:///tmp/a", "svn+ssh://h"})
        EXPECT_TRUE(IsUrl(yes)) << yes;
    for (const char* no : {"", "c:\\x", "/tmp/a.png", "a.png", "1http://x", "http//x", "<img src=\"x\">"})
        EXPECT_FALSE(IsUrl(no)) << no;
}

/// OpenDroppedSource with a downloader that records what it was asked for.
struct Dropped {
    std::string text;
    std::vector<std::string> downloads;
    std::vector<std::string> opened;
    std::unique_ptr<Stream> stream;
};

// The downloader always answers "web", so a test sees which URL was asked for, not what came back.
// Files go to `opened` only when `openFilesDirectly` is set.
Dropped Drop(const std::string& base, std::string text, bool openFilesDirectly = false) {
    Dropped d;
    DropServices services;
    services.download = [&d](const std::string& url) -> std::unique_ptr<Stream> {
        d.downloads.push_back(url);
        return std::make_unique<MemoryStream>(std::vector<uint8_t>{'w', 'e', 'b'});
    };
    services.openDocument = [&d](const std::string& path) { d.opened.push_back(path); };
    d.stream = OpenDroppedSource(base, text, openFilesDirectly, services);
    d.text = text;
    return d;
}

TEST(OpenDroppedSource, ReferencesInFragmentsResolveAgainstThePage) {
    const std::string page = "http://example.com/gallery/index.html";
    const struct {
        const char* base;
        const char* text;
        const char* url;
    } cases[] = {
        // The last srcset candidate, its descriptor cut, with "../" in front.
        {page.c_str(), "<p><img alt=\"x\" srcset=\"a.jpg 1x, b.jpg 2x\" src=\"c.jpg\"></p>",
         "http://example.com/b.jpg"},
        {page.c_str(), "<img srcset=\"small.jpg 480w,\n  big/large.jpg 1024w\">",
         "http://example.com/big/large.jpg"},
        // A single candidate without descriptor keeps the whole value.
        {page.c_str(), "<img srcset=\"one.png\">", "http://example.com/one.png"},
        {page.c_str(), "<img class=\"a\" src=\"pics/c.png\" width=\"3\">", "http://example.com/pics/c.png"},
        {page.c_str(), "<img src=\"/root/d.png\">", "http://example.com/root/d.png"},
        {page.c_str(), "<img src=\"https://cdn.example.org/e.webp\">", "https://cdn.example.org/e.webp"},
        {page.c_str(), "<div style=\"background-image:url(bg/f.gif);\">", "http://example.com/bg/f.gif"},
        {page.c_str(), "https://example.org/plain.jpg", "https://example.org/plain.jpg"},
        // An unterminated tag leaves nothing, and the page itself is asked for.
        {page.c_str(), "<img src=\"x.jpg\"", "http://example.com/gallery/index.html"},
        // Without a page: the hand-made join of "http://" and the reference's last part.
        {"http://", "g.jpg", "http://g.jpg"},
    };
    // Each case must ask for exactly one download, rewrite the text to that URL, and hand back the
    // downloader's "web" stream.
    for (const auto& c : cases) {
        Dropped d = Drop(c.base, c.text);
        ASSERT_EQ(d.downloads.size(), 1u) << c.text;
        EXPECT_EQ(d.downloads[0], c.url) << c.text;
        EXPECT_EQ(d.text, c.url) << c.text;
        ASSERT_TRUE(d.stream) << c.text;
        EXPECT_EQ(StreamBytes(*d.stream), "web");
    }
}

// `wrapped` gets "\r\n" and then "\n \t" inserted into its Base64 text. These must be removed
// before decoding, since DecodeBase64 stops at the first white space. The name becomes "image."
// plus the MIME subtype. In the third case decoding stops at the closing quote, so the "TWFu" in
// alt adds nothing.
TEST(OpenDroppedSource, DataUrisDecodeUpToAQuoteWithWhiteSpaceRemoved) {
    const std::string bytes = "\x89PNG\r\n\x1a\nsome image bytes";
    std::string wrapped = Base64(bytes);
    wrapped.insert(8, "\r\n");
    wrapped.insert(4, "\n \t");
    const struct {
        std::string text;
        const char* name;
    } cases[] = {
        {"data:image/png;base64," + wrapped, "image.png"},
        {"<img src=\"data:image/png;base64," + wrapped + "\" alt=\"x\">", "image.png"},
        {"data:image/gif;base64," + Base64(bytes) + "\" alt=\"TWFu\" title=\"more\"", "image.gif"},
        {"<div style=\"background-image:url(data:image/jpeg;base64," + Base64(bytes) + ")\">", "image.jpeg"},
    };
    for (const auto& c : cases) {
        Dropped d = Drop("http://example.com/", c.text);
        // A data URI is decoded in place and never downloaded.
        EXPECT_TRUE(d.downloads.empty());
        EXPECT_EQ(d.text, c.name);
        ASSERT_TRUE(d.stream) << c.text;
        EXPECT_EQ(StreamBytes(*d.stream), bytes) << c.text;
    }
}

// The space in "a b.png" checks that the path is used as it stands.
TEST(OpenDroppedSource, AnExistingFileOpensDirectlyOrAsAStream) {
    char pattern[] = "/tmp/zerimo-drop-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string path = dir + "/a b.png";
    std::ofstream(path, std::ios::binary) << "file bytes";

    // With `openFilesDirectly` the path goes to openDocument and no stream is returned.
    Dropped direct = Drop(path, path, true);
    EXPECT_FALSE(direct.stream);
    EXPECT_EQ(direct.opened, std::vector<std::string>{path});

    // Without it, the file is read as a stream and the text stays the path.
    Dropped streamed = Drop(path, path, false);
    ASSERT_TRUE(streamed.stream);
    EXPECT_TRUE(streamed.opened.empty());
    EXPECT_EQ(StreamBytes(*streamed.stream), "file bytes");
    EXPECT_EQ(streamed.text, path);
    std::filesystem::remove_all(dir);
}

TEST(OpenDroppedSource, OtherSchemesAndBrokenInputGiveNothingOrAreBounded) {
    // Anything that is no address after the rules asks for no download and gives nothing.
    DropServices none;
    std::string text = "just words";
    // `none` has no downloader; a text that is no address must return null without calling it.
    EXPECT_FALSE(OpenDroppedSource("not a url", text, false, none));

    // A long fragment of unclosed tags is parsed in one pass.
    std::string html;
    // 200000 unclosed "<img srcset=" openings must end in exactly one download, which is the page,
    // as in the unterminated case above.
    for (int i = 0; i < 200000; ++i) html += "<img srcset=\"";
    Dropped big = Drop("http://example.com/", html);
    EXPECT_EQ(big.downloads.size(), 1u);

    // Broken Base64 decodes up to the broken character.
    Dropped broken = Drop("http://example.com/", "data:image/png;base64,TWFu*&^%TWFu");
    ASSERT_TRUE(broken.stream);
    EXPECT_EQ(StreamBytes(*broken.stream), "Man");
}

// The Firefox link format is UTF-16 in the machine's byte order, two bytes per code unit, and its
// first line is the link. A UTF-8 byte order mark is dropped from "text/html", and a UTF-16 mark
// both selects the UTF-16 decoding of "text/plain" and is dropped from it.
TEST(MimeText, Utf16AndUtf8FromTheBrowsers) {
    MimeMap m;
    const std::u16string moz = u"http://example.com/a.png\nTitle";
    m.Set("text/x-moz-url", std::string(reinterpret_cast<const char*>(moz.data()), moz.size() * 2));
    m.Set("text/html", "\xEF\xBB\xBF<b>x</b>");
    const std::u16string marked = u"\xFEFF<i>y</i>";
    m.Set("text/plain", std::string(reinterpret_cast<const char*>(marked.data()), marked.size() * 2));
    EXPECT_EQ(DroppedLink(m), "http://example.com/a.png");
    EXPECT_EQ(MimeText(m, "text/html"), "<b>x</b>");
    EXPECT_EQ(MimeText(m, "text/plain"), "<i>y</i>");
}

// A "text/uri-list" of a file: URL is a copy; any other URL, HTML or plain text is a link. Image
// data alone, or no data, is refused.
TEST(DragOverEffect, CopyForFilesLinkForTextNoneOtherwise) {
    const struct {
        std::vector<std::pair<std::string, std::string>> formats;
        DropEffect effect;
    } cases[] = {
        {{{"text/uri-list", "file:///tmp/a.png\r\n"}}, DropEffect::Copy},
        {{{"text/uri-list", "https://example.com/a.png\r\n"}}, DropEffect::Link},
        {{{"text/html", "<img src=\"a\">"}}, DropEffect::Link},
        {{{"text/plain", "a"}}, DropEffect::Link},
        {{{"image/png", "x"}}, DropEffect::None},
        {{}, DropEffect::None},
    };
    for (const auto& c : cases) {
        MimeMap m;
        for (const auto& [mime, data] : c.formats) m.Set(mime, data);
        EXPECT_EQ(DragOverEffect(m), c.effect);
    }
}

// ---- the clipboard DIB ----

TEST(ClipboardDib, V5HeaderFieldsRowsTopDownAndThePaletteOfIndexedImages) {
    // `stride` is the row length padded to 4 bytes for a width of 3: 24 bits gives 9 bytes, padded
    // to 12; 8 bits gives 3, padded to 4; 1 bit gives 3 bits, also padded to 4. `colours` is the
    // number of palette entries written after the header.
    struct Case {
        PixelFormat format;
        uint16_t bits;
        uint32_t stride;
        uint32_t colours;
    } cases[] = {
        {PixelFormat24bppRGB, 24, 12, 0},
        {PixelFormat32bppARGB, 32, 12, 0},
        {PixelFormat32bppRGB, 32, 12, 0},
        {PixelFormat8bppIndexed, 8, 4, 256},
        {PixelFormat1bppIndexed, 1, 4, 2},
        {PixelFormat48bppRGB, 32, 12, 0}, // not a DIB format: written as 32-bit ARGB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        ImagePtr img = Image::CreateBitmap(3, 2, c.format);
        ASSERT_TRUE(Image::Usable(img));
        // Row 0 differs from row 1, so the row order shows.
        if (!IsIndexedPixelFormat(c.format)) {
            Graphics::FromImage(img.get())->Clear(0xFF102030);
        }
        BitmapData d;
        Rect top{0, 0, 3, 1};
        ASSERT_EQ(img->LockBits(&top, ImageLockModeWrite, c.format, &d), Ok);
        // Marks the first byte of row 0. For indexed images it is the only pixel byte that
        // differs, since they are not cleared.
        static_cast<uint8_t*>(d.Scan0)[0] = 0xC4;
        img->UnlockBits(&d);

        const std::string dib = BuildDibV5(*img);
        // 124-byte header, plus 4 bytes per palette entry, plus two padded rows. For 8 bits per
        // pixel that is 124 + 1024 + 8 = 1156.
        ASSERT_EQ(dib.size(), 124 + 4 * c.colours + c.stride * 2);
        EXPECT_EQ(Le32(dib, 0), 124u);
        EXPECT_EQ(Le32(dib, 4), 3u);
        // A negative height marks rows stored top-down, which is why the marked byte is the first
        // pixel byte.
        EXPECT_EQ(int32_t(Le32(dib, 8)), -2);
        EXPECT_EQ(Le32(dib, 12) & 0xFFFF, 1u);
        EXPECT_EQ(Le32(dib, 12) >> 16, c.bits);
        EXPECT_EQ(Le32(dib, 16), 0u);
        // The image size field is the padded rows times two, and the four channel masks below are
        // written for every format, including indexed and 24-bit ones.
        EXPECT_EQ(Le32(dib, 20), c.stride * 2);
        EXPECT_EQ(Le32(dib, 24), 0u);
        EXPECT_EQ(Le32(dib, 28), 0u);
        EXPECT_EQ(Le32(dib, 32), c.colours);
        EXPECT_EQ(Le32(dib, 36), 0u);
        EXPECT_EQ(Le32(dib, 40), 0x00FF0000u);
        EXPECT_EQ(Le32(dib, 44), 0x0000FF00u);
        EXPECT_EQ(Le32(dib, 48), 0x000000FFu);
        EXPECT_EQ(Le32(dib, 52), 0xFF000000u);
        EXPECT_EQ(Le32(dib, 56), 0x57696E20u);
        for (size_t at = 60; at < 108; at += 4) EXPECT_EQ(Le32(dib, at), 0u) << at;
        EXPECT_EQ(Le32(dib, 108), 2u);
        EXPECT_EQ(Le32(dib, 112), 0u);
        EXPECT_EQ(Le32(dib, 116), 0u);
        EXPECT_EQ(Le32(dib, 120), 0u);
        const size_t pixels = 124 + 4 * c.colours;
        // The 48-bit image is converted to 32 bits, which does not keep the marked byte as it was.
        if (c.format != PixelFormat48bppRGB) {
            EXPECT_EQ(uint8_t(dib[pixels]), 0xC4); // the top row first
        }
        if (c.colours) {
            // Palette entries are written with their top byte cleared.
            EXPECT_EQ(Le32(dib, 124 + 4), img->Palette().Entries[1] & 0xFFFFFF);
        }

        // Paste reads back the same pixels (and palette).
        ImagePtr back = DecodeDibV5(reinterpret_cast<const uint8_t*>(dib.data()), dib.size());
        ASSERT_TRUE(Image::Usable(back));
        EXPECT_EQ(back->GetWidth(), 3u);
        EXPECT_EQ(back->GetHeight(), 2u);
        EXPECT_EQ(BuildDibV5(*back).substr(pixels), dib.substr(pixels));

        // As image/bmp: a file header pointing at the pixels.
        const std::string bmp = BmpFileFromDib(dib);
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        EXPECT_EQ(Le32(bmp, 2), bmp.size());
        EXPECT_EQ(Le32(bmp, 10), 14 + pixels);
    }
}

TEST(ClipboardDib, MalformedBlocksGiveNoImage) {
    // A 4 × 4, 32-bit header, whose rows would need 64 bytes. Each case breaks one length: empty,
    // shorter than 40 bytes, no pixels, a header size past the end, and a palette count of
    // 0xFFFFFFFF.
    std::string header(124, '\0');
    header[0] = 124;
    header[4] = 4, header[8] = 4, header[12] = 1, header[14] = 32;
    const struct {
        std::string block;
    } cases[] = {
        {""},
        {std::string(39, '\0')},
        {header},                                                                     // no pixels
        {std::string("\xFF\xFF\xFF\x7F") + header.substr(4) + std::string(64, '\0')}, // header past the end
        {header.substr(0, 32) + "\xFF\xFF\xFF\xFF" + header.substr(36) + std::string(64, '\0')}, // huge table
    };
    for (const auto& c : cases)
        EXPECT_FALSE(
            Image::Usable(DecodeDibV5(reinterpret_cast<const uint8_t*>(c.block.data()), c.block.size())));
}

class CopyPaste : public DocFixture {};

// Opaque images copy as PNG and BMP, and images with transparency copy only as PNG. Each format is
// pasted over a 2 × 2 black image, must add one undo step and bring back the 5 × 4 size. BMP drops
// alpha, so its first pixel is compared with alpha forced to 0xFF.
TEST_F(CopyPaste, FormatsFollowTransparencyAndPasteTakesThemBack) {
    const struct {
        PixelFormat format;
        ARGB color;
        std::vector<std::string> formats;
    } cases[] = {
        {PixelFormat24bppRGB, 0xFF336699, {"image/png", "image/bmp"}},
        {PixelFormat32bppARGB, 0x80336699, {"image/png"}},
    };
    for (const auto& c : cases) {
        doc->SetImage(Solid(5, 4, c.color, c.format), true);
        ImagePtr src = CopySource(*doc, nullptr);
        ASSERT_EQ(CopyFormats(doc->hasTransparency), c.formats);
        for (const std::string& mime : c.formats) {
            SCOPED_TRACE(mime);
            MimeMap m;
            m.Set(mime, EncodeCopyFormat(*src, mime));
            doc->SetImage(Solid(2, 2, 0xFF000000), true);
            const int before = doc->History().Count();
            ASSERT_TRUE(PasteIntoDocument(*doc, m, {}));
            EXPECT_EQ(doc->History().Count(), before + 1);
            uint32_t w = 0, h = 0;
            doc->GetImageSize(w, h);
            EXPECT_EQ(w, 5u);
            EXPECT_EQ(h, 4u);
            BitmapData d;
            ASSERT_EQ(doc->bitmap->LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d), Ok);
            EXPECT_EQ(static_cast<const ARGB*>(d.Scan0)[0],
                      mime == "image/bmp" ? (c.color | 0xFF000000) : c.color);
            doc->bitmap->UnlockBits(&d);
        }
    }
}

// A readable WMF or EMF becomes a 32-bit ARGB bitmap with one undo step. Junk under any MIME type
// must leave the same bitmap object and the same history count.
TEST_F(CopyPaste, MetafilesArePlayedIntoA32BitBitmapAndJunkChangesNothing) {
    const struct {
        const char* mime;
        std::string file; // empty: junk bytes
        bool taken;
    } cases[] = {
        {"image/x-wmf", ZERIMO_TEST_DATA "/metafile/drawing.wmf", true},
        {"image/x-emf", ZERIMO_TEST_DATA "/metafile/drawing.emf", true},
        {"image/x-emf", "", false},
        {"image/bmp", "", false},
        {"image/png", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mime) + " " + c.file);
        std::string bytes = "junk bytes, not an image at all";
        if (!c.file.empty()) {
            std::ifstream in(c.file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        doc->SetImage(Solid(2, 2, 0xFF000000), true);
        const ImagePtr before = doc->bitmap;
        const int count = doc->History().Count();
        MimeMap m;
        m.Set(c.mime, bytes);
        EXPECT_EQ(PasteIntoDocument(*doc, m, {}), c.taken);
        if (c.taken) {
            EXPECT_EQ(doc->bitmap->GetType(), ImageTypeBitmap);
            EXPECT_EQ(doc->bitmap->GetPixelFormat(), PixelFormat32bppARGB);
            EXPECT_EQ(doc->History().Count(), count + 1);
        } else {
            EXPECT_EQ(doc->bitmap, before);
            EXPECT_EQ(doc->History().Count(), count);
        }
    }
}

TEST_F(CopyPaste, ASelectionCopiesItsPartClippedToTheImage) {
    doc->SetImage(Solid(10, 8, 0xFF00FF00), true);
    // The selection runs from row 2 to row 22, but the image has 8 rows, so the copy keeps the 6
    // rows from 2 to 7.
    const RectF selection{-3, 2, 6, 20};
    ImagePtr part = CopySource(*doc, &selection);
    ASSERT_TRUE(Image::Usable(part));
    EXPECT_EQ(part->GetWidth(), 6u);
    EXPECT_EQ(part->GetHeight(), 6u);
}

TEST_F(CopyPaste, TextGoesToTheTextToolWhenActiveElseIsOpenedAsASource) {
    MimeMap m;
    m.Set("text/plain", "Hello");
    std::string typed;
    DropHooks hooks;
    // The hook returns true to take the text, and the document is then left alone.
    hooks.pasteIntoTextTool = [&](const std::string& text) {
        typed = text;
        return true;
    };
    EXPECT_TRUE(PasteIntoDocument(*doc, m, hooks));
    EXPECT_EQ(typed, "Hello");

    // Without the tool the text is a source: here a data URI.
    const std::string png = WritePng("p.png", 3, 3, 0xFF0000FF);
    std::ifstream in(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    m.Set("text/plain", "data:image/png;base64," + Base64(bytes));
    // With no hook the text is opened as a source and loaded, and `busy` must return to 0 once the
    // load is done.
    ASSERT_TRUE(PasteIntoDocument(*doc, m, {}));
    uint32_t w = 0, h = 0;
    doc->GetImageSize(w, h);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(doc->busy, 0);
}

TEST_F(CopyPaste, DroppedFileOpensOrLoadsAsModifiedWithALink) {
    const std::string a = WritePng("a.png", 4, 3, 0xFF0000FF);
    MimeMap files;
    files.Set("text/uri-list", "file://" + a + "\r\n");
    // A file alone opens as the document itself: its path becomes the document's, it is
    // unmodified, and it is added to the recent files.
    ASSERT_TRUE(DropOnDocument(*doc, files, {}));
    EXPECT_EQ(doc->GetPathName(), a);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(host.recentFiles.back(), a);

    const std::string b = WritePng("b.png", 2, 5, 0xFF00FF00);
    MimeMap linked;
    linked.Set("text/uri-list", "file://" + b + "\r\n");
    // With a web link next to the file, the file is loaded into the current document as a modified
    // image instead, here 2 × 5.
    linked.Set("text/x-moz-url", "http://example.com/b.png\nb");
    ASSERT_TRUE(DropOnDocument(*doc, linked, {}));
    EXPECT_TRUE(doc->IsModified());
    uint32_t w = 0, h = 0;
    doc->GetImageSize(w, h);
    EXPECT_EQ(h, 5u);
    EXPECT_EQ(doc->busy, 0);

    // Nothing readable: refused, nothing changes.
    MimeMap nothing;
    // Bytes that do not decode are refused, and the 5-row image stays.
    nothing.Set("image/png", "not a png");
    EXPECT_FALSE(DropOnDocument(*doc, nothing, {}));
    doc->GetImageSize(w, h);
    EXPECT_EQ(h, 5u);
}

} // namespace
} // namespace doctest
