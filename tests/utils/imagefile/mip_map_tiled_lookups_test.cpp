// Tiled mip-map buffers: lookups equal to the in-memory buffer's, the tile
// grid and its storage rules, failed tile reads and their report, residency
// records, texel fetches, the cases that cannot be read, the zero fill of
// edge tiles and what teardown gives back.
#include <gtest/gtest.h>

#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "support/recording_time_tracker.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_lookup_support.h"
#include "utils/imagefile/mip_map_test_support.h"
#include "utils/core/transfer_function.h"

namespace {

using namespace ZUtils;
using mipmaplookup::CallLogManager;
using mipmaplookup::sameBits;

const AColor kTiledZero(0.0f, 0.0f, 0.0f, 0.0f);

// Random point, level and texel lookups give the same bits from both buffers.
template <class A, class B>
void tiledExpectSameLookups(A& memory, B& tiled, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coordinate(-0.5f, 1.5f);
  int differences = 0;
  for (int i = 0; i < count; ++i) {
    const float uv[2] = {coordinate(rng), coordinate(rng)};
    const int wrap = int(rng() % 4), mode = int(rng() % 3);
    // The level runs from -1 to numLevels, one step out of range at each end. With 3 levels the
    // remainder is 0 to 4 and the level -1 to 3, so both buffers must also agree on levels that do
    // not exist.
    const int level = int(rng() % uint32_t(memory.numLevels + 2)) - 1;
    AColor a, b;
    memory.pointLookup(a, uv, wrap);
    tiled.pointLookup(b, uv, wrap);
    differences += !sameBits(a, b);
    memory.setInterpolation(mode);
    tiled.setInterpolation(mode);
    memory.levelLookup(a, uv, level, wrap);
    tiled.levelLookup(b, uv, level, wrap);
    differences += !sameBits(a, b);
    // This index only serves to pick coordinates from a real level size: -1 and numLevels both
    // become 0. The calls below still get the unclamped level.
    const int l = std::max(level, 0) % memory.numLevels;
    const int x = int(rng() % uint32_t(memory.levelWidths[l])),
              y = int(rng() % uint32_t(memory.levelHeights[l]));
    memory.getLevelTexel(a, x, y, level);
    tiled.getLevelTexel(b, x, y, level);
    differences += !sameBits(a, b);
  }
  EXPECT_EQ(differences, 0);
}

template <class P>
void tiledCompareThroughEXR(int tile) {
  SCOPED_TRACE(std::string(P::kName) + ", tiles of " + std::to_string(tile));
  auto memory = mipmaplookup::logoInMemory<P>();
  ASSERT_TRUE(memory);
  // The folder, manager and pool are declared before the tiled buffer because it reads the file
  // lazily and gives tiles back when destroyed. They must outlive it.
  testsupport::TempFolder dir;
  const std::string file = dir / "logo.exr";
  ASSERT_TRUE(mipmaplookup::writeTiledEXR(file, *memory, tile));
  CallLogManager manager;
  manager.logging = false;
  mipmaptest::CountingTilePool pool;
  auto tiled = mipmaplookup::openTiledEXR<P>(file, &manager, &pool, nullptr);
  ASSERT_TRUE(tiled);
  ASSERT_EQ(tiled->numLevels, memory->numLevels);
  tiledExpectSameLookups(*memory, *tiled, 10000, uint32_t(tile));
  const ResidencyCounters c = manager.counters();
  // Balance is checked while the buffer is still alive, so it shows that the lookups themselves
  // return their locks and do not leave that to teardown.
  EXPECT_EQ(c.locks, c.unlocks);
  EXPECT_GT(c.pageIns, 0);
}

TEST(MipMapTiledLookups, TiledEXRLevelsLookUpAsTheInMemoryLevels) {
  // A tile size of 5 is no power of two, so tile and texel indices found by shifting and masking
  // alone would fail here, while 64 and 16 would hide the mistake.
  for (int tile : {64, 16, 5}) {
    tiledCompareThroughEXR<AColorBmp>(tile);
    tiledCompareThroughEXR<HalfBmp>(tile);
  }
}

TEST(MipMapTiledLookups, TiledRGB32LevelsLookUpAsTheInMemoryLevels) {
  auto memory = mipmaplookup::logoInMemory<RGB32Bmp>();
  ASSERT_TRUE(memory);
  CallLogManager manager;
  manager.logging = false;
  // Tiles come straight from the in-memory levels here, so this format is compared without a file
  // in between.
  auto tiled = mipmaplookup::tiledFromMemory(*memory, 16, &manager, nullptr, nullptr, nullptr);
  ASSERT_TRUE(tiled);
  tiledExpectSameLookups(*memory, *tiled, 10000, 32);
}

TEST(MipMapTiledLookups, ToolMadeTiledFileReadsAsOpenEXRReadsItsTiles) {
  testsupport::TempFolder dir;
  const std::string scanline = dir / "uvtest.exr", tiledFile = dir / "uvtest_tiled.exr";
  testsupport::runTool("convert /usr/share/assimp/models/LWO/LWO2/uvtest.png " + scanline + " 2>&1");
  // The options ask for mip-map levels, sizes rounded up and 64 x 64 tiles. Rounding matters only
  // for odd sizes: 5 becomes 3 instead of 2.
  testsupport::runTool("exrmaketiled -m -u -t 64 64 " + scanline + " " + tiledFile + " 2>&1");
  const std::string header = testsupport::runTool("exrheader " + tiledFile);
  const size_t at = header.find("chunkCount");
  // The header text is printed on failure, because a missing tool or input first shows up here as
  // output without the field.
  ASSERT_NE(at, std::string::npos) << header;
  const int chunkCount = std::stoi(header.substr(header.find_first_of("0123456789", at)));
  // As an example of the sum, a 512 x 512 image has 64, 16 and 4 tiles in its first three levels
  // and one in each of the seven from 64 down to 1, which makes 91.
  EXPECT_EQ(chunkCount, 91);

  CallLogManager manager;
  manager.logging = false;
  auto tiled = mipmaplookup::openTiledEXR<AColorBmp>(tiledFile, &manager, nullptr, nullptr);
  ASSERT_TRUE(tiled);
  int tiles = 0;
  for (int l = 0; l < tiled->numLevels; ++l) {
    // A level's tile grid is brought in by locking it, so the count is read only afterwards. The
    // locks are held until the end of the test, which keeps all grids resident during the
    // comparison.
    manager.lockResource(-1, tiled->levels[l]);
    tiles += tiled->levels[l]->tileCount;
  }
  EXPECT_EQ(tiles, chunkCount);

  Imf::TiledInputFile oracle(tiledFile.c_str());
  const Imath::V2i origin = oracle.header().dataWindow().min;
  int mismatches = 0;
  for (int l = 0; l < oracle.numLevels(); ++l) {
    for (int ty = 0; ty < oracle.numYTiles(l); ++ty) {
      for (int tx = 0; tx < oracle.numXTiles(l); ++tx) {
        const Imath::Box2i box = oracle.dataWindowForTile(tx, ty, l);
        const int w = box.max.x - box.min.x + 1, h = box.max.y - box.min.y + 1;
        std::vector<float> pixels(size_t(w) * h * 4);
        Imf::FrameBuffer frame;
        const char* names[4] = {"R", "G", "B", "A"};
        // Each slice is based on the tile's own window, so the first pixel of the tile lands at
        // the start of the buffer. A channel the file lacks is filled with 0, or with 1 for alpha.
        for (int c = 0; c < 4; ++c)
          frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, pixels.data() + c, box, 4 * sizeof(float),
                                                  size_t(w) * 4 * sizeof(float), 1, 1, c == 3 ? 1.0 : 0.0));
        oracle.setFrameBuffer(frame);
        oracle.readTile(tx, ty, l, l);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            AColor texel;
            // OpenEXR gives tile windows in data window coordinates, while the buffer counts
            // texels from 0. Subtracting the window's origin maps one to the other, also for files
            // whose window does not start at 0.
            tiled->getLevelTexel(texel, box.min.x - origin.x + x, box.min.y - origin.y + y, l);
            const float* p = &pixels[(size_t(y) * w + x) * 4];
            mismatches += !sameBits(texel, AColor(p[0], p[1], p[2], p[3]));
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  for (int l = 0; l < tiled->numLevels; ++l) manager.unlockResource(-1, tiled->levels[l], 0);
}

// A tiled buffer of the test's level sizes whose loader reads nothing.
template <class P>
std::unique_ptr<mipmaplookup::TIFTestBuf<P>> tiledOfSizes(const std::vector<std::pair<int, int>>& sizes,
                                                          int tile, ResidencyManager* manager,
                                                          TextureTilePool* pool) {
  // The loader is passed on as a raw pointer and is not deleted here; the buffer takes it over.
  auto* loader = new mipmaptest::CountingTileLoader();
  auto b = std::make_unique<mipmaplookup::TIFTestBuf<P>>(manager, nullptr, loader, pool, 0, nullptr, 0);
  // The sizes and the tile edge are captured by value because the function object stays in the
  // buffer after this call returns. No file called sizes.tif is needed, as this callback answers
  // the header read.
  b->header = [sizes, tile](MipMapTileLoaderParams& p) {
    static_cast<mipmaptest::CountingTileLoader&>(p).setLevels(sizes, tile);
    return ErrorCode();
  };
  ErrorCode error;
  b->loadFile(error, "sizes.tif", nullptr, nullptr, nullptr, 1);
  b->prepareFiltering(1);
  return b;
}

TEST(MipMapTiledLookups, TileGridOfALevel) {
  mipmaptest::RecordingResidencyManager manager;
  // The grid rounds up: 1000 / 64 gives 16 tiles across and 600 / 64 gives 10 down. Texel (999,
  // 599) lies in tile 15 + 9 * 16 = 159, at column 39 and row 23 within it, so its index there is
  // 23 * 64 + 39 = 1511.
  auto b = tiledOfSizes<RGB24Bmp>({{1000, 600}, {1, 1}}, 64, &manager, nullptr);
  ASSERT_EQ(b->numLevels, 2);
  auto* level = b->levels[0];
  manager.lockResource(-1, level);
  EXPECT_EQ(level->tilesAcross, 16);
  EXPECT_EQ(level->tilesDown, 10);
  EXPECT_EQ(level->tileCount, 160);
  EXPECT_EQ(level->tilePixelCount, 4096);
  EXPECT_EQ(level->tileOf(999, 599), 159);
  EXPECT_EQ(level->texelOf(999, 599), 1511);
  AColor lo, hi;
  // No texel has been stored yet, so the range is inverted: the low end is huge and the high end
  // hugely negative. The first stored value then replaces both.
  level->getRange(lo, hi);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(lo[k], 1e18f);
    EXPECT_EQ(hi[k], -1e18f);
  }
  // Every tile is registered with its level as handle; none is resident.
  EXPECT_EQ(manager.holding(), 2 + 160);
  // The 162 resources are two levels and the 160 tiles of level 0. Level 1 is not locked yet, so
  // its tile is not counted. A tile has no pixels until it is locked itself.
  for (int i = 0; i < level->tileCount; ++i) {
    EXPECT_EQ(level->tiles[i]->handle, level);
    EXPECT_EQ(level->tiles[i]->pixels, nullptr);
  }
  auto* one = b->levels[1];
  manager.lockResource(-1, one);
  EXPECT_EQ(one->tileCount, 1);
  // A level of one texel still gets a full 64 x 64 tile; tile storage does not shrink with the
  // level.
  EXPECT_EQ(one->tilePixelCount, 4096);
  manager.unlockResource(-1, one, 0);
  manager.unlockResource(-1, level, 0);
}

// Locks level 0 and its tile 0 (zero texels: the loader reads nothing).
template <class P>
struct TiledStoreFixture {
  TiledStoreFixture() : b(tiledOfSizes<P>({{8, 8}}, 8, &manager, nullptr)) {
    level = b->levels[0];
    manager.lockResource(-1, level);
    manager.lockResource(-1, level->tiles[0]);
  }
  // Locks are returned in reverse order, the tile before the level, because the tile pointer is
  // reached through the level's grid.
  ~TiledStoreFixture() {
    manager.unlockResource(-1, level->tiles[0], 0);
    manager.unlockResource(-1, level, 0);
  }
  // The manager must come before the buffer. It has to exist when the constructor passes its
  // address on, and it has to outlive the buffer that unregisters from it.
  mipmaptest::RecordingResidencyManager manager;
  std::unique_ptr<mipmaplookup::TIFTestBuf<P>> b;
  MipMapTiledArray2D<P>* level;
};

TEST(MipMapTiledLookups, TiledSetPixelStoresByTheFormatsRule) {
  {
    TiledStoreFixture<AColorBmp> f;
    // The packed word holds alpha in its top byte, then red, green and blue. 0x80 is 128, and 128
    // / 255 = 0.5019608; 0x40 and 0x20 give 64 / 255 and 32 / 255.
    f.level->setPixel(1, 2, uint32_t(0xFF804020u));
    const float* c = f.level->getPixelPtr(1, 2)->data.c;
    EXPECT_EQ(c[0], 0.5019608f);
    EXPECT_EQ(c[1], 0.2509804f);
    EXPECT_EQ(c[2], 0.1254902f);
    EXPECT_EQ(c[3], 1.0f);
    // setPixel also widens the level's range. After a single store, the low and high ends are both
    // that pixel's value.
    AColor lo, hi;
    f.level->getRange(lo, hi);
    EXPECT_EQ(lo.color.r, 0.5019608f);
    EXPECT_EQ(hi.alpha, 1.0f);
  }
  {
    TiledStoreFixture<MonoU8Bmp> f;
    f.level->setPixel(0, 0, AColor(1.0f, 1.0f, 1.0f, 0.3f));
    // 0.5 * 255 = 127.5 is stored as 128, so the value is rounded and not cut off. The alpha of
    // 0.3 differs from the grey value to show that it does not reach the single channel.
    f.level->setPixel(1, 0, AColor(0.5f, 0.5f, 0.5f, 0.3f));
    EXPECT_EQ(f.level->getPixelPtr(0, 0)->data.c[0], 255);
    EXPECT_EQ(f.level->getPixelPtr(1, 0)->data.c[0], 128);
  }
  {
    TiledStoreFixture<MonoS8Bmp> f;
    f.level->setPixel(0, 0, AColor(1.0f, 1.0f, 1.0f, 0.3f));
    // The signed format scales by 127 on both sides, so -1 becomes -127 and the value -128 is not
    // produced.
    f.level->setPixel(1, 0, AColor(-1.0f, -1.0f, -1.0f, 0.3f));
    EXPECT_EQ(f.level->getPixelPtr(0, 0)->data.c[0], 127);
    EXPECT_EQ(f.level->getPixelPtr(1, 0)->data.c[0], -127);
  }
}

// A 40 x 40 grid of ones read in 16 x 16 tiles, whose loader fails tile (1, 2) of level 0.
struct TiledFailureFixture {
  // The 40 x 40 image needs 3 x 3 tiles. Tile (1, 2) covers columns 16 to 31 and rows 32 to 39,
  // and since the source is all ones, a zero texel can only come from the failed read.
  explicit TiledFailureFixture(const char* fileName) : manager(0, &progress) {
    std::vector<AColorBmp> pixels(40 * 40);
    for (auto& p : pixels) p.store(AColor(1.0f, 1.0f, 1.0f, 1.0f));
    ErrorCode error;
    source.initFromImage(error, pixels.data(), 40, 40, 0);
    tiled = mipmaplookup::tiledFromMemory(source, 16, &manager, nullptr, nullptr, &loader, fileName);
    // Setting the refusal after the buffer is opened is early enough, because a tile is read when
    // it is first locked.
    loader->failTile = [](int x, int y, int level) { return x == 1 && y == 2 && level == 0; };
  }
  AColor texel(int x, int y) {
    AColor out;
    tiled->getLevelTexel(out, x, y, 0);
    return out;
  }

