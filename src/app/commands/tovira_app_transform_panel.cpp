// The transform panel and the gizmo placement: what they show of the
// selection per gizmo handle, live panel edits and their undo step, pivot
// moves, and the object-table bits of objects the user moved.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "app/project/action.h"
#include "app/project/object_edit_actions.h"
#include "app/project/sub_states_manager.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "utils/core/matrix_decompose.h"
#include "utils/core/matrix_interpolation.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/transform_tree.h"
#pragma pop_macro("slots")

namespace {

using PanelIds = ToviraApp::ObjectIdTable;
constexpr float kPanelPi = 3.14159265358979f;

// What each handle refreshes and which components it may change.
struct HandleSets {
  // Handle 0 sits in translation, rotation, scale and all, so a refresh with 0 rereads the whole
  // panel. Handles 1 to 7 belong to translation alone, 8 to 12 to rotation and 13 to 19 to scale.
  // Handle 4, for example, is in translation, x and y, so it can never change the shown z. The
  // array size of 20 is repeated in the loops here and in the bound test of in().
  bool translation[20] = {}, rotation[20] = {}, scale[20] = {};
  bool x[20] = {}, y[20] = {}, z[20] = {}, all[20] = {};
  HandleSets() {
    for (int h = 0; h <= 7; ++h) translation[h] = true;
    rotation[0] = scale[0] = all[0] = true;
    for (int h = 8; h <= 12; ++h) rotation[h] = true;
    for (int h = 13; h <= 19; ++h) scale[h] = true;
    for (int h = 7; h <= 19; ++h) all[h] = true;
    for (int h : {1, 4, 5}) x[h] = true;
    for (int h : {2, 4, 6}) y[h] = true;
    for (int h : {3, 5, 6}) z[h] = true;
  }
  // A handle outside 0 to 19, such as -1, belongs to no set, so callers may pass one without a
  // check of their own.
  static bool in(const bool (&set)[20], int h) { return h >= 0 && h < 20 && set[h]; }
};

// The tables are built once, on the first call, and only read afterwards.
const HandleSets& handleSets() {
  static const HandleSets sets;
  return sets;
}

// Returns null before the core exists or while it has no scene, so callers must test the result.
zvdx::Scene* panelScene(const ToviraApp* app) {
  zvdx::ToviraCore* core = app->core();
  return core ? core->scene : nullptr;
}

// Gives the caller its own table, empty for a null scene. Loops over it therefore do not walk the
// selection itself while they move objects.
PanelIds panelSelection(const zvdx::Scene* scene) {
  PanelIds ids;
  if (scene) scene->objects.selection.getIds(ids);
  return ids;
}

// The length of a column is the scale along that object axis. Lengths carry no sign, so a mirrored
// axis shows as a positive scale.
ZUtils::Vector axisLengths(const ZUtils::Matrix& m) {
  return ZUtils::Vector(m.c[0].length(), m.c[1].length(), m.c[2].length());
}

// Euler angles in degrees, each in [0, 360], of the matrix's normalised columns.
ZUtils::Vector rotationDegrees(const ZUtils::Matrix& m) {
  ZUtils::Matrix unit = m;
  for (ZUtils::Vector& c : unit.c) {
    const float length = c.length();
    // A column of zero length stays as it is, which avoids a division by zero.
    if (length > 0.0f) c = c * (1.0f / length);
  }
  ZUtils::Vector degrees;
  ZUtils::matrixToEulerAngles(unit, degrees);
  return degrees;
}

// inverse(m) v in double precision; v itself for a singular m.
ZUtils::Vector inverseTimes(const ZUtils::Matrix& m, const ZUtils::Vector& v) {
  // The matrix stores columns, so the indices are swapped while copying into rows, and swapped
  // back when a result is written to a matrix.
  double rows[3][3], inverse[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rows[r][c] = m.c[c][r];
  if (ZUtils::invert3x3(rows, inverse) == 0.0) return v;
  ZUtils::Vector out;
  for (int r = 0; r < 3; ++r)
    out[r] = float(inverse[r][0] * v.x + inverse[r][1] * v.y + inverse[r][2] * v.z);
  return out;
}

// A singular matrix, for example one with a zero scale on an axis, gives a default Matrix instead
// of a division by zero.
ZUtils::Matrix panelInverse(const ZUtils::Matrix& m) {
  double rows[3][3], inverse[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rows[r][c] = m.c[c][r];
  if (ZUtils::invert3x3(rows, inverse) == 0.0) return ZUtils::Matrix();
  ZUtils::Matrix out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.c[c][r] = float(inverse[r][c]);
  return out;
}

ZUtils::Vector vectorOf(const float v[3]) { return ZUtils::Vector(v[0], v[1], v[2]); }

// The comparison is exact, with no tolerance: the smallest difference counts as an edit.
bool sameVector(const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

}  // namespace

// Copies value into the shown target only for the components the handle may change. With handle 4,
// a new x of 1.005 over a shown 1.0 is ignored, 1.02 replaces it, and z is left alone whatever it
// is. The comparison is with the shown value, not with the previous input, so a slow drift still
// appears once it adds up to 0.01.
void ToviraApp::snapChangedComponents(float target[3], const ZUtils::Vector& value, int handle) {
  const HandleSets& sets = handleSets();
  const bool allowed[3] = {HandleSets::in(sets.x, handle), HandleSets::in(sets.y, handle),
                           HandleSets::in(sets.z, handle)};
  const bool every = HandleSets::in(sets.all, handle);
  for (int k = 0; k < 3; ++k) {
    if (!every && !allowed[k]) continue;
    // Tiny differences keep the shown value, so the panel does not flicker.
    if (std::fabs(target[k] - value[k]) >= 0.01f) target[k] = value[k];
  }
}

// Does two jobs and returns the number of selected objects. The panel arrays are updated through
// snapChangedComponents and so may lag by less than 0.01, while gizmoRecord is rebuilt from the
// first object's unsnapped values.
int ToviraApp::computeGizmoTransform(int handle) {
  const HandleSets& sets = handleSets();
  zvdx::Scene* scene = panelScene(this);
  const PanelIds ids = panelSelection(scene);
  const int n = int(ids.count);
  const bool local = m_appProps && m_appProps->useLocalSpace();
  const bool converted = scene && scene->mainSceneUpAxisConverted;
  const bool translation = HandleSets::in(sets.translation, handle);
  const bool rotation = HandleSets::in(sets.rotation, handle);
  const bool scale = HandleSets::in(sets.scale, handle);

  // A count above zero implies a scene, because panelSelection returns an empty table for null.
  // The dereferences in this method rely on that.
  if (n == 1) {
    const ZUtils::Transform m = scene->objects.getTransform(ids[0]);
    const ZUtils::Vector p = scene->objects.getPivot(ids[0]);
    const ZUtils::Vector axes = axisLengths(m.m);
    // In its own space an object has no translation or rotation and a scale of one, so only the
    // pivot is worth showing. It is multiplied by the axis lengths: a pivot at x 0.5 on an axis of
    // length 2 shows as 1. Z changes sign when the scene's up axis was converted.
    if (local) {
      std::fill(panelTranslate, panelTranslate + 3, 0.0f);
      std::fill(panelRotate, panelRotate + 3, 0.0f);
      std::fill(panelScale, panelScale + 3, 1.0f);
      snapChangedComponents(panelPivotOffset,
                            ZUtils::Vector(axes.x * p.x, axes.y * p.y, (converted ? -1.0f : 1.0f) * axes.z * p.z),
                            handle);
    } else {
      if (translation) {
        // This is the pivot's position in world space, so the panel shows where the pivot is and
        // not the object's origin.
        const ZUtils::Vector w = m * p;
        snapChangedComponents(panelTranslate, w, handle);
        snapChangedComponents(panelPivotOffset, w, handle);
      }
      if (scale) snapChangedComponents(panelScale, axes, handle);
      if (rotation) snapChangedComponents(panelRotate, rotationDegrees(m.m), handle);
    }
  } else if (n > 1) {
    // Several objects share no single transform, so the panel starts from neutral values and what
    // is typed then acts as a change to them all.
    std::fill(panelTranslate, panelTranslate + 3, 0.0f);
    std::fill(panelRotate, panelRotate + 3, 0.0f);
    std::fill(panelScale, panelScale + 3, 1.0f);
    std::fill(panelPivotOffset, panelPivotOffset + 3, 0.0f);
  }

  // Groups the handle does not belong to keep the record's default values, since nothing is
  // carried over from the previous record.
  GizmoRecord record;
  if (n > 0) {
    const ZUtils::Transform m = scene->objects.getTransform(ids[0]);
    const ZUtils::Vector p = scene->objects.getPivot(ids[0]);
    const ZUtils::Vector axes = axisLengths(m.m);
    if (translation) {
      if (local) {
        record.pivotOffset = ZUtils::Vector(axes.x * p.x, axes.y * p.y, (converted ? -1.0f : 1.0f) * axes.z * p.z);
        // Expresses the object's offset along its own axes, by undoing the rotation and scale of
        // its matrix.
        record.position = inverseTimes(m.m, m.offset);
      } else {
        record.position = record.pivotOffset = m * p;
      }
    }
    if (scale) record.scale = axes;
    if (rotation) record.rotation = rotationDegrees(m.m);
  }
  record.localSpace = local;
  record.several = n > 1;
  gizmoRecord = record;
  return n;
}

void ToviraApp::refreshGizmoPanel(int handle) {
  const int count = computeGizmoTransform(handle);
  if (m_mainWindow)
    m_mainWindow->updateGizmoPanel(count, vectorOf(panelTranslate), vectorOf(panelRotate), vectorOf(panelScale),
                                   vectorOf(panelPivotOffset), m_appProps && m_appProps->useLocalSpace());
}

void ToviraApp::refreshGizmoPanel() { refreshGizmoPanel(0); }

// Builds the transform that carries the start values to the values now in the panel. The matrix is
// the new one times the inverse of the old one, and the offset is chosen so that t0 lands exactly
// on t1. Scaling x from 2 to 3 gives a factor of 1.5, and moving x from 1 to 3 alone gives an
// offset of 2.
ZUtils::Transform ToviraApp::gizmoPanelDelta(const float startTranslate[3], const float startRotate[3],
                                             const float startScale[3]) const {
  const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  // An unchanged vector gives its neutral value on both sides.
  const bool moved = !sameVector(startTranslate, panelTranslate);
  const bool turned = !sameVector(startRotate, panelRotate);
  const bool scaled = !sameVector(startScale, panelScale);
  const ZUtils::Vector t0 = vectorOf(moved ? startTranslate : zero), t1 = vectorOf(moved ? panelTranslate : zero);
  const ZUtils::Vector r0 = vectorOf(turned ? startRotate : zero) * (kPanelPi / 180.0f);
  const ZUtils::Vector r1 = vectorOf(turned ? panelRotate : zero) * (kPanelPi / 180.0f);
  const ZUtils::Vector s0 = vectorOf(scaled ? startScale : one), s1 = vectorOf(scaled ? panelScale : one);
  ZUtils::Matrix a, b;
  ZUtils::composeMatrix(a, r0, s0, ZUtils::Vector(0, 0, 0));
  ZUtils::composeMatrix(b, r1, s1, ZUtils::Vector(0, 0, 0));
  const ZUtils::Matrix m = b * panelInverse(a);
  return ZUtils::Transform(m, t1 - m * t0);
}

// Applies an edit live and pushes no undo step; commitGizmoPanelMove records the edit later. The
// transform goes first and the pivot difference second, and the gizmos are placed again after each
// so that they follow the objects.
void ToviraApp::applyGizmoPanelEdit(const float startTranslate[3], const float startRotate[3],
                                    const float startScale[3], const float startPivotOffset[3]) {
  zvdx::Scene* scene = panelScene(this);
  if (!scene) return;
  const bool local = m_appProps && m_appProps->useLocalSpace();
  const zvdx::CoordinateSpace space = local ? zvdx::CoordinateSpace::kLocal : zvdx::CoordinateSpace::kWorld;
  // The scene's own move also keeps each object's top-level instance in step.
  scene->applyTransformation(nullptr, gizmoPanelDelta(startTranslate, startRotate, startScale), space);
  if (scene->gizmos) scene->gizmos->updateFromSelection();
  const ZUtils::Vector offset = vectorOf(panelPivotOffset) - vectorOf(startPivotOffset);
  if (!(offset == ZUtils::Vector(0, 0, 0))) {
    for (zvdx::MovableUID id : panelSelection(scene)) scene->objects.movePivot(id, offset, space);
    if (scene->gizmos) scene->gizmos->updateFromSelection();
  }
}

void ToviraApp::commitGizmoPanelMove() {
  if (!panelScene(this)) return;
  // Measured from the panelStart values to the current ones, so however many live edits came
  // between, they become one undo step.
  const ZUtils::Transform delta = gizmoPanelDelta(panelStartTranslate, panelStartRotate, panelStartScale);
  // Made after the move: it records the move into the sub-states itself.
  auto action = std::make_unique<MoveObjectsAction>(m_core.get(), subStatesManager(), m_sceneStates.get(), PanelIds(),
                                                    delta, m_appProps && m_appProps->useLocalSpace() ? 1 : 0,
                                                    &ToviraApp::markTransformsModified, this);
  markTransformsModified(this, nullptr);
  pushUndoAction(std::move(action));
}

// With absolute off, values are fractions of each object's bounds; with it on, they are factors
// applied to the pivot, in world or object coordinates. Each object needs its own offset and
// therefore its own action, and the actions are bundled so that one undo reverts them all.
void ToviraApp::moveSelectedPivots(const float values[3], bool absolute, bool world) {
  zvdx::Scene* scene = panelScene(this);
  if (!scene) return;
  const bool converted = scene->mainSceneUpAxisConverted;
  std::vector<std::unique_ptr<Action>> steps;
  for (zvdx::MovableUID o : panelSelection(scene)) {
    ZUtils::Vector p = scene->objects.getPivot(o);
    if (converted && !world) p.z = -p.z;
    const ZUtils::Transform m = scene->objects.getTransform(o);
    ZUtils::Vector target, current = p;
    // Here 1 means along the object's axes and 0 means world; the same number goes to movePivot
    // and into the undo action.
    int space = 1;
    if (!absolute) {
      zvdx::BLASBox box;
      const int32_t instance = scene->objects.getInstanceId(o);
      if (instance >= 0 && scene->tlas) box = scene->tlas->getInstanceBounds(instance);
      if (converted) {
        // Mirroring z also swaps the ends of the range: 1 to 3 becomes -3 to -1, which keeps lo
        // below hi.
        const float lo = box.lo[2], hi = box.hi[2];
        box.lo[2] = -hi;
        box.hi[2] = -lo;
      }
      for (int k = 0; k < 3; ++k) {
        // A value outside 0 to 1 leaves that axis alone. Otherwise bounds of 2 to 6 with a value
        // of 0.25 give 3, and 0 and 1 give the two faces. An empty box sends the axis to 0.
        const bool kept = values[k] < 0.0f || values[k] > 1.0f;
        if (kept)
          target[k] = p[k];
        else
          target[k] = box.isEmpty() ? 0.0f : box.lo[k] + (box.hi[k] - box.lo[k]) * values[k];
      }
    } else if (!world) {
      // A factor of 1 keeps the pivot, 0 brings it to the object's origin and 2 doubles its
      // distance.
      target = ZUtils::Vector(values[0] * p.x, values[1] * p.y, values[2] * p.z);
    } else {
      current = m * p;
      target = ZUtils::Vector(values[0] * current.x, values[1] * current.y, values[2] * current.z);
      space = 0;
    }
    ZUtils::Vector offset = target - current;
    // The difference so far is in unscaled object units. Multiplying by the axis lengths brings it
    // to the units the panel uses for the pivot offset: 0.5 on an axis of length 2 becomes 1.
    if (space == 1) {
      const ZUtils::Vector axes = axisLengths(m.m);
      offset = ZUtils::Vector(offset.x * axes.x, offset.y * axes.y, offset.z * axes.z);
    }
    scene->objects.movePivot(o, offset, zvdx::CoordinateSpace(space));
    if (scene->gizmos) scene->gizmos->updateFromSelection();
    PanelIds one;
    one.append(o);
    // Must run before the action is built, because the table is moved into the action and is not
    // to be read afterwards.
    if (SubStatesManager* subStates = subStatesManager()) subStates->setObjectsPivot(&one, offset);
    steps.push_back(std::make_unique<MovePivotsAction>(m_core.get(), subStatesManager(), m_sceneStates.get(),
                                                       std::move(one), offset, space, &ToviraApp::markPivotsModified,
                                                       this));
  }
  markPivotsModified(this, nullptr);
  if (!steps.empty()) pushUndoAction(std::make_unique<MultiAction>(std::move(steps)));
  refreshGizmoPanel(0);
}

// Places the gizmo again after the pivots were loaded, but only for tools 2 to 5 with something
// selected.
void ToviraApp::onLoadObjectPivotsSubState() {
  zvdx::Scene* scene = panelScene(this);
  const int tool = currentTool();
  if (scene && scene->gizmos && !scene->objects.selection.empty() && tool >= 2 && tool <= 5)
    scene->gizmos->updateFromSelection();
}
