// What a mesh reader's voxel becomes besides a plain mesh: its placement in
// the world, strands of hair from a curves voxel, small spheres from a
// points voxel.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "utils/mesh/mesh_voxel.h"
#include "zvdx/accel/hair_geometry_data.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/scene/mesh_cache_load.h"

namespace zvdx {

namespace {

// Channel ids of the Alembic reader's voxels.
constexpr int kTransformChannel = 47;
constexpr int kHairPoints = 14, kHairCounts = 15, kHairRadii = 16;
constexpr int kParticlePositions = 30, kParticleRadii = 31, kParticleMotion = 32;
// The reader's transform element: nine floats by column, a pad word, the translation in doubles.
constexpr uint32_t kTransformElementSize = 64;

// Columns of a sphere about the z axis, and rings from pole to pole: a
// multiple of four columns and an even ring count put vertices on all six
// axis extremes, so that the silhouette's bounds are the particle's own.
constexpr int kSphereColumns = 8, kSphereRings = 6;

// Gives a channel only if it has data, its elements have exactly the expected size and its count
// fits an int32_t. Callers rely on this when they cast the data pointer and narrow the count.
const ZUtils::MeshChannel* sized(const ZUtils::MeshVoxel& voxel, int id, uint32_t elementSize) {
  const ZUtils::MeshChannel* c = voxel.getChannel(id);
  if (!c || !c->hasData() || c->elementSize != elementSize || c->numElements > uint32_t(INT32_MAX)) return nullptr;
  return c;
}

}  // namespace

ZUtils::Vector VoxelPlacement::point(const ZUtils::Vector& p) const {
  // An identity placement hands the point back untouched, bit for bit.
  if (identity) return p;
  const ZUtils::Vector v = m * p;
  // The offset is added in double and the sum rounded to float once, so a large translation is not
  // itself rounded first.
  return {float(double(v.x) + offset[0]), float(double(v.y) + offset[1]), float(double(v.z) + offset[2])};
}

ZUtils::Vector VoxelPlacement::vector(const ZUtils::Vector& v) const { return identity ? v : m * v; }

ZUtils::Vector VoxelPlacement::normal(const ZUtils::Vector& n) const {
  if (identity) return n;
  const ZUtils::Vector v = normals * n;
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A matrix that flattens the normal to zero length, or overflows it, leaves the normal as it
  // came instead of dividing by that length.
  return length > 0.0f && std::isfinite(length) ? v * (1.0f / length) : n;
}

VoxelPlacement voxelPlacement(const ZUtils::MeshVoxel& voxel, int sample) {
  VoxelPlacement placement;
  const ZUtils::MeshChannel* c = sized(voxel, kTransformChannel, kTransformElementSize);
  if (!c || c->numElements == 0) return placement;
  // A sample the channel lacks falls back to the first, so asking for sample 1 of a voxel with one
  // transform gives the same placement as sample 0.
  if (sample < 0 || uint32_t(sample) >= c->numElements) sample = 0;
  const char* element = static_cast<const char*>(c->data) + size_t(sample) * kTransformElementSize;
  float m[9];
  double t[3];
  std::memcpy(m, element, sizeof m);
  // The nine floats take 36 bytes and the pad word 4, so the doubles start at byte 40 and end at
  // 64. Copying with memcpy asks no alignment of the channel's data.
  std::memcpy(t, element + 40, sizeof t);
  // Both checks come before placement is written, so a transform with a NaN or infinity yields the
  // untouched identity, not a half-filled one.
  for (float x : m)
    if (!std::isfinite(x)) return placement;
  for (double x : t)
    if (!std::isfinite(x)) return placement;
  for (int k = 0; k < 3; ++k) placement.m.c[k] = ZUtils::Vector(m[3 * k], m[3 * k + 1], m[3 * k + 2]);
  std::copy_n(t, 3, placement.offset);
  const ZUtils::Matrix identity;
  placement.identity = placement.m == identity && t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0;
  // Normals go through the inverse transpose: its columns are the cofactors
  // (a scale the normalising drops), whose first one with a0 gives the determinant.
  const ZUtils::Vector* a = placement.m.c;
  const auto cross = [](const ZUtils::Vector& x, const ZUtils::Vector& y) {
    return ZUtils::Vector(x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z, x.x * y.y - x.y * y.x);
  };
  placement.normals = ZUtils::Matrix(cross(a[1], a[2]), cross(a[2], a[0]), cross(a[0], a[1]));
  const ZUtils::Vector& c0 = placement.normals.c[0];
  // For a uniform scale of 2, c0 is (4, 0, 0) and the determinant 8, so radii grow by 2; a scale
  // of (1, 1, 8) gives 2 as well. The absolute value keeps radii positive under a mirroring
  // transform.
  placement.radiusScale = std::cbrt(std::fabs(double(a[0].x) * c0.x + double(a[0].y) * c0.y + double(a[0].z) * c0.z));
  return placement;
}

const char* makeVoxelHair(const ZUtils::MeshVoxel& voxel, HairStrandData& hair) {
  const ZUtils::MeshChannel* points = sized(voxel, kHairPoints, 12);
  const ZUtils::MeshChannel* counts = sized(voxel, kHairCounts, 4);
  if (!points || !counts) return "it holds no strands";
  const ZUtils::MeshChannel* radii = sized(voxel, kHairRadii, 4);
  const int32_t n = int32_t(points->numElements), strands = int32_t(counts->numElements);
  const auto* count = static_cast<const int32_t*>(counts->data);
  int64_t total = 0;
  for (int32_t s = 0; s < strands; ++s) {
    // Refused one by one, since a negative count could hide an overrun in the sum: 12 and -5 would
    // pass as 7.
    if (count[s] < 0) return "a strand has fewer than no points";
    total += count[s];
  }
  // Fewer is accepted: counts of 3 and 4 over 10 points copy all 10 positions, and the last 3
  // belong to no strand.
  if (total > n) return "its strands claim more points than it holds";
  const VoxelPlacement placement = voxelPlacement(voxel);
  hair.vertexCounts = ZUtils::PtrArray<int>(strands);
  hair.positions = ZUtils::PtrArray<ZUtils::Vector>(n);
  hair.widths = ZUtils::PtrArray<float>(n);
  if (hair.vertexCounts.count() != strands || hair.positions.count() != n || hair.widths.count() != n)
    return "there is no memory for its strands";
  std::copy_n(count, strands, hair.vertexCounts.data());
  const auto* p = static_cast<const ZUtils::Vector*>(points->data);
  // Radii count only when there is one per point; otherwise each width is 0.
  const auto* r = radii && radii->numElements == points->numElements ? static_cast<const float*>(radii->data) : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    hair.positions[i] = placement.point(p[i]);
    hair.widths[i] = r ? float(r[i] * placement.radiusScale) : 0.0f;
  }
  return nullptr;
}

