// The core's animation time: the scene's per-frame file content follows it
// and a change restarts the image, unless a live-link host drives the scene.
#include <memory>

#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

class HostSession final : public ILiveLink2Manager {
 public:
  bool isActive() const override { return true; }
  bool sendNodeTransform(const ZUtils::CharString&, const ZUtils::Transform&) override { return false; }
  void nodeVisibilityChanged(const ZUtils::CharString&, bool, bool) override {}
};

class CoreAnimationTime : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (HasFatalFailure()) return;
    Scene& scene = *core->scene;
    Scene::LoadedAsset& asset = *scene.createLoadedAsset("/scenes/sequence.zvscene");
    asset.frameRate = 25.0f;
    // An animated record with an image sequence whose frame files are missing:
    // the first update clears its texture.
    materials.allocateBRDFRecord(record, 0, asset.assetId);
    materials.markAnimated(record);
    materials.brdfRecord(record)->blocks[0].textureIndex = 7;
    MaterialManager::AnimatedBitmap bitmap;
    bitmap.block = 0;
    bitmap.path = "no_such_frame_<frameNum>.png";
    bitmap.frame.frame = -1;
    materials.getMaterial(~record)->animatedBitmaps.append(bitmap);
    scene.materialManager = &materials;
  }
  int32_t frame() { return materials.getMaterial(~record)->animatedBitmaps[0].frame.frame; }

  int32_t record = kInvalidMaterialIndex;

  // Both outlive the core, which the fixture frees first.
  MaterialManager materials{{}, nullptr, nullptr, nullptr};
  HostSession session;
};

TEST_F(CoreAnimationTime, NewImageSequenceFrame_RestartsOnceAndTheSameFrameDoesNot) {
  core->pendingChanges = 0;
  core->setAnimationTime(2.0);
  EXPECT_EQ(frame(), 50);
  EXPECT_EQ(core->pendingChanges, 8u);
  core->pendingChanges = 0;
  core->setAnimationTime(2.01);  // still frame 50, still no file
  EXPECT_EQ(core->pendingChanges, 0u);
}

TEST_F(CoreAnimationTime, ActiveHostSession_LeavesTheSceneAlone) {
  LiveLinkServices& links = *core->scene->liveLink;
  links.running = true;
  links.liveLink2 = &session;
  core->pendingChanges = 0;
  core->scene->displacementPending = false;
  core->setAnimationTime(2.0);
  EXPECT_EQ(frame(), -1);
  EXPECT_EQ(core->pendingChanges, 0u);
  EXPECT_FALSE(core->scene->displacementPending) << "not even the displacement view";

  links.running = false;  // a session without running live-link objects does not count
  core->setAnimationTime(2.0);
  EXPECT_EQ(frame(), 50);
}

}  // namespace
}  // namespace zvdx::testing
