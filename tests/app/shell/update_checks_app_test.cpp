// The update and driver checks as start-up runs them: the driver step with
// the driver document already delivered, the automatic version check by the
// day rule, the stored check and click times, and manual checks from the
// window, against a local Python server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QVersionNumber>

#include <filesystem>
#include <string>
#include <vector>

#include "app/network/configuration_server.h"
#include "app/network/tovira_telemetry.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/main_window_base.h"
#include "app/shell/started_app.h"
#include "support/python_http_server.h"
#include "support/telemetry_records.h"
#include "telemetry/telemetry.pb.h"

namespace apptest {
namespace {

// Three bounds to test against: 531.79 falls under the minimum 536.0, 545.84 is above it but on
// the denylist, 537.0 passes although it is under the recommended 537.58, and 560.0 lies past
// `latest_checked`, 555.0.
const char* const kDrivers = R"({"tovira": [{"minimum_version": "0.0.1", "for_vendor_and_os": [
    {"name": "nvidia-win", "minimum": "536.0", "recommended": "537.58", "denylist": ["545.84"],
     "latest_checked": "555.0"}]}]})";
// There is no "nvidia-win" entry here, so an NVIDIA driver version finds nothing to be compared
// with.
const char* const kOtherFamilyOnly = R"({"tovira": [{"minimum_version": "0.0.1", "for_vendor_and_os": [
    {"name": "amd-win", "minimum": "1"}]}]})";
const char* const kRequirements = "https://example.org/solvane/requirements";

// The checks run inside init(), so a test writes the settings file, calls make(), changes the
// application it got, and only then calls initMade(). Settings or documents put in place after
// that would miss the start-up checks. The test of the update link has nothing to change in
// between and uses start() instead.
class UpdateChecksApp : public StartedAppTest {
 protected:
  // The console wrapper flag is a global that outlives the fixture. A failed ASSERT leaves a test
  // before its own reset, and the next test would then start as if under the wrapper.
  void TearDown() override {
    startedFromConsoleWrapper = false;
    StartedAppTest::TearDown();
  }
  // The old file goes first, so that no key of an earlier case survives; an empty argument leaves
  // its key out. `ini` writes the file at the latest when it is destroyed on return, so it is on
  // disk before the make() that follows.
  void writeNetworkSettings(const QString& server, const QString& requirements) {
    std::filesystem::remove(solvaneIniPath().toStdString());
    QSettings ini(solvaneIniPath(), QSettings::IniFormat);
    if (!server.isEmpty()) ini.setValue(QStringLiteral("Network/ConfigurationServer"), server);
    if (!requirements.isEmpty()) ini.setValue(QStringLiteral("Network/SystemRequirementsUrl"), requirements);
  }
  // make() done; start-up as start() runs it, from init on.
  void initMade() {
    app->appProps()->setSkipHomeScreen(true);
    app->appProps()->setStartLiveLinkServerWithApp(false);
    // An ASSERT ends only this helper, not the test calling it, which is why callers wrap
    // initMade() in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(app->init()) << debugLog();
    app->idleTimer()->stop();
  }
  // The requests for the version document that are in flight now.
  int versionRepliesInFlight() const {
    int n = 0;
    // The manager is the parent of the replies it creates, so they are found as its children. A
    // finished reply stays a child until it is deleted, hence the isRunning() test. The condition
    // groups as (path matches && running) ? 1 : 0.
    for (QNetworkReply* r : app->updateChecker()->manager->findChildren<QNetworkReply*>())
      n += r->request().url().path() == QLatin1String("/solvane/version.json") && r->isRunning() ? 1 : 0;
    return n;
  }
};

