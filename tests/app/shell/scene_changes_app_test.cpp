// The application's side of the project file's scene changes on the loaded
// room: appended scenes, deletions, what a save collects and what a replay
// applies.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/project/config_load_impl.h"
#include "app/project/config_save_impl.h"
#include "app/project/scene_changes.h"
#include "app/props/app_props.h"
#include "app/project/undo_stack.h"
#include "app/shell/project_compare.h"
#include "app/shell/room_app.h"
#include "support/graph_value_callbacks.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/movable_object.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {


using testsupport::countLines;

// Holds the loaded room with one record for each object. A test edits through move, setPivot and
// show, which go through the scene and then the application's own marking calls, and collect()
// reads the outcome as a save would. Changing the scene alone would not be enough, because
// collecting goes by the records' bits.
class SceneChangesRoom : public RoomAppTest {
 protected:
  // The records are sized from the loaded scene, so they come after the load. The assertion around
  // startWithRoom stops SetUp if the load failed; a fatal failure inside a called function returns
  // from that function only.
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    fillEntries();
  }
  zvdx::Scene& scene() { return *app->core()->scene; }
  // The tests start from records of their own: every row visible.
  void fillEntries() {
    // Sized by recordCount(), so an object id is also the index of its record. assign replaces the
    // old records too, which drops modified bits left by earlier edits.
    app->objectEntries().assign(size_t(scene().objects.recordCount()), ToviraApp::ObjectEntry());
  }
  // The room again through the loader: File > Open would ask about the edits.
  void reloadRoom() {
    ASSERT_TRUE(app->openScene(QString::fromStdString(kStatesRoom), QString(), false, 0, 0));
    fillEntries();
  }
  zvdx::MovableUID idOf(const char* path) { return scene().objects.findObjectByPath(path); }
  // There is no range check: an object made after fillEntries() needs registerCreatedObjects(), or
  // another call that extends the records, before its flags can be read.
  uint32_t flagsOf(zvdx::MovableUID id) { return app->objectEntries()[size_t(id)].flags; }
  static ZUtils::Table<zvdx::MovableUID, 100> ids(std::initializer_list<zvdx::MovableUID> list) {
    ZUtils::Table<zvdx::MovableUID, 100> t;
    for (zvdx::MovableUID id : list) t.append(id);
    return t;
  }
  ImportedScene appendSpider(const char* rootName, const ZUtils::Transform& placement = {}) {
    ImportedScene record;
    record.fileName = kSpider.c_str();
    // The 0 leaves the choice of parts to the import settings. EXPECT is used because ASSERT
    // cannot return from a function with a result, so callers check rootObject themselves where it
    // matters.
    EXPECT_TRUE(app->appendImportedScene(QString::fromStdString(kSpider), placement, 0, false, rootName,
                                         record, false));
    return record;
  }
  // The user's edits: each changes the scene and sets its record's bit.
  void move(zvdx::MovableUID id, const ZUtils::Transform& t) {
    const auto one = ids({id});
    scene().applyTransformation(&one, t, zvdx::CoordinateSpace::kWorld);
    ToviraApp::markTransformsModified(app.get(), &one);
  }
  void setPivot(zvdx::MovableUID id, const ZUtils::Vector& pivot) {
    const auto one = ids({id});
    // The pivot is given in the object's own space, and getPivot returns the same numbers, which
    // lets the tests compare pivots exactly.
    scene().setPivots(&one, pivot, zvdx::CoordinateSpace::kLocal);
    ToviraApp::markPivotsModified(app.get(), &one);
  }
  void show(zvdx::MovableUID id, bool visible) {
    const auto one = ids({id});
    scene().setObjectsVisibility(&one, visible);
    ToviraApp::gui_updateVisibility(app.get(), &one, visible);
  }
  uint32_t maskOf(zvdx::MovableUID id) {
    // Needs an object with an instance. The tests look at the low seven bits: 0x7F for a shown
    // object and 0 for a hidden one.
    return scene().tlas->getInstance(scene().objects.getInstanceId(id))->visibilityMask;
  }
  int liveLights() {
    int n = 0;
    // The list can hold null entries and lights marked as deleted, so its size is not the number
    // of lights.
    for (zvdx::LightEx* l : scene().lights) n += l && !l->deleted;
    return n;
  }
  SceneChangeTables collect() {
    SceneChangeTables t;
    // Fills three of the tables; deletions are not among them, as the application keeps those in
    // deletedObjects from the moment they happen.
    app->collectDirtiedTransformsAndVisibility(t.transforms, t.pivots, t.visibility);
    return t;
  }
};

// A quarter turn about z with one axis scaled by two, plus an offset with three different values,
// so that a swapped axis, a lost scale or a wrong offset changes the result.
const ZUtils::Transform kMove(ZUtils::Matrix({0, 1, 0}, {-2, 0, 0}, {0, 0, 1}), {1.5f, -2, 0.25f});

void expectSameTransform(const ZUtils::Transform& a, const ZUtils::Transform& b) {
  // A small tolerance is needed because a replayed world transform is calculated again and may
  // differ in its last digits. The streamed k tells which element was off.
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.m.element(k), b.m.element(k), 1e-5f) << k;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.offset[k], b.offset[k], 1e-5f) << k;
}

