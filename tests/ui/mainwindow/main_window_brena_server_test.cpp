// A shared session created from the window's form with the program's own
// client against the Python session server: the upload of the loaded room,
// the info dialog with the join address, and the first rendering milestone
// as the server hears it.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <string>

#include "app/dialogs/tovira_brena_session_dialogs.h"
#include "app/shell/tovira_app.h"
#include "livelink/live_link2_manager.h"
#include "livelink/live_link_brena_controller.h"
#include "main_window_fixture.h"
#include "support/brena_mock_server.h"
#include "support/qt_settle.h"
#include "support/temp_folder.h"
#include "ui_mainwindow_test_paths.h"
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

}  // namespace
}  // namespace apptest
