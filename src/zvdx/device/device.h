#pragma once
// One GPU node as the renderer sees it: its device, adapter and node mask,
// its command wrappers, one buffer memory manager per heap kind, the
// read-only tables the ray-tracing shaders sample and the per-thread scratch
// buffers. Uploads record on the direct wrapper and never wait for the GPU.
#include <cstdint>

#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/d3d12_types.h"
#include "platform/d3d12/dxgi_adapter.h"
#include "utils/core/char_string.h"
#include "utils/core/hash_map.h"
#include "utils/core/table.h"
#include "zvdx/device/committed_buffer.h"
#include "zvdx/device/compute_shader_pass.h"
#include "zvdx/device/generate_mips_pass.h"
#include "zvdx/device/gpu_buffer.h"
#include "zvdx/device/memory_manager.h"
#include "zvdx/device/wind_animate_pass.h"

namespace zvdx {

class CommandWrapper;
struct DeviceInfo;
struct Texture;

class Device {
 public:
  // The shader tables, in member order.
  enum ShaderTable : int {
    kBaseOffsetPairs,
    kDigits,
    kInverse,
    kPerlinNoise,
    kClosestNeighbours,
    kTenvorNoise,
    kLobeDimensions,
    kReflectionLobe,
    kReflectionCdf,
    kForwardLobe,
    kForwardCdf,
    kDiffuseLobe,
    kDiffuseCdf,
    kShaderTableCount
  };
  // The scratch buffers, in member order; slots 1 to 7 belong to other
  // parts of the renderer.
  enum ScratchBuffer : int {
    kThreadWords = 0,  // thread count × 301 int32
    kThreadWord = 8,   // thread count int32
    kShadowRays64 = 9,
    kShadowRays20 = 10,
    kRecord20 = 11,
    kScratchBufferCount = 12
  };
  static constexpr int kThreadsPerComputeUnit = 512;
  static constexpr int kThreadWordCount = 301;

  // Allocates no GPU memory. The wrappers stay the hub's.
  Device(ID3D12DevicePtr device, uint32_t nodeMask, IDXGIAdapter3Ptr adapter, CommandWrapper* direct,
         CommandWrapper* copy, const DeviceInfo& info);
  // The hub destroys the wrappers first, so nothing they defer outlives the
  // memory managers.
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Host data into a new device-local buffer (name + suffix + " - GPU")
  // through an upload buffer that the direct wrapper keeps until its slot
  // recycles. `out` ends with the stride; its count is set only when the
  // buffer exists. Fails silently (the managers log why).
  void createBufferWithData(GpuBuffer& out, const void* data, int count, int stride,
                            const ZUtils::CharString& name, const char* suffix,
                            D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE);
  // Host pixels, already at a row pitch of rowBytes (default width ×
  // channels) rounded up to 256, into mip 0 of a 2D texture in COPY_DEST; it
  // ends in GENERIC_READ.
  void uploadTexture(Texture& texture, const void* data, uint64_t size, uint32_t rowBytes = 0);
  // Builds and uploads the shader tables and creates the per-thread scratch
  // buffers; the four tables are the hub's, as 32-bit words.
  void uploadShaderTables(const ZUtils::Table<int>& perlin, const ZUtils::Table<int>& pairs,
                          const ZUtils::Table<int>& digits, const ZUtils::Table<int>& inverse);
  // Records (request ≥ 0) or removes (request < 0) one requester's shadow
  // rays per thread and resizes the shadow-ray buffers to the largest
  // request. False when a buffer could not be created (logged).
  bool setShadowRayRequirement(int key, int request, int deviceNumber);

  static D3D12_HEAP_PROPERTIES heapProperties(D3D12_HEAP_TYPE type, D3D12_CPU_PAGE_PROPERTY page,
                                              D3D12_MEMORY_POOL pool, uint32_t nodeMask) {
    return {type, page, pool, nodeMask, nodeMask};
  }

  ZUtils::HashMap<int32_t, int32_t> shadowRayRequests;  // requester key → rays per thread
  ID3D12DevicePtr device;
  uint32_t nodeMask;
  uint32_t nodeIndex;    // log2 of the node mask
  int32_t allNodesMask;  // one bit per node of the device
  IDXGIAdapter3Ptr adapter;
  CommandWrapper* directWrapper;
  CommandWrapper* copyWrapper;
  MemoryManager uploadMemory;
  MemoryManager writeBackMemory;  // CPU-visible system memory that shaders may write
  MemoryManager readbackMemory;
  MemoryManager defaultMemory;  // device-local; checks the budget from the start
  int32_t threadCount;          // GPU threads the per-thread scratch buffers are sized for
  ZUtils::CharString name;
  int32_t computeUnits;
  uint64_t memory;
  void* vendorGpuHandle;
  IUnknownPtr heldObjects[3];  // filled and used by other parts of the renderer
  // Empty until the hub's pipeline job initialises them.
  ComputeShaderPass computePasses[10];
  GenerateMipsPass generateMipsPass;
  WindAnimatePass windAnimatePass;
  ComputeShaderPass extraComputePasses[3];
  GpuBuffer shaderTables[kShaderTableCount];
  CommittedBuffer scratchBuffers[kScratchBufferCount];
  int32_t shadowRaysPerThread = 0;
  bool notIntel;
  // Ray dispatch: control-data word 2 (divided by 32 when reduced and the
  // work limit is off) and the buffer the texture bake counts in.
  int32_t workValue = 0;
  bool reductionFlag = false;
  ID3D12ResourcePtr bakeCounters;
  // Keeps the moving instances' previous-frame records; runs under the scene's "Scene GRS".
  ComputeShaderPass movingInstancesPass;

 private:
  // Replaces a scratch slot with a new unordered-access buffer on this
  // node's default heap; false when it could not be made.
  bool createScratchBuffer(CommittedBuffer& out, int count, int stride);
};

}  // namespace zvdx