TEST_F(UpdateChecksApp, TheDriverStepLogsEachResultAndWarnsOnlyOfAnUnsupportedDriver) {
  const QString link = QStringLiteral("<a href=\"%1\"><span style=\"color:#ffffff;\">System Requirements</span></a>")
                           .arg(QLatin1String(kRequirements));
  struct Case {
    const char* what;
    ToviraApp::GpuDriverVersions versions;
    const char* document;  // null: not delivered yet
    bool console;
    const char* line;  // the driver line of the debug log; empty: none
    QString box;       // the box's text; empty: no box
  };
  // Each case gets an application of its own, since the driver step belongs to start-up. The
  // wrapper case repeats the first one's versions and expects the same log line but no box.
  const Case cases[] = {
      {"below the minimum", {QStringLiteral("531.79"), {}}, kDrivers, false, "[ERR] Driver check: Below Minimum",
       QStringLiteral("<p>Your video driver version 531.79 is below the minimum required version!<br/>The "
                      "recommended version is 537.58.</p>") +
           link},
      {"deny-listed", {QStringLiteral("545.84"), {}}, kDrivers, false, "[ERR] Driver check: Not supported",
       QStringLiteral("<p>Your video driver version 545.84 is not supported!<br/>The recommended version is "
                      "537.58.</p>") +
           link},
      {"supported", {QStringLiteral("537.0"), {}}, kDrivers, false, "[inf] Driver check: OK", {}},
      {"newer than checked", {QStringLiteral("560.0"), {}}, kDrivers, false, "", {}},
      {"no entry for the family", {QStringLiteral("560.0"), {}}, kOtherFamilyOnly, false,
       "[Wrn] Driver check: Internal error", {}},
      {"AMD devices only", {{}, QStringLiteral("23.40.1")}, kDrivers, false, "[inf] Driver check: OK", {}},
      {"under the console wrapper", {QStringLiteral("531.79"), {}}, kDrivers, true,
       "[ERR] Driver check: Below Minimum", {}},
      {"no driver versions", {}, kDrivers, false, "", {}},
      {"the document still missing", {QStringLiteral("531.79"), {}}, nullptr, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeNetworkSettings({}, QString::fromLatin1(kRequirements));
    startedFromConsoleWrapper = c.console;
    make();
    app->driverVersions = c.versions;
    // The document and its ready flag are set by hand, as if the download had finished before
    // init(). With a null document both stay untouched, which is the "still missing" case.
    if (c.document) {
      app->updateChecker()->driversDoc = QJsonDocument::fromJson(c.document);
      // fromJson() returns a null document on a syntax error, so this catches a slip in the test's
      // own JSON.
      ASSERT_FALSE(app->updateChecker()->driversDoc.isNull());
      app->updateChecker()->driversReady = true;
    }
    // The recorder has to exist before init() runs, because the box is raised during start-up.
    RecordedBoxes recorded;
    ASSERT_NO_FATAL_FAILURE(initMade());
    std::vector<MessageRequest> boxes;
    for (const MessageRequest& box : recorded.boxes)
      if (box.title == QLatin1String("Unsupported driver")) boxes.push_back(box);
    // The application goes before its log is read, so that anything it logs while closing is
    // searched too.
    app.reset();
    const std::string log = debugLog();
    const size_t at = log.find("] Driver check: ");
    if (*c.line) {
      EXPECT_NE(log.find(std::string(c.line) + "\n"), std::string::npos) << log;
      // This second search shows that the line was logged once. If the first found nothing, `at`
      // is npos and `at + 1` wraps to 0, which merely searches the whole log again.
      EXPECT_EQ(log.find("] Driver check: ", at + 1), std::string::npos) << log;
    } else {
      EXPECT_EQ(at, std::string::npos) << log;
    }
    if (c.box.isEmpty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].kind, kMessageWarning);
      EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
      EXPECT_EQ(boxes[0].textFormat, Qt::RichText);
    }
    startedFromConsoleWrapper = false;
  }
}