const char* makeVoxelParticles(const ZUtils::MeshVoxel& voxel, float defaultRadius, MeshGeometryData& desc) {
  const ZUtils::MeshChannel* positions = sized(voxel, kParticlePositions, 12);
  if (!positions) return "it holds no points";
  const ZUtils::MeshChannel* radii = sized(voxel, kParticleRadii, 4);
  const int64_t n = positions->numElements;
  // Five rings of 8 vertices and two poles make 42 vertices; the 80 triangles are 8 at each pole
  // and 16 in each of the four bands between rings.
  constexpr int64_t perVertices = int64_t(kSphereColumns) * (kSphereRings - 1) + 2;
  constexpr int64_t perTriangles = 2 * int64_t(kSphereColumns) * (kSphereRings - 1);
  // At 240 indices a sphere, up to 8947848 points pass. Vertices number only 42 a sphere, so this
  // bound also covers the int32_t casts of the vertex counts and offsets below.
  if (n * perTriangles * 3 > INT32_MAX) return "it holds more points than a mesh of spheres can number";
  const VoxelPlacement placement = voxelPlacement(voxel);
  ZUtils::PtrArray<ZUtils::Vector> vertices(int32_t(n * perVertices)), normals(int32_t(n * perVertices));
  ZUtils::PtrArray<int> faces(int32_t(n * perTriangles * 3));
  if (vertices.count() != n * perVertices || faces.count() != n * perTriangles * 3)
    return "there is no memory for its points";
  // The unit sphere once: poles on z, rings between them.
  ZUtils::Vector unit[perVertices];
  unit[0] = {0, 0, 1};
  for (int ring = 1; ring < kSphereRings; ++ring) {
    const double polar = std::numbers::pi * ring / kSphereRings;
    for (int col = 0; col < kSphereColumns; ++col) {
      const double azimuth = 2.0 * std::numbers::pi * col / kSphereColumns;
      // Rings 1 to 5 fill entries 1 to 40, between the poles at 0 and 41. Ring 3 is the equator.
      unit[1 + (ring - 1) * kSphereColumns + col] = {float(std::sin(polar) * std::cos(azimuth)),
                                                      float(std::sin(polar) * std::sin(azimuth)),
                                                      float(std::cos(polar))};
    }
  }
  unit[perVertices - 1] = {0, 0, -1};
  int tri[perTriangles * 3];
  int* t = tri;
  // The column wraps, so at(1, 8) is at(1, 0) and the last column closes on the first without
  // duplicate vertices.
  const auto at = [](int ring, int col) { return 1 + (ring - 1) * kSphereColumns + (col % kSphereColumns); };
  for (int col = 0; col < kSphereColumns; ++col) {
    *t++ = 0, *t++ = at(1, col), *t++ = at(1, col + 1);
    // Each column writes one triangle at the top pole, two for each of the four bands and one at
    // the bottom pole: 10 in all, 80 over the 8 columns, which fills tri exactly. The bottom
    // triangle takes its columns in reverse so that it winds outward like the others.
    for (int ring = 1; ring < kSphereRings - 1; ++ring) {
      *t++ = at(ring, col), *t++ = at(ring + 1, col), *t++ = at(ring + 1, col + 1);
      *t++ = at(ring, col), *t++ = at(ring + 1, col + 1), *t++ = at(ring, col + 1);
    }
    *t++ = int(perVertices - 1), *t++ = at(kSphereRings - 1, col + 1), *t++ = at(kSphereRings - 1, col);
  }
  const auto* p = static_cast<const ZUtils::Vector*>(positions->data);
  const auto* r = radii && radii->numElements == positions->numElements ? static_cast<const float*>(radii->data)
                                                                         : nullptr;
  for (int64_t i = 0; i < n; ++i) {
    const ZUtils::Vector centre = placement.point(p[i]);
    // The default radius is scaled by the placement just as a stored one is.
    const float radius = float((r ? r[i] : defaultRadius) * placement.radiusScale);
    for (int64_t k = 0; k < perVertices; ++k) {
      // Only the centre goes through the placement. The sphere stays round even under an uneven
      // scale, and so the unit vertices serve directly as its normals.
      vertices[int32_t(i * perVertices + k)] = centre + unit[k] * radius;
      normals[int32_t(i * perVertices + k)] = unit[k];
    }
    // The shared triangles are shifted by the sphere's first vertex: for particle 2 that is 84, so
    // index 1 becomes 85.
    for (int64_t k = 0; k < perTriangles * 3; ++k)
      faces[int32_t(i * perTriangles * 3 + k)] = int(i * perVertices + tri[k]);
  }
  // A particle's sphere moves whole, along its particle's motion.
  if (const ZUtils::MeshChannel* motion = sized(voxel, kParticleMotion, 12);
      motion && motion->numElements == positions->numElements) {
    const auto* m = static_cast<const ZUtils::Vector*>(motion->data);
    // One velocity per vertex, the particle's own repeated 42 times. It is placed as a vector,
    // since the placement's offset must not add to a displacement.
    desc.velocities = ZUtils::PtrArray<ZUtils::Vector>(vertices.count());
    for (int64_t i = 0; i < n; ++i)
      std::fill_n(desc.velocities.data() + i * perVertices, perVertices, placement.vector(m[i]));
  }
  desc.triangleCount = int32_t(n * perTriangles);
  GeometryChannel c;
  c.kind = GeometryChannel::kPositions;
  c.vertices = std::move(vertices);
  // Copied, not moved, because the normals channel below uses the same indices; the last use there
  // moves them.
  c.faces = faces;
  desc.channels.append(std::move(c));
  GeometryChannel shading;
  shading.kind = GeometryChannel::kNormals;
  shading.vertices = std::move(normals);
  shading.faces = std::move(faces);
  desc.channels.append(std::move(shading));
  return nullptr;
}

}  // namespace zvdx
