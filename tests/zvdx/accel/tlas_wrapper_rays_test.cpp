// A scene of structures and instances built through the top-level wrapper
// on the software device, traced with DispatchRays and answered like Embree
// on the same triangles moved by the same matrices.
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "utils/core/error_code.h"
#include "zvdx/accel/geometry_descriptor_placement.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/wrapped_device_fixture.h"

namespace zvdx {
namespace {

namespace rt = d3d12::rt;

// Travels with one ray: the ray generation kernel creates it, exactly one of the closest-hit and
// miss kernels fills it, and it ends up in g_results. The defaults of ~0u and -1 remain where no
// hit was recorded. Its size is also the payload limit given to the pipeline.
struct Payload {
  int hit = 0;
  int missed = 0;
  uint32_t instanceIndex = ~0u, instanceId = ~0u, geometryIndex = ~0u, primitiveIndex = ~0u;
  float t = -1, u = -1, v = -1;
  uint64_t tableHandle = 0;  // the hit-group record's descriptor-table handle
};

// Globals because the kernels are plain functions that cannot reach the fixture. dispatch() sizes
// g_results to match g_rays before the kernels write to it by index.
std::vector<rt::RayDesc> g_rays;
std::vector<Payload> g_results;

void raysRayGen(rt::ShaderContext& c) {
  // One launch column per ray: the dispatch is g_rays.size() wide and 1 high, so x alone selects
  // the ray and its result slot.
  const size_t k = c.launchIndex().x;
  if (k >= g_rays.size()) return;
  rt::TraceRayParams params;
  // The hit-group record is found from the instance's base plus this multiplier times the geometry
  // index. It has to equal the number of records the wrapper writes per geometry, or the second
  // geometry of a structure would read a record that is not its own.
  params.multiplierForGeometryContributionToHitGroupIndex = TLASWrapper::kHitGroupsPerGeometry;
  Payload p;
  // The acceleration structure is the root shader resource view at register 0, space 0, which
  // dispatch() binds by GPU address.
  c.traceRay(c.bindings().shaderResource(0, 0).gpuAddress, params, g_rays[k], &p);
  g_results[k] = p;
}

void raysClosestHit(const rt::HitState& h, void* payload, rt::ShaderContext& c) {
  auto& p = *static_cast<Payload*>(payload);
  p.hit = 1;
  p.instanceIndex = h.instanceIndex;
  p.instanceId = h.instanceId;
  p.geometryIndex = h.geometryIndex;
  p.primitiveIndex = h.primitiveIndex;
  p.t = h.rayTCurrent;
  p.u = h.barycentricU();
  p.v = h.barycentricV();
  // The local root arguments are the bytes after the shader identifier in the chosen hit-group
  // record. Copying the handle out shows which record the ray really used; with fewer than 8 bytes
  // present it stays 0.
  const std::span<const std::byte> local = c.localRootArguments();
  if (local.size() >= 8) std::memcpy(&p.tableHandle, local.data(), 8);
}

void raysMiss(const rt::RayState&, void* payload, rt::ShaderContext&) {
  static_cast<Payload*>(payload)->missed = 1;
}

// These names must match the export names in createPipeline() and the ones passed to
// GetShaderIdentifier().
const rt::RayGenerationKernel kRayGen{"tlasRaysRayGen", 0, nullptr, &raysRayGen, nullptr};
const rt::ClosestHitKernel kClosestHit{"tlasRaysClosestHit", 0, nullptr, &raysClosestHit};
const rt::MissKernel kMiss{"tlasRaysMiss", 0, nullptr, &raysMiss};

void registerKernels(d3d12::engine::KernelRegistry& r) {
  rt::registerRayTracingKernel(r, kRayGen);
  rt::registerRayTracingKernel(r, kClosestHit);
  rt::registerRayTracingKernel(r, kMiss);
}

// Descriptor tables are only placed here, not written: the rays need their
// handles in the hit-group records.
class PlacingWriter : public GeometryDescriptorWriter {
 public:
  void writeMeshLightTables(BLASWrapper&, int, D3D12_CPU_DESCRIPTOR_HANDLE, uint64_t, uint32_t) override {}
  void writeDescriptorTables(BLASWrapper& blas, int, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                             uint32_t increment) override {
    // Steps over 27 descriptors for each geometry, so the next structure's tables begin behind
    // this one's. A structure with two geometries moves the handle by 54 descriptors. The test
    // derives its table stride from the same 27.
    handle.ptr += SIZE_T(27ull * increment * uint64_t(blas.buildOrder.count));
  }
};

struct Mesh {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  ZUtils::Transform transform;  // the geometry's own transform
};

Mesh quadMesh(float half, float z) {
  return {{-half, -half, z, half, -half, z, half, half, z, -half, half, z}, {0, 1, 2, 0, 2, 3}, {}};
}

// An n x n grid of triangles on a wavy sheet.
Mesh gridMesh(int n, float half) {
  // The vertices go row by row, (n + 1) to a row. For n = 8 that makes 81 vertices and 128
  // triangles.
  Mesh m;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      const float px = -half + 2 * half * float(x) / float(n), py = -half + 2 * half * float(y) / float(n);
      m.vertices.insert(m.vertices.end(), {px, py, 0.2f * std::sin(2.0f * px) * std::cos(1.5f * py)});
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // a and b are neighbours in one row, c and d lie above them in the next, and both triangles
      // share the diagonal from a to d. With n = 8, x = 0 and y = 1 the corners are 9, 10, 18 and
      // 19.
      const uint32_t a = uint32_t(y * (n + 1) + x), b = a + 1, c = a + uint32_t(n + 1), d = c + 1;
      m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
    }
  return m;
}

// A fan of triangles around the z axis, lifted towards its centre.
Mesh fanMesh(int n, float radius) {
  Mesh m;
  m.vertices = {0, 0, -0.4f};
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * float(i) / float(n);
    m.vertices.insert(m.vertices.end(), {radius * std::cos(a), radius * std::sin(a), 0});
  }
  // Vertex 0 is the centre and the rim is 1 to n. The modulo closes the fan: for n = 12 the last
  // triangle is 0, 12, 1.
  for (int i = 0; i < n; ++i)
    m.indices.insert(m.indices.end(), {0, uint32_t(1 + i), uint32_t(1 + (i + 1) % n)});
  return m;
}

