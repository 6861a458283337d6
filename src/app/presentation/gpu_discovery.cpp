/*
 * Decides which GPUs may render and whether Windows and the drivers meet the minimum versions.
 * Enumeration walks the DXGI adapters, records each one it can describe, filters them through
 * memory, integration and ray tracing rules into candidates, then sorts and trims those to the
 * devices handed out. Adapters are tied to CUDA devices by comparing LUIDs, through a function
 * table loaded from the driver DLL on first use. The driver checks and the CUDA table live in
 * unlocked globals, so callers must stay on one thread. Adapter indices are DXGI enumeration
 * positions throughout, which lets a saved device be matched to the user's selection.
 */
#include "app/presentation/gpu_discovery.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/nvidia/nvapi.h"
#include "platform/win32/win32_dll.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_system.h"
#include "utils/core/text_conversion.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"

namespace {

// The error text in getWindowsVersion spells this build number out, so both have to change
// together.
constexpr uint32_t kMinimumWindowsBuild = 17763;
// Compared with the major part only, so 436.00 passes and 435.99 does not. The message in
// checkNvidiaDriver repeats the number as text.
constexpr int kMinimumNvidiaDriver = 436;
constexpr uint64_t kGiB = uint64_t(1) << 30;

// The CUDA driver API subset, loaded once.
using CUresult = int;
using CUdevice = int;
struct CudaApi {
  win32::HMODULE module = nullptr;
  // Set before the load is attempted, so a machine without the DLL pays for one failed load and
  // not for one per adapter.
  bool tried = false;
  CUresult (*cuInit)(unsigned) = nullptr;
  CUresult (*cuDeviceGetCount)(int*) = nullptr;
  CUresult (*cuDeviceGet)(CUdevice*, int) = nullptr;
  CUresult (*cuDeviceGetLuid)(char*, unsigned*, CUdevice) = nullptr;
  CUresult (*cuDeviceGetUuid)(void*, CUdevice) = nullptr;
};
CudaApi g_cuda;

// Result of the one NVIDIA detection. With `done` set and an empty `version`, the detection ran
// and found nothing, which is remembered just like a success.
struct NvidiaCheck {
  bool done = false;
  ZUtils::CharString errorText;
  ZUtils::CharString version;
  int tccCount = 0;
};
NvidiaCheck g_nvidia;

struct AmdCheck {
  bool done = false;
  ZUtils::CharString version;
};
AmdCheck g_amd;

// The answer is fixed at the first call; a session that turns remote later is not noticed.
bool remoteSession() {
  static std::once_flag once;
  static bool remote = false;
  std::call_once(once, [] { remote = win32::GetSystemMetrics(win32::SM_REMOTESESSION) != 0; });
  return remote;
}

// Maps PCI vendor IDs to the kinds the one-vendor rule compares. Unlisted IDs all become kOther,
// so that rule sees them as one vendor.
int32_t vendorKind(uint32_t vendorId) {
  switch (vendorId) {
    case 0x8086:
      return DeviceInfo::kIntel;
    case 0x1002:
      return DeviceInfo::kAmd;
    case 0x10DE:
      return DeviceInfo::kNvidia;
    default:
      return DeviceInfo::kOther;
  }
}

// `capacity` limits the conversion and also places the terminator: 128 puts it at index 127, so an
// overlong name is cut and not left open. The min with 255 keeps the write inside the local
// buffer.
ZUtils::CharString utf8Name(const char16_t* text, int capacity) {
  char buffer[256] = {};
  ZUtils::wideToUtf8(text, buffer, capacity);
  buffer[capacity - 1 < 255 ? capacity - 1 : 255] = 0;
  return ZUtils::CharString(buffer);
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Judges by the adapter name alone. "Intel(R) UHD Graphics 770" is integrated through its prefix,
// "Intel(R) Arc(TM) A770 Graphics" is not, and the bare "Intel(R) Arc(TM) Graphics" must be tested
// first because the prefix rule below would let it through as discrete.
bool judgedIntegrated(const char* name) {
  if (std::strcmp(name, "Intel(R) Arc(TM) Graphics") == 0) return true;
  if (startsWith(name, "Intel(R)") && !startsWith(name, "Intel(R) Arc")) return true;
  return std::strcmp(name, "AMD Radeon(TM) Graphics") == 0;
}

// Returns an empty pointer on failure; `result`, when given, receives the HRESULT either way so
// the caller can log it.
ID3D12DevicePtr createDevice(IDXGIAdapter1* adapter, D3D_FEATURE_LEVEL level, HRESULT* result = nullptr) {
  ID3D12DevicePtr device;
  const HRESULT hr = D3D12CreateDevice(adapter, level, IID_PPV_ARGS(device.put()));
  if (result) *result = hr;
  if (FAILED(hr)) device.reset();
  return device;
}

// Whether a CUDA device claims the adapter's LUID.
bool cudaClaims(const LUID& luid) {
  // The load check has to come first, since the function pointers may be null until it succeeds. A
  // failure here counts as "not claimed".
  if (!loadCudaDriverApi() || g_cuda.cuInit(0) != 0) return false;
  int count = 0;
  if (g_cuda.cuDeviceGetCount(&count) != 0) return false;
  for (int i = 0; i < count; ++i) {
    CUdevice dev = 0;
    char id[8] = {};
    unsigned mask = 0;
    if (g_cuda.cuDeviceGet(&dev, i) != 0 || g_cuda.cuDeviceGetLuid(id, &mask, dev) != 0) continue;
    // CUDA gives the LUID as 8 raw bytes, the same size and layout as the Windows structure, so a
    // byte comparison is enough.
    if (std::memcmp(id, &luid, sizeof id) == 0) return true;
  }
  return false;
}

// Succeeds only when the value is exactly four bytes long; the registry type is not looked at. On
// failure `out` may already have been written, so use it only after true.
bool readDword(win32::HKEY key, const char* name, uint32_t& out) {
  win32::DWORD size = sizeof out, type = 0;
  return win32::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<win32::BYTE*>(&out), &size) == 0 &&
         size == sizeof out;
}

// A text value of at most `capacity` bytes, terminated.
bool readText(win32::HKEY key, const char* name, char* out, win32::DWORD capacity) {
  // One byte is held back because registry text need not be stored with a terminator; the line
  // after the query adds one at the returned size.
  win32::DWORD size = capacity - 1, type = 0;
  if (win32::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<win32::BYTE*>(out), &size) != 0)
    return false;
  out[std::min<win32::DWORD>(size, capacity - 1)] = 0;
  return true;
}

