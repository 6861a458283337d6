/*
 * Keeps a decoded image in memory as one row-major array of float colours and answers texture
 * lookups from it. Loading goes through a sink that the image decoder fills; the finished array is
 * then moved into the buffer and run once through the optional transfer function, so lookups read
 * converted values. While the buffer is empty, point lookups return the missing-texture colour.
 */
#include "utils/sat_bmp_float_buf.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "utils/bitmap_buffer_type.h"
#include "utils/c_string.h"
#include "utils/error_code.h"
#include "utils/image_file.h"
#include "utils/img_buffer.h"
#include "utils/img_error.h"
#include "utils/transfer_function.h"

namespace {

using ZUtils::AColor;

class FloatSink : public ImgBuffer {
 public:
  void setSize(int w, int h) override {
    width = w;
    height = h;
  }
  // Relies on the size from setSize. A negative size or exhausted memory returns 0 instead of
  // letting bad_alloc escape into the decoder.
  int allocate() override {
    if (width < 0 || height < 0) return 0;
    try {
      pixels.assign(size_t(width) * size_t(height), AColor(0.0f, 0.0f, 0.0f, 0.0f));
    } catch (const std::bad_alloc&) {
      return 0;
    }
    return 1;
  }
  void freeMem() override { pixels.clear(); }
  // Alpha sits in the top byte, then red, green and blue: 0xFF800000 gives alpha 1 and red
  // 128/255, about 0.502.
  void setPixel(int x, int y, uint32_t p) override {
    if (x < 0 || y < 0 || x >= width || y >= height || pixels.empty()) return;
    pixels[size_t(y) * size_t(width) + size_t(x)] =
        AColor(float(p >> 16 & 255) / 255.0f, float(p >> 8 & 255) / 255.0f, float(p & 255) / 255.0f,
               float(p >> 24) / 255.0f);
  }
  void setPixel(int x, int y, const AColor& c) override {
    if (x < 0 || y < 0 || x >= width || y >= height || pixels.empty()) return;
    pixels[size_t(y) * size_t(width) + size_t(x)] = c;
  }
  int width = 0;
  int height = 0;
  std::vector<AColor> pixels;
};

const char* formatName(int kind) { return kind == 0 ? "RGB32Bmp" : kind == 2 ? "RGBE32Bmp" : "AColorBmp"; }

}  // namespace

SATBmpFloatBuf::SATBmpFloatBuf(int pixelKind, ZUtils::TransferFunction* transfer, int unsignedColorSource)
    : m_pixelKind(pixelKind == 0 || pixelKind == 2 ? pixelKind : 1),
      m_transfer(transfer),
      m_unsignedColorSource(unsignedColorSource) {}

void SATBmpFloatBuf::freeMem() {
  // Swapping with an empty vector releases the storage, which clear() would keep as capacity.
  std::vector<AColor>().swap(m_pixels);
  m_width = m_height = 0;
}

void SATBmpFloatBuf::initFromImage(ZUtils::ErrorCode& error, const void*, int, int, int) {
  error = ZUtils::makeImgError(ZUtils::kImgErrorFileFormat);
}

void SATBmpFloatBuf::loadFile(ZUtils::ErrorCode& error, const char* fileName, const char* layers,
                              const char* layerMode, ZUtils::ProgressCallback*, int) {
  freeMem();
  FloatSink sink;
  error = LoadImageFile(fileName, layers, layerMode, &sink, nullptr);
  // On failure the buffer stays empty, since the previous image was already dropped.
  if (error.code()) return;
  m_width = sink.width;
  m_height = sink.height;
  m_pixels = std::move(sink.pixels);
  if (m_transfer)
    for (AColor& c : m_pixels) m_transfer->applyTo(c);
}

void SATBmpFloatBuf::alphaFromLuminance() {
  for (AColor& c : m_pixels) c.alpha = 0.2126f * c.color.r + 0.7152f * c.color.g + 0.0722f * c.color.b;
}

void SATBmpFloatBuf::pointLookup(AColor& out, const float uv[2], int wrap) {
  if (m_pixels.empty()) {
    out = ZUtils::kMissingTextureColor;
    return;
  }
  float u = uv[0], v = uv[1];
  // Mode 1 repeats both axes, 2 only u and 3 only v; subtracting the floor turns -0.25 into 0.75.
  if (wrap == 1 || wrap == 2) u -= std::floor(u);
  if (wrap == 1 || wrap == 3) v -= std::floor(v);
  // Written as a negated range test so that NaN also lands here, before the conversion to int.
  if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) {
    out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }
  // The clamp matters at u = 1: with width 4, 0.6 gives column 2, but 1.0 gives 4 and is pulled
  // back to 3.
  const int x = std::min(int(u * float(m_width)), m_width - 1);
  const int y = std::min(int(v * float(m_height)), m_height - 1);
  out = m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
}

void SATBmpFloatBuf::resize(int width, int height, int) {
  // An unchanged size keeps the pixels; any other size discards them without resampling.
  if (width == m_width && height == m_height) return;
  freeMem();
  if (width <= 0 || height <= 0) return;
  m_pixels.assign(size_t(width) * size_t(height), AColor(0.0f, 0.0f, 0.0f, 0.0f));
  m_width = width;
  m_height = height;
}

void SATBmpFloatBuf::getValueRange(AColor& min, AColor& max) {
  min = AColor(1e30f, 1e30f, 1e30f, 1e30f);
  max = AColor(-1e30f, -1e30f, -1e30f, -1e30f);
  for (const AColor& c : m_pixels) ZUtils::widenColorRange(min, max, c);
  // Without this an empty buffer would report the inverted starting bounds.
  if (m_pixels.empty()) min = max = AColor(0.0f, 0.0f, 0.0f, 0.0f);
}

AColor SATBmpFloatBuf::getPixel(int x, int y) {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  return m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
}

const char* SATBmpFloatBuf::getName(char* buffer, int size) {
  ZUtils::snprintf(buffer, size, "SATBmpFloatBuf<%s>", formatName(m_pixelKind));
  return buffer;
}

int SATBmpFloatBuf::getFormatClass() { return (m_pixelKind == 0 ? 0 : 1) + (m_unsignedColorSource ? 4 : 0); }

SATBmpFloatBuf* createSATBmpFloatBuf(const char* fileName, ZUtils::TransferFunction* transfer) {
  int tiledKind = 0, colour = 0;
  const int kind = ZUtils::getBitmapBufferType(fileName, &tiledKind, &colour);
  // The buffer is returned without pixels, or null if allocation fails; the caller still has to
  // call loadFile.
  return new (std::nothrow) SATBmpFloatBuf(kind, transfer, colour);
}
