// The asset-library client against no agent, against a substitute agent
// built from the same schema (tests/app/network/quasel_test_agent.h), and
// against a user-information server of cpp-httplib, all on 127.0.0.1 with
// ports of their own.
#include "app/network/quasel_client_impl.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/network/configuration_server.h"
#include "app/network/quasel_protocol.h"
#include "app/network/quasel_test_agent.h"
#include "app_network_test_paths.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/qt_test_application.h"
#include "support/renamed_program.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace apptest {
namespace {

using testsupport::LogCapture;
using testsupport::waitUntil;

// Checks the client from outside, through its return values, its log lines and the calls a
// substitute agent or server records. The client works on a thread of its own, so the tests poll
// with waitUntil for a log line or a count before they check what follows from it. The fixtures
// set up the three surroundings; the helpers above and in namespace packages build messages whose
// numbers and names recur in the expected strings, so the two must be changed together. Tests with
// an agent call start first, which makes the agent, then the client, then the recorder of its
// import requests.
constexpr char kPackage[] = "1f0b6f5e-8c1d-4c55-9a43-2d7c1e9b0a11";

// Counts lines that contain the text, not its occurrences: a line holding it twice adds one. In a
// snapshot entry the second part is the text and the first its level.
int countOf(const LogCapture& log, const std::string& text) {
  int n = 0;
  for (const auto& line : log.snapshot()) n += line.second.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// The version 2.3.0 set here comes back as "Solvane+2.3.0" in the browser address and as "2.3.0"
// in the encoded import request, so a change here needs those expected strings changed too. Tests
// that do not check user information leave its port at 1.
QuaselClientSettings settingsFor(const std::string& target, int userInfoPort = 1) {
  QuaselClientSettings settings;
  settings.endpoints.grpcTarget = target;
  settings.endpoints.userInfoPort = userInfoPort;
  settings.versionMajor = 2;
  settings.versionMinor = 3;
  settings.versionPatch = 0;
  return settings;
}

// A loopback address where nothing listens.
std::string deadTarget() { return "127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()); }

cv::WaitForImportResponse importResponse(const std::string& packageId, uint32_t processId = uint32_t(::getpid()),
                                         bool triplanar = false, bool realWorld = false) {
  cv::WaitForImportResponse response;
  response.mutable_importer()->set_process_id(processId);
  response.set_package_id(packageId);
  // A revision other than 0, so that a result of 0 proves the client does not take it from the
  // response.
  response.set_revision_number(9);
  response.mutable_options()->set_triplanar_mapping(triplanar);
  response.mutable_options()->set_real_world_scale(realWorld);
  return response;
}

// The import requests a client emits, with the thread each came on.
struct Requests {
  explicit Requests(QuaselClient& client) {
    // The client is also the context object, so Qt runs the lambda on the thread the client lives
    // in, whichever thread emits. Both vectors are therefore touched on that one thread and need
    // no lock. The lambda keeps this, so the recorder must stay where it was built.
    QObject::connect(&client, &QuaselClient::requestImport, &client,
                     [this](const QuaselImportUserParameters& p) {
                       params.push_back(p);
                       threads.push_back(QThread::currentThread());
                     });
  }
  // An emission from the worker is queued for the main thread and arrives only when events are
  // handled, hence the call to processEvents inside the condition. It returns true for n or more
  // requests; a test that wants exactly n checks the size afterwards.
  bool waitFor(size_t n) {
    return waitUntil([&] {
      QCoreApplication::processEvents();
      return params.size() >= n;
    });
  }
  std::vector<QuaselImportUserParameters> params;
  std::vector<QThread*> threads;
};

// Without an agent process; tests that run a copy of one hold the lock.
class QuaselNoAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::testApplication();
    ASSERT_FALSE(isQuaselServiceRunning()) << "no agent may run beside this test";
  }
  // As a member it is built before SetUp runs and destroyed after the test body, so the lock is
  // already held when SetUp looks for an agent process.
  const testsupport::RenamedProgramLock programs;
  LogCapture log;
};

TEST_F(QuaselNoAgent, TheClientStartsAtOnceAndWaitsForNoAbsentAgent) {
  QElapsedTimer clock;
  clock.start();
  auto client = std::make_unique<QuaselClientImpl>(settingsFor(deadTarget()));
  const qint64 constructed = clock.elapsed();
  // Asked to wait ten minutes, the call returns within the test's deadline:
  // without the agent's process it does not wait at all.
  std::atomic<bool> returned{false}, connected{true};
  clock.restart();
  std::thread caller([&] {
    // The result is stored before returned is set, so whoever sees returned as true can read
    // connected. It starts as true, so the false expected below can come only from the call.
    connected = client->waitForConnection(600000);
    returned = true;
  });
  const bool came = waitUntil([&] { return returned.load(); });
  const qint64 waited = clock.elapsed();
  // The thread is joined before the first ASSERT: a failing ASSERT leaves the function, and
  // destroying a std::thread that is still joinable ends the program.
  caller.join();
  ASSERT_TRUE(came);
  EXPECT_FALSE(connected.load());
  EXPECT_TRUE(log.has("Quasel error: QuaselAgent is not online"));
  EXPECT_FALSE(log.has("online but failed"));
  // From here the clock times only the destructor. The three durations are recorded as properties
  // and not compared with a limit, so a slow machine does not fail the test on them.
  clock.restart();
  client.reset();
  RecordProperty("construction_ms", int(constructed));
  RecordProperty("wait_for_connection_ms", int(waited));
  RecordProperty("destruction_ms", int(clock.elapsed()));
}

// Without an agent the attempts go on, their pauses doubling to the
// longest, and the absence is told once however long it lasts: the window's
// warning count stays put.
TEST_F(QuaselNoAgent, TheAttemptsBackOffAndTheAbsenceIsToldOnce) {
  QuaselClientSettings settings = settingsFor(deadTarget());
  // Small values let sixty failures gather quickly. With pauses of 1, 2, 4 and then 8, sixty
  // attempts have 59 pauses between them, 1 + 2 + 4 + 56 * 8 = 455 in all, beside at most 5 for an
  // attempt.
  settings.timings.connectAttempt = 5;
  settings.timings.retryFirst = 1;
  settings.timings.retryLongest = 8;
  QuaselClientImpl client(settings);
  const std::string warning = "warning: Quasel thread can't establish connection to service. Retrying...";
  // Sixty failures lie far beyond the point where the pause stops growing, so a warning given per
  // attempt, or once per change of the pause, would show in the count.
  ASSERT_TRUE(waitUntil([&] { return client.failedConnectionAttempts() >= 60; }));
  EXPECT_EQ(countOf(log, warning), 1);
  for (const auto& line : log.snapshot()) {
    if (line.second == warning) EXPECT_EQ(line.first, zvdx::kLogWarning);
  }
}

TEST_F(QuaselNoAgent, ACopyOfTheAgentsProgramCountsAsTheAgentAndTheWaitThenTakesItsTime) {
  const testsupport::TempFolder folder;
  // The program is recognised by its name: a copy called QSAGENT.EXE is enough for the check to
  // report the agent as running, although nothing listens at the client's target. That combination
  // leads to the other error message, "online but failed to connect".
  auto agent = std::make_unique<testsupport::RenamedProgram>(std::filesystem::path(folder.path()) / "QSAGENT.EXE");
  EXPECT_TRUE(isQuaselServiceRunning());
  {
    // The inner block ends the client while the copied program still runs, so the client sees the
    // agent as present for its whole life.
    QuaselClientImpl client(settingsFor(deadTarget()));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(client.waitForConnection(5000));
    RecordProperty("online_wait_ms", int(clock.elapsed()));
    EXPECT_TRUE(log.has("Quasel error: QuaselAgent is online but failed to connect"));
    EXPECT_FALSE(log.has("QuaselAgent is not online"));
  }
  agent->stop();
  // The answer changes as soon as the program has stopped, so the process check may not keep an
  // earlier result.
  EXPECT_FALSE(isQuaselServiceRunning());
}

TEST(QuaselClient, SmallOperationsAnswerAsTheirRulesSay) {
  testsupport::testApplication();
  QuaselClientImpl client(settingsFor(deadTarget()));
  const QString id = QString::fromLatin1(client.importerId());
  // 36 characters are 32 hexadecimal digits and 4 hyphens: the id is written without braces, and
  // the next check wants it in lower case.
  EXPECT_EQ(id.size(), 36);
  EXPECT_EQ(id, id.toLower());
  EXPECT_FALSE(QUuid::fromString(id).isNull());
  // Both addresses carry the same query. The space between program name and version is written as
  // a plus sign, and the importer id comes last, so it can be appended here.
  const QString query = QStringLiteral(
                            "/?utm_campaign=quasel&utm_source=Solvane+2.3.0&utm_medium=Solvane+2.3.0&importer_id=") +
                        id;
  EXPECT_EQ(client.browserUrl(), QStringLiteral("http://localhost:30305") + query);
  EXPECT_EQ(client.secureBrowserUrl(), QStringLiteral("https://localhost:30306") + query);
  // The name a client has before its first updateImporter; the import stream registers under it as
  // well.
  EXPECT_EQ(client.importerName(), QStringLiteral("empty"));

  // A key is split only when it holds a single colon: "abc:12" gives "abc" and 12, while "a:b:c"
  // stays whole with revision 0. A part after the colon that is no number, or is missing, gives 0
  // but is still cut off, and ":7" gives an empty id with revision 7.
  struct Key {
    const char* key;
    const char* id;
    unsigned revision;
  } keys[] = {{"abc:12", "abc", 12}, {"abc", "abc", 0},  {"a:b:c", "a:b:c", 0},
              {"abc:x", "abc", 0},   {"abc:", "abc", 0}, {":7", "", 7}};
  for (const Key& k : keys) {
    SCOPED_TRACE(k.key);
    // Both outputs start with values no case expects, so a case in which the parser leaves one of
    // them unwritten fails.
    QString parsedId = QStringLiteral("stale");
    unsigned revision = 99;
    parseQuaselPackageKey(QString::fromLatin1(k.key), &parsedId, &revision);
    EXPECT_EQ(parsedId, QString::fromLatin1(k.id));
    EXPECT_EQ(revision, k.revision);
  }

  // The switch is on when the whole text is an integer other than 0. So "-3" counts as on, while
  // "x1" and "1.5" are off because they are not integers throughout, and an unset variable reads
  // like an empty one.
  struct Variable {
    const char* value;
    bool on;
  } variables[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true},
                   {"-3", true},     {"12", true}, {"x1", false}, {"1.5", false}};
  for (const Variable& v : variables) {
    SCOPED_TRACE(v.value ? v.value : "(unset)");
    EXPECT_EQ(quaselCustomAssetsFrom(v.value), v.on);
  }
}

