#pragma once
// The bottom-level acceleration structure of one mesh or hair object, kept
// once per GPU device: its geometry records with their per-device channel
// buffers, the packed per-category buffers the shaders and the build read,
// and the descriptor tables over them.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/d3d12_types.h"
#include "utils/core/char_string.h"
#include "utils/core/critical_section.h"
#include "utils/core/hash_map.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "utils/core/vector.h"
#include "zvdx/device/gpu_resource_ref.h"
#include "zvdx/device/resource_memory_usage.h"
#include "zvdx/device/wind_animated.h"

namespace ZUtils {
class ThreadManager;
}

namespace zvdx {

class Device;
class DisplacementTessellation;
class TLASWrapper;
class TableOfTmpResources;
struct MeshGeometryData;
struct GeometryChannel;
struct HairGeometryData;
struct GPUHairBuffers;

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
  // Per channel kind, one buffer per device that the channel owns outside
  // the packed buffers (hair boxes, subdivided geometry).
  ZUtils::Table<ID3D12ResourcePtr> deviceBuffers[kChannelKinds];
  // Per channel kind, the CPU-visible upload buffer of each device.
  ZUtils::Table<ID3D12ResourcePtr> uploadBuffers[kChannelKinds];

  // --- Upload of mesh and hair input ---
  // Channel kinds the upload fills.
  static constexpr int kTangents = 2;
  static constexpr int kFaceMaterialIds = 4;
  static constexpr int kConnectedComponents = 5;
  static constexpr int kElementVectors = 6;
  static constexpr int kEdgeVisibility = 7;
  static constexpr int kNeighborData = 8;
  static constexpr int kFirstHairBuffer = 21;
  // Words of the constant record written by the upload.
  static constexpr int kSubdivisionWord = 8;
  static constexpr int kHasNormalWord = 10;
  static constexpr int kPrimaryUVSetsWord = 11;
  static constexpr int kPrimaryUVComponentsWord = 12;
  static constexpr int kBLASIdWord = 13;
  static constexpr int kGeometryIndexWord = 14;
  static constexpr int kMaterialIdModeWord = 15;
  static constexpr int kInputTrianglesWord = 16;
  static constexpr int kEdgeVisibilityWordsWord = 17;
  static constexpr int kDataChannelsWord = 18;
  static constexpr int kUVSlotBitsWord = 19;
  static constexpr int kSubdivisionModeWord = 20;
  static constexpr int kHairFlagsWord = 21;
  static constexpr int kChannelRoleWord = 22;  // shares its word with the deformation count
  static constexpr int kChannelOfRoleWord = 23;
  static constexpr int kWindChannelWord = 24;
  // The geometry's first triangle among all of its BLAS's triangles, in build
  // order: where its bits start in an instance's triangle mask. Kept by the
  // packing.
  static constexpr int kFirstTriangleWord = 25;
  // Where a vertex's motion over the last frame starts among its floats
  // (after the position, normal and primary UVs); 0 for a mesh without one.
  static constexpr int kVelocityFloatWord = 26;
  static constexpr int kFirstDataChannelWord = 28;  // eight {channel, set id, floats, 0}
  static constexpr int kMaxDataChannels = 8;
  static constexpr int32_t kVertexColorChannelId = 123456;  // also marks an empty UV slot
  static constexpr int kMaxTessellatedTriangles = 67108864;

  ZUtils::CharString name;
  int32_t geometryIndex = -1;
  int32_t strandCount = 0;
  int32_t segmentSlots = 0;  // hair segment boxes; mirrored in hairSegmentBoxes
  int32_t segmentCount = 0;
  float meanPerimeter = 0.0f;
  float displacementScale = 0.01f;
  float maxScale = 1.0f;
  int32_t tessellationLevel = 2;
  float edgeLength = -1.0f;
  bool tessellationChanged = true;
  int32_t componentCount = 0;
  // The allocations behind uploadBuffers and deviceBuffers, per device.
  ZUtils::Table<GpuResourceRef> uploadRefs[kChannelKinds];
  ZUtils::Table<GpuResourceRef> deviceRefs[kChannelKinds];

  int32_t subdivision() const { return int32_t(constants[kSubdivisionWord]); }
  void setSubdivision(int32_t s) {
    constants[kSubdivisionWord] = uint32_t(s);
    tessellationCode = s;
  }
  float constantFloat(int word) const;
  void setConstantFloat(int word, float v);

