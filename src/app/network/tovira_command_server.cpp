/*
 * Answers HTTP requests from this machine and turns accepted commands into task records. A request
 * first meets CommandRequests::acceptHead, which turns away foreign origins, hosts and routes;
 * handle then decodes the body and calls ping or command. Both enter the gate before they touch
 * the application and leave it afterwards. Inside it, runCommand parses the JSON and picks the
 * command, whose arguments are checked before a task id is taken, the reply written and a signal
 * emitted. start opens the gate before it listens; stop closes and drains it before the HTTP
 * server goes down.
 */
#include "app/network/tovira_command_server.h"

#include <zlib.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>

#include "app/jobs/tovira_tasks.h"
#include "app/network/command_server_application.h"
#include "app/network/json_unique_keys.h"
#include "platform/networking/http_server.h"
#include "zvdx/device/log_handler.h"

// The requests that reach the application, counted: stop closes the gate
// and waits for those inside, so that nothing touches the application once
// stop has returned.
struct ToviraCommandServer::Gate {
  // Guards both `open` and `inside`, so a request is either counted before stop looks or turned
  // away.
  std::mutex mutex;
  std::condition_variable left;
  // Closed until start opens it; ping and command answer 503 while it is.
  bool open = false;
  int inside = 0;

  // True obliges the caller to call leave exactly once, or stop would wait forever. After false,
  // leave must not be called, as the request was not counted.
  bool enter() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!open) return false;
    ++inside;
    return true;
  }
  // Notifies with the mutex still held, so stop cannot see the count at zero and go on before the
  // notification is out.
  void leave() {
    const std::lock_guard<std::mutex> lock(mutex);
    --inside;
    left.notify_all();
  }
};

