#pragma once
// The instance filters of a run: each keeps, removes or changes one instance
// at a time, and may be asked from several threads at once.
#include "platform/ostrel/entity.h"
#include "platform/ostrel/scheduler.h"
#include "scatter/scatter_records.h"

namespace Ostrel::Scatter {

class OSTREL_SCATTER_API IInstanceFilter : public Polymorphic {
 public:
  ~IInstanceFilter() override = default;
  // True keeps the instance; the filter may change it.
  virtual bool filterOrModify(InstanceData& instance) const = 0;
};

// Asks the filters in order, stopping at the first that removes, and keeps
// the survivors in order. Exempt instances are kept untouched.
OSTREL_SCATTER_API void parallelApplyInstanceFilters(
    const Function<bool(const InstanceData&)>& exempt,
    ArrayView<const SharedPtr<const IInstanceFilter>> filters, Scheduler& scheduler,
    Stack<InstanceData>& instances);

// A ramp over [near, far] for an include (0) or exclude (1) area.
struct FalloffRamp {
  int32_t operation = 0;
  float near = 0, far = 0;
};
// In [0, 1]: falls from near to far for an include, rises for an exclude.
OSTREL_SCATTER_API float falloff(const FalloffRamp& ramp, float distance);

namespace Detail {

inline constexpr size_t kFilterGrain = 6400;

// Marks, then compacts `instances` (and `boxes`, when given, alike).
OSTREL_SCATTER_API void parallelApplyFilterImpl(const Function<bool(const InstanceData&)>& exempt,
                                                const Function<bool(InstanceData&)>& keep,
                                                Scheduler& scheduler, Stack<InstanceData>& instances);

// Moves the entries whose mark is 0 down in order and drops the rest; gives
// back memory when much of the capacity is unused.
template <class T>
void compactMarked(Stack<T>& items, const uint8_t* removed) {
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (removed[i]) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.erase(kept, items.size());
  constexpr size_t kShrinkBytes = 134217728;
  if ((items.capacity() - items.size()) * sizeof(T) > kShrinkBytes) items.shrinkToFit();
}

}  // namespace Detail

}  // namespace Ostrel::Scatter
