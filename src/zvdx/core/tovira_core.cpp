// The core object: construction and destruction, the option observer, the
// restart of accumulation, statistics and the viewport size.
#include "zvdx/core/tovira_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "platform/nvidia/nvapi.h"
#include "platform/win32/win32_sync.h"
#include "utils/core/thread_manager.h"
#include "zvdx/core/output_copy_thread.h"
#include "zvdx/core/tovira_core_scene_link.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/load_balancer.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/overlay/grid_overlay.h"
#include "zvdx/overlay/raster_gizmos_renderer.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_light_cache_factor.h"

namespace zvdx {

namespace {

constexpr uint32_t kNvidiaVendorId = 0x10DE;
constexpr uint32_t kRecentNvidiaDriver = 53000;

bool named(const Property& p, const char* name) {
  const char* n = p.desc ? p.desc->name.ptr() : nullptr;
  return n && std::strcmp(n, name) == 0;
}

}  // namespace

uint32_t nvidiaDriverVersion() { return nvapi::driverVersion(); }

int ToviraCore::deviceCount() const { return devices ? devices->count : 0; }
Device* ToviraCore::device(int i) const { return (*devices)[i]; }

ToviraCore::ToviraCore(int width, int height, HubContext* hubContext, int flag)
    : hub(hubContext), devices(&hubContext->devices), creationFlag(uint8_t(flag)) {
  // The members start as declared (grid viewport 1280 x 720, timers running,
  // default post-processing settings, highlight on).
  gridOverlay = std::make_unique<GridOverlay>();

  // The option objects, observed from the start, so that the reset to
  // defaults reaches the core while no scene exists yet.
  rendererOptions = std::make_unique<RendererOptionsImpl>(*hub->propertyDescriptions);
  rendererOptions->metresPerSceneUnit = 0.01f;
  rendererOptions->addObserver(this);
  rendererOptions->PropertyOwner::properties.resetToDefaults();
  postProcessOptions = std::make_unique<PostProcessOptionsImpl>(*hub->propertyDescriptions);
  postProcessOptions->addObserver(this);
  postProcessOptions->PropertyOwner::properties.resetToDefaults();

  // Load balancer, async tasks on all threads but two, render and output sizes.
  ZUtils::Timer total;
  loadBalance = std::make_unique<LoadBalancer>(deviceCount());
  asyncTaskManager = std::make_unique<AsyncTaskManager>(hub->threadManager, ZUtils::getNumThreads() - 2);
  outputWidth = renderWidth = width;
  outputHeight = renderHeight = height;

  Device* main = device(0);
  // The raster context: the overlays only draw through it; a core without it still traces.
  try {
    rasterContext = std::make_unique<RasterPassContext>(main);
  } catch (const std::exception& e) {
    logError(&logHandler, "zvdx::ToviraCore::ToviraCore: no raster context (%s)", e.what());
  }

  // Denoiser and post-processing.
  ZUtils::Timer lap;
  createPostProcess(renderWidth, renderHeight);
  logInfo(&logHandler, "Initializing denoiser and post-processing took %d ms.",
          int(lap.lap(ZUtils::Timer::kMilliseconds)));

  // Driver check on the main adapter; no frame-time override, no pending light-cache reset.
  if (main->adapter) {
    DXGI_ADAPTER_DESC1 desc;
    if (SUCCEEDED(main->adapter->GetDesc1(&desc)) && desc.VendorId == kNvidiaVendorId)
      recentNvidiaDriver = nvidiaDriverVersion() > kRecentNvidiaDriver ? 1 : 0;
  }
  frameTimeOverride = 0.0f;
  lightCacheResetPending = 0;

  // The scene, sized and bound to the options.
  ZUtils::Timer sceneTimer;
  scene = coreCreateScene(*this);
  logDebug(&logHandler, "new Scene time : %.2f seconds",
           double(sceneTimer.elapsed(ZUtils::Timer::kMilliseconds)) * 0.001);
  coreSceneSetResolution(*this);
  coreSceneBindOptions(*this);

  // Settings reset; memory figures start from the main device's size.
  resetSettings(true);
  gpuMemoryUsage = 0;
  gpuMemoryBudget = 0;
  deviceMemorySize = main->memory;

  // Gizmo renderer and grid overlay at the output size.
  gizmoRenderer = std::make_unique<RasterGizmosRenderer>();
  {
    uint32_t cursor = rtvSlotCursor;
    gizmoRenderer->init(main->directWrapper, rasterContext.get(), outputWidth, outputHeight, &cursor);
  }
  if (gridOverlay->width != outputWidth || gridOverlay->height != outputHeight) {
    gridOverlay->width = outputWidth;
    gridOverlay->height = outputHeight;
  }
  gridOverlay->context = rasterContext.get();
  gridOverlay->init();
  coreSceneSetGizmoResources(*this);

  // Output flags, then the output resources.
  updateOutputFlags(0, false);
  lap.lap(ZUtils::Timer::kMilliseconds);
  createOutputResources();
  logDebug(&logHandler, "Creating output resources took %d ms.", int(lap.lap(ZUtils::Timer::kMilliseconds)));

  // Several devices hand outputs over through cross-adapter fences.
  if (deviceCount() >= 2) createCrossAdapterFences();

  // An empty scene to start with.
  coreLoadEmptyScene(*this);

  // How long the whole initialisation took.
  logInfo(&logHandler, "Tovira core initialized in %.2f seconds",
          double(total.elapsed(ZUtils::Timer::kMilliseconds)) * 0.001);
}

void ToviraCore::createPostProcess(int width, int height) {
  Device* main = device(0);
  postProcess.reset();
  // The chain draws through the raster context: without it the core has no
  // post-processing and says it is not ready.
  if (!rasterContext || !main->directWrapper) return;
  try {
    auto chain = std::make_unique<PostProcess>(true);
    chain->setSettings(postProcessSettings);
    unsigned w = unsigned(width), rtvSlot = 0;
    int h = height;
    chain->init(main, rasterContext.get(), &w, &h, &rtvSlot);
    rtvSlotCursor = rtvSlot;
    if (autoExposureBuffers.count > 0) chain->setAutoExposureBuffer(autoExposureBuffers[0].get());
    postProcess = std::move(chain);
  } catch (const std::exception& e) {
    logError(&logHandler, "zvdx::ToviraCore::createPostProcess: %s", e.what());
  }
}

void ToviraCore::createCrossAdapterFences() {
  const int D = deviceCount();
  crossAdapterFences.setCount(2 * D);
  for (int j = 1; j < D; ++j) {
    ID3D12FencePtr mainFence;
    HRESULT hr = device(0)->device->CreateFence(
        0, D3D12_FENCE_FLAGS(D3D12_FENCE_FLAG_SHARED | D3D12_FENCE_FLAG_SHARED_CROSS_ADAPTER),
        IID_PPV_ARGS(mainFence.put()));
    if (FAILED(hr)) {
      reportHResult(nullptr, hr, "zvdx::ToviraCore::ToviraCore", __LINE__);
      continue;
    }
    HANDLE handle = nullptr;
    hr = device(0)->device->CreateSharedHandle(mainFence.get(), nullptr, GENERIC_ALL, nullptr, &handle);
    if (FAILED(hr)) {
      reportHResult(nullptr, hr, "zvdx::ToviraCore::ToviraCore", __LINE__);
      continue;
    }
    ID3D12FencePtr opened;
    hr = device(j)->device->OpenSharedHandle(handle, IID_PPV_ARGS(opened.put()));
    if (FAILED(hr)) reportHResult(nullptr, hr, "zvdx::ToviraCore::ToviraCore", __LINE__);
    win32::CloseHandle(handle);
    crossAdapterFences[2 * j] = mainFence;
    crossAdapterFences[2 * j + 1] = opened;
  }
}

ToviraCore::~ToviraCore() {
  if (rendererOptions) rendererOptions->removeObserver(this);
  if (postProcessOptions) postProcessOptions->removeObserver(this);
  finishFrameCopy();
  // The copy thread's fences belong to these devices.
  if (deviceCount() > 1) CopyOutputsThread::instance().release();
  for (int i = 0; i < deviceCount(); ++i)
    if (device(i)->directWrapper) device(i)->directWrapper->execute();
  waitForAllDevices();
  releaseInterruptWord();
  coreDestroyScene(*this);
  rendererOptions.reset();
  postProcessOptions.reset();
  envTexture.release();
  envImportanceMap.release();
  backgroundTexture.release();
  windNoiseTexture.release();
  // The scene's structures and the textures were handed to the devices'
  // deferred releases; they go now, not with some later command slot.
  waitForAllDevices();
  asyncTaskManager.reset();
  postProcess.reset();
  gizmoRenderer.reset();
  gizmoViewSettings.reset();
  lutPath = ZUtils::CharString();
  for (auto* table : {&outputBuffers, &multimatteBuffers, &autoExposureBuffers, &sharedOutputBuffers,
                      &sharedMultimatteBuffers, &sharedSampleCountBuffers, &sharedAutoExposureBuffers})
    table->freeMem();
  sharedHeaps.freeMem();
  inverseSharedHeaps.freeMem();
  crossAdapterFences.freeMem();
  loadBalance.reset();
  gridOverlay.reset();
  rasterContext.reset();
}

void ToviraCore::waitForAllDevices() {
  for (int i = 0; i < deviceCount(); ++i)
    if (CommandWrapper* w = device(i)->directWrapper) w->waitForIdle();
}

bool ToviraCore::devicesBusy() const {
  for (int i = 0; i < deviceCount(); ++i)
    if (const CommandWrapper* w = device(i)->directWrapper; w && !w->idle()) return true;
  noteFramesDone();
  return false;
}

bool ToviraCore::waitForDevicesFor(uint32_t milliseconds) {
  for (int i = 0; i < deviceCount(); ++i)
    if (CommandWrapper* w = device(i)->directWrapper; w && !w->waitForIdleFor(milliseconds)) return true;
  noteFramesDone();
  return false;
}

void ToviraCore::afterValueChange(Property& property) {
  if (rendererOptions && property.owner == static_cast<PropertyOwner*>(rendererOptions.get())) {
    if (named(property, "firefly_filter")) {
      postProcessSettings.firefly_filter = property.value.boolValue();
      postSettingsChanged = 1;
      return;
    }
    if (named(property, "firefly_filter_large")) {
      postProcessSettings.firefly_filter_large = property.value.boolValue();
      postSettingsChanged = 1;
      return;
    }
    if (named(property, "firefly_filter_weighted")) {
      postProcessSettings.firefly_filter_weighted = property.value.boolValue();
      postSettingsChanged = 1;
      return;
    }
    if (named(property, "env_image_path_error") || named(property, "bg_image_path_error")) return;
    rendererOptionsChanged = 1;
    if (named(property, "bg_image_path")) {
      coreLoadBackgroundImage(*this);
    } else if (named(property, "env_use_texture")) {
      environmentChanged = 1;
      coreSceneEnvironmentModeChanged(*this);
      // Whether the sky properties of the lights apply follows the environment.
      if (scene)
        for (LightEx* light : scene->lights)
          if (light && !light->deleted) light->updateSkyProperties();
    } else if (named(property, "env_image_path")) {
      environmentChanged = 1;
    } else if (named(property, "env_tex_flip_hor") || named(property, "env_use_importance_sampling")) {
      pendingEnvImportanceMap = 1;
    } else if (named(property, "lc_cell_size")) {
      lightCacheChanged = 1;
    } else if (named(property, "use_rtxdi")) {
      outputsNeedRebuild = 1;
    } else if (scene && PropertyDesc::isRendererOptionFlagged(property, 4)) {
      restartRendering(4, true, true);
    }
    return;
  }
  if (postProcessOptions && property.owner == static_cast<PropertyOwner*>(postProcessOptions.get())) {
    postSettingsChanged = 1;
    postProcessOptions->fillPostProcessSettings(postProcessSettings, frameConstants);
    if (named(property, "lut_path") || named(property, "lut_colorspace")) coreReloadLut(*this);
  }
}

float ToviraCore::noiseSeedFor(int32_t passCounter) {
  // 48-bit linear congruential steps mixed with the sine of the state. The
  // products overflow 64 bits, so they are taken modulo 2^64 in unsigned
  // arithmetic; the shifts of the state stay arithmetic on its signed bits.
  constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
  const auto mix = [](uint64_t s) {
    const double x = std::sin(double(int64_t(s) >> 16));
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 32) + s;
  };
  uint64_t s = uint64_t(int64_t(passCounter)) * kMultiplier + 11;
  s = (mix(s) & 0xFFFFFFFFFFFFULL) * kMultiplier + 11;
  const uint64_t v = uint64_t(int64_t(mix(s)) >> 18) & 0x3FFFFFFF;
  // v / 2^30 near 1 would round up to 1.0 as a float; the seed stays below 1.
  return std::min(float(double(v) * 0x1p-30), std::nextafter(1.0f, 0.0f));
}

