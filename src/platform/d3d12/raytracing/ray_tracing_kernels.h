#pragma once
// The ray-tracing kinds of kernels: C++ functions that stand in for the
// ray-generation, closest-hit, any-hit, miss, intersection and callable
// shaders of a ray-tracing library. Their descriptors (static storage
// duration) are registered with engine::KernelRegistry under the export
// names state objects give, through registerRayTracingKernel() below, and
// the device runs them for DispatchRays.
//
// Every program gets a ShaderContext: the DXR system values of the launch,
// its bindings (the shader record's local root arguments over the global
// ones), its kernel's setup state, TraceRay and CallShader. Setup functions
// run once per DispatchRays with the global bindings, before any program.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/raytracing/ray_dispatcher.h"
#include "platform/d3d12/raytracing/trace_ray.h"

namespace d3d12::rt {

class ShaderContext {
 public:
  ShaderContext(const ShaderContext&) = delete;
  ShaderContext& operator=(const ShaderContext&) = delete;

  // DispatchRaysIndex() and DispatchRaysDimensions().
  engine::Uint3 launchIndex() const { return *m_launchIndexOf; }
  engine::Uint3 launchDimensions() const { return m_launchDimensions; }

  // Registers resolve in the local root signature of the program's shader record
  // first, then in the global root signature of the dispatch.
  virtual const engine::BindingContext& bindings() = 0;
  // The bytes of the shader record after its identifier (the local root arguments).
  virtual std::span<const std::byte> localRootArguments() const = 0;
  // The state the kernel's setup made for this dispatch (null without a setup). Not
  // virtual: every ray-generation kernel reads it once a ray.
  const void* state() const { return m_state; }
  template <class T>
  const T& stateAs() const {
    return *static_cast<const T*>(state());
  }

  // TraceRay() against the top-level structure at `accelerationStructure` (the GPU
  // address of an acceleration-structure view or root SRV); the closest-hit or miss
  // program has run when it returns. An address holding no top-level structure misses.
  // A call with the structure and parameters of one of the last two call sites goes straight
  // to the query the context kept for them (a path tracer's rays alternate between two).
  void traceRay(uint64_t accelerationStructure, const TraceRayParams& params, const RayDesc& ray,
                void* payload) {
    if (m_kept[0].keeps(accelerationStructure, params)) [[likely]]
      return m_kept[0].query->trace(ray, payload);
    if (m_kept[1].keeps(accelerationStructure, params)) return m_kept[1].query->trace(ray, payload);
    traceRayUncached(accelerationStructure, params, ray, payload);
  }
  // Many rays with the same parameters, traced in packets (camera rays and other
  // coherent rays); payload i is at payloads + i * payloadStride. Same results as
  // traceRay ray by ray.
  virtual void traceRays(uint64_t accelerationStructure, const TraceRayParams& params,
                         std::span<const RayDesc> rays, void* payloads, size_t payloadStride) = 0;
  // CallShader(): runs callable record `index` of the callable table.
  virtual void callShader(uint32_t index, void* parameter) = 0;

  // Callable record `index` resolved for many calls: `run(parameter, *context)` does what
  // callShader(index, parameter) does, without finding the record again. Valid while this
  // program runs. Empty when the context does not resolve records ahead or the record runs
  // nothing; callShader then does the call.
  struct ResolvedCallable {
    void (*run)(void* parameter, ShaderContext& context) = nullptr;
    ShaderContext* context = nullptr;
  };
  virtual ResolvedCallable resolveCallable(uint32_t) { return {}; }

 protected:
  // What traceRay does without a kept query; it may keep the query it traced with.
  virtual void traceRayUncached(uint64_t accelerationStructure, const TraceRayParams& params,
                                const RayDesc& ray, void* payload) = 0;
  // Keeps `q` for calls with `address` and q's parameters, ahead of the one kept last. Only
  // the query kept second may have been made again since it was kept: this drops it.
  void keepQuery(TraceQuery& q, uint64_t address) {
    if (m_kept[0].query != &q) m_kept[1] = m_kept[0];
    m_kept[0] = {&q, address};
  }
  // The programs a ray runs read the launch index of the program that traced it, which
  // then need not copy it to them ray by ray. `from` outlives this context.
  void shareLaunchIndex(const ShaderContext& from) { m_launchIndexOf = from.m_launchIndexOf; }

  ShaderContext(engine::Uint3 index, engine::Uint3 dimensions, const void* state = nullptr)
      : m_launchIndex(index), m_launchDimensions(dimensions), m_state(state) {}
  ~ShaderContext() = default;

  engine::Uint3 m_launchIndex;
  engine::Uint3 m_launchDimensions;
  const void* m_state;
  const engine::Uint3* m_launchIndexOf = &m_launchIndex;

