// A scatter plug-in's checker density map baked on the software device by
// the scatter update: every texel against the shading graph evaluated where
// the lookup reads it, the bake flags, the rectangle an earlier update keeps
// and planar mapping without a new bake; then the instances it scatters over
// a plane, none on the squares of density 0 and four to one on squares of
// densities 1 and 0.25, and a rendered frame of them. The baked map and the
// frame are written as PNG files to look at (the tests' "png" properties).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/shading_graph_building.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/scatter_scene_fixture.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/shading/shading_node_instance.h"

namespace zvdx::testing {
namespace {

// The plane spans 3 x 3 units and the UVs [0, kStbUvSpan]: 3 x 3 squares of
// the checker (two per unit of UV), the last row and column a little
// narrower, so that no texel the lookup reads lies on a square's border.
constexpr float kStbUvSpan = 1.49f;
constexpr float kStbSize = 3.0f;
constexpr int32_t kStbInstances = 20000;

std::string stbScene(float black, const char* extra = "") {
  const std::string u = std::to_string(kStbUvSpan), l = std::to_string(kStbSize);
  return "BRDFZorvMtl \"dark brdf\" { diffuse = acolor(0.1 0.1 0.1 1); }\n"
         "MtlSingleBRDF \"dark\" { brdf = ref \"dark brdf\"; }\n"
         "BRDFZorvMtl \"bright brdf\" { diffuse = acolor(0.9 0.9 0.9 1); }\n"
         "MtlSingleBRDF \"bright\" { brdf = ref \"bright brdf\"; }\n"
         "GeomStaticMesh \"plane\" { vertices = vectors [0 0 0 " +
         l + " 0 0 " + l + " " + l + " 0 0 " + l +
         " 0]; faces = ints [0 1 2 0 2 3]; map_channels = list [ list [ int 1 vectors [ 0 0 0 " + u +
         " 0 0 " + u + " " + u + " 0 0 " + u +
         " 0 ] ints [ 0 1 2 0 2 3 ] ] ]; }\n"
         "GeomStaticMesh \"pebble\" { vertices = vectors [-0.01 -0.01 0 0.01 -0.01 0 0.01 0.01 0 -0.01 0.01 "
         "0 "
         "0 0 0.02]; faces = ints [0 1 4 1 2 4 2 3 4 3 0 4]; }\n"
         "Node \"ground\" { geometry = ref \"plane\"; material = ref \"dark\"; }\n"
         "Node \"model\" { geometry = ref \"pebble\"; material = ref \"bright\"; "
         "transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 -500); }\n"
         "LightDome \"sky\" { }\n"
         "TexChecker \"checker\" { white_color = acolor(1 1 1 1); black_color = acolor(" +
         std::to_string(black) + " " + std::to_string(black) + " " + std::to_string(black) +
         " 1); }\n"
         "GeomScatter \"scatter\" { targets = refs [\"ground\"]; models = refs [\"model\"]; "
         "surface_random_count = int " +
         std::to_string(kStbInstances) +
         "; surface_slope_limit_enabled = bool 0; "
         "surface_random_density_map = ref \"checker\"; " +
         extra +
         " }\n"
         "GeomInstancer \"gi\" { instances_generator = ref \"scatter\"; }\n"
         "Node \"scattered\" { geometry = ref \"gi\"; }\n";
}

// The checker's own formula: square (floor 2u, floor 2v), white when the sum is even.
bool stbWhite(float u, float v) { return (int(std::floor(2.0f * u)) + int(std::floor(2.0f * v))) % 2 == 0; }
// The distance of a coordinate to the nearest border between squares inside the plane.
float stbBorderDistance(float t) {
  float d = 1e9f;
  for (float border = 0.5f; border < kStbUvSpan; border += 0.5f) d = std::min(d, std::fabs(t - border));
  return d;
}

// How far from a border the density can be wrong: one texel of the baked
// map, or one cell of the engine's density grid where that is larger (the
// engine samples each cell at one jittered point and places its instances
// anywhere inside it). The grid has 20 samples per instance over the plane's
// two triangles; a cell spans 1/g of both legs, so up to its diagonal.
float stbMargin() {
  const double perTriangle = 20.0 * kStbInstances / 2.0;
  const double g = std::floor(std::sqrt(perTriangle));
  return float(std::max(double(kStbUvSpan) / 1023.0, double(kStbUvSpan) * std::sqrt(2.0) / g));
}

void stbWritePng(const std::string& path, int32_t w, int32_t h, const std::vector<float>& grey) {
  std::vector<uint8_t> rgba(4 * size_t(w) * size_t(h));
  for (size_t p = 0; p < size_t(w) * size_t(h); ++p) {
    const float v = std::clamp(grey[p], 0.0f, 1.0f);
    const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    for (int c = 0; c < 3; ++c) rgba[4 * p + size_t(c)] = uint8_t(std::lround(255.0f * e));
    rgba[4 * p + 3] = 255;
  }
  ImageDescriptor descriptor;
  descriptor.width = uint32_t(w);
  descriptor.height = uint32_t(h);
  EXPECT_FALSE(::SavePNGFile(path.c_str(), toImageDescription(descriptor), rgba.data())) << path;
}

class ScatterTextureBake : public ScatterSceneTest {
 protected:
  const char* folderPrefix() const override { return "solvane-scatter-bake-"; }
  int coreWidth() override { return 96; }
  int coreHeight() override { return 96; }