TEST(QuaselClient, TheSignInAddressMustBeOneOfTheOrigins) {
  const QStringList origins{QStringLiteral("https://login.example"), QStringLiteral("http://127.0.0.1:8080")};
  struct Case {
    const char* body;
    bool signIn;
  } cases[] = {
      {"https://login.example/start", true},
      {"https://login.example:443/start?x=1", true},
      {"https://login.example", true},
      {"https://login.example.evil/start", false},
      {"https://login.example@evil.example/start", false},
      {"https://user@login.example/start", false},
      {"https://login.example:8443/start", false},
      {"http://login.example/start", false},
      {"http://127.0.0.1:8080/go", true},
      {"http://127.0.0.1/go", false},
      {"https://login.example/start\nhttps://evil.example/", false},
      {"login.example/start", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(isQuaselSignInAddress(QString::fromLatin1(c.body), origins), c.signIn);
  }
  // With no origins configured nothing is accepted, not even an address that passed above.
  EXPECT_FALSE(isQuaselSignInAddress(QStringLiteral("https://login.example/start"), {}));
}

// The schema through Debian's protoc: compiled whole, and our encodings
// decoded without it.
TEST(QuaselProtocol, TheSchemaCompilesAndOurMessagesCarryItsFieldNumbers) {
  testsupport::testApplication();
  const testsupport::TempFolder folder;
  QProcess compile;
  QStringList files;
  // The names are given relative to the schema folder, because that folder is passed as the import
  // path with -I and protoc looks the files up from there.
  for (const QString& name : QDir(QStringLiteral(SOLVANE_QUASEL_SCHEMA_DIR "/v1beta2"))
                                 .entryList({QStringLiteral("*.proto")}, QDir::Files, QDir::Name))
    files << QStringLiteral("v1beta2/") + name;
  // The exact count keeps the test from compiling an empty or partial folder and passing. A schema
  // file added or removed needs this number changed.
  ASSERT_EQ(files.size(), 20);
  compile.start(QStringLiteral("protoc"),
                QStringList{QStringLiteral("-I") + QStringLiteral(SOLVANE_QUASEL_SCHEMA_DIR),
                            QStringLiteral("--descriptor_set_out=") +
                                QString::fromStdString(folder.path() + "/all.pb")} +
                    files);
  ASSERT_TRUE(compile.waitForFinished(60000));
  EXPECT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();

  // Raw decoding knows no schema and prints field numbers with their values. The comparison
  // therefore covers the bytes on the wire and would notice a renumbered field, which a round trip
  // through our own classes would not.
  auto decoded = [](const google::protobuf::Message& message) {
    QProcess decode;
    decode.start(QStringLiteral("protoc"), {QStringLiteral("--decode_raw")});
    decode.waitForStarted(60000);
    const std::string bytes = message.SerializeAsString();
    decode.write(bytes.data(), qint64(bytes.size()));
    // Closing the channel tells protoc that its input has ended. Without it protoc would go on
    // reading and waitForFinished would run into its 60 seconds.
    decode.closeWriteChannel();
    decode.waitForFinished(60000);
    return decode.readAllStandardOutput().toStdString();
  };
  QuaselClientSettings settings = settingsFor("127.0.0.1:1");
  cv::FindPackageByIdRequest byId;
  byId.set_id(kPackage);
  // Copied before the revision is set, so the two requests differ in that field alone: the first
  // encodes to the id only, the second adds "2: 7".
  cv::FindPackageByIdRequest byRevision = byId;
  byRevision.set_revision_number(7);
  cv::UpdateImporterRequest update;
  update.set_id("u");
  update.set_name("room");
  const cv::WaitForImportRequest wait = quaselWaitForImportRequest({QStringLiteral("x"), "i", 42}, settings, false);
  struct Case {
    const char* name;
    // A reference to one of the messages above, not a copy; they have to outlive the table.
    const google::protobuf::Message& message;
    std::string raw;
  } cases[] = {
      {"revision 0", byId, std::string("1: \"") + kPackage + "\"\n"},
      {"revision 7", byRevision, std::string("1: \"") + kPackage + "\"\n2: 7\n"},
      {"importer update", update, "1: \"u\"\n2: \"room\"\n"},
      {"import stream", wait,
       "1 {\n  1: \"x\"\n  2: \"i\"\n  3: 42\n}\n2 {\n  1: \"Solvane\"\n  2: \"2.3.0\"\n}\n"
       "3 {\n  1: \"Solvane\"\n  2: \"2.3.0\"\n}\n4 {\n  1: 1\n}\n5 {\n  2: 1\n  7: 1\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(c.message), c.raw);
  }
}

TEST(QuaselProtocol, AbsentPartsReadAsTheirDefaults) {
  // A response with nothing set still yields the full block of lines: the state reads as unknown,
  // the services as offline, and the texts are empty between their fixed words. The trailing
  // spaces belong to the expected lines.
  const QStringList lines = quaselApplicationStateLines(cv::GetApplicationStateResponse());
  EXPECT_EQ(lines, (QStringList{QStringLiteral("Connected to local Quasel service:"),
                                QStringLiteral("  state:     unknown"), QStringLiteral("  services:  offline"),
                                QStringLiteral("  version:    build  (latest is )"), QStringLiteral("  frontend:  "),
                                QStringLiteral("  backend:   "), QStringLiteral("  workdir:   "),
                                QStringLiteral("  logdir:    ")}));
  // An empty version is not held to be an old one, so an agent that leaves it out is not shut out.
  EXPECT_FALSE(isIncompatibleQuaselAgent(cv::GetApplicationStateResponse()));

  // Randomization information is no placement and no texture size.
  cv::FindPackageInfoResponse info;
  // The type says placement while the content is randomization information. The accessors must go
  // by the content that is present and not by the type field.
  info.set_type(cv::PACKAGE_INFO_PLACEMENT);
  info.mutable_randomization_info();
  cv::FindPackageInfoResponse read;
  // The message goes through its encoded form, so the checks below cover reading from bytes and
  // not just the object that was filled in.
  ASSERT_TRUE(read.ParseFromString(info.SerializeAsString()));
  EXPECT_FALSE(read.has_placement_info());
  EXPECT_FALSE(read.has_texture_dimensions_info());
  EXPECT_EQ(read.package_info_case(), cv::FindPackageInfoResponse::kRandomizationInfo);

  // All cases are read as process 5. A response is accepted when it names that process and its id
  // is a whole UUID other than the null one; braces and capitals are allowed, one digit too many
  // is not. Process 0 is no wildcard.
  struct Case {
    const char* name;
    cv::WaitForImportResponse response;
    bool accepted;
  } cases[] = {
      {"ours", importResponse(kPackage, 5, true, false), true},
      {"in braces", importResponse(std::string("{") + kPackage + "}", 5), true},
      {"in capitals", importResponse(QByteArray(kPackage).toUpper().toStdString(), 5), true},
      {"another process", importResponse(kPackage, 6), false},
      {"process 0", importResponse(kPackage, 0), false},
      {"not a UUID", importResponse("oak", 5), false},
      {"a UUID and more", importResponse(std::string(kPackage) + "0", 5), false},
      {"the null UUID", importResponse("00000000-0000-0000-0000-000000000000", 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto params = quaselImportRequestOf(c.response, 5);
    ASSERT_EQ(params.has_value(), c.accepted);
    if (params) {
      // The id is handed on exactly as the agent wrote it, braces and capitals included. Code that
      // compares ids later cannot count on one spelling.
      EXPECT_EQ(params->packageId.toStdString(), c.response.package_id());
      EXPECT_EQ(params->revision, 0u) << "the response's revision is not used";
      EXPECT_EQ(params->triplanarMapping, c.response.options().triplanar_mapping());
    }
  }
}

class QuaselWithAgent : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::testApplication(); }
  // Called by each test itself, so that the agent's behaviour and the timings can be chosen first.
  // The agent comes before the client because its port, known only once it runs, is the client's
  // target.
  void start(QuaselTestAgent::State state = {}, QuaselTimings timings = {}) {
    agent = std::make_unique<QuaselTestAgent>(std::move(state));
    ASSERT_GT(agent->port, 0);
    QuaselClientSettings settings = settingsFor(agent->target());
    settings.timings = timings;
    client = std::make_unique<QuaselClientImpl>(settings);
    requests = std::make_unique<Requests>(*client);
  }
  // The agent counts the streams opened since it started, not those open now. After one
  // reconnection the counts are 2 and 2, so a test waits for a new connection by asking for a
  // higher number.
  bool streamsOpen(size_t imports, int availability = 1) {
    return waitUntil([&] {
      return agent->importStreams().size() >= imports && agent->availabilityStreams() >= availability;
    });
  }
  void TearDown() override {
    // The client ends, and with it its worker, while the agent can still answer; the recorder,
    // which refers to nothing after this, goes first.
    requests.reset();
    client.reset();
    agent.reset();
  }
  // Declared first and so destroyed last: lines logged while the client is torn down still have a
  // place to go.
  LogCapture log;
  std::unique_ptr<QuaselTestAgent> agent;
  std::unique_ptr<QuaselClientImpl> client;
  std::unique_ptr<Requests> requests;
};

TEST_F(QuaselWithAgent, TheClientLogsTheAgentsStateAndRegistersAsAnImporter) {
  start();
  // The version in the agent's state decides whether streams are opened, so once they are open the
  // state has been read and its lines can be checked without another wait.
  ASSERT_TRUE(streamsOpen(1));
  for (const char* line : {"Connected to local Quasel service:", "  state:     running", "  services:  online",
                           "  version:   3.1.0 build 77 (latest is 3.2.0)", "  workdir:   /srv/quasel"})
    EXPECT_TRUE(log.has(line)) << line;
  const cv::WaitForImportRequest request = agent->importStreams().front();
  EXPECT_EQ(request.importer().name(), "empty");
  EXPECT_EQ(request.importer().importer_id(), client->importerId().toStdString());
  EXPECT_EQ(request.importer().process_id(), uint32_t(::getpid()));
  for (const cv::SoftwareInfo& software : {request.plugin(), request.host()}) {
    EXPECT_EQ(software.name(), "Solvane");
    EXPECT_EQ(software.version(), "2.3.0");
  }
  EXPECT_TRUE(request.supported_import_options().triplanar_mapping());
  // Real-world scale is not offered to the agent. A response that carries the flag nevertheless
  // has it passed on, as the test of requests for this process shows.
  EXPECT_FALSE(request.supported_import_options().real_world_scale());
  const cv::SupportedFeatures& f = request.supported_features();
  EXPECT_TRUE(f.materials());
  EXPECT_TRUE(f.ies_lights());
  // Compared with the function's own answer and not with a constant, because this feature can be
  // switched, unlike the others listed here.
  EXPECT_EQ(f.custom_assets(), quaselCustomAssetsEnabled());
  EXPECT_FALSE(f.presets() || f.decals() || f.procedural_materials() || f.tresk() || f.zvscene() ||
               f.displacement_materials() || f.asset_set() || f.blackbox_assets());
  EXPECT_TRUE(client->waitForConnection(5000));

  client->updateImporter(QStringLiteral("room"));
  // No wait is needed: updateImporter returns after the call to the agent has finished, so the
  // update is already recorded.
  ASSERT_EQ(agent->updates().size(), 1u);
  EXPECT_EQ(agent->updates()[0].id(), client->importerId().toStdString());
  EXPECT_EQ(agent->updates()[0].name(), "room");
  EXPECT_EQ(client->importerName(), QStringLiteral("room"));
  EXPECT_FALSE(log.has("UpdateImporter error"));
}

TEST_F(QuaselWithAgent, AnIncompatibleAgentGetsNoStreams) {
  QuaselTestAgent::State state;
  state.version = "2020.1";
  start(state);
  ASSERT_TRUE(waitUntil([&] { return log.has("Warning: Disabling incompatible Quasel Beta."); }));
  EXPECT_TRUE(log.has("Warning: Disabling incompatible Quasel Beta. Uninstall manually and install the latest "
                      "version of Quasel."));
  EXPECT_TRUE(log.has("  version:   2020.1 build 77"));
  client.reset();  // joins the worker
  // With the worker joined nothing can open a stream any more, so zero is final and not just a
  // count taken too early. The single state query shows that an incompatible agent is not asked
  // again either.
  EXPECT_EQ(agent->importStreams().size(), 0u);
  EXPECT_EQ(agent->availabilityStreams(), 0);
  EXPECT_EQ(agent->stateQueries(), 1);
}

TEST_F(QuaselWithAgent, ImportRequestsForThisProcessReachTheMainThread) {
  start();
  ASSERT_TRUE(streamsOpen(1));
  // What is not for us comes first; the last one shows that the stream
  // got past them.
  agent->send(importResponse(kPackage, uint32_t(::getpid()) + 1));
  agent->send(importResponse("oak"));
  agent->send(importResponse("00000000-0000-0000-0000-000000000000"));
  // Ours in every respect, with both options set; its arrival ends the wait below. Since a stream
  // keeps its order, the three before it have been read and dropped by then.
  agent->send(importResponse(kPackage, uint32_t(::getpid()), true, true));
  ASSERT_TRUE(requests->waitFor(1));
  ASSERT_EQ(requests->params.size(), 1u);
  // A reference into the recorder's vector. It holds until the next request is appended, so it is
  // not used after the next waitFor.
  const QuaselImportUserParameters& p = requests->params[0];
  EXPECT_EQ(p.packageId, QString::fromLatin1(kPackage));
  EXPECT_EQ(p.revision, 0u);
  EXPECT_TRUE(p.triplanarMapping);
  EXPECT_TRUE(p.realWorldScale);
  // The stream is read on the worker, but the request has to be delivered on the application's
  // thread.
  EXPECT_EQ(requests->threads[0], QCoreApplication::instance()->thread());

  // The echo of our own announced import is swallowed once.
  client->announceSelfImport(kPackage);
  EXPECT_TRUE(client->selfImportPending());
  agent->send(importResponse(kPackage));
  // The second response is sent only after the first has used up the announcement. It is
  // identical, so its getting through shows that one announcement covers one response and not the
  // package for good.
  ASSERT_TRUE(waitUntil([&] { return !client->selfImportPending(); }));
  agent->send(importResponse(kPackage));
  ASSERT_TRUE(requests->waitFor(2));
  EXPECT_EQ(requests->params.size(), 2u);
  // A withdrawn announcement swallows nothing.
  client->announceSelfImport(kPackage);
  client->withdrawSelfImport();
  agent->send(importResponse(kPackage));
  // Had the withdrawn announcement still been in force, this response would have been dropped and
  // the count would have stayed at 2.
  ASSERT_TRUE(requests->waitFor(3));
  // Still the first stream: dropped and swallowed responses do not make the client reconnect.
  EXPECT_EQ(agent->importStreams().size(), 1u);
}

TEST_F(QuaselWithAgent, AStreamThatFailsReconnectsAndOneThatEndsIsNotRestarted) {
  start();
  ASSERT_TRUE(streamsOpen(1));
  agent->endImportStream(grpc::Status(grpc::StatusCode::UNAVAILABLE, "agent restarts"));
  // Only the import stream failed, yet a second availability stream is awaited too: a failure on
  // one stream closes the channel and both are opened anew.
  ASSERT_TRUE(streamsOpen(2, 2));
  EXPECT_TRUE(log.has("Quasel RPC AsyncWaitForImport response error #14: agent restarts"));
  EXPECT_TRUE(log.has("warning: Quasel RPC channel closed. Retrying connection..."));
  // The state block is logged per connection: once at the start and once after the failure.
  EXPECT_EQ(countOf(log, "Connected to local Quasel service:"), 2);

  // Ended without an error, the import stream stays over while the other
  // goes on; the availability stream's failure then reconnects both.
  agent->endImportStream(grpc::Status::OK);
  // The end without an error must be seen before the other stream is failed. Otherwise the
  // reconnection could come first and the test would not show that such an end alone restarts
  // nothing.
  ASSERT_TRUE(waitUntil([&] { return log.has("Quasel RPC WaitForImport stream ended by the agent"); }));
  agent->endAvailabilityStream(grpc::Status(grpc::StatusCode::INTERNAL, "disk"));
  ASSERT_TRUE(streamsOpen(3, 3));
  EXPECT_TRUE(log.has("Quasel RPC AsyncWaitForAvailabilityStatusChange response error #13: disk"));
  // One stream at the start and one for each of the two failures make three; the end with status
  // OK added none.
  EXPECT_EQ(agent->importStreams().size(), 3u);

  // The new streams serve as the first did.
  agent->send(importResponse(kPackage));
  ASSERT_TRUE(requests->waitFor(1));
  EXPECT_FALSE(log.has("unexpected tag"));
}

TEST_F(QuaselWithAgent, AnImporterUpdateThatOutlastsItsDeadlineIsLogged) {
  QuaselTestAgent::State state;
  // The agent answers this call later than the client is willing to wait. updateImporter then
  // returns by its own deadline, and gRPC reports status 4, deadline exceeded.
  state.slowUpdateImporter = true;
  start(state);
  ASSERT_TRUE(streamsOpen(1));
  client->updateImporter(QStringLiteral("slow"));
  EXPECT_TRUE(log.has("Quasel RPC UpdateImporter error #4:")) << "deadline exceeded";
  EXPECT_EQ(client->importerName(), QStringLiteral("slow")) << "the name is kept";
}

// Reconnections as fast as the agent can fail its streams, each stream
// bringing an import request first, while the main thread updates the
// importer and announces and withdraws imports: the channel, the name and
// the announcement are the worker's and the main thread's at once.
TEST_F(QuaselWithAgent, ReconnectionsRaceNothingOfTheMainThread) {
  QuaselTestAgent::State state;
  // A stream sends the request set as beforeFailing and then ends with this error, so the worker
  // keeps reconnecting and keeps meeting the announcement.
  state.failEveryImportStream = grpc::Status(grpc::StatusCode::UNAVAILABLE, "again");
  state.beforeFailing = importResponse(kPackage);
  QuaselTimings timings;
  timings.queueWait = 20;
  start(state, timings);
  ASSERT_TRUE(streamsOpen(1));
  for (int i = 0; i < 1000; ++i) {
    client->updateImporter(QStringLiteral("scene %1").arg(i));
    // Odd rounds announce and even ones withdraw. The last round, 999, is odd and leaves an
    // announcement pending, which is why it is withdrawn again before the final wait.
    if (i % 2) client->announceSelfImport(kPackage);
    else client->withdrawSelfImport();
  }
  // Not one update may be lost or reordered although the channel is replaced again and again
  // underneath the calls.
  EXPECT_EQ(agent->updates().size(), 1000u);
  EXPECT_EQ(agent->updates().back().name(), "scene 999");
  // Three streams more than now make certain that the newest was opened after the last update, so
  // it has to register under "scene 999".
  ASSERT_TRUE(streamsOpen(agent->importStreams().size() + 3));
  EXPECT_EQ(agent->importStreams().back().importer().name(), "scene 999");
  client->withdrawSelfImport();
  ASSERT_TRUE(requests->waitFor(1)) << "requests that met no announcement came through";
}

// The user-information check against a cpp-httplib server of the test.
class QuaselUserInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the application exists and before any settings are read. The folder belongs to
    // this fixture object, so origins one test writes are not found by the next; the test without
    // origins depends on that.
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    testsupport::testApplication();
    server.Get("/api/v1/userinfo", [this](const httplib::Request&, httplib::Response& response) {
      // The handler runs on a server thread. The mutex guards silent, status, body and asked,
      // which the test changes and reads from its own thread.
      std::unique_lock<std::mutex> lock(mutex);
      // Counted before the handler may wait, so a test can tell that a request has arrived while
      // its answer is still held back.
      ++asked;
      // Waiting gives up the mutex, so answer and release can take it in the meantime. The status
      // and body are read after the wait and are the ones set last.
      if (silent) released.wait(lock, [&] { return !silent; });
      response.status = status;
      response.set_content(body, "text/plain");
    });
    // The port is bound here and only the accepting is left to the thread, so the number is known
    // before any test builds its settings.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    listener = std::thread([this] { server.listen_after_bind(); });
  }
  void TearDown() override {
    // A handler still held back would keep the server from finishing, and the join below would not
    // return. So the handlers are released first, then the server is stopped.
    release();
    server.stop();
    listener.join();
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    silent = false;
    released.notify_all();
  }
  void answer(int s, std::string b) {
    std::lock_guard<std::mutex> lock(mutex);
    status = s;
    body = std::move(b);
  }
  QuaselClientSettings settings() {
    QuaselClientSettings out = settingsFor(deadTarget(), port);
    // Read anew at each call: a test that wants origins must have written them before it calls
    // settings.
    out.signInOrigins = readQuaselSignInOrigins();
    return out;
  }

  const testsupport::TempFolder folder;
  httplib::Server server;
  std::thread listener;
  int port = 0;
  std::mutex mutex;
  std::condition_variable released;
  bool silent = false;
  int status = 200;
  std::string body;
  int asked = 0;
};

