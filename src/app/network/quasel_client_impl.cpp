#include "app/network/quasel_client_impl.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "app/network/json_unique_keys.h"
#include "zvdx/device/log_handler.h"

namespace {

// Where the service serves its browser page.
constexpr int kBrowserPort = 34650;

}  // namespace

bool QuaselClientImpl::checkUserInfo(QUrl* signInUrl) {
  if (signInUrl) *signInUrl = QUrl();
  return false;
}

int QuaselClientImpl::findPackage(const QString&) { return 0; }

bool QuaselClientImpl::importPackage(bool, const QString& packageId, unsigned revision,
                                     QuaselPackageInfo& info) {
  info = QuaselPackageInfo();
  ::logError(
      "Error: Importing Quasel package \"%s\" not possible - the asset-library service is not available "
      "(rev=%u)",
      packageId.toUtf8().constData(), revision);
  return false;
}

bool QuaselClientImpl::needsDownload(const QString&, unsigned, QuaselDownloadInfo& info) {
  info = QuaselDownloadInfo();
  return false;
}

void QuaselClientImpl::queueDownloads(const QVector<QuaselDownloadRequest>& packages) {
  if (!packages.isEmpty())
    ::logWarning("%d Quasel downloads not queued: the asset-library service is not available",
                 int(packages.size()));
}

// There is no service to wait for: the answer comes at once.
bool QuaselClientImpl::waitForConnection(int) { return false; }

QUrl QuaselClientImpl::browserUrl() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(kBrowserPort));
}

QUrl QuaselClientImpl::secureBrowserUrl() const {
  return QUrl(QStringLiteral("https://localhost:%1/").arg(kBrowserPort));
}

namespace {
int g_serviceRunningForTests = -1;
}

void setQuaselServiceRunningForTests(int running) { g_serviceRunningForTests = running; }

bool isQuaselServiceRunning() {
  if (g_serviceRunningForTests >= 0) return g_serviceRunningForTests != 0;
  // The default client knows no service process to look for.
  return false;
}

void parseQuaselPackageKey(const QString& key, QString* id, unsigned* revision) {
  const int colon = key.indexOf(QLatin1Char(':'));
  bool ok = false;
  const unsigned value = colon >= 0 ? key.mid(colon + 1).toUInt(&ok) : 0u;
  if (id) *id = colon >= 0 ? key.left(colon) : key;
  if (revision) *revision = ok ? value : 0u;
}

bool parseQuaselImportParameters(const QString& json, QuaselImportUserParameters& out) {
  out = QuaselImportUserParameters();
  const QByteArray text = json.toUtf8();
  if (!jsonKeysAreUnique(text.constData(), size_t(text.size()))) return false;
  const QJsonDocument document = QJsonDocument::fromJson(text);
  if (document.isNull() || document.isEmpty()) return false;
  const QJsonObject object = document.object();
  out.packageId = object.value(QLatin1String("id")).toString();
  const QJsonValue options = object.value(QLatin1String("options"));
  if (options.isObject()) {
    const QJsonObject o = options.toObject();
    const QJsonValue triplanar = o.value(QLatin1String("triplanarMapping"));
    if (triplanar.isBool()) out.triplanarMapping = triplanar.toBool();
    const QJsonValue scale = o.value(QLatin1String("realWorldScale"));
    if (scale.isBool()) out.realWorldScale = scale.toBool();
  }
  return !out.packageId.isEmpty();
}
