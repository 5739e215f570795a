/*
 * Holds the open picture as one shared bitmap and routes every change through the same steps: the
 * new image takes the old one's properties, the derived fields (bit depth, frame count,
 * transparency) are refreshed, an undo state is recorded, and the host refits and redraws. Opening
 * clears the history before the first state is recorded, so position 1 is the file's image. The
 * history's callback then derives the modified flag, and with it the title's star, from the
 * position. NewDocument and OpenDocumentFile ask SaveModified first, and a failed open falls back
 * to a blank document.
 */
#include "document/ZerimoDoc.h"

#include "imaging/Bytes.h"
#include "imaging/Exif.h"
#include "imaging/Graphics.h"
#include "imaging/codecs/bmp/Dib.h"
#include "io/DecodeChain.h"
#include "properties/QImageProperties.h"

#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace zerimo {

using namespace imaging;

namespace {

constexpr PROPID kSoftware = 0x0131;
constexpr PROPID kOrientation = 0x0112;
constexpr PROPID kThumbnailData = 0x501B;

// An empty path counts as missing without calling stat.
bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

} // namespace

// ---- property copier -----------------------------------------------------------------------------

bool StampSoftwareTag(Image& image, const std::string& text) {
    // An ASCII item's length includes its terminating zero, so "Zerimo" is stored as 7 bytes. The
    // item points into this local vector, which lives until SetPropertyItem returns.
    std::vector<uint8_t> value(text.begin(), text.end());
    value.push_back(0);
    PropertyItem item;
    item.id = kSoftware;
    item.type = PropertyTagTypeASCII;
    item.length = uint32_t(value.size());
    item.value = value.data();
    return image.SetPropertyItem(item) == Ok;
}

void CopyProperties(Image& target, Image& source) {
    // A source whose last status is an error gets nothing copied and the target is not stamped.
    // This is why callers clear the status with GetLastStatus after a lookup of an absent item.
    if (source.GetLastStatus() != Ok) return;
    // Copying an image onto itself only adds the software stamp.
    if (&target != &source) {
        const uint32_t count = source.GetPropertyCount();
        if (count != 0) {
            std::vector<PROPID> ids(count);
            if (source.GetPropertyIdList(count, ids.data()) == Ok) {
                for (PROPID id : ids) {
                    // Thumbnails and quantisation tables describe the old pixels, not the new ones.
                    if (id == kThumbnailData || (id >= 0x5012 && id <= 0x5091)) continue;
                    const uint32_t size = source.GetPropertyItemSize(id);
                    if (size == 0) continue;
                    // A uint64_t buffer keeps the PropertyItem header aligned, with its value
                    // bytes in the same block. The size is rounded up to whole words, so 13 bytes
                    // take 2 words (16 bytes).
                    std::vector<uint64_t> buffer((size + 7) / 8, 0);
                    auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
                    // An item the target refuses is skipped; the others are still copied.
                    if (source.GetPropertyItem(id, size, item) == Ok) target.SetPropertyItem(*item);
                }
            }
        }
    }
    StampSoftwareTag(target, "Zerimo");
}

bool HasTransparency(const ImagePtr& image) {
    return image && ImageHasTransparency(*image);
}

// ---- construction --------------------------------------------------------------------------------

CZerimoDoc::CZerimoDoc(CDocHost& host)
    : history(std::make_unique<CUpdateMgr>(this, &CZerimoDoc::OnHistoryChanged)), host(host) {}

CZerimoDoc::~CZerimoDoc() = default;

// ---- framework part ------------------------------------------------------------------------------

void CZerimoDoc::SetModifiedFlag(bool flag) {
    // Setting the same flag twice changes nothing, so the title never gets a second "*".
    if (flag == modified) return;
    modified = flag;
    // The title carries one "*" while modified; only a "*" that is there is taken off again.
    if (flag) {
        title += "*";
    } else if (!title.empty() && title.back() == '*') {
        title.pop_back();
    }
    host.RefreshCaption(title);
}

void CZerimoDoc::SetPathName(const std::string& path, bool addToMru) {
    pathName = path;
    // The title follows the file name and keeps the star while the document is modified.
    title = FileNameOf(path) + (modified ? "*" : "");
    if (addToMru) host.AddToRecentFiles(path);
    host.RefreshCaption(title);
}

