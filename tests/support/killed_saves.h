#pragma once
// Saves killed midway: a save runs in a child process that gets SIGKILL once
// its temporary holds a given number of bytes, at a different point each
// round. After every round the target must be the old file or the complete
// new one, never a mix.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "support/child_process.h"
#include "support/run_tool.h"
#include "utils/core/atomic_file_save.h"

namespace testsupport {

inline std::string sha256Of(const std::string& path) {
  return runTool("sha256sum < '" + path + "' 2>/dev/null");
}

// The size of the largest save temporary of `name` in the folder; -1 when none.
inline long long temporarySize(const std::string& folder, const std::string& name) {
  long long largest = -1;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      const std::string entry = e->d_name;
      const ZUtils::SaveTemporaryName parsed = ZUtils::parseSaveTemporaryName(entry);
      if (parsed.pid <= 0 || parsed.target != name) continue;
      struct stat st;
      if (stat((folder + "/" + entry).c_str(), &st) == 0) largest = std::max(largest, (long long)st.st_size);
    }
    closedir(dir);
  }
  return largest;
}

// Runs `save` in a child; 0 when it returned true.
inline int saveInChild(const std::function<bool()>& save) {
  const pid_t child = fork();
  if (child == 0) _exit(save() ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct KilledSaveRounds {
  int killedMidway = 0;  // rounds whose child was still saving when killed
  int keptOld = 0;       // rounds after which the target was the old file
  int gotNew = 0;        // rounds after which it was the complete new one
  int mixed = 0;         // rounds after which it was neither
};

// `rounds` saves of `save` over `folder`/`name`, each killed once the
// temporary holds round / rounds of `newSize` bytes (or when it ends). Once
// a round completed, later rounds replace the new file with itself. `isNew`
// tells the complete new file.
inline KilledSaveRounds killSavesMidway(const std::string& folder, const std::string& name, long long newSize,
                                        int rounds, const std::string& oldHash,
                                        const std::function<bool(const std::string& path)>& isNew,
                                        const std::function<bool()>& save) {
  KilledSaveRounds result;
  const std::string target = folder + "/" + name;
  // The folder's writes and the child's end wake the wait, so it stops as
  // soon as the temporary reaches its size or the save ends.
  const int changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(changes, 0);
  if (changes < 0) return result;
  inotify_add_watch(changes, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
  for (int round = 0; round < rounds; ++round) {
    const long long threshold = newSize * round / rounds;
    const pid_t child = fork();
    if (child == 0) _exit(save() ? 0 : 1);
    const int childEnd = int(syscall(SYS_pidfd_open, child, 0));
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      int status = 0;
      ended = waitpid(child, &status, WNOHANG) == child;
      if (ended || temporarySize(folder, name) >= threshold) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd wake[2] = {{changes, POLLIN, 0}, {childEnd, POLLIN, 0}};
      poll(wake, childEnd >= 0 ? 2 : 1, int(left.count()));
      char events[4096];
      while (read(changes, events, sizeof events) > 0) {
      }
    }
    if (childEnd >= 0) close(childEnd);
    if (!ended) {
      result.killedMidway += kill(child, 0) == 0;
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
    }
    const std::string now = sha256Of(target);
    if (now == oldHash) {
      ++result.keptOld;
    } else if (isNew(target)) {
      ++result.gotNew;
    } else {
      ++result.mixed;
    }
  }
  close(changes);
  return result;
}

}  // namespace testsupport

namespace testsupport {
// The complete new file of a save that writes the same bytes each time.
inline std::function<bool(const std::string&)> hasHash(const std::string& hash) {
  return [hash](const std::string& path) { return sha256Of(path) == hash; };
}
}  // namespace testsupport

namespace testsupport {

// The whole check over an old file that exists at `folder`/`name`: it gets
// mode 0640 and, as the superuser, another owner and group; 20 saves killed
// midway each leave it or the complete new file, a good part being cut;
// then a save that ends makes the new file, keeps the mode, owner and
// group, and removes the temporaries the killed saves left.
inline void checkKilledSaves(const std::string& folder, const std::string& name, long long newSize,
                             const std::function<bool(const std::string& path)>& isNew,
                             const std::function<bool()>& save) {
  const std::string target = folder + "/" + name;
  const bool root = geteuid() == 0;
  if (root) ASSERT_EQ(chown(target.c_str(), 4321, 8765), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const KilledSaveRounds rounds = killSavesMidway(folder, name, newSize, 20, sha256Of(target), isNew, save);
  std::printf("%s: %d of 20 saves killed midway; then %d times the old file, %d times the new one, %d mixed\n",
              name.c_str(), rounds.killedMidway, rounds.keptOld, rounds.gotNew, rounds.mixed);
  EXPECT_EQ(rounds.mixed, 0);
  // A loaded machine may let a quick save end before the kill reaches it.
  EXPECT_GE(rounds.killedMidway, 5) << "a good part of the rounds end by the kill";
  EXPECT_EQ(rounds.keptOld + rounds.gotNew, 20);

  ASSERT_EQ(saveInChild(save), 0);
  EXPECT_TRUE(isNew(target));
  EXPECT_EQ(temporarySize(folder, name), -1) << "the killed saves' temporaries are gone: "
                                             << runTool("ls -la --time-style=+%s.%N '" + folder + "'; date +%s.%N");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
  }
}

}  // namespace testsupport
