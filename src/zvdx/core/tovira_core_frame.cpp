// The frame loop: one renderFrame per idle tick checks the devices, applies
// option changes, updates the scene, traces the next sample, composes the
// image and reports whether anything was traced or drawn.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/win32/win32_sync.h"
#include "utils/core/thread_manager.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/output_copy_thread.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_frame_hooks.h"
#include "zvdx/core/tovira_core_overlays.h"
#include "zvdx/core/tovira_core_scene_link.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/load_balancer.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/path_trace_stop.h"
#include "zvdx/kernels/records/frame_state.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/overlay/raster_gizmos_renderer.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

namespace {

constexpr int kOutputKinds = 25;
constexpr int kFirstExtraKind = 6;  // kinds from here on are passed again in settled frames

// The interrupt words of the cores whose composes input may cut short.
std::mutex g_interruptLock;
std::vector<uint64_t*> g_interruptWords;

bool boolOption(const Property* p) { return p && p->value.boolValue(); }
int32_t intOption(const Property* p) { return p ? p->value.intValue() : 0; }
float floatOption(const Property* p) { return p ? p->value.floatValue() : 0.0f; }

}  // namespace

Texture ToviraCore::outputRecord(int d, int slot, int kind) const {
  Texture t;
  ID3D12Resource* resource = outputBuffer(d, slot, kind);
  if (!resource) return t;
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  t.resource = ID3D12ResourcePtr(resource);
  t.dimension = desc.Dimension;
  t.format = desc.Format;
  t.state = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
  if (desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE2D) {
    t.width = int32_t(desc.Width);
    t.height = int32_t(desc.Height);
    t.channels = 4;
  }
  return t;
}

bool ToviraCore::sceneReadyToRender() const { return isReady() && scene && scene->loadState == 0; }

