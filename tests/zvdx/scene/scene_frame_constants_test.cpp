/*
 * Checks the plain functions that fill per-frame constant records for the kernels, with no device
 * or scene involved. Expected values are mostly compared as raw 32-bit words at byte offsets, so a
 * moved field fails just as a wrong value does. The larger records are first filled with a byte
 * pattern, which tells a written zero from an untouched word. Most builders depend on their
 * arguments alone; the RTXDI one also carries an integer state from call to call, so its tests
 * depend on the order of frames.
 */
#include "zvdx/scene/scene_frame_constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace zvdx {
namespace {

// The offset is in bytes and must leave four bytes inside the record. Copying through memcpy reads
// the word whatever the field's type is, without breaking the aliasing rules.
uint32_t wordAt(const void* record, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 4);
  return v;
}
float floatAt(const void* record, size_t offset) {
  float v;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 4);
  return v;
}

// The first argument lands at offset 16 and the two flag words at 40 and 44. A null flags pointer
// is accepted and leaves both words zero.
TEST(DefaultControlData, IsZeroButTheDeviceFlagAndTlasFlags) {
  const uint32_t flags[2] = {0x11, 0x22};
  const ControlData record = makeDefaultControlData(1, flags);
  for (size_t offset = 0; offset < sizeof(record); offset += 4) {
    const uint32_t expected = offset == 16 ? 1u : offset == 40 ? 0x11u : offset == 44 ? 0x22u : 0u;
    EXPECT_EQ(wordAt(&record, offset), expected) << offset;
  }
  const ControlData bare = makeDefaultControlData(0, nullptr);
  EXPECT_EQ(wordAt(&bare, 40), 0u);
  EXPECT_EQ(wordAt(&bare, 44), 0u);
}

// The two byte patterns differ everywhere: i * 7 + 1 and i * 3 + 2 would need 4i = 1 modulo 256,
// which has no solution. A refused reset therefore cannot look like a copy.
TEST(PerFrameData, FirstUploadAfterResetCopiesTheCurrentCamera) {
  PerFrameData data = {};
  for (size_t i = 0; i < PerFrameData::kCameraRecordSize; ++i) {
    data.camera[i] = uint8_t(i * 7 + 1);
    data.previousCamera[i] = uint8_t(i * 3 + 2);
  }
  // A previous camera with a non-zero position stays.
  EXPECT_FALSE(applyPreviousCameraReset(data));
  EXPECT_NE(std::memcmp(data.camera, data.previousCamera, PerFrameData::kCameraRecordSize), 0);

  clearPreviousCamera(data);
  EXPECT_TRUE(applyPreviousCameraReset(data));
  EXPECT_EQ(std::memcmp(data.camera, data.previousCamera, PerFrameData::kCameraRecordSize), 0);

  // Only the first three floats decide: -0.0 counts as zero, a tiny value not.
  clearPreviousCamera(data);
  // The negative zero goes to the second float of the position. The tiny value goes to the fourth,
  // outside the position, so it does not prevent the reset.
  const float negativeZero = -0.0f, tiny = 1e-20f;
  std::memcpy(data.previousCamera + 4, &negativeZero, 4);
  std::memcpy(data.previousCamera + 12, &tiny, 4);
  EXPECT_TRUE(applyPreviousCameraReset(data));
  // The reset that just succeeded copied the camera over the previous one, so the record must be
  // cleared again before the next case.
  clearPreviousCamera(data);
  // 1e-25 squared is 1e-50, below the smallest single-precision value, so this position counts as
  // zero. The 1e-10 below squares to 1e-20, which is still representable, and so blocks the reset.
  const float vanishing = 1e-25f;  // squares to 0 in single precision
  std::memcpy(data.previousCamera + 8, &vanishing, 4);
  EXPECT_TRUE(applyPreviousCameraReset(data));
  clearPreviousCamera(data);
  const float small = 1e-10f;
  std::memcpy(data.previousCamera, &small, 4);
  EXPECT_FALSE(applyPreviousCameraReset(data));
}

