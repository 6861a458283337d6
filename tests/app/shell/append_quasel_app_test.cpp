// Appending files and asset-library packages to the loaded room, the import
// command with its refusals, the browser address and the host-program check.
// The package imports run over the real client and the substitute agent.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/network/quasel_client_impl.h"
#include "app/network/tovira_telemetry.h"
#include "app/project/camera_config.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/project/undo_stack.h"
#include "app/packages/quasel_agent_packages.h"
#include "app/props/app_props.h"
#include "app/shell/room_app.h"
#include "app/shell/test_quasel_client.h"
#include "app/shell/tovira_message.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "telemetry/telemetry.pb.h"
#include "zvdx/materials/material_manager.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// Drives the running application through appending scene files, importing packages and answering
// package requests, and compares its state before and after each step. The main fixture loads a
// room, then puts a log capture and a test client in place, so that refusals can be read back as
// log lines and recorded message requests. Tests that need real package traffic call useAgent
// first, which exchanges that client for one served by a local agent. Results are read from shared
// application state: the list of imported records, the map from package id to material index, the
// selection, the camera slots and the telemetry records. Rows of a table test run in the same room
// and add to it, so checks use counts taken at the start of the row or the newest record.
const std::string kTwoCameras = "/usr/share/assimp/models/glTF2/cameras/Cameras.gltf";

class AppendRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    // Each request is kept in asked and answered with Ok, so a test can check its title, text and
    // kind afterwards.
    setMessageAnswerer([this](MessageRequest& r) {
      asked.push_back(r);
      return QMessageBox::Ok;
    });
    // A fatal failure inside startWithRoom leaves just that function. The wrapper stops SetUp here
    // too, before app is used below.
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    // After start-up, which installs the application's own log.
    capture = std::make_unique<testsupport::LogCapture>();
    auto owned = std::make_unique<TestQuaselClient>();
    // The raw pointer is taken before ownership moves to the application. It is borrowed and good
    // for as long as the application keeps this client.
    client = owned.get();
    app->setQuaselClient(std::move(owned));
    box = folder / "box.zvscene";
    std::ofstream(box) << kBoxScene;
    oakFile = folder / "oak.zvmat";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // when package() reads it back two lines below.
    std::ofstream(oakFile) << kOakMaterial;
    // The map is keyed by the bare id that a request carries, while the result's own key has the
    // revision after a colon.
    client->packages[QStringLiteral("oak")] = package("oak:17", "Oak", oakFile, QuaselImportResult::kMaterial);
    client->packages[QStringLiteral("chair")] = package("chair:3", "Chair", oakFile, 1);
    // Start-up may have raised messages of its own; the tests count from zero.
    asked.clear();
  }
  void TearDown() override {
    // The answerer captures this fixture, so it has to be taken out before the fixture is
    // destroyed.
    setMessageAnswerer(nullptr);
    // The client goes with the application, before the agent.
    RoomAppTest::TearDown();
    agent.reset();
  }
  // The real client in place of the test's, over the substitute agent that
  // serves the same two packages.
  void useAgent() {
    // The revisions 17 and 3 give the same keys, "oak:17" and "chair:3", that the test client's
    // packages have.
    agent = std::make_unique<QuaselAgentPackages>();
    agent->serve("oak", QuaselAgentPackages::ready("Oak", "Materials", 17, oakFile));
    agent->serve("chair", QuaselAgentPackages::ready("Chair", "3D Models", 3, oakFile));
    // Cleared because the application is about to take another client. A test that has called
    // useAgent must not use this pointer any more.
    client = nullptr;
    app->setQuaselClient(agent->makeClient());
  }
  // Builds an import result in memory. The file is read in binary mode so its bytes stay as they
  // are, and its folder, closed with a semicolon, becomes the search path. A file that can't be
  // opened gives an empty asset and no error here.
  static QuaselImportResult package(const char* key, const char* name, const std::string& file, int kind) {
    QuaselImportResult info;
    info.key = key;
    info.name = name;
    std::ifstream in(file, std::ios::binary);
    info.materialAsset.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    info.searchPaths = std::filesystem::path(file).parent_path().string() + ";";
    info.kind = kind;
    return info;
  }
  // The revision stays at its default, which asks for the package's current one: item("chair") is
  // recorded as "chair:3" below.
  static QuaselImportUserParameters item(const char* id, bool triplanar = false) {
    QuaselImportUserParameters p;
    p.packageId = QString::fromLatin1(id);
    p.triplanarMapping = triplanar;
    return p;
  }
  zvdx::Scene& scene() { return *app->core()->scene; }
  // Materials and BRDFs are added up, so that a leftover of either kind shows when the sum is
  // compared before and after an import.
  int materialRecords() {
    return scene().materialManager->materialCount() + scene().materialManager->brdfCount();
  }
  // A default Matrix is the identity, so this moves without turning.
  static ZUtils::Transform placedAt(float x, float y, float z) {
    return ZUtils::Transform(ZUtils::Matrix(), {x, y, z});
  }
  // Gives a copy of the recorded import formats, oldest first. With no scene-end record yet the
  // list is empty, so callers can compare sizes without a null check.
  std::vector<std::string> formats() {
    std::vector<std::string> out;
    if (const auto* end = app->telemetry()->sceneEndRecord())
      for (const std::string& f : end->imported_asset_format()) out.push_back(f);
    return out;
  }

  // Declared first and therefore destroyed last, after the members that may still refer to files
  // in it.
  testsupport::TempFolder folder;
  std::unique_ptr<testsupport::LogCapture> capture;
  std::string box, oakFile;
  // Not owned; null once useAgent has run.
  TestQuaselClient* client = nullptr;
  std::unique_ptr<QuaselAgentPackages> agent;
  std::vector<MessageRequest> asked;
};

