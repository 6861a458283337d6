#pragma once
// The post-processing chain of one core: turns the renderer's accumulated
// per-pixel buffers into the image that is shown or saved. It owns the AI
// denoiser back ends, the DLSS feature, both interactive denoisers, every
// pass and every intermediate resource, and records everything into the main
// device's direct command list. The core calls it once per frame, on the GUI
// thread, in the order setInputs, setSettings, process, composeOutput,
// readBackTiming, finishFrame.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/d3d12/d3d12.h"
#include "utils/core/timer.h"
#include "zvdx/device/compute_shader_pass.h"
#include "zvdx/device/raster_mesh.h"
#include "zvdx/device/raster_pass.h"
#include "zvdx/device/texture.h"
#include "zvdx/kernels/records/composite_constants.h"
#include "zvdx/kernels/records/output_constants.h"
#include "zvdx/options/post_process_settings.h"
#include "zvdx/post/denoiser_mode.h"
#include "zvdx/post/full_screen_quad.h"
#include "zvdx/post/interactive_denoiser.h"

namespace zvdx {

class DenoiserIntel;
class DenoiserOptix;
class Device;
class DlssFeature;
class RasterPassContext;
struct FrameConstants;
struct PostProcessDisplayOptions;

struct PostProcessConfig {
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t renderWidth = 0;  // only the ratio to the output size is used
  int32_t renderHeight = 0;
  bool offline = false;
  bool noDenoiser = false;       // no AI or interactive denoiser resources
  bool offlineTemporal = false;  // offline renders denoise temporally
  DenoiserMode denoiserMode = SOLVANE;
};

struct PostProcessFrameInfo {
  ID3D12Resource* lutBuffer = nullptr;
  int32_t lutCount = 0;
  int32_t lutStride = 0;   // 0 means 4
  int32_t frameIndex = 0;  // also selects the DLSS jitter
};

// What process records, in recording order; seen through PostProcess::stageHook.
enum class PostProcessStage : int32_t {
  FireflyFilter,
  DlssPrepare,
  DlssEvaluate,
  DlssCopy,
  TemporalReferenceCopy,  // the other slot's output into "OptixTemporalRef"
  RawCopy,                // "RGB (beauty)" into the slot's output with skip_denoising
  TemporalDenoise,        // OptiX B
  MainDenoise,            // OptiX A, or the Intel denoiser in the Intel modes
  InteractiveDenoise,
  Resolve,
  MotionBlur,
  TemporalAA,
  AutoExposure,
  Bloom,
  Composite,
};

struct TextureSize {
  int32_t width;
  int32_t height;
  bool operator==(const TextureSize&) const = default;
};

// Level 0 is the output size; each further level halves each dimension (a
// dimension below 4 becomes 2); the chain ends before the 2 x 2 level.
std::vector<TextureSize> bloomChain(int outputWidth, int outputHeight);
// The first DLSS preset whose ratio is within 0.1 of `ratio` (presets 0, 1,
// 2, 3, 5 in that order); 5 when none is.
int selectDlssPreset(double ratio);
// The composite's white scale: 1 unless the filmic curve is Hable's, then
// the reciprocal of the curve at twice the white point (0 and below give
// infinity).
float hableWhiteScale(const PostProcessSettings& s);
// The contrast curve's slope m / (1 - m) and bias 1 / m - 2 with
// m = clamp(0.5 - 0.5 contrast, 0.001, 0.999); 1 and 0 (neutral) when
// exposure is not applied or contrast is 0.
void contrastConstants(float contrast, bool applyExposure, float& slope, float& bias);
// The groups of each auto-exposure dispatch for a render of width x height:
// the image shrinks by 8 x 4 per dispatch until one group is left; none for
// a single pixel.
std::vector<std::pair<uint32_t, uint32_t>> autoExposureDispatches(int width, int height);

// Where an image of imageWidth x imageHeight shows in a target without being
// stretched: the largest centred rectangle of the image's aspect, the rest
// of the target black. The whole target when the aspects agree to within a
// pixel, or when either size is empty.
struct ImageRect {
  int32_t x, y, width, height;
  bool operator==(const ImageRect&) const = default;
};
ImageRect letterboxRect(int imageWidth, int imageHeight, int targetWidth, int targetHeight);

class PostProcess {
 public:
  static constexpr int kInputCount = 25;
  static constexpr int kFinalResultRtv = 0;
  static constexpr int kFirstRtv = 4;
  static constexpr uint32_t kNvidiaVendorId = 0x10DE;
  static constexpr uint32_t kAmdVendorId = 0x1002;
  static constexpr uint32_t kViewFlagsColorCorrected = 0x3803;

