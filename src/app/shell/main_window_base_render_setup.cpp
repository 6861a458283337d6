// The main window's side of the render setup dialog: its parent window, the
// memory baseline and estimates, the preparation and the render pause while
// it is open; and the render progress window of the jobs.
#include <QAction>
#include <QFileInfo>
#include <QSignalBlocker>

#include <initializer_list>

#include "app/dialogs/tovira_render_progress_dialog.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "zvdx/device/log_handler.h"
#include "app/shell/main_window_base.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/post/denoiser_intel.h"
#include "zvdx/post/dlss_feature.h"
#include "zvdx/post/post_process.h"

namespace {

// The save dialog adds no suffix of the chosen filter: a name without one
// of `suffixes` gets `fallback`, so that the writer the extension picks exists.
QString withSuffix(const QString& path, std::initializer_list<const char*> suffixes, const char* fallback) {
  if (path.isEmpty()) return path;
  for (const char* suffix : suffixes)
    if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return path;
  return path + QLatin1String(fallback);
}

// The dialog's three figures of an estimate: the pixel buffers (the outputs,
// the scene's per-pixel buffers and the post-processing images), the
// denoiser's and the light cache's.
struct MemoryFigures {
  int64_t pixelBuffers, denoiser, lightCache;
};
MemoryFigures memoryFigures(const zvdx::MemoryEstimate& e) {
  return {int64_t(e.total + e.postProcess[1]), int64_t(e.postProcess[0]), int64_t(e.lightCache)};
}

}  // namespace

QString MainWindowBase::dialogStartFolder(const QString& remembered) const {
  const QString scene = m_sceneProps ? m_sceneProps->filenameScene() : QString();
  if (!remembered.isEmpty() || scene.isEmpty()) return remembered;
  // A scene name whose file is gone still names its folder.
  const QFileInfo info(scene);
  return info.exists() ? info.canonicalPath() : info.absolutePath();
}

ToviraRenderStartDialog* MainWindowBase::renderStartDialog() const {
  return m_app ? m_app->renderStartDialog() : nullptr;
}

void MainWindowBase::adoptRenderStartDialog() {
  ToviraRenderStartDialog* dialog = renderStartDialog();
  if (!dialog) return;
  // The application keeps ownership: a window child that is given back
  // before this window's children go.
  dialog->setParent(this, dialog->windowFlags());
  connect(dialog, &ToviraRenderStartDialog::requestMemoryRequirements, this,
          &MainWindowBase::onRenderSetupMemoryRequirements);
  connect(dialog, &ToviraRenderStartDialog::cancelled, this, &MainWindowBase::onRenderSetupCancelled);
  // "Start" closes the dialog too: its pause ends even when the batch
  // starts no job.
  connect(dialog, &ToviraRenderStartDialog::startedBatchSize, this, [this] { onRenderSetupCancelled(); });
}

void MainWindowBase::releaseRenderStartDialog() {
  ToviraRenderStartDialog* dialog = renderStartDialog();
  if (!dialog || dialog->parent() != this) return;
  disconnect(dialog, nullptr, this, nullptr);
  dialog->hide();
  dialog->setParent(nullptr, dialog->windowFlags());
}

void MainWindowBase::prepareRenderSetup(int firstFrame, int lastFrame, double fps,
                                           bool fromExternalAppRequest) {
  ToviraRenderStartDialog* dialog = renderStartDialog();
  if (!dialog) return;
  const zvdx::RenderStats& stats = m_app->renderStats();
  dialog->gpuMemoryUsage = int64_t(stats.gpuMemoryUsage);
  dialog->gpuMemoryBudget = int64_t(stats.gpuMemoryBudget);
  // The interactive view as it renders now, at its upscale factor.
  if (zvdx::ToviraCore* core = m_app->core()) {
    const int denoiser = m_app->effectiveDenoiser(false);
    float factor = 1.0f;
    if (denoiser == 0 && m_appProps->upscaleInteractive())
      factor = 2.0f;
    else if (denoiser == 5 || denoiser == 6)
      factor = zvdx::upscaleFactorForDlssPreset(m_appProps->upscaleDlssPreset());
    zvdx::ResolutionRequest request;
    request.outputWidth = m_app->renderResolution.width();
    request.outputHeight = m_app->renderResolution.height();
    request.renderWidth = int(float(request.outputWidth) / factor);
    request.renderHeight = int(float(request.outputHeight) / factor);
    request.denoiserMode = denoiser;
    const MemoryFigures view = memoryFigures(core->estimateMemoryUsage(request));
    dialog->baseImageBytes = view.pixelBuffers;
    dialog->baseDenoiserBytes = view.denoiser;
    dialog->baseLightCacheBytes = view.lightCache;
  }
  dialog->prepare(dialogStartFolder(dialogFolders[SaveImageFolder]), firstFrame, lastFrame, fps,
                  fromExternalAppRequest);
}

