// The core's camera operations on the active camera of a real scene.
#include <gtest/gtest.h>

#include <memory>

#include "zvdx/core/camera_navigation.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"

namespace zvdx {
namespace {

// Fixture that puts a scene owned by the test in place of the core's own, so the exchange
// functions act on cameras and walk settings the tests can reach directly. It holds two cameras:
// view 0 starts active and the pushed one is view 1.
class CoreCamera : public testing::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ownScene = std::make_unique<Scene>(&sceneHub);
    ownScene->cameras.push_back(std::make_shared<CameraParams>());
    coreScene = core->scene;  // the core deletes its own scene
    core->scene = ownScene.get();
    core->pendingChanges = 0;
  }
  void released() override {
    // The core must have its own scene back before the base class takes it down, and must let go
    // of ownScene before that is freed.
    core->scene = coreScene;
    ownScene.reset();
    CoreTest::released();
  }
  CameraParams& active() { return *ownScene->currentCameraParams(); }

  HubContext sceneHub;
  std::unique_ptr<Scene> ownScene;
  Scene* coreScene = nullptr;
  CameraEdit edit;
};

TEST_F(CoreCamera, NavigationRestartsOnlyWhenTheCameraMoved) {
  struct Case {
    const char* what;
    void (*step)(ToviraCore&);
    bool restarts;
  };
  const Case cases[] = {
      {"rotate by 0, 0", [](ToviraCore& c) { coreRotateCamera(c, 0.0f, 0.0f, nullptr); }, false},
      {"rotate", [](ToviraCore& c) { coreRotateCamera(c, 5.0f, 0.0f, nullptr); }, true},
      {"dolly", [](ToviraCore& c) { coreDollyCamera(c, 2.0f, nullptr); }, true},
      {"dolly by 0", [](ToviraCore& c) { coreDollyCamera(c, 0.0f, nullptr); }, false},
      {"pan without a point", [](ToviraCore& c) { corePanCamera(c, 0.1f, 0.1f, 1.0f, nullptr); }, false},
      {"switch to the current view", [](ToviraCore& c) { coreSetActiveRenderView(c, 0); }, false},
      {"switch to a view that does not exist", [](ToviraCore& c) { coreSetActiveRenderView(c, 5); }, true},
  };
  for (const Case& c : cases) {
    // The rows share one core. Without this, the 2 left by "dolly" would still be there when
    // "dolly by 0" expects 0.
    core->pendingChanges = 0;
    c.step(*core);
    EXPECT_EQ(core->pendingChanges, c.restarts ? 2u : 0u) << c.what;
  }
  // The last row asks for view 5, which raises the change, yet the active index ends at 0.
  EXPECT_EQ(ownScene->currentCamera, 0);
}

TEST_F(CoreCamera, SwitchingTheActiveViewMarksTheNewCamera) {
  ownScene->cameras[1]->changed = 0;
  coreSetActiveRenderView(*core, 1);
  EXPECT_EQ(ownScene->currentCamera, 1);
  EXPECT_EQ(ownScene->cameras[1]->changed, 1);
  EXPECT_EQ(core->pendingChanges, 2u);
  EXPECT_EQ(core->lightCacheResetPending, 1);
  EXPECT_EQ(coreActiveCamera(*core), ownScene->cameras[1].get());
}

TEST_F(CoreCamera, ExchangeWritesTheActiveCameraAndRaisesTheSettingsChange) {
  coreSetActiveRenderView(*core, 1);
  core->cameraParamsChanged = 0;
  // The returned reference is edit itself, so a field written through it is what
  // coreSetCameraParams reads. Zoom is stored without raising cameraParamsChanged; iso, further
  // down, raises it.
  coreGetCameraParams(*core, edit).zoomFactor = 2.0f;
  coreSetCameraParams(*core, edit);
  EXPECT_EQ(active().zoomFactor, 2.0f);
  EXPECT_EQ(ownScene->cameras[0]->zoomFactor, 1.0f);
  EXPECT_EQ(core->cameraParamsChanged, 0);

  coreGetCameraParams(*core, edit).iso = 100.0f;
  coreSetCameraParams(*core, edit);
  EXPECT_EQ(active().iso, 100.0f);
  EXPECT_EQ(core->cameraParamsChanged, 1);
}

TEST_F(CoreCamera, ExchangeWritesTheGizmoSettingsAndKeepsTheBlocksSnaps) {
  // Getting the block opens an edit and sets editing to 1; setting it closes the edit with 0.
  CameraEdit& e = coreGetCameraParams(*core, edit);
  EXPECT_EQ(e.editing, 1);
  e.gizmo.snapTranslationEnabled = 1;
  e.gizmo.snapTranslationValue = 0.5f;
  e.gizmo.selectionHighlighting = 1;
  coreSetCameraParams(*core, edit);
  EXPECT_EQ(edit.editing, 0);
  ASSERT_TRUE(core->gizmoViewSettings);
  EXPECT_EQ(core->gizmoViewSettings->selectionHighlighting, 1);
  EXPECT_EQ(core->gizmoViewSettings->snapTranslationValue, 0.5f);
  // The core's copy goes to 0, but the next get still gives 0.5, so the snap value stays in the
  // block and is not refilled from the core.
  core->gizmoViewSettings->snapTranslationValue = 0.0f;
  EXPECT_EQ(coreGetCameraParams(*core, edit).gizmo.snapTranslationValue, 0.5f);
}