TEST_F(QuaselUserInfo, OnlyARefusalNamingASignInOriginGivesAnAddress) {
  {
    // The block ends the QSettings object, which writes its values to the file. Without it
    // settings() could read the file before the origin is in it.
    QSettings ini(solvaneIniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Network/SignInOrigin1"), QStringLiteral("https://login.example"));
  }
  QuaselClientImpl client(settings());
  // Status 200 alone means signed in. An address is taken over only from a 401 whose body belongs
  // to a configured origin; the same body with 403 is ignored, and in the remaining cases the
  // caller's text stays as it was.
  struct Case {
    int status;
    const char* body;
    bool signedIn;
    const char* address;
  } cases[] = {
      {200, "{}", true, "unchanged"},
      {401, "https://login.example/start", false, "https://login.example/start"},
      {401, "https://login.example.evil/start", false, "unchanged"},
      {403, "https://login.example/start", false, "unchanged"},
      {500, "", false, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    answer(c.status, c.body);
    QString address = QStringLiteral("unchanged");
    EXPECT_EQ(client.checkUserInfo(address), c.signedIn);
    EXPECT_EQ(address, QString::fromLatin1(c.address));
  }
  const std::lock_guard<std::mutex> lock(mutex);
  // One request per check: neither the refusals nor the error 500 are tried again.
  EXPECT_EQ(asked, int(std::size(cases)));
}

TEST_F(QuaselUserInfo, WithoutOriginsNoRefusalGivesAnAddress) {
  QuaselClientImpl client(settings());
  // The same answer that gives an address in the test before, so the missing origin is the one
  // difference.
  answer(401, "https://login.example/start");
  QString address;
  EXPECT_FALSE(client.checkUserInfo(address));
  EXPECT_TRUE(address.isEmpty());
}

TEST_F(QuaselUserInfo, AnAgentThatDoesNotAnswerGivesFalseWhileTheWindowGoesOn) {
  {
    QSettings ini(solvaneIniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Network/SignInOrigin2"), QStringLiteral("https://login.example"));
  }
  QuaselClientImpl client(settings());
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The server takes the request but holds its answer, so the check has to end by its own time
    // limit.
    silent = true;
  }
  answer(401, "https://login.example/start");
  int ticks = 0;
  QTimer timer;
  // The timer belongs to this thread and can fire only if checkUserInfo handles events while it
  // waits. A check that simply blocked would leave ticks at 0.
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(50);
  QString address;
  EXPECT_FALSE(client.checkUserInfo(address));
  EXPECT_TRUE(address.isEmpty()) << "an unfinished reply has no status";
  EXPECT_GT(ticks, 0) << "events were processed while the check waited";
  release();
}

TEST_F(QuaselUserInfo, AnAnswerThatComesWhileTheCheckWaitsIsTaken) {
  {
    QSettings ini(solvaneIniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Network/SignInOrigin1"), QStringLiteral("https://login.example"));
  }
  QuaselClientSettings late = settings();
  // Far longer than the answer is held back, so that the check ends through the reply and not
  // through its limit.
  late.timings.userInfo = 120000;  // reached only if the answer is lost
  QuaselClientImpl client(late);
  {
    std::lock_guard<std::mutex> lock(mutex);
    silent = true;
  }
  answer(401, "https://login.example/start");
  // The agent answers only after the check has handled events for a while.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    bool seen = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen = asked > 0;
    }
    // Ticks count only once the server has the request, and the fifth lets the answer go. At one
    // tick every 20 ms it is held for about 100 ms, and checkUserInfo must handle events all that
    // time, since otherwise nothing would release it.
    if (seen && ++ticks == 5) release();
  });
  timer.start(20);
  QString address;
  EXPECT_FALSE(client.checkUserInfo(address));
  EXPECT_GE(ticks, 5) << "the answer came only once the test let it";
  EXPECT_EQ(address, QStringLiteral("https://login.example/start")) << "the late refusal was read";
}