bool CZerimoDoc::FileExists() const {
    return PathExists(pathName);
}

bool CZerimoDoc::SaveModified() {
    if (!modified) return true;
    std::string name = pathName.empty() ? title : FileNameOf(pathName);
    // The prompt shows the name without the modified star.
    if (!name.empty() && name.back() == '*') name.pop_back();
    switch (host.AskSaveChanges("Save changes to " + name + "?")) {
    case SaveChangesAnswer::Yes:
        // Yes is only as good as the save: a failed or cancelled save keeps the document open.
        return DoFileSave();
    case SaveChangesAnswer::No:
        return true;
    case SaveChangesAnswer::Cancel:
        return false;
    }
    // Any other answer is treated like Cancel.
    return false;
}

bool CZerimoDoc::NewDocument() {
    if (!SaveModified()) return false;
    pathName.clear();
    // The star is added here when an answer of No left the document modified. OnNewDocument's
    // SetModifiedFlag(false) then takes it off again.
    title = std::string("Untitled") + (modified ? "*" : "");
    const bool ok = OnNewDocument();
    host.RefreshCaption(title);
    // The views are updated by the framework's New, not by OnNewDocument: the blank image is
    // drawn at the zoom kept, whichever way New was asked for.
    host.RedrawWindow();
    return ok;
}

bool CZerimoDoc::OpenDocumentFile(const std::string& path, bool addToMru) {
    if (!SaveModified()) return false;
    if (!OnOpenDocument(path)) return false;
    // The document's own spelling of the path, made absolute when it was opened.
    SetPathName(pathName, addToMru);
    return true;
}

// ---- New, Open, Close ----------------------------------------------------------------------------

bool CZerimoDoc::OnNewDocument() {
    pathName.clear();
    SetModifiedFlag(false);
    int w = 0, h = 0;
    host.MainWindowSize(w, h);
    // With no usable window size from the host, the blank page is 640 by 480.
    if (w <= 0 || h <= 0) w = 640, h = 480;
    const SizeF size{float(w), float(h)};
    // Without a source the old bitmap is used. While the previous image is still loaded, the blank
    // takes that image's resolution.
    ImagePtr blank = CreateBlankBitmap(nullptr, PixelFormat24bppRGB, &size);
    bool ok = Image::Usable(blank);
    if (ok) {
        auto g = Graphics::FromImage(blank.get());
        g->Clear(0xFFFFFFFF);
    }
    // The bitmap is replaced even when the blank could not be made. The history then gets a single
    // state, so position 1 of 1 reads as unmodified.
    bitmap = blank;
    current = history->Clear();
    RecordUndoStep();
    if (ok) {
        bitsPerPixel = int(GetPixelFormatSize(bitmap->GetPixelFormat()));
        RefreshFrameCount();
        RefreshTransparency();
    }
    imageLoaded = ok;
    busy = 0;
    // A colour reduction still running for the previous image is stopped.
    quantizer.Stop();
    return imageLoaded;
}

bool CZerimoDoc::OnOpenDocument(const std::string& given) {
    busy = 1;
    // One spelling per file, so that navigation finds the document's file in its folder.
    const std::string path = AbsolutePath(given);
    if (PathExists(path)) {
        frameCount = 0;
        // No undo step is recorded while loading: the history is cleared afterwards and its first
        // state is taken once the EXIF turn has been applied, so undo never brings back the
        // sideways picture. LoadImageFile has already cleared `busy`.
        LoadImageFile(nullptr, path, false);
        if (imageLoaded) {
            navigating = false;
            current = history->Clear();
            if (autoRotate) ApplyExifOrientation();
            RecordUndoStep();
            NotifyImageChanged();
            SetPathName(path, false);
            return true;
        }
    }
    busy = 0;
    // While navigating or in a slide show, a file that fails to open is passed over in the
    // direction of travel. The tenth failure counted in `openRetries` stops both navigation and
    // the slide show.
    if (navigating || slideShow) {
        ++openRetries;
        if (openRetries <= 9) {
            // Passed in the direction of travel: going back, the next file is the one left.
            if (navigatingBack)
                GotoPreviousImage(path);
            else
                GotoNextImage(path);
            return imageLoaded;
        }
        navigating = false;
        slideShow = 0;
    }
    // The flag is cleared first so that NewDocument's SaveModified does not ask to save the
    // document that failed to open.
    SetModifiedFlag(false);
    host.ShowMessage("Failed to open document.\n" + given, MessageIcon::Information);
    NewDocument();
    return false;
}

