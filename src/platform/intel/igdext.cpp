/*
 * Loads the extension DLL on request and forwards context creation and destruction to two
 * functions looked up in it. The module and both pointers sit in one process-wide record behind a
 * mutex and are set and cleared together. Loads are not counted: a single unload releases the
 * module however often loading was asked for.
 */
#include "platform/intel/igdext.h"

#include <mutex>

#include "platform/win32/win32_dll.h"

namespace igdext {
const char* libraryName = "igdext64.dll";
}

namespace {

using CreateContextFn = int32_t (*)(ID3D12Device*, INTCExtensionContext**, INTCExtensionInfo*,
                                    INTCExtensionAppInfo*);
using DestroyContextFn = int32_t (*)(INTCExtensionContext**);

struct Library {
  std::mutex lock;
  win32::HMODULE module = nullptr;
  CreateContextFn create = nullptr;
  DestroyContextFn destroy = nullptr;
};

// Built on the first call, which C++ makes thread-safe, so no start-up order matters.
Library& library() {
  static Library instance;
  return instance;
}

}  // namespace

bool INTC_LoadExtensionsLibrary(bool useCurrentProcessDir) {
  Library& lib = library();
  std::lock_guard<std::mutex> guard(lib.lock);
  if (lib.module) return true;
  const win32::DWORD flags = useCurrentProcessDir ? win32::LOAD_LIBRARY_SEARCH_APPLICATION_DIR
                                                  : win32::LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  win32::HMODULE module = win32::LoadLibraryEx(igdext::libraryName, nullptr, flags);
  if (!module) return false;
  auto create = reinterpret_cast<CreateContextFn>(
      win32::GetProcAddress(module, "INTC_D3D12_CreateDeviceExtensionContext"));
  auto destroy =
      reinterpret_cast<DestroyContextFn>(win32::GetProcAddress(module, "INTC_DestroyDeviceExtensionContext"));
  // Both functions are needed. With one missing the module is released and the record stays empty,
  // so a later call tries again.
  if (!create || !destroy) {
    win32::FreeLibrary(module);
    return false;
  }
  lib.module = module;
  lib.create = create;
  lib.destroy = destroy;
  return true;
}

void INTC_UnloadExtensionsLibrary() {
  Library& lib = library();
  std::lock_guard<std::mutex> guard(lib.lock);
  if (!lib.module) return;
  win32::FreeLibrary(lib.module);
  // Cleared so that later context calls answer kE_FAIL and a later load starts afresh.
  lib.module = nullptr;
  lib.create = nullptr;
  lib.destroy = nullptr;
}

int32_t INTC_D3D12_CreateDeviceExtensionContext(ID3D12Device* device, INTCExtensionContext** context,
                                                INTCExtensionInfo* info, INTCExtensionAppInfo* appInfo) {
  // appInfo is not checked, only passed on. *context is cleared before the lookup, so it is null
  // when no library is loaded.
  if (!device || !context || !info) return igdext::kE_INVALIDARG;
  *context = nullptr;
  CreateContextFn create;
  {
    std::lock_guard<std::mutex> guard(library().lock);
    create = library().create;
  }
  if (!create) return igdext::kE_FAIL;
  return create(device, context, info, appInfo);
}

int32_t INTC_DestroyDeviceExtensionContext(INTCExtensionContext** context) {
  if (!context) return igdext::kE_INVALIDARG;
  DestroyContextFn destroy;
  {
    std::lock_guard<std::mutex> guard(library().lock);
    destroy = library().destroy;
  }
  if (!destroy) return igdext::kE_FAIL;
  return destroy(context);
}
