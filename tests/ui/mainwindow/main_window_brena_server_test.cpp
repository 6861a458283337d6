// Shared sessions from the window's form with the program's own client
// against the Python session server: a create (the upload of the loaded
// room, the info dialog with the join address, the first rendering
// milestone as the server hears it) and a join (the session's scene with
// its project, and the viewer's edits going back).
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/tovira_brena_session_dialogs.h"
#include "app/jobs/tovira_tasks.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "livelink/cache_root_fixture.h"
#include "livelink/live_link2_manager.h"
#include "livelink/live_link_brena_controller.h"
#include "main_window_fixture.h"
#include "support/brena_mock_server.h"
#include "support/change_buffer.h"
#include "support/log_capture.h"
#include "support/qt_settle.h"
#include "support/temp_folder.h"
#include "ui_mainwindow_test_paths.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_brena.h"
#include "zvdx/scene/live_link_services.h"

namespace apptest {
namespace {

using testsupport::BrenaMockServer;

// Pictures of the info dialog and the published thumbnail, to look at.
const QString kPictureDir = QString::fromStdString(
    (std::filesystem::path(SOLVANE_MAIN_WINDOW_PICTURE).parent_path() / "brena_session").string());

class BrenaServerWindowApp : public ProgramWindowAppTest {
 protected:
  void SetUp() override {
    ProgramWindowAppTest::SetUp();
    // The live-link manager and the session client the program installs,
    // for this test's application alone.
    zvdx::installLiveLinkFactory();
    zvdx::installBrenaSessionFactory();
    ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(900, 600)));
    zvdx::setLiveLink2Factory(nullptr);
    zvdx::setBrenaSessionFactory(nullptr);
    services = app->liveLinkServices();
    ASSERT_NE(services, nullptr);
    client = dynamic_cast<zvdx::LiveLinkBrenaController*>(services->brenaController.get());
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    zvdx::setLiveLink2Factory(nullptr);
    zvdx::setBrenaSessionFactory(nullptr);
    if (client) client->destroySession();
    ProgramWindowAppTest::TearDown();
  }

  zvdx::LiveLinkServices* services = nullptr;
  zvdx::LiveLinkBrenaController* client = nullptr;
};

// With thumbnail settings the milestone publishes a thumbnail of that size
// as a view point; without them the server hears that rendering started.
TEST_F(BrenaServerWindowApp, ACreateFromTheFormShowsTheJoinAddressAndTheServerHearsTheFirstMilestone) {
  const struct {
    int width, height;
    int milestoneType;  // what the server receives at the milestone
  } cases[] = {{160, 90, 11010}, {0, 0, 11009}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    testsupport::TempFolder folder;
    BrenaMockServer server(folder);
    ASSERT_EQ(server.prepare(), "");
    client->setCaFile(ZUtils::CharString(server.cert.c_str()));
    const std::string join = "localhost:20800/brena/room";
    const std::string settings = " settings { thumb_width: " + std::to_string(c.width) +
                                 " thumb_height: " + std::to_string(c.height) + " thumb_format: \\\"PNG\\\" }";
    const std::string script =
        R"([{"expect": 11000}, {"send": 11003, "message": "MsgSessionResponse", "text": "result: 0"},
            {"expect": 11004}, {"ack_assets": true},
            {"send": 11003, "message": "MsgSessionResponse", "text": "result: 1 response: \")" +
        join + R"(\")" + settings + R"("}, {"expect": )" + std::to_string(c.milestoneType) +
        R"(, "skip": [11007]}, {"expect": 11002, "skip": [11007]}, {"expect_eof": true}])";
    ASSERT_TRUE(server.start(script)) << server.output();

    QString shownAddress;
    int infoDialogs = 0;
    setMessageAnswerer([&](MessageRequest& r) {
      asked.push_back(r);
      if (auto* info = qobject_cast<ToviraBrenaSessionInfoDialog*>(r.modal)) {
        ++infoDialogs;
        shownAddress = info->urlEdit->text();
        info->show();
        std::filesystem::create_directories(kPictureDir.toStdString());
        EXPECT_TRUE(info->grab().save(kPictureDir + QStringLiteral("/info_dialog.png")));
        return QMessageBox::Cancel;
      }
      return QMessageBox::Yes;
    });
    window().openBrenaSession();
    ToviraNewBrenaSessionDialog* form = window().newBrenaSessionDialog();
    ASSERT_NE(form, nullptr);
    QTest::mouseClick(form->createRadio, Qt::LeftButton);
    form->addressEdit->setText(QString::fromStdString(server.address()));
    form->nicknameEdit->setText(QStringLiteral("ann"));
    QTest::mouseClick(form->startButton, Qt::LeftButton);
    ASSERT_TRUE(testsupport::untilHandled([&] { return infoDialogs == 1; }, testsupport::kProcessStartSeconds))
        << server.output();
    EXPECT_EQ(shownAddress.toStdString(), join);
    EXPECT_EQ(client->getState(), zvdx::IBrenaSessionControl::kSessionReady);

    // The idle tick renders the room until the milestone reaches the server
    // (the main camera's moves go there too).
    app->brenaSessionThumbnailSize = QSize();
    ASSERT_TRUE(testsupport::untilHandled(
        [&] {
          if (!tickFrames(1)) return false;
          return !BrenaMockServer::messagesOf(server.records(), c.milestoneType).empty();
        },
        testsupport::kProcessStartSeconds))
        << server.output();
    EXPECT_FALSE(app->brenaMilestonePending);
    const auto all = server.records();
    const auto upload = BrenaMockServer::messagesOf(all, 11004);
    ASSERT_EQ(upload.size(), 1u);
    ASSERT_TRUE((*upload[0])["files"].HasMember("100")) << "the exported room";
    EXPECT_STREQ((*upload[0])["files"]["100"]["name"].GetString(), "room.zvscene") << "no folders of this machine";
    EXPECT_STREQ((*upload[0])["fields"]["scene_name"].GetString(), "room.zvscene");
    EXPECT_EQ(BrenaMockServer::messagesOf(all, 11005).size(),
              size_t((*upload[0])["fields"].HasMember("asset_count") ? (*upload[0])["fields"]["asset_count"].GetInt()
                                                                       : 0));
    if (c.width > 0) {
      EXPECT_EQ(app->brenaSessionThumbnailSize, QSize(c.width, c.height));
      const auto viewPoints = BrenaMockServer::messagesOf(all, 11010);
      ASSERT_EQ(viewPoints.size(), 1u);
      ASSERT_TRUE((*viewPoints[0])["memory_files"].HasMember("105"));
      const QImage published((*viewPoints[0])["memory_files"]["105"].GetString());
      EXPECT_EQ(published.size(), QSize(c.width, c.height));
      EXPECT_TRUE(published.save(kPictureDir + QStringLiteral("/milestone_thumbnail.png")));
    } else {
      EXPECT_TRUE(BrenaMockServer::messagesOf(all, 11010).empty());
    }

    // The user ends the session: the server hears DestroySession.
    EXPECT_TRUE(app->onDestroyBrenaSession());
    EXPECT_EQ(server.exitCode(), 0) << server.output();
    EXPECT_EQ(client->getState(), zvdx::IBrenaSessionControl::kEnded);
  }
}

