/*
 * Subdivides base triangles into triangular grids and moves the grid points along the interpolated
 * normal by a constant or textured height. A setup step decodes the bindings into one
 * DisplaceState, which the launch indices then read while they share out the triangles. The
 * prepass writes a level and a size per triangle, the mesh kernel writes vertices, and the second
 * pass writes indices. The last two both place their output through layoutOf, so they must see the
 * same constants and records, or the indices miss their vertices.
 */
#include "zvdx/kernels/displacement_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/kernels/displacement_grid.h"
#include "zvdx/kernels/material_inputs_at.h"
#include "zvdx/kernels/records/displacement_constants.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/texture_fetch.h"

namespace zvdx::kernels {
namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::Format;
using d3d12::engine::ResourceView;
using d3d12::rt::ShaderContext;

// Bounds the work per base triangle: at 512 segments a grid has 262144 triangles and 131841
// points.
constexpr int64_t kMaxLevel = 512;
constexpr uint32_t kRecordWords = 3;  // per base triangle in the prepass buffer
constexpr uint32_t kBRDFRegister = 23, kNodeRegister = 24;  // the material tables of the scene
constexpr int32_t kNoMaterial = 0x7FFFFFFF;

// Starts zeroed and is filled once by displaceSetup; the per-triangle functions take it as const
// and write only through the Words views.
struct DisplaceState {
  DisplacementConstants c;
  bool valid;
  uint32_t stride;       // floats per base vertex
  uint64_t triangles;    // base triangles the passes visit
  float height;          // along the normal, object units before the axis scales
  const HLSLBRDFData* texture;  // the displacement texture-only record; null: the constant height
  const int32_t* nodeWords;
  uint32_t nodeWordCount;
  float axisFactor[3];   // object units per world unit along each axis
  double meanPerimeter;  // world units, prepass only
  Words vertices, baseTriangles, outVertices, outIndices, prepass, baseIndices;
};

// The state is built by placement new in raw storage, so dropping that storage without a
// destructor call must lose nothing.
static_assert(std::is_trivially_destructible_v<DisplaceState>);

// After baseTriangle the normal is of unit length and the UV already carries the constants' scale.
struct Corner {
  float p[3];
  float n[3];
  float uv[2];
};

// Reads go through Words, so an index or vertex beyond its buffer yields zeros instead of a stray
// read.
void baseTriangle(const DisplaceState& s, uint64_t t, Corner (&c)[3]) {
  for (int k = 0; k < 3; ++k) {
    const uint64_t v = uint64_t(s.baseTriangles.get(3 * t + k)) * s.stride;
    for (int a = 0; a < 3; ++a) c[k].p[a] = s.vertices.getFloat(v + a);
    for (int a = 0; a < 3; ++a) c[k].n[a] = s.stride >= 6 ? s.vertices.getFloat(v + 3 + a) : 0.0f;
  }
  // The face normal is the normalized cross product of two edges, and follows the winding. A
  // degenerate or non-finite triangle gets (0, 0, 1), which avoids a division by zero.
  const float e1[3] = {c[1].p[0] - c[0].p[0], c[1].p[1] - c[0].p[1], c[1].p[2] - c[0].p[2]};
  const float e2[3] = {c[2].p[0] - c[0].p[0], c[2].p[1] - c[0].p[1], c[2].p[2] - c[0].p[2]};
  float f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  if (fl > 0.0f && std::isfinite(fl))
    for (float& x : f) x /= fl;
  else
    f[0] = f[1] = 0.0f, f[2] = 1.0f;
  // The vertex's words after its position are a normal when they are a
  // unit vector; otherwise (no normals, UVs there) the face normal is used.
  // The primary UV set follows the normal, or the position without one.
  for (int k = 0; k < 3; ++k) {
    Corner& x = c[k];
    const float l = std::sqrt(x.n[0] * x.n[0] + x.n[1] * x.n[1] + x.n[2] * x.n[2]);
    // Decided per vertex. A stride below 6 left zeros here, and a NaN length fails the comparison,
    // so both take the face normal.
    const bool normal = std::fabs(l - 1.0f) < 1e-3f;
    if (normal)
      for (float& a : x.n) a /= l;
    else
      std::copy(f, f + 3, x.n);
    // With a stride of 8 and a unit normal the UV is words 6 and 7; with a stride of 5 it is words
    // 3 and 4. A stride too short for both words gives (0, 0).
    const uint32_t uv = normal ? 6 : 3;
    const uint64_t v = uint64_t(s.baseTriangles.get(3 * t + k)) * s.stride;
    for (int a = 0; a < 2; ++a)
      x.uv[a] = s.stride >= uv + 2 ? s.vertices.getFloat(v + uv + a) * s.c.uvwScale[a] : 0.0f;
  }
}

// Only edge differences are transformed, so the nine words of the linear part suffice and
// translation plays no role. A 3-4-5 triangle under a uniform scale of 2 gives 24. A non-finite
// sum becomes 0, which keeps one broken triangle from spoiling the mean.
double worldPerimeter(const DisplaceState& s, const Corner (&c)[3]) {
  const float* m = s.c.nearestMatrix;  // column by column
  double sum = 0.0;
  for (int e = 0; e < 3; ++e) {
    const Corner &a = c[e], &b = c[(e + 1) % 3];
    const double d[3] = {double(b.p[0]) - a.p[0], double(b.p[1]) - a.p[1], double(b.p[2]) - a.p[2]};
    double w[3];
    for (int r = 0; r < 3; ++r) w[r] = m[r] * d[0] + m[3 + r] * d[1] + m[6 + r] * d[2];
    sum += std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  }
  return std::isfinite(sum) ? sum : 0.0;
}

// h = amount x v + shift for texture value v, clamped to the displaced z
// range when it is not empty.
float heightOf(const DisplaceState& s, float v) {
  // With amount 2, shift -0.5 and v 0.75 the height is 1.0; a range of 0 to 0.8 cuts it to 0.8.
  // NaN passes through the clamp, hence the final test.
  float h = s.c.amount * v + s.c.shift;
  if (s.c.rangeLo[2] < s.c.rangeHi[2]) h = std::clamp(h, s.c.rangeLo[2], s.c.rangeHi[2]);
  return std::isfinite(h) ? h : 0.0f;
}

void displaceSetup(const BindingContext& bindings, void* out, bool prepass) {
  auto* s = new (out) DisplaceState{};
  const d3d12::engine::ConstantData record = bindings.constants(127, 0);
  s->c = record.bound() ? record.load<DisplacementConstants>(0) : DisplacementConstants{};
  s->vertices = typedWords(bindings.shaderResource(128, 0));
  s->baseTriangles = typedWords(bindings.shaderResource(129, 0));
  s->outVertices = typedWords(bindings.unorderedAccess(132, 0));
  s->outIndices = typedWords(bindings.unorderedAccess(133, 0));
  s->prepass = typedWords(bindings.unorderedAccess(134, 0));
  s->baseIndices = typedWords(bindings.unorderedAccess(135, 0));
  // At least the three position words; a negative or smaller stride in the constants is raised to
  // 3.
  s->stride = std::max<uint32_t>(uint32_t(std::max(s->c.vertexStride, 0)), 3);
  s->triangles = std::min<uint64_t>(uint64_t(std::max(s->c.baseTriangles, 0)), s->baseTriangles.count / 3);
  // overTriangles does nothing without this, and the mean below relies on it for a triangle count
  // above zero.
  s->valid = record.bound() && s->vertices.count && s->triangles;

  s->height = heightOf(*s, kConstantDisplacementTexture);
  // The mesh material's displacement record (~position in the BRDF table).
  const int32_t m = s->c.textureMaterial;
  const ResourceView brdfs = bindings.shaderResource(kBRDFRegister, 0);
  // Records are named by complement: -1 is record 0 and -3 is record 2. The stride and count tests
  // keep the pointer inside the table; when one fails, texture stays null and the constant height
  // applies.
  if (m != kNoMaterial && m < 0 && brdfs.bound() && brdfs.kind == d3d12::engine::ViewKind::Buffer &&
      brdfs.stride == sizeof(HLSLBRDFData) && uint64_t(~m) < std::min<uint64_t>(brdfs.numElements, brdfs.size / sizeof(HLSLBRDFData)))
    s->texture = reinterpret_cast<const HLSLBRDFData*>(brdfs.data) + ~m;
  const ResourceView nodes = bindings.shaderResource(kNodeRegister, 0);
  if (nodes.bound() && nodes.kind == d3d12::engine::ViewKind::Buffer && nodes.stride == 4) {
    s->nodeWords = reinterpret_cast<const int32_t*>(nodes.data);
    s->nodeWordCount = uint32_t(std::min<uint64_t>({nodes.numElements, nodes.size / 4, 0xFFFFFFFFu}));
  }
  for (int i = 0; i < 3; ++i) {
    // The sign is dropped, so a mirrored axis does not reverse the displacement, and a zero or
    // non-finite scale leaves the axis unscaled.
    const float f = std::fabs(s->c.inverseAxisScale[i]);
    s->axisFactor[i] = std::isfinite(f) && f > 0.0f ? f : 1.0f;
  }

  // Every launch index needs the mean over all triangles, so it is taken here before any of them
  // runs. The mesh passes do not use it and skip the loop.
  if (prepass && s->valid) {
    double sum = 0.0;
    for (uint64_t t = 0; t < s->triangles; ++t) {
      Corner c[3];
      baseTriangle(*s, t, c);
      sum += worldPerimeter(*s, c);
    }
    s->meanPerimeter = sum / double(s->triangles);
  }
}

void prepassSetup(const BindingContext& b, void* out) { displaceSetup(b, out, true); }
void meshSetup(const BindingContext& b, void* out) { displaceSetup(b, out, false); }

// Segments per edge of triangle t and where its vertices and triangles go.
struct Layout {
  int64_t level;
  uint64_t firstTriangle;
  uint64_t firstVertex;
};

Layout layoutOf(const DisplaceState& s, uint64_t t) {
  // Uniform grids need no records, as offsets are multiples of the grid size: with 4 segments,
  // triangle 3 starts at output triangle 48 and vertex 45.
  if (s.c.segments > 0) {
    const int64_t L = std::min<int64_t>(s.c.segments, kMaxLevel);
    return {L, t * uint64_t(L * L), t * gridPoints(uint64_t(L))};
  }
  // Here the words mean level, first triangle and first vertex. prepassTriangle leaves the level
  // shifted up by 16, the perimeter and 0, so the records must be converted between the passes.
  // Level 0 or below means no output for the triangle.
  const int64_t level = std::clamp<int64_t>(int32_t(s.prepass.get(kRecordWords * t)), 0, kMaxLevel);
  return {level, s.prepass.get(kRecordWords * t + 1), s.prepass.get(kRecordWords * t + 2)};
}

template <void (*Work)(const DisplaceState&, uint64_t, ShaderContext&)>
void overTriangles(ShaderContext& context) {
  const DisplaceState& s = context.stateAs<DisplaceState>();
  if (!s.valid) return;
  // Each launch column takes every step-th triangle: at a width of 64, index 5 handles 5, 69, 133
  // and so on. This covers all triangles even when the launch is narrower than their count.
  const uint64_t step = std::max<uint32_t>(context.launchDimensions().x, 1);
  for (uint64_t t = context.launchIndex().x; t < s.triangles; t += step) Work(s, t, context);
}

// The level of a triangle: the uniform level the host chose for the
// geometry (word 40), scaled by the triangle's world-space size against the
// geometry's mean, so that large triangles get more segments.
void prepassTriangle(const DisplaceState& s, uint64_t t, ShaderContext&) {
  Corner c[3];
  baseTriangle(s, t, c);
  const double perimeter = worldPerimeter(s, c);
  const double uniform = std::max(1, s.c.segments);
  // Never below 1, so the clamp's bounds stay ordered, and never above 512, so the level fits the
  // 16 bits it is stored in.
  const double cap = std::clamp<int64_t>(s.c.maxUniformLevel, 1, kMaxLevel);
  // Rounds to the nearest level: uniform 8 with a perimeter of 3 against a mean of 2 gives 12.
  // When every perimeter is 0 the mean is no use as a divisor and the uniform level stands.
  double level = s.meanPerimeter > 0.0 ? std::trunc(uniform * perimeter / s.meanPerimeter + 0.5) : uniform;
  level = std::clamp(level, 1.0, cap);
  // The level goes to bytes 2 and 3 of the record's first word.
  s.prepass.set(kRecordWords * t, uint32_t(uint16_t(int16_t(level))) << 16);
  s.prepass.set(kRecordWords * t + 1, floatBits(float(perimeter)));
  s.prepass.set(kRecordWords * t + 2, 0);
}

// The height at a grid point: the displacement record's texture there,
// through the same evaluation as the materials' inputs.
class PointHeight {
 public:
  PointHeight(const DisplaceState& s, ShaderContext& context)
      : m_state(s), m_fetch(context.bindings()), m_inputs(context, s.nodeWords, s.nodeWordCount, &m_fetch) {}

