#include "platform/d3d12/raytracing/trace_ray.h"

#include <embree3/rtcore.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/d3d12/raytracing/acceleration_structure.h"
#include "platform/d3d12/raytracing/bottom_level_structure.h"
#include "platform/d3d12/raytracing/top_level_structure.h"
#include "platform/d3d12/raytracing/trace_callbacks.h"

// Embree traverses both levels: the top-level scene holds an Embree instance
// per active instance (geometry id = instance index, mask = instance mask), so
// a trace is one Embree query. What DXR adds happens in callbacks that find the
// instance by the id Embree hands them: the triangle filter (installed only
// when culling, any-hit, a mask test or recording needs it) and the procedural
// boxes' programs. The programs run after traversal, from Embree's closest hit
// or, for occlusion queries, from the hit a callback recorded in the per-ray
// LaneState (which also holds what callbacks decided: the end of a search, the
// attributes of a procedural hit). A packet of rays keeps one LaneState per
// lane, and Embree calls back with the packet's width and a mask of the lanes
// concerned, so lane i of a callback is lane i of the packet (a single-ray
// query points the context at that lane alone). Object-space rays are computed
// from the world ray and the instance's worldToObject, as the system values
// report them.

namespace d3d12::rt {

namespace {

constexpr float kLargestCoordinate = 1.844e18f;  // Embree's limit for valid rays
constexpr unsigned kMaxLanes = 16;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr unsigned kInlineAnyHitRuns = 8;

// A candidate whose any-hit program ran in this trace, and what it returned.
struct AnyHitRun {
  uint32_t instanceIndex;
  uint32_t geometryIndex;
  uint32_t primitiveIndex;
  AnyHitResult result;
};

struct LaneState {
  // What every ray sets when it starts comes first, on as few cache lines as can be.
  void* payload;
  RayDesc ray;  // world space
  bool hit;
  bool ended;  // AcceptHitAndEndSearch or a first-hit search is done: nothing more is accepted
  uint32_t anyHitRunCount;
  std::vector<AnyHitRun> moreAnyHitRuns;

  float t;
  uint32_t instanceIndex;
  uint32_t geometryIndex;
  uint32_t primitiveIndex;
  uint32_t hitKind;
  float hitObjectOrigin[3];
  float hitObjectDirection[3];
  alignas(16) std::byte attributes[kMaxAttributeBytes];

  // The last procedural hit accepted in the current traversal.
  uint32_t pendingKind;
  alignas(16) std::byte pendingAttributes[kMaxAttributeBytes];

  // Any-hit programs run on triangles of split structures, which a ray may meet once per
  // leaf: a program runs once per primitive and its result stands for the repeats (the
  // first ones here, the rest in moreAnyHitRuns).
  AnyHitRun anyHitRuns[kInlineAnyHitRuns];

  const AnyHitRun* anyHitRunOf(uint32_t instance, uint32_t geometry, uint32_t primitive) const {
    auto same = [&](const AnyHitRun& r) {
      return r.primitiveIndex == primitive && r.geometryIndex == geometry && r.instanceIndex == instance;
    };
    for (uint32_t k = 0; k < std::min(anyHitRunCount, kInlineAnyHitRuns); ++k)
      if (same(anyHitRuns[k])) return &anyHitRuns[k];
    for (const AnyHitRun& r : moreAnyHitRuns)
      if (same(r)) return &r;
    return nullptr;
  }
  void rememberAnyHitRun(const AnyHitRun& r) {
    if (anyHitRunCount < kInlineAnyHitRuns)
      anyHitRuns[anyHitRunCount++] = r;
    else
      moreAnyHitRuns.push_back(r);
  }
};

struct QueryContext {
  RTCIntersectContext embree;  // first: Embree hands this pointer back to the callbacks
  RTCScene scene;              // the top level's, beside the context: a ray reads no other line for it
  const TopLevelStructure* tlas;
  const TraceRayParams* params;
  RayDispatcher* dispatcher;
  LaneState* lanes;
  bool occlusion;     // AcceptFirstHitAndEndSearch: an Embree occlusion query
  bool recordHit;     // an occlusion query whose accepted hit still goes to closest hit
  bool maskInFilter;  // Embree tests no ray masks and this inclusion mask leaves instances out
  unsigned rayMask;   // the Embree ray mask
  bool onlyTriangles; // every hit is a triangle's: its geometry need not be looked up
  bool direct;        // no callback can run, so rays need no LaneState
};

// What the instance flags and ray flags make of one instance.
struct InstanceVisit {
  const InstanceRecord* instance;
  uint32_t index;
  int opacity;  // -1 as the geometry says, 0 forced non-opaque, 1 forced opaque
  bool cullFront;
  bool cullBack;
  bool frontCounterClockwise;
};

// |x| <= kLargestCoordinate for origin and direction, false for NaN. The components are
// read as two vectors straight from the ray: copied out word by word they stall on
// forwarding from the stores that just wrote the ray.
#if defined(__SSE2__)
// The same test on the ray's two halves as loaded: origin and tMin, direction and tMax.
inline bool validRay(__m128 originTMin, __m128 directionTMax) {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 limit = _mm_set1_ps(kLargestCoordinate);
  const __m128 o = _mm_and_ps(originTMin, magnitude);
  const __m128 d = _mm_and_ps(directionTMax, magnitude);
  const int inside = _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(o, limit), _mm_cmple_ps(d, limit)));
  const float tMin = _mm_cvtss_f32(_mm_shuffle_ps(originTMin, originTMin, 3));
  const float tMax = _mm_cvtss_f32(_mm_shuffle_ps(directionTMax, directionTMax, 3));
  return (inside & 7) == 7 && tMin >= 0.0f && tMin <= tMax;
}
#endif

