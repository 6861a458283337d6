// Heaps, committed and placed resources, allocation sizes.
#include <algorithm>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/failure_injection.h"

namespace d3d12 {
namespace {

// Creates heaps and the resources that live in them, and answers how much memory a set of
// resources needs. Both resource calls run the same path: checkResource computes the layout,
// initialState settles the starting state, and only then is a Resource built. A committed resource
// gets a memory block of its own, while a placed one borrows a range of an existing heap and
// allocates none. Reported sizes and actual placement agree because both come from
// computeResourceLayout. This mask lists the heap flags the calls accept; any other bit is
// refused.
constexpr D3D12_HEAP_FLAGS kKnownHeapFlags =
    D3D12_HEAP_FLAG_SHARED | D3D12_HEAP_FLAG_DENY_BUFFERS | D3D12_HEAP_FLAG_ALLOW_DISPLAY |
    D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER | D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES |
    D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES | D3D12_HEAP_FLAG_ALLOW_WRITE_WATCH |
    D3D12_HEAP_FLAG_ALLOW_SHADER_ATOMICS | D3D12_HEAP_FLAG_CREATE_NOT_RESIDENT |
    D3D12_HEAP_FLAG_CREATE_NOT_ZEROED;

// Rounds v up to a multiple of a, which must not be 0. It divides instead of masking, so a need
// not be a power of two: alignUp(70000, 65536) is 135535 / 65536 * 65536 = 131072.
UINT64 alignUp(UINT64 v, UINT64 a) { return (v + a - 1) / a * a; }

bool isRenderTargetOrDepth(const D3D12_RESOURCE_DESC& d) {
  return d.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
}

// Checks that apply wherever a resource is created; the reason is reported.
HRESULT checkResource(Device& device, const char* call, const D3D12_HEAP_PROPERTIES& heap,
                      const D3D12_RESOURCE_DESC& desc, ResourceLayout& layout) {
  // The layout comes first because it is also an output: after S_OK the callers size and place the
  // resource from it. On failure computeResourceLayout supplies the reason that is printed.
  const char* why = nullptr;
  if (FAILED(computeResourceLayout(desc, layout, &why))) {
    device.reportValidation("%s: %s", call, why);
    return E_INVALIDARG;
  }
  if (isBuffer(desc) && isRenderTargetOrDepth(desc)) {
    device.reportValidation("%s: a buffer cannot be a render target or depth buffer", call);
    return E_INVALIDARG;
  }
  if ((desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL) && !formatInfo(desc.Format).depth) {
    device.reportValidation("%s: a depth buffer needs a depth format", call);
    return E_INVALIDARG;
  }
  // Only these two CPU-access heap types are refused for textures; buffers may live in them.
  if (!isBuffer(desc) && (heap.Type == D3D12_HEAP_TYPE_UPLOAD || heap.Type == D3D12_HEAP_TYPE_READBACK)) {
    device.reportValidation("%s: textures cannot live in upload or readback heaps", call);
    return E_INVALIDARG;
  }
  return S_OK;
}

// Turns a refusal by creationState into a reported error. Callers must build the resource with the
// state written here, not the one they requested, and may read it only after S_OK.
HRESULT initialState(Device& device, const char* call, const D3D12_HEAP_PROPERTIES& heap,
                     const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES requested,
                     D3D12_RESOURCE_STATES& state) {
  if (FAILED(creationState(heap, desc, requested, state))) {
    device.reportValidation("%s: state 0x%X is not allowed in a heap of type %u", call, unsigned(requested),
                            unsigned(heap.Type));
    return E_INVALIDARG;
  }
  return S_OK;
}

}  // namespace

D3D12_RESOURCE_ALLOCATION_INFO Device::GetResourceAllocationInfo(UINT, UINT count,
                                                                 const D3D12_RESOURCE_DESC* descs) {
  // A size of all ones with alignment 0 is the failure answer, here and for a description that has
  // no layout, since the call has no HRESULT to return.
  if (count == 0 || !descs) return {UINT64(-1), 0};
  UINT64 size = 0, alignment = 0;
  ResourceLayout layout;
  for (UINT i = 0; i < count; ++i) {
    if (FAILED(computeResourceLayout(descs[i], layout))) return {UINT64(-1), 0};
    // Lays the resources out one after another, in the order given. If the first takes 100000
    // bytes and the next needs 65536 with 65536 alignment, the second starts at 131072 and the
    // size becomes 196608. The order can therefore change the total.
    size = alignUp(size, layout.alignment) + layout.allocationSize;
    alignment = std::max(alignment, layout.alignment);
  }
  return {size, alignment};
}

HRESULT Device::CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** heap) {
  if (heap) *heap = nullptr;
  if (!desc) return E_INVALIDARG;
  // Worked on as a copy so that an alignment of 0 can be replaced by the 64 KB default, and the
  // heap then stores the real value.
  D3D12_HEAP_DESC d = *desc;
  if (d.Alignment == 0) d.Alignment = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
  if (d.SizeInBytes == 0 || (d.Alignment != D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT &&
                             d.Alignment != D3D12_DEFAULT_MSAA_RESOURCE_PLACEMENT_ALIGNMENT)) {
    reportValidation("CreateHeap: size 0 or unsupported alignment");
    return E_INVALIDARG;
  }
  if (d.Flags & ~kKnownHeapFlags) return E_INVALIDARG;
  if (FAILED(checkHeapProperties(d.Properties, nullptr))) {
    reportValidation("CreateHeap: invalid heap properties");
    return E_INVALIDARG;
  }
  if (!heap) return S_FALSE;
  // Reached only by calls that passed validation and want an object, so a refused call or a pure
  // validity test never gets an injected failure.
  if (const HRESULT hr = takeInjectedFailure(Call::CreateHeap); FAILED(hr)) return hr;
  MemoryBlock block;
  // Allocation comes last, so no earlier return has memory to give back. On success the block
  // moves into the Heap.
  if (const HRESULT hr = allocateBlock(d.Properties, d.SizeInBytes, block); FAILED(hr)) return hr;
  return returnObject(new Heap(this, d, std::move(block)), riid, heap);
}

