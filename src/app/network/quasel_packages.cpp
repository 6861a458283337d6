// The asset-library client's package operations: lookups, imports with
// their material asset document, and downloads.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <set>
#include <thread>

#include "app/network/quasel_client_impl.h"
#include "app/network/quasel_connection.h"
#include "app/network/quasel_material_asset.h"
#include "zvdx/device/log_handler.h"

namespace cv = content::v1beta2;

namespace {

// The limit for one call, not for a whole operation: an import makes several calls, and each gets
// its own 30 seconds.
constexpr int kCallDeadlineMs = 30000;
// Sleeps of 1 ms each, so an announced import is held up for roughly a tenth of a second at the
// least when its echo does not come.
constexpr int kEchoWaits = 99;

// The deadline is a point in time, so it is set just before the call. A gRPC call without one
// could block its thread for as long as the agent stays silent.
void setDeadline(grpc::ClientContext& context) {
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(kCallDeadlineMs));
}

// Lookups by id go through the agent's cache.
void makeCachedContext(grpc::ClientContext& context) {
  setDeadline(context);
  context.AddMetadata("x-cache", "true");
}

bool findPackageById(const detail::QuaselStubs& stubs, const QString& packageId, unsigned revision,
                     cv::Package& package) {
  grpc::ClientContext context;
  makeCachedContext(context);
  cv::FindPackageByIdRequest request;
  request.set_id(packageId.toStdString());
  if (revision != 0) request.set_revision_number(revision);
  cv::FindPackageByIdResponse response;
  if (!detail::checkRpcStatus(stubs.packages->FindPackageById(&context, request, &response), "FindPackageById"))
    return false;
  package = response.package();
  return true;
}

// The order of the package's tags decides, not the order of the tests: tagged "Materials" and then
// "3D Models", a package is kind 4. Labels must match exactly, and a package with none of the four
// is kind 0.
int packageKindFromTags(const cv::Package::PackageDetails& details) {
  for (const cv::Tag& tag : details.tags()) {
    const std::string& label = tag.presentation().label();
    if (label == "3D Models") return 1;
    if (label == "Lighting") return 2;
    if (label == "HDRIs") return 3;
    if (label == "Materials") return 4;
  }
  return 0;
}

bool findRepresentations(const detail::QuaselStubs& stubs, const QString& packageId, unsigned revision,
                         cv::FindAllRepresentationsResponse& response) {
  grpc::ClientContext context;
  setDeadline(context);
  cv::FindAllRepresentationsRequest request;
  request.set_package_id(packageId.toStdString());
  request.set_revision_number(revision);
  for (const auto target : {cv::Representation::TARGET_3D_LOW, cv::Representation::TARGET_3D_MEDIUM,
                            cv::Representation::TARGET_3D_HIGH})
    request.add_targets(target);
  return detail::checkRpcStatus(stubs.packages->FindAllRepresentations(&context, request, &response),
                                "FindAllRepresentations");
}

// High detail first, then medium, then whatever comes first.
const cv::Representation& chooseRepresentation(const cv::FindAllRepresentationsResponse& response) {
  // A high-detail match returns at once, while the first medium one is only remembered, because a
  // high one may still follow it in the list.
  const cv::Representation* medium = nullptr;
  for (const cv::Representation& representation : response.representations()) {
    for (const int target : representation.targets()) {
      if (target == cv::Representation::TARGET_3D_HIGH) return representation;
      if (target == cv::Representation::TARGET_3D_MEDIUM && !medium) medium = &representation;
    }
  }
  // Needs at least one representation; `importDownloadedPackage` leaves its lookup loop only when
  // there is one. A package with low detail alone ends up here.
  return medium ? *medium : response.representations(0);
}

bool findPackageInfo(const detail::QuaselStubs& stubs, const QString& packageId, cv::PackageInfo type,
                     cv::FindPackageInfoResponse& response) {
  grpc::ClientContext context;
  setDeadline(context);
  cv::FindPackageInfoRequest request;
  request.set_id(packageId.toStdString());
  request.set_type(type);
  return detail::checkRpcStatus(stubs.packages->FindPackageInfo(&context, request, &response), "FindPackageInfo");
}

std::string directoryOf(const std::string& path) {
  return QFileInfo(QString::fromStdString(path)).path().toStdString();
}

