/*
 * Writes one end of a stored move into the core's active camera and restarts the rendering. The
 * camera is looked up anew on each undo or redo, so the move goes to whichever camera is active
 * then, and nothing happens without one.
 */
#include "app/project/camera_move_action.h"

#include "app/project/undo_clock.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/scene/camera_params.h"

namespace {

constexpr uint32_t kCameraChanged = 2;

}  // namespace

ZUtils::Transform CameraMoveAction::currentTransform(zvdx::ToviraCore* core) {
  const zvdx::CameraParams* camera = core ? zvdx::coreActiveCamera(*core) : nullptr;
  return camera ? camera->transform : ZUtils::Transform();
}

void CameraMoveAction::apply(const ZUtils::Transform& transform) {
  zvdx::CameraParams* camera = m_core ? zvdx::coreActiveCamera(*m_core) : nullptr;
  if (!camera) return;
  camera->transform = transform;
  camera->changed = 1;
  m_core->restartRendering(kCameraChanged, true, false);
}

int CameraMoveAction::redo() {
  apply(m_to);
  return 0;
}

int CameraMoveAction::undo() {
  apply(m_from);
  return 0;
}

// Returns 0 when the move was absorbed, 1 when it stays separate. The time stamp advances with the
// end, so the window limits each pause, not the whole navigation.
int CameraMoveAction::merge(const Action* next) {
  const auto* other = dynamic_cast<const CameraMoveAction*>(next);
  if (!other || !withinUndoMergeWindow(m_timeStamp, other->m_timeStamp)) return 1;
  m_to = other->m_to;
  m_timeStamp = other->m_timeStamp;
  return 0;
}
