// Asset-library packages imported into the loaded room through the real
// client, served by the substitute agent on 127.0.0.1, and a project whose
// package is downloaded before its replay imports it; the user-information
// check is a cpp-httplib server that says a user is signed in.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/network/quasel_client_impl.h"
#include "app/network/quasel_test_agent.h"
#include "app/shell/room_app.h"
#include "app/shell/test_quasel_client.h"
#include "app/shell/tovira_message.h"
#include "support/temp_folder.h"
#include "zvdx/materials/material_manager.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// Drives package imports through the real client against an in-process agent. SetUp copies a
// sample room into a temporary folder, starts the application on it, registers one material and
// one model package with the agent, and then gives the application a client whose settings name
// the agent's target and the port of a small HTTP server. The tests import by package identifier
// and read the outcome from the application's tables, from the scene and from the calls the agent
// recorded. The client depends on both servers, so it is made after them and goes before them.
constexpr char kOak[] = "7d1c2f30-9a44-4b7e-8c55-0f1e2d3c4b5a";
constexpr char kChair[] = "2a9e4c61-5b30-4f2d-9e18-6c7b8a9d0e1f";

class PackagesRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    userInfo.Get("/api/v1/userinfo", [](const httplib::Request&, httplib::Response& response) {
      response.status = 200;
      response.set_content("{}", "application/json");
    });
    // Binding is split from listening: the port the system picked is known here, on the test's
    // thread, and connections can queue before the listener thread runs.
    userInfoPort = userInfo.bind_to_any_port("127.0.0.1");
    ASSERT_GT(userInfoPort, 0);
    listener = std::thread([this] { userInfo.listen_after_bind(); });
    // Every message box is answered at once and its title kept: Yes to the download question, Ok
    // to anything else. No test waits on a dialog, and a test can compare which questions came up.
    setMessageAnswerer([this](MessageRequest& r) {
      asked.push_back(r.title.toStdString());
      return r.title == QLatin1String("Download missing Quasel packages?") ? QMessageBox::Yes : QMessageBox::Ok;
    });
    // The room is copied, so that a project can be saved beside it.
    const std::string t = folder.path();
    const std::filesystem::path sample = std::filesystem::path(kStatesRoom).parent_path();
    for (const char* name : {"room.zvscene", "room_geometry.zvscene", "room_materials.zvscene"})
      std::filesystem::copy_file(sample / name, std::filesystem::path(t) / name);
    ASSERT_NO_FATAL_FAILURE(startWithRoom(t + "/room.zvscene"));
    // Both packages resolve their material to this one file, so it has to exist before the first
    // import.
    std::ofstream(t + "/oak.zvmat") << kOakMaterial;
    agent = std::make_unique<QuaselTestAgent>(QuaselTestAgent::State{});
    ASSERT_GT(agent->port, 0);
    agent->setPackage(kOak, package("Oak", "Materials", 17, t));
    QuaselTestAgent::PackageEntry chair = package("Chair", "3D Models", 3, t);
    // The origin is (0.5, 0, 0.25): y is left unset and a protobuf number then reads as 0. Both
    // set values are exact in binary, which lets the pivot test compare floats for equality.
    cv::PlacementInfo placement;
    placement.mutable_origin()->set_x(0.5);
    placement.mutable_origin()->set_z(0.25);
    placement.mutable_up_direction()->set_y(1);
    chair.placement = placement;
    agent->setPackage(kChair, chair);
    settings.endpoints.grpcTarget = agent->target();
    settings.endpoints.userInfoPort = userInfoPort;
    app->setQuaselClient(std::make_unique<QuaselClientImpl>(settings));
  }
  void TearDown() override {
    // The answerer captures the fixture, so it is taken out before the fixture's members go.
    setMessageAnswerer(nullptr);
    setQuaselServiceRunningForTests(-1);
    // The client goes with the application, before the agent.
    RoomAppTest::TearDown();
    agent.reset();
    // stop() makes listen_after_bind() return, which is what lets the join finish. A std::thread
    // destroyed while still joinable would terminate the process.
    userInfo.stop();
    if (listener.joinable()) listener.join();
  }
  // A ready package whose one representation brings the oak material.
  static QuaselTestAgent::PackageEntry package(const char* name, const char* tag, uint32_t revision,
                                               const std::string& folder) {
    QuaselTestAgent::PackageEntry entry;
    entry.package.set_availability(cv::Package::PACKAGE_AVAILABILITY_STATUS_READY_TO_IMPORT);
    entry.package.mutable_details()->set_name(name);
    entry.package.mutable_details()->mutable_current_revision()->set_number(revision);
    entry.package.mutable_details()->add_tags()->mutable_presentation()->set_label(tag);
    cv::Representation r;
    r.set_id("r1");
    r.add_targets(cv::Representation::TARGET_3D_HIGH);
    r.mutable_material()->mutable_file()->set_path("oak.zvmat");
    // Filed under the same number as the current revision set above, so that the revision the
    // package announces has a representation.
    entry.representations[revision] = {r};
    cv::FilePath path;
    // The token repeats the path named by the representation's material; this entry ties that
    // relative name to the real file in the folder.
    path.set_token("oak.zvmat");
    path.set_absolute(folder + "/oak.zvmat");
    path.set_resolved(true);
    entry.paths = std::vector<cv::FilePath>{path};
    return entry;
  }
  static QuaselImportUserParameters item(const char* id) {
    QuaselImportUserParameters p;
    p.packageId = QString::fromLatin1(id);
    return p;
  }
  zvdx::Scene& scene() { return *app->core()->scene; }
  // Materials and BRDFs are added up because an import may create records of both; a repeated
  // import that added either would raise the sum.
  int materialRecords() {
    return scene().materialManager->materialCount() + scene().materialManager->brdfCount();
  }

  testsupport::TempFolder folder;
  // Kept after SetUp so that a test can make a second client on the same endpoints.
  QuaselClientSettings settings;
  std::unique_ptr<QuaselTestAgent> agent;
  httplib::Server userInfo;
  int userInfoPort = 0;
  std::thread listener;
  std::vector<std::string> asked;
};

