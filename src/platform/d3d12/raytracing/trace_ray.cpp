#include "platform/d3d12/raytracing/trace_ray.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/d3d12/raytracing/acceleration_structure.h"
#include "platform/d3d12/raytracing/bottom_level_structure.h"
#include "platform/d3d12/raytracing/top_level_structure.h"
#include "platform/d3d12/raytracing/trace_callbacks.h"

// Traversal is two-level: Embree walks the top-level tree of instance boxes and
// calls instanceIntersect/instanceOccluded for each box; those test the DXR
// instance mask, move the ray into object space and trace the instance's
// bottom-level scene with a context set up for that instance (a triangle filter
// only when culling, any-hit or recording needs it). Hits are committed into
// the per-ray LaneState; the programs run after traversal. A packet of rays
// keeps one LaneState per lane, and Embree calls back with the packet's width
// and a mask of the lanes concerned, so lane i of a callback is lane i of the
// packet (a nested single-ray call points the context at that lane alone).

namespace d3d12::rt {

namespace {

constexpr float kLargestCoordinate = 1.844e18f;  // Embree's limit for valid rays
constexpr unsigned kMaxLanes = 16;
constexpr float kInf = std::numeric_limits<float>::infinity();

struct LaneState {
  void* payload;
  RayDesc ray;  // world space
  // The ray in the space of the instance being visited.
  float objectOrigin[3];
  float objectDirection[3];

  bool hit;
  bool ended;  // AcceptHitAndEndSearch or a first-hit search is done: nothing more is accepted
  float t;
  uint32_t instanceIndex;
  uint32_t geometryIndex;
  uint32_t primitiveIndex;
  uint32_t hitKind;
  float hitObjectOrigin[3];
  float hitObjectDirection[3];
  alignas(16) std::byte attributes[kMaxAttributeBytes];

  // The last procedural hit accepted in the current bottom-level traversal.
  uint32_t pendingKind;
  alignas(16) std::byte pendingAttributes[kMaxAttributeBytes];
};

struct QueryContext {
  RTCIntersectContext embree;  // first: Embree hands this pointer back to the callbacks
  const TopLevelStructure* tlas;
  const TraceRayParams* params;
  RayDispatcher* dispatcher;
  LaneState* lanes;
  bool occlusion;  // AcceptFirstHitAndEndSearch: an Embree occlusion query
  bool recordHit;  // an occlusion query whose accepted hit still goes to closest hit

