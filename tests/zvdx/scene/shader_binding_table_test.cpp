/*
 * Checks the shader binding table from its byte layout up to rays that are traced through it. The
 * fixture builds a real pipeline and a scene, and bindScene brings structures, descriptor heap,
 * shader identifiers and table into the order they depend on. Probe kernels registered under
 * existing export names stand in for shaders and report through global arrays, which a test reads
 * once the queue is idle. The tests compare the GPU copy of the table byte by byte, follow changes
 * of the heap, and finally run the shading node callables and compare random graphs with a host
 * evaluation.
 */
#include "zvdx/scene/shader_binding_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_raytracing_pipeline.h"
#include "platform/d3d12/failure_injection.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "support/shading_graph_building.h"
#include "zvdx/accel/blas_tmp_resources.h"
#include "zvdx/accel/geometry_descriptor_placement.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/wrapped_device_fixture.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_kernels.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_root_signatures.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

using Block = ShaderIdentifierBlock;

TEST(ShaderBindingTableLayout, AreasFollowEachOtherWithFourBytesAfterTheLastRecord) {
  const struct {
    int32_t callables;
    uint64_t hitRecords;
    // Expected offsets of the miss and hit areas and the total. With 9 callables the miss area
    // starts at 1152 + 9 * 64 = 1728 and the hit area 640 bytes later at 2368.
    uint64_t miss, hit, total;
  } cases[] = {
      {6, 0, 1536, 2176, 1796 + 384},  // no shading-graph callables, no geometry
      {6, 20, 1536, 2176, 1796 + 384 + 1280},
      {9, 30, 1728, 2368, 1796 + 576 + 1920},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callables);
    // Each record takes 64 bytes: 18 ray generation records make 1152 bytes and 10 miss records
    // make 640.
    const auto l = ShaderBindingTable::Layout::of(c.callables, c.hitRecords);
    EXPECT_EQ(l.rayGenSize, 1152u);
    EXPECT_EQ(l.callableOffset, 1152u);
    EXPECT_EQ(l.missOffset, c.miss);
    EXPECT_EQ(l.missSize, 640u);
    EXPECT_EQ(l.hitGroupOffset, c.hit);
    EXPECT_EQ(l.totalSize, c.total);
    // The constant is 1152 + 640 + 4, the two areas of fixed size plus the four trailing bytes.
    EXPECT_EQ(l.totalSize, 1796u + 64u * uint64_t(c.callables) + 64u * c.hitRecords);
  }
}

// Test kernels under export names of the library, registered in this
// executable only; the dispatch test traces gizmo rays (ray type 3).
struct Payload {
  uint32_t constant = 0;
  uint32_t geometry = 0;
  // 1 is set by the closest-hit probe and 2 by the miss probe; 0 means that neither of them ran.
  uint32_t hit = 0;
};
// Each launch writes the entry of its own index, so launches do not collide. The dispatch width
// must not exceed the four entries.
std::array<Payload, 4> gResults;

// Launch i shoots one ray along +z at x = 0.5 + 2i, through the middle of the quad that the
// fixture would place there.
void rayGenerationProbe(d3d12::rt::ShaderContext& c) {
  const uint32_t i = c.launchIndex().x;
  const uint64_t tlas = c.bindings().shaderResource(0, 0).gpuAddress;  // scene slot 43
  d3d12::rt::TraceRayParams params;
  // The hit record index is the instance's base + 3 + 10 * geometry index. For the second geometry
  // of a structure with base 0 this gives record 13.
  params.rayContributionToHitGroupIndex = 3;
  params.multiplierForGeometryContributionToHitGroupIndex = 10;
  // The miss area has one record per ray type, so the gizmo ray type uses index 3 here as well.
  params.missShaderIndex = 3;
  const d3d12::rt::RayDesc ray{{0.5f + 2.0f * float(i), 0.5f, -1.0f}, 0.0f, {0, 0, 1}, 10.0f};
  Payload p;
  c.traceRay(tlas, params, ray, &p);
  gResults[i] = p;
}

void closestHitProbe(const d3d12::rt::HitState& h, void* payload, d3d12::rt::ShaderContext& c) {
  auto& p = *static_cast<Payload*>(payload);
  // Space 1 is bound through the hit record, not by the command list. The value read here
  // therefore proves that the record points at the descriptor table of the geometry that was hit.
  p.constant = c.bindings().constants(0, 1).load<uint32_t>(0);  // b0 of the geometry's table
  p.geometry = h.geometryIndex;
  p.hit = 1;
}

void missProbe(const d3d12::rt::RayState&, void* payload, d3d12::rt::ShaderContext&) {
  // The constant and the geometry index keep their initial zeros, which the test expects for a ray
  // that hits nothing.
  static_cast<Payload*>(payload)->hit = 2;
}

const d3d12::rt::RayGenerationKernel kProbeRayGen{"debugDrawSampleLocations", 0, nullptr,
                                                  &rayGenerationProbe};
const d3d12::rt::ClosestHitKernel kProbeClosestHit{"closestHit_Gizmo", 0, nullptr, &closestHitProbe};
const d3d12::rt::MissKernel kProbeMiss{"miss_Gizmo", 0, nullptr, &missProbe};

// Registered before main, so that the library's own programs of these names,
// registered later by the renderer's kernel module, do not take their place.
const bool kProbesRegistered = [] {
  auto& registry = d3d12::engine::KernelRegistry::global();
  // The results are kept in variables first, so a refused registration does not stop the ones
  // after it, as a direct && chain would.
  const bool rayGen = d3d12::rt::registerRayTracingKernel(registry, kProbeRayGen);
  const bool closestHit = d3d12::rt::registerRayTracingKernel(registry, kProbeClosestHit);
  const bool miss = d3d12::rt::registerRayTracingKernel(registry, kProbeMiss);
  return rayGen && closestHit && miss;
}();

// Calls the callable of node type i (callable 6 + i) on a record of zeros
// with result slot 0, the thread's slots prefilled with 7; the record
// lengths are set by the test.
std::array<std::array<float, 5>, 108> gNodeResults;
// The payload carries plain pointers into these vectors, so they must not be resized between
// recording a dispatch and the queue becoming idle.
std::array<std::vector<int32_t>, 108> gNodeRecords;

