// The telemetry client: the opt-in, the posts to a local HTTPS sink, the
// envelope and its schema, the session start's contents, the machine id and
// the frame statistics.
#include "app/network/tovira_telemetry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include "app/network/configuration_server.h"
#include "app/network/telemetry_sink.h"
#include "app/network/tovira_telemetry_worker.h"
#include "platform/win32/win32_registry.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/qt_test_application.h"
#include "support/run_tool.h"
#include "support/telemetry_records.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "telemetry/telemetrics_message.pb.h"
#include "test_data_dir.h"
#include "zvdx/device/log_handler.h"

namespace {

namespace tv = morvagroup::telemetrics::tovira;
using telemetrytest::Sink;

std::string decoded(const std::string& body) { return testsupport::decodedTelemetryEnvelope(body); }

// Whole Unix seconds, cut off rather than rounded, on the same scale as the seconds of a protobuf
// timestamp.
int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::testApplication();
    m_savedTls = QSslConfiguration::defaultConfiguration();
    // XDG_DATA_HOME and LOCALAPPDATA get an entry only when they are set, so TearDown can tell an
    // unset variable from an empty one and unset it again.
    for (const char* name : {"XDG_DATA_HOME", "LOCALAPPDATA", "PATH"})
      if (const char* value = getenv(name)) m_savedEnv[name] = value;
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    setenv("LOCALAPPDATA", (folder / "local").c_str(), 1);
    std::filesystem::create_directories(folder / "bin");
    // The test's own folder goes in front, so a script written there is found before any program
    // of the same name, while openssl, getconf and the like are still found through the old PATH.
    setenv("PATH", (folder / "bin:" + m_savedEnv["PATH"]).c_str(), 1);
  }
  void TearDown() override {
    // The client goes before the sink, so it is not left talking to a server that has been
    // stopped, and both go before the environment they ran in is restored.
    telemetry.reset();
    sink.reset();
    QSslConfiguration::setDefaultConfiguration(m_savedTls);
    for (const char* name : {"XDG_DATA_HOME", "LOCALAPPDATA", "PATH"}) {
      if (m_savedEnv.count(name))
        setenv(name, m_savedEnv[name].c_str(), 1);
      else
        unsetenv(name);
    }
    // g_cpuid may still point at a loop variable of a finished test, so replacedCpuid must not
    // stay installed and be called by the next one.
    setCpuidFunction(nullptr);
  }

  // The caller spells out the type and the exact bytes, including the terminating zero of a text,
  // so that a test can also store values of the wrong type.
  void storeOptIn(win32::DWORD type, const std::string& bytes) { testsupport::storeTelemetryOptIn(type, bytes); }
  void storeOptIn(bool on) { testsupport::storeTelemetryOptIn(on); }
  // Returns the raw bytes, terminating zero included, so a stored "1" comes back as two bytes. A
  // missing key, a missing value and a value that is not text all give nullopt.
  std::optional<std::string> storedOptIn() {
    win32::HKEY key = nullptr;
    if (win32::RegOpenKeyEx(win32::HKEY_CURRENT_USER, "Environment", 0, win32::KEY_READ, &key) != 0) return {};
    win32::BYTE buffer[256];
    // size goes in as the room in the buffer and comes back as the number of bytes stored.
    win32::DWORD size = sizeof buffer, type = 0;
    const bool read = win32::RegQueryValueEx(key, "MORVA_SOLVANE_SEND_FEEDBACK", nullptr, &type, buffer, &size) == 0;
    win32::RegCloseKey(key);
    if (!read || type != win32::REG_SZ) return {};
    return std::string(reinterpret_cast<const char*>(buffer), size);
  }
  // Major and minor are stored as 32-bit numbers but the build as text, each with the matching
  // type. The ASSERT leaves only this helper, not the test that called it.
  void seedWindowsVersion(uint32_t major, uint32_t minor, const char* build) {
    win32::HKEY key = nullptr;
    ASSERT_EQ(win32::RegCreateKeyEx(win32::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", &key),
              0);
    win32::RegSetValueEx(key, "CurrentMajorVersionNumber", 0, win32::REG_DWORD,
                         reinterpret_cast<const win32::BYTE*>(&major), 4);
    win32::RegSetValueEx(key, "CurrentMinorVersionNumber", 0, win32::REG_DWORD,
                         reinterpret_cast<const win32::BYTE*>(&minor), 4);
    // The size of a text value counts its terminating zero, hence the + 1: "19045" is stored as 6
    // bytes.
    win32::RegSetValueEx(key, "CurrentBuildNumber", 0, win32::REG_SZ, reinterpret_cast<const win32::BYTE*>(build),
                         win32::DWORD(std::strlen(build) + 1));
    win32::RegCloseKey(key);
  }
  // "MetricsHost" and, when given, "TelemetryHashSeed" in "solvane.ini".
  void configure(const std::string& host, const std::optional<std::string>& seed = std::nullopt) {
    QSettings settings(solvaneIniPath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Network/MetricsHost"), QString::fromStdString(host));
    // Without a seed an earlier one stays in the file, so a test that needs the unseeded case has
    // to run it before the seeded one.
    if (seed) settings.setValue(QStringLiteral("Network/TelemetryHashSeed"), QString::fromStdString(*seed));
    // Writes the file now, so that a client created right after this call reads the new values.
    settings.sync();
  }
  // A sink on a free port, named by "MetricsHost"; its certificate trusted
  // by Qt's default TLS configuration unless told otherwise.
  void startSink(int status = 200, const std::string& answer = "ok", bool trusted = true,
                 const std::optional<std::string>& seed = std::nullopt) {
    // The new sink is started before the old one is stopped, and it listens on a port the system
    // picks, so the two cannot clash when a test calls this twice.
    sink = std::make_unique<Sink>(status, answer);
    // Port 0 means the server never reported its port, and its error output says why. This ASSERT
    // only returns from the helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop
    // the test as well.
    ASSERT_GT(sink->port, 0) << sink->stderrText();
    if (trusted) {
      QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
      // The certificate is added to the existing authorities instead of replacing them. It signs
      // itself, so it has to be in this list to be accepted. The default configuration is picked
      // up by connections made later, which is another reason to create the client after the sink.
      QList<QSslCertificate> cas = tls.caCertificates();
      cas += QSslCertificate::fromPath(QString::fromStdString(telemetrytest::certificate().cert));
      tls.setCaCertificates(cas);
      QSslConfiguration::setDefaultConfiguration(tls);
    }
    configure("localhost:" + std::to_string(sink->port), seed);
  }
  // Follows from the LOCALAPPDATA value that SetUp sets. Tests use it to look for files without
  // asking the client where it put them.
  std::string telemetryDir() const { return folder / "local/MorvaGroup/telemetry"; }
  std::string messageLog() const { return telemetryDir() + "/solvane.message.log"; }
  void writeScript(const std::string& body) {
    // SetUp puts this folder first in PATH, so the shell script takes the place of the real
    // program. The temporary stream is closed before the permissions change, and the execute bit
    // in owner_all is what lets the script be started.
    const std::string path = folder / "bin/powershell.exe";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  testsupport::TempFolder folder;
  std::unique_ptr<Sink> sink;
  std::unique_ptr<ToviraTelemetry> telemetry;

 private:
  QSslConfiguration m_savedTls;
  std::map<std::string, std::string> m_savedEnv;
};

// --- opt-in ---

TEST_F(TelemetryTest, WhileOffNothingIsWrittenQueuedOrSentNotEvenAConnection) {
  ASSERT_NO_FATAL_FAILURE(startSink());
  telemetry = std::make_unique<ToviraTelemetry>();
  ASSERT_FALSE(telemetry->enabled);
  telemetry->sessionStart().set_session_id("s");
  // Filled while telemetry is off so that the check further down can show that a refused send
  // leaves the record as it was.
  telemetry->sceneEnd().set_scene_id("a");
  // -1 stands for "not sent". Every kind of event is tried, since each has its own send method.
  EXPECT_EQ(telemetry->sendSessionStart(), -1);
  EXPECT_EQ(telemetry->sendSceneStart(), -1);
  EXPECT_EQ(telemetry->sendSceneSave(), -1);
  EXPECT_EQ(telemetry->sendSceneEnd(), -1);
  EXPECT_EQ(telemetry->sendSessionEnd(), -1);
  EXPECT_FALSE(std::filesystem::exists(messageLog()));
  EXPECT_FALSE(std::filesystem::exists(telemetryDir()));
  EXPECT_EQ(telemetry->sceneEndRecord()->scene_id(), "a") << "an unsent event is kept";
  // Turned on here (no pre-connection then), one message makes the first
  // connection the sink sees: the sends before made none.
  telemetry->setEnabled(true);
  // The first id is 0, so the five refused sends above used up none.
  EXPECT_EQ(telemetry->sendSessionStart(), 0);
  ASSERT_TRUE(sink->waitForPosts(1));
  // The sink logs "connect" for each accepted connection, even one that never completes its
  // handshake. An exact count of one therefore also rules out a connection that was opened earlier
  // and dropped.
  EXPECT_EQ(sink->count("connect"), 1);
  EXPECT_EQ(sink->count("post "), 1);
}

TEST_F(TelemetryTest, SetEnabledWritesTheStoredChoiceOnlyWhenItChangesAndMakesTheFolder) {
  telemetry = std::make_unique<ToviraTelemetry>();
  EXPECT_FALSE(storedOptIn().has_value()) << "constructing off stores nothing";
  telemetry->setEnabled(true);
  EXPECT_TRUE(telemetry->enabled);
  // The length is given because a plain literal would end at its zero byte. The stored text
  // carries its terminator, so "1" is compared as two bytes, and a value written without the zero
  // would fail here.
  EXPECT_EQ(storedOptIn(), std::string("1\0", 2));
  EXPECT_TRUE(std::filesystem::is_directory(telemetryDir()));
  telemetry->setEnabled(false);
  EXPECT_FALSE(telemetry->enabled);
  EXPECT_EQ(storedOptIn(), std::string("0\0", 2));
  // A write replaces the key's file: setting the stored value leaves it.
  const std::string keyFile = std::string(win32::registryRoot()) + "/HKEY_CURRENT_USER/Environment.key";
  struct stat before {};
  ASSERT_EQ(stat(keyFile.c_str(), &before), 0) << keyFile;
  telemetry->setEnabled(false);
  struct stat after {};
  ASSERT_EQ(stat(keyFile.c_str(), &after), 0);
  // A newly written file could by chance get the inode number just freed, so the modification time
  // is compared as well.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// Two cases separate the type from the contents. The binary value has the very bytes of the text
// "1", so only its type can turn it off. The DWORD 1 begins with a byte of value 1, which is not
// the character '1' (0x31). "10" shows that only the first character counts.
TEST_F(TelemetryTest, AStoredValueIsOnOnlyAsTextBeginningWithOne) {
  const uint32_t one = 1;
  struct Case {
    const char* what;
    win32::DWORD type;
    std::string bytes;
    bool on;
  };
  for (const Case& c : {Case{"\"10\"", win32::REG_SZ, std::string("10\0", 3), true},
                        Case{"\"1\"", win32::REG_SZ, std::string("1\0", 2), true},
                        Case{"\"0\"", win32::REG_SZ, std::string("0\0", 2), false},
                        Case{"\"\"", win32::REG_SZ, std::string("\0", 1), false},
                        Case{"a DWORD 1", win32::REG_DWORD, std::string(reinterpret_cast<const char*>(&one), 4), false},
                        Case{"text 1 as binary", win32::REG_BINARY, std::string("1\0", 2), false}}) {
    SCOPED_TRACE(c.what);
    storeOptIn(c.type, c.bytes);
    EXPECT_EQ(readSendFeedbackSetting(), c.on);
    // The constructor has to come to the same answer as the free function. The temporary object is
    // gone before the next case stores its value.
    EXPECT_EQ(ToviraTelemetry().enabled, c.on);
  }
}

TEST_F(TelemetryTest, OnAtConstructionTheSinkSeesThePreConnectionBeforeTheFirstPost) {
  // The host has to be configured before the client is constructed, because the constructor itself
  // opens the pre-connection.
  ASSERT_NO_FATAL_FAILURE(startSink());
  storeOptIn(true);
  telemetry = std::make_unique<ToviraTelemetry>();
  ASSERT_TRUE(telemetry->enabled);
  // Nothing is sent yet: the connection is the pre-connection.
  ASSERT_TRUE(testsupport::waitUntil([&] { return sink->count("connect") >= 1; }, 15)) << sink->stderrText();
  // With no post counted, the connection just seen cannot have been opened by a message.
  EXPECT_EQ(sink->count("post "), 0);
  telemetry->sendSessionStart();
  ASSERT_TRUE(sink->waitForPosts(1));
  const std::vector<std::string> events = sink->events();
  ASSERT_FALSE(events.empty());
  // Only the first event is checked: whether the post reuses the pre-connection or opens another
  // is left open.
  EXPECT_EQ(events.front(), "connect");
}

// --- posting ---

TEST_F(TelemetryTest, TheSinkGetsEachMessageWithItsLengthAndSeededHash) {
  struct Case {
    std::optional<std::string> seed;
    const char* hashKey;
  };
  // The unseeded case runs first, since configure() does not remove a stored seed. hashKey names
  // the line of the sink's head file that holds the hash for that seed.
  for (const Case& c : {Case{std::nullopt, "xxh64_0"}, Case{std::string("12345"), "xxh64_12345"}}) {
    SCOPED_TRACE(c.hashKey);
    // Drops the previous client before startSink() replaces the server it was using.
    telemetry.reset();
    ASSERT_NO_FATAL_FAILURE(startSink(200, "ok", true, c.seed));
    storeOptIn(true);
    telemetry = std::make_unique<ToviraTelemetry>();
    telemetry->sessionStart().set_session_id("session");
    // before and after enclose the three sends, so each message's timestamp can be checked against
    // them.
    const int64_t before = secondsNow();
    EXPECT_EQ(telemetry->sendSessionStart(), 0);
    telemetry->sceneStart().set_scene_id("scene");
    // Ids count up from 0 across all kinds of event, not separately for each kind.
    EXPECT_EQ(telemetry->sendSceneStart(), 1);
    telemetry->sceneEnd().set_scene_id("scene");
    EXPECT_EQ(telemetry->sendSceneEnd(), 2);
    const int64_t after = secondsNow();
    // The sink logs a post only after it has closed that post's files, so once three are counted,
    // body and head 0 to 2 can be read whole.
    ASSERT_TRUE(sink->waitForPosts(3)) << sink->stderrText();

    // Collects the events of all three posts: merging appends to a repeated field, so after the
    // loop it holds three events in the order of arrival.
    morvagroup::telemetrics::TelemetricsMessage posted;
    for (int i = 0; i < 3; ++i) {
      const std::map<std::string, std::string> head = sink->head(i);
      const std::string body = sink->body(i);
      EXPECT_EQ(head.at("path"), "/sink");
      EXPECT_EQ(head.at("type"), "application/octet-stream");
      EXPECT_EQ(head.at("length"), std::to_string(body.size()));
      // The hash in the header is compared with two independent results: the one Python computed
      // over the bytes it received, and below it the client's own function over the same bytes.
      // The first shows that the algorithm and seed agree with the reference library, the second
      // that the header covers exactly the posted body.
      EXPECT_EQ(head.at("hash"), head.at(c.hashKey));
      EXPECT_EQ(head.at("hash"), std::to_string(detail::telemetryContentHash(
                                     QByteArray(body.data(), int(body.size())), c.seed ? 12345u : 0u)));
      // One changed byte changes the sink's hash.
      std::string changed = body;
      // Flips the lowest bit of the middle byte, which keeps the length the same, so only the
      // content can account for a different hash.
      changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
      const std::string rehash = testsupport::runToolOnBytes(
          "/usr/bin/python3 -c 'import sys, xxhash; print(xxhash.xxh64(sys.stdin.buffer.read(), seed=" +
              std::string(c.seed ? "12345" : "0") + ").intdigest())'",
          changed);
      // Python prints the number with a newline after it; that is cut off so the comparison is
      // between digits only. Otherwise the two strings would always differ and the check would
      // prove nothing.
      EXPECT_NE(rehash.substr(0, rehash.find('\n')), head.at("hash"));

      // The sink may take the three in any order: each is one of them.
      const std::string text = decoded(body);
      // The searched text stops at "Event", the common beginning of the three type names, because
      // at this point it is not known which of them this post holds.
      EXPECT_NE(text.find("type_url: \"type.googleapis.com/morvagroup.telemetrics.tovira.Event"), std::string::npos)
          << text;
      EXPECT_EQ(text.find("type: "), std::string::npos) << "the type list stays empty\n" << text;
      morvagroup::telemetrics::TelemetricsMessage message;
      ASSERT_TRUE(message.ParseFromString(body));
      ASSERT_EQ(message.events_size(), 1);
      posted.MergeFrom(message);
      const int64_t sent = message.events(0).timestamp().seconds();
      // One second of slack on each side allows for clock values cut to whole seconds.
      EXPECT_GE(sent, before - 1);
      EXPECT_LE(sent, after + 1);
    }
    // The log holds the same messages in text form, each event expanded;
    // read as one text its messages are one of all three events.
    const std::string log = testsupport::readWholeFile(messageLog());
    // This bracketed form is how protobuf prints a packed message it was able to expand;
    // unexpanded details would show up as a type_url and escaped bytes instead.
    EXPECT_NE(log.find("[type.googleapis.com/morvagroup.telemetrics.tovira.EventSceneEnd] {"), std::string::npos)
        << log;
    morvagroup::telemetrics::TelemetricsMessage logged;
    // The text format lets a repeated field appear again and again, so the messages written one
    // after another parse as a single message with all their events.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(log, &logged)) << log;
    ASSERT_EQ(logged.events_size(), 3);
    // The log is written in the order of sending, unlike the posts, so here each position has a
    // fixed kind.
    const char* kinds[] = {"EventSessionStart", "EventSceneStart", "EventSceneEnd"};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(kinds[i]);
      const morvagroup::telemetrics::Event& event = logged.events(i);
      EXPECT_EQ(event.details().type_url(), "type.googleapis.com/morvagroup.telemetrics.tovira." + std::string(kinds[i]));
      // Searches all posted events, since their order is unknown. A count of 0 would mean that the
      // logged event was never posted or differs from what was, and 2 that it was posted twice.
      int same = 0;
      for (const morvagroup::telemetrics::Event& p : posted.events())
        same += google::protobuf::util::MessageDifferencer::Equals(p, event) ? 1 : 0;
      EXPECT_EQ(same, 1) << "posted once, as logged";
    }
  }
}

TEST_F(TelemetryTest, AnHttpErrorIsOneDeveloperLineWithTheBodyAndIsNotRetried) {
  ASSERT_NO_FATAL_FAILURE(startSink(500, "nope"));
  storeOptIn(true);
  // Capturing starts before the client exists, so that lines from its construction are caught too.
  testsupport::LogCapture log;
  telemetry = std::make_unique<ToviraTelemetry>();
  telemetry->sendSessionStart();
  ASSERT_TRUE(testsupport::waitUntil([&] { return log.has("nope"); }, 15));
  // The first matching line may not be the last. Waiting until the other threads are idle gives a
  // second line or a repeated post the time to appear before the counts are taken.
  ASSERT_TRUE(testsupport::waitUntil(testsupport::otherThreadsSleep, 15));
  int lines = 0;
  for (const auto& [level, text] : log.snapshot()) {
    if (text.find("nope") == std::string::npos) continue;
    ++lines;
    EXPECT_EQ(level, zvdx::kLogDebug);
    // rfind from position 0 returns 0 only when the text starts with the prefix.
    EXPECT_EQ(text.rfind("[Telemetry Error] ", 0), 0u) << text;
  }
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(sink->count("post "), 1);
}

TEST_F(TelemetryTest, AnUntrustedCertificateGivesSslLinesAndNoPost) {
  // With trusted set to false the certificate is not added to Qt's authorities, so the client has
  // to reject it. Everything else is the same as in a working run.
  ASSERT_NO_FATAL_FAILURE(startSink(200, "ok", false));
  testsupport::LogCapture log;
  storeOptIn(true);
  telemetry = std::make_unique<ToviraTelemetry>();
  telemetry->sendSessionStart();
  ASSERT_TRUE(testsupport::waitUntil([&] { return log.has("[Telemetry Error][SSL] "); }, 15));
  // Lets the remaining log lines arrive before they are checked one by one, and gives a post that
  // should not happen the chance to show itself.
  ASSERT_TRUE(testsupport::waitUntil(testsupport::otherThreadsSleep, 15));
  // The sink notes the failed handshake on its own thread, maybe after the client's line.
  EXPECT_TRUE(testsupport::waitUntil([&] { return sink->count("handshake-failed") >= 1; }, 15));
  for (const auto& [level, text] : log.snapshot())
    if (text.find("[SSL]") != std::string::npos) EXPECT_EQ(text.rfind("[Telemetry Error][SSL] ", 0), 0u) << text;
  // The sink returns after a failed handshake without running its request handler, so a post here
  // would mean that some connection was accepted despite the certificate.
  EXPECT_EQ(sink->count("post "), 0);
}

TEST_F(TelemetryTest, AFolderThatCannotBeMadeStillLetsMessagesBeSent) {
  ASSERT_NO_FATAL_FAILURE(startSink());
  // LOCALAPPDATA is a file: nothing can be made under it.
  std::ofstream(folder / "file") << "x";
  // Set after the sink has started but before the client is built, so the client meets the
  // unusable path from its construction on.
  setenv("LOCALAPPDATA", (folder / "file").c_str(), 1);
  storeOptIn(true);
  telemetry = std::make_unique<ToviraTelemetry>();
  // The ids still count 0 and 1, so a message that cannot be logged is numbered and queued like
  // any other.
  EXPECT_EQ(telemetry->sendSessionStart(), 0);
  EXPECT_EQ(telemetry->sendSessionEnd(), 1);
  ASSERT_TRUE(sink->waitForPosts(2));
  // A path that leads through an ordinary file counts as not existing, so this call returns false
  // instead of throwing.
  EXPECT_FALSE(std::filesystem::exists(folder / "file/MorvaGroup"));
}

TEST_F(TelemetryTest, WithoutAHostTheLogIsWrittenAndASecondRunEmptiesIt) {
  storeOptIn(true);
  for (int run = 0; run < 2; ++run) {
    // A new object in each pass stands for a new run of the program; the first is destroyed, and
    // its log closed, before the second starts.
    ToviraTelemetry t;
    t.sessionStart().set_session_id("run" + std::to_string(run));
    EXPECT_EQ(t.sendSessionStart(), 0) << "ids start at 0 in each run";
    // The first run writes two events and the second only one, so a log that was appended to would
    // hold three and a partly overwritten one might still show "run0".
    if (run == 0) EXPECT_EQ(t.sendSessionEnd(), 1);
  }
  const std::string log = testsupport::readWholeFile(messageLog());
  EXPECT_EQ(log.find("run0"), std::string::npos) << log;
  EXPECT_NE(log.find("session_id: \"run1\""), std::string::npos) << log;
  size_t events = 0;
  // Counts the blocks by their opening text, searching on from one character past the previous
  // hit. Exactly one may be left, the second run's.
  for (size_t at = log.find("events {"); at != std::string::npos; at = log.find("events {", at + 1)) ++events;
  EXPECT_EQ(events, 1u);
}

TEST_F(TelemetryTest, TheMetricsHostSettingReadsAsHostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // A host without a port gets 443, the usual port for HTTPS. Spaces around the text and the
  // brackets around an IPv6 address are dropped, so " [::1]:9 " gives "::1" and 9. 99999 is
  // refused because a port ends at 65535; taken as a 16-bit number it would wrap to 34463.
  for (const Case& c : {Case{"metrics.example", true, "metrics.example", 443},
                        Case{"localhost:8443", true, "localhost", 8443}, Case{" [::1]:9 ", true, "::1", 9},
                        Case{"", false, "", 0}, Case{"host/path", false, "", 0},
                        Case{"user@host", false, "", 0}, Case{"host:99999", false, "", 0},
                        Case{"host:x", false, "", 0}}) {
    SCOPED_TRACE(c.text);
    QString host;
    quint16 port = 0;
    ASSERT_EQ(parseMetricsHost(QString::fromLatin1(c.text), host, port), c.ok);
    // For a refused text the contents of host and port are not part of what is checked.
    if (!c.ok) continue;
    EXPECT_EQ(host.toStdString(), c.host);
    EXPECT_EQ(port, c.port);
  }
  // This seed is 2^64 - 1, the largest an unsigned 64-bit number can hold; reading it as a signed
  // number would fail.
  configure("metrics.example:444", std::string("18446744073709551615"));
  const TelemetryEndpoint endpoint = readTelemetryEndpoint();
  EXPECT_EQ(endpoint.host.toStdString(), "metrics.example");
  EXPECT_EQ(endpoint.port, 444);
  EXPECT_EQ(endpoint.hashSeed, 18446744073709551615ull);
  // Overwrites the seed stored just before, so the 0 expected below comes from refusing "-1" and
  // not from a missing entry. A conversion that wrapped around would give the previous seed again.
  configure("metrics.example", std::string("-1"));
  EXPECT_EQ(readTelemetryEndpoint().hashSeed, 0u) << "a bad seed reads as unset";
}

// --- envelope and schema ---

TEST_F(TelemetryTest, EveryFieldHasTheNumberOfTheTable) {
  // message is either a full name starting with "morvagroup." or a name relative to the tovira
  // package, where a dot leads to a nested message.
  struct Field {
    const char* message;
    const char* field;
    int number;
  };
  // Field numbers, not names, identify the data in the binary form. Renumbering a field would make
  // a receiver with the old schema misread or drop it, so a failure here calls for a look at the
  // schema before this table is changed. A new field needs a new row, because the number of rows
  // per message is checked as well.
  static const Field kFields[] = {
    {"morvagroup.telemetrics.TelemetricsMessage", "events", 1}, {"morvagroup.telemetrics.Event", "type", 1},
    {"morvagroup.telemetrics.Event", "timestamp", 2}, {"morvagroup.telemetrics.Event", "details", 10},
    {"EventSessionStart", "session_id", 1}, {"EventSessionStart", "version", 2},
    {"EventSessionStart", "software", 3}, {"EventSessionStart", "hardware", 4},
    {"EventSessionStart", "init_time_sec", 5}, {"EventSessionStart", "machine_id", 6},
    {"EventSessionStart", "init_failed", 7}, {"EventSessionEnd", "session_id", 1},
    {"EventSessionEnd", "duration_sec", 2}, {"EventSessionEnd", "loaded_scenes", 3},
    {"EventSessionEnd", "features", 4}, {"EventSceneStart", "session_id", 1}, {"EventSceneStart", "scene_id", 2},
    {"EventSceneStart", "with_config", 3}, {"EventSceneStart", "reloaded", 4},
    {"EventSceneStart", "compact_blases", 9}, {"EventSceneStart", "is_startup_scene", 10},
    {"EventSceneStart", "vram_gb_used", 5}, {"EventSceneStart", "load_time_sec", 6},
    {"EventSceneStart", "safe_allocations", 11}, {"EventSceneStart", "scene_format", 14},
    {"EventSceneStart", "sample_scene_name", 15}, {"EventSceneStart", "exporter", 7},
    {"EventSceneStart", "scene_stats", 8}, {"EventSceneStart", "num_quasel_unique_restored", 12},
    {"EventSceneStart", "any_quasel_downloads", 13}, {"EventSceneStart.Exporter", "hostapp", 1},
    {"EventSceneStart.Exporter", "hostver", 2}, {"EventSceneStart.Exporter", "zorvver", 3},
    {"EventSceneStart.Exporter", "exporterver", 5}, {"EventSceneStart.Exporter", "engine", 4},
    {"EventSceneStart.SceneStats", "file_size_mb", 1}, {"EventSceneStart.SceneStats", "animated", 2},
    {"EventSceneStart.SceneStats", "num_lights", 3}, {"EventSceneStart.SceneStats", "num_unique_triangles", 4},
    {"EventSceneStart.SceneStats", "num_instanced_triangles", 5}, {"EventSceneStart.SceneStats", "with_pivots", 6},
    {"EventSceneSave", "session_id", 1}, {"EventSceneSave", "scene_id", 2}, {"EventSceneSave", "no_save", 10},
    {"EventSceneSave", "settings", 3}, {"EventSceneSave", "changed_positions", 4},
    {"EventSceneSave", "changed_visibility", 5}, {"EventSceneSave", "changed_mtls", 6},
    {"EventSceneSave", "changed_lights", 7}, {"EventSceneSave", "merged_scenes", 8},
    {"EventSceneSave", "saved_cameras", 9}, {"EventSceneSave", "changed_pivots", 11},
    {"EventSceneSave", "deleted_objects", 12}, {"EventSceneSave", "added_quasel_unique", 13},
    {"EventSceneEnd", "session_id", 1}, {"EventSceneEnd", "scene_id", 2}, {"EventSceneEnd", "duration_sec", 3},
    {"EventSceneEnd", "fps_min", 4}, {"EventSceneEnd", "fps_max", 5}, {"EventSceneEnd", "fps_avg", 6},
    {"EventSceneEnd", "fps_median", 7}, {"EventSceneEnd", "vram_gb_max", 8}, {"EventSceneEnd", "snapshots", 10},
    {"EventSceneEnd", "walkthroughs", 11}, {"EventSceneEnd", "batch_render_count", 15},
    {"EventSceneEnd", "imported_asset_format", 16}, {"EventSceneEnd", "dominant_res", 12},
    {"EventSceneEnd", "livelink_duration_sec", 13}, {"EventSceneEnd", "failed_broken_flag", 14},
    {"EventSceneEnd.DominantResolution", "width", 1}, {"EventSceneEnd.DominantResolution", "height", 2},
    {"EventSceneEnd.DominantResolution", "relative_time", 3}, {"Version", "as_text", 1}, {"Version", "major", 2},
    {"Version", "minor", 3}, {"Version", "patch", 6}, {"Version", "build", 4}, {"Version", "hash", 5},
    {"SoftwareInfo", "os_ver", 1}, {"SoftwareInfo", "nv_driver_ver", 2}, {"SoftwareInfo", "amd_driver_ver", 3},
    {"HardwareInfo", "cpu_vendor", 1}, {"HardwareInfo", "cpu_name", 2}, {"HardwareInfo", "cpu_threads", 3},
    {"HardwareInfo", "cpu_ram_gb", 4}, {"HardwareInfo", "gpus", 5}, {"HardwareInfo.GPU", "vendor", 1},
    {"HardwareInfo.GPU", "name", 2}, {"HardwareInfo.GPU", "vram_gb", 3}, {"HardwareInfo.GPU", "compatible", 4},
    {"HardwareInfo.GPU", "enabled", 5}, {"RenderSettings", "post", 1}, {"RenderSettings", "env", 2},
    {"RenderSettings", "env_clamped", 3}, {"RenderSettings", "env_importance", 4},
    {"RenderSettings", "rtxdi_on", 35}, {"RenderSettings", "rtxdi_resampling_mode", 39},
    {"RenderSettings", "lights_on", 5}, {"RenderSettings", "lights_ambient_on", 6},
    {"RenderSettings", "lights_tree", 7}, {"RenderSettings", "lights_tree_samples", 8},
    {"RenderSettings", "dof_on", 9}, {"RenderSettings", "cam_use_focal_length", 25},
    {"RenderSettings", "cam_auto_vert_tilt", 26}, {"RenderSettings", "cam_nondefault_tiltshift", 27},
    {"RenderSettings", "cam_clipping", 29}, {"RenderSettings", "render_gi", 10},
    {"RenderSettings", "render_refl", 11}, {"RenderSettings", "render_refr", 12},
    {"RenderSettings", "render_sgraph", 13}, {"RenderSettings", "render_secondary_sgraph", 14},
    {"RenderSettings", "render_bump_normal_sgraph", 34}, {"RenderSettings", "render_bump", 15},
    {"RenderSettings", "render_clamp", 16}, {"RenderSettings", "render_bounces_gi", 17},
    {"RenderSettings", "render_bounces_refl", 18}, {"RenderSettings", "render_bounces_refr", 19},
    {"RenderSettings", "render_noise_threshold", 21}, {"RenderSettings", "render_opacity", 22},
    {"RenderSettings", "render_coat", 28}, {"RenderSettings", "render_dynamic_textures", 33},
    {"RenderSettings", "render_reflective_caustics", 36}, {"RenderSettings", "render_pause_on_samples_reached", 37},
    {"RenderSettings", "fog1_on", 23}, {"RenderSettings", "fog2_on", 24}, {"RenderSettings", "scatter_fog", 38},
    {"RenderSettings", "adv", 20}, {"RenderSettings", "mtl_override", 30}, {"RenderSettings", "clouds", 31},
    {"RenderSettings", "ao", 32}, {"RenderSettings.PostSettings", "denoiser_on", 1},
    {"RenderSettings.PostSettings", "filmic_tonemap_on", 15}, {"RenderSettings.PostSettings", "bloom_on", 2},
    {"RenderSettings.PostSettings", "lut_on", 3}, {"RenderSettings.PostSettings", "hue_saturation_on", 16},
    {"RenderSettings.PostSettings", "color_balance_on", 17},
    {"RenderSettings.PostSettings", "chromatic_aberration_on", 18},
    {"RenderSettings.PostSettings", "auto_exposure_on", 14}, {"RenderSettings.PostSettings", "denoiser_duration", 4},
    {"RenderSettings.PostSettings", "denoiser_strength", 5}, {"RenderSettings.PostSettings", "denoiser_spatial", 6},
    {"RenderSettings.PostSettings", "denoiser_temporal", 7},
    {"RenderSettings.PostSettings", "denoiser_temporal_aa", 8},
    {"RenderSettings.PostSettings", "denoiser_iterations", 9}, {"RenderSettings.PostSettings", "exposure", 10},
    {"RenderSettings.PostSettings", "denoiser_mode", 11},
    {"RenderSettings.PostSettings", "denoiser_switch_samples", 12},
    {"RenderSettings.PostSettings", "denoiser_offline_temporal", 13},
    {"RenderSettings.AdvancedSettings", "adaptive_gi", 1}, {"RenderSettings.AdvancedSettings", "transp_shadows", 2},
    {"RenderSettings.AdvancedSettings", "aa_filter", 3}, {"RenderSettings.AdvancedSettings", "trace_strat", 4},
    {"RenderSettings.AdvancedSettings", "total_bounces", 5},
    {"RenderSettings.AdvancedSettings", "prim_samples_gi", 6},
    {"RenderSettings.AdvancedSettings", "prim_samples_refl", 7},
    {"RenderSettings.AdvancedSettings", "prim_samples_refr", 8}, {"RenderSettings.AdvancedSettings", "lc_on", 9},
    {"RenderSettings.AdvancedSettings", "lc_filter_primary", 10},
    {"RenderSettings.AdvancedSettings", "lc_grid_size", 11}, {"RenderSettings.AdvancedSettings", "lc_samples", 12},
    {"RenderSettings.AdvancedSettings", "lc_threshold", 13},
    {"RenderSettings.AdvancedSettings", "area_num_samples", 14},
    {"RenderSettings.AdvancedSettings", "area_sampling", 15}, {"RenderSettings.AdvancedSettings", "mis_mode", 16},
    {"RenderSettings.AdvancedSettings", "dof_polygonal", 17}, {"RenderSettings.MtlOverride", "mtl_override_on", 1},
    {"RenderSettings.MtlOverride", "use_reflection", 2}, {"RenderSettings.MtlOverride", "use_refraction", 3},
    {"RenderSettings.MtlOverride", "use_bump", 4}, {"RenderSettings.MtlOverride", "use_opacity", 5},
    {"RenderSettings.MtlOverride", "use_self_illumination", 6}, {"RenderSettings.Clouds", "on", 1},
    {"RenderSettings.Clouds", "ground_shadow_on", 2}, {"RenderSettings.AO", "on", 1},
    {"RenderSettings.AO", "double_sided", 2}, {"Snapshot", "width", 1}, {"Snapshot", "height", 2},
    {"Snapshot", "samples_max", 3}, {"Snapshot", "samples_reached", 4}, {"Snapshot", "render_time_sec", 5},
    {"Snapshot", "denoise_only_final_pass", 12}, {"Snapshot", "settings", 6}, {"Snapshot", "cam_type", 7},
    {"Snapshot", "png_alpha", 8}, {"Snapshot", "output_format", 9}, {"Snapshot", "initiated_from", 10},
    {"Snapshot", "render_elements", 11}, {"Snapshot.RenderElements", "bumped_normals", 1},
    {"Snapshot.RenderElements", "zdepth", 2}, {"Snapshot.RenderElements", "velocity", 3},
    {"Snapshot.RenderElements", "lighting", 4}, {"Snapshot.RenderElements", "specular", 5},
    {"Snapshot.RenderElements", "gi", 6}, {"Snapshot.RenderElements", "reflection", 7},
    {"Snapshot.RenderElements", "refraction", 8}, {"Snapshot.RenderElements", "self_illumination", 9},
    {"Snapshot.RenderElements", "atmosphere", 10}, {"Snapshot.RenderElements", "background", 11},
    {"Snapshot.RenderElements", "diffuse_filter", 12}, {"Snapshot.RenderElements", "obj_mask", 13},
    {"Snapshot.RenderElements", "mtl_mask", 14}, {"Snapshot.RenderElements", "raw_rgba", 15},
    {"Snapshot.RenderElements", "multi_mattes_count", 16}, {"Walkthrough", "snapshot_settings", 1},
    {"Walkthrough", "fps", 2}, {"Walkthrough", "duration_sec", 3}, {"Walkthrough", "video_format", 4},
    {"FeaturesUsed", "new_scene", 37}, {"FeaturesUsed", "keys_like_3dsmax", 1}, {"FeaturesUsed", "hover_tabs", 2},
    {"FeaturesUsed", "quick_save_image", 3}, {"FeaturesUsed", "fullscreen", 4}, {"FeaturesUsed", "flip_axis", 5},
    {"FeaturesUsed", "pause_render", 6}, {"FeaturesUsed", "disabled_stretching", 7},
    {"FeaturesUsed", "collisions", 8}, {"FeaturesUsed", "free_look", 9}, {"FeaturesUsed", "tool_select", 10},
    {"FeaturesUsed", "tool_move", 11}, {"FeaturesUsed", "tool_rotate", 12}, {"FeaturesUsed", "tool_scale", 13},
    {"FeaturesUsed", "tool_pick_focus", 14}, {"FeaturesUsed", "undo", 15},
    {"FeaturesUsed", "dialog_advanced_scene", 16}, {"FeaturesUsed", "dialog_global_options", 17},
    {"FeaturesUsed", "select_by_mtl", 18}, {"FeaturesUsed", "lightui_compact", 19},
    {"FeaturesUsed", "lightui_advanced", 20}, {"FeaturesUsed", "tool_local_space", 21},
    {"FeaturesUsed", "anim_play_pause", 22}, {"FeaturesUsed", "startup_scene_seconds", 23},
    {"FeaturesUsed", "update_notifier", 24}, {"FeaturesUsed", "nav_preset", 25},
    {"FeaturesUsed", "space_mouse_navigation", 35}, {"FeaturesUsed", "space_mouse_shortcut", 36},
    {"FeaturesUsed", "record_video", 26}, {"FeaturesUsed", "record_audio", 27},
    {"FeaturesUsed", "always_on_top", 28}, {"FeaturesUsed", "anim_editor", 29},
    {"FeaturesUsed", "anim_editor_shot", 34}, {"FeaturesUsed", "quasel_browser_used", 30},
    {"FeaturesUsed", "quasel_browser_area", 31}, {"FeaturesUsed", "highlight_transparent", 32},
    {"FeaturesUsed", "ply2zvmesh_conversions", 33}, {"FeaturesUsed", "sub_state_created", 39},
    {"FeaturesUsed", "sub_state_changed", 40}, {"FeaturesUsed", "scene_state_created", 41},
    {"FeaturesUsed", "scene_state_changed", 42}, {"FeaturesUsed", "upscale", 43},
    {"FeaturesUsed", "quality_preset", 44}, {"FeaturesUsed", "resolution_filter_changed", 45},
    {"FeaturesUsed", "toggle_color_corrections", 46}, {"FeaturesUsed", "grid_overlay", 47},
    {"FeaturesUsed", "hdr", 48}, {"FeaturesUsed", "light_created", 49},
    {"FeaturesUsed", "morva_scatter_created", 50}, {"FeaturesUsed", "deforming_meshes_img_seqs_updated", 51},
    {"FeaturesUsed", "pivot_adjusted_to_bb", 52}, {"FeaturesUsed", "viewport_copied", 53},
    {"FeaturesUsed", "orthographic_camera", 54}, {"FeaturesUsed", "camera_group_created", 55},
  };
  const google::protobuf::DescriptorPool* pool = google::protobuf::DescriptorPool::generated_pool();
  // The generated pool knows a file once something of it was used.
  (void)tv::EventSessionStart::descriptor();
  (void)morvagroup::telemetrics::TelemetricsMessage::descriptor();
  // Counts the rows of each message, so that after the loop the table can also be compared in the
  // other direction, against fields it does not list.
  std::map<std::string, int> perMessage;
  for (const Field& f : kFields) {
    // 11 is the length of "morvagroup." with its dot. "EventSceneStart.Exporter" does not begin
    // with it and becomes "morvagroup.telemetrics.tovira.EventSceneStart.Exporter".
    const std::string name = std::strncmp(f.message, "morvagroup.", 11) == 0
                                 ? std::string(f.message)
                                 : "morvagroup.telemetrics.tovira." + std::string(f.message);
    SCOPED_TRACE(name + "." + f.field);
    const google::protobuf::Descriptor* message = pool->FindMessageTypeByName(name);
    // ASSERT and not EXPECT, because the next line uses the pointer; the same holds for the field
    // below.
    ASSERT_NE(message, nullptr);
    const google::protobuf::FieldDescriptor* field = message->FindFieldByName(f.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->number(), f.number);
    ++perMessage[name];
  }
  // Nothing beyond the table.
  for (const auto& [name, count] : perMessage)
    EXPECT_EQ(pool->FindMessageTypeByName(name)->field_count(), count) << name;
  const google::protobuf::Descriptor* features = tv::FeaturesUsed::descriptor();
  EXPECT_EQ(features->field_count(), 54);
  // The numbers run from 1 to 55 with 38 left out, which gives the 54 fields above. The comparison
  // demands a missing field at 38 and a present one at every other number.
  for (int n = 1; n <= 55; ++n) EXPECT_EQ(features->FindFieldByNumber(n) == nullptr, n == 38) << n;
  // 9 is a gap in the numbering of this message: the table goes from 8 to 10.
  EXPECT_EQ(tv::EventSceneEnd::descriptor()->FindFieldByNumber(9), nullptr);
  EXPECT_EQ(tv::RenderSettings::descriptor()->FindFieldByName("rtxdi_resampling_mode")->number(), 39);
  EXPECT_EQ(tv::Version::descriptor()->FindFieldByName("patch")->number(), 6);
  using Type = google::protobuf::FieldDescriptor;
  // The table fixes names and numbers but not types, and a changed type can break old readers just
  // as well, so the ones below are checked separately.
  EXPECT_EQ(tv::EventSceneStart::SceneStats::descriptor()->FindFieldByName("num_unique_triangles")->type(),
            Type::TYPE_INT64);
  // Packed means that the numbers of the list share one length-prefixed block instead of each
  // carrying its own tag, which changes the bytes on the wire.
  EXPECT_EQ(tv::EventSceneEnd::descriptor()->FindFieldByName("batch_render_count")->is_packed(), true);
}

TEST_F(TelemetryTest, AfterSendingTheSceneEventsStartOverWhileTheSessionStartKeeps) {
  storeOptIn(true);
  telemetry = std::make_unique<ToviraTelemetry>();
  telemetry->sessionStart().set_session_id("kept");
  telemetry->sendSessionStart();
  // The three scene records are all filled before the first is sent, so that each has something to
  // lose. They go out in a different order from the one they are filled in.
  telemetry->sceneEnd().set_scene_id("gone");
  telemetry->sceneEnd().add_snapshots()->set_width(10);
  telemetry->sceneStart().set_scene_id("gone");
  telemetry->sceneSave().set_scene_id("gone");
  // Id 0 went to the session start above.
  EXPECT_EQ(telemetry->sendSceneEnd(), 1);
  EXPECT_EQ(telemetry->sendSceneStart(), 2);
  EXPECT_EQ(telemetry->sendSceneSave(), 3);
  // Checked before sceneEnd() is called, because that returns a reference and so needs a record to
  // refer to; asking for it first could hide whether the send had removed the old one.
  EXPECT_EQ(telemetry->sceneEndRecord(), nullptr);
  // A size of 0 means that not a single field is set, which covers more than comparing the scene
  // id alone would.
  EXPECT_EQ(telemetry->sceneEnd().ByteSizeLong(), 0u);
  EXPECT_EQ(telemetry->sceneStart().ByteSizeLong(), 0u);
  EXPECT_EQ(telemetry->sceneSave().ByteSizeLong(), 0u);
  EXPECT_EQ(telemetry->sessionStart().session_id(), "kept");
  tv::EventSceneEnd sent;
  // Holds the serialized event, so parsing it shows that the filled record went out, snapshot
  // included, and that it was emptied only afterwards.
  ASSERT_TRUE(sent.ParseFromString(telemetry->lastSentSceneEnd));
  EXPECT_EQ(sent.scene_id(), "gone");
  EXPECT_EQ(sent.snapshots_size(), 1);
}

// --- session start ---

std::string cpuinfoValue(const std::string& key) {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(line.find(':') + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // For a blank value find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    value.erase(value.find_last_not_of(" \t") + 1);
    return value;
  }
  return {};
}

TEST_F(TelemetryTest, TheSessionStartCarriesVersionSystemAndHardware) {
  // The version is stored before the fill, which is what reads it; the three parts come back
  // joined as "10.0.19045".
  seedWindowsVersion(10, 0, "19045");
  storeOptIn(true);
  telemetry = std::make_unique<ToviraTelemetry>();
  // The leading "x" of the revision is not part of the hash expected below. The patch number is 0,
  // which shows that the text is still written with three parts.
  telemetry->setReleaseVersion({2, 3, 0, 2161034, QStringLiteral("x33f2d446")});
  // There is no renderer, which is why no graphics devices or driver version are expected. The
  // second argument says whether start-up succeeded, and init_failed carries its opposite.
  telemetry->fillSessionStart(nullptr, true, 1.5f);
  const tv::EventSessionStart& s = telemetry->sessionStart();
  EXPECT_EQ(s.version().as_text(), "2.3.0");
  EXPECT_EQ(s.version().major(), 2u);
  EXPECT_EQ(s.version().minor(), 3u);
  EXPECT_EQ(s.version().patch(), 0u);
  EXPECT_EQ(s.version().build(), 2161034u);
  EXPECT_EQ(s.version().hash(), "33f2d446");
  EXPECT_FALSE(s.init_failed());
  EXPECT_FLOAT_EQ(s.init_time_sec(), 1.5f);
  // 36 characters are a UUID's 32 hexadecimal digits and 4 hyphens, without braces.
  EXPECT_EQ(s.session_id().size(), 36u);
  EXPECT_EQ(s.software().os_ver(), "10.0.19045");
  EXPECT_TRUE(s.software().nv_driver_ver().empty()) << "no renderer, no devices";
  EXPECT_EQ(s.hardware().gpus_size(), 0);

  // The expected values come from the running machine, so the test does not depend on a certain
  // processor; any vendor other than the two named must be reported as unknown.
  const std::string vendor = cpuinfoValue("vendor_id");
  EXPECT_EQ(s.hardware().cpu_vendor(), vendor == "GenuineIntel"   ? tv::HardwareInfo::INTEL
                                       : vendor == "AuthenticAMD" ? tv::HardwareInfo::AMD
                                                                  : tv::HardwareInfo::UNKNOWN)
      << vendor;
  const std::string model = cpuinfoValue("model name");
  // Some systems have no such line, and then there is nothing to compare with.
  if (!model.empty()) EXPECT_EQ(s.hardware().cpu_name(), model);
  // The tool's output ends in a newline, so one is added to the number instead of being cut from
  // the output.
  EXPECT_EQ(std::to_string(s.hardware().cpu_threads()) + "\n", testsupport::runTool("getconf _NPROCESSORS_ONLN"));
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  int64_t kib = 0;
  // The first line reads like "MemTotal: 16316412 kB", and the stream takes the word and then the
  // number.
  meminfo >> key >> kib;
  ASSERT_EQ(key, "MemTotal:");
  const int64_t mib = kib / 1024;
  // The size is rounded up to a multiple of 16 MiB and then given in GiB. With 16316412 KiB, mib
  // is 15933; 15933 + 15 is 15948, which the integer division and multiplication turn into 15936,
  // and 15936 / 1024 is 15.5625.
  EXPECT_FLOAT_EQ(s.hardware().cpu_ram_gb(), float(double((mib + 15) / 16 * 16) / 1024.0));
  EXPECT_EQ(s.machine_id().empty(), false);

  // A revision without the leading "x" stays as it is; a second fill keeps
  // one session id per fill and no duplicate devices.
  telemetry->setReleaseVersion({2, 3, 0, 2161034, QStringLiteral("33f2d446")});
  // The success flag is false this time, so init_failed has to change on a record that was already
  // filled.
  telemetry->fillSessionStart(nullptr, false, 0.25f);
  EXPECT_EQ(telemetry->sessionStart().version().hash(), "33f2d446");
  EXPECT_TRUE(telemetry->sessionStart().init_failed());
}

// Answers of a replaced CPUID, one case at a time.
struct CpuidCase {
  const char* what;
  const char* vendor;  // 12 characters
  // The answer to leaf 0x80000000. The brand takes leaves 0x80000002 to 0x80000004, so a value
  // below the last of these means that it cannot be read in full.
  uint32_t highestExtended;
  const char* brand;  // up to 48 characters
  tv::HardwareInfo::Vendor expectedVendor;
  const char* expectedName;
};
// The replacement is a plain function pointer and cannot capture anything, so the current case
// reaches it through this global. It must be set before the replacement is called.
const CpuidCase* g_cpuid = nullptr;

CpuidResult replacedCpuid(uint32_t leaf) {
  CpuidResult r;
  // Packs four characters into a register with the first in the lowest byte, as the processor
  // does: "Genu" becomes 0x756E6547.
  auto word = [](const char* text, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(text[at + size_t(i)])) << (8 * i);
    return v;
  };
  // The vendor's twelve characters come in the order ebx, edx, ecx, not in alphabetical order:
  // "Genu", "ineI", "ntel". eax gives the highest basic leaf.
  if (leaf == 0) {
    r.eax = 0xD;
    r.ebx = word(g_cpuid->vendor, 0);
    r.edx = word(g_cpuid->vendor, 4);
    r.ecx = word(g_cpuid->vendor, 8);
  } else if (leaf == 0x80000000u) {
    r.eax = g_cpuid->highestExtended;
  } else if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
    // 48 characters and a terminator. strncpy fills what a short brand leaves over with zeros, so
    // every word read below lies inside the array and is defined.
    char brand[49] = {};
    std::strncpy(brand, g_cpuid->brand, 48);
    // Each of the three leaves carries 16 characters, so leaf 0x80000003 starts at 16 and delivers
    // 16 to 31.
    const size_t at = size_t(leaf - 0x80000002u) * 16;
    r.eax = word(brand, at);
    r.ebx = word(brand, at + 4);
    r.ecx = word(brand, at + 8);
    r.edx = word(brand, at + 12);
  }
  return r;
}

