// Camera changes by command as undo steps on the camera stack, played as
// transitions the idle tick steps while the scene cross-fades to the target
// camera's scene state; the camera transitions of the timeline; the camera
// properties kept in step with the core's camera.
#include <QColor>
#include <QEasingCurve>

#include <algorithm>
#include <memory>

#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/project/camera_move_action.h"
#include "app/project/camera_pose.h"
#include "app/project/scene_state_actions.h"
#include "app/project/smooth_change_camera_action.h"
#include "app/project/sub_states_manager.h"
#include "app/project/undo_stack.h"
#include "app/project/camera_lens_props.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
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

// Both places that build a SmoothChangeCameraAction, changeCamera and pushCameraStep, hand over
// this one table, so played changes and recorded steps report back to the application alike. The
// lambda captures nothing and gets the app as its argument, which lets a single constant serve.
const SmoothChangeCameraAction::ApplicationCallbacks kChangeCallbacks{
    &ToviraApp::cameraTransitionCallback, &ToviraApp::cameraTransitionReleased,
    [](ToviraApp* app) { app->smoothCameraChangeFinished(); }};

// Step function for instant changes and recorded steps: it moves the camera alone and never
// touches the scene states.
void changeStep(ToviraApp* app, const CameraPose& from, const CameraSettings& fromSettings, const CameraPose& to,
                const CameraSettings& toSettings, double t) {
  app->applyCameraBlend(from, fromSettings, to, toSettings, t);
}

// Step function for smooth changes. The from and to arguments carry only the camera; the scene
// state names to blend are read from the app, where beginSceneStateTransition and
// setTargetSceneState put them.
void changeStepWithSceneStates(ToviraApp* app, const CameraPose& from, const CameraSettings& fromSettings,
                               const CameraPose& to, const CameraSettings& toSettings, double t) {
  app->applyCameraAndSceneStateBlend(from, fromSettings, to, toSettings, t);
}

// Where a kind's name sits in a set of five (lights, environment,
// materials, objects, post).
int namePosition(int kind) {
  // The positions must match the order in which setTargetSceneState fills targetSceneStateNames,
  // since both sets are indexed alike. The default takes the post kind, and would also take a kind
  // added later.
  switch (kind) {
    case kSubStateLights:
      return 0;
    case kSubStateEnvironment:
      return 1;
    case kSubStateMaterials:
      return 2;
    case kSubStateObjects:
      return 3;
    default:
      return 4;
  }
}

// Each name lands at its position, not at its kind's number. ofKind must give a name for each kind
// in the loop, as its result is dereferenced unchecked.
void namesOf(const SceneState& state, QString (&names)[5]) {
  // The loop relies on lights being the first and environment the last kind of the enum, with the
  // other three between them.
  for (int kind = kSubStateLights; kind <= kSubStateEnvironment; ++kind)
    names[namePosition(kind)] = *state.ofKind(kind);
}

// A colour holds components in [0, 1] only.
QColor balanceColor(double r, double g, double b) {
  // White balance values can lie outside the range a colour takes: 1.5 is stored as 1.0 and -0.2
  // as 0.0.
  const auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
  return QColor::fromRgbF(unit(r), unit(g), unit(b), 1.0);
}

}  // namespace

// Both outputs are reset first, so without a core the caller gets default values rather than
// leftovers of an earlier call.
void ToviraApp::currentCameraView(CameraPose& pose, CameraSettings& settings) {
  pose = CameraPose();
  settings = CameraSettings();
  if (!m_core) return;
  settings = CameraSettings::fromCameraEdit(m_core->getCameraParams());
  // Writing the block back pushes pending edits into the camera, so it has to come before the
  // transform is read from the core.
  m_core->setCameraParams();
  pose.setTransform(CameraMoveAction::currentTransform(m_core.get()));
  // The focal length is derived from the field of view in the settings. changeCamera does the same
  // for its target, so the two ends of a blend are measured alike.
  pose.key.focalLength =
      CameraSettings::focalLengthFromFov(settings, float(m_sceneProps->renderMetersScale()));
  pose.key.orthoWidth = settings.orthoWidth;
  // The size the user asked for: the traced one may be smaller (the view's
  // limit), and restoring that would change the chosen resolution.
  pose.renderWidth = requestedResolution.width();
  pose.renderHeight = requestedResolution.height();
  if (const zvdx::CameraParams* camera = zvdx::coreActiveCamera(*m_core)) {
    pose.key.rollAngle = camera->rollDeg;
    // The camera type sits in the low four bits of the flags: 0x25 gives type 5. The higher bits
    // are dropped here.
    pose.cameraType = int32_t(camera->flags & 0xFu);
    pose.sceneRenderView = m_core->scene->currentCamera;
  }
}

