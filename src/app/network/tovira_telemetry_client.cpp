/*
 * Sends telemetry messages to a metrics host over HTTPS, with the user's opt-in kept as a registry
 * value. ToviraTelemetry wraps an event in a message, logs it as text, serialises it and emits the
 * bytes; a queued connection takes them to TelemetryWorker, which posts them from a thread of its
 * own. The endpoint is read once at construction, and an empty host makes the worker drop what it
 * gets. The network manager has to be deleted on the telemetry thread, so teardown ends that
 * thread before freeing the worker.
 */
#include <google/protobuf/text_format.h>
#include <xxhash.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <chrono>

#include "app/network/configuration_server.h"
#include "app/network/tovira_telemetry.h"
#include "app/network/tovira_telemetry_worker.h"
#include "app/props/preferences_file.h"
#include "platform/win32/win32_registry.h"
#include "telemetry/telemetrics_message.pb.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/sha256.h"

namespace {

constexpr const char* kOptInValue = "MORVA_SOLVANE_SEND_FEEDBACK";

}  // namespace

// Writes host and port only on success. "metrics:8443" gives port 8443 and "metrics" gives 443,
// while "metrics/" is refused because its path is "/".
bool parseMetricsHost(const QString& text, QString& host, quint16& port) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return false;
  // Parsed as the authority of an https address, so that "[::1]:8443" and
  // a bare name read alike; a path, user or query is not a host.
  const QUrl url(QStringLiteral("https://") + trimmed, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty() ||
      url.hasQuery() || url.hasFragment())
    return false;
  const int given = url.port(443);
  if (given <= 0 || given > 65535) return false;
  host = url.host();
  port = quint16(given);
  return true;
}

TelemetryEndpoint readTelemetryEndpoint() {
  TelemetryEndpoint out;
  QSettings settings(solvaneIniPath(), QSettings::IniFormat);
  if (!settingsReadable(settings)) return out;
  const QString host = readSetting(settings, QStringLiteral("Network/MetricsHost"), QVariant()).toString();
  if (!host.trimmed().isEmpty() && !parseMetricsHost(host, out.host, out.port)) {
    logWarning("Telemetry: \"MetricsHost\" \"%s\" is no host[:port]; nothing is sent.", host.toUtf8().constData());
    // An empty host stands for no endpoint: preconnect and send both return on it.
    out.host.clear();
  }
  const QString seed = readSetting(settings, QStringLiteral("Network/TelemetryHashSeed"), QVariant()).toString();
  if (!seed.trimmed().isEmpty()) {
    bool ok = false;
    out.hashSeed = seed.trimmed().toULongLong(&ok, 10);
    if (!ok) {
      logWarning("Telemetry: \"TelemetryHashSeed\" \"%s\" is no decimal number; the seed is 0.",
                 seed.toUtf8().constData());
      out.hashSeed = 0;
    }
  }
  return out;
}

// Opt-in needs a REG_SZ whose first character is 1. A missing key or value, another type, or data
// longer than the buffer, for which the query fails, reads as off.
bool readSendFeedbackSetting() {
  bool on = false;
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyEx(win32::HKEY_CURRENT_USER, "Environment", 0, win32::KEY_READ, &key) != 0) return false;
  win32::BYTE buffer[256];
  win32::DWORD size = sizeof buffer;
  win32::DWORD type = 0;
  if (win32::RegQueryValueEx(key, kOptInValue, nullptr, &type, buffer, &size) == 0)
    on = type == win32::REG_SZ && size > 0 && buffer[0] == '1';
  win32::RegCloseKey(key);
  return on;
}

QString telemetryFolder() {
  QString base = qEnvironmentVariable("LOCALAPPDATA");
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return base + QStringLiteral("/MorvaGroup/telemetry");
}

// Blocks the caller while PowerShell runs: up to 2 s for the start, 2 s for the end and 1 s after
// a kill. An empty ErrorCode means success. uuid receives whatever was printed even on failure, so
// check the result first; the code is -1 after a timeout or crash.
ZUtils::ErrorCode getWMISystemUUID(ZUtils::CharString& uuid) {
  QString program = QStringLiteral("powershell.exe");
  const QString root = qEnvironmentVariable("SystemRoot");
  if (!root.isEmpty()) {
    const QString full = root + QStringLiteral("\\system32\\WindowsPowerShell\\v1.0\\powershell.exe");
    if (QFileInfo::exists(full)) program = full;
  }
  QProcess process;
  process.start(program,
                {QStringLiteral("get-wmiobject Win32_ComputerSystemProduct | Select-Object -ExpandProperty UUID")});
  const bool finished = process.waitForStarted(2000) && process.waitForFinished(2000);
  if (!finished) {
    process.kill();
    process.waitForFinished(1000);
  }
  const QByteArray out = process.readAllStandardOutput().trimmed();
  uuid = ZUtils::CharString(out.constData());
  const int code = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  if (!finished || code != 0) {
    const QByteArray err = process.readAllStandardError();
    return ZUtils::ErrorCode("getWMISystemUUID", code, "stdout: %s stderr: %s", out.constData(), err.constData());
  }
  return {};
}