// Compares a rotation column by column, m[c] being column c, and then the offset. Taking the array
// by reference with its size makes the compiler refuse anything but three columns.
void expectColumns(const ZUtils::Transform& t, const ZUtils::Vector (&columns)[3],
                   const ZUtils::Vector& offset) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(t.m[c][r], columns[c][r], 1e-6f) << "column " << c << " row " << r;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.offset[k], offset[k], 1e-5f) << "offset " << k;
}

// Each row sets the four import switches and the view camera's up axis, appends one file and
// compares with counts taken just before. With the placement at (10, 0, 0) the box's root lands at
// (10, -2, -1) when Z is up and at (10, 2, -3) when Y is up, so the correction depends on the
// axis. Without a placement the root stays at the origin.
TEST_F(AppendRoom, AppendedFilesFollowTheImportSwitchesStandOnThePlacementAndAreRecorded) {
  const ZUtils::Transform atTen = placedAt(10, 0, 0);
  struct Case {
    const char* label;
    bool switchesOn;
    const std::string* file;
    int upAxis;  // the view camera's: 1 Z up, 0 Y up
    const ZUtils::Transform* placement;
    bool appended;
    ZUtils::Vector rootOffset;
    int newCameras;
  };
  const Case cases[] = {
      {"nothing to import", false, &box, 1, &atTen, false, {}, 0},
      {"Z up stands on the point", true, &box, 1, &atTen, true, {10, -2, -1}, 0},
      {"Y up stands on the point", true, &box, 0, &atTen, true, {10, 2, -3}, 0},
      {"not placed", true, &box, 1, nullptr, true, {0, 0, 0}, 0},
      {"two cameras", true, &kTwoCameras, 1, nullptr, true, {0, 0, 0}, 2},
  };
  // The format checks below read the telemetry record, so recording has to be on before the first
  // append.
  app->telemetry()->enabled = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The four setters have one signature, which lets the braced list deduce a single
    // member-pointer type.
    for (auto set : {&AppProps::setImportLights, &AppProps::setImportMaterials, &AppProps::setImportGeometry,
                     &AppProps::setImportCameras})
      (app->appProps()->*set)(c.switchesOn);
    // Set before the append, since the up axis decides how the root is stood on the point.
    scene().currentCameraParams()->upAxis = c.upAxis;
    const size_t records = app->importedScenes.size();
    const int objects = scene().objects.recordCount();
    const size_t cameras = scene().cameras.size();
    const int slotCount = int(app->cameraSlots().size());
    const int steps = app->undoStack()->doneCount();
    const size_t formatsBefore = formats().size();
    // Dropping the earlier lines makes sure that the failure message found below belongs to this
    // row.
    capture->lines.clear();

    EXPECT_EQ(app->appendScene(c.file->c_str(), c.placement, true, false, nullptr), c.appended);
    // With the four switches off there is nothing to take. The refusal must be logged and leave
    // objects, records and formats as they were.
    if (!c.appended) {
      EXPECT_TRUE(capture->has("Failed to append scene \"" + *c.file + "\" !"));
      EXPECT_EQ(scene().objects.recordCount(), objects);
      EXPECT_EQ(app->importedScenes.size(), records);
      EXPECT_EQ(formats().size(), formatsBefore);
      continue;
    }
    // An assertion and not an expectation, because back() on an empty list would be undefined.
    ASSERT_EQ(app->importedScenes.size(), records + 1);
    const ImportedScene& r = app->importedScenes.back();
    EXPECT_STREQ(r.fileName.ptr(), c.file->c_str());
    // A missing placement is recorded as unplacedTransform(), so a record has a placement in
    // either case.
    const ZUtils::Transform given = c.placement ? *c.placement : unplacedTransform();
    EXPECT_TRUE(r.placement == given);
    // Four switches on set the four low bits: 1 + 2 + 4 + 8 = 15.
    EXPECT_EQ(r.partsFlags, 15);
    EXPECT_EQ(r.loopAnimation, app->appProps()->importWithLoopedAnimation());
    EXPECT_FALSE(r.quasel);
    EXPECT_GE(r.sceneId, 0);
    EXPECT_NE(r.sceneId, app->rootSceneId);
    ASSERT_GE(r.rootObject, 0);
    // The object carries the corrected offset while the record above keeps the placement as given,
    // for example (10, -2, -1) against (10, 0, 0).
    const ZUtils::Transform root = scene().objects.getTransform(r.rootObject);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(root.offset[k], c.rootOffset[k], 1e-5f) << k;
    // The root alone is selected, and no step was recorded for it.
    EXPECT_EQ(app->selectedObjects.size(), 1u);
    EXPECT_TRUE(app->selectedObjects.contains(r.rootObject));
    EXPECT_EQ(app->undoStack()->doneCount(), steps);
    EXPECT_GE(app->objectEntries().size(), size_t(scene().objects.recordCount()));
    const std::vector<std::string> f = formats();
    ASSERT_EQ(f.size(), formatsBefore + 1);
    // The rows hold pointers, so comparing addresses tells which file was used. The format is the
    // file's extension without its dot.
    EXPECT_EQ(f.back(), c.file == &box ? "zvscene" : "gltf");

    ASSERT_EQ(scene().cameras.size(), cameras + size_t(c.newCameras));
    ASSERT_EQ(int(app->cameraSlots().size()), slotCount + c.newCameras);
    if (c.newCameras == 0) continue;
    // Slots for the new scene cameras, grouped under the file's name.
    std::vector<int> indices;
    // Scene cameras are appended at the end, so an index at or above the old count marks a new
    // one. Slots that follow no scene camera have index -1 and drop out.
    for (const CameraConfig* slot : app->cameraSlots())
      if (slot->sceneCameraIndex >= int(cameras)) indices.push_back(slot->sceneCameraIndex);
    EXPECT_EQ(indices, (std::vector<int>{int(cameras), int(cameras) + 1}));
    const QVector<CameraGroupInfo> groups = app->cameraPanel().groupInfos();
    ASSERT_FALSE(groups.isEmpty());
    // The group's name is made from the file name without its extension: "Cameras.gltf" gives
    // "Cameras Cams".
    EXPECT_EQ(groups.back().name, QStringLiteral("Cameras Cams"));
    for (const CameraConfig* slot : app->cameraSlots())
      if (slot->sceneCameraIndex >= int(cameras)) EXPECT_EQ(slot->groupIndex, groups.back().groupIndex);
  }
}