inline bool validRay(const RayDesc& r) {
  static_assert(offsetof(RayDesc, tMin) == 12 && offsetof(RayDesc, direction) == 16);
#if defined(__SSE2__)
  return validRay(_mm_loadu_ps(r.origin), _mm_loadu_ps(r.direction));
#else
  auto inside = [](float x) { return std::fabs(x) <= kLargestCoordinate; };
  return inside(r.origin[0]) && inside(r.origin[1]) && inside(r.origin[2]) && inside(r.direction[0]) &&
         inside(r.direction[1]) && inside(r.direction[2]) && r.tMin >= 0.0f && r.tMin <= r.tMax;
#endif
}

[[gnu::always_inline]] inline void transformRay(const float m[12], const float o[3], const float d[3], float oo[3], float od[3]) {
  for (int r = 0; r < 3; ++r) {
    const float* row = m + 4 * r;
    oo[r] = row[0] * o[0] + row[1] * o[1] + row[2] * o[2] + row[3];
    od[r] = row[0] * d[0] + row[1] * d[1] + row[2] * d[2];
  }
}

// Front faces are clockwise seen from the ray origin in a left-handed frame, that is
// with the normal (v1 - v0) x (v2 - v0), which is Embree's Ng, facing the ray.
uint32_t triangleHitKind(float ngx, float ngy, float ngz, const float dir[3], bool frontCounterClockwise) {
  const bool front = (ngx * dir[0] + ngy * dir[1] + ngz * dir[2] < 0.0f) != frontCounterClockwise;
  return front ? kHitKindTriangleFrontFace : kHitKindTriangleBackFace;
}

int opacityOverride(uint32_t rayFlags, uint32_t instanceFlags) {
  if (rayFlags & RayFlag::ForceOpaque) return 1;
  if (rayFlags & RayFlag::ForceNonOpaque) return 0;
  if (instanceFlags & InstanceFlag::ForceOpaque) return 1;
  if (instanceFlags & InstanceFlag::ForceNonOpaque) return 0;
  return -1;
}

InstanceVisit visitOf(const QueryContext& c, uint32_t index) {
  const InstanceRecord& inst = c.tlas->instance(index);
  const uint32_t rf = c.params->rayFlags;
  const bool cullable = !(inst.flags & InstanceFlag::TriangleCullDisable);
  return {&inst,
          index,
          opacityOverride(rf, inst.flags),
          cullable && (rf & RayFlag::CullFrontFacingTriangles),
          cullable && (rf & RayFlag::CullBackFacingTriangles),
          (inst.flags & InstanceFlag::TriangleFrontCounterClockwise) != 0};
}

bool included(const QueryContext& c, const InstanceRecord& inst) {
  return !c.maskInFilter || (inst.mask & c.params->instanceInclusionMask) != 0;
}

bool isOpaque(const InstanceVisit& v, const BlasGeometry& g) {
  return v.opacity >= 0 ? v.opacity == 1 : g.opaque();
}

void setBarycentrics(std::byte* attributes, float u, float v) {
  std::memset(attributes, 0, kMaxAttributeBytes);
  std::memcpy(attributes, &u, 4);
  std::memcpy(attributes + 4, &v, 4);
}

[[gnu::always_inline]] inline void fillRayState(RayState& s, const RayDesc& ray, uint32_t rayFlags,
                                                float tCurrent) {
  std::memcpy(s.worldRayOrigin, ray.origin, sizeof s.worldRayOrigin);
  std::memcpy(s.worldRayDirection, ray.direction, sizeof s.worldRayDirection);
  s.rayTMin = ray.tMin;
  s.rayTCurrent = tCurrent;
  s.rayFlags = rayFlags;
}

void fillHitState(HitState& h, const TraceRayParams& p, const RayDesc& ray, float t,
                  const InstanceRecord& inst, uint32_t instanceIndex, uint32_t geometryIndex,
                  uint32_t primitiveIndex, uint32_t hitKind, const float objectOrigin[3],
                  const float objectDirection[3]) {
  fillRayState(h, ray, p.rayFlags, t);
  h.hitGroupIndex = hitGroupRecordIndex(p, geometryIndex, inst.hitGroupContribution);
  h.instanceIndex = instanceIndex;
  h.instanceId = inst.instanceId;
  h.geometryIndex = geometryIndex;
  h.primitiveIndex = primitiveIndex;
  h.hitKind = hitKind;
  std::memcpy(h.objectRayOrigin, objectOrigin, sizeof h.objectRayOrigin);
  std::memcpy(h.objectRayDirection, objectDirection, sizeof h.objectRayDirection);
  h.objectToWorld = inst.objectToWorld;
  h.worldToObject = inst.worldToObject;
}