// The table covers the bounds and the steps between: no fewer than 4 candidates even without
// lights, 5 and 8 for as many lights, still 8 at 100, then 12 at 1000 and 16 from 10000 on.
TEST(RtxdiInitialCandidates, GrowWithTheLocalLightCount) {
  const int32_t cases[][2] = {{0, 4},   {3, 4},     {5, 5},      {8, 8},
                              {100, 8}, {1000, 12}, {10000, 16}, {100000, 16}};
  for (const auto& c : cases) EXPECT_EQ(rtxdiInitialCandidateCount(c[0]), c[1]) << c[0];
}

// Local lights are the non-distant ones plus the emissive triangles: 10 - 2 + 50 = 58, starting at
// index 2 behind the distant lights. The cell size is one metre in scene units, 1 / 0.01 = 100.
TEST(RtxdiKitFrameParams, CountLocalLightsAfterTheDistantOnes) {
  PerFrameData data = {};
  data.passCounter = 17;
  data.lightCount = 10;
  data.distantLightCount = 2;
  data.emissiveTriangleCount = 50;
  data.metresPerSceneUnit = 0.01f;
  const float position[3] = {1, 2, 3};
  const RtxdiKitFrameParams p = makeRtxdiKitFrameParams(data, position);
  EXPECT_EQ(p.frameIndex, 17);
  EXPECT_EQ(p.firstLocalLight, 2);
  EXPECT_EQ(p.numLocalLights, 58);
  EXPECT_FLOAT_EQ(p.regirCellSize, 100.0f);
  EXPECT_EQ(p.regirCenter[2], 3.0f);
}

// Each coordinate is the index with its digits mirrored behind the point, less 0.5. Index 3 is 11
// in base 2, giving 0.75 - 0.5 = 0.25, and 10 in base 3, giving 1/9 - 1/2 = -7/18. Index 128 wraps
// to 0, and a negative index gives the values of index 0. The last argument negates both
// coordinates.
TEST(HaltonJitter, FollowsBasesTwoAndThreeAndRepeatsEvery128Passes) {
  const struct {
    int index;
    float x, y;
  } cases[] = {{0, -0.5f, -0.5f},   {1, 0.0f, -1.0f / 6},   {2, -0.25f, 1.0f / 6}, {3, 0.25f, -7.0f / 18},
               {128, -0.5f, -0.5f}, {129, 0.0f, -1.0f / 6}, {-5, -0.5f, -0.5f},    {127, 0.4921875f, 0.0f}};
  for (const auto& c : cases) {
    float out[2];
    EXPECT_EQ(haltonJitter(out, c.index, false), out);
    EXPECT_NEAR(out[0], c.x, 1e-6f) << c.index;
    // The y given for 127 in the table is only a filler; its real value is worked out after the
    // loop.
    if (c.index != 127) EXPECT_NEAR(out[1], c.y, 1e-6f) << c.index;
    haltonJitter(out, c.index, true);
    EXPECT_NEAR(out[0], -c.x, 1e-6f) << c.index;
    if (c.index != 127) EXPECT_NEAR(out[1], -c.y, 1e-6f) << c.index;
  }
  // 127 = 11201 in base 3: 1/3 + 0/9 + 2/27 + 1/81 + 1/243.
  float out[2];
  haltonJitter(out, 127, false);
  EXPECT_NEAR(out[1], 1.0f / 3 + 2.0f / 27 + 1.0f / 81 + 1.0f / 243 - 0.5f, 1e-6f);
}

// The defaults set here describe an enabled frame: mode 2 with a non-zero pass counter. Tests
// change single inputs from there and pass their own state, which the builder reads and updates.
class RtxdiFrameDataTest : public ::testing::Test {
 protected:
  RtxdiSettings settings;
  RtxdiFrameInputs inputs;
  RtxdiSettings out;

