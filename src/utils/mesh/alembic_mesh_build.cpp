// The geometry of an Alembic mesh voxel at one time: its channels in build
// order, the indexing of face-varying and per-face data, normals read or
// computed, and positions moved along their velocities.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "utils/core/exception_msg.h"
#include "utils/mesh/alembic_channel_list.h"
#include "utils/mesh/alembic_mesh.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/alembic_sampler_factories.h"
#include "utils/mesh/alembic_samplers.h"
#include "utils/mesh/alembic_smooth_normals.h"
#include "utils/mesh/alembic_user_attributes.h"
#include "utils/mesh/alembic_voxel_channels.h"
#include "utils/mesh/mesh_cache_format.h"
#include "utils/mesh/mesh_voxel.h"

namespace ZUtils {

namespace {

using namespace Alembic::AbcGeom;

// One below INT32_MAX, so an accepted count still fits when it is narrowed to uint32_t and each
// index fits the int that the samplers take.
constexpr uint64_t kMaxElements = 2147483646u;
// This and the next constant are bit masks tested against `file.meshBuildFlags`; both may be set
// at once.
constexpr int32_t kNegateNormals = 2;
constexpr int32_t kReverseWinding = 4;

}  // namespace

namespace {

using alembicbuild::ChannelList;
using alembicbuild::PendingChannel;

// Swaps the first and last corner of each triangle, so (a, b, c) becomes (c, b, a). A second call
// undoes the first, so each face channel must pass through here exactly once. Channels indexed in
// step with channel 1 need the same swap, or their values land on the wrong corners.
void reverseWinding(MeshChannel& faces) {
  if (!faces.data || faces.elementSize != 3 * sizeof(int32_t)) return;
  int32_t* t = static_cast<int32_t*>(faces.data);
  for (uint32_t i = 0; i < faces.numElements; ++i) std::swap(t[3 * i], t[3 * i + 2]);
}

// Every index of every triangle lies in [0, count).
bool facesWithin(const MeshChannel& faces, uint64_t count) {
  // No data counts as in range: a per-vertex channel leaves its own faces empty and is indexed
  // through channel 1 instead.
  if (!faces.data) return true;
  const int32_t* t = static_cast<const int32_t*>(faces.data);
  // Widened before multiplying, because three times a 32-bit triangle count can overflow 32 bits.
  for (uint64_t i = 0; i < uint64_t(faces.numElements) * 3; ++i)
    if (t[i] < 0 || uint64_t(t[i]) >= count) return false;
  return true;
}

// Keeps `faces.id`, so the caller must set the id first. An empty list succeeds; only a failed
// allocation for one or more triangles returns false.
bool writeTriangles(MeshChannel& faces, const std::vector<int32_t>& triangles) {
  const uint32_t n = uint32_t(triangles.size() / 3);
  faces.init(3 * sizeof(int32_t), n, faces.id, 0, 2, true);
  if (n && !faces.data) return false;
  if (n) std::memcpy(faces.data, triangles.data(), size_t(n) * 3 * sizeof(int32_t));
  return true;
}

// A list read as stored, 4 bytes a value; 1 to 2,147,483,646 of them.
template <class Traits>
bool readPlainList(MeshChannel& out, uint16_t id, const ITypedArrayProperty<Traits>& property,
                   const AlembicSampleSettings* settings, double time) {
  // The copy below moves 4 bytes a value, so any other value size must fail to compile.
  static_assert(sizeof(typename Traits::value_type) == 4);
  if (!property.valid() || property.getNumSamples() == 0) return false;
  // Only `s.first` is used, so the list comes from one stored sample and is never a blend of two.
  const Alembic::Abc::SampleSelection s = Alembic::Abc::selectSamples(settings, time, 0, property);
  const auto values = property.getValue(s.first);
  if (!values || !values->valid() || values->size() < 1 || values->size() > kMaxElements) return false;
  out.init(4, uint32_t(values->size()), id, 0, 0, true);
  if (!out.data) return false;
  std::memcpy(out.data, values->get(), values->size() * 4);
  return true;
}

// Indices as channel `id` and their sharpnesses as `id` + 1: both or neither.
bool readListPair(MeshChannel& indices, uint16_t id, const Alembic::Abc::IInt32ArrayProperty& indexProperty,
                  MeshChannel& sharpnesses, const Alembic::Abc::IFloatArrayProperty& sharpnessProperty,
                  const AlembicSampleSettings* settings, double time) {
  // Both properties are checked before either is read, so a missing partner costs no allocation.
  if (!indexProperty.valid() || !sharpnessProperty.valid()) return false;
  if (!readPlainList(indices, id, indexProperty, settings, time)) return false;
  if (readPlainList(sharpnesses, uint16_t(id + 1), sharpnessProperty, settings, time)) return true;
  // The indices were already read when the sharpnesses failed; they are freed so that no caller
  // finds half a pair.
  indices.freeData();
  return false;
}

// Tested with `if constexpr` where a method exists on only one schema: subdivision surfaces have
// no normals parameter and polygon meshes have no creases or corners, so the other branch would
// not compile.
template <class Schema>
constexpr bool kPolygonSchema = std::is_same_v<Schema, IPolyMeshSchema>;

}  // namespace

// Counts {4, 3} give two triangles of polygon 0 and one of polygon 1: 0,0,0, 0,0,0, 1,1,1. The
// values then index data that holds one element per polygon.
void triangulateUniform(const int32_t* faceCounts, size_t faceCount, std::vector<int32_t>& out,
                        size_t maxTriangles) {
  for (size_t f = 0; f < faceCount; ++f) {
    // A negative count ends the walk and keeps what was appended so far; the caller notices the
    // shortfall by comparing sizes.
    if (faceCounts[f] < 0) return;
    // Polygons of fewer than three vertices add nothing. The subtraction in the test below cannot
    // wrap when `out` starts empty, since each accepted polygon leaves at most `maxTriangles`
    // triangles in the list.
    const size_t add = faceCounts[f] > 2 ? size_t(faceCounts[f] - 2) : 0;
    // Damaged counts may claim any number of triangles: past the limit the
    // list is given up before it grows further.
    if (add > maxTriangles - out.size() / 3) {
      out.clear();
      return;
    }
    out.insert(out.end(), 3 * add, int32_t(f));
  }
}

template <class Schema>
bool AlembicMesh<Schema>::buildFaceChannel(MeshChannel& out, const Alembic::Abc::Int32ArraySamplePtr& counts,
                                           const Alembic::Abc::Int32ArraySamplePtr& indices) {
  // Cleared first so that a failed call leaves 0 and not the count of an earlier build.
  // buildDataFaces measures its own triangle lists against this member, so this method has to run
  // before it.
  triangleCount = 0;
  if (!counts || !counts->valid() || !indices || !indices->valid()) return false;
  if (indices->size() < 1 || indices->size() > kMaxElements) return false;
  std::vector<int32_t> triangles;
  // The estimate is bounded by the indices really present, and a negative result is raised to 0
  // because it would turn into a huge size_t.
  triangles.reserve(size_t(std::max(fanTriangleCount(counts, indices->size()), 0)) * 3);
  triangulatePolygons(counts->get(), counts->size(), indices->get(), indices->size(), triangles);
  // Set before the write, which passes the channel's present id on to init.
  out.id = 1;
  if (!writeTriangles(out, triangles)) return false;
  triangleCount = int32_t(out.numElements);
  return true;
}

// Tries the possible layouts in a fixed order and takes the first that fits. For a cube with 8
// vertices, 6 quads and 12 triangles, 8 values are per vertex, 24 are per face-vertex, and 6 are
// per polygon if the scope says so. Needs `vertexCount`, `faceVertexCount` and `triangleCount` of
// the same build. Index values are not range-checked here, so callers follow up with facesWithin.
template <class Schema>
bool AlembicMesh<Schema>::buildDataFaces(MeshChannel& dataChannel, MeshChannel& faces,
                                         const Alembic::Abc::IUInt32ArrayProperty& indexProperty,
                                         const Alembic::Abc::Int32ArraySamplePtr& faceCounts, double time,
                                         const int* scope) {
  const size_t polygons = faceCounts && faceCounts->valid() ? faceCounts->size() : 0;
  const int32_t* counts = polygons ? faceCounts->get() : nullptr;
  std::vector<int32_t> triangles;
  // Makes `faces` the channel that indexes the data. `depId` is set only once the triangles are
  // stored, so it never names a face channel that failed to allocate.
  const auto accept = [&] {
    if (!writeTriangles(faces, triangles)) return false;
    dataChannel.depId = faces.id;
    return true;
  };
  if (indexProperty.valid() && indexProperty.getNumSamples() > 0) {
    const Alembic::Abc::SampleSelection s = Alembic::Abc::selectSamples(&settings, time, 0, indexProperty);
    const Alembic::Abc::UInt32ArraySamplePtr indices = indexProperty.getValue(s.first);
    if (indices && indices->valid() && indices->size() > 0) {
      // The unsigned indices are read as signed: 4294967295 becomes -1, which facesWithin later
      // rejects as negative.
      triangulatePolygons(counts, polygons, reinterpret_cast<const int32_t*>(indices->get()), indices->size(),
                          triangles);
      // The list must match the geometry triangle for triangle, or corners would pair up wrongly.
      // The product is taken in 64 bits because it leaves the int range above 715,827,882
      // triangles.
      if (int64_t(triangles.size()) == 3 * int64_t(triangleCount)) return accept();
      // Triangulation appends, so a rejected attempt must be emptied before the next layout is
      // tried.
      triangles.clear();
    }
  }
  // One value per vertex shares the geometry's faces, channel 1, and leaves `faces` untouched.
  // This test comes before the face-vertex one, so a count that equals both is taken as per
  // vertex.
  if (dataChannel.numElements == uint32_t(vertexCount)) {
    dataChannel.depId = 1;
    return true;
  }
  if (dataChannel.numElements == uint32_t(faceVertexCount)) {
    // Null indices make each face-vertex its own index, in the same fan order as the geometry's
    // triangles.
    triangulatePolygons(counts, polygons, nullptr, dataChannel.numElements, triangles);
    if (int64_t(triangles.size()) == 3 * int64_t(triangleCount)) return accept();
    triangles.clear();
  }
  // The per-polygon layout is never inferred from the count alone; the parameter has to declare
  // it.
  if (scope && *scope == kUniformScope) {
    triangulateUniform(counts, polygons, triangles, size_t(std::max(triangleCount, 0)));
    if (int64_t(triangles.size()) == 3 * int64_t(triangleCount)) return accept();
  }
  dataChannel.freeData();
  return false;
}

template <class Schema>
bool AlembicMesh<Schema>::readNormals(MeshChannel& normals, MeshChannel& normalFaces,
                                      const Alembic::Abc::Int32ArraySamplePtr& faceCounts, double time) {
  if constexpr (!kPolygonSchema<Schema>) {
    return false;
  } else {
    const IN3fGeomParam& param = m_object.getSchema().getNormalsParam();
    if (!param.valid()) return false;
    CountedPtr<Alembic::Abc::VectorSampler> sampler;
    Alembic::Abc::AbcVectorSampler<N3fTPTraits>::create(&settings, time, param.getValueProperty(), blends(),
                                                        sampler);
    // A missing sampler counts as zero normals and is refused together with an empty one.
    const uint64_t n = sampler ? sampler->getCount() : 0;
    if (n < 1 || n > kMaxElements) return false;
    normals.init(sizeof(Vector), uint32_t(n), 4, 0, 1, true);
    if (!normals.data) return false;
    Vector* v = static_cast<Vector*>(normals.data);
    const float sign = (file.meshBuildFlags & kNegateNormals) ? -1.0f : 1.0f;
    for (uint64_t i = 0; i < n; ++i) v[i] = sampler->getValue(int(i)) * sign;
    // buildDataFaces copies this id into the normals' `depId`, so it must be set before that call.
    normalFaces.id = 5;
    // An unindexed parameter passes a default, invalid property, which makes buildDataFaces skip
    // straight to matching by count.
    const Alembic::Abc::IUInt32ArrayProperty indices =
        param.isIndexed() ? param.getIndexProperty() : Alembic::Abc::IUInt32ArrayProperty();
    // The null scope means normals are never taken as one per polygon; such a count is refused,
    // and the caller may compute normals instead.
    if (!buildDataFaces(normals, normalFaces, indices, faceCounts, time, nullptr)) return false;
    // The file's own indices may point past the normals it holds, so both channels are dropped if
    // any does.
    if (!facesWithin(normalFaces, n)) {
      normals.freeData();
      normalFaces.freeData();
      return false;
    }
    return true;
  }
}

template <class Schema>
bool AlembicMesh<Schema>::buildMapChannel(MeshChannel& dataChannel, MeshChannel& faces, int index,
                                          const Alembic::Abc::Int32ArraySamplePtr& faceCounts, double time) {
  const ICompoundProperty params = m_object.getSchema().getArbGeomParams();
  Alembic::Abc::IUInt32ArrayProperty indices;
  int scope = kUnknownScope;
  if (!readUserChannel(dataChannel, params, time, index, &indices, &scope)) {
    // A failed read may have left data behind, so it is freed before returning.
    dataChannel.freeData();
    return false;
  }
  // The face id follows from the id that readUserChannel gave the data: 1003 is paired with 2003.
  faces.id = uint16_t(dataChannel.id + 1000);
  if (!buildDataFaces(dataChannel, faces, indices, faceCounts, time, &scope)) return false;
  // Per-vertex data passes here with empty `faces`; its indices are those of channel 1, which
  // buildVoxel has already checked against the same number of vertices.
  if (!facesWithin(faces, dataChannel.numElements)) {
    dataChannel.freeData();
    faces.freeData();
    return false;
  }
  return true;
}

template <class Schema>
bool AlembicMesh<Schema>::readUVSet(MeshChannel& dataChannel, MeshChannel& faces, int index,
                                    const Alembic::Abc::Int32ArraySamplePtr& faceCounts, double time) {
  if (!data || index < 0 || index >= data->uvSetNames.count) return false;
  const CharString& name = data->uvSetNames[index];
  const Schema& schema = m_object.getSchema();
  const ICompoundProperty params = schema.getArbGeomParams();
  CountedPtr<Alembic::Abc::Vector2Sampler> sampler;
  Alembic::Abc::IUInt32ArrayProperty indices;
  int scope = kUnknownScope;
  const int blend = blends() ? 1 : 0;
  // Looks the name up on the schema itself first, then among its parameters as float pairs and
  // last as double pairs. The first hit fills `sampler`, `indices` and `scope`, and the later
  // lookups are not run.
  if (!Alembic::Abc::makeGeomParamSampler<V2fTPTraits>(&settings, time, schema, name, blend, &sampler, &indices,
                                                       &scope, nullptr) &&
      !Alembic::Abc::makeGeomParamSampler<V2fTPTraits>(&settings, time, params, name, blend, &sampler, &indices,
                                                       &scope, nullptr) &&
      !Alembic::Abc::makeGeomParamSampler<V2dTPTraits>(&settings, time, params, name, blend, &sampler, &indices,
                                                       &scope, nullptr))
    return false;
  const uint64_t n = sampler ? sampler->getCount() : 0;
  if (n < 1 || n > kMaxElements) return false;
  // The channel number comes from the file-wide name map and not from `index`, so a set keeps its
  // number whichever mesh it is read from. A name without an entry is skipped.
  const auto found = file.uvChannelNameMap.find(name.ptr() ? name.ptr() : "");
  if (found == file.uvChannelNameMap.end()) return false;
  const int32_t c = found.value();
  dataChannel.init(sizeof(Vector), uint32_t(n), uint16_t(1000 + c), 0, 1, true);
  if (!dataChannel.data) return false;
  Vector* v = static_cast<Vector*>(dataChannel.data);
  for (uint64_t i = 0; i < n; ++i) {
    const Vector2 uv = sampler->getValue(int(i));
    // Map channels hold three-component vectors, so the third is filled with 0.
    v[i] = Vector(uv.x, uv.y, 0.0f);
  }
  faces.id = uint16_t(2000 + c);
  if (!buildDataFaces(dataChannel, faces, indices, faceCounts, time, &scope)) return false;
  if (!facesWithin(faces, n)) {
    dataChannel.freeData();
    faces.freeData();
    return false;
  }
  return true;
}

template <class Schema>
bool AlembicMesh<Schema>::readCreases(MeshChannel& indices, MeshChannel& sharpnesses, double time) {
  if constexpr (kPolygonSchema<Schema>) {
    return false;
  } else {
    const Schema& schema = m_object.getSchema();
    // readListPair gives the sharpnesses the next id, so this call fills channels 40 and 41.
    return readListPair(indices, 40, schema.getCreaseIndicesProperty(), sharpnesses,
                        schema.getCreaseSharpnessesProperty(), &settings, time);
  }
}

template <class Schema>
bool AlembicMesh<Schema>::readCorners(MeshChannel& indices, MeshChannel& sharpnesses, double time) {
  if constexpr (kPolygonSchema<Schema>) {
    return false;
  } else {
    const Schema& schema = m_object.getSchema();
    // Same scheme as the creases, filling channels 42 and 43.
    return readListPair(indices, 42, schema.getCornerIndicesProperty(), sharpnesses,
                        schema.getCornerSharpnessesProperty(), &settings, time);
  }
}

template <class Schema>
bool AlembicMesh<Schema>::readUserAttributes(MeshChannel& out, double time) {
  const std::string text =
      alembicUserAttributeText(&settings, time, m_object.getSchema().getArbGeomParams(), blends() ? 1 : 0);
  // No attributes means no channel at all, rather than a channel with an empty text.
  if (text.empty()) return false;
  out.initString(13, text.c_str());
  return out.data != nullptr;
}

// Order matters throughout: positions set `vertexCount`, the face channel sets `triangleCount`,
// and the data channels rely on both. Null is returned when the face counts, positions or faces
// are missing or do not fit together; optional channels that fail are simply left out.
template <class Schema>
MeshVoxel* AlembicMesh<Schema>::buildVoxel(int index, double time, float interval) {
  ChannelList list;
  writeCommonChannels(list.items, index, time, interval);
  // When the lead says the voxel is an instance, the channels gathered so far are the whole
  // geometry and no mesh data is read.
  if (writeInstanceLead(list.items, true)) return makeGeometry(index, list.items);
  PendingChannel c;

  const Schema& schema = m_object.getSchema();
  // Topology and per-face data all come from `s.first`, so they agree with each other; `s.weight`
  // is needed again when the points are moved.
  const Alembic::Abc::SampleSelection s = Alembic::Abc::selectSamples(&settings, time, blends(), schema);
  const Alembic::Abc::Int32ArraySamplePtr faceCounts = schema.getFaceCountsProperty().getValue(s.first);
  if (!faceCounts || !faceCounts->valid() || faceCounts->size() == 0) return nullptr;
  const Alembic::Abc::Int32ArraySamplePtr faceIndices = schema.getFaceIndicesProperty().getValue(s.first);
  const int32_t* counts = faceCounts->get();
  // Counts that do not fit the indices would drive every later loop past them.
  if (faceIndices && faceIndices->valid()) {
    // Missing indices are not reported here; buildFaceChannel refuses them below and the build
    // still returns null.
    const std::string misfit = faceCountsMisfit(counts, faceCounts->size(), faceIndices->size());
    if (!misfit.empty()) {
      const char* path = objectEntry && objectEntry->fullName.ptr() ? objectEntry->fullName.ptr() : "";
      char at[48];
      std::snprintf(at, sizeof at, "%g", time);
      file.noteBuildFailure(index, std::string("Alembic mesh \"") + path + "\" refused: its .faceCounts at " + at +
                                       " s do not fit its .faceIndices: " + misfit);
      return nullptr;
    }
  }
  // Summed in 64 bits and then clamped to the int range. Faces of fewer than three vertices are
  // left out, as they yield no triangles: counts {4, 3, 2} give 7.
  int64_t faceVertices = 0;
  for (size_t f = 0; f < faceCounts->size(); ++f)
    if (counts[f] >= 3) faceVertices += counts[f];
  faceVertexCount = int32_t(std::min<int64_t>(faceVertices, INT32_MAX));

  PendingChannel positions, velocities;
  if (!readPositions(positions, time) || !positions.hasData()) return nullptr;
  // Done while the positions are still as read, since the next-sample method measures its step
  // from them.
  const bool moving = readVelocityChannel(velocities, positions, time, interval);
  Vector* p = static_cast<Vector*>(positions.data);

  PendingChannel faces;
  if (!buildFaceChannel(faces, faceCounts, faceIndices)) return nullptr;
  // Reversed before normals are computed, so that those follow the final winding.
  if (file.meshBuildFlags & kReverseWinding) reverseWinding(faces);
  // From here on the triangles may index the points without further checks, as the smoothing code
  // is about to do. A mesh without triangles passes.
  if (!facesWithin(faces, uint64_t(vertexCount))) return nullptr;
  const int32_t* triangles = static_cast<const int32_t*>(faces.data);
  const int32_t triangleTotal = int32_t(faces.numElements);
  // The list keeps the data; `p` and `triangles` stay valid.
  positions.moveTo(list);
  faces.moveTo(list);

  if (buildFaceInfo(c, s.first, faceCounts)) c.moveTo(list);
  if (buildMaterialPathChannel(c, time, s.first, faceCounts)) c.moveTo(list);
  const ICompoundProperty params = schema.getArbGeomParams();
  if (params.valid()) makeStringIndexChannels(list.items, params, s.first, faceCounts);

  bool mapAdded = false, has1000 = false;
  const auto addMapPair = [&](PendingChannel& d, PendingChannel& f, bool counts) {
    // Data indexed by faces of its own that came out empty (a mesh of no
    // triangles) would name a channel the geometry lacks.
    if (d.depId > 1 && !f.hasData()) {
      d.freeData();
      f.freeData();
      return;
    }
    // Faces of the data's own are turned like the geometry's, so each corner keeps its value.
    // Per-vertex data has none and follows channel 1.
    if (f.hasData() && (file.meshBuildFlags & kReverseWinding)) reverseWinding(f);
    // The id is read before the channel is moved into the list.
    has1000 = has1000 || d.id == 1000;
    mapAdded = mapAdded || counts;
    d.moveTo(list);
    if (f.hasData()) f.moveTo(list);
  };
  const int uvSets = data ? data->uvSetNames.count : 0;
  std::vector<uint16_t> uvIds;
  for (int k = 0; k < uvSets; ++k) {
    PendingChannel d, f;
    if (!readUVSet(d, f, k, faceCounts, time)) continue;
    // A name both the schema and its parameters hold is read from the
    // schema once; a second pair would repeat the channel ids.
    if (std::find(uvIds.begin(), uvIds.end(), d.id) != uvIds.end()) continue;
    uvIds.push_back(d.id);
    addMapPair(d, f, true);
  }

  bool subdivide = false;
  // A preview ends with the geometry, per-face channels and UV sets; normals, velocities, user
  // channels and subdivision are all left out.
  if (!file.buildingPreview) {
    int32_t level = 0;
    // Bytes 4 to 7 are the second integer of the block, the same value that becomes `how.level` at
    // the end.
    std::memcpy(&level, file.subdivisionParams.bytes + 4, sizeof level);
    // A subdivision surface needs only a level above 0, while a polygon mesh also needs `first` to
    // be non-zero. Normals are built only when no subdivision follows.
    subdivide = level > 0 && (!kPolygonSchema<Schema> || file.subdivisionParams.first != 0);
    if (!subdivide) {
      PendingChannel normals, normalFaces;
      const int mode = file.smoothNormalsMode;
      const float angle = file.smoothNormalsAngle;
      bool have = false;
      // Mode 1 ignores the file's normals and always computes, mode 2 computes only when the file
      // has none that can be used, and any other mode takes the file's or nothing. Computing also
      // needs an angle above 0.
      if (kPolygonSchema<Schema> && mode != 1) have = readNormals(normals, normalFaces, faceCounts, time);
      if (have && (file.meshBuildFlags & kReverseWinding)) reverseWinding(normalFaces);
      if (!have && (mode == 1 || mode == 2) && angle > 0.0f) {
        // Computed from the faces as wound here, so never reversed again.
        normals.freeData();
        normalFaces.freeData();
        // Works on the points as read, before the velocity shift below. `p` and `triangles` belong
        // to channels already in the list.
        const SmoothMeshInfoBuffer info(reinterpret_cast<const float*>(p), vertexCount, triangles,
                                        triangleTotal, angle);
        MeshVoxelSmoothMeshCreator creator(normals, normalFaces);
        try {
          creator.create(info);
        } catch (const ExceptionMsg&) {
          // A failure while smoothing gives up the whole geometry, not just its normals.
          return nullptr;
        }
        have = normals.hasData();
      }
      if (have) {
        normals.moveTo(list);
        if (normalFaces.hasData()) normalFaces.moveTo(list);
      }
    }

    if (moving) {
      const Vector* v = static_cast<const Vector*>(velocities.data);
      const bool blend = blends();
      const double offset = s.weight;
      // Without blending the points are those of a stored sample, so they are carried along their
      // velocities to the wanted time. Tiny offsets are ignored, and a zero interval would divide
      // by zero.
      if (!blend && std::abs(offset) >= 1e-6 && interval != 0.0f) {
        // Velocities are displacements over the whole interval, so the offset becomes a fraction
        // of it: 0.01 with an interval of 0.04 moves each point by a quarter of its vector.
        const float step = float(offset / double(interval));
        // Writes through to the positions already in the list, and needs one velocity for each
        // vertex.
        for (int32_t i = 0; i < vertexCount; ++i) p[i] += v[i] * step;
      }
      PendingChannel shared;
      // The shared channel is derived from `velocities`, so it must be made before they are moved
      // away.
      const bool share = shareVelocityChannel(shared, velocities) != 0;
      velocities.moveTo(list);
      if (share) list.add(shared), shared.data = nullptr;
    }

    const int userChannels = getUserChannelCount();
    for (int u = 0; u < userChannels; ++u) {
      PendingChannel d, f;
      if (buildMapChannel(d, f, u, faceCounts, time)) addMapPair(d, f, true);
    }
    // Face sets become map channels only when both the file's gate and this voxel's colour set
    // mode ask for them.
    if (file.colorSetGate != 0 && settings.colorSetMode == 1) {
      for (int j = 0; j < getFaceSetCount(); ++j) {
        PendingChannel d, f;
        if (buildFaceSetChannel(d, f, j, s.first, faceCounts)) addMapPair(d, f, false);
      }
    }
    // If counted map channels exist but none is 1000, a minimal one is added: a single zero vertex
    // and a single face (0, 0, 0), whatever the number of triangles.
    if (mapAdded && !has1000) {
      PendingChannel d, f;
      d.init(sizeof(Vector), 1, 1000, 2000, 1, true);
      f.init(3 * sizeof(int32_t), 1, 2000, 0, 2, true);
      if (!d.data || !f.data) return nullptr;
      std::memset(d.data, 0, sizeof(Vector));
      std::memset(f.data, 0, 3 * sizeof(int32_t));
      d.moveTo(list);
      f.moveTo(list);
    }
    if (buildObjectIdChannel(c, time)) c.moveTo(list);
    if (readUserAttributes(c, time)) c.moveTo(list);

    // One pair serves both reads: a successful read moves both channels out, and a failed one
    // leaves neither filled.
    PendingChannel first, second;
    if (readCreases(first, second, time)) first.moveTo(list), second.moveTo(list);
    if (readCorners(first, second, time)) first.moveTo(list), second.moveTo(list);
  }

  MeshVoxel* geometry = makeGeometry(index, list.items);
  // Runs on the finished geometry, after every channel is in place, and sorts the channels once
  // the subdivision is done.
  if (geometry && subdivide) {
    int32_t ints[5];
    // The block supplies the leading integers and `last` the fifth. The block must not grow beyond
    // the five that `ints` holds.
    std::memcpy(ints, file.subdivisionParams.bytes, sizeof(file.subdivisionParams.bytes));
    ints[4] = file.subdivisionParams.last;
    MeshVoxelSubdivisionSettings how;
    how.scheme = ints[0];
    how.level = ints[1];
    how.mapBorderMode = ints[2];
    how.geometryBorder = ints[3] != 0;
    how.subdivideUVs = ints[4] != 0;
    geometry->subdivide(how, static_cast<ThreadManager*>(file.subdivisionContext));
    geometry->sortChannels();
  }
  return geometry;
}

// The template bodies live in this source file, so they are instantiated here for other sources to
// link against. A method added to this file, or a changed signature, must be repeated in this
// list.
#define ALEMBIC_MESH_BUILD(SCHEMA)                                                                           \
  template MeshVoxel* AlembicMesh<SCHEMA>::buildVoxel(int, double, float);                                   \
  template bool AlembicMesh<SCHEMA>::buildFaceChannel(MeshChannel&, const Alembic::Abc::Int32ArraySamplePtr&, \
                                                      const Alembic::Abc::Int32ArraySamplePtr&);             \
  template bool AlembicMesh<SCHEMA>::buildDataFaces(MeshChannel&, MeshChannel&,                              \
                                                    const Alembic::Abc::IUInt32ArrayProperty&,               \
                                                    const Alembic::Abc::Int32ArraySamplePtr&, double,        \
                                                    const int*);                                             \
  template bool AlembicMesh<SCHEMA>::readNormals(MeshChannel&, MeshChannel&,                                 \
                                                 const Alembic::Abc::Int32ArraySamplePtr&, double);          \
  template bool AlembicMesh<SCHEMA>::buildMapChannel(MeshChannel&, MeshChannel&, int,                        \
                                                     const Alembic::Abc::Int32ArraySamplePtr&, double);      \
  template bool AlembicMesh<SCHEMA>::readUVSet(MeshChannel&, MeshChannel&, int,                              \
                                               const Alembic::Abc::Int32ArraySamplePtr&, double);            \
  template bool AlembicMesh<SCHEMA>::readUserAttributes(MeshChannel&, double);                               \
  template bool AlembicMesh<SCHEMA>::readCreases(MeshChannel&, MeshChannel&, double);                        \
  template bool AlembicMesh<SCHEMA>::readCorners(MeshChannel&, MeshChannel&, double)

// These are the two schemas the header names as voxel types; another schema would need its own
// line here.
ALEMBIC_MESH_BUILD(IPolyMeshSchema);
ALEMBIC_MESH_BUILD(ISubDSchema);

#undef ALEMBIC_MESH_BUILD

}  // namespace ZUtils
