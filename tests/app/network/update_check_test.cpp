// The update and driver checks: the version and driver documents fetched
// from a local Python server, the version patterns, and the driver check
// over fixture documents.
#include "app/network/update_check.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QVersionNumber>

#include <string>
#include <vector>

#include "app/network/tovira_telemetry.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/python_http_server.h"
#include "support/qt_test_application.h"
#include "zvdx/device/log_handler.h"

namespace {

constexpr int kWrn = zvdx::kLogWarning;
// The tables are written around this version: 2.3.0 itself and anything older is not offered,
// 2.3.1 is, and a driver entry for 2.4.0 is passed over. Changing it means reworking the
// expectations of both the version cases and the driver cases.
const QVersionNumber kRunning(2, 3, 0);

// What the downloader emitted, in order.
struct SignalRecord {
  std::vector<std::string> events;
  // The lambdas hold a pointer to this record while the connections last as long as `d`. The
  // record must therefore stay where it was built, since a copy would not be filled, and must be
  // alive whenever `d` emits.
  explicit SignalRecord(UpdateCheckDownloader& d) {
    QObject::connect(&d, &UpdateCheckDownloader::updateAvailable, &d,
                     [this](const QVersionNumber& v, const QString& name, const QString& url) {
                       events.push_back("available " + v.toString().toStdString() + " " + name.toStdString() + " " +
                                        url.toStdString());
                     });
    QObject::connect(&d, &UpdateCheckDownloader::updateNotAvailable, &d,
                     [this] { events.push_back("not available"); });
    QObject::connect(&d, &UpdateCheckDownloader::versionChecked, &d, [this] { events.push_back("checked"); });
  }
};

// The first line that begins with `prefix`, with its level; level 0 when none.
std::pair<int, std::string> lineStarting(const testsupport::LogCapture& log, const std::string& prefix) {
  // Iterates by copy because the match is altered before it is returned. The search with start 0
  // can only succeed at the very beginning, so a prefix in mid-line does not count.
  for (auto line : log.snapshot())
    if (line.second.rfind(prefix, 0) == 0) {
      // Takes off one newline and no more. The failed driver check ends its message with an
      // indented JSON dump that has a newline of its own, and the comparison there expects that
      // one to survive.
      if (!line.second.empty() && line.second.back() == '\n') line.second.pop_back();
      return line;
    }
  return {0, std::string()};
}

// Both arguments are pasted into the JSON unescaped, so a quote or backslash in them would break
// the document. The extra "Other" member shows that unrelated keys do not disturb the check.
std::string versionDocument(const std::string& name, const std::string& last) {
  return R"({"VersionChecker": {"Name": ")" + name + R"(", "LastVersion": ")" + last +
         R"(", "DownloadURL": "https://example.org/solvane/download"}, "Other": 1})";
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::testApplication();
    // QSignalSpy stores the arguments of `finished`, which needs the reply pointer known to the
    // meta-type system.
    qRegisterMetaType<QNetworkReply*>();
    // A fatal failure in SetUp keeps the test body from running, so a missing server is reported
    // here and not as a string of timeouts.
    ASSERT_NE(server.port(), 0) << "python3 -m http.server did not come up";
    downloader.setRunningVersion(kRunning);
  }
  // `body` at `path` (none: a 404), and the downloader pointed at the server
  // or at a port where nothing listens.
  void serve(UpdateCheckDownloader& d, const std::string& path, const std::string& body, bool deadPort) {
    // The table tests share one server across their rows, so an empty body has to delete the file.
    // Otherwise the "not found" row would be answered with the document of the row before it.
    if (body.empty())
      server.remove(path);
    else
      server.put(path, body);
    d.setServerAddress(deadPort ? QStringLiteral("http://127.0.0.1:%1").arg(testsupport::freeLoopbackPort())
                                : server.address());
  }
  // Waits until `replies` replies in all were handled.
  bool waitForReplies(QSignalSpy& finished, int replies) {
    // The count runs from the creation of the spy, so a later wait must ask for the total and not
    // the increase. The wait runs the event loop for up to 30 seconds and yields false on timeout.
    // The condition is tested between rounds of event handling, so slots directly connected to the
    // same emission have finished whichever of them was connected first.
    return finished.count() >= replies || QTest::qWaitFor([&] { return finished.count() >= replies; }, 30000);
  }

  // Declared before the downloader and so destroyed after it: the server is still there while the
  // downloader is torn down.
  testsupport::PythonHttpServer server;
  UpdateCheckDownloader downloader;
};