// Reads the four-part version from a file's version resource; false when the file or the resource
// is missing. `info` points into `block`, so the parts are copied out before the vector goes away.
bool readFileVersion(const char* path, int parts[4]) {
  win32::DWORD handle = 0;
  const win32::DWORD size = win32::GetFileVersionInfoSize(path, &handle);
  if (size == 0) return false;
  std::vector<uint8_t> block(size);
  if (!win32::GetFileVersionInfo(path, handle, size, block.data())) return false;
  void* info = nullptr;
  win32::UINT length = 0;
  if (!win32::VerQueryValue(block.data(), "\\", &info, &length) || length < sizeof(win32::VS_FIXEDFILEINFO))
    return false;
  const auto* fixed = static_cast<const win32::VS_FIXEDFILEINFO*>(info);
  // Each 32-bit half packs two 16-bit parts. For example MS 0x001F0000 and LS 0x000F0E27 give 31,
  // 0, 15, 3623.
  parts[0] = int(fixed->dwFileVersionMS >> 16);
  parts[1] = int(fixed->dwFileVersionMS & 0xFFFF);
  parts[2] = int(fixed->dwFileVersionLS >> 16);
  parts[3] = int(fixed->dwFileVersionLS & 0xFFFF);
  return true;
}

}  // namespace

