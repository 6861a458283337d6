#include "platform/d3d12/d3d12_raytracing_dispatch.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>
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

  // Records the table holds (a stride of 0 makes every index record 0), and the record an
  // index names.
  uint64_t recordCount() const {
    if (!base || size < kIdentifierBytes) return 0;
    return stride ? (size - kIdentifierBytes) / stride + 1 : 1;
  }
  uint64_t slot(uint64_t index) const { return stride ? index : 0; }
};

// A record as the dispatch found it: where it is, its program and the state of each of
// the program's kernels for this dispatch.
struct ResolvedRecord {
  const std::byte* record;  // null when the index lies outside the table
  uint64_t bytes;
  const RaytracingPipeline::Program* program;  // null for a zero or foreign identifier
  bool foreign;                                // an identifier this state object did not give
  const void* states[3];                       // by the RecordKernel slot of the table's kind
};

// Which kernel of a record's program a state belongs to.
enum RecordKernel : int { kClosestHitOrMiss = 0, kAnyHit = 1, kIntersection = 2, kCallable = 0 };

// Records of one table resolved on first use and kept for the dispatch, so rays look
// neither at the identifier nor at the kernel states again. Threads that race for a
// slot resolve it alike; one of them publishes it.
class RecordCache {
 public:
  static constexpr uint64_t kMaxSlots = uint64_t(1) << 16;  // records past this resolve every time

  void reset(uint64_t recordCount) {
    m_count = std::min(recordCount, kMaxSlots);
    m_ready = std::make_unique<std::atomic<uint8_t>[]>(m_count);
    m_values = std::make_unique_for_overwrite<ResolvedRecord[]>(m_count);
  }

  template <class Resolve>
  const ResolvedRecord& get(uint64_t index, ResolvedRecord& scratch, Resolve&& resolve) {
    if (index < m_count) {
      std::atomic<uint8_t>& ready = m_ready[index];
      if (ready.load(std::memory_order_acquire) == kPublished) return m_values[index];
      uint8_t expected = kEmpty;
      if (ready.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) {
        m_values[index] = resolve();
        ready.store(kPublished, std::memory_order_release);
        return m_values[index];
      }
    }
    scratch = resolve();
    return scratch;
  }

 private:
  static constexpr uint8_t kEmpty = 0, kWriting = 1, kPublished = 2;
  uint64_t m_count = 0;
  std::unique_ptr<std::atomic<uint8_t>[]> m_ready;
  std::unique_ptr<ResolvedRecord[]> m_values;
};

class Dispatch;
class ProgramContext;

// The programs of one TraceRay, found in the shader tables; they run in contexts the
// tracing program keeps.
class TableDispatcher final : public rt::RayDispatcher {
 public:
  TableDispatcher(Dispatch& d, ProgramContext& caller) : m_dispatch(d), m_caller(caller) {}
  TableDispatcher(const TableDispatcher&) = delete;
  TableDispatcher& operator=(const TableDispatcher&) = delete;

  bool mayRunAnyHit() const override;
  rt::AnyHitResult anyHit(const rt::HitState& candidate, void* payload) override;
  void intersection(const rt::HitState& candidate, rt::IntersectionReporter& reporter) override;
  void closestHit(const rt::HitState& hit, void* payload) override;
  void miss(uint32_t index, const rt::RayState& ray, void* payload) override;

  // Forgets a context that is about to be replaced.
  void forget(const rt::ShaderContext* c) {
    if (lastClosestHit.context == c) lastClosestHit = {};
    if (lastMiss.context == c) lastMiss = {};
  }

 private:
  Dispatch& m_dispatch;
  ProgramContext& m_caller;
};

// What one program invocation sees. What a ray reads and writes lies on the first few lines:
// the launch index and the kept query on the first, then the structure, the programs the
// rays ran last and the queries.
class alignas(64) ProgramContext final : public rt::ShaderContext {
 public:
  ProgramContext(Dispatch& dispatch, engine::Uint3 index, const RaytracingPipeline::Program* program,
                 const std::byte* record, uint64_t recordBytes, const void* state, uint32_t depth);

