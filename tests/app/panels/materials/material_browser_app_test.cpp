// The main window's material browser in a started application, on scenes
// written here with materials of several kinds: the refill after a load,
// the kind filter and its solo, the reveal of the selected object's
// material, the buttons and the context menu running the material
// commands, drags out of the list, asset-library drops into it, and the
// slow-rebuild line.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/materials/tovira_material_list_widget.h"
#include "app/project/undo_stack.h"
#include "app/shell/room_app.h"
#include "app/shell/test_quasel_client.h"
#include "app/shell/tovira_message.h"
#include "app/shell/test_main_window.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/renderer_options_impl.h"

namespace apptest {
namespace {

using Browser = ToviraMaterialBrowserWidget;

// A scene of one triangle per node, each node wearing one material.
class SceneText {
 public:
  // One triangle that every node refers to by the name "mesh", so it has to be written once, ahead
  // of the nodes.
  SceneText() {
    m_text =
        "GeomStaticMesh \"mesh\" {\n"
        "  vertices = vectors [ -1 -1 0 1 -1 0 0 1 0 ];\n"
        "  faces = ints [ 0 1 2 ];\n"
        "}\n";
  }
  // A BRDF of the type behind a single-BRDF material, which the scene
  // names as given (its plug-in's name by default).
  SceneText& brdf(const std::string& type, const std::string& name, std::string sceneName = {}) {
    // The parameter is taken by value so that the default can be filled in here. The name in the
    // scene may then differ from the plug-in's, which is how two materials come to share one name.
    if (sceneName.empty()) sceneName = name;
    // brdf("BRDFDiffuse", "D0") writes the BRDF "b_D0", the material "D0" that refers to it, and
    // through node() an object "n_D0" wearing it.
    m_text += type + " \"b_" + name + "\" {}\nMtlSingleBRDF \"" + name + "\" { brdf = ref \"b_" + name +
              "\"; scene_name = string \"" + sceneName + "\"; }\n";
    return node(name);
  }
  // A material plug-in of its own with its parameters and a scene name.
  SceneText& material(const std::string& type, const std::string& name, const std::string& params) {
    // The scene name follows the parameters directly, so a non-empty params must end with its own
    // semicolon.
    m_text += type + " \"" + name + "\" { " + params + " scene_name = string \"" + name + "\"; }\n";
    return node(name);
  }
  SceneText& plainNode(const std::string& name) {
    m_text += "Node \"n_" + name + "\" {\n  scene_name = strings [ \"" + name + "\" \"scene/" + name +
              "\" ];\n  transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0);\n  geometry = ref \"mesh\";\n}\n";
    return *this;
  }
  std::string write(const testsupport::TempFolder& folder, const std::string& file) const {
    const std::string path = folder / file;
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // path is returned.
    std::ofstream(path) << m_text;
    return path;
  }

