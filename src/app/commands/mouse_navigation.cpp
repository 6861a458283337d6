/*
 * Turns viewport pointer events into camera motion. Each event passes through handleEvent, which
 * settles a postponed pivot pick, matches the buttons and modifiers against the preset table,
 * begins an operation when the match changes, and then steps it by the pointer's movement since
 * the previous event. Beginning saves the camera and chooses the pivot that the steps use; ending
 * restores the cursor, and endAndRecord also hands the saved camera to the application for undo.
 * Cursor warps share lastEventPos with the steps, so the jump of a warp must be kept out of the
 * next delta.
 */
#include "app/commands/mouse_navigation.h"

#include <QCursor>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/shortcut_table.h"
#include "app/shell/tovira_app.h"
#include "platform/win32/win32_system.h"
#include "zvdx/core/camera_navigation.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")


// Rows are presets and columns are Operation values; -1 leaves an operation without a binding. The
// wheel column is -1 in each row because chooseOperation recognises a wheel event before it looks
// here.
const int32_t MouseNavigation::kPresets[kPresetRows][kOperationCount] = {
    {binding_bits::kMiddle, binding_bits::kAlt | binding_bits::kMiddle, binding_bits::kControl | binding_bits::kAlt | binding_bits::kMiddle, binding_bits::kAlt | binding_bits::kRight, -1, -1, binding_bits::kControl | binding_bits::kMiddle},
    {binding_bits::kAlt | binding_bits::kMiddle, binding_bits::kAlt | binding_bits::kLeft, binding_bits::kAlt | binding_bits::kRight, -1, -1, -1, binding_bits::kControl | binding_bits::kMiddle},
    {binding_bits::kShift | binding_bits::kMiddle, binding_bits::kMiddle, -1, binding_bits::kAlt | binding_bits::kRight, -1, -1, binding_bits::kControl | binding_bits::kMiddle},
    {-1, -1, -1, binding_bits::kAlt | binding_bits::kRight, -1, -1, -1},
};

// Without appProps the preset and pivot type keep their defaults of 0. A remote session, reported
// by the system or forced by a nonzero variable, turns off cursor hiding and warping for the
// object's lifetime.
MouseNavigation::MouseNavigation(ToviraApp* application, zvdx::ToviraCore* renderCore, QWidget* viewportWidget,
                                 SceneProps* scene, AppProps* props)
    : core(renderCore), viewport(viewportWidget), sceneProps(scene), appProps(props), app(application) {
  if (appProps) {
    preset = activePreset = appProps->navigationPreset();
    pivotType = appProps->navigationPivotType();
  }
  // An unset variable reads as "0".
  const char* remote = std::getenv("ZVDX_REMOTE_DESKTOP");
  remoteSession = win32::GetSystemMetrics(win32::SM_REMOTESESSION) != 0 || std::atoi(remote ? remote : "0") != 0;
}

// The drag ends first because ending a dolly may itself write targetDistance, which the new
// scene's value must then replace. It ends through endOperation, so no undo step is pushed for it.
void MouseNavigation::resetAfterSceneLoad(double focusDistance) {
  endOperation();
  targetDistance = float(focusDistance);
  pivot = ZUtils::Vector(kNoPivot, kNoPivot, kNoPivot);
}

QPoint MouseNavigation::cursorPos() const { return screen ? QCursor::pos(screen) : QCursor::pos(); }

// The event's position counts only while handleEvent runs; a beginOperation called from elsewhere
// reads the live cursor.
QPoint MouseNavigation::pointerPos() const { return m_hasEventPos ? m_eventPos : cursorPos(); }

// Example: after a warp from (900,400) to (500,400), a move at (890,405) is 395 from the target
// but 15 from the start, so it is an old one and the warp stays pending. A move at (510,400) is 10
// from the target, so it came later; its delta then runs from the target and is 10 pixels, not a
// jump of hundreds.
void MouseNavigation::takeEventPosition(const QPoint* at) {
  m_hasEventPos = at != nullptr;
  if (!at) return;
  m_eventPos = *at;
  if (!warpPending) return;
  // Moves queued before the warp lie near where it started; the first one
  // nearer its target was made after it, and so is every later one (the
  // system may have folded the warp's own move into it).
  if ((*at - warpTarget).manhattanLength() > (*at - warpFrom).manhattanLength()) return;
  warpPending = false;
  lastEventPos = warpTarget;
}

