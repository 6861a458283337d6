// Object lists and panels in the running application on the loaded room: a
// left release over an object in the viewport while a list picks (the
// viewport's own path), and the main window's panel of the tree's current
// object, made by the object's type on the tab of the same text.
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/shell/room_app.h"
#include "app/shell/test_main_window.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "list_test_object.h"
#include "zvdx/core/camera_navigation.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace paneltest {
namespace {

// Sends synthetic mouse events through the application's own viewport handler and switches the
// tree's current item, so the tests take the same path as a user. The scene holds plain pointers
// to the objects made here; the fixture owns them and has to detach them before they go.
class PanelsRoom : public apptest::RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    fillObjectRecords();
    scene = app->core()->scene;
    viewport = testWindow(app->mainWindow())->viewportWidget();
    // Taken once after the room has loaded; click(), hover() and objectAtCentre() all rely on the
    // viewport keeping this size.
    centre = QPoint(viewport->width() / 2, viewport->height() / 2);
  }
  // The order matters: the factory goes first so no new panel can be made, then the current object
  // is cleared so its panel goes. The panel observes its object, so it must be gone before the
  // objects are, and the scene's pointers are reset before their targets are freed.
  void TearDown() override {
    testWindow(app->mainWindow())->setObjectPanelFactory(kListTestObjectType, nullptr);
    testWindow(app->mainWindow())->onObjectCurrentChanged_internal(nullptr);
    // The window deletes an old panel later, not at once, so the pending deletion is forced here
    // while the observed objects still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto& object : objects) scene->objects.setMovableObject(object->id, nullptr);
    objects.clear();
    RoomAppTest::TearDown();
  }
  // As Qt reports it, the button state of a press includes the pressed button and that of a
  // release no longer does, hence LeftButton and then NoButton.
  void click(Qt::KeyboardModifiers mods) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(centre), Qt::LeftButton, Qt::LeftButton, mods);
    app->viewportMouseEvent(&press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(centre), Qt::LeftButton, Qt::NoButton, mods);
    app->viewportMouseEvent(&release);
  }
  void hover() {
    QMouseEvent move(QEvent::MouseMove, QPointF(centre), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    app->viewportMouseEvent(&move);
  }
  // Scales the centre from widget to render pixels before picking. With a viewport 800 wide and a
  // render 1920 wide, x = 400 becomes 400.0 / 800 * 1920 = 960; without the cast to double the
  // division would give 0. A miss returns the invalid id.
  zvdx::MovableUID objectAtCentre() {
    const QPoint p(int(double(centre.x()) / viewport->width() * app->renderResolution.width()),
                   int(double(centre.y()) / viewport->height() * app->renderResolution.height()));
    zvdx::PickPointResult hit;
    app->core()->pickPoint(p.x(), p.y(), hit, false);
    return hit.noHit ? zvdx::kInvalidMovableUID : zvdx::MovableUID(hit.objectId);
  }
  // An object of the tests' class in the room, with its tree item.
  ListTestObject* addListObject(const char* name) {
    const zvdx::MovableUID id = scene->objects.addObject(ZUtils::Transform(), ZUtils::Vector(), name, name,
                                                         zvdx::kInvalidMovableUID, false, -1, 0);
    // Held through unique_ptr, so the address given to the scene stays valid when the vector
    // grows.
    objects.push_back(std::make_unique<ListTestObject>(id));
    scene->objects.setMovableObject(id, objects.back().get());
    testWindow(app->mainWindow())->addObjectTreeItem(id);
    return objects.back().get();
  }
  int steps() const { return app->undoStack()->doneCount(); }

  zvdx::Scene* scene = nullptr;
  QWidget* viewport = nullptr;
  QPoint centre;
  std::vector<std::unique_ptr<ListTestObject>> objects;
};

