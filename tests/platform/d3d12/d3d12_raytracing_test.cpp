// Ray tracing through the device: acceleration-structure commands, state
// objects with test kernels, shader tables and DispatchRays, checked against
// Embree used directly.
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_raytracing_device.h"
#include "platform/d3d12/device_fixture.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

namespace d3d12 {
namespace {

using rt::RayDesc;
using rt::TraceRayParams;

// --- test kernels -------------------------------------------------------------------
// Ray generation traces g_rays[i] with g_params[i] and stores the payload in g_results[i].

struct Payload {
  // The defaults tell an untouched payload from a filled one: neither hit nor missed is set, and
  // the indices are all ones, which no test here expects from a program that ran.
  int hit = 0;
  int missed = 0;
  uint32_t instanceIndex = ~0u, instanceId = ~0u, geometryIndex = ~0u, primitiveIndex = ~0u, hitKind = 0;
  float t = -1, u = -1, v = -1;
  uint32_t recordTag = ~0u;   // the first local root argument of the record that ran
  uint32_t localConst = ~0u;  // b0 space1 through the record's local root signature
  float attribute = 0;        // procedural: the intersection kernel's first attribute
  uint32_t launchX = ~0u;     // the launch index the closest-hit or miss kernel saw
  uint32_t launchY = ~0u, launchZ = ~0u;
};

// Kernels are plain functions without captures, so rays and results pass through globals. The
// dispatch may run on several threads; this works without locks because each launch index writes
// only its own element and the vectors are not resized while it runs.
std::vector<RayDesc> g_rays;
// The five fields are, in order, ray flags, instance mask, the ray's contribution to the hit
// record index, the geometry multiplier and the miss record index.
std::vector<TraceRayParams> g_params;
std::vector<Payload> g_results;

// All ones means the record had fewer than four bytes of local arguments. The copy avoids reading
// a word through a byte pointer that may not be aligned.
uint32_t firstWord(std::span<const std::byte> local) {
  uint32_t v = ~0u;
  if (local.size() >= 4) std::memcpy(&v, local.data(), 4);
  return v;
}

void testRayGen(rt::ShaderContext& c) {
  const engine::Uint3 i = c.launchIndex(), n = c.launchDimensions();
  // Flattens the launch index with x fastest. In a 7 x 3 grid, index (2, 1, 1) gives 2 + 7 * (1 +
  // 3 * 1) = 30. A grid with more indices than rays leaves the extra ones idle.
  const size_t k = i.x + size_t(n.x) * (i.y + size_t(n.y) * i.z);
  if (k >= g_rays.size()) return;
  Payload p;
  // Register t0 in space 0 is the root shader resource view that trace() sets, and its address is
  // the top-level structure.
  const uint64_t tlas = c.bindings().shaderResource(0, 0).gpuAddress;
  c.traceRay(tlas, g_params[k], g_rays[k], &p);
  g_results[k] = p;
}

// As testRayGen, every third ray against g_otherStructure instead of the bound structure.
uint64_t g_otherStructure = 0;
void twoStructuresRayGen(rt::ShaderContext& c) {
  const uint32_t k = c.launchIndex().x;
  if (k >= g_rays.size()) return;
  Payload p;
  const uint64_t bound = c.bindings().shaderResource(0, 0).gpuAddress;
  // A remainder of zero selects the other structure: rays 0, 3, 6 and so on. The parameters still
  // come from the ray's own entry.
  c.traceRay(k % 3 ? bound : g_otherStructure, g_params[k], g_rays[k], &p);
  g_results[k] = p;
}

// Each ray four times, in single calls and a packet, against the bound structure and
// g_otherStructure, with miss records 0 and 1: results in g_mixedResults.
std::vector<std::array<Payload, 4>> g_mixedResults;
void mixedCallsRayGen(const rt::LaunchRange& r, rt::ShaderContext& c) {
  const uint64_t bound = c.bindings().shaderResource(0, 0).gpuAddress;
  // The last field is the miss record index, so the two parameter sets differ only in which miss
  // record answers, 0 or 1.
  const TraceRayParams miss0{}, miss1{rt::RayFlag::None, 0xFF, 0, 0, 1};
  // The kernel receives a half-open range of launch indices, and the clamp keeps it inside g_rays.
  // g_mixedResults is indexed without a check, so the test has to size it first.
  for (uint64_t k = r.begin; k < std::min<uint64_t>(r.end, g_rays.size()); ++k) {
    std::array<Payload, 4>& p = g_mixedResults[k];
    c.traceRay(bound, miss0, g_rays[k], &p[0]);
    c.traceRay(g_otherStructure, miss0, g_rays[k], &p[1]);
    // A packet of one ray, placed between single calls so that the structure and the miss index
    // change at different points of the sequence.
    c.traceRays(g_otherStructure, miss1, std::span(&g_rays[k], 1), &p[2], sizeof(Payload));
    c.traceRay(bound, miss1, g_rays[k], &p[3]);
  }
}

// The same rays in packets.
void testRayGenRange(const rt::LaunchRange& r, rt::ShaderContext& c) {
  const uint64_t tlas = c.bindings().shaderResource(0, 0).gpuAddress;
  const uint64_t end = std::min<uint64_t>(r.end, g_rays.size());
  // Needed before the subtraction below: the values are unsigned, so a range that begins past the
  // last ray would give a huge length.
  if (r.begin >= end) return;
  std::vector<Payload> payloads(end - r.begin);
  // One parameter set serves the whole packet, taken from its first ray. Tests that use this
  // kernel must therefore give all their rays the same parameters. The last argument is the
  // distance in bytes between payloads.
  c.traceRays(tlas, g_params[r.begin], std::span(g_rays).subspan(r.begin, end - r.begin), payloads.data(),
              sizeof(Payload));
  for (uint64_t k = r.begin; k < end; ++k) g_results[k] = payloads[k - r.begin];
}

void testClosestHit(const rt::HitState& h, void* payload, rt::ShaderContext& c) {
  auto& p = *static_cast<Payload*>(payload);
  p.hit = 1;
  p.instanceIndex = h.instanceIndex;
  p.instanceId = h.instanceId;
  p.geometryIndex = h.geometryIndex;
  p.primitiveIndex = h.primitiveIndex;
  p.hitKind = h.hitKind;
  p.t = h.rayTCurrent;
  p.u = h.barycentricU();
  p.v = h.barycentricV();
  std::memcpy(&p.attribute, h.attributes, 4);
  // The record's arguments are read in two ways: the raw first word here, and below the constant
  // found through the local root signature. A fault in either path shows up in a field of its own.
  p.recordTag = firstWord(c.localRootArguments());
  p.localConst = c.bindings().constants(0, 1).load<uint32_t>(0);
  p.launchX = c.launchIndex().x;
  p.launchY = c.launchIndex().y;
  p.launchZ = c.launchIndex().z;
}

// localConst is left at its default here, so tests check it for hits only.
void testMiss(const rt::RayState&, void* payload, rt::ShaderContext& c) {
  auto& p = *static_cast<Payload*>(payload);
  p.missed = 1;
  p.recordTag = firstWord(c.localRootArguments());
  p.launchX = c.launchIndex().x;
  p.launchY = c.launchIndex().y;
  p.launchZ = c.launchIndex().z;
}

rt::AnyHitResult ignoreOddPrimitives(const rt::HitState& h, void*, rt::ShaderContext&) {
  // Ignoring a hit lets the ray go on to other primitives; accepting makes it a candidate for the
  // closest hit.
  return h.primitiveIndex % 2 ? rt::AnyHitResult::Ignore : rt::AnyHitResult::Accept;
}

// Reports the box's centre plane along the ray's direction as its distance, with the
// primitive index + 0.5 as attribute.
void boxCentreIntersection(const rt::HitState& h, rt::IntersectionReporter& r, rt::ShaderContext&) {
  // Primitives 0 and 1 have their centres at z = 10 and z = 14. A ray from z = 20 with direction
  // -1 reaches the second at (14 - 20) / -1 = 6. Origin and direction are in object space, and the
  // distance is in units of the direction's length.
  const float centreZ = 10.0f + 4.0f * float(h.primitiveIndex);
  const float t = (centreZ - h.objectRayOrigin[2]) / h.objectRayDirection[2];
  const float attribute = float(h.primitiveIndex) + 0.5f;
  // The 9 is this kernel's own hit kind, which the closest hit copies into the payload.
  r.reportHit(t, 9, &attribute, sizeof attribute);
}

// Tries to trace again from the closest hit (the pipeline allows depth 1 only).
void recursingClosestHit(const rt::HitState& h, void* payload, rt::ShaderContext& c) {
  // Fills the outer payload first, so a hit is recorded even when the nested trace is refused.
  testClosestHit(h, payload, c);
  Payload inner;
  c.traceRay(c.bindings().shaderResource(0, 0).gpuAddress, {}, RayDesc{{0, 0, -5}, 0, {0, 0, 1}, 100},
             &inner);
  // The miss field is reused for the nested result: 1 if the inner ray ended in a hit or a miss
  // program, 0 if neither ran.
  static_cast<Payload*>(payload)->missed = inner.hit + inner.missed;  // 0: the nested trace did not run
}

// Persistent threads: each launch index takes pixels from a shared counter until none is left.
std::atomic<uint32_t> g_nextPixel{0};
std::vector<std::atomic<int>> g_pixelVisits(4096);
void persistentRayGen(rt::ShaderContext&) {
  // fetch_add hands out each number once, so no two threads take the same pixel. A launch index
  // stops at the first number past the end, which leaves the counter above the pixel count and
  // means it must be reset before another run.
  for (uint32_t p; (p = g_nextPixel.fetch_add(1)) < g_pixelVisits.size();) g_pixelVisits[p].fetch_add(1);
}

// The callable answers with its record tag and the launch index it sees.
struct CallAnswer {
  uint32_t tag = ~0u;
  uint32_t launchX = ~0u;
};
void testCallable(void* parameter, rt::ShaderContext& c) {
  *static_cast<CallAnswer*>(parameter) = {firstWord(c.localRootArguments()), c.launchIndex().x};
}
// CallShader(launch x % 2) twice (record tag in recordTag), then the other record resolved
// ahead and run twice (its tag in localConst); `hit` counts answers that saw the caller's
// launch index.
void callingRayGen(rt::ShaderContext& c) {
  const uint32_t k = c.launchIndex().x;
  if (k >= g_results.size()) return;
  Payload& p = g_results[k];
  p.hit = 0;
  for (int i = 0; i < 2; ++i) {
    CallAnswer answer;
    c.callShader(k % 2, &answer);
    p.recordTag = answer.tag;
    // Adds one when the callable saw the launch index of its caller.
    p.hit += answer.launchX == k;
  }
  // For an even index the calls above use record 0 and this resolves record 1; for an odd one it
  // is the other way round. One resolved pair of function and context is then run twice.
  const rt::ShaderContext::ResolvedCallable other = c.resolveCallable((k + 1) % 2);
  // An unresolved record leaves the count at 2 where the test expects 4, so the failure is
  // visible.
  if (!other.run) return;
  for (int i = 0; i < 2; ++i) {
    CallAnswer answer;
    other.run(&answer, *other.context);
    p.localConst = answer.tag;
    p.hit += answer.launchX == k;
  }
}

// The strings are the export names that PipelineDesc lists. A new test kernel needs its definition
// here, its line in registerTestKernels and its entry in exportNames.
const rt::CallableKernel kCallable{"testCallable", 0, nullptr, &testCallable};
const rt::RayGenerationKernel kCalling{"callingRayGen", 0, nullptr, &callingRayGen, nullptr};
const rt::RayGenerationKernel kRayGen{"testRayGen", 0, nullptr, &testRayGen, nullptr};
// Ray generation kernels have two entry points, one for a single launch index and one for a range.
// Each kernel here sets one and leaves the other null.
const rt::RayGenerationKernel kMixedCalls{"mixedCallsRayGen", 0, nullptr, nullptr, &mixedCallsRayGen};
const rt::RayGenerationKernel kTwoStructures{"twoStructuresRayGen", 0, nullptr, &twoStructuresRayGen,
                                             nullptr};
const rt::RayGenerationKernel kRayGenPackets{"testRayGenPackets", 0, nullptr, nullptr, &testRayGenRange};
const rt::RayGenerationKernel kPersistent{"persistentRayGen", 0, nullptr, &persistentRayGen, nullptr};
const rt::ClosestHitKernel kClosestHit{"testClosestHit", 0, nullptr, &testClosestHit};
const rt::ClosestHitKernel kRecursing{"recursingClosestHit", 0, nullptr, &recursingClosestHit};
const rt::MissKernel kMiss{"testMiss", 0, nullptr, &testMiss};
const rt::AnyHitKernel kIgnoreOdd{"ignoreOddPrimitives", 0, nullptr, &ignoreOddPrimitives};
const rt::IntersectionKernel kBoxCentre{"boxCentreIntersection", 0, nullptr, &boxCentreIntersection};

void registerTestKernels(engine::KernelRegistry& r) {
  for (const auto* k : {&kRayGen, &kRayGenPackets, &kPersistent, &kTwoStructures, &kMixedCalls})
    rt::registerRayTracingKernel(r, *k);
  rt::registerRayTracingKernel(r, kClosestHit);
  rt::registerRayTracingKernel(r, kRecursing);
  rt::registerRayTracingKernel(r, kMiss);
  rt::registerRayTracingKernel(r, kIgnoreOdd);
  rt::registerRayTracingKernel(r, kBoxCentre);
  rt::registerRayTracingKernel(r, kCallable);
  rt::registerRayTracingKernel(r, kCalling);
}

// --- pipeline description ------------------------------------------------------------------

constexpr uint8_t kRayLibrary[] = {'Z', 'K', 'B', 'L'};

// A group with an intersection program becomes a procedural group; without one it is a triangle
// group. The names are borrowed pointers, which string literals satisfy.
struct HitGroup {
  const char16_t* name;
  const char16_t* closestHit;
  const char16_t* anyHit = nullptr;
  const char16_t* intersection = nullptr;
};

// A pipeline of the test kernels: every export, the given hit groups, a local root
// signature (one 32-bit constant at b0 space1) for every hit group and miss export.
struct PipelineDesc {
  std::vector<std::u16string> exportNames = {
      u"testRayGen",          u"testRayGenPackets", u"persistentRayGen",    u"testClosestHit",
      u"recursingClosestHit", u"testMiss",          u"ignoreOddPrimitives", u"boxCentreIntersection",
      u"testCallable",        u"callingRayGen",     u"twoStructuresRayGen", u"mixedCallsRayGen"};
  std::vector<D3D12_EXPORT_DESC> exports;
  D3D12_DXIL_LIBRARY_DESC library{};
  std::vector<D3D12_HIT_GROUP_DESC> groups;
  D3D12_GLOBAL_ROOT_SIGNATURE global{};
  D3D12_LOCAL_ROOT_SIGNATURE local{};
  std::vector<LPCWSTR> associated;
  D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION association{};
  // The payload limit follows the Payload struct, so adding a field needs no change here. Eight
  // attribute bytes hold the two barycentric floats of a triangle hit.
  D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{sizeof(Payload), 8};
  D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{1};
  std::vector<D3D12_STATE_SUBOBJECT> subobjects;

