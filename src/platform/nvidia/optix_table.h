#pragma once
// The vendor's AI denoiser library as the OptiX denoiser calls it: a function
// table of ABI version 60 handed out by the library's `optixQueryFunctionTable`.
// On this machine no library loads, so `optix::openLibrary` answers
// OPTIX_ERROR_LIBRARY_NOT_FOUND and the table is never queried.
#include <cstddef>
#include <cstdint>

#include "platform/nvidia/cuda_driver.h"

using OptixResult = int32_t;
inline constexpr OptixResult OPTIX_SUCCESS = 0;
inline constexpr OptixResult OPTIX_ERROR_LIBRARY_NOT_FOUND = 7804;
inline constexpr OptixResult OPTIX_ERROR_ENTRY_SYMBOL_NOT_FOUND = 7805;

struct OptixDeviceContext_t;
struct OptixDenoiser_t;
using OptixDeviceContext = OptixDeviceContext_t*;
using OptixDenoiser = OptixDenoiser_t*;

using OptixLogCallback = void (*)(unsigned level, const char* tag, const char* message, void* data);

struct OptixDeviceContextOptions {
  OptixLogCallback logCallbackFunction;
  void* logCallbackData;
  int logCallbackLevel;
};

enum OptixDenoiserModelKind : int32_t {
  OPTIX_DENOISER_MODEL_KIND_HDR = 8995,
  OPTIX_DENOISER_MODEL_KIND_AOV = 8996,
  OPTIX_DENOISER_MODEL_KIND_TEMPORAL = 8997,
  OPTIX_DENOISER_MODEL_KIND_TEMPORAL_AOV = 8998,
  OPTIX_DENOISER_MODEL_KIND_UPSCALE2X = 8999,
  OPTIX_DENOISER_MODEL_KIND_TEMPORAL_UPSCALE2X = 9000,
};

struct OptixDenoiserOptions {
  unsigned guideAlbedo;
  unsigned guideNormal;
};

struct OptixDenoiserSizes {
  size_t stateSizeInBytes;
  size_t withOverlapScratchSizeInBytes;
  size_t withoutOverlapScratchSizeInBytes;
  unsigned overlapWindowSizeInPixels;
  size_t computeAverageColorSizeInBytes;
  size_t computeIntensitySizeInBytes;
  size_t internalGuideLayerPixelSizeInBytes;
};

enum OptixPixelFormat : int32_t {
  OPTIX_PIXEL_FORMAT_HALF4 = 0x2203,
  OPTIX_PIXEL_FORMAT_FLOAT2 = 0x2205,
  OPTIX_PIXEL_FORMAT_FLOAT4 = 0x2207,
  OPTIX_PIXEL_FORMAT_INTERNAL_GUIDE_LAYER = 0x2209,
};

struct OptixImage2D {
  cuda::CUdeviceptr data;
  unsigned width;
  unsigned height;
  unsigned rowStrideInBytes;
  unsigned pixelStrideInBytes;
  OptixPixelFormat format;
};

struct OptixDenoiserParams {
  unsigned denoiseAlpha;
  cuda::CUdeviceptr hdrIntensity;
  float blendFactor;
  cuda::CUdeviceptr hdrAverageColor;
  unsigned temporalModeUsePreviousLayers;
};

struct OptixDenoiserGuideLayer {
  OptixImage2D albedo;
  OptixImage2D normal;
  OptixImage2D flow;
  OptixImage2D previousOutputInternalGuideLayer;
  OptixImage2D outputInternalGuideLayer;
};

struct OptixDenoiserLayer {
  OptixImage2D input;
  OptixImage2D previousOutput;
  OptixImage2D output;
};

// The entries the denoiser calls, at the places the ABI puts them; the rest
// of the 344 bytes are entries it never calls.
struct OptixFunctionTable {
  void* unused0[4];
  OptixResult (*optixDeviceContextCreate)(cuda::CUcontext context, const OptixDeviceContextOptions* options,
                                          OptixDeviceContext* out);
  OptixResult (*optixDeviceContextDestroy)(OptixDeviceContext context);
  void* unused1[29];
  OptixResult (*optixDenoiserCreate)(OptixDeviceContext context, OptixDenoiserModelKind kind,
                                     const OptixDenoiserOptions* options, OptixDenoiser* out);
  OptixResult (*optixDenoiserDestroy)(OptixDenoiser denoiser);
  OptixResult (*optixDenoiserComputeMemoryResources)(OptixDenoiser denoiser, unsigned width, unsigned height,
                                                     OptixDenoiserSizes* sizes);
  OptixResult (*optixDenoiserSetup)(OptixDenoiser denoiser, cuda::CUstream stream, unsigned width, unsigned height,
                                    cuda::CUdeviceptr state, size_t stateSize, cuda::CUdeviceptr scratch,
                                    size_t scratchSize);
  OptixResult (*optixDenoiserInvoke)(OptixDenoiser denoiser, cuda::CUstream stream,
                                     const OptixDenoiserParams* params, cuda::CUdeviceptr state, size_t stateSize,
                                     const OptixDenoiserGuideLayer* guide, const OptixDenoiserLayer* layers,
                                     unsigned layerCount, unsigned offsetX, unsigned offsetY,
                                     cuda::CUdeviceptr scratch, size_t scratchSize);
  OptixResult (*optixDenoiserComputeIntensity)(OptixDenoiser denoiser, cuda::CUstream stream,
                                               const OptixImage2D* input, cuda::CUdeviceptr intensity,
                                               cuda::CUdeviceptr scratch, size_t scratchSize);
  void* unused2[1];
  OptixResult (*optixDenoiserCreateWithUserModel)(OptixDeviceContext context, const void* data, size_t bytes,
                                                  OptixDenoiser* out);
};
static_assert(sizeof(OptixFunctionTable) == 344);

namespace optix {

inline constexpr unsigned kAbiVersion = 60;
// The library file looked for in the system folder; tests point it elsewhere.
extern const char* libraryName;

// Loads the library, asks it for the table of ABI version 60 and fills
// `table`. OPTIX_SUCCESS, or OPTIX_ERROR_LIBRARY_NOT_FOUND when no library
// loads, OPTIX_ERROR_ENTRY_SYMBOL_NOT_FOUND without the query entry, or the
// query's own failure; nothing is kept loaded on failure.
OptixResult openLibrary(OptixFunctionTable& table, win32::HMODULE* module);

}  // namespace optix