// The order matters: the position is taken first because all later steps read it, and the
// postponed pick is settled while the operation it belongs to still runs, since chooseOperation
// may end it. The local struct clears the position flag on every return path.
void MouseNavigation::handleEvent(int code, const QWheelEvent* wheel, const QPoint* at) {
  struct Forget {
    bool& flag;
    ~Forget() { flag = false; }
  } forget{m_hasEventPos};
  takeEventPosition(at);
  takePendingPivot();
  const int op = chooseOperation(code, wheel);
  if (activePreset == -1) return;
  // A change straight from one operation to another does not pass through endAndRecord, so both
  // share one undo step. Repeated wheel events likewise keep one operation and one pivot until
  // another event changes it.
  if (op != operation) {
    beginOperation(op);
    setOperationCursor(op);
  }
  showPivot();
  step();
}

// Also copies the roll snap angle to the camera, so a changed angle takes hold with the next
// event.
void MouseNavigation::showPivot() {
  if (!core) return;
  zvdx::CameraParams* camera = zvdx::coreActiveCamera(*core);
  if (camera) camera->rollSnapDeg = rollSnapAngle;
  zvdx::CameraEdit& edit = core->getCameraParams();
  edit.gizmo.reserved4 = operation;
  edit.gizmo.reserved[0] = pivot.x;
  edit.gizmo.reserved[1] = pivot.y;
  edit.gizmo.reserved[2] = pivot.z;
  core->setCameraParams();
}

// Returns the operation for this event and, for a wheel, sets wheelFactor: above 1 is inwards. A
// plain notch gives 1.5 or 1/1.5 = 0.667, with Control 3 or 0.333. With Alt the direction comes
// from the x delta, and a y delta of zero leaves that factor as it is.
int MouseNavigation::chooseOperation(int code, const QWheelEvent* wheel) {
  if (activePreset < 0 || activePreset >= kPresetRows) return kNone;
  if (wheel) {
    float base = 1.5f;
    if (code == binding_bits::kControl) {
      base = 3.0f;
    } else if (code == binding_bits::kAlt) {
      // The raw delta's sign: a smooth wheel's -15 is less than a notch but
      // still outwards.
      base = wheel->angleDelta().x() < 0 ? 0.86956525f : 1.15f;
    }
    wheelFactor = wheel->angleDelta().y() < 0 ? 1.0f / base : base;
    return kWheel;
  }
  const int32_t* row = kPresets[activePreset];
  // The match is exact: with one modifier more than the binding names, the row does not match.
  for (int op = 0; op < kOperationCount; ++op)
    if (row[op] == code) return op;
  // In preset 3 any unmatched combination looks around, so a release does not end the operation
  // here. In the other presets an unmatched combination is what finishes and records a drag.
  if (activePreset == 3) return kLook;
  endAndRecord();
  return kNone;
}

// The application gets the values from before the drag, the state an undo returns to. Calling it
// with no operation running does nothing, so no empty step is pushed.
void MouseNavigation::endAndRecord() {
  if (operation == kNone) return;
  const ZUtils::Transform start = savedTransform;
  const float roll = savedRoll;
  const double width = savedOrthoWidth;
  endOperation();
  if (app) app->pushSmoothCameraChange(start, roll, width);
}

// Pan and roll keep a visible, shaped cursor; the other drags hide it, and the wheel leaves it
// alone. It runs only when the operation changes, so wrapping at the screen edge happens at the
// start of a pan or roll.
void MouseNavigation::setOperationCursor(int op) {
  switch (op) {
    case kPan:
      wrapAtScreenEdge();
      showCursor();
      setShape(Qt::ClosedHandCursor, kCursorClosedHand);
      break;
    case kRoll:
      wrapAtScreenEdge();
      showCursor();
      // Preset 1 rolls along the diagonal from top left to bottom right, the one signedManhattan
      // measures, and the cursor shows that direction.
      setShape(activePreset == 1 ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor, kCursorRoll);
      break;
    case kOrbit:
    case kDolly:
    case kFov:
    case kLook:
      if ((cursorFlags & (kCursorClosedHand | kCursorRoll)) && viewport)
        viewport->setCursor(Qt::CursorShape(savedCursorShape));
      cursorFlags &= ~uint32_t(kCursorClosedHand | kCursorRoll);
      hideCursor();
      break;
    default:
      break;
  }
}

