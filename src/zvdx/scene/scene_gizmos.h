#pragma once
// The manipulation gizmos of one GPU scene: turns viewport mouse events into
// hover highlighting, click and rectangle selection and move, rotate, scale,
// pivot and surface-placement drags applied live to the selection. Keeps the
// gizmo at a constant size on screen and publishes the selection display's
// "Gizmo Globals" record and the display block the raster gizmos draw.
#include <cstddef>
#include <cstdint>

#include "utils/core/hash_set.h"
#include "utils/core/matrix.h"
#include "utils/core/quaternion.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "utils/core/vector.h"
#include "zvdx/device/raster_gizmo_state.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/selection.h"

namespace zvdx {

class Scene;
struct CameraParams;

// The view settings the gizmos take over every frame (the core's options
// block carries them; byte offsets are fixed).
struct GizmoSettings {
  int32_t tool = 0;                  // active tool; 8 and above arrive as 0
  int32_t navigationIndicator = -1;  // 1, 2: a navigation pivot is shown
  bool useLocalSpace = false;
  bool selectionOutlining = true;
  bool selectionInnerContours = true;
  bool selectionHighlighting = false;
  bool selectionShadowing = true;
  bool selectionHighlightMoves = false;  // keep the selection display while dragging
  bool centreOnSelection = false;        // gizmo at the clicked object or the selection centre
  bool vertexSnapping = false;
  bool translationSnapping = false;
  bool rotationSnapping = false;
  bool scaleSnapping = false;
  float translationStep = 0.0f;  // scene units
  float rotationStep = 0.0f;     // degrees
  float scaleStep = 0.0f;
  float selectionHighlightColor[4] = {0.0f, 1.0f, 1.0f, 0.25f};  // hover and pending selection
  float selectionColor[4] = {0.0f, 1.0f, 0.0f, 0.25f};
  float navigationPivot[3] = {0.0f, 0.0f, 0.0f};  // world

  bool operator==(const GizmoSettings&) const = default;
};
static_assert(offsetof(GizmoSettings, useLocalSpace) == 8);
static_assert(offsetof(GizmoSettings, centreOnSelection) == 14);
static_assert(offsetof(GizmoSettings, translationStep) == 20);
static_assert(offsetof(GizmoSettings, selectionHighlightColor) == 32);
static_assert(offsetof(GizmoSettings, navigationPivot) == 64);

// The 80-byte "Gizmo Globals" record the selection display reads.
struct GizmoGlobals {
  uint32_t highlightMode = 0;  // bits: outlining, inner contours, highlighting, shadowing, tool 6
  int32_t hoveredID = -1;      // TLAS instance id, -1 none
  int32_t selectX0 = -1;       // pick rectangle; all four -1 below 2 pixels
  int32_t selectX1 = -1;
  int32_t selectY0 = -1;
  int32_t selectY1 = -1;
  uint32_t padding[2] = {0, 0};
  float palette[3][4] = {};  // highlight colour, selection colour, (1, 1, 1, 0.5)
};
static_assert(sizeof(GizmoGlobals) == 80);
static_assert(offsetof(GizmoGlobals, palette) == 32);

// A pixel rectangle of the pick grid; -1 coordinates mean none.
struct PixelRect {
  int32_t width = 0;  // limits: the pick-grid size
  int32_t height = 0;
  int32_t x0 = -1, x1 = -1, y0 = -1, y1 = -1;

  // Sorts each pair and clamps it to the limits; false when the unclamped
  // spans miss the grid.
  bool set(int32_t a, int32_t b, int32_t c, int32_t d) {
    x0 = a < b ? a : b;
    x1 = a < b ? b : a;
    y0 = c < d ? c : d;
    y1 = c < d ? d : c;
    const bool meets = x0 < width && x1 >= 0 && y0 < height && y1 >= 0;
    auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    x0 = clamp(x0, width - 1);
    x1 = clamp(x1, width - 1);
    y0 = clamp(y0, height - 1);
    y1 = clamp(y1, height - 1);
    return meets;
  }
  int64_t pixelCount() const { return int64_t(x1 - x0 + 1) * int64_t(y1 - y0 + 1); }
  bool operator==(const PixelRect&) const = default;
};

// The shortest-arc rotation from a to b, (w, x, y, z).
ZUtils::Quaternion rotationBetween(const ZUtils::Vector& a, const ZUtils::Vector& b);

class SceneGizmos {
 public:
  using IdTable = ZUtils::Table<MovableUID, 100>;

