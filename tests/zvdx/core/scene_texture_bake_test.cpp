// Texture bakes run by the scene on the software device with the real
// record-5 and record-6 programs: the control words, the output texture and
// its read-back, and what a bake without its inputs leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/failure_injection.h"
#include "support/shading_graph_building.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/shared_shader_tables.h"
#include "zvdx/kernels/bake_kernels.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_root_signatures.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {
namespace {

// All four values are exact in a float, so the read-back can be compared with ==. The negative one
// and the one far above 1 would expose clamping or a narrower texel format.
constexpr float kConstant[4] = {0.25f, -2.5f, 1e6f, 0.125f};

// SetUp builds a one-pipeline scene around two shading graphs, and the tests bake nodes of the
// second. The hub receives raw pointers to the managers and the pipeline table owned here, so
// SetUp enters the managers before the core is made and released() takes everything out again in a
// fixed order.
class SceneTextureBake : public CoreTest {
 protected:
  // The base must not make the core, because SetUp first has to register the kernels and put both
  // managers on the hub.
  bool createCoreInSetUp() override { return false; }

  void SetUp() override {
    CoreTest::SetUp();
    // A fatal assertion in the base returns from the base alone, so its failure has to be checked
    // before anything is built on it.
    if (HasFatalFailure()) return;
    kernels::ensureRegistered();
    textures = std::make_unique<TextureManager>(hub.devices, pool.get());
    hub.textureManager = textures.get();
    graphs = std::make_unique<ShadingGraphManager>(hub.devices, nullptr);
    hub.shadingGraphs = graphs.get();
    // Two graphs, so that the baked one does not start the stream, and two
    // outputs in the baked graph, so that its node is not at slot 0.
    ShadingGraph* first = graphs->createGraph();
    ShadingNodeInstance* firstNode = addShadingNode(*first, "TexAColor", nullptr, kParamTexAColor, true);
    // The constant gives this graph content of its own, which moves the start of the baked graph
    // in the shared node stream above 0.
    feedShadingInput(*firstNode, "texture", first->addAColorConstant(9, 9, 9, 9));
    first->finalize("first", false);
    graph = graphs->createGraph();
    ShadingNodeInstance* product = addShadingNode(*graph, "TexFloatOp", "product", kParamTexFloat, true);
    feedShadingInput(*product, "float_a", graph->addFloatConstant(0.5f));
    feedShadingInput(*product, "float_b", graph->addFloatConstant(-3.0f));
    ShadingNodeInstance* color = addShadingNode(*graph, "TexAColor", nullptr, kParamTexAColor, true);
    feedShadingInput(*color, "texture",
                     graph->addAColorConstant(kConstant[0], kConstant[1], kConstant[2], kConstant[3]));
    graph->finalize("baked", false);
    constant = color;
    floatOp = product;
    ASSERT_TRUE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
    // These two checks guard the tests themselves: with a start of 0 or equal slots, a control
    // word that was left out or mixed up could still look right.
    ASSERT_GT(graph->streamStart, 0);
    ASSERT_NE(constant->slot, floatOp->slot);

    makeCore();
    scene = core->scene;
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    pipelines.setCount(1, true);
    // The state object is built from the graphs, so it comes after uploadNodes. The device
    // buffers, the heap with their views and finally the shader tables follow.
    createSlotStateObject(pipelines, 0, d3dDevice, scene->deviceData[0].sceneRootSignature,
                          createSceneGeometryLRS(d3dDevice), graphs.get());
    ASSERT_TRUE(pipelines[0].stateObject);
    hub.pipelines = &pipelines;
    scene->createMainTLAS();
    SceneDeviceBufferRequest request;
    ASSERT_TRUE(scene->createDeviceBuffers(core->outputBuffers, core->multimatteBuffers, request));
    ASSERT_TRUE(scene->createAndFillDescriptorHeap({4, 0, 0}, {1, 1, 1}));
    core->refreshShaderTables();
  }
  void released() override {
    // A test that stops between injecting a failure and clearing it would otherwise leave the
    // failure active during teardown.
    d3d12::clearInjectedFailures();
    // The core goes before the managers that its scene uses. Each hub pointer is set to null
    // before its manager is destroyed, so the hub does not keep a dangling one.
    core.reset();
    hub.shadingGraphs = nullptr;
    graphs.reset();
    // The node buffers wait on the wrapper, which outlives the devices here.
    for (auto& w : direct) w->waitForIdle();
    hub.textureManager = nullptr;
    textures.reset();
    CoreTest::released();
    hub.pipelines = nullptr;
    // Records of shared slots belong to someone else, so just the unshared ones are deleted, once
    // the core and the hub no longer refer to the table.
    for (PipelineSlot& slot : pipelines)
      if (!slot.shared) delete slot.record;
    pipelines.freeMem();
  }

