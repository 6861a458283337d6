// The path-tracing programs through the software device: a state object made
// of their exports, a shader table, the scene's registers bound through a
// root signature, and DispatchRays over a persistent-thread grid.
#include "zvdx/kernels/path_tracing_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "platform/d3d12/gpu_work_fixture.h"
#include "zvdx/kernels/embree_ray_fixture.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_rect_light.h"
#include "zvdx/kernels/path_scene.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/kernels/records/hair_constants.h"
#include "zvdx/kernels/records/instance_data.h"
#include "zvdx/kernels/records/multimatte_record.h"
#include "zvdx/kernels/records/per_frame_data.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/kernels/records/texture_info.h"

namespace zvdx::kernels {
namespace {

using namespace d3d12;
using test::TestMaterial;

struct Mesh {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  std::vector<float> normals;  // three per vertex, or none
};

// An ASCII PLY with float x, y, z vertices and polygon faces, fanned into triangles.
Mesh readAsciiPly(const std::string& path) {
  Mesh m;
  std::ifstream in(path);
  std::string line;
  size_t vertices = 0, faces = 0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string a, b;
    s >> a >> b;
    if (a == "element" && b == "vertex") s >> vertices;
    if (a == "element" && b == "face") s >> faces;
    if (a == "end_header") break;
  }
  for (size_t i = 0; i < 3 * vertices; ++i) {
    float v;
    in >> v;
    m.vertices.push_back(v);
  }
  for (size_t f = 0; f < faces; ++f) {
    size_t n;
    in >> n;
    std::vector<uint32_t> poly(n);
    for (auto& i : poly) in >> i;
    for (size_t k = 2; k < n; ++k) m.indices.insert(m.indices.end(), {poly[0], poly[k - 1], poly[k]});
  }
  return m;
}

struct Camera {
  PtVec3 position, right, up, forward;
  float fov;
};

// The 256-byte camera record as the per-frame data carries it.
void writeCameraRecord(uint8_t* r, const Camera& c, int w, int h) {
  std::memset(r, 0, PerFrameData::kCameraRecordSize);
  const PtVec3 rows[4] = {c.right, c.up, c.forward, c.position};
  for (int i = 0; i < 4; ++i) {
    const float row[4] = {rows[i].x, rows[i].y, rows[i].z, 1.0f};
    std::memcpy(r + 16 * i, row, 16);
  }
  const float lensScale = 2.0f * std::tan(0.5f * c.fov);  // an untilted lens of that field of view
  std::memcpy(r + 128, &lensScale, 4);
  std::memcpy(r + 132, &c.fov, 4);
  std::memcpy(r + 136, &w, 4);
  std::memcpy(r + 140, &h, 4);
  const float far = 1e27f;
  std::memcpy(r + 156, &far, 4);
}

class PathTracingKernelsTest : public d3d12::testing::GpuWorkTest {
 protected:
  static constexpr UINT kStride = 64;
  // Views of the descriptor table, in its order.
  enum View {
    kBeauty,
    kNormalDepth,
    kAlbedo,
    kScratchA,
    kScratchB,
    kCountA,
    kCountB,
    kFloats,
    kNoise,
    kVelocity,
    kSvgfId,
    kAdditional,
    kLights,
    kInstances,
    kMaterials,
    kTextureInfo,
    kTextureView,  // slot 0 of the texture fetch
    kWrappers,     // the material table
    kWrapperExtra,
    kMinMip,
    // Render elements: "Lighting" ... "Diffuse Filter" and the two masks, float3 sums.
    kLighting,
    kGi,
    kReflection,
    kSpecular,
    kRefraction,
    kAtmosphere,
    kDiffuseFilter,
    kObjectMask,
    kMaterialMask,
    kMatteCount,  // one byte per pixel
    kMatte0,      // two multimatte buffers, RGBA8
    kMatte1,
    kMatteData,  // "MultiMatte data" records
    kFixedViews
  };
  static constexpr int kElementCount = kMatteCount - kLighting;
  // Each geometry's table (space 1): b0 constants, t1 face material ids, t2 vertices, t3 triangles.
  static constexpr int kGeometryViews = 4, kMaxGeometries = 4;
  static constexpr int kViewCount = kFixedViews + kGeometryViews * kMaxGeometries;
  static constexpr UINT kOutputCount = kLights;  // the UAVs, then the three tables

  void SetUp() override {
    GpuWorkTest::SetUp();
    if (HasFatalFailure()) return;
    ensureRegistered();
    device5 = device.as<ID3D12Device5>();
    ASSERT_TRUE(device5);
    list4 = list.as<ID3D12GraphicsCommandList4>();

    const UINT uavRegisters[kOutputCount] = {2, 26, 28, 3, 66, 67, 68, 69, 33, 27, 112, 29};
    const UINT srvRegisters[] = {16, 18, 23, 25, 165, 21, 22};
    for (UINT i = 0; i < kOutputCount; ++i)
      ranges.push_back({D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, uavRegisters[i], 0, i});
    for (UINT i = 0; i < 7; ++i)
      ranges.push_back({D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, srvRegisters[i], 0, kOutputCount + i});
    ranges.push_back({D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 99, 0, kMinMip});
    ranges.push_back({D3D12_DESCRIPTOR_RANGE_TYPE_UAV, UINT(kElementCount), 81, 0, kLighting});
    ranges.push_back({D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 3, 148, 0, kMatteCount});
    ranges.push_back({D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 147, 0, kMatteData});
    std::vector<D3D12_ROOT_PARAMETER> params(5);
    params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
    params[0].Descriptor = {0, 0};
    for (UINT i = 0; i < 3; ++i) {
      params[1 + i].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
      params[1 + i].Descriptor = {5 + i, 0};  // b5 options, b6 per-frame data, b7 control data
    }
    params[4].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[4].DescriptorTable = {UINT(ranges.size()), ranges.data()};
    for (auto& p : params) p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    globalRs = serializedRootSignature(
        device, {UINT(params.size()), params.data(), 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
    ASSERT_TRUE(globalRs);
    localRanges = {{D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 0, 1, 0},
                   {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, 1, 1, 1}};
    D3D12_ROOT_PARAMETER table{};
    table.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    table.DescriptorTable = {UINT(localRanges.size()), localRanges.data()};
    table.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    localRs = serializedRootSignature(
        device, {1, &table, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE});
    ASSERT_TRUE(localRs);
    createPipeline();
    const D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kViewCount,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.put())), S_OK);
  }

  void releaseResources() override {
    buffers.clear();
    heap.reset();
    props.reset();
    so.reset();
    globalRs.reset();
    localRs.reset();
    list4.reset();
    device5.reset();
  }

  void createPipeline() {
    static constexpr uint8_t kLibrary[] = {'Z', 'K', 'B', 'L'};
    D3D12_DXIL_LIBRARY_DESC library{{kLibrary, sizeof kLibrary}, 0, nullptr};  // every registered kernel
    D3D12_HIT_GROUP_DESC groups[2] = {
        {u"TriShadowHitGroup", D3D12_HIT_GROUP_TYPE_TRIANGLES, u"anyhit_Shadow", u"closestHit_Shadow",
         nullptr},
        {u"TriHitStagesForwardGroup", D3D12_HIT_GROUP_TYPE_TRIANGLES, u"sp_anyHit_tri_traceForwardRay",
         u"sp_closestHit_tri_traceForwardRay", nullptr}};
    D3D12_GLOBAL_ROOT_SIGNATURE global{globalRs};
    D3D12_LOCAL_ROOT_SIGNATURE local{localRs};
    LPCWSTR associated[] = {u"TriShadowHitGroup", u"TriHitStagesForwardGroup"};
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION association{nullptr, 2, associated};
    D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{64, 24};
    D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{3};
    std::vector<D3D12_STATE_SUBOBJECT> sub = {
        {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &library},
        {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &groups[0]},
        {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &groups[1]},
        {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &global},
        {D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &local},
        {D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &association},
        {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig},
        {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig}};
    association.pSubobjectToAssociate = &sub[4];
    const D3D12_STATE_OBJECT_DESC d{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, UINT(sub.size()),
                                    sub.data()};
    ASSERT_EQ(device5->CreateStateObject(&d, IID_PPV_ARGS(so.put())), S_OK);
    props = so.as<ID3D12StateObjectProperties>();
  }

