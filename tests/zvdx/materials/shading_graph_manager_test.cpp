// The shading graph manager's uploads on two devices of a two-adapter
// software device: full and incremental uploads, the node buffers read
// back, the local results, a failed node-buffer allocation, and the graph
// starts that the material tables take from the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/device_fixture.h"
#include "platform/d3d12/failure_injection.h"
#include "support/shading_graph_building.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/anim_sequence_set.h"

namespace zvdx {
namespace {

// Fixture with two adapters, each with its own D3D12 device, command wrapper and Device, and one
// graph manager over both. Tests call uploadNodes and read the manager's fields and buffers
// directly.
class GraphManagerUpload : public d3d12::testing::DeviceTest {
 protected:
  // Part of the expected local result size: slots per thread times these units times 512.
  static constexpr int32_t kComputeUnits = 4;

  void SetUp() override {
    DeviceTest::SetUp();
    // The adapters are configured before the factory is made, so that enumerating indices 0 and 1
    // finds both.
    d3d12::configureAdapters({d3d12::AdapterConfig{}, d3d12::AdapterConfig{}});
    suppressMessageBoxes = true;
    IDXGIFactory4Ptr factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())), S_OK);
    for (UINT i = 0; i < 2; ++i) {
      IDXGIAdapter1Ptr a1;
      ASSERT_EQ(factory->EnumAdapters1(i, a1.put()), S_OK);
      adapters[i] = a1.as<IDXGIAdapter3>();
      ASSERT_EQ(D3D12CreateDevice(adapters[i], D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(d3dDevices[i].put())), S_OK);
      // Made before the Device, which takes a raw pointer to it.
      wrappers[i] = std::make_unique<CommandWrapper>(d3dDevices[i], 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
      DeviceInfo info;
      info.name = "Solvane CPU Device";
      info.computeUnits = kComputeUnits;
      devices[i] = std::make_unique<Device>(d3dDevices[i], 1, adapters[i], wrappers[i].get(), nullptr, info);
      // The table holds plain pointers; the devices array keeps the ownership, so the devices must
      // outlive the managers made over this table.
      table.append(devices[i].get());
    }
    log = std::make_unique<testing::LogCapture>();
    // Made after the loop, when the table already lists both devices. The log capture exists by
    // then as well, so it also sees what the manager writes while it is made.
    graphs = std::make_unique<ShadingGraphManager>(table, nullptr);
    testing::keepPassThroughNodes(*graphs);
  }
  // Teardown in dependency order. The material manager goes before the graph manager it points to,
  // and both go before the devices whose buffers they hold.
  void released() override {
    d3d12::clearInjectedFailures();
    materials.reset();
    graphs.reset();
    for (int i = 0; i < 2; ++i) {
      // Commands still recorded are run and waited for, so that no queued copy refers to a
      // resource when the device objects are released.
      wrappers[i]->execute();
      wrappers[i]->waitForIdle();
      wrappers[i].reset();
      devices[i].reset();
      d3dDevices[i].reset();
      adapters[i].reset();
    }
    log.reset();
    suppressMessageBoxes = false;
  }

  // Copies the first `words` words of a device buffer to a readback heap and returns them. The
  // copy begins at offset 0 of the resource, so it suits buffers that start there.
  std::vector<int32_t> readBackWords(int d, const GpuResourceRef& buffer, int32_t words) {
    // Widened before the multiplication, so a large word count does not overflow 32 bits.
    const uint64_t bytes = uint64_t(words) * 4;
    const D3D12_HEAP_PROPERTIES heap = heapOf(D3D12_HEAP_TYPE_READBACK);
    const D3D12_RESOURCE_DESC desc = bufferDesc(bytes);
    ID3D12ResourcePtr readback;
    EXPECT_EQ(d3dDevices[d]->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                     D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                     IID_PPV_ARGS(readback.put())),
              S_OK);
    wrappers[d]->commandList->CopyBufferRegion(readback, 0, buffer.resource(), 0, bytes);
    // The copy has merely been recorded until here; the list must be executed and finished before
    // the CPU reads the result.
    wrappers[d]->execute();
    wrappers[d]->waitForIdle();
    std::vector<int32_t> out(static_cast<size_t>(words));
    readBuffer(out.data(), readback, bytes);
    return out;
  }

  // A finalised graph of one TexAColor output over a constant.
  ShadingGraph* colorGraph(float r) {
    // The graph belongs to the manager, and callers keep just a pointer to it. Finalising is what
    // makes it eligible for the node stream.
    ShadingGraph* g = graphs->createGraph();
    ShadingNodeInstance* n = testing::addShadingNode(*g, "TexAColor", nullptr, kParamTexAColor, true);
    testing::feedShadingInput(*n, "texture", g->addAColorConstant(r, 0, 0, 1));
    g->finalize("color", false);
    return g;
  }

  IDXGIAdapter3Ptr adapters[2];
  ID3D12DevicePtr d3dDevices[2];
  std::unique_ptr<CommandWrapper> wrappers[2];
  std::unique_ptr<Device> devices[2];
  ZUtils::Table<Device*, 100> table;
  std::unique_ptr<testing::LogCapture> log;
  std::unique_ptr<ShadingGraphManager> graphs;
  std::unique_ptr<MaterialManager> materials;
};

