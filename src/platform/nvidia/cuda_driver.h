#pragma once
// The vendor's GPU compute driver API as the AI denoisers call it: loaded at
// run time from the driver's library and reached through twenty entry points
// looked up by name. On a machine without the vendor's driver the library is
// missing, so `cuda::openDriver` fails and nothing else is ever called.
#include <cstdint>

#include "platform/win32/win32_dll.h"

struct CUstream_st;

namespace cuda {

using CUresult = int32_t;
using CUdevice = int32_t;
using CUdeviceptr = uint64_t;
struct CUctx_st;
struct CUextMemory_st;
struct CUextSemaphore_st;
using CUcontext = CUctx_st*;
using CUstream = ::CUstream_st*;
using CUexternalMemory = CUextMemory_st*;
using CUexternalSemaphore = CUextSemaphore_st*;

inline constexpr CUresult CUDA_SUCCESS = 0;
inline constexpr CUresult CUDA_ERROR_OUT_OF_MEMORY = 2;
inline constexpr CUresult CUDA_ERROR_NOT_INITIALIZED = 3;
inline constexpr CUresult CUDA_ERROR_INVALID_HANDLE = 400;

inline constexpr int CU_EXTERNAL_MEMORY_HANDLE_TYPE_D3D12_RESOURCE = 5;
inline constexpr unsigned CUDA_EXTERNAL_MEMORY_DEDICATED = 1;
inline constexpr int CU_EXTERNAL_SEMAPHORE_HANDLE_TYPE_D3D12_FENCE = 4;

struct CUDA_EXTERNAL_MEMORY_HANDLE_DESC {
  int type;
  void* handle;
  uint64_t size;
  unsigned flags;
};
struct CUDA_EXTERNAL_MEMORY_BUFFER_DESC {
  uint64_t offset;
  uint64_t size;
  unsigned flags;
};
struct CUDA_EXTERNAL_SEMAPHORE_HANDLE_DESC {
  int type;
  void* handle;
  unsigned flags;
};
// One fence value to wait for or to signal.
struct CUDA_EXTERNAL_SEMAPHORE_PARAMS {
  uint64_t fenceValue;
};

struct Driver {
  CUresult (*cuInit)(unsigned flags);
  CUresult (*cuDeviceGetCount)(int* count);
  CUresult (*cuDeviceGet)(CUdevice* device, int ordinal);
  CUresult (*cuDeviceGetLuid)(char* luid, unsigned* nodeMask, CUdevice device);
  CUresult (*cuDevicePrimaryCtxRetain)(CUcontext* context, CUdevice device);
  CUresult (*cuDevicePrimaryCtxRelease)(CUdevice device);
  CUresult (*cuCtxPushCurrent_v2)(CUcontext context);
  CUresult (*cuCtxPopCurrent_v2)(CUcontext* context);
  CUresult (*cuCtxSynchronize)();
  CUresult (*cuStreamCreate)(CUstream* stream, unsigned flags);
  CUresult (*cuStreamDestroy_v2)(CUstream stream);
  CUresult (*cuMemAlloc_v2)(CUdeviceptr* pointer, uint64_t bytes);
  CUresult (*cuMemFree_v2)(CUdeviceptr pointer);
  CUresult (*cuImportExternalMemory)(CUexternalMemory* memory, const CUDA_EXTERNAL_MEMORY_HANDLE_DESC* desc);
  CUresult (*cuExternalMemoryGetMappedBuffer)(CUdeviceptr* pointer, CUexternalMemory memory,
                                              const CUDA_EXTERNAL_MEMORY_BUFFER_DESC* desc);
  CUresult (*cuDestroyExternalMemory)(CUexternalMemory memory);
  CUresult (*cuImportExternalSemaphore)(CUexternalSemaphore* semaphore,
                                        const CUDA_EXTERNAL_SEMAPHORE_HANDLE_DESC* desc);
  CUresult (*cuDestroyExternalSemaphore)(CUexternalSemaphore semaphore);
  CUresult (*cuSignalExternalSemaphoresAsync)(const CUexternalSemaphore* semaphores,
                                              const CUDA_EXTERNAL_SEMAPHORE_PARAMS* params, unsigned count,
                                              CUstream stream);
  CUresult (*cuWaitExternalSemaphoresAsync)(const CUexternalSemaphore* semaphores,
                                            const CUDA_EXTERNAL_SEMAPHORE_PARAMS* params, unsigned count,
                                            CUstream stream);
};

// The library file looked for; tests point it elsewhere.
extern const char* libraryName;

// Loads the library with the standard search and resolves every entry point.
// False, with nothing kept loaded, when the library or any entry is missing.
bool openDriver(Driver& out, win32::HMODULE* module);

}  // namespace cuda