// The package operations against the substitute agent.
namespace packages {

// The availability decides whether an import is allowed, the current revision is the one used when
// 0 is asked for, and the tag labels give the kind, in the order listed.
cv::Package package(const std::string& name, cv::Package::PackageAvailabilityStatus availability,
                    uint32_t currentRevision, const std::vector<std::string>& tags, uint32_t size = 1000) {
  cv::Package p;
  p.set_availability(availability);
  p.mutable_details()->set_name(name);
  p.mutable_details()->mutable_current_revision()->set_number(currentRevision);
  p.mutable_details()->set_size(size);
  for (const std::string& label : tags) p.mutable_details()->add_tags()->mutable_presentation()->set_label(label);
  return p;
}

// An empty geometry or material path leaves that file out of the message altogether. The name
// "repr r1" made from the id appears in the import's log line.
cv::Representation representation(const std::string& id, const std::vector<cv::Representation::Target>& targets,
                                  const std::string& geometry = "geo/chair.zvmesh",
                                  const std::string& material = "", const std::vector<std::string>& textures = {},
                                  const std::vector<std::string>& assets = {}) {
  cv::Representation r;
  r.set_id(id);
  r.set_name("repr " + id);
  for (const auto t : targets) r.add_targets(t);
  if (!geometry.empty()) r.mutable_geometry()->mutable_file()->set_path(geometry);
  if (!material.empty()) r.mutable_material()->mutable_file()->set_path(material);
  for (const std::string& t : textures) r.add_textures()->mutable_file()->set_path(t);
  for (const std::string& a : assets) r.add_assets()->mutable_file()->set_path(a);
  return r;
}

constexpr auto kReady = cv::Package::PACKAGE_AVAILABILITY_STATUS_READY_TO_IMPORT;
constexpr auto kHigh = cv::Representation::TARGET_3D_HIGH;
constexpr auto kMedium = cv::Representation::TARGET_3D_MEDIUM;
constexpr auto kLow = cv::Representation::TARGET_3D_LOW;

// A ready chair with one high-detail representation at revision 9.
QuaselTestAgent::PackageEntry readyChair(std::vector<cv::Representation> representations = {}) {
  QuaselTestAgent::PackageEntry entry;
  entry.package = package("Chair", kReady, 9, {"3D Models", "Wall"});
  if (representations.empty()) representations.push_back(representation("r1", {kHigh}));
  // Only revision 9, the package's current one, has representations. Asking for another, such as
  // 7, finds none and leads to the fallback.
  entry.representations[9] = std::move(representations);
  return entry;
}

// An entry may be marked unresolved and still carry an absolute path; the two are set
// independently.
cv::FilePath filePath(const std::string& token, const std::string& absolute, bool resolved = true) {
  cv::FilePath p;
  p.set_token(token);
  p.set_absolute(absolute);
  p.set_resolved(resolved);
  return p;
}

cv::WaitForAvailabilityStatusChangeResponse availabilityOf(const std::string& id,
                                                          cv::Package::PackageAvailabilityStatus status,
                                                          int errorCode = 0) {
  cv::WaitForAvailabilityStatusChangeResponse r;
  r.set_package_id(id);
  r.set_status(status);
  r.set_error_code(cv::WaitForAvailabilityStatusChangeResponse::ErrorCode(errorCode));
  return r;
}

// The name built here, "Pkg " and the id, recurs in the expected log lines about finished and
// failed downloads.
QuaselDownloadInfo record(const QString& id, unsigned revision, int64_t size = 100) {
  QuaselDownloadInfo info;
  info.packageId = id;
  info.name = QStringLiteral("Pkg ") + id;
  info.revision = revision;
  info.size = size;
  return info;
}

}  // namespace packages

