#pragma once
// The home of one sample-scene test: the application-data folder with the
// configuration-server setting, the server's root, the sample-scenes folder,
// and what the manager signals.
#include <gtest/gtest.h>

#include <QSettings>

#include <map>
#include <mutex>

#include "app/home/sample_scene_files.h"
#include "app/home/tovira_sample_scene_manager.h"
#include "app/network/configuration_server.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"

namespace samplescenes {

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
          const std::lock_guard<std::mutex> lock(seenMutex);
          const int state = manager->entry(index).state;
          auto& list = seen[index];
          if (list.empty() || list.back() != state) list.push_back(state);
        },
        Qt::DirectConnection);
    QObject::connect(
        manager, &ToviraSampleSceneManager::errorDuringDownload, manager,
        [this](const QString& text) {
          const std::lock_guard<std::mutex> lock(seenMutex);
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
    const std::lock_guard<std::mutex> lock(seenMutex);
    return seen[index];
  }
  std::vector<std::string> errorsSeen() {
    const std::lock_guard<std::mutex> lock(seenMutex);
    return errors;
  }

  testsupport::TempFolder folder;
  std::string serverRoot;
  std::string scenes;
  std::unique_ptr<SampleServer> server;
  std::mutex seenMutex;
  std::map<int, std::vector<int>> seen;
  std::vector<std::string> errors;
};

}  // namespace samplescenes