 private:
  SceneText& node(const std::string& material) {
    // The object is called after the plug-in with " object" added, which is the name objectOf()
    // looks up. "TwinA" and "TwinB" therefore have distinct objects although both materials are
    // listed as "Twin".
    m_text += "Node \"n_" + material + "\" {\n  scene_name = strings [ \"" + material + " object\" \"scene/" +
              material +
              " object\" ];\n  transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0);\n"
              "  geometry = ref \"mesh\";\n  material = ref \"" +
              material + "\";\n}\n";
    return *this;
  }
  std::string m_text;
};

// Twelve generic and two diffuse materials: the first group only.
SceneText firstGroupScene() {
  SceneText scene;
  for (int i = 0; i < 12; ++i) scene.brdf("BRDFZorvMtl", "G" + std::to_string(i));
  scene.brdf("BRDFDiffuse", "D0").brdf("BRDFDiffuse", "D1");
  return scene;
}

// Both groups: a two-sided material, a material-id one and a render-stats
// one over generic materials that are listed already.
SceneText bothGroupsScene() {
  SceneText scene = firstGroupScene();
  // The three wrap G0 to G3, which the first scene already defines, so the generic count stays at
  // twelve and each wrapper adds one material of its own kind.
  scene.material("Mtl2Sided", "Two", "front = ref \"G0\"; back = ref \"G1\";")
      .material("MtlMaterialID", "Ident", "base_mtl = ref \"G2\"; material_id_number = int 3;")
      .material("MtlRenderStats", "Stats", "base_mtl = ref \"G3\"; camera_visibility = bool 0;");
  return scene;
}

// Starts the application on scenes written by SceneText and reaches into the browser and its list.
// SetUp() starts nothing: a test calls load() first, because the other helpers use the browser,
// the list and the application without checking them.
class MaterialBrowserApp : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    setMessageAnswerer([this](MessageRequest& r) {
      asked.push_back(r.title);
      return QMessageBox::Ok;
    });
  }
  void TearDown() override {
    setMessageAnswerer(nullptr);
    RoomAppTest::TearDown();
  }
  void load(const SceneText& scene) {
    // The counter gives each scene a file of its own, so a test that loads several times never
    // overwrites an earlier one.
    ASSERT_NO_FATAL_FAILURE(
        startWithRoom(scene.write(files, "scene" + std::to_string(scenes++) + ".zvscene")));
    // These pointers belong to the running application. After app.reset() they must not be used
    // until the next load() has set them again.
    browser = app->materialBrowser();
    ASSERT_NE(browser, nullptr);
    list = browser->listWidget();
  }
  QStringList listed() const {
    QStringList names;
    for (int row = 0; row < list->count(); ++row) names << list->item(row)->text();
    return names;
  }
  // The order is by text, G0, G1, G10, G11, G2 and so on, so an expected list has to be sorted in
  // the same way before comparing.
  QStringList listedSorted() const {
    QStringList names = listed();
    names.sort();
    return names;
  }
  // The filter button's entries: "" for the separator.
  QStringList entries() const {
    QStringList texts;
    for (QAction* action : browser->filterButton()->actions()) {
      auto* widgetAction = qobject_cast<QWidgetAction*>(action);
      auto* box = widgetAction ? qobject_cast<QCheckBox*>(widgetAction->defaultWidget()) : nullptr;
      // A "?" stands for an entry that is neither a separator nor a check box, so that an
      // unexpected one shows up as a mismatch.
      texts << (action->isSeparator() ? QString() : box ? box->text() : QStringLiteral("?"));
    }
    return texts;
  }
  // Null for a kind without an entry, which callers have to allow for.
  QCheckBox* entryBox(int kind) const { return browser->filterRow(kind).checkBox; }
  // A click on an entry's box as the open menu would pass it on: the box
  // at its own size, so that its middle is on the box.
  void click(QCheckBox* box, Qt::KeyboardModifiers modifiers) {
    ASSERT_NE(box, nullptr);
    box->resize(box->sizeHint());
    QTest::mouseClick(box, Qt::LeftButton, modifiers, box->rect().center());
  }
  // Searches only what is listed, so a material hidden by the filter gives the invalid index. Of
  // several with one name the first row wins.
  int32_t materialNamed(const char* name) const {
    for (int row = 0; row < list->count(); ++row)
      if (list->item(row)->text() == QLatin1String(name)) return Browser::materialOfItem(list->item(row));
    return zvdx::kInvalidMaterialIndex;
  }
  zvdx::MovableUID objectOf(const char* material) const {
    return app->core()->scene->objects.findObjectByPath((std::string(material) + " object").c_str());
  }
  // The selection is replaced, not extended, so select({}) clears it.
  void select(std::vector<zvdx::MovableUID> ids) {
    ToviraApp::ObjectIdTable table;
    for (zvdx::MovableUID id : ids) table.append(id);
    app->onObjectsSelectionChanged(table, zvdx::Selection::kReplace);
  }
  // Exactly one item must carry the name; with twins in the list, which one became current would
  // be left to chance.
  void makeCurrent(const char* name) {
    const QList<QListWidgetItem*> found = list->findItems(QLatin1String(name), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name;
    list->setCurrentItem(found.front());
  }
  int steps() { return app->undoStack()->doneCount(); }
  // The panel as a window of its own while it lives, so that it is shown
  // and laid out; back in its page afterwards.
  struct ShownAlone {
    // The members are initialised in the order they are declared, and the page is read before
    // setParent(nullptr) below makes the panel forget it.
    ShownAlone(Browser* panel, QSize size) : browser(panel), page(panel->parentWidget()) {
      browser->setParent(nullptr);
      browser->resize(size);
      browser->show();
      QCoreApplication::processEvents();
    }
    // The page must still exist here, so an instance has to go before the application does; as a
    // local of a test body it is destroyed before TearDown().
    ~ShownAlone() {
      browser->hide();
      browser->setParent(page);
    }
    Browser* browser;
    QWidget* page;
  };

  testsupport::TempFolder files;
  int scenes = 0;
  Browser* browser = nullptr;
  ToviraMaterialListWidget* list = nullptr;
  std::vector<QString> asked;
};

// --- Filter ---

TEST_F(MaterialBrowserApp, ASceneWithoutMaterialsGivesAnEmptyListAndMenuAndDisabledButtons) {
  SceneText scene;
  scene.plainNode("Bare");
  ASSERT_NO_FATAL_FAILURE(load(scene));
  EXPECT_EQ(list->count(), 0);
  EXPECT_TRUE(browser->filterButton()->actions().isEmpty()) << "no entry and no separator";
  EXPECT_FALSE(browser->assignButton()->isEnabled());
  EXPECT_FALSE(browser->selectObjectsButton()->isEnabled());
}

TEST_F(MaterialBrowserApp, EntriesNameEachKindWithItsCountAndASeparatorOnlyBetweenTwoGroups) {
  // One scene with what the filter menu and the list should show for it. The kinds in unticked
  // have an entry but their materials are not listed.
  struct Case {
    const char* what;
    SceneText scene;
    QStringList entries;
    std::vector<int> unticked;
    QStringList listed;
  };
  QStringList generic;
  for (int i = 0; i < 12; ++i) generic << QStringLiteral("G%1").arg(i);
  const QStringList firstGroup = QStringList({"D0", "D1"}) + generic;
  // In the second case the empty text is the separator. Kinds 20 and 24 are counted in the menu as
  // "Material ID (1)" and "Ray Type Visibility (1)", yet Ident and Stats are absent from the list;
  // only "Two" joins the first group's names.
  const Case cases[] = {
      {"first group only", firstGroupScene(), {"Generic (12)", "Base Diffuse (2)"}, {}, firstGroup},
      {"both groups",
       bothGroupsScene(),
       {"Generic (12)", "Base Diffuse (2)", "", "2-Sided (1)", "Material ID (1)", "Ray Type Visibility (1)"},
       {20, 24},
       firstGroup + QStringList({"Two"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(load(c.scene));
    EXPECT_EQ(entries(), c.entries);
    for (int kind = 0; kind < Browser::kKinds; ++kind) {
      QCheckBox* box = entryBox(kind);
      // A kind without a box, or with no material in this scene, has no tick to compare.
      if (!box || browser->filterRow(kind).count == 0) continue;
      const bool unticked = std::find(c.unticked.begin(), c.unticked.end(), kind) != c.unticked.end();
      EXPECT_EQ(box->isChecked(), !unticked) << kind;
      EXPECT_EQ(box->toolTip(), QStringLiteral("Ctrl-click to solo."));
    }
    QStringList expected = c.listed;
    expected.sort();
    EXPECT_EQ(listedSorted(), expected) << "unticked kinds are not listed";
    // Each case needs an application of its own, so this one is ended before the next load.
    app.reset();
  }
}

TEST_F(MaterialBrowserApp, KindsHiddenAtStartAreListedOnceTicked) {
  ASSERT_NO_FATAL_FAILURE(load(bothGroupsScene()));
  // The flag does not depend on the scene: 22 and 27 start hidden although no material here is of
  // those kinds.
  for (int kind : {20, 22, 24, 27}) EXPECT_FALSE(browser->filterRow(kind).shown) << kind;
  EXPECT_FALSE(listed().contains(QStringLiteral("Stats")));
  click(entryBox(24), Qt::NoModifier);
  EXPECT_TRUE(browser->filterRow(24).shown);
  EXPECT_TRUE(listed().contains(QStringLiteral("Stats")));
  // Kind 1 is the generic one, so G5 goes with it, and the tick just given to 24 is left alone.
  click(entryBox(1), Qt::NoModifier);
  EXPECT_FALSE(listed().contains(QStringLiteral("G5")));
  EXPECT_EQ(browser->soloKind(), Browser::kNoSolo) << "a plain click starts no solo";
}

TEST_F(MaterialBrowserApp, AMaterialOfTheBorderKindIsListedAndNeverGetsAnEntry) {
  for (SceneText scene : {firstGroupScene(), bothGroupsScene()}) {
    ASSERT_NO_FATAL_FAILURE(load(scene));
    const QStringList before = entries();
    zvdx::MaterialManager& manager = *app->core()->scene->materialManager;
    // The kind is set on the loaded material directly, and the refresh below makes the browser
    // count it again.
    manager.getMaterial(materialNamed("G7"))->kind = Browser::kGroupBorderKind;
    app->refreshMaterialBrowser();
    EXPECT_TRUE(listed().contains(QStringLiteral("G7")));
    // The kind is counted like the others but gets no box. The material is therefore listed with
    // nothing in the menu that could hide it.
    EXPECT_EQ(browser->filterRow(Browser::kGroupBorderKind).count, 1);
    EXPECT_EQ(browser->filterRow(Browser::kGroupBorderKind).checkBox, nullptr);
    QStringList expected = before;
    // G7 has left the generic kind, so twelve becomes eleven; the other entries, and the separator
    // if there is one, stay as they were.
    expected.replaceInStrings(QStringLiteral("Generic (12)"), QStringLiteral("Generic (11)"));
    EXPECT_EQ(entries(), expected);
    app.reset();
  }
}

TEST_F(MaterialBrowserApp, ACtrlClickShowsOneKindAloneAndASecondRestoresTheTicksBeforeIt) {
  ASSERT_NO_FATAL_FAILURE(load(bothGroupsScene()));
  // Reads just the five kinds this scene has materials of; entryBox() may be null for others.
  const auto ticks = [&] {
    std::map<int, bool> shown;
    for (int kind : {1, 5, 19, 20, 24}) shown[kind] = entryBox(kind)->isChecked();
    return shown;
  };
  // The two-sided kind 19 starts ticked although it is listed after the separator, so the second
  // group as a whole is not hidden.
  const std::map<int, bool> atStart = {{1, true}, {5, true}, {19, true}, {20, false}, {24, false}};
  ASSERT_EQ(ticks(), atStart);
  struct Step {
    int kind;
    std::map<int, bool> ticks;
    int solo;
    QStringList listed;  // sorted
  };
  // The steps build on each other. Soloing 5 and clicking it again returns to the start. Soloing
  // 24 ticks a kind that was hidden before. Moving on to 19 remembers 24's lone tick, so the
  // second click on 19 leaves only 24 ticked, and no solo is running although one kind is shown.
  const Step steps[] = {
      {5, {{1, false}, {5, true}, {19, false}, {20, false}, {24, false}}, 5, {"D0", "D1"}},
      {5, atStart, Browser::kNoSolo, {}},
      {24, {{1, false}, {5, false}, {19, false}, {20, false}, {24, true}}, 24, {"Stats"}},
      // Another kind during a solo: the solo's ticks are the ones to restore.
      {19, {{1, false}, {5, false}, {19, true}, {20, false}, {24, false}}, 19, {"Two"}},
      {19, {{1, false}, {5, false}, {19, false}, {20, false}, {24, true}}, Browser::kNoSolo, {"Stats"}},
  };
  // Taken before the first click, as the list that belongs to the starting ticks.
  const QStringList all = listedSorted();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.kind);
    click(entryBox(step.kind), Qt::ControlModifier);
    EXPECT_EQ(ticks(), step.ticks);
    EXPECT_EQ(browser->soloKind(), step.solo);
    // An empty list in a step stands for the full starting list; no step expects the browser to be
    // empty.
    EXPECT_EQ(listedSorted(), step.listed.isEmpty() ? all : step.listed);
    // The row's own flag has to follow its box, including for boxes that the solo changed without
    // a click on them.
    for (const auto& [kind, on] : step.ticks) EXPECT_EQ(browser->filterRow(kind).shown, on) << kind;
  }
}

// --- Reveal ---

TEST_F(MaterialBrowserApp, PickingTheSelectedObjectsHiddenMaterialListsItUntilTheSearchChanges) {
  ASSERT_NO_FATAL_FAILURE(load(bothGroupsScene()));
  const zvdx::MovableUID stats = objectOf("Stats");
  ASSERT_GE(stats, 0);
  // Kind 24 is unticked at the start, so only the reveal can bring this material into the list.
  ASSERT_FALSE(listed().contains(QStringLiteral("Stats")));
  select({stats});
  ASSERT_TRUE(browser->pickMaterialButton()->isEnabled());
  QTest::mouseClick(browser->pickMaterialButton(), Qt::LeftButton);
  ASSERT_NE(list->currentItem(), nullptr);
  EXPECT_EQ(list->currentItem()->text(), QStringLiteral("Stats"));
  EXPECT_TRUE(listed().contains(QStringLiteral("Stats")));
  // The next change of the search ends the reveal.
  browser->searchField()->setText(QStringLiteral("G1"));
  EXPECT_FALSE(listed().contains(QStringLiteral("Stats")));
  // "G1" would keep Stats out by its name alone. Emptying the search shows that the reveal has
  // really ended and is not just masked by the text.
  browser->searchField()->clear();
  EXPECT_FALSE(listed().contains(QStringLiteral("Stats")));

  // A listed material is only made current; picking another object's
  // material ends the earlier reveal.
  QTest::mouseClick(browser->pickMaterialButton(), Qt::LeftButton);
  ASSERT_TRUE(listed().contains(QStringLiteral("Stats")));
  // D1 passes the filter already, so nothing needs revealing for it, and Stats has no reason left
  // to be listed.
  select({objectOf("D1")});
  QTest::mouseClick(browser->pickMaterialButton(), Qt::LeftButton);
  EXPECT_EQ(list->currentItem()->text(), QStringLiteral("D1"));
  EXPECT_FALSE(listed().contains(QStringLiteral("Stats")));
}

// --- Buttons and context menu ---

TEST_F(MaterialBrowserApp, TheButtonsRunTheMaterialCommandsOnTheCurrentItemsMaterial) {
  ASSERT_NO_FATAL_FAILURE(load(firstGroupScene()));
  const zvdx::MovableUID g4 = objectOf("G4"), d0 = objectOf("D0");
  const int32_t d1 = materialNamed("D1");
  ASSERT_GE(g4, 0);
  select({g4, d0});
  ASSERT_TRUE(browser->objectsSelected);
  // The material to assign comes from the list's current item, not from the selected objects,
  // which wear G4 and D0.
  makeCurrent("D1");
  const int before = steps();
  QTest::mouseClick(browser->assignButton(), Qt::LeftButton);
  // Two objects change but only one undo step is added, so a single undo takes both back.
  ASSERT_EQ(steps(), before + 1);
  EXPECT_STREQ(app->undoStack()->newestDone()->name(), "Apply Material");
  EXPECT_EQ(app->objectEntries()[size_t(g4)].currentMaterial, d1);
  EXPECT_EQ(app->objectEntries()[size_t(d0)].currentMaterial, d1);
  EXPECT_EQ(app->objectEntries()[size_t(g4)].subtreeMaterial, zvdx::kInvalidMaterialIndex)
      << "without children";

  // Select by material: every object now wearing D1.
  select({});
  // Assigning needs selected objects, whereas selecting by material below needs only the current
  // item.
  EXPECT_FALSE(browser->assignButton()->isEnabled());
  QTest::mouseClick(browser->selectObjectsButton(), Qt::LeftButton);
  std::vector<zvdx::MovableUID> selected;
  for (zvdx::MovableUID id : app->selectedObjects) selected.push_back(id);
  std::sort(selected.begin(), selected.end());
  // G4's and D0's objects were given D1 above, and D1's own object wore it from the start. Both
  // lists are sorted because the order of the selection is not what is tested.
  std::vector<zvdx::MovableUID> wearers = {g4, d0, objectOf("D1")};
  std::sort(wearers.begin(), wearers.end());
  EXPECT_EQ(selected, wearers);

  // Picking the selected object's material makes it current.
  select({objectOf("G9")});
  QTest::mouseClick(browser->pickMaterialButton(), Qt::LeftButton);
  EXPECT_EQ(list->currentItem()->text(), QStringLiteral("G9"));
}

TEST_F(MaterialBrowserApp, TheContextMenuOffersTheCommandsTheSelectionAllows) {
  ASSERT_NO_FATAL_FAILURE(load(firstGroupScene()));
  struct Entry {
    QString text;
    bool enabled;
  };
  std::vector<Entry> shown;
  QAction* chosen = nullptr;
  QString choose;
  // The hook receives the finished menu, notes its entries and returns the action to be treated as
  // chosen. That lets a test run a command without operating an open menu.
  list->menuHook = [&](QMenu& menu) -> QAction* {
    shown.clear();
    chosen = nullptr;
    for (QAction* a : menu.actions()) {
      // A separator is recorded with an empty text, which the comparisons below use to recognise
      // it.
      shown.push_back({a->isSeparator() ? QString() : a->text(), a->isEnabled()});
      if (!a->isSeparator()) {
        EXPECT_TRUE(a->shortcut().isEmpty());
      }
      if (a->text() == choose) chosen = a;
    }
    return chosen;
  };
  const auto rightClick = [&] {
    // The event goes to the viewport, which is where a scroll area takes its mouse and
    // context-menu events. sendEvent() delivers it before returning, so the recorded entries can
    // be read straight after.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), list->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(list->viewport(), &event);
  };
  const QString selectBy = QStringLiteral("Select objects with this material");
  const QString assign = QStringLiteral("Assign this material to the selection");
  const QString assignChildren = QStringLiteral("Assign this material to the selection and its children");
  const QString unused = QStringLiteral("Delete unused Quasel material assets");

  list->clearSelection();
  rightClick();
  // Without a selected item only the command that needs no material is offered.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, unused);
  EXPECT_TRUE(shown[0].enabled);

  makeCurrent("G2");
  rightClick();
  ASSERT_EQ(shown.size(), 5u);
  const std::vector<std::pair<QString, bool>> withoutObjects = {
      {selectBy, true}, {assign, false}, {assignChildren, false}, {QString(), true}, {unused, true}};
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].text, withoutObjects[i].first) << i;
    // The separator's enabled state says nothing, so only its place in the order is checked.
    if (!shown[i].text.isEmpty()) {
      EXPECT_EQ(shown[i].enabled, withoutObjects[i].second) << i;
    }
  }

  // With objects selected the entries run the commands on the current item.
  const zvdx::MovableUID d0 = objectOf("D0");
  select({d0});
  choose = assignChildren;
  rightClick();
  // Positions 1 and 2 are the two assign entries, which were disabled above while no object was
  // selected.
  EXPECT_TRUE(shown[1].enabled && shown[2].enabled);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(app->objectEntries()[size_t(d0)].currentMaterial, materialNamed("G2"));
  // The children variant also sets the subtree material, which the assign button leaves invalid.
  EXPECT_EQ(app->objectEntries()[size_t(d0)].subtreeMaterial, materialNamed("G2")) << "with children";
  select({});
  choose = selectBy;
  rightClick();
  // D0's object wears G2 since the assignment above, so selecting by G2 finds it along with G2's
  // own object.
  EXPECT_TRUE(app->selectedObjects.contains(d0));
  EXPECT_TRUE(app->selectedObjects.contains(objectOf("G2")));
}