void ToviraCore::restartRendering(uint32_t changeFlags, bool markGizmos, bool resetLightCache) {
  pendingChanges |= changeFlags;
  samplesDone = 0;
  // The next sample writes the element sums afresh.
  resolvedElementSums.reset();
  resolveElementsBeforeCompose = 0;
  // A stopped pass taken back this frame is not finished: the restart traces every pixel.
  resumeStamp = 0;
  if (postProcess) postProcess->rgbDenoiser.snapshotSamples = postProcess->rgbDenoiser.pendingSamples = 0;
  postProcessSettings.denoiseFrameCount = 0;
  renderTimer.restart(ZUtils::Timer::kMilliseconds);
  if (rendererOptions && rendererOptions->animated_noise_pattern &&
      rendererOptions->animated_noise_pattern->value.boolValue())
    noiseSeed = noiseSeedFor(coreScenePassCounter(*this));
  else
    noiseSeed = 0.0f;
  if (markGizmos) coreSceneMarkGizmos(*this);
  if (resetLightCache) lightCacheResetPending = 1;
  if (offline) coreSceneHoldPreviousCamera(*this);
}

void ToviraCore::discardTracingAfterNextSample(bool keepSampleCounts, bool lightCache) {
  tracingDiscard = TracingDiscard{true, keepSampleCounts, lightCache};
}