// The 256 is fixed and not derived from the argument, so each caller must pass at least that many
// bytes. Text that does not fit is still cut and terminated although the result is -1.
int formatToBuffer(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, 256, format, args);
  va_end(args);
  return n < 0 || n >= 256 ? -1 : n;
}

void enumerateGpuDevices(bool listOnly, IDXGIFactory4Ptr factory, ZUtils::Table<ID3D12DevicePtr, 100>& devicesOut,
                         const ZUtils::Table<int>& userSelection, ZUtils::Table<DeviceInfo, 100>& infosOut,
                         bool& hdrOut) {
  hdrOut = false;
  win32::SYSTEM_POWER_STATUS power{};
  const bool laptop =
      win32::GetSystemPowerStatus(&power) && power.BatteryFlag != win32::BATTERY_FLAG_NO_BATTERY;

  std::vector<DeviceCandidate> candidates;
  IDXGIAdapter1Ptr adapter;
  for (int i = 0; factory; ++i) {
    // Released before each query, so a failed call leaves it null and the check below can tell.
    adapter.reset();
    if (factory->EnumAdapters1(UINT(i), adapter.put()) == DXGI_ERROR_NOT_FOUND) break;
    if (!adapter) continue;  // a failing adapter never stops the enumeration
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(adapter->GetDesc1(&desc))) continue;

    uint64_t memory = uint64_t(desc.DedicatedVideoMemory) + uint64_t(desc.DedicatedSystemMemory);
    bool uma = false;
    // True for 1 byte up to just under 1 GiB: zero wraps around to the largest value and fails the
    // test, and exactly 1 GiB gives 0x3FFFFFFF, which is not below the limit. Only these adapters
    // are probed for unified memory, which saves creating a device for the others.
    if (memory - 1 < 0x3FFFFFFF) {
      if (ID3D12DevicePtr probe = createDevice(adapter.get(), D3D_FEATURE_LEVEL_12_0)) {
        D3D12_FEATURE_DATA_ARCHITECTURE1 arch{};
        if (SUCCEEDED(probe->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &arch, sizeof arch)) && arch.UMA) {
          uma = true;
          // A unified-memory GPU works out of system RAM, so its shared part counts too: 128 MB
          // dedicated and 8 GB shared are recorded as about 8.1 GB.
          memory += desc.SharedSystemMemory;
        }
      }
    }

    const ZUtils::CharString name = utf8Name(desc.Description, 128);
    logInfo("Device #%d: %s, %d MB (DevId=0x%X, SubSysId=0x%X)", i, name.ptr(), int(memory >> 20), desc.DeviceId,
            desc.SubSysId);

    IDXGIOutputPtr output;
    for (UINT o = 0; adapter->EnumOutputs(o, output.put()) != DXGI_ERROR_NOT_FOUND; ++o) {
      IDXGIOutput6Ptr output6;
      if (output && SUCCEEDED(output->QueryInterface(IID_PPV_ARGS(output6.put())))) {
        DXGI_OUTPUT_DESC1 od{};
        if (SUCCEEDED(output6->GetDesc1(&od))) {
          const int hdr = od.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 ? 1 : 0;
          logInfo("  Output device: %s, HDR=%d, BitsPerColor=%d, ColorSpace=%d, RedPrimary=(%.3f, %.3f), "
                  "GreenPrimary=(%.3f, %.3f), BluePrimary=(%.3f, %.3f), WhitePoint=(%.3f, %.3f), "
                  "MinLuminance=%.3f, MaxLuminance=%.1f, MaxFullFrameLuminance=%.1f",
                  utf8Name(od.DeviceName, 32).ptr(), hdr, int(od.BitsPerColor), int(od.ColorSpace),
                  od.RedPrimary[0], od.RedPrimary[1], od.GreenPrimary[0], od.GreenPrimary[1], od.BluePrimary[0],
                  od.BluePrimary[1], od.WhitePoint[0], od.WhitePoint[1], od.MinLuminance, od.MaxLuminance,
                  od.MaxFullFrameLuminance);
          // One HDR output is enough, and it counts even if its adapter is rejected further down.
          if (hdr) hdrOut = true;
        }
      }
      output.reset();
    }

    DeviceInfo record;
    record.name = name;
    record.memory = float(double(memory) / double(kGiB));
    record.deviceId = desc.DeviceId;
    record.subsystemId = desc.SubSysId;
    // The result is ignored on purpose of the record's default: without a CUDA match the UUID
    // stays all zero, which getDXDeviceIndex reads as unknown.
    findCudaUuidByLuid(desc.AdapterLuid, record.cudaUuid);
    record.vendor = vendorKind(desc.VendorId);
    // Appended before the rules run, so rejected adapters are listed as well. The rules then fill
    // in the stored record through `info`.
    infosOut.append(record);
    DeviceInfo& info = infosOut[infosOut.count - 1];
    // Kept apart from the adapter index `i`, because an adapter whose description fails gets no
    // record and the two numberings then drift apart.
    const int32_t infoIndex = infosOut.count - 1;

    // The CUDA claim applies to NVIDIA adapters only; every other vendor
    // (the software device's own included) goes on to the rules below.
    if (info.vendor == DeviceInfo::kNvidia && remoteSession() && loadCudaDriverApi() &&
        !cudaClaims(desc.AdapterLuid)) {
      // The record stays in the list with this mark, but the adapter never becomes a candidate.
      // This also happens when the CUDA library loads but cuInit fails.
      info.hiddenFromCuda = true;
      continue;
    }
    // Any one sign is enough. The unified-memory sign can only come from the probe above, so
    // adapters with 1 GiB or more are judged by dedicated system memory or by name.
    info.integrated = uma || desc.DedicatedSystemMemory != 0 || judgedIntegrated(name.ptr());

    HRESULT created = S_OK;
    ID3D12DevicePtr device = createDevice(adapter.get(), D3D_FEATURE_LEVEL_12_0, &created);
    // Weak adapters pass only as integrated Intel GPUs that also create a device at feature level
    // 12_2. So an 8 GB discrete card is accepted, a 2 GB one is not, and an integrated AMD GPU is
    // refused whatever its memory.
    const bool weak = info.memory < 3.7f || info.integrated;
    const bool accepted = device && (!weak || (info.integrated && info.vendor == DeviceInfo::kIntel &&
                                               createDevice(adapter.get(), D3D_FEATURE_LEVEL_12_2)));
    if (!accepted) {
      // The logged code belongs to the level 12_0 device creation, so a success code here means
      // the weakness rule refused the adapter.
      logWarning("  Can't use device #%d (0x%X). Skipping.", i, unsigned(created));
      continue;
    }
    // Set before the ray tracing test, so an adapter that fails that test still shows its nodes.
    info.nodeCount = int32_t(device->GetNodeCount());
    D3D12_FEATURE_DATA_D3D12_OPTIONS5 options{};
    const HRESULT queried = device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options, sizeof options);
    // Inline ray tracing arrives with tier 1.1; tier 1.0 gets its own message below so the log
    // tells the two cases apart.
    if (SUCCEEDED(queried) && options.RaytracingTier >= D3D12_RAYTRACING_TIER_1_1) {
      info.rayTracingOk = true;
      DeviceCandidate c;
      c.device = device;
      c.adapterIndex = i;
      c.memory = memory;
      for (int s = 0; s < userSelection.count; ++s)
        if (userSelection[s] == i) {
          // The first match wins, so an index listed twice keeps its earlier position.
          c.selectionPosition = s;
          break;
        }
      c.infoIndex = infoIndex;
      c.integrated = info.integrated;
      candidates.push_back(std::move(c));
    } else if (SUCCEEDED(queried) && options.RaytracingTier == D3D12_RAYTRACING_TIER_1_0) {
      logWarning("  Can't use device #%d - no INLINE raytracing support (0x%X). Skipping.", i, unsigned(queried));
    } else {
      logWarning("  Can't use device #%d - no raytracing support (0x%X). Skipping.", i, unsigned(queried));
    }
  }
  adapter.reset();

  if (!listOnly && !candidates.empty()) {
    // Selected adapters first in the user's order, then the rest by memory.
    std::stable_sort(candidates.begin(), candidates.end(), [](const DeviceCandidate& a, const DeviceCandidate& b) {
      // With neither selected, the larger memory goes first and the stable sort keeps enumeration
      // order on a tie.
      if (a.selectionPosition == -1 && b.selectionPosition == -1) return a.memory > b.memory;
      // The cast turns -1 into 0xFFFFFFFF, which places unselected adapters after every selected
      // one.
      return uint32_t(a.selectionPosition) < uint32_t(b.selectionPosition);
    });
    // Any usable selection is exclusive: the unselected adapters are removed, not kept as a
    // reserve. If none of the selected adapters qualified, all candidates remain.
    if (std::any_of(candidates.begin(), candidates.end(), [](auto& c) { return c.selectionPosition != -1; }))
      std::erase_if(candidates, [](const DeviceCandidate& c) { return c.selectionPosition == -1; });
    // Runs after the selection filter, so an integrated GPU chosen alone stays, while one chosen
    // together with a discrete GPU is dropped.
    const bool anyIntegrated = std::any_of(candidates.begin(), candidates.end(), [](auto& c) { return c.integrated; });
    const bool anyDiscrete = std::any_of(candidates.begin(), candidates.end(), [](auto& c) { return !c.integrated; });
    if (anyIntegrated && anyDiscrete)
      std::erase_if(candidates, [&](const DeviceCandidate& c) {
        if (!c.integrated) return false;
        logInfo("Disabled integrated device #%d %s because a discrete device is present.", c.adapterIndex,
                infosOut[c.infoIndex].name.ptr());
        return true;
      });

    int total = 0;
    int32_t vendor = -1;
    for (DeviceCandidate& c : candidates) {
      DeviceInfo& info = infosOut[c.infoIndex];
      // The first candidate in sorted order sets the vendor; later ones of another vendor are
      // passed over without ending the search.
      if (vendor != -1 && info.vendor != vendor) {
        logWarning("Skipping device #%d because mixing vendors is not supported.", c.adapterIndex);
        continue;
      }
      vendor = info.vendor;
      info.used = true;
      if (c.selectionPosition != -1) info.userSelected = true;
      // Counts only the nodes that still fit under the limit of two. Two single-node cards bring
      // `total` to 1 and then 2, which ends the loop; a two-node device ends it at once.
      const int nodes = std::min(int(c.device->GetNodeCount()), 2 - total);
      devicesOut.append(c.device);
      logInfo("Using device #%d [%d node%c].", c.adapterIndex, nodes, nodes > 1 ? 's' : ' ');
      total += nodes;
      if (total > 1) break;
      if (laptop) {
        if (candidates.size() >= 2)
          logWarning("Ignoring additional devices due to hardware issues with external + internal GPU on laptops.");
        break;
      }
    }
  }
  candidates.clear();
  factory.reset();
}