 private:
  struct KeptQuery {
    TraceQuery* query = nullptr;
    uint64_t address = 0;
    bool keeps(uint64_t a, const TraceRayParams& params) const {
      return query && a == address && query->tracesWith(params);
    }
  };
  KeptQuery m_kept[2];
};

// A run of launch indices in row-major order (x fastest, then y, then z), for
// ray-generation kernels that take many threads at once to trace them in packets.
struct LaunchRange {
  uint64_t begin;  // linear index x + width * (y + height * z)
  uint64_t end;
  engine::Uint3 dimensions;

  engine::Uint3 index(uint64_t linear) const {
    const uint64_t row = linear / dimensions.x;
    return {uint32_t(linear % dimensions.x), uint32_t(row % dimensions.y), uint32_t(row / dimensions.y)};
  }
};

struct RayGenerationKernel {
  const char* name = nullptr;
  uint32_t stateSize = 0;
  engine::KernelSetup setup = nullptr;
  // One launch index per call (`context.launchIndex()`).
  void (*rayGeneration)(ShaderContext& context) = nullptr;
  // Optional, used instead when set: a range of launch indices per call. The
  // context's launchIndex() is the range's first.
  void (*rayGenerationRange)(const LaunchRange& range, ShaderContext& context) = nullptr;
};

struct ClosestHitKernel {
  const char* name = nullptr;
  uint32_t stateSize = 0;
  engine::KernelSetup setup = nullptr;
  void (*closestHit)(const HitState& hit, void* payload, ShaderContext& context) = nullptr;
};

struct AnyHitKernel {
  const char* name = nullptr;
  uint32_t stateSize = 0;
  engine::KernelSetup setup = nullptr;
  AnyHitResult (*anyHit)(const HitState& candidate, void* payload, ShaderContext& context) = nullptr;
};

struct MissKernel {
  const char* name = nullptr;
  uint32_t stateSize = 0;
  engine::KernelSetup setup = nullptr;
  void (*miss)(const RayState& ray, void* payload, ShaderContext& context) = nullptr;
};

// Reports hits through `reporter` (ReportHit); sees no payload, as in DXR.
struct IntersectionKernel {
  const char* name = nullptr;
  uint32_t stateSize = 0;
  engine::KernelSetup setup = nullptr;
  void (*intersection)(const HitState& candidate, IntersectionReporter& reporter,
                       ShaderContext& context) = nullptr;
};

struct CallableKernel {
  const char* name = nullptr;
  uint32_t stateSize = 0;
  engine::KernelSetup setup = nullptr;
  void (*callable)(void* parameter, ShaderContext& context) = nullptr;
};

// The common head of every ray-tracing descriptor, as the device reads it.
struct RayTracingKernelHead {
  const char* name;
  uint32_t stateSize;
  engine::KernelSetup setup;
};

namespace detail {
template <class K>
inline bool addRayTracingKernel(engine::KernelRegistry& registry, engine::KernelKind kind, const K& k,
                                bool hasFunction) {
  static_assert(offsetof(K, name) == offsetof(RayTracingKernelHead, name) &&
                offsetof(K, stateSize) == offsetof(RayTracingKernelHead, stateSize) &&
                offsetof(K, setup) == offsetof(RayTracingKernelHead, setup));
  if (!k.name || !*k.name || !hasFunction) return false;
  return registry.add(kind, k.name, &k);
}
}  // namespace detail

// False when the descriptor has no name or function, or the name is taken within its kind.
inline bool registerRayTracingKernel(engine::KernelRegistry& r, const RayGenerationKernel& k) {
  return detail::addRayTracingKernel(r, engine::KernelKind::RayGeneration, k,
                                     k.rayGeneration || k.rayGenerationRange);
}
inline bool registerRayTracingKernel(engine::KernelRegistry& r, const ClosestHitKernel& k) {
  return detail::addRayTracingKernel(r, engine::KernelKind::ClosestHit, k, k.closestHit != nullptr);
}
inline bool registerRayTracingKernel(engine::KernelRegistry& r, const AnyHitKernel& k) {
  return detail::addRayTracingKernel(r, engine::KernelKind::AnyHit, k, k.anyHit != nullptr);
}
inline bool registerRayTracingKernel(engine::KernelRegistry& r, const MissKernel& k) {
  return detail::addRayTracingKernel(r, engine::KernelKind::Miss, k, k.miss != nullptr);
}
inline bool registerRayTracingKernel(engine::KernelRegistry& r, const IntersectionKernel& k) {
  return detail::addRayTracingKernel(r, engine::KernelKind::Intersection, k, k.intersection != nullptr);
}
inline bool registerRayTracingKernel(engine::KernelRegistry& r, const CallableKernel& k) {
  return detail::addRayTracingKernel(r, engine::KernelKind::Callable, k, k.callable != nullptr);
}

}  // namespace d3d12::rt
