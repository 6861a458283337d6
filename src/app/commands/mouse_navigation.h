#pragma once
// Mouse navigation of the viewport: which button and modifier combination
// pans, orbits, dollies, changes the field of view, looks around, zooms and
// rolls under the navigation preset, and the camera motion of each, on the
// core's active camera. The cursor is captured (hidden, warped back or
// wrapped at the screen edge) while a drag runs; a finished drag is one
// camera undo step. GUI thread only.
#include <QPoint>

#include <cstdint>

#include "utils/core/transform.h"
#include "utils/core/vector.h"

class AppProps;
class QScreen;
class QWheelEvent;
class QWidget;
class SceneProps;
class ToviraApp;
namespace zvdx {
class ToviraCore;
}

class MouseNavigation {
 public:
  // Operation numbers, which are also the columns of a preset row.
  enum Operation { kNone = -1, kPan = 0, kOrbit = 1, kDolly = 2, kFov = 3, kLook = 4, kWheel = 5, kRoll = 6 };
  static constexpr int kOperationCount = 7;
  // Rows 3ds Max, Maya, SketchUp and the first-person modes.
  static constexpr int kPresetRows = 4;
  static const int32_t kPresets[kPresetRows][kOperationCount];
  // The pivot's value for none: the largest float in each component.
  static constexpr float kNoPivot = 3.402823466e+38f;
  enum CursorFlag { kCursorHidden = 1, kCursorClosedHand = 2, kCursorRoll = 4 };

  MouseNavigation(ToviraApp* app, zvdx::ToviraCore* core, QWidget* viewport, SceneProps* sceneProps,
                  AppProps* appProps);

  // A mouse move (code: modifiers | pressed buttons, wheel null) or a wheel
  // step (code: the modifiers). `at`: the event's pointer in global screen
  // pixels; events queued behind a slow frame each keep their own, where the
  // live cursor has long moved on. Null reads the cursor.
  void handleEvent(int code, const QWheelEvent* wheel, const QPoint* at = nullptr);
  // renderPixel: where the pivot pick looks, in render pixels; null: under
  // the cursor.
  void beginOperation(int op, const QPoint* renderPixel = nullptr);
  void endOperation();
  // An operation in progress ends as one camera step back to where it began.
  void endAndRecord();
  // The distance moved from previousPosition shortens (towards) or
  // lengthens the target distance.
  void dollyByDistanceToPoint(bool towards, const ZUtils::Vector& previousPosition);
  // A new scene: any drag ends, the target pivot lies at the scene's focus
  // distance and the orbit pivot is unset.
  void resetAfterSceneLoad(double focusDistance);
  bool hasPivot() const { return pivot.x != kNoPivot || pivot.y != kNoPivot || pivot.z != kNoPivot; }
  // A press while a frame is on the device leaves its pivot pick for later
  // (the pick would wait for the frame): the drag turns about where a miss
  // would put the pivot until then. Once the devices are idle, this picks
  // with the press's camera and moves the drag so far over to the picked
  // pivot, before any frame of it was recorded. True when it picked.
  bool takePendingPivot();
  bool pivotPickPending() const { return m_pivotPick.pending; }

  ZUtils::Transform savedTransform;
  ZUtils::Vector pivot{kNoPivot, kNoPivot, kNoPivot};
  ZUtils::Vector dollyStartPosition;
  ZUtils::Vector dollyTarget;
  QPoint lastCursorPos;
  // The pointer of the previous step, where the next move's delta runs from.
  QPoint lastEventPos;
  // A warp whose effect the queued moves do not show yet: moves nearer
  // `warpTarget` than `warpFrom` were made after it.
  bool warpPending = false;
  QPoint warpFrom;
  QPoint warpTarget;
  int activePreset = 0;
  int preset = 0;
  int pivotType = 0;
  int operation = kNone;
  zvdx::ToviraCore* core = nullptr;
  QWidget* viewport = nullptr;
  SceneProps* sceneProps = nullptr;
  AppProps* appProps = nullptr;
  QScreen* screen = nullptr;
  ToviraApp* app = nullptr;
  int savedCursorShape = 0;  // Qt::CursorShape
  float precision = 1.0f;
  float sensitivity = 1.0f;
  uint32_t cursorFlags = 0;
  bool remoteSession = false;
  float targetDistance = 400.0f;
  float wheelFactor = 1.0f;
  float rollSnapAngle = 0.0f;
  float savedRoll = 0.0f;
  double savedOrthoWidth = 0.0;

 private:
  int chooseOperation(int code, const QWheelEvent* wheel);
  void setOperationCursor(int op);
  void step();
  void pickPivot(const QPoint* renderPixel);
  // Where a pick that found no surface along `direction` puts the pivot.
  ZUtils::Vector missPivot(const QPoint& pixel, bool hadPivot, const ZUtils::Vector& previous,
                           const ZUtils::Vector& direction) const;
  // The pivot and operation as the core's camera edit shows them.
  void showPivot();
  void stepDolly(int dx, int dy, float s, float aspect);
  void zoomOrthoAboutCursor(double newWidth);
  void warpBack(const QPoint& c);
  void warpCursor(const QPoint& target);
  void takeEventPosition(const QPoint* at);
  void wrapAtScreenEdge();
  void hideCursor();
  void showCursor();
  void setShape(int shape, uint32_t flag);
  int signedManhattan(int dx, int dy) const;
  QPoint cursorPos() const;
  // The pointer of the event being handled, else the cursor.
  QPoint pointerPos() const;

  bool m_hasEventPos = false;
  QPoint m_eventPos;
  struct PivotPick {
    bool pending = false;
    QPoint pixel;              // in render pixels
    ZUtils::Transform camera;  // at the press
    ZUtils::Vector fallback;   // the pivot until the pick answers
  };
  PivotPick m_pivotPick;
};
