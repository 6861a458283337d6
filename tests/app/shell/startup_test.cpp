// Start-up in this process on the software device: the order of its log
// lines, the fatal message without a usable GPU and the teardown after it,
// the denoiser fallback, the first window, and the configuration server,
// which is asked only when configured and only over an allowed address.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/presentation/app_renderer.h"
#include "app/project/camera_config.h"
#include "app/network/configuration_server.h"
#include "app/shell/console_wrapper.h"
#include "app/network/tovira_command_server.h"
#include "app/shell/started_app.h"
#include "app/home/tovira_home_window.h"
#include "app/shell/tovira_message.h"
#include "app/shell/test_main_window.h"
#include "app/network/tovira_telemetry.h"
#include "platform/d3d12/adapter_config.h"
#include "utils/core/atomic_file_save.h"

namespace apptest {
namespace {

// Where each line starts in the log, in the order given; npos for a missing one.
std::vector<size_t> startupLinePositions(const std::string& log, const std::vector<std::string>& lines) {
  // The positions come back in the same order and number as the given lines, so a caller can check
  // each of them for npos.
  std::vector<size_t> at;
  size_t from = 0;
  for (const std::string& line : lines) {
    const size_t found = log.find(line, from);
    at.push_back(found);
    // The next search starts behind the end of this hit, so a line logged before its predecessor
    // counts as missing. A line that is not found leaves the start where it was, and the lines
    // after it can still be found.
    if (found != std::string::npos) from = found + line.size();
  }
  return at;
}

// Each fragment starts at the "] " that closes the line's prefix, and the ones that end in a space
// stop short of a value that varies from run to run. The port is spelled out here, so it has to
// agree with kCommandServerPort.
const std::vector<std::string> kStartupLines = {
    "] Window initialized in ",
    "] Device #0: Solvane CPU Device, ",
    "] Using device #0 [1 node ].",
    "] Base renderer initialized in ",
    "] Starting local HTTP command server on port 20703.",
    "] Total initialization time: ",
};

using StartupTest = StartedAppTest;

TEST_F(StartupTest, Startup_LogsItsStepsInOrderAndEndsRenderingInteractively) {
  // Set before start(), because the command server's line is among those expected from start-up
  // itself.
  commandServerPort = kCommandServerPort;
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(app->appState, ToviraApp::RenderingInteractive);
  ASSERT_NE(app->core(), nullptr);
  ASSERT_NE(app->hub(), nullptr);
  EXPECT_TRUE(idleTimerStarted);
  ASSERT_EQ(app->cameraSlots().size(), 1u);
  EXPECT_EQ(app->cameraSlots()[0]->objectName().toStdString(), "Original Camera");
  const std::string log = debugLog();
  for (size_t at : startupLinePositions(log, kStartupLines)) EXPECT_NE(at, std::string::npos) << log;
  // The inner search gives the place of the total line, and the outer one looks for the unit
  // behind it. If the total line is missing, the outer search starts at npos, finds nothing and
  // fails as well.
  EXPECT_NE(log.find("seconds\n", log.find("] Total initialization time: ")), std::string::npos);
}

TEST_F(StartupTest, Startup_APlainStartAsksNoBoxAndNamesTheDenoiserThatRuns) {
  // The default wish is DLSS combined, which no device here offers.
  RecordedBoxes recorded;
  // The capture spans start() alone, so the text checked below holds start-up's own output and
  // nothing from the frames that run later.
  testing::internal::CaptureStdout();
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string out = testing::internal::GetCapturedStdout();
  // One failure per box, with its title and text, tells more than a wrong count would.
  for (const MessageRequest& box : recorded.boxes)
    ADD_FAILURE() << box.title.toStdString() << ": " << box.text.toStdString();
  EXPECT_EQ(out.find("Falling back"), std::string::npos) << out;
  // The setting itself now holds 1, the number that goes with the label checked on the next line,
  // and not the wish it started from.
  EXPECT_EQ(app->appProps()->denoiserChoice(), 1);
  EXPECT_EQ(testWindow(app->mainWindow())->denoiserLabelText().toStdString(), "Denoiser: Solvane interactive denoiser");
  const std::string log = debugLog();
  EXPECT_NE(log.find("] Interactive denoiser: Solvane interactive denoiser\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Falling back"), std::string::npos) << log;
  // Both settings get the same wish, so whichever of them effectiveDenoiser() reads for either
  // flag, it starts from that wish and still has to arrive at 1.
  for (int wish = 0; wish <= 6; ++wish) {
    SCOPED_TRACE(wish);
    app->appProps()->setDenoiserChoice(wish);
    app->appProps()->setSnapshotDenoiserType(wish);
    EXPECT_EQ(app->effectiveDenoiser(false), 1);
    EXPECT_EQ(app->effectiveDenoiser(true), 1);
  }
  // Without OptiX and Open Image Denoise the offline default is the own denoiser.
  EXPECT_EQ(app->appProps()->snapshotDenoiserTypeDefault(), 1);
  ASSERT_TRUE(tickFrames(2));
  // The loop leaves the wish at 6, so a mode of 1 shows that the frames run the denoiser that is
  // available and not the raw setting.
  EXPECT_EQ(app->core()->denoiserMode(), 1);
}

// One start serves the whole table: each case replaces the availability and the choice and then
// calls denoiserFallbacks() directly. The call rewrites the choice, so both have to be set anew
// for each case.
TEST_F(StartupTest, Startup_TheFallbackSkipsMissingBackEndsAndAsksOnlyForTheUsersOwnChoice) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The flags are given by position, OptiX first, Intel second and DLSS third. Reordering the
  // members of DenoiserAvailability would change the meaning of the cases without a compile error.
  constexpr zvdx::DenoiserAvailability kNone{}, kOptix{true, false, false}, kIntel{false, true, false},
      kAll{true, true, true};
  struct Case {
    int choice;
    zvdx::DenoiserAvailability available;
    int runs;
    const char* box;  // the box's title, null for none
    const char* label;
  };
  // With OptiX alone, choice 5 ends at 0, but choice 3 goes straight to 1. In the same way choice
  // 2 with Intel alone ends at 1 and not at 3. An available back end is therefore not taken as the
  // substitute for just any missing one.
  const Case cases[] = {
      {6, kNone, 1, nullptr, "Solvane interactive denoiser"},  // the default: never a box
      {6, kOptix, 0, nullptr, "NVIDIA OptiX AI denoiser"},
      {5, kNone, 1, "NVIDIA DLSS denoiser not available", "Solvane interactive denoiser"},
      {5, kOptix, 0, "NVIDIA DLSS denoiser not available", "NVIDIA OptiX AI denoiser"},
      {0, kNone, 1, "NVIDIA OptiX AI denoiser not available", "Solvane interactive denoiser"},
      {2, kIntel, 1, "NVIDIA OptiX AI denoiser not available", "Solvane interactive denoiser"},
      {3, kOptix, 1, "Intel Open Image Denoise denoiser not available", "Solvane interactive denoiser"},
      {4, kNone, 1, "Intel Open Image Denoise denoiser not available", "Solvane interactive denoiser"},
      {9, kNone, 1, "unknown denoiser not available", "Solvane interactive denoiser"},
      {1, kNone, 1, nullptr, "Solvane interactive denoiser"},
      {0, kOptix, 0, nullptr, "NVIDIA OptiX AI denoiser"},
      {3, kIntel, 3, nullptr, "Intel Open Image Denoise denoiser"},
      {5, kAll, 5, nullptr, "NVIDIA DLSS denoiser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "choice " << c.choice << ", OptiX " << c.available.optix << ", Intel "
                                    << c.available.intel << ", DLSS " << c.available.dlss);
    app->availability = c.available;
    app->appProps()->setDenoiserChoice(c.choice);
    // A new recorder for each case, so that the box counts below concern this case alone.
    RecordedBoxes recorded;
    // The log keeps growing over the cases. Without this offset the "Falling back" line of choice
    // 9 would still be found in the next case, choice 1, which must be silent.
    const size_t logBefore = debugLog().size();
    app->denoiserFallbacks(nullptr);
    // The fallback is written back into the setting: choice 5 with OptiX alone reads 0 afterwards.
    EXPECT_EQ(app->appProps()->denoiserChoice(), c.runs);
    EXPECT_EQ(testWindow(app->mainWindow())->denoiserLabelText().toStdString(), std::string("Denoiser: ") + c.label);
    const std::string log = debugLog().substr(logBefore);
    EXPECT_NE(log.find(std::string("] Interactive denoiser: ") + c.label + "\n"), std::string::npos) << log;
    // A case without a box must leave no trace of a fallback in the log either; the rest of the
    // loop body is for cases with a box.
    if (!c.box) {
      EXPECT_TRUE(recorded.boxes.empty());
      EXPECT_EQ(log.find("Falling back"), std::string::npos) << log;
      continue;
    }
    // Fatal on purpose, since the checks below read the first box. A second box for the same
    // fallback would fail here too.
    ASSERT_EQ(recorded.boxes.size(), 1u);
    const std::string fallingBack = std::string("Falling back to ") + c.label + ".";
    EXPECT_EQ(recorded.boxes[0].title.toStdString(), c.box);
    EXPECT_EQ(recorded.boxes[0].text.toStdString(), fallingBack);
    EXPECT_EQ(recorded.boxes[0].kind, kMessageWarning);
    // The log joins the box's title and text into one line, such as "[Wrn] NVIDIA DLSS denoiser
    // not available. Falling back to NVIDIA OptiX AI denoiser."
    EXPECT_NE(log.find("[Wrn] " + std::string(c.box) + ". " + fallingBack), std::string::npos) << log;
  }
}

TEST_F(StartupTest, Startup_WithoutTheHomeScreenSettingTheHomeWindowComesFirst) {
  // make() and init() are called here directly in place of start(), so the test sees the state in
  // which the home window is still waiting for the user.
  make();
  ASSERT_TRUE(app->init());
  ASSERT_NE(app->homeWindow(), nullptr);
  EXPECT_TRUE(app->homeWindow()->isVisible());
  EXPECT_FALSE(testWindow(app->mainWindow())->isVisible());
  // Emitting the signal takes the home window away before the next line runs, so no pointer to it
  // may be kept across this call.
  emit app->homeWindow()->showSolvane();
  EXPECT_EQ(app->homeWindow(), nullptr);
  EXPECT_TRUE(testWindow(app->mainWindow())->isVisible());
}

TEST_F(StartupTest, Startup_WithoutAdaptersFailsWithTheRequirementsMessageAndTearsDownQuietly) {
  // The message links to the page the settings name, and only to a web page.
  struct Case {
    const char* what;
    const char* url;   // null: no settings file
    const char* link;  // expected in the message; empty: no link at all
  };
  // In the third case both quotes come back as %22, so they cannot end the href attribute early.
  // The script address gets no link at all, just like the missing setting.
  const Case cases[] = {
      {"no setting", nullptr, ""},
      {"a web page", "https://example.org/solvane/requirements",
       "<a href=\"https://example.org/solvane/requirements\">"},
      {"quotes stay inside the address", "https://example.org/a\"onclick=\"x",
       "<a href=\"https://example.org/a%22onclick=%22x\">"},
      {"not a web page", "javascript:alert(1)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a settings file; otherwise the address of the case before would
    // still be read.
    std::filesystem::remove(solvaneIniPath().toStdString());
    std::string written;
    if (c.url) {
      {
        // The inner scope destroys the QSettings object, which writes the file, before its bytes
        // are read for the comparison at the end of the case.
        QSettings ini(solvaneIniPath(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Network/SystemRequirementsUrl"), QString::fromLatin1(c.url));
      }
      written = testsupport::readWholeFile(solvaneIniPath().toStdString());
    }
    // An empty list leaves start-up without an adapter to choose, which leads to the fatal
    // message.
    d3d12::configureAdapters({});
    startedFromConsoleWrapper = true;
    testing::internal::CaptureStdout();
    make();
    // The result is kept and checked later, so that the capture is closed before an expectation
    // can report anything.
    const bool started = app->init();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(started);
    EXPECT_NE(out.find("No suitable GPU device found! A DXR-compatible device is required."), std::string::npos)
        << out;
    // Both sides are truth values: the words "System Requirements" must appear exactly when the
    // case expects a link. For the script address the link is empty, so they must be absent.
    EXPECT_EQ(out.find("System Requirements") != std::string::npos, *c.link != 0) << out;
    if (*c.link) EXPECT_NE(out.find(c.link), std::string::npos) << out;
    EXPECT_EQ(app->appRenderer(), nullptr);
    EXPECT_EQ(app->core(), nullptr);
    // With automatic saving off, the teardown below has no reason to touch the settings file,
    // which the end of the case confirms.
    EXPECT_FALSE(app->appProps()->autoSaveIniFile());
    // The application is destroyed before the log is read, because the "Closing" lines are written
    // by its teardown.
    app.reset();
    // The flag outlives the application object, so it is put back for whatever is started next in
    // this process.
    startedFromConsoleWrapper = false;

    const std::string log = debugLog();
    EXPECT_NE(log.find("[inf] Started from console wrapper."), std::string::npos);
    EXPECT_NE(log.find("[ERR] No suitable GPU device found!"), std::string::npos) << log;
    EXPECT_EQ(log.find("Base renderer initialized"), std::string::npos);
    size_t at = 0;
    for (const char* line : {"Closing core...", "Closing GUI...", "Closing base renderer...", "Closing window..."}) {
      // The level in front and the line break behind make this match a whole message. The search
      // starts at the previous hit, so the four lines must appear in the order given.
      const size_t next = log.find(std::string(" [inf] ") + line + "\n", at);
      ASSERT_NE(next, std::string::npos) << line << "\n" << log;
      at = next;
    }
    // A run from the console never writes the settings file.
    if (c.url)
      EXPECT_EQ(testsupport::readWholeFile(solvaneIniPath().toStdString()), written);
    else
      EXPECT_FALSE(std::filesystem::exists(solvaneIniPath().toStdString()));
  }
}

// A loopback HTTP server that answers every request with a small driver list
// and keeps the request lines it saw.
class DriverListServer : public QTcpServer {
 public:
  DriverListServer() {
    // Port 0 lets the system pick a free port, which the test then reads from serverPort().
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several waiting connections, so the queue is emptied each time.
      while (QTcpSocket* socket = nextPendingConnection()) {
        // Counted apart from the request lines, so a connection that sends no request is noticed
        // too.
        ++connections;
        // The socket is also the context object, so the handler goes away together with it.
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          const QByteArray request = socket->readAll();
          requestLines.push_back(request.left(request.indexOf('\r')).toStdString());
          const QByteArray body = R"({"nvidia-win": {}})";
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
          // The socket closes once the pending answer is written. With one request per connection,
          // three requests show up as three connections.
          socket->disconnectFromHost();
        });
      }
    });
  }
  int connections = 0;
  std::vector<std::string> requestLines;
};

