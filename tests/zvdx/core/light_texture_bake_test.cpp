// Light textures baked by the scene on the software device with the real
// record-5 program: one entry per texture, the largest resolution its lights
// ask for, the disc mask, the importance maps and averages the records read,
// release and failure, and the frame's control data put back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/failure_injection.h"
#include "support/temp_folder.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/bake_counters.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_record.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {
namespace {

constexpr float kLtbPi = 3.14159265f;

// A see-through constant, so that it stays a texture (an opaque one becomes the light's colour).
const char kLtbTexture[] = "TexAColor \"grey\" { texture = acolor(0.5 0.5 0.5 0.5); }\n";

class LightTextureBake : public PipelineSlotCoreTest {
 protected:
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    if (HasFatalFailure()) return;
    dir = testsupport::makeTempFolder("solvane-light-bake-");
    std::filesystem::create_directories(dir);
    textures = std::make_unique<TextureManager>(hub.devices, pool.get());
    graphs = std::make_unique<ShadingGraphManager>(hub.devices, nullptr);
    hub.shadingGraphs = graphs.get();
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, textures.get(), graphs.get());
    core->scene->materialManager = materials.get();
    core->scene->shadingGraphManager = graphs.get();
    saved = core->scene->textureManager;
    core->scene->textureManager = textures.get();
  }
  void TearDown() override {
    d3d12::clearInjectedFailures();
    if (core) {
      core->scene->lightTextureMap.clear();
      if (materials)
        for (int32_t p = 0; p < materials->brdfCount(); ++p) materials->releaseMaterialSlot(~p);
      core->scene->materialManager = nullptr;
      core->scene->shadingGraphManager = nullptr;
      core->scene->textureManager = saved;
    }
    core.reset();
    materials.reset();
    hub.shadingGraphs = nullptr;
    // The node buffers wait on the wrapper, which outlives the devices here.
    for (auto& w : direct) w->waitForIdle();
    graphs.reset();
    textures.reset();
    std::filesystem::remove_all(dir);
    PipelineSlotCoreTest::TearDown();
  }

  // Loads `text` as a scene and makes it ready to render; the first frame bakes.
  void load(const std::string& text) {
    const std::string path = (dir / "lights.zvscene").string();
    std::ofstream(path, std::ios::binary) << text;
    Scene::LoadParams params;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    pipelines.setCount(1, true);
    createSlotStateObject(pipelines, 0, d3dDevice, scene().deviceData[0].sceneRootSignature,
                          createSceneGeometryLRS(d3dDevice), graphs.get());
    ASSERT_TRUE(pipelines[0].stateObject);
    hub.pipelines = &pipelines;
    core->refreshShaderTables();
  }
  // Replaces what the texture material's input 0 computes by the constant `v`.
  void makeConstant(int32_t material, float v) {
    HLSLBRDFData* r = materials->brdfRecord(material);
    ASSERT_TRUE(r);
    r->inputs[0] = {{v, v, v}, -1};
    ASSERT_TRUE(materials->uploadMaterials());
  }
  void frame() { ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0); }

  Scene& scene() { return *core->scene; }
  LightEx* light(const char* name) {
    for (LightEx* l : scene().lights)
      if (!l->deleted && l->name.ptr() && std::string(l->name.ptr()) == name) return l;
    return nullptr;
  }
  BakedLightTexture* use(int32_t key, BakedLightTextureUse u) {
    auto it = scene().lightTextureMap.find(key);
    return it == scene().lightTextureMap.end() ? nullptr : &it.value().uses[u];
  }
  // The texels of a baked texture, row by row, RGBA.
  std::vector<float> texels(const BakedLightTexture& b) {
    uint32_t pitch = 0;
    const std::vector<float> raw = readTextureFloats(textures->getTextureResource(b.texture.index, 0).get(), 0,
                                                     D3D12_RESOURCE_STATE_GENERIC_READ, &pitch);
    const size_t r = size_t(b.bakedResolution);
    std::vector<float> out(r * r * 4);
    for (size_t y = 0; y < r; ++y)
      for (size_t x = 0; x < 4 * r; ++x) out[y * 4 * r + x] = raw[y * pitch + x];
    return out;
  }
  int bakeLines() const {
    int n = 0;
    for (const LogLine& line : log->lines)
      n += line.text.find("Baking light textures and creating importance maps for them took ") == 0 &&
           line.text.find(" milliseconds to execute.") != std::string::npos;
    return n;
  }
  // The light's record of the last upload.
  HLSLLightData record(const LightEx* l) {
    for (const HLSLLightData& r : scene().lightRecords)
      if (r.uid == l->objectId) return r;
    ADD_FAILURE() << "no record";
    return {};
  }

  std::filesystem::path dir;
  std::unique_ptr<MaterialManager> materials;
  std::unique_ptr<TextureManager> textures;
  std::unique_ptr<ShadingGraphManager> graphs;
  TextureManager* saved = nullptr;
};

TEST_F(LightTextureBake, OneTextureOfTwoRectangles_BakesOnceAtTheLargerResolution) {
  ASSERT_NO_FATAL_FAILURE(load(std::string(kLtbTexture) +
                               "LightRectangle \"a\" { use_rect_tex = bool 1; rect_tex = ref \"grey\"; "
                               "tex_resolution = int 256; }\n"
                               "LightRectangle \"b\" { use_rect_tex = bool 1; rect_tex = ref \"grey\"; "
                               "tex_resolution = int 1024; }\n"));
  LightEx* a = light("a");
  ASSERT_TRUE(a && light("b"));
  ASSERT_NE(a->textureMaterialId, kInvalidMaterialIndex);
  EXPECT_EQ(light("b")->textureMaterialId, a->textureMaterialId);
  ASSERT_NO_FATAL_FAILURE(makeConstant(a->textureMaterialId, 0.5f));
  ASSERT_NO_FATAL_FAILURE(frame());
  EXPECT_EQ(scene().lightTextureMap.count(), 1u);
  const BakedLightTexture* rect = use(a->textureMaterialId, kBakedRectangleUse);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->bakedResolution, 1024);
  EXPECT_EQ(rect->requestedResolution, 1024);
  ASSERT_FALSE(rect->texture.empty());
  EXPECT_FALSE(rect->importanceMap.empty());
  EXPECT_TRUE(use(a->textureMaterialId, kBakedDiscUse)->texture.empty());
  EXPECT_EQ(bakeLines(), 1);
  // The constant bakes to itself, opaque.
  const std::vector<float> t = texels(*rect);
  for (size_t i = 0; i < t.size(); i += 4) {
    ASSERT_FLOAT_EQ(t[i], 0.5f) << i;
    ASSERT_FLOAT_EQ(t[i + 3], 1.0f) << i;
  }
  EXPECT_NEAR(rect->average, 0.5f, 1e-4f);

  // Nothing changed: the next frame bakes nothing.
  ASSERT_NO_FATAL_FAILURE(frame());
  EXPECT_EQ(bakeLines(), 1);
}

}  // namespace
}  // namespace zvdx::testing
