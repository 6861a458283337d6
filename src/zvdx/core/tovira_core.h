#pragma once
// The per-view renderer: owns the option objects, the post-processing, the
// overlay renderers and the per-device output buffers of one view, reacts to
// option changes and configures what is traced (render and output size,
// denoiser mode, render elements). Created through the hub on its devices;
// called only from the GUI thread after construction.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/d3d12/d3d12_fence.h"
#include "platform/d3d12/d3d12_heap.h"
#include "platform/d3d12/d3d12_resource.h"
#include "utils/core/char_string.h"
#include "utils/core/table.h"
#include "utils/core/timer.h"
#include "zvdx/core/camera_edit.h"
#include "zvdx/core/tovira_core_view_settings.h"
#include "zvdx/kernels/records/ao_constants.h"
#include "zvdx/kernels/records/debug_constants.h"
#include "zvdx/kernels/records/display_tone.h"
#include "zvdx/kernels/records/frame_constants.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/kernels/records/rtxdi_settings.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/options/debug_texture_names.h"
#include "zvdx/options/post_process_settings.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/post/post_process_display_options.h"
#include "zvdx/scene/scene_load_params.h"

namespace ZUtils {
class ProgressCallback;
class RenderRegionData;
struct Vector;
}  // namespace ZUtils

namespace zvdx {

class AsyncTaskManager;
struct BrenaSessionRequest;
struct CameraParams;
class Device;
class GridOverlay;
class LoadBalancer;
class PostProcess;
class PostProcessOptionsImpl;
class RasterGizmosRenderer;
class RasterPassContext;
class RendererOptionsImpl;
class Scene;
struct CopyOutputsJob;
struct HubContext;
struct PickPointResult;
struct ResolvedElementSums;
struct SaveImageOptions;
struct Texture;

// What the application asks for when it changes the output.
struct ResolutionRequest {
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t renderWidth = 0;
  int32_t renderHeight = 0;
  uint8_t offline = 0;
  uint8_t noDenoiseBlend = 0;  // with offline: no blend of the denoised image
  uint8_t unused = 0;
  uint8_t reducedExtras = 0;  // read only by the memory estimate
  // Read only by the memory estimate: the job resolves its colour elements
  // before it composes (resolveElementSums), so at its peak they take the
  // halves of the file, not the sums.
  uint8_t resolvedElements = 0;
  int32_t denoiserMode = 1;
  uint32_t elementFlags = 0;
};

struct MemoryEstimate {
  uint64_t total = 0;
  uint64_t postProcess[2] = {0, 0};
  uint64_t lightCache = 0;
  // Of total: the per-pixel state a job's last pass discards before the
  // chain first touches its targets (one device only).
  uint64_t tracingState = 0;

  uint64_t allocated() const { return total + postProcess[0] + postProcess[1] + lightCache; }
  // The most a job holds at once: its tracing state (and the light cache
  // when no frame follows) and the chain's targets are never touched together.
  uint64_t touchedAtPeak(bool lightCacheDiscarded) const {
    const uint64_t discarded = tracingState + (lightCacheDiscarded ? lightCache : 0);
    const uint64_t chain = postProcess[0] + postProcess[1];
    return allocated() - (discarded < chain ? discarded : chain);
  }
};

struct RenderStats {
  int32_t samples;
  float samplesPerSecond;
  float elapsedSeconds;
  float lastFrameSeconds;
  uint64_t gpuMemoryUsage;
  uint64_t gpuMemoryBudget;
  uint64_t deviceMemorySize;
  int32_t sceneCounter;
  int32_t deviceCount;
  float deviceLoad[8];
  char deviceNames[8][64];
};

// The NVIDIA driver version for device 0's adapter, 0 when it cannot be read
// (the vendor library is not on this machine).
uint32_t nvidiaDriverVersion();

// The render-constants defaults (environment colour 1, 1, 1).
void initRenderConstants(RenderConstants& block);

class TextureManager;

class ToviraCore : public PropertyObserver {
 public:
  static constexpr int kDebugTextureCount = zvdx::kDebugTextureCount;
  static constexpr int kSlotCount = 2;
  static constexpr uint32_t kLastLiveLinkFrameUnset = 0x80000000u;