using namespace packages;

TEST_F(QuaselWithAgent, APackagesKindIsItsFirstKnownTag) {
  start();
  // Kinds are 1 for "3D Models", 2 for "Lighting", 3 for "HDRIs", 4 for "Materials" and 0 for none
  // of these. The package's order counts: "Materials" before "3D Models" gives 4, "Sale" is passed
  // over, and "Material" is no match because labels are compared whole.
  struct Case {
    std::vector<std::string> tags;
    int kind;
  } cases[] = {{{"Materials", "3D Models"}, 4}, {{"Material"}, 0}, {{"Sale", "Lighting"}, 2},
               {{"HDRIs", "Materials"}, 3},     {{"3D Models"}, 1}, {{}, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "p" + std::to_string(i);
    QuaselTestAgent::PackageEntry entry;
    entry.package = package("P", kReady, 1, cases[i].tags);
    agent->setPackage(id, entry);
    EXPECT_EQ(client->findPackage(QString::fromStdString(id)), cases[i].kind) << "case " << i;
  }
  // The lookup goes through the agent's cache, with a deadline of 30 s.
  const auto calls = agent->calls("FindPackageById");
  ASSERT_EQ(calls.size(), std::size(cases));
  const auto cache = calls[0].metadata.find("x-cache");
  ASSERT_NE(cache, calls[0].metadata.end());
  EXPECT_EQ(cache->second, "true");
  // gRPC rounds the deadline it sends up a little.
  EXPECT_LE(calls[0].deadline.count(), 31000);
  EXPECT_GT(calls[0].deadline.count(), 20000);

  agent->failCalls("FindPackageById", grpc::Status(grpc::StatusCode::UNAVAILABLE, "agent busy"));
  // A failed lookup gives the same 0 as a package without a known tag; the log line is what tells
  // them apart.
  EXPECT_EQ(client->findPackage(QStringLiteral("p0")), 0);
  EXPECT_TRUE(log.has("Quasel RPC FindPackageById error #14: agent busy"));
}

TEST_F(QuaselWithAgent, APackageThatIsNotDownloadedIsNotImported) {
  start();
  QuaselTestAgent::PackageEntry entry = readyChair();
  entry.package.set_availability(cv::Package::PACKAGE_AVAILABILITY_STATUS_READY_TO_DOWNLOAD);
  agent->setPackage(kPackage, entry);
  QuaselImportResult result;
  EXPECT_FALSE(client->importPackage(false, kPackage, 0, result));
  EXPECT_TRUE(log.has(std::string("Error: Importing Quasel package \"Chair\" not possible - package is not "
                                  "downloaded and ready to use (code=2 id=") +
                      kPackage + " rev=0)"));
  // The import stops at the availability, before it asks for representations.
  EXPECT_TRUE(agent->representationQueries().empty());
}

TEST_F(QuaselWithAgent, TheMostDetailedRepresentationIsImported) {
  start();
  using Targets = std::vector<cv::Representation::Target>;
  // High beats medium and medium beats low, and the best target of a representation counts: r1
  // with low and high wins over two with medium. Among equals the first is kept, so r0 wins over
  // r2 when both offer medium.
  struct Case {
    std::vector<Targets> representations;
    const char* chosen;
  } cases[] = {{{{kMedium}, {kLow, kHigh}, {kMedium}}, "r1"},
               {{{kMedium}, {kLow}, {kMedium}}, "r0"},
               {{{kLow}, {kLow}}, "r0"}};
  for (const Case& c : cases) {
    std::vector<cv::Representation> list;
    for (size_t i = 0; i < c.representations.size(); ++i)
      list.push_back(representation("r" + std::to_string(i), c.representations[i],
                                    "geo/" + std::to_string(i) + ".zvmesh"));
    agent->setPackage(kPackage, readyChair(list));
    // A capture per case, so the line of an earlier case cannot satisfy the check of a later one.
    const LogCapture caseLog;
    QuaselImportResult result;
    ASSERT_TRUE(client->importPackage(false, kPackage, 0, result)) << c.chosen;
    const std::string index = std::string(c.chosen).substr(1);
    // The geometry files are numbered like the representations, so the path in the document shows
    // which one was taken: "r1" must lead to "/geo/1.zvmesh".
    EXPECT_NE(result.materialAsset.find("<value>/lib/" + std::string(kPackage) + "/geo/" + index + ".zvmesh</value>"),
              std::string::npos)
        << result.materialAsset;
    EXPECT_TRUE(caseLog.has(std::string("Importing Quasel package \"Chair\" (repr ") + c.chosen + ", id=" + kPackage +
                        " rev=9 repr=" + c.chosen + ") ..."));
  }
  // The agent is asked for the three 3D targets, low to high.
  const auto queries = agent->representationQueries();
  ASSERT_FALSE(queries.empty());
  // The import asked for revision 0; the query carries 9, the package's current revision.
  EXPECT_EQ(queries[0].revision_number(), 9u);
  ASSERT_EQ(queries[0].targets_size(), 3);
  EXPECT_EQ(queries[0].targets(0), kLow);
  EXPECT_EQ(queries[0].targets(1), kMedium);
  EXPECT_EQ(queries[0].targets(2), kHigh);
}

TEST_F(QuaselWithAgent, AMissingRevisionFallsBackToTheCurrentOneOnce) {
  start();
  agent->setPackage(kPackage, readyChair());
  QuaselImportResult result;
  ASSERT_TRUE(client->importPackage(false, kPackage, 7, result));
  const std::string warning = std::string("Warning: Quasel package \"Chair\" revision not available (") + kPackage +
                              ":7). Retrying for any revision...";
  EXPECT_EQ(countOf(log, warning), 1);
  // The key names the revision that was really imported, 9, and not the 7 that was asked for.
  EXPECT_EQ(result.key, std::string(kPackage) + ":9");
  EXPECT_EQ(result.name, "Chair");
  EXPECT_EQ(result.kind, 1);
  EXPECT_TRUE(result.wall);
  EXPECT_FALSE(result.ceiling);

  QuaselTestAgent::PackageEntry bare = readyChair();
  // Nothing is left for the current revision either, so the import fails with an error and does
  // not look further.
  bare.representations.clear();
  agent->setPackage(kPackage, bare);
  EXPECT_FALSE(client->importPackage(false, kPackage, 0, result));
  EXPECT_TRUE(log.has(std::string("Error: Quasel package \"Chair\" has no representations (") + kPackage + ")"));
}

TEST_F(QuaselWithAgent, ThePlacementDecidesTheUpAxisAndThePivot) {
  start();
  // With a placement the up axis is y, whether the agent gives the direction or leaves it out.
  // Without any placement it is z and the pivot is zero.
  struct Case {
    const char* name;
    bool placement;
    bool upGiven;
    const char* up;
  } cases[] = {{"up is y", true, true, "<x>0.000000</x><y>1.000000</y><z>0.000000</z>"},
               {"up absent", true, false, "<x>0.000000</x><y>1.000000</y><z>0.000000</z>"},
               {"no placement", false, false, "<x>0.000000</x><y>0.000000</y><z>1.000000</z>"}};
  for (const Case& c : cases) {
    QuaselTestAgent::PackageEntry entry = readyChair();
    if (c.placement) {
      cv::PlacementInfo placement;
      placement.mutable_origin()->set_x(1.5);
      // The y of the origin is left unset and must read as 0 in the pivot.
      placement.mutable_origin()->set_z(-2);
      if (c.upGiven) placement.mutable_up_direction()->set_y(1);
      entry.placement = placement;
      cv::TextureDimensionsInfo size;
      size.set_width_cm(120);
      size.set_height_cm(80.5);
      entry.textureSize = size;
    }
    agent->setPackage(kPackage, entry);
    QuaselImportResult result;
    ASSERT_TRUE(client->importPackage(false, kPackage, 0, result)) << c.name;
    const std::string& doc = result.materialAsset;
    const size_t up = doc.find("name=\"scene_upDir\"");
    ASSERT_NE(up, std::string::npos) << c.name;
    // "<value>" has 7 characters, so the expected vector must begin directly after the first such
    // tag that follows the parameter's name. A match further on, in another parameter, does not
    // count.
    EXPECT_EQ(doc.find(c.up, up), doc.find("<value>", up) + 7) << c.name;
    const char* pivot = c.placement ? "<x>1.500000</x><y>0.000000</y><z>-2.000000</z>"
                                    : "<x>0.000000</x><y>0.000000</y><z>0.000000</z>";
    EXPECT_NE(doc.find(pivot, doc.find("name=\"pivot_offset\"")), std::string::npos) << c.name;
    EXPECT_FLOAT_EQ(result.origin[0], c.placement ? 1.5f : 0.0f);
    EXPECT_FLOAT_EQ(result.origin[2], c.placement ? -2.0f : 0.0f);
    EXPECT_FLOAT_EQ(result.widthCm, c.placement ? 120.0f : 0.0f);
    EXPECT_FLOAT_EQ(result.heightCm, c.placement ? 80.5f : 0.0f);
  }
}

TEST_F(QuaselWithAgent, ResolvedPathsReplaceThePackagesOwnPaths) {
  start();
  const testsupport::TempFolder folder;
  const std::string t = folder.path();
  std::filesystem::create_directories(t + "/tex");
  {
    std::ofstream material(t + "/chair.zvmat");
    // The file name a.png also ends "aa.png" and "tex/a.png", which must stay as they are: a value
    // is replaced only when all of it is the token. The line tex/wood.png checks that a token
    // written with backslashes and a leading one still finds it.
    material << "<zvmat>\n <v>a.png</v>\n <v>aa.png</v>\n <v>tex/a.png</v>\n <v>tex/wood.png</v>\n</zvmat>\n";
  }
  QuaselTestAgent::PackageEntry entry =
      readyChair({representation("r1", {kHigh}, "geo/chair.zvmesh", "chair.zvmat", {"\\tex\\wood.png"}, {"a.png"})});
  // The ampersand in the geometry's folder must come out escaped in the document. The last entry
  // is marked unresolved but has a path: the path is used all the same, with a warning in the log.
  const std::vector<cv::FilePath> all = {filePath("geo/chair.zvmesh", t + "/geo & more/chair.zvmesh"),
                                         filePath("chair.zvmat", t + "/chair.zvmat"),
                                         filePath("\\tex\\wood.png", t + "/tex/wood.png"),
                                         filePath("a.png", t + "/a.png", false)};
  // Paths are used only when there is one for every token. Two paths for four tokens count like
  // none, so even the geometry, whose path did arrive, keeps its own.
  struct Case {
    const char* name;
    std::optional<std::vector<cv::FilePath>> paths;
    bool replaced;
  } cases[] = {{"every token resolved", all, true},
               {"no paths", std::vector<cv::FilePath>{}, false},
               {"fewer paths than tokens", std::vector<cv::FilePath>(all.begin(), all.begin() + 2), false}};
  for (const Case& c : cases) {
    entry.paths = c.paths;
    agent->setPackage(kPackage, entry);
    const LogCapture caseLog;
    QuaselImportResult result;
    ASSERT_TRUE(client->importPackage(false, kPackage, 0, result)) << c.name;
    const std::string& doc = result.materialAsset;
    if (c.replaced) {
      EXPECT_NE(doc.find("<value>" + t + "/geo &amp; more/chair.zvmesh</value>"), std::string::npos) << doc;
      EXPECT_NE(doc.find("\n <v>" + t + "/a.png</v>\n <v>aa.png</v>\n <v>tex/a.png</v>\n <v>" + t +
                         "/tex/wood.png</v>\n</zvmat>"),
                std::string::npos)
          << doc;
      // The search paths are the folders of the textures and assets, here the folder itself and
      // its tex subfolder, in either order. The geometry's folder is not among them.
      EXPECT_TRUE(result.searchPaths == t + ";" + t + "/tex" || result.searchPaths == t + "/tex;" + t)
          << result.searchPaths;
      EXPECT_TRUE(caseLog.has("Quasel RPC ResolveFilePaths warning: failed to resolve token \"a.png\""));
    } else {
      // The material file is not found under its package-relative path, and
      // the geometry keeps that path.
      EXPECT_NE(doc.find("<value>geo/chair.zvmesh</value>"), std::string::npos) << c.name;
      EXPECT_EQ(result.searchPaths, "") << c.name;
    }
  }
  const auto requests = agent->resolutions();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].revision_number(), 9u);
  // The order of the tokens is geometry, material, textures, assets, each sent as the package
  // spells it, backslashes included.
  EXPECT_EQ(std::vector<std::string>(requests[0].tokens().begin(), requests[0].tokens().end()),
            (std::vector<std::string>{"geo/chair.zvmesh", "chair.zvmat", "\\tex\\wood.png", "a.png"}));
}