  // Builds the subobjects in an order that keeps their pointers good, since they refer to members
  // of this same object. It must stay where it was constructed while desc() is in use: a copy
  // would still point into the original.
  PipelineDesc(const std::vector<HitGroup>& hitGroups, ID3D12RootSignature* globalRs,
               ID3D12RootSignature* localRs) {
    for (const std::u16string& n : exportNames)
      exports.push_back({n.c_str(), nullptr, D3D12_EXPORT_FLAG_NONE});
    // Taken after the loop has filled exports, because growing that vector could move its data.
    library = {{kRayLibrary, sizeof kRayLibrary}, UINT(exports.size()), exports.data()};
    for (const HitGroup& g : hitGroups) {
      groups.push_back(
          {g.name,
           g.intersection ? D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE : D3D12_HIT_GROUP_TYPE_TRIANGLES,
           g.anyHit, g.closestHit, g.intersection});
      associated.push_back(g.name);
    }
    associated.push_back(u"testMiss");
    global.pGlobalRootSignature = globalRs;
    local.pLocalRootSignature = localRs;
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &library});
    // The addresses of the groups are taken only now that the vector has reached its final size.
    for (const D3D12_HIT_GROUP_DESC& g : groups)
      subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &g});
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &global});
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &local});
    // An index and not a pointer, because the pushes that follow may move the array.
    const size_t localIndex = subobjects.size() - 1;
    association = {nullptr, UINT(associated.size()), associated.data()};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &association});
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig});
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig});
    // The last push is done, so the address of the local root signature's entry is final. The
    // association was added by pointer and sees this late change.
    association.pSubobjectToAssociate = &subobjects[localIndex];
  }
  D3D12_STATE_OBJECT_DESC desc() const {
    return {D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, UINT(subobjects.size()), subobjects.data()};
  }
};

// A shader-table record: an identifier and the local root arguments that follow it.
struct Record {
  const char16_t* program;  // null: a zero identifier
  uint32_t tag = 0;         // first local word, and the local b0 constant is tag * 10
};

// A 32-byte identifier and two 4-byte arguments make 40 bytes. 64 is the next size that also meets
// the 64-byte alignment required of a table's start.
constexpr UINT kStride = 64;

// --- fixture -------------------------------------------------------------------------

// One triangle in the z = 5 plane around the origin.
const std::vector<float> kTriangle = {-1, -1, 5, 1, -1, 5, 0, 1, 5};
const std::vector<uint32_t> kTriangleIndices = {0, 1, 2};

