#pragma once
// The texture interface of mip-mapped textures: level tables, single texels
// of a level and lookups filtered over the footprint of two derivatives.
#include <cstdint>

#include "utils/image/bmp_float_buf.h"

namespace ZUtils {

// Parameters of the derivative-driven filters.
struct FilterParams {
  float blur = 1.0f;
  float gaussAlpha = 2.0f;
  float maxAnisotropy = 16.0f;
  int32_t singleLevel = 0;
};

class MipMapBmpFloatBuf : public BmpFloatBuf {
 public:
  const char* getName(char* buffer, int size) override { return "MipMapBmpFloatBuf"; }

  virtual int getNumLevels() = 0;
  // Per level: width * height, width, height.
  virtual const int* getLevelPixelCounts() = 0;
  virtual const int* getLevelWidths() = 0;
  virtual const int* getLevelHeights() = 0;
  // One decoded pixel of a level; (0, 0, 0, 0) for a level out of range.
  virtual void getLevelTexel(AColor& out, int x, int y, int level) { out = AColor(0.0f, 0.0f, 0.0f, 0.0f); }
  virtual void setInterpolation(int mode) {}
  virtual void derivativeLookup(AColor& out, const float uv[2], const float du[2], const float dv[2],
                                int wrap) = 0;
  // Interpolated within one level.
  virtual void levelLookup(AColor& out, const float uv[2], int level, int wrap) {
    out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  }
  virtual void setFilterType(int type) {}
  virtual void setFilterParams(FilterParams params) {}
};

}  // namespace ZUtils
