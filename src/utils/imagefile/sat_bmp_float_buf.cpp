/*
 * Holds an image in one of three pixel formats and answers texture lookups at a point, by bilinear
 * blend, or as the mean over a box. loadFile and initFromImage fill the pixels, sizes and windows;
 * prepareFiltering then turns the decoded pixels into running means. filteredLookup reads those
 * means at the corners of its footprint through integral, prefixSum and cornerSum, while the other
 * two lookups read pixels through fetch. The transfer function has to be set before loading and
 * table building, because either step may bake its effect into what it stores.
 */
#include "utils/imagefile/sat_bmp_float_buf.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>
#include <vector>

#include "utils/imagefile/bitmap_buffer_type.h"
#include "utils/core/c_string.h"
#include "utils/core/error_code.h"
#include "utils/imagefile/image_file.h"
#include "utils/image/img_buffer.h"
#include "utils/image/img_error.h"
#include "utils/image/img_info.h"
#include "utils/core/memory_tag_guard.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/core/transfer_function.h"

using ZUtils::AColor;

namespace {

constexpr AColor kSatZero{0.0f, 0.0f, 0.0f, 0.0f};

// The % operator truncates toward zero, so a negative index can leave a negative remainder that
// needs one more period: with size 4, -1 gives -1 and then 3, while 5 gives 1. The size must not
// be 0.
int64_t satWrap(int64_t i, int64_t size) {
  const int64_t k = i % size;
  return k < 0 ? k + size : k;
}

// Source pixel i of initFromImage in layouts 1 and 2, alpha aside.
template <class P>
AColor satPlaneColour(const void* colors, size_t i) {
  const auto* q = static_cast<const uint8_t*>(colors) + 4 * i;
  if constexpr (std::is_same_v<P, ZUtils::RGB32Bmp>) {
    return AColor(float(q[0]) / 255.0f, float(q[1]) / 255.0f, float(q[2]) / 255.0f, 1.0f);
  } else if constexpr (std::is_same_v<P, ZUtils::RGBE32Bmp<0>>) {
    if (q[3] == 0) return AColor(0.0f, 0.0f, 0.0f, 1.0f);
    // The 136 is the exponent bias of 128 plus 8 for mantissas stored as whole bytes: byte 128
    // with exponent 129 gives 128 x 2^-7 = 1.
    const float s = float(std::ldexp(1.0, int(q[3]) - 136));
    return AColor(float(q[2]) * s, float(q[1]) * s, float(q[0]) * s, 1.0f);
  } else {
    const float* f = static_cast<const float*>(colors) + 3 * i;
    return AColor(f[0], f[1], f[2], 1.0f);
  }
}

// Source pixel i of initFromImage in layout 0.
template <class P>
AColor satOwnPixel(const void* pixels, size_t i) {
  if constexpr (std::is_same_v<P, ZUtils::RGB32Bmp>) {
    const uint32_t p = static_cast<const uint32_t*>(pixels)[i];
    return AColor(float(p >> 16 & 255) / 255.0f, float(p >> 8 & 255) / 255.0f, float(p & 255) / 255.0f,
                  float(p >> 24) / 255.0f);
  } else if constexpr (std::is_same_v<P, ZUtils::RGBE32Bmp<0>>) {
    const auto* q = static_cast<const uint8_t*>(pixels) + 4 * i;
    if (q[3] == 0) return AColor(0.0f, 0.0f, 0.0f, 1.0f);
    const float s = float(std::ldexp(1.0, int(q[3]) - 136));
    return AColor(float(q[0]) * s, float(q[1]) * s, float(q[2]) * s, 1.0f);
  } else {
    const float* f = static_cast<const float*>(pixels) + 4 * i;
    return AColor(f[0], f[1], f[2], f[3]);
  }
}

}  // namespace

template <class P>
SATBmpFloatBuf<P>::SATBmpFloatBuf(ZUtils::TransferFunction* transfer, int unsignedColorSource)
    : unsignedColorSource(unsignedColorSource) {
  setTransferFunction(transfer);
}

template <class P>
SATBmpFloatBuf<P>::~SATBmpFloatBuf() {
  freeMem();
}

template <class P>
void SATBmpFloatBuf<P>::setTransferFunction(ZUtils::TransferFunction* transfer) {
  decoder.setTransferFunction<P>(transfer);
}

template <class P>
void SATBmpFloatBuf<P>::freeMem() {
  source.freeMem();
  table.freeMem();
  // Zero sizes also keep a later resize to the former size from being taken for a no-op.
  width = height = 0;
}