TEST_F(UpdateCheckTest, TheVersionDocumentDecidesWhatIsEmittedAndWhatIsLogged) {
  struct Case {
    const char* what;
    std::string body;  // empty: no file (404)
    bool deadPort;
    std::vector<std::string> events;
    const char* line;  // the beginning of a warning; empty: none
  };
  // The leading space is the separator that SignalRecord puts before the address.
  const std::string url = " https://example.org/solvane/download";
  // A usable document always ends in "checked", even when "2.3" has fewer components than 2.3.0 or
  // "abc" yields no version, as neither counts as newer. An empty name silences everything,
  // although 9.0.0 would be newer, and so does a missing VersionChecker, without a warning. A 404
  // is reported as a parse error because its body is still read as JSON, while for the dead port
  // only the common beginning of the warning is fixed.
  const Case cases[] = {
      {"the same version", versionDocument("Solvane 2.3", "2.3.0"), false, {"not available", "checked"}, ""},
      {"an older version", versionDocument("Solvane 2.2.9", "2.2.9"), false, {"not available", "checked"}, ""},
      {"a newer version", versionDocument("Solvane 2.3.1", "2.3.1"), false,
       {"available 2.3.1 Solvane" + std::string(" 2.3.1") + url, "checked"}, ""},
      {"two components", versionDocument("Solvane 2.3", "2.3"), false, {"not available", "checked"}, ""},
      {"no version in the text", versionDocument("Solvane", "abc"), false, {"not available", "checked"}, ""},
      {"an empty name", versionDocument("", "9.0.0"), false, {}, ""},
      {"no VersionChecker", R"({"Name": "Solvane 9", "LastVersion": "9.0"})", false, {}, ""},
      {"a repeated key", R"({"VersionChecker": {"Name": "A", "Name": "B", "LastVersion": "9.0"}})", false, {},
       "[Version check Error] version.json parse error at "},
      {"not found", "", false, {}, "[Version check Error] version.json parse error at "},
      {"nothing listens", "", true, {}, "[Version check Error] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new downloader for each row lets the event list and the reply count start from nothing.
    UpdateCheckDownloader d;
    d.setRunningVersion(kRunning);
    SignalRecord record(d);
    QSignalSpy finished(d.manager, &QNetworkAccessManager::finished);
    serve(d, "/solvane/version.json", c.body, c.deadPort);
    // Capture begins before the request is sent, so a warning logged at any point of the check is
    // seen, and lines from earlier rows are not.
    testsupport::LogCapture log;
    d.checkForUpdate();
    ASSERT_TRUE(waitForReplies(finished, 1));
    // Comparing whole lists checks order and number too; an empty expectation means that not even
    // "checked" was emitted.
    EXPECT_EQ(record.events, c.events);
    const auto line = lineStarting(log, "[Version check Error]");
    if (*c.line) {
      EXPECT_EQ(line.second.rfind(c.line, 0), 0u) << line.second;
      EXPECT_EQ(line.first, kWrn);
    } else {
      EXPECT_EQ(line.first, 0) << line.second;
    }
  }
}

TEST_F(UpdateCheckTest, OnlyAConfiguredServerIsAskedAndEachAskIsOneRequestHandledOnce) {
  // The document is in place before the first ask, so the missing address is the one thing that
  // can hold the request back.
  server.put("/solvane/version.json", versionDocument("Solvane 2.3", "2.3.0"));
  SignalRecord record(downloader);
  QSignalSpy finished(downloader.manager, &QNetworkAccessManager::finished);
  // Without an address nothing is sent, so nothing can be answered.
  downloader.checkForUpdate();
  EXPECT_FALSE(downloader.requestDriverList());
  EXPECT_EQ(finished.count(), 0);

  downloader.setServerAddress(server.address());
  // The three asks go out without waiting for an answer, so requests that overlap must be neither
  // merged nor dropped.
  for (int i = 0; i < 3; ++i) downloader.checkForUpdate();
  ASSERT_TRUE(waitForReplies(finished, 3));
  // The exact list also shows that neither call made before the address was set reached the server
  // later.
  EXPECT_EQ(server.requests(), std::vector<std::string>(3, "GET /solvane/version.json HTTP/1.1"));
  const std::vector<std::string> once = {"not available", "checked"};
  std::vector<std::string> thrice;
  for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), once.begin(), once.end());
  // Three replies give six events. A handler that ran more than once for a reply would make the
  // list longer.
  EXPECT_EQ(record.events, thrice);
}