// Returns the first adapter that agrees in name, device ID and subsystem ID and is not ruled out
// by node count or UUID. Identical cards that neither test can tell apart therefore resolve to the
// lowest index. A failed factory also gives -1.
int32_t getDXDeviceIndex(const SavedDevice& saved) {
  IDXGIFactory4Ptr factory;
  if (const HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(factory.put())); FAILED(hr)) {
    zvdx::reportHResult(nullptr, hr, "getDXDeviceIndex", __LINE__);
    return -1;
  }
  for (int i = 0;; ++i) {
    IDXGIAdapter1Ptr adapter;
    if (factory->EnumAdapters1(UINT(i), adapter.put()) == DXGI_ERROR_NOT_FOUND) return -1;
    DXGI_ADAPTER_DESC1 desc{};
    if (!adapter || FAILED(adapter->GetDesc1(&desc))) continue;
    const ZUtils::CharString name = utf8Name(desc.Description, 128);
    if (std::strcmp(name.ptr(), saved.name.ptr() ? saved.name.ptr() : "") != 0 || desc.DeviceId != saved.deviceId ||
        desc.SubSysId != saved.subsysId)
      continue;
    if (ID3D12DevicePtr device = createDevice(adapter.get(), D3D_FEATURE_LEVEL_12_0)) {
      const UINT nodes = device->GetNodeCount();
      // Zero on either side means the count is unknown and rules nothing out; a failed device
      // creation skips the test altogether.
      if (nodes && saved.nodeCount && nodes != saved.nodeCount) continue;
    }
    uint32_t uuid[4] = {};
    if (findCudaUuidByLuid(desc.AdapterLuid, uuid)) {
      const uint32_t zero[4] = {};
      // An all-zero UUID on either side counts as a match, so entries saved without CUDA data
      // still find their adapter.
      const bool match = std::memcmp(uuid, zero, sizeof zero) == 0 || std::memcmp(saved.uuid, zero, sizeof zero) == 0 ||
                         std::memcmp(uuid, saved.uuid, sizeof uuid) == 0;
      if (!match) continue;
    }
    return i;
  }
}

