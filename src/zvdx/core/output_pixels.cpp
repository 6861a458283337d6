/*
 * Turns padded, read-back rows into tightly packed images. Half-float pixels go to bytes through
 * tables built once from linearToSrgb and toByte256, while 8-bit pixels are packed first and then
 * adjusted in place. Alpha can afterwards be overwritten from the beauty buffer, as a half or as a
 * byte.
 */
#include "zvdx/core/output_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "utils/image/half_float.h"

namespace zvdx {

float halfToFloatFlushed(uint16_t h) { return ZUtils::halfToFloatFlushed(h); }

float linearToSrgb(float x) {
  // Negative input takes the linear branch, so pow is not given a negative base. Linear 0.5
  // encodes to about 0.735, which toByte256 turns into 188.
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

namespace {

uint8_t toByte256(float v) {
  const float scaled = v * 256.0f;
  // The test is negated because a comparison with NaN is false; casting NaN to an integer would be
  // undefined.
  if (!(scaled > 0.0f)) return 0;  // NaN too
  return scaled >= 255.0f ? 255 : uint8_t(scaled);
}

uint16_t readHalf(const uint8_t* p) {
  uint16_t h;
  std::memcpy(&h, p, sizeof h);
  return h;
}

}  // namespace

void packRows(const uint8_t* source, uint32_t pitch, uint8_t* destination, int width, int height,
              int bytesPerPixel) {
  const size_t row = size_t(width) * size_t(bytesPerPixel);
  for (int y = 0; y < height; ++y)
    std::memcpy(destination + size_t(y) * row, source + size_t(y) * pitch, row);
}

namespace {

// Every half value's byte, as colour (sRGB-encoded) and as alpha: the
// conversion is a function of the 16 bits alone, so a table gives exactly the
// per-pixel results at a fraction of the cost of three pow calls a pixel.
struct HalfByteTables {
  uint8_t colour[65536];
  uint8_t alpha[65536];
  HalfByteTables() {
    for (uint32_t h = 0; h < 65536; ++h) {
      const float f = halfToFloatFlushed(uint16_t(h));
      colour[h] = toByte256(linearToSrgb(f));
      alpha[h] = toByte256(f);
    }
  }
};

const HalfByteTables& halfByteTables() {
  // Built on the first call and shared from then on; C++ makes this initialisation safe across
  // threads.
  static const HalfByteTables tables;
  return tables;
}

}  // namespace

void hdrRowsTo8Bit(const uint8_t* source, uint32_t pitch, uint8_t* destination, int width, int height,
                   bool swapRedBlue, bool keepAlpha) {
  const HalfByteTables& t = halfByteTables();
  const int red = swapRedBlue ? 2 : 0;
  const int blue = swapRedBlue ? 0 : 2;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = source + size_t(y) * pitch;
    uint8_t* out = destination + size_t(y) * size_t(width) * 4;
    for (int x = 0; x < width; ++x, in += 8, out += 4) {
      out[red] = t.colour[readHalf(in)];
      out[1] = t.colour[readHalf(in + 2)];
      out[blue] = t.colour[readHalf(in + 4)];
      out[3] = keepAlpha ? t.alpha[readHalf(in + 6)] : 255;
    }
  }
}

void rgba8Rows(const uint8_t* source, uint32_t pitch, uint8_t* destination, int width, int height,
               bool swapRedBlue, bool keepAlpha) {
  // The swap and the alpha fill below work on the packed copy, so the source stays unchanged.
  packRows(source, pitch, destination, width, height, 4);
  if (!swapRedBlue && keepAlpha) return;
  uint8_t* p = destination;
  for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i, p += 4) {
    if (swapRedBlue) std::swap(p[0], p[2]);
    if (!keepAlpha) p[3] = 255;
  }
}

void replaceAlphaFromBeauty(const uint8_t* beauty, uint8_t* destination, int width, int height,
                            bool halfFloat) {
  const size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n; ++i) {
    // Beauty pixels are four halves, 8 bytes, with alpha at byte 6.
    const uint8_t* alpha = beauty + i * 8 + 6;
    if (halfFloat) {
      std::memcpy(destination + i * 8 + 6, alpha, 2);
    } else {
      // The factor differs from toByte256's: alpha 0.5 becomes 127 here but 128 there, and 1.0
      // gives 255 in both.
      const float a = halfToFloatFlushed(readHalf(alpha)) * 255.999f;
      destination[i * 4 + 3] = a > 0.0f ? (a >= 255.0f ? 255 : uint8_t(a)) : 0;
    }
  }
}

}  // namespace zvdx
