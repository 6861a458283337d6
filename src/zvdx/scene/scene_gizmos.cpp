/*
 * Turns pointer input into hovering, rectangle selection and drags that move, turn or scale the
 * selected objects or their pivots, and keeps the state the gizmo drawing reads. updateFrame takes
 * in settings and camera, updateFromSelection places the gizmo, and onMouse handles press, drag
 * and release. While a handle is held, dragStep works out the whole drag since the press and
 * applyStep passes the objects what is new since the last step. `position`, `axes`,
 * `hoveredHandle` and `accumulated` are shared by these steps, and `changed` records that the
 * picture must be composed again.
 */
#include "zvdx/scene/scene_gizmos.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/scene/camera_constants.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx {

namespace {

constexpr float kPi = 3.1415927f;

// Exact comparison with a default matrix, without tolerance. dragStep uses it to tell a matrix it
// left untouched from a turn or a scale.
bool isIdentity(const ZUtils::Matrix& m) { return m == ZUtils::Matrix(); }

// The test fails for a zero vector (0 < 0) and for lengths so small that the division would blow
// up. Such a vector comes back unchanged instead of as infinities or NaN.
ZUtils::Vector normalizedGuarded(const ZUtils::Vector& v) {
  const float length = v.length();
  const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  return largest < 1e18f * length ? v * (1.0f / length) : v;
}

// Gram-Schmidt on X, then Y, then Z; Z flips for a mirroring matrix.
ZUtils::Matrix gizmoFrameOf(const ZUtils::Matrix& m) {
  ZUtils::Vector x = normalizedGuarded(m[0]);
  ZUtils::Vector y = normalizedGuarded(m[1] - x * ZUtils::dot(x, m[1]));
  ZUtils::Vector z = normalizedGuarded(m[2] - x * ZUtils::dot(x, m[2]) - y * ZUtils::dot(y, m[2]));
  // A negative triple product means the matrix mirrors. With scale (1, 1, -1), z comes out as (0,
  // 0, -1) and is flipped to (0, 0, 1). The frame is then a pure rotation, which is what lets
  // applyStep use its transpose as its inverse.
  if (ZUtils::dot(ZUtils::cross(m[0], m[1]), m[2]) < 0.0f) z = -z;
  return {x, y, z};
}

// The matrix is indexed by column. For a rotation such as the result of gizmoFrameOf, the
// transpose is the inverse.
ZUtils::Matrix transposed(const ZUtils::Matrix& m) {
  return {{m[0].x, m[1].x, m[2].x}, {m[0].y, m[1].y, m[2].y}, {m[0].z, m[1].z, m[2].z}};
}

// The inverse in double precision; the identity for a singular matrix.
ZUtils::Matrix inverseOf(const ZUtils::Matrix& m) {
  double a[3][3];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) a[r][c] = m[c][r];
  double inv[3][3];
  const double det = ZUtils::invert3x3(a, inv);
  // Written as a negated comparison so that a NaN determinant also takes this way out. With the
  // identity as inverse, applyStep treats the drag so far as having no linear part, for instance
  // after a scale to zero.
  if (!(std::fabs(det) > 1e-30)) return {};
  ZUtils::Matrix out;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) out[c][r] = float(inv[r][c]);
  return out;
}

// XYZ Euler angles in degrees of a rotation matrix (R = Rz Ry Rx).
void eulerDegrees(const ZUtils::Matrix& m, float out[3]) {
  // Rounding can push the value slightly past 1, where asin would return NaN.
  const float sy = std::clamp(-m[0].z, -1.0f, 1.0f);
  const float y = std::asin(sy);
  float x, z;
  // Close to 90 degrees about Y, the X and Z turns share one axis and cannot be told apart. From
  // about 89.2 degrees on, the whole turn is put into X and Z is set to 0.
  if (std::fabs(sy) < 0.9999f) {
    x = std::atan2(m[1].z, m[2].z);
    z = std::atan2(m[0].y, m[0].x);
  } else {
    x = std::atan2(-m[2].y, m[1].y);
    z = 0.0f;
  }
  out[0] = x * 180.0f / kPi;
  out[1] = y * 180.0f / kPi;
  out[2] = z * 180.0f / kPi;
}

}  // namespace

