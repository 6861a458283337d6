/*
 * Turns an Alembic points object into geometry channels and world boxes. The constructor records
 * in `flags` what can be read and whether neighbouring samples may be blended, and the later steps
 * follow those bits. Positions have to be read first, because that sets the `vertexCount` the
 * radius, velocity and id readers rely on. A build collects its channels in a list and adds the
 * positions last, since the motion may still move them. Boxes come from the stored bounds through
 * a cache, or from the particles themselves when those bounds are not enough.
 */
#include "utils/mesh/alembic_particle.h"

#include <algorithm>
#include <cmath>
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

constexpr uint32_t kParticleData = 0x2000;
constexpr PointChannelKind kParticlePositions{30, 0, kParticleData};
constexpr PointChannelKind kParticleMotion{32, 0, kParticleData};

const char* const kOrientationNames[] = {".orientation", "orient", "orientation", "rotation"};
const char* const kSpinNames[] = {".angularvelocity", ".spin", "spin"};

bool isQuat(const PropertyHeader* header) {
  return header && header->metadata.get("interpretation") == "quat";
}

// The stored values of a parameter, plain or indexed.
IArrayProperty paramValues(const ICompoundProperty& params, const PropertyHeader& header) {
  // An indexed parameter is a compound in Alembic, with its values in the child ".vals"; a plain
  // one is the array itself.
  if (header.isCompound()) return IArrayProperty(ICompoundProperty(params, header.name), ".vals");
  return IArrayProperty(params, header.name);
}

// `angle` is half the rotation angle, the arc cosine of w. Its sine is zero when w is 1 or -1, so
// callers test w before they come here.
Vector axisOf(const Quaternion& q, float angle) {
  const float s = std::sin(angle);
  return Vector(q.x / s, q.y / s, q.z / s);
}

// The turn from q0 to q1 as an angular velocity over `period`.
Vector angularVelocity(const Quaternion& q0, const Quaternion& q1, float period) {
  // The rate comes from the half period between q0 and the midway rotation m, hence the factor 2 /
  // period at the end. From no turn to 90 degrees about z in 0.5 seconds, a0 is 0 and am is 22.5
  // degrees, so the angle grows by 45 degrees in half the period and the result is 180 degrees per
  // second, in radians.
  const Quaternion m = Quaternion::slerp(q0, q1, 0.5f);
  const float a0 = std::acos(std::clamp(q0.w, -1.0f, 1.0f));
  const float am = std::acos(std::clamp(m.w, -1.0f, 1.0f));
  Vector axis;
  if (std::fabs(std::fabs(m.w) - 1.0f) > 1e-6f) {
    axis = axisOf(m, am);
  } else if (std::fabs(std::fabs(q0.w) - 1.0f) > 1e-6f) {
    axis = axisOf(q0, a0);
  } else {
    // Neither m nor q0 has a usable axis here, so q1 has to supply it. If q1 has no turn either,
    // the division by zero gives NaN or infinity, which the length test below turns into a zero
    // vector.
    const float root = std::sqrt(std::max(0.0f, 1.0f - q1.w * q1.w));
    const float s = q1.w >= 0.0f ? -root : root;
    axis = Vector(q1.x / s, q1.y / s, q1.z / s);
  }
  const float length = axis.length();
  // No turn leaves no axis.
  if (!(length > 0.0f) || !std::isfinite(length)) return Vector(0, 0, 0);
  return axis * (1.0f / length) * ((2.0f / period) * (2.0f * am - 2.0f * a0));
}

}  // namespace

