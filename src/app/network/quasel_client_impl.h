#pragma once
// The asset-library client: the interface the application talks to, and the
// client of the agent that runs on this machine. It finds the agent's
// process, keeps a gRPC connection to it on a worker thread (reconnecting on
// its own), registers the application as an importer and hands the agent's
// import requests to the application as `requestImport`. The gRPC and
// protobuf types stay in the implementation's units.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QThread;

// What an import request asks for.
struct QuaselImportUserParameters {
  QString packageId;
  unsigned revision = 0;  // 0: the package's current revision
  bool triplanarMapping = false;
  bool realWorldScale = false;
};
Q_DECLARE_METATYPE(QuaselImportUserParameters)

// What the client's import gives back about a package.
struct QuaselImportResult {
  // The package kind of a material package (`findPackage` answers kinds).
  static constexpr int kMaterial = 4;

  std::string key;  // id ":" revision
  std::string name;
  // The material asset document (`.zvmat` text), with the package's paths
  // made absolute.
  std::string materialAsset;
  std::string searchPaths;  // the asset folders, ';'-separated
  int kind = 0;
  float origin[3] = {0.0f, 0.0f, 0.0f};  // the placement's origin, also the pivot
  // A texture package's real-world size; 0 when the agent gives none.
  float widthCm = 0.0f;
  float heightCm = 0.0f;
  bool wall = false;     // tagged "Wall"
  bool ceiling = false;  // tagged "Ceiling"
};

// A package's download as the client tracks it.
struct QuaselDownloadInfo {
  QString packageId;
  QString name;   // shown in the download dialog
  QString error;  // why the download failed; empty while nothing did
  unsigned revision = 0;
  int64_t size = 0;
  int64_t downloaded = 0;
  int recordIndex = -1;
  bool failed = false;  // the download gave up; it never completes
  bool complete() const { return downloaded >= size; }
  // The package key, id ":" revision.
  QString key() const { return packageId + QLatin1Char(':') + QString::number(revision); }
};

// One package to download.
struct QuaselDownloadRequest {
  QString packageId;
  unsigned revision = 0;
  int recordIndex = -1;
};

// Where the agent answers. It is a local service: the defaults are its
// addresses; tests give their own ports on 127.0.0.1.
struct QuaselEndpoints {
  std::string grpcTarget = "127.0.0.1:30305";
  QString userInfoHost = QStringLiteral("127.0.0.1");
  int userInfoPort = 30305;
  QString userInfoPath = QStringLiteral("/api/v1/userinfo");
  QString browserAddress = QStringLiteral("http://localhost:30305");
  QString secureBrowserAddress = QStringLiteral("https://localhost:30306");
};

// The time limits, in milliseconds. Tests shorten them.
struct QuaselTimings {
  int connectAttempt = 1000;  // one wait for the channel in the worker
  // The pause after a failed wait, doubled after each failure up to the
  // longest; a connection starts it again from the first.
  int retryFirst = 1000;
  int retryLongest = 120000;
  int queueWait = 200;        // one wait for a stream event
  int userInfo = 5000;
  int applicationState = 30000;
  int updateImporter = 1000;
};

struct QuaselClientSettings {
  QuaselEndpoints endpoints;
  QuaselTimings timings;
  // The release's version numbers, announced to the agent and shown in the
  // browser page's address.
  int versionMajor = 0;
  int versionMinor = 0;
  int versionPatch = 0;
  // The sign-in service's origins (scheme, host and optional port). Without
  // them no answer of the user-information check becomes a sign-in address.
  QStringList signInOrigins;
};

class QuaselClient : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The browser page over HTTP and over HTTPS on the loopback interface.
  virtual QString browserUrl() const = 0;
  virtual QString secureBrowserUrl() const = 0;
  // True when a user is signed in; otherwise `signInAddress` may be given.
  virtual bool checkUserInfo(QString& signInAddress) = 0;
  // Waits at most that long (negative: looks once) for the connection to the
  // agent; whether there is one.
  virtual bool waitForConnection(int milliseconds) = 0;
  // Tells the agent the importer's (the current scene's) name.
  virtual void updateImporter(QString name) = 0;
  // The package's kind, 0 to 4; QuaselImportResult::kMaterial for a
  // material package.
  virtual int findPackage(const QString& packageId) = 0;
  // With `announce` the agent is told of the import first. Revision 0: the
  // current one. False on failure, with the reason in the log.
  virtual bool importPackage(bool announce, const QString& packageId, unsigned revision,
                             QuaselImportResult& result) = 0;
  // Fills the download record; true when the package must be downloaded.
  virtual bool getDownloadInfo(const QString& packageId, unsigned revision, QuaselDownloadInfo& info) = 0;
  // Asks the agent to download every package of the list; true when none
  // was refused. Each refused record gets its reason in `error`.
  virtual bool queueDownloads(QList<QuaselDownloadInfo>& packages) = 0;
  // For each package of the list, its downloaded bytes and whether its
  // download failed.
  virtual void refreshState(QList<QuaselDownloadInfo>& packages) = 0;

 signals:
  void subscribe();
  // Emitted on the client's thread, queued there by the worker.
  void requestImport(QuaselImportUserParameters importParams);
};

