/*
 * Lets the OptiX and Intel denoiser classes run their own logic while the vendor calls land in
 * small lambdas. The two subclasses put these function tables in place of the real libraries; the
 * compute driver table serves both. Lambdas without captures can hold no state, so they store
 * arguments in global records and read the results a test has chosen from the same place. Device,
 * context and stream handles are made-up non-null numbers. A test calls resetRecords, fills in
 * devices and results, drives a denoiser and then reads the records.
 */
#pragma once
// Test doubles of the vendor layers: a compute driver with devices of given
// LUIDs, a denoiser library, an image denoising library with given physical
// devices and a neural graphics runtime with a parameter block. Each keeps
// its calls in a process-wide record that a test resets first.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/d3d12/d3d12_fence.h"
#include "platform/intel/oidn.h"
#include "platform/nvidia/cuda_driver.h"
#include "platform/nvidia/ngx.h"
#include "platform/nvidia/optix_table.h"
#include "platform/win32/win32_sync.h"
#include "zvdx/post/denoiser_intel.h"
#include "zvdx/post/denoiser_optix.h"

namespace zvdx::testing::doubles {

// ---- compute driver
struct CudaRecord {
  // One entry per device: the size is the device count and the index is the ordinal. Left empty,
  // the driver reports no devices.
  std::vector<std::array<char, 8>> luids;
  // Set to an error to take the caller down its failure path; the stream handle is written all the
  // same, so only the result tells.
  cuda::CUresult streamCreateResult = cuda::CUDA_SUCCESS;
  // Holds the ordinal, not the device handle: retaining handle 101 stores 1, and -1 means that no
  // context was retained.
  int retainedDevice = -1;
  // Doubles as the source of external memory handles: the count is raised first, so the first
  // handle is 1 and not null.
  int imports = 0;
  int destroyedImports = 0;
  int pushes = 0;
  int pops = 0;
  std::vector<uint64_t> waits;
  std::vector<uint64_t> signals;
  uint64_t nextPointer = 0x10000;
  // Allocations and mapped buffers both raise it and the single free entry lowers it, so a
  // balanced teardown ends at zero.
  int liveAllocations = 0;
  // Signalled from the CPU as the driver's stream would signal it.
  ID3D12Fence* fence = nullptr;
};
inline CudaRecord cudaRecord;

inline cuda::CUcontext fakeContext() { return reinterpret_cast<cuda::CUcontext>(uintptr_t(0xC0)); }

// The entries are matched to the Driver's fields by position. The signal and wait lambdas near the
// end have the same signature, so swapping them would still compile and quietly reverse the two.
inline const cuda::Driver& cudaDouble() {
  static const cuda::Driver driver{
      [](unsigned) { return cuda::CUDA_SUCCESS; },
      [](int* n) {
        *n = int(cudaRecord.luids.size());
        return cuda::CUDA_SUCCESS;
      },
      [](cuda::CUdevice* d, int ordinal) {
        *d = 100 + ordinal;
        return cuda::CUDA_SUCCESS;
      },
      [](char* luid, unsigned* mask, cuda::CUdevice d) {
        // Handles are 100 plus the ordinal, so handle 101 reads luids[1]. An ordinal passed by
        // mistake, such as 0, gives -100, which wraps to a huge index.
        std::memcpy(luid, cudaRecord.luids[size_t(d - 100)].data(), 8);
        *mask = 1;
        return cuda::CUDA_SUCCESS;
      },
      [](cuda::CUcontext* c, cuda::CUdevice d) {
        *c = fakeContext();
        cudaRecord.retainedDevice = d - 100;
        return cuda::CUDA_SUCCESS;
      },
      [](cuda::CUdevice) { return cuda::CUDA_SUCCESS; },
      [](cuda::CUcontext) {
        ++cudaRecord.pushes;
        return cuda::CUDA_SUCCESS;
      },
      [](cuda::CUcontext* c) {
        ++cudaRecord.pops;
        *c = fakeContext();
        return cuda::CUDA_SUCCESS;
      },
      []() { return cuda::CUDA_SUCCESS; },
      [](cuda::CUstream* s, unsigned) {
        *s = reinterpret_cast<cuda::CUstream>(uintptr_t(0x5E));
        return cudaRecord.streamCreateResult;
      },
      [](cuda::CUstream) { return cuda::CUDA_SUCCESS; },
      [](cuda::CUdeviceptr* p, uint64_t bytes) {
        *p = cudaRecord.nextPointer;
        // Addresses only grow, with a gap of 256 bytes between ranges: 1000 bytes at 0x10000 put
        // the next allocation at 0x104E8. A freed address is not handed out again.
        cudaRecord.nextPointer += bytes + 256;
        ++cudaRecord.liveAllocations;
        return cuda::CUDA_SUCCESS;
      },
      [](cuda::CUdeviceptr) {
        --cudaRecord.liveAllocations;
        return cuda::CUDA_SUCCESS;
      },
      [](cuda::CUexternalMemory* m, const cuda::CUDA_EXTERNAL_MEMORY_HANDLE_DESC*) {
        *m = reinterpret_cast<cuda::CUexternalMemory>(uintptr_t(++cudaRecord.imports));
        return cuda::CUDA_SUCCESS;
      },
      [](cuda::CUdeviceptr* p, cuda::CUexternalMemory, const cuda::CUDA_EXTERNAL_MEMORY_BUFFER_DESC* d) {
        *p = cudaRecord.nextPointer;
        cudaRecord.nextPointer += d->size + 256;
        ++cudaRecord.liveAllocations;
        return cuda::CUDA_SUCCESS;
      },
      [](cuda::CUexternalMemory) {
        ++cudaRecord.destroyedImports;
        return cuda::CUDA_SUCCESS;
      },
      [](cuda::CUexternalSemaphore* s, const cuda::CUDA_EXTERNAL_SEMAPHORE_HANDLE_DESC*) {
        *s = reinterpret_cast<cuda::CUexternalSemaphore>(uintptr_t(0x5A));
        return cuda::CUDA_SUCCESS;
      },
      [](cuda::CUexternalSemaphore) { return cuda::CUDA_SUCCESS; },
      [](const cuda::CUexternalSemaphore*, const cuda::CUDA_EXTERNAL_SEMAPHORE_PARAMS* p, unsigned,
         cuda::CUstream) {
        cudaRecord.signals.push_back(p->fenceValue);
        if (cudaRecord.fence) cudaRecord.fence->Signal(p->fenceValue);
        return cuda::CUDA_SUCCESS;
      },
      [](const cuda::CUexternalSemaphore*, const cuda::CUDA_EXTERNAL_SEMAPHORE_PARAMS* p, unsigned,
         cuda::CUstream) {
        // Stored before the loop below blocks this thread. The signal it waits for must come from
        // work already submitted or from another thread, or the loop does not end.
        cudaRecord.waits.push_back(p->fenceValue);
        // The stream runs in order behind the fence, so the CPU signal that
        // stands for it never precedes the queue's own signal.
        while (cudaRecord.fence && cudaRecord.fence->GetCompletedValue() < p->fenceValue) std::this_thread::yield();
        return cuda::CUDA_SUCCESS;
      },
  };
  return driver;
}

// ---- denoiser library
struct OptixRecord {
  std::vector<int32_t> builtInKinds;    // kinds of every built-in creation
  std::vector<size_t> userModelBytes;   // sizes of every creation from weights
  OptixResult invokeResult = OPTIX_SUCCESS;
  size_t guidePixelSize = 0;
  size_t scratchBytes = 2000;
  int invokes = 0;
  OptixLogCallback callback = nullptr;
};
inline OptixRecord optixRecord;

inline const OptixFunctionTable& optixDouble() {
  static const OptixFunctionTable table = [] {
    // Zeroed first, so an entry not assigned below stays null. The table is built once, but the
    // lambdas read optixRecord at call time, so later changes to the record still count.
    OptixFunctionTable t{};
    t.optixDeviceContextCreate = [](cuda::CUcontext, const OptixDeviceContextOptions* o, OptixDeviceContext* out) {
      optixRecord.callback = o->logCallbackFunction;
      *out = reinterpret_cast<OptixDeviceContext>(uintptr_t(0xD0));
      return OPTIX_SUCCESS;
    };
    t.optixDeviceContextDestroy = [](OptixDeviceContext) { return OPTIX_SUCCESS; };
    t.optixDenoiserCreate = [](OptixDeviceContext, OptixDenoiserModelKind kind, const OptixDenoiserOptions* o,
                               OptixDenoiser* out) {
      // EXPECT and not ASSERT, because ASSERT leaves with a bare return, which a lambda that
      // returns a result cannot contain.
      EXPECT_EQ(o->guideAlbedo, 1u);
      EXPECT_EQ(o->guideNormal, 1u);
      optixRecord.builtInKinds.push_back(kind);
      *out = reinterpret_cast<OptixDenoiser>(uintptr_t(0xE0));
      return OPTIX_SUCCESS;
    };
    t.optixDenoiserDestroy = [](OptixDenoiser) { return OPTIX_SUCCESS; };
    t.optixDenoiserComputeMemoryResources = [](OptixDenoiser, unsigned, unsigned, OptixDenoiserSizes* s) {
      *s = {};
      s->stateSizeInBytes = 1000;
      s->withoutOverlapScratchSizeInBytes = optixRecord.scratchBytes;
      s->internalGuideLayerPixelSizeInBytes = optixRecord.guidePixelSize;
      return OPTIX_SUCCESS;
    };
    t.optixDenoiserSetup = [](OptixDenoiser, cuda::CUstream, unsigned, unsigned, cuda::CUdeviceptr, size_t,
                              cuda::CUdeviceptr, size_t) { return OPTIX_SUCCESS; };
    t.optixDenoiserInvoke = [](OptixDenoiser, cuda::CUstream, const OptixDenoiserParams*, cuda::CUdeviceptr, size_t,
                               const OptixDenoiserGuideLayer*, const OptixDenoiserLayer*, unsigned, unsigned,
                               unsigned, cuda::CUdeviceptr, size_t) {
      ++optixRecord.invokes;
      return optixRecord.invokeResult;
    };
    t.optixDenoiserComputeIntensity = [](OptixDenoiser, cuda::CUstream, const OptixImage2D*, cuda::CUdeviceptr,
                                         cuda::CUdeviceptr, size_t) { return OPTIX_SUCCESS; };
    t.optixDenoiserCreateWithUserModel = [](OptixDeviceContext, const void*, size_t bytes, OptixDenoiser* out) {
      optixRecord.userModelBytes.push_back(bytes);
      *out = reinterpret_cast<OptixDenoiser>(uintptr_t(0xE1));
      return OPTIX_SUCCESS;
    };
    return t;
  }();
  return table;
}

// The LUID of a device's adapter as the driver double reports it.
inline std::array<char, 8> luidOf(Device* d) {
  const LUID l = d->device->GetAdapterLuid();
  std::array<char, 8> out;
  std::memcpy(out.data(), &l, 8);
  return out;
}
inline std::array<char, 8> otherLuid() { return {9, 9, 9, 9, 9, 9, 9, 9}; }

// A handle the software device would not give for a buffer.
inline void* anyHandle() { return win32::CreateEvent(nullptr, 0, 0, nullptr); }

// The OptiX denoiser on the doubles, with a driver version of the test's choosing.
class OptixOnDoubles : public DenoiserOptix {
 public:
  uint32_t version = 53741;

