// The displacement programs run by DispatchRays on the software device over
// the views the BLAS writes: a flat grid displaced by a constant texture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gpu_fixture.h"
#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/blas_wrapper.h"
#include "zvdx/command_wrapper.h"
#include "zvdx/displacement_tessellation.h"
#include "zvdx/kernels/displacement_kernels.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/resource_views.h"

namespace zvdx {
namespace {

using D = DisplacementTessellation;

// Keeps what a DispatchRays call needs alive until released(). A test fills the BLAS and its
// buffers, makes the descriptor heap, calls createPipeline() and only then dispatch(), which reads
// heap, rootSignature and so. Dispatches are only recorded; they run when the wrapper executes its
// command list.
class DisplacementDispatchTest : public testing::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    kernels::ensureRegistered();
    wrapper = std::make_unique<CommandWrapper>(d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
    device->directWrapper = wrapper.get();
    blas = std::make_unique<BLASWrapper>("grid");
    blas->perDevice.setCount(1);
    blas->perDevice[0].device = device.get();
    displacement = std::make_unique<D>(*blas);
  }
  void released() override {
    // displacement was built on *blas, so it must go before it, and the base class has its turn
    // after all of them.
    buffers.clear();
    heap.reset();
    so.reset();
    rootSignature.reset();
    displacement.reset();
    blas.reset();
    wrapper.reset();
    GpuTest::released();
  }

  ID3D12ResourcePtr upload(const void* data, size_t size) {
    // The 256-byte minimum keeps the constant buffer view made in the test inside its buffer,
    // however small the constants are.
    ID3D12ResourcePtr r =
        committed(d3dDevice, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(std::max<size_t>(size, 256)),
                  D3D12_RESOURCE_STATE_GENERIC_READ);
    std::memcpy(d3d12::Resource::from(r)->host(), data, size);
    // Held until released(), because callers such as dispatch() keep only the GPU address, which
    // owns no reference.
    buffers.push_back(r);
    return r;
  }

  void createPipeline() {
    // One table of nine descriptors: the constants at offset 0, four SRVs at 1 to 4 and four UAVs
    // at 5 to 8. The test must fill its heap in this order.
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
    static const uint8_t kLibrary[] = {'Z', 'K', 'B', 'L'};
    const D3D12_EXPORT_DESC exports[] = {{u"sp_raygen_displaceMesh", nullptr, D3D12_EXPORT_FLAG_NONE},
                                         {u"sp_raygen_displaceMesh_pass2", nullptr, D3D12_EXPORT_FLAG_NONE}};
    const D3D12_DXIL_LIBRARY_DESC library{
        {kLibrary, sizeof kLibrary}, 2, const_cast<D3D12_EXPORT_DESC*>(exports)};
    const D3D12_GLOBAL_ROOT_SIGNATURE global{rootSignature};
    const D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{16, 8};
    const D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{1};
    // The subobjects point at the locals above, which must therefore live until CreateStateObject
    // returns.
    D3D12_STATE_SUBOBJECT subobjects[4] = {
        {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &library},
        {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &global},
        {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig},
        {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig}};
    const D3D12_STATE_OBJECT_DESC desc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, 4, subobjects};
    ID3D12Device5Ptr device5 = d3dDevice.as<ID3D12Device5>();
    ASSERT_TRUE(device5);
    ASSERT_EQ(device5->CreateStateObject(&desc, IID_PPV_ARGS(so.put())), S_OK);
  }

  void dispatch(const char16_t* exportName, uint32_t width) {
    ID3D12StateObjectPropertiesPtr props = so.as<ID3D12StateObjectProperties>();
    // A shader identifier is 32 bytes; the rest stays zero, since there is no local root signature
    // whose arguments would follow it.
    uint8_t record[64] = {};
    std::memcpy(record, props->GetShaderIdentifier(exportName), 32);
    D3D12_DISPATCH_RAYS_DESC d{};
    d.RayGenerationShaderRecord = {upload(record, sizeof record)->GetGPUVirtualAddress(), sizeof record};
    d.Width = width;
    d.Height = d.Depth = 1;
    ID3D12GraphicsCommandList4Ptr list = wrapper->commandList.as<ID3D12GraphicsCommandList4>();
    ID3D12DescriptorHeap* heaps[] = {heap.get()};
    list->SetDescriptorHeaps(1, heaps);
    list->SetComputeRootSignature(rootSignature);
    list->SetComputeRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
    list->SetPipelineState1(so);
    list->DispatchRays(&d);
  }

  std::unique_ptr<CommandWrapper> wrapper;
  std::unique_ptr<BLASWrapper> blas;
  std::unique_ptr<D> displacement;
  std::vector<ID3D12ResourcePtr> buffers;
  ID3D12DescriptorHeapPtr heap;
  ID3D12RootSignaturePtr rootSignature;
  ID3D12StateObjectPtr so;
};

