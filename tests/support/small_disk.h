#pragma once
// A small disk of a test's own: a tmpfs mounted in a mount namespace that
// only this test process sees, so that a test fills a disk without touching
// anyone else's. The process enters that namespace as it starts, before any
// thread runs (a thread keeps the namespace it started in); it needs the
// superuser, otherwise `unavailable` says why and the test skips.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

inline int threadCount() {
  int n = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(tasks)) n += e->d_name[0] != '.';
    closedir(tasks);
  }
  return n;
}

// Why the process has no mount namespace of its own; empty when it has.
inline std::string& privateMountsProblem() {
  static std::string problem = "the process did not start its own mount namespace";
  return problem;
}

inline bool& privateMountsTried() {
  static bool tried = false;
  return tried;
}

// Internal to each unit, so that the compiler emits it; the first one to run does the work.
__attribute__((constructor)) static void enterPrivateMountNamespace() {
  if (privateMountsTried()) return;
  privateMountsTried() = true;
  std::string& problem = privateMountsProblem();
  if (geteuid() != 0) {
    problem = "a tmpfs of the test's own needs the superuser";
  } else if (threadCount() > 1) {
    problem = "the process ran threads before the tests started";
  } else if (unshare(CLONE_NEWNS) != 0) {
    problem = std::string("unshare: ") + std::strerror(errno);
  } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    problem = std::string("mount --make-rprivate: ") + std::strerror(errno);
  } else {
    problem.clear();
  }
}

class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes) {
    if (!privateMountsProblem().empty()) {
      m_unavailable = privateMountsProblem();
      return;
    }
    char name[] = "/tmp/solvane_small_disk_XXXXXX";
    if (!mkdtemp(name)) {
      m_unavailable = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    m_path = name;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mount("tmpfs", name, "tmpfs", 0, options.c_str()) != 0) {
      m_unavailable = std::string("mount tmpfs: ") + std::strerror(errno);
      rmdir(name);
      m_path.clear();
    }
  }
  ~SmallDisk() {
    if (m_path.empty()) return;
    umount2(m_path.c_str(), MNT_DETACH);
    rmdir(m_path.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Empty when the disk is there, else why not.
  const std::string& unavailable() const { return m_unavailable; }
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  size_t freeBytes() const {
    struct statvfs st;
    return statvfs(m_path.c_str(), &st) == 0 ? size_t(st.f_bavail) * st.f_frsize : 0;
  }
  // Takes up all but `bytes` (whole pages) with the file "filler", made
  // anew each call.
  bool leaveFree(size_t bytes) {
    const std::string filler = *this / "filler";
    unlink(filler.c_str());
    const size_t free = freeBytes();
    if (free <= bytes) return free == bytes || bytes == 0;
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool taken = posix_fallocate(fd, 0, off_t(free - bytes)) == 0;
    close(fd);
    return taken;
  }
  // Free spaces that a new file of `bytes` bytes cannot fit in, the disk
  // counting whole pages: none, and a quarter and a half of the file where
  // that still falls short by a page.
  static std::vector<size_t> spacesTooSmallFor(size_t bytes) {
    std::vector<size_t> spaces = {0};
    for (const size_t part : {bytes / 4, bytes / 2})
      if (part >= 4096 && part + 2 * 4096 < bytes) spaces.push_back(part);
    return spaces;
  }
  // The names in the disk's folder, sorted, the filler left out.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(m_path.c_str())) {
      while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "filler") names.push_back(name);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string m_path;
  std::string m_unavailable;
};

}  // namespace testsupport
