/*
 * Turns one Alembic curves object into strand channels and a bounding box. The constructor records
 * in `flags` what the object offers, and the readers consult those bits afterwards. Order matters
 * between the readers: readPositions sets `vertexCount`, readStrandCounts checks its sum against
 * that, and radii and uvs are then spread over the points with the strand counts. buildVoxel and
 * exactBox both follow this order. getBBox prefers the bounds stored in the archive and goes
 * through the points only when a setting or a radius scale rules the stored ones out.
 */
#include "utils/mesh/alembic_hair.h"

#include <algorithm>
#include <cstring>

#include "utils/mesh/alembic_channel_list.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/alembic_point_voxels.h"
#include "utils/mesh/alembic_sampler_factories.h"
#include "utils/mesh/alembic_samplers.h"
#include "utils/mesh/alembic_voxel_channels.h"
#include "utils/mesh/alembic_voxel_kinds.h"

namespace ZUtils {

namespace {

using namespace Alembic::AbcGeom;
using alembicbuild::ChannelList;
using alembicbuild::PendingChannel;

// The first number is the channel id. The second is the id of the strand count channel, which
// readRadii and readUVSet pass to init in the same place for their own per-point data.
constexpr PointChannelKind kHairPositions{14, 15, 1};
constexpr PointChannelKind kHairMotion{17, 15, 1};

}  // namespace

AlembicHair::AlembicHair(AlembicMeshFile& owner, const ISchemaObject<ICurvesSchema>& object,
                         const AlembicVoxel* source)
    : AlembicVoxel(owner, source), m_object(object) {
  // Counts strands in this class, and stays 0 until readStrandCounts succeeds.
  triangleCount = 0;
  if (source) {
    // An instance reads no names of its own; its radii come from its source.
    if (const auto* hair = dynamic_cast<const AlembicHair*>(source))
      m_widths = hair->m_widths;
    else
      flags &= ~kReadRadii;
    return;
  }
  const ICurvesSchema& schema = m_object.getSchema();
  // The bits decided below are cleared first, so that one is set afterwards only if this object's
  // own schema gives reason for it.
  flags &= ~(kStaticPositions | kBlendable | kHasVelocities | kVertexVelocities | kHalveRadii | kReadRadii);
  if (schema.getPositionsProperty().getNumSamples() <= 1) flags |= kStaticPositions;
  // Blending pairs the points of two samples by index, which needs the same topology in both. With
  // any other variance blends() is false and a single sample is read.
  if (schema.getTopologyVariance() == kHomogenousTopology) flags |= kBlendable;
  const ICompoundProperty params = schema.getArbGeomParams();
  // The result is a set of bits for `flags`. readRadii samples `m_widths` only while kReadRadii is
  // set.
  flags |= chooseRadiusParam(schema.getWidthsParam(), params, true, m_widths);
  if (schema.getVelocitiesProperty().valid()) flags |= kHasVelocities | kVertexVelocities;
  collectChannelNames(params);
  collectUVSetNames(schema, params);
  readMaterialPaths(params);
  readStringParams(params);
}

Alembic::Abc::SampleSelection AlembicHair::chooseGeometrySample(double time, bool blend) const {
  // The selection is made on the positions property, so strand counts and material indices read
  // with it come from the sample that the points use.
  return Alembic::Abc::selectSamples(&settings, time, blend ? 1 : 0,
                                     m_object.getSchema().getPositionsProperty());
}

bool AlembicHair::readPositions(MeshChannel& out, double time) {
  return readPointPositions(out, kHairPositions, &settings, time, m_object.getSchema().getPositionsProperty(),
                            blends() ? 1 : 0, vertexCount);
}

bool AlembicHair::readStrandCounts(MeshChannel& out, const Alembic::Abc::ISampleSelector& selection) {
  const IInt32ArrayProperty& property = m_object.getSchema().getNumVerticesProperty();
  if (!property.valid()) return false;
  const Alembic::Abc::Int32ArraySamplePtr counts = property.getValue(selection);
  // An unreadable or empty sample counts as zero strands and fails below, together with a count
  // above kMaxAlembicPoints.
  const size_t n = counts && counts->valid() ? counts->size() : 0;
  if (n == 0 || n > kMaxAlembicPoints) return false;
  const int32_t* c = counts->get();
  int64_t sum = 0;
  for (size_t j = 0; j < n; ++j) {
    // A negative count would make a strand run backwards over its neighbours.
    if (c[j] < 0) return false;
    sum += c[j];
    // Checked after each addition, so the 64-bit sum cannot overflow. With 10 points, the counts
    // 4, 4, 3 give 4, 8, 11 and fail at the third strand. A sum below `vertexCount` passes, and
    // the points left over belong to no strand.
    if (sum > vertexCount) return false;
  }
  out.init(sizeof(int32_t), uint32_t(n), 15, 0, 0x1000, true);
  if (!out.data) return false;
  std::memcpy(out.data, c, n * sizeof(int32_t));
  // Set last, so that a failed read leaves the former count in place.
  triangleCount = int32_t(n);
  return true;
}

bool AlembicHair::readRadii(MeshChannel& out, double time, const MeshChannel& strandCounts, bool* read) {
  if (read) *read = false;
  const uint32_t points = uint32_t(std::max(vertexCount, 0));
  if (points == 0) return false;
  out.init(sizeof(float), points, 16, 15, 1, true);
  if (!out.data) return false;
  float* r = static_cast<float*>(out.data);
  const float scale = file.hairRadiusScale;
  // Every point gets the constant radius first. Each early return below then leaves a complete
  // channel, with `read` still false to say that no stored values were used.
  std::fill(r, r + points, scale);
  if (!(flags & kReadRadii)) return true;
  CountedPtr<Alembic::Abc::ScalarSampler> sampler;
  Alembic::Abc::AbcScalarSampler<Float32TPTraits>::create(&settings, time, m_widths.getValueProperty(),
                                                          blends() ? 1 : 0, sampler);
  const uint64_t e = sampler ? sampler->getCount() : 0;
  // A stored value of 0.2 with a scale of 3 gives 0.3 when kHalveRadii is set, and 0.6 otherwise.
  const float half = (flags & kHalveRadii) ? 0.5f : 1.0f;
  const uint32_t strands = strandCounts.data ? strandCounts.numElements : 0;
  // One value per strand is repeated over its points: counts 3 and 2 with values a and b give a,
  // a, a, b, b. Points past the last strand keep the constant radius.
  if (m_widths.getScope() == kUniformScope) {
    if (e == 0 || e != strands) return true;
    const int32_t* counts = static_cast<const int32_t*>(strandCounts.data);
    uint32_t p = 0;
    for (uint32_t j = 0; j < strands; ++j) {
      const float value = sampler->getValue(int(j)) * scale * half;
      for (int32_t k = 0; k < counts[j] && p < points; ++k) r[p++] = value;
    }
  } else {
    // Any other scope needs exactly one value per point; a different number keeps the constant
    // radius.
    if (e != points) return true;
    for (uint32_t i = 0; i < points; ++i) r[i] = sampler->getValue(int(i)) * scale * half;
  }
  if (read) *read = true;
  return true;
}

bool AlembicHair::velocitiesFromPositions(MeshChannel& out, const MeshChannel& positions, double time,
                                          float interval) {
  // The given positions are the start of the motion, so they must not have been shifted along it
  // yet.
  return motionFromNextPositions(out, kHairMotion, &settings, time, interval,
                                 m_object.getSchema().getPositionsProperty(), blends() ? 1 : 0, positions,
                                 file.velocityScale);
}

bool AlembicHair::velocitiesFromProperty(MeshChannel& out, double time, float interval) {
  return motionFromVelocities(out, kHairMotion, &settings, time, interval,
                              m_object.getSchema().getVelocitiesProperty(), blends() ? 1 : 0, vertexCount,
                              file.velocityScale);
}

bool AlembicHair::readVelocities(MeshChannel& out, const MeshChannel& positions, double time,
                                 float interval) {
  // Mode 1 takes stored velocities only, and mode 2 gives static strands no motion at all.
  // Otherwise the difference to the later positions is tried first and the stored velocities are
  // the fallback.
  const bool still = (flags & kStaticPositions) != 0;
  if (velocityMode == 1) return velocitiesFromProperty(out, time, interval);
  if (velocityMode == 2 && still) return false;
  // With heterogeneous topology, point i of one sample need not be point i of the next, so their
  // difference would mean nothing.
  if (!still && m_object.getSchema().getTopologyVariance() != kHeterogenousTopology &&
      velocitiesFromPositions(out, positions, time, interval))
    return true;
  return velocitiesFromProperty(out, time, interval);
}

bool AlembicHair::readMaterialIndices(MeshChannel& out, double,
                                      const Alembic::Abc::ISampleSelector& selection, int32_t strands) {
  if (!data || data->materialPaths.count == 0 || strands <= 0) return false;
  CountedPtr<Alembic::Abc::StringSampler> sampler;
  IUInt32ArrayProperty indexProperty;
  int scope = kUnknownScope;
  // The sampler serves only to show that the strings exist and to give their scope, so a fixed
  // time is enough. The indices are read at `selection`.
  if (!Alembic::Abc::makeStringSampler(&settings, 0.0, m_object.getSchema().getArbGeomParams(),
                                       CharString("shop_materialpath"), &sampler, &indexProperty, &scope,
                                       nullptr))
    return false;
  // Only uniform scope means one value per strand, which is how the channel is laid out.
  if (scope != kUniformScope || !sampler || sampler->getCount() < 1) return false;
  Alembic::Abc::UInt32ArraySamplePtr indices;
  if (indexProperty.valid() && indexProperty.getNumSamples() > 0) {
    indices = indexProperty.getValue(selection);
    // Fewer indices than strands name no material for the rest: no channel, as for meshes.
    if (!indices || !indices->valid() || indices->size() < size_t(strands)) return false;
  }
  out.init(sizeof(int32_t), uint32_t(strands), 53, 0, 4, true);
  if (!out.data) return false;
  int32_t* v = static_cast<int32_t*>(out.data);
  // Without an index property the values are stored one after another, so strand j uses value j.
  for (int32_t j = 0; j < strands; ++j) v[j] = indices ? int32_t((*indices)[size_t(j)]) : j;
  return true;
}

bool AlembicHair::readUVSet(MeshChannel& out, int k, double time, const MeshChannel& strandCounts) {
  if (!data || k < 0 || k >= data->uvSetNames.count || vertexCount <= 0) return false;
  const CharString& name = data->uvSetNames[k];
  const ICurvesSchema& schema = m_object.getSchema();
  const ICompoundProperty params = schema.getArbGeomParams();
  CountedPtr<Alembic::Abc::Vector2Sampler> sampler;
  IUInt32ArrayProperty indexProperty;
  int scope = kUnknownScope;
  const int blend = blends() ? 1 : 0;
  // The first source that gives a sampler wins: the schema itself, then a float parameter, then a
  // double one. The short-circuit keeps a later try from replacing an earlier success.
  if (!Alembic::Abc::makeGeomParamSampler<V2fTPTraits>(&settings, time, schema, name, blend, &sampler,
                                                       &indexProperty, &scope, nullptr) &&
      !Alembic::Abc::makeGeomParamSampler<V2fTPTraits>(&settings, time, params, name, blend, &sampler,
                                                       &indexProperty, &scope, nullptr) &&
      !Alembic::Abc::makeGeomParamSampler<V2dTPTraits>(&settings, time, params, name, blend, &sampler,
                                                       &indexProperty, &scope, nullptr))
    return false;
  const uint64_t d = sampler ? sampler->getCount() : 0;
  if (d == 0) return false;
  Alembic::Abc::UInt32ArraySamplePtr indices;
  if (indexProperty.valid() && indexProperty.getNumSamples() > 0) {
    // Indices are taken from one sample and not blended, because a number between two indices
    // would name an unrelated value.
    indices = indexProperty.getValue(Alembic::Abc::selectSamples(&settings, time, 0, indexProperty).first);
    if (indices && !indices->valid()) indices.reset();
  }
  const uint64_t e = indices ? indices->size() : 0;
  const uint64_t points = uint64_t(vertexCount);
  const uint64_t strands = strandCounts.data ? strandCounts.numElements : 0;
  // The layout follows from the counts, not from `scope`. With 5 points, 3 values and 5 indices,
  // the indices match and the set is per point. If points and strands both match, per point wins.
  const bool perPoint = points == d || points == e;
  if (!perPoint && !(strands > 0 && (strands == d || strands == e))) return false;
  // Without indices, or past their end, the element's own number is the value index.
  const auto valueIndex = [&](uint64_t i) { return indices && i < e ? uint64_t((*indices)[size_t(i)]) : i; };
  out.init(sizeof(Vector), uint32_t(points), uint16_t(1000 + k), 15, 1, true);
  if (!out.data) return false;
  Vector* v = static_cast<Vector*>(out.data);
  // Strands may cover fewer points than there are, and the points they miss keep this zero.
  std::fill(v, v + points, Vector(0, 0, 0));
  // An index past the values has no uv: the set is left out.
  const auto put = [&](uint64_t point, uint64_t at) {
    if (at >= d) return false;
    const Vector2 uv = sampler->getValue(int(at));
    v[point] = Vector(uv.x, uv.y, 0.0f);
    return true;
  };
  bool ok = true;
  if (perPoint) {
    for (uint64_t i = 0; i < points && ok; ++i) ok = put(i, valueIndex(i));
  } else {
    const int32_t* counts = static_cast<const int32_t*>(strandCounts.data);
    uint64_t p = 0;
    // Each value is repeated over the points of its strand, while `p` runs on across strands and
    // stops at the last point.
    for (uint64_t j = 0; j < strands && ok; ++j)
      for (int32_t c = 0; c < counts[j] && p < points && ok; ++c) ok = put(p++, valueIndex(j));
  }
  // A partly filled channel is released, so a false result leaves no data behind.
  if (!ok) out.freeData();
  return ok;
}

// Reads the same channels as a build and, like it, updates `vertexCount` and `triangleCount`. A
// failure of positions or strand counts gives the empty box.
AlembicBox AlembicHair::exactBox(double time, float interval) {
  AlembicBox box = emptyAlembicBox();
  PendingChannel positions, counts, velocities, radii;
  if (!readPositions(positions, time)) return box;
  if (!readStrandCounts(counts, chooseGeometrySample(time, blends()).first)) return box;
  const bool moving = readVelocities(velocities, positions, time, interval);
  const TransformD t0 = getWorldTransform(time);
  const TransformD t1 = getWorldTransform(time + double(interval));
  const Vector* p = static_cast<const Vector*>(positions.data);
  const uint32_t n = positions.numElements;
  if (moving) {
    const Vector* v = static_cast<const Vector*>(velocities.data);
    float s = 0.0f;
    // An unblended sample lies some time away from `time`, and the weight is that distance. With a
    // weight of 0.01 and an interval of 0.04, s is 0.25, so each point starts a quarter of its
    // motion further on.
    if (!blends() && interval != 0.0f) s = float(chooseGeometrySample(time, false).weight / double(interval));
    // A NaN or infinite shift would spoil every corner of the box.
    if (!std::isfinite(s)) s = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
      const Vector q = p[i] + v[i] * s;
      // Each point is placed with the transform at the start and, after its motion, with the one
      // at the end, so object movement and deformation both count.
      addPoint(box, t0, q);
      addPoint(box, t1, q + v[i]);
    }
  } else {
    CountedPtr<Alembic::Abc::VectorSampler> next;
    // No motion channel was made, but the strands may still deform, so the end positions are
    // sampled directly. Mode 1 is left out because it accepts stored velocities only.
    if (velocityMode != 1 && blends() && !(flags & kStaticPositions)) {
      Alembic::Abc::AbcVectorSampler<P3fTPTraits>::create(
          &settings, time + double(interval), m_object.getSchema().getPositionsProperty(), 1, next);
      // With another number of points the two samples cannot be paired, and the start positions
      // serve for both ends.
      if (next && next->getCount() != n) next.reset(nullptr);
    }
    for (uint32_t i = 0; i < n; ++i) {
      addPoint(box, t0, p[i]);
      addPoint(box, t1, next ? next->getValue(int(i)) : p[i]);
    }
  }
  // Growing by the largest radius covers each strand, though it may exceed the tightest box.
  const float grow = readRadii(radii, time, counts) ? largestRadius(static_cast<const float*>(radii.data), n)
                                                    : std::max(file.hairRadiusScale, 0.0f);
  growBox(box, grow);
  return box;
}