TEST_F(QuaselWithAgent, DownloadsReportEachRefusalAndOverlapAtMostAsManyAsTheMachinesThreads) {
  start();
  QList<QuaselDownloadInfo> none;
  // An empty list counts as success and causes no call to the agent.
  EXPECT_TRUE(client->queueDownloads(none));
  EXPECT_TRUE(agent->downloads().empty());

  for (const char* id : {"a", "b", "c"}) {
    QuaselTestAgent::PackageEntry entry;
    entry.package = package(std::string("Pkg ") + id, cv::Package::PACKAGE_AVAILABILITY_STATUS_READY_TO_DOWNLOAD, 3, {});
    if (std::string(id) == "b") entry.refuseDownload = "quota";
    agent->setPackage(id, entry);
  }
  QList<QuaselDownloadInfo> list = {record("a", 3), record("b", 3), record("c", 3)};
  // One refusal makes the whole result false, but the other downloads are still requested: three
  // calls arrive, and just the refused record gets an error.
  EXPECT_FALSE(client->queueDownloads(list));
  EXPECT_EQ(list[0].error, QString());
  EXPECT_EQ(list[1].error, QStringLiteral("quota"));
  EXPECT_EQ(list[2].error, QString());
  EXPECT_TRUE(log.has("Quasel package \"Pkg b\" (b:3) failed to download: quota"));
  EXPECT_EQ(agent->downloads().size(), 3u);
  // The refusal reaches the caller's refresh, complete and with its reason.
  agent->setDownloading({});
  // Cleared in the caller's copy, so the reason seen after the refresh must come from what the
  // client itself has kept.
  list[1].error.clear();
  client->refreshState(list);
  EXPECT_EQ(list[1].error, QStringLiteral("quota"));
  EXPECT_TRUE(list[1].complete());
  EXPECT_FALSE(list[0].complete()) << "still in progress: the agent has not reported its end";

  // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1.
  const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
  agent->holdDownloadsUntil(threads);
  QList<QuaselDownloadInfo> many;
  // Twice as many downloads as threads, so that running all of them at once would exceed the limit
  // checked below.
  for (int i = 0; i < 2 * threads; ++i) many.append(record(QStringLiteral("m%1").arg(i), 1));
  EXPECT_TRUE(client->queueDownloads(many));
  EXPECT_LE(agent->mostConcurrentDownloads(), threads);
  // With a single thread no overlap can be asked for, so the lower bound applies to larger
  // machines only.
  if (threads > 1) EXPECT_GE(agent->mostConcurrentDownloads(), 2);
  RecordProperty("most_concurrent_downloads", agent->mostConcurrentDownloads());
}

