// Importance maps built by the scene on the software device with the real
// record-4 program: the pass sequence, the texture sizes, and that sampling
// the finished map follows the source's luminance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "zvdx/core/hub_pipelines_setup.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/importance_map_kernels.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

constexpr int kSource = 64;

// An HDR-like sky: a horizon gradient over four orders of magnitude, a colour
// shift along u and a small bright sun.
void skyTexel(int x, int y, float rgba[4]) {
  const float u = (x + 0.5f) / kSource, v = (y + 0.5f) / kSource;
  const float sun = std::exp(-((u - 0.3f) * (u - 0.3f) + (v - 0.25f) * (v - 0.25f)) / 0.0008f);
  const float base = 0.05f + 20.0f * std::pow(v, 3.0f);
  rgba[0] = base * (1.0f + u) + 3000.0f * sun;
  rgba[1] = base + 3000.0f * sun;
  rgba[2] = base * (2.0f - u) + 2000.0f * sun;
  rgba[3] = 1.0f;
}

double luminance(const float rgba[4]) { return 0.2126 * rgba[0] + 0.7152 * rgba[1] + 0.0722 * rgba[2]; }

class SceneImportanceMap : public CoreTest {
 protected:
  bool createCoreInSetUp() override { return false; }

  void SetUp() override {
    CoreTest::SetUp();
    if (HasFatalFailure()) return;
    kernels::ensureRegistered();
    textures = std::make_unique<TextureManager>(hub.devices, pool.get());
    hub.textureManager = textures.get();
    // The hub's order: pipelines first, so that a core over several devices
    // can render the frame its resolution change asks for.
    buildHubPipelines(hub, pipelines);
    ASSERT_TRUE(pipelines[0].stateObject);
    makeCore();
    scene = core->scene;
    scene->createMainTLAS();
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    // Every device's work is done before its buffers are replaced.
    for (auto& w : direct) {
      w->execute();
      w->waitForIdle();
    }
    ASSERT_TRUE(scene->createAndFillDescriptorHeap({kTextureSlots, 0, 0}, {1, 1, 1}));
    core->refreshShaderTables();
  }
  void released() override {
    source.release();
    core.reset();
    hub.textureManager = nullptr;
    textures.reset();
    CoreTest::released();
    releaseHubPipelines(hub, pipelines);
  }