void MainWindowBase::onDialogStartOffline(int firstFrame, int lastFrame, double fps,
                                             bool fromExternalAppRequest) {
  ToviraRenderStartDialog* dialog = renderStartDialog();
  if (!dialog) return;
  prepareRenderSetup(firstFrame, lastFrame, fps, fromExternalAppRequest);
  dialog->open();
  // The view really stops while the dialog is open, not only shows so.
  setPauseFlags(m_app->pauseFlags | kPauseForRenderSetup);
}

void MainWindowBase::onRenderSetupMemoryRequirements(int width, int height, bool useDenoiser, bool useLightCache,
                                                        bool temporal, uint elementFlags) {
  ToviraRenderStartDialog* dialog = renderStartDialog();
  zvdx::ToviraCore* core = m_app ? m_app->core() : nullptr;
  if (!dialog || !core) return;
  const QSize size(width > 0 ? width : m_app->renderResolution.width(),
                   height > 0 ? height : m_app->renderResolution.height());
  const zvdx::ResolutionRequest request =
      m_app->offlineResolutionRequest(size, useDenoiser, useLightCache, temporal, elementFlags);
  const MemoryFigures job = memoryFigures(core->estimateMemoryUsage(request));
  dialog->showMemoryEstimate(job.pixelBuffers, job.denoiser, job.lightCache);
}

void MainWindowBase::onRenderSetupCancelled() { setPauseFlags(m_app->pauseFlags & ~kPauseForRenderSetup); }

QString MainWindowBase::chooseImageSaveFile() {
  QString& folder = dialogFolders[SaveImageFolder];
  const QString path = toviraSaveFileName(
      this, tr("Save Image"), dialogStartFolder(folder),
      QStringLiteral(
          "Supported formats (*.png *.exr *jpg *.jpeg);;PNG (*.png);;OpenEXR (*.exr);;JPEG (*.jpg *.jpeg)"));
  if (!path.isEmpty()) folder = QFileInfo(path).absolutePath();
  return withSuffix(path, {".png", ".exr", ".jpg", ".jpeg"}, ".png");
}

QString MainWindowBase::chooseVideoSaveFile(int outputType) {
  QString& folder = dialogFolders[SaveVideoFolder];
  const QString filter = outputType == 2   ? QStringLiteral("MP4 (*.mp4)")
                         : outputType == 4 ? QStringLiteral("Matroska (*.mkv)")
                                           : QStringLiteral("MP4 (*.mp4);;Matroska (*.mkv)");
  const QString path = toviraSaveFileName(this, tr("Save Video"), dialogStartFolder(folder), filter);
  if (!path.isEmpty()) folder = QFileInfo(path).absolutePath();
  return withSuffix(path, {".mp4", ".mkv"}, outputType == 4 ? ".mkv" : ".mp4");
}

bool MainWindowBase::intelDenoiserOnCpu() const {
  const zvdx::DenoiserIntel* intel = m_core && m_core->postProcess ? m_core->postProcess->intel.get() : nullptr;
  return intel && intel->way == zvdx::DenoiserIntel::Way::Cpu;
}

void MainWindowBase::offerRenderDenoisers() {
  ToviraRenderStartDialog* dialog = renderStartDialog();
  if (!dialog || !m_core || !m_app) return;
  const zvdx::DenoiserAvailability available = m_app->denoiserAvailability();
  dialog->setDenoiserChoices(available.optix, available.intel, intelDenoiserOnCpu());
}

// --- Render progress ---

void MainWindowBase::beginSnapshotSequence(int numFrames) {
  if (!m_renderProgressDialog) m_renderProgressDialog = new ToviraRenderProgressDialog(m_app, this);
  m_renderProgressDialog->begin(numFrames);
}

void MainWindowBase::updateSnapshotProgress(int frame, int samples, int maxSamples) {
  if (m_renderProgressDialog) m_renderProgressDialog->updateProgress(frame, samples, maxSamples);
}

void MainWindowBase::endSnapshot(const QString&, float, float, int, int totalFrames, bool) {
  // A frame of a sequence leaves the window to the sequence's end.
  if (totalFrames <= 1 && m_renderProgressDialog && m_renderProgressDialog->isVisible())
    m_renderProgressDialog->accept();
}

void MainWindowBase::snapshotNotSaved(const QString& fileName, const QString& reason) {
  if (m_renderProgressDialog && m_renderProgressDialog->isVisible()) m_renderProgressDialog->accept();
  const QString message = tr("Snapshot not saved to %1: %2").arg(fileName, reason);
  showStatusMessage(message, 0);
  logError("%s", message.toUtf8().constData());
}

void MainWindowBase::endSequence(float, int, int, bool) {
  if (m_renderProgressDialog && m_renderProgressDialog->isVisible()) m_renderProgressDialog->accept();
}
