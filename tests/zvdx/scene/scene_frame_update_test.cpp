// The scene's per-frame update without devices: which flag triggers which
// step, what is reported, the procedural skip and the animation time.
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/scene_fixture.h"

namespace zvdx::testing {
namespace {

class SceneFrameUpdate : public SceneTest {};

// The result and the argument report separately. The argument is only ever raised here, so a
// caller can collect changes from several updates in one variable. The second half sets it first
// to see that a quiet frame does not clear it.
TEST_F(SceneFrameUpdate, QuietFrame_ReportsNothingAndLeavesChangedAlone) {
  bool changed = false;
  EXPECT_FALSE(scene->updateGPU(changed));
  EXPECT_FALSE(changed);
  changed = true;
  EXPECT_FALSE(scene->updateGPU(changed));
  EXPECT_TRUE(changed);
}

TEST_F(SceneFrameUpdate, TopLevelState_FirstMatchOfItsFlagsWins) {
  scene->createMainTLAS();
  TLASWrapper& t = *scene->tlas;
  struct Case {
    bool blasSetChanged, needsRebuild, refitted;
    int state;
  } cases[] = {
      {true, true, true, 4},
      {false, true, true, 3},
      {false, false, true, 2},
      {false, false, false, 0},
  };
  for (const Case& c : cases) {
    t.blasSetChanged = c.blasSetChanged;
    t.needsRebuild = c.needsRebuild;
    t.blasRefitted = c.refitted;
    EXPECT_EQ(scene->tlasUpdateState(), c.state);
  }
  BLASWrapper* blas = makeBLAS();
  const int32_t id = t.addInstance(blas, nullptr, 0x4000005);
  // Cleared after the instance is added, so that only the dirty mark set next can decide the
  // state.
  t.blasSetChanged = t.needsRebuild = t.blasRefitted = false;
  t.markInstanceDirty(id, 1);
  EXPECT_EQ(scene->tlasUpdateState(), 1);
}

TEST_F(SceneFrameUpdate, DirtyLightsAndTimeDependentGraphs_ReportAChangeOnceAndClearTheirFlags) {
  for (bool Scene::*flag : {&Scene::lightsDirty, &Scene::timeDependentGraphs}) {
    (*scene).*flag = true;
    bool changed = false;
    EXPECT_TRUE(scene->updateGPU(changed));
    EXPECT_TRUE(changed);
    // The update clears the flag itself. If it stayed set, each later frame would report a change
    // again and an idle view would never settle.
    EXPECT_FALSE((*scene).*flag);
    changed = false;
    EXPECT_FALSE(scene->updateGPU(changed));
  }
  // These two are cleared like the others but do not count as a change of the picture.
  scene->lightTexturesDirty = scene->shadowRayBuffersDirty = true;
  bool changed = false;
  EXPECT_FALSE(scene->updateGPU(changed));
  EXPECT_FALSE(scene->lightTexturesDirty || scene->shadowRayBuffersDirty);
}

TEST_F(SceneFrameUpdate, ChangedMaterialRecords_GoUpWithTheNextFrameOnce) {
  MaterialManager materials(scene->devices, nullptr, nullptr, nullptr);
  // Declared after the manager, so it is destroyed first and the manager is still alive at that
  // moment.
  LentMaterials lent(*scene, materials);
  bool changed = false;
  EXPECT_FALSE(scene->updateGPU(changed)) << "nothing pending";
  const int uploads = int(materials.uploadCounter.load());
  materials.needsUpload = true;
  EXPECT_TRUE(scene->updateGPU(changed));
  EXPECT_TRUE(changed);
  EXPECT_FALSE(materials.needsUpload);
  // The counter tells one upload from several, which the cleared flag alone could not.
  EXPECT_EQ(int(materials.uploadCounter.load()), uploads + 1);
  changed = false;
  EXPECT_FALSE(scene->updateGPU(changed));
  EXPECT_EQ(int(materials.uploadCounter.load()), uploads + 1);
}

// A camera moved by the animation is reported by the return value, while the argument stays false.
TEST_F(SceneFrameUpdate, AnimatedCamera_ReportsThroughTheResultOnly) {
  scene->timeChanged = true;
  scene->animationContext.cameraChanged = 1;
  bool changed = false;
  EXPECT_TRUE(scene->updateGPU(changed));
  EXPECT_FALSE(changed);
  EXPECT_FALSE(scene->timeChanged);
}

// Answers every question with "skip" and counts how often it was asked, through the pointer
// registered with it.
bool skipAndCount(void* userData) {
  ++*static_cast<int*>(userData);
  return true;
}

TEST_F(SceneFrameUpdate, SlowProceduralUpdate_LogsAndAsksTheSkipCallbackNextTime) {
  int asked = 0;
  scene->proceduralSkipCallback = skipAndCount;
  scene->proceduralSkipUserData = &asked;
  scene->proceduralSlowMs = 0;  // every update counts as slow
  // With nothing pending there is no update to time, so the slow mark stays unset and the next
  // call does not ask.
  EXPECT_FALSE(scene->updateProceduralObjectsTimed());
  scene->pendingProceduralObjects.insert(7);
  EXPECT_TRUE(scene->updateProceduralObjectsTimed());
  // The callback is asked only after a slow run. The first run has none before it, so it goes
  // ahead.
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(scene->proceduralWasSlow);
  EXPECT_EQ(countLines("Procedural objects updated in "), 1);
  EXPECT_EQ(scene->pendingProceduralObjects.count(), 0u);

  scene->pendingProceduralObjects.insert(7);
  EXPECT_FALSE(scene->updateProceduralObjectsTimed());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(scene->pendingProceduralObjects.count(), 1u);  // postponed, not dropped

  scene->proceduralSlowMs = 1000000;
  // Without a callback nobody can postpone the update, even though the last run was slow. The high
  // limit then makes this run count as fast and clears the mark.
  scene->proceduralSkipCallback = nullptr;
  EXPECT_TRUE(scene->updateProceduralObjectsTimed());
  EXPECT_FALSE(scene->proceduralWasSlow);
}

TEST_F(SceneFrameUpdate, AnimationTime_CamerasOnlyLeaveTheFrameAlone) {
  scene->animation.fps = 25.0;
  // The second argument selects what the new time applies to. With 1 only the time itself moves,
  // while 0x1FF also sets the frame: 2 seconds at 25 frames per second are frame 50.
  scene->setAnimationTime(2.0, 1, nullptr, nullptr);
  EXPECT_EQ(scene->currentTime, 2.0);
  EXPECT_EQ(scene->animationFrame, 0.0f);
  scene->setAnimationTime(2.0, 0x1FF, nullptr, nullptr);
  EXPECT_EQ(scene->animationFrame, 50.0f);
}

}  // namespace
}  // namespace zvdx::testing
