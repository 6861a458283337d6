#pragma once
// The OptiX AI denoiser (A, the main one, and B, the temporal one): denoises
// and optionally upscales 2x the beauty on the adapter that renders, guided
// by albedo and normals and, temporally, by motion and the previous result.
// It runs the library's built-in networks or weights the application hands in.
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/nvidia/optix_table.h"
#include "zvdx/post/cuda_denoiser.h"

namespace zvdx {

class DenoiserOptix : public CudaDenoiser {
 public:
  // The OptiX context's own footprint, counted in memoryUsage.
  static constexpr int64_t kContextBytes = 22020096;

  DenoiserOptix() = default;
  ~DenoiserOptix() override;

  bool init(Device* device, int temporal) override;
  bool isAvailable() const override;
  bool resize(bool finalFrame, bool upscale2x, int width, int height, void* sharedScratch,
              uint64_t sharedScratchBytes) override;
  bool getScratchBuffer(void** scratch, uint64_t* bytes) override;
  void inputSizeForOutput(int outputWidth, int outputHeight, int* inputWidth, int* inputHeight) const override;
  void setInputs(Texture* color, Texture* albedo, Texture* normal, Texture* flow) override;
  bool denoise(Texture* output, Texture* reference, int sampleCount, int temporalMode) override;
  int64_t estimateMemory(bool upscale2x, int width, int height, bool scratchShared) const override;
  int64_t memoryUsage() const override;
  bool createModel(bool finalFrame, bool upscale2x) override;

  // Keeps a copy of network weights for `kind`; false outside drivers 535 to
  // 549 or for a kind of the other temporal nature.
  bool addUserModel(const void* bytes, size_t size, int32_t kind);
  virtual void freeBuffers();
  static void logCallback(unsigned level, const char* tag, const char* message, void* data);
  // The model kind for a set of flags.
  static int32_t modelKind(bool temporal, bool legacy, bool finalFrame, bool upscale2x);
  static bool isTemporalKind(int32_t kind) { return kind == 8997 || kind == 8998 || kind == 9000; }
  // The image OptiX reads of a record: empty for a texture.
  static OptixImage2D imageOf(const CudaSharedBuffer& record);

  // The missing-driver warning is logged once per process.
  static std::atomic<bool> cudaWarningLogged;

  bool legacy = false;
  int32_t referenceIndex = 0;  // the temporal reference slot B reads
  uint32_t driverMajor = 0;
  int32_t modelKindNow = -1;
  bool builtInModel = false;  // the current denoiser is a built-in one

  win32::HMODULE optixLibrary = nullptr;
  OptixFunctionTable optix{};
  OptixDeviceContext optixContext = nullptr;
  OptixDenoiser denoiser = nullptr;
  cuda::CUdeviceptr stateBuffer = 0, scratchBuffer = 0, intensityBuffer = 0;
  uint64_t stateSize = 0, scratchSize = 0;
  bool scratchLent = false;
  cuda::CUdeviceptr guideBuffers[2] = {0, 0};
  uint64_t guidePixelSize = 0;
  int32_t guideIndex = 0;
  CudaSharedBuffer inputSets[2][4];
  std::unordered_map<int32_t, std::vector<uint8_t>> userModels;
  void (*closeOptix)(win32::HMODULE module) = [](win32::HMODULE m) { win32::FreeLibrary(m); };

 protected:
  virtual OptixResult openOptix(OptixFunctionTable& table, win32::HMODULE* module) {
    return optix::openLibrary(table, module);
  }
  virtual uint32_t driverVersion();
};

}  // namespace zvdx