  ID3D12Resource* buffer(D3D12_HEAP_TYPE heapType, UINT64 size, D3D12_RESOURCE_FLAGS flags,
                         D3D12_RESOURCE_STATES state) {
    buffers.push_back(committed(device, heapType, bufferDesc(std::max<UINT64>(size, 256), flags), state));
    return buffers.back();
  }
  ID3D12Resource* upload(const void* data, size_t bytes) {
    ID3D12Resource* r =
        buffer(D3D12_HEAP_TYPE_UPLOAD, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
    void* p = nullptr;
    EXPECT_EQ(r->Map(0, nullptr, &p), S_OK);
    std::memcpy(p, data, bytes);
    r->Unmap(0, nullptr);
    return r;
  }
  ID3D12Resource* work(UINT64 bytes) {
    return buffer(D3D12_HEAP_TYPE_DEFAULT, bytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                  D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  }
  // The first `count` elements of a buffer (submits).
  template <class T>
  std::vector<T> readBack(ID3D12Resource* r, size_t count) {
    std::vector<T> out = as<T>(readBuffer(r));
    out.resize(count);
    return out;
  }

  D3D12_CPU_DESCRIPTOR_HANDLE slot(int i) {
    D3D12_CPU_DESCRIPTOR_HANDLE h = heap->GetCPUDescriptorHandleForHeapStart();
    h.ptr += SIZE_T(i) * device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    return h;
  }
  void structuredUav(int i, ID3D12Resource* r, UINT count, UINT stride) {
    D3D12_UNORDERED_ACCESS_VIEW_DESC v{};
    v.Format = DXGI_FORMAT_UNKNOWN;
    v.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    v.Buffer = {0, count, stride, 0, D3D12_BUFFER_UAV_FLAG_NONE};
    device->CreateUnorderedAccessView(r, nullptr, &v, slot(i));
  }
  void structuredSrv(int i, ID3D12Resource* r, UINT count, UINT stride) {
    D3D12_SHADER_RESOURCE_VIEW_DESC v{};
    v.Format = DXGI_FORMAT_UNKNOWN;
    v.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    v.Buffer = {0, count, stride, D3D12_BUFFER_SRV_FLAG_NONE};
    device->CreateShaderResourceView(r, &v, slot(i));
  }

  // The geometry table of geometry i: constants (floats per vertex, whether
  // normals follow the position) and typed views.
  void writeGeometryTable(int i, ID3D12Resource* vb, UINT floats, ID3D12Resource* ib, UINT indices,
                          uint32_t floatsPerVertex, bool normals, bool uvs) {
    uint32_t constants[64] = {};
    constants[9] = floatsPerVertex;   // floats per interleaved vertex, byte 36
    constants[10] = normals ? 1 : 0;  // vertex normals after the position, byte 40
    constants[11] = uvs ? 1 : 0;      // one primary UV set after them, byte 44
    constants[12] = 2;                // of two components, byte 48
    const std::vector<int32_t>* ids = size_t(i) < meshFaceIds.size() && !meshFaceIds[size_t(i)].empty()
                                          ? &meshFaceIds[size_t(i)]
                                          : nullptr;
    constants[15] = ids ? uint32_t(-1) : 0u;  // material-id mode: one id per triangle, byte 60
    const D3D12_CONSTANT_BUFFER_VIEW_DESC cbv{upload(constants, sizeof constants)->GetGPUVirtualAddress(),
                                              256};
    const int first = kFixedViews + kGeometryViews * i;
    device->CreateConstantBufferView(&cbv, slot(first));
    D3D12_SHADER_RESOURCE_VIEW_DESC v{};
    v.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    v.Format = DXGI_FORMAT_R32_FLOAT;
    v.Buffer = {0, floats, 0, D3D12_BUFFER_SRV_FLAG_NONE};
    device->CreateShaderResourceView(vb, &v, slot(first + 2));
    v.Format = DXGI_FORMAT_R32_SINT;
    v.Buffer = {0, indices, 0, D3D12_BUFFER_SRV_FLAG_NONE};
    device->CreateShaderResourceView(ib, &v, slot(first + 3));
    if (ids) {
      v.Buffer = {0, UINT(ids->size()), 0, D3D12_BUFFER_SRV_FLAG_NONE};
      device->CreateShaderResourceView(upload(ids->data(), ids->size() * 4), &v, slot(first + 1));
    }
  }

  // Builds one bottom level per mesh with one instance each (instance id = index).
  D3D12_GPU_VIRTUAL_ADDRESS buildScene(const std::vector<const Mesh*>& meshes) {
    std::vector<D3D12_RAYTRACING_INSTANCE_DESC> instances;
    for (size_t i = 0; i < meshes.size(); ++i) {
      const Mesh& m = *meshes[i];
      D3D12_RAYTRACING_GEOMETRY_DESC g{};
      g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
      g.Flags = D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
      g.Triangles.IndexFormat = DXGI_FORMAT_R32_UINT;
      g.Triangles.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
      g.Triangles.IndexCount = UINT(m.indices.size());
      g.Triangles.VertexCount = UINT(m.vertices.size() / 3);
      // Interleaved as the mesh upload lays vertices out: position, then
      // normal, then the UV set (meshUvs of the mesh's position).
      const std::vector<float>* uv = i < meshUvs.size() && !meshUvs[i].empty() ? &meshUvs[i] : nullptr;
      const uint32_t fpv = (m.normals.empty() ? 3 : 6) + (uv ? 2 : 0);
      std::vector<float> interleaved;
      for (size_t v = 0; v < m.vertices.size() / 3; ++v) {
        interleaved.insert(interleaved.end(), m.vertices.begin() + 3 * v, m.vertices.begin() + 3 * v + 3);
        if (!m.normals.empty())
          interleaved.insert(interleaved.end(), m.normals.begin() + 3 * v, m.normals.begin() + 3 * v + 3);
        if (uv) interleaved.insert(interleaved.end(), uv->begin() + 2 * v, uv->begin() + 2 * v + 2);
      }
      ID3D12Resource* ib = upload(m.indices.data(), m.indices.size() * 4);
      ID3D12Resource* vb = upload(interleaved.data(), interleaved.size() * 4);
      g.Triangles.IndexBuffer = ib->GetGPUVirtualAddress();
      g.Triangles.VertexBuffer = {vb->GetGPUVirtualAddress(), 4 * fpv};
      if (i < kMaxGeometries)
        writeGeometryTable(int(i), vb, UINT(interleaved.size()), ib, UINT(m.indices.size()), fpv,
                           !m.normals.empty(), uv != nullptr);
      D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
      in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
      in.NumDescs = 1;
      in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
      in.pGeometryDescs = &g;
      D3D12_RAYTRACING_INSTANCE_DESC d{};
      d.Transform[0][0] = d.Transform[1][1] = d.Transform[2][2] = 1.0f;
      d.InstanceID = UINT(i);
      d.InstanceContributionToHitGroupIndex = UINT(kHitGroupsPerGeometry * i);
      d.InstanceMask = 0xFF;
      d.AccelerationStructure = build(in);
      instances.push_back(d);
    }
    geometryCount = UINT(std::min<size_t>(meshes.size(), kMaxGeometries));
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
    in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    in.NumDescs = UINT(instances.size());
    in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    in.InstanceDescs =
        upload(instances.data(), instances.size() * sizeof(instances[0]))->GetGPUVirtualAddress();
    const D3D12_GPU_VIRTUAL_ADDRESS tlas = build(in);
    submit();
    return tlas;
  }
  D3D12_GPU_VIRTUAL_ADDRESS build(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in) {
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
    device5->GetRaytracingAccelerationStructurePrebuildInfo(&in, &info);
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC d{};
    d.DestAccelerationStructureData = buffer(D3D12_HEAP_TYPE_DEFAULT, info.ResultDataMaxSizeInBytes,
                                             D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                             D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE)
                                          ->GetGPUVirtualAddress();
    d.Inputs = in;
    d.ScratchAccelerationStructureData = work(info.ScratchDataSizeInBytes)->GetGPUVirtualAddress();
    list4->BuildRaytracingAccelerationStructure(&d, 0, nullptr);
    return d.DestAccelerationStructureData;
  }

  // The output buffers of a w x h image and the scene tables, bound in the heap.
  void createOutputs(uint32_t w, uint32_t h, const std::vector<TestMaterial>& materials,
                     const std::vector<uint32_t>& materialWords) {
    pixels = w * h;
    const UINT strides[kOutputCount] = {8, 8, 8, 16, 16, 4, 4, 4, 4, 8, 4, 16};
    for (UINT i = 0; i < kOutputCount; ++i) {
      outputs[i] = work(UINT64(pixels) * strides[i]);
      structuredUav(i, outputs[i], pixels, strides[i]);
    }
    const UINT elementStrides[kElementCount] = {12, 12, 12, 12, 12, 12, 12, 12, 12};
    for (int i = 0; i < kElementCount; ++i) {
      elements[i] = work(UINT64(pixels) * elementStrides[i]);
      structuredUav(kLighting + i, elements[i], pixels, elementStrides[i]);
    }
    std::vector<HLSLInstanceData> inst(materialWords.size());
    for (size_t i = 0; i < inst.size(); ++i) {
      inst[i].materialWord = materialWords[i];
      if (i < instanceIds.size()) {
        inst[i].objectId = instanceIds[i].first;
        inst[i].includeExcludeLow = uint32_t(instanceIds[i].second);
        inst[i].includeExcludeHigh = uint32_t(instanceIds[i].second >> 32);
      }
    }
    structuredSrv(kInstances, upload(inst.data(), inst.size() * sizeof(HLSLInstanceData)), UINT(inst.size()),
                  sizeof(HLSLInstanceData));
    std::vector<HLSLBRDFData> records;
    for (const TestMaterial& m : materials) records.push_back(m.record());
    structuredSrv(kMaterials, upload(records.data(), records.size() * sizeof(HLSLBRDFData)),
                  UINT(records.size()), sizeof(HLSLBRDFData));
  }

  // A camera at the centre of a closed sphere emitting 0.5 with a diffuse
  // albedo of 0.8, the outputs w x h; pf gets the camera.
  D3D12_GPU_VIRTUAL_ADDRESS insideEmissiveSphere(uint32_t w, uint32_t h, PerFrameData& pf) {
    const test::Mesh s = test::sphereMesh({0, 0, 0}, 4.0f, 12, 24, true);
    const Mesh sphere{s.vertices, s.indices};
    const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&sphere});
    TestMaterial m;
    m.diffuse = PtVec3{0.8f};
    m.selfIllumination = PtVec3{0.5f};
    createOutputs(w, h, {m}, {0x2000000u});
    writeCameraRecord(pf.camera, Camera{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1.2f}, int(w), int(h));
    return tlas;
  }

