// The application's one scene loader and File > Open in front of it: the
// old scene closes, the new one loads (or the empty scene after a failure),
// and everything the interface derives from the scene is rebuilt before
// the scene's project file is applied.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QUuid>

#include <cmath>
#include <cstdio>

#include "app/network/quasel_client_impl.h"
#include "app/network/tovira_telemetry.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/project/scene_states_manager.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/console_wrapper.h"
#include "app/commands/mouse_3d_navigation.h"
#include "app/commands/mouse_navigation.h"
#include "app/dialogs/tovira_scene_stats_dialog.h"
#include "app/shell/tovira_app.h"
#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "utils/core/paths.h"
#include "utils/core/system_info.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace tv = morvagroup::telemetrics::tovira;

namespace {

constexpr const char* kSampleEnvironment = "/samples/scene/Assets/Sunny_field_D.hdr";

// The application's running timer, started with the first load.
int64_t runningMs() {
  static ZUtils::Timer timer;
  return timer.elapsed(ZUtils::Timer::kMilliseconds);
}

// The reference to an array of three makes the compiler reject other lengths. {6, 1, 4} becomes
// "6.1.4".
QString versionText(const int32_t (&v)[3]) { return QString::asprintf("%d.%d.%d", v[0], v[1], v[2]); }

}  // namespace

// A loadClock that is set replaces the running timer. The code here uses differences between two
// readings, so the clock's zero point does not matter, but both readings must come from the same
// clock.
int64_t ToviraApp::loadClockMs() { return loadClock ? loadClock() : runningMs(); }

// The question about unsaved changes comes first because openScene closes the old scene without
// asking. An empty path or a refusal returns false with the current scene untouched.
bool ToviraApp::onFileOpen(const QString& path) {
  if (path.isEmpty()) return false;
  if (!confirmDiscardChanges()) return false;
  bool loaded = false;
  if (isProjectFile(path)) {
    loaded = onFileOpenConfig(path, true);
    // openScene sets this flag itself; on the project branch it is taken from the result.
    sceneLoadFailed = !loaded;
  } else {
    if (isModelImportFile(path)) warnExperimentalFormats();
    loaded = openScene(path, QString(), false, 0, 0);
  }
  // Has to follow the load: openScene resets the renderer options, which would wipe an environment
  // image set earlier.
  applyDefaultEnvironment();
  if (m_mainWindow) m_mainWindow->viewModeBox()->setCurrentIndex(0);
  return loaded;
}

// Under the console wrapper there is nobody to ask, so unsaved changes are given up without a
// question.
bool ToviraApp::confirmDiscardChanges() {
  if (startedFromConsoleWrapper || !hasUnsavedChanges()) return true;
  return toviraMessage(mainWindowWidget(), QStringLiteral("Open new scene and lose changes?"),
                       QStringLiteral("There are unsaved changes to the current scene. Discard them and open the "
                                      "new file?"),
                       QMessageBox::Yes | QMessageBox::No, kMessageQuestion) == QMessageBox::Yes;
}

// Fills in the sample sky for scenes whose main file is not a zvscene. An image path that is
// already set wins, and a missing sample file leaves the option as it is.
void ToviraApp::applyDefaultEnvironment() {
  if (!m_core || isZvsceneFile(m_sceneProps->filenameMainZVScene())) return;
  const QString image = applicationFolder() + QLatin1String(kSampleEnvironment);
  zvdx::Property* path = m_core->rendererOptions ? m_core->rendererOptions->env_image_path : nullptr;
  if (!path || !QFileInfo::exists(image)) return;
  const ZUtils::CharString& current = path->value.stringValue();
  if (current.ptr() && *current.ptr()) return;
  path->setValue(zvdx::Variant(image.toUtf8().constData()));
}

