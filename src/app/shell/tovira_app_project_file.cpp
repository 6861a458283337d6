// The project file as the application drives it: where a save goes and
// what it collects, how an opened project finds its root scene and when
// the user is asked, the replay of the change sections, the view camera of
// a load and the defaults file.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/project/additional_options.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/project/config_load.h"
#include "app/project/config_save_impl.h"
#include "app/project/scene_changes.h"
#include "app/project/sub_states_manager.h"
#include "app/project/project_as_loaded.h"
#include "app/project/unknown_project_members.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/project_thumbnail.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/network/tovira_telemetry.h"
#include "utils/core/paths.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// The box's text and, below it, why the save failed.
QString withSaveReason(const QString& text, const QString& reason) {
  return reason.isEmpty() ? text : text + QStringLiteral("\n") + reason;
}

constexpr uint32_t kCameraChanged = 2;
constexpr float kIdentityCamera[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Loads in progress in this process; the console wrapper counts as one
// already running, so that it is never asked.
int g_projectLoads = 0;
int projectLoadNesting() { return g_projectLoads + (startedFromConsoleWrapper ? 1 : 0); }

// Counts one load for as long as it is in scope, so each return path of loadConfig gives the count
// back. Copying is ruled out because a copy would count down without having counted up.
struct ProjectLoadNesting {
  ProjectLoadNesting() { ++g_projectLoads; }
  ~ProjectLoadNesting() { --g_projectLoads; }
  ProjectLoadNesting(const ProjectLoadNesting&) = delete;
  ProjectLoadNesting& operator=(const ProjectLoadNesting&) = delete;
};

// Root names written on Windows count as absolute too.
bool isAbsoluteRootName(const QString& name) {
  if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))) return true;
  // The length is checked first, since the next tests read two characters. "C:\a.zvscene" and also
  // "C:a.zvscene" count as absolute, "c/a.zvscene" does not.
  return name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter();
}

// The folder a project's relative root name starts from: that of the file
// a save writes (behind its symbolic links), or of the folder it goes to.
QString projectFolder(const QString& projectPath) {
  const QFileInfo project(projectPath);
  if (project.exists()) return project.canonicalPath();
  const QString folder = QFileInfo(project.absolutePath()).canonicalFilePath();
  // canonicalFilePath is empty for a folder that does not exist yet; the unresolved absolute path
  // stands in for it.
  return folder.isEmpty() ? project.absolutePath() : folder;
}

// The root scene as a project at projectPath names it: relative to the
// project's folder, with '/' separators, so that the two travel together;
// absolute only where no relative path leads there.
QString rootNameForProject(const QString& root, const QString& projectPath) {
  const QFileInfo info(root);
  const QString canonical = info.canonicalFilePath();
  // Both ends are compared with their symbolic links resolved where they exist, as a link on one
  // side alone would lead the ".." steps astray. A root in /p/scenes/x.zvscene seen from a project
  // in /p/shots becomes "../scenes/x.zvscene".
  const QString target = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
  const QString relative = QDir(projectFolder(projectPath)).relativeFilePath(target);
  // relativeFilePath hands back an absolute path when the two lie on different Windows drives; the
  // target is then stored whole.
  return QDir::fromNativeSeparators(QDir::isAbsolutePath(relative) ? target : relative);
}

// The timeline's present state as one record. saveConfig writes it out; loadConfig takes it as the
// starting value, so what the file does not set stays as it is. Without an animation root, time
// and speed keep the record's defaults.
ToviraApp::AnimationEditorState currentAdditionalOptions(const ToviraApp& app) {
  ToviraApp::AnimationEditorState record;
  if (const AnimationGroupParallel* root = app.animationRoot()) {
    record.currentTime = root->time();
    record.playbackSpeed = root->speed();
  }
  record.shotMode = app.timelineEditor.shotMode;
  record.autoTransition = app.timelineEditor.autoTransition;
  record.timeDisplay = app.timelineEditor.timeDisplay;
  record.snapFrames = app.timelineEditor.snapFrames;
  return record;
}

}  // namespace

