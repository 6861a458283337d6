// Point lookups, single texels and resizing of mip-map buffers: texel cells
// and their edges, the missing-texture colour, NaN coordinates, the value
// scale, lazy levels behind texel reads, and what resize leaves.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/recording_time_tracker.h"
#include "support/run_tool.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_lookup_support.h"
#include "utils/imagefile/mip_map_test_support.h"

namespace {

using namespace ZUtils;
using mipmaplookup::sameBits;

const AColor kPointZero(0.0f, 0.0f, 0.0f, 0.0f);

// R, G, B, A bytes of every pixel, row by row, as Pillow decodes the file.
std::vector<uint8_t> pointLookupPillowRGBA(const char* path) {
  // The bytes travel as hex text, two characters each, so that no zero or newline byte has to pass
  // through the captured output. The path is appended without quotes and must hold no spaces or
  // shell characters.
  const std::string hex = testsupport::runTool(
      std::string("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                  "sys.stdout.write(Image.open(sys.argv[1]).convert('RGBA').tobytes().hex())\" ") +
      path);
  std::vector<uint8_t> bytes;
  // The bound i + 1 drops an unpaired last character. Empty output leaves the vector empty, which
  // the caller's size check turns into a failure.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST(MipMapPointLookup, EveryTexelCentreGivesPillowsBytesOver255) {
  const std::vector<uint8_t> pillow = pointLookupPillowRGBA(mipmaplookup::kLogo);
  MipMapBmpBuf<RGB32Bmp> b(nullptr, nullptr, 0);
  ErrorCode error;
  b.loadFile(error, mipmaplookup::kLogo, nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(error.code(), 0);
  const int w = b.width, h = b.height;
  // This must stop the test on a mismatch, since the loops below index the Pillow bytes by this
  // buffer's width and height.
  ASSERT_EQ(pillow.size(), size_t(w) * h * 4);
  int mismatches = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Stored rows run downwards while v runs upwards, hence the 1 - v. In a buffer 4 rows high,
      // row 0 is sampled at v = 0.875 and row 3 at v = 0.125; the half steps keep each sample in
      // the middle of its texel.
      const float uv[2] = {(x + 0.5f) / float(w), 1.0f - (y + 0.5f) / float(h)};
      AColor out;
      b.pointLookup(out, uv, 0);
      const uint8_t* p = &pillow[(size_t(y) * w + x) * 4];
      // The comparison is exact, so the expected value is a float multiplication by the rounded
      // reciprocal. Dividing by 255 could differ in the last bit. A NaN would count as a mismatch
      // too.
      for (int k = 0; k < 4; ++k) mismatches += out[k] != float(p[k]) * 0.003921569f;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(MipMapPointLookup, ABufferNeverLoadedGivesTheMissingColour) {
  MipMapBmpBuf<AColorBmp> b(nullptr, nullptr, 0);
  // The list mixes inside, far outside, edge and NaN coordinates. All must give the same colour,
  // so the missing image is noticed before the coordinates matter; a loaded buffer answers outside
  // coordinates with zeros instead.
  const float coordinates[][2] = {{0.5f, 0.5f}, {-3.0f, 7.0f}, {1.0f, 0.0f}, {std::nanf(""), 0.5f}};
  for (int wrap = 0; wrap < 4; ++wrap) {
    for (const auto& uv : coordinates) {
      AColor out;
      b.pointLookup(out, uv, wrap);
      EXPECT_EQ(std::bit_cast<uint32_t>(out.alpha), 0xDD5E0B6Bu);
      EXPECT_EQ(out.color.r, 0.0f);
    }
  }
}

// 4 x 4 texels whose red is the column and green the stored row.
std::unique_ptr<MipMapBmpBuf<AColorBmp>> pointGrid() {
  // Each texel carries its own position, so a wrong lookup shows which texel was read. Blue and
  // alpha stay constant and above zero, which tells a real texel from the zero colour.
  std::vector<AColorBmp> pixels(16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) pixels[size_t(y) * 4 + x].store(AColor(float(x), float(y), 0.5f, 1.0f));
  auto b = std::make_unique<MipMapBmpBuf<AColorBmp>>(nullptr, nullptr, 0);
  ErrorCode error;
  b->initFromImage(error, pixels.data(), 4, 4, 0);
  return b;
}

TEST(MipMapPointLookup, TexelCellsAndTheirEdges) {
  auto b = pointGrid();
  // Expected cells follow column = floor(4u) and row = floor(4(1 - v)) after wrapping. Wrap bit 0
  // repeats u and bit 1 repeats v: u = -0.25 becomes 0.75, column 3, and v = 1.25 gives 1 - v =
  // -0.25, which becomes 0.75, row 3. Without wrapping, u = 0 and v = 1 are inside while u = 1 and
  // v = 0 are outside.
  struct Case {
    float u, v;
    int wrap;
    bool inside;
    int column, row;
  } cases[] = {
      {1.0f, 0.5f, 0, false, 0, 0}, {1.0f, 0.5f, 1, true, 0, 2},   {0.5f, 0.0f, 0, false, 0, 0},
      {0.5f, 1.0f, 0, true, 2, 0},  {-0.25f, 0.9f, 1, true, 3, 0}, {0.0f, 0.5f, 0, true, 0, 2},
      {0.3f, 1.25f, 2, true, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.u) + ", " + std::to_string(c.v) + " wrap " + std::to_string(c.wrap));
    const float uv[2] = {c.u, c.v};
    AColor out;
    b->pointLookup(out, uv, c.wrap);
    if (!c.inside) {
      EXPECT_TRUE(sameBits(out, kPointZero));
      continue;
    }
    EXPECT_EQ(out.color.r, float(c.column));
    EXPECT_EQ(out.color.g, float(c.row));
  }
}

TEST(MipMapPointLookup, NaNCoordinatesAreOutsideForEveryLookupAndWrapMode) {
  auto b = pointGrid();
  b->prepareFiltering(1);
  b->buildLevels(b->numLevels - 1);
  // The manager is declared before the tiled buffer and so outlives it; the buffer takes its
  // levels and tiles off the manager during teardown.
  mipmaptest::RecordingResidencyManager manager;
  auto tiled = mipmaplookup::tiledFromMemory(*b, 2, &manager, nullptr, nullptr, nullptr);
  ASSERT_TRUE(tiled);
  const float nan = std::nanf("");
  // NaN fails every ordered comparison, so a check such as u < 0 or u >= 1 would let it through to
  // an integer conversion that C++ leaves undefined. Each axis is tried alone because one valid
  // coordinate must not hide the other.
  const float coordinates[][2] = {{nan, 0.5f}, {0.5f, nan}, {nan, nan}};
  MipMapBmpFloatBuf* buffers[2] = {b.get(), tiled.get()};
  for (MipMapBmpFloatBuf* buffer : buffers) {
    for (int wrap = 0; wrap < 4; ++wrap) {
      for (const auto& uv : coordinates) {
        AColor point, level, unfiltered;
        buffer->pointLookup(point, uv, wrap);
        buffer->levelLookup(level, uv, 1, wrap);
        buffer->unfilteredLookup(unfiltered, uv, wrap);
        EXPECT_TRUE(sameBits(point, kPointZero)) << wrap;
        EXPECT_TRUE(sameBits(level, kPointZero)) << wrap;
        EXPECT_TRUE(sameBits(unfiltered, kPointZero)) << wrap;
      }
    }
  }
}

TEST(MipMapPointLookup, ValueScaleDividesPointLookupsOnly) {
  auto b = pointGrid();
  // The sample falls in column floor(2.4) = 2 and row floor(1.6) = 1, whose texel is (2, 1, 0.5,
  // 1). No channel is zero, so each one shows the division; alpha goes from 1 to 0.5 like the
  // colours.
  const float uv[2] = {0.6f, 0.6f};
  AColor before, unfilteredBefore;
  b->pointLookup(before, uv, 0);
  b->unfilteredLookup(unfilteredBefore, uv, 0);
  b->valueScale = 2.0f;
  AColor after, unfilteredAfter;
  b->pointLookup(after, uv, 0);
  b->unfilteredLookup(unfilteredAfter, uv, 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(after[k], before[k] / 2.0f) << k;
  EXPECT_EQ(after.alpha, 0.5f);
  EXPECT_TRUE(sameBits(unfilteredAfter, unfilteredBefore));
}

TEST(MipMapPointLookup, LevelTexelsOutOfRangeAreZeroWithoutManagerCalls) {
  auto b = pointGrid();
  b->prepareFiltering(1);
  mipmaplookup::CallLogManager manager;
  mipmaplookup::IndexThreadManager threads;
  auto tiled = mipmaplookup::tiledFromMemory(*b, 2, &manager, nullptr, &threads, nullptr);
  ASSERT_TRUE(tiled);
  threads.currentIndex = 2;
  for (int level : {-1, b->numLevels}) {
    // Both start as ones, so the zeros checked below must have been written by the call and cannot
    // be left over.
    AColor memory(1.0f, 1.0f, 1.0f, 1.0f), fromTiles(1.0f, 1.0f, 1.0f, 1.0f);
    b->getLevelTexel(memory, 0, 0, level);
    tiled->getLevelTexel(fromTiles, 0, 0, level);
    EXPECT_TRUE(sameBits(memory, kPointZero)) << level;
    EXPECT_TRUE(sameBits(fromTiles, kPointZero)) << level;
  }
  EXPECT_TRUE(manager.calls().empty());
  // An existing texel opens the thread's access around level and tile locks.
  AColor texel;
  tiled->getLevelTexel(texel, 3, 1, 0);
  EXPECT_EQ(texel.color.r, 3.0f);
  EXPECT_EQ(texel.color.g, 1.0f);
  const auto calls = manager.calls();
  // The size is asserted first because the next lines index six entries. The string reads as
  // begin, lock level, lock tile, unlock tile, unlock level, end: the tile is held only while its
  // level is.
  ASSERT_EQ(calls.size(), 6u);
  const std::string ops = {calls[0].op, calls[1].op, calls[2].op, calls[3].op, calls[4].op, calls[5].op};
  EXPECT_EQ(ops, "BLLUUE");
  EXPECT_EQ(calls[1].resource, tiled->levels[0]);
  EXPECT_EQ(calls[4].resource, tiled->levels[0]);
  // currentIndex is a static member that outlives the local manager object, so it goes back to -1
  // for whatever runs next on this thread.
  threads.currentIndex = -1;
}

TEST(MipMapPointLookup, TexelOfTheLastLevelBuildsEveryLevelOnce) {
  auto b = pointGrid();
  b->prepareFiltering(1);
  ASSERT_EQ(b->numLevels, 3);
  AColor texel;
  b->getLevelTexel(texel, 0, 0, 2);
  // Red runs from 0 to 3 across the columns, so halving gives 0.5 and 2.5, then 1.5 for the single
  // texel. Green does the same down the rows.
  EXPECT_FLOAT_EQ(texel.color.r, 1.5f);
  EXPECT_FLOAT_EQ(texel.color.g, 1.5f);
  // Only level 2 was asked for, yet level 1 must be built as well. The pointers are kept to show
  // that a second read reuses both arrays.
  auto* level1 = b->levels[1];
  auto* level2 = b->levels[2];
  EXPECT_EQ(b->levelBuilt[1].load(), 1);
  EXPECT_EQ(b->levelBuilt[2].load(), 1);
  b->getLevelTexel(texel, 0, 0, 2);
  EXPECT_EQ(b->levels[1], level1);
  EXPECT_EQ(b->levels[2], level2);
}

template <class P>
void pointResizeExpectZeroLevel(int w, int h, const AColor& zero, int rowShift) {
  SCOPED_TRACE(P::kName);
  MipMapBmpBuf<P> b(nullptr, nullptr, 0);
  b.resize(w, h, 0);
  EXPECT_EQ(b.width, w);
  EXPECT_EQ(b.height, h);
  ASSERT_EQ(b.numLevels, 1);
  EXPECT_EQ(b.levelBuilt[0].load(), 1);
  EXPECT_EQ(b.levels[0], b.baseLevel);
  EXPECT_EQ(b.windowMapping.windowsDiffer, 0);
  const int32_t window[8] = {b.windowMapping.dataX,        b.windowMapping.dataY,
                             b.windowMapping.dataWidth,    b.windowMapping.dataHeight,
                             b.windowMapping.displayX,     b.windowMapping.displayY,
                             b.windowMapping.displayWidth, b.windowMapping.displayHeight};
  const int32_t expected[8] = {0, 0, w, h, 0, 0, w, h};
  EXPECT_EQ(std::memcmp(window, expected, sizeof window), 0);
  EXPECT_EQ(b.baseLevel->rowShift, rowShift);
  // The chunk count rounds up. 5000 rows with a shift of 12 need (5000 + 4095) >> 12 = 2 chunks,
  // and the last texel probed below then lies in the second one.
  EXPECT_EQ(b.baseLevel->chunkCount, (h + (1 << rowShift) - 1) >> rowShift);
  for (const auto [x, y] : {std::pair{0, 0}, std::pair{w - 1, h - 1}, std::pair{w / 2, h / 3}}) {
    AColor texel;
    b.getLevelTexel(texel, x, y, 0);
    EXPECT_TRUE(sameBits(texel, zero)) << x << ", " << y;
  }
}

TEST(MipMapPointLookup, ResizeLeavesOneLevelOfZeroTexels) {
  // Chunks of whole rows holding at least 1 MiB: 2^k rows for the smallest
  // k with width * 2^k >= 2^20 / pixel bytes.
  pointResizeExpectZeroLevel<RGB32Bmp>(100, 5000, AColor(0.0f, 0.0f, 0.0f, 0.0f), 12);
  pointResizeExpectZeroLevel<ColorBmp>(100, 300, AColor(0.0f, 0.0f, 0.0f, 1.0f), 10);
  // At 4 bytes a pixel the chunk needs 262144 pixels: 1000 * 2^8 = 256000 falls short and 1000 *
  // 2^9 = 512000 is enough, hence 9. The expected alpha is 1 here although all stored bits are
  // zero.
  pointResizeExpectZeroLevel<RGBE32Bmp<0>>(1000, 300, AColor(0.0f, 0.0f, 0.0f, 1.0f), 9);

  // The current size changes nothing.
  auto b = pointGrid();
  b->prepareFiltering(1);
  testsupport::RecordingTimeTracker tracker;
  b->setTimeTracker(&tracker);
  auto* base = b->baseLevel;
  auto* levels = b->levels;
  b->resize(4, 4, 0);
  EXPECT_EQ(b->baseLevel, base);
  EXPECT_EQ(b->levels, levels);
  EXPECT_EQ(b->numLevels, 3);
  EXPECT_EQ(b->getTimeTracker(), &tracker);
  // A new size drops the image and the tracker link.
  b->resize(2, 3, 0);
  EXPECT_EQ(b->numLevels, 1);
  EXPECT_EQ(b->getTimeTracker(), nullptr);
  AColor texel(1.0f, 1.0f, 1.0f, 1.0f);
  b->getLevelTexel(texel, 1, 2, 0);
  EXPECT_TRUE(sameBits(texel, kPointZero));
  // An empty image still owns one level, so code that reads level 0 needs no special case for the
  // count. There is no texel to look up.
  b->resize(0, 0, 0);
  EXPECT_EQ(b->numLevels, 1);
  EXPECT_EQ(b->width, 0);
}

}  // namespace