  // One path-tracing dispatch over `threads` x 1 persistent threads.
  void dispatch(D3D12_GPU_VIRTUAL_ADDRESS tlas, const RenderConstants& rc, const PerFrameData& pf,
                const ControlData& cd, UINT threads) {
    const UINT hitRecords = kHitGroupsPerGeometry * std::max(geometryCount, 1u);
    std::vector<std::byte> sbt(kStride * (11 + hitRecords));
    std::memcpy(sbt.data(), props->GetShaderIdentifier(u"sp_raygen_stages_pathTracing"), 32);
    std::memcpy(sbt.data() + kStride * (1 + kRayTypeShadow), props->GetShaderIdentifier(u"miss_Shadow"), 32);
    std::memcpy(sbt.data() + kStride * (1 + kRayTypeForward),
                props->GetShaderIdentifier(u"sp_miss_traceForwardRay"), 32);
    const UINT increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    for (UINT g = 0; g < geometryCount; ++g) {
      const UINT64 table = heap->GetGPUDescriptorHandleForHeapStart().ptr +
                           UINT64(kFixedViews + kGeometryViews * g) * increment;
      const std::pair<UINT, const char16_t*> groups[] = {{kRayTypeShadow, u"TriShadowHitGroup"},
                                                         {kRayTypeForward, u"TriHitStagesForwardGroup"}};
      for (const auto& [type, name] : groups) {
        std::byte* r = sbt.data() + kStride * (11 + kHitGroupsPerGeometry * g + type);
        std::memcpy(r, props->GetShaderIdentifier(name), 32);
        std::memcpy(r + 32, &table, 8);
      }
    }
    const D3D12_GPU_VIRTUAL_ADDRESS base = upload(sbt.data(), sbt.size())->GetGPUVirtualAddress();
    D3D12_DISPATCH_RAYS_DESC d{};
    d.RayGenerationShaderRecord = {base, kStride};
    d.MissShaderTable = {base + kStride, 10 * kStride, kStride};
    d.HitGroupTable = {base + 11 * kStride, UINT64(hitRecords) * kStride, kStride};
    d.Width = threads;
    d.Height = 1;
    d.Depth = 1;
    list4->SetPipelineState1(so);
    ID3D12DescriptorHeap* heaps[] = {heap};
    list->SetDescriptorHeaps(1, heaps);
    list->SetComputeRootSignature(globalRs);
    list->SetComputeRootShaderResourceView(0, tlas);
    list->SetComputeRootConstantBufferView(1, upload(&rc, sizeof rc)->GetGPUVirtualAddress());
    list->SetComputeRootConstantBufferView(2, upload(&pf, sizeof pf)->GetGPUVirtualAddress());
    list->SetComputeRootConstantBufferView(3, upload(&cd, sizeof cd)->GetGPUVirtualAddress());
    list->SetComputeRootDescriptorTable(4, heap->GetGPUDescriptorHandleForHeapStart());
    list4->DispatchRays(&d);
    submit();
  }

  static RenderConstants furnaceConstants(int bounces) {
    RenderConstants rc{};
    rc.numTotalBounces = bounces;
    rc.enableGi = 1;
    rc.numGiBounces = 1 << 20;
    rc.emissionMult = 1.0f;
    rc.additionalCoverage = 1;  // as a view keeps it
    return rc;
  }

  // The ray-tracing interfaces of the fixture's device and list.
  ID3D12Device5Ptr device5;
  ID3D12GraphicsCommandList4Ptr list4;
  std::vector<D3D12_DESCRIPTOR_RANGE> ranges, localRanges;
  ID3D12RootSignaturePtr globalRs, localRs;
  UINT geometryCount = 0;
  ID3D12StateObjectPtr so;
  ID3D12StateObjectPropertiesPtr props;
  // A 2 x 2 RGBA8 texture as slot 0 of the texture fetch (t25, t165, u99).
  void bindTexture(const uint8_t rgba[16]) {
    D3D12_RESOURCE_DESC d{};
    d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    d.Width = 2;
    d.Height = 2;
    d.DepthOrArraySize = 1;
    d.MipLevels = 1;
    d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.SampleDesc = {1, 0};
    d.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    const D3D12_HEAP_PROPERTIES hp{D3D12_HEAP_TYPE_DEFAULT};
    ID3D12ResourcePtr& texture = buffers.emplace_back();
    ASSERT_EQ(device->CreateCommittedResource(&hp, D3D12_HEAP_FLAG_NONE, &d, D3D12_RESOURCE_STATE_COPY_DEST,
                                              nullptr, IID_PPV_ARGS(texture.put())),
              S_OK);
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT f;
    UINT rows = 0;
    UINT64 rowBytes = 0, total = 0;
    device->GetCopyableFootprints(&d, 0, 1, 0, &f, &rows, &rowBytes, &total);
    std::vector<uint8_t> staged(total);
    for (UINT y = 0; y < 2; ++y)
      std::memcpy(staged.data() + f.Offset + y * f.Footprint.RowPitch, rgba + 8 * y, 8);
    ID3D12Resource* source = upload(staged.data(), staged.size());
    const D3D12_TEXTURE_COPY_LOCATION to = subresource(texture.get(), 0), from = placed(source, f);
    list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
    submit();
    D3D12_SHADER_RESOURCE_VIEW_DESC v{};
    v.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    v.Texture2D.MipLevels = 1;
    device->CreateShaderResourceView(texture.get(), &v, slot(kTextureView));
    const TextureInfoRecord info{3u | 4u, 2, 2, 2, 0};
    structuredSrv(kTextureInfo, upload(&info, sizeof info), 1, sizeof info);
    const int32_t minMip = 256;
    ID3D12Resource* minMips = work(4);
    structuredUav(kMinMip, minMips, 1, 4);
    list->CopyBufferRegion(minMips, 0, upload(&minMip, 4), 0, 4);
    submit();
  }

  ID3D12DescriptorHeapPtr heap;
  std::vector<ID3D12ResourcePtr> buffers;
  std::vector<std::vector<float>> meshUvs;  // per mesh of buildScene, two floats per vertex
  std::vector<std::vector<int32_t>> meshFaceIds;  // per mesh of buildScene, one id per triangle
  // Multimatte buffers as the scene binds them: bytes, four per pixel, beside
  // the count bytes, and the channel records.
  void bindMultimattes(const std::vector<MultiMatteRecord>& records) {
    const auto bytes = [&](int view, ID3D12Resource*& r, UINT count) {
      r = work(count);
      D3D12_UNORDERED_ACCESS_VIEW_DESC v{};
      v.Format = DXGI_FORMAT_R8_UINT;
      v.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
      v.Buffer = {0, count, 0, 0, D3D12_BUFFER_UAV_FLAG_NONE};
      device->CreateUnorderedAccessView(r, nullptr, &v, slot(view));
    };
    bytes(kMatteCount, matteCount, pixels);
    bytes(kMatte0, mattes[0], 4 * pixels);
    bytes(kMatte1, mattes[1], 4 * pixels);
    structuredSrv(kMatteData, upload(records.data(), records.size() * sizeof(MultiMatteRecord)),
                  UINT(records.size()), sizeof(MultiMatteRecord));
  }

  ID3D12Resource* outputs[kOutputCount] = {};
  ID3D12Resource* elements[kElementCount] = {};
  ID3D12Resource* matteCount = nullptr;
  ID3D12Resource* mattes[2] = {};
  std::vector<std::pair<int32_t, uint64_t>> instanceIds;  // per instance: object id, include mask
  uint32_t pixels = 0;
};

