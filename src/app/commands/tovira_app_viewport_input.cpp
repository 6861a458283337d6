// Viewport pointer input: mouse buttons, moves and the wheel in a fixed order
// (overlay, navigation, the current tool, the gizmo and the selection), light
// placement under the cursor, and the focus slots.
#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "app/commands/mouse_navigation.h"
#include "app/jobs/tovira_tasks.h"
#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/presentation/tovira_gui.h"
#include "app/project/object_edit_actions.h"
#include "app/project/sub_states_manager.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "zvdx/core/camera_navigation.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/property.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#pragma pop_macro("slots")

namespace {

// These numbers are compared with currentTool(), so they have to stay in step with its values.
constexpr int kToolTranslate = 2;
constexpr int kToolMovePivot = 5;
constexpr int kToolPickList = 6;
constexpr int kToolPlaceLight = 7;
constexpr int kToolPickFocus = 8;
// Compared with the value of a light's "type" property.
constexpr int kLightSpot = 4, kLightDirectional = 5, kLightRectangle = 7, kLightSphere = 8;
constexpr float kPi = 3.14159265358979f;

// The overlay's record of a mouse or wheel event; false for other events.
bool overlayEvent(QEvent* event, ToviraGUI::MouseEvent& e, bool& positionFirst) {
  // Becomes true only for a press or release of the left, middle or right button, where the caller
  // has to send the position ahead of the button. Kinds are paired: 1 and 2 for left down and up,
  // 3 and 4 for middle, 5 and 6 for right, with 7 for the wheel.
  positionFirst = false;
  switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QPointF p = mouse->localPos();
      e.x = p.x();
      e.y = p.y();
      // The kind keeps its initial value here; the caller treats kind 0 as a plain move.
      if (event->type() == QEvent::MouseMove) return true;
      positionFirst = true;
      // Qt sends a double click in place of the second press, so it counts as a press. Otherwise
      // the overlay would see a release without one.
      const bool press = event->type() != QEvent::MouseButtonRelease;
      switch (mouse->button()) {
        case Qt::LeftButton: e.kind = press ? 1 : 2; break;
        case Qt::MiddleButton: e.kind = press ? 3 : 4; break;
        case Qt::RightButton: e.kind = press ? 5 : 6; break;
        // Any other button passes on its position only and is not announced as a button event.
        default: positionFirst = false; break;
      }
      return true;
    }
    case QEvent::Wheel: {
      const auto* wheel = static_cast<QWheelEvent*>(event);
      const QPointF p = wheel->position();
      e.x = p.x();
      e.y = p.y();
      e.kind = 7;
      // Qt reports 120 units for one notch of an ordinary wheel. The division is in floating
      // point, so a fine step of 15 still counts as 0.125.
      e.wheel = float(wheel->angleDelta().y()) / 120.0f;
      e.wheelX = float(wheel->angleDelta().x()) / 120.0f;
      return true;
    }
    default:
      return false;
  }
}

// The navigation's code: the held modifiers and the pressed buttons.
int navigationCode(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  // Qt keeps modifier flags and button flags in separate bits, so both fit in one number without
  // clashing. The masks drop other flags, such as the keypad's, which would spoil an exact
  // comparison with a shortcut.
  const int mods = int(modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
  const int held = int(buttons & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton));
  return mods | held;
}

