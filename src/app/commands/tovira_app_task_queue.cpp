// The application task queue's entry: numbering, the offline state of a
// queued render job, and the signals from other threads that feed it.
#include <QMetaType>

#include <memory>

#include "app/network/tovira_command_server.h"
#include "app/shell/tovira_app.h"

Q_DECLARE_METATYPE(std::shared_ptr<BaseTaskInfo>)

int ToviraApp::taskInfoMetaType() {
  static const int id = qRegisterMetaType<std::shared_ptr<BaseTaskInfo>>("std::shared_ptr<BaseTaskInfo>");
  return id;
}

void ToviraApp::queueTask(std::shared_ptr<BaseTaskInfo> task) {
  if (!task) return;
  // The command server numbers the tasks it answers for itself.
  if (task->taskId < 0) task->taskId = nextTaskId.fetch_add(1);
  if (task->kind == 1) static_cast<OfflineRenderTaskInfo&>(*task).state = kJobQueued;
  taskQueue.push_back(std::move(task));
}

void ToviraApp::connectTaskSources() {
  taskInfoMetaType();
  ToviraCommandServer* server = m_commandServer;
  for (auto signal : {&ToviraCommandServer::commandOpenFile, &ToviraCommandServer::commandLoadConfig,
                      &ToviraCommandServer::commandStartSnapshot, &ToviraCommandServer::commandStartLiveLinkSequence,
                      &ToviraCommandServer::commandContinueLiveLinkSequence,
                      &ToviraCommandServer::commandCancelLiveLinkSequence})
    connect(server, signal, this, &ToviraApp::queueTask, Qt::QueuedConnection);
  connect(this, &ToviraApp::componentChangedRemotely, this, &ToviraApp::queueTask, Qt::QueuedConnection);
}
