// Free look and right-button first-person navigation, walkthrough recording
// into a camera slot, and the view commands: restore the scene camera, flip
// the up axis, frame the selection or the scene.
#include <QCursor>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/commands/mouse_3d_navigation.h"
#include "app/commands/mouse_navigation.h"
#include "app/presentation/tovira_gui.h"
#include "app/project/camera_config.h"
#include "app/project/camera_pose.h"
#include "app/project/camera_settings.h"
#include "app/project/smooth_change_camera_action.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "telemetry/telemetry.pb.h"
#include "zvdx/core/camera_edit.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/device/log_handler.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

constexpr int kFirstPersonPreset = 3;
constexpr int kViewCommandStatusMs = 10000;
// The share of the free distance behind the camera that framing may back
// into, so the camera's near plane stays off the wall.
constexpr float kFramingWallClearance = 0.9f;

// Whether the overlay gives up its input during free look; read once per run.
bool overlayUnlocked() {
  static const bool unlocked = [] {
    const char* value = std::getenv("ZVDX_UNLOCK_IMGUI");
    return value && std::atoi(value) != 0;
  }();
  return unlocked;
}

// Recorded keys are the same when the focal length and the twelve floats of
// rotation and position are; a NaN equals nothing.
bool sameRecordedKey(const CameraKey& a, const CameraKey& b) {
  if (!(a.focalLength == b.focalLength)) return false;
  for (int i = 0; i < 12; ++i)
    if (!(a.transform[i] == b.transform[i])) return false;
  return true;
}

// A framing that backs the camera away (perspective) stops short of the
// first surface behind it: the walls of a closed room around the camera
// would hide everything.
void keepFramingInFreeSpace(zvdx::Scene& scene, const ZUtils::Vector& start, const ZUtils::Vector& centre,
                            ZUtils::Transform& framed, zvdx::CameraEdit& params) {
  const ZUtils::Vector forward = -framed.m.c[2];
  const float wanted = (centre - framed.offset).length();
  const float current = ZUtils::dot(centre - start, forward);
  // Moving towards the centre keeps the camera where it sees the box.
  if (!(wanted > current)) return;
  const float free = scene.findDistance(start, start, -forward, 1);
  const float back = wanted - current;
  if (!(free < back)) return;
  const float kept = std::max(0.0f, free * kFramingWallClearance);
  framed.offset = start - forward * kept;
  params.focusDistance = (centre - framed.offset).length();
}

}  // namespace

void ToviraApp::onFirstPerson(bool checked) {
  // Paused, the mode is not entered; leaving always works, or a user pause
  // (which leaves it through onFocusOut) would keep it on with the interface
  // hidden.
  if ((pauseFlags != 0 && checked) || checked == firstPersonActive) return;
  firstPersonActive = checked;
  if (m_mouseNavigation) m_mouseNavigation->endOperation();
  if (overlayUnlocked() && m_gui) m_gui->inputEnabled = !firstPersonActive;
  updateNavigationMode();
  if (checked) {
    if (m_viewportWidget && !m_viewportWidget->rect().contains(m_viewportWidget->mapFromGlobal(QCursor::pos())))
      QCursor::setPos(m_viewportWidget->mapToGlobal(m_viewportWidget->rect().center()));
    if (m_mouseNavigation) m_mouseNavigation->activePreset = kFirstPersonPreset;
    m_sceneProps->setCamCollisionsCORE(m_sceneProps->camCollisionsUI());
  } else {
    m_sceneProps->setCamCollisionsCORE(false);
  }
  if (m_mainWindow) m_mainWindow->setInterfaceVisible(!checked);
  if (checked) {
    if (m_mainWindow)
      m_mainWindow->showStatusMessage(tr("Free look mode: Use WASD, E/Q to move and mouse or arrow keys to look "
                                         "around. Hold Shift to move faster."),
                                      kViewCommandStatusMs);
    if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed()) features->set_free_look(true);
  }
  if (m_core) m_core->resetFirstPersonInput();
}

void ToviraApp::onFPSNavigation(bool enable) {
  if ((pauseFlags != 0 && enable) || enable == fpsNavigationActive) return;
  fpsNavigationActive = enable;
  if (m_mouseNavigation) m_mouseNavigation->endOperation();
  if (m_mainWindow) m_mainWindow->setShortcutOverride(enable);
  // Free look already holds the navigation state.
  if (firstPersonActive) return;
  updateNavigationMode();
  if (enable) {
    if (m_mouseNavigation) m_mouseNavigation->activePreset = kFirstPersonPreset;
    m_sceneProps->setCamCollisionsCORE(m_sceneProps->camCollisionsUI());
  } else {
    m_sceneProps->setCamCollisionsCORE(false);
  }
  if (m_core) m_core->resetFirstPersonInput();
}

void ToviraApp::onRecordWalkthrough(bool checked) {
  recordingWalkthrough = checked;
  if (checked) {
    recordedCamera = addCameraSlot(tr("Recorded Camera"), -1, false);
    recordingTimer.restart(ZUtils::Timer::kMilliseconds);
    return;
  }
  if (m_appProps->autoTrimCamera()) trimRecordedWalkthrough();
  recordedCamera = nullptr;
}

void ToviraApp::appendWalkthroughKey() {
  if (!recordingWalkthrough || !recordedCamera || !m_core) return;
  CameraPose pose;
  CameraSettings settings;
  currentCameraView(pose, settings);
  CameraKey key = pose.key;
  key.orthoWidth = float(m_sceneProps->camOrthoWidth());
  key.time = float(recordingTimer.elapsed(ZUtils::Timer::kMilliseconds));
  recordedCamera->keys.append(key);
}

