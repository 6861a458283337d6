#pragma once
// A started application on the software device whose window a test's
// factory makes, with every box and dialog of the message layer answered
// and recorded.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSize>
#include <QString>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/console_wrapper.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "support/run_tool.h"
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
  // The program's look, then the room (or another scene) loaded into the
  // window shown at the top left of the display in `size`.
  void startShownWithRoom(QSize size, const std::string& scene = kStatesRoom) {
    ASSERT_NO_FATAL_FAILURE(applyProgramLook());
    ASSERT_NO_FATAL_FAILURE(start(900, 600));
    if (viewportRenderFilter >= 0) app->appProps()->setResolutionFilter(viewportRenderFilter);
    answerWith(QMessageBox::Discard);
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(scene)));
    QMainWindow* w = app->mainWindow()->asMainWindow();
    w->move(0, 0);
    w->resize(size);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 30000));
  }

  std::vector<MessageRequest> asked;
  // The resolution filter the viewport renders with from the start (the
  // render popup's choice: 4 traces half the viewport's width and height,
  // a quarter of its pixels); -1 keeps the program's.
  int viewportRenderFilter = -1;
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
  // The entry of the menu bar's menu of that title; null where there is none.
  QAction* menuEntry(const QString& menuTitle, const QString& text) const {
    for (QAction* m : window().menuBarWidget()->actions())
      if (m->menu() && m->text() == menuTitle)
        for (QAction* a : m->menu()->actions())
          if (a->text() == text) return a;
    return nullptr;
  }
};

// An X server of the given screen with openbox managing its windows. At 96
// dots per inch the program's scaling leaves logical and device pixels one.
class ManagedDisplay {
 public:
  ManagedDisplay(const std::string& folder, const std::string& screen)
      : m_server(testsupport::programOnPath("Xvfb"), folder, {"-dpi", "96"}, screen) {
    if (m_server.display().empty()) return;
    testsupport::ChildProcess::Options options;
    // A cache of its own: the manager writes its messages into the cache's
    // "openbox/openbox.log", which managers of other tests would overwrite.
    m_managerCache = folder + "/openbox-cache";
    options.set = {{"DISPLAY", m_server.display()}, {"XDG_CACHE_HOME", m_managerCache}};
    options.stderrPath = m_managerLog = folder + "/openbox.log";
    // The manager is there once it names its check window on the root.
    const std::string query = "xprop -display " + m_server.display() + " -root _NET_SUPPORTING_WM_CHECK 2>&1";
    // A manager that ends before it is there is started again, a few times.
    for (int start = 0; start < 3 && !m_ready; ++start) {
      if (m_manager && m_manager->wait(0) >= 0) m_ended += " " + std::to_string(m_manager->wait(0));
      m_manager = std::make_unique<testsupport::ChildProcess>(testsupport::programOnPath("openbox"), options);
      m_ready = m_manager->started() && testsupport::waitUntil(
                                            [&] {
                                              if (m_manager->wait(0) >= 0) return true;
                                              m_lastQuery = testsupport::runTool(query);
                                              return m_lastQuery.find("window id") != std::string::npos;
                                            },
                                            testsupport::kProcessStartSeconds) &&
                m_manager->wait(0) < 0;
      if (!m_ready && m_manager->wait(0) < 0) break;  // still starting at the deadline
    }
  }
  bool ready() const { return m_ready; }
  const std::string& display() const { return m_server.display(); }
  std::string log() const {
    const int code = m_manager ? m_manager->wait(0) : -1;
    return m_server.log() + "\nopenbox" + (code >= 0 ? " (ended with " + std::to_string(code) + ")" : "") +
           (m_ended.empty() ? "" : " (earlier starts ended with" + m_ended + ")") + ": " +
           testsupport::readWholeFile(m_managerLog) +
           testsupport::readWholeFile(m_managerCache + "/openbox/openbox.log") + "\nlast check: " + m_lastQuery;
  }
  const testsupport::XvfbServer& server() const { return m_server; }

 private:
  testsupport::XvfbServer m_server;
  std::unique_ptr<testsupport::ChildProcess> m_manager;
  std::string m_managerLog;
  std::string m_managerCache;
  std::string m_lastQuery;
  std::string m_ended;
  bool m_ready = false;
};

inline bool displayToolsPresent() {
  for (const char* tool : {"Xvfb", "openbox", "xprop"})
    if (testsupport::programOnPath(tool).empty()) return false;
  return true;
}

using ChildEnvironment = std::function<std::map<std::string, std::string>(const std::string& folder)>;
using ChildLeftovers = std::function<void(const std::string& folder)>;

// Runs `child`, a test of this program, on `server`; `env` is given the
// run's scratch folder and names the child's variables; `after` looks at
// what the child left in the folder. The child may take its time: on two
// busy processors a child of 15 quiet seconds took over 180 (the test's own
// limit, ctest's for this folder, is higher still).
inline void runChildOnServer(const testsupport::XvfbServer& server, const std::string& folder,
                             const std::string& child, const ChildEnvironment& env, const ChildLeftovers& after) {
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(server, child, env(folder), folder, 400);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  if (after) after(folder);
}

// `child` on an X server of its own with the given screen at 96 dpi.
inline void runChildOnDisplay(const std::string& child, const char* screen, const ChildEnvironment& env,
                              const ChildLeftovers& after = {}) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder scratch;
  testsupport::XvfbServer server(xvfb, scratch.path(), {"-dpi", "96"}, screen);
  ASSERT_FALSE(server.display().empty()) << server.log();
  runChildOnServer(server, scratch.path(), child, env, after);
}

// The same with openbox managing the windows, for maximised and full-screen
// states and stacking.
inline void runChildOnManagedDisplay(const std::string& child, const char* screen, const ChildEnvironment& env,
                                     const ChildLeftovers& after = {}) {
  testsupport::TempFolder scratch;
  ManagedDisplay display(scratch.path(), screen);
  ASSERT_TRUE(display.ready()) << display.log();
  runChildOnServer(display.server(), scratch.path(), child, env, after);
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

// Runs `child` on a managed 1280 x 800 screen with `variable` naming the
// folder it saves `pictures` of the screen into; each is kept for a look.
inline void runManagedChildSavingScreens(const std::string& child, const std::string& variable,
                                         const std::vector<std::string>& pictures) {
  runChildOnManagedDisplay(
      child, "1280x800x24",
      [&](const std::string& folder) { return std::map<std::string, std::string>{{variable, folder}}; },
      [&](const std::string& folder) {
        for (const std::string& name : pictures) {
          SCOPED_TRACE(name);
          const QImage shot(QString::fromStdString(folder + "/" + name));
          ASSERT_FALSE(shot.isNull());
          EXPECT_EQ(shot.size(), QSize(1280, 800));
          keepBesideTheProgram(folder, name);
        }
      });
}

}  // namespace apptest