  // x and y go in one store: kernels may read them as one word, and a load spanning two
  // stores waits until both have reached the cache.
  void setLaunchIndex(engine::Uint3 index) {
    const uint64_t xy = uint64_t(index.x) | uint64_t(index.y) << 32;
    static_assert(offsetof(engine::Uint3, y) == 4);
    static_assert(std::is_trivially_copyable_v<engine::Uint3>);
    std::memcpy(static_cast<void*>(&m_launchIndex), &xy, sizeof xy);
    m_launchIndex.z = index.z;
  }
  // Whether this context is the one of `record` with kernel state `state`.
  bool runs(const std::byte* record, const void* state) const {
    return m_local.data() == record + kIdentifierBytes && m_state == state;
  }
  // The structure the caller traced last, so nested programs find it without the dispatch's lock.
  void inheritStructure(uint64_t address, const rt::AccelerationStructure* s) {
    m_lastAddress = address;
    m_lastStructure = s;
  }

  const engine::BindingContext& bindings() override;
  std::span<const std::byte> localRootArguments() const override { return m_local; }
  void traceRayUncached(uint64_t accelerationStructure, const rt::TraceRayParams& params,
                        const rt::RayDesc& ray, void* payload) override;
  void traceRays(uint64_t accelerationStructure, const rt::TraceRayParams& params,
                 std::span<const rt::RayDesc> rays, void* payloads, size_t payloadStride) override;
  void callShader(uint32_t index, void* parameter) override;
  ResolvedCallable resolveCallable(uint32_t index) override;

  // The context in which kernel `kernel` of a record runs for the rays this
  // program traces, with this program's launch index and last structure.
  ProgramContext& childContext(const ResolvedRecord& r, RecordKernel kernel);

 private:
  // A callable record this program called, with the context its calls run in.
  struct Callee {
    uint32_t index;
    void (*run)(void*, rt::ShaderContext&);
    std::unique_ptr<ProgramContext> context;
  };

  const rt::AccelerationStructure* structure(uint64_t address) {
    return address == m_lastAddress ? m_lastStructure : otherStructure(address);
  }
  [[gnu::noinline]] const rt::AccelerationStructure* otherStructure(uint64_t address);
  bool mayTrace() { return m_mayTrace || refuseTrace(); }
  [[gnu::noinline]] bool refuseTrace();
  // The closest-hit and miss programs this program's rays ran last run straight from the
  // trace (rays mostly run the record the ray before them ran, across TraceRay calls too):
  // they share its launch index, and their contexts follow it to another structure.
  void refreshFinalContexts() {
    if (auto* c = static_cast<ProgramContext*>(m_rayPrograms.lastClosestHit.context))
      c->inheritStructure(m_lastAddress, m_lastStructure);
    if (auto* c = static_cast<ProgramContext*>(m_rayPrograms.lastMiss.context))
      c->inheritStructure(m_lastAddress, m_lastStructure);
  }
  Callee* callee(uint32_t index);

  // A program's TraceRay calls mostly repeat one or two structures and sets of flags (a
  // path tracer's forward and shadow rays): the queries for the last two are kept, so a
  // query is made once per call site, not per ray.
  rt::TraceQuery& query(const rt::AccelerationStructure* s, const rt::TraceRayParams& params) {
    rt::TraceQuery& last = m_queries[m_lastQuery];
    return last.preparedFor(s, params, m_rayPrograms) ? last : otherQuery(s, params);
  }
  [[gnu::noinline]] rt::TraceQuery& otherQuery(const rt::AccelerationStructure* s,
                                               const rt::TraceRayParams& params);
  // The query for a call, kept for the calls after it: an address always names the structure
  // its query was made for, so those skip the checks above.
  rt::TraceQuery& keptQuery(uint64_t address, const rt::TraceRayParams& params) {
    rt::TraceQuery& q = query(structure(address), params);
    keepQuery(q, address);
    return q;
  }

