// Descriptor heaps and the views written into them.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/failure_injection.h"

namespace d3d12 {
namespace {

// Allocates descriptor heaps and writes views and samplers into their records. The device keeps
// its heaps sorted by address, so viewDestination can trace a bare CPU handle back to its heap,
// check the heap's type and clear the record. The view calls have no return value, so problems are
// only reported: some end the call, others are warnings after which the view is still written.
// Checks that end a call run before viewDestination, because that is the step that wipes the old
// descriptor.
constexpr UINT kMaxDescriptors = 1000000;
constexpr UINT kMaxShaderVisibleSamplers = 2048;
// 4096 elements of 16 bytes each, which is 65536 bytes.
constexpr UINT kMaxConstantBufferBytes = D3D12_REQ_CONSTANT_BUFFER_ELEMENT_COUNT * 16;

// Bytes per element of a buffer view: the stride, 4 for raw views, else the
// format's size (0 when none of them gives one).
UINT elementBytes(DXGI_FORMAT format, UINT stride, bool raw) {
  if (stride) return stride;
  if (raw) return 4;
  return bytesPerPixel(format);
}

// Only reports; the callers go on to write the view whatever it finds. It must be given a non-null
// resource.
void checkBufferRange(Device& device, const char* call, Resource* r, UINT64 first, UINT count,
                      UINT elementSize) {
  if (!r->isBuffer()) {
    device.reportValidation("%s: a buffer view of a texture", call);
    return;
  }
  if (elementSize == 0) {
    device.reportValidation("%s: a buffer view needs a stride or a sized format", call);
    return;
  }
  const UINT64 width = r->layout().desc.Width;
  // Compares in whole elements so that no product or sum can overflow. A buffer of 1000 bytes with
  // 16-byte elements holds 62; from element 60 on, a count of 2 fits and 3 is reported.
  if (first > width / elementSize || UINT64(count) > width / elementSize - first)
    device.reportValidation("%s: elements [%llu, %llu) of %u bytes run past the buffer of %llu bytes", call,
                            (unsigned long long)first, (unsigned long long)(first + count), elementSize,
                            (unsigned long long)width);
}

}  // namespace

HRESULT Device::CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid, void** heap) {
  if (heap) *heap = nullptr;
  if (!desc || desc->Type >= D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES) return E_INVALIDARG;
  const bool shaderVisible = desc->Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  // The general limit covers every heap type; the much smaller sampler limit applies only to
  // shader-visible sampler heaps.
  if (desc->NumDescriptors == 0 || desc->NumDescriptors > kMaxDescriptors ||
      (shaderVisible && desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER &&
       desc->NumDescriptors > kMaxShaderVisibleSamplers)) {
    reportValidation("CreateDescriptorHeap: %u descriptors are out of range", desc->NumDescriptors);
    return E_INVALIDARG;
  }
  if (shaderVisible &&
      (desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_RTV || desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_DSV)) {
    reportValidation("CreateDescriptorHeap: RTV and DSV heaps cannot be shader-visible");
    return E_INVALIDARG;
  }
  const UINT nodes = GetNodeCount();
  // Accepts 0 or a single bit for an existing node: 3 has two bits and fails, and with one node 2
  // >> 1 = 1 fails. Capping the shift at 31 avoids an undefined shift by the full width.
  if ((desc->NodeMask & (desc->NodeMask - 1)) || (desc->NodeMask >> std::min(nodes, 31u)))
    return E_INVALIDARG;
  if (!heap) return S_FALSE;
  if (const HRESULT hr = takeInjectedFailure(Call::CreateDescriptorHeap); FAILED(hr)) return hr;
  // The count is widened to size_t before the multiplication, so the byte size is not computed in
  // 32 bits. The buffer then moves into the heap object.
  HostMemory records = HostMemory::allocate(size_t(desc->NumDescriptors) * descriptorIncrement(desc->Type));
  if (!records) return E_OUTOFMEMORY;
  return returnObject(new DescriptorHeap(this, *desc, std::move(records)), riid, heap);
}

