#pragma once
// What the tiled mip-map buffers need of tiled texture files beyond the image
// readers: the tile loaders of tiled OpenEXR and TIFF files and the interface
// of the tile pool.
#include <cstdint>

#include "utils/core/error_code.h"
#include "utils/image/img_buffer.h"
#include "utils/image/mip_map_tile_loader_params.h"

namespace ZUtils {

// The loaders of tiled OpenEXR and TIFF files. Each keeps its file open from
// the first tile read until close, and reads one tile at a time under its
// own lock; tiles go to the sink as float pixels at level coordinates.
class EXRTileLoaderParams : public MipMapTileLoaderParams {
 public:
  struct FileData;
  // The pool of open texture files may be null.
  explicit EXRTileLoaderParams(void* filePool);
  ~EXRTileLoaderParams() override;
  ErrorCode loadTile(int tileX, int tileY, int level, ImgBuffer* sink) override;
  void close() override;

 private:
  void* m_filePool;
  FileData* m_fileData;
};

class TIFTileLoaderParams : public MipMapTileLoaderParams {
 public:
  struct FileData;
  explicit TIFTileLoaderParams(void* filePool);
  ~TIFTileLoaderParams() override;
  ErrorCode loadTile(int tileX, int tileY, int level, ImgBuffer* sink) override;
  void close() override;

 private:
  void* m_filePool;
  FileData* m_fileData;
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