HRESULT Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heapProperties,
                                        D3D12_HEAP_FLAGS heapFlags, const D3D12_RESOURCE_DESC* desc,
                                        D3D12_RESOURCE_STATES initial, const D3D12_CLEAR_VALUE*, REFIID riid,
                                        void** resource) {
  static constexpr const char* kCall = "CreateCommittedResource";
  if (resource) *resource = nullptr;
  if (!heapProperties || !desc) return E_INVALIDARG;
  if (heapFlags & ~kKnownHeapFlags) return E_INVALIDARG;
  if (FAILED(checkHeapProperties(*heapProperties, nullptr))) {
    reportValidation("%s: invalid heap properties", kCall);
    return E_INVALIDARG;
  }
  ResourceLayout layout;
  if (const HRESULT hr = checkResource(*this, kCall, *heapProperties, *desc, layout); FAILED(hr)) return hr;
  D3D12_RESOURCE_STATES state;
  if (const HRESULT hr = initialState(*this, kCall, *heapProperties, *desc, initial, state); FAILED(hr))
    return hr;
  if (!resource) return S_FALSE;
  if (const HRESULT hr = takeInjectedFailure(Call::CreateCommittedResource); FAILED(hr)) return hr;
  MemoryBlock block;
  // The size must be read before the layout is moved into the Resource below.
  if (const HRESULT hr = allocateBlock(*heapProperties, layout.allocationSize, block); FAILED(hr)) return hr;
  return returnObject(
      new Resource(this, std::move(layout), *heapProperties, heapFlags, std::move(block), state), riid,
      resource);
}

HRESULT Device::CreatePlacedResource(ID3D12Heap* heap, UINT64 offset, const D3D12_RESOURCE_DESC* desc,
                                     D3D12_RESOURCE_STATES initial, const D3D12_CLEAR_VALUE*, REFIID riid,
                                     void** resource) {
  static constexpr const char* kCall = "CreatePlacedResource";
  if (resource) *resource = nullptr;
  if (!heap || !desc) return E_INVALIDARG;
  // An unchecked downcast: the pointer must be a Heap made by this implementation. The next test
  // then makes sure it belongs to this device.
  Heap* h = static_cast<Heap*>(heap);
  if (h->device() != this) {
    reportValidation("%s: the heap belongs to another device", kCall);
    return E_INVALIDARG;
  }
  const D3D12_HEAP_DESC heapDesc = h->GetDesc();
  ResourceLayout layout;
  if (const HRESULT hr = checkResource(*this, kCall, heapDesc.Properties, *desc, layout); FAILED(hr))
    return hr;
  // Testing the offset against the heap size first keeps the subtraction from wrapping below zero.
  // In a heap of 1048576 bytes, offset 983040 leaves 65536, so a resource of 131072 bytes is
  // refused although its offset is aligned and inside the heap.
  if (offset % layout.alignment || offset > heapDesc.SizeInBytes ||
      layout.allocationSize > heapDesc.SizeInBytes - offset) {
    reportValidation("%s: %llu bytes at offset %llu do not fit the heap of %llu bytes with alignment %llu",
                     kCall, (unsigned long long)layout.allocationSize, (unsigned long long)offset,
                     (unsigned long long)heapDesc.SizeInBytes, (unsigned long long)layout.alignment);
    return E_INVALIDARG;
  }
  // Splits resources into three groups, each with its own deny flag: buffers, render-target or
  // depth textures, and all other textures.
  const bool rtds = isRenderTargetOrDepth(*desc);
  if ((isBuffer(*desc) && (heapDesc.Flags & D3D12_HEAP_FLAG_DENY_BUFFERS)) ||
      (!isBuffer(*desc) && rtds && (heapDesc.Flags & D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES)) ||
      (!isBuffer(*desc) && !rtds && (heapDesc.Flags & D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES))) {
    reportValidation("%s: the heap's flags do not allow this kind of resource", kCall);
    return E_INVALIDARG;
  }
  D3D12_RESOURCE_STATES state;
  if (const HRESULT hr = initialState(*this, kCall, heapDesc.Properties, *desc, initial, state); FAILED(hr))
    return hr;
  if (!resource) return S_FALSE;
  if (const HRESULT hr = takeInjectedFailure(Call::CreatePlacedResource); FAILED(hr)) return hr;
  // The Resource receives the heap and offset instead of a block. Nothing here looks for overlap
  // with other placed resources, which D3D12 allows as aliasing.
  return returnObject(new Resource(this, std::move(layout), h, offset, state), riid, resource);
}

}  // namespace d3d12
