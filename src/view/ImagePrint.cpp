/*
 * Prints one image on one page. The image is first drawn through the optional attributes into a
 * 32-bit ARGB bitmap of its own size. Those pixels are then wrapped as a Qt image and drawn scaled
 * from the top-left of the printable area. Any failed step returns false before anything reaches
 * the printer.
 */
#include "view/ImagePrint.h"

#include "imaging/Graphics.h"
#include "view/ViewMath.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>

namespace zerimo {

using namespace imaging;

bool PrintImage(QPrinter& printer, Image& image, const ImageAttributes* attributes) {
    // The whole image through the pending adjustment, at its own size.
    const int w = int(image.GetWidth()), h = int(image.GetHeight());
    if (w <= 0 || h <= 0) return false;
    // 32-bit ARGB, so the pixels can be wrapped as QImage::Format_ARGB32 below without a
    // conversion.
    auto drawn = Image::CreateBitmap(w, h, PixelFormat32bppARGB);
    if (!Image::Usable(drawn)) return false;
    {
        auto g = Graphics::FromImage(drawn.get());
        g->SetCompositingQuality(CompositingQualityHighQuality);
        g->SetSmoothingMode(SmoothingModeHighQuality);
        g->SetInterpolationMode(InterpolationModeHighQualityBicubic);
        if (g->DrawImage(&image, Rect{0, 0, w, h}, 0, 0, w, h, UnitPixel, attributes) != Ok) return false;
    }
    Surface& px = drawn->ActiveFrameData().pixels;
    // Wraps drawn's memory without copying; drawn stays alive until the painter has finished.
    const QImage page(px.Row(0), int(px.width), int(px.height), px.stride, QImage::Format_ARGB32);
    const QRect printable = printer.pageLayout().paintRectPixels(printer.resolution());
    int outW, outH;
    PrintRectangle(uint32_t(w), uint32_t(h), printable.width(), printable.height(), outW, outH);
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QRect(0, 0, outW, outH), page);
    return painter.end();
}

} // namespace zerimo