TEST_F(QuaselWithAgent, TheDownloadRecordsFollowTheAgentsStateAndAvailability) {
  start();
  ASSERT_TRUE(streamsOpen(1));
  // The later cases address these records by position, and the sentinel has to stay at index 5.
  QList<QuaselDownloadInfo> list = {record("abc", 1), record("d1", 2), record("d2", 2), record("d3", 2),
                                    record("d4", 2), record("sentinel", 1)};
  ASSERT_TRUE(client->queueDownloads(list));

  cv::DownloadingPackageState downloading;
  downloading.set_package_id("abc");
  downloading.set_revision_number(1);
  downloading.set_total_size(5000);
  downloading.set_downloaded_size(1200);
  agent->setDownloading({downloading});
  client->refreshState(list);
  // The agent's figure of 5000 replaces the size of 100 the record was queued with.
  EXPECT_EQ(list[0].size, 5000);
  EXPECT_EQ(list[0].downloaded, 1200);
  agent->setDownloading({});

  // Responses that name no record exactly change nothing; the sentinel's
  // end shows they were read.
  agent->sendAvailability(availabilityOf("", kReady));
  agent->sendAvailability(availabilityOf("ab", kReady));
  agent->sendAvailability(availabilityOf("abc:1", kReady));
  agent->sendAvailability(availabilityOf("d1", kReady, 3));
  agent->sendAvailability(availabilityOf("d1", cv::Package::PACKAGE_AVAILABILITY_STATUS_DOWNLOADING));
  agent->sendAvailability(availabilityOf("sentinel", kReady));
  // The records in the list change only through refreshState, so it is called again at every poll.
  // Responses keep their order on the stream, so once the sentinel is complete the five before it
  // have been read: an empty id, part of an id, a key in place of an id, error code 3 and a status
  // that is still downloading.
  ASSERT_TRUE(waitUntil([&] {
    client->refreshState(list);
    return list[5].complete();
  }));
  EXPECT_FALSE(list[0].complete());
  EXPECT_FALSE(list[1].complete());
  EXPECT_TRUE(log.has("Quasel package \"Pkg sentinel\" finished downloading"));

  // Error codes 1 and 2 decide even though the status says ready. Without a code, ready ends the
  // download well, and "unable to download" ends it with an error of its own.
  struct Case {
    int record;
    cv::WaitForAvailabilityStatusChangeResponse response;
    QString error;
  } cases[] = {{0, availabilityOf("abc", kReady), QString()},
               {1, availabilityOf("d1", kReady, 1), QStringLiteral("Quasel internal error")},
               {2, availabilityOf("d2", kReady, 2), QStringLiteral("Permission denied")},
               {3, availabilityOf("d3", cv::Package::PACKAGE_AVAILABILITY_STATUS_UNABLE_TO_DOWNLOAD),
                QStringLiteral("Unable to download")}};
  for (const Case& c : cases) {
    agent->sendAvailability(c.response);
    QuaselDownloadInfo& r = list[c.record];
    ASSERT_TRUE(waitUntil([&] {
      client->refreshState(list);
      return r.complete();
    })) << c.record;
    EXPECT_EQ(r.error, c.error) << c.record;
    // A failure is logged with name, key and reason; the success in the first case has no such
    // line.
    if (!c.error.isEmpty()) {
      EXPECT_TRUE(log.has("Quasel package \"" + r.name.toStdString() + "\" (" + r.key().toStdString() +
                          ") failed to download: " + c.error.toStdString()));
    }
  }
  EXPECT_FALSE(list[4].complete()) << "no word on it yet";
}

