#pragma once
/// One image on one printed page.

#include "imaging/Image.h"
#include "imaging/ImageAttributes.h"

class QPrinter;

namespace zerimo {

/// Prints all of `image`, drawn through `attributes` (null for none) at its own size, on one page
/// of `printer`: from the top-left corner of the printable area, as large as that area allows with
/// the image's proportions. False when nothing could be drawn or the printer refused the page.
bool PrintImage(QPrinter& printer, imaging::Image& image, const imaging::ImageAttributes* attributes);

} // namespace zerimo