void ToviraApp::trimRecordedWalkthrough() {
  if (!recordedCamera || recordedCamera->keys.size() < 2) return;
  QVector<CameraKey>& keys = recordedCamera->keys;
  // Of the still keys at the end only the first stays.
  int a = keys.size() - 2;
  while (a >= 0 && sameRecordedKey(keys[a], keys[a + 1])) --a;
  if (a >= 0 && a + 2 < keys.size()) keys.resize(a + 2);
  // Of those at the start only the last, and the path starts at time 0.
  const int count = keys.size();
  int j = 0;
  while (j < count - 1 && sameRecordedKey(keys[j], keys[j + 1])) ++j;
  if (j > 0 && j < count - 1) {
    keys.remove(0, j);
    const float start = keys[0].time;
    for (CameraKey& key : keys) key.time -= start;
  }
}

void ToviraApp::onRestoreSceneCamera() {
  if (m_cameraSlots.isEmpty()) return;
  const CameraConfig* scene = m_cameraSlots[0];
  if (scene->keys.isEmpty()) return;
  CameraPose target;
  target.key = scene->keys[0];
  target.renderWidth = scene->renderWidth;
  target.renderHeight = scene->renderHeight;
  target.cameraType = scene->cameraType;
  target.sceneRenderView = scene->sceneCameraIndex;
  changeCamera(target, scene->settings, true, false, SmoothChangeCameraAction::kSwitch);
}

void ToviraApp::onFlipUpAxis() {
  zvdx::CameraParams* camera = m_core ? zvdx::coreActiveCamera(*m_core) : nullptr;
  if (!camera) return;
  camera->upAxis = camera->upAxis == 1 ? 0 : 1;
  camera->changed = 1;
  const ZUtils::Vector up = camera->worldUp();
  zvdx::Scene& scene = *m_core->scene;
  for (zvdx::LightEx* light : scene.lights) {
    if (!light || light->deleted || light->lightType() != zvdx::kLightSun) continue;
    light->up = up;
    light->gpuRecordDirty[0] = light->gpuRecordDirty[1] = true;
  }
  scene.markSunStatesDirty();
  m_core->restartRendering(0, false, false);
  if (m_mainWindow)
    m_mainWindow->showStatusMessage(tr("Up axis flipped. ") + (up.y > 0.5f ? tr("Y is now up.") : tr("Z is now up.")),
                                    kViewCommandStatusMs);
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed()) features->set_flip_axis(true);
  // The 3D mouse takes the new coordinate system only on a new connection.
  if (m_mouse3DNavigation) m_mouse3DNavigation->reconnect();
}

void ToviraApp::onFrameView() {
  if (!m_core || !zvdx::coreActiveCamera(*m_core)) return;
  // Its probe for the free space behind the camera would wait out a frame.
  runOrDeferViewportWork(kViewportStep, [this] { frameView(); });
}

void ToviraApp::frameView() {
  zvdx::CameraParams* camera = m_core ? zvdx::coreActiveCamera(*m_core) : nullptr;
  if (!camera || !m_core->scene) return;
  CameraPose from;
  CameraSettings fromSettings;
  currentCameraView(from, fromSettings);

  zvdx::Scene& scene = *m_core->scene;
  zvdx::SelectionBounds box;
  if (!scene.objects.selection.empty()) {
    box = scene.objects.selection.getBounds();
  } else {
    std::copy_n(scene.boundsMin, 3, box.min);
    std::copy_n(scene.boundsMax, 3, box.max);
  }
  bool empty = true;
  for (int i = 0; i < 3; ++i) empty = empty && box.min[i] == 1e20f && box.max[i] == -1e20f;
  if (empty) return;
  const ZUtils::Vector lo(box.min[0], box.min[1], box.min[2]), hi(box.max[0], box.max[1], box.max[2]);
  const ZUtils::Vector centre = (lo + hi) * 0.5f;
  const float radius = (hi - lo).length() * 0.5f;
  if (radius < 1e-6f) {
    logWarning("Cannot frame view!");
    return;
  }

  ZUtils::Transform framed = from.transform();
  zvdx::CameraEdit params = m_core->cameraEdit;
  m_core->frameSphere(framed, params, *camera, centre, radius);
  if ((camera->flags & 0xFu) != 5u) keepFramingInFreeSpace(scene, from.transform().offset, centre, framed, params);
  const CameraSettings toSettings = CameraSettings::fromCameraEdit(params);
  CameraPose to = from;
  to.setTransform(framed);
  to.key.rollAngle = 0.0f;
  to.key.focalLength = CameraSettings::focalLengthFromFov(toSettings, float(m_sceneProps->renderMetersScale()));
  to.key.orthoWidth = toSettings.orthoWidth;
  // Neither the camera type nor the active render view changes.
  from.cameraType = to.cameraType = -1;
  to.sceneRenderView = from.sceneRenderView;
  pushCameraStep(from, fromSettings, to, toSettings, SmoothChangeCameraAction::kFrame, true);
  if (m_mouseNavigation) m_mouseNavigation->targetDistance = (framed.offset - centre).length();
}

void ToviraApp::setMouse3DNavigation(std::unique_ptr<Mouse3DNavigation> navigation) {
  m_mouse3DNavigation = std::move(navigation);
}
