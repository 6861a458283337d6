/*
 * Answers picking, distance and collision queries by tracing rays into the scene and writing
 * fixed-size records to unordered-access buffers. One setup function fills a ProbeState from the
 * bindings, and both ray generation functions only read it. Each launch works out its own ray or
 * sample and writes at most one element, at a slot derived from its launch index, so launches
 * never share an output. An unusable buffer gets a count of 0 and an unusable acceleration
 * structure an address of 0; later checks turn these into skipped writes and misses.
 */
#include "zvdx/kernels/probe_kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/kernels/collision_kernels.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_tracing_kernels.h"
#include "zvdx/kernels/records/collision_data.h"
#include "zvdx/kernels/records/control_data.h"

namespace zvdx::kernels {
namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::ConstantData;
using d3d12::engine::ResourceView;
using d3d12::engine::ViewKind;
using d3d12::rt::RayDesc;
using d3d12::rt::RayGenerationKernel;
using d3d12::rt::ShaderContext;
using d3d12::rt::TraceRayParams;

namespace reg {
constexpr uint32_t kTlas = 0, kPerFrameData = 6, kControlData = 7, kCollisionData = 48;
constexpr uint32_t kPickHits = 15, kPickIds = 47, kCollisionResults = 49;
}  // namespace reg

// The collision grid has 37 x 32 = 1184 records; a distance probe uses 32 launches of a single
// row.
constexpr uint32_t kCollisionColumns = 37, kCollisionRows = 32, kDistanceRays = 32;

// Built by setupProbes in memory the caller supplies. A buffer pointer is set only when its count
// is above 0, so the count has to be checked before the pointer is used.
struct ProbeState {
  uint64_t tlas;
  ControlData control;
  PathCamera camera;
  float outputToRender;  // render pixels per output pixel
  CollisionData collision;
  std::byte* hits;  // pick-hit records
  uint64_t hitCount;
  std::byte* ids;  // one int32 per pixel of the rectangle
  uint64_t idCount;
  std::byte* results;  // collision records (x, y, z, distance)
  uint64_t resultCount;
};
// Nothing here destroys the state placed in raw memory, so no member may need a destructor.
static_assert(std::is_trivially_destructible_v<ProbeState>);

// Elements of a buffer view of `stride`, 0 when it is not one.
uint64_t elementsOf(const ResourceView& v, uint32_t stride) {
  // A different stride counts as no buffer, because record offsets are computed from the fixed
  // stride. The byte size limits the count as well: 130 bytes at stride 60 hold 2 whole elements,
  // even if numElements is larger.
  if (!v.bound() || v.kind != ViewKind::Buffer || v.stride != stride || !v.data) return 0;
  return std::min<uint64_t>(v.numElements, v.size / stride);
}

void setupProbes(const BindingContext& b, void* memory) {
  // The parentheses value-initialise the state, so pointers and counts are zero until a binding
  // sets them.
  auto* s = new (memory) ProbeState();
  const ConstantData control = b.constants(reg::kControlData, 0);
  // A block shorter than the record is skipped whole, since copying it would read past its end.
  if (control.size >= sizeof(ControlData)) std::memcpy(&s->control, control.data, sizeof(ControlData));
  const ConstantData perFrame = b.constants(reg::kPerFrameData, 0);
  PathCamera::fromPerFrame(perFrame.data, perFrame.size, s->camera, s->outputToRender);
  const ConstantData collision = b.constants(reg::kCollisionData, 0);
  if (collision.size >= sizeof(CollisionData))
    std::memcpy(&s->collision, collision.data, sizeof(CollisionData));

  const ResourceView tlas = b.shaderResource(reg::kTlas, 0);
  // Address 0 stands for no scene: traceProbe and ContextTracer then report a miss without
  // tracing.
  s->tlas =
      tlas.kind == ViewKind::AccelerationStructure || tlas.kind == ViewKind::Buffer ? tlas.gpuAddress : 0;
  const ResourceView hits = b.unorderedAccess(reg::kPickHits, 0);
  if ((s->hitCount = elementsOf(hits, sizeof(ProbeHitRecord)))) s->hits = hits.data;
  const ResourceView ids = b.unorderedAccess(reg::kPickIds, 0);
  if ((s->idCount = elementsOf(ids, 4))) s->ids = ids.data;
  const ResourceView results = b.unorderedAccess(reg::kCollisionResults, 0);
  if ((s->resultCount = elementsOf(results, 16))) s->results = results.data;
}

// The ray type picks the entry inside a geometry's run of hit groups, and kHitGroupsPerGeometry is
// the step between runs: geometry 2 starts 2 x kHitGroupsPerGeometry entries after geometry 0 of
// its instance. Miss shaders are indexed by ray type alone.
TraceRayParams rayTypeParams(uint32_t rayType) {
  TraceRayParams p;
  p.rayContributionToHitGroupIndex = rayType;
  p.multiplierForGeometryContributionToHitGroupIndex = kHitGroupsPerGeometry;
  p.missShaderIndex = rayType;
  return p;
}

RayDesc toRayDesc(const PtVec3& origin, const PtVec3& direction, float tMin, float tMax) {
  return {{origin.x, origin.y, origin.z}, tMin, {direction.x, direction.y, direction.z}, tMax};
}

// The nearest surface along a ray through the find-distance ray type; with
// `withNormal` a forward ray fetches the surface normal as well.
ProbeHitRecord traceProbe(ShaderContext& c, const ProbeState& s, const PtVec3& origin,
                          const PtVec3& direction, float tMin, float tMax, bool withNormal) {
  // Starts as a complete miss, so the early returns below hand back a valid record with the ray
  // origin as its position.
  ProbeHitRecord r{};
  r.position[0] = origin.x;
  r.position[1] = origin.y;
  r.position[2] = origin.z;
  r.direction[0] = direction.x;
  r.direction[1] = direction.y;
  r.direction[2] = direction.z;
  r.distance = kNoHit;
  r.instanceId = -1;
  r.primitiveIndex = -1;
  if (!s.tlas) return r;
  PathFindDistancePayload p{};
  p.t = -1.0f;
  c.traceRay(s.tlas, rayTypeParams(kRayTypeFindDistance), toRayDesc(origin, direction, tMin, tMax), &p);
  // A t still at -1 means no hit was reported; the negated test also treats NaN as a miss.
  if (!(p.t >= 0.0f)) return r;
  r.distance = p.t;
  r.instanceId = int32_t(p.instanceId);
  r.primitiveIndex = int32_t(p.primitiveIndex);
  r.geometryIndex = p.geometryIndex;
  r.barycentrics[0] = p.barycentrics[0];
  r.barycentrics[1] = p.barycentrics[1];
  std::memcpy(r.position, p.position, sizeof r.position);
  if (withNormal) {
    // The second ray covers the same interval. If it finds nothing, the normal stays 0 while the
    // distance and ids of the first ray are kept.
    PrimaryHit h;
    c.traceRay(s.tlas, rayTypeParams(kRayTypeForward), toRayDesc(origin, direction, tMin, tMax), &h);
    if (h.found) {
      PtVec3 n = h.hit.normal;
      // A positive dot product means the normal points along the ray, so it is flipped to face the
      // origin's side.
      if (dot(n, direction) > 0.0f) n = n * -1.0f;
      r.normal[0] = n.x;
      r.normal[1] = n.y;
      r.normal[2] = n.z;
    }
  }
  return r;
}

// The word index counts from the start of the control data, but probeWords begins at
// kProbeModeWord: word 16 is element 16 - 12 = 4. The words hold raw float bits, hence the bit
// cast instead of a conversion.
PtVec3 probeVector(const ControlData& control, uint32_t word) {
  const uint32_t* w = control.probeWords + (word - kProbeModeWord);
  return {std::bit_cast<float>(w[0]), std::bit_cast<float>(w[1]), std::bit_cast<float>(w[2])};
}

void storeHit(const ProbeState& s, uint64_t index, const ProbeHitRecord& r) {
  if (index < s.hitCount) std::memcpy(s.hits + index * sizeof r, &r, sizeof r);
}

// Screen rectangles: launch (x, y) is output pixel (x0 + x, y0 + y), traced through
// the camera at the render size; records and ids go in launch order. Distance
// probes: ray i of 32.
void findDistanceRayGen(ShaderContext& c) {
  const auto& s = c.stateAs<ProbeState>();
  const ControlData& control = s.control;
  const uint32_t mode = control.probeWords[kProbeModeWord - kProbeModeWord];
  const int32_t count = int32_t(control.probeWords[kProbeCountWord - kProbeModeWord]);
  const auto index = c.launchIndex();
  const auto dims = c.launchDimensions();

  // A count of -1 selects the rectangle path even when the mode equals kProbeDistanceMode.
  if (mode == kProbeDistanceMode && count != -1) {
    if (index.y != 0 || index.x >= kDistanceRays) return;
    const PtVec3 a = probeVector(control, kProbePointAWord), b = probeVector(control, kProbePointBWord);
    const PtVec3 d = probeVector(control, kProbeDirectionWord);
    const CollisionRay ray = distanceProbeRay({a.x, a.y, a.z}, {b.x, b.y, b.z}, {d.x, d.y, d.z}, index.x);
    const PtVec3 origin{ray.origin.x, ray.origin.y, ray.origin.z};
    const PtVec3 direction{ray.direction.x, ray.direction.y, ray.direction.z};
    storeHit(s, index.x, traceProbe(c, s, origin, direction, 0.0f, kNoHit, false));
    return;
  }

  // Row-major over the launch width, in 64 bits so the product cannot wrap: with a width of 100,
  // launch (5, 2) gets slot 205.
  const uint64_t slot = uint64_t(index.y) * dims.x + index.x;
  // The corner is read as signed, so a rectangle may start left of or above the image: x0 = -3
  // with launch x 1 gives pixel -2.
  const float x = float(int32_t(control.probeWords[kProbeX0Word - kProbeModeWord]) + int32_t(index.x));
  const float y = float(int32_t(control.probeWords[kProbeY0Word - kProbeModeWord]) + int32_t(index.y));
  const bool idsOnly = (mode & kProbeIdsOnly) != 0;
  ProbeHitRecord r{};
  r.distance = kNoHit;
  r.instanceId = -1;
  r.primitiveIndex = -1;
  // Without a camera size no ray is made, and the record stays a miss with a zero position.
  if (s.camera.width > 0 && s.camera.height > 0) {
    // Half a pixel is added before scaling to aim at the output pixel's centre: pixel 10 at a
    // ratio of 0.5 gives 5.25.
    const PathRay ray = s.camera.ray((x + 0.5f) * s.outputToRender, (y + 0.5f) * s.outputToRender);
    r = traceProbe(c, s, ray.origin, ray.direction, ray.tMin, ray.tMax, !idsOnly);
  }
  if (idsOnly) {
    if (slot < s.idCount) std::memcpy(s.ids + slot * 4, &r.instanceId, 4);
  } else {
    storeHit(s, slot, r);
  }
}

// Lets the collision code trace through the current launch's context. It holds references only, so
// it must not outlive that launch. The normal is passed on as reported, without the flip
// traceProbe applies.
class ContextTracer final : public CollisionTracer {
 public:
  ContextTracer(ShaderContext& c, const ProbeState& s) : m_context(c), m_state(s) {}
  CollisionHit trace(const CollisionRay& ray) override {
    CollisionHit hit;
    if (!m_state.tlas) return hit;
    PrimaryHit h;
    const PtVec3 origin{ray.origin.x, ray.origin.y, ray.origin.z};
    const PtVec3 direction{ray.direction.x, ray.direction.y, ray.direction.z};
    m_context.traceRay(m_state.tlas, rayTypeParams(kRayTypeForward),
                       toRayDesc(origin, direction, 0.0f, kNoHit), &h);
    if (h.found) {
      hit.distance = h.hit.t;
      hit.normal = {h.hit.normal.x, h.hit.normal.y, h.hit.normal.z};
    }
    return hit;
  }

