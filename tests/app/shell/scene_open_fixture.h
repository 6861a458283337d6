/*
 * Starts the application for a test around a private copy of the room and replaces the user with a
 * script. SetUp copies the scene files, installs the answerer, starts the application and only
 * then begins to capture the log. A test queues replies with answer(), opens files, and reads back
 * what was asked, logged and sent. Each box shown is recorded in asked, whether or not a reply was
 * waiting. TearDown takes the log capture and the answerer away before the base class ends the
 * application.
 */
#pragma once
// A started application with a copy of the room in a scenes folder, every
// box and dialog answered from a script through the message layer, and the
// log captured.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/network/quasel_client_impl.h"
#include "app/network/tovira_telemetry.h"
#include "app/project/camera_config.h"
#include "app/project/scene_states_manager.h"
#include "app/project/undo_stack.h"
#include "app/props/scene_props.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/test_main_window.h"
#include "app/dialogs/tovira_scene_stats_dialog.h"
#include "support/log_capture.h"
#include "support/project_json.h"
#include "support/run_tool.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/renderer_options_impl.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace scene_open {

inline const std::string kCamerasDae = "/usr/share/assimp/models/Collada/cameras.dae";
inline const std::string kCompressedFbx = "/usr/share/assimp/models/FBX/boxWithCompressedCTypeArray.FBX";
constexpr const char* kFailedLoadText =
    "Press OK to return to an empty scene.\n\nDetails about the error are in the log.";

// Read in binary mode, so line ends stay as they are in the file. A file that can't be opened
// gives an empty string and no error.
inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The application's state each time the core reported load progress.
inline std::vector<int> g_statesSeen;
inline int (*g_appProgress)(void*, const char*, int64_t, int64_t) = nullptr;
// Stands in front of the application's own callback and hands back its result, so the load runs as
// usual. The user data must be the ToviraApp, and g_appProgress must be set before this is
// installed.
inline int recordState(void* userData, const char* text, int64_t done, int64_t total) {
  g_statesSeen.push_back(static_cast<ToviraApp*>(userData)->appState);
  return g_appProgress(userData, text, done, total);
}

class SceneOpen : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    scenes = folder / "scenes";
    std::filesystem::create_directories(scenes);
    const std::filesystem::path sample = std::filesystem::path(kStatesRoom).parent_path();
    // Tests write projects and damaged scenes beside the room, so they work on copies and leave
    // the sample folder as it is.
    for (const char* name : {"room.zvscene", "room_geometry.zvscene", "room_materials.zvscene"})
      std::filesystem::copy_file(sample / name, std::filesystem::path(scenes) / name);
    room = scenes + "/room.zvscene";
    // Replies are used up in the order they were queued. Installed before start(), so that a box
    // shown during start-up is answered too and doesn't wait for a user.
    setMessageAnswerer([this](MessageRequest& r) {
      asked.push_back(r);
      // An unexpected box gets Cancel, but it is already in asked, where a test can notice it.
      if (answers.empty()) return QMessageBox::Cancel;
      const QMessageBox::StandardButton a = answers.front().first;
      r.reply = QString::fromStdString(answers.front().second);
      answers.pop_front();
      return a;
    });
    ASSERT_NO_FATAL_FAILURE(start());
    // Begins after the start, so lines written during start-up don't count.
    captureLog();
  }
  // The log capture goes while the application still exists, since it gives the message handler
  // back. The answerer refers to this fixture and must not outlive it.
  void TearDown() override {
    log.reset();
    setMessageAnswerer(nullptr);
    startedFromConsoleWrapper = false;
    ToviraApp::setApplicationFolderForTests(QString());
    RoomAppTest::TearDown();
  }
  void answer(QMessageBox::StandardButton button, const std::string& reply = std::string()) {
    answers.emplace_back(button, reply);
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const MessageRequest& r : asked) out.push_back(r.title.toStdString());
    return out;
  }
  // The lines from here on; the old capture goes first, so that the new one
  // gives the handler back to the application.
  void captureLog() {
    log.reset();
    log = std::make_unique<testsupport::LogCapture>();
  }
  bool logHas(const std::string& text) const { return log->has(text); }
  std::string dumpLog() const {
    std::string out;
    for (const auto& [level, line] : log->snapshot()) out += "\n  [" + std::to_string(level) + "] " + line;
    return out;
  }
  zvdx::Scene& scene() { return *app->core()->scene; }
  zvdx::CameraParams& view() { return *zvdx::coreActiveCamera(*app->core()); }
  std::vector<std::string> slotNames() const {
    std::vector<std::string> out;
    for (const CameraConfig* slot : app->cameraSlots()) out.push_back(slot->objectName().toStdString());
    return out;
  }
  // Both the light pointers and their names can be null, so each is tested before the comparison.
  bool hasLight(const std::string& name) {
    for (const zvdx::LightEx* light : scene().lights)
      if (light && light->name.ptr() && name == light->name.ptr()) return true;
    return false;
  }
  zvdx::Property* option(const char* name) { return app->core()->rendererOptions->properties->find(name); }
  // The scene-start event last sent, as protoc prints it.
  std::string decodedSceneStart() const {
    const std::string schema = std::string(SOLVANE_TEST_DATA_DIR) + "/../../src/telemetry";
    // Error output is joined to the text, so a failure of protoc itself shows up in the message of
    // the failing check.
    return testsupport::runToolOnBytes(
        "protoc --decode=morvagroup.telemetrics.tovira.EventSceneStart -I '" + schema + "' telemetry.proto 2>&1",
        app->telemetry()->lastSentSceneStart);
  }

  std::string scenes, room;
  std::vector<MessageRequest> asked;
  std::deque<std::pair<QMessageBox::StandardButton, std::string>> answers;
  std::unique_ptr<testsupport::LogCapture> log;
};

}  // namespace scene_open
}  // namespace apptest