  static ZUtils::CharString debugTextureName(int id);

  ToviraCore(int width, int height, HubContext* hub, int flag);
  ~ToviraCore() override;
  ToviraCore(const ToviraCore&) = delete;
  ToviraCore& operator=(const ToviraCore&) = delete;

  void afterValueChange(Property& property) override;

  // Output size and denoiser.
  bool setResolution(const ResolutionRequest& request);
  bool changeResolution(int width, int height);
  void updateOutputFlags(uint32_t elementFlags, bool offline);
  bool setDenoiserMode(int mode, const float* upscaleFactor = nullptr);
  MemoryEstimate estimateMemoryUsage(const ResolutionRequest& request);
  bool isReady() const;
  // Ready, with a loaded scene: what a frame needs before it is drawn.
  bool sceneReadyToRender() const;
  int rtxdiSupport() const { return deviceCount() < 2 ? 2 : 1; }
  int denoiserMode() const;

  // Output resources.
  bool createOutputResources();
  // True when the kind is not needed under *flags, or under outputFlags for null.
  bool isOutputDisabled(int kind, const uint32_t* flags = nullptr) const;
  ID3D12Resource* outputBuffer(int device, int slot, int kind) const;
  // The buffer as the post-processing binds it: the overlay a texture, the
  // others buffers, all in the unordered-access state between frames.
  Texture outputRecord(int device, int slot, int kind) const;

  // Output copies and the final image.
  void fillCopyOutputsJob(CopyOutputsJob& job);
  void reapplyPostProcessing();
  void copyBeauty(void* destination, bool halfFloat, bool swapRedBlue, bool keepAlpha);
  // Rows [y, y + rows) of the HDR beauty copyBeauty gives, as halves, through
  // `readback` (grown to a band as needed): zeros without post-processing,
  // false when the rows could not be read. Not readable by rows when the
  // alpha comes from the render's own beauty (copyBeauty mends it whole).
  bool beautyRowsReadable() const;
  bool copyBeautyRows(uint16_t* destination, int y, int rows, ID3D12ResourcePtr& readback, uint64_t& readbackBytes);
  bool grabFinalImage(void* destination, bool swapRedBlue, bool keepAlpha);

  // Image saving: an 8-bit PNG or JPEG of the final image, or (for "exr" or
  // multiFile) the beauty and the selected elements at the render size.
  // saveImage answers whether every file was written; saveImageAsync reads
  // the pixels back, then leaves encoding and writing to the task manager.
  bool saveImage(const char* path, const SaveImageOptions& options);
  void saveImageAsync(const char* path, const SaveImageOptions& options);
  // The region filled with the beauty and one channel per selected element
  // (8-bit saves get the final image and sRGB-encoded colour elements);
  // false when not ready or a readback failed.
  bool saveRawOutputElements(ZUtils::RenderRegionData& regionData, bool multiFile, bool eightBit);
  // Copies output buffer `kind` of device 0 (render size) into `destination`;
  // false, reported, when the read-back buffer cannot be mapped.
  bool readRenderElement(void* destination, ID3D12Resource* readback, int kind);
  // Whether resolveElementSums can resolve the colour elements now: one
  // device, and an element multiplier the post-processing does not change
  // (no auto exposure applied to it).
  bool elementSumsResolvable() const;
  // For a job whose last sample is in and whose image is one EXR file: the
  // colour elements' sums, each divided by its pixel's samples and brought
  // to the beauty's balance, kept as the halves the EXR save writes of them;
  // the sum buffers then give their pages back, before the denoiser takes
  // its own. Element saves read the halves until the next restart or new
  // outputs. False (the sums kept) when not resolvable or a read failed.
  bool resolveElementSums();
  std::shared_ptr<ResolvedElementSums> resolvedElementSums;
  // Set by a job for its last pass: the frame that traces and composes it
  // resolves the elements once the samples are in, before the
  // post-processing runs.
  uint8_t resolveElementsBeforeCompose = 0;
  // What brings an element to the beauty's white balance and exposure.
  void elementMultiplier(float out[3]);
  static void elementMultiplierFor(const CameraParams* camera, float sceneScale, bool applyExposure,
                                   float exposureEV, float autoExposureEV, float out[3]);
  // Set when the accumulated beauty leaves out albedo and emission; "Raw
  // RGBA" is then put back together from "Albedo" and the emission element.
  uint8_t beautyWithoutAlbedoAndEmission = 0;

