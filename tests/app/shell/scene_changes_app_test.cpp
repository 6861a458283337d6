// The application's side of the project file's scene changes on the loaded
// room: appended scenes, deletions, what a save collects and what a replay
// applies.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/project/scene_changes.h"
#include "app/props/app_props.h"
#include "app/props/undo_stack.h"
#include "app/shell/room_app.h"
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

const std::string kSpider = "/usr/share/assimp/models/OBJ/spider.obj";

// Every line logged through the renderer's handler while it lives.
class SceneLog {
 public:
  SceneLog() : m_saved(zvdx::logHandler) {
    zvdx::logHandler.userData = this;
    zvdx::logHandler.callback = [](void* self, const char* text, int level, int) {
      static_cast<SceneLog*>(self)->lines.emplace_back(level, text);
    };
  }
  ~SceneLog() { zvdx::logHandler = m_saved; }
  SceneLog(const SceneLog&) = delete;
  SceneLog& operator=(const SceneLog&) = delete;
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& line : lines) n += line.second.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::pair<int, std::string>> lines;

 private:
  zvdx::LogHandler m_saved;
};

class SceneChangesRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    fillEntries();
  }
  zvdx::Scene& scene() { return *app->core()->scene; }
  // Scene opening does not fill the per-object records yet.
  void fillEntries() {
    app->objectEntries().assign(size_t(scene().objects.recordCount()), ToviraApp::ObjectEntry());
  }
  void reloadRoom() {
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
    fillEntries();
  }
  zvdx::MovableUID idOf(const char* path) { return scene().objects.findObjectByPath(path); }
  uint32_t flagsOf(zvdx::MovableUID id) { return app->objectEntries()[size_t(id)].flags; }
  static ZUtils::Table<zvdx::MovableUID, 100> ids(std::initializer_list<zvdx::MovableUID> list) {
    ZUtils::Table<zvdx::MovableUID, 100> t;
    for (zvdx::MovableUID id : list) t.append(id);
    return t;
  }
  ImportedScene appendSpider(const char* rootName, const ZUtils::Transform& placement = {}) {
    ImportedScene record;
    record.fileName = kSpider.c_str();
    EXPECT_TRUE(app->appendImportedScene(QString::fromStdString(kSpider), placement, 0, false, rootName,
                                         record, false));
    return record;
  }
  // The user's edits: each changes the scene and sets its record's bit.
  void move(zvdx::MovableUID id, const ZUtils::Transform& t) {
    const auto one = ids({id});
    scene().applyTransformation(&one, t, zvdx::CoordinateSpace::kWorld);
    ToviraApp::markObjectsMoved(app.get(), &one);
  }
  void setPivot(zvdx::MovableUID id, const ZUtils::Vector& pivot) {
    const auto one = ids({id});
    scene().setPivots(&one, pivot, zvdx::CoordinateSpace::kLocal);
    ToviraApp::markObjectsPivotMoved(app.get(), &one);
  }
  void show(zvdx::MovableUID id, bool visible) {
    const auto one = ids({id});
    scene().setObjectsVisibility(&one, visible);
    ToviraApp::gui_updateVisibility(app.get(), &one, visible);
  }
  uint32_t maskOf(zvdx::MovableUID id) {
    return scene().tlas->getInstance(scene().objects.getInstanceId(id))->visibilityMask;
  }
  SceneChangeTables collect() {
    SceneChangeTables t;
    app->collectDirtiedTransformsAndVisibility(t.transforms, t.pivots, t.visibility);
    return t;
  }
};

const ZUtils::Transform kMove(ZUtils::Matrix({0, 1, 0}, {-2, 0, 0}, {0, 0, 1}), {1.5f, -2, 0.25f});

void expectSameTransform(const ZUtils::Transform& a, const ZUtils::Transform& b) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.m.element(k), b.m.element(k), 1e-5f) << k;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.offset[k], b.offset[k], 1e-5f) << k;
}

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
  const zvdx::MovableUID temp =
      scene().addExtensionObjectNode("Gizmo helper", {zvdx::kInvalidMovableUID, false, true});
  app->registerCreatedObjects({lamp->objectId, temp});
  ASSERT_GT(app->objectEntries().size(), size_t(temp));
  EXPECT_TRUE(flagsOf(temp) & ToviraApp::ObjectEntry::kVisible);

  const SceneChangeTables t = collect();
  ASSERT_EQ(t.transforms.size(), 2u);  // the temporary object is never saved
  EXPECT_EQ(t.transforms[0].objectId, crate2);
  expectSameTransform(t.transforms[0].transform, scene().objects.getTransform(crate2));
  EXPECT_EQ(t.transforms[1].objectId, lamp->objectId);  // new, never moved
  ASSERT_EQ(t.pivots.size(), 1u);
  EXPECT_EQ(t.pivots[0].objectId, crate1);
  EXPECT_EQ(t.pivots[0].pivot, ZUtils::Vector(0.5f, 0.25f, -1));
  ASSERT_EQ(t.visibility.size(), 1u);
  EXPECT_EQ(t.visibility[0].objectId, sphere);
  EXPECT_FALSE(t.visibility[0].visible);
  for (const auto& r : t.transforms) EXPECT_TRUE(r.name.isEmpty());
}