// Returns nothing for text that is no UUID and for the null UUID. The hash covers the text as it
// came, not the parsed value, so a change of letter case would change the id.
QByteArray machineIdOfUuidText(const QByteArray& text) {
  if (text.isEmpty()) return {};
  const QUuid parsed = QUuid::fromString(QLatin1String(text));
  if (parsed.isNull()) return {};
  zvdx::Sha256Context context;
  for (const char c : text) zvdx::sha256AddByte(context, uint8_t(c));
  zvdx::sha256Finish(context);
  QByteArray digest(32, '\0');
  // Each 32-bit word goes out high byte first: 0x6a09e667 becomes 6a 09 e6 67.
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) digest[i * 4 + b] = char(uint8_t(context.h[i] >> (24 - 8 * b)));
  return QByteArrayLiteral("sha256:") + digest.toBase64();
}

// Tries the hashed hardware UUID, then the id stored in "systemid", then a new random id, which is
// returned even if it could not be stored.
ZUtils::CharString getMachineId() {
  ZUtils::CharString uuid;
  if (getWMISystemUUID(uuid).isEmpty()) {
    const QByteArray id = machineIdOfUuidText(QByteArray(uuid.ptr() ? uuid.ptr() : ""));
    if (!id.isEmpty()) return ZUtils::CharString(id.constData());
  }
  QFile file(telemetryFolder() + QStringLiteral("/systemid"));
  if (file.exists()) {
    // A file that exists but can't be opened gives no id; making a new one here would replace the
    // stored id.
    if (!file.open(QIODevice::ReadOnly)) return ZUtils::CharString("");
    return ZUtils::CharString(file.readAll().trimmed().constData());
  }
  const QByteArray made = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
  // Whole or not at all: a cut id would be read as the id by the next run.
  QSaveFile saved(file.fileName());
  if (saved.open(QIODevice::WriteOnly) && saved.write(made) == made.size()) saved.commit();
  return ZUtils::CharString(made.constData());
}

namespace detail {

quint64 telemetryContentHash(const QByteArray& data, quint64 seed) {
  return quint64(XXH64(data.constData(), size_t(data.size()), XXH64_hash_t(seed)));
}

// The manager is a child of the worker, so moveToThread takes it along. Its signals cover every
// reply, so send connects nothing per request.
TelemetryWorker::TelemetryWorker(const TelemetryEndpoint& endpoint)
    : m_endpoint(endpoint), m_manager(new QNetworkAccessManager(this)) {
  connect(m_manager, &QNetworkAccessManager::sslErrors, this, &TelemetryWorker::onSslErrors);
  connect(m_manager, &QNetworkAccessManager::finished, this, &TelemetryWorker::onFinished);
}

void TelemetryWorker::preconnect() {
  if (m_manager && !m_endpoint.host.isEmpty())
    m_manager->connectToHostEncrypted(m_endpoint.host, m_endpoint.port, QSslConfiguration::defaultConfiguration());
}

void TelemetryWorker::send(int msgId, QByteArray data) {
  if (!m_manager || m_endpoint.host.isEmpty()) return;
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(m_endpoint.host);
  url.setPort(m_endpoint.port);
  url.setPath(QStringLiteral("/sink"));
  QNetworkRequest request(url);
  request.setSslConfiguration(QSslConfiguration::defaultConfiguration());
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
  request.setHeader(QNetworkRequest::ContentLengthHeader, data.size());
  request.setRawHeader(QByteArrayLiteral("X-Content-Hash"),
                       QByteArray::number(telemetryContentHash(data, m_endpoint.hashSeed)));
  // A redirect must not carry the message elsewhere.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = m_manager->post(request, data);
  m_pending.insert(reply, {msgId, data});
}

// A failed message is logged and not sent again. deleteLater is used because the manager is still
// handling the reply while its signal runs.
void TelemetryWorker::onFinished(QNetworkReply* reply) {
  if (reply->error() != QNetworkReply::NoError) {
    const QByteArray body = reply->readAll();
    logDebug("[Telemetry Error] %s %s", reply->errorString().toUtf8().constData(), body.constData());
  }
  m_pending.remove(reply);
  reply->deleteLater();
}

// Never calls ignoreSslErrors, so Qt lets the handshake fail. The finished signal may bring the
// same reply to onFinished again; the second remove then finds nothing, and a repeated deleteLater
// still deletes once.
void TelemetryWorker::onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors) {
  for (const QSslError& error : errors) logDebug("[Telemetry Error][SSL] %s", error.errorString().toUtf8().constData());
  onFinished(reply);
}

// Deleting the manager deletes its replies too, so requests in flight are dropped and the keys of
// m_pending would dangle if kept. The null pointer makes a later preconnect or send return at
// once.
void TelemetryWorker::shutdown() {
  delete m_manager;
  m_manager = nullptr;
  m_pending.clear();
}

}  // namespace detail