// Inserts at the position that keeps the list sorted by begin(), which the binary search in
// descriptorHeapOf depends on. The lock is exclusive here and shared for lookups, so threads
// creating views do not block one another.
void Device::registerDescriptorHeap(DescriptorHeap* heap) {
  std::unique_lock lock(m_descriptorHeapLock);
  auto at = std::upper_bound(m_descriptorHeaps.begin(), m_descriptorHeaps.end(), heap,
                             [](DescriptorHeap* a, DescriptorHeap* b) { return a->begin() < b->begin(); });
  m_descriptorHeaps.insert(at, heap);
}

void Device::unregisterDescriptorHeap(DescriptorHeap* heap) {
  std::unique_lock lock(m_descriptorHeapLock);
  // Searches by pointer and leaves the remaining heaps in order, so the list stays sorted.
  std::erase(m_descriptorHeaps, heap);
}

// Finds the heap whose memory contains the handle, or null. The lock is released on return, so the
// caller must make sure the heap is not destroyed while it uses the result.
DescriptorHeap* Device::descriptorHeapOf(D3D12_CPU_DESCRIPTOR_HANDLE handle) const {
  const auto* p = reinterpret_cast<const uint8_t*>(handle.ptr);
  std::shared_lock lock(m_descriptorHeapLock);
  // Gives the first heap that begins after p, so the one before it is the only candidate. With
  // heaps at 0x1000 to 0x1800 and from 0x3000, both 0x1200 and 0x2000 step back to the first heap;
  // the end test accepts 0x1200 and rejects 0x2000. If there is nothing to step back to, p lies
  // below every heap.
  auto it = std::upper_bound(m_descriptorHeaps.begin(), m_descriptorHeaps.end(), p,
                             [](const uint8_t* q, DescriptorHeap* h) { return q < h->begin(); });
  if (it == m_descriptorHeaps.begin()) return nullptr;
  DescriptorHeap* h = *--it;
  return p < h->end() ? h : nullptr;
}

// Turns a handle into a record ready to be filled, or reports why not and returns null. A failed
// check leaves the record as it was.
Descriptor* Device::viewDestination(D3D12_CPU_DESCRIPTOR_HANDLE destination, const char* call,
                                    D3D12_DESCRIPTOR_HEAP_TYPE type) {
  DescriptorHeap* heap = descriptorHeapOf(destination);
  if (!heap) {
    reportValidation("%s: the destination handle is not in a live descriptor heap", call);
    return nullptr;
  }
  if (heap->GetDesc().Type != type) {
    // Indexed by the heap type's enum value, so the order must follow D3D12_DESCRIPTOR_HEAP_TYPE:
    // 0 for CBV/SRV/UAV up to 3 for DSV.
    static constexpr const char* kTypes[] = {"CBV/SRV/UAV", "sampler", "RTV", "DSV"};
    reportValidation("%s: the destination heap is not a%s %s heap", call,
                     type == D3D12_DESCRIPTOR_HEAP_TYPE_RTV ? "n" : "", kTypes[type]);
    return nullptr;
  }
  const size_t offset = reinterpret_cast<const uint8_t*>(destination.ptr) - heap->begin();
  // A handle inside the right heap can still point into the middle of a record, and writing there
  // would damage two neighbouring descriptors.
  if (offset % heap->increment()) {
    reportValidation("%s: the destination handle is not on a descriptor boundary", call);
    return nullptr;
  }
  auto* d = descriptorAt(destination);
  // Cleared so that nothing of the previous view survives, such as a counter pointer that the new
  // kind of view never sets. Callers must fill the record afterwards.
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  return d;
}