TEST_F(PackagesRoom, AMaterialPackageImportedTwiceMakesOneMaterial) {
  const int before = materialRecords();
  ASSERT_TRUE(app->importQuaselPackage(item(kOak), unplacedTransform(), true, false, nullptr, false));
  const int afterFirst = materialRecords();
  EXPECT_GT(afterFirst, before);
  // An identifier that is not in the table gives the invalid index, so the next assertion also
  // catches a missing entry.
  const int32_t oak = app->quaselMaterials.value(QString::fromLatin1(kOak), zvdx::kInvalidMaterialIndex);
  ASSERT_NE(oak, zvdx::kInvalidMaterialIndex);
  const zvdx::MaterialManager::MaterialEx* ex = scene().materialManager->getMaterial(oak);
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(ex->sceneName.ptr(), "Oak");
  ASSERT_EQ(app->importedScenes.size(), 1u);
  // The file name of an imported package is its identifier, a colon and the revision number.
  EXPECT_EQ(std::string(app->importedScenes[0].fileName.ptr()), std::string(kOak) + ":17");

  ASSERT_TRUE(app->importQuaselPackage(item(kOak), unplacedTransform(), true, false, nullptr, false));
  EXPECT_EQ(materialRecords(), afterFirst);
  EXPECT_EQ(app->importedScenes.size(), 1u);
  EXPECT_EQ(agent->representationQueries().size(), 1u) << "the second import asks the agent nothing";
}

TEST_F(PackagesRoom, AModelPackageIsAppendedWithThePlacementsOriginAsPivot) {
  // A model is appended anew by each import, unlike a material: the list holds one scene after the
  // first round and two after the second, each with its own root object.
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(app->importQuaselPackage(item(kChair), unplacedTransform(), true, false, nullptr, false));
    ASSERT_EQ(app->importedScenes.size(), size_t(i));
    const ImportedScene& r = app->importedScenes.back();
    EXPECT_EQ(std::string(r.fileName.ptr()), std::string(kChair) + ":3");
    ASSERT_GE(r.rootObject, 0);
    const ZUtils::Vector pivot = scene().objects.getPivot(r.rootObject);
    EXPECT_EQ(pivot.x, 0.5f);
    EXPECT_EQ(pivot.y, 0.0f);
    EXPECT_EQ(pivot.z, 0.25f);
  }
}

