#include "platform/d3d12/d3d12_raytracing_dispatch.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/d3d12/d3d12_binding_context.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_raytracing_device.h"
#include "platform/d3d12/d3d12_raytracing_pipeline.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

namespace d3d12 {
namespace {

constexpr uint64_t kIdentifierBytes = D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES;

// The faults a dispatch reports, each once.
enum Fault : uint32_t {
  kRecordOutsideTable,
  kForeignIdentifier,
  kMissingKernel,
  kRecursionTooDeep,
  kAttributesTooLarge,
  kShortRecord,
  kFaultCount
};

// One shader table resolved to host memory for the dispatch.
struct ShaderTable {
  const std::byte* base = nullptr;
  uint64_t size = 0;
  uint64_t stride = 0;

  // Record `index` and its bytes, or null outside the table. A stride of 0 gives
  // every index the first record, as on the GPU.
  const std::byte* record(uint64_t index, uint64_t& bytes) const {
    const uint64_t offset = index * stride;
    if (!base || offset >= size || size - offset < kIdentifierBytes) return nullptr;
    bytes = stride ? std::min(stride, size - offset) : size;
    return base + offset;
  }
};

class Dispatch;

// What one program invocation sees.
class ProgramContext final : public rt::ShaderContext {
 public:
  ProgramContext(Dispatch& dispatch, engine::Uint3 index, const RaytracingPipeline::Program* program,
                 const std::byte* record, uint64_t recordBytes, const void* kernel, uint32_t depth);

  void setLaunchIndex(engine::Uint3 index) { m_launchIndex = index; }
  // The structure the caller traced last, so nested programs find it without the dispatch's lock.
  void inheritStructure(uint64_t address, const rt::AccelerationStructure* s) {
    m_lastAddress = address;
    m_lastStructure = s;
  }

  const engine::BindingContext& bindings() override;
  std::span<const std::byte> localRootArguments() const override { return m_local; }
  const void* state() const override { return m_state; }
  void traceRay(uint64_t accelerationStructure, const rt::TraceRayParams& params, const rt::RayDesc& ray,
                void* payload) override;
  void traceRays(uint64_t accelerationStructure, const rt::TraceRayParams& params,
                 std::span<const rt::RayDesc> rays, void* payloads, size_t payloadStride) override;
  void callShader(uint32_t index, void* parameter) override;

 private:
  const rt::AccelerationStructure* structure(uint64_t address);
  bool mayTrace();

  Dispatch& m_dispatch;
  const RaytracingPipeline::Program* m_program;
  std::span<const std::byte> m_local;
  const void* m_state;
  uint32_t m_depth;  // TraceRay calls above this program
  std::optional<RootBindingContext> m_localBindings;
  std::vector<std::byte> m_paddedLocal;  // local arguments of a record shorter than its signature's block
  uint64_t m_lastAddress = ~0ull;
  const rt::AccelerationStructure* m_lastStructure = nullptr;
};

class Dispatch {
 public:
  Dispatch(Device& device, const RaytracingPipeline& pipeline, const RootArgumentSnapshot& global,
           const D3D12_DISPATCH_RAYS_DESC& desc)
      : m_device(device), m_pipeline(pipeline), m_global(device, global), m_desc(desc) {
    m_miss = table(desc.MissShaderTable.StartAddress, desc.MissShaderTable.SizeInBytes,
                   desc.MissShaderTable.StrideInBytes);
    m_hit = table(desc.HitGroupTable.StartAddress, desc.HitGroupTable.SizeInBytes,
                  desc.HitGroupTable.StrideInBytes);
    m_callable = table(desc.CallableShaderTable.StartAddress, desc.CallableShaderTable.SizeInBytes,
                       desc.CallableShaderTable.StrideInBytes);
    for (const rt::RayTracingKernelHead* k : pipeline.kernelsWithSetup())
      m_states.emplace_back(k, std::make_unique<engine::KernelState>(m_global, k->stateSize, k->setup));
  }

