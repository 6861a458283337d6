/*
 * Turns a root signature into byte offsets and a sorted list of register bindings, and stores the
 * arguments being set in a block with those offsets. RootArgumentLayout serves both directions:
 * setters write at a parameter's offset, and find() leads from a shader register back to the
 * parameter or static sampler behind it. RootArguments edits a current snapshot and copies it
 * first if anyone else holds it, so arguments already captured do not change. A signature must be
 * set before any argument, and setting a different one starts from a zeroed block. Setters return
 * null on success, else the reason as text.
 */
#include "platform/d3d12/d3d12_root_arguments.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace d3d12 {
namespace {

RegisterClass classOf(D3D12_DESCRIPTOR_RANGE_TYPE type) {
  switch (type) {
    case D3D12_DESCRIPTOR_RANGE_TYPE_SRV:
      return RegisterClass::ShaderResource;
    case D3D12_DESCRIPTOR_RANGE_TYPE_UAV:
      return RegisterClass::UnorderedAccess;
    case D3D12_DESCRIPTOR_RANGE_TYPE_CBV:
      return RegisterClass::ConstantBuffer;
    default:
      return RegisterClass::Sampler;
  }
}

RegisterClass classOf(D3D12_ROOT_PARAMETER_TYPE type) {
  switch (type) {
    case D3D12_ROOT_PARAMETER_TYPE_SRV:
      return RegisterClass::ShaderResource;
    case D3D12_ROOT_PARAMETER_TYPE_UAV:
      return RegisterClass::UnorderedAccess;
    default:
      return RegisterClass::ConstantBuffer;
  }
}

// The register comes last so that bindings of one class and space lie together in ascending
// register order, which the search in find() relies on.
auto key(const RootArgumentLayout::Binding& b) {
  return std::tuple(b.registerClass, b.space, b.baseRegister);
}

}  // namespace

engine::SamplerState toSamplerState(const D3D12_STATIC_SAMPLER_DESC& desc) {
  // The address-mode and comparison casts carry the D3D12 numbers over unchanged, so the engine's
  // enums must use the same values.
  engine::SamplerState s;
  s.filter = desc.Filter;
  s.addressU = engine::AddressMode(desc.AddressU);
  s.addressV = engine::AddressMode(desc.AddressV);
  s.addressW = engine::AddressMode(desc.AddressW);
  s.mipLodBias = desc.MipLODBias;
  s.maxAnisotropy = desc.MaxAnisotropy;
  s.comparison = engine::ComparisonFunc(desc.ComparisonFunc);
  // A static sampler names its border colour by an enumerator, expanded here to four floats; a
  // sampler descriptor carries the floats itself.
  switch (desc.BorderColor) {
    case D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK:
      s.borderColor = {0.0f, 0.0f, 0.0f, 1.0f};
      break;
    case D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE:
      s.borderColor = {1.0f, 1.0f, 1.0f, 1.0f};
      break;
    default:
      s.borderColor = {};
      break;
  }
  s.minLod = desc.MinLOD;
  s.maxLod = desc.MaxLOD;
  return s;
}

engine::SamplerState toSamplerState(const D3D12_SAMPLER_DESC& d) {
  engine::SamplerState s;
  s.filter = d.Filter;
  s.addressU = engine::AddressMode(d.AddressU);
  s.addressV = engine::AddressMode(d.AddressV);
  s.addressW = engine::AddressMode(d.AddressW);
  s.mipLodBias = d.MipLODBias;
  s.maxAnisotropy = d.MaxAnisotropy;
  s.comparison = engine::ComparisonFunc(d.ComparisonFunc);
  s.borderColor = {d.BorderColor[0], d.BorderColor[1], d.BorderColor[2], d.BorderColor[3]};
  s.minLod = d.MinLOD;
  s.maxLod = d.MaxLOD;
  return s;
}

// --- RootArgumentLayout ---------------------------------------------------------