class RaytracingTest : public testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    engine::KernelRegistry::global().addModule("d3d12-raytracing-test", &registerTestKernels);
    ID3D12DevicePtr d;
    makeDevice(d, adapter);
    device = d.as<ID3D12Device5>();
    ASSERT_TRUE(device);
    ID3D12GraphicsCommandListPtr l;
    // A fatal assertion inside a helper leaves only the helper. This wrapper makes SetUp stop as
    // well, before it uses an incomplete list.
    ASSERT_NO_FATAL_FAILURE(makeDirectWork(device, queue, allocator, l, fence));
    list = l.as<ID3D12GraphicsCommandList4>();
    ASSERT_TRUE(list);
    globalRs = rootSignature({{D3D12_ROOT_PARAMETER_TYPE_SRV, {}, D3D12_SHADER_VISIBILITY_ALL}},
                             D3D12_ROOT_SIGNATURE_FLAG_NONE);
    D3D12_ROOT_PARAMETER constant{D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS, {}, D3D12_SHADER_VISIBILITY_ALL};
    // Register b0 in space 1, one 32-bit value: the constant that testClosestHit loads with
    // constants(0, 1).
    constant.Constants = {0, 1, 1};
    // The record's first word is the tag; the constant follows it.
    D3D12_ROOT_PARAMETER tagWord = constant;
    // Register b1 in the same space. The order of the parameters fixes their place in the record,
    // so listing tagWord first puts the tag at byte 32 and the constant at byte 36, as table()
    // writes them.
    tagWord.Constants = {1, 1, 1};
    localRs = rootSignature({tagWord, constant}, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);
  }
  // Objects made by the device go before the device and its adapter. The ray globals outlive a
  // test, so they are emptied here; otherwise rays pushed by the next test would be added to old
  // ones.
  void released() override {
    buffers.clear();
    props.reset();
    so.reset();
    globalRs.reset();
    localRs.reset();
    fence.reset();
    list.reset();
    allocator.reset();
    queue.reset();
    device.reset();
    adapter.reset();
    g_rays.clear();
    g_params.clear();
    g_results.clear();
  }

  ID3D12RootSignaturePtr rootSignature(std::vector<D3D12_ROOT_PARAMETER> params,
                                       D3D12_ROOT_SIGNATURE_FLAGS flags) {
    return serializedRootSignature(device, {UINT(params.size()), params.data(), 0, nullptr, flags});
  }

  // Buffers live until the test ends.
  ID3D12Resource* buffer(D3D12_HEAP_TYPE heap, UINT64 size, D3D12_RESOURCE_FLAGS flags,
                         D3D12_RESOURCE_STATES state) {
    // Small requests are raised to 256 bytes. The vector owns the resource and the caller gets a
    // borrowed pointer, which stays valid when the vector grows because the resource itself does
    // not move.
    buffers.push_back(committed(device, heap, bufferDesc(std::max<UINT64>(size, 256), flags), state));
    return buffers.back();
  }
  // The data is copied at once, so the source may be a temporary. Only the buffer has to last
  // until the commands that read it have run, and the fixture's list of buffers sees to that.
  D3D12_GPU_VIRTUAL_ADDRESS upload(const void* data, size_t bytes) {
    ID3D12Resource* r =
        buffer(D3D12_HEAP_TYPE_UPLOAD, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
    void* p = nullptr;
    EXPECT_EQ(r->Map(0, nullptr, &p), S_OK);
    std::memcpy(p, data, bytes);
    r->Unmap(0, nullptr);
    return r->GetGPUVirtualAddress();
  }
  template <class T>
  D3D12_GPU_VIRTUAL_ADDRESS upload(const std::vector<T>& v) {
    return upload(v.data(), v.size() * sizeof(T));
  }
  // Acceleration structures need a buffer created in this state and with unordered access allowed.
  ID3D12Resource* structureBuffer(UINT64 size) {
    return buffer(D3D12_HEAP_TYPE_DEFAULT, size, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                  D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE);
  }
  ID3D12Resource* scratch(UINT64 size) {
    return buffer(D3D12_HEAP_TYPE_DEFAULT, size, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                  D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  }

  // Recorded builds and dispatches take effect here, and the list is open for recording again
  // afterwards. The new recording starts without a state object, so whatever dispatches next has
  // to bind its state again.
  void execute() { runAndReopen(list, queue, allocator, fence, fenceValue); }

  // The defaults suit kTriangle: opaque, 32-bit indices and three packed floats per vertex. An
  // opaque geometry skips any-hit programs, so a test of those must pass other flags.
  static D3D12_RAYTRACING_GEOMETRY_DESC triangles(
      D3D12_GPU_VIRTUAL_ADDRESS vertices, UINT vertexCount, D3D12_GPU_VIRTUAL_ADDRESS indices,
      UINT indexCount, D3D12_RAYTRACING_GEOMETRY_FLAGS flags = D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE,
      DXGI_FORMAT indexFormat = DXGI_FORMAT_R32_UINT, UINT64 stride = 12) {
    D3D12_RAYTRACING_GEOMETRY_DESC g{};
    g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    g.Flags = flags;
    g.Triangles.IndexFormat = indexFormat;
    g.Triangles.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
    g.Triangles.IndexCount = indexCount;
    g.Triangles.VertexCount = vertexCount;
    g.Triangles.IndexBuffer = indices;
    g.Triangles.VertexBuffer = {vertices, stride};
    return g;
  }

  // Records a build into a new buffer sized by the prebuild info; returns its address.
  D3D12_GPU_VIRTUAL_ADDRESS build(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in,
                                  UINT64* resultSize = nullptr) {
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
    device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &info);
    EXPECT_GT(info.ResultDataMaxSizeInBytes, 0u);
    if (resultSize) *resultSize = info.ResultDataMaxSizeInBytes;
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC d{};
    // The address is known before the build has run, so a top level can name it in the same
    // recording.
    d.DestAccelerationStructureData = structureBuffer(info.ResultDataMaxSizeInBytes)->GetGPUVirtualAddress();
    d.Inputs = in;
    // The larger of the two scratch sizes is used, which is enough for a build and for a later
    // update.
    d.ScratchAccelerationStructureData =
        scratch(std::max(info.ScratchDataSizeInBytes, info.UpdateScratchDataSizeInBytes))
            ->GetGPUVirtualAddress();
    list->BuildRaytracingAccelerationStructure(&d, 0, nullptr);
    return d.DestAccelerationStructureData;
  }
  // Callers pass temporary vectors that are gone before execute(), so the recorded build cannot
  // rely on pGeometryDescs afterwards. The vertex and index buffers are different: their addresses
  // must still be good when the list runs.
  D3D12_GPU_VIRTUAL_ADDRESS blas(const std::vector<D3D12_RAYTRACING_GEOMETRY_DESC>& geometries,
                                 D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS flags = {},
                                 UINT64* resultSize = nullptr) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
    in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    in.Flags = flags;
    in.NumDescs = UINT(geometries.size());
    in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    in.pGeometryDescs = geometries.data();
    return build(in, resultSize);
  }
  static D3D12_RAYTRACING_INSTANCE_DESC instance(D3D12_GPU_VIRTUAL_ADDRESS blas, float x, UINT id = 0,
                                                 UINT mask = 0xFF, UINT contribution = 0) {
    D3D12_RAYTRACING_INSTANCE_DESC d{};
    // The transform is a 3 x 4 row-major matrix: ones on the diagonal keep the shape, and the
    // fourth entry of row 0 moves it along x.
    d.Transform[0][0] = d.Transform[1][1] = d.Transform[2][2] = 1.0f;
    d.Transform[0][3] = x;
    d.InstanceID = id;
    d.InstanceMask = mask;
    d.InstanceContributionToHitGroupIndex = contribution;
    d.AccelerationStructure = blas;
    return d;
  }
  D3D12_GPU_VIRTUAL_ADDRESS tlas(const std::vector<D3D12_RAYTRACING_INSTANCE_DESC>& instances) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
    in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    in.NumDescs = UINT(instances.size());
    in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    // Instances are given by GPU address and not by CPU pointer, hence the upload. Record this
    // after the bottom-level builds it names, so that they run first.
    in.InstanceDescs = upload(instances);
    return build(in);
  }

  void createPipeline(const std::vector<HitGroup>& groups, UINT recursion = 1) {
    PipelineDesc p(groups, globalRs, localRs);
    // The subobject points at this member, so the change reaches the description made next. Both p
    // and d must live until CreateStateObject returns.
    p.pipelineConfig.MaxTraceRecursionDepth = recursion;
    const D3D12_STATE_OBJECT_DESC d = p.desc();
    // Drops the previous pipeline before put() fills the pointers again, as some tests create more
    // than one.
    props.reset();
    so.reset();
    ASSERT_EQ(device->CreateStateObject(&d, IID_PPV_ARGS(so.put())), S_OK);
    props = so.as<ID3D12StateObjectProperties>();
  }

  // One table of records, kStride apart.
  D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE table(const std::vector<Record>& records) {
    // At least one record is allocated, so an empty table still has a real address while its
    // stated size is zero. The bytes start at zero, which is the identifier of a record that runs
    // nothing.
    std::vector<std::byte> bytes(std::max<size_t>(records.size(), 1) * kStride);
    for (size_t i = 0; i < records.size(); ++i) {
      std::byte* r = bytes.data() + i * kStride;
      if (records[i].program) {
        // Identifiers come from the current pipeline, so createPipeline() has to run before any
        // table is built.
        const void* id = props->GetShaderIdentifier(records[i].program);
        EXPECT_NE(id, nullptr);
        if (id) std::memcpy(r, id, 32);
      }
      // Tag 7 gives the words 7 and 70. The second differs from the first, so a payload shows if
      // the two arguments were swapped.
      const uint32_t local[2] = {records[i].tag, records[i].tag * 10};
      std::memcpy(r + 32, local, sizeof local);
    }
    return {upload(bytes.data(), bytes.size()), records.size() * kStride, kStride};
  }

  // Traces g_rays through DispatchRays (one launch index per ray) and answers the payloads.
  std::vector<Payload> trace(D3D12_GPU_VIRTUAL_ADDRESS tlasAddress, const std::vector<Record>& hitGroups,
                             const char16_t* rayGen = u"testRayGen", UINT width = 0, UINT height = 1,
                             UINT depth = 1) {
    // Sized before the dispatch, since the kernels store by index. Fresh payloads also keep the
    // results of an earlier trace from passing as new ones.
    g_results.assign(g_rays.size(), Payload{});
    // Rays without parameters of their own get the defaults; those a test has set are kept.
    if (g_params.size() < g_rays.size()) g_params.resize(g_rays.size());
    D3D12_DISPATCH_RAYS_DESC d{};
    const D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE raygen = table({{rayGen}});
    d.RayGenerationShaderRecord = {raygen.StartAddress, kStride};
    // The tag is 100 plus the miss index, so a payload tells which miss record ran. Callable
    // records below are numbered from 200 in the same way.
    d.MissShaderTable = table({{u"testMiss", 100}, {u"testMiss", 101}});
    d.HitGroupTable = table(hitGroups);
    d.CallableShaderTable = table({{u"testCallable", 200}, {u"testCallable", 201}});
    // A width of zero means one row with as many launch indices as rays. A caller that wants a
    // grid passes all three sizes.
    d.Width = width ? width : UINT(g_rays.size());
    d.Height = height;
    d.Depth = depth;
    // The root signature comes first: setting it drops root arguments bound before, so the
    // structure's address would be lost in the other order.
    list->SetComputeRootSignature(globalRs);
    list->SetComputeRootShaderResourceView(0, tlasAddress);
    list->SetPipelineState1(so);
    list->DispatchRays(&d);
    execute();
    // Returns a copy, so a test can trace twice and compare the two results.
    return g_results;
  }

  // The triangle in two structures, at x = 0 (returned) and x = 10 (g_otherStructure), and a
  // pipeline with its hit group.
  D3D12_GPU_VIRTUAL_ADDRESS twoStructures() {
    const D3D12_GPU_VIRTUAL_ADDRESS b = blas({triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3)});
    const D3D12_GPU_VIRTUAL_ADDRESS bound = tlas({instance(b, 0.0f)});
    // Both top levels share one bottom level and differ only in x. A ray near x = 0 hits through
    // the bound structure alone, and one near x = 10 through the other alone.
    g_otherStructure = tlas({instance(b, 10.0f)});
    execute();
    createPipeline({{u"Tri", u"testClosestHit"}});
    return bound;
  }

  // The ray starts at distance zero. The direction is not normalised, so distances are multiples
  // of its length.
  static RayDesc ray(float ox, float oy, float oz, float dx, float dy, float dz, float tMax = 1000.0f) {
    return RayDesc{{ox, oy, oz}, 0.0f, {dx, dy, dz}, tMax};
  }

  IDXGIAdapter3Ptr adapter;
  ID3D12Device5Ptr device;
  ID3D12CommandQueuePtr queue;
  ID3D12CommandAllocatorPtr allocator;
  ID3D12GraphicsCommandList4Ptr list;
  ID3D12FencePtr fence;
  UINT64 fenceValue = 0;
  ID3D12RootSignaturePtr globalRs, localRs;
  ID3D12StateObjectPtr so;
  ID3D12StateObjectPropertiesPtr props;
  std::vector<ID3D12ResourcePtr> buffers;
};

