#pragma once
// The vendor's neural graphics runtime for D3D12 as the DLSS feature calls it.
// The runtime is not on this machine: `NVSDK_NGX_D3D12_Init` fails with
// NVSDK_NGX_Result_FAIL_FeatureNotSupported (0xBAD00001) and every other call
// answers NVSDK_NGX_Result_FAIL_NotInitialized. The calls are reached through
// `ngx::Runtime`, whose shipped value holds these answers.
#include <cstdint>

struct ID3D12Device;
struct ID3D12GraphicsCommandList;
struct ID3D12Resource;

using NVSDK_NGX_Result = uint32_t;
inline constexpr NVSDK_NGX_Result NVSDK_NGX_Result_Success = 0x1;
inline constexpr NVSDK_NGX_Result NVSDK_NGX_Result_FAIL_FeatureNotSupported = 0xBAD00001;
inline constexpr NVSDK_NGX_Result NVSDK_NGX_Result_FAIL_PlatformError = 0xBAD00002;
inline constexpr NVSDK_NGX_Result NVSDK_NGX_Result_FAIL_NotInitialized = 0xBAD00006;
inline constexpr NVSDK_NGX_Result NVSDK_NGX_Result_FAIL_OutOfDate = 0xBAD0000C;
inline constexpr NVSDK_NGX_Result NVSDK_NGX_Result_FAIL_InvalidParameter = 0xBAD00005;

// Failures carry 0xBAD in their top twelve bits.
constexpr bool NVSDK_NGX_FAILED(NVSDK_NGX_Result r) { return (r & 0xFFF00000u) == 0xBAD00000u; }
constexpr bool NVSDK_NGX_SUCCEED(NVSDK_NGX_Result r) { return !NVSDK_NGX_FAILED(r); }

inline constexpr int NVSDK_NGX_Feature_RayReconstruction = 13;
inline constexpr uint32_t NVSDK_NGX_Version_API = 0x15;

// A parameter block: values by name. Gets answer a failure for a name never set.
struct NVSDK_NGX_Parameter {
  virtual void Set(const char* name, int value) = 0;
  virtual void Set(const char* name, unsigned value) = 0;
  virtual void Set(const char* name, float value) = 0;
  virtual void Set(const char* name, void* value) = 0;
  virtual NVSDK_NGX_Result Get(const char* name, int* value) const = 0;
  virtual NVSDK_NGX_Result Get(const char* name, unsigned* value) const = 0;
  virtual NVSDK_NGX_Result Get(const char* name, float* value) const = 0;
  virtual NVSDK_NGX_Result Get(const char* name, void** value) const = 0;

 protected:
  ~NVSDK_NGX_Parameter() = default;
};

struct NVSDK_NGX_Handle;
using PFN_NVSDK_NGX_OptimalSettingsCallback = NVSDK_NGX_Result (*)(NVSDK_NGX_Parameter* parameters);

namespace ngx {

struct Runtime {
  NVSDK_NGX_Result (*init)(unsigned long long applicationId, const wchar_t* dataPath, ID3D12Device* device,
                           const void* featureInfo, uint32_t version);
  NVSDK_NGX_Result (*getCapabilityParameters)(NVSDK_NGX_Parameter** out);
  NVSDK_NGX_Result (*getParameters)(NVSDK_NGX_Parameter** out);
  NVSDK_NGX_Result (*destroyParameters)(NVSDK_NGX_Parameter* parameters);
  NVSDK_NGX_Result (*createFeature)(ID3D12GraphicsCommandList* list, int feature, NVSDK_NGX_Parameter* parameters,
                                    NVSDK_NGX_Handle** out);
  // The ray-reconstruction evaluation reads the resources and values of `parameters`.
  NVSDK_NGX_Result (*evaluateFeature)(ID3D12GraphicsCommandList* list, const NVSDK_NGX_Handle* feature,
                                      const NVSDK_NGX_Parameter* parameters);
  NVSDK_NGX_Result (*releaseFeature)(NVSDK_NGX_Handle* feature);
  NVSDK_NGX_Result (*shutdown)(ID3D12Device* device);
  const wchar_t* (*resultText)(NVSDK_NGX_Result result);
};

// The runtime as it answers on this machine.
const Runtime& shippedRuntime();

}  // namespace ngx