// Passing a record makes appendScene replay it. The saved fields are read and kept, and just the
// root object and scene id are filled in for the new copy.
TEST_F(AppendRoom, AReplayedRecordKeepsWhatItSavedAndGetsANewRootAndScene) {
  ImportedScene record;
  record.fileName = box.c_str();
  record.placement = placedAt(10, 0, 0);
  record.partsFlags = ImportedScene::kGeometry;
  record.loopAnimation = true;
  record.savedSceneIndex = 4;
  record.rootName = "Box again";
  // The copy has to be taken before the call, since appendScene writes into the record it is
  // given.
  const ImportedScene before = record;
  // The import settings would take nothing: the record's parts hold.
  for (auto set : {&AppProps::setImportLights, &AppProps::setImportMaterials, &AppProps::setImportGeometry,
                   &AppProps::setImportCameras})
    (app->appProps()->*set)(false);
  const size_t records = app->importedScenes.size();
  ASSERT_TRUE(app->appendScene(box.c_str(), &record.placement, false, false, &record));
  // The caller's record is used in place, so the application adds none of its own to the list.
  EXPECT_EQ(app->importedScenes.size(), records);
  EXPECT_STREQ(record.fileName.ptr(), before.fileName.ptr());
  EXPECT_TRUE(record.placement == before.placement);
  EXPECT_EQ(record.partsFlags, before.partsFlags);
  EXPECT_EQ(record.loopAnimation, before.loopAnimation);
  EXPECT_EQ(record.savedSceneIndex, before.savedSceneIndex);
  EXPECT_STREQ(record.rootName.ptr(), before.rootName.ptr());
  EXPECT_FALSE(record.quasel);
  ASSERT_GE(record.rootObject, 0);
  EXPECT_GE(record.sceneId, 0);
  // The root takes the name saved in the record and not one from the file.
  EXPECT_STREQ(scene().objects.getName(record.rootObject).ptr(), "Box again");
}

