#pragma once
// Which GPUs the renderer may use and whether the system meets the
// requirements: the adapter enumeration with its compatibility rules and
// device choice, the matching of a saved device entry to an adapter, the
// Windows version, the NVIDIA and AMD driver checks and the CUDA identity of
// an adapter. Free functions with process-wide caches; GUI thread only.
#include <cstdint>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/dxgi_factory.h"
#include "utils/core/char_string.h"
#include "utils/core/table.h"

// One adapter the enumeration looked at.
struct DeviceInfo {
  enum Vendor : int32_t { kOther = 0, kIntel = 1, kAmd = 2, kNvidia = 3 };

  int32_t vendor = kOther;
  ZUtils::CharString name;  // at most 128 bytes
  float memory = 0.0f;      // GB (bytes x 2^-30)
  int32_t nodeCount = 0;    // 0 when the adapter was not accepted
  bool rayTracingOk = false;
  bool used = false;
  bool userSelected = false;
  bool hiddenFromCuda = false;
  bool integrated = false;
  uint32_t deviceId = 0;
  uint32_t subsystemId = 0;
  uint32_t cudaUuid[4] = {};
};

// A usable adapter while the devices are chosen.
struct DeviceCandidate {
  ID3D12DevicePtr device;
  int32_t adapterIndex = 0;
  uint64_t memory = 0;             // bytes
  int32_t selectionPosition = -1;  // index in the user's selection, -1 when not selected
  int32_t infoIndex = 0;
  bool integrated = false;
};

// A device entry of the preferences file.
struct SavedDevice {
  ZUtils::CharString name;
  uint32_t nodeCount = 0;
  uint32_t deviceId = 0;
  uint32_t subsysId = 0;
  uint32_t uuid[4] = {};
};

// Fills `infosOut` with one record per adapter and, unless `listOnly`,
// `devicesOut` with the chosen devices (at most two nodes, one vendor,
// discrete before integrated, one GPU on laptops). `hdrOut` tells whether an
// output reports the HDR10 colour space. Takes the factory's reference.
void enumerateGpuDevices(bool listOnly, IDXGIFactory4Ptr factory, ZUtils::Table<ID3D12DevicePtr, 100>& devicesOut,
                         const ZUtils::Table<int>& userSelection, ZUtils::Table<DeviceInfo, 100>& infosOut,
                         bool& hdrOut);

// The adapter index a saved device names, -1 when none matches.
int32_t getDXDeviceIndex(const SavedDevice& saved);

// "major.minor.build", or empty (logged) when the registry holds no version;
// `build` is 0 then. A version below Windows 10 build 17763 writes its
// message into `errorText`.
ZUtils::CharString getWindowsVersion(ZUtils::CharString& errorText, int& build, bool report);

// The driver version texts (may be empty); each detection runs once per
// process and later calls answer from its cache. Only a too-old NVIDIA
// driver fills `errorText`.
ZUtils::CharString checkNvidiaDriver(ZUtils::CharString& errorText);
ZUtils::CharString checkAmdDriver(ZUtils::CharString& errorText);
// GPUs the NVIDIA check found in TCC mode (0 before it ran).
int nvidiaTccGpuCount();

bool getNvidiaSmiVersion(int& major, int& minor);

bool loadCudaDriverApi();
bool findCudaUuidByLuid(const LUID& luid, uint32_t uuid[4]);
// Frees the CUDA driver library when it was loaded.
void freeCudaDriverApi();

// printf into a buffer of 256 bytes: the length, or -1 when it failed or did
// not fit.
int formatToBuffer(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Forgets the driver checks' results, so a test sees a first run.
void resetDriverChecksForTesting();
