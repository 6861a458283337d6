#include "platform/nvidia/optix_table.h"

namespace optix {

const char* libraryName = "nvoptix.dll";

OptixResult openLibrary(OptixFunctionTable& table, win32::HMODULE* module) {
  *module = nullptr;
  // Only the system folder is searched: the display drivers' registry entries
  // that name further folders do not exist on this platform.
  win32::HMODULE m = win32::LoadLibraryEx(libraryName, nullptr, win32::LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!m) return OPTIX_ERROR_LIBRARY_NOT_FOUND;
  using Query = OptixResult (*)(unsigned abi, const void* options, void* table, size_t bytes);
  auto query = reinterpret_cast<Query>(win32::GetProcAddress(m, "optixQueryFunctionTable"));
  if (!query) {
    win32::FreeLibrary(m);
    return OPTIX_ERROR_ENTRY_SYMBOL_NOT_FOUND;
  }
  const OptixResult r = query(kAbiVersion, nullptr, &table, sizeof table);
  if (r != OPTIX_SUCCESS) {
    win32::FreeLibrary(m);
    return r;
  }
  *module = m;
  return OPTIX_SUCCESS;
}

}  // namespace optix
