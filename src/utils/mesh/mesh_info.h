#pragma once
// The triangle-mesh interface through which the subdivider reads a mesh and
// hands the refined one back: vertices, triangles, map channels, and for
// subdivision the polygons the triangles were cut from, material ids, packed
// edge visibility, creases, corners, polygon start vertices and velocities.
//
// Packed edge visibility: 3 bits per triangle, 10 triangles per 32-bit word;
// triangle t uses bits 3 * (t % 10) .. + 2 of word t / 10, bit e set = edge e
// visible (edge e joins corners e and (e + 1) % 3).
#include <cstdint>
#include <utility>

#include "utils/core/plugin_base.h"
#include "utils/core/table.h"
#include "utils/core/vector.h"

// One polygon of a mesh: its vertex loop and the vertexCount - 2 triangles
// it was cut into, smallest id first.
struct PolygonRecord {
  int32_t vertexCount = 0;
  int32_t* vertices = nullptr;
  int32_t* triangles = nullptr;
};

class MapChannelBase {
 public:
  virtual ~MapChannelBase() = default;
  virtual void setVertices(const ZUtils::PtrArray<ZUtils::Vector>& values) = 0;
  virtual int getNumVertices() = 0;
  virtual ZUtils::Vector* getVertices() = 0;
  virtual void setFaces(const ZUtils::PtrArray<int32_t>& faces) = 0;
  virtual int getNumFaces() = 0;
  virtual int32_t* getFaces() = 0;
  virtual int getChannelNumber() = 0;
  virtual int unnamedSlot8() = 0;
  virtual int unnamedSlot9() = 0;
  virtual int unnamedSlot10() = 0;
};

class MeshInfoBase : public PluginBase {
 public:
  virtual int getNumVertices() = 0;
  virtual int getNumFaces() = 0;
  virtual int getNumNormals() = 0;
  virtual ZUtils::Vector* getVertices() = 0;
  virtual ZUtils::Vector* getNormals() = 0;
  virtual int32_t* getFaces() = 0;
  virtual int32_t* getNormalFaces() = 0;
  virtual int getNumMapChannels() = 0;
  virtual MapChannelBase* getMapChannel(int index) = 0;
  virtual void unnamedSlot14() = 0;
};

class MeshInfoSubdiv : public MeshInfoBase {
 public:
  using IntArray = ZUtils::PtrArray<int32_t>;
  using FloatArray = ZUtils::PtrArray<float>;
  using VectorArray = ZUtils::PtrArray<ZUtils::Vector>;

  virtual int getNumPolygons() = 0;
  virtual PolygonRecord* getPolygons() = 0;
  virtual void clearPolygons() = 0;
  virtual void setVertices(const VectorArray& vertices) = 0;
  virtual void setFaces(const IntArray& faces) = 0;
  virtual void endUpdate() = 0;
  virtual void computeNormals() = 0;
  virtual void unnamedSlot22() = 0;
  virtual void clearNormals() = 0;
  virtual int32_t* getMaterialIDs() = 0;
  virtual void setMaterialIDs(const IntArray& ids) = 0;
  // Non-zero when the edge is visible.
  virtual int isEdgeVisible(int triangle, int edge) = 0;
  virtual void setEdgeVisibility(const ZUtils::PtrArray<uint32_t>& words) = 0;
  virtual void clearEdgeVisibility() = 0;
  virtual void clearCaches() = 0;
  virtual IntArray getCreaseEdges() { return {}; }
  virtual FloatArray getCreaseValues() { return {}; }
  virtual std::pair<IntArray, IntArray> unnamedSlot32() { return {}; }
  virtual IntArray getCornerVertices() { return {}; }
  virtual FloatArray getCornerValues() { return {}; }
  virtual std::pair<IntArray, IntArray> unnamedSlot35() { return {}; }
  virtual VectorArray getVelocities() { return {}; }
  virtual void setVelocities(const VectorArray&) {}
  virtual IntArray getPolygonStartVertices() { return {}; }
  virtual void unnamedSlot39() = 0;
  virtual void unnamedSlot40() = 0;
  virtual void setFaceOrigins(const IntArray& origins) = 0;
  virtual IntArray getFaceOrigins() = 0;
};

// Whether every index of the mesh lies within the count it indexes:
// triangles and normal triangles, the triangles of map channels that have
// one per mesh triangle, and consistent corner and crease arrays. Meshes
// come from files; nothing downstream checks again.
bool meshIndicesFit(MeshInfoSubdiv& mesh);
