// The asset library's commands: the import request and its refusal during
// live link, importing a package once per asset key with wall and ceiling
// assets turned the right way, the availability query, the browser address
// and its telemetry, and the check whether a live-link host program runs.
#include <QCoreApplication>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <memory>
#include <utility>

#include "app/network/quasel_client_impl.h"
#include "app/network/tovira_telemetry.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "app/shell/version_info.h"
#include "telemetry/telemetry.pb.h"

namespace {

ZUtils::Vector negated(const ZUtils::Vector& v) { return ZUtils::Vector(-v.x, -v.y, -v.z); }

}  // namespace

void ToviraApp::setQuaselClient(std::unique_ptr<QuaselClient> client) {
  m_quaselClient = std::move(client);
  if (m_quaselClient)
    connect(m_quaselClient.get(), &QuaselClient::requestImport, this, &ToviraApp::onImportQuaselPackage,
            Qt::QueuedConnection);
}

QuaselClient* ToviraApp::quaselClientInUse() {
  if (!m_quaselClient) {
    QuaselClientSettings quasel;
    quasel.versionMajor = versionMajor();
    quasel.versionMinor = versionMinor();
    quasel.versionPatch = versionPatch();
    quasel.signInOrigins = readQuaselSignInOrigins();
    setQuaselClient(std::make_unique<QuaselClientImpl>(std::move(quasel)));
  }
  return m_quaselClient.get();
}

void ToviraApp::onImportQuaselPackage(QuaselImportUserParameters params) {
  const int liveLink = liveLinkState().state;
  if (liveLink == 2 || liveLink == 3) {
    if (!startedFromConsoleWrapper)
      toviraMessage(mainWindowWidget(), QStringLiteral("Quasel import forbidden"),
                    QStringLiteral("Importing Quasel assets is not possible while in Live Link"),
                    QMessageBox::Ok, kMessageWarning);
    return;
  }
  if (!importQuaselPackage(params, unplacedTransform(), true, false, nullptr, false) &&
      !startedFromConsoleWrapper)
    toviraMessage(
        mainWindowWidget(), QStringLiteral("Failed to import Quasel asset"),
        QStringLiteral("Failed to import Quasel asset!\nLook for more information in the log.\n\n") +
            QStringLiteral("ID: ") + params.packageId,
        QMessageBox::Ok, kMessageWarning);
}

bool ToviraApp::importQuaselPackage(const QuaselImportUserParameters& params,
                                    const ZUtils::Transform& placement, bool isNewImport, bool deferFinish,
                                    ImportRecord* replayRecord, bool requestImport) {
  const QString keyId = params.packageId + (params.triplanarMapping ? QStringLiteral("T") : QString());
  const auto known = quaselMaterials.constFind(keyId);
  if (known != quaselMaterials.constEnd() && known.value() != zvdx::kInvalidMaterialIndex) return true;

  QuaselImportResult info;
  if (!quaselClientInUse()->importPackage(requestImport, params.packageId, params.revision, info))
    return false;

  ZUtils::Transform corrected = placement;
  if (isPlacement(placement)) {
    ZUtils::Vector* c = corrected.m.c;
    const ZUtils::Vector* given = placement.m.c;
    if (info.ceiling) {
      // Upside down: half a turn about the local x axis.
      c[1] = negated(given[1]);
      c[2] = negated(given[2]);
    } else if (info.wall) {
      // Against the wall: a quarter turn about local x, then half a turn about local z.
      c[0] = negated(given[0]);
      c[1] = negated(given[2]);
      c[2] = negated(given[1]);
    }
  }
  const bool appended = appendQuaselAsset(params, info, &corrected, isNewImport, deferFinish, replayRecord);
  // The project keeps the placement as it was asked for.
  if (appended && isNewImport && !importedScenes.empty()) importedScenes.back().placement = placement;
  return appended;
}

bool ToviraApp::isQuaselItemAvailable(QString packageId) {
  return m_quaselClient && m_quaselClient->findPackage(packageId) == QuaselImportResult::kMaterial;
}

QUrl ToviraApp::quaselBrowserUrl() {
  if (!m_quaselClient) return QUrl();
  const QCoreApplication* application = QCoreApplication::instance();
  const bool plain = application && application->property("quasel_cert_exception_failed").toBool();
  return QUrl(plain ? m_quaselClient->browserUrl() : m_quaselClient->secureBrowserUrl());
}

void ToviraApp::onQuaselBrowser(Qt::DockWidgetArea area) {
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed()) {
    features->set_quasel_browser_used(true);
    features->set_quasel_browser_area(uint32_t(area));
  }
}

bool ToviraApp::isHostApplicationRunning() {
  // The command server calls this on its own thread: one atomic read. No
  // host program runs under its own name here; the connected host is the
  // host application.
  const int state = std::atomic_ref<int>(m_liveLink.state).load(std::memory_order_acquire);
  return state == 2 || state == 3;
}
