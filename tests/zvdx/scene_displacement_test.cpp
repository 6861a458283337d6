// The displacement passes run through the scene: uploads into the scene's
// device buffers, the eight views at the heap's displacement slots under the
// scene's own global root signature, and the ray dispatch on the software
// device.
#include "zvdx/scene_displacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/blas_wrapper.h"
#include "zvdx/displacement_tessellation.h"
#include "zvdx/hub_context.h"
#include "zvdx/kernels/displacement_kernels.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/ray_dispatch.h"
#include "zvdx/resource_views.h"
#include "zvdx/scene.h"
#include "zvdx/scene_root_signatures.h"
#include "zvdx/shader_binding_table.h"
#include "zvdx/wrapped_device_fixture.h"

namespace zvdx {
namespace {

using D = DisplacementTessellation;

// Slots of the scene heap as its fill places them.
constexpr int32_t kDisplaceParamsSlot = 117;
// The eight displacement views follow directly after the parameter slot, at 118 to 125.
constexpr int32_t kDisplacementSlots = 118;
constexpr int32_t kHeapSize = 348;  // the fixed views and one texture

// Gives the raw bits of a float, so vertex data and triangle indices can share one vector of
// 32-bit words.
uint32_t bits(float x) {
  uint32_t u;
  std::memcpy(&u, &x, 4);
  return u;
}

// Assembles by hand what the passes need from a scene: root signature, pipeline, shader table,
// device buffers, descriptor heaps and one BLAS with a flat grid. SetUp runs in dependency order,
// since the pipeline needs the root signature and the Scene needs the hub's device and pipelines.
// The tests then reach all of it through a SceneDisplacement.
class SceneDisplacementTest : public testing::WrappedGpuTest {
 protected:
  // The grid has 3 x 3 cells, hence T = 18 triangles and V = 16 vertices.
  static constexpr uint32_t n = 3, T = 2 * n * n, V = (n + 1) * (n + 1);

