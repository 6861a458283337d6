// Camera slots: made from the view or from a scene camera, merged, named,
// overwritten, loaded, renamed and deleted.
#include <QAction>
#include <QPixmap>
#include <QSet>

#include "app/project/camera_config.h"
#include "app/project/camera_lens_props.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/cameras/tovira_camera_widget.h"
#include "app/project/camera_pose.h"
#include "app/project/scene_states_manager.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/core/camera_edit.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// The render view's mode word tells its kind; views of kind 2 give their
// slots the fixed size below.
constexpr int kFixedSizeViewKind = 2;
// Used only for slots made from a scene camera, where it takes precedence over the width and
// height the view itself carries.
constexpr QSize kFixedViewSize(1280, 720);

// The view's camera type and one key at time 0: its pose and roll, the
// focal length of the slot's field of view and the orthographic width.
void takeView(CameraConfig& slot, const zvdx::CameraParams& view, const SceneProps& props) {
  // The low four bits of the flags are the camera type, so the result lies between 0 and 15.
  slot.cameraType = int(view.flags & 0xFu);
  CameraPose pose;
  pose.setTransform(view.transform);
  CameraKey key = pose.key;
  key.rollAngle = view.rollDeg;
  // Reads the slot's settings, so callers must have filled them before the call.
  key.focalLength = CameraSettings::focalLengthFromFov(slot.settings, float(props.renderMetersScale()));
  key.orthoWidth = float(props.camOrthoWidth());
  key.time = 0.0f;
  // Appends without clearing. A slot that already has keys must be emptied first, as
  // onCamOverwrite does.
  slot.keys.append(key);
}

}  // namespace

// Returns the first slot with exactly this name, or null. An empty name never matches, not even a
// slot without a name.
CameraConfig* ToviraApp::findCamera(const QString& name) const {
  if (name.isEmpty()) return nullptr;
  for (CameraConfig* camera : m_cameraSlots)
    if (camera->objectName() == name) return camera;
  return nullptr;
}

// Only notes the slot. Moving the view and marking the card in the panel are done by onCamLoad.
void ToviraApp::setCurrentCameraSlot(CameraConfig* camera) { currentCamera = camera; }

void ToviraApp::setThumbnailPendingSlot(CameraConfig* camera) { thumbnailPendingSlot = camera; }

CameraGroupsPanel& ToviraApp::cameraGroupsList() { return *m_cameraGroups; }

// Without a main window the text is dropped.
void ToviraApp::showStatusMessage(const QString& text, int milliseconds) {
  if (m_mainWindow) m_mainWindow->showStatusMessage(text, milliseconds);
}

QStringList ToviraApp::cameraNames() const {
  QStringList names;
  for (const CameraConfig* camera : m_cameraSlots) names << camera->objectName();
  return names;
}

// Changes the name in place, and only if it is taken. Numbers are tried from 2 upwards, each on
// the original name: with "Left" and "Left #2" taken, "Left" becomes "Left #3".
void ToviraApp::makeUniqueCameraName(QString& name) const {
  QSet<QString> taken;
  for (const CameraConfig* camera : m_cameraSlots) taken.insert(camera->objectName());
  if (!taken.contains(name)) return;
  const QString base = name;
  for (int n = 2;; ++n) {
    name = QStringLiteral("%1 #%2").arg(base).arg(n);
    if (!taken.contains(name)) return;
  }
}