template <class P>
void SATBmpFloatBuf<P>::setWholeWindows() {
  windowMapping = ZUtils::TextureWindow{};
  windowMapping.displayWidth = windowMapping.dataWidth = width;
  windowMapping.displayHeight = windowMapping.dataHeight = height;
}

template <class P>
void SATBmpFloatBuf<P>::applyInPlaceTransfer() {
  // Formats of the in-place kind get the curve burned into their stored pixels, so this must run
  // just once per fill; a second pass would apply the curve twice.
  if constexpr (P::kTransfer == ZUtils::TransferKind::kInPlace) {
    if (!decoder.transfer || source.isEmpty()) return;
    for (int y = 0; y < height; ++y)
      ZUtils::PixelDecoder::transferRunInPlace<P>(&decoder.transfer, source.getPixelPtr(0, y), width);
  }
}

template <class P>
void SATBmpFloatBuf<P>::loadFile(ZUtils::ErrorCode& error, const char* fileName, const char* layers,
                                 const char* layerMode, ZUtils::ProgressCallback*, int option) {
  ZUtils::MemoryTagGuard tag(1);
  // The table describes the image it was built from.
  table.freeMem();
  IMGINFO info;
  error = LoadImageFile(fileName, layers, layerMode, &source, &info);
  if (error.code()) {
    freeMem();
    return;
  }
  width = info.width;
  height = info.height;
  valueScale = 1.0f;
  setWholeWindows();
  // Windows are x, y, width, height. A data window with both sizes 0 counts as absent, and the
  // whole-image windows set just above stay.
  if (option != 0 && (info.dataWindow[2] != 0 || info.dataWindow[3] != 0)) {
    windowMapping.dataX = info.dataWindow[0];
    windowMapping.dataY = info.dataWindow[1];
    windowMapping.dataWidth = info.dataWindow[2];
    windowMapping.dataHeight = info.dataWindow[3];
    windowMapping.displayX = info.displayWindow[0];
    windowMapping.displayY = info.displayWindow[1];
    windowMapping.displayWidth = info.displayWindow[2];
    windowMapping.displayHeight = info.displayWindow[3];
    windowMapping.windowsDiffer = std::equal(info.dataWindow, info.dataWindow + 4, info.displayWindow) ? 0 : 1;
  }
  applyInPlaceTransfer();
  error = ZUtils::ErrorCode();
}

template <class P>
void SATBmpFloatBuf<P>::initFromImage(ZUtils::ErrorCode& error, const void* pixels, int w, int h, int layout) {
  // A negative layout reads as one alpha per pixel, as the mip-map buffers do.
  if (layout < 0) layout = 2;
  const auto* planes = static_cast<const ZUtils::ColorAlphaPlanes*>(pixels);
  // The check comes before anything is freed, so bad input leaves the earlier image and table
  // usable. Layout 0 is tested first because pixels then points at plain pixels, not at a
  // ColorAlphaPlanes, and must not be read as one.
  if (!pixels || (layout != 0 && !planes->colors)) {
    error = ZUtils::makeImgError(ZUtils::kImgErrorFileFormat);
    return;
  }
  ZUtils::MemoryTagGuard tag(1);
  table.freeMem();
  source.freeMem();
  source.setSize(w, h);
  if (!source.allocate()) {
    source.freeMem();
    error = ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
    return;
  }
  // Counts source pixels straight across row ends, so the input has to be tightly packed: with w =
  // 4, pixel (1, 2) is number 9.
  size_t i = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, ++i) {
      AColor c;
      if (layout == 0) {
        c = satOwnPixel<P>(pixels, i);
      } else {
        c = satPlaneColour<P>(planes->colors, i);
        if (planes->alphas && !std::is_same_v<P, ZUtils::RGBE32Bmp<0>>) {
          const size_t k = layout == 1 ? 0 : i;
          if constexpr (std::is_same_v<P, ZUtils::RGB32Bmp>)
            c.alpha = float(static_cast<const uint8_t*>(planes->alphas)[k]) / 255.0f;
          else
            c.alpha = static_cast<const float*>(planes->alphas)[k];
        }
      }
      source.setPixel(x, y, c);
    }
  width = w;
  height = h;
  valueScale = 1.0f;
  setWholeWindows();
  applyInPlaceTransfer();
  error = ZUtils::ErrorCode();
}

