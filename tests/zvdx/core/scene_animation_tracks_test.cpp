// The keyframe tracks of loaded scenes: animated lights, materials, shading
// graphs and nodes play back from the scene's set, and loading another scene
// leaves no track behind whose owner is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/sample_room.h"
#include "utils/core/error_code.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/scene_file_fixture.h"
#include "zvdx/materials/material_anim_dst.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/anim_sequence_set.h"

namespace zvdx::testing {
namespace {

// A node and two lights that move, one of them through its texture's graph,
// and a node whose material's texture is keyed.
const char kAnimatedScene[] =
    "SettingsOutput \"o\" { frames_per_second = float 24; frames = list [list [int 0 int 24]]; }\n"
    "GeomStaticMesh \"quad\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n"
    "Node \"moving\" { geometry = ref \"quad\";"
    " transform = anim [0: transform(1 0 0 0 1 0 0 0 1 ; 0 0 0) 24: transform(1 0 0 0 1 0 0 0 1 ; 4 0 0)]; "
    "}\n"
    "LightOmni \"lamp\" { intensity = anim [0: float 1 24: float 3];"
    " transform = anim [0: transform(1 0 0 0 1 0 0 0 1 ; 0 0 1) 24: transform(1 0 0 0 1 0 0 0 1 ; 0 0 5)]; "
    "}\n"
    "TexChecker \"checker\" { contrast = anim [0: float 0.5 24: float 1]; }\n"
    "LightRectangle \"panel\" { use_rect_tex = bool 1; rect_tex = ref \"checker\"; }\n"
    // A node's material whose texture is keyed too.
    "TexChecker \"floorChecker\" { white_color = anim [0: acolor(0.1 0.1 0.1 1) 24: acolor(0.9 0.9 0.9 1)]; "
    "}\n"
    "BRDFZorvMtl \"brdf\" { diffuse = ref \"floorChecker\"; }\n"
    "MtlSingleBRDF \"mtl\" { brdf = ref \"brdf\"; }\n"
    "Node \"floor\" { geometry = ref \"quad\"; material = ref \"mtl\"; }\n";

class SceneAnimationTracks : public SceneFileTest {
 protected:
  const char* folderPrefix() const override { return "solvane-anim-tracks-"; }
  void SetUp() override {
    SceneFileTest::SetUp();
    textures = std::make_unique<TextureManager>(hub.devices, pool.get());
    graphs = std::make_unique<ShadingGraphManager>(hub.devices, hub.pluginManager);
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, textures.get(), graphs.get());
    scene().materialManager = materials.get();
    savedGraphs = scene().shadingGraphManager;
    savedTextures = scene().textureManager;
    scene().shadingGraphManager = graphs.get();
    scene().textureManager = textures.get();
    scene().animationSwitch = true;
  }
  void TearDown() override {
    // The scene goes with the managers still there: its clear removes its
    // materials from them.
    core.reset();
    materials.reset();
    for (auto& w : direct) w->waitForIdle();
    graphs.reset();
    textures.reset();
    std::filesystem::remove_all(dir);
    CoreTest::TearDown();
  }

  void load(const std::string& path) {
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    scene().load(error, path.c_str(), -1, nullptr, nullptr, {}, result);
    ASSERT_FALSE(error);
  }
  LightEx* light(const char* name) {
    for (LightEx* l : scene().lights)
      if (!l->deleted && l->name.ptr() && std::string(l->name.ptr()) == name) return l;
    return nullptr;
  }
  // Every track is in the set, and every list head names tracks of it.
  void expectListsHoldLiveTracks() {
    for (const auto& [slot, head] : scene().lightTrackLists)
      for (AnimSequenceNode* n = head; n; n = n->next)
        EXPECT_TRUE(scene().animation.contains(n->track)) << slot;
    for (auto it = scene().animatedInstanceTracks.begin(); it != scene().animatedInstanceTracks.end(); ++it)
      for (AnimSequenceNode* n = it.value(); n; n = n->next)
        EXPECT_TRUE(scene().animation.contains(n->track));
  }

  std::unique_ptr<TextureManager> textures;
  std::unique_ptr<ShadingGraphManager> graphs;
  ShadingGraphManager* savedGraphs = nullptr;
  TextureManager* savedTextures = nullptr;
};

TEST_F(SceneAnimationTracks, AnotherSceneLeavesNoTrackOfTheLastOneBehind) {
  load(testsupport::sampleRoomPath());
  EXPECT_EQ(scene().animation.trackCount(), 0);
  const std::string animated = write("animated.zvscene", kAnimatedScene);

  // Twice: the second load replaces the first one's tracks.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    load(animated);
    // The node's transform, the lamp's transform and intensity, the
    // contrast of the panel's texture, in the graph of its texture material,
    // and the colour of the floor material's checker.
    EXPECT_EQ(scene().animation.trackCount(), 5);
    expectListsHoldLiveTracks();
    LightEx* panel = light("panel");
    ASSERT_TRUE(panel);
    MaterialManager::MaterialEx* texture = materials->getMaterial(~panel->textureMaterialId);
    ASSERT_TRUE(texture);
    ASSERT_TRUE(texture->graphs[0]);
    EXPECT_EQ(texture->graphs[0]->animDstPool.liveCount(), 1);
    LightEx* lamp = light("lamp");
    ASSERT_TRUE(lamp);
    scene().setAnimationTime(0.5, 0x1FF, nullptr, nullptr);
    EXPECT_FLOAT_EQ(lamp->intensity->value.payload.f, 2.0f);
    EXPECT_FLOAT_EQ(lamp->transform.offset.z, 3.0f);
  }

  load(testsupport::sampleRoomPath());
  EXPECT_EQ(scene().animation.trackCount(), 0);
  EXPECT_EQ(scene().animation.nodesInUse(), 0);
  EXPECT_EQ(scene().animatedInstanceTracks.count(), 0u);
  expectListsHoldLiveTracks();
  EXPECT_FALSE(light("lamp"));
  // Nothing is left to write into what the last scene had.
  EXPECT_FALSE(scene().animation.evaluate(0.5, 0x1FF, scene().animationContext));
}

}  // namespace
}  // namespace zvdx::testing