TEST_F(RaytracingTest, CommandList_OffersTheRayTracingInterface) {
  ID3D12GraphicsCommandListPtr base = list.as<ID3D12GraphicsCommandList>();
  ASSERT_TRUE(base);
  EXPECT_EQ(base.as<ID3D12GraphicsCommandList4>().get(), list.get());
  // COM identity: asking for IUnknown through either interface must give the same pointer.
  EXPECT_EQ(base.as<IUnknown>().get(), list.as<IUnknown>().get());
  // A state object is not a command list.
  createPipeline({{u"Tri", u"testClosestHit"}});
  EXPECT_FALSE(so.as<ID3D12CommandList>());
}

TEST_F(RaytracingTest, PrebuildInfo_MinimizeMemoryIsSmallerAndUpdatesNeedScratch) {
  // Null addresses are enough, because sizes are worked out from the counts. 3000 indices make
  // 1000 triangles, and the bound of 8 bytes per triangle below uses that figure.
  const D3D12_RAYTRACING_GEOMETRY_DESC g = triangles(0, 3000, 0, 3000);
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
  in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
  in.NumDescs = 1;
  in.pGeometryDescs = &g;
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO plain{}, small{}, updatable{};
  device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &plain);
  in.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_MINIMIZE_MEMORY;
  device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &small);
  in.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &updatable);
  EXPECT_GT(plain.ResultDataMaxSizeInBytes, 1000u * 8);
  EXPECT_GT(plain.ScratchDataSizeInBytes, 0u);
  // Update scratch is needed only with the flag that allows updates, so a plain build must answer
  // zero.
  EXPECT_EQ(plain.UpdateScratchDataSizeInBytes, 0u);
  EXPECT_LT(small.ResultDataMaxSizeInBytes, plain.ResultDataMaxSizeInBytes);
  EXPECT_LE(small.ScratchDataSizeInBytes, plain.ScratchDataSizeInBytes);
  EXPECT_GT(updatable.UpdateScratchDataSizeInBytes, 0u);

  // A top level is sized by its instance count alone.
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS top{};
  top.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  top.NumDescs = 100;
  top.InstanceDescs = 0xdead0000;  // never read
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO t100{};
  device->GetRaytracingAccelerationStructurePrebuildInfo(&top, &t100);
  top.NumDescs = 200;
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO t200{};
  device->GetRaytracingAccelerationStructurePrebuildInfo(&top, &t200);
  EXPECT_GT(t200.ResultDataMaxSizeInBytes, t100.ResultDataMaxSizeInBytes);
  EXPECT_EQ(messages(device), 0u);
}

// Two instances of one triangle at x = 0 and x = 10, against rtcIntersect1 on the same
// triangles built directly.
TEST_F(RaytracingTest, DispatchRays_HitsMatchEmbreeAndRaysBetweenInstancesMiss) {
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas({triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3)});
  // The instance ids 7 and 8 differ from the indices 0 and 1, so a mix-up of the two would show.
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f, 7), instance(b, 10.0f, 8)});
  execute();
  createPipeline({{u"Tri", u"testClosestHit"}});

  // The fourth ray comes from behind: from z = 9 it goes down to z = 5 in 4 units and moves from x
  // = 9.5 to 9.9, inside the second instance. The fifth passes at x = 5 and touches neither.
  g_rays = {ray(0.2f, 0.1f, 0, 0, 0, 1), ray(10.3f, -0.4f, -2, 0, 0, 1),
            ray(-0.5f, -0.5f, 0, 0.05f, 0.02f, 1), ray(9.5f, 0.5f, 9, 0.1f, 0, -1), ray(5, 0, 0, 0, 0, 1)};
  const std::vector<Payload> got = trace(t, {{u"Tri", 1}});

  RTCDevice ed = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(ed);
  for (float x : {0.0f, 10.0f}) {
    RTCGeometry g = rtcNewGeometry(ed, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v =
        static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, 3));
    // Every third float is an x coordinate; only those are shifted, which repeats the instance
    // transform in the vertices themselves.
    for (int i = 0; i < 9; ++i) v[i] = kTriangle[i] + (i % 3 == 0 ? x : 0.0f);
    auto* idx =
        static_cast<uint32_t*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, 1));
    idx[0] = 0, idx[1] = 1, idx[2] = 2;
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);  // ids 0 and 1: the instance indices
    // The scene keeps its own reference, so the local one can go.
    rtcReleaseGeometry(g);
  }
  rtcCommitScene(scene);
  for (size_t i = 0; i < g_rays.size(); ++i) {
    SCOPED_TRACE(i);
    RTCRayHit rh{};
    const RayDesc& r = g_rays[i];
    // The fields are origin, near distance, direction, time, far distance, mask, id and flags. A
    // mask of all ones leaves no geometry out.
    rh.ray = {
        r.origin[0], r.origin[1], r.origin[2], r.tMin, r.direction[0], r.direction[1], r.direction[2], 0,
        r.tMax,      ~0u,         0,           0};
    // Embree writes a geometry id only when it finds a hit, so the miss test below relies on this
    // value being set beforehand.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    rtcIntersect1(scene, &ctx, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) {
      EXPECT_EQ(got[i].hit, 0);
      EXPECT_EQ(got[i].missed, 1);
      EXPECT_EQ(got[i].recordTag, 100u);  // miss record 0
      continue;
    }
    EXPECT_EQ(got[i].hit, 1);
    EXPECT_EQ(got[i].instanceIndex, rh.hit.geomID);
    EXPECT_EQ(got[i].instanceId, 7 + rh.hit.geomID);
    EXPECT_EQ(got[i].primitiveIndex, rh.hit.primID);
    // A small tolerance is allowed here, because the two sides reach the triangle by different
    // transforms.
    EXPECT_NEAR(got[i].t, rh.ray.tfar, 1e-5f);
    EXPECT_NEAR(got[i].u, rh.hit.u, 1e-5f);
    EXPECT_NEAR(got[i].v, rh.hit.v, 1e-5f);
    EXPECT_EQ(got[i].recordTag, 1u);
    EXPECT_EQ(got[i].localConst, 10u);  // through the local root signature
  }
  EXPECT_EQ(got[4].missed, 1);  // between the instances
  rtcReleaseScene(scene);
  rtcReleaseDevice(ed);
  EXPECT_EQ(messages(device), 0u);
}

