// New objects on the loaded room: a new light's defaults, names and
// template, its placement as one step or its removal by another tool, the
// other object kinds, renames and deletions.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMouseEvent>
#include <QTreeWidgetItem>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/project/action.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/test_main_window.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "app/shell/viewport_widget.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/options/property_desc.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// The status bar must show this text exactly: the test compares whole strings, so a changed space
// or capital in the application's wording fails it. The two literals join into one string.
const char* kPlacementHint =
    "Ctrl + mouse wheel changes distance. Alt + mouse wheel changes orient mode. Shift + mouse wheel changes "
    "light size for rectangle/sphere and falloff for spot/direct.";

// Each test starts with the room loaded and no dialog waiting for a person, because the answerer
// set in SetUp replies to message requests and notes their titles. The helpers read the scene, the
// selection and the undo stack afresh on each call, so a test that compares before and after must
// keep the earlier value itself.
class NewObjectsRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    // Installed before the room is loaded, so a request made during loading is answered too.
    setMessageAnswerer([this](MessageRequest& r) {
      asked.push_back(r.title);
      // An open-file request succeeds only once a test has filled openReply; with it empty the
      // dialog is cancelled. Requests of other kinds get Ok.
      if (r.dialog == kDialogOpenFile && !openReply.isEmpty()) {
        r.reply = openReply;
        return QMessageBox::Ok;
      }
      return r.dialog == kDialogOpenFile ? QMessageBox::Cancel : QMessageBox::Ok;
    });
    // A fatal failure in the helper leaves SetUp here, so the lines below never run on a room that
    // did not load.
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    fillObjectRecords();
    // One scene unit is 0.01 m, that is 1 cm, so a size given in centimetres keeps its number: a
    // 12.5 cm radius reads 12.5. It has to be set before a light is made for the expected sizes to
    // hold.
    app->sceneProps()->setRenderMetersScale(0.01);
  }
  void TearDown() override {
    // The answerer captures this fixture, so it is taken out before the base teardown and cannot
    // outlive the object it writes to.
    setMessageAnswerer(nullptr);
    RoomAppTest::TearDown();
  }
  zvdx::Scene& scene() { return *app->core()->scene; }
  zvdx::MovableUID idOf(const char* path) { return scene().objects.findObjectByPath(path); }
  // The inner cast turns the application's holder into a plain pointer, the outer one goes down to
  // the light type unchecked. Null passes through both casts, so tests may compare the result with
  // nullptr when no light is being placed.
  zvdx::LightEx* placed() {
    return static_cast<zvdx::LightEx*>(static_cast<zvdx::MovableObject*>(app->placedLight));
  }
  // A name the light does not have gives an empty variant instead of a null dereference.
  static zvdx::Variant value(const zvdx::LightEx* light, const char* name) {
    const zvdx::Property* p = light->properties.find(name);
    return p ? p->value : zvdx::Variant();
  }
  std::string nameOf(zvdx::MovableUID id) { return scene().objects.getName(id).ptr(); }
  // A set makes the comparison independent of the order in which objects were selected.
  std::set<zvdx::MovableUID> selection() {
    std::set<zvdx::MovableUID> out;
    for (zvdx::MovableUID id : app->selectedObjects) out.insert(id);
    return out;
  }
  // Goes through the application's own selection handler, replacing what was selected, so the
  // change takes the same path as one from the interface.
  void select(zvdx::MovableUID id) {
    ToviraApp::ObjectIdTable ids;
    ids.append(id);
    app->onObjectsSelectionChanged(ids, zvdx::Selection::kReplace);
  }
  // A placement ends as the tool's click ends it.
  zvdx::MovableUID placeAndFinish() {
    // The id is read before finishing, since placed() is not to be relied on for this light
    // afterwards; callers find it again through the id.
    const zvdx::MovableUID id = placed()->id;
    app->finishLightPlacement();
    return id;
  }
  // Counts the general history only; camera steps are kept on a stack of their own.
  int steps() { return app->undoStack()->doneCount(); }

  // Titles of the requests answered so far, in order. Tests clear it before the call whose
  // questions they count.
  std::vector<QString> asked;
  QString openReply;
};

