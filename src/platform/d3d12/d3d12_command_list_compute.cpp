// Pipeline state, descriptor heaps and root arguments of a command list, and
// Dispatch.
#include <memory>

#include "platform/d3d12/d3d12_binding_context.h"
#include "platform/d3d12/d3d12_command_list.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/compute_dispatch.h"

namespace d3d12 {
namespace {

// Keeps the pipeline, descriptor heaps and root arguments a command list has bound, and records
// compute dispatches from them. Setters check the call and change only the list's current state;
// compute and graphics arguments live in two binding objects, which shared helpers choose between
// by a flag. Dispatch checks that state, then records a command with its own hold on the pipeline
// and a snapshot of the compute arguments. A compute pipeline and a compute root signature must
// therefore be set before Dispatch. The limit here is inclusive: 65535 groups pass, 65536 are
// refused.
constexpr UINT kMaxGroupsPerDimension = 65535;

// Keeps a pipeline alive for the commands that run it.
std::shared_ptr<PipelineState> hold(PipelineState* p) {
  // The reference is taken before the shared_ptr exists and given back by its deleter when the
  // last copy goes, so the pipeline is released, not deleted, from here.
  p->retainInternal();
  return std::shared_ptr<PipelineState>(p, [](PipelineState* q) { q->releaseInternal(); });
}

}  // namespace

// A null initial state leaves no pipeline, so dispatches and draws are refused until
// SetPipelineState is called.
void CommandList::resetBindings(ID3D12PipelineState* initialState) {
  m_computeRoot.clear();
  m_graphicsRoot.clear();
  m_resourceHeap = m_samplerHeap = nullptr;
  m_pipeline = initialState ? PipelineState::from(initialState) : nullptr;
  // Dropping the object is enough: graphics() makes a new one with default values when a call next
  // needs it.
  m_graphics.reset();
}

// Takes graphics and compute pipelines alike; the kind is tested only when a dispatch or a draw
// uses the pipeline.
void CommandList::SetPipelineState(ID3D12PipelineState* pipelineState) {
  if (!checkOpen("SetPipelineState")) return;
  if (!pipelineState) return invalid("SetPipelineState: no pipeline state given");
  m_pipeline = PipelineState::from(pipelineState);
  m_stateObject = nullptr;  // the two kinds of pipeline replace each other
}

// Replaces both heap bindings together: a type missing from the array becomes null, and a count of
// 0 unbinds both. The new pair is gathered in locals and stored after the loop, so a refused call
// leaves the earlier heaps bound.
void CommandList::SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) {
  static constexpr const char* kCall = "SetDescriptorHeaps";
  if (!checkOpen(kCall)) return;
  if (count && !heaps) return invalid("%s: no heaps given", kCall);
  DescriptorHeap* resources = nullptr;
  DescriptorHeap* samplers = nullptr;
  for (UINT i = 0; i < count; ++i) {
    DescriptorHeap* h = DescriptorHeap::from(heaps[i]);
    if (!h) return invalid("%s: heap %u is null", kCall, i);
    const D3D12_DESCRIPTOR_HEAP_DESC d = h->GetDesc();
    if (!(d.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE))
      return invalid("%s: heap %u is not shader-visible", kCall, i);
    // Binding a reference to the chosen slot lets one test catch a duplicate of either type: the
    // second of two sampler heaps finds samplers already filled.
    DescriptorHeap*& slot = d.Type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER ? samplers : resources;
    if (slot) return invalid("%s: two heaps of one type", kCall);
    slot = h;
  }
  m_resourceHeap = resources;
  m_samplerHeap = samplers;
  // Heaps are common to compute and graphics, unlike root signatures, so both binding objects must
  // learn of the change.
  m_computeRoot.setDescriptorHeaps(resources, samplers);
  m_graphicsRoot.setDescriptorHeaps(resources, samplers);
}

void CommandList::SetComputeRootSignature(ID3D12RootSignature* rootSignature) {
  if (!checkOpen("SetComputeRootSignature")) return;
  m_computeRoot.setSignature(RootSignature::from(rootSignature));
}

void CommandList::SetGraphicsRootSignature(ID3D12RootSignature* rootSignature) {
  if (!checkOpen("SetGraphicsRootSignature")) return;
  m_graphicsRoot.setSignature(RootSignature::from(rootSignature));
}

// The binding object answers null on success or the reason it refused; this adds the name of the
// public call and the parameter index.
void CommandList::setRootTable(bool compute, UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) {
  const char* call = compute ? "SetComputeRootDescriptorTable" : "SetGraphicsRootDescriptorTable";
  if (!checkOpen(call)) return;
  if (const char* why = (compute ? m_computeRoot : m_graphicsRoot).setTable(index, base))
    invalid("%s: parameter %u: %s", call, index, why);
}

// The single-constant setters come here with a count of 1 and a pointer to their own parameter, so
// data has to be consumed before this call returns.
void CommandList::setRootConstants(bool compute, UINT index, UINT count, const void* data, UINT destOffset) {
  const char* call = compute ? "SetComputeRoot32BitConstants" : "SetGraphicsRoot32BitConstants";
  if (!checkOpen(call)) return;
  if (const char* why =
          (compute ? m_computeRoot : m_graphicsRoot).setConstants(index, count, data, destOffset))
    invalid("%s: parameter %u: %s", call, index, why);
}

