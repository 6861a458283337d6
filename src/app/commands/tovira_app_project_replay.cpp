// The imports of a replayed project: asset-library packages are checked and
// downloaded first, then every record is appended again while the window
// shows the render as paused; failures are reported once at the end.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/dialogs/tovira_quasel_download_dialog.h"
#include "app/network/quasel_client_impl.h"
#include "app/network/tovira_telemetry.h"
#include "app/project/scene_changes.h"
#include "app/props/scene_props.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/renderer_options_impl.h"

namespace {

// Shown while the imports run; the application's own flags keep their state.
constexpr uint32_t kImportsPause = 8;
constexpr int kStatusMs = 10000;

// A missing option reads as 0, so the snapshot in replayImportRecords needs no test of its own.
// finishImportReplay tests the pointers again before it writes the values back.
float floatOption(const zvdx::Property* p) { return p ? p->value.floatValue() : 0.0f; }

}  // namespace

void ToviraApp::showReplayStatus(const QString& text) {
  if (m_mainWindow) m_mainWindow->showStatusMessage(text, kStatusMs);
}

// Goes over importedScenes twice: the first pass collects the packages that need a download, the
// second appends the records. Positions in the list link the two passes, so its order and size
// must not change in between. The returned counts and environment values are what
// finishImportReplay works from.
ToviraApp::ImportReplay ToviraApp::replayImportRecords(const QString& projectPath) {
  ImportReplay replay;
  replay.records = int(importedScenes.size());

  // Which packages are missing on this machine.
  QList<QuaselDownloadInfo> missing;
  uint64_t missingBytes = 0;
  for (int i = 0; i < replay.records; ++i) {
    const ImportRecord& record = importedScenes[size_t(i)];
    if (!record.quasel) continue;
    ++replay.packageRecords;
    QString id;
    unsigned revision = 0;
    parseQuaselPackageKey(QString::fromUtf8(record.fileName.ptr() ? record.fileName.ptr() : ""), &id, &revision);
    showReplayStatus(tr("Checking asset %1...").arg(id));
    // The loop keeps this thread busy, so the status text above would not be painted without
    // handing control to the event loop here.
    QCoreApplication::processEvents();
    QuaselDownloadInfo info;
    // A true result marks the package as missing. On false the record stays out of the list, and
    // the second pass imports it without a download.
    if (quaselClientInUse()->getDownloadInfo(id, revision, info)) {
      // The client names the revision it found; revision 0 asks for the current one.
      if (info.packageId.isEmpty()) {
        info.packageId = id;
        info.revision = revision;
      }
      // Two records of the same package make two entries, told apart by this index; the skip set
      // below is built from it.
      info.recordIndex = i;
      if (info.name.isEmpty()) info.name = id;
      missing.append(info);
      // A negative size counts as 0. Cast directly, -1 would become 18446744073709551615 and spoil
      // the total shown in the download question.
      missingBytes += uint64_t(std::max<int64_t>(info.size, 0));
    }
  }
  showReplayStatus(QString());

  if (replay.packageRecords == 0) {
    downloadMissingQuaselPackages(missing, 0);
  } else if (isQuaselServiceRunning()) {
    downloadMissingQuaselPackages(missing, missingBytes);
  } else if (!startedFromConsoleWrapper) {
    toviraMessage(mainWindowWidget(), tr("Morva Quasel Error"),
                  tr("The scene references Quasel assets, but the Quasel service is offline.\n"
                     "These assets will not work. Restart the service and reload."),
                  QMessageBox::Ok, kMessageWarning);
  }
  // Entries still incomplete after a refused download, a login request or an offline service end
  // up here too. Their records are passed over below and count as failed, since packagesImported
  // does not rise for them.
  QSet<int> skipped;
  for (const QuaselDownloadInfo& info : missing)
    if (!info.complete() || info.failed) skipped.insert(info.recordIndex);

  // Taken before the first import, so that finishImportReplay can undo what the packages do to the
  // scene's environment settings.
  if (m_core) {
    replay.envIntensity = floatOption(m_core->rendererOptions->env_intensity);
    replay.envTexRotation = floatOption(m_core->rendererOptions->env_tex_rotation);
  }

  // With two or more records the appends leave the finishing step to the one finishSceneLoading
  // call after the loop. A single record is not deferred and finishes within its own append.
  const bool deferFinish = replay.records > 1;
  // The extra bit goes to the display alone: with pauseFlags at 1 the window is given 9 here and 1
  // again after the loop.
  if (m_mainWindow) m_mainWindow->syncPauseAction(pauseFlags | kImportsPause);
  // Both arrays are kept in locals because the loop hands out their raw pointers, which must stay
  // valid until its last pass.
  const QByteArray project = projectPath.toUtf8();
  const QByteArray mainScene = m_sceneProps->filenameScene().toUtf8();
  QSet<QString> packageIds;
  for (int i = 0; i < replay.records; ++i) {
    ImportRecord& record = importedScenes[size_t(i)];
    // A null name would be undefined behaviour for the %s below and for strcmp.
    const char* fileName = record.fileName.ptr() ? record.fileName.ptr() : "";
    ::logInfo("Replaying scene import: %s", fileName);
    showReplayStatus(tr("Importing appended asset %1 of %2...").arg(i + 1).arg(replay.records));
    QCoreApplication::processEvents();
    if (record.quasel) {
      QuaselImportUserParameters params;
      parseQuaselPackageKey(QString::fromUtf8(fileName), &params.packageId, &params.revision);
      params.triplanarMapping = record.quaselTriplanar;
      // The set folds repeats together: three records naming two package ids give distinctPackages
      // 2, whatever their triplanar flags.
      packageIds.insert(params.packageId);
      // isNewImport is false here, so importQuaselPackage does not overwrite the placement of the
      // last record. It returns true at once for an asset key whose material is already known, so
      // a repeated package counts as imported.
      if (!skipped.contains(i) &&
          importQuaselPackage(params, record.placement, false, deferFinish, &record, true))
        ++replay.packagesImported;
      continue;
    }
    ZUtils::CharString path = resolveImportedFile(fileName, project.constData(), mainScene.constData());
    if (path.isEmpty()) {
      path = fileName;  // the load reports the missing file
    } else if (std::strcmp(path.ptr(), fileName) != 0) {
      ::logInfo("Imported file %s resolved to %s", fileName, path.ptr());
    }
    if (appendImportedScene(QString::fromUtf8(path.ptr()), record.placement, record.partsFlags,
                            record.loopAnimation, QString::fromUtf8(record.rootName.ptr()), record, deferFinish))
      ++replay.filesAppended;
  }
  if (replay.records > 0) showReplayStatus(QString());
  replay.distinctPackages = int(packageIds.size());

  if (deferFinish && m_core) m_core->finishSceneLoading(0, false);
  if (m_mainWindow) {
    // pauseFlags is read afresh, as events handled during the loop may have changed it.
    const uint32_t shown = pauseFlags & ~kImportsPause;
    m_mainWindow->syncPauseAction(shown);
  }
  return replay;
}