// The server's recommended version goes into the box as text.
TEST_F(UpdateChecksApp, TheServersTextInTheDriverBoxIsNoMarkup) {
  // Without a requirements address the box has no link, so the expected text ends with the
  // paragraph.
  writeNetworkSettings({}, {});
  make();
  app->driverVersions = ToviraApp::GpuDriverVersions{QStringLiteral("531.79"), {}};
  // The box is shown as rich text, so an unescaped anchor in the recommended version would become
  // a working link. The expected text has its angle brackets and quotes as entities.
  app->updateChecker()->driversDoc = QJsonDocument::fromJson(R"({"tovira": [{"minimum_version": "0.0.1",
      "for_vendor_and_os": [{"name": "nvidia-win", "minimum": "536.0",
      "recommended": "<a href=\"file:///etc/passwd\">537</a>"}]}]})");
  app->updateChecker()->driversReady = true;
  RecordedBoxes recorded;
  ASSERT_NO_FATAL_FAILURE(initMade());
  ASSERT_EQ(recorded.boxes.size(), 1u);
  EXPECT_EQ(recorded.boxes[0].text,
            QStringLiteral("<p>Your video driver version 531.79 is below the minimum required version!<br/>The "
                           "recommended version is &lt;a href=&quot;file:///etc/passwd&quot;&gt;537&lt;/a&gt;.</p>"));
}