ZUtils::Transform affine(ZUtils::Vector x, ZUtils::Vector y, ZUtils::Vector z, ZUtils::Vector o) {
  return {ZUtils::Matrix(x, y, z), o};
}

ZUtils::Transform rotationY(float angle, float scale, ZUtils::Vector o) {
  // Scaling the sine and cosine as well as the y entry keeps the scale even on all axes. An angle
  // of 0.7 with scale 1.5 gives c of about 1.147 and s of about 0.966.
  const float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  return affine({c, 0, -s}, {0, scale, 0}, {s, 0, c}, o);
}

// A record needs 32 bytes of shader identifier plus the 8-byte table handle. 64 leaves room for
// both and also satisfies D3D12's 32-byte record and 64-byte table alignment.
constexpr uint32_t kStride = 64;

class TLASRaysTest : public testing::WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    if (HasFatalFailure()) return;
    d3d12::engine::KernelRegistry::global().addModule("tlas-wrapper-rays-test", &registerKernels);
    ZUtils::Table<Device*, 100> devices;
    devices.append(device.get());
    tlas = std::make_unique<TLASWrapper>(devices, "Main TLAS", nullptr, nullptr, nullptr);
  }
  void released() override {
    tlas.reset();
    buffers.clear();
    props.reset();
    so.reset();
    globalRs.reset();
    localRs.reset();
    // The ray lists are globals and would otherwise outlive the fixture.
    g_rays.clear();
    g_results.clear();
    WrappedGpuTest::released();
  }

  // The meshes' vertices and triangles packed into the structure's first
  // category buffer, as the geometry upload leaves them.
  BLASWrapper* blasOf(const char* name, const std::vector<Mesh>& meshes, BLASWrapper* parent = nullptr) {
    BLASWrapper* blas = tlas->createBLAS(name, parent);
    std::vector<uint8_t> bytes;
    auto append = [&](const void* data, size_t size) {
      // Rounds the start of each block up to 256 bytes. A quad's 48 bytes of vertices sit at 0,
      // its 24 bytes of indices at 256, and the buffer ends at 280. Offsets are returned rather
      // than pointers because the vector may move as it grows.
      bytes.resize((bytes.size() + 255) / 256 * 256);
      const int64_t at = int64_t(bytes.size());
      bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
      return at;
    };
    for (const Mesh& m : meshes) {
      auto* g = new BLASGeometry;
      g->vertexCount = int64_t(m.vertices.size() / 3);
      g->triangleCount = int64_t(m.indices.size() / 3);
      g->transform = m.transform;
      g->channels[BLASGeometry::kVertices] = {append(m.vertices.data(), m.vertices.size() * 4),
                                              uint32_t(g->vertexCount), 12};
      g->channels[BLASGeometry::kTriangles] = {append(m.indices.data(), m.indices.size() * 4),
                                               uint32_t(g->triangleCount), 12};
      blas->buildOrder.append(g);
    }
    ID3D12ResourcePtr buffer = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, bytes.size());
    fillBuffer(buffer, bytes.data(), bytes.size());
    blas->perDevice[0].categoryBuffers[BLASWrapper::kVerticesAndTriangles] = buffer;
    buffers.push_back(buffer);
    // Keeps a copy of the source meshes, from which the Embree scene is made later.
    meshesOf.push_back({blas, meshes});
    return blas;
  }

  // Returns only an address, which does not keep the resource alive, so the buffer is also stored
  // in buffers until released(). Small data still gets a 256-byte buffer.
  D3D12_GPU_VIRTUAL_ADDRESS uploadBytes(const void* data, size_t size) {
    ID3D12ResourcePtr buffer = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, std::max<size_t>(size, 256));
    fillBuffer(buffer, data, size);
    buffers.push_back(buffer);
    return buffer->GetGPUVirtualAddress();
  }

  void createPipeline() {
    static const uint8_t kLibrary[] = {'Z', 'K', 'B', 'L'};
    const D3D12_EXPORT_DESC exports[] = {{u"tlasRaysRayGen", nullptr, D3D12_EXPORT_FLAG_NONE},
                                         {u"tlasRaysClosestHit", nullptr, D3D12_EXPORT_FLAG_NONE},
                                         {u"tlasRaysMiss", nullptr, D3D12_EXPORT_FLAG_NONE}};
    const D3D12_DXIL_LIBRARY_DESC library{
        {kLibrary, sizeof kLibrary}, 3, const_cast<D3D12_EXPORT_DESC*>(exports)};
    const D3D12_HIT_GROUP_DESC group{u"Tri", D3D12_HIT_GROUP_TYPE_TRIANGLES, nullptr, u"tlasRaysClosestHit",
                                     nullptr};
    D3D12_ROOT_PARAMETER srv{D3D12_ROOT_PARAMETER_TYPE_SRV, {}, D3D12_SHADER_VISIBILITY_ALL};
    globalRs = d3d12::testing::DeviceTest::serializedRootSignature(
        d3dDevice, {1, &srv, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
    // The record's descriptor-table handle, read as two words.
    D3D12_ROOT_PARAMETER handle{D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS, {}, D3D12_SHADER_VISIBILITY_ALL};
    // Register 0, space 1, two 32-bit values: the 8 bytes that the closest-hit kernel copies out
    // of its record.
    handle.Constants = {0, 1, 2};
    localRs = d3d12::testing::DeviceTest::serializedRootSignature(
        d3dDevice, {1, &handle, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE});
    const D3D12_GLOBAL_ROOT_SIGNATURE global{globalRs};
    const D3D12_LOCAL_ROOT_SIGNATURE local{localRs};
    // Only the hit group and the miss shader take the local root signature; the ray generation
    // record carries no local arguments.
    LPCWSTR associated[] = {u"Tri", u"tlasRaysMiss"};
    // The 8 attribute bytes are the two barycentric floats of a triangle hit. A recursion depth of
    // 1 is enough because only the ray generation kernel traces.
    const D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{sizeof(Payload), 8};
    const D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{1};
    // Element 4 stays empty at first: the association must point at element 3 of this same array,
    // so it can be written only once the array exists.
    D3D12_STATE_SUBOBJECT subobjects[7] = {
        {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &library},
        {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &group},
        {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &global},
        {D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &local},
        {},
        {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig},
        {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig}};
    const D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION association{&subobjects[3], 2, associated};
    subobjects[4] = {D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &association};
    const D3D12_STATE_OBJECT_DESC desc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, 7, subobjects};
    ID3D12Device5Ptr device5 = d3dDevice.as<ID3D12Device5>();
    ASSERT_TRUE(device5);
    ASSERT_EQ(device5->CreateStateObject(&desc, IID_PPV_ARGS(so.put())), S_OK);
    props = so.as<ID3D12StateObjectProperties>();
    ASSERT_TRUE(props);
  }

  // The hit-group table the wrapper writes for every structure record.
  std::vector<uint8_t> hitGroupTable(uint64_t tableStride) {
    const void* tri = props->GetShaderIdentifier(u"Tri");
    EXPECT_NE(tri, nullptr);
    // Every set and slot gets the same identifier, so picking a wrong record would still run the
    // same shader. The mistake shows up in the table handle stored behind the identifier.
    HitGroupTableView view;
    for (int s = 0; s < HitGroupTableView::kSets; ++s)
      for (uint32_t j = 0; j < TLASWrapper::kHitGroupsPerGeometry; ++j)
        view.identifiers[s][j] = static_cast<const uint8_t*>(tri);
    // The table has to reach the furthest record of any registered structure: its base plus the
    // records of all its geometries.
    uint64_t records = 0;
    for (auto it = tlas->blasRegistry().begin(); it != tlas->blasRegistry().end(); ++it)
      records = std::max<uint64_t>(
          records, it.value()->hitGroupBase +
                       TLASWrapper::kHitGroupsPerGeometry * uint64_t(it.value()->blas->buildOrder.count));
    std::vector<uint8_t> table(std::max<uint64_t>(records, 1) * kStride, 0);
    view.cpuCopy = table.data();
    view.recordStride = kStride;
    // The records take their handles from the structures' descriptor placement, so
    // writeGeometryDescriptors() has to run before this. Geometry g then gets the structure's
    // handle plus g * tableStride.
    for (auto it = tlas->blasRegistry().begin(); it != tlas->blasRegistry().end(); ++it)
      EXPECT_TRUE(tlas->writeHitGroupRecords(0, view, tableStride, *it.value()));
    return table;
  }

  std::vector<Payload> dispatch(const std::vector<uint8_t>& hitGroups) {
    // Resets every result, so an answer left from an earlier dispatch cannot pass for a new one.
    g_results.assign(g_rays.size(), Payload{});
    uint8_t raygen[kStride] = {}, miss[kStride] = {};
    // Copies the 32-byte identifier and leaves the rest of the record zero.
    std::memcpy(raygen, props->GetShaderIdentifier(u"tlasRaysRayGen"), 32);
    std::memcpy(miss, props->GetShaderIdentifier(u"tlasRaysMiss"), 32);
    D3D12_DISPATCH_RAYS_DESC d{};
    d.RayGenerationShaderRecord = {uploadBytes(raygen, kStride), kStride};
    d.MissShaderTable = {uploadBytes(miss, kStride), kStride, kStride};
    d.HitGroupTable = {uploadBytes(hitGroups.data(), hitGroups.size()), hitGroups.size(), kStride};
    d.Width = UINT(g_rays.size());
    d.Height = 1;
    d.Depth = 1;
    ID3D12GraphicsCommandList4Ptr list = direct->commandList.as<ID3D12GraphicsCommandList4>();
    // The root signature is set before the root view because setting a different one discards the
    // root arguments bound so far.
    list->SetComputeRootSignature(globalRs);
    list->SetComputeRootShaderResourceView(0,
                                           tlas->deviceResources[0].tlas.resource()->GetGPUVirtualAddress());
    list->SetPipelineState1(so);
    list->DispatchRays(&d);
    // Waits for the rays, so that g_results is complete when it is copied for the caller.
    direct->execute();
    direct->waitForIdle();
    return g_results;
  }

  // Uses fatal assertions and so must return void; the hit counts come back through the reference,
  // and callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void expectEmbreeAnswers(const std::vector<uint8_t>& hitGroups, uint64_t tableStride,
                           std::vector<int>& hitsPerInstance);

  struct BLASMeshes {
    BLASWrapper* blas;
    std::vector<Mesh> meshes;
  };
  const std::vector<Mesh>& meshes(const BLASWrapper* blas) const {
    // A structure with no stored meshes gives an empty list, which adds nothing to the Embree
    // scene.
    for (const BLASMeshes& m : meshesOf)
      if (m.blas == blas) return m.meshes;
    static const std::vector<Mesh> none;
    return none;
  }

  std::unique_ptr<TLASWrapper> tlas;
  std::vector<ID3D12ResourcePtr> buffers;
  std::vector<BLASMeshes> meshesOf;
  ID3D12RootSignaturePtr globalRs, localRs;
  ID3D12StateObjectPtr so;
  ID3D12StateObjectPropertiesPtr props;
};