// Closes the scene on the application's side as well as reporting its end. The report comes first
// because it reads the scene, its settings and its frame times; the clearing below then removes
// the interface state that belonged to it. openScene calls this before it touches the options or
// loads anything.
void ToviraApp::sendSceneEndTelemetry() {
  endEncoding();
  if (animationPlaying) onToggleAnimation(false);
  clearUndoForNewScene();
  const tv::EventSceneEnd* pending = m_telemetry ? m_telemetry->sceneEndRecord() : nullptr;
  // An end is also sent without a matching start if the pending record already lists imported
  // asset formats.
  if (m_telemetry && m_telemetry->enabled &&
      (sceneTelemetryOpen || (pending && pending->imported_asset_format_size() > 0))) {
    // What a save would have written, told without writing.
    if (m_core && m_core->scene) saveConfig(QString(), false, true, false);
    tv::EventSceneEnd& event = m_telemetry->sceneEnd();
    event.set_session_id(m_telemetry->sessionStart().session_id());
    event.set_scene_id(currentSceneId.toStdString());
    // Whole seconds plus one, so a scene closed at once still reports 1: 2500 ms give 2 + 1 = 3. A
    // clock that ran backwards is clamped to 0 before the division.
    event.set_duration_sec(uint32_t(std::max<int64_t>(0, loadClockMs() - sceneStartMs) / 1000 + 1));
    if (m_frameTimeStats) m_frameTimeStats->fillSceneEnd(event);
    m_telemetry->sendSceneEnd();
    sceneTelemetryOpen = false;
  }
  resetSceneChanges();
  m_objectEntries.clear();
  selectedObjects.clear();  // the closed scene's selection goes with it
  if (m_mainWindow) m_mainWindow->clearSceneUi();
  // May point at one of the slots deleted below, so it is cleared before them.
  thumbnailPendingSlot = nullptr;
  // The slots go once nothing of this call stack holds them.
  for (CameraConfig* slot : m_cameraSlots) slot->deleteLater();
  m_cameraSlots.clear();
  m_cameraGroups->clear();
  // The camera track's clips stand for the slots; the sun clip loses the
  // closed scene's lights and goes back into its track alone.
  m_camerasGroup->reset();
  m_sunAnimation->reset();
  m_sunGroup->reset();
  m_sunGroup->addAnimation(m_sunAnimation.get());
  if (currentTool() == 6 || currentTool() == 7) m_appProps->setCurrentTool(0);
  m_sceneProps->setFilenameScene(QString());
  m_sceneProps->setFilenameMainZVScene(QString());
  m_sceneProps->setMainSceneLoopAnimation(false);
}

