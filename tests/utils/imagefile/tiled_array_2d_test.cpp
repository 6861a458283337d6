// Tiled mip levels and tiles: construction, addressing and what their
// destruction gives back.
#include "utils/image/tiled_array_2d.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/imagefile/mip_map_test_support.h"

namespace {

using namespace ZUtils;

// A resident tile table as the level's paging makes it, built by hand.
template <class P>
void tiledLevelGiveTiles(TiledArray2D<P>& level, int w, int h, int tile, TextureTilePool* pool, int loaded) {
  level.setSize(w, h);
  level.tileWidth = level.tileHeight = tile;
  level.tilePixelCount = tile * tile;
  // Both divisions round up, so a partly covered last column or row still gets a whole tile: 1000
  // by 600 texels with tiles of 64 give 1063 / 64 = 16 across and 663 / 64 = 10 down, 160 in all.
  level.tilesAcross = (w + tile - 1) / tile;
  level.tilesDown = (h + tile - 1) / tile;
  level.tileCount = level.tilesAcross * level.tilesDown;
  // The level takes over the table, the tiles and their pixels; the tests release them only
  // through freeMem() or the level's destructor.
  level.tiles = static_cast<CTextureTile<P>**>(zorv::allocate(sizeof(void*) * size_t(level.tileCount)));
  for (int i = 0; i < level.tileCount; ++i) {
    auto* t = new CTextureTile<P>();
    t->tileIndex = t->index = i;
    t->level = &level;
    t->handle = &level;
    // Only the first tiles, as many as asked for, get pixels. A pool passed here must be the one
    // the level was built with, because the level hands the blocks back there.
    if (i < loaded) {
      const uint32_t bytes = t->pixelBytes();
      t->pixels = static_cast<P*>(pool ? pool->allocate(int(bytes)) : zorv::allocate(bytes));
    }
    level.tiles[i] = t;
  }
}

TEST(TiledArray2D, FreshLevelIsEmptyAndKeepsWhatItWasGiven) {
  mipmaptest::CountingTilePool pool;
  PixelDecoder decoder;
  MipMapTiledArray2D<HalfBmp> level(&pool, &decoder);
  EXPECT_TRUE(level.isEmpty());
  EXPECT_EQ(level.getMemUsage(), 0);
  EXPECT_EQ(level.width, 0);
  EXPECT_EQ(level.height, 0);
  EXPECT_EQ(level.tileCount, 0);
  EXPECT_EQ(level.tilePixelCount, 0);
  EXPECT_EQ(level.tiles, nullptr);
  EXPECT_EQ(level.tilePool, &pool);
  EXPECT_EQ(level.decoder, &decoder);
  EXPECT_EQ(level.flags, 0);
  EXPECT_EQ(level.isPageable(), 1);
  EXPECT_EQ(level.allocate(), 1);
  MipMapTiledArray2D<HalfBmp> noPool(nullptr, &decoder);
  EXPECT_EQ(noPool.tilePool, nullptr);
}

TEST(TiledArray2D, TexelsAreAddressedThroughTheTileGrid) {
  struct Case {
    // For (999, 599) the tile is column 15 of row 9, so 9 * 16 + 15 = 159; inside it the texel is
    // (39, 23), so 23 * 64 + 39 = 1511.
    int w, h, tile, x, y, tileIndex, texel, tileCount;
  } cases[] = {
      {1000, 600, 64, 999, 599, 159, 1511, 160},
      {1000, 600, 64, 0, 0, 0, 0, 160},
      {1000, 600, 64, 64, 1, 1, 64, 160},
      {64, 64, 64, 63, 63, 0, 4095, 1},
      {1, 1, 64, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " at " + std::to_string(c.x));
    MipMapTiledArray2D<RGB24Bmp> level(nullptr, nullptr);
    // The load count exceeds every tile count used here, so each tile has pixels and the pointer
    // comparison below has a real base.
    tiledLevelGiveTiles(level, c.w, c.h, c.tile, nullptr, 1 << 30);
    EXPECT_EQ(level.tileCount, c.tileCount);
    EXPECT_EQ(level.tilePixelCount, 4096);
    EXPECT_EQ(level.tileOf(c.x, c.y), c.tileIndex);
    EXPECT_EQ(level.texelOf(c.x, c.y), c.texel);
    EXPECT_EQ(level.getPixelPtr(c.x, c.y), level.tiles[c.tileIndex]->pixels + c.texel);
  }
}

TEST(TiledArray2D, TilesGiveTheirBlocksBackWithTheSizeTheyWereTaken) {
  mipmaptest::CountingTilePool pool;
  {
    MipMapTiledArray2D<RGB24Bmp> bytes(&pool, nullptr);
    // Two tiles, of which only the first is loaded: 64 * 64 texels of 3 bytes make 12288.
    tiledLevelGiveTiles(bytes, 128, 64, 64, &pool, 1);
    // Declared last and so destroyed first, which puts its block of 64 * 64 * 16 = 65536 bytes at
    // the front of the pool's list of frees.
    MipMapTiledArray2D<AColorBmp> floats(&pool, nullptr);
    tiledLevelGiveTiles(floats, 64, 64, 64, &pool, 1);
    EXPECT_EQ(pool.live(), 2u);
  }
  // The never-loaded tile calls neither the pool nor the allocator.
  EXPECT_EQ(pool.frees, (std::vector<uint32_t>{65536, 12288}));
  EXPECT_EQ(pool.mismatches, 0);
  EXPECT_EQ(pool.live(), 0u);
}

TEST(TiledArray2D, FreeMemDropsTheTilesAndKeepsTheLevelSize) {
  const zorv::AllocCounters before = zorv::allocCounters();
  auto* level = new MipMapTiledArray2D<MonoU8Bmp>(nullptr, nullptr);
  // 5 by 4 tiles, three of them with pixels, so freeMem() meets both loaded and unloaded tiles.
  tiledLevelGiveTiles(*level, 300, 200, 64, nullptr, 3);
  level->levelIndex = 4;
  level->freeMem();
  EXPECT_TRUE(level->isEmpty());
  EXPECT_EQ(level->tileCount, 0);
  EXPECT_EQ(level->tilePixelCount, 0);
  EXPECT_EQ(level->width, 300);
  EXPECT_EQ(level->height, 200);
  EXPECT_EQ(level->levelIndex, 4);
  EXPECT_EQ(level->tileWidth, 64);
  // Deleting through the managed-resource part destroys the whole level.
  tiledLevelGiveTiles(*level, 300, 200, 64, nullptr, 2);
  // This needs a virtual destructor in the base; the block count then shows that the table, tiles
  // and pixels went too.
  delete static_cast<ManagedResource*>(level);
  EXPECT_EQ(zorv::allocCounters().liveBlocks, before.liveBlocks);
}

TEST(TiledArray2D, LevelsAndTilesCountUnderTheCallersMemoryTag) {
  constexpr uint64_t kTag = 0x7A11ED;
  const int64_t before = zorv::liveBytesForTag(kTag);
  // The tag covers only the construction. The delete comes after the pop and must still be
  // credited to the tag the block was taken under.
  zorv::pushMemoryTag(kTag);
  auto* level = new MipMapTiledArray2D<HalfBmp>(nullptr, nullptr);
  zorv::popMemoryTag();
  EXPECT_GE(zorv::liveBytesForTag(kTag) - before, int64_t(sizeof(MipMapTiledArray2D<HalfBmp>)));
  delete level;
  EXPECT_EQ(zorv::liveBytesForTag(kTag), before);
  zorv::failAllocationsFrom(1);
  // The delete matters only if no exception comes: the tile is then freed and the test reports
  // just the missing throw.
  EXPECT_THROW(delete new CTextureTile<HalfBmp>(), std::bad_alloc);
  // The forced failure outlives the statement above, so it has to be cleared before other code
  // allocates.
  zorv::clearAllocationFailures();
}

}  // namespace
