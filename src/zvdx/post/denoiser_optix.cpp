/*
 * Runs OptiX denoising on CUDA memory shared with D3D12. Init loads CUDA and OptiX and creates a
 * first model; resize then sizes and allocates the working memory, setInputs binds the guide
 * images, and denoise hands the textures to CUDA, invokes the network and hands them back. A
 * resize drops the imports and input sets, so setInputs has to run again before denoise. The
 * state, scratch and intensity buffers are shared by setup and every invocation, and the scratch
 * may belong to another instance.
 */
#include "zvdx/post/denoiser_optix.h"

#include "platform/nvidia/nvapi.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {

namespace {

bool optixFailed(OptixResult r, const char* call) {
  if (r == OPTIX_SUCCESS) return false;
  ::logError("Optix Denoiser Error #%d (%s)", r, call);
  return true;
}

// Zeroes the pointer on failure, so freeBuffers skips a buffer that was never allocated.
bool allocate(const cuda::Driver& cu, cuda::CUdeviceptr* pointer, uint64_t bytes, const char* what) {
  const cuda::CUresult r = cu.cuMemAlloc_v2(pointer, bytes);
  if (r == cuda::CUDA_SUCCESS) return true;
  *pointer = 0;
  ::logError("Denoiser CUDA Error #%d (%s)", r, what);
  return false;
}

}  // namespace

std::atomic<bool> DenoiserOptix::cudaWarningLogged{false};

// Tears down in reverse order of creation. The library goes last because the function table used
// by the calls above points into it.
DenoiserOptix::~DenoiserOptix() {
  freeBuffers();
  if (denoiser) optix.optixDenoiserDestroy(denoiser);
  if (optixContext) optix.optixDeviceContextDestroy(optixContext);
  if (optixLibrary) closeOptix(optixLibrary);
}

uint32_t DenoiserOptix::driverVersion() { return nvapi::driverVersion(); }

// Upscaling is decided first and ignores the legacy flag. A temporal legacy denoiser gets the
// plain temporal kind for the final frame only; its other frames use the temporal AOV kind.
int32_t DenoiserOptix::modelKind(bool temporalFlag, bool legacyFlag, bool finalFrame, bool upscale2x) {
  if (upscale2x)
    return temporalFlag ? OPTIX_DENOISER_MODEL_KIND_TEMPORAL_UPSCALE2X : OPTIX_DENOISER_MODEL_KIND_UPSCALE2X;
  if (!temporalFlag) return legacyFlag ? OPTIX_DENOISER_MODEL_KIND_HDR : OPTIX_DENOISER_MODEL_KIND_AOV;
  return legacyFlag && finalFrame ? OPTIX_DENOISER_MODEL_KIND_TEMPORAL : OPTIX_DENOISER_MODEL_KIND_TEMPORAL_AOV;
}

bool DenoiserOptix::init(Device* d, int temporalFlag) {
  initialised = true;
  device = d;
  wrapper = d ? d->directWrapper : nullptr;
  temporal = temporalFlag;
  if (!loadCuda()) {
    // The exchange tests and sets the flag in one step, so two instances failing at the same time
    // still log one warning.
    if (!cudaWarningLogged.exchange(true))
      ::logWarning("Failed to load CUDA dll. NVIDIA OptiX AI denoiser will not be available.");
    return false;
  }
  // Keeps the major part only: 53512 becomes 535, the form addUserModel compares.
  driverMajor = driverVersion() / 100;
  CudaContextGuard guard(cu, context);
  const OptixResult loaded = openOptix(optix, &optixLibrary);
  if (loaded != OPTIX_SUCCESS) {
    optixLibrary = nullptr;
    ::logError("Optix Denoiser Error #%d (%s)", loaded, "Optix initialization");
    return false;
  }
  // Level 2 asks OptiX for fatal and error messages only.
  const OptixDeviceContextOptions options{&DenoiserOptix::logCallback, this, 2};
  if (optixFailed(optix.optixDeviceContextCreate(context, &options, &optixContext), "optixDeviceContextCreate")) {
    optixContext = nullptr;
    return false;
  }
  importFence();
  return createModel(false, false);
}

bool DenoiserOptix::isAvailable() const { return cudaOrdinal >= 0 && optixContext && denoiser; }