  // Settings and small operations.
  void resetSettings(bool full);
  bool hasPendingAsyncTasks();
  // Moves the scene's per-frame file content (image sequences, animated
  // light textures, mesh caches) to `time` seconds; an active live-link host
  // session drives the scene itself.
  void setAnimationTime(double time);
  void restartRendering(uint32_t changeFlags, bool markGizmos, bool resetLightCache);
  void updateMemoryStats(int minIntervalMs);
  void rebuildLightCacheBuffers();
  void setSafeAllocations(bool on);
  void setViewportSize(int width, int height);
  void getRenderStats(RenderStats& out);
  int onLoadProgress(const char* text, int64_t done, int64_t total);
  void waitForAllDevices();
  // Whether a device still runs work submitted before (the last frame);
  // asks the fences without blocking.
  bool devicesBusy() const;
  // Waits at most `milliseconds` for that work; answers devicesBusy().
  bool waitForDevicesFor(uint32_t milliseconds);

  // Frame loop. renderFrame answers 0 traced and composed, 2 composed again
  // at the sample limit, 1 settled (nothing drawn), 3 not ready or broken
  // scene, 4 no scene resources on device 0, 5 traced and not composed
  // (below). maxSamples <= 0: no limit. The targets are zvdx::Texture
  // records (or null).
  int renderFrame(int maxSamples, void* target, void* encoderTarget);
  // The scene as it stands becomes the frame before the next one, with
  // nothing traced: its instances and camera reach the devices, so that the
  // next frame's screen motion ("Velocity") is measured from here.
  void holdSceneAsPreviousFrame();
  // Tests: called as each renderFrame starts.
  std::function<void(ToviraCore&)> frameStartHook;
  // Composition of traced frames. With composeIntervalMs 0 every frame runs
  // the post-processing chain and draws into its targets: the viewport, at
  // the rate its frames are shown. Above 0 (an offline job) a traced frame
  // is composed only when composeNextFrame asked for it or when that many
  // milliseconds have passed since the last composed one, and four times
  // what composing costs (the progress preview); the others answer 5 and
  // draw nothing. Each of those composed
  // frames starts the chain's histories afresh, so its image follows from
  // the samples alone, not from which earlier frames were shown.
  int32_t composeIntervalMs = 0;
  // The viewport (composeIntervalMs 0) keeps the chain's cost to about this
  // share of its time while nothing changes: after the first whole sample a
  // converging image is composed at each power of four samples and, between
  // them, as the share allows; the other traced frames answer 5. 0 composes
  // every frame.
  float composeTimeShare = 0.0f;
  void composeNextFrame() { composeRequested = 1; }
  // For a job's pass that ends its tracing (no sample follows before a
  // restart): once the next frame has traced its whole sample, the
  // per-pixel state the tracing alone reads (the sums, counts, pass stamps
  // and depth the accumulation is made from; with `lightCache` the light
  // cache too, which a sequence's next frame reads) is discarded before the
  // chain composes, so those pages and the chain's are never held at once.
  // The counts stay with `keepSampleCounts`: an element save divides by them.
  void discardTracingAfterNextSample(bool keepSampleCounts, bool lightCache);
  // Whether the last traced frame judged every pixel under the noise
  // threshold and traced none: the frames after it would change nothing.
  bool everyPixelConverged();
  // The window's path-tracing passes stop when requestTraceStop asks (input
  // came). The next frame traces the rest of a stopped sample from the third
  // on; a stopped first or second sample, whose guides both frame slots must
  // hold, is traced again whole from the first, and a stopped preview level
  // again. Jobs leave it off: their passes run through.
  bool stopTraceOnRequest = false;
  // overlayToo: a full-resolution selection display before the pass stops
  // too (drawn again by the next whole sample); a hover leaves it.
  static void requestTraceStop(bool overlayToo = true);
  // Passes that stopped and were finished or traced again by the next frame.
  int32_t stoppedPasses = 0;
  // Selection displays that stopped with their pass (the next whole sample draws them again).
  int32_t stoppedOverlays = 0;
  // What each image shows, for the window's record of its images: the
  // window stamps the camera it moves (cameraStamp, any nonzero number it
  // chooses), and each renderFrame that draws into its target counts
  // targetDraws and names in targetStamp the stamp of the camera whose
  // samples that image holds (an image of an older camera keeps the older
  // stamp). A compose input may cut short shows the chain's last whole
  // result instead, of stamp cutTargetStamp: the next frame learns which
  // (interruptedComposes grows for a cut one), and the window takes that.
  uint64_t cameraStamp = 0;
  uint64_t targetStamp = 0;
  uint64_t cutTargetStamp = 0;
  uint64_t targetDraws = 0;
  uint64_t tracedStamp = 0;  // of the samples accumulated
  uint64_t resultStamp = 0;  // of the chain's final result
  // Progressive navigation (the window's, with one device): after a change
  // the first sample of the accumulation is traced in levels. A level traces
  // one path per block of previewBlock x previewBlock pixels and fills the
  // block with it, then the next level halves the block; each is composed at
  // once with the raw image alone (no denoiser, temporal passes, bloom or
  // new exposure). The first level's block is the smallest whose paths take
  // about kPreviewBudgetUs by the measured cost of a path until a level's
  // frame was timed; then the smallest whose frame (its trace, compose and
  // output, as the last frame at that level took, or that plus the paths it
  // adds to the nearest coarser level timed) fits previewFrameBudgetMs, a
  // paint interval. The last level is the whole first sample; it starts
  // once nothing has changed for navigationRestMs. Off: every pass traces a
  // whole sample.
  bool progressiveNavigation = false;
  int32_t navigationRestMs = 100;
  static constexpr int32_t kMaxPreviewBlock = 32;
  static constexpr double kPreviewBudgetUs = 8000.0;
  // The block side of the level the next pass traces: 0 none (whole
  // samples), 1 the first sample after the levels.
  int32_t previewBlock = 0;
  // The block side of the last level traced, 0 after a whole sample.
  int32_t lastPreviewBlock = 0;
  // The first level's block side since the last change (its pass runs through a stop request).
  int32_t previewFirstBlock = 0;
  // Passes that traced a preview level through (they make no sample).
  int32_t previewPasses = 0;
  // The measured device time of one path in microseconds (0 until a pass was timed).
  double pathCostUs = 0.0;
  double previewFrameBudgetMs = 16.0;
  // The time of the last whole frame at each level, by log2 of its block
  // side (0 untimed), and the render size they were timed at.
  static constexpr int kPreviewLevels = 6;
  double previewFrameMs[kPreviewLevels] = {};
  int32_t previewTimedWidth = 0, previewTimedHeight = 0;
  // A level's frame time as measured or estimated, below 0 when nothing is known.
  double previewFrameCostMs(int32_t block) const;
  // The milliseconds before the first whole sample after the levels may
  // start; 0 when no pass waits for the camera to rest.
  int32_t navigationRestLeftMs() const;
  // The first level's block side for the measured cost of a path.
  int32_t firstPreviewBlock() const;
  // Whether samples were traced since the last composed frame.
  bool composedImageBehind() const { return samplesDone != samplesDoneAtLastCompose; }
  void perFrameUpdate();
  // The end of every frame: slots, change flags, device work after the trace.
  void finishFrameWithoutImage(bool traced);
  // noNewSample: the overlay update alone; previewLevel above 1: that level's pass.
  void traceSamples(bool noNewSample, int32_t previewLevel = 0);
  // The level this frame traces (previewBlock, set for the next), 0 a whole
  // sample, -1 none: the first sample waits for the camera to rest.
  int32_t takePreviewLevel();
  // With the devices idle: the cost of a path from the last pass's device time.
  void measurePathCost();
  ZUtils::Timer navigationRestTimer;  // since the last change
  int64_t lastPassPaths = 0;          // paths the last traced pass was given
  bool lastPassStopped = false;       // the last pass stopped on a request
  bool lastPassUpdatedOverlay = false;
  bool overlayCoarse = false;  // the overlay holds a preview's blocks
  // The next whole compose starts the chain's histories afresh: previews,
  // or a compose that input cut short, came between it and the last one.
  bool staleChainHistories = false;
  // The denoise blend of the image composed last.
  float composedBlendAmount = -1.0f;
  // The window's composes that input cut short (requestTraceStop raises the
  // interrupt word their passes are predicated on).
  int32_t interruptedComposes = 0;
  bool composeInterruptible = false;  // the last frame's compose was
  ID3D12ResourcePtr interruptWord;    // 256 bytes, upload heap, mapped
  uint64_t* interruptMapped = nullptr;
  bool ensureInterruptWord();
  void releaseInterruptWord();
  // With the devices idle: whether input cut the last compose short.
  void takeComposeInterrupt();
  // With the devices idle: whether the last pass stopped, and if so the
  // next one traces the rest of its sample.
  void takeStoppedPass();
  int32_t stoppableSample = -1;  // sample index of the last pass allowed to stop
  uint32_t resumeStamp = 0;
  void runDeviceFrameJob(int deviceIndex);
  void readTimings();
  void broadcastAutoExposure();

