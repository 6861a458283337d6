/*
 * Computes the contents of GPU constant records from plain inputs, without device calls and
 * without state of its own. For light resampling, makeRtxdiKitFrameParams gives the kit its light
 * range, and buildRtxdiFrameData then merges the kit's bytes with the core's settings. The
 * reservoir state carried between frames belongs to the caller and is advanced through a
 * reference. The previous-camera functions share a marker: one zeroes the record, the other
 * recognises the zeros and fills it. Records with optional parts are zeroed first, so a part left
 * out reads as 0.
 */
#include "zvdx/scene/scene_frame_constants.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zvdx {

ControlData makeDefaultControlData(uint32_t firstDeviceFlag, const uint32_t* tlasFeatureFlags) {
  ControlData record = {};
  record.workLimit = firstDeviceFlag;
  if (tlasFeatureFlags) {
    record.tlasFeatureFlags[0] = tlasFeatureFlags[0];
    record.tlasFeatureFlags[1] = tlasFeatureFlags[1];
  }
  return record;
}

bool applyPreviousCameraReset(PerFrameData& data) {
  float v[3];
  std::memcpy(v, data.previousCamera, sizeof(v));
  const float lengthSquared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // The exact comparison is meant for the zeros clearPreviousCamera writes. With any other vector
  // the record is left as it is.
  if (lengthSquared != 0.0f) return false;
  std::memcpy(data.previousCamera, data.camera, PerFrameData::kCameraRecordSize);
  return true;
}

void clearPreviousCamera(PerFrameData& data) {
  std::memset(data.previousCamera, 0, PerFrameData::kCameraRecordSize);
}

// With 250 lights the clamp gives 8 and 4 log10(2.5) is about 1.59, cut to 1, so the result is 9.
// No lights give 4, and a million give 8 + 8 = 16. The lower bound of 1 keeps the logarithm from
// going negative below 100 lights.
int32_t rtxdiInitialCandidateCount(int32_t localLights) {
  const double hundreds = std::max(1.0, double(localLights) / 100.0);
  return std::clamp(localLights, 4, 8) + std::min(int32_t(4.0 * std::log10(hundreds)), 8);
}

RtxdiKitFrameParams makeRtxdiKitFrameParams(const PerFrameData& data, const float cameraPosition[3]) {
  RtxdiKitFrameParams params;
  params.frameIndex = data.passCounter;
  params.firstLocalLight = data.distantLightCount;
  // Local lights are numbered after the distant ones and include the emissive triangles: 10
  // lights, 2 of them distant, and 30 triangles give a range of 38 starting at 2.
  params.numLocalLights = data.lightCount + data.emissiveTriangleCount - data.distantLightCount;
  // One metre in scene units: 0.01 metres per unit gives 100. The scale must not be 0.
  params.regirCellSize = 1.0f / data.metresPerSceneUnit;
  std::copy(cameraPosition, cameraPosition + 3, params.regirCenter);
  return params;
}