void commit(LaneState& L, uint32_t instanceIndex, float t, uint32_t geometryIndex, uint32_t primitiveIndex,
            uint32_t hitKind, const std::byte* attributes, const float objectOrigin[3],
            const float objectDirection[3]) {
  L.hit = true;
  L.t = t;
  L.instanceIndex = instanceIndex;
  L.geometryIndex = geometryIndex;
  L.primitiveIndex = primitiveIndex;
  L.hitKind = hitKind;
  std::memcpy(L.hitObjectOrigin, objectOrigin, sizeof L.hitObjectOrigin);
  std::memcpy(L.hitObjectDirection, objectDirection, sizeof L.hitObjectDirection);
  std::memcpy(L.attributes, attributes, kMaxAttributeBytes);
}

// ---- triangles ---------------------------------------------------------------------------

bool acceptTriangle(const QueryContext& c, LaneState& L, uint32_t instanceIndex, RTCRayN* ray, RTCHitN* hit,
                    unsigned N, unsigned i) {
  if (L.ended) return false;
  const uint32_t rf = c.params->rayFlags;
  if (rf & RayFlag::SkipTriangles) return false;
  const InstanceVisit v = visitOf(c, instanceIndex);
  if (!included(c, *v.instance)) return false;
  const uint32_t geometryIndex = RTCHitN_geomID(hit, N, i);
  const uint32_t primitiveIndex = RTCHitN_primID(hit, N, i);
  const BlasGeometry& g = v.instance->blas->geometry(geometryIndex);
  float objectOrigin[3], objectDirection[3];
  transformRay(v.instance->worldToObject, L.ray.origin, L.ray.direction, objectOrigin, objectDirection);
  const uint32_t kind = triangleHitKind(RTCHitN_Ng_x(hit, N, i), RTCHitN_Ng_y(hit, N, i),
                                        RTCHitN_Ng_z(hit, N, i), objectDirection, v.frontCounterClockwise);
  if (kind == kHitKindTriangleFrontFace ? v.cullFront : v.cullBack) return false;
  const bool opaque = isOpaque(v, g);
  if (rf & (opaque ? RayFlag::CullOpaque : RayFlag::CullNonOpaque)) return false;

  const float t = RTCRayN_tfar(ray, N, i);  // Embree sets tfar to the candidate for the filter
  bool end = c.occlusion;
  alignas(16) std::byte attributes[kMaxAttributeBytes];
  setBarycentrics(attributes, RTCHitN_u(hit, N, i), RTCHitN_v(hit, N, i));
  if (!opaque) {
    const bool split = v.instance->blas->splitsPrimitives();
    const AnyHitRun* ran = split ? L.anyHitRunOf(instanceIndex, geometryIndex, primitiveIndex) : nullptr;
    AnyHitResult result;
    if (ran) {
      result = ran->result;
    } else {
      HitState h;
      fillHitState(h, *c.params, L.ray, t, *v.instance, instanceIndex, geometryIndex, primitiveIndex, kind,
                   objectOrigin, objectDirection);
      std::memcpy(h.attributes, attributes, kMaxAttributeBytes);
      result = c.dispatcher->anyHit(h, L.payload);
      if (split) L.rememberAnyHitRun({instanceIndex, geometryIndex, primitiveIndex, result});
    }
    switch (result) {
      case AnyHitResult::Ignore:
        return false;
      case AnyHitResult::AcceptAndEndSearch:
        end = true;
        break;
      case AnyHitResult::Accept:
        break;
    }
  }
  if (c.recordHit)
    commit(L, instanceIndex, t, geometryIndex, primitiveIndex, kind, attributes, objectOrigin,
           objectDirection);
  if (end) L.ended = true;
  return true;
}

void triangleFilter(const RTCFilterFunctionNArguments* args) {
  const auto& c = *reinterpret_cast<const QueryContext*>(args->context);
  const unsigned N = args->N;
  for (unsigned i = 0; i < N; ++i)
    if (args->valid[i] &&
        !acceptTriangle(c, c.lanes[i], RTCHitN_instID(args->hit, N, i, 0), args->ray, args->hit, N, i))
      args->valid[i] = 0;
}

// ---- procedural boxes --------------------------------------------------------------------

// The object-space ray against a box over [tnear, tfar].
bool rayEntersBox(const float* box, const float o[3], const float d[3], float t0, float t1) {
  for (int k = 0; k < 3; ++k) {
    if (d[k] == 0.0f) {
      if (o[k] < box[k] || o[k] > box[k + 3]) return false;
      continue;
    }
    const float inv = 1.0f / d[k];
    float a = (box[k] - o[k]) * inv, b = (box[k + 3] - o[k]) * inv;
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b * (1.0f + 4 * std::numeric_limits<float>::epsilon()));  // keep grazing rays
    if (t0 > t1) return false;
  }
  return true;
}

class ProceduralReporter final : public IntersectionReporter {
 public:
  ProceduralReporter(const QueryContext& c, LaneState& L, const BlasGeometry& g, bool opaque,
                     const HitState& candidate, RTCRayN* ray, RTCHitN* hit, unsigned N, unsigned i)
      : m_c(c),
        m_lane(L),
        m_geometry(g),
        m_opaque(opaque),
        m_candidate(candidate),
        m_ray(ray),
        m_hit(hit),
        m_n(N),
        m_i(i) {}

