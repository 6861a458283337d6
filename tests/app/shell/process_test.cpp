// The real executables: the console wrapper, running instances, crash
// reports and exit codes. Every run gets its own folder T for the
// application data and the temporary files, and no display.
#include <gtest/gtest.h>
#include <signal.h>

#include <QRegularExpression>
#include <QSharedMemory>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include "app_test_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

using testsupport::ChildProcess;
using testsupport::readWholeFile;
using testsupport::waitUntil;

const std::string kBin = SOLVANE_TEST_BIN_DIR;
constexpr double kStartSeconds = 30;  // generous: the machine may be busy building

class ProcessTest : public ::testing::Test {
 protected:
  // A program killed or crashed leaves its instance segment behind; the next
  // start in T would remove it, but T goes away with the test.
  ~ProcessTest() override {
    const QByteArray temp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(T.path()));
    // A program killed under its wrapper may still be ending and holding the
    // segment; the last detach removes it.
    QSharedMemory segment(QStringLiteral("solvane_shmem"));
    testsupport::waitUntil([&] {
      if (!segment.attach()) return true;
      segment.detach();
      return false;
    });
    if (temp.isNull())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", temp);
  }

  ChildProcess::Options options(const std::string& output) const {
    ChildProcess::Options o;
    o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    o.set = {{"XDG_DATA_HOME", T.path()}, {"TMPDIR", T.path()}};
    o.stdoutPath = T / (output + ".out");
    o.stderrPath = T / (output + ".err");
    return o;
  }
  std::string output(const std::string& name) const { return readWholeFile(T / (name + ".out")); }
  std::string appData(const std::string& name) const { return T / ("Morva Group/Solvane/" + name); }
  bool logHas(const std::string& name, const std::string& text) const {
    return readWholeFile(appData(name)).find(text) != std::string::npos;
  }
  // The program under a wrapper process.
  static pid_t programOf(const ChildProcess& wrapper) {
    pid_t found = -1;
    waitUntil(
        [&] {
          const std::vector<pid_t> children = testsupport::childrenOf(wrapper.pid());
          if (!children.empty()) found = children.front();
          return found > 0;
        },
        kStartSeconds);
    return found;
  }
  std::string dumpName(pid_t pid) const {
    return "Solvane_b" + std::to_string(SOLVANE_TEST_BUILD_NUMBER) + "_p" + std::to_string(pid) + ".dmp";
  }
  // The wrapper and a program, copied into T/<folder>, optionally with the
  // networking data folder.
  std::string copyPrograms(const std::string& folder, const std::string& program, bool networking) const {
    const std::string dir = T / folder;
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(kBin + "/solvane_console", dir + "/solvane_console");
    std::filesystem::copy_file(program, dir + "/solvane");
    if (networking) std::filesystem::create_directory(dir + "/networking");
    return dir;
  }

  testsupport::TempFolder T;
};

