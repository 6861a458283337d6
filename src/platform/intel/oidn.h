#pragma once
// The open image denoising library as the Intel denoiser calls it, reached
// through `oidn::Library`. The library is not on this machine: the shipped
// table reports no physical device, creates no device and answers every
// device query with OIDN_ERROR_UNSUPPORTED_HARDWARE, so the denoiser stays
// unavailable.
#include <cstddef>
#include <cstdint>

struct OIDNDeviceImpl;
struct OIDNFilterImpl;
struct OIDNBufferImpl;
using OIDNDevice = OIDNDeviceImpl*;
using OIDNFilter = OIDNFilterImpl*;
using OIDNBuffer = OIDNBufferImpl*;
struct CUstream_st;  // the compute driver's stream

using OIDNError = int32_t;
inline constexpr OIDNError OIDN_ERROR_NONE = 0;
inline constexpr OIDNError OIDN_ERROR_UNKNOWN = 1;
inline constexpr OIDNError OIDN_ERROR_INVALID_ARGUMENT = 2;
inline constexpr OIDNError OIDN_ERROR_UNSUPPORTED_HARDWARE = 6;

inline constexpr int OIDN_DEVICE_TYPE_CPU = 1;
inline constexpr int OIDN_DEVICE_TYPE_SYCL = 2;
inline constexpr int OIDN_DEVICE_TYPE_CUDA = 3;
inline constexpr int OIDN_FORMAT_HALF3 = 259;
inline constexpr int OIDN_QUALITY_BALANCED = 5;
inline constexpr int OIDN_QUALITY_HIGH = 6;
inline constexpr int OIDN_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32 = 4;

using OIDNErrorFunction = void (*)(void* userData, OIDNError code, const char* message);

namespace oidn {

struct Library {
  int (*oidnGetNumPhysicalDevices)();
  int (*oidnGetPhysicalDeviceInt)(int index, const char* name);
  const char* (*oidnGetPhysicalDeviceString)(int index, const char* name);
  const void* (*oidnGetPhysicalDeviceData)(int index, const char* name, size_t* bytes);
  OIDNDevice (*oidnNewDevice)(int type);
  OIDNDevice (*oidnNewCUDADevice)(const int* deviceIds, CUstream_st* const* streams, int count);
  OIDNDevice (*oidnNewDeviceByID)(int physicalIndex);
  void (*oidnSetDeviceErrorFunction)(OIDNDevice device, OIDNErrorFunction function, void* userData);
  // A null device reads the error of the last failed device creation.
  OIDNError (*oidnGetDeviceError)(OIDNDevice device, const char** message);
  void (*oidnCommitDevice)(OIDNDevice device);
  OIDNFilter (*oidnNewFilter)(OIDNDevice device, const char* type);
  void (*oidnSetFilterBool)(OIDNFilter filter, const char* name, bool value);
  void (*oidnSetFilterInt)(OIDNFilter filter, const char* name, int value);
  void (*oidnSetFilterImage)(OIDNFilter filter, const char* name, OIDNBuffer buffer, int format, size_t width,
                             size_t height, size_t byteOffset, size_t pixelStride, size_t rowStride);
  void (*oidnSetSharedFilterImage)(OIDNFilter filter, const char* name, void* pointer, int format, size_t width,
                                   size_t height, size_t byteOffset, size_t pixelStride, size_t rowStride);
  void (*oidnUnsetFilterImage)(OIDNFilter filter, const char* name);
  void (*oidnCommitFilter)(OIDNFilter filter);
  void (*oidnExecuteFilter)(OIDNFilter filter);
  void (*oidnExecuteFilterAsync)(OIDNFilter filter);
  OIDNBuffer (*oidnNewSharedBufferFromWin32Handle)(OIDNDevice device, int type, void* handle, const void* name,
                                                   size_t bytes);
  void (*oidnReleaseBuffer)(OIDNBuffer buffer);
  void (*oidnReleaseFilter)(OIDNFilter filter);
  void (*oidnReleaseDevice)(OIDNDevice device);
};

// The library as it answers on this machine.
const Library& shippedLibrary();

}  // namespace oidn