  bool reportHit(float t, uint32_t hitKind, const void* attributes, size_t attributeBytes) override {
    if (m_lane.ended) return false;
    if (!(t >= RTCRayN_tnear(m_ray, m_n, m_i) && t <= RTCRayN_tfar(m_ray, m_n, m_i))) return false;
    alignas(16) std::byte attrs[kMaxAttributeBytes] = {};
    if (attributes) std::memcpy(attrs, attributes, std::min(attributeBytes, kMaxAttributeBytes));
    bool end = m_c.occlusion;
    if (!m_opaque) {
      HitState h = m_candidate;
      h.rayTCurrent = t;
      h.hitKind = hitKind;
      std::memcpy(h.attributes, attrs, kMaxAttributeBytes);
      switch (m_c.dispatcher->anyHit(h, m_lane.payload)) {
        case AnyHitResult::Ignore:
          return false;
        case AnyHitResult::AcceptAndEndSearch:
          end = true;
          break;
        case AnyHitResult::Accept:
          break;
      }
    }
    if (m_c.occlusion) {
      if (m_c.recordHit)
        commit(m_lane, m_candidate.instanceIndex, t, m_geometry.geometryIndex, m_candidate.primitiveIndex,
               hitKind, attrs, m_candidate.objectRayOrigin, m_candidate.objectRayDirection);
      RTCRayN_tfar(m_ray, m_n, m_i) = -kInf;  // Embree's mark of an occluded ray
    } else {
      RTCRayN_tfar(m_ray, m_n, m_i) = t;
      RTCHitN_geomID(m_hit, m_n, m_i) = m_geometry.geometryIndex;
      RTCHitN_primID(m_hit, m_n, m_i) = m_candidate.primitiveIndex;
      RTCHitN_instID(m_hit, m_n, m_i, 0) = m_candidate.instanceIndex;  // user geometry sets it itself
      RTCHitN_u(m_hit, m_n, m_i) = RTCHitN_v(m_hit, m_n, m_i) = 0.0f;
      RTCHitN_Ng_x(m_hit, m_n, m_i) = RTCHitN_Ng_y(m_hit, m_n, m_i) = RTCHitN_Ng_z(m_hit, m_n, m_i) = 0.0f;
      m_lane.pendingKind = hitKind;
      std::memcpy(m_lane.pendingAttributes, attrs, kMaxAttributeBytes);
    }
    if (end) m_lane.ended = true;
    return true;
  }

  bool searchEnded() const override { return m_lane.ended; }

 private:
  const QueryContext& m_c;
  LaneState& m_lane;
  const BlasGeometry& m_geometry;
  bool m_opaque;
  const HitState& m_candidate;
  RTCRayN* m_ray;
  RTCHitN* m_hit;
  unsigned m_n, m_i;
};

void visitProcedural(const QueryContext& c, const BlasGeometry& g, unsigned primitive, const int* valid,
                     RTCRayN* ray, RTCHitN* hit, unsigned N) {
  const uint32_t rf = c.params->rayFlags;
  if (rf & RayFlag::SkipProceduralPrimitives) return;
  const uint32_t index = c.embree.instID[0];  // the instance Embree is in
  const InstanceVisit v = visitOf(c, index);
  if (!included(c, *v.instance)) return;
  // Opacity is known before the intersection program runs, so culling by it skips the program.
  const bool opaque = isOpaque(v, g);
  if (rf & (opaque ? RayFlag::CullOpaque : RayFlag::CullNonOpaque)) return;
  const float* box = &g.boxes[size_t(primitive) * 6];
  for (unsigned i = 0; i < N; ++i) {
    LaneState& L = c.lanes[i];
    if (!valid[i] || L.ended) continue;
    float objectOrigin[3], objectDirection[3];
    transformRay(v.instance->worldToObject, L.ray.origin, L.ray.direction, objectOrigin, objectDirection);
    if (!rayEntersBox(box, objectOrigin, objectDirection, RTCRayN_tnear(ray, N, i), RTCRayN_tfar(ray, N, i)))
      continue;
    HitState candidate;
    fillHitState(candidate, *c.params, L.ray, RTCRayN_tfar(ray, N, i), *v.instance, index, g.geometryIndex,
                 g.primitiveIndex[primitive], 0, objectOrigin, objectDirection);
    std::memset(candidate.attributes, 0, kMaxAttributeBytes);
    ProceduralReporter reporter(c, L, g, opaque, candidate, ray, hit, N, i);
    c.dispatcher->intersection(candidate, reporter);
  }
}

// ---- queries -----------------------------------------------------------------------------

bool needsTriangleFilter(const QueryContext& c) {
  const TopLevelStructure& t = *c.tlas;
  if (!t.hasTriangles()) return false;
  const uint32_t rf = c.params->rayFlags;
  if (c.recordHit || c.maskInFilter) return true;
  if (rf & (RayFlag::CullBackFacingTriangles | RayFlag::CullFrontFacingTriangles | RayFlag::CullOpaque |
            RayFlag::CullNonOpaque | RayFlag::SkipTriangles))
    return true;
  if ((rf & RayFlag::ForceOpaque) || !c.dispatcher->mayRunAnyHit()) return false;
  return (rf & RayFlag::ForceNonOpaque) || t.hasNonOpaqueTriangles();  // any-hit may run
}

// The Embree ray mask: the inclusion mask where Embree tests masks, every bit otherwise.
unsigned rayMask(const TopLevelStructure& tlas, const TraceRayParams& params) {
  return tlas.rayMasks() ? params.instanceInclusionMask & 0xFF : ~0u;
}