// The depth in "Normal & Depth" (and at full precision in the float buffer)
// at the centre pixel is the distance Embree finds along the same ray.
TEST_F(PathTracingKernelsTest, DepthAtTheCubesCentrePixelEqualsEmbree) {
  const Mesh cube = readAsciiPly("/usr/share/assimp/models/PLY/cube.ply");
  ASSERT_EQ(cube.indices.size(), 36u);
  const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&cube});
  const uint32_t w = 9, h = 7;
  createOutputs(w, h, {TestMaterial{}}, {0x2000000u});
  // Off-axis, looking at a point inside the cube so that the centre ray hits a corner region.
  Camera cam;
  cam.position = {2.7f, 2.1f, -1.9f};
  cam.forward = normalize(PtVec3{0.55f, 0.45f, 0.6f} - cam.position);
  cam.right = normalize(cross({0, 1, 0}, cam.forward));
  cam.up = cross(cam.forward, cam.right);
  cam.fov = 0.8f;
  PerFrameData pf{};
  writeCameraRecord(pf.camera, cam, int(w), int(h));
  ControlData cd{};
  dispatch(tlas, furnaceConstants(1), pf, cd, 5);

  const float expected =
      zvdx::testing::embreeHitDistance(cube.vertices, cube.indices, cam.position, cam.forward);
  ASSERT_TRUE(std::isfinite(expected)) << "the centre ray misses the cube";

  const uint32_t centre = (h / 2) * w + w / 2;
  const auto nd = readBack<uint16_t>(outputs[kNormalDepth], 4 * pixels);
  const auto depth = readBack<float>(outputs[kFloats], pixels);
  EXPECT_NEAR(depth[centre], expected, 1e-5f * expected);
  EXPECT_NEAR(engine::halfToFloat(nd[4 * centre + 3]), expected, 1e-3f * expected);
  // The normal faces the camera.
  const PtVec3 n{engine::halfToFloat(nd[4 * centre]), engine::halfToFloat(nd[4 * centre + 1]),
                 engine::halfToFloat(nd[4 * centre + 2])};
  EXPECT_LT(dot(n, cam.forward), 0.0f);
  EXPECT_NEAR(length(n), 1.0f, 2e-3f);
  // Every pixel was traced once, and every program the pass ran was found.
  for (uint32_t c : readBack<uint32_t>(outputs[kCountA], pixels)) EXPECT_EQ(c, 1u);
  EXPECT_EQ(messages(device), 0u);
}

// A 64-ring sphere whose vertices carry normals: the first-hit normal of
// every pixel is the interpolated one, close to the true sphere normal at the
// hit point (the geometric normal of a facet is off by up to half a facet),
// while the depth at the centre pixel is still the one Embree finds.
TEST_F(PathTracingKernelsTest, VertexNormalsShadeAndTheDepthStaysEmbrees) {
  const PtVec3 centre{0.2f, -0.1f, 5.0f};
  const test::Mesh s = test::sphereMesh(centre, 2.0f, 64, 128);
  const uint32_t w = 24, h = 24;
  Camera cam{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.9f};
  PerFrameData pf{};
  writeCameraRecord(pf.camera, cam, int(w), int(h));
  const PathCamera traced = PathCamera::fromRecord(pf.camera);
  float worst[2] = {0.0f, 0.0f};  // largest normal error without and with vertex normals
  for (int smooth = 0; smooth < 2; ++smooth) {
    SCOPED_TRACE(smooth);
    const Mesh sphere{s.vertices, s.indices, smooth ? test::radialNormals(s, centre) : std::vector<float>{}};
    const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&sphere});
    createOutputs(w, h, {TestMaterial{}}, {0x2000000u});
    ControlData cd{};
    dispatch(tlas, furnaceConstants(1), pf, cd, 5);
    const auto nd = readBack<uint16_t>(outputs[kNormalDepth], 4 * pixels);
    const auto depth = readBack<float>(outputs[kFloats], pixels);
    int covered = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t p = y * w + x;
        if (depth[p] <= 0.0f) continue;
        ++covered;
        const PathRay ray = traced.ray(float(x) + 0.5f, float(y) + 0.5f);
        const PtVec3 radial = normalize(ray.origin + ray.direction * depth[p] - centre);
        const PtVec3 n{engine::halfToFloat(nd[4 * p]), engine::halfToFloat(nd[4 * p + 1]),
                       engine::halfToFloat(nd[4 * p + 2])};
        worst[smooth] = std::max(worst[smooth], length(n - radial));
      }
    EXPECT_GT(covered, 200);
    const uint32_t mid = (h / 2) * w + w / 2;
    const PathRay ray = traced.ray(float(w / 2) + 0.5f, float(h / 2) + 0.5f);
    EXPECT_NEAR(depth[mid],
                zvdx::testing::embreeHitDistance(s.vertices, s.indices, ray.origin, ray.direction),
                1e-5f * depth[mid]);
  }
  EXPECT_GT(worst[0], 0.01f);
  EXPECT_LT(worst[1], 0.004f);
  EXPECT_EQ(messages(device), 0u);
}

// The closed emissive sphere through the real programs, two passes.
TEST_F(PathTracingKernelsTest, ClosedSphereFurnaceThroughDispatchRays) {
  for (const int bounces : {2, -1}) {
    SCOPED_TRACE(bounces);
    PerFrameData pf{};
    const D3D12_GPU_VIRTUAL_ADDRESS tlas = insideEmissiveSphere(8, 6, pf);
    ControlData cd{};
    for (int pass = 0; pass < 2; ++pass) {
      cd.sampleIndex = pass;
      dispatch(tlas, furnaceConstants(bounces), pf, cd, 7);
    }
    const float expected = bounces < 0 ? 0.5f / 0.2f : 0.5f * (1.0f - 0.8f * 0.8f * 0.8f) / 0.2f;
    const auto beauty = readBack<uint16_t>(outputs[kBeauty], 4 * pixels);
    const auto counts = readBack<uint32_t>(outputs[kCountA], pixels);
    for (uint32_t p = 0; p < pixels; ++p) {
      EXPECT_EQ(counts[p], 2u);
      EXPECT_NEAR(engine::halfToFloat(beauty[4 * p]), expected, 0.01f * expected);
    }
  }
}

// A split dispatch traces the pixels before its end pixel that no earlier
// split of the pass traced; interleaved rows go to the device that owns them.
TEST_F(PathTracingKernelsTest, WorkWordsChooseThePixelsOfADispatch) {
  const test::Mesh s = test::sphereMesh({0, 0, 0}, 4.0f, 8, 16, true);
  const Mesh sphere{s.vertices, s.indices};
  const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&sphere});
  const uint32_t w = 10, h = 6;
  createOutputs(w, h, {TestMaterial{}}, {0x2000000u});
  Camera cam{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1.2f};
  PerFrameData pf{};
  pf.passCounter = 3;
  writeCameraRecord(pf.camera, cam, int(w), int(h));
  ControlData cd{};
  cd.sampleIndex = 1;  // accumulating: a pixel traced twice would count 2
  // Device with rows 1, 4 of every period of 3 (first row 1, weight 1): rows 1 and 4.
  cd.interleavePeriod = 3;
  cd.firstRowInPeriod = 1;
  cd.rowWeight = 1;
  cd.rowCount = 2;
  for (const int end : {7, 13, 20}) {  // three splits of one pass
    cd.splitEndPixel = end;
    dispatch(tlas, furnaceConstants(0), pf, cd, 3);
  }
  const auto counts = readBack<uint32_t>(outputs[kCountA], pixels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      EXPECT_EQ(counts[y * w + x], (y == 1 || y == 4) ? 1u : 0u) << x << "," << y;
}

// A pass that finishes a stopped one skips the pixels whose stamp says they
// hold its sample, but writes their beauty again from their sums: the
// firefly filter rewrites the beauty in place in between, and a pixel it
// changed would otherwise keep that, beside neighbours of the next sample.
TEST_F(PathTracingKernelsTest, AFinishingPassWritesTheBeautyOfThePixelsItSkipsFromTheirSums) {
  constexpr uint32_t skipped = 27;
  PerFrameData pf{};
  pf.passCounter = 3;
  const D3D12_GPU_VIRTUAL_ADDRESS tlas = insideEmissiveSphere(10, 6, pf);
  ControlData cd{};
  for (int sample : {0, 1}) {
    cd.sampleIndex = sample;
    dispatch(tlas, furnaceConstants(1), pf, cd, 3);
  }
  const auto traced = readBack<uint16_t>(outputs[kBeauty], 4 * pixels);
  ASSERT_GT(engine::halfToFloat(traced[0]), 0.1f);
  // The stopped pass's part: stamped, and its beauty changed since.
  constexpr uint32_t kStamp = 0x30003u;
  std::vector<uint32_t> stamps(pixels, 0);
  std::vector<uint16_t> changed = traced;
  for (uint32_t p = 0; p < skipped; ++p) {
    stamps[p] = kStamp;
    for (int c = 0; c < 3; ++c) changed[4 * p + c] = 0;
  }
  for (const auto& [r, data, bytes] :
       {std::tuple{outputs[kCountB], static_cast<const void*>(stamps.data()), stamps.size() * 4},
        std::tuple{outputs[kBeauty], static_cast<const void*>(changed.data()), changed.size() * 2}}) {
    const ID3D12ResourcePtr up = uploadBuffer(data, bytes);
    list->CopyBufferRegion(r, 0, up, 0, bytes);
    submit();
  }
  ASSERT_EQ(readBack<uint16_t>(outputs[kBeauty], 4 * pixels), changed);
  ASSERT_EQ(readBack<uint32_t>(outputs[kCountB], pixels), stamps);
  cd.sampleIndex = 2;
  cd.resumeStamp = kStamp;
  dispatch(tlas, furnaceConstants(1), pf, cd, 3);
  const auto counts = readBack<uint32_t>(outputs[kCountA], pixels);
  const auto beauty = readBack<uint16_t>(outputs[kBeauty], 4 * pixels);
  for (uint32_t p = 0; p < pixels; ++p) {
    EXPECT_EQ(counts[p], p < skipped ? 2u : 3u) << p;
    if (p < skipped)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(beauty[4 * p + c], traced[4 * p + c]) << p << " channel " << c;
  }
}