// Swaps the extension only, so "room.zvscene" gives "room.solvane" in the same folder. The detour
// through UTF-8 keeps names outside ASCII intact.
QString ToviraApp::projectPathOf(const QString& sceneFileName) {
  const QByteArray name = sceneFileName.toUtf8();
  return QString::fromUtf8(ZUtils::replaceExtension(name.constData(), "solvane").ptr());
}

QString ToviraApp::defaultConfigPath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/defaults.solvane");
}

// Gives a null pixmap when the view's bytes do not decode as a BMP, so callers must accept one
// without an image.
QPixmap ToviraApp::viewThumbnail() {
  QPixmap pixmap;
  if (!pixmap.loadFromData(viewBitmap(), "BMP")) return QPixmap();
  return scaleThumbnail(pixmap);
}

// Collects the scene's changes, has ConfigSaveImpl write them and reports the counts. An empty
// path means the project beside the scene file and fails when no scene is named. With forDefaults
// only the camera and the options are written; with countOnly nothing is written and the result is
// true. Otherwise true means the file was written, and lastSaveError holds the reason when the
// writer failed.
bool ToviraApp::saveConfig(const QString& givenPath, bool forDefaults, bool countOnly, bool saveCamera) {
  QString path = givenPath;
  if (path.isEmpty() && !countOnly) {
    if (m_sceneProps->filenameScene().isEmpty()) return false;
    path = projectPathOf(m_sceneProps->filenameScene());
  }
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;

  std::vector<ModifiedTransform> transforms;
  std::vector<ModifiedPivot> pivots;
  std::vector<ModifiedVisibility> visibility;
  TableOfModifiedMaterialAssignment materials;
  auto referenced = std::make_unique<ZUtils::HashSet<int32_t>>();
  if (!forDefaults) {
    collectDirtiedTransformsAndVisibility(transforms, pivots, visibility);
    collectModifiedMaterialAssignments(materials);
    // Comes after the assignments are collected because it takes their table as input. The
    // resulting set moves into the writer below and must not be used after that.
    collectMaterialsInUse(*referenced, materials);
  }
  const AdditionalOptions additional = currentAdditionalOptions(*this);

  // A counting call succeeds without a file; a real save without a core keeps false here and
  // leaves lastSaveError as it was.
  bool written = countOnly;
  int lights = 0;
  if (!countOnly && m_core) {
    ConfigSaveImpl writer(m_core.get(), forDefaults ? nullptr : std::move(referenced));
    // Defaults include the camera whatever saveCamera says. Without an active camera a default
    // transform and a roll of 0 are written.
    if (saveCamera || forDefaults) {
      const zvdx::CameraParams* camera = zvdx::coreActiveCamera(*m_core);
      writer.addCamera(*m_sceneProps, camera ? camera->transform : ZUtils::Transform(),
                       camera ? camera->rollDeg : 0.0f, forDefaults, viewThumbnail());
    }
    writer.addOptions(*m_sceneProps, *m_appProps, *m_core->rendererOptions->properties,
                      *m_core->postProcessOptions->properties, additional);
    if (!forDefaults) {
      // A project saved without a main scene gets no root name; loadConfig then asks whether to
      // open it as a new scene or apply it to the current one.
      if (!m_sceneProps->filenameMainZVScene().isEmpty())
        writer.addRootFilename(rootNameForProject(m_sceneProps->filenameMainZVScene(), path).toUtf8().constData(),
                               m_sceneProps->mainSceneLoopAnimation());
      writer.addCameras(m_cameraSlots);
      writer.addCameraGroups(m_cameraGroups->groupInfos());
      writer.addImports(importedScenes);
      if (scene) {
        writer.addNewObjects();
        writer.addSceneGraph();
      }
      writer.addTransformsAndPivots(transforms, pivots);
      writer.addVisibility(visibility);
      if (scene) {
        lights = writer.addLightChanges();
        writer.addObjectChanges(*this);
      }
      writer.addMaterials(materials);
      writer.addDeleted(deletedObjects);
      writer.addAnimation(*m_animationRoot, timelineResolution.width(), timelineResolution.height());
      if (m_sceneStates) {
        m_sceneStates->captureSavedScene();
        writer.addSceneStates(*m_sceneStates);
      }
      writer.addRenderTasks(m_renderStartDialog->queueTasks());
      // What a replaying load kept through loadUnknownMembers goes back into the file here, so
      // that saving does not drop it.
      if (m_unknownProjectMembers) writer.addUnknownMembers(*m_unknownProjectMembers);
      if (m_projectAsLoaded) writer.keepThumbnailOfUnchanged(*m_projectAsLoaded);
    }
    const QByteArray path8 = path.toUtf8();
    ZUtils::ErrorCode error;
    writer.saveToFile(error, path8.constData());
    written = error.isEmpty();
    // Only a project that was really written becomes the record for the next save's
    // keepThumbnailOfUnchanged. A failed save or a defaults file leaves the earlier record in
    // place.
    if (written && !forDefaults) {
      if (!m_projectAsLoaded) m_projectAsLoaded = std::make_unique<ProjectAsLoaded>();
      writer.keepAsSaved(*m_projectAsLoaded);
    }
    lastSaveError.clear();
    // Follows the chain from the outer error to its cause: a record "A" caused by "B" gives "A:
    // B". The text is cleared first, so after a successful write it is empty.
    for (const ZUtils::ErrorRecord* r = error.record(); r; r = r->cause)
      lastSaveError += (lastSaveError.isEmpty() ? QString() : QStringLiteral(": ")) + QString::fromUtf8(r->message);
    if (!written) logError("Error writing %s: %s", path8.constData(), error.toString().ptr());
  }

  // lastSaveCounts is filled in here alone, so with telemetry off, or after saving defaults, it
  // still holds the earlier numbers.
  if (!forDefaults && m_telemetry && m_telemetry->enabled) {
    int userSlots = 0;
    // Slots with a negative sceneCameraIndex are counted: indices -1, 0, 3 and -1 give 2.
    for (const CameraConfig* slot : m_cameraSlots) userSlots += slot->sceneCameraIndex < 0 ? 1 : 0;
    lastSaveCounts = {int(transforms.size()), int(pivots.size()),       int(visibility.size()),
                      int(materials.records.size()), lights,            int(importedScenes.size()),
                      int(deletedObjects.size()),    userSlots};
    morvagroup::telemetrics::tovira::EventSceneSave event;
    event.set_session_id(m_telemetry->sessionStart().session_id());
    event.set_scene_id(currentSceneId.toStdString());
    event.set_no_save(countOnly);
    fillRenderSettingsTelemetry(*event.mutable_settings(), false);
    event.set_changed_positions(uint32_t(lastSaveCounts.transforms));
    event.set_changed_visibility(uint32_t(lastSaveCounts.visibility));
    event.set_changed_mtls(uint32_t(lastSaveCounts.materials));
    event.set_changed_lights(uint32_t(lastSaveCounts.lights));
    event.set_merged_scenes(uint32_t(lastSaveCounts.imports));
    event.set_saved_cameras(uint32_t(lastSaveCounts.cameraSlots));
    event.set_changed_pivots(uint32_t(lastSaveCounts.pivots));
    event.set_deleted_objects(uint32_t(lastSaveCounts.deleted));
    event.set_added_quasel_unique(uint32_t(quaselMaterials.size()));
    m_telemetry->sendSceneSave(event);
  }
  return written;
}