  void run() {
    const D3D12_GPU_VIRTUAL_ADDRESS_RANGE& r = m_desc.RayGenerationShaderRecord;
    const ShaderTable raygenTable = table(r.StartAddress, r.SizeInBytes, 0);
    uint64_t bytes = 0;
    const std::byte* record = raygenTable.record(0, bytes);
    if (!record) return report(kRecordOutsideTable, "the ray-generation record is not in GPU memory");
    const RaytracingPipeline::Program* program = programOf(record, "ray-generation record");
    if (!program) return;
    const rt::RayGenerationKernel* k = program->rayGeneration;
    if (!k) return missingKernel(*program, "ray-generation");

    const engine::Uint3 dims{m_desc.Width, m_desc.Height, m_desc.Depth};
    const uint64_t count = uint64_t(dims.x) * dims.y * dims.z;
    if (count == 0) return;
    const rt::LaunchRange all{0, count, dims};
    m_device.raytracing().executor().parallelFor(count, 1, [&](uint64_t begin, uint64_t end, int) {
      ProgramContext c(*this, all.index(begin), program, record, bytes, k, 0);
      if (k->rayGenerationRange) {
        k->rayGenerationRange(rt::LaunchRange{begin, end, dims}, c);
        return;
      }
      engine::Uint3 i = all.index(begin);
      for (uint64_t n = begin; n < end; ++n) {
        c.setLaunchIndex(i);
        k->rayGeneration(c);
        if (++i.x == dims.x) {
          i.x = 0;
          if (++i.y == dims.y) {
            i.y = 0;
            ++i.z;
          }
        }
      }
    });
  }

  Device& device() { return m_device; }
  const RaytracingPipeline& pipeline() const { return m_pipeline; }
  const RootBindingContext& global() const { return m_global; }
  engine::Uint3 dimensions() const { return {m_desc.Width, m_desc.Height, m_desc.Depth}; }

  const void* stateOf(const void* kernel) const {
    for (const auto& [k, s] : m_states)
      if (k == kernel) return s->get();
    return nullptr;
  }

  // The program of a record's identifier; null for a zero identifier (no program),
  // reported for one that is not this pipeline's.
  const RaytracingPipeline::Program* programOf(const std::byte* record, const char* what) {
    if (const RaytracingPipeline::Program* p = m_pipeline.program(record)) return p;
    static constexpr std::byte kZero[kIdentifierBytes] = {};
    if (std::memcmp(record, kZero, kIdentifierBytes) != 0)
      report(kForeignIdentifier, "a %s holds an identifier this state object did not give", what);
    return nullptr;
  }

  // Record `index` of a table with its program (null when there is none).
  const std::byte* record(const ShaderTable& t, uint64_t index, const char* what, uint64_t& bytes,
                          const RaytracingPipeline::Program*& program) {
    const std::byte* r = t.record(index, bytes);
    if (!r) {
      report(kRecordOutsideTable, "%s record %llu lies outside its table", what, (unsigned long long)index);
      program = nullptr;
      return nullptr;
    }
    program = programOf(r, what);
    return r;
  }

  const ShaderTable& missTable() const { return m_miss; }
  const ShaderTable& hitTable() const { return m_hit; }
  const ShaderTable& callableTable() const { return m_callable; }

  const rt::AccelerationStructure* structure(uint64_t address) {
    std::lock_guard lock(m_structureLock);
    for (const auto& [a, s] : m_structures)
      if (a == address) return s.get();
    m_structures.emplace_back(address, m_device.raytracing().find(address));
    return m_structures.back().second.get();
  }

  void missingKernel(const RaytracingPipeline::Program& p, const char* kind) {
    report(kMissingKernel, "no %s kernel is registered for the export \"%s\"", kind, p.name.c_str());
  }

  void report(Fault fault, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    if (m_reported[fault].exchange(true, std::memory_order_relaxed)) return;
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_device.reportValidation("DispatchRays: %s", text);
  }

 private:
  ShaderTable table(D3D12_GPU_VIRTUAL_ADDRESS start, UINT64 size, UINT64 stride) {
    ShaderTable t;
    if (!start || !size) return t;
    const GpuAddressSpace::Resolved r = m_device.addressSpace().resolve(start);
    if (!r.host) {
      report(kRecordOutsideTable, "a shader table at 0x%llx is not in GPU memory", (unsigned long long)start);
      return t;
    }
    t.base = reinterpret_cast<const std::byte*>(r.host);
    t.size = std::min<uint64_t>(size, r.bytesLeft);  // the table cannot reach past its buffer
    t.stride = stride;
    return t;
  }

