/*
 * Builds a compute pipeline on the device of a command wrapper, then records and submits
 * dispatches on that wrapper's command list. init has to come before dispatch, because it stores
 * the wrapper and the root signature that dispatch reads. A null wrapper throws in both, while a
 * pipeline that could not be created is reported in init and turns later dispatches into no-ops.
 */
#include "zvdx/device/compute_shader_pass.h"

#include <utility>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/kernels/kernel_registration.h"

namespace zvdx {

ComputeShaderPass::ComputeShaderPass() = default;
ComputeShaderPass::~ComputeShaderPass() = default;

void ComputeShaderPass::init(CommandWrapper* wrapper, ID3D12RootSignaturePtr signature, const void* bytecode,
                             size_t length) {
  if (!wrapper) throw ComError(E_POINTER);
  kernels::ensureRegistered();  // pipelines find their kernels by the blob's name
  // Stored before the pipeline is created, so that after a failed creation dispatch still passes
  // its wrapper check and leaves quietly at the pipeline check.
  commandWrapper = wrapper;
  rootSignature = std::move(signature);
  const D3D12_COMPUTE_PIPELINE_STATE_DESC desc{rootSignature.get(),
                                               {bytecode, length},
                                               wrapper->nodeMask,
                                               {nullptr, 0},
                                               D3D12_PIPELINE_STATE_FLAG_NONE};
  const HRESULT hr = wrapper->device->CreateComputePipelineState(&desc, IID_PPV_ARGS(pipelineState.put()));
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, "zvdx::ComputeShaderPass::init", 20);
    pipelineState.reset();
  }
}

void ComputeShaderPass::dispatch(ID3D12DescriptorHeapPtr table0Heap, ID3D12DescriptorHeapPtr table1Heap,
                                 uint32_t groupsX, uint32_t groupsY) {
  if (!commandWrapper) throw ComError(E_POINTER);
  if (!pipelineState) return;  // its creation failed and was reported
  const ID3D12GraphicsCommandListPtr& list = commandWrapper->commandList;
  list->SetPipelineState(pipelineState);
  list->SetComputeRootSignature(rootSignature);
  ID3D12DescriptorHeap* const heaps[] = {table0Heap.get(), table1Heap.get()};
  // The heaps have to be bound before the two tables, since a table's GPU handle must point into a
  // heap that is currently set on the list.
  list->SetDescriptorHeaps(2, heaps);
  list->SetComputeRootDescriptorTable(0, table0Heap->GetGPUDescriptorHandleForHeapStart());
  list->SetComputeRootDescriptorTable(1, table1Heap->GetGPUDescriptorHandleForHeapStart());
  list->Dispatch(groupsX, groupsY, 1);
  commandWrapper->execute();
}

ID3D12GraphicsCommandList4Ptr asCommandList4(const ID3D12GraphicsCommandListPtr& list) {
  ID3D12GraphicsCommandList4Ptr list4;
  const HRESULT hr =
      list->QueryInterface(ID3D12GraphicsCommandList4::kIID, reinterpret_cast<void**>(list4.put()));
  // A list without the newer interface is an ordinary answer, so the caller must test the result
  // for empty.
  if (hr == E_NOINTERFACE) return nullptr;
  if (FAILED(hr)) throw ComError(hr);
  return list4;
}

}  // namespace zvdx
