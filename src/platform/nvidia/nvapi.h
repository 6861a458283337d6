#pragma once
// The vendor's GPU query library as the hub calls it. Every call goes through
// the interface table of the vendor's runtime library, looked up by interface
// id; on a machine without that library initialisation fails with
// NVAPI_LIBRARY_NOT_FOUND and every other call answers NVAPI_API_NOT_INITIALIZED.
#include <cstdint>

using NvAPI_Status = int32_t;

inline constexpr NvAPI_Status NVAPI_OK = 0;
inline constexpr NvAPI_Status NVAPI_ERROR = -1;
inline constexpr NvAPI_Status NVAPI_LIBRARY_NOT_FOUND = -2;
inline constexpr NvAPI_Status NVAPI_NO_IMPLEMENTATION = -3;
inline constexpr NvAPI_Status NVAPI_API_NOT_INITIALIZED = -4;
inline constexpr NvAPI_Status NVAPI_INVALID_ARGUMENT = -5;

inline constexpr int NVAPI_MAX_PHYSICAL_GPUS = 64;

struct NvPhysicalGpuHandle__;
using NvPhysicalGpuHandle = NvPhysicalGpuHandle__*;
using NvU32 = uint32_t;

// Interface ids of the calls in the runtime library.
namespace nvapi {
inline constexpr uint32_t kInitialize = 0x0150E828;
inline constexpr uint32_t kUnload = 0xD22BDD7E;
inline constexpr uint32_t kEnumPhysicalGPUs = 0xE5AC921F;
inline constexpr uint32_t kGetAdapterIdFromPhysicalGpu = 0x0FF07FDE;
inline constexpr uint32_t kGetShaderSubPipeCount = 0x0BE17923;

// The library file looked for; tests point it elsewhere.
extern const char* libraryName;

// The driver version (for example 53741 for 537.41) through an initialisation,
// NvAPI_SYS_GetDriverAndBranchVersion and an unload; 0 when any of them fails.
uint32_t driverVersion();
}  // namespace nvapi

NvAPI_Status NvAPI_Initialize();
// Drops the library again once every NvAPI_Initialize is matched.
NvAPI_Status NvAPI_Unload();
NvAPI_Status NvAPI_EnumPhysicalGPUs(NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS], NvU32* count);
// `adapterId` receives the GPU's adapter LUID.
NvAPI_Status NvAPI_GPU_GetAdapterIdFromPhysicalGpu(NvPhysicalGpuHandle gpu, void* adapterId);
NvAPI_Status NvAPI_GPU_GetShaderSubPipeCount(NvPhysicalGpuHandle gpu, NvU32* count);

// The driver checks' calls. The stand-in knows no interface ids for them: they
// answer NVAPI_API_NOT_INITIALIZED before a successful initialisation and
// NVAPI_NO_IMPLEMENTATION after one, so callers take their fallbacks.
using NvAPI_ShortString = char[64];
NvAPI_Status NvAPI_SYS_GetDriverAndBranchVersion(NvU32* driverVersion, NvAPI_ShortString branch);
NvAPI_Status NvAPI_GPU_GetTCCPhysicalGPUs(NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS], NvU32* count);
NvAPI_Status NvAPI_GPU_GetFullName(NvPhysicalGpuHandle gpu, NvAPI_ShortString name);
