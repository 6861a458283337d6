// Light textures baked by the scene on the software device with the real
// record-5 program: one entry per texture, the largest resolution its lights
// ask for, the disc mask, the importance maps and averages the records read,
// release and failure, and the frame's control data put back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/failure_injection.h"
#include "support/shading_graph_building.h"
#include "support/temp_folder.h"
#include "zvdx/core/managed_scene_fixture.h"
#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/bake_counters.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_record.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {
namespace {

constexpr float kLtbPi = 3.14159265f;

// A see-through constant, so that it stays a texture (an opaque one becomes the light's colour).
const char kLtbTexture[] = "TexAColor \"grey\" { texture = acolor(0.5 0.5 0.5 0.5); }\n";

class LightTextureBake : public ManagedSceneCoreTest {
 protected:
  const char* folderPrefix() const override { return "solvane-light-bake-"; }

  // Loads `text` as a scene and makes it ready to render; the first frame bakes.
  void load(const std::string& text) { loadText("lights.zvscene", text); }
  // Replaces what the texture material's input 0 computes by the constant `v`.
  void makeConstant(int32_t material, float v) {
    HLSLBRDFData* r = materials->brdfRecord(material);
    ASSERT_TRUE(r);
    r->inputs[0] = {{v, v, v}, -1};
    ASSERT_TRUE(materials->uploadMaterials());
  }
  void frame() { ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0); }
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
      if (r.uid == l->id) return r;
    ADD_FAILURE() << "no record";
    return {};
  }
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
  // The constant of the file bakes to itself, opaque.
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

// Discs without a texture share the mask of key 0x7FFFFFFF; the records of
// textured lights name the baked texture, its map and size, and carry 0x100000.
TEST_F(LightTextureBake, DiscMaskAndRecords_CarryTheBakedSlots) {
  ASSERT_NO_FATAL_FAILURE(load(std::string(kLtbTexture) +
                               "LightRectangle \"disc\" { is_disc = bool 1; tex_resolution = int 64; "
                               "transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 2); }\n"
                               "LightRectangle \"textured\" { use_rect_tex = bool 1; rect_tex = ref \"grey\"; "
                               "tex_resolution = int 32; }\n"
                               "LightRectangle \"plain\" { }\n"));
  LightEx* textured = light("textured");
  ASSERT_TRUE(textured && light("disc") && light("plain"));
  ASSERT_NO_FATAL_FAILURE(makeConstant(textured->textureMaterialId, 0.5f));
  ASSERT_NO_FATAL_FAILURE(frame());
  const BakedLightTexture* mask = use(kUntexturedDiscKey, kBakedDiscUse);
  ASSERT_TRUE(mask);
  // The disc default resolution of a disc without texture is 512.
  const int32_t r = mask->bakedResolution;
  EXPECT_EQ(r, 512);
  EXPECT_NEAR(mask->average, kLtbPi / 4.0f, 2.0f / float(r));
  // Inside the inscribed disc white, outside nothing.
  const std::vector<float> t = texels(*mask);
  EXPECT_EQ(t[(size_t(r / 2) * r + r / 2) * 4], 1.0f);
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[3], 0.0f);

  // The lights were rebuilt from the new slots.
  const HLSLLightData disc = record(light("disc"));
  EXPECT_EQ(disc.texID, mask->texture.index);
  EXPECT_EQ(disc.impMapTexID, mask->importanceMap.index);
  EXPECT_EQ(disc.impMapResolution, r);
  EXPECT_NE(disc.typeAndFlags & LightRecordFlag::kTextured, 0u);
  const BakedLightTexture* rect = use(textured->textureMaterialId, kBakedRectangleUse);
  ASSERT_TRUE(rect && !rect->importanceMap.empty());
  const HLSLLightData tr = record(textured);
  EXPECT_EQ(tr.texID, rect->texture.index);
  EXPECT_EQ(tr.impMapTexID, rect->importanceMap.index);
  EXPECT_EQ(tr.impMapResolution, 32);
  EXPECT_NE(tr.typeAndFlags & LightRecordFlag::kTextured, 0u);
  const HLSLLightData plain = record(light("plain"));
  EXPECT_EQ(plain.texID, -1);
  EXPECT_EQ(plain.impMapTexID, -1);
  EXPECT_EQ(plain.typeAndFlags & LightRecordFlag::kTextured, 0u);
  // "intensity" is the radiance the texture scales: with the constant 0.5 the
  // textured light emits half of what the untextured one of equal intensity does.
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(tr.color[k], plain.color[k]) << k;
  EXPECT_NEAR(rect->average, 0.5f, 1e-4f);

  // A pass that bakes raises the lights-changed flag.
  rect = nullptr;
  scene().lightsDirty = false;
  textured->tex_resolution->setValue(Variant(int32_t(16)));
  scene().lightsDirty = false;
  scene().bakeLightTextures();
  EXPECT_TRUE(scene().lightsDirty);
  EXPECT_EQ(use(textured->textureMaterialId, kBakedRectangleUse)->bakedResolution, 16);
}