  // Set for the visit of one instance.
  const InstanceRecord* instance;
  uint32_t instanceIndex;
  int opacity;  // -1 as the geometry says, 0 forced non-opaque, 1 forced opaque
  bool cullFront;
  bool cullBack;
  bool frontCounterClockwise;
};

bool validRay(const RayDesc& r) {
  for (int k = 0; k < 3; ++k)
    if (!(std::fabs(r.origin[k]) <= kLargestCoordinate) || !(std::fabs(r.direction[k]) <= kLargestCoordinate))
      return false;
  return r.tMin >= 0.0f && r.tMin <= r.tMax;
}

bool finite3(const float v[3]) {
  return std::fabs(v[0]) <= kLargestCoordinate && std::fabs(v[1]) <= kLargestCoordinate &&
         std::fabs(v[2]) <= kLargestCoordinate;
}

void transformRay(const float m[12], const float o[3], const float d[3], float oo[3], float od[3]) {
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

bool isOpaque(const QueryContext& c, const BlasGeometry& g) {
  return c.opacity >= 0 ? c.opacity == 1 : g.opaque();
}

void setBarycentrics(std::byte* attributes, float u, float v) {
  std::memset(attributes, 0, kMaxAttributeBytes);
  std::memcpy(attributes, &u, 4);
  std::memcpy(attributes + 4, &v, 4);
}

void fillRayState(RayState& s, const RayDesc& ray, uint32_t rayFlags, float tCurrent) {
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

void commit(const QueryContext& c, LaneState& L, float t, uint32_t geometryIndex, uint32_t primitiveIndex,
            uint32_t hitKind, const std::byte* attributes) {
  L.hit = true;
  L.t = t;
  L.instanceIndex = c.instanceIndex;
  L.geometryIndex = geometryIndex;
  L.primitiveIndex = primitiveIndex;
  L.hitKind = hitKind;
  std::memcpy(L.hitObjectOrigin, L.objectOrigin, sizeof L.hitObjectOrigin);
  std::memcpy(L.hitObjectDirection, L.objectDirection, sizeof L.hitObjectDirection);
  std::memcpy(L.attributes, attributes, kMaxAttributeBytes);
}

// ---- triangles ---------------------------------------------------------------------------

bool acceptTriangle(const QueryContext& c, LaneState& L, RTCRayN* ray, RTCHitN* hit, unsigned N, unsigned i) {
  if (L.ended) return false;
  const uint32_t rf = c.params->rayFlags;
  if (rf & RayFlag::SkipTriangles) return false;
  const uint32_t geometryIndex = RTCHitN_geomID(hit, N, i);
  const uint32_t primitiveIndex = RTCHitN_primID(hit, N, i);
  const BlasGeometry& g = c.instance->blas->geometry(geometryIndex);
  const uint32_t kind = triangleHitKind(RTCHitN_Ng_x(hit, N, i), RTCHitN_Ng_y(hit, N, i),
                                        RTCHitN_Ng_z(hit, N, i), L.objectDirection, c.frontCounterClockwise);
  if (kind == kHitKindTriangleFrontFace ? c.cullFront : c.cullBack) return false;
  const bool opaque = isOpaque(c, g);
  if (rf & (opaque ? RayFlag::CullOpaque : RayFlag::CullNonOpaque)) return false;

  const float t = RTCRayN_tfar(ray, N, i);  // Embree sets tfar to the candidate for the filter
  bool end = c.occlusion;
  alignas(16) std::byte attributes[kMaxAttributeBytes];
  setBarycentrics(attributes, RTCHitN_u(hit, N, i), RTCHitN_v(hit, N, i));
  if (!opaque) {
    HitState h;
    fillHitState(h, *c.params, L.ray, t, *c.instance, c.instanceIndex, geometryIndex, primitiveIndex, kind,
                 L.objectOrigin, L.objectDirection);
    std::memcpy(h.attributes, attributes, kMaxAttributeBytes);
    switch (c.dispatcher->anyHit(h, L.payload)) {
      case AnyHitResult::Ignore:
        return false;
      case AnyHitResult::AcceptAndEndSearch:
        end = true;
        break;
      case AnyHitResult::Accept:
        break;
    }
  }
  if (c.recordHit) commit(c, L, t, geometryIndex, primitiveIndex, kind, attributes);
  if (end) L.ended = true;
  return true;
}

void triangleFilter(const RTCFilterFunctionNArguments* args) {
  const auto& c = *reinterpret_cast<const QueryContext*>(args->context);
  for (unsigned i = 0; i < args->N; ++i)
    if (args->valid[i] && !acceptTriangle(c, c.lanes[i], args->ray, args->hit, args->N, i))
      args->valid[i] = 0;
}

// ---- procedural boxes --------------------------------------------------------------------

bool rayEntersBox(const float* box, RTCRayN* ray, unsigned N, unsigned i) {
  float t0 = RTCRayN_tnear(ray, N, i), t1 = RTCRayN_tfar(ray, N, i);
  const float o[3] = {RTCRayN_org_x(ray, N, i), RTCRayN_org_y(ray, N, i), RTCRayN_org_z(ray, N, i)};
  const float d[3] = {RTCRayN_dir_x(ray, N, i), RTCRayN_dir_y(ray, N, i), RTCRayN_dir_z(ray, N, i)};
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
        commit(m_c, m_lane, t, m_geometry.geometryIndex, m_candidate.primitiveIndex, hitKind, attrs);
      RTCRayN_tfar(m_ray, m_n, m_i) = -kInf;  // Embree's mark of an occluded ray
    } else {
      RTCRayN_tfar(m_ray, m_n, m_i) = t;
      RTCHitN_geomID(m_hit, m_n, m_i) = m_geometry.geometryIndex;
      RTCHitN_primID(m_hit, m_n, m_i) = m_candidate.primitiveIndex;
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
  // Opacity is known before the intersection program runs, so culling by it skips the program.
  const bool opaque = isOpaque(c, g);
  if (rf & (opaque ? RayFlag::CullOpaque : RayFlag::CullNonOpaque)) return;
  const float* box = &g.boxes[size_t(primitive) * 6];
  for (unsigned i = 0; i < N; ++i) {
    LaneState& L = c.lanes[i];
    if (!valid[i] || L.ended || !rayEntersBox(box, ray, N, i)) continue;
    HitState candidate;
    fillHitState(candidate, *c.params, L.ray, RTCRayN_tfar(ray, N, i), *c.instance, c.instanceIndex,
                 g.geometryIndex, g.primitiveIndex[primitive], 0, L.objectOrigin, L.objectDirection);
    std::memset(candidate.attributes, 0, kMaxAttributeBytes);
    ProceduralReporter reporter(c, L, g, opaque, candidate, ray, hit, N, i);
    c.dispatcher->intersection(candidate, reporter);
  }
}

// ---- instances ---------------------------------------------------------------------------

bool needsTriangleFilter(const QueryContext& c, const BottomLevelStructure& blas) {
  if (!blas.hasTriangles()) return false;
  const uint32_t rf = c.params->rayFlags;
  if (c.cullFront || c.cullBack || c.recordHit) return true;
  if (rf & (RayFlag::CullOpaque | RayFlag::CullNonOpaque | RayFlag::SkipTriangles)) return true;
  return c.opacity == 0 || (c.opacity < 0 && blas.hasNonOpaqueTriangles());  // any-hit may run
}

// After an intersect query of the bottom level: lane i hit geometry `geometryIndex` at t.
void commitNestedHit(const QueryContext& c, LaneState& L, RTCRayHitN* rh, unsigned N, unsigned i) {
  RTCHitN* hit = RTCRayHitN_HitN(rh, N);
  const uint32_t geometryIndex = RTCHitN_geomID(hit, N, i);
  const float t = RTCRayN_tfar(RTCRayHitN_RayN(rh, N), N, i);
  if (c.instance->blas->geometry(geometryIndex).type == GeometryType::Triangles) {
    alignas(16) std::byte attributes[kMaxAttributeBytes];
    setBarycentrics(attributes, RTCHitN_u(hit, N, i), RTCHitN_v(hit, N, i));
    const uint32_t kind =
        triangleHitKind(RTCHitN_Ng_x(hit, N, i), RTCHitN_Ng_y(hit, N, i), RTCHitN_Ng_z(hit, N, i),
                        L.objectDirection, c.frontCounterClockwise);
    commit(c, L, t, geometryIndex, RTCHitN_primID(hit, N, i), kind, attributes);
  } else {
    commit(c, L, t, geometryIndex, RTCHitN_primID(hit, N, i), L.pendingKind, L.pendingAttributes);
  }
}

void setObjectRay(RTCRayN* r, unsigned N, unsigned i, const LaneState& L, float tnear, float tfar) {
  RTCRayN_org_x(r, N, i) = L.objectOrigin[0];
  RTCRayN_org_y(r, N, i) = L.objectOrigin[1];
  RTCRayN_org_z(r, N, i) = L.objectOrigin[2];
  RTCRayN_dir_x(r, N, i) = L.objectDirection[0];
  RTCRayN_dir_y(r, N, i) = L.objectDirection[1];
  RTCRayN_dir_z(r, N, i) = L.objectDirection[2];
  RTCRayN_tnear(r, N, i) = tnear;
  RTCRayN_tfar(r, N, i) = tfar;
  RTCRayN_time(r, N, i) = 0.0f;
  RTCRayN_mask(r, N, i) = ~0u;
  RTCRayN_id(r, N, i) = i;
  RTCRayN_flags(r, N, i) = 0;
}

template <bool Occluded>
void queryScene(unsigned K, const int* valid, RTCScene scene, RTCIntersectContext* ctx, RTCRayHitN* rh) {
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

// One top-level box: `outer` holds the world rays of the N lanes (RTCRayN for occlusion
// queries, RTCRayHitN otherwise).
template <bool Occluded>
void visitInstance(const QueryContext& c, unsigned primitive, const int* valid, void* outer, unsigned N) {
  const uint32_t index = c.tlas->activeInstance(primitive);
  const InstanceRecord& inst = c.tlas->instance(index);
  if ((inst.mask & c.params->instanceInclusionMask) == 0) return;
  const BottomLevelStructure& blas = *inst.blas;
  const uint32_t rf = c.params->rayFlags;
  if ((rf & RayFlag::SkipTriangles) && !blas.hasProcedural()) return;
  if ((rf & RayFlag::SkipProceduralPrimitives) && !blas.hasTriangles()) return;

  unsigned lanes[kMaxLanes];
  unsigned count = 0;
  for (unsigned i = 0; i < N; ++i)
    if (valid[i] && !c.lanes[i].ended) lanes[count++] = i;
  if (count == 0) return;

  QueryContext nested = c;
  nested.instance = &inst;
  nested.instanceIndex = index;
  nested.opacity = opacityOverride(rf, inst.flags);
  const bool cullable = !(inst.flags & InstanceFlag::TriangleCullDisable);
  nested.cullBack = cullable && (rf & RayFlag::CullBackFacingTriangles);
  nested.cullFront = cullable && (rf & RayFlag::CullFrontFacingTriangles);
  nested.frontCounterClockwise = (inst.flags & InstanceFlag::TriangleFrontCounterClockwise) != 0;
  nested.embree.filter = needsTriangleFilter(nested, blas) ? triangleFilter : nullptr;

  RTCRayN* outerRay =
      Occluded ? static_cast<RTCRayN*>(outer) : RTCRayHitN_RayN(static_cast<RTCRayHitN*>(outer), N);
  RTCHitN* outerHit = Occluded ? nullptr : RTCRayHitN_HitN(static_cast<RTCRayHitN*>(outer), N);
  auto prepareLane = [&](unsigned i) {
    LaneState& L = c.lanes[i];
    const float o[3] = {RTCRayN_org_x(outerRay, N, i), RTCRayN_org_y(outerRay, N, i),
                        RTCRayN_org_z(outerRay, N, i)};
    const float d[3] = {RTCRayN_dir_x(outerRay, N, i), RTCRayN_dir_y(outerRay, N, i),
                        RTCRayN_dir_z(outerRay, N, i)};
    transformRay(inst.worldToObject, o, d, L.objectOrigin, L.objectDirection);
    return finite3(L.objectOrigin) && finite3(L.objectDirection);
  };
  auto finishLane = [&](unsigned i, RTCRayHitN* rh, unsigned width, unsigned j) {
    LaneState& L = c.lanes[i];
    RTCRayN* r = RTCRayHitN_RayN(rh, width);
    if constexpr (Occluded) {
      if (RTCRayN_tfar(r, width, j) != -kInf) return;
      L.hit = true;
      L.ended = true;
      RTCRayN_tfar(outerRay, N, i) = -kInf;
    } else {
      if (RTCHitN_geomID(RTCRayHitN_HitN(rh, width), width, j) == RTC_INVALID_GEOMETRY_ID) return;
      commitNestedHit(nested, L, rh, width, j);
      RTCRayN_tfar(outerRay, N, i) = L.t;
      RTCHitN_geomID(outerHit, N, i) = 0;
      RTCHitN_primID(outerHit, N, i) = primitive;
    }
  };

  if (count == 1 || (N != 4 && N != 8 && N != 16)) {
    for (unsigned k = 0; k < count; ++k) {
      const unsigned i = lanes[k];
      if (!prepareLane(i)) continue;
      nested.lanes = &c.lanes[i];
      RTCRayHit rh;
      RTCRayHitN* rhn = reinterpret_cast<RTCRayHitN*>(&rh);
      setObjectRay(RTCRayHitN_RayN(rhn, 1), 1, 0, c.lanes[i], RTCRayN_tnear(outerRay, N, i),
                   RTCRayN_tfar(outerRay, N, i));
      if constexpr (Occluded) {
        rtcOccluded1(blas.scene(), &nested.embree, &rh.ray);
      } else {
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(blas.scene(), &nested.embree, &rh);
      }
      finishLane(i, rhn, 1, 0);
    }
    return;
  }

  alignas(64) std::byte storage[sizeof(RTCRayHit16)];
  alignas(64) int nestedValid[kMaxLanes] = {};
  RTCRayHitN* rh = reinterpret_cast<RTCRayHitN*>(storage);
  RTCRayN* r = RTCRayHitN_RayN(rh, N);
  RTCHitN* h = RTCRayHitN_HitN(rh, N);
  unsigned live = 0;
  for (unsigned k = 0; k < count; ++k) {
    const unsigned i = lanes[k];
    if (!prepareLane(i)) continue;
    setObjectRay(r, N, i, c.lanes[i], RTCRayN_tnear(outerRay, N, i), RTCRayN_tfar(outerRay, N, i));
    RTCHitN_geomID(h, N, i) = RTC_INVALID_GEOMETRY_ID;
    RTCHitN_instID(h, N, i, 0) = RTC_INVALID_GEOMETRY_ID;
    nestedValid[i] = -1;
    ++live;
  }
  if (live == 0) return;
  queryScene<Occluded>(N, nestedValid, blas.scene(), &nested.embree, rh);
  for (unsigned k = 0; k < count; ++k)
    if (nestedValid[lanes[k]]) finishLane(lanes[k], rh, N, lanes[k]);
}

// ---- entry points ------------------------------------------------------------------------

void setupContext(QueryContext& c, const TopLevelStructure* tlas, const TraceRayParams& params,
                  RayDispatcher& dispatcher, LaneState* lanes, bool coherent) {
  rtcInitIntersectContext(&c.embree);
  if (coherent) c.embree.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
  c.tlas = tlas;
  c.params = &params;
  c.dispatcher = &dispatcher;
  c.lanes = lanes;
  c.occlusion = (params.rayFlags & RayFlag::AcceptFirstHitAndEndSearch) != 0;
  c.recordHit = c.occlusion && !(params.rayFlags & RayFlag::SkipClosestHitShader);
  c.instance = nullptr;
  c.instanceIndex = 0;
  c.opacity = -1;
  c.cullFront = c.cullBack = c.frontCounterClockwise = false;
}

void startLane(LaneState& L, const RayDesc& ray, void* payload) {
  L.payload = payload;
  L.ray = ray;
  L.hit = false;
  L.ended = false;
}

void runPrograms(const QueryContext& c, const LaneState& L) {
  const TraceRayParams& p = *c.params;
  if (!L.hit) {
    RayState r;
    fillRayState(r, L.ray, p.rayFlags, L.ray.tMax);
    c.dispatcher->miss(missRecordIndex(p), r, L.payload);
    return;
  }
  if (p.rayFlags & RayFlag::SkipClosestHitShader) return;
  HitState h;
  fillHitState(h, p, L.ray, L.t, c.tlas->instance(L.instanceIndex), L.instanceIndex, L.geometryIndex,
               L.primitiveIndex, L.hitKind, L.hitObjectOrigin, L.hitObjectDirection);
  std::memcpy(h.attributes, L.attributes, kMaxAttributeBytes);
  c.dispatcher->closestHit(h, L.payload);
}

const TopLevelStructure* traversable(const AccelerationStructure* s, const TraceRayParams& params) {
  const TopLevelStructure* tlas = s ? s->topLevel().get() : nullptr;
  if (!tlas || tlas->activeInstanceCount() == 0 || (params.instanceInclusionMask & 0xFF) == 0) return nullptr;
  return tlas;
}

void setWorldRay(RTCRayN* r, unsigned N, unsigned i, const RayDesc& ray) {
  RTCRayN_org_x(r, N, i) = ray.origin[0];
  RTCRayN_org_y(r, N, i) = ray.origin[1];
  RTCRayN_org_z(r, N, i) = ray.origin[2];
  RTCRayN_dir_x(r, N, i) = ray.direction[0];
  RTCRayN_dir_y(r, N, i) = ray.direction[1];
  RTCRayN_dir_z(r, N, i) = ray.direction[2];
  RTCRayN_tnear(r, N, i) = ray.tMin;
  RTCRayN_tfar(r, N, i) = ray.tMax;
  RTCRayN_time(r, N, i) = 0.0f;
  RTCRayN_mask(r, N, i) = ~0u;
  RTCRayN_id(r, N, i) = i;
  RTCRayN_flags(r, N, i) = 0;
}

}  // namespace

namespace detail {

void instanceIntersect(const RTCIntersectFunctionNArguments* args) {
  visitInstance<false>(*reinterpret_cast<const QueryContext*>(args->context), args->primID, args->valid,
                       args->rayhit, args->N);
}

void instanceOccluded(const RTCOccludedFunctionNArguments* args) {
  visitInstance<true>(*reinterpret_cast<const QueryContext*>(args->context), args->primID, args->valid,
                      args->ray, args->N);
}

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

void traceRay(const AccelerationStructure* structure, const TraceRayParams& params, const RayDesc& ray,
              void* payload, RayDispatcher& dispatcher) {
  LaneState lane;
  startLane(lane, ray, payload);
  QueryContext c;
  const TopLevelStructure* tlas = traversable(structure, params);
  setupContext(c, tlas, params, dispatcher, &lane, false);
  if (tlas && validRay(ray)) {
    RTCRayHit rh;
    setWorldRay(reinterpret_cast<RTCRayN*>(&rh.ray), 1, 0, ray);
    if (c.occlusion) {
      rtcOccluded1(tlas->scene(), &c.embree, &rh.ray);
    } else {
      rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
      rtcIntersect1(tlas->scene(), &c.embree, &rh);
    }
  }
  runPrograms(c, lane);
}

void traceRays(const AccelerationStructure* structure, const TraceRayParams& params,
               std::span<const RayDesc> rays, void* payloads, size_t payloadStride,
               RayDispatcher& dispatcher) {
  const TopLevelStructure* tlas = traversable(structure, params);
  const unsigned K = tlas ? tlas->packetWidth() : kMaxLanes;
  LaneState lanes[kMaxLanes];
  QueryContext c;
  setupContext(c, tlas, params, dispatcher, lanes, true);
  auto* payloadBytes = static_cast<std::byte*>(payloads);

  for (size_t base = 0; base < rays.size(); base += K) {
    const unsigned count = unsigned(std::min<size_t>(K, rays.size() - base));
    alignas(64) std::byte storage[sizeof(RTCRayHit16)];
    alignas(64) int valid[kMaxLanes] = {};
    RTCRayHitN* rh = reinterpret_cast<RTCRayHitN*>(storage);
    RTCRayN* r = RTCRayHitN_RayN(rh, K);
    RTCHitN* h = RTCRayHitN_HitN(rh, K);
    unsigned live = 0;
    for (unsigned i = 0; i < count; ++i) {
      const RayDesc& ray = rays[base + i];
      startLane(lanes[i], ray, payloadBytes ? payloadBytes + (base + i) * payloadStride : nullptr);
      if (!tlas || !validRay(ray)) continue;
      setWorldRay(r, K, i, ray);
      RTCHitN_geomID(h, K, i) = RTC_INVALID_GEOMETRY_ID;
      RTCHitN_instID(h, K, i, 0) = RTC_INVALID_GEOMETRY_ID;
      valid[i] = -1;
      ++live;
    }
    if (live == 1) {
      // A lone ray is cheaper as a single ray; the context points at its lane.
      const unsigned i = unsigned(std::find(valid, valid + count, -1) - valid);
      QueryContext single = c;
      single.lanes = &lanes[i];
      RTCRayHit one;
      setWorldRay(reinterpret_cast<RTCRayN*>(&one.ray), 1, 0, lanes[i].ray);
      one.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      one.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
      if (c.occlusion)
        rtcOccluded1(tlas->scene(), &single.embree, &one.ray);
      else
        rtcIntersect1(tlas->scene(), &single.embree, &one);
    } else if (live > 1) {
      if (c.occlusion)
        queryScene<true>(K, valid, tlas->scene(), &c.embree, rh);
      else
        queryScene<false>(K, valid, tlas->scene(), &c.embree, rh);
    }
    for (unsigned i = 0; i < count; ++i) runPrograms(c, lanes[i]);
  }
}

}  // namespace d3d12::rt
