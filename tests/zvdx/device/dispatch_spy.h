#pragma once
// A compute kernel that does nothing but note each dispatch it runs in: its
// group counts and the root constants at b0 in space 10. Tests swap its
// pipeline into a pass to see what the pass records.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::testing {

struct SpiedDispatch {
  d3d12::engine::Uint3 groups;
  uint32_t constants[16];

  template <class T>
  T as() const {
    static_assert(sizeof(T) <= sizeof constants);
    T value;
    std::memcpy(&value, constants, sizeof(T));
    return value;
  }
};

class DispatchSpy {
 public:
  DispatchSpy() {
    registerKernel();
    std::lock_guard lock(mutex());
    records().clear();
  }

  // A pipeline of the spy with the pass's root signature.
  static ID3D12PipelineStatePtr pipeline(ID3D12Device* device, ID3D12RootSignature* signature) {
    registerKernel();
    const D3D12_COMPUTE_PIPELINE_STATE_DESC desc{
        signature, {&kBlob, sizeof kBlob}, 1, {nullptr, 0}, D3D12_PIPELINE_STATE_FLAG_NONE};
    ID3D12PipelineStatePtr p;
    device->CreateComputePipelineState(&desc, IID_PPV_ARGS(p.put()));
    return p;
  }

  std::vector<SpiedDispatch> dispatches() const {
    std::lock_guard lock(mutex());
    return records();
  }

 private:
  static void registerKernel() {
    d3d12::engine::KernelRegistry::global().addModule(
        "testDispatchSpy", [](d3d12::engine::KernelRegistry& r) { r.add(kKernel); });
  }
  struct State {
    size_t index;
  };
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<SpiedDispatch>& records() {
    static std::vector<SpiedDispatch> r;
    return r;
  }
  static void setup(const d3d12::engine::BindingContext& b, void* out) {
    SpiedDispatch d{};
    const d3d12::engine::ConstantData c = b.constants(0, 10);
    std::memcpy(d.constants, c.data, std::min<size_t>(c.size, sizeof d.constants));
    std::lock_guard lock(mutex());
    static_cast<State*>(out)->index = records().size();
    records().push_back(d);
  }
  static void group(const d3d12::engine::ComputeGroup& g, const d3d12::engine::KernelContext& context) {
    if (g.groupId.x || g.groupId.y || g.groupId.z) return;
    std::lock_guard lock(mutex());
    records()[context.stateAs<State>().index].groups = g.groupCount;
  }

  static constexpr d3d12::engine::ComputeKernel kKernel{
      "testDispatchSpy", {1, 1, 1}, sizeof(State), &setup, &group};
  static constexpr auto kBlob =
      d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Compute, "testDispatchSpy");
};

}  // namespace zvdx::testing