void ToviraCore::updateMemoryStats(int minIntervalMs) {
  if (minIntervalMs > 0 && memoryStatsTimer.elapsed(ZUtils::Timer::kMilliseconds) < minIntervalMs) return;
  memoryStatsTimer.restart(ZUtils::Timer::kMilliseconds);
  Device* main = device(0);
  if (!main->adapter) return;
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  if (SUCCEEDED(main->adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info))) {
    gpuMemoryUsage = info.CurrentUsage;
    gpuMemoryBudget = info.Budget;
  }
}

void ToviraCore::rebuildLightCacheBuffers() {
  lightCacheChanged = 0;
  waitForAllDevices();
  if (!coreSceneCreateDeviceBuffers(*this)) {
    updateMemoryStats(0);
    return;
  }
  refreshShaderTables();
  updateMemoryStats(0);
  const float cellSize = rendererOptions->lc_cell_size->value.floatValue();
  const float f = computeLightCacheFactor(renderWidth, renderHeight, offline != 0, cellSize);
  const int64_t cells = int64_t(double(f) * double(renderWidth) * double(renderHeight));
  lightCacheUpdateGroups = int32_t((cells + 63) / 64);
  tileGroupsX = (renderWidth + 7) / 8;
  tileGroupsY = (renderHeight + 7) / 8;
  restartRendering(4, true, true);
  loadBalance->ringIndex = 0;
  loadBalance->frames = 0;
}

