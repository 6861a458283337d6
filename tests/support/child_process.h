#pragma once
// Runs a program as a child of the test with an environment of the test's
// choosing and its output in files, for tests of whole executables.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"

extern char** environ;

namespace testsupport {

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The processes whose parent is `parent`.
inline std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = pid_t(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat = readWholeFile("/proc/" + std::string(entry->d_name) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> args;           // after the program
    std::vector<std::string> unset;          // removed from the test's environment
    std::map<std::string, std::string> set;  // added or replaced
    std::string stdoutPath = "/dev/null";
    std::string stderrPath = "/dev/null";
    std::string workingFolder;  // the test's own when empty
  };

  ChildProcess(const std::string& program, const Options& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool drop = options.set.count(name) > 0;
      for (const std::string& u : options.unset) drop = drop || u == name;
      if (!drop) env.push_back(entry);
    }
    for (const auto& [name, value] : options.set) env.push_back(name + "=" + value);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), options.args.begin(), options.args.end());

    std::vector<char*> envp, argp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (!options.workingFolder.empty())
      posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Also ends the children it started, so that a wrapper's program does not
  // outlive the test.
  ~ChildProcess() {
    if (m_pid > 0 && !m_reaped) {
      for (pid_t child : childrenOf(m_pid)) ::kill(child, SIGKILL);
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }
  bool started() const { return m_pid > 0; }
  void kill(int sig) const { ::kill(m_pid, sig); }

  // The exit code as a shell reports it (128 + the signal for a killed
  // child); -1 when it has not ended within `seconds`.
  int wait(double seconds) {
    if (m_reaped) return m_code;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
      if (seconds <= 0) return -1;
      // The child's end wakes the wait: its process descriptor becomes readable.
      const int fd = int(::syscall(SYS_pidfd_open, m_pid, 0));
      bool ended = false;
      if (fd >= 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int ready = -1;
        do {  // a signal may cut the wait short
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
          pollfd exited{fd, POLLIN, 0};
          ready = ::poll(&exited, 1, int(std::max<int64_t>(left.count(), 0)));
        } while (ready < 0 && errno == EINTR);
        ended = ready == 1 && ::waitpid(m_pid, &status, 0) == m_pid;
        ::close(fd);
      } else {
        ended = waitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, seconds);
      }
      if (!ended) return -1;
    }
    m_reaped = true;
    m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_code;
  }

 private:
  pid_t m_pid = -1;
  bool m_reaped = false;
  int m_code = -1;
};

// What a run of this test program with a single test of it printed.
struct SelfTestRun {
  bool started = false;
  int code = -1;
  std::string out, err;
  // Exited with 0 after the one test passed.
  bool passed() const { return code == 0 && out.find("[  PASSED  ] 1 test.") != std::string::npos; }
};

// Runs this test program again with only `test` (a gtest filter) under the
// environment changes of `options`; its output goes through files in `folder`.
inline SelfTestRun runSelfTest(const std::string& test, ChildProcess::Options options, const std::string& folder,
                               double seconds) {
  options.args = {"--gtest_filter=" + test};
  options.stdoutPath = folder + "/out.txt";
  options.stderrPath = folder + "/err.txt";
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  SelfTestRun run;
  if (n <= 0) return run;
  ChildProcess child(std::string(self, size_t(n)), options);
  run.started = child.started();
  if (!run.started) return run;
  run.code = child.wait(seconds);
  run.out = readWholeFile(options.stdoutPath);
  run.err = readWholeFile(options.stderrPath);
  return run;
}

}  // namespace testsupport