// With gEvalStarts given, launch i instead evaluates the graph at
// gEvalStarts[i] of gEvalStream with gEvalSlots[i] as its local results.
std::vector<int32_t> gEvalStream;
// Doubles as the mode switch of the kernel below. It has to be empty again before a test that
// calls the nodes one by one.
std::vector<int32_t> gEvalStarts;
// One buffer per graph, because every graph numbers its result slots from its own start.
std::vector<std::vector<float>> gEvalSlots;

// Serves two tests through one export. Both modes fill the same payload: the node words to read
// and the local slots to write to. They differ in whether one callable is invoked directly or the
// evaluator walks a whole graph.
void rayGenerationNodeCalls(d3d12::rt::ShaderContext& c) {
  const uint32_t i = c.launchIndex().x;
  if (!gEvalStarts.empty()) {
    kernels::PayloadShadingNode payload{};
    payload.nodes = gEvalStream.data();
    payload.nodeWordCount = uint32_t(gEvalStream.size());
    payload.localResults = gEvalSlots[i].data();
    payload.localResultCount = uint32_t(gEvalSlots[i].size());
    kernels::evaluateShadingGraph(payload, c, gEvalStarts[i]);
    return;
  }
  kernels::PayloadShadingNode payload{};
  payload.nodes = gNodeRecords[i].data();
  payload.nodeWordCount = uint32_t(gNodeRecords[i].size());
  payload.localResults = gNodeResults[i].data();
  // Four floats are the widest result, and the fifth is a guard that shows a write past it.
  payload.localResultCount = 5;
  // The first six callables belong to the renderer itself, so node type i has shader table index 6
  // + i.
  c.callShader(6 + i, &payload);
}

const d3d12::rt::RayGenerationKernel kNodeCallsRayGen{"debugDrawEnvironmentImportanceSamples", 0, nullptr,
                                                      &rayGenerationNodeCalls};
// Registered during static initialisation like the other probes, for the same reason.
const bool kNodeCallsRegistered =
    d3d12::rt::registerRayTracingKernel(d3d12::engine::KernelRegistry::global(), kNodeCallsRayGen);

// Writes each geometry's constant record as the b0 view of its table.
class ConstantsWriter final : public GeometryDescriptorWriter {
 public:
  explicit ConstantsWriter(Device& device) : m_device(device) {}
  void writeMeshLightTables(BLASWrapper&, int, D3D12_CPU_DESCRIPTOR_HANDLE, uint64_t, uint32_t) override {}
  // The handle comes in by reference and is left behind the last geometry of the structure, so the
  // next structure can continue from there. Geometries are taken in build order, because the hit
  // records and the geometry index of a hit count in that order.
  void writeDescriptorTables(BLASWrapper& blas, int, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                             uint32_t increment) override {
    for (BLASGeometry* g : blas.buildOrder) {
      // The view stores only a GPU address, so the buffer has to stay alive as long as the heap is
      // used. Keeping it in the writer ties it to the fixture.
      buffers.push_back(uploadOf(g->constants, sizeof g->constants));
      const D3D12_CONSTANT_BUFFER_VIEW_DESC cbv{buffers.back()->GetGPUVirtualAddress(), 256};
      m_device.device->CreateConstantBufferView(&cbv, handle);
      // Moves on by a full geometry table although only its first view was written. The 27 has to
      // match the geometry root signature.
      handle.ptr += SIZE_T(27) * increment;
    }
  }
  std::vector<ID3D12ResourcePtr> buffers;