void ToviraCore::setSafeAllocations(bool on) {
  for (int i = 0; i < deviceCount(); ++i) device(i)->defaultMemory.budgetCheck = on;
}

void ToviraCore::setViewportSize(int width, int height) {
  if (postProcess) {
    // Stored first: a later sharpness change resizes to the stored size.
    postProcess->viewportWidth = width;
    postProcess->viewportHeight = height;
    postProcess->resize(width, height);
  }
  if (gizmoRenderer) gizmoRenderer->resize(width, height);
  if (gridOverlay && (gridOverlay->width != width || gridOverlay->height != height)) {
    gridOverlay->width = width;
    gridOverlay->height = height;
    gridOverlay->init();
  }
  if (scene) coreSceneSetViewportSize(*this, width, height);
}

void ToviraCore::getRenderStats(RenderStats& out) {
  std::memset(&out, 0, sizeof out);
  out.samples = std::max(samplesDone, 1);
  out.samplesPerSecond = float(samplesPerSecond);
  out.elapsedSeconds = float(double(renderTimer.elapsed(ZUtils::Timer::kMicroseconds)) * 1e-6);
  out.lastFrameSeconds = float(double(lastFrameTimeMs) * 0.001);
  out.gpuMemoryUsage = gpuMemoryUsage;
  out.gpuMemoryBudget = gpuMemoryBudget;
  out.deviceMemorySize = deviceMemorySize;
  out.sceneCounter = coreSceneStatsCounter(*this);
  out.deviceCount = deviceCount();
  const int shown = std::min(deviceCount(), 8);
  int totalSlices = 0;
  for (int i = 0; i < loadBalance->devices.count; ++i) totalSlices += loadBalance->devices[i].slices;
  for (int i = 0; i < shown; ++i) {
    if (totalSlices > 0 && i < loadBalance->devices.count)
      out.deviceLoad[i] = float(loadBalance->devices[i].slices) / float(totalSlices);
    const char* name = device(i)->name.ptr();
    if (name) std::strncpy(out.deviceNames[i], name, 63);
    out.deviceNames[i][63] = '\0';
  }
}

int ToviraCore::onLoadProgress(const char* text, int64_t done, int64_t total) {
  updateMemoryStats(250);
  return progressCallback ? progressCallback(progressUserData, text, done, total) : 0;
}

}  // namespace zvdx