  // What one slice of the per-device job does (pre-trace or post-trace).
  struct DeviceFrameJob {
    uint8_t resetLightCache = 0;
    uint8_t prepareFrame = 0;
    uint8_t clearTextureUsage = 0;
    uint8_t copyTextureUsage = 0;
    uint8_t adaptiveTiles = 0;
    uint8_t updateLightCache = 0;
    uint8_t nextAllocator = 0;
    uint8_t rtxdiLocalLights = 0;
    uint8_t rtxdiGrid = 0;
  };
  DeviceFrameJob deviceFrameJob;
  int32_t settledFrames = 0;
  int32_t denoiseBlendFrames = 0;
  int32_t sampleStep = 1;
  int32_t holdHistory = 0;
  uint8_t liveLinkSceneChanged = 0;
  int32_t lastTraceRayGen = -1;  // the last image pass traceSamples started
  // The camera members whose change restarts accumulation, as last uploaded.
  struct CameraSnapshot {
    uint32_t run[17] = {};  // flags, imageDistance ... orthoWidth and the two words after it
    float fov = 0;
    uint8_t clippingEnabled = 0;
    float clipNear = 0, clipFar = 0;
    bool operator==(const CameraSnapshot&) const = default;
  };
  CameraSnapshot cameraSnapshot;

