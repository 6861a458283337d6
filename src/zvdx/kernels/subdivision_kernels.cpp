/*
 * Splits each base triangle into a triangular grid that doubles its segments per level. Setup
 * decodes the root constants and buffers into one state, which the groups then only read. In pass
 * 0 a thread builds the new grid from the previous one, or from the base corners at level 0, by
 * copying old points and adding edge midpoints. In any other pass it writes the triangle list, and
 * only when the last-level flag is set. Levels must run in order, since each reads the vertices
 * that the one before it wrote.
 */
#include "zvdx/kernels/subdivision_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/d3d12/engine/kernel_blob.h"
#include "zvdx/kernels/displacement_grid.h"

namespace zvdx::kernels {
namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::ComputeGroup;
using d3d12::engine::ComputeKernel;
using d3d12::engine::KernelContext;
using d3d12::engine::KernelKind;
using d3d12::engine::ResourceView;

constexpr auto kSubdivisionBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kSubdivisionKernelName);

struct SubdivisionState {
  uint32_t triangles, previousLevel, last, pass, previousPoints, points, stride, w, uvOffset;
  bool hasNormal;
  Words base, baseTriangles, previous, indices, out;
};

// A vertex in decoded form; uv stays zero when the source has none.
struct Point {
  float p[3];
  float n[3];
  float uv[2];
};

void subdivisionSetup(const BindingContext& bindings, void* out) {
  auto* s = new (out) SubdivisionState{};
  const d3d12::engine::ConstantData c = bindings.constants(0, 0);
  s->triangles = c.load<uint32_t>(0);
  s->previousLevel = c.load<uint32_t>(4);
  s->last = c.load<uint32_t>(8);
  s->pass = c.load<uint32_t>(12);
  s->previousPoints = c.load<uint32_t>(16);
  s->points = c.load<uint32_t>(20);
  // At least 3, so that the three position floats of a vertex never reach into the next one.
  s->stride = std::max<uint32_t>(c.load<uint32_t>(24), 3);
  s->w = c.load<uint32_t>(28) == 6 ? 6 : 4;
  s->uvOffset = c.load<uint32_t>(32);
  // A UV that does not fit inside the vertex counts as absent: offset 7 with stride 8 would need a
  // ninth float.
  if (s->uvOffset + 2 > s->stride) s->uvOffset = 0;
  // Normals follow the position when the UV starts at 6, or without a UV
  // when the vertex is wide enough for them.
  s->hasNormal = s->uvOffset ? s->uvOffset >= 6 : s->stride >= 6;
  s->base = bufferWords(bindings.shaderResource(1, 0));
  s->baseTriangles = bufferWords(bindings.shaderResource(2, 0));
  s->previous = bufferWords(bindings.shaderResource(4, 0));
  s->indices = bufferWords(bindings.unorderedAccess(5, 0));
  s->out = bufferWords(bindings.unorderedAccess(6, 0));
}

// A zero, infinite or NaN length gives +z, so degenerate triangles and cancelling normals still
// yield a unit vector.
void normalise(float (&n)[3]) {
  const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (l > 0.0f && std::isfinite(l)) {
    for (float& x : n) x /= l;
  } else {
    n[0] = n[1] = 0.0f;
    n[2] = 1.0f;
  }
}