void Device::CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc,
                                      D3D12_CPU_DESCRIPTOR_HANDLE destination) {
  static constexpr const char* kCall = "CreateConstantBufferView";
  if (!desc) return reportValidation("%s: no description", kCall);
  // Resolved early because the size and address checks below are warnings: the view is written
  // even when they report something.
  Descriptor* d = viewDestination(destination, kCall);
  if (!d) return;
  // A size of 300 leaves a remainder of 44 and is reported; 256 and 65536 pass.
  if (desc->SizeInBytes % D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT ||
      desc->SizeInBytes > kMaxConstantBufferBytes)
    reportValidation("%s: size %u is not a multiple of 256 up to 65536", kCall, desc->SizeInBytes);
  if (desc->BufferLocation % D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT)
    reportValidation("%s: address 0x%llX is not 256-byte aligned", kCall,
                     (unsigned long long)desc->BufferLocation);
  // Address 0 describes a null view and is not looked up. Any other address must resolve to host
  // memory with at least SizeInBytes left from that point on.
  if (desc->BufferLocation) {
    const GpuAddressSpace::Resolved r = m_addressSpace.resolve(desc->BufferLocation);
    if (!r.host || r.bytesLeft < desc->SizeInBytes)
      reportValidation("%s: [0x%llX, +%u) is not inside one resource", kCall,
                       (unsigned long long)desc->BufferLocation, desc->SizeInBytes);
  }
  d->kind = DescriptorKind::ConstantBuffer;
  d->cbv = *desc;
}

void Device::CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                      D3D12_CPU_DESCRIPTOR_HANDLE destination) {
  static constexpr const char* kCall = "CreateShaderResourceView";
  Resource* r = Resource::from(resource);
  if (!r && !desc) return reportValidation("%s: neither a resource nor a description", kCall);
  // Zeroed first, so that fields the default branches do not set, such as the first mip and first
  // slice, start at 0.
  D3D12_SHADER_RESOURCE_VIEW_DESC v{};
  if (desc) {
    v = *desc;
  } else {
    const D3D12_RESOURCE_DESC& rd = r->layout().desc;
    v.Format = rd.Format;
    v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    switch (rd.Dimension) {
      case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
        v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1D;
        // A mip count of all ones asks for every level from the most detailed one down.
        v.Texture1D.MipLevels = UINT(-1);
        break;
      case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
        v.ViewDimension =
            rd.DepthOrArraySize > 1 ? D3D12_SRV_DIMENSION_TEXTURE2DARRAY : D3D12_SRV_DIMENSION_TEXTURE2D;
        v.Texture2DArray.MipLevels = UINT(-1);
        v.Texture2DArray.ArraySize = rd.DepthOrArraySize;
        // The view members share a union, and the ArraySize just written lies where Texture2D
        // keeps its LOD clamp. Assigning the whole Texture2D member replaces that with 0.0f for a
        // texture without array slices.
        if (rd.DepthOrArraySize == 1) v.Texture2D = {0, UINT(-1), 0, 0.0f};
        break;
      case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
        v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
        v.Texture3D.MipLevels = UINT(-1);
        break;
      // A buffer has no default view: neither its format nor its dimension says how large an
      // element is.
      default:
        return reportValidation("%s: a buffer view needs a description", kCall);
    }
  }
  // Such a view is described by an address in the description alone, so a resource passed along
  // with it is refused.
  if (v.ViewDimension == D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE) {
    if (r)
      return reportValidation("%s: an acceleration-structure view takes its address, not a resource", kCall);
  } else if (r && v.ViewDimension == D3D12_SRV_DIMENSION_BUFFER) {
    checkBufferRange(
        *this, kCall, r, v.Buffer.FirstElement, v.Buffer.NumElements,
        elementBytes(v.Format, v.Buffer.StructureByteStride, v.Buffer.Flags & D3D12_BUFFER_SRV_FLAG_RAW));
  } else if (r && r->isBuffer()) {
    // Ends the call, unlike the range check above: a texture view cannot be interpreted over a
    // buffer's layout.
    return reportValidation("%s: a texture view of a buffer", kCall);
  } else if (r && v.Format == DXGI_FORMAT_UNKNOWN) {
    v.Format = r->layout().desc.Format;  // a texture view may leave its format to the resource
  }
  // Left until last so that every refusal above keeps the descriptor already stored at the
  // destination.
  Descriptor* d = viewDestination(destination, kCall);
  if (!d) return;
  d->kind = DescriptorKind::ShaderResource;
  d->resource = resource;
  d->srv = v;
}