  void refreshShaderTables();
  // Several devices: the current slot's buffers go to the copy queues and
  // come back to the direct queues (the copy thread's fences order them).
  void releaseOutputsForCopy(bool withExtras);
  void acquireOutputsAfterCopy(bool withExtras);
  // Every direct queue signals its copy fence at the copy thread's value.
  void signalCopyFences();
  // The frame's copy: started before the trace (the fences made in the
  // first frame of several devices), gathered before the compose (waited
  // for, and the buffers taken back).
  void startFrameCopy();
  void gatherFrameCopy();
  void finishFrameCopy();

  // The per-restart noise offset in [0, 1) from the scene's pass counter.
  static float noiseSeedFor(int32_t passCounter);

  int deviceCount() const;
  Device* device(int i) const;

  // The application's progress sink and camera-change notification.
  int (*progressCallback)(void* userData, const char* text, int64_t done, int64_t total) = nullptr;
  void* progressUserData = nullptr;
  void (*cameraChangedCallback)(void* userData, int changed) = nullptr;
  void* cameraChangedUserData = nullptr;

  Scene* scene = nullptr;  // owned; null until the GPU scene can be created
  std::unique_ptr<PostProcess> postProcess;
  std::unique_ptr<RasterPassContext> rasterContext;
  std::unique_ptr<RasterGizmosRenderer> gizmoRenderer;
  std::unique_ptr<GridOverlay> gridOverlay;
  uint32_t rtvSlotCursor = 0;  // the first RTV slot after the post-processing's; the gizmo renderer takes three
  int64_t lastFrameTimeMs = 0;
  int64_t lastPostProcessTime = 0;  // GPU microseconds, one frame late
  uint8_t liveLinkCameraChanged = 0;
  std::unique_ptr<LoadBalancer> loadBalance;
  int32_t frameSlot = 0;
  uint32_t outputFlags = 0;

