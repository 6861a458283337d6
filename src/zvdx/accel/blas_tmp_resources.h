#pragma once
// GPU buffers that must outlive the commands recorded with them (scratch,
// uploads, replaced structures); emptied once those commands have run.
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "utils/core/critical_section.h"
#include "zvdx/device/gpu_resource_ref.h"

namespace zvdx {

class TableOfTmpResources {
 public:
  void add(GpuResourceRef ref, bool lock) {
    if (lock) m_lock.enter();
    refs.push_back(std::move(ref));
    if (lock) m_lock.leave();
  }
  void add(ID3D12ResourcePtr resource, bool lock) {
    if (lock) m_lock.enter();
    resources.push_back(std::move(resource));
    if (lock) m_lock.leave();
  }
  void clear() {
    refs.clear();
    resources.clear();
  }
  size_t count() const { return refs.size() + resources.size(); }

  std::vector<GpuResourceRef> refs;
  std::vector<ID3D12ResourcePtr> resources;
  uint64_t totals[4] = {};

 private:
  ZUtils::CriticalSection m_lock;
};

}  // namespace zvdx
