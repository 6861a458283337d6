#pragma once
// A compute pipeline with its root signature, bound to one device's command
// wrapper and dispatched with two descriptor tables. The device holds several
// by value for the scene's and the renderer core's small jobs.
#include <cstddef>
#include <cstdint>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/d3d12_root_signature.h"

namespace zvdx {

class CommandWrapper;

// Virtual operations without a virtual destructor: passes live by value in
// their device and are never deleted through the base.
struct ComputeShaderPass {
  ComputeShaderPass();
  ComputeShaderPass(const ComputeShaderPass&) = delete;
  ComputeShaderPass& operator=(const ComputeShaderPass&) = delete;
  // Releases the pipeline state, then the root signature.
  ~ComputeShaderPass();

  // Creates the pipeline on the wrapper's device; a failure is reported and
  // leaves the pipeline empty.
  virtual void init(CommandWrapper* wrapper, ID3D12RootSignaturePtr rootSignature, const void* bytecode,
                    size_t length);
  // Records one dispatch with table 0 and 1 at the starts of the two heaps (a
  // CBV/SRV/UAV heap and a sampler heap) and submits it; does not wait. A
  // pass whose pipeline could not be made records nothing.
  virtual void dispatch(ID3D12DescriptorHeapPtr table0Heap, ID3D12DescriptorHeapPtr table1Heap,
                        uint32_t groupsX, uint32_t groupsY);

  CommandWrapper* commandWrapper = nullptr;  // not owned
  ID3D12RootSignaturePtr rootSignature;
  ID3D12PipelineStatePtr pipelineState;
};

// The newer command-list interface, or empty when the list does not offer it.
// Any failure but E_NOINTERFACE throws ComError with its HRESULT.
ID3D12GraphicsCommandList4Ptr asCommandList4(const ID3D12GraphicsCommandListPtr& list);

}  // namespace zvdx