  // The core's output kinds, in the order of its 25 buffers.
  enum Input : int32_t {
    kNormalDepth = 0,
    kSvgfId = 1,
    kVelocity = 2,
    kAlbedo = 3,
    kBeauty = 4,
    kAdditional = 5,
    kOverlay = 6,
    kCheckerNormalDepth = 7,
    kCheckerSvgfId = 8,
    kCheckerVelocity = 9,
    kCheckerRgb = 10,
    kCheckerReflectedAlbedo = 11,
    kNoiseLevel = 12,
    kWorldPosition = 22,
    kMaterialParams = 23,
    kSinglePass = 24,
  };

  explicit PostProcess(bool nvidiaCapable);
  ~PostProcess();
  PostProcess(const PostProcess&) = delete;
  PostProcess& operator=(const PostProcess&) = delete;

  // One-time set-up on the core's main device; throws HrException when a
  // device call fails.
  void init(Device* device, RasterPassContext* context, unsigned* width, int* height, unsigned* rtvSlot);
  // Applies the mode fallbacks and (re)creates every pass and resource; the
  // render size to trace comes back through the out parameters, the next
  // free RTV slot through rtvSlot. False when a denoiser or resource cannot
  // be made.
  bool createResources(const PostProcessConfig& config, unsigned* rtvSlot, unsigned* renderWidth,
                       int* renderHeight);
  // The viewport scaler's target for a view of that size: the part the
  // image fills at its own aspect (letterboxRect).
  void resize(int viewWidth, int viewHeight);
  // Binds the current slot's 25 core buffers (null entries stay unbound).
  void setInputs(Texture* const buffers[kInputCount], Texture* varianceSumBuffer,
                 Texture* varianceWeightsBuffer, Texture* overlayReplacement);
  void setSettings(const PostProcessSettings& s);
  void process(int samples, bool isNewFrame, const FrameConstants& frameConstants,
               const PostProcessFrameInfo& info, float frameRate);
  // Without a target, "texFinalResult" is left for the caller to read.
  void composeOutput(const PostProcessDisplayOptions* displayOptions, Texture* gizmoTexture, Texture* target,
                     Texture* secondTarget);
  // Microseconds between the two timestamps the last submitted frame resolved.
  int64_t readBackTiming(int samples);
  void finishFrame();
  // Once a frame traced `samples` samples into `beauty`, before it is
  // post-processed (or not): the own denoiser takes that mean as its next
  // snapshot when none is kept yet or the count has doubled since, so the
  // resolve can see how far the accumulation still moves; the frame's end
  // (adoptAccumulationSnapshot) makes it the kept one.
  void keepAccumulationSnapshot(Texture& beauty, int samples);
  // The pass that keeps the snapshot: the luminance of each pixel of the
  // beauty, all its readers compare (post_process_frame.cpp).
  void initSnapshotPass();
  void adoptAccumulationSnapshot();
  void estimateMemory(const PostProcessConfig& config, int64_t* denoiserBytes, int64_t* postBytes) const;
  // One texture or buffer the chain makes at its output or render size.
  struct Target {
    Texture* texture;  // the chain's; null in a list of sizes alone
    const char* name;
    int width, height, channels, bytesPerChannel;
    bool buffer;          // else a render target with its view
    bool forTheDenoiser;  // an AI denoiser's output, counted with the denoiser
    bool shared;          // buffers other devices read
    D3D12_RESOURCE_FLAGS extraFlags;
    int64_t bytes() const { return int64_t(width) * height * channels * bytesPerChannel; }
  };
  // The sizes the list depends on.
  struct TargetSizes {
    int width = 0, height = 0, renderWidth = 0, renderHeight = 0;
    bool aiOutputs = false, secondAiOutput = false, temporalReference = false, dlss = false, hdr = false;
  };
  // What createTextures makes, in its order, for the chain `of` (null: the
  // sizes alone); the memory estimate adds up the same list.
  static std::vector<Target> targets(PostProcess* of, const TargetSizes& sizes);
  bool setOptixLegacyMode(bool legacy);
  // 0 while auto exposure is off.
  float readAutoExposure();

