/*
 * Runs the application's side of the conversation with an agent on the same machine, over gRPC and
 * one plain HTTP query. The constructor opens the channel and starts a thread for the worker,
 * which serves the agent's streams. Import requests come back from that thread through a locked
 * list and are emitted as signals by a queued call. Blocking calls made here share the worker's
 * current stubs. On destruction the worker has to end before the completion queue and the
 * connection go. The free functions at the end need no client object.
 */
#include "app/network/quasel_client_impl.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <cstdlib>

#include "app/network/configuration_server.h"
#include "app/network/host_programs.h"
#include "app/network/json_unique_keys.h"
#include "app/network/quasel_async_worker.h"
#include "app/network/quasel_connection.h"
#include "app/props/preferences_file.h"
#include "zvdx/device/log_handler.h"

namespace cv = content::v1beta2;

namespace {

std::chrono::system_clock::time_point after(int milliseconds) {
  return std::chrono::system_clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

namespace detail {

// Also called by the worker after a lost connection. The new channel and its stubs are built
// completely before the lock is taken, so other threads see either the old set or the new one.
void QuaselConnection::connectService() {
  auto next = std::make_shared<QuaselStubs>();
  grpc::ChannelArguments arguments;
  // The agent may start after the application: look for it at least once a
  // second rather than after a back-off of minutes.
  arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1000);
  arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
  next->channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), arguments);
  next->applicationState = cv::ApplicationStateAPI::NewStub(next->channel);
  next->import = cv::ImportAPI::NewStub(next->channel);
  next->packages = cv::PackagesAPI::NewStub(next->channel);
  next->path = cv::PathAPI::NewStub(next->channel);
  // Starts connecting without waiting.
  next->channel->WaitForConnected(std::chrono::system_clock::now());
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stubs = std::move(next);
}

// Returns a shared reference, so a call in progress keeps its channel and stubs alive when a
// reconnection replaces them.
std::shared_ptr<const QuaselStubs> QuaselConnection::stubs() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stubs;
}

bool checkRpcStatus(const grpc::Status& status, const char* name) {
  if (status.ok()) return true;
  ::logError("Quasel RPC %s error #%d: %s", name, int(status.error_code()), status.error_message().c_str());
  return false;
}

}  // namespace detail

// The connection reads m_settings and not the parameter, which has been moved from by then;
// m_settings must therefore stay declared before m_connection.
QuaselClientImpl::QuaselClientImpl(QuaselClientSettings settings, QObject* parent)
    : QuaselClient(parent),
      m_settings(std::move(settings)),
      m_connection(std::make_unique<detail::QuaselConnection>(m_settings.endpoints.grpcTarget)),
      m_workerThread(new QThread),
      m_worker(new detail::QuaselAsyncWorker(this)) {
  // The worker uses the channel as soon as it runs, so the first one must be in place before the
  // thread starts.
  m_connection->connectService();
  m_networkManager = new QNetworkAccessManager(this);
  // The agent is on this machine: no proxy stands between.
  m_networkManager->setProxy(QNetworkProxy::NoProxy);
  // Name and id are set before the thread starts because the worker puts both into its import
  // request. The name is a placeholder until updateImporter; the id is new for each client object.
  m_importerName = QStringLiteral("empty");
  m_importerId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
  m_worker->moveToThread(m_workerThread);
  m_workerThread->setObjectName(QStringLiteral("Quasel worker"));
  m_workerThread->start(QThread::InheritPriority);
  // The queued connection makes run() execute on the worker's thread. The call waits there as an
  // event until the thread's loop starts, and then occupies that loop until run() returns.
  connect(this, &QuaselClient::subscribe, m_worker, &detail::QuaselAsyncWorker::run, Qt::QueuedConnection);
  emit subscribe();
  const char* debug = std::getenv("ZVDX_DEBUG_QUASEL_ZVMAT");
  // Any non-empty value switches this on, "0" included.
  m_debugMaterialAsset = debug && *debug;
}

QuaselClientImpl::~QuaselClientImpl() {
  // quit() only ends the event loop, which run() keeps busy; the interruption request is what
  // makes run() return. Both objects may be deleted only after wait().
  m_workerThread->requestInterruption();
  m_workerThread->quit();
  m_workerThread->wait();
  { const std::lock_guard<std::mutex> ended(m_runMutex); }
  delete m_worker;
  delete m_workerThread;
  // The worker released its calls: nothing is left on the queue but its end.
  m_connection->completionQueue.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  // gRPC wants a queue drained before it is destroyed. Next() returns false once the queue is shut
  // down and empty, which ends the loop.
  while (m_connection->completionQueue.Next(&tag, &ok)) {
  }
  m_connection.reset();
}

QString QuaselClientImpl::browserPageQuery() const {
  // arg() replaces every occurrence of the lowest marker, so three version numbers fill both
  // places: 1, 2 and 3 give "Solvane+1.2.3" twice.
  return QStringLiteral("/?utm_campaign=quasel&utm_source=Solvane+%1.%2.%3&utm_medium=Solvane+%1.%2.%3&importer_id=%4")
      .arg(m_settings.versionMajor)
      .arg(m_settings.versionMinor)
      .arg(m_settings.versionPatch)
      .arg(QString::fromLatin1(m_importerId));
}

