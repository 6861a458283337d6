// Construction, resources and settings of the post-processing chain.
#include "zvdx/post/post_process.h"

#include <cmath>
#include <cstring>

#include "platform/d3d12/dxgi_factory.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/kernels/post_kernels.h"
#include "zvdx/kernels/raster_kernels.h"
#include "zvdx/post/denoiser_intel.h"
#include "zvdx/post/denoiser_optix.h"
#include "zvdx/post/dlss_feature.h"

namespace zvdx {

namespace {

// Rounds up for a at or above 0 and b above 0, so a partly covered tile at the edge still gets its
// own texel: ceilDiv(1081, 24) is 1104 / 24 = 46, where plain division gives 45.
int ceilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

// For 1920 x 1080 the list runs 1920 x 1080, 960 x 540 and so on to 15 x 8, 7 x 4 and 3 x 2, which
// is 10 levels. An empty size, and an output of exactly 2 x 2, give an empty list, so callers must
// not assume that level 0 exists.
std::vector<TextureSize> bloomChain(int outputWidth, int outputHeight) {
  std::vector<TextureSize> levels;
  int w = outputWidth, h = outputHeight;
  if (w <= 0 || h <= 0) return levels;
  // Ends for every positive size: halving a dimension of 4 or more gives at least 2, anything
  // smaller is set to 2, and 2 maps to itself, so both dimensions settle at 2.
  while (!(w == 2 && h == 2)) {
    levels.push_back({w, h});
    w = w < 4 ? 2 : w / 2;
    h = h < 4 ? 2 : h / 2;
  }
  return levels;
}

int selectDlssPreset(double ratio) {
  // The first hit wins even if a later preset lies closer, so the order of this list is part of
  // the result. Index 4 is not tried.
  for (int preset : {0, 1, 2, 3, 5})
    if (std::fabs(double(DlssFeature::kPresetRatios[preset]) - ratio) < 0.1) return preset;
  return 5;
}

// Creates the back ends without a device, so their availability can be asked early; init connects
// them. The flag is only the caller's claim: init can withdraw it but does not set it.
PostProcess::PostProcess(bool nvidiaCapable)
    : optixA(std::make_unique<DenoiserOptix>()),
      optixB(std::make_unique<DenoiserOptix>()),
      intel(std::make_unique<DenoiserIntel>()),
      dlss(std::make_unique<DlssFeature>()),
      nvidia(nvidiaCapable) {}

PostProcess::~PostProcess() {
  // Reverse order of construction; the caller has let the GPU finish.
  upscalerConstants.reset();
  for (Texture* t : {&texFinalUpscaled, &nisCoefScaler, &nisCoefUSM}) *t = Texture();
  scalerPass = RasterPass();
  outputPass = RasterPass();
  dlssCopyHeap.reset();
  dlssCopyPipeline.reset();
  dlssCopyRootSignature.reset();
  dlssPreparePass = RasterPass();
  for (RasterPass* p : {&resolvePass, &taaPass, &motionBlurTileMaxPass, &motionBlurNeighborMaxPass,
                        &motionBlurGatherPass, &bloomDownsamplePass, &bloomUpsamplePass})
    *p = RasterPass();
  compositePass = RasterPass();
  autoExposurePipeline.reset();
  autoExposureRootSignature.reset();
  fireflyHeap.reset();
  snapshotHeap.reset();
  lutView = Texture();
  // Drops what createTextures made while the AI back ends and d3dDevice still exist; both are let
  // go further down.
  releaseResources();
  for (Texture* t : {&varianceSum, &varianceWeights, &overlay, &autoExposureHistory}) *t = Texture();
  for (Texture& t : inputs) t = Texture();
  timestampHeap.reset();
  timingReadback.reset();
  intel.reset();
  optixB.reset();
  optixA.reset();
  checkerDenoiser.release();
  rgbDenoiser.release();
  dlss.reset();
  d3dDevice.reset();
  quad.release();
}

// Hands the recorded commands to the queue without a waitForIdle, so resources they use must stay
// alive afterwards. Does nothing before init has set the device.
void PostProcess::submit() {
  if (device && device->directWrapper) device->directWrapper->execute();
}

// Frees only what depends on the output or render size; the frame's bindings and the passes stay.
// The GPU must be done with these resources, which createResources ensures by waiting first. Both
// optixOutput slots are cleared because they can refer to one and the same buffer.
void PostProcess::releaseResources() {
  for (Texture* t : {&optixOutput[0], &optixOutput[1], &optixTemporalRef, &texMBTemp[0], &texMBTemp[1],
                     &texPostTemp, &texTAAOutput[0], &texTAAOutput[1], &texColorDlss, &texDepthDlss,
                     &texVelocityDlss, &texDiffAlbedoDlss, &texSpecAlbedoDlss, &texNormalsRoughnessDlss,
                     &texDLSSOutput, &tempAutoExposure, &texFinalResult})
    *t = Texture();
  // Emptied as a whole, since the number of levels changes with the output size; targets sizes
  // both vectors again.
  texBloomDownscale.clear();
  texBloomUpscale.clear();
}

// The width and height go in as the output size and come back as the render size that
// createResources settles on.
void PostProcess::init(Device* mainDevice, RasterPassContext* context, unsigned* width, int* height,
                       unsigned* rtvSlot) {
  device = mainDevice;
  d3dDevice = mainDevice->device;
  rasterContext = context;

  // The adapter of the device decides which vendor paths exist.
  IDXGIFactory4Ptr factory;
  const HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(factory.put()));
  if (FAILED(hr)) {
    // Not fatal: without a factory the adapter cannot be identified, so the NVIDIA paths are
    // switched off and amd keeps its default of false.
    reportHResult(nullptr, hr, "zvdx::PostProcess::init", __LINE__);
    nvidia = false;
  } else {
    const LUID luid = d3dDevice->GetAdapterLuid();
    bool found = false;
    // Matches by LUID, because a machine can hold several adapters of one vendor. The loop ends at
    // the match or at the first result other than S_OK, which is what EnumAdapters1 gives past the
    // last adapter.
    for (UINT i = 0; !found; ++i) {
      IDXGIAdapter1Ptr adapter;
      if (factory->EnumAdapters1(i, adapter.put()) != S_OK) break;
      DXGI_ADAPTER_DESC1 desc{};
      if (FAILED(adapter->GetDesc1(&desc)) || !(desc.AdapterLuid == luid)) continue;
      found = true;
      if (desc.VendorId == kAmdVendorId) amd = true;
      // Can only withdraw the capability: a false from the constructor stays false even on an
      // NVIDIA adapter.
      if (desc.VendorId != kNvidiaVendorId) nvidia = false;
    }
    if (!found) nvidia = false;
  }