// --- Drags ---

TEST_F(MaterialBrowserApp, ADragCarriesTheMarkerWithTheLinkActionAndHoldsTheMaterialWhileItRuns) {
  SceneText scene = firstGroupScene();
  // Two materials of the scene with one name: their assignments could not
  // be saved and loaded again.
  scene.brdf("BRDFZorvMtl", "TwinA", "Twin").brdf("BRDFZorvMtl", "TwinB", "Twin");
  ASSERT_NO_FATAL_FAILURE(load(scene));
  int drags = 0;
  int32_t during = zvdx::kInvalidMaterialIndex;
  // The hook takes the place of running the drag, so the test sees what would be passed to it and
  // decides its result.
  list->dragHook = [&](QDrag& drag, Qt::DropActions supported, Qt::DropAction defaultAction) {
    ++drags;
    EXPECT_EQ(drag.mimeData()->text(), QStringLiteral("assign-material-with-ptr"));
    EXPECT_EQ(supported, Qt::DropActions(Qt::LinkAction));
    EXPECT_EQ(defaultAction, Qt::LinkAction);
    EXPECT_EQ(drag.source(), list);
    // The marker text does not say which material is meant; the list holds the index in this
    // member, and it has to be read here, while the drag is running.
    during = list->draggedMaterial;
    return Qt::LinkAction;
  };
  makeCurrent("D0");
  // Three actions are offered, but the hook above expects the link action alone, so the list
  // narrows them itself.
  list->startDrag(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
  EXPECT_EQ(drags, 1);
  EXPECT_EQ(during, materialNamed("D0"));
  // The index is cleared when the drag returns, so a later drop cannot pick up an old material.
  EXPECT_EQ(list->draggedMaterial, zvdx::kInvalidMaterialIndex);
  EXPECT_TRUE(asked.empty());

  const QList<QListWidgetItem*> twins = list->findItems(QStringLiteral("Twin"), Qt::MatchExactly);
  ASSERT_EQ(twins.size(), 2);
  const zvdx::MaterialManager& manager = *app->core()->scene->materialManager;
  for (QListWidgetItem* twin : twins) {
    // Both twins carry the flag, not just the second, so neither of them may be dragged.
    ASSERT_TRUE(manager.getMaterial(Browser::materialOfItem(twin))->duplicateName);
    list->setCurrentItem(twin);
    list->startDrag(Qt::LinkAction);
    EXPECT_EQ(list->draggedMaterial, zvdx::kInvalidMaterialIndex);
  }
  EXPECT_EQ(drags, 1) << "no drag of either";
  // One message for each attempt, and the hook's count above stays at 1 because the refusal comes
  // before a drag starts.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], QStringLiteral("Material assignment not allowed"));

  // Without a selected item nothing happens.
  list->clearSelection();
  list->startDrag(Qt::LinkAction);
  EXPECT_EQ(drags, 1);
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(MaterialBrowserApp, AnAssetLibraryDragIsTakenOnlyForAnAvailablePackageAndItsDropImportsIt) {
  ASSERT_NO_FATAL_FAILURE(load(firstGroupScene()));
  auto owned = std::make_unique<TestQuaselClient>();
  // The application takes over ownership below; the plain pointer stays valid for as long as it
  // keeps this client.
  TestQuaselClient* client = owned.get();
  app->setQuaselClient(std::move(owned));
  const QString id = QStringLiteral("0b5f7c2e-4a1d-4c3e-9f1a-2d3b4c5d6e7f");
  const QString other = QStringLiteral("11111111-2222-3333-4444-555555555555");
  // Only this identifier has a state. The other one is well formed but unknown to the client,
  // which makes it the unavailable case.
  client->states[id] = QuaselImportResult::kMaterial;
  QuaselImportResult package;
  package.key = "oak:1";
  package.name = "Oak";
  package.materialAsset = kOakMaterial;
  package.searchPaths = files.path() + ";";
  package.kind = QuaselImportResult::kMaterial;
  client->packages[id] = package;
  const QString good = QStringLiteral(R"({"id":"%1","kind":"quasel-asset","name":"Oak"})").arg(id);

  struct Case {
    QString text;
    bool accepted;
  };
  // Each refused text differs from the good one in the point its remark names; the last is the
  // list's own material marker, which must not pass for a package.
  const Case cases[] = {
      {good, true},
      {QStringLiteral(R"({"id":"%1","kind":"model"})").arg(id), false},            // no marker
      {QStringLiteral(R"({"id":"%1","kind":"quasel-asset"})").arg(other), false},  // not available
      {QStringLiteral(R"( {"id":"%1","kind":"quasel-asset"})").arg(id), false},    // not at the start
      {QStringLiteral("assign-material-with-ptr"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // The event only points to the data, so the data is declared first and outlives it.
    QMimeData data;
    data.setText(c.text);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    // Starts from not accepted, so an accepted event can only be the list's doing.
    enter.setAccepted(false);
    QCoreApplication::sendEvent(list->viewport(), &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted);
    if (c.accepted) {
      // Copy and link are both possible here; the list settles on copy, as link is the action of
      // its own material drags.
      EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    }
  }
  QString identifier;
  // The text begins with {"id":" which is 7 characters long, so the identifier occupies positions
  // 7 to 42.
  ASSERT_TRUE(ToviraMaterialListWidget::quaselDragIdentifier(good, &identifier));
  EXPECT_EQ(identifier, id) << "the 36 characters past the opening quote";

  // The drop: the whole text goes to the import, the list scrolls down to
  // where the imported material is listed.
  const ShownAlone shown(browser, QSize(300, 260));
  // Starting at the top makes the position at the end a result of the drop.
  list->scrollToTop();
  QMimeData data;
  data.setText(good);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(client->imports, 1);
  EXPECT_EQ(client->lastImportedId, id);
  EXPECT_TRUE(listed().contains(QStringLiteral("Oak"))) << "the refill lists the import";
  // Lets the refilled list be laid out, so that the scroll bar's range covers the new row.
  QCoreApplication::processEvents();
  QScrollBar* bar = list->verticalScrollBar();
  // With a maximum of 0 the next comparison would hold without any scrolling.
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

// --- Timing ---

TEST_F(MaterialBrowserApp, ARebuildSlowerThanTenMillisecondsIsLoggedAtDeveloperLevel) {
  ASSERT_NO_FATAL_FAILURE(load(firstGroupScene()));
  // The limit is exclusive: 11 ms is logged and exactly 10 ms is not.
  for (const auto& [took, logged] : {std::pair{11, true}, std::pair{10, false}}) {
    SCOPED_TRACE(took);
    int64_t now = 5000;
    // Every read of the clock moves it on by the time taken.
    const int step = took;  // a copy: clang 14 cannot capture a structured binding
    // exchange() returns the old time and stores the later one, so two reads give 5000 and 5011
    // for a step of 11, a measured 11 ms whatever the real speed.
    app->loadClock = [&] { return std::exchange(now, now + step); };
    testsupport::LogCapture log;
    browser->rebuildList(true);
    // The clock refers to locals of this round by reference, so it is removed before they go out
    // of scope.
    app->loadClock = nullptr;
    const std::string line = "Recreating material list UI took " + std::to_string(took) + " ms.\n";
    const auto lines = log.snapshot();
    // The count asks for this exact line at the debug level; the check after it looks for the text
    // without regard to level, so the 10 ms case must log nothing of the kind at all.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::pair<int, std::string>(zvdx::kLogDebug, line)),
              logged ? 1 : 0);
    EXPECT_EQ(log.has("Recreating material list UI"), logged);
  }
}

// --- Thumbnails outdated by the main view ---

TEST_F(MaterialBrowserApp, AMainViewOptionThatChangesHowThumbnailsLookOutdatesThemAndNoOtherDoes) {
  ASSERT_NO_FATAL_FAILURE(load(firstGroupScene()));
  zvdx::PropertyList& options = *app->core()->rendererOptions->properties;
  struct Case {
    const char* option;
    zvdx::Variant value;
    // How far the generation moves: exactly one step for an option that matters, none for the
    // others.
    int raised;
  };
  const Case cases[] = {
      {"mtl_override_color", zvdx::Variant(ZUtils::Color(0.8f, 0.2f, 0.2f)), 1},  // a material option
      {"enable_material_override", zvdx::Variant(true), 1},                    // clay mode
      {"env_use_texture", zvdx::Variant(int32_t(0)), 0},  // the preview scene has its own environment
      {"enable_gi", zvdx::Variant(false), 0},             // tracing only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    zvdx::Property* p = options.find(c.option);
    ASSERT_NE(p, nullptr);
    // Read anew for each case, because the counter keeps what earlier cases added.
    const qint64 before = browser->thumbnailGeneration();
    p->setValue(c.value);
    EXPECT_EQ(browser->thumbnailGeneration(), before + c.raised);
  }
  // Detached from the core, the panel no longer listens.
  testWindow(app->mainWindow())->attachScene(nullptr, nullptr);
  const qint64 before = browser->thumbnailGeneration();
  // The same option raised the generation above, and the colour is a new one, so only the
  // detaching can explain an unchanged count.
  options.find("mtl_override_color")->setValue(zvdx::Variant(ZUtils::Color(0.5f, 0.5f, 0.5f)));
  EXPECT_EQ(browser->thumbnailGeneration(), before);
  // Attached again so that the window is left as the test found it.
  testWindow(app->mainWindow())->attachScene(app->hub(), app->core());
}

// --- The idle tick ---

TEST_F(MaterialBrowserApp, TheIdleTickRendersFramesAgainOnceTheThumbnailsAreDone) {
  ASSERT_NO_FATAL_FAILURE(load(firstGroupScene()));
  // The panel has to be shown for its items to be painted, and painting is what files the
  // thumbnail requests.
  const ShownAlone shown(browser, QSize(300, 300));
  // repaint() paints before it returns, unlike update(), so the requests can be checked on the
  // next line.
  list->viewport()->repaint();
  EXPECT_FALSE(browser->thumbnailRequests().isEmpty()) << "painted items ask for thumbnails";
  // Each call renders one thumbnail, and the loop ends when a call reports that none was left.
  // Frames are asked for only after that.
  while (browser->renderNextThumbnail()) {
  }
  EXPECT_TRUE(browser->thumbnailRequests().isEmpty());
  ASSERT_TRUE(tickFrames(1));
}

}  // namespace
}  // namespace apptest