  // Loads the scene and runs the frame whose update scatters and bakes.
  void loadAndUpdate(float black, const char* extra = "") {
    ASSERT_NO_FATAL_FAILURE(loadText("checker.zvscene", stbScene(black, extra)));
    s = scatterOf("scattered");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->textureMaps[MorvaScatterEx::kDensityMap].texture);
    ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  }
  // The UV of each published instance's centre on the plane.
  std::vector<std::pair<float, float>> instanceUvs() {
    std::vector<std::pair<float, float>> uvs;
    for (const GeneratedGeometryRecord* r = s->generatedGeometry; r; r = r->next) {
      if (r->lightIndex >= 0) continue;
      const TLASWrapper::InstanceRecord* record = scene().tlas->getInstance(r->instanceId);
      if (!record) continue;
      uvs.emplace_back(record->transform.offset.x / kStbSize * kStbUvSpan,
                       record->transform.offset.y / kStbSize * kStbUvSpan);
    }
    return uvs;
  }

  MorvaScatterEx* s = nullptr;
};

TEST_F(ScatterTextureBake, TheBakedCheckerIsTheGraphWhereTheLookupReadsEachTexel) {
  ASSERT_NO_FATAL_FAILURE(loadAndUpdate(0.0f, "transforms_scale_map = ref \"checker\";"));
  const MorvaScatterEx::TextureData& map = s->textureMaps[MorvaScatterEx::kDensityMap];
  ASSERT_FALSE(map.texels.empty()) << "baked by the update";
  EXPECT_EQ(map.width, 1024);
  EXPECT_EQ(map.height, 1024);
  EXPECT_EQ(map.baked, 1) << "the density map is baked with the flag set";
  EXPECT_FLOAT_EQ(map.minU, 0.0f);
  EXPECT_FLOAT_EQ(map.maxU, kStbUvSpan);
  EXPECT_FLOAT_EQ(map.minV, 0.0f);
  EXPECT_FLOAT_EQ(map.maxV, kStbUvSpan);
  const MorvaScatterEx::TextureData& scale = s->textureMaps[MorvaScatterEx::kScaleMap];
  EXPECT_FALSE(scale.texels.empty());
  EXPECT_EQ(scale.baked, 0) << "the other maps are baked with the flag clear";
  for (int m : {MorvaScatterEx::kTranslationMap, MorvaScatterEx::kRotationMap})
    EXPECT_TRUE(s->textureMaps[m].texels.empty()) << "no texture, no bake";

  // The graph's own evaluation on the host, at the UV the lookup reads.
  const ZUtils::Table<int32_t, 0>& stream = scene().shadingGraphManager->nodeStream;
  ASSERT_GE(map.graph->streamStart, 0);
  std::vector<float> slots(size_t(std::max(map.graph->totalSlots, 8)) + 8, 0.0f);
  NodeCallableContext callables;
  int mismatches = 0;
  double worst = 0;
  std::vector<float> image(size_t(map.width) * size_t(map.height));
  for (int32_t y = 0; y < map.height; ++y)
    for (int32_t x = 0; x < map.width; ++x) {
      const float u = map.minU + float(x) * (map.maxU - map.minU) / float(map.width - 1);
      const float v = map.minV + float(y) * (map.maxV - map.minV) / float(map.height - 1);
      kernels::PayloadShadingNode p{};
      for (uint32_t c = 0; c < kernels::kShadingUVChannels; ++c) {
        p.uvw[c][0] = u;
        p.uvw[c][1] = v;
      }
      p.normal[2] = 1.0f;
      p.viewDir[2] = 1.0f;
      p.nodes = stream.items;
      p.nodeWordCount = uint32_t(stream.count);
      p.localResults = slots.data();
      p.localResultCount = uint32_t(slots.size());
      kernels::evaluateShadingGraph(p, callables, map.graph->streamStart);
      const float* texel = &map.texels[size_t(y) * size_t(map.stride) + 4 * size_t(x)];
      const float* expected = &slots[size_t(map.texture->slot)];
      for (int c = 0; c < 4; ++c) {
        const double d = std::fabs(double(texel[c]) - double(expected[c]));
        worst = std::max(worst, d);
        mismatches += d > 1e-5;
      }
      image[size_t(y) * size_t(map.width) + size_t(x)] = texel[0];
    }
  RecordProperty("largest_difference", std::to_string(worst));
  EXPECT_EQ(mismatches, 0) << "largest difference " << worst;
  // And the checker itself: the lookup's texel (x, y) is square (2u, 2v)'s colour.
  EXPECT_EQ(map.texels[0], 1.0f);
  const size_t black = size_t(400) * size_t(map.stride) + 4 * 100;  // u 0.146, v 0.583
  EXPECT_EQ(map.texels[black], 0.0f);

  const std::string png = ::testing::TempDir() + "solvane_scatter_density_map.png";
  stbWritePng(png, map.width, map.height, image);
  RecordProperty("png", png);
}

// A later update bakes nothing again: a target with other UVs leaves the
// rectangle as it was, and planar mapping changes the channel the maps are
// read with, not the texels.
TEST_F(ScatterTextureBake, LaterUpdatesKeepTheBakedMapAndItsRectangle) {
  ASSERT_NO_FATAL_FAILURE(loadAndUpdate(0.0f));
  const MorvaScatterEx::TextureData& map = s->textureMaps[MorvaScatterEx::kDensityMap];
  ASSERT_FALSE(map.texels.empty());
  const float* texels = map.texels.data();
  const int32_t onSquares = int32_t(instanceUvs().size());
  ASSERT_GT(onSquares, 0);

  s->properties.find("surfaceScattering.uvScattering.planarMapping")->setValue(Variant(true));
  s->updateInstances();
  EXPECT_EQ(map.texels.data(), texels) << "not baked again";
  EXPECT_FLOAT_EQ(map.maxU, kStbUvSpan);
  // Channel 0 holds the planar coordinates, which run over the plane's 3 units:
  // the map (clamped beyond its rectangle) is read elsewhere.
  std::vector<std::pair<float, float>> uvs = instanceUvs();
  ASSERT_FALSE(uvs.empty());
  int onBlack = 0;
  for (const auto& [u, v] : uvs) onBlack += !stbWhite(u, v);
  EXPECT_GT(onBlack, int(uvs.size()) / 20) << "the mesh's UVs no longer decide";
}

TEST_F(ScatterTextureBake, NoInstanceStandsOnASquareOfDensityZero) {
  ASSERT_NO_FATAL_FAILURE(loadAndUpdate(0.0f));
  const std::vector<std::pair<float, float>> uvs = instanceUvs();
  RecordProperty("instances", int(uvs.size()));
  ASSERT_GT(int(uvs.size()), kStbInstances / 4);
  const float margin = stbMargin();
  RecordProperty("margin_in_texels", std::to_string(margin / (kStbUvSpan / 1023.0f)));
  int onBlack = 0, checked = 0;
  for (const auto& [u, v] : uvs) {
    if (stbBorderDistance(u) < margin || stbBorderDistance(v) < margin) continue;
    ++checked;
    onBlack += !stbWhite(u, v);
  }
  RecordProperty("checked", checked);
  EXPECT_EQ(onBlack, 0) << "of " << checked;
}

TEST_F(ScatterTextureBake, DensitiesOneAndAQuarterScatterFourToOnePerArea) {
  ASSERT_NO_FATAL_FAILURE(loadAndUpdate(0.25f));
  const std::vector<std::pair<float, float>> uvs = instanceUvs();
  ASSERT_GT(int(uvs.size()), kStbInstances / 2);
  // Counts and areas away from the borders, where the bake's texels decide.
  const float margin = stbMargin();
  const auto inside = [&](float t) { return stbBorderDistance(t) >= margin; };
  double white = 0, black = 0;
  for (const auto& [u, v] : uvs) {
    if (!inside(u) || !inside(v)) continue;
    (stbWhite(u, v) ? white : black) += 1;
  }
  // The area of each kind of square inside the margins, by 1024 x 1024 cells.
  double whiteArea = 0, blackArea = 0;
  const int n = 1024;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float u = (float(i) + 0.5f) * kStbUvSpan / float(n),
                  v = (float(j) + 0.5f) * kStbUvSpan / float(n);
      if (!inside(u) || !inside(v)) continue;
      (stbWhite(u, v) ? whiteArea : blackArea) += 1;
    }
  const double total = white + black;
  const double p = 0.25 * blackArea / (whiteArea + 0.25 * blackArea);
  const double sigma = std::sqrt(total * p * (1 - p));
  RecordProperty("ratio", std::to_string((white / whiteArea) / (black / blackArea)));
  EXPECT_NEAR(black, total * p, 4 * sigma) << "ratio " << (white / whiteArea) / (black / blackArea);
}