void CZerimoDoc::OnCloseDocument() {
    // The history drops its states before the document's own pointer, and the pixels go once no
    // state shares them.
    current = history->Clear();
    bitmap.reset();
}

// ---- history -------------------------------------------------------------------------------------

void CZerimoDoc::OnHistoryChanged(CZerimoDoc* doc) {
    const int n = doc->history->Count(), p = doc->history->Position();
    // Redo is possible only when more than one state exists and the position is not the last. For
    // example, 3 states at position 1 give canRedo 1 and not modified, while position 3 of 3 gives
    // canRedo 0 and modified.
    doc->canRedo = (n > 1 && p != n) ? 1 : 0;
    doc->SetModifiedFlag((n > 1 && p != 1) || (p == 1 && doc->history->firstReplaced));
}

void CZerimoDoc::RecordUndoStep() {
    CDocVars state;
    state.bitmap = bitmap;
    // The state holds the same pointer as `bitmap`, so the history and the document share one
    // Image.
    current = history->Push(state);
}

void CZerimoDoc::OnEditUndo() {
    history->Undo();
    TakeHistoryState();
}

void CZerimoDoc::OnEditRedo() {
    history->Redo();
    TakeHistoryState();
}

void CZerimoDoc::TakeHistoryState() {
    // The state's own bitmap comes back: no copy, no property copy, no refit.
    current = history->Current();
    // On an empty history the document keeps its bitmap.
    if (!current.bitmap) return;
    bitmap = current.bitmap;
    RefreshTransparency();
    bitsPerPixel = int(GetPixelFormatSize(bitmap->GetPixelFormat()));
    host.RedrawWindow();
}

// ---- the image -----------------------------------------------------------------------------------

void CZerimoDoc::RefreshFrameCount() {
    frameCount = 0;
    currentFrame = 0;
    if (!bitmap) return;
    const uint32_t dims = bitmap->GetFrameDimensionsCount();
    if (dims == 0) return;
    std::vector<Guid> ids(dims);
    if (bitmap->GetFrameDimensionsList(ids.data(), dims) != Ok) return;
    // Only the first frame dimension is counted. A bitmap without dimensions, or one whose list
    // cannot be read, counts 0 frames.
    frameCount = bitmap->GetFrameCount(ids[0]);
}

void CZerimoDoc::RefreshTransparency() {
    // The preview takes precedence. Without one, GetBitmap is used, which replaces a metafile
    // document's bitmap by a raster copy here.
    const ImagePtr img = previewImage ? previewImage : GetBitmap();
    hasTransparency = HasTransparency(img);
    // The test asks for items that most images lack; that is no error of the image's.
    if (img) img->GetLastStatus();
}

void CZerimoDoc::SetImage(ImagePtr image, bool recordUndo) {
    if (!image) return;
    if (bitmap) {
        // The transparent index names an entry of one palette: it goes only onto an indexed image
        // with that palette, and never replaces the index a colour reduction gave its own result.
        const StoredProperty* found = image->FindProperty(PropertyTagIndexTransparent);
        // The new image's own transparent index is saved before CopyProperties can overwrite it
        // with the old bitmap's.
        const bool hasOwn = found != nullptr;
        const StoredProperty own = hasOwn ? *found : StoredProperty{};
        const bool samePalette = image->Palette().Entries == bitmap->Palette().Entries;
        CopyProperties(*image, *bitmap);
        // The copied index is removed from a non-indexed image, and from an indexed one that had
        // none of its own and a different palette. A saved own index is put back. With the same
        // palette and no own index, the copied one stays.
        if (!IsIndexedPixelFormat(image->GetPixelFormat()) || (!hasOwn && !samePalette)) {
            if (image->FindProperty(PropertyTagIndexTransparent))
                image->RemovePropertyItem(PropertyTagIndexTransparent);
        } else if (hasOwn) {
            image->SetProperty(own);
        }
    } else {
        // With no previous bitmap there are no properties to carry over, only the stamp.
        StampSoftwareTag(*image, "Zerimo");
    }
    // When `image` already is the document's bitmap, the pointer is left as it is.
    if (image != bitmap) bitmap = std::move(image);
    RefreshTransparency();
    RefreshFrameCount();
    bitsPerPixel = int(GetPixelFormatSize(bitmap->GetPixelFormat()));
    // The undo state is recorded after the properties are settled, so undo and redo bring back the
    // image as it was tagged.
    if (recordUndo) RecordUndoStep();
    NotifyImageChanged();
}