// A join from the command line has no form to answer it: how it ended is
// told in the status bar and the log, a refused certificate as much as a
// session joined.
TEST_F(BrenaServerWindowApp, AJoinsOutcomeIsToldInTheStatusBarAndTheLog) {
  const struct {
    bool trusted;
    const char* status;  // the status bar's message begins so
    int level;
    const char* logged;
  } cases[] = {
      {false, "Shared session failed: ", 8, "Shared session failed: "},
      {true, "Joined the shared session ", 2, "Joined the shared session localhost:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted ? "trusted" : "untrusted");
    testsupport::TempFolder folder;
    BrenaMockServer server(folder);
    ASSERT_EQ(server.prepare(), "");
    ASSERT_TRUE(server.start(R"([{"expect": 11001}, {"send": 11003, "message": "MsgSessionResponse", "text": "result: 1"},
                                 {"receive_all": true}])"))
        << server.output();
    // Without the test server's authority the system's store alone judges it.
    client->setCaFile(ZUtils::CharString(c.trusted ? server.cert.c_str() : ""));
    const testsupport::LogCapture log;
    auto join = std::make_shared<JoinBrenaSessionTaskInfo>();
    join->url = QString::fromStdString(server.address("/brena/abc"));
    join->nickname = QStringLiteral("ann");
    app->queueTask(join);
    const int wanted = c.trusted ? zvdx::IBrenaSessionControl::kJoined : zvdx::IBrenaSessionControl::kFailed;
    ASSERT_TRUE(testsupport::untilHandled(
        [&] {
          app->onIdleTick();
          return client->getState() == wanted &&
                 window().statusMessage().startsWith(QString::fromLatin1(c.status));
        },
        testsupport::kProcessStartSeconds))
        << client->getState() << " " << window().statusMessage().toStdString() << server.output();
    bool logged = false;
    for (const auto& [level, text] : log.snapshot())
      logged = logged || (level == c.level && text.find(c.logged) != std::string::npos);
    EXPECT_TRUE(logged);
    client->destroySession();
  }
}

// A joined session's scene comes as a live-link job of the server's: the
// idle tick loads it with the project file the session names, and from then
// on (not before) the viewer's edits reach the server.
TEST_F(BrenaServerWindowApp, AJoinedSessionsSceneAppliesItsProjectAndTheViewersEditsReachTheServer) {
  livelink2test::CacheRootEnv cache;
  std::filesystem::create_directories(cache.root);
  cache.setCacheRoot(cache.root);
  // A project of the room with a field of view no load sets by itself.
  app->sceneProps()->setCamFov(52.0);
  std::filesystem::create_directories(cache.temp / "host");
  const std::string project = cache.temp / "host/room.solvane";
  ASSERT_TRUE(app->saveConfig(QString::fromStdString(project), false, false, true));
  app->sceneProps()->setCamFov(61.0);
  const std::string stream = cache.temp / "stream.bin";
  const std::vector<uint8_t> bytes = testsupport::ChangeBuffer(1).complete().bytes();
  std::ofstream(stream, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

  testsupport::TempFolder folder;
  BrenaMockServer server(folder);
  ASSERT_EQ(server.prepare(), "");
  const std::string sample = std::filesystem::path(kStatesRoom).parent_path().string();
  const auto file = [](int id, const std::string& name, const std::string& path) {
    return "[" + std::to_string(id) + ", 1, \"" + name + "\", \"" + path + "\"]";
  };
  const std::string files = file(1, "room.zvscene", kStatesRoom) + ", " +
                            file(2, "room_geometry.zvscene", sample + "/room_geometry.zvscene") + ", " +
                            file(3, "room_materials.zvscene", sample + "/room_materials.zvscene") + ", " +
                            file(4, "room.solvane", project);
  const std::string script =
      R"([{"expect": 11001}, {"send": 11003, "message": "MsgSessionResponse", "text": "result: 1"},
          {"send": 10000, "message": "MsgBeginLiveLinkJob", "conversation": "new",
           "text": "host_capabilities: [true, true, true, true] scene_full_path: \"/host/room.zvscene\" scene_file_stat_1: 1 scene_file_stat_2: 2"},
          {"expect": 10001, "skip": [11007]},
          {"send": 10002, "message": "MsgBeginRendering", "conversation": "job",
           "text": "scene_filename: \"room.zvscene\" scene_source: 1 scene_stream_attached: true solvane_filename: \"room.solvane\"",
           "memory": [[102, ")" +
      stream + R"("]], "files": [)" + files + R"(]},
          {"receive_all": true}])";
  ASSERT_TRUE(server.start(script)) << server.output();
  client->setCaFile(ZUtils::CharString(server.cert.c_str()));

  window().openBrenaSession();
  ToviraNewBrenaSessionDialog* form = window().newBrenaSessionDialog();
  ASSERT_NE(form, nullptr);
  QTest::mouseClick(form->joinRadio, Qt::LeftButton);
  form->addressEdit->setText(QString::fromStdString(server.address("/brena/abc")));
  form->nicknameEdit->setText(QStringLiteral("ann"));
  QTest::mouseClick(form->startButton, Qt::LeftButton);
  ASSERT_TRUE(testsupport::untilHandled([&] { return client->getState() == zvdx::IBrenaSessionControl::kJoined; },
                                        testsupport::kProcessStartSeconds))
      << server.output();

  // The job's scene is complete; an edit made before it is loaded goes nowhere.
  zvdx::ToviraZorvDistributedRenderer* endpoint = services->distributedRenderer.get();
  const auto pending = [&] {
    const zvdx::LiveLinkLockHold hold(services);
    return endpoint->hasPendingChanges();
  };
  ASSERT_TRUE(testsupport::waitUntil(pending, testsupport::kProcessStartSeconds)) << server.output();
  app->onSubStateChange(QStringLiteral("before the load"), 0);
  app->onIdleTick();
  EXPECT_TRUE(app->core()->scene->liveLinkSceneLoaded);
  EXPECT_FALSE(pending());
  // A load sets 75 degrees before it applies a project.
  EXPECT_EQ(app->sceneProps()->camFov(), 52.0) << "the session's project applied";
  EXPECT_EQ(client->getState(), zvdx::IBrenaSessionControl::kJoined);

  app->onSubStateChange(QStringLiteral("after the load"), 0);
  const auto subStates = [&] {
    std::vector<std::string> names;
    const auto all = server.records();
    for (const auto* r : BrenaMockServer::messagesOf(all, 10009))
      names.push_back((*r)["fields"]["property"]["prop_name"].GetString());
    return names;
  };
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        for (const std::string& n : subStates())
          if (n == "after the load") return true;
        return false;
      },
      testsupport::kProcessStartSeconds))
      << server.output();
  for (const std::string& n : subStates()) EXPECT_NE(n, "before the load");
  // The session's scene reaches its first milestone; without thumbnail
  // settings the server hears that rendering started.
  ASSERT_TRUE(testsupport::untilHandled(
      [&] {
        if (!tickFrames(1)) return false;
        const auto all = server.records();
        return !BrenaMockServer::messagesOf(all, 11009).empty();
      },
      testsupport::kProcessStartSeconds))
      << server.output();

  // A participant ends its side: the connection closes, no DestroySession.
  client->destroySession();
  EXPECT_EQ(server.exitCode(), 0) << server.output();
  EXPECT_TRUE(BrenaMockServer::messagesOf(server.records(), 11002).empty());
}

}  // namespace
}  // namespace apptest
