// JPEG through libjpeg-turbo. libjpeg reports errors by calling back, so every library call runs
// inside Guarded(), whose setjmp catches the longjmp of the error handler; the code between the
// setjmp and the library calls keeps no object that needs a destructor.
#include "imaging/Bytes.h"
#include "imaging/Exif.h"
#include "imaging/Icc.h"
#include "imaging/LockedBits.h"
#include "imaging/Stream.h"
#include "imaging/codecs/Codecs.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include <jerror.h>

namespace imaging::codecs {

namespace {

/// This format's codec record.
ImageCodecInfo JpegRecord() {
    // The codec is registered for both reading and writing.
    return BuiltinCodecInfo(ClsidJpegCodec, ImageFormatJPEG, "Built-in JPEG Codec", "JPEG",
                            "*.JPG;*.JPEG;*.JPE;*.JFIF", "image/jpeg", kCodecReadWrite);
}

// Encoders write a dozen scans or so; each scan is a pass over the whole image, and a few bytes
// of arithmetic-coded data can stand for a scan, so a crafted file of hundreds takes minutes.
constexpr int kMaxScans = 100;
// The largest marker payload is 65535 minus the 2-byte length field. Each ICC chunk loses 14 bytes
// to its signature and sequence bytes, and at most 255 chunks exist.
constexpr size_t kMaxMarker = 65533;
constexpr size_t kMaxIccBytes = 255 * (kMaxMarker - 14);
constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint8_t kIccHeader[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

// pub must stay the first member so that the library's jpeg_error_mgr pointer can be cast back to
// the whole struct. status stays GenericError unless Fail sets it.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    Status status = GenericError;
};

// Records why decoding or encoding stopped and jumps back into Guarded, unwinding through libjpeg
// without returning.
[[noreturn]] void Fail(j_common_ptr c, Status status) {
    auto* err = reinterpret_cast<ErrorManager*>(c->err);
    err->status = status;
    std::longjmp(err->jump, 1);
}

// Replaces libjpeg's default error_exit, which would end the process. Only the out-of-memory code
// keeps a status of its own.
[[noreturn]] void OnError(j_common_ptr c) {
    Fail(c, c->err->msg_code == JERR_OUT_OF_MEMORY ? OutOfMemory : GenericError);
}

// libjpeg only warns about missing or damaged entropy data and goes on with grey blocks; such an
// image is not the file's picture, so those warnings end the decode.
void OnMessage(j_common_ptr c, int level) {
    // Non-negative levels are trace messages; only warnings (negative levels) are examined.
    if (level >= 0) return;
    switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        Fail(c, GenericError);
    default:
        break;
    }
}

// Keeps libjpeg from printing anything to stderr.
void Silent(j_common_ptr) {}

// libjpeg calls this periodically during decompression. It stops the decode once the input scan
// count passes kMaxScans.
void OnProgress(j_common_ptr c) {
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxScans)
        Fail(c, GenericError);
}

// Must run, and cinfo.err must point here, before jpeg_create_*, which itself can raise errors
// through this manager.
void InitErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    err.pub.output_message = Silent;
}

/// Runs `body` with the error manager's jump target set; false when libjpeg gave up.
template <class F> bool Guarded(ErrorManager& err, F&& body) {
    // setjmp returns non-zero only when Fail longjmps back, leaving body unfinished. The state
    // lives in the caller, so its destructors still run normally afterwards.
    if (setjmp(err.jump)) return false;
    body();
    return true;
}

// Little-endian encodings matching how EXIF item values are read back with ReadLE16 and ReadLE32.
std::vector<uint8_t> Le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
std::vector<uint8_t> LeRational(uint32_t n, uint32_t d) {
    return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24),
            uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
}

// Only the first item with a given id counts in either lookup.
bool HasItem(const std::vector<StoredProperty>& items, PROPID id) {
    return std::any_of(items.begin(), items.end(), [id](const StoredProperty& p) { return p.id == id; });
}
const StoredProperty* FindItem(const std::vector<StoredProperty>& items, PROPID id) {
    for (const auto& p : items)
        if (p.id == id) return &p;
    return nullptr;
}