 private:
  ShaderContext& m_context;
  const ProbeState& m_state;
};

// Launch (column, row) writes record 37 x row + column.
void collisionSamplingRayGen(ShaderContext& c) {
  const auto& s = c.stateAs<ProbeState>();
  const uint32_t column = c.launchIndex().x, row = c.launchIndex().y;
  if (row >= kCollisionRows || column >= kCollisionColumns) return;
  // A cell that is not a sample returns without writing, so its record keeps whatever the buffer
  // held.
  if (!isCollisionSample(s.collision, row, column)) return;
  // Column 5 of row 2 gives slot 2 x 37 + 5 = 79.
  const uint64_t slot = uint64_t(row) * kCollisionColumns + column;
  if (slot >= s.resultCount) return;
  ContextTracer tracer(c, s);
  const std::array<float, 4> record = collisionSample(s.collision, row, column, tracer);
  std::memcpy(s.results + slot * 16, record.data(), 16);
}

const RayGenerationKernel kRayGens[] = {
    {kFindDistanceRayGenName, sizeof(ProbeState), &setupProbes, &findDistanceRayGen, nullptr},
    {kCollisionSamplingRayGenName, sizeof(ProbeState), &setupProbes, &collisionSamplingRayGen, nullptr},
};

}  // namespace

void registerProbeKernels(d3d12::engine::KernelRegistry& r) {
  for (const auto& k : kRayGens) d3d12::rt::registerRayTracingKernel(r, k);
}

}  // namespace zvdx::kernels
