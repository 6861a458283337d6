/*
 * Supplies a call table whose feature calls do no work and return fixed failure codes. Calls with
 * an out pointer null it first, so a caller that overlooks the code finds no stale handle. Only
 * resultText computes anything, mapping a code to a static string that the caller must not free.
 */
#include "platform/nvidia/ngx.h"

namespace ngx {

namespace {

NVSDK_NGX_Result init(unsigned long long, const wchar_t*, ID3D12Device*, const void*, uint32_t) {
  return NVSDK_NGX_Result_FAIL_FeatureNotSupported;
}
NVSDK_NGX_Result noParameters(NVSDK_NGX_Parameter** out) {
  if (out) *out = nullptr;
  return NVSDK_NGX_Result_FAIL_NotInitialized;
}
NVSDK_NGX_Result destroyParameters(NVSDK_NGX_Parameter*) { return NVSDK_NGX_Result_FAIL_NotInitialized; }
NVSDK_NGX_Result createFeature(ID3D12GraphicsCommandList*, int, NVSDK_NGX_Parameter*, NVSDK_NGX_Handle** out) {
  if (out) *out = nullptr;
  return NVSDK_NGX_Result_FAIL_NotInitialized;
}
NVSDK_NGX_Result evaluateFeature(ID3D12GraphicsCommandList*, const NVSDK_NGX_Handle*, const NVSDK_NGX_Parameter*) {
  return NVSDK_NGX_Result_FAIL_NotInitialized;
}
NVSDK_NGX_Result releaseFeature(NVSDK_NGX_Handle*) { return NVSDK_NGX_Result_FAIL_NotInitialized; }
NVSDK_NGX_Result shutdown(ID3D12Device*) { return NVSDK_NGX_Result_FAIL_NotInitialized; }

const wchar_t* resultText(NVSDK_NGX_Result r) {
  switch (r) {
    case NVSDK_NGX_Result_Success: return L"Success";
    case NVSDK_NGX_Result_FAIL_FeatureNotSupported: return L"Feature is not supported on current hardware";
    case NVSDK_NGX_Result_FAIL_PlatformError: return L"Platform error";
    case NVSDK_NGX_Result_FAIL_NotInitialized: return L"Not initialized";
    case NVSDK_NGX_Result_FAIL_OutOfDate: return L"Feature or driver is out of date";
    case NVSDK_NGX_Result_FAIL_InvalidParameter: return L"Invalid parameter";
    // Other codes are sorted by their top twelve bits: 0xBAD00003 gives "Failed", while 0 or 2
    // gives "Success".
    default: return NVSDK_NGX_FAILED(r) ? L"Failed" : L"Success";
  }
}

}  // namespace

const Runtime& shippedRuntime() {
  // The order must match Runtime's fields. noParameters stands twice, for getCapabilityParameters
  // and getParameters, which share a signature, so the compiler would not notice those two being
  // swapped.
  static const Runtime runtime{init,          noParameters,    noParameters,   destroyParameters, createFeature,
                               evaluateFeature, releaseFeature, shutdown,       resultText};
  return runtime;
}

}  // namespace ngx