TEST_F(CoreCamera, NavigationSettingsGoToTheScenesWalkAndAvatarChangesStartAFall) {
  WalkNavigation& walk = ownScene->walk;
  walk.moveSpeed = 3.0f;
  walk.eyeHeight = 1.6f;
  CameraEdit& read = coreGetCameraParams(*core, edit);
  EXPECT_EQ(read.moveSpeed, 3.0f);
  EXPECT_EQ(read.avatarHeight, 1.6f);
  EXPECT_EQ(read.collisions, 0);
  coreSetCameraParams(*core, edit);
  EXPECT_FALSE(walk.falling) << "writing the values back unchanged";

  // Speed, step ratio and gravity are stored quietly; the avatar's collision
  // mode, height and tolerance make it settle again.
  const struct {
    const char* what;
    void (*change)(CameraEdit&);
    bool falls;
  } cases[] = {
      {"move speed", [](CameraEdit& e) { e.moveSpeed = 5.0f; }, false},
      {"step height ratio", [](CameraEdit& e) { e.stepHeightRatio = 0.5f; }, false},
      {"gravity", [](CameraEdit& e) { e.gravity = 1.62f; }, false},
      {"collisions", [](CameraEdit& e) { e.collisions = 1; }, true},
      {"avatar height", [](CameraEdit& e) { e.avatarHeight = 1.2f; }, true},
      {"height tolerance", [](CameraEdit& e) { e.heightTolerance = 0.2f; }, true},
  };
  for (const auto& c : cases) {
    // A fall started by an earlier row would otherwise hide what this one does.
    walk.falling = false;
    // Refilling first leaves one field different from the scene, so the row tests that field
    // alone. Stored values stay from row to row, which lets the checks after the loop look at the
    // six together.
    c.change(coreGetCameraParams(*core, edit));
    coreSetCameraParams(*core, edit);
    EXPECT_EQ(walk.falling, c.falls) << c.what;
  }
  EXPECT_EQ(walk.moveSpeed, 5.0f);
  EXPECT_EQ(walk.stepHeightRatio, 0.5f);
  EXPECT_EQ(walk.gravity, 1.62f);
  EXPECT_TRUE(walk.collisionsEnabled);
  EXPECT_EQ(walk.eyeHeight, 1.2f);
  EXPECT_EQ(walk.heightTolerance, 0.2f);
  EXPECT_EQ(coreGetCameraParams(*core, edit).avatarHeight, 1.2f);
}

// With editable at 0 the zoom and iso edits are dropped and no settings change is raised, while
// moveSpeed belongs to the scene's walk and still goes through.
TEST_F(CoreCamera, ALockedCameraKeepsItsValuesWhileNavigationChanges) {
  active().editable = 0;
  active().zoomFactor = 1.5f;
  core->cameraParamsChanged = 0;
  CameraEdit& e = coreGetCameraParams(*core, edit);
  EXPECT_EQ(e.editable, 0);
  e.zoomFactor = 3.0f;
  e.iso = 50.0f;
  e.moveSpeed = 7.0f;
  coreSetCameraParams(*core, edit);
  EXPECT_EQ(active().zoomFactor, 1.5f);
  EXPECT_NE(active().iso, 50.0f);
  EXPECT_EQ(core->cameraParamsChanged, 0);
  EXPECT_EQ(ownScene->walk.moveSpeed, 7.0f);
}

TEST_F(CoreCamera, PickWithoutATraceFindsNothing) {
  PickPointResult result;
  // Filled in as if something had been hit, so the checks show that the call wrote the miss
  // itself.
  result.noHit = 0;
  result.objectId = 4;
  corePickPoint(*core, 10, 10, result, false);
  EXPECT_EQ(result.noHit, 1);
  EXPECT_EQ(result.objectId, kInvalidMovableUID);
}

TEST_F(CoreCamera, WithoutASceneOnlyTheGizmoSettingsAreExchanged) {
  // The fixture's released() puts the core's scene back, so the null pointer does not outlast the
  // test. Rotation raises no change here, and get and set still carry the gizmo block.
  core->scene = nullptr;
  coreRotateCamera(*core, 10.0f, 0.0f, nullptr);
  EXPECT_EQ(core->pendingChanges, 0u);
  CameraEdit& e = coreGetCameraParams(*core, edit);
  e.gizmo.useLocalSpace = 1;
  coreSetCameraParams(*core, edit);
  EXPECT_EQ(core->gizmoViewSettings->useLocalSpace, 1);
  EXPECT_EQ(coreActiveCamera(*core), nullptr);
}

}  // namespace
}  // namespace zvdx