// `driversReady` says that the attempt is over, not that it succeeded; whether there is a document
// to use is told by `driversDoc` being null or not.
TEST_F(UpdateCheckTest, TheDriverReplyIsKeptAsTheDocumentOrLeavesItNullButIsAlwaysReady) {
  struct Case {
    const char* what;
    std::string body;  // empty: no file (404)
    bool deadPort;
    bool document;
    const char* line;
  };
  const Case cases[] = {
      {"a document", R"({"tovira": []})", false, true, ""},
      {"not JSON", "<html>", false, false, "[Version check Error] drivers.json parse error at "},
      {"not found", "", false, false, "[Version check Error] drivers.json parse error at "},
      {"nothing listens", "", true, false, "[Version check Error] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateCheckDownloader d;
    QSignalSpy finished(d.manager, &QNetworkAccessManager::finished);
    serve(d, "/solvane/drivers.json", c.body, c.deadPort);
    testsupport::LogCapture log;
    ASSERT_TRUE(d.requestDriverList());
    ASSERT_TRUE(waitForReplies(finished, 1));
    EXPECT_TRUE(d.driversReady);
    EXPECT_EQ(!d.driversDoc.isNull(), c.document);
    const auto line = lineStarting(log, "[Version check Error]");
    EXPECT_EQ(line.second.rfind(c.line, 0), 0u) << line.second;
    if (*c.line) EXPECT_EQ(line.first, kWrn);
  }
}

TEST(VersionPattern, PatternsAndRangesMatchTheirVersions) {
  struct Case {
    const char* pattern;
    const char* version;
    // As the rows show, 0 is an exact match, 1 a match through a wildcard, 2 a version below the
    // pattern and 3 a version above it. A single pattern matches on 0 or 1.
    int compared;  // compareVersionPattern
    bool matches;  // matchesVersionRange
  };
  // Each x stands for a digit, so "4xx" covers 400 up to but not including 500, and components
  // after the wildcard are ignored: 545.99.7 fits "545.x". A range includes its lower end and
  // excludes its upper one, so 536.0 is outside "530.0:536.0". A wildcard as upper end still
  // belongs to the range: "530.0:53x" takes 539.99 and stops at 540.0. Two colons match nothing.
  const Case cases[] = {
      {"545.84", "545.84", 0, true},
      {"545.84", "545.84.1", 3, false},
      {"545.84", "545.83", 2, false},
      {"545.84", "545.85", 3, false},
      {"545.x", "545.0", 1, true},
      {"545.x", "545.99.7", 1, true},
      {"545.x", "546.0", 3, false},
      {"545.x", "544.99", 2, false},
      {"4xx", "400", 1, true},
      {"4xx", "499.99", 1, true},
      {"4xx", "399.99", 2, false},
      {"4xx", "500", 3, false},
      {"45x", "459", 1, true},
      {"45x", "460", 3, false},
      {"x", "0", 1, true},
      {"x", "999.1", 1, true},
      {"530.0", "530", 0, true},  // a missing segment counts as 0
      {"530.0:536.0", "529.99", 2, false},
      {"530.0:536.0", "530.0", 0, true},
      {"530.0:536.0", "535.99", 3, true},
      {"530.0:536.0", "536.0", 0, false},
      {"530.0:53x", "530.0", 0, true},
      {"530.0:53x", "539.99", 0, true},
      {"530.0:53x", "540.0", 0, false},
      {"1:2:3", "2", 3, false},
      {"x:x:x", "1", 1, false},
      {"99999999999999999999x", "2147483647", 2, false},  // no overflow past a segment
      // A signed component lies below every segment, however far it scales.
      {"-9000000000000000000x1", "1", 3, false},
      {"-9000000000000000000x1:5", "1", 3, true},
      {"-1x", "0", 3, false},
      {"-5.x", "0.0", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.version);
    const QVersionNumber v = QVersionNumber::fromString(QString::fromLatin1(c.version));
    // `compareVersionPattern` is given single patterns only; rows with a colon are judged by
    // `matchesVersionRange` alone, and their `compared` value is not read.
    if (!QString::fromLatin1(c.pattern).contains(QLatin1Char(':')))
      EXPECT_EQ(compareVersionPattern(QString::fromLatin1(c.pattern), v), c.compared);
    EXPECT_EQ(matchesVersionRange(QString::fromLatin1(c.pattern), v), c.matches);
  }
}

// A driver document of entries, each "minimum_version" with its families.
std::string driverDocument(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The second half of each pair is finished JSON, pasted between the brackets as it is, so it may
  // hold one family, several joined by commas, or none.
  std::string text = R"({"tovira": [)";
  for (size_t i = 0; i < entries.size(); ++i)
    text += (i ? ", " : "") + std::string(R"({"minimum_version": ")") + entries[i].first +
            R"(", "for_vendor_and_os": [)" + entries[i].second + "]}";
  return text + "]}";
}