// Reads a project in up to two rounds. With loadMainScene it looks up the root scene and hands
// over to openScene, whose opener reads the same file again; that outer call applies no options
// itself. Otherwise, or when the file names no root and is to be applied anyway, camera and
// options are read here, and replay adds the change sections. False means the load was refused or
// given up before anything of the file was applied.
bool ToviraApp::loadConfig(const QString& path, bool loadMainScene, bool replay) {
  const UndoSuspension suspended(*this);
  float camera[12];
  // The identity is what applyPendingView takes as "no camera to apply". Unless loadCamera puts
  // another transform here, the view stays where it is.
  std::copy(std::begin(kIdentityCamera), std::end(kIdentityCamera), camera);
  float roll = 0.0f;

  std::unique_ptr<ConfigLoad> reader = zvdx::createConfigLoad(m_core.get());
  const QByteArray path8 = path.toUtf8();
  ZUtils::ErrorCode error;
  reader->loadFile(error, path8.constData());
  // A file that cannot be read applies nothing. The user hears of it when
  // the user asked for the load; a damaged defaults file is only logged.
  // Under the console wrapper the caller prints the reason, once.
  if (!error.isEmpty()) {
    const QString line = QString::asprintf("Error loading Solvane file %s: %s", path8.constData(),
                                           error.toString().ptr());
    logError("%s", line.toUtf8().constData());
    if ((loadMainScene || replay) && !startedFromConsoleWrapper)
      reportUserMessage(line, QStringLiteral("Error loading .solvane file"), mainWindowWidget());
    return false;
  }
  // Asks once per load: the count is still 0 for the outer call and 1 when the opener reads the
  // file again, because the guard below is created after this test. A defaults file, loaded with
  // both flags false, never brings up the question.
  if (projectLoadNesting() == 0 && reader->isNewerVersion() && (loadMainScene || replay)) {
    const QMessageBox::StandardButton answer = toviraMessage(
        mainWindowWidget(), QStringLiteral("Load config or abort"),
        QStringLiteral("The Solvane file was saved with a newer incompatible version of Solvane.\n"
                       "Loading it in this version may work incorrectly.\nLoad it anyway?"),
        QMessageBox::Yes | QMessageBox::No, kMessageQuestion);
    if (answer != QMessageBox::Yes) return false;
  }
  // The root scene's opener reads this file again inside this load.
  const ProjectLoadNesting nesting;

  if (loadMainScene) {
    ZUtils::CharString rootPath;
    bool loop = false;
    reader->loadRootFilename(rootPath, loop);
    const QString root = QString::fromUtf8(rootPath.ptr() ? rootPath.ptr() : "");
    if (root.isEmpty() && startedFromConsoleWrapper) {
      // A run without a window has nothing to render.
      logError("The Solvane file %s names no scene to render: it has no \"root_filename\".", path8.constData());
      return false;
    }
    if (root.isEmpty()) {
      const QMessageBox::StandardButton answer =
          toviraMessage(mainWindowWidget(), QStringLiteral("Load as new scene?"),
                        QStringLiteral("The file is not associated with a zvscene or other supported file.\n"
                                       "Press Yes to open it as a new scene.\n"
                                       "Press No to apply it to the current scene."),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, kMessageQuestion);
      // Yes empties the application and names the project itself as the scene; No keeps the
      // current scene. Both go on to the options below, while Cancel leaves the load with nothing
      // applied.
      if (answer == QMessageBox::Yes) {
        onFileNew();
        m_sceneProps->setFilenameScene(path);
      } else if (answer != QMessageBox::No) {
        return false;
      }
    } else if (!isRootSceneFile(root)) {
      if (!startedFromConsoleWrapper)
        toviraMessage(mainWindowWidget(), QStringLiteral("Error loading scene"),
                      QStringLiteral("Solvane file refers to a main scene file that is not a zvscene.\n"
                                     "Loading aborted."),
                      QMessageBox::Ok, kMessageWarning);
      return false;
    } else {
      logInfo("Solvane file '%s' has associated root file: '%s'", path8.constData(), rootPath.ptr());
      // A relative name starts from the project's folder, then from the
      // working folder; failing both, the file of that name beside the
      // project is taken.
      const QString folder = QFileInfo(path).canonicalPath();
      // For /p/a/shot.solvane with the root "../s/x.zvscene" this is /p/s/x.zvscene. If that is
      // missing, the name is tried from the working folder, and last as /p/a/x.zvscene, where only
      // the file name is kept.
      const QString besideProject = QDir::cleanPath(folder + QLatin1Char('/') + root);
      QString found;
      if (!isAbsoluteRootName(root) && QFileInfo::exists(besideProject)) {
        found = besideProject;
      } else if (QFileInfo::exists(root)) {
        found = QFileInfo(root).absoluteFilePath();
      } else {
        const QByteArray root8 = root.toUtf8();
        const QString local =
            folder + QLatin1Char('/') + QString::fromUtf8(ZUtils::getFileName(root8.constData()).ptr());
        if (QFileInfo::exists(local)) {
          logWarning("Original root path not found, but filename exists locally. Using local file %s",
                     local.toUtf8().constData());
          found = local;
        }
      }
      // Nothing has been opened or applied yet, so the current scene is untouched when the root is
      // missing.
      if (found.isEmpty()) {
        logError("Error: failed to find root file. Aborting.");
        reportUserMessage(QStringLiteral("The root file specified by %1 is missing:\n\n\"%2\"")
                              .arg(QFileInfo(path).fileName(), root),
                          QStringLiteral("Error loading .solvane file"), mainWindowWidget());
        return false;
      }
      // The loop flag goes along as 2 for on and 1 for off. This call then ends: options and
      // changes are left to the second reading, which would otherwise be repeated here.
      openScene(found, path, false, 0, loop ? 2 : 1);
      return true;
    }
  }

  // Just a replay renews these records, so loading a defaults file cannot replace what belongs to
  // the open project. saveConfig reads both of them later.
  if (replay && m_core) {
    if (!m_projectAsLoaded) m_projectAsLoaded = std::make_unique<ProjectAsLoaded>();
    reader->keepAsLoaded(*m_projectAsLoaded);
    if (!m_unknownProjectMembers) m_unknownProjectMembers = std::make_unique<UnknownProjectMembers>();
    reader->loadUnknownMembers(*m_unknownProjectMembers, *m_core->rendererOptions->properties);
  }
  // Starts from the current state, not from defaults, so that settings the file leaves out are not
  // reset.
  AnimationEditorState additional = currentAdditionalOptions(*this);
  reader->loadCamera(*m_sceneProps, camera, roll);
  if (m_core) {
    const std::vector<std::string> ignored =
        reader->loadOptions(*m_core->rendererOptions->properties, *m_core->postProcessOptions->properties);
    if (!ignored.empty()) {
      QStringList names;
      for (const std::string& name : ignored) names << QString::fromStdString(name);
      const QString text = QStringLiteral("Project options not applied, the scene's environment sets them: %1")
                               .arg(names.join(QStringLiteral(", ")));
      logWarning("%s", text.toUtf8().constData());
      // Under the console wrapper the warning goes to standard output as well, and is flushed so
      // that it shows at once even when the output is a pipe.
      if (startedFromConsoleWrapper) {
        std::printf("WARNING: %s\n", text.toUtf8().constData());
        std::fflush(stdout);
      }
    }
  }
  reader->loadAdditionalOptions(*m_sceneProps, *m_appProps, additional);
  if (replay) {
    // Emptied before replayConfig hands it to loadImports, so no import of the previous project
    // stays in the list.
    importedScenes.clear();
    replayConfig(*reader, path);
    // Time, speed and rate follow replayConfig because that is where the animation itself is
    // loaded into this root. A default rate of 0 or less means none was given, and the root keeps
    // its own.
    m_animationRoot->setTime(additional.currentTime, false);
    m_animationRoot->setSpeed(additional.playbackSpeed);
    if (additional.sequenceFpsDefault > 0.0) m_animationRoot->setFps(additional.sequenceFpsDefault, false);
    timelineEditor = {additional.shotMode, additional.autoTransition, additional.timeDisplay,
                      additional.snapFrames};
    // timelineEditor above holds the values with or without a window, so a later save finds them;
    // the controls are brought into line only where a window exists.
    if (m_mainWindow) {
      m_mainWindow->syncPlaybackControls(animationPlaying);
      m_mainWindow->applyAnimationEditorState(additional.shotMode, additional.timeDisplay, additional.snapFrames,
                                              additional.autoTransition);
      m_mainWindow->onTimelineFpsChanged();
    }
    // The restored queue is fitted to the animation as the dialog would be
    // before it opens.
    if (m_mainWindow)
      m_mainWindow->prepareRenderSetup(m_animationRoot->startFrame(), m_animationRoot->endFrame(),
                                       m_animationRoot->fps(), false);
    else
      m_renderStartDialog->showQueuedTasks();
    if (m_sceneStates) {
      // Loading is not an edit by the user. A mark found here is cleared before the states go to
      // the editor, and the marks of the five kinds of sub states are cleared whether or not it
      // was set.
      if (m_sceneStates->flags & SceneStatesManager::kModified) {
        m_sceneStates->flags &= ~SceneStatesManager::kModified;
        m_sceneStates->applyToEditor();
      }
      if (SubStatesManager* subStates = m_sceneStates->subStates.get())
        for (int kind = 0; kind < 5; ++kind) subStates->clearModified(kind);
    }
  }

  // Comes last, so the view is set after the options and the replay are done. Defaults files pass
  // through here too.
  applyPendingView(camera, roll);
  return true;
}

