/*
 * Checks the ray tracer by building small scenes, tracing rays through them and comparing the
 * recorded hits and misses. Some tests use distances, indices and flags worked out by hand. Others
 * use seeded random scenes and compare two ways to the same answer: packets against single rays, a
 * reused query against a fresh trace, or the tracer against a brute-force search. The fixture
 * supplies the structure builder, a recording dispatcher and the current top level. Dispatcher
 * hooks hold pointers or references to test data, so that data must outlive the traces that use
 * it.
 */
#include "platform/d3d12/raytracing/trace_ray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "platform/d3d12/raytracing/recording_dispatcher.h"
#include "platform/d3d12/raytracing/test_gpu_memory.h"

namespace d3d12::rt::test {
namespace {

constexpr uint32_t kFront = kHitKindTriangleFrontFace;
constexpr uint32_t kBack = kHitKindTriangleBackFace;

// A triangle in the plane z covering the xy origin; `facingMinusZ` winds it so that its
// front face looks towards -z (a ray going +z sees it clockwise).
Mesh plane(float z, bool facingMinusZ) {
  // The origin is well inside the triangle, at barycentrics 0.25 and 0.25: -1 + 0.25 * 4 = 0 on
  // both axes.
  Mesh m{{-1, -1, z, 3, -1, z, -1, 3, z}, {0, 1, 2}};
  if (facingMinusZ) m.indices = {0, 2, 1};
  return m;
}

// Twelve triangles of the box [-1, 1]^3, wound so the front faces look outwards.
Mesh cube() {
  Mesh m;
  // The bits of the index choose the signs: vertex 5 is binary 101, so it is (1, -1, 1).
  for (int i = 0; i < 8; ++i) {
    m.vertices.push_back(i & 1 ? 1.0f : -1.0f);
    m.vertices.push_back(i & 2 ? 1.0f : -1.0f);
    m.vertices.push_back(i & 4 ? 1.0f : -1.0f);
  }
  // Quads listed counter-clockwise seen from outside; front faces are clockwise from
  // outside, so each triangle is emitted reversed.
  const int quads[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                           {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  for (const auto& q : quads) {
    // Splits quad (a, b, c, d) into (a, c, b) and (a, d, c). The first quad, {0, 2, 6, 4}, gives
    // 0, 6, 2 and 0, 4, 6, so a face owns two consecutive primitive indices.
    for (int idx : {q[0], q[2], q[1], q[0], q[3], q[2]}) m.indices.push_back(uint32_t(idx));
  }
  return m;
}

class TraceRayTest : public ::testing::Test {
 protected:
  // One identity instance over a bottom level of `geometries`.
  const AccelerationStructure* scene(const std::vector<GeometryDesc>& geometries,
                                     uint32_t instanceFlags = 0) {
    const GpuVirtualAddress b = s.blas(geometries);
    // Shared ownership in the fixture keeps the raw pointer usable after this call. The next call
    // replaces it, so finish with one scene before making another.
    m_tlas = s.at(s.tlas({instance(b, 0, 0xFF, 0, instanceFlags)}));
    return m_tlas.get();
  }

  StructureBuilder s;
  RecordingDispatcher d;
  std::shared_ptr<AccelerationStructure> m_tlas;
};

TEST_F(TraceRayTest, Triangle_HitGivesExactDistanceBarycentricsAndFacing) {
  // The world triangle (0,0,2) (1,0,2) (0,1,2), given in four layouts.
  struct Layout {
    const char* name;
    uint32_t indexFormat;
    uint32_t stride;
    bool transform;
  };
  const Layout layouts[] = {
      {"R32 indices, packed", Format::R32_UInt, 12, false},
      {"R16 indices, stride 16", Format::R16_UInt, 16, false},
      {"no indices, stride 24", Format::Unknown, 24, false},
      {"transform moves and scales", Format::R32_UInt, 12, true},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    // The transformed layout stores the triangle halved in x and at z = 0. The matrix doubles x
    // and adds 2 to z, which gives back the same world triangle, so one set of expectations serves
    // all four layouts.
    const float z = l.transform ? 0.0f : 2.0f, sx = l.transform ? 0.5f : 1.0f;
    const float corners[3][3] = {{0, 0, z}, {sx, 0, z}, {0, 1, z}};
    // Strides count bytes and the vector counts floats: stride 16 gives 12 floats, of which every
    // fourth stays at -7.
    std::vector<float> vb(3 * l.stride / 4, -7.0f);  // padding that must not be read as vertices
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 3; ++k) vb[v * l.stride / 4 + k] = corners[v][k];
    GeometryDesc g{};
    g.type = GeometryType::Triangles;
    g.flags = GeometryFlag::Opaque;
    g.triangles.vertexFormat = Format::R32G32B32_Float;
    g.triangles.indexFormat = l.indexFormat;
    g.triangles.vertexCount = 3;
    g.triangles.vertexBuffer = {s.gpu.upload(vb), l.stride};
    // Format::Unknown takes neither branch: no index buffer is given, and the three vertices form
    // the triangle in their stored order.
    if (l.indexFormat == Format::R32_UInt) {
      g.triangles.indexCount = 3;
      g.triangles.indexBuffer = s.gpu.upload(std::vector<uint32_t>{0, 1, 2});
    } else if (l.indexFormat == Format::R16_UInt) {
      g.triangles.indexCount = 3;
      g.triangles.indexBuffer = s.gpu.upload(std::vector<uint16_t>{0, 1, 2});
    }
    if (l.transform) {
      // Three rows of four, with the translation in the fourth column.
      const std::vector<float> m{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2};  // x * 2, z + 2
      g.triangles.transform3x4 = s.gpu.upload(m);
    }
    const AccelerationStructure* tlas = scene({g});

    // The point (0.25, 0.5) is v0 + 0.25 * (v1 - v0) + 0.5 * (v2 - v0), so U weighs the second
    // vertex and V the third.
    TraceResult up = trace(tlas, {}, makeRay(0.25f, 0.5f, 0, 0, 0, 1), d);
    ASSERT_TRUE(up.hit);
    EXPECT_FLOAT_EQ(up.h.rayTCurrent, 2.0f);
    EXPECT_FLOAT_EQ(up.h.barycentricU(), 0.25f);
    EXPECT_FLOAT_EQ(up.h.barycentricV(), 0.5f);
    EXPECT_EQ(up.h.hitKind, kBack);  // counter-clockwise seen from below
    EXPECT_EQ(up.h.primitiveIndex, 0u);

    // From z = 4 the plane is again 2 away but is seen from its other side, so the distance stays
    // and the facing changes.
    TraceResult down = trace(tlas, {}, makeRay(0.25f, 0.5f, 4, 0, 0, -1), d);
    ASSERT_TRUE(down.hit);
    EXPECT_FLOAT_EQ(down.h.rayTCurrent, 2.0f);
    EXPECT_EQ(down.h.hitKind, kFront);

    // 0.75 + 0.5 exceeds 1, so this point is past the slanted edge. The next two rays would hit at
    // t = 2, but their intervals end at 1.5 or start at 2.5.
    EXPECT_TRUE(trace(tlas, {}, makeRay(0.75f, 0.5f, 0, 0, 0, 1), d).missed);  // outside the triangle
    EXPECT_TRUE(trace(tlas, {}, makeRay(0.25f, 0.5f, 0, 0, 0, 1, 0, 1.5f), d).missed);  // beyond TMax
    EXPECT_TRUE(trace(tlas, {}, makeRay(0.25f, 0.5f, 0, 0, 0, 1, 2.5f), d).missed);     // before TMin
  }
}

TEST_F(TraceRayTest, Box_ClosestFaceIsHitFrontOutsideBackInside) {
  const Mesh box = cube();
  const AccelerationStructure* tlas = scene({s.triangles(box)});
  const struct {
    RayDesc ray;
    // Measured in multiples of the direction, not in length: from z = 5 with direction -2 the face
    // at z = 1 is 4 units away, so t is 2.
    float t;
    uint32_t kind;
    float normalAxis[3];  // the face's outward axis
  } cases[] = {
      {makeRay(0.1f, 0.2f, -5, 0, 0, 1), 4.0f, kFront, {0, 0, -1}},
      {makeRay(0.1f, 0.2f, 5, 0, 0, -2), 2.0f, kFront, {0, 0, 1}},
      {makeRay(-3, 0.5f, 0.25f, 1, 0, 0), 2.0f, kFront, {-1, 0, 0}},
      {makeRay(0.3f, 9, -0.4f, 0, -1, 0), 8.0f, kFront, {0, 1, 0}},
      {makeRay(0.1f, 0.2f, 0, 0, 0, 1), 1.0f, kBack, {0, 0, 1}},  // from inside
      {makeRay(0, 0, 0, -0.5f, 0, 0), 2.0f, kBack, {-1, 0, 0}},
  };
  // The last ray leaves the centre exactly through the diagonal shared by the two triangles of the
  // -x face. Either may be reported, so the checks below ask for the face and not for a primitive
  // index.
  for (const auto& c : cases) {
    const TraceResult r = trace(tlas, {}, c.ray, d);
    ASSERT_TRUE(r.hit);
    EXPECT_FLOAT_EQ(r.h.rayTCurrent, c.t);
    EXPECT_EQ(r.h.hitKind, c.kind);
    // The hit triangle lies in the expected face.
    for (int k = 0; k < 3; ++k) {
      // Only the axis normal to the face says anything: there, each corner of the hit triangle
      // must have the coordinate -1 or 1 that the outward axis has.
      if (c.normalAxis[k] == 0) continue;
      for (int v = 0; v < 3; ++v)
        EXPECT_EQ(box.vertices[3 * box.indices[3 * r.h.primitiveIndex + v] + k], c.normalAxis[k]);
    }
  }
}

TEST_F(TraceRayTest, Procedural_SphereIntersectionCommitsReportedHit) {
  // Box 0 is inactive (NaN) but still counts in primitive indices.
  const float nan = NAN;
  // Box 1 spans z from 4 to 6, so its sphere has centre (0, 0, 5) and radius 1, and a ray from the
  // origin enters it at t = 4.
  const std::vector<float> boxes{nan, 0, 0, 1, 1, 1, -1, -1, 4, 1, 1, 6};
  const AccelerationStructure* tlas = scene({s.boxes(boxes)});
  // The program looks up the box by primitive index. If the inactive box were dropped from the
  // numbering, the active one would be reported as 0 and the program would read the NaN box.
  d.onIntersection = SphereFor{&boxes};

  const TraceResult outside = trace(tlas, {}, makeRay(0, 0, 0, 0, 0, 1), d);
  ASSERT_TRUE(outside.hit);
  EXPECT_FLOAT_EQ(outside.h.rayTCurrent, 4.0f);
  EXPECT_EQ(outside.h.primitiveIndex, 1u);
  EXPECT_EQ(outside.h.geometryIndex, 0u);
  EXPECT_EQ(outside.h.hitKind, 7u);
  float normal[3];
  // The three floats reported by the program come back as its attributes. At t = 4 the z component
  // is (-5 + 4) / 1 = -1.
  std::memcpy(normal, outside.h.attributes, sizeof normal);
  EXPECT_EQ(normal[2], -1.0f);

  // From the centre the near root is behind TMin; the far one is taken.
  const TraceResult inside = trace(tlas, {}, makeRay(0, 0, 5, 0, 0, 1), d);
  ASSERT_TRUE(inside.hit);
  // The roots are -1 and 1, and TMin is 0.
  EXPECT_FLOAT_EQ(inside.h.rayTCurrent, 1.0f);

  // Through a corner of the box: the program runs, reports nothing, the ray misses.
  d.intersectionCalls = 0;
  // At (0.95, 0.95) the ray is within the box but about 1.34 from the axis through the sphere's
  // centre, which is more than the radius of 1.
  EXPECT_TRUE(trace(tlas, {}, makeRay(0.95f, 0.95f, 0, 0, 0, 1), d).missed);
  // A lower bound is enough: what matters is that the box was offered to the program.
  EXPECT_GE(d.intersectionCalls, 1);
  d.intersectionCalls = 0;
  EXPECT_TRUE(trace(tlas, {}, makeRay(3, 3, 0, 0, 0, 1), d).missed);
  // x = 3 is outside the box, which reaches only to 1, so the program must not run at all.
  EXPECT_EQ(d.intersectionCalls, 0);
}

TEST_F(TraceRayTest, Procedural_ReportHitOutsideRangeIsRefused) {
  const std::vector<float> boxes{-1, -1, -1, 1, 1, 1};
  const AccelerationStructure* tlas = scene({s.boxes(boxes)});
  std::vector<bool> accepted;
  d.onIntersection = [&](const HitState& c, IntersectionReporter& rep) {
    // The five reports are made in one call, so the exact comparison below also requires that the
    // program runs just once for the box.
    for (float t : {0.5f, 20.0f, 3.0f, 4.0f, 2.5f}) accepted.push_back(rep.reportHit(t, 1, nullptr, 0));
  };
  // The box covers t from 3 to 5, yet the report at 2.5 is expected to be accepted. The limits are
  // the ray's TMin and the closest hit committed so far, not the extent of the box.
  const TraceResult r = trace(tlas, {}, makeRay(0, 0, -4, 0, 0, 1, 1.0f, 10.0f), d);
  // Below TMin, above TMax, accepted, farther than the committed 3, nearer.
  EXPECT_EQ(accepted, (std::vector<bool>{false, false, true, false, true}));
  ASSERT_TRUE(r.hit);
  EXPECT_FLOAT_EQ(r.h.rayTCurrent, 2.5f);
}

TEST_F(TraceRayTest, Instances_TransformIdMaskAndContributionReachTheHit) {
  const GpuVirtualAddress tri =
      s.blas(std::vector<GeometryDesc>{s.triangles({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}})});
  // far scales by 2 and moves by (10, 0, 5); near maps x to 11 - x and moves z by 3. A ray along
  // +z at (10.5, 0.5) crosses both, near at t = 3 and far at t = 5.
  InstanceDesc far = instance(tri, 7, 0x01, 20);
  const float farTransform[3][4] = {{2, 0, 0, 10}, {0, 2, 0, 0}, {0, 0, 2, 5}};
  std::memcpy(far.transform, farTransform, sizeof farTransform);
  InstanceDesc near = instance(tri, 0xABCDEF, 0x02, 40);
  const float nearTransform[3][4] = {{-1, 0, 0, 11}, {0, 1, 0, 0}, {0, 0, 1, 3}};  // mirrored in x
  std::memcpy(near.transform, nearTransform, sizeof nearTransform);
  // Has no bottom level but keeps its place in the numbering, so near is still instance 2.
  InstanceDesc none = instance(0, 1, 0xFF, 60);
  // A mask of 0 shares no bit with any ray mask. This instance coincides with near, so it would
  // compete for the same hit if its mask were not applied.
  InstanceDesc masked = instance(tri, 2, 0x00, 80);
  std::memcpy(masked.transform, nearTransform, sizeof nearTransform);
  const auto tlas = s.at(s.tlas({none, far, near, masked}));
  ASSERT_TRUE(tlas);

  const RayDesc ray = makeRay(10.5f, 0.5f, 0, 0, 0, 1);
  // Record 41 is the ray contribution 1, plus multiplier 10 times geometry 0, plus the instance
  // contribution 40.
  const TraceResult r = trace(tlas.get(), {0, 0xFF, 1, 10, 0}, ray, d);
  ASSERT_TRUE(r.hit);
  EXPECT_EQ(r.h.instanceIndex, 2u);
  EXPECT_EQ(r.h.instanceId, 0xABCDEFu);
  EXPECT_EQ(r.h.hitGroupIndex, 41u);
  EXPECT_FLOAT_EQ(r.h.rayTCurrent, 3.0f);
  EXPECT_EQ(r.h.hitKind, kBack);  // facing is decided in object space: the mirror changes nothing
  // 11 - 10.5 = 0.5. With y also at 0.5 the point lies on the edge where U + V = 1, which has to
  // count as a hit.
  EXPECT_FLOAT_EQ(r.h.objectRayOrigin[0], 0.5f);
  EXPECT_FLOAT_EQ(r.h.objectRayOrigin[2], -3.0f);
  EXPECT_EQ(r.h.objectRayDirection[2], 1.0f);
  EXPECT_FLOAT_EQ(r.h.worldRayOrigin[0], 10.5f);
  // Element 3 is the x translation of the first row. Mapping x to 11 - x is its own inverse, so
  // the inverse matrix also carries -1 and 11.
  EXPECT_EQ(r.h.objectToWorld[3], 11.0f);
  EXPECT_EQ(r.h.worldToObject[0], -1.0f);
  EXPECT_EQ(r.h.worldToObject[3], 11.0f);

  // Mask 0x01 leaves far as the only instance that can be hit. Its object-space ray starts at x
  // (10.5 - 10) / 2 = 0.25 and z (0 - 5) / 2 = -2.5 with direction 0.5. The direction is not
  // normalised again, so t is 5 in both spaces.
  const TraceResult masked1 = trace(tlas.get(), {0, 0x01, 0, 0, 0}, ray, d);
  ASSERT_TRUE(masked1.hit);
  EXPECT_EQ(masked1.h.instanceIndex, 1u);
  EXPECT_EQ(masked1.h.instanceId, 7u);
  EXPECT_EQ(masked1.h.hitGroupIndex, 20u);
  EXPECT_FLOAT_EQ(masked1.h.rayTCurrent, 5.0f);
  EXPECT_FLOAT_EQ(masked1.h.objectRayOrigin[0], 0.25f);
  EXPECT_FLOAT_EQ(masked1.h.objectRayOrigin[2], -2.5f);
  EXPECT_EQ(masked1.h.objectRayDirection[2], 0.5f);
  EXPECT_FLOAT_EQ(masked1.h.barycentricU(), 0.25f);
  EXPECT_FLOAT_EQ(masked1.h.barycentricV(), 0.25f);

  // Among the instances that have a bottom level none has bit 2 in its mask. A ray mask of 0,
  // tested next, matches nothing at all.
  EXPECT_TRUE(trace(tlas.get(), {0, 0x04, 0, 0, 0}, ray, d).missed);
  EXPECT_TRUE(trace(tlas.get(), {0, 0x00, 0, 0, 0}, ray, d).missed);
}

TEST_F(TraceRayTest, HitGroupIndex_IsRayPlusMultiplierTimesGeometryPlusInstance) {
  std::vector<GeometryDesc> geometries;
  for (int g = 0; g < 3; ++g) {
    // The geometries stand 10 apart in x, so the x of a ray chooses the geometry index it hits.
    const float x = 10.0f * g;
    geometries.push_back(s.triangles({{x, 0, 1, x + 1, 0, 1, x, 1, 1}, {0, 1, 2}}));
  }
  const GpuVirtualAddress b = s.blas(geometries);
  const struct {
    // Worked out: 1 + 10 * 2 + 40 = 61. 0x13 counts as 3, so 3 + 10 * 1 = 13. 0x1A counts as 10,
    // so 2 + 10 * 2 + 5 = 27. The last sum, 0x100001D, is wider than the 24 bits of an instance
    // contribution, so the result must not be cut to that width.
    uint32_t rayContribution, multiplier, geometry, instanceContribution, expected;
  } cases[] = {
      {0, 0, 2, 0, 0},
      {1, 10, 2, 40, 61},
      {4, 10, 1, 0, 14},
      {0x13, 10, 1, 0, 13},  // only 4 bits of the ray contribution count
      {2, 0x1A, 2, 5, 27},   // and of the multiplier
      {15, 15, 2, 0xFFFFF0, 0xFFFFF0 + 45},
  };
  for (const auto& c : cases) {
    const auto tlas = s.at(s.tlas({instance(b, 0, 0xFF, c.instanceContribution)}));
    const TraceRayParams p{0, 0xFF, c.rayContribution, c.multiplier, 0};
    const TraceResult r = trace(tlas.get(), p, makeRay(10.0f * c.geometry + 0.25f, 0.25f, 0, 0, 0, 1), d);
    ASSERT_TRUE(r.hit);
    EXPECT_EQ(r.h.geometryIndex, c.geometry);
    EXPECT_EQ(r.h.hitGroupIndex, c.expected);
    // Ties the index found by traversal to the formula function, so the two cannot drift apart.
    EXPECT_EQ(r.h.hitGroupIndex, hitGroupRecordIndex(p, c.geometry, c.instanceContribution));
  }
  const auto tlas = s.at(s.tlas({instance(b)}));
  // The ray points away from the geometries. A miss reports TMax as the current t, here 50.
  const TraceResult miss = trace(tlas.get(), {0, 0xFF, 0, 0, 0x10005}, makeRay(0, 0, 0, 0, 0, -1, 0, 50), d);
  ASSERT_TRUE(miss.missed);
  EXPECT_EQ(miss.missIndex, 5u);  // 16 bits of the miss index count
  EXPECT_FLOAT_EQ(miss.ray.rayTCurrent, 50.0f);
}

// The context a dispatcher's kept programs run in; they read nothing from it.
class KeptProgramContext final : public ShaderContext {
 public:
  KeptProgramContext() : ShaderContext({0, 0, 0}, {1, 1, 1}) {}
  // There is no binding context to return a reference to, so a program that asked for one would
  // fail loudly.
  const engine::BindingContext& bindings() override { throw std::logic_error("no bindings"); }
  std::span<const std::byte> localRootArguments() const override { return {}; }
  void traceRayUncached(uint64_t, const TraceRayParams&, const RayDesc&, void*) override {}
  void traceRays(uint64_t, const TraceRayParams&, std::span<const RayDesc>, void*, size_t) override {}
  void callShader(uint32_t, void*) override {}
};

// Marks left by the kept programs in TraceResult::missIndex, which a hit does not set.
constexpr uint32_t kKeptClosestHit = 0xC0DE, kKeptMiss = 0xD00D;
// The kept programs compare their context with the address of this object, so it must be the one
// that is registered with the dispatcher.
KeptProgramContext g_keptContext;

void keptClosestHit(const HitState& hit, void* payload, ShaderContext& context) {
  auto* r = static_cast<TraceResult*>(payload);
  r->hit = true;
  r->h = hit;
  // A wrong context writes 0, which is neither the mark nor the ~0u that the ordinary closestHit
  // leaves, so the three outcomes can be told apart.
  r->missIndex = &context == &g_keptContext ? kKeptClosestHit : 0;
}
void keptMiss(const RayState& ray, void* payload, ShaderContext& context) {
  auto* r = static_cast<TraceResult*>(payload);
  r->missed = true;
  r->ray = ray;
  r->missIndex = &context == &g_keptContext ? kKeptMiss : 0;
}

// A dispatcher's kept closest-hit and miss programs run, in their context, for the rays that
// select their record, and only for those, whichever way the trace goes: single rays and
// packets, without callbacks, through the triangle filter and as first-hit searches.
TEST_F(TraceRayTest, KeptPrograms_RunForTheirRecordOnly) {
  std::vector<GeometryDesc> geometries;
  for (int g = 0; g < 3; ++g) {
    const float x = 10.0f * g;
    geometries.push_back(s.triangles({{x, 0, 1, x + 1, 0, 1, x, 1, 1}, {0, 1, 2}}));
  }
  const auto tlas = s.at(s.tlas({instance(s.blas(geometries))}));
  // Only rays whose hit group index is 1 may use this program. Other hits must still reach the
  // virtual closestHit, which leaves missIndex at ~0u.
  d.lastClosestHit = {&keptClosestHit, &g_keptContext, 1};  // geometry 1's record
  d.lastMiss = {&keptMiss, &g_keptContext, 3};
  // Geometry g's record is g; the last ray misses everything.
  std::vector<RayDesc> rays;
  // x cycles through 0.25, 10.25, 20.25 and 30.25, and nothing stands at the last. Twenty is no
  // multiple of 8 or 16, so packets of those widths end with a partly filled one.
  for (int i = 0; i < 20; ++i) rays.push_back(makeRay(10.0f * (i % 4) + 0.25f, 0.25f, 0, 0, 0, 1));
  using namespace RayFlag;
  // Direct, through the filter (any-hit may run), first hit with the hit recorded.
  const uint32_t flags[] = {None, ForceNonOpaque, AcceptFirstHitAndEndSearch};
  // Each ray can meet at most one triangle, so even the first-hit search has a single possible
  // answer.
  for (const uint32_t rayFlags : flags) {
    for (const uint32_t missShader : {3u, 4u}) {
      SCOPED_TRACE(testing::Message() << "ray flags " << rayFlags << ", miss " << missShader);
      // A geometry multiplier of 1 makes the record equal to the geometry index; with 0 the three
      // geometries would share record 0.
      const TraceRayParams p{rayFlags, 0xFF, 0, 1, missShader};
      std::vector<TraceResult> single(rays.size()), packet(rays.size());
      for (size_t i = 0; i < rays.size(); ++i) traceRay(tlas.get(), p, rays[i], &single[i], d);
      traceRays(tlas.get(), p, rays, packet.data(), sizeof(TraceResult), d);
      for (size_t i = 0; i < rays.size(); ++i)
        for (const TraceResult& r : {single[i], packet[i]}) {
          const int geometry = int(i % 4);
          if (geometry == 3) {
            ASSERT_TRUE(r.missed) << i;
            // Miss shader 3 is the kept one and leaves its mark. For 4 the virtual miss runs and
            // records the index itself.
            EXPECT_EQ(r.missIndex, missShader == 3 ? kKeptMiss : missShader) << i;
          } else {
            ASSERT_TRUE(r.hit) << i;
            EXPECT_EQ(r.h.hitGroupIndex, uint32_t(geometry)) << i;
            EXPECT_EQ(r.missIndex, geometry == 1 ? kKeptClosestHit : ~0u) << i;
          }
        }
    }
  }
}

TEST_F(TraceRayTest, AnyHit_DecidesWhichCandidateIsCommitted) {
  // Primitive 0 is at z = 1 and primitive 1 behind it at z = 2; the ray crosses both at
  // barycentrics 0.25 and 0.25.
  Mesh two{{-1, -1, 1, 3, -1, 1, -1, 3, 1, -1, -1, 2, 3, -1, 2, -1, 3, 2}, {0, 1, 2, 3, 4, 5}};
  const AccelerationStructure* tlas = scene({s.triangles(two, GeometryFlag::None)});
  const RayDesc ray = makeRay(0, 0, 0, 0, 0, 1);

  const struct {
    const char* name;
    std::function<AnyHitResult(const HitState&)> anyHit;
    int expectedPrimitive;  // -1: miss
  } cases[] = {
      {"accept", [](const HitState&) { return AnyHitResult::Accept; }, 0},
      {"ignore the near one",
       [](const HitState& h) { return h.primitiveIndex == 0 ? AnyHitResult::Ignore : AnyHitResult::Accept; },
       1},
      {"ignore all", [](const HitState&) { return AnyHitResult::Ignore; }, -1},
      {"end on the far one, ignore the near one",
       [](const HitState& h) {
         return h.primitiveIndex == 0 ? AnyHitResult::Ignore : AnyHitResult::AcceptAndEndSearch;
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.onAnyHit = [&](const HitState& h) {
      // The program must be given the candidate's own distance, whatever has been committed before
      // it.
      EXPECT_FLOAT_EQ(h.rayTCurrent, h.primitiveIndex == 0 ? 1.0f : 2.0f);
      EXPECT_FLOAT_EQ(h.barycentricU(), 0.25f);
      return c.anyHit(h);
    };
    d.anyHitCalls = 0;
    const TraceResult r = trace(tlas, {}, ray, d);
    // The number of calls depends on the order of the candidates: once the near one is accepted,
    // the far one need not be offered.
    EXPECT_GE(d.anyHitCalls, 1);
    if (c.expectedPrimitive < 0) {
      EXPECT_TRUE(r.missed);
    } else {
      ASSERT_TRUE(r.hit);
      EXPECT_EQ(r.h.primitiveIndex, uint32_t(c.expectedPrimitive));
    }
  }

  // Ending the search commits the candidate at hand, whichever comes first.
  float first = 0;
  d.onAnyHit = [&](const HitState& h) {
    // 0 can stand for "not set yet" because the candidates lie at 1 and 2.
    if (first == 0) first = h.rayTCurrent;
    return AnyHitResult::AcceptAndEndSearch;
  };
  d.anyHitCalls = 0;
  const TraceResult ended = trace(tlas, {}, ray, d);
  ASSERT_TRUE(ended.hit);
  EXPECT_EQ(d.anyHitCalls, 1);
  EXPECT_EQ(ended.h.rayTCurrent, first);

  // Opaque geometry never runs any-hit.
  const AccelerationStructure* opaque = scene({s.triangles(two, GeometryFlag::Opaque)});
  d.anyHitCalls = 0;
  // Ignoring everything would turn the trace into a miss, so the hit below shows that the hook was
  // not asked.
  d.onAnyHit = [](const HitState&) { return AnyHitResult::Ignore; };
  const TraceResult o = trace(opaque, {}, ray, d);
  ASSERT_TRUE(o.hit);
  EXPECT_EQ(o.h.primitiveIndex, 0u);
  EXPECT_EQ(d.anyHitCalls, 0);
}

// A dispatcher whose hit groups have no any-hit program.
class NoAnyHitDispatcher : public RecordingDispatcher {
 public:
  // Tells the tracer that it may leave the any-hit calls out. The inherited counter still shows
  // whether one was made.
  bool mayRunAnyHit() const override { return false; }
};

TEST_F(TraceRayTest, AnyHit_DispatcherWithoutAnyHitProgramsCommitsTheClosestCandidate) {
  Mesh two{{-1, -1, 1, 3, -1, 1, -1, 3, 1, -1, -1, 2, 3, -1, 2, -1, 3, 2}, {0, 1, 2, 3, 4, 5}};
  const AccelerationStructure* tlas = scene({s.triangles(two, GeometryFlag::None)});
  NoAnyHitDispatcher none;
  const RayDesc ray = makeRay(0, 0, 0, 0, 0, 1);
  using namespace RayFlag;
  // Without flags the candidates are accepted as they come; culling and first-hit searches
  // still decide by the candidates' facing and opacity.
  const struct {
    // The triangles are not opaque, so CullOpaque leaves both in place and CullNonOpaque removes
    // both.
    uint32_t rayFlags;
    int expectedPrimitive;  // -1: miss
  } cases[] = {{None, 0}, {CullOpaque, 0}, {CullNonOpaque, -1}, {AcceptFirstHitAndEndSearch, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ray flags " << c.rayFlags);
    none.anyHitCalls = 0;
    const TraceResult r = trace(tlas, {c.rayFlags, 0xFF, 0, 1, 0}, ray, none);
    if (c.expectedPrimitive < 0) {
      EXPECT_TRUE(r.missed);
    } else {
      ASSERT_TRUE(r.hit);
      EXPECT_EQ(r.h.primitiveIndex, uint32_t(c.expectedPrimitive));
      EXPECT_FLOAT_EQ(r.h.rayTCurrent, 1.0f);
    }
    // Three rays do not fill a packet of four lanes, so unused lanes are covered too.
    std::vector<TraceResult> packet(3);
    const RayDesc rays[] = {ray, ray, ray};
    traceRays(tlas, {c.rayFlags, 0xFF, 0, 1, 0}, rays, packet.data(), sizeof(TraceResult), none);
    for (const TraceResult& p : packet) {
      EXPECT_EQ(p.hit, r.hit);
      if (p.hit) EXPECT_EQ(p.h.primitiveIndex, r.h.primitiveIndex);
    }
  }
  // With no flag asking for a filter, the any-hit calls are left out.
  none.anyHitCalls = 0;
  EXPECT_TRUE(trace(tlas, {}, ray, none).hit);
  EXPECT_EQ(none.anyHitCalls, 0);
}

TEST_F(TraceRayTest, AnyHit_ReceivesTheRaysPayload) {
  const AccelerationStructure* tlas = scene({s.triangles(plane(1, true), GeometryFlag::None)});
  TraceResult r;
  // Calls traceRay directly, because the trace helper returns its result by value and the
  // payload's address must be known here.
  traceRay(tlas, {}, makeRay(0, 0, 0, 0, 0, 1), &r, d);
  EXPECT_EQ(d.lastAnyHitPayload, &r);
  EXPECT_TRUE(r.hit);
}

// Along +z from the origin: A (opaque, front-facing, t 1) and B (not opaque, back-facing,
// t 2) in instance 0; a non-opaque sphere (t 3.5) in instance 1.
TEST_F(TraceRayTest, RayAndInstanceFlags_SelectTheCommittedHit) {
  const std::vector<GeometryDesc> tri{s.triangles(plane(1, true), GeometryFlag::Opaque),
                                      s.triangles(plane(2, false), GeometryFlag::None)};
  const GpuVirtualAddress triangles = s.blas(tri);
  // Centre (0, 0, 4) and radius 0.5 put the near root at 3.5.
  const std::vector<float> boxes{-0.5f, -0.5f, 3.5f, 0.5f, 0.5f, 4.5f};
  const GpuVirtualAddress spheres = s.blas(std::vector<GeometryDesc>{s.boxes(boxes, GeometryFlag::None)});
  d.onIntersection = SphereFor{&boxes};

  using namespace RayFlag;
  namespace IF = InstanceFlag;
  const struct {
    // CullOpaque removes A and leaves B. Adding CullBackFacingTriangles removes B as well, but
    // triangle culling does not touch the sphere, so C remains. ForceOpaque with CullOpaque makes
    // everything opaque and then culls it, which gives a miss. ForceOpaque with ignoreAll still
    // gives a hit, because opaque candidates do not consult any-hit.
    uint32_t rayFlags;
    // Applied to the triangle instance only. TriangleFrontCounterClockwise swaps the facings, so A
    // becomes back-facing and survives CullFrontFacingTriangles. TriangleCullDisable lets B
    // survive CullBackFacingTriangles, but A still falls to CullOpaque.
    uint32_t instanceFlags;
    bool ignoreAll;  // any-hit ignores every candidate
    // '0' arises when something was hit and the closest-hit program was skipped, so that neither
    // flag of the result is set.
    char expected;   // 'A', 'B', 'C', '-' miss, '0' no program at all
    uint32_t kind;   // of a triangle hit
  } cases[] = {
      {None, 0, false, 'A', kFront},
      {CullOpaque, 0, false, 'B', kBack},
      {CullOpaque | CullBackFacingTriangles, 0, false, 'C', 0},
      {CullNonOpaque, 0, false, 'A', kFront},
      {CullFrontFacingTriangles, 0, false, 'B', kBack},
      {CullFrontFacingTriangles | CullBackFacingTriangles, 0, false, 'C', 0},
      {SkipTriangles, 0, false, 'C', 0},
      {SkipProceduralPrimitives | CullOpaque, 0, false, 'B', kBack},
      {SkipTriangles | SkipProceduralPrimitives, 0, false, '-', 0},
      {None, 0, true, 'A', kFront},
      {CullOpaque, 0, true, '-', 0},
      {ForceNonOpaque, 0, true, '-', 0},
      {ForceOpaque | CullFrontFacingTriangles, 0, true, 'B', kBack},
      {ForceOpaque | CullOpaque, 0, false, '-', 0},
      {AcceptFirstHitAndEndSearch | SkipClosestHitShader, 0, false, '0', 0},
      {AcceptFirstHitAndEndSearch | CullOpaque | SkipProceduralPrimitives, 0, false, 'B', kBack},
      {AcceptFirstHitAndEndSearch | SkipClosestHitShader | SkipTriangles | SkipProceduralPrimitives, 0, false,
       '-', 0},
      {SkipClosestHitShader, 0, false, '0', 0},
      {CullOpaque | CullBackFacingTriangles, IF::TriangleCullDisable, false, 'B', kBack},
      {CullFrontFacingTriangles, IF::TriangleFrontCounterClockwise, false, 'A', kBack},
      {None, IF::TriangleFrontCounterClockwise, false, 'A', kBack},
      {CullFrontFacingTriangles, IF::ForceOpaque, true, 'B', kBack},
      {None, IF::ForceNonOpaque, true, '-', 0},
      {ForceOpaque, IF::ForceNonOpaque, true, 'A', kFront},  // ray flags win over instance flags
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    const auto tlas = s.at(s.tlas({instance(triangles, 0, 0xFF, 0, c.instanceFlags), instance(spheres, 1)}));
    d.onAnyHit = [&](const HitState&) { return c.ignoreAll ? AnyHitResult::Ignore : AnyHitResult::Accept; };
    const TraceResult r = trace(tlas.get(), {c.rayFlags, 0xFF, 0, 1, 0}, makeRay(0, 0, 0, 0, 0, 1), d);
    const char got = r.hit      ? (r.h.instanceIndex == 1   ? 'C'
                                   : r.h.geometryIndex == 0 ? 'A'
                                                            : 'B')
                     : r.missed ? '-'
                                : '0';
    EXPECT_EQ(got, c.expected);
    if (r.hit) {
      // The expected kind applies to triangles only, since the sphere program reports its own
      // kind.
      if (got == 'C')
        EXPECT_FLOAT_EQ(r.h.rayTCurrent, 3.5f);
      else
        EXPECT_EQ(r.h.hitKind, c.kind);
    }
  }
}

struct RandomScene {
  std::vector<InstanceDesc> instances;
  // SphereFor keeps a pointer to this vector, so the scene must outlive the traces that use it.
  std::vector<float> boxes;
};

// Triangles (half of them not opaque) and spheres under randomly rotated, scaled and
// mirrored instances with mixed masks and flags.
RandomScene randomScene(StructureBuilder& s, std::mt19937& rng) {
  std::uniform_real_distribution<float> U(-1, 1);
  RandomScene scene;
  std::vector<GeometryDesc> geometries;
  for (int g = 0; g < 2; ++g) {
    Mesh m;
    for (int t = 0; t < 200; ++t) {
      // The corners stay within 0.3 of this centre on each axis, which keeps the triangles small.
      const float c[3] = {U(rng), U(rng), U(rng)};
      for (int v = 0; v < 3; ++v) {
        for (int k = 0; k < 3; ++k) m.vertices.push_back(c[k] + 0.3f * U(rng));
        m.indices.push_back(uint32_t(m.indices.size()));
      }
    }
    // One geometry of each kind, so that, unless instance flags override it, rays meet candidates
    // that consult any-hit and candidates that do not.
    geometries.push_back(s.triangles(m, g == 0 ? GeometryFlag::None : GeometryFlag::Opaque));
  }
  const GpuVirtualAddress tri = s.blas(geometries);
  for (int b = 0; b < 40; ++b) {
    // The radius runs from 0.05 to 0.25. Using it on all three axes gives the cube that SphereFor
    // expects.
    const float c[3] = {U(rng), U(rng), U(rng)}, r = 0.05f + 0.1f * (U(rng) + 1);
    for (int k = 0; k < 3; ++k) scene.boxes.push_back(c[k] - r);
    for (int k = 0; k < 3; ++k) scene.boxes.push_back(c[k] + r);
  }
  const GpuVirtualAddress sph = s.blas(std::vector<GeometryDesc>{s.boxes(scene.boxes, GeometryFlag::None)});
  const uint32_t flagChoices[] = {0, InstanceFlag::TriangleCullDisable,
                                  InstanceFlag::TriangleFrontCounterClockwise, InstanceFlag::ForceOpaque,
                                  InstanceFlag::ForceNonOpaque};
  for (uint32_t i = 0; i < 24; ++i) {
    // Every third instance holds spheres. Each mask has a single bit, i % 8, so ray mask 0x0F
    // admits 12 of the 24 instances. The flags cycle with period 5, which mixes them with both
    // kinds of bottom level.
    InstanceDesc d = instance(i % 3 == 2 ? sph : tri, 100 + i, 1u << (i % 8), 10 * i, flagChoices[i % 5]);
    float q[4] = {U(rng), U(rng), U(rng), U(rng)};
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // The rotation matrix below is a rotation only for a unit quaternion.
    for (float& x : q) x /= n;
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    const float rot[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    // x and y are scaled by 0.5 to 1.5, and every fourth instance is mirrored in z.
    const float scale[3] = {1.0f + 0.5f * U(rng), 1.0f + 0.5f * U(rng), (i % 4 == 0 ? -1.0f : 1.0f)};
    for (int r = 0; r < 3; ++r) {
      // Scales the columns of the rotation, so the object is scaled first and rotated afterwards.
      for (int c = 0; c < 3; ++c) d.transform[r][c] = rot[r][c] * scale[c];
      d.transform[r][3] = 4 * U(rng);
    }
    scene.instances.push_back(d);
  }
  return scene;
}

TEST_F(TraceRayTest, Packets_GiveTheSameResultsAsSingleRays) {
  std::mt19937 rng(20240611);
  const RandomScene scene = randomScene(s, rng);
  const auto tlas = s.at(s.tlas(scene.instances));
  d.onIntersection = SphereFor{&scene.boxes};
  // Decides by primitive index alone. The closest hit then does not depend on the order in which
  // candidates arrive, which may differ between packets and single rays.
  d.onAnyHit = [](const HitState& h) {
    return h.primitiveIndex % 5 == 0 ? AnyHitResult::Ignore : AnyHitResult::Accept;
  };

  std::uniform_real_distribution<float> U(-1, 1);
  std::vector<RayDesc> rays(10000);
  for (RayDesc& r : rays) {
    r = makeRay(7 * U(rng), 7 * U(rng), 7 * U(rng), U(rng), U(rng), U(rng), 0.5f * (U(rng) + 1));
    // About a quarter of the rays get a finite TMax, somewhere between 4 and 12.
    if (U(rng) > 0.5f) r.tMax = 8 + 4 * U(rng);
  }
  rays[17].tMin = NAN;  // rejected rays miss in both paths
  // The value is finite, but its square is beyond the range of a float.
  rays[18].direction[1] = 1e30f;

  using namespace RayFlag;
  // Mask 0x5A has bits 1, 3, 4 and 6, so only instances with one of those values of i % 8 take
  // part.
  const TraceRayParams params[] = {
      {None, 0xFF, 0, 1, 0},
      {CullBackFacingTriangles, 0x5A, 2, 3, 1},
      {ForceOpaque | CullFrontFacingTriangles, 0xFF, 0, 1, 0},
      {SkipTriangles, 0xFF, 0, 1, 0},
      {AcceptFirstHitAndEndSearch | SkipClosestHitShader, 0xFF, 0, 1, 0},
      {AcceptFirstHitAndEndSearch, 0x0F, 0, 1, 0},
  };
  for (const TraceRayParams& p : params) {
    SCOPED_TRACE(testing::Message() << "ray flags " << p.rayFlags);
    std::vector<TraceResult> single(rays.size()), packet(rays.size());
    for (size_t i = 0; i < rays.size(); ++i) traceRay(tlas.get(), p, rays[i], &single[i], d);
    traceRays(tlas.get(), p, rays, packet.data(), sizeof(TraceResult), d);
    // Which hit a first-hit search finds depends on traversal order; that one is found does not.
    const bool firstHit = p.rayFlags & AcceptFirstHitAndEndSearch;
    size_t hits = 0, mismatches = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
      const TraceResult& a = single[i];
      const TraceResult& b = packet[i];
      // Counts what did not miss instead of the hit flag, which stays false when the closest-hit
      // program is skipped.
      hits += !a.missed;
      bool same = a.hit == b.hit && a.missed == b.missed;
      if (same && a.hit && !firstHit)
        same = a.h.instanceIndex == b.h.instanceIndex && a.h.geometryIndex == b.h.geometryIndex &&
               a.h.primitiveIndex == b.h.primitiveIndex && a.h.hitKind == b.h.hitKind &&
               a.h.hitGroupIndex == b.h.hitGroupIndex && a.h.rayTCurrent == b.h.rayTCurrent &&
               std::memcmp(a.h.attributes, b.h.attributes, sizeof a.h.attributes) == 0;
      // Names the first five differing rays only; the total is checked after the loop.
      if (!same && ++mismatches <= 5) ADD_FAILURE() << "ray " << i << " differs";
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_TRUE(single[17].missed && single[18].missed);
    // Asks for more than 250 of the 10000 rays, so that agreement on misses alone cannot pass the
    // test.
    EXPECT_GT(hits, rays.size() / 40);  // the scene is really hit
  }
}

// Every system value of two hits (HitState has padding, so not by memcmp).
bool sameHit(const HitState& a, const HitState& b) {
  // The parameters are references to arrays, so sizeof covers the whole array. The comparison is
  // bit for bit, which makes 0 and -0 different.
  auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  return same(a.worldRayOrigin, b.worldRayOrigin) && same(a.worldRayDirection, b.worldRayDirection) &&
         a.rayTMin == b.rayTMin && a.rayTCurrent == b.rayTCurrent && a.rayFlags == b.rayFlags &&
         a.hitGroupIndex == b.hitGroupIndex && a.instanceIndex == b.instanceIndex &&
         a.instanceId == b.instanceId && a.geometryIndex == b.geometryIndex &&
         a.primitiveIndex == b.primitiveIndex && a.hitKind == b.hitKind &&
         same(a.objectRayOrigin, b.objectRayOrigin) && same(a.objectRayDirection, b.objectRayDirection) &&
         a.objectToWorld == b.objectToWorld && a.worldToObject == b.worldToObject &&
         same(a.attributes, b.attributes);
}

// One query serves a call site whose rays change structure, flags, masks and dispatcher from
// ray to ray: each ray gets what a trace made for it alone gives.
TEST_F(TraceRayTest, Query_ReusedAcrossChangingCallsTracesEachRayAsAloneItWould) {
  std::mt19937 rng(20261220);
  const RandomScene scene = randomScene(s, rng);
  const auto tlas = s.at(s.tlas(scene.instances));
  const std::vector<GeometryDesc> opaque{s.triangles(plane(1, true), GeometryFlag::Opaque)};
  const auto other = s.at(s.tlas({instance(s.blas(opaque), 0)}));
  d.onIntersection = SphereFor{&scene.boxes};
  d.onAnyHit = [](const HitState& h) {
    return h.primitiveIndex % 5 == 0 ? AnyHitResult::Ignore : AnyHitResult::Accept;
  };
  NoAnyHitDispatcher none;
  none.onIntersection = d.onIntersection;

  using namespace RayFlag;
  const TraceRayParams params[] = {
      {None, 0xFF, 0, 1, 0},
      {AcceptFirstHitAndEndSearch, 0xFF, 0, 1, 0},
      {CullBackFacingTriangles, 0x5A, 2, 3, 1},
      {None, 0x0F, 0, 1, 0},
      {AcceptFirstHitAndEndSearch | SkipClosestHitShader, 0xFF, 0, 1, 2},
      {ForceOpaque, 0xFF, 0, 1, 0},
  };
  // Nothing can be hit in the null structure, so a query that still held the structure of an
  // earlier call would show up here.
  const AccelerationStructure* structures[] = {tlas.get(), other.get(), nullptr};
  RayDispatcher* dispatchers[] = {&d, &none};
  std::uniform_real_distribution<float> U(-1, 1);
  // Lives outside the loop on purpose: state that prepare does not renew would appear as a
  // difference at a later ray.
  TraceQuery query;
  size_t hits = 0, mismatches = 0;
  for (int i = 0; i < 3000; ++i) {
    // Runs of a few rays with the same call, as a program traces them.
    const int call = i / 3;
    const TraceRayParams& p = params[call % std::size(params)];
    // Null wins when both conditions hold, as at call 34. With the 6 parameter sets and 2
    // dispatchers the pattern repeats after 420 calls, so the 1000 calls made here meet each
    // combination of parameters, structure and dispatcher.
    const AccelerationStructure* structure = structures[call % 7 == 6 ? 2 : call % 5 == 4 ? 1 : 0];
    RayDispatcher& dispatcher = *dispatchers[(call / 2) % 2];
    const RayDesc ray = makeRay(7 * U(rng), 7 * U(rng), 7 * U(rng), U(rng), U(rng), U(rng));
    TraceResult alone, reused;
    traceRay(structure, p, ray, &alone, dispatcher);
    // Called for each ray, also when the arguments are those of the ray before, so both a changed
    // and a repeated call are covered.
    query.prepare(structure, p, dispatcher);
    query.trace(ray, &reused);
    hits += alone.hit;
    // Both sides trace single rays, so, unlike in the packet test, even the hit found by a
    // first-hit search is expected to be the same.
    const bool same = alone.hit == reused.hit && alone.missed == reused.missed &&
                      alone.missIndex == reused.missIndex &&
                      (!alone.hit || sameHit(alone.h, reused.h));
    if (!same && ++mismatches <= 5) ADD_FAILURE() << "ray " << i << " differs";
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(hits, 100u);  // the scene is really hit
}

// With triangles only and no any-hit program no callback can run, and rays take a shorter
// path than through the triangle filter. Each ray, single or in a packet, must get what the
// filter's path gives it (a dispatcher that may run any-hit, which accepts): rejected rays,
// a lone valid ray in a packet, an empty packet, masks and first-hit searches included.
TEST_F(TraceRayTest, Triangles_WithoutCallbacksTraceAsThroughTheFilter) {
  std::mt19937 rng(20261221);
  const RandomScene scene = randomScene(s, rng);
  std::vector<InstanceDesc> triangles;
  // Instance 0 uses the triangle bottom level, so equal addresses pick out the 16 of 24 instances
  // without spheres. A sphere would need the intersection callback, and then the shorter path
  // could not be taken.
  for (const InstanceDesc& i : scene.instances)
    if (i.accelerationStructure == scene.instances[0].accelerationStructure) triangles.push_back(i);
  const auto tlas = s.at(s.tlas(triangles));
  NoAnyHitDispatcher direct;
  RecordingDispatcher& filtered = d;  // accepts every candidate

  std::uniform_real_distribution<float> U(-1, 1);
  std::vector<RayDesc> rays(4000);
  for (RayDesc& r : rays) {
    r = makeRay(7 * U(rng), 7 * U(rng), 7 * U(rng), U(rng), U(rng), U(rng), 0.5f * (U(rng) + 1));
    if (U(rng) > 0.5f) r.tMax = 8 + 4 * U(rng);
  }
  rays[5].tMin = NAN;
  rays[6].direction[1] = 1e30f;
  // Leaves an empty interval. If TMax is infinite both ends become infinite, which leaves nothing
  // to hit either.
  rays[7].tMin = rays[7].tMax + 1;
  // Packets of 4, 8 or 16 lanes: rays 32-47 hold one valid ray, 48-63 none.
  for (size_t i = 32; i < 64; ++i)
    if (i != 40) rays[i].origin[0] = NAN;

  using namespace RayFlag;
  // First-hit searches appear only together with SkipClosestHitShader. Which hit they find is then
  // not recorded, and the comparison is about finding one or none.
  const TraceRayParams params[] = {
      {None, 0xFF, 0, 1, 0},
      {None, 0x5A, 2, 3, 1},
      {CullBackFacingTriangles, 0xFF, 0, 1, 0},
      {AcceptFirstHitAndEndSearch | SkipClosestHitShader, 0xFF, 0, 1, 2},
      {AcceptFirstHitAndEndSearch | SkipClosestHitShader, 0x0F, 0, 1, 0},
      {SkipClosestHitShader, 0xFF, 0, 1, 0},
  };
  for (const TraceRayParams& p : params) {
    SCOPED_TRACE(testing::Message() << "ray flags " << p.rayFlags << " mask " << p.instanceInclusionMask);
    std::vector<TraceResult> expected(rays.size()), single(rays.size()), packet(rays.size());
    for (size_t i = 0; i < rays.size(); ++i) {
      // This result is the reference, both for the direct single ray traced next and for the
      // direct packets below.
      traceRay(tlas.get(), p, rays[i], &expected[i], filtered);
      traceRay(tlas.get(), p, rays[i], &single[i], direct);
    }
    traceRays(tlas.get(), p, rays, packet.data(), sizeof(TraceResult), direct);
    size_t hits = 0, mismatches = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
      const TraceResult& a = expected[i];
      hits += !a.missed;
      for (const TraceResult* b : {&single[i], &packet[i]}) {
        const bool same =
            a.hit == b->hit && a.missed == b->missed &&
            (!a.missed || (a.missIndex == b->missIndex && std::memcmp(&a.ray, &b->ray, sizeof a.ray) == 0)) &&
            (!a.hit || sameHit(a.h, b->h));
        if (!same && ++mismatches <= 5)
          ADD_FAILURE() << "ray " << i << (b == &single[i] ? " alone" : " in a packet") << " differs";
      }
    }
    EXPECT_EQ(mismatches, 0u);
    // In a packet of 16 lanes ray 47 sits beside the valid ray 40, so a rejected ray must miss
    // even when its packet is traced.
    EXPECT_TRUE(single[5].missed && single[6].missed && single[7].missed && packet[47].missed);
    EXPECT_GT(hits, rays.size() / 40);  // the scene is really hit
  }
  EXPECT_GT(filtered.anyHitCalls, 0);  // the reference went through the filter
}

// Closest t by Moeller-Trumbore in double precision; `margin` is the smallest barycentric
// of the hit, small for rays through an edge.
struct BruteHit {
  // secondT is the distance of the next triangle behind the closest one; it tells whether the
  // choice of primitive is clear-cut.
  double t = INFINITY, secondT = INFINITY, margin = 1;
  int primitive = -1;
};

// Tests the ray against each triangle in turn. Dividing by the signed determinant accepts both
// facings, which matches a trace without culling flags.
BruteHit bruteForce(const Mesh& m, const RayDesc& r) {
  BruteHit best;
  for (size_t tri = 0; tri < m.indices.size() / 3; ++tri) {
    double v[3][3];
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) v[k][c] = m.vertices[3 * m.indices[3 * tri + k] + c];
    const double e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    const double e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
    const double d[3] = {r.direction[0], r.direction[1], r.direction[2]};
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2],
                         d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    // The ray is parallel to the triangle, or the triangle has no area, and the divisions below
    // would give nothing usable.
    if (std::fabs(det) < 1e-300) continue;
    const double sv[3] = {r.origin[0] - v[0][0], r.origin[1] - v[0][1], r.origin[2] - v[0][2]};
    const double u = (sv[0] * p[0] + sv[1] * p[1] + sv[2] * p[2]) / det;
    const double q[3] = {sv[1] * e1[2] - sv[2] * e1[1], sv[2] * e1[0] - sv[0] * e1[2],
                         sv[0] * e1[1] - sv[1] * e1[0]};
    const double w = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    const double margin = std::min({u, w, 1 - u - w});
    // The small slack keeps hits that fall just outside an edge. The caller then sees a tiny
    // margin and can leave the ray out, instead of taking it for a clear miss.
    if (margin < -1e-6 || t < r.tMin || t > r.tMax) continue;
    if (t < best.t) {
      // The old closest distance becomes the second before it is overwritten. Distances 5, 3 and 4
      // in this order give t = 5, then t = 3 with second 5, then second 4.
      best.secondT = best.t;
      best = {t, best.secondT, margin, int(tri)};
    } else {
      best.secondT = std::min(best.secondT, t);
    }
  }
  return best;
}

TEST_F(TraceRayTest, ClosestHit_MatchesBruteForceOverTriangleSoup) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> U(-1, 1);
  Mesh soup;
  for (uint32_t t = 0; t < 1500; ++t) {
    const float c[3] = {U(rng), U(rng), U(rng)};
    for (int v = 0; v < 3; ++v) {
      for (int k = 0; k < 3; ++k) soup.vertices.push_back(c[k] + 0.25f * U(rng));
      soup.indices.push_back(3 * t + v);
    }
  }
  const AccelerationStructure* tlas = scene({s.triangles(soup)});
  size_t compared = 0, hits = 0;
  for (int i = 0; i < 3000; ++i) {
    float o[3] = {U(rng), U(rng), U(rng)};
    const float n = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    // Moves the origin onto a sphere of radius 3, outside the soup, whose coordinates stay within
    // 1.25.
    for (float& x : o) x *= 3 / n;
    // -o / 3 is the unit vector towards the centre. The random part tilts it, so some rays hit the
    // soup and others pass it.
    const RayDesc ray = makeRay(o[0], o[1], o[2], U(rng) - o[0] / 3, U(rng) - o[1] / 3, U(rng) - o[2] / 3);
    const BruteHit want = bruteForce(soup, ray);
    const TraceResult got = trace(tlas, {}, ray, d);
    if (want.primitive >= 0 && want.margin < 1e-5) continue;  // through an edge: either answer is right
    ++compared;
    ASSERT_EQ(got.hit, want.primitive >= 0) << "ray " << i;
    if (!got.hit) continue;
    ++hits;
    // The tolerance is relative to the distance: at t = 3 it is 0.00003.
    EXPECT_NEAR(got.h.rayTCurrent, want.t, 1e-5 * want.t) << "ray " << i;
    // When two surfaces are closer together than this gap, rounding may put either in front, so
    // the primitive is compared only beyond it.
    if (want.secondT - want.t > 1e-4 * want.t) {
      EXPECT_EQ(int(got.h.primitiveIndex), want.primitive) << "ray " << i;
    }
  }
  // Allows at most 99 of the 3000 rays to be left out as edge cases, so the skipping above cannot
  // hollow out the test.
  EXPECT_GT(compared, 2900u);
  EXPECT_GT(hits, 500u);
}

// A tree built for fast trace splits long triangles over several leaves, so a ray meets
// one several times; its any-hit program still runs once per primitive, in both the
// closest-hit and the first-hit search, for single rays and packets alike.
TEST_F(TraceRayTest, AnyHit_RunsOncePerPrimitiveInATreeBuiltForFastTrace) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> U(-1, 1);
  Mesh slivers;  // long thin triangles across the box, which spatial splits cut
  for (uint32_t t = 0; t < 3000; ++t) {
    const float a[3] = {2 * U(rng), 2 * U(rng), 2 * U(rng)}, b[3] = {2 * U(rng), 2 * U(rng), 2 * U(rng)};
    for (int k = 0; k < 3; ++k) slivers.vertices.push_back(a[k]);
    for (int k = 0; k < 3; ++k) slivers.vertices.push_back(b[k]);
    // The third corner is near the midpoint of the other two, at most 0.2 away on each axis, which
    // makes the triangle thin.
    for (int k = 0; k < 3; ++k) slivers.vertices.push_back(0.5f * (a[k] + b[k]) + 0.2f * U(rng));
    for (uint32_t v = 0; v < 3; ++v) slivers.indices.push_back(3 * t + v);
  }
  // The geometry is not opaque, so any-hit runs, and the flag asks for no more than one run per
  // primitive and ray.
  const GeometryDesc g = s.triangles(slivers, GeometryFlag::NoDuplicateAnyHitInvocation);
  const auto tlas = s.at(s.tlas({instance(s.blas({&g, 1}, BuildFlag::PreferFastTrace | BuildFlag::AllowCompaction))}));

  std::vector<RayDesc> rays(256);
  // Starts at z = -4, outside the slivers, whose coordinates stay within 2.2, and runs mainly
  // along +z through them.
  for (RayDesc& r : rays) r = makeRay(3 * U(rng), 3 * U(rng), -4, 0.3f * U(rng), 0.3f * U(rng), 1);
  // Every candidate is ignored, so each ray walks the whole tree.
  std::vector<std::vector<uint32_t>> runs(rays.size());
  // The hook captures this by reference to file each call under its ray. The loops below must
  // count with this variable and not declare one of their own.
  int ray = 0;
  d.onAnyHit = [&](const HitState& h) {
    runs[size_t(ray)].push_back(h.primitiveIndex);
    return AnyHitResult::Ignore;
  };
  const struct {
    const char* name;
    uint32_t rayFlags;
    bool packets;
  } cases[] = {{"closest hit, single rays", RayFlag::None, false},
               {"first hit, single rays", RayFlag::AcceptFirstHitAndEndSearch, false},
               {"closest hit, packets", RayFlag::None, true},
               {"first hit, packets", RayFlag::AcceptFirstHitAndEndSearch, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& r : runs) r.clear();
    const TraceRayParams params{c.rayFlags, 0xFF, 0, 1, 0};
    if (c.packets) {
      // Each ray as a packet of four lanes that trace it alike.
      for (ray = 0; ray < int(rays.size()); ++ray) {
        // With four equal lanes a primitive that the ray meets should be logged exactly four times
        // under that ray.
        const std::vector<RayDesc> same(4, rays[size_t(ray)]);
        std::vector<TraceResult> results(same.size());
        traceRays(tlas.get(), params, same, results.data(), sizeof(TraceResult), d);
        for (const TraceResult& r : results) EXPECT_TRUE(r.missed);
      }
    } else {
      for (ray = 0; ray < int(rays.size()); ++ray) EXPECT_TRUE(trace(tlas.get(), params, rays[size_t(ray)], d).missed);
    }
    size_t total = 0, repeated = 0;
    for (std::vector<uint32_t>& r : runs) {
      total += r.size();
      // Brings equal indices together so that runs can be counted: 3, 7, 3 becomes 3, 3, 7, and
      // for a single ray the run of two 3s counts as repeated.
      std::sort(r.begin(), r.end());
      // In a packet each of the four lanes runs each primitive once.
      const size_t perPrimitive = c.packets ? 4 : 1;
      for (size_t k = 0; k < r.size();) {
        size_t n = 1;
        while (k + n < r.size() && r[k + n] == r[k]) ++n;
        if (n != perPrimitive) ++repeated;
        k += n;
      }
    }
    EXPECT_EQ(repeated, 0u);
    // An empty log would pass the check above, so this asks for more than 1024 calls, an average
    // of over 4 slivers for each single ray.
    EXPECT_GT(total, 4 * rays.size());  // the rays do cross many slivers
  }
}

TEST_F(TraceRayTest, Threads_TraceOneStructureConcurrently) {
  std::mt19937 rng(99);
  const RandomScene scene = randomScene(s, rng);
  const auto tlas = s.at(s.tlas(scene.instances));
  std::uniform_real_distribution<float> U(-1, 1);
  std::vector<RayDesc> rays(8000);
  for (RayDesc& r : rays) r = makeRay(7 * U(rng), 7 * U(rng), 7 * U(rng), U(rng), U(rng), U(rng));
  auto run = [&](size_t begin, size_t end, std::vector<TraceResult>& out, bool packets) {
    // Each call has its own dispatcher, because the counters are plain integers and would race if
    // threads shared one.
    RecordingDispatcher local;
    local.onIntersection = SphereFor{&scene.boxes};
    local.onAnyHit = [](const HitState& h) {
      return h.primitiveIndex & 1 ? AnyHitResult::Ignore : AnyHitResult::Accept;
    };
    if (packets) {
      // Results are written from the first element of the given output, so the output pointer is
      // moved by the same amount as the rays.
      traceRays(tlas.get(), {}, std::span(rays).subspan(begin, end - begin), out.data() + begin,
                sizeof(TraceResult), local);
    } else {
      for (size_t i = begin; i < end; ++i) traceRay(tlas.get(), {}, rays[i], &out[i], local);
    }
  };
  std::vector<TraceResult> serial(rays.size()), parallel(rays.size());
  run(0, rays.size(), serial, false);
  std::vector<std::thread> threads;
  // Each thread takes 2000 rays and writes to its own part of the output, so no lock is needed.
  // Threads 1 and 3 use packets, so both ways of tracing can overlap in time on one structure.
  for (size_t t = 0; t < 4; ++t)
    threads.emplace_back(run, t * 2000, (t + 1) * 2000, std::ref(parallel), t % 2 == 1);
  // Joining makes the results ready to read and ends the use of the local data that the threads
  // refer to.
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < rays.size(); ++i) {
    ASSERT_EQ(parallel[i].hit, serial[i].hit) << i;
    if (serial[i].hit) {
      // Compared exactly: neither threads nor packets may change the distance in any bit that
      // matters to equality.
      ASSERT_EQ(parallel[i].h.rayTCurrent, serial[i].h.rayTCurrent) << i;
    }
  }
}

// A closest-hit program that traces a shadow ray towards +y, as shading does.
class ShadowingDispatcher : public RecordingDispatcher {
 public:
  const AccelerationStructure* tlas = nullptr;
  bool lastShadowed = false;