void Device::CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
                                       const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                       D3D12_CPU_DESCRIPTOR_HANDLE destination) {
  static constexpr const char* kCall = "CreateUnorderedAccessView";
  Resource* r = Resource::from(resource);
  if (!r && !desc) return reportValidation("%s: neither a resource nor a description", kCall);
  // The counter belongs to a structured buffer view, so it cannot stand without the buffer itself.
  if (!r && counter) return reportValidation("%s: a counter without a resource", kCall);
  // A warning only; the view is still built and written.
  if (r && !(r->layout().desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS))
    reportValidation("%s: the resource was not created with ALLOW_UNORDERED_ACCESS", kCall);
  // Built as in CreateShaderResourceView, but the default names no mip count: an unordered access
  // view covers a single level, here mip 0.
  D3D12_UNORDERED_ACCESS_VIEW_DESC v{};
  if (desc) {
    v = *desc;
  } else {
    const D3D12_RESOURCE_DESC& rd = r->layout().desc;
    v.Format = rd.Format;
    switch (rd.Dimension) {
      case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
        v.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1D;
        break;
      case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
        v.ViewDimension =
            rd.DepthOrArraySize > 1 ? D3D12_UAV_DIMENSION_TEXTURE2DARRAY : D3D12_UAV_DIMENSION_TEXTURE2D;
        if (rd.DepthOrArraySize > 1) v.Texture2DArray.ArraySize = rd.DepthOrArraySize;
        break;
      case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
        v.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
        // All ones selects every depth slice from the first one on.
        v.Texture3D.WSize = UINT(-1);
        break;
      default:
        return reportValidation("%s: a buffer view needs a description", kCall);
    }
  }
  if (r && v.ViewDimension == D3D12_UAV_DIMENSION_BUFFER) {
    checkBufferRange(
        *this, kCall, r, v.Buffer.FirstElement, v.Buffer.NumElements,
        elementBytes(v.Format, v.Buffer.StructureByteStride, v.Buffer.Flags & D3D12_BUFFER_UAV_FLAG_RAW));
    // A counter counts structures, so a view with no stride has nothing for it to count. This is
    // reported without stopping the call.
    if (counter && v.Buffer.StructureByteStride == 0)
      reportValidation("%s: a counter needs a structured buffer view", kCall);
  } else if (r && r->isBuffer()) {
    return reportValidation("%s: a texture view of a buffer", kCall);
  } else if (r && v.Format == DXGI_FORMAT_UNKNOWN) {
    // Fills in an unset format from the texture, so that whoever reads the stored descriptor finds
    // a concrete one.
    v.Format = r->layout().desc.Format;
  }
  Descriptor* d = viewDestination(destination, kCall);
  if (!d) return;
  d->kind = DescriptorKind::UnorderedAccess;
  d->resource = resource;
  d->counter = counter;
  d->uav = v;
}

namespace {

// The subresource a render-target or depth view names is in the resource.
bool subresourceInRange(const Resource& r, UINT mip, UINT slice) {
  const D3D12_RESOURCE_DESC& d = r.layout().desc;
  // DepthOrArraySize is a depth for 3D textures, not an array size, so these count as a single
  // slice. A 2D array of 6 accepts slices 0 to 5.
  const UINT slices = d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : d.DepthOrArraySize;
  return mip < d.MipLevels && slice < slices;
}

}  // namespace

