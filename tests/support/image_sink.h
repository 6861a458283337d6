#pragma once
// An image sink for tests and fuzz targets: keeps every pixel as the reader
// delivered it (packed or four floats), refuses sizes above a pixel limit
// as a sink without memory would, counts writes outside the image and knows
// the pixels never written (which a sink that does not clear its memory
// would hand on as whatever it held).
#include <cstdint>
#include <vector>

#include "utils/core/a_color.h"
#include "utils/image/img_buffer.h"

namespace testsupport {

class RecordingImgBuffer : public ImgBuffer {
 public:
  explicit RecordingImgBuffer(int64_t maxPixels = int64_t(1) << 28) : m_maxPixels(maxPixels) {}

  void setSize(int width, int height) override {
    this->width = width;
    this->height = height;
  }
  int allocate() override {
    if (width < 0 || height < 0 || int64_t(width) * height > m_maxPixels) return 0;
    const size_t n = size_t(width) * size_t(height);
    packed.assign(n, 0);
    floats.assign(n, ZUtils::AColor());
    isFloat.assign(n, 0);
    written.assign(n, 0);
    allocated = true;
    return 1;
  }
  void freeMem() override {
    packed.clear();
    floats.clear();
    isFloat.clear();
    written.clear();
    allocated = false;
  }
  void setPixel(int x, int y, uint32_t value) override {
    if (!inside(x, y)) return;
    const size_t i = size_t(y) * size_t(width) + size_t(x);
    packed[i] = value;
    isFloat[i] = 0;
    written[i] = 1;
    ++packedWrites;
  }
  void setPixel(int x, int y, const ZUtils::AColor& c) override {
    if (!inside(x, y)) return;
    const size_t i = size_t(y) * size_t(width) + size_t(x);
    floats[i] = c;
    isFloat[i] = 1;
    written[i] = 1;
    ++floatWrites;
  }

  // The pixel as four floats (packed ones / 255).
  ZUtils::AColor at(int x, int y) const {
    const size_t i = size_t(y) * size_t(width) + size_t(x);
    if (isFloat[i]) return floats[i];
    const uint32_t v = packed[i];
    return ZUtils::AColor(float(v >> 16 & 255) / 255.0f, float(v >> 8 & 255) / 255.0f,
                          float(v & 255) / 255.0f, float(v >> 24) / 255.0f);
  }
  uint32_t packedAt(int x, int y) const { return packed[size_t(y) * size_t(width) + size_t(x)]; }
  int64_t unwrittenPixels() const {
    int64_t n = 0;
    for (uint8_t w : written) n += w == 0;
    return n;
  }

  int width = 0;
  int height = 0;
  bool allocated = false;
  std::vector<uint32_t> packed;
  std::vector<ZUtils::AColor> floats;
  std::vector<uint8_t> isFloat;
  std::vector<uint8_t> written;
  int64_t packedWrites = 0;
  int64_t floatWrites = 0;
  int64_t outsideWrites = 0;

 private:
  bool inside(int x, int y) {
    if (!allocated || x < 0 || y < 0 || x >= width || y >= height) {
      ++outsideWrites;
      return false;
    }
    return true;
  }
  int64_t m_maxPixels;
};

}  // namespace testsupport
