#pragma once
// A started application with the shipped sample room loaded through the
// task queue, as a command line would load it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/jobs/tovira_tasks.h"
#include "app/shell/started_app.h"
#include "support/driven_undo_clock.h"
#include "test_data_dir.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {

inline const std::string kStatesRoom =
    std::string(SOLVANE_TEST_DATA_DIR) + "/../../data/samples/room/room.zvscene";
// A small model from Debian's test models that several tests append.
inline const std::string kSpider = "/usr/share/assimp/models/OBJ/spider.obj";

class RoomAppTest : public StartedAppTest {
 protected:
  // Starts the application and loads the room (or another scene file)
  // through the task queue.
  void startWithRoom(const std::string& path = kStatesRoom) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto load = std::make_shared<LoadSceneTaskInfo>();
    load->path = QString::fromStdString(path);
    app->queueTask(load);
    app->onIdleTick();
    ASSERT_FALSE(app->sceneLoadFailed);
  }
  // Steps a running camera change to its end, moving the undo clock on by
  // a frame's 20 ms before each step instead of waiting for the time to pass.
  void stepCameraTransitionToItsEnd() {
    const testsupport::DrivenUndoClock clock;
    for (int i = 0; i < 10000 && app->runningCameraTransition(); ++i) {
      clock.pass(20);
      app->stepCameraTransition();
    }
  }
  // The object records' fill belongs to scene opening: here every object
  // starts visible, with the material the scene gives it.
  void fillObjectRecords() {
    zvdx::Scene& scene = *app->core()->scene;
    std::vector<ToviraApp::ObjectEntry>& entries = app->objectEntries();
    entries.assign(size_t(scene.objects.recordCount()), ToviraApp::ObjectEntry());
    for (zvdx::MovableUID id = 0; id < scene.objects.recordCount(); ++id)
      entries[size_t(id)].currentMaterial = entries[size_t(id)].sceneMaterial = scene.getObjectMaterial(id);
  }
};

}  // namespace apptest
