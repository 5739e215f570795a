#pragma once
/// The page-by-page side of the HEIF/AVIF reader, shared by the in-process reader and the decoder
/// helper. The library's C++ wrapper throws heif::Error from these; callers catch it.

#include "imaging/Image.h"

#include <libheif/heif_cxx.h>

#include <vector>

namespace zerimo {

/// The top-level images as pages: the primary image first, the others in the file's order.
std::vector<heif_item_id> HeifPageIds(heif::Context& ctx);

/// One image of an open context as 24 bpp RGB, or 32 bpp ARGB with alpha.
imaging::Status DecodeHeifItem(heif::Context& ctx, heif_item_id id, imaging::Frame& out);

} // namespace zerimo