 private:
  ID3D12ResourcePtr uploadOf(const void* data, size_t bytes) {
    // The last two values select the first GPU node for creation and visibility.
    const D3D12_HEAP_PROPERTIES upload{D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                       D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
    // Constant buffer views need sizes in multiples of 256 bytes, so the buffer is that large
    // whatever the size of the record. Buffers in an upload heap have to start in the generic read
    // state.
    ID3D12ResourcePtr b =
        createBuffer(m_device, 256, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ, upload);
    fillBuffer(b, data, bytes);
    return b;
  }
  Device& m_device;
};

class ShaderBindingTableTest : public testing::WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // code below would run without a device.
    if (HasFatalFailure()) return;
    // The heap layout reads the counters the root-signature builders write.
    grs = createSceneGRS(d3dDevice);
    ASSERT_TRUE(grs);
    // Built only for the counter it writes; the signature itself is dropped at once.
    ASSERT_TRUE(createSceneMeshLightsGRS(d3dDevice));
    const ID3D12RootSignaturePtr lrs = createSceneGeometryLRS(d3dDevice);
    ASSERT_TRUE(lrs);
    // Handed to the device before the scene exists. The dispatch test later checks that the scene
    // uses this very signature, the one the pipeline was created with.
    device->heldObjects[0] = IUnknownPtr(grs.get());
    pipelines.setCount(1, true);
    // Without a shading graph manager the pipeline has just the six fixed callables.
    createSlotStateObject(pipelines, 0, d3dDevice, grs, lrs, nullptr);
    ASSERT_TRUE(pipelines[0].stateObject);
    // The scene reads devices and pipelines from the hub, so both are entered before it is
    // constructed.
    hub.devices.append(device.get());
    hub.pipelines = &pipelines;
    scene = std::make_unique<Scene>(&hub);
    scene->setResolution(4, 1, 4, 1);
    scene->createMainTLAS();
  }
  // The order follows who points to whom. The scene holds raw pointers to the writer and the hub,
  // so it goes first; the slots own their records through plain pointers, so these are deleted by
  // hand; the device is released by the base class last.
  void released() override {
    scene.reset();
    tmp.clear();
    writer.reset();
    for (PipelineSlot& slot : pipelines) {
      delete slot.record;
      slot.stateObject.reset();
    }
    grs.reset();
    hub.devices.freeMem();
    WrappedGpuTest::released();
  }

  // A structure of quads at z = 0, y in [0, 1], starting at x = x0, x0 + 2, ...;
  // geometry g carries constant word 0 = firstConstant + g.
  BLASWrapper* quads(int count, float x0, uint32_t firstConstant, bool build = true) {
    BLASWrapper* blas = scene->tlas->createBLAS("quads");
    // Each quad takes 72 bytes: four vertices of 12 bytes, then six indices of 4 bytes.
    std::vector<uint8_t> bytes(size_t(count) * 72);
    for (int g = 0; g < count; ++g) {
      const float x = x0 + 2.0f * float(g);
      const float vertices[12] = {x, 0, 0, x + 1, 0, 0, x + 1, 1, 0, x, 1, 0};
      const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
      std::memcpy(bytes.data() + 72 * g, vertices, 48);
      std::memcpy(bytes.data() + 72 * g + 48, indices, 24);
      auto* geometry = new BLASGeometry;
      geometry->vertexCount = 4;
      geometry->triangleCount = 2;
      // The values are byte offset, element count and stride. A triangle counts as one element of
      // three indices, hence 2 elements of 12 bytes in the next line.
      geometry->channels[BLASGeometry::kVertices] = {72 * g, 4, 12};
      geometry->channels[BLASGeometry::kTriangles] = {72 * g + 48, 2, 12};
      geometry->constants[0] = firstConstant + uint32_t(g);
      blas->buildOrder.append(geometry);
    }
    ID3D12ResourcePtr buffer = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, bytes.size());
    fillBuffer(buffer, bytes.data(), bytes.size());
    // Has to be set before the build is scheduled, because the build takes its vertices and
    // indices from this buffer.
    blas->perDevice[0].categoryBuffers[BLASWrapper::kVerticesAndTriangles] = buffer;
    BLASWrapper::ScheduleTimes times;
    // With build false the structure is registered and instanced but never built, which is the
    // case the map test expects to get no records.
    if (build) EXPECT_TRUE(blas->scheduleBuildBLAS(BLASWrapper::kFullBuild, nullptr, tmp, times, false));
    scene->tlas->addInstance(blas, nullptr, 0x4000001);
    return blas;
  }

  // The heap, the geometry tables and the identifiers, as the core's refresh leaves them.
  void bindScene() {
    // The order of steps matters. The structure build comes first, as a structure outside it gets
    // no descriptors; filling the heap assigns the geometry tables; the identifiers are fetched
    // from the pipeline. The hit records combine the last two, so the table is updated at the end.
    ASSERT_TRUE(scene->tlas->scheduleBuildTLAS());
    direct->execute();
    direct->waitForIdle();
    writer = std::make_unique<ConstantsWriter>(*device);
    // Set before the heap is filled, because filling calls the writer for each structure's tables.
    scene->geometryDescriptorWriter = writer.get();
    ASSERT_TRUE(scene->createAndFillDescriptorHeap(scene->descriptorHeapLayout(0), {1, 1, 1}));
    scene->shaderIdentifierBlocks.setCount(1, true);
    pipelines[0].record->getShaderIdentifiers(
        pipelines[0].stateObject.as<ID3D12StateObjectProperties>().get(), scene->shaderIdentifierBlocks[0]);
    ASSERT_TRUE(scene->updateShaderBindingTable());
    // Updating the table only records the copy to the GPU buffer. It has to be executed and
    // finished before the table is read back or used.
    direct->execute();
    direct->waitForIdle();
  }

  // Reads the GPU buffer and not the upload buffer, so a missing copy would be noticed. Call it
  // only when the queue is idle.
  std::vector<uint8_t> gpuTable() {
    const ShaderBindingTable& t = scene->shaderBindingTable;
    return readBack(t.perDevice[0].gpu.get(), t.layout.totalSize);
  }
  const Block& block() const { return scene->shaderIdentifierBlocks[0]; }

  ID3D12RootSignaturePtr grs;
  ZUtils::Table<PipelineSlot> pipelines;
  HubContext hub;
  std::unique_ptr<Scene> scene;
  std::unique_ptr<ConstantsWriter> writer;
  TableOfTmpResources tmp;
};

TEST_F(ShaderBindingTableTest, Identifiers_RayTypesWithoutAGroupTakeRayTypeZerosAndExportsAreDistinct) {
  Block b;
  const PipelineRecord& record = *pipelines[0].record;
  record.getShaderIdentifiers(pipelines[0].stateObject.as<ID3D12StateObjectProperties>().get(), b);
  EXPECT_EQ(record.callableCount(), 6);
  for (int i = 0; i < 18; ++i) EXPECT_NE(b.ids[Block::kRayGen + i], nullptr) << i;
  for (int i = 0; i < 6; ++i) EXPECT_NE(b.ids[Block::kCallables + i], nullptr) << i;
  EXPECT_EQ(b.ids[Block::kCallables + 6], nullptr);
  for (int t = 0; t < 10; ++t) EXPECT_NE(b.ids[Block::kMiss + t], nullptr) << t;
  // These ray types have no hit group of their own and borrow the one of ray type 0. The pointers
  // are compared, so this is sharing and not just equal bytes.
  for (int t : {2, 5, 6, 7, 8, 9}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(b.ids[Block::kTriangleGroups + t], b.ids[Block::kTriangleGroups]);
    EXPECT_EQ(b.ids[Block::kBoxGroups + t], b.ids[Block::kBoxGroups]);
    EXPECT_EQ(b.ids[Block::kHairGroups + t], b.ids[Block::kHairGroups]);
  }
  // The gizmo ray type has a triangle group of its own only.
  EXPECT_NE(b.ids[Block::kTriangleGroups + 3], b.ids[Block::kTriangleGroups]);
  EXPECT_EQ(b.ids[Block::kBoxGroups + 3], b.ids[Block::kBoxGroups]);
  EXPECT_NE(b.ids[Block::kTriangleGroups + 4], b.ids[Block::kTriangleGroups + 1]);
  // Miss programs are not shared in this way: types 5 and 6 share their hit groups but have
  // separate miss identifiers.
  EXPECT_NE(b.ids[Block::kMiss + 5], b.ids[Block::kMiss + 6]);

  int shared = 0;
  // Adds 1 for each matching name. The intersection program must be listed once, since an export
  // name may appear only once in a pipeline.
  for (const std::u16string& name : record.hitShaderExports) shared += name == u"bboxIntersection";
  EXPECT_EQ(shared, 1);
  EXPECT_EQ(record.nonHitExports.count, 6 + 18 + 10);
}