// `denylist` differs from the other arguments: it is pasted without quotes, so the caller passes
// quoted items with their commas, or an empty string for an empty list. The rest are quoted here.
std::string family(const std::string& name, const std::string& minimum, const std::string& recommended,
                   const std::string& denylist, const std::string& latest) {
  return R"({"name": ")" + name + R"(", "minimum": ")" + minimum + R"(", "recommended": ")" + recommended +
         R"(", "denylist": [)" + denylist + R"(], "latest_checked": ")" + latest + R"("})";
}

// The results are 0 for a driver that passes, 1 below the minimum, 2 on the denylist, 3 newer than
// the latest checked and 4 when nothing applies. The recommended version is filled in for all but
// 4, the latest checked one only for 0 and 3.
TEST(DriverCheck, TheEntryOfTheRunningVersionJudgesTheInstalledDriver) {
  testsupport::testApplication();
  const std::string nv = family("nvidia-win", "536.0", "537.58", R"("545.84", "550.x", "1:2:3")", "555.0");
  struct Case {
    const char* what;
    std::string document;  // empty: no document
    const char* installed;
    int result;
    const char* recommended;
    const char* latest;
  };
  // The entry used is the highest one not above 2.3.0, and the first among equals. The decoy
  // entries demand 600, so choosing one would turn 537.0 into result 1 with "601". The minimum
  // follows QVersionNumber's order, where 536 is less than 536.0, unlike the patterns, where a
  // missing segment counts as 0. The denylist applies even to versions under the latest checked:
  // 545.84 gives 2 although 555.0 was checked. An empty latest version sets no upper limit.
  const Case cases[] = {
      {"the 2.3.0 entry over 2.0.0", driverDocument({{"2.0.0", family("nvidia-win", "600.0", "601", "", "")},
                                                     {"2.3.0", nv}}),
       "537.0", 0, "537.58", "555.0"},
      {"2.4.0 is never selected", driverDocument({{"2.4.0", family("nvidia-win", "600.0", "601", "", "")},
                                                  {"2.3.0", nv}}),
       "537.0", 0, "537.58", "555.0"},
      {"the first of equal entries", driverDocument({{"2.3.0", nv}, {"2.3.0", family("nvidia-win", "600", "601", "", "")}}),
       "537.0", 0, "537.58", "555.0"},
      {"an entry of 0 never qualifies", driverDocument({{"0", nv}}), "537.0", 4, "", ""},
      {"below the minimum", driverDocument({{"2.3.0", nv}}), "531.79", 1, "537.58", ""},
      {"fewer components than the minimum", driverDocument({{"2.3.0", nv}}), "536", 1, "537.58", ""},
      {"on the minimum", driverDocument({{"2.3.0", nv}}), "536.0", 0, "537.58", "555.0"},
      {"a listed version", driverDocument({{"2.3.0", nv}}), "545.84", 2, "537.58", ""},
      {"a listed pattern", driverDocument({{"2.3.0", nv}}), "550.12", 2, "537.58", ""},
      {"newer than checked", driverDocument({{"2.3.0", nv}}), "560.0", 3, "537.58", "555.0"},
      {"nothing checked", driverDocument({{"2.3.0", family("nvidia-win", "536.0", "537.58", "", "")}}), "560.0", 0,
       "537.58", ""},
      {"another family only", driverDocument({{"2.3.0", family("amd-win", "1", "2", "", "")}}), "560.0", 4, "", ""},
      {"no entries", R"({"nvidia-win": {}})", "560.0", 4, "", ""},
      {"no document", "", "560.0", 4, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateCheckDownloader d;
    d.setRunningVersion(kRunning);
    // The document is set directly, so this test needs no server and no reply.
    if (!c.document.empty()) d.driversDoc = QJsonDocument::fromJson(QByteArray::fromStdString(c.document));
    // A slip in a fixture's JSON would leave the document null and let the rows that expect 4 pass
    // for the wrong reason.
    ASSERT_EQ(d.driversDoc.isNull(), c.document.empty());
    testsupport::LogCapture log;
    QString recommended, latest;
    EXPECT_EQ(d.checkGpuDriver(QStringLiteral("nvidia-win"), QString::fromLatin1(c.installed), recommended, latest),
              c.result);
    EXPECT_EQ(recommended, QString::fromLatin1(c.recommended));
    EXPECT_EQ(latest, QString::fromLatin1(c.latest));
    const auto line = lineStarting(log, "Failed driver check for ");
    if (c.result == 4) {
      // The warning carries the whole document in indented form, or the word "null" without one,
      // and is compared in full.
      const std::string contents =
          c.document.empty() ? "null" : d.driversDoc.toJson(QJsonDocument::Indented).toStdString();
      EXPECT_EQ(line.second,
                "Failed driver check for nvidia-win " + std::string(c.installed) + " with json contents: " + contents);
      EXPECT_EQ(line.first, kWrn);
    } else {
      EXPECT_EQ(line.first, 0) << line.second;
    }
  }
}

TEST(DriverList, ABodyIsReadAsJsonOrNamesWhereItBroke) {
  testsupport::testApplication();
  struct Case {
    const char* body;
    bool read;
    const char* line;  // the warning; empty: none
  };
  // Offsets count bytes from 0. The unterminated object breaks at 17, which is its full length. In
  // the repeated key case, 12 is the position just after the second "a" with its quotes. The last
  // row holds a byte that is not valid UTF-8, and its offset is left open.
  const Case cases[] = {
      {R"({"nvidia-win": {"minimum": "436"}})", true, ""},
      {"[1, 2]", true, ""},
      {"{\"unterminated\": ", false, "[Version check Error] drivers.json parse error at 17: "},
      {"", false, "[Version check Error] drivers.json parse error at 0: "},
      {R"({"a": 1, "a": 2})", false,
       "[Version check Error] drivers.json parse error at 12: a key named twice in one object"},
      {"{\"a\": \"\xff\"}", false, "[Version check Error] drivers.json parse error at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    testsupport::LogCapture log;
    // The name passed in serves to label the warning, which is why each expected line contains
    // "drivers.json".
    EXPECT_EQ(!readJsonBody(QByteArray(c.body), QStringLiteral("drivers.json")).isNull(), c.read);
    const auto line = lineStarting(log, "[Version check Error]");
    EXPECT_EQ(line.second.rfind(c.line, 0), 0u) << line.second;
  }
  // The key check's reader takes a NUL byte for the end: what follows one
  // is not left unchecked.
  testsupport::LogCapture log;
  const char twice[] = "{\"a\": 1}\0{\"a\": 1, \"a\": 2}";
  // The length is given explicitly because a QByteArray built from the pointer alone would end at
  // the first NUL. Subtracting 1 drops the literal's own terminator and keeps the embedded one.
  // The first object is 8 bytes long, so the NUL is reported at 8, and the whole body is refused
  // although that object is valid by itself.
  EXPECT_TRUE(readJsonBody(QByteArray(twice, int(sizeof twice) - 1), QStringLiteral("drivers.json")).isNull());
  EXPECT_EQ(lineStarting(log, "[Version check Error]").second,
            "[Version check Error] drivers.json parse error at 8: a NUL byte");
}

}  // namespace
