#pragma once
// The interface post-processing holds its AI denoisers by, and what both need
// to run GPU compute work on the adapter that renders: the compute driver
// loaded at run time, the device whose LUID is the adapter's, its primary
// context and a stream, a semaphore on the device's shared fence and a cache
// of D3D12 buffers mapped into the driver. Without the vendor's driver every
// step fails quietly and the denoisers report themselves unavailable.
#include <cstdint>
#include <unordered_map>

#include "platform/nvidia/cuda_driver.h"
#include "zvdx/device/texture.h"

namespace zvdx {

class CommandWrapper;
class Device;

// A D3D12 buffer as a consumer reaches it: a device pointer, or a library buffer.
struct CudaSharedBuffer {
  Texture texture;
  cuda::CUexternalMemory memory = nullptr;
  uint64_t address = 0;
};

// Pops the context on every exit path unless dismissed.
class CudaContextGuard {
 public:
  CudaContextGuard(const cuda::Driver& driver, cuda::CUcontext context);
  ~CudaContextGuard();
  CudaContextGuard(const CudaContextGuard&) = delete;
  CudaContextGuard& operator=(const CudaContextGuard&) = delete;
  void dismiss() { m_active = false; }

 private:
  const cuda::Driver& m_driver;
  bool m_active;
};

class CudaDenoiser {
 public:
  CudaDenoiser() = default;
  virtual ~CudaDenoiser();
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
  virtual void inputSizeForOutput(int outputWidth, int outputHeight, int* inputWidth, int* inputHeight) const;
  // `flow` is null for the static denoisers.
  virtual void setInputs(Texture* color, Texture* albedo, Texture* normal, Texture* flow);
  // temporalMode 0 static, 1 first temporal frame, 2 following frames.
  virtual bool denoise(Texture* output, Texture* reference, int sampleCount, int temporalMode);
  virtual int64_t estimateMemory(bool upscale2x, int width, int height, bool scratchShared) const;
  virtual int64_t memoryUsage() const { return 0; }
  virtual bool createModel(bool finalFrame, bool upscale2x);

  // Loads the driver and selects the device of the renderer's adapter; false
  // without a message when the driver or such a device is missing.
  bool loadCuda();
  bool cudaLoaded() const { return cudaLibrary != nullptr && context != nullptr; }
  // Maps a D3D12 buffer into the driver once; later calls answer the cache.
  bool importResource(const Texture& texture, CudaSharedBuffer* out);
  // Imports the device's shared fence as the semaphore of the hand-overs.
  bool importFence();
  // The D3D12 side of a hand-over: the output to COMMON, a submission, the
  // stream waiting for its fence value.
  void handToCuda(Texture* output);
  // The stream signals the next fence value and the queue waits for it.
  void handToD3D12();
  // Frees every import and clears the map.
  void freeImports();
  size_t importCount() const { return sharedBuffers.size(); }

  bool initialised = false;  // init was called
  int32_t temporal = 0;
  int32_t width = 0;  // of the last accepted resize
  int32_t height = 0;

  Device* device = nullptr;
  CommandWrapper* wrapper = nullptr;
  win32::HMODULE cudaLibrary = nullptr;
  cuda::Driver cu{};
  int32_t cudaOrdinal = -1;
  cuda::CUdevice cudaDevice = 0;
  cuda::CUcontext context = nullptr;
  cuda::CUstream stream = nullptr;
  cuda::CUexternalSemaphore semaphore = nullptr;
  bool errorLatch = false;
  int32_t currentInputSet = -1;
  bool upscaleFlag = false;
  bool finalFlag = false;
  uint64_t handOverValue = 0;  // the fence value D3D12 handed to the stream
  std::unordered_map<uint64_t, CudaSharedBuffer> sharedBuffers;
  // How the driver library is let go; set with it, since destructors cannot
  // reach a test's override.
  void (*closeCudaDriver)(win32::HMODULE module) = [](win32::HMODULE m) { win32::FreeLibrary(m); };

 protected:
  // The driver library; tests hand in a double.
  virtual bool openCudaDriver(cuda::Driver& out, win32::HMODULE* module) { return cuda::openDriver(out, module); }
  // A shared NT handle of a resource (the software device shares fences only;
  // tests hand in another handle). Null on failure, reported.
  virtual void* shareResource(ID3D12Resource* resource);
  // Binds the colour of this frame into one of two input sets of `count`
  // records each (colour, albedo, normal[, flow]); `import` maps one record.
  template <class Import>
  void bindInputSets(CudaSharedBuffer (&sets)[2][4], Texture* const* inputs, int count, Import import);
  void clearInputSets(CudaSharedBuffer (&sets)[2][4]);
};

template <class Import>
void CudaDenoiser::bindInputSets(CudaSharedBuffer (&sets)[2][4], Texture* const* inputs, int count, Import import) {
  ID3D12Resource* color = inputs[0]->resource.get();
  int set = -1;
  for (int s = 0; s < 2; ++s)
    if (sets[s][0].texture.resource && sets[s][0].texture.resource.get() == color) set = s;
  if (set < 0) {
    set = sets[0][0].texture.resource ? 1 : 0;
    for (int k = 0; k < count; ++k) import(*inputs[k], &sets[set][k]);
    currentInputSet = set;
    return;
  }
  currentInputSet = set;
  // The normal buffer alternates with the frame slot while the colour did not yet.
  if (!sets[1][0].texture.resource && sets[0][2].texture.resource.get() != inputs[2]->resource.get()) {
    sets[1][0] = sets[0][0];
    sets[1][1] = sets[0][1];
    if (count > 3) sets[1][3] = sets[0][3];
    import(*inputs[2], &sets[1][2]);
    currentInputSet = 1;
  }
}

}  // namespace zvdx