// The rule goes by calendar day and not by elapsed hours: a click at 23:59:59 yesterday still
// allows a check, one at 00:00:01 today does not.
TEST_F(UpdateChecksApp, StartUpChecksForAnUpdateUnlessTheLinkWasFollowedToday) {
  testsupport::PythonHttpServer server;
  ASSERT_NE(server.port(), 0);
  server.put("/solvane/version.json",
             R"({"VersionChecker": {"Name": "Solvane 0.1", "LastVersion": "0.1.0", "DownloadURL": "https://x.org/"}})");
  const QDate today = QDate::currentDate();
  struct Case {
    const char* what;
    qlonglong clicked;
    bool checks;
  };
  const Case cases[] = {
      {"never clicked", 0, true},
      {"clicked yesterday", QDateTime(today.addDays(-1), QTime(23, 59, 59)).toSecsSinceEpoch(), true},
      {"clicked earlier today", QDateTime(today, QTime(0, 0, 1)).toSecsSinceEpoch(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeNetworkSettings(server.address(), {});
    make();
    app->appProps()->setLastVersionClickTime(c.clicked);
    // Zero is far from any current time, so a value between `before` and `after` can only have
    // been written by this start-up.
    app->appProps()->setLastVersionCheckTime(0);
    // The spy is connected before init() because a reply may arrive while start-up is still
    // turning events.
    QSignalSpy checked(app->updateChecker(), &UpdateCheckDownloader::versionChecked);
    const qlonglong before = QDateTime::currentSecsSinceEpoch();
    ASSERT_NO_FATAL_FAILURE(initMade());
    // Taken before the reply is waited for, so the upper bound tells the time of start-up from the
    // time of the answer.
    const qlonglong after = QDateTime::currentSecsSinceEpoch();
    // Sent during init or not at all: in flight now, or answered while
    // start-up turned the event loop.
    EXPECT_EQ(versionRepliesInFlight() + checked.count(), c.checks ? 1 : 0);
    EXPECT_EQ(app->appProps()->lastVersionClickTime(), c.clicked);
    if (c.checks) {
      // The last case's window asked the application to quit as it went,
      // which ends any event loop entered later in the process at once
      // (QSignalSpy::wait's too): the wait turns events itself.
      ASSERT_TRUE(QTest::qWaitFor([&] { return checked.count() > 0; }, 30000));
      // The time stored is the time of start-up.
      EXPECT_GE(app->appProps()->lastVersionCheckTime(), before);
      EXPECT_LE(app->appProps()->lastVersionCheckTime(), after);
    } else {
      // No wait is needed here: the count above has already shown that no request was sent.
      EXPECT_EQ(checked.count(), 0);
      EXPECT_EQ(app->appProps()->lastVersionCheckTime(), 0);
    }
    app.reset();
  }
}

TEST_F(UpdateChecksApp, EachAskOfTheWindowIsANewRequestAndEachReplyIsHandledOnce) {
  testsupport::PythonHttpServer server;
  ASSERT_NE(server.port(), 0);
  server.put("/solvane/version.json",
             R"({"VersionChecker": {"Name": "Solvane 2.3.1", "LastVersion": "2.3.1", "DownloadURL": "https://x.org/"}})");
  writeNetworkSettings(server.address(), {});
  make();
  // No automatic check: the link was followed a moment ago.
  app->appProps()->setLastVersionClickTime(QDateTime::currentSecsSinceEpoch());
  ASSERT_NO_FATAL_FAILURE(initMade());
  // One step below the 2.3.1 that the server offers, so each reply has to announce an update.
  app->updateChecker()->setRunningVersion(QVersionNumber(2, 3, 0));
  QSignalSpy available(app->updateChecker(), &UpdateCheckDownloader::updateAvailable);
  QSignalSpy checked(app->updateChecker(), &UpdateCheckDownloader::versionChecked);
  for (int ask = 1; ask <= 2; ++ask) {
    SCOPED_TRACE(ask);
    // Slots connected directly run before the emit returns, so the request is already in flight on
    // the next line.
    emit dynamic_cast<MainWindowBase*>(app->mainWindow())->updateCheckRequested();
    EXPECT_EQ(versionRepliesInFlight(), 1);
    // The wait accepts more than `ask` signals on purpose; the exact counts below then fail if a
    // reply was handled twice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked.count() >= ask; }, 30000));
    EXPECT_EQ(available.count(), ask);
    EXPECT_EQ(checked.count(), ask);
    ASSERT_EQ(available.last().size(), 3);
    EXPECT_EQ(available.last()[0].value<QVersionNumber>(), QVersionNumber(2, 3, 1));
    EXPECT_EQ(available.last()[1].toString(), QStringLiteral("Solvane 2.3.1"));
    EXPECT_EQ(available.last()[2].toString(), QStringLiteral("https://x.org/"));
  }
  std::vector<std::string> versionRequests;
  for (const std::string& r : server.requests())
    if (r.find("/solvane/version.json") != std::string::npos) versionRequests.push_back(r);
  // The server's own log settles it: a second answer taken from a cache would leave one line, and
  // a hidden automatic check would add a third.
  EXPECT_EQ(versionRequests, std::vector<std::string>(2, "GET /solvane/version.json HTTP/1.1"));
}

TEST_F(UpdateChecksApp, FollowingTheUpdateLinkStoresTheTimeAndMarksTheFeatureWithTelemetryOn) {
  // Set before the opt-in is stored and the application started, so whatever either keeps under
  // LOCALAPPDATA lands in the test's own folder.
  setenv("LOCALAPPDATA", (folder / "local").c_str(), 1);
  for (const bool telemetry : {false, true}) {
    SCOPED_TRACE(telemetry ? "telemetry on" : "telemetry off");
    testsupport::storeTelemetryOptIn(telemetry);
    writeNetworkSettings({}, {});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(app->telemetry()->enabled, telemetry);
    const qlonglong before = QDateTime::currentSecsSinceEpoch();
    emit dynamic_cast<MainWindowBase*>(app->mainWindow())->updateLinkClicked();
    const qlonglong after = QDateTime::currentSecsSinceEpoch();
    EXPECT_GE(app->appProps()->lastVersionClickTime(), before);
    EXPECT_LE(app->appProps()->lastVersionClickTime(), after);
    const auto* features = app->telemetry()->featuresUsedRecord();
    // A missing record counts as not marked, so with telemetry off both no record and an unset
    // mark pass.
    EXPECT_EQ(features && features->update_notifier(), telemetry);
    app.reset();
  }
  unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace apptest