  void SetUp() override {
    // Everything the options could hold is garbage except the four words read.
    std::memset(&settings, 0xAB, sizeof(settings));
    settings.resamplingMode = 2;
    settings.numSpatialSamples = 3;
    settings.regirOn = 1;
    settings.enableLocalLightImportanceSampling = 1;
    inputs.passCounter = 5;
    inputs.localLightCount = 1000;
    std::memset(&out, 0xCD, sizeof(out));
  }
};

TEST_F(RtxdiFrameDataTest, FillsTheFixedWordsAndZeroesTheGaps) {
  uint8_t kit[kRtxdiKitParamsSize];
  // Setting the lowest bit makes every kit byte non-zero, so a gap left at zero inside the copied
  // block would show.
  for (size_t i = 0; i < sizeof(kit); ++i) kit[i] = uint8_t(i | 1);
  inputs.kitParams = kit;
  int32_t state = 0;
  buildRtxdiFrameData(settings, inputs, state, out);

  EXPECT_EQ(std::memcmp(&out, kit, 80), 0);
  // This word is the one exception to the kit copy: the builder overwrites it with its own switch,
  // which is why the comparison is split around bytes 80 to 83.
  EXPECT_EQ(wordAt(&out, 80), 1u);  // ReGIR switch while enabled
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(&out) + 84, kit + 84, kRtxdiKitParamsSize - 84), 0);
  struct Word {
    size_t offset;
    uint32_t value;
  } words[] = {{1356, 0}, {1360, 1}, {1364, 2}, {1368, 12}, {1372, 3},  {1376, 1}, {1380, 0}, {1384, 1},
               {1388, 0}, {1392, 5}, {1396, 8}, {1400, 10}, {1404, 32}, {1416, 0}, {1420, 0}, {1424, 0},
               {1428, 1}, {1432, 1}, {1436, 0}, {1440, 1},  {1444, 0},  {1448, 0}, {1452, 8}};
  // Several words trace back to SetUp: 12 at 1368 is the candidate count for 1000 local lights, 3
  // at 1372 the spatial samples, 5 at 1392 the pass counter.
  for (const Word& w : words) EXPECT_EQ(wordAt(&out, w.offset), w.value) << w.offset;
  EXPECT_FLOAT_EQ(floatAt(&out, 1408), 0.1f);
  EXPECT_FLOAT_EQ(floatAt(&out, 1412), 0.5f);
}

// The word the kit leaves free at 1440 tells the trace whether the local
// tiles are filled this frame.
TEST_F(RtxdiFrameDataTest, TheLocalTilesWordFollowsItsOption) {
  int32_t state = 0;
  // The 7 shows that any non-zero option is written as 1 instead of being passed through.
  for (const uint32_t on : {0u, 1u, 7u}) {
    settings.enableLocalLightImportanceSampling = on;
    buildRtxdiFrameData(settings, inputs, state, out);
    EXPECT_EQ(wordAt(&out, 1440), on != 0 ? 1u : 0u) << on;
  }
}

TEST_F(RtxdiFrameDataTest, WithoutKitDataTheRuntimeBlockIsZero) {
  // Mode 0 keeps the switch at offset 80 off; with resampling enabled that word would be 1 even
  // without kit data.
  settings.resamplingMode = 0;
  int32_t state = 0;
  buildRtxdiFrameData(settings, inputs, state, out);
  for (size_t offset = 0; offset < 1360; offset += 4) ASSERT_EQ(wordAt(&out, offset), 0u) << offset;
}

