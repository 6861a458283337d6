#pragma once
// A small scene and a package material for tests, and an asset-library
// client for tests: serves packages from the test's files,
// says which must be downloaded and how their downloads go, and counts what
// it is asked.
#include <QString>

#include <functional>
#include <map>
#include <vector>

#include "app/network/quasel_client_impl.h"

namespace apptest {

// A box from (-2, -2, 1) to (2, 6, 5) under one node.
inline const char* kBoxScene =
    "GeomStaticMesh \"mesh_box\" {\n"
    "  vertices = vectors [ -2 -2 1 2 -2 1 2 6 1 -2 6 1 -2 -2 5 2 -2 5 2 6 5 -2 6 5 ];\n"
    "  faces = ints [ 0 1 2 0 2 3 4 5 6 4 6 7 0 1 5 0 5 4 2 3 7 2 7 6 ];\n"
    "}\n"
    "Node \"node_box\" {\n"
    "  scene_name = strings [ \"Box\" \"scene/Box\" ];\n"
    "  transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0);\n"
    "  geometry = ref \"mesh_box\";\n"
    "}\n";

// One single-BRDF material in the layout of the asset library's files.
inline const char* kOakMaterial =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zvmat>\n"
    " <Asset renderer=\"zorv\" url=\"/OakBRDF\" type=\"\" layout=\"\">\n  <plugin>\n"
    "   <zorvplugin name=\"BRDFZorvMtl\" type=\"\" version=\"15\">\n    <parameters>\n"
    "     <parameter handler=\"default\" name=\"diffuse\" listType=\"none\" type=\"color\"><value><x>0.6</x>"
    "<y>0.4</y><z>0.2</z></value></parameter>\n"
    "    </parameters>\n   </zorvplugin>\n  </plugin>\n </Asset>\n"
    " <Asset renderer=\"zorv\" url=\"/Oak\" type=\"\" layout=\"\">\n  <plugin>\n"
    "   <zorvplugin name=\"MtlSingleBRDF\" type=\"\" version=\"15\">\n    <parameters>\n"
    "     <parameter handler=\"default\" name=\"brdf\" listType=\"none\" "
    "type=\"plugin\"><value>/OakBRDF</value>"
    "</parameter>\n"
    "     <parameter handler=\"default\" name=\"scene_name\" type=\"list\" listType=\"string\"><value><list>"
    "<entry>Oak</entry></list></value></parameter>\n"
    "    </parameters>\n   </zorvplugin>\n  </plugin>\n </Asset>\n"
    "</zvmat>\n";

class TestQuaselClient : public QuaselClient {
 public:
  // How a queued download goes on each refresh.
  enum Download { kCompletes, kFails, kNeverEnds };

  std::map<QString, QuaselImportResult> packages;
  std::map<QString, int> states;
  // Packages that must be downloaded, with their sizes and outcomes.
  std::map<QString, int64_t> missing;
  std::map<QString, Download> downloads;
  bool signedIn = true;
  QString signInUrl;
  int imports = 0;
  QString lastImportedId;
  std::map<QString, unsigned> importedRevisions;
  int queued = 0;
  int refreshes = 0;
  // A download loop that never stops would hang the test: after this many
  // refreshes every download completes.
  int refreshesBeforeAllComplete = 50;
  // The refresh at which a failing download reports its failure.
  int failsAtRefresh = 1;
  // Called inside each question about a download and each import.
  std::function<void(const QString& id)> onAsk, onImport;
  // Whether the service answers, and each wait for it asked, in milliseconds.
  bool connects = false;
  std::vector<int> connectionWaits;

  QString browserUrl() const override { return QStringLiteral("http://localhost:30305/?importer_id=test"); }
  QString secureBrowserUrl() const override { return QStringLiteral("https://localhost:30306/?importer_id=test"); }
  void updateImporter(QString name) override { importerName = name; }
  QString importerName = QStringLiteral("empty");

  bool waitForConnection(int milliseconds) override {
    connectionWaits.push_back(milliseconds);
    return connects;
  }

  int findPackage(const QString& id) override {
    const auto it = states.find(id);
    return it == states.end() ? 0 : it->second;
  }
  bool importPackage(bool, const QString& id, unsigned revision, QuaselImportResult& info) override {
    ++imports;
    lastImportedId = id;
    importedRevisions[id] = revision;
    if (onImport) onImport(id);
    const auto it = packages.find(id);
    if (it == packages.end()) return refuseQuaselImport(id, 0, info);
    info = it->second;
    return true;
  }
  bool checkUserInfo(QString& address) override {
    if (!signedIn) address = signInUrl;
    return signedIn;
  }
  bool getDownloadInfo(const QString& id, unsigned, QuaselDownloadInfo& info) override {
    info = QuaselDownloadInfo();
    if (onAsk) onAsk(id);
    const auto it = missing.find(id);
    if (it == missing.end()) return false;
    info.size = it->second;
    return true;
  }
  bool queueDownloads(QList<QuaselDownloadInfo>& list) override {
    queued += int(list.size());
    return true;
  }
  void refreshState(QList<QuaselDownloadInfo>& list) override {
    ++refreshes;
    for (QuaselDownloadInfo& info : list) {
      const auto it = downloads.find(info.packageId);
      const Download how = it == downloads.end() ? kCompletes : it->second;
      if (how == kCompletes || refreshes >= refreshesBeforeAllComplete) {
        info.downloaded = info.size;
        info.failed = false;
        info.error.clear();
      } else if (how == kFails && refreshes >= failsAtRefresh) {
        info.failed = true;
        info.error = QStringLiteral("Unable to download");
      }
    }
  }
};

}  // namespace apptest