namespace {

constexpr const char* kError = "[command server] error:";
// One MiB, applied twice: to the body as received, through the server settings, and to the
// inflated body, since a few compressed bytes can grow into very many.
constexpr size_t kMaxBodyBytes = size_t(1) << 20;
// From the connection to the request's last byte: a script sends its few
// bytes at once, and a client that dawdles holds nothing past it.
constexpr int kRequestDeadlineMs = 5000;
constexpr size_t kConnectionsPerClient = 32;

// Received text goes to the log without its control characters, so that a
// caller cannot write lines of its own into it.
QByteArray loggable(const QString& text) {
  QByteArray bytes = text.toUtf8();
  // The bytes of a multi-byte UTF-8 character are 0x80 or higher and stay as they are; without the
  // cast a signed char would make them negative and so below 0x20. A line break becomes "?".
  for (char& c : bytes)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return bytes;
}

// A JSON number as the int it names: whole and within the 32-bit range,
// anything else 0.
int wholeInt(const QJsonValue& value) {
  const double d = value.toDouble();
  // 1920.0 gives 1920, while 12.5 and 3000000000 give 0. The range is tested before the cast
  // because converting a double outside int's range is undefined. A 0 does not tell a bad number
  // from a real zero or a missing value, so callers test isDouble first.
  if (!std::isfinite(d) || d != std::floor(d) || d < double(std::numeric_limits<int>::min()) ||
      d > double(std::numeric_limits<int>::max()))
    return 0;
  return int(d);
}

// Finite values are clamped to float's range, since a conversion beyond it is undefined: 1e39
// becomes about 3.4e38.
float floatOf(const QJsonValue& value) {
  const double d = value.toDouble();
  const double largest = double(std::numeric_limits<float>::max());
  if (!std::isfinite(d)) return 0.0f;
  return float(std::clamp(d, -largest, largest));
}

// Leaves the slot as it was when the key is missing or holds no JSON boolean, so the text "true"
// or the number 1 changes nothing.
void readBool(const QJsonObject& request, const char* key, QVariant& slot) {
  const QJsonValue value = request.value(QLatin1String(key));
  if (value.isBool()) slot = QVariant(value.toBool());
}

// The table's order is the numbering of the application state: 3 gives "RenderingInteractive", -1
// and 7 give "Unknown". A further state needs its name at the end and the bound raised with it.
const char* stateName(int state) {
  static const char* const kNames[] = {"Startup",          "Shutdown",
                                       "LoadingScene",     "RenderingInteractive",
                                       "RenderingInteractivePaused", "RenderingOffline",
                                       "RenderingOfflinePaused"};
  return state >= 0 && state < 7 ? kNames[state] : "Unknown";
}

// States 2 and 3 share the name "Connected", so a script cannot tell them apart.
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
const char* refusal(const Morva::Networking::HttpHead& head, std::string& detail) {
  // The header's presence decides, not its value: an Origin of "null" or of this very server is
  // refused as well.
  if (const std::string* origin = head.header("origin")) {
    detail = *origin;
    return "refused a request with the Origin";
  }
  // The head reader lets no HTTP/1.1 request without exactly one Host by.
  const std::string* host = head.header("host");
  // A missing Host, which an HTTP/1.0 request may have, is let through; one that is there must
  // name the loopback.
  if (host && !ToviraCommandServer::isLoopbackHost(*host)) {
    detail = *host;
    return "refused a request for the Host";
  }
  return nullptr;
}

bool sameIgnoringCase(const std::string& a, const char* b) {
  return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// A gzip or deflate body inflated up to `limit` bytes; false when it is
// broken, with `tooLarge` set when it grows past the limit.
bool inflateBody(const std::string& in, size_t limit, QByteArray& out, bool& tooLarge) {
  // Zeroed because zlib reads the allocator pointers in inflateInit2, and null ones make it use
  // its own allocation.
  z_stream stream{};
  // 15 + 32: zlib or gzip, told apart by the header.
  if (inflateInit2(&stream, 15 + 32) != Z_OK) return false;
  // zlib declares its input pointer without const, though inflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = uInt(in.size());
  char chunk[16384];
  int rc = Z_OK;
  // Each pass yields at most 16 KiB. A body that was cut short runs out of input, inflate then
  // stops answering Z_OK, and the loop ends without having seen Z_STREAM_END.
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    const size_t produced = sizeof chunk - stream.avail_out;
    // Tested before the append, so `out` never exceeds the limit: of 1 MiB, 64 full chunks fit,
    // and a single byte more sets `tooLarge`.
    if (size_t(out.size()) + produced > limit) {
      tooLarge = true;
      break;
    }
    out.append(chunk, int(produced));
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  // Success needs the end of the stream and nothing behind it: trailing bytes, a second gzip
  // member included, count as a broken body.
  return !tooLarge && rc == Z_STREAM_END && stream.avail_in == 0;
}

}  // namespace

// The two routes over the networking layer's plain requests: refusals and
// unknown routes before the body, the body decoded after it.
class CommandRequests : public Morva::Networking::PlainRequestHandler {
 public:
  explicit CommandRequests(ToviraCommandServer* server) : m_server(server) {}

  // True lets the body be read and handle follow; false ends the request with the answer as filled
  // in here. Origin and Host are tested first, so a refused caller gets 403 for an unknown path
  // too.
  bool acceptHead(const Morva::Networking::PlainRequest& request, Morva::Networking::PlainAnswer& answer) override {
    std::string detail;
    if (const char* why = refusal(request.head, detail)) {
      // The header's length is the caller's choice, so the part that is logged is bounded.
      if (detail.size() > 200) detail.resize(200);
      logError("%s %s '%s'", kError, why, loggable(QString::fromStdString(detail)).constData());
      answer.status = 403;
      return false;
    }
    // Method and path must both match exactly: a GET of "/command" is a 404 like any unknown path.
    const bool ping = request.head.method == "GET" && request.path == "/ping";
    const bool command = request.head.method == "POST" && request.path == "/command";
    if (!ping && !command) {
      answer.status = 404;
      return false;
    }
    if (const std::string* type = request.head.header("content-type");
        command && type && QString::fromStdString(*type).startsWith(QLatin1String("multipart/form-data"),
                                                                    Qt::CaseInsensitive)) {
      // Form parts are no command: such a body is not read.
      answerCommand(QByteArray(), answer);
      return false;
    }
    // The whole header value is compared, so a list such as "gzip, deflate" gets 415, and handle
    // has to deal with a single coding or none.
    if (const std::string* coding = request.head.header("content-encoding");
        coding && !sameIgnoringCase(*coding, "gzip") && !sameIgnoringCase(*coding, "deflate") &&
        !sameIgnoringCase(*coding, "identity")) {
      answer.status = 415;
      return false;
    }
    return true;
  }