TEST_F(RaytracingTest, DispatchRays_RaysRunningTheRecordOfTheRayBeforeSeeTheirOwnLaunchIndex) {
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas({triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3)});
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f)});
  execute();
  createPipeline({{u"Tri", u"testClosestHit"}});
  // Runs of hits and misses, one launch index each.
  for (int i = 0; i < 256; ++i) g_rays.push_back(ray((i / 16) % 2 ? 5.0f : 0.2f, 0.1f, 0, 0, 0, 1));
  const std::vector<Payload> got = trace(t, {{u"Tri", 1}});
  int hits = 0;
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].launchX, k);
    EXPECT_EQ(got[k].hit + got[k].missed, 1) << k;
    hits += got[k].hit;
  }
  // 256 rays form 16 runs of 16, and the eight even runs aim at x = 0.2, inside the triangle: 8 *
  // 16 = 128.
  EXPECT_EQ(hits, 128);
  EXPECT_EQ(messages(device), 0u);
}

// Rows and planes of the grid: a ray's programs see all three of its launch coordinates,
// the closest-hit and miss programs kept from the ray before as well.
TEST_F(RaytracingTest, DispatchRays_EveryRayOfAGridSeesItsOwnLaunchIndex) {
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas({triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3)});
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f)});
  execute();
  createPipeline({{u"Tri", u"testClosestHit"}});
  // Enough rays for ranges of several, whose lengths divide neither rows nor planes.
  constexpr UINT kWidth = 7, kHeight = 3, kDepth = 11;
  for (UINT k = 0; k < kWidth * kHeight * kDepth; ++k)
    g_rays.push_back(ray((k / 4) % 2 ? 5.0f : 0.2f, 0.1f, 0, 0, 0, 1));
  const std::vector<Payload> got = trace(t, {{u"Tri", 1}}, u"testRayGen", kWidth, kHeight, kDepth);
  for (UINT k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k].hit + got[k].missed, 1);
    // The inverse of the flattening in testRayGen. Ray 30 gives x = 30 % 7 = 2, y = 30 / 7 % 3 = 1
    // and z = 30 / 21 = 1.
    EXPECT_EQ(got[k].launchX, k % kWidth);
    EXPECT_EQ(got[k].launchY, k / kWidth % kHeight);
    EXPECT_EQ(got[k].launchZ, k / (kWidth * kHeight));
  }
  EXPECT_EQ(messages(device), 0u);
}

// Single rays that alternate between two hit-group records and two miss records, so each
// ray's record differs from the last ray's that hit, or missed, in turn: every ray runs the
// program and local arguments of its own record, with its own launch index.
TEST_F(RaytracingTest, DispatchRays_RaysAlternatingBetweenHitAndMissRecordsRunTheirOwn) {
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas({triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3)});
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f, 0, 0xFF, 0), instance(b, 10.0f, 1, 0xFF, 1)});
  execute();
  createPipeline({{u"Tri", u"testClosestHit"}});
  // A hit at x = 0 uses record 0 with tag 7 and one at x = 10 uses record 1 with tag 8, through
  // the instance contributions. Misses at x = 5 take tag 100 or 101 from missIndex; for hits that
  // index has no effect.
  const struct {
    float x;  // 5: between the instances
    uint32_t missIndex;
    uint32_t tag;
  } cases[] = {{0, 0, 7},   {5, 1, 101}, {10, 1, 8}, {5, 0, 100}, {5, 0, 100}, {0, 1, 7},
               {5, 1, 101}, {0, 0, 7},   {10, 0, 8}, {5, 1, 101}, {10, 1, 8},  {5, 0, 100}};
  // Enough rays that each range of the dispatch holds several, however many threads run it.
  for (int k = 0; k < 64; ++k)
    for (const auto& c : cases) {
      // The offset grows to 0.063 at most, which keeps every ray inside its triangle or within the
      // gap.
      g_rays.push_back(ray(c.x + 0.001f * k, 0, 0, 0, 0, 1));
      g_params.push_back(TraceRayParams{rt::RayFlag::None, 0xFF, 0, 0, c.missIndex});
    }
  const std::vector<Payload> got = trace(t, {{u"Tri", 7}, {u"Tri", 8}});
  for (size_t i = 0; i < g_rays.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i % std::size(cases)];
    EXPECT_EQ(got[i].missed, c.x == 5 ? 1 : 0);
    EXPECT_EQ(got[i].hit, c.x == 5 ? 0 : 1);
    EXPECT_EQ(got[i].recordTag, c.tag);
    if (c.x != 5) EXPECT_EQ(got[i].localConst, c.tag * 10);
    EXPECT_EQ(got[i].launchX, i);
  }
  EXPECT_EQ(messages(device), 0u);
}

// A program tracing two structures in turn, with parameters that change apart from them: every
// ray is traced against its own structure and runs its own miss record.
TEST_F(RaytracingTest, DispatchRays_RaysAlternatingBetweenStructuresTraceTheirOwn) {
  const D3D12_GPU_VIRTUAL_ADDRESS bound = twoStructures();
  for (int k = 0; k < 768; ++k) {
    g_rays.push_back(ray(k % 2 ? 0.2f : 10.2f, 0.1f, 0, 0, 0, 1));
    g_params.push_back(TraceRayParams{rt::RayFlag::None, 0xFF, 0, 0, uint32_t(k / 3 % 2)});
  }
  const std::vector<Payload> got = trace(bound, {{u"Tri", 1}}, u"twoStructuresRayGen");
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    // Even rays aim at x = 10.2 and odd ones at 0.2. Ray 0 goes to the other structure and hits;
    // ray 2 goes to the bound one and misses with index 2 / 3 % 2 = 0; ray 3 goes to the other one
    // at 0.2 and misses with index 1, so its tag is 101.
    const bool other = k % 3 == 0, hits = other ? k % 2 == 0 : k % 2 == 1;
    EXPECT_EQ(got[k].hit, hits ? 1 : 0);
    if (!hits) EXPECT_EQ(got[k].recordTag, k / 3 % 2 ? 101u : 100u);
  }
  EXPECT_EQ(messages(device), 0u);
}

// Packets and single rays of one program share its queries: each call is traced against its
// own structure with its own parameters, whatever the calls before it made.
TEST_F(RaytracingTest, DispatchRays_PacketsBetweenSingleRaysTraceTheirOwnStructure) {
  const D3D12_GPU_VIRTUAL_ADDRESS bound = twoStructures();
  for (int k = 0; k < 64; ++k) g_rays.push_back(ray(k % 2 ? 0.2f : 10.2f, 0.1f, 0, 0, 0, 1));
  // mixedCallsRayGen writes here without a bounds check, so the vector must have its full size
  // before the dispatch. The payloads that trace() returns stay unused.
  g_mixedResults.assign(g_rays.size(), {});
  trace(bound, {{u"Tri", 1}}, u"mixedCallsRayGen");
  for (size_t k = 0; k < g_rays.size(); ++k) {
    SCOPED_TRACE(k);
    const bool nearBound = k % 2 == 1;
    for (int call = 0; call < 4; ++call) {
      SCOPED_TRACE(call);
      const Payload& p = g_mixedResults[k][call];
      // Calls 0 and 3 use the bound structure, 1 and 2 the other. The miss index changes after
      // call 1 instead, so no two calls share both structure and parameters.
      const bool hits = call == 0 || call == 3 ? nearBound : !nearBound;
      EXPECT_EQ(p.hit, hits ? 1 : 0);
      if (!hits) EXPECT_EQ(p.recordTag, call < 2 ? 100u : 101u);
    }
  }
  EXPECT_EQ(messages(device), 0u);
}

TEST_F(RaytracingTest, DispatchRays_PacketsGiveTheSameResultsAsSingleRays) {
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas({triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3)});
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f), instance(b, 10.0f)});
  execute();
  createPipeline({{u"Tri", u"testClosestHit"}});
  for (int i = 0; i < 64; ++i) g_rays.push_back(ray(-2.0f + 0.2f * i, -1.0f + 0.03f * i, 0, 0, 0, 1));
  const std::vector<Payload> single = trace(t, {{u"Tri", 1}});
  const std::vector<Payload> packets = trace(t, {{u"Tri", 1}}, u"testRayGenPackets");
  int hits = 0;
  for (size_t i = 0; i < g_rays.size(); ++i) {
    SCOPED_TRACE(i);
    hits += single[i].hit;
    EXPECT_EQ(single[i].hit, packets[i].hit);
    EXPECT_EQ(single[i].instanceIndex, packets[i].instanceIndex);
    // Exact equality and no tolerance: a packet has to give the very same distance as a single
    // ray.
    EXPECT_EQ(single[i].t, packets[i].t);
  }
  // Guards against an empty comparison. The rays sweep across both instances and the gap, so some
  // must hit and some must miss.
  EXPECT_GT(hits, 4);
  EXPECT_LT(hits, 60);
}