AlembicParticle::AlembicParticle(AlembicMeshFile& owner, const ISchemaObject<IPointsSchema>& object,
                                 const AlembicVoxel* source)
    : AlembicVoxel(owner, source), m_object(object) {
  if (source) {
    // An instance reads no names of its own; its radii come from its source.
    if (const auto* particle = dynamic_cast<const AlembicParticle*>(source))
      m_widths = particle->m_widths;
    else
      flags &= ~kReadRadii;
    return;
  }
  const IPointsSchema& schema = m_object.getSchema();
  // The bits are cleared first because this constructor decides them anew from the schema; only
  // those proved below come back.
  flags &= ~(kStaticPositions | kBlendable | kHasVelocities | kVertexVelocities | kHalveRadii | kReadRadii |
             kReadNormals);
  if (alembicSampleCount(schema) <= 1) flags |= kStaticPositions;
  const ICompoundProperty params = schema.getArbGeomParams();
  flags |= chooseRadiusParam(schema.getWidthsParam(), params, false, m_widths);
  if (schema.getVelocitiesProperty().valid()) flags |= kHasVelocities | kVertexVelocities;
  collectChannelNames(params);
  // The name is listed here so that the ids can also appear as a map channel; `readIds` looks that
  // channel up under the same "id".
  if (settings.colorSetMode == 1 && schema.getIdsProperty().valid())
    data->scalarChannelNames.append(CharString("id"));
  // Constant ids mean that element i is the same particle in every sample, so positions may be
  // blended by index. With changing ids, index i could pair two different particles.
  if (schema.getIdsProperty().isConstant() && !schema.getPositionsProperty().isConstant())
    flags |= kBlendable;
}

Alembic::Abc::SampleSelection AlembicParticle::chooseSample(double time, bool blend) const {
  const IPointsSchema& schema = m_object.getSchema();
  return Alembic::Abc::selectSamples(&settings, time, blend ? 1 : 0, schema.getTimeSampling(),
                                     alembicSampleCount(schema));
}

bool AlembicParticle::readPositions(MeshChannel& out, double time) {
  return readPointPositions(out, kParticlePositions, &settings, time,
                            m_object.getSchema().getPositionsProperty(), blends() ? 1 : 0, vertexCount);
}

// Needs `vertexCount` from `readPositions`. A true result means only that the channel is filled;
// `read` tells whether the values came from the archive.
bool AlembicParticle::readRadii(MeshChannel& out, double time, bool* read) {
  if (read) *read = false;
  const uint32_t n = uint32_t(std::max(vertexCount, 0));
  if (n == 0) return false;
  out.init(sizeof(float), n, 31, 0, kParticleData, true);
  if (!out.data) return false;
  float* r = static_cast<float*>(out.data);
  const float scale = file.particleRadiusScale;
  // The uniform radius goes in first, so a missing sampler or one with another count still leaves
  // a complete channel.
  std::fill(r, r + n, scale);
  if (!(flags & kReadRadii)) return true;
  CountedPtr<Alembic::Abc::ScalarSampler> sampler;
  Alembic::Abc::AbcScalarSampler<Float32TPTraits>::create(&settings, time, m_widths.getValueProperty(),
                                                          blends() ? 1 : 0, sampler);
  if (!sampler || sampler->getCount() != n) return true;
  const float half = (flags & kHalveRadii) ? 0.5f : 1.0f;
  // With the halving bit set, a stored width of 0.4 at scale 2 gives 0.4 * 2 * 0.5 = 0.4. The
  // uniform radius above is not halved.
  for (uint32_t i = 0; i < n; ++i) r[i] = sampler->getValue(int(i)) * scale * half;
  if (read) *read = true;
  return true;
}

bool AlembicParticle::readVelocities(MeshChannel& out, const MeshChannel& positions, double time,
                                     float interval) {
  const IPointsSchema& schema = m_object.getSchema();
  const int blend = blends() ? 1 : 0;
  if (velocityMode == 2 && (flags & kStaticPositions)) return false;
  // Next positions are preferred except in mode 1, and only for blendable particles, because the
  // difference pairs particles by index. If that fails, the stored velocities are tried.
  if (velocityMode != 1 && blends() &&
      motionFromNextPositions(out, kParticleMotion, &settings, time, interval, schema.getPositionsProperty(),
                              blend, positions, file.velocityScale))
    return true;
  return motionFromVelocities(out, kParticleMotion, &settings, time, interval, schema.getVelocitiesProperty(),
                              blend, vertexCount, file.velocityScale);
}

