// Block reads of mip levels: the wrap-or-clamp index rule, lazy level
// building in memory, and tiled reads seen through the manager's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_lookup_support.h"
#include "utils/imagefile/mip_map_test_support.h"

namespace {

using namespace ZUtils;
using mipmaplookup::CallLogManager;
using mipmaplookup::IndexThreadManager;

// The block width is a template argument of blockIndices, so the switch turns the run-time n into
// one of three instantiations. An n other than 2 or 3 runs the four-wide one. The array holds four
// entries, so n must not exceed 4; just the first n are handed back for comparison.
std::vector<int> blockAxis(int n, int a, int size, bool wrap) {
  int32_t out[4];
  switch (n) {
    case 2:
      mip_map_detail::blockIndices<2>(a, size, wrap, out);
      break;
    case 3:
      mip_map_detail::blockIndices<3>(a, size, wrap, out);
      break;
    default:
      mip_map_detail::blockIndices<4>(a, size, wrap, out);
      break;
  }
  return std::vector<int>(out, out + n);
}

// Entry i of the list stands for coordinate a + i. Wrapping takes it modulo the size with a result
// that is never negative: size 3 and a = -7 give -7 -> 2 and -6 -> 0. Clamping pins it to 0 ..
// size - 1: size 8 and a = 6 give 6, 7, 7, 7. An axis shorter than the block goes round more than
// once, as size 2 does with 0, 1, 0, 1.
TEST(MipMapBlockReads, IndexRuleWrapsOrClampsEachAxis) {
  struct Case {
    bool wrap;
    int n, size, a;
    std::vector<int> expected;
  } cases[] = {
      {true, 4, 5, -1, {4, 0, 1, 2}}, {true, 3, 5, 7, {2, 3, 4}}, {true, 4, 1, 0, {0, 0, 0, 0}},
      {true, 4, 2, 0, {0, 1, 0, 1}},  {true, 2, 3, -7, {2, 0}},   {false, 4, 8, -1, {0, 0, 1, 2}},
      {false, 4, 8, 6, {6, 7, 7, 7}}, {false, 2, 1, 0, {0, 0}},   {false, 3, 2, -1, {0, 0, 1}},
      {false, 2, 8, 7, {7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.wrap ? "wrap N " : "clamp N ") + std::to_string(c.n) + ", size " +
                 std::to_string(c.size) + ", a " + std::to_string(c.a));
    EXPECT_EQ(blockAxis(c.n, c.a, c.size, c.wrap), c.expected);
  }
}

// A buffer whose texel (x, y) is (x, y, x + 100 y, 1).
std::unique_ptr<MipMapBmpBuf<AColorBmp>> blockGrid(int w, int h) {
  // The cast comes before the multiplication, so the texel count is worked out in size_t and not
  // in int.
  std::vector<AColorBmp> pixels(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      pixels[size_t(y) * w + x].store(AColor(float(x), float(y), float(x + 100 * y), 1.0f));
  auto b = std::make_unique<MipMapBmpBuf<AColorBmp>>(nullptr, nullptr, 0);
  ErrorCode error;
  b->initFromImage(error, pixels.data(), w, h, 0);
  // The move is needed because the conditional would otherwise have to copy a unique_ptr. A failed
  // initialisation comes back as null, which the tests check before they use the buffer.
  return error.code(0) == 0 ? std::move(b) : nullptr;
}

// Red holds the column and green the row, so each axis can be checked by itself. On the 5 x 3 grid
// a start of -1 becomes column 4 when wrapped but row 0 when clamped.
TEST(MipMapBlockReads, OneAxisWrapsWhileTheOtherClamps) {
  auto b = blockGrid(5, 3);
  ASSERT_TRUE(b);
  AColor out[16];
  b->readBlock<4>(-1, -1, true, false, 0, -1, out);
  const int cols[4] = {4, 0, 1, 2}, rows[4] = {0, 0, 1, 2};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(out[r * 4 + c].color.r, float(cols[c])) << r << "," << c;
      EXPECT_EQ(out[r * 4 + c].color.g, float(rows[r])) << r << "," << c;
    }
  // The flags are swapped here: column -1 clamps to 0, while rows 2, 3, 4 wrap over the height of
  // 3 to 2, 0, 1. The output is packed by block width, so a row step is 3 entries although the
  // array is larger.
  b->readBlock<3>(-1, 2, false, true, 0, -1, out);
  const int cols3[3] = {0, 0, 1}, rows3[3] = {2, 0, 1};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(out[r * 3 + c].color.r, float(cols3[c]));
      EXPECT_EQ(out[r * 3 + c].color.g, float(rows3[r]));
    }
}