// Packets whose rays alternate between two hit-group records and the miss record: each
// ray runs the program and the local arguments of its own record.
TEST_F(RaytracingTest, DispatchRays_PacketsRunTheRecordOfEachRay) {
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas({triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3)});
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f, 0, 0xFF, 0), instance(b, 10.0f, 1, 0xFF, 1)});
  execute();
  createPipeline({{u"Tri", u"testClosestHit"}});
  // The pattern has changes of record as well as repeats, such as the two 10s and the two 5s in a
  // row.
  const float xs[] = {0.0f, 10.0f, 5.0f, 10.0f, 10.0f, 0.0f, 5.0f, 5.0f, 0.0f};  // 5: between the instances
  // The parameters stay at their defaults for all rays, as testRayGenRange applies one set to a
  // whole packet.
  for (int i = 0; i < 96; ++i) g_rays.push_back(ray(xs[i % std::size(xs)] + 0.001f * i, 0, 0, 0, 0, 1));
  const std::vector<Payload> got = trace(t, {{u"Tri", 7}, {u"Tri", 8}}, u"testRayGenPackets");
  for (size_t i = 0; i < g_rays.size(); ++i) {
    SCOPED_TRACE(i);
    const float x = xs[i % std::size(xs)];
    if (x == 5.0f) {
      EXPECT_EQ(got[i].missed, 1);
      EXPECT_EQ(got[i].recordTag, 100u);
    } else {
      EXPECT_EQ(got[i].hit, 1);
      EXPECT_EQ(got[i].recordTag, x == 0.0f ? 7u : 8u);
      EXPECT_EQ(got[i].localConst, x == 0.0f ? 70u : 80u);
    }
  }
  EXPECT_EQ(messages(device), 0u);
}

// Four triangles on the ray at depths 3, 1, 4, 2 (primitives 0..3), not opaque.
TEST_F(RaytracingTest, DispatchRays_AnyHitIgnoringOddPrimitivesLetsRaysThrough) {
  std::vector<float> v;
  std::vector<uint16_t> idx;
  for (float z : {3.0f, 1.0f, 4.0f, 2.0f}) {
    // Each triangle brings its own three vertices, so its indices start at the number of vertices
    // already stored.
    const uint16_t base = uint16_t(v.size() / 3);
    v.insert(v.end(), {-1, -1, z, 1, -1, z, 0, 1, z});
    idx.insert(idx.end(), {base, uint16_t(base + 1), uint16_t(base + 2)});
  }
  // The geometry is not marked opaque; with that flag the any-hit program would be skipped and
  // both rays would stop at depth 1.
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas(
      {triangles(upload(v), 12, upload(idx), 12, D3D12_RAYTRACING_GEOMETRY_FLAG_NONE, DXGI_FORMAT_R16_UINT)});
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f)});
  execute();
  createPipeline({{u"Filtered", u"testClosestHit", u"ignoreOddPrimitives"}, {u"Plain", u"testClosestHit"}});
  g_rays = {ray(0, 0, 0, 0, 0, 1), ray(0, 0, 0, 0, 0, 1)};
  // The two rays are the same. The second adds 1 to its record index, which selects the group
  // without an any-hit program.
  g_params = {TraceRayParams{}, TraceRayParams{rt::RayFlag::None, 0xFF, 1, 0, 0}};
  const std::vector<Payload> got = trace(t, {{u"Filtered", 1}, {u"Plain", 2}});
  EXPECT_EQ(got[0].primitiveIndex, 0u);  // 1 and 3 are ignored
  // With primitives 1 and 3 ignored, depths 3 and 4 remain and the nearer one wins. The unfiltered
  // ray stops at primitive 1, at depth 1.
  EXPECT_FLOAT_EQ(got[0].t, 3.0f);
  EXPECT_EQ(got[1].primitiveIndex, 1u);
  EXPECT_FLOAT_EQ(got[1].t, 1.0f);
  EXPECT_EQ(got[1].recordTag, 2u);
}

TEST_F(RaytracingTest, DispatchRays_IntersectionKernelReportsItsOwnDistance) {
  // Boxes around z = 10 and z = 14 on the ray; the kernel reports their centres.
  const std::vector<D3D12_RAYTRACING_AABB> boxes = {{-1, -1, 8, 1, 1, 12}, {-1, -1, 12, 1, 1, 16}};
  D3D12_RAYTRACING_GEOMETRY_DESC g{};
  g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_PROCEDURAL_PRIMITIVE_AABBS;
  g.Flags = D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
  g.AABBs = {2, {upload(boxes), sizeof(D3D12_RAYTRACING_AABB)}};
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas({g});
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f), instance(b, 5.0f, 3)});
  execute();
  createPipeline({{u"Box", u"testClosestHit", nullptr, u"boxCentreIntersection"}});
  // The rays meet the first box from the front, the second box from behind, the instance at x = 5
  // with a direction of length 2, and the gap: x = 3 lies between the boxes ending at 1 and those
  // starting at 4.
  g_rays = {ray(0, 0, 0, 0, 0, 1), ray(0, 0, 20, 0, 0, -1), ray(5.5f, 0, 0, 0, 0, 2), ray(3, 0, 0, 0, 0, 1)};
  const std::vector<Payload> got = trace(t, {{u"Box", 4}});
  EXPECT_EQ(got[0].hit, 1);
  EXPECT_EQ(got[0].primitiveIndex, 0u);
  EXPECT_FLOAT_EQ(got[0].t, 10.0f);
  EXPECT_EQ(got[0].hitKind, 9u);
  EXPECT_FLOAT_EQ(got[0].attribute, 0.5f);
  EXPECT_EQ(got[0].recordTag, 4u);
  EXPECT_EQ(got[1].primitiveIndex, 1u);
  EXPECT_FLOAT_EQ(got[1].t, 6.0f);
  EXPECT_EQ(got[2].instanceId, 3u);
  EXPECT_FLOAT_EQ(got[2].t, 5.0f);  // object-space distance 10 along a direction of length 2
  EXPECT_EQ(got[3].missed, 1);
}

TEST_F(RaytracingTest, DispatchRays_InstanceMasksExcludeInstances) {
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas({triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3)});
  // Two instances on the same ray: the near one (z offset via a second BLAS) has mask 1.
  std::vector<float> farTriangle = kTriangle;
  // Indices 2, 5 and 8 are the z coordinates.
  for (size_t i = 2; i < farTriangle.size(); i += 3) farTriangle[i] = 8;
  const D3D12_GPU_VIRTUAL_ADDRESS far =
      blas({triangles(upload(farTriangle), 3, upload(kTriangleIndices), 3)});
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f, 1, 0x1), instance(far, 0.0f, 2, 0x2)});
  execute();
  createPipeline({{u"Tri", u"testClosestHit"}});
  // An instance is visible when its mask and the ray's share a bit. 0xFF sees both and takes the
  // near one, id 1; 0x2 passes through that one to id 2; 0x4 and 0 share no bit with either and
  // miss.
  struct Case {
    UINT mask;
    int hit;
    UINT instanceId;
  } cases[] = {{0xFF, 1, 1}, {0x1, 1, 1}, {0x2, 1, 2}, {0x4, 0, 0}, {0x0, 0, 0}};
  for (const Case& c : cases) {
    g_rays.push_back(ray(0, 0, 0, 0, 0, 1));
    g_params.push_back(TraceRayParams{rt::RayFlag::None, c.mask, 0, 0, 1});
  }
  const std::vector<Payload> got = trace(t, {{u"Tri", 1}});
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].hit, cases[i].hit);
    if (cases[i].hit) EXPECT_EQ(got[i].instanceId, cases[i].instanceId);
    if (!cases[i].hit) EXPECT_EQ(got[i].recordTag, 101u);  // miss record 1
  }
}