// Fails a record: its reason, the log line, and a copy in `finished` (one
// per key).
void failDownload(QuaselDownloadInfo& record, const QString& message, QList<QuaselDownloadInfo>& finished) {
  record.error = message;
  record.failed = true;
  const QString key = record.key();
  ::logError("Quasel package \"%s\" (%s) failed to download: %s", record.name.toUtf8().constData(),
             key.toUtf8().constData(), message.toUtf8().constData());
  // Both callers hold `m_downloadMutex`, which guards this list. Replacing the entry with the same
  // key matters because `refreshState` removes just one entry when it hands a failure over.
  for (QuaselDownloadInfo& old : finished) {
    if (old.key() == key) {
      old = record;
      return;
    }
  }
  finished.append(record);
}

}  // namespace

int QuaselClientImpl::findPackage(const QString& packageId) {
  const std::shared_ptr<const detail::QuaselStubs> stubs = m_connection->stubs();
  cv::Package package;
  // A failed lookup gives 0, the same answer as a package without a known tag, so callers cannot
  // tell the two apart.
  if (!findPackageById(*stubs, packageId, 0, package)) return 0;
  return packageKindFromTags(package.details());
}

// The announcement does not decide the outcome: if the agent refuses it or its echo is late, the
// import still runs, and the return value comes from `importDownloadedPackage` alone.
bool QuaselClientImpl::importPackage(bool announce, const QString& packageId, unsigned revision,
                                     QuaselImportResult& result) {
  if (announce) {
    const std::shared_ptr<const detail::QuaselStubs> stubs = m_connection->stubs();
    // Set before the call, because the echo can reach the worker's stream before this call has
    // returned.
    announceSelfImport(packageId.toStdString());
    grpc::ClientContext context;
    setDeadline(context);
    cv::ImportRequest request;
    request.mutable_importer()->set_name(importerName().toStdString());
    request.mutable_importer()->set_importer_id(m_importerId.toStdString());
    request.mutable_importer()->set_process_id(uint32_t(QCoreApplication::applicationPid()));
    request.set_package_id(packageId.toLatin1().toStdString());
    request.set_revision_number(revision);
    cv::ImportResponse response;
    if (!detail::checkRpcStatus(stubs->import->Import(&context, request, &response), "Import")) {
      withdrawSelfImport();
    } else {
      int waits = 0;
      // The worker clears the flag when it sees the echo; polling it here gives the echo time to
      // be swallowed before the import goes on.
      while (selfImportPending() && waits < kEchoWaits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++waits;
      }
      if (selfImportPending()) ::logWarning("Quasel 'Import' request taking too long");
    }
    // Ends the announcement in every case. Left standing, it would swallow a later, genuine
    // request for the same package.
    withdrawSelfImport();
  }
  return importDownloadedPackage(packageId, revision, result);
}

