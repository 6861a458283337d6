/*
 * Turns a voxel's channels into the arrays a subdivider works on, and turns the result back into
 * channels. initFromVoxel borrows channel memory where the layout already matches and builds its
 * own arrays for material ids and edge flags, which channel 6 stores interleaved. The subdivider
 * may then replace arrays through the setters and call computeNormals. storeToVoxel copies
 * everything into new channels before it frees the old ones, because the view may still point into
 * them. Once it has run, arrays borrowed from the voxel must not be read again.
 */
#include "utils/mesh/mesh_voxel_mesh_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/zorv/zorv_alloc.h"
#include "utils/mesh/mesh_cache_format.h"
#include "utils/mesh/mesh_voxel.h"

namespace {

using ZUtils::MeshChannel;
using ZUtils::PtrArray;
using ZUtils::Vector;

// Takes a 64-bit count so that a face count times three cannot wrap: 800,000,000 faces give
// 2,400,000,000 indices, which is above INT32_MAX and yields an empty array. Callers therefore see
// an oversized channel as an empty one.
template <class T>
PtrArray<T> channelArray(const MeshChannel& c, int64_t count) {
  return count > 0 && count <= INT32_MAX ? PtrArray<T>::borrow(static_cast<T*>(c.data), int32_t(count))
                                         : PtrArray<T>();
}

// An absent or empty channel passes, since the optional channels may be missing; only one with
// elements must have data of the expected size.
bool hasLayout(const MeshChannel* c, uint32_t elementSize) {
  return !c || !c->numElements || (c->data && c->elementSize == elementSize);
}

bool isMapChannel(int id) { return id >= 1000 && id < 1100; }

// A channel owning a copy of `bytes`.
MeshChannel ownedChannel(uint32_t elementSize, uint32_t numElements, uint16_t id, uint16_t depId,
                         uint32_t kind, const void* bytes) {
  MeshChannel c;
  c.init(elementSize, numElements, id, depId, kind, numElements > 0);
  // With null `bytes` the caller fills the channel itself, as storeToVoxel does for channel 6.
  if (c.data && bytes) std::memcpy(c.data, bytes, size_t(c.dataSize()));
  return c;
}

}  // namespace

MeshVoxelMeshInfo::~MeshVoxelMeshInfo() = default;

// Also run on the failure paths of initFromVoxel once arrays have been set, so a failed call
// leaves no half-built view.
void MeshVoxelMeshInfo::clear() {
  polygons.free();
  mapChannels.freeMem();
  for (IntArray* a : {&polygonStartVertices, &cornerVertices, &creaseEdges, &faceOrigins, &materialIds})
    a->freeMem();
  cornerValues.freeMem();
  creaseValues.freeMem();
  edgeVisibility.freeMem();
  velocities.freeMem();
  normals.freeMem();
  triangles.freeMem();
  vertices.freeMem();
}