// Walks the upload through its cases: a full one that makes the buffers, an incremental one with
// nothing to do, and one that changes words but not their count.
TEST_F(GraphManagerUpload, BothDevicesReadTheStreamAndLocalResultsFollowTheLargestGraph) {
  colorGraph(0.5f);
  // A second graph that needs more slots than the first: two colour nodes must both be held for
  // the blend. Its 8 slots, against 4 for the plain colour graph, set the size of the local
  // results.
  ShadingGraph* blend = graphs->createGraph();
  ShadingNodeInstance* b = testing::addShadingNode(*blend, "TexBlend", nullptr, kParamTexAColor, true);
  testing::feedShadingInput(*b, "color_a", testing::nodeRef(testing::addShadingNode(*blend, "TexAColor")));
  testing::feedShadingInput(*b, "color_b", testing::nodeRef(testing::addShadingNode(*blend, "TexAColor")));
  blend->finalize("blend", false);
  ASSERT_EQ(blend->totalSlots, 8);

  bool changed = false;
  ASSERT_TRUE(graphs->uploadNodes(true, &changed, true, nullptr, nullptr));
  EXPECT_TRUE(changed) << "right after createGraph the upload is a full one";
  EXPECT_FALSE(graphs->graphsChanged);
  EXPECT_EQ(graphs->bufferGeneration, 1);
  // The maximum over the graphs, not the sum: 8 slots times 32, where a sum would give 12 times
  // 32.
  EXPECT_EQ(graphs->localResultSlotsX32, 8 * 32);
  // A copy of the CPU-side stream, so both devices are compared with the same words.
  const std::vector<int32_t> stream(graphs->nodeStream.begin(), graphs->nodeStream.end());
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    const ShadingGraphManager::NodesData& n = graphs->nodesData[d];
    EXPECT_EQ(n.device, devices[d].get());
    EXPECT_EQ(d3d12::objectName(n.GPU.resource()), u"ShadingGraphManager::NodesData::GPU");
    EXPECT_EQ(d3d12::objectName(n.CPU.resource()), u"ShadingGraphManager::NodesData::CPU");
    EXPECT_EQ(readBackWords(d, n.GPU, graphs->nodeStream.count), stream);
    // 8 slots x 4 units x 512 = 16384 values for the device; at 4 bytes each the buffer below is
    // 65536 bytes wide.
    EXPECT_EQ(n.localResultCount, 8 * kComputeUnits * 512);
    ASSERT_TRUE(n.localResults);
    EXPECT_EQ(n.localResults->GetDesc().Width, uint64_t(8 * kComputeUnits * 512 * 4));
  }
  // The messages are searched for among the debug lines, since their position in the log is not
  // part of the check.
  bool sawMemory = false, sawSlots = false;
  for (const std::string& l : log->at(kLogDebug)) {
    sawMemory |= l == "Memory for all 2 shading graphs : 0.16 KBytes.\n";
    sawSlots |= l == "Shading graph local result slots per thread changed to 8.\n";
  }
  EXPECT_TRUE(sawMemory);
  EXPECT_TRUE(sawSlots);

  // Nothing changed: an incremental upload returns at once.
  ASSERT_TRUE(graphs->uploadNodes(true, &changed, false, nullptr, nullptr));
  EXPECT_FALSE(changed);
  EXPECT_EQ(graphs->bufferGeneration, 1);

  // Same word count: the words are copied into the buffers kept.
  ID3D12Resource* kept = graphs->nodesData[0].GPU.resource();
  // A changed value needs both marks below: the node's flag and the graph's dirty state. Replacing
  // one float by another leaves the stream's length as it was.
  graphs->graphs[0]->constants[0][0] = 0.75f;
  graphs->graphs[0]->nodes[0]->paramsChanged = true;
  graphs->graphs[0]->markDirty();
  ASSERT_TRUE(graphs->uploadNodes(true, &changed, false, nullptr, nullptr));
  // False though words were rewritten: the flag tells of buffers that were replaced, and views of
  // the kept ones remain valid.
  EXPECT_FALSE(changed);
  EXPECT_EQ(graphs->nodesData[0].GPU.resource(), kept);
  EXPECT_EQ(graphs->bufferGeneration, 1);
  // Read on the second device, as the address check above covered the first.
  EXPECT_EQ(readBackWords(1, graphs->nodesData[1].GPU, graphs->nodeStream.count),
            std::vector<int32_t>(graphs->nodeStream.begin(), graphs->nodeStream.end()));
}

