#pragma once
// The vendor's D3D12 extension library as the hub calls it: loaded at run
// time, then asked for a device extension context whose device information
// carries the GPU's execution-unit count. Without the library the load fails
// and every context call answers E_FAIL.
#include <cstdint>

struct ID3D12Device;

struct INTCExtensionVersion {
  uint32_t HWFeatureLevel;
  uint32_t APIVersion;
  uint32_t Revision;
};

struct INTCDeviceInfo {
  uint32_t GPUMaxFreq;
  uint32_t GPUMinFreq;
  uint32_t GTGeneration;
  uint32_t EUCount;
  uint32_t PackageTDP;
  uint32_t MaxFillRate;
  char16_t GTGenerationName[64];
};

struct INTCExtensionInfo {
  INTCExtensionVersion RequestedExtensionVersion;
  INTCDeviceInfo IntelDeviceInfo;  // filled by a successful context call
  const char16_t* pDeviceDriverDesc;
  const char16_t* pDeviceDriverVersion;
  uint32_t DeviceDriverBuildNumber;
};

struct INTCExtensionAppInfo;
struct INTCExtensionContext;

namespace igdext {
// The library file looked for; tests point it elsewhere.
extern const char* libraryName;
inline constexpr int32_t kE_FAIL = int32_t(0x80004005);
inline constexpr int32_t kE_INVALIDARG = int32_t(0x80070057);
}  // namespace igdext

// True when the library is (or was already) loaded.
bool INTC_LoadExtensionsLibrary(bool useCurrentProcessDir);
void INTC_UnloadExtensionsLibrary();
// An HRESULT; on success `context` and `info->IntelDeviceInfo` are filled.
int32_t INTC_D3D12_CreateDeviceExtensionContext(ID3D12Device* device, INTCExtensionContext** context,
                                                INTCExtensionInfo* info, INTCExtensionAppInfo* appInfo);
int32_t INTC_DestroyDeviceExtensionContext(INTCExtensionContext** context);