TEST_F(ShaderBindingTableTest, Map_WritesEveryAreaAndTenHitRecordsPerGeometryIntoTheGpuTable) {
  quads(2, 0.0f, 101);
  BLASWrapper* one = quads(1, 4.0f, 201);
  BLASWrapper* never = quads(1, 8.0f, 301, /*build=*/false);  // not in the structure: no records
  bindScene();
  // A negative index marks a structure without a place in the descriptor heap, and the table skips
  // it.
  EXPECT_LT(scene->tlas->getBLASRecord(never)->firstDescIndex, 0);
  const ShaderBindingTable& t = scene->shaderBindingTable;
  EXPECT_EQ(t.layout.missOffset, 1536u);
  // Three built geometries with ten ray types each make 30 records; the structure that was never
  // built adds none.
  EXPECT_EQ(t.layout.hitGroupSize, 30u * 64u);
  EXPECT_EQ(t.allocatedSize, 1796u + 384u + 30u * 64u);
  EXPECT_EQ(d3d12::objectName(t.perDevice[0].upload.get()), u"Shader Binding Table CPU");
  EXPECT_EQ(d3d12::objectName(t.perDevice[0].gpu.get()), u"Shader Binding Table GPU");

  std::vector<uint8_t> table = gpuTable();
  // A shader identifier is 32 bytes long in D3D12, and the rest of the 64-byte record holds the
  // local root arguments.
  const auto holds = [&](uint64_t offset, const void* id) {
    return std::memcmp(table.data() + offset, id, 32) == 0;
  };
  const Block& b = block();
  for (int r = 0; r < 18; ++r) EXPECT_TRUE(holds(64u * r, b.ids[r])) << r;
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(holds(1152u + 64u * k, b.ids[Block::kCallables + k])) << k;
  for (int m = 0; m < 10; ++m) EXPECT_TRUE(holds(1536u + 64u * m, b.ids[Block::kMiss + m])) << m;

  const uint64_t increment =
      d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  // Checks the hit records of all registered structures. The group argument applies only to the
  // structure named one; the others must keep their triangle groups in both rounds.
  const auto expectRecords = [&](const char* what, int group) {
    const auto& registry = scene->tlas->blasRegistry();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
      const TLASWrapper::BLASRecord& record = *it.value();
      if (record.firstDescIndex < 0) continue;
      const int kind = record.blas == one ? group : Block::kTriangleGroups;
      for (int g = 0; g < record.blas->buildOrder.count; ++g)
        for (int ray = 0; ray < 10; ++ray) {
          SCOPED_TRACE(::testing::Message()
                       << what << " base " << record.hitGroupBase << " geometry " << g << " ray " << ray);
          // With base 20, geometry 0 and ray type 3 the record lies at 2176 + 64 * 23 = 3648.
          const uint64_t at = 2176u + 64u * (record.hitGroupBase + 10u * g + ray);
          EXPECT_TRUE(holds(at, b.ids[kind + ray]));
          uint64_t table0 = 0;
          // The local root argument follows directly after the identifier. It is the GPU address
          // of the geometry's table, 27 descriptors further on for each geometry.
          std::memcpy(&table0, table.data() + at + 32, 8);
          EXPECT_EQ(table0, record.descriptorHandles[0].gpu + uint64_t(g) * 27u * increment);
        }
    }
  };
  expectRecords("all built", Block::kTriangleGroups);
  // A structure without its build on the device takes the procedural-box groups.
  one->perDevice[0].built = false;
  // Nothing else has changed, so any difference in the table comes from the cleared flag.
  ASSERT_TRUE(scene->updateShaderBindingTable());
  direct->execute();
  direct->waitForIdle();
  table = gpuTable();
  expectRecords("one not built", Block::kBoxGroups);

  // The dispatch template points at the table's areas.
  const D3D12_DISPATCH_RAYS_DESC& d = scene->deviceData[0].dispatchTemplate;
  const D3D12_GPU_VIRTUAL_ADDRESS base = t.perDevice[0].gpu->GetGPUVirtualAddress();
  EXPECT_EQ(d.RayGenerationShaderRecord.StartAddress, base);
  // The ray generation entry of a dispatch is a single record, not a table. Callers move the start
  // address to choose another program.
  EXPECT_EQ(d.RayGenerationShaderRecord.SizeInBytes, 64u);
  EXPECT_EQ(d.CallableShaderTable.StartAddress, base + 1152u);
  EXPECT_EQ(d.CallableShaderTable.SizeInBytes, 384u);
  EXPECT_EQ(d.MissShaderTable.StartAddress, base + 1536u);
  EXPECT_EQ(d.MissShaderTable.StrideInBytes, 64u);
  EXPECT_EQ(d.HitGroupTable.StartAddress, base + 2176u);
  EXPECT_EQ(d.HitGroupTable.SizeInBytes, 30u * 64u);
  D3D12_GPU_VIRTUAL_ADDRESS_RANGE range;
  // Record 5 starts at 5 * 64 = 320 bytes.
  t.getRecordRange(0, range, 5);
  EXPECT_EQ(range.StartAddress, base + 320u);
  EXPECT_EQ(range.SizeInBytes, 64u);
}