// Closes the old scene, resets options and camera settings, loads the file, rebuilds what the
// interface shows and then applies the project. An empty sceneFile loads the empty scene. loadMode
// is passed to the loader as its kind; 2 and 3 are treated as live link for names and telemetry.
// On failure the empty scene takes over, sceneLoadFailed is true and the result is false.
bool ToviraApp::openScene(const QString& sceneFile, const QString& projectFile, bool isTestScene, int loadMode,
                          int loopOverride) {
  // Tested before anything is closed, so without a core the application's state stays as it was
  // apart from the flag.
  if (!m_core) {
    sceneLoadFailed = true;
    return false;
  }
  // A named object, so that the suspension lasts until the method returns; an unnamed temporary
  // would end on this line.
  const UndoSuspension suspended(*this);
  const int previousState = appState;
  appState = LoadingScene;
  // Puts appState back on whichever return is taken. A load started inside another one finds
  // LoadingScene as its previous state, so it leaves the progress bar to the outer load, which
  // hides it at its own end.
  struct RestoreState {
    ToviraApp& app;
    int state;
    ~RestoreState() {
      app.appState = state;
      if (app.m_mainWindow && state != LoadingScene) app.m_mainWindow->progressBar()->hide();
    }
  } restore{*this, previousState};

  QFrame* frame = m_mainWindow ? m_mainWindow->viewportFrame() : nullptr;
  if (!isTestScene && frame) frame->hide();
  // Must run before the resets below: the telemetry's saveConfig call still needs the old scene's
  // settings.
  sendSceneEndTelemetry();
  framesSinceSceneLoad = 0;
  m_sceneJustLoaded = true;

  // Defaults first, then the application's own settings over them; in the other order the reset
  // would wipe those settings.
  m_core->rendererOptions->properties->resetToDefaults();
  m_core->postProcessOptions->properties->resetToDefaults();
  reapplyAppPropsToOptions();
  if (zvdx::CameraParams* view = zvdx::coreActiveCamera(*m_core)) {
    view->changed = 1;
    view->rollDeg = 0.0f;
  }
  m_core->restartRendering(2u, true, false);

  // These values are the base for the new scene. loadDefaultConfig comes after them so that the
  // user's defaults can override them, while a test scene skips that step and starts from the same
  // values on each machine.
  m_sceneProps->setCamFov(75.0);
  m_sceneProps->setCamClipEnabled(false);
  m_sceneProps->setCamMoveSpeed(1.4);
  m_sceneProps->setCamCollisionsUI(false);
  m_sceneProps->setCamAvatarHeight(1.8);
  m_sceneProps->setCamStepHeightRatio(0.16);
  m_appProps->setNumTestAASamples(1);
  if (!isTestScene) loadDefaultConfig();
  // Read after the old scene is closed and the defaults are loaded, so the reported load time
  // leaves both out. It does include building the interface and applying the project.
  const int64_t loadStart = loadClockMs();

  // A project given by the caller wins. Otherwise the path from projectPathOf is tried, then the
  // scene's own name with the zvdx extension: for room.zvscene that is room.zvdx. Test scenes do
  // not look for a project.
  QString candidate = projectFile;
  if (!sceneFile.isEmpty() && candidate.isEmpty() && !isTestScene) {
    candidate = projectPathOf(sceneFile);
    if (!QFileInfo::exists(candidate)) {
      const QByteArray scene8 = sceneFile.toUtf8();
      candidate = QString::fromUtf8(ZUtils::replaceExtension(scene8.constData(), "zvdx").ptr());
    }
  }
  const bool withProject = !candidate.isEmpty() && QFileInfo::exists(candidate);
  // Without a project nothing else would replace the old scene's states, so they are set to the
  // defaults here.
  if (!withProject && m_sceneStates) {
    m_sceneStates->clear();
    m_sceneStates->initDefaults();
  }

  zvdx::SceneLoadParams params;
  params.kind = uint32_t(loadMode);
  params.batch = false;
  params.addDefaultSun = true;
  // 0 follows the application's import setting, 2 turns looping on, and other values turn it off.
  params.loopAnimation = loopOverride == 0 ? m_appProps->importWithLoopedAnimation() : loopOverride == 2;
  m_sceneProps->setMainSceneLoopAnimation(params.loopAnimation);
  zvdx::SceneLoadResult result;
  // The bytes need a local of their own because loadScene receives a raw pointer into them. An
  // empty name is passed as null, which asks for the empty scene.
  const QByteArray scene8 = sceneFile.toUtf8();
  sceneLoadFailed = !m_core->loadScene(sceneFile.isEmpty() ? nullptr : scene8.constData(), -1, params, result);

  if (sceneLoadFailed) {
    // Cleared before the empty scene loads, so that its telemetry is not marked as a reload.
    sceneReloadRequested = false;
    onFileNew();
    // After the empty scene's own load, which hides it like every load.
    if (frame) frame->show();
    // The empty scene loaded above; the failure is what the caller learns.
    sceneLoadFailed = true;
    if (!startedFromConsoleWrapper)
      toviraMessage(mainWindowWidget(), QStringLiteral("Error loading scene"),
                    QStringLiteral("Press OK to return to an empty scene.\n\nDetails about the error are in the log."),
                    QMessageBox::Ok, kMessageAlert);
    return false;
  }

  // The load's parse and translation buffers are freed by now; their pages
  // go back to the system instead of staying in the process for its life.
  ZUtils::releaseFreedHeapPages();
  rootSceneId = result.assetId;
  // Needs the new scene in the core, since the animation range, time and active camera are read
  // from it.
  resetSceneAnimation();
  zvdx::Scene* scene = m_core->scene;
  // Sequences and their videos run at the scene's output rate.
  double fps = scene ? scene->outputFrameRate : 0.0;
  // Written as a negated comparison because NaN compares false with everything: 0, -5 and NaN are
  // caught by the first test, infinity by the second, and each becomes 24.
  if (!(fps > 0.0) || !std::isfinite(fps)) fps = 24.0;
  m_appProps->setSequenceFPS(float(fps));
  if (m_mainWindow) m_mainWindow->sequenceFpsBox()->setValue(fps);
  {
    // Fills the property bag silently; listeners would otherwise hear of each value while the
    // others still belong to the old scene. The next block announces them together.
    const QSignalBlocker blocker(m_sceneProps);
    syncCamProps(this, 0);
  }
  {
    // The panels show the camera the scene brought; the core holds it
    // already, so the echo stops short of it.
    const QScopedValueRollback<bool> panelsOnly(camPropsToPanelsOnly, true);
    m_sceneProps->emitAllChanged("cam");
  }
  {
    // A panel's echo writes its rounded lens into the bag; the bag keeps
    // the camera's own values, which a save writes.
    const QSignalBlocker blocker(m_sceneProps);
    syncCamProps(this, 0);
  }
  // The bag re-sends its values once they are the core camera's; until the
  // camera wiring copies them, a re-send would put the old values over the
  // scene's camera.

  addCameraSlot(tr("Original Camera"), 0);
  // Starts at 1 because the slot added above stands for camera 0, which keeps slot numbers equal
  // to the scene's camera indices.
  for (size_t i = 1; scene && i < scene->cameras.size(); ++i) {
    const char* name = scene->cameras[i]->name.ptr();
    addCameraSlot(QString::fromUtf8(name ? name : ""), int(i));
  }
  // The first camera sets the render size if both sides are positive; with 0 in either one the
  // current resolution stays.
  if (!m_cameraSlots.isEmpty() && m_cameraSlots[0]->renderWidth > 0 && m_cameraSlots[0]->renderHeight > 0)
    onResolutionChange(m_cameraSlots[0]->renderWidth, m_cameraSlots[0]->renderHeight, false, 0, nullptr, false);
  if (m_cameraSlots.size() > 1) {
    thumbnailPendingSlot = m_cameraSlots[0];
    if (m_mainWindow) m_mainWindow->highlightCameraSlot(0);
  }
  fillObjectTree(zvdx::kInvalidMovableUID);

  // Taken before loadConfig, so that the console message can refer to the errors logged from this
  // point on.
  const quint64 projectMark = logErrorMark();
  // Without a project file loadConfig is not called and projectApplied stays false, which leads to
  // the rebuild of the lights and materials below.
  const bool projectApplied = withProject && loadConfig(candidate, false, true);
  // Under the console wrapper a project that does not load is printed here;
  // the scene renders without it.
  if (withProject && !projectApplied && startedFromConsoleWrapper)
    printConsoleError(QStringLiteral("Failed to load config file \"%1\"!").arg(candidate), projectMark);
  // Has to precede the telemetry below, which takes its light and triangle counts from loadReport.
  updateLoadTimeReport();
  if (projectApplied) {
    thumbnailPendingSlot = nullptr;
  } else {
    if (m_mainWindow) m_mainWindow->highlightCameraSlot(0);
    rebuildLightsUI();
    refreshMaterialBrowser();
  }

  m_sceneProps->setIsTestScene(isTestScene);
  m_sceneProps->setFilenameMainZVScene(sceneFile);
  const bool liveLinkScene = loadMode == 2 || loadMode == 3;
  // Names the project if the caller gave one outside live link. A project that was found beside
  // the scene does not count: opening room.zvscene with room.zvdx next to it stores room.zvscene.
  m_sceneProps->setFilenameScene(!projectFile.isEmpty() && !liveLinkScene ? projectFile : sceneFile);
  if (m_quaselClient) {
    // Drops the folder and the last extension, so hall.v2.zvscene is shown as hall.v2.
    const QString name = !sceneFile.isEmpty() ? QFileInfo(sceneFile).completeBaseName()
                         : liveLinkScene      ? tr("<Live Link>")
                                              : tr("<empty>");
    m_quaselClient->updateImporter(name);
  }
  if (m_mouseNavigation) m_mouseNavigation->resetAfterSceneLoad(m_sceneProps->camFocusDistance());
  // Viewport work kept for the old scene's frame was for its objects.
  dropDeferredViewportWork();
  // The 3D mouse reads the new scene's extents and up axis on a new connection.
  if (m_mouse3DNavigation) m_mouse3DNavigation->reconnect();
  if (m_mainWindow) {
    m_mainWindow->updateCameraResetValues();
    m_mainWindow->groupSceneCameras(QString());
  }

  const int64_t loadEnd = loadClockMs();
  // Start-up's own empty scene is none the user opened.
  if (m_telemetry && m_telemetry->enabled && previousState != Startup) {
    tv::EventSceneStart& event = m_telemetry->sceneStart();
    // sendSceneEndTelemetry reads this id and the start time later, which ties the end event to
    // this start.
    currentSceneId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    sceneStartMs = loadEnd;
    event.set_session_id(m_telemetry->sessionStart().session_id());
    event.set_scene_id(currentSceneId.toStdString());
    QString format;
    if (!sceneFile.isEmpty()) {
      // The format is the text after the last dot, "zvscene" for room.zvscene, and stays empty for
      // a name without a dot.
      const int dot = int(sceneFile.lastIndexOf(QLatin1Char('.')));
      if (dot >= 0) format = sceneFile.mid(dot + 1);
    } else if (liveLinkScene) {
      format = QStringLiteral("zvscene");
    }
    event.set_scene_format(format.toStdString());
    event.set_reloaded(sceneReloadRequested);
    event.set_with_config(projectApplied);
    const zvdx::Property* compact = m_core->rendererOptions->load_compact_blases;
    event.set_compact_blases(compact && compact->value.boolValue());
    // Refreshes the figures that the memory value on the next line is computed from. That value is
    // in units of 2^30 bytes, so 3221225472 bytes report 3.0.
    refreshRenderStats();
    event.set_vram_gb_used(float(double(m_renderStats.gpuMemoryUsage) / double(1ull << 30)));
    event.set_load_time_sec(float(double(loadEnd - loadStart) / 1000.0));
    event.set_safe_allocations(m_appProps->safeAllocations());
    tv::EventSceneStart::SceneStats& stats = *event.mutable_scene_stats();
    stats.set_animated(scene && scene->sceneAnimated);
    // In units of 2^20 bytes: 5242880 bytes give 5. The empty scene has no file and reports 0.
    stats.set_file_size_mb(float(double(QFileInfo(sceneFile).size()) / double(1 << 20)));
    stats.set_num_lights(uint32_t(loadReport.lights));
    stats.set_num_unique_triangles(int64_t(loadReport.uniqueTriangles));
    stats.set_num_instanced_triangles(int64_t(loadReport.instancedTriangles));
    stats.set_with_pivots(false);
    if (scene) {
      const zvdx::Scene::RenderEngineInfo& engine = scene->renderEngine;
      tv::EventSceneStart::Exporter& exporter = *event.mutable_exporter();
      exporter.set_hostapp(engine.hostName);
      exporter.set_hostver(engine.hostVersion);
      exporter.set_zorvver(versionText(engine.rendererVersion).toStdString());
      exporter.set_exporterver(versionText(engine.exporterVersion).toStdString());
      exporter.set_engine(engine.engineNotCPU ? tv::EventSceneStart::Exporter::GPU : tv::EventSceneStart::Exporter::CPU);
    }
    m_telemetry->sendSceneStart();
    // Marks that an end event is now due; sendSceneEndTelemetry clears the flag once it has sent
    // one.
    sceneTelemetryOpen = true;
    tv::EventSessionEnd& session = m_telemetry->sessionEnd();
    session.set_loaded_scenes(session.loaded_scenes() + 1);
  }
  // The request holds for one load. It is cleared after the telemetry has read it, so the next
  // scene does not count as a reload.
  sceneReloadRequested = false;
  // Frame times and the render timer start over as the last step, which keeps the time spent
  // loading out of them.
  if (m_frameTimeStats) m_frameTimeStats->reset();
  m_renderTimer.restart(ZUtils::Timer::kMicroseconds);
  return true;
}