TEST_F(ProcessTest, WrapperInstancesLogAndTheKilledOneDoesNotCountAsRunning) {
  const std::string wrapperLine = "Started from console wrapper.";
  ChildProcess first(kBin + "/solvane_console", options("first"));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(waitUntil([&] { return logHas("debug_log.txt", wrapperLine); }, kStartSeconds))
      << output("first");
  const pid_t firstProgram = programOf(first);
  ASSERT_GT(firstProgram, 0);
  // The offscreen platform the entry point chose itself (nothing asked for it).
  EXPECT_NE(readWholeFile("/proc/" + std::to_string(firstProgram) + "/maps").find("libqoffscreen.so"),
            std::string::npos);

  const std::string log = readWholeFile(appData("debug_log.txt"));
  const std::string firstLine = log.substr(0, log.find('\n'));
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} \[inf\] === \d\d/\d\d/\d{4} ===$)"))
                  .match(QString::fromStdString(firstLine))
                  .hasMatch())
      << firstLine;
  EXPECT_NE(log.find(" [inf] Morva Solvane v"), std::string::npos);
  EXPECT_LT(log.find(" [inf] Morva Solvane v"), log.find(wrapperLine));
  EXPECT_EQ(output("first").find("already running"), std::string::npos);

  ChildProcess second(kBin + "/solvane_console", options("second"));
  const pid_t secondProgram = programOf(second);
  ASSERT_GT(secondProgram, 0);
  const std::string ownLog = "debug_log_pid" + std::to_string(secondProgram) + ".txt";
  ASSERT_TRUE(waitUntil([&] { return logHas(ownLog, wrapperLine); }, kStartSeconds)) << output("second");
  // Start-up goes on printing (the denoiser fallback) after the warning.
  EXPECT_EQ(output("second").rfind("Warning: Application is already running. Performance may be reduced.", 0), 0u)
      << output("second");
  // The first instance goes on logging into its file, the second into its own.
  const std::string firstLog = readWholeFile(appData("debug_log.txt"));
  EXPECT_EQ(firstLog.rfind(log, 0), 0u);

  kill(secondProgram, SIGKILL);
  EXPECT_EQ(second.wait(10), 128 + SIGKILL);
  kill(firstProgram, SIGKILL);
  EXPECT_EQ(first.wait(10), 128 + SIGKILL);

  std::filesystem::remove(appData("debug_log.txt"));
  ChildProcess third(kBin + "/solvane_console", options("third"));
  ASSERT_TRUE(waitUntil([&] { return logHas("debug_log.txt", wrapperLine); }, kStartSeconds))
      << output("third");
  EXPECT_EQ(output("third").find("already running"), std::string::npos) << output("third");
}

TEST_F(ProcessTest, StartupUnderTheWrapperLogsItsStepsInOrderAndNamesTheDenoiserWithoutAWarning) {
  ChildProcess wrapper(kBin + "/solvane_console", options("startup"));
  ASSERT_TRUE(waitUntil([&] { return logHas("debug_log.txt", "] Total initialization time: "); }, kStartSeconds))
      << readWholeFile(appData("debug_log.txt")) << output("startup") << readWholeFile(T / "startup.err");
  const std::string log = readWholeFile(appData("debug_log.txt"));
  size_t at = 0;
  for (const char* line : {"] Window initialized in ", "] Device #0: Solvane CPU Device, ",
                           "] Using device #0 [1 node ].", "] Base renderer initialized in ",
                           "] Starting local HTTP command server on port 20703.", "] Total initialization time: "}) {
    const size_t next = log.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << " after offset " << at << " in\n" << log;
    at = next;
  }
  // The default choice is missing here: a plain start says which denoiser
  // runs in the log and prints no fallback warning (the fallback comes
  // before the last start-up line, and printed lines are flushed).
  EXPECT_NE(log.find("] Interactive denoiser: Solvane interactive denoiser\n"), std::string::npos) << log;
  EXPECT_EQ(output("startup"), "");
  const pid_t program = programOf(wrapper);
  ASSERT_GT(program, 0);
  kill(program, SIGKILL);
  EXPECT_EQ(wrapper.wait(10), 128 + SIGKILL);
}

TEST_F(ProcessTest, ProgramStartedDirectlyIsNotUnderTheWrapper) {
  ChildProcess program(kBin + "/solvane", options("direct"));
  ASSERT_TRUE(waitUntil([&] { return logHas("debug_log.txt", " [inf] Morva Solvane v"); }, kStartSeconds));
  // Init logs its banner and then the wrapper line, or nothing.
  ASSERT_TRUE(waitUntil([&] { return logHas("debug_log.txt", "Build date: "); }, kStartSeconds));
  EXPECT_FALSE(logHas("debug_log.txt", "Started from console wrapper."));
  EXPECT_EQ(output("direct"), "");
}

