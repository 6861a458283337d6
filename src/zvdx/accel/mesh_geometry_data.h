#pragma once
// The mesh input every loader hands to a BLAS: channels of per-corner
// indexed data (positions, normals, UV sets, vertex colours) and per-face
// data (material ids, edge visibility, element vectors), and per-position
// velocities.
#include <cstdint>

#include "utils/core/a_color.h"
#include "utils/core/char_string.h"
#include "utils/core/table.h"
#include "utils/core/vector.h"

namespace zvdx {

struct GeometryChannel {
  enum Kind : int32_t { kNone = 0, kPositions = 1, kNormals = 2, kUVs = 3, kColors = 4 };
  static constexpr int32_t kWindAnimationMapChannel = 2147483645;  // one float per vertex
  static constexpr int32_t kRoleWindCandidate = 1;

  int32_t kind = kNone;
  int32_t index = 0;  // the map channel number
  ZUtils::CharString name;
  int32_t setId = 0;
  bool primary = false;  // the preferred UV channel
  int32_t role = 0;
  ZUtils::PtrArray<ZUtils::Vector> vertices;
  // Colour channels carry four floats per element here instead of `vertices`.
  ZUtils::PtrArray<ZUtils::AColor> colors;
  // Three indices per triangle, or six for a UV channel with two index sets.
  ZUtils::PtrArray<int> faces;

  int32_t vertexCount() const { return kind == kColors ? colors.count() : vertices.count(); }
  bool hasVertexData() const {
    return kind == kColors ? colors.data() != nullptr : vertices.data() != nullptr;
  }
};

template <class T>
struct FaceDataChannel {
  enum Kind : int32_t { kMaterialIds = 1, kElementVectors = 2, kEdgeVisibility = 3 };
  int32_t kind = 0;
  ZUtils::PtrArray<T> data;
};

struct MeshGeometryData {
  ZUtils::CharString name;
  int32_t triangleCount = 0;
  int32_t subdivisionLevel = 0;  // 0 none, > 0 uniform, < 0 variable tessellation
  ZUtils::Table<GeometryChannel> channels;
  ZUtils::Table<GeometryChannel> colorChannels;
  ZUtils::Table<GeometryChannel> otherChannels;  // not uploaded
  ZUtils::Table<FaceDataChannel<int>> faceChannels;
  ZUtils::Table<FaceDataChannel<ZUtils::Vector>> faceVectorChannels;
  // Per position: how far it moved over the last frame, in the positions'
  // space. Empty for a mesh that does not deform; the Velocity element
  // reads it.
  ZUtils::PtrArray<ZUtils::Vector> velocities;
};

}  // namespace zvdx
