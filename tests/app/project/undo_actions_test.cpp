// The concrete undo actions: which of them merge a following one on the
// undo clock, the names of property steps, the modified bits a property step
// gives back, and object-list edits of the graph undone in reverse with
// their old sequence numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/project/camera_move_action.h"
#include "app/project/core_props_change_action.h"
#include "app/project/graph_add_remove_conn_action.h"
#include "app/project/scene_prop_change_action.h"
#include "app/project/scene_states_fixture.h"
#include "app/project/undo_clock.h"
#include "app/props/scene_props.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/graph.h"

namespace {

using zvdx::Property;
using zvdx::Variant;

// Milliseconds, set by hand in the tests. It sits at namespace scope so that a lambda without
// captures can read it. The fixture does not reset it, so a test that depends on time either
// assigns it first or moves it on from whatever an earlier test left.
int64_t g_now = 0;

// Every action of these tests is stamped by g_now.
class UndoActions : public ::testing::Test {
 protected:
  // Both option objects are built on descs, so the descriptions are registered before either
  // object is made.
  UndoActions() {
    setUndoClock([] { return g_now; });
    zvdx::RendererOptionsImpl::createRendererOptionsPropertyDescs(descs);
    zvdx::PostProcessOptionsImpl::createPostProcessOptionsPropertyDescs(descs);
    renderer = std::make_unique<zvdx::RendererOptionsImpl>(descs);
    post = std::make_unique<zvdx::PostProcessOptionsImpl>(descs);
    model = std::make_unique<SceneStatesManager>(&fakeApp);
    model->setSubStatesManager(std::make_unique<SubStatesManager>(nullptr));
  }
  ~UndoActions() override { setUndoClock(nullptr); }

  SubStatesManager& subStates() { return *model->subStatesManager(); }
  // Changes the properties at once and returns the step that records the change, so the step
  // counts as done and undo is the call that comes next. The change adds 1.0 to the float value,
  // so pass float properties.
  std::unique_ptr<CorePropsChangeAction> propsAction(std::vector<Property*> properties) {
    auto action = std::make_unique<CorePropsChangeAction>(model.get(), &subStates());
    for (Property* p : properties) {
      // Copied before setValue overwrites it. The new value is read back from the property instead
      // of being reused from the sum, so the step records what the property really holds.
      const Variant old = p->value;
      p->setValue(Variant(old.floatValue() + 1.0f));
      action->addChange(p, old, p->value, SubStatesManager::subStateTypeOfProperty(p));
    }
    action->finalize();
    return action;
  }
  static std::string label(const Property* p) { return p->desc->getLabel(p->textVariant).ptr(); }