ZUtils::CharString getWindowsVersion(ZUtils::CharString& errorText, int& build, bool report) {
  build = 0;
  if (report) {
    win32::MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    win32::GlobalMemoryStatusEx(&status);
    logInfo("System memory: %.2f GB", double(status.ullTotalPhys) / double(kGiB));
  }
  win32::HKEY key = nullptr;
  uint32_t major = 0, minor = 0;
  char buildText[128] = {};
  bool read = win32::RegOpenKeyEx(win32::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                                  win32::KEY_READ, &key) == 0;
  if (read) {
    // All three values are needed; the first failure ends the chain, and the key is closed either
    // way.
    read = readDword(key, "CurrentMajorVersionNumber", major) && readDword(key, "CurrentMinorVersionNumber", minor) &&
           readText(key, "CurrentBuildNumber", buildText, sizeof buildText);
    win32::RegCloseKey(key);
  }
  if (!read) {
    logWarning("Failed to read Windows version");
    return ZUtils::CharString("");
  }
  build = std::atoi(buildText);
  char version[256];
  formatToBuffer(version, "%d.%d.%s", int(major), int(minor), buildText);
  if (report) logInfo("Windows version is %s.", version);
  // `errorText` is written only here, so a caller's earlier text survives both a good version and
  // a failed read. 10.0.17762 is refused, 10.0.17763 passes.
  if (major < 10 || build < int(kMinimumWindowsBuild)) {
    char message[512];
    std::snprintf(message, sizeof message, "Windows version is %s.\n%s", version,
                  "Minimum required Windows 10 version is build 17763 (update 1809)!");
    errorText = message;
  }
  return ZUtils::CharString(version);
}