  // The region is left at the request's default; tests that depend on it fill it in themselves.
  static Scene::TextureBakeRequest square(int32_t size, bool smallTiles = false) {
    Scene::TextureBakeRequest r;
    r.width = size;
    r.height = size;
    r.smallTiles = smallTiles;
    return r;
  }

  // Reads the whole buffer back and keeps its first words. The buffer must hold at least 4 × count
  // bytes, as the length is not checked here.
  std::vector<uint32_t> words(ID3D12Resource* buffer, size_t count) {
    const std::vector<uint8_t> bytes = readBytes(buffer);
    std::vector<uint32_t> out(count);
    std::memcpy(out.data(), bytes.data(), 4 * count);
    return out;
  }
  // The counter covers the latest bake and not a running total, so a bake of 100 × 100 texels
  // gives 10000 however many came before it.
  uint32_t texelsWritten() {
    return words(devices[0]->bakeCounters.get(),
                 kernels::kBakeCounterWords)[kernels::kBakeTexelsWrittenCounter];
  }

  std::unique_ptr<TextureManager> textures;
  std::unique_ptr<ShadingGraphManager> graphs;
  // The hub points at this table while the core lives, so its slots are freed after the core is
  // gone.
  ZUtils::Table<PipelineSlot> pipelines;
  // Borrowed from the core and dangling once released() has reset it.
  Scene* scene = nullptr;
  // Graph and nodes are borrowed from the graph manager. Their stream start and slots are valid
  // after the upload in SetUp.
  ShadingGraph* graph = nullptr;
  const ShadingNodeInstance* constant = nullptr;  // TexAColor of kConstant
  const ShadingNodeInstance* floatOp = nullptr;   // TexFloatOp product 0.5 × −3
};

// The pitch counts 32-bit words and not bytes: 1792 / 4 = 448. Rows are therefore 448 words apart,
// although a row of 100 texels fills just 400 of them.
TEST_F(SceneTextureBake, ConstantNodeReadsBackAtTheAlignedRowPitch) {
  ZUtils::PtrArray<int32_t> pixels;
  int32_t pitch = -1;
  TextureHandle handle;
  scene->bakeTexture(handle, graph, constant, square(100), &pixels, &pitch);
  ASSERT_FALSE(handle.empty());
  EXPECT_EQ(handle.manager, textures.get());
  EXPECT_EQ(textures->referenceCount(handle.index), 1) << "only the caller holds the texture";
  EXPECT_EQ(textures->deviceResourceCount(handle.index), 1);
  const D3D12_RESOURCE_DESC desc = textures->getTextureResource(handle.index, 0)->GetDesc();
  EXPECT_EQ(desc.Format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  EXPECT_EQ(desc.Width, 100u);
  EXPECT_EQ(desc.Height, 100u);

  // 1600 bytes a row, aligned to 256: 1792.
  ASSERT_EQ(pitch, 448);
  // The last row carries no padding: 99 full rows of 448 words plus 400 make 44752.
  ASSERT_EQ(pixels.count(), 448 * 99 + 400);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      float t[4];
      // The array holds the bits of floats as integers, so they are copied over; a conversion
      // would change the values.
      std::memcpy(t, pixels.data() + y * pitch + 4 * x, sizeof t);
      for (int c = 0; c < 4; ++c) ASSERT_EQ(t[c], kConstant[c]) << x << ", " << y << " channel " << c;
    }
  EXPECT_EQ(texelsWritten(), 10000u) << "each texel once";
  EXPECT_FALSE(scene->deviceData[0].frameResources.textureBakeTarget) << "the slot is cleared";
}

// Small tiles come first and last with a bake of the other kind between them, which shows that
// word 41 follows each request and does not stick from the one before.
TEST_F(SceneTextureBake, ControlWordsSitOnTheDefaultsAndTheFrameRecordComesBack) {
  const struct {
    bool smallTiles;
    uint32_t word41;
  } cases[] = {{true, 8}, {false, 16}, {true, 8}};
  ControlData defaults;
  scene->getDefaultControlData(defaults);
  uint32_t defaultWords[ControlData::kWordCount];
  std::memcpy(defaultWords, &defaults, sizeof defaults);
  // These 52 words, 0 to 51, take in every word that the bake sets differently from the defaults,
  // so the later comparison would notice any of them left behind in the frame's buffer.
  const std::vector<uint32_t> frameRecord = words(scene->deviceData[0].buffers.controlDataGpu.get(), 52);

  for (const auto& c : cases) {
    Scene::TextureBakeRequest request = square(100, c.smallTiles);
    // Four different numbers, so that swapped components would show.
    const float region[4] = {0.125f, 0.25f, 0.5f, 1.0f};
    std::memcpy(request.region, region, sizeof region);
    TextureHandle handle;
    ZUtils::PtrArray<int32_t> pixels;
    int32_t pitch = 0;
    scene->bakeTexture(handle, graph, floatOp, request, &pixels, &pitch);
    ASSERT_FALSE(handle.empty());
    ASSERT_EQ(pitch, 448);
    // Every bake fills its own texture: the counters start again at zero.
    // A float result bakes as grey with alpha 1.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{99, 99}}) {
      float t[4];
      std::memcpy(t, pixels.data() + y * pitch + 4 * x, sizeof t);
      // The node multiplies 0.5 by -3, and its single result fills red, green and blue alike.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(t[k], -1.5f) << c.word41;
      EXPECT_EQ(t[3], 1.0f) << c.word41;
    }

    // The bake's record stays in the auxiliary upload buffer.
    uint32_t w[ControlData::kWordCount];
    readBuffer(w, scene->deviceData[0].buffers.controlDataCpuAux, sizeof w);
    // SetUp made two graphs; the count covers the whole stream and not just the graph being baked.
    EXPECT_EQ(w[3], 2u) << "graph count";
    EXPECT_EQ(w[40], 2147483647u);
    EXPECT_EQ(w[41], c.word41);
    EXPECT_EQ(w[42], 100u);
    EXPECT_EQ(w[43], 100u);
    float r[4];
    // The region is stored as float bits in words 44 to 47, so it is copied out before comparing.
    std::memcpy(r, w + 44, sizeof r);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], region[i]);
    EXPECT_EQ(w[48], uint32_t(graph->streamStart)) << "graph start";
    EXPECT_EQ(w[49], uint32_t(floatOp->slot)) << "result slot";
    EXPECT_EQ(w[50], 1u) << "result width";
    EXPECT_EQ(w[51], uint32_t(graph->totalSlots)) << "local result slots";
    // Outside word 3 and words 40 to 51 the bake must leave the defaults as they are. A new
    // control word set by the bake has to be added to this exception.
    for (int i = 0; i < ControlData::kWordCount; ++i)
      if (i != 3 && (i < 40 || i > 51)) EXPECT_EQ(w[i], defaultWords[i]) << "word " << i;

    EXPECT_EQ(words(scene->deviceData[0].buffers.controlDataGpu.get(), 52), frameRecord);
    EXPECT_EQ(texelsWritten(), 10000u) << c.word41;
  }
}