  // Releases a channel's buffers on every device and leaves it empty with
  // element size `stride`.
  void resetChannel(int kind, uint32_t stride);
  // Makes one upload buffer per device named `name` + suffix + " - Upload",
  // holding `count` x `stride` bytes of `data` (the allocation rounded to
  // 256 for constant data). A device whose allocation fails keeps no buffer.
  void createAndFill(int kind, const std::vector<Device*>& devices, const void* data, uint32_t count,
                     uint32_t stride, const char* suffix, bool roundTo256 = false);
  // Uploads the 240-byte constant record as " - Const".
  void uploadConstants(const std::vector<Device*>& devices);
  // Writes the constant record again into its upload buffers; the next
  // packing must copy them (its constant pairs cleared).
  void refillConstants();

  // The common start of a new geometry; mesh, hair or GPU hair follow.
  void init(const std::vector<Device*>& devices, int32_t blasId, int32_t index, const MeshGeometryData& input,
            bool dropSubdivision, const HairGeometryData* hair, const GPUHairBuffers* gpuHair);
  // Validates, welds and uploads a mesh's channels.
  void uploadMesh(const std::vector<Device*>& devices, const MeshGeometryData& input);
  void uploadHair(const std::vector<Device*>& devices, const HairGeometryData& hair);
  void attachGPUHair(const std::vector<Device*>& devices, const GPUHairBuffers& gpuHair);
  // The variable tessellation rate; 0 (and nothing changes) unless the
  // geometry is tessellated variably.
  int32_t updateTessellationRate(float newEdgeLength, int32_t level, bool changeFlag, bool initial);

  // A usable channel: data present, every index in range and 3 indices per
  // triangle (or 6 for a UV channel).
  static bool hasValidChannel(const GeometryChannel& channel, int32_t triangleCount);
};

// Per-triangle component labels (0, 1, 2 in order of first appearance) of
// the first `triangleCount` triangles; `componentCount` gets the number of
// labels. Empty without triangles or faces.
std::vector<int32_t> computeConnectedComponents(int32_t vertexCount, const int* faces, int32_t triangleCount,
                                                int32_t& componentCount);

class BLASWrapper final : public WindAnimated {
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

  struct HairStats {
    bool any = false;  // either sum above 0
    int32_t strands = 0;
    int32_t segments = 0;
  };
  // Sums of the geometries' strand and segment counts.
  HairStats getHairStats() const;

  // Memory of this structure's buffers on every device: bit 1 the
  // geometries' channel buffers and the packed category buffers, bit 4 the
  // acceleration structures. A buffer held twice counts once.
  ResourceMemoryUsage getGPUMemoryUsage(int flags) const;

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
    static constexpr uint32_t kOptionalChannelBits = 0x54000000;
    struct UVReference {
      uint8_t byName = 0;  // compare the slot's set id instead of its channel index
      int32_t identifier = 0;
      uint8_t reserved = 0;
      uint8_t second = 0;
    };
    static constexpr uint32_t kMergedFlagBits = 0xff070000;
    static constexpr int32_t kMaxReferences = 8;
    uint32_t flags = 0;  // 0x4000000 components, 0x10000000 scatter elements, 0x40000000 edge visibility
    uint32_t second = 127;
    int32_t count = 0;
    UVReference references[kMaxReferences];
    uint8_t finalFlag = 0;