// Two geometries per BLAS, two instances (contributions 0 and 4), two ray types with a
// geometry multiplier of 2: record = ray type + 2 * geometry + contribution.
TEST_F(RaytracingTest, DispatchRays_HitRecordsFollowTheShaderTableIndexing) {
  std::vector<float> second = kTriangle;
  for (size_t i = 0; i < second.size(); i += 3) second[i] += 3;  // geometry 1 at x + 3
  // One index buffer serves both geometries, since indices count from the start of each geometry's
  // own vertex buffer.
  const D3D12_GPU_VIRTUAL_ADDRESS indices = upload(kTriangleIndices);
  const D3D12_GPU_VIRTUAL_ADDRESS b =
      blas({triangles(upload(kTriangle), 3, indices, 3), triangles(upload(second), 3, indices, 3)});
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f, 0, 0xFF, 0), instance(b, 20.0f, 1, 0xFF, 4)});
  execute();
  createPipeline({{u"Tri", u"testClosestHit"}});
  std::vector<Record> records;
  // Two ray types, two geometries and two instances need 2 * 2 * 2 = 8 records, each with a tag of
  // its own.
  for (uint32_t r = 0; r < 8; ++r) records.push_back({u"Tri", 1000 + r});
  // For x = 23 and ray type 1 the ray meets geometry 1 of the second instance: 1 + 2 * 1 + 4 = 7.
  // At x = 3 and type 0 it is 0 + 2 * 1 + 0 = 2.
  struct Case {
    float x;
    uint32_t rayType;
    uint32_t record;
  } cases[] = {{0, 0, 0}, {0, 1, 1}, {3, 0, 2}, {3, 1, 3}, {20, 0, 4}, {20, 1, 5}, {23, 0, 6}, {23, 1, 7}};
  for (const Case& c : cases) {
    g_rays.push_back(ray(c.x, 0, 0, 0, 0, 1));
    g_params.push_back(TraceRayParams{rt::RayFlag::None, 0xFF, c.rayType, 2, 0});
  }
  const std::vector<Payload> got = trace(t, records);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].hit, 1);
    EXPECT_EQ(got[i].recordTag, 1000 + cases[i].record);
    EXPECT_EQ(got[i].localConst, (1000 + cases[i].record) * 10);
  }
  EXPECT_EQ(messages(device), 0u);
}

// Records far into a large table, many rays per record: each ray runs the record its index
// names, with that record's local arguments.
TEST_F(RaytracingTest, DispatchRays_RecordsOfALargeTableRunWithTheirOwnArguments) {
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas({triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3)});
  // A contribution of 70000 does not fit in 16 bits, so a record index cut to that width would run
  // the wrong record.
  const D3D12_GPU_VIRTUAL_ADDRESS t =
      tlas({instance(b, 0.0f, 0, 0xFF, 2), instance(b, 20.0f, 1, 0xFF, 70000)});
  execute();
  createPipeline({{u"Tri", u"testClosestHit"}});
  std::vector<Record> records;
  // The highest index used is 70000 + 1, so the table needs 70002 records. Tags start at 1, which
  // keeps record 0 distinct from zeroed memory.
  for (uint32_t r = 0; r < 70002; ++r) records.push_back({u"Tri", r + 1});
  const struct {
    float x;
    uint32_t rayType;
    uint32_t record;
  } cases[] = {{0, 0, 2}, {0, 1, 3}, {20, 0, 70000}, {20, 1, 70001}};
  for (int k = 0; k < 16; ++k)
    for (const auto& c : cases) {
      g_rays.push_back(ray(c.x + 0.01f * k, 0, 0, 0, 0, 1));
      g_params.push_back(TraceRayParams{rt::RayFlag::None, 0xFF, c.rayType, 0, 0});
    }
  const std::vector<Payload> got = trace(t, records);
  for (size_t i = 0; i < g_rays.size(); ++i) {
    SCOPED_TRACE(i);
    // The rays repeat the four cases in order, so the position modulo 4 gives the case.
    const uint32_t record = cases[i % std::size(cases)].record;
    EXPECT_EQ(got[i].hit, 1);
    EXPECT_EQ(got[i].recordTag, record + 1);
    EXPECT_EQ(got[i].localConst, (record + 1) * 10);
  }
  EXPECT_EQ(messages(device), 0u);
}

TEST_F(RaytracingTest, DispatchRays_RecordsOutsideTheTableAndDeepRecursionAreReported) {
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas({triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3)});
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f, 0, 0xFF, 5)});
  execute();
  createPipeline({{u"Tri", u"recursingClosestHit"}});
  // Two equal rays meet the same fault, yet each dispatch below must leave exactly one message.
  g_rays = {ray(0, 0, 0, 0, 0, 1), ray(0, 0, 0, 0, 0, 1)};
  g_params = {TraceRayParams{}, TraceRayParams{}};
  // Record 5 is past a table of one record: the hit runs nothing.
  std::vector<Payload> got = trace(t, {{u"Tri", 1}});
  EXPECT_EQ(got[0].hit, 0);
  EXPECT_EQ(got[0].missed, 0);
  EXPECT_EQ(messages(device), 1u);

  // With the record in range the closest hit runs, but its own TraceRay is one too deep.
  Device::from(device.get())->clearValidationMessages();
  // Six records make index 5 the last valid one.
  got = trace(t, std::vector<Record>(6, {u"Tri", 2}));
  EXPECT_EQ(got[0].hit, 1);
  EXPECT_EQ(got[0].missed, 0);
  EXPECT_EQ(messages(device), 1u);

  // Depth 2 lets it trace.
  createPipeline({{u"Tri", u"recursingClosestHit"}}, 2);
  got = trace(t, std::vector<Record>(6, {u"Tri", 2}));
  // The nested ray hits the triangle and runs the same program at depth 2, whose own trace would
  // be a third level and does not run. The inner payload thus has hit 1 and missed 0, and their
  // sum is stored here.
  EXPECT_EQ(got[1].missed, 1);
}

TEST_F(RaytracingTest, DispatchRays_CallShaderRunsTheCallableRecordOfItsIndex) {
  createPipeline({});
  // Enough launch indices that one program context runs several of them.
  g_rays.resize(4096);
  // callingRayGen does not trace, so there is no structure and no hit table. The rays only set the
  // number of launch indices.
  const std::vector<Payload> got = trace(0, {}, u"callingRayGen");
  for (uint32_t k = 0; k < 4096; ++k) {
    EXPECT_EQ(got[k].recordTag, 200 + k % 2) << k;
    EXPECT_EQ(got[k].localConst, 200 + (k + 1) % 2) << k;
    // Two calls by index and two through the resolved record, each of which must have seen the
    // caller's launch index.
    EXPECT_EQ(got[k].hit, 4) << k;
  }
  EXPECT_EQ(messages(device), 0u);
}

TEST_F(RaytracingTest, DispatchRays_PersistentThreadGridsLoopOverTheirWork) {
  createPipeline({});
  // The counter and the visits are globals that keep their values between runs, so both start from
  // zero here.
  g_nextPixel = 0;
  for (auto& v : g_pixelVisits) v = 0;
  D3D12_DISPATCH_RAYS_DESC d{};
  // The miss, hit and callable tables stay empty, because this program neither traces nor calls.
  d.RayGenerationShaderRecord = {table({{u"persistentRayGen"}}).StartAddress, kStride};
  d.Width = 24;
  d.Height = 1;
  d.Depth = 1;
  list->SetComputeRootSignature(globalRs);
  list->SetPipelineState1(so);
  list->DispatchRays(&d);
  execute();
  // Exactly one visit for each pixel: none skipped, and none taken by two of the 24 launch
  // indices.
  for (size_t p = 0; p < g_pixelVisits.size(); ++p) ASSERT_EQ(g_pixelVisits[p].load(), 1) << p;
}

TEST_F(RaytracingTest, DispatchRays_WithoutStateObjectFailsTheList) {
  D3D12_DISPATCH_RAYS_DESC d{};
  d.Width = d.Height = d.Depth = 1;
  list->DispatchRays(&d);
  // Recording calls return nothing, so the error surfaces when the list is closed.
  EXPECT_EQ(list->Close(), E_INVALIDARG);
  EXPECT_EQ(messages(device), 1u);

  // A Reset unbinds the state object of the previous recording.
  ASSERT_EQ(allocator->Reset(), S_OK);
  ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  createPipeline({});
  list->SetPipelineState1(so);
  execute();
  list->DispatchRays(&d);
  EXPECT_EQ(list->Close(), E_INVALIDARG);
  // One message from each of the two failed dispatches, as the count is not cleared in between.
  EXPECT_EQ(messages(device), 2u);
}

TEST_F(RaytracingTest, DispatchRays_TimestampsAroundItOnADirectQueue) {
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas({triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3)});
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f)});
  execute();
  createPipeline({{u"Tri", u"testClosestHit"}});
  ID3D12QueryHeapPtr heap;
  const D3D12_QUERY_HEAP_DESC qd{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 2, 0};
  ASSERT_EQ(device->CreateQueryHeap(&qd, IID_PPV_ARGS(heap.put())), S_OK);
  // Two timestamps of 8 bytes each.
  ID3D12Resource* readback =
      buffer(D3D12_HEAP_TYPE_READBACK, 16, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  // The second timestamp has to be strictly later than the first, so the dispatch between them is
  // given 20000 rays of work. x stays below 0.1, well inside the triangle.
  for (int i = 0; i < 20000; ++i) g_rays.push_back(ray(0.001f * (i % 100), 0, 0, 0, 0, 1));
  list->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, 0);
  trace(t, {{u"Tri", 1}});  // executes the list, so the closing query goes on the next one
  list->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, 1);
  // Resolved after the second query has been recorded, and read only after execute() has run the
  // copy into the readback buffer.
  list->ResolveQueryData(heap, D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, readback, 0);
  execute();
  UINT64* ticks = nullptr;
  ASSERT_EQ(readback->Map(0, nullptr, reinterpret_cast<void**>(&ticks)), S_OK);
  EXPECT_GT(ticks[0], 0u);
  EXPECT_GT(ticks[1], ticks[0]);
  readback->Unmap(0, nullptr);
  EXPECT_EQ(g_results[19999].hit, 1);
}

