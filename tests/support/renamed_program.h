#pragma once
// A copy of sleep running under a name of the test's choosing, for tests of
// process listings. Tests that start programs under the names other tests
// look for hold the machine-wide lock while they run, so that test processes
// run side by side do not see each other's programs.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/wait_until.h"

namespace testsupport {

class RenamedProgramLock {
 public:
  RenamedProgramLock()
      : m_fd(::open("/tmp/solvane-renamed-programs.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
  }
  ~RenamedProgramLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RenamedProgramLock(const RenamedProgramLock&) = delete;
  RenamedProgramLock& operator=(const RenamedProgramLock&) = delete;

 private:
  int m_fd;
};

class RenamedProgram {
 public:
  // Runs until stopped or destroyed; the executable link names the copy
  // once the constructor returns.
  explicit RenamedProgram(const std::filesystem::path& path) : m_path(path) {
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    pid = ::fork();
    if (pid == 0) {
      ::execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    waitUntil([&] {
      std::error_code error;
      return std::filesystem::read_symlink(link, error) == path;
    });
  }
  ~RenamedProgram() { stop(); }
  RenamedProgram(const RenamedProgram&) = delete;
  RenamedProgram& operator=(const RenamedProgram&) = delete;
  // Ended and reaped: no longer listed.
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  pid_t pid = -1;

 private:
  std::filesystem::path m_path;
};

}  // namespace testsupport
