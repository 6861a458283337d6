#pragma once
// A started application on the software device whose window a test's
// factory makes, with every box and dialog of the message layer answered
// and recorded.
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QSize>
#include <QString>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/shell/console_wrapper.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_palette.h"

namespace apptest {

class MainWindowAppTest : public RoomAppTest {
 protected:
  void TearDown() override {
    setMessageAnswerer(nullptr);
    startedFromConsoleWrapper = false;
    RoomAppTest::TearDown();
  }
  // Every box and dialog answered with `answer` (dialogs with `reply`).
  void answerWith(QMessageBox::StandardButton answer, const QString& reply = {}) {
    asked.clear();
    setMessageAnswerer([this, answer, reply](MessageRequest& r) {
      asked.push_back(r);
      r.reply = reply;
      return answer;
    });
  }

  // The program's look: its palette and style sheet.
  static void applyProgramLook() {
    QApplication::setPalette(toviraPalette());
    QFile styleSheet(QStringLiteral(":/res/tovira_style.qss"));
    ASSERT_TRUE(styleSheet.open(QIODevice::ReadOnly | QIODevice::Text));
    qApp->setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
  }
  // The program's look, then the room loaded into the window shown at the
  // top left of the display in `size`.
  void startShownWithRoom(QSize size) {
    ASSERT_NO_FATAL_FAILURE(applyProgramLook());
    ASSERT_NO_FATAL_FAILURE(start(900, 600));
    answerWith(QMessageBox::Discard);
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
    QMainWindow* w = app->mainWindow()->asMainWindow();
    w->move(0, 0);
    w->resize(size);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  }

  std::vector<MessageRequest> asked;
};

// The same with the program's window.
class ProgramWindowAppTest : public MainWindowAppTest {
 protected:
  void SetUp() override {
    MainWindowAppTest::SetUp();
    mainWindowFactory = [](ToviraApp* a, AppProps* appProps, SceneProps* sceneProps) -> MainWindowServices* {
      return new ToviraQMainWindow(a, appProps, sceneProps);
    };
  }
  ToviraQMainWindow& window() const { return *dynamic_cast<ToviraQMainWindow*>(app->mainWindow()); }
};

// Runs `child`, a test of this program, on an X server of its own with the
// given screen at 96 dpi. `env` is given the run's scratch folder and names
// the child's variables; `after` looks at what the child left in the folder.
inline void runChildOnDisplay(
    const std::string& child, const char* screen,
    const std::function<std::map<std::string, std::string>(const std::string& folder)>& env,
    const std::function<void(const std::string& folder)>& after = {}) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder scratch;
  testsupport::XvfbServer server(xvfb, scratch.path(), {"-dpi", "96"}, screen);
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run =
      testsupport::runSelfTestOnXvfbServer(server, child, env(scratch.path()), scratch.path(), 180);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  if (after) after(scratch.path());
}

// A file the child saved, kept beside the test program for a look.
inline void keepBesideTheProgram(const std::string& folder, const std::string& name) {
  const std::filesystem::path saved = std::filesystem::path(folder) / name;
  ASSERT_TRUE(std::filesystem::exists(saved)) << name;
  std::filesystem::copy_file(
      saved, std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / name,
      std::filesystem::copy_options::overwrite_existing);
}

// Runs `child` on a 1280 x 800 screen with `variable` naming the file it
// saves the screen into; the picture is kept as `keptName`.
inline void runChildSavingTheScreen(const std::string& child, const std::string& variable,
                                    const std::string& keptName) {
  runChildOnDisplay(
      child, "1280x800x24",
      [&](const std::string& folder) {
        return std::map<std::string, std::string>{{variable, folder + "/" + keptName}};
      },
      [&](const std::string& folder) {
        const QImage shot(QString::fromStdString(folder + "/" + keptName));
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(shot.size(), QSize(1280, 800));
        keepBesideTheProgram(folder, keptName);
      });
}

}  // namespace apptest