TEST_F(QuaselWithAgent, AnAnnouncedImportSwallowsItsOwnEcho) {
  start();
  ASSERT_TRUE(streamsOpen(1));
  agent->setPackage(kPackage, readyChair());
  // The agent now sends an announced import back on the import stream, where without the client's
  // bookkeeping it would look like a request from the user.
  agent->echoImports(true);
  QuaselImportResult result;
  ASSERT_TRUE(client->importPackage(true, kPackage, 0, result));
  ASSERT_EQ(agent->imports().size(), 1u);
  const cv::ImportRequest import = agent->imports()[0];
  EXPECT_EQ(import.package_id(), kPackage);
  // The agent is told the revision the caller passed, 0, and not the 9 it stands for in this
  // package.
  EXPECT_EQ(import.revision_number(), 0u);
  EXPECT_EQ(import.importer().importer_id(), client->importerId().toStdString());
  EXPECT_EQ(import.importer().name(), "empty");
  EXPECT_EQ(import.importer().process_id(), uint32_t(::getpid()));
  EXPECT_FALSE(log.has("taking too long"));
  // importPackage has waited for the echo before it returned, so the announcement is already used
  // up and cannot swallow the user's next request.
  EXPECT_FALSE(client->selfImportPending());
  // A later request for the same package is the user's: it is emitted, and
  // it is the only one.
  agent->send(importResponse(kPackage));
  ASSERT_TRUE(requests->waitFor(1));
  EXPECT_EQ(requests->params.size(), 1u);

  // The package itself is imported in both cases, so the result stays true: a missing echo and a
  // refused announcement are only logged. In both the announcement must be gone afterwards, or it
  // would swallow a later request for the same package.
  struct Case {
    const char* name;
    std::optional<grpc::Status> failure;
    const char* logged;
  } cases[] = {{"no echo", std::nullopt, "Quasel 'Import' request taking too long"},
               {"refused", grpc::Status(grpc::StatusCode::INTERNAL, "no"), "Quasel RPC Import error #13: no"}};
  agent->echoImports(false);
  for (const Case& c : cases) {
    if (c.failure) agent->failCalls("Import", *c.failure);
    const LogCapture caseLog;
    EXPECT_TRUE(client->importPackage(true, kPackage, 0, result)) << c.name;
    EXPECT_TRUE(caseLog.has(c.logged)) << c.name;
    EXPECT_FALSE(client->selfImportPending()) << c.name;
  }
}

}  // namespace
}  // namespace apptest
