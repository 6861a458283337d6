// DispatchRays on the software device with a trivial closest-hit kernel, on a
// real mesh instanced to about 1.7 million triangles, against direct Embree
// loops (native instancing, rtcIntersect1) over the same rays with the same
// scheduling. Primary rays come from a camera looking at the scene, in 4 x 4 tiles; incoherent
// rays start anywhere in its bounds in random directions. The device's bottom
// level is built as the renderer builds a static one (blas_wrapper_build.cpp:
// the build flags ALLOW_COMPACTION and PREFER_FAST_TRACE, every geometry
// NO_DUPLICATE_ANYHIT_INVOCATION and not opaque), its top level without flags.
// The reference is plain Embree (default scene flags) at the build quality the
// engine gives that tree (embree_scene_config.h; `tree`: 0 low, 1 medium,
// 2 high): `embree_Mrays_per_s` and `vs_embree`, the measured rate over it.
// Beside it: plain Embree at each quality (`low_`, `medium_`, `high_Mrays_per_s`
// and `vs_low`, `vs_medium`, `vs_high`) and Embree with the engine's own scene
// flags (`configured_Mrays_per_s`, `vs_configured`). Each iteration is a round
// that runs every reference and then the measured path; rates are medians over
// the rounds and each ratio the median of the rounds' ratios, so load from
// elsewhere on the machine falls on both sides of each. `same_hits` is 1 when
// every ray of every round hit at the same distance as in Embree built the
// engine's way, or missed there too.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/d3d12_raytracing_device.h"
#include "platform/d3d12/engine/executor.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/raytracing/acceleration_structure.h"
#include "platform/d3d12/raytracing/embree_scene_config.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "platform/d3d12/raytracing/top_level_structure.h"

