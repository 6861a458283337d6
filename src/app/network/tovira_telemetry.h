#pragma once
// Usage telemetry, frame statistics and the update checker as far as the
// application object builds and uses them: sending, the statistics' samples
// and the version requests come with the network services.
#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QVersionNumber>

#include <memory>
#include <string>

#include "telemetry/telemetry.pb.h"

class QNetworkAccessManager;
class QNetworkReply;

class ToviraTelemetry {
 public:
  ToviraTelemetry() = default;
  ToviraTelemetry(const ToviraTelemetry&) = delete;
  ToviraTelemetry& operator=(const ToviraTelemetry&) = delete;

  // Stores the opt-in as the per-user value MORVA_SOLVANE_SEND_FEEDBACK,
  // "1" or "0", written only when it changes.
  void setEnabled(bool optIn);

  // The user's opt-in.
  bool enabled = false;
  bool sceneBroken = false;

  // The open scene's end event, made on first use (only while telemetry is
  // on); null before.
  morvagroup::telemetrics::tovira::EventSceneEnd& sceneEnd() {
    if (!m_sceneEnd) m_sceneEnd = std::make_unique<morvagroup::telemetrics::tovira::EventSceneEnd>();
    return *m_sceneEnd;
  }
  const morvagroup::telemetrics::tovira::EventSceneEnd* sceneEndRecord() const { return m_sceneEnd.get(); }
  // The pending scene-start event, which the scene loader fills (the home
  // window its sample name first).
  morvagroup::telemetrics::tovira::EventSceneStart& sceneStart() {
    if (!m_sceneStart) m_sceneStart = std::make_unique<morvagroup::telemetrics::tovira::EventSceneStart>();
    return *m_sceneStart;
  }
  // Posting comes with the network services: here a sent event is kept
  // serialised as the last one of its kind and the pending one starts over.
  void sendSceneStart();
  void sendSceneEnd();
  void sendSceneSave(const morvagroup::telemetrics::tovira::EventSceneSave& event);
  std::string lastSentSceneStart, lastSentSceneEnd, lastSentSceneSave;
  int sentSceneStarts = 0, sentSceneEnds = 0, sentSceneSaves = 0;
  // The features used in the open scene, made on first use while telemetry
  // is on; null while it is off and nothing was made.
  morvagroup::telemetrics::tovira::FeaturesUsed* featuresUsed() {
    if (!m_featuresUsed && enabled) m_featuresUsed = std::make_unique<morvagroup::telemetrics::tovira::FeaturesUsed>();
    return enabled ? m_featuresUsed.get() : nullptr;
  }
  const morvagroup::telemetrics::tovira::FeaturesUsed* featuresUsedRecord() const { return m_featuresUsed.get(); }

 private:
  std::unique_ptr<morvagroup::telemetrics::tovira::EventSceneEnd> m_sceneEnd;
  std::unique_ptr<morvagroup::telemetrics::tovira::EventSceneStart> m_sceneStart;
  std::unique_ptr<morvagroup::telemetrics::tovira::FeaturesUsed> m_featuresUsed;
};

class FrameTimeStats {
 public:
  void reset() { sampleCount = 0; }
  void addSample(int64_t frameMicroseconds, double gpuMemoryGiB, int width, int height) { ++sampleCount; }

  int sampleCount = 0;
};

class UpdateCheckDownloader : public QObject {
  Q_OBJECT

 public:
  explicit UpdateCheckDownloader(QObject* parent = nullptr);

  // The configuration server's address as the settings give it (may be empty).
  void setServerAddress(const QString& address) { m_serverAddress = address; }
  const QString& serverAddress() const { return m_serverAddress; }

  // A GET of "drivers.json" from the configuration server; false when no
  // request was sent (no address, or one refused).
  bool requestDriverList();
  // The version file comes with the network services; nothing is asked yet.
  void checkForUpdate() {}
  // The reply of the driver-list request.
  void onFinished(QNetworkReply* reply);
  // Keeps a reply body as the driver list when it is a JSON object; whether
  // it was kept. A body of anything else leaves the list missing.
  bool takeDriverList(const QByteArray& body);

  QNetworkAccessManager* networkManager;  // child of this object
  QJsonDocument driverList;
  bool driverListArrived = false;

 signals:
  void versionChecked();
  // A newer version: its number, display name and download page.
  void updateAvailable(const QVersionNumber& version, const QString& name, const QString& url);
  void updateNotAvailable();

 private:
  QString m_serverAddress;
};

// The driver check against the downloaded list: 0 ok, 1 below minimum, 2
// not supported, 3 newer than the latest checked, 4 no data. The list's
// entries are read by the network services; until then there is no data.
int checkGpuDriver(const UpdateCheckDownloader& downloader, const char* entryName, const char* installedVersion,
                   QString& recommendedVersion, QString& secondValue);