TEST_F(ScatterTextureBake, ARenderedFrameShowsTheCheckerOfInstances) {
  ASSERT_NO_FATAL_FAILURE(
      loadAndUpdate(0.0f, "transforms_scale_from = vector(3 3 3); transforms_scale_to = vector(3 3 3);"));
  ASSERT_FALSE(instanceUvs().empty());
  // Straight down onto the plane's middle, close enough that the view's
  // middle row and column cross a dark, the bright middle and a dark square.
  CameraParams& camera = *scene().currentCameraParams();
  camera.upAxis = 0;
  camera.transform = ZUtils::Transform();
  camera.transform.offset = ZUtils::Vector(0.5f * kStbSize, 0.5f * kStbSize, 0.8f * kStbSize);
  camera.lookAt(ZUtils::Vector(0.5f * kStbSize, 0.5f * kStbSize, 0.0f));
  camera.changed = 1;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
  const int W = core->renderWidth, H = core->renderHeight;
  const std::vector<float> beauty = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
  ASSERT_GE(beauty.size(), 4 * size_t(W) * size_t(H));
  std::vector<float> grey(size_t(W) * size_t(H));
  for (size_t q = 0; q < grey.size(); ++q)
    grey[q] = (beauty[4 * q] + beauty[4 * q + 1] + beauty[4 * q + 2]) / 3.0f;
  const std::string png = ::testing::TempDir() + "solvane_scatter_checker_frame.png";
  stbWritePng(png, W, H, grey);
  RecordProperty("png", png);
  // Pebbles on the bright squares, the bare dark plane on the others.
  const auto mean = [&](int x0, int x1, bool row) {
    double sum = 0;
    for (int k = x0; k < x1; ++k)
      sum += row ? grey[size_t(H / 2) * size_t(W) + size_t(k)] : grey[size_t(k) * size_t(W) + size_t(W / 2)];
    return sum / (x1 - x0);
  };
  for (const bool row : {true, false}) {
    const int n = row ? W : H;
    const double middle = mean(n * 9 / 20, n * 11 / 20, row);
    const double sides = 0.5 * (mean(n / 20, n / 5, row) + mean(n * 4 / 5, n * 19 / 20, row));
    RecordProperty(row ? "row_contrast" : "column_contrast", std::to_string(middle / std::max(sides, 1e-6)));
    EXPECT_GT(middle, 2.0 * sides) << (row ? "row" : "column");
  }
}

}  // namespace
}  // namespace zvdx::testing
