/*
 * Turns Alembic polygon and subdivision meshes into triangle channels and bounding boxes through
 * one template over the schema. Polygons are split as fans from their last corner, and face infos,
 * face sets and material paths rely on that same triangle order and count. Face counts are
 * therefore checked against the face indices before any per-triangle channel is filled.
 * readPositions sets `vertexCount`, which readVelocities needs, so it has to run first. Boxes come
 * from the stored bounds, or from the points and their motion when the file's velocity bounds flag
 * asks for it.
 */
#include "utils/mesh/alembic_mesh.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "utils/mesh/alembic_archive_info.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/alembic_mesh_ids.h"
#include "utils/mesh/alembic_sampler_factories.h"
#include "utils/mesh/alembic_samplers.h"
#include "utils/mesh/alembic_voxel_kinds.h"
#include "utils/mesh/mesh_voxel.h"

namespace ZUtils {

namespace {

using namespace Alembic::AbcGeom;

// One below the largest int32_t, so an accepted count fits `vertexCount`.
constexpr uint64_t kMaxVertexCount = 2147483646u;

// Tried in this order, after the name set by the user; the first parameter of a fitting type wins.
const char* const kVelocityNames[] = {"v", "velocities", "velocity", "Velocity", "Max_Map_Channel velocity"};

// Transforms the point and widens the box to hold it. The sum is made in double, so a large offset
// does not swallow small coordinates before the result is narrowed to float.
void growBox(AlembicBox& box, const TransformD& t, const Vector& p) {
  for (int a = 0; a < 3; ++a) {
    const double v =
        double(t.m.c[0][a]) * p.x + double(t.m.c[1][a]) * p.y + double(t.m.c[2][a]) * p.z + t.offset[a];
    box.v[a] = std::min(box.v[a], float(v));
    box.v[a + 3] = std::max(box.v[a + 3], float(v));
  }
}

// A channel of `count` vectors: element i = value(i).
template <class Value>
bool writeVectors(MeshChannel& out, uint16_t id, uint32_t count, Value value) {
  out.init(sizeof(Vector), count, id, 1, 1, true);
  if (!out.data) return false;
  Vector* v = static_cast<Vector*>(out.data);
  for (uint32_t i = 0; i < count; ++i) v[i] = value(i);
  return true;
}

// Gives null unless the elements have the size of a Vector, so that a channel of another layout is
// not read as vectors.
const Vector* vectorsOf(const MeshChannel& channel) {
  return channel.elementSize == sizeof(Vector) ? static_cast<const Vector*>(channel.data) : nullptr;
}

// A geometry parameter of the traits that fits `header` strictly, with at
// least one sample.
template <class Traits>
bool sampledParam(const ICompoundProperty& params, const PropertyHeader& header) {
  // The header is matched first, because opening a parameter with the wrong traits under strict
  // matching would throw.
  if (!ITypedGeomParam<Traits>::matches(header, kStrictMatching)) return false;
  return ITypedGeomParam<Traits>(params, header.name, kStrictMatching).getNumSamples() > 0;
}

// A parameter with indices is stored as a compound. This accepts only the bare array, which can be
// read without going through a geometry parameter.
bool plainVectorArray(const PropertyHeader& header) {
  return !header.isCompound() && IV3fArrayProperty::matches(header, kStrictMatching);
}

}  // namespace

// Reads the stored box in object space, mixing two samples when `blend` is set. A missing property
// gives the empty box.
AlembicBox readSelfBoundsBox(const Alembic::Abc::IBox3dProperty& bounds,
                             const Alembic::Abc::SampleSelection& selection, bool blend) {
  if (!bounds.valid()) return emptyAlembicBox();
  const Imath::Box3d first = bounds.getValue(selection.first);
  AlembicBox box;
  const double w = selection.weight;
  // The second sample is read only if it can change the result: the weight is not practically zero
  // and the two indices differ.
  const bool second = blend && std::abs(w) >= 1e-6 &&
                      selection.first.getRequestedIndex() != selection.second.getRequestedIndex();
  Imath::Box3d b = first;
  if (second) {
    const Imath::Box3d other = bounds.getValue(selection.second);
    // Corners are mixed linearly. With w = 0.25, a minimum of 0 in the first sample and 4 in the
    // second gives 1.
    b.min = first.min * (1.0 - w) + other.min * w;
    b.max = first.max * (1.0 - w) + other.max * w;
  }
  const double v[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
  for (int i = 0; i < 6; ++i) box.v[i] = float(v[i]);
  return box;
}

// Appends to `out` without clearing it. A negative count, or a face that runs past the indices,
// ends the work and leaves the triangles made so far.
void triangulatePolygons(const int32_t* faceCounts, size_t faceCount, const int32_t* indices,
                         size_t indexCount, std::vector<int32_t>& out) {
  int64_t end = 0;
  for (size_t f = 0; f < faceCount; ++f) {
    const int32_t n = faceCounts[f];
    if (n < 0) return;
    end += n;
    if (end > int64_t(indexCount)) return;
    // `end` has already moved past this face, so points and lines take up their indices without
    // making triangles.
    if (n <= 2) continue;
    const int64_t last = end - 1;
    const auto at = [&](int64_t i) { return indices ? indices[i] : int32_t(i); };
    // A fan around the last corner, in reverse corner order. A quad with corners 0 to 3 gives 3,
    // 2, 1 and then 3, 1, 0. The edge flags in buildFaceInfo depend on this order.
    for (int32_t k = 0; k < n - 2; ++k) {
      out.push_back(at(last));
      out.push_back(at(last - 1 - k));
      out.push_back(at(last - 2 - k));
    }
  }
}

// Says in words why the counts do not use up the indices exactly, or returns an empty string if
// they do. Counts 4 and 3 fit 7 indices; with 6 the second face is reported, and with 8 the total
// is.
std::string faceCountsMisfit(const int32_t* faceCounts, size_t faceCount, uint64_t indexCount) {
  uint64_t used = 0;
  for (size_t f = 0; f < faceCount; ++f) {
    if (faceCounts[f] < 0)
      return "face " + std::to_string(f) + " of " + std::to_string(faceCount) + " has " +
             std::to_string(faceCounts[f]) + " vertices";
    used += uint64_t(faceCounts[f]);
    // Past the indices already: the sum cannot come back, nor overflow.
    if (used > indexCount)
      return "face " + std::to_string(f) + " of " + std::to_string(faceCount) + " has " +
             std::to_string(faceCounts[f]) + " vertices, past the " + std::to_string(indexCount) +
             " face indices";
  }
  if (used != indexCount)
    return "the " + std::to_string(faceCount) + " face counts add up to " + std::to_string(used) + ", not to the " +
           std::to_string(indexCount) + " face indices";
  return {};
}

// Counts the triangles of the fans: a face with n corners gives n - 2. Counts 4, 2, 5 with 11
// indices give 2 + 0 + 3 = 5. With 10 indices the third face does not fit, counting stops there
// and the result is 2.
int32_t fanTriangleCount(const Alembic::Abc::Int32ArraySamplePtr& faceCounts, size_t indexCount) {
  if (!faceCounts || !faceCounts->valid()) return 0;
  int64_t total = 0;
  uint64_t used = 0;
  const int32_t* counts = faceCounts->get();
  for (size_t i = 0; i < faceCounts->size(); ++i) {
    if (counts[i] <= 0) continue;
    used += uint64_t(counts[i]);
    if (used > indexCount) break;
    if (counts[i] > 2) total += counts[i] - 2;
  }
  // The total is kept in 64 bits and clamped, so a huge mesh cannot turn into a negative count.
  return int32_t(std::min<int64_t>(total, INT32_MAX));
}

namespace {

// How many face indices the mesh holds at `selector`, without reading them.
template <class Schema>
size_t faceIndexCount(const Schema& schema, const Alembic::Abc::ISampleSelector& selector) {
  // Only the dimensions are asked for, so no index data is loaded. If they are missing or empty
  // the mesh has no indices.
  Alembic::Abc::Dimensions dimensions;
  if (!schema.getFaceIndicesProperty().getDimensions(dimensions, selector) || dimensions.empty()) return 0;
  uint64_t n = 1;
  for (uint64_t d : dimensions) n *= d;
  return size_t(n);
}

// The counts fit the face indices at `selector`: every loop over them stays within their triangles.
template <class Schema>
bool faceCountsFit(const Schema& schema, const Alembic::Abc::ISampleSelector& selector,
                   const Alembic::Abc::Int32ArraySamplePtr& faceCounts) {
  return faceCounts && faceCounts->valid() &&
         faceCountsMisfit(faceCounts->get(), faceCounts->size(), faceIndexCount(schema, selector)).empty();
}

}  // namespace

template <class Schema>
AlembicMesh<Schema>::AlembicMesh(AlembicMeshFile& owner, const ISchemaObject<Schema>& object,
                                 const AlembicVoxel* source)
    : AlembicVoxel(owner, source), m_object(object) {
  triangleCount = 0;
  if (source) return;  // names, flags and velocity sources are the source's
  const Schema& schema = m_object.getSchema();
  // Cleared before they are decided from this schema, so that nothing set earlier remains.
  flags &= ~(kStaticPositions | kBlendable | kHasVelocities | kVertexVelocities);
  // Fewer than two samples cannot show any deformation.
  if (alembicSampleCount(schema) < 2) flags |= kStaticPositions;
  // Only homogeneous topology keeps vertex i the same vertex in two samples, which blending relies
  // on.
  if (schema.getTopologyVariance() == kHomogenousTopology) flags |= kBlendable;

  std::vector<std::string> names;
  schema.getFaceSetNames(names);
  data->faceSetNames.reserve(int32_t(names.size()));
  for (const std::string& name : names) data->faceSetNames.append(CharString(name.c_str()));

  const bool velocities = schema.getVelocitiesProperty().valid();
  if (velocities) flags |= kHasVelocities;
  const ICompoundProperty params = schema.getArbGeomParams();
  if (params.valid()) {
    // True if the property named by the user, the schema's own velocities or one of the known
    // names exists. This local hides the constructor parameter, which is null at this point.
    bool source =
        (!file.velocityPropertyName.isEmpty() && findVelocityParam(file.velocityPropertyName, params)) ||
        velocities;
    for (const char* name : kVelocityNames) source = source || findVelocityParam(CharString(name), params);
    if (source) flags |= kVertexVelocities;
  }
  collectChannelNames(params);
  collectUVSetNames(schema, params);
  readMaterialPaths(params);
  readStringParams(params);
}

// Accepts the same types as readVelocities: a plain vector array, or a sampled vector or colour
// parameter. The two must stay in step, or the flag set by the constructor would promise
// velocities that cannot be read.
template <class Schema>
bool AlembicMesh<Schema>::findVelocityParam(const CharString& name, const ICompoundProperty& params) const {
  const PropertyHeader* header = params.getPropertyHeader(name.ptr());
  if (!header) return false;
  if (plainVectorArray(*header)) return IV3fGeomParam(params, header->name, kStrictMatching).valid();
  return sampledParam<V3fTPTraits>(params, *header) || sampledParam<C3fTPTraits>(params, *header) ||
         sampledParam<C4fTPTraits>(params, *header);
}

template <class Schema>
bool AlembicMesh<Schema>::readPositions(MeshChannel& out, double time) {
  CountedPtr<Alembic::Abc::VectorSampler> sampler;
  Alembic::Abc::AbcVectorSampler<P3fTPTraits>::create(
      &settings, time, m_object.getSchema().getPositionsProperty(), blends(), sampler);
  const uint64_t n = sampler ? sampler->getCount() : 0;
  // Cleared before the checks, so after a failed read the count is 0 and readVelocities refuses to
  // run.
  vertexCount = 0;
  if (n < 1 || n > kMaxVertexCount) return false;
  if (!writeVectors(out, 0, uint32_t(n), [&](uint32_t i) { return sampler->getValue(int(i)); })) return false;
  vertexCount = int32_t(n);
  return true;
}

// Fills channel 7 from stored velocities. Named parameters come first if the schema has no
// velocities or the user has set a name; the schema's property is used if none of them fits.
template <class Schema>
bool AlembicMesh<Schema>::readVelocities(MeshChannel& out, double time, float interval) {
  const Schema& schema = m_object.getSchema();
  IV3fArrayProperty property = schema.getVelocitiesProperty();
  CountedPtr<Alembic::Abc::VectorSampler> sampler;
  const ICompoundProperty params = schema.getArbGeomParams();
  if ((!property.valid() || !file.velocityPropertyName.isEmpty()) && params.valid()) {
    std::vector<CharString> names;
    // The user's name goes to the front. If it is not found, the known names are still tried.
    if (!file.velocityPropertyName.isEmpty()) names.push_back(file.velocityPropertyName);
    for (const char* name : kVelocityNames) names.emplace_back(name);
    for (const CharString& name : names) {
      const PropertyHeader* header = params.getPropertyHeader(name.ptr());
      if (!header) continue;
      // A bare array replaces the schema's property and is sampled after the loop. The parameter
      // types below get their sampler at once.
      if (plainVectorArray(*header)) {
        property = IV3fArrayProperty(params, header->name, kStrictMatching);
        break;
      }
      if (sampledParam<V3fTPTraits>(params, *header)) {
        Alembic::Abc::AbcVectorSampler<V3fTPTraits>::create(
            &settings, time, IV3fGeomParam(params, header->name).getValueProperty(), blends(), sampler);
      } else if (sampledParam<C3fTPTraits>(params, *header)) {
        Alembic::Abc::AbcVectorSampler<C3fTPTraits>::create(
            &settings, time, IC3fGeomParam(params, header->name).getValueProperty(), blends(), sampler);
      } else if (sampledParam<C4fTPTraits>(params, *header)) {
        Alembic::Abc::AbcVectorSampler<C4fTPTraits>::create(
            &settings, time, IC4fGeomParam(params, header->name).getValueProperty(), blends(), sampler);
      } else {
        // A parameter of another type does not end the search; the next name is tried.
        continue;
      }
      break;
    }
  }
  if (!sampler) {
    if (!property.valid()) return false;
    Alembic::Abc::AbcVectorSampler<V3fTPTraits>::create(&settings, time, property, blends(), sampler);
  }
  // One velocity per vertex is required. Another count cannot be matched to the positions, so no
  // channel is made.
  if (!sampler || vertexCount <= 0 || sampler->getCount() != uint64_t(vertexCount)) return false;
  // Stored velocities are per unit of time, while the channel holds the motion over the whole
  // interval. A velocity of 2 with an interval of 0.5 and a scale of 1 becomes 1.
  const float scale = interval * file.velocityScale;
  return writeVectors(out, 7, uint32_t(vertexCount),
                      [&](uint32_t i) { return sampler->getValue(int(i)) * scale; });
}

// Takes the motion from the positions one interval later. The difference is already a
// displacement, so unlike in readVelocities it is not multiplied by the interval.
template <class Schema>
bool AlembicMesh<Schema>::velocitiesFromNextSample(MeshChannel& out, const MeshChannel& positions,
                                                   double time, float interval) {
  const Vector* p = vectorsOf(positions);
  if (!p) return false;
  CountedPtr<Alembic::Abc::VectorSampler> sampler;
  Alembic::Abc::AbcVectorSampler<P3fTPTraits>::create(
      &settings, time + double(interval), m_object.getSchema().getPositionsProperty(), blends(), sampler);
  // A different number of points means that they cannot be paired by index.
  if (!sampler || sampler->getCount() != positions.numElements) return false;
  const float scale = file.velocityScale;
  return writeVectors(out, 7, positions.numElements,
                      [&](uint32_t i) { return (sampler->getValue(int(i)) - p[i]) * scale; });
}

// Chooses between the two sources by `velocityMode`. Mode 1 goes straight to stored velocities,
// and mode 2 gives a static mesh none. Otherwise a deforming mesh of homogeneous topology tries
// the next positions first, with stored velocities as the fallback.
template <class Schema>
bool AlembicMesh<Schema>::readVelocityChannel(MeshChannel& out, const MeshChannel& positions, double time,
                                              float interval) {
  const bool isStaticMesh = (flags & kStaticPositions) != 0;
  if (velocityMode == 2 && isStaticMesh) return false;
  if (velocityMode != 1 && m_object.getSchema().getTopologyVariance() == kHomogenousTopology &&
      !isStaticMesh && velocitiesFromNextSample(out, positions, time, interval))
    return true;
  return readVelocities(out, time, interval);
}

template <class Schema>
bool AlembicMesh<Schema>::buildFaceChannel(MeshChannel& out, double time) {
  const Schema& schema = m_object.getSchema();
  const Alembic::Abc::SampleSelection s = Alembic::Abc::selectSamples(&settings, time, blends(), schema);
  // Counts and indices are read with the same selector, so they belong to the same sample.
  return buildFaceChannel(out, schema.getFaceCountsProperty().getValue(s.first),
                          schema.getFaceIndicesProperty().getValue(s.first));
}

// Gives the polygon numbers of one face set, or an empty list if the index, the set or its sample
// is not valid. The numbers are passed on as stored, so callers must check them against the
// polygon count.
template <class Schema>
std::vector<int32_t> AlembicMesh<Schema>::faceSetPolygons(
    int index, const Alembic::Abc::ISampleSelector& selector) const {
  std::vector<int32_t> polygons;
  if (!data || index < 0 || index >= data->faceSetNames.count) return polygons;
  const char* name = data->faceSetNames[index].ptr();
  const IFaceSet set = m_object.getSchema().getFaceSet(name ? name : "");
  if (!set.valid()) return polygons;
  IFaceSetSchema::Sample sample;
  set.getSchema().get(sample, selector);
  if (!sample.valid()) return polygons;
  polygons.assign(sample.getFaces()->get(), sample.getFaces()->get() + sample.getFaces()->size());
  return polygons;
}

// Writes three integers per triangle: a zero, the edge flags and the material id. The ids are
// first filled per polygon, and those of face sets are then written over them.
template <class Schema>
bool AlembicMesh<Schema>::buildFaceInfo(MeshChannel& out, const Alembic::Abc::ISampleSelector& selector,
                                        const Alembic::Abc::Int32ArraySamplePtr& faceCounts) {
  const Schema& schema = m_object.getSchema();
  if (!faceCountsFit(schema, selector, faceCounts)) return false;
  const size_t polygons = faceCounts && faceCounts->valid() ? faceCounts->size() : 0;
  const int32_t* counts = polygons ? faceCounts->get() : nullptr;

  Alembic::Abc::Int32ArraySamplePtr ids;
  const PropertyHeader* idsHeader = schema.getPropertyHeader(".materialids");
  // The "interpretation" metadata marks a property meant as something other than plain integers,
  // and such a property is ignored.
  if (idsHeader && !idsHeader->metadata.has("interpretation")) {
    const IInt32ArrayProperty property(schema, ".materialids");
    if (property.valid()) ids = property.getValue(selector);
    // The ids are used only if there is exactly one per polygon, so the loop below can index them
    // by polygon.
    if (!ids || !ids->valid() || ids->size() != polygons) ids.reset();
  }
  const int32_t* polygonIds = ids ? ids->get() : nullptr;

  const int32_t triangles = fanTriangleCount(faceCounts, faceIndexCount(schema, selector));
  out.init(sizeof(int32_t) * 3, uint32_t(triangles), 6, 0, 8, true);
  if (!out.data && triangles > 0) return true;
  int32_t* info = static_cast<int32_t*>(out.data);

  const int sets = getFaceSetCount();
  bool haveWholeId = false;
  int32_t wholeId = 0;
  // One id for the whole object is looked up only if neither face sets nor polygon ids divide the
  // mesh. The full name is tried before the short one.
  if (file.colorSetGate != 0 && sets == 0 && !polygonIds && file.userObject) {
    MeshSetRecord record;
    const CharString full = alembicObjectName(*this, true), name = alembicObjectName(*this, false);
    if (file.userObject->findByName(2, full.ptr(), record) ||
        file.userObject->findByName(2, name.ptr(), record)) {
      haveWholeId = true;
      wholeId = record.index;
    }
  }
  int32_t t = 0;
  for (size_t f = 0; f < polygons && t < triangles; ++f) {
    const int32_t n = counts[f];
    if (n <= 2) continue;
    // An id found for the whole object comes first, then the polygon's own id, then
    // `materialBase`.
    const int32_t id = haveWholeId ? wholeId : polygonIds ? polygonIds[f] : materialBase;
    for (int32_t k = 0; k < n - 2 && t < triangles; ++k, ++t) {
      // Marks the triangle edges that are real polygon edges. The middle one always is, the first
      // only in the fan's first triangle, and the third only in its last. The two triangles of a
      // quad get 3 and 6, and a single triangle gets 7.
      const int32_t edges = (k == 0 ? 1 : 0) | 2 | (k == n - 3 ? 4 : 0);
      info[3 * t] = 0;
      info[3 * t + 1] = edges;
      info[3 * t + 2] = id;
    }
  }

  // Ids stored per polygon take precedence over face sets, so this pass runs only without them.
  if (file.colorSetGate != 0 && sets > 0 && !polygonIds) {
    std::vector<int32_t> first, setIds;
    // Maps each polygon to its first triangle. A negative entry means that the polygon has none.
    firstTriangleOfPolygon(counts, polygons, first);
    faceSetMaterialIds(*this, setIds);
    const CharString base = alembicObjectName(*this, file.useFullObjectNames != 0);
    for (int j = 0; j < sets; ++j) {
      const std::vector<int32_t> list = faceSetPolygons(j, selector);
      if (list.empty()) continue;
      // The id made for the set is the default, and a record found under the object name followed
      // by the set name replaces it.
      int32_t id = setIds[size_t(j)];
      if (file.userObject) {
        const std::string key = std::string(base.ptr() ? base.ptr() : "") +
                                (data->faceSetNames[j].ptr() ? data->faceSetNames[j].ptr() : "");
        MeshSetRecord record;
        if (file.userObject->findByName(2, key.c_str(), record)) id = record.index;
      }
      for (int32_t polygon : list) {
        // Set members come from the archive unchecked, so numbers outside the mesh and polygons
        // without triangles are skipped.
        if (polygon < 0 || size_t(polygon) >= polygons || first[size_t(polygon)] < 0) continue;
        for (int32_t k = 0; k < counts[polygon] - 2; ++k) {
          const int32_t tri = first[size_t(polygon)] + k;
          // A polygon listed in several sets ends up with the id of the last one.
          if (tri < triangles) info[3 * tri + 2] = id;
        }
      }
    }
  }
  return true;
}

// Makes a mask of one face set as a mapping channel. It holds just two values, black and white,
// and each triangle points all three corners at 0 if it is outside the set or at 1 if inside.
template <class Schema>
bool AlembicMesh<Schema>::buildFaceSetChannel(MeshChannel& dataChannel, MeshChannel& faces, int index,
                                              const Alembic::Abc::ISampleSelector& selector,
                                              const Alembic::Abc::Int32ArraySamplePtr& faceCounts) {
  if (!data || index < 0 || index >= data->faceSetNames.count) return false;
  const CharString name = faceSetChannelName(data->faceSetNames[index]);
  const auto found = file.mapChannelNameMap.find(name.ptr());
  // A set whose channel name has no number in the map gets no channel.
  if (found == file.mapChannelNameMap.end()) return false;
  const int32_t n = found.value();
  const std::vector<int32_t> list = faceSetPolygons(index, selector);
  if (list.empty()) return false;
  if (!faceCountsFit(m_object.getSchema(), selector, faceCounts)) return false;
  const size_t polygons = faceCounts && faceCounts->valid() ? faceCounts->size() : 0;
  const int32_t* counts = polygons ? faceCounts->get() : nullptr;
  const int32_t triangles = fanTriangleCount(faceCounts, faceIndexCount(m_object.getSchema(), selector));
  if (!writeVectors(dataChannel, uint16_t(1000 + n), 2,
                    [](uint32_t i) { return i ? Vector(1, 1, 1) : Vector(0, 0, 0); }))
    return false;
  // Ties the values to their faces through the id of the face channel. For n = 3 the pair is 1003
  // and 2003.
  dataChannel.depId = uint16_t(2000 + n);
  faces.init(sizeof(int32_t) * 3, uint32_t(triangles), uint16_t(2000 + n), 0, 2, true);
  if (triangles > 0 && !faces.data) {
    // The values are useless without faces, so they are released before the failure is reported.
    dataChannel.freeData();
    return false;
  }
  int32_t* out = static_cast<int32_t*>(faces.data);
  // Zero everywhere means that no triangle belongs to the set yet.
  if (out) std::memset(out, 0, faces.dataSize());
  std::vector<int32_t> first;
  firstTriangleOfPolygon(counts, polygons, first);
  for (int32_t polygon : list) {
    if (polygon < 0 || size_t(polygon) >= polygons || first[size_t(polygon)] < 0) continue;
    for (int32_t k = 0; k < counts[polygon] - 2; ++k) {
      const int32_t tri = first[size_t(polygon)] + k;
      if (tri < triangles) out[3 * tri] = out[3 * tri + 1] = out[3 * tri + 2] = 1;
    }
  }
  return true;
}

// Writes channel 53 with the index of a "shop_materialpath" value for each triangle. The strings
// must have uniform scope, that is, one per polygon.
template <class Schema>
bool AlembicMesh<Schema>::buildMaterialPathChannel(MeshChannel& out, double time,
                                                   const Alembic::Abc::ISampleSelector& selector,
                                                   const Alembic::Abc::Int32ArraySamplePtr& faceCounts) {
  if (!data || data->materialPaths.count == 0) return false;
  const ICompoundProperty params = m_object.getSchema().getArbGeomParams();
  CountedPtr<Alembic::Abc::StringSampler> sampler;
  IUInt32ArrayProperty indexProperty;
  int scope = -1;
  if (!Alembic::Abc::makeStringSampler(&settings, time, params, CharString("shop_materialpath"), &sampler,
                                       &indexProperty, &scope, nullptr))
    return false;
  if (scope != kUniformScope || !sampler || sampler->getCount() < 1) return false;
  Alembic::Abc::UInt32ArraySamplePtr indices;
  // Without an index property the pointer stays null, and triangleValueIndices is given null with
  // a size of 0.
  if (indexProperty.valid()) indices = indexProperty.getValue(selector);
  if (!faceCountsFit(m_object.getSchema(), selector, faceCounts)) return false;
  const size_t polygons = faceCounts && faceCounts->valid() ? faceCounts->size() : 0;
  // Face counts that claim more than the face indices hold give no paths.
  const int32_t triangles = fanTriangleCount(faceCounts);
  if (triangles != fanTriangleCount(faceCounts, faceIndexCount(m_object.getSchema(), selector))) return false;
  std::vector<int32_t> values;
  const bool indexed = indices && indices->valid();
  if (!triangleValueIndices(polygons ? faceCounts->get() : nullptr, polygons,
                            indexed ? indices->get() : nullptr, indexed ? indices->size() : 0, values))
    return false;
  // The channel must line up with the triangles one to one, so a list of another length is
  // dropped.
  if (values.empty() || int64_t(values.size()) != int64_t(triangles)) return false;
  out.init(sizeof(int32_t), uint32_t(values.size()), 53, 0, 4, true);
  if (!out.data) return false;
  std::memcpy(out.data, values.data(), values.size() * sizeof(int32_t));
  return true;
}

// Writes a single id for the whole mesh: `materialNumber`, unless the object carries its own in
// "zorvObjectID".
template <class Schema>
bool AlembicMesh<Schema>::buildObjectIdChannel(MeshChannel& out, double time) {
  int32_t id = materialNumber;
  const ICompoundProperty params = m_object.getSchema().getArbGeomParams();
  const PropertyHeader* header = params.valid() ? params.getPropertyHeader("zorvObjectID") : nullptr;
  if (header && !header->metadata.has("interpretation")) {
    const IInt32ArrayProperty property(params, "zorvObjectID");
    if (property.valid() && property.getNumSamples() > 0) {
      // Blending is off, because a mix of two ids would be a different id.
      const Alembic::Abc::SampleSelection s = Alembic::Abc::selectSamples(&settings, time, 0, property);
      const Alembic::Abc::Int32ArraySamplePtr values = property.getValue(s.first);
      // The property is an array, but only its first value counts.
      if (values && values->valid() && values->size() > 0) id = values->get()[0];
    }
  }
  out.init(sizeof(int32_t), 1, 9, 0, 4, true);
  if (!out.data) return true;
  std::memcpy(out.data, &id, sizeof id);
  return true;
}

// Gives the stored bounds at `time` in world space. It reads no points, so it shows only what the
// archive recorded.
template <class Schema>
AlembicBox AlembicMesh<Schema>::getSelfBounds(double time) {
  const Schema& schema = m_object.getSchema();
  const Alembic::Abc::SampleSelection s = Alembic::Abc::selectSamples(&settings, time, blends(), schema);
  const AlembicBox b = readSelfBoundsBox(schema.getSelfBoundsProperty(), s, blends());
  // A minimum above its maximum marks an empty box. It is returned as such, because transforming
  // its corners would turn it into a real and wrong extent.
  for (int a = 0; a < 3; ++a)
    if (b.v[a] > b.v[a + 3]) return emptyAlembicBox();
  const Imath::Box3d bounds(Imath::V3d(b.v[0], b.v[1], b.v[2]), Imath::V3d(b.v[3], b.v[4], b.v[5]));
  return transformedBox(bounds, getWorldTransform(time));
}

// Builds the box from the points at both ends of the interval. It reads positions and velocities
// afresh, updates `vertexCount`, and releases both channels before returning.
template <class Schema>
AlembicBox AlembicMesh<Schema>::getMotionBounds(double time, float interval) {
  AlembicBox box = emptyAlembicBox();
  MeshChannel positions;
  if (!readPositions(positions, time)) {
    positions.freeData();
    return box;
  }
  MeshChannel velocities;
  const bool moving = readVelocityChannel(velocities, positions, time, interval);
  const TransformD t0 = getWorldTransform(time);
  const TransformD t1 = getWorldTransform(time + double(interval));
  const Vector* p = vectorsOf(positions);
  const uint32_t n = positions.numElements;
  if (moving) {
    const Vector* v = vectorsOf(velocities);
    float g = 0.0f;
    // Without blending the positions belong to a sample some time away from `time`. A weight of
    // 0.02 with an interval of 0.04 gives g = 0.5, which moves each point half its motion ahead. A
    // zero interval is left out to avoid the division.
    if (!blends() && interval != 0.0f) {
      const Alembic::Abc::SampleSelection s =
          Alembic::Abc::selectSamples(&settings, time, 0, m_object.getSchema().getPositionsProperty());
      g = float(s.weight / double(interval));
    }
    for (uint32_t i = 0; i < n; ++i) {
      const Vector q = p[i] + v[i] * g;
      growBox(box, t0, q);
      // The vector already covers the whole interval, so adding it once gives the end position.
      growBox(box, t1, q + v[i]);
    }
  } else if (!blends() || (flags & kStaticPositions)) {
    // The points themselves do not change, but the object's transform may, so both ends are still
    // needed.
    for (uint32_t i = 0; i < n; ++i) {
      growBox(box, t0, p[i]);
      growBox(box, t1, p[i]);
    }
  } else {
    // The mesh can deform but has no motion channel, so the end positions are sampled directly.
    CountedPtr<Alembic::Abc::VectorSampler> next;
    Alembic::Abc::AbcVectorSampler<P3fTPTraits>::create(&settings, time + double(interval),
                                                        m_object.getSchema().getPositionsProperty(), 1, next);
    if (next && next->getCount() >= n) {
      for (uint32_t i = 0; i < n; ++i) {
        growBox(box, t0, p[i]);
        growBox(box, t1, next->getValue(int(i)));
      }
    }
  }
  velocities.freeData();
  positions.freeData();
  return box;
}

template <class Schema>
AlembicBox AlembicMesh<Schema>::getBBox(double time, float interval) {
  return boxCache.get(time, interval, [&] {
    // The exact box costs a full read of the points, so it is made only on request.
    if (file.velocityBoundsFlag & 1) return getMotionBounds(time, interval);
    AlembicBox box = getSelfBounds(time);
    // Only the two ends of the interval are joined; stored bounds between them are not looked at.
    if (!isStatic()) joinBox(box, getSelfBounds(time + double(interval)));
    return box;
  });
}

template <class Schema>
int AlembicMesh<Schema>::getMaterialSlotCount() {
  // A mesh without face sets still needs one slot for its single material.
  return std::max(getFaceSetCount(), 1);
}

// Counts the triangles without building channels. The face counts are limited by the indices of
// the same sample, and invalid indices give a limit of 0 and so no triangles.
template <class Schema>
int AlembicMesh<Schema>::getTriangleCount(double time) {
  const Schema& schema = m_object.getSchema();
  const Alembic::Abc::SampleSelection s = Alembic::Abc::selectSamples(&settings, time, blends(), schema);
  typename Schema::Sample sample;
  schema.get(sample, s.first);
  const auto indices = sample.getFaceIndices();
  return fanTriangleCount(sample.getFaceCounts(), indices && indices->valid() ? indices->size() : 0);
}

template <class Schema>
int AlembicMesh<Schema>::getFaceSetCount() {
  return data ? data->faceSetNames.count : 0;
}

template <class Schema>
CharString AlembicMesh<Schema>::getFaceSetName(int index) {
  if (!data || index < 0 || index >= data->faceSetNames.count) return CharString();
  return data->faceSetNames[index];
}

// The member bodies are in this source file, so other code can link only against the schemas
// instantiated here.
template class AlembicMesh<IPolyMeshSchema>;
template class AlembicMesh<ISubDSchema>;

}  // namespace ZUtils