// Builds one action from the present view to the target and runs it at once. Only then is it
// decided whether the action is absorbed by the newest step, dropped because undo is suspended, or
// handed to the undo stack. The target scene state must have been set before the call.
void ToviraApp::changeCamera(const CameraPose& target, const CameraSettings& settings, bool smooth, bool limit,
                             int kind) {
  double duration = 0;
  if (smooth) {
    duration = m_appProps->camTransitionTime();
    // The limit only shortens: a transition time of 2.5 becomes 1, while 0.4 stays 0.4.
    if (limit) duration = std::min(duration, 1.0);
  }
  CameraPose from;
  CameraSettings fromSettings;
  // Taken before anything moves, because this view is what undo returns to.
  currentCameraView(from, fromSettings);
  CameraPose to = target;
  // Replaces the focal length and width that came with the target's key, so that they agree with
  // the settings passed alongside.
  to.key.focalLength = CameraSettings::focalLengthFromFov(settings, float(m_sceneProps->renderMetersScale()));
  to.key.orthoWidth = settings.orthoWidth;
  auto action = std::make_unique<SmoothChangeCameraAction>(from, fromSettings, to, settings, duration,
                                                           smooth ? &changeStepWithSceneStates : &changeStep,
                                                           this, kind, kChangeCallbacks);
  // Has to precede redo: the steps of a smooth change blend from the source names that are
  // collected here.
  beginSceneStateTransition();
  action->redo();

  // Absorbed by a change still playing towards the same target: this one
  // has run already, and goes (unregistering it).
  if (Action* newest = m_cameraUndoStack->newestDone(); newest && newest->merge(action.get()) == 0) {
    // The temporary scene state made for the absorbed action is taken down again. The action
    // itself is still owned here and is destroyed on return.
    endSceneStateTransition(true);
    return;
  }
  if (undoSuspendCount != 0) {
    // No camera action survives; a change that started to play stops where
    // it is, and its temporary scene state goes with it.
    const bool playing = action->inProgress();
    // inProgress was asked above because the action no longer exists after this line.
    action.reset();
    if (playing) endSceneStateTransition(true);
    return;
  }
  pushUndoAction(std::move(action), true);
}