namespace detail {
class QuaselAsyncWorker;
struct QuaselConnection;
}  // namespace detail
namespace content::v1beta2 {
class WaitForAvailabilityStatusChangeResponse;
}

class QuaselClientImpl : public QuaselClient {
  Q_OBJECT

 public:
  explicit QuaselClientImpl(QuaselClientSettings settings = {}, QObject* parent = nullptr);
  // Joins the worker, which notices the request within one wait.
  ~QuaselClientImpl() override;

  QString browserUrl() const override;
  QString secureBrowserUrl() const override;
  bool checkUserInfo(QString& signInAddress) override;
  bool waitForConnection(int milliseconds) override;
  void updateImporter(QString name) override;
  int findPackage(const QString& packageId) override;
  bool importPackage(bool announce, const QString& packageId, unsigned revision,
                     QuaselImportResult& result) override;
  bool getDownloadInfo(const QString& packageId, unsigned revision, QuaselDownloadInfo& info) override;
  bool queueDownloads(QList<QuaselDownloadInfo>& packages) override;
  void refreshState(QList<QuaselDownloadInfo>& packages) override;

  QString importerName() const;
  // A random UUID without braces, fixed for the client's life.
  QByteArray importerId() const { return m_importerId; }

  // An import this client announces to the agent comes back on the import
  // stream: announcing it makes the client swallow that one echo, and
  // withdrawing (the announcement failed) forgets it.
  void announceSelfImport(const std::string& packageId);
  void withdrawSelfImport();
  bool selfImportPending() const;

  // Failed attempts of the worker's current wait for the channel.
  int failedConnectionAttempts() const { return m_failedAttempts.load(); }

 private:
  friend class detail::QuaselAsyncWorker;

  // The worker's test of one import response's package id: true (and the
  // announcement cleared) when it is the echo of the announced import.
  bool takeSelfImportEcho(const std::string& packageId);
  // The worker hands an import request over; the client's thread emits it.
  void queueImportRequest(const QuaselImportUserParameters& params);
  Q_INVOKABLE void emitImportRequests();
  QString browserPageQuery() const;
  bool importDownloadedPackage(const QString& packageId, unsigned revision, QuaselImportResult& result);
  // The non-empty tokens become the agent's absolute paths; false when the
  // agent answered no path, or fewer than the tokens.
  bool resolveFilePaths(const std::string& packageId, unsigned revision, std::vector<std::string>& tokens);
  // On a download thread: asks for one record's download.
  void downloadPackage(QList<QuaselDownloadInfo>& packages, int index);
  // On the worker thread: a package's download ended, or failed.
  void onAvailabilityChanged(const content::v1beta2::WaitForAvailabilityStatusChangeResponse& response);

  const QuaselClientSettings m_settings;
  std::unique_ptr<detail::QuaselConnection> m_connection;
  QThread* m_workerThread = nullptr;
  detail::QuaselAsyncWorker* m_worker = nullptr;
  // The flag and the key change together: the main thread announces and
  // withdraws while the worker compares and clears.
  mutable std::mutex m_selfImportMutex;
  bool m_selfImportPending = false;
  std::string m_selfImportKey;
  // The worker reads the name whenever it builds its request.
  mutable std::mutex m_importerNameMutex;
  QString m_importerName;
  QByteArray m_importerId;
  QNetworkAccessManager* m_networkManager = nullptr;
  bool m_debugMaterialAsset = false;
  std::atomic<int> m_failedAttempts{0};
  // Held by the worker's loop while it runs: the destructor takes it after
  // the thread's end, so that every touch of the loop happens before.
  std::mutex m_runMutex;
  // Downloads the agent accepted, and failed ones until `refreshState`
  // hands their reason over.
  std::mutex m_downloadMutex;
  QList<QuaselDownloadInfo> m_downloadsInProgress;
  QList<QuaselDownloadInfo> m_downloadsFinished;
  std::mutex m_importRequestsMutex;
  QList<QuaselImportUserParameters> m_importRequests;
};

// The answer to an import that no agent can serve: an empty result, the
// reason logged, false.
bool refuseQuaselImport(const QString& packageId, unsigned revision, QuaselImportResult& result);

// Whether the agent's process ("qsagent.exe", in any case) runs here.
bool isQuaselServiceRunning();
// Tests decide the answer: 1 running, 0 not, -1 ask the process list.
void setQuaselServiceRunningForTests(int running);

// A package key "id:revision" into its id and revision. Only a key of
// exactly two parts has a revision (0 when the second is no unsigned
// number); any other key is the id whole, with revision 0.
void parseQuaselPackageKey(const QString& key, QString* id, unsigned* revision);

// An import request's JSON: "id" (a string) and the object "options" with
// the booleans "triplanarMapping" and "realWorldScale"; anything else is
// ignored. True when the id is not empty; a text whose objects name a key
// twice is refused.
bool parseQuaselImportParameters(const QString& json, QuaselImportUserParameters& out);

// Whether the body of a refused user-information answer is an address of
// the sign-in service: it must parse as a URL without user information whose
// scheme, host and port are those of one of the origins.
bool isQuaselSignInAddress(const QString& body, const QStringList& origins);

// The sign-in origins of "solvane.ini": "SignInOrigin1" and "SignInOrigin2"
// in the group "Network", without defaults.
QStringList readQuaselSignInOrigins();
