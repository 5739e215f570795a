// Decoding single pages: what the decoder helper runs, apart from the image layer around it.
#include "io/heif/HeifPages.h"

#include "io/heif/Heif.h"

#include <algorithm>

namespace zerimo {

using namespace imaging;

namespace {

/// One plane as 8-bit samples: the top 8 bits of wider ones.
struct Plane {
    const uint8_t* data = nullptr;
    int stride = 0;
    int shift = 0; // 0: bytes; otherwise 16-bit samples shifted down by this much

    // Example: a 10-bit sample has shift 2, so 1023 becomes 255. The min caps samples above the
    // declared range, so 1100 gives 275 and then 255.
    uint8_t At(int x) const {
        if (shift == 0) return data[x];
        const uint16_t v = reinterpret_cast<const uint16_t*>(data)[x];
        return uint8_t(std::min(255, v >> shift));
    }
};

bool GetPlane(const heif::Image& image, heif_channel channel, Plane& plane) {
    plane.data = image.get_plane(channel, &plane.stride);
    if (!plane.data) return false;
    const int bits = image.get_bits_per_pixel_range(channel);
    // Any range over 8 bits is read as 16-bit storage, keeping its top 8 bits.
    plane.shift = bits > 8 ? bits - 8 : 0;
    return true;
}

} // namespace

Status DecodeHeifItem(heif::Context& ctx, heif_item_id id, Frame& out) {
    heif::ImageHandle handle = ctx.get_image_handle(id);
    const bool alpha = handle.has_alpha_channel();
    // Checks the size given by the handle before decoding, so an oversized image is refused before
    // the library allocates it.
    if (handle.get_width() <= 0 || handle.get_height() <= 0) return InvalidParameter;
    if (uint64_t(handle.get_width()) * uint64_t(handle.get_height()) > MaxFramePixels) return OutOfMemory;
    heif::Image image = handle.decode_image(heif_colorspace_RGB, heif_chroma_undefined);
    // The decoded size, which a rotation in the file may have turned.
    const int width = image.get_width(heif_channel_R), height = image.get_height(heif_channel_R);
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > MaxFramePixels) return GenericError;
    // The G, B and alpha planes must cover the R size, or the row loops below would read past
    // them.
    for (heif_channel c : {heif_channel_G, heif_channel_B})
        if (image.get_width(c) < width || image.get_height(c) < height) return GenericError;
    if (alpha &&
        (image.get_width(heif_channel_Alpha) < width || image.get_height(heif_channel_Alpha) < height))
        return GenericError;

    Plane r, g, b, a;
    if (!GetPlane(image, heif_channel_R, r) || !GetPlane(image, heif_channel_G, g) ||
        !GetPlane(image, heif_channel_B, b) || (alpha && !GetPlane(image, heif_channel_Alpha, a)))
        return GenericError;

    const PixelFormat format = alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    if (Status s = out.pixels.Allocate(uint32_t(width), uint32_t(height), format, false); s != Ok) return s;
    const int o = alpha ? 4 : 3;
    // `a` is default-constructed with shift 0 when there is no alpha, so it does not block the
    // byte-wise path.
    const bool bytes = r.shift == 0 && g.shift == 0 && b.shift == 0 && a.shift == 0;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = out.pixels.Row(uint32_t(y));
        // The per-row copies advance only their own pointers, so r, g, b and a keep the plane
        // starts.
        Plane pr = r, pg = g, pb = b, pa = a;
        pr.data += size_t(y) * r.stride;
        pg.data += size_t(y) * g.stride;
        pb.data += size_t(y) * b.stride;
        if (alpha) pa.data += size_t(y) * a.stride;
        if (bytes) {
            if (alpha) {
                for (int x = 0; x < width; ++x, row += 4) {
                    row[0] = pb.data[x];
                    row[1] = pg.data[x];
                    row[2] = pr.data[x];
                    row[3] = pa.data[x];
                }
            } else {
                for (int x = 0; x < width; ++x, row += 3) {
                    row[0] = pb.data[x];
                    row[1] = pg.data[x];
                    row[2] = pr.data[x];
                }
            }
            continue;
        }
        for (int x = 0; x < width; ++x, row += o) {
            row[0] = pb.At(x);
            row[1] = pg.At(x);
            row[2] = pr.At(x);
            if (alpha) row[3] = pa.At(x);
        }
    }
    out.flags = ImageFlagsColorSpaceRGB | ImageFlagsHasRealPixelSize;
    return Ok;
}

// std::rotate moves the primary id to the front and keeps the rest in order. For example, ids [7,
// 3, 9] with primary 9 become [9, 7, 3]. An unlisted primary leaves the order unchanged.
std::vector<heif_item_id> HeifPageIds(heif::Context& ctx) {
    std::vector<heif_item_id> ids = ctx.get_list_of_top_level_image_IDs();
    if (ids.empty()) return ids;
    const heif_item_id primary = ctx.get_primary_image_ID();
    auto it = std::find(ids.begin(), ids.end(), primary);
    if (it != ids.end()) std::rotate(ids.begin(), it, it + 1);
    return ids;
}

bool IsHeifSignature(const uint8_t* head, size_t size) {
    if (size < 12) return false;
    const heif_filetype_result type = heif_check_filetype(head, 12);
    return type != heif_filetype_no && type != heif_filetype_yes_unsupported;
}

Status DecodeHeifPage(const uint8_t* data, size_t size, uint32_t index, Frame& out, uint32_t& pageCount) {
    // Set to 0 first, so it stays 0 when the library throws before the ids are known.
    pageCount = 0;
    try {
        // A fresh context parses the whole file on every call, even when only one page is wanted.
        heif::Context ctx;
        ctx.read_from_memory_without_copy(data, size);
        const std::vector<heif_item_id> ids = HeifPageIds(ctx);
        pageCount = uint32_t(ids.size());
        if (index >= ids.size()) return InvalidParameter;
        return DecodeHeifItem(ctx, ids[index], out);
    } catch (const heif::Error&) {
        return GenericError;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
}

} // namespace zerimo
