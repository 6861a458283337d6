// The noise nodes on two adapters: the bake program, dispatched on each
// device over that device's own copy of the hub's shared Perlin table (t40),
// bakes noise that is not flat and that agrees between the devices to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_resource.h"
#include "support/procedural_node_records.h"
#include "support/ray_gen_state_object.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/shared_shader_tables.h"
#include "zvdx/device/two_device_fixture.h"
#include "zvdx/kernels/bake_kernels.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/shading_graph_eval.h"

namespace zvdx {
namespace {

// Takes its argument by value, so sorting leaves the caller's texel order alone. Equality is by
// ==, so 0 and -0 count as one value.
size_t procDistinctValues(std::vector<float> values) {
  std::sort(values.begin(), values.end());
  return size_t(std::unique(values.begin(), values.end()) - values.begin());
}

// A graph of one noise node fed by the UV channel generator, as the bake evaluates it.
struct NoiseBakeGraph {
  // Stays empty when the graph could not be built or serialized, which callers check before
  // baking.
  std::vector<int32_t> stream;
  kernels::BakeParams params{};
};

// noiseGraph builds a stream on the CPU once, and bakeOn runs that same stream on whichever device
// it is given. A difference between two bakes therefore comes from the device or its table, not
// from the graph.
class ProceduralTwoAdapters : public testing::TwoDeviceTest {
 protected:
  static constexpr uint32_t kSide = 1000;  // 10^6 texels a bake
  // The region is 200 units a side over 1000 texels, so neighbouring texels lie 0.2 apart.
  static constexpr float kRegion[4] = {-100.0f, -100.0f, 100.0f, 100.0f};

  void SetUp() override {
    TwoDeviceTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // before the nodes are used.
    if (HasFatalFailure()) return;
    kernels::ensureRegistered();
    buildSharedShaderTables(tables);
    // Both devices are filled from the one CPU copy in `tables`. Each upload is executed and
    // waited for here, so the tables are in place before a bake reads them.
    for (Node& n : nodes) {
      n.device->uploadShaderTables(tables.perlin, tables.pairs, tables.digits, tables.inverse);
      n.direct->execute();
      n.direct->waitForIdle();
    }
  }
  // Drops the test's own resources before the base class releases its part, because a live
  // resource keeps a reference on its device.
  void released() override {
    kept.clear();
    TwoDeviceTest::released();
  }

  // Links the UV generator to the noise node, lets `configure` set the inputs, then finalizes and
  // serializes. `configure` has to run before that, since the stream is what the bake reads. Any
  // failure returns a graph with an empty stream.
  template <class F>
  NoiseBakeGraph noiseGraph(const char* type, F&& configure) {
    testing::keepPassThroughNodes(manager);
    ShadingGraph* g = manager.createGraph();
    ShadingNodeInstance* uvw = testing::addShadingNode(*g, "UVWGenChannel");
    ShadingNodeInstance* node = testing::addShadingNode(*g, type, nullptr, kParamTexAColor, true);
    NoiseBakeGraph out;
    if (!uvw || !node) return out;
    testing::feedShadingInput(*node, "uvwgen", testing::nodeRef(uvw));
    configure(*g, *node);
    g->finalize("noise", false);
    ZUtils::Table<int32_t, 0> stream;
    bool changed = false;
    if (!g->serialize(stream, false, &changed, false)) return out;
    out.stream.assign(stream.begin(), stream.end());
    // One extra word, -1, follows the serialized ones. The stream's size includes it, both in the
    // view on the device and in the CPU evaluation.
    out.stream.push_back(-1);
    // The limit is the largest int32, far above the tiles needed. A side of 1000 is 62 whole tiles
    // of 16 with 8 texels left over, so 63 by 63 tiles cover it, the last ones only in part.
    out.params.tileLimit = 2147483647u;
    out.params.tileSize = 16;
    out.params.width = out.params.height = kSide;
    std::copy(std::begin(kRegion), std::end(kRegion), out.params.region);
    out.params.graphStart = 0;
    out.params.resultSlot = uint32_t(node->slot);
    out.params.resultWidth = 4;
    // Also the size of the slot array that the CPU check hands to evaluateBakeNode.
    out.params.slots = uint32_t(g->totalSlots);
    return out;
  }

  // Takes ownership and returns a plain pointer that stays valid until `kept` is cleared. Growth
  // of the vector moves the smart pointers, not the resources.
  ID3D12Resource* keep(ID3D12ResourcePtr r) {
    kept.push_back(std::move(r));
    return kept.back().get();
  }
  // Buffers are at least 256 bytes, while only `bytes` are copied: the 128 bytes of ray generation
  // records end up in a 256 byte buffer.
  ID3D12Resource* uploadOn(Node& n, const void* data, size_t bytes) {
    ID3D12Resource* r = keep(committed(n.d3dDevice.get(), D3D12_HEAP_TYPE_UPLOAD,
                                       bufferDesc(std::max<size_t>(bytes, 256)), D3D12_RESOURCE_STATE_GENERIC_READ));
    std::memcpy(d3d12::Resource::from(r)->host(), data, bytes);
    return r;
  }

