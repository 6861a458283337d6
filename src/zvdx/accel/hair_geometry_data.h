#pragma once
// Hair input of a BLAS: strands read on the CPU, or the per-device buffers
// of hair generated on the GPU.
#include <atomic>
#include <cstdint>

#include "utils/core/color.h"
#include "utils/core/critical_section.h"
#include "utils/core/table.h"
#include "utils/core/vector.h"
#include "zvdx/device/gpu_resource_ref.h"

namespace zvdx {

// Minimum x, y, z then maximum x, y, z.
struct HairBox {
  float lo[3] = {1e20f, 1e20f, 1e20f};
  float hi[3] = {-1e20f, -1e20f, -1e20f};

  void add(const HairBox& b) {
    for (int i = 0; i < 3; ++i) {
      lo[i] = b.lo[i] < lo[i] ? b.lo[i] : lo[i];
      hi[i] = b.hi[i] > hi[i] ? b.hi[i] : hi[i];
    }
  }
  void add(const ZUtils::Vector& p) {
    for (int i = 0; i < 3; ++i) {
      lo[i] = p[i] < lo[i] ? p[i] : lo[i];
      hi[i] = p[i] > hi[i] ? p[i] : hi[i];
    }
  }
};
static_assert(sizeof(HairBox) == 24);

// Bounds of the cross-section disc of radius |n| around `center` with normal n.
HairBox discBounds(const ZUtils::Vector& center, const ZUtils::Vector& n);

struct HairStrandData {
  ZUtils::PtrArray<int> vertexCounts;  // one per strand
  ZUtils::PtrArray<int> firstVertex;   // one per strand
  ZUtils::PtrArray<ZUtils::Vector> positions;
  ZUtils::PtrArray<float> widths;
  ZUtils::PtrArray<float> vertexData;  // the loader's own per-vertex values
  ZUtils::PtrArray<ZUtils::Color> colors;
  ZUtils::PtrArray<ZUtils::Color> incandescence;
  ZUtils::PtrArray<ZUtils::Color> transparency;
  ZUtils::PtrArray<ZUtils::Vector> uvw;
  ZUtils::PtrArray<float> lengths;
  ZUtils::CriticalSection lengthsLock;
  std::atomic<bool> lengthsComputed{false};

  int32_t strandCount() const { return vertexCounts.count(); }
  // Computes the strand lengths once; later calls return at once.
  void ensureStrandLengths();
};

struct HairGeometryData {
  HairStrandData* strands = nullptr;
  ZUtils::PtrArray<ZUtils::Vector> positions;     // world space, one per hair vertex
  ZUtils::PtrArray<ZUtils::Vector> orientations;  // disc normal scaled by the disc radius
  bool generateWCoord = false;
  bool xgenGenerated = false;
  ZUtils::Table<HairBox, 0> boxes;  // empty, or segment boxes computed by the caller
  HairBox bounds;                   // used with `boxes`
};

// Fills the strands' first vertices and lengths and `desc`'s positions and
// disc orientations (the tangent scaled by the width at each vertex). The
// counts must be at least 0 and add up to at most the positions.
void prepareHairStrands(HairStrandData& hair, HairGeometryData& desc);

struct GPUHairBuffers {
  enum Buffer { kBoxes, kPositionsAndDirections, kStrandIndex, kFirstSegment, kLength, kUVW, kBufferCount };
  struct BufferDesc {
    GpuResourceRef resource;
    int32_t elementCount = 0;
    int32_t stride = 0;
  };
  struct PerDevice {
    BufferDesc buffers[kBufferCount];
  };
  int32_t strandCount = 0;
  int32_t segmentSlots = 0;
  bool flag = false;
  ZUtils::Table<PerDevice> devices;
};

// One device's buffers of a hair-generation call: the interval tree and
// the fur's face, area and material-id lists.
struct HairDeviceState {
  GPUHairBuffers::BufferDesc tree, faceList, areaList, materialIds;
};

}  // namespace zvdx