// Callable during another operation. The pointer position is taken as the new origin, so the step
// that handleEvent makes right afterwards has a delta of zero for a drag.
void MouseNavigation::beginOperation(int op, const QPoint* renderPixel) {
  if (!viewport || !app || !core) return;
  zvdx::CameraParams* camera = zvdx::coreActiveCamera(*core);
  // Saved only when nothing was running: a switch in mid-drag must keep the first operation's
  // camera and cursor shape, or undo would return only to the switch.
  if (operation == kNone) {
    savedCursorShape = int(viewport->cursor().shape());
    if (camera) {
      savedTransform = camera->transform;
      savedRoll = camera->rollDeg;
    }
    savedOrthoWidth = sceneProps ? sceneProps->camOrthoWidth() : 0.0;
  }
  operation = op;
  screen = viewport->screen();
  lastCursorPos = pointerPos();
  lastEventPos = lastCursorPos;
  if (op == kNone || !camera) return;

  // The camera looks along the negative third axis, hence the minus.
  const ZUtils::Vector target = camera->position() - camera->transform.m.c[2] * targetDistance;
  switch (pivotType) {
    case 0:
      pickPivot(renderPixel);
      break;
    case 1:
      pivot = target;
      break;
    // The target stays the pivot when the tool is 0 or 8, nothing is selected, or the selection's
    // centre does not project into the view. The box spans the objects' offsets, not their
    // extents: offsets of 0 and 10 on an axis give 5 whatever the objects' sizes.
    case 2: {
      pivot = target;
      zvdx::Scene* scene = core->scene;
      const int tool = app->currentTool();
      if (tool == 0 || tool == 8 || !scene || scene->objects.selection.empty()) break;
      ZUtils::Table<zvdx::MovableUID, 100> ids;
      scene->objects.selection.getIds(ids);
      ZUtils::Vector lo(kNoPivot, kNoPivot, kNoPivot), hi(-kNoPivot, -kNoPivot, -kNoPivot);
      for (zvdx::MovableUID id : ids) {
        const ZUtils::Vector p = scene->objects.getTransform(id).offset;
        lo = ZUtils::Vector(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = ZUtils::Vector(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
      }
      const ZUtils::Vector centre = (lo + hi) * 0.5f;
      float x = 0.0f, y = 0.0f;
      if (camera->projectToView(centre, x, y)) pivot = centre;
      break;
    }
    default:
      pivot = ZUtils::Vector(0, 0, 0);
      break;
  }
  if (op == kDolly) {
    dollyStartPosition = camera->position();
    dollyTarget = pivot;
  }
  // The drag's first frame is its coarsest preview: otherwise the pivot it
  // shows makes that frame a whole sample whose selection display, traced
  // at full resolution first, does not stop for input, and the camera of
  // the next move waits behind it.
  if (op != kWheel) core->restartRendering(2, true, false);
}

// Called from beginOperation, which has checked the core, viewport and camera. Widget positions
// are scaled to render pixels: x 200 in a viewport 800 wide becomes 400 in a render 1600 wide.
void MouseNavigation::pickPivot(const QPoint* renderPixel) {
  zvdx::CameraParams* camera = zvdx::coreActiveCamera(*core);
  const int renderWidth = core->outputWidth, renderHeight = core->outputHeight;
  QPoint pixel;
  if (renderPixel) {
    pixel = *renderPixel;
  } else {
    const QPoint local = viewport->mapFromGlobal(lastCursorPos);
    const int w = std::max(1, viewport->width()), h = std::max(1, viewport->height());
    pixel = QPoint(int(double(local.x()) * renderWidth / w), int(double(local.y()) * renderHeight / h));
  }
  // Read before the pivot is overwritten, since a miss reuses the previous pivot's distance.
  const bool hadPivot = hasPivot();
  const ZUtils::Vector previous = pivot;
  m_pivotPick.pending = false;
  // The interface thread never waits on a frame: the press's pick waits for
  // idle devices instead.
  if (core->devicesBusy()) {
    pivot = missPivot(pixel, hadPivot, previous,
                      zvdx::CameraNavigation::pixelDirection(*camera, pixel.x(), pixel.y()));
    // The press's camera is kept with the pixel because the drag moves on, and the same pixel
    // would later look at something else.
    m_pivotPick = {true, pixel, camera->transform, pivot};
    return;
  }
  zvdx::PickPointResult hit;
  core->pickPoint(pixel.x(), pixel.y(), hit, true);
  if (!hit.noHit) {
    pivot = hit.position;
    return;
  }
  ZUtils::Vector direction = hit.direction;
  if (!(direction.length() > 0.0f)) direction = camera->viewDirection();
  pivot = missPivot(pixel, hadPivot, previous, direction);
}

// Keeps the previous pivot's distance, so repeated drags over empty background turn about points
// equally far away: a pivot 12 units off gives one 12 units along the new direction.
ZUtils::Vector MouseNavigation::missPivot(const QPoint& pixel, bool hadPivot, const ZUtils::Vector& previous,
                                          const ZUtils::Vector& direction) const {
  const zvdx::CameraParams* camera = zvdx::coreActiveCamera(*core);
  const ZUtils::Vector& x = camera->transform.m.c[0];
  const ZUtils::Vector& y = camera->transform.m.c[1];
  const ZUtils::Vector& z = camera->transform.m.c[2];
  const ZUtils::Vector position = camera->position();
  const float focus = sceneProps ? float(sceneProps->camFocusDistance()) : camera->focusDistance;
  if (camera->isOrthographic()) {
    const int renderWidth = core->outputWidth, renderHeight = core->outputHeight;
    const float width = sceneProps ? float(sceneProps->camOrthoWidth()) : camera->orthoWidth;
    const float rw = float(std::max(1, renderWidth)), rh = float(std::max(1, renderHeight));
    // With an orthographic width of 10 and a 1000 by 500 render, pixel (750,125) lies 2.5 right of
    // the view's centre and 1.25 above it.
    const float ox = width * (float(pixel.x()) / rw - 0.5f);
    const float oy = width / rw * (0.5f - float(pixel.y()) / rh) * rh;
    const float d = hadPivot ? ZUtils::dot(previous - position, z) : focus;
    return position + x * ox + y * oy + z * d;
  }
  const float d = hadPivot ? (previous - position).length() : focus;
  return position + direction * d;
}

bool MouseNavigation::takePendingPivot() {
  if (!m_pivotPick.pending || !core || core->devicesBusy()) return false;
  // Cleared before the pick, so each press picks at most once, whether it hits or misses.
  m_pivotPick.pending = false;
  zvdx::CameraParams* camera = zvdx::coreActiveCamera(*core);
  if (!camera || operation == kNone) return false;
  const ZUtils::Transform& start = m_pivotPick.camera;
  const ZUtils::Transform now = camera->transform;
  // The camera goes back to the press only for the pick and is restored right after it, so the
  // motion made since then is not lost. It is marked as changed both times.
  camera->transform = start;
  camera->changed = 1;
  zvdx::PickPointResult hit;
  core->pickPoint(m_pivotPick.pixel.x(), m_pivotPick.pixel.y(), hit, true);
  camera->transform = now;
  camera->changed = 1;
  // A miss leaves the pivot where a miss at the press would have put it.
  if (hit.noHit) return false;
  const ZUtils::Vector from = m_pivotPick.fallback, to = hit.position;
  switch (operation) {
    case kOrbit:
      zvdx::CameraNavigation::moveOrbitPivot(*camera, start.m, from, to);
      break;
    case kPan: {
      // A pan moves the camera in its view plane by the pivot's depth.
      if (camera->isOrthographic()) break;
      const ZUtils::Vector view = camera->viewDirection();
      const float was = ZUtils::dot(from - start.offset, view), is = ZUtils::dot(to - start.offset, view);
      if (!(was > 0.0f) || !(is > 0.0f)) break;
      camera->transform.offset = start.offset + (camera->transform.offset - start.offset) * (is / was);
      camera->changed = 1;
      break;
    }
    case kDolly:
      dollyTarget += to - from;
      // Shifted rather than replaced, which keeps the distance the target has already run ahead
      // during the drag.
      break;
    default:
      break;
  }
  pivot = to;
  if (!(camera->transform == now)) core->restartRendering(2, true, false);
  showPivot();
  return true;
}

// Ends without recording. A preset changed during a drag takes effect here, not in the middle of
// it. The flags are cleared last because restoring the cursor's position and shape depends on
// them.
void MouseNavigation::endOperation() {
  activePreset = preset;
  m_pivotPick.pending = false;
  // A dolly past the target leaves a negative distance, for example 5 - 8 = -3, which would put
  // the next target behind the camera.
  if (operation == kDolly && targetDistance < 0.0f && sceneProps)
    targetDistance = float(sceneProps->camFocusDistance());
  operation = kNone;
  // A hidden cursor that roamed comes back where the drag began.
  if ((cursorFlags & kCursorHidden) && !remoteSession && cursorPos() != lastCursorPos) {
    warpPending = false;
    if (screen)
      QCursor::setPos(screen, lastCursorPos);
    else
      QCursor::setPos(lastCursorPos);
  }
  if (cursorFlags & (kCursorHidden | kCursorClosedHand | kCursorRoll)) {
    if (viewport) viewport->setCursor(Qt::CursorShape(savedCursorShape));
  }
  cursorFlags = 0;
}

// The distance moved has no sign, so the caller gives the direction: 30 units towards turns 400
// into 370. The result may fall below zero; endOperation corrects that after a dolly.
void MouseNavigation::dollyByDistanceToPoint(bool towards, const ZUtils::Vector& previousPosition) {
  if (!core) return;
  const zvdx::CameraParams* camera = zvdx::coreActiveCamera(*core);
  if (!camera) return;
  const float moved = (camera->position() - previousPosition).length();
  targetDistance += towards ? -moved : moved;
}

void MouseNavigation::step() {
  if (!core || !viewport || operation == kNone) return;
  zvdx::CameraParams* camera = zvdx::coreActiveCamera(*core);
  if (!camera) return;
  const QPoint c = pointerPos();
  const float s = sensitivity * precision;
  const float w = float(std::max(1, viewport->width())), h = float(std::max(1, viewport->height()));
  const float aspect = w / h;
  const int dx = c.x() - lastEventPos.x(), dy = c.y() - lastEventPos.y();
  // Stored before the operation runs, because a warp inside it may set lastEventPos to the warp's
  // target, and that value must stand.
  lastEventPos = c;
  switch (operation) {
    case kPan:
      core->panCamera(float(dx) / w * s, float(dy) / h * s, aspect, &pivot);
      lastCursorPos = c;
      break;
    case kOrbit:
      if (dx == 0 && dy == 0) return;
      core->rotateCamera(float(dx) * s * 0.5f, float(dy) * s * 0.5f, &pivot);
      warpBack(c);
      break;
    case kDolly:
      stepDolly(dx, dy, s, aspect);
      warpBack(c);
      break;
    case kFov: {
      if (!sceneProps || !app) return;
      // Ten pixels change the angle by one degree, and a drag to the right narrows it: 50 pixels
      // take 45 degrees to 40. The limits hold it between 0.01 and 140.
      const double fov = std::clamp(sceneProps->camFov() - double(dx) / 10.0, 0.01, 140.0);
      app->pushScenePropChange("camFov", fov, true);
      warpBack(c);
      break;
    }
    case kLook: {
      if (dx == 0 && dy == 0) return;
      const float fov = sceneProps ? float(sceneProps->camFov()) : camera->fov;
      // Turning slows as the view narrows: a field of view of 20 gives a factor of 0.02, and from
      // 50 upwards it stays at 0.05.
      const float k = s * 1.618f * std::min(0.05f, fov / 1000.0f);
      camera->rotateAroundPivot(float(dx) * k, float(dy) * k);
      core->restartRendering(2, true, false);
      warpBack(c);
      break;
    }
    case kWheel:
      if (camera->isOrthographic()) {
        const double width = sceneProps ? sceneProps->camOrthoWidth() : double(camera->orthoWidth);
        const double newWidth = width / std::sqrt(double(wheelFactor));
        if (newWidth > 0.0001) {
          // The zoom reads the old width from the scene properties, so the new one is stored only
          // afterwards; the other way round the ratio would be 1 and the camera would not shift.
          zoomOrthoAboutCursor(newWidth);
          if (sceneProps) sceneProps->setCamOrthoWidth(newWidth);
        }
      } else {
        const ZUtils::Vector before = camera->position();
        core->dollyCamera(wheelFactor, &pivot);
        if (pivotType == 1 || pivotType == 2) dollyByDistanceToPoint(wheelFactor > 1.0f, before);
      }
      break;
    case kRoll: {
      if (dx == 0 && dy == 0) return;
      const int amount = activePreset == 1 ? signedManhattan(dx, dy) : -dy;
      core->rollCamera(s * aspect * 0.5f * float(amount));
      warpBack(c);
      break;
    }
    default:
      break;
  }
}

// The perspective case moves along the line from the drag's start to its target. Running the
// target ahead along that same line keeps the direction; a target at the start position falls back
// to the view direction.
void MouseNavigation::stepDolly(int dx, int dy, float s, float aspect) {
  zvdx::CameraParams* camera = zvdx::coreActiveCamera(*core);
  const int raw = activePreset == 1 ? signedManhattan(dx, dy) : -dy;
  const float amount = float(raw) * aspect;
  if (camera->isOrthographic()) {
    const double width = (sceneProps ? sceneProps->camOrthoWidth() : double(camera->orthoWidth)) + double(amount);
    if (width > 0.0) {
      zoomOrthoAboutCursor(width);
      if (sceneProps) sceneProps->setCamOrthoWidth(width);
    }
    return;
  }
  const ZUtils::Vector before = camera->position();
  const ZUtils::Vector toTarget = dollyTarget - dollyStartPosition;
  const float length = toTarget.length();
  const ZUtils::Vector n = length > 0.0f ? toTarget * (1.0f / length) : camera->viewDirection();
  const float d = (dollyTarget - camera->position()).length();
  const float t = s * amount;
  // The target runs ahead of a forward drag, so the camera never reaches it.
  if (t > 0.0f) dollyTarget += n * t;
  // Each unit of t covers a hundredth of the distance measured before the target ran ahead: at 200
  // units, t = 3 moves the camera 6 and the target 3, leaving 197. Steps thus shrink close to the
  // target.
  camera->transform.offset += n * (d / 100.0f * t);
  camera->changed = 1;
  core->restartRendering(2, true, false);
  if (pivotType == 1 || pivotType == 2) dollyByDistanceToPoint(amount > 0.0f, before);
}

// Moves the camera so that the point under the pointer stays put; the caller stores the new width.
// Example: going from 10 to 5 with the pointer at u = 0.75 gives r = 0.5 and k = 0.25, so the
// shift is (0.75 - 0.625) * 10 = 1.25 to the right. The vertical part is negated because v grows
// downwards.
void MouseNavigation::zoomOrthoAboutCursor(double newWidth) {
  zvdx::CameraParams* camera = zvdx::coreActiveCamera(*core);
  const double width = sceneProps ? sceneProps->camOrthoWidth() : double(camera->orthoWidth);
  if (!(width > 0.0)) return;
  const double r = newWidth / width, k = (1.0 - r) / 2.0;
  const int rw = std::max(1, core->outputWidth), rh = std::max(1, core->outputHeight);
  const QPoint local = viewport->mapFromGlobal(pointerPos());
  const int vw = std::max(1, viewport->width()), vh = std::max(1, viewport->height());
  const double u = double(int(double(local.x()) * rw / vw)) / rw;
  const double v = double(int(double(local.y()) * rh / vh)) / rh;
  const ZUtils::Vector& x = camera->transform.m.c[0];
  const ZUtils::Vector& y = camera->transform.m.c[1];
  camera->transform.offset += x * float((u - (u * r + k)) * width) +
                              y * float(-(v - (v * r + k)) * width * double(rh) / double(rw));
  camera->changed = 1;
  core->restartRendering(2, true, false);
}

// Down and right count as positive, up and left as negative: (3,4) gives 7 and (-3,-4) gives -7.
// Opposing directions such as (3,-4) give 0.
int MouseNavigation::signedManhattan(int dx, int dy) const {
  const int m = std::abs(dx) + std::abs(dy);
  if (dx <= 0 && dy <= 0) return -m;
  if (dx >= 0 && dy >= 0) return m;
  return 0;
}

void MouseNavigation::warpBack(const QPoint& c) {
  if (remoteSession) {
    lastCursorPos = c;
    return;
  }
  // A hidden cursor driven by event positions need not come back each move
  // (every warp is a round trip to the window system while the events queue
  // up): it roams the viewport and is warped to its centre only near an
  // edge, and put back where the drag began when it ends.
  if (m_hasEventPos && (cursorFlags & kCursorHidden) && viewport && viewport->width() > 0 &&
      viewport->height() > 0) {
    // In a 1200 by 800 viewport the margin is 200, so the pointer roams the middle 800 by 400
    // without a warp. lastCursorPos is left alone, as endOperation needs it to put the cursor
    // back.
    const int margin = std::min(viewport->width(), viewport->height()) / 4;
    const QRect inside(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    if (inside.adjusted(margin, margin, -margin, -margin).contains(c)) return;
    warpCursor(inside.center());
    return;
  }
  warpCursor(lastCursorPos);
}

void MouseNavigation::warpCursor(const QPoint& target) {
  const auto put = [this](const QPoint& p) {
    if (screen)
      QCursor::setPos(screen, p);
    else
      QCursor::setPos(p);
  };
  // lastEventPos moves along with the cursor, so the warp itself adds nothing to the next delta.
  if (!m_hasEventPos) {
    // Positions read from the cursor see the warp at once.
    put(target);
    lastEventPos = target;
    return;
  }
  // Moves already queued still come from before the warp. So: one warp at a
  // time, and only while no move waits behind this one (the cursor is still
  // about where this event has it); a move queued in between then lies near
  // where the warp started, and takeEventPosition tells the two apart.
  const QPoint live = cursorPos();
  // Giving up here is harmless for a roaming cursor: the next move outside the inner area asks for
  // the warp again.
  if (warpPending || (live - m_eventPos).manhattanLength() > 2 || live == target) return;
  put(target);
  // A system that cannot warp (Wayland) leaves the cursor where it was.
  const QPoint after = cursorPos();
  if ((after - target).manhattanLength() > (after - live).manhattanLength()) return;
  warpPending = true;
  warpFrom = live;
  warpTarget = target;
}

// At the right edge of a screen spanning 0 to 1919, x = 1919 becomes 0, which gives the drag the
// whole screen's width to run in.
void MouseNavigation::wrapAtScreenEdge() {
  if (!screen) return;
  const QRect r = screen->geometry();
  const QPoint c = pointerPos();
  QPoint wrapped = c;
  const int width = r.right() - r.left(), height = r.bottom() - r.top();
  if (c.x() <= r.left())
    wrapped.rx() += width;
  else if (c.x() >= r.right())
    wrapped.rx() -= width;
  if (c.y() <= r.top())
    wrapped.ry() += height;
  else if (c.y() >= r.bottom())
    wrapped.ry() -= height;
  if (wrapped == c) return;
  if (!remoteSession) warpCursor(wrapped);
  lastCursorPos = wrapped;
}

// The flag set here also tells endOperation to put the cursor back at its start position and
// warpBack to let it roam.
void MouseNavigation::hideCursor() {
  if (remoteSession || (cursorFlags & kCursorHidden) || !viewport) return;
  viewport->setCursor(Qt::BlankCursor);
  cursorFlags |= kCursorHidden;
}

void MouseNavigation::showCursor() {
  if (!(cursorFlags & kCursorHidden)) return;
  if (viewport) viewport->setCursor(Qt::CursorShape(savedCursorShape));
  cursorFlags &= ~uint32_t(kCursorHidden);
}

// The flag records that the shape was replaced, so that endOperation knows to restore the saved
// one.
void MouseNavigation::setShape(int shape, uint32_t flag) {
  if (viewport) viewport->setCursor(Qt::CursorShape(shape));
  cursorFlags |= flag;
}