// Materials are remembered by package id, with "T" added for the triplanar variant: "oak" and
// "oakT" are separate entries with separate indices. A second request for a remembered one
// succeeds without reaching the agent.
TEST_F(AppendRoom, AMaterialPackageIsImportedOncePerKeyAndItsTriplanarVariantApart) {
  useAgent();
  // A running total of the imports the agent has seen for oak, so the expected values below go 1,
  // 1, 2, 3.
  auto imports = [&] { return agent->importedRevisions("oak").size(); };
  const int materials = materialRecords();
  ASSERT_TRUE(app->importQuaselPackage(item("oak"), unplacedTransform(), true, false, nullptr, false));
  EXPECT_EQ(imports(), 1u);
  const int afterFirst = materialRecords();
  EXPECT_GT(afterFirst, materials);
  ASSERT_TRUE(app->quaselMaterials.contains(QStringLiteral("oak")));
  const int32_t oak = app->quaselMaterials.value(QStringLiteral("oak"));
  EXPECT_NE(oak, zvdx::kInvalidMaterialIndex);
  ASSERT_EQ(app->importedScenes.size(), 1u);
  // The request named no revision; the record gets the key with the one that was delivered.
  EXPECT_STREQ(app->importedScenes[0].fileName.ptr(), "oak:17");
  EXPECT_TRUE(app->importedScenes[0].quasel);
  EXPECT_FALSE(app->importedScenes[0].quaselTriplanar);
  // A material brings no scene parts, so no part bit is set, unlike the 15 of a full file import.
  EXPECT_EQ(app->importedScenes[0].partsFlags, 0);

  // Again: nothing asked, nothing created, nothing recorded.
  ASSERT_TRUE(app->importQuaselPackage(item("oak"), unplacedTransform(), true, false, nullptr, false));
  EXPECT_EQ(imports(), 1u);
  EXPECT_EQ(materialRecords(), afterFirst);
  EXPECT_EQ(app->importedScenes.size(), 1u);

  // Switched on after the first imports, so the list of formats checked below holds one entry,
  // from the triplanar import.
  app->telemetry()->enabled = true;
  ASSERT_TRUE(app->importQuaselPackage(item("oak", true), unplacedTransform(), true, false, nullptr, false));
  EXPECT_EQ(imports(), 2u);
  EXPECT_GT(materialRecords(), afterFirst);
  // The default is given because a plain lookup of a missing key would return 0, which could pass
  // for a real index.
  const int32_t triplanar = app->quaselMaterials.value(QStringLiteral("oakT"), zvdx::kInvalidMaterialIndex);
  ASSERT_NE(triplanar, zvdx::kInvalidMaterialIndex);
  EXPECT_NE(triplanar, oak);
  const zvdx::MaterialManager::MaterialEx* ex = scene().materialManager->getMaterial(triplanar);
  ASSERT_NE(ex, nullptr);
  // The name may hold a null pointer, and building a std::string from null is undefined.
  const std::string name = ex->sceneName.ptr() ? ex->sceneName.ptr() : "";
  // " [Triplanar]" has 12 characters, so the last 12 are compared. For a shorter name the start is
  // 0, since the unsigned subtraction would wrap around.
  EXPECT_EQ(name.substr(name.size() >= 12 ? name.size() - 12 : 0), " [Triplanar]") << name;
  const zvdx::MaterialManager::MaterialEx* plain = scene().materialManager->getMaterial(oak);
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->sceneName.ptr(), "Oak");
  ASSERT_EQ(app->importedScenes.size(), 2u);
  EXPECT_STREQ(app->importedScenes[1].fileName.ptr(), "oak:17");
  EXPECT_TRUE(app->importedScenes[1].quaselTriplanar);
  EXPECT_EQ(formats(), std::vector<std::string>{"quasel"});

  // A scene opened next has none of them: the package is imported anew.
  ASSERT_TRUE(app->openScene(QString::fromStdString(kStatesRoom), QString(), false, 0, 0));
  // The remembered indices point into the old scene's materials. If they outlived it, the next
  // request for oak would be answered with a stale index.
  EXPECT_TRUE(app->quaselMaterials.isEmpty());
  EXPECT_TRUE(app->importedScenes.empty());
  ASSERT_TRUE(app->importQuaselPackage(item("oak"), unplacedTransform(), true, false, nullptr, false));
  EXPECT_EQ(imports(), 3u);
  EXPECT_NE(app->quaselMaterials.value(QStringLiteral("oak"), zvdx::kInvalidMaterialIndex),
            zvdx::kInvalidMaterialIndex);
}