// Rebuilds the scene's track for the newly loaded scene and keeps the time and camera it was
// loaded with. Both are copied to locals first, because resetting the animation and setting its
// time can change them in the scene.
void ToviraApp::resetSceneAnimation() {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene) return;
  const double start = scene->animationRangeStart, end = scene->animationRangeEnd, now = scene->currentTime;
  const int32_t activeCamera = scene->currentCamera;
  m_sceneTrackGroup->reset();
  m_sceneTrackGroup->addAnimation(m_sceneAnimation.get());
  m_sceneAnimation->reset();
  // The second argument is a length, not an end: a range from 10 to 50 is passed as 10 and 40.
  m_sceneAnimation->setSpan(start, end - start);
  m_sceneAnimation->setTime(now, true);
  // Setting the time may have switched the camera, so the loaded one is put back and marked as
  // changed. The cast turns a negative index into a huge number, which the size test then rejects.
  if (scene->currentCamera != activeCamera && size_t(activeCamera) < scene->cameras.size()) {
    scene->currentCamera = activeCamera;
    scene->cameras[size_t(activeCamera)]->changed = 1;
    m_core->restartRendering(2u, true, true);
  }
  updateSceneCameraNames();
  if (m_mainWindow) m_mainWindow->syncPlaybackControls(animationPlaying);
}