bool MeshVoxelMeshInfo::initFromVoxel(ZUtils::MeshVoxel& voxel) {
  clear();
  const MeshChannel* v = voxel.getChannel(0);
  const MeshChannel* f = voxel.getChannel(1);
  if (!v || !f || !v->hasData() || !f->hasData()) return false;
  if (v->elementSize != 12 || f->elementSize != 12) return false;
  const MeshChannel* info = voxel.getChannel(6);
  const MeshChannel* creases = voxel.getChannel(40);
  const MeshChannel* creaseSharpness = voxel.getChannel(41);
  const MeshChannel* corners = voxel.getChannel(42);
  const MeshChannel* cornerSharpness = voxel.getChannel(43);
  if (!hasLayout(info, 12) || !hasLayout(creases, 4) || !hasLayout(creaseSharpness, 4) ||
      !hasLayout(corners, 4) || !hasLayout(cornerSharpness, 4))
    return false;

  vertices = channelArray<Vector>(*v, v->numElements);
  triangles = channelArray<int32_t>(*f, int64_t(f->numElements) * 3);
  // Catches counts too large to borrow as well as empty ones, because channelArray returns both as
  // empty.
  if (!vertices.count() || !triangles.count()) {
    clear();
    return false;
  }
  const int32_t numTriangles = getNumFaces();
  materialIds = IntArray(numTriangles);
  // Each word holds ten triangles at three bits each, so 25 triangles take 3 words. The extra word
  // covers the remainder.
  edgeVisibility = ZUtils::PtrArray<uint32_t>(numTriangles / 10 + 1);
  if (materialIds.count() != numTriangles || !edgeVisibility.count()) {
    clear();
    return false;
  }
  // The loop below only ORs bits in, so the words must start at zero.
  std::fill(edgeVisibility.begin(), edgeVisibility.end(), 0u);
  // Channel 6 may have fewer entries than there are triangles. Those past its end get material 0
  // and three visible edges.
  const int32_t entries = info && info->data ? int32_t(std::min<uint32_t>(info->numElements, INT32_MAX)) : 0;
  const auto* words = info ? static_cast<const int32_t*>(info->data) : nullptr;
  for (int32_t t = 0; t < numTriangles; ++t) {
    const bool known = t < entries;
    materialIds[t] = known ? words[size_t(t) * 3 + 2] : 0;
    const uint32_t bits = known ? uint32_t(words[size_t(t) * 3 + 1]) & 7u : 7u;
    // Triangle 23 goes to word 2, shifted by 9 bits. isEdgeVisible and storeToVoxel rely on this
    // same packing.
    edgeVisibility[t / 10] |= bits << (3 * (t % 10));
  }

  // Edges and values are taken only as a pair; one without the other is ignored.
  if (creases && creaseSharpness) {
    creaseEdges = channelArray<int32_t>(*creases, creases->numElements);
    creaseValues = channelArray<float>(*creaseSharpness, creaseSharpness->numElements);
  }
  if (corners && cornerSharpness) {
    cornerVertices = channelArray<int32_t>(*corners, corners->numElements);
    cornerValues = channelArray<float>(*cornerSharpness, cornerSharpness->numElements);
  }

  for (int i = 0; i < voxel.channelCount; ++i) {
    const MeshChannel& c = voxel.channels[i];
    if (!isMapChannel(c.id)) continue;
    // Only 12-byte values are map vertices here, and the triangles must be
    // a channel of the voxel.
    const MeshChannel* faces = c.depId == 1 ? f : voxel.getChannel(c.depId);
    if (c.elementSize != 12 || !faces) continue;
    // A faulty triangle channel fails the whole call, whereas a map channel with another value
    // size is merely skipped.
    if (faces->numElements && (!faces->data || faces->elementSize != 12)) {
      clear();
      return false;
    }
    MeshVoxelMapChannel channel;
    channel.channelNumber = c.id - 1000;
    channel.values = c.data ? channelArray<Vector>(c, c.numElements) : PtrArray<Vector>();
    channel.triangles = channelArray<int32_t>(*faces, int64_t(faces->numElements) * 3);
    // Remembered so that storeToVoxel can point the channel at channel 1 again instead of writing
    // a second triangle list.
    channel.sharesGeometryTriangles = c.depId == 1;
    mapChannels.append(channel);
  }

  const MeshChannel* velocity = voxel.getChannel(7);
  if (velocity && velocity->data && velocity->elementSize == 12)
    velocities = channelArray<Vector>(*velocity, velocity->numElements);
  const MeshChannel* starts = voxel.getChannel(44);
  if (starts && starts->data && starts->elementSize == 4)
    polygonStartVertices = channelArray<int32_t>(*starts, starts->numElements);

  if (!meshIndicesFit(*this)) {
    clear();
    return false;
  }
  // Map channels whose triangle count differs from the mesh's are never
  // refined, but they are still stored back; their indices must fit too.
  for (MeshVoxelMapChannel& channel : mapChannels) {
    for (const int32_t index : channel.triangles) {
      // A map channel with triangles but no values fails here too, since even index 0 is out of
      // range.
      if (index < 0 || index >= channel.values.count()) {
        clear();
        return false;
      }
    }
  }
  polygons = buildPolygons(*this);
  return true;
}

void MeshVoxelMeshInfo::computeNormals() {
  const int32_t n = vertices.count();
  normals = VectorArray(n);
  // A failed allocation leaves the counts unequal, and storeToVoxel then writes no normals
  // channel.
  if (normals.count() != n) return;
  std::fill(normals.begin(), normals.end(), Vector());
  const int32_t* t = triangles.data();
  const Vector* p = vertices.data();
  for (int32_t i = 0, count = getNumFaces(); i < count; ++i) {
    const int32_t a = t[i * 3], b = t[i * 3 + 1], c = t[i * 3 + 2];
    // The cross product is left unnormalized because its length is twice the triangle's area: legs
    // of 2 and 3 at a right angle give 6. Summing these weights each normal by area.
    const Vector cr = ZUtils::cross(p[b] - p[a], p[c] - p[a]);
    normals[a] += cr;
    normals[b] += cr;
    normals[c] += cr;
  }
  for (Vector& v : normals) {
    const float d = ZUtils::dot(v, v);
    // The test avoids dividing by zero when the sum is zero, as when opposite faces cancel out.
    v = d > 0.0f ? v * (1.0f / std::sqrt(d)) : Vector();
  }
}