// The signalled value of the command wrapper serves as a count of submissions. Comparing two bakes
// of the same size avoids fixing the absolute number, which may change with the bake's own steps.
TEST_F(SceneTextureBake, WithoutPixelsNoReadBackIsMade) {
  CommandWrapper& w = *direct[0];
  uint64_t before = w.lastSignalledValue;
  TextureHandle withCopy;
  ZUtils::PtrArray<int32_t> pixels;
  // The pitch pointer is optional even when pixels are wanted.
  scene->bakeTexture(withCopy, graph, constant, square(16), &pixels, nullptr);
  const uint64_t withCopySubmissions = w.lastSignalledValue - before;

  before = w.lastSignalledValue;
  int32_t pitch = -1;
  TextureHandle handle;
  scene->bakeTexture(handle, graph, constant, square(16), nullptr, &pitch);
  ASSERT_FALSE(handle.empty());
  EXPECT_EQ(w.lastSignalledValue - before, withCopySubmissions - 1) << "no copy to a read-back buffer";
  // The pitch started at -1, so 0 shows that the call wrote it although there was nothing to copy.
  EXPECT_EQ(pitch, 0);
  EXPECT_EQ(texelsWritten(), 256u) << "the bake itself ran";
}

// Each case starts with stale outputs: eight pixels, a pitch of 7 and a handle whose used flag is
// false. A refused bake has to reset them all, so a caller cannot mistake old data for a result.
TEST_F(SceneTextureBake, MissingInputsGiveAnInvalidHandleAndDispatchNothing) {
  ShadingGraph* third = graphs->createGraph();  // holds no node of its own
  const struct {
    const ShadingGraph* graph;
    const ShadingNodeInstance* node;
    const char* what;
  } cases[] = {{nullptr, constant, "no graph"},
               {graph, nullptr, "no node"},
               {nullptr, nullptr, "neither"},
               {third, constant, "a node of another graph"}};
  for (const auto& c : cases) {
    // Both counters are read again for each case, so a submission or a texture slot is charged to
    // the case that caused it.
    const uint64_t before = direct[0]->lastSignalledValue;
    const int32_t slots = textures->slotCount();
    ZUtils::PtrArray<int32_t> pixels(8);  // released by the call
    int32_t pitch = 7;
    TextureHandle handle;
    handle.used = false;
    scene->bakeTexture(handle, c.graph, c.node, square(32), &pixels, &pitch);
    EXPECT_EQ(handle.manager, nullptr) << c.what;
    EXPECT_EQ(handle.index, -1) << c.what;
    EXPECT_TRUE(handle.used) << c.what;
    EXPECT_EQ(pixels.count(), 0) << c.what;
    EXPECT_EQ(pitch, 0) << c.what;
    EXPECT_EQ(direct[0]->lastSignalledValue, before) << c.what << ": nothing submitted";
    EXPECT_EQ(textures->slotCount(), slots) << c.what << ": no bake texture";
  }
}