int heldModifiers(Qt::KeyboardModifiers modifiers) {
  return int(modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
}

// Two unit axes across n, the same way for the light and for the snapping.
void acrossAxes(const ZUtils::Vector& n, ZUtils::Vector& first, ZUtils::Vector& second) {
  // Both candidates are perpendicular to n, and the longer one is taken so that the normalising
  // below never starts from a vector close to zero. For n = (0, 0, 1) the first axis is (-1, 0, 0)
  // and the second (0, -1, 0).
  if (n.z * n.z + n.x * n.x > n.y * n.y + n.x * n.x)
    first = ZUtils::Vector(-n.z, 0.0f, n.x);
  else
    first = ZUtils::Vector(n.y, -n.x, 0.0f);
  const float length = first.length();
  if (length > 0.0f) first = first * (1.0f / length);
  second = cross(n, first);
}

float dotOf(const ZUtils::Vector& a, const ZUtils::Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

// Turns the held modifiers and the navigation preset into the number that processGizmoPointer
// casts to a selection operation. Ctrl with preset 1 gives 4. A combination without a row, such as
// Ctrl+Alt, gives 0 whatever the preset is, and a preset outside 0 to 2 gives 1 for the
// combinations that have a row.
int ToviraApp::gizmoSelectionMode(int modifiers, int preset) {
  const int held = modifiers & int(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  // Rows: none, Ctrl, Alt, Shift, Ctrl+Shift; columns: the three presets.
  static constexpr int kModes[5][3] = {{1, 1, 1}, {3, 4, 3}, {4, 0, 0}, {2, 2, 2}, {2, 3, 4}};
  int row = -1;
  if (held == 0) row = 0;
  else if (held == int(Qt::ControlModifier)) row = 1;
  else if (held == int(Qt::AltModifier)) row = 2;
  else if (held == int(Qt::ShiftModifier)) row = 3;
  else if (held == int(Qt::ControlModifier | Qt::ShiftModifier)) row = 4;
  if (row < 0) return 0;
  if (preset < 0 || preset > 2) return 1;
  return kModes[row][preset];
}

// Rounds x to the nearest multiple of step: with a step of 0.5, 1.3 becomes 1.5. The step must not
// be zero, which placeLightAtCursor checks before it calls this.
float ToviraApp::snapToStep(float step, float x) { return step * std::round(x / step); }

// Returns true only when the overlay took the event. Everything handled further down still returns
// false, so the result does not tell whether the view reacted. Work that picks or touches the
// gizmos goes through runOrDeferViewportWork, because a frame may be on the devices when the event
// arrives.
bool ToviraApp::viewportMouseEvent(QEvent* event) {
  if (m_gui && m_gui->visible) {
    ToviraGUI::MouseEvent e;
    bool positionFirst = false;
    if (overlayEvent(event, e, positionFirst)) {
      if (positionFirst) {
        ToviraGUI::MouseEvent move = e;
        move.kind = 0;
        m_gui->processInputEvent(move);  // the position first, as a move
      }
      // A frame of widgets at the new position: whether the overlay wants
      // the mouse is then known for this event, not from the last frame
      // drawn, which a still view may have drawn long before.
      if (e.kind == 0 || positionFirst) {
        ToviraGUI::MouseEvent at = e;
        at.kind = 0;
        m_gui->processInputEvent(at);
        drawOverlayWindow();
      }
      if (m_gui->processInputEvent(e)) {
        overlayRefreshFrames = 2;
        return true;
      }
    }
  }
  if (event->type() == QEvent::Wheel) return viewportWheelEvent(static_cast<QWheelEvent*>(event));
  // A move with the left button up ends a press whose release never came
  // here (it went while the view was paused or busy, or to another window):
  // the gizmo would go on taking every hover as a rectangle drag.
  if (event->type() == QEvent::MouseMove && !(static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton))
    leftButtonDown = focusDragActive = pickListClickPending = placeLightClickPending = false;
  // Comes after the reset above, so a stale press is forgotten even while the view is paused or a
  // job is running.
  if (pauseFlags != 0 || !m_core || !m_core->sceneReadyToRender() || currentJob.isRunning()) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  const QPointF widgetPos = mouse->localPos();
  // The lower bound of 1 avoids a division by zero for a collapsed widget. The position is then
  // scaled from widget to render pixels: 400 in a widget 800 wide, at a render width of 1920,
  // becomes 960.
  const int widgetWidth = m_viewportWidget ? std::max(1, m_viewportWidget->width()) : 1;
  const int widgetHeight = m_viewportWidget ? std::max(1, m_viewportWidget->height()) : 1;
  const int x = int(widgetPos.x() / widgetWidth * renderResolution.width());
  const int y = int(widgetPos.y() / widgetHeight * renderResolution.height());
  const int modifiers = heldModifiers(mouse->modifiers());
  const int tool = currentTool();

  const bool shiftHeld = (modifiers & Qt::ShiftModifier) != 0;
  // The core is told only when Shift changes, not on every move. The remembered state is also what
  // onFocusOut passes on when it cancels a drop preview.
  if (shiftHeld != gizmoShiftHeld) {
    gizmoShiftHeld = shiftHeld;
    m_core->setGizmoHover(dropPreviewActive, !shiftHeld);
  }

  const QEvent::Type type = event->type();
  const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
  // Presses and releases reach the navigation too: a drag starts on its
  // press and is recorded on its release, not on the next move.
  if (m_mouseNavigation) {
    const QPoint pointer = mouse->globalPos();
    m_mouseNavigation->handleEvent(navigationCode(mouse->modifiers(), mouse->buttons()), nullptr, &pointer);
    // Once a navigation has begun, the press was not a click, so its release must neither pick
    // into the list nor place a light.
    if (m_mouseNavigation->operation != MouseNavigation::kNone) pickListClickPending = placeLightClickPending = false;
  }
  if (press) {
    if (mouse->button() == Qt::LeftButton) {
      // A focus drag starts with the focus tool, or in any tool when the modifiers together with
      // the left button equal the stored shortcut code.
      if (tool == kToolPickFocus || (modifiers | int(Qt::LeftButton)) == currentShortcuts[1]) {
        focusDragActive = true;
        focusDragLastPos = widgetPos.toPoint();
      } else if (tool == kToolPickList) {
        pickListClickPending = true;
      } else if (tool == kToolPlaceLight) {
        placeLightClickPending = true;
      }
      // Set for every left press, whichever tool is active; processGizmoPointer later receives it
      // as its drag state.
      leftButtonDown = true;
    } else if (mouse->button() == Qt::RightButton) {
      if (!firstPersonActive && modifiers == 0) onFPSNavigation(true);
    }
  } else if (type == QEvent::MouseButtonRelease) {
    if (mouse->button() == Qt::LeftButton) {
      if (pickListClickPending && pickListWidget) {
        // The pick may run later, when the widget could be gone. A QPointer turns null when its
        // widget is destroyed, which a plain pointer would not.
        const QPointer<ToviraObjectListWidget> widget = pickListWidget;
        const bool add = (modifiers & Qt::ControlModifier) != 0;
        runOrDeferViewportWork(kViewportStep, [this, x, y, widget, add] {
          // The list the click was for, if it still takes picks.
          if (!widget || pickListWidget != widget.data()) return;
          zvdx::PickPointResult hit;
          m_core->pickPoint(x, y, hit, false);
          ViewportPickList* list = widget.data();
          if (!hit.noHit && hit.objectId >= 0) list->pickObject(int(hit.objectId), add);
        });
      } else if (placeLightClickPending && tool == kToolPlaceLight) {
        runOrDeferViewportWork(kViewportStep, [this, x, y, modifiers] {
          // The tool is tested again because it may have changed while the work was waiting.
          if (currentTool() != kToolPlaceLight) return;
          // The order matters. The current light is fixed at the cursor and the snapping anchor
          // moves there, then the placement is finished, then another light is created and shown
          // at the same point. That last call passes false, so the anchor stays where the click
          // put it.
          placeLightAtCursor(x, y, modifiers, true);
          finishLightPlacement();
          createLight(placeLightKind, placeLightDisc);
          placeLightAtCursor(x, y, modifiers, false);
        });
      }
      // Cleared only after the branches above have used the pending flags. With focusDragActive
      // off, the release also passes the focus branch below and reaches the gizmos.
      leftButtonDown = focusDragActive = pickListClickPending = placeLightClickPending = false;
    } else if (mouse->button() == Qt::RightButton) {
      // Letting go of the right button ends the mouse look and also closes a pick list that is
      // still open.
      onFPSNavigation(false);
      setPickList(nullptr);
    }
  } else if (type == QEvent::MouseMove) {
    if (tool == kToolPickList && pickListWidget && m_viewportWidget) {
      // Waiting hovers share one key, so while a frame runs only the latest of a run of moves is
      // kept. If the pick hits nothing, the cursor keeps its present shape.
      runOrDeferViewportWork(kPickListHover, [this, x, y] {
        if (!pickListWidget || !m_viewportWidget) return;
        zvdx::PickPointResult hit;
        m_core->pickPoint(x, y, hit, false);
        ViewportPickList* list = pickListWidget;
        if (!hit.noHit && hit.objectId >= 0)
          m_viewportWidget->setCursor(list->hoverObject(int(hit.objectId)) ? Qt::CrossCursor
                                                                           : Qt::ForbiddenCursor);
      });
    }
    if (tool == kToolPlaceLight) {
      // A kept preview shows where the light goes only once the pass ends:
      // it stops the pass as a click does.
      if (frameInFlight() && m_core->stopTraceOnRequest && placedLight)
        zvdx::ToviraCore::requestTraceStop(false);
      runOrDeferViewportWork(kLightPreview, [this, x, y, modifiers] {
        if (currentTool() == kToolPlaceLight) placeLightAtCursor(x, y, modifiers, false);
      });
    }
  }

  // Everything in this branch ends in a return, so a focus drag never reaches the gizmos and can
  // neither select nor move objects.
  if (focusDragActive) {
    if (tool == kToolPickFocus) {
      // The press is queued as a step that later moves cannot replace, while the moves replace one
      // another. A quick click therefore still sets the focus.
      runOrDeferViewportWork(press ? int(kViewportStep) : int(kFocusPick), [this, x, y] {
        zvdx::PickPointResult hit;
        m_core->pickPoint(x, y, hit, false);
        if (!hit.noHit && hit.viewDepth > 0.0)
          pushScenePropChange("camFocusDistance", QVariant(double(hit.viewDepth)), true);
      });
    } else if (!press && type == QEvent::MouseMove && widgetPos.toPoint().x() != focusDragLastPos.x() &&
               m_sceneProps) {
      // Only horizontal movement counts, in widget pixels since the last event. With a metres
      // scale of 1, ten pixels to the right add 1 to the distance; with a scale of 0.01, each
      // pixel adds 10.
      const double distance =
          m_sceneProps->camFocusDistance() +
          (0.1 / m_sceneProps->renderMetersScale()) * (widgetPos.toPoint().x() - focusDragLastPos.x());
      // A distance of zero or less is dropped, so the last valid focus stays. The last position
      // still advances, so dragging back to the right takes effect at once.
      if (distance > 0.0) pushScenePropChange("camFocusDistance", QVariant(distance), true);
    }
    focusDragLastPos = widgetPos.toPoint();
    return false;
  }
  if (materialDragActive) updateMaterialDragPreview(x, y, modifiers);
  const bool navigating = m_mouseNavigation && m_mouseNavigation->operation != MouseNavigation::kNone;
  // While a navigation is running, its moves belong to the camera and must not drag or highlight a
  // gizmo.
  if (type == QEvent::MouseMove && navigating) return false;
  const bool hover = type == QEvent::MouseMove &&
                     !(mouse->buttons() & (Qt::LeftButton | Qt::MiddleButton | Qt::RightButton));
  // The press that begins a drag and a release of another button than the
  // left reach the gizmos as a hover does: replaced, too, by a later one
  // while a frame is on the devices.
  const bool hoverLike =
      hover || (press && navigating) ||
      (type == QEvent::MouseButtonRelease && mouse->button() != Qt::LeftButton && !leftButtonDown);
  if (hoverLike && frameInFlight()) {
    // Kept until the running pass ends, a hover the gizmos answer would show a
    // whole pass later: it stops the pass as a click does.
    zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
    // Only a hover that would change what is drawn stops the pass; others wait, so that moving the
    // mouse does not keep interrupting the render.
    if (m_core && m_core->stopTraceOnRequest && scene && scene->gizmos && scene->gizmos->hoverChangesDisplay())
      zvdx::ToviraCore::requestTraceStop(false);
  }
  // Copied now, because the button may have been released by the time deferred work runs.
  const bool down = leftButtonDown;
  runOrDeferViewportWork(hoverLike ? int(kGizmoHover) : int(kViewportStep),
                         [this, x, y, modifiers, down] { processGizmoPointer(x, y, modifiers, down); });
  return false;
}

// Runs the work at once when nothing is waiting and no frame is on the devices, and otherwise
// queues it. Older work is drained first, so events keep their order.
void ToviraApp::runOrDeferViewportWork(int replaceKey, std::function<void()> work) {
  takeDeferredViewportWork();
  if (m_deferredViewportWork.empty() && !frameInFlight()) {
    work();
    return;
  }
  // Only the last entry may be replaced, and only by work with the same key. Two hovers in a row
  // become one, but hover, click, hover stay three, since merging across the click would change
  // what it acts on. Work keyed kViewportStep is never replaced.
  if (replaceKey != kViewportStep && !m_deferredViewportWork.empty() &&
      m_deferredViewportWork.back().replaceKey == replaceKey)
    m_deferredViewportWork.pop_back();
  DeferredViewportWork kept;
  kept.replaceKey = replaceKey;
  kept.work = std::move(work);
  // The camera is stored with the work because x and y only mean something for the view in which
  // the event happened.
  if (const zvdx::CameraParams* camera = m_core ? zvdx::coreActiveCamera(*m_core) : nullptr) {
    kept.hasCamera = true;
    kept.camera = camera->transform;
  }
  // Remembered so that the work can be dropped if another scene has taken its place by then.
  kept.scene = m_core ? m_core->scene : nullptr;
  m_deferredViewportWork.push_back(std::move(kept));
}

void ToviraApp::takeDeferredViewportWork() {
  // The frame test is repeated on every round, because the work just run may itself have started a
  // frame; the rest then waits for the next call.
  while (!m_deferredViewportWork.empty() && !frameInFlight()) {
    DeferredViewportWork kept = std::move(m_deferredViewportWork.front());
    // Removed before it runs, so work that queues more or drains the queue again does not meet
    // itself. Entries that fail the checks below are thereby discarded, not tried again.
    m_deferredViewportWork.pop_front();
    // A pause since drops a hover or a preview, not a click: it was taken.
    if ((pauseFlags != 0 && kept.replaceKey != kViewportStep) || !m_core || !m_core->sceneReadyToRender() ||
        currentJob.isRunning() || m_core->scene != kept.scene)
      continue;
    // Picked as the view stood at the event: a camera moved since is put
    // back for the work and then restored.
    zvdx::CameraParams* camera = zvdx::coreActiveCamera(*m_core);
    const bool moved = camera && kept.hasCamera && !(camera->transform == kept.camera);
    // The present view, kept so that it can be put back after the work.
    const ZUtils::Transform now = camera ? camera->transform : ZUtils::Transform();
    if (moved) {
      camera->transform = kept.camera;
      // The flag has to accompany each direct write to the transform, here and when it is
      // restored.
      camera->changed = 1;
    }
    kept.work();
    // Unless the work moved the camera itself.
    if (moved && (camera = zvdx::coreActiveCamera(*m_core)) && camera->transform == kept.camera) {
      // The active camera was fetched again after the work, because the work may have switched it
      // or the scene. The old view returns only if the camera still stands exactly where it was
      // put.
      camera->transform = now;
      camera->changed = 1;
    }
  }
}

// Like viewportMouseEvent, returns true only when the overlay took the wheel. With the light tool
// and exactly one modifier held, the wheel adjusts the light; otherwise it goes to the navigation.
bool ToviraApp::viewportWheelEvent(QWheelEvent* event) {
  if (m_gui && m_gui->visible) {
    ToviraGUI::MouseEvent e;
    bool positionFirst = false;
    if (overlayEvent(event, e, positionFirst) && m_gui->processInputEvent(e)) {
      overlayRefreshFrames = 2;
      return true;
    }
  }
  if (pauseFlags != 0 || !m_core || !m_core->sceneReadyToRender() || currentJob.isRunning()) return false;
  const int modifiers = heldModifiers(event->modifiers());
  const bool oneModifier = modifiers == int(Qt::ControlModifier) || modifiers == int(Qt::AltModifier) ||
                           modifiers == int(Qt::ShiftModifier);
  if (currentTool() == kToolPlaceLight && oneModifier && m_appProps && m_sceneProps) {
    const double metres = m_sceneProps->renderMetersScale();
    // One centimetre in scene units: with a metres scale of 0.01 this is 1, and with a scale of 1
    // it is 0.01.
    const float step = float(0.01 / metres);
    // Fractions of a notch count: a high-resolution wheel sends steps of 15.
    const float notches = float(event->angleDelta().y()) / 120.0f;
    if (modifiers == int(Qt::ControlModifier)) {
      // Each notch moves the light by five centimetres, and the distance cannot fall below one
      // centimetre, so it stays positive.
      m_appProps->setPlaceLightsDistance(
          std::max(step, m_appProps->placeLightsDistance() + notches * float(0.05 / metres)));
    } else if (modifiers == int(Qt::AltModifier)) {
      // Qt can report a wheel turned with Alt held as horizontal movement, so x is read here and
      // not y. Each event moves on by one mode whatever its size, and the modes wrap: one below 0
      // is 4, and one above 4 is 0.
      const int deltaX = event->angleDelta().x();
      if (deltaX != 0) {
        int mode = m_appProps->placeLightsOrientMode() + (deltaX > 0 ? -1 : 1);
        if (mode < 0) mode = 4;
        if (mode > 4) mode = 0;
        m_appProps->setPlaceLightsOrientMode(mode);
      }
    } else if (placedLight) {
      auto value = [&](const char* name) -> zvdx::Property* { return placedLight->properties.find(name); };
      auto change = [&](const char* name, float shown) {
        // Writes in the units shown to the user, while stored() reads the internal value, so the
        // callers convert in between. A property the light lacks is skipped here and read as 0
        // there.
        if (zvdx::Property* p = value(name)) p->setValueFromDisplay(zvdx::Variant(shown));
      };
      auto stored = [&](const char* name) {
        zvdx::Property* p = value(name);
        return p ? p->value.floatValue() : 0.0f;
      };
      zvdx::Property* type = value("type");
      switch (type ? type->value.intValue() : 0) {
        // Stored in radians but shown in degrees: 0.5 is read as about 28.6, and each notch adds 3
        // degrees.
        case kLightSpot: change("fallsize_spot", stored("fallsize_spot") * 180.0f / kPi + 3.0f * notches); break;
        case kLightDirectional: change("fallsize_direct", stored("fallsize_direct") + 5.0f * step * notches); break;
        case kLightRectangle:
          // The stored size is half the shown one, hence the factor of 2. Both sides grow by the
          // same length, five centimetres a notch, so the proportions of an oblong light change.
          change("u_size", 2.0f * stored("u_size") + 5.0f * step * notches);
          change("v_size", 2.0f * stored("v_size") + 5.0f * step * notches);
          break;
        case kLightSphere: change("radius", stored("radius") + 5.0f * step * notches); break;
        default: break;
      }
    }
    // Returns before the navigation sees the wheel, so adjusting a light does not move the camera
    // too.
    return false;
  }
  if (m_mouseNavigation) {
    const QPoint pointer = event->globalPosition().toPoint();
    // No buttons are passed, so a wheel's code consists of the modifiers alone.
    m_mouseNavigation->handleEvent(navigationCode(event->modifiers(), Qt::NoButton), event, &pointer);
  }
  return false;
}

// Tells the gizmos that the pointer has gone, unless the left button was down: a drag may go on
// outside the view. The call takes its place in the queue behind clicks that are still waiting.
void ToviraApp::viewportPointerLeft() {
  // A kept hover is for a pointer no longer over the view.
  if (!m_deferredViewportWork.empty() && m_deferredViewportWork.back().replaceKey == kGizmoHover)
    m_deferredViewportWork.pop_back();
  const bool down = leftButtonDown;
  runOrDeferViewportWork(kViewportStep, [this, down] {
    zvdx::Scene* scene = m_core && m_core->sceneReadyToRender() ? m_core->scene : nullptr;
    if (!scene || !scene->gizmos || down) return;
    scene->gizmos->onPointerLeft();
  });
}

// Passes one pointer state to the gizmos and turns their answer into undo steps. A movement is
// recorded first and a change of selection second, and a surface placement still pending is closed
// once the left button is up.
void ToviraApp::processGizmoPointer(int x, int y, int modifiers, bool leftDown) {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene || !scene->gizmos) return;
  zvdx::SceneGizmos& gizmos = *scene->gizmos;
  const int preset = m_appProps ? m_appProps->navigationPreset() : 0;
  const int mode = gizmoSelectionMode(modifiers, preset);
  const int tool = currentTool();
  const bool localSpace = m_appProps && m_appProps->useLocalSpace();
  const int space = localSpace ? 1 : 0;

  // The action is created before onMouse can move anything, and only if none is pending, so a
  // single action spans the whole drag.
  if (leftDown && gizmos.hoveredHandle == zvdx::SceneGizmos::kMoveSurface && !pendingPlacementAction) {
    if (tool == kToolMovePivot)
      pendingPlacementAction = std::make_unique<PlacePivotsAction>(m_core.get(), subStatesManager(),
                                                                   m_sceneStates.get(), space,
                                                                   &ToviraApp::markPivotsModified, this);
    else
      pendingPlacementAction = std::make_unique<PlaceObjectsAction>(
          m_core.get(), subStatesManager(), m_sceneStates.get(), &ToviraApp::markTransformsModified, this);
  }

  // A default transform stands for no movement; the comparison below depends on that.
  ZUtils::Transform delta;
  bool forceWorld = false;
  zvdx::SceneGizmos::IdTable deselected, selected;
  if (gizmos.onMouse(x, y, leftDown, zvdx::SelectionOp(mode), delta, forceWorld, deselected, selected))
    refreshGizmoPanel(gizmos.hoveredHandle);

  if (dropPreviewActive) {
    if (m_mainWindow) mainWindowWidget()->activateWindow();
    // During a drop preview the movement is only remembered for the drop, and no undo step is
    // made.
    dropTransform = delta;
  } else if (!(delta == ZUtils::Transform())) {
    auto* placeObjects = dynamic_cast<PlaceObjectsAction*>(pendingPlacementAction.get());
    auto* placePivots = dynamic_cast<PlacePivotsAction*>(pendingPlacementAction.get());
    if (tool == kToolTranslate && placeObjects) {
      // finish() has to come before the push, because the pointer is moved into the undo stack.
      // That also leaves pendingPlacementAction empty, so the release code at the end cannot
      // record the same drag twice.
      placeObjects->finish();
      pushUndoAction(std::move(pendingPlacementAction));
    } else if (tool == kToolMovePivot) {
      if (placePivots) {
        placePivots->finish();
        pushUndoAction(std::move(pendingPlacementAction));
      } else {
        // The gizmo moved the pivots already: recorded, not run again.
        if (SubStatesManager* subStates = subStatesManager()) subStates->setObjectsPivot(nullptr, delta.offset);
        pushUndoAction(std::make_unique<MovePivotsAction>(m_core.get(), subStatesManager(), m_sceneStates.get(),
                                                          ObjectIds(), delta.offset, space,
                                                          &ToviraApp::markPivotsModified, this));
      }
      markPivotsModified(this, nullptr);
    } else {
      // When the gizmo asks for world space, the user's choice of local space is overridden.
      pushUndoAction(std::make_unique<MoveObjectsAction>(m_core.get(), subStatesManager(), m_sceneStates.get(),
                                                         ObjectIds(), delta, forceWorld ? 0 : space,
                                                         &ToviraApp::markTransformsModified, this));
      markTransformsModified(this, nullptr);
    }
  }

  if (deselected.count > 0 || selected.count > 0) {
    // Runs while both tables still hold their ids; the next statement moves them into the undo
    // action.
    selectionChangedCallback(this, &deselected, &selected);
    pushUndoAction(std::make_unique<SelectObjectsAction>(m_core.get(), std::move(deselected), std::move(selected),
                                                         &ToviraApp::selectionChangedCallback, this));
    if (m_appProps && m_appProps->toolGroupSelect()) onSelectParents();
  }
  if (!leftDown && pendingPlacementAction) {
    // A surface drag places the objects directly and hands out no delta, so
    // what it placed is taken here as its one step.
    if (auto* objects = dynamic_cast<PlaceObjectsAction*>(pendingPlacementAction.get()); objects && objects->moved()) {
      objects->finish();
      pushUndoAction(std::move(pendingPlacementAction));
      markTransformsModified(this, nullptr);
    } else if (auto* pivots = dynamic_cast<PlacePivotsAction*>(pendingPlacementAction.get());
               pivots && pivots->moved()) {
      pivots->finish();
      pushUndoAction(std::move(pendingPlacementAction));
      markPivotsModified(this, nullptr);
    }
    // Also discards a placement that moved nothing, so a plain click on the surface handle leaves
    // no empty undo step. After a push the pointer is already null and this does nothing.
    pendingPlacementAction.reset();
  }
}

// Picks the surface under the cursor and derives the light's orientation, snapped point and
// distance from it. A missed pick returns early and leaves the light where it was. The commit flag
// changes only the snapping anchor; the light itself moves either way.
void ToviraApp::placeLightAtCursor(int x, int y, int modifiers, bool commit) {
  if (!placedLight || !m_core || !m_core->scene || !m_appProps) return;
  zvdx::PickPointResult hit;
  m_core->pickPoint(x, y, hit, false);
  if (hit.noHit) return;
  const ZUtils::Vector normal = hit.normal;
  // Mirrors the view ray at the surface: a direction of (0, 0, -1) on a normal of (0, 0, 1) comes
  // back as (0, 0, 1).
  const ZUtils::Vector reflected = hit.direction - normal * (2.0f * dotOf(hit.direction, normal));
  const zvdx::CameraParams* camera = zvdx::coreActiveCamera(*m_core);
  const ZUtils::Vector up = camera ? camera->worldUp() : ZUtils::Vector(0, 0, 1);
  // The axis becomes the third column of the light's rotation, and offsetDirection is the way it
  // is pushed off the surface. Mode 0 uses the world's up, 1 its opposite, 2 the normal, 3 the
  // reversed normal and 4 the reflection. Only mode 4 changes the offset direction; the others
  // move out along the normal.
  ZUtils::Vector axis = up, offsetDirection = normal;
  switch (m_appProps->placeLightsOrientMode()) {
    case 1: axis = up * -1.0f; break;
    case 2: axis = normal; break;
    case 3: axis = normal * -1.0f; break;
    case 4: axis = offsetDirection = reflected; break;
    default: break;
  }
  ZUtils::Vector first, second;
  acrossAxes(axis, first, second);
  const float turn = m_appProps->placeLightsRotation() * kPi / 180.0f;
  const float c = std::cos(turn), s = std::sin(turn);
  // Turns both axes about the light's axis. At 90 degrees the first becomes the old second and the
  // second the negated old first, so they stay perpendicular and keep their handedness.
  const ZUtils::Vector turnedFirst = first * c + second * s;
  const ZUtils::Vector turnedSecond = second * c - first * s;

  ZUtils::Vector point = hit.position;
  const float snapStep = m_appProps->placeLightsSnapDistance();
  // The lower limit keeps snapToStep from dividing by a step of zero or nearly zero.
  if (m_appProps->placeLightsSnapOn() && snapStep > 1e-5f) {
    ZUtils::Vector t1, t2;
    acrossAxes(normal, t1, t2);
    // The difference from the anchor is split into two directions along the surface and one along
    // the normal. Only the first two are rounded: with a step of 0.5, 0.7 becomes 0.5. The normal
    // part is kept whole, so snapping does not lift the point off a flat surface.
    const ZUtils::Vector d = point - placementAnchor;
    point = placementAnchor + t1 * snapToStep(snapStep, dotOf(d, t1)) + t2 * snapToStep(snapStep, dotOf(d, t2)) +
            normal * dotOf(d, normal);
  }
  // Stores the point after snapping, so the next light continues the same grid.
  if (commit) placementAnchor = point;

  ZUtils::Vector position = point + offsetDirection * m_appProps->placeLightsDistance();
  // A sphere is moved out by its radius as well, so that its surface and not its centre keeps the
  // chosen distance.
  if (zvdx::Property* type = placedLight->properties.find("type"); type && type->value.intValue() == kLightSphere)
    if (zvdx::Property* radius = placedLight->properties.find("radius"))
      position = position + normal * radius->value.floatValue();

  ZUtils::Matrix rotation;
  rotation.c[0] = turnedFirst;
  rotation.c[1] = turnedSecond;
  rotation.c[2] = axis;
  // A light is always placed as its application object.
  const auto* object = static_cast<const zvdx::MovableObject*>(placedLight);
  ZUtils::Table<zvdx::MovableUID, 100> one;
  one.append(object->id);
  m_core->scene->replaceTransformation(&one, ZUtils::Transform(rotation, position), true);
  // Set only after a successful placement. Together with the stored cursor position it lets
  // refreshLightPlacement repeat this preview without a mouse move.
  lightPlacementActive = true;
  m_lastPlaceX = x;
  m_lastPlaceY = y;
  m_lastPlaceModifiers = modifiers;
}

// Repeats the last preview with the current settings. The condition is tested again inside the
// work, because the tool may change while it waits. The anchor is not touched.
void ToviraApp::refreshLightPlacement() {
  if (currentTool() == kToolPlaceLight && lightPlacementActive)
    runOrDeferViewportWork(kLightPreview, [this] {
      if (currentTool() == kToolPlaceLight && lightPlacementActive)
        placeLightAtCursor(m_lastPlaceX, m_lastPlaceY, m_lastPlaceModifiers, false);
    });
}

void ToviraApp::onFocusIn() {
  if (!m_core) return;
  // Clears bits 2 and 4 and keeps the rest, so a user pause in bit 1 outlasts a change of focus:
  // flags of 3 become 1.
  onPauseRender(pauseFlags & ~6u);
  if (m_mainWindow) m_mainWindow->syncPauseAction(pauseFlags);
}

// Drops all held input, since the releases may go to another window and would never arrive here.
// Only afterwards does it decide whether losing the focus should also pause the render.
void ToviraApp::onFocusOut() {
  if (!m_core) return;
  leftButtonDown = false;
  if (dropPreviewActive) {
    dropPreviewActive = false;
    // The preview flag is cleared and the core told at the same time, so that the two agree.
    m_core->setGizmoHover(false, !gizmoShiftHeld);
  }
  onFPSNavigation(false);
  onFirstPerson(false);
  // A navigation drag cut off by the loss of focus is ended and still recorded, not left open.
  if (m_mouseNavigation) m_mouseNavigation->endAndRecord();
  m_core->resetFirstPersonInput();
  // A user pause drops held input too (onPauseRender comes here); it adds no
  // focus bit, so that resuming needs no focus change.
  const bool liveLinkHost = m_liveLink.state == 2 || m_liveLink.state == 3;
  // Sets bit 2, which onFocusIn clears again. Live link states 2 and 3, a running job and remote
  // streaming have to go on without the focus, so none of them is paused.
  if (m_appProps && m_appProps->pauseOnLostFocus() && !(pauseFlags & 1u) && !liveLinkHost &&
      !currentJob.isRunning() && !remoteStreamingActive && m_mainWindow)
    m_mainWindow->setPauseFlags(pauseFlags | 2u);
}