// Three kinds of edit go to three different objects, so each table must pick up its own kind and
// nothing of the others. Two created objects are added: a lamp that is saved though it was never
// moved, and a temporary node that must stay out of the tables.
TEST_F(SceneChangesRoom, CollectingWritesChangedAndNewObjectsButNoTemporaryOneInVisitingOrder) {
  const zvdx::MovableUID crate1 = idOf("Props/Crates/Crate 1"), crate2 = idOf("Props/Crates/Crate 2"),
                         sphere = idOf("Props/Sphere");
  ASSERT_GE(crate1, 0);
  ASSERT_GE(crate2, 0);
  ASSERT_GE(sphere, 0);
  move(crate2, kMove);
  setPivot(crate1, {0.5f, 0.25f, -1});
  show(sphere, false);
  auto* lamp = static_cast<zvdx::LightEx*>(static_cast<zvdx::MovableObject*>(scene().createExtensionObject(
      zvdx::kObjectLight, "Lamp", {zvdx::kInvalidMovableUID, false, false, true})));
  ASSERT_NE(lamp, nullptr);
  // The third field of the options is true here and false for the lamp; it is what makes the node
  // temporary.
  const zvdx::MovableUID temp =
      scene().addExtensionObjectNode("Gizmo helper", {zvdx::kInvalidMovableUID, false, true});
  // Extends the records to cover the two new ids. Without this, reading the flags of temp below
  // would index past the end of the table.
  app->registerCreatedObjects({lamp->id, temp});
  ASSERT_GT(app->objectEntries().size(), size_t(temp));
  EXPECT_TRUE(flagsOf(temp) & ToviraApp::ObjectEntry::kVisible);
  // Not even when marked as moved.
  const auto marked = ids({temp});
  ToviraApp::markTransformsModified(app.get(), &marked);
  EXPECT_TRUE(flagsOf(temp) & ToviraApp::ObjectEntry::kTransformModified);

  const SceneChangeTables t = collect();
  // A fatal check, since the lines below index the table. Of the three candidates, crate2, the
  // lamp and the marked helper, two remain.
  ASSERT_EQ(t.transforms.size(), 2u);  // the temporary object is never saved
  EXPECT_EQ(t.transforms[0].objectId, crate2);
  expectSameTransform(t.transforms[0].transform, scene().objects.getTransform(crate2));
  EXPECT_EQ(t.transforms[1].objectId, lamp->id);  // new, never moved
  ASSERT_EQ(t.pivots.size(), 1u);
  EXPECT_EQ(t.pivots[0].objectId, crate1);
  EXPECT_EQ(t.pivots[0].pivot, ZUtils::Vector(0.5f, 0.25f, -1));
  ASSERT_EQ(t.visibility.size(), 1u);
  EXPECT_EQ(t.visibility[0].objectId, sphere);
  EXPECT_FALSE(t.visibility[0].visible);
  // A collected row identifies its object by id and leaves the name empty.
  for (const auto& r : t.transforms) EXPECT_TRUE(r.name.isEmpty());
}

// Takes the tables on a round trip without a file: edit, collect, reload the room, apply, collect
// again. The scene must match the edited one after the replay, and the second collection must
// match the first, or a project would lose changes by being opened and saved.
TEST_F(SceneChangesRoom, ReplayedTablesGiveTheEditedSceneAndAreCollectedAgain) {
  const zvdx::MovableUID crate1 = idOf("Props/Crates/Crate 1"), crate2 = idOf("Props/Crates/Crate 2"),
                         sphere = idOf("Props/Sphere");
  move(crate2, kMove);
  move(sphere, ZUtils::Transform(ZUtils::Matrix(), {0, 0, 3}));
  setPivot(crate1, {0.5f, 0.25f, -1});
  show(sphere, false);
  // Hidden and shown again, crate1 ends up visible but has been touched. The test fixes no number
  // of visibility rows; it asks that the second collection gives the same rows as the first.
  show(crate1, false);
  show(crate1, true);
  SceneChangeTables saved = collect();
  // Read before the reload, which puts the objects back where the scene file has them.
  const ZUtils::Transform crate2World = scene().objects.getTransform(crate2);
  const ZUtils::Transform sphereWorld = scene().objects.getTransform(sphere);

  ASSERT_NO_FATAL_FAILURE(reloadRoom());
  // The rows hold bare ids, so applying them to the reloaded room depends on this.
  ASSERT_EQ(idOf("Props/Crates/Crate 2"), crate2);  // the same file gives the same ids
  // Shows that the reload made the sphere visible, so the 0 found further down must come from the
  // replay.
  EXPECT_EQ(maskOf(sphere) & 0x7F, 0x7Fu);
  app->applyObjectChanges(saved);
  expectSameTransform(scene().objects.getTransform(crate2), crate2World);
  expectSameTransform(scene().objects.getTransform(sphere), sphereWorld);
  EXPECT_EQ(scene().objects.getPivot(crate1), ZUtils::Vector(0.5f, 0.25f, -1));
  EXPECT_EQ(maskOf(sphere) & 0x7F, 0u);
  EXPECT_EQ(maskOf(crate1) & 0x7F, 0x7Fu);
  // Applying a change has to set the same bits as a user's edit, because the second collection
  // below goes by them. The bits stay apart: crate1 got a pivot, so its transform must not count
  // as modified.
  EXPECT_TRUE(flagsOf(crate2) & ToviraApp::ObjectEntry::kTransformModified);
  EXPECT_TRUE(flagsOf(crate1) & ToviraApp::ObjectEntry::kPivotModified);
  EXPECT_FALSE(flagsOf(crate1) & ToviraApp::ObjectEntry::kTransformModified);
  EXPECT_FALSE(flagsOf(sphere) & ToviraApp::ObjectEntry::kVisible);

  // A loaded project saves the same changes again.
  const SceneChangeTables again = collect();
  ASSERT_EQ(again.transforms.size(), saved.transforms.size());
  for (size_t i = 0; i < saved.transforms.size(); ++i) {
    EXPECT_EQ(again.transforms[i].objectId, saved.transforms[i].objectId);
    expectSameTransform(again.transforms[i].transform, saved.transforms[i].transform);
  }
  ASSERT_EQ(again.pivots.size(), 1u);
  EXPECT_EQ(again.pivots[0].pivot, saved.pivots[0].pivot);
  ASSERT_EQ(again.visibility.size(), saved.visibility.size());
  for (size_t i = 0; i < saved.visibility.size(); ++i) {
    EXPECT_EQ(again.visibility[i].objectId, saved.visibility[i].objectId);
    EXPECT_EQ(again.visibility[i].visible, saved.visibility[i].visible);
  }
}

