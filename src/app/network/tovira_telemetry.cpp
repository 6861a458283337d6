#include "app/network/tovira_telemetry.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "app/network/configuration_server.h"
#include "app/network/driver_list.h"
#include "platform/win32/win32_registry.h"

void ToviraTelemetry::setEnabled(bool optIn) {
  const char* wanted = optIn ? "1" : "0";
  win32::HKEY key = nullptr;
  if (win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, "Environment", &key) == 0) {
    win32::BYTE buffer[256];
    win32::DWORD size = sizeof buffer;
    win32::DWORD type = 0;
    const bool same = win32::RegQueryValueEx(key, "MORVA_SOLVANE_SEND_FEEDBACK", nullptr, &type, buffer, &size) ==
                          0 &&
                      type == win32::REG_SZ && size >= 1 && buffer[0] == wanted[0] && (size == 1 || buffer[1] == 0);
    if (!same)
      win32::RegSetValueEx(key, "MORVA_SOLVANE_SEND_FEEDBACK", 0, win32::REG_SZ,
                           reinterpret_cast<const win32::BYTE*>(wanted), 2);
    win32::RegCloseKey(key);
  }
  enabled = optIn;
  // The local telemetry folder comes with sending.
}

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

void ToviraTelemetry::sendSceneStart() {
  if (!enabled) return;
  lastSentSceneStart = sceneStart().SerializeAsString();
  ++sentSceneStarts;
  m_sceneStart.reset();
}

void ToviraTelemetry::sendSceneSave(const morvagroup::telemetrics::tovira::EventSceneSave& event) {
  if (!enabled) return;
  lastSentSceneSave = event.SerializeAsString();
  ++sentSceneSaves;
}

void ToviraTelemetry::sendSceneEnd() {
  if (!enabled) return;
  lastSentSceneEnd = sceneEnd().SerializeAsString();
  ++sentSceneEnds;
  m_sceneEnd.reset();
}