void setupContext(QueryContext& c, const TopLevelStructure* tlas, const TraceRayParams& params,
                  RayDispatcher& dispatcher, LaneState* lanes) {
  rtcInitIntersectContext(&c.embree);
  c.tlas = tlas;
  c.scene = tlas ? tlas->scene() : nullptr;
  c.params = &params;
  c.dispatcher = &dispatcher;
  c.lanes = lanes;
  c.occlusion = (params.rayFlags & RayFlag::AcceptFirstHitAndEndSearch) != 0;
  c.recordHit = c.occlusion && !(params.rayFlags & RayFlag::SkipClosestHitShader);
  c.maskInFilter = tlas && !tlas->rayMasks() && tlas->excludesSome(params.instanceInclusionMask);
  c.rayMask = tlas ? rayMask(*tlas, params) : 0;
  c.onlyTriangles = tlas && !tlas->hasProcedural();
  if (tlas && needsTriangleFilter(c)) c.embree.filter = triangleFilter;
  // An occlusion query that records its hit does so in the filter, so it is never direct.
  c.direct = tlas && c.onlyTriangles && !c.embree.filter && !c.recordHit;
}

void startLane(LaneState& L, const RayDesc& ray, void* payload) {
  L.payload = payload;
  L.ray = ray;
  L.hit = false;
  L.ended = false;
  L.anyHitRunCount = 0;
  L.moreAnyHitRuns.clear();
}

[[gnu::always_inline]] inline void runMiss(const QueryContext& c, const RayDesc& ray, void* payload) {
  const TraceRayParams& p = *c.params;
  RayState r;
  fillRayState(r, ray, p.rayFlags, ray.tMax);
  RayDispatcher& d = *c.dispatcher;
  const uint32_t index = missRecordIndex(p);
  if (d.lastMiss.runs(index)) return d.lastMiss.run(r, payload, *d.lastMiss.context);
  d.miss(index, r, payload);
}

[[gnu::always_inline]] inline void runClosestHit(const QueryContext& c, const HitState& h, void* payload) {
  RayDispatcher& d = *c.dispatcher;
  if (d.lastClosestHit.runs(h.hitGroupIndex)) return d.lastClosestHit.run(h, payload, *d.lastClosestHit.context);
  d.closestHit(h, payload);
}

// The closest-hit or miss program after an intersect query, from lane i of `rh`: the hit
// state is filled straight from Embree's hit. `procedural` is the ray's lane, which holds
// what a procedural hit reported; direct queries have none.
// N is the packet width; single rays pass 1 as a constant, so their fields are at fixed offsets.
[[gnu::always_inline]] inline void runIntersectPrograms(const QueryContext& c, const RayDesc& ray,
                                                        void* payload, const LaneState* procedural,
                                                        RTCRayHitN* rh, unsigned N, unsigned i) {
  const TraceRayParams& p = *c.params;
  RTCHitN* hit = RTCRayHitN_HitN(rh, N);
  const uint32_t geometryIndex = RTCHitN_geomID(hit, N, i);
  if (geometryIndex == RTC_INVALID_GEOMETRY_ID) return runMiss(c, ray, payload);
  if (p.rayFlags & RayFlag::SkipClosestHitShader) return;
  const uint32_t instanceIndex = RTCHitN_instID(hit, N, i, 0);
  const InstanceRecord& inst = c.tlas->instance(instanceIndex);
  HitState h;
  fillRayState(h, ray, p.rayFlags, RTCRayN_tfar(RTCRayHitN_RayN(rh, N), N, i));
  h.hitGroupIndex = hitGroupRecordIndex(p, geometryIndex, inst.hitGroupContribution);
  h.instanceIndex = instanceIndex;
  h.instanceId = inst.instanceId;
  h.geometryIndex = geometryIndex;
  h.primitiveIndex = RTCHitN_primID(hit, N, i);
  transformRay(inst.worldToObject, ray.origin, ray.direction, h.objectRayOrigin, h.objectRayDirection);
  h.objectToWorld = inst.objectToWorld;
  h.worldToObject = inst.worldToObject;
  if (!procedural || inst.blas->geometry(geometryIndex).type == GeometryType::Triangles) {
    setBarycentrics(h.attributes, RTCHitN_u(hit, N, i), RTCHitN_v(hit, N, i));
    h.hitKind = triangleHitKind(RTCHitN_Ng_x(hit, N, i), RTCHitN_Ng_y(hit, N, i), RTCHitN_Ng_z(hit, N, i),
                                h.objectRayDirection,
                                (inst.flags & InstanceFlag::TriangleFrontCounterClockwise) != 0);
  } else {
    h.hitKind = procedural->pendingKind;
    std::memcpy(h.attributes, procedural->pendingAttributes, kMaxAttributeBytes);
  }
  runClosestHit(c, h, payload);
}

// After an occlusion query: Embree marks an occluded ray with tfar = -inf; a recorded hit
// was committed when it was accepted.
void finishOccluded(LaneState& L, const RTCRayN* r, unsigned N, unsigned i) {
  if (RTCRayN_tfar(const_cast<RTCRayN*>(r), N, i) != -kInf) return;
  L.hit = true;
  L.ended = true;
}