TEST_F(ShaderBindingTableTest, SceneWithoutGeometry_HasAnEmptyHitAreaAndKeepsBuffersOfTheSameSize) {
  // One identifier block without any identifiers is enough here, because the test looks only at
  // sizes and buffers.
  scene->shaderIdentifierBlocks.setCount(1, true);
  ASSERT_TRUE(scene->updateShaderBindingTable());
  const ShaderBindingTable& t = scene->shaderBindingTable;
  EXPECT_EQ(t.allocatedSize, 1796u + 384u);
  // An empty hit area is valid: the dispatch gets a size of 0 and no record is read.
  EXPECT_EQ(scene->deviceData[0].dispatchTemplate.HitGroupTable.SizeInBytes, 0u);
  ID3D12Resource* first = t.perDevice[0].gpu.get();
  ASSERT_TRUE(scene->updateShaderBindingTable());
  // Same size, same buffer: the second update writes into the existing one instead of creating
  // another.
  EXPECT_EQ(t.perDevice[0].gpu.get(), first);

  scene->loadState = 1;  // a broken scene leaves the table alone
  EXPECT_FALSE(scene->updateShaderBindingTable());
}

TEST_F(ShaderBindingTableTest, FailedMapOfTheUploadBuffer_IsReportedAndWritesNothing) {
  quads(1, 0.0f, 7);
  bindScene();
  const std::vector<uint8_t> before = gpuTable();
  // Different identifiers: a write through the failed map would show in the GPU copy.
  Block other;
  scene->shaderIdentifierBlocks[0] = other;
  // The failure hits the next Map call only, which the successful update at the end of this test
  // depends on.
  d3d12::injectFailure(d3d12::Call::Map, E_OUTOFMEMORY);
  EXPECT_FALSE(scene->updateShaderBindingTable());
  // Executes whatever was recorded, so that a copy wrongly scheduled after the failure would reach
  // the GPU buffer before the comparison.
  direct->execute();
  direct->waitForIdle();
  ASSERT_FALSE(log->at(kLogError).empty());
  EXPECT_NE(log->at(kLogError).back().find("zvdx::ShaderBindingTable::map"), std::string::npos);
  EXPECT_EQ(gpuTable(), before);

  // The next map writes again.
  ASSERT_TRUE(scene->updateShaderBindingTable());
  direct->execute();
  direct->waitForIdle();
  EXPECT_NE(gpuTable(), before);
}

TEST_F(ShaderBindingTableTest, NewTextureStamp_RecreatesTheHeapAndRepointsTheHitRecords) {
  quads(1, 0.0f, 7);
  bindScene();
  // The record is held by reference, so the later checks see the handles that the new heap
  // assigned. The old handle and heap are copied for comparison.
  const TLASWrapper::BLASRecord& record = *scene->tlas->blasRegistry().begin().value();
  const uint64_t oldTable = record.descriptorHandles[0].gpu;
  ID3D12DescriptorHeap* oldHeap = scene->deviceData[0].sceneDescriptorHeap.get();

  // A material change refills only: same heap, same records.
  EXPECT_EQ(scene->updateDescriptorHeapIfNeeded(scene->descriptorHeapLayout(0), {1, 1, 2}),
            SceneHeapUpdate::Refill);
  EXPECT_EQ(scene->deviceData[0].sceneDescriptorHeap.get(), oldHeap);
  EXPECT_EQ(record.descriptorHandles[0].gpu, oldTable);

  // The first number of the stamp changed and the layout asks for three more slots, so the
  // geometry tables move and the heap has to be made anew.
  EXPECT_EQ(scene->updateDescriptorHeapIfNeeded(scene->descriptorHeapLayout(3), {2, 1, 2}),
            SceneHeapUpdate::Recreate);
  ID3D12DescriptorHeap* heap = scene->deviceData[0].sceneDescriptorHeap.get();
  ASSERT_NE(heap, oldHeap);
  // 347 fixed slots, 3 textures and one geometry table of 27 make 377 slots. The table starts
  // behind the first two, at slot 350.
  EXPECT_EQ(heap->GetDesc().NumDescriptors, 347u + 3u + 27u);
  const uint64_t increment =
      d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  EXPECT_EQ(record.descriptorHandles[0].gpu,
            heap->GetGPUDescriptorHandleForHeapStart().ptr + 350u * increment);
  // The test does not update the table itself. Recreating the heap has to schedule that, or the
  // records would still point into the old heap.
  direct->execute();
  direct->waitForIdle();
  const std::vector<uint8_t> table = gpuTable();
  uint64_t table0 = 0;
  std::memcpy(&table0, table.data() + 2176u + 64u * record.hitGroupBase + 32u, 8);
  EXPECT_EQ(table0, record.descriptorHandles[0].gpu);
}

// The end-to-end check: heap, signatures, identifiers, records and structures all have to agree
// for a ray to find its constant.
TEST_F(ShaderBindingTableTest, DispatchThroughTheFullBinding_ReachesTheHitGeometrysRecordWithItsConstants) {
  ASSERT_TRUE(kProbesRegistered);
  quads(2, 0.0f, 101);  // x in [0, 1] and [2, 3]
  quads(1, 4.0f, 201);  // x in [4, 5]
  bindScene();
  ASSERT_EQ(scene->deviceData[0].sceneRootSignature.get(), grs.get());  // the pipeline's own

  ID3D12GraphicsCommandList4Ptr list;
  ASSERT_EQ(direct->commandList.queryInterface(list), S_OK);
  Scene::DeviceData& data = scene->deviceData[0];
  ID3D12DescriptorHeap* heaps[2] = {data.sceneDescriptorHeap.get(), data.samplerHeap.get()};
  // The heaps have to be set before the root tables, since the table handles refer to the heaps
  // bound at that time.
  list->SetDescriptorHeaps(2, heaps);
  list->SetPipelineState1(pipelines[0].stateObject.get());
  list->SetComputeRootSignature(data.sceneRootSignature.get());
  // Parameter 0 takes the views and parameter 1 the samplers, in the order the scene's root
  // signature declares them.
  list->SetComputeRootDescriptorTable(0, heaps[0]->GetGPUDescriptorHandleForHeapStart());
  list->SetComputeRootDescriptorTable(1, heaps[1]->GetGPUDescriptorHandleForHeapStart());
  // A copy, so the changes to the start address and the size do not reach the scene's template.
  D3D12_DISPATCH_RAYS_DESC desc = data.dispatchTemplate;
  desc.RayGenerationShaderRecord.StartAddress += 15u * 64u;  // "debugDrawSampleLocations"
  desc.Width = 4;
  desc.Height = 1;
  desc.Depth = 1;
  // Cleared so that results of an earlier dispatch cannot pass for new ones.
  gResults = {};
  list->DispatchRays(&desc);
  direct->execute();
  direct->waitForIdle();

  // Rays at x = 0.5, 2.5, 4.5 and 6.5.
  const Payload expected[4] = {{101, 0, 1}, {102, 1, 1}, {201, 0, 1}, {0, 0, 2}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gResults[size_t(i)].hit, expected[i].hit);
    EXPECT_EQ(gResults[size_t(i)].constant, expected[i].constant);
    EXPECT_EQ(gResults[size_t(i)].geometry, expected[i].geometry);
  }
}