int ToviraCore::renderFrame(int maxSamples, void* target, void* encoderTarget) {
  if (frameStartHook) frameStartHook(*this);
  // The targets (Texture records, or null) are borrowed for this call only.
  const TracingDiscard discard = std::exchange(tracingDiscard, TracingDiscard{});

  // A removed device is reported; the frame goes on.
  for (int d = 0; d < deviceCount(); ++d) {
    ID3D12Device* dev = device(d)->device.get();
    if (!dev) continue;
    const HRESULT reason = dev->GetDeviceRemovedReason();
    if (FAILED(reason)) reportHResult(nullptr, reason, "zvdx::ToviraCore::renderFrame", __LINE__);
  }

  // No frame without a ready core and a loaded scene on the GPU; a broken scene is freed.
  if (!sceneReadyToRender()) {
    if (scene && scene->loadState == 1) scene->freeBrokenScene();
    updateMemoryStats(0);
    return 3;
  }
  if (!coreFrameSceneHasGpuResources(*this)) return 4;
  Scene& s = *scene;
  RendererOptionsImpl& ro = *rendererOptions;

  // Samples per second over windows of at least half a second.
  {
    // A stopped pass and its end make one sample; previews make none.
    const int32_t n = s.passCounter - stoppedPasses - previewPasses;
    const double t = double(samplesPerSecondTimer.elapsed(ZUtils::Timer::kMicroseconds)) * 1e-6;
    if (t > 0.5) {
      samplesPerSecond = double(n - std::min(samplesPerSecondBase, n - 1)) / t;
      samplesPerSecondBase = n;
      samplesPerSecondTimer.restart(ZUtils::Timer::kMicroseconds);
    }
  }

  // Option conversion and the corrections the tracer relies on.
  const bool useRtxdiBefore = renderConstants.useRtxdi != 0;
  if (rendererOptionsChanged) {
    rendererOptionsChanged = 0;
    ro.fillGpuConstants(renderConstants, frameConstants, aoConstants, debugConstants, rtxdiSettings);
  }
  if (renderConstants.lightRectSamplingStrategy == 1) renderConstants.lightRectSamplingStrategy = 2;
  renderConstants.numTotalBounces = std::min(renderConstants.numTotalBounces, 15);
  if (deviceCount() > 1 && renderConstants.lcEnabled) {
    // Once per conversion that switched it on: afterwards it stays off.
    renderConstants.lcEnabled = 0;
    logWarning(&logHandler,
               "Warning: Disabled light cache because it produces artifacts in multi-GPU setups.");
  }
  {
    const CameraParams* camera = s.cameras.empty() ? nullptr : s.currentCameraParams();
    const double pixels = camera ? double(camera->renderWidth) * double(camera->renderHeight) : 0.0;
    renderConstants.lcUpdateCount = int32_t(pixels * double(s.lightCacheFactor));
  }
  if (deviceCount() >= 2 && rtxdiSettings.resamplingMode > 0) {
    rtxdiSettings.resamplingMode = 0;
    logWarning(&logHandler,
               "Warning: Disabled RTXDI resampling because it's not supported on multi-GPU setups.");
  }
  if (rtxdiSettings.resamplingMode == 0) rtxdiSettings.regirOn = 0;

  // Full-resolution mode renders at the output size; toggling light resampling rebuilds outputs.
  {
    const CameraParams* camera = s.cameras.empty() ? nullptr : s.currentCameraParams();
    if (outputWidth != renderWidth && camera && camera->fullResolutionMode != 0) {
      renderWidth = outputWidth;
      renderHeight = outputHeight;
      changeResolution(outputWidth, outputHeight);
    }
  }
  if ((renderConstants.useRtxdi != 0) != useRtxdiBefore) outputsNeedRebuild = 1;

  // Light switches against what the scene last applied.
  {
    const bool enableLights = boolOption(ro.enable_lights);
    const bool enableTree = boolOption(ro.enable_light_tree);
    if (enableLights != s.enableLights) s.lightTexturesDirty = true;
    if (enableLights != s.enableLights || enableTree != s.enableLightTree) {
      s.enableLights = enableLights;
      s.enableLightTree = enableTree;
      s.lightsDirty = true;
    }
    const int32_t treeSamples = intOption(ro.light_tree_num_samples);
    if (treeSamples != s.lightTreeNumSamples) {
      s.lightTreeNumSamples = treeSamples;
      s.shadowRayBuffersDirty = true;
    }
    const float mult = floatOption(ro.global_light_mult);
    const ZUtils::Color c = ro.global_light_mult_color ? ro.global_light_mult_color->value.colorValue()
                                                       : ZUtils::Color(1.0f, 1.0f, 1.0f);
    if (mult != s.globalLightMult || c.r != s.globalLightMultColor[0] || c.g != s.globalLightMultColor[1] ||
        c.b != s.globalLightMultColor[2]) {
      s.globalLightMult = mult;
      s.globalLightMultColor[0] = c.r;
      s.globalLightMultColor[1] = c.g;
      s.globalLightMultColor[2] = c.b;
      s.lightsDirty = true;
    }
    if (s.tlas) {
      const bool variable = boolOption(ro.displacement_variable_tessellation);
      const int32_t level = intOption(ro.displacement_tessellation);
      // The wrapper re-rates the existing structures and queues those that change.
      if (s.tlas->setDisplacementTessellation(variable, level, s.displacedBLASes)) s.displacementPending = true;
    }
  }

  // Outputs and light-cache buffers that are due for a rebuild.
  if (outputsNeedRebuild) changeResolution(outputWidth, outputHeight);
  if (lightCacheChanged) rebuildLightCacheBuffers();
  // One device has finished the last frame. Several gather the last traced
  // slot on device 0 on the copy thread while they trace the next; the
  // window's tick calls only once they are idle, so it does not wait here.
  if (deviceCount() == 1) {
    waitForAllDevices();
    takeStoppedPass();
    takeComposeInterrupt();
    measurePathCost();
  } else
    startFrameCopy();
  noteFramePeriod();
  // Polls after this call find when the frame is done on the devices.
  struct MarkSubmitted {
    const ToviraCore& core;
    ~MarkSubmitted() { core.frameSubmitted = true; }
  } submitted{*this};

  // The other frame slot, counting one pass, then the per-frame update; a broken scene is freed.
  coreFrameSetFrameSlot(*this, frameSlot ^ 1, 1);
  perFrameUpdate();
  if (s.loadState != 0) {
    gatherFrameCopy();
    waitForAllDevices();
    s.freeBrokenScene();
    return 3;
  }

  // Discarded sums take no further sample: what traces next starts afresh.
  if (tracingDiscarded && samplesDone > 0) restartRendering(0, false, false);
  // The first sample after a change may come in preview levels; -1: it
  // waits for the camera to rest. Trace while under the sample limit (none below 1).
  const int32_t level = takePreviewLevel();
  const bool trace = level >= 0 && (maxSamples < 1 || samplesDone < maxSamples);
  const uint64_t stampBefore = tracedStamp;
  if (trace) tracedStamp = cameraStamp;
  deviceFrameJob = DeviceFrameJob{};
  const bool lightCacheOn = renderConstants.lcEnabled != 0;
  bool withSecondInputs = false;

  if (trace) {
    // Device work before the trace, then the samples.
    settledFrames = 0;
    deviceFrameJob.resetLightCache = lightCacheOn && lightCacheResetPending;
    deviceFrameJob.prepareFrame = 1;
    deviceFrameJob.clearTextureUsage = samplesDone == 0;
    // A preview traces every block whatever the tiles say: nothing to judge.
    deviceFrameJob.adaptiveTiles = frameConstants.noiseThreshold > 0.0f && level <= 1;
    adaptiveFrameJudged = deviceFrameJob.adaptiveTiles && samplesDone > 0;
    deviceFrameJob.rtxdiLocalLights =
        renderConstants.useRtxdi && boolOption(ro.rtxdi_enable_local_light_importance_sampling);
    deviceFrameJob.rtxdiGrid = renderConstants.useRtxdi && rtxdiSettings.regirOn;
    for (int d = 0; d < deviceCount(); ++d) runDeviceFrameJob(d);
    // A cache that is off misses the scene's changes: it starts empty when it is switched on again.
    lightCacheResetPending = lightCacheOn ? 0 : 1;
    readTimings();
    if (samplesDone == 0) tracingDiscarded = false;
    traceSamples(false, level);
    // A job's last whole sample: what only the tracing reads goes before
    // the chain first touches its targets.
    if (discard.pending && level <= 1 && deviceCount() == 1) {
      coreSceneDiscardTracingState(*this, discard.keepSampleCounts, discard.lightCache);
      tracingDiscarded = true;
      if (discard.lightCache) lightCacheResetPending = 1;
    }
  } else {
    // The pass counted above is taken back: nothing new is traced.
    coreFrameSetFrameSlot(*this, frameSlot ^ 1, -1);
    samplesPerSecondTimer.restart(ZUtils::Timer::kMicroseconds);
    samplesPerSecondBase = s.passCounter - stoppedPasses - previewPasses;
    const bool still = frameConstants.gizmoState == previousGizmoState && frameConstants.gizmoState != 2 &&
                       !overlayRedrawForced && !postSettingsChanged && !cameraParamsChanged;
    if (still) {
      // Once every allocator has gone round, the last composed image is on
      // screen and stays there: nothing more is drawn. A preview waiting for
      // the camera to rest is on screen already.
      if (level < 0 || ++settledFrames > device(0)->directWrapper->slotCount) {
        gatherFrameCopy();
        for (int d = 0; d < deviceCount(); ++d) {
          CommandWrapper* w = device(d)->directWrapper;
          w->execute();
          w->nextAllocator();
        }
        return 1;
      }
    } else {
      settledFrames = 0;
    }
    // One device shows the slot it traced last with the other's overlay;
    // several show the gathered slot.
    if (deviceCount() == 1) {
      frameSlot = (frameSlot + 1) % 2;
      withSecondInputs = true;
    }
    traceSamples(true);
  }
  // Several devices compose the slot gathered while they traced: the image
  // lags the trace by one frame.
  const bool gathered = deviceCount() > 1;
  if (gathered) gatherFrameCopy();

  // Offline jobs compose the frames they are asked for and a preview now and then.
  const bool deferring = composeIntervalMs > 0;
  // The own denoiser's snapshot of the accumulation, as traced; one device holds all of it.
  if (trace && deviceCount() == 1) {
    Texture beauty = outputRecord(0, frameSlot ^ 1, kOutputBeauty);
    postProcess->keepAccumulationSnapshot(beauty, samplesDone);
  }
  const bool compose = deferring ? !trace || composeRequested || previewDue() : !trace || !composeLaterForShare();
  if (!compose) {
    lastFrameKind = 0;
    finishFrameWithoutImage(trace);
    return 5;
  }
  if (trace) lastFrameKind = 1;
  composeRequested = 0;
  // The traced samples run first; the sums then give way to the file's halves.
  if (trace && std::exchange(resolveElementsBeforeCompose, uint8_t(0))) (void)resolveElementSums();
  composeIntervalTimer.restart(ZUtils::Timer::kMilliseconds);
  tracedSinceComposeMs = 0.0;

  // The scene traced into slot frameSlot ^ 1; a settled frame takes the
  // overlay and the elements from the slot the overlay update wrote.
  Texture records[kOutputKinds];
  Texture* inputs[kOutputKinds];
  for (int k = 0; k < kOutputKinds; ++k) {
    const int slot = gathered || (withSecondInputs && k >= kFirstExtraKind) ? frameSlot : frameSlot ^ 1;
    records[k] = outputRecord(0, slot, k);
    inputs[k] = &records[k];
  }
  postProcess->setInputs(inputs, nullptr, nullptr, nullptr);
  postProcess->setSettings(postProcessSettings);
  // A preview level's image (no whole sample yet) is composed raw. The
  // first pass after a load, every frame an offline job composes and the
  // first whole compose after previews or a cut one start the own
  // denoiser's and the antialiasing's histories afresh, unless an AI
  // denoiser keeps its own.
  const bool preview = samplesDone == 0 && !gathered;
  // Nothing new was traced and nothing the chain reads changed: the image
  // composed last stays, and only what is drawn over it is drawn again.
  const bool keep = !trace && !gathered && !composedImageBehind() && !postSettingsChanged &&
                    !cameraParamsChanged && postProcessSettings.rawBlendAmount == composedBlendAmount;
  const bool afterPreviews = staleChainHistories && !preview && !keep;
  if (afterPreviews) staleChainHistories = false;
  const DenoiserMode mode = postProcess->denoiserMode;
  if ((s.passCounter == 1 || deferring || afterPreviews) && !keep && mode != OPTIX && mode != INTEL &&
      !isDlssMode(mode) && rasterContext) {
    static constexpr float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int slot = 0; slot < 2; ++slot) {
      postProcess->rgbDenoiser.resetHistory(slot);
      postProcess->checkerDenoiser.resetHistory(slot);
      if (postProcess->texTAAOutput[slot].resource)
        rasterContext->clearRenderTarget(postProcess->texTAAOutput[slot], kZero);
    }
  }
  if (deferring) {
    postProcess->exposureRingIndex = 0;
    postProcess->exposureFillCount = 0;
  }

  // Post-processing and composition. One device composes the slot it has
  // just traced, so the first pass is an image like any other (a one-sample
  // job writes it); several devices gather the previous frame's bands, and
  // on the first pass there is nothing gathered yet.
  if (trace && s.passCounter == 1 && gathered) {
    samplesDoneAtLastCompose = samplesDone;
  } else {
    // The gathered slot holds the samples of the previous compose.
    const int32_t composedSamples = gathered ? samplesDoneAtLastCompose : samplesDone;
    const int32_t pending = gathered ? previousPendingChanges : pendingChanges;
    postProcess->keepFinalResult = keep;
    composedBlendAmount = postProcessSettings.rawBlendAmount;
    samplesDoneAtLastCompose = composedSamples;
    const bool firstSample = (composedSamples == 1 && pending != 0x40) || deferring;
    ZUtils::Timer composeTimer;
    PostProcessFrameInfo info;
    info.frameIndex = s.passCounter;
    postProcess->previewFrame = preview;
    if (preview) staleChainHistories = true;
    // The window's whole composes stop between their passes once input comes
    // (the output pass below still shows the image composed last); previews
    // and overlay redraws are quick and run through.
    composeInterruptible = stopTraceOnRequest && !offline && deviceCount() == 1 && !preview &&
                           !postProcess->keepFinalResult && rasterContext && ensureInterruptWord();
    if (composeInterruptible) rasterContext->setInterruptPredicate(interruptWord.get());
    postProcess->process(preview ? 1 : samplesDoneAtLastCompose, firstSample || preview, frameConstants, info,
                         float(frameTimeOverride > 0.0f ? double(frameTimeOverride) : samplesPerSecond));
    if (composeInterruptible) rasterContext->setInterruptPredicate(nullptr);
    postProcess->previewFrame = false;
    const bool gizmosDrawn = coreDrawRasterGizmos(*this);
    overlayRedrawForced = 0;
    // Without guides the overlay keeps the last drawn gizmos through frames
    // that draw none; guides clear it first in such frames.
    Texture* rasterGizmos = gizmoRenderer ? &gizmoRenderer->overlay : nullptr;
    Texture* overlayShown = gizmoRenderer && gizmoRenderer->overlayShows() ? rasterGizmos : nullptr;
    if (gridOverlay) {
      if (Texture* guides = drawFrameGuides(*gridOverlay, displayOptions, gridLineWidth, gridColor, rasterGizmos,
                                            gizmosDrawn))
        overlayShown = guides;
    }
    // The selection display (outlines, hover, the pick rectangle) lives in
    // the "Overlay" output of the interactive view; an offline image shows none.
    displayOptions.blendOverlay = offline ? 0 : 1;
    postProcess->composeOutput(&displayOptions, overlayShown, static_cast<Texture*>(target),
                               static_cast<Texture*>(encoderTarget));
    // Several devices compose the slot the frame before traced.
    cutTargetStamp = resultStamp;
    if (!keep) resultStamp = gathered ? stampBefore : tracedStamp;
    targetStamp = resultStamp;
    if (target) ++targetDraws;
    lastFrameTimeMs = composeTimer.elapsed(ZUtils::Timer::kMilliseconds);
    if (gathered) samplesDoneAtLastCompose = samplesDone;
  }
  lastPostProcessTime = postProcess->readBackTiming(samplesDoneAtLastCompose);
  postProcess->keepFinalResult = false;

  postProcess->finishFrame();
  finishFrameWithoutImage(trace);
  return trace ? 0 : 2;
}