  void SetUp() override {
    WrappedGpuTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be checked
    // here before the device is used. The same holds for buildPipeline below.
    if (HasFatalFailure()) return;
    kernels::ensureRegistered();
    // The hub's pipeline job builds the state object with the device's "Scene GRS".
    grs = createSceneGRS(d3dDevice);
    ASSERT_TRUE(grs);
    // Must happen before the Scene is constructed. The ASSERT_EQ further down confirms that the
    // scene holds this very object, the one the state object was built with, because D3D12 needs
    // the signature bound at dispatch to match the pipeline's.
    device->heldObjects[0] = IUnknownPtr(grs.get());
    buildPipeline();
    if (HasFatalFailure()) return;

    // The scene is built from the hub, so the device has to be listed first for deviceData[0] to
    // exist.
    hub.devices.append(device.get());
    hub.pipelines = &pipelines;
    scene = std::make_unique<Scene>(&hub);
    Scene::DeviceData& data = scene->deviceData[0];
    ASSERT_EQ(data.sceneRootSignature.get(), grs.get());
    SceneDeviceBuffers& b = data.buffers;
    b.controlDataCpu = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 256);
    b.controlDataCpuAux = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 256);
    b.controlDataGpu = gpuBuffer(256);
    b.displaceParams = {committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 256), gpuBuffer(256)};
    b.perFrameData = {committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 768), gpuBuffer(768)};
    // gpuBuffer only records its state transitions; this submits them before a pass uses the
    // buffers.
    direct->execute();

    const D3D12_DESCRIPTOR_HEAP_DESC rh{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kHeapSize,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    const D3D12_DESCRIPTOR_HEAP_DESC sh{D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 8,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&rh, IID_PPV_ARGS(data.sceneDescriptorHeap.put())), S_OK);
    ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&sh, IID_PPV_ARGS(data.samplerHeap.put())), S_OK);
    increment = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    D3D12_CPU_DESCRIPTOR_HANDLE handle = data.sceneDescriptorHeap->GetCPUDescriptorHandleForHeapStart();
    // Steps 117 descriptors into the heap. The increment depends on the device, so it is queried
    // and not assumed.
    handle.ptr += SIZE_T(kDisplaceParamsSlot) * increment;
    createConstantBufferView(d3dDevice, handle, increment, b.displaceParams.gpu->GetGPUVirtualAddress(), 256);
    // A start of 0 counts as a heap that was never filled, and the descriptor writes are then
    // refused.
    scene->descriptorHeaps.displacementDescriptorStart = kDisplacementSlots;
    data.dispatchTemplate.RayGenerationShaderRecord = {table->GetGPUVirtualAddress(),
                                                       ShaderBindingTable::recordStride};

    blas = std::make_unique<BLASWrapper>("grid");
    blas->perDevice.setCount(1);
    blas->perDevice[0].device = device.get();
    addFlatGrid();
  }
  // Lets go of the BLAS and the scene first, then of the pipeline, buffers and root signature they
  // worked with, and calls the base last, when the fixture holds no more device objects of its
  // own.
  void released() override {
    blas.reset();
    scene.reset();
    for (PipelineSlot& slot : pipelines) slot.stateObject.reset();
    pipelines.setCount(0);
    buffers.clear();
    table.reset();
    device->heldObjects[0].reset();
    grs.reset();
    WrappedGpuTest::released();
  }

  ID3D12ResourcePtr gpuBuffer(uint64_t bytes) {
    ID3D12ResourcePtr r = committedBuffer(D3D12_HEAP_TYPE_DEFAULT, bytes);
    direct->transition(r.get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_GENERIC_READ);
    return r;
  }
  // Copies size bytes into a new upload buffer of at least 256 bytes; a smaller input leaves the
  // rest unwritten. The entry in buffers keeps the resource alive until released(), so callers may
  // let their own reference go.
  ID3D12ResourcePtr upload(const void* data, size_t size) {
    ID3D12ResourcePtr r = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, std::max<size_t>(size, 256));
    std::memcpy(d3d12::Resource::from(r)->host(), data, size);
    buffers.push_back(r);
    return r;
  }

  // The three displacement programs at their records of the scene's table.
  void buildPipeline() {
    static constexpr uint8_t kLibrary[] = {'Z', 'K', 'B', 'L'};
    const char16_t* names[3] = {u"sp_raygen_displaceMesh", u"sp_raygen_displaceMesh_pass2",
                                u"sp_raygen_displaceMesh_prepass"};
    D3D12_EXPORT_DESC exports[3];
    for (int i = 0; i < 3; ++i) exports[i] = {names[i], nullptr, D3D12_EXPORT_FLAG_NONE};
    D3D12_DXIL_LIBRARY_DESC library{{kLibrary, sizeof kLibrary}, 3, exports};
    D3D12_GLOBAL_ROOT_SIGNATURE global{grs.get()};
    D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{16, 8};
    D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{1};
    // The entries hold only pointers to the local descriptions above, which must stay alive until
    // CreateStateObject has returned.
    D3D12_STATE_SUBOBJECT subobjects[4] = {
        {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &library},
        {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &global},
        {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig},
        {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig}};
    const D3D12_STATE_OBJECT_DESC desc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, 4, subobjects};
    pipelines.setCount(1);
    ID3D12Device5Ptr device5 = d3dDevice.as<ID3D12Device5>();
    ASSERT_TRUE(device5);
    ASSERT_EQ(device5->CreateStateObject(&desc, IID_PPV_ARGS(pipelines[0].stateObject.put())), S_OK);
    ID3D12StateObjectPropertiesPtr props = pipelines[0].stateObject.as<ID3D12StateObjectProperties>();
    constexpr uint32_t stride = ShaderBindingTable::recordStride;
    // Room for ten records, zero except for the three filled below. The record constants used as
    // indices must stay under 10, or the copy would run past the vector.
    std::vector<uint8_t> bytes(10 * stride);
    // Runs parallel to names: entry i is the record that receives the identifier of names[i]. An
    // identifier is 32 bytes and sits at the start of its record.
    const int32_t records[3] = {kRayGenDisplaceMesh, kRayGenDisplaceMeshPass2, kRayGenDisplaceMeshPrepass};
    for (int i = 0; i < 3; ++i)
      std::memcpy(bytes.data() + records[i] * stride, props->GetShaderIdentifier(names[i]), 32);
    table = upload(bytes.data(), bytes.size());
  }

  // A 3 x 3 grid of unit quads at z = 0 with +z normals, packed as the BLAS
  // packs it: 16 vertices of six floats, then 18 triangles.
  void addFlatGrid() {
    std::vector<uint32_t> packed;
    for (uint32_t y = 0; y <= n; ++y)
      for (uint32_t x = 0; x <= n; ++x)
        packed.insert(packed.end(), {bits(float(x)), bits(float(y)), 0, 0, 0, bits(1)});
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        // The cell at x = 1, y = 2 has a = 9, b = 10, c = 13 and d = 14, which gives the triangles
        // 9, 10, 13 and 10, 14, 13. Both run counter-clockwise seen from +z, in agreement with the
        // stored normals; the signed area summed in the first test relies on it.
        const uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
        packed.insert(packed.end(), {a, b, c, b, d, c});
      }
    BLASWrapper::PerDevice& pd = blas->perDevice[0];
    pd.categoryBuffers[0] = upload(packed.data(), packed.size() * 4);
    // 16 * 6 + 18 * 3 = 150 words, so 600 bytes.
    pd.categorySizes[0] = packed.size() * 4;
    const std::vector<uint32_t> zeros(3 * T);
    pd.categoryBuffers[D::kNeighborDataCategory] = upload(zeros.data(), zeros.size() * 4);

    auto* g = new BLASGeometry;
    g->name = "grid";
    g->triangleCount = T;
    g->vertexCount = V;
    g->constants[D::kVertexStrideWord] = 6;
    g->setSubdivision(-4);
    // A channel is given as byte offset, element count and element size. The vertices are 96
    // floats from offset 0, so the indices start at 24 * 16 = 384 bytes, where 24 is one vertex of
    // six floats.
    g->channels[BLASGeometry::kVertices] = {0, 6 * V, 4};
    g->channels[BLASGeometry::kTriangles] = {int64_t(24 * V), 3 * T, 4};
    g->channels[BLASGeometry::kNeighborData] = {0, 3 * T, 4};
    blas->buildOrder.append(g);
    DisplacementParams p;
    p.subdivLevel = -1;
    // With the shift below, the whole grid should rise to 0.75 * 1 - 0.25 = 0.5.
    p.amount = 0.75f;
    p.shift = -0.25f;
    blas->ensureDisplacement().setDisplacement(p, nullptr);
  }

  // T is the element type here and hides the fixture's triangle count of the same name.
  template <class T>
  std::vector<T> gpuWords(ID3D12Resource* r, size_t count) {
    return readBackAs<T>(r, count);
  }

  HubContext hub;
  ZUtils::Table<PipelineSlot> pipelines;
  ID3D12RootSignaturePtr grs;
  ID3D12ResourcePtr table;
  std::vector<ID3D12ResourcePtr> buffers;
  std::unique_ptr<Scene> scene;
  std::unique_ptr<BLASWrapper> blas;
  UINT increment = 0;
};