void Device::CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc,
                                    D3D12_CPU_DESCRIPTOR_HANDLE destination) {
  static constexpr const char* kCall = "CreateRenderTargetView";
  Resource* r = Resource::from(resource);
  // Unlike shader-resource views, which may be null when a description is given, a target view
  // always needs a resource because the checks below read its description.
  if (!r) return reportValidation("%s: null render-target views are not supported", kCall);
  if (r->isBuffer()) return reportValidation("%s: buffers cannot be render targets", kCall);
  const D3D12_RESOURCE_DESC& rd = r->layout().desc;
  if (!(rd.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET))
    reportValidation("%s: the resource was not created with ALLOW_RENDER_TARGET", kCall);
  D3D12_RENDER_TARGET_VIEW_DESC v{};
  if (desc) {
    v = *desc;
  } else {
    v.Format = rd.Format;
    switch (rd.Dimension) {
      case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
        v.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE1D;
        break;
      case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
        v.ViewDimension =
            rd.DepthOrArraySize > 1 ? D3D12_RTV_DIMENSION_TEXTURE2DARRAY : D3D12_RTV_DIMENSION_TEXTURE2D;
        if (rd.DepthOrArraySize > 1) v.Texture2DArray.ArraySize = rd.DepthOrArraySize;
        break;
      // Buffers were refused above, so what is left here is a 3D texture, viewed over all its
      // depth slices.
      default:
        v.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
        v.Texture3D.WSize = UINT(-1);
        break;
    }
  }
  // Collects the first subresource the view names. Dimensions without an array part leave the
  // slice at 0, and for array views only the first slice is tested, not how far ArraySize reaches.
  UINT mip = 0, slice = 0;
  switch (v.ViewDimension) {
    case D3D12_RTV_DIMENSION_TEXTURE1D:
      mip = v.Texture1D.MipSlice;
      break;
    case D3D12_RTV_DIMENSION_TEXTURE2D:
      mip = v.Texture2D.MipSlice;
      break;
    case D3D12_RTV_DIMENSION_TEXTURE1DARRAY:
      mip = v.Texture1DArray.MipSlice, slice = v.Texture1DArray.FirstArraySlice;
      break;
    case D3D12_RTV_DIMENSION_TEXTURE2DARRAY:
      mip = v.Texture2DArray.MipSlice, slice = v.Texture2DArray.FirstArraySlice;
      break;
    case D3D12_RTV_DIMENSION_TEXTURE3D:
      mip = v.Texture3D.MipSlice;
      break;
    // Dimensions without a case above, including the buffer and multisampled ones, end the call
    // here.
    default:
      return reportValidation("%s: view dimension %u is not supported", kCall, unsigned(v.ViewDimension));
  }
  if (!subresourceInRange(*r, mip, slice))
    return reportValidation("%s: mip %u slice %u is not in the resource", kCall, mip, slice);
  const engine::FormatInfo& f = engine::formatInfo(engine::Format(uint32_t(v.Format)));
  // The view's format is tested, not the resource's, because a description may reinterpret the
  // texture in another format.
  if (!f.supported() || f.depth)
    return reportValidation("%s: format %u cannot be rendered to", kCall, unsigned(v.Format));
  // Passing the heap type makes a handle into any other kind of heap fail instead of writing a
  // target view there.
  Descriptor* d = viewDestination(destination, kCall, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  if (!d) return;
  d->kind = DescriptorKind::RenderTarget;
  d->resource = resource;
  d->rtv = v;
}

void Device::CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
                                    D3D12_CPU_DESCRIPTOR_HANDLE destination) {
  static constexpr const char* kCall = "CreateDepthStencilView";
  Resource* r = Resource::from(resource);
  if (!r) return reportValidation("%s: null depth-stencil views are not supported", kCall);
  if (r->isBuffer()) return reportValidation("%s: buffers cannot be depth-stencil targets", kCall);
  const D3D12_RESOURCE_DESC& rd = r->layout().desc;
  // A missing flag is reported but does not stop the view, just as for render targets.
  if (!(rd.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL))
    reportValidation("%s: the resource was not created with ALLOW_DEPTH_STENCIL", kCall);
  D3D12_DEPTH_STENCIL_VIEW_DESC v{};
  if (desc) {
    v = *desc;
  } else {
    v.Format = rd.Format;
    if (rd.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE1D) {
      v.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE1D;
    } else if (rd.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE2D) {
      v.ViewDimension =
          rd.DepthOrArraySize > 1 ? D3D12_DSV_DIMENSION_TEXTURE2DARRAY : D3D12_DSV_DIMENSION_TEXTURE2D;
      if (rd.DepthOrArraySize > 1) v.Texture2DArray.ArraySize = rd.DepthOrArraySize;
    } else {
      // Only 3D textures arrive here, since buffers were refused earlier, and D3D12 has no
      // depth-stencil view dimension for them.
      return reportValidation("%s: 3D textures cannot be depth-stencil targets", kCall);
    }
  }
  // The same single-subresource test as in CreateRenderTargetView, without a 3D case.
  UINT mip = 0, slice = 0;
  switch (v.ViewDimension) {
    case D3D12_DSV_DIMENSION_TEXTURE1D:
      mip = v.Texture1D.MipSlice;
      break;
    case D3D12_DSV_DIMENSION_TEXTURE2D:
      mip = v.Texture2D.MipSlice;
      break;
    case D3D12_DSV_DIMENSION_TEXTURE1DARRAY:
      mip = v.Texture1DArray.MipSlice, slice = v.Texture1DArray.FirstArraySlice;
      break;
    case D3D12_DSV_DIMENSION_TEXTURE2DARRAY:
      mip = v.Texture2DArray.MipSlice, slice = v.Texture2DArray.FirstArraySlice;
      break;
    default:
      return reportValidation("%s: view dimension %u is not supported", kCall, unsigned(v.ViewDimension));
  }
  if (!subresourceInRange(*r, mip, slice))
    return reportValidation("%s: mip %u slice %u is not in the resource", kCall, mip, slice);
  // The opposite of the render-target rule: here only depth formats pass.
  if (!engine::formatInfo(engine::Format(uint32_t(v.Format))).depth)
    return reportValidation("%s: format %u is not a depth format", kCall, unsigned(v.Format));
  Descriptor* d = viewDestination(destination, kCall, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);
  if (!d) return;
  d->kind = DescriptorKind::DepthStencil;
  d->resource = resource;
  d->dsv = v;
}