// Resampling needs a single device, a non-zero mode and a non-zero pass counter. Mode 1 also needs
// an image without samples, while mode 2 runs on at 7 samples. The state starts at 0 in every
// case, so it flips to 1 only when the frame is enabled.
TEST_F(RtxdiFrameDataTest, EnablingFollowsDevicesModeSamplesAndPassCounter) {
  struct Case {
    int32_t devices, mode, samplesDone, passCounter;
    bool enabled;
  } cases[] = {
      {1, 2, 7, 5, true},  {1, 1, 0, 5, true},  {1, 1, 7, 5, false},
      {2, 2, 0, 5, false}, {1, 0, 0, 5, false}, {1, 2, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.devices << " " << c.mode << " " << c.samplesDone << " "
                                    << c.passCounter);
    settings.resamplingMode = c.mode;
    inputs.deviceCount = c.devices;
    inputs.samplesDone = c.samplesDone;
    inputs.passCounter = c.passCounter;
    int32_t state = 0;
    buildRtxdiFrameData(settings, inputs, state, out);
    EXPECT_EQ(out.resamplingMode, c.enabled ? 1 : 0);
    EXPECT_EQ(wordAt(&out, 80), c.enabled ? 1u : 0u);
    EXPECT_EQ(state, c.enabled ? 1 : 0);
  }
}

// A state of -1 marks the first frame, which is forced off yet still uses reservoirs 0 and 1 and
// sets the state to 1. From then on the state is the next current reservoir: 1, 0, 1, leaving 0
// behind. Later disabled frames use it without flipping it.
TEST_F(RtxdiFrameDataTest, ReservoirsSwapEveryEnabledFrameAfterTheFirst) {
  int32_t state = -1;
  buildRtxdiFrameData(settings, inputs, state, out);  // first frame: forced off
  EXPECT_EQ(out.resamplingMode, 0);
  EXPECT_EQ(wordAt(&out, 80), 0u);
  EXPECT_EQ(out.currentReservoirIndex, 0);
  EXPECT_EQ(out.otherReservoirIndex, 1);
  EXPECT_EQ(state, 1);

  const int32_t expectedCurrent[] = {1, 0, 1};
  for (int32_t current : expectedCurrent) {
    buildRtxdiFrameData(settings, inputs, state, out);
    EXPECT_EQ(out.resamplingMode, 1);
    EXPECT_EQ(out.currentReservoirIndex, current);
    EXPECT_EQ(out.otherReservoirIndex, 1 - current);
    EXPECT_EQ(state, 1 - current);
  }
  // A disabled frame keeps the state.
  inputs.deviceCount = 2;
  buildRtxdiFrameData(settings, inputs, state, out);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(out.currentReservoirIndex, 0);
}

TEST_F(RtxdiFrameDataTest, PermutationWordNeedsAFreshImageWithBlending) {
  const bool cases[][3] = {
      {true, true, true}, {true, false, false}, {false, true, false}};  // fresh, blend, word
  for (const auto& c : cases) {
    // Mode 2 stays enabled with samples already done, so going from 0 to 4 here affects the
    // permutation word without switching resampling off.
    inputs.samplesDone = c[0] ? 0 : 4;
    inputs.blendActive = c[1];
    int32_t state = 0;
    buildRtxdiFrameData(settings, inputs, state, out);
    EXPECT_EQ(wordAt(&out, 1416), c[2] ? 1u : 0u);
  }
}

class CloudConstantsTest : public ::testing::Test {
 protected:
  CloudInputs in;
  RenderConstants constants;

  void SetUp() override {
    std::memset(&constants, 0x5A, sizeof(constants));
    in.environmentMode = 2;
    in.sunPresent = true;
    in.cloudNoiseLoaded = true;
    // A quarter turn puts the whole drift on the second axis. The single-precision cosine is not
    // exactly zero, and over a drift of 10000 it leaves about 0.0004, hence the wider tolerance on
    // the first offset.
    in.windAngle = float(M_PI / 2);
    in.windMagnitude = 36.0f;
    in.sunTime = 1000;
    in.offsetX = 1;
    in.offsetY = 2;
    in.phaseX = 50;
    in.phaseY = 100;
    in.start = 1500;
    in.range = 500;
    in.density = 0.3f;
    in.variety = 0.4f;
    in.cirrusAmount = 0.6f;
    in.numContrails = 3;
    in.enable = true;
    in.shadowEnable = false;
    in.sunHasSkyData = true;
    in.sunDirection[0] = 0;
    in.sunDirection[1] = 3;
    in.sunDirection[2] = 4;
    in.sunHours = 14;
    in.sunMinutes = 30;
    in.metresPerSceneUnit = 0.01f;
    in.sunValue680 = 9;
  }
};