TEST_F(SceneChangesRoom, ReplayedTablesGiveTheEditedSceneAndAreCollectedAgain) {
  const zvdx::MovableUID crate1 = idOf("Props/Crates/Crate 1"), crate2 = idOf("Props/Crates/Crate 2"),
                         sphere = idOf("Props/Sphere");
  move(crate2, kMove);
  move(sphere, ZUtils::Transform(ZUtils::Matrix(), {0, 0, 3}));
  setPivot(crate1, {0.5f, 0.25f, -1});
  show(sphere, false);
  show(crate1, false);
  show(crate1, true);
  SceneChangeTables saved = collect();
  const ZUtils::Transform crate2World = scene().objects.getTransform(crate2);
  const ZUtils::Transform sphereWorld = scene().objects.getTransform(sphere);

  ASSERT_NO_FATAL_FAILURE(reloadRoom());
  ASSERT_EQ(idOf("Props/Crates/Crate 2"), crate2);  // the same file gives the same ids
  EXPECT_EQ(maskOf(sphere) & 0x7F, 0x7Fu);
  app->applyObjectChanges(saved);
  expectSameTransform(scene().objects.getTransform(crate2), crate2World);
  expectSameTransform(scene().objects.getTransform(sphere), sphereWorld);
  EXPECT_EQ(scene().objects.getPivot(crate1), ZUtils::Vector(0.5f, 0.25f, -1));
  EXPECT_EQ(maskOf(sphere) & 0x7F, 0u);
  EXPECT_EQ(maskOf(crate1) & 0x7F, 0x7Fu);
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
  const ZUtils::Transform placement(ZUtils::Matrix({2, 0, 0}, {0, 0, 2}, {0, -2, 0}), {10, 0, -4});
  const ImportedScene placed = appendSpider("Spider B", placement);
  ASSERT_GE(plain.rootObject, 0);
  ASSERT_GE(placed.rootObject, 0);
  EXPECT_STREQ(scene().objects.getName(placed.rootObject).ptr(), "Spider B");
  EXPECT_EQ(idOf("Spider B"), placed.rootObject);
  expectSameTransform(scene().objects.getTransform(placed.rootObject),
                      zvdx::combineTransforms(placement, scene().objects.getTransform(plain.rootObject)));
  // One file appended twice is one scene file.
  EXPECT_GE(placed.sceneId, 0);
  EXPECT_EQ(placed.sceneId, plain.sceneId);
  EXPECT_GE(app->objectEntries().size(), size_t(scene().objects.recordCount()));

  struct Case {
    int id;
    std::string path;
    bool isMain;
  };
  for (const Case& c : {Case{placed.sceneId, kSpider, false}, Case{app->rootSceneId, kStatesRoom, true},
                        Case{12345, "", false}}) {
    SCOPED_TRACE(c.id);
    ZUtils::CharString path("x");
    bool isMain = !c.isMain;
    scene().getSceneFilePath(c.id, path, isMain);
    EXPECT_STREQ(path.ptr() ? path.ptr() : "", c.path.c_str());
    EXPECT_EQ(isMain, c.isMain);
  }
  const auto files = scene().sceneFiles();
  for (size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].id, files[i].id);
  int mains = 0;
  for (const auto& f : files) mains += f.isMain;
  EXPECT_EQ(mains, 1);
}