/// The colour space a profile declares (bytes 16-19 of its header).
bool ProfileSpaceIs(const std::vector<uint8_t>& icc, const char* space) {
    // Compares four bytes exactly, so RGB must be passed with its trailing space.
    return icc.size() >= 20 && std::memcmp(icc.data() + 16, space, 4) == 0;
}

// ---- decoding ------------------------------------------------------------------------------------

constexpr PROPID kResolutionUnit = 0x0128;
constexpr PROPID kXResolution = 0x011A;
constexpr PROPID kYResolution = 0x011B;

/// The profile of the APP2 "ICC_PROFILE" markers, assembled by sequence number; empty when the
/// markers disagree on their count, repeat or skip a number.
std::vector<uint8_t> AssembleIcc(j_decompress_ptr cinfo) {
    // Each ICC marker holds a 12-byte signature, a 1-based sequence number at byte 12, the chunk
    // count at byte 13, then data. With a count of 3, markers arriving as 2, 1, 3 fill slots 1, 0,
    // 2 and are joined in slot order. A file without ICC markers also yields an empty vector.
    std::vector<const jpeg_marker_struct*> parts;
    unsigned count = 0;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 2 || m->data_length < 14 || std::memcmp(m->data, kIccHeader, 12) != 0)
            continue;
        const unsigned seq = m->data[12], n = m->data[13];
        // Every marker must repeat the count given by the first.
        if (n == 0 || seq == 0 || seq > n || (count != 0 && n != count)) return {};
        if (count == 0) {
            count = n;
            parts.assign(n, nullptr);
        }
        if (parts[seq - 1]) return {};
        parts[seq - 1] = m;
    }
    std::vector<uint8_t> icc;
    for (const jpeg_marker_struct* m : parts) {
        if (!m) return {};
        icc.insert(icc.end(), m->data + 14, m->data + m->data_length);
    }
    return icc;
}

void AddQuantTable(const jpeg_decompress_struct& cinfo, int component, PROPID id,
                   std::vector<StoredProperty>& out) {
    // A greyscale image has one component, so no chrominance table is added for it.
    if (component >= cinfo.num_components) return;
    const int slot = cinfo.comp_info[component].quant_tbl_no;
    if (slot < 0 || slot >= NUM_QUANT_TBLS || !cinfo.quant_tbl_ptrs[slot]) return;
    StoredProperty p{id, PropertyTagTypeShort, {}};
    // 64 entries stored as 16-bit little-endian values make 128 bytes.
    p.value.reserve(128);
    // libjpeg keeps the table in natural (row-major) order already.
    for (int i = 0; i < DCTSIZE2; ++i) {
        const UINT16 q = cinfo.quant_tbl_ptrs[slot]->quantval[i];
        p.value.push_back(uint8_t(q));
        p.value.push_back(uint8_t(q >> 8));
    }
    out.push_back(std::move(p));
}

/// Dots per inch from an EXIF resolution item and its unit; 0 when they give none.
float ExifDpi(const std::vector<StoredProperty>& items, PROPID id) {
    // Unit 2 means inches and 3 means centimetres, with inches assumed when the unit item is
    // absent. For example, 118/1 per centimetre gives 118 × 2.54 = 299.72 dpi. Any other unit, a
    // zero term or a value of 1e7 or more gives 0.
    const StoredProperty* r = FindItem(items, id);
    if (!r || r->type != PropertyTagTypeRational || r->value.size() < 8) return 0;
    const uint32_t n = ReadLE32(r->value.data()), d = ReadLE32(r->value.data() + 4);
    if (n == 0 || d == 0) return 0;
    uint16_t unit = 2;
    if (const StoredProperty* u = FindItem(items, kResolutionUnit);
        u && u->type == PropertyTagTypeShort && u->value.size() >= 2)
        unit = ReadLE16(u->value.data());
    const double dpi = unit == 2 ? double(n) / d : unit == 3 ? double(n) / d * 2.54 : 0;
    return dpi > 0 && dpi < 1e7 ? float(dpi) : 0;
}

