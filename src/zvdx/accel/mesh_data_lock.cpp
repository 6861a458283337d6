/*
 * Steps a reader through a BLAS's geometries and describes each usable one as pointers, clamped
 * counts and float offsets into its interleaved vertices. Geometries without vertices or
 * triangles, or with a stride under three floats, are skipped.
 */
#include "zvdx/accel/mesh_data_lock.h"

#include <algorithm>

namespace zvdx {

bool MeshDataLock::next(Geometry& out) {
  while (m_reader.next()) {
    const BLASGeometry& g = *m_reader.current;
    const uint32_t stride = m_reader.vertexStrideFloats;
    if (!m_reader.vertices || !m_reader.triangles || stride < 3) continue;
    out = Geometry();
    out.vertices = m_reader.vertices;
    out.strideFloats = stride;
    const BLASGeometry::Channel& v = g.channels[BLASGeometry::kVertices];
    // Clamped to what the channel holds: 100 elements of 12 bytes at a stride of 6 floats make 50
    // vertices.
    out.vertexCount = std::min<int64_t>(m_reader.vertexCount, int64_t(v.elementCount) * v.elementSize / 4 / stride);
    const BLASGeometry::Channel& t = g.channels[BLASGeometry::kTriangles];
    out.triangles = m_reader.triangles;
    // A triangle is 12 bytes, three 32-bit indices.
    out.triangleCount = std::min<int64_t>(m_reader.triangleCount, int64_t(t.elementCount) * t.elementSize / 12);
    // The interleaved vertex: position, the normal when there is one, then
    // the primary UV set.
    uint32_t floats = 3;
    if (m_reader.words10to12[0] != 0) {
      out.normalOffset = 3;
      floats += 3;
    }
    const uint32_t sets = m_reader.words10to12[1], components = m_reader.words10to12[2];
    // UVs must fit in the stride: with a normal and two components they start at float 6 and need
    // a stride of at least 8.
    if (sets > 0 && (components == 2 || components == 3) && floats + components <= stride) {
      out.uvwOffset = int32_t(floats);
      out.uvwComponents = int32_t(components);
    }
    // Checked after the UVs, whose offset counts the normal even if it is dropped here.
    if (out.normalOffset >= 0 && uint32_t(out.normalOffset) + 3 > stride) out.normalOffset = -1;
    out.faceValue = int32_t(m_reader.materialIdMode);
    // A negative value means the material varies by face, so the table is handed out when there is
    // one.
    if (out.faceValue < 0 && m_reader.perElement) {
      out.faceTable = m_reader.perElement;
      out.faceTableCount = g.channels[BLASGeometry::kFaceMaterialIds].elementCount;
    }
    return true;
  }
  return false;
}

}  // namespace zvdx
