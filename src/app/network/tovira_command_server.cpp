#include "app/network/tovira_command_server.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "app/jobs/tovira_tasks.h"
#include "app/network/command_server_application.h"
#include "app/network/json_unique_keys.h"
#include "zvdx/device/log_handler.h"

// The library's server, with a stop that can come before the accept loop
// runs: the socket is taken from the moment it is bound, and a loop that
// starts on a taken socket ends at once.
class CommandHttpServer : public httplib::Server {
 public:
  void closeListener() {
    const socket_t socket = svr_sock_.exchange(INVALID_SOCKET);
    if (socket == INVALID_SOCKET) return;
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
  }
};

// The request workers of every accept loop the server ran, counted until
// each has ended, and the gate through which their handlers reach the
// application: stop closes it and waits for those inside, so that nothing
// touches the application once stop has returned.
struct CommandWorkerTally {
  std::mutex mutex;
  std::condition_variable ended;
  int alive = 0;
  bool open = false;
  int inside = 0;

  bool enter() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!open) return false;
    ++inside;
    return true;
  }
  void leave() {
    const std::lock_guard<std::mutex> lock(mutex);
    --inside;
    ended.notify_all();
  }
};

namespace {

// Request workers that the end of the accept loop does not wait for: a
// connection a client keeps open holds its worker until the library's
// keep-alive and read time-outs end it, and stop must not wait that long.
// The server object goes only once the tally reaches zero.
class RequestWorkers : public httplib::TaskQueue {
 public:
  RequestWorkers(const std::shared_ptr<CommandWorkerTally>& tally, int count) : m_queue(std::make_shared<Queue>()) {
    for (int i = 0; i < count; ++i) {
      {
        const std::lock_guard<std::mutex> lock(tally->mutex);
        ++tally->alive;
      }
      std::thread([queue = m_queue, tally] {
        queue->work();
        const std::lock_guard<std::mutex> lock(tally->mutex);
        --tally->alive;
        tally->ended.notify_all();
      }).detach();
    }
  }
  ~RequestWorkers() override { shutdown(); }

  void enqueue(std::function<void()> job) override {
    {
      const std::lock_guard<std::mutex> lock(m_queue->mutex);
      m_queue->jobs.push_back(std::move(job));
    }
    m_queue->wake.notify_one();
  }
  // Connections accepted before still get their answers.
  void shutdown() override {
    {
      const std::lock_guard<std::mutex> lock(m_queue->mutex);
      m_queue->closed = true;
    }
    m_queue->wake.notify_all();
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool closed = false;
    void work() {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock<std::mutex> lock(mutex);
          wake.wait(lock, [&] { return closed || !jobs.empty(); });
          if (jobs.empty()) return;
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        job();
      }
    }
  };
  std::shared_ptr<Queue> m_queue;
};

constexpr const char* kError = "[command server] error:";
constexpr size_t kMaxBodyBytes = size_t(1) << 20;
constexpr int kRequestWorkers = 4;
// A connection the client keeps open ends within the library's keep-alive
// and read time-outs (5 s each).
constexpr int kConnectionsEndMs = 15000;

// Received text goes to the log without its control characters, so that a
// caller cannot write lines of its own into it.
QByteArray loggable(const QString& text) {
  QByteArray bytes = text.toUtf8();
  for (char& c : bytes)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return bytes;
}

// A JSON number as the int it names: whole and within the 32-bit range,
// anything else 0.
int wholeInt(const QJsonValue& value) {
  const double d = value.toDouble();
  if (!std::isfinite(d) || d != std::floor(d) || d < double(std::numeric_limits<int>::min()) ||
      d > double(std::numeric_limits<int>::max()))
    return 0;
  return int(d);
}

float floatOf(const QJsonValue& value) {
  const double d = value.toDouble();
  const double largest = double(std::numeric_limits<float>::max());
  if (!std::isfinite(d)) return 0.0f;
  return float(std::clamp(d, -largest, largest));
}