  Device& m_device;
  const RaytracingPipeline& m_pipeline;
  RootBindingContext m_global;
  D3D12_DISPATCH_RAYS_DESC m_desc;
  ShaderTable m_miss, m_hit, m_callable;
  std::vector<std::pair<const void*, std::unique_ptr<engine::KernelState>>> m_states;
  std::mutex m_structureLock;
  std::vector<std::pair<uint64_t, std::shared_ptr<rt::AccelerationStructure>>> m_structures;
  std::atomic<bool> m_reported[kFaultCount] = {};
};

// Attributes larger than the pipeline's shader configuration allows are refused.
class CheckedReporter final : public rt::IntersectionReporter {
 public:
  CheckedReporter(rt::IntersectionReporter& inner, Dispatch& d) : m_inner(inner), m_dispatch(d) {}
  bool reportHit(float t, uint32_t hitKind, const void* attributes, size_t attributeBytes) override {
    if (attributeBytes > m_dispatch.pipeline().maxAttributeBytes()) {
      m_dispatch.report(kAttributesTooLarge,
                        "ReportHit with %zu bytes of attributes, above the %u configured", attributeBytes,
                        m_dispatch.pipeline().maxAttributeBytes());
      return false;
    }
    return m_inner.reportHit(t, hitKind, attributes, attributeBytes);
  }
  bool searchEnded() const override { return m_inner.searchEnded(); }

 private:
  rt::IntersectionReporter& m_inner;
  Dispatch& m_dispatch;
};

// The programs of one TraceRay, found in the shader tables.
class TableDispatcher final : public rt::RayDispatcher {
 public:
  TableDispatcher(Dispatch& d, engine::Uint3 launchIndex, uint32_t depth, uint64_t address,
                  const rt::AccelerationStructure* structure)
      : m_dispatch(d),
        m_launchIndex(launchIndex),
        m_depth(depth),
        m_address(address),
        m_structure(structure) {}

  rt::AnyHitResult anyHit(const rt::HitState& candidate, void* payload) override {
    uint64_t bytes;
    const RaytracingPipeline::Program* p;
    const std::byte* r = hitRecord(candidate.hitGroupIndex, bytes, p);
    if (!p || !p->anyHit) return rt::AnyHitResult::Accept;
    ProgramContext c(m_dispatch, m_launchIndex, p, r, bytes, p->anyHit, m_depth);
    c.inheritStructure(m_address, m_structure);
    return p->anyHit->anyHit(candidate, payload, c);
  }

  void intersection(const rt::HitState& candidate, rt::IntersectionReporter& reporter) override {
    uint64_t bytes;
    const RaytracingPipeline::Program* p;
    const std::byte* r = hitRecord(candidate.hitGroupIndex, bytes, p);
    if (!p || !p->intersection) return;
    ProgramContext c(m_dispatch, m_launchIndex, p, r, bytes, p->intersection, m_depth);
    c.inheritStructure(m_address, m_structure);
    CheckedReporter checked(reporter, m_dispatch);
    p->intersection->intersection(candidate, checked, c);
  }

  void closestHit(const rt::HitState& hit, void* payload) override {
    uint64_t bytes;
    const RaytracingPipeline::Program* p;
    const std::byte* r = hitRecord(hit.hitGroupIndex, bytes, p);
    if (!p || !p->closestHit) return;
    ProgramContext c(m_dispatch, m_launchIndex, p, r, bytes, p->closestHit, m_depth);
    c.inheritStructure(m_address, m_structure);
    p->closestHit->closestHit(hit, payload, c);
  }

  void miss(uint32_t index, const rt::RayState& ray, void* payload) override {
    uint64_t bytes;
    const RaytracingPipeline::Program* p;
    const std::byte* r = m_dispatch.record(m_dispatch.missTable(), index, "miss", bytes, p);
    if (!p) return;
    if (!p->miss) return m_dispatch.missingKernel(*p, "miss");
    ProgramContext c(m_dispatch, m_launchIndex, p, r, bytes, p->miss, m_depth);
    c.inheritStructure(m_address, m_structure);
    p->miss->miss(ray, payload, c);
  }

