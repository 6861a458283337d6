#pragma once
// The Open Image Denoise denoiser: the library's "RT" filter guided by albedo
// and normals, on the adapter that renders when the library offers a device
// for it (through the compute driver, or directly on an Intel GPU), or on the
// CPU from read-back copies. It never upscales.
#include <cstdint>

#include "platform/intel/oidn.h"
#include "zvdx/post/cuda_denoiser.h"

namespace zvdx {

class DenoiserIntel : public CudaDenoiser {
 public:
  enum class Way { None, Cuda, DirectGpu, Cpu };
  static constexpr int kPixelStride = 8;
  static constexpr int kCleanAuxSamples = 20;

  DenoiserIntel() = default;
  ~DenoiserIntel() override;

  bool init(Device* device, int temporal) override;
  bool isAvailable() const override { return oidnDevice != nullptr && filter != nullptr; }
  bool resize(bool finalFrame, bool upscale2x, int width, int height, void* sharedScratch,
              uint64_t sharedScratchBytes) override;
  void setInputs(Texture* color, Texture* albedo, Texture* normal, Texture* flow) override;
  bool denoise(Texture* output, Texture* reference, int sampleCount, int temporalMode) override;
  bool createModel(bool finalFrame, bool upscale2x) override;

  // The CPU way of `denoise`: the inputs read back, filtered on mapped memory and
  // the result uploaded into `output`. False without staging buffers (only a
  // final resize makes them) or when a record does not fit them.
  bool denoiseOnCpu(Texture* output, int sampleCount);
  void releaseBuffers();
  // Shares a D3D12 buffer with the library (direct GPU way), cached.
  bool importShared(const Texture& texture, CudaSharedBuffer* out);
  static void errorCallback(void* userData, OIDNError code, const char* message);
  // Reads the device error into the latch; true when there was one.
  bool checkError();

  bool cpuMode = false;  // set before init on adapters the library cannot reach
  Way way = Way::None;
  int32_t chosenPhysical = -1;
  oidn::Library oidnLib = oidn::shippedLibrary();
  OIDNDevice oidnDevice = nullptr;
  OIDNFilter filter = nullptr;
  CudaSharedBuffer inputSets[2][4];
  // CPU way, after a final resize: colour, albedo and normal read back, and
  // the result to upload; each width x height x pixel stride bytes.
  ID3D12ResourcePtr readbackBuffers[3];
  ID3D12ResourcePtr uploadBuffer;
  uint64_t stagingBytes = 0;

 private:
  void setFilterQuality(int sampleCount);
  bool createStagingBuffers(uint64_t bytes);
  void releaseStagingBuffers();
};

}  // namespace zvdx