// Mixes the lens and exposure values linearly into the scene properties. Passing the same settings
// twice with t 0 simply applies them, which is how a slot's settings are set during playback. The
// field of view is written only when useFov says that it drives the lens.
void ToviraApp::blendCameraSettings(double t, const CameraSettings& from, const CameraSettings& to, bool useFov) {
  SceneProps& p = *m_sceneProps;
  // Computed in double and rounded to float, so t 0 and t 1 give back the stored values exactly.
  // Between 35 and 85 at t 0.25 the result is 26.25 + 21.25 = 47.5. t is not clamped here, so a
  // value beyond 1 extrapolates.
  const auto mix = [t](float a, float b) { return double(float(double(a) * (1.0 - t) + double(b) * t)); };
  p.setCamOrthoWidth(mix(from.orthoWidth, to.orthoWidth));
  p.setCamFilmGateMM(mix(from.filmGateMM, to.filmGateMM));
  p.setCamZoomFactor(mix(from.zoomFactor, to.zoomFactor));
  p.setCamFocusDistance(mix(from.focusDistance, to.focusDistance));
  if (useFov) p.setCamFov(mix(from.fov, to.fov));
  p.setCamFNumber(mix(from.fNumber, to.fNumber));
  p.setCamISO(mix(from.iso, to.iso));
  p.setCamShutterSpeed(mix(from.shutterSpeed, to.shutterSpeed));
  p.setCamVertTilt(mix(from.verticalTilt, to.verticalTilt));
  p.setCamHorTilt(mix(from.horizontalTilt, to.horizontalTilt));
  p.setCamVertShift(mix(from.verticalShift, to.verticalShift));
  p.setCamHorShift(mix(from.horizontalShift, to.horizontalShift));
  p.setCamExposureValue(mix(from.exposureValue, to.exposureValue));
  p.setCamApertureSizeMM(mix(from.apertureSizeMM, to.apertureSizeMM));
  p.setCamWhiteBalance(balanceColor(mix(from.whiteBalance[0], to.whiteBalance[0]),
                                    mix(from.whiteBalance[1], to.whiteBalance[1]),
                                    mix(from.whiteBalance[2], to.whiteBalance[2])));
  p.setCamClipNear(mix(from.clipNear, to.clipNear));
  p.setCamClipFar(mix(from.clipFar, to.clipFar));
  // A switch has no halfway value, so it changes only when the blend arrives; calls with a smaller
  // t leave it alone.
  if (t >= 1) p.setCamClipEnabled(to.clipEnabled != 0);
}

void ToviraApp::applyCameraBlend(const CameraPose& from, const CameraSettings& fromSettings, const CameraPose& to,
                                 const CameraSettings& toSettings, double t) {
  if (!m_core || !m_sceneProps) return;
  const bool useFov = m_sceneProps->camUseFov();
  const bool atEnd = t >= 1;
  // Another scene camera becomes active only at the end, and the one the
  // change moved is put back where it was first.
  if (atEnd && from.sceneRenderView >= 0 && to.sceneRenderView >= 0 && from.sceneRenderView != to.sceneRenderView) {
    // With t 0 the mix yields the start settings alone, and together with the start pose they undo
    // what the earlier steps did to the camera being left.
    blendCameraSettings(0, fromSettings, toSettings, useFov);
    applyCameraView(from, useFov);
    // The writes below then go to the newly active camera. Switching before the restore would put
    // the start pose into the wrong one.
    m_core->setActiveRenderView(to.sceneRenderView);
  }
  // Size, type and scene camera are the target's from the first step; only the key is
  // interpolated.
  CameraPose pose = to;
  blendCameraKeys(from.key, to.key, t, pose.key);
  blendCameraSettings(t, fromSettings, toSettings, useFov);
  applyCameraView(pose, useFov);
  // Resolution and camera type cannot be blended, so steps before the end stop here.
  if (!atEnd) return;

  // An offline render, or the scene's animation playing, keeps its size.
  const bool offlineInForce = currentJob.isRunning() && currentJob.currentFrame < currentJob.lastFrame;
  // A size of 0 marks a pose without a resolution of its own, such as the free poses of
  // pushSmoothCameraChange.
  if (to.renderWidth != 0 && to.renderHeight != 0 && !offlineInForce && !animationPlaying)
    onResolutionChange(to.renderWidth, to.renderHeight, false, 0, nullptr, false);
  // -1 stands for no camera type. An unchanged type is not written again.
  if (to.cameraType >= 0 && to.cameraType != from.cameraType) m_sceneProps->setCamType(to.cameraType);
}

void ToviraApp::applyCameraAndSceneStateBlend(const CameraPose& from, const CameraSettings& fromSettings,
                                              const CameraPose& to, const CameraSettings& toSettings, double t) {
  applyCameraBlend(from, fromSettings, to, toSettings, t);
  // A change replayed from the history has no temporary state to blend from.
  if (sceneStateTransitionOpen()) blendSceneStates(transitionSourceNames, targetSceneStateNames, float(t));
}

