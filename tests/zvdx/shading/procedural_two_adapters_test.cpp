// The noise callables on two adapters: each device's copy of the hub's
// shared Perlin table gives the noise nodes bit-identical values.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/device_fixture.h"
#include "platform/d3d12/dxgi_factory.h"
#include "support/procedural_node_records.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/shared_shader_tables.h"
#include "zvdx/device/two_device_fixture.h"

namespace zvdx {
namespace {

class ProceduralTwoAdapters : public testing::TwoDeviceTest {
 protected:
  void SetUp() override {
    TwoDeviceTest::SetUp();
    buildSharedShaderTables(tables);
    for (Node& n : nodes) n.device->uploadShaderTables(tables.perlin, tables.pairs, tables.digits, tables.inverse);
  }

  // The device's Perlin table as its shaders read it, copied out on its own wrapper.
  std::vector<int32_t> perlinOf(Node& n) {
    ID3D12Resource* resource = n.device->shaderTables[Device::kPerlinNoise].allocation.resource();
    if (!resource) return {};
    const UINT64 total = resource->GetDesc().Width;
    ID3D12ResourcePtr readback =
        committed(n.d3dDevice.get(), D3D12_HEAP_TYPE_READBACK, bufferDesc(total), D3D12_RESOURCE_STATE_COPY_DEST);
    n.direct->commandList->CopyBufferRegion(readback, 0, resource, 0, total);
    n.direct->execute();
    n.direct->waitForIdle();
    std::vector<int32_t> out(size_t(total) / 4);
    readBuffer(out.data(), readback, total);
    return out;
  }

  SharedShaderTables tables;
};

TEST_F(ProceduralTwoAdapters, EveryDeviceTableGivesTheNoisesTheSameBits) {
  const std::vector<int32_t> first = perlinOf(nodes[0]), second = perlinOf(nodes[1]);
  ASSERT_EQ(first.size(), size_t(kernels::kShadingNoiseTableWords));
  ASSERT_EQ(second.size(), first.size());
  ShadingGraphManager manager{ZUtils::Table<Device*, 100>(), nullptr};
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
  for (const auto& noise : noises) {
    SCOPED_TRACE(noise.type);
    const testing::ProceduralRecord r = testing::proceduralRecord(manager, noise.type, noise.configure);
    testing::ProceduralRunner a(r, first.data()), b(r, second.data());
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
    int differing = 0;
    for (int i = 0; i < 1000000; ++i) {
      const float u = coord(rng), v = coord(rng), w = coord(rng);
      differing += std::bit_cast<uint32_t>(a.at(u, v, w)[0]) != std::bit_cast<uint32_t>(b.at(u, v, w)[0]);
    }
    EXPECT_EQ(differing, 0);
  }
  EXPECT_EQ(std::vector<int32_t>(tables.perlin.items, tables.perlin.items + tables.perlin.count), first);
}

}  // namespace
}  // namespace zvdx
