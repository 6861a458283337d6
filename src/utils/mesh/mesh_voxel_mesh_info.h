#pragma once
// A mesh voxel seen as a subdividable triangle mesh. While only read, the
// view's arrays point into the voxel's channel memory; what the subdivider
// sets are arrays of their own, which storeToVoxel copies into channels the
// voxel owns. The voxel must stay loaded and unchanged in between.
#include <cstdint>

#include "utils/mesh/mesh_info.h"
#include "utils/mesh/polygon_table.h"
#include "utils/core/table.h"

namespace ZUtils {
class MeshVoxel;
}

class MeshVoxelMapChannel : public MapChannelBase {
 public:
  void setVertices(const ZUtils::PtrArray<ZUtils::Vector>& v) override { values = v; }
  int getNumVertices() override { return values.count(); }
  ZUtils::Vector* getVertices() override { return values.data(); }
  void setFaces(const ZUtils::PtrArray<int32_t>& f) override { triangles = f; }
  int getNumFaces() override { return triangles.count() / 3; }
  int32_t* getFaces() override { return triangles.data(); }
  int getChannelNumber() override { return channelNumber; }
  int unnamedSlot8() override { return 0; }
  int unnamedSlot9() override { return 0; }
  int unnamedSlot10() override { return 0; }

  ZUtils::PtrArray<ZUtils::Vector> values;
  ZUtils::PtrArray<int32_t> triangles;
  int32_t channelNumber = 0;
  int32_t sharesGeometryTriangles = 0;
};

class MeshVoxelMeshInfo : public MeshInfoSubdiv {
 public:
  ~MeshVoxelMeshInfo() override;

  int getNumVertices() override { return vertices.count(); }
  int getNumFaces() override { return triangles.count() / 3; }
  int getNumNormals() override { return vertices.count(); }
  ZUtils::Vector* getVertices() override { return vertices.data(); }
  ZUtils::Vector* getNormals() override { return normals.data(); }
  int32_t* getFaces() override { return triangles.data(); }
  int32_t* getNormalFaces() override { return triangles.data(); }
  int getNumMapChannels() override { return mapChannels.count; }
  MapChannelBase* getMapChannel(int index) override { return &mapChannels.items[index]; }
  void unnamedSlot14() override {}

  int getNumPolygons() override { return polygons.count; }
  PolygonRecord* getPolygons() override { return polygons.data(); }
  void clearPolygons() override { polygons.free(); }
  void setVertices(const VectorArray& v) override { vertices = v; }
  void setFaces(const IntArray& f) override { triangles = f; }
  void endUpdate() override {}
  // Area-weighted vertex normals; a vertex that no triangle uses gets zero.
  void computeNormals() override;
  void unnamedSlot22() override {}
  void clearNormals() override { normals.freeMem(); }
  int32_t* getMaterialIDs() override { return materialIds.data(); }
  void setMaterialIDs(const IntArray& ids) override { materialIds = ids; }
  int isEdgeVisible(int triangle, int edge) override;
  void setEdgeVisibility(const ZUtils::PtrArray<uint32_t>& words) override { edgeVisibility = words; }
  void clearEdgeVisibility() override { edgeVisibility.freeMem(); }
  void clearCaches() override { mapChannels.freeMem(); }
  IntArray getCreaseEdges() override { return creaseEdges; }
  FloatArray getCreaseValues() override { return creaseValues; }
  IntArray getCornerVertices() override { return cornerVertices; }
  FloatArray getCornerValues() override { return cornerValues; }
  VectorArray getVelocities() override { return velocities; }
  void setVelocities(const VectorArray& v) override { velocities = v; }
  IntArray getPolygonStartVertices() override { return polygonStartVertices; }
  void unnamedSlot39() override {}
  void unnamedSlot40() override {}
  void setFaceOrigins(const IntArray& origins) override { faceOrigins = origins; }
  IntArray getFaceOrigins() override { return faceOrigins; }

  // Builds the view from channels 0 and 1 and what goes with them. False,
  // with the view left empty, when the voxel has no mesh or its indices or
  // channel sizes do not fit their counts and layouts.
  bool initFromVoxel(ZUtils::MeshVoxel& voxel);
  // Replaces the voxel's channel list by channels made from the view; old
  // channels of kind 0x4 are carried over unchanged.
  void storeToVoxel(ZUtils::MeshVoxel& voxel);

  VectorArray vertices;
  IntArray triangles;
  VectorArray normals;
  VectorArray velocities;
  IntArray materialIds;
  ZUtils::PtrArray<uint32_t> edgeVisibility;
  IntArray faceOrigins;
  IntArray creaseEdges;
  FloatArray creaseValues;
  IntArray cornerVertices;
  FloatArray cornerValues;
  IntArray polygonStartVertices;
  ZUtils::Table<MeshVoxelMapChannel, -1> mapChannels;
  PolygonTable polygons;

 private:
  void clear();
};