bool AlembicParticle::readIds(MeshChannel& out, MeshChannel& extra, double time) {
  const IPointsSchema& schema = m_object.getSchema();
  CountedPtr<Alembic::Abc::DiscreteScalarSampler<uint64_t>> sampler;
  // Ids are read with blending off, since a value between two ids would name no particle.
  Alembic::Abc::AbcDiscreteScalarSampler<Uint64TPTraits, uint64_t>::create(
      &settings, time, schema.getIdsProperty(), 0, sampler);
  if (!sampler || vertexCount <= 0 || sampler->getCount() != uint64_t(vertexCount)) return false;
  const uint32_t n = uint32_t(vertexCount);
  out.init(sizeof(int32_t), n, 55, 0, kParticleData, true);
  if (!out.data) return false;
  int32_t* ids = static_cast<int32_t*>(out.data);
  // Only the low 32 bits fit the channel: 0x100000005 becomes 5.
  for (uint32_t i = 0; i < n; ++i) ids[i] = int32_t(uint32_t(sampler->getValue(int(i)) & 0xFFFFFFFFu));
  if (settings.colorSetMode != 1) return true;
  const auto mapped = file.mapChannelNameMap.find("id");
  if (mapped == file.mapChannelNameMap.end()) return true;
  CountedPtr<Alembic::Abc::ScalarSampler> values;
  // The map channel is an extra: from here on a failure leaves `extra` empty and still returns
  // true, so the id channel already filled is kept. An id of 7 becomes the vector (7, 7, 7).
  if (!Alembic::Abc::makeScalarSampler(&settings, time, schema, CharString(".pointIds"), 0, &values, nullptr,
                                       nullptr, nullptr) ||
      values->getCount() != n)
    return true;
  extra.init(sizeof(Vector), n, uint16_t(1000 + mapped.value()), out.depId, kParticleData, true);
  if (!extra.data) return true;
  Vector* v = static_cast<Vector*>(extra.data);
  for (uint32_t i = 0; i < n; ++i) {
    const float id = values->getValue(int(i));
    v[i] = Vector(id, id, id);
  }
  return true;
}

bool AlembicParticle::readNormals(MeshChannel& out, double time) {
  const ICompoundProperty params = m_object.getSchema().getArbGeomParams();
  const PropertyHeader* header = params.valid() ? params.getPropertyHeader("N") : nullptr;
  // The header is checked before the property is opened, so an "N" that is absent or of another
  // type is refused here.
  if (!header || !IV3fArrayProperty::matches(*header, kNoMatching)) return false;
  const IV3fArrayProperty property(params, "N", kNoMatching);
  if (!property.valid() || property.getNumSamples() == 0) return false;
  CountedPtr<Alembic::Abc::VectorSampler> sampler;
  Alembic::Abc::AbcVectorSampler<V3fTPTraits>::create(&settings, time, property, blends() ? 1 : 0, sampler);
  const uint64_t n = sampler ? sampler->getCount() : 0;
  if (n < 1 || n > kMaxAlembicPoints) return false;
  out.init(sizeof(Vector), uint32_t(n), 38, 0, 1, true);
  if (!out.data) return false;
  Vector* v = static_cast<Vector*>(out.data);
  for (uint64_t i = 0; i < n; ++i) v[i] = sampler->getValue(int(i));
  return true;
}

bool AlembicParticle::deriveAngularVelocity(MeshChannel& out, double time, int orientation, int target) {
  const IPointsSchema& schema = m_object.getSchema();
  // The turn is measured between two samples by index, so the ids must not change between them.
  if (!schema.getIdsProperty().isConstant()) return false;
  const ICompoundProperty params = schema.getArbGeomParams();
  if (!params.valid()) return false;
  const CharString orientName = getUserChannelName(orientation);
  const CharString targetName = getUserChannelName(target);
  if (orientName.isEmpty() || targetName.isEmpty()) return false;
  const PropertyHeader* orientHeader = params.getPropertyHeader(orientName.ptr());
  const PropertyHeader* targetHeader = params.getPropertyHeader(targetName.ptr());
  // The target needs no property of its own, but one that exists must hold quaternions too.
  if (!isQuat(orientHeader) || (targetHeader && !isQuat(targetHeader))) return false;
  const auto mapped = file.mapChannelNameMap.find(targetName.ptr());
  if (mapped == file.mapChannelNameMap.end()) return false;

  const Alembic::Abc::TimeSamplingPtr sampling = paramValues(params, *orientHeader).getTimeSampling();
  const double period = sampling ? sampling->timePerCycle() : 0.0;
  // Alembic gives acyclic sampling a huge cycle time that overflows a float, so the finite test
  // refuses it along with a missing or zero period.
  if (!(period > 0.0) || !std::isfinite(float(period))) return false;
  const int64_t samples = alembicSampleCount(schema);
  // Both times are snapped to stored samples so that the turn spans one whole period: with samples
  // every 0.5 seconds from 0, a time of 1.2 gives t0 = 1.0 and t1 = 1.5.
  const double t0 = sampling->getFloorIndex(time, samples).second;
  const double t1 = sampling->getFloorIndex(t0 + period, samples).second;
  CountedPtr<Alembic::Abc::QuatSampler> first, second;
  if (!Alembic::Abc::makeQuatSampler(&settings, t0, params, orientName, 0, &first, nullptr, nullptr) ||
      !Alembic::Abc::makeQuatSampler(&settings, t1, params, orientName, 0, &second, nullptr, nullptr))
    return false;
  const uint64_t n = first->getCount();
  if (n < 1 || n > kMaxAlembicPoints || second->getCount() != n) return false;
  out.init(sizeof(Vector), uint32_t(n), uint16_t(1000 + mapped.value()), 0, kParticleData, true);
  if (!out.data) return false;
  // "orient" stores x, y, z, w; the other names store w first.
  const bool wLast = std::strcmp(orientName.ptr(), "orient") == 0;
  // The sampler takes the first stored number as w. For "orient" its w, x, y, z therefore hold the
  // stored x, y, z, w, and this moves each back to its place.
  const auto quat = [wLast](const Quaternion& q) { return wLast ? Quaternion(q.z, q.w, q.x, q.y) : q; };
  Vector* v = static_cast<Vector*>(out.data);
  for (uint64_t i = 0; i < n; ++i)
    v[i] = angularVelocity(quat(first->getValue(int(i))), quat(second->getValue(int(i))), float(period));
  return true;
}