  void initDlssPass();
  void dlssDenoise(int frameIndex);
  // The passes between denoising and the composite (post_process_effects.cpp).
  void initResolvePasses();
  void initBloomPasses();
  void initMotionBlurPasses();
  void resolveAndTemporalAA(int slot, float frameRate);
  // Blurs `source` into "texBloomUpscale[]" level 0.
  void motionBlur(float frameRate, Texture& source);
  // Sets bloomRan: whether "texBloomUpscale[]" level 0 holds this frame's bloom.
  void bloom();
  // The firefly filter and auto exposure (post_process_exposure.cpp).
  void initFireflyFilterPass();
  void fireflyFilter(bool dlssFrame);
  void initAutoExposurePass();
  void autoExposure(float frameRate);
  // History entries the exposure of this frame averages, from the frame-time ring.
  int autoExposureHistoryLength(int64_t now, float frameRate) const;
  // The final composite (post_process_composite.cpp). The pass is rebuilt
  // when it is missing, forced, or the target format follows hdrOn.
  void initCompositePass(bool force);
  int compositePassBuilds = 0;
  // "texFinalResult" again at the output size in the format hdrOn asks for,
  // with its render-target view.
  void recreateFinalResult();
  void composite(int slot, int otherSlot, const FrameConstants& frameConstants, const PostProcessFrameInfo& info);
  CompositeConstants compositeConstants(const FrameConstants& frameConstants) const;
  // t0 of the composite: the bloom result when bloom ran this frame, else the slot's TAA output.
  Texture* compositeSource(int slot);
  // Whether the own denoiser is the active one at this sample count.
  bool interactiveDenoiserActive() const;
  // The two passes around the DLSS evaluation (steps of dlssDenoise).
  void dlssPrepare();
  void dlssCopyOutput(Texture& output);

  // The core's "Auto Exposure" buffer (256 floats, unordered access).
  void setAutoExposureBuffer(ID3D12Resource* buffer);
  DenoiserAvailability availability() const;
  // OptiX B takes "Velocity" as its flow.
  bool usesVelocityBuffer() const { return nvidia; }
  Texture& slotOutput(int slot) { return optixOutput[slot & 1]; }

  Device* device = nullptr;
  ID3D12DevicePtr d3dDevice;
  RasterPassContext* rasterContext = nullptr;
  RasterMesh quad;

  std::unique_ptr<DenoiserOptix> optixA;  // the main OptiX denoiser
  std::unique_ptr<DenoiserOptix> optixB;  // the temporal one; initialised only on NVIDIA adapters
  std::unique_ptr<DenoiserIntel> intel;
  std::unique_ptr<DlssFeature> dlss;
  InteractiveDenoiser rgbDenoiser;
  InteractiveDenoiser checkerDenoiser;

  PostProcessSettings settings;
  bool nvidia = false;
  bool amd = false;
  bool offline = false;
  bool offlineTemporal = false;
  bool noDenoiser = false;
  DenoiserMode denoiserMode = SOLVANE;  // the effective mode
  int32_t dlssPreset = 100;
  int32_t renderWidth = 0;
  int32_t renderHeight = 0;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t viewportWidth = 0;  // stored by the core before resize
  int32_t viewportHeight = 0;
  int32_t frameSlot = 0;
  int32_t skipFrames = 0;  // keeps the temporal OptiX paths off after a rebuild
  // Set for a frame whose image is not looked at (all but the last frame of
  // a thumbnail): its post-processing ends before the denoiser, and none of
  // the passes after it run.
  bool stopBeforeDenoiser = false;
  // Set for a navigation preview's frame: the raw image is resolved and
  // composited alone, without the firefly filter, the denoisers, the
  // temporal passes and bloom, under the exposure the last frames found;
  // the histories stay as they were.
  bool previewFrame = false;
  // Set for a frame that changes only what the output pass draws over the
  // image (gizmos, hover, guides): process() runs no pass, "texFinalResult"
  // keeps the last frame's image and the histories stay in their slots.
  bool keepFinalResult = false;
  int32_t sampleCount = 0;
  bool newFrame = false;
  bool temporalReferenceCopied = false;
  std::function<void(PostProcessStage)> stageHook;

  // GPU timing, one frame late.
  ID3D12QueryHeapPtr timestampHeap;
  ID3D12ResourcePtr timingReadback;  // 16 bytes, READBACK heap
  uint64_t timestampFrequency = 0;

  // Bindings of the current frame.
  Texture inputs[kInputCount];
  Texture varianceSum;
  Texture varianceWeights;
  Texture overlay;
  Texture autoExposureHistory;

