/*
 * Follows a scene through construction, clearing, recovery from a broken load, asset registration
 * and resolution changes. Most tests use the scene of the shared fixture and read its public state
 * directly; the last two use a device to see that the root signatures are made. The value of
 * loadState links several of them: clear stores its argument there, and freeBrokenScene acts on
 * state 1 and leaves 2 behind. Clearing also restarts the asset ids and leaves one camera, so code
 * that holds ids or camera indices across it has to fetch them again.
 */
#include "zvdx/scene/scene.h"

#include <gtest/gtest.h>

#include <regex>

#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene_fixture.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx::testing {
namespace {

class SceneLifecycle : public SceneTest {};

TEST_F(SceneLifecycle, ConstructionDefaults) {
  EXPECT_EQ(scene->cameras.size(), 1u);
  EXPECT_EQ(scene->currentCamera, 0);
  EXPECT_EQ(scene->frameSlot, 1);
  EXPECT_FLOAT_EQ(scene->lightCacheFactor, 0.5f);
  EXPECT_EQ(scene->skyBakeSize, 768);
  EXPECT_EQ(scene->selection.primary, kInvalidMovableUID);
  EXPECT_TRUE(scene->objectsEditable);
  EXPECT_FALSE(scene->liveLinkReadOnly);
  EXPECT_EQ(scene->tlas, nullptr);
  EXPECT_DOUBLE_EQ(scene->animation.fps, 24.0);
  EXPECT_FLOAT_EQ(scene->environmentColorCorrection.contrast, 1.0f);
  ASSERT_TRUE(scene->stringManager);
  EXPECT_STREQ(scene->exportNodeNameAttr.text, "ZORV_EXPORT_NODE_NAME");
  EXPECT_EQ(scene->exportNodeNameAttr.id, 1) << "the scene's first name; 0 would be a refused text";
  EXPECT_EQ(scene->stringManager->intern("ZORV_EXPORT_NODE_NAME").id, scene->exportNodeNameAttr.id);
}

TEST_F(SceneLifecycle, ScenesTakeDistinctIds) {
  Scene other(&hub);
  EXPECT_NE(other.sceneId, scene->sceneId);
}

TEST_F(SceneLifecycle, ClearingANeverLoadedSceneLeavesOneCameraAndEmptyState) {
  scene->clear(0);
  EXPECT_EQ(scene->cameras.size(), 1u);
  EXPECT_TRUE(scene->selection.empty());
  EXPECT_EQ(scene->selection.primary, kInvalidMovableUID);
  for (int i = 0; i < 3; ++i) {
    // The empty box is inverted, with min above max, so the first point merged into it replaces
    // both ends.
    EXPECT_FLOAT_EQ(scene->boundsMin[i], 1e20f);
    EXPECT_FLOAT_EQ(scene->boundsMax[i], -1e20f);
  }
  EXPECT_EQ(scene->loadState, 0);
  EXPECT_TRUE(scene->displacementPending);
  const std::vector<std::string> info = log->at(kLogInfo);
  ASSERT_EQ(info.size(), 1u);
  // The duration differs from run to run, so the pattern fixes only the wording and the two
  // decimals.
  EXPECT_TRUE(std::regex_match(info[0], std::regex(R"(Scene cleared in \d+\.\d\ds\.\n)"))) << info[0];
}

TEST_F(SceneLifecycle, ClearDropsPerSceneContentAndKeepsTheTLAS) {
  BLASWrapper* blas = makeBLAS();
  const MovableUID a = addInstancedObject("a", blas);
  // A second, current camera shows that clear resets the index together with the list. An index of
  // 1 would point past the single camera that remains.
  scene->cameras.push_back(std::make_shared<CameraParams>());
  scene->currentCamera = 1;
  scene->selection.add(a);
  scene->createLoadedAsset("x.zvscene");
  scene->createExtensionObject(kObjectFur, "fur", {});
  scene->createExtensionObject(kObjectLight, "light", {});
  scene->passCounter = 12;
  // Taken before clearing, so the check below can tell the same object from a new one. The
  // instances go, but the structure itself stays.
  TLASWrapper* tlas = scene->tlas.get();

  scene->clear(1);
  EXPECT_EQ(scene->tlas.get(), tlas);
  EXPECT_EQ(tlas->instanceCount(), 0);
  EXPECT_EQ(scene->objects.recordCount(), 0);
  EXPECT_EQ(scene->cameras.size(), 1u);
  EXPECT_EQ(scene->currentCamera, 0);
  EXPECT_TRUE(scene->assetsByPath.empty());
  EXPECT_TRUE(scene->lights.empty());
  EXPECT_EQ(scene->graph.connectionCount(), 0);
  EXPECT_EQ(scene->passCounter, 0);
  EXPECT_EQ(scene->loadState, 1);
  // The id counter starts again at 0, although an asset had been registered before clearing.
  EXPECT_EQ(scene->createLoadedAsset("y")->assetId, 0);
}

TEST_F(SceneLifecycle, ClearStopsTheLiveLinkSettingsListener) {
  // A minimal host that counts the one call of interest; the other overrides exist because the
  // interface needs them.
  struct Host : ILiveLink2Manager {
    bool isActive() const override { return true; }
    bool sendNodeTransform(const ZUtils::CharString&, const ZUtils::Transform&) override { return true; }
    void nodeVisibilityChanged(const ZUtils::CharString&, bool, bool) override {}
    void stopSettingsListener() override { ++stops; }
    int stops = 0;
  } host;
  scene->liveLink->liveLink2 = &host;
  scene->clear(0);
  EXPECT_EQ(host.stops, 1);
  // The host is local to this test while the scene lives on in the fixture, so the pointer has to
  // be taken back before the host goes out of scope.
  scene->liveLink->liveLink2 = nullptr;
}

TEST_F(SceneLifecycle, FreeBrokenSceneActsOnlyOnABrokenScene) {
  for (int state : {0, 2}) {
    scene->loadState = state;
    // Dropping earlier lines lets the check below prove that the call was silent in states 0 and
    // 2.
    log->lines.clear();
    scene->freeBrokenScene();
    EXPECT_EQ(scene->loadState, state);
    EXPECT_TRUE(log->lines.empty());
  }
  scene->loadState = 1;
  scene->freeBrokenScene();
  EXPECT_EQ(scene->loadState, 2);
  EXPECT_EQ(countLines("Freeing memory of broken scene..."), 1);
  EXPECT_EQ(countLines("Scene cleared in "), 1);
}

TEST_F(SceneLifecycle, AssetRegistry) {
  auto a = scene->createLoadedAsset("scenes/room.zvscene");
  auto b = scene->createLoadedAsset("scenes/room.zvscene");
  EXPECT_EQ(a, b);
  // Two requests for one path used up one id. The asset without a path then takes id 1, which is
  // why the live link asset below gets 2.
  EXPECT_EQ(scene->nextAssetId, 1);
  EXPECT_TRUE(a->local);
  // A null path is accepted and stored as an empty one.
  EXPECT_EQ(scene->createLoadedAsset(nullptr)->path.length(), 0);

  auto live = scene->createLiveLinkAsset("");
  EXPECT_STREQ(live->path.ptr(), "<live link>");
  EXPECT_EQ(live->assetId, 2);
  EXPECT_FALSE(live->local);
  EXPECT_EQ(live->liveLink, scene->liveLink.get());
  EXPECT_EQ(scene->liveLinkAsset, live);
  EXPECT_EQ(scene->assetsById.at(2), live);
  EXPECT_STREQ(scene->createLiveLinkAsset("host.zvscene")->path.ptr(), "host.zvscene");

  // From here on files count as coming from the live link host, so a newly registered one is no
  // longer local.
  scene->liveLinkSceneLoaded = true;
  EXPECT_FALSE(scene->createLoadedAsset("remote.zvmesh")->local);
}

TEST_F(SceneLifecycle, SetResolutionReachesCamerasAndGizmos) {
  scene->cameras.push_back(std::make_shared<CameraParams>());
  // The flags are zeroed so that a 1 afterwards can only come from setResolution.
  for (auto& c : scene->cameras) c->changed = 0;
  scene->setResolution(960, 540, 1920, 1080);
  for (auto& c : scene->cameras) {
    EXPECT_EQ(c->renderWidth, 960);
    EXPECT_EQ(c->renderHeight, 540);
    // Output width over render width: 1920 / 960 = 2.
    EXPECT_FLOAT_EQ(c->outputToRenderRatio, 2.0f);
    EXPECT_EQ(c->changed, 1);
  }
  EXPECT_EQ(scene->outputWidth, 1920);
  EXPECT_EQ(scene->gizmos->outputWidth, 1920);
  EXPECT_FLOAT_EQ(scene->gizmos->outputToRenderRatio, 2.0f);
  EXPECT_EQ(scene->rasterGizmos->viewportWidth, 1920);
  EXPECT_EQ(scene->rasterGizmos->viewportHeight, 1080);
}

class SceneOnDevice : public GpuTest {};

TEST_F(SceneOnDevice, ConstructionMakesTheSceneRootSignaturePerDevice) {
  HubContext hub;
  // The device has to be in the hub before the scene is constructed, as the constructor makes one
  // data entry per device.
  hub.devices.append(device.get());
  {
    Scene scene(&hub);
    ASSERT_EQ(scene.deviceData.count, 1);
    EXPECT_TRUE(scene.deviceData[0].sceneRootSignature);
    EXPECT_EQ(scene.deviceData[0].meshLightOffsets.stride, 12);
    EXPECT_EQ(scene.deviceFrameTimes.count, 1);
  }
  // Checked after the inner scope has ended, so errors logged while the scene is destroyed count
  // as well.
  EXPECT_TRUE(log->at(kLogError).empty());
}

TEST_F(SceneOnDevice, SceneRootSignaturesAreCreated) {
  EXPECT_TRUE(createSceneGRS(d3dDevice));
  EXPECT_TRUE(createSceneMeshLightsGRS(d3dDevice));
  EXPECT_TRUE(createSceneGeometryLRS(d3dDevice));
  EXPECT_TRUE(log->at(kLogError).empty());
}

}  // namespace
}  // namespace zvdx::testing
