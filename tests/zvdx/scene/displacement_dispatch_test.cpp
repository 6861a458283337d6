// The displacement programs run by DispatchRays on the software device over
// the views the BLAS writes: a flat grid displaced by a constant texture.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/kernels/displacement_kernels.h"
#include "zvdx/kernels/records/displacement_constants.h"
#include "zvdx/scene/displacement_grid_fixture.h"

namespace zvdx {
namespace {

// Adds to the grid fixture what a DispatchRays call needs: a root signature with one descriptor
// table, a state object with both ray generation programs, and the heap the table points into.
class DisplacementDispatchTest : public testing::DisplacementGridTest {
 protected:
  void SetUp() override {
    DisplacementGridTest::SetUp();
    // An ASSERT that fails in the base SetUp only returns from that function, so without this
    // check the next line could dereference a missing blas.
    if (HasFatalFailure()) return;
    displacement = std::make_unique<D>(*blas);
  }
  // The displacement object was built on *blas, so it goes before the base class releases the
  // grid.
  void released() override {
    heap.reset();
    so.reset();
    rootSignature.reset();
    displacement.reset();
    DisplacementGridTest::released();
  }

  void createPipeline() {
    // The table covers nine consecutive descriptors: b127 at offset 0, t128 to t131 at 1 to 4, and
    // u132 to u135 at 5 to 8. The heap size and the order of view creation in the test must match.
    const D3D12_DESCRIPTOR_RANGE ranges[3] = {{D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 127, 0, 0},
                                              {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 128, 0, 1},
                                              {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 4, 132, 0, 5}};
    D3D12_ROOT_PARAMETER table{};
    table.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    table.DescriptorTable = {3, ranges};
    table.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    rootSignature =
        serializedRootSignature(d3dDevice, {1, &table, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
    ASSERT_TRUE(rootSignature);
    testing::createRayGenStateObject(d3dDevice, rootSignature,
                                     {u"sp_raygen_displaceMesh", u"sp_raygen_displaceMesh_pass2"}, so);
  }

  void dispatch(const char16_t* exportName, uint32_t width) {
    ID3D12StateObjectPropertiesPtr props = so.as<ID3D12StateObjectProperties>();
    // A shader identifier takes 32 bytes. The rest of the record stays zero, as the programs get
    // their resources from the global root signature.
    uint8_t record[64] = {};
    std::memcpy(record, props->GetShaderIdentifier(exportName), 32);
    D3D12_DISPATCH_RAYS_DESC d{};
    d.RayGenerationShaderRecord = {upload(record, sizeof record)->GetGPUVirtualAddress(), sizeof record};
    d.Width = width;
    d.Height = d.Depth = 1;
    ID3D12GraphicsCommandList4Ptr list = direct->commandList.as<ID3D12GraphicsCommandList4>();
    ID3D12DescriptorHeap* heaps[] = {heap.get()};
    // The heap and the root signature have to be set before the table, whose handle points into
    // that heap and whose slot that signature defines.
    list->SetDescriptorHeaps(1, heaps);
    list->SetComputeRootSignature(rootSignature);
    list->SetComputeRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
    list->SetPipelineState1(so);
    list->DispatchRays(&d);
  }

  std::unique_ptr<D> displacement;
  ID3D12DescriptorHeapPtr heap;
  ID3D12RootSignaturePtr rootSignature;
  ID3D12StateObjectPtr so;
};

TEST_F(DisplacementDispatchTest, FlatGridDisplacedToTheExpectedHeightThroughDispatchRays) {
  addFlatGrid();
  displacement->setDisplacement(flatGridDisplacement(), nullptr);
  ASSERT_TRUE(displacement->allocateSubdivisionBuffers());

  DisplacementConstants constants;
  ASSERT_TRUE(displacement->getDisplacementConstants(0, constants));
  // Equal to the width given to both dispatches below; change them together.
  constants.threadCount = 8;
  const ID3D12ResourcePtr constantBuffer = upload(&constants, sizeof constants);
  const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 9,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())), S_OK);
  const uint32_t increment =
      d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE handle = heap->GetCPUDescriptorHandleForHeapStart();
  // The constant view takes slot 0 and the displacement views follow from slot 1, so this comes
  // first. Constant buffer views are sized in multiples of 256 bytes.
  createConstantBufferView(d3dDevice, handle, increment, constantBuffer->GetGPUVirtualAddress(), 256);
  ASSERT_TRUE(displacement->writeDisplacementViews(false, 0, 0, handle, increment));

  createPipeline();
  dispatch(u"sp_raygen_displaceMesh", 8);
  // Both passes go into one command list and may overlap on the GPU. The barrier finishes the
  // first pass's writes to the subdivided vertices before the second pass touches them.
  direct->uavBarrier(blas->perDevice[0].categoryBuffers[D::kSubdividedVerticesCategory]);
  dispatch(u"sp_raygen_displaceMesh_pass2", 8);
  direct->execute();
  // The results can be read back only once the GPU has finished.
  direct->waitForIdle();
  EXPECT_EQ(validationMessages(), 0u);
  expectDisplacedFlatGrid();
}

}  // namespace
}  // namespace zvdx
