#pragma once
// The levels of tiled mip-map buffers: an image cut into tiles of the file's
// tile size, whose pixels are read when a lookup needs them and may be
// dropped again. Levels and tiles are managed resources; the residency
// manager decides when a level's tile table and a tile's pixels exist.
//
// Levels and tiles come from the renderer runtime's allocator, so that they
// count under the caller's memory tag (2 for tiled work) and an allocation
// failure leaves by std::bad_alloc (or, where paging makes them, null).
//
// Paging: the manager pages a level in when a lookup locks it, which builds
// its tile grid and registers every tile; locking a tile reads its pixels
// from the file. A level that cannot get its grid, or a tile that cannot get
// its block, stays without one and answers 0 bytes; readers test for that.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/a_color.h"
#include "utils/core/char_string.h"
#include "utils/core/error_code.h"
#include "utils/image/img_buffer.h"
#include "utils/core/managed_resource.h"
#include "utils/core/memory_tag_guard.h"
#include "utils/image/mip_map_file_services.h"
#include "utils/image/pixel_decoder.h"
#include "utils/core/progress_callback.h"
#include "utils/image/residency_manager.h"

namespace ZUtils {

template <class P>
class TiledArray2D;

// Storage of the runtime's allocator for the tiled objects.
struct ZorvAllocated {
  static void* operator new(size_t bytes) {
    if (void* p = zorv::allocate(bytes)) return p;
    throw std::bad_alloc();
  }
  static void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return zorv::allocate(bytes); }
  static void operator delete(void* p) { zorv::free(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { zorv::free(p); }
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

  // Reads the tile from the file; context is the buffer's tile loader. A
  // failed read leaves zero texels and is reported once per page-in.
  int64_t pageIn(ResidencyManager* manager, int threadIndex, void* context) override;
  int64_t pageOut(ResidencyManager* manager, int threadIndex) override {
    releasePixels();
    return int64_t(pixelBytes());
  }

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

  // What tile loaders write through: the texel's tile must be resident. A
  // write outside the level or into a tile without pixels is dropped.
  void setPixel(int x, int y, uint32_t packed) override {
    if (P* p = writablePixel(x, y)) {
      p->storePacked(packed);
      updateRange(unpackColor(packed));
    }
  }
  void setPixel(int x, int y, const AColor& c) override {
    if (P* p = writablePixel(x, y)) {
      p->store(c);
      updateRange(c);
    }
  }

  // Tiles of one level may load on several threads at once.
  void updateRange(const AColor& c) override {
    RangeGuard guard(rangeLock);
    widenColorRange(minColor, maxColor, c);
  }
  void getRange(AColor& min, AColor& max) override {
    RangeGuard guard(rangeLock);
    min = minColor;
    max = maxColor;
  }
  void resetRange() {
    RangeGuard guard(rangeLock);
    minColor = AColor(1e18f, 1e18f, 1e18f, 1e18f);
    maxColor = AColor(-1e18f, -1e18f, -1e18f, -1e18f);
  }
  bool isEmpty() override { return tiles == nullptr; }

  // The tile that holds texel (x, y), and the texel's index in its pixels.
  int32_t tileOf(int x, int y) const { return (y / tileHeight) * tilesAcross + x / tileWidth; }
  int32_t texelOf(int x, int y) const { return (y % tileHeight) * tileWidth + x % tileWidth; }
  // The tile must be resident.
  P* getPixelPtr(int x, int y) override { return tiles[tileOf(x, y)]->pixels + texelOf(x, y); }

  int64_t getMemUsage() override { return 0; }
  int isPageable() override { return 1; }

 private:
  struct RangeGuard {
    explicit RangeGuard(std::atomic_flag& f) : flag(f) {
      while (flag.test_and_set(std::memory_order_acquire)) flag.wait(true, std::memory_order_relaxed);
    }
    ~RangeGuard() {
      flag.clear(std::memory_order_release);
      flag.notify_one();
    }
    std::atomic_flag& flag;
  };

  P* writablePixel(int x, int y) {
    if (!tiles || x < 0 || y < 0 || x >= width || y >= height) return nullptr;
    CTextureTile<P>* tile = tiles[tileOf(x, y)];
    return tile && tile->pixels ? tile->pixels + texelOf(x, y) : nullptr;
  }

  std::atomic_flag rangeLock;
};

template <class P, int Tiled>
class MipMapBuffer;

template <class P>
class MipMapTiledArray2D : public TiledArray2D<P> {
 public:
  MipMapTiledArray2D(TextureTilePool* pool, const PixelDecoder* ownerDecoder)
      : TiledArray2D<P>(pool, ownerDecoder) {}

  // Builds the tile grid and registers the tiles; context is the owning
  // MipMapBuffer<P, 1>. Defined with the buffer's tiled access.
  int64_t pageIn(ResidencyManager* manager, int threadIndex, void* context) override;
  // Unregisters and deletes the tiles; manager may be null.
  int64_t pageOut(ResidencyManager* manager, int threadIndex) override {
    if (!this->tiles) return 0;
    int64_t bytes = 0;
    for (int32_t i = 0; i < this->tileCount; ++i) {
      if (!this->tiles[i]) continue;
      if (manager) manager->unregisterResource(threadIndex, this->tiles[i]);
      bytes += int64_t(sizeof(CTextureTile<P>));
    }
    bytes += int64_t(this->tileCount) * int64_t(sizeof(CTextureTile<P>*));
    this->freeMem();
    return bytes;
  }
};

template <class P>
int64_t CTextureTile<P>::pageIn(ResidencyManager* manager, int threadIndex, void* context) {
  if (pixels || !level) return 0;
  MemoryTagGuard tag(2);
  const uint32_t bytes = pixelBytes();
  void* block = level->tilePool ? level->tilePool->allocate(int(bytes)) : zorv::allocate(bytes);
  if (!block) return 0;
  // Loaders write only the texels inside the level; the in-place transfer
  // below reads the whole block.
  std::memset(block, 0, bytes);
  pixels = static_cast<P*>(block);
  auto* loader = static_cast<MipMapTileLoaderParams*>(context);
  const int32_t tileX = tileIndex % level->tilesAcross, tileY = tileIndex / level->tilesAcross;
  // The added second level of a one-level file is read from its level 0.
  const int32_t fileLevel = loader ? std::min(level->levelIndex, loader->levelCount - 1) : 0;
  ErrorCode result;
  try {
    result = loader ? loader->loadTile(tileX, tileY, fileLevel, level)
                    : ErrorCode("CTextureTile::pageIn", 3, "no tile loader");
  } catch (const std::exception& e) {
    // Lookups do not throw: a loader that does fails the tile like any read.
    result = ErrorCode("CTextureTile::pageIn", 3, "%s", e.what());
  }
  if (result.code(0) != 0) {
    std::memset(block, 0, bytes);
    if (ProgressCallback* progress = manager ? manager->getProgressCallback() : nullptr) {
      const char* file = loader && loader->fileName ? loader->fileName : "<unknown>";
      const CharString text = result.toString();
      progress->logError("Error loading texture tile (%i, %i) from level %i, file \"%s\": %s", tileX, tileY,
                         level->levelIndex, file, text.ptr() ? text.ptr() : "NULL");
      progress->setStatus(1);
    }
  } else if constexpr (P::kTransfer == TransferKind::kInPlace) {
    if (level->decoder && level->decoder->transfer)
      PixelDecoder::transferRunInPlace<P>(&level->decoder->transfer, pixels, level->tilePixelCount);
  }
  return int64_t(bytes);
}

}  // namespace ZUtils
