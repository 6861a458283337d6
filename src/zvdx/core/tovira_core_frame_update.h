#pragma once
// The per-frame switches the core hands to the denoisers and shaders,
// computed from plain inputs so that each rule can be checked alone; the
// per-frame update (tovira_core_frame_update.cpp) gathers the inputs.
#include <cstdint>

namespace zvdx {

struct CameraParams;
struct DisplayTone;
struct FrameConstants;
class PostProcess;

// Weight of the raw image against the denoised one for a denoiser amount
// and the frames blended so far: 1 below 1e-6, 0 above 0.999999, else 0 for
// 40 frames, a ramp to 1 - amount at frame 100, then 1 - amount.
float denoiseBlendWeight(float amount, int32_t blendFrames);

struct DenoiserFlags {
  int32_t flags = 0;
  int32_t aiDenoiserStart = 0;
};
// The flag word post-processing reads for a denoiser mode, and the sample
// from which the AI denoiser runs.
DenoiserFlags computeDenoiserFlags(int32_t mode, int32_t samplesDone, int32_t firstAiSample,
                                   bool oldAiDenoiser);

struct DenoiseOutputs {
  int32_t noDenoiseOutput = 0;
  int32_t writeDenoiseInputs = 0;
  int32_t denoiseFadeIn = 0;
};
DenoiseOutputs computeDenoiseOutputs(int32_t denoiserFlags, float blendWeight, bool motionBlur, bool offline,
                                     uint32_t elementFlags, int32_t forceDenoiseBits, bool useRtxdi);

int32_t computeUseHistory(int32_t noDenoiseOutput, int32_t mode, int32_t samplesDone, int32_t firstAiSample);

// Gizmo state 2 (redraw) lasts two frames after a change, then 1; 0 while
// the gizmos are idle or the render is offline.
struct GizmoStateStep {
  int32_t state = 0;
  int32_t counter = 0;
};
GizmoStateStep nextGizmoState(GizmoStateStep current, bool idleOrOffline, bool changedOrMoving);

struct TemporalModeInputs {
  bool offline = false;
  int32_t samplesDone = 0;
  uint32_t previousPendingChanges = 0;
  uint32_t changes = 0;  // this frame's
  bool liveLinkApplied = false;
  bool liveLinkFrameNewer = false;
  bool occludedMotionVectors = false;  // the environment switch, or several devices
};
struct TemporalMode {
  int32_t mode = 0;
  int32_t holdHistory = 0;
};
TemporalMode computeTemporalMode(const TemporalModeInputs& in);

// Exposure and white-balance multipliers of the camera (r, g, b, 1).
// sceneScale is the scene value the render constants carry at byte 672.
// Values that cannot be computed (zero aperture, shutter, focus or scale)
// leave the exposure neutral rather than infinite.
void computeCameraMultipliers(const CameraParams& camera, float sceneScale, float out[4]);

// What the noise threshold judges the display by: the exposure and curves
// the composite takes from the frame constants and the post-processing's
// settings; without post-processing, the exposure and highlight burn alone.
DisplayTone displayToneFor(const FrameConstants& frame, const PostProcess* post);

}  // namespace zvdx
