#pragma once
// What the sample-scene tests and benchmarks share: the loopback server (a
// Python script beside the tests, serving the files of one folder) and
// archives made with 7z or written entry by entry with libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTcpServer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/run_tool.h"
#include "test_data_dir.h"

extern char** environ;

namespace samplescenes {

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string sha256(const std::string& path) {
  return testsupport::runTool("sha256sum '" + path + "' | cut -c1-64");
}

inline std::string someBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = char(seed >> 16);
  }
  return bytes;
}

// A port nothing listens on (it was free a moment ago).
inline int closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const int port = probe.serverPort();
  probe.close();
  return port;
}

// The Python server on 127.0.0.1, serving `root`.
class SampleServer {
 public:
  explicit SampleServer(const std::string& root) : m_root(root) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = SOLVANE_TEST_DATA_DIR "/../app/home/sample_scene_server.py";
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(m_root.c_str()), nullptr};
    if (posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port = std::atoi(line.c_str());
  }
  ~SampleServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  SampleServer(const SampleServer&) = delete;
  SampleServer& operator=(const SampleServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + path;
  }
  // The paths requested so far, one a line.
  std::string requests() const { return testsupport::readWholeFile(m_root + "/requests.log"); }
  // The slow answers sent to their end so far, one a line.
  std::string finished() const { return testsupport::readWholeFile(m_root + "/finished.log"); }

  int port = 0;

 private:
  std::string m_root;
  pid_t m_pid = -1;
};

// One entry of an archive written with libarchive's 7-Zip writer.
struct ArchiveEntry {
  std::string path;
  std::string content;
  int type = AE_IFREG;
  std::string link;  // symbolic-link target, or hard-link path with AE_IFREG
};

inline bool write7z(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_7zip(a);
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const ArchiveEntry& e : entries) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, unsigned(e.type));
    archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(entry, e.link.c_str());
    archive_entry_set_size(entry, e.type == AE_IFREG && e.link.empty() ? la_int64_t(e.content.size()) : 0);
    ok = archive_write_header(a, entry) == ARCHIVE_OK;
    if (ok && e.type == AE_IFREG && !e.content.empty())
      ok = archive_write_data(a, e.content.data(), e.content.size()) == la_ssize_t(e.content.size());
    archive_entry_free(entry);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

// `7z a` of the given files of `folder`, which keep their relative paths.
inline bool sevenZip(const std::string& archivePath, const std::string& folder, const std::string& files) {
  return std::system(
             ("cd '" + folder + "' && 7z a -bd -y '" + archivePath + "' " + files + " >/dev/null").c_str()) ==
         0;
}

}  // namespace samplescenes
