/*
 * Checks how light resampling tables and buffers are sized and laid out, and that the grid kernels
 * agree with that layout. Static parameters go into a context, which derives reservoir pitches,
 * presampling slots and onion layers; with a frame's parameters it then fills the runtime block
 * the kernels read. Sizes are compared with hand-worked numbers, and the runtime block is filled
 * over dirty memory so that a forgotten field shows. The last test closes the loop by placing each
 * cell with one kernel and finding it again with the other.
 */
#include "zvdx/scene/light_resampling_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "zvdx/kernels/light_resampling_grid.h"
#include "zvdx/scene/scene_frame_constants.h"

namespace zvdx {
namespace {

TEST(NeighborOffsets, FillExactlyTheTableWithOffsetsInsideTheDisc) {
  // A table of n offsets takes 2n bytes, x and y interleaved, so 8192 entries give 16384.
  const std::vector<int8_t> offsets = makeNeighborOffsets(8192);
  ASSERT_EQ(offsets.size(), 16384u);
  int nonZero = 0;
  for (size_t i = 0; i < offsets.size(); i += 2) {
    const int x = offsets[i], y = offsets[i + 1];
    // Points of the unit square are centred and scaled by 250, so a coordinate stays within 125 of
    // zero and fits an int8_t.
    ASSERT_GE(x, -125);
    ASSERT_LE(x, 125);
    ASSERT_GE(y, -125);
    ASSERT_LE(y, 125);
    EXPECT_LE(x * x + y * y, 125 * 125) << i;
    nonZero += x != 0 || y != 0;
  }
  // Truncation towards zero turns points close to the centre into (0, 0), so a few zero pairs are
  // legitimate. The bound still catches a table left partly unfilled.
  EXPECT_GT(nonZero, 8000);
  // The sequence starts at the centre and moves by the R2 steps, wrapped:
  // (0.5 + 0.7548776 - 1, 0.5 + 0.56984025 - 1) lies in the disc.
  EXPECT_EQ(offsets[0], int8_t((0.2548776f - 0.5f) * 250.0f));
  // The cast truncates: -61.28 becomes -61 and -107.54 becomes -107. Rounding to nearest would
  // give -108 here and fail.
  EXPECT_EQ(offsets[1], int8_t((0.06984025f - 0.5f) * 250.0f));
  EXPECT_TRUE(makeNeighborOffsets(0).empty());
}

TEST(LightResamplingContext, DerivesReservoirPitchesFromTheRenderSize) {
  // Blocks are 16 by 16 pixels with 256 elements, and partial blocks count whole. 1920 x 1080
  // gives 120 blocks across and 67.5, so 68, down; a width of 17 already needs two blocks, hence a
  // row pitch of 512.
  const struct {
    int w, h;
    uint32_t rowPitch, arrayPitch;
  } cases[] = {
      {1920, 1080, 120 * 256, 120 * 256 * 68},
      {16, 16, 256, 256},
      {17, 1, 512, 512},
      {1, 33, 256, 256 * 3},
  };
  for (const auto& c : cases) {
    const LightResamplingContext context(LightResamplingContext::defaultParams(c.w, c.h, true));
    EXPECT_EQ(context.reservoirBlockRowPitch(), c.rowPitch) << c.w << "x" << c.h;
    EXPECT_EQ(context.reservoirArrayPitch(), c.arrayPitch) << c.w << "x" << c.h;
    // Two reservoir arrays at 24 bytes per element: 16 x 16 pixels need 256 * 2 * 24 = 12288
    // bytes.
    EXPECT_EQ(context.reservoirBufferBytes(2), uint64_t(c.arrayPitch) * 2 * 24);
  }
}

TEST(LightResamplingContext, PresamplingHoldsTilesAndTheReGIRSlotsOfItsMode) {
  const LightResamplingContext disabled(LightResamplingContext::defaultParams(1920, 1080, false));
  EXPECT_EQ(disabled.regirLightSlotCount(), 0);
  EXPECT_EQ(disabled.presamplingBufferBytes(), 2097152u);  // (131072 + 131072) x 8

  const LightResamplingContext onion(LightResamplingContext::defaultParams(1920, 1080, true));
  const int32_t cells = onion.onionLayout().cellCount;
  EXPECT_GT(cells, 0);
  EXPECT_EQ(onion.regirLightSlotCount(), cells * 512);
  EXPECT_EQ(onion.presamplingBufferBytes(), (262144u + uint64_t(cells) * 512) * 8);

  LightResamplingStaticParams grid = LightResamplingContext::defaultParams(64, 64, false);
  // The mode is changed before the context is built, since the context derives its slot count from
  // the parameters it is given. A box of 16 cells per side has 4096 cells of 512 slots each.
  grid.regirMode = RegirMode::Grid;
  EXPECT_EQ(LightResamplingContext(grid).regirLightSlotCount(), 16 * 16 * 16 * 512);
}

TEST(OnionLayout, LayersTileSpaceAndTheirCellsNumberContiguously) {
  const LightResamplingOnionLayout layout = buildOnionLayout(5, 10);
  ASSERT_EQ(layout.layers.size(), 15u);
  // The rings are copied into a fixed array of the runtime block, so a layout with more of them
  // could not be carried there.
  ASSERT_LE(layout.rings.size(), size_t(LightResamplingRuntimeParams::kMaxOnionRings));
  int32_t nextCell = 0;
  float radius = 0.0f;
  for (size_t i = 0; i < layout.layers.size(); ++i) {
    const LightResamplingOnionLayer& layer = layout.layers[i];
    EXPECT_FLOAT_EQ(layer.innerRadius, radius) << i;
    EXPECT_GT(layer.outerRadius, layer.innerRadius);
    radius = layer.outerRadius;
    // A layer's cell offset counts from the start of the whole onion, whereas a ring's counts from
    // the start of its layer. A cell number is therefore the sum of both plus the position in the
    // ring.
    EXPECT_EQ(layer.cellOffset, nextCell) << i;
    ASSERT_LE(layer.ringOffset + layer.ringCount, int32_t(layout.rings.size()));
    int32_t cells = 0, ringCell = 0;
    for (int32_t k = 0; k < layer.ringCount; ++k) {
      const LightResamplingOnionRing& ring = layout.rings[size_t(layer.ringOffset + k)];
      EXPECT_EQ(ring.cellOffset, ringCell);
      EXPECT_GE(ring.cellCount, 1);
      ringCell += ring.cellCount;
      cells += ring.cellCount;
    }
    EXPECT_EQ(layer.cellCount, cells);
    EXPECT_FLOAT_EQ(layer.elevationStep, float(M_PI / layer.ringCount));
    nextCell += cells;
  }
  EXPECT_EQ(layout.cellCount, nextCell);
  // Detail layers are one cell thick; coverage layers grow by the ratio.
  EXPECT_FLOAT_EQ(layout.layers[4].outerRadius, 5.0f);
  // Ten growth steps of 1.5 from radius 5 end at about 288.3 cells.
  EXPECT_FLOAT_EQ(layout.layers[14].outerRadius, float(5.0 * std::pow(1.5, 10)));
  EXPECT_TRUE(buildOnionLayout(0, 0).layers.empty());
}

TEST(LightResamplingContext, RuntimeParamsCarryTheFrameAndTheLayout) {
  const LightResamplingContext context(LightResamplingContext::defaultParams(100, 50, true));
  RtxdiKitFrameParams frame;
  frame.frameIndex = 41;
  frame.firstLocalLight = 2;
  frame.numLocalLights = 77;
  frame.regirCellSize = 100.0f;
  frame.regirCenter[0] = 1;
  frame.regirCenter[1] = 2;
  frame.regirCenter[2] = 3;
  LightResamplingRuntimeParams p;
  // The fill pattern makes a field that fillRuntimeParams leaves alone read as 0xAB bytes instead
  // of passing as zero.
  std::memset(&p, 0xAB, sizeof(p));
  context.fillRuntimeParams(frame, p);
  EXPECT_EQ(p.firstLocalLight, 2);
  EXPECT_EQ(p.numLocalLights, 77);
  EXPECT_EQ(p.numInfiniteLights, 0);
  EXPECT_EQ(p.environmentLightPresent, 0u);
  EXPECT_EQ(p.enableLocalLightImportanceSampling, 0u);
  EXPECT_EQ(p.frameIndex, 41);
  // The table's 8192 entries are a power of two, so masking with 8191 wraps an index.
  EXPECT_EQ(p.neighborOffsetMask, 8191u);
  EXPECT_EQ(p.reservoirBlockRowPitch, 7u * 256);
  EXPECT_EQ(p.reservoirArrayPitch, 7u * 256 * 4);
  EXPECT_EQ(p.regirCellSize, 100.0f);
  EXPECT_EQ(p.regirCenter[2], 3.0f);
  uint32_t word80;
  // Read by byte position, because this checks where the word sits in the block as well as its
  // value: 1 with ReGIR on, 0 with it off.
  std::memcpy(&word80, reinterpret_cast<const uint8_t*>(&p) + 80, 4);
  EXPECT_EQ(word80, 1u);
  EXPECT_EQ(p.regirMode, int32_t(RegirMode::Onion));
  EXPECT_EQ(p.onionLayerCount, 15);
  EXPECT_EQ(p.onionCellCount, context.onionLayout().cellCount);
  EXPECT_EQ(p.onionLayers[14].cellOffset, context.onionLayout().layers[14].cellOffset);
  // What nobody defines is zero, not left-over memory.
  for (uint32_t w : p.reserved1120) EXPECT_EQ(w, 0u);
  EXPECT_EQ(p.onionRings[LightResamplingRuntimeParams::kMaxOnionRings - 1].cellCount, 0);

  const LightResamplingContext none(LightResamplingContext::defaultParams(100, 50, false));
  // The same block is filled again while it still holds the onion, so the zeros below prove that
  // old layers are cleared.
  none.fillRuntimeParams(frame, p);
  std::memcpy(&word80, reinterpret_cast<const uint8_t*>(&p) + 80, 4);
  EXPECT_EQ(word80, 0u);
  EXPECT_EQ(p.onionLayerCount, 0);
  EXPECT_EQ(p.onionLayers[0].cellCount, 0);
}

// The grid pass fills a cell from its middle, and a camera hit finds its
// cell from its position: the two must agree for every cell, in the onion
// the context lays out and in a box of cubes, and a point beyond the
// outermost cells has none.
TEST(LightResamplingGrid, EveryCellsMiddleLiesInThatCell) {
  struct Case {
    const char* name;
    RegirMode mode;
    float outside;  // a distance from the centre, in cells, beyond every cell
  };
  // A box 16 cells wide reaches 8 cells from its centre along an axis, so 9 is outside. An onion
  // of five detail and ten coverage layers ends near 288.3, so 400 is.
  const Case cases[] = {{"onion", RegirMode::Onion, 400.0f}, {"grid", RegirMode::Grid, 9.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LightResamplingStaticParams params = LightResamplingContext::defaultParams(64, 64, true);
    params.regirMode = c.mode;
    const LightResamplingContext context(params);
    RtxdiKitFrameParams frame;
    frame.regirCellSize = 100.0f;
    // A centre away from the origin exposes a kernel that mixes up world positions and positions
    // relative to the centre.
    frame.regirCenter[0] = 30.0f;
    frame.regirCenter[1] = -250.0f;
    frame.regirCenter[2] = 12.0f;
    LightResamplingRuntimeParams p{};
    context.fillRuntimeParams(frame, p);
    const int32_t cells = kernels::regirCellCount(p);
    ASSERT_EQ(int64_t(cells) * 512, int64_t(context.regirLightSlotCount()));
    ASSERT_GT(cells, 100);
    for (int32_t cell = 0; cell < cells; ++cell) {
      kernels::RegirCellPlace place;
      ASSERT_TRUE(kernels::regirCellPlace(p, cell, place)) << cell;
      EXPECT_GT(place.radius, 0.0f) << cell;
      ASSERT_EQ(kernels::regirCellAt(p, place.centre), cell);
    }
    kernels::RegirCellPlace none;
    EXPECT_FALSE(kernels::regirCellPlace(p, cells, none));
    using kernels::PtVec3;
    const PtVec3 centre{30.0f, -250.0f, 12.0f};
    for (const PtVec3 dir : {PtVec3{1, 0, 0}, PtVec3{0, -1, 0}, PtVec3{0, 0, 1}})
      EXPECT_EQ(kernels::regirCellAt(p, centre + dir * (c.outside * 100.0f)), -1);
    // This point is about 23 units from the centre, well inside one cell size of 100, so some cell
    // must contain it.
    EXPECT_GE(kernels::regirCellAt(p, centre + PtVec3{10.0f, 20.0f, -5.0f}), 0);
  }
}

}  // namespace
}  // namespace zvdx