namespace {

using namespace d3d12;

constexpr const char* kModel =
    "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
constexpr int kInstances = 14;  // x 121,496 triangles
constexpr uint32_t kImage = 1024;
constexpr uint32_t kRays = kImage * kImage;
constexpr uint32_t kTile = 4, kTileRays = kTile * kTile;
// A static bottom level as the renderer builds it (blas_wrapper_build.cpp).
constexpr D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS kBottomLevelFlags =
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS(
        D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_COMPACTION |
        D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE);
constexpr D3D12_RAYTRACING_GEOMETRY_FLAGS kGeometryFlags =
    D3D12_RAYTRACING_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION;

// --- kernels -------------------------------------------------------------------------

const rt::RayDesc* g_rays = nullptr;
// The kernels are plain functions with no buffer binding for rays or results, so they reach both
// through these globals. runDispatch points g_rays at the chosen set before each dispatch; g_hitT
// is set once to Bench::hitT, which therefore must not be reallocated.
float* g_hitT = nullptr;

// The payload is a single float: the hit distance here, -1 in `miss`. The direct Embree loops
// write the same two kinds of value, which lets results be compared byte by byte.
void closestHit(const rt::HitState& h, void* payload, rt::ShaderContext&) {
  *static_cast<float*>(payload) = h.rayTCurrent;
}
void miss(const rt::RayState&, void* payload, rt::ShaderContext&) { *static_cast<float*>(payload) = -1.0f; }
// The top level at t0, resolved once per dispatch.
struct RayGenState {
  uint64_t tlas;
};
void rayGenSetup(const engine::BindingContext& b, void* state) {
  static_cast<RayGenState*>(state)->tlas = b.shaderResource(0, 0).gpuAddress;
}
void rayGen(rt::ShaderContext& c) {
  const engine::Uint3 i = c.launchIndex();
  // The launch index only serves as a linear position in the ray array, whose order already holds
  // the tiles: launch (5, 2) takes ray 5 + 2 * 1024 = 2053, which in the primary set belongs to
  // pixel (513, 1).
  const size_t k = i.x + size_t(c.launchDimensions().x) * i.y;
  float t = 0;
  c.traceRay(c.stateAs<RayGenState>().tlas, {}, g_rays[k], &t);
  g_hitT[k] = t;
}
// Handles a whole range of launches, cut into batches of 256 rays, sixteen tiles; `min` shortens
// the last batch when the range is no multiple of 256. The payload of ray b + i is g_hitT[b + i]
// itself, with a stride of one float, so the hit and miss kernels write the results in place and
// nothing is copied afterwards.
void rayGenPackets(const rt::LaunchRange& r, rt::ShaderContext& c) {
  const uint64_t tlas = c.stateAs<RayGenState>().tlas;
  constexpr uint64_t kBatch = 256;
  for (uint64_t b = r.begin; b < r.end; b += kBatch) {
    const uint64_t n = std::min(kBatch, r.end - b);
    c.traceRays(tlas, {}, std::span(g_rays + b, n), g_hitT + b, sizeof(float));
  }
}

// The two ray generation kernels share setup and state and differ in which entry they fill: one
// launch at a time here, a range of launches in the next. The name strings must match the exports
// and shader identifiers used in makeDevice.
const rt::RayGenerationKernel kRayGen{"benchRayGen", sizeof(RayGenState), &rayGenSetup, &rayGen, nullptr};
const rt::RayGenerationKernel kRayGenPackets{"benchRayGenPackets", sizeof(RayGenState), &rayGenSetup, nullptr,
                                             &rayGenPackets};
const rt::ClosestHitKernel kClosestHit{"benchClosestHit", 0, nullptr, &closestHit};
const rt::MissKernel kMiss{"benchMiss", 0, nullptr, &miss};

void registerKernels(engine::KernelRegistry& r) {
  rt::registerRayTracingKernel(r, kRayGen);
  rt::registerRayTracingKernel(r, kRayGenPackets);
  rt::registerRayTracingKernel(r, kClosestHit);
  rt::registerRayTracingKernel(r, kMiss);
}

// --- the scene -------------------------------------------------------------------------

struct Mesh {
  std::vector<float> vertices;  // xyz
  std::vector<uint32_t> indices;
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
};

Mesh loadMesh() {
  Mesh m;
  Assimp::Importer importer;
  // Pre-transforming bakes the node transforms into the vertices, so the meshes can be joined into
  // one without walking the node tree. The importer owns the scene and frees it on return, hence
  // the copies. An unreadable model gives an empty mesh, which the Bench constructor tests for.
  const aiScene* s = importer.ReadFile(
      kModel, aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_JoinIdenticalVertices);
  if (!s) return m;
  for (unsigned i = 0; i < s->mNumMeshes; ++i) {
    const aiMesh* a = s->mMeshes[i];
    // Each source mesh numbers its vertices from zero. If 100 vertices are already stored, its
    // index 5 becomes 105.
    const uint32_t base = uint32_t(m.vertices.size() / 3);
    for (unsigned v = 0; v < a->mNumVertices; ++v) {
      const float p[3] = {a->mVertices[v].x, a->mVertices[v].y, a->mVertices[v].z};
      for (int k = 0; k < 3; ++k) {
        m.vertices.push_back(p[k]);
        m.lo[k] = std::min(m.lo[k], p[k]);
        m.hi[k] = std::max(m.hi[k], p[k]);
      }
    }
    // Triangulation leaves points and lines as they are; they are dropped, as the buffers hold
    // triangles only.
    for (unsigned f = 0; f < a->mNumFaces; ++f)
      if (a->mFaces[f].mNumIndices == 3)
        for (int k = 0; k < 3; ++k) m.indices.push_back(base + a->mFaces[f].mIndices[k]);
  }
  return m;
}

// Instances on a wall of 3 columns, a little apart.
void instanceTransform(const Mesh& m, int i, float out[3][4]) {
  // `out` is a pointer here, so the size has to be spelled out. The result is a row-major 3 x 4
  // matrix: identity plus a translation of 1.05 mesh extents per step. Instance 13 lands in column
  // 1 of row 4; that fifth row holds only two of the fourteen.
  std::memset(out, 0, sizeof(float) * 12);
  out[0][0] = out[1][1] = out[2][2] = 1.0f;
  out[0][3] = float(i % 3) * (m.hi[0] - m.lo[0]) * 1.05f;
  out[1][3] = float(i / 3) * (m.hi[1] - m.lo[1]) * 1.05f;
}

// Everything the benchmarks share, built once in the order the constructor gives: mesh, rays,
// result array, kernels, device, Embree. All traced paths write their distances into the one
// `hitT`, so a caller who needs a result after the next run has to copy it first.
struct Bench {
  Mesh mesh;
  float lo[3], hi[3];
  std::vector<rt::RayDesc> primary, incoherent;
  std::vector<float> hitT;

