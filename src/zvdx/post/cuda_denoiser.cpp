/*
 * Connects D3D12 buffers and queue submissions with a CUDA stream on the same adapter, and
 * supplies default behaviour for the virtual denoiser calls. loadCuda comes first, since the
 * imports need its driver table and context. Imported buffers are then cached by resource pointer,
 * while handToCuda and handToD3D12 bracket the stream's work with waits and signals on one shared
 * fence. Code that maps or frees memory runs with the context made current by a CudaContextGuard.
 */
#include "zvdx/post/cuda_denoiser.h"

#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_fence.h"
#include "platform/win32/win32_sync.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"

namespace zvdx {

namespace {

// Where a caller drops the result, as in the hand-overs, the call serves only to log the failure.
bool cudaFailed(cuda::CUresult r, const char* call) {
  if (r == cuda::CUDA_SUCCESS) return false;
  ::logError("Denoiser CUDA Error #%d (%s)", r, call);
  return true;
}

}  // namespace

// A null context or an unloaded driver table makes the guard do nothing, so callers can create one
// unconditionally. The driver is held by reference and must outlive the guard.
CudaContextGuard::CudaContextGuard(const cuda::Driver& driver, cuda::CUcontext context)
    : m_driver(driver), m_active(context != nullptr && driver.cuCtxPushCurrent_v2 != nullptr) {
  if (m_active) m_driver.cuCtxPushCurrent_v2(context);
}

CudaContextGuard::~CudaContextGuard() {
  if (!m_active) return;
  cuda::CUcontext popped = nullptr;
  m_driver.cuCtxPopCurrent_v2(&popped);
}

// The library goes last because the calls before it run through pointers into it. Cached imports
// are not freed here: a derived class does that with freeImports in its own destructor, while the
// context still exists.
CudaDenoiser::~CudaDenoiser() {
  if (cudaLibrary) {
    if (semaphore) cu.cuDestroyExternalSemaphore(semaphore);
    if (stream) cu.cuStreamDestroy_v2(stream);
    // The ordinal is set only after the context was retained, so this releases exactly that one
    // reference.
    if (cudaOrdinal >= 0 && context) cu.cuDevicePrimaryCtxRelease(cudaDevice);
    closeCudaDriver(cudaLibrary);
  }
}

bool CudaDenoiser::init(Device* d, int temporalFlag) {
  initialised = true;
  device = d;
  temporal = temporalFlag;
  return isAvailable();
}

bool CudaDenoiser::resize(bool, bool, int w, int h, void*, uint64_t) {
  // Handled before the availability check, so that a release succeeds even on a denoiser that
  // never became available.
  if (w == 0 && h == 0) {
    width = height = 0;
    return true;
  }
  if (!isAvailable()) return false;
  width = w;
  height = h;
  return true;
}

bool CudaDenoiser::getScratchBuffer(void** scratch, uint64_t* bytes) {
  if (scratch) *scratch = nullptr;
  if (bytes) *bytes = 0;
  return isAvailable();
}

void CudaDenoiser::inputSizeForOutput(int outputWidth, int outputHeight, int* inputWidth, int* inputHeight) const {
  *inputWidth = outputWidth;
  *inputHeight = outputHeight;
}

void CudaDenoiser::setInputs(Texture*, Texture*, Texture*, Texture*) {}

bool CudaDenoiser::denoise(Texture*, Texture*, int, int) { return false; }

int64_t CudaDenoiser::estimateMemory(bool, int, int, bool) const { return 0; }

bool CudaDenoiser::createModel(bool finalFrame, bool upscale2x) {
  finalFlag = finalFrame;
  upscaleFlag = upscale2x;
  return true;
}

// A failure part-way leaves the members set so far in place, and the destructor uses them to undo
// just those steps.
bool CudaDenoiser::loadCuda() {
  if (!device || !device->device) return false;
  win32::HMODULE module = nullptr;
  cuda::Driver d{};
  if (!openCudaDriver(d, &module)) return false;
  cu = d;
  cudaLibrary = module;
  if (cudaFailed(cu.cuInit(0), "cuInit")) return false;
  const LUID luid = device->device->GetAdapterLuid();
  int count = 0;
  if (cudaFailed(cu.cuDeviceGetCount(&count), "cuDeviceGetCount")) return false;
  int chosen = -1;
  cuda::CUdevice chosenDevice = 0;
  for (int i = 0; i < count && chosen < 0; ++i) {
    cuda::CUdevice dev = 0;
    if (cudaFailed(cu.cuDeviceGet(&dev, i), "cuDeviceGet")) return false;
    char id[8] = {};
    unsigned nodeMask = 0;
    if (cudaFailed(cu.cuDeviceGetLuid(id, &nodeMask, dev), "cuDeviceGetLuid")) return false;
    // The LUID is compared byte for byte because CUDA's device order need not match that of the
    // adapters, and shared memory has to be opened on the GPU that owns it.
    if (std::memcmp(id, &luid, sizeof id) == 0) {
      chosen = i;
      chosenDevice = dev;
    }
  }
  if (chosen < 0) return false;
  if (cudaFailed(cu.cuDevicePrimaryCtxRetain(&context, chosenDevice), "cuDevicePrimaryCtxRetain")) return false;
  cudaOrdinal = chosen;
  cudaDevice = chosenDevice;
  cuda::CUresult r;
  {
    // Retaining the primary context does not make it current, and a stream is created in the
    // current context.
    CudaContextGuard guard(cu, context);
    r = cu.cuStreamCreate(&stream, 0);
  }
  return !cudaFailed(r, "fcuStreamCreate");
}

// The caller owns the returned handle and closes it after the import.
void* CudaDenoiser::shareResource(ID3D12Resource* resource) {
  HANDLE handle = nullptr;
  const HRESULT hr = device->device->CreateSharedHandle(resource, nullptr, GENERIC_ALL, nullptr, &handle);
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, "zvdx::CudaDenoiser::importResource", __LINE__);
    return nullptr;
  }
  return handle;
}

