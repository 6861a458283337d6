// The live-link scene's callbacks, which other modules of the process call:
// their edits count as changes for the next frame, and the host's selection
// and hover light the instances' highlight bit at once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "support/fuzz_catalogue.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/live_link_zorv_scene.h"
#include "zvdx/scene/scene_fixture.h"
#include "zvdx/scene/scene_gizmos.h"

namespace zvdx::testing {
namespace {

// SetUp() ties instances to objects, lit() reads this bit from an instance's visibilityMask, and
// the highlight test clears it with modifyInstanceFlags() between cases, so set-up and checks must
// agree on one constant.
constexpr uint32_t kBit = LiveLinkZorvScene::kHighlightBit;

// A caller's value of a Node's "visible", which the caller keeps owning.
class VisibleParameter : public ZUtils::ZorvPluginParameter {
 public:
  // The name is the key under which a plug-in files the parameter: after setParameter(a, &hidden),
  // a->getParameter("visible") has to return this very object, and the loaded module looks it up
  // through getName() in the same way.
  const char* getName() override { return "visible"; }
  int getType(int, double) override { return 0; }
  int getInt(int, double) override { return 0; }
};

// Gives the tests four instances of one BLAS, with plug-in a on instance 0 and b on instance 1.
// Instances 2 and 3 have no plug-in of their own, so a test can hand them to a group, and position
// i of litAll() stands for instances[i].
class LiveLinkSceneCallbacks : public SceneTest {
 protected:
  void SetUp() override {
    // The hub gets its plug-in catalogue ahead of the base set-up, because the scene is in use as
    // soon as that returns and node() below creates plug-ins by type name.
    hub.pluginManager = fuzzsupport::catalogue();
    SceneTest::SetUp();
    callbacks = &scene->liveLink->scene;
    endpoint = scene->liveLink->distributedRenderer.get();
    BLASWrapper* blas = makeBLAS();
    for (int i = 0; i < 4; ++i) {
      const MovableUID id = addInstancedObject(("object" + std::to_string(i)).c_str(), blas);
      // instances and objects are filled in step, so one index names both the object and its
      // instance; node() relies on that.
      instances.push_back(scene->objects.getInstanceId(id));
      objects.push_back(id);
    }
    callbacks->setTLASWrapperAndGizmoManager(scene->tlas.get(), scene->gizmos.get());
    a = node("a", 0);
    b = node("b", 1);
  }
  // A Node plug-in of the live-link scene, placed as instance `i`.
  ZUtils::ZorvPlugin* node(const char* name, int i) {
    ZUtils::ZorvPlugin* plugin = callbacks->newPlugin(name, "Node");
    // A failed creation is handed back as null without being placed, and the tests' ASSERT_NE on a
    // and b reports it.
    if (plugin) endpoint->setNodeObject(plugin, objects[size_t(i)], instances[size_t(i)]);
    return plugin;
  }
  bool lit(int i) { return (scene->tlas->getInstance(instances[size_t(i)])->visibilityMask & kBit) != 0; }
  std::vector<bool> litAll() { return {lit(0), lit(1), lit(2), lit(3)}; }

  VisibleParameter hidden;  // outlives the plug-ins that take it
  LiveLinkZorvScene* callbacks = nullptr;
  ToviraZorvDistributedRenderer* endpoint = nullptr;
  std::vector<int32_t> instances;
  std::vector<MovableUID> objects;
  ZUtils::ZorvPlugin* a = nullptr;
  ZUtils::ZorvPlugin* b = nullptr;
};

TEST_F(LiveLinkSceneCallbacks, SelectionAndHoverLightTheHighlightBitAsTheHostShowsThem) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // A group whose own instances carry a negative flag: 2 and 3, not 1.
  ZUtils::ZorvPlugin* group = callbacks->newPlugin("group", "Node");
  ASSERT_NE(group, nullptr);
  // The entries are declared back to front because one takes the address of the next. The list
  // runs second, first, third, that is instances 2, 1, 3, with flags -5, 0, -1: the entry to be
  // skipped sits in the middle, so the walk must go on past it.
  ToviraZorvDistributedRenderer::InstanceEntry third{instances[3], -1, nullptr};
  ToviraZorvDistributedRenderer::InstanceEntry first{instances[1], 0, &third};
  ToviraZorvDistributedRenderer::InstanceEntry second{instances[2], -5, &first};
  endpoint->registerPlugin(group, ToviraZorvDistributedRenderer::kGroupNode, -1)->instances = &second;