// The programs of a ray that was not traced or went through an occlusion query.
void runPrograms(const QueryContext& c, const LaneState& L) {
  const TraceRayParams& p = *c.params;
  if (!L.hit) return runMiss(c, L.ray, L.payload);
  if (p.rayFlags & RayFlag::SkipClosestHitShader) return;
  HitState h;
  fillHitState(h, p, L.ray, L.t, c.tlas->instance(L.instanceIndex), L.instanceIndex, L.geometryIndex,
               L.primitiveIndex, L.hitKind, L.hitObjectOrigin, L.hitObjectDirection);
  std::memcpy(h.attributes, L.attributes, kMaxAttributeBytes);
  runClosestHit(c, h, L.payload);
}

const TopLevelStructure* traversable(const AccelerationStructure* s, const TraceRayParams& params) {
  const TopLevelStructure* tlas = s ? s->topLevel().get() : nullptr;
  if (!tlas || tlas->activeInstanceCount() == 0 || (params.instanceInclusionMask & 0xFF) == 0) return nullptr;
  return tlas;
}

[[gnu::always_inline]] inline void setWorldRay(RTCRayN* r, unsigned N, unsigned i, const RayDesc& ray,
                                               unsigned mask) {
  RTCRayN_org_x(r, N, i) = ray.origin[0];
  RTCRayN_org_y(r, N, i) = ray.origin[1];
  RTCRayN_org_z(r, N, i) = ray.origin[2];
  RTCRayN_dir_x(r, N, i) = ray.direction[0];
  RTCRayN_dir_y(r, N, i) = ray.direction[1];
  RTCRayN_dir_z(r, N, i) = ray.direction[2];
  RTCRayN_tnear(r, N, i) = ray.tMin;
  RTCRayN_tfar(r, N, i) = ray.tMax;
  RTCRayN_time(r, N, i) = 0.0f;
  RTCRayN_mask(r, N, i) = mask;
  RTCRayN_id(r, N, i) = i;
  RTCRayN_flags(r, N, i) = 0;
}

// One ray through Embree's single-ray query, then its programs.
void traceSingle(const QueryContext& c, LaneState& L) {
  RTCRayHit rh;
  setWorldRay(reinterpret_cast<RTCRayN*>(&rh.ray), 1, 0, L.ray, c.rayMask);
  QueryContext& query = const_cast<QueryContext&>(c);
  if (c.occlusion) {
    rtcOccluded1(c.scene, &query.embree, &rh.ray);
    finishOccluded(L, reinterpret_cast<RTCRayN*>(&rh.ray), 1, 0);
    runPrograms(c, L);
  } else {
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(c.scene, &query.embree, &rh);
    runIntersectPrograms(c, L.ray, L.payload, c.onlyTriangles ? nullptr : &L,
                         reinterpret_cast<RTCRayHitN*>(&rh), 1, 0);
  }
}

// One ray of a direct query: no callback runs, so the ray goes from the caller's record to
// Embree's and the programs without a lane. Time is 0, as in setWorldRay. No callback can
// re-enter it, so it sets the context's flags for its own query and need not restore them.
[[gnu::always_inline]] inline void traceDirect(const QueryContext& c, const RayDesc& ray, void* payload) {
  RTCRayHit rh;
  static_assert(offsetof(RTCRay, tnear) == 12 && offsetof(RTCRay, dir_x) == 16 &&
                offsetof(RTCRay, time) == 28);
#if defined(__SSE2__)
  const __m128 originTMin = _mm_loadu_ps(ray.origin);
  const __m128 directionTMax = _mm_loadu_ps(ray.direction);
  if (!validRay(originTMin, directionTMax)) return runMiss(c, ray, payload);
  _mm_store_ps(&rh.ray.org_x, originTMin);
  _mm_store_ps(&rh.ray.dir_x, _mm_and_ps(directionTMax, _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1))));
  rh.ray.tfar = ray.tMax;
  rh.ray.mask = c.rayMask;
  rh.ray.id = 0;
  rh.ray.flags = 0;
#else
  if (!validRay(ray)) return runMiss(c, ray, payload);
  setWorldRay(reinterpret_cast<RTCRayN*>(&rh.ray), 1, 0, ray, c.rayMask);
#endif
  QueryContext& query = const_cast<QueryContext&>(c);
  query.embree.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;  // single rays trace incoherent
  if (c.occlusion) {
    rtcOccluded1(c.scene, &query.embree, &rh.ray);
    // Without a recorded hit an occluded ray skips its closest hit.
    if (rh.ray.tfar != -kInf) runMiss(c, ray, payload);
    return;
  }
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(c.scene, &query.embree, &rh);
  runIntersectPrograms(c, ray, payload, nullptr, reinterpret_cast<RTCRayHitN*>(&rh), 1, 0);
}

template <bool Occluded>
void queryPacket(unsigned K, const int* valid, RTCScene scene, RTCIntersectContext* ctx, RTCRayHitN* rh);

// Embree 3.13's coherent occlusion packets over instances never return once the thread
// has traced any packet before: first-hit packets are traced as incoherent ones.
RTCIntersectContextFlags packetFlags(const QueryContext& c) {
  return c.occlusion ? RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT : RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
}