ImagePtr CZerimoDoc::GetBitmap() {
    // Only a metafile is converted; a raster bitmap, or no bitmap at all, comes back as it is.
    if (!bitmap || bitmap->GetType() != ImageTypeMetafile) return bitmap;
    const SizeF size{float(bitmap->GetWidth()), float(bitmap->GetHeight())};
    ImagePtr raster = CreateBlankBitmap(bitmap.get(), bitmap->GetPixelFormat(), &size);
    // If the raster copy cannot be made, the metafile itself is returned.
    if (!Image::Usable(raster)) return bitmap;
    auto g = Graphics::FromImage(raster.get());
    // The canvas starts fully transparent, so the parts the metafile does not draw stay clear.
    g->Clear(0x00FFFFFF);
    g->SetCompositingMode(CompositingModeSourceOver);
    g->SetCompositingQuality(CompositingQualityHighSpeed);
    const Rect dest{0, 0, int32_t(size.Width), int32_t(size.Height)};
    g->DrawImage(bitmap.get(), dest, 0, 0, dest.Width, dest.Height, UnitPixel);
    // The document's bitmap becomes the raster copy, so later calls return it without converting
    // again.
    bitmap = raster;
    return bitmap;
}

ImagePtr CZerimoDoc::CreateBlankBitmap(const Image* source, PixelFormat format, const SizeF* size) {
    if (!source) source = bitmap.get();
    // The format falls back to the source's and then to 32bppARGB. For example, a metafile source
    // reporting PixelFormatUndefined ends at 32bppARGB through the next line.
    if (format == PixelFormatUndefined) format = source ? source->GetPixelFormat() : PixelFormat32bppARGB;
    // A metafile has no stored pixel format of its own to copy.
    if (format == PixelFormatUndefined || format == PixelFormatDontCare) format = PixelFormat32bppARGB;
    int32_t w = 0, h = 0;
    // An explicit size wins over the source's; with neither, the requested size is 0 by 0.
    if (size) {
        w = int32_t(size->Width);
        h = int32_t(size->Height);
    } else if (source) {
        w = int32_t(source->GetWidth());
        h = int32_t(source->GetHeight());
    }
    ImagePtr img = Image::CreateBitmap(w, h, format);
    // Resolution is copied only while an image is loaded, so a blank made after a failed load
    // keeps the default.
    if (imageLoaded && source && Image::Usable(img)) {
        img->SetResolution(source->GetHorizontalResolution(), source->GetVerticalResolution());
    }
    return img;
}

void CZerimoDoc::NotifyImageChanged() {
    host.FitWindow();
    host.RedrawWindow();
}

void CZerimoDoc::GetImageSize(uint32_t& width, uint32_t& height) const {
    // The preview, when there is one, decides the reported size; with no image both sides are 0.
    const Image* img = previewImage ? previewImage.get() : bitmap.get();
    width = img ? img->GetWidth() : 0;
    height = img ? img->GetHeight() : 0;
}

ImagePtr CZerimoDoc::CopyRegion(RectF& rect) {
    ImagePtr src = GetBitmap();
    if (!src) return nullptr;
    // The origin is floored and the size ceiled, then the size is clipped to the bitmap's right
    // and bottom edges. For example, X 10.6 and Width 5.2 on a 14-pixel-wide image become X 10 and
    // Width min(6, 4) = 4. The caller's rectangle receives the adjusted values.
    rect.X = std::floor(rect.X);
    rect.Y = std::floor(rect.Y);
    rect.Width = std::ceil(rect.Width);
    rect.Height = std::ceil(rect.Height);
    rect.Width = std::min(rect.Width, float(src->GetWidth()) - rect.X);
    rect.Height = std::min(rect.Height, float(src->GetHeight()) - rect.Y);
    ImagePtr area = src->Clone(rect, PixelFormatDontCare);
    // A failed clone gives null rather than an unusable image.
    if (!Image::Usable(area)) return nullptr;
    return area;
}