// Edges are numbered 0 to 2. Edge 1 of triangle 23 is bit 10 of word 2. Triangles beyond the
// stored words count as visible.
int MeshVoxelMeshInfo::isEdgeVisible(int triangle, int edge) {
  if (!edgeVisibility.count()) return 1;
  const int word = triangle / 10;
  if (word >= edgeVisibility.count()) return 1;
  return int(edgeVisibility[word] >> (3 * (triangle % 10) + edge) & 1u);
}

void MeshVoxelMeshInfo::storeToVoxel(ZUtils::MeshVoxel& voxel) {
  namespace MC = ZUtils::MeshCache;
  ZUtils::Table<MeshChannel, 16> fresh;
  const uint32_t numVertices = uint32_t(vertices.count());
  const uint32_t numTriangles = uint32_t(getNumFaces());

  fresh.append(ownedChannel(12, numVertices, 0, 1, MC::kPerVertex, vertices.data()));
  fresh.append(ownedChannel(12, numTriangles, 1, 0, MC::kFaceList, triangles.data()));
  {
    MeshChannel info = ownedChannel(12, numTriangles, 6, 0, MC::kPerFace, nullptr);
    if (auto* w = static_cast<int32_t*>(info.data)) {
      for (uint32_t t = 0; t < numTriangles; ++t) {
        w[t * 3] = 0;
        // Straight from the packed words: no array means every edge visible.
        const uint32_t word =
            t / 10 < uint32_t(edgeVisibility.count()) ? edgeVisibility[int32_t(t / 10)] : ~0u;
        w[t * 3 + 1] = int32_t(word >> (3 * (t % 10)) & 7u);
        w[t * 3 + 2] = t < uint32_t(materialIds.count()) ? materialIds[int32_t(t)] : 0;
      }
    }
    fresh.append(info);
  }
  if (normals.count() == vertices.count() && normals.count())
    fresh.append(ownedChannel(12, numVertices, 4, 1, MC::kPerVertex, normals.data()));
  for (MeshVoxelMapChannel& m : mapChannels) {
    const auto k = uint16_t(m.channelNumber);
    const auto values = uint32_t(m.values.count());
    if (m.sharesGeometryTriangles) {
      fresh.append(ownedChannel(12, values, uint16_t(1000 + k), 1, MC::kPerVertex, m.values.data()));
    } else {
      // Map channel 3 becomes channel 1003 for its values, depending on channel 2003 for its
      // triangles.
      fresh.append(
          ownedChannel(12, values, uint16_t(1000 + k), uint16_t(2000 + k), MC::kPerVertex, m.values.data()));
      fresh.append(ownedChannel(12, uint32_t(m.getNumFaces()), uint16_t(2000 + k), 0, MC::kFaceList,
                                m.triangles.data()));
    }
  }
  if (velocities.count() == vertices.count() && velocities.count())
    fresh.append(ownedChannel(12, numVertices, 7, 1, MC::kPerVertex, velocities.data()));
  // A voxel subdivided before carries the face origins of that run.
  const bool newOrigins = faceOrigins.count() > 0;
  // Sized for the worst case, where all old channels are kept and face origins add one more.
  // Allocating before any old channel is touched means a failure leaves the voxel as it was.
  auto* table = static_cast<MeshChannel*>(
      zorv::allocate(sizeof(MeshChannel) * size_t(fresh.count + voxel.channelCount + 1)));
  if (!table) {
    for (MeshChannel& c : fresh) c.freeData();
    return;
  }
  for (int i = 0; i < voxel.channelCount; ++i) {
    MeshChannel& old = voxel.channels[i];
    // Channel 56 is dropped when new origins replace it, so the list never gets both. Crease and
    // corner channels are not rebuilt from the view, so they survive only if flagged constant.
    if ((old.flags & MC::kConstant) && !(newOrigins && old.id == 56)) {
      // The kept entry still refers to the same data, so freeData must not be called on the old
      // one.
      fresh.append(old);
    } else {
      old.freeData();
    }
  }
  if (newOrigins)
    fresh.append(ownedChannel(4, uint32_t(faceOrigins.count()), 56, 0, MC::kConstant, faceOrigins.data()));

  // The voxel frees its channel array with the library's allocator.
  for (int32_t i = 0; i < fresh.count; ++i) new (&table[i]) MeshChannel(fresh[i]);
  const bool wasSorted = voxel.sorted;
  zorv::free(voxel.channels);
  voxel.channels = table;
  voxel.channelCount = fresh.count;
  // The new list is in append order, so the flag is cleared first and the order restored only if
  // the voxel had one.
  voxel.sorted = false;
  if (wasSorted) voxel.sortChannels();
}