bool QuaselClientImpl::importDownloadedPackage(const QString& packageId, unsigned revision,
                                               QuaselImportResult& result) {
  const std::shared_ptr<const detail::QuaselStubs> stubs = m_connection->stubs();
  const QByteArray id = packageId.toUtf8();
  cv::Package package;
  if (!findPackageById(*stubs, packageId, 0, package)) return false;
  const cv::Package::PackageDetails& details = package.details();
  // Nothing is downloaded from here: a package in any other state is refused, and the caller has
  // to go through `queueDownloads` first.
  if (package.availability() != cv::Package::PACKAGE_AVAILABILITY_STATUS_READY_TO_IMPORT) {
    ::logError(
        "Error: Importing Quasel package \"%s\" not possible - package is not downloaded and ready to use "
        "(code=%d id=%s rev=%d)",
        details.name().c_str(), int(package.availability()), id.constData(), int(revision));
    return false;
  }

  // The revision that is really used, which can differ from the requested one. With 3 requested
  // and 7 current, the first pass asks for 3; if that has no representations, the second asks for
  // 7, and the key then ends in ":7". With 0 requested, the first pass already asks for 7 and an
  // empty answer is final.
  unsigned used = revision ? revision : details.current_revision().number();
  cv::FindAllRepresentationsResponse representations;
  for (int attempt = 0;; ++attempt) {
    if (!findRepresentations(*stubs, packageId, used, representations)) return false;
    if (representations.representations_size() > 0) break;
    if (revision != 0 && attempt == 0) {
      ::logWarning("Warning: Quasel package \"%s\" revision not available (%s:%d). Retrying for any revision...",
                   details.name().c_str(), id.constData(), int(revision));
      used = details.current_revision().number();
      continue;
    }
    ::logError("Error: Quasel package \"%s\" has no representations (%s)", details.name().c_str(), id.constData());
    return false;
  }
  const cv::Representation& representation = chooseRepresentation(representations);

  // Every failing return lies before this line, so a failed import leaves the caller's result as
  // it was. From here on, missing data only leaves fields at their defaults.
  result = QuaselImportResult();
  // Z stays up when the agent gives no placement.
  bool zUp = true;
  cv::FindPackageInfoResponse placement;
  if (findPackageInfo(*stubs, packageId, cv::PACKAGE_INFO_PLACEMENT, placement) && placement.has_placement_info()) {
    const cv::PlacementInfo& info = placement.placement_info();
    result.origin[0] = float(info.origin().x());
    result.origin[1] = float(info.origin().y());
    result.origin[2] = float(info.origin().z());
    // Any up direction without a positive z counts as Y up: (0, 0, 1) gives true, (0, 1, 0) gives
    // false.
    zUp = info.up_direction().z() > 0;
  }
  cv::FindPackageInfoResponse texture;
  if (findPackageInfo(*stubs, packageId, cv::PACKAGE_INFO_TEXTURE_DIMENSIONS, texture) &&
      texture.has_texture_dimensions_info()) {
    result.widthCm = float(texture.texture_dimensions_info().width_cm());
    result.heightCm = float(texture.texture_dimensions_info().height_cm());
  }
  result.key = packageId.toStdString() + ":" + std::to_string(used);
  result.name = details.name();
  for (const cv::Tag& tag : details.tags()) {
    if (tag.presentation().label() == "Wall") result.wall = true;
    if (tag.presentation().label() == "Ceiling") result.ceiling = true;
  }
  result.kind = packageKindFromTags(details);
  ::logInfo("Importing Quasel package \"%s\" (%s, id=%s rev=%d repr=%s) ...", details.name().c_str(),
            representation.name().c_str(), id.constData(), int(used), representation.id().c_str());

  // The first three places are fixed as geometry, material and light, and stay in the list even
  // when empty, because they are read by index below. Textures and assets follow from index 3.
  std::vector<std::string> tokens = {representation.geometry().file().path(),
                                     representation.material().file().path(),
                                     representation.light().file().path()};
  for (const cv::Texture& t : representation.textures()) tokens.push_back(t.file().path());
  for (const cv::Asset& a : representation.assets()) tokens.push_back(a.file().path());
  // Kept because `resolveFilePaths` overwrites the tokens in place; the replacement below needs
  // both forms of a path at the same index.
  const std::vector<std::string> relative = tokens;
  // A failure here does not stop the import: the tokens keep the agent's relative paths, the
  // document is written with those, and the search paths stay empty.
  const bool resolved = resolveFilePaths(packageId.toStdString(), used, tokens);

  QByteArray document;
  writeMaterialAsset(document, tokens[0], tokens[1], tokens[2], zUp, result.origin);
  std::string text = document.toStdString();
  std::set<std::string> folders;
  if (resolved) {
    std::vector<std::pair<std::string, std::string>> paths;
    // Starts at 3 because the geometry path is written into the document directly, and the
    // material and light files are read for their content. Only texture and asset paths still
    // stand there in relative form.
    for (size_t i = 3; i < tokens.size(); ++i) {
      // Empty when the representation named no file, or when the agent answered with an empty
      // absolute path.
      if (tokens[i].empty()) continue;
      folders.insert(directoryOf(tokens[i]));
      std::string path = relative[i];
      // Brings the path to the form it is looked up by: one leading separator goes and backslashes
      // turn round, so "\Maps\oak.png" becomes "Maps/oak.png". The match is exact, so a path
      // written otherwise in the document stays relative.
      if (!path.empty() && (path[0] == '\\' || path[0] == '/')) path.erase(0, 1);
      std::replace(path.begin(), path.end(), '\\', '/');
      paths.emplace_back(std::move(path), tokens[i]);
    }
    replacePackagePaths(text, paths);
  }
  // The set has already dropped repeated folders and sorted the rest, so the same files give the
  // same string whatever order the agent lists them in.
  for (const std::string& folder : folders) {
    if (!result.searchPaths.empty()) result.searchPaths += ';';
    result.searchPaths += folder;
  }
  result.materialAsset = std::move(text);

  if (m_debugMaterialAsset) {
    QFile copy(debugMaterialAssetPath(result.name));
    if (copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
      copy.write(result.materialAsset.data(), qint64(result.materialAsset.size()));
  }
  return true;
}

bool QuaselClientImpl::resolveFilePaths(const std::string& packageId, unsigned revision,
                                        std::vector<std::string>& tokens) {
  const std::shared_ptr<const detail::QuaselStubs> stubs = m_connection->stubs();
  grpc::ClientContext context;
  setDeadline(context);
  cv::ResolveFilePathsRequest request;
  request.set_package_id(packageId);
  request.set_revision_number(revision);
  // Empty tokens are not sent, so answers are matched by counting the non-empty ones. For "a", "",
  // "b" two are sent: answer 0 goes to the first place, answer 1 to the third, and the middle one
  // stays empty.
  int wanted = 0;
  for (const std::string& token : tokens) {
    if (token.empty()) continue;
    request.add_tokens(token);
    ++wanted;
  }
  cv::ResolveFilePathsResponse response;
  if (!detail::checkRpcStatus(stubs->path->ResolveFilePaths(&context, request, &response), "ResolveFilePaths"))
    return false;
  // Checked before anything is written, so on failure all tokens keep their old values. It also
  // keeps `next` within the answers, and a list of only empty tokens counts as a failure.
  if (response.paths_size() == 0 || response.paths_size() < wanted) return false;
  int next = 0;
  for (std::string& token : tokens) {
    if (token.empty()) continue;
    const cv::FilePath& path = response.paths(next++);
    if (!path.resolved())
      ::logWarning("Quasel RPC ResolveFilePaths warning: failed to resolve token \"%s\"", path.token().c_str());
    // An unresolved token is only warned about and still takes the agent's answer.
    token = path.absolute();
  }
  return true;
}

bool QuaselClientImpl::getDownloadInfo(const QString& packageId, unsigned revision, QuaselDownloadInfo& info) {
  const std::shared_ptr<const detail::QuaselStubs> stubs = m_connection->stubs();
  cv::Package package;
  // False has two meanings for the caller: the lookup failed and `info` is untouched, or the
  // package is ready to import and `info` is filled.
  if (!findPackageById(*stubs, packageId, revision, package)) return false;
  info.packageId = packageId;
  info.revision = revision ? revision : package.details().current_revision().number();
  info.name = QString::fromStdString(package.details().name());
  info.size = int64_t(package.details().size());
  return package.availability() != cv::Package::PACKAGE_AVAILABILITY_STATUS_READY_TO_IMPORT;
}

bool QuaselClientImpl::queueDownloads(QList<QuaselDownloadInfo>& packages) {
  // `hardware_concurrency` may return 0 when the number is unknown; without the lower bound, the
  // loop would call `front` on an empty queue.
  const unsigned most = std::max(1u, std::thread::hardware_concurrency());
  // Detached copies would let threads write into a shared buffer.
  packages.detach();
  std::deque<std::thread> running;
  for (int i = 0; i < packages.size(); ++i) {
    // At the limit it waits for the oldest thread, not for whichever ends first, so one slow call
    // can hold back the next start.
    if (running.size() >= most) {
      running.front().join();
      running.pop_front();
    }
    // The index is captured by value because the loop goes on changing it. The list is captured by
    // reference, so it must not be resized or copied while threads run.
    running.emplace_back([this, &packages, i] { downloadPackage(packages, i); });
  }
  // All threads must be joined before the errors are read and before returning: they write into
  // the caller's list, and destroying a joinable `std::thread` ends the program.
  for (std::thread& thread : running) thread.join();
  return std::none_of(packages.cbegin(), packages.cend(),
                      [](const QuaselDownloadInfo& info) { return !info.error.isEmpty(); });
}

void QuaselClientImpl::downloadPackage(QList<QuaselDownloadInfo>& packages, int index) {
  // Only this record of the list is touched, and never through a call that
  // could detach the list.
  QuaselDownloadInfo& record = const_cast<QuaselDownloadInfo&>(packages.at(index));
  const QString key = record.key();
  {
    // Drops the failure of an earlier try with the same key; otherwise `refreshState` would report
    // it against this new download.
    const std::lock_guard<std::mutex> lock(m_downloadMutex);
    m_downloadsFinished.erase(std::remove_if(m_downloadsFinished.begin(), m_downloadsFinished.end(),
                                             [&](const QuaselDownloadInfo& old) { return old.key() == key; }),
                              m_downloadsFinished.end());
  }
  const std::shared_ptr<const detail::QuaselStubs> stubs = m_connection->stubs();
  grpc::ClientContext context;
  setDeadline(context);
  cv::DownloadPackageRequest request;
  request.set_id(record.packageId.toLatin1().toStdString());
  request.set_revision_number(record.revision);
  cv::DownloadPackageResponse response;
  // Called without the mutex, so that the download threads can wait for the agent side by side and
  // the worker is not blocked meanwhile.
  const grpc::Status status = stubs->packages->DownloadPackage(&context, request, &response);
  const std::lock_guard<std::mutex> lock(m_downloadMutex);
  if (detail::checkRpcStatus(status, "DownloadPackage")) {
    m_downloadsInProgress.append(record);
  } else {
    failDownload(record, QString::fromStdString(status.error_message()), m_downloadsFinished);
  }
}

void QuaselClientImpl::onAvailabilityChanged(const cv::WaitForAvailabilityStatusChangeResponse& response) {
  const QString packageId = QString::fromStdString(response.package_id());
  const std::lock_guard<std::mutex> lock(m_downloadMutex);
  // The id must be the key's whole id part.
  const auto it = std::find_if(m_downloadsInProgress.begin(), m_downloadsInProgress.end(),
                               [&](const QuaselDownloadInfo& record) { return record.packageId == packageId; });
  // Changes of packages that this client did not queue are ignored.
  if (it == m_downloadsInProgress.end()) return;
  QString failure;
  switch (response.error_code()) {
    case cv::WaitForAvailabilityStatusChangeResponse::ERROR_CODE_INTERNAL:
      failure = QStringLiteral("Quasel internal error");
      break;
    case cv::WaitForAvailabilityStatusChangeResponse::ERROR_CODE_PERMISSION_DENIED:
      failure = QStringLiteral("Permission denied");
      break;
    // The status is looked at only under this code. Ready ends the download and unable fails it;
    // any other status leaves the record in progress for a later event.
    case cv::WaitForAvailabilityStatusChangeResponse::ERROR_CODE_INVALID:
      if (response.status() == cv::Package::PACKAGE_AVAILABILITY_STATUS_READY_TO_IMPORT) {
        ::logInfo("Quasel package \"%s\" finished downloading", it->name.toUtf8().constData());
        m_downloadsInProgress.erase(it);
        return;
      }
      if (response.status() == cv::Package::PACKAGE_AVAILABILITY_STATUS_UNABLE_TO_DOWNLOAD)
        failure = QStringLiteral("Unable to download");
      break;
    default:
      break;
  }
  if (failure.isEmpty()) return;
  // Copied first, since `erase` destroys the element that `it` points to.
  QuaselDownloadInfo record = *it;
  m_downloadsInProgress.erase(it);
  failDownload(record, failure, m_downloadsFinished);
}

void QuaselClientImpl::refreshState(QList<QuaselDownloadInfo>& packages) {
  const std::shared_ptr<const detail::QuaselStubs> stubs = m_connection->stubs();
  grpc::ClientContext context;
  setDeadline(context);
  cv::GetApplicationStateRequest request;
  cv::GetApplicationStateResponse response;
  if (!detail::checkRpcStatus(stubs->applicationState->GetApplicationState(&context, request, &response),
                              "GetApplicationState"))
    return;
  const auto& downloading = response.current_state().download_state().downloading_packages();
  for (QuaselDownloadInfo& record : packages) {
    // A record of size 0 also satisfies `complete()`, as 0 >= 0, so the size is tested too;
    // otherwise a download of still unknown size would never be refreshed.
    if (record.size != 0 && record.complete()) continue;
    const QString key = record.key();
    const auto entry = std::find_if(downloading.begin(), downloading.end(), [&](const cv::DownloadingPackageState& s) {
      return QString::fromStdString(s.package_id()) + QLatin1Char(':') + QString::number(s.revision_number()) == key;
    });
    if (entry != downloading.end()) {
      // A total of 0 keeps the size known so far, so that the record does not look complete.
      if (entry->total_size() != 0) record.size = int64_t(entry->total_size());
      record.downloaded = int64_t(entry->downloaded_size());
      continue;
    }
    const std::lock_guard<std::mutex> lock(m_downloadMutex);
    const auto inProgress = std::find_if(m_downloadsInProgress.cbegin(), m_downloadsInProgress.cend(),
                                         [&](const QuaselDownloadInfo& r) { return r.key() == key; });
    // Accepted, but not in the agent's list at this moment: the figures stay as they are. Without
    // this test the record would fall through to the last branch and count as finished.
    if (inProgress != m_downloadsInProgress.cend()) continue;
    const auto failed = std::find_if(m_downloadsFinished.begin(), m_downloadsFinished.end(),
                                     [&](const QuaselDownloadInfo& r) { return r.key() == key; });
    if (failed != m_downloadsFinished.end()) {
      record.error = failed->error;
      record.failed = true;
      // With 200 of 500 bytes loaded, the record becomes 200 of 200. `complete()` is then true and
      // later calls skip it, so `failed` is what tells it from a finished download.
      record.size = record.downloaded;
      // The reason is handed over once; the record now carries it.
      m_downloadsFinished.erase(failed);
    } else {
      // Neither listed by the agent, nor in progress, nor failed: the download is taken as done,
      // so 200 of 500 becomes 500 of 500.
      record.downloaded = record.size;
    }
  }
}
