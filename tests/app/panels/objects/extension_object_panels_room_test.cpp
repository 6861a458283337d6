// The main window's panels of scatter, fur and multimatte objects in the
// running application on the loaded room: each object made through the
// scene gets the panel of its type, bound to its own properties.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/panels/objects/tovira_morva_scatter_widget.h"
#include "app/panels/objects/tovira_multi_matte_widget.h"
#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/panels/objects/tovira_zorv_fur_widget.h"
#include "app/shell/room_app.h"
#include "app/shell/test_main_window.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace paneltest {
namespace {

// Starts the application on the room, adds extension objects to its scene and checks the panel the
// main window puts up as the tree's current item moves between them. add() makes both the scene
// object and its tree item, because the test selects objects through the tree. A replaced panel is
// expected to go by deferred deletion, so the test loop and TearDown() both deliver the
// DeferredDelete events themselves.
class ExtensionPanelsRoom : public apptest::RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    scene = app->core()->scene;
  }
  void TearDown() override {
    // With no current object and the deferred deletions delivered here, widgets handed to
    // deleteLater() are gone before the base class's teardown runs.
    testWindow(app->mainWindow())->onObjectCurrentChanged_internal(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    RoomAppTest::TearDown();
  }
  zvdx::MovableObject* add(int type, const char* name) {
    // A null result gets no tree item and is returned as it is; the test asserts on all four
    // pointers before it uses them.
    auto* object = static_cast<zvdx::MovableObject*>(
        scene->createExtensionObject(type, name, zvdx::ExtensionObjectSpec()));
    if (object) testWindow(app->mainWindow())->addObjectTreeItem(object->id);
    return object;
  }
  zvdx::Scene* scene = nullptr;
};

TEST_F(ExtensionPanelsRoom, EachObjectGetsThePanelOfItsTypeOnItsOwnProperties) {
  zvdx::MovableObject* first = add(zvdx::kObjectScatter, "Scatter A");
  zvdx::MovableObject* second = add(zvdx::kObjectScatter, "Scatter B");
  zvdx::MovableObject* hair = add(zvdx::kObjectFur, "Fur");
  zvdx::MovableObject* matte = add(zvdx::kObjectMultiMatte, "Matte");
  ASSERT_TRUE(first && second && hair && matte);
  EXPECT_GT(first->properties.count(), 70) << "the program's classes";
  TestMainWindow* window = testWindow(app->mainWindow());
  QTreeWidget* tree = window->objectTree();

  // The panel's object, told by one of its lists.
  const auto ownerOf = [](QWidget* panel) {
    // The search goes through the panel's whole widget tree. A panel without such a list yields
    // kInvalidMovableUID, which fails the id comparison instead of crashing.
    auto lists = panel->findChildren<ToviraObjectListWidget*>();
    return lists.isEmpty() ? zvdx::kInvalidMovableUID : lists.first()->ownerId();
  };
  struct Case {
    const char* name;
    zvdx::MovableObject* current;
    int tabBefore;  // chosen in the panel that goes; -1 none
    bool (*isPanel)(QWidget*);
  };
  const auto scatterPanel = [](QWidget* w) { return dynamic_cast<ToviraMorvaScatterWidget*>(w) != nullptr; };
  const auto furPanel = [](QWidget* w) { return dynamic_cast<ToviraZorvFurWidget*>(w) != nullptr; };
  const auto mattePanel = [](QWidget* w) { return dynamic_cast<ToviraMultiMatteWidget*>(w) != nullptr; };
  const Case cases[] = {
      {"a scatter object", first, -1, scatterPanel},
      {"another scatter object, from the Rotation tab", second, 6, scatterPanel},
      {"a fur object, from the Areas tab", hair, 9, furPanel},
      {"a multimatte object", matte, 2, mattePanel},
      {"the first scatter object again", first, 3, scatterPanel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // QPointer turns null once its widget is destroyed, which is how the end of the loop body sees
    // that the old panel is gone.
    QPointer<QWidget> old = window->objectPanel();
    // Stays null when no tab is chosen; a null QString compares equal to an empty one.
    QString oldText;
    if (old && c.tabBefore >= 0) {
      // tabBefore belongs to the panel of the case before: the second row moves the first scatter
      // object's panel to tab 6, so finding tab 0 afterwards shows that the choice was not carried
      // over.
      QTabWidget* tabs = dynamic_cast<ToviraTabbedInterface*>(old.data())->tabWidget();
      tabs->setCurrentIndex(c.tabBefore);
      ASSERT_EQ(tabs->currentIndex(), c.tabBefore);
      oldText = tabs->tabText(c.tabBefore);
    }
    tree->setCurrentItem(window->objectTreeItem(c.current->id));
    QWidget* panel = window->objectPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(panel, old.data());
    EXPECT_TRUE(c.isPanel(panel));
    EXPECT_EQ(ownerOf(panel), c.current->id);
    QTabWidget* tabs = dynamic_cast<ToviraTabbedInterface*>(panel)->tabWidget();
    ASSERT_NE(tabs, nullptr);
    // Every tab's text is empty, so the first tab of the old tab's text is the first tab.
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), oldText);
    EXPECT_EQ(tabs->currentIndex(), 0);
    if (old) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(old.isNull()) << "deleted later";
    }
  }
  // The last case made the first scatter object current again, so this panel must watch that
  // object and not the second one.
  auto* scatter = dynamic_cast<ToviraMorvaScatterWidget*>(window->objectPanel());
  ASSERT_NE(scatter, nullptr);
  EXPECT_TRUE(scatter->isRegistered());
  EXPECT_EQ(scatter->observedOwner(), first);
}

}  // namespace
}  // namespace paneltest
