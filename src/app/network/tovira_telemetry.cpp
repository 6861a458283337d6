/*
 * Fetches the version and driver documents from the configuration server and reports what they
 * say. Both requests leave through request and come back through the manager's finished signal to
 * onFinished, which tells them apart by address. A version reply turns into signals at once, while
 * the driver document is stored for later calls of checkGpuDriver.
 */
#include "app/network/tovira_telemetry.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "app/network/configuration_server.h"
#include "app/network/update_check.h"
#include "zvdx/device/log_handler.h"

UpdateCheckDownloader::UpdateCheckDownloader(QObject* parent)
    : QObject(parent), manager(new QNetworkAccessManager(this)) {
  connect(manager, &QNetworkAccessManager::finished, this, &UpdateCheckDownloader::onFinished);
}

// Sends nothing when configurationServerUrl gives an empty address. The reply object is not kept
// here: onFinished receives and deletes it.
bool UpdateCheckDownloader::request(const QString& file) {
  const QUrl url = configurationServerUrl(m_serverAddress, file);
  if (url.isEmpty()) return false;
  QNetworkRequest request(url);
  // A redirect must not lead away from the checked address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  manager->get(request);
  return true;
}

bool UpdateCheckDownloader::requestDriverList() { return request(QStringLiteral("solvane/drivers.json")); }

void UpdateCheckDownloader::checkForUpdate() {
  if (request(QStringLiteral("solvane/version.json"))) return;
  emit checkNotSent(m_serverAddress.isEmpty()
                        ? QStringLiteral("no configuration server is set (ConfigurationServer in the group "
                                         "\"Network\" of solvane.ini)")
                        : QStringLiteral("the configuration server \"%1\" is no address that is asked")
                              .arg(m_serverAddress));
}

QJsonDocument readJsonReply(QNetworkReply* reply, const QString& name) {
  if (!reply) return {};
  // A 404 is let through to the parser; other errors end here with a null document.
  if (reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::ContentNotFoundError) {
    logWarning("[Version check Error] %s", reply->errorString().toUtf8().constData());
    return {};
  }
  return readJsonBody(reply->readAll(), name);
}

void UpdateCheckDownloader::onFinished(QNetworkReply* reply) {
  const QString url = reply->request().url().toString();
  if (url.endsWith(QLatin1String("version.json"))) {
    const VersionNotice notice =
        readVersionNotice(readJsonReply(reply, QStringLiteral("version.json")), m_runningVersion);
    // A reply that yields Nothing emits no signal at all; the other two kinds emit their own first
    // and versionChecked after it.
    if (notice.kind == VersionNotice::Available) emit updateAvailable(notice.version, notice.name, notice.url);
    if (notice.kind == VersionNotice::NotAvailable) emit updateNotAvailable();
    if (notice.kind != VersionNotice::Nothing) emit versionChecked();
  } else if (url.endsWith(QLatin1String("drivers.json"))) {
    driversDoc = readJsonReply(reply, QStringLiteral("drivers.json"));
    // Set even for a null document, so this flag says the answer is in, not that it is usable.
    driversReady = true;
  }
  // Deferred because the reply's own finished handling is still running.
  reply->deleteLater();
}

int UpdateCheckDownloader::checkGpuDriver(const QString& key, const QString& installed, QString& recommended,
                                          QString& latestChecked) const {
  const int result = driverCheckResult(driversDoc, m_runningVersion, key, installed, recommended, latestChecked);
  // Missing data is logged on every such call; the other results pass through unchanged.
  return result == kDriverNoData ? reportDriverCheckFailure(key, installed) : result;
}

int UpdateCheckDownloader::reportDriverCheckFailure(const QString& key, const QString& installed) const {
  // A null document is logged as the word "null", which sets it apart from an empty object.
  const QByteArray contents =
      driversDoc.isNull() ? QByteArrayLiteral("null") : driversDoc.toJson(QJsonDocument::Indented);
  logWarning("Failed driver check for %s %s with json contents: %s", key.toUtf8().constData(),
             installed.toUtf8().constData(), contents.constData());
  return kDriverNoData;
}