  struct Case {
    const char* what;
    // before brings the scene into the case's starting state and is not measured; call is the
    // single step whose effects are checked.
    std::function<void()> before, call;
    std::vector<bool> lit;
    bool gizmoRedrawn;
    int32_t hoveredInstance;  // the gizmo manager's, as an index into `instances` (-1 none)
  };
  const Case cases[] = {
      {"hovering one plug-in", nullptr, [&] { callbacks->setHovered(a); }, {true, false, false, false}, true, 0},
      {"hovering the hovered plug-in again",
       [&] { callbacks->setHovered(a); },
       [&] { callbacks->setHovered(a); },
       {true, false, false, false},
       false,
       0},
      {"moving the hover to another plug-in",
       [&] { callbacks->setHovered(a); },
       [&] { callbacks->setHovered(b); },
       {false, true, false, false},
       true,
       1},
      {"moving the hover away from a selected plug-in",
       [&] {
         // Plug-in a is both selected and hovered here. When the hover moves to b, the selection
         // alone must keep a's bit on, hence two lit instances.
         callbacks->changeSelectionState(a, true);
         callbacks->setHovered(a);
       },
       [&] { callbacks->setHovered(b); },
       {true, true, false, false},
       true,
       1},
      {"deselecting the hovered plug-in",
       [&] {
         // The reverse of the case above: the selection goes and the hover stays, so the bit
         // remains lit, yet the gizmos are still to be redrawn.
         callbacks->changeSelectionState(a, true);
         callbacks->setHovered(a);
       },
       [&] { callbacks->changeSelectionState(a, false); },
       {true, false, false, false},
       true,
       0},
      {"hovering nothing", [&] { callbacks->setHovered(a); }, [&] { callbacks->setHovered(nullptr); },
       {false, false, false, false}, true, -1},
      {"selecting a group", nullptr, [&] { callbacks->changeSelectionState(group, true); },
       {false, false, true, true}, true, -1},
      {"selecting before the scene has its top-level structure",
       [&] { callbacks->setTLASWrapperAndGizmoManager(nullptr, nullptr); },
       [&] { callbacks->changeSelectionState(b, true); },
       {false, false, false, false},
       false,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nothing selected, hovered or lit.
    callbacks->setTLASWrapperAndGizmoManager(scene->tlas.get(), scene->gizmos.get());
    // The cases share one scene, so what the previous one left is undone here, with the top-level
    // structure back in place first because a case may have taken it away.
    callbacks->setHovered(nullptr);
    for (ZUtils::ZorvPlugin* p : {a, b, group}) callbacks->changeSelectionState(p, false);
    for (const int32_t i : instances) scene->tlas->modifyInstanceFlags(i, kBit, 2);
    scene->gizmos->hoveredInstanceOverride = -1;
    if (c.before) c.before();
    // Taken between before and call, so the last case can show that the selection came from the
    // call itself.
    const bool selectedBBefore = endpoint->selectedIds.contains(b->pluginID);
    // Cleared after before has run; otherwise a hover made there would count as the call's redraw.
    scene->gizmos->changed = scene->gizmos->refresh = false;
    const int64_t endBefore = endpoint->endIndex;
    c.call();
    EXPECT_EQ(litAll(), c.lit);
    EXPECT_EQ(scene->gizmos->changed, c.gizmoRedrawn);
    EXPECT_EQ(scene->gizmos->hoveredInstanceOverride, c.hoveredInstance < 0 ? -1 : instances[size_t(c.hoveredInstance)]);
    EXPECT_EQ(endpoint->endIndex, endBefore) << "selection and hover are no scene change";
    // The case is recognised by the words "top-level" in its name, so they must stay in it for
    // these two checks to run.
    if (std::string(c.what).find("top-level") != std::string::npos) {
      EXPECT_FALSE(selectedBBefore);
      EXPECT_TRUE(endpoint->selectedIds.contains(b->pluginID)) << "the selection is kept for later";
    }
  }
}

TEST_F(LiveLinkSceneCallbacks, EditsCountAsChangesOfTheNextFrameEvenWhenACreationFails) {
  ASSERT_NE(a, nullptr);
  // A new cycle: the plug-ins made so far are no longer new.
  endpoint->removeDeletedPluginNodes();
  struct Case {
    const char* what;
    std::function<void()> call;
    bool inNew, inChanged, inDeleted;
  };
  // Carries the plug-in from a case's call to the checks after it; it stays null when the creation
  // fails.
  ZUtils::ZorvPlugin* made = nullptr;
  const Case cases[] = {
      {"a plug-in of an unknown type", [&] { made = callbacks->newPlugin("ghost", "NoSuchType"); }, false, false,
       false},
      {"a new plug-in", [&] { made = callbacks->newPlugin("crate", "Node"); }, true, false, false},
      {"a parameter of a plug-in",
       [&] {
         made = a;
         callbacks->setParameter(a, &hidden);
         EXPECT_EQ(a->getParameter("visible"), &hidden);
       },
       false, true, false},
      {"a deleted plug-in",
       [&] {
         // b is selected and hovered first, so that the deletion has something to clear in
         // selectedIds and hoveredId.
         callbacks->changeSelectionState(b, true);
         callbacks->setHovered(b);
         made = b;
         callbacks->deletePlugin(b);
       },
       false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset so that a true value afterwards can come from this call alone.
    endpoint->changeComplete = false;
    const int64_t endBefore = endpoint->endIndex;
    made = nullptr;
    c.call();
    EXPECT_EQ(endpoint->endIndex, endBefore + 1);
    EXPECT_TRUE(endpoint->changeComplete);
    // A failed creation has no id to look up, but the index and changeComplete checks above have
    // already applied to it.
    if (!made) continue;
    const uint64_t id = made->pluginID;
    EXPECT_EQ(endpoint->newIds.contains(id), c.inNew);
    EXPECT_EQ(endpoint->changedIds.contains(id), c.inChanged);
    EXPECT_EQ(endpoint->deletedIds.contains(id), c.inDeleted);
    if (c.inDeleted) {
      EXPECT_EQ(callbacks->getZorvScene().getPlugin(id), nullptr);
      EXPECT_FALSE(endpoint->selectedIds.contains(id));
      EXPECT_EQ(endpoint->hoveredId, -1);
    }
  }
  EXPECT_EQ(callbacks->getZorvScene().findPlugin("ghost"), nullptr);
}

TEST_F(LiveLinkSceneCallbacks, AModuleLoadedIntoTheProcessEditsTheSceneThroughTheExportedClass) {
  // RTLD_NOW resolves the module's undefined functions while loading, so a scene symbol that the
  // program does not export fails here with dlerror()'s text instead of in the middle of the edit.
  void* module = ::dlopen(SOLVANE_LIVE_LINK_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  using Edit = int (*)(LiveLinkZorvScene*, ZUtils::ZorvPluginParameter*);
  // The plain name works because the function is extern "C". The cast checks nothing, so Edit must
  // match the module's signature by hand.
  const auto edit = reinterpret_cast<Edit>(::dlsym(module, "editLiveLinkScene"));
  ASSERT_NE(edit, nullptr) << ::dlerror();
  // Starts a new cycle, so that the one deleted id counted at the end is the module's.
  endpoint->removeDeletedPluginNodes();
  const int64_t endBefore = endpoint->endIndex;
  EXPECT_EQ(edit(callbacks, &hidden), 0);
  // newPlugin(), setParameter() and deletePlugin() advance the index by one apiece.
  EXPECT_EQ(endpoint->endIndex, endBefore + 3) << "made, changed and deleted";
  EXPECT_TRUE(endpoint->changeComplete);
  EXPECT_EQ(callbacks->getZorvScene().findPlugin("from_module"), nullptr);
  EXPECT_EQ(endpoint->deletedIds.count(), 1);
  ::dlclose(module);
}

}  // namespace
}  // namespace zvdx::testing