void ToviraCore::holdSceneAsPreviousFrame() {
  if (!sceneReadyToRender() || !coreFrameSceneHasGpuResources(*this)) return;
  // The update rewrites upload buffers that the last frame's copies read.
  waitForAllDevices();
  perFrameUpdate();
  // A broken scene is freed by the next frame.
  if (scene->loadState != 0) return;
  // Run now: the next update writes the same upload buffers again, and its
  // previous-frame records are copied from what these uploads leave.
  for (int d = 0; d < deviceCount(); ++d)
    if (CommandWrapper* w = device(d)->directWrapper) w->execute();
  waitForAllDevices();
  coreSceneHoldPreviousCamera(*this);
}

void ToviraCore::startFrameCopy() {
  if (!frameCopyJob) frameCopyJob = std::make_unique<CopyOutputsJob>();
  fillCopyOutputsJob(*frameCopyJob);
  CopyOutputsThread& copier = CopyOutputsThread::instance();
  // The first frame of several devices makes the fences; nothing is traced yet to copy.
  if (copier.firstFrame) {
    copier.init(*frameCopyJob);
    waitForAllDevices();
    return;
  }
  releaseOutputsForCopy(false);
  waitForAllDevices();
  broadcastAutoExposure();
  frameCopyRunning = true;
  const uint64_t param = uint64_t(reinterpret_cast<uintptr_t>(frameCopyJob.get()));
  if (!hub->threadManager || hub->threadManager->runProcedure(&copier, param) != 0) copier.run(param);
}

