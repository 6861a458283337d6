// Camera changes by command as undo steps on the camera stack, played as
// transitions the idle tick steps; the views and settings at both ends.
#include <algorithm>
#include <memory>

#include "app/project/camera_move_action.h"
#include "app/project/camera_pose.h"
#include "app/project/smooth_change_camera_action.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "utils/core/matrix_interpolation.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// Ties a camera change to two ends, each a pose with its settings, and hands them to a
// SmoothChangeCameraAction whose blend function leads back into applyCameraBlend. changeCamera
// captures the present view as the start, runs the action and then passes it to the undo stack.
// pushSmoothCameraChange works the other way round: the move is already made, so the present view
// is the end and the caller supplies the start. Between the ends the live camera's transform is
// written directly; at an end the render view, pose and camera properties are applied.
constexpr uint32_t kCameraChanged = 2;

// The last entry is a captureless lambda that gets the app as an argument, so the table holds no
// state and serves the actions built by both changeCamera and pushSmoothCameraChange.
const SmoothChangeCameraAction::ApplicationCallbacks kCameraChangeCallbacks{
    &ToviraApp::cameraTransitionCallback, &ToviraApp::cameraTransitionReleased,
    [](ToviraApp* app) { app->smoothCameraChangeFinished(); }};

// A free function, so its address can be given to the action together with the app pointer; it
// adds nothing to the blend itself.
void applyBlend(ToviraApp* app, const CameraPose& from, const CameraSettings& fromSettings,
                const CameraPose& to, const CameraSettings& toSettings, double t) {
  app->applyCameraBlend(from, fromSettings, to, toSettings, t);
}

}  // namespace

// Both outputs are reset first, so without a core the caller gets default values and not
// leftovers. The settings are read before the pose because the pose's focal length and ortho width
// are taken from them.
void ToviraApp::currentCameraView(CameraPose& pose, CameraSettings& settings) {
  pose = CameraPose();
  settings = CameraSettings();
  if (!m_core) return;
  settings = CameraSettings::fromCameraEdit(m_core->getCameraParams());
  m_core->setCameraParams();
  pose.setTransform(CameraMoveAction::currentTransform(m_core.get()));
  pose.key.focalLength =
      CameraSettings::focalLengthFromFov(settings, float(m_sceneProps->renderMetersScale()));
  pose.key.orthoWidth = settings.orthoWidth;
  pose.renderWidth = renderResolution.width();
  pose.renderHeight = renderResolution.height();
  // Without an active camera the roll, camera type and render view keep the defaults of
  // CameraPose.
  if (const zvdx::CameraParams* camera = zvdx::coreActiveCamera(*m_core)) {
    pose.key.rollAngle = camera->rollDeg;
    // The camera type is the low four bits of the flags: flags of 0x25 give type 5.
    pose.cameraType = int32_t(camera->flags & 0xFu);
    pose.sceneRenderView = m_core->scene->currentCamera;
  }
}

void ToviraApp::changeCamera(const CameraPose& target, const CameraSettings& settings, bool smooth,
                             bool limit, int kind) {
  double duration = 0;
  if (smooth) {
    duration = m_appProps->camTransitionTime();
    if (limit) duration = std::min(duration, 1.0);
  }
  CameraPose from;
  CameraSettings fromSettings;
  // Has to come before redo below, which moves the camera away from the view that undo must return
  // to.
  currentCameraView(from, fromSettings);
  CameraPose to = target;
  // The lens values in the target pose are replaced by ones derived from the settings, the same
  // way currentCameraView derives them, so pose and settings agree and both ends can be compared.
  to.key.focalLength = CameraSettings::focalLengthFromFov(settings, float(m_sceneProps->renderMetersScale()));
  to.key.orthoWidth = settings.orthoWidth;
  auto action = std::make_unique<SmoothChangeCameraAction>(from, fromSettings, to, settings, duration,
                                                           &applyBlend, this, kind, kCameraChangeCallbacks);
  action->redo();
  // Absorbed by a change still playing towards the same target, deleted
  // while recording is suspended (which also stops it), else a new step.
  pushOrMergeUndoAction(std::move(action), true);
}