// A model also gets an entry in the material map, but with the invalid index. The entry must not
// count as a reusable material, so each request imports again and adds an object.
TEST_F(AppendRoom, AModelPackageIsAppendedEveryTimeAndTakesThePackagesPivot) {
  useAgent();
  QuaselAgentPackages::Package chair = QuaselAgentPackages::ready("Chair", "3D Models", 3, oakFile);
  // The package's origin becomes the root's pivot. The middle component is left alone and is
  // expected back as 0.
  chair.origin[0] = 0.5f;
  chair.origin[2] = 0.25f;
  // Lets the agent serve revision 9 beside the current 3, so that the pinned request below has
  // something to find.
  chair.olderRevisions = {9};
  agent->serve("chair", chair);
  QuaselImportUserParameters pinned = item("chair");
  pinned.revision = 9;
  struct Case {
    QuaselImportUserParameters params;
    const char* fileName;
  };
  for (const Case& c : {Case{item("chair"), "chair:3"}, Case{pinned, "chair:9"}}) {
    SCOPED_TRACE(c.fileName);
    const size_t imports = agent->importedRevisions("chair").size();
    ASSERT_TRUE(app->importQuaselPackage(c.params, unplacedTransform(), true, false, nullptr, false));
    EXPECT_EQ(agent->importedRevisions("chair").size(), imports + 1);
    ASSERT_TRUE(app->quaselMaterials.contains(QStringLiteral("chair")));
    EXPECT_EQ(app->quaselMaterials.value(QStringLiteral("chair")), zvdx::kInvalidMaterialIndex);
    // The newest record is this row's, since a model import adds one each time.
    const ImportedScene& r = app->importedScenes.back();
    EXPECT_STREQ(r.fileName.ptr(), c.fileName);
    ASSERT_GE(r.rootObject, 0);
    const ZUtils::Vector pivot = scene().objects.getPivot(r.rootObject);
    EXPECT_EQ(pivot.x, 0.5f);
    EXPECT_EQ(pivot.y, 0.0f);
    EXPECT_EQ(pivot.z, 0.25f);
    EXPECT_TRUE(app->selectedObjects.contains(r.rootObject));
  }
  EXPECT_EQ(app->importedScenes.size(), 2u);
}