TEST_F(SceneChangesRoom, AppendedPartsFollowTheFlagsOrTheImportSettings) {
  // The room with a second camera: an appended file's first camera is the
  // view it was saved with, which the scene keeps its own.
  testsupport::TempFolder folder;
  const std::filesystem::path roomFolder = std::filesystem::path(kStatesRoom).parent_path();
  for (const char* part : {"room.zvscene", "room_geometry.zvscene", "room_materials.zvscene"})
    std::filesystem::copy_file(roomFolder / part, folder / part);
  const std::string file = folder / "room.zvscene";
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
  for (const Case& c : {Case{15, false, false, true, true}, Case{2, true, true, false, false},
                        Case{0, false, true, false, true}, Case{0, true, false, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.parts << " " << c.importLights << c.importCameras);
    ASSERT_NO_FATAL_FAILURE(reloadRoom());
    app->appProps()->setImportLights(c.importLights);
    app->appProps()->setImportCameras(c.importCameras);
    auto liveLights = [&] {
      int n = 0;
      for (zvdx::LightEx* l : scene().lights) n += l && !l->deleted;
      return n;
    };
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

TEST_F(SceneChangesRoom, DeletingListsTheSceneFileObjectsWithTheirPathsAndReplaysOneByOne) {
  const ImportedScene spider = appendSpider("Spider");
  ZUtils::Table<zvdx::MovableUID, 100> subtree;
  scene().objects.visitedFlags.setCount(0);
  scene().objects.collectSubtree(spider.rootObject, subtree, false);
  scene().objects.visitedFlags.setCount(0);
  ASSERT_GT(subtree.count, 1);  // a root with children
  std::vector<std::string> paths;
  for (zvdx::MovableUID id : subtree) paths.push_back(scene().objects.getFullPath(id).ptr());
  const zvdx::MovableUID sphere = idOf("Props/Sphere");
  const zvdx::MovableUID lamp =
      static_cast<zvdx::MovableObject*>(scene().createExtensionObject(zvdx::kObjectLight, "Lamp", {}))
          ->objectId;

  struct Noop : UndoAction {
    void undo() override {}
    void redo() override {}
  };
  app->pushUndoAction(std::make_unique<Noop>());
  app->onObjectsDelete(spider.rootObject, true, true);
  EXPECT_EQ(app->undoStack()->count(), 0);
  app->onObjectsDelete(lamp, false, false);    // made here: it simply goes
  app->onObjectsDelete(sphere, false, false);  // a leaf
  app->onObjectsDelete(sphere, false, false);  // gone already: nothing
  ASSERT_EQ(app->deletedObjects.size(), size_t(subtree.count) + 1);
  for (int i = 0; i < subtree.count; ++i) {
    EXPECT_EQ(app->deletedObjects[size_t(i)].objectId, subtree[i]);
    EXPECT_EQ(app->deletedObjects[size_t(i)].path.ptr(), paths[size_t(i)]);
    EXPECT_FALSE(scene().objects.isLiveObject(subtree[i]));
    EXPECT_LT(idOf(paths[size_t(i)].c_str()), 0);
  }
  EXPECT_STREQ(app->deletedObjects.back().path.ptr(), "Props/Sphere");
  EXPECT_FALSE(scene().objects.isLiveObject(lamp));

  // As read back from a file: ids only, the parent before its children.
  std::vector<DeletedObject> read;
  for (const DeletedObject& d : app->deletedObjects) read.push_back({{}, d.objectId});
  const std::vector<DeletedObject> before = app->deletedObjects;
  ASSERT_NO_FATAL_FAILURE(reloadRoom());
  EXPECT_TRUE(app->deletedObjects.empty());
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

TEST_F(SceneChangesRoom, ReplayedImportsAreFoundBesideTheProjectAndPackagesFailAlone) {
  testsupport::TempFolder folder;
  std::filesystem::copy_file(kSpider, folder / "extra.obj");
  const QString project = QString::fromStdString(folder / "house.solvane");
  auto record = [](const char* file, const char* root) {
    ImportedScene r;
    r.fileName = file;
    r.rootName = root;
    r.partsFlags = ImportedScene::kGeometry | ImportedScene::kMaterials;
    return r;
  };
  app->importedScenes = {record("/gone/elsewhere/extra.obj", "Moved"),
                         record("D:\\scenes\\extra.obj", "Windows"), record("pkg-77:3", "Package"),
                         record(kSpider.c_str(), "Spider"), record("/gone/missing.obj", "Missing")};
  app->importedScenes[2].quasel = true;
  const int32_t instances = scene().tlas->instanceCount();
  SceneLog log;
  app->replaySceneImports(project);
  for (const ImportedScene& r : app->importedScenes)
    EXPECT_EQ(log.count(std::string("Replaying scene import: ") + r.fileName.ptr()), 1) << r.fileName.ptr();
  for (const char* saved : {"/gone/elsewhere/extra.obj", "D:\\scenes\\extra.obj"})
    EXPECT_EQ(log.count(std::string("Imported file ") + saved + " resolved to " + (folder / "extra.obj")), 1);
  EXPECT_EQ(log.count("Quasel package \"pkg-77\""), 1);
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

}  // namespace
}  // namespace apptest