void ToviraCore::gatherFrameCopy() {
  CopyOutputsThread& copier = CopyOutputsThread::instance();
  if (copier.firstFrame) {
    // As the end of a copy would: the next frame's queues wait on these values.
    signalCopyFences();
    copier.firstFrame = false;
    return;
  }
  finishFrameCopy();
}

void ToviraCore::finishFrameCopy() {
  if (!frameCopyRunning) return;
  win32::WaitForSingleObject(CopyOutputsThread::instance().doneEvent, win32::INFINITE);
  frameCopyRunning = false;
  acquireOutputsAfterCopy(false);
}

void ToviraCore::noteFramesDone() const {
  if (frameSubmitted && frameDoneMs < 0.0)
    frameDoneMs = double(framePeriodTimer.elapsed(ZUtils::Timer::kMicroseconds)) * 1e-3;
}

void ToviraCore::noteFramePeriod() {
  const double sinceStart = double(framePeriodTimer.restart(ZUtils::Timer::kMicroseconds)) * 1e-3;
  // A frame ends where a poll found it done: the next may come only after
  // the view rested or the devices served a job, which is not its cost.
  const double ms = frameDoneMs >= 0.0 ? std::min(frameDoneMs, sinceStart) : sinceStart;
  frameDoneMs = -1.0;
  frameSubmitted = false;
  // A preview level's frame that ran through times that level.
  if (lastFrameKind >= 0 && lastPreviewBlock > 1 && !lastPassStopped) {
    if (previewTimedWidth != renderWidth || previewTimedHeight != renderHeight) {
      std::fill(std::begin(previewFrameMs), std::end(previewFrameMs), 0.0);
      previewTimedWidth = renderWidth;
      previewTimedHeight = renderHeight;
    }
    const int level = std::countr_zero(uint32_t(lastPreviewBlock));
    if (level < kPreviewLevels) previewFrameMs[level] = ms;
  }
  double* mean = lastFrameKind == 0 ? &tracedFrameMs : lastFrameKind == 1 ? &composedFrameMs : nullptr;
  if (mean) *mean = *mean > 0.0 ? 0.75 * *mean + 0.25 * ms : ms;
  if (lastFrameKind == 0) tracedSinceComposeMs += ms;
  lastFrameKind = -1;
}