// A floor under a light record and its mesh (material word 0x8000000 | 0):
// a pixel that sees the light shows its radiance, a floor pixel the direct
// light the form factor gives.
TEST_F(PathTracingKernelsTest, LightRecordsLightTheFloorAndShowTheirRadiance) {
  const Mesh floor{{-20, 0, -20, -20, 0, 20, 20, 0, 20, 20, 0, -20}, {0, 1, 2, 0, 2, 3}};
  const Mesh panel{{-0.25f, 1, -0.25f, 0.25f, 1, -0.25f, 0.25f, 1, 0.25f, -0.25f, 1, 0.25f},
                   {0, 1, 2, 0, 2, 3}};
  const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&floor, &panel});
  const uint32_t w = 3, h = 3;
  TestMaterial white;
  white.diffuse = PtVec3{1.0f};
  createOutputs(w, h, {white}, {0x2000000u, 0x8000000u});
  const float le = 4.0f;
  // Emits downwards.
  const HLSLLightData light =
      makeRectLightRecord({-0.25f, 1, -0.25f}, {0.5f, 0, 0}, {0, 0, 0.5f}, PtVec3{le}, false, true);
  structuredSrv(kLights, upload(&light, sizeof light), 1, sizeof light);

  RenderConstants rc = furnaceConstants(1);
  rc.enableLights = 1;
  PerFrameData pf{};
  pf.lightCount = 1;
  ControlData cd{};
  // Looking at the floor point (0.3, 0, 0.1) from the side, below the panel.
  const PtVec3 target{0.3f, 0, 0.1f}, from{-2.7f, 0.5f, 0.1f};
  Camera cam;
  cam.position = from;
  cam.forward = normalize(target - from);
  cam.right = normalize(cross({0, 1, 0}, cam.forward));
  cam.up = cross(cam.forward, cam.right);
  cam.fov = 0.01f;
  writeCameraRecord(pf.camera, cam, int(w), int(h));
  for (int pass = 0; pass < 1500; ++pass) {
    cd.sampleIndex = pass;
    dispatch(tlas, rc, pf, cd, 1);
  }
  const double x0 = -0.25 - target.x, x1 = 0.25 - target.x, z0 = -0.25 - target.z, z1 = 0.25 - target.z;
  auto f = [](double x, double y) {
    const double sa = std::sqrt(1 + x * x), sb = std::sqrt(1 + y * y);
    return (x / sa * std::atan(y / sa) + y / sb * std::atan(x / sb)) / (2 * 3.14159265358979323846);
  };
  const double ff = f(x1, z1) - f(x0, z1) - f(x1, z0) + f(x0, z0);
  const auto sums = readBack<float>(outputs[kScratchA], 4 * pixels);
  const auto counts = readBack<uint32_t>(outputs[kCountA], pixels);
  const uint32_t centre = 4;
  EXPECT_EQ(counts[centre], 1500u);
  EXPECT_NEAR(sums[4 * centre] / counts[centre], le * ff, 0.03 * le * ff);

  // Straight up into the panel from below.
  cam.position = {0, 0.2f, 0};
  cam.forward = {0, 1, 0};
  cam.right = {1, 0, 0};
  cam.up = {0, 0, -1};
  writeCameraRecord(pf.camera, cam, int(w), int(h));
  cd.sampleIndex = 0;
  dispatch(tlas, rc, pf, cd, 1);
  const auto beauty = readBack<uint16_t>(outputs[kBeauty], 4 * pixels);
  EXPECT_EQ(engine::halfToFloat(beauty[4 * centre]), le);
}

// The guides the own denoiser reads. "Velocity": a camera moved by a known
// offset in front of a wall facing it. Sample 0 goes through pixel centres,
// so every pixel's static point is known: at lateral pixel offset a from the
// image centre and depth D, a move sideways by o shifts it by -o / (D s)
// pixels (s the pixel size at unit depth), one backwards along the view by
// b scales a by D / (D + b).
TEST_F(PathTracingKernelsTest, Guides_VelocityIsTheScreenMotionOfAStaticPointUnderAMovedCamera) {
  const float depth = 6.0f;
  const Mesh wall{{-50, -50, depth, 50, -50, depth, 50, 50, depth, -50, 50, depth}, {0, 2, 1, 0, 3, 2}};
  const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&wall});
  const uint32_t w = 16, h = 12;
  const float fov = 0.9f, scale = 2.0f * std::tan(0.5f * fov) / float(w);
  struct Move {
    const char* name;
    PtVec3 offset;  // where the camera went since the previous frame
  };
  const Move moves[] = {{"still", {0, 0, 0}},
                        {"right", {0.05f, 0, 0}},
                        {"down and left", {-0.03f, -0.08f, 0}},
                        {"forward", {0, 0, 0.4f}},
                        {"back and up", {0, 0.02f, -0.3f}}};
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    createOutputs(w, h, {TestMaterial{}}, {0x2000000u});
    const Camera now{m.offset, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, fov},
        then{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, fov};
    PerFrameData pf{};
    writeCameraRecord(pf.camera, now, int(w), int(h));
    writeCameraRecord(pf.previousCamera, then, int(w), int(h));
    ControlData cd{};
    dispatch(tlas, furnaceConstants(0), pf, cd, 5);
    const auto velocity = readBack<float>(outputs[kVelocity], 2 * pixels);
    const float dNow = depth - m.offset.z, dThen = depth;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // The static point seen now, in the plane of the wall.
        const float ax = (float(x) + 0.5f - 0.5f * float(w)) * scale * dNow + m.offset.x;
        const float ay = (0.5f * float(h) - float(y) - 0.5f) * scale * dNow + m.offset.y;
        const float thenX = ax / (dThen * scale) + 0.5f * float(w),
                    thenY = 0.5f * float(h) - ay / (dThen * scale);
        const uint32_t p = y * w + x;
        EXPECT_NEAR(velocity[2 * p], float(x) + 0.5f - thenX, 0.01f) << x << "," << y;
        EXPECT_NEAR(velocity[2 * p + 1], float(y) + 0.5f - thenY, 0.01f) << x << "," << y;
      }
  }
}

// "SVGF ID": the TLAS instance id of the first hit, pixel by pixel the mesh
// Embree meets first along the same ray, and -1 where the ray escapes.
TEST_F(PathTracingKernelsTest, Guides_SvgfIdIsTheInstanceEmbreeMeetsAndMinusOneOnTheBackground) {
  const Mesh floor{{-3, -1, 2, 3, -1, 2, 3, -1, 9, -3, -1, 9}, {0, 2, 1, 0, 3, 2}};
  const test::Mesh s = test::sphereMesh({0.6f, 0.1f, 5.0f}, 0.9f, 16, 32);
  const Mesh sphere{s.vertices, s.indices};
  Mesh cube = readAsciiPly("/usr/share/assimp/models/PLY/cube.ply");
  ASSERT_EQ(cube.indices.size(), 36u);
  for (size_t i = 0; i < cube.vertices.size(); i += 3) {  // the unit cube, moved left of the sphere
    cube.vertices[i] = cube.vertices[i] * 0.8f - 1.6f;
    cube.vertices[i + 1] = cube.vertices[i + 1] * 0.8f - 0.6f;
    cube.vertices[i + 2] = cube.vertices[i + 2] * 0.8f + 4.0f;
  }
  const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&floor, &sphere, &cube});
  zvdx::testing::EmbreeMeshes embree;
  for (const Mesh* m : {&floor, &sphere, static_cast<const Mesh*>(&cube)})
    embree.add(m->vertices, m->indices);
  embree.commit();

  const uint32_t w = 40, h = 30;
  createOutputs(w, h, {TestMaterial{}}, {0x2000000u, 0x2000000u, 0x2000000u});
  const Camera cam{{0, 0.3f, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.9f};
  PerFrameData pf{};
  writeCameraRecord(pf.camera, cam, int(w), int(h));
  ControlData cd{};
  dispatch(tlas, furnaceConstants(1), pf, cd, 5);
  const auto ids = readBack<int32_t>(outputs[kSvgfId], pixels);
  const PathCamera traced = PathCamera::fromRecord(pf.camera);
  int seen[4] = {};  // background, floor, sphere, cube
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const PathRay ray = traced.ray(float(x) + 0.5f, float(y) + 0.5f);
      const int expected = embree.firstHit(ray.origin, ray.direction);
      EXPECT_EQ(ids[y * w + x], expected) << x << "," << y;
      ++seen[expected + 1];
    }
  for (int i = 0; i < 4; ++i) EXPECT_GT(seen[i], 20) << "every instance and the background show: " << i;
}