// Each of the five kinds is blended on its own, so a source and target may combine sub-states of
// different scene states. The name arrays are in namePosition order, whereas the manager wants the
// kind itself.
void ToviraApp::blendSceneStates(const QString (&source)[5], const QString (&target)[5], float t) {
  SubStatesManager* subStates = subStatesManager();
  if (!subStates) return;
  for (int kind = kSubStateLights; kind <= kSubStateEnvironment; ++kind) {
    const int at = namePosition(kind);
    subStates->blendSubStates(source[at].toStdString(), target[at].toStdString(), t, SubStateType(kind));
  }
}

void ToviraApp::beginSceneStateTransition() {
  // Only one temporary state may exist, so one left from an earlier change is closed first.
  endSceneStateTransition(false);
  if (!m_sceneStates) return;
  // The index is the present size, one past the last entry. The new state thus becomes the last,
  // which is where its names are read below and where endSceneStateTransition looks for it.
  createSceneState(SceneStatesManager::kCurrent, int(m_sceneStates->sceneStates.size()), true);
  if (!m_temporarySceneState || m_sceneStates->sceneStates.isEmpty()) return;
  namesOf(m_sceneStates->sceneStates.last(), transitionSourceNames);
  // A kind the target leaves alone stays out of the blend.
  for (int i = 0; i < 5; ++i)
    if (targetSceneStateNames[i] == SceneStatesManager::kNone) transitionSourceNames[i] = SceneStatesManager::kNone;
}

// Takes down the temporary scene state and does nothing when none is open. With undoCreation false
// the state's entry is removed and the editor refreshed here; with true that part is left to
// disposeTemporarySceneState. Either way the temporary sub-states are deleted.
void ToviraApp::endSceneStateTransition(bool undoCreation) {
  if (!m_temporarySceneState) return;
  SceneStatesManager& model = *m_sceneStates;
  if (!undoCreation) {
    // Counts on the temporary state still being the last entry, so nothing may be appended while a
    // transition is open.
    if (!model.sceneStates.isEmpty()) model.removeSceneState(int(model.sceneStates.size()) - 1);
    model.applyToEditor();
  }
  for (int kind = kSubStateLights; kind <= kSubStateEnvironment; ++kind) {
    const QString* current = model.currentOfKind(kind);
    // A kind that still shows the temporary sub-state is marked modified and applied to the editor
    // before that sub-state is deleted.
    if (current && *current == SceneStatesManager::kCurrent) {
      if (SubStatesManager* subStates = model.subStatesManager(); subStates && !subStates->isModified(kind))
        subStates->setModified(kind);
      model.applyToEditor();
    }
    model.deleteSubState(SceneStatesManager::kCurrent, kind, false);
  }
  // The handle must be cleared in both branches' course, since it is what tells an open transition
  // from none.
  if (undoCreation)
    disposeTemporarySceneState();
  else
    m_temporarySceneState.reset();
}

// Turns a time on the transition into a progress and applies camera and scene states for it.
// Everything is worked out anew on each call, so the timeline can be scrubbed in either direction.
void ToviraApp::onCameraTransitionTime(CameraTransitionAnimation* transition, double time) {
  if (!transition) return;
  CameraAnimation* before = transition->source;
  CameraAnimation* after = transition->target;
  const double duration = transition->duration();
  // Written as a negated comparison so that a duration that is not a number is turned away along
  // with zero and negative ones.
  if (!before || !after || before == after || !(duration > 0)) return;
  double t = std::clamp(time / duration, 0.0, 1.0);
  // Type 0 is Qt's linear curve, which would return t unchanged, so it is skipped. With type 1,
  // InQuad, a progress of 0.25 becomes 0.0625.
  if (transition->interpolation != 0) t = QEasingCurve(QEasingCurve::Type(transition->interpolation)).valueForProgress(t);

  const CameraConfig* a = before->camera;
  const CameraConfig* b = after->camera;
  // If either slot is missing or has no key, only the camera part is left out; the scene states
  // below still blend.
  if (a && b && !a->keys.isEmpty() && !b->keys.isEmpty()) {
    CameraPose start, end;
    const double tail = before->offsetOut(), head = after->offsetIn();
    // A trimmed item is left at its trim point and not at the end of its path: with end() 5 and
    // offsetOut() 1 the path is sampled at 4. The next item is entered the same way, at start()
    // plus offsetIn().
    start.key = tail != 0 ? a->samplePath(before->end() - tail) : a->keys.last();
    end.key = head != 0 ? b->samplePath(after->start() + head) : b->keys.first();
    // The pairs hold pointers, so writing through the copies fills start and end themselves.
    for (auto [pose, camera] : {std::pair{&start, a}, std::pair{&end, b}}) {
      pose->renderWidth = camera->renderWidth;
      pose->renderHeight = camera->renderHeight;
      pose->cameraType = camera->cameraType;
      pose->sceneRenderView = camera->sceneCameraIndex;
    }
    applyCameraBlend(start, a->settings, end, b->settings, t);
  }
  if (!m_sceneStates) return;
  // The names come from the timeline's own items, so this blend needs no temporary scene state and
  // leaves transitionSourceNames alone.
  const SceneStateTransition states(transition, m_camerasGroup->animations(), m_sceneStates.get());
  QString source[5], target[5];
  namesOf(states.from, source);
  namesOf(states.to, target);
  blendSceneStates(source, target, float(t));
}