// The read-back fails after the bake has succeeded, so the caller keeps a usable texture but gets
// no pixels and a pitch of 0.
TEST_F(SceneTextureBake, FailedMapIsReportedAndLeavesNoHostCopy) {
  d3d12::injectFailure(d3d12::Call::Map, E_OUTOFMEMORY, 1000);
  ZUtils::PtrArray<int32_t> pixels;
  int32_t pitch = -1;
  TextureHandle handle;
  scene->bakeTexture(handle, graph, constant, square(8), &pixels, &pitch);
  // The injection ends before the checks, so it cannot reach later work such as the teardown.
  d3d12::clearInjectedFailures();
  EXPECT_FALSE(handle.empty()) << "the texture itself is baked";
  EXPECT_EQ(pixels.count(), 0);
  EXPECT_EQ(pitch, 0);
  // The check is tied to the wording of the logged message, so a change to that text must be
  // repeated here.
  EXPECT_TRUE(logged(kLogError, "at zvdx::Scene::bakeTexture:4513"));
}


// The scene's heap follows the manager's buffer generation: a failed node
// upload that dropped the buffers makes the next fill drop their views.
using SceneGraphHeap = SceneTextureBake;

TEST_F(SceneGraphHeap, FailedNodeUploadRefillsTheHeapWithoutTheFreedBuffers) {
  // The heap is looked up again on each call, so the answer still holds if the scene has replaced
  // it in between.
  const auto heapSlot = [&](UINT index) {
    return d3d12::DescriptorHeap::from(scene->descriptorHeaps.perDevice[0].heap.get())->at(index);
  };
  scene->fillDescriptorHeap(scene->currentDescriptorHeapStamps());
  EXPECT_EQ(scene->descriptorHeaps.stamps.shadingGraph, uint64_t(graphs->bufferGeneration));
  // Slot 70 shows the node stream and slot 92 the local results. The fatal assertion makes sure
  // that the view exists, without which the null check at the end would prove nothing.
  ASSERT_EQ(heapSlot(70)->resource, graphs->nodesData[0].GPU.resource());
  EXPECT_EQ(heapSlot(70)->srv.Buffer.NumElements, uint32_t(graphs->nodeStream.count));
  EXPECT_EQ(heapSlot(92)->resource, graphs->nodesData[0].localResults.get());

  // The extra graph gives the next upload new nodes to place, so that it has to ask for memory.
  ShadingGraph* more = graphs->createGraph();
  feedShadingInput(*addShadingNode(*more, "TexAColor", nullptr, kParamTexAColor, true), "texture",
                   more->addAColorConstant(1, 1, 1, 1));
  more->finalize("more", false);
  // Placed resources and heaps are both made to fail, so the allocation cannot succeed by opening
  // a new heap.
  d3d12::injectFailure(d3d12::Call::CreatePlacedResource, E_OUTOFMEMORY, 100);
  d3d12::injectFailure(d3d12::Call::CreateHeap, E_OUTOFMEMORY, 100);
  EXPECT_FALSE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
  d3d12::clearInjectedFailures();
  // Asking for the current stamps does not store them, so the scene still holds the old ones and
  // the two can be compared before the refill.
  const SceneHeapStamps current = scene->currentDescriptorHeapStamps();
  EXPECT_GT(current.shadingGraph, scene->descriptorHeaps.stamps.shadingGraph) << "the scene sees the change";
  scene->fillDescriptorHeap(current);
  EXPECT_EQ(heapSlot(70)->resource, nullptr) << "no view of a freed buffer";
}