// "Additional": the emission seen at the first hit and the background, the
// fourth component (the share of samples that hit a surface) telling which.
// A light's mesh seen straight on shows its radiance, a self-illuminated
// surface its emission, a plain surface nothing, and an escaping ray the
// environment with w = 0.
TEST_F(PathTracingKernelsTest, Guides_AdditionalHoldsTheEmitterAndTheBackground) {
  const Mesh panel{{-1, -1, 4, 1, -1, 4, 1, 1, 4, -1, 1, 4}, {0, 1, 2, 0, 2, 3}};  // left third
  const Mesh glow{{-1, -1, 4, 1, -1, 4, 1, 1, 4, -1, 1, 4}, {0, 1, 2, 0, 2, 3}};   // centre
  const Mesh plain{{-1, -1, 4, 1, -1, 4, 1, 1, 4, -1, 1, 4}, {0, 1, 2, 0, 2, 3}};  // right third
  Mesh shifted[3] = {panel, glow, plain};
  for (int k = 0; k < 3; ++k)
    for (size_t i = 0; i < shifted[k].vertices.size(); i += 3) shifted[k].vertices[i] += 2.2f * float(k - 1);
  const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&shifted[0], &shifted[1], &shifted[2]});
  const uint32_t w = 24, h = 8;
  TestMaterial emissive, diffuse;
  emissive.selfIllumination = {0.5f, 1.5f, 2.5f};
  diffuse.diffuse = PtVec3{0.7f};
  createOutputs(w, h, {emissive, diffuse}, {0x8000000u, 0x2000000u, 0x2000001u});
  const float le[3] = {3.0f, 2.0f, 1.0f};
  const HLSLLightData light =
      makeRectLightRecord({-3.2f, -1, 4}, {2, 0, 0}, {0, 2, 0}, {le[0], le[1], le[2]}, true, true);
  structuredSrv(kLights, upload(&light, sizeof light), 1, sizeof light);
  RenderConstants rc = furnaceConstants(2);
  rc.enableLights = 1;
  const float env[4] = {0.25f, 0.5f, 0.75f, 0.0f};
  std::memcpy(rc.envColor, env, 16);
  rc.envIntensity = 2.0f;
  PerFrameData pf{};
  pf.lightCount = 1;
  const Camera cam{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1.9f};
  writeCameraRecord(pf.camera, cam, int(w), int(h));
  ControlData cd{};
  dispatch(tlas, rc, pf, cd, 5);
  const auto additional = readBack<float>(outputs[kAdditional], 4 * pixels);
  const auto ids = readBack<int32_t>(outputs[kSvgfId], pixels);
  int seen[4] = {};
  for (uint32_t p = 0; p < pixels; ++p) {
    const float* a = &additional[4 * p];
    const int id = ids[p];
    ++seen[id + 1];
    SCOPED_TRACE(::testing::Message() << "pixel " << p << " instance " << id);
    switch (id) {
      case -1:
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(a[i], env[i] * 2.0f);
        EXPECT_EQ(a[3], 0.0f);
        break;
      case 0:
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(a[i], le[i]);
        EXPECT_EQ(a[3], 1.0f);
        break;
      case 1:
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(a[i], emissive.selfIllumination[i]);
        EXPECT_EQ(a[3], 1.0f);
        break;
      default:
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], 0.0f);
        EXPECT_EQ(a[3], 1.0f);
    }
  }
  for (int i = 0; i < 4; ++i) EXPECT_GT(seen[i], 8) << i;
}

// The render elements that split the beauty ("Lighting", "GI", "Specular",
// "Reflection", "Refraction", "Atmosphere" and "Additional") add up to "RGB
// (beauty)" in every pixel of a scene of diffuse and GGX surfaces under a
// rectangle light and a uniform environment; each kind the scene produces
// shows somewhere, the others stay 0.
TEST_F(PathTracingKernelsTest, ElementsPartitionTheBeauty) {
  const Mesh floor{{-20, -1, -20, -20, -1, 40, 20, -1, 40, 20, -1, -20}, {0, 1, 2, 0, 2, 3}};
  const test::Mesh a = test::sphereMesh({-0.6f, 0, 4}, 1.0f), b = test::sphereMesh({1.4f, -0.2f, 4.5f}, 0.8f);
  const Mesh glossy{a.vertices, a.indices, test::radialNormals(a, {-0.6f, 0, 4})};
  const Mesh mirror{b.vertices, b.indices, test::radialNormals(b, {1.4f, -0.2f, 4.5f})};
  const Mesh panel{{-1, 3, 2, 1, 3, 2, 1, 3, 4, -1, 3, 4}, {0, 1, 2, 0, 2, 3}};
  const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&floor, &glossy, &mirror, &panel});
  const uint32_t w = 32, h = 24;
  TestMaterial matte, ggx, metal;
  matte.diffuse = PtVec3{0.6f};
  ggx.diffuse = {0.3f, 0.2f, 0.1f};
  ggx.reflection = PtVec3{0.5f};
  ggx.roughness = 0.4f;
  metal.diffuse = PtVec3{0.05f};
  metal.reflection = PtVec3{0.9f};
  metal.roughness = 0.1f;
  instanceIds = {{7, 0}, {8, 0}, {9, 0}, {10, 0}};
  createOutputs(w, h, {matte, ggx, metal}, {0x2000000u, 0x2000001u, 0x2000002u, 0x8000000u});
  const HLSLLightData light =
      makeRectLightRecord({-1, 3, 2}, {2, 0, 0}, {0, 0, 2}, PtVec3{6.0f}, false, true);
  structuredSrv(kLights, upload(&light, sizeof light), 1, sizeof light);
  RenderConstants rc = furnaceConstants(4);
  rc.enableLights = 1;
  rc.enableRefl = 1;
  rc.numReflBounces = 8;
  const float env[4] = {0.3f, 0.35f, 0.4f, 0.0f};
  std::memcpy(rc.envColor, env, 16);
  rc.envIntensity = 1.0f;
  PerFrameData pf{};
  pf.lightCount = 1;
  const Camera cam{{0, 0.4f, -0.5f}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1.1f};
  writeCameraRecord(pf.camera, cam, int(w), int(h));
  ControlData cd{};
  constexpr int kSamples = 6;
  for (int sample = 0; sample < kSamples; ++sample) {
    cd.sampleIndex = sample;
    dispatch(tlas, rc, pf, cd, 7);
  }

  // The elements hold sums over the samples: their means are a sixth of them.
  const auto beauty = readBack<uint16_t>(outputs[kBeauty], 4 * pixels);
  const auto additional = readBack<float>(outputs[kAdditional], 4 * pixels);
  const auto ids = readBack<int32_t>(outputs[kSvgfId], pixels);
  std::vector<float> parts[kElementCount];
  for (int e = kLighting; e < kMatteCount; ++e) {
    parts[e - kLighting] = readBack<float>(elements[e - kLighting], 3 * pixels);
    for (float& v : parts[e - kLighting]) v /= float(kSamples);
  }
  const auto part = [&](int view, uint32_t p, int c) { return parts[view - kLighting][3 * p + c]; };

  double worst = 0.0;
  float total[kElementCount] = {};
  for (uint32_t p = 0; p < pixels; ++p) {
    SCOPED_TRACE(::testing::Message() << "pixel " << p << " instance " << ids[p]);
    for (int c = 0; c < 3; ++c) {
      const float sum = part(kLighting, p, c) + part(kGi, p, c) + part(kSpecular, p, c) +
                        part(kReflection, p, c) + part(kRefraction, p, c) + part(kAtmosphere, p, c) +
                        additional[4 * p + c];
      const float expected = engine::halfToFloat(beauty[4 * p + c]);
      ASSERT_GT(expected, 1e-3f);  // lit everywhere: a relative bound means something
      worst = std::max(worst, std::fabs(double(sum) - expected) / expected);
      EXPECT_EQ(part(kRefraction, p, c), 0.0f);
      EXPECT_EQ(part(kAtmosphere, p, c), 0.0f);
    }
    for (int e = kLighting; e <= kDiffuseFilter; ++e)
      for (int c = 0; c < 3; ++c) total[e - kLighting] += part(e, p, c);
    // "Self-Illumination" takes the pixels where some sample saw a surface,
    // "Background" the others; the masks are black where no sample did.
    const float coverage = engine::halfToFloat(beauty[4 * p + 3]);
    EXPECT_EQ(additional[4 * p + 3] > 0.0f, coverage > 0.0f);
    if (coverage == 0.0f) {
      for (int e = kLighting; e < kMatteCount; ++e)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(part(e, p, c), 0.0f) << e;
    }
    // Inside the floor (every sample of the pixel and its neighbours on it).
    bool inside = ids[p] == 0 && p % w > 0 && p % w + 1 < w && p / w > 0 && p / w + 1 < h;
    for (int dy = -1; inside && dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) inside = inside && ids[size_t(int(p) + dy * int(w) + dx)] == 0;
    if (inside) {
      const PtVec3 objectColour = idMaskColour(7);
      for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(part(kDiffuseFilter, p, c), 0.6f);
      EXPECT_FLOAT_EQ(part(kObjectMask, p, 0), objectColour.x);
      EXPECT_FLOAT_EQ(part(kObjectMask, p, 1), objectColour.y);
      EXPECT_FLOAT_EQ(part(kObjectMask, p, 2), objectColour.z);
      EXPECT_FLOAT_EQ(part(kMaterialMask, p, 0), idMaskColour(0).x);  // no face ids
    }
  }
  EXPECT_LE(worst, 1e-3) << "largest relative difference of the elements' sum from the beauty";
  RecordProperty("worstRelativeDifference", std::to_string(worst));
  for (int e : {kLighting, kGi, kSpecular, kReflection, kDiffuseFilter})
    EXPECT_GT(total[e - kLighting], 0.0f) << "element " << e - kLighting << " shows nowhere";
}