// Positions in the list equal the scene's camera indices, so a camera without a name adds an empty
// string instead of being left out. Without a scene the list still holds its first entry.
void ToviraApp::updateSceneCameraNames() {
  sceneCameraNames = QStringList(tr("Original Camera"));
  const zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  for (size_t i = 1; scene && i < scene->cameras.size(); ++i) {
    const char* name = scene->cameras[i]->name.ptr();
    sceneCameraNames.append(QString::fromUtf8(name ? name : ""));
  }
  m_sceneAnimation->cameraNames = sceneCameraNames;
}

// Walks the objects from the given one and writes a fresh table row for each, then lets the window
// fill its tree. The rows must be ready before the window is called. Returning true from the
// callback keeps the walk going, also past ids that are skipped.
void ToviraApp::fillObjectTree(zvdx::MovableUID object) {
  const int64_t start = loadClockMs();
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  int visited = 0;
  // The walk visits only ids inside the table.
  if (scene && m_objectEntries.size() < size_t(scene->objects.recordCount()))
    m_objectEntries.resize(size_t(scene->objects.recordCount()));
  visitSceneObjects(
      [&](zvdx::MovableUID id) {
        if (id < 0 || !scene) return true;
        // The table is indexed by object id, so an id past its end makes it grow: id 7 needs 8
        // rows.
        if (m_objectEntries.size() <= size_t(id)) m_objectEntries.resize(size_t(id) + 1);
        ObjectEntry& row = m_objectEntries[size_t(id)];
        // Both start equal, so the row begins without a difference between the current and the
        // scene's material.
        row.currentMaterial = row.sceneMaterial = scene->getObjectMaterial(id);
        row.subtreeMaterial = zvdx::kInvalidMaterialIndex;
        const zvdx::Property* enabled = zvdx::findEnabledParam(m_core.get(), id);
        // An object's own enabled parameter decides if it has one; otherwise the scene's
        // visibility is used.
        const bool visible = enabled ? enabled->value.boolValue() : scene->isObjectVisible(id);
        // Assigned rather than added, so flags left from an earlier fill are dropped.
        row.flags = ObjectEntry::kValid | (visible ? ObjectEntry::kVisible : 0u);
        ++visited;
        return true;
      },
      object, true);
  if (m_mainWindow) m_mainWindow->fillObjectTree(object, visited);
  const int64_t took = loadClockMs() - start;
  if (took > 5) logDebug("Object tree filled with %d objects in %d ms !", visited, int(took));
}

