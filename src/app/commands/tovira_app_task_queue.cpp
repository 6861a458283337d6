// The application task queue's entry: numbering, the offline state of a
// queued render job, the signals from other threads that feed it, and what
// the command server reads back of it.
#include <QMetaType>

#include <atomic>
#include <memory>

#include "app/network/tovira_command_server.h"
#include "app/shell/tovira_app.h"
#include "ui/widgets/release_version.h"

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

CommandServerStatus ToviraApp::commandServerStatus() {
  CommandServerStatus status;
  status.appVersion = versionNumberText();
  win32::EnterCriticalSection(&appCriticalSection);
  status.appState = appState;
  // The tick writes it without this lock; the host check reads it the same way.
  status.liveLinkState = std::atomic_ref<int>(m_liveLink.state).load(std::memory_order_acquire);
  status.lastProcessedTaskId = lastProcessedTaskId;
  status.lastTaskFailed = lastTaskFailed;
  status.lastTaskError = lastTaskError;
  status.offlineTask = currentJob;
  win32::LeaveCriticalSection(&appCriticalSection);
  return status;
}
