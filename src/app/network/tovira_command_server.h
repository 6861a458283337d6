#pragma once
// The local HTTP command server: scripts and host plug-ins ping the running
// application, open files, start, continue and cancel offline renders and
// read the status. It only answers and queues tasks: every accepted command
// becomes a task record emitted through one of the signals below, which the
// application connects to its task queue (queued, on the GUI thread).
#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CommandServerApplication;
class QJsonDocument;
class QJsonObject;
struct BaseTaskInfo;
struct OfflineRenderTaskInfo;
class CommandRequests;
namespace Morva::Networking {
class HttpServer;
}

// Beside the live-link ports (20701 and the version 2 server's 20702),
// which host plug-ins connect to.
constexpr int kCommandServerPort = 20703;

class ToviraCommandServer : public QObject {
  Q_OBJECT

 public:
  // Port 0 takes any free port (listeningPort tells which).
  ToviraCommandServer(QObject* parent, CommandServerApplication* app,
                      QString address = QStringLiteral("127.0.0.1"), int port = kCommandServerPort);
  ~ToviraCommandServer() override;

  // Listens, stopping a running server first; false when the port cannot
  // be had (taken by another program, say), which the log tells once and
  // listenError keeps.
  bool start();
  // Stops listening, ends every connection and returns once no request is
  // inside the application; no effect while stopped.
  void stop();
  // The port being listened on; 0 while not listening.
  int listeningPort() const { return m_listeningPort.load(); }
  // Why the last start did not listen; empty after a start that did.
  QString listenError() const;

  // The body of a POST "/command" into an HTTP status and the reply (left
  // null when there is none).
  int runCommand(const QByteArray& body, QJsonDocument& reply);
  // A caller the server answers: Host names the loopback ("localhost",
  // "127.0.0.1" or "[::1]", any port) and no Origin came with the request.
  static bool isLoopbackHost(const std::string& host);

  QString address;
  int port;

 signals:
  // The requests' tasks, emitted on the server's thread.
  void commandOpenFile(std::shared_ptr<BaseTaskInfo> task);
  void commandLoadConfig(std::shared_ptr<BaseTaskInfo> task);
  void commandStartSnapshot(std::shared_ptr<BaseTaskInfo> task);
  void commandStartLiveLinkSequence(std::shared_ptr<BaseTaskInfo> task);
  void commandContinueLiveLinkSequence(std::shared_ptr<BaseTaskInfo> task);
  void commandCancelLiveLinkSequence(std::shared_ptr<BaseTaskInfo> task);

 private:
  friend class CommandRequests;

  // The status and body of a route's answer; 503 once stop has begun.
  int ping(QByteArray& body);
  int command(const QByteArray& body, QByteArray& reply);
  int cmdOpenFile(const QJsonObject& request, QJsonDocument& reply, bool scene);
  int cmdStartSnapshot(const QJsonObject& request, QJsonDocument& reply);
  int cmdStartLiveLinkSequence(const QJsonObject& request, QJsonDocument& reply);
  int cmdGetStatus(QJsonDocument& reply);
  // A render record from the live link, with the next task id.
  std::shared_ptr<OfflineRenderTaskInfo> newLiveLinkRender(const QString& path);
  static void readRenderOverrides(const QJsonObject& request, OfflineRenderTaskInfo& task);
  static void putTaskId(const BaseTaskInfo& task, QJsonDocument& reply);
  static void putError(const char* prefix, const QString& text, QJsonDocument& reply);

  CommandServerApplication* m_app;
  std::unique_ptr<Morva::Networking::HttpServer> m_http;
  std::unique_ptr<CommandRequests> m_requests;
  std::atomic<int> m_listeningPort{0};
  mutable std::mutex m_errorLock;
  QString m_listenError;
  // The gate through which requests reach the application: stop closes it
  // and waits for those inside.
  struct Gate;
  std::unique_ptr<Gate> m_gate;
};