TEST_F(PackagesRoom, AMissingPackageIsDownloadedThroughTheAgentBeforeTheReplayImportsIt) {
  // This import is what the saved project records, and so what opening it replays.
  ASSERT_TRUE(app->importQuaselPackage(item(kOak), unplacedTransform(), true, false, nullptr, false));
  const std::string project = folder.path() + "/download.solvane";
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(project)));

  // Now the package is not on this machine: it must be downloaded first.
  QuaselTestAgent::PackageEntry oak = package("Oak", "Materials", 17, folder.path());
  // Same identifier and revision as in SetUp; only the availability and the size differ, so the
  // replay can still find what it recorded.
  oak.package.set_availability(cv::Package::PACKAGE_AVAILABILITY_STATUS_READY_TO_DOWNLOAD);
  oak.package.mutable_details()->set_size(3500000);
  agent->setPackage(kOak, oak);
  agent->finishDownloads(true);
  setQuaselServiceRunningForTests(1);
  // Drops titles from the import and the save, leaving only what opening the project asks.
  asked.clear();
  ASSERT_TRUE(app->onFileOpenConfig(QString::fromStdString(project), true));

  EXPECT_EQ(asked, std::vector<std::string>{"Download missing Quasel packages?"});
  const auto downloads = agent->downloads();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].id(), kOak);
  EXPECT_EQ(downloads[0].revision_number(), 17u);
  ASSERT_EQ(app->importedScenes.size(), 1u);
  EXPECT_EQ(std::string(app->importedScenes[0].fileName.ptr()), std::string(kOak) + ":17");
  EXPECT_NE(app->quaselMaterials.value(QString::fromLatin1(kOak), zvdx::kInvalidMaterialIndex),
            zvdx::kInvalidMaterialIndex);
}

// The client reads the switch when it is made; the copy goes to the
// temporary folder whatever the package's name holds.
TEST_F(PackagesRoom, TheDebugSwitchLeavesTheDocumentInTheTemporaryFolder) {
  // The folder sits inside the test's own folder, so a name that climbed out through ".." would
  // land where the last checks look.
  const std::string temp = folder.path() + "/tmp";
  std::filesystem::create_directories(temp);
  const QByteArray oldTemp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QByteArray::fromStdString(temp));
  qputenv("ZVDX_DEBUG_QUASEL_ZVMAT", "1");
  app->setQuaselClient(std::make_unique<QuaselClientImpl>(settings));
  qunsetenv("ZVDX_DEBUG_QUASEL_ZVMAT");
  // A space and a slash each become an underscore while dots stay: "../x" gives
  // "solvane_.._x.zvmat", a plain file name that no longer names a parent folder.
  const struct {
    const char* id;
    const char* name;
    const char* file;
  } cases[] = {{"wooden-chair", "Wooden Chair", "solvane_Wooden_Chair.zvmat"}, {"dots", "../x", "solvane_.._x.zvmat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent->setPackage(c.id, package(c.name, "Materials", 17, folder.path()));
    ASSERT_TRUE(app->importQuaselPackage(item(c.id), unplacedTransform(), true, false, nullptr, false));
    EXPECT_NE(app->quaselMaterials.value(QString::fromLatin1(c.id), zvdx::kInvalidMaterialIndex),
              zvdx::kInvalidMaterialIndex);
    std::ifstream copy(temp + "/" + c.file, std::ios::binary);
    ASSERT_TRUE(copy.good());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    // The whole document: the units block, then the material's content.
    EXPECT_EQ(text.rfind("<zvmat>", 0), 0u) << text;
    EXPECT_NE(text.find("SettingsUnitsInfo"), std::string::npos) << text;
    const std::string material = kOakMaterial;
    // 7 is the length of "<zvmat>". For "<zvmat>ab</zvmat>" the tags start at 0 and 9, so
    // substr(7, 9 - 0 - 7) yields "ab".
    const std::string inner = material.substr(material.find("<zvmat>") + 7,
                                              material.rfind("</zvmat>") - material.find("<zvmat>") - 7);
    EXPECT_NE(text.find(inner), std::string::npos) << text;
  }
  // One file per case and nothing else in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp), std::filesystem::directory_iterator()), 2);
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/x.zvmat"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/solvane_x.zvmat"));
  // A null QByteArray means the variable was not set at all, which is different from set but
  // empty, so it is unset again instead of being given an empty value.
  if (oldTemp.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", oldTemp);
}

}  // namespace
}  // namespace apptest