// Multimatte channels through the kernels: per pixel the count of samples
// and per channel how many of them matched the first hit, against ids,
// single instances and include bits, inclusive and exclusive.
TEST_F(PathTracingKernelsTest, MultimattesCountTheSamplesEachChannelMatches) {
  Mesh quads[3];
  for (int k = 0; k < 3; ++k) {
    const float x0 = -3.3f + 2.2f * float(k);
    quads[k] = {{x0, -1, 4, x0 + 2, -1, 4, x0 + 2, 1, 4, x0, 1, 4}, {0, 1, 2, 0, 2, 3}};
  }
  const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&quads[0], &quads[1], &quads[2]});
  const uint32_t w = 33, h = 9;
  instanceIds = {{4, 1ull << 3}, {12, 0}, {4, (1ull << 3) | (1ull << 40)}};
  createOutputs(w, h, {TestMaterial{}}, {0x2000000u, 0x2000000u, 0x2000000u});
  // Matte 0: red the two instances of include bit 3 (inclusive, no id), green
  // the object id 12, blue instance 1 alone, alpha everything outside bit 3.
  // Matte 1: red id 12 without instance 1 (nothing), green id 12 widened by
  // bit 40, blue and alpha an id nothing has.
  bindMultimattes({{0, 0x40000003u},
                   {12, kMultiMatteNoSet},
                   {0, 0xC0000001u},
                   {0, 3u},
                   {12, 0x80000001u},
                   {12, 0x40000028u},
                   {99, kMultiMatteNoSet},
                   {99, 0x80000000u}});
  RenderConstants rc = furnaceConstants(1);
  const float env[4] = {1, 1, 1, 0};
  std::memcpy(rc.envColor, env, 16);
  rc.envIntensity = 1.0f;
  PerFrameData pf{};
  const Camera cam{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1.9f};
  writeCameraRecord(pf.camera, cam, int(w), int(h));
  ControlData cd{};
  for (int sample = 0; sample < 3; ++sample) {
    cd.sampleIndex = sample;
    dispatch(tlas, rc, pf, cd, 5);
  }
  const auto counts = readBack<uint8_t>(matteCount, pixels);
  const std::vector<uint8_t> bytes[2] = {readBack<uint8_t>(mattes[0], 4 * pixels),
                                         readBack<uint8_t>(mattes[1], 4 * pixels)};
  const auto ids = readBack<int32_t>(outputs[kSvgfId], pixels);
  // Expected channel values per instance (-1 the background): matte, then r, g, b, a.
  const auto expected = [](int id, int matte, int c) -> bool {
    static constexpr bool table[4][2][4] = {
        {{false, false, false, false}, {false, false, false, false}},  // background
        {{true, false, false, false}, {false, false, false, false}},   // instance 0
        {{false, true, true, true}, {false, true, false, false}},      // instance 1
        {{true, false, false, false}, {false, true, false, false}},    // instance 2
    };
    return table[id + 1][matte][c];
  };
  int interior[4] = {};
  for (uint32_t y = 1; y + 1 < h; ++y)
    for (uint32_t x = 1; x + 1 < w; ++x) {
      const uint32_t p = y * w + x;
      EXPECT_EQ(counts[p], 3u);
      // Only pixels whose neighbours show the same thing are wholly one instance.
      bool same = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) same = same && ids[size_t(int(p) + dy * int(w) + dx)] == ids[p];
      if (!same) continue;
      ++interior[ids[p] + 1];
      for (int m = 0; m < 2; ++m)
        for (int c = 0; c < 4; ++c)
          EXPECT_EQ(bytes[m][4 * p + c], expected(ids[p], m, c) ? 3u : 0u)
              << "pixel " << p << " instance " << ids[p] << " matte " << m << " channel " << c;
    }
  for (int i = 0; i < 4; ++i) EXPECT_GT(interior[i], 4) << i;
}

// Environment modes 1 (an image) and 2 (the baked sky) read their texture
// from slot envTextureIndex of the heap's texture section: escaping camera
// rays show its texel, the image's times envIntensity, the sky's as it is;
// mode 0 and a mode without texture show the colour.
TEST_F(PathTracingKernelsTest, EnvironmentModesReadTheirTextureFromTheHeap) {
  const Mesh quad{{5, 5, 4, 6, 5, 4, 6, 6, 4, 5, 6, 4}, {0, 1, 2, 0, 2, 3}};  // out of view
  const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&quad});
  const uint8_t texels[16] = {51, 102, 204, 255, 51, 102, 204, 255, 51, 102, 204, 255, 51, 102, 204, 255};
  ASSERT_NO_FATAL_FAILURE(bindTexture(texels));
  const uint32_t w = 4, h = 4;
  createOutputs(w, h, {TestMaterial{}}, {0x2000000u});
  const Camera cam{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.5f};
  PerFrameData pf{};
  writeCameraRecord(pf.camera, cam, int(w), int(h));
  const struct {
    int32_t mode, slot;
    PtVec3 expected;
  } cases[] = {{0, 0, PtVec3{2.0f}},
               {1, 0, PtVec3{0.4f, 0.8f, 1.6f}},
               {2, 0, PtVec3{0.2f, 0.4f, 0.8f}},
               {1, -1, PtVec3{2.0f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " slot " << c.slot);
    RenderConstants rc = furnaceConstants(1);
    const float white[4] = {1, 1, 1, 0};
    std::memcpy(rc.envColor, white, 16);
    rc.envIntensity = 2.0f;
    rc.envUseTexture = c.mode;
    rc.envTextureIndex = c.slot;
    rc.envImportanceMapIndex = -1;
    ControlData cd{};
    dispatch(tlas, rc, pf, cd, 1);
    const auto additional = readBack<float>(outputs[kAdditional], 4 * pixels);
    for (uint32_t p = 0; p < pixels; ++p) {
      EXPECT_NEAR(additional[4 * p], c.expected.x, 1e-3f) << p;
      EXPECT_NEAR(additional[4 * p + 1], c.expected.y, 1e-3f) << p;
      EXPECT_NEAR(additional[4 * p + 2], c.expected.z, 1e-3f) << p;
    }
  }
}

