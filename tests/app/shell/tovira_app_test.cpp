// The application object in this process: where its debug log goes, the
// telemetry opt-in read from the registry store, the DLSS application id it
// hands the renderer, and its teardown order.
#include "app/shell/test_main_window.h"
#include "app/shell/tovira_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/network/tovira_command_server.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "platform/win32/win32_registry.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/post/dlss_feature.h"

namespace {

using testsupport::readWholeFile;

// Builds the real application object inside the test process and checks what it leaves behind: log
// files, properties, timers, undo stacks and the id held by the renderer. The fixture points the
// data and temporary folders at a folder of its own before a test creates the object, since the
// log's place follows from them. Tests that read the log mostly keep the object in an inner scope,
// so its teardown has finished, and written its lines, before the file is opened.
class AppObjectTest : public ::testing::Test {
 protected:
  // `folder` is a member and so exists before this body runs. The last argument of setenv replaces
  // values left by an earlier test, whose folder is gone by now.
  AppObjectTest() {
    testsupport::testApplication();
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    setenv("TMPDIR", folder.path().c_str(), 1);
  }
  std::string appDataLog(const std::string& name = "debug_log.txt") const {
    return folder / ("Morva Group/Solvane/" + name);
  }

  testsupport::TempFolder folder;
};

// Only text counts, and only its first character: "10" and "1" opt in and "0" does not, while the
// number 1 stored as a DWORD is no string and leaves telemetry off, as a missing value does.
TEST_F(AppObjectTest, TelemetryOptInIsAStringStartingWithOne) {
  struct Case {
    const char* what;
    std::optional<win32::DWORD> type;
    // The text cases give a length one above the visible characters, 3 for "10", so that the
    // terminating null is stored with the string.
    std::string data;
    bool optIn;
  };
  const win32::DWORD one = 1;
  const Case cases[] = {
      {"text 10", win32::REG_SZ, std::string("10", 3), true},
      {"text 1", win32::REG_SZ, std::string("1", 2), true},
      {"text 0", win32::REG_SZ, std::string("0", 2), false},
      {"DWORD 1", win32::REG_DWORD, std::string(reinterpret_cast<const char*>(&one), 4), false},
      {"absent", std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    win32::HKEY key = nullptr;
    ASSERT_EQ(win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, "Environment", &key), 0);
    // Removes what the previous case stored, otherwise the absent case would find the DWORD before
    // it. The result is ignored because there may be nothing to delete.
    win32::RegDeleteValue(key, "MORVA_SOLVANE_SEND_FEEDBACK");
    if (c.type) {
      ASSERT_EQ(win32::RegSetValueEx(key, "MORVA_SOLVANE_SEND_FEEDBACK", 0, *c.type,
                                     reinterpret_cast<const win32::BYTE*>(c.data.data()),
                                     win32::DWORD(c.data.size())),
                0);
    }
    win32::RegCloseKey(key);
    // A new object for each case, so nothing read for the previous one carries over.
    ToviraApp app;
    EXPECT_EQ(app.appProps()->telemetryEnabled(), c.optIn);
  }
}

TEST_F(AppObjectTest, DebugLogStartsWithTheDayHeaderAndTakesEveryLogCall) {
  {
    ToviraApp app;
    EXPECT_EQ(app.debugLogFile().fileName().toStdString(), appDataLog());
    // A free function that is not given the application; its line arrives because the object has
    // installed itself as the process's log handler.
    logWarning("from %s", "anywhere");
  }
  const std::string text = readWholeFile(appDataLog());
  const QRegularExpression header(
      QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} \[inf\] === \d\d/\d\d/\d{4} ===$)"));
  // The pattern is anchored at both ends and has no multiline option, so it must be given the
  // first line alone.
  const std::string first = text.substr(0, text.find('\n'));
  EXPECT_TRUE(header.match(QString::fromStdString(first)).hasMatch()) << first;
  EXPECT_NE(text.find(" [Wrn] from anywhere\n"), std::string::npos);
}

// A run that crashed or was killed leaves its log to the next start, which
// keeps it beside its own; the run before that goes.
TEST_F(AppObjectTest, EachStartKeepsThePreviousRunsLogBesideItsOwn) {
  // Three runs are the fewest that show the oldest log going: after the second start the kept file
  // holds the first run, and after the third it holds the second.
  for (const char* run : {"first run", "second run", "third run"}) {
    ToviraApp app;
    logInfo("%s", run);
  }
  const std::string own = readWholeFile(appDataLog()), kept = readWholeFile(appDataLog("debug_log.old.txt"));
  EXPECT_NE(own.find(" [inf] third run\n"), std::string::npos);
  EXPECT_EQ(own.find("second run"), std::string::npos);
  EXPECT_NE(kept.find(" [inf] second run\n"), std::string::npos);
  EXPECT_EQ(kept.find("first run"), std::string::npos);
  EXPECT_EQ(kept.find("third run"), std::string::npos);
}

TEST_F(AppObjectTest, UnwritableAppDataFolderSendsTheLogToTheTemporaryFolder) {
  // A plain file where the organisation's folder belongs stops root as well.
  std::ofstream(folder / "Morva Group") << "in the way";
  const std::string temp = folder / "tmp";
  std::filesystem::create_directory(temp);
  // Set before the object is built, and to a subfolder, so the fallback path cannot be mistaken
  // for one directly under the fixture's folder.
  setenv("TMPDIR", temp.c_str(), 1);
  {
    ToviraApp app;
    EXPECT_EQ(app.debugLogFile().fileName().toStdString(), temp + "/debug_log.txt");
    logInfo("still logged");
  }
  EXPECT_NE(readWholeFile(temp + "/debug_log.txt").find(" [inf] still logged\n"), std::string::npos);
}

