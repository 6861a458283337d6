#pragma once
// Usage telemetry, frame statistics and the update checker. The version
// requests come with the update checks.
#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>
#include <QVersionNumber>

#include <cstdint>
#include <memory>
#include <string>

#include "telemetry/telemetry.pb.h"
#include "utils/core/char_string.h"
#include "utils/core/error_code.h"

class AppRenderer;
class QNetworkAccessManager;
class QNetworkReply;
namespace morvagroup::telemetrics {
class TelemetricsMessage;
}
namespace detail {
class TelemetryWorker;
}

// Where the messages go, from the group "Network" of "solvane.ini":
// "MetricsHost" (a host with an optional ":port", 443 without one; no
// default, and without it nothing is sent) and "TelemetryHashSeed" (the
// decimal XXH64 seed of "X-Content-Hash", 0 when unset). The hash lets the
// sink check that a body arrived whole; it does not tell who sent it.
struct TelemetryEndpoint {
  QString host;
  quint16 port = 443;
  quint64 hashSeed = 0;
};
TelemetryEndpoint readTelemetryEndpoint();
// "host[:port]" as the setting holds it; false for an empty or bad text.
bool parseMetricsHost(const QString& text, QString& host, quint16& port);

// The per-user opt-in MORVA_SOLVANE_SEND_FEEDBACK: on when it is a REG_SZ
// beginning with "1".
bool readSendFeedbackSetting();
// LOCALAPPDATA + "/MorvaGroup/telemetry", or the generic data folder in
// place of LOCALAPPDATA when that is unset; not checked to exist.
QString telemetryFolder();
// The computer's hardware UUID as the system's management shell prints it.
ZUtils::ErrorCode getWMISystemUUID(ZUtils::CharString& uuid);
// "sha256:" + Base64 of the SHA-256 of the hardware UUID, or else the UUID
// kept in the telemetry folder's "systemid" (made there when missing).
ZUtils::CharString getMachineId();
// The id that UUID text gives; empty when it is no UUID or the nil one.
QByteArray machineIdOfUuidText(const QByteArray& text);

// One CPUID answer. The query goes through one replaceable function.
struct CpuidResult {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
using CpuidFunction = CpuidResult (*)(uint32_t leaf);
CpuidResult cpuid(uint32_t leaf);
// Null puts the processor's own back.
void setCpuidFunction(CpuidFunction function);

// The release the session start reports: its version numbers, build number
// and source revision (a leading "x" is dropped).
struct TelemetryVersion {
  int major = 0, minor = 0, patch = 0;
  int build = 0;
  QString revision;
};

// Opt-in usage telemetry: the events the application fills, each sent as
// one message that is written to the local message log and posted from a
// thread of its own. While `enabled` is false nothing is written or sent.
class ToviraTelemetry : public QObject {
  Q_OBJECT

 public:
  ToviraTelemetry();
  ~ToviraTelemetry() override;
  ToviraTelemetry(const ToviraTelemetry&) = delete;
  ToviraTelemetry& operator=(const ToviraTelemetry&) = delete;

  // Stores the opt-in as the per-user value MORVA_SOLVANE_SEND_FEEDBACK,
  // "1" or "0", written only when it changes; turning it on makes the
  // telemetry folder.
  void setEnabled(bool optIn);

  // The user's opt-in.
  bool enabled = false;

  void setReleaseVersion(const TelemetryVersion& version) { m_version = version; }
  // Fills the session start from the renderer (null: no devices), the
  // outcome of start-up and its time.
  void fillSessionStart(AppRenderer* renderer, bool succeeded, float seconds);

  morvagroup::telemetrics::tovira::EventSessionStart& sessionStart() { return m_sessionStart; }
  morvagroup::telemetrics::tovira::EventSessionEnd& sessionEnd() { return m_sessionEnd; }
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
  morvagroup::telemetrics::tovira::EventSceneSave& sceneSave() {
    if (!m_sceneSave) m_sceneSave = std::make_unique<morvagroup::telemetrics::tovira::EventSceneSave>();
    return *m_sceneSave;
  }

  // Each posts its event and answers the message id, -1 while telemetry is
  // off. The three scene events start over empty after sending.
  int sendSessionStart();
  int sendSessionEnd();
  int sendSceneStart();
  int sendSceneEnd();
  int sendSceneSave();
  // The event becomes the pending scene save, then is sent.
  int sendSceneSave(const morvagroup::telemetrics::tovira::EventSceneSave& event);
  // Writes the log copy, serialises and hands the bytes to the worker.
  int post(const morvagroup::telemetrics::TelemetricsMessage& message);

  // The last scene event of each kind that was posted, serialised, and how
  // many were, for what looks back at them.
  std::string lastSentSceneStart, lastSentSceneEnd, lastSentSceneSave;
  int sentSceneStarts = 0, sentSceneEnds = 0, sentSceneSaves = 0;