// A mesh light keeps the average of its texture but no importance map.
TEST_F(LightTextureBake, MeshUse_KeepsItsAverageWithoutAMap) {
  ASSERT_NO_FATAL_FAILURE(load(std::string(kLtbTexture) +
                               "GeomStaticMesh \"quad\" { vertices = vectors [0 0 0 1 0 0 1 1 0 0 1 0]; "
                               "faces = ints [0 1 2 0 2 3]; }\n"
                               "LightMesh \"m\" { geometry = ref \"quad\"; use_tex = bool 1; tex = ref \"grey\"; "
                               "tex_resolution = int 64; }\n"));
  LightEx* mesh = light("m");
  ASSERT_TRUE(mesh);
  ASSERT_NE(mesh->textureMaterialId, kInvalidMaterialIndex);
  ASSERT_NO_FATAL_FAILURE(makeConstant(mesh->textureMaterialId, 0.25f));
  ASSERT_NO_FATAL_FAILURE(frame());
  const BakedLightTexture* m = use(mesh->textureMaterialId, kBakedMeshUse);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bakedResolution, 64);
  EXPECT_FALSE(m->texture.empty());
  EXPECT_TRUE(m->importanceMap.empty());
  EXPECT_NEAR(m->average, 0.25f, 1e-4f);
  const HLSLLightData r = record(mesh);
  EXPECT_EQ(r.texID, m->texture.index);
  EXPECT_EQ(r.impMapTexID, -1);
  EXPECT_NE(r.typeAndFlags & LightRecordFlag::kTextured, 0u);
}

// Disabling the last light of a texture lets its use go at the next pass; a
// texture that cannot be made leaves the light untextured.
TEST_F(LightTextureBake, ReleaseAndCreationFailure) {
  ASSERT_NO_FATAL_FAILURE(load(std::string(kLtbTexture) +
                               "LightRectangle \"a\" { use_rect_tex = bool 1; rect_tex = ref \"grey\"; "
                               "tex_resolution = int 32; }\n"
                               "LightRectangle \"d\" { is_disc = bool 1; use_rect_tex = bool 1; "
                               "rect_tex = ref \"grey\"; tex_resolution = int 32; }\n"));
  LightEx* a = light("a");
  ASSERT_TRUE(a && light("d"));
  const int32_t key = a->textureMaterialId;
  ASSERT_EQ(light("d")->textureMaterialId, key);
  ASSERT_NO_FATAL_FAILURE(makeConstant(key, 0.5f));
  ASSERT_NO_FATAL_FAILURE(frame());
  ASSERT_FALSE(use(key, kBakedRectangleUse)->texture.empty());
  ASSERT_FALSE(use(key, kBakedDiscUse)->texture.empty());
  const int32_t slot = use(key, kBakedRectangleUse)->texture.index;
  const int32_t before = textures->referenceCount(slot);

  a->enabled->setValue(Variant(false));
  ASSERT_NO_FATAL_FAILURE(frame());
  const BakedLightTexture* rect = use(key, kBakedRectangleUse);
  EXPECT_TRUE(rect->texture.empty());
  EXPECT_TRUE(rect->importanceMap.empty());
  EXPECT_EQ(rect->bakedResolution, 0);
  EXPECT_EQ(rect->average, 0.0f);
  EXPECT_LT(textures->referenceCount(slot), before);
  EXPECT_FALSE(use(key, kBakedDiscUse)->texture.empty()) << "the disc still asks for it";

  // Enabled again, the texture cannot be made: the light stays untextured.
  for (Device* d : hub.devices) ASSERT_TRUE(ensureBakeCounters(*d));
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY, 1);
  d3d12::injectFailure(d3d12::Call::CreatePlacedResource, E_OUTOFMEMORY, 1);
  a->enabled->setValue(Variant(true));
  ASSERT_NO_FATAL_FAILURE(frame());
  d3d12::clearInjectedFailures();
  rect = use(key, kBakedRectangleUse);
  EXPECT_TRUE(rect->texture.empty());
  EXPECT_EQ(rect->bakedResolution, 0);
  const HLSLLightData r = record(a);
  EXPECT_EQ(r.texID, -1);
  EXPECT_EQ(r.impMapTexID, -1);
  EXPECT_EQ(r.typeAndFlags & LightRecordFlag::kTextured, 0u);
  // The next pass tries again.
  scene().lightTexturesDirty = true;
  ASSERT_NO_FATAL_FAILURE(frame());
  EXPECT_EQ(use(key, kBakedRectangleUse)->bakedResolution, 32);
}