  // Declaration order matters, because members are destroyed in reverse: the model goes before
  // fakeApp, whose address it was given, and the option objects go before descs.
  zvdx::PropertyDescriptionsManager descs;
  std::unique_ptr<zvdx::RendererOptionsImpl> renderer;
  std::unique_ptr<zvdx::PostProcessOptionsImpl> post;
  FakeSceneStatesApp fakeApp;
  std::unique_ptr<SceneStatesManager> model;
};

// A merge result of 0 means that the following action was absorbed, 1 that it has to stay a step
// of its own. The rows pin the window at 1000 ms inclusive: 1000 ms apart merges, 1001 does not.
TEST_F(UndoActions, FollowingActionsMergeWithinTheWindowOfTheUndoClock) {
  SceneProps bag(nullptr);
  zvdx::Graph graph;
  const ZUtils::Transform a(ZUtils::Matrix(), {1, 0, 0}), b(ZUtils::Matrix(), {2, 0, 0});
  using Make = std::function<std::unique_ptr<Action>()>;
  // Both moves run from a to b, so the second does not start where the first ended, and they are
  // still expected to merge. The stamp is an explicit argument here, unlike in the other
  // factories.
  const Make move = [&] { return std::make_unique<CameraMoveAction>(nullptr, a, b, undoClockMs()); };
  const Make fov = [&] { return std::make_unique<ScenePropChangeAction>(&bag, "camFov", 70.0); };
  const Make clip = [&] { return std::make_unique<ScenePropChangeAction>(&bag, "camClipNear", 0.5); };
  const Make connections = [&] {
    return std::make_unique<GraphAddRemoveConnAction>(&graph, "Modify object list");
  };
  const Make intensity = [&] { return propsAction({renderer->env_intensity}); };
  const Make contrast = [&] { return propsAction({post->contrast}); };
  // The flag is set on the earlier action alone; the contrast step merged into it is an ordinary
  // one.
  const Make combining = [&] {
    auto action = propsAction({renderer->env_intensity});
    action->setCombining(true);
    return action;
  };
  constexpr int64_t k32 = int64_t(1) << 32;
  struct Case {
    const char* what;
    Make first, next;
    int64_t at, later;
    int result;
  };
  // A stamp that goes back, 5000 then 10, gives a difference of -4990 and still merges. Combining
  // lifts both the property check and the window, as the row with 3600000 ms shows. From k32 - 400
  // to k32 + 500 is 900 ms across the 32-bit boundary and merges, while k32 - 500 to k32 + 4500 is
  // 5000 ms and does not.
  const Case cases[] = {
      {"camera moves 900 ms apart", move, move, 0, 900, 0},
      {"camera moves 1000 ms apart", move, move, 0, 1000, 0},
      {"camera moves 1100 ms apart", move, move, 0, 1100, 1},
      {"a camera move stamped earlier", move, move, 5000, 10, 0},
      {"the same scene property", fov, fov, 0, 999, 0},
      {"the same scene property too late", fov, fov, 0, 1001, 1},
      {"two scene properties", fov, clip, 0, 10, 1},
      {"object-list edits", connections, connections, 0, 800, 0},
      {"object-list edits too late", connections, connections, 0, 1200, 1},
      {"the same renderer property", intensity, intensity, 0, 500, 0},
      {"the same renderer property too late", intensity, intensity, 0, 1500, 1},
      {"other renderer properties", intensity, contrast, 0, 10, 1},
      {"combining, other properties an hour later", combining, contrast, 0, 3600000, 0},
      {"actions of other classes", move, fov, 0, 10, 1},
      // A 32-bit tick count would have wrapped between these two stamps.
      {"past 2^32, 900 ms apart", move, move, k32 - 400, k32 + 500, 0},
      {"past 2^32, 5000 ms apart", move, move, k32 - 500, k32 + 4500, 1},
      {"past 2^32, 1100 ms apart", fov, fov, k32 + 100, k32 + 1200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The clock is set before each factory runs, because an action gets its stamp while it is
    // being made.
    g_now = c.at;
    std::unique_ptr<Action> first = c.first();
    g_now = c.later;
    std::unique_ptr<Action> next = c.next();
    // merge receives a plain pointer, so next still belongs to the test whatever the result.
    EXPECT_EQ(first->merge(next.get()), c.result);
  }
}

TEST_F(UndoActions, MergedActionsTakeTheLaterEndAndKeepTheirStart) {
  SceneProps bag(nullptr);
  const ZUtils::Transform a(ZUtils::Matrix(), {1, 0, 0}), b(ZUtils::Matrix(), {2, 0, 0}),
      c(ZUtils::Matrix(), {3, 0, 0});
  g_now = 0;
  // The stamps are 0, 800, 1600 and 2400. Neighbours are 800 ms apart, so all three merges succeed
  // although the last move lies 2400 ms after the first.
  CameraMoveAction move(nullptr, a, b, 0);
  // Each absorbed move restarts the window: a drag without a long pause is one step.
  for (int64_t t : {800, 1600, 2400})
    EXPECT_EQ(move.merge(std::make_unique<CameraMoveAction>(nullptr, b, c, t).get()), 0);
  // The absorbed moves were temporaries and are gone by now, so their end and stamp must have been
  // copied into this action.
  EXPECT_EQ(move.from(), a);
  EXPECT_EQ(move.to(), c);
  EXPECT_EQ(move.timeStamp(), 2400);

  const double fov = bag.camFov();
  // With the default of 75 the two edits go to 85 and then 95. After the merge one undo has to
  // skip 85 and land on 75, and one redo has to return straight to 95.
  ScenePropChangeAction first(&bag, "camFov", fov + 10.0);
  first.redo();
  ScenePropChangeAction second(&bag, "camFov", fov + 20.0);
  second.redo();
  EXPECT_EQ(first.merge(&second), 0);
  EXPECT_EQ(bag.camFov(), fov + 20.0);
  first.undo();
  EXPECT_EQ(bag.camFov(), fov) << "the value before the first edit";
  first.redo();
  EXPECT_EQ(bag.camFov(), fov + 20.0);

  // QObject::setProperty creates a dynamic property when the name is not declared, so the action
  // has to report 1 and leave the bag without the name.
  ScenePropChangeAction unknown(&bag, "noSuchProperty", 1.0);
  EXPECT_EQ(unknown.redo(), 1);
  EXPECT_FALSE(bag.property("noSuchProperty").isValid()) << "no dynamic property was added";
}

TEST_F(UndoActions, PropertyStepsAreNamedByTheirFirstPropertyAndTheCountOfTheOthers) {
  const auto three = propsAction({renderer->env_intensity, post->contrast, post->exposure});
  EXPECT_EQ(std::string(three->name()), "Change '" + label(renderer->env_intensity) + "' and 2 more");
  const auto one = propsAction({post->contrast});
  EXPECT_EQ(std::string(one->name()), "Change '" + label(post->contrast) + "'");

  // Combining other properties renames the step.
  one->setCombining(true);
  // Ten seconds lie outside the window and the two steps touch different properties, so the merge
  // below can succeed through the combining flag alone.
  g_now += 10000;
  EXPECT_EQ(one->merge(propsAction({renderer->env_intensity}).get()), 0);
  EXPECT_EQ(std::string(one->name()), "Change '" + label(post->contrast) + "' and 1 more");
  EXPECT_EQ(one->changeCount(), 2);
}

TEST_F(UndoActions, UndoGivesBackTheModifiedBitsAndRedoSetsThemAgain) {
  Property* env = renderer->env_intensity;
  Property* envToo = renderer->env_tex_rotation;
  // The last case needs two properties that share one kind. If either belonged to another kind,
  // the checks of the shared bit would prove nothing, so the test stops here.
  ASSERT_EQ(SubStatesManager::subStateTypeOfProperty(env), kSubStateEnvironment);
  ASSERT_EQ(SubStatesManager::subStateTypeOfProperty(envToo), kSubStateEnvironment);
  struct Case {
    const char* what;
    bool kindModified, propertyModified;
    std::vector<Property*> properties;
  };
  // The bits before the edit are also the bits expected after the undo. In the last case the first
  // property may already have marked the kind when the second is recorded, and the undo must still
  // end with the kind clear.
  const Case cases[] = {
      {"both clear", false, false, {env}},
      {"kind modified before", true, false, {env}},
      {"property modified before", false, true, {env}},
      {"both modified before", true, true, {env}},
      {"two properties of a clear kind", false, false, {env, envToo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The starting bits are written anew for each case, since the case before leaves its own
    // behind.
    c.kindModified ? subStates().setModified(kSubStateEnvironment)
                   : subStates().clearModified(kSubStateEnvironment);
    for (Property* p : c.properties)
      p->setFlags(c.propertyModified ? p->flags | Property::Modified
                                     : p->flags & ~uint32_t(Property::Modified));
    const Variant before = env->value;
    auto action = propsAction(c.properties);
    EXPECT_TRUE(env->isModified());
    EXPECT_TRUE(subStates().isModified(kSubStateEnvironment));

    // Making the step may refresh the widgets as well, so the count is taken after it and the
    // check asks for growth, not for an exact number.
    const int refreshes = fakeApp.cameraWidgetRefreshes;
    EXPECT_EQ(action->undo(), 0);
    EXPECT_EQ(env->value, before);
    EXPECT_EQ(subStates().isModified(kSubStateEnvironment), c.kindModified);
    for (Property* p : c.properties) EXPECT_EQ(p->isModified(), c.propertyModified);
    EXPECT_GT(fakeApp.cameraWidgetRefreshes, refreshes) << "the camera widgets and gizmo follow an undo";

    EXPECT_EQ(action->redo(), 0);
    EXPECT_NE(env->value, before);
    for (Property* p : c.properties) EXPECT_TRUE(p->isModified());
    EXPECT_TRUE(subStates().isModified(kSubStateEnvironment))
        << "a save after the redo must see the kind as changed";
    // The second undo shows that the redo did not replace the remembered bits with the ones it
    // set.
    action->undo();
    EXPECT_EQ(subStates().isModified(kSubStateEnvironment), c.kindModified);
    for (Property* p : c.properties) EXPECT_EQ(p->isModified(), c.propertyModified);
  }
}

// Appends one record per change it hears of, as the object-list widget does.
struct Recorder : zvdx::GraphObserver {
  // Not owned, and set just while an edit is being recorded. If it stayed set, the changes made by
  // undo and redo would be appended to the action that is replaying them.
  GraphAddRemoveConnAction* action = nullptr;
  std::vector<std::pair<int32_t, bool>> heard;  // source node id, removed
  // The sequence number goes to the action, which needs it to put a removed connection back in its
  // old place; heard keeps the node and the direction for the comparisons.
  void onConnectionChanged(const zvdx::Graph::ConnectionKey& key, int64_t sequence, bool removed) override {
    heard.emplace_back(key.source.nodeId, removed);
    if (action) action->addRecord(key, sequence, removed);
  }
  void onGraphCleared() override {}
};

TEST_F(UndoActions, AnObjectListEditIsUndoneLastChangeFirstAndKeepsTheOldOrder) {
  zvdx::Graph graph;
  const zvdx::GraphSlot list{zvdx::Graph::kLightListNode, 0, "lights"};
  auto light = [](int32_t id) { return zvdx::GraphSlot{zvdx::Graph::kObjectNode, id, nullptr}; };
  // Connected before the observer is added, so these three are not heard and do not become part of
  // the step.
  for (int32_t id : {1, 2, 3}) ASSERT_TRUE(graph.connect(light(id), list, 0));
  // A null list reads as empty. The walk follows the target-slot link, so the ids come out in the
  // order the connections have at the list slot.
  auto order = [&] {
    std::vector<int32_t> ids;
    const zvdx::Graph::ConnectionList* to = graph.connectionsTo(list);
    for (const zvdx::Graph::Connection* c = to ? to->head() : nullptr; c;
         c = c->next(zvdx::Graph::kByTargetSlot))
      ids.push_back(c->sourceId());
    return ids;
  };

  Recorder recorder;
  graph.addObserver(list, &recorder);
  GraphAddRemoveConnAction action(&graph, "Modify object list");
  recorder.action = &action;
  ASSERT_TRUE(graph.disconnect(light(2), list, 0));
  ASSERT_TRUE(graph.connect(light(4), list, 0));
  recorder.action = nullptr;
  ASSERT_EQ(action.recordCount(), 2);
  EXPECT_STREQ(action.name(), "Modify object list");
  EXPECT_EQ(order(), (std::vector<int32_t>{1, 3, 4}));

  recorder.heard.clear();
  // The records are 2 removed, then 4 added. Undo walks them backwards: it takes out 4, then
  // reconnects 2 with its old sequence number, which puts it between 1 and 3. Reconnected as a new
  // arrival it would give 1, 3, 2.
  EXPECT_EQ(action.undo(), 0);
  EXPECT_EQ(recorder.heard, (std::vector<std::pair<int32_t, bool>>{{4, true}, {2, false}}));
  EXPECT_EQ(order(), (std::vector<int32_t>{1, 2, 3})) << "the removed light is back in its place";

  recorder.heard.clear();
  EXPECT_EQ(action.redo(), 0);
  EXPECT_EQ(recorder.heard, (std::vector<std::pair<int32_t, bool>>{{2, true}, {4, false}}));
  EXPECT_EQ(order(), (std::vector<int32_t>{1, 3, 4}));
  // A record whose connection is already there, or already gone, is passed over.
  EXPECT_EQ(action.redo(), 0);
  EXPECT_EQ(order(), (std::vector<int32_t>{1, 3, 4}));
  // The recorder is declared after the graph and so is destroyed first; the graph must let go of
  // its address before that.
  graph.removeObserver(list, &recorder);
}

}  // namespace