// What an Embree geometry stands for in the wrapper's scene.
struct Placement {
  int32_t instanceId;
  uint32_t instanceIndex;  // the descriptor in the top-level build
  uint32_t geometryIndex;
  uint64_t tableHandle;
};

// The three barycentric weights are u, v and 1 - u - v, and one close to zero means the point is
// near an edge. For u = 0.5 and v = 0.49995 the third is 0.00005, which counts as near.
bool nearEdge(float u, float v) { return std::min({u, v, 1.0f - u - v}) < 1e-4f; }

// Traces g_rays and checks each answer against Embree on the triangles of
// every visible instance's built structures, moved by the geometry's and the
// instance's transforms; counts the hits per instance id.
void TLASRaysTest::expectEmbreeAnswers(const std::vector<uint8_t>& hitGroups, uint64_t tableStride,
                                       std::vector<int>& hitsPerInstance) {
  const std::vector<Payload> got = dispatch(hitGroups);

  RTCDevice ed = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(ed);
  std::vector<Placement> byGeomId;
  // Covers ids 0 to 5, the six instances the test adds; hitsPerInstance has the same length.
  for (int32_t id = 0; id < 6; ++id) {
    TLASWrapper::BLASRecord* owner = nullptr;
    const TLASWrapper::InstanceRecord* instance = tlas->getInstance(id, &owner);
    ASSERT_NE(instance, nullptr);
    // An instance none of whose bits pass its visibility mask cannot be hit, so it is left out of
    // the Embree scene. A mask of 0 always ends here.
    if (((instance->materialMask | 0x80) & instance->visibilityMask) == 0) continue;  // hidden
    // An instance of a structure also places that structure's children, each with a descriptor of
    // its own.
    std::vector<const TLASWrapper::BLASRecord*> group = {owner};
    for (const TLASWrapper::BLASRecord* c : owner->children) group.push_back(c);
    // Counts only built structures, because an unbuilt one has no descriptor. If the instance's
    // first descriptor is 2, the quad is 2 and its child 3.
    uint32_t entry = 0;
    for (const TLASWrapper::BLASRecord* record : group) {
      if (record->firstDescIndex < 0) continue;
      const std::vector<Mesh>& ms = meshes(record->blas);
      for (uint32_t g = 0; g < ms.size(); ++g) {
        const Mesh& m = ms[g];
        RTCGeometry geom = rtcNewGeometry(ed, RTC_GEOMETRY_TYPE_TRIANGLE);
        const size_t nv = m.vertices.size() / 3, nt = m.indices.size() / 3;
        auto* v = static_cast<float*>(
            rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, nv));
        for (size_t i = 0; i < nv; ++i) {
          const ZUtils::Vector local(m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]);
          // The geometry's own transform applies first, then the instance's. Embree gets finished
          // world-space triangles, so its distances compare directly with those of the device's
          // rays.
          const ZUtils::Vector w = instance->transform * (m.transform * local);
          v[3 * i] = w.x, v[3 * i + 1] = w.y, v[3 * i + 2] = w.z;
        }
        auto* idx = static_cast<uint32_t*>(
            rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, nt));
        std::memcpy(idx, m.indices.data(), m.indices.size() * 4);
        rtcCommitGeometry(geom);
        // Embree hands out ids from 0 upwards in a new scene. Matching the vector's size is what
        // lets a hit's geomID index byGeomId.
        EXPECT_EQ(rtcAttachGeometry(scene, geom), byGeomId.size());
        // The scene holds its own reference from the attach on, so the local one is dropped.
        rtcReleaseGeometry(geom);
        byGeomId.push_back({id, uint32_t(instance->firstDescIndex) + entry, g,
                            record->descriptorHandles[0].gpu + g * tableStride});
      }
      ++entry;
    }
  }
  rtcCommitScene(scene);

  int hits = 0, edgeCases = 0;
  hitsPerInstance.assign(6, 0);
  for (size_t i = 0; i < g_rays.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "ray " << i);
    const rt::RayDesc& r = g_rays[i];
    RTCRayHit rh{};
    rh.ray = {
        r.origin[0], r.origin[1], r.origin[2], r.tMin, r.direction[0], r.direction[1], r.direction[2], 0,
        r.tMax,      ~0u,         0,           0};
    // Embree leaves this field alone on a miss, so it must be set to the invalid id beforehand for
    // the miss to be recognised.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    rtcIntersect1(scene, &context, &rh);
    const bool embreeHit = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    const Payload& p = got[i];
    // Exactly one of the two kernels must have run; a sum of 0 means that the ray was never
    // traced.
    ASSERT_EQ(p.hit + p.missed, 1);
    if (embreeHit != bool(p.hit) ||
        (embreeHit &&
         (byGeomId[rh.hit.geomID].instanceId != int32_t(p.instanceId) ||
          byGeomId[rh.hit.geomID].geometryIndex != p.geometryIndex || rh.hit.primID != p.primitiveIndex))) {
      // Only a ray grazing an edge may land on the other side of it.
      const bool grazing = (embreeHit && nearEdge(rh.hit.u, rh.hit.v)) || (p.hit && nearEdge(p.u, p.v));
      EXPECT_TRUE(grazing) << "embree " << embreeHit << " device " << p.hit;
      // Such a ray is excused but counted, and it skips the comparisons below because the two
      // answers may concern different triangles.
      ++edgeCases;
      continue;
    }
    if (!embreeHit) continue;
    ++hits;
    const Placement& expected = byGeomId[rh.hit.geomID];
    ++hitsPerInstance[expected.instanceId];
    EXPECT_EQ(p.instanceIndex, expected.instanceIndex);
    EXPECT_EQ(p.tableHandle, expected.tableHandle);
    // tfar now holds the hit distance. The tolerance grows with it beyond 1, so a hit at 10 may
    // differ by 0.001.
    EXPECT_NEAR(p.t, rh.ray.tfar, 1e-4f * std::max(1.0f, rh.ray.tfar));
    EXPECT_NEAR(p.u, rh.hit.u, 1e-3f);
    EXPECT_NEAR(p.v, rh.hit.v, 1e-3f);
  }
  rtcReleaseScene(scene);
  rtcReleaseDevice(ed);

  // Keeps the comparison from passing on empty space or on excuses: of 8192 rays more than 819
  // must hit, and fewer than 40 may be edge cases.
  EXPECT_GT(hits, int(g_rays.size()) / 10);
  EXPECT_LT(edgeCases, int(g_rays.size()) / 200);
}