  // Members are destroyed from the bottom up: the buffer goes before the manager it is registered
  // with, and the manager before the progress object it reports to.
  mipmaplookup::CapturingProgress progress;
  CallLogManager manager;
  MipMapBmpBuf<AColorBmp> source{nullptr, nullptr, 0};
  mipmaplookup::MemoryLevelsLoader<AColorBmp>* loader = nullptr;
  std::unique_ptr<mipmaplookup::TIFTestBuf<AColorBmp>> tiled;
};

TEST(MipMapTiledLookups, FailedTileReadsZeroAndIsReportedOncePerPageIn) {
  TiledFailureFixture f("x.exr");
  ASSERT_TRUE(f.tiled);
  EXPECT_TRUE(sameBits(f.texel(20, 35), kTiledZero));
  EXPECT_EQ(f.texel(5, 5).color.r, 1.0f);
  const std::string chain = mipmaplookup::MemoryLevelsLoader<AColorBmp>::refusal().toString().ptr();
  ASSERT_EQ(f.progress.messages.size(), 1u);
  EXPECT_EQ(f.progress.messages[0].level, kLogLevelError);
  EXPECT_EQ(f.progress.messages[0].text,
            "Error loading texture tile (1, 2) from level 0, file \"x.exr\": " + chain);
  EXPECT_EQ(f.progress.order, (std::vector<std::string>{"log", "status 1"}));
  // Resident with zeros: no second read while it stays in.
  const size_t calls = f.loader->calls.size();
  // This is another texel of the same failed tile. The failure left a resident tile of zeros, so
  // neither the loader nor the log is reached again.
  EXPECT_TRUE(sameBits(f.texel(17, 33), kTiledZero));
  EXPECT_EQ(f.loader->calls.size(), calls);
  EXPECT_EQ(f.progress.messages.size(), 1u);
  // Paged out, the tile is read and reported again.
  f.manager.pageOutAll(-1);
  EXPECT_TRUE(sameBits(f.texel(20, 35), kTiledZero));
  // Everything was paged out, but only the tile asked for is read again, hence a single extra
  // loader call.
  EXPECT_EQ(f.loader->calls.size(), calls + 1);
  EXPECT_EQ(f.progress.messages.size(), 2u);
}

TEST(MipMapTiledLookups, FailedTileOfALoaderWithoutFileNameSaysUnknown) {
  TiledFailureFixture f(nullptr);
  ASSERT_TRUE(f.tiled);
  f.texel(16, 32);
  ASSERT_EQ(f.progress.messages.size(), 1u);
  // A position of 0 makes this a prefix check; the error text that follows the colon is left open.
  EXPECT_EQ(f.progress.messages[0].text.find(
                "Error loading texture tile (1, 2) from level 0, file \"<unknown>\": "),
            0u);
}

TEST(MipMapTiledLookups, ResidencyRecordsDecideWhetherToLock) {
  CallLogManager manager;
  auto b = tiledOfSizes<HalfBmp>({{64, 64}}, 64, &manager, nullptr);
  testsupport::RecordingTimeTracker tracker;
  b->setTimeTracker(&tracker);
  ManagedResource* level = b->levels[0];
  ResidencyRecord* record = level->owner;
  int stampSource = 0;
  // The rows spell out the rule: a state up to 500 takes the lock, and a higher one skips it.
  // alwaysLock forces the lock only together with a stamp source. When the lock is skipped and a
  // source is set, the record is stamped with the current stamp, here 77.
  struct Case {
    const char* what;
    uint32_t residency;
    int alwaysLock;
    bool stampSource;
    bool locks;
    int32_t stampAfter;
  } cases[] = {
      {"500 locks", 500, 0, false, true, 0},
      {"501 does not", 501, 0, false, false, 0},
      {"501 with a stamp source stamps", 501, 0, true, false, 77},
      {"always lock without a stamp source: the record decides", 501, 1, false, false, 0},
      {"always lock with a stamp source locks", 501, 1, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record->state.store(c.residency);
    record->lastUseStamp.store(0);
    manager.alwaysLock = c.alwaysLock;
    manager.stampSource = c.stampSource ? &stampSource : nullptr;
    manager.currentStamp = 77;
    manager.clearCalls();
    // True means that the call took a lock which the caller must return; false means that there is
    // nothing to unlock. This is why the log holds either a lock and an unlock or nothing.
    const bool locked = b->ensureResident(&manager, level, 4);
    EXPECT_EQ(locked, c.locks);
    if (locked) manager.unlockResource(4, level, 0);
    EXPECT_EQ(manager.calls().size(), c.locks ? 2u : 0u);
    EXPECT_EQ(record->lastUseStamp.load(), c.stampAfter);
  }
  record->state.store(0);
  manager.alwaysLock = 0;
  manager.stampSource = nullptr;
  // Earlier cases may have left events behind, so only the new ones are compared. Both new events
  // carry thread 4, so the call with index -1 adds none.
  const size_t before = tracker.events().size();
  EXPECT_TRUE(b->ensureResident(&manager, level, 4));
  manager.unlockResource(4, level, 0);
  EXPECT_TRUE(b->ensureResident(&manager, level, -1));
  manager.unlockResource(-1, level, 0);
  const auto events = tracker.events();
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_EQ(events[before], (testsupport::RecordingTimeTracker::Event{"load tiled bitmap", 0, 4}));
  EXPECT_EQ(events[before + 1], (testsupport::RecordingTimeTracker::Event{"load tiled bitmap", 1, 4}));
}

TEST(MipMapTiledLookups, FetchedTexelsWrapOrClampEachAxis) {
  std::vector<AColorBmp> pixels(100 * 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 100; ++x) pixels[size_t(y) * 100 + x].store(AColor(float(x), float(y), 0.0f, 1.0f));
  MipMapBmpBuf<AColorBmp> source(nullptr, nullptr, 0);
  ErrorCode error;
  source.initFromImage(error, pixels.data(), 100, 3, 0);
  CallLogManager manager;
  auto tiled = mipmaplookup::tiledFromMemory(source, 16, &manager, nullptr, nullptr, nullptr);
  ASSERT_TRUE(tiled);
  // Wrapping uses the level's width of 100 and not the 112 columns its seven tiles span: -101 +
  // 200 = 99 lies in the last, partly filled tile. Without wrapping, -5 clamps to 0 and 250 to 99.
  struct Case {
    int x, wrap, column;
  } cases[] = {{-1, 1, 99}, {100, 1, 0}, {-101, 1, 99}, {-5, 0, 0}, {250, 0, 99}, {37, 0, 37}};
  for (const Case& c : cases) {
    const AColor t = tiled->fetchTiledTexel(c.x, 1, 0, c.wrap, 0);
    EXPECT_EQ(t.color.r, float(c.column)) << c.x << " wrap " << c.wrap;
    EXPECT_EQ(t.color.g, 1.0f);
  }
  manager.clearCalls();
  // Wrapping is on for both axes, yet it does not apply to the level. A level out of range gives
  // zeros before the manager is asked for anything.
  for (int level : {-1, tiled->numLevels})
    EXPECT_TRUE(sameBits(tiled->fetchTiledTexel(0, 0, level, 1, 1), kTiledZero)) << level;
  EXPECT_TRUE(manager.calls().empty());
  tiled->fetchTiledTexel(40, 2, 0, 0, 0);
  const auto calls = manager.calls();
  // Without a thread manager, the calls are just lock level, lock tile, unlock tile and unlock
  // level, all with thread index -1.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].resource, tiled->levels[0]);
  EXPECT_EQ(calls[2].op, 'U');
  EXPECT_EQ(calls[2].resource, calls[1].resource);
  EXPECT_EQ(calls[3], (CallLogManager::Call{'U', -1, tiled->levels[0]}));
}

// Every lookup of the buffer reads zeros; true when all of them did.
template <class B>
bool tiledReadsZeros(B& b) {
  const float uv[2] = {0.3f, 0.6f};
  AColor c[5];
  b.pointLookup(c[0], uv, 0);
  b.unfilteredLookup(c[1], uv, 1);
  b.getLevelTexel(c[2], 1, 1, 0);
  c[3] = b.fetchTiledTexel(1, 1, 0, 0, 0);
  // Index 5 of a 4 x 4 block is column 1, row 1, the same texel that the two fetches above read.
  // The template keyword is needed because the type of b depends on a template parameter.
  AColor block[16];
  b.template readBlock<4>(0, 0, false, false, 0, -1, block);
  c[4] = block[5];
  for (const AColor& x : c)
    if (!sameBits(x, kTiledZero)) return false;
  return true;
}

TEST(MipMapTiledLookups, BuffersThatCannotReadGiveZerosWithoutTouchingTheGap) {
  std::vector<AColorBmp> pixels(20 * 20);
  // The source holds no zero texel, so zeros from the buffers below cannot be image data.
  for (auto& p : pixels) p.store(AColor(0.5f, 0.5f, 0.5f, 1.0f));
  MipMapBmpBuf<AColorBmp> source(nullptr, nullptr, 0);
  ErrorCode error;
  source.initFromImage(error, pixels.data(), 20, 20, 0);

  auto noManager = mipmaplookup::tiledFromMemory(source, 16, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(noManager);
  EXPECT_TRUE(tiledReadsZeros(*noManager));

  CallLogManager manager;
  auto resized = mipmaplookup::tiledFromMemory(source, 16, &manager, nullptr, nullptr, nullptr);
  // Resizing drops the levels together with their registrations, which leaves the manager with
  // nothing to hold. The lookups must then notice that there is nothing to lock.
  resized->resize(30, 30, 0);
  EXPECT_EQ(resized->numLevels, 1);
  EXPECT_EQ(manager.holding(), 0);
  manager.clearCalls();
  EXPECT_TRUE(tiledReadsZeros(*resized));
  EXPECT_TRUE(manager.calls().empty());

  // Tile blocks that cannot be had, from the pool and from the allocator.
  struct RefusingPool : TextureTilePool {
    void* allocate(int) override { return nullptr; }
    void free(void*, uint32_t) override {}
  } refusing;
  CallLogManager poolManager;
  auto noPoolBlock = mipmaplookup::tiledFromMemory(source, 16, &poolManager, &refusing, nullptr, nullptr);
  EXPECT_TRUE(tiledReadsZeros(*noPoolBlock));
  CallLogManager allocManager;
  auto noBlock = mipmaplookup::tiledFromMemory(source, 16, &allocManager, nullptr, nullptr, nullptr);
  // The level is locked before allocations start to fail, so its grid is already in place and only
  // tile blocks are refused.
  allocManager.lockResource(-1, noBlock->levels[0]);
  // A tile takes 16 * 16 * 16 = 4096 bytes, so the limit of 4095 refuses it and lets smaller
  // requests through. The result is kept in a bool so that the limit is lifted before any test
  // macro runs.
  zorv::failAllocationsAbove(16 * 16 * sizeof(AColorBmp) - 1);
  const bool zeros = tiledReadsZeros(*noBlock);
  zorv::clearAllocationFailures();
  EXPECT_TRUE(zeros);
  allocManager.unlockResource(-1, noBlock->levels[0], 0);
  for (CallLogManager* m : {&poolManager, &allocManager}) {
    const ResidencyCounters c = m->counters();
    // A page-in without a block still has to pair its lock with an unlock, and the count above
    // zero shows that the locks were really tried.
    EXPECT_EQ(c.locks, c.unlocks);
    EXPECT_GT(c.locks, 0);
  }
}

TEST(MipMapTiledLookups, SecondLevelOfAOneLevelFileReadsLevelZero) {
  std::vector<AColorBmp> pixels(20 * 12);
  for (int i = 0; i < 240; ++i) pixels[size_t(i)].store(AColor(float(i), 0.0f, 0.0f, 1.0f));
  MipMapBmpBuf<AColorBmp> source(nullptr, nullptr, 0);
  ErrorCode error;
  source.initFromImage(error, pixels.data(), 20, 12, 0);
  mipmaplookup::CapturingProgress progress;
  CallLogManager manager(0, &progress);
  mipmaplookup::MemoryLevelsLoader<AColorBmp>* loader = nullptr;
  auto tiled = mipmaplookup::tiledFromMemory(source, 8, &manager, nullptr, nullptr, &loader);
  // The source has a single level because filtering was never prepared, yet the tiled buffer
  // exposes two.
  ASSERT_EQ(tiled->numLevels, 2);
  // Steps of 7 share no factor with the width of 20, so the samples visit every column without
  // reading all 240 texels.
  for (int i = 0; i < 240; i += 7) {
    AColor a, b;
    tiled->getLevelTexel(a, i % 20, i / 20, 0);
    tiled->getLevelTexel(b, i % 20, i / 20, 1);
    EXPECT_EQ(a.color.r, float(i));
    EXPECT_TRUE(sameBits(a, b));
  }
  EXPECT_EQ(tiled->levels[1]->levelIndex, 1);
  // The third entry of a logged call is the level passed to the loader. Level 1 keeps its own
  // index but has its tiles read from level 0.
  for (const auto& call : loader->calls) EXPECT_EQ(call[2], 0);
  EXPECT_TRUE(progress.messages.empty());
}

// Hands out blocks full of NaN.
struct TiledNaNPool : TextureTilePool {
  void* allocate(int size) override {
    auto* p = static_cast<float*>(std::malloc(size_t(size)));
    // Fresh memory may happen to hold zeros. With NaN in every float, any texel that the page-in
    // does not write stands out.
    for (size_t i = 0; i < size_t(size) / sizeof(float); ++i) p[i] = std::numeric_limits<float>::quiet_NaN();
    return p;
  }
  void free(void* block, uint32_t) override { std::free(block); }
};

TEST(MipMapTiledLookups, EdgeTilesStoreZerosPastTheLevel) {
  std::vector<AColorBmp> pixels(20 * 20);
  for (auto& p : pixels) p.store(AColor(0.5f, 0.25f, 0.75f, 1.0f));
  MipMapBmpBuf<AColorBmp> source(nullptr, nullptr, 0);
  ErrorCode error;
  source.initFromImage(error, pixels.data(), 20, 20, 0);
  std::unique_ptr<TransferFunction> srgb(TransferFunction::create({2, 1.0f}));
  TiledNaNPool pool;
  mipmaptest::RecordingResidencyManager manager;
  auto tiled = mipmaplookup::tiledFromMemory(source, 16, &manager, &pool, nullptr, nullptr);
  tiled->setTransferFunction(srgb.get());
  AColor texel;
  // Texel (19, 19) lies in tile (1, 1), index 3 of the 2 x 2 grid. That tile covers 16 to 31 on
  // each axis, so only its first 4 x 4 texels belong to the image.
  tiled->getLevelTexel(texel, 19, 19, 0);
  EXPECT_GT(texel.color.r, 0.0f);
  auto* level = tiled->levels[0];
  ASSERT_NE(level->tiles, nullptr);
  const AColorBmp* edge = level->tiles[3]->pixels;
  ASSERT_NE(edge, nullptr);
  int nonZero = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      if (x < 4 && y < 4) continue;
      // The other 240 texels must be zero in all four channels. NaN is not equal to zero and is
      // counted, and the transfer function set above must not change the fill either.
      for (float c : edge[y * 16 + x].data.c) nonZero += !(c == 0.0f);
    }
  EXPECT_EQ(nonZero, 0);
}

TEST(MipMapTiledLookups, TeardownGivesEveryBlockBackAndRemovesTilesBeforeTheirLevel) {
  // The tag may already have live bytes from elsewhere in the process, so the test compares with
  // this starting value and not with zero.
  const int64_t tagBefore = zorv::liveBytesForTag(2);
  mipmaptest::CountingTilePool pool;
  mipmaptest::RecordingResidencyManager manager;
  // This is filled while the buffers exist. After they are gone, the pointers serve only as keys
  // and are not followed.
  std::map<const void*, const void*> levelOfTile;
  {
    std::vector<AColorBmp> pixels(100 * 70);
    for (auto& p : pixels) p.store(AColor(0.1f, 0.2f, 0.3f, 1.0f));
    MipMapBmpBuf<AColorBmp> floats(nullptr, nullptr, 0);
    ErrorCode error;
    floats.initFromImage(error, pixels.data(), 100, 70, 0);
    floats.prepareFiltering(1);
    std::vector<RGB24Bmp> bytes(100 * 70);
    for (auto& p : bytes) p.store(AColor(0.1f, 0.2f, 0.3f, 1.0f));
    MipMapBmpBuf<RGB24Bmp> narrow(nullptr, nullptr, 0);
    narrow.initFromImage(error, bytes.data(), 100, 70, 0);
    narrow.prepareFiltering(1);
    auto a = mipmaplookup::tiledFromMemory(floats, 64, &manager, &pool, nullptr, nullptr);
    auto b = mipmaplookup::tiledFromMemory(narrow, 64, &manager, &pool, nullptr, nullptr);
    AColor t;
    for (int l = 0; l < 3; ++l) {
      a->getLevelTexel(t, 0, 0, l);
      b->getLevelTexel(t, 0, 0, l);
    }
    a->getLevelTexel(t, 99, 69, 0);
    // Each buffer has tile 0 of three levels resident, which makes six. Texel (99, 69) adds tile
    // (1, 1) of the first buffer's level 0.
    EXPECT_EQ(pool.live(), 7u);
    EXPECT_GT(manager.holding(), 2 * a->numLevels);
    for (auto* buffer : {static_cast<MipMapBuffer<AColorBmp, 1>*>(a.get())})
      for (int l = 0; l < buffer->numLevels; ++l)
        for (int i = 0; buffer->levels[l]->tiles && i < buffer->levels[l]->tileCount; ++i)
          levelOfTile[buffer->levels[l]->tiles[i]] = static_cast<ManagedResource*>(buffer->levels[l]);
    // Only levels that were read have a tile table, hence the null check. A level is converted to
    // ManagedResource before it is stored because the manager records that base pointer, and plain
    // addresses are compared later.
    for (int l = 0; l < b->numLevels; ++l)
      for (int i = 0; b->levels[l]->tiles && i < b->levels[l]->tileCount; ++i)
        levelOfTile[b->levels[l]->tiles[i]] = static_cast<ManagedResource*>(b->levels[l]);
  }
  EXPECT_EQ(pool.live(), 0u);
  EXPECT_EQ(pool.mismatches, 0);
  // Sizes tell the two formats apart: 64 * 64 * 16 = 65536 for the four float tiles and 64 * 64 *
  // 3 = 12288 for the three byte tiles.
  EXPECT_EQ(std::count(pool.frees.begin(), pool.frees.end(), 65536u), 4);
  EXPECT_EQ(std::count(pool.frees.begin(), pool.frees.end(), 12288u), 3);
  EXPECT_EQ(manager.holding(), 0);
  // Each tile leaves the manager before the level that holds it.
  const auto gone = manager.unregistered();
  // With an empty map, the loop below would skip every entry and pass without checking anything.
  ASSERT_FALSE(levelOfTile.empty());
  for (size_t i = 0; i < gone.size(); ++i) {
    auto it = levelOfTile.find(gone[i].resource);
    if (it == levelOfTile.end()) continue;
    // The level must appear later in the list than its tile. A tile's handle points at its level,
    // so the level has to be there for as long as the tile is registered.
    bool levelLater = false;
    for (size_t j = i + 1; j < gone.size(); ++j) levelLater |= gone[j].resource == it->second;
    EXPECT_TRUE(levelLater) << i;
  }
  EXPECT_EQ(zorv::liveBytesForTag(2), tagBefore);
}

}  // namespace