// A channel generator feeding TexUVWGenToTexture bakes the UV gradient:
// texel (x, y) holds its own (u, v), w 0, alpha 1.
TEST_F(SceneTextureBake, ChannelGeneratorToTextureBakesTheUvGradient) {
  ShadingGraph* gradient = graphs->createGraph();
  ShadingNodeInstance* generator = addShadingNode(*gradient, "UVWGenChannel");
  ShadingNodeInstance* uvw = addShadingNode(*gradient, "TexUVWGenToTexture", nullptr, kParamTexAColor, true);
  feedShadingInput(*uvw, "input", nodeRef(generator));
  gradient->finalize("gradient", false);
  // The graph was made after SetUp, so the node stream is uploaded again. The heap is then rebuilt
  // to show the new buffers, and the shader tables are refreshed after it.
  ASSERT_TRUE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
  ASSERT_TRUE(scene->createAndFillDescriptorHeap({4, 0, 0}, {1, 1, 1}));
  core->refreshShaderTables();
  Scene::TextureBakeRequest request = square(16);
  const float region[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  std::memcpy(request.region, region, sizeof region);
  ZUtils::PtrArray<int32_t> pixels;
  int32_t pitch = 0;
  TextureHandle handle;
  scene->bakeTexture(handle, gradient, uvw, request, &pixels, &pitch);
  ASSERT_FALSE(handle.empty());
  // A pitch of 0 would mean that nothing was read back, and the loop would index an empty array.
  ASSERT_GT(pitch, 0);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      float t[4];
      std::memcpy(t, pixels.data() + y * pitch + 4 * x, sizeof t);
      // Values are taken at texel centres: column 0 gives 0.5 / 16 = 0.03125 and column 15 gives
      // 15.5 / 16 = 0.96875.
      EXPECT_FLOAT_EQ(t[0], (float(x) + 0.5f) / 16.0f) << x << ", " << y;
      EXPECT_FLOAT_EQ(t[1], (float(y) + 0.5f) / 16.0f) << x << ", " << y;
      EXPECT_EQ(t[2], 0.0f);
      EXPECT_EQ(t[3], 1.0f);
    }
}

