// The view and the camera properties a pose is written into, the end of a
// camera change, the navigation state that takes editing away while the
// user flies or playback runs, the viewport image on the clipboard and the
// camera cards' scene-state labels.
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <vector>

#include "app/project/camera_config.h"
#include "app/project/camera_lens_props.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/project/camera_pose.h"
#include "app/project/scene_states_manager.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/project_thumbnail.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// Passed to restartRendering as what changed; onFileNew passes the same value as 2u when it sets
// its standard view.
constexpr uint32_t kCameraChanged = 2;

// Exact, and a NaN on either side differs.
bool sameFloat(float a, float b) { return a == b; }

}  // namespace

// The pose goes to two places: the active camera, if there is a core with one, and the scene
// properties, which are written even without a core. useFov matters only while camUseFov() is on.
void ToviraApp::applyCameraView(const CameraPose& pose, bool useFov) {
  if (zvdx::CameraParams* view = m_core ? zvdx::coreActiveCamera(*m_core) : nullptr) {
    CameraPose current;
    current.setTransform(view->transform);
    bool moved = false;
    // The view's transform is turned into a pose first, so that both sides are compared as the
    // same twelve key numbers. A pose equal to the view leaves it alone and does not restart
    // rendering.
    for (int i = 0; i < 12; ++i) moved = moved || !sameFloat(pose.key.transform[i], current.key.transform[i]);
    if (moved) {
      view->transform = pose.transform();
      view->changed = 1;
      m_core->restartRendering(kCameraChanged, true, false);
    }
    if (!sameFloat(pose.key.rollAngle, view->rollDeg)) {
      view->rollDeg = pose.key.rollAngle;
      view->changed = 1;
      m_core->restartRendering(kCameraChanged, true, false);
    }
  }

  SceneProps& p = *m_sceneProps;
  if (p.camUseFov()) {
    zvdx::CameraLensParams lens = lensParamsFromSceneProps(p);
    // The lens built from the properties still has the old focal length. The pose's replaces it,
    // converted from millimetres to scene units, before the lens is used to work out either value
    // below.
    lens.focalLength = pose.key.focalLength * lensUnitsPerMillimetre(float(p.renderMetersScale()));
    // One of the two linked values has to follow the other. With useFov the stored field of view
    // stays and the focal length is recomputed from it, then turned back into millimetres;
    // otherwise the pose's focal length stands and the field of view is derived from it.
    if (useFov) {
      const float f = zvdx::focalLengthForFov(lensFovRadians(p.camFov()), lens);
      p.setCamFocalLengthMM(lensFocalLengthMM(f, p.renderMetersScale()));
    } else {
      p.setCamFov(lensFovDegrees(lens));
    }
  } else {
    p.setCamFocalLengthMM(double(pose.key.focalLength));
  }
  // Camera types other than 5 keep the orthographic width they had, whatever the pose says.
  if (p.camType() == 5) p.setCamOrthoWidth(double(pose.key.orthoWidth));
}

// The transition is ended before the target state is applied. The index is checked against the
// current list, so a target that is negative or past the end applies nothing.
void ToviraApp::smoothCameraChangeFinished() {
  endSceneStateTransition(true);
  if (m_sceneStates && targetSceneStateIndex >= 0 && targetSceneStateIndex < m_sceneStates->sceneStates.size()) {
    m_sceneStates->applySceneState(targetSceneStateIndex);
    refreshCameraWidgets();
  }
  // Cleared even when nothing was applied, so that the next camera change does not pick up this
  // target again.
  targetSceneStateIndex = -1;
  syncCamProps(this, 0);
}

bool ToviraApp::isMouseButtonDown() { return QGuiApplication::mouseButtons() != Qt::NoButton; }

// Gives -1 during either kind of flying, without app properties, and for a stored preset outside 0
// to 2; a stored 3 gives -1.
int ToviraApp::navigationPresetIndex() const {
  if (firstPersonActive || fpsNavigationActive || !m_appProps) return -1;
  const int preset = m_appProps->navigationPreset();
  return preset >= 0 && preset <= 2 ? preset : -1;
}

