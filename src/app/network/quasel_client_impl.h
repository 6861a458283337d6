#pragma once
// The asset-library client as far as start-up builds it: the import request
// it raises, and the package import, which fails until the connection to the
// local service comes with the network services.
#include <QMetaType>
#include <QObject>
#include <QString>

#include <string>

struct QuaselImportUserParameters {
  QString packageId;
};
Q_DECLARE_METATYPE(QuaselImportUserParameters)

// What an import gives back.
struct QuaselImportResult {
  std::string key;  // id ":" revision
  std::string name;
  std::string materialAsset;
  std::string searchPaths;
  int kind = 0;
};

class QuaselClientImpl : public QObject {
  Q_OBJECT

 public:
  explicit QuaselClientImpl(QObject* parent = nullptr) : QObject(parent) {}

  // Revision 0: the current one. Logs an error and answers false: there is no
  // service to import from.
  bool importPackage(bool announce, const QString& packageId, unsigned revision, QuaselImportResult& result);
  // Tells the service the current scene's name; kept until the service exists.
  void updateImporter(const QString& sceneName) { importerSceneName = sceneName; }
  QString importerSceneName;

 signals:
  void requestImport(QuaselImportUserParameters parameters);
};
