/*
 * Loads the vendor's GPU query library on demand and forwards calls through function pointers
 * looked up by interface id. One process-wide record holds the module, its query function and a
 * count of initialisations, all read and changed under one mutex. Each successful NvAPI_Initialize
 * needs its own NvAPI_Unload, and the last one drops the library. The wrappers check their out
 * pointers first, so a null one gives NVAPI_INVALID_ARGUMENT even before initialisation.
 */
#include "platform/nvidia/nvapi.h"

#include <mutex>

#include "platform/win32/win32_dll.h"

namespace nvapi {
const char* libraryName = "nvapi64.dll";
}

namespace {

using QueryInterface = void* (*)(uint32_t id);

// Outside the lock, query and module are set exactly while references is above zero.
struct Library {
  std::mutex lock;
  win32::HMODULE module = nullptr;
  QueryInterface query = nullptr;
  int references = 0;
};

Library& library() {
  static Library instance;
  return instance;
}

bool initialized() {
  Library& lib = library();
  std::lock_guard<std::mutex> guard(lib.lock);
  return lib.query != nullptr;
}

NvAPI_Status notCovered() { return initialized() ? NVAPI_NO_IMPLEMENTATION : NVAPI_API_NOT_INITIALIZED; }

// The entry of interface `id`, null before a successful NvAPI_Initialize.
void* entry(uint32_t id) {
  // The lock covers the lookup, not the later call through the pointer, so a caller must keep its
  // initialisation open until that call returns.
  Library& lib = library();
  std::lock_guard<std::mutex> guard(lib.lock);
  return lib.query ? lib.query(id) : nullptr;
}

template <class Fn>
Fn entryAs(uint32_t id) {
  return reinterpret_cast<Fn>(entry(id));
}

}  // namespace

NvAPI_Status NvAPI_Initialize() {
  Library& lib = library();
  std::lock_guard<std::mutex> guard(lib.lock);
  if (lib.references > 0) {
    ++lib.references;
    return NVAPI_OK;
  }
  win32::HMODULE module =
      win32::LoadLibraryEx(nvapi::libraryName, nullptr, win32::LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!module) return NVAPI_LIBRARY_NOT_FOUND;
  auto query = reinterpret_cast<QueryInterface>(win32::GetProcAddress(module, "nvapi_QueryInterface"));
  // The library's own initialise is also found by id; a missing query function or a null entry
  // both end as NVAPI_LIBRARY_NOT_FOUND.
  auto init = query ? reinterpret_cast<NvAPI_Status (*)()>(query(nvapi::kInitialize)) : nullptr;
  const NvAPI_Status status = init ? init() : NVAPI_LIBRARY_NOT_FOUND;
  if (status != NVAPI_OK) {
    win32::FreeLibrary(module);
    return status;
  }
  // Stored only after success, so a failed attempt leaves the record as it was and the next call
  // tries again from the start.
  lib.module = module;
  lib.query = query;
  lib.references = 1;
  return NVAPI_OK;
}

NvAPI_Status NvAPI_Unload() {
  Library& lib = library();
  std::lock_guard<std::mutex> guard(lib.lock);
  if (lib.references == 0) return NVAPI_API_NOT_INITIALIZED;
  // After two initialisations the first unload takes the count from 2 to 1 and keeps the library;
  // the second goes on to free it.
  if (--lib.references > 0) return NVAPI_OK;
  // Asks lib.query directly because entry() would take the lock already held here. This must run
  // before FreeLibrary, while the code is still mapped.
  if (auto unload = reinterpret_cast<NvAPI_Status (*)()>(lib.query(nvapi::kUnload))) unload();
  win32::FreeLibrary(lib.module);
  lib.module = nullptr;
  lib.query = nullptr;
  return NVAPI_OK;
}

NvAPI_Status NvAPI_EnumPhysicalGPUs(NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS], NvU32* count) {
  if (!handles || !count) return NVAPI_INVALID_ARGUMENT;
  auto fn = entryAs<NvAPI_Status (*)(NvPhysicalGpuHandle*, NvU32*)>(nvapi::kEnumPhysicalGPUs);
  if (!fn) return NVAPI_API_NOT_INITIALIZED;
  return fn(handles, count);
}

NvAPI_Status NvAPI_GPU_GetAdapterIdFromPhysicalGpu(NvPhysicalGpuHandle gpu, void* adapterId) {
  if (!adapterId) return NVAPI_INVALID_ARGUMENT;
  auto fn = entryAs<NvAPI_Status (*)(NvPhysicalGpuHandle, void*)>(nvapi::kGetAdapterIdFromPhysicalGpu);
  if (!fn) return NVAPI_API_NOT_INITIALIZED;
  return fn(gpu, adapterId);
}

NvAPI_Status NvAPI_GPU_GetShaderSubPipeCount(NvPhysicalGpuHandle gpu, NvU32* count) {
  if (!count) return NVAPI_INVALID_ARGUMENT;
  auto fn = entryAs<NvAPI_Status (*)(NvPhysicalGpuHandle, NvU32*)>(nvapi::kGetShaderSubPipeCount);
  if (!fn) return NVAPI_API_NOT_INITIALIZED;
  return fn(gpu, count);
}

NvAPI_Status NvAPI_SYS_GetDriverAndBranchVersion(NvU32* driverVersion, NvAPI_ShortString branch) {
  if (!driverVersion || !branch) return NVAPI_INVALID_ARGUMENT;
  return notCovered();
}

NvAPI_Status NvAPI_GPU_GetTCCPhysicalGPUs(NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS], NvU32* count) {
  if (!handles || !count) return NVAPI_INVALID_ARGUMENT;
  return notCovered();
}

NvAPI_Status NvAPI_GPU_GetFullName(NvPhysicalGpuHandle, NvAPI_ShortString name) {
  if (!name) return NVAPI_INVALID_ARGUMENT;
  return notCovered();
}

namespace nvapi {

uint32_t driverVersion() {
  if (NvAPI_Initialize() != NVAPI_OK) return 0;
  NvU32 version = 0;
  NvAPI_ShortString branch = {};
  const NvAPI_Status status = NvAPI_SYS_GetDriverAndBranchVersion(&version, branch);
  // Comes before the status is looked at, so the count is balanced on failure too.
  NvAPI_Unload();
  return status == NVAPI_OK ? version : 0;
}

}  // namespace nvapi
