// The live link's scene holder: the scene it makes on the manager it is
// given, which its plug-ins come from, and the distributed renderer the
// live-link callbacks will notify.
#include "zvdx/scene/live_link_zorv_scene.h"

#include <gtest/gtest.h>

#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/local_plugin_manager.h"
#include "zvdx/scene/distributed_renderer.h"

namespace {

TEST(LiveLinkZorvScene, HandsOutTheSceneItMadeAndKeepsTheRendererItIsGiven) {
  DefaultPluginManager* parent = ZUtils::newDefaultPluginManager();
  {
    LocalPluginManager* manager = ZUtils::newLocalPluginManager(parent);
    zvdx::LiveLinkZorvScene holder(manager);
    ZUtils::ZorvScene& scene = holder.getZorvScene();
    EXPECT_EQ(&scene, &holder.getZorvScene()) << "always the same scene";
    EXPECT_EQ(scene.getPluginManager(), manager);
    EXPECT_EQ(scene.getPluginCount(), 0);
    EXPECT_EQ(holder.distRend(), nullptr);
    EXPECT_EQ(holder.tlas, nullptr);
    EXPECT_EQ(holder.gizmos, nullptr);
    zvdx::ToviraZorvDistributedRenderer renderer;
    holder.setDistRend(&renderer);
    EXPECT_EQ(holder.distRend(), &renderer);
    holder.setDistRend(nullptr);
    EXPECT_EQ(holder.distRend(), nullptr);
  }  // the scene, then the manager; the parent outlives both
  ZUtils::deletePluginManager(parent);
}

}  // namespace