void ToviraApp::updateNavigationMode() {
  const bool navigating = animationPlaying || firstPersonActive || fpsNavigationActive;
  if (navigating) {
    if (m_mainWindow) m_mainWindow->hideToolPanels();
    // rememberedTool doubles as the flag that a tool is put aside, -1 meaning none. Without this
    // test a second call during the same navigation would remember tool 0, which is set below, in
    // place of the user's tool.
    if (rememberedTool < 0) {
      // The pick list needs the panel that navigation hides: it is not given back.
      rememberedTool = currentTool() == 6 ? 0 : currentTool();
      rememberedPlacedLight = placedLight;
      placedLight = nullptr;
      m_appProps->setCurrentTool(0);
    }
  } else {
    // Runs once after a navigation: resetting rememberedTool to -1 keeps later calls from setting
    // an old tool over the one the user has since picked.
    if (rememberedTool >= 0) {
      m_appProps->setCurrentTool(rememberedTool);
      placedLight = rememberedPlacedLight;
      rememberedPlacedLight = nullptr;
      rememberedTool = -1;
    }
    if (m_mainWindow) m_mainWindow->restoreToolPanels();
  }
  if (!m_mainWindow) return;
  // A live-link host edits the scene itself: only its own action follows.
  if (m_liveLink.state == 2 || m_liveLink.state == 3) {
    m_mainWindow->liveLinkEditingAction()->setEnabled(!navigating);
  } else {
    for (QAction* action : m_mainWindow->editingActions()) action->setEnabled(!navigating);
  }
}

// Returns an empty array unless a loaded scene has rendered at least two sample steps. With a
// sampleStep of 4 that is 8 samples; a step of 0 counts as 1 and needs 2.
QByteArray ToviraApp::viewBitmap() {
  zvdx::ToviraCore* core = m_core.get();
  if (!core || !core->isReady() || !core->scene || core->scene->loadState != 0 ||
      core->samplesDone < 2 * std::max(core->sampleStep, 1))
    return QByteArray();
  const int width = core->outputWidth, height = core->outputHeight;
  if (width <= 0 || height <= 0) return QByteArray();
  core->reapplyPostProcessing();
  // Four bytes a pixel, widened to size_t before multiplying so that a large image cannot overflow
  // int. 1920 by 1080 takes 8,294,400 bytes.
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
  core->copyBeauty(pixels.data(), false, true, false);
  return topDownBmp(pixels.data(), width, height);
}

QPixmap ToviraApp::currentViewThumbnail() {
  QPixmap pixmap;
  // The empty array viewBitmap gives when there is no image fails to load as well, so both cases
  // end in a null pixmap.
  if (!pixmap.loadFromData(viewBitmap(), "BMP")) return QPixmap();
  return scaleThumbnail(pixmap);
}

void ToviraApp::copyViewportToClipboard() {
  const QByteArray bitmap = viewBitmap();
  if (!bitmap.isEmpty()) {
    if (clipboardBitmapHook) clipboardBitmapHook(bitmap);
    QPixmap pixmap;
    if (pixmap.loadFromData(bitmap, "BMP")) QGuiApplication::clipboard()->setImage(pixmap.toImage());
  }
  // Emitted even when there was no image to copy, so a listener cannot take it as proof that the
  // clipboard changed.
  emit viewportCopied();
}

void ToviraApp::refreshCameraWidgets() {
  if (m_mainWindow) m_mainWindow->refreshSceneStatesWidget();
  if (!m_sceneStates) return;
  const int count = int(m_sceneStates->sceneStates.size());
  for (int i = 0; i < m_cameraGroups->cameraCount(); ++i) {
    const CameraConfig* camera = m_cameraGroups->cameraAt(i);
    // A camera with a negative index or one past the end of the list has no state to name; its
    // label is not touched here.
    if (camera->sceneStateIndex < 0 || camera->sceneStateIndex >= count) continue;
    m_cameraGroups->setSceneStateLabel(camera, m_sceneStates->sceneStates[camera->sceneStateIndex].name);
  }
}
