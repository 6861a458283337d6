// The application task queue in a started application: numbering, the
// offline state of a queued job, the records' first values, and tasks that
// other threads emit through the command server and the application.
#include <gtest/gtest.h>

#include <QMetaType>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

#include "app/jobs/tovira_tasks.h"
#include "app/network/tovira_command_server.h"
#include "app/shell/started_app.h"

namespace apptest {
namespace task_queue {

// Each test gets a started application with an empty queue, so positions in taskQueue count from
// the test's own first task.
class TaskQueue : public StartedAppTest {
 protected:
  void SetUp() override {
    StartedAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start());
    // Only the queue is emptied here; nextTaskId keeps the value start-up left, which the first
    // test checks to be 0.
    app->taskQueue.clear();
  }
  std::vector<int> queuedIds() const {
    std::vector<int> out;
    for (const auto& task : app->taskQueue) out.push_back(task->taskId);
    return out;
  }
};

TEST_F(TaskQueue, UnnumberedTasksAreNumberedAndNumberedOnesKeepTheirId) {
  const int first = app->nextTaskId.load();
  EXPECT_EQ(first, 0) << "no task was numbered during start-up";
  auto a = std::make_shared<LoadSceneTaskInfo>();
  auto b = std::make_shared<LoadConfigTaskInfo>();
  auto numbered = std::make_shared<SetCameraTaskInfo>();
  numbered->taskId = 7;
  app->queueTask(a);
  app->queueTask(b);
  app->queueTask(numbered);
  // The counter starts at 0, so a takes 0 and b takes 1. The third record came with 7 and keeps
  // it, which leaves 2 as the next number.
  EXPECT_EQ(queuedIds(), (std::vector<int>{0, 1, 7}));
  EXPECT_EQ(app->nextTaskId.load(), 2) << "7 does not advance the counter";
  EXPECT_EQ(app->taskQueue.front(), a) << "the queue shares the caller's record";

  // The counter still stands at 2, so the job is numbered 2 and not 8. Queueing also moves its
  // state on from kJobNone.
  auto job = std::make_shared<OfflineRenderTaskInfo>();
  ASSERT_EQ(job->state, kJobNone);
  app->queueTask(job);
  EXPECT_EQ(job->state, kJobQueued);
  EXPECT_EQ(job->taskId, 2);
  app->taskQueue.clear();
}

TEST_F(TaskQueue, TheRecordsStartAsTheCommandsExpect) {
  struct Case {
    std::shared_ptr<BaseTaskInfo> task;
    int kind;
  };
  const auto scene = std::make_shared<LoadSceneTaskInfo>();
  const auto config = std::make_shared<LoadConfigTaskInfo>();
  const auto render = std::make_shared<SetRenderPropertyTaskInfo>();
  const auto join = std::make_shared<JoinBrenaSessionTaskInfo>();
  // A new record carries -1 as its id, and such records are the ones queueTask numbers.
  for (const Case& c : {Case{scene, 5}, Case{config, 6}, Case{render, 12}, Case{join, 16}}) {
    EXPECT_EQ(c.task->kind, c.kind);
    EXPECT_EQ(c.task->taskId, -1);
  }
  EXPECT_TRUE(scene->path.isEmpty());
  EXPECT_TRUE(config->path.isEmpty());
  EXPECT_TRUE(render->name.isEmpty());
  EXPECT_FALSE(render->value.isValid());
  EXPECT_TRUE(join->url.isEmpty() && join->nickname.isEmpty() && join->instanceId.isEmpty());
  EXPECT_FALSE(join->avatarColor.isValid());
}

// Tasks from another thread arrive when this thread processes its events.
TEST_F(TaskQueue, TasksFromAWorkerThreadArriveOnlyWithTheGuiThreadsEvents) {
  // A queued signal stores its arguments in an event, and Qt can do that only for a type
  // registered under the name the signal uses.
  EXPECT_NE(QMetaType::type("std::shared_ptr<BaseTaskInfo>"), int(QMetaType::UnknownType));
  EXPECT_EQ(QMetaType::type("std::shared_ptr<BaseTaskInfo>"), ToviraApp::taskInfoMetaType());
  ToviraCommandServer* server = app->commandServer();
  using Emit = std::function<void(std::shared_ptr<BaseTaskInfo>)>;
  const std::vector<Emit> sources = {
      [&](auto t) { emit server->commandOpenFile(t); },
      [&](auto t) { emit server->commandLoadConfig(t); },
      [&](auto t) { emit server->commandStartSnapshot(t); },
      [&](auto t) { emit server->commandStartLiveLinkSequence(t); },
      [&](auto t) { emit server->commandContinueLiveLinkSequence(t); },
      [&](auto t) { emit server->commandCancelLiveLinkSequence(t); },
      [&](auto t) { emit app->componentChangedRemotely(t); },
  };
  std::vector<std::shared_ptr<BaseTaskInfo>> sent;
  for (size_t i = 0; i < sources.size(); ++i) {
    auto task = std::make_shared<NamedValueTaskInfo>(18);
    // The ids run from 100 to 106, set beforehand so that queueing leaves them alone.
    task->taskId = int(100 + i);
    sent.push_back(task);
  }
  // The records are made on this thread; the worker only emits the signals, one after the other.
  QThread* worker = QThread::create([&] {
    for (size_t i = 0; i < sources.size(); ++i) sources[i](sent[i]);
  });
  worker->start();
  ASSERT_TRUE(worker->wait(10000));
  delete worker;
  EXPECT_TRUE(app->taskQueue.empty()) << "nothing is appended on the worker's thread";
  QCoreApplication::processEvents();
  ASSERT_EQ(app->taskQueue.size(), sent.size());
  // The shared pointers are compared, so each entry must be the very record sent. The order must
  // match too, as Qt delivers events of equal priority in the order they were posted.
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(app->taskQueue[i], sent[i]) << i;
  app->taskQueue.clear();
}

}  // namespace task_queue
}  // namespace apptest
