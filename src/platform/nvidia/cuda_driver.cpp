/*
 * Loads the GPU compute driver's library at run time and fills a table of its entry points, all or
 * nothing. The addresses are gathered in a local table and copied out only when each lookup has
 * succeeded, so a failed call leaves the caller's table untouched and its module null. On success
 * the module passes to the caller, and the pointers work only while it stays loaded.
 */
#include "platform/nvidia/cuda_driver.h"

namespace cuda {

const char* libraryName = "nvcuda.dll";

namespace {

// Fn is deduced from the table field, so the cast takes whatever signature is declared there;
// nothing checks it against the library.
template <class Fn>
bool resolve(win32::HMODULE module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(win32::GetProcAddress(module, name));
  return out != nullptr;
}

}  // namespace

bool openDriver(Driver& out, win32::HMODULE* module) {
  *module = nullptr;
  win32::HMODULE m = win32::LoadLibraryEx(libraryName, nullptr, 0);
  if (!m) return false;
  Driver d{};
  // The chain stops at the first missing name, and a single one is enough to reject the library.
  const bool all =
      resolve(m, "cuInit", d.cuInit) && resolve(m, "cuDeviceGetCount", d.cuDeviceGetCount) &&
      resolve(m, "cuDeviceGet", d.cuDeviceGet) && resolve(m, "cuDeviceGetLuid", d.cuDeviceGetLuid) &&
      resolve(m, "cuDevicePrimaryCtxRetain", d.cuDevicePrimaryCtxRetain) &&
      resolve(m, "cuDevicePrimaryCtxRelease", d.cuDevicePrimaryCtxRelease) &&
      resolve(m, "cuCtxPushCurrent_v2", d.cuCtxPushCurrent_v2) &&
      resolve(m, "cuCtxPopCurrent_v2", d.cuCtxPopCurrent_v2) && resolve(m, "cuCtxSynchronize", d.cuCtxSynchronize) &&
      resolve(m, "cuStreamCreate", d.cuStreamCreate) && resolve(m, "cuStreamDestroy_v2", d.cuStreamDestroy_v2) &&
      resolve(m, "cuMemAlloc_v2", d.cuMemAlloc_v2) && resolve(m, "cuMemFree_v2", d.cuMemFree_v2) &&
      resolve(m, "cuImportExternalMemory", d.cuImportExternalMemory) &&
      resolve(m, "cuExternalMemoryGetMappedBuffer", d.cuExternalMemoryGetMappedBuffer) &&
      resolve(m, "cuDestroyExternalMemory", d.cuDestroyExternalMemory) &&
      resolve(m, "cuImportExternalSemaphore", d.cuImportExternalSemaphore) &&
      resolve(m, "cuDestroyExternalSemaphore", d.cuDestroyExternalSemaphore) &&
      resolve(m, "cuSignalExternalSemaphoresAsync", d.cuSignalExternalSemaphoresAsync) &&
      resolve(m, "cuWaitExternalSemaphoresAsync", d.cuWaitExternalSemaphoresAsync);
  if (!all) {
    win32::FreeLibrary(m);
    return false;
  }
  out = d;
  *module = m;
  return true;
}

}  // namespace cuda
