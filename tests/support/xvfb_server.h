#pragma once
// An X server of a test's own (Xvfb on a free display, 640 x 480 x 24 unless
// told otherwise) for checks that need a real display and pointer.
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace testsupport {

// The program's path on PATH, or empty.
inline std::string programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/" + name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

class XvfbServer {
 public:
  // Starts the server with its notes in `folder`; `extraArgs` go before the
  // screen's, which is `screen` ("WxHxD").
  XvfbServer(const std::string& program, const std::string& folder, std::vector<std::string> extraArgs = {},
             const std::string& screen = "640x480x24") {
    ChildProcess::Options options;
    options.args = {"-displayfd", "1", "-nolisten", "tcp"};
    options.args.insert(options.args.end(), extraArgs.begin(), extraArgs.end());
    options.args.insert(options.args.end(), {"-screen", "0", screen});
    options.stdoutPath = folder + "/display.txt";
    options.stderrPath = m_log = folder + "/server.log";
    m_server = std::make_unique<ChildProcess>(program, options);
    std::string number;
    if (m_server->started() && waitUntil(
                                   [&] {
                                     number = readWholeFile(options.stdoutPath);
                                     return number.find('\n') != std::string::npos;
                                   },
                                   kProcessStartSeconds))
      m_display = ":" + number.substr(0, number.find('\n'));
  }
  ~XvfbServer() {
    if (m_server->started()) {
      m_server->kill(SIGTERM);
      m_server->wait(10);
    }
  }

  // ":N", or empty when the server did not come up.
  const std::string& display() const { return m_display; }
  std::string log() const { return readWholeFile(m_log); }

 private:
  std::unique_ptr<ChildProcess> m_server;
  std::string m_display;
  std::string m_log;
};

// What a program run on the server's display (platform xcb) printed and
// how it ended; -1 when it did not start.
struct XvfbRun {
  int code = -1;
  std::string out, err;
};
inline XvfbRun runOnXvfbServer(const XvfbServer& server, const std::string& program,
                               const std::vector<std::string>& args, const std::filesystem::path& folder,
                               int seconds) {
  ChildProcess::Options options;
  options.set = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}};
  options.args = args;
  options.stdoutPath = folder / "checks.out";
  options.stderrPath = folder / "checks.err";
  ChildProcess checks(program, options);
  XvfbRun run;
  if (!checks.started()) return run;
  run.code = checks.wait(seconds);
  run.out = readWholeFile(options.stdoutPath);
  run.err = readWholeFile(options.stderrPath);
  return run;
}

// One test of this program (a gtest filter) in a child drawing on `server`,
// with `env` added to its environment.
inline SelfTestRun runSelfTestOnXvfbServer(const XvfbServer& server, const std::string& test,
                                           const std::map<std::string, std::string>& env, const std::string& folder,
                                           double seconds) {
  ChildProcess::Options options;
  options.set = env;
  options.set["DISPLAY"] = server.display();
  options.set["QT_QPA_PLATFORM"] = "xcb";
  return runSelfTest(test, options, folder, seconds);
}

}  // namespace testsupport