  // Output resources; entry (device x 50 + slot x 25 + kind) and the others
  // as createOutputResources describes.
  ZUtils::Table<ID3D12ResourcePtr, 100> outputBuffers;
  ZUtils::Table<ID3D12ResourcePtr, 100> multimatteBuffers;
  ZUtils::Table<ID3D12ResourcePtr, 100> autoExposureBuffers;
  ZUtils::Table<ID3D12ResourcePtr, 100> sharedOutputBuffers;
  ZUtils::Table<ID3D12ResourcePtr, 100> sharedMultimatteBuffers;
  ZUtils::Table<ID3D12ResourcePtr, 100> sharedSampleCountBuffers;
  ZUtils::Table<ID3D12ResourcePtr, 100> sharedAutoExposureBuffers;
  ZUtils::Table<ID3D12HeapPtr, 100> sharedHeaps;
  ZUtils::Table<ID3D12HeapPtr, 100> inverseSharedHeaps;
  ZUtils::Table<ID3D12FencePtr, 16> crossAdapterFences;  // 2 x device count with several devices
  uint64_t crossAdapterFenceValue = 0;
  // The frame's copy of the previous slot to device 0 (several devices),
  // read by the copy thread until its done event.
  std::unique_ptr<CopyOutputsJob> frameCopyJob;
  bool frameCopyRunning = false;
  ZUtils::Table<ZUtils::CharString, 100> multimatteElements;

  uint64_t gpuMemoryUsage = 0;
  uint64_t gpuMemoryBudget = 0;
  uint64_t deviceMemorySize = 0;
  ZUtils::Timer memoryStatsTimer;
  ZUtils::CharString lutPath;
  int32_t lutColorSpace = 0;
  float lastLoadSeconds = 0.0f;
  int32_t samplesPerSecondBase = 0;
  double samplesPerSecond = 0.0;
  ZUtils::Timer samplesPerSecondTimer;
  ZUtils::Timer renderTimer;
  int32_t samplesDone = 0;
  int32_t samplesDoneAtLastCompose = 0;
  uint8_t composeRequested = 0;
  // discardTracingAfterNextSample's request for the next frame, and whether
  // the state is discarded: a trace then starts afresh.
  struct TracingDiscard {
    bool pending = false, keepSampleCounts = false, lightCache = false;
  } tracingDiscard;
  bool tracingDiscarded = false;
  ZUtils::Timer composeIntervalTimer;
  // Running means of the time between frames that traced only and frames
  // that traced and composed; the difference is what composing costs.
  ZUtils::Timer framePeriodTimer;
  double tracedFrameMs = 0.0;
  double composedFrameMs = 0.0;
  int8_t lastFrameKind = -1;  // 0 traced only, 1 traced and composed, -1 other
  // When a poll (devicesBusy, waitForDevicesFor) first found the devices
  // done with the frame submitted last, in ms of framePeriodTimer; -1 before.
  mutable double frameDoneMs = -1.0;
  // The time of the frames traced and not composed since the last compose.
  double tracedSinceComposeMs = 0.0;
  mutable bool frameSubmitted = false;
  void noteFramesDone() const;
  void noteFramePeriod();
  bool composeLaterForShare() const;
  // Whether an offline job's traced frame is composed as its progress preview.
  bool previewDue() const;
  uint32_t pendingChanges = 0;
  uint32_t previousPendingChanges = 0;
  float noiseSeed = 0.0f;

