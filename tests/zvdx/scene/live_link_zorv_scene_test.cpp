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
    zvdx::LiveLinkZorvScene holder(*parent);
    ZUtils::ZorvScene& scene = holder.getZorvScene();
    EXPECT_EQ(&scene, &holder.getZorvScene()) << "always the same scene";
    EXPECT_EQ(scene.getPluginManager(), holder.getPluginManager());
    EXPECT_NE(holder.getPluginManager(), static_cast<PluginManager*>(parent)) << "a local manager of its own";
    EXPECT_EQ(scene.getPluginCount(), 0);
    EXPECT_EQ(holder.getDistRend(), nullptr);
    EXPECT_EQ(holder.getTLASWrapper(), nullptr);
    EXPECT_EQ(holder.getGizmoManager(), nullptr);
    zvdx::ToviraZorvDistributedRenderer renderer;
    holder.setDistRend(&renderer);
    EXPECT_EQ(holder.getDistRend(), &renderer);
    holder.setDistRend(nullptr);
    EXPECT_EQ(holder.getDistRend(), nullptr);
  }  // the scene, then the manager; the parent outlives both
  ZUtils::deletePluginManager(parent);
}

}  // namespace