// The light bake's request does not stay in the frame's control data: a
// texture bake after it gives its own result.
TEST_F(LightTextureBake, TextureBakeAfterALightBake_GivesItsOwnResult) {
  ShadingGraph* graph = graphs->createGraph();
  ShadingNodeInstance* node = addShadingNode(*graph, "TexAColor", nullptr, kParamTexAColor, true);
  feedShadingInput(*node, "texture", graph->addAColorConstant(0.75f, 0.5f, 0.25f, 1.0f));
  graph->finalize("baked", false);
  ASSERT_NO_FATAL_FAILURE(load(std::string(kLtbTexture) +
                               "LightRectangle \"a\" { use_rect_tex = bool 1; rect_tex = ref \"grey\"; "
                               "tex_resolution = int 32; }\n"));
  ASSERT_NO_FATAL_FAILURE(makeConstant(light("a")->textureMaterialId, 0.5f));
  ASSERT_NO_FATAL_FAILURE(frame());
  ASSERT_EQ(use(light("a")->textureMaterialId, kBakedRectangleUse)->bakedResolution, 32);
  ASSERT_GE(graph->streamStart, 0);
  // Straight after a pass b7 shows the frame's saved record again.
  light("a")->tex_resolution->setValue(Variant(int32_t(16)));
  scene().bakeLightTextures();
  ASSERT_EQ(use(light("a")->textureMaterialId, kBakedRectangleUse)->bakedResolution, 16);
  const SceneDeviceBuffers& buffers = scene().deviceData[0].buffers;
  const std::vector<uint8_t> shown = readBytes(buffers.controlDataGpu.get());
  EXPECT_EQ(shown, readBytes(buffers.controlDataCpu.get()));
  ASSERT_GE(shown.size(), 160u);
  for (size_t i = 116; i < 160; ++i) ASSERT_EQ(shown[i], 0) << "request byte " << i;

  Scene::TextureBakeRequest request;
  request.width = request.height = 8;
  ZUtils::PtrArray<int32_t> pixels;
  int32_t pitch = 0;
  TextureHandle baked;
  scene().bakeTexture(baked, graph, node, request, &pixels, &pitch);
  ASSERT_FALSE(baked.empty());
  ASSERT_GE(pixels.count(), pitch * 7 + 32);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      float c[4];
      std::memcpy(c, &pixels[y * pitch + 4 * x], sizeof c);
      ASSERT_EQ(c[0], 0.75f) << x << " " << y;
      ASSERT_EQ(c[1], 0.5f);
      ASSERT_EQ(c[2], 0.25f);
      ASSERT_EQ(c[3], 1.0f);
    }
}

}  // namespace
}  // namespace zvdx::testing