TEST_F(NewObjectsRoom, NewLightsTakeTheirKindsDefaultsNamesAndTheComboBoxItem) {
  // One row per entry of the light type box. The kind is both the argument for the new light and
  // the expected "type" property; disc tells apart the two rows of kind 7, which is why the disc's
  // box data is -7 and the rectangle's 7.
  struct Case {
    int kind;
    bool disc;
    const char* name;
    int comboData;
    std::function<void(const zvdx::LightEx*)> check;
  };
  const Case cases[] = {
      {3, false, "Point", 3,
       [](const zvdx::LightEx* l) {
         EXPECT_FLOAT_EQ(value(l, "decay_start").floatValue(), 1.0f) << "1 cm in centimetre units";
         EXPECT_FLOAT_EQ(value(l, "intensity").floatValue(), 1000.0f);
         EXPECT_TRUE(value(l, "soft_shadows").boolValue());
         EXPECT_EQ(value(l, "decay_type").intValue(), 2);
       }},
      {4, false, "Spot", 4, [](const zvdx::LightEx* l) { EXPECT_FLOAT_EQ(value(l, "intensity").floatValue(), 1000.0f); }},
      {5, false, "Directional", 5,
       [](const zvdx::LightEx* l) {
         EXPECT_FLOAT_EQ(value(l, "fallsize_direct").floatValue(), 50.0f);
         EXPECT_FLOAT_EQ(value(l, "hotspot_direct").floatValue(), 48.0f);
       }},
      {6, false, "IES", 6, [](const zvdx::LightEx* l) { EXPECT_STREQ(value(l, "ies_file").stringValue().ptr(), ""); }},
      {7, false, "Rectangle", 7,
       [](const zvdx::LightEx* l) {
         EXPECT_FLOAT_EQ(value(l, "intensity").floatValue(), 30.0f);
         EXPECT_FLOAT_EQ(value(l, "u_size").floatValue(), 12.5f);
         EXPECT_FLOAT_EQ(value(l, "v_size").floatValue(), 12.5f);
         EXPECT_FALSE(value(l, "is_disc").boolValue());
       }},
      {7, true, "Disc", -7, [](const zvdx::LightEx* l) { EXPECT_TRUE(value(l, "is_disc").boolValue()); }},
      {8, false, "Sphere", 8,
       [](const zvdx::LightEx* l) {
         EXPECT_FLOAT_EQ(value(l, "radius").floatValue(), 12.5f) << "12.5 cm in centimetre units";
         EXPECT_FLOAT_EQ(value(l, "intensity").floatValue(), 10.0f);
       }},
  };
  TestMainWindow* w = testWindow(app->mainWindow());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    // The first argument picks the object type, 1 being a light; kind and disc matter only for
    // lights.
    app->onObjectsNew(1, c.kind, c.disc);
    ASSERT_NE(placed(), nullptr);
    const zvdx::MovableUID id = placed()->id;
    EXPECT_EQ(nameOf(id), c.name);
    EXPECT_EQ(value(placed(), "type").intValue(), c.kind);
    c.check(placed());
    // The starting values carry no modified mark while the light is still being placed, even those
    // that differ from the property's default, such as a point light's intensity of 1000. The
    // marks come with the placement.
    for (int32_t i = 0; i < placed()->properties.count(); ++i)
      EXPECT_FALSE(placed()->properties[i]->isModified()) << placed()->properties[i]->desc->name.ptr();
    // This 7 is the number of the placement tool, the same for every row, and has nothing to do
    // with light kind 7.
    EXPECT_EQ(app->appProps()->currentTool(), 7);
    EXPECT_EQ(app->placeLightKind, c.kind);
    EXPECT_EQ(app->placeLightDisc, c.disc);
    EXPECT_EQ(w->lightTypeBox()->currentData().toInt(), c.comboData);
    EXPECT_EQ(w->statusMessage(), QString::fromLatin1(kPlacementHint));
    EXPECT_TRUE(w->inLightPlacementMode());
    EXPECT_FALSE(w->objectTree()->isEnabled());
    // Fatal, because a missing row would be null and could equal a null current item in the next
    // check.
    ASSERT_NE(w->objectTreeItem(id), nullptr);
    EXPECT_EQ(w->objectTree()->currentItem(), w->objectTreeItem(id)) << "the tree is locked on the light's row";
    EXPECT_EQ(w->outlinerLockId, id);
    // Until it is placed, the light hangs from the graph's temporary node.
    EXPECT_TRUE(scene().graph.isConnected({zvdx::Graph::kObjectNode, id}, {zvdx::Graph::kTemporaryObjectsNode, 0}));
    // Without a template the IES light asks for its file; cancelled, it stays without one.
    EXPECT_EQ(asked.size(), c.kind == 6 ? 1u : 0u);
    if (c.kind == 6 && !asked.empty()) EXPECT_EQ(asked[0], QStringLiteral("Open Photometric file"));
    // Leaving the tool removes the unplaced light. Otherwise it would stay in the scene and could
    // affect the name and the values of the lights made in later rows.
    app->appProps()->setCurrentTool(0);
  }
  // A second light of a kind gets the scene's unique name.
  app->onObjectsNew(1, 3, false);
  // Finished instead of dropped, so this light stays in the scene and keeps its name taken: with
  // "Point" in use the next one becomes "Point (2)".
  const zvdx::MovableUID first = placeAndFinish();
  app->appProps()->setCurrentTool(0);
  app->onObjectsNew(1, 3, false);
  EXPECT_EQ(nameOf(placed()->id), nameOf(first) + " (2)");
}

