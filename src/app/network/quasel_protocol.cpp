/*
 * Turns plain application values into the agent's messages and the agent's messages back into
 * plain values, with no connection involved. The import request goes out first; each response to
 * it is then either accepted as import parameters or answered with nothing, while the application
 * state feeds the log lines and the version test. The only state kept between calls is the
 * custom-asset switch, which is fixed at its first use.
 */
#include "app/network/quasel_protocol.h"

#include <QUuid>

#include <cstdlib>

namespace cv = content::v1beta2;

cv::WaitForImportRequest quaselWaitForImportRequest(const QuaselImporterIdentity& importer,
                                                    const QuaselClientSettings& settings, bool customAssets) {
  cv::WaitForImportRequest request;
  cv::ImporterInfo* info = request.mutable_importer();
  info->set_name(importer.name.toStdString());
  info->set_importer_id(importer.id.toStdString());
  info->set_process_id(importer.processId);
  // The parts are joined without padding: 3, 1 and 4 give "3.1.4".
  const std::string version = QStringLiteral("%1.%2.%3")
                                  .arg(settings.versionMajor)
                                  .arg(settings.versionMinor)
                                  .arg(settings.versionPatch)
                                  .toStdString();
  // Plugin and host are the same program here, so both get one name and version. The pointers
  // belong to the request and need no deletion.
  for (cv::SoftwareInfo* software : {request.mutable_plugin(), request.mutable_host()}) {
    software->set_name("Solvane");
    software->set_version(version);
  }
  request.mutable_supported_import_options()->set_triplanar_mapping(true);
  request.mutable_supported_import_options()->set_real_world_scale(false);
  cv::SupportedFeatures* features = request.mutable_supported_features();
  features->set_materials(true);
  features->set_ies_lights(true);
  features->set_custom_assets(customAssets);
  return request;
}

bool quaselCustomAssetsFrom(const char* value) {
  if (!value) return false;
  bool ok = false;
  // The whole text must be a number: "1" and "-2" switch the feature on, while "0", "", "1x" and a
  // value too large for long long leave it off.
  const long long number = QByteArray(value).toLongLong(&ok, 10);
  return ok && number != 0;
}

bool quaselCustomAssetsEnabled() {
  // Later changes to the environment have no effect, as the initializer runs once.
  static const bool enabled = quaselCustomAssetsFrom(std::getenv("ZVDX_QUASEL_CUSTOM_ASSET"));
  return enabled;
}

std::optional<QuaselImportUserParameters> quaselImportRequestOf(const cv::WaitForImportResponse& response,
                                                                uint32_t processId) {
  // A response without an importer reads as process id 0, so it is refused for a non-zero process
  // id.
  if (response.importer().process_id() != processId) return std::nullopt;
  const QString id = QString::fromStdString(response.package_id());
  // Qt's reader stops after the last group: anything more is no UUID.
  const QUuid uuid = QUuid::fromString(id);
  // QUuid prints lower-case digits, so the id is lowered before comparing and upper-case ids still
  // match.
  const QString canonical = id.toLower();
  if (uuid.isNull() || (uuid.toString(QUuid::WithoutBraces) != canonical && uuid.toString() != canonical))
    return std::nullopt;
  QuaselImportUserParameters params;
  // The id keeps the sender's case and braces; it is not normalized.
  params.packageId = id;
  params.revision = 0;
  params.triplanarMapping = response.options().triplanar_mapping();
  params.realWorldScale = response.options().real_world_scale();
  return params;
}

QStringList quaselApplicationStateLines(const cv::GetApplicationStateResponse& response) {
  const cv::ApplicationState& state = response.current_state();
  // Stays in place for any state the switch does not list.
  const char* running = "unknown";
  switch (state.running_state_info().running_state()) {
    case cv::RunningStateInfo::RUNNING_STATE_INITIALIZING: running = "initializing"; break;
    case cv::RunningStateInfo::RUNNING_STATE_RUNNING: running = "running"; break;
    case cv::RunningStateInfo::RUNNING_STATE_STOPPING: running = "stopping"; break;
    default: break;
  }
  auto text = [](const std::string& s) { return QString::fromStdString(s); };
  const cv::VersionInfo& version = state.version_info();
  const cv::ConfigurationInfo& configuration = state.configuration_info();
  // The three version texts go into one arg() call, which replaces in a single pass, so a "%2"
  // inside a value is not expanded again.
  return {QStringLiteral("Connected to local Quasel service:"),
          QStringLiteral("  state:     %1").arg(QLatin1String(running)),
          QStringLiteral("  services:  %1")
              .arg(state.connection_info().online() ? QStringLiteral("online") : QStringLiteral("offline")),
          QStringLiteral("  version:   %1 build %2 (latest is %3)")
              .arg(text(version.current_version()), text(version.build_number()), text(version.latest_version())),
          QStringLiteral("  frontend:  %1").arg(text(configuration.frontend_url())),
          QStringLiteral("  backend:   %1").arg(text(configuration.backend_url())),
          QStringLiteral("  workdir:   %1").arg(text(configuration.working_directory())),
          QStringLiteral("  logdir:    %1").arg(text(configuration.log_file_directory()))};
}

bool isIncompatibleQuaselAgent(const cv::GetApplicationStateResponse& response) {
  // Searching backwards from position 0 tests the prefix only: "2020.1" matches, "1.2020" and an
  // empty version do not.
  return response.current_state().version_info().current_version().rfind("2020", 0) == 0;
}
