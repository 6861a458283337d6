#pragma once
// The asset-library client: the interface the application talks to, and the
// default client, which finds no local service: it never connects, every
// package is unavailable and every import fails with a logged reason. A
// client that speaks to the service, and the tests' clients, derive from
// QuaselClientImpl.
#include <QMetaType>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>

#include <string>

// What an import request asks for.
struct QuaselImportUserParameters {
  QString packageId;
  unsigned revision = 0;  // 0: the revision of the package's key
  bool triplanarMapping = false;
  bool realWorldScale = false;
};
Q_DECLARE_METATYPE(QuaselImportUserParameters)

// What the client's import gives back about a package.
struct QuaselPackageInfo {
  static constexpr int kMaterial = 4;

  std::string key;  // id ":" revision
  std::string name;
  std::string materialFile;
  std::string assetFolders;  // ';'-separated
  int kind = 0;
  float pivot[3] = {0.0f, 0.0f, 0.0f};
  bool wall = false;               // tagged "Wall"
  bool ceiling = false;            // tagged "Ceiling"
  int importerValues[2] = {0, 0};  // handed on to the scene's import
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
};

// One package to download.
struct QuaselDownloadRequest {
  QString packageId;
  unsigned revision = 0;
  int recordIndex = -1;
};

class QuaselClient : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  void subscribe();
  // Emitted on the client's worker thread; the application takes it
  // through a queued connection.
  void requestImport(QuaselImportUserParameters importParams);
};

class QuaselClientImpl : public QuaselClient {
  Q_OBJECT

 public:
  static constexpr int kAvailable = 4;

  explicit QuaselClientImpl(QObject* parent = nullptr) : QuaselClient(parent) {}

  // Tells the service the importer and the current scene's name.
  virtual void updateImporter(const QString& sceneName) { importerSceneName = sceneName; }
  QString importerSceneName;
  // True when signed in; otherwise `signInUrl` may be given.
  virtual bool checkUserInfo(QUrl* signInUrl);
  // The package's availability state; kAvailable when it can be imported.
  virtual int findPackage(const QString& packageId);
  // With requestImport the service's import request goes first. Revision 0:
  // the current one. False on failure, with the reason in the log.
  virtual bool importPackage(bool requestImport, const QString& packageId, unsigned revision,
                             QuaselPackageInfo& info);
  virtual bool needsDownload(const QString& packageId, unsigned revision, QuaselDownloadInfo& info);
  virtual void queueDownloads(const QVector<QuaselDownloadRequest>& packages);
  // The service's state and, for each package of the list, its downloaded
  // bytes and whether its download failed.
  virtual void refreshState(QList<QuaselDownloadInfo>& packages) {}
  // Waits at most that long for the connection to the local service;
  // whether there is one.
  virtual bool waitForConnection(int milliseconds);
  // The browser page on the loopback interface.
  virtual QUrl browserUrl() const;
  virtual QUrl secureBrowserUrl() const;
};

// Whether the asset-library service runs on this machine.
bool isQuaselServiceRunning();
// Tests decide the answer: 1 running, 0 not, -1 ask the process list.
void setQuaselServiceRunningForTests(int running);

// A package key "id:revision" into its id and revision; without a revision
// part the whole text is the id and the revision 0.
void parseQuaselPackageKey(const QString& key, QString* id, unsigned* revision);

// An import request's JSON: "id" (a string) and the object "options" with
// the booleans "triplanarMapping" and "realWorldScale"; anything else is
// ignored. True when the id is not empty; a text whose objects name a key
// twice is refused.
bool parseQuaselImportParameters(const QString& json, QuaselImportUserParameters& out);
