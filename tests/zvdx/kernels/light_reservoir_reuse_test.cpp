// The screen-space reservoirs' bookkeeping: where a pixel's reservoir lives,
// which earlier reservoirs a hit takes up (the one of the pixel where the
// previous camera saw it, unless that is the hit's own pixel, then
// neighbours'), and only where their surface is like its own.
#include "zvdx/kernels/light_reservoir_reuse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/records/rtxdi_settings.h"

namespace zvdx::kernels::test {
namespace {

constexpr uint32_t kSize = 40;

// A camera at the origin looking down +z over a 40 x 40 image, and the
// record of a frame that resamples with two arrays of that size.
struct ReuseFixture {
  PathCamera camera;
  RtxdiSettings record{};
  std::vector<ScreenLightReservoir> reservoirs;
  std::vector<int8_t> offsets;
  LightReservoirFrame frame;

  ReuseFixture(int32_t spatial, int8_t ox, int8_t oy) {
    camera.right = {1, 0, 0};
    camera.up = {0, 1, 0};
    camera.forward = {0, 0, 1};
    camera.lensScale = 1.0f;
    camera.width = camera.height = int32_t(kSize);
    LightResamplingRuntimeParams params{};
    params.reservoirBlockRowPitch = ((kSize + 15) / 16) * 256;
    params.reservoirArrayPitch = params.reservoirBlockRowPitch * ((kSize + 15) / 16);
    params.neighborOffsetMask = 3;
    std::memcpy(record.runtimeParams, &params, sizeof params);
    record.resamplingMode = 1;
    record.numSpatialSamples = spatial;
    record.currentReservoirIndex = 0;
    record.otherReservoirIndex = 1;
    record.maxHistoryLength = 10;
    record.spatialSamplingRadius = 10;
    record.depthThreshold = 0.1f;
    record.normalThreshold = 0.5f;
    EXPECT_TRUE(frame.setup(record, kSize, kSize));
    reservoirs.resize(2 * size_t(params.reservoirArrayPitch));
    EXPECT_TRUE(frame.bind(reservoirs.data(), reservoirs.size()));
    // Four offsets, all the same: 125 is the whole radius.
    for (int i = 0; i < 4; ++i) offsets.insert(offsets.end(), {ox, oy});
    frame.neighbourOffsets = offsets.data();
  }
  // Where pixel (x, y)'s centre sees the wall z = 5.
  PtVec3 wallAt(uint32_t x, uint32_t y) const {
    const PathRay r = camera.ray(float(x) + 0.5f, float(y) + 0.5f);
    return r.direction * (5.0f / r.direction.z);
  }
  // Keeps a reservoir of `count` candidates at (x, y) of the previous array.
  void keep(uint32_t x, uint32_t y, uint16_t count, float depthScale = 1.0f, PtVec3 normal = {0, 0, -1}) {
    LightReservoirReuse r;
    r.made = r.hasSample = true;
    r.sample = {3, 0.25f, 0.75f, 0.5f};
    r.weight = 2.0f;
    r.count = count;
    LightReservoirFrame previous = frame;
    std::swap(previous.current, previous.previous);
    storeLightReservoir(previous, x, y, &r, camera.position, wallAt(x, y) * depthScale, normal);
  }
  // What the hit that the previous camera saw at pixel (x, y) takes up; by
  // default the hit is of the pixel beside it now, as after a pan by a pixel.
  std::vector<LightReservoirInput> gather(uint32_t x, uint32_t y, int64_t pixel = -1) const {
    std::vector<LightReservoirInput> out(7);
    const uint32_t p = pixel < 0 ? y * kSize + x + 1 : uint32_t(pixel);
    out.resize(gatherLightReservoirs(frame, camera, wallAt(x, y), {0, 0, -1}, p, out));
    return out;
  }
};

TEST(LightReservoirFrameTest, ReservoirsLieInBlocksOf16PixelsAndNormalsSurviveTheirBits) {
  const ReuseFixture f(0, 0, 0);
  const uint32_t row = f.frame.rowPitch;
  EXPECT_EQ(f.frame.index(0, 0, 0), 0u);
  EXPECT_EQ(f.frame.index(0, 17, 3), 256u + 3 * 16 + 1);
  EXPECT_EQ(f.frame.index(1, 5, 20), f.frame.arrayPitch + row + 4 * 16 + 5);
  for (const PtVec3 n :
       {PtVec3{0, 0, 1}, PtVec3{0, 0, -1}, normalize(PtVec3{1, -2, 3}), normalize(PtVec3{-1, 1, -0.2f})}) {
    const PtVec3 back = decodeReservoirNormal(encodeReservoirNormal(n));
    EXPECT_NEAR(dot(back, n), 1.0f, 1e-4f);
  }
  // A record that does not resample this frame, or arrays too small, use none.
  RtxdiSettings off = f.record;
  off.resamplingMode = 0;
  LightReservoirFrame frame;
  EXPECT_FALSE(frame.setup(off, kSize, kSize));
  EXPECT_FALSE(frame.setup(f.record, kSize + 16, kSize));
  RtxdiSettings same = f.record;
  same.otherReservoirIndex = 0;
  EXPECT_FALSE(frame.setup(same, kSize, kSize));
  ASSERT_TRUE(frame.setup(f.record, kSize, kSize));
  EXPECT_FALSE(frame.bind(nullptr, 0));
  std::vector<ScreenLightReservoir> few(f.frame.arrayPitch);
  EXPECT_FALSE(frame.bind(few.data(), few.size()));
}

TEST(LightReservoirFrameTest, AHitTakesUpOnlyReservoirsOfASurfaceLikeItsOwn) {
  struct Case {
    const char* name;
    float depthScale;
    PtVec3 normal;
    uint16_t count;
    size_t taken;
  };
  const Case cases[] = {
      {"like", 1.0f, {0, 0, -1}, 8, 1},
      {"5 % nearer", 0.95f, {0, 0, -1}, 8, 1},
      {"20 % nearer", 0.8f, {0, 0, -1}, 8, 0},
      {"turned 45 degrees", 1.0f, normalize(PtVec3{1, 0, -1}), 8, 1},
      {"turned 70 degrees", 1.0f, normalize(PtVec3{0.94f, 0, -0.34f}), 8, 0},
      {"empty", 1.0f, {0, 0, -1}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReuseFixture f(0, 0, 0);
    f.keep(12, 30, c.count, c.depthScale, c.normal);
    const std::vector<LightReservoirInput> in = f.gather(12, 30);
    ASSERT_EQ(in.size(), c.taken);
    if (in.empty()) continue;
    EXPECT_EQ(in[0].sample.entry, 3u);
    EXPECT_NEAR(in[0].sample.u, 0.25f, 1e-4f);
    EXPECT_NEAR(in[0].sample.v, 0.75f, 1e-4f);
    EXPECT_NEAR(in[0].sample.t, 0.5f, 1e-4f);
    EXPECT_EQ(in[0].weight, 2.0f);
    EXPECT_EQ(in[0].count, float(c.count));
    EXPECT_LT(length(in[0].position - f.wallAt(12, 30) * c.depthScale), 1e-3f);
    // Seen from its frame's camera.
    EXPECT_LT(length(in[0].view - normalize(f.camera.position - in[0].position)), 1e-4f);
  }
}

TEST(LightReservoirFrameTest, NeighboursComeAfterTheOwnPixelAndOnlyInsideTheImage) {
  // Offsets of the whole radius (10 pixels) to the right.
  ReuseFixture f(2, 125, 0);
  f.keep(5, 5, 8);
  f.keep(15, 5, 4);
  std::vector<LightReservoirInput> in = f.gather(5, 5);
  ASSERT_EQ(in.size(), 3u) << "its own, then the neighbour twice (two spatial samples)";
  EXPECT_EQ(in[0].count, 8.0f);
  EXPECT_EQ(in[1].count, 4.0f);
  // From the right edge the neighbours fall outside the image.
  f.keep(35, 5, 8);
  in = f.gather(35, 5);
  EXPECT_EQ(in.size(), 1u);
  // Under a still camera the pixel's own reservoir holds the candidates its
  // previous sample used: a neighbour stands in for it, so consecutive
  // samples of an accumulation share none.
  in = f.gather(5, 5, 5 * kSize + 5);
  ASSERT_EQ(in.size(), 3u);
  for (const LightReservoirInput& r : in) EXPECT_EQ(r.count, 4.0f);
  EXPECT_TRUE(f.gather(35, 5, 5 * kSize + 35).empty());
  // A hit the previous camera did not see in the image takes up nothing.
  f.camera.width = 0;
  EXPECT_TRUE(f.gather(5, 5).empty());
}

TEST(LightReservoirFrameTest, AMovedCameraFindsTheReservoirWhereThePreviousCameraSawTheHit) {
  ReuseFixture f(0, 0, 0);
  PathCamera previous = f.camera;
  previous.position = {0.5f, 0.0f, 0.0f};
  const PtVec3 hit = f.wallAt(12, 30);
  float px, py;
  ASSERT_TRUE(previous.project(hit, px, py));
  const uint32_t x = uint32_t(px), y = uint32_t(py);
  ASSERT_NE(x, 12u) << "the move shifts the hit on screen";
  LightReservoirReuse r;
  r.made = r.hasSample = true;
  r.weight = 1.0f;
  r.count = 5;
  LightReservoirFrame before = f.frame;
  std::swap(before.current, before.previous);
  storeLightReservoir(before, x, y, &r, previous.position, hit, {0, 0, -1});
  std::vector<LightReservoirInput> in(7);
  in.resize(gatherLightReservoirs(f.frame, previous, hit, {0, 0, -1}, 30 * kSize + 12, in));
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].count, 5.0f);
  // The current camera's pixel holds nothing: a search there would find nothing.
  in.resize(7);
  in.resize(gatherLightReservoirs(f.frame, f.camera, hit, {0, 0, -1}, 30 * kSize + 12, in));
  EXPECT_TRUE(in.empty());
}

// A hit whose candidates all missed keeps their count: the next frame must
// weigh its surface into the other samples' weights, or they come out too
// bright. A hit that made nothing (or stands for no candidates) is passed over.
TEST(LightReservoirFrameTest, AHitWithoutASampleKeepsItsCandidateCount) {
  struct Case {
    const char* name;
    bool made;
    float count;
    size_t taken;
  };
  const Case cases[] = {{"nothing made", false, 8.0f, 0}, {"no candidates", true, 0.0f, 0}, {"all missed", true, 8.0f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReuseFixture f(0, 0, 0);
    LightReservoirFrame previous = f.frame;
    std::swap(previous.current, previous.previous);
    f.frame.reservoirs[previous.index(previous.current, 2, 2)].entry = 9;
    LightReservoirReuse none;
    none.made = c.made;
    none.count = c.count;
    storeLightReservoir(previous, 2, 2, &none, f.camera.position, f.wallAt(2, 2), {0, 0, -1});
    const ScreenLightReservoir& r = f.frame.reservoirs[previous.index(previous.current, 2, 2)];
    EXPECT_EQ(r.entry, 0u);
    EXPECT_EQ(r.count, c.taken ? uint16_t(c.count) : 0u);
    const std::vector<LightReservoirInput> in = f.gather(2, 2);
    ASSERT_EQ(in.size(), c.taken);
    if (in.empty()) continue;
    EXPECT_EQ(in[0].weight, 0.0f);
    EXPECT_EQ(in[0].count, c.count);
  }
}

}  // namespace
}  // namespace zvdx::kernels::test
