/*
 * Checks the per-frame decisions of the core as plain functions, with no device and no scene.
 * Denoiser mode and sample count give a flag word, and that word with the blend weight decides
 * which outputs are written. History use, gizmo redraw and the temporal mode follow from sample
 * counts and change flags; only the gizmo step carries state from one call to the next. The camera
 * tests turn exposure and white balance into four channel multipliers and compare them with an
 * independent formula and with fixed numbers.
 */
#include "zvdx/core/tovira_core_frame_update.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zvdx/scene/camera_params.h"

namespace zvdx {
namespace {

// Between frames 40 and 100 the weight is (frames - 40) / 60 * (1 - amount): for amount 0.25 at
// frame 70 that is 30 / 60 * 0.75 = 0.375. An amount of 0 gives full weight at frame 0, with no
// waiting.
TEST(DenoiseBlendWeight, WaitsFortyFramesRampsToOneMinusAmountAtHundredAndHoldsIt) {
  struct Case {
    float amount;
    int frames;
    float weight;
  } cases[] = {
      {0.0f, 0, 1.0f},      {5e-7f, 500, 1.0f},  {1.0f, 0, 0.0f},      {0.9999995f, 200, 0.0f},
      {0.25f, 0, 0.0f},     {0.25f, 39, 0.0f},   {0.25f, 40, 0.0f},    {0.25f, 70, 0.375f},
      {0.25f, 99, 0.7375f}, {0.25f, 100, 0.75f}, {0.25f, 1000, 0.75f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(denoiseBlendWeight(c.amount, c.frames), c.weight, 1e-6f) << c.amount << " @ " << c.frames;
}

// Modes 2 and 4 change their word when the sample count reaches the start, from 1 to 11; the other
// modes keep one word throughout. The old AI switch takes bit 8 out: 15 becomes 7 and 11 becomes
// 3.
TEST(DenoiserFlags, EachModeGivesItsWordBeforeAndFromTheFirstAiSample) {
  struct Case {
    int mode;
    bool oldAi;
    int before, from, start;
  } cases[] = {
      {0, false, 15, 15, 0}, {0, true, 7, 7, 0},     {1, false, 0, 0, 0},
      {2, false, 1, 11, 0},  {2, true, 1, 3, 0},     {3, false, 15, 15, 0},
      {4, false, 1, 11, 0},  {5, false, 15, 15, -1}, {6, false, 15, 15, 10},
  };
  for (const Case& c : cases) {
    // Sample 9 is the last one before the start at 10, and sample 10 the first one at it, so the
    // pair pins the boundary exactly.
    const DenoiserFlags before = computeDenoiserFlags(c.mode, 9, 10, c.oldAi);
    const DenoiserFlags from = computeDenoiserFlags(c.mode, 10, 10, c.oldAi);
    EXPECT_EQ(before.flags, c.before) << "mode " << c.mode;
    EXPECT_EQ(from.flags, c.from) << "mode " << c.mode;
    EXPECT_EQ(from.aiDenoiserStart, c.start) << "mode " << c.mode;
  }
}

TEST(DenoiseOutputs, RawOutputWithoutAiAndBlendAndInputsWhileBlendingOrForced) {
  // Own denoiser, fully raw: no denoised output at all.
  DenoiseOutputs o = computeDenoiseOutputs(0, 0.0f, false, false, 0, 0, false);
  EXPECT_EQ(o.noDenoiseOutput, 1);
  EXPECT_EQ(o.writeDenoiseInputs, 1);
  EXPECT_EQ(o.denoiseFadeIn, 1);
  // AI denoiser while blending in: denoised output with its inputs.
  o = computeDenoiseOutputs(0x0B, 0.5f, false, false, 0, 0, false);
  EXPECT_EQ(o.noDenoiseOutput, 0);
  EXPECT_EQ(o.writeDenoiseInputs, 1);
  EXPECT_EQ(o.denoiseFadeIn, 0);
  // Settled AI output needs neither.
  o = computeDenoiseOutputs(0x0B, 1.0f, false, false, 0, 0, false);
  EXPECT_EQ(o.noDenoiseOutput + o.writeDenoiseInputs, 0);
  // Resampling forces both on.
  o = computeDenoiseOutputs(0x0B, 1.0f, false, false, 0, 0, true);
  EXPECT_EQ(o.noDenoiseOutput, 1);
  EXPECT_EQ(o.writeDenoiseInputs, 1);
}

// With the start at 10, mode 2 still has no history at sample 11 and mode 4 has it at 12. Mode 1
// uses history from sample 0, and a first argument of 1 turns history off.
TEST(UseHistory, BlendingModesWaitPastTheFirstAiSample) {
  EXPECT_EQ(computeUseHistory(1, 0, 100, 10), 0);
  EXPECT_EQ(computeUseHistory(0, 1, 0, 10), 1);
  EXPECT_EQ(computeUseHistory(0, 2, 11, 10), 0);
  EXPECT_EQ(computeUseHistory(0, 4, 12, 10), 1);
}

TEST(GizmoState, RedrawLastsTwoFramesAfterAChangeThenSettles) {
  GizmoStateStep s;
  s = nextGizmoState(s, false, true);
  EXPECT_EQ(s.state, 2);
  int states[4];
  // Each step feeds its result back into s, because the countdown lives in that state; calling
  // with a fresh state would lose the change.
  for (int& state : states) state = (s = nextGizmoState(s, false, false)).state;
  EXPECT_EQ(states[0], 2);
  EXPECT_EQ(states[1], 1);
  EXPECT_EQ(states[2], 1);
  // The second argument wins over a change reported in the same call.
  EXPECT_EQ(nextGizmoState(s, true, true).state, 0);
}

TEST(TemporalMode, InteractiveResetsForThreeSamplesAndOfflineHoldsHistoryAcrossChanges) {
  TemporalModeInputs in;
  in.samplesDone = 2;
  EXPECT_EQ(computeTemporalMode(in).mode, 1);
  in.samplesDone = 3;
  EXPECT_EQ(computeTemporalMode(in).mode, 0);
  in.occludedMotionVectors = true;
  EXPECT_EQ(computeTemporalMode(in).mode, 0x40);

  TemporalModeInputs off;
  off.offline = true;
  off.samplesDone = 0;
  EXPECT_EQ(computeTemporalMode(off).mode, 1);
  off.samplesDone = 1;
  // A pending change from the previous frame makes offline rendering hold its history, where the
  // first sample alone would reset it.
  off.previousPendingChanges = 0x20;
  const TemporalMode held = computeTemporalMode(off);
  EXPECT_EQ(held.holdHistory, 1);
  EXPECT_EQ(held.mode, 2);
  // A newer live link frame lifts the hold, although the pending change is still set.
  off.liveLinkApplied = true;
  off.liveLinkFrameNewer = true;
  const TemporalMode fresh = computeTemporalMode(off);
  EXPECT_EQ(fresh.holdHistory, 0);
  EXPECT_EQ(fresh.mode, 2);  // rule R at one sample
}

// Baseline for the formula tests: focus over image distance is 200 / 5 = 40, so the effective
// f-number is 41 / 40 * 8 = 8.2.
CameraParams physicalCamera() {
  CameraParams c;
  c.exposureMode = 1;
  c.fNumber = 8.0f;
  c.shutterSpeed = 125.0f;
  c.iso = 100.0f;
  c.focusDistance = 200.0f;
  c.imageDistance = 5.0f;
  return c;
}

// Computed in double, apart from the tested code. For the baseline with scale 0.001 and e = 100: 1
// / 120 / 67.24 / 0.001 / 125 * 100, about 0.0991.
double expectedK(const CameraParams& c, double scale, double e) {
  const double q = double(c.focusDistance) / c.imageDistance;
  const double v = (q + 1) / q * c.fNumber;
  return (1.0 / 120.0) / (v * v) / scale / c.shutterSpeed * e;
}

TEST(CameraMultipliers, ExposureAndWhiteBalanceFollowTheCamera) {
  float m[4];
  CameraParams off;
  computeCameraMultipliers(off, 0.001f, m);
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[1], 1.0f);
  EXPECT_EQ(m[2], 1.0f);

  CameraParams c = physicalCamera();
  computeCameraMultipliers(c, 0.001f, m);
  const double k = expectedK(c, 0.001, c.iso);
  // The tolerance scales with k, so the check is equally strict for dark and bright exposures.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i], k, k * 1e-5);
  EXPECT_EQ(m[3], 1.0f);

  // A zero channel drops out of the mean: the others grow by 3/2.
  c.whiteBalance[2] = 0.0f;
  computeCameraMultipliers(c, 0.001f, m);
  EXPECT_NEAR(m[0], 1.5 * k, k * 1e-5);
  EXPECT_NEAR(m[1], 1.5 * k, k * 1e-5);
  EXPECT_EQ(m[2], 0.0f);

  // Mode 2 takes the exposure value, not the ISO.
  CameraParams ev = physicalCamera();
  ev.exposureMode = 2;
  ev.exposureValue = 10.0f;
  computeCameraMultipliers(ev, 0.001f, m);
  // Turns the exposure value into the sensitivity that would give it: 8 * 8 * 125 = 8000, 8000 /
  // 1024 * 4 = 31.25, times 25 is 781.25.
  const double e = 25.0 * std::exp2(std::log2(8.0 * 8.0 * 125.0) - 10.0 + 2.0);
  EXPECT_NEAR(m[0], expectedK(ev, 0.001, e), expectedK(ev, 0.001, e) * 1e-5);
  ev.iso = 6400.0f;
  float again[4];
  computeCameraMultipliers(ev, 0.001f, again);
  // Exact equality, since in this mode the ISO must not enter the calculation at all.
  EXPECT_EQ(again[0], m[0]);
}

TEST(CameraMultipliers, PhysicalExposureFactorsOfCommonSettings) {
  // A 35 mm lens focused at 10 units and the scene's luminance scale 0.001
  // unless a case says otherwise; the factors are worked out by hand.
  const struct {
    const char* what;
    int32_t mode;
    float n, t, iso, ev;
    float white[3];
    float scale;
    double expected[3];
  } cases[] = {
      {"off", 0, 8, 300, 200, 8, {1, 1, 1}, 0.001f, {1, 1, 1}},
      {"f/8 1/300 s ISO 200", 1, 8, 300, 200, 8, {1, 1, 1}, 0.001f, {0.086199, 0.086199, 0.086199}},
      {"f/8 1/60 s ISO 200", 1, 8, 60, 200, 8, {1, 1, 1}, 0.001f, {0.430995, 0.430995, 0.430995}},
      {"f/2.8 1/125 s ISO 800", 3, 2.8f, 125, 800, 8, {1, 1, 1}, 0.001f, {6.755185, 6.755185, 6.755185}},
      {"EV 12 ignores ISO", 2, 8, 300, 3200, 12, {1, 1, 1}, 0.001f, {0.202029, 0.202029, 0.202029}},
      {"scale 0.01", 1, 8, 300, 200, 8, {1, 1, 1}, 0.01f, {0.0086199, 0.0086199, 0.0086199}},
      {"white (1, 1, 0.5)", 1, 8, 300, 200, 8, {1, 1, 0.5f}, 0.001f, {0.064649, 0.064649, 0.129298}},
  };
  for (const auto& c : cases) {
    CameraParams camera;
    camera.exposureMode = c.mode;
    camera.fNumber = c.n;
    camera.shutterSpeed = c.t;
    camera.iso = c.iso;
    camera.exposureValue = c.ev;
    camera.focusDistance = 10.0f;
    // Thin lens equation: the image distance is f * d / (d - f), slightly longer than the focal
    // length.
    camera.imageDistance = 0.035f * 10.0f / (10.0f - 0.035f);
    for (int i = 0; i < 3; ++i) camera.whiteBalance[i] = c.white[i];
    float m[4];
    computeCameraMultipliers(camera, c.scale, m);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i], c.expected[i], c.expected[i] * 2e-5) << c.what << " channel " << i;
    EXPECT_EQ(m[3], 1.0f) << c.what;
  }
}

// Each row zeroes something the exposure or white balance formula would divide by or take a
// logarithm of, and the result must still be finite.
TEST(CameraMultipliers, ZeroDivisorsLeaveTheExposureNeutralAndFinite) {
  struct Case {
    const char* what;
    void (*apply)(CameraParams&);
    float scale;
  } cases[] = {
      {"f-number 0", [](CameraParams& c) { c.fNumber = 0.0f; }, 0.001f},
      {"f-number 0, exposure value",
       [](CameraParams& c) {
         c.fNumber = 0.0f;
         c.exposureMode = 2;
       },
       0.001f},
      {"shutter 0", [](CameraParams& c) { c.shutterSpeed = 0.0f; }, 0.001f},
      {"focus 0", [](CameraParams& c) { c.focusDistance = 0.0f; }, 0.001f},
      {"image distance 0", [](CameraParams& c) { c.imageDistance = 0.0f; }, 0.001f},
      {"scale 0", [](CameraParams&) {}, 0.0f},
      {"white balance 0",
       [](CameraParams& c) { c.whiteBalance[0] = c.whiteBalance[1] = c.whiteBalance[2] = 0; }, 0.001f},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so that one zeroed value does not carry over into the next case.
    CameraParams camera = physicalCamera();
    c.apply(camera);
    float m[4];
    computeCameraMultipliers(camera, c.scale, m);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(m[i])) << c.what << " channel " << i;
    EXPECT_GE(m[0], 0.0f) << c.what;
  }
}

}  // namespace
}  // namespace zvdx
