// The scene import question in both modes, the conversion dialog of an
// Alembic file and a download batch with a failed package, drawn side by
// side on a display of their own (Xvfb) to be looked at.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <string>
#include <tuple>

#include "app/dialogs/tovira_import_zvscene_dialog.h"
#include "app/dialogs/tovira_parse_to_zvmesh_dialog.h"
#include "app/dialogs/tovira_quasel_download_dialog.h"
#include "app/network/quasel_client_impl.h"
#include "app/props/app_props.h"
#include "app_dialogs_test_paths.h"
#include "dialogs_test_application.h"
#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/tovira_palette.h"

namespace {

TEST(ImportDialogsPicture, TheFourDialogsAreDrawnOnARealDisplay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path(), {}, "1280x1024x24");
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "ImportDialogsPictureChild.Draw", {{"SOLVANE_IMPORT_DIALOGS_PICTURE", "1"}}, folder.path(), 120);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  const QImage image(QStringLiteral(SOLVANE_IMPORT_DIALOGS_PICTURE));
  ASSERT_EQ(image.size(), QSize(1280, 1024));
  // The failed package's name is drawn in red.
  int red = 0;
  for (int y = 420; y < image.height(); ++y)
    for (int x = 640; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
    }
  EXPECT_GT(red, 20);
}

TEST(ImportDialogsPictureChild, Draw) {
  if (!std::getenv("SOLVANE_IMPORT_DIALOGS_PICTURE")) GTEST_SKIP() << "run by ImportDialogsPicture";
  QApplication& app = testsupport::testApplication();
  app.setPalette(toviraPalette());
  QFile sheet(QStringLiteral(":/res/tovira_style.qss"));
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly | QIODevice::Text));
  app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  dialogstest::RecordingDialogsApplication host;
  AppProps props(nullptr);
  ToviraImportZVsceneDialog dropped(nullptr, &props, true), imported(nullptr, &props, false);
  ToviraParseToZVmeshDialog conversion(nullptr, "/caches/shot.abc");
  QList<QuaselDownloadInfo> list;
  for (const auto& [name, size, done] : {std::tuple{"Oak floor", 2500000, 2500000},
                                         std::tuple{"Chair", 500000, 200000}, std::tuple{"Lamp", 1000000, 600000}}) {
    QuaselDownloadInfo info;
    info.name = QString::fromLatin1(name);
    info.size = size;
    info.downloaded = done;
    list.append(info);
  }
  list[1].error = QStringLiteral("Unable to download");
  ToviraQuaselDownloadDialog downloads(nullptr, &list);
  // The conversion dialog is the tallest: it gets the lower left and the
  // screen is tall enough for all of it.
  const QPoint corners[] = {{0, 0}, {640, 0}, {0, 420}, {640, 420}};
  QDialog* dialogs[] = {&dropped, &imported, &conversion, &downloads};
  for (int i = 0; i < 4; ++i) {
    dialogs[i]->move(corners[i]);
    dialogs[i]->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialogs[i], 30000));
  }
  downloads.updateProgress();
  testsupport::settleEvents();
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  ASSERT_FALSE(screen.isNull());
  EXPECT_TRUE(screen.save(QStringLiteral(SOLVANE_IMPORT_DIALOGS_PICTURE)));
}

}  // namespace