TEST_F(TelemetryTest, TheProcessorComesFromItsVendorAndBrandLeaves) {
  telemetry = std::make_unique<ToviraTelemetry>();
  // The second case has a brand, but its highest leaf is one short of 0x80000004, so the name must
  // be "Unknown" and not "Hidden". The third can be read in full but holds only spaces, which
  // leaves nothing after trimming and gives "Unknown" as well.
  for (const CpuidCase& c :
       {CpuidCase{"AMD, brand padded", "AuthenticAMD", 0x80000008u, "  Test Processor 9  ", tv::HardwareInfo::AMD,
                  "Test Processor 9"},
        CpuidCase{"Intel up to 0x80000003", "GenuineIntel", 0x80000003u, "Hidden", tv::HardwareInfo::INTEL, "Unknown"},
        CpuidCase{"another vendor, empty brand", "CentaurHauls", 0x80000004u, "   ", tv::HardwareInfo::UNKNOWN,
                  "Unknown"}}) {
    SCOPED_TRACE(c.what);
    // The case is chosen before the function is installed, so replacedCpuid never runs with a null
    // pointer.
    g_cpuid = &c;
    setCpuidFunction(&replacedCpuid);
    // The same client is filled again for each case, so a vendor or name left over from the case
    // before would be noticed.
    telemetry->fillSessionStart(nullptr, true, 0.0f);
    EXPECT_EQ(telemetry->sessionStart().hardware().cpu_vendor(), c.expectedVendor);
    EXPECT_EQ(telemetry->sessionStart().hardware().cpu_name(), c.expectedName);
  }
}

