#pragma once
// A BLAS on the wrapped device holding one flat grid packed as the BLAS packs
// it, for the displacement programs to raise by a constant texture: every
// point then lands at one height and the grid keeps its area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/scene/ray_pipeline_fixture.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_root_signatures.h"
#include "zvdx/scene/shader_binding_table.h"

namespace zvdx::testing {

class DisplacementGridTest : public RayPipelineTest {
 protected:
  using D = DisplacementTessellation;
  // A 3 x 3 grid of unit quads: 16 vertices, 18 triangles.
  static constexpr uint32_t n = 3, T = 2 * n * n, V = (n + 1) * (n + 1);
  // Points of one triangle cut into four segments per edge.
  static constexpr uint32_t P = 15;
  // Slots of the scene heap as its fill places them.
  static constexpr int32_t kDisplaceParamsSlot = 117;
  static constexpr int32_t kDisplacementSlots = 118;
  static constexpr int32_t kHeapSize = 348;  // the fixed views and one texture

  void SetUp() override {
    RayPipelineTest::SetUp();
    if (HasFatalFailure()) return;
    blas = gridBLAS("grid");
  }

  // A structure with its one device, no geometry yet.
  std::unique_ptr<BLASWrapper> gridBLAS(const char* name) {
    auto b = std::make_unique<BLASWrapper>(name);
    b->perDevice.setCount(1);
    b->perDevice[0].device = device.get();
    return b;
  }

  // The scene as the displacement passes find it: the three programs at
  // their records under the device's "Scene GRS" (the hub's pipeline job
  // builds it so), the control, displacement and per-frame buffers, and the
  // heap with the parameters' view and the displacement slots placed.
  void createDisplacementScene() {
    ASSERT_NO_FATAL_FAILURE(buildPipeline(createSceneGRS(d3dDevice),
                                          {{u"sp_raygen_displaceMesh", kRayGenDisplaceMesh},
                                           {u"sp_raygen_displaceMesh_pass2", kRayGenDisplaceMeshPass2},
                                           {u"sp_raygen_displaceMesh_prepass", kRayGenDisplaceMeshPrepass}},
                                          10, ShaderBindingTable::recordStride));
    createScene();
    Scene::DeviceData& data = scene->deviceData[0];
    ASSERT_EQ(data.sceneRootSignature.get(), grs.get());
    SceneDeviceBuffers& b = data.buffers;
    b.controlDataCpu = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 256);
    b.controlDataCpuAux = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 256);
    b.controlDataGpu = gpuBuffer(256);
    b.displaceParams = {committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 256), gpuBuffer(256)};
    b.perFrameData = {committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 768), gpuBuffer(768)};
    direct->execute();

    ASSERT_NO_FATAL_FAILURE(createSceneHeaps(kHeapSize, 8));
    const UINT increment =
        d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    D3D12_CPU_DESCRIPTOR_HANDLE handle = data.sceneDescriptorHeap->GetCPUDescriptorHandleForHeapStart();
    handle.ptr += SIZE_T(kDisplaceParamsSlot) * increment;
    createConstantBufferView(d3dDevice, handle, increment, b.displaceParams.gpu->GetGPUVirtualAddress(), 256);
    scene->descriptorHeaps.displacementDescriptorStart = kDisplacementSlots;
  }
  void released() override {
    blas.reset();
    RayPipelineTest::released();
  }

  static uint32_t bits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
  }

  // The grid at z = 0 with +z normals, six floats a vertex, then the
  // triangles, and zeroed neighbour data, as the BLAS's geometry.
  void addFlatGrid() {
    std::vector<uint32_t> packed;
    for (uint32_t y = 0; y <= n; ++y)
      for (uint32_t x = 0; x <= n; ++x)
        packed.insert(packed.end(), {bits(float(x)), bits(float(y)), 0, 0, 0, bits(1)});
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        const uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
        packed.insert(packed.end(), {a, b, c, b, d, c});
      }
    BLASWrapper::PerDevice& pd = blas->perDevice[0];
    pd.categoryBuffers[0] = upload(packed.data(), packed.size() * 4);
    pd.categorySizes[0] = packed.size() * 4;
    const std::vector<uint32_t> zeros(3 * T);
    pd.categoryBuffers[D::kNeighborDataCategory] = upload(zeros.data(), zeros.size() * 4);

    auto* g = new BLASGeometry;
    g->name = "grid";
    g->triangleCount = T;
    g->vertexCount = V;
    g->constants[D::kVertexStrideWord] = 6;
    g->setSubdivision(-4);
    g->channels[BLASGeometry::kVertices] = {0, 6 * V, 4};
    g->channels[BLASGeometry::kTriangles] = {int64_t(24 * V), 3 * T, 4};
    g->channels[BLASGeometry::kNeighborData] = {0, 3 * T, 4};
    blas->buildOrder.append(g);
  }

  // Four segments per edge, raised by amount x 1 + shift = 0.5 over the
  // constant texture.
  static DisplacementParams flatGridDisplacement() {
    DisplacementParams p;
    p.subdivLevel = -1;
    p.amount = 0.75f;
    p.shift = -0.25f;
    return p;
  }

  // The tessellated grid in the BLAS's subdivided buffers: every point at
  // height 0.5 inside the grid, every index in range, the area unchanged.
  void expectDisplacedFlatGrid() {
    const BLASWrapper::PerDevice& pd = blas->perDevice[0];
    const auto* v = reinterpret_cast<const float*>(
        d3d12::Resource::from(pd.categoryBuffers[D::kSubdividedVerticesCategory])->host());
    const auto* idx = reinterpret_cast<const uint32_t*>(
        d3d12::Resource::from(pd.categoryBuffers[D::kSubdividedIndicesCategory])->host());
    ASSERT_TRUE(v && idx);
    for (uint32_t i = 0; i < T * P; ++i) {
      ASSERT_NEAR(v[4 * i + 2], 0.5f, 1e-6f) << i;
      ASSERT_GE(v[4 * i], 0.0f);
      ASSERT_LE(v[4 * i + 1], float(n));
    }
    double area = 0;
    for (uint32_t t = 0; t < 16 * T; ++t) {
      const uint32_t a = idx[3 * t], b = idx[3 * t + 1], c = idx[3 * t + 2];
      ASSERT_LT(std::max({a, b, c}), T * P);
      area += 0.5 * ((v[4 * b] - v[4 * a]) * (v[4 * c + 1] - v[4 * a + 1]) -
                     (v[4 * b + 1] - v[4 * a + 1]) * (v[4 * c] - v[4 * a]));
    }
    EXPECT_NEAR(area, double(n * n), 1e-4);
  }

  std::unique_ptr<BLASWrapper> blas;
};

}  // namespace zvdx::testing