// Plain function form for a callback: userData must be the ToviraApp, as it is cast without a
// check.
void ToviraApp::syncCamProps(void* userData, int fromLiveLink) {
  static_cast<ToviraApp*>(userData)->syncCamProps(fromLiveLink != 0);
}

// Carries values from the core's camera to the properties, after first bringing the core's block
// and camera into agreement.
void ToviraApp::syncCamProps(bool fromLiveLink) {
  if (!m_core || !m_sceneProps) return;
  zvdx::CameraParams* view = zvdx::coreActiveCamera(*m_core);
  if (fromLiveLink && currentJob.isRunning() && view) {
    // The job renders with the host's camera type, panorama angles and stereo.
    const QVariant type = currentJob.overrides[kOverrideCameraType];
    // Only types that fit the four type bits are taken; the other flag bits are kept.
    if (type.isValid() && type.toInt() >= 0 && type.toInt() <= 15)
      view->flags = (view->flags & ~0xFu) | uint32_t(type.toInt());
    // Degrees to radians: 180 becomes 3.1415927.
    view->projectionParams[0] = m_appProps->snapshotFovX() * 3.1415927f / 180.0f;
    view->projectionParams[1] = m_appProps->snapshotFovY() * 3.1415927f / 180.0f;
    m_core->setStereoParams(float(m_appProps->snapshotEyeDistMM()), m_appProps->snapshotRotFocus(),
                            m_appProps->snapshotTopBottom());
  }
  // Writing the block back pushes edits still pending into the camera. Its
  // millimetre values are only read on the way back: they are taken from
  // the camera first, so that the write keeps the camera's own lens.
  zvdx::CameraEdit& block = m_core->getCameraParams();
  // Millimetres per scene unit. With 0.01 metres per unit k is 10, so a film width of 3.6 units
  // gives 36 mm.
  const double k = double(block.metersPerUnit) * 1000.0;
  block.filmGateMM = float(double(block.filmWidth) * k);
  block.focalLengthMM = float(double(block.focalLength) * k);
  block.apertureSizeMM = float(double(block.aperture) * k);
  block.editable = 1;
  m_core->setCameraParams();
  // A copy: each property's wiring reads the core's block anew.
  const zvdx::CameraEdit e = block;

  SceneProps& p = *m_sceneProps;
  p.setCamUseFov(e.useFov != 0);
  // The props' degrees while they give the camera's angle.
  if (float(p.camFov()) != e.fov) p.setCamFov(double(e.fov));
  // Read after the job's override above, so the property shows the type the job renders with.
  if (view) p.setCamType(int(view->flags & 0xFu));
  p.setCamOrthoWidth(double(e.orthoWidth));
  p.setRenderMetersScale(double(e.metersPerUnit));
  p.setCamFilmGateMM(lensMillimetresForProps(p.camFilmGateMM(), e.filmWidth, e.metersPerUnit));
  p.setCamFocalLengthMM(lensMillimetresForProps(p.camFocalLengthMM(), e.focalLength, e.metersPerUnit));
  p.setCamZoomFactor(double(e.zoomFactor));
  p.setCamVertTiltCorrection(e.verticalTiltCorrection != 0);
  p.setCamVertTilt(double(e.verticalTilt));
  p.setCamHorTilt(double(e.horizontalTilt));
  p.setCamVertShift(double(e.verticalShift));
  p.setCamHorShift(double(e.horizontalShift));
  p.setCamDof(e.dof != 0);
  p.setCamApertureSizeOverride(e.apertureSizeOverride != 0);
  p.setCamApertureSizeMM(lensMillimetresForProps(p.camApertureSizeMM(), e.aperture, e.metersPerUnit));
  p.setCamFocusDistance(double(e.focusDistance));
  p.setCamFNumber(double(e.fNumber));
  p.setCamISO(double(e.iso));
  p.setCamShutterSpeed(double(e.shutterSpeed));
  p.setCamExposureMode(e.exposureMode);
  p.setCamExposureValue(double(e.exposureValue));
  p.setCamWhiteBalance(balanceColor(e.whiteBalance[0], e.whiteBalance[1], e.whiteBalance[2]));
  p.setCamDofCenterBias(double(e.dofCenterBias));
  p.setCamDofPolygonal(e.dofPolygonal != 0);
  p.setCamDofNumSides(e.dofNumSides);
  p.setCamDofRotation(double(e.dofRotation));
  p.setCamDofAniso(double(e.dofAniso));
  p.setCamClipEnabled(e.clipEnabled != 0);
  p.setCamClipNear(double(e.clipNear));
  // Caps a practically unlimited far plane: 1e30 becomes 1e12.
  p.setCamClipFar(std::min(double(e.clipFar), 1e12));
}