// Deleting the last graph empties the stream, which must release the node buffers but leave a
// usable minimum of local results.
TEST_F(GraphManagerUpload, WithoutGraphsTheBuffersGoAndOneSlotPerThreadStays) {
  ShadingGraph* g = colorGraph(1.0f);
  ASSERT_TRUE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
  graphs->deleteGraph(g);
  // Drops the first upload's lines, so the single line expected below must come from the second.
  log->lines.clear();
  ASSERT_TRUE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
  EXPECT_EQ(graphs->nodeStream.count, 0);
  // One slot times 32, the floor that holds without graphs.
  EXPECT_EQ(graphs->localResultSlotsX32, 32);
  // The first upload made the buffers (1), and dropping them counts as a change too (2), since
  // views of them are no longer valid.
  EXPECT_EQ(graphs->bufferGeneration, 2);
  for (const ShadingGraphManager::NodesData& n : graphs->nodesData) {
    EXPECT_FALSE(n.GPU);
    EXPECT_FALSE(n.CPU);
    // 1 slot x 4 units x 512 = 2048 values.
    EXPECT_EQ(n.localResultCount, kComputeUnits * 512);
  }
  ASSERT_EQ(log->at(kLogDebug).size(), 1u);
  EXPECT_EQ(log->at(kLogDebug)[0], "Shading graph local result slots per thread changed to 1.\n");
}

// Covers what uploadNodes reports to its callers per geometry key and per material, and which
// flags a delete raises.
TEST_F(GraphManagerUpload, GeometryKeysKeepTheFirstValueAndUnlistedDeletesSetNoFlag) {
  ShadingGraph* first = colorGraph(1.0f);
  ShadingGraph* second = colorGraph(2.0f);
  ShadingGraph* third = colorGraph(3.0f);
  // Two graphs share key 7 and differ in their tracks, so the map's value shows which of them was
  // entered.
  first->geometryKey = second->geometryKey = 7;
  third->geometryKey = 9;
  AnimSequenceNode cell;  // a graph with tracks
  // Tracks would make the second graph's value differ from the first's. As the key is already
  // present by then, the false entered for `first` must remain.
  second->tracks = &cell;
  third->materialIndex = 4;
  ZUtils::HashMap<int32_t, bool> geometry;
  ZUtils::HashSet<int32_t> changedMaterials;
  ASSERT_TRUE(graphs->uploadNodes(false, nullptr, false, &changedMaterials, &geometry));
  ASSERT_TRUE(geometry.contains(7));
  EXPECT_FALSE(geometry.find(7).value()) << "the first graph's value stays";
  EXPECT_FALSE(geometry.find(9).value());
  EXPECT_FALSE(changedMaterials.contains(4)) << "not dirty";
  // The node is a local variable and the graph outlives the test body, so the pointer is taken
  // away before it dangles.
  second->tracks = nullptr;

  // A dirty mark is what brings material 4 into the set; without it the previous upload left the
  // set without that index.
  third->markDirty();
  bool changed = true;
  ASSERT_TRUE(graphs->uploadNodes(true, &changed, false, &changedMaterials, nullptr));
  EXPECT_TRUE(changedMaterials.contains(4)) << "dirty graphs report their material";

  // A graph of no list: destroyed without flags.
  auto* stray = new ShadingGraph(graphs.get(), nullptr);
  // Both cleared, so a flag seen set afterwards can come from deleteGraph alone.
  graphs->graphsChanged = graphs->timeDependenceStale = false;
  graphs->deleteGraph(stray);
  EXPECT_FALSE(graphs->graphsChanged);
  EXPECT_FALSE(graphs->timeDependenceStale);
  // A graph in the manager's list does raise the flag, because the stream has to be written again
  // without it.
  graphs->deleteGraph(first);
  EXPECT_TRUE(graphs->graphsChanged);
  EXPECT_EQ(graphs->graphCount(), 2);
  // The remaining graphs close up and keep their order, so `second` moves from index 1 to 0.
  EXPECT_EQ(graphs->graphs[0], second);
}