  makeFullScreenQuad(quad);
  quad.createBuffers(rasterContext);

  optixA->init(device, 0);
  // The image denoising library reaches no AMD GPU: it filters on the CPU there.
  intel->cpuMode = amd;
  intel->init(device, 0);
  // On other adapters optixB stays uninitialised, which is why its later uses in createResources
  // and setOptixLegacyMode depend on nvidia.
  if (nvidia) optixB->init(device, 1);

  rgbDenoiser.init(device, rasterContext, int(*width), *height, 0, "rgbDenoiser");
  checkerDenoiser.init(device, rasterContext, int(*width), *height, 1, "checkerDenoiser");
  dlss->setDevice(device);
  dlss->query(int(*width), *height);
  upscalerConstants = std::make_unique<UpscalerConstants>();

  PostProcessConfig config;
  // Equal sizes make the ratio in createResources 1, so 2x upscaling is off for this first set-up.
  config.outputWidth = config.renderWidth = int(*width);
  config.outputHeight = config.renderHeight = *height;
  config.denoiserMode = denoiserMode;
  // Has to follow the reads of the width and height above, because this call overwrites both with
  // the render size.
  createResources(config, rtvSlot, width, height);

  const D3D12_HEAP_PROPERTIES readback = Device::heapProperties(
      D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, device->nodeMask);
  // Room for two 64-bit timestamps, 2 x 8 = 16 bytes, matching the two queries of the heap made
  // below.
  const D3D12_RESOURCE_DESC bytes16{D3D12_RESOURCE_DIMENSION_BUFFER,
                                    0,
                                    16,
                                    1,
                                    1,
                                    1,
                                    DXGI_FORMAT_UNKNOWN,
                                    {1, 0},
                                    D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                    D3D12_RESOURCE_FLAG_NONE};
  // D3D12 requires resources in a readback heap to start in the copy destination state and to stay
  // in it.
  throwIfFailed(d3dDevice->CreateCommittedResource(&readback, D3D12_HEAP_FLAG_NONE, &bytes16,
                                                   D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                   IID_PPV_ARGS(timingReadback.put())));
  // Ticks per second of this queue, needed to turn a tick difference into time: at 10,000,000
  // ticks per second, 25,000 ticks are 2,500 microseconds.
  throwIfFailed(device->directWrapper->queue->GetTimestampFrequency(&timestampFrequency));
  const D3D12_QUERY_HEAP_DESC queries{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 2, device->nodeMask};
  throwIfFailed(d3dDevice->CreateQueryHeap(&queries, IID_PPV_ARGS(timestampHeap.put())));
}

// The steps build on each other: the effective mode decides the render size, the render size
// decides the denoiser buffers and textures, and old resources go only once the GPU is idle. If an
// AI denoiser cannot be sized, the function returns before it writes the out parameters; if a
// texture fails, they have been written.
bool PostProcess::createResources(const PostProcessConfig& config, unsigned* rtvSlot,
                                  unsigned* renderWidthOut, int* renderHeightOut) {
  // The render size starts as the output size; only the DLSS and OptiX upscaling branches below
  // change it. The configured render width serves just for the ratio.
  outputWidth = renderWidth = config.outputWidth;
  outputHeight = renderHeight = config.outputHeight;
  offline = config.offline;
  offlineTemporal = config.offlineTemporal;
  // The feature fit costs about two of the wavelet's five passes per frame;
  // a job's frames trace many samples each, a viewport's one.
  rgbDenoiser.regressionEnabled = offline;
  rgbDenoiser.temporalHistory = !offline;
  noDenoiser = config.noDenoiser;
  // The reference texture is about to be replaced, so an earlier copy no longer counts.
  temporalReferenceCopied = false;

  const bool optixOn = optixA->isAvailable();
  const bool intelOn = intel->isAvailable();
  const bool dlssOn = dlss->isAvailable();
  DenoiserMode m = config.denoiserMode;
  // The tests run top to bottom and pass their result on. With DLSS requested in an AMD viewport
  // that has neither DLSS nor OptiX, the mode goes from DLSS to OPTIX, then INTEL, then SOLVANE.
  // Reordering the lines would break such chains.
  if (m == DLSS && (!dlssOn || offline)) m = OPTIX;
  if (m == COMBINED_DLSS && !optixOn) m = dlssOn ? DLSS : INTEL;
  if (m == OPTIX && !optixOn) m = INTEL;
  if (m == COMBINED && !optixOn) m = COMBINED_INTEL;
  // On an AMD adapter the Intel denoiser filters on the CPU, so only offline jobs keep it there; a
  // viewport falls back to the interactive denoiser.
  if ((m == INTEL || m == COMBINED_INTEL) && !(intelOn && (offline || !amd))) m = SOLVANE;
  denoiserMode = m;

  // Work still recorded may read the resources about to be replaced.
  if (device && device->directWrapper) {
    device->directWrapper->execute();
    device->directWrapper->waitForIdle();
  }

  // The back ends are all set to zero size, not just the one in use, because a mode change could
  // otherwise leave the previous one at its old size.
  optixA->resize(false, false, 0, 0, nullptr, 0);
  intel->resize(false, false, 0, 0, nullptr, 0);
  if (nvidia) optixB->resize(false, false, 0, 0, nullptr, 0);

  // Judged by width alone: 3840 over a configured 1920 gives 2.0. A missing render width counts as
  // no upscaling.
  const double ratio = config.renderWidth > 0 ? double(outputWidth) / double(config.renderWidth) : 1.0;
  // This value also tells createTextures to leave out the DLSS textures, so it must be reset
  // before the mode is examined.
  dlssPreset = DlssFeature::kNoPreset;
  if (isDlssMode(m)) {
    dlss->query(outputWidth, outputHeight);
    dlssPreset = selectDlssPreset(ratio);
    if (dlssOn) {
      dlss->currentPreset = dlssPreset;
      dlss->InitializeDLSSFeature();
    }
    dlss->optimalRenderSize(&renderWidth, &renderHeight);
  } else {
    dlss->reset();
  }

  if (!noDenoiser && m != SOLVANE) {
    // A ratio of 1.95 still counts as 2x, 1.5 does not. Only the OPTIX mode takes its render size
    // from the denoiser; the DLSS modes got theirs above.
    const bool upscale2x =
        (m == OPTIX || m == DLSS || m == COMBINED_DLSS) && std::fabs(ratio - 2.0) < 0.1 && !offline;
    if (upscale2x && m == OPTIX)
      optixA->inputSizeForOutput(outputWidth, outputHeight, &renderWidth, &renderHeight);
    if (m != DLSS) {
      void* scratch = nullptr;
      uint64_t scratchBytes = 0;
      // The temporal denoiser is needed for every NVIDIA viewport, but for an offline job only
      // when that job denoises temporally.
      const bool withB = nvidia && !(offline && !offlineTemporal);
      if (withB) {
        if (!optixB->resize(offline, upscale2x, renderWidth, renderHeight, nullptr, 0)) return false;
        // B is sized first so that its scratch memory can be handed to the main denoiser. Without
        // B the pointer stays null and the size 0.
        optixB->getScratchBuffer(&scratch, &scratchBytes);
      }
      CudaDenoiser& main = isIntelMode(m) ? static_cast<CudaDenoiser&>(*intel) : *optixA;
      if (!main.resize(offline, upscale2x, renderWidth, renderHeight, scratch, scratchBytes)) {
        // Shrinks B again, so a failed set-up does not leave it sized beside a main denoiser that
        // could not be made.
        if (withB) optixB->resize(false, false, 0, 0, nullptr, 0);
        return false;
      }
    }
  }

  initFireflyFilterPass();
  initSnapshotPass();
  initAutoExposurePass();
  initCompositePass(false);
  initDlssPass();
  initResolvePasses();
  initBloomPasses();
  initMotionBlurPasses();
  // The old textures go before the new ones are made, so the two sets do not need memory at the
  // same time.
  releaseResources();

  // Numbering restarts at 4 on each rebuild, so new views reuse the slots of the old ones; the
  // slots below 4 stay out of this count.
  unsigned slot = kFirstRtv;
  const bool created = createTextures(config, &slot);
  if (rtvSlot) *rtvSlot = slot;
  if (renderWidthOut) *renderWidthOut = unsigned(renderWidth);
  if (renderHeightOut) *renderHeightOut = renderHeight;
  if (!created) return false;

  initOutputPass(false);
  initUpscaler();
  if (device && device->directWrapper) {
    device->directWrapper->execute();
    device->directWrapper->waitForIdle();
  }
  // Fresh outputs hold no earlier frame that temporal denoising could build on.
  skipFrames = 2;
  const bool own = usesOwnDenoiserOutputs(m) && !noDenoiser;
  // The caller's counter already holds the first slot after the chain's own targets, so the
  // interactive denoisers continue from there; without a caller's counter the local one does the
  // same job.
  unsigned* next = rtvSlot ? rtvSlot : &slot;
  const bool rgb = rgbDenoiser.createResources(!own, renderWidth, renderHeight, next);
  // The path tracer traces no checkerboard: the checkerboard instance filters
  // zeros into zeros, which a job, whose memory is the image's size many
  // times over, does not hold (unbound, its result reads as zeros alike).
  const bool checker = checkerDenoiser.createResources(!own || offline, renderWidth, renderHeight, next);
  // Both results were stored first, so a failure of the first denoiser does not keep the second
  // from being set up.
  return rgb && checker;
}

// One list serves both creation and the memory estimate, so the two cannot drift apart. With a
// null chain no member is touched; with a real one the call also resets the bloom vectors, so it
// is not a pure query.
std::vector<PostProcess::Target> PostProcess::targets(PostProcess* of, const TargetSizes& z) {
  std::vector<Target> list;
  const auto add = [&](Texture* t, const char* name, int w, int h, int channels, int bytes, bool buffer,
                       bool denoiser = false, bool shared = false, D3D12_RESOURCE_FLAGS extra = D3D12_RESOURCE_FLAG_NONE) {
    list.push_back({t, name, w, h, channels, bytes, buffer, denoiser, shared, extra});
  };
  const auto at = [of](Texture PostProcess::*member) { return of ? &(of->*member) : nullptr; };
  const int w = z.width, h = z.height;
  if (z.aiOutputs) {
    // One channel of 8 bytes per pixel: 16,588,800 bytes at 1920 x 1080.
    add(of ? &of->optixOutput[0] : nullptr, "OptixOutput[0]", w, h, 1, 8, true, true, true);
    // One device without the vendor's second denoiser shares the first output.
    if (z.secondAiOutput) add(of ? &of->optixOutput[1] : nullptr, "OptixOutput[1]", w, h, 1, 8, true, true, true);
    if (z.temporalReference) add(at(&PostProcess::optixTemporalRef), "OptixTemporalRef", w, h, 1, 8, true, true, true);
  }
  // One texel per motion blur tile. The 24 has to agree with kMotionBlurTileSize; 1920 x 1080
  // gives 80 x 45 tiles.
  add(of ? &of->texMBTemp[0] : nullptr, "texMBTemp[0]", ceilDiv(w, 24), ceilDiv(h, 24), 2, 2, false);
  add(of ? &of->texMBTemp[1] : nullptr, "texMBTemp[1]", ceilDiv(w, 24), ceilDiv(h, 24), 2, 2, false);
  add(at(&PostProcess::texPostTemp), "texPostTemp", w, h, 4, 2, false);
  add(of ? &of->texTAAOutput[0] : nullptr, "texTAAOutput[0]", w, h, 4, 2, false);
  add(of ? &of->texTAAOutput[1] : nullptr, "texTAAOutput[1]", w, h, 4, 2, false);
  if (z.dlss) {
    // The DLSS inputs have the render size; only the DLSS output has the output size, and it also
    // allows unordered access.
    const int rw = z.renderWidth, rh = z.renderHeight;
    add(at(&PostProcess::texColorDlss), "texColorDlss", rw, rh, 4, 2, false);
    add(at(&PostProcess::texDepthDlss), "texDepthDlss", rw, rh, 1, 2, false);
    add(at(&PostProcess::texVelocityDlss), "texVelocityDlss", rw, rh, 2, 2, false);
    add(at(&PostProcess::texDiffAlbedoDlss), "texDiffAlbedoDlss", rw, rh, 4, 2, false);
    add(at(&PostProcess::texSpecAlbedoDlss), "texSpecAlbedoDlss", rw, rh, 4, 2, false);
    add(at(&PostProcess::texNormalsRoughnessDlss), "texNormalsRoughnessDlss", rw, rh, 4, 2, false);
    add(at(&PostProcess::texDLSSOutput), "texDLSSOutput", w, h, 4, 2, false, false, false,
        D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  }
  // One float for each 8 x 4 block, the size the first auto-exposure dispatch leaves: 240 x 270
  // values for 1920 x 1080.
  add(at(&PostProcess::tempAutoExposure), "tempAutoExposure", ceilDiv(w, 8), ceilDiv(h, 4), 1, 4, true);
  const std::vector<TextureSize> levels = bloomChain(w, h);
  if (of) {
    // Sized before pointers to the elements go into the list. Resizing either vector later would
    // leave those pointers dangling.
    of->texBloomDownscale.assign(levels.size(), Texture());
    of->texBloomUpscale.assign(levels.size(), Texture());
  }
  // Starts at 1, so the 10 levels of 1920 x 1080 need 9 downscale textures but 10 upscale ones.
  for (size_t i = 1; i < levels.size(); ++i)
    add(of ? &of->texBloomDownscale[i] : nullptr, "texBloomDownscale[]", levels[i].width, levels[i].height, 4, 2,
        false);
  for (size_t i = 0; i < levels.size(); ++i)
    add(of ? &of->texBloomUpscale[i] : nullptr, "texBloomUpscale[]", levels[i].width, levels[i].height, 4, 2, false);
  // The final image, recreated on its own when HDR output is switched.
  add(at(&PostProcess::texFinalResult), "texFinalResult", w, h, 4, z.hdr ? 2 : 1, false);
  return list;
}

// Walks the list from targets and gives each render target the next RTV slot. A failed creation
// does not stop the walk; it shows up as a null resource in the check at the end.
bool PostProcess::createTextures(const PostProcessConfig& config, unsigned* slot) {
  RasterPassContext& c = *rasterContext;
  TargetSizes sizes;
  sizes.width = outputWidth, sizes.height = outputHeight;
  sizes.renderWidth = renderWidth, sizes.renderHeight = renderHeight;
  // Uses the effective mode rather than the requested one, since a fallback may have removed the
  // need for AI outputs.
  sizes.aiOutputs = denoiserMode != SOLVANE && !config.noDenoiser;
  sizes.secondAiOutput = nvidia;
  sizes.temporalReference = offline && offlineTemporal;
  sizes.dlss = dlssPreset != DlssFeature::kNoPreset;
  sizes.hdr = settings.hdrOn;
  const bool aiOutputs = sizes.aiOutputs, dlssTextures = sizes.dlss;
  for (const Target& t : targets(this, sizes)) {
    if (t.texture == &texFinalResult) continue;  // recreateFinalResult's
    // Buffers take no render-target view and therefore use up no slot.
    if (t.buffer) {
      *t.texture = c.createBuffer(t.width, t.height, t.channels * t.bytesPerChannel, t.shared, 0,
                                  D3D12_RESOURCE_STATE_UNORDERED_ACCESS, t.name);
      continue;
    }
    *t.texture = c.createTexture2D(t.width, t.height, t.channels, t.bytesPerChannel, 0.0f, 0, 2,
                                   D3D12_RESOURCE_FLAGS(D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | t.extraFlags),
                                   D3D12_RESOURCE_STATE_RENDER_TARGET, t.name);
    if (t.texture->resource) c.createRenderTargetView(*t.texture, int((*slot)++));
  }
  // With a single output both slots refer to it, so slotOutput works for either index and the
  // check below holds.
  if (aiOutputs && !sizes.secondAiOutput) optixOutput[1] = optixOutput[0];
  recreateFinalResult();

  bool complete = texMBTemp[0].resource && texMBTemp[1].resource && texPostTemp.resource &&
                  texTAAOutput[0].resource && texTAAOutput[1].resource && tempAutoExposure.resource &&
                  texFinalResult.resource;
  if (aiOutputs) complete = complete && optixOutput[0].resource && optixOutput[1].resource;
  if (aiOutputs && offline && offlineTemporal) complete = complete && optixTemporalRef.resource;
  if (dlssTextures)
    for (const Texture* t : {&texColorDlss, &texDepthDlss, &texVelocityDlss, &texDiffAlbedoDlss,
                             &texSpecAlbedoDlss, &texNormalsRoughnessDlss, &texDLSSOutput})
      complete = complete && t->resource;
  for (const Texture& t : texBloomUpscale) complete = complete && t.resource;
  return complete;
}

// Stores the settings and passes the filter switches on to both interactive denoisers. It rebuilds
// nothing, so a change of hdrOn takes effect only when the passes and the final image are next
// brought in line with it.
void PostProcess::setSettings(const PostProcessSettings& s) {
  settings = s;
  for (InteractiveDenoiser* d : {&rgbDenoiser, &checkerDenoiser}) {
    d->temporalEnabled = s.temporal_filter_on != 0;
    d->spatialEnabled = s.spatial_filter_on != 0;
    d->iterations = s.iterations;
    d->strength = s.strength;
  }
}

// Switches only the temporal denoiser, and does not load its model again when it is already in the
// wanted mode. False on adapters without the NVIDIA paths.
bool PostProcess::setOptixLegacyMode(bool legacy) {
  if (!nvidia) return false;
  bool ok = true;
  if (optixB->isAvailable() && optixB->legacy != legacy) {
    // The buffers belong to the model being replaced, so they go before the flag changes.
    optixB->freeBuffers();
    optixB->legacy = legacy;
    const char* kind = optixB->temporal ? "temporal" : "static";
    const char* model = legacy ? "legacy" : "new";
    if (optixB->createModel(offline, false)) {
      logInfo(&logHandler, "Switched %s OptiX denoiser to %s mode.", kind, model);
    } else {
      logError(&logHandler, "Failed to switch %s OptiX denoiser to %s mode.", kind, model);
      ok = false;
    }
  }
  if (denoiserMode == OPTIX || denoiserMode == COMBINED || denoiserMode == COMBINED_DLSS) {
    void* scratch = nullptr;
    uint64_t scratchBytes = 0;
    // The resize stands left of the && so that it runs even after an earlier failure. B comes
    // before A again, because A is given B's scratch memory.
    ok = optixB->resize(offline, false, renderWidth, renderHeight, nullptr, 0) && ok;
    optixB->getScratchBuffer(&scratch, &scratchBytes);
    ok = optixA->resize(offline, false, renderWidth, renderHeight, scratch, scratchBytes) && ok;
  }
  return ok;
}

// A null buffer just unbinds the history, after which readAutoExposure returns 0.
void PostProcess::setAutoExposureBuffer(ID3D12Resource* buffer) {
  autoExposureHistory = Texture();
  if (!buffer) return;
  autoExposureHistory.resource = ID3D12ResourcePtr(buffer);
  autoExposureHistory.dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  // The caller must hand the buffer over in this state, since later transitions start from the
  // state recorded here.
  autoExposureHistory.state = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
  // Describes 256 floats of 4 bytes, 1,024 bytes in all.
  autoExposureHistory.width = 256;
  autoExposureHistory.height = 1;
  autoExposureHistory.channels = 4;
}

// Reads the first float of the history synchronously: it submits all that is recorded so far and
// blocks until the GPU is idle, so it is costly within a frame. A failed allocation or mapping
// also gives 0, which callers cannot tell from auto exposure being off.
float PostProcess::readAutoExposure() {
  if (!settings.auto_exposure || !autoExposureHistory.resource || !device) return 0.0f;
  const D3D12_HEAP_PROPERTIES heap = Device::heapProperties(
      D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, device->nodeMask);
  const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_BUFFER,
                                 0,
                                 4,
                                 1,
                                 1,
                                 1,
                                 DXGI_FORMAT_UNKNOWN,
                                 {1, 0},
                                 D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                 D3D12_RESOURCE_FLAG_NONE};
  ID3D12ResourcePtr readback;
  if (FAILED(d3dDevice->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                IID_PPV_ARGS(readback.put()))))
    return 0.0f;
  rasterContext->transition(autoExposureHistory, D3D12_RESOURCE_STATE_COPY_SOURCE);
  rasterContext->commandList()->CopyBufferRegion(readback.get(), 0, autoExposureHistory.resource.get(), 0, 4);
  // Returns the buffer to the state the binding promises, so the next auto-exposure dispatch can
  // write it.
  rasterContext->transition(autoExposureHistory, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  device->directWrapper->execute();
  // The copy must have finished before the memory is mapped, and before the local readback buffer
  // is released on return.
  device->directWrapper->waitForIdle();
  float value = 0.0f;
  void* mapped = nullptr;
  if (SUCCEEDED(readback->Map(0, nullptr, &mapped)) && mapped) {
    std::memcpy(&value, mapped, 4);
    readback->Unmap(0, nullptr);
  }
  return value;
}

// The null checks let this be asked even when a back end object is absent; it then counts as
// unavailable.
DenoiserAvailability PostProcess::availability() const {
  return {optixA && optixA->isAvailable(), intel && intel->isAvailable(), dlss && dlss->isAvailable()};
}

}  // namespace zvdx
