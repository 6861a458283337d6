#pragma once
// A started application with the shipped sample room loaded through the
// task queue, as a command line would load it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/jobs/tovira_tasks.h"
#include "app/shell/started_app.h"
#include "test_data_dir.h"

namespace apptest {

inline const std::string kStatesRoom =
    std::string(SOLVANE_TEST_DATA_DIR) + "/../../data/samples/room/room.zvscene";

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
};

}  // namespace apptest