TEST_F(SceneChangesRoom, AppendingPlacesAndNamesTheRootAndRecordsTheSceneFile) {
  const ImportedScene plain = appendSpider("Spider A");
  // A quarter turn about x at twice the size, with an offset. The spider is appended three times:
  // unplaced, with this placement, and with a plain move that reveals the anchor.
  const ZUtils::Transform placement(ZUtils::Matrix({2, 0, 0}, {0, 0, 2}, {0, -2, 0}), {10, 0, -4});
  const ImportedScene placed = appendSpider("Spider B", placement);
  ASSERT_GE(plain.rootObject, 0);
  ASSERT_GE(placed.rootObject, 0);
  EXPECT_STREQ(scene().objects.getName(placed.rootObject).ptr(), "Spider B");
  EXPECT_EQ(idOf("Spider B"), placed.rootObject);
  // The placement turns the root, and its offset less the scene's anchor
  // (its box's bottom centre) moves it; the anchor is the same for every
  // append of the file, so a moved-only append tells it.
  const ZUtils::Transform moveOnly(ZUtils::Matrix(), {1, 2, 3});
  const ImportedScene moved = appendSpider("Spider C", moveOnly);
  const ZUtils::Transform plainWorld = scene().objects.getTransform(plain.rootObject);
  const ZUtils::Transform movedWorld = scene().objects.getTransform(moved.rootObject);
  // Only the matrix of this product is used; the loop below replaces the offset, which has to take
  // the anchor into account.
  ZUtils::Transform expected = zvdx::combineTransforms(placement, plainWorld);
  // The bracket is minus the anchor. Were the anchor (0, -1, 0) and the plain offset zero, Spider
  // C would stand at (1, 2, 3) + (0, 1, 0) = (1, 3, 3). Taking off (1, 2, 3) leaves (0, 1, 0), and
  // Spider B is expected at (10, 0, -4) + (0, 1, 0) = (10, 1, -4).
  for (int k = 0; k < 3; ++k)
    expected.offset[k] = plainWorld.offset[k] + placement.offset[k] +
                         (movedWorld.offset[k] - plainWorld.offset[k] - moveOnly.offset[k]);
  expectSameTransform(scene().objects.getTransform(placed.rootObject), expected);
  // One file appended twice is one scene file.
  EXPECT_GE(placed.sceneId, 0);
  EXPECT_EQ(placed.sceneId, plain.sceneId);
  // Appending must extend the records as well, since object ids index them directly.
  EXPECT_GE(app->objectEntries().size(), size_t(scene().objects.recordCount()));

  struct Case {
    int id;
    std::string path;
    bool isMain;
  };
  // An appended file, the main scene and an id that belongs to no scene file.
  for (const Case& c : {Case{placed.sceneId, kSpider, false}, Case{app->rootSceneId, kStatesRoom, true},
                        Case{12345, "", false}}) {
    SCOPED_TRACE(c.id);
    // Both outputs start out wrong on purpose, so the call has to write them. For the unknown id
    // 12345 that means clearing "x" to an empty path and turning true into false.
    ZUtils::CharString path("x");
    bool isMain = !c.isMain;
    scene().getSceneFilePath(c.id, path, isMain);
    // ptr() may be null for an empty string, and EXPECT_STREQ treats null and "" as different,
    // hence the fallback.
    EXPECT_STREQ(path.ptr() ? path.ptr() : "", c.path.c_str());
    EXPECT_EQ(isMain, c.isMain);
  }
  const auto files = scene().sceneFiles();
  // Strictly rising ids also prove that no scene file is listed twice.
  for (size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].id, files[i].id);
  int mains = 0;
  for (const auto& f : files) mains += f.isMain;
  EXPECT_EQ(mains, 1);
}