AlembicBox AlembicParticle::exactBox(double time, float interval) {
  AlembicBox box = emptyAlembicBox();
  PendingChannel positions, velocities, radii;
  if (!readPositions(positions, time)) return box;
  const bool moving = readVelocities(velocities, positions, time, interval);
  const TransformD t0 = getWorldTransform(time);
  const TransformD t1 = getWorldTransform(time + double(interval));
  Vector* p = static_cast<Vector*>(positions.data);
  const uint32_t n = positions.numElements;
  if (moving) {
    const Vector* v = static_cast<const Vector*>(velocities.data);
    // Unblended positions are those of a stored sample, so they are first carried along the motion
    // to `time`. The motion covers the whole interval, which is why p + v below is the end
    // position.
    if (!blends()) moveAlongMotion(p, v, n, chooseSample(time, false).weight, interval);
    for (uint32_t i = 0; i < n; ++i) {
      addPoint(box, t0, p[i]);
      addPoint(box, t1, p[i] + v[i]);
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) addPoint(box, t0, p[i]);
    if (velocityMode != 1 && (flags & kStaticPositions)) {
      for (uint32_t i = 0; i < n; ++i) addPoint(box, t1, p[i]);
    } else if (velocityMode != 1) {
      // Without a motion channel the end of the step is read as its own sample. Its count may
      // differ from n, which does no harm because the points only widen the box and are never
      // paired.
      CountedPtr<Alembic::Abc::VectorSampler> next;
      Alembic::Abc::AbcVectorSampler<P3fTPTraits>::create(&settings, time + double(interval),
                                                          m_object.getSchema().getPositionsProperty(),
                                                          blends() ? 1 : 0, next);
      const uint64_t m = next ? std::min<uint64_t>(next->getCount(), kMaxAlembicPoints) : 0;
      for (uint64_t i = 0; i < m; ++i) addPoint(box, t1, next->getValue(int(i)));
    }
  }
  // The radius channel is filled even when no radii were read, so the fallback serves only when it
  // could not be made. One largest radius grows the whole box, which therefore covers each
  // particle without tracking which one lies at the edge.
  const float grow = readRadii(radii, time) ? largestRadius(static_cast<const float*>(radii.data), n)
                                            : std::max(file.particleRadiusScale, 0.0f);
  growBox(box, grow);
  return box;
}