AlembicBox AlembicHair::getBBox(double time, float interval) {
  return boxCache.get(time, interval, [&] {
    AlembicBox box;
    // Stored bounds cannot reflect a scale applied to the radii here, so read radii with a scale
    // other than 1 need the exact box.
    if ((file.velocityBoundsFlag & 1) || ((flags & kReadRadii) && file.hairRadiusScale != 1.0f)) {
      box = exactBox(time, interval);
    } else {
      const IBox3dProperty bounds = m_object.getSchema().getSelfBoundsProperty();
      box = worldSelfBounds(bounds, chooseGeometrySample(time, blends()), blends(), getWorldTransform(time));
      // The box at the end of the interval is added for anything that moves.
      if (!isStatic()) {
        const double end = time + double(interval);
        joinBox(box, worldSelfBounds(bounds, chooseGeometrySample(end, blends()), blends(),
                                     getWorldTransform(end)));
      }
      // With the constant radius, the stored bounds are grown by it.
      if (!(flags & kReadRadii)) growBox(box, file.hairRadiusScale);
    }
    if (file.noCurveInstancing) widenBox(box, 0.05f);
    return box;
  });
}

int AlembicHair::getTriangleCount(double time) {
  const ICurvesSchema& schema = m_object.getSchema();
  const Alembic::Abc::ISampleSelector selection = chooseGeometrySample(time, blends()).first;
  // The number of elements is enough here, and `triangleCount` is not touched.
  if (schema.getNumVerticesProperty().valid())
    return elementCountOf(schema.getNumVerticesProperty(), selection);
  ICurvesSchema::Sample sample;
  schema.get(sample, selection);
  return int(std::min<size_t>(sample.getNumCurves(), INT32_MAX));
}

