#pragma once
// A bottom-level structure: one Embree scene whose geometry ids are the DXR
// geometry indices. Inputs are copied at build time (as a GPU build does), so
// the source buffers may go away afterwards.
#include <embree3/rtcore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d12/raytracing/address_resolver.h"
#include "platform/d3d12/raytracing/raytracing_records.h"
#include "platform/d3d12/raytracing/raytracing_status.h"

namespace d3d12::rt {

struct BlasGeometry {
  GeometryType type = GeometryType::Triangles;
  uint32_t flags = 0;              // GeometryFlag
  uint32_t geometryIndex = 0;      // also the Embree geometry id
  RTCGeometry geometry = nullptr;  // null while the geometry has no primitive

  // Checked against the inputs of an update.
  uint32_t indexFormat = 0;
  uint32_t indexCount = 0;
  uint32_t vertexCount = 0;
  uint64_t aabbCount = 0;

  // Procedural boxes: six floats per active box, and the DXR primitive index of each.
  std::vector<float> boxes;
  std::vector<uint32_t> primitiveIndex;

  bool opaque() const { return (flags & GeometryFlag::Opaque) != 0; }
};

class BottomLevelStructure {
 public:
  BottomLevelStructure() = default;
  BottomLevelStructure(const BottomLevelStructure&) = delete;
  BottomLevelStructure& operator=(const BottomLevelStructure&) = delete;
  ~BottomLevelStructure();

  static Status create(RTCDevice device, const BuildInputs& inputs, AddressResolver& resolver,
                       std::shared_ptr<BottomLevelStructure>& out);

  // PERFORM_UPDATE in place: re-reads vertices, transforms and boxes of the same topology.
  Status refit(const BuildInputs& inputs, AddressResolver& resolver);

  // Whether `inputs` describe the same geometry layout (types, counts, formats) as this one.
  bool matchesLayout(const BuildInputs& inputs) const;

  RTCScene scene() const { return m_scene; }
  const BlasGeometry& geometry(uint32_t index) const { return m_geometries[index]; }
  uint32_t geometryCount() const { return uint32_t(m_geometries.size()); }
  uint32_t buildFlags() const { return m_buildFlags; }
  bool hasTriangles() const { return m_hasTriangles; }
  bool hasProcedural() const { return m_hasProcedural; }
  bool hasNonOpaqueTriangles() const { return m_hasNonOpaqueTriangles; }
  // Whether a triangle may sit in several leaves (spatial splits), so that a ray meets it
  // more than once.
  bool splitsPrimitives() const { return m_splitsPrimitives; }
  uint64_t primitiveCount() const { return m_primitiveCount; }
  uint64_t activePrimitiveCount() const { return m_activePrimitiveCount; }
  bool empty() const { return m_activePrimitiveCount == 0; }
  // Bounds of all active primitives (meaningless while empty()).
  const RTCBounds& bounds() const { return m_bounds; }

  // Number of structure objects sharing this data: a clone or compacted copy shares it
  // until one of them is updated, which then builds its own.
  std::atomic<int> owners{0};

 private:
  Status readGeometry(BlasGeometry& g, const GeometryDesc& desc, AddressResolver& resolver, bool update);
  Status commit();

  RTCDevice m_device = nullptr;
  RTCScene m_scene = nullptr;
  std::vector<BlasGeometry> m_geometries;
  uint32_t m_buildFlags = 0;
  bool m_hasTriangles = false;
  bool m_hasProcedural = false;
  bool m_hasNonOpaqueTriangles = false;
  bool m_splitsPrimitives = false;
  uint64_t m_primitiveCount = 0;
  uint64_t m_activePrimitiveCount = 0;
  RTCBounds m_bounds{};
};

// Geometry record i of bottom-level inputs, whichever layout they use; null when absent.
const GeometryDesc* geometryDescAt(const BuildInputs& inputs, uint32_t index);

// Primitives a geometry record asks for (triangles or boxes), active or not.
uint64_t primitiveCountOf(const GeometryDesc& desc);

// The status of the last Embree error on this thread (reading it clears it).
Status statusFromEmbree(RTCDevice device);

}  // namespace d3d12::rt
