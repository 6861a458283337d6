// The core on the software device owns a real GPU scene: made by the
// constructor on the core's hub, fed the core's sizes and options, and
// released with every GPU object when the core goes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d12/com_object.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/core/tovira_core_scene_link.h"
#include "zvdx/core/tovira_core_view_settings.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/multimatte_data.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"
#include "zvdx/scene/sun_light_state.h"

namespace zvdx::testing {
namespace {

using SceneLinkTest = CoreTest;

TEST_F(SceneLinkTest, ToviraCore_ConstructionMakesSceneOnItsHub) {
  Scene* scene = core->scene;
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->hub, &hub);
  // This is an ASSERT because the next line reads entry 0, which an empty device list does not
  // have.
  ASSERT_EQ(scene->devices.count, 1);
  EXPECT_EQ(scene->devices[0], core->device(0));
  EXPECT_EQ(scene->deviceData.count, 1);
  EXPECT_EQ(scene->rendererOptions, core->rendererOptions.get());
  EXPECT_EQ(scene->outputWidth, 64);
  EXPECT_EQ(scene->outputHeight, 32);
  EXPECT_EQ(scene->currentCameraParams()->renderWidth, 64);
  EXPECT_EQ(scene->currentCameraParams()->renderHeight, 32);
  EXPECT_EQ(scene->gizmos->outputWidth, 64);
  EXPECT_EQ(scene->gizmos->outputHeight, 32);
  EXPECT_EQ(scene->loadState, 0);
  // The streamed operand is evaluated only when the check fails, and then the list has a first
  // entry to print.
  EXPECT_TRUE(log->at(kLogError).empty()) << log->at(kLogError)[0];
  EXPECT_TRUE(core->isReady());
}

// The scene's materials follow the core's options (clay mode among them):
// bound when the options are handed to the scene, unbound with the scene.
TEST_F(SceneLinkTest, ToviraCore_BindsTheScenesMaterialsToItsOptions) {
  // The manager lives on the stack and the scene gets only its address. It must therefore outlive
  // the core, which is why the core is reset inside the test body while the manager still exists.
  MaterialManager materials(hub.devices, nullptr, nullptr, nullptr);
  Scene* scene = core->scene;
  scene->materialManager = &materials;
  // The core was built before this manager was put into the scene, so the options have to be
  // handed over again for the manager to be bound to them.
  coreSceneBindOptions(*core);
  EXPECT_EQ(materials.sceneRendererOptions(scene->sceneId), core->rendererOptions.get());
  // The flag is cleared before each option change, so a value of true afterwards can only come
  // from that change and not from the binding.
  materials.needsUpload = false;
  core->rendererOptions->enable_material_override->setValue(Variant(true));
  EXPECT_TRUE(materials.needsUpload) << "a material option changed";
  materials.needsUpload = false;
  // The counterpart of the check above: a change of a render option that is not a material option
  // must leave the flag down, or each such change would cost a material upload.
  core->rendererOptions->noise_threshold->setValue(Variant(0.02f));
  EXPECT_FALSE(materials.needsUpload) << "no material option";
  // The id is copied out because the scene pointer dangles once the core is gone, while the
  // manager is still asked about that scene by its id.
  const int32_t id = scene->sceneId;
  core.reset();
  EXPECT_EQ(materials.sceneRendererOptions(id), nullptr);
}

// Returning false keeps SetUp from making a core, so the test itself decides when cores come and
// go and can count live objects between them.
class SceneLinkDestroyTest : public CoreTest {
 protected:
  bool createCoreInSetUp() override { return false; }
};

TEST_F(SceneLinkDestroyTest, ToviraCore_DestructionReleasesEverySceneObject) {
  // The devices keep the memory heaps the first empty scene's uploads made,
  // for whatever comes next; a first core fills that pool.
  makeCore();
  core.reset();
  // The baseline is taken with no core alive but with the pooled heaps present. Taken before the
  // first core, it would miss those heaps and the final comparison would fail without a leak.
  const int64_t before = d3d12::liveObjectCount();
  makeCore();
  ASSERT_NE(core->scene, nullptr);
  // Without this check the equality at the end would also pass for a core that created no GPU
  // objects at all.
  EXPECT_GT(d3d12::liveObjectCount(), before);
  core.reset();
  EXPECT_EQ(d3d12::liveObjectCount(), before);
}

TEST_F(SceneLinkTest, ToviraCore_SceneFollowsResolutionAndViewport) {
  ResolutionRequest r;
  // Render and output sizes are set to the same values, so the checks below cover that the scene
  // follows the core, not how the two sizes are scaled against each other.
  r.renderWidth = r.outputWidth = 80;
  r.renderHeight = r.outputHeight = 40;
  ASSERT_TRUE(core->setResolution(r));
  EXPECT_EQ(core->scene->outputWidth, core->outputWidth);
  EXPECT_EQ(core->scene->currentCameraParams()->renderWidth, core->renderWidth);
  EXPECT_EQ(core->scene->gizmos->outputHeight, core->outputHeight);

  // The viewport differs from the 80 by 40 output, so the gizmo sizes read below can only come
  // from this call. The id store holds one entry per viewport pixel, here 100 * 50 = 5000.
  core->setViewportSize(100, 50);
  EXPECT_EQ(core->scene->gizmos->outputWidth, 100);
  EXPECT_EQ(core->scene->gizmos->outputHeight, 50);
  EXPECT_EQ(core->scene->rasterGizmos->idWidth, 100);
  EXPECT_EQ(core->scene->rasterGizmos->ids.count, 100 * 50);
  EXPECT_EQ(core->scene->gizmos->viewWidth, 100);
  EXPECT_EQ(core->scene->gizmos->viewHeight, 50);
}

TEST_F(SceneLinkTest, ToviraCore_ANewSizeHandsEveryDeviceItsAutoExposureBuffer) {
  ResolutionRequest r;
  r.renderWidth = r.outputWidth = 64;
  r.renderHeight = r.outputHeight = 32;
  ASSERT_TRUE(core->setResolution(r));
  // Equal counts are asserted first because the loop indexes both arrays with the same device
  // number.
  ASSERT_EQ(core->autoExposureBuffers.count, core->scene->deviceData.count);
  for (int d = 0; d < core->scene->deviceData.count; ++d) {
    EXPECT_TRUE(core->autoExposureBuffers[d]) << d;
    // The addresses are compared, not the contents: the scene has to use the very buffer the core
    // owns. A leftover pointer to a buffer from before the resize would fail here.
    EXPECT_EQ(core->scene->deviceData[d].autoExposure.get(), core->autoExposureBuffers[d].get()) << d;
  }
}

// The pose of the camera before the new size stays in the previous record,
// seen at the new size: the first frame after it measures the camera's motion.
TEST_F(SceneLinkTest, ToviraCore_ANewSizeKeepsThePreviousPoseAtTheNewSize) {
  Scene& scene = *core->scene;
  // This reference is used again after the resolution change, so the test relies on the camera
  // record staying at the same address across it.
  CameraParams& camera = *scene.currentCameraParams();
  camera.transform.offset = ZUtils::Vector(1.0f, 2.0f, 3.0f);
  // The offset is written straight into the transform, so the test raises the changed flag itself
  // before each upload.
  camera.changed = 1;
  scene.uploadPerFrameData(0.0f, false);
  // Makes the previous record equal to the current one, as if a frame had just ended. The pose
  // with x = 1.0 is now the one that has to survive the resize.
  std::memcpy(scene.perFrameData.previousCamera, scene.perFrameData.camera, PerFrameData::kCameraRecordSize);
  // Only the first kCameraPoseSize bytes are kept for comparison. The rest of the record depends
  // on the size and is expected to change with it.
  std::vector<uint8_t> before(scene.perFrameData.previousCamera,
                              scene.perFrameData.previousCamera + PerFrameData::kCameraPoseSize);

  ResolutionRequest r;
  r.renderWidth = r.outputWidth = 72;
  r.renderHeight = r.outputHeight = 40;
  ASSERT_TRUE(core->setResolution(r));
  camera.transform.offset = ZUtils::Vector(1.5f, 2.0f, 3.0f);
  camera.changed = 1;
  scene.uploadPerFrameData(0.0f, false);
  const PerFrameData& data = scene.perFrameData;
  EXPECT_EQ(std::memcmp(data.previousCamera, before.data(), before.size()), 0);
  // The part behind the pose must match the current camera, which is already at 72 by 40. If it
  // kept the old size, the two records would differ by more than the camera's motion.
  EXPECT_EQ(std::memcmp(data.previousCamera + PerFrameData::kCameraPoseSize,
                        data.camera + PerFrameData::kCameraPoseSize,
                        PerFrameData::kCameraRecordSize - PerFrameData::kCameraPoseSize),
            0);
  // The x offset went from 1.0 to 1.5, so equal poses would mean that the resize or the upload had
  // overwritten the previous pose with the new one.
  EXPECT_NE(std::memcmp(data.previousCamera, data.camera, PerFrameData::kCameraPoseSize), 0);

  // A cleared scene starts without motion: both halves equal.
  scene.resetPreviousCamera();
  scene.uploadPerFrameData(0.0f, false);
  EXPECT_EQ(std::memcmp(data.previousCamera, data.camera, PerFrameData::kCameraRecordSize), 0);
}

TEST_F(SceneLinkTest, ToviraCore_TheEnvironmentModeReachesTheSun) {
  Scene& scene = *core->scene;
  // The sun is dereferenced on the next line, so the test has to stop here when there is none.
  ASSERT_TRUE(scene.sunLight) << "the empty scene has its default sun";
  SunLightState& state = *scene.sunLight->getSunState();
  // Both flags are lowered first, so that only the option change below can raise them.
  state.dirty = false;
  scene.lightsDirty = false;
  core->rendererOptions->env_use_texture->setValue(Variant(int32_t(1)));
  EXPECT_TRUE(state.dirty);
  EXPECT_TRUE(scene.lightsDirty);
}

TEST_F(SceneLinkTest, ToviraCore_EachFrameHandsTheActiveCameraToTheLiveLink) {
  CameraParams& camera = *core->scene->currentCameraParams();
  // Each axis has its own value and one is negative, so swapped axes or a lost sign would show.
  // All three are exact in float, which allows plain equality.
  camera.transform.offset = ZUtils::Vector(4.0f, -5.0f, 6.0f);
  core->perFrameUpdate();
  const LiveLinkServices& link = *core->scene->liveLink;
  EXPECT_TRUE(link.renderViewTransformSet);
  EXPECT_EQ(link.renderViewTransform.offset.x, 4.0f);
  EXPECT_EQ(link.renderViewTransform.offset.y, -5.0f);
  EXPECT_EQ(link.renderViewTransform.offset.z, 6.0f);
}

TEST_F(SceneLinkTest, ToviraCore_GizmosTakeTheViewSettingsEveryFrameIntoTheirRecord) {
  GizmoViewSettings& v = *core->gizmoViewSettings;
  v.currentTool = 4;
  v.selectionHighlighting = 1;
  v.selectionColor[0] = 0.5f;
  v.selectionOpacity = 0.75f;
  // This field arrives in the gizmos as centreOnSelection, which is checked below.
  v.reserved14 = 1;
  core->perFrameUpdate();
  SceneGizmos& g = *core->scene->gizmos;
  EXPECT_EQ(g.tool, 4);
  EXPECT_TRUE(g.settings.centreOnSelection);
  // An active tool keeps the overlay redrawn; the core took the change.
  EXPECT_EQ(core->frameConstants.gizmoState, 2);
  EXPECT_FALSE(g.changed);

  // The record reached the device's upload buffer.
  GizmoGlobals uploaded;
  // Reading the buffer back instead of the gizmos' own fields makes the checks cover the copy to
  // the device as well.
  readBuffer(&uploaded, core->scene->deviceData[0].buffers.gizmoGlobals.cpu, sizeof(uploaded));
  // Only the bit under test is masked out, so other highlight bits may take either value.
  EXPECT_EQ(uploaded.highlightMode & 4u, 4u);
  // The selection colour and the selection opacity end up in one palette entry: the colour from
  // component 0 on, the opacity in component 3.
  EXPECT_EQ(uploaded.palette[1][0], 0.5f);
  EXPECT_EQ(uploaded.palette[1][3], 0.75f);
  EXPECT_EQ(uploaded.palette[2][3], 0.5f);
  EXPECT_EQ(uploaded.hoveredID, -1);
}

TEST_F(SceneLinkTest, ToviraCore_ReadsSceneCountersAndState) {
  core->scene->passCounter = 7;
  // The animated pattern is switched on before the restart, and the seed is then expected to
  // follow the scene's pass counter, here 7.
  core->rendererOptions->animated_noise_pattern->setValue(Variant(true));
  core->restartRendering(8, false, false);
  EXPECT_EQ(core->noiseSeed, ToviraCore::noiseSeedFor(7));

  core->scene->deviceData[0].addedBLASCount = 3;
  RenderStats stats;
  core->getRenderStats(stats);
  EXPECT_EQ(stats.sceneCounter, 3);

  // The counter is read first and compared relatively, because earlier steps such as construction
  // may already have raised it.
  const int before = core->scene->gizmos->selectionUpdates;
  // Raised by hand so that finding it down afterwards proves the restart invalidated the ids. The
  // restart above passes false as second argument, this one true.
  core->scene->rasterGizmos->idsValid = true;
  core->restartRendering(0, true, false);
  EXPECT_EQ(core->scene->gizmos->selectionUpdates, before + 1);
  EXPECT_TRUE(core->scene->gizmos->changed);
  EXPECT_FALSE(core->scene->rasterGizmos->idsValid);

  EXPECT_FALSE(coreSceneIsBroken(*core));
  // Load state 0 is the usable one; both 1 and 2 count as broken.
  for (int state : {1, 2}) {
    core->scene->loadState = state;
    EXPECT_TRUE(coreSceneIsBroken(*core)) << state;
  }
}

TEST_F(SceneLinkTest, ToviraCore_MultimatteElementsComeFromScene) {
  auto addMatte = [&](const std::string& name, bool enabled) {
    auto* m = static_cast<MultiMatteEx*>(
        static_cast<MovableObject*>(core->scene->createExtensionObject(kObjectMultiMatte, name.c_str(), {})));
    m->block.enabled->setValue(Variant(enabled));
  };
  addMatte("On", true);
  addMatte("Off", false);
  // Two mattes exist but only the enabled one is counted and listed, which is why the result is 1.
  EXPECT_EQ(coreSceneUpdateMultimattes(*core, true), 1);
  ASSERT_EQ(core->multimatteElements.count, 1);
  EXPECT_STREQ(core->multimatteElements[0].ptr(), "On");
  EXPECT_EQ(coreSceneMultimatteCount(*core), 1);

  // With false the list is emptied although the matte "On" still exists and is still enabled.
  EXPECT_EQ(coreSceneUpdateMultimattes(*core, false), 0);
  EXPECT_EQ(core->multimatteElements.count, 0);

  // Past the limit the extra elements get no buffers, so the estimate stops counting them.
  for (int i = 0; i < kMaxEnabledMultiMattes + 2; ++i) addMatte("M" + std::to_string(i), true);
  // "On" and the kMaxEnabledMultiMattes + 2 new ones make three more enabled mattes than the
  // limit, and the count stops at the limit.
  EXPECT_EQ(coreSceneMultimatteCount(*core), kMaxEnabledMultiMattes);
}

// Disabled until Device::createBufferWithData defers the release of the
// buffer it replaces: the old one goes while the previous upload is still
// queued, and that upload's barrier lands on the new buffer.
TEST_F(SceneLinkTest, ToviraCore_MultimatteDataUploadsAgainWhenMattesChange) {
  // Nothing is switched on here, so the counts of 1 and 2 rest on new mattes starting enabled.
  auto addMatte = [&](const char* name) { core->scene->createExtensionObject(kObjectMultiMatte, name, {}); };
  addMatte("A");
  EXPECT_EQ(coreSceneUpdateMultimattes(*core, true), 1);
  addMatte("B");
  EXPECT_EQ(coreSceneUpdateMultimattes(*core, true), 2);
  EXPECT_EQ(core->scene->deviceData[0].multimatteData.count, 2 * MultiMatteEx::kChannelCount);
}

TEST_F(SceneLinkTest, FindEnabledParam_LooksUpObjectsOfTheCoresScene) {
  PropertyClassSpec classSpec;
  classSpec.className = descriptions.getClass("LinkTestObject");
  // "size" is registered before "enabled", so a lookup that just took the first property would
  // return the wrong one.
  descriptions.addPropertyDesc(classSpec, -1, "size", Variant(1.0f), "Size");
  descriptions.addPropertyDesc(classSpec, -1, "enabled", Variant(true), "Enabled");
  const MovableUID id =
      core->scene->objects.addObject(ZUtils::Transform(), {}, "a", "a", kInvalidMovableUID, false, -1, 1);
  auto* object = new MovableObject(kObjectFur, id);  // the scene deletes it when cleared
  descriptions.createProperties(classSpec.className, object->properties, nullptr);
  core->scene->objects.setMovableObject(id, object);

  Property* enabled = findEnabledParam(core.get(), id);
  ASSERT_NE(enabled, nullptr);
  EXPECT_STREQ(enabled->desc->name.ptr(), "enabled");
  // Neither the next id nor -1 names an object with such a property, and the lookup answers null
  // for both.
  EXPECT_EQ(findEnabledParam(core.get(), id + 1), nullptr);
  EXPECT_EQ(findEnabledParam(core.get(), -1), nullptr);
}

}  // namespace
}  // namespace zvdx::testing