bool ToviraCore::composeLaterForShare() const {
  if (composeTimeShare <= 0.0f || composeTimeShare >= 1.0f || composeRequested) return false;
  // A change, the first whole sample after a restart, each count of samples
  // that is a power of four (where the noise has halved again) and a gizmo
  // that changes its state are shown at once; between them the share holds.
  const bool powerOfFour = samplesDone > 0 && (samplesDone & (samplesDone - 1)) == 0 &&
                           (std::countr_zero(uint32_t(samplesDone)) % 2) == 0;
  if (samplesDone <= 1 || powerOfFour || pendingChanges != 0 || postSettingsChanged || cameraParamsChanged ||
      overlayRedrawForced || frameConstants.gizmoState != previousGizmoState)
    return false;
  if (composedFrameMs <= 0.0) return false;
  // One frame without composing measures what tracing alone takes.
  if (tracedFrameMs <= 0.0) return true;
  const double cost = std::max(0.0, composedFrameMs - tracedFrameMs);
  const double share = double(composeTimeShare);
  // The share holds however costly composing is: the denoiser of a whole
  // image (1.5 s at four cores) shown every ten seconds or at a twentieth of
  // the view's time left its samples that much slower than a job's.
  const double gap = cost * (1.0 - share) / share;
  // Time the view rested (a job ran, the window was hidden) is no share of its work.
  return tracedSinceComposeMs < gap;
}

bool ToviraCore::previewDue() const {
  const double elapsed = double(composeIntervalTimer.elapsed(ZUtils::Timer::kMicroseconds)) * 1e-3;
  if (elapsed < double(composeIntervalMs)) return false;
  // A preview takes at most a fifth of the job's time: on few cores the
  // chain (the denoiser above all) can cost more than the interval, and
  // previews back to back would leave the job tracing a sample between them.
  if (composedFrameMs <= 0.0 || tracedFrameMs <= 0.0) return true;
  return elapsed >= 4.0 * std::max(0.0, composedFrameMs - tracedFrameMs);
}

void ToviraCore::finishFrameWithoutImage(bool traced) {
  if (postProcess) postProcess->adoptAccumulationSnapshot();
  // The next frame slot (several devices at the sample limit keep showing
  // the last traced one); the frame's change flags clear and the denoise
  // blend advances.
  if (traced || deviceCount() == 1) frameSlot = (frameSlot + 1) % 2;
  postSettingsChanged = 0;
  cameraParamsChanged = 0;
  previousPendingChanges = pendingChanges;
  pendingChanges = 0;
  if (postProcessSettings.denoiser_duration > 1e-6f) ++denoiseBlendFrames;
  postProcess->setSettings(postProcessSettings);

  // Device work after the frame: texture-usage copy, light-cache update, next allocator.
  deviceFrameJob = DeviceFrameJob{};
  deviceFrameJob.copyTextureUsage = traced && samplesDone == 1;
  // A preview's paths stay in the fresh sums until the next whole sample
  // merges them; a cache discarded for a reset merges nothing.
  deviceFrameJob.updateLightCache =
      traced && renderConstants.lcEnabled != 0 && lastPreviewBlock <= 1 && !lightCacheResetPending;
  deviceFrameJob.nextAllocator = 1;
  for (int d = 0; d < deviceCount(); ++d) runDeviceFrameJob(d);
  updateMemoryStats(1000);
}