TEST_F(StartupTest, ConfigurationServer_AskedOnlyWhenConfiguredAndOnlyOverAnAllowedAddress) {
  // The same server stays up for all the cases, while the application is started and destroyed in
  // each, so the counters are cleared by hand in the loop.
  DriverListServer server;
  ASSERT_TRUE(server.isListening());
  const QString port = QString::number(server.serverPort());
  struct Case {
    const char* what;
    QString address;  // empty: no key
    bool asked;
    bool warned;
  };
  const Case cases[] = {
      {"no key", QString(), false, false},
      {"loopback over http", QStringLiteral("http://127.0.0.1:") + port, true, false},
      {"another host over http", QStringLiteral("http://192.0.2.1:") + port, false, true},
      {"not a scheme of the web", QStringLiteral("ftp://127.0.0.1:") + port, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(solvaneIniPath().toStdString());
    // A null string stands for the missing key, so in that case no settings file is written at
    // all.
    if (!c.address.isNull()) {
      QSettings ini(solvaneIniPath(), QSettings::IniFormat);
      ini.setValue(QStringLiteral("Network/ConfigurationServer"), c.address);
    }
    server.connections = 0;
    server.requestLines.clear();
    ASSERT_NO_FATAL_FAILURE(start());
    QElapsedTimer t;
    t.start();
    // When requests are expected, the loop ends as soon as the drivers are ready and three lines
    // have arrived, at the latest after 10 seconds. Otherwise its condition stays true for the
    // full 300 milliseconds, which gives an unwanted request time to show up.
    while (t.elapsed() < (c.asked ? 10000 : 300) &&
           (!app->updateChecker()->driversReady || server.requestLines.size() < 3))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The main window asks for the quality presets while it is built, and
    // start-up for the newest version (never asked before).
    EXPECT_EQ(server.connections, c.asked ? 3 : 0);
    std::vector<std::string> lines = server.requestLines;
    // The three requests may arrive in any order, so they are sorted to match the alphabetical
    // list below.
    std::sort(lines.begin(), lines.end());
    // The configured address has no path, so the "/solvane/" folder in these lines is added by the
    // application.
    const std::vector<std::string> asked = {"GET /solvane/drivers.json HTTP/1.1",
                                            "GET /solvane/render_quality_presets.json HTTP/1.1",
                                            "GET /solvane/version.json HTTP/1.1"};
    EXPECT_EQ(lines, c.asked ? asked : std::vector<std::string>{});
    EXPECT_EQ(app->updateChecker()->driversReady, c.asked);
    const std::string log = debugLog();
    // The warning must be in the log exactly when the case expects it, so a silent refusal fails
    // as much as a needless warning.
    EXPECT_EQ(log.find("[Wrn] Configuration server \"") != std::string::npos, c.warned) << log;
    app.reset();
  }
}

// A save killed midway leaves its temporary beside a recent file; start-up
// removes it there, without a save into that folder, and leaves the user's
// files that look alike and the folders no recent file is in.
TEST_F(StartupTest, Startup_RemovesTheTemporariesOfKilledSavesBesideTheRecentFiles) {
  const std::filesystem::path projects = std::filesystem::path(folder / "projects"),
                              elsewhere = std::filesystem::path(folder / "elsewhere");
  std::filesystem::create_directories(projects);
  std::filesystem::create_directories(elsewhere);
  const std::filesystem::path project = projects / "room.solvane";
  std::ofstream(project) << "{}";
  // A child that ends at once yields a process number whose owner is known to be gone, which an
  // invented number could not promise.
  const pid_t ended = fork();
  // _exit() leaves without running exit handlers or flushing the buffers copied from the parent.
  if (ended == 0) _exit(0);
  // Until it is waited for, the ended child remains as a zombie and its process number still
  // counts as existing.
  waitpid(ended, nullptr, 0);
  const std::string killed =
      ZUtils::kSaveTemporaryPrefix + std::to_string(ended) + ".0.room.solvane.tmp";
  // It resembles a save's temporary with its leading dot, its numbers and its ending, but the
  // parts stand in another order.
  const std::string notes = ".notes.txt.999996.2.tmp";
  // The same name goes into both folders, so the folder is the only difference between the file
  // that is removed and the one that stays.
  for (const std::filesystem::path& path : {projects / killed, projects / notes, elsewhere / killed})
    std::ofstream(path) << "x";
  {
    // The list has to be on disk before start() reads it, so the object lives in a scope of its
    // own.
    QSettings ini(solvaneIniPath(), QSettings::IniFormat);
    ini.beginWriteArray(QStringLiteral("RecentFiles"), 1);
    ini.setArrayIndex(0);
    ini.setValue(QStringLiteral("Filename"), QString::fromStdString(project.string()));
    ini.endArray();
  }
  ASSERT_NO_FATAL_FAILURE(start());
  // The removal may finish after start() has returned, so the file is polled for until the
  // deadline, converted here from seconds to milliseconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !std::filesystem::exists(projects / killed); },
                              int(testsupport::kEventDeadlineSeconds * 1000)));
  // Checked after the killed save's file is gone; earlier, these files would exist whether or not
  // the cleanup had run.
  EXPECT_TRUE(std::filesystem::exists(projects / notes));
  EXPECT_TRUE(std::filesystem::exists(project));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / killed));
}

TEST(ConfigurationServerUrl, AllowsHttpsAnywhereAndHttpOnlyOnThisMachine) {
  testsupport::testApplication();
  struct Case {
    const char* address;
    const char* url;  // empty: refused or not configured
  };
  const Case cases[] = {
      {"", ""},
      {"https://config.example:8443", "https://config.example:8443/drivers.json"},
      {"https://config.example/solvane", "https://config.example/solvane/drivers.json"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/drivers.json"},
      {"http://[::1]:8080", "http://[::1]:8080/drivers.json"},
      {"http://localhost:8080", "http://localhost:8080/drivers.json"},
      {"http://config.example:8080", ""},
      {"http://10.0.0.2", ""},
      {"file:///etc/passwd", ""},
      {"config.example:8080", ""},
      {"not an address", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // A refused address yields an empty URL, whose text equals the empty string in the table.
    EXPECT_EQ(configurationServerUrl(QString::fromLatin1(c.address), QStringLiteral("drivers.json")).toString(),
              QString::fromLatin1(c.url));
  }
}

}  // namespace
}  // namespace apptest