void buildRtxdiFrameData(const RtxdiSettings& settings, const RtxdiFrameInputs& inputs, int32_t& frameState,
                         RtxdiSettings& out) {
  // Gaps the kit leaves must not carry stale or uninitialised bytes to the GPU.
  std::memset(&out, 0, sizeof(out));
  if (inputs.kitParams) std::memcpy(out.runtimeParams, inputs.kitParams, kRtxdiKitParamsSize);

  // Resampling needs a single device and a pass after the first. Mode 2 runs it for every sample,
  // other nonzero modes only for the first sample after a restart.
  bool enabled = inputs.deviceCount <= 1 && settings.resamplingMode != 0 &&
                 (settings.resamplingMode == 2 || inputs.samplesDone == 0) && inputs.passCounter != 0;
  int32_t current, other;
  // The first frame has no reservoirs to reuse, so it runs disabled on array 0 and leaves the
  // state at 1. The next frame then has current 1 and other 0, and if enabled sets the state to 0.
  if (frameState < 0) {
    enabled = false;
    current = 0;
    other = 1;
    frameState = 1;
  } else {
    current = frameState;
    other = frameState == 0 ? 1 : 0;
    if (enabled) frameState = other;
  }

  const uint32_t regir = enabled ? settings.regirOn : 0u;
  std::memcpy(reinterpret_cast<uint8_t*>(&out) + RtxdiSettings::kRegirOnRuntimeOffset, &regir, sizeof(regir));
  out.resamplingMode = enabled ? 1 : 0;
  out.biasCorrectionMode = 2;
  out.numInitialSamples = rtxdiInitialCandidateCount(inputs.localLightCount);
  out.numSpatialSamples = settings.numSpatialSamples;
  out.numFinalSamples = 1;
  out.currentReservoirIndex = current;
  out.otherReservoirIndex = other;
  out.passCounter = inputs.passCounter;
  out.disocclusionBoost = 8;
  out.maxHistoryLength = 10;
  out.spatialSamplingRadius = 32;
  out.depthThreshold = 0.1f;
  out.normalThreshold = 0.5f;
  out.enablePermutationSampling = inputs.samplesDone == 0 && inputs.blendActive ? 1u : 0u;
  out.debugToggle = 1;
  out.debugToggle2 = 1;
  out.regirBuildSamples = 8;
  // A word the kit leaves free: whether the presampling pass fills the local tiles this frame.
  out.enableLocalLightImportanceSampling = settings.enableLocalLightImportanceSampling != 0 ? 1u : 0u;
}

void writeCloudConstants(RenderConstants& c, const CloudInputs& in) {
  uint8_t* first = reinterpret_cast<uint8_t*>(&c.cloudOffset);
  // Clears from cloudOffset to the end of the record before any test, so the early return below
  // leaves no values of an earlier frame.
  std::memset(first, 0, sizeof(RenderConstants) - offsetof(RenderConstants, cloudOffset));
  if (in.environmentMode != 2 || !in.sunPresent || in.sunDisabled || !in.cloudNoiseLoaded) return;

  const float ca = std::cos(in.windAngle), sa = std::sin(in.windAngle);
  const float t = float(in.sunTime);
  const float drift = (1.0f / 3.6f) * t * in.windMagnitude;  // km/h to m/s over the sun's time
  c.cloudOffset[0] = ca * drift + in.offsetX;
  c.cloudOffset[1] = sa * drift + in.offsetY;
  c.cloudPhase[0] = ca * 4.166667e-5f * t + in.phaseX * 0.01f;
  c.cloudPhase[1] = sa * 4.166667e-5f * t + in.phaseY * 0.01f;
  c.cloudStart = in.start;
  c.cloudRange = in.range;
  c.cloudTop = in.start + in.range;

  // Stands in when the sun has no sky data or its direction has zero length, which could not be
  // normalised.
  float dir[3] = {0, 0, 1};
  if (in.sunHasSkyData) {
    const float* s = in.sunDirection;
    const float length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (length > 0.0f) {
      for (int i = 0; i < 3; ++i) dir[i] = s[i] / length;
    }
  }
  std::copy(dir, dir + 3, c.sunDirection);
  c.sunDirection[3] = 1.0f;

  c.cloudDensity = in.density;
  c.cloudVariety = in.variety;
  // Hours with a decimal fraction: 14:30 becomes 14.5.
  c.sunTimeOfDay = float(in.sunHours) + float(in.sunMinutes) / 60.0f;
  c.cloudCirrusAmount = in.cirrusAmount;
  c.sceneValue672 = in.sceneValue672;
  c.metresPerSceneUnit = in.metresPerSceneUnit;
  c.sunValue680 = in.sunValue680;
  c.cloudNumContrails = in.numContrails;
  c.cloudEnable = in.enable ? 1u : 0u;
  c.cloudShadowEnable = in.shadowEnable ? 1u : 0u;
}

}  // namespace zvdx
