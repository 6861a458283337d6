#pragma once
// The local HTTP command server: scripts and host plug-ins ping the running
// application, open files, start, continue and cancel offline renders and
// read the status. It only answers and queues tasks: every accepted command
// becomes a task record emitted through one of the signals below, which the
// application connects to its task queue (queued, on the GUI thread).
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>

class CommandServerApplication;
class QJsonDocument;
class QJsonObject;
struct BaseTaskInfo;
struct OfflineRenderTaskInfo;
namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

constexpr int kCommandServerPort = 20702;

class CommandHttpServer;
class ToviraCommandServerWorkerThread;
struct CommandWorkerTally;

class ToviraCommandServer : public QObject {
  Q_OBJECT

 public:
  // Port 0 takes any free port (listeningPort tells which).
  ToviraCommandServer(QObject* parent, CommandServerApplication* app,
                      QString address = QStringLiteral("127.0.0.1"), int port = kCommandServerPort);
  ~ToviraCommandServer() override;

  // Starts the listen thread, stopping a running one first.
  void start();
  // Closes the listening socket and waits up to 1 s for the thread; no
  // effect without a thread.
  void stop();
  // The port being listened on; 0 while not listening.
  int listeningPort() const { return m_listeningPort.load(); }

  // The body of a POST "/command" into an HTTP status and the reply (left
  // null when there is none).
  int runCommand(const QByteArray& body, QJsonDocument& reply);
  // A caller the server answers: Host names the loopback ("localhost",
  // "127.0.0.1" or "[::1]", any port) and no Origin came with the request.
  static bool isLoopbackHost(const std::string& host);

  // The listen thread; null while stopped and once the thread object has
  // deleted itself (a port that cannot be bound ends it at once).
  QPointer<ToviraCommandServerWorkerThread> serverThread;
  QString address;
  int port;

 signals:
  // The requests' tasks, emitted on the server's threads.
  void commandOpenFile(std::shared_ptr<BaseTaskInfo> task);
  void commandLoadConfig(std::shared_ptr<BaseTaskInfo> task);
  void commandStartSnapshot(std::shared_ptr<BaseTaskInfo> task);
  void commandStartLiveLinkSequence(std::shared_ptr<BaseTaskInfo> task);
  void commandContinueLiveLinkSequence(std::shared_ptr<BaseTaskInfo> task);
  void commandCancelLiveLinkSequence(std::shared_ptr<BaseTaskInfo> task);

 private:
  friend class ToviraCommandServerWorkerThread;

  void handlePing(const httplib::Request& request, httplib::Response& response);
  void handleCommand(const QByteArray& body, httplib::Response& response);
  int cmdOpenFile(const QJsonObject& request, QJsonDocument& reply, bool scene);
  int cmdStartSnapshot(const QJsonObject& request, QJsonDocument& reply);
  int cmdStartLiveLinkSequence(const QJsonObject& request, QJsonDocument& reply);
  int cmdGetStatus(QJsonDocument& reply);
  // A render record from the live link, with the next task id.
  std::shared_ptr<OfflineRenderTaskInfo> newLiveLinkRender(const QString& path);
  static void readRenderOverrides(const QJsonObject& request, OfflineRenderTaskInfo& task);
  static void putTaskId(const BaseTaskInfo& task, QJsonDocument& reply);
  static void putError(const char* prefix, const QString& text, QJsonDocument& reply);
  // The worker thread's part: bind, then serve until the socket closes.
  void serve();

  CommandHttpServer* m_server;
  CommandServerApplication* m_app;
  // A thread that outlived stop's wait: the server object must wait for it.
  QPointer<ToviraCommandServerWorkerThread> m_stoppedThread;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_listeningPort{0};
  std::shared_ptr<CommandWorkerTally> m_workers;
};

// Binds the server's address and port and runs its accept loop; a port that
// cannot be bound ends the thread at once, silently.
class ToviraCommandServerWorkerThread : public QThread {
  Q_OBJECT

 public:
  explicit ToviraCommandServerWorkerThread(ToviraCommandServer* parent) : QThread(parent), server(parent) {}

  ToviraCommandServer* server;

 protected:
  void run() override { server->serve(); }
};