TEST(MipMapBlockReads, FirstReadOfALevelBuildsEveryLevelUpToIt) {
  auto b = blockGrid(16, 16);
  ASSERT_TRUE(b);
  // Preparing sets up the chain 16, 8, 4, 2, 1, which makes five levels, but leaves levels 1 to 4
  // unbuilt. The zero flags are checked before the first read so that the later ones can be put
  // down to that read.
  b->prepareFiltering(1);
  ASSERT_EQ(b->numLevels, 5);
  for (int l = 1; l < 5; ++l) EXPECT_EQ(b->levelBuilt[l].load(), 0);
  AColor out[4];
  b->readBlock<2>(0, 0, false, false, 3, -1, out);
  for (int l = 1; l <= 3; ++l) EXPECT_EQ(b->levelBuilt[l].load(), 1) << l;
  EXPECT_EQ(b->levelBuilt[4].load(), 0);
  // Level 3 of a 16 x 16 ramp is the mean of 8 x 8 texels.
  EXPECT_FLOAT_EQ(out[0].color.r, 3.5f);
  // Texel 1 covers source columns 8 to 15, whose mean is 11.5; texel 0 covers 0 to 7.
  EXPECT_FLOAT_EQ(out[1].color.r, 11.5f);
  // Level 2 was built on the way to level 3. Keeping its pointer shows that reading it now uses
  // the existing bitmap and does not replace it.
  auto* level2 = b->levels[2];
  b->readBlock<2>(0, 0, false, false, 2, -1, out);
  EXPECT_EQ(b->levels[2], level2);
  EXPECT_EQ(b->levelBuilt[4].load(), 0);
}

TEST(MipMapBlockReads, UnbuildableLevelReadsZeroColours) {
  auto b = blockGrid(16, 16);
  ASSERT_TRUE(b);
  b->prepareFiltering(1);
  // Failures start after the grid and its levels are prepared, so they meet the level build inside
  // readBlock. They are cleared straight after the read, before the checks and the second attempt
  // run.
  zorv::failAllocationsFrom(1);
  AColor out[9];
  b->readBlock<3>(0, 0, false, false, 2, -1, out);
  zorv::clearAllocationFailures();
  for (const AColor& c : out) EXPECT_TRUE(mipmaplookup::sameBits(c, AColor(0.0f, 0.0f, 0.0f, 0.0f)));
  // A failed build must leave the flag at 0, because that is what lets a later read try again.
  EXPECT_EQ(b->levelBuilt[1].load(), 0);
  // The start value of 1 differs from the expected 1.5, the mean of columns 0 to 3, so an
  // untouched texel would fail the check.
  AColor texel(1.0f, 1.0f, 1.0f, 1.0f);
  b->getLevelTexel(texel, 0, 0, 2);
  // With memory back the level builds.
  EXPECT_FLOAT_EQ(texel.color.r, 1.5f);
}

// A tiled view of a 64 x 48 grid with 16 x 16 tiles, on pool thread 3.
struct TiledBlockFixture {
  explicit TiledBlockFixture(int tile = 16) {
    source = blockGrid(64, 48);
    source->prepareFiltering(1);
    threads.currentIndex = 3;
    tiled = mipmaplookup::tiledFromMemory(*source, tile, &manager, &pool, &threads, nullptr);
  }
  // This body runs before the members are destroyed, so the tiled buffer goes away with the thread
  // index already back at -1.
  ~TiledBlockFixture() { threads.currentIndex = -1; }

  // The tiles the log locked, in order, and the count per tile.
  std::vector<ManagedResource*> lockedTiles() const {
    // The level's own record is locked through the same manager, so it is filtered out here.
    // Repeated tiles are kept, which lets a test notice a second lock.
    std::vector<ManagedResource*> out;
    for (const auto& c : manager.calls())
      if (c.op == 'L' && c.resource != tiled->levels[0]) out.push_back(c.resource);
    return out;
  }