// Parts flags other than 0 decide by themselves what is appended; 0 hands the choice of lights and
// cameras to the import settings. Geometry comes in either way.
TEST_F(SceneChangesRoom, AppendedPartsFollowTheFlagsOrTheImportSettings) {
  // The room with a second camera: an appended file's first camera is the
  // view it was saved with, which the scene keeps its own.
  testsupport::TempFolder folder;
  const std::filesystem::path roomFolder = std::filesystem::path(kStatesRoom).parent_path();
  // The test works on a copy, because it adds a camera to the main file and the sample room must
  // stay as it is.
  for (const char* part : {"room.zvscene", "room_geometry.zvscene", "room_materials.zvscene"})
    std::filesystem::copy_file(roomFolder / part, folder / part);
  const std::string file = folder / "room.zvscene";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the file is appended to the scene.
  std::ofstream(file, std::ios::app)
      << "RenderView \"side\" {\n  transform = transform(1 0 0 0 1 0 0 0 1 ; 4 0 1);\n"
      << "  fov = float 1;\n  scene_name = string \"Side\";\n"
      << "  dont_affect_settings = bool 1;\n}\n";
  struct Case {
    int parts;
    bool importLights;
    bool importCameras;
    bool lightsAdded;
    bool camerasAdded;
  };
  // The first two cases set the flags against the settings: 15 brings lights and cameras though
  // both settings are off, and 2 brings neither though both are on. The last two pass 0 and switch
  // on one setting each, which shows that the settings act separately.
  for (const Case& c : {Case{15, false, false, true, true}, Case{2, true, true, false, false},
                        Case{0, false, true, false, true}, Case{0, true, false, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.parts << " " << c.importLights << c.importCameras);
    // Each case starts from a fresh room, so the counts taken below are not raised by what an
    // earlier case appended.
    ASSERT_NO_FATAL_FAILURE(reloadRoom());
    app->appProps()->setImportLights(c.importLights);
    app->appProps()->setImportCameras(c.importCameras);
    const int lights = liveLights();
    const size_t cameras = scene().cameras.size();
    const int32_t records = scene().objects.recordCount();
    ImportedScene record;
    ASSERT_TRUE(app->appendImportedScene(QString::fromStdString(file), {}, c.parts, false, "Second room",
                                         record, false));
    EXPECT_GE(record.rootObject, 0);
    EXPECT_GT(scene().objects.recordCount(), records);  // geometry in every case
    EXPECT_EQ(liveLights() > lights, c.lightsAdded);
    EXPECT_EQ(scene().cameras.size() > cameras, c.camerasAdded);
  }
}

// Deletes a group, a created light and a leaf, and checks which of them are listed for the project
// file. The list is then stripped to ids, as a file would give it, and replayed on a reloaded
// room, where it must delete the same objects and find their paths again.
TEST_F(SceneChangesRoom, DeletingListsTheSceneFileObjectsWithTheirPathsAndReplaysOneByOne) {
  const ImportedScene spider = appendSpider("Spider");
  // A group of the scene file; an import's root would take its record instead.
  const zvdx::MovableUID crates = idOf("Props/Crates");
  ZUtils::Table<zvdx::MovableUID, 100> subtree;
  // The tree keeps its visited marks in a member, so they are emptied on both sides of the walk:
  // before it, so that old marks cannot hide an object, and after it, so that these do not reach
  // the next walk.
  scene().objects.visitedFlags.setCount(0);
  scene().objects.collectSubtree(crates, subtree, false);
  scene().objects.visitedFlags.setCount(0);
  ASSERT_GT(subtree.count, 1);  // a group with children
  // Paths have to be read now: once an object is deleted, its path no longer leads to it.
  std::vector<std::string> paths;
  for (zvdx::MovableUID id : subtree) paths.push_back(scene().objects.getFullPath(id).ptr());
  const zvdx::MovableUID sphere = idOf("Props/Sphere");
  const zvdx::MovableUID lamp =
      static_cast<zvdx::MovableObject*>(scene().createExtensionObject(zvdx::kObjectLight, "Lamp", {}))
          ->id;

  // Does nothing when run; it is there so that the undo stack holds an entry for the deletion to
  // clear.
  struct Noop : Action {
    int redo() override { return 0; }
  };
  app->pushUndoAction(std::make_unique<Noop>());
  app->onObjectsDelete(crates, true, true);
  // Deleting the group empties the undo stack, so unsaved work cannot be judged by the stack
  // alone; the next check covers that.
  EXPECT_EQ(app->undoStack()->size(), 0);
  EXPECT_TRUE(app->hasUnsavedChanges()) << "the deletion is unsaved work";
  app->onObjectsDelete(lamp, false, false);    // made here: it simply goes
  app->onObjectsDelete(sphere, false, false);  // a leaf
  app->onObjectsDelete(sphere, false, false);  // gone already: nothing
  // The whole subtree plus the sphere: a subtree of 3 gives 4. The lamp is not listed, as the
  // scene file does not contain it, and the second deletion of the sphere adds nothing.
  ASSERT_EQ(app->deletedObjects.size(), size_t(subtree.count) + 1);
  for (int i = 0; i < subtree.count; ++i) {
    // The list keeps the order of the walk, with the group ahead of its children.
    EXPECT_EQ(app->deletedObjects[size_t(i)].objectId, subtree[i]);
    EXPECT_EQ(app->deletedObjects[size_t(i)].path.ptr(), paths[size_t(i)]);
    EXPECT_FALSE(scene().objects.isLiveObject(subtree[i]));
    EXPECT_LT(idOf(paths[size_t(i)].c_str()), 0);
  }
  EXPECT_STREQ(app->deletedObjects.back().path.ptr(), "Props/Sphere");
  EXPECT_FALSE(scene().objects.isLiveObject(lamp));

  // As read back from a file: ids only, the parent before its children.
  std::vector<DeletedObject> read;
  // The empty paths force the replay to look them up, which it has to do while the objects still
  // exist.
  for (const DeletedObject& d : app->deletedObjects) read.push_back({{}, d.objectId});
  const std::vector<DeletedObject> before = app->deletedObjects;
  ASSERT_NO_FATAL_FAILURE(reloadRoom());
  EXPECT_TRUE(app->deletedObjects.empty());
  // The deletions are replayed by id, so the scene is built up in the same order as before; the
  // matching root id shows that the numbering came out the same.
  const ImportedScene again = appendSpider("Spider");
  ASSERT_EQ(again.rootObject, spider.rootObject);
  app->replayDeletions(read);
  ASSERT_EQ(app->deletedObjects.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(app->deletedObjects[i].objectId, before[i].objectId);
    EXPECT_STREQ(app->deletedObjects[i].path.ptr(), before[i].path.ptr());
    EXPECT_FALSE(scene().objects.isLiveObject(before[i].objectId));
  }
}

// Runs the imports from records put straight into importedScenes, without a project file. A saved
// path that no longer exists is looked for by its file name in the project's folder, and an import
// that fails must not stop the ones after it.
TEST_F(SceneChangesRoom, ReplayedImportsAreFoundBesideTheProjectAndPackagesFailAlone) {
  testsupport::TempFolder folder;
  std::filesystem::copy_file(kSpider, folder / "extra.obj");
  // This file is never written: the replay needs its path only to know which folder to search.
  const QString project = QString::fromStdString(folder / "house.solvane");
  // Explicit parts flags keep the import settings out of this test.
  auto record = [](const char* file, const char* root) {
    ImportedScene r;
    r.fileName = file;
    r.rootName = root;
    r.partsFlags = ImportedScene::kGeometry | ImportedScene::kMaterials;
    return r;
  };
  // Two stale paths whose file lies beside the project, one of them in Windows form, then a
  // package, a file still at its saved place and one that is nowhere to be found.
  app->importedScenes = {record("/gone/elsewhere/extra.obj", "Moved"),
                         record("D:\\scenes\\extra.obj", "Windows"), record("pkg-77:3", "Package"),
                         record(kSpider.c_str(), "Spider"), record("/gone/missing.obj", "Missing")};
  app->importedScenes[2].quasel = true;
  const int32_t instances = scene().tlas->instanceCount();
  testsupport::LogCapture log;
  app->replaySceneImports(project);
  // An attempt is logged once for each record, including the two that fail.
  for (const ImportedScene& r : app->importedScenes)
    EXPECT_EQ(countLines(log, std::string("Replaying scene import: ") + r.fileName.ptr()), 1)
        << r.fileName.ptr();
  for (const char* saved : {"/gone/elsewhere/extra.obj", "D:\\scenes\\extra.obj"})
    EXPECT_EQ(
        countLines(log, std::string("Imported file ") + saved + " resolved to " + (folder / "extra.obj")), 1);
  // No agent answers: the lookup of the package fails, and it is not appended.
  EXPECT_GE(countLines(log, "Quasel RPC FindPackageById error #"), 1);
  // The spider at index 3 is the proof that a failure stays alone, as it follows the failed
  // package at index 2.
  const std::vector<bool> appended = {true, true, false, true, false};
  for (size_t i = 0; i < appended.size(); ++i) {
    SCOPED_TRACE(i);
    const ImportedScene& r = app->importedScenes[i];
    EXPECT_EQ(r.rootObject >= 0, appended[i]);
    if (r.rootObject >= 0) EXPECT_STREQ(scene().objects.getName(r.rootObject).ptr(), r.rootName.ptr());
  }
  EXPECT_STREQ(app->importedScenes[0].fileName.ptr(),
               "/gone/elsewhere/extra.obj");  // the record keeps its name
  EXPECT_GT(scene().tlas->instanceCount(), instances);
}

// --- The project file's sections driven in the file's order ---


class ProjectSceneChanges : public SceneChangesRoom {
 protected:
  // The writer's sections of the scene's structure, in the file's order.
  ZUtils::ErrorCode save(const std::string& path) {
    // Collected before the saver is filled, so the tables hold the edits made up to this call.
    // Deletions are taken from the application's own list further down.
    SceneChangeTables t = collect();
    ConfigSaveImpl saver(app->core());
    saver.addImports(app->importedScenes);
    saver.addNewObjects();
    saver.addSceneGraph();
    saver.addTransformsAndPivots(t.transforms, t.pivots);
    saver.addVisibility(t.visibility);
    saver.addDeleted(app->deletedObjects);
    ZUtils::ErrorCode error;
    saver.saveToFile(error, path.c_str());
    // An empty error means success; callers test isEmpty().
    return error;
  }
  // The replay's steps of these sections onto the room as loaded.
  void replay(const std::string& path) {
    // The order of the steps matters. Imports and new objects come first, because the saved
    // changes may refer to them. loadSceneChanges then turns paths and saved ids into ids of this
    // scene. Deletions come last, since a deleted object can no longer be found by its path.
    ConfigLoadImpl loader(app->core());
    ZUtils::ErrorCode error;
    ASSERT_TRUE(loader.loadFile(error, path.c_str()).isEmpty()) << error.toString().ptr();
    app->replaySceneImports(loader, QString::fromStdString(path));
    app->replayNewObjects(loader);
    SceneChangeTables changes;
    app->loadSceneChanges(loader, changes);
    app->logSceneChangeCounts(changes, 0);
    app->applyObjectChanges(changes);
    app->replayDeletions(changes.deleted);
  }
  // What has to survive saving and replaying for one object.
  struct ObjectState {
    ZUtils::Transform world;
    ZUtils::Vector pivot;
    bool visible;
  };
  using Link = std::tuple<std::string, std::string, std::string, std::string>;
  std::string pathOf(zvdx::MovableUID id) {
    // The pointer may be null, and a std::string must not be built from a null pointer.
    const ZUtils::CharString p = scene().objects.getFullPath(id);
    return p.ptr() ? p.ptr() : "";
  }
  // Keyed by path, so two sessions can be compared without relying on equal ids. Objects with the
  // same path would share an entry, the higher id winning. Each live object needs a record, as
  // flagsOf() reads it.
  std::map<std::string, ObjectState> objectStates() {
    std::map<std::string, ObjectState> out;
    for (zvdx::MovableUID id = 0; id < scene().objects.recordCount(); ++id)
      if (scene().objects.isLiveObject(id))
        out[pathOf(id)] = {scene().objects.getTransform(id), scene().objects.getPivot(id),
                           (flagsOf(id) & ToviraApp::ObjectEntry::kVisible) != 0};
    return out;
  }
  std::set<Link> appLinks() {
    std::set<Link> out;
    // Keeps the connections of kind 0 that have objects at both ends, and writes them as source
    // path, source slot, target path and target slot. As a set of texts, the links of two sessions
    // compare directly, whatever order the graph visits them in.
    scene().graph.forEachConnection([&](const zvdx::Graph::Connection& c) {
      if (c.kind() != 0 || c.sourceType() != zvdx::Graph::kObjectNode ||
          c.targetType() != zvdx::Graph::kObjectNode)
        return;
      out.insert({pathOf(c.sourceId()), testsupport::slotText(c.key().source), pathOf(c.targetId()),
                  testsupport::slotText(c.key().target)});
    });
    return out;
  }
};

// Relative above 1 and absolute below it: for a = 100 the allowed difference is 1e-4, while for a
// = 0.01 it stays at 1e-6 instead of shrinking towards zero.
bool nearlyEqual(float a, float b) { return std::fabs(a - b) <= 1e-6f * std::max(1.0f, std::fabs(a)); }

// The full round trip through a real file. An import, a light, two clones, moves, pivots,
// visibility and deletions are saved, replayed in a second application and compared by path; then
// that application saves in turn, and the two project files must hold the same.
TEST_F(ProjectSceneChanges, TheRoomWithAnImportNewObjectsAndEditsComesBackAndSavesTheSame) {
  testsupport::TempFolder folder;
  const std::string first = folder / "room.solvane", second = folder / "again.solvane";
  // Nine matrix elements followed by the offset: a quarter turn about z at half size, moved to
  // (1.25, -0.75, 0.125).
  const float values[12] = {0, 0.5f, 0, -0.5f, 0, 0, 0, 0, 0.5f, 1.25f, -0.75f, 0.125f};
  const ZUtils::Transform placement = transformFromFloats(values);
  ASSERT_TRUE(app->appendScene(kSpider.c_str(), &placement, true, false, nullptr));
  ASSERT_EQ(app->importedScenes.size(), 1u);
  const zvdx::MovableUID spider = app->importedScenes[0].rootObject;
  // The edits below reach parts of the spider through this path, so it is read back from the scene
  // instead of being assumed.
  const std::string spiderPath = pathOf(spider);

  // A light under a scene group, a clone of a scene object and one of the clone.
  const zvdx::MovableUID props = idOf("Props");
  auto* lamp = static_cast<zvdx::MovableObject*>(
      scene().createExtensionObject(zvdx::kObjectLight, "Lamp", {props, false, false, false}));
  ASSERT_NE(lamp, nullptr);
  ZUtils::Table<zvdx::TransformTree::ClonePair, 100> pairs;
  const zvdx::MovableUID clone =
      scene().objects.cloneObject(idOf("Props/Crates/Crate 1"), props, true, *scene().tlas, pairs);
  const zvdx::MovableUID cloneOfClone = scene().objects.cloneObject(clone, props, true, *scene().tlas, pairs);
  ASSERT_GE(cloneOfClone, 0);
  // Must come before the edits: move() and setPivot() mark the records of these objects, which do
  // not exist until now.
  app->registerCreatedObjects({lamp->id, clone, cloneOfClone});

  move(idOf("Props/Crates/Crate 2"), kMove);
  move(lamp->id, ZUtils::Transform(ZUtils::Matrix(), {0.5f, 1, 2.5f}));
  move(clone, ZUtils::Transform(ZUtils::Matrix({0, 0, 1}, {0, 1, 0}, {-1, 0, 0}), {0, 0, 1}));
  move(idOf((spiderPath + "/Bein1Li").c_str()), ZUtils::Transform(ZUtils::Matrix(), {0, 0.1f, 0}));
  setPivot(idOf("Props/Sphere"), {0.25f, -0.5f, 1});
  setPivot(clone, {1, 2, 3});
  show(idOf("Room/Floor"), false);
  show(idOf((spiderPath + "/Kopf").c_str()), false);
  app->onObjectsDelete(idOf("Lights"), true, true);  // with its two lights
  app->onObjectsDelete(idOf((spiderPath + "/Zahn").c_str()), false, true);
  // The group Lights and its two lights make three, and Zahn is the fourth.
  ASSERT_EQ(app->deletedObjects.size(), 4u);
  ASSERT_TRUE(save(first).isEmpty());
  const auto states = objectStates();
  const auto links = appLinks();
  // The clone of the clone is linked to Crate 1, the scene's own object, and not to the clone it
  // was copied from.
  EXPECT_TRUE(links.count({pathOf(cloneOfClone), "src", "Props/Crates/Crate 1", "clones"}));

  // A fresh application with the same root scene.
  app.reset();
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  fillEntries();
  ASSERT_NO_FATAL_FAILURE(replay(first));
  EXPECT_EQ(appLinks(), links);
  const auto replayed = objectStates();
  // The loop below looks up the expected objects only; equal sizes rule out extra ones, such as a
  // deleted object that came back.
  ASSERT_EQ(replayed.size(), states.size());
  for (const auto& [path, expected] : states) {
    SCOPED_TRACE(path);
    const auto it = replayed.find(path);
    ASSERT_NE(it, replayed.end());
    for (int k = 0; k < 9; ++k)
      EXPECT_TRUE(nearlyEqual(it->second.world.m.element(k), expected.world.m.element(k))) << k;
    for (int k = 0; k < 3; ++k)
      EXPECT_TRUE(nearlyEqual(it->second.world.offset[k], expected.world.offset[k])) << k;
    EXPECT_EQ(it->second.pivot, expected.pivot);
    EXPECT_EQ(it->second.visible, expected.visible);
  }
  // The clones are whole again: the source's geometry, and the lamp a light.
  const zvdx::MovableUID clone2 = idOf(pathOf(clone).c_str());
  // An instance id of -1 would mean a clone that came back as a bare node without geometry.
  EXPECT_NE(scene().objects.getInstanceId(clone2), -1);
  ASSERT_NE(scene().objects.getMovableObject(idOf("Props/Lamp")), nullptr);
  EXPECT_EQ(scene().objects.getMovableObject(idOf("Props/Lamp"))->kind, zvdx::kObjectLight);

  ASSERT_TRUE(save(second).isEmpty());
  const std::string script = folder / "compare.py";
  std::ofstream(script) << kCompareProjects;
  EXPECT_EQ(testsupport::runTool("python3 '" + script + "' '" + first + "' '" + second + "'"), "same\n");
}

// Feeds a handwritten project with good, broken and dangling references to the loader. What can be
// resolved must be applied, and a missing object is reported once however many rows name it.
TEST_F(ProjectSceneChanges, ReferencesResolveByPathThenByIdAndEachMissingOneIsReportedOnce) {
  testsupport::TempFolder folder;
  const std::string path = folder / "refs.solvane";
  // Both are the identity matrix followed by an offset, and the offsets differ, so the checks can
  // tell which row reached which object.
  const char* t1 = "[1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5, 0, 0]";
  const char* t2 = "[1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.25, 2]";
  // The first four new objects lack a usable name: null, no name, a number and an empty text. Bulb
  // has an unknown type, which leaves the saved id 3 without an object. Two lights remain, with
  // the saved ids 5 and 6. In the graph, node 100 is found by its path, while node 6 has -1 in
  // place of one and is found by its saved id; the connection makes it a child of Props/Crates.
  std::ofstream(path) << R"({"new_objects": [null, {"type": "Light"}, {"name": 3}, {"name": ""},
      {"type": "Lamp", "name": "Bulb", "id": 3}, {"type": "Light", "name": "Lamp", "id": 5},
      {"type": "Light", "name": "Crate 1", "id": 6}],
    "scene_graph": {"node_types": {"movable": 1}, "slots": {"children": 0, "parent": 1},
      "nodes": {"movable": {"100": "Props/Crates", "6": -1}},
      "connections": {"movable": {"100": {"children": {"out_type": 1, "out_slot": 1, "inbound": [6]}}}}},
    "changes": {
      "transforms": [{"scene_name": "Props/Sphere", "object": 5, "transform": )"
                      << t1 << R"(}, {"scene_name": "", "object": 5, "transform": )" << t2 << R"(},
        {"scene_name": "Gone/Away", "transform": )"
                      << t1 << R"(}, {"object": 3, "transform": )" << t1 << R"(}, {"object": 42}],
      "visibility": [{"scene_name": "Gone/Away", "visible": false}, {"object": 3, "visible": false},
        {"object": 42, "visible": true}]}})";
  ConfigLoadImpl loader(app->core());
  ZUtils::ErrorCode error;
  ASSERT_TRUE(loader.loadFile(error, path.c_str()).isEmpty());
  testsupport::LogCapture log;
  app->replayNewObjects(loader);
  SceneChangeTables changes;
  app->loadSceneChanges(loader, changes);

  // Gone/Away and the ids 3 and 42 each occur in a transform row and in a visibility row, yet are
  // reported once. Id 5 must not be reported, as it is the saved id of the new light Lamp.
  const std::pair<std::string, int> reports[] = {
      {"File load: Missing name for new object !", 4},
      {"File load: Failed to create object 'Bulb' with type 'Lamp' !", 1},
      {"File load: Could not find object with name 'Gone/Away'. Some changes will not be applied !", 1},
      {"File load: Could not find object with ID '3'. Some changes will not be applied !", 1},
      {"File load: Could not find object with ID '42'. Some changes will not be applied !", 1},
      {"Could not find object with ID '5'", 0},
  };
  for (const auto& [text, times] : reports) EXPECT_EQ(countLines(log, text), times) << text;
  // A path wins over an id; an empty path leaves the id.
  const zvdx::MovableUID lamp = idOf("Lamp");
  ASSERT_GE(lamp, 0);
  // Two of the five rows resolve. The first names Props/Sphere and also id 5, and the path
  // decides; the second has an empty path, so id 5 leads to the lamp.
  ASSERT_EQ(changes.transforms.size(), 2u);
  EXPECT_EQ(changes.transforms[0].objectId, idOf("Props/Sphere"));
  EXPECT_EQ(changes.transforms[0].transform.offset, ZUtils::Vector(0.5f, 0, 0));
  EXPECT_EQ(changes.transforms[1].objectId, lamp);
  EXPECT_EQ(changes.transforms[1].transform.offset, ZUtils::Vector(0, 0.25f, 2));
  // None of the three visibility rows names an object that exists.
  EXPECT_TRUE(changes.visibility.empty());
  // Made unlinked, the light keeps the name of a scene-file sibling.
  zvdx::MovableUID namesake = zvdx::kInvalidMovableUID;
  // Two children of Props/Crates are now called Crate 1, so a path cannot single out the new
  // light. The search goes by kind instead, leaves out the lamp and keeps the last match, the one
  // with the highest id.
  for (zvdx::MovableUID id = 0; id < scene().objects.recordCount(); ++id)
    if (auto* o = scene().objects.getMovableObject(id); o && id != lamp && o->kind == zvdx::kObjectLight)
      namesake = id;
  ASSERT_GE(namesake, 0);
  EXPECT_STREQ(scene().objects.getName(namesake).ptr(), "Crate 1");
  EXPECT_EQ(scene().objects.getParent(namesake), idOf("Props/Crates"));
  EXPECT_GE(app->objectEntries().size(), size_t(namesake) + 1);
}