// The three corners of base triangle t at level 0.
void baseCorners(const SubdivisionState& s, uint64_t t, Point (&c)[3]) {
  for (int k = 0; k < 3; ++k) {
    // Widened to 64 bits before the multiplication, so a large index times the stride cannot wrap.
    const uint64_t v = uint64_t(s.baseTriangles.get(3 * t + k)) * s.stride;
    for (int a = 0; a < 3; ++a) c[k].p[a] = s.base.getFloat(v + a);
    for (int a = 0; a < 3; ++a) c[k].n[a] = s.hasNormal ? s.base.getFloat(v + 3 + a) : 0.0f;
    for (int a = 0; a < 2; ++a) c[k].uv[a] = s.uvOffset ? s.base.getFloat(v + s.uvOffset + a) : 0.0f;
  }
  // Without stored normals all three corners share the face normal e1 x e2. It is perpendicular to
  // the edges, so midpoint adds no bulge to them beyond rounding.
  if (!s.hasNormal) {
    const float e1[3] = {c[1].p[0] - c[0].p[0], c[1].p[1] - c[0].p[1], c[1].p[2] - c[0].p[2]};
    const float e2[3] = {c[2].p[0] - c[0].p[0], c[2].p[1] - c[0].p[1], c[2].p[2] - c[0].p[2]};
    float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                  e1[0] * e2[1] - e1[1] * e2[0]};
    normalise(n);
    for (Point& p : c) std::copy(n, n + 3, p.n);
  }
  // Stored normals may have any length, and the bulge in midpoint grows with its square, so they
  // are brought to unit length here.
  for (Point& p : c) normalise(p.n);
}

// Point local of triangle t on the previous grid. At level 0 the points are the corners themselves
// and no previous buffer is read; later each record is three position floats, a packed normal and,
// with w of 6, the UV.
Point previousPoint(const SubdivisionState& s, uint64_t t, uint64_t local, const Point (&corners)[3]) {
  if (s.previousLevel == 0) return corners[std::min<uint64_t>(local, 2)];
  const uint64_t v = (t * s.previousPoints + local) * s.w;
  Point p{};
  for (int a = 0; a < 3; ++a) p.p[a] = s.previous.getFloat(v + a);
  unpackNormal(s.previous.get(v + 3), p.n[0], p.n[1], p.n[2]);
  if (s.w == 6) {
    p.uv[0] = s.previous.getFloat(v + 4);
    p.uv[1] = s.previous.getFloat(v + 5);
  }
  return p;
}

// The new point halfway along an edge: the edge's cubic through its two
// end points, tangent to their normals (flat where the normals are
// perpendicular to the edge), so both triangles of a shared edge agree.
Point midpoint(const Point& a, const Point& b) {
  const float d[3] = {b.p[0] - a.p[0], b.p[1] - a.p[1], b.p[2] - a.p[2]};
  const float wa = d[0] * a.n[0] + d[1] * a.n[1] + d[2] * a.n[2];
  // Negated because the edge is seen from b: swapping the ends only swaps wa and wb, and the
  // midpoint stays the same.
  const float wb = -(d[0] * b.n[0] + d[1] * b.n[1] + d[2] * b.n[2]);
  Point m;
  for (int k = 0; k < 3; ++k) {
    // For a = (0, 0, 0), b = (2, 0, 0) and normals (-0.6, 0, 0.8) and (0.6, 0, 0.8), wa and wb are
    // both -1.2, so the midpoint rises from (1, 0, 0) to (1, 0, 0.24).
    m.p[k] = 0.5f * (a.p[k] + b.p[k]) - 0.125f * (wa * a.n[k] + wb * b.n[k]);
    m.n[k] = a.n[k] + b.n[k];
  }
  normalise(m.n);
  for (int k = 0; k < 2; ++k) m.uv[k] = 0.5f * (a.uv[k] + b.uv[k]);
  return m;
}

