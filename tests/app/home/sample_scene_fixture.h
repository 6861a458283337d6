#pragma once
// What the sample-scene tests share: the loopback server (a Python script
// beside the tests, serving the files of one folder), the application-data
// folder with the configuration-server setting, archives made with 7z or
// written entry by entry with libarchive, and waits on the manager.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QTcpServer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/home/tovira_sample_scene_manager.h"
#include "app/network/configuration_server.h"
#include "support/child_process.h"
#include "support/qt_test_application.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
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

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + path; }
  // The paths requested so far, one a line.
  std::string requests() const { return testsupport::readWholeFile(m_root + "/requests.log"); }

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
  return std::system(("cd '" + folder + "' && 7z a -bd -y '" + archivePath + "' " + files + " >/dev/null").c_str()) == 0;
}

// The home of one test: data folder with the setting, the server's root,
// the sample-scenes folder and the manager's state signals.
class SampleSceneTest : public ::testing::Test {
 public:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    serverRoot = folder / "server";
    scenes = folder / "data/SampleScenes";
    std::filesystem::create_directories(serverRoot);
  }
  void TearDown() override { delete ToviraSampleSceneManager::instance(); }

  void startServer() { server = std::make_unique<SampleServer>(serverRoot); }

  void setServerAddress(const std::string& address) {
    testsupport::testApplication();
    QSettings ini(solvaneIniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Network/ConfigurationServer"), QString::fromStdString(address));
  }

  // The list document with one element per (name, downloadURL).
  static std::string listOf(const std::vector<std::pair<std::string, std::string>>& scenes) {
    std::string body = "{\"scenes\": [";
    for (size_t i = 0; i < scenes.size(); ++i) {
      body += (i ? ", " : "") + std::string("{\"name\": \"") + scenes[i].first +
              "\", \"creator\": \"c\", \"size\": \"1 MB\", \"thumbnail\": \"iVBO\", \"downloadURL\": \"" +
              scenes[i].second + "\"}";
    }
    return body + "]}";
  }

  // Serves `list`, fetches it and watches the manager's states.
  ToviraSampleSceneManager* fetch(const std::string& list) {
    if (!server) startServer();
    writeFile(serverRoot + "/solvane/sample_scenes.json", list);
    setServerAddress("http://127.0.0.1:" + std::to_string(server->port));
    auto* manager = ToviraSampleSceneManager::instance();
    manager->setSampleScenesFolder(QString::fromStdString(scenes));
    manager->fetchSampleSceneList();
    QObject::connect(
        manager, &ToviraSampleSceneManager::sampleSceneDataUpdated, manager,
        [this, manager](int index) {
          const QMutexLocker lock(&seenMutex);
          const int state = manager->entry(index).state;
          auto& list = seen[index];
          if (list.empty() || list.back() != state) list.push_back(state);
        },
        Qt::DirectConnection);
    QObject::connect(
        manager, &ToviraSampleSceneManager::errorDuringDownload, manager,
        [this](const QString& text) {
          const QMutexLocker lock(&seenMutex);
          errors.push_back(text.toStdString());
        },
        Qt::DirectConnection);
    return manager;
  }

  // The usual scene: "Loft.final.7z" made by 7z from the scene file and a
  // texture, and its project file.
  void serveLoft() {
    const std::string made = folder / "made";
    writeFile(made + "/Loft.zvscene", someBytes(300000, 1));
    writeFile(made + "/tex/wood.png", someBytes(70000, 2));
    ASSERT_TRUE(sevenZip(serverRoot + "/Loft.final.7z", made, "Loft.zvscene tex/wood.png"));
    writeFile(serverRoot + "/Loft.final.solvane", "{\"project\": 1}");
  }

  // Waits until no download is listed any more.
  static bool waitForDownloads(ToviraSampleSceneManager* manager, double seconds = 30) {
    return testsupport::waitUntil([manager] { return manager->runningDownloadCount() == 0; }, seconds);
  }

  std::vector<int> statesSeen(int index) {
    const QMutexLocker lock(&seenMutex);
    return seen[index];
  }
  std::vector<std::string> errorsSeen() {
    const QMutexLocker lock(&seenMutex);
    return errors;
  }

  testsupport::TempFolder folder;
  std::string serverRoot;
  std::string scenes;
  std::unique_ptr<SampleServer> server;
  QMutex seenMutex;
  std::map<int, std::vector<int>> seen;
  std::vector<std::string> errors;
};

}  // namespace samplescenes
