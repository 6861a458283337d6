/*
 * Plays a camera change as an undo step: redo runs from the old view and settings to the new ones,
 * undo runs back. Both go through start(), which registers a step function with the application
 * or, for a zero duration, jumps to the end on the spot. A step blends the two ends by the time
 * passed on the undo clock; the last one clears the in-progress mark and calls finish. merge()
 * lets a running transition absorb an immediate request for the same target.
 */
#include "app/project/smooth_change_camera_action.h"

#include <QEasingCurve>

#include <algorithm>

#include "app/project/undo_clock.h"

// Compares exactly, with no tolerance, since merge() relies on it to tell whether two requests
// share a target. A field added to CameraSettings has to be added here too, or merge() would
// absorb a request that differs only in that field.
bool sameCameraSettings(const CameraSettings& a, const CameraSettings& b) {
  return a.fov == b.fov && a.orthoWidth == b.orthoWidth && a.useFov == b.useFov && a.apply == b.apply &&
         a.filmGateMM == b.filmGateMM && a.filmGate == b.filmGate && a.focalLengthMM == b.focalLengthMM &&
         a.focalLength == b.focalLength && a.zoomFactor == b.zoomFactor && a.verticalTilt == b.verticalTilt &&
         a.horizontalTilt == b.horizontalTilt && a.verticalTiltCorrection == b.verticalTiltCorrection &&
         a.horizontalShift == b.horizontalShift && a.verticalShift == b.verticalShift && a.dof == b.dof &&
         a.apertureSizeOverride == b.apertureSizeOverride && a.apertureSizeMM == b.apertureSizeMM &&
         a.apertureSize == b.apertureSize && a.focusDistance == b.focusDistance && a.fNumber == b.fNumber &&
         a.iso == b.iso && a.shutterSpeed == b.shutterSpeed && a.dofCenterBias == b.dofCenterBias &&
         a.dofPolygonal == b.dofPolygonal && a.dofNumSides == b.dofNumSides &&
         a.dofRotation == b.dofRotation && a.dofAniso == b.dofAniso && a.exposureMode == b.exposureMode &&
         a.exposureValue == b.exposureValue && a.whiteBalance[0] == b.whiteBalance[0] &&
         a.whiteBalance[1] == b.whiteBalance[1] && a.whiteBalance[2] == b.whiteBalance[2] &&
         a.clipEnabled == b.clipEnabled && a.clipNear == b.clipNear && a.clipFar == b.clipFar;
}

SmoothChangeCameraAction::SmoothChangeCameraAction(const CameraPose& from, const CameraSettings& fromSettings,
                                                   const CameraPose& to, const CameraSettings& toSettings,
                                                   double durationSeconds, ApplyCallback apply,
                                                   ToviraApp* app, int kind,
                                                   const ApplicationCallbacks& callbacks)
    : m_fromView(from),
      m_toView(to),
      m_fromSettings(fromSettings),
      m_toSettings(toSettings),
      m_duration(durationSeconds),
      m_callbacks(callbacks),
      m_apply(apply),
      m_app(app),
      m_kind(kind),
      m_startMs(undoClockMs()) {}

SmoothChangeCameraAction::~SmoothChangeCameraAction() {
  // Only the running transition is forgotten: deleting an older step (a
  // redo tail, an evicted one) must not stop the one that plays.
  if (m_callbacks.releaseTransition) m_callbacks.releaseTransition(m_app, this);
}

const char* SmoothChangeCameraAction::name() const {
  switch (m_kind) {
    case kMove:
      return "Move Camera";
    case kSwitch:
      return "Switch Camera";
    case kLevel:
      return "Level Camera";
    case kFrame:
      return "Frame Selection/Scene";
    default:
      return "";
  }
}

int SmoothChangeCameraAction::start(bool forward) {
  m_inProgress = true;
  m_forward = forward;
  CameraTransitionStep stepFn = forward ? &forwardStep : &backwardStep;
  if (m_duration > 0) {
    // The clock restarts on each run; the constructor's value would count the time since the
    // action was made and could end the transition on its first step.
    m_startMs = undoClockMs();
    if (m_callbacks.registerTransition) m_callbacks.registerTransition(m_app, this, stepFn);
  } else {
    // Ends any running transition where it is.
    if (m_callbacks.registerTransition) m_callbacks.registerTransition(m_app, this, nullptr);
    step(forward);
  }
  return 0;
}

int SmoothChangeCameraAction::redo() { return start(true); }

int SmoothChangeCameraAction::undo() { return start(false); }

// Heads for the end that the last start() chose, so an undo cut short lands on the old view.
void SmoothChangeCameraAction::finishNow() {
  if (m_inProgress) step(m_forward, true);
}

bool SmoothChangeCameraAction::step(bool forward, bool toEnd) {
  const double elapsed = toEnd ? m_duration : double(undoClockMs() - m_startMs) * 1e-3;
  // With a duration of 0.5 s and 125 ms passed, progress is 0.25 and the in-out quadratic curve
  // gives 2 * 0.25 * 0.25 = 0.125. A zero duration takes 1.0 without dividing.
  const double progress = m_duration != 0 && !toEnd ? std::min(1.0, elapsed / m_duration) : 1.0;
  const double eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(progress);
  // Undo swaps the ends rather than running progress backwards, so the blend goes from a to b
  // either way.
  const CameraPose& a = forward ? m_fromView : m_toView;
  const CameraPose& b = forward ? m_toView : m_fromView;
  const CameraSettings& as = forward ? m_fromSettings : m_toSettings;
  const CameraSettings& bs = forward ? m_toSettings : m_fromSettings;
  if (m_duration > 0 && elapsed < m_duration) {
    m_inProgress = true;
    if (m_apply) m_apply(m_app, a, as, b, bs, eased);
    return false;
  }
  // Cleared before the callbacks run, so a finishNow() called from one of them finds nothing left
  // to do.
  m_inProgress = false;
  if (m_apply) m_apply(m_app, a, as, b, bs, eased);
  if (m_callbacks.finish) m_callbacks.finish(m_app);
  return true;
}

bool SmoothChangeCameraAction::forwardStep(Action* action) {
  return static_cast<SmoothChangeCameraAction*>(action)->step(true);
}

bool SmoothChangeCameraAction::backwardStep(Action* action) {
  return static_cast<SmoothChangeCameraAction*>(action)->step(false);
}

int SmoothChangeCameraAction::merge(const Action* next) {
  const auto* other = dynamic_cast<const SmoothChangeCameraAction*>(next);
  if (!other || !m_inProgress || other->m_duration > 0) return 1;
  const CameraKey& mine = m_toView.key;
  const CameraKey& theirs = other->m_toView.key;
  if (!std::equal(std::begin(mine.transform), std::end(mine.transform), std::begin(theirs.transform)) ||
      mine.focalLength != theirs.focalLength || mine.orthoWidth != theirs.orthoWidth ||
      !sameCameraSettings(m_toSettings, other->m_toSettings))
    return 1;
  // The duration taken over is not above zero, so a further step goes to the end branch. It also
  // stays with this action: later undo and redo run at once instead of playing.
  m_duration = other->m_duration;
  m_inProgress = other->m_inProgress;
  return 0;
}
