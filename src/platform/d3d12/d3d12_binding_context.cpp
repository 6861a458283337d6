/*
 * Answers what a shader register refers to, as host memory views the engine can read. On
 * construction every root parameter that holds a GPU address is resolved to host memory once. A
 * lookup then finds the binding of a register and space, in the local layer before the global one,
 * and follows its source: constants in the argument block, a root descriptor, a descriptor table
 * or a static sampler. Whatever is unbound, unresolvable or of the wrong kind comes back as an
 * empty view or a default state, not as an error.
 */
#include "platform/d3d12/d3d12_binding_context.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/texture_layout.h"

namespace d3d12 {
namespace {

// The most a D3D12 shader sees of one constant buffer: 4096 vectors of 16 bytes.
constexpr uint32_t kMaxConstantBufferBytes = 65536;

// A plain cast, so engine::Format has to keep the numeric values of DXGI_FORMAT.
engine::Format toEngine(DXGI_FORMAT f) { return engine::Format(uint32_t(f)); }

// Only for parameters that hold an 8-byte address or table handle. It copies the bytes because the
// argument block need not be aligned for a uint64_t.
uint64_t loadAddress(const RootBindingLayer& layer, UINT parameter) {
  uint64_t v;
  std::memcpy(&v, layer.arguments + layer.layout->offset(parameter), 8);
  return v;
}

// A buffer view of elements [first, first + count) of `stride` bytes.
engine::ResourceView bufferElements(Resource* r, uint64_t first, uint64_t count, uint32_t stride,
                                    DXGI_FORMAT format, bool raw) {
  const uint64_t width = r->layout().desc.Width;
  // Dividing instead of multiplying keeps a huge first element from overflowing. With a width of
  // 100 and a stride of 16, first may be up to 6, where 4 bytes are left; 7 gives an empty view.
  if (!stride || first > width / stride) return {};
  const uint64_t offset = first * stride;
  const uint64_t size = std::min<uint64_t>(count * stride, width - offset);
  return engine::bufferView(reinterpret_cast<std::byte*>(r->host()) + offset, size, stride,
                            raw ? engine::Format::Unknown : toEngine(format), raw, r->baseAddress() + offset);
}

// A typed, structured or raw buffer view of an SRV or UAV buffer description.
template <class BufferDesc>
engine::ResourceView bufferViewOf(Resource* r, const BufferDesc& b, DXGI_FORMAT format, bool raw) {
  // Structured buffers bring their own stride, raw ones count in 4-byte words, and typed ones take
  // the size of their format.
  const uint32_t stride = b.StructureByteStride ? b.StructureByteStride : raw ? 4 : bytesPerPixel(format);
  return bufferElements(r, b.FirstElement, b.NumElements, stride, format, raw);
}

}  // namespace

// The layer holds bare pointers into the snapshot's layout and argument block, so the snapshot
// must outlive the context.
RootBindingContext::RootBindingContext(Device& device, const RootArgumentSnapshot& global)
    : RootBindingContext(device, RootBindingLayer{global.layout.get(), global.block.data()}) {}

std::vector<RootBindingContext::ResolvedParameter> RootBindingContext::resolveParameters(
    Device& device, const RootBindingLayer& layer) {
  std::vector<ResolvedParameter> out;
  if (!layer.layout) return out;
  // One entry per root parameter, in order, so that a binding's parameter number indexes it
  // directly. Entries skipped below keep their default, which lookups treat as unbound.
  out.resize(layer.layout->parameterCount());
  for (UINT p = 0; p < layer.layout->parameterCount(); ++p) {
    const D3D12_ROOT_PARAMETER_TYPE type = layer.layout->parameterType(p);
    // Root constants are values, not addresses; resolveConstants reads them straight from the
    // block.
    if (type == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS) continue;
    const uint64_t address = loadAddress(layer, p);
    if (!address) continue;
    const GpuAddressSpace::Resolved r = device.addressSpace().resolve(address);
    if (!r.host) continue;
    ResolvedParameter& to = out[p];
    to.host = r.host;
    to.bytesLeft = r.bytesLeft;
    if (type != D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) continue;
    // A heap's range holds its records and nothing else, so every record of
    // the table lies in the heap of its first one.
    if (DescriptorHeap* h = device.descriptorHeapOf({reinterpret_cast<SIZE_T>(r.host)})) {
      to.heapType = h->GetDesc().Type;
      // The table must start on a record boundary. With an increment of 32, say, an offset of 64
      // into the heap passes and 48 does not.
      to.inHeap = (r.host - h->begin()) % h->increment() == 0;
    }
  }
  return out;
}

RootBindingContext::RootBindingContext(Device& device, const RootBindingLayer& global)
    : m_device(device), m_global(global), m_ownResolved(resolveParameters(device, global)) {
  // Points into the vector's storage, so m_ownResolved must not be resized from here on.
  m_globalResolved = m_ownResolved.data();
}

// Adds a local layer on top of a parent's global one. Only the local arguments are resolved here;
// the global results are borrowed by pointer, so the parent must outlive this context.
// m_localResolved takes its pointer from m_ownResolved, which therefore has to be declared, and so
// initialised, before it.
RootBindingContext::RootBindingContext(const RootBindingContext& parent, const RootBindingLayer& local)
    : m_device(parent.m_device),
      m_global(parent.m_global),
      m_local(local),
      m_ownResolved(resolveParameters(parent.m_device, local)),
      m_globalResolved(parent.m_globalResolved),
      m_localResolved(m_ownResolved.data()) {}

RootBindingContext::~RootBindingContext() = default;

// A local binding hides a global one of the same class, register and space. A static sampler
// belongs to no root parameter, so its resolved pointer is null and callers must check the source
// before using it.
RootBindingContext::Lookup RootBindingContext::find(RegisterClass registerClass, uint32_t reg,
                                                    uint32_t space) const {
  if (m_local.layout)
    if (const auto* b = m_local.layout->find(registerClass, reg, space))
      return {b, &m_local, b->source == RootArgumentLayout::Binding::Source::StaticSampler
                               ? nullptr
                               : m_localResolved + b->parameter};
  if (m_global.layout)
    if (const auto* b = m_global.layout->find(registerClass, reg, space))
      return {b, &m_global, b->source == RootArgumentLayout::Binding::Source::StaticSampler
                                ? nullptr
                                : m_globalResolved + b->parameter};
  return {};
}

const Descriptor* RootBindingContext::tableDescriptor(const Lookup& at, uint32_t reg,
                                                      D3D12_DESCRIPTOR_HEAP_TYPE heap) const {
  const ResolvedParameter& table = *at.resolved;
  // Only whole records of a heap of the right type: a handle moved with
  // another type's increment lands between records and must not be read.
  if (!table.host || !table.inHeap || table.heapType != heap) return nullptr;
  // The table offset is where the range starts, and the register counts on from the range's base:
  // offset 10, base 4 and register 6 give record 12.
  const uint64_t index = uint64_t(at.binding->tableOffset) + (reg - at.binding->baseRegister);
  const uint64_t increment = descriptorIncrement(heap);
  // Bounds the index before it is multiplied. With 320 bytes left and an increment of 32 there are
  // 10 records, so 9 is the last that passes.
  if (index >= table.bytesLeft / increment) return nullptr;
  const uint64_t offset = index * increment;
  // The whole Descriptor must fit as well, not just the start of its record.
  if (table.bytesLeft - offset < sizeof(Descriptor)) return nullptr;
  return reinterpret_cast<const Descriptor*>(table.host + offset);
}

engine::ConstantData RootBindingContext::constantsOf(const Descriptor& d) const {
  if (d.kind != DescriptorKind::ConstantBuffer || !d.cbv.BufferLocation) return {};
  const GpuAddressSpace::Resolved r = m_device.addressSpace().resolve(d.cbv.BufferLocation);
  if (!r.host) return {};
  // The size in the descriptor is cut to what is left behind the address, so reads stay within the
  // resolved range.
  return {reinterpret_cast<const std::byte*>(r.host),
          uint32_t(std::min<uint64_t>(d.cbv.SizeInBytes, r.bytesLeft))};
}

// Translates a descriptor into an engine view by its kind and dimension. A kind or dimension not
// handled here, a missing resource, or a first mip or slice out of range gives an empty view.
engine::ResourceView RootBindingContext::viewOf(const Descriptor& d) const {
  using engine::ViewKind;
  // Mips [mostDetailed, +mipCount) of slices [firstSlice, +sliceCount) of a
  // texture, both clamped to the resource; SRVs and UAVs alike.
  const auto textureView = [this](Resource* r, ViewKind kind, DXGI_FORMAT format, uint32_t mostDetailed,
                                  uint32_t mipCount, uint32_t firstSlice, uint32_t sliceCount,
                                  float minLod) -> engine::ResourceView {
    if (r->isBuffer()) return {};
    const D3D12_RESOURCE_DESC& rd = r->layout().desc;
    const uint32_t mips = rd.MipLevels;
    // For a 3D texture DepthOrArraySize is the depth, so it counts as a single slice.
    const uint32_t slices = rd.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : rd.DepthOrArraySize;
    if (mostDetailed >= mips || firstSlice >= slices) return {};
    engine::ResourceView view;
    view.kind = kind;
    view.format = toEngine(format);
    view.data = reinterpret_cast<std::byte*>(r->host());
    // Subresources lie mip by mip within each slice. With 10 mips, slice 2 and mip 3 start at
    // entry 2 * 10 + 3 = 23, and sliceStride leads from there to the same mip of the next slice.
    view.subresources = r->subresourceTable() + size_t(firstSlice) * mips + mostDetailed;
    // A count of ~0u means all remaining mips; the minimum turns it into 7 for 10 mips from mip 3.
    view.mipLevels = std::min(mipCount, mips - mostDetailed);
    view.arraySize = std::min(sliceCount, slices - firstSlice);
    view.sliceStride = mips;
    view.minLodClamp = minLod;
    return view;
  };
  if (d.kind == DescriptorKind::ShaderResource) {
    const D3D12_SHADER_RESOURCE_VIEW_DESC& v = d.srv;
    // Must come before the resource check below: an acceleration structure is named by its address
    // alone and is taken from there.
    if (v.ViewDimension == D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE) {
      const GpuAddressSpace::Resolved r =
          m_device.addressSpace().resolve(v.RaytracingAccelerationStructure.Location);
      engine::ResourceView view;
      if (!r.host) return view;
      view.kind = ViewKind::AccelerationStructure;
      view.data = reinterpret_cast<std::byte*>(r.host);
      view.size = r.bytesLeft;
      view.gpuAddress = v.RaytracingAccelerationStructure.Location;
      return view;
    }
    Resource* r = Resource::from(d.resource);
    if (!r) return {};
    if (v.ViewDimension == D3D12_SRV_DIMENSION_BUFFER)
      return bufferViewOf(r, v.Buffer, v.Format, v.Buffer.Flags & D3D12_BUFFER_SRV_FLAG_RAW);
    // Where a dimension does not set them, the view takes all mips and one slice.
    uint32_t mostDetailed = 0, mipCount = ~0u, firstSlice = 0, sliceCount = 1;
    float minLod = 0.0f;
    ViewKind kind;
    switch (v.ViewDimension) {
      case D3D12_SRV_DIMENSION_TEXTURE1D:
        kind = ViewKind::Texture1D;
        mostDetailed = v.Texture1D.MostDetailedMip, mipCount = v.Texture1D.MipLevels;
        minLod = v.Texture1D.ResourceMinLODClamp;
        break;
      case D3D12_SRV_DIMENSION_TEXTURE2D:
        kind = ViewKind::Texture2D;
        mostDetailed = v.Texture2D.MostDetailedMip, mipCount = v.Texture2D.MipLevels;
        minLod = v.Texture2D.ResourceMinLODClamp;
        break;
      case D3D12_SRV_DIMENSION_TEXTURE1DARRAY:
      case D3D12_SRV_DIMENSION_TEXTURE2DARRAY:
      case D3D12_SRV_DIMENSION_TEXTURECUBEARRAY:
        kind = v.ViewDimension == D3D12_SRV_DIMENSION_TEXTURE1DARRAY   ? ViewKind::Texture1DArray
               : v.ViewDimension == D3D12_SRV_DIMENSION_TEXTURE2DARRAY ? ViewKind::Texture2DArray
                                                                       : ViewKind::TextureCubeArray;
        // Texture2DArray is read for all three array kinds, which relies on these four fields
        // lying at the same place in each of their descriptions.
        mostDetailed = v.Texture2DArray.MostDetailedMip, mipCount = v.Texture2DArray.MipLevels;
        firstSlice = v.Texture2DArray.FirstArraySlice, sliceCount = v.Texture2DArray.ArraySize;
        if (kind == ViewKind::TextureCubeArray) firstSlice *= 6, sliceCount *= 6;  // first cube, cube count
        break;
      case D3D12_SRV_DIMENSION_TEXTURE3D:
        kind = ViewKind::Texture3D;
        mostDetailed = v.Texture3D.MostDetailedMip, mipCount = v.Texture3D.MipLevels;
        minLod = v.Texture3D.ResourceMinLODClamp;
        break;
      case D3D12_SRV_DIMENSION_TEXTURECUBE:
        kind = ViewKind::TextureCube;
        mostDetailed = v.TextureCube.MostDetailedMip, mipCount = v.TextureCube.MipLevels;
        minLod = v.TextureCube.ResourceMinLODClamp;
        // A cube is six consecutive slices, one for each face.
        sliceCount = 6;
        break;
      default:
        return {};
    }
    return textureView(r, kind, v.Format, mostDetailed, mipCount, firstSlice, sliceCount, minLod);
  }
  if (d.kind == DescriptorKind::UnorderedAccess) {
    const D3D12_UNORDERED_ACCESS_VIEW_DESC& v = d.uav;
    Resource* r = Resource::from(d.resource);
    if (!r) return {};
    if (v.ViewDimension == D3D12_UAV_DIMENSION_BUFFER)
      return bufferViewOf(r, v.Buffer, v.Format, v.Buffer.Flags & D3D12_BUFFER_UAV_FLAG_RAW);
    uint32_t mip = 0, firstSlice = 0, sliceCount = 1;
    ViewKind kind;
    switch (v.ViewDimension) {
      case D3D12_UAV_DIMENSION_TEXTURE1D:
        kind = ViewKind::Texture1D, mip = v.Texture1D.MipSlice;
        break;
      case D3D12_UAV_DIMENSION_TEXTURE2D:
        kind = ViewKind::Texture2D, mip = v.Texture2D.MipSlice;
        break;
      case D3D12_UAV_DIMENSION_TEXTURE1DARRAY:
      case D3D12_UAV_DIMENSION_TEXTURE2DARRAY:
        kind = v.ViewDimension == D3D12_UAV_DIMENSION_TEXTURE1DARRAY ? ViewKind::Texture1DArray
                                                                     : ViewKind::Texture2DArray;
        mip = v.Texture2DArray.MipSlice;
        firstSlice = v.Texture2DArray.FirstArraySlice, sliceCount = v.Texture2DArray.ArraySize;
        break;
      case D3D12_UAV_DIMENSION_TEXTURE3D:
        kind = ViewKind::Texture3D, mip = v.Texture3D.MipSlice;
        break;
      default:
        return {};
    }
    // A UAV names exactly one mip and has no LOD clamp.
    return textureView(r, kind, v.Format, mip, 1, firstSlice, sliceCount, 0.0f);
  }
  return {};
}

engine::ResourceView RootBindingContext::rootView(const Lookup& at) const {
  // The resolved entry keeps the host side only, so the GPU address the view reports is loaded
  // from the arguments again.
  const uint64_t address = loadAddress(*at.layer, at.binding->parameter);
  const ResolvedParameter& r = *at.resolved;
  if (!r.host) return {};
  // A root descriptor carries no format or stride: a raw view over the rest
  // of the buffer; an SRV there may also be an acceleration structure.
  return engine::bufferView(reinterpret_cast<std::byte*>(r.host), r.bytesLeft, 4, engine::Format::Unknown,
                            true, address);
}

engine::ConstantData RootBindingContext::constants(uint32_t reg, uint32_t space) const {
  // The lookup goes through a memo keyed by class, register and space, with resolveConstants as
  // the way to fill it.
  return m_constants.get(memoKey(RegisterClass::ConstantBuffer, reg, space),
                         [&] { return resolveConstants(reg, space); });
}

engine::ConstantData RootBindingContext::resolveConstants(uint32_t reg, uint32_t space) const {
  const Lookup at = find(RegisterClass::ConstantBuffer, reg, space);
  if (!at.binding) return {};
  switch (at.binding->source) {
    case RootArgumentLayout::Binding::Source::Constants:
      // The constants lie in the argument block itself, so the result points into it and lives no
      // longer than it does.
      return {at.layer->arguments + at.layer->layout->offset(at.binding->parameter),
              at.layer->layout->size(at.binding->parameter)};
    case RootArgumentLayout::Binding::Source::RootDescriptor: {
      const ResolvedParameter& r = *at.resolved;
      if (!r.host) return {};
      // A root descriptor states no size. The view ends at the limit or at the end of the resolved
      // range: with 100 bytes left it is 100, with 1 MiB left 65536.
      return {reinterpret_cast<const std::byte*>(r.host),
              uint32_t(std::min<uint64_t>(kMaxConstantBufferBytes, r.bytesLeft))};
    }
    case RootArgumentLayout::Binding::Source::Table: {
      const Descriptor* d = tableDescriptor(at, reg, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
      return d ? constantsOf(*d) : engine::ConstantData{};
    }
    default:
      return {};
  }
}

engine::ResourceView RootBindingContext::boundView(RegisterClass registerClass, DescriptorKind kind,
                                                   uint32_t reg, uint32_t space) const {
  // SRVs and UAVs share this memo, so the key carries the register class; otherwise register 0 of
  // one would answer for register 0 of the other.
  return m_views.get(memoKey(registerClass, reg, space), [&] {
    const Lookup at = find(registerClass, reg, space);
    if (!at.binding) return engine::ResourceView{};
    // Handled before the table path, since a root descriptor points at the data and has no
    // descriptor record to read.
    if (at.binding->source == RootArgumentLayout::Binding::Source::RootDescriptor) return rootView(at);
    const Descriptor* d = tableDescriptor(at, reg, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    // CBVs, SRVs and UAVs share one heap type, so the heap check cannot tell them apart. The
    // record's own kind must match, or viewOf would build a view the register was not declared
    // for.
    return d && d->kind == kind ? viewOf(*d) : engine::ResourceView{};
  });
}

engine::ResourceView RootBindingContext::shaderResource(uint32_t reg, uint32_t space) const {
  return boundView(RegisterClass::ShaderResource, DescriptorKind::ShaderResource, reg, space);
}

engine::ResourceView RootBindingContext::unorderedAccess(uint32_t reg, uint32_t space) const {
  return boundView(RegisterClass::UnorderedAccess, DescriptorKind::UnorderedAccess, reg, space);
}

engine::SamplerState RootBindingContext::sampler(uint32_t reg, uint32_t space) const {
  const Lookup at = find(RegisterClass::Sampler, reg, space);
  if (!at.binding) return {};
  // Has to be tested first: a static sampler has no resolved parameter, and tableDescriptor would
  // dereference null.
  if (at.binding->source == RootArgumentLayout::Binding::Source::StaticSampler)
    return at.layer->layout->staticSamplers()[at.binding->staticSampler];
  const Descriptor* d = tableDescriptor(at, reg, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  return d && d->kind == DescriptorKind::Sampler ? toSamplerState(d->sampler) : engine::SamplerState{};
}

engine::HostRange RootBindingContext::hostRange(uint64_t gpuVirtualAddress) const {
  // Takes a bare GPU address, with no register or layout involved. An address that does not
  // resolve gives a null pointer and 0 bytes.
  const GpuAddressSpace::Resolved r = m_device.addressSpace().resolve(gpuVirtualAddress);
  return {reinterpret_cast<std::byte*>(r.host), r.host ? r.bytesLeft : 0};
}

}  // namespace d3d12