enum class Pixels { Gray, Bgr, Cmyk };

// Everything that must be released lives here, outside the Guarded bodies, so a longjmp skips no
// destructor. created ensures that only an initialised cinfo is destroyed.
struct DecodeState {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    bool created = false;
    Pixels kind = Pixels::Bgr;
    bool invertedCmyk = false;
    std::vector<uint8_t> cmykRow;
    std::unique_ptr<IccRowConverter> cmykProfile;
    Frame frame;
    bool announceRows = false; // to the thread's row observer: colour pixels converted by nobody

    ~DecodeState() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

void ReadHeader(DecodeState& st, const std::vector<uint8_t>& bytes) {
    // created is set at once so that a failure later in this call still triggers
    // jpeg_destroy_decompress.
    jpeg_create_decompress(&st.cinfo);
    st.created = true;
    // The memory source reads the caller's vector in place, which Decode keeps alive through its
    // shared_ptr.
    jpeg_mem_src(&st.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // Markers are saved only if they are registered before jpeg_read_header. 0xFFFF keeps APP1
    // (EXIF) and APP2 (ICC) markers whole.
    jpeg_save_markers(&st.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&st.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&st.cinfo, TRUE);
}

// A plain ink model: each channel is (255 - ink) scaled by (255 - black). For example,
// non-inverted C=0, M=255, Y=255, K=0 gives B=0, G=0, R=255. Output is in B, G, R order to match
// the surface.
void CmykToBgr(const uint8_t* in, uint8_t* out, uint32_t count, bool inverted) {
    for (uint32_t i = 0; i < count; ++i, in += 4, out += 3) {
        // Inverted samples already hold the light that is left (255 = no ink).
        const unsigned c = inverted ? in[0] : 255u - in[0], m = inverted ? in[1] : 255u - in[1];
        const unsigned y = inverted ? in[2] : 255u - in[2], k = inverted ? in[3] : 255u - in[3];
        out[0] = uint8_t((y * k + 127) / 255);
        out[1] = uint8_t((m * k + 127) / 255);
        out[2] = uint8_t((c * k + 127) / 255);
    }
}

void ReadPixels(DecodeState& st) {
    jpeg_decompress_struct& cinfo = st.cinfo;
    jpeg_start_decompress(&cinfo);
    Surface& px = st.frame.pixels;
    // The surface was sized from the header or from jpeg_calc_output_dimensions; this guards
    // against start_decompress settling on other dimensions.
    if (cinfo.output_width != px.width || cinfo.output_height != px.height)
        Fail(j_common_ptr(&cinfo), GenericError);
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION y = cinfo.output_scanline;
        // CMYK rows go one at a time through the 4-byte row buffer and are converted into the
        // 3-byte surface row.
        if (st.kind == Pixels::Cmyk) {
            JSAMPROW row = st.cmykRow.data();
            if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) Fail(j_common_ptr(&cinfo), GenericError);
            if (st.cmykProfile)
                st.cmykProfile->Convert(row, px.Row(y), px.width);
            else
                CmykToBgr(row, px.Row(y), px.width, st.invertedCmyk);
            continue;
        }
        // Other kinds decode straight into the surface, up to 16 rows per call. The library may
        // return fewer rows, so y is re-read from output_scanline each pass; a call returning none
        // would otherwise loop forever.
        JSAMPROW rows[16];
        const JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - y);
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = px.Row(y + i);
        if (jpeg_read_scanlines(&cinfo, rows, n) == 0) Fail(j_common_ptr(&cinfo), GenericError);
        // The observer is told how many leading rows are now complete.
        if (st.announceRows)
            if (RowObserver* o = ThreadRowObserver()) o->RowsDecoded(px, cinfo.output_scanline);
    }
}

class Decoder final : public ImageDecoder {
  public:
    const ImageCodecInfo& Info() const override {
        static const ImageCodecInfo i = JpegRecord();
        return i;
    }
    bool Matches(const uint8_t* head, size_t size) const override {
        // The SOI marker followed by the first byte of the next marker.
        return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    }
    std::shared_ptr<Image> Decode(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                  const DecodeOptions& options) const override;
};