void ToviraCore::runDeviceFrameJob(int d) {
  const DeviceFrameJob& job = deviceFrameJob;
  // After a light upload the device fills its emissive triangles and light PDF once.
  if (scene) scene->runLightPasses(d, true);
  coreFrameBakeLightTextures(*this, d, job.rtxdiLocalLights != 0);
  if (job.resetLightCache) coreFrameDeviceWork(*this, d, DeviceFrameWork::kResetLightCache);
  if (job.prepareFrame) coreFrameDeviceWork(*this, d, DeviceFrameWork::kPrepareFrame);
  if (job.clearTextureUsage) coreFrameDeviceWork(*this, d, DeviceFrameWork::kClearTextureUsage);
  if (job.copyTextureUsage) coreFrameDeviceWork(*this, d, DeviceFrameWork::kCopyTextureUsage);
  if (job.adaptiveTiles) coreFrameDeviceWork(*this, d, DeviceFrameWork::kAdaptiveTiles);
  if (job.updateLightCache) coreFrameDeviceWork(*this, d, DeviceFrameWork::kUpdateLightCache);
  if (job.nextAllocator) {
    CommandWrapper* w = device(d)->directWrapper;
    w->execute();
    w->nextAllocator();
  }
  if (job.rtxdiLocalLights) coreFrameDeviceWork(*this, d, DeviceFrameWork::kRtxdiLocalLights);
  if (job.rtxdiGrid) coreFrameDeviceWork(*this, d, DeviceFrameWork::kRtxdiGrid);
}

void ToviraCore::traceSamples(bool noNewSample, int32_t previewLevel) {
  RendererOptionsImpl& ro = *rendererOptions;
  RayDispatchParams params;
  params.width = renderWidth;
  params.height = renderHeight;
  for (int d = 0; d < deviceCount(); ++d) params.devices.append(d);
  params.sampleIndex = 0;
  params.passMode = intOption(ro.debug_heat_map_mult);
  const int mode = denoiserMode();
  const int32_t aiStart = frameConstants.aiDenoiserStart;
  params.disableWorkLimit = (mode == 5 || mode == 6) && boolOption(ro.enable_dlss_full_refl) &&
                            !(aiStart >= 0 && samplesDone >= aiStart);

  // A debug view traces no preview.
  if (!noNewSample) lastPreviewBlock = previewLevel > 1 ? previewLevel : 0;
  if (debugConstants.mode == 1) {
    coreFrameUploadDebugData(*this);
    coreFrameDispatchImagePass(*this, params, 14);
    RayDispatchParams grid = params;
    if (boolOption(ro.debug_mc_draw_pixel_grid)) {
      grid.width = grid.height = intOption(ro.debug_mc_grid_size);
    } else {
      grid.width = intOption(ro.debug_mc_num_aa_samples);
      grid.height = 1;
    }
    coreFrameDispatchImagePass(*this, grid, 15);
    return;
  }
  if (debugConstants.mode == 2) {
    coreFrameUploadDebugData(*this);
    coreFrameDispatchImagePass(*this, params, 16);
    if (boolOption(ro.debug_env_draw_samples)) {
      RayDispatchParams samples = params;
      samples.width = intOption(ro.debug_env_num_samples);
      samples.height = 1;
      coreFrameDispatchImagePass(*this, samples, 17);
    }
    return;
  }
  if (noNewSample) {
    if (scene && scene->overlayUpdate) overlayCoarse = false;
    coreFrameDispatchImagePass(*this, params, kRayGenOverlayUpdate);
    return;
  }
  params.sampleIndex = samplesDone;
  params.resumeStamp = resumeStamp;
  resumeStamp = 0;
  // One device holds the whole image; an offline job's frames, which it may
  // save as they end, run through, and so does a change's first preview,
  // which is quick and would otherwise stop at every move of a drag.
  const bool firstLevel = previewLevel > 1 && previewLevel == previewFirstBlock;
  params.stopOnRequest = stopTraceOnRequest && !offline && deviceCount() == 1 && !firstLevel;
  stoppableSample = params.stopOnRequest ? samplesDone : -1;
  lastPassUpdatedOverlay = scene && scene->overlayUpdate;
  if (previewLevel > 1) {
    // A preview traces the first sample's paths of its blocks: no sample is done.
    params.previewBlock = uint32_t(previewLevel);
    lastPassPaths = int64_t((renderWidth + previewLevel - 1) / previewLevel) *
                    ((renderHeight + previewLevel - 1) / previewLevel);
    ++previewPasses;
    if (lastPassUpdatedOverlay) overlayCoarse = true;
    coreFrameDispatchImagePass(*this, params, kRayGenPathTracing);
    return;
  }
  // Only a change's first whole sample traces every pixel: later ones skip
  // the pixels adaptive sampling stopped, and a resumed pass those the
  // stopped one traced, so their time per pixel would read a path as cheap
  // and make a whole sample look as quick as a preview level.
  lastPassPaths = samplesDone == 0 && params.resumeStamp == 0 ? int64_t(renderWidth) * renderHeight : 0;
  // A preview drew the overlay in its blocks: the first whole sample draws it
  // again at full resolution, changed or not.
  const bool refineOverlay = overlayCoarse && scene && !scene->overlayUpdate;
  if (refineOverlay) scene->overlayUpdate = true;
  lastPassUpdatedOverlay = lastPassUpdatedOverlay || refineOverlay;
  coreFrameDispatchImagePass(*this, params, kRayGenPathTracing);
  if (refineOverlay) scene->overlayUpdate = false;
  overlayCoarse = false;
  samplesDone += sampleStep;
}