bool DenoiserOptix::createModel(bool finalFrame, bool upscale2x) {
  // The flags are stored before anything can fail, because resize compares against them and
  // addUserModel rebuilds the model from them.
  finalFlag = finalFrame;
  upscaleFlag = upscale2x;
  if (!optixContext) return false;
  if (denoiser) optix.optixDenoiserDestroy(denoiser);
  denoiser = nullptr;
  modelKindNow = modelKind(temporal != 0, legacy, finalFrame, upscale2x);
  // Supplied weights are used for any upscaling kind, but a legacy denoiser without upscaling
  // stays on the built-in network. If OptiX rejects the weights the method fails; it does not go
  // on to the built-in model.
  if (auto it = userModels.find(modelKindNow); it != userModels.end() && (upscale2x || !legacy)) {
    if (optix.optixDenoiserCreateWithUserModel(optixContext, it->second.data(), it->second.size(), &denoiser) !=
        OPTIX_SUCCESS) {
      denoiser = nullptr;
      return false;
    }
    if (denoiser) {
      builtInModel = false;
      return true;
    }
  }
  // Both options are on, declaring the albedo and normal guides that denoise fills in.
  const OptixDenoiserOptions options{1, 1};
  builtInModel = true;
  if (optix.optixDenoiserCreate(optixContext, OptixDenoiserModelKind(modelKindNow), &options, &denoiser) !=
      OPTIX_SUCCESS) {
    denoiser = nullptr;
    return false;
  }
  return denoiser != nullptr;
}

bool DenoiserOptix::addUserModel(const void* bytes, size_t size, int32_t kind) {
  if (driverMajor < 535 || driverMajor > 549) return false;
  if (isTemporalKind(kind) != (temporal != 0)) return false;
  const auto* first = static_cast<const uint8_t*>(bytes);
  userModels[kind].assign(first, first + size);
  // Weights for the kind in use take effect at once; those for other kinds wait until createModel
  // selects that kind.
  if (kind == modelKindNow) {
    CudaContextGuard guard(cu, context);
    createModel(finalFlag, upscaleFlag);
  }
  return true;
}

// Returns the instance to its state before resize, keeping the model and context. Each pointer is
// zeroed once freed, so a second call frees nothing twice.
void DenoiserOptix::freeBuffers() {
  if (!device || !cudaLoaded()) return;
  if (wrapper) {
    // Pending D3D12 work is submitted and finished, and CUDA is synchronised below, before memory
    // that either side may still be using is released.
    wrapper->execute();
    wrapper->waitForIdle();
  }
  CudaContextGuard guard(cu, context);
  cu.cuCtxSynchronize();
  freeImports();
  clearInputSets(inputSets);
  for (cuda::CUdeviceptr* p : {&intensityBuffer, &stateBuffer, &guideBuffers[0], &guideBuffers[1]})
    if (*p) cu.cuMemFree_v2(*p), *p = 0;
  // Lent scratch is only forgotten here; freeing it is up to its owner.
  if (scratchBuffer && !scratchLent) cu.cuMemFree_v2(scratchBuffer);
  scratchBuffer = 0;
  scratchLent = false;
  stateSize = scratchSize = guidePixelSize = 0;
  errorLatch = false;
}