// Covers splitting a key at the colon: "pkg:17" gives "pkg" and 17. With no colon, nothing after
// it or text that is no number, the revision is 0 and the id still loses the colon.
TEST_F(AppendRoom, PackageKeysGiveTheRevisionWhenTheItemHasNone) {
  const struct {
    const char* key;
    const char* id;
    unsigned revision;
  } cases[] = {{"pkg:17", "pkg", 17}, {"pkg", "pkg", 0}, {"pkg:", "pkg", 0}, {"pkg:x", "pkg", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    QString id;
    // Starts at a value that no row expects, so a parser that left the revision unwritten would be
    // noticed.
    unsigned revision = 99;
    parseQuaselPackageKey(QString::fromLatin1(c.key), &id, &revision);
    EXPECT_EQ(id, QString::fromLatin1(c.id));
    EXPECT_EQ(revision, c.revision);
  }
}

// This test stays on the test client, which has the oak's bytes at hand. The refusal therefore
// comes from the scene when it loads the material, and not from a failed delivery.
TEST_F(AppendRoom, DuringLiveLinkTheSceneRefusesThePackage) {
  scene().liveLink->distributedRenderer->active = true;
  const int materials = materialRecords();
  EXPECT_FALSE(app->importQuaselPackage(item("oak"), unplacedTransform(), true, false, nullptr, false));
  // Switched back before the checks, so that neither they nor the teardown run with the link
  // active.
  scene().liveLink->distributedRenderer->active = false;
  EXPECT_TRUE(capture->has("Error loading zvmat: "));
  EXPECT_TRUE(capture->has("Can't import zvmat asset while in Live Link"));
  EXPECT_EQ(materialRecords(), materials);
  EXPECT_TRUE(app->importedScenes.empty());
  // A failed import must not be remembered, or the next request for oak would be taken as already
  // done.
  EXPECT_FALSE(app->quaselMaterials.contains(QStringLiteral("oak")));
}

// A ceiling package is turned by 180 degrees about X, so Y and Z change sign. A wall package is
// also turned by half a turn: X goes to -X, Y to -Z and Z to -Y. With both tags the ceiling's turn
// is used, and without a placement the tags have no effect.
TEST_F(AppendRoom, WallAndCeilingPackagesAreTurnedAndTheRecordKeepsThePlacementAsked) {
  useAgent();
  const ZUtils::Transform asked(ZUtils::Matrix(), {1, 2, 3});
  struct Case {
    const char* label;
    bool wall, ceiling;
    const ZUtils::Transform* placement;
    ZUtils::Vector columns[3];
    ZUtils::Vector offset;
  };
  // Kept in a variable because the rows store pointers, and the address of a temporary would not
  // outlive the table.
  const ZUtils::Transform unplaced = unplacedTransform();
  const Case cases[] = {
      {"ceiling", false, true, &asked, {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {1, 2, 3}},
      {"wall", true, false, &asked, {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {1, 2, 3}},
      {"both tags: ceiling", true, true, &asked, {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {1, 2, 3}},
      {"no tag", false, false, &asked, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 2, 3}},
      {"ceiling not placed", false, true, &unplaced, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Serving the same id again replaces the package for this row. Models are imported on each
    // request, so the new tags take effect.
    QuaselAgentPackages::Package chair = QuaselAgentPackages::ready("Chair", "3D Models", 3, oakFile);
    chair.wall = c.wall;
    chair.ceiling = c.ceiling;
    agent->serve("chair", chair);
    ASSERT_TRUE(app->importQuaselPackage(item("chair"), *c.placement, true, false, nullptr, false));
    const ImportedScene& r = app->importedScenes.back();
    ASSERT_GE(r.rootObject, 0);
    expectColumns(scene().objects.getTransform(r.rootObject), c.columns, c.offset);
    // The record holds the placement without the turn; the turned columns are found on the object.
    EXPECT_TRUE(r.placement == *c.placement);
  }
}

TEST_F(AppendRoom, TheImportCommandRefusesDuringLiveLinkAndReportsAFailingClient) {
  // Through the client's signal from another thread: queued onto this one.
  app->liveLinkState().state = 2;
  // Joining makes sure the signal has been emitted, and processEvents then delivers the queued
  // call on this thread. Without it the checks below would run before the handler.
  std::thread([this] { emit client->requestImport(item("oak")); }).join();
  QCoreApplication::processEvents();
  // The refusal comes before the client is asked.
  EXPECT_EQ(client->imports, 0);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Quasel import forbidden"));
  EXPECT_EQ(asked[0].text, QStringLiteral("Importing Quasel assets is not possible while in Live Link"));
  EXPECT_EQ(asked[0].kind, int(kMessageWarning));
  EXPECT_TRUE(app->importedScenes.empty());

  app->liveLinkState().state = 0;
  asked.clear();
  // The test client has no package under this id. The request does reach it, so the count goes to
  // 1, and the failure is both logged and shown with the id.
  app->onImportQuaselPackage(item("missing"));
  EXPECT_EQ(client->imports, 1);
  EXPECT_TRUE(capture->has("Importing Quasel package \"missing\" not possible"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Failed to import Quasel asset"));
  EXPECT_EQ(
      asked[0].text,
      QStringLiteral("Failed to import Quasel asset!\nLook for more information in the log.\n\nID: missing"));

  asked.clear();
  // After a failure the command still works, and a successful import shows no message.
  app->onImportQuaselPackage(item("oak"));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(app->importedScenes.size(), 1u);
}

// Options are taken when they are real booleans: the text "true" and the number 1 leave them off.
// The result tells whether a usable id was found, and an option can still be set when it is false,
// as the row with the number 17 shows. One key in two sibling objects is no duplicate.
TEST(QuaselImportParameters, TheIdAndTheBooleanOptionsAreTaken) {
  const struct {
    const char* json;
    bool ok;
    const char* id;
    bool triplanar, realWorldScale;
  } cases[] = {
      {R"({"id": "abc"})", true, "abc", false, false},
      {R"({"id": "abc", "options": {"triplanarMapping": true, "realWorldScale": true}})", true, "abc", true,
       true},
      {R"({"id": "abc", "options": [true]})", true, "abc", false, false},
      {R"({"id": "abc", "options": {"triplanarMapping": "true", "realWorldScale": 1}})", true, "abc", false,
       false},
      {"{}", false, "", false, false},
      {R"({"id": 17, "options": {"triplanarMapping": true}})", false, "", true, false},
      {"not json", false, "", false, false},
      {"", false, "", false, false},
      // A key named twice, at any depth, is refused before Qt reads the text.
      {R"({"id": "abc", "id": "abd"})", false, "", false, false},
      {R"({"a": {"x": 1}, "a": 1, "id": "abc"})", false, "", false, false},
      {R"({"id": "abc", "options": {"triplanarMapping": true, "triplanarMapping": true}})", false, "", false,
       false},
      {R"({"id": "abc", "options": [{"k": 1}, {"k": 2}]})", true, "abc", false, false},
      {R"({"id": "abc", "big": 1e308, "deep": [[[[{"k": 1}]]]]})", true, "abc", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    QuaselImportUserParameters out;
    // Old values in the output show that parsing resets it, even when it fails.
    out.packageId = QStringLiteral("stale");
    out.revision = 5;
    EXPECT_EQ(parseQuaselImportParameters(QString::fromUtf8(c.json), out), c.ok);
    EXPECT_EQ(out.packageId, QString::fromLatin1(c.id));
    EXPECT_EQ(out.revision, 0u);
    EXPECT_EQ(out.triplanarMapping, c.triplanar);
    EXPECT_EQ(out.realWorldScale, c.realWorldScale);
  }
}

TEST_F(AppendRoom, TheBrowserAddressFollowsTheCertificateAndItsUseIsCountedWithTelemetry) {
  client->states[QStringLiteral("oak")] = QuaselImportResult::kMaterial;
  client->states[QStringLiteral("chair")] = 3;
  EXPECT_TRUE(app->isQuaselItemAvailable(QStringLiteral("oak")));
  EXPECT_FALSE(app->isQuaselItemAvailable(QStringLiteral("chair")));

  QCoreApplication* application = QCoreApplication::instance();
  // The property sits on the application object that the whole test process shares, so it is put
  // back afterwards. If it was unset, the saved variant is invalid, and setting that removes the
  // property again.
  const QVariant saved = application->property("quasel_cert_exception_failed");
  application->setProperty("quasel_cert_exception_failed", true);
  EXPECT_EQ(app->quaselBrowserUrl(), QUrl(client->browserUrl()));
  EXPECT_EQ(app->quaselBrowserUrl().scheme(), QStringLiteral("http"));
  application->setProperty("quasel_cert_exception_failed", false);
  EXPECT_EQ(app->quaselBrowserUrl(), QUrl(client->secureBrowserUrl()));
  EXPECT_EQ(app->quaselBrowserUrl().scheme(), QStringLiteral("https"));
  application->setProperty("quasel_cert_exception_failed", saved);

  app->telemetry()->enabled = false;
  app->onQuaselBrowser(Qt::LeftDockWidgetArea);
  const auto* features = app->telemetry()->featuresUsedRecord();
  // With telemetry off, either no record exists or its flag is unset; both are accepted.
  EXPECT_TRUE(!features || !features->quasel_browser_used());
  app->telemetry()->enabled = true;
  app->onQuaselBrowser(Qt::BottomDockWidgetArea);
  // Fetched again, because the record may not have existed at the first call.
  features = app->telemetry()->featuresUsedRecord();
  ASSERT_NE(features, nullptr);
  EXPECT_TRUE(features->quasel_browser_used());
  EXPECT_EQ(features->quasel_browser_area(), uint32_t(Qt::BottomDockWidgetArea));
}

class HostProgramCheck : public StartedAppTest {};

// No host program runs here under a name of its own: a host connected over
// the live link (version 1 or 2) is the running host application.
TEST_F(HostProgramCheck, AConnectedLiveLinkHostIsTheRunningHostApplication) {
  make();
  for (int state : {2, 3}) {
    app->liveLinkState().state = state;
    EXPECT_TRUE(app->isHostApplicationRunning()) << state;
  }
  for (int state : {0, 1}) {
    app->liveLinkState().state = state;
    EXPECT_FALSE(app->isHostApplicationRunning()) << state;
  }

  // Request handlers ask at once.
  app->liveLinkState().state = 2;
  // Eight threads with five calls each must give 8 * 5 = 40 positive answers. The counter is
  // atomic because they add to it at the same time, and the state is set before they start.
  std::atomic<int> yes{0};
  std::vector<std::thread> handlers;
  for (int t = 0; t < 8; ++t)
    handlers.emplace_back([&] {
      for (int k = 0; k < 5; ++k) yes += app->isHostApplicationRunning();
    });
  // Joined before the total is read and before the locals captured by reference go out of scope.
  for (std::thread& t : handlers) t.join();
  EXPECT_EQ(yes.load(), 40);
}

}  // namespace
}  // namespace apptest