// A record whose diffuse colour is a 2 x 2 texture on a quad's UVs: the
// hit programs read the UV set, the material evaluation fetches the texel,
// and each quadrant's albedo is its texel's colour (a diffuse surface's
// albedo is its colour).
TEST_F(PathTracingKernelsTest, TexturedDiffuseShowsItsTexelsInTheAlbedo) {
  const Mesh quad{{-1, -1, 3, 1, -1, 3, 1, 1, 3, -1, 1, 3}, {0, 2, 1, 0, 3, 2}};
  meshUvs = {{0, 0, 1, 0, 1, 1, 0, 1}};
  const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&quad});
  const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  ASSERT_NO_FATAL_FAILURE(bindTexture(texels));
  const uint32_t w = 4, h = 4;
  createOutputs(w, h, {TestMaterial{}}, {0x2000000u});
  // The record's diffuse block reads the texture as it is stored.
  HLSLBRDFData r = TestMaterial{}.record();
  r.blocks[0].textureIndex = 0;
  r.blocks[0].multiplier = 1.0f;
  structuredSrv(kMaterials, upload(&r, sizeof r), 1, sizeof r);
  Camera cam{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.5f};
  PerFrameData pf{};
  writeCameraRecord(pf.camera, cam, int(w), int(h));
  ControlData cd{};
  dispatch(tlas, furnaceConstants(1), pf, cd, 1);
  const auto albedo = readBack<uint16_t>(outputs[kAlbedo], 4 * pixels);
  // Corner pixels sit well inside one texel each (bilinear weights near 1).
  std::vector<PtVec3> corners;
  for (const uint32_t p : {0u, w - 1, (h - 1) * w, h * w - 1})
    corners.push_back({engine::halfToFloat(albedo[4 * p]), engine::halfToFloat(albedo[4 * p + 1]),
                       engine::halfToFloat(albedo[4 * p + 2])});
  // Four different colours, each nearly one of the texels.
  for (size_t i = 0; i < corners.size(); ++i) {
    float best = 1e9f;
    for (int t = 0; t < 4; ++t) {
      const PtVec3 c{texels[4 * t] / 255.0f, texels[4 * t + 1] / 255.0f, texels[4 * t + 2] / 255.0f};
      best = std::min(best, length(corners[i] - c));
    }
    EXPECT_LT(best, 0.35f) << "corner " << i;
    for (size_t j = 0; j < i; ++j) EXPECT_GT(length(corners[i] - corners[j]), 0.3f) << i << " " << j;
  }
}

// The closest-hit program reads the face material id from the geometry's
// per-triangle channel: a multi-material shows its id-0 material on one
// triangle of a quad and its id-1 material on the other.
TEST_F(PathTracingKernelsTest, MultiMaterialShowsEachFacesSubMaterialInTheAlbedo) {
  // Triangle 0 covers the lower right half of the view, triangle 1 the upper left.
  const Mesh quad{{-1, -1, 3, 1, -1, 3, 1, 1, 3, -1, 1, 3}, {0, 2, 1, 0, 3, 2}};
  meshFaceIds = {{0, 1}};
  const D3D12_GPU_VIRTUAL_ADDRESS tlas = buildScene({&quad});
  const uint8_t texels[16] = {};
  ASSERT_NO_FATAL_FAILURE(bindTexture(texels));
  const uint32_t w = 4, h = 4;
  TestMaterial red, blue;
  red.diffuse = {0.8f, 0.0f, 0.0f};
  blue.diffuse = {0.0f, 0.0f, 0.8f};
  createOutputs(w, h, {red, blue}, {0x4000000u});
  HLSLMaterialData multi;
  multi.setEmpty();
  multi.flags = 1;
  multi.primary = ~0;
  multi.count = 1;
  multi.words[0] = ~0;
  multi.words[1] = ~1;
  structuredSrv(kWrappers, upload(&multi, sizeof multi), 1, sizeof multi);
  const int32_t emptyTable = 0;
  structuredSrv(kWrapperExtra, upload(&emptyTable, 4), 1, 4);
  Camera cam{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.5f};
  PerFrameData pf{};
  writeCameraRecord(pf.camera, cam, int(w), int(h));
  ControlData cd{};
  dispatch(tlas, furnaceConstants(1), pf, cd, 1);
  const auto albedo = readBack<uint16_t>(outputs[kAlbedo], 4 * pixels);
  const auto at = [&](uint32_t p) {
    return PtVec3{engine::halfToFloat(albedo[4 * p]), engine::halfToFloat(albedo[4 * p + 1]),
                  engine::halfToFloat(albedo[4 * p + 2])};
  };
  // Two corners lie off the quad's diagonal, one in each triangle; each
  // corner shows one of the two sub-materials.
  int reds = 0, blues = 0;
  for (const uint32_t p : {0u, w - 1, (h - 1) * w, h * w - 1}) {
    const PtVec3 c = at(p);
    const bool isRed = std::fabs(c.x - 0.8f) < 0.05f && c.z < 0.05f;
    const bool isBlue = std::fabs(c.z - 0.8f) < 0.05f && c.x < 0.05f;
    EXPECT_TRUE(isRed || isBlue) << "pixel " << p << ": " << c.x << " " << c.y << " " << c.z;
    reds += isRed;
    blues += isBlue;
  }
  EXPECT_GE(reds, 1);
  EXPECT_GE(blues, 1) << "the face with id 1 shows the second sub-material";
}

// Runs one hit program at a time over a payload the caller keeps, as the ray
// generation's packet slots are kept from run to run.
class HitProgramContext final : public d3d12::rt::ShaderContext {
 public:
  HitProgramContext(const engine::BindingContext& b, const void* state)
      : ShaderContext({0, 0, 0}, {1, 1, 1}, state), m_bindings(b) {}
  const engine::BindingContext& bindings() override { return m_bindings; }
  std::span<const std::byte> localRootArguments() const override { return {}; }
  void traceRayUncached(uint64_t, const rt::TraceRayParams&, const rt::RayDesc&, void*) override {}
  void traceRays(uint64_t, const rt::TraceRayParams&, std::span<const rt::RayDesc>, void*, size_t) override {}
  void callShader(uint32_t, void*) override {}

 private:
  const engine::BindingContext& m_bindings;
};

// A slot that held one kind of hit and then takes another keeps nothing of
// the first: a mesh after a strand is not shaded as a fibre, and a strand or
// a box after a mesh face does not show that face's material id.
TEST(PathHitPrograms, AReusedPayloadKeepsNothingOfTheHitBefore) {
  enum Kind { kTriangle, kHair, kBox };
  static const char* const kPrograms[] = {"sp_closestHit_tri_traceForwardRay",
                                          "sp_closestHit_HairSegment_traceForwardRay",
                                          "sp_closestHit_bbox_traceForwardRay"};
  engine::KernelRegistry registry;
  registerPathTracingKernels(registry);
  // Every program sees the same geometry table: a mesh whose faces all have
  // id 7 and one straight hair segment along z.
  uint32_t constants[64] = {};
  constants[15] = 7;  // material-id mode: one id for every face, byte 60
  float segment[12] = {0, 0, 0, 0.1f, 0, 0, 0, 0, 1, 0.1f, 0, 0};
  engine::FixedBindings b;
  b.setConstants(0, 1, constants, sizeof constants);
  b.setShaderResource(11, 1, engine::bufferView(reinterpret_cast<std::byte*>(segment), sizeof segment, 12));
  const auto* first = static_cast<const rt::ClosestHitKernel*>(
      registry.find(engine::KernelKind::ClosestHit, kPrograms[kTriangle]));
  ASSERT_NE(first, nullptr);
  std::vector<std::byte> state(first->stateSize);
  first->setup(b, state.data());
  HitProgramContext context(b, state.data());

  const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  const auto hitOf = [&](Kind kind) {
    rt::HitState h{};
    // A ray along -x meets the segment's tube at x = 0.1, half way up.
    const float origin[3] = {1, 0, 0.5f}, direction[3] = {-1, 0, 0};
    std::memcpy(h.worldRayOrigin, origin, sizeof origin);
    std::memcpy(h.objectRayOrigin, origin, sizeof origin);
    std::memcpy(h.worldRayDirection, direction, sizeof direction);
    std::memcpy(h.objectRayDirection, direction, sizeof direction);
    h.rayTCurrent = 0.9f;
    h.objectToWorld = h.worldToObject = identity;
    h.hitKind = kind == kTriangle ? rt::kHitKindTriangleFrontFace : 0;
    const HairHitAttributes a{0, 0.5f, 0.0f, {0.25f, 0.5f, 0.0f}};
    if (kind == kHair) std::memcpy(h.attributes, &a, sizeof a);
    return h;
  };
  const auto run = [&](Kind kind, PrimaryHit& payload) {
    const auto* k = static_cast<const rt::ClosestHitKernel*>(
        registry.find(engine::KernelKind::ClosestHit, kPrograms[kind]));
    ASSERT_NE(k, nullptr) << kPrograms[kind];
    k->closestHit(hitOf(kind), &payload, context);
  };

  struct Case {
    Kind before, after;
    bool hair;
    int32_t faceMaterialId;
  };
  const Case cases[] = {{kHair, kTriangle, false, 7}, {kTriangle, kHair, true, 0},
                        {kHair, kBox, false, 0},      {kTriangle, kBox, false, 0},
                        {kBox, kHair, true, 0},       {kTriangle, kTriangle, false, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kPrograms[c.before]) + " then " + kPrograms[c.after]);
    PrimaryHit slot;
    run(c.before, slot);
    run(c.after, slot);
    EXPECT_TRUE(slot.found);
    EXPECT_EQ(slot.hit.hair, c.hair);
    EXPECT_EQ(slot.hit.faceMaterialId, c.faceMaterialId);
  }
}

}  // namespace
}  // namespace zvdx::kernels