SceneGizmos::SceneGizmos(Scene* owner) : scene(owner), candidates(owner) {}

void SceneGizmos::reset() {
  record = Record();
  selectedIds.clear();
  hoveredId = -1;
  activeId = -1;
  objectId = kInvalidMovableUID;
}

void SceneGizmos::applySettings(const GizmoSettings& s) {
  GizmoSettings in = s;
  // Done before the comparison with the stored settings, so an out-of-range tool that is sent
  // every frame still compares equal and is not applied again.
  if (in.tool >= 8 || in.tool < 0) in.tool = 0;
  if (settingsKnown && in == settings && !refresh) return;
  const int32_t oldTool = tool;
  const CoordinateSpace oldSpace = space;
  settings = in;
  settingsKnown = true;
  // A snap flag needs both its switch and a positive step, so snapping that is switched on with a
  // step of 0 counts as off.
  snapFlags = (in.translationSnapping && in.translationStep > 0.0f ? kSnapTranslation : 0u) |
              (in.rotationSnapping && in.rotationStep > 0.0f ? kSnapRotation : 0u) |
              (in.scaleSnapping && in.scaleStep > 0.0f ? kSnapScale : 0u) | (in.vertexSnapping ? kSnapVertex : 0u);
  tool = in.tool;
  space = in.useLocalSpace ? CoordinateSpace::kLocal : CoordinateSpace::kWorld;
  if (tool != oldTool && tool != 0) updateCandidates(true, kSelectReplace);
  // A change of space re-places the gizmo except with tools 1 and 6. The hovered handle belongs to
  // the old tool or orientation, so it is dropped first.
  if (tool != oldTool || (space != oldSpace && tool != 1 && tool != 6)) {
    if (hoveredHandle != kNoHandle) {
      hoveredHandle = kNoHandle;
      changed = true;
    }
    updateFromSelection();
  }
  changed = true;
  refresh = false;
  updateGpuData();
}

void SceneGizmos::updateFrame(const GizmoSettings& s) {
  applySettings(s);
  // The cast turns a negative camera index into a huge number, so the one comparison rejects both
  // ends of the range.
  const CameraParams* view =
      scene && size_t(scene->currentCamera) < scene->cameras.size() ? scene->currentCameraParams() : nullptr;
  if (view) {
    CameraCopy next;
    next.right = normalizedGuarded(view->transform.m[0]);
    next.up = normalizedGuarded(view->transform.m[1]);
    next.back = normalizedGuarded(view->transform.m[2]);
    next.position = view->transform.offset;
    next.fov = view->fov * (3.1415927f / 180.0f);
    uint8_t lens[camera_record::kLensBlockSize];
    writeLensBlock(*view, lens);
    std::memcpy(next.physical, lens, sizeof(next.physical));
    // Stays 0 unless the low four bits of the first lens word are 5. viewScale takes a non-zero
    // width as the sign of an orthographic view.
    next.orthoWidth = (next.physical[0] & 0xFu) == 5u ? view->orthoWidth : 0.0f;
    // A camera that stands still compares equal and does not set `changed`. The first camera is
    // taken without a comparison.
    if (!cameraKnown || !(next == camera)) {
      camera = next;
      cameraKnown = true;
      scaleMatrix = viewScale(position);
      changed = true;
    }
  }
  // A shown navigation pivot and a placement preview follow the pointer;
  // a tool's gizmo, once drawn, changes only with what marks it changed, and
  // marking it every frame would compose a converged image again and again.
  if (settings.navigationIndicator == 1 || settings.navigationIndicator == 2 || placementPreview)
    changed = true;
}

// Gives the world size of one view pixel at `point`, so the gizmo keeps its size on screen. At
// depth 10 with a 90 degree field of view and 1000 pixels, it is 10 * 1 / 500 = 0.02. In an
// orthographic view depth plays no part: a width of 20 over 1000 pixels is also 0.02. An unset
// view width counts as 1 to avoid dividing by zero.
ZUtils::Matrix SceneGizmos::viewScale(const ZUtils::Vector& point) const {
  const float width = viewWidth > 0 ? float(viewWidth) : 1.0f;
  float s;
  if (camera.orthoWidth != 0.0f)
    s = camera.orthoWidth / width;
  else
    s = ZUtils::dot(point - camera.position, -camera.back) * std::tan(camera.fov / 2.0f) / (width / 2.0f);
  return {{s, 0, 0}, {0, s, 0}, {0, 0, s}};
}