 private:
  const std::byte* hitRecord(uint32_t index, uint64_t& bytes, const RaytracingPipeline::Program*& p) {
    const std::byte* r = m_dispatch.record(m_dispatch.hitTable(), index, "hit-group", bytes, p);
    if (p && !p->hitGroup) p = nullptr;  // an export's identifier in the hit-group table runs nothing
    return r;
  }

  Dispatch& m_dispatch;
  engine::Uint3 m_launchIndex;
  uint32_t m_depth;
  uint64_t m_address;
  const rt::AccelerationStructure* m_structure;
};

ProgramContext::ProgramContext(Dispatch& dispatch, engine::Uint3 index,
                               const RaytracingPipeline::Program* program, const std::byte* record,
                               uint64_t recordBytes, const void* kernel, uint32_t depth)
    : ShaderContext(index, dispatch.dimensions()),
      m_dispatch(dispatch),
      m_program(program),
      m_local(record + kIdentifierBytes, size_t(recordBytes - kIdentifierBytes)),
      m_state(dispatch.stateOf(kernel)),
      m_depth(depth) {}

const engine::BindingContext& ProgramContext::bindings() {
  if (!m_program || !m_program->local) return m_dispatch.global();
  if (!m_localBindings) {
    const RootArgumentLayout& layout = *m_program->local;
    const std::byte* arguments = m_local.data();
    if (m_local.size() < layout.blockSize()) {
      m_dispatch.report(kShortRecord, "shader records of \"%s\" are shorter than its local root arguments",
                        m_program->name.c_str());
      m_paddedLocal.assign(layout.blockSize(), std::byte{0});
      std::memcpy(m_paddedLocal.data(), m_local.data(), m_local.size());
      arguments = m_paddedLocal.data();
    }
    m_localBindings.emplace(m_dispatch.global(), RootBindingLayer{&layout, arguments});
  }
  return *m_localBindings;
}

const rt::AccelerationStructure* ProgramContext::structure(uint64_t address) {
  if (address != m_lastAddress) {
    m_lastStructure = m_dispatch.structure(address);
    m_lastAddress = address;
  }
  return m_lastStructure;
}

bool ProgramContext::mayTrace() {
  if (m_depth < m_dispatch.pipeline().maxTraceRecursionDepth()) return true;
  m_dispatch.report(kRecursionTooDeep, "TraceRay at recursion depth %u, beyond the pipeline's %u",
                    m_depth + 1, m_dispatch.pipeline().maxTraceRecursionDepth());
  return false;
}

void ProgramContext::traceRay(uint64_t accelerationStructure, const rt::TraceRayParams& params,
                              const rt::RayDesc& ray, void* payload) {
  if (!mayTrace()) return;
  const rt::AccelerationStructure* s = structure(accelerationStructure);
  TableDispatcher d(m_dispatch, m_launchIndex, m_depth + 1, accelerationStructure, s);
  rt::traceRay(s, params, ray, payload, d);
}

void ProgramContext::traceRays(uint64_t accelerationStructure, const rt::TraceRayParams& params,
                               std::span<const rt::RayDesc> rays, void* payloads, size_t payloadStride) {
  if (!mayTrace()) return;
  const rt::AccelerationStructure* s = structure(accelerationStructure);
  TableDispatcher d(m_dispatch, m_launchIndex, m_depth + 1, accelerationStructure, s);
  rt::traceRays(s, params, rays, payloads, payloadStride, d);
}

void ProgramContext::callShader(uint32_t index, void* parameter) {
  uint64_t bytes;
  const RaytracingPipeline::Program* p;
  const std::byte* r = m_dispatch.record(m_dispatch.callableTable(), index, "callable", bytes, p);
  if (!p) return;
  if (!p->callable) return m_dispatch.missingKernel(*p, "callable");
  ProgramContext c(m_dispatch, m_launchIndex, p, r, bytes, p->callable, m_depth);
  c.inheritStructure(m_lastAddress, m_lastStructure);
  p->callable->callable(parameter, c);
}

}  // namespace

void runDispatchRays(Device& device, const StateObject& stateObject, const RootArgumentSnapshot& global,
                     const D3D12_DISPATCH_RAYS_DESC& desc) {
  const std::shared_ptr<const RaytracingPipeline> pipeline = stateObject.pipeline();
  Dispatch dispatch(device, *pipeline, global, desc);
  dispatch.run();
}

}  // namespace d3d12