  float at(const float (&p)[3], const float (&n)[3], float u, float v) {
    if (!m_state.texture) return m_state.height;
    SurfaceHit point;
    point.position = {p[0], p[1], p[2]};
    point.normal = {n[0], n[1], n[2]};
    point.uvSets = 1;
    point.uv[0][0] = u;
    point.uv[0][1] = v;
    return heightOf(m_state, m_inputs.textureValue(point, *m_state.texture));
  }

 private:
  const DisplaceState& m_state;
  // Must stay declared before m_inputs, whose constructor receives its address.
  TextureFetcher m_fetch;
  MaterialInputsAt m_inputs;
};

void meshTriangle(const DisplaceState& s, uint64_t t, ShaderContext& context) {
  const Layout l = layoutOf(s, t);
  if (l.level < 1) return;
  Corner c[3];
  baseTriangle(s, t, c);
  PointHeight height(s, context);
  const uint64_t L = uint64_t(l.level);
  for (uint64_t j = 0; j <= L; ++j)
    for (uint64_t i = 0; i + j <= L; ++i) {
      // Barycentric weights of corners 1, 2 and 0: with L = 4, point (1, 2) has a = 0.25, b = 0.5
      // and w0 = 0.25.
      const float a = float(i) / float(L), b = float(j) / float(L), w0 = 1.0f - a - b;
      float p[3], n[3];
      for (int k = 0; k < 3; ++k) {
        p[k] = w0 * c[0].p[k] + a * c[1].p[k] + b * c[2].p[k];
        n[k] = w0 * c[0].n[k] + a * c[1].n[k] + b * c[2].n[k];
      }
      // Blending unit normals shortens them, which would shrink the displacement. Opposed normals
      // can cancel to zero; the point then stays in place and packNormal supplies its fallback.
      const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (nl > 0.0f && std::isfinite(nl))
        for (float& x : n) x /= nl;
      const float h = height.at(p, n, w0 * c[0].uv[0] + a * c[1].uv[0] + b * c[2].uv[0],
                                w0 * c[0].uv[1] + a * c[1].uv[1] + b * c[2].uv[1]);
      // An output vertex is four words, three of position and one of packed normal. Each base
      // triangle owns its whole grid, so points on shared edges are written once per triangle.
      const uint64_t v = (l.firstVertex + gridIndex(L, i, j)) * 4;
      for (int k = 0; k < 3; ++k) s.outVertices.set(v + k, floatBits(p[k] + n[k] * h * s.axisFactor[k]));
      // This is the interpolated normal of the base surface, not that of the displaced one.
      s.outVertices.set(v + 3, packNormal(n[0], n[1], n[2]));
    }
}

void pass2Triangle(const DisplaceState& s, uint64_t t, ShaderContext&) {
  const Layout l = layoutOf(s, t);
  if (l.level < 1) return;
  uint64_t out = l.firstTriangle;
  // With per-triangle levels the base triangle cannot be computed from an output index, so it is
  // stored. At a uniform level L it is the index divided by L * L.
  const bool baseIndices = s.c.segments <= 0;
  forEachGridTriangle(uint64_t(l.level), [&](uint64_t a, uint64_t b, uint64_t c) {
    // Grid indices are local to the triangle; adding firstVertex makes them point at what
    // meshTriangle wrote.
    s.outIndices.set(3 * out, uint32_t(l.firstVertex + a));
    s.outIndices.set(3 * out + 1, uint32_t(l.firstVertex + b));
    s.outIndices.set(3 * out + 2, uint32_t(l.firstVertex + c));
    if (baseIndices) s.baseIndices.set(out, uint32_t(t));
    ++out;
  });
}

const d3d12::rt::RayGenerationKernel kPrepass{kDisplacePrepassKernelName, sizeof(DisplaceState),
                                              &prepassSetup, &overTriangles<prepassTriangle>};
const d3d12::rt::RayGenerationKernel kMesh{kDisplaceMeshKernelName, sizeof(DisplaceState), &meshSetup,
                                           &overTriangles<meshTriangle>};
const d3d12::rt::RayGenerationKernel kPass2{kDisplaceMeshPass2KernelName, sizeof(DisplaceState), &meshSetup,
                                            &overTriangles<pass2Triangle>};

}  // namespace

void registerDisplacementKernels(d3d12::engine::KernelRegistry& registry) {
  d3d12::rt::registerRayTracingKernel(registry, kPrepass);
  d3d12::rt::registerRayTracingKernel(registry, kMesh);
  d3d12::rt::registerRayTracingKernel(registry, kPass2);
}

}  // namespace zvdx::kernels