  // The device.
  ID3D12Device5Ptr device;
  ID3D12CommandQueuePtr queue;
  ID3D12CommandAllocatorPtr allocator;
  ID3D12GraphicsCommandList4Ptr list;
  ID3D12FencePtr fence;
  UINT64 fenceValue = 0;
  // Keeps all created buffers alive. The rest of the code passes them around as bare GPU
  // addresses, which hold no reference.
  std::vector<ID3D12ResourcePtr> buffers;
  ID3D12RootSignaturePtr globalRs;
  ID3D12StateObjectPtr so;
  D3D12_GPU_VIRTUAL_ADDRESS tlas = 0;
  D3D12_DISPATCH_RAYS_DESC dispatch{}, dispatchPackets{};

  // Embree directly: plain at each build quality, and as the engine configures it.
  struct EmbreeScenes {
    RTCScene top = nullptr, bottom = nullptr;
  };
  RTCDevice embree = nullptr;
  EmbreeScenes plain[3], configured;  // plain by RTCBuildQuality: low, medium, high
  RTCBuildQuality treeQuality = RTC_BUILD_QUALITY_MEDIUM;
  const engine::Executor* executor = nullptr;  // the pool DispatchRays runs on

  bool ok = false;

  Bench() {
    mesh = loadMesh();
    if (mesh.indices.empty()) return;
    makeRays();
    hitT.resize(kRays);
    g_hitT = hitT.data();
    // The kernels have to be registered before makeDevice, whose state object refers to them by
    // name.
    engine::KernelRegistry::global().addModule("bench-dispatch-rays", &registerKernels);
    ok = makeDevice() && makeEmbree();
  }

  ~Bench() {
    for (EmbreeScenes* e : {&plain[0], &plain[1], &plain[2], &configured}) {
      if (e->top) rtcReleaseScene(e->top);
      if (e->bottom) rtcReleaseScene(e->bottom);
    }
    if (embree) rtcReleaseDevice(embree);
  }

  void makeRays() {
    for (int k = 0; k < 3; ++k) lo[k] = 1e30f, hi[k] = -1e30f;
    for (int i = 0; i < kInstances; ++i) {
      float t[3][4];
      instanceTransform(mesh, i, t);
      for (int k = 0; k < 3; ++k) {
        // Adding the translation alone is enough because the instance transforms neither rotate
        // nor scale.
        lo[k] = std::min(lo[k], mesh.lo[k] + t[k][3]);
        hi[k] = std::max(hi[k], mesh.hi[k] + t[k][3]);
      }
    }
    const float centre[3] = {0.5f * (lo[0] + hi[0]), 0.5f * (lo[1] + hi[1]), 0.5f * (lo[2] + hi[2])};
    // Directions below reach 0.6 to either side per unit of depth, so at a distance of extent /
    // 1.1 the view is 1.2 / 1.1, about 1.09, extents wide: the wall fits with a small margin.
    const float extent = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    // Camera in front of the wall, looking down -z, the wall filling the view.
    const float eye[3] = {centre[0], centre[1], hi[2] + extent / 1.1f};
    // Pixels go in 4 x 4 tiles, row by row inside a tile: a packet of 16 is a tile, as a
    // renderer tracing packets of primary rays would form them, not a strip of one row.
    for (uint32_t k = 0; k < kRays; ++k) {
      // Ray 21 is in tile 1 at position 5, which gives x = 4 + 1 = 5 and y = 0 + 1 = 1. A row has
      // 256 tiles, so tile 256 starts at y = 4.
      const uint32_t tile = k / kTileRays, inTile = k % kTileRays;
      const uint32_t x = (tile % (kImage / kTile)) * kTile + inTile % kTile;
      const uint32_t y = (tile / (kImage / kTile)) * kTile + inTile / kTile;
      // The half samples pixel centres. v is flipped because pixel rows run downwards while y
      // points up.
      const float u = (x + 0.5f) / kImage - 0.5f, v = 0.5f - (y + 0.5f) / kImage;
      float d[3] = {u * 1.2f, v * 1.2f, -1.0f};
      const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      primary.push_back({{eye[0], eye[1], eye[2]}, 0.0f, {d[0] / len, d[1] / len, d[2] / len}, 1e30f});
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), sym(-1.0f, 1.0f);
    while (incoherent.size() < kRays) {
      float d[3] = {sym(rng), sym(rng), sym(rng)};
      const float len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      // Points outside the unit ball are rejected, as normalizing points of the whole cube would
      // favour its corners. Points very near the centre go too, since dividing by their tiny
      // length would be inaccurate.
      if (len2 > 1.0f || len2 < 1e-4f) continue;
      const float len = std::sqrt(len2);
      rt::RayDesc r{{lo[0] + unit(rng) * (hi[0] - lo[0]), lo[1] + unit(rng) * (hi[1] - lo[1]),
                     lo[2] + unit(rng) * (hi[2] - lo[2])},
                    0.0f,
                    {d[0] / len, d[1] / len, d[2] / len},
                    1e30f};
      incoherent.push_back(r);
    }
  }