  uint64_t m_lastAddress = ~0ull;
  const rt::AccelerationStructure* m_lastStructure = nullptr;
  uint32_t m_depth;  // TraceRay calls above this program
  bool m_mayTrace;   // m_depth is below the pipeline's recursion limit: read per ray, so kept here
  uint8_t m_lastQuery = 0;
  Dispatch& m_dispatch;
  TableDispatcher m_rayPrograms{m_dispatch, *this};
  rt::TraceQuery m_queries[2];
  const RaytracingPipeline::Program* m_program;
  std::span<const std::byte> m_local;
  std::optional<RootBindingContext> m_localBindings;
  std::vector<std::byte> m_paddedLocal;  // local arguments of a record shorter than its signature's block
  // Kept for the program's life: a program runs few callable records, each many times
  // (a shading graph calls one per node), so calls build no context and find no record.
  std::vector<Callee> m_callees;
  // Likewise the hit-group and miss records its rays ran, by record and kernel: a ray
  // builds no context, and a record's bindings are resolved once per program, not per ray.
  std::unordered_map<uint64_t, std::unique_ptr<ProgramContext>> m_children;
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
    m_missRecords.reset(m_miss.recordCount());
    m_hitRecords.reset(m_hit.recordCount());
    m_callableRecords.reset(m_callable.recordCount());
    for (const rt::RayTracingKernelHead* k : pipeline.kernelsWithSetup())
      m_states.emplace_back(k, std::make_unique<engine::KernelState>(m_global, k->stateSize, k->setup));
    for (const RaytracingPipeline::Program& p : pipeline.programs())
      if (p.hitGroup && p.anyHit) m_anyHitPrograms = true;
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
    const void* state = stateOf(k);
    m_device.raytracing().executor().parallelFor(count, 1, [&](uint64_t begin, uint64_t end, int) {
      ProgramContext c(*this, all.index(begin), program, record, bytes, state, 0);
      if (k->rayGenerationRange) {
        k->rayGenerationRange(rt::LaunchRange{begin, end, dims}, c);
        return;
      }
      // Kept in registers: the kernel call could change whatever the loop would read back.
      void (*const rayGeneration)(rt::ShaderContext&) = k->rayGeneration;
      const uint32_t width = dims.x, height = dims.y;
      engine::Uint3 i = all.index(begin);
      for (uint64_t n = begin; n < end; ++n) {
        c.setLaunchIndex(i);
        rayGeneration(c);
        if (++i.x == width) {
          i.x = 0;
          if (++i.y == height) {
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
  // Whether some hit group of the pipeline has an any-hit kernel.
  bool anyHitPrograms() const { return m_anyHitPrograms; }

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

  // The record a program runs from, faults reported as they are met; null when the record
  // runs nothing. `scratch` holds a record the cache does not keep.
  const ResolvedRecord* hitGroupRecord(uint64_t index, ResolvedRecord& scratch) {
    const ResolvedRecord& r =
        m_hitRecords.get(m_hit.slot(index), scratch, [&] { return resolve(m_hit, index); });
    if (!usable(r, index, "hit-group")) return nullptr;
    // An export's identifier in the hit-group table runs nothing.
    return r.program->hitGroup ? &r : nullptr;
  }
  const ResolvedRecord* missRecord(uint64_t index, ResolvedRecord& scratch) {
    const ResolvedRecord& r =
        m_missRecords.get(m_miss.slot(index), scratch, [&] { return resolve(m_miss, index); });
    if (!usable(r, index, "miss")) return nullptr;
    if (!r.program->miss) return missingKernel(*r.program, "miss"), nullptr;
    return &r;
  }
  const ResolvedRecord* callableRecord(uint64_t index, ResolvedRecord& scratch) {
    const ResolvedRecord& r =
        m_callableRecords.get(m_callable.slot(index), scratch, [&] { return resolve(m_callable, index); });
    if (!usable(r, index, "callable")) return nullptr;
    if (!r.program->callable) return missingKernel(*r.program, "callable"), nullptr;
    return &r;
  }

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
    if (m_reported[fault].load(std::memory_order_relaxed) ||
        m_reported[fault].exchange(true, std::memory_order_relaxed))
      return;
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_device.reportValidation("DispatchRays: %s", text);
  }

 private:
  // Record `index` of a table with its program and kernel states, without reporting.
  ResolvedRecord resolve(const ShaderTable& t, uint64_t index) const {
    ResolvedRecord r{};
    r.record = t.record(index, r.bytes);
    if (!r.record) return r;
    r.program = m_pipeline.program(r.record);
    if (!r.program) {
      static constexpr std::byte kZero[kIdentifierBytes] = {};
      r.foreign = std::memcmp(r.record, kZero, kIdentifierBytes) != 0;
      return r;
    }
    const RaytracingPipeline::Program& p = *r.program;
    if (&t == &m_hit) {
      r.states[kClosestHitOrMiss] = stateOf(p.closestHit);
      r.states[kAnyHit] = stateOf(p.anyHit);
      r.states[kIntersection] = stateOf(p.intersection);
    } else {
      r.states[0] = stateOf(&t == &m_miss ? static_cast<const void*>(p.miss) : p.callable);
    }
    return r;
  }

  bool usable(const ResolvedRecord& r, uint64_t index, const char* what) {
    if (!r.record) {
      report(kRecordOutsideTable, "%s record %llu lies outside its table", what, (unsigned long long)index);
      return false;
    }
    if (!r.program) {
      if (r.foreign)
        report(kForeignIdentifier, "a %s holds an identifier this state object did not give", what);
      return false;
    }
    return true;
  }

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
  RecordCache m_missRecords, m_hitRecords, m_callableRecords;
  std::vector<std::pair<const void*, std::unique_ptr<engine::KernelState>>> m_states;
  std::mutex m_structureLock;
  std::vector<std::pair<uint64_t, std::shared_ptr<rt::AccelerationStructure>>> m_structures;
  std::atomic<bool> m_reported[kFaultCount] = {};
  bool m_anyHitPrograms = false;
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

bool TableDispatcher::mayRunAnyHit() const { return m_dispatch.anyHitPrograms(); }

rt::AnyHitResult TableDispatcher::anyHit(const rt::HitState& candidate, void* payload) {
  ResolvedRecord scratch;
  const ResolvedRecord* r = m_dispatch.hitGroupRecord(candidate.hitGroupIndex, scratch);
  if (!r || !r->program->anyHit) return rt::AnyHitResult::Accept;
  return r->program->anyHit->anyHit(candidate, payload, m_caller.childContext(*r, kAnyHit));
}

void TableDispatcher::intersection(const rt::HitState& candidate, rt::IntersectionReporter& reporter) {
  ResolvedRecord scratch;
  const ResolvedRecord* r = m_dispatch.hitGroupRecord(candidate.hitGroupIndex, scratch);
  if (!r || !r->program->intersection) return;
  CheckedReporter checked(reporter, m_dispatch);
  r->program->intersection->intersection(candidate, checked, m_caller.childContext(*r, kIntersection));
}

// Rays of another record than the last one's: what it runs becomes the last program. Each
// of hit and miss is kept apart, so rays that alternate between them find both.
void TableDispatcher::closestHit(const rt::HitState& hit, void* payload) {
  ResolvedRecord scratch;
  const ResolvedRecord* r = m_dispatch.hitGroupRecord(hit.hitGroupIndex, scratch);
  if (!r || !r->program->closestHit) return;
  ProgramContext& c = m_caller.childContext(*r, kClosestHitOrMiss);
  lastClosestHit = {r->program->closestHit->closestHit, &c, hit.hitGroupIndex};
  lastClosestHit.run(hit, payload, c);
}

void TableDispatcher::miss(uint32_t index, const rt::RayState& ray, void* payload) {
  ResolvedRecord scratch;
  const ResolvedRecord* r = m_dispatch.missRecord(index, scratch);
  if (!r) return;
  ProgramContext& c = m_caller.childContext(*r, kClosestHitOrMiss);
  lastMiss = {r->program->miss->miss, &c, index};
  lastMiss.run(ray, payload, c);
}

ProgramContext::ProgramContext(Dispatch& dispatch, engine::Uint3 index,
                               const RaytracingPipeline::Program* program, const std::byte* record,
                               uint64_t recordBytes, const void* state, uint32_t depth)
    : ShaderContext(index, dispatch.dimensions(), state),
      m_depth(depth),
      m_mayTrace(depth < dispatch.pipeline().maxTraceRecursionDepth()),
      m_dispatch(dispatch),
      m_program(program),
      m_local(record + kIdentifierBytes, size_t(recordBytes - kIdentifierBytes)) {}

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

const rt::AccelerationStructure* ProgramContext::otherStructure(uint64_t address) {
  m_lastStructure = m_dispatch.structure(address);
  m_lastAddress = address;
  refreshFinalContexts();
  return m_lastStructure;
}

bool ProgramContext::refuseTrace() {
  m_dispatch.report(kRecursionTooDeep, "TraceRay at recursion depth %u, beyond the pipeline's %u",
                    m_depth + 1, m_dispatch.pipeline().maxTraceRecursionDepth());
  return false;
}

void ProgramContext::traceRayUncached(uint64_t accelerationStructure, const rt::TraceRayParams& params,
                                      const rt::RayDesc& ray, void* payload) {
  if (!mayTrace()) return;
  keptQuery(accelerationStructure, params).trace(ray, payload);
}

void ProgramContext::traceRays(uint64_t accelerationStructure, const rt::TraceRayParams& params,
                               std::span<const rt::RayDesc> rays, void* payloads, size_t payloadStride) {
  if (!mayTrace()) return;
  keptQuery(accelerationStructure, params).trace(rays, payloads, payloadStride);
}

rt::TraceQuery& ProgramContext::otherQuery(const rt::AccelerationStructure* s,
                                           const rt::TraceRayParams& params) {
  // The other one, made again unless it fits: the one used longer ago goes.
  m_lastQuery ^= 1;
  rt::TraceQuery& other = m_queries[m_lastQuery];
  other.prepare(s, params, m_rayPrograms);
  return other;
}

ProgramContext& ProgramContext::childContext(const ResolvedRecord& r, RecordKernel kernel) {
  // Records are at least 32 bytes apart: the low bits hold the kernel.
  const uint64_t key = reinterpret_cast<uintptr_t>(r.record) * 4 + uint64_t(kernel);
  std::unique_ptr<ProgramContext>& c = m_children[key];
  if (!c || c->m_program != r.program || !c->runs(r.record, r.states[kernel])) {
    if (c) m_rayPrograms.forget(c.get());
    c = std::make_unique<ProgramContext>(m_dispatch, m_launchIndex, r.program, r.record, r.bytes,
                                         r.states[kernel], m_depth + 1);
    c->shareLaunchIndex(*this);
  }
  // A nested program sees, without the dispatch's lock, the structure its caller traced.
  c->inheritStructure(m_lastAddress, m_lastStructure);
  return *c;
}

ProgramContext::Callee* ProgramContext::callee(uint32_t index) {
  Callee* found = nullptr;
  for (Callee& c : m_callees)
    if (c.index == index) {
      found = &c;
      break;
    }
  if (!found) {
    // Records that run nothing are looked up again on each call, their faults reported once.
    ResolvedRecord scratch;
    const ResolvedRecord* r = m_dispatch.callableRecord(index, scratch);
    if (!r) return nullptr;
    m_callees.push_back({index, r->program->callable->callable,
                         std::make_unique<ProgramContext>(m_dispatch, m_launchIndex, r->program, r->record,
                                                          r->bytes, r->states[kCallable], m_depth)});
    found = &m_callees.back();
    found->context->shareLaunchIndex(*this);
  }
  // The callee sees, as a fresh context would, this program's last structure.
  found->context->inheritStructure(m_lastAddress, m_lastStructure);
  return found;
}

void ProgramContext::callShader(uint32_t index, void* parameter) {
  if (Callee* c = callee(index)) c->run(parameter, *c->context);
}

rt::ShaderContext::ResolvedCallable ProgramContext::resolveCallable(uint32_t index) {
  Callee* c = callee(index);
  return c ? ResolvedCallable{c->run, c->context.get()} : ResolvedCallable{};
}

}  // namespace

void runDispatchRays(Device& device, const StateObject& stateObject, const RootArgumentSnapshot& global,
                     const D3D12_DISPATCH_RAYS_DESC& desc) {
  const std::shared_ptr<const RaytracingPipeline> pipeline = stateObject.pipeline();
  Dispatch dispatch(device, *pipeline, global, desc);
  dispatch.run();
}

}  // namespace d3d12
