#pragma once
/// The platform codecs, one folder each, which also holds the codec's record. The registry
/// (CodecRegistry.cpp) lists them in the platform's order; adding a format touches its folder and
/// that list.

#include "imaging/Codec.h"

namespace imaging::codecs {

const ImageDecoder& BmpDecoder();
const ImageEncoder& BmpEncoder();
const ImageDecoder& JpegDecoder();
const ImageEncoder& JpegEncoder();
const ImageDecoder& GifDecoder();
const ImageEncoder& GifEncoder();
const ImageDecoder& TiffDecoder();
const ImageEncoder& TiffEncoder();
const ImageDecoder& PngDecoder();
const ImageEncoder& PngEncoder();
const ImageDecoder& IcoDecoder();

/// A built-in codec's record; each codec's folder holds its own.
ImageCodecInfo BuiltinCodecInfo(const Guid& clsid, const Guid& format, const char* name, const char* desc,
                                const char* ext, const char* mime, uint32_t flags);
/// Decoder, encoder and raster: the flags of a format read and written alike.
constexpr uint32_t kCodecReadWrite =
    ImageCodecFlagsEncoder | ImageCodecFlagsDecoder | ImageCodecFlagsSupportBitmap;

} // namespace imaging::codecs