// Replays imports read from a project file, where fields may be absent, and saves them again. It
// covers finding moved files, the defaults for absent fields, the parts flags, and the numbering
// of entries when one file was appended twice.
TEST_F(ProjectSceneChanges, ImportsAreFoundBesideTheProjectAndAppendedAsTheirRecordsSay) {
  testsupport::TempFolder folder;
  const std::filesystem::path roomFolder = std::filesystem::path(kStatesRoom).parent_path();
  std::filesystem::copy_file(roomFolder / "room.zvscene", folder / "extra.zvscene");
  for (const char* part : {"room_geometry.zvscene", "room_materials.zvscene"})
    std::filesystem::copy_file(roomFolder / part, folder / part);
  std::ofstream(folder / "extra.zvscene", std::ios::app)
      << "RenderView \"side\" {\n  transform = transform(1 0 0 0 1 0 0 0 1 ; 4 0 1);\n  fov = float 1;\n"
      << "  scene_name = string \"Side\";\n  dont_affect_settings = bool 1;\n}\n";
  const std::string project = folder / "house.solvane";
  // The raw string keeps both backslashes and JSON reads each pair as one, so the record holds the
  // same path as the ordinary literal in the table below. The last two entries have an empty file
  // name and none at all, and give no record.
  std::ofstream(project) << R"({"changes": {"imports": [
      {"scene_idx": 0, "filename": "/gone/elsewhere/extra.zvscene", "root": "Extra A",
       "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0], "loop_animation": false, "parts_flags": 15},
      {"scene_idx": 1, "filename": "D:\\scenes\\extra.zvscene", "root": "Extra B", "parts_flags": 2},
      {"filename": "pkg-77:3", "quasel": true, "quasel_triplanar": true, "root": "Package"},
      {"filename": "/gone/anim.ABC"}, {"filename": "/gone/other.zvscene"}, {"filename": ""}, {"root": "none"}]}})";
  const int lights = liveLights();
  const size_t cameras = scene().cameras.size();
  ConfigLoadImpl loader(app->core());
  ZUtils::ErrorCode error;
  ASSERT_TRUE(loader.loadFile(error, project.c_str()).isEmpty());
  testsupport::LogCapture log;
  app->replaySceneImports(loader, QString::fromStdString(project));

  struct Expected {
    const char* file;
    bool loops;
    bool appended;
  };
  // Where loop_animation is absent the default depends on the file: true for the .ABC file, whose
  // extension is in capitals here, and false for the others. The two files under /gone that have
  // no copy beside the project keep their records without being appended.
  const Expected expected[] = {{"/gone/elsewhere/extra.zvscene", false, true},
                               {"D:\\scenes\\extra.zvscene", false, true},
                               {"pkg-77:3", false, false},
                               {"/gone/anim.ABC", true, false},
                               {"/gone/other.zvscene", false, false}};
  ASSERT_EQ(app->importedScenes.size(), std::size(expected));  // no record without a file name
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].file);
    const ImportedScene& r = app->importedScenes[i];
    EXPECT_STREQ(r.fileName.ptr(), expected[i].file);
    EXPECT_EQ(r.loopAnimation, expected[i].loops);
    EXPECT_EQ(r.rootObject >= 0, expected[i].appended);
    EXPECT_EQ(countLines(log, std::string("Replaying scene import: ") + expected[i].file), 1);
  }
  for (const char* saved : {"/gone/elsewhere/extra.zvscene", "D:\\scenes\\extra.zvscene"})
    EXPECT_EQ(
        countLines(log, std::string("Imported file ") + saved + " resolved to " + (folder / "extra.zvscene")),
        1);
  // No agent answers: the lookup of the package fails, and it is not appended.
  EXPECT_GE(countLines(log, "Quasel RPC FindPackageById error #"), 1);
  // The failed package keeps its settings, so saving the project again does not lose them.
  EXPECT_TRUE(app->importedScenes[2].quaselTriplanar);
  EXPECT_STREQ(scene().objects.getName(app->importedScenes[0].rootObject).ptr(), "Extra A");
  EXPECT_EQ(scene().objects.getTransform(app->importedScenes[0].rootObject).offset, ZUtils::Vector(10, 0, 0));
  // 15 brought the second camera and the lights; 2 only geometry.
  EXPECT_EQ(liveLights(), lights + 2);
  EXPECT_EQ(scene().cameras.size(), cameras + 1);

  // One file appended twice: two entries, and the materials' map points at the first.
  ASSERT_EQ(app->importedScenes[0].sceneId, app->importedScenes[1].sceneId);
  ConfigSaveImpl saver(app->core());
  saver.addImports(app->importedScenes);
  // Both records share one scene id, so the second must not replace the first one's index 0 with
  // its own 1.
  const auto it = saver.sceneIndexMap.find(app->importedScenes[0].sceneId);
  ASSERT_NE(it, saver.sceneIndexMap.end());
  EXPECT_EQ(it.value(), 0);
  ASSERT_TRUE(saver.saveToFile(error, (folder / "saved.solvane").c_str()).isEmpty());
  // The file is read with Python's JSON reader, independently of the loader under test. Five
  // entries come back, numbered by position, including the three that could not be appended.
  // quasel_triplanar is left out of the first entry, where it was not set, and is true for the
  // package.
  EXPECT_EQ(testsupport::runTool(
                "python3 -c 'import json, sys; d = json.load(open(sys.argv[1]))[\"changes\"][\"imports\"]; "
                "print(len(d), [e[\"scene_idx\"] for e in d], d[1][\"root\"], \"quasel_triplanar\" in d[0], "
                "d[2][\"quasel_triplanar\"])' '" +
                (folder / "saved.solvane") + "'"),
            "5 [0, 1, 2, 3, 4] Extra B False True\n");
}

}  // namespace
}  // namespace apptest