// Derives the driver version from the file version of nvidia-smi.exe, looked up under two folders.
// It is the fallback of checkNvidiaDriver; false, with the outputs untouched, when neither file
// can be read.
bool getNvidiaSmiVersion(int& major, int& minor) {
  char first[8192] = {}, second[8192] = {};
  char value[4096];
  // The call returns 0 for an unset variable and the needed size when the buffer is too small; in
  // both cases the path stays empty and is not tried.
  if (win32::DWORD n = win32::GetEnvironmentVariable("programfiles", value, sizeof value); n && n < sizeof value)
    std::snprintf(first, sizeof first, "%s\\nvidia corporation\\nvsmi\\nvidia-smi.exe", value);
  if (win32::DWORD n = win32::GetEnvironmentVariable("windir", value, sizeof value); n && n < sizeof value)
    std::snprintf(second, sizeof second, "%s\\system32\\nvidia-smi.exe", value);
  int a[4] = {}, b[4] = {};
  const bool haveFirst = first[0] && readFileVersion(first, a);
  const bool haveSecond = second[0] && readFileVersion(second, b);
  if (!haveFirst && !haveSecond) return false;
  const int* v = haveFirst ? a : b;
  if (haveFirst && haveSecond)
    for (int k = 0; k < 4; ++k)
      if (a[k] < b[k]) {
        v = b;
        break;
      }
  logInfo("NVIDIA driver version %d.%d.%d.%d detected.", v[0], v[1], v[2], v[3]);
  // The driver number is the last five digits of the file version: 31.0.15.3623 gives 5 * 100 + 36
  // = 536 and 23, so 536.23.
  major = (v[2] % 10) * 100 + v[3] / 100;
  minor = v[3] % 100;
  return true;
}