TEST_F(ShaderBindingTableTest, NodeTypeCallables_FollowCallEmptyAndEachRunsAKernel) {
  ASSERT_TRUE(kNodeCallsRegistered);
  kernels::ensureRegistered();
  ShadingGraphManager shading(ZUtils::Table<Device*, 100>(), nullptr);
  ASSERT_EQ(shading.callableCount(), 108);
  // The fixture's pipeline was made without shading graphs. Its record is deleted by hand, because
  // the slot holds a plain pointer, and the slot is then filled again with the manager's
  // callables.
  delete pipelines[0].record;
  pipelines[0].record = nullptr;
  pipelines[0].stateObject.reset();
  createSlotStateObject(pipelines, 0, d3dDevice, grs, createSceneGeometryLRS(d3dDevice), &shading);
  ASSERT_TRUE(pipelines[0].stateObject);
  const PipelineRecord& record = *pipelines[0].record;
  ASSERT_EQ(record.callableCount(), 114);
  EXPECT_EQ(record.callables[5], u"call_empty");
  for (int32_t k = 0; k < 108; ++k) EXPECT_EQ(record.callables[6 + k], shading.getCallableName(k)) << k;

  // Comes after the pipeline was replaced, because binding the scene fetches the identifiers from
  // the new one.
  quads(1, 0.0f, 7);
  bindScene();
  const ShaderBindingTable& t = scene->shaderBindingTable;
  // 6 + 108 = 114 callables and ten hit records for the single quad: 1796 + 7296 + 640 = 9732
  // bytes.
  EXPECT_EQ(t.layout.totalSize, 1796u + 64u * 114u + 64u * 10u);
  EXPECT_EQ(t.allocatedSize, t.layout.totalSize);

  // Every node type's record names a callable program with a kernel of its name.
  const auto pipeline = d3d12::StateObject::from(pipelines[0].stateObject.get())->pipeline();
  const auto kernelsOfTypes = kernels::shadingNodeCallables();
  ASSERT_EQ(kernelsOfTypes.size(), 108u);
  for (int32_t k = 0; k < 108; ++k) {
    SCOPED_TRACE(k);
    const d3d12::RaytracingPipeline::Program* program = pipeline->program(block().ids[Block::kCallables + 6 + k]);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(program->callable, nullptr);
    // Comparing addresses shows that position k in the kernel list and node type k of the manager
    // mean the same node. Reordering one list alone breaks this.
    EXPECT_EQ(program->callable, &kernelsOfTypes[size_t(k)]);
    const std::u16string name = shading.getCallableName(k);
    // The program name has narrow characters, so it is widened character by character before it is
    // compared.
    EXPECT_EQ(std::u16string(program->name.begin(), program->name.end()), name);
  }

  // Run each one: it writes its result slot 0 and nothing past an acolor's width.
  for (size_t k = 0; k < 108; ++k) {
    gNodeResults[k].fill(7.0f);
    const uint32_t words = shading.plugins[int32_t(k)]->nodeWords;
    // The record is zeroed except for its first two words, the node type and the record's length
    // in words.
    gNodeRecords[k].assign(words, 0);
    gNodeRecords[k][0] = int32_t(k);
    gNodeRecords[k][1] = int32_t(words);
  }
  ID3D12GraphicsCommandList4Ptr list;
  ASSERT_EQ(direct->commandList.queryInterface(list), S_OK);
  Scene::DeviceData& data = scene->deviceData[0];
  ID3D12DescriptorHeap* heaps[2] = {data.sceneDescriptorHeap.get(), data.samplerHeap.get()};
  list->SetDescriptorHeaps(2, heaps);
  list->SetPipelineState1(pipelines[0].stateObject.get());
  list->SetComputeRootSignature(data.sceneRootSignature.get());
  list->SetComputeRootDescriptorTable(0, heaps[0]->GetGPUDescriptorHandleForHeapStart());
  list->SetComputeRootDescriptorTable(1, heaps[1]->GetGPUDescriptorHandleForHeapStart());
  D3D12_DISPATCH_RAYS_DESC desc = data.dispatchTemplate;
  // The last of the 18 ray generation records: 17 * 64 = 1088, directly before the callables at
  // 1152.
  desc.RayGenerationShaderRecord.StartAddress += 17u * 64u;  // "debugDrawEnvironmentImportanceSamples"
  // One launch per node type, so the launch index selects both the callable and its record.
  desc.Width = 108;
  desc.Height = 1;
  desc.Depth = 1;
  list->DispatchRays(&desc);
  direct->execute();
  direct->waitForIdle();
  for (size_t k = 0; k < 108; ++k) {
    SCOPED_TRACE(k);
    // Slot 0 has to lose its prefilled 7, and the guard in slot 4 has to keep it.
    EXPECT_NE(gNodeResults[k][0], 7.0f);
    EXPECT_EQ(gNodeResults[k][4], 7.0f);
  }
}


// Random acyclic graphs of arithmetic nodes, evaluated by the host straight
// from the model and on the device through the node stream.
struct RandomGraphHost {
  using Value = std::array<float, 4>;
  const ShadingGraph& g;
  std::vector<Value> values;
  // Marks finished nodes, so a node that feeds several others is computed once and values[index]
  // can be trusted when set.
  std::vector<bool> done;

  explicit RandomGraphHost(const ShadingGraph& graph)
      : g(graph), values(size_t(graph.nodes.count)), done(size_t(graph.nodes.count), false) {}

