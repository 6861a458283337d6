// The optional streaming server's start. The environment switches are read
// once per process, so each case runs the start in a process of its own: the
// child reports what was logged, which libraries got mapped and what the
// stand-in library's factory received.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "app/shell/started_app.h"
#include "app/shell/tovira_app.h"
#include "app/shell/version_info.h"
#include "stream_lib_recording.h"
#include "stream_lib_test_paths.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"

namespace {

// Switches the two child tests on. runInChild sets it to the program folder of the case, and a
// child test that does not find it skips itself, so an ordinary run of the test program never
// starts streaming in its own process.
constexpr const char* kChildFolder = "SOLVANE_STREAMING_CHILD_FOLDER";

// Searches the process's own memory map as Linux lists it, so a library that was loaded counts
// even when no server came of it. Any path with this text matches, so neither the test program nor
// the folders of a case may carry it in their names.
bool streamLibraryMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("stream_lib") != std::string::npos) return true;
  return false;
}

// What the child saw, as "key=value" lines on standard output.
void report(const testsupport::LogCapture& log, ToviraApp& app, const std::string& folder) {
  std::printf("mapped=%d\n", streamLibraryMapped() ? 1 : 0);
  // The format adds no line break, so the logged text has to bring its own; without one the next
  // key would run into the value.
  for (const auto& [level, text] : log.snapshot())
    if (text.find("stream") != std::string::npos) std::printf("log=%d %s", level, text.c_str());
  // RTLD_NOLOAD returns a handle only for a library that is already mapped, so the report cannot
  // cause the load it is looking for. The handle is not closed: its reference keeps the library
  // and its record in memory for reportRelease, after the app has gone.
  void* library = dlopen((folder + "/stream_lib.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto recorded = library ? reinterpret_cast<RecordedStreamServer* (*)()>(dlsym(library, kRecordedStreamServerSymbol))
                          : nullptr;
  std::printf("server=%d\n", app.streamingServer() ? 1 : 0);
  // A lost focus must not pause a streamed session.
  std::printf("streamingActive=%d\n", app.remoteStreamingActive ? 1 : 0);
  std::printf("size=%dx%d\n", app.streamingSize.width(), app.streamingSize.height());
  // Reached with null when no library is mapped or it lacks the symbol. The factory's keys are
  // then missing from the report, and the flush is left to reportRelease.
  if (!recorded) return;
  const RecordedStreamServer& r = *recorded();
  const StreamLib::ServerSettings& s = r.settings;
  std::printf("factoryCalls=%d\nfirst=%d\nport=%d\nwidth=%d\nheight=%d\nencoder=%d\ntimeout=%d\n", r.factoryCalls,
              s.firstValue, s.port, s.width, s.height, s.useHardwareEncoder, s.connectionTimeoutMs);
  std::printf("callbackIsApp=%d\n", s.inputCallback == static_cast<StreamLib::UserInputCallback*>(&app) ? 1 : 0);
  std::printf("name=%s\nversion=%s\nstartedWith=%d\n", r.applicationName, r.applicationVersion, r.startedWith);
  std::fflush(stdout);
}

// Must run after the app is destroyed, since the counts are to show that its end stopped and
// released the server once each. Prints nothing without a recording library.
void reportRelease(const std::string& folder) {
  void* library = dlopen((folder + "/stream_lib.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto recorded = library ? reinterpret_cast<RecordedStreamServer* (*)()>(dlsym(library, kRecordedStreamServerSymbol))
                          : nullptr;
  if (recorded) std::printf("stops=%d\nreleases=%d\n", recorded()->stops, recorded()->releases);
  std::fflush(stdout);
}

// Takes lines with a "=" and splits them at the first one, which drops most of what the test
// framework prints around the report. A key that comes twice has its values joined, so "log=8 x"
// and "log=8 y" give "8 x|8 y" and a second log line fails a case that expects one.
std::map<std::string, std::string> readReport(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string& v = values[line.substr(0, eq)];
    v += (v.empty() ? "" : "|") + line.substr(eq + 1);
  }
  return values;
}

// The program folder a case puts a library into.
enum class Beside { kNothing, kRecording, kWithoutFactory };

// One child run. Only the keys in expected are compared, with one exception: a case that lists no
// "log" must not have logged anything about streaming.
struct Case {
  const char* what;
  std::map<std::string, std::string> env;  // ZVDX_STREAMING_ values; absent: unset
  Beside beside;
  bool onLibraryPath;  // the recording library on LD_LIBRARY_PATH instead
  // Picks the child test: true goes through the app's whole init, false calls startStreamingServer
  // directly.
  bool throughInit;
  std::map<std::string, std::string> expected;
};

// Its fatal assertions leave this function only, so the calling test still goes on to the next
// case.
void runInChild(const Case& c) {
  SCOPED_TRACE(c.what);
  testsupport::TempFolder folder;
  const std::filesystem::path program = folder / "program";
  const std::filesystem::path elsewhere = folder / "elsewhere";
  std::filesystem::create_directories(program);
  std::filesystem::create_directories(elsewhere);
  // Both fixtures are copied under the one name the app looks for, so a case differs only in what
  // the file holds.
  if (c.beside == Beside::kRecording)
    std::filesystem::copy_file(SOLVANE_TEST_STREAM_LIB_RECORDING, program / "stream_lib.so");
  if (c.beside == Beside::kWithoutFactory)
    std::filesystem::copy_file(SOLVANE_TEST_STREAM_LIB_WITHOUT_FACTORY, program / "stream_lib.so");
  if (c.onLibraryPath) std::filesystem::copy_file(SOLVANE_TEST_STREAM_LIB_RECORDING, elsewhere / "stream_lib.so");

  testsupport::ChildProcess::Options options;
  options.set = {{kChildFolder, program.string()}, {"QT_QPA_PLATFORM", "offscreen"}};
  // Keeps settings of the calling shell out of the child. A case's own values go into set below,
  // so a name can stand in both lists and set has to win.
  options.unset = {"ZVDX_STREAMING_ON", "ZVDX_STREAMING_PORT", "ZVDX_STREAMING_WIDTH", "ZVDX_STREAMING_HEIGHT",
                   "ZVDX_STREAMING_USE_NVENC", "ZVDX_STREAMING_CONNECTION_TIMEOUT"};
  for (const auto& [name, value] : c.env) options.set[name] = value;
  // The dynamic loader reads this variable when a process starts, so it has to be given to the
  // child from outside.
  if (c.onLibraryPath) options.set["LD_LIBRARY_PATH"] = elsewhere.string();
  const testsupport::SelfTestRun run = testsupport::runSelfTest(
      c.throughInit ? "StreamingStartChildInit.Run" : "StreamingStartChild.Run", options, folder.path(), 120);
  ASSERT_TRUE(run.started);
  const std::string& out = run.out;
  ASSERT_EQ(run.code, 0) << out << run.err;
  ASSERT_TRUE(run.passed()) << out;
  const auto values = readReport(out);
  for (const auto& [key, value] : c.expected) {
    const auto found = values.find(key);
    EXPECT_TRUE(found != values.end() && found->second == value)
        << key << ": expected \"" << value << "\", got \"" << (found == values.end() ? "(none)" : found->second)
        << "\"\n" << out;
  }
  if (!c.expected.count("log")) EXPECT_EQ(values.count("log"), 0u) << out;
}

TEST(StreamingStart, EachCaseInAProcessOfItsOwn) {
  const std::string version = versionNumberText().toStdString();
  const std::string cannotLoad = "8 Cannot load streaming library stream_lib.so";
  const std::string noFactory = "8 Entry symbol newStreamServer not found in the stream_lib.so dynamic library";
  // What a start with nothing but the switch gives. The last keys, stops and releases, come from
  // reportRelease.
  const std::map<std::string, std::string> defaults = {
      {"mapped", "1"},      {"server", "1"},        {"factoryCalls", "1"}, {"first", "10000"},
      {"port", "11111"},    {"width", "1280"},      {"height", "720"},     {"encoder", "0"},
      {"timeout", "120000"}, {"callbackIsApp", "1"}, {"name", "Solvane"},   {"version", version},
      {"startedWith", "1"}, {"size", "1280x720"},   {"stops", "1"},        {"releases", "1"},
      {"streamingActive", "1"}};
  // Copies the defaults and replaces the given keys, so a case names only what differs.
  auto with = [&](std::map<std::string, std::string> changes) {
    std::map<std::string, std::string> m = defaults;
    for (auto& [k, v] : changes) m[k] = v;
    return m;
  };
  // With the switch off the library must not even be mapped, and the size stays empty.
  const std::map<std::string, std::string> nothing = {
      {"mapped", "0"}, {"server", "0"}, {"size", "0x0"}, {"streamingActive", "0"}};
  // The switch is a number that also becomes the server's start mode: "0x2" gives startedWith 2,
  // while "abc" counts as off. Time-outs of 0 and -5 both give the default 120000. A library found
  // only through the library path must not be loaded.
  const Case cases[] = {
      {"switch unset", {}, Beside::kRecording, false, false, nothing},
      {"switch 0", {{"ZVDX_STREAMING_ON", "0"}}, Beside::kRecording, false, false, nothing},
      {"switch not a number", {{"ZVDX_STREAMING_ON", "abc"}}, Beside::kRecording, false, false, nothing},
      {"no library", {{"ZVDX_STREAMING_ON", "1"}}, Beside::kNothing, false, false,
       {{"mapped", "0"}, {"server", "0"}, {"log", cannotLoad}}},
      {"library without the factory", {{"ZVDX_STREAMING_ON", "1"}}, Beside::kWithoutFactory, false, false,
       {{"server", "0"}, {"log", noFactory}}},
      {"the defaults", {{"ZVDX_STREAMING_ON", "1"}}, Beside::kRecording, false, false, defaults},
      {"port, zero time-out, hexadecimal switch",
       {{"ZVDX_STREAMING_ON", "0x2"}, {"ZVDX_STREAMING_PORT", "9999"}, {"ZVDX_STREAMING_CONNECTION_TIMEOUT", "0"}},
       Beside::kRecording, false, false, with({{"port", "9999"}, {"startedWith", "2"}})},
      {"negative time-out", {{"ZVDX_STREAMING_ON", "1"}, {"ZVDX_STREAMING_CONNECTION_TIMEOUT", "-5"}},
       Beside::kRecording, false, false, with({})},
      {"every setting of its own",
       {{"ZVDX_STREAMING_ON", "3"},
        {"ZVDX_STREAMING_WIDTH", "640"},
        {"ZVDX_STREAMING_HEIGHT", "360"},
        {"ZVDX_STREAMING_USE_NVENC", "1"},
        {"ZVDX_STREAMING_CONNECTION_TIMEOUT", "5000"}},
       Beside::kRecording, false, false,
       with({{"width", "640"}, {"height", "360"}, {"encoder", "1"}, {"timeout", "5000"}, {"startedWith", "3"},
             {"size", "640x360"}})},
      {"only on the library path", {{"ZVDX_STREAMING_ON", "1"}}, Beside::kNothing, true, false,
       {{"mapped", "0"}, {"server", "0"}, {"log", cannotLoad}}},
      {"started by init", {{"ZVDX_STREAMING_ON", "1"}}, Beside::kRecording, false, true,
       with({{"size", "1280x720"}})},
      {"init without a library", {{"ZVDX_STREAMING_ON", "1"}}, Beside::kNothing, false, true,
       {{"mapped", "0"}, {"server", "0"}, {"log", cannotLoad}}},
  };
  for (const Case& c : cases) runInChild(c);
}

TEST(StreamingStartChild, Run) {
  const char* folder = std::getenv(kChildFolder);
  if (!folder) GTEST_SKIP() << "run by StreamingStart";
  testsupport::testApplication();
  testsupport::TempFolder data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  // Has to come before the start, which looks for the library in this folder.
  ToviraApp::setApplicationFolderForTests(QString::fromUtf8(folder));
  {
    // The inner scope ends the log capture first and the app second, so the counts are final when
    // reportRelease reads them.
    auto app = std::make_unique<ToviraApp>();
    testsupport::LogCapture log;
    app->startStreamingServer();
    report(log, *app, folder);
  }
  reportRelease(folder);
}

}  // namespace

namespace apptest {

// Adds nothing to its base but the name that runInChild asks for.
class StreamingStartChildInit : public StartedAppTest {};

TEST_F(StreamingStartChildInit, Run) {
  const char* folder = std::getenv(kChildFolder);
  if (!folder) GTEST_SKIP() << "run by StreamingStart";
  ToviraApp::setApplicationFolderForTests(QString::fromUtf8(folder));
  make();
  app->appProps()->setSkipHomeScreen(true);
  app->appProps()->setDenoiserChoice(1);
  {
    // Put back before the application goes, whose log it stands in for.
    testsupport::LogCapture log;
    ASSERT_TRUE(app->init());
    app->idleTimer()->stop();
    report(log, *app, folder);
  }
  // Destroyed here and not left to the fixture, because the stop and release counts are read on
  // the next line.
  app.reset();
  reportRelease(folder);
}

}  // namespace apptest