// The caller must have the CUDA context current. A null resource is never cached, so its lookup
// misses and the check below rejects it.
bool CudaDenoiser::importResource(const Texture& texture, CudaSharedBuffer* out) {
  const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(texture.resource.get()));
  if (auto it = sharedBuffers.find(key); it != sharedBuffers.end()) {
    *out = it->second;
    return true;
  }
  if (!texture.resource || !cudaLoaded()) return false;
  const D3D12_RESOURCE_DESC desc = texture.resource->GetDesc();
  // The driver needs the size of the allocation, not of the buffer: with the usual 64 KB
  // alignment, 100000 bytes occupy 131072.
  const uint64_t bytes = device->device->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes;
  void* handle = shareResource(texture.resource.get());
  if (!handle) return false;
  cuda::CUDA_EXTERNAL_MEMORY_HANDLE_DESC memoryDesc{cuda::CU_EXTERNAL_MEMORY_HANDLE_TYPE_D3D12_RESOURCE, handle,
                                                    bytes, cuda::CUDA_EXTERNAL_MEMORY_DEDICATED};
  CudaSharedBuffer shared;
  shared.texture = texture;
  cuda::CUresult r = cu.cuImportExternalMemory(&shared.memory, &memoryDesc);
  if (!cudaFailed(r, "cuImportExternalMemory")) {
    const cuda::CUDA_EXTERNAL_MEMORY_BUFFER_DESC bufferDesc{0, bytes, 0};
    r = cu.cuExternalMemoryGetMappedBuffer(&shared.address, shared.memory, &bufferDesc);
    if (cudaFailed(r, "cuExternalMemoryGetMappedBuffer")) {
      // `r` keeps the mapping error, so the function still closes the handle below and then
      // returns false.
      cu.cuDestroyExternalMemory(shared.memory);
      shared.memory = nullptr;
    }
  }
  // Importing an NT handle does not take ownership of it, so it is closed on success and failure
  // alike.
  win32::CloseHandle(handle);
  if (r != cuda::CUDA_SUCCESS) return false;
  // Only complete imports are cached; a failed one is tried again on the next call.
  sharedBuffers[key] = shared;
  *out = shared;
  return true;
}

bool CudaDenoiser::importFence() {
  if (!cudaLoaded() || !wrapper) return false;
  HANDLE handle = wrapper->getSharedFenceHandle();
  if (!handle) return false;
  const cuda::CUDA_EXTERNAL_SEMAPHORE_HANDLE_DESC desc{cuda::CU_EXTERNAL_SEMAPHORE_HANDLE_TYPE_D3D12_FENCE, handle, 0};
  const cuda::CUresult r = cu.cuImportExternalSemaphore(&semaphore, &desc);
  win32::CloseHandle(handle);
  return !cudaFailed(r, "cuImportExternalSemaphore");
}

// Stream work queued after this call starts once the submission has finished on the GPU, without
// blocking the CPU. The transition has to be recorded before execute to be part of that
// submission.
void CudaDenoiser::handToCuda(Texture* output) {
  if (output && output->resource && output->state != D3D12_RESOURCE_STATE_COMMON) {
    wrapper->transition(output->resource.get(), output->state, D3D12_RESOURCE_STATE_COMMON);
    output->state = D3D12_RESOURCE_STATE_COMMON;
  }
  handOverValue = wrapper->execute();
  const cuda::CUDA_EXTERNAL_SEMAPHORE_PARAMS wait{handOverValue};
  cudaFailed(cu.cuWaitExternalSemaphoresAsync(&semaphore, &wait, 1, stream), "cuWaitExternalSemaphoresAsync");
}

// Pairs with the handToCuda before it: if that handed over value 41, the stream signals 42 and the
// queue waits for 42. Fence values must keep rising, so 42 is also recorded as the wrapper's last
// signalled value.
void CudaDenoiser::handToD3D12() {
  const uint64_t next = handOverValue + 1;
  const cuda::CUDA_EXTERNAL_SEMAPHORE_PARAMS signal{next};
  cudaFailed(cu.cuSignalExternalSemaphoresAsync(&semaphore, &signal, 1, stream), "cuSignalExternalSemaphoresAsync");
  wrapper->lastSignalledValue = next;
  wrapper->queue->Wait(wrapper->fence.get(), next);
}

// The context must be current and neither the queue nor the stream may still use the buffers. Each
// mapping is freed before the memory object it came from.
void CudaDenoiser::freeImports() {
  if (cudaLoaded())
    for (auto& [key, shared] : sharedBuffers)
      if (shared.memory) {
        cu.cuMemFree_v2(shared.address);
        cu.cuDestroyExternalMemory(shared.memory);
      }
  sharedBuffers.clear();
}

// The sets hold copies of cache records, so they are cleared along with the cache to leave no
// stale addresses. The index of -1 marks that nothing is bound.
void CudaDenoiser::clearInputSets(CudaSharedBuffer (&sets)[2][4]) {
  for (auto& set : sets)
    for (CudaSharedBuffer& record : set) record = CudaSharedBuffer();
  currentInputSet = -1;
}

}  // namespace zvdx