// The lister is rebuilt before the lights are grouped, so that the grouping works on the new
// scene's entries.
void ToviraApp::rebuildLightsUI() {
  if (!m_mainWindow) return;
  ZUtils::Timer clock;
  m_mainWindow->rebuildLightLister();
  m_mainWindow->regroupLights();
  logDebug("Creating lights' UI took %.2f seconds.", double(clock.elapsed(ZUtils::Timer::kMicroseconds)) * 1e-6);
}

void ToviraApp::refreshMaterialBrowser() {
  ToviraMaterialBrowserWidget* browser = materialBrowser();
  if (!browser) return;
  browser->refreshList();
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  zvdx::MaterialManager* manager = scene ? scene->materialManager : nullptr;
  // Material records from 0 up, then BRDF records (used directly as
  // materials) from -1 down, of every asset of the scene: its file and what
  // was appended to it. The records of lights' and displacements' textures
  // are no materials of the scene.
  const auto add = [&](int32_t index) {
    // manager is used here without a test: the loops below call this for a non-null manager, which
    // in turn implies a scene.
    const zvdx::MaterialManager::MaterialEx* material = manager->getMaterial(index);
    if (!material || material->ownIndex == zvdx::kInvalidMaterialIndex ||
        material->sceneId != scene->sceneId || material->lightTexture || material->displacementTexture)
      return;
    ToviraMaterialBrowserWidget::MaterialInfo info;
    info.material = index;
    info.kind = material->kind;
    // The name from the scene file is preferred; the plugin's name stands in if that is empty.
    const ZUtils::CharString& name =
        !material->sceneName.isEmpty() ? material->sceneName : material->pluginName;
    info.displayName = QByteArray(name.ptr() ? name.ptr() : "");
    info.creationIndex = material->creationIndex;
    info.duplicateName = material->duplicateName;
    browser->addMaterial(info);
  };
  for (int32_t i = 0; manager && i < manager->materialCount(); ++i) add(i);
  // The complement maps BRDF record 0 to -1, 1 to -2 and 2 to -3, so these indices cannot collide
  // with the material records counted from 0.
  for (int32_t i = 0; manager && i < manager->brdfCount(); ++i) add(~i);
  browser->rebuildFilterMenu();
  browser->rebuildList(true);
  // Comes last, since the selection can be matched only once the list has its new rows.
  if (m_mainWindow) m_mainWindow->syncMaterialBrowserSelection();
}