  Value input(const ShadingNodeInstance& n, const char* name) {
    // A reference of 0 or more is a node index; a negative one is a constant counted from -1, so
    // -1 is constant 0 and -3 is constant 2. The cast is needed because param has no const form
    // here; nothing is changed.
    const int32_t ref = const_cast<ShadingNodeInstance&>(n).param(name)->value.tex.input;
    if (ref >= 0) return of(*g.nodes[ref]);
    const float* c = g.constants[-1 - ref];
    return {c[0], c[1], c[2], c[3]};
  }
  float number(const ShadingNodeInstance& n, const char* name) {
    return const_cast<ShadingNodeInstance&>(n).param(name)->value.f;
  }

  // Computes a node by first asking for its inputs, recursively. This ends only for graphs without
  // a cycle, which the test asserts before it gets here. The formulas are written out separately
  // so that they can check the kernels.
  Value of(const ShadingNodeInstance& n) {
    if (done[n.index]) return values[n.index];
    Value r{};
    const std::string type = n.desc->name;
    const int32_t out = n.outputIndex;
    if (type == "TexAColorOp") {
      const float ma = input(n, "mult_a")[0], mb = input(n, "mult_b")[0];
      const Value ca = input(n, "color_a"), cb = input(n, "color_b");
      // Alpha of the second colour is set to 0 because none of the outputs handled here uses it.
      Value a{ca[0] * ma, ca[1] * ma, ca[2] * ma, ca[3] * ma}, b{cb[0] * mb, cb[1] * mb, cb[2] * mb, 0};
      r[3] = input(n, "result_alpha")[0];
      // The output index picks the operation: 1 product, 5 sum, 6 difference, 3 minimum, anything
      // else colour a. Alpha is not computed but comes from its own input.
      for (int k = 0; k < 3; ++k)
        r[k] = out == 1 ? a[k] * b[k] : out == 5 ? a[k] + b[k] : out == 6 ? a[k] - b[k] : out == 3 ? std::min(a[k], b[k])
                                                                                          : a[k];
      // Outputs 9 and 12 are single floats, so they replace the whole value, including the alpha
      // set above.
      if (out == 9) r = {a[0], 0, 0, 0};
      if (out == 12) r = {a[3], 0, 0, 0};
    } else if (type == "TexFloatOp") {
      const float a = input(n, "float_a")[0], b = input(n, "float_b")[0];
      r[0] = out == 1 ? a * b : out == 3 ? a + b : out == 4 ? a - b : out == 13 ? std::max(a, b) : (a + b) / 2;
    } else if (type == "TexVectorOp") {
      const Value va = input(n, "vector_a"), vb = input(n, "vector_b");
      const float ma = input(n, "mult_a")[0], mb = input(n, "mult_b")[0];
      const float a[3] = {va[0] * ma, va[1] * ma, va[2] * ma}, b[3] = {vb[0] * mb, vb[1] * mb, vb[2] * mb};
      // The dot product is a single number in channel 0, while the other three outputs fill three
      // channels.
      if (out == 1) r[0] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
      if (out == 2) r = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0};
      if (out == 3) r = {a[0] + b[0], a[1] + b[1], a[2] + b[2], 0};
      if (out == 4) r = {a[0] - b[0], a[1] - b[1], a[2] - b[2], 0};
    } else if (type == "TexBlend") {
      const Value a = input(n, "color_a"), b = input(n, "color_b");
      const float t = input(n, "blend_amount")[0];
      // The amount is not limited to 0..1. With inputs down to -2 and up to 2, the blend also
      // extrapolates.
      for (int k = 0; k < 4; ++k) r[k] = a[k] * (1 - t) + b[k] * t;
    } else if (type == "TexCombineColor") {
      const float* color = const_cast<ShadingNodeInstance&>(n).param("color")->value.v;
      const Value t = input(n, "texture");
      const float m = number(n, "texture_multiplier"), result = number(n, "result_multiplier");
      for (int k = 0; k < 3; ++k) r[k] = (color[k] * (1 - m) + t[k] * m) * result;
      // The plain colour counts as having alpha 1, and the result multiplier is not applied to
      // alpha.
      r[3] = (1 - m) + t[3] * m;
    }
    values[n.index] = r;
    done[n.index] = true;
    return r;
  }
};

// One random graph: each node's inputs are earlier nodes of the input's
// width or new constants in [-2, 2].
void buildRandomGraph(ShadingGraph& g, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  std::uniform_int_distribution<int> pick(0, 1 << 20);
  // Gives between 2 and 12 nodes.
  const int count = 2 + pick(rng) % 11;
  const auto feed = [&](ShadingNodeInstance& n, const char* param, int width) {
    std::vector<int32_t> candidates;
    // The node being fed is already in the graph, so it is excluded by address. All others were
    // added before it, which keeps the graph free of cycles.
    for (ShadingNodeInstance* other : g.nodes)
      if (other != &n && other->outputWidth == width) candidates.push_back(int32_t(other->index));
    // An existing node is used in about two of three cases where one of the right width exists;
    // otherwise a new constant is added.
    if (!candidates.empty() && pick(rng) % 3 != 0) {
      testing::feedShadingInput(n, param, candidates[size_t(pick(rng)) % candidates.size()]);
      return;
    }
    testing::feedShadingInput(n, param, g.addAColorConstant(value(rng), value(rng), value(rng), value(rng)));
  };
  for (int i = 0; i < count; ++i) {
    ShadingNodeInstance* n = nullptr;
    switch (pick(rng) % 5) {
      case 0: {
        const char* outputs[] = {"product", "sum", "difference", "minimum", "result_a", "red", "alpha"};
        // The names chosen here have to be ones whose output index the host evaluation handles. A
        // new name needs a branch there too.
        n = testing::addShadingNode(g, "TexAColorOp", outputs[pick(rng) % 7]);
        feed(*n, "color_a", 4), feed(*n, "color_b", 4), feed(*n, "mult_a", 1), feed(*n, "mult_b", 1);
        feed(*n, "result_alpha", 1);
        break;
      }
      case 1: {
        const char* outputs[] = {"product", "sum", "difference", "max", "average"};
        n = testing::addShadingNode(g, "TexFloatOp", outputs[pick(rng) % 5], kParamTexFloat);
        feed(*n, "float_a", 1), feed(*n, "float_b", 1);
        break;
      }
      case 2: {
        const char* outputs[] = {"dot_product", "cross_product", "sum", "difference"};
        n = testing::addShadingNode(g, "TexVectorOp", outputs[pick(rng) % 4], kParamTexVector);
        feed(*n, "vector_a", 3), feed(*n, "vector_b", 3), feed(*n, "mult_a", 1), feed(*n, "mult_b", 1);
        break;
      }
      case 3:
        n = testing::addShadingNode(g, "TexBlend");
        feed(*n, "color_a", 4), feed(*n, "color_b", 4), feed(*n, "blend_amount", 1);
        break;
      default: {
        n = testing::addShadingNode(g, "TexCombineColor");
        ShadingNodeParamValue* color = n->param("color");
        for (int k = 0; k < 3; ++k) color->value.v[k] = value(rng);
        n->param("texture_multiplier")->value.f = value(rng);
        n->param("result_multiplier")->value.f = value(rng);
        feed(*n, "texture", 4);
        break;
      }
    }
    // The last node is always an output, so each graph has at least one result to compare. About a
    // quarter of the others are outputs as well.
    n->isOutput = i == count - 1 || pick(rng) % 4 == 0;
  }
}