  // The red channel of every texel the bake program writes on node `n`: the
  // node data at t24, `perlin` (or a null view) at t40, the counters at u65
  // and the target at u70, as the scene's heap lays them out.
  std::vector<float> bakeOn(Node& n, const NoiseBakeGraph& graph, ID3D12Resource* perlin) {
    ID3D12Device* d = n.d3dDevice.get();
    // The last number of each range is its offset in the descriptor heap, and has to match the
    // slot(0) to slot(3) views created below.
    const D3D12_DESCRIPTOR_RANGE ranges[4] = {{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, kernels::kNoiseTableRegister, 0, 0},
                                              {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 24, 0, 1},
                                              {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 65, 0, 2},
                                              {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 70, 0, 3}};
    D3D12_ROOT_PARAMETER params[2] = {};
    params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
    params[0].Descriptor = {7, 0};
    params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[1].DescriptorTable = {4, ranges};
    const ID3D12RootSignaturePtr rs =
        serializedRootSignature(d, {2, params, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
    // EXPECT with a plain return, because ASSERT works only in functions returning void. The empty
    // result then fails the caller's size check.
    EXPECT_TRUE(rs);
    if (!rs) return {};
    ID3D12StateObjectPtr so;
    testing::createRayGenStateObject(n.d3dDevice, rs.get(), {}, so);  // every program, the node callables too
    if (!so) return {};

    const D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ID3D12DescriptorHeapPtr heap;
    EXPECT_EQ(d->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.put())), S_OK);
    // The descriptor size differs between devices, so it is asked of the device in use.
    const UINT increment = d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    const auto slot = [&](int i) {
      D3D12_CPU_DESCRIPTOR_HANDLE h = heap->GetCPUDescriptorHandleForHeapStart();
      h.ptr += SIZE_T(i) * increment;
      return h;
    };
    D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Format = DXGI_FORMAT_R32_FLOAT;
    srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    srv.Buffer.NumElements = kernels::kShadingNoiseTableWords;
    // With a null resource this makes a null view, whose reads return zero. The description is
    // still needed to say what kind of view it is.
    d->CreateShaderResourceView(perlin, &srv, slot(0));
    srv.Buffer.NumElements = UINT(graph.stream.size());
    d->CreateShaderResourceView(uploadOn(n, graph.stream.data(), 4 * graph.stream.size()), &srv, slot(1));
    ID3D12Resource* counters =
        keep(committed(d, D3D12_HEAP_TYPE_DEFAULT, bufferDesc(256, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                       D3D12_RESOURCE_STATE_UNORDERED_ACCESS));
    // The format stays unknown and the stride is 4, which makes this a structured buffer of single
    // words.
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
    uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    uav.Buffer.NumElements = kernels::kBakeCounterWords;
    uav.Buffer.StructureByteStride = 4;
    d->CreateUnorderedAccessView(counters, nullptr, &uav, slot(2));
    // Full 32-bit float channels store the results without rounding, which the comparisons to the
    // bit depend on.
    ID3D12Resource* target = keep(committed(
        d, D3D12_HEAP_TYPE_DEFAULT,
        texture2DDesc(kSide, kSide, DXGI_FORMAT_R32G32B32A32_FLOAT, 1, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
        D3D12_RESOURCE_STATE_UNORDERED_ACCESS));
    D3D12_UNORDERED_ACCESS_VIEW_DESC tex{};
    tex.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    tex.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
    d->CreateUnorderedAccessView(target, nullptr, &tex, slot(3));

    // 64 words make 256 bytes, the size alignment of a constant buffer. The bake parameters start
    // at word 40.
    uint32_t control[64] = {};
    const kernels::BakeParams& p = graph.params;
    const uint32_t words[12] = {p.tileLimit, p.tileSize, p.width, p.height, 0, 0, 0, 0,
                                uint32_t(p.graphStart), p.resultSlot, p.resultWidth, p.slots};
    std::memcpy(control + 40, words, sizeof words);
    // Must follow the copy above: the region goes to words 44 to 47, over the four zeros of
    // `words`, and the other order would wipe it out.
    std::memcpy(control + 44, p.region, sizeof p.region);

    const ID3D12StateObjectPropertiesPtr props = so.as<ID3D12StateObjectProperties>();
    // An identifier takes 32 bytes, but each shader table must start on a 64 byte boundary, and
    // the second record is used as a table of its own.
    uint8_t records[2][64] = {};
    std::memcpy(records[0], props->GetShaderIdentifier(u"sp_raygen_bakeClearCounters"), 32);
    std::memcpy(records[1], props->GetShaderIdentifier(u"sp_raygen_bakeTexture"), 32);
    const D3D12_GPU_VIRTUAL_ADDRESS table = uploadOn(n, records, sizeof records)->GetGPUVirtualAddress();
    // The node of type k calls record 6 + k of the callable table.
    const uint32_t callables = kernels::kCallEmptyCallableIndex + 1 + uint32_t(manager.callableCount());
    // Starts out zeroed, so the records before the first node type, and those of types with no
    // program in the state object, remain null identifiers.
    std::vector<uint8_t> callableRecords(64 * size_t(callables));
    for (int32_t k = 0; k < manager.callableCount(); ++k)
      if (const void* id = props->GetShaderIdentifier(manager.getCallableName(k).c_str()))
        std::memcpy(callableRecords.data() + 64 * (kernels::kCallEmptyCallableIndex + 1 + uint32_t(k)), id, 32);
    const D3D12_GPU_VIRTUAL_ADDRESS callableTable =
        uploadOn(n, callableRecords.data(), callableRecords.size())->GetGPUVirtualAddress();
    ID3D12GraphicsCommandList4Ptr list = n.direct->commandList.as<ID3D12GraphicsCommandList4>();
    ID3D12DescriptorHeap* heaps[] = {heap.get()};
    // The heap has to be set before the descriptor table that points into it, and the root
    // signature before its arguments.
    list->SetDescriptorHeaps(1, heaps);
    list->SetComputeRootSignature(rs);
    list->SetComputeRootConstantBufferView(0, uploadOn(n, control, sizeof control)->GetGPUVirtualAddress());
    list->SetComputeRootDescriptorTable(1, heap->GetGPUDescriptorHandleForHeapStart());
    list->SetPipelineState1(so);
    // The first pass runs one thread to clear the counters. The second bakes, its 8 threads
    // between them covering all million texels.
    for (int r = 0; r < 2; ++r) {
      D3D12_DISPATCH_RAYS_DESC rays{};
      rays.RayGenerationShaderRecord = {table + 64 * r, 64};
      rays.CallableShaderTable = {callableTable, callableRecords.size(), 64};
      rays.Width = r == 0 ? 1 : 8;  // the bake's persistent threads
      rays.Height = rays.Depth = 1;
      list->DispatchRays(&rays);
      D3D12_RESOURCE_BARRIER barrier{};
      barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
      // After the clear, the bake must see the zeroed counters. After the bake, the writes to the
      // target must be finished before the copy.
      barrier.UAV.pResource = r == 0 ? counters : target;
      list->ResourceBarrier(1, &barrier);
    }

    const D3D12_RESOURCE_DESC desc = target->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
    UINT64 total = 0;
    d->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
    ID3D12Resource* readback =
        keep(committed(d, D3D12_HEAP_TYPE_READBACK, bufferDesc(total), D3D12_RESOURCE_STATE_COPY_DEST));
    // The copy needs the target as a copy source. It is not moved back, as the target is dropped
    // at the end of this function.
    n.direct->transition(target, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = readback;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    dst.PlacedFootprint = footprint;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = target;
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    n.direct->execute();
    // The readback holds the texels only once the device is idle. The wait also has to come before
    // the buffers, heap and state object are let go.
    n.direct->waitForIdle();
    std::vector<float> texels(size_t(total) / 4);
    readBuffer(texels.data(), readback, total);
    std::vector<float> red;
    red.reserve(size_t(kSide) * kSide);
    // Rows are padded to 256 bytes: 1000 texels of 16 bytes are 16000, padded to 16128, so a row
    // is 4032 floats apart and not 4000.
    const size_t pitch = footprint.Footprint.RowPitch / 4;
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) red.push_back(texels[y * pitch + 4 * x]);
    kept.clear();
    return red;
  }

  ID3D12Resource* perlinOf(Node& n) { return n.device->shaderTables[Device::kPerlinNoise].allocation.resource(); }

  SharedShaderTables tables;
  ShadingGraphManager manager{ZUtils::Table<Device*, 100>(), nullptr};
  std::vector<ID3D12ResourcePtr> kept;
};

TEST_F(ProceduralTwoAdapters, EachDeviceBakesNoiseFromItsOwnTableAndTheDevicesAgreeToTheBit) {
  const struct {
    const char* type;
    void (*configure)(ShadingGraph&, ShadingNodeInstance&);
  } noises[] = {
      {"TexNoise",
       [](ShadingGraph&, ShadingNodeInstance& n) {
         testing::setFloat(n, "frequency1", 4.0f), testing::setFloat(n, "frequency_mult", 1.0f);
         testing::setFloat(n, "amplitude1", 1.0f), testing::setFloat(n, "amplitude_mult", 1.0f);
         testing::setInt(n, "octaves", 5), testing::setFloat(n, "persistence", 0.5f);
         testing::setFloat(n, "frequency_ratio", 2.0f);
         // Only red is raised, since bakeOn reads back only red.
         n.param("color2")->value.v[0] = 1.0f;
       }},
      {"TexNoiseMax",
       [](ShadingGraph& g, ShadingNodeInstance& n) {
         testing::feedColor(g, n, "color2", {1, 1, 1, 1}), testing::feedFloat(g, n, "size", 0.3f);
         testing::feedFloat(g, n, "iterations", 3.0f), testing::setInt(n, "type", 2);
       }},
      {"TexSimplexNoise",
       [](ShadingGraph& g, ShadingNodeInstance& n) {
         testing::feedFloat(g, n, "amplitude", 1.0f), testing::feedFloat(g, n, "frequency", 3.0f);
         testing::setInt(n, "octaves", 4), testing::feedFloat(g, n, "frequency_ratio", 2.0f);
         testing::feedFloat(g, n, "ratio", 0.5f), testing::setFloat(n, "gamma", 1.0f);
       }},
  };
  ASSERT_TRUE(perlinOf(nodes[0]) && perlinOf(nodes[1]));
  // Two distinct resources show that each device has its own copy of the table.
  ASSERT_NE(perlinOf(nodes[0]), perlinOf(nodes[1]));
  for (const auto& noise : noises) {
    SCOPED_TRACE(noise.type);
    const NoiseBakeGraph graph = noiseGraph(noise.type, noise.configure);
    ASSERT_FALSE(graph.stream.empty());
    const std::vector<float> first = bakeOn(nodes[0], graph, perlinOf(nodes[0]));
    const std::vector<float> second = bakeOn(nodes[1], graph, perlinOf(nodes[1]));
    ASSERT_EQ(first.size(), size_t(kSide) * kSide);
    ASSERT_EQ(second.size(), first.size());
    int differing = 0;
    for (size_t i = 0; i < first.size(); ++i)
      differing += std::bit_cast<uint32_t>(first[i]) != std::bit_cast<uint32_t>(second[i]);
    EXPECT_EQ(differing, 0);

    // Not the flat mean: values spread over the noise's range.
    const auto [lo, hi] = std::minmax_element(first.begin(), first.end());
    EXPECT_GT(*hi - *lo, 0.3f);
    // More than one distinct value in a hundred texels is needed, which a flat or coarsely stepped
    // result would miss.
    EXPECT_GT(procDistinctValues(first), 10000u);
    // Testing the two extremes bounds all texels at once.
    for (float v : {*lo, *hi}) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }

    // The texels are what the callables give over the hub's own table.
    testing::NodeCallableContext context;
    std::vector<float> slots(graph.params.slots);
    int offCpu = 0;
    // Steps of 37 and 41 give 28 rows by 25 columns, 700 texels. Neither shares a factor with the
    // tile size of 16, so the samples fall at changing places within the tiles.
    for (uint32_t y = 0; y < kSide; y += 37)
      for (uint32_t x = 0; x < kSide; x += 41) {
        float u, v;
        graph.params.texelUV(x, y, u, v);
        const kernels::BakeColor c = kernels::evaluateBakeNode(graph.stream.data(), graph.stream.size(),
                                                               graph.params, u, v, slots.data(),
                                                               tables.perlin.items, context);
        // Comparing with `first` alone is enough, since the two devices were compared above.
        offCpu += std::bit_cast<uint32_t>(c.r) != std::bit_cast<uint32_t>(first[size_t(y) * kSide + x]);
      }
    EXPECT_EQ(offCpu, 0);
  }
}

// Without a table at t40 (a null view) the noises bake their flat mean.
TEST_F(ProceduralTwoAdapters, WithoutTheTableBoundTheNoiseBakesFlat) {
  const NoiseBakeGraph graph = noiseGraph("TexNoiseMax", [](ShadingGraph& g, ShadingNodeInstance& n) {
    testing::feedColor(g, n, "color2", {1, 1, 1, 1}), testing::feedFloat(g, n, "size", 0.3f);
  });
  // Only the view is null. The device still has its table, but this bake cannot reach it.
  const std::vector<float> flat = bakeOn(nodes[0], graph, nullptr);
  ASSERT_EQ(flat.size(), size_t(kSide) * kSide);
  EXPECT_EQ(procDistinctValues(flat), 1u);
  // One texel stands for all, as there is a single distinct value. The match is exact because 0.5
  // has an exact float form.
  EXPECT_EQ(flat[0], 0.5f);
}

}  // namespace
}  // namespace zvdx