TEST_F(CloudConstantsTest, FillsTheFieldsFromWindSunAndOptions) {
  writeCloudConstants(constants, in);
  EXPECT_NEAR(floatAt(&constants, 608), 1.0f, 1e-3f);             // cos(90°) x drift + 1
  EXPECT_NEAR(floatAt(&constants, 612), 10000.0f + 2.0f, 1e-1f);  // 1/3.6 x 1000 x 36 + 2
  EXPECT_NEAR(floatAt(&constants, 616), 0.5f, 1e-5f);
  EXPECT_NEAR(floatAt(&constants, 620), 4.166667e-2f + 1.0f, 1e-5f);
  const struct {
    size_t offset;
    float value;
  } floats[] = {{624, 1500}, {628, 500},  {632, 2000},  {640, 0},    {644, 0.6f},   {648, 0.8f},  {652, 1},
                {656, 0.3f}, {660, 0.4f}, {664, 14.5f}, {668, 0.6f}, {672, 0.001f}, {676, 0.01f}, {680, 9}};
  // Derived values among these: 2000 is start plus range, 1500 + 500; the direction (0, 3, 4) is
  // divided by its length 5 to give 0, 0.6 and 0.8; 14.5 is 14 hours plus 30 / 60.
  for (const auto& f : floats) EXPECT_FLOAT_EQ(floatAt(&constants, f.offset), f.value) << f.offset;
  EXPECT_EQ(wordAt(&constants, 636), 0u);
  EXPECT_EQ(wordAt(&constants, 684), 3u);
  EXPECT_EQ(wordAt(&constants, 688), 1u);
  EXPECT_EQ(wordAt(&constants, 692), 0u);
  EXPECT_EQ(wordAt(&constants, 696), 0u);
  EXPECT_EQ(wordAt(&constants, 700), 0u);
  EXPECT_EQ(wordAt(&constants, 604), 0x5A5A5A5Au);  // fields before the clouds untouched
}

// The direction (0, 3, 4) from SetUp is still in the inputs, so the result shows that it is
// ignored in favour of +z.
TEST_F(CloudConstantsTest, SunWithoutSkyDataPointsUp) {
  in.sunHasSkyData = false;
  writeCloudConstants(constants, in);
  EXPECT_EQ(floatAt(&constants, 640), 0.0f);
  EXPECT_EQ(floatAt(&constants, 644), 0.0f);
  EXPECT_EQ(floatAt(&constants, 648), 1.0f);
  EXPECT_EQ(floatAt(&constants, 652), 1.0f);
}

TEST_F(CloudConstantsTest, ZeroWithoutSunTextureOrEnvironmentMode) {
  void (*const breakers[])(CloudInputs&) = {
      [](CloudInputs& c) { c.sunPresent = false; }, [](CloudInputs& c) { c.sunDisabled = true; },
      [](CloudInputs& c) { c.cloudNoiseLoaded = false; }, [](CloudInputs& c) { c.environmentMode = 1; }};
  for (auto breakIt : breakers) {
    // A fresh copy for each breaker means exactly one condition fails at a time. The record is
    // refilled as well, so the zeros from 608 up to 704 must come from this call and not from the
    // previous round.
    CloudInputs broken = in;
    breakIt(broken);
    std::memset(&constants, 0x5A, sizeof(constants));
    writeCloudConstants(constants, broken);
    for (size_t offset = 608; offset < 704; offset += 4) ASSERT_EQ(wordAt(&constants, offset), 0u) << offset;
    EXPECT_EQ(wordAt(&constants, 604), 0x5A5A5A5Au);
  }
}

}  // namespace
}  // namespace zvdx