// --- machine id ---

TEST_F(TelemetryTest, TheMachineIdIsTheUuidsDigestOrElseTheKeptSystemId) {
  const std::string uuid = "4C4C4544-0038-3010-8052-B4C04F4E3732";
  // The script ends its line with CR and LF as a Windows program does. The digest below is made
  // from the bare UUID, so either character left in the hashed text would give another id.
  writeScript("printf '%s\\r\\n' " + uuid);
  const std::string digest = testsupport::runTool("printf %s " + uuid + " | openssl dgst -sha256 -binary | base64");
  EXPECT_EQ(std::string(getMachineId().ptr()), "sha256:" + digest.substr(0, digest.find('\n')));
  // "sha256:" has 7 characters, and the 32 bytes of the digest take 44 in base64: 11 groups of 4,
  // the last one padded.
  EXPECT_EQ(std::strlen(getMachineId().ptr()), 7u + 44u);
  // With a usable UUID no random id is needed, so none may be stored.
  EXPECT_FALSE(std::filesystem::exists(telemetryDir() + "/systemid"));

  // No client is created in this test, so the folder for the id file is made here.
  std::filesystem::create_directories(telemetryDir());
  struct Case {
    const char* what;
    std::optional<std::string> script;
  };
  // Each case is a way in which the UUID can be unusable. The failing program prints a good UUID
  // but exits with 1, so the exit code has to be checked and not just the output.
  for (const Case& c : {Case{"a nil UUID", std::string("echo 00000000-0000-0000-0000-000000000000")},
                        Case{"a failing program", "echo " + uuid + "; exit 1"},
                        Case{"not a UUID", std::string("echo hello")}, Case{"no program", std::nullopt}}) {
    SCOPED_TRACE(c.what);
    // Removed in every pass, so that the last case really finds no script from the one before.
    std::filesystem::remove(folder / "bin/powershell.exe");
    if (c.script) writeScript(*c.script);
    // Without this the id kept by the previous case would be reused, and the case would not show
    // that a new one is made and stored.
    std::filesystem::remove(telemetryDir() + "/systemid");
    const std::string first = getMachineId().ptr();
    // Parsing gives a null UUID for text that is not one, so this also rules out a "sha256:" id.
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(first)).isNull()) << first;
    // The file holds the id alone, with no newline or other text around it.
    EXPECT_EQ(testsupport::readWholeFile(telemetryDir() + "/systemid"), first);
    EXPECT_EQ(std::string(getMachineId().ptr()), first) << "the next run reuses it";
    std::filesystem::remove(telemetryDir() + "/systemid");
    EXPECT_NE(std::string(getMachineId().ptr()), first) << "a deleted file gives a new one";
  }
}