  // Returns a bare pointer that stays valid because `buffers` keeps a reference. Sizes below 256
  // bytes are raised to 256.
  ID3D12Resource* buffer(D3D12_HEAP_TYPE type, UINT64 size, D3D12_RESOURCE_FLAGS flags,
                         D3D12_RESOURCE_STATES state) {
    const D3D12_HEAP_PROPERTIES heap{type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
    const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_BUFFER,
                                   0,
                                   std::max<UINT64>(size, 256),
                                   1,
                                   1,
                                   1,
                                   DXGI_FORMAT_UNKNOWN,
                                   {1, 0},
                                   D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                   flags};
    ID3D12ResourcePtr r;
    if (device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                        IID_PPV_ARGS(r.put())) != S_OK)
      return nullptr;
    buffers.push_back(r);
    return r;
  }
  // Copies the data into an upload buffer, so the source may go away on return; makeDevice relies
  // on this for its local instance and shader tables. Upload heaps require the generic-read state.
  D3D12_GPU_VIRTUAL_ADDRESS upload(const void* data, size_t bytes) {
    ID3D12Resource* r =
        buffer(D3D12_HEAP_TYPE_UPLOAD, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
    void* p = nullptr;
    r->Map(0, nullptr, &p);
    std::memcpy(p, data, bytes);
    r->Unmap(0, nullptr);
    return r->GetGPUVirtualAddress();
  }
  // Only records the build; the structure exists once `execute` has run. The returned address is
  // usable earlier because it is that of the destination buffer, which lets the instance
  // descriptions name the bottom level while its build is still pending. The scratch buffer also
  // stays in `buffers`, as it is needed until the list has run.
  D3D12_GPU_VIRTUAL_ADDRESS build(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in) {
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
    device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &info);
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC d{};
    d.DestAccelerationStructureData = buffer(D3D12_HEAP_TYPE_DEFAULT, info.ResultDataMaxSizeInBytes,
                                             D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                             D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE)
                                          ->GetGPUVirtualAddress();
    d.Inputs = in;
    d.ScratchAccelerationStructureData =
        buffer(D3D12_HEAP_TYPE_DEFAULT, info.ScratchDataSizeInBytes,
               D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS)
            ->GetGPUVirtualAddress();
    list->BuildRaytracingAccelerationStructure(&d, 0, nullptr);
    return d.DestAccelerationStructureData;
  }
  void execute() {
    list->Close();
    ID3D12CommandList* lists[] = {list.get()};
    queue->ExecuteCommandLists(1, lists);
    queue->Signal(fence, ++fenceValue);
    // With a null event the call blocks until the fence reaches the value. The allocator may only
    // be reset once the submitted work is finished, so this wait has to come first. The list is
    // left open for the next recording.
    fence->SetEventOnCompletion(fenceValue, nullptr);
    allocator->Reset();
    list->Reset(allocator, nullptr);
  }