// Puts the loaded camera on the active view and sets up feature tests. Without a core or an active
// camera the transform and roll are dropped, while the feature test properties are still set.
void ToviraApp::applyPendingView(const float* camera, float roll) {
  // The view camera: a transform other than the identity moves it.
  if (zvdx::CameraParams* view = m_core ? zvdx::coreActiveCamera(*m_core) : nullptr) {
    if (!std::equal(std::begin(kIdentityCamera), std::end(kIdentityCamera), camera)) {
      view->transform = transformFromFloats(camera);
      view->changed = 1;
      m_core->restartRendering(kCameraChanged, true, false);
    }
    // Set for the identity too: a file that leaves the roll alone puts it back to the 0 loadConfig
    // starts with.
    view->rollDeg = roll;
    m_core->restartRendering(kCameraChanged, true, false);
  }
  if (m_appProps->featureTestMode()) {
    if (zvdx::Scene* scene = m_core ? m_core->scene : nullptr) scene->setDispatchSplitting(false, 0);
    m_appProps->setSnapshotSamples(m_appProps->numTestAASamples());
    m_sceneProps->setIsTestScene(true);
  }
}

// Replays the change sections in an order where later steps build on earlier ones: imports and
// cameras, new objects, the animation, changes to objects, lights and materials, then deletions,
// scene states, camera groups and render tasks. The caller has already loaded the options and
// emptied importedScenes.
void ToviraApp::replayConfig(ConfigLoad& reader, const QString& projectPath) {
  QElapsedTimer clock;
  clock.start();
  reader.loadImports(importedScenes);
  // The result is kept for finishImportReplay, which completes the imports only after the new
  // objects and the animation are in place.
  const ImportReplay imports = replayImportRecords(projectPath);

  QVector<CameraConfig*> cameras;
  reader.loadCameras(cameras, *m_sceneProps);
  for (CameraConfig* camera : cameras) onCamNew(camera, true);

  // The timeline's sun keys may name lights made in the application, which
  // resolve only once the new objects exist.
  replayNewObjects(reader);
  if (m_mainWindow) {
    QElapsedTimer lightsUi;
    lightsUi.start();
    // The light list is rebuilt after replayNewObjects, so lights made in the application can be
    // among its entries. A run without a window skips the work.
    m_mainWindow->rebuildLightLister();
    m_mainWindow->regroupLights();
    logDebug("Creating lights' UI took %.2f seconds.", double(lightsUi.elapsed()) / 1000.0);
  }
  reader.loadAnimation(*m_animationRoot, *this);
  finishImportReplay(imports);

  SceneChangeTables changes;
  TableOfModifiedMaterialAssignment materials;
  loadSceneChanges(reader, changes);
  // Passes importedScenes on to the loader, so the imports have to be read before this.
  loadMaterialChanges(reader, materials);
  const int materialsChanged = int(materials.records.size());
  logSceneChangeCounts(changes, materialsChanged);
  applyObjectChanges(changes);

  // Applies the material assignments too, but returns the number of lights alone; the number of
  // changed materials was taken above.
  const int lightsChanged = replayPropertyChanges(reader, materials);
  // Runs after the object, light and material changes, so those steps still work on a scene that
  // contains the objects about to go.
  replayDeletions(changes.deleted);

  if (m_core && m_sceneStates)
    reader.loadSceneStates(*m_core->postProcessOptions->properties, *m_core->rendererOptions->properties,
                           *m_sceneStates);
  // Needs the cameras, which onCamNew added at the start of the replay.
  reader.loadCameraGroups(*this);
  // The scene's file name is set once the load is over; the project lies
  // beside it.
  m_renderStartDialog->refreshDefaults(projectPath);
  reader.loadRenderTasks(*m_renderStartDialog, *this);

  const bool anyTable = !changes.transforms.empty() || !changes.pivots.empty() || !changes.visibility.empty() ||
                        !changes.deleted.empty() || materialsChanged > 0;
  // A project without such changes logs no time. The figure covers the whole replay from the
  // imports on, not just the tables.
  if (!importedScenes.empty() || anyTable || lightsChanged > 0)
    logInfo("Scene changes replayed in %.3fs", double(clock.nsecsElapsed()) * 1e-9);
}