QString QuaselClientImpl::browserUrl() const { return m_settings.endpoints.browserAddress + browserPageQuery(); }

QString QuaselClientImpl::secureBrowserUrl() const {
  return m_settings.endpoints.secureBrowserAddress + browserPageQuery();
}

// True when the agent answers without an error. On a 401 whose body passes the origin check, that
// body goes into signInAddress; in all other cases, a timeout included, the argument is left as it
// was. Events other than user input are still handled during the wait, so other code of this
// thread can run before it returns.
bool QuaselClientImpl::checkUserInfo(QString& signInAddress) {
  const QuaselEndpoints& endpoints = m_settings.endpoints;
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(endpoints.userInfoHost);
  url.setPort(endpoints.userInfoPort);
  url.setPath(endpoints.userInfoPath);
  QNetworkReply* reply = m_networkManager->get(QNetworkRequest(url));
  // The caller's window keeps painting while the agent answers: a local loop
  // until the reply or the deadline, without polling.
  if (!reply->isFinished()) {
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // A coarse timer may end up to 5 % early: the agent gets its whole time.
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(int(m_settings.timings.userInfo));
    // Tested again after connecting, because a quit() that comes before exec() has no effect and
    // the loop would then last until the deadline.
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  bool signedIn = false;
  if (reply->isFinished()) {
    if (reply->error() == QNetworkReply::NoError) {
      signedIn = true;
    } else if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 401) {
      const QString body = QString::fromUtf8(reply->readAll());
      if (isQuaselSignInAddress(body, m_settings.signInOrigins)) signInAddress = body;
    }
  }
  reply->deleteLater();
  return signedIn;
}

// A negative time only looks at the channel's present state. When the agent's process is not
// running there is no wait either, whatever time was given.
bool QuaselClientImpl::waitForConnection(int milliseconds) {
  const std::shared_ptr<const detail::QuaselStubs> stubs = m_connection->stubs();
  grpc::Channel& channel = *stubs->channel;
  bool ready = false;
  if (isQuaselServiceRunning()) {
    if (milliseconds >= 0) {
      const auto deadline = after(milliseconds);
      // Passing true also asks an idle channel to start connecting; the false used in the other
      // branches only reads the state.
      grpc_connectivity_state state = channel.GetState(true);
      // WaitForStateChange returns false at the deadline, so the loop ends either on a ready
      // channel or when the time is up.
      while (state != GRPC_CHANNEL_READY && channel.WaitForStateChange(state, deadline))
        state = channel.GetState(true);
      ready = state == GRPC_CHANNEL_READY;
    } else {
      ready = channel.GetState(false) == GRPC_CHANNEL_READY;
    }
    if (!ready) ::logError("Quasel error: QuaselAgent is online but failed to connect");
  } else {
    ready = channel.GetState(false) == GRPC_CHANNEL_READY;
    if (!ready) ::logError("Quasel error: QuaselAgent is not online");
  }
  return ready;
}

QString QuaselClientImpl::importerName() const {
  std::lock_guard<std::mutex> lock(m_importerNameMutex);
  return m_importerName;
}

// The name is stored first and stays even if the call fails; the worker sends it with its next
// import request. The lock is released before the call, which can block until its deadline, so
// that readers of the name need not wait for the agent.
void QuaselClientImpl::updateImporter(QString name) {
  {
    std::lock_guard<std::mutex> lock(m_importerNameMutex);
    m_importerName = name;
  }
  const std::shared_ptr<const detail::QuaselStubs> stubs = m_connection->stubs();
  grpc::ClientContext context;
  context.set_deadline(after(m_settings.timings.updateImporter));
  cv::UpdateImporterRequest request;
  request.set_id(m_importerId.toStdString());
  request.set_name(name.toStdString());
  cv::UpdateImporterResponse response;
  detail::checkRpcStatus(stubs->import->UpdateImporter(&context, request, &response), "UpdateImporter");
}

// There is room for one announcement: a second one replaces the first.
void QuaselClientImpl::announceSelfImport(const std::string& packageId) {
  std::lock_guard<std::mutex> lock(m_selfImportMutex);
  m_selfImportKey = packageId;
  m_selfImportPending = true;
}

void QuaselClientImpl::withdrawSelfImport() {
  std::lock_guard<std::mutex> lock(m_selfImportMutex);
  m_selfImportKey.clear();
  m_selfImportPending = false;
}

bool QuaselClientImpl::selfImportPending() const {
  std::lock_guard<std::mutex> lock(m_selfImportMutex);
  return m_selfImportPending;
}

bool QuaselClientImpl::takeSelfImportEcho(const std::string& packageId) {
  std::lock_guard<std::mutex> lock(m_selfImportMutex);
  // An announcement is used up by its first echo. After announcing "p", the first message for "p"
  // returns true and the worker drops it; a second "p" returns false and is queued as a request. A
  // message for another package leaves the announcement pending.
  if (!m_selfImportPending || packageId != m_selfImportKey) return false;
  m_selfImportKey.clear();
  m_selfImportPending = false;
  return true;
}

