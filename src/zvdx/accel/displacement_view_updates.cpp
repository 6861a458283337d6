/*
 * Turns instance transforms and the camera position into displacement scales and tessellation
 * rates. The transform's columns are orthonormalised to give the axis scales, while the per-view
 * pass measures each tessellated BLAS's instances against the camera and passes the nearest
 * distance to its geometries as a view size. The renderer's switch is stored in the TLAS and
 * copied to its BLASes, and the per-view pass reads it back from there. Both passes enter a BLAS
 * in the update set with the value 0, so being a key is the whole signal.
 */
#include "zvdx/accel/displacement_view_updates.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {
namespace {

struct Vec {
  double x, y, z;
};

Vec vec(const ZUtils::Vector& v) { return {v.x, v.y, v.z}; }
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Takes s times b away from a. With a unit b and s = dot(a, b) this removes the part of a that
// lies along b.
Vec sub(const Vec& a, const Vec& b, double s) { return {a.x - s * b.x, a.y - s * b.y, a.z - s * b.z}; }

// v / |v|, unless |v| is too small next to its own components to trust.
bool normalise(const Vec& v, Vec& out, double& length) {
  length = std::sqrt(dot(v, v));
  const double largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  if (!(length * 1e18 > largest) || length == 0.0) return false;
  out = {v.x / length, v.y / length, v.z / length};
  return true;
}

// The triple product of the columns; it is negative when the transform mirrors.
double determinant(const ZUtils::Matrix& m) {
  const Vec a = vec(m.c[0]), b = vec(m.c[1]), c = vec(m.c[2]);
  return a.x * (b.y * c.z - b.z * c.y) - b.x * (a.y * c.z - a.z * c.y) + c.x * (a.y * b.z - a.z * b.y);
}

double distance(const ZUtils::Vector& a, const Vec& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Smallest distance from p to the centre and the eight corners of the
// instance's world box; infinite for an empty box.
double nearestDistance(const BLASBox& box, const ZUtils::Transform& t, const ZUtils::Vector& p) {
  // Infinity can't win the caller's "nearer than" test, so a BLAS without bounds ends up with no
  // nearest instance.
  if (box.isEmpty()) return HUGE_VAL;
  BLASBox world;
  // The bits of the counter pick the side per axis: corner 5 (binary 101) is high x, low y, high
  // z. All eight are transformed because a rotation can make any of them the extreme one.
  for (int corner = 0; corner < 8; ++corner) {
    const ZUtils::Vector local(corner & 1 ? box.hi[0] : box.lo[0], corner & 2 ? box.hi[1] : box.lo[1],
                               corner & 4 ? box.hi[2] : box.lo[2]);
    const ZUtils::Vector w = t * local;
    for (int i = 0; i < 3; ++i) {
      world.lo[i] = std::min(world.lo[i], w[i]);
      world.hi[i] = std::max(world.hi[i], w[i]);
    }
  }
  const Vec centre{0.5 * (double(world.lo[0]) + world.hi[0]), 0.5 * (double(world.lo[1]) + world.hi[1]),
                   0.5 * (double(world.lo[2]) + world.hi[2])};
  // Only nine points are sampled, so the result can exceed the true distance to the box. For a box
  // from 0 to 2 on each axis and p = (1, 1, 5), the centre is 4 away and the upper corners about
  // 3.32, which is returned although the top face is 3 away.
  double best = distance(p, centre);
  for (int corner = 0; corner < 8; ++corner) {
    const Vec c{corner & 1 ? world.hi[0] : world.lo[0], corner & 2 ? world.hi[1] : world.lo[1],
                corner & 4 ? world.hi[2] : world.lo[2]};
    best = std::min(best, distance(p, c));
  }
  return best;
}

}  // namespace

// Works by Gram-Schmidt, so shear does not count as scale. Columns (2,0,0), (1,3,0), (0,0,-4)
// leave (0,3,0) of the second after its x part is removed; the determinant is -24, so the result
// is 2, 3, -4. Writing starts only once all three columns have passed.
bool instanceAxisScales(const ZUtils::Transform& t, float out[3]) {
  const Vec x = vec(t.m.c[0]), y = vec(t.m.c[1]), z = vec(t.m.c[2]);
  Vec xh, yh, zh;
  double lx, ly, lz;
  if (!normalise(x, xh, lx)) return false;
  if (!normalise(sub(y, xh, dot(y, xh)), yh, ly)) return false;
  if (!normalise(sub(sub(z, xh, dot(z, xh)), yh, dot(z, yh)), zh, lz)) return false;
  out[0] = float(dot(x, xh));
  out[1] = float(dot(y, yh));
  out[2] = float(determinant(t.m) < 0.0 ? -dot(z, zh) : dot(z, zh));
  return true;
}

// Works on a copy of the target's parameters, so whatever is not replaced here is handed back
// unchanged. A subdivision level of 0 or more opts out entirely.
void adaptDisplacementToInstance(DisplacementTessellation& target, const DisplacementTessellation* previous,
                                 const ZUtils::Transform* transform, const InstanceParams* params) {
  DisplacementParams p = target.params;
  if (p.subdivLevel >= 0) return;
  // The result can be ignored: a degenerate transform leaves the axis scales copied from the
  // target.
  if (transform) instanceAxisScales(*transform, p.axisScale);
  if (params) {
    // When parameters are given they decide alone: without bit 0x100 the target keeps its own UVW
    // scale, and the previous BLAS is not consulted.
    if (params->flags & 0x100) std::copy(params->uvwScale0, params->uvwScale0 + 2, p.scale);
  } else if (previous && previous->params.subdivLevel == -1) {
    std::copy(previous->params.scale, previous->params.scale + 2, p.scale);
  }
  target.setDisplacement(p, target.materialManager);
}

void collectDisplacementUpdates(TLASWrapper& tlas, const DisplacementLookup& displacementOf,
                                const ZUtils::Transform& camera, float viewAngle,
                                DisplacementUpdateSet& updates) {
  const auto start = std::chrono::steady_clock::now();
  const double h = std::tan(double(viewAngle) / 2.0);
  for (auto it = tlas.blasRegistry().begin(); it != tlas.blasRegistry().end(); ++it) {
    TLASWrapper::BLASRecord* record = it.value();
    BLASWrapper* blas = record ? record->blas : nullptr;
    // A negative code marks a tessellated geometry, and the first geometry speaks for the whole
    // BLAS.
    if (!blas || blas->buildOrder.count == 0 || blas->buildOrder[0]->tessellationCode >= 0) continue;

    // If no instance comes closer than this, the id stays -1 and the huge distance goes into the
    // view size.
    double nearest = 1e18;
    ZUtils::Transform nearestTransform;
    int32_t nearestId = -1;
    const BLASBox bounds = blas->computeBounds();
    for (auto inst = record->instances.begin(); inst != record->instances.end(); ++inst) {
      const double d = nearestDistance(bounds, inst.value().transform, camera.offset);
      if (d < nearest) {
        nearest = d;
        nearestTransform = inst.value().transform;
        nearestId = inst.key();
      }
    }
    if (DisplacementTessellation* displacement = displacementOf ? displacementOf(blas) : nullptr) {
      for (int r = 0; r < 3; ++r) {
        // The transform stores columns and the displacement stores rows, hence the swapped
        // indices.
        for (int c = 0; c < 3; ++c) displacement->nearestMatrix[r][c] = nearestTransform.m.c[c][r];
        displacement->nearestOffset[r] = nearestTransform.offset[r];
      }
      displacement->nearestInstance = nearestId;
    }

    // Twice the full view extent 2 * tan(angle / 2) * distance: a 90 degree angle at distance 10
    // gives 40.
    const float viewSize = float(4.0 * h * nearest);
    bool changed = false;
    for (BLASGeometry* g : blas->buildOrder) {
      // The code holds the negated level, so -4 compared with a returned 4 means no change. It is
      // read before the call to keep the old rate for the comparison.
      const int32_t before = -g->tessellationCode;
      const int32_t level =
          g->updateTessellationRate(viewSize, g->tessellationLevel, blas->variableTessellation, false);
      changed |= level != before;
    }
    // With variable tessellation on, the BLAS is entered even if its rates stayed the same.
    if (changed || tlas.variableTessellation) updates[blas] = 0;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (ms >= 1.0) logMessage(&logHandler, 1, "Creating displacement update list took %.2f ms", ms);
}

bool setDisplacementTessellation(TLASWrapper& tlas, bool variable, int32_t level,
                                 DisplacementUpdateSet& updates) {
  if (variable == tlas.variableTessellation && level == tlas.tessellationLevel) return false;
  tlas.variableTessellation = variable;
  tlas.tessellationLevel = level;
  for (auto it = tlas.blasRegistry().begin(); it != tlas.blasRegistry().end(); ++it) {
    BLASWrapper* blas = it.value() ? it.value()->blas : nullptr;
    if (!blas) continue;
    const bool flagChanged = blas->variableTessellation != variable;
    blas->variableTessellation = variable;
    blas->tessellationLevel = level;
    for (BLASGeometry* g : blas->buildOrder) {
      // No camera is at hand here, so -1 takes the place of a view size;
      // collectDisplacementUpdates passes the real one.
      g->updateTessellationRate(-1.0f, level, variable, false);
      // Switching between uniform and variable tessellation drops the old triangle and vertex
      // counts; a change of level alone keeps them.
      if (flagChanged) {
        g->tessellationChanged = true;
        g->tessellatedTriangles = 0;
        g->tessellatedVertices = 0;
      }
    }
    if (blas->buildOrder.count && blas->buildOrder[0]->tessellationCode < 0) updates[blas] = 0;
  }
  return true;
}

}  // namespace zvdx
