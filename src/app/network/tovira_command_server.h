#pragma once
// The local HTTP command server as far as the application object builds and
// stops it: the listener and its handlers come with the network services.
#include <QObject>
#include <QThread>

#include <memory>

struct BaseTaskInfo;

class ToviraCommandServer : public QObject {
  Q_OBJECT

 public:
  explicit ToviraCommandServer(QObject* parent) : QObject(parent) {}

  // Stops the listen loop when its thread exists and forgets the thread.
  void stop();

  QThread* serverThread = nullptr;

 signals:
  // The requests' tasks, emitted on the server's threads; the application
  // takes them into its queue on the GUI thread.
  void commandOpenFile(std::shared_ptr<BaseTaskInfo> task);
  void commandLoadConfig(std::shared_ptr<BaseTaskInfo> task);
  void commandStartSnapshot(std::shared_ptr<BaseTaskInfo> task);
  void commandStartLiveLinkSequence(std::shared_ptr<BaseTaskInfo> task);
  void commandContinueLiveLinkSequence(std::shared_ptr<BaseTaskInfo> task);
  void commandCancelLiveLinkSequence(std::shared_ptr<BaseTaskInfo> task);
};

// The server's listen loop on its port; until the listener exists the thread
// runs an empty event loop, which stopping the server ends.
class ToviraCommandServerWorkerThread : public QThread {
  Q_OBJECT

 public:
  ToviraCommandServerWorkerThread(ToviraCommandServer* parent, int port) : QThread(parent), port(port) {}

  int port;
};