TEST_F(TLASRaysTest, RaysAnswerLikeEmbreeOnTheTransformedTriangles) {
  Mesh lifted = fanMesh(12, 1.2f);
  // Turns the fan by about 30 degrees and shifts it, so that one geometry of the pair has a
  // transform of its own beneath the instance's.
  lifted.transform = affine({0.866f, 0.5f, 0}, {-0.5f, 0.866f, 0}, {0, 0, 1}, {0.3f, 0, 0.5f});
  BLASWrapper* quad = blasOf("quad", {quadMesh(1, 0)});
  BLASWrapper* child = blasOf("quad child", {quadMesh(0.4f, 0.3f)}, quad);
  BLASWrapper* pair = blasOf("grid and fan", {gridMesh(8, 1.5f), lifted});
  // Forty units wide and placed at z = 8, in front of the others as seen from the origin. If it
  // were built into the scene by mistake, it would block the front rays.
  BLASWrapper* unbuilt = blasOf("never built", {quadMesh(20, 0)});

  const ZUtils::Transform placements[] = {
      affine({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-3, 0, 10}),
      rotationY(0.7f, 1.5f, {3, 0.5f, 12}),
      affine({2, 0, 0}, {0.3f, 0.5f, 0}, {0, 0, 1}, {0, 0, 16}),  // sheared, non-uniform
      affine({0.9f, 0, 0}, {0, 0.9f, 0.2f}, {0, -0.2f, 0.9f}, {0, 3, 11}),
      affine({-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -3, 11}),  // mirrored
      affine({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 8}),
  };
  BLASWrapper* const placed[] = {quad, quad, quad, pair, pair, unbuilt};
  // Ids must come out as 0 to 5 in this order, since the checks below refer to instances by
  // number.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(tlas->addInstance(placed[i], &placements[i], 0), i);

  ZUtils::Table<BLASWrapper*> build;
  for (BLASWrapper* b : {quad, child, pair}) build.append(b);
  ZUtils::ErrorCode error;
  tlas->buildAndCompactBLASes(error, build);
  ASSERT_FALSE(error);
  ASSERT_TRUE(tlas->scheduleBuildTLAS());
  EXPECT_EQ(tlas->instanceDescCount, 3 * 2 + 2);  // the quad group has two built structures

  // The five geometries need 135 descriptors at 27 each, well within 1024.
  const D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1024,
                                            D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  ID3D12DescriptorHeapPtr heap;
  ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(heap.put())), S_OK);
  PlacingWriter writer;
  // Gives the structures the table handles that hitGroupTable() then copies into the records.
  tlas->writeGeometryDescriptors(0, heap, 0, writer);
  const uint64_t tableStride =
      27ull * d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  ASSERT_NO_FATAL_FAILURE(createPipeline());
  const std::vector<uint8_t> hitGroups = hitGroupTable(tableStride);

  // Camera rays from the front and from behind over the whole scene.
  g_rays.clear();
  constexpr int kGrid = 64;
  for (int side = 0; side < 2; ++side)
    for (int y = 0; y < kGrid; ++y)
      for (int x = 0; x < kGrid; ++x) {
        // The uneven offsets keep rays off the scene's centre lines, where many would graze edges;
        // the columns nearest x = 0 pass at about -0.118 and 0.069.
        const float px = -6.0f + 12.0f * (float(x) + 0.37f) / kGrid;
        const float py = -5.0f + 10.0f * (float(y) + 0.61f) / kGrid;
        const float oz = side ? 30.0f : 0.0f, dz = side ? -1.0f : 1.0f;
        // Front rays fan out from the origin and pass through (px, py) at z = 12; those from
        // behind start at (px, py, 30) with the same slopes. The directions are not normalised: dz
        // is 1 or -1, so t equals the distance along z.
        const float dx = px / 12.0f, dy = py / 12.0f;
        g_rays.push_back({{side ? px : 0.0f, side ? py : 0.0f, oz}, 0.0f, {dx, dy, dz}, 1000.0f});
      }
  std::vector<int> hitsPerInstance;
  ASSERT_NO_FATAL_FAILURE(expectEmbreeAnswers(hitGroups, tableStride, hitsPerInstance));
  // The rays saw every placed structure; only the unbuilt one stays dark.
  for (int id = 0; id < 5; ++id) EXPECT_GT(hitsPerInstance[id], 0) << "instance " << id;
  EXPECT_EQ(hitsPerInstance[5], 0);

  // The per-frame path: one instance moves, another is hidden.
  const ZUtils::Transform moved = rotationY(-0.4f, 1.2f, {-2, 1, 9});
  // Changing the transform is not enough: the setter's result goes to markInstanceDirty(), which
  // is what leaves work for the update.
  tlas->markInstanceDirty(0, tlas->setInstanceTransform(tlas->getInstance(0), 0, moved));
  // Hides instance 3, which shares its structure with instance 4. The hits still expected on 4
  // show that only the one instance is affected.
  tlas->modifyInstanceFlags(3, 0, 0);
  EXPECT_TRUE(tlas->scheduleUpdateTLASAndInstanceData());
  // The same hit-group table still fits, because only instances changed and no structure or
  // descriptor table moved.
  ASSERT_NO_FATAL_FAILURE(expectEmbreeAnswers(hitGroups, tableStride, hitsPerInstance));
  EXPECT_GT(hitsPerInstance[0], 0);
  EXPECT_EQ(hitsPerInstance[3], 0);
  EXPECT_GT(hitsPerInstance[4], 0);
  EXPECT_EQ(validationMessages(), 0u);
}

}  // namespace
}  // namespace zvdx