void SceneGizmos::updateViewScale() {
  scaleMatrix = viewScale(position);
  changed = true;
}

void SceneGizmos::setResolution(int width, int height, float ratio) {
  outputWidth = width;
  outputHeight = height;
  outputToRenderRatio = ratio;
  for (PixelRect* rect : {&pickRect, &prevPickRect}) *rect = PixelRect{width, height};
  // The pick grid is made by the first rectangle pick at this size: a job
  // that never picks keeps its 4 bytes a pixel out of memory.
  pixelIds.freeMem();
}

void SceneGizmos::setViewSize(int width, int height) {
  viewWidth = width;
  viewHeight = height;
  if (tool != 0) updateViewScale();
}

// Besides choosing an object this can move the gizmo. When centring on several objects in world
// space, it sets `position` to the middle of their box and returns the invalid id, which tells the
// caller that the position is already settled. A box from (0, 0, 0) to (4, 2, 6) gives (2, 1, 3).
MovableUID SceneGizmos::getReferenceObject() {
  const Selection& selected = scene->selection;
  auto primaryOrFirst = [&]() -> MovableUID {
    // The primary counts just while it is still selected. Otherwise the first selected object
    // stands in, and an empty selection gives the invalid id.
    if (selected.primary != kInvalidMovableUID && selected.contains(selected.primary)) return selected.primary;
    auto it = selected.ids.begin();
    return it != selected.ids.end() ? *it : kInvalidMovableUID;
  };
  if (!settings.centreOnSelection) return primaryOrFirst();
  if (space == CoordinateSpace::kLocal) {
    // Before any click the primary stands in for the clicked object.
    return selected.contains(clickedObject) ? clickedObject : primaryOrFirst();
  }
  if (selected.count() > 1) {
    const SelectionBounds box = selected.getBounds();
    position = ZUtils::Vector(box.min[0] + box.max[0], box.min[1] + box.max[1], box.min[2] + box.max[2]) * 0.5f;
    return kInvalidMovableUID;
  }
  return primaryOrFirst();
}

void SceneGizmos::updateFromSelection() {
  ++selectionUpdates;
  if (!scene || scene->selection.empty()) {
    // The gizmo and outline of what was selected go with the next frame.
    display.visible = 0;
    changed = true;
    return;
  }
  display.visible = tool >= 2 && tool <= 6;
  MovableUID object = getReferenceObject();
  if (object != kInvalidMovableUID) {
    TransformTree& tree = scene->objects;
    if (!tree.isDetachedMode()) {
      // The gizmo follows the picked ancestor of an expanded descendant.
      for (MovableUID o = object; tree.isLiveObject(o); o = tree.getParent(o)) {
        object = o;
        if (tree.selection.contains(o)) break;
      }
    }
    if (tree.isLiveObject(object) || tree.isDetachedMode()) {
      const ZUtils::Transform t = tree.getTransform(object);
      axes = gizmoFrameOf(t.m);
      position = t * tree.getPivot(object);
    }
    // World space takes the position from the object but not its orientation.
    if (space == CoordinateSpace::kWorld) axes = ZUtils::Matrix();
  }
  updateViewScale();
}

GizmoGlobals SceneGizmos::buildGlobals() const {
  GizmoGlobals g;
  const bool hidden = hideSelection || (settings.navigationIndicator != -1 && tool == 0);
  if (!hidden) {
    // One bit per effect: outlining and highlighting with tool 6 give 1 + 4 + 16 = 21. While the
    // selection is hidden the field keeps its default.
    g.highlightMode = (settings.selectionOutlining ? 1u : 0u) | (settings.selectionInnerContours ? 2u : 0u) |
                      (settings.selectionHighlighting ? 4u : 0u) | (settings.selectionShadowing ? 8u : 0u) |
                      (tool == 6 ? 16u : 0u);
  }
  // An explicit override wins. Otherwise an object counts as hovered just when it is the sole
  // candidate, so a rectangle over several highlights none of them this way.
  if (hoveredInstanceOverride != -1) {
    g.hoveredID = hoveredInstanceOverride;
  } else if (candidates.count() == 1 && scene) {
    g.hoveredID = scene->objects.getInstanceId(*candidates.ids.begin());
  }
  // A single pixel is a hover and not a rectangle, so it leaves the select fields at their
  // defaults. The same goes for the -1 corners set when the pointer leaves.
  if (pickRect.x0 >= 0 && pickRect.y0 >= 0 && pickRect.pixelCount() >= 2) {
    g.selectX0 = pickRect.x0;
    g.selectX1 = pickRect.x1;
    g.selectY0 = pickRect.y0;
    g.selectY1 = pickRect.y1;
  }
  std::memcpy(g.palette[0], settings.selectionHighlightColor, sizeof(g.palette[0]));
  std::memcpy(g.palette[1], settings.selectionColor, sizeof(g.palette[1]));
  g.palette[2][0] = g.palette[2][1] = g.palette[2][2] = 1.0f;
  g.palette[2][3] = 0.5f;
  return g;
}

