/*
 * Tests a mesh's index arrays against the counts they refer to, so that the subdivider can follow
 * them without bounds checks. It stops at the first misfit and changes nothing.
 */
#include "utils/mesh/mesh_info.h"

namespace {

bool indicesBelow(const int32_t* indices, int64_t count, int64_t limit) {
  if (count > 0 && !indices) return false;
  for (int64_t i = 0; i < count; ++i)
    if (indices[i] < 0 || indices[i] >= limit) return false;
  return true;
}

}  // namespace

bool meshIndicesFit(MeshInfoSubdiv& mesh) {
  const int64_t vertices = mesh.getNumVertices();
  const int64_t triangles = mesh.getNumFaces();
  if (vertices < 0 || triangles < 0) return false;
  if (triangles > 0 && vertices > 0 && !mesh.getVertices()) return false;
  // The products are 64-bit, since three times a large triangle count can exceed an int32. With no
  // vertices, any triangle fails here.
  if (!indicesBelow(mesh.getFaces(), triangles * 3, vertices)) return false;
  if (mesh.getNormals() && mesh.getNormalFaces() &&
      !indicesBelow(mesh.getNormalFaces(), triangles * 3, mesh.getNumNormals()))
    return false;
  for (int i = 0; i < mesh.getNumMapChannels(); ++i) {
    MapChannelBase* channel = mesh.getMapChannel(i);
    if (!channel || channel->getNumFaces() != triangles) continue;
    const int64_t values = channel->getNumVertices();
    if (values > 0 && !channel->getVertices()) return false;
    if (!indicesBelow(channel->getFaces(), triangles * 3, values)) return false;
  }
  const auto corners = mesh.getCornerVertices();
  if (corners.count() == mesh.getCornerValues().count() &&
      !indicesBelow(corners.data(), corners.count(), vertices))
    return false;
  // Each crease value has two vertex indices: 5 values need 10 indices. Arrays whose counts
  // disagree are passed over, not refused.
  const auto creases = mesh.getCreaseEdges();
  if (creases.count() == 2 * int64_t(mesh.getCreaseValues().count()) &&
      !indicesBelow(creases.data(), creases.count(), vertices))
    return false;
  return true;
}