  // The sky as a float RGBA texture of the manager, shown in the heap's texture section.
  void makeSource() {
    ZUtils::Table<ID3D12ResourcePtr, 100> resources;
    source = textures->createTexture(kSource, kSource, 4, 32, true, &resources, false, false);
    ASSERT_FALSE(source.empty());
    ASSERT_LT(source.index, kTextureSlots);
    std::vector<float> texels(size_t(4) * kSource * kSource);
    for (int y = 0; y < kSource; ++y)
      for (int x = 0; x < kSource; ++x) skyTexel(x, y, &texels[(size_t(y) * kSource + size_t(x)) * 4]);
    direct[0]->transition(resources[0].get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                          D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
    uploadTexture(resources[0].get(), texels.data(), 16);
    SceneTextureSlot slots[kTextureSlots] = {};
    slots[source.index].resource = resources[0].get();
    scene->descriptorHeaps.writeTextureViews(0, *devices[0], slots, kTextureSlots);
  }

  // The map's texels (row pitch in floats) read back from device 0.
  std::vector<float> readMap(const TextureHandle& map, uint32_t& pitch, int d = 0,
                             D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_GENERIC_READ) {
    return readTextureFloats(textures->getTextureResource(map.index, d).get(), d, state, &pitch);
  }

  static constexpr int32_t kTextureSlots = 4;
  std::unique_ptr<TextureManager> textures;
  ZUtils::Table<PipelineSlot> pipelines;
  Scene* scene = nullptr;
  TextureHandle source;
};

TEST_F(SceneImportanceMap, PassesPerWidthAndTheTextureSize) {
  makeSource();
  // Submissions on the primary device: one per pass (stages 0, 2, 4 and 5,
  // the row and the column passes) and the final one. H = 1 has no column pass.
  const struct {
    int32_t width;
    uint64_t rowPasses;
  } cases[] = {{1, 0}, {64, 6}, {512, 9}, {1024, 10}, {1000, 10}};
  for (const auto& c : cases) {
    const uint64_t before = direct[0]->lastSignalledValue;
    TextureHandle map;
    float total = -1.0f;
    scene->createImportanceMap(map, source.index, c.width, 1, 1, &total);
    ASSERT_FALSE(map.empty()) << c.width;
    EXPECT_EQ(direct[0]->lastSignalledValue - before, 5 + c.rowPasses) << c.width;
    const D3D12_RESOURCE_DESC desc = textures->getTextureResource(map.index, 0)->GetDesc();
    EXPECT_EQ(desc.Width, uint64_t(c.width + 32));
    EXPECT_EQ(desc.Height, 5u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R32_FLOAT);
    EXPECT_EQ(textures->referenceCount(map.index), 1) << "only the caller holds the map";
    EXPECT_FALSE(scene->deviceData[0].importanceMapTexture);
    EXPECT_FALSE(scene->deviceData[0].importanceMapScratch);

    // The finished row is a distribution whichever texture the last row pass wrote
    // (512 ends in the scratch texture and needs the copy back).
    uint32_t pitch = 0;
    const std::vector<float> m = readMap(map, pitch);
    double sum = 0.0;
    for (int x = 0; x < kSource; ++x) {
      float t[4];
      for (int y = 0; y < kSource; ++y) {
        skyTexel(x, y, t);
        sum += luminance(t) / kSource;  // the one row averages each column
      }
    }
    float previous = 0.0f;
    for (int32_t x = 0; x < c.width; ++x) {
      ASSERT_GE(m[size_t(x)], previous) << c.width << " column " << x;
      previous = m[size_t(x)];
    }
    EXPECT_FLOAT_EQ(m[size_t(c.width - 1)], 1.0f) << c.width;
    EXPECT_FLOAT_EQ(m[pitch], 1.0f) << "the one row takes all";
    EXPECT_GT(total, 0.0f);
    EXPECT_FLOAT_EQ(m[size_t(pitch) + size_t(c.width)], total) << "the total at (W, H)";
    if (c.width == kSource) EXPECT_NEAR(total, sum, sum * 1e-4);
  }
}

// Chi-square statistic of observed counts against expected probabilities.
double chiSquare(const std::vector<double>& observed, const std::vector<double>& p, double samples) {
  double chi = 0.0;
  for (size_t i = 0; i < p.size(); ++i) {
    const double e = p[i] * samples;
    chi += (observed[i] - e) * (observed[i] - e) / e;
  }
  return chi;
}

TEST_F(SceneImportanceMap, SamplingTheMapFollowsTheSourceLuminanceByRowAndColumn) {
  makeSource();
  for (int32_t kind : {0, 1}) {
    TextureHandle map;
    float total = -1.0f;
    scene->createImportanceMap(map, source.index, kSource, kSource, kind, kind == 1 ? &total : nullptr);
    ASSERT_FALSE(map.empty());
    uint32_t pitch = 0;
    std::vector<float> texels = readMap(map, pitch);
    const kernels::ImportanceMapImage image{texels.data(), pitch};

    std::vector<double> rowP(kSource), colP(kSource);
    double sum = 0.0;
    for (int y = 0; y < kSource; ++y)
      for (int x = 0; x < kSource; ++x) {
        float t[4];
        skyTexel(x, y, t);
        const double w = luminance(t) * (kind == 0 ? std::sin(M_PI * (y + 0.5) / kSource) : 1.0);
        rowP[size_t(y)] += w;
        colP[size_t(x)] += w;
        sum += w;
      }
    for (double& p : rowP) p /= sum;
    for (double& p : colP) p /= sum;
    if (kind == 1)
      EXPECT_NEAR(total, sum, sum * 1e-4) << "read back after the column sums";
    else
      EXPECT_EQ(total, -1.0f);

    std::mt19937 rng(99);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const int kSamples = 1000000;
    std::vector<double> rows(kSource), cols(kSource);
    for (int i = 0; i < kSamples; ++i) {
      const auto s = kernels::sampleImportanceMap(image, kSource, kSource, uniform(rng), uniform(rng));
      rows[std::min<size_t>(kSource - 1, size_t(s.v * kSource))] += 1.0;
      cols[std::min<size_t>(kSource - 1, size_t(s.u * kSource))] += 1.0;
    }
    // 63 degrees of freedom: mean 63, standard deviation ~11.2; 120 is beyond five of them.
    EXPECT_LT(chiSquare(rows, rowP, kSamples), 120.0) << "kind " << kind;
    EXPECT_LT(chiSquare(cols, colP, kSamples), 120.0) << "kind " << kind;
  }
}

TEST_F(SceneImportanceMap, UnusableSceneOrNoManagerGivesAnInvalidHandleAndKeepsNoTexture) {
  makeSource();
  const int32_t slots = textures->slotCount();
  TextureHandle map;
  scene->loadState = 1;
  scene->createImportanceMap(map, source.index, 16, 16, 0, nullptr);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.index, -1);
  scene->loadState = 0;
  TextureManager* manager = scene->textureManager;
  scene->textureManager = nullptr;
  scene->createImportanceMap(map, source.index, 16, 16, 0, nullptr);
  EXPECT_TRUE(map.empty());
  scene->textureManager = manager;
  EXPECT_EQ(textures->slotCount(), slots);
  EXPECT_EQ(textures->referenceCount(slots), 0);
}

// Two nodes of one adapter: the map is built on the primary node and copied
// straight to the second, which then holds the same table.
class SceneImportanceMapTwoNodes : public OnTwoNodes<SceneImportanceMap> {};

TEST_F(SceneImportanceMapTwoNodes, EachDeviceHoldsTheSameMap) {
  ASSERT_EQ(scene->devices.count, 2);
  makeSource();
  TextureHandle map;
  float total = -1.0f;
  scene->createImportanceMap(map, source.index, kSource, kSource, 1, &total);
  ASSERT_FALSE(map.empty());
  ASSERT_EQ(textures->deviceResourceCount(map.index), 2);
  EXPECT_GT(total, 0.0f);
  uint32_t pitch0 = 0, pitch1 = 0;
  const std::vector<float> first = readMap(map, pitch0, 0);
  const std::vector<float> second = readMap(map, pitch1, 1, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  ASSERT_EQ(pitch0, pitch1);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_FLOAT_EQ(first[size_t(kSource - 1)], 1.0f) << "the first row ends in 1";
  EXPECT_FLOAT_EQ(first[size_t(kSource) * pitch0 + kSource], total) << "the total at (W, H)";
  size_t differing = 0;
  for (uint32_t y = 0; y < uint32_t(kSource + 4); ++y)
    for (uint32_t x = 0; x < uint32_t(kSource + 32); ++x)
      differing += first[y * pitch0 + x] != second[y * pitch0 + x];
  EXPECT_EQ(differing, 0u);
  EXPECT_FALSE(scene->deviceData[0].importanceMapTexture);
}

}  // namespace
}  // namespace zvdx::testing