// Makes a slot from the active camera. For another scene camera the core is switched to it for the
// time of reading and then switched back. Returns null when the slot limit is reached.
CameraConfig* ToviraApp::addCameraSlot(const QString& name, int sceneCameraIndex, bool tryToUpdateExisting) {
  // Checked before anything is created or switched, so a refusal leaves no trace. Runs started
  // from the console wrapper get no message box.
  if (m_cameraSlots.size() >= kMaxCameraSlots) {
    if (!startedFromConsoleWrapper)
      toviraMessage(mainWindowWidget(), QStringLiteral("Camera limit reached"),
                    QStringLiteral("You can't save more than 100 camera slots."), QMessageBox::Ok, kMessageWarning);
    return nullptr;
  }
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  const int before = scene ? scene->currentCamera : -1;
  // Switching is needed only for a valid index other than the active one; this flag also decides
  // whether to switch back.
  const bool switched = scene && sceneCameraIndex >= 0 && sceneCameraIndex != before &&
                        size_t(sceneCameraIndex) < scene->cameras.size();
  if (switched) m_core->setActiveRenderView(sceneCameraIndex);

  auto* slot = new CameraConfig(this, sceneCameraIndex);
  // Numbered by the count of slots, so the first is "Camera 0". If deletions have made the number
  // collide with a remaining slot, onCamNew can still alter the name.
  slot->setObjectName(name.isEmpty() ? QStringLiteral("Camera %1").arg(m_cameraSlots.size()) : name);

  QSize size;
  if (m_core) {
    slot->settings = CameraSettings::fromCameraEdit(m_core->getCameraParams());
    const float metersScale = float(m_sceneProps->renderMetersScale());
    const auto mm = [metersScale](float sceneUnits) { return float(lensMillimetres(sceneUnits, metersScale)); };
    // The block's millimetre fields are inputs for writing and may not match the camera just read,
    // so the slot's values are worked out from the lengths in scene units.
    slot->settings.filmGateMM = mm(slot->settings.filmGate);
    slot->settings.focalLengthMM = mm(slot->settings.focalLength);
    slot->settings.apertureSizeMM = mm(slot->settings.apertureSize);
    if (const zvdx::CameraParams* view = zvdx::coreActiveCamera(*m_core)) {
      if (sceneCameraIndex >= 0) {
        // A width or height of -1 means that the view has no size of its own. size then stays
        // invalid and the slot keeps the resolution it was constructed with.
        if (view->modeWord == kFixedSizeViewKind)
          size = kFixedViewSize;
        else if (view->sceneWidth != -1 && view->sceneHeight != -1)
          size = QSize(view->sceneWidth, view->sceneHeight);
      }
      takeView(*slot, *view, *m_sceneProps);
    }
    m_core->setCameraParams();
    // Comes after the write-back, so that the block goes to the camera it was read from.
    if (switched) m_core->setActiveRenderView(before);
  }
  if (size.isValid()) {
    slot->renderWidth = size.width();
    slot->renderHeight = size.height();
  }
  currentCamera = slot;
  // A slot from the view shows the view's image at once: a paused view (the
  // render setup dialog pauses it) draws no next frame for a while.
  const QPixmap view = sceneCameraIndex < 0 ? currentViewThumbnail() : QPixmap();
  if (!view.isNull()) {
    slot->setThumbnail(view);
  } else if (size.isValid() && !size.isEmpty()) {
    QPixmap black(size);
    black.fill(Qt::black);
    slot->setThumbnail(black);
  }
  // The next good frame becomes its thumbnail.
  thumbnailPendingSlot = slot;
  // Registered last, because onCamNew may copy the slot's contents into an existing one and needs
  // them complete.
  onCamNew(slot, tryToUpdateExisting);
  return slot;
}

// Registers a slot with the panel, or, when updating is asked for and another slot has the same
// name, moves its contents into that one. A slot already registered is left as it is.
void ToviraApp::onCamNew(CameraConfig* camera, bool tryToUpdateExistingCamera) {
  if (!camera) return;
  if (tryToUpdateExistingCamera) {
    CameraConfig* existing = nullptr;
    for (CameraConfig* slot : m_cameraSlots)
      if (slot != camera && slot->objectName() == camera->objectName()) {
        existing = slot;
        break;
      }
    if (existing) {
      // The existing object is filled in place rather than replaced, so pointers to it, such as
      // those held by timeline items, stay good.
      existing->keys = camera->keys;
      existing->settings = camera->settings;
      existing->cameraType = camera->cameraType;
      existing->thumbnail = camera->thumbnail;
      existing->renderWidth = camera->renderWidth;
      existing->renderHeight = camera->renderHeight;
      existing->groupIndex = camera->groupIndex;
      existing->sceneStateIndex = camera->sceneStateIndex;
      // A link to a scene camera is kept: 3 stays 3 even if the new slot has 5, while -1 becomes
      // 5.
      if (existing->sceneCameraIndex < 0) existing->sceneCameraIndex = camera->sceneCameraIndex;
      // The fields were assigned directly, so the signals are sent by hand to let listeners
      // refresh.
      emit existing->thumbnailUpdated(existing->thumbnail);
      emit existing->sceneStateUpdated(existing->sceneStateIndex);
      camera->deleteLater();
      return;
    }
  }
  if (m_cameraSlots.contains(camera)) return;
  QString name = camera->objectName();
  makeUniqueCameraName(name);
  if (name != camera->objectName()) camera->setObjectName(name);
  // The app becomes the owner in Qt's object tree.
  camera->setParent(this);
  m_cameraGroups->addCamera(nullptr, camera, camera->groupIndex, true);
  // The slot list is collected from the panel, so the card has to be added first.
  m_cameraGroups->collectCameras(m_cameraSlots);
}