  void closestHit(const HitState& hit, void* payload) override {
    RecordingDispatcher::closestHit(hit, payload);
    float p[3];
    // The hit point in world space, needed as the origin of the shadow ray.
    for (int k = 0; k < 3; ++k) p[k] = hit.worldRayOrigin[k] + hit.rayTCurrent * hit.worldRayDirection[k];
    TraceResult shadow;
    shadow.hit = true;  // stays set unless the miss program runs
    // A separate dispatcher keeps the shadow ray's callbacks away from this one's counters and
    // from this closestHit.
    RecordingDispatcher inner;
    // Any blocker will do, so the search ends at the first hit and runs no closest-hit program. A
    // TMin of 0.001 starts the ray just above the surface it leaves, which it could otherwise hit
    // at t = 0.
    traceRay(tlas, {RayFlag::AcceptFirstHitAndEndSearch | RayFlag::SkipClosestHitShader, 0xFF, 0, 1, 0},
             makeRay(p[0], p[1], p[2], 0, 1, 0, 1e-3f), &shadow, inner);
    // A recorded hit does not write missIndex, so the field is free to carry the answer.
    static_cast<TraceResult*>(payload)->missIndex = shadow.missed ? 0 : 1;  // 1: in shadow
  }
};

TEST_F(TraceRayTest, ClosestHit_MayTraceFurtherRays) {
  // A floor at y = 0 and a roof over x < 0 at y = 2.
  const Mesh floorMesh{{-10, 0, -10, 10, 0, -10, -10, 0, 10, 10, 0, 10}, {0, 1, 2, 1, 3, 2}};
  const Mesh roofMesh{{-10, 2, -10, 0, 2, -10, -10, 2, 10, 0, 2, 10}, {0, 1, 2, 1, 3, 2}};
  const GpuVirtualAddress floor = s.blas(std::vector<GeometryDesc>{s.triangles(floorMesh)});
  const GpuVirtualAddress roof = s.blas(std::vector<GeometryDesc>{s.triangles(roofMesh)});
  const auto tlas = s.at(s.tlas({instance(floor, 0), instance(roof, 1)}));
  ShadowingDispatcher sd;
  sd.tlas = tlas.get();
  // Rays look down onto the floor from y = 1; where the roof is above, the point is in shadow.
  std::vector<RayDesc> rays;
  // x runs from -7.75 to 7.75 in steps of 0.5. The rays nearest the roof's edge at x = 0 are at
  // -0.25 and 0.25, so none is in doubt: 16 points are in shadow and 16 are lit. The rays start
  // below the roof and reach the floor at t = 1.
  for (int i = 0; i < 32; ++i) rays.push_back(makeRay(-7.75f + 0.5f * i, 1, 0.1f * i, 0, -1, 0));
  std::vector<TraceResult> single(rays.size()), packet(rays.size());
  for (size_t i = 0; i < rays.size(); ++i) traceRay(tlas.get(), {}, rays[i], &single[i], sd);
  // The closest-hit callbacks trace shadow rays before traceRays has returned, so nested traces
  // must not disturb the state of the packet.
  traceRays(tlas.get(), {}, rays, packet.data(), sizeof(TraceResult), sd);
  for (size_t i = 0; i < rays.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(single[i].hit && packet[i].hit);
    const uint32_t shadowed = rays[i].origin[0] < 0 ? 1u : 0u;
    EXPECT_EQ(single[i].missIndex, shadowed);
    EXPECT_EQ(packet[i].missIndex, shadowed);
  }
}

}  // namespace
}  // namespace d3d12::rt::test