TEST_F(SceneDisplacementTest, FlatGridIsDisplacedToTheExpectedHeightThroughTheScene) {
  SceneDisplacement devices(*scene);
  DisplacementPasses passes(devices);
  uint64_t baseTriangles = 0, producedTriangles = 0;
  passes.displaceMesh(*blas->displacement, baseTriangles, producedTriangles);
  // The results are read straight from host memory below, so the recorded work has to be finished
  // first.
  direct->waitForIdle();
  EXPECT_EQ(baseTriangles, T);
  EXPECT_EQ(producedTriangles, 16u * T);  // four segments per edge

  // h = amount x 1 + shift along +z, the constant texture being 1.
  const BLASWrapper::PerDevice& pd = blas->perDevice[0];
  // A triangle with s segments per edge has (s + 1)(s + 2) / 2 points, here 5 * 6 / 2 = 15. Base
  // triangles do not share points, so the output holds 18 * 15 = 270 vertices of four floats.
  constexpr uint32_t P = 15;  // points of a 4-segment triangle grid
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
    // Checked before the indices are used, so a bad one fails the test instead of reading outside
    // the vertex buffer.
    ASSERT_LT(std::max({a, b, c}), T * P);
    // Adds signed areas in the xy plane. Each of the 288 small triangles covers 1/32, which sums
    // to 9, the area of the grid. A flipped triangle would subtract its share and a missing one
    // would leave a gap.
    area += 0.5 * ((v[4 * b] - v[4 * a]) * (v[4 * c + 1] - v[4 * a + 1]) -
                   (v[4 * b + 1] - v[4 * a + 1]) * (v[4 * c] - v[4 * a]));
  }
  EXPECT_NEAR(area, double(n * n), 1e-4);

  // What the passes read came through the scene's buffers.
  const SceneDeviceBuffers& b = scene->deviceData[0].buffers;
  const DisplacementConstants constants = gpuWords<DisplacementConstants>(b.displaceParams.gpu.get(), 1)[0];
  EXPECT_EQ(constants.threadCount, device->threadCount);
  EXPECT_EQ(constants.baseTriangles, int32_t(T));
  EXPECT_EQ(constants.segments, 4);
  const std::vector<float> block = gpuWords<float>(b.perFrameData.gpu.get(), 64);
  for (int i = 0; i < 64; ++i) {
    // Words 0, 5 and 10 form the diagonal of an identity matrix, but word 15 is expected to be 0,
    // so this is not a full 4 x 4 identity. Words 16 to 18 are three more ones.
    const bool one = i == 0 || i == 5 || i == 10 || i == 16 || i == 17 || i == 18;
    EXPECT_EQ(block[size_t(i)], one ? 1.0f : 0.0f) << i;
  }
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(SceneDisplacementTest, DescriptorsAreRefusedWithoutAPlacedHeapOrGeometry) {
  SceneDisplacement devices(*scene);
  D& displacement = *blas->displacement;
  // Done first, and followed by one successful write, so that each refusal below comes from the
  // one thing changed for it.
  ASSERT_TRUE(displacement.allocateSubdivisionBuffers());
  EXPECT_TRUE(devices.writeDisplacementDescriptors(0, displacement, 0, false));
  EXPECT_FALSE(devices.writeDisplacementDescriptors(1, displacement, 0, false));  // no such device
  EXPECT_FALSE(devices.writeDisplacementDescriptors(0, displacement, 1, false));  // no such geometry
  scene->descriptorHeaps.displacementDescriptorStart = 0;                         // the heap was never filled
  EXPECT_FALSE(devices.writeDisplacementDescriptors(0, displacement, 0, false));
  // Put back so that the missing heap is the only reason for the next refusal. The heap then stays
  // away for the rest of the test.
  scene->descriptorHeaps.displacementDescriptorStart = kDisplacementSlots;
  scene->deviceData[0].sceneDescriptorHeap.reset();
  EXPECT_FALSE(devices.writeDisplacementDescriptors(0, displacement, 0, false));

  // The counters move before the views are written; then the mesh stops
  // without a dispatch.
  DisplacementPasses passes(devices);
  uint64_t baseTriangles = 0, producedTriangles = 0;
  passes.displaceMesh(displacement, baseTriangles, producedTriangles);
  EXPECT_EQ(baseTriangles, T);
  EXPECT_EQ(producedTriangles, 16u * T);
}

TEST_F(SceneDisplacementTest, PerFrameUploadLeavesThePreviousCameraAsTheStoredCamera) {
  SceneDisplacement devices(*scene);
  PerFrameData& data = scene->perFrameData;
  // Fills the field with a pattern, so the match with the current camera has to come from the
  // upload.
  std::memset(data.previousCamera, 0x5a, sizeof data.previousCamera);
  devices.uploadPerFrameData();
  direct->execute();
  EXPECT_EQ(std::memcmp(data.camera, data.previousCamera, sizeof data.camera), 0);
  EXPECT_EQ(data.noiseSeed, 0.0f);

  ControlData control = devices.defaultControlData();
  // An arbitrary value that can be recognised in the GPU copy below, which shows that the block
  // travelled through the upload buffer.
  control.sampleIndex = 41;
  devices.uploadControlData(0, control);
  const ControlData seen = gpuWords<ControlData>(scene->deviceData[0].buffers.controlDataGpu.get(), 1)[0];
  EXPECT_EQ(seen.sampleIndex, 41);
  EXPECT_EQ(seen.shadingGraphCount, 0);  // no shading-graph manager
}

}  // namespace
}  // namespace zvdx