  // Handles: 1-3 move along an axis, 4-6 in a plane, 7 onto the surface,
  // 8-10 rotation rings, 11 about the view axis, 12 trackball, 13-15 scale
  // along an axis, 16-18 in a plane, 19 uniform.
  enum Handle : int32_t {
    kNoHandle = 0,
    kMoveSurface = 7,
    kRotateView = 11,
    kTrackball = 12,
    kScaleUniform = 19,
  };
  enum SnapBits : uint32_t { kSnapTranslation = 1, kSnapRotation = 2, kSnapScale = 4, kSnapVertex = 8 };
  enum HighlightState : int { kHighlightSet = 1, kHighlightClear = 2 };
  static constexpr uint32_t kHighlightBit = 0x80;
  static constexpr float kHandleLength = 70.0f;  // scale handle and trackball radius, view pixels
  static constexpr float kScaleTickPixels = 50.0f;

  explicit SceneGizmos(Scene* owner);

  // Settings, camera and GPU record.
  void applySettings(const GizmoSettings& s);
  // Once per frame before rendering: settings take-over, camera copy.
  void updateFrame(const GizmoSettings& s);
  void updateGpuData();
  // What the keyboard last told the gizmo: a drop preview runs, Shift was let go.
  bool dropPreview = false;
  bool shiftReleased = false;
  // Gizmo placement and visibility from the scene selection.
  void updateFromSelection();
  MovableUID getReferenceObject();
  // diag(s) with s the world size of one view pixel at `point`.
  ZUtils::Matrix viewScale(const ZUtils::Vector& point) const;
  void updateViewScale();
  // The pick grid (mouse coordinates and picking) and its width over the
  // render width; resets both pick rectangles.
  void setResolution(int width, int height, float outputToRenderRatio);
  // The viewport size the screen scale refers to.
  void setViewSize(int width, int height);
  // The core's per-frame copy of the display block: the tool, handle and
  // gizmo frame added to what the gizmos keep; `camera` may be null.
  void fillDisplayBlock(const CameraParams* camera, RasterGizmoState& out) const;

  // The viewport mouse entry point, (x, y) in pick-grid pixels. True while a
  // drag step changed something (and during a placement preview). On release
  // `dragTransform` and `forceWorld` describe the finished drag; the tables
  // receive the ids of a committed selection change.
  bool onMouse(int32_t x, int32_t y, bool down, SelectionOp op, ZUtils::Transform& dragTransform, bool& forceWorld,
               IdTable& deselected, IdTable& selected);
  // The pointer left the view with no button down: no object or handle is
  // hovered any more.
  void onPointerLeft();

  // Drag geometry.
  // The pick ray of pixel (x, y) against the plane through the gizmo with
  // normal `n`.
  bool intersectPlane(int32_t x, int32_t y, const ZUtils::Vector& n, ZUtils::Vector& hit) const;
  void getConstraint(bool& axis, ZUtils::Vector& first, ZUtils::Vector& second, ZUtils::Vector& normal) const;
  bool dragTranslation(const ZUtils::Vector& first, const ZUtils::Vector& second, const ZUtils::Vector& hit,
                       bool axis);
  ZUtils::Matrix dragRotation(int32_t x, int32_t y);
  // The applied angle in radians for a raw mouse angle.
  float snapRotation(float raw, bool& changed);
  ZUtils::Matrix dragScale(int32_t x, int32_t y, bool& changed);
  // Mouse travel since the press along the screen image of `d`, view pixels.
  float screenDragAlong(const ZUtils::Vector& d, int32_t x, int32_t y) const;

  // For a new main scene: default record, nothing selected, hovered or active.
  struct Record {
    int32_t mode = 0;
    int32_t handle = -1;
    uint8_t flags[3] = {0, 1, 1};
    uint8_t visible = 1;
    float color[4] = {0, 1, 1, 0.25f};
    float highlightColor[4] = {0, 1, 0, 0.25f};
    float extra[8] = {};
  };
  void reset();

  // Picking and surface placement
  // Object ids of the pick rectangle into two sets; true for a whole read.
  bool readRectIds(Selection& added, Selection& removed);
  // The candidate set from the pick rectangle (emptied when `reset`), with
  // the highlight preview of `op`.
  void updateCandidates(bool reset, SelectionOp op);
  // Re-highlights the scene selection: all of it, or only the candidates.
  void refreshHighlights(bool all);
  // State 1 sets, 2 clears the highlight bit of the object's instance;
  // lights also join or leave the raster-gizmo selection.
  void setHighlight(MovableUID id, int state);
  void commitCandidates(SelectionOp op, IdTable& deselected, IdTable& selected);
  bool pickSurface(int32_t x, int32_t y, ZUtils::Matrix& orientation, ZUtils::Vector& point);
  void placeAtCursor(int32_t x, int32_t y, ZUtils::Matrix& orientation);
  bool updatePlacementPreview(int32_t x, int32_t y, ZUtils::Transform& out);
  void placePivots(const ZUtils::Vector& v);
  ZUtils::Table<int32_t, 0> pixelIds;     // one object id per pick-grid pixel
  ZUtils::Matrix placementOrientation;    // the last orientation aligned to a surface
  // Enters the ids of a region of pixelIds into `into` (runs of one id once),
  // tracing the region first when `trace` is set.
  void scanIds(int32_t x0, int32_t x1, int32_t y0, int32_t y1, Selection& into, bool trace);
  int64_t tracedPixels = 0;  // pick-grid pixels traced by readRectIds so far
  PixelRect lastPickWindow;  // the window of the last surface pick
  // End of picking and surface placement