  bool makeDevice() {
    ID3D12DevicePtr d;
    if (D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(d.put())) != S_OK) return false;
    device = d.as<ID3D12Device5>();
    const D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    device->CreateCommandQueue(&qd, IID_PPV_ARGS(queue.put()));
    device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.put()));
    ID3D12GraphicsCommandListPtr l;
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_PPV_ARGS(l.put()));
    list = l.as<ID3D12GraphicsCommandList4>();
    device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.put()));

    D3D12_RAYTRACING_GEOMETRY_DESC g{};
    g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    g.Flags = kGeometryFlags;
    g.Triangles = {0,
                   DXGI_FORMAT_R32_UINT,
                   DXGI_FORMAT_R32G32B32_FLOAT,
                   UINT(mesh.indices.size()),
                   UINT(mesh.vertices.size() / 3),
                   upload(mesh.indices.data(), mesh.indices.size() * 4),
                   {upload(mesh.vertices.data(), mesh.vertices.size() * 4), 12}};
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS bottomIn{};
    bottomIn.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    bottomIn.Flags = kBottomLevelFlags;
    bottomIn.NumDescs = 1;
    bottomIn.pGeometryDescs = &g;
    const D3D12_GPU_VIRTUAL_ADDRESS blas = build(bottomIn);
    // Value-initialized, so fields not set below are zero, including the hit group offset: all
    // instances use the one hit record. A full mask lets each of them be hit by a ray with
    // whatever non-zero mask.
    std::vector<D3D12_RAYTRACING_INSTANCE_DESC> instances(kInstances);
    for (int i = 0; i < kInstances; ++i) {
      instanceTransform(mesh, i, instances[i].Transform);
      instances[i].InstanceID = i;
      instances[i].InstanceMask = 0xFF;
      instances[i].AccelerationStructure = blas;
    }
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS topIn{};
    topIn.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    topIn.NumDescs = kInstances;
    topIn.InstanceDescs = upload(instances.data(), instances.size() * sizeof instances[0]);
    tlas = build(topIn);
    execute();

    // One root descriptor with register and space zero, the slot rayGenSetup reads.
    D3D12_ROOT_PARAMETER srv{D3D12_ROOT_PARAMETER_TYPE_SRV, {}, D3D12_SHADER_VISIBILITY_ALL};
    const D3D12_ROOT_SIGNATURE_DESC rsd{1, &srv, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
    ID3DBlobPtr blob;
    D3D12SerializeRootSignature(&rsd, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), nullptr);
    device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                IID_PPV_ARGS(globalRs.put()));

    static constexpr uint8_t kLibrary[] = {'Z', 'K', 'B', 'L'};
    D3D12_EXPORT_DESC exports[] = {{u"benchRayGen", nullptr, D3D12_EXPORT_FLAG_NONE},
                                   {u"benchRayGenPackets", nullptr, D3D12_EXPORT_FLAG_NONE},
                                   {u"benchClosestHit", nullptr, D3D12_EXPORT_FLAG_NONE},
                                   {u"benchMiss", nullptr, D3D12_EXPORT_FLAG_NONE}};
    const D3D12_DXIL_LIBRARY_DESC library{{kLibrary, sizeof kLibrary}, 4, exports};
    const D3D12_HIT_GROUP_DESC group{u"Hit", D3D12_HIT_GROUP_TYPE_TRIANGLES, nullptr, u"benchClosestHit",
                                     nullptr};
    const D3D12_GLOBAL_ROOT_SIGNATURE global{globalRs};
    // The payload is one float, 4 bytes, and the attributes are the two barycentrics, 8 bytes. A
    // recursion depth of 1 suffices because the hit and miss kernels trace no further rays.
    const D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{4, 8};
    const D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{1};
    const D3D12_STATE_SUBOBJECT subobjects[] = {
        {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &library},
        {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &group},
        {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &global},
        {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig},
        {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig}};
    const D3D12_STATE_OBJECT_DESC sod{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, 5, subobjects};
    if (device->CreateStateObject(&sod, IID_PPV_ARGS(so.put())) != S_OK) return false;
    ID3D12StateObjectPropertiesPtr props = so.as<ID3D12StateObjectProperties>();

    // Records 64 bytes apart: ray generation (single, packets), miss, hit group.
    std::vector<std::byte> table(4 * 64);
    const char16_t* names[] = {u"benchRayGen", u"benchRayGenPackets", u"benchMiss", u"Hit"};
    // An identifier takes 32 bytes; the rest of each record stays zero, as there are no local root
    // arguments. The 64-byte spacing lets each record start a table of its own, since D3D12
    // requires table starts aligned to 64.
    for (int i = 0; i < 4; ++i) std::memcpy(table.data() + 64 * i, props->GetShaderIdentifier(names[i]), 32);
    const D3D12_GPU_VIRTUAL_ADDRESS t = upload(table.data(), table.size());
    dispatch.RayGenerationShaderRecord = {t, 64};
    dispatch.MissShaderTable = {t + 128, 64, 64};
    dispatch.HitGroupTable = {t + 192, 64, 64};
    dispatch.Width = kImage;
    dispatch.Height = kImage;
    dispatch.Depth = 1;
    dispatchPackets = dispatch;
    dispatchPackets.RayGenerationShaderRecord = {t + 64, 64};
    return true;
  }

  bool makeEmbree() {
    embree = rtcNewDevice(nullptr);
    // The flags go through the engine's own function, so the configured scene and the choice of
    // reference quality follow the engine when its mapping changes.
    const rt::EmbreeSceneConfig bottom = rt::bottomLevelSceneConfig(kBottomLevelFlags);
    treeQuality = bottom.quality;
    for (RTCBuildQuality q : {RTC_BUILD_QUALITY_LOW, RTC_BUILD_QUALITY_MEDIUM, RTC_BUILD_QUALITY_HIGH})
      plain[q] = embreeScenes({RTC_SCENE_FLAG_NONE, q}, {});
    configured = embreeScenes(bottom, rt::topLevelSceneConfig(rt::BuildFlag::None));
    executor = &deviceExecutor();
    return plain[0].top && plain[1].top && plain[2].top && configured.top;
  }

  EmbreeScenes embreeScenes(const rt::EmbreeSceneConfig& bottomConfig,
                            const rt::EmbreeSceneConfig& topConfig) {
    EmbreeScenes e;
    e.bottom = rtcNewScene(embree);
    rtcSetSceneFlags(e.bottom, bottomConfig.flags);
    rtcSetSceneBuildQuality(e.bottom, bottomConfig.quality);
    RTCGeometry g = rtcNewGeometry(embree, RTC_GEOMETRY_TYPE_TRIANGLE);
    // The buffers are shared, not copied: Embree reads the mesh's own arrays, which must stay in
    // place and unchanged while the scenes exist. Both strides are 12 bytes, three floats or three
    // indices.
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, mesh.vertices.data(), 0, 12,
                               mesh.vertices.size() / 3);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, mesh.indices.data(), 0, 12,
                               mesh.indices.size() / 3);
    rtcCommitGeometry(g);
    rtcAttachGeometry(e.bottom, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(e.bottom);
    e.top = rtcNewScene(embree);
    rtcSetSceneFlags(e.top, topConfig.flags);
    rtcSetSceneBuildQuality(e.top, topConfig.quality);
    for (int i = 0; i < kInstances; ++i) {
      // All instances refer to the one bottom scene, which is why it is committed before the top
      // is built over it.
      RTCGeometry inst = rtcNewGeometry(embree, RTC_GEOMETRY_TYPE_INSTANCE);
      rtcSetGeometryInstancedScene(inst, e.bottom);
      float m[3][4];
      instanceTransform(mesh, i, m);
      rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, m);
      rtcCommitGeometry(inst);
      rtcAttachGeometry(e.top, inst);
      rtcReleaseGeometry(inst);
    }
    rtcCommitScene(e.top);
    return e;
  }

  // Resetting the list in `execute` clears its state, so root signature, address and pipeline are
  // set again for each dispatch. The root signature comes first, because setting it discards root
  // arguments. A timed run thus includes recording, submitting and waiting.
  void runDispatch(const std::vector<rt::RayDesc>& rays, bool packets) {
    g_rays = rays.data();
    list->SetComputeRootSignature(globalRs);
    list->SetComputeRootShaderResourceView(0, tlas);
    list->SetPipelineState1(so);
    list->DispatchRays(packets ? &dispatchPackets : &dispatch);
    execute();
  }

  // The engine's traceRay on the same structure without the device around it.
  struct Programs final : rt::RayDispatcher {
    // As the device's dispatcher says for a pipeline without any-hit programs.
    bool mayRunAnyHit() const override { return false; }
    void closestHit(const rt::HitState& h, void* payload) override {
      *static_cast<float*>(payload) = h.rayTCurrent;
    }
    void miss(uint32_t, const rt::RayState&, void* payload) override {
      *static_cast<float*>(payload) = -1.0f;
    }
  };
  void runEngine(const std::vector<rt::RayDesc>& rays) {
    const std::shared_ptr<rt::AccelerationStructure> s = Device::from(device.get())->raytracing().find(tlas);
    executor->parallelFor(rays.size(), 1, [&](uint64_t begin, uint64_t end, int) {
      Programs programs;
      for (uint64_t k = begin; k < end; ++k) rt::traceRay(s.get(), {}, rays[k], &hitT[k], programs);
    });
  }

  void runEmbree(RTCScene top, const std::vector<rt::RayDesc>& rays) {
    executor->parallelFor(rays.size(), 1, [&](uint64_t begin, uint64_t end, int) {
      RTCIntersectContext ctx;
      rtcInitIntersectContext(&ctx);
      for (uint64_t k = begin; k < end; ++k) {
        const rt::RayDesc& r = rays[k];
        RTCRayHit rh;
        // Initialized by position, in the order of RTCRay: origin, tnear, direction, time, tfar,
        // mask, id, flags. The time of 0 sits between direction and tfar.
        rh.ray = {r.origin[0],
                  r.origin[1],
                  r.origin[2],
                  r.tMin,
                  r.direction[0],
                  r.direction[1],
                  r.direction[2],
                  0.0f,
                  r.tMax,
                  ~0u,
                  0,
                  0};
        // A miss leaves the ids untouched, so this preset value is what the miss test below looks
        // for. On a hit tfar has been shortened to the hit distance.
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(top, &ctx, &rh);
        hitT[k] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1.0f : rh.ray.tfar;
      }
    });
  }
};