void writeVertices(const SubdivisionState& s, uint64_t t) {
  Point corners[3];
  if (s.previousLevel == 0) baseCorners(s, t, corners);
  const uint64_t sOld = uint64_t(1) << s.previousLevel, sNew = sOld * 2;
  // Every old point is read by up to seven new ones: decode each once when
  // the grid is small enough (levels up to 5 are).
  constexpr uint64_t kCached = 153;  // points of level 4
  Point cache[kCached];
  const uint64_t oldPoints = gridPoints(sOld);
  const bool cached = oldPoints <= kCached;
  if (cached)
    for (uint64_t k = 0; k < oldPoints; ++k) cache[k] = previousPoint(s, t, k, corners);
  // Reads an old grid point from the cache, or decodes it again on each use when the grid is too
  // large for it.
  const auto old = [&](uint64_t i, uint64_t j) {
    const uint64_t k = gridIndex(sOld, i, j);
    return cached ? cache[k] : previousPoint(s, t, k, corners);
  };
  // Parity tells where a new point lies: both even is an old point, one odd is the middle of an
  // edge along that axis, and both odd is the middle of a diagonal edge. From one segment to two,
  // new (1, 1) lies between old (1, 0) and old (0, 1).
  for (uint64_t j = 0; j <= sNew; ++j)
    for (uint64_t i = 0; i + j <= sNew; ++i) {
      Point p;
      if (i % 2 == 0 && j % 2 == 0)
        p = old(i / 2, j / 2);
      else if (j % 2 == 0)
        p = midpoint(old((i - 1) / 2, j / 2), old((i + 1) / 2, j / 2));
      else if (i % 2 == 0)
        p = midpoint(old(i / 2, (j - 1) / 2), old(i / 2, (j + 1) / 2));
      else
        p = midpoint(old((i + 1) / 2, (j - 1) / 2), old((i - 1) / 2, (j + 1) / 2));
      // Each base triangle owns s.points consecutive vertices, shared edges included, so threads
      // write disjoint ranges and need no synchronisation.
      const uint64_t v = (t * s.points + gridIndex(sNew, i, j)) * s.w;
      for (int a = 0; a < 3; ++a) s.out.set(v + a, floatBits(p.p[a]));
      s.out.set(v + 3, packNormal(p.n[0], p.n[1], p.n[2]));
      if (s.w == 6) {
        s.out.set(v + 4, floatBits(p.uv[0]));
        s.out.set(v + 5, floatBits(p.uv[1]));
      }
    }
}

void writeIndices(const SubdivisionState& s, uint64_t t) {
  const uint64_t seg = uint64_t(1) << (s.previousLevel + 1);
  // Each base triangle yields seg * seg triangles. With previousLevel 1 and t = 2, seg is 4, the
  // indices start at 2 * 16 * 3 = 96 and the 15-point grid at vertex 30.
  uint64_t out = t * seg * seg * 3;
  const uint64_t first = t * s.points;
  forEachGridTriangle(seg, [&](uint64_t a, uint64_t b, uint64_t c) {
    s.indices.set(out++, uint32_t(first + a));
    s.indices.set(out++, uint32_t(first + b));
    s.indices.set(out++, uint32_t(first + c));
  });
}

// Does nothing unless the point count matches the new level's grid, because that count spaces the
// triangles while the grid numbering places the points; a smaller one would make neighbours
// overlap.
void subdivisionGroup(const ComputeGroup& group, const KernelContext& context) {
  const SubdivisionState& s = context.stateAs<SubdivisionState>();
  // Levels past 15 overflow the 32-bit indices of one base triangle.
  if (s.previousLevel >= 15 || s.points != gridPoints(uint64_t(2) << s.previousLevel)) return;
  const uint64_t firstTriangle = uint64_t(group.groupId.x) * group.groupSize.x;
  // Drops the spare threads of the last group: with 100 triangles, group 1 handles 64 to 99.
  const uint64_t end = std::min<uint64_t>(firstTriangle + group.groupSize.x, s.triangles);
  for (uint64_t t = firstTriangle; t < end; ++t) {
    if (s.pass == 0)
      writeVertices(s, t);
    else if (s.last)
      writeIndices(s, t);
  }
}

const ComputeKernel kSubdivision{kSubdivisionKernelName,
                                 {kSubdivisionGroupSize, 1, 1},
                                 sizeof(SubdivisionState),
                                 &subdivisionSetup,
                                 &subdivisionGroup};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const std::byte> subdivisionShader() { return std::as_bytes(std::span(&kSubdivisionBlob, 1)); }

void registerSubdivisionKernels(d3d12::engine::KernelRegistry& registry) { registry.add(kSubdivision); }

}  // namespace zvdx::kernels