void SceneGizmos::updateArcAngles() {
  float arcStart = startAngle;
  float arcEnd = ringAngle;
  if (snapFlags & kSnapRotation) {
    // snappedAngle advances by 15 per snap step, so 30 means two steps of rotationStep.
    float c = startAngle + (snappedAngle / 15.0f) * settings.rotationStep;
    ZUtils::wrapAngleTwoPi(c);
    arcEnd = c;
    // In local space the axes turn along with the object, so the arc is laid out backwards from
    // the press angle. With press and start at 1.0 and a turn of 0.5, c is 1.5 and the arc runs
    // from 0.5 to 1.0. The view ring is exempt because it is dragged in world space.
    if (space == CoordinateSpace::kLocal && hoveredHandle != kRotateView) {
      arcStart = pressAngle - c + startAngle;
      ZUtils::wrapAngleTwoPi(arcStart);
      arcEnd = pressAngle;
      ZUtils::wrapAngleTwoPi(arcEnd);
    }
  }
  display.rotationStartAngle = arcStart;
  display.rotationAngle = arcEnd;
}

void SceneGizmos::updateGpuData() {
  globals = buildGlobals();
  updateArcAngles();
  if (!scene) return;
  for (int32_t d = 0; d < scene->devices.count && d < scene->deviceData.count; ++d) {
    const UploadBufferPair& pair = scene->deviceData[d].buffers.gizmoGlobals;
    Device* device = scene->devices[d];
    // A device whose buffers are not there yet is passed over. The remaining devices are still
    // updated.
    if (!pair.cpu || !pair.gpu || !device || !device->directWrapper) continue;
    // A failing map is reported there; the copy still carries the previous record.
    fillBuffer(pair.cpu, &globals, sizeof(globals));
    device->directWrapper->copyResource(pair.gpu.get(), pair.cpu.get());
  }
}

void SceneGizmos::fillLabelValues() {
  GizmoLabelValues& v = display.labelValues;
  v.moveValue = position;
  v.pivotValue = position;
  v.scaleValue = scaleFactors;
  // Handles 8 to 12 are the rotation handles. The angles come from the whole drag since the press,
  // not from the last step, and with other handles the previous value stays.
  if (hoveredHandle >= 8 && hoveredHandle <= 12) {
    float angles[3];
    eulerDegrees(accumulated.m, angles);
    v.rotationValue = {angles[0], angles[1], angles[2]};
  }
  // In local space absolute world values say little: show what the drag did.
  v.showDifferences = space == CoordinateSpace::kLocal;
  v.showDifferencesAlways = 0;
  v.unitFactor = scene ? scene->unitScale : 1.0f;
}

void SceneGizmos::fillDisplayBlock(const CameraParams* view, RasterGizmoState& out) const {
  out = display;
  out.currentGizmoTool = tool;
  out.idOfHighlightedPart = hoveredHandle;
  out.rotationColorByClockDirection = clockDirection;
  out.position = position;
  for (int i = 0; i < 3; ++i) out.axes[i] = axes[i];
  out.orthoWidth = view && view->isOrthographic() ? view->orthoWidth : 0.0f;
  const int32_t indicator = settings.navigationIndicator;
  // A navigation pivot takes precedence over the placement preview, which shows as kind 3 and
  // keeps the marker position already in `display`.
  out.markerKind = indicator == 1 || indicator == 2 ? indicator : placementPreview ? 3 : 0;
  if (out.markerKind == 1 || out.markerKind == 2)
    out.markerPosition = {settings.navigationPivot[0], settings.navigationPivot[1], settings.navigationPivot[2]};
}

