#pragma once
// The header of a tiled, mip-mapped texture file as its tile loader keeps it:
// the image header, the value range and the tile layout of every level.
#include <cstdint>

#include "utils/image/img_buffer.h"
#include "utils/image/img_info.h"

namespace ZUtils {

struct MipMapLevel {
  int32_t tilesX = 0;
  int32_t tilesY = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct MipMapTileLoaderParams : IMGINFO {
  const char* fileName = nullptr;  // owned by the tiled buffer
  int32_t tiled = 0;
  float minValue[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float maxValue[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  int32_t roundUp = 0;
  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int32_t levelCount = 0;
  MipMapLevel* levels = nullptr;

  MipMapTileLoaderParams() = default;
  MipMapTileLoaderParams(const MipMapTileLoaderParams&) = delete;
  MipMapTileLoaderParams& operator=(const MipMapTileLoaderParams&) = delete;

  // One tile of one level into the sink.
  virtual ErrorCode loadTile(int tileX, int tileY, int level, ImgBuffer* sink) = 0;
  virtual void close() = 0;
  virtual ~MipMapTileLoaderParams() { delete[] levels; }

  // A table of n levels (kept when it already has n), all zero.
  void setLevelCount(int32_t n) {
    if (n != levelCount) {
      delete[] levels;
      levels = nullptr;
    }
    if (!levels) levels = new MipMapLevel[size_t(n)];
    levelCount = n;
    for (int32_t i = 0; i < n; ++i) levels[i] = MipMapLevel();
  }
};

}  // namespace ZUtils