TEST_F(ShaderBindingTableTest, RandomGraphsEvaluateAsTheHostDoes) {
  ASSERT_TRUE(kNodeCallsRegistered);
  kernels::ensureRegistered();
  ShadingGraphManager shading(ZUtils::Table<Device*, 100>(), nullptr);
  delete pipelines[0].record;
  pipelines[0].record = nullptr;
  pipelines[0].stateObject.reset();
  createSlotStateObject(pipelines, 0, d3dDevice, grs, createSceneGeometryLRS(d3dDevice), &shading);
  ASSERT_TRUE(pipelines[0].stateObject);
  quads(1, 0.0f, 7);
  bindScene();

  constexpr int kGraphs = 1000;
  // The fixed seed makes a failing graph come up again under the same number in the next run.
  std::mt19937 rng(20261215);
  std::vector<ShadingGraph*> graphs;
  for (int i = 0; i < kGraphs; ++i) {
    ShadingGraph* g = shading.createGraph();
    buildRandomGraph(*g, rng);
    g->finalize("random", false);
    // Checked for each graph right away: a cycle would send the host evaluation into endless
    // recursion, and a graph that ran out of slots would have results without a place.
    ASSERT_FALSE(g->hasCycle);
    ASSERT_FALSE(g->slotsExhausted);
    graphs.push_back(g);
  }
  // One upload covers all graphs, so it follows the loop. The stream and the start positions are
  // read only afterwards.
  ASSERT_TRUE(shading.uploadNodes(false, nullptr, false, nullptr, nullptr));
  gEvalStream.assign(shading.nodeStream.begin(), shading.nodeStream.end());
  gEvalStarts.clear();
  gEvalSlots.clear();
  for (ShadingGraph* g : graphs) {
    gEvalStarts.push_back(g->streamStart);
    // Prefilled with NaN, which fails any nearness check, so a slot that is never written or is
    // read too early cannot pass by chance.
    gEvalSlots.emplace_back(size_t(g->totalSlots), std::nanf(""));
  }

  ID3D12GraphicsCommandList4Ptr list;
  ASSERT_EQ(direct->commandList.queryInterface(list), S_OK);
  Scene::DeviceData& data = scene->deviceData[0];
  ID3D12DescriptorHeap* heaps[2] = {data.sceneDescriptorHeap.get(), data.samplerHeap.get()};
  list->SetDescriptorHeaps(2, heaps);
  list->SetPipelineState1(pipelines[0].stateObject.get());
  list->SetComputeRootSignature(data.sceneRootSignature.get());
  list->SetComputeRootDescriptorTable(0, heaps[0]->GetGPUDescriptorHandleForHeapStart());
  list->SetComputeRootDescriptorTable(1, heaps[1]->GetGPUDescriptorHandleForHeapStart());
  D3D12_DISPATCH_RAYS_DESC desc = data.dispatchTemplate;
  desc.RayGenerationShaderRecord.StartAddress += 17u * 64u;  // "debugDrawEnvironmentImportanceSamples"
  // One launch per graph; the launch index picks the start position and the slot buffer.
  desc.Width = kGraphs;
  desc.Height = 1;
  desc.Depth = 1;
  list->DispatchRays(&desc);
  direct->execute();
  direct->waitForIdle();

  int checked = 0;
  // Stops after the first graph that fails, so one wrong kernel does not print thousands of
  // mismatches.
  for (int i = 0; i < kGraphs && !HasFailure(); ++i) {
    RandomGraphHost host(*graphs[size_t(i)]);
    for (ShadingNodeInstance* n : graphs[size_t(i)]->nodes) {
      if (!n->isOutput) continue;
      const RandomGraphHost::Value expected = host.of(*n);
      for (int k = 0; k < n->outputWidth; ++k) {
        // A result takes outputWidth consecutive slots beginning at the node's own slot.
        const float got = gEvalSlots[size_t(i)][size_t(n->slot + k)];
        // The tolerance is absolute up to a magnitude of 1 and relative above it: for an expected
        // 50 it is 0.005. Chained products can grow large, where a fixed margin would be too
        // strict.
        EXPECT_NEAR(got, expected[size_t(k)], 1e-4f * std::max(1.0f, std::fabs(expected[size_t(k)])))
            << "graph " << i << " node " << n->index << " (" << n->desc->name << ") channel " << k;
      }
      ++checked;
    }
  }
  // Each graph gives at least one output, so a count above kGraphs shows that some inner outputs
  // were compared too.
  EXPECT_GT(checked, kGraphs);
  // Puts the shared kernel back into its one-node mode for tests that run after this one.
  gEvalStarts.clear();
}

}  // namespace
}  // namespace zvdx
