#pragma once
// The BindingContext of the device: resolves a kernel's b, t, u and s
// registers through a root signature's layout and a block of its arguments
// (d3d12_root_arguments.h) into views over host memory.
//
// A context has a global layer (the arguments of the draw, dispatch or
// DispatchRays) and may have a local one laid over it (a shader record's
// local root signature and the arguments that follow its identifier). A
// register the local layer declares resolves there, every other one in the
// global layer. Contexts are cheap to make: one per draw or dispatch, and one
// per shader record on top of a global one.
//
// A context resolves the GPU address of each of its layer's tables and root
// descriptors once, when it is made: the arguments and the heaps they point
// into stay as they are while the command runs, so lookups afterwards read
// plain memory and take no lock, however many rays ask. Safe to call from
// several threads at once.
#include <atomic>
#include <vector>

#include "platform/d3d12/d3d12_descriptor.h"
#include "platform/d3d12/d3d12_root_arguments.h"
#include "platform/d3d12/engine/binding_context.h"

namespace d3d12 {

class Device;
class Resource;

// One root signature with a block of its arguments.
struct RootBindingLayer {
  const RootArgumentLayout* layout = nullptr;  // null: the layer declares nothing
  const std::byte* arguments = nullptr;        // layout->blockSize() bytes
};

class RootBindingContext final : public engine::BindingContext {
 public:
  // The global layer of a snapshot.
  RootBindingContext(Device& device, const RootArgumentSnapshot& global);
  RootBindingContext(Device& device, const RootBindingLayer& global);
  // `local` over the global layer of `parent`, which must outlive this
  // context (its resolved parameters are shared).
  RootBindingContext(const RootBindingContext& parent, const RootBindingLayer& local);
  ~RootBindingContext() override;

  engine::ConstantData constants(uint32_t reg, uint32_t space) const override;
  engine::ResourceView shaderResource(uint32_t reg, uint32_t space) const override;
  engine::ResourceView unorderedAccess(uint32_t reg, uint32_t space) const override;
  engine::SamplerState sampler(uint32_t reg, uint32_t space) const override;
  engine::HostRange hostRange(uint64_t gpuVirtualAddress) const override;

  // Views of descriptor records, also for the device's own use (clears,
  // copies). A null or mismatched descriptor gives an unbound view.
  engine::ResourceView viewOf(const Descriptor& descriptor) const;
  engine::ConstantData constantsOf(const Descriptor& descriptor) const;

 private:
  // The host memory behind a root parameter's GPU address: a table's first
  // record with the heap holding it, or a root descriptor's bytes.
  struct ResolvedParameter {
    uint8_t* host = nullptr;  // null: no address, or one nothing is mapped at
    uint64_t bytesLeft = 0;   // to the end of the mapped range
    D3D12_DESCRIPTOR_HEAP_TYPE heapType{};
    bool inHeap = false;  // tables: the first record lies on a record boundary of a live heap
  };
  static std::vector<ResolvedParameter> resolveParameters(Device& device, const RootBindingLayer& layer);

  struct Lookup {
    const RootArgumentLayout::Binding* binding = nullptr;
    const RootBindingLayer* layer = nullptr;
    const ResolvedParameter* resolved = nullptr;  // of the binding's parameter
  };
  Lookup find(RegisterClass registerClass, uint32_t reg, uint32_t space) const;
  // The descriptor a table binding gives for a register, or null.
  const Descriptor* tableDescriptor(const Lookup& at, uint32_t reg, D3D12_DESCRIPTOR_HEAP_TYPE heap) const;
  // Root SRVs and UAVs carry no format or stride: a raw view over the rest of
  // the buffer (with its GPU address, for acceleration structures).
  engine::ResourceView rootView(const Lookup& at) const;
  // The SRV or UAV bound at a register: a root descriptor or a table record
  // of `kind`.
  engine::ResourceView boundView(RegisterClass registerClass, DescriptorKind kind, uint32_t reg,
                                 uint32_t space) const;
  // What registers resolved to, kept from their first lookup: a hit program
  // reads its geometry's buffers and constants on every ray. A few slots,
  // each written once and published by its key; a lookup that finds them
  // full is resolved every time.
  template <class Value>
  class RegisterMemo {
   public:
    template <class Resolve>
    Value get(uint64_t key, Resolve&& resolve) const {
      for (const Slot& slot : m_slots) {
        const uint64_t k = slot.key.load(std::memory_order_acquire);
        if (k == key) return slot.value;
        if (k == kEmpty) break;
      }
      const Value value = resolve();
      for (Slot& slot : m_slots) {
        uint64_t expected = kEmpty;
        if (slot.key.compare_exchange_strong(expected, kWriting, std::memory_order_relaxed)) {
          slot.value = value;
          slot.key.store(key, std::memory_order_release);
          break;
        }
      }
      return value;
    }

   private:
    static constexpr uint64_t kEmpty = 0, kWriting = 1;
    struct Slot {
      std::atomic<uint64_t> key{kEmpty};
      Value value;
    };
    mutable Slot m_slots[8];
  };
  // Above the two markers for every register class, space and register.
  static uint64_t memoKey(RegisterClass registerClass, uint32_t reg, uint32_t space) {
    return (uint64_t(registerClass) + 1) << 60 | uint64_t(space) << 32 | reg;
  }
  engine::ConstantData resolveConstants(uint32_t reg, uint32_t space) const;
  RegisterMemo<engine::ConstantData> m_constants;
  RegisterMemo<engine::ResourceView> m_views;

  Device& m_device;
  RootBindingLayer m_global;
  RootBindingLayer m_local;
  std::vector<ResolvedParameter> m_ownResolved;    // of the layer this context brought
  const ResolvedParameter* m_globalResolved;       // this context's or the parent's
  const ResolvedParameter* m_localResolved = nullptr;
};

}  // namespace d3d12
