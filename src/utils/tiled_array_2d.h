#pragma once
// The levels of tiled mip-map buffers: an image cut into tiles of the file's
// tile size, whose pixels are read when a lookup needs them and may be
// dropped again. Levels and tiles are managed resources; the residency
// manager decides when a level's tile table and a tile's pixels exist.
//
// Levels and tiles come from the renderer runtime's allocator, so that they
// count under the caller's memory tag (2 for tiled work) and an allocation
// failure leaves by std::bad_alloc.
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/zorv/zorv_alloc.h"
#include "utils/a_color.h"
#include "utils/img_buffer.h"
#include "utils/managed_resource.h"
#include "utils/mip_map_file_services.h"
#include "utils/pixel_decoder.h"

namespace ZUtils {

template <class P>
class TiledArray2D;

// Storage of the runtime's allocator for the tiled objects.
struct ZorvAllocated {
  static void* operator new(size_t bytes) {
    if (void* p = zorv::allocate(bytes)) return p;
    throw std::bad_alloc();
  }
  static void operator delete(void* p) { zorv::free(p); }
};

template <class P>
class CTextureTile : public ManagedResource, public ZorvAllocated {
 public:
  using ZorvAllocated::operator new;
  using ZorvAllocated::operator delete;

  // tilePixelCount stored pixels of the level while resident.
  P* pixels = nullptr;
  // Row-major position in the level's tile table.
  int32_t tileIndex = 0;
  TiledArray2D<P>* level = nullptr;

  // The level must still exist: its freeMem deletes the tiles first.
  ~CTextureTile() override { releasePixels(); }

  int isPageable() override { return 1; }

  // The byte count with which the block was taken, in 32 bits as the pool keys it.
  uint32_t pixelBytes() const { return uint32_t(level->tilePixelCount) * uint32_t(sizeof(P)); }

 protected:
  void releasePixels() {
    if (!pixels) return;
    if (level->tilePool)
      level->tilePool->free(pixels, pixelBytes());
    else
      zorv::free(pixels);
    pixels = nullptr;
  }
};

template <class P>
class TiledArray2D : public ImgBufferEx<P>, public ZorvAllocated {
 public:
  using ZorvAllocated::operator new;
  using ZorvAllocated::operator delete;
  using ImgBufferEx<P>::setPixel;

  int32_t width = 0;
  int32_t height = 0;
  // tilesAcross * tilesDown.
  int32_t tileCount = 0;
  // The mip level, copied from `index` when the tile table is made.
  int32_t levelIndex = 0;
  // tileWidth * tileHeight: every tile stores that many pixels, also the
  // edge tiles that reach past the level.
  int32_t tilePixelCount = 0;
  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int32_t tilesAcross = 0;
  int32_t tilesDown = 0;
  // Null while the level is not resident.
  CTextureTile<P>** tiles = nullptr;
  AColor minColor;
  AColor maxColor;
  // Borrowed; null makes tiles use the runtime's allocator.
  TextureTilePool* tilePool;
  // The owning buffer's decoder.
  const PixelDecoder* decoder;

  TiledArray2D(TextureTilePool* pool, const PixelDecoder* ownerDecoder)
      : tilePool(pool), decoder(ownerDecoder) {}
  ~TiledArray2D() override { freeMem(); }

  void setSize(int w, int h) override {
    width = w;
    height = h;
  }
  // Tiles come with paging, not with allocation.
  int allocate() override { return 1; }

  // Deletes every tile and the table; the tile size and the level size stay.
  void freeMem() override {
    if (tiles) {
      for (int32_t i = 0; i < tileCount; ++i) delete tiles[i];
      zorv::free(tiles);
      tiles = nullptr;
    }
    tileCount = 0;
    tilePixelCount = 0;
  }

  // Writing texels belongs to tile loading, which comes with the paging.
  void setPixel(int x, int y, uint32_t packed) override {}
  void setPixel(int x, int y, const AColor& c) override {}

  void updateRange(const AColor& c) override { widenColorRange(minColor, maxColor, c); }
  void getRange(AColor& min, AColor& max) override {
    min = minColor;
    max = maxColor;
  }
  bool isEmpty() override { return tiles == nullptr; }

  // The tile that holds texel (x, y), and the texel's index in its pixels.
  int32_t tileOf(int x, int y) const { return (y / tileHeight) * tilesAcross + x / tileWidth; }
  int32_t texelOf(int x, int y) const { return (y % tileHeight) * tileWidth + x % tileWidth; }
  // The tile must be resident.
  P* getPixelPtr(int x, int y) override { return tiles[tileOf(x, y)]->pixels + texelOf(x, y); }

  int64_t getMemUsage() override { return 0; }
  int isPageable() override { return 1; }
};

template <class P>
class MipMapTiledArray2D : public TiledArray2D<P> {
 public:
  MipMapTiledArray2D(TextureTilePool* pool, const PixelDecoder* ownerDecoder)
      : TiledArray2D<P>(pool, ownerDecoder) {}
};

}  // namespace ZUtils