void SceneGizmos::applyStep(const ZUtils::Matrix& m, const ZUtils::Vector& t) {
  // The increment since the previous step: (m, t) after the inverse of the
  // drag so far.
  const ZUtils::Matrix inverse = inverseOf(accumulated.m);
  const ZUtils::Matrix mi = m * inverse;
  // The objects already carry the drag so far, so just the difference is applied. With a total of
  // (5, 0, 0) and (3, 0, 0) already done, ti is (2, 0, 0). Applying m and t as they come would add
  // up the whole drag on every step.
  const ZUtils::Vector ti = t - mi * accumulated.offset;
  const CoordinateSpace sp = forceWorld ? CoordinateSpace::kWorld : space;
  TransformTree& tree = scene->objects;
  ZUtils::Table<MovableUID, 100> ids;
  if (tree.isDetachedMode())
    scene->selection.getIds(ids);
  else
    tree.selection.getIds(ids);
  // A list of one, reused in the loop, because the turn and offset differ from object to object in
  // local space.
  ZUtils::Table<MovableUID, 100> one;
  one.setCount(1);
  for (MovableUID id : ids) {
    if (!tree.isLiveObject(id)) continue;
    const ZUtils::Transform worldTransform = tree.getTransform(id);
    const ZUtils::Transform* world = &worldTransform;
    const ZUtils::Vector pivot = worldTransform * tree.getPivot(id);
    // Each object turns about its own pivot; in local space along its own axes.
    ZUtils::Matrix rw = mi;
    ZUtils::Vector tw = ti;
    if (sp == CoordinateSpace::kLocal) {
      const ZUtils::Matrix frame = gizmoFrameOf(world->m);
      // The step is given in gizmo axes. Turning it from the object's frame into world coordinates
      // makes two differently oriented objects each move along their own X.
      rw = frame * mi * transposed(frame);
      tw = frame * ti;
    }
    one[0] = id;
    if (tool == 5) {
      scene->setPivots(&one, pivot + tw, CoordinateSpace::kWorld);
    } else {
      // The tree turns each object about its own pivot.
      scene->applyTransformation(&one, ZUtils::Transform(rw, tw), CoordinateSpace::kWorld);
    }
  }
  // Stored after the loop so that the next step measures from here. Storing it earlier would not
  // hurt this step, but skipping it would apply this one again.
  accumulated = ZUtils::Transform(m, t);
}

bool SceneGizmos::dragStep(int32_t x, int32_t y) {
  ZUtils::Matrix m;
  ZUtils::Vector t;
  bool snapChanged = false;
  const int32_t h = hoveredHandle;
  const bool firstStep = x == pressX && y == pressY;
  if ((tool == 2 || tool == 5) && h == kMoveSurface) {
    return applySurfacePlacement(x, y);
  }
  if ((tool == 2 || tool == 5) && h >= 1 && h <= 6) {
    bool axis;
    ZUtils::Vector first, second, normal, hit;
    getConstraint(axis, first, second, normal);
    if (!intersectPlane(x, y, normal, hit)) return false;
    if (firstStep) {
      // At the press point the distance from the hit to the gizmo is noted and nothing moves, so
      // the gizmo need not jump to the pointer. On a single axis just the part along it is kept.
      grabOffset = axis ? first * ZUtils::dot(position - hit, first) : position - hit;
      return false;
    }
    snapChanged = dragTranslation(first, second, hit, axis);
    t = position - pressPosition;
    // The offset is turned into amounts along the gizmo axes. applyStep turns them back with each
    // object's own frame, so both sides must agree on local or forced world space.
    if (space == CoordinateSpace::kLocal && !forceWorld)
      t = {ZUtils::dot(t, axes[0]), ZUtils::dot(t, axes[1]), ZUtils::dot(t, axes[2])};
  } else if (tool == 3 && h >= 8 && h <= 12) {
    m = dragRotation(x, y);
  } else if (tool == 4 && h >= 13 && h <= 19) {
    m = dragScale(x, y, snapChanged);
  }
  // A snap change counts even when m and t are neutral. Dragging back to the start yields no turn
  // and no offset, yet the earlier steps are still on the objects, and applyStep has to run to
  // take them off.
  const bool any = !isIdentity(m) || !(t == ZUtils::Vector()) || snapChanged;
  if (any) {
    applyStep(m, t);
    fillLabelValues();
  }
  if (any || ((snapFlags & kSnapRotation) && h >= 8 && h <= 10) || (snapFlags & kSnapScale)) updateViewScale();
  return any;
}