// Takes the result of replayImportRecords once the replay is over: puts the environment values
// back if packages were involved, then reports failures in a single message.
void ToviraApp::finishImportReplay(const ImportReplay& replay) {
  if (replay.packageRecords > 0) {
    if (m_core) {
      if (zvdx::Property* p = m_core->rendererOptions->env_intensity) p->setFloat(replay.envIntensity);
      if (zvdx::Property* p = m_core->rendererOptions->env_tex_rotation) p->setFloat(replay.envTexRotation);
    }
    if (m_telemetry && m_telemetry->enabled)
      m_telemetry->sceneStart().set_num_quasel_unique_restored(uint32_t(replay.distinctPackages));
  }

  // Failures are what remains after the successes. With 5 records, 2 of them packages, 1 package
  // imported and 2 files appended, failedPackages is 2 - 1 = 1 and failedFiles is 5 - 2 - 2 = 1.
  const int failedPackages = replay.packageRecords - replay.packagesImported;
  const int failedFiles = replay.records - replay.filesAppended - replay.packageRecords;
  if ((failedPackages <= 0 && failedFiles <= 0) || startedFromConsoleWrapper) return;
  QString text;
  if (failedPackages > 0)
    text = tr("%1 Quasel %2 failed to import")
               .arg(failedPackages)
               .arg(failedPackages < 2 ? tr("package") : tr("packages"));
  if (failedFiles > 0) {
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    text += tr("%1 zvscene %2 failed to import").arg(failedFiles).arg(failedFiles < 2 ? tr("file") : tr("files"));
  }
  // The title counts both kinds together, so one failed package and one failed file give the
  // plural although each paragraph uses the singular.
  toviraMessage(mainWindowWidget(), failedPackages + failedFiles > 1 ? tr("Import Errors") : tr("Import Error"), text,
                QMessageBox::Ok, kMessageWarning);
}