// The first file that loads wins: the one in the application's folder goes before the user's own.
// A file that exists but cannot be read is passed over for the next. Both flags are false, so no
// question or error box appears.
bool ToviraApp::loadDefaultConfig() {
  const QString candidates[] = {
      applicationFolder() + QStringLiteral("/defaults.solvane"), defaultConfigPath()};
  for (const QString& path : candidates) {
    if (!QFileInfo::exists(path)) continue;
    if (loadConfig(path, false, false)) {
      logInfo("Default config loaded successfully.");
      return true;
    }
  }
  return false;
}

bool ToviraApp::saveDefaultConfig() {
  const QString path = defaultConfigPath();
  QFile file(path);
  if (!file.exists()) {
    // On the first save the folder may not exist yet, and saving does not create it.
    QDir().mkpath(QFileInfo(path).absolutePath());
  } else {
    // Readable and writable for its owner; nobody else may write it.
    const QFile::Permissions permissions =
        (file.permissions() | QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser) &
        ~QFile::WriteOther;
    if (!file.setPermissions(permissions))
      logError("Error setting r/w permission for file: %s", path.toUtf8().constData());
  }
  // Reached even when the permissions could not be set; whether the file can be written is then
  // decided by the save itself.
  if (!saveConfig(path, true, false, false)) return false;
  if (m_mainWindow) m_mainWindow->updateCameraResetValues();
  return true;
}