  // acceptHead lets two routes by, so whatever is not "/ping" here is a command.
  void handle(const Morva::Networking::PlainRequest& request, Morva::Networking::PlainAnswer& answer) override {
    if (request.path == "/ping") {
      QByteArray body;
      answer.status = m_server->ping(body);
      answer.body = body.toStdString();
      answer.contentType = "text/plain; charset=utf-8";
      return;
    }
    QByteArray body;
    const std::string* coding = request.head.header("content-encoding");
    if (coding && !sameIgnoringCase(*coding, "identity")) {
      bool tooLarge = false;
      if (!inflateBody(request.body, kMaxBodyBytes, body, tooLarge)) {
        // 413 tells a caller that the inflated body was too long, 400 that it was damaged or cut
        // short.
        answer.status = tooLarge ? 413 : 400;
        return;
      }
    } else {
      body = QByteArray::fromStdString(request.body);
    }
    answerCommand(body, answer);
  }

 private:
  void answerCommand(const QByteArray& body, Morva::Networking::PlainAnswer& answer) {
    QByteArray reply;
    answer.status = m_server->command(body, reply);
    // Refusals such as 403 without a host application, or 503, come without a document; body and
    // content type are then left untouched.
    if (reply.isEmpty()) return;
    answer.body = reply.toStdString();
    answer.contentType = "application/json";
  }