bool CZerimoDoc::PasteDib(const uint8_t* dib, size_t size) {
    // Anything shorter than the 40-byte BITMAPINFOHEADER is refused.
    if (!dib || size < 40) return false;
    const uint32_t headerSize = ReadLE32(dib);
    if (headerSize < 40 || headerSize > size) return false;
    const uint16_t bitCount = uint16_t(dib[14] | (dib[15] << 8));
    const uint32_t compression = ReadLE32(dib + 16);
    uint64_t colours = ReadLE32(dib + 32);
    // A biClrUsed of 0 means a full table for up to 8 bits. An 8-bit DIB thus gets 256 entries and
    // its pixels start at 40 + 1024 = 1064. The 64-bit arithmetic keeps a huge biClrUsed from
    // wrapping.
    if (colours == 0 && bitCount <= 8) colours = uint64_t(1) << bitCount;
    uint64_t offset = headerSize + 4 * colours;
    // Bit-field masks follow only the short header; the longer ones hold them inside.
    if (headerSize == 40 && compression == dib::BiBitfields)
        offset = headerSize + 12;
    else if (headerSize == 40 && compression == dib::BiAlphaBitfields)
        offset = headerSize + 16;
    else if (compression == dib::BiBitfields || compression == dib::BiAlphaBitfields)
        offset = headerSize;
    // A header and table that claim more bytes than were given are refused before any pixels are
    // read.
    if (offset > size) return false;
    ImagePtr img = CreateBitmapFromGdiDib(dib, size_t(offset), dib + offset, size - size_t(offset));
    if (!Image::Usable(img)) return false;
    // A paste is an undoable change and takes the current image's properties.
    SetImage(img, true);
    return true;
}

void CZerimoDoc::LoadImageFile(Stream* stream, const std::string& path, bool recordUndo) {
    busy = 0;
    quantizer.Stop();
    frameCount = 0;
    // The viewer may have decoded the file already while the previous image was shown.
    bitmap = stream ? nullptr : host.TakeDecodedImage(path);
    if (!bitmap) bitmap = DecodeImageFile(path, stream);
    // On failure `imageLoaded` is false and `bitmap` keeps whatever the decoder returned.
    if (!Image::Usable(bitmap)) {
        imageLoaded = false;
        return;
    }
    imageLoaded = true;
    bitsPerPixel = int(GetPixelFormatSize(bitmap->GetPixelFormat()));
    currentFrame = 0;
    RefreshFrameCount();
    RefreshTransparency();
    if (recordUndo) RecordUndoStep();
    NotifyImageChanged();
}

void CZerimoDoc::ApplyExifOrientation() {
    if (!bitmap) return;
    const uint32_t size = bitmap->GetPropertyItemSize(kOrientation);
    if (size == 0) {
        // An image without the item is not in error: the property copier would otherwise skip it.
        bitmap->GetLastStatus();
        return;
    }
    // As in CopyProperties: whole words keep the item aligned with its value bytes behind it.
    std::vector<uint64_t> buffer((size + 7) / 8, 0);
    auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
    if (bitmap->GetPropertyItem(kOrientation, size, item) != Ok || item->length == 0) return;
    RotateFlipType op;
    if (!OrientationTurn(static_cast<const uint8_t*>(item->value)[0], op)) return;
    bitmap->RotateFlip(op);
    // The tag is removed once the pixels are turned, so nothing reads it and turns the picture a
    // second time.
    bitmap->RemovePropertyItem(kOrientation);
    host.RedrawWindow();
}

std::string CZerimoDoc::BuildPropertiesReport() {
    std::string report = DescribeFile(pathName);
    // The report is the file's description, followed by the image's properties while a bitmap is
    // held.
    if (bitmap) report += QImageProperties(bitmap.get()).DescribeImage(nullptr);
    return report;
}

} // namespace zerimo