  // The tiled buffer is given pointers to the members above it. Being declared last it is
  // destroyed first, while they still exist; keep this order.
  std::unique_ptr<MipMapBmpBuf<AColorBmp>> source;
  CallLogManager manager;
  mipmaptest::CountingTilePool pool;
  IndexThreadManager threads;
  std::unique_ptr<mipmaplookup::TIFTestBuf<AColorBmp>> tiled;
};

TEST(MipMapBlockReads, TiledBlocksLockEachTileTheyTouchOnce) {
  TiledBlockFixture f;
  ASSERT_TRUE(f.tiled);
  struct Case {
    const char* what;
    int x0, y0;
    size_t tiles;
  } cases[] = {
      {"inside one tile", 12, 12, 1},
      {"across a column border", 13, 12, 2},
      {"at a tile corner", 14, 14, 4},
      {"inside a later tile", 16 + 3, 32 + 5, 1},
  };
  // With 16-texel tiles, a start of 12 covers 12 to 15 and stays in one tile, while 13 reaches 16
  // and enters the next. Start 14 on both axes touches 2 x 2 tiles. Start (19, 37) covers 19 to 22
  // and 37 to 40, all within tile column 1, row 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.manager.clearCalls();
    AColor tiledOut[16], memoryOut[16];
    f.tiled->readBlock<4>(c.x0, c.y0, false, false, 0, 3, tiledOut);
    f.source->readBlock<4>(c.x0, c.y0, false, false, 0, -1, memoryOut);
    for (int k = 0; k < 16; ++k) EXPECT_TRUE(mipmaplookup::sameBits(tiledOut[k], memoryOut[k])) << k;
    const auto calls = f.manager.calls();
    // Opening, level lock, level unlock and closing make four calls at least; the check also keeps
    // the indexing below in range.
    ASSERT_GE(calls.size(), 4u);
    // Access open around everything; the level locked first and unlocked last.
    EXPECT_EQ(calls.front(), (CallLogManager::Call{'B', 3, nullptr}));
    EXPECT_EQ(calls[1], (CallLogManager::Call{'L', 3, f.tiled->levels[0]}));
    EXPECT_EQ(calls[calls.size() - 2], (CallLogManager::Call{'U', 3, f.tiled->levels[0]}));
    EXPECT_EQ(calls.back(), (CallLogManager::Call{'E', 3, nullptr}));
    std::vector<ManagedResource*> tiles = f.lockedTiles();
    EXPECT_EQ(tiles.size(), c.tiles);
    // Sorting brings equal pointers together, so std::unique returns the end just when no tile was
    // locked twice.
    std::sort(tiles.begin(), tiles.end());
    EXPECT_EQ(std::unique(tiles.begin(), tiles.end()), tiles.end());
    // A lock counts +1 and an unlock -1 per resource. The opening and closing calls add 0 under
    // the null key, so every sum must end at zero.
    std::map<ManagedResource*, int> balance;
    for (const auto& call : calls) balance[call.resource] += call.op == 'L' ? 1 : call.op == 'U' ? -1 : 0;
    for (const auto& [resource, n] : balance) EXPECT_EQ(n, 0);
  }
}

TEST(MipMapBlockReads, TiledEdgeListsRepeatOrWrapWithoutSecondLocks) {
  TiledBlockFixture f;
  ASSERT_TRUE(f.tiled);
  // These index lists are already resolved, as readTiledBlock takes them without a wrap flag.
  // Columns 62, 63, 63 lie in tile column 3 and rows 20 to 22 in tile row 1, so one tile is
  // enough. Columns 63, 0, 1 need tile columns 3 and 0, hence two locks.
  const int32_t clamped[3] = {62, 63, 63}, wrapped[3] = {63, 0, 1}, rows[3] = {20, 21, 22};
  AColor out[9];
  f.tiled->readTiledBlock<3>(clamped, rows, 0, 3, out);
  for (int r = 0; r < 3; ++r) EXPECT_TRUE(mipmaplookup::sameBits(out[r * 3 + 2], out[r * 3 + 1]));
  EXPECT_EQ(out[0].color.r, 62.0f);
  std::vector<ManagedResource*> tiles = f.lockedTiles();
  EXPECT_EQ(tiles.size(), 1u);

  f.manager.clearCalls();
  f.tiled->readTiledBlock<3>(wrapped, rows, 0, 3, out);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(out[r * 3].color.r, 63.0f);
    EXPECT_EQ(out[r * 3 + 1].color.r, 0.0f);
    EXPECT_EQ(out[r * 3 + 2].color.r, 1.0f);
    EXPECT_EQ(out[r * 3].color.g, float(rows[r]));
  }
  tiles = f.lockedTiles();
  EXPECT_EQ(tiles.size(), 2u);
}