void CommandList::setRootDescriptor(bool compute, D3D12_ROOT_PARAMETER_TYPE type, UINT index,
                                    D3D12_GPU_VIRTUAL_ADDRESS address) {
  static constexpr const char* kNames[2][3] = {
      {"SetGraphicsRootConstantBufferView", "SetGraphicsRootShaderResourceView",
       "SetGraphicsRootUnorderedAccessView"},
      {"SetComputeRootConstantBufferView", "SetComputeRootShaderResourceView",
       "SetComputeRootUnorderedAccessView"}};
  // Relies on CBV, SRV and UAV being consecutive enum values, which become columns 0, 1 and 2,
  // while the flag picks the row. A compute SRV reads kNames[1][1],
  // SetComputeRootShaderResourceView. Another parameter type would index outside the table.
  const char* call = kNames[compute][type - D3D12_ROOT_PARAMETER_TYPE_CBV];
  if (!checkOpen(call)) return;
  if (const char* why = (compute ? m_computeRoot : m_graphicsRoot).setDescriptor(index, type, address))
    invalid("%s: parameter %u: %s", call, index, why);
}

void CommandList::SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) {
  setRootTable(true, index, base);
}
void CommandList::SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) {
  setRootTable(false, index, base);
}
void CommandList::SetComputeRoot32BitConstant(UINT index, UINT data, UINT destOffset) {
  setRootConstants(true, index, 1, &data, destOffset);
}
void CommandList::SetGraphicsRoot32BitConstant(UINT index, UINT data, UINT destOffset) {
  setRootConstants(false, index, 1, &data, destOffset);
}
void CommandList::SetComputeRoot32BitConstants(UINT index, UINT count, const void* data, UINT destOffset) {
  setRootConstants(true, index, count, data, destOffset);
}
void CommandList::SetGraphicsRoot32BitConstants(UINT index, UINT count, const void* data, UINT destOffset) {
  setRootConstants(false, index, count, data, destOffset);
}
void CommandList::SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) {
  setRootDescriptor(true, D3D12_ROOT_PARAMETER_TYPE_CBV, index, address);
}
void CommandList::SetGraphicsRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) {
  setRootDescriptor(false, D3D12_ROOT_PARAMETER_TYPE_CBV, index, address);
}
void CommandList::SetComputeRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) {
  setRootDescriptor(true, D3D12_ROOT_PARAMETER_TYPE_SRV, index, address);
}
void CommandList::SetGraphicsRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) {
  setRootDescriptor(false, D3D12_ROOT_PARAMETER_TYPE_SRV, index, address);
}
void CommandList::SetComputeRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) {
  setRootDescriptor(true, D3D12_ROOT_PARAMETER_TYPE_UAV, index, address);
}
void CommandList::SetGraphicsRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) {
  setRootDescriptor(false, D3D12_ROOT_PARAMETER_TYPE_UAV, index, address);
}

void CommandList::Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ) {
  static constexpr const char* kCall = "Dispatch";
  if (!checkOpen(kCall)) return;
  if (m_type == D3D12_COMMAND_LIST_TYPE_COPY) return invalid("%s: a copy list cannot dispatch", kCall);
  // Both kinds of pipeline share m_pipeline, so a graphics pipeline bound last is refused here
  // too.
  if (!m_pipeline || m_pipeline->kind() != PipelineState::Kind::Compute)
    return invalid("%s: no compute pipeline state is set", kCall);
  if (groupsX > kMaxGroupsPerDimension || groupsY > kMaxGroupsPerDimension ||
      groupsZ > kMaxGroupsPerDimension)
    return invalid("%s: %u x %u x %u groups exceed 65535 in a dimension", kCall, groupsX, groupsY, groupsZ);
  if (!m_computeRoot.signature()) return invalid("%s: no compute root signature is set", kCall);
  // A mismatch is reported but does not stop the dispatch, which runs with the arguments set on
  // the list.
  if (m_computeRoot.signature() != m_pipeline->rootSignature())
    device()->reportValidation("%s: the compute root signature differs from the pipeline's", kCall);
  // Placed after the checks, so an empty dispatch such as 8 x 0 x 1 still has its errors reported
  // but records no command.
  if (!groupsX || !groupsY || !groupsZ) return;  // nothing runs, as on the GPU
  // Pipeline and arguments are captured now because m_pipeline and m_computeRoot may change before
  // the command runs.
  recordPredicated([pipeline = hold(m_pipeline), arguments = m_computeRoot.snapshot(), groupsX, groupsY,
                    groupsZ](ExecutionContext& c) {
    // The bindings live on this stack frame and are passed by reference, so the dispatch must be
    // done with them before the command returns.
    const RootBindingContext bindings(*c.device, *arguments);
    engine::dispatchCompute(deviceExecutor(), *pipeline->computeKernel(), bindings, groupsX, groupsY,
                            groupsZ);
  });
}

}  // namespace d3d12