ZUtils::CharString checkNvidiaDriver(ZUtils::CharString& errorText) {
  if (g_nvidia.done) {
    if (!g_nvidia.errorText.isEmpty()) errorText = g_nvidia.errorText;
    return g_nvidia.version;
  }
  // Set before detecting, so a failure is cached too and its warning is logged once.
  g_nvidia.done = true;
  NvU32 driverVersion = 0;
  NvAPI_ShortString branch = {};
  bool fromNvapi = false;
  if (NvAPI_Initialize() == NVAPI_OK) {
    fromNvapi = NvAPI_SYS_GetDriverAndBranchVersion(&driverVersion, branch) == NVAPI_OK;
    NvPhysicalGpuHandle tcc[NVAPI_MAX_PHYSICAL_GPUS] = {};
    NvU32 tccCount = 0;
    // Stored even when the version query failed, since nvidiaTccGpuCount reports it separately.
    if (NvAPI_GPU_GetTCCPhysicalGPUs(tcc, &tccCount) == NVAPI_OK) g_nvidia.tccCount = int(tccCount);
    if (fromNvapi && g_nvidia.tccCount > 0) {
      logWarning("The following devices are in TCC mode. Only WDDM devices can be used!");
      for (int i = 0; i < g_nvidia.tccCount; ++i) {
        NvAPI_ShortString fullName = {};
        NvAPI_GPU_GetFullName(tcc[i], fullName);
        logWarning("  [TCC] %s", fullName);
      }
    }
    // Has to follow the name queries above, which use handles obtained from this NVAPI session.
    NvAPI_Unload();
  }
  int major = 0, minor = 0;
  if (fromNvapi) {
    // NVAPI packs the version into one integer: 53623 is 536.23.
    major = int(driverVersion / 100);
    minor = int(driverVersion % 100);
    logInfo("NVIDIA driver version %d.%d detected.", major, minor);
  } else if (!getNvidiaSmiVersion(major, minor)) {
    logWarning("Failed to detect NVIDIA driver version.");
    return ZUtils::CharString("");
  }
  if (major < kMinimumNvidiaDriver) {
    char message[256];
    formatToBuffer(message, "NVIDIA driver %d.%02d is too old. Minimum required version is 436.", major, minor);
    g_nvidia.errorText = message;
    errorText = message;
  }
  char version[256];
  formatToBuffer(version, "%d.%02d", major, minor);
  g_nvidia.version = version;
  return g_nvidia.version;
}