Bench& bench() {
  // Constructed on the first call, so model loading and builds happen once, before the first timed
  // round.
  static Bench b;
  return b;
}

// Takes a copy to sort, leaving the caller's rounds in order. With 15 rounds the result is the
// eighth smallest; an even count averages the middle two and an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Each iteration is a round: the direct Embree loops, then the measured path over the
// same rays (see the top of the file).
template <class Run>
void compareWithEmbree(benchmark::State& state, Run&& run) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("the model or the device is missing");
  const std::vector<rt::RayDesc>& rays = state.range(0) ? b.incoherent : b.primary;
  using Clock = std::chrono::steady_clock;
  auto timed = [](auto&& body) {
    const auto t0 = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  static const char* const kNames[] = {"low", "medium", "high", "configured"};
  std::vector<double> seconds, referenceSeconds[4], ratios[4];
  std::vector<float> expected;
  bool same = true;
  int hits = 0;
  for (auto _ : state) {
    double round[4];
    for (int q = 0; q < 3; ++q) round[q] = timed([&] { b.runEmbree(b.plain[q].top, rays); });
    round[3] = timed([&] { b.runEmbree(b.configured.top, rays); });
    // Taken right after the configured scene, the last to write hitT, because that is the tree
    // same_hits refers to. Moving this line or reordering the runs would compare against another
    // tree.
    expected = b.hitT;
    const double s = timed([&] { run(b, rays); });
    // A byte comparison, so distances must agree to the last bit; one differing ray in one round
    // clears the flag for good.
    same = same && std::memcmp(expected.data(), b.hitT.data(), expected.size() * sizeof(float)) == 0;
    seconds.push_back(s);
    for (int k = 0; k < 4; ++k) {
      referenceSeconds[k].push_back(round[k]);
      // Reference time over measured time equals the measured rate over the reference rate: 30 ms
      // against 40 ms gives 0.75, slower than Embree.
      ratios[k].push_back(round[k] / s);
    }
    state.SetIterationTime(s);
  }
  hits = int(std::count_if(b.hitT.begin(), b.hitT.end(), [](float t) { return t > 0; }));
  const double n = double(rays.size());
  state.SetItemsProcessed(int64_t(rays.size()) * state.iterations());
  state.counters["Mrays_per_s"] = n / median(seconds) * 1e-6;
  for (int k = 0; k < 4; ++k) {
    state.counters[std::string(kNames[k]) + "_Mrays_per_s"] = n / median(referenceSeconds[k]) * 1e-6;
    state.counters[std::string("vs_") + kNames[k]] = median(ratios[k]);
  }
  // Low, medium and high are 0, 1 and 2 in Embree, so the quality indexes the first three entries
  // directly. The order of kNames and of `round` has to stay the same.
  state.counters["embree_Mrays_per_s"] = n / median(referenceSeconds[b.treeQuality]) * 1e-6;
  state.counters["vs_embree"] = median(ratios[b.treeQuality]);
  state.counters["tree"] = double(b.treeQuality);
  state.counters["same_hits"] = same;
  state.counters["hit_fraction"] = double(hits) / n;
}