  Scene* scene;

  // Settings and tool.
  GizmoSettings settings;
  bool settingsKnown = false;  // `settings` holds a take-over
  uint32_t snapFlags = 0;
  int32_t tool = 0;
  int32_t hoveredHandle = kNoHandle;  // during a drag: the active one
  CoordinateSpace space = CoordinateSpace::kWorld;

  // Gizmo frame and screen scale.
  ZUtils::Matrix axes;
  ZUtils::Vector position;
  ZUtils::Matrix scaleMatrix;

  // Camera copy.
  struct CameraCopy {
    float fov = 0.0f;         // radians, the horizontal field of view
    float orthoWidth = 0.0f;  // 0 for perspective cameras
    ZUtils::Vector right{1, 0, 0}, up{0, 1, 0}, back{0, 0, 1};
    ZUtils::Vector position;
    uint32_t physical[20] = {};  // lens block, only to detect changes
    bool operator==(const CameraCopy&) const = default;
  };
  CameraCopy camera;
  bool cameraKnown = false;

  // Pick grid and view.
  int32_t outputWidth = 0;  // pick grid
  int32_t outputHeight = 0;
  float outputToRenderRatio = 1.0f;
  int32_t viewWidth = 1280;
  int32_t viewHeight = 720;

  // Drag state.
  int32_t pressX = 0, pressY = 0;
  ZUtils::Vector pressPosition;
  ZUtils::Matrix pressAxes;
  ZUtils::Vector freePosition;
  ZUtils::Vector grabOffset;
  ZUtils::Transform accumulated;  // the drag so far
  float snappedAngle = 0.0f;      // last snapped rotation, radians
  float snappedScale = 1.0f;
  int32_t turns = 0;
  bool clockDirection = true;  // the rotation direction flag
  float previousAngle = 0.0f;
  float pressAngle = 0.0f, startAngle = 0.0f, ringAngle = 0.0f;
  ZUtils::Vector scaleFactors{1, 1, 1};
  ZUtils::Matrix pressReferenceFrame;  // the reference object's orientation at a surface-move press
  bool buttonDown = false;
  bool dragging = false;
  bool hideSelection = false;
  bool forceWorld = false;

  // Pick rectangles and candidates.
  PixelRect pickRect;
  PixelRect prevPickRect;
  Selection candidates;
  MovableUID clickedObject = kInvalidMovableUID;

  // Set by the live link while the host application hovers an object.
  int32_t hoveredInstanceOverride = -1;
  // Not unhighlighted when the scene selection is re-highlighted.
  MovableUID hoveredObject = kInvalidMovableUID;

  bool changed = true;   // dirty: the overlay must be redrawn (read by the core once per frame)
  bool refresh = false;  // refresh-pending: the next take-over runs even with equal settings
  bool placementPreview = false;
  // Whether a hover may change what the gizmos show: a placement preview
  // follows the pointer and a tool's handles light up under it.
  bool hoverChangesDisplay() const { return placementPreview || (tool != 0 && tool != 7); }
  bool alignToNormal = true;
  int32_t selectionUpdates = 0;

  RasterGizmoState display;
  GizmoGlobals globals;  // the record last written

  // Defaults of a new main scene (see reset).
  Record record;
  ZUtils::HashSet<MovableUID> selectedIds;
  int32_t hoveredId = -1;
  int32_t activeId = -1;
  MovableUID objectId = kInvalidMovableUID;

 private:
  // Builds the record from the state.
  GizmoGlobals buildGlobals() const;
  void updateArcAngles();
  bool dragStep(int32_t x, int32_t y);
  void applyStep(const ZUtils::Matrix& m, const ZUtils::Vector& t);
  // A free-move step onto the surface under the cursor; true when it moved.
  bool applySurfacePlacement(int32_t x, int32_t y);
  void fillLabelValues();
};

}  // namespace zvdx