// Copies the settings block into the scene properties, turning number flags into bools and
// widening floats. A new camera setting needs its line here, or it is not applied when a change
// reaches one of its ends.
void ToviraApp::applyCameraSettingsToProps(const CameraSettings& s) {
  SceneProps& p = *m_sceneProps;
  p.setCamUseFov(s.useFov != 0);
  p.setCamFov(double(s.fov));
  p.setCamOrthoWidth(double(s.orthoWidth));
  p.setCamFilmGateMM(double(s.filmGateMM));
  p.setCamFocalLengthMM(double(s.focalLengthMM));
  p.setCamZoomFactor(double(s.zoomFactor));
  p.setCamVertTilt(double(s.verticalTilt));
  p.setCamHorTilt(double(s.horizontalTilt));
  p.setCamVertTiltCorrection(s.verticalTiltCorrection != 0);
  p.setCamHorShift(double(s.horizontalShift));
  p.setCamVertShift(double(s.verticalShift));
  p.setCamDof(s.dof != 0);
  p.setCamApertureSizeOverride(s.apertureSizeOverride != 0);
  p.setCamApertureSizeMM(double(s.apertureSizeMM));
  p.setCamFocusDistance(double(s.focusDistance));
  p.setCamFNumber(double(s.fNumber));
  p.setCamISO(double(s.iso));
  p.setCamShutterSpeed(double(s.shutterSpeed));
  p.setCamDofCenterBias(double(s.dofCenterBias));
  p.setCamDofPolygonal(s.dofPolygonal != 0);
  p.setCamDofNumSides(s.dofNumSides);
  p.setCamDofRotation(double(s.dofRotation));
  p.setCamDofAniso(double(s.dofAniso));
  p.setCamExposureMode(s.exposureMode);
  p.setCamExposureValue(double(s.exposureValue));
  p.setCamClipEnabled(s.clipEnabled != 0);
  p.setCamClipNear(double(s.clipNear));
  p.setCamClipFar(double(s.clipFar));
}

// A t of 0 or less means the from end and 1 or more the to end; just the values strictly between
// are blended.
void ToviraApp::applyCameraBlend(const CameraPose& from, const CameraSettings& fromSettings, const CameraPose& to,
                                 const CameraSettings& toSettings, double t) {
  zvdx::CameraParams* camera = m_core ? zvdx::coreActiveCamera(*m_core) : nullptr;
  // Covers a missing core as well as a missing camera, so m_core can be used unchecked below.
  if (!camera) return;
  // The ends exactly at 0 and 1.
  ZUtils::Transform blended = t >= 1 ? to.transform() : from.transform();
  if (t > 0 && t < 1) {
    const ZUtils::Transform a = from.transform(), b = to.transform();
    blended.m = ZUtils::interpolateMatrix(a.m, b.m, t);
    const float tf = float(t);
    // The offset moves in a straight line: from 0 to 8 at t 0.25 gives 2. The matrix goes through
    // its own interpolation helper instead.
    blended.offset = a.offset * (1.0f - tf) + b.offset * tf;
  }
  // A step on the way touches the transform alone. Lens, exposure and render view stay as they are
  // until an end is reached, and the return keeps the property writes out of each step.
  if (t > 0 && t < 1) {
    camera->transform = blended;
    camera->changed = 1;
    m_core->restartRendering(kCameraChanged, true, false);
    return;
  }
  // An end is reached in full: its render view, its pose and its camera
  // block, through the camera properties.
  const CameraPose& end = t >= 1 ? to : from;
  const CameraSettings& endSettings = t >= 1 ? toSettings : fromSettings;
  zvdx::Scene* scene = m_core->scene;
  // An index of -1, as pushSmoothCameraChange stores, or one past the camera list leaves the
  // render view alone, and so does the view that is already current.
  if (end.sceneRenderView >= 0 && size_t(end.sceneRenderView) < scene->cameras.size() &&
      end.sceneRenderView != scene->currentCamera)
    m_core->setActiveRenderView(end.sceneRenderView);
  // Applied after the possible switch of render view. The camera pointer fetched at the top dates
  // from before that switch, so it is not used from here on.
  applyCameraView(end, endSettings.useFov != 0);
  applyCameraSettingsToProps(endSettings);
}

void ToviraApp::pushSmoothCameraChange(const ZUtils::Transform& startTransform, float startRollAngle,
                                       double startOrthoWidth) {
  if (!m_core) return;
  CameraPose to;
  CameraSettings settings;
  currentCameraView(to, settings);
  CameraPose from;
  from.setTransform(startTransform);
  const float* a = from.key.transform;
  // The twelve transform values are compared exactly; a drag that ends where it began, with the
  // same ortho width, leaves no undo step.
  if (std::equal(a, a + 12, to.key.transform) && startOrthoWidth == double(settings.orthoWidth)) return;

  const zvdx::CameraParams* camera = zvdx::coreActiveCamera(*m_core);
  to.key.rollAngle = camera ? camera->rollDeg : 0.0f;
  from.key.rollAngle = startRollAngle;
  // The caller passes no starting focal length, so both ends share the present one.
  from.key.focalLength = to.key.focalLength;
  from.key.orthoWidth = float(startOrthoWidth);
  // Free poses: no resolution, camera type or scene camera of their own.
  for (CameraPose* pose : {&from, &to}) {
    pose->renderWidth = pose->renderHeight = 0;
    pose->cameraType = -1;
    // With -1 applyCameraBlend skips its render view switch, so undoing a move does not jump to
    // another scene camera.
    pose->sceneRenderView = -1;
  }
  // The camera already stands at the to end, so redo is not called here and the duration is 0.
  pushUndoAction(std::make_unique<SmoothChangeCameraAction>(from, settings, to, settings, 0.0, &applyBlend, this,
                                                            SmoothChangeCameraAction::kMove,
                                                            kCameraChangeCallbacks),
                 true);
}