MeshVoxel* AlembicHair::buildVoxel(int index, double time, float interval) {
  ChannelList list;
  writeCommonChannels(list.items, index, time, interval);
  // An instance needs only the lead channels and refers to its source for the rest.
  if (writeInstanceLead(list.items, true)) return makeGeometry(index, list.items);
  PendingChannel c;

  PendingChannel positions, counts;
  if (!readPositions(positions, time)) return nullptr;
  // One selection serves strand counts, material indices and the shift of the points, so they
  // agree with each other.
  const Alembic::Abc::SampleSelection s = chooseGeometrySample(time, blends());
  if (!readStrandCounts(counts, s.first)) return nullptr;
  const int32_t strands = int32_t(counts.numElements);
  // A preview gets only the common channels, the positions and the strand counts.
  if (!file.buildingPreview) {
    if (readRadii(c, time, counts)) c.moveTo(list);
    PendingChannel velocities;
    if (readVelocities(velocities, positions, time, interval)) {
      // Brings the unblended positions from their sample's time to `time`. This has to follow
      // readVelocities, which takes differences from the unshifted positions.
      if (!blends())
        moveAlongMotion(static_cast<Vector*>(positions.data), static_cast<const Vector*>(velocities.data),
                        positions.numElements, s.weight, interval);
      PendingChannel shared;
      // Must come before `velocities` is moved into the list, since it works from that channel's
      // data.
      const bool share = shareVelocityChannel(shared, velocities) != 0;
      velocities.moveTo(list);
      // The list holds the data from here on, so the local channel lets go of it.
      if (share) list.add(shared), shared.data = nullptr;
    }
    if (writeIntChannel(20, c, materialNumber)) c.moveTo(list);
    // One entry per strand, all with the same `materialBase`.
    c.init(sizeof(int32_t), uint32_t(strands), 21, 0, 0x800, true);
    if (c.data) {
      std::fill_n(static_cast<int32_t*>(c.data), strands, materialBase);
      c.moveTo(list);
    }
    if (readMaterialIndices(c, time, s.first, strands)) c.moveTo(list);
    const int uvSets = data ? data->uvSetNames.count : 0;
    for (int k = 0; k < uvSets; ++k)
      if (readUVSet(c, k, time, counts)) c.moveTo(list);
    const ICompoundProperty params = m_object.getSchema().getArbGeomParams();
    const int userChannels = getUserChannelCount();
    for (int u = 0; u < userChannels; ++u) {
      IUInt32ArrayProperty indices;
      if (readUserChannel(c, params, time, u, &indices, nullptr)) c.moveTo(list);
    }
  }
  // Moved last because the radii, velocities and uv sets above still read these two channels.
  positions.moveTo(list);
  counts.moveTo(list);
  return makeGeometry(index, list.items);
}

}  // namespace ZUtils