// Starts from an empty report, so without a scene the counts and steps read zero instead of the
// previous scene's figures. The result is kept in loadReport for the telemetry and in
// loadReportText for the statistics dialog.
void ToviraApp::updateLoadTimeReport() {
  loadReport = LoadReport();
  const zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (m_core) loadReport.total = m_core->lastLoadSeconds;
  if (scene) {
    const zvdx::Scene::LoadStatistics& s = scene->loadStatistics;
    // The order must match the lines of the text below, which prints the steps by position. A new
    // step needs a place here, in loadReport.steps and in the format string.
    const float steps[10] = {s.parseSeconds,        s.nodesSeconds,     s.instancersSeconds,
                             s.geometryWaitSeconds, s.animatedParamSeconds, s.geometryCopySeconds,
                             s.blasBuildSeconds,    s.tlasBuildSeconds, s.bitmapWaitSeconds,
                             s.textureLoadSeconds};
    std::copy(std::begin(steps), std::end(steps), loadReport.steps);
    loadReport.lights = s.lights;
    loadReport.uniqueTriangles = s.uniqueFaces.load();
    // The core counts no instanced triangles of its own yet.
    loadReport.instancedTriangles = 0;
  }
  // The sum is added up from the steps, while the total comes from the core's own measurement, so
  // the two printed values can differ.
  float sum = 0.0f;
  for (float step : loadReport.steps) sum += step;
  char text[1024];
  const float* t = loadReport.steps;
  // The size argument makes an overlong text end early with its terminator instead of running past
  // the buffer.
  std::snprintf(text, sizeof(text),
                "Total load time: %.2f s.\nIncluded in the total load time, ordered as executed:\n"
                "%.2f s. - Scene parse\n%.2f s. - Nodes load\n%.2f s. - Instancers load\n"
                "%.2f s. - waiting for async geometry loading to finish\n%.2f s. - animated parameters loading\n"
                "%.2f s. - copy geometry to GPU\n%.2f s. - triangle geometry trees build and compact (BLAS)\n"
                "%.2f s. - bounding box tree build (TLAS)\n"
                "%.2f s. - waiting for async RawBitmapBuffer loading to finish\n"
                "%.2f s. - waiting for async texture loading to finish\n%.2f s. - sum of the above",
                double(loadReport.total), double(t[0]), double(t[1]), double(t[2]), double(t[3]), double(t[4]),
                double(t[5]), double(t[6]), double(t[7]), double(t[8]), double(t[9]), double(sum));
  loadReportText = QString::fromUtf8(text);
  // An open dialog is updated at once; without one the text simply stays in loadReportText.
  if (ToviraSceneStatsDialog* stats = sceneStatsDialog()) {
    stats->loadTimeLabel->setText(loadReportText);
    if (m_core && m_core->scene) stats->updateStats(zvdx::getGeometryStats(*m_core->scene));
  }
}
