#pragma once
// One topology prepared for the subdivider: the geometry of a mesh or one of
// its map channels, as polygons, triangles and vertex values, with the
// corners and creases handed to OpenSubdiv. Preparation builds edge tables,
// pins border vertices on request, gives polygons their own copies of
// non-manifold vertices and, for map channels, carries the geometry's
// corners and creases over and pins seams. Sharpness 100 marks a pinned
// vertex (10 and more count as infinitely sharp).
#include <cstdint>

#include "utils/mesh/mesh_info.h"
#include "utils/core/table.h"
#include "utils/core/vector.h"

// One polygon edge; edge e runs from vertex e to vertex (e + 1) % n.
struct FaceEdgeRecord {
  int32_t minVertex, maxVertex, polygon, edge;
};

// A run of face-edge records of one edge.
struct EdgeRecord {
  int32_t polygonCount;
  int32_t first;  // index of the run's first face-edge record
};

// A polygon edge seen from its smaller end.
struct PolygonEdgeRef {
  int32_t otherVertex, polygon, edge;
};

namespace ZUtils {
// Sorts by (minVertex, maxVertex).
void sortEdgeRecords(FaceEdgeRecord* records, int count);
// Sorts by otherVertex.
void sortPairs(PolygonEdgeRef* records, int count);
}  // namespace ZUtils

class TopologyDescriptor {
 public:
  static constexpr float kPinned = 100.0f;

  explicit TopologyDescriptor(MeshInfoSubdiv* mesh);
  virtual ~TopologyDescriptor() = default;
  TopologyDescriptor(const TopologyDescriptor&) = delete;
  TopologyDescriptor& operator=(const TopologyDescriptor&) = delete;

  virtual PolygonRecord* polygons() { return polygonRecords(); }
  virtual PolygonRecord* polygonRecords() = 0;
  virtual int32_t* triangles() = 0;
  virtual ZUtils::Vector* vertices() = 0;
  virtual int numPolygons() = 0;
  virtual int numVertices() = 0;
  virtual int numTriangles() = 0;
  virtual int numVelocities() { return 0; }
  virtual ZUtils::Vector* velocities() { return nullptr; }
  virtual bool hasReferenceData() = 0;
  virtual int numExtraVertices() { return 0; }
  virtual void writeBack() = 0;

  void buildFaceEdgeTable();
  void countBoundaryEdges();
  void buildEdgeTable();
  // Every vertex on exactly two border edges becomes a pinned corner.
  void pinBorderVertices();
  // True when vertices were split. Without writeBackNow the split arrays
  // stay in the descriptor until writeBack.
  bool splitNonManifoldVertices(bool writeBackNow = true);
  void allocCorners(int n);
  void allocCreases(int n);

  ZUtils::PtrArray<int32_t> cornerVertices;
  ZUtils::PtrArray<float> cornerSharpness;
  ZUtils::PtrArray<int32_t> creaseVertices;
  ZUtils::PtrArray<float> creaseSharpness;
  ZUtils::PtrArray<ZUtils::Vector> splitVertices;
  ZUtils::PtrArray<int32_t> splitTriangles;
  int32_t totalFaceVertices = 0;
  ZUtils::Table<FaceEdgeRecord, 100> faceEdges;
  ZUtils::Table<EdgeRecord, 100> edges;
  ZUtils::Table<int32_t, 100> borderEdgeCount;
  ZUtils::Table<int32_t, 100> splitFlag;
  ZUtils::Table<int32_t, 100> firstCopy;  // numVertices + 1 entries
  ZUtils::Table<int32_t, 100> cornerCount;
  MeshInfoSubdiv* mesh;

 protected:
  // Called before the polygons are renumbered by a split.
  virtual void aboutToSplit() {}
  void computeTotalFaceVertices();
  void propagateSplits();
  void remapCorners();
  void remapCreases();
};

class GeometryDescriptor : public TopologyDescriptor {
 public:
  // Takes the mesh's corners and creases; inconsistent arrays are dropped.
  explicit GeometryDescriptor(MeshInfoSubdiv* mesh);

  PolygonRecord* polygonRecords() override { return mesh->getPolygons(); }
  int32_t* triangles() override { return mesh->getFaces(); }
  ZUtils::Vector* vertices() override { return mesh->getVertices(); }
  int numPolygons() override { return mesh->getNumPolygons(); }
  int numVertices() override { return mesh->getNumVertices(); }
  int numTriangles() override { return mesh->getNumFaces(); }
  int numVelocities() override { return velocityArray.count(); }
  ZUtils::Vector* velocities() override { return velocityArray.data(); }
  bool hasReferenceData() override { return true; }
  // Velocities follow the split to every copy of their vertex.
  void writeBack() override;

  // Puts the mesh back as it was before a split.
  void restore();

  ZUtils::PtrArray<ZUtils::Vector> velocityArray;

 protected:
  void aboutToSplit() override;

 private:
  ZUtils::PtrArray<ZUtils::Vector> m_savedVertices;
  ZUtils::PtrArray<int32_t> m_savedTriangles;
  ZUtils::PtrArray<int32_t> m_savedPolygonVertices;
  ZUtils::PtrArray<ZUtils::Vector> m_savedVelocities;
  bool m_saved = false;
};

class MapChannelDescriptor : public TopologyDescriptor {
 public:
  MapChannelDescriptor(MeshInfoSubdiv* mesh, MapChannelBase* channel, int index);

  // Channel polygons: per mesh polygon, the channel vertices at the corners
  // where its geometry vertices sit.
  void buildChannelPolygons();

  PolygonRecord* polygonRecords() override { return channelPolygons.items; }
  int32_t* triangles() override {
    return splitTriangles.count() ? splitTriangles.data() : channel->getFaces();
  }
  ZUtils::Vector* vertices() override {
    return splitVertices.count() ? splitVertices.data() : channel->getVertices();
  }
  int numPolygons() override { return channelPolygons.count; }
  int numVertices() override {
    return splitVertices.count() ? splitVertices.count() : channel->getNumVertices();
  }
  int numTriangles() override { return channel->getNumFaces(); }
  bool hasReferenceData() override { return false; }
  int numExtraVertices() override { return 1; }
  void writeBack() override;

  void transferCorners(const GeometryDescriptor& geometry);
  void transferCreases(const GeometryDescriptor& geometry);
  // 1: the channel vertices of seams along interior geometry edges;
  // 2: both ends of every channel border edge.
  void pinMapBorders(const GeometryDescriptor& geometry, int mode);

  ZUtils::Table<PolygonRecord, 100> channelPolygons;
  ZUtils::Table<int32_t, 100> channelVertexIndices;
  MapChannelBase* channel;
  int32_t index;
};