AlembicBox AlembicParticle::getBBox(double time, float interval) {
  return boxCache.get(time, interval, [&] {
    // Stored bounds cannot follow a scale applied to radii read from the archive, so a scale other
    // than 1 needs the exact box, as does bit 1 of the bounds flag.
    if ((file.velocityBoundsFlag & 1) || ((flags & kReadRadii) && file.particleRadiusScale != 1.0f))
      return exactBox(time, interval);
    const IBox3dProperty bounds = m_object.getSchema().getSelfBoundsProperty();
    AlembicBox box = worldSelfBounds(bounds, chooseSample(time, blends()), blends(), getWorldTransform(time));
    if (!isStatic()) {
      const double end = time + double(interval);
      joinBox(box, worldSelfBounds(bounds, chooseSample(end, blends()), blends(), getWorldTransform(end)));
    }
    // The uniform radius is a setting of the file object and not part of the archive, so the
    // stored bounds are widened by it here.
    if (!(flags & kReadRadii)) growBox(box, file.particleRadiusScale);
    return box;
  });
}

int AlembicParticle::getTriangleCount(double time) {
  // Each particle counts as one primitive; the number is taken from the first selected sample,
  // even when two would be blended.
  return elementCountOf(m_object.getSchema().getPositionsProperty(), chooseSample(time, blends()).first);
}

MeshVoxel* AlembicParticle::buildVoxel(int index, double time, float interval) {
  ChannelList list;
  writeCommonChannels(list.items, index, time, interval);
  // An instance that can refer to other geometry ends here with its common channels alone and
  // reads no particle data.
  if (writeInstanceLead(list.items, false)) return makeGeometry(index, list.items);
  PendingChannel c;

  PendingChannel positions;
  if (!readPositions(positions, time)) return nullptr;
  const uint32_t n = positions.numElements;
  if (readRadii(c, time)) c.moveTo(list);
  // A preview takes only the common channels, radii and positions; everything in this block is
  // left out of it.
  if (!file.buildingPreview) {
    PendingChannel velocities;
    if (readVelocities(velocities, positions, time, interval)) {
      // The shift must follow `readVelocities`, which takes the positions as they were read, and
      // must come before they enter the list.
      if (!blends())
        moveAlongMotion(static_cast<Vector*>(positions.data), static_cast<const Vector*>(velocities.data), n,
                        chooseSample(time, false).weight, interval);
      c.init(sizeof(float), 1, 57, 0, kParticleData, true);
      if (c.data) {
        std::memcpy(c.data, &interval, sizeof interval);
        c.moveTo(list);
      }
      PendingChannel shared;
      // The shared channel is made while `velocities` still holds its data, so this has to stay
      // ahead of the move below.
      const bool share = shareVelocityChannel(shared, velocities) != 0;
      velocities.moveTo(list);
      // The list holds the data from here on; clearing the pointer keeps `shared` from releasing
      // it as well.
      if (share) list.add(shared), shared.data = nullptr;
    }
    if (writeIntChannel(34, c, materialNumber)) c.moveTo(list);
    c.init(sizeof(int32_t), n, 35, 0, kParticleData, true);
    if (c.data) {
      std::fill_n(static_cast<int32_t*>(c.data), n, materialBase);
      c.moveTo(list);
    }
    if ((flags & kReadNormals) && readNormals(c, time)) c.moveTo(list);
    PendingChannel idColours;
    if (readIds(c, idColours, time)) {
      c.moveTo(list);
      if (idColours.data) idColours.moveTo(list);
    }
    const int orientation = findUserChannel(kOrientationNames, 4);
    // The spin channel is derived only when bit 0x10 of `loadKinds` is set and an orientation
    // channel exists; -1 matches no channel in the loop.
    const int spin = (settings.loadKinds & 0x10) && orientation >= 0 ? findUserChannel(kSpinNames, 3) : -1;
    const ICompoundProperty params = m_object.getSchema().getArbGeomParams();
    const int userChannels = getUserChannelCount();
    for (int u = 0; u < userChannels; ++u) {
      // If the derivation fails, the channel falls through and is read like any other user
      // channel.
      if (u == spin && deriveAngularVelocity(c, time, orientation, spin)) {
        c.moveTo(list);
        continue;
      }
      if (settings.colorSetMode == 1) {
        const CharString name = getUserChannelName(u);
        // In this mode `readIds` supplies the map channel "id", so reading it here as well would
        // give a second one.
        if (name.ptr() && std::strcmp(name.ptr(), "id") == 0) continue;
      }
      IUInt32ArrayProperty indices;
      if (readUserChannel(c, params, time, u, &indices, nullptr)) c.moveTo(list);
    }
  }
  positions.moveTo(list);
  return makeGeometry(index, list.items);
}

}  // namespace ZUtils