double ToviraCore::previewFrameCostMs(int32_t block) const {
  if (block < 2 || previewTimedWidth != renderWidth || previewTimedHeight != renderHeight) return -1.0;
  const auto paths = [this](int32_t side) {
    return double((renderWidth + side - 1) / side) * double((renderHeight + side - 1) / side);
  };
  for (int32_t timed = block; timed <= kMaxPreviewBlock; timed *= 2) {
    const int level = std::countr_zero(uint32_t(timed));
    if (level >= kPreviewLevels || previewFrameMs[level] <= 0.0) continue;
    if (timed == block) return previewFrameMs[level];
    // The paths a finer level adds, at the cost a whole sample measured.
    if (pathCostUs <= 0.0) return -1.0;
    return previewFrameMs[level] + (paths(block) - paths(timed)) * pathCostUs * 1e-3;
  }
  return -1.0;
}

int32_t ToviraCore::firstPreviewBlock() const {
  const double pixels = double(renderWidth) * double(renderHeight);
  if (pathCostUs > 0.0 && pixels * pathCostUs <= kPreviewBudgetUs) return 0;  // a whole sample is as quick
  // Once a level's frame was timed, the finest whose whole frame fits a
  // paint interval: the passes over every pixel cost as much as the paths
  // of the coarse levels.
  const bool timed =
      previewTimedWidth == renderWidth && previewTimedHeight == renderHeight &&
      std::any_of(std::begin(previewFrameMs), std::end(previewFrameMs), [](double ms) { return ms > 0.0; });
  if (timed) {
    for (int32_t block = 2; block < kMaxPreviewBlock; block *= 2) {
      const double ms = previewFrameCostMs(block);
      if (ms >= 0.0 && ms <= previewFrameBudgetMs) return block;
    }
    return kMaxPreviewBlock;
  }
  // Before a pass was timed, a block that shows something at once on any machine.
  if (pathCostUs <= 0.0) return 16;
  for (int32_t block = 2; block < kMaxPreviewBlock; block *= 2)
    if (pixels / double(block * block) * pathCostUs <= kPreviewBudgetUs) return block;
  return kMaxPreviewBlock;
}

int32_t ToviraCore::takePreviewLevel() {
  if (!progressiveNavigation || deviceCount() != 1 || offline || debugConstants.mode != 0 ||
      samplesDone != 0) {
    previewBlock = 0;
    return 0;
  }
  // A change starts the levels again; the restarts after the first sample
  // that show nothing new (a dynamic-texture upload, an AI denoiser's start)
  // trace their sample whole.
  if ((pendingChanges & ~0xC0u) != 0) {
    navigationRestTimer.restart(ZUtils::Timer::kMilliseconds);
    previewBlock = previewFirstBlock = firstPreviewBlock();
  }
  if (previewBlock > 1) {
    const int32_t level = previewBlock;
    previewBlock = level / 2;
    return level;
  }
  if (previewBlock == 1) {
    if (navigationRestLeftMs() > 0) return -1;
    previewBlock = 0;
  }
  return 0;
}

int32_t ToviraCore::navigationRestLeftMs() const {
  if (previewBlock != 1) return 0;
  const int64_t left = int64_t(navigationRestMs) - navigationRestTimer.elapsed(ZUtils::Timer::kMilliseconds);
  return left > 0 ? int32_t(left) : 0;
}

void ToviraCore::measurePathCost() {
  const int64_t paths = lastPassPaths;
  lastPassPaths = 0;
  // A few paths time mostly the pass's start; the overlay's update, when it
  // ran in the same pass, would count as theirs.
  if (paths < 1024 || lastPassUpdatedOverlay || !scene || scene->deviceData.count < 1) return;
  uint64_t start = 0, end = 0;
  const uint64_t frequency = scene->deviceData[0].timestampFrequency;
  if (frequency == 0 || !coreFrameReadTimestamps(*this, 0, start, end)) return;
  const double us = double(end - start) * 1e6 / double(frequency) / double(paths);
  pathCostUs = pathCostUs > 0.0 ? 0.5 * pathCostUs + 0.5 * us : us;
}

void ToviraCore::requestTraceStop(bool overlayToo) {
  kernels::requestPathTraceStop(overlayToo);
  const std::lock_guard<std::mutex> hold(g_interruptLock);
  for (uint64_t* word : g_interruptWords)
    std::atomic_ref<uint64_t>(*word).store(1, std::memory_order_release);
}

bool ToviraCore::ensureInterruptWord() {
  if (interruptMapped) return true;
  if (deviceCount() < 1 || !device(0)) return false;
  const D3D12_HEAP_PROPERTIES upload{D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, device(0)->nodeMask, device(0)->nodeMask};
  interruptWord =
      createBuffer(*device(0), 256, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ, upload);
  void* mapped = nullptr;
  if (!interruptWord || FAILED(interruptWord->Map(0, nullptr, &mapped)) || !mapped) {
    interruptWord.reset();
    return false;
  }
  interruptMapped = static_cast<uint64_t*>(mapped);
  *interruptMapped = 0;
  const std::lock_guard<std::mutex> hold(g_interruptLock);
  g_interruptWords.push_back(interruptMapped);
  return true;
}

void ToviraCore::releaseInterruptWord() {
  if (!interruptMapped) return;
  {
    const std::lock_guard<std::mutex> hold(g_interruptLock);
    std::erase(g_interruptWords, interruptMapped);
  }
  interruptWord->Unmap(0, nullptr);
  interruptMapped = nullptr;
  interruptWord.reset();
}