// A failed allocation must not leave half-made state: buffers and stream are emptied together, and
// the raised generation tells holders of views.
TEST_F(GraphManagerUpload, FailedNodeBufferRaisesTheGenerationAndDropsTheBuffers) {
  colorGraph(1.0f);
  ASSERT_TRUE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
  const int64_t generation = graphs->bufferGeneration;
  ASSERT_TRUE(graphs->nodesData[0].GPU);
  colorGraph(2.0f);  // the word count changes: new buffers
  // Both ways to memory are made to fail, placing in a heap and making a new heap, with a repeat
  // count high enough to cover retries.
  d3d12::injectFailure(d3d12::Call::CreatePlacedResource, E_OUTOFMEMORY, 100);
  d3d12::injectFailure(d3d12::Call::CreateHeap, E_OUTOFMEMORY, 100);
  EXPECT_FALSE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
  d3d12::clearInjectedFailures();
  EXPECT_GT(graphs->bufferGeneration, generation) << "views of the released buffers must be rebuilt";
  EXPECT_FALSE(graphs->nodesData[0].GPU);
  EXPECT_FALSE(graphs->nodesData[0].CPU);
  EXPECT_EQ(graphs->nodeStream.count, 0);
  // One colour graph needs 4 slots, so this is still the value set by the first, successful
  // upload.
  EXPECT_EQ(graphs->localResultSlotsX32, 4 * 32) << "unchanged by the failure";

  // The next full upload makes them again.
  graphs->graphsChanged = true;
  ASSERT_TRUE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
  for (int d = 0; d < 2; ++d)
    EXPECT_EQ(readBackWords(d, graphs->nodesData[d].GPU, graphs->nodeStream.count),
              std::vector<int32_t>(graphs->nodeStream.begin(), graphs->nodeStream.end()));
}

// Checks the link between the two managers: after the node upload, a BRDF record on the device
// carries the stream starts of its input graphs, or -1 where a graph has none.
TEST_F(GraphManagerUpload, MaterialTablesTakeTheGraphStarts) {
  materials = std::make_unique<MaterialManager>(table, nullptr, nullptr, graphs.get());
  int32_t position = kInvalidMaterialIndex;
  // The call sets `position` to the record's place in the BRDF table, while getMaterial expects
  // its complement: position 0 is asked for as ~0 = -1.
  materials->allocateBRDFRecord(position, 0, 0);
  MaterialManager::MaterialEx& ex = *materials->getMaterial(~position);
  colorGraph(1.0f);  // the stream does not start with the record's graphs
  ex.graphs[0] = colorGraph(2.0f);
  ex.graphs[1] = graphs->createGraph();  // never finalised: not written
  ex.graphs[2] = colorGraph(3.0f);
  // The starts exist once the nodes are uploaded; in the opposite order the records would be
  // filled before their graphs had a place.
  ASSERT_TRUE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
  ASSERT_TRUE(materials->uploadMaterials());
  const int32_t brdf = position;
  // Reads whole records from the table's start up to and including this one, so the count is (brdf
  // + 1) records in words.
  const std::vector<int32_t> words =
      readBackWords(0, materials->deviceBuffers[0].brdfGpu, (brdf + 1) * int32_t(sizeof(HLSLBRDFData)) / 4);
  // Turns a byte offset within the record into a word of the copy: for record 0, byte 1464 is word
  // 366 and byte 1484 word 371.
  const auto at = [&](size_t byte) { return words[(size_t(brdf) * sizeof(HLSLBRDFData) + byte) / 4]; };
  EXPECT_EQ(at(0), ex.graphs[0]->streamStart);
  // Another graph was created earlier and lies ahead in the stream, so a start of 0 would mean
  // that the field was never filled.
  EXPECT_GT(at(0), 0);
  // The graph without a finalised form has no words in the stream, and the record says so with -1
  // instead of a start.
  EXPECT_EQ(at(1464), -1);
  EXPECT_EQ(at(1484), ex.graphs[2]->streamStart);
  EXPECT_GT(at(1484), at(0));
}

}  // namespace
}  // namespace zvdx