void Device::CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE destination) {
  static constexpr const char* kCall = "CreateSampler";
  if (!desc) return reportValidation("%s: no description", kCall);
  // All three axes must be valid, even W for a sampler used only with 2D textures. A zeroed
  // description is refused, because the address modes start at 1.
  for (D3D12_TEXTURE_ADDRESS_MODE m : {desc->AddressU, desc->AddressV, desc->AddressW})
    if (m < D3D12_TEXTURE_ADDRESS_MODE_WRAP || m > D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE)
      return reportValidation("%s: address mode %u is invalid", kCall, unsigned(m));
  if (desc->MaxAnisotropy > D3D12_MAX_MAXANISOTROPY)
    return reportValidation("%s: anisotropy %u is above 16", kCall, desc->MaxAnisotropy);
  // An empty range is reported but kept. An invalid address mode or too much anisotropy, by
  // contrast, returns before the destination is touched.
  if (desc->MinLOD > desc->MaxLOD)
    reportValidation("%s: the LOD range [%g, %g] is empty", kCall, desc->MinLOD, desc->MaxLOD);
  Descriptor* d = viewDestination(destination, kCall, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  if (!d) return;
  d->kind = DescriptorKind::Sampler;
  d->sampler = *desc;
}

}  // namespace d3d12