ZUtils::CharString checkAmdDriver(ZUtils::CharString&) {
  if (g_amd.done) return g_amd.version;
  g_amd.done = true;
  // Display adapters sit in numbered subkeys, tried here from 0000 to 0049. A number that does not
  // open is skipped, as the numbering may have gaps; the first AMD entry with a driver version
  // ends the search.
  for (int nn = 0; nn < 50; ++nn) {
    char path[256];
    formatToBuffer(path, "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\%04d",
                   nn);
    win32::HKEY key = nullptr;
    if (win32::RegOpenKeyEx(win32::HKEY_LOCAL_MACHINE, path, 0, win32::KEY_READ, &key) != 0) continue;
    char provider[256] = {}, driver[256] = {}, software[256] = {};
    const bool amd = readText(key, "ProviderName", provider, sizeof provider) &&
                     (std::strstr(provider, "Advanced Micro Devices") || std::strstr(provider, "AMD"));
    if (amd && readText(key, "DriverVersion", driver, sizeof driver)) {
      if (readText(key, "RadeonSoftwareVersion", software, sizeof software))
        logInfo("AMD driver version %s (%s) detected.", driver, software);
      else
        logInfo("AMD driver version %s detected.", driver);
      win32::RegCloseKey(key);
      g_amd.version = driver;
      return g_amd.version;
    }
    win32::RegCloseKey(key);
  }
  logWarning("Failed to detect AMD driver version.");
  return g_amd.version;
}

int nvidiaTccGpuCount() { return g_nvidia.tccCount; }

bool loadCudaDriverApi() {
  if (!g_cuda.tried) {
    g_cuda.tried = true;
    // The flag limits the search to System32, so a DLL of the same name beside the program is not
    // picked up.
    g_cuda.module = win32::LoadLibraryEx("nvcuda.dll", nullptr, win32::LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (g_cuda.module) {
      auto get = [](const char* name) { return win32::GetProcAddress(g_cuda.module, name); };
      g_cuda.cuInit = reinterpret_cast<decltype(g_cuda.cuInit)>(get("cuInit"));
      g_cuda.cuDeviceGetCount = reinterpret_cast<decltype(g_cuda.cuDeviceGetCount)>(get("cuDeviceGetCount"));
      g_cuda.cuDeviceGet = reinterpret_cast<decltype(g_cuda.cuDeviceGet)>(get("cuDeviceGet"));
      g_cuda.cuDeviceGetLuid = reinterpret_cast<decltype(g_cuda.cuDeviceGetLuid)>(get("cuDeviceGetLuid"));
      g_cuda.cuDeviceGetUuid = reinterpret_cast<decltype(g_cuda.cuDeviceGetUuid)>(get("cuDeviceGetUuid"));
    }
  }
  // The table is usable only as a whole: one missing export makes this false on each call, and
  // callers then never touch the pointers.
  return g_cuda.cuInit && g_cuda.cuDeviceGetCount && g_cuda.cuDeviceGet && g_cuda.cuDeviceGetLuid &&
         g_cuda.cuDeviceGetUuid;
}

// `uuid` is written only on success. A device whose LUID matches but whose UUID cannot be read
// ends the search with false.
bool findCudaUuidByLuid(const LUID& luid, uint32_t uuid[4]) {
  if (!loadCudaDriverApi() || g_cuda.cuInit(0) != 0) return false;
  int count = 0;
  if (g_cuda.cuDeviceGetCount(&count) != 0) return false;
  for (int i = 0; i < count; ++i) {
    CUdevice dev = 0;
    char id[8] = {};
    unsigned mask = 0;
    if (g_cuda.cuDeviceGet(&dev, i) != 0 || g_cuda.cuDeviceGetLuid(id, &mask, dev) != 0) continue;
    if (std::memcmp(id, &luid, sizeof id) != 0) continue;
    uint8_t bytes[16] = {};
    if (g_cuda.cuDeviceGetUuid(bytes, dev) != 0) return false;
    std::memcpy(uuid, bytes, sizeof bytes);
    return true;
  }
  return false;
}

void freeCudaDriverApi() {
  if (g_cuda.module) win32::FreeLibrary(g_cuda.module);
  // Clears the pointers into the unloaded library and also `tried`, so a later call loads it
  // afresh.
  g_cuda = CudaApi{};
}

// The CUDA table and the remote-session answer are not reset here.
void resetDriverChecksForTesting() {
  g_nvidia = NvidiaCheck{};
  g_amd = AmdCheck{};
}