// The rays of the packet after the one at `base` load while this one traverses.
void prefetchNextPacket(std::span<const RayDesc> rays, size_t base, unsigned K) {
  const size_t next = std::min(base + K, rays.size());
  const size_t nextEnd = std::min(next + K, rays.size());
  for (size_t k = next; k < nextEnd; k += 2) __builtin_prefetch(&rays[k]);
}

// Lane i of a packet of K about to be traced: its world ray, no hit yet, and valid.
[[gnu::always_inline]] inline void startPacketLane(RTCRayHitN* rh, unsigned K, unsigned i, const RayDesc& ray,
                                                   unsigned mask, int* valid) {
  setWorldRay(RTCRayHitN_RayN(rh, K), K, i, ray, mask);
  RTCHitN* h = RTCRayHitN_HitN(rh, K);
  RTCHitN_geomID(h, K, i) = RTC_INVALID_GEOMETRY_ID;
  RTCHitN_instID(h, K, i, 0) = RTC_INVALID_GEOMETRY_ID;
  valid[i] = -1;
}

// Packets of K rays of a direct query: as traceRays' packets, without lanes. K is a
// constant, so the packet's fields are at fixed offsets.
template <unsigned K>
void traceDirectPackets(const QueryContext& c, std::span<const RayDesc> rays, std::byte* payloads,
                        size_t payloadStride) {
  QueryContext& query = const_cast<QueryContext&>(c);
  const RTCScene scene = c.scene;
  auto payloadOf = [&](size_t k) { return payloads ? payloads + k * payloadStride : nullptr; };
  for (size_t base = 0; base < rays.size(); base += K) {
    const unsigned count = unsigned(std::min<size_t>(K, rays.size() - base));
    prefetchNextPacket(rays, base, K);
    alignas(64) std::byte storage[sizeof(RTCRayHit16)];
    alignas(64) int valid[kMaxLanes] = {};
    RTCRayHitN* rh = reinterpret_cast<RTCRayHitN*>(storage);
    RTCRayN* r = RTCRayHitN_RayN(rh, K);
    unsigned live = 0;
    for (unsigned i = 0; i < count; ++i) {
      const RayDesc& ray = rays[base + i];
      if (!validRay(ray)) continue;
      startPacketLane(rh, K, i, ray, c.rayMask, valid);
      ++live;
    }
    if (live > 1) {
      query.embree.flags = packetFlags(c);
      if (c.occlusion)
        queryPacket<true>(K, valid, scene, &query.embree, rh);
      else
        queryPacket<false>(K, valid, scene, &query.embree, rh);
    }
    for (unsigned i = 0; i < count; ++i) {
      const RayDesc& ray = rays[base + i];
      void* payload = payloadOf(base + i);
      if (!valid[i])
        runMiss(c, ray, payload);
      else if (live == 1)
        traceDirect(c, ray, payload);  // a lone ray is cheaper as a single ray
      else if (!c.occlusion)
        runIntersectPrograms(c, ray, payload, nullptr, rh, K, i);
      else if (RTCRayN_tfar(r, K, i) != -kInf)
        runMiss(c, ray, payload);  // occluded rays skip their closest hit, as in traceDirect
    }
  }
}

template <bool Occluded>
void queryPacket(unsigned K, const int* valid, RTCScene scene, RTCIntersectContext* ctx, RTCRayHitN* rh) {
  if constexpr (Occluded) {
    RTCRayN* r = RTCRayHitN_RayN(rh, K);
    if (K == 4)
      rtcOccluded4(valid, scene, ctx, reinterpret_cast<RTCRay4*>(r));
    else if (K == 8)
      rtcOccluded8(valid, scene, ctx, reinterpret_cast<RTCRay8*>(r));
    else
      rtcOccluded16(valid, scene, ctx, reinterpret_cast<RTCRay16*>(r));
  } else {
    if (K == 4)
      rtcIntersect4(valid, scene, ctx, reinterpret_cast<RTCRayHit4*>(rh));
    else if (K == 8)
      rtcIntersect8(valid, scene, ctx, reinterpret_cast<RTCRayHit8*>(rh));
    else
      rtcIntersect16(valid, scene, ctx, reinterpret_cast<RTCRayHit16*>(rh));
  }
}

// For the length of one trace, the context's lanes and Embree flags: a program run from
// inside the trace may trace with the same query, and gets the context back as it was.
class ScopedTrace {
 public:
  ScopedTrace(QueryContext& c, LaneState* lanes, RTCIntersectContextFlags flags)
      : m_c(c), m_outerLanes(c.lanes), m_outerFlags(c.embree.flags) {
    c.lanes = lanes;
    c.embree.flags = flags;
  }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;
  ~ScopedTrace() {
    m_c.lanes = m_outerLanes;
    m_c.embree.flags = m_outerFlags;
  }

 private:
  QueryContext& m_c;
  LaneState* const m_outerLanes;
  const RTCIntersectContextFlags m_outerFlags;
};

}  // namespace

namespace detail {

void proceduralIntersect(const RTCIntersectFunctionNArguments* args) {
  const unsigned N = args->N;
  visitProcedural(*reinterpret_cast<const QueryContext*>(args->context),
                  *static_cast<const BlasGeometry*>(args->geometryUserPtr), args->primID, args->valid,
                  RTCRayHitN_RayN(args->rayhit, N), RTCRayHitN_HitN(args->rayhit, N), N);
}

void proceduralOccluded(const RTCOccludedFunctionNArguments* args) {
  visitProcedural(*reinterpret_cast<const QueryContext*>(args->context),
                  *static_cast<const BlasGeometry*>(args->geometryUserPtr), args->primID, args->valid,
                  args->ray, nullptr, args->N);
}

}  // namespace detail

