#pragma once
// The bottom-level acceleration structure of one mesh object, kept once per
// GPU device. This is its least form: the geometry records and packed
// per-device buffers that the wind animation reads, with the statistics and
// the views it needs. Building, packing and compaction come later.
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "utils/char_string.h"
#include "utils/table.h"
#include "utils/transform.h"
#include "zvdx/gpu_resource_ref.h"

namespace ZUtils {
class ThreadManager;
}

namespace zvdx {

class Device;
class TLASWrapper;
class TableOfTmpResources;

// An axis-aligned box; the empty box has minimum 1e20 and maximum -1e20.
struct BLASBox {
  float lo[3] = {1e20f, 1e20f, 1e20f};
  float hi[3] = {-1e20f, -1e20f, -1e20f};

  bool isEmpty() const { return lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]; }
  void add(const BLASBox& b) {
    for (int i = 0; i < 3; ++i) {
      lo[i] = b.lo[i] < lo[i] ? b.lo[i] : lo[i];
      hi[i] = b.hi[i] > hi[i] ? b.hi[i] : hi[i];
    }
  }
};

// One geometry of a BLAS, as far as the wind animation reads it.
struct BLASGeometry {
  static constexpr int kChannelKinds = 30;
  static constexpr int kConstantWords = 60;  // the 240-byte record shaders read
  // Channel kinds the wind views use.
  static constexpr int kVertices = 0;
  static constexpr int kTriangles = 1;
  static constexpr int kConstantRecord = 3;
  static constexpr int kFirstUVSet = 13;  // 13 to 20: UV sets 0 to 7
  // Words of the constant record.
  static constexpr int kVertexStrideWord = 9;
  static constexpr int kDeformationCountWord = 22;
  static constexpr int kDeformationUVSetWords = 23;  // 23 and 24

  // Where a channel lies in its category's packed buffer.
  struct Channel {
    int64_t offset = -1;  // bytes; -1 when not packed
    uint32_t elementCount = 0;
    uint32_t elementSize = 0;  // bytes
  };

  BLASGeometry() {
    for (uint32_t& w : constants) w = 0;
  }

  int64_t vertexCount = 0;
  int64_t triangleCount = 0;
  uint32_t constants[kConstantWords];
  Channel channels[kChannelKinds];
  BLASBox bounds;
  int64_t hairSegmentBoxes = 0;  // above 0: a hair or fur geometry built from boxes
  static constexpr int kHairSegmentBoxes = 21;
  static constexpr int kSubdividedVertices = 11;
  static constexpr int kSubdividedIndices = 12;
  ZUtils::Transform transform;
  // 0 none, -9999 per-triangle tessellation, -L uniform, n > 0 subdivision level.
  int32_t tessellationCode = 0;
  int64_t tessellatedTriangles = 0, tessellatedVertices = 0;
  uint32_t vertexStride = 12;  // bytes
  bool sixFloatVertices = false;
  // Per channel kind, one buffer per device that the channel owns outside
  // the packed buffers (hair boxes, subdivided geometry).
  ZUtils::Table<ID3D12ResourcePtr> deviceBuffers[kChannelKinds];
  // Per channel kind, the CPU-visible upload buffer of each device.
  ZUtils::Table<ID3D12ResourcePtr> uploadBuffers[kChannelKinds];
};

class BLASWrapper {
 public:
  static constexpr int kCategories = 22;
  // Categories the wind views use.
  static constexpr int kVerticesAndTriangles = 0;
  static constexpr int kConstData = 1;
  static constexpr int kUVSets = 6;

  struct MemoryStats {
    bool any = false;  // either sum above 0
    int64_t vertices = 0;
    int64_t triangles = 0;
  };

  struct PerDevice {
    Device* device = nullptr;  // not owned
    bool built = false;
    ID3D12ResourcePtr categoryBuffers[kCategories];  // one packed buffer per category
    uint64_t categorySizes[kCategories] = {};
    // A copy of category 0 for geometry the GPU deforms every frame.
    ID3D12ResourcePtr origVerticesAndTris;
    GpuResourceRef structure;                  // the built acceleration structure
    GpuResourceRef categoryRefs[kCategories];  // keep the packed buffers made by the memory manager
    GpuResourceRef origRef;
  };

  explicit BLASWrapper(ZUtils::CharString name = {});
  BLASWrapper(const BLASWrapper&) = delete;
  BLASWrapper& operator=(const BLASWrapper&) = delete;
  ~BLASWrapper();

  // Sums of the geometries' vertex and triangle counts.
  MemoryStats getMemoryStats() const;

  enum BuildType { kFullBuild = 0, kUpdateInPlace = 1 };
  struct ScheduleTimes {
    int64_t bufferNanoseconds = 0;
    int64_t recordNanoseconds = 0;
  };

  // Records this structure's build on every device's direct command list;
  // false when a device could not create a buffer.
  bool scheduleBuildBLAS(BuildType type, ZUtils::ThreadManager* threads, TableOfTmpResources& tmp,
                         ScheduleTimes& times, bool allowCompaction);
  // Records the compacting copy of one device's structure.
  bool compact(int device, uint64_t compactedSize, TableOfTmpResources& tmp);
  void releaseStructures();
  // A channel's GPU address on a device: its own buffer, else its range in
  // the packed category buffer; 0 when it has neither.
  D3D12_GPU_VIRTUAL_ADDRESS channelAddress(const BLASGeometry& g, int kind, int device) const;
  static int categoryOfKind(int kind);

  // Optional channels the instances' materials ask for.
  struct ChannelUsage {
    uint32_t flags = 0;  // 0x4000000 components, 0x10000000 scatter elements, 0x40000000 edge visibility
    uint32_t second = 127;
  };
  // Packs the needed channels of every geometry into one buffer per
  // category and device; the COPY_DEST -> GENERIC_READ transitions to record
  // are appended per device.
  void packGeometryBuffers(std::vector<std::vector<D3D12_RESOURCE_BARRIER>>& pendingBarriers);
  ChannelUsage channelUsage;
  // The (geometry, kind) pairs last packed, per category.
  std::vector<std::pair<BLASGeometry*, int>> packedPairs[kCategories];

  // Union of the geometries' boxes; the empty box without geometry.
  BLASBox computeBounds() const;
  // Deletes every geometry and drops every device's structure and packed buffers.
  void clearGeometries();

  // The twelve views of the wind animation for the first geometry in build
  // order on device k, at `handle`, which moves one increment per view:
  // constant record (CBV), vertices (R32_FLOAT UAV, the output), triangles
  // (R32_UINT), undeformed vertices in "Orig vertices and tris" (R32_FLOAT),
  // UV sets 0 to 7 (R32_FLOAT). Null views where a channel is not packed.
  void writeWindViews(int deviceIndex, D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment) const;

  // The buffer the wind views write on device k (category 0), or null.
  ID3D12Resource* windOutputBuffer(int deviceIndex) const;

  ZUtils::CharString name;
  ZUtils::Table<BLASGeometry*> buildOrder;  // owned
  ZUtils::Table<PerDevice> perDevice;       // in device order

  // Set by the top-level wrapper that made this structure.
  TLASWrapper* tlas = nullptr;
  int32_t id = -1;
  float tessellationFactor = 0.01f;
  bool variableTessellation = true;
  int32_t tessellationLevel = 2;
  bool invalid = true;      // no valid structure since the last build
  int32_t furBaseUses = 0;  // fur objects using this as their base mesh
};

}  // namespace zvdx