// Fills alpha with a weighted brightness of the stored pixels, without the decoder's transfer
// function: (1, 0.5, 0) gives 0.3 + 0.295 = 0.595. An existing table is not rebuilt, so call this
// before prepareFiltering.
template <class P>
void SATBmpFloatBuf<P>::alphaFromLuminance() {
  if (source.isEmpty()) return;
  if constexpr (!std::is_same_v<P, ZUtils::RGBE32Bmp<0>>) {
    for (int y = 0; y < height; ++y) {
      const P* row = source.getPixelPtr(0, y);
      for (int x = 0; x < width; ++x)
        if (double(row[x].decode().alpha) < 0.999999) return;
    }
  }
  for (int y = 0; y < height; ++y) {
    P* row = source.getPixelPtr(0, y);
    for (int x = 0; x < width; ++x) {
      AColor c = row[x].decode();
      c.alpha = 0.3f * c.color.r + 0.59f * c.color.g + 0.11f * c.color.b;
      row[x].store(c);
    }
  }
}

// Builds the table in one pass, each sum being the pixel plus the sums above and to the left,
// minus the part those two share. For the rows 1, 2 and 3, 4 the last sum is 4 + 3 + 4 - 1 = 10,
// stored as the mean 2.5. An existing table is left as it is.
template <class P>
void SATBmpFloatBuf<P>::prepareFiltering(int build) {
  if (source.isEmpty() || build == 0 || !table.isEmpty()) return;
  ZUtils::MemoryTagGuard tag(1);
  table.setSize(width, height);
  if (!table.allocate()) return;
  std::vector<double> above;
  try {
    above.assign(size_t(width) * 4, 0.0);
  } catch (const std::bad_alloc&) {
    // An allocated but unfilled table would pass for a finished one in filteredLookup, so it has
    // to go.
    table.freeMem();
    return;
  }
  const bool formula = decoder.applyTransfer != 0 && decoder.transfer;
  for (int y = 0; y < height; ++y) {
    const P* row = source.getPixelPtr(0, y);
    auto* out = table.getPixelPtr(0, y);
    double left[4] = {}, upLeft[4] = {};
    for (int x = 0; x < width; ++x) {
      AColor c = row[x].decode();
      if (formula) decoder.transfer->applyTo(c);
      const double area = double(x + 1) * double(y + 1);
      for (int k = 0; k < 4; ++k) {
        // The previous row's sum must be read before this pixel's sum replaces it in the same
        // slot; it then serves as upLeft for the next column.
        const double up = above[size_t(x) * 4 + k];
        const double s = double(c[k]) + ((up + left[k]) - upLeft[k]);
        upLeft[k] = up;
        above[size_t(x) * 4 + k] = s;
        left[k] = s;
        out[x].data.c[k] = s / area;
      }
    }
  }
}

template <class P>
void SATBmpFloatBuf<P>::cornerSum(int x, int y, double out[4]) {
  const auto& e = *table.getPixelPtr(x, y);
  // Undoes the division in prepareFiltering: a mean of 2.5 at (1, 1) times 4 gives back 10. Both
  // indices must lie inside the image.
  const double area = double(x + 1) * double(y + 1);
  for (int k = 0; k < 4; ++k) out[k] = e.data.c[k] * area;
}

template <class P>
void SATBmpFloatBuf<P>::prefixSum(int64_t a, int64_t b, bool tileU, bool tileV, double out[4]) {
  const int64_t W = width, H = height;
  for (int k = 0; k < 4; ++k) out[k] = 0.0;
  if (!tileU) {
    if (a < 0) return;
    if (a >= W) a = W - 1;
  }
  if (!tileV) {
    if (b < 0) return;
    if (b >= H) b = H - 1;
  }
  if (!tileU && !tileV) return cornerSum(int(a), int(b), out);
  const int64_t e = satWrap(a, W), f = satWrap(b, H);
  // Column and row terms: the remainder, and the whole period before or after it.
  int64_t cols[2], rows[2];
  double colSigns[2], rowSigns[2];
  int nc = 0, nr = 0;
  cols[nc] = e, colSigns[nc++] = 1.0;
  // Left of the origin the sum runs backwards. With W = 4, a = -2 gives columns 0 to 2 minus
  // columns 0 to 3, that is minus column 3; a = 5 gives columns 0 to 1 plus one full period. Only
  // one period is added or removed, so a must lie in -W ... 2W - 1.
  if (a < 0) cols[nc] = W - 1, colSigns[nc++] = -1.0;
  if (a >= W) cols[nc] = W - 1, colSigns[nc++] = 1.0;
  rows[nr] = f, rowSigns[nr++] = 1.0;
  if (b < 0) rows[nr] = H - 1, rowSigns[nr++] = -1.0;
  if (b >= H) rows[nr] = H - 1, rowSigns[nr++] = 1.0;
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j < nr; ++j) {
      double c[4];
      cornerSum(int(cols[i]), int(rows[j]), c);
      const double sign = colSigns[i] * rowSigns[j];
      for (int k = 0; k < 4; ++k) out[k] += sign * c[k];
    }
}