RootArgumentLayout::RootArgumentLayout(const RootSignatureLayout& signature) : m_signature(signature) {
  // Constants take 4 bytes each with no padding, while tables and root descriptors take 8 bytes
  // aligned to 8. Three constants, a table and one more constant land at 0, 16 and 24; the end at
  // 28 is rounded up to a block of 32.
  const D3D12_ROOT_SIGNATURE_DESC1& desc = m_signature.desc();
  m_offsets.resize(desc.NumParameters);
  UINT at = 0;
  for (UINT p = 0; p < desc.NumParameters; ++p) {
    const D3D12_ROOT_PARAMETER1& param = desc.pParameters[p];
    switch (param.ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        m_offsets[p] = at;
        at += 4 * param.Constants.Num32BitValues;
        // The whole parameter is one constant buffer at one register, however many values it
        // holds, hence the count of 1.
        m_bindings.push_back({RegisterClass::ConstantBuffer, Binding::Source::Constants,
                              param.Constants.RegisterSpace, param.Constants.ShaderRegister, 1, p, 0, 0});
        break;
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
        at = (at + 7) & ~7u;
        m_offsets[p] = at;
        at += 8;
        UINT next = 0;  // where an appended range starts
        for (UINT r = 0; r < param.DescriptorTable.NumDescriptorRanges; ++r) {
          const D3D12_DESCRIPTOR_RANGE1& range = param.DescriptorTable.pDescriptorRanges[r];
          // An appended range follows the one before it: four SRVs at 0, then two appended UAVs,
          // start at 4 and leave `next` at 6.
          const UINT start = range.OffsetInDescriptorsFromTableStart == D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND
                                 ? next
                                 : range.OffsetInDescriptorsFromTableStart;
          m_bindings.push_back({classOf(range.RangeType), Binding::Source::Table, range.RegisterSpace,
                                range.BaseShaderRegister, range.NumDescriptors, p, start, 0});
          // An unbounded range has no end to continue from, and adding its count would wrap round
          // to start - 1, so `next` stays at its start.
          next = range.NumDescriptors == UINT(-1) ? start : start + range.NumDescriptors;
        }
        break;
      }
      default:
        at = (at + 7) & ~7u;
        m_offsets[p] = at;
        at += 8;
        m_bindings.push_back({classOf(param.ParameterType), Binding::Source::RootDescriptor,
                              param.Descriptor.RegisterSpace, param.Descriptor.ShaderRegister, 1, p, 0, 0});
        break;
    }
  }
  m_blockSize = (at + 7) & ~7u;
  m_staticSamplers.reserve(desc.NumStaticSamplers);
  for (UINT s = 0; s < desc.NumStaticSamplers; ++s) {
    const D3D12_STATIC_SAMPLER_DESC& sampler = desc.pStaticSamplers[s];
    m_staticSamplers.push_back(toSamplerState(sampler));
    // Static samplers take no space in the block. The parameter and table fields are zero fillers
    // here, and the last field is the index into m_staticSamplers.
    m_bindings.push_back({RegisterClass::Sampler, Binding::Source::StaticSampler, sampler.RegisterSpace,
                          sampler.ShaderRegister, 1, 0, 0, s});
  }
  // Equal keys can occur when parameters for different shader visibilities use the same register;
  // the stable sort keeps those in parameter order.
  std::stable_sort(m_bindings.begin(), m_bindings.end(),
                   [](const Binding& a, const Binding& b) { return key(a) < key(b); });
}

UINT RootArgumentLayout::size(UINT parameter) const {
  // The index is not checked here, so callers must have validated it, as setConstants() does
  // through checkParameter().
  const D3D12_ROOT_PARAMETER1& param = m_signature.desc().pParameters[parameter];
  return param.ParameterType == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS ? 4 * param.Constants.Num32BitValues
                                                                          : 8;
}

const RootArgumentLayout::Binding* RootArgumentLayout::find(RegisterClass registerClass, UINT reg,
                                                            UINT space) const {
  // The last binding of the class and space starting at or below `reg`;
  // validated signatures do not overlap ranges within a visibility.
  const auto probe = std::tuple(registerClass, space, reg);
  // Lands just past the last binding whose key is not above the probe, so the walk goes backwards
  // from there. For register 5 and a range of 8 starting at 0, that range is met first and 5 - 0 <
  // 8 accepts it.
  auto it = std::upper_bound(m_bindings.begin(), m_bindings.end(), probe,
                             [](const auto& p, const Binding& b) { return p < key(b); });
  while (it != m_bindings.begin()) {
    const Binding& b = *--it;
    // Sorting puts other classes and spaces beyond this point, so nothing further back can match.
    if (b.registerClass != registerClass || b.space != space) break;
    // The base is at or below `reg` here, so the unsigned difference does not wrap. An unbounded
    // range's count of UINT(-1) accepts any register from its base up, short of a difference of
    // UINT(-1) itself.
    if (reg - b.baseRegister < b.count) return &b;
  }
  return nullptr;
}

// --- RootArgumentSnapshot -----------------------------------------------------------

RootArgumentSnapshot::RootArgumentSnapshot(const RootArgumentSnapshot& other)
    : layout(other.layout),
      signature(other.signature),
      block(other.block),
      resourceHeap(other.resourceHeap),
      samplerHeap(other.samplerHeap) {
  // Each snapshot owns one internal reference, which its destructor releases. Without this one,
  // destroying the copy would release the original's.
  if (signature) signature->retainInternal();
}