  FrameConstants frameConstants{};
  FrameConstants uploadedFrameConstants{};
  // The last traced frame ran the adaptive-tiles pass on the samples of its
  // accumulation (not on those before a restart).
  bool adaptiveFrameJudged = false;
  ID3D12ResourcePtr frameStateReadback;
  // What the noise threshold judges the display by, uploaded behind the frame constants.
  DisplayTone displayTone{};
  DisplayTone uploadedDisplayTone{};
  RenderConstants renderConstants{};
  RenderConstants uploadedRenderConstants{};
  AoConstants aoConstants{};
  AoConstants uploadedAoConstants{};
  DebugConstants debugConstants{};
  RtxdiSettings rtxdiSettings{};
  RtxdiSettings uploadedRtxdiSettings{};

  std::unique_ptr<RendererOptionsImpl> rendererOptions;
  std::unique_ptr<PostProcessOptionsImpl> postProcessOptions;

  uint8_t rendererOptionsChanged = 0;
  uint8_t lightCacheChanged = 0;
  uint8_t outputsNeedRebuild = 0;
  uint8_t environmentChanged = 0;
  uint8_t pendingEnvImportanceMap = 0;
  uint8_t postSettingsChanged = 0;
  uint8_t cameraParamsChanged = 0;

  // Image resources of the core; empty until loaded. The wind pass samples
  // windNoiseTexture's slot.
  TextureHandle envTexture;
  TextureHandle envImportanceMap;
  TextureHandle backgroundTexture;
  TextureHandle windNoiseTexture;

  int32_t previousGizmoState = 0;
  int32_t gizmoCounter = 0;
  std::unique_ptr<GizmoViewSettings> gizmoViewSettings;

  uint8_t overlayRedrawForced = 0;
  uint8_t selectionHighlight = 1;
  uint8_t lightCacheResetPending = 0;
  PostProcessSettings postProcessSettings;
  // The viewport display settings the output pass reads, and the grid's line width and colour.
  PostProcessDisplayOptions displayOptions;
  uint32_t gridLineWidth = 1;
  float gridColor[3] = {0.0f, 0.0f, 0.0f};
  int32_t lightCacheUpdateGroups = 0;
  int32_t tileGroupsX = 0;
  int32_t tileGroupsY = 0;

  std::unique_ptr<AsyncTaskManager> asyncTaskManager;
  HubContext* hub = nullptr;
  const ZUtils::Table<Device*, 100>* devices = nullptr;  // the hub's
  uint8_t creationFlag = 0;
  uint8_t recentNvidiaDriver = 0;
  // The view filter's switch: lights get their gizmo only while it is on.
  bool lightGizmos = true;
  int32_t renderWidth = 0;
  int32_t renderHeight = 0;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  uint8_t offline = 0;
  uint8_t hdrOutput = 0;
  uint32_t lastLiveLinkFrame = kLastLiveLinkFrameUnset;
  float frameTimeOverride = 0.0f;
  CameraEdit cameraEdit;  // the UI's copy of the active camera

