// Pictures of the debug log, the About dialog and the changelog viewer on a
// real display, in the program's look: the log's lines keep their level
// colours, and each dialog shows what it was given.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QSettings>
#include <QTextBrowser>
#include <QTextEdit>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/props/preferences_file.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui_mainwindow_test_paths.h"
#include "zvdx/device/log_handler.h"

namespace apptest {
namespace {

const std::string kPictureDir =
    (std::filesystem::path(SOLVANE_MAIN_WINDOW_PICTURE).parent_path() / "dialogs").string();

bool hasColour(const QImage& image, const QColor& colour) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == colour) return true;
  return false;
}

TEST(DialogPictures, DebugLogAboutAndChangelogOnARealDisplay) {
  runChildOnDisplay("DialogPicturesApp.ChildPicturesTheDialogs", "1280x900x24", [](const std::string&) {
    return std::map<std::string, std::string>{{"SOLVANE_DIALOG_PICTURES", kPictureDir}};
  });
}

class DialogPicturesApp : public ProgramWindowAppTest {};

TEST_F(DialogPicturesApp, ChildPicturesTheDialogs) {
  const char* folder = std::getenv("SOLVANE_DIALOG_PICTURES");
  if (!folder) GTEST_SKIP() << "run by DialogPictures";
  const QString dir = QString::fromUtf8(folder);
  QDir().mkpath(dir);
  {
    // The About dialog with every line it can show.
    QSettings settings(preferencesFilePath(), QSettings::IniFormat);
    const char* const values[4] = {"Solvane is made by the Morva team.", "https://127.0.0.1:9/solvane",
                                   "https://127.0.0.1:9/eula", "https://127.0.0.1:9/credits"};
    for (int i = 0; i < 4; ++i)
      settings.setValue(QString::fromLatin1(ToviraQMainWindow::kAboutSettingKeys[i]),
                        QString::fromLatin1(values[i]));
  }
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1200, 860)));
  ToviraQMainWindow& w = window();

  zvdx::logMessage(&zvdx::logHandler, zvdx::kLogDebug, "Device heap: 512 MB reserved");
  zvdx::logMessage(&zvdx::logHandler, zvdx::kLogWarning,
                   "Texture 'floor_bump.png' is larger than 8192 pixels");
  zvdx::logMessage(&zvdx::logHandler, zvdx::kLogError, "Failed to load 'missing.ies' <not found>");
  w.showDebugLog();
  QDialog* log = w.debugLogWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(log, 30000));
  w.refreshDebugLogView();
  testsupport::settleEvents();
  const QImage logPicture = log->grab().toImage();
  EXPECT_TRUE(logPicture.save(dir + QStringLiteral("/debug_log.png")));
  EXPECT_TRUE(hasColour(logPicture, QColor(255, 0, 0))) << "the error line";
  EXPECT_TRUE(hasColour(logPicture, QColor(220, 140, 0))) << "the warning line";
  log->hide();

  w.showAboutDialog();
  QDialog* about = w.aboutDialog();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about, 30000));
  testsupport::settleEvents();
  const QImage aboutPicture = about->grab().toImage();
  EXPECT_TRUE(aboutPicture.save(dir + QStringLiteral("/about.png")));
  EXPECT_GE(aboutPicture.width(), 300);
  EXPECT_GE(aboutPicture.height(), 200);
  EXPECT_EQ(about->findChildren<QLabel*>().size(), 8)
      << "icon, lettering, version, ownership, three links, changelog";

  // The viewer shows "changelog.txt" beside the tests when there is one
  // (the About tests write theirs for a moment), else that it is missing.
  QDialog* viewer = w.showChangelog(&w);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer, 30000));
  testsupport::settleEvents();
  EXPECT_FALSE(viewer->findChild<QTextEdit*>()->toPlainText().isEmpty());
  EXPECT_TRUE(viewer->grab().save(dir + QStringLiteral("/changelog.png")));
}

}  // namespace
}  // namespace apptest