 protected:
  bool openCudaDriver(cuda::Driver& out, win32::HMODULE* module) override {
    out = cudaDouble();
    *module = reinterpret_cast<win32::HMODULE>(uintptr_t(1));
    // Replaced along with the table, so the made-up module 1 goes to a no-op and not to a real
    // unload.
    closeCudaDriver = [](win32::HMODULE) {};
    return true;
  }
  void* shareResource(ID3D12Resource*) override { return anyHandle(); }
  OptixResult openOptix(OptixFunctionTable& table, win32::HMODULE* module) override {
    table = optixDouble();
    *module = reinterpret_cast<win32::HMODULE>(uintptr_t(2));
    closeOptix = [](win32::HMODULE) {};
    return OPTIX_SUCCESS;
  }
  uint32_t driverVersion() override { return version; }
};

// ---- image denoising library
struct OidnPhysical {
  int type;
  std::array<char, 8> luid;
};
// The two image setters fill this by position, so the field order has to stay that of their brace
// lists.
struct OidnImage {
  void* data = nullptr;  // a host or device pointer, or a library buffer
  int format = 0;
  size_t width = 0, height = 0, byteOffset = 0, pixelStride = 0, rowStride = 0;
};
struct OidnRecord {
  std::vector<OidnPhysical> physical;
  std::string created;  // "cpu", "cuda" or "id N"
  // Makes all three creation entries return null; created is still set, which shows the route that
  // was tried.
  bool failCreation = false;
  std::map<std::string, int> ints;  // bools and ints set on the filter
  std::map<std::string, OidnImage> images;  // the filter's images now set
  OIDNErrorFunction callback = nullptr;
  void* userData = nullptr;
  OIDNError pending = OIDN_ERROR_NONE;
  int executions = 0;       // both kinds
  int asyncExecutions = 0;
};
inline OidnRecord oidnRecord;

// The CPU device's filter: each output pixel takes the first 16-bit channel of
// colour, albedo and normal, so a test sees which memory reached which image.
inline void runCpuFilter() {
  auto& im = oidnRecord.images;
  // Checked before the lookups below, because operator[] would insert an empty image for a missing
  // name.
  if (!im.count("color") || !im.count("albedo") || !im.count("normal") || !im.count("output")) return;
  const OidnImage& out = im["output"];
  // Steps by pixelStride alone, so rows must be packed without padding, and the inputs need at
  // least as many pixels as the output.
  for (size_t p = 0; p < out.width * out.height; ++p) {
    auto* o = reinterpret_cast<uint16_t*>(static_cast<char*>(out.data) + p * out.pixelStride);
    const char* names[3] = {"color", "albedo", "normal"};
    for (int c = 0; c < 3; ++c) {
      const OidnImage& in = im[names[c]];
      std::memcpy(&o[c], static_cast<const char*>(in.data) + p * in.pixelStride, 2);
    }
    // Writes a fourth channel, so an output pixel must span at least 8 bytes.
    o[3] = 0;
  }
}

// What the library does when a device fails: the callback, then the error kept.
inline void raiseOidnError(OIDNError code, const char* message) {
  // The callback runs before pending changes, so a query made inside it still sees the earlier
  // state.
  if (oidnRecord.callback) oidnRecord.callback(oidnRecord.userData, code, message);
  oidnRecord.pending = code;
}

inline OIDNDevice fakeOidnDevice() { return reinterpret_cast<OIDNDevice>(uintptr_t(0xAA)); }

inline oidn::Library oidnDouble() {
  // Entries not replaced below keep what shippedLibrary() set. The table is returned by value, so
  // each denoiser has its own copy.
  oidn::Library l = oidn::shippedLibrary();
  l.oidnGetNumPhysicalDevices = [] { return int(oidnRecord.physical.size()); };
  l.oidnGetPhysicalDeviceInt = [](int i, const char* name) {
    return std::string(name) == "type" ? oidnRecord.physical[size_t(i)].type : 0;
  };
  l.oidnGetPhysicalDeviceString = [](int, const char*) -> const char* { return "device"; };
  l.oidnGetPhysicalDeviceData = [](int i, const char*, size_t* bytes) -> const void* {
    *bytes = 8;
    // Points into the record, so it is valid only until physical is changed or reset.
    return oidnRecord.physical[size_t(i)].luid.data();
  };
  l.oidnNewDevice = [](int) {
    oidnRecord.created = "cpu";
    return oidnRecord.failCreation ? nullptr : fakeOidnDevice();
  };
  l.oidnNewCUDADevice = [](const int* ids, CUstream_st* const*, int) {
    // To the library a negative ID means the current CUDA device, so the caller's context decides
    // which GPU is used.
    EXPECT_EQ(ids[0], -1);
    oidnRecord.created = "cuda";
    return oidnRecord.failCreation ? nullptr : fakeOidnDevice();
  };
  l.oidnNewDeviceByID = [](int i) {
    oidnRecord.created = "id " + std::to_string(i);
    return oidnRecord.failCreation ? nullptr : fakeOidnDevice();
  };
  l.oidnSetDeviceErrorFunction = [](OIDNDevice, OIDNErrorFunction f, void* user) {
    oidnRecord.callback = f;
    oidnRecord.userData = user;
  };
  l.oidnGetDeviceError = [](OIDNDevice, const char** message) {
    *message = "";
    // Reading the error clears it, so each raised error is returned once.
    const OIDNError e = oidnRecord.pending;
    oidnRecord.pending = OIDN_ERROR_NONE;
    return e;
  };
  l.oidnNewFilter = [](OIDNDevice, const char* type) {
    EXPECT_STREQ(type, "RT");
    return reinterpret_cast<OIDNFilter>(uintptr_t(0xBB));
  };
  l.oidnSetFilterBool = [](OIDNFilter, const char* name, bool v) { oidnRecord.ints[name] = v ? 1 : 0; };
  l.oidnSetFilterInt = [](OIDNFilter, const char* name, int v) { oidnRecord.ints[name] = v; };
  l.oidnSetFilterImage = [](OIDNFilter, const char* name, OIDNBuffer buffer, int format, size_t w, size_t h,
                            size_t offset, size_t pixelStride, size_t rowStride) {
    // Here data holds an opaque buffer handle, not pixels. runCpuFilter would read through it, so
    // the CPU device needs images set through the shared-pointer entry.
    oidnRecord.images[name] = {buffer, format, w, h, offset, pixelStride, rowStride};
  };
  l.oidnSetSharedFilterImage = [](OIDNFilter, const char* name, void* data, int format, size_t w, size_t h,
                                  size_t offset, size_t pixelStride, size_t rowStride) {
    oidnRecord.images[name] = {data, format, w, h, offset, pixelStride, rowStride};
  };
  l.oidnUnsetFilterImage = [](OIDNFilter, const char* name) { oidnRecord.images.erase(name); };
  l.oidnExecuteFilter = [](OIDNFilter) {
    ++oidnRecord.executions;
    // Only the CPU device produces pixels; the other kinds just count the run.
    if (oidnRecord.created == "cpu") runCpuFilter();
  };
  l.oidnExecuteFilterAsync = [](OIDNFilter) {
    ++oidnRecord.executions;
    ++oidnRecord.asyncExecutions;
  };
  l.oidnNewSharedBufferFromWin32Handle = [](OIDNDevice, int, void*, const void*, size_t) {
    return reinterpret_cast<OIDNBuffer>(uintptr_t(0xCC));
  };
  return l;
}

class IntelOnDoubles : public DenoiserIntel {
 public:
  IntelOnDoubles() { oidnLib = oidnDouble(); }

 protected:
  bool openCudaDriver(cuda::Driver& out, win32::HMODULE* module) override {
    out = cudaDouble();
    *module = reinterpret_cast<win32::HMODULE>(uintptr_t(1));
    closeCudaDriver = [](win32::HMODULE) {};
    return true;
  }
  void* shareResource(ID3D12Resource*) override { return anyHandle(); }
};

inline void resetRecords() {
  // Destroy earlier denoisers before this: a free after the reset would take liveAllocations below
  // zero. The fence and callback pointers go back to null too.
  cudaRecord = CudaRecord();
  optixRecord = OptixRecord();
  oidnRecord = OidnRecord();
}

}  // namespace zvdx::testing::doubles
