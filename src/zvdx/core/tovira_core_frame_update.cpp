// The core's per-frame update: bring the scene up to date, decide whether the
// accumulated image must be thrown away, compute the frame's denoiser and
// camera switches and upload the constant blocks whose bytes changed.
#include "zvdx/core/tovira_core_frame_update.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/core/vector.h"
#include "zvdx/core/raw_output_elements.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_frame_hooks.h"
#include "zvdx/core/tovira_core_scene_link.h"
#include "zvdx/core/tovira_core_view_settings.h"
#include "zvdx/kernels/composite_kernels.h"
#include "zvdx/kernels/records/composite_constants.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_frame_update_hooks.h"
#include "zvdx/scene/scene_gizmos.h"

namespace zvdx {

namespace {

int envSwitch(const char* name) {
  const char* text = std::getenv(name);
  int value = 0;
  if (text && std::sscanf(text, "%i", &value) != 1) value = 0;
  return value;
}

// Read once per process.
bool treeAnimationEnabled() {
  static const bool on = envSwitch("ZVDX_ENABLE_TREE_ANIM") != 0;
  return on;
}
bool oldAiDenoiser() {
  static const bool on = envSwitch("ZVDX_OLD_OPTIX_DENOISER") != 0;
  return on;
}
bool occludedMotionVectors() {
  static const bool on = envSwitch("ZVDX_USE_OCCLUDED_MOTION_VECTORS") != 0;
  return on;
}

bool boolOption(const Property* p) { return p && p->value.boolValue(); }
int32_t intOption(const Property* p) { return p ? p->value.intValue() : 0; }

ToviraCore::CameraSnapshot snapshotOf(const CameraParams& c) {
  ToviraCore::CameraSnapshot s;
  const auto* first = reinterpret_cast<const uint8_t*>(&c.flags);
  const auto* last = reinterpret_cast<const uint8_t*>(&c.reservedRecord[2]);
  static_assert(sizeof(s.run) == 68);
  std::memcpy(s.run, first, std::min<size_t>(size_t(last - first), sizeof s.run));
  s.fov = c.fov;
  s.clippingEnabled = c.clippingEnabled;
  s.clipNear = c.clipNear;
  s.clipFar = c.clipFar;
  return s;
}

}  // namespace

float denoiseBlendWeight(float amount, int32_t blendFrames) {
  if (amount < 1e-6f) return 1.0f;
  if (amount > 0.999999f) return 0.0f;
  if (blendFrames < 40) return 0.0f;
  if (blendFrames < 100) return (1.0f - amount) * float(blendFrames - 40) / 60.0f;
  return 1.0f - amount;
}

DenoiserFlags computeDenoiserFlags(int32_t mode, int32_t samplesDone, int32_t firstAiSample, bool oldAi) {
  DenoiserFlags out;
  if (mode != 1) out.flags |= 1;
  if (mode == 5 || mode == 6) out.flags |= 0x0A;
  if (mode == 0 || (mode == 2 && samplesDone >= firstAiSample)) out.flags |= oldAi ? 0x02 : 0x0A;
  if (mode == 3 || (mode == 4 && samplesDone >= firstAiSample)) out.flags |= 0x0A;
  if (mode != 1 && mode != 2 && mode != 4) out.flags |= 0x04;
  out.aiDenoiserStart = mode == 5 ? -1 : mode == 6 ? firstAiSample : 0;
  return out;
}

DenoiseOutputs computeDenoiseOutputs(int32_t denoiserFlags, float w, bool motionBlur, bool offline,
                                     uint32_t elementFlags, int32_t forceDenoiseBits, bool useRtxdi) {
  DenoiseOutputs out;
  const bool a = (denoiserFlags & 0x02) != 0;
  if (!a && (w <= 1e-6f || (forceDenoiseBits & 1))) {
    out.noDenoiseOutput = 1;
    out.writeDenoiseInputs = 1;
  } else if ((a && w < 1.0f) || motionBlur || (offline && (elementFlags & 7u)) || (forceDenoiseBits & 3)) {
    out.noDenoiseOutput = 0;
    out.writeDenoiseInputs = 1;
  }
  if (useRtxdi) {
    out.noDenoiseOutput = 1;
    out.writeDenoiseInputs = 1;
  }
  out.denoiseFadeIn = (!a && w < 1.0f) ? 1 : 0;
  return out;
}

int32_t computeUseHistory(int32_t noDenoiseOutput, int32_t mode, int32_t samplesDone, int32_t firstAiSample) {
  if (noDenoiseOutput) return 0;
  if (mode != 2 && mode != 4 && mode != 6) return 1;
  return samplesDone > firstAiSample + 1 ? 1 : 0;
}

GizmoStateStep nextGizmoState(GizmoStateStep s, bool idleOrOffline, bool changedOrMoving) {
  if (idleOrOffline) return {0, 0};
  if (changedOrMoving) return {2, 0};
  const int32_t before = s.counter++;
  if (before != 0) s.state = 1;
  return s;
}

TemporalMode computeTemporalMode(const TemporalModeInputs& in) {
  TemporalMode out;
  if (!in.offline) {
    out.mode = in.samplesDone < 3 ? 1 : 0;
  } else {
    const int32_t rule = in.samplesDone == 1 ? 2 : in.samplesDone == 0 ? 1 : 0;
    const bool c = in.samplesDone >= 1 && (in.previousPendingChanges & ~0x40u) != 0 && !(in.changes & 0x40u);
    if (in.liveLinkApplied && in.liveLinkFrameNewer) {
      out.mode = rule;
    } else if (in.liveLinkApplied) {
      out.holdHistory = 1;
      out.mode = 2;
    } else {
      out.holdHistory = c ? 1 : 0;
      out.mode = c ? 2 : rule;
    }
  }
  if (in.occludedMotionVectors) out.mode += 0x40;
  return out;
}

void computeCameraMultipliers(const CameraParams& c, float sceneScale, float out[4]) {
  out[0] = out[1] = out[2] = out[3] = 1.0f;
  if (c.exposureMode == 0) return;
  const double n = c.fNumber, t = c.shutterSpeed;
  const double e =
      c.exposureMode == 2 ? 25.0 * std::exp2(std::log2(n * n * t) - c.exposureValue + 2.0) : c.iso;
  const double q = double(c.focusDistance) / double(c.imageDistance);
  const double v = ((q + 1.0) / q) * n;
  double k = (1.0 / 120.0) / (v * v) / sceneScale / t * e;
  // A closed-form divisor of 0 (f-number, shutter, focus or scale) would
  // make every pixel infinite or NaN; such a camera keeps a neutral exposure.
  if (!std::isfinite(k) || k < 0.0) k = 1.0;
  const ZUtils::Vector w =
      ZUtils::Vector::safeDivide(ZUtils::Vector(1.0f, 1.0f, 1.0f),
                                 ZUtils::Vector(c.whiteBalance[0], c.whiteBalance[1], c.whiteBalance[2]));
  const double m = (double(w.x) + double(w.y) + double(w.z)) / 3.0;
  if (!(m > 0.0) || !std::isfinite(m)) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  out[0] = float(w.x / m * k);
  out[1] = float(w.y / m * k);
  out[2] = float(w.z / m * k);
}

DisplayTone displayToneFor(const FrameConstants& f, const PostProcess* post) {
  if (post) return kernels::displayToneOf(post->compositeConstants(f));
  DisplayTone t{};
  const bool exposure = f.applyExposure != 0;
  for (int c = 0; c < 3; ++c) t.scale[c] = f.cameraMultipliers[c] * std::exp2(exposure ? f.exposure : 0.0f);
  t.scale[3] = 1.0f;
  t.hilightBurn = exposure ? f.hilightBurn : 1.0f;
  return t;
}

namespace {

// The core's gizmo view settings as the scene gizmos take them over.
GizmoSettings gizmoSettingsOf(const GizmoViewSettings& v) {
  GizmoSettings s;
  s.tool = v.currentTool;
  s.navigationIndicator = v.reserved4;
  s.useLocalSpace = v.useLocalSpace != 0;
  s.selectionOutlining = v.selectionOutlining != 0;
  s.selectionInnerContours = v.selectionInnerContours != 0;
  s.selectionHighlighting = v.selectionHighlighting != 0;
  s.selectionShadowing = v.selectionShadowing != 0;
  s.selectionHighlightMoves = v.selectionHighlightMoves != 0;
  s.centreOnSelection = v.reserved14 != 0;
  s.vertexSnapping = v.snapVertexEnabled != 0;
  s.translationSnapping = v.snapTranslationEnabled != 0;
  s.rotationSnapping = v.snapRotationEnabled != 0;
  s.scaleSnapping = v.snapScaleEnabled != 0;
  s.translationStep = v.snapTranslationValue;
  s.rotationStep = v.snapRotationValue;
  s.scaleStep = v.snapScaleValue;
  for (int i = 0; i < 3; ++i) {
    s.selectionHighlightColor[i] = v.selectionHighlightColor[i];
    s.selectionColor[i] = v.selectionColor[i];
    s.navigationPivot[i] = v.reserved[i];
  }
  s.selectionHighlightColor[3] = v.selectionHighlightOpacity;
  s.selectionColor[3] = v.selectionOpacity;
  return s;
}

}  // namespace

void ToviraCore::perFrameUpdate() {
  Scene* s = scene;
  if (!s) return;
  RendererOptionsImpl& ro = *rendererOptions;
  uint32_t changes = 0;

  // Heap refill when its counters moved; the scene gets the measured sample rate.
  sceneRefillDescriptorHeapIfNeeded(*s);
  s->frameRate = samplesPerSecond;

  // Live link.
  uint32_t liveLinkFrame = 0;
  const int liveLink = coreFrameApplyLiveLinkChanges(*this, liveLinkCameraChanged != 0, liveLinkFrame);
  if (liveLink != 0) {
    updateMemoryStats(0);
    changes |= 0x10;
    liveLinkSceneChanged = liveLink != 1;
    if (s->loadState != 0) return;
    if ((liveLink & 1) && cameraChangedCallback) cameraChangedCallback(cameraChangedUserData, 1);
  }

  // Walk navigation, the camera for the live link, environment, material and texture work.
  if (coreFrameUpdateWalkNavigation(*this)) changes |= 2;
  coreFrameHandCameraToLiveLink(*this);
  if (s->gizmos && gizmoViewSettings) {
    SceneGizmos& g = *s->gizmos;
    g.updateFrame(gizmoSettingsOf(*gizmoViewSettings));
    // A hovered handle follows objects that moved under it (undo, live link).
    if (g.hoveredHandle != SceneGizmos::kNoHandle && !g.buttonDown) g.updateFromSelection();
  }
  coreFrameUpdateEnvironment(*this);
  coreFrameFinishMaterialAndTextureWork(*this);
  if (samplesDone == 1) coreFrameHandTextureUsage(*this);

  // Texture uploads.
  const bool onlyDynamic = samplesDone == 1 && changes == 0 && (previousPendingChanges & ~0x1C0u) != 0;
  bool texturesChanged = false;
  if (coreFrameUploadTextures(*this, onlyDynamic, texturesChanged)) {
    updateMemoryStats(0);
    if (texturesChanged)
      changes |= 0x20;
    else if (onlyDynamic)
      changes |= 0x40;
  }

  // Wind animation, then the environment's importance map.
  if (treeAnimationEnabled() && boolOption(ro.enable_wind_animation) && !(offline && samplesDone > 0) &&
      coreFrameUpdateWindAnimation(*this, float(std::max(0.01, samplesPerSecond))))
    changes |= 0x100;
  coreFrameUpdateEnvironmentImportanceMap(*this);

  // The scene's own GPU update; timeChanged is read before it consumes it.
  const bool moving = (s->sceneAnimated && s->timeChanged) || coreFrameWalkKeysHeld(*this);
  // The passes of one offline frame measure motion from the frame before,
  // as the previous camera does: the previous-frame records stay.
  if (offline && samplesDone > 0) s->movingIdsActive = false;
  bool sceneChanged = false;
  if (s->updateGPU(sceneChanged)) changes |= 4;
  if (s->loadState != 0) return;
  sceneRefillDescriptorHeapIfNeeded(*s);

  // Any change but a dynamic-texture upload restarts the image.
  if (changes & ~0x40u) {
    restartRendering(changes, true, liveLinkSceneChanged != 0);
    updateMemoryStats(0);
  }

  // The gizmo state steps on from gizmo changes and movement.
  previousGizmoState = frameConstants.gizmoState;
  const bool idle = offline || sceneGizmosIdle(*s);
  const bool gizmoChange = !idle && s->gizmos && s->gizmos->changed;
  if (gizmoChange) s->gizmos->changed = false;
  const GizmoStateStep gizmo =
      nextGizmoState({frameConstants.gizmoState, gizmoCounter}, idle, gizmoChange || moving);
  frameConstants.gizmoState = gizmo.state;
  gizmoCounter = gizmo.counter;

  // Denoiser switches.
  const float w = denoiseBlendWeight(postProcessSettings.denoiser_duration, denoiseBlendFrames);
  postProcessSettings.rawBlendAmount = w;
  const int32_t mode = denoiserMode();
  const int32_t firstAi = postProcessSettings.ai_first_sample;
  const DenoiserFlags flags = computeDenoiserFlags(mode, samplesDone, firstAi, oldAiDenoiser());
  frameConstants.denoiserFlags = flags.flags;
  frameConstants.aiDenoiserStart = flags.aiDenoiserStart;
  const bool useRtxdi = boolOption(ro.use_rtxdi);
  const DenoiseOutputs outputs =
      computeDenoiseOutputs(flags.flags, w, postProcessSettings.motion_blur_on != 0, offline != 0,
                            outputFlags, frameConstants.forceDenoiseBits, useRtxdi);
  frameConstants.noDenoiseOutput = outputs.noDenoiseOutput;
  frameConstants.writeDenoiseInputs = outputs.writeDenoiseInputs;
  frameConstants.denoiseFadeIn = outputs.denoiseFadeIn;
  CameraParams* camera = s->cameras.empty() ? nullptr : s->currentCameraParams();
  frameConstants.denoiseComplete =
      (camera && camera->fullResolutionMode == 1 && w == 1.0f && !postProcessSettings.bloom_on) ? 1 : 0;
  // The field after the first AI sample carries it to post-processing.
  postProcessSettings.colorCorrected = frameConstants.denoiseComplete;
  frameConstants.useHistory = computeUseHistory(outputs.noDenoiseOutput, mode, samplesDone, firstAi);

  // Temporal mode and sample step.
  TemporalModeInputs temporal;
  temporal.offline = offline != 0;
  temporal.samplesDone = samplesDone;
  temporal.previousPendingChanges = previousPendingChanges;
  temporal.changes = changes;
  temporal.liveLinkApplied = liveLink != 0;
  temporal.liveLinkFrameNewer = liveLink != 0 && (lastLiveLinkFrame == kLastLiveLinkFrameUnset ||
                                                  int32_t(liveLinkFrame - lastLiveLinkFrame) > 0);
  temporal.occludedMotionVectors = occludedMotionVectors() || deviceCount() > 1;
  if (offline && temporal.liveLinkFrameNewer) lastLiveLinkFrame = liveLinkFrame;
  const TemporalMode tm = computeTemporalMode(temporal);
  frameConstants.temporalMode = tm.mode;
  holdHistory = tm.holdHistory;
  if (postProcessSettings.denoiser_duration > 0.0f) sampleStep = 1;
  frameConstants.sampleStep = sampleStep;

  // The camera's exposure and white-balance multipliers.
  if (camera) {
    const CameraParams copy = *camera;
    computeCameraMultipliers(copy, s->sceneValue672, frameConstants.cameraMultipliers);
  }
  frameConstants.cameraMultipliers[3] = 1.0f;

  // Frame constants are uploaded on a restart or when they changed.
  if (frameConstants.forceDenoiseBits != 0) frameConstants.noiseThreshold = 0.0f;
  displayTone = displayToneFor(frameConstants, postProcess.get());
  if (samplesDone == 0 || std::memcmp(&frameConstants, &uploadedFrameConstants, sizeof frameConstants) != 0 ||
      std::memcmp(&displayTone, &uploadedDisplayTone, sizeof displayTone) != 0) {
    coreFrameSetOverlayUpdate(*this, frameConstants.gizmoState == 2);
    coreFrameUploadFrameConstants(*this);
    uploadedFrameConstants = frameConstants;
    uploadedDisplayTone = displayTone;
  }

  // Fog colours are given after exposure, so they are divided back.
  const float x = std::exp2(frameConstants.exposure);
  const auto fogColour = [&](const Property* enable, const Property* colour, float* outColour) {
    if (!boolOption(enable) || !colour) return;
    const ZUtils::Color c = colour->value.colorValue();
    const float in[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
      const float d = x * frameConstants.cameraMultipliers[i];
      outColour[i] = d != 0.0f && std::isfinite(d) ? in[i] / d : 0.0f;
    }
    outColour[3] = 1.0f;
  };
  fogColour(ro.fog_enable, ro.fog_color, renderConstants.fogColor);
  fogColour(ro.fog_enable_2, ro.fog_color_2, renderConstants.fogColor2);
  int32_t graphs[7] = {-1, -1, -1, -1, -1, -1, -1};
  if (intOption(ro.scatter_fog_tex_mode) == 2 && boolOption(ro.scatter_fog_enable))
    coreFrameFogGraphIndices(*this, graphs);
  std::memcpy(renderConstants.scatterFogGraphs, graphs, sizeof graphs);

  // A job's denoiser reads the emission alone; the coverage beside it is for
  // the view and the elements that split the image by it.
  renderConstants.additionalCoverage =
      !offline || (outputFlags & (kElementSelfIllumination | kElementBackground)) != 0 ? 1u : 0u;

  // Cloud, render, AO and resampling constants; a change in them or the camera restarts.
  coreFrameWriteCloudConstants(*this);
  const CameraSnapshot snapshot = camera ? snapshotOf(*camera) : CameraSnapshot{};
  const bool blocksDiffer =
      std::memcmp(&renderConstants, &uploadedRenderConstants, sizeof renderConstants) != 0 ||
      std::memcmp(&aoConstants, &uploadedAoConstants, sizeof aoConstants) != 0 ||
      std::memcmp(&rtxdiSettings, &uploadedRtxdiSettings, sizeof rtxdiSettings) != 0;
  const bool differs = blocksDiffer || !(snapshot == cameraSnapshot);
  if (samplesDone == 0 || differs) {
    coreFrameUploadRenderAndAoConstants(*this);
    uploadedRenderConstants = renderConstants;
    uploadedAoConstants = aoConstants;
    uploadedRtxdiSettings = rtxdiSettings;
    cameraSnapshot = snapshot;
    restartRendering(differs ? 0x20 : 0, false, blocksDiffer);
  }

  // After the first sample: a dynamic-texture upload or a pending AI denoiser start restarts.
  if (samplesDone == 1) {
    if ((changes & 0x40) && onlyDynamic)
      restartRendering(0x40, true, false);
    else if (changes == 0 && (mode == 5 || mode == 6) && frameConstants.aiDenoiserStart < 0)
      restartRendering(0x80, false, false);
  }

  // Light resampling: debug options restart every frame; its per-frame data is updated.
  if (useRtxdi) {
    if (intOption(ro.rtxdi_debug_options) != 0) restartRendering(1, false, false);
    coreFrameUpdateRtxdiFrameData(*this, postProcessSettings.denoiser_duration > 1e-6f);
  }

  // Per-frame data; an interactive frame then copies the camera over the previous one.
  coreFrameUploadPerFrameData(*this);
  if (!offline) coreSceneHoldPreviousCamera(*this);
}

}  // namespace zvdx