TEST(MipMapBlockReads, TinyTilesGiveTheSameBlocks) {
  TiledBlockFixture large(16), tiny(2);
  ASSERT_TRUE(large.tiled && tiny.tiled);
  // The fixed seed repeats the same 300 blocks on each run. With tiles of 2 x 2 a block of four
  // from an odd start spans three tiles per axis, so up to nine are joined.
  std::mt19937 rng(51);
  for (int i = 0; i < 300; ++i) {
    const int x0 = int(rng() % 70) - 3, y0 = int(rng() % 54) - 3;
    const bool wrapX = rng() & 1, wrapY = rng() & 1;
    // Wrapped starts keep their full range, -3 to 66 across and -3 to 50 down. Clamped ones are
    // limited to one texel before the grid up to its last texel.
    const int x = wrapX ? x0 : std::clamp(x0, -1, 63), y = wrapY ? y0 : std::clamp(y0, -1, 47);
    AColor a[16], b[16], m[16];
    large.tiled->readBlock<4>(x, y, wrapX, wrapY, 0, 3, a);
    tiny.tiled->readBlock<4>(x, y, wrapX, wrapY, 0, 3, b);
    large.source->readBlock<4>(x, y, wrapX, wrapY, 0, -1, m);
    for (int k = 0; k < 16; ++k) {
      ASSERT_TRUE(mipmaplookup::sameBits(a[k], m[k])) << i << " " << k;
      ASSERT_TRUE(mipmaplookup::sameBits(b[k], m[k])) << i << " " << k;
    }
  }
  const ResidencyCounters c = tiny.manager.counters();
  EXPECT_EQ(c.locks, c.unlocks);
}

TEST(MipMapBlockReads, ThreadOutsideThePoolOpensNoAccess) {
  TiledBlockFixture f;
  ASSERT_TRUE(f.tiled);
  // The fixture set index 3, so it is overridden after construction. The level and the four corner
  // tiles are still locked, but under thread -1 and without the opening and closing calls.
  f.threads.currentIndex = -1;
  AColor out[16];
  f.tiled->readBlock<4>(14, 14, false, false, 0, -1, out);
  const auto calls = f.manager.calls();
  ASSERT_FALSE(calls.empty());
  for (const auto& c : calls) {
    EXPECT_NE(c.op, 'B');
    EXPECT_NE(c.op, 'E');
    EXPECT_EQ(c.thread, -1);
  }
  EXPECT_EQ(f.lockedTiles().size(), 4u);
}

TEST(MipMapBlockReads, RecordsResidentWithoutLockAreReadWithoutOne) {
  TiledBlockFixture f;
  ASSERT_TRUE(f.tiled);
  AColor first[16], second[16];
  // This read goes through the normal locks and supplies the reference for the lock-free one.
  f.tiled->readBlock<4>(14, 14, false, false, 0, 3, first);
  // Raise the level and its tiles to 501.
  auto* level = f.tiled->levels[0];
  level->owner->state.store(ResidencyRecord::kResidentWithoutLock);
  for (int i = 0; i < level->tileCount; ++i)
    level->tiles[i]->owner->state.store(ResidencyRecord::kResidentWithoutLock);
  f.manager.clearCalls();
  f.tiled->readBlock<4>(14, 14, false, false, 0, 3, second);
  for (const auto& c : f.manager.calls()) EXPECT_TRUE(c.op == 'B' || c.op == 'E') << c.op;
  for (int k = 0; k < 16; ++k) EXPECT_TRUE(mipmaplookup::sameBits(first[k], second[k]));
  // The states go back to 0 before the fixture, and with it the tiled buffer, is destroyed.
  level->owner->state.store(0);
  for (int i = 0; i < level->tileCount; ++i) level->tiles[i]->owner->state.store(0);
}

}  // namespace
