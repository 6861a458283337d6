// The File menu's smaller commands around the scene loader: a new empty
// scene with the standard view and sky, quitting, reloading, showing the
// scene's folder and saving the output image.
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cmath>
#include <cstring>

#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "telemetry/telemetry.pb.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#pragma pop_macro("slots")

void ToviraApp::onFileNew() {
  if (!confirmDiscardChanges()) return;
  // Start-up's own empty scene is none the user made.
  if (appState != Startup)
    if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed()) features->set_new_scene(true);
  openScene(QString(), QString(), false, 0, 0);
  if (!m_core) return;
  // A view along +Y with Z up, from behind and above the origin.
  if (zvdx::CameraParams* view = zvdx::coreActiveCamera(*m_core)) {
    const float a = float(-M_PI / 2.0);
    ZUtils::Transform& t = view->transform;
    t.m.c[0] = {1.0f, 0.0f, 0.0f};
    t.m.c[1] = {0.0f, std::cos(a), -std::sin(a)};
    t.m.c[2] = {0.0f, std::sin(a), std::cos(a)};
    t.offset = {0.0f, -500.0f, 170.0f};
    view->changed = 1;
    m_core->restartRendering(2u, true, false);  // the camera changed
  }
  if (zvdx::RendererOptionsImpl* options = m_core->rendererOptions.get()) {
    if (options->env_use_texture) options->env_use_texture->setValue(zvdx::Variant(int32_t(2)));
    if (options->env_cloud_enable) options->env_cloud_enable->setValue(zvdx::Variant(true));
  }
}

void ToviraApp::onQuit() {
  sendSceneEndTelemetry();
  if (!m_core) return;
  // The empty scene releases the scene's device memory before the window goes.
  zvdx::SceneLoadParams params;
  params.addDefaultSun = true;
  zvdx::SceneLoadResult result;
  const UndoSuspension suspended(*this);
  m_core->loadScene(nullptr, -1, params, result);
}

void ToviraApp::onFileReloadScene() {
  const QString scene = m_sceneProps->filenameScene();
  if (scene.isEmpty()) return;
  sceneReloadRequested = true;
  onFileOpen(scene);
}

void ToviraApp::onFileOpenLocation() {
  const QString folder = QFileInfo(m_sceneProps->filenameScene()).absolutePath();
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return;
  toviraMessage(mainWindowWidget(), QStringLiteral("Error"),
                tr("Failed to open location") + QStringLiteral("\n\n") + folder, QMessageBox::Ok, kMessageWarning);
}

zvdx::SaveImageOptions ToviraApp::outputImageOptions(bool separateElementFiles) const {
  zvdx::SaveImageOptions options;
  options.saveAlpha = m_appProps->pngQuickSaveAlpha() ? 1 : 0;
  options.multiFile = separateElementFiles ? 1 : 0;
  options.frameNumber = -1;
  if (currentJob.state != kJobNone) {
    options.saveAlpha = m_appProps->snapshotPngSaveAlpha() ? 1 : 0;
    if (currentJob.isRunning() && currentJob.currentFrame < currentJob.lastFrame)
      options.frameNumber = currentJob.currentFrame;
  }
  return options;
}

bool ToviraApp::saveOutputImage(const QString& fileName, bool async, bool separateElementFiles, int frame) {
  const bool numbered = frame >= 0 && !separateElementFiles;
  const QByteArray name = (numbered ? sequenceFrameFileName(fileName, frame) : fileName).toUtf8();
  // A frame's name may end in its number: the writer is the one of the name
  // it was made from.
  const QByteArray format = imageFileExtension(fileName).toUtf8();
  zvdx::SaveImageOptions options = outputImageOptions(separateElementFiles);
  // A name numbered here carries its frame already; the core would add it again.
  if (numbered) options.frameNumber = -1;
  options.format = format.constData();
  if (!m_core || name.isEmpty()) {
    logError("Failed to save output to file %s", name.constData());
    return false;
  }
  // A background save reports its own failures (and counts them for the exit code).
  if (async) {
    m_core->saveImageAsync(name.constData(), options);
    return true;
  }
  if (!m_core->saveImage(name.constData(), options)) {
    logError("Failed to save output to file %s", name.constData());
    return false;
  }
  return true;
}

bool ToviraApp::onFileSaveImage(const QString& fileName) {
  if (fileName.isEmpty()) return false;
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed()) features->set_quick_save_image(true);
  return saveOutputImage(fileName, false, false);
}

bool ToviraApp::onFileSaveImageInDir() {
  QString stem = m_sceneProps->filenameScene();
  if (stem.isEmpty()) return false;
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed()) features->set_quick_save_image(true);
  for (const char* ending : {".zvscene", ".zvdx", ".solvane"})
    if (stem.endsWith(QLatin1String(ending), Qt::CaseInsensitive)) {
      stem.chop(int(std::strlen(ending)));
      break;
    }
  return saveOutputImage(timeStampedName(stem, QStringLiteral(".png")), false, false);
}

QString ToviraApp::timeStampedName(const QString& stem, const QString& extension) {
  return stem + QDateTime::currentDateTime().toString(QStringLiteral("_yy-MM-dd_HH-mm-ss-zzz")) + extension;
}