bool DenoiserOptix::resize(bool finalFrame, bool upscale2x, int w, int h, void* sharedScratch,
                           uint64_t sharedScratchBytes) {
  if (!isAvailable()) return false;
  freeBuffers();
  width = w;
  height = h;
  // The product is taken in 64 bits because 50000 x 50000 overflows an int. An empty size succeeds
  // with nothing allocated, and denoise then refuses to run because stateBuffer is 0.
  if (int64_t(w) * h < 1) return true;
  if (!cudaLoaded()) return false;
  CudaContextGuard guard(cu, context);
  // The model must be switched before the query below, since the memory needs depend on the
  // denoiser.
  if ((finalFrame != finalFlag || upscale2x != upscaleFlag) && !createModel(finalFrame, upscale2x)) return false;
  OptixDenoiserSizes sizes{};
  if (optixFailed(optix.optixDenoiserComputeMemoryResources(denoiser, unsigned(w), unsigned(h), &sizes),
                  "optixDenoiserComputeMemoryResources"))
    return false;
  stateSize = sizes.stateSizeInBytes;
  // The size without overlap suffices because denoise passes the whole image as one tile at offset
  // 0, 0.
  scratchSize = sizes.withoutOverlapScratchSizeInBytes;
  guidePixelSize = sizes.internalGuideLayerPixelSizeInBytes;
  // Four bytes hold the single float that optixDenoiserComputeIntensity writes.
  if (!allocate(cu, &intensityBuffer, 4, "CUDA allocate intensity")) return false;
  if (!allocate(cu, &stateBuffer, stateSize, "CUDA allocate state buffer")) return false;
  // A lent buffer smaller than this instance's scratch would be overrun.
  if (sharedScratch && sharedScratchBytes >= scratchSize) {
    scratchBuffer = cuda::CUdeviceptr(reinterpret_cast<uintptr_t>(sharedScratch));
    scratchLent = true;
  } else if (!allocate(cu, &scratchBuffer, scratchSize, "CUDA allocate scratch buffer")) {
    return false;
  }
  if (guidePixelSize) {
    // The guide layers have output size, and upscaling doubles both sides: a 960 x 540 input needs
    // 4 x 518400 = 2073600 pixels in each of the two buffers.
    const uint64_t bytes = uint64_t(upscale2x ? 4 : 1) * uint64_t(w) * uint64_t(h) * guidePixelSize;
    for (cuda::CUdeviceptr& g : guideBuffers)
      if (!allocate(cu, &g, bytes, "CUDA allocate internal guide buffer")) return false;
  }
  return !optixFailed(optix.optixDenoiserSetup(denoiser, stream, unsigned(w), unsigned(h), stateBuffer, stateSize,
                                               scratchBuffer, scratchSize),
                      "optixDenoiserSetup");
}

// Exposes the scratch so that another instance can receive it in resize. The lender must outlive
// that use, and the size is 0 when there is no buffer.
bool DenoiserOptix::getScratchBuffer(void** scratch, uint64_t* bytes) {
  if (scratch) *scratch = reinterpret_cast<void*>(uintptr_t(scratchBuffer));
  if (bytes) *bytes = scratchBuffer ? scratchSize : 0;
  return scratchBuffer != 0;
}

void DenoiserOptix::inputSizeForOutput(int outputWidth, int outputHeight, int* inputWidth, int* inputHeight) const {
  *inputWidth = outputWidth / 2;
  *inputHeight = outputHeight / 2;
}

// Asks OptiX for the sizes without allocating. Shared scratch is left out because its owner pays
// for it, and the final factor 2 counts both guide buffers.
int64_t DenoiserOptix::estimateMemory(bool upscale2x, int w, int h, bool scratchShared) const {
  if (!isAvailable() || !denoiser) return 0;
  CudaContextGuard guard(cu, context);
  OptixDenoiserSizes sizes{};
  if (optixFailed(optix.optixDenoiserComputeMemoryResources(denoiser, unsigned(w), unsigned(h), &sizes),
                  "optixDenoiserComputeMemoryResources"))
    return 0;
  int64_t bytes = int64_t(sizes.stateSizeInBytes);
  if (!scratchShared) bytes += int64_t(sizes.withoutOverlapScratchSizeInBytes);
  if (sizes.internalGuideLayerPixelSizeInBytes)
    bytes += int64_t(upscale2x ? 4 : 1) * w * h * int64_t(sizes.internalGuideLayerPixelSizeInBytes) * 2;
  return bytes;
}

int64_t DenoiserOptix::memoryUsage() const {
  return int64_t(stateSize) + (scratchLent ? 0 : int64_t(scratchSize)) + (optixContext ? kContextBytes : 0);
}

void DenoiserOptix::setInputs(Texture* color, Texture* albedo, Texture* normal, Texture* flow) {
  if (!cudaLoaded() || !color || !color->resource) return;
  Texture* inputs[4] = {color, albedo, normal, flow};
  // Motion is bound only for a temporal denoiser that was given a flow texture; otherwise the
  // fourth slot is left out.
  const int count = temporal && flow ? 4 : 3;
  CudaContextGuard guard(cu, context);
  bindInputSets(inputSets, inputs, count,
                [this](const Texture& t, CudaSharedBuffer* out) { importResource(t, out); });
}

