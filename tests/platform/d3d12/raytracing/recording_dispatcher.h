/*
 * Lets a test trace one ray and look at what came out of it. The helper passes the address of a
 * fresh TraceResult through the tracer as an opaque payload, and the dispatcher's closest-hit and
 * miss callbacks cast it back and fill it in. The hooks and counters belong to the dispatcher, so
 * the rays traced with it share them and a test resets a counter before it counts again.
 */
#pragma once
// A dispatcher that records what the programs were given: the payload of each
// ray is its TraceResult.
#include <cmath>
#include <functional>

#include "platform/d3d12/raytracing/ray_dispatcher.h"
#include "platform/d3d12/raytracing/trace_ray.h"

namespace d3d12::rt::test {

struct TraceResult {
  // Both flags stay false when a hit is found but the closest-hit program is skipped.
  bool hit = false;
  bool missed = false;
  uint32_t missIndex = ~0u;
  HitState h{};
  RayState ray{};
};

class RecordingDispatcher : public RayDispatcher {
 public:
  std::function<AnyHitResult(const HitState&)> onAnyHit;
  std::function<void(const HitState&, IntersectionReporter&)> onIntersection;
  int anyHitCalls = 0;
  int intersectionCalls = 0;
  void* lastAnyHitPayload = nullptr;

  AnyHitResult anyHit(const HitState& candidate, void* payload) override {
    ++anyHitCalls;
    lastAnyHitPayload = payload;
    // Without a hook the candidate is accepted.
    return onAnyHit ? onAnyHit(candidate) : AnyHitResult::Accept;
  }
  void intersection(const HitState& candidate, IntersectionReporter& reporter) override {
    ++intersectionCalls;
    if (onIntersection) onIntersection(candidate, reporter);
  }
  void closestHit(const HitState& hit, void* payload) override {
    // The cast is unchecked, so payloads must point to a TraceResult.
    auto* r = static_cast<TraceResult*>(payload);
    r->hit = true;
    r->h = hit;
  }
  void miss(uint32_t index, const RayState& ray, void* payload) override {
    auto* r = static_cast<TraceResult*>(payload);
    r->missed = true;
    r->missIndex = index;
    r->ray = ray;
  }
};

inline TraceResult trace(const AccelerationStructure* tlas, const TraceRayParams& p, const RayDesc& ray,
                         RayDispatcher& d) {
  TraceResult r;
  traceRay(tlas, p, ray, &r, d);
  return r;
}

inline RayDesc makeRay(float ox, float oy, float oz, float dx, float dy, float dz, float tMin = 0.0f,
                       float tMax = INFINITY) {
  return RayDesc{{ox, oy, oz}, tMin, {dx, dy, dz}, tMax};
}

// Sphere of the box's inscribed radius, reporting hit kind 7 and the object-space normal
// as attributes; the far root counts when the near one is rejected.
struct SphereFor {
  const std::vector<float>* boxes;  // the AABB geometry's boxes, by primitive index
  void operator()(const HitState& c, IntersectionReporter& rep) const {
    const float* b = &(*boxes)[size_t(c.primitiveIndex) * 6];
    const double centre[3] = {0.5 * (b[0] + b[3]), 0.5 * (b[1] + b[4]), 0.5 * (b[2] + b[5])};
    // Taken from the x extent alone, so a box is expected to be a cube.
    const double r = 0.5 * (b[3] - b[0]);
    double oc[3], dd = 0, od = 0, cc = 0;
    for (int k = 0; k < 3; ++k) {
      oc[k] = c.objectRayOrigin[k] - centre[k];
      dd += double(c.objectRayDirection[k]) * c.objectRayDirection[k];
      od += oc[k] * c.objectRayDirection[k];
      cc += oc[k] * oc[k];
    }
    // Quadratic with the factor 2 cancelled; dividing by dd keeps t in units of the direction when
    // that is not normalised.
    const double disc = od * od - dd * (cc - r * r);
    if (disc < 0) return;
    for (double t : {(-od - std::sqrt(disc)) / dd, (-od + std::sqrt(disc)) / dd}) {
      float n[3];
      for (int k = 0; k < 3; ++k) n[k] = float((oc[k] + t * c.objectRayDirection[k]) / r);
      if (rep.reportHit(float(t), 7, n, sizeof n) || rep.searchEnded()) return;
    }
  }
};

}  // namespace d3d12::rt::test