TEST_F(ProcessTest, FatalSignalUnderTheWrapperWritesTheReportAndEndsWith255) {
  ChildProcess wrapper(kBin + "/solvane_console", options("segv"));
  ASSERT_TRUE(
      waitUntil([&] { return logHas("debug_log.txt", "Started from console wrapper."); }, kStartSeconds));
  const pid_t program = programOf(wrapper);
  ASSERT_GT(program, 0);
  kill(program, SIGSEGV);
  EXPECT_EQ(wrapper.wait(20), 255);

  const std::string dump = dumpName(program);
  EXPECT_EQ(output("segv"), "Writing crash dump to \"" + T.path() + "/" + dump + "\"\nSolvane crashed! " +
                                dump + " written to %TEMP%\n");
  const std::string report = readWholeFile(T / dump);
  EXPECT_NE(report.find("Signal: 11 (SIGSEGV)"), std::string::npos) << report;
  EXPECT_NE(report.find("Backtrace:\n"), std::string::npos);
  // The signal may land before or inside the event loop, so only ask for
  // frames, not for which ones.
  const size_t frames = report.find("Backtrace:\n");
  EXPECT_TRUE(frames != std::string::npos && report.find('\n', frames + 11) != std::string::npos &&
              report.find_first_not_of(" \n", frames + 11) != std::string::npos)
      << report;
  // No teardown after a fatal signal.
  EXPECT_FALSE(logHas("debug_log.txt", "Closing window..."));
}

TEST_F(ProcessTest, ExceptionInsideTheEventLoopIsReportedAndTornDown) {
  const std::string dir = copyPrograms("probe", SOLVANE_TEST_PROBE, true);
  ChildProcess wrapper(dir + "/solvane_console", options("throw"));
  pid_t program = -1;
  waitUntil(
      [&] {
        const std::vector<pid_t> children = testsupport::childrenOf(wrapper.pid());
        if (!children.empty()) program = children.front();
        return program > 0 || wrapper.wait(0) >= 0;
      },
      kStartSeconds);
  EXPECT_EQ(wrapper.wait(kStartSeconds), 255);
  const std::string out = output("throw");
  const QRegularExpressionMatch written =
      QRegularExpression(QStringLiteral("Writing crash dump to \"(.*)/(Solvane_b\\d+_p\\d+\\.dmp)\"\n"))
          .match(QString::fromStdString(out));
  ASSERT_TRUE(written.hasMatch()) << out;
  EXPECT_EQ(written.captured(1).toStdString(), T.path());
  const std::string dump = written.captured(2).toStdString();
  EXPECT_NE(out.find("Solvane crashed! " + dump + " written to %TEMP%\n"), std::string::npos) << out;
  if (program > 0) {
    EXPECT_EQ(dump, dumpName(program));
  }
  const std::string report = readWholeFile(T / dump);
  EXPECT_NE(report.find("Exception: std::runtime_error"), std::string::npos) << report;
  EXPECT_NE(report.find("What: probe fault thrown inside the event loop"), std::string::npos) << report;
  EXPECT_NE(report.find("Backtrace:\n"), std::string::npos);
  EXPECT_TRUE(logHas("debug_log.txt", " [inf] Closing window...\n"));
}

TEST_F(ProcessTest, WithoutTheNetworkingFolderBothProgramsEndWith250AndNoLog) {
  const std::string dir = copyPrograms("nonet", kBin + "/solvane", false);
  for (const char* name : {"solvane", "solvane_console"}) {
    SCOPED_TRACE(name);
    ChildProcess program(dir + "/" + name, options(name));
    EXPECT_EQ(program.wait(kStartSeconds), 250);
    EXPECT_EQ(output(name),
              "ERROR: Failed to initialize networking: data folder \"" + dir + "/networking\" not found.\n");
    EXPECT_FALSE(std::filesystem::exists(T / "Morva Group/Solvane"));
  }
}

}  // namespace