void BM_DispatchRays(benchmark::State& state) {
  const bool packets = state.range(1) != 0;
  compareWithEmbree(state,
                    [&](Bench& b, const std::vector<rt::RayDesc>& rays) { b.runDispatch(rays, packets); });
}

// The engine's traceRay alone, to tell its cost from the device's.
void BM_EngineTraceRay(benchmark::State& state) {
  compareWithEmbree(state, [](Bench& b, const std::vector<rt::RayDesc>& rays) { b.runEngine(rays); });
}

// Plain Embree loops on the device's own top-level scene, single rays and packets of 4, 8
// and 16 (`width`): what the device's trees give before any of its own work per ray.
template <int W, class RayHitW>
void devicePackets(Bench& b, RTCScene top, const std::vector<rt::RayDesc>& rays) {
  // Rays beyond the last full packet would be left out; 1024 * 1024 divides by 4, 8 and 16, so
  // there are none.
  b.executor->parallelFor(rays.size() / W, 1, [&](uint64_t begin, uint64_t end, int) {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    ctx.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    for (uint64_t p = begin; p < end; ++p) {
      // Embree wants packets and masks aligned to their width, and 64 bytes covers the widest, 16
      // lanes of 4 bytes.
      alignas(64) RayHitW rh;
      alignas(64) int valid[W];
      for (int i = 0; i < W; ++i) {
        const rt::RayDesc& r = rays[p * W + i];
        valid[i] = -1;
        rh.ray.org_x[i] = r.origin[0];
        rh.ray.org_y[i] = r.origin[1];
        rh.ray.org_z[i] = r.origin[2];
        rh.ray.dir_x[i] = r.direction[0];
        rh.ray.dir_y[i] = r.direction[1];
        rh.ray.dir_z[i] = r.direction[2];
        rh.ray.tnear[i] = r.tMin;
        rh.ray.tfar[i] = r.tMax;
        rh.ray.time[i] = 0;
        rh.ray.mask[i] = ~0u;
        rh.ray.id[i] = 0;
        rh.ray.flags[i] = 0;
        rh.hit.geomID[i] = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0][i] = RTC_INVALID_GEOMETRY_ID;
      }
      // The choice is made at compile time because each call accepts only the packet type of its
      // own width; a plain `if` would not compile.
      if constexpr (W == 4)
        rtcIntersect4(valid, top, &ctx, &rh);
      else if constexpr (W == 8)
        rtcIntersect8(valid, top, &ctx, &rh);
      else
        rtcIntersect16(valid, top, &ctx, &rh);
      for (int i = 0; i < W; ++i)
        b.hitT[p * W + i] = rh.hit.geomID[i] == RTC_INVALID_GEOMETRY_ID ? -1.0f : rh.ray.tfar[i];
    }
  });
}