// Saves beside the scene: the empty path makes saveConfig derive the project's name. The scene
// name is taken beforehand, so the error box can tell a project that could not be rewritten from a
// scene that could not get one.
bool ToviraApp::onFileSaveConfig() {
  const QString scene = m_sceneProps->filenameScene();
  if (saveConfig(QString(), false, false, m_appProps->saveCamInConfig())) {
    // After the first save of "room.zvscene" the open file is "room.solvane". A name that is
    // already a project stays as it is.
    if (!isProjectFile(scene)) m_sceneProps->setFilenameScene(projectPathOf(scene));
    markUndoStacksSaved();
    if (m_mainWindow) m_mainWindow->saveCustomQualityPreset();
    return true;
  }
  if (!startedFromConsoleWrapper) {
    const QString text = isProjectFile(scene) ? QStringLiteral("Couldn't save %1").arg(scene)
                                              : QStringLiteral("Couldn't save next to\n%1").arg(scene);
    toviraMessage(mainWindowWidget(), QStringLiteral("Error saving Solvane file"), withSaveReason(text, lastSaveError),
                  QMessageBox::Ok, kMessageWarning);
  }
  return false;
}

// Saves to a path of the user's choice. The scene takes the new name and the undo stacks count as
// saved only after the write succeeded; a failure leaves both as they were.
bool ToviraApp::onFileSaveConfigAs(const QString& path) {
  if (path.isEmpty()) return false;
  if (saveConfig(path, false, false, m_appProps->saveCamInConfig())) {
    m_sceneProps->setFilenameScene(path);
    markUndoStacksSaved();
    return true;
  }
  if (!startedFromConsoleWrapper)
    toviraMessage(mainWindowWidget(), QStringLiteral("Error saving Solvane file"),
                  withSaveReason(QStringLiteral("Couldn't save to\n%1").arg(path), lastSaveError), QMessageBox::Ok,
                  kMessageWarning);
  return false;
}

bool ToviraApp::onFileOpenConfig(const QString& path, bool loadMainScene) {
  if (path.isEmpty()) return false;
  const bool loaded = loadConfig(path, loadMainScene, true);
  // The camera properties and the load time report are refreshed after a failed load as well; the
  // result is returned separately.
  if (m_core) syncCamProps(this, 0);
  updateLoadTimeReport();
  return loaded;
}