void readBool(const QJsonObject& request, const char* key, QVariant& slot) {
  const QJsonValue value = request.value(QLatin1String(key));
  if (value.isBool()) slot = QVariant(value.toBool());
}

const char* stateName(int state) {
  static const char* const kNames[] = {"Startup",          "Shutdown",
                                       "LoadingScene",     "RenderingInteractive",
                                       "RenderingInteractivePaused", "RenderingOffline",
                                       "RenderingOfflinePaused"};
  return state >= 0 && state < 7 ? kNames[state] : "Unknown";
}

const char* liveLinkStateName(int state) {
  static const char* const kNames[] = {"Offline", "Online", "Connected", "Connected"};
  return state >= 0 && state < 4 ? kNames[state] : "Unknown";
}

const char* offlineStateName(int state) {
  static const char* const kNames[] = {"None", "Queued", "AwaitingUpdate", "Rendering"};
  return state >= 0 && state < 4 ? kNames[state] : "Unknown";
}

// Why a request is refused before it is read, or null: pages in a browser
// send an Origin, and a host name rebound to this machine keeps its own
// name in Host.
const char* refusal(const httplib::Request& request, std::string& detail) {
  if (request.has_header("Origin")) {
    detail = request.get_header_value("Origin");
    return "refused a request with the Origin";
  }
  const size_t hosts = request.get_header_value_count("Host");
  if (hosts > 1) return "refused a request with more than one Host";
  if (hosts == 1 && !ToviraCommandServer::isLoopbackHost(request.get_header_value("Host"))) {
    detail = request.get_header_value("Host");
    return "refused a request for the Host";
  }
  return nullptr;
}

}  // namespace

ToviraCommandServer::ToviraCommandServer(QObject* parent, CommandServerApplication* app, QString address, int port)
    : QObject(parent),
      address(std::move(address)),
      port(port),
      m_server(new CommandHttpServer),
      m_app(app),
      m_workers(std::make_shared<CommandWorkerTally>()) {
  m_server->new_task_queue = [tally = m_workers] { return new RequestWorkers(tally, kRequestWorkers); };
  m_server->set_payload_max_length(kMaxBodyBytes);
  m_server->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    std::string detail;
    const char* why = refusal(request, detail);
    if (!why) return httplib::Server::HandlerResponse::Unhandled;
    if (detail.size() > 200) detail.resize(200);
    logError("%s %s '%s'", kError, why, loggable(QString::fromStdString(detail)).constData());
    response.status = 403;
    return httplib::Server::HandlerResponse::Handled;
  });
  m_server->Get("/ping", [this](const httplib::Request& request, httplib::Response& response) {
    handlePing(request, response);
  });
  // The body is read here, to the limit, whatever its transfer or content
  // encoding: the library bounds only a declared length.
  m_server->Post("/command", [this](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
    QByteArray body;
    size_t received = 0;
    bool tooLarge = false;
    const auto within = [&](size_t n) {
      received += n;
      tooLarge = tooLarge || received > kMaxBodyBytes;
      return !tooLarge;
    };
    // Form parts are no command, and the library's form reader holds a
    // part's header without bound: such a body is not read.
    if (request.is_multipart_form_data()) return handleCommand(QByteArray(), response);
    const bool read = reader([&](const char* data, size_t n) {
      if (!within(n)) return false;
      body.append(data, int(n));
      return true;
    });
    if (tooLarge || response.status == 413) {
      response.status = 413;
      return;
    }
    if (!read) {
      response.status = 400;
      return;
    }
    handleCommand(body, response);
  });
}

ToviraCommandServer::~ToviraCommandServer() {
  stop();
  bool ended = !m_stoppedThread || m_stoppedThread->wait(kConnectionsEndMs);
  if (ended) {
    std::unique_lock<std::mutex> lock(m_workers->mutex);
    ended = m_workers->ended.wait_for(lock, std::chrono::milliseconds(kConnectionsEndMs),
                                      [&] { return m_workers->alive == 0; });
  }
  if (!ended) {
    // Connections that never end: thread and server are left to the
    // process's end rather than freed under them.
    if (m_stoppedThread) m_stoppedThread->setParent(nullptr);
    return;
  }
  delete m_server;
}