std::shared_ptr<Image> Decoder::Decode(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                       const DecodeOptions& options) const {
    if (!bytes || bytes->empty()) return Image::Failed(GenericError);
    DecodeState st;
    InitErrors(st.err);
    // Must be set before ReadHeader calls jpeg_create_decompress.
    st.cinfo.err = &st.err.pub;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = OnProgress;
    if (!Guarded(st.err, [&] { ReadHeader(st, *bytes); })) return Image::Failed(st.err.status);
    // jpeg_create_decompress clears every field except err, so the progress monitor is attached
    // only after ReadHeader.
    st.cinfo.progress = &progress;
    jpeg_decompress_struct& cinfo = st.cinfo;

    const uint32_t width = cinfo.image_width, height = cinfo.image_height;
    if (width == 0 || height == 0) return Image::Failed(GenericError);
    if (uint64_t(width) * height > MaxFramePixels) return Image::Failed(OutOfMemory);

    Frame& frame = st.frame;
    frame.flags = ImageFlagsHasRealPixelSize | ImageFlagsReadOnly;
    PixelFormat format = PixelFormat24bppRGB;
    // Greyscale decodes to 8-bit indices with a grey palette added afterwards. YCbCr and RGB
    // decode to B, G, R bytes, the memory order of 24bppRGB. CMYK and YCCK come out as CMYK, and
    // an Adobe marker means the samples are stored inverted.
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        st.kind = Pixels::Gray;
        format = PixelFormat8bppIndexed;
        frame.flags |= ImageFlagsColorSpaceGRAY;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        cinfo.out_color_space = JCS_EXT_BGR;
        frame.flags |=
            cinfo.jpeg_color_space == JCS_RGB ? ImageFlagsColorSpaceRGB : ImageFlagsColorSpaceYCBCR;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo.out_color_space = JCS_CMYK;
        st.kind = Pixels::Cmyk;
        st.invertedCmyk = cinfo.saw_Adobe_marker;
        frame.flags |=
            cinfo.jpeg_color_space == JCS_CMYK ? ImageFlagsColorSpaceCMYK : ImageFlagsColorSpaceYCCK;
        break;
    default:
        return Image::Failed(GenericError);
    }

    // A caller that needs fewer pixels gets the library's scaled decoding: the inverse DCT makes
    // the smaller picture directly, at a fraction of the work of decoding all and reducing.
    uint32_t outW = width, outH = height;
    // Picks the smallest m for which m/8 of the long side still reaches minimumSize. For a 4000 ×
    // 3000 image with minimum 600: m=1 gives 500 < 600, m=2 gives 1000, so the output is 1000 ×
    // 750. If no m below 8 suffices, the scale stays at full size.
    if (options.minimumSize > 0) {
        const uint64_t longSide = std::max(width, height);
        for (unsigned m = 1; m < 8; ++m) // the smallest m/8 whose long side still covers the size
            if (longSide * m >= uint64_t(options.minimumSize) * 8) {
                cinfo.scale_num = m;
                cinfo.scale_denom = 8;
                break;
            }
        if (!Guarded(st.err, [&] { jpeg_calc_output_dimensions(&cinfo); }))
            return Image::Failed(st.err.status);
        outW = cinfo.output_width, outH = cinfo.output_height;
    }
    if (Status s = frame.pixels.Allocate(outW, outH, format, false); s != Ok) return Image::Failed(s);
    if (st.kind == Pixels::Cmyk) {
        // One 4-byte-per-pixel buffer is reused for every CMYK scanline.
        st.cmykRow.resize(size_t(outW) * 4);
        if (st.cmykRow.size() != size_t(outW) * 4) return Image::Failed(OutOfMemory);
    }

    // Metadata: EXIF first, then what only JFIF says, then the profile and the tables.
    auto& props = frame.properties;
    // Only the first APP1 block carrying the EXIF signature is parsed.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, kExifHeader, 6) == 0) {
            ParseExif(m->data + 6, m->data_length - 6, props); // a damaged block keeps what it could read
            break;
        }
    // JFIF density units 1 (per inch) and 2 (per cm) give real resolutions; unit 0 is only an
    // aspect ratio and is ignored.
    const bool jfifDensity = cinfo.saw_JFIF_marker && (cinfo.density_unit == 1 || cinfo.density_unit == 2) &&
                             cinfo.X_density > 0 && cinfo.Y_density > 0;
    if (jfifDensity) {
        const float scale = cinfo.density_unit == 2 ? 2.54f : 1.0f;
        frame.dpiX = float(cinfo.X_density) * scale;
        frame.dpiY = float(cinfo.Y_density) * scale;
        frame.flags |= ImageFlagsHasRealDPI;
        // EXIF resolution items are created only when EXIF supplied none of the three, translating
        // JFIF unit 1 to EXIF unit 2 (inches) and 2 to 3 (cm).
        if (!HasItem(props, kResolutionUnit) && !HasItem(props, kXResolution) &&
            !HasItem(props, kYResolution)) {
            props.push_back({kResolutionUnit, PropertyTagTypeShort, Le16(cinfo.density_unit == 1 ? 2 : 3)});
            props.push_back({kXResolution, PropertyTagTypeRational, LeRational(cinfo.X_density, 1)});
            props.push_back({kYResolution, PropertyTagTypeRational, LeRational(cinfo.Y_density, 1)});
        }
    } else if (const float x = ExifDpi(props, kXResolution), y = ExifDpi(props, kYResolution);
               x > 0 && y > 0) {
        frame.dpiX = x;
        frame.dpiY = y;
        frame.flags |= ImageFlagsHasRealDPI;
    }

    std::vector<uint8_t> icc = AssembleIcc(&cinfo);
    bool iccApplied = false;
    // If the profile cannot be turned into a converter, the CMYK rows fall back to CmykToBgr and
    // the profile is kept as a property.
    if (options.useIcm && !icc.empty() && st.kind == Pixels::Cmyk) {
        st.cmykProfile = IccRowConverter::Create(icc.data(), icc.size(),
                                                 st.invertedCmyk ? IccRowConverter::Input::InvertedCmyk
                                                                 : IccRowConverter::Input::Cmyk);
        iccApplied = st.cmykProfile != nullptr;
    }
    // The tables are read now but appended to the properties last, after the ICC item.
    std::vector<StoredProperty> tables;
    AddQuantTable(cinfo, 0, PropertyTagLuminanceTable, tables);
    AddQuantTable(cinfo, 1, PropertyTagChrominanceTable, tables);

    // Colour pixels that no profile converts afterwards are final as they are decoded.
    st.announceRows = st.kind == Pixels::Bgr && !(options.useIcm && !icc.empty());
    if (!Guarded(st.err, [&] { ReadPixels(st); })) return Image::Failed(st.err.status);

    // The palette starts as an identity grey ramp. With a usable profile, all 256 levels are
    // passed through it, and the grey-scale flag is cleared if any result is not neutral.
    if (st.kind == Pixels::Gray) {
        frame.palette.Flags = PaletteFlagsGrayScale;
        frame.palette.Entries.resize(256);
        for (uint32_t i = 0; i < 256; ++i)
            frame.palette.Entries[i] = MakeARGB(255, uint8_t(i), uint8_t(i), uint8_t(i));
        if (options.useIcm && !icc.empty()) {
            if (auto conv = IccRowConverter::Create(icc.data(), icc.size(), IccRowConverter::Input::Gray)) {
                uint8_t ramp[256], bgr[256 * 3];
                for (int i = 0; i < 256; ++i) ramp[i] = uint8_t(i);
                conv->Convert(ramp, bgr, 256);
                bool grey = true;
                for (int i = 0; i < 256; ++i) {
                    const uint8_t* c = bgr + i * 3;
                    frame.palette.Entries[size_t(i)] = MakeARGB(255, c[2], c[1], c[0]);
                    grey = grey && c[0] == c[1] && c[1] == c[2];
                }
                if (!grey) frame.palette.Flags = 0;
                iccApplied = true;
            }
        }
    } else if (st.kind == Pixels::Bgr && options.useIcm && !icc.empty()) {
        // BGR pixels are converted in place after decoding; iccApplied records whether that
        // succeeded.
        iccApplied = ApplyIccProfile(frame.pixels, icc.data(), icc.size());
    }
    // A profile that has been applied no longer describes the pixels; keeping it would make the
    // next save and open convert them a second time.
    if (!icc.empty() && !iccApplied)
        props.push_back({PropertyTagICCProfile, PropertyTagTypeUndefined, std::move(icc)});
    for (auto& t : tables) props.push_back(std::move(t));

    return Image::FromFrames(std::move(st.frame), ImageFormatJPEG, {}, nullptr);
}