void BM_DeviceSceneEmbree(benchmark::State& state) {
  const int width = int(state.range(1));
  compareWithEmbree(state, [&](Bench& b, const std::vector<rt::RayDesc>& rays) {
    const std::shared_ptr<rt::AccelerationStructure> s =
        Device::from(b.device.get())->raytracing().find(b.tlas);
    // The scene belongs to the structure, so `s` must outlive the run. Widths other than 4, 8 and
    // 16 fall through to single rays.
    const RTCScene top = s->topLevel()->scene();
    if (width == 4) return devicePackets<4, RTCRayHit4>(b, top, rays);
    if (width == 8) return devicePackets<8, RTCRayHit8>(b, top, rays);
    if (width == 16) return devicePackets<16, RTCRayHit16>(b, top, rays);
    b.runEmbree(top, rays);
  });
}

// Packets are measured on primary rays only, where the rays of a batch are neighbours. An odd
// count of rounds makes the median a measured value.
BENCHMARK(BM_DispatchRays)
    ->ArgNames({"incoherent", "packets"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_EngineTraceRay)
    ->ArgName("incoherent")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_DeviceSceneEmbree)
    ->ArgNames({"incoherent", "width"})
    ->Args({0, 1})
    ->Args({0, 16})
    ->Args({1, 1})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
