// The core's per-frame update applies a closed live-link round to its scene
// on the software device and restarts the image for it.
#include <gtest/gtest.h>

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/scene/live_link_double.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

class CoreLiveLink : public CoreTest {};

TEST_F(CoreLiveLink, FrameUpdateAppliesAClosedRoundOnce) {
  Scene& scene = *core->scene;
  auto owned = std::make_unique<QueuedDistributedRenderer>();
  QueuedDistributedRenderer* renderer = owned.get();
  scene.liveLink->distributedRenderer = std::move(owned);

  FakePlugin geometry("GeomStaticMesh");
  FakePlugin node("Node");
  node.connect("geometry", &geometry).setInt("visible", 0);
  scene.createMainTLAS();
  BLASWrapper* blas = scene.tlas->createBLAS(ZUtils::CharString("mesh"));
  scene.geometryPluginBLASes[&geometry] = blas;
  const int32_t instance = scene.tlas->addInstance(blas, nullptr, 0x4000000);
  const MovableUID id = scene.objects.addObject({}, {}, "box", "box", kInvalidMovableUID, false, instance, 1);
  renderer->currentFrame = 5;
  renderer->queueRound([&](SceneChangeLists& c) { c.updatedNodes.append({instance, id, &node}); });

  core->liveLinkSceneChanged = 0;
  core->perFrameUpdate();
  EXPECT_EQ(renderer->collectCalls, 1);
  EXPECT_EQ(scene.tlas->getInstance(instance)->visibilityMask & 0x7F, 0u);
  EXPECT_EQ(core->liveLinkSceneChanged, 1);

  renderer->changeComplete = true;
  core->perFrameUpdate();
  EXPECT_EQ(renderer->collectCalls, 1);
}

}  // namespace
}  // namespace zvdx::testing
