#pragma once
// The world box of an archive's geometry at a time, from the stored points
// and transform operations alone: the test's own composition of the
// operations (the last acting first, a child under its parent unless it
// does not inherit), over the archive reader's raw samples.
#include <Imath/ImathMatrix.h>
#include <Imath/ImathVec.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/alembic/abc_geom.h"
#include "platform/alembic/archive_factory.h"

namespace alembictest {

struct WorldBox {
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  bool empty() const { return lo[0] > hi[0]; }
  void add(const Imath::V3d& p) {
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  }
};

inline Imath::M44d operationMatrix(const Alembic::AbcGeom::XformOp& op) {
  namespace g = Alembic::AbcGeom;
  auto v = [&](size_t i) { return op.getChannelValue(i); };
  constexpr double kDeg = 3.14159265358979323846 / 180.0;
  Imath::M44d m;
  switch (op.getType()) {
    case g::kScaleOperation: m.setScale(Imath::V3d(v(0), v(1), v(2))); break;
    case g::kTranslateOperation: m.setTranslation(Imath::V3d(v(0), v(1), v(2))); break;
    case g::kRotateOperation: m.setAxisAngle(Imath::V3d(v(0), v(1), v(2)).normalized(), v(3) * kDeg); break;
    case g::kRotateXOperation: m.setAxisAngle(Imath::V3d(1, 0, 0), v(0) * kDeg); break;
    case g::kRotateYOperation: m.setAxisAngle(Imath::V3d(0, 1, 0), v(0) * kDeg); break;
    case g::kRotateZOperation: m.setAxisAngle(Imath::V3d(0, 0, 1), v(0) * kDeg); break;
    case g::kMatrixOperation:
      for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = v(size_t(i));
      break;
  }
  return m;
}

// Particles and strands reach half their stored width about their points;
// `radius` where they store none.
template <class Schema>
float halfWidth(const Schema& schema, const Alembic::Abc::ISampleSelector& at, size_t point, float radius) {
  if constexpr (requires { schema.getWidthsParam(); }) {
    const auto& param = schema.getWidthsParam();
    if (!param.valid()) return radius;
    const auto sample = param.getIndexedValue(at);
    const auto& vals = sample.getVals();
    const auto& indices = sample.getIndices();
    if (!vals || vals->size() == 0) return radius;
    size_t k = vals->size() == 1 ? 0 : point;
    if (indices && indices->size() > k) k = (*indices)[k];
    return k < vals->size() ? 0.5f * (*vals)[k] : radius;
  } else {
    return 0.0f;
  }
}

template <class Object>
void addPoints(const Alembic::Abc::IObject& object, const Imath::M44d& world, double time, float radius,
               WorldBox& box) {
  if (!Object::matches(object.getHeader())) return;
  const Object typed(object);
  const Alembic::Abc::ISampleSelector at(time);
  const auto sample = typed.getSchema().getValue(at);
  const auto& points = sample.getPositions();
  if (!points) return;
  // Particles whose ids change between samples stand where their velocities
  // carry them from the sample at or before `time`.
  double ahead = 0;
  Alembic::AbcGeom::V3fArraySamplePtr velocities;
  if constexpr (std::is_same_v<Object, Alembic::AbcGeom::IPoints>) {
    const auto& schema = typed.getSchema();
    velocities = sample.getVelocities();
    if (velocities && velocities->size() == points->size() && schema.getNumSamples() > 1)
      ahead = time - schema.getTimeSampling()->getFloorIndex(time, int64_t(schema.getNumSamples())).second;
  }
  const auto centre = [&](size_t i) {
    const auto& p = (*points)[i];
    Imath::V3d q(p.x, p.y, p.z);
    if (ahead != 0) q += Imath::V3d((*velocities)[i].x, (*velocities)[i].y, (*velocities)[i].z) * ahead;
    return q * world;
  };
  // A strand is a tube about each straight segment between its points: across
  // an axis at `d_k` to the segment, a segment's ends reach r * sqrt(1 - d_k^2).
  std::vector<std::vector<Imath::V3d>> segments(points->size());
  if constexpr (std::is_same_v<Object, Alembic::AbcGeom::ICurves>) {
    size_t first = 0;
    if (const auto& counts = sample.getCurvesNumVertices())
      for (size_t s = 0; s < counts->size(); first += size_t((*counts)[s++]))
        for (size_t j = first; j + 1 < first + size_t((*counts)[s]) && j + 1 < points->size(); ++j) {
          const Imath::V3d d = (centre(j + 1) - centre(j)).normalized();
          segments[j].push_back(d), segments[j + 1].push_back(d);
        }
  }
  for (size_t i = 0; i < points->size(); ++i) {
    // The reach scales with the transform's mean scale, as the renderer scales radii.
    const double r = halfWidth(typed.getSchema(), at, i, radius) * std::cbrt(std::fabs(world.determinant()));
    if (segments[i].empty()) segments[i].push_back(Imath::V3d(0, 0, 0));
    for (const Imath::V3d& d : segments[i]) {
      Imath::V3d reach;
      for (int k = 0; k < 3; ++k) reach[k] = r * std::sqrt(std::max(0.0, 1.0 - d[k] * d[k]));
      box.add(centre(i) - reach);
      box.add(centre(i) + reach);
    }
  }
}

inline void addObject(const Alembic::Abc::IObject& object, const Imath::M44d& parent, double time, float radius,
                      WorldBox& box) {
  namespace g = Alembic::AbcGeom;
  Imath::M44d world = parent;
  if (g::IXform::matches(object.getHeader())) {
    g::XformSample sample;
    g::IXform(object).getSchema().get(sample, Alembic::Abc::ISampleSelector(time));
    Imath::M44d own;
    for (size_t i = sample.getNumOps(); i-- > 0;) own = own * operationMatrix(sample[i]);
    world = sample.getInheritsXforms() ? own * parent : own;
  }
  addPoints<g::IPolyMesh>(object, world, time, radius, box);
  addPoints<g::ISubD>(object, world, time, radius, box);
  addPoints<g::ICurves>(object, world, time, radius, box);
  addPoints<g::IPoints>(object, world, time, radius, box);
  for (size_t i = 0; i < object.getNumChildren(); ++i) addObject(object.getChild(i), world, time, radius, box);
}

// The box at `time` seconds of the archive at `path`, particles and strands
// without widths `radius` about their points; empty when it holds no points then.
inline WorldBox archiveWorldBox(const std::string& path, double time, float radius) {
  Alembic::AbcCoreFactory::IFactory factory;
  const Alembic::Abc::IArchive archive = factory.getArchive(path);
  WorldBox box;
  if (archive.valid()) addObject(archive.getTop(), Imath::M44d(), time, radius, box);
  return box;
}

}  // namespace alembictest