template <class P>
void SATBmpFloatBuf<P>::integral(double u, double v, bool tileU, bool tileV, double out[4]) {
  // The -1 is there because prefix sums include their last pixel. With width 4 and u = 0.375, p is
  // 0.5: all of pixel 0 and half of pixel 1, or 1.5 pixels.
  const double p = double(width) * u - 1.0, q = double(height) * v - 1.0;
  const double fi = std::floor(p), fj = std::floor(q);
  const int64_t i = int64_t(fi), j = int64_t(fj);
  const double rx = std::min(std::max(p - fi, 0.0), 1.0), ry = std::min(std::max(q - fj, 0.0), 1.0);
  double p00[4], p10[4], p01[4], p11[4];
  prefixSum(i, j, tileU, tileV, p00);
  prefixSum(i + 1, j, tileU, tileV, p10);
  prefixSum(i, j + 1, tileU, tileV, p01);
  prefixSum(i + 1, j + 1, tileU, tileV, p11);
  for (int k = 0; k < 4; ++k)
    out[k] = ((p11[k] + p00[k] - p10[k] - p01[k]) * rx + (p01[k] - p00[k])) * ry + ((p10[k] - p00[k]) * rx + p00[k]);
}

template <class P>
void SATBmpFloatBuf<P>::filteredLookup(AColor& out, const float uv[2], const float size[2], int wrap) {
  if (source.isEmpty() || table.isEmpty()) {
    out = ZUtils::kMissingTextureColor;
    return;
  }
  double x, y;
  if (!ZUtils::mapUVToCrop(windowMapping, uv, x, y, wrap)) {
    out = kSatZero;
    return;
  }
  // Mode 1 tiles both directions, 2 only U and 3 only V; other values clamp.
  const bool tileU = wrap == 1 || wrap == 2, tileV = wrap == 1 || wrap == 3;
  // At least one pixel, at most the image; NaN counts as one pixel.
  auto clampSize = [](double s, double least) { return s >= least ? std::min(s, 1.0) : least; };
  const double du = clampSize(size[0], 1.0 / width), dv = clampSize(size[1], 1.0 / height);
  double i00[4], i10[4], i01[4], i11[4];
  integral(x - du / 2, y - dv / 2, tileU, tileV, i00);
  integral(x + du / 2, y - dv / 2, tileU, tileV, i10);
  integral(x - du / 2, y + dv / 2, tileU, tileV, i01);
  integral(x + du / 2, y + dv / 2, tileU, tileV, i11);
  // The area of the full footprint in pixels, even where it hangs over a clamped edge: 0.5 by 0.5
  // of a 4 x 4 image is 4 pixels.
  const double scale = double(width) * (du * dv) * double(height) * double(valueScale);
  for (int k = 0; k < 4; ++k) out[k] = float((i00[k] + i11[k] - i10[k] - i01[k]) / scale);
}

template <class P>
AColor SATBmpFloatBuf<P>::fetch(int64_t i, int64_t j, bool tileU, bool tileV) {
  // Brings both indices into range, so callers may pass i + 1 at the last column: tiling returns
  // to column 0, clamping repeats the last one.
  i = tileU ? satWrap(i, width) : std::min<int64_t>(std::max<int64_t>(i, 0), width - 1);
  j = tileV ? satWrap(j, height) : std::min<int64_t>(std::max<int64_t>(j, 0), height - 1);
  AColor c;
  decoder.decodePixel(c, *source.getPixelPtr(int(i), int(j)));
  return c;
}

template <class P>
void SATBmpFloatBuf<P>::pointLookup(AColor& out, const float uv[2], int wrap) {
  if (source.isEmpty()) {
    out = ZUtils::kMissingTextureColor;
    return;
  }
  double x, y;
  if (!ZUtils::mapUVToPixel(windowMapping, uv, x, y, wrap)) {
    out = kSatZero;
    return;
  }
  const bool tileU = wrap == 1 || wrap == 2, tileV = wrap == 1 || wrap == 3;
  int64_t i = int64_t(std::floor(x)), j = int64_t(std::floor(y));
  if (!tileU) {
    // An index one pixel outside snaps to the edge, and anything farther gives transparent black.
    // Tiled directions skip this, since fetch wraps them.
    if (i == -1) i = 0;
    if (i == width) i = width - 1;
    if (i < 0 || i >= width) {
      out = kSatZero;
      return;
    }
  }
  if (!tileV) {
    if (j == -1) j = 0;
    if (j == height) j = height - 1;
    if (j < 0 || j >= height) {
      out = kSatZero;
      return;
    }
  }
  out = fetch(i, j, tileU, tileV);
  for (int k = 0; k < 4; ++k) out[k] /= valueScale;
}

