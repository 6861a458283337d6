/*
 * Drives animation destinations directly, with no tracks or keys behind them. A test builds an
 * evaluation context over the fixture's scene, constructs a destination for an instance, object,
 * camera or light, calls setValue and reads back what the value reached. Results land in two
 * places: the scene's own records and dirty marks, and the change flags of the context. Those
 * flags persist between calls, so a check that needs them at zero takes a new context first.
 */
#include "zvdx/scene/scene_animation_destinations.h"

#include <gtest/gtest.h>

#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene_fixture.h"

namespace zvdx::testing {
namespace {

class SceneAnimationDestinations : public SceneTest {
 protected:
  // Points the context into the live scene, so values written through it change the fixture's
  // state. The camera change flags are left at their initial zero.
  AnimEvalContext context() {
    AnimEvalContext c;
    c.scene = scene.get();
    c.tlas = scene->tlas.get();
    c.currentCamera = scene->currentCameraParams();
    c.objects = &scene->objects;
    return c;
  }
  static ZUtils::Transform moved(float x) {
    ZUtils::Transform t;
    t.offset = {x, 0, 0};
    return t;
  }
};

TEST_F(SceneAnimationDestinations, VisibilityTrackShowsAndHidesTheInstance) {
  BLASWrapper* blas = makeBLAS();
  const MovableUID a = addInstancedObject("a", blas);
  // Bit 0x80 is set beside the seven low bits to show that hiding keeps it: 0xFF becomes 0x80, and
  // the value 3 brings back all of 127, not just 3.
  instanceOf(a).visibilityMask = 0x80 | 127;
  AnimEvalContext c = context();
  AnimDstBLASInstanceVisible visible(scene->objects.getInstanceId(a));
  visible.setValue(0, c);
  EXPECT_EQ(instanceOf(a).visibilityMask, 0x80u);
  EXPECT_TRUE(scene->tlas->dirtyBits(scene->objects.getInstanceId(a)) & TLASWrapper::kDirtyMask);
  visible.setValue(3, c);
  EXPECT_EQ(instanceOf(a).visibilityMask, 0x80u | 127u);
  AnimDstBLASInstanceVisible none(-1);
  none.setValue(0, c);  // ignored
}

TEST_F(SceneAnimationDestinations, TransformTrackMovesInstanceAndObject) {
  BLASWrapper* blas = makeBLAS();
  const MovableUID a = addInstancedObject("a", blas);
  // This object has no instance, so its own transform is the sole place where the move can show.
  const MovableUID bare = scene->objects.addObject({}, {}, "bare", "bare", -1, false, -1, 1);
  AnimEvalContext c = context();
  AnimDstBLASInstanceTransform withInstance(a, scene->objects.getInstanceId(a));
  withInstance.setValue(moved(4), c);
  EXPECT_FLOAT_EQ(instanceOf(a).transform.offset.x, 4);
  EXPECT_FLOAT_EQ(scene->objects.getTransform(a).offset.x, 4);
  EXPECT_TRUE(scene->movedObjects.contains(a));

  AnimDstBLASInstanceTransform withoutInstance(bare, -1);
  withoutInstance.setValue(moved(7), c);
  EXPECT_FLOAT_EQ(scene->objects.getTransform(bare).offset.x, 7);
  EXPECT_TRUE(scene->movedObjects.contains(bare));
}

TEST_F(SceneAnimationDestinations, CameraTracksFlagOnlyTheCurrentCamera) {
  auto other = std::make_shared<CameraParams>();
  scene->cameras.push_back(other);
  AnimEvalContext c = context();

  // The last argument scales the value before it is stored: 36 times 0.1 gives a film width of
  // 3.6.
  AnimDstCameraFloatParam notCurrent(other.get(), &other->filmWidth, 0.1f);
  notCurrent.setValue(36.0f, c);
  EXPECT_FLOAT_EQ(other->filmWidth, 3.6f);
  EXPECT_EQ(c.cameraChanged, 0);
  EXPECT_EQ(c.cameraSettingsChanged, 0);
  EXPECT_EQ(other->editable, 1);

  CameraParams* current = scene->currentCameraParams();
  AnimDstCameraFloatParam zoom(current, &current->zoomFactor, 1.0f);
  zoom.setValue(2.0f, c);
  EXPECT_FLOAT_EQ(current->zoomFactor, 2.0f);
  EXPECT_EQ(current->editable, 0);
  EXPECT_EQ(c.cameraChanged, 1);
  EXPECT_EQ(c.cameraSettingsChanged, 1);

  AnimEvalContext c2 = context();
  // Cleared first, so that the 1 read below can come from nothing but the view track.
  other->changed = 0;
  AnimDstRenderViewTransform view(other.get());
  view.setValue(moved(2), c2);
  EXPECT_EQ(other->changed, 1);
  EXPECT_FLOAT_EQ(other->transform.offset.x, 2);
  EXPECT_EQ(c2.cameraChanged, 0);
  AnimDstRenderViewTransform currentView(current);
  currentView.setValue(moved(1), c2);
  EXPECT_EQ(c2.cameraChanged, 1);
}

TEST_F(SceneAnimationDestinations, LightTrackMovesTheLightAndItsObject) {
  auto* light =
      static_cast<LightEx*>(static_cast<MovableObject*>(scene->createExtensionObject(kObjectLight, "L", {})));
  // Creating the light may already have set the mark, so it is cleared before the track runs.
  scene->lightsDirty = false;
  AnimEvalContext c = context();
  AnimDstLightTransform track(light);
  track.setValue(moved(5), c);
  EXPECT_FLOAT_EQ(light->transform.offset.x, 5);
  EXPECT_TRUE(scene->lightsDirty);
  EXPECT_TRUE(light->gpuRecordDirty[0] && light->gpuRecordDirty[1]);
  EXPECT_FLOAT_EQ(scene->objects.getTransform(light->id).offset.x, 5);
  EXPECT_TRUE(scene->movedObjects.contains(light->id));
}

}  // namespace
}  // namespace zvdx::testing