  // The features used in this run (in the session end), made on first use
  // while telemetry is on; null while it is off and nothing was made.
  morvagroup::telemetrics::tovira::FeaturesUsed* featuresUsed() {
    return enabled ? m_sessionEnd.mutable_features() : nullptr;
  }
  const morvagroup::telemetrics::tovira::FeaturesUsed* featuresUsedRecord() const {
    return m_sessionEnd.has_features() ? &m_sessionEnd.features() : nullptr;
  }

  int lastMessageId = -1;

 signals:
  void message(int msgId, QByteArray data);

 private:
  template <typename Event>
  int pack(const Event& event);
  template <typename Event>
  int sendScene(std::unique_ptr<Event>& pending, std::string& lastSent, int& sent);

  std::unique_ptr<detail::TelemetryWorker> m_worker;
  QThread m_thread;
  QFile m_messageLog;
  bool m_messageLogFailed = false;
  TelemetryVersion m_version;
  morvagroup::telemetrics::tovira::EventSessionStart m_sessionStart;
  morvagroup::telemetrics::tovira::EventSessionEnd m_sessionEnd;
  std::unique_ptr<morvagroup::telemetrics::tovira::EventSceneStart> m_sceneStart;
  std::unique_ptr<morvagroup::telemetrics::tovira::EventSceneSave> m_sceneSave;
  std::unique_ptr<morvagroup::telemetrics::tovira::EventSceneEnd> m_sceneEnd;
};

// Frame times of the interactive renders between two scene starts.
class FrameTimeStats {
 public:
  FrameTimeStats() { reset(); }
  void reset();
  // One rendered frame: its time, the GPU memory in use (GiB) and the render
  // size.
  void addSample(int frameUs, float vramGiB, int width, int height);
  // The frame rates, the largest memory use and the dominant resolution.
  void fillSceneEnd(morvagroup::telemetrics::tovira::EventSceneEnd& event) const;

  float lastVram = 0.0f;
  float maxVram = 0.0f;
  int lastFrameUs = 0;
  int minFrameUs = 100000000;
  int maxFrameUs = 0;
  int64_t totalUs = 0;
  int count = 0;
  int windowUs = 0;
  QVector<int> window;
  QVector<int> medians;
  QMap<int64_t, int> resolutions;
};

// The update and driver checks against the configuration server: GETs of
// "/solvane/version.json" (asked by `checkForUpdate`) and
// "/solvane/drivers.json" (asked once at start-up), both through `manager`
// on the GUI thread. Without a server address nothing is asked. Each reply
// is handled once and nothing is retried.
class UpdateCheckDownloader : public QObject {
  Q_OBJECT

 public:
  explicit UpdateCheckDownloader(QObject* parent = nullptr);

  // The configuration server's address as the settings give it (may be empty).
  void setServerAddress(const QString& address) { m_serverAddress = address; }
  const QString& serverAddress() const { return m_serverAddress; }
  // The version both checks compare with: the running release's.
  void setRunningVersion(const QVersionNumber& version) { m_runningVersion = version; }
  const QVersionNumber& runningVersion() const { return m_runningVersion; }

  // A GET of the driver document; false when no request was sent (no
  // address, or one refused).
  bool requestDriverList();
  // A GET of the version document; its reply emits the signals below.
  // Without a server address (or with one refused) nothing is asked, and
  // checkNotSent says why.
  void checkForUpdate();
  // A reply of `manager`, told apart by the document its address ends with.
  void onFinished(QNetworkReply* reply);

  // The driver family `key` against the driver document with the installed
  // version: 0 supported, 1 below the minimum, 2 not supported, 3 newer than
  // the latest checked, 4 no data (logged by reportDriverCheckFailure).
  int checkGpuDriver(const QString& key, const QString& installed, QString& recommended,
                     QString& latestChecked) const;
  // Logs the failed check with the whole document; answers 4.
  int reportDriverCheckFailure(const QString& key, const QString& installed) const;

  QNetworkAccessManager* manager;  // child of this object
  // The driver document; null until it arrived or when it could not be read.
  QJsonDocument driversDoc;
  // Set once the driver reply was handled, whether or not it could be read.
  bool driversReady = false;

 signals:
  // After a version document that named a release, either way.
  void versionChecked();
  // A newer version: its number, display name and download page.
  void updateAvailable(const QVersionNumber& version, const QString& name, const QString& url);
  void updateNotAvailable();
  void checkNotSent(const QString& reason);

 private:
  bool request(const QString& file);

  QString m_serverAddress;
  QVersionNumber m_runningVersion;
};

// The body of a reply as JSON (null when the reply failed or is not JSON):
// an error other than 404 logs "[Version check Error] <error>"; a 404's page
// is read as the body, so it logs the parse error.
QJsonDocument readJsonReply(QNetworkReply* reply, const QString& name);