template <class P>
void SATBmpFloatBuf<P>::unfilteredLookup(AColor& out, const float uv[2], int wrap) {
  if (source.isEmpty()) {
    out = ZUtils::kMissingTextureColor;
    return;
  }
  double x, y;
  if (!ZUtils::mapUVToCrop(windowMapping, uv, x, y, wrap)) {
    out = kSatZero;
    return;
  }
  const bool tileU = wrap == 1 || wrap == 2, tileV = wrap == 1 || wrap == 3;
  // Pixel centres lie at half-integers. With width 4, x = 0.5 gives fx = 1.5, an equal mix of
  // pixels 1 and 2.
  const double fx = double(width) * x - 0.5, fy = double(height) * y - 0.5;
  int64_t i = int64_t(std::floor(fx)), j = int64_t(std::floor(fy));
  double tx = fx - std::floor(fx), ty = fy - std::floor(fy);
  if (!tileU) {
    // Before the first centre the weight is cleared along with the index; otherwise x = 0 would
    // blend half of pixel 1 into pixel 0.
    if (i == -1) i = 0, tx = 0.0;
    if (i == width) i = width - 1, tx = 0.0;
    if (i < 0 || i >= width) {
      out = kSatZero;
      return;
    }
  }
  if (!tileV) {
    if (j == -1) j = 0, ty = 0.0;
    if (j == height) j = height - 1, ty = 0.0;
    if (j < 0 || j >= height) {
      out = kSatZero;
      return;
    }
  }
  const AColor a = fetch(i, j, tileU, tileV), b = fetch(i + 1, j, tileU, tileV);
  const AColor c = fetch(i, j + 1, tileU, tileV), d = fetch(i + 1, j + 1, tileU, tileV);
  const float w00 = float((1 - ty) * (1 - tx)), w10 = float((1 - ty) * tx), w01 = float(ty * (1 - tx)),
              w11 = float(ty * tx);
  for (int k = 0; k < 4; ++k) out[k] = w00 * a[k] + w10 * b[k] + w01 * c[k] + w11 * d[k];
}

// Contents are not carried over: a new size drops pixels and table, while the current size returns
// at once with both intact. If memory runs out, the sizes stay 0.
template <class P>
void SATBmpFloatBuf<P>::resize(int w, int h, int) {
  if (w == width && h == height) return;
  freeMem();
  ZUtils::MemoryTagGuard tag(1);
  source.setSize(w, h);
  if (!source.allocate()) return;
  width = w;
  height = h;
}

template <class P>
void SATBmpFloatBuf<P>::getValueRange(AColor& min, AColor& max) {
  source.getRange(min, max);
  if (decoder.transfer) {
    decoder.transfer->applyTo(min);
    decoder.transfer->applyTo(max);
  }
}

template <class P>
const char* SATBmpFloatBuf<P>::getName(char* buffer, int size) {
  ZUtils::snprintf(buffer, size, "SATBmpFloatBuf<%s>", P::kName);
  return buffer;
}

template <class P>
int SATBmpFloatBuf<P>::getFormatClass() {
  return (std::is_same_v<P, ZUtils::RGB32Bmp> ? 0 : 1) + (unsignedColorSource ? 4 : 0);
}

// The member bodies are defined in this source file, so a further pixel format needs its own line
// here and a matching extern line in the header.
template class SATBmpFloatBuf<ZUtils::RGB32Bmp>;
template class SATBmpFloatBuf<ZUtils::RGBE32Bmp<0>>;
template class SATBmpFloatBuf<ZUtils::AColorBmp>;

ZUtils::BmpFloatBuf* createSATBmpFloatBuf(const char* fileName, ZUtils::TransferFunction* transfer) {
  int tiledKind = 0, colour = 0;
  const int kind = ZUtils::getBitmapBufferType(fileName, &tiledKind, &colour);
  if (kind == 0) return new (std::nothrow) SATBmpFloatBuf<ZUtils::RGB32Bmp>(transfer, colour);
  if (kind == 2) return new (std::nothrow) SATBmpFloatBuf<ZUtils::RGBE32Bmp<0>>(transfer, colour);
  return new (std::nothrow) SATBmpFloatBuf<ZUtils::AColorBmp>(transfer, colour);
}