OptixImage2D DenoiserOptix::imageOf(const CudaSharedBuffer& record) {
  OptixImage2D image{};
  const Texture& t = record.texture;
  if (!t.resource || t.format != DXGI_FORMAT_UNKNOWN) return image;
  image.data = record.address;
  image.width = unsigned(t.width);
  image.height = unsigned(t.height);
  // The channels field serves as bytes per pixel here: 8 means four halves and any other value
  // four floats. A row of 1920 pixels at 8 bytes takes 15360 bytes.
  image.pixelStrideInBytes = unsigned(t.channels);
  image.rowStrideInBytes = unsigned(t.channels) * unsigned(t.width);
  image.format = t.channels == 8 ? OPTIX_PIXEL_FORMAT_HALF4 : OPTIX_PIXEL_FORMAT_FLOAT4;
  return image;
}

bool DenoiserOptix::denoise(Texture* output, Texture* reference, int, int temporalMode) {
  // Needs a successful resize with a non-empty size, and then setInputs to select an input set.
  if (!stateBuffer || !scratchBuffer || currentInputSet < 0 || !output) return false;
  handToCuda(output);
  CudaContextGuard guard(cu, context);
  CudaSharedBuffer out, previous;
  importResource(*output, &out);
  if (temporal && reference) importResource(*reference, &previous);
  const CudaSharedBuffer* set = inputSets[currentInputSet];
  const OptixDenoiserParams params{0, intensityBuffer, 0.0f, 0, temporalMode != 0 ? 1u : 0u};
  OptixDenoiserGuideLayer guide{};
  guide.albedo = imageOf(set[1]);
  guide.normal = imageOf(set[2]);
  if (temporal) {
    guide.flow = imageOf(set[3]);
    // imageOf labels an 8-byte pixel as four halves, while motion is two floats in the same 8
    // bytes.
    if (guide.flow.data) guide.flow.format = OPTIX_PIXEL_FORMAT_FLOAT2;
    if (guideBuffers[0]) {
      // The buffers swap roles, so the layer written last time is read as the previous one: index
      // 0 becomes 1, writing buffer 1 and reading buffer 0. Other mode values leave the roles as
      // they are.
      if (temporalMode == 1) guideIndex ^= 1;
      const unsigned scale = upscaleFlag ? 2 : 1;
      for (OptixImage2D* g : {&guide.outputInternalGuideLayer, &guide.previousOutputInternalGuideLayer}) {
        g->width = scale * guide.albedo.width;
        g->height = scale * guide.albedo.height;
        g->pixelStrideInBytes = unsigned(guidePixelSize);
        g->rowStrideInBytes = g->pixelStrideInBytes * g->width;
        g->format = OPTIX_PIXEL_FORMAT_INTERNAL_GUIDE_LAYER;
      }
      guide.outputInternalGuideLayer.data = guideBuffers[guideIndex];
      guide.previousOutputInternalGuideLayer.data = guideBuffers[guideIndex ^ 1];
    }
  }
  OptixDenoiserLayer layer{};
  layer.input = imageOf(set[0]);
  if (temporal) layer.previousOutput = imageOf(previous);
  layer.output = imageOf(out);
  // Fills the intensity that params points to. It is queued on the same stream, so it completes
  // before the invocation reads it.
  optix.optixDenoiserComputeIntensity(denoiser, stream, &layer.input, intensityBuffer, scratchBuffer, scratchSize);
  const OptixResult r = optix.optixDenoiserInvoke(denoiser, stream, &params, stateBuffer, stateSize, &guide, &layer, 1,
                                                  0, 0, scratchBuffer, scratchSize);
  // Runs even when the invocation failed, so that D3D12 gets the shared resources back either way.
  handToD3D12();
  // The latch keeps a failure that repeats each frame to one log line until freeBuffers clears it.
  if (r != OPTIX_SUCCESS && !errorLatch) {
    ::logError("Optix Denoiser Error #%d (%s)", r, "optixDenoiserInvoke");
    errorLatch = true;
  }
  return r == OPTIX_SUCCESS;
}

void DenoiserOptix::logCallback(unsigned level, const char* tag, const char* message, void*) {
  if (level == 1)
    ::logError("Optix FATAL [%s]: %s", tag, message);
  else if (level == 2)
    ::logError("Optix [%s]: %s", tag, message);
  else if (level == 3)
    ::logWarning("Optix [%s]: %s", tag, message);
  else
    ::logDebug("Optix [%s]: %s", tag, message);
}

}  // namespace zvdx