// Replaces the slot's contents with the present view, asking first where a scene camera link or a
// recorded path would be lost. Runs from the console wrapper are not asked.
void ToviraApp::onCamOverwrite(CameraConfig* camera) {
  if (!camera) return;
  if (!startedFromConsoleWrapper) {
    if (camera->sceneCameraIndex >= 0) {
      const auto answer = toviraMessage(
          mainWindowWidget(), QStringLiteral("Overwrite zvscene camera?"),
          QStringLiteral("Press OK to only save the camera resolution.\n\nPress Save All to discard existing "
                         "ZVSCENE camera data."),
          QMessageBox::Ok | QMessageBox::SaveAll | QMessageBox::Cancel, kMessageQuestion);
      // OK changes the resolution alone; the pose, the settings and the scene camera link stay.
      if (answer == QMessageBox::Ok) {
        camera->renderWidth = requestedResolution.width();
        camera->renderHeight = requestedResolution.height();
        return;
      }
      // Cancelling leaves the slot untouched; only Save All goes on to the full overwrite.
      if (answer != QMessageBox::SaveAll) return;
    } else if (camera->keys.size() >= 2) {
      const auto answer =
          toviraMessage(mainWindowWidget(), QStringLiteral("Discard camera animation?"),
                        QStringLiteral("This will discard existing recorded animation.\n\nContinue?"),
                        QMessageBox::Yes | QMessageBox::No, kMessageQuestion);
      if (answer != QMessageBox::Yes) return;
    }
  }
  // takeView appends its key, so old keys must go first or the slot would remain a path.
  camera->keys.clear();
  if (m_core) {
    // The camera block as the core holds it: millimetres stay as they are.
    camera->settings = CameraSettings::fromCameraEdit(m_core->getCameraParams());
    if (const zvdx::CameraParams* view = zvdx::coreActiveCamera(*m_core)) takeView(*camera, *view, *m_sceneProps);
  }
  camera->renderWidth = requestedResolution.width();
  camera->renderHeight = requestedResolution.height();
  // The slot now holds a pose of its own and no longer follows a scene camera.
  camera->sceneCameraIndex = -1;
  if (m_core) m_core->setCameraParams();
  currentCamera = camera;
  if (m_mainWindow) m_mainWindow->showStatusMessage(QStringLiteral("Updated camera ") + camera->objectName(), 10000);
}

// Sets the scene state that the next camera change blends to. An index outside the list, such as
// -1, selects none.
void ToviraApp::setTargetSceneState(int index) {
  const int count = m_sceneStates ? int(m_sceneStates->sceneStates.size()) : 0;
  if (index >= 0 && index < count) {
    const NameSceneStatePair& state = m_sceneStates->sceneStates[index];
    // This order must agree with namePosition, which is used to index the same five names.
    const QString* names[5] = {&state.lights, &state.environment, &state.materials, &state.objects, &state.post};
    for (int i = 0; i < 5; ++i) targetSceneStateNames[i] = *names[i];
    targetSceneStateIndex = index;
    return;
  }
  // beginSceneStateTransition checks the target names for the none value and keeps such kinds out
  // of the blend.
  for (QString& name : targetSceneStateNames) name = QStringLiteral("NONE");
  targetSceneStateIndex = -1;
}

void ToviraApp::onCamLoad(CameraConfig* camera, bool instantly) {
  if (!camera) return;
  if (camera->keys.isEmpty()) {
    // A project file may carry a slot without a pose: there is nothing to go to.
    logWarning("Camera slot \"%s\" holds no camera key and is not loaded", camera->objectName().toUtf8().constData());
    return;
  }
  // Becomes -1 for a slot that is not in the list.
  lastLoadedCameraSlot = int(m_cameraSlots.indexOf(camera));
  CameraPose target;
  // A slot with a path is entered at its first key.
  target.key = camera->keys.first();
  target.renderWidth = camera->renderWidth;
  target.renderHeight = camera->renderHeight;
  target.cameraType = camera->cameraType;
  target.sceneRenderView = camera->sceneCameraIndex;

  int state = camera->sceneStateIndex;
  const int count = m_sceneStates ? int(m_sceneStates->sceneStates.size()) : 0;
  // The slot's own scene state wins. Only if its index is not valid does the group's state apply,
  // and only for a slot that is in a group.
  if ((state < 0 || state >= count) && camera->groupIndex != -1 && m_mainWindow)
    state = m_cameraGroups->groupSceneState(camera->groupIndex);
  // Must come before changeCamera, which reads the target names as soon as it opens the
  // transition.
  setTargetSceneState(state);

  // In virtual reality the change is always made at once, whatever the caller asked for.
  const bool smooth = !instantly && !virtualRealityRunning();
  changeCamera(target, camera->settings, smooth, false, 1);

  currentCamera = camera;
  m_cameraGroups->setCurrentCamera(camera);
}

// Usually runs in two passes: the first hands the slot to the panel, whose call back finds no card
// any more and goes on to remove the slot.
void ToviraApp::onCamDelete(CameraConfig* camera) {
  if (!camera) return;
  // Recording into this slot is stopped before the slot goes away. toggle() flips the action's
  // state, and the handler is then given the new one.
  if (recordedCamera && recordedCamera == camera && m_mainWindow) {
    QAction* record = m_mainWindow->recordAction();
    record->toggle();
    m_mainWindow->onRecord_internal(record->isChecked());
  }
  // A call from elsewhere takes the card away first; the panel calls back.
  if (m_cameraGroups->cardFor(camera)) {
    m_cameraGroups->onDeleteCamera(camera, camera->groupIndex);
    return;
  }
  // A slot that is not registered is not freed here.
  if (!m_cameraSlots.contains(camera)) return;
  // Taken off the list at once, so lookups by name no longer find it; the object itself lives
  // until the event loop deletes it.
  m_cameraSlots.removeOne(camera);
  camera->deleteLater();
}

// newName is a copy, so it can be made unique in place: renaming to "Left" while another slot has
// that name gives "Left #2".
void ToviraApp::onCamRename(CameraConfig* camera, QString newName) {
  if (!camera) return;
  makeUniqueCameraName(newName);
  camera->setObjectName(newName);
}
