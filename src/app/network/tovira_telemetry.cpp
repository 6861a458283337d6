#include "app/network/tovira_telemetry.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "app/network/configuration_server.h"
#include "app/network/driver_list.h"

UpdateCheckDownloader::UpdateCheckDownloader(QObject* parent)
    : QObject(parent), networkManager(new QNetworkAccessManager(this)) {
  connect(networkManager, &QNetworkAccessManager::finished, this, &UpdateCheckDownloader::onFinished);
}

bool UpdateCheckDownloader::requestDriverList() {
  const QUrl url = configurationServerUrl(m_serverAddress, QStringLiteral("drivers.json"));
  if (url.isEmpty()) return false;
  QNetworkRequest request(url);
  // A redirect must not lead away from the checked address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  networkManager->get(request);
  return true;
}

void UpdateCheckDownloader::onFinished(QNetworkReply* reply) {
  reply->deleteLater();
  if (reply->error() != QNetworkReply::NoError) return;
  takeDriverList(reply->readAll());
}

bool UpdateCheckDownloader::takeDriverList(const QByteArray& body) {
  if (!parseDriverList(body, driverList)) return false;
  driverListArrived = true;
  return true;
}

int checkGpuDriver(const UpdateCheckDownloader& downloader, const char* entryName, const char* installedVersion,
                   QString& recommendedVersion, QString& secondValue) {
  recommendedVersion.clear();
  secondValue.clear();
  return 4;
}

