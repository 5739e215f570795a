/*
 * Burns a colour matrix and gamma into pixels without drawing. BakeAdjustmentInto rejects
 * unsupported formats, copies the matrix into Coefficients, builds a gamma table, and locks both
 * bitmaps. Each band of rows from ParallelRows then goes row by row. It splits the row into R, G,
 * B and A byte planes and, for a non-identity matrix, runs TransformRow on them. The build of
 * TransformRow is chosen once, by AVX2 support, on the first call. Gamma is then looked up for the
 * colours only, any pixel that is not opaque is blended over the background, and the row is
 * written back as BGR or BGRA.
 */
#include "ops/Bake.h"

#include "imaging/LockedBits.h"
#include "imaging/Parallel.h"
#include "imaging/PixelArithmetic.h"
#include "ops/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zerimo {

using namespace imaging;

namespace {

using pixel::Over;

// Rows 0 to 3 weight r, g, b and a, and row 4 is added. Column j gives output channel j.
struct Coefficients {
    float m[5][4];
};

// out = in x m per channel, the products summed in the drawing's order, then clamped and rounded
// to bytes. The colour bytes are first made fractions as the drawing makes them (v / 255). Without
// an alpha plane every alpha is 1, and only the colour channels are computed.
ZERIMO_INLINE void TransformRow(uint8_t* const* bytes, float* const* in, bool alpha, const Coefficients& k,
                                int n) {
    for (int c = 0; c < (alpha ? 4 : 3); ++c) {
        const uint8_t* __restrict s = bytes[c];
        float* __restrict f = in[c];
        for (int x = 0; x < n; ++x) f[x] = float(s[x]) / 255.0f;
    }
    const float* __restrict r = in[0];
    const float* __restrict g = in[1];
    const float* __restrict b = in[2];
    const float* __restrict a = in[3];
    for (int j = 0; j < (alpha ? 4 : 3); ++j) {
        const float m0 = k.m[0][j], m1 = k.m[1][j], m2 = k.m[2][j], m3 = k.m[3][j], m4 = k.m[4][j];
        uint8_t* __restrict o = bytes[j];
        if (alpha) {
            for (int x = 0; x < n; ++x) {
                float v = r[x] * m0 + g[x] * m1 + b[x] * m2 + a[x] * m3 + m4;
                v = v < 0.0f ? 0.0f : v;
                v = v > 1.0f ? 1.0f : v;
                // Example: v = 0.5 gives 127.5 + 0.5, which truncates to 128.
                o[x] = uint8_t(int(v * 255.0f + 0.5f));
            }
        } else {
            for (int x = 0; x < n; ++x) {
                // With no alpha plane, a is 1, so its weight m3 is added as is.
                float v = r[x] * m0 + g[x] * m1 + b[x] * m2 + m3 + m4;
                v = v < 0.0f ? 0.0f : v;
                v = v > 1.0f ? 1.0f : v;
                o[x] = uint8_t(int(v * 255.0f + 0.5f));
            }
        }
    }
}
// The same body, inlined under the AVX2 target attribute, so the compiler can vectorise these
// loops wider.
ZERIMO_AVX2 void TransformRowAvx2(uint8_t* const* bytes, float* const* in, bool alpha, const Coefficients& k,
                                  int n) {
    TransformRow(bytes, in, alpha, k, n);
}
void TransformRowBase(uint8_t* const* bytes, float* const* in, bool alpha, const Coefficients& k, int n) {
    TransformRow(bytes, in, alpha, k, n);
}

} // namespace

