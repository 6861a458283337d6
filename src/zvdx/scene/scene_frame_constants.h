#pragma once
// Builders of the small records the scene rewrites between passes: control
// data defaults, the previous-camera rule of the per-frame data, the
// light-resampling per-frame record and the cloud fields of the render
// constants. Pure functions over the records; the scene maps, copies and
// uploads what they produce.
#include <cstddef>
#include <cstdint>

#include "zvdx/device/halton_jitter.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/kernels/records/per_frame_data.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/kernels/records/rtxdi_settings.h"

namespace zvdx {

// All zero but the first device's flag (word 4) and the top-level
// structure's two feature flags (words 10, 11; null without a structure).
ControlData makeDefaultControlData(uint32_t firstDeviceFlag, const uint32_t* tlasFeatureFlags);


// After a reset the previous camera starts with a zero vector: copy the
// current camera over it so the first frame has no camera motion. True when
// it copied.
bool applyPreviousCameraReset(PerFrameData& data);
void clearPreviousCamera(PerFrameData& data);

// clamp(L, 4, 8) + min(int(4 log10(max(1, L / 100))), 8).
int32_t rtxdiInitialCandidateCount(int32_t localLights);

// The frame parameters the resampling kit fills its runtime block from.
struct RtxdiKitFrameParams {
  int32_t frameIndex = 0;
  int32_t firstLocalLight = 0;
  int32_t numLocalLights = 0;
  float regirCellSize = 1.0f;
  float regirCenter[3] = {0, 0, 0};
};
RtxdiKitFrameParams makeRtxdiKitFrameParams(const PerFrameData& data, const float cameraPosition[3]);

// Bytes of the record the kit's runtime block fills.
constexpr size_t kRtxdiKitParamsSize = 1356;

// What the core passes each light-resampling frame.
struct RtxdiFrameParams {
  int32_t samplesDone = 0;            // samples accumulated since the last restart
  bool blendActive = false;           // the denoise blend is active
  bool animatedNoisePattern = false;  // "animated_noise_pattern"; not read by the record
};

struct RtxdiFrameInputs {
  const void* kitParams = nullptr;  // kRtxdiKitParamsSize bytes from the kit; null leaves zeros
  int32_t deviceCount = 1;
  int32_t passCounter = 0;
  int32_t localLightCount = 0;
  int32_t samplesDone = 0;  // since the last restart
  bool blendActive = false;
};

// Builds the 1456-byte per-frame record from the core's settings; frameState
// is the scene's reservoir state (negative before the first frame), updated
// so the two reservoir arrays swap every enabled frame. Every byte neither
// the kit nor this function defines is 0.
void buildRtxdiFrameData(const RtxdiSettings& settings, const RtxdiFrameInputs& inputs, int32_t& frameState,
                         RtxdiSettings& out);

struct CloudInputs {
  int32_t environmentMode = 0;  // env_use_texture; clouds need 2
  bool sunPresent = false;
  bool sunDisabled = false;
  bool cloudNoiseLoaded = false;           // the high-resolution cloud noise texture
  float windAngle = 0, windMagnitude = 0;  // radians, wind_magnitude
  int64_t sunTime = 0;
  float offsetX = 0, offsetY = 0, phaseX = 0, phaseY = 0;
  float start = 0, range = 0, density = 0, variety = 0, cirrusAmount = 0;
  int32_t numContrails = 0;
  bool enable = false, shadowEnable = false;
  bool sunHasSkyData = false;
  float sunDirection[3] = {0, 0, 1};
  int32_t sunHours = 0, sunMinutes = 0;
  float sceneValue672 = 0.001f;
  float metresPerSceneUnit = 1.0f;
  float sunValue680 = 0;
};

// Bytes 608 to 703; all zero unless the environment mode, the sun and the
// noise texture allow clouds.
void writeCloudConstants(RenderConstants& constants, const CloudInputs& inputs);

}  // namespace zvdx