// --- frame statistics ---

TEST(FrameTimeStatsTest, TheSceneEndRatesAndDominantResolutionFollowTheSamples) {
  // Frame times are in microseconds, so a rate is 1000000 divided by the time, and the longest
  // frame gives the lowest rate.
  struct Sample {
    int us;
    float vram;
    int width, height;
  };
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    float fpsMin, fpsMax, fpsAvg, fpsMedian, vramMax;
    uint32_t width, height;
    float relative;
  };
  // Four quarters add up to exactly 1000000 microseconds. A window closes only when its sum goes
  // above one second, so there is no window median yet and fps_median is expected to be 0.
  const std::vector<Sample> quarterSeconds(4, Sample{250000, 1.0f, 640, 480});
  std::vector<Sample> closedByOne = quarterSeconds;
  // The sum is now 1000001, which closes the window. Its middle value is still 250000, hence a
  // median of 4, while the one-microsecond frame lifts the maximum to 1000000.
  closedByOne.push_back({1, 1.0f, 640, 480});
  // 600000 + 500000 and 300000 + 800000 each pass one second and close a window. With two samples
  // the larger one counts as the middle, which gives 600000 and 800000.
  std::vector<Sample> threeWindows = {{600000, 1, 8, 8}, {500000, 1, 8, 8}, {300000, 1, 8, 8}, {800000, 1, 8, 8}};
  // Ten of these make exactly one second, so the eleventh is needed to close the third window,
  // whose median is 100000. The middle of 100000, 600000 and 800000 is 600000, the value behind
  // the expected median rate.
  for (int i = 0; i < 11; ++i) threeWindows.push_back({100000, 1, 8, 8});
  // The average is frames over total time, not the mean of the rates: 3 frames in 70000
  // microseconds give about 42.9, where the mean of 100, 50 and 25 would be 58.3. In the first tie
  // two sizes have 2 of 5 samples each, so the narrower one wins with a share of 0.4; with equal
  // widths the height decides. Without samples the share is 1 and the size 0 by 0.
  for (const Case& c : {
           Case{"no samples", {}, 0, 0, 0, 0, 0, 0, 0, 1},
           Case{"min, max and average", {{10000, 1.5f, 640, 480}, {20000, 3.0f, 640, 480}, {40000, 2.0f, 640, 480}},
                25, 100, 3e6f / 70000.0f, 0, 3.0f, 640, 480, 1},
           Case{"a window of exactly one second stays open", quarterSeconds, 4, 4, 4, 0, 1, 640, 480, 1},
           Case{"one more microsecond closes it", closedByOne, 4, 1e6f, 5e6f / 1000001.0f, 4, 1, 640, 480, 1},
           Case{"the median of three window medians", threeWindows, 1e6f / 800000.0f, 10, 15e6f / 3300000.0f,
                1e6f / 600000.0f, 1, 8, 8, 1},
           Case{"equal counts take the smaller key",
                {{1000, 0, 1920, 1080}, {1000, 0, 1280, 720}, {1000, 0, 1920, 1080}, {1000, 0, 1280, 720},
                 {1000, 0, 1280, 1080}},
                1000, 1000, 1000, 0, 0, 1280, 720, 0.4f},
           Case{"a smaller height wins a tie of one width",
                {{1000, 0, 800, 600}, {1000, 0, 800, 500}}, 1000, 1000, 1000, 0, 0, 800, 500, 0.5f},
       }) {
    SCOPED_TRACE(c.what);
    FrameTimeStats stats;
    for (const Sample& s : c.samples) stats.addSample(s.us, s.vram, s.width, s.height);
    // A fresh event per case, so a field that fillSceneEnd leaves unset reads as 0 and not as the
    // previous case's value.
    tv::EventSceneEnd event;
    stats.fillSceneEnd(event);
    EXPECT_FLOAT_EQ(event.fps_min(), c.fpsMin);
    EXPECT_FLOAT_EQ(event.fps_max(), c.fpsMax);
    EXPECT_FLOAT_EQ(event.fps_avg(), c.fpsAvg);
    EXPECT_FLOAT_EQ(event.fps_median(), c.fpsMedian);
    EXPECT_FLOAT_EQ(event.vram_gb_max(), c.vramMax);
    EXPECT_EQ(event.dominant_res().width(), c.width);
    EXPECT_EQ(event.dominant_res().height(), c.height);
    EXPECT_FLOAT_EQ(event.dominant_res().relative_time(), c.relative);
    // A reset forgets everything.
    stats.reset();
    EXPECT_EQ(stats.count, 0);
    // The shortest frame time starts at a high value so that the first real sample replaces it.
    // With no samples the rates are still expected to be 0, so this start value must not be turned
    // into a rate.
    EXPECT_EQ(stats.minFrameUs, 100000000);
    // All three containers count: a leftover resolution would change the next scene's shares, a
    // leftover median its median rate, and an open window would close too early.
    EXPECT_TRUE(stats.resolutions.isEmpty() && stats.medians.isEmpty() && stats.window.isEmpty());
  }
}

}  // namespace