// Records a move that has already happened: the caller supplies where it began, and the present
// view is its end.
void ToviraApp::pushSmoothCameraChange(const ZUtils::Transform& startTransform, float startRollAngle,
                                       double startOrthoWidth) {
  if (!m_core) return;
  CameraPose to;
  CameraSettings settings;
  currentCameraView(to, settings);
  CameraPose from;
  from.setTransform(startTransform);
  const float* a = from.key.transform;
  // Compares the twelve transform values and the width exactly, so a gesture that ends where it
  // began leaves no undo step.
  if (std::equal(a, a + 12, to.key.transform) && startOrthoWidth == double(settings.orthoWidth)) return;

  const zvdx::CameraParams* camera = zvdx::coreActiveCamera(*m_core);
  to.key.rollAngle = camera ? camera->rollDeg : 0.0f;
  from.key.rollAngle = startRollAngle;
  // Both ends share one focal length and one set of settings, so undoing the move does not alter
  // the lens.
  from.key.focalLength = to.key.focalLength;
  from.key.orthoWidth = float(startOrthoWidth);
  // Free poses: no resolution, camera type or scene camera of their own.
  for (CameraPose* pose : {&from, &to}) {
    pose->renderWidth = pose->renderHeight = 0;
    pose->cameraType = -1;
    pose->sceneRenderView = -1;
  }
  // Not run, because the view already stands at the end pose.
  pushCameraStep(from, settings, to, settings, SmoothChangeCameraAction::kMove, false);
}

// Pushes a step of zero duration that moves the camera alone. Pass run as true when the view is
// not yet at the target.
void ToviraApp::pushCameraStep(const CameraPose& from, const CameraSettings& fromSettings, const CameraPose& to,
                               const CameraSettings& toSettings, int kind, bool run) {
  auto step = std::make_unique<SmoothChangeCameraAction>(from, fromSettings, to, toSettings, 0.0, &changeStep, this,
                                                         kind, kChangeCallbacks);
  // Runs before the push, which moves the step away and leaves the pointer empty.
  if (run) step->redo();
  pushUndoAction(std::move(step), true);
}