Status BakeAdjustmentInto(Image& dst, Image& src, const ImageAttributes& attributes) {
    const PixelFormat sf = src.GetPixelFormat(), df = dst.GetPixelFormat();
    if (sf != PixelFormat24bppRGB && sf != PixelFormat32bppRGB && sf != PixelFormat32bppARGB)
        return NotImplemented;
    if (df != PixelFormat24bppRGB && df != PixelFormat32bppARGB) return NotImplemented;
    if (src.GetType() != ImageTypeBitmap || dst.GetType() != ImageTypeBitmap) return NotImplemented;
    const uint32_t w = src.GetWidth(), h = src.GetHeight();
    if (dst.GetWidth() != w || dst.GetHeight() != h) return InvalidParameter;
    const ColorAdjustment& a = attributes.BitmapAdjustment();
    // Only the default matrix flags are reproduced here; other flags return NotImplemented before
    // anything is written.
    if (a.matrixEnabled && a.flags != ColorMatrixFlagsDefault) return NotImplemented;

    // TransformRow runs only when a non-identity matrix is enabled; gamma runs only for a value
    // other than 1.
    const bool matrix = a.matrixEnabled && !a.matrix.IsIdentity();
    const bool gamma = a.gammaEnabled && a.gamma != 1.0f;
    Coefficients k;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) k.m[i][j] = a.matrix.m[i][j];
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = gamma ? uint8_t(std::lround(std::pow(i / 255.0, double(a.gamma)) * 255.0)) : uint8_t(i);
    // An opaque source under a matrix that keeps alpha: every alpha in and out is 1.
    const bool alphaPlane = sf == PixelFormat32bppARGB || a.matrix.m[0][3] != 0 || a.matrix.m[1][3] != 0 ||
                            a.matrix.m[2][3] != 0 || a.matrix.m[3][3] != 1 || a.matrix.m[4][3] != 0;
    // Chosen once per process, on the first call.
    static const auto transform = CpuHasAvx2() ? TransformRowAvx2 : TransformRowBase;

    LockedBits inLock(src, ImageLockModeRead, sf);
    if (!inLock.ok()) return inLock.status();
    LockedBits outLock(dst, ImageLockModeWrite, df);
    if (!outLock.ok()) return outLock.status();
    const BitmapData &in = inLock.data(), &out = outLock.data();
    const int sb = sf == PixelFormat24bppRGB ? 3 : 4, db = df == PixelFormat24bppRGB ? 3 : 4;
    const bool sourceAlpha = sf == PixelFormat32bppARGB;
    // What the cleared target holds: transparent white, which a 24-bit target stores as white.
    const ARGB background = db == 4 ? 0x00FFFFFFu : 0xFFFFFFFFu;
    // Each band allocates its own float and byte planes, so bands share only the read-only tables
    // and the locked bitmaps.
    ParallelRows(int(h), uint64_t(w) * h, [&](int first, int last) {
        std::vector<float> planes(size_t(w) * 4);
        std::vector<uint8_t> bytes(size_t(w) * 4);
        float* f[4] = {planes.data(), planes.data() + w, planes.data() + 2 * size_t(w),
                       planes.data() + 3 * size_t(w)};
        uint8_t* o[4] = {bytes.data(), bytes.data() + w, bytes.data() + 2 * size_t(w),
                         bytes.data() + 3 * size_t(w)};
        for (int y = first; y < last; ++y) {
            const uint8_t* s = static_cast<const uint8_t*>(in.Scan0) + ptrdiff_t(y) * in.Stride;
            uint8_t* d = static_cast<uint8_t*>(out.Scan0) + ptrdiff_t(y) * out.Stride;
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = s + size_t(x) * sb;
                // Memory order is B, G, R(, A). A source without an alpha channel gets alpha 255,
                // so the fourth byte of 32bppRGB is never read.
                o[0][x] = p[2], o[1][x] = p[1], o[2][x] = p[0], o[3][x] = sourceAlpha ? p[3] : 255;
            }
            if (matrix) transform(o, f, alphaPlane, k, int(w));
            for (uint32_t x = 0; x < w; ++x, d += db) {
                // Gamma applies to the colours after the matrix; alpha goes through unchanged.
                ARGB c = MakeARGB(o[3][x], lut[o[0][x]], lut[o[1][x]], lut[o[2][x]]);
                // Only pixels that are not fully opaque are blended over the background; opaque
                // ones are written as computed.
                if (AlphaOf(c) != 255) c = Over(c, background);
                d[0] = BlueOf(c);
                d[1] = GreenOf(c);
                d[2] = RedOf(c);
                // A 24-bit target has no alpha byte, so only the blended colour is kept.
                if (db == 4) d[3] = AlphaOf(c);
            }
        }
    });
    return Ok;
}

} // namespace zerimo