bool SceneGizmos::applySurfacePlacement(int32_t x, int32_t y) {
  ZUtils::Matrix m;
  const MovableUID reference = getReferenceObject();
  const ZUtils::Vector before = position;
  if (alignToNormal) {
    const CameraParams* view =
        size_t(scene->currentCamera) < scene->cameras.size() ? scene->currentCameraParams() : nullptr;
    const bool zUp = !view || view->upAxis == 1;
    const bool objectYUp = scene->objects.isYUp(reference);
    // Objects modelled for the other up axis are stood up first.
    if (zUp == objectYUp) m = ZUtils::Matrix::makeRotationX(zUp ? kPi / 2.0f : -kPi / 2.0f);
    placeAtCursor(x, y, m);
    if (tool == 2) axes = m;
  } else {
    placeAtCursor(x, y, m);
  }
  TransformTree& tree = scene->objects;
  if (!tree.isLiveObject(reference)) return false;
  const ZUtils::Transform referenceWorld = tree.getTransform(reference);
  const ZUtils::Transform* refWorld = &referenceWorld;
  const ZUtils::Vector w = referenceWorld * tree.getPivot(reference);
  const ZUtils::Vector delta = position - w;
  // The aligned frame is M times the reference object's orientation at the
  // press; each step turns the selection from where it is now onto that
  // frame, so repeated steps do not compound.
  ZUtils::Matrix r;
  if (alignToNormal) {
    ZUtils::Matrix target = m * pressReferenceFrame;
    target.orthonormalize();
    // r carries the present orientation onto the target. Once the object is there r is the
    // identity, so holding the pointer still turns nothing further.
    r = target * transposed(gizmoFrameOf(refWorld->m));
    r.orthonormalize();
  }
  bool turned = false;
  // The tolerance absorbs rounding, without which an aligned object would be edited again on each
  // pointer event.
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) turned = turned || std::fabs(r[c][k] - (c == k ? 1.0f : 0.0f)) > 1e-6f;
  if (position == before && !turned) return false;
  ZUtils::Table<MovableUID, 100> ids;
  tree.selection.getIds(ids);
  if (tool == 5) {
    // The other pivots keep their offsets to the reference pivot.
    placePivots(delta);
    ZUtils::Table<MovableUID, 100> one;
    one.setCount(1);
    for (MovableUID id : ids) {
      if (id == reference) continue;
      if (tree.isLiveObject(id)) {
        one[0] = id;
        scene->setPivots(&one, tree.getTransform(id) * tree.getPivot(id) + delta, CoordinateSpace::kWorld);
      }
    }
  } else {
    ZUtils::Table<MovableUID, 100> one;
    one.setCount(1);
    for (MovableUID id : ids) {
      if (!tree.isLiveObject(id)) continue;
      const ZUtils::Vector wo = tree.getTransform(id) * tree.getPivot(id);
      one[0] = id;
      // Rigidly about the reference pivot: pivot o goes to W + delta + R (Wo - W);
      // the tree turns the object about o itself.
      const ZUtils::Vector target = w + delta + r * (wo - w);
      scene->applyTransformation(&one, ZUtils::Transform(r, target - wo), CoordinateSpace::kWorld);
    }
  }
  // Placed directly, not by increments: nothing accumulates.
  accumulated = ZUtils::Transform();
  fillLabelValues();
  return true;
}