  // Resources of createResources.
  Texture optixOutput[2];
  Texture optixTemporalRef;
  Texture texMBTemp[2];
  Texture texPostTemp;
  Texture texTAAOutput[2];
  Texture texColorDlss;
  Texture texDepthDlss;
  Texture texVelocityDlss;
  Texture texDiffAlbedoDlss;
  Texture texSpecAlbedoDlss;
  Texture texNormalsRoughnessDlss;
  Texture texDLSSOutput;
  Texture tempAutoExposure;
  std::vector<Texture> texBloomDownscale;  // level i at index i; level 0 stays empty
  std::vector<Texture> texBloomUpscale;
  Texture texFinalResult;

  // Passes.
  ComputeShaderPass fireflySmall;
  ComputeShaderPass fireflyLarge;
  ID3D12DescriptorHeapPtr fireflyHeap;  // shader visible, 3 descriptors
  ComputeShaderPass snapshotPass;
  ID3D12DescriptorHeapPtr snapshotHeap;  // shader visible, 2 descriptors
  bool fireflyUsedBoxFilter = true;     // what the last filter ran with
  ID3D12RootSignaturePtr autoExposureRootSignature;
  ID3D12PipelineStatePtr autoExposurePipeline;
  // The frame-time ring: milliseconds since the timer started.
  std::vector<int64_t> exposureFrameTimes;
  int32_t exposureRingIndex = 0;
  int32_t exposureFillCount = 0;
  ZUtils::Timer autoExposureTimer;
  std::function<int64_t()> autoExposureClock;  // replaces the timer (tests)
  int32_t lastHistoryLength = 0;
  std::vector<std::pair<uint32_t, uint32_t>> autoExposureGroups;  // the last frame's dispatches
  RasterPass compositePass;
  DXGI_FORMAT compositeFormat = DXGI_FORMAT_UNKNOWN;
  Texture lutView;  // the frame's LUT buffer as the composite binds it
  bool bloomRan = false;
  RasterPass resolvePass;
  RasterPass taaPass;
  RasterPass motionBlurTileMaxPass;
  RasterPass motionBlurNeighborMaxPass;
  RasterPass motionBlurGatherPass;
  RasterPass bloomDownsamplePass;
  RasterPass bloomUpsamplePass;
  static constexpr uint32_t kMotionBlurTileSize = 24;
  RasterPass dlssPreparePass;
  ID3D12RootSignaturePtr dlssCopyRootSignature;
  ID3D12PipelineStatePtr dlssCopyPipeline;
  ID3D12DescriptorHeapPtr dlssCopyHeap;  // shader visible, 2 descriptors
  // The output pass: R16G16B16A16_FLOAT targets while hdrOn, else R8G8B8A8_UNORM.
  RasterPass outputPass;
  DXGI_FORMAT outputPassFormat = DXGI_FORMAT_UNKNOWN;
  OutputConstants lastOutputConstants{};  // of the last draw

  // Viewport upscaler: "texFinalUpscaled" follows the viewport while it is
  // larger than the output and HDR output is off.
  void initUpscaler();
  // What the output pass draws into `target`: "texFinalResult", or
  // "texFinalUpscaled" once the scaler has run into it.
  Texture& outputSource(const Texture& target);
  // (Re)builds the output pass when it is missing, forced, or its format no
  // longer follows hdrOn.
  void initOutputPass(bool force);
  OutputConstants outputConstants(const PostProcessDisplayOptions* displayOptions, const Texture& target) const;
  // The output stage: upscales "texFinalResult" when it is the source and
  // the scaler applies, then draws the output pass into `target`, whose
  // render-target view goes to RTV slot `rtvSlot`.
  void drawOutput(const PostProcessDisplayOptions* displayOptions, Texture* gizmoTexture, Texture& source,
                  Texture& target, int rtvSlot);
  Texture texFinalUpscaled;
  Texture nisCoefScaler;
  Texture nisCoefUSM;
  RasterPass scalerPass;
  float lastSharpness = -1.0f;
  uint32_t scalerGroups[2] = {0, 0};  // of the last dispatch

  struct alignas(256) UpscalerConstants {
    std::byte bytes[256];
  };
  std::unique_ptr<UpscalerConstants> upscalerConstants;

 private:
  void stage(PostProcessStage s) {
    if (stageHook) stageHook(s);
  }
  void releaseResources();
  bool createTextures(const PostProcessConfig& config, unsigned* rtvSlot);
  void submit();
};

}  // namespace zvdx