TEST_F(NewObjectsRoom, ANewLightCopiesTheFirstLightOfItsKindMadeHereButNotOneFromTheFile) {
  // The room's own lights are never templates, whatever they hold.
  ZUtils::Table<zvdx::LightEx*, 100> lights;
  scene().collectLights(lights);
  // Without a light in the room the loop below would change nothing and the test would prove
  // nothing.
  ASSERT_GT(lights.count, 0);
  for (zvdx::LightEx* l : lights) {
    // Each light of the file becomes a rectangle of intensity 77, the best possible match for the
    // new one. If any served as template, the new light would show 77 instead of the default 30.
    l->properties.find("type")->setInt(7);
    l->properties.find("intensity")->setFloat(77.0f);
  }
  app->onObjectsNew(1, 7, false);
  EXPECT_FLOAT_EQ(value(placed(), "intensity").floatValue(), 30.0f);
  const zvdx::MovableUID rectangle = placeAndFinish();
  auto* first = static_cast<zvdx::LightEx*>(scene().objects.getMovableObject(rectangle));
  // Changed after the placement, so a copy has to read the template as it is now: 55, not the 30
  // it was made with.
  first->properties.find("intensity")->setFloat(55.0f);

  // The intensity tells where the values came from: 55 is the edited template, 30 and 1000 are the
  // defaults of kind 7 and of the point light.
  struct Case {
    const char* name;
    int kind;
    bool disc;
    float intensity;
  } cases[] = {
      {"a second rectangle copies the first, changed intensity and all", 7, false, 55.0f},
      {"a disc does not copy a rectangle", 7, true, 30.0f},
      {"a point light has no template yet", 3, false, 1000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->onObjectsNew(1, c.kind, c.disc);
    ASSERT_NE(placed(), nullptr);
    EXPECT_FLOAT_EQ(value(placed(), "intensity").floatValue(), c.intensity);
    EXPECT_TRUE(value(placed(), "enabled").boolValue());
    // Each new light is dropped, so the placed rectangle remains the only light made here when the
    // next row runs.
    app->appProps()->setCurrentTool(0);
  }

  // An IES light whose template has its file asks for none.
  asked.clear();
  // From here on the file dialog is accepted with this path, so the first IES light, which has no
  // template yet, gets its file by asking.
  openReply = QStringLiteral("/profiles/street.ies");
  app->onObjectsNew(1, 6, false);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_STREQ(value(placed(), "ies_file").stringValue().ptr(), "/profiles/street.ies");
  // The light has to be kept to serve as template for the next one.
  placeAndFinish();
  app->appProps()->setCurrentTool(0);
  asked.clear();
  app->onObjectsNew(1, 6, false);
  // With no dialog shown, the path checked next can only have come from the template.
  EXPECT_TRUE(asked.empty());
  EXPECT_STREQ(value(placed(), "ies_file").stringValue().ptr(), "/profiles/street.ies");
}

TEST_F(NewObjectsRoom, AClickPlacesTheLightAsOneStepAndAnyOtherToolTakesItAway) {
  const zvdx::MovableUID sphere = idOf("Props/Sphere");
  ASSERT_GE(sphere, 0);
  select(sphere);
  // Both counts are taken after the selection above, so a step it may record is not mistaken for
  // one of the placement.
  const int general = steps(), camera = app->cameraUndoStack()->doneCount();
  TestMainWindow* w = testWindow(app->mainWindow());

  // Another tool while placing: the light leaves the scene and the tree, nothing recorded.
  app->onObjectsNew(1, 3, false);
  // Kept because placed() gives null once the other tool has taken over.
  const zvdx::MovableUID dropped = placed()->id;
  ASSERT_NE(w->objectTreeItem(dropped), nullptr);
  app->appProps()->setCurrentTool(2);
  EXPECT_EQ(app->placedLight, nullptr);
  EXPECT_FALSE(scene().objects.isLiveObject(dropped));
  EXPECT_EQ(w->objectTreeItem(dropped), nullptr);
  EXPECT_FALSE(w->inLightPlacementMode());
  EXPECT_TRUE(w->objectTree()->isEnabled());
  EXPECT_EQ(steps(), general);
  EXPECT_EQ(app->cameraUndoStack()->doneCount(), camera);
  EXPECT_EQ(selection(), std::set<zvdx::MovableUID>{sphere});

  // A click on the room places it: one step enabling and selecting it.
  app->onObjectsNew(1, 3, false);
  const zvdx::MovableUID light = placed()->id;
  QWidget* viewport = w->viewportWidget();
  const QPointF centre(viewport->width() / 2, viewport->height() / 2);
  // Press and release fall on the same point, which makes a click and not a drag. The release
  // passes no held buttons, as Qt reports the state after the event.
  QMouseEvent press(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  app->viewportMouseEvent(&press);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  app->viewportMouseEvent(&release);
  ASSERT_EQ(steps(), general + 1);
  // Enabling and selecting are grouped in one action, so a single undo takes back both.
  EXPECT_NE(dynamic_cast<const MultiAction*>(app->undoStack()->newestDone()), nullptr);
  EXPECT_EQ(selection(), std::set<zvdx::MovableUID>{light});
  EXPECT_FALSE(scene().graph.isConnected({zvdx::Graph::kObjectNode, light}, {zvdx::Graph::kTemporaryObjectsNode, 0}));
  // Object ids index the entry table directly.
  EXPECT_TRUE(app->objectEntries()[size_t(light)].flags & ToviraApp::ObjectEntry::kTransformModified);
  auto* made = static_cast<zvdx::LightEx*>(scene().objects.getMovableObject(light));
  // Marked: what differs from the defaults, and the enabling the step records.
  for (int32_t i = 0; i < made->properties.count(); ++i) {
    // "enabled" must be marked even where its value equals the default, because the step wrote it;
    // any other property is marked exactly when its value differs from the default.
    const zvdx::Property& p = *made->properties[i];
    const bool enabled = std::string(p.desc->name.ptr()) == "enabled";
    EXPECT_EQ(p.isModified(), enabled || !(p.value == p.desc->defaultValue)) << p.desc->name.ptr();
  }
  EXPECT_TRUE(made->properties.find("intensity")->isModified()) << "1000 is no default";
  // The next light follows the cursor at once, the tree locked on it.
  ASSERT_NE(placed(), nullptr);
  EXPECT_NE(placed()->id, light);
  EXPECT_EQ(w->outlinerLockId, placed()->id);
  // Drops the light that was following the cursor; as it was never placed, the count stays at one
  // step above the start.
  app->appProps()->setCurrentTool(0);
  EXPECT_EQ(steps(), general + 1);
  EXPECT_FALSE(w->inLightPlacementMode());

  // Undo switches the placed light off but leaves the object in the scene, so the pointer held in
  // made is still read afterwards, and redo only has to switch it on again.
  app->onEditUndo(false);
  EXPECT_FALSE(value(made, "enabled").boolValue());
  EXPECT_EQ(selection(), std::set<zvdx::MovableUID>{sphere});
  app->onEditRedo(false);
  EXPECT_TRUE(value(made, "enabled").boolValue());
  EXPECT_EQ(selection(), std::set<zvdx::MovableUID>{light});

  // A placement finished with no next light leaves the tree usable.
  app->onObjectsNew(1, 3, false);
  ASSERT_TRUE(w->inLightPlacementMode());
  placeAndFinish();
  EXPECT_FALSE(w->inLightPlacementMode());
  EXPECT_TRUE(w->objectTree()->isEnabled());
  // Selecting several rows works again once the placement is over.
  EXPECT_EQ(w->objectTree()->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(NewObjectsRoom, OtherObjectsAreMadeAtOnceAndNothingWhileAHostIsConnected) {
  const zvdx::MovableUID sphere = idOf("Props/Sphere");
  struct Case {
    int type;
    const char* name;
  } cases[] = {{2, "Morva Scatter"}, {3, "Fur"}, {4, "Multi Matte"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(sphere);
    // New records go to the end and the id is the record's index, so the count before the call is
    // the id of the object about to be made: with 10 records it gets id 10.
    const int records = scene().objects.recordCount(), before = steps();
    app->onObjectsNew(c.type);
    ASSERT_EQ(scene().objects.recordCount(), records + 1);
    const zvdx::MovableUID made = records;
    EXPECT_EQ(nameOf(made), c.name);
    EXPECT_EQ(scene().objects.getMovableObject(made)->kind, c.type);
    // Only the multi matte gets a parent, the scene's own node for them; the other two kinds stand
    // at the top.
    EXPECT_EQ(scene().objects.getParent(made), c.type == 4 ? scene().multiMattesNode : zvdx::kInvalidMovableUID);
    EXPECT_EQ(selection(), std::set<zvdx::MovableUID>{made});
    EXPECT_EQ(steps(), before + 1);
    EXPECT_NE(testWindow(app->mainWindow())->objectTreeItem(made), nullptr);
    app->onEditUndo(false);
    EXPECT_EQ(selection(), std::set<zvdx::MovableUID>{sphere});
    EXPECT_TRUE(scene().objects.isLiveObject(made)) << "undo gives back the selection, not the object";
  }
  const int records = scene().objects.recordCount();
  app->onObjectsNew(5);
  EXPECT_EQ(scene().objects.recordCount(), records) << "no such kind";

  // Both link states count as connected. A light and another object are tried in each, and neither
  // may add a record or start the placement tool.
  for (int state : {2, 3}) {
    SCOPED_TRACE(state);
    app->liveLinkState().state = state;
    app->onObjectsNew(1, 3, false);
    app->onObjectsNew(2);
    EXPECT_EQ(app->placedLight, nullptr);
    EXPECT_EQ(app->appProps()->currentTool(), 0);
    EXPECT_EQ(scene().objects.recordCount(), records);
  }
  // Put back so that teardown does not run with the link still marked as connected.
  app->liveLinkState().state = 0;
}

TEST_F(NewObjectsRoom, RenamesTakeOnlyObjectsMadeHereAndDeletionsReachTheProjectFile) {
  TestMainWindow* w = testWindow(app->mainWindow());
  app->onObjectsNew(3);
  app->onObjectsNew(3);
  // The two furs are the last records made, so their ids are the count less two and less one. They
  // start as "Fur" and "Fur (2)", the name that undo brings back below.
  const zvdx::MovableUID furA = scene().objects.recordCount() - 2, furB = furA + 1;
  const int before = steps();
  app->onObjectRename(furA, QStringLiteral("Hair"));
  app->onObjectRename(furB, QStringLiteral("Hair"));
  EXPECT_EQ(nameOf(furA), "Hair");
  EXPECT_EQ(nameOf(furB), "Hair (2)") << "the scene's numbering of siblings";
  EXPECT_EQ(w->objectTreeItem(furB)->text(0), QStringLiteral("Hair (2)"));
  EXPECT_EQ(steps(), before + 2);
  // Each rename is its own step, so one undo touches only the second fur.
  app->onEditUndo(false);
  EXPECT_EQ(nameOf(furB), "Fur (2)");
  EXPECT_EQ(w->objectTreeItem(furB)->text(0), QStringLiteral("Fur (2)")) << "undo shows the name too";

  // The tree's edit of an object from the file is put back.
  const zvdx::MovableUID sphere = idOf("Props/Sphere");
  QTreeWidgetItem* item = w->objectTreeItem(sphere);
  ASSERT_NE(item, nullptr);
  // Imitates editing in the tree, where the row already shows the new text when the handler is
  // called; a refused rename must therefore also restore the row.
  item->setText(0, QStringLiteral("Ball"));
  const int steady = steps();
  app->onObjectRename(sphere, QStringLiteral("Ball"));
  EXPECT_EQ(nameOf(sphere), "Sphere");
  EXPECT_EQ(item->text(0), QStringLiteral("Sphere"));
  EXPECT_EQ(steps(), steady);

  // An import's root with its children forgets the import; one object of it is listed.
  ASSERT_TRUE(app->appendScene(kSpider.c_str(), nullptr, true, false, nullptr));
  ASSERT_EQ(app->importedScenes.size(), 1u);
  const zvdx::MovableUID root = app->importedScenes[0].rootObject;
  ZUtils::Table<zvdx::MovableUID, 100> children;
  scene().objects.getChildren(root, children, zvdx::kInvalidMovableUID);
  // More than one child is needed, so that deleting one still leaves the import with something in
  // it.
  ASSERT_GT(children.count, 1);
  const zvdx::MovableUID leg = children[0];
  // Copied into a string before the deletion, to have the path as it was while the object was
  // live.
  const std::string legPath = scene().objects.getFullPath(leg).ptr();
  app->onObjectsDelete(leg, false, false);
  ASSERT_EQ(app->deletedObjects.size(), 1u);
  EXPECT_EQ(app->deletedObjects[0].objectId, leg);
  EXPECT_EQ(app->deletedObjects[0].path.ptr(), legPath);
  EXPECT_EQ(app->importedScenes.size(), 1u);
  app->onObjectsDelete(root, true, false);
  EXPECT_TRUE(app->importedScenes.empty());
  EXPECT_EQ(app->deletedObjects.size(), 1u) << "nothing of the forgotten import is listed";
  EXPECT_FALSE(scene().objects.isLiveObject(root));
  // Without its children asked for, the root takes them all the same, and
  // the import is forgotten too: a reload would append it again.
  ASSERT_TRUE(app->appendScene(kSpider.c_str(), nullptr, true, false, nullptr));
  ASSERT_EQ(app->importedScenes.size(), 1u);
  const zvdx::MovableUID again = app->importedScenes[0].rootObject;
  // Emptied first, so that children[0] below belongs to the second import and not to the one
  // already deleted.
  children.setCount(0);
  scene().objects.getChildren(again, children, zvdx::kInvalidMovableUID);
  ASSERT_GT(children.count, 0);
  app->onObjectsDelete(again, false, false);
  EXPECT_TRUE(app->importedScenes.empty());
  EXPECT_EQ(app->deletedObjects.size(), 1u);
  EXPECT_FALSE(scene().objects.isLiveObject(again));
  EXPECT_FALSE(scene().objects.isLiveObject(children[0]));

  // A user's deletion ends the general history: unsaved work that cannot be undone.
  ASSERT_GT(steps(), 0);
  w->onObjectDelete_internal({furA}, false, true);
  EXPECT_EQ(steps(), 0);
  EXPECT_FALSE(w->action(30)->isEnabled());
  // The project counts as changed although its history is empty, so the number of steps alone
  // cannot tell whether there is something to save.
  EXPECT_TRUE(app->hasUnsavedChanges());
  EXPECT_EQ(w->objectTreeItem(furA), nullptr);
}

}  // namespace
}  // namespace apptest
