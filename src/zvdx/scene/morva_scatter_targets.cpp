// Scene objects as scatter-engine input: the triangles of a target or area
// object and the model records of a model's hierarchy, in engine space.
#include <algorithm>
#include <cmath>

#include "zvdx/accel/mesh_data_lock.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/morva_scatter_run.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

namespace {

using Ostrel::Dir;
using Ostrel::Pos;
using ZUtils::Vector;

float dot3(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector cross3(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float largestComponent(const Vector& v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }
// Too short to normalise: its length times 1e18 does not exceed its largest component.
bool tooShort(const Vector& v) { return std::sqrt(double(dot3(v, v))) * 1e18 <= double(largestComponent(v)); }
// A vector that is tooShort comes back unchanged, so the result need not have unit length. The
// squares are taken in float: components around 1e-30 square to 0, and the division by that length
// is avoided. (3, 4, 0) gives (0.6, 0.8, 0).
Vector normalizedWhenLong(const Vector& v) {
  return tooShort(v) ? v : v * float(1.0 / std::sqrt(double(dot3(v, v))));
}
double determinant3(const ZUtils::Matrix& m) { return double(dot3(m.c[0], cross3(m.c[1], m.c[2]))); }
// Columns c_ij with c times the matrix's transposed equal to det times I:
// brings normals along with the matrix.
ZUtils::Matrix cofactorMatrix(const ZUtils::Matrix& m) {
  // There is no division by the determinant, so a matrix that flattens an axis works too. A scale
  // of 2 along x gives the columns (1, 0, 0), (0, 2, 0) and (0, 0, 2), which keep a normal
  // perpendicular to the stretched surface.
  return {cross3(m.c[1], m.c[2]), cross3(m.c[2], m.c[0]), cross3(m.c[0], m.c[1])};
}
ZUtils::Matrix transposed(const ZUtils::Matrix& m) {
  ZUtils::Matrix t;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) t.c[c][r] = m.c[r][c];
  return t;
}
Pos asPos(const Vector& v) { return {v.x, v.y, v.z}; }
Dir asDir(const Vector& v) { return {v.x, v.y, v.z}; }
Vector asVector(const Dir& d) { return {d.x, d.y, d.z}; }

// Channel-0 coordinates from the object-space box.
struct PlanarMapping {
  Vector lo;
  float dx = 1, dy = 1, dz = 1;
  bool flatX = false, flatY = false;

  explicit PlanarMapping(const BLASBox& box) {
    if (box.isEmpty()) return;
    lo = {box.lo[0], box.lo[1], box.lo[2]};
    const float raw[3] = {box.hi[0] - box.lo[0], box.hi[1] - box.lo[1], box.hi[2] - box.lo[2]};
    flatY = raw[1] < 1e-6f;
    flatX = raw[0] < 1e-6f;
    dx = raw[0] > 1e-6f ? raw[0] : 1;
    dy = raw[1] > 1e-6f ? raw[1] : 1;
    dz = raw[2] > 1e-6f ? raw[2] : 1;
  }
  Pos at(const Vector& p) const {
    const Vector q = p - lo;
    if (flatY) return {q.x / dx, q.z, q.y / dz};
    if (flatX) return {q.z, q.y / dy, q.x / dz};
    return {q.x / dx, q.y / dy, q.z / dz};
  }
};

// Solves the two edges that meet in p2 for the direction in which u of channel 1 grows, then
// removes its part along normal0. The normals and the channel must be filled in before the call.
// One result serves all three corners.
Dir legacyTangent(const Ostrel::Scatter::Triangle& t) {
  const Vector n = asVector(t.normal0);
  const Ostrel::Scatter::UvwChannel& uv = t.uvw[1];
  const Vector e1 = asVector(Dir(t.p0 - t.p2)), e2 = asVector(Dir(t.p1 - t.p2));
  const float du1 = uv[0].x - uv[2].x, dv1 = uv[0].y - uv[2].y;
  const float du2 = uv[1].x - uv[2].x, dv2 = uv[1].y - uv[2].y;
  const float denominator = du1 * dv2 - du2 * dv1;
  if (denominator == 0) {
    // Any perpendicular of n.
    const float xz = n.x * n.x + n.z * n.z, xy = n.x * n.x + n.y * n.y;
    // The longer of two candidates is taken, as one of them shrinks to nothing when n lies along
    // the axis it leaves out: n = (0, 1, 0) makes xz 0 and gets (1, 0, 0) from the other.
    if (xz > xy) return asDir(Vector(-n.z, 0, n.x) * (1.0f / std::sqrt(xz)));
    return asDir(Vector(n.y, -n.x, 0) * (1.0f / std::sqrt(xy)));
  }
  const Vector tangent = (e1 * dv2 - e2 * dv1) * (1.0f / denominator);
  return asDir(cross3(normalizedWhenLong(cross3(n, tangent)), n));
}

Dir uvIndependentTangent(const Dir& n) {
  const float up = n.z;
  // Near the poles the cross product with z shrinks towards zero and its direction becomes
  // unstable, so a fixed x axis replaces it. Elsewhere the tangent is horizontal: n = (1, 0, 0)
  // gives (0, -1, 0).
  if (up > 0.999999f) return {1, 0, 0};
  if (up < -0.999999f) return {-1, 0, 0};
  return asDir(normalizedWhenLong(cross3(asVector(n), {0, 0, 1})));
}

Ostrel::BoundingBox<Pos> engineSpaceBox(const UpFixer& fixer, const BLASBox& box, const ZUtils::Transform* through) {
  Ostrel::BoundingBox<Pos> out;
  if (box.isEmpty()) return out;
  // All eight corners go through, since after a rotation any of them may be the outermost. The
  // bits of the number pick the high side of x, y and z: corner 5 is high x, low y, high z.
  for (int corner = 0; corner < 8; ++corner) {
    Vector p(corner & 1 ? box.hi[0] : box.lo[0], corner & 2 ? box.hi[1] : box.lo[1],
             corner & 4 ? box.hi[2] : box.lo[2]);
    if (through) p = *through * p;
    out.add(asPos(fixer.point(p)));
  }
  return out;
}

struct Decomposition {
  ZUtils::Matrix rotation, scale;
};

// M = R·S by Gram-Schmidt over the columns; a mirroring M keeps a proper R
// and S carries the mirroring. A tooShort column gets a unit vector
// perpendicular to the columns made before it and a scale entry of 0.
Decomposition gramSchmidt(const ZUtils::Matrix& m) {
  Decomposition d;
  bool flat[3] = {false, false, false};
  for (int k = 0; k < 3; ++k) {
    Vector c = m.c[k];
    for (int j = 0; j < k; ++j) c -= d.rotation.c[j] * dot3(c, d.rotation.c[j]);
    if (!tooShort(c) && dot3(c, c) > 0) {
      d.rotation.c[k] = c * float(1.0 / std::sqrt(double(dot3(c, c))));
      continue;
    }
    flat[k] = true;
    if (k == 0) {
      d.rotation.c[0] = {1, 0, 0};
    } else if (k == 1) {
      const Vector& a = d.rotation.c[0];
      const Vector axis = std::fabs(a.x) < 0.9f ? Vector(1, 0, 0) : Vector(0, 1, 0);
      d.rotation.c[1] = normalizedWhenLong(cross3(a, axis));
    } else {
      d.rotation.c[2] = cross3(d.rotation.c[0], d.rotation.c[1]);
    }
  }
  // For diag(1, 1, -1) the loop gives a third axis of (0, 0, -1). Turned round, R is the identity
  // and S becomes diag(1, 1, -1).
  if (determinant3(m) < 0) d.rotation.c[2] = -d.rotation.c[2];
  d.scale = transposed(d.rotation) * m;
  for (int k = 0; k < 3; ++k) {
    // The axes after the k-th are perpendicular to column k of M, so these entries are rounding
    // residue; clearing them makes S exactly upper triangular.
    for (int r = k + 1; r < 3; ++r) d.scale.c[k][r] = 0;
    if (flat[k]) d.scale.c[k][k] = 0;
  }
  return d;
}

}  // namespace

// Without a transform the triangles stay in the object's own space with just the axes converted,
// as addTargets needs; addAreaObjects passes the world transform and gets placed triangles. If
// there is no TLAS or the instance has no BLAS, out is left as it was.
void MorvaScatterEx::buildTargetTriangles(const ScatterTargetContext& context, int32_t instanceId,
                                          const ZUtils::Transform* transform,
                                          Ostrel::Stack<Ostrel::Scatter::Triangle>& out, ScatterUvBounds* bounds) {
  if (!context.tlas) return;
  BLASWrapper* blas = context.tlas->getInstanceBLAS(instanceId);
  if (!blas) return;
  bool uvScaled = false;
  float uvScale[2][2] = {{1, 1}, {1, 1}};
  if (const TLASWrapper::InstanceRecord* record = context.tlas->getInstance(instanceId)) {
    uvScaled = record->uvwScaled;
    for (int i = 0; i < 2; ++i) {
      uvScale[0][i] = record->combinedUvwScale[i];
      uvScale[1][i] = record->uvwScale[i];
    }
  }

  const UpFixer& fixer = context.upFixer;
  ZUtils::Transform geometry;  // identity
  if (transform) {
    geometry = {fixer.toEngine.m * transform->m, fixer.toEngine.m * transform->offset};
    if (!fixer.enabled) geometry = *transform;
  } else if (fixer.enabled) {
    geometry.m = fixer.toEngine.m;
  }
  ZUtils::Matrix normals = cofactorMatrix(geometry.m);
  // The cofactor matrix carries the determinant as a factor. Under mirroring that factor is
  // negative and would turn the normals to the other side; the sign change undoes it.
  if (determinant3(geometry.m) < 0)
    for (Vector& c : normals.c) c = -c;

  // Makes room for the count the BLAS reports; the loops below stop at this size even if the lock
  // yields more. The lower limit of 0 keeps a negative count from turning into a huge size_t.
  out.resize(size_t(std::max<int64_t>(0, blas->getMemoryStats().triangles)));
  const PlanarMapping planar(blas->computeBounds());
  size_t written = 0;
  MeshDataLock lock(*blas);
  MeshDataLock::Geometry g;
  while (lock.next(g) && written < out.size()) {
    for (int64_t t = 0; t < g.triangleCount && written < out.size(); ++t) {
      const uint32_t* index = g.triangles + 3 * t;
      // Tested before a slot is taken, so a left-out triangle makes no gap in out. faceOf still
      // gets t, the triangle's place in its geometry.
      if (index[0] >= g.vertexCount || index[1] >= g.vertexCount || index[2] >= g.vertexCount) continue;
      Ostrel::Scatter::Triangle& tri = out[written++];
      const float* v[3];
      Vector object[3], placed[3];
      for (int k = 0; k < 3; ++k) {
        v[k] = g.vertices + size_t(index[k]) * g.strideFloats;
        object[k] = {v[k][0], v[k][1], v[k][2]};
        placed[k] = geometry * object[k];
      }
      tri.p0 = asPos(placed[0]);
      tri.p1 = asPos(placed[1]);
      tri.p2 = asPos(placed[2]);
      Dir* n[3] = {&tri.normal0, &tri.normal1, &tri.normal2};
      if (g.normalOffset >= 0) {
        for (int k = 0; k < 3; ++k) {
          const float* m = v[k] + g.normalOffset;
          *n[k] = asDir(normals * Vector(m[0], m[1], m[2]));
        }
      } else {
        const Dir face = asDir(normalizedWhenLong(cross3(placed[1] - placed[0], placed[2] - placed[0])));
        for (Dir* d : n) *d = face;
      }

      const int32_t faceValue = g.faceOf(t);
      // Channel 0 is the planar mapping and channel 1 the mesh's own coordinates, which matches
      // the mapChannel that buildEngineInput selects. A mesh without coordinates gets the planar
      // ones in both.
      tri.uvw.resize(2);
      const bool meshUvw = g.uvwOffset >= 0;
      for (int k = 0; k < 3; ++k) {
        tri.uvw[0][size_t(k)] = planar.at(object[k]);
        if (meshUvw) {
          const float* m = v[k] + g.uvwOffset;
          tri.uvw[1][size_t(k)] = {m[0], m[1], g.uvwComponents > 2 ? m[2] : 0.0f};
        } else {
          tri.uvw[1][size_t(k)] = tri.uvw[0][size_t(k)];
        }
      }
      // Scaling comes before the bounds and the tangents, so the baked range covers the scaled
      // coordinates. The third coordinate is left alone.
      if (uvScaled) {
        const float* pair = uvScale[faceValue == 0 ? 0 : 1];
        for (Ostrel::Scatter::UvwChannel& channel : tri.uvw)
          for (Pos& uvw : channel) {
            uvw.x *= pair[0];
            uvw.y *= pair[1];
          }
      }
      if (bounds) {
        for (int k = 0; k < 3; ++k) {
          // The planar range counts when the planar channel is chosen or stands in for missing
          // coordinates; otherwise it would widen the baked rectangle and waste resolution.
          if (context.planarMapping || !meshUvw) bounds->add(tri.uvw[0][size_t(k)].x, tri.uvw[0][size_t(k)].y);
          if (meshUvw) bounds->add(tri.uvw[1][size_t(k)].x, tri.uvw[1][size_t(k)].y);
        }
      }

      if (context.tangentMode == 1000) {
        tri.tangent0 = tri.tangent1 = tri.tangent2 = legacyTangent(tri);
      } else if (context.tangentMode == 0) {
        tri.tangent0 = uvIndependentTangent(tri.normal0);
        tri.tangent1 = uvIndependentTangent(tri.normal1);
        tri.tangent2 = uvIndependentTangent(tri.normal2);
      } else {
        tri.computeTangents(1);
      }
      tri.attributes[0] = faceValue;
      tri.attributes[1] = int32_t(out.size());
    }
  }
  // Triangles whose indices lay outside their vertex list were left out.
  out.resize(written);
}

// Called from the walk that buildEngineInput starts, and needs m_run to be set. It returns true
// after putting its own index on ancestry, so that objects visited below it find it as their
// parent.
bool MorvaScatterEx::addModel(MovableUID object) {
  ScatterRun& run = *m_run;
  const UpFixer& fixer = run.targets.upFixer;
  TLASWrapper* tlas = scene->tlas.get();
  const MovableObject* application = scene->objects.getMovableObject(object);
  LightEx* light = application && application->kind == kObjectLight ? scene->getLightData(object) : nullptr;
  // Each call takes one number and adds one record to models, even for an infinite light, so the
  // number stays the record's position and parent indices hold.
  const int32_t index = run.modelIndex++;

  float frequency = 1.0f;
  if (run.pluginConnection && modelFrequencies && index < int32_t(modelFrequencies->size()))
    frequency = (*modelFrequencies)[size_t(index)];
  Ostrel::Optional<int32_t> parent;
  if (run.pluginConnection) {
    // A negative entry, or an index past the list, means no parent.
    if (modelParents && index < int32_t(modelParents->size()) && (*modelParents)[size_t(index)] >= 0)
      parent = (*modelParents)[size_t(index)];
  } else if (!run.ancestry.empty() && run.ancestry.back() >= 0) {
    parent = run.ancestry.back();
  }

  const int32_t instance = scene->objects.getInstanceId(object);
  const bool hasInstance = tlas && instance != -1 && tlas->getInstance(instance);
  ZUtils::Transform world;
  Ostrel::BoundingBox<Pos> box;
  if (light) {
    world = light->getGizmoTransform();
    const ZUtils::Transform inverse = inverseTransform(world);
    box = engineSpaceBox(fixer, light->getBoundingBox(), &inverse);
  } else if (hasInstance) {
    world = tlas->getInstance(instance)->transform;
    box = engineSpaceBox(fixer, tlas->getInstanceWorldBounds(instance), nullptr);
  } else {
    world = scene->objects.getTransform(object);
  }

  TransformTree::UpAxisConversion upAxis;
  if (const TransformTree::ObjectRecord* record = scene->objects.getRecord(object)) upAxis = record->upAxis;
  const ZUtils::Matrix u = makeUpAxisTransform(upAxis).m;
  // Takes the object's up-axis matrix off the right side: world.m equals m * u. The decomposition
  // then sees rotation and scale without it, and u is put back below. With both kept, world.m
  // itself is used.
  const ZUtils::Matrix m = world.m * inverseTransform({u, {}}).m;
  const Decomposition parts = gramSchmidt(m);
  const bool keepRotation = block.transforms_rotation_preserve && block.transforms_rotation_preserve->value.boolValue();
  const bool keepScale = block.transforms_scale_preserve && block.transforms_scale_preserve->value.boolValue();
  ZUtils::Transform model;
  model.m = keepRotation && keepScale ? world.m
            : keepRotation            ? parts.rotation * u
            : keepScale               ? parts.scale * u
                                      : u;
  // The pivot goes through world.m without the translation and is negated: a pivot of (1, 0, 0)
  // under a scale of 2 gives the offset (-2, 0, 0).
  model.offset = -(world.m * scene->objects.getPivot(object));

  auto record = Ostrel::makeShared<Ostrel::Scatter::ModelData>();
  record->handle = scatterHandle(int64_t(object));
  record->boundingBox = box;
  record->modelTransform = toAffineTm(fixer.transform(model));
  record->orientationTransform = toAffineTm({fixer.matrix(parts.rotation), {}});
  record->frequency = frequency;
  record->cumulativeFrequency = std::numeric_limits<float>::quiet_NaN();
  record->placement = toAffineTm(fixer.transform(world));
  record->parent = parent;
  // An infinite light stays in the list but is marked as not instanceable.
  record->instanceable = hasInstance || (light && !light->isInfinite());
  if (block.edge_trimming_enabled && block.edge_trimming_enabled->value.boolValue() && hasInstance) {
    if (BLASWrapper* blas = tlas->getInstanceBLAS(instance)) {
      std::vector<int32_t> elements;
      std::vector<ZUtils::Vector> points;
      blas->getMeshData(elements, points, fixer.toEngine);
      // The optional member stays unset unless both lists hold something.
      if (!elements.empty() && !points.empty()) {
        Ostrel::Scatter::ModelData::EdgeTrimmingData& mesh = record->edgeTrimming.emplace();
        for (int32_t e : elements) mesh.triangleElements.push_back(e);
        for (const Vector& p : points) mesh.elementPoints.push_back(asPos(p));
      }
    }
  }
  run.input.models.push_back(record);
  if (light && light->isInfinite()) logWarning(&logHandler, "Skipped scattering infinite light !");

  // Children are followed just for connections not made by the plug-in, which gives its hierarchy
  // through modelParents instead.
  if (!run.pluginConnection && block.include_children_of_models &&
      block.include_children_of_models->value.boolValue()) {
    run.ancestry.push_back(index);
    return true;
  }
  return false;
}

}  // namespace zvdx