// Works on the caller's list in place; the caller reads from the entries afterwards which
// downloads completed. An early return leaves the entries untouched, and the replay then skips the
// incomplete ones. A list with entries requires m_quaselClient to exist, which the first pass of
// replayImportRecords ensures through quaselClientInUse.
void ToviraApp::downloadMissingQuaselPackages(QList<QuaselDownloadInfo>& packages, uint64_t totalBytes) {
  if (packages.isEmpty()) return;
  QString signIn;
  if (!m_quaselClient->checkUserInfo(signIn)) {
    if (startedFromConsoleWrapper) {
      std::fputs("Error importing Quasel assets. Login required.\n", stdout);
      std::fflush(stdout);
      return;
    }
    ToviraMessageBox box(kMessageWarning, tr("Quasel Login Required"), QString(), 0);
    box.setText(tr("The scene uses %1 Quasel packages which are missing.\nYou need to log in first before "
                   "downloading them.\n\nPress \"Log In\" to open an external browser%2.")
                    .arg(packages.size())
                    .arg(signIn.isEmpty() ? tr(" and then press\n\"Sign In\" at the top right corner of the "
                                               "Quasel page")
                                          : QString()));
    constexpr int kLogIn = 1;
    auto* logIn = new QPushButton(tr("Log In"));
    logIn->setObjectName(QStringLiteral("primaryButton"));
    ToviraMessageBox::addButton(&box, logIn, kLogIn, QMessageBox::AcceptRole);
    auto* cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("secondaryButton"));
    ToviraMessageBox::addButton(&box, cancel, QMessageBox::Cancel, QMessageBox::RejectRole);
    // Without a sign-in address the library's own page is opened, and the text above then tells
    // the user where to sign in. The login itself happens in the browser and is not waited for, so
    // this replay goes on without the packages.
    if (runMessageBox(box) == kLogIn) QDesktopServices::openUrl(signIn.isEmpty() ? quaselBrowserUrl() : QUrl(signIn));
    return;
  }
  // Under the console wrapper nobody can answer, so the download starts unasked. The size is in
  // decimal megabytes: 1500000 bytes show as 1.50.
  if (!startedFromConsoleWrapper &&
      toviraMessage(mainWindowWidget(), tr("Download missing Quasel packages?"),
                    tr("The scene uses %1 Quasel packages which are missing.\n\nDownload %2 MB of Quasel "
                       "packages now?")
                        .arg(packages.size())
                        .arg(double(totalBytes) / 1000000.0, 0, 'f', 2),
                    QMessageBox::Yes | QMessageBox::No, kMessageQuestion) != QMessageBox::Yes)
    return;

  installMessageLayerForDialogs();
  ToviraQuaselDownloadDialog dialog(mainWindowWidget(), &packages);
  bool finished = false;
  QObject::connect(&dialog, &QDialog::finished, [&finished] { finished = true; });
  // Nobody would look at it; without a user the loop ends by itself.
  if (!messageBoxesArePrinted()) dialog.open();
  auto failed = [](const QuaselDownloadInfo& info) { return info.failed || !info.error.isEmpty(); };
  bool first = true;
  // The first round lets the dialog appear and queues the downloads. Later rounds wait, refresh
  // the entries and stop once each has completed or failed. Closing the dialog sets finished,
  // which ends the loop at its next test.
  while (!finished) {
    if (first) {
      first = false;
      QCoreApplication::processEvents();
      m_quaselClient->queueDownloads(packages);
      continue;
    }
    // The wait is on the calling thread, so it is kept short: the dialog reacts to input about ten
    // times a second.
    QThread::msleep(100);
    m_quaselClient->refreshState(packages);
    // A failed download never completes: it ends the loop as well.
    bool settled = true;
    for (const QuaselDownloadInfo& info : packages) settled = settled && (info.complete() || failed(info));
    if (settled) break;
    dialog.updateProgress();
    QCoreApplication::processEvents();
  }
  int failures = 0;
  for (const QuaselDownloadInfo& info : packages) failures += failed(info) ? 1 : 0;
  if (failures > 0) logError("%d of %d Quasel package downloads failed", failures, int(packages.size()));
  if (m_telemetry && m_telemetry->enabled) m_telemetry->sceneStart().set_any_quasel_downloads(true);
}