TEST_F(AppObjectTest, SecondInstanceLogsToItsOwnFile) {
  qApp->setProperty("separate_log_file", true);
  {
    ToviraApp app;
    logInfo("second instance");
  }
  // The Qt application is shared by the tests and outlives this one. An invalid QVariant removes
  // the dynamic property, so later tests log to the usual file again.
  qApp->setProperty("separate_log_file", QVariant());
  const std::string own =
      appDataLog("debug_log_pid" + std::to_string(QCoreApplication::applicationPid()) + ".txt");
  EXPECT_NE(readWholeFile(own).find("second instance"), std::string::npos);
  // The usual log belongs to the first instance, so a second one must not even create it.
  EXPECT_FALSE(std::filesystem::exists(appDataLog()));
}

TEST_F(AppObjectTest, TeardownAfterInitClosesInOrderAndLeavesTheHandlerEmpty) {
  // A port of the test's own: the server must listen for its stop to be logged.
  const int port = testsupport::freeLoopbackPort();
  ASSERT_NE(port, 0);
  {
    ToviraApp app;
    // The port and the window factory must both be set before init(), which starts the server and
    // builds the window.
    app.commandServer()->port = port;
    app.setMainWindowFactory(testWindowFactory());
    ASSERT_TRUE(app.init());
    EXPECT_NE(testWindow(app.mainWindow()), nullptr);
    ASSERT_NE(app.idleTimer(), nullptr);
    EXPECT_TRUE(app.idleTimer()->isActive());
    // A zero interval makes the timer fire each time the event loop has nothing else to do.
    EXPECT_EQ(app.idleTimer()->interval(), 0);
    EXPECT_EQ(app.undoStack()->capacity(), 50);
    EXPECT_EQ(app.cameraUndoStack()->capacity(), 100);
  }
  const std::string text = readWholeFile(appDataLog());
  EXPECT_NE(text.find(" [inf] Morva Solvane v"), std::string::npos);
  EXPECT_EQ(text.find("Started from console wrapper."), std::string::npos);
  // Each search begins where the previous line was found, so the loop passes only if the lines
  // stand in this order, though others may come between them.
  size_t at = 0;
  const std::string starting = "Starting local HTTP command server on port " + std::to_string(port) + ".";
  for (const std::string& line : {starting, std::string("Stopping the HTTP command server."), std::string("Closing core..."),
                                  std::string("Closing GUI..."), std::string("Closing base renderer..."),
                                  std::string("Closing window...")}) {
    const size_t next = text.find(" [inf] " + line + "\n", at);
    ASSERT_NE(next, std::string::npos) << line << " after offset " << at << " in\n" << text;
    at = next;
  }
  // Messages after the application object are dropped, not sent to it.
  EXPECT_EQ(zvdx::logHandler.callback, nullptr);
  logInfo("after the application object");
}

TEST_F(AppObjectTest, InitWithNoWindowToBuildFailsSayingWhyAndTearsDown) {
  struct Case {
    const char* name;
    MainWindowFactory factory;
    const char* logged;
  };
  // An empty factory and a factory that returns null are separate failures, each with its own
  // message.
  const Case cases[] = {
      {"no factory", {}, "No main window: the application was given nothing to build it with."},
      {"a factory that builds none", [](ToviraApp*, AppProps*, SceneProps*) -> MainWindowServices* { return nullptr; },
       "The main window could not be built."},
  };
  for (const Case& c : cases) {
    {
      ToviraApp app;
      app.setMainWindowFactory(c.factory);
      EXPECT_FALSE(app.init()) << c.name;
      EXPECT_EQ(app.mainWindow(), nullptr) << c.name;
      EXPECT_EQ(app.mainWindowWidget(), nullptr) << c.name;
    }
    // Every start begins a new log, so this text holds only the case just run.
    const std::string text = readWholeFile(appDataLog());
    EXPECT_NE(text.find(std::string(" [ERR] ") + c.logged + "\n"), std::string::npos) << c.name << " in\n" << text;
    EXPECT_EQ(text.find("Closing window..."), std::string::npos) << c.name;
  }
}

TEST_F(AppObjectTest, NgxApplicationIdIsOursUntilSetAndReachesTheRenderer) {
  // A value that is neither the default nor the one set below, so the default seen next must have
  // been handed over by the constructor.
  zvdx::setDlssApplicationId(7);
  ToviraApp app;
  EXPECT_EQ(app.ngxApplicationId(), zvdx::DlssFeature::kDefaultApplicationId);
  EXPECT_EQ(zvdx::dlssApplicationId(), zvdx::DlssFeature::kDefaultApplicationId);
  app.setNgxApplicationId(0x1234);
  EXPECT_EQ(app.ngxApplicationId(), 0x1234u);
  EXPECT_EQ(zvdx::dlssApplicationId(), 0x1234u);
  // The renderer's id is global to the process, so the default is put back for the tests that
  // follow.
  app.setNgxApplicationId(zvdx::DlssFeature::kDefaultApplicationId);
}

TEST_F(AppObjectTest, TeardownWithoutInitSkipsTheWindowSteps) {
  { ToviraApp app; }
  EXPECT_EQ(readWholeFile(appDataLog()).find("Closing"), std::string::npos);
}

}  // namespace