  // Not owned: the server owns this handler and so outlives it.
  ToviraCommandServer* m_server;
};

ToviraCommandServer::ToviraCommandServer(QObject* parent, CommandServerApplication* app, QString address, int port)
    : QObject(parent),
      address(std::move(address)),
      port(port),
      m_app(app),
      m_requests(std::make_unique<CommandRequests>(this)),
      m_gate(std::make_unique<Gate>()) {}

// stop has to run before the members go: m_requests and m_gate are declared after m_http and so
// destroyed before it, while a running HTTP server would still call the handler.
ToviraCommandServer::~ToviraCommandServer() { stop(); }

bool ToviraCommandServer::start() {
  stop();
  logInfo("Starting local HTTP command server on port %d.", port);
  Morva::Networking::HttpServerSettings settings;
  settings.listen.push_back({address.toStdString(), uint16_t(port)});
  settings.requestTimeoutMs = kRequestDeadlineMs;
  settings.plainHandler = m_requests.get();
  settings.requestBodyLimit = kMaxBodyBytes;
  settings.connectionsPerPeer = kConnectionsPerClient;
  settings.threadName = "Command Server";
  {
    // Opened first because a request can arrive as soon as the port listens, before http->start
    // has returned; it would get a 503 from a closed gate.
    const std::lock_guard<std::mutex> lock(m_gate->mutex);
    m_gate->open = true;
  }
  auto http = std::make_unique<Morva::Networking::HttpServer>();
  Morva::Err error;
  if (!http->start(error, settings)) {
    {
      // Closed again here because m_http stays null after a failure, and stop returns early on
      // that without touching the gate.
      const std::lock_guard<std::mutex> lock(m_gate->mutex);
      m_gate->open = false;
    }
    const QString why = QString::fromUtf8(error.getErrMsg());
    logError("%s not listening, commands sent to port %d do not reach this program: %s", kError, port,
             why.toUtf8().constData());
    const std::lock_guard<std::mutex> lock(m_errorLock);
    m_listenError = why;
    return false;
  }
  {
    const std::lock_guard<std::mutex> lock(m_errorLock);
    m_listenError.clear();
  }
  // Set after success only: a non-null m_http is what stop takes as the sign of a running server.
  m_http = std::move(http);
  m_listeningPort = m_http->boundPort(0);
  return true;
}

void ToviraCommandServer::stop() {
  if (!m_http) return;
  logInfo("Stopping the HTTP command server.");
  {
    // A request inside only copies and counts: it leaves at once.
    std::unique_lock<std::mutex> lock(m_gate->mutex);
    // Closing before the wait keeps the count from rising again, and the wait releases the mutex
    // so that requests can leave. stop must not be called from a slot that a command signal runs
    // directly: that request is itself counted inside, and the wait would never end.
    m_gate->open = false;
    m_gate->left.wait(lock, [&] { return m_gate->inside == 0; });
  }
  // Answers already made still go out; then every connection ends.
  m_http->stop();
  m_http.reset();
  m_listeningPort = 0;
}

QString ToviraCommandServer::listenError() const {
  // The copy is made under the lock, as start may be replacing the text on another thread.
  const std::lock_guard<std::mutex> lock(m_errorLock);
  return m_listenError;
}

bool ToviraCommandServer::isLoopbackHost(const std::string& host) {
  std::string name = host;
  // A port: digits after the last colon outside the brackets of an IPv6 literal.
  const size_t colon = name.rfind(':');
  const size_t bracket = name.rfind(']');
  // In "[::1]:20703" the last colon follows the bracket, so "20703" is cut off; in "[::1]" it lies
  // before the bracket and belongs to the address. A bare "::1" loses its "1" as if that were a
  // port, and the ":" that remains matches no name.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    const std::string digits = name.substr(colon + 1);
    // "localhost:" with no digits is refused. The number is not compared with the port being
    // listened on.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    name.resize(colon);
  }
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Whole names are compared, so a longer name that merely begins with "localhost" does not pass.
  return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

int ToviraCommandServer::ping(QByteArray& body) {
  if (!m_gate->enter()) return 503;
  const int state = m_app->commandServerStatus().appState;
  m_gate->leave();
  // These are "Startup" and "Shutdown" in stateName, so an application that is closing answers
  // "Initializing" as well.
  const bool starting = state == 0 || state == 1;
  body = starting ? "Initializing" : "Hello";
  return starting ? 503 : 200;
}

int ToviraCommandServer::command(const QByteArray& body, QByteArray& reply) {
  if (!m_gate->enter()) return 503;
  QJsonDocument document;
  const int status = runCommand(body, document);
  // The document holds its own data, so it is written out after leaving, and stop need not wait
  // for that.
  m_gate->leave();
  // Indented by four spaces a level, as Qt writes it.
  if (!document.isNull()) reply = document.toJson(QJsonDocument::Indented);
  return status;
}

int ToviraCommandServer::runCommand(const QByteArray& body, QJsonDocument& reply) {
  // With signals blocked a task could not be handed on, so the request ends before it takes an id.
  if (signalsBlocked()) return 503;
  // Qt's reader loses memory on a key named twice in one object: such text
  // counts as no JSON.
  QJsonDocument request;
  if (jsonKeysAreUnique(body.constData(), size_t(body.size()))) request = QJsonDocument::fromJson(body);
  // An empty body, broken JSON and a repeated key all leave the request null and share this error
  // with {} and [].
  if (request.isNull() || (request.isObject() && request.object().isEmpty()) ||
      (request.isArray() && request.array().isEmpty())) {
    putError(kError, QStringLiteral("got empty json"), reply);
    return 400;
  }
  const QJsonObject object = request.object();  // empty for an array
  const QJsonValue command = object.value(QLatin1String("command"));
  const QString name = command.toString();
  // A filled array ends here too, as the object taken from it has no "command".
  if (!command.isString() || name.isEmpty()) {
    putError(kError, QStringLiteral("no 'command' specified"), reply);
    return 400;
  }
  // Names are compared with case: "openfile" falls through to the unknown command.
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
    task->unattended = true;
    // Written before the emit, which moves the pointer away and leaves `task` null.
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

// Serves both commands: `scene` picks the log prefix, the check in openRefusal, the record's type
// and the signal. The id is taken after the last check, so a refused request uses none up.
int ToviraCommandServer::cmdOpenFile(const QJsonObject& request, QJsonDocument& reply, bool scene) {
  const char* prefix = scene ? "[command server] error: [openFile]" : "[command server] error: [loadConfig]";
  const QJsonValue path = request.value(QLatin1String("path"));
  if (!path.isString()) {
    putError(prefix, QStringLiteral("no 'path' specified"), reply);
    return 400;
  }
  // A relative path is looked up from this process's working directory, not the caller's, and goes
  // into the task unchanged.
  const QFileInfo file(path.toString());
  // isFile is false for a folder, which is therefore reported as not found.
  if (path.toString().isEmpty() || !file.isFile()) {
    putError(prefix, QStringLiteral("file not found '%1'").arg(path.toString()), reply);
    return 400;
  }
  // Refused here, before the queue: a file the window cannot open would
  // only fail there.
  if (const QString why = m_app->openRefusal(file.filePath(), scene); !why.isEmpty()) {
    putError(prefix, why, reply);
    return 400;
  }
  std::shared_ptr<PathTaskInfo> task;
  if (scene)
    task = std::make_shared<LoadSceneTaskInfo>();
  else
    task = std::make_shared<LoadConfigTaskInfo>();
  task->taskId = m_app->takeNextTaskId();
  task->unattended = true;
  task->path = file.filePath();
  putTaskId(*task, reply);
  if (scene)
    emit commandOpenFile(std::move(task));
  else
    emit commandLoadConfig(std::move(task));
  return 200;
}

// Takes an id on each call, so callers finish their checks first. The path may be empty for a
// sequence that uses the interface's parameters.
std::shared_ptr<OfflineRenderTaskInfo> ToviraCommandServer::newLiveLinkRender(const QString& path) {
  auto task = std::make_shared<OfflineRenderTaskInfo>();
  task->taskId = m_app->takeNextTaskId();
  task->unattended = true;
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
  // Tested after the path, so a missing path gives 400 whether or not the host runs. This 403
  // carries no reply text.
  if (!m_app->isHostApplicationRunning()) return 403;
  const std::shared_ptr<OfflineRenderTaskInfo> task = newLiveLinkRender(path);
  // Has to follow newLiveLinkRender, which sets the image path whose extension is examined here.
  readRenderOverrides(request, *task);
  putTaskId(*task, reply);
  emit commandStartSnapshot(task);
  return 200;
}

int ToviraCommandServer::cmdStartLiveLinkSequence(const QJsonObject& request, QJsonDocument& reply) {
  const QJsonValue uiParams = request.value(QLatin1String("useUiParams"));
  // Only the JSON boolean true counts; anything else leaves the path required.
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
  // Without the isDouble test a missing frame would become 0; so the record keeps its own value. A
  // number that is not whole, such as 10.5, does set 0.
  if (first.isDouble()) task->firstFrame = wholeInt(first);
  if (last.isDouble()) task->lastFrame = wholeInt(last);
  if (fps.isDouble()) task->fps = floatOf(fps);
  // These two are read in both modes, unlike the settings in readRenderOverrides.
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
  // "EXR" and "exr" count alike; with another extension the record keeps the render elements it
  // was made with.
  if (imageFileExtension(path).compare(QLatin1String("exr"), Qt::CaseInsensitive) == 0)
    task.renderElements = kExrJobRenderElements;
}

int ToviraCommandServer::cmdGetStatus(QJsonDocument& reply) {
  // One record serves the whole reply, and `job` refers into this local copy, so it must live
  // until the object is filled.
  const CommandServerStatus status = m_app->commandServerStatus();
  const OfflineRenderTaskInfo& job = status.offlineTask;
  // A last task id below 0 gives the result "None" whatever the failure flag says; from 0 on, the
  // flag decides between "Failed" and "Succeeded".
  QJsonObject object{
      {QStringLiteral("state"), QLatin1String(stateName(status.appState))},
      {QStringLiteral("liveLinkState"), QLatin1String(liveLinkStateName(status.liveLinkState))},
      {QStringLiteral("lastProcessedTaskID"), status.lastProcessedTaskId},
      {QStringLiteral("lastProcessedTaskResult"),
       QLatin1String(status.lastProcessedTaskId < 0 ? "None" : status.lastTaskFailed ? "Failed" : "Succeeded")},
      {QStringLiteral("offlineTaskState"), QLatin1String(offlineStateName(job.state))},
      {QStringLiteral("appVersion"), status.appVersion},
  };
  if (status.lastTaskFailed) object.insert(QStringLiteral("lastProcessedTaskError"), status.lastTaskError);
  // Without a job the three frame keys are absent rather than 0, so a script has to look at
  // "offlineTaskState" first.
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

// The caller gets the text as it is, since JSON escapes control characters itself; the log gets
// the cleaned copy, with the prefix that the reply lacks.
void ToviraCommandServer::putError(const char* prefix, const QString& text, QJsonDocument& reply) {
  logError("%s %s", prefix, loggable(text).constData());
  reply = QJsonDocument(QJsonObject{{QStringLiteral("errorText"), text}});
}
