#pragma once
// The interface post-processing holds its AI denoisers by. The vendor
// libraries behind it are not on this machine: the base answers "not
// available" and refuses every size but the release (all zeros), so that
// every mode falls back through post-processing's own paths.
#include <cstdint>

namespace zvdx {

class Device;
struct Texture;

class CudaDenoiser {
 public:
  CudaDenoiser() = default;
  virtual ~CudaDenoiser() = default;
  CudaDenoiser(const CudaDenoiser&) = delete;
  CudaDenoiser& operator=(const CudaDenoiser&) = delete;

  // `temporal` 1 makes the temporal variant. False when the library is missing.
  virtual bool init(Device* device, int temporal);
  virtual bool isAvailable() const { return false; }
  // All zeros release the buffers (always true). `sharedScratch` is another
  // denoiser's scratch buffer to share, or null.
  virtual bool resize(bool finalFrame, bool upscale2x, int width, int height, void* sharedScratch,
                      uint64_t sharedScratchBytes);
  virtual bool getScratchBuffer(void** scratch, uint64_t* bytes);
  // The input size that 2x upscaling needs for an output: half of each dimension.
  virtual void inputSizeForOutput(int outputWidth, int outputHeight, int* inputWidth, int* inputHeight) const;
  // `flow` is null for the static denoisers.
  virtual void setInputs(Texture* color, Texture* albedo, Texture* normal, Texture* flow);
  // temporalMode 0 static, 1 first temporal frame, 2 following frames.
  virtual bool denoise(Texture* output, Texture* reference, int sampleCount, int temporalMode);
  virtual int64_t estimateMemory(bool upscale2x, int width, int height, bool scratchShared) const;

  bool initialised = false;  // init was called
  int32_t temporal = 0;
  int32_t width = 0;  // of the last accepted resize
  int32_t height = 0;
};

}  // namespace zvdx