TEST_F(PanelsRoom, ALeftReleaseOverAnObjectAddsItAndWithCtrlTakesItOut) {
  const zvdx::MovableUID hit = objectAtCentre();
  ASSERT_GE(hit, 0) << "the room's centre pixel hits an object";
  const zvdx::MovableUID ownerId = addListObject("Scatter 1")->id;
  const zvdx::GraphSlot listSlot{zvdx::Graph::kObjectNode, ownerId, kTargetsSlot};
  const zvdx::GraphSlot picked{zvdx::Graph::kObjectNode, hit, nullptr};
  // A local without a parent: it is destroyed at the end of the test body, before TearDown
  // detaches the owner and closes the application.
  ToviraObjectListWidget list(QStringLiteral("Targets"), app.get(), scene, listSlot, false);
  // Ctrl with the left button is the focus drag only together with Alt here.
  app->currentShortcuts[1] = int(Qt::ControlModifier | Qt::AltModifier) | int(Qt::LeftButton);
  list.pickButton()->click();
  ASSERT_EQ(app->currentTool(), 6);

  struct Case {
    const char* name;
    std::function<void()> before;
    Qt::KeyboardModifiers modifiers;
    int kindAfter;  // -1: not a member
    int newSteps;
    Qt::CursorShape cursorAfter;
  };
  // The cases run in order on one list and build on each other. The first connects the object with
  // kind 0, the second finds it there, the third removes it, and the fourth starts from an empty
  // list and connects it with kind 1 directly in the graph, which a Ctrl release must leave alone.
  const Case cases[] = {
      {"a release adds the object as one step", [] {}, Qt::NoModifier, 0, 1, Qt::ForbiddenCursor},
      {"a member picked again changes nothing", [] {}, Qt::NoModifier, 0, 0, Qt::ForbiddenCursor},
      {"with Ctrl it goes, as one step", [] {}, Qt::ControlModifier, -1, 1, Qt::CrossCursor},
      {"with Ctrl nothing goes that the scene file made", [&] { scene->graph.connect(picked, listSlot, 1); },
       Qt::ControlModifier, 1, 0, Qt::ForbiddenCursor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    // Counted after the case's preparation, so only steps made by the click are compared.
    const int before = steps();
    click(c.modifiers);
    const int kind = scene->graph.isConnectedWithKind(picked, listSlot, 0)   ? 0
                     : scene->graph.isConnectedWithKind(picked, listSlot, 1) ? 1
                                                                             : -1;
    EXPECT_EQ(kind, c.kindAfter);
    EXPECT_EQ(steps(), before + c.newSteps);
    if (c.newSteps) EXPECT_STREQ(app->undoStack()->newestDone()->name(), "Modify object list");
    EXPECT_EQ(app->pickList(), &list) << "picking goes on";
    // The move carries no modifier, so the cursor shows what a plain release would do now:
    // forbidden over a member, a cross over an object that can still be added.
    hover();
    EXPECT_EQ(viewport->cursor().shape(), c.cursorAfter);
  }
  // The editor's rows follow the graph through posted events. The kind 1 connection of the last
  // case is the one row left.
  QCoreApplication::processEvents();
  EXPECT_EQ(list.listWidget()->count(), 1);
}

TEST_F(PanelsRoom, TheCurrentObjectGetsThePanelOfItsTypeOnTheTabOfTheSameText) {
  ListTestObject* first = addListObject("Scatter A");
  ListTestObject* second = addListObject("Scatter B");
  TestMainWindow* window = testWindow(app->mainWindow());
  window->setObjectPanelFactory(
      kListTestObjectType, [](QWidget* parent, ToviraApp* a, zvdx::MovableObject* o) {
        // The cast holds because the factory is registered for kListTestObjectType alone, and the
        // objects of that type here are ListTestObjects.
        return new ListTestPanel(parent, a, static_cast<ListTestObject*>(o), a->core()->scene);
      });
  QTreeWidget* tree = window->objectTree();
  const zvdx::MovableUID mesh = scene->objects.findObjectByPath("Room/Floor");
  ASSERT_GE(mesh, 0);
  window->addObjectTreeItem(mesh);

  struct Case {
    const char* name;
    zvdx::MovableUID current;  // -1: no current item
    int tabBefore;             // chosen in the panel that goes; -1 none
    ListTestObject* panelOf;   // null: no panel
    int tabAfter;
  };
  // Each case starts from the panel the case before left. The second puts the first object's panel
  // on tab 1 and expects the second object's panel there too. The third chooses tab 1 again but
  // leads to no panel, so the fourth starts at tab 0: the choice passes from panel to panel and
  // does not survive a gap.
  const Case cases[] = {
      {"an object of the type gets its panel", first->id, -1, first, 0},
      {"the next object's panel opens on the tab of the same text", second->id, 1, second, 1},
      {"an object without a panel maker gets none", mesh, 1, nullptr, -1},
      {"without a panel before, the first tab", first->id, -1, first, 0},
      {"no current object, no panel", -1, 1, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // QPointer becomes null when the widget is deleted, so the checks at the end can tell deletion
    // without touching freed memory.
    QPointer<QWidget> old = window->objectPanel();
    if (c.tabBefore >= 0 && old) static_cast<ListTestPanel*>(old.data())->tabs->setCurrentIndex(c.tabBefore);
    if (c.current >= 0)
      tree->setCurrentItem(window->objectTreeItem(c.current));
    else
      tree->setCurrentItem(nullptr);
    auto* panel = static_cast<ListTestPanel*>(window->objectPanel());
    if (!c.panelOf) {
      EXPECT_EQ(panel, nullptr);
    } else {
      ASSERT_NE(panel, nullptr);
      // The old panel is hidden but not yet deleted here, so the two addresses cannot be equal by
      // reuse of its memory.
      EXPECT_NE(static_cast<QWidget*>(panel), old.data());
      EXPECT_EQ(panel->targets->ownerId(), c.panelOf->id);
      EXPECT_EQ(panel->parentWidget(), window->objectPanelContainer());
      EXPECT_EQ(window->objectPanelContainer()->layout()->indexOf(panel), 0) << "at the top";
      EXPECT_EQ(panel->tabs->currentIndex(), c.tabAfter);
    }
    if (old) {
      EXPECT_TRUE(old->isHidden());
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(old.isNull()) << "deleted later";
    }
  }
}

}  // namespace
}  // namespace paneltest