// A noise node bakes from the device's Perlin table, which the scene's heap
// shows at t40 once the hub has uploaded it: before, the bake is flat (the
// noise's mean); after, every texel is what the callables give over the
// hub's table, and the texels spread over the noise's range.
TEST_F(SceneTextureBake, NoiseNodeBakesTheDevicesPerlinTable) {
  ShadingGraph* noise = graphs->createGraph();
  ShadingNodeInstance* generator = addShadingNode(*noise, "UVWGenChannel");
  ShadingNodeInstance* node = addShadingNode(*noise, "TexNoiseMax", nullptr, kParamTexAColor, true);
  feedShadingInput(*node, "uvwgen", nodeRef(generator));
  feedShadingInput(*node, "color2", noise->addAColorConstant(1, 1, 1, 1));
  feedShadingInput(*node, "size", noise->addFloatConstant(0.1f));
  feedShadingInput(*node, "iterations", noise->addFloatConstant(3.0f));
  node->param("type")->value.i = 1;  // fractal
  noise->finalize("noise", false);
  ASSERT_TRUE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
  ASSERT_TRUE(scene->createAndFillDescriptorHeap({4, 0, 0}, {1, 1, 1}));
  core->refreshShaderTables();
  Scene::TextureBakeRequest request = square(64);
  const float region[4] = {0.0f, 0.0f, 2.0f, 2.0f};
  std::memcpy(request.region, region, sizeof region);
  // The same request runs before and after the table is uploaded, so the table makes the
  // difference between the two results. Red alone is returned. If no pixels came back the vector
  // stays empty, which the size checks after each call catch.
  const auto bake = [&] {
    ZUtils::PtrArray<int32_t> pixels;
    int32_t pitch = 0;
    TextureHandle handle;
    scene->bakeTexture(handle, noise, node, request, &pixels, &pitch);
    EXPECT_FALSE(handle.empty());
    std::vector<float> red;
    for (int32_t y = 0; y < 64 && pitch > 0; ++y)
      for (int32_t x = 0; x < 64; ++x) red.push_back(std::bit_cast<float>(pixels[y * pitch + 4 * x]));
    return red;
  };

  // This bake has to come before uploadShaderTables, as the device keeps the table from then on.
  const std::vector<float> flat = bake();
  ASSERT_EQ(flat.size(), 64u * 64u);
  for (float v : flat) ASSERT_EQ(v, 0.5f) << "no table: the mean";

  SharedShaderTables tables;
  buildSharedShaderTables(tables);
  devices[0]->uploadShaderTables(tables.perlin, tables.pairs, tables.digits, tables.inverse);
  // The heap is refilled by hand to show the table just uploaded. Passing the stored stamps back
  // leaves them as they were, since neither textures, materials nor graphs have changed.
  scene->fillDescriptorHeap(scene->descriptorHeaps.stamps);
  const std::vector<float> baked = bake();
  ASSERT_EQ(baked.size(), 64u * 64u);
  // The reference evaluation gets what the bake's control words carry: size, region, graph start,
  // result slot, result width and slot count. The width is 4 for this colour node, where a float
  // node has 1.
  kernels::BakeParams params{};
  params.width = params.height = 64;
  std::memcpy(params.region, region, sizeof region);
  params.graphStart = noise->streamStart;
  params.resultSlot = uint32_t(node->slot);
  params.resultWidth = 4;
  params.slots = uint32_t(noise->totalSlots);
  // Scratch space for the node results, sized for the whole graph and used again for each texel.
  std::vector<float> slots(params.slots);
  NodeCallableContext context;
  float lo = 1.0f, hi = 0.0f;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      float u, v;
      params.texelUV(x, y, u, v);
      const kernels::BakeColor c = kernels::evaluateBakeNode(graphs->nodeStream.begin(), graphs->nodeStream.count,
                                                             params, u, v, slots.data(), tables.perlin.items, context);
      const float texel = baked[y * 64 + x];
      // Comparing bits instead of values demands the same rounding from both sides and would even
      // tell -0 from +0.
      ASSERT_EQ(std::bit_cast<uint32_t>(texel), std::bit_cast<uint32_t>(c.r)) << x << ", " << y;
      lo = std::min(lo, texel), hi = std::max(hi, texel);
    }
  // The flat bake sits at 0.5, so requiring values at least 0.15 to either side proves that the
  // table really shaped the result.
  EXPECT_LT(lo, 0.35f);
  EXPECT_GT(hi, 0.65f);
}

}  // namespace
}  // namespace zvdx::testing
