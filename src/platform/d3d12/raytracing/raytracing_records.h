#pragma once
// The build-time records of the ray-tracing engine. Their layouts and numeric
// values are those of the DXR API, so the device layer can hand its own
// D3D12_* records over by address after a static_assert on size and offsets.
#include <cstddef>
#include <cstdint>

namespace d3d12::rt {

using GpuVirtualAddress = uint64_t;

// Destinations of builds and copies must be aligned like this; instance records
// to 16 bytes, post-build info to 8.
constexpr uint64_t kStructureAlignment = 256;
constexpr uint64_t kInstanceDescAlignment = 16;
constexpr uint64_t kPostbuildInfoAlignment = 8;

enum class StructureType : uint32_t { TopLevel = 0, BottomLevel = 1 };
enum class ElementsLayout : uint32_t { Array = 0, ArrayOfPointers = 1 };
enum class GeometryType : uint32_t { Triangles = 0, ProceduralAabbs = 1 };

// DXGI numbering, so formats pass through unchanged.
namespace Format {
enum : uint32_t { Unknown = 0, R32G32B32_Float = 6, R32_UInt = 42, R16_UInt = 57 };
}

namespace BuildFlag {
enum : uint32_t {
  None = 0,
  AllowUpdate = 0x1,
  AllowCompaction = 0x2,
  PreferFastTrace = 0x4,
  PreferFastBuild = 0x8,
  MinimizeMemory = 0x10,
  PerformUpdate = 0x20,
};
}

namespace GeometryFlag {
enum : uint32_t { None = 0, Opaque = 0x1, NoDuplicateAnyHitInvocation = 0x2 };
}

namespace InstanceFlag {
enum : uint32_t {
  None = 0,
  TriangleCullDisable = 0x1,
  TriangleFrontCounterClockwise = 0x2,
  ForceOpaque = 0x4,
  ForceNonOpaque = 0x8,
};
}

enum class CopyMode : uint32_t {
  Clone = 0,
  Compact = 1,
  VisualizationDecodeForTools = 2,
  Serialize = 3,
  Deserialize = 4
};
enum class PostbuildInfoType : uint32_t {
  CompactedSize = 0,
  ToolsVisualization = 1,
  Serialization = 2,
  CurrentSize = 3
};

struct GpuAddressAndStride {
  GpuVirtualAddress startAddress;
  uint64_t strideInBytes;
};

struct TrianglesDesc {
  GpuVirtualAddress transform3x4;  // 0 or 48 bytes: a row-major 3x4 matrix applied at build time
  uint32_t indexFormat;            // Format::Unknown (no indices), R32_UInt or R16_UInt
  uint32_t vertexFormat;           // Format::R32G32B32_Float
  uint32_t indexCount;
  uint32_t vertexCount;
  GpuVirtualAddress indexBuffer;
  GpuAddressAndStride vertexBuffer;
};

struct AabbsDesc {
  uint64_t aabbCount;
  GpuAddressAndStride aabbs;  // records of six floats: min x y z, max x y z
};

struct GeometryDesc {
  GeometryType type;
  uint32_t flags;  // GeometryFlag
  union {
    TrianglesDesc triangles;
    AabbsDesc aabbs;
  };
};

struct BuildInputs {
  StructureType type;
  uint32_t flags;  // BuildFlag
  uint32_t numDescs;
  ElementsLayout descsLayout;
  union {
    GpuVirtualAddress instanceDescs;                  // top level: records in GPU memory
    const GeometryDesc* geometryDescs;                // bottom level, Array: host records
    const GeometryDesc* const* geometryDescPointers;  // bottom level, ArrayOfPointers
  };
};

struct PrebuildInfo {
  uint64_t resultDataMaxSizeInBytes;
  uint64_t scratchDataSizeInBytes;
  uint64_t updateScratchDataSizeInBytes;
};

struct PostbuildInfoDesc {
  GpuVirtualAddress destBuffer;
  PostbuildInfoType infoType;
};

struct BuildDesc {
  GpuVirtualAddress destAccelerationStructureData;
  BuildInputs inputs;
  GpuVirtualAddress sourceAccelerationStructureData;
  GpuVirtualAddress scratchAccelerationStructureData;
};

// The 64-byte instance record a top-level build reads.
struct InstanceDesc {
  float transform[3][4];          // object to world, row-major 3x4
  uint32_t instanceIdAndMask;     // InstanceID in bits 0-23, InstanceMask in bits 24-31
  uint32_t contributionAndFlags;  // InstanceContributionToHitGroupIndex in bits 0-23, Flags in 24-31
  GpuVirtualAddress accelerationStructure;  // bottom level; 0 makes the instance inactive

  constexpr uint32_t instanceId() const { return instanceIdAndMask & 0xFFFFFFu; }
  constexpr uint32_t instanceMask() const { return instanceIdAndMask >> 24; }
  constexpr uint32_t hitGroupContribution() const { return contributionAndFlags & 0xFFFFFFu; }
  constexpr uint32_t instanceFlags() const { return contributionAndFlags >> 24; }
  constexpr void setIdAndMask(uint32_t id, uint32_t mask) {
    instanceIdAndMask = (id & 0xFFFFFFu) | (mask << 24);
  }
  constexpr void setContributionAndFlags(uint32_t contribution, uint32_t flags) {
    contributionAndFlags = (contribution & 0xFFFFFFu) | (flags << 24);
  }
};

static_assert(sizeof(GpuAddressAndStride) == 16);
static_assert(sizeof(TrianglesDesc) == 48 && offsetof(TrianglesDesc, indexBuffer) == 24 &&
              offsetof(TrianglesDesc, vertexBuffer) == 32);
static_assert(sizeof(AabbsDesc) == 24 && offsetof(AabbsDesc, aabbs) == 8);
static_assert(sizeof(GeometryDesc) == 56 && offsetof(GeometryDesc, triangles) == 8 &&
              offsetof(GeometryDesc, aabbs) == 8);
static_assert(sizeof(BuildInputs) == 24 && offsetof(BuildInputs, instanceDescs) == 16);
static_assert(sizeof(PrebuildInfo) == 24);
static_assert(sizeof(PostbuildInfoDesc) == 16);
static_assert(sizeof(BuildDesc) == 48 && offsetof(BuildDesc, inputs) == 8 &&
              offsetof(BuildDesc, sourceAccelerationStructureData) == 32);
static_assert(sizeof(InstanceDesc) == 64 && offsetof(InstanceDesc, instanceIdAndMask) == 48 &&
              offsetof(InstanceDesc, contributionAndFlags) == 52 &&
              offsetof(InstanceDesc, accelerationStructure) == 56);

}  // namespace d3d12::rt