// The worker is moved before its thread starts, and shutdown is connected before then too, so the
// thread can't end without it. The early connection to the host is opened only if the stored
// choice is on.
ToviraTelemetry::ToviraTelemetry() : m_worker(std::make_unique<detail::TelemetryWorker>(readTelemetryEndpoint())) {
  setEnabled(readSendFeedbackSetting());
  m_worker->moveToThread(&m_thread);
  // The manager is made and ends on the telemetry thread's side.
  connect(&m_thread, &QThread::finished, m_worker.get(), &detail::TelemetryWorker::shutdown, Qt::DirectConnection);
  m_thread.start(QThread::InheritPriority);
  connect(this, &ToviraTelemetry::message, m_worker.get(), &detail::TelemetryWorker::send, Qt::QueuedConnection);
  if (readSendFeedbackSetting())
    QMetaObject::invokeMethod(m_worker.get(), &detail::TelemetryWorker::preconnect, Qt::QueuedConnection);
}

// Waits 2 s at most. Qt aborts if a running QThread is destroyed, and the worker is freed from
// this thread, so the telemetry thread has to end first.
ToviraTelemetry::~ToviraTelemetry() {
  m_thread.quit();
  if (!m_thread.wait(1000)) {
    m_thread.terminate();
    m_thread.wait(1000);
  }
  m_messageLog.close();
  m_worker.reset();
}

// Writes the registry only when the stored choice differs; a missing value counts as off, so
// opting out then stores nothing. The folder is made here because post and getMachineId don't
// create it.
void ToviraTelemetry::setEnabled(bool optIn) {
  enabled = optIn;
  if (readSendFeedbackSetting() != optIn) {
    const char* wanted = optIn ? "1" : "0";
    win32::HKEY key = nullptr;
    if (win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, "Environment", &key) == 0) {
      // A failed write leaves the stored choice; this run follows the caller.
      win32::RegSetValueEx(key, kOptInValue, 0, win32::REG_SZ, reinterpret_cast<const win32::BYTE*>(wanted), 2);
      win32::RegCloseKey(key);
    }
  }
  if (optIn) QDir().mkpath(telemetryFolder());
}

// The returned id says that the message was queued, not delivered. The first call empties the log
// of the previous run; a failed open is remembered and not retried, and sending goes on without a
// log.
int ToviraTelemetry::post(const morvagroup::telemetrics::TelemetricsMessage& message) {
  if (!m_messageLog.isOpen() && !m_messageLogFailed) {
    m_messageLog.setFileName(telemetryFolder() + QStringLiteral("/solvane.message.log"));
    m_messageLogFailed = !m_messageLog.open(QIODevice::WriteOnly | QIODevice::Truncate);
  }
  if (m_messageLog.isOpen()) {
    google::protobuf::TextFormat::Printer printer;
    printer.SetExpandAny(true);
    std::string text;
    if (printer.PrintToString(message, &text)) {
      m_messageLog.write(text.data(), qint64(text.size()));
      m_messageLog.flush();
    }
  }
  QByteArray bytes(int(message.ByteSizeLong()), Qt::Uninitialized);
  message.SerializeToArray(bytes.data(), bytes.size());
  ++lastMessageId;
  emit this->message(lastMessageId, bytes);
  return lastMessageId;
}

// Splits the current time into whole seconds and the rest: 1700000000.25 s gives nanos 250000000,
// which stays below 10^9 and so fits an int32.
template <typename Event>
int ToviraTelemetry::pack(const Event& event) {
  morvagroup::telemetrics::TelemetricsMessage message;
  morvagroup::telemetrics::Event& wrapped = *message.add_events();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  wrapped.mutable_timestamp()->set_seconds(seconds.count());
  wrapped.mutable_timestamp()->set_nanos(int32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count()));
  wrapped.mutable_details()->PackFrom(event);
  return post(message);
}

// Sends m_sessionStart as it stands, so fillSessionStart has to run first; -1 means telemetry is
// off.
int ToviraTelemetry::sendSessionStart() { return enabled ? pack(m_sessionStart) : -1; }

int ToviraTelemetry::sendSessionEnd() { return enabled ? pack(m_sessionEnd) : -1; }

// Sends an empty event if nothing was filled in. The serialised copy must be taken before the
// reset drops the event. When telemetry is off, pending data stays where it is.
template <typename Event>
int ToviraTelemetry::sendScene(std::unique_ptr<Event>& pending, std::string& lastSent, int& sent) {
  if (!enabled) return -1;
  if (!pending) pending = std::make_unique<Event>();
  const int id = pack(*pending);
  lastSent = pending->SerializeAsString();
  ++sent;
  // Each scene's data starts empty.
  pending.reset();
  return id;
}

int ToviraTelemetry::sendSceneStart() { return sendScene(m_sceneStart, lastSentSceneStart, sentSceneStarts); }

int ToviraTelemetry::sendSceneSave() { return sendScene(m_sceneSave, lastSentSceneSave, sentSceneSaves); }

int ToviraTelemetry::sendSceneSave(const morvagroup::telemetrics::tovira::EventSceneSave& event) {
  if (!enabled) return -1;
  sceneSave() = event;
  return sendSceneSave();
}

int ToviraTelemetry::sendSceneEnd() { return sendScene(m_sceneEnd, lastSentSceneEnd, sentSceneEnds); }
