#pragma once
// What the local HTTP command server reads of the application, which
// implements it (and the tests' double of the application state). The
// server runs on threads of its own: every operation here is safe there.
#include <QString>

#include "app/jobs/tovira_tasks.h"

// The values a status reply shows, copied in one hold of the application's
// lock.
struct CommandServerStatus {
  int appState = 0;  // ToviraApp::AppState
  int liveLinkState = 0;
  int lastProcessedTaskId = -1;
  // The outcome of that task: failed, and why.
  bool lastTaskFailed = false;
  QString lastTaskError;
  OfflineRenderTaskInfo offlineTask;
  QString appVersion;
};

class CommandServerApplication {
 public:
  virtual ~CommandServerApplication() = default;
  virtual CommandServerStatus commandServerStatus() = 0;
  // The next task id, in one atomic step on the counter that the task queue
  // numbers unnumbered tasks from.
  virtual int takeNextTaskId() = 0;
  // Whether a live-link host is connected (the host application runs).
  virtual bool isHostApplicationRunning() = 0;
  // Why the file cannot be opened as a scene (or, with `scene` false, a
  // project), by its name and first bytes; empty when it can.
  virtual QString openRefusal(const QString& path, bool scene) {
    (void)path;
    (void)scene;
    return QString();
  }
};