    // Adds one material's record to a structure's summary: its flag bits
    // within kMergedFlagBits, its mask word when `includeMask`, its final
    // flag and its UV references (a reference already present only adds
    // its second flag; beyond eight the rest are dropped).
    static void merge(ChannelUsage& summary, const ChannelUsage& record, bool includeMask);
  };
  // Stores the record and rebuilds the geometries' UV-slot bits; true when
  // the packing must be redone.
  bool setChannelUsage(const ChannelUsage& usage);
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
  void writeWindViews(int deviceIndex, D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment) const override;

  // The buffer the wind views write on device k (category 0), or null.
  ID3D12Resource* windOutputBuffer(int deviceIndex) const override;
  int64_t windElementCount() const override { return getMemoryStats().triangles; }
  CommandWrapper* windCommandWrapper(int deviceIndex) const override;

  // --- Geometries ---
  // Adds one mesh (hair and gpuHair null), CPU hair or GPU hair geometry;
  // its index, or -1 when the input is unusable or of the other family.
  // `takeLock` guards the map update when several threads add at once.
  int32_t addGeometry(const MeshGeometryData& input, bool takeLock, const HairGeometryData* hair = nullptr,
                      const GPUHairBuffers* gpuHair = nullptr);
  // The shared meshes of rectangle and sphere lights. The rectangle ("rectangle",
  // w x h about the origin in XY) faces -Z, the emitting side; the sphere
  // ("sphere", max(segments, 3) segments, poles on -Z and +Z) faces outward.
  void addUnitRectangle(float width, float height);
  void addUnitSphere(float radius, int32_t segments);
  // The first geometry is made of hair segment boxes.
  bool isAABBGeometry() const;
  // The first geometry has a data-channel role.
  bool hasChannelRole() const;
  BLASGeometry* geometry(int32_t index) const;
  // The device of every per-device record, in device order.
  std::vector<Device*> deviceList() const;

  // One 27-descriptor table per geometry in build order; `handle` moves one
  // increment per descriptor.
  static constexpr int kDescriptorsPerGeometry = 27;
  void writeDescriptorTables(int device, D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment) const;
  // Per geometry: its constant record at `handle`, its vertices `total`
  // descriptors further on, its triangles 2 x `total` further on; `handle`
  // moves one increment per geometry.
  void writeMeshLightTables(int device, D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment,
                            int32_t total) const;
  // The twelve wind views (as writeWindViews) of every geometry in build order.
  void writeWindAnimationTables(int device, D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment) const;
  // The three views hair generation reads of geometry `part` (t140 to t142):
  // its vertices, its triangles and its per-triangle material ids.
  void writeHairSourceViews(int device, int32_t part, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                            uint32_t increment) const;

  // Reads device 0's upload buffers of one geometry after the other.
  class GeometryReader {
   public:
    explicit GeometryReader(const BLASWrapper& blas);
    ~GeometryReader();
    GeometryReader(const GeometryReader&) = delete;
    GeometryReader& operator=(const GeometryReader&) = delete;
    // Maps the next geometry; false at the end.
    bool next();

    int64_t vertexCount = 0;
    uint32_t vertexStrideFloats = 0;
    uint32_t words10to12[3] = {};
    int64_t triangleCount = 0;
    uint32_t materialIdMode = 0;
    int32_t elementCount = 0;  // connected components
    const float* vertices = nullptr;
    const uint32_t* triangles = nullptr;
    const uint32_t* perElement = nullptr;  // kind 4
    const uint32_t* components = nullptr;  // kind 5
    const BLASGeometry* current = nullptr;

   private:
    void unmap();
    const BLASWrapper& m_blas;
    int32_t m_next = 0;
    ID3D12Resource* m_mapped[4] = {};
  };
  // Sum of the triangles' areas; cached until the geometries change.
  float getSurfaceArea();
  struct AnchorFrame {
    ZUtils::Vector columns[3];
    double values[3] = {};
    bool operator==(const AnchorFrame&) const = default;
  };
  struct Anchor {
    float x = 0, y = 0, z = 0;
  };
  // Per triangle its element index over all geometries; per element the
  // centre of its lowest vertices in the frame and their height.
  void getElementAnchors(const AnchorFrame& frame, std::vector<int32_t>& perTriangle,
                         std::vector<Anchor>& anchors);
  // The same in `transform`: per triangle its element, per element its
  // anchor point; kept for the next call with the same transform.
  void getMeshData(std::vector<int32_t>& triangleElements, std::vector<ZUtils::Vector>& vectors,
                   const ZUtils::Transform& transform);

  ZUtils::CharString name;
  ZUtils::CharString label;
  int32_t nextGeometryIndex = 0;
  int32_t isGPUHair = 0;
  // Largest instance axis scales of the displacement binding; above 0 they
  // set a new geometry's maxScale.
  float displacementScales[3] = {};
  // Displacement settings, tessellation and output buffers; only displaced structures have one.
  std::unique_ptr<DisplacementTessellation> displacement;
  DisplacementTessellation& ensureDisplacement();
  ZUtils::HashMap<int32_t, BLASGeometry*> geometries{10, 0.8f, 0.25f};  // index -> geometry in buildOrder
  ZUtils::CriticalSection lock;
  mutable int32_t activeReaders = 0;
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

 private:
  void invalidateCaches();
  bool m_areaValid = false;
  float m_area = 0.0f;
  bool m_anchorsValid = false;
  AnchorFrame m_anchorFrame;
  std::vector<int32_t> m_anchorTriangles;
  std::vector<Anchor> m_anchors;
};

}  // namespace zvdx