TEST_F(DisplacementDispatchTest, FlatGridDisplacedToTheExpectedHeightThroughDispatchRays) {
  // A 3 x 3 grid of unit quads at z = 0 with +z normals: 16 vertices, then 18 triangles.
  constexpr uint32_t n = 3, T = 2 * n * n, V = (n + 1) * (n + 1);
  // Vertices and indices share one buffer: 16 vertices of six words, position then normal, fill
  // bytes 0 to 383, and the 54 indices follow from byte 384.
  std::vector<uint32_t> packed;
  const auto f = [](float x) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
  };
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x)
      packed.insert(packed.end(), {f(float(x)), f(float(y)), 0, 0, 0, f(1.0f)});
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      // For x = y = 1 the corners are 5, 6, 9 and 10, giving triangles 5 6 9 and 6 10 9, both
      // counter-clockwise seen from +z. The area sum at the end relies on this winding.
      const uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      packed.insert(packed.end(), {a, b, c, b, d, c});
    }
  BLASWrapper::PerDevice& pd = blas->perDevice[0];
  pd.categoryBuffers[0] = upload(packed.data(), packed.size() * 4);
  pd.categorySizes[0] = packed.size() * 4;
  const uint32_t zeros[3 * T] = {};
  pd.categoryBuffers[D::kNeighborDataCategory] = upload(zeros, sizeof zeros);

  auto* g = new BLASGeometry;
  g->name = "grid";
  g->triangleCount = T;
  g->vertexCount = V;
  g->constants[D::kVertexStrideWord] = 6;
  g->setSubdivision(-4);
  // Each channel gives a byte offset, a count of words and the word size; 24 * V is the 384 bytes
  // of vertices before the indices.
  g->channels[BLASGeometry::kVertices] = {0, 6 * V, 4};
  g->channels[BLASGeometry::kTriangles] = {int64_t(24 * V), 3 * T, 4};
  g->channels[BLASGeometry::kNeighborData] = {0, 3 * T, 4};
  blas->buildOrder.append(g);
  DisplacementParams p;
  p.subdivLevel = -1;
  p.amount = 0.75f;
  p.shift = -0.25f;
  displacement->setDisplacement(p, nullptr);
  ASSERT_TRUE(displacement->allocateSubdivisionBuffers());

  DisplacementConstants constants;
  ASSERT_TRUE(displacement->getDisplacementConstants(0, constants));
  // Set before the upload, which copies the constants, and equal to the width of both dispatches.
  constants.threadCount = 8;
  const ID3D12ResourcePtr constantBuffer = upload(&constants, sizeof constants);
  const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 9,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())), S_OK);
  const uint32_t increment =
      d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE handle = heap->GetCPUDescriptorHandleForHeapStart();
  // The constants take descriptor 0 and the displacement views must fill 1 to 8, so the handle is
  // carried from one call to the next.
  createConstantBufferView(d3dDevice, handle, increment, constantBuffer->GetGPUVirtualAddress(), 256);
  ASSERT_TRUE(displacement->writeDisplacementViews(false, 0, 0, handle, increment));

  createPipeline();
  dispatch(u"sp_raygen_displaceMesh", 8);
  // The second pass must see the vertices the first one wrote; without the barrier the two
  // dispatches could overlap.
  wrapper->uavBarrier(pd.categoryBuffers[D::kSubdividedVerticesCategory]);
  dispatch(u"sp_raygen_displaceMesh_pass2", 8);
  wrapper->execute();
  wrapper->waitForIdle();
  EXPECT_EQ(validationMessages(), 0u);

  const auto* v = reinterpret_cast<const float*>(
      d3d12::Resource::from(pd.categoryBuffers[D::kSubdividedVerticesCategory])->host());
  const auto* idx = reinterpret_cast<const uint32_t*>(
      d3d12::Resource::from(pd.categoryBuffers[D::kSubdividedIndicesCategory])->host());
  // Each edge is cut into 4, so a triangle becomes 4 * 4 = 16 small ones over 5 * 6 / 2 = 15
  // vertices: 270 vertices and 288 triangles in all.
  constexpr uint32_t P = 15, outTriangles = T * 16;
  for (uint32_t i = 0; i < T * P; ++i) {
    // Amount 0.75 plus shift -0.25, along the +z normal, lifts the grid from 0 to 0.5.
    ASSERT_NEAR(v[4 * i + 2], 0.5f, 1e-6f) << i;
    ASSERT_GE(v[4 * i], 0.0f);
    ASSERT_LE(v[4 * i + 1], float(n));
  }
  double area = 0;
  for (uint32_t t = 0; t < outTriangles; ++t) {
    const uint32_t a = idx[3 * t], b = idx[3 * t + 1], c = idx[3 * t + 2];
    ASSERT_LT(std::max({a, b, c}), T * P);
    // Signed area in the xy plane: an even split gives each small triangle 0.5 / 16 = 1/32, and
    // 288 of them make 9. A flipped triangle would subtract, and a missing one would leave the sum
    // short.
    area += 0.5 * ((v[4 * b] - v[4 * a]) * (v[4 * c + 1] - v[4 * a + 1]) -
                   (v[4 * b + 1] - v[4 * a + 1]) * (v[4 * c] - v[4 * a]));
  }
  EXPECT_NEAR(area, double(n * n), 1e-4);
}

}  // namespace
}  // namespace zvdx