void TraceQuery::rebuild(const AccelerationStructure* structure, const TraceRayParams& params,
                         RayDispatcher& dispatcher) {
  static_assert(sizeof(QueryContext) <= kContextBytes && alignof(QueryContext) <= 16);
  static_assert(std::is_trivially_destructible_v<QueryContext>);
  m_structure = structure;
  m_params = params;
  m_dispatcher = &dispatcher;
  setupContext(*new (m_context) QueryContext, traversable(structure, m_params), m_params, dispatcher, nullptr);
  m_ready = true;
}

namespace {

// A single ray whose callbacks read its lane. Out of line: the direct trace, a ray's usual
// way, then keeps a small frame.
[[gnu::noinline]] void traceInLane(QueryContext& c, const RayDesc& ray, void* payload) {
  LaneState lane;
  startLane(lane, ray, payload);
  ScopedTrace scope(c, &lane, RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT);
  if (c.tlas && validRay(ray))
    traceSingle(c, lane);
  else
    runPrograms(c, lane);
}

}  // namespace

void TraceQuery::trace(const RayDesc& ray, void* payload) {
  auto& c = *std::launder(reinterpret_cast<QueryContext*>(m_context));
  // Single rays trace incoherent.
  if (c.direct) [[likely]]
    return traceDirect(c, ray, payload);
  traceInLane(c, ray, payload);
}

void TraceQuery::trace(std::span<const RayDesc> rays, void* payloads, size_t payloadStride) {
  auto& c = *std::launder(reinterpret_cast<QueryContext*>(m_context));
  const TopLevelStructure* tlas = c.tlas;
  const unsigned K = tlas ? tlas->packetWidth() : kMaxLanes;
  static_assert(kMaxLanes == 16);
  if (c.direct) {
    auto* bytes = static_cast<std::byte*>(payloads);
    if (K == 4)
      traceDirectPackets<4>(c, rays, bytes, payloadStride);
    else if (K == 8)
      traceDirectPackets<8>(c, rays, bytes, payloadStride);
    else
      traceDirectPackets<16>(c, rays, bytes, payloadStride);
    return;
  }
  const unsigned mask = c.rayMask;
  LaneState lanes[kMaxLanes];
  ScopedTrace scope(c, lanes, packetFlags(c));
  auto* payloadBytes = static_cast<std::byte*>(payloads);
  for (size_t base = 0; base < rays.size(); base += K) {
    const unsigned count = unsigned(std::min<size_t>(K, rays.size() - base));
    prefetchNextPacket(rays, base, K);
    alignas(64) std::byte storage[sizeof(RTCRayHit16)];
    alignas(64) int valid[kMaxLanes] = {};
    RTCRayHitN* rh = reinterpret_cast<RTCRayHitN*>(storage);
    RTCRayN* r = RTCRayHitN_RayN(rh, K);
    unsigned live = 0;
    for (unsigned i = 0; i < count; ++i) {
      const RayDesc& ray = rays[base + i];
      startLane(lanes[i], ray, payloadBytes ? payloadBytes + (base + i) * payloadStride : nullptr);
      if (!tlas || !validRay(ray)) continue;
      startPacketLane(rh, K, i, ray, mask, valid);
      ++live;
    }
    if (live == 1) {
      // A lone ray is cheaper as a single ray; the context points at its lane.
      const unsigned lone = unsigned(std::find(valid, valid + count, -1) - valid);
      QueryContext single = c;
      single.lanes = &lanes[lone];
      for (unsigned i = 0; i < count; ++i)
        if (i == lone)
          traceSingle(single, lanes[i]);
        else
          runPrograms(c, lanes[i]);
    } else if (live > 1 && c.occlusion) {
      queryPacket<true>(K, valid, c.scene, &c.embree, rh);
      for (unsigned i = 0; i < count; ++i) {
        if (valid[i]) finishOccluded(lanes[i], r, K, i);
        runPrograms(c, lanes[i]);
      }
    } else if (live > 1) {
      queryPacket<false>(K, valid, c.scene, &c.embree, rh);
      for (unsigned i = 0; i < count; ++i)
        if (valid[i])
          runIntersectPrograms(c, lanes[i].ray, lanes[i].payload, c.onlyTriangles ? nullptr : &lanes[i], rh,
                               K, i);
        else
          runPrograms(c, lanes[i]);
    } else {
      for (unsigned i = 0; i < count; ++i) runPrograms(c, lanes[i]);
    }
  }
}

void traceRay(const AccelerationStructure* structure, const TraceRayParams& params, const RayDesc& ray,
              void* payload, RayDispatcher& dispatcher) {
  TraceQuery query;
  query.prepare(structure, params, dispatcher);
  query.trace(ray, payload);
}

void traceRays(const AccelerationStructure* structure, const TraceRayParams& params,
               std::span<const RayDesc> rays, void* payloads, size_t payloadStride,
               RayDispatcher& dispatcher) {
  TraceQuery query;
  query.prepare(structure, params, dispatcher);
  query.trace(rays, payloads, payloadStride);
}

}  // namespace d3d12::rt