RootArgumentSnapshot::~RootArgumentSnapshot() {
  if (signature) signature->releaseInternal();
}

// --- RootArguments ------------------------------------------------------------------

RootArguments::RootArguments() : m_current(std::make_shared<RootArgumentSnapshot>()) {}

RootArgumentSnapshot& RootArguments::writable() {
  // A count above 1 means someone else holds this snapshot, so the write goes to a private copy.
  // Later writes then happen in place until it is shared again. The returned reference is good
  // only until m_current is next replaced.
  if (m_current.use_count() > 1) m_current = std::make_shared<RootArgumentSnapshot>(*m_current);
  return *m_current;
}

void RootArguments::setSignature(RootSignature* signature) {
  // Setting the same signature again keeps the arguments already written.
  if (signature == m_current->signature) return;
  auto next = std::make_shared<RootArgumentSnapshot>();
  // The descriptor heaps do not depend on the signature and carry over. A null signature leaves
  // the new snapshot without layout or block, and checkParameter() then rejects argument setters.
  next->resourceHeap = m_current->resourceHeap;
  next->samplerHeap = m_current->samplerHeap;
  if (signature) {
    signature->retainInternal();
    next->signature = signature;
    next->layout = std::make_shared<const RootArgumentLayout>(signature->layout());
    next->block.assign(next->layout->blockSize(), std::byte{0});
  }
  m_current = std::move(next);
}

void RootArguments::setDescriptorHeaps(DescriptorHeap* resourceHeap, DescriptorHeap* samplerHeap) {
  // Leaving early when nothing changes spares writable() a needless copy of a shared snapshot.
  if (m_current->resourceHeap == resourceHeap && m_current->samplerHeap == samplerHeap) return;
  RootArgumentSnapshot& s = writable();
  s.resourceHeap = resourceHeap;
  s.samplerHeap = samplerHeap;
}

// Drops the heaps along with the signature and arguments; holders of the old snapshot keep theirs.
void RootArguments::clear() { m_current = std::make_shared<RootArgumentSnapshot>(); }

const char* RootArguments::checkParameter(UINT parameter, D3D12_ROOT_PARAMETER_TYPE type) const {
  const RootArgumentLayout* l = layout();
  // Tested first because the two checks below go through the layout.
  if (!l) return "no root signature is set";
  if (parameter >= l->parameterCount()) return "the root parameter index is out of range";
  if (l->parameterType(parameter) != type) return "the root parameter is of another type";
  return nullptr;
}

const char* RootArguments::setTable(UINT parameter, D3D12_GPU_DESCRIPTOR_HANDLE base) {
  if (const char* why = checkParameter(parameter, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE)) return why;
  if (!base.ptr) return "a descriptor table needs a GPU descriptor handle";
  // Taken only after the checks, so a rejected call neither copies nor changes the snapshot. The
  // same order is kept in the other setters.
  RootArgumentSnapshot& s = writable();
  std::memcpy(s.block.data() + s.layout->offset(parameter), &base.ptr, 8);
  return nullptr;
}

const char* RootArguments::setConstants(UINT parameter, UINT count, const void* values,
                                        UINT destOffsetIn32BitValues) {
  if (const char* why = checkParameter(parameter, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS)) return why;
  const UINT total = layout()->size(parameter) / 4;
  // Compared by subtraction because the sum could wrap. With 4 values in total and an offset of 2,
  // a count of 3 fails as 3 > 2; a count of UINT(-1) fails too, though 2 plus it would wrap to 1.
  if (destOffsetIn32BitValues > total || count > total - destOffsetIn32BitValues)
    return "the constants run past the root parameter";
  if (count && !values) return "no constants given";
  RootArgumentSnapshot& s = writable();
  // Offsets and counts are in 32-bit values, hence the factor 4. Values outside the written span
  // keep what was set before.
  std::memcpy(s.block.data() + s.layout->offset(parameter) + 4 * destOffsetIn32BitValues, values, 4 * count);
  return nullptr;
}

const char* RootArguments::setDescriptor(UINT parameter, D3D12_ROOT_PARAMETER_TYPE type,
                                         D3D12_GPU_VIRTUAL_ADDRESS address) {
  // One setter serves CBV, SRV and UAV root descriptors; `type` must equal what the signature
  // declares. Unlike a table's handle, a zero address is accepted and stored.
  if (const char* why = checkParameter(parameter, type)) return why;
  RootArgumentSnapshot& s = writable();
  std::memcpy(s.block.data() + s.layout->offset(parameter), &address, 8);
  return nullptr;
}

}  // namespace d3d12