// Returns true when objects changed or a placement preview is running. The two id tables are
// passed to commitCandidates when the button goes up off a handle. Outside a preview,
// dragTransform is written on release with the accumulated drag.
bool SceneGizmos::onMouse(int32_t x, int32_t y, bool down, SelectionOp op, ZUtils::Transform& dragTransform,
                          bool& forceWorldOut, IdTable& deselected, IdTable& selected) {
  display.lastMouseX = float(x);
  display.lastMouseY = float(y);
  if (placementPreview) {
    updatePlacementPreview(x, y, dragTransform);
    return true;
  }
  if (tool == 0 || tool == 7) return false;
  forceWorld = (hoveredHandle == kRotateView || hoveredHandle == kTrackball) && space == CoordinateSpace::kLocal;
  forceWorldOut = forceWorld;
  if (tool == 6) {
    // Tool 6 is treated as if the button were up, so it hovers but does not begin a press or a
    // rectangle.
    down = false;
    op = kSelectNone;
  }
  if (down != buttonDown) {
    if (down) {
      if (hoveredHandle != kNoHandle) {
        dragging = true;
        if (!settings.selectionHighlightMoves) {
          hideSelection = true;
          updateGpuData();
        }
        if (hoveredHandle == kMoveSurface) {
          scene->setSelectionFlags(true);
          pressReferenceFrame = gizmoFrameOf(scene->objects.getTransform(getReferenceObject()).m);
        }
      }
      // The state a drag is measured from. dragStep works from the press, so leftovers of the
      // previous drag must be cleared here before its first step.
      pressPosition = position;
      pressAxes = axes;
      pressX = x;
      pressY = y;
      freePosition = position;
      grabOffset = {};
      snappedAngle = 0.0f;
      snappedScale = 1.0f;
      turns = 0;
      previousAngle = 0.0f;
      accumulated = ZUtils::Transform();
    } else {
      // Remembered before the flag is cleared, since the rotation clean-up below still has to know
      // whether a drag took place.
      const bool wasDragging = dragging;
      dragging = false;
      if (hideSelection) {
        hideSelection = false;
        updateGpuData();
      }
      if (hoveredHandle == kMoveSurface) scene->setSelectionFlags(false);
      if (!(scaleFactors == ZUtils::Vector(1, 1, 1))) {
        scaleFactors = {1, 1, 1};
        updateViewScale();
      }
      if (tool == 3 && wasDragging) {
        updateFromSelection();
        pressAngle = startAngle = ringAngle = 0.0f;
        updateGpuData();
      }
      // The candidates are committed before the rectangle shrinks to one pixel, because they were
      // gathered with the full rectangle.
      if (hoveredHandle == kNoHandle) {
        commitCandidates(op, deselected, selected);
        if (pickRect.x0 >= 0 && pickRect.pixelCount() > 1) {
          pickRect.set(x, x, y, y);
          updateGpuData();
        }
      }
      dragTransform = accumulated;
    }
    buttonDown = down;
    changed = true;
  }
  display.partInDrag = dragging;

  if (!down) {
    pickRect.set(x, x, y, y);
    updateCandidates(false, kSelectReplace);
    const int32_t handle = scene->rasterGizmos ? scene->rasterGizmos->hoveredGizmo : kNoHandle;
    if (handle != hoveredHandle) {
      hoveredHandle = handle;
      changed = true;
    }
    return false;
  }
  if (hoveredHandle == kNoHandle) {
    // Without movement the one-pixel rectangle of the hover stays, so a plain click commits what
    // lies under the pointer.
    if (x == pressX && y == pressY) return false;
    prevPickRect = pickRect;
    pickRect.set(pressX, x, pressY, y);
    if (op == kSelectReplace && !scene->selection.empty()) refreshHighlights(false);
    updateCandidates(false, op);
    changed = true;
    updateGpuData();
    return false;
  }
  return dragStep(x, y);
}

void SceneGizmos::onPointerLeft() {
  // With the button held or a preview running the pointer may leave and come back, so the drag or
  // rectangle is kept.
  if (buttonDown || placementPreview || tool == 0 || tool == 7) return;
  pickRect.x0 = pickRect.x1 = pickRect.y0 = pickRect.y1 = -1;
  prevPickRect = pickRect;
  // No rectangle reads no ids: the candidates' previews are undone.
  updateCandidates(false, kSelectReplace);
  // The manager's handle is cleared as well, because onMouse copies it back on the next move with
  // the button up.
  if (scene->rasterGizmos) scene->rasterGizmos->hoveredGizmo = kNoHandle;
  if (hoveredHandle != kNoHandle) {
    hoveredHandle = kNoHandle;
    changed = true;
  }
}

}  // namespace zvdx
