#pragma once
// What the tiled mip-map buffers need of tiled texture files beyond the image
// readers: the tile loaders of tiled OpenEXR and TIFF files, whose tile reads
// answer "format is not supported" until the tile readers exist, and the
// interface of the tile pool.
#include <cstdint>

#include "utils/error_code.h"
#include "utils/img_buffer.h"
#include "utils/mip_map_tile_loader_params.h"

namespace ZUtils {

// The loaders of tiled OpenEXR and TIFF files. Their tile reads answer
// "format is not supported" until the tile readers exist.
class EXRTileLoaderParams : public MipMapTileLoaderParams {
 public:
  // The pool of open texture files may be null.
  explicit EXRTileLoaderParams(void* filePool) : m_filePool(filePool) {}
  ErrorCode loadTile(int tileX, int tileY, int level, ImgBuffer* sink) override;
  void close() override {}

 private:
  void* m_filePool;
};

class TIFTileLoaderParams : public MipMapTileLoaderParams {
 public:
  explicit TIFTileLoaderParams(void* filePool) : m_filePool(filePool) {}
  ErrorCode loadTile(int tileX, int tileY, int level, ImgBuffer* sink) override;
  void close() override {}

 private:
  void* m_filePool;
};

// Memory for tile pixels, kept per block size. A block goes back with the
// size it was taken with; a null block is ignored.
class TextureTilePool {
 public:
  virtual void* allocate(int size) = 0;
  virtual void free(void* block, uint32_t size) = 0;

 protected:
  ~TextureTilePool() = default;
};

}  // namespace ZUtils
