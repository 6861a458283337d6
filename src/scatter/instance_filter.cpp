/*
 * Runs a chain of filters over a list of instances and compacts the list to the survivors. The
 * chain is folded into one function, each instance gets a mark byte from it, in parallel for long
 * lists, and compaction follows in a single pass once the marks are complete. The distance ramp
 * used by area filters is here too.
 */
#include "scatter/instance_filter.h"

#include <algorithm>
#include <memory>

#include "platform/ostrel/ostrel_lib.h"

namespace Ostrel::Scatter {

namespace {

// The execution context that filter marking runs in.
constexpr uint64_t kFilterExecutionKind = 0x5343'4154'4649'4c54ull;

struct FreeMarks {
  void operator()(uint8_t* p) const {
    if (p) Ostrel::Detail::ostrelFreeNonNull(p);
  }
};

}  // namespace

void parallelApplyInstanceFilters(const Function<bool(const InstanceData&)>& exempt,
                                  ArrayView<const SharedPtr<const IInstanceFilter>> filters,
                                  Scheduler& scheduler, Stack<InstanceData>& instances) {
  Function<bool(InstanceData&)> keep;
  if (filters.size() > 0)
    keep = [filters](InstanceData& instance) {
      for (const SharedPtr<const IInstanceFilter>& f : filters)
        if (f && !f->filterOrModify(instance)) return false;
      return true;
    };
  Detail::parallelApplyFilterImpl(exempt, keep, scheduler, instances);
}

// With near 2, far 6 and distance 3, an include gives (6 - 3) / 4 = 0.75 and an exclude gives (3 -
// 2) / 4 = 0.25.
float falloff(const FalloffRamp& ramp, float distance) {
  float t;
  switch (ramp.operation) {
    case 0:
      t = (ramp.far - distance) / (ramp.far - ramp.near);
      break;
    case 1:
      t = (distance - ramp.near) / (ramp.far - ramp.near);
      break;
    default:
      Ostrel::Detail::throwStopException("ScatterCore/ScatterCore", 153);
  }
  return std::clamp(t, 0.0f, 1.0f);
}

namespace Detail {

void parallelApplyFilterImpl(const Function<bool(const InstanceData&)>& exempt,
                             const Function<bool(InstanceData&)>& keep, Scheduler& scheduler,
                             Stack<InstanceData>& instances) {
  const size_t n = instances.size();
  if (n == 0 || !keep) return;
  const std::unique_ptr<uint8_t, FreeMarks> block(static_cast<uint8_t*>(ostrelMalloc(n, 64)));
  if (!block) throw std::bad_alloc();
  uint8_t* removed = block.get();
  const auto mark = [&](int64_t i) {
    const ExecutionStackScope context(scheduler, kFilterExecutionKind);
    InstanceData& instance = instances[size_t(i)];
    // An exempt instance short-circuits the test, so no filter gets to change it. Each call writes
    // its own byte and instance, which lets the calls run in parallel.
    removed[i] = (exempt && exempt(instance)) || keep(instance) ? 0 : 1;
  };
  if (n > kFilterGrain)
    parallelFor(scheduler, 0, int64_t(n), int64_t(kFilterGrain), mark, TaskPriority::High);
  else
    for (size_t i = 0; i < n; ++i) mark(int64_t(i));
  compactMarked(instances, removed);
}

}  // namespace Detail

}  // namespace Ostrel::Scatter