// ---- encoding ------------------------------------------------------------------------------------

constexpr size_t kOutChunk = 64 * 1024;

// pub must stay first so that the cinfo->dest pointer can be cast back to this struct.
struct StreamDestination {
    jpeg_destination_mgr pub;
    Stream* stream;
    uint8_t* buffer;
};

void InitDestination(j_compress_ptr c) {
    auto* d = reinterpret_cast<StreamDestination*>(c->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kOutChunk;
}

// libjpeg calls this only when the buffer is full, so the whole chunk is written regardless of
// free_in_buffer. A failed write stops compression with Win32Error.
boolean EmptyOutput(j_compress_ptr c) {
    auto* d = reinterpret_cast<StreamDestination*>(c->dest);
    if (!d->stream->Write(d->buffer, kOutChunk)) Fail(j_common_ptr(c), Win32Error);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kOutChunk;
    return TRUE;
}

// Writes only the bytes filled since the last flush, and nothing if none.
void TermDestination(j_compress_ptr c) {
    auto* d = reinterpret_cast<StreamDestination*>(c->dest);
    const size_t n = kOutChunk - d->pub.free_in_buffer;
    if (n && !d->stream->Write(d->buffer, n)) Fail(j_common_ptr(c), Win32Error);
}

// Converted rows are fetched one at a time as 24bppRGB through a lock on the image itself.
enum class Source { Gray, Bgr, Bgrx, Converted };

// Held outside the Guarded body for the same reason as DecodeState. greyOf maps palette indices to
// grey levels for the Gray source.
struct EncodeState {
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    bool created = false;
    StreamDestination dest{};
    std::vector<uint8_t> outBuffer;
    std::vector<uint8_t> row;
    uint8_t greyOf[256] = {};
    Source source = Source::Bgr;
    const Surface* pixels = nullptr;
    Image* image = nullptr;
    int quality = 75;
    float dpiX = 96, dpiY = 96;
    std::vector<uint8_t> exif;
    const std::vector<uint8_t>* icc = nullptr;
    Status rowStatus = Ok;

    ~EncodeState() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

// The JFIF density is a non-zero 16-bit value: 96.4 dpi becomes 96, 0 becomes 1 and 1e6 becomes
// 65535.
UINT16 Density(float dpi) {
    return UINT16(std::clamp(std::lround(double(dpi)), 1l, 65535l));
}

void Compress(EncodeState& st) {
    jpeg_compress_struct& cinfo = st.cinfo;
    jpeg_create_compress(&cinfo);
    st.created = true;
    // The destination is installed after jpeg_create_compress because creation clears the struct's
    // fields apart from err.
    st.dest.pub.init_destination = InitDestination;
    st.dest.pub.empty_output_buffer = EmptyOutput;
    st.dest.pub.term_destination = TermDestination;
    st.dest.buffer = st.outBuffer.data();
    cinfo.dest = &st.dest.pub;

    const Surface& px = *st.pixels;
    // The input description must be complete before jpeg_set_defaults, which chooses the JPEG
    // colour space from in_color_space.
    cinfo.image_width = px.width;
    cinfo.image_height = px.height;
    switch (st.source) {
    case Source::Gray:
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
        break;
    case Source::Bgrx:
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
        break;
    default:
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
        break;
    }
    jpeg_set_defaults(&cinfo);
    // Forcing baseline limits the quantisation tables to 8-bit values.
    jpeg_set_quality(&cinfo, st.quality, TRUE);
    if (st.source != Source::Gray) {
        // Luma is sampled 2×2 and both chroma components 1×1, which gives 4:2:0.
        cinfo.comp_info[0].h_samp_factor = 2; // 4:2:0
        cinfo.comp_info[0].v_samp_factor = 2;
        for (int i = 1; i < 3; ++i) cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    }
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = Density(st.dpiX);
    cinfo.Y_density = Density(st.dpiY);

    // Markers can only be written between jpeg_start_compress and the first scanline. The library
    // splits the ICC profile into APP2 chunks.
    jpeg_start_compress(&cinfo, TRUE);
    if (!st.exif.empty()) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, st.exif.data(), unsigned(st.exif.size()));
    if (st.icc) jpeg_write_icc_profile(&cinfo, st.icc->data(), unsigned(st.icc->size()));

    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION y = cinfo.next_scanline;
        JSAMPROW row;
        if (st.source == Source::Bgr || st.source == Source::Bgrx) {
            row = const_cast<JSAMPROW>(px.Row(y)); // libjpeg reads input rows only
        } else if (st.source == Source::Gray) {
            const uint8_t* in = px.Row(y);
            // Each palette index is replaced by the grey level recorded for it.
            for (uint32_t x = 0; x < px.width; ++x) st.row[x] = st.greyOf[in[x]];
            row = st.row.data();
        } else {
            BitmapData buffer;
            buffer.Scan0 = st.row.data();
            buffer.Stride = int32_t(st.row.size());
            const Rect r{0, int32_t(y), int32_t(px.width), 1};
            {
                // Gone before a failure jumps out of libjpeg.
                LockedBits lock(*st.image, ImageLockModeRead | ImageLockModeUserInputBuf, PixelFormat24bppRGB,
                                &r, buffer);
                st.rowStatus = lock.status();
            }
            // Fail longjmps, so the status is copied out and the lock released in the block above
            // before it is called.
            if (st.rowStatus != Ok) Fail(j_common_ptr(&cinfo), st.rowStatus);
            row = st.row.data();
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
}

/// The image's items as an EXIF block that fits one APP1 marker, with the resolution items
/// brought in line with the resolution written to the JFIF header.
std::vector<uint8_t> ExifFor(const Image& image, float dpiX, float dpiY) {
    // Resolution items are rewritten only if the image already has one, always in inches, matching
    // the JFIF density written alongside.
    std::vector<StoredProperty> items = image.Properties();
    if (HasItem(items, kResolutionUnit) || HasItem(items, kXResolution) || HasItem(items, kYResolution)) {
        auto rational = [](float dpi) {
            const double v = double(dpi);
            // A whole dpi is stored as n/1; any other value in thousandths, for example 72.5 as
            // 72500/1000.
            return v == std::floor(v) ? LeRational(uint32_t(v), 1)
                                      : LeRational(uint32_t(std::lround(v * 1000)), 1000);
        };
        auto set = [&items](PROPID id, uint16_t type, std::vector<uint8_t> value) {
            for (auto& p : items)
                if (p.id == id) {
                    p = {id, type, std::move(value)};
                    return;
                }
            items.push_back({id, type, std::move(value)});
        };
        set(kResolutionUnit, PropertyTagTypeShort, Le16(2));
        set(kXResolution, PropertyTagTypeRational, rational(dpiX));
        set(kYResolution, PropertyTagTypeRational, rational(dpiY));
    }
    std::vector<uint8_t> block = BuildExif(items);
    // A block too large for one marker loses its largest items (maker notes, usually) one by one.
    while (block.size() + sizeof kExifHeader > kMaxMarker && !items.empty()) {
        auto largest = std::max_element(items.begin(), items.end(), [](const auto& a, const auto& b) {
            return a.value.size() < b.value.size();
        });
        items.erase(largest);
        block = BuildExif(items);
    }
    if (block.empty()) return {};
    block.insert(block.begin(), kExifHeader, kExifHeader + sizeof kExifHeader);
    return block;
}

class Encoder final : public ImageEncoder {
  public:
    const ImageCodecInfo& Info() const override {
        static const ImageCodecInfo i = JpegRecord();
        return i;
    }
    Status Encode(Image& image, Stream& out, const EncoderParameters* params) const override;
};

Status Encoder::Encode(Image& image, Stream& out, const EncoderParameters* params) const {
    EncodeState st;
    uint32_t quality = 75;
    // Quality defaults to 75 when the parameter is absent; values above 100 are rejected.
    if (EncoderParameters::FindLong(params, EncoderQuality, quality) && quality > 100)
        return InvalidParameter;
    st.quality = int(quality);
    st.image = &image;
    st.dpiX = image.GetHorizontalResolution();
    st.dpiY = image.GetVerticalResolution();

    Surface rendered;
    // Metafiles are rendered to a temporary surface; bitmaps encode the active frame's pixels in
    // place.
    if (image.GetType() == ImageTypeMetafile && image.Metafile()) {
        if (Status s = image.Metafile()->Render(image.GetWidth(), image.GetHeight(), rendered); s != Ok)
            return s;
        st.pixels = &rendered;
    } else if (image.GetType() == ImageTypeBitmap && !image.ActiveFrameData().pixels.Empty()) {
        st.pixels = &image.ActiveFrameData().pixels;
    } else {
        return InvalidParameter;
    }
    const Surface& px = *st.pixels;
    if (px.width > JPEG_MAX_DIMENSION || px.height > JPEG_MAX_DIMENSION) return InvalidParameter;

    const ColorPalette& palette = image.Palette();
    // An indexed image is written as greyscale only if every palette entry is neutral; the red
    // channel then gives each index's level.
    const bool greyPalette = px.format == PixelFormat8bppIndexed && palette.Count() > 0 &&
                             std::all_of(palette.Entries.begin(), palette.Entries.end(), [](ARGB c) {
                                 return RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c);
                             });
    if (greyPalette) {
        st.source = Source::Gray;
        for (uint32_t i = 0; i < palette.Count() && i < 256; ++i) st.greyOf[i] = RedOf(palette.Entries[i]);
    } else if (px.format == PixelFormat24bppRGB) {
        st.source = Source::Bgr;
    } else if (px.format == PixelFormat32bppRGB || px.format == PixelFormat32bppARGB) {
        st.source = Source::Bgrx; // the alpha byte is ignored
    } else if (&px == &rendered) {
        return InvalidParameter;
    } else {
        st.source = Source::Converted;
    }
    // A 24bppRGB stride is wide enough for both the grey row (1 byte per pixel) and a converted
    // row.
    st.row.resize(size_t(DefaultStride(px.width, PixelFormat24bppRGB)));
    st.outBuffer.resize(kOutChunk);
    st.dest.stream = &out;

    st.exif = ExifFor(image, st.dpiX, st.dpiY);
    // Only a profile of the written colour space describes the file's pixels; 255 markers is the
    // most a profile can be split into.
    if (const StoredProperty* p = image.FindProperty(PropertyTagICCProfile);
        p && p->value.size() <= kMaxIccBytes &&
        ProfileSpaceIs(p->value, st.source == Source::Gray ? "GRAY" : "RGB "))
        st.icc = &p->value;

    // The error manager is installed before Compress calls jpeg_create_compress inside the guard.
    InitErrors(st.err);
    st.cinfo.err = &st.err.pub;
    return Guarded(st.err, [&] { Compress(st); }) ? Ok : st.err.status;
}

} // namespace

// Each codec is a single shared instance with no per-call state; all state lives in locals of
// Decode and Encode.
const ImageDecoder& JpegDecoder() {
    static const Decoder d;
    return d;
}
const ImageEncoder& JpegEncoder() {
    static const Encoder e;
    return e;
}

} // namespace imaging::codecs