void QuaselClientImpl::queueImportRequest(const QuaselImportUserParameters& params) {
  {
    const std::lock_guard<std::mutex> lock(m_importRequestsMutex);
    m_importRequests.append(params);
  }
  // The method is looked up by this text at run time, so renaming it means changing the string
  // too.
  QMetaObject::invokeMethod(this, "emitImportRequests", Qt::QueuedConnection);
}

void QuaselClientImpl::emitImportRequests() {
  QList<QuaselImportUserParameters> requests;
  {
    const std::lock_guard<std::mutex> lock(m_importRequestsMutex);
    // Takes the whole list at once: if two requests are queued before the first call runs, that
    // call emits both and the second finds nothing. Emitting after the lock is released lets a
    // receiver queue another request without deadlock.
    requests.swap(m_importRequests);
  }
  for (const QuaselImportUserParameters& params : requests) emit requestImport(params);
}

// Always returns false, so a caller can return its value directly. The result is reset first, so
// nothing of an earlier import remains in it.
bool refuseQuaselImport(const QString& packageId, unsigned revision, QuaselImportResult& result) {
  result = QuaselImportResult();
  ::logError(
      "Error: Importing Quasel package \"%s\" not possible - the asset-library service is not available "
      "(rev=%u)",
      packageId.toUtf8().constData(), revision);
  return false;
}

namespace {
// Negative: ask the process list. Otherwise 0 forces "not running" and any other value "running".
int g_serviceRunningForTests = -1;
}

void setQuaselServiceRunningForTests(int running) { g_serviceRunningForTests = running; }

bool isQuaselServiceRunning() {
  if (g_serviceRunningForTests >= 0) return g_serviceRunningForTests != 0;
  static constexpr const char* kAgent[] = {"qsagent.exe"};
  // An unreadable process list counts as not running.
  return isAnyProcessRunning(kAgent, false);
}

// "abc:7" gives "abc" and 7. A key without exactly one colon, such as "abc" or "a:b:7", is
// returned whole with revision 0; so is the revision when its text is not a number. Either pointer
// may be null.
void parseQuaselPackageKey(const QString& key, QString* id, unsigned* revision) {
  const QStringList parts = key.split(QLatin1Char(':'));
  const bool split = parts.size() == 2;
  if (id) *id = split ? parts[0] : key;
  if (revision) *revision = split ? parts[1].toUInt() : 0u;
}

// The output is reset first, and an option that is not a boolean keeps its default. On false the
// output may still hold options that were read, since a missing id is only noticed at the end.
bool parseQuaselImportParameters(const QString& json, QuaselImportUserParameters& out) {
  out = QuaselImportUserParameters();
  const QByteArray text = json.toUtf8();
  if (!jsonKeysAreUnique(text.constData(), size_t(text.size()))) return false;
  const QJsonDocument document = QJsonDocument::fromJson(text);
  if (document.isNull() || document.isEmpty()) return false;
  // For an array this is an empty object, so the id stays empty and the text is refused.
  const QJsonObject object = document.object();
  out.packageId = object.value(QLatin1String("id")).toString();
  const QJsonValue options = object.value(QLatin1String("options"));
  if (options.isObject()) {
    const QJsonObject o = options.toObject();
    const QJsonValue triplanar = o.value(QLatin1String("triplanarMapping"));
    if (triplanar.isBool()) out.triplanarMapping = triplanar.toBool();
    const QJsonValue scale = o.value(QLatin1String("realWorldScale"));
    if (scale.isBool()) out.realWorldScale = scale.toBool();
  }
  return !out.packageId.isEmpty();
}

bool isQuaselSignInAddress(const QString& body, const QStringList& origins) {
  const QUrl address(body, QUrl::StrictMode);
  if (!address.isValid() || address.host().isEmpty() || !address.userInfo().isEmpty()) return false;
  for (const QString& text : origins) {
    const QUrl origin(text.trimmed(), QUrl::StrictMode);
    if (!origin.isValid() || origin.host().isEmpty()) continue;
    const int defaultPort = origin.scheme() == QLatin1String("https") ? 443
                            : origin.scheme() == QLatin1String("http") ? 80
                                                                       : -1;
    if (address.scheme() == origin.scheme() && address.host() == origin.host() &&
        address.port(defaultPort) == origin.port(defaultPort))
      return true;
  }
  return false;
}

// With neither key set, or the file unreadable, the list is empty and isQuaselSignInAddress
// refuses every address.
QStringList readQuaselSignInOrigins() {
  QSettings settings(solvaneIniPath(), QSettings::IniFormat);
  if (!settingsReadable(settings)) return {};
  QStringList origins;
  for (const char* key : {"Network/SignInOrigin1", "Network/SignInOrigin2"}) {
    const QString origin = readSetting(settings, QString::fromLatin1(key), QVariant()).toString().trimmed();
    if (!origin.isEmpty()) origins << origin;
  }
  return origins;
}
