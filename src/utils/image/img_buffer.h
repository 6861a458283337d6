#pragma once
// The sink the image loaders write a decoded image into (set the size,
// allocate, then one pixel at a time), and its per-format extension with
// pixel access and the running range of the values written.
#include <cstdint>

#include "utils/core/a_color.h"
#include "utils/core/managed_resource.h"

class ImgBuffer {
 public:
  virtual ~ImgBuffer() = default;
  // Records the size; allocates and frees nothing.
  virtual void setSize(int width, int height) = 0;
  // 1 on success (also for an empty size), 0 when storage cannot be had.
  virtual int allocate() = 0;
  virtual void freeMem() = 0;
  // Bits 16-23 red, 8-15 green, 0-7 blue, 24-31 alpha.
  virtual void setPixel(int x, int y, uint32_t packed) = 0;
  virtual void setPixel(int x, int y, const ZUtils::AColor& c) = 0;
};

namespace ZUtils {

// Widens [min, max] per channel with c: what every updateRange does.
inline void widenColorRange(AColor& min, AColor& max, const AColor& c) {
  for (int i = 0; i < 4; ++i) {
    if (!(c[i] >= min[i])) min[i] = c[i];
    if (c[i] > max[i]) max[i] = c[i];
  }
}

template <class P>
class ImgBufferEx : public ImgBuffer, public ManagedResource {
 public:
  using ImgBuffer::setPixel;

  // Widens the range per channel with c.
  virtual void updateRange(const AColor& c) = 0;
  virtual void getRange(AColor& min, AColor& max) = 0;
  virtual bool isEmpty() = 0;
  // The stored pixel at (x, y); the caller keeps inside the image.
  virtual P* getPixelPtr(int x, int y) = 0;
  // Bytes of pixel storage.
  virtual int64_t getMemUsage() { return 0; }
};

}  // namespace ZUtils