TEST_F(RaytracingTest, Update_RefitAnswersRaysAtTheNewPositions) {
  // Created directly and not through upload(), because the test keeps it mapped and rewrites the
  // vertices between the build and the refit.
  ID3D12Resource* vb =
      buffer(D3D12_HEAP_TYPE_UPLOAD, 36, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
  float* vertices = nullptr;
  ASSERT_EQ(vb->Map(0, nullptr, reinterpret_cast<void**>(&vertices)), S_OK);
  std::memcpy(vertices, kTriangle.data(), 36);
  const std::vector<D3D12_RAYTRACING_GEOMETRY_DESC> geometry = {
      triangles(vb->GetGPUVirtualAddress(), 3, upload(kTriangleIndices), 3)};
  const D3D12_GPU_VIRTUAL_ADDRESS b =
      blas(geometry, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE);
  const D3D12_GPU_VIRTUAL_ADDRESS t = tlas({instance(b, 0.0f)});
  execute();
  createPipeline({{u"Tri", u"testClosestHit"}});
  g_rays = {ray(0, 0, 0, 0, 0, 1), ray(4, 0, 0, 0, 0, 1)};
  std::vector<Payload> got = trace(t, {{u"Tri", 1}});
  EXPECT_EQ(got[0].hit, 1);
  EXPECT_FLOAT_EQ(got[0].t, 5.0f);
  EXPECT_EQ(got[1].hit, 0);

  // Move the triangle to x + 4, z = 7 and refit in place.
  for (int i = 0; i < 9; i += 3) vertices[i] += 4, vertices[i + 2] = 7;
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC d{};
  // With the same source and destination the structure keeps its address, so the top level t still
  // refers to it and the same rays can be traced again.
  d.DestAccelerationStructureData = d.SourceAccelerationStructureData = b;
  d.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
  // The flags of the first build are repeated with the update request added. The geometry list is
  // also the same; an update may move vertices but not change the counts.
  d.Inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE |
                   D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
  d.Inputs.NumDescs = 1;
  d.Inputs.pGeometryDescs = geometry.data();
  d.ScratchAccelerationStructureData = scratch(4096)->GetGPUVirtualAddress();
  list->BuildRaytracingAccelerationStructure(&d, 0, nullptr);
  execute();
  vb->Unmap(0, nullptr);
  got = trace(t, {{u"Tri", 1}});
  EXPECT_EQ(got[0].hit, 0);
  EXPECT_EQ(got[1].hit, 1);
  EXPECT_FLOAT_EQ(got[1].t, 7.0f);
  EXPECT_EQ(messages(device), 0u);
}

TEST_F(RaytracingTest, Compaction_CompactedCopyAnswersLikeItsSource) {
  // A small grid of triangles, so sizes are not all header.
  std::vector<float> v;
  std::vector<uint32_t> idx;
  // Ten columns and five rows of separate triangles. Each has legs of 0.9 in a cell of size 1, so
  // rays can pass between them.
  for (int k = 0; k < 50; ++k) {
    const float x = float(k % 10) - 5, y = float(k / 10) - 2.5f;
    const uint32_t base = uint32_t(v.size() / 3);
    v.insert(v.end(), {x, y, 5, x + 0.9f, y, 5, x, y + 0.9f, 5});
    idx.insert(idx.end(), {base, base + 1, base + 2});
  }
  UINT64 resultSize = 0;
  const D3D12_GPU_VIRTUAL_ADDRESS source =
      blas({triangles(upload(v), UINT(v.size() / 3), upload(idx), UINT(idx.size()))},
           D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_COMPACTION, &resultSize);
  ID3D12Resource* info = buffer(D3D12_HEAP_TYPE_DEFAULT, 16, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  ID3D12Resource* readback =
      buffer(D3D12_HEAP_TYPE_READBACK, 256, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  // The two sizes are 8-byte values placed side by side, the compacted size at offset 0 and the
  // current size at offset 8.
  const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC compacted{
      info->GetGPUVirtualAddress(), D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_COMPACTED_SIZE};
  const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC current{
      info->GetGPUVirtualAddress() + 8, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_CURRENT_SIZE};
  list->EmitRaytracingAccelerationStructurePostbuildInfo(&compacted, 1, &source);
  list->EmitRaytracingAccelerationStructurePostbuildInfo(&current, 1, &source);
  // A whole-resource copy needs equal sizes. The request for 16 bytes was raised to 256 by
  // buffer(), which matches the readback buffer.
  list->CopyResource(readback, info);
  execute();
  UINT64* sizes = nullptr;
  ASSERT_EQ(readback->Map(0, nullptr, reinterpret_cast<void**>(&sizes)), S_OK);
  const UINT64 compactedSize = sizes[0], currentSize = sizes[1];
  readback->Unmap(0, nullptr);
  EXPECT_GT(compactedSize, 0u);
  // The prebuild figure is an upper limit, the built structure may be smaller, and the compacted
  // one must be no larger than that.
  EXPECT_LE(compactedSize, currentSize);
  EXPECT_LE(currentSize, resultSize);

  // The destination can be allocated only once the compacted size has been read back, so the copy
  // belongs to a second recording.
  const D3D12_GPU_VIRTUAL_ADDRESS copy = structureBuffer(compactedSize)->GetGPUVirtualAddress();
  // Recorded ahead of the top level that names the copy, so the copy is complete when that build
  // runs.
  list->CopyRaytracingAccelerationStructure(copy, source,
                                            D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE_COMPACT);
  const D3D12_GPU_VIRTUAL_ADDRESS fromSource = tlas({instance(source, 0.0f)});
  const D3D12_GPU_VIRTUAL_ADDRESS fromCopy = tlas({instance(copy, 0.0f)});
  execute();
  EXPECT_EQ(Device::from(device.get())->raytracing().find(copy)->currentSizeInBytes(), compactedSize);
  createPipeline({{u"Tri", u"testClosestHit"}});
  for (int i = 0; i < 200; ++i) g_rays.push_back(ray(-5.5f + 0.057f * i, -3.0f + 0.031f * i, 0, 0.01f, 0, 1));
  const std::vector<Payload> a = trace(fromSource, {{u"Tri", 1}});
  const std::vector<Payload> c = trace(fromCopy, {{u"Tri", 1}});
  int hits = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    hits += a[i].hit;
    EXPECT_EQ(a[i].hit, c[i].hit);
    EXPECT_EQ(a[i].primitiveIndex, c[i].primitiveIndex);
    // The copy must give identical distances, so there is no tolerance.
    EXPECT_EQ(a[i].t, c[i].t);
    EXPECT_EQ(a[i].u, c[i].u);
  }
  // The sweep has to meet many triangles; otherwise the comparison would hold for two empty
  // structures.
  EXPECT_GT(hits, 50);
  EXPECT_EQ(messages(device), 0u);
}

TEST_F(RaytracingTest, Structures_GoWithTheirBuffers) {
  RaytracingDevice& rtd = Device::from(device.get())->raytracing();
  // Measured first and compared as a difference, so the test does not depend on the device
  // starting with none.
  const size_t before = rtd.structureCount();
  const D3D12_GPU_VIRTUAL_ADDRESS b = blas({triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3)});
  execute();
  EXPECT_EQ(rtd.structureCount(), before + 1);
  ASSERT_TRUE(rtd.find(b));
  // Only the buffer that starts at the structure's address is released. The vertex, index and
  // scratch buffers stay, and the emptied pointer stays in the list, which is why it is tested
  // before use.
  for (auto& r : buffers)
    if (r && r->GetGPUVirtualAddress() == b) r.reset();
  // The structure is gone as soon as its buffer is, with no command list run in between.
  EXPECT_EQ(rtd.structureCount(), before);
  EXPECT_FALSE(rtd.find(b));
}

TEST_F(RaytracingTest, Build_InvalidCallsFailTheList) {
  const D3D12_RAYTRACING_GEOMETRY_DESC g = triangles(upload(kTriangle), 3, upload(kTriangleIndices), 3);
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC d{};
  // Structures have to start on a 256-byte boundary, and an offset of 128 breaks that while still
  // lying well inside the buffer.
  d.DestAccelerationStructureData = structureBuffer(65536)->GetGPUVirtualAddress() + 128;  // misaligned
  d.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
  d.Inputs.NumDescs = 1;
  d.Inputs.pGeometryDescs = &g;
  list->BuildRaytracingAccelerationStructure(&d, 0, nullptr);
  // The build call has no result to return, so the failure is held until Close.
  EXPECT_EQ(list->Close(), E_INVALIDARG);
  EXPECT_EQ(messages(device), 1u);
}

// A build that reads an address no resource holds is reported when it runs.
TEST_F(RaytracingTest, Build_AddressesOutsideMemoryAreReportedWhenRun) {
  D3D12_RAYTRACING_GEOMETRY_DESC g = triangles(0x7000'0000'0000ull, 3, upload(kTriangleIndices), 3);
  // Sizing and recording go through, since neither reads the vertices. The bad address matters
  // only when the build reads it inside execute().
  blas({g});
  execute();
  EXPECT_EQ(messages(device), 1u);
}

}  // namespace
}  // namespace d3d12