  // Scene loading and image resources. Mode -1 starts a new scene; mode 0
  // is refused.
  bool loadScene(const char* path, int mode, const SceneLoadParams& params, SceneLoadResult& result);
  bool finishSceneLoading(int mode, bool reportProgress);
  // How often the loading was finished, and the last mode: tests tell a
  // deferred finish by them.
  int finishedSceneLoads = 0;
  int lastFinishMode = -1;
  void loadBackgroundImage();
  void reloadLut();
  // 0 for linear images (".exr", ".hdr" in any case), else 1.
  static int32_t backgroundNeedsGamma(const char* path);
  // The side of the square environment importance map.
  static int32_t envImportanceMapSize(int32_t width, int32_t height);
  // The background or environment image of a file, decoded before it
  // returns: level 0 only, colour space 1 (gamma 1.0) when `gamma` is set,
  // else linear. Empty for an image that cannot be read.
  static TextureHandle loadCoreImage(TextureManager* manager, const char* path, bool gamma);
  // Per frame: the environment texture for the mode of "env_use_texture"
  // (0 colour, 1 image, 2 sky), then its importance map when one is pending.
  void updateEnvironment();
  void updateEnvironmentImportanceMap();
  // Writes the 29 "DebugChannel.NN.<name>.png" files of the post-processing
  // (working directory) and composes the normal image into `target` again.
  void dumpDebugChannels(void* target);

  // First-person keys and the gizmo's keyboard state. Look keys: right 1,
  // left 2, up 4, down 8, set or cleared in the active camera; the look
  // timer restarts when none was held. Resetting clears the movement keys
  // and restarts their timers. Gizmo: with dropPreview its GPU data is
  // refreshed first; both states are stored in it.
  void setLookKeys(uint32_t keys, bool pressed);
  void resetFirstPersonInput();
  void setGizmoHover(bool dropPreview, bool shiftReleased);
  // Turns the active camera about its view axis and restarts rendering.
  void rollCamera(float deltaDeg);

  // View navigation and the camera exchange with the UI.
  CameraEdit& getCameraParams();
  void setCameraParams();
  void rotateCamera(float horizontalDeg, float verticalDeg, const ZUtils::Vector* pivot);
  void dollyCamera(float factor, const ZUtils::Vector* target);
  void panCamera(float dx, float dy, float aspect, const ZUtils::Vector* point);
  // Turns `transform` to look at the sphere and fits the sphere into the
  // view of `camera` (its type and up axis) with the field of view of
  // `params`: an orthographic width of twice the radius, else a distance of
  // radius / sin(fov / 2); the radius grows by the output aspect when that
  // is above 1. The focus distance of `params` becomes the distance to the centre.
  void frameSphere(ZUtils::Transform& transform, CameraEdit& params, const CameraParams& camera,
                   const ZUtils::Vector& centre, float radius) const;
  void pickPoint(int x, int y, PickPointResult& result, bool shaderFlag);
  void setActiveRenderView(int index);
  // The active camera's stereo eye distance (millimetres, into scene units
  // with the camera's metres scale) and its rotation-focus and top-bottom
  // layout flags.
  void setStereoParams(float eyeDistanceMM, bool rotateFocus, bool topBottom);

  // The live-link state (0 off, 1 listening, 2 host connected, 3 host
  // connected and streaming) and its port; 0 and 0 until the live-link
  // servers exist.
  int getLiveLinkState(int* port) const;
  // Queues the job that creates (create) or joins a shared session on the
  // asynchronous task manager; nothing without a scene.
  void queueBrenaSession(const BrenaSessionRequest& request, ZUtils::ProgressCallback* progress, bool create);

 private:
  bool denoiserAvailable(int mode) const;
  void createPostProcess(int width, int height);
  void createCrossAdapterFences();
  bool isLinkedNode(int d) const;
  bool copyBeautyAlpha(void* destination, bool halfFloat, ID3D12ResourcePtr& readback);
  Texture* beautySource(bool halfFloat) const;
};

}  // namespace zvdx