void ToviraCommandServer::start() {
  stop();
  // A thread that did not end within stop's wait still runs the server's
  // loop: a second loop must not start beside it.
  if (m_stoppedThread) m_stoppedThread->wait(kConnectionsEndMs);
  m_stopping = false;
  {
    const std::lock_guard<std::mutex> lock(m_workers->mutex);
    m_workers->open = true;
  }
  logInfo("Starting local HTTP command server on port %d.", port);
  auto* thread = new ToviraCommandServerWorkerThread(this);
  thread->setObjectName(QStringLiteral("Command Server Thread"));
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  serverThread = thread;
  thread->start(QThread::InheritPriority);
}

void ToviraCommandServer::stop() {
  if (!serverThread) return;
  logInfo("Stopping the HTTP command server.");
  // The flag comes first: a thread that binds after the socket was taken
  // sees it and closes its own.
  m_stopping = true;
  m_server->closeListener();
  const QDeadlineTimer deadline(1000);
  {
    // A handler only copies and counts in there: it leaves at once.
    std::unique_lock<std::mutex> lock(m_workers->mutex);
    m_workers->open = false;
    m_workers->ended.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()),
                              [&] { return m_workers->inside == 0; });
  }
  if (!serverThread->wait(deadline)) m_stoppedThread = serverThread;
  serverThread = nullptr;
}