void ToviraCore::takeComposeInterrupt() {
  if (!interruptMapped) return;
  const bool raised = std::atomic_ref<uint64_t>(*interruptMapped).exchange(0, std::memory_order_acq_rel) != 0;
  // Input may have cut the last compose short after any of its passes: its
  // image counts as not composed, and the chain's histories, which it left
  // half written, start afresh with the next whole compose.
  if (raised && composeInterruptible) {
    ++interruptedComposes;
    resultStamp = cutTargetStamp;
    samplesDoneAtLastCompose = -1;
    staleChainHistories = true;
    composeRequested = 1;
  }
  composeInterruptible = false;
}

void ToviraCore::takeStoppedPass() {
  const uint32_t stamp = kernels::takePathTraceStop();
  if (kernels::takeOverlayStop()) {
    // Part of the overlay is of the state before: drawn again whole, as after a preview.
    overlayCoarse = true;
    ++stoppedOverlays;
  }
  const bool stopped = stamp != 0 && stoppableSample >= 0;
  lastPassStopped = stopped;
  resumeStamp = 0;
  // A pass that stopped times only part of its paths.
  if (stopped) lastPassPaths = 0;
  if (stopped && lastPreviewBlock > 1) {
    // A preview level that stopped is traced again (a change starts the
    // levels anew); the pass counts as stopped, not as a preview.
    previewBlock = lastPreviewBlock;
    ++stoppedPasses;
    --previewPasses;
  } else if (stopped && samplesDone == stoppableSample + sampleStep) {
    // (A restart since then traces every pixel anyway.) From the third
    // sample on the next frame traces the pixels the pass left. The first
    // and second samples also write the guides each frame slot keeps of the
    // first sample (normal and depth): the slot a resumed pass writes would
    // miss them where the stopped one traced, so the accumulation starts again.
    ++stoppedPasses;
    if (stoppableSample >= 2) {
      samplesDone = stoppableSample;
      resumeStamp = stamp;
    } else {
      samplesDone = 0;
    }
  }
  stoppableSample = -1;
}

void ToviraCore::readTimings() {
  if (deviceCount() < 2) return;
  std::vector<uint64_t> times(size_t(deviceCount()), 0);
  for (int d = 0; d < deviceCount(); ++d) {
    uint64_t start = 0, end = 0;
    if (!coreFrameReadTimestamps(*this, d, start, end)) continue;
    const uint64_t frequency =
        scene && d < scene->deviceData.count ? scene->deviceData[d].timestampFrequency : 0;
    if (frequency == 0 || !scene || d >= scene->deviceFrameTimes.count) continue;
    scene->deviceFrameTimes[d] = int64_t((end - start) * 1000000ull / frequency);
    times[size_t(d)] = uint64_t(scene->deviceFrameTimes[d]);
  }
  if (!loadBalance || loadBalance->devices.count != deviceCount()) return;
  const uint64_t postTime =
      postProcessSettings.rawBlendAmount < 1.0f ? 0 : uint64_t(std::max<int64_t>(lastFrameTimeMs, 0));
  const int64_t copyTime = CopyOutputsThread::instance().lastCopyTimeUs;
  loadBalance->recordFrame(times.data(), postTime, uint64_t(std::max<int64_t>(copyTime, 0)));
  // Before this frame's trace: the split changes only where an accumulation starts.
  if (!(samplesDone > 0 || (offline && pendingChanges == 0x40))) loadBalance->rebalance();
}

bool ToviraCore::everyPixelConverged() {
  if (!adaptiveFrameJudged || !scene || deviceCount() < 1 || scene->deviceData.count < deviceCount())
    return false;
  for (int d = 0; d < deviceCount(); ++d) {
    ID3D12Resource* state = scene->deviceData[d].buffers.frameState.resource.get();
    Device& device = *this->device(d);
    if (!state || !device.directWrapper) return false;
    if (d == 0 && !frameStateReadback) {
      const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                          D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
      frameStateReadback = createBuffer(device, sizeof(FrameStateHeader), D3D12_RESOURCE_FLAG_NONE,
                                        D3D12_RESOURCE_STATE_COPY_DEST, heap);
    }
    // Secondary devices read through a read-back buffer of their own.
    ID3D12ResourcePtr own;
    if (d > 0) {
      const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                          D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
      own = createBuffer(device, sizeof(FrameStateHeader), D3D12_RESOURCE_FLAG_NONE,
                         D3D12_RESOURCE_STATE_COPY_DEST, heap);
    }
    ID3D12Resource* readback = d == 0 ? frameStateReadback.get() : own.get();
    if (!readback) return false;
    const uint8_t* bytes =
        readBackUnorderedBuffer(*device.directWrapper, state, readback, sizeof(FrameStateHeader),
                                "zvdx::ToviraCore::everyPixelConverged", __LINE__);
    if (!bytes) return false;
    FrameStateHeader header;
    std::memcpy(&header, bytes, sizeof header);
    readback->Unmap(0, nullptr);
    if (header.tilesValid != 1 || header.activePixels != 0) return false;
  }
  return true;
}

}  // namespace zvdx