void ToviraCommandServer::serve() {
  if (m_stopping) return;
  const std::string host = address.toStdString();
  const int bound = port == 0 ? m_server->bind_to_any_port(host) : (m_server->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return;
  if (m_stopping) {
    m_server->closeListener();
    return;
  }
  m_listeningPort = bound;
  m_server->listen_after_bind();
  m_listeningPort = 0;
}

bool ToviraCommandServer::isLoopbackHost(const std::string& host) {
  std::string name = host;
  // A port: digits after the last colon outside the brackets of an IPv6 literal.
  const size_t colon = name.rfind(':');
  const size_t bracket = name.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    const std::string digits = name.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    name.resize(colon);
  }
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

void ToviraCommandServer::handlePing(const httplib::Request&, httplib::Response& response) {
  if (!m_workers->enter()) {
    response.status = 503;
    return;
  }
  const int state = m_app->commandServerStatus().appState;
  m_workers->leave();
  const bool starting = state == 0 || state == 1;
  response.body = starting ? "Initializing" : "Hello";
  response.status = starting ? 503 : 200;
}

void ToviraCommandServer::handleCommand(const QByteArray& body, httplib::Response& response) {
  if (!m_workers->enter()) {
    response.status = 503;
    return;
  }
  QJsonDocument reply;
  response.status = runCommand(body, reply);
  m_workers->leave();
  // Indented by four spaces a level, as Qt writes it.
  const QByteArray text = reply.isNull() ? QByteArray() : reply.toJson(QJsonDocument::Indented);
  if (!text.isEmpty()) response.set_content(text.constData(), size_t(text.size()), "application/json");
}

int ToviraCommandServer::runCommand(const QByteArray& body, QJsonDocument& reply) {
  if (signalsBlocked()) return 503;
  // Qt's reader loses memory on a key named twice in one object: such text
  // counts as no JSON.
  QJsonDocument request;
  if (jsonKeysAreUnique(body.constData(), size_t(body.size()))) request = QJsonDocument::fromJson(body);
  if (request.isNull() || (request.isObject() && request.object().isEmpty()) ||
      (request.isArray() && request.array().isEmpty())) {
    putError(kError, QStringLiteral("got empty json"), reply);
    return 400;
  }
  const QJsonObject object = request.object();  // empty for an array
  const QJsonValue command = object.value(QLatin1String("command"));
  const QString name = command.toString();
  if (!command.isString() || name.isEmpty()) {
    putError(kError, QStringLiteral("no 'command' specified"), reply);
    return 400;
  }
  if (name == QLatin1String("openFile")) return cmdOpenFile(object, reply, true);
  if (name == QLatin1String("loadConfig")) return cmdOpenFile(object, reply, false);
  if (name == QLatin1String("startSnapshot")) return cmdStartSnapshot(object, reply);
  if (name == QLatin1String("startLiveLinkSequence")) return cmdStartLiveLinkSequence(object, reply);
  if (name == QLatin1String("continueLiveLinkSequence") || name == QLatin1String("cancelLiveLinkSequence")) {
    const bool proceed = name == QLatin1String("continueLiveLinkSequence");
    std::shared_ptr<BaseTaskInfo> task;
    if (proceed)
      task = std::make_shared<OfflineContinueTaskInfo>();
    else
      task = std::make_shared<OfflineCancelTaskInfo>();
    task->taskId = m_app->takeNextTaskId();
    putTaskId(*task, reply);
    if (proceed)
      emit commandContinueLiveLinkSequence(std::move(task));
    else
      emit commandCancelLiveLinkSequence(std::move(task));
    return 200;
  }
  if (name == QLatin1String("getStatus")) return cmdGetStatus(reply);
  putError(kError, QStringLiteral("unknown command '%1'").arg(name), reply);
  return 400;
}

int ToviraCommandServer::cmdOpenFile(const QJsonObject& request, QJsonDocument& reply, bool scene) {
  const char* prefix = scene ? "[command server] error: [openFile]" : "[command server] error: [loadConfig]";
  const QJsonValue path = request.value(QLatin1String("path"));
  if (!path.isString()) {
    putError(prefix, QStringLiteral("no 'path' specified"), reply);
    return 400;
  }
  const QFileInfo file(path.toString());
  if (path.toString().isEmpty() || !file.isFile()) {
    putError(prefix, QStringLiteral("file not found '%1'").arg(path.toString()), reply);
    return 404;
  }
  std::shared_ptr<PathTaskInfo> task;
  if (scene)
    task = std::make_shared<LoadSceneTaskInfo>();
  else
    task = std::make_shared<LoadConfigTaskInfo>();
  task->taskId = m_app->takeNextTaskId();
  task->path = file.filePath();
  putTaskId(*task, reply);
  if (scene)
    emit commandOpenFile(std::move(task));
  else
    emit commandLoadConfig(std::move(task));
  return 200;
}

std::shared_ptr<OfflineRenderTaskInfo> ToviraCommandServer::newLiveLinkRender(const QString& path) {
  auto task = std::make_shared<OfflineRenderTaskInfo>();
  task->taskId = m_app->takeNextTaskId();
  task->imagePath = path.toUtf8().constData();
  task->initiatedFrom = kFromLiveLink;
  return task;
}

int ToviraCommandServer::cmdStartSnapshot(const QJsonObject& request, QJsonDocument& reply) {
  const QString path = request.value(QLatin1String("path")).toString();
  if (path.isEmpty()) {
    putError("[command server] error: [startSnapshot]", QStringLiteral("no 'path' specified"), reply);
    return 400;
  }
  if (!m_app->isHostApplicationRunning()) return 403;
  const std::shared_ptr<OfflineRenderTaskInfo> task = newLiveLinkRender(path);
  readRenderOverrides(request, *task);
  putTaskId(*task, reply);
  emit commandStartSnapshot(task);
  return 200;
}

int ToviraCommandServer::cmdStartLiveLinkSequence(const QJsonObject& request, QJsonDocument& reply) {
  const QJsonValue uiParams = request.value(QLatin1String("useUiParams"));
  const bool useUiParams = uiParams.isBool() && uiParams.toBool();
  const QString path = request.value(QLatin1String("path")).toString();
  if (!useUiParams && path.isEmpty()) {
    putError("[command server] error: [startLiveLinkSequence]", QStringLiteral("no 'path' specified"), reply);
    return 400;
  }
  if (!m_app->isHostApplicationRunning()) return 403;
  const std::shared_ptr<OfflineRenderTaskInfo> task = newLiveLinkRender(path);
  task->autoAdvance = 0;
  task->overrides[kOverrideUiParams] = QVariant(useUiParams);
  // The dialog that opens with the interface's parameters shows its own.
  if (!useUiParams) readRenderOverrides(request, *task);
  const QJsonValue first = request.value(QLatin1String("startFrame"));
  const QJsonValue last = request.value(QLatin1String("endFrame"));
  const QJsonValue fps = request.value(QLatin1String("fps"));
  if (first.isDouble()) task->firstFrame = wholeInt(first);
  if (last.isDouble()) task->lastFrame = wholeInt(last);
  if (fps.isDouble()) task->fps = floatOf(fps);
  readBool(request, "temporal", task->overrides[kOverrideReduceFlickering]);
  readBool(request, "motionBlur", task->overrides[kOverrideMotionBlur]);
  putTaskId(*task, reply);
  emit commandStartLiveLinkSequence(task);
  return 200;
}

void ToviraCommandServer::readRenderOverrides(const QJsonObject& request, OfflineRenderTaskInfo& task) {
  const QJsonValue width = request.value(QLatin1String("width"));
  const QJsonValue height = request.value(QLatin1String("height"));
  const QJsonValue samples = request.value(QLatin1String("samples"));
  if (width.isDouble()) task.overrides[kOverrideOutputWidth] = QVariant(wholeInt(width));
  if (height.isDouble()) task.overrides[kOverrideOutputHeight] = QVariant(wholeInt(height));
  if (samples.isDouble()) task.samples = wholeInt(samples);
  readBool(request, "lightCache", task.overrides[kOverrideLightCache]);
  readBool(request, "autoExposure", task.overrides[kOverrideAutoExposure]);
  readBool(request, "denoiser", task.overrides[kOverrideDenoiser]);
  readBool(request, "denoiserForIntermediate", task.overrides[kOverrideDenoiseIntermediate]);
  readBool(request, "pngAlpha", task.overrides[kOverridePngAlpha]);
  readBool(request, "multiFile", task.overrides[kOverrideElementsInSeparateFiles]);
  // The extension the job's writer is chosen by: every element but raw RGBA
  // goes into an EXR file.
  const QString path = QString::fromUtf8(task.imagePath.ptr() ? task.imagePath.ptr() : "");
  if (imageFileExtension(path).compare(QLatin1String("exr"), Qt::CaseInsensitive) == 0)
    task.renderElements = kExrJobRenderElements;
}

int ToviraCommandServer::cmdGetStatus(QJsonDocument& reply) {
  const CommandServerStatus status = m_app->commandServerStatus();
  const OfflineRenderTaskInfo& job = status.offlineTask;
  QJsonObject object{
      {QStringLiteral("state"), QLatin1String(stateName(status.appState))},
      {QStringLiteral("liveLinkState"), QLatin1String(liveLinkStateName(status.liveLinkState))},
      {QStringLiteral("lastProcessedTaskID"), status.lastProcessedTaskId},
      {QStringLiteral("offlineTaskState"), QLatin1String(offlineStateName(job.state))},
      {QStringLiteral("appVersion"), status.appVersion},
  };
  if (job.state != kJobNone) {
    object.insert(QStringLiteral("offlineStartFrame"), job.firstFrame);
    object.insert(QStringLiteral("offlineCurrentFrame"), job.currentFrame);
    object.insert(QStringLiteral("offlineEndFrame"), job.lastFrame);
  }
  reply = QJsonDocument(object);
  return 200;
}

void ToviraCommandServer::putTaskId(const BaseTaskInfo& task, QJsonDocument& reply) {
  reply = QJsonDocument(QJsonObject{{QStringLiteral("taskID"), task.taskId}});
}

void ToviraCommandServer::putError(const char* prefix, const QString& text, QJsonDocument& reply) {
  logError("%s %s", prefix, loggable(text).constData());
  reply = QJsonDocument(QJsonObject{{QStringLiteral("errorText"), text}});
}
