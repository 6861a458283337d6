/*
 * Undo and redo steps for edits to a scene's objects, each holding enough from both sides of an
 * edit to replay it either way. A run asks the core for the scene, changes it, tells the
 * application through a callback and, for moves and pivots, records the outcome in the sub-state
 * maps. Steps tied to a sub-state start redo with rememberModified and call restoreModified in
 * undo once the scene has changed back. That order matters, because restoreModified finds what was
 * added by comparing the maps with a copy taken at construction. Placement steps span a drag: the
 * constructor stores the start, finish the end.
 */
#include "app/project/object_edit_actions.h"

#include <algorithm>

#include "app/project/scene_states_manager.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/core/tovira_core.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#pragma pop_macro("slots")

namespace {

constexpr zvdx::CoordinateSpace kWorld = zvdx::CoordinateSpace::kWorld;

ObjectIds sortedIds(const ObjectIds& ids) {
  ObjectIds out(ids);
  std::sort(out.begin(), out.end());
  return out;
}

// Order does not matter but repeats do: 3,1 equals 1,3, while 1,1 differs from 1. The counts are
// compared first because std::equal reads as many ids from y as x holds.
bool sameIds(const ObjectIds& a, const ObjectIds& b) {
  const ObjectIds x = sortedIds(a), y = sortedIds(b);
  return x.count == y.count && std::equal(x.begin(), x.end(), y.begin());
}

ObjectIds selectedIds(const zvdx::Scene* scene) {
  ObjectIds ids;
  if (scene) scene->objects.selection.getIds(ids);
  return ids;
}

// The objects and their descendants, each once, parents before children.
ObjectIds subtreesOf(zvdx::Scene& scene, const ObjectIds& ids) {
  // Nested ids go first, so an object listed together with its ancestor is reached through the
  // ancestor alone. The visited flags belong to the scene's objects, not to this call, hence the
  // reset before the walk and after it.
  ObjectIds top(ids), out;
  scene.objects.removeNestedObjects(top);
  scene.objects.visitedFlags.setCount(0);
  for (zvdx::MovableUID id : top)
    if (scene.objects.isLiveObject(id)) scene.objects.collectSubtree(id, out, false);
  scene.objects.visitedFlags.setCount(0);
  return out;
}

ObjectIds one(zvdx::MovableUID id) {
  ObjectIds ids;
  ids.append(id);
  return ids;
}

// Moves the entries of `now` that `before` lacks into `out`.
template <class M>
void takeOutAdded(M& now, const M& before, M& out) {
  // Only keys decide. With 1, 2, 3 in `now` and 1, 3 in `before`, entry 2 goes to `out`, while 1
  // and 3 stay with their present values. The entry is copied before erase, which invalidates its
  // iterator and returns the next one.
  for (auto it = now.begin(); it != now.end();) {
    if (before.count(it->first)) {
      ++it;
    } else {
      out.insert(*it);
      it = now.erase(it);
    }
  }
}
template <class M>
void takeOutAddedNamed(SubStatesManager::Named<M>& now, const SubStatesManager::Named<M>& before,
                       SubStatesManager::Named<M>& out) {
  // Stands for the map of a name that `before` lacks, so that all its entries count as added.
  // Being an lvalue like it->second, it lets the conditional below bind a reference instead of
  // copying a whole map.
  static const M none;
  for (auto& [name, map] : now) {
    auto it = before.find(name);
    M added;
    takeOutAdded(map, it != before.end() ? it->second : none, added);
    // Names that gained nothing are left out of `out`. The name itself stays in `now` even when
    // its map has been emptied, which putBackNamed relies on to find it again.
    if (!added.empty()) out[name] = std::move(added);
  }
}
template <class M>
void putBack(M& now, const M& added) {
  // Overwrites an entry that has the same key, so the saved value wins over one recorded since.
  for (const auto& entry : added) now.insert_or_assign(entry.first, entry.second);
}
template <class M>
void putBackNamed(SubStatesManager::Named<M>& now, const SubStatesManager::Named<M>& added) {
  // A name no longer in `now` is skipped, not created again: its entries are dropped.
  for (const auto& [name, map] : added)
    if (auto it = now.find(name); it != now.end()) putBack(it->second, map);
}

}  // namespace

// --- Shared ---

ObjectEditAction::ObjectEditAction(zvdx::ToviraCore* core, SubStatesManager* subStates,
                                   SceneStatesManager* model, int kind, void* app)
    : m_core(core), m_subStates(subStates), m_model(model), m_kind(kind), m_app(app) {
  // m_entriesAdded is still empty here, so this call only reads the bit. It and the copy of the
  // maps must be taken in the base constructor, since derived constructors such as
  // MoveObjectsAction's record into those maps in their own bodies.
  rememberModified();
  if (m_subStates && m_kind == kSubStateObjects) {
    m_entriesBefore = m_subStates->objectMaps();
  }
}

zvdx::Scene* ObjectEditAction::scene() const { return m_core ? m_core->scene : nullptr; }

void ObjectEditAction::rememberModified() {
  m_savedModified = m_subStates && m_subStates->isModified(m_kind) ? 1 : 0;
  // Exactly as the first run recorded them: recording again would take the
  // values of a scene that undo gave back only to rounding.
  if (m_subStates && m_kind == kSubStateObjects) {
    putBackNamed(m_subStates->objTmSubStates, m_entriesAdded.transforms);
    putBackNamed(m_subStates->objVisSubStates, m_entriesAdded.visibility);
    putBackNamed(m_subStates->objPivotSubStates, m_entriesAdded.pivots);
    putBack(m_subStates->currentObjTm, m_entriesAdded.currentTransforms);
    putBack(m_subStates->currentObjVis, m_entriesAdded.currentVisibility);
    putBack(m_subStates->currentObjPivots, m_entriesAdded.currentPivots);
    // Emptied once put back. Otherwise a second run without an undo in between would write these
    // old values over newer ones.
    m_entriesAdded = ObjectEntries();
  }
}

void ObjectEditAction::restoreModified() {
  if (!m_subStates) return;
  // Undone steps after this one took out their own entries: what the maps
  // hold beyond what they held when this step was made came from its
  // recording. Left in, a named sub-state would later set an object to a
  // value it never had while that sub-state was current.
  if (m_kind == kSubStateObjects) {
    m_entriesAdded = ObjectEntries();
    // An object that had an entry before the step keeps it, with the value the undo has just
    // recorded. If a map held object 7 and the step added 9, then 7 stays, and 9 waits in
    // m_entriesAdded until the next redo puts it back.
    takeOutAddedNamed(m_subStates->objTmSubStates, m_entriesBefore.transforms, m_entriesAdded.transforms);
    takeOutAddedNamed(m_subStates->objVisSubStates, m_entriesBefore.visibility, m_entriesAdded.visibility);
    takeOutAddedNamed(m_subStates->objPivotSubStates, m_entriesBefore.pivots, m_entriesAdded.pivots);
    takeOutAdded(m_subStates->currentObjTm, m_entriesBefore.currentTransforms, m_entriesAdded.currentTransforms);
    takeOutAdded(m_subStates->currentObjVis, m_entriesBefore.currentVisibility, m_entriesAdded.currentVisibility);
    takeOutAdded(m_subStates->currentObjPivots, m_entriesBefore.currentPivots, m_entriesAdded.currentPivots);
  }
  // Both refresh the editor when the bit changes.
  if (m_savedModified)
    m_subStates->setModified(m_kind);
  else
    m_subStates->clearModified(m_kind);
}

void ObjectEditAction::applyToEditor() {
  if (m_model) m_model->applyToEditor();
}

void ObjectEditAction::refreshWidgets() {
  if (SceneStatesApplication* app = m_model ? m_model->app : nullptr) {
    app->refreshCameraWidgets();
    app->refreshGizmoPanel();
  }
}

void ObjectEditAction::updateGizmos(bool always) {
  zvdx::Scene* s = scene();
  // A step on an explicit list of ids leaves the gizmos alone unless `always` is set, as they
  // follow the selection and not that list.
  if ((always || m_useSelection) && s && s->gizmos) s->gizmos->updateFromSelection();
}

// --- Selection ---

SelectObjectsAction::SelectObjectsAction(zvdx::ToviraCore* core, ObjectIds&& ids, int mode,
                                         SelectionCallback callback, void* app)
    : ObjectEditAction(core, nullptr, nullptr, kSubStateNone, app), m_mode(mode), m_callback(callback) {
  // m_ids belongs to the base class, so it cannot be set in the initializer list.
  m_ids = std::move(ids);
}

SelectObjectsAction::SelectObjectsAction(zvdx::ToviraCore* core, ObjectIds&& deselected, ObjectIds&& selected,
                                         SelectionCallback callback, void* app)
    : ObjectEditAction(core, nullptr, nullptr, kSubStateNone, app),
      m_deselected(std::move(deselected)),
      m_selected(std::move(selected)),
      m_done(true),
      m_callback(callback) {}

int SelectObjectsAction::redo() {
  zvdx::Scene* s = scene();
  // Only the first run passes the request to the scene, which reports in the two lists what left
  // and what joined. Later runs replay those lists, so the request can be freed.
  if (!m_done) {
    m_deselected.setCount(0);
    m_selected.setCount(0);
    if (s) s->selectObjects(&m_ids, m_mode, &m_deselected, &m_selected);
    m_ids.freeMem();
    m_done = true;
    // The same ids leaving and joining amount to no change: 4,2 out and 2,4 in sets the flag. So
    // do two empty lists, which is also the outcome without a scene.
    if (sameIds(m_deselected, m_selected)) flags |= kNothingChanged;
  } else if (s) {
    s->updateSelection(&m_deselected, &m_selected);
  }
  if (m_callback) m_callback(m_app, &m_deselected, &m_selected);
  return 0;
}

int SelectObjectsAction::undo() {
  // The lists swap roles. If a run went from object 1 to object 2, then 2 leaves here and 1 joins.
  if (zvdx::Scene* s = scene()) s->updateSelection(&m_selected, &m_deselected);
  if (m_callback) m_callback(m_app, &m_selected, &m_deselected);
  return 0;
}

// --- Moves ---

MoveObjectsAction::MoveObjectsAction(zvdx::ToviraCore* core, SubStatesManager* subStates,
                                     SceneStatesManager* model, ObjectIds&& ids,
                                     const ZUtils::Transform& transform, int space,
                                     SubStatesManager::ObjectsCallback callback, void* app)
    : ObjectEditAction(core, subStates, model, kSubStateObjects, app),
      m_transform(transform),
      m_space(space),
      m_callback(callback) {
  m_ids = std::move(ids);
  // Tested on m_ids, as `ids` has been moved from. An empty list is not "no objects": the
  // selection is looked up anew at each run, so it has to be the same one when the step is undone
  // or redone.
  m_useSelection = m_ids.count == 0;
  recordMove(m_transform);
}

void MoveObjectsAction::recordMove(const ZUtils::Transform& t) {
  if (!m_subStates) return;
  zvdx::Scene* s = scene();
  // In world space one call does both recordings, since the manager can step back by itself.
  // Without a scene the detour below is impossible, so that case goes this way too.
  if (zvdx::CoordinateSpace(m_space) == kWorld || !s) {
    m_subStates->setObjectsTransform(idsOrSelection(), t, ApplyAndRecord);
    return;
  }
  // The manager steps back in world space, which is not the inverse of a
  // local move: step back in the move's own space, record what the objects
  // had, then move again and record what they have.
  const ZUtils::Transform identity;
  // For example, an object turned a quarter about z and then moved by 2 along its own x axis has
  // travelled along the world's y axis. Taking 2 off its world x would not bring it back.
  s->applyTransformation(idsOrSelection(), zvdx::inverseTransform(t), zvdx::CoordinateSpace(m_space));
  m_subStates->setObjectsTransform(idsOrSelection(), identity, RecordPrevious);
  s->applyTransformation(idsOrSelection(), t, zvdx::CoordinateSpace(m_space));
  m_subStates->setObjectsTransform(idsOrSelection(), identity, ApplyAndRecordCurrent);
  // The objects were moved back and forth above, so the gizmos are set again from where they
  // ended.
  updateGizmos();
}

int MoveObjectsAction::redo() {
  rememberModified();
  if (zvdx::Scene* s = scene())
    s->applyTransformation(idsOrSelection(), m_transform, zvdx::CoordinateSpace(m_space));
  updateGizmos();
  if (m_callback) m_callback(m_app, idsOrSelection());
  // Comes after the scene has moved, because recordMove takes the move as already made and works
  // back from it.
  recordMove(m_transform);
  return 0;
}

int MoveObjectsAction::undo() {
  // A singular move has no inverse: the tree's convention makes it the identity.
  const ZUtils::Transform inverse = zvdx::inverseTransform(m_transform);
  if (zvdx::Scene* s = scene())
    s->applyTransformation(idsOrSelection(), inverse, zvdx::CoordinateSpace(m_space));
  updateGizmos();
  if (m_callback) m_callback(m_app, idsOrSelection());
  // The way back is recorded as a move of its own, which brings the current maps to the transforms
  // from before the step. restoreModified has to follow, as it takes out entries that recording
  // adds and sets the bit last.
  recordMove(inverse);
  restoreModified();
  applyToEditor();
  return 0;
}

MovePivotsAction::MovePivotsAction(zvdx::ToviraCore* core, SubStatesManager* subStates,
                                   SceneStatesManager* model, ObjectIds&& ids,
                                   const ZUtils::Vector& displacement, int space,
                                   SubStatesManager::ObjectsCallback callback, void* app)
    : ObjectEditAction(core, subStates, model, kSubStateObjects, app),
      m_displacement(displacement),
      m_space(space),
      m_callback(callback) {
  m_ids = std::move(ids);
  m_useSelection = m_ids.count == 0;
}

void MovePivotsAction::movePivots(const ZUtils::Vector& d) {
  zvdx::Scene* s = scene();
  if (!s) return;
  // movePivot takes one id at a time, so here the selection must be turned into a list, whereas
  // the callback and the manager accept null for it.
  const ObjectIds ids = m_useSelection ? selectedIds(s) : m_ids;
  for (zvdx::MovableUID id : ids) s->objects.movePivot(id, d, zvdx::CoordinateSpace(m_space));
  updateGizmos();
  if (m_callback) m_callback(m_app, idsOrSelection());
}

int MovePivotsAction::redo() {
  rememberModified();
  movePivots(m_displacement);
  // Called after the pivots have moved: the displacement tells the manager what has already been
  // done, not what to do.
  if (m_subStates) m_subStates->setObjectsPivot(idsOrSelection(), m_displacement);
  return 0;
}

int MovePivotsAction::undo() {
  const ZUtils::Vector back(-m_displacement.x, -m_displacement.y, -m_displacement.z);
  movePivots(back);
  // What was moved by is the negated displacement: sub-states that lack a
  // pivot get the one from before this undo.
  if (m_subStates) m_subStates->setObjectsPivot(idsOrSelection(), back);
  restoreModified();
  applyToEditor();
  return 0;
}

// --- Placement ---

namespace {

// One transform per id, in the order of `ids`, so that index i means the same object in m_ids,
// m_before and m_after. Without a scene the entries are default transforms and the sizes still
// match.
std::vector<ZUtils::Transform> worldTransforms(const zvdx::Scene* scene, const ObjectIds& ids) {
  std::vector<ZUtils::Transform> out;
  for (zvdx::MovableUID id : ids)
    out.push_back(scene ? scene->objects.getTransform(id) : ZUtils::Transform());
  return out;
}

}  // namespace

PlaceObjectsAction::PlaceObjectsAction(zvdx::ToviraCore* core, SubStatesManager* subStates,
                                       SceneStatesManager* model, SubStatesManager::ObjectsCallback callback,
                                       void* app)
    : ObjectEditAction(core, subStates, model, kSubStateObjects, app), m_callback(callback) {
  // The selection is fixed as a list here and m_useSelection stays false, so selecting something
  // else later does not change what the step places.
  m_ids = selectedIds(scene());
  m_before = m_after = worldTransforms(scene(), m_ids);
  // Nothing has been dragged yet, so the transforms to record are the present ones and there is no
  // move to step back from.
  if (m_subStates) m_subStates->setObjectsTransform(&m_ids, ZUtils::Transform(), RecordPrevious);
}

bool PlaceObjectsAction::moved() const {
  const std::vector<ZUtils::Transform> now = worldTransforms(scene(), m_ids);
  // The comparison is exact, with no tolerance. An object dragged away and returned to the very
  // same transform counts as not moved, and an empty selection never does.
  for (size_t i = 0; i < now.size() && i < m_before.size(); ++i)
    if (!(now[i] == m_before[i])) return true;
  return false;
}

void PlaceObjectsAction::finish() {
  // Until this runs m_after equals m_before, and undo would have nothing to move. It belongs at
  // the end of the drag, before the step can be undone.
  m_after = worldTransforms(scene(), m_ids);
  if (m_subStates) m_subStates->setObjectsTransform(&m_ids, ZUtils::Transform(), ApplyAndRecordCurrent);
  if (m_callback) m_callback(m_app, nullptr);
}

void PlaceObjectsAction::place(const std::vector<ZUtils::Transform>& from,
                               const std::vector<ZUtils::Transform>& to) {
  zvdx::Scene* s = scene();
  if (!s) return;
  // Sub-states that lack an object get its transform from before this step.
  if (m_subStates) m_subStates->setObjectsTransform(&m_ids, ZUtils::Transform(), RecordPrevious);
  // An object under another placed one moved with it.
  ObjectIds top(m_ids);
  s->objects.removeNestedObjects(top);
  for (int32_t i = 0; i < m_ids.count && size_t(i) < from.size(); ++i) {
    const zvdx::MovableUID id = m_ids[i];
    // With parent 5 and child 7 both in m_ids, only 5 is moved and 7 follows. Moving 7 as well
    // would carry it twice. The index still runs over m_ids, because `from` and `to` are ordered
    // like it.
    if (std::find(top.begin(), top.end(), id) == top.end()) continue;
    const ZUtils::Vector p = s->objects.getPivot(id);
    const ZUtils::Transform& a = to[size_t(i)];
    const ZUtils::Transform& b = from[size_t(i)];
    // The linear part leads from b's to a's, and the offset is how far the pivot travels, not the
    // origin. With pivot (1,0,0), b the identity and a a scaling by 2 about the origin, the pivot
    // goes from (1,0,0) to (2,0,0). The offset is then (1,0,0), although neither transform has an
    // offset.
    const ZUtils::Transform t(a.m * zvdx::inverseTransform(b).m, (a.m * p + a.offset) - (b.m * p + b.offset));
    const ObjectIds single = one(id);
    s->applyTransformation(&single, t, kWorld);
  }
  // After the loop, so that the current maps take the transforms reached and not the ones left.
  if (m_subStates) m_subStates->setObjectsTransform(&m_ids, ZUtils::Transform(), ApplyAndRecordCurrent);
}

int PlaceObjectsAction::redo() {
  rememberModified();
  place(m_before, m_after);
  return 0;
}

int PlaceObjectsAction::undo() {
  place(m_after, m_before);
  restoreModified();
  refreshWidgets();
  return 0;
}

PlacePivotsAction::PlacePivotsAction(zvdx::ToviraCore* core, SubStatesManager* subStates,
                                     SceneStatesManager* model, int space,
                                     SubStatesManager::ObjectsCallback callback, void* app)
    : ObjectEditAction(core, subStates, model, kSubStateObjects, app), m_space(space), m_callback(callback) {
  m_ids = selectedIds(scene());
  m_before = m_after = pivotVectors();
  // A zero displacement, because the pivots have not moved yet: what they are now is what they
  // were before the step.
  if (m_subStates) m_subStates->setObjectsPivot(&m_ids, ZUtils::Vector(0, 0, 0));
}

std::vector<ZUtils::Vector> PlacePivotsAction::pivotVectors() const {
  std::vector<ZUtils::Vector> out;
  const zvdx::Scene* s = scene();
  // Only the linear part is applied, so where the object stands does not count. An object at
  // (10,0,0) with scale 2 and pivot (1,0,0) gives (2,0,0), not (12,0,0).
  for (zvdx::MovableUID id : m_ids)
    out.push_back(s ? s->objects.getTransform(id).m * s->objects.getPivot(id) : ZUtils::Vector(0, 0, 0));
  return out;
}

bool PlacePivotsAction::moved() const {
  const std::vector<ZUtils::Vector> now = pivotVectors();
  for (size_t i = 0; i < now.size() && i < m_before.size(); ++i)
    if (!(now[i] == m_before[i])) return true;
  return false;
}

void PlacePivotsAction::finish() {
  m_after = pivotVectors();
  // Zero again although the drag did move the pivots: the constructor has already recorded where
  // they stood before it.
  if (m_subStates) m_subStates->setObjectsPivot(&m_ids, ZUtils::Vector(0, 0, 0));
  if (m_callback) m_callback(m_app, nullptr);
}

void PlacePivotsAction::place(const std::vector<ZUtils::Vector>& from,
                              const std::vector<ZUtils::Vector>& to) {
  zvdx::Scene* s = scene();
  if (!s) return;
  for (int32_t i = 0; i < m_ids.count && size_t(i) < from.size(); ++i) {
    // The vectors lie along the world axes, whatever space the tool used.
    const ZUtils::Vector d = to[size_t(i)] - from[size_t(i)];
    // Going from (1,0,0) to (3,0,0) moves the pivot by 2 along world x. Undo passes the vectors
    // swapped and moves it by -2.
    s->objects.movePivot(m_ids[i], d, kWorld);
    updateGizmos(true);
    // Each with its own displacement, so that sub-states that lack the
    // pivot get the one from before this step.
    const ObjectIds single = one(m_ids[i]);
    if (m_subStates) m_subStates->setObjectsPivot(&single, d);
  }
  // Passes the stored ids, since by the time of an undo or redo the selection may be another one.
  if (m_callback) m_callback(m_app, &m_ids);
}

int PlacePivotsAction::redo() {
  rememberModified();
  place(m_before, m_after);
  return 0;
}

int PlacePivotsAction::undo() {
  place(m_after, m_before);
  restoreModified();
  refreshWidgets();
  return 0;
}

// --- Visibility ---

ShowHideObjectsAction::ShowHideObjectsAction(zvdx::ToviraCore* core, SubStatesManager* subStates,
                                             SceneStatesManager* model, ObjectIds&& ids, bool visible,
                                             SubStatesManager::VisibilityCallback callback, void* app)
    : ObjectEditAction(core, subStates, model, kSubStateObjects, app),
      m_visible(visible),
      m_callback(callback) {
  m_ids = std::move(ids);
  m_useSelection = m_ids.count == 0;
}

int ShowHideObjectsAction::redo() {
  rememberModified();
  zvdx::Scene* s = scene();
  // The selection's ids for the scene too: its own selection of subtrees
  // can differ from the objects' selection after partial deselections.
  const ObjectIds ids = m_useSelection ? selectedIds(s) : m_ids;
  // Must run before the scene is changed below, and only once: later runs reuse the first record.
  // Without a scene nothing is recorded and m_recorded stays false, so a later run can still do
  // it.
  if (!m_recorded && s) {
    // Every object the change reaches, parents before children.
    for (zvdx::MovableUID id : subtreesOf(*s, ids)) {
      m_reached.append(id);
      // Appended in step with m_reached, as undo pairs the two by index.
      m_wasVisible.push_back(m_visibleBefore ? m_visibleBefore(m_app, id) : s->isObjectVisible(id));
    }
    m_recorded = true;
  }
  if (s) s->setObjectsVisibility(&ids, m_visible);
  if (m_callback) m_callback(m_app, &ids, m_visible);
  return 0;
}

int ShowHideObjectsAction::undo() {
  if (zvdx::Scene* s = scene()) {
    // One object at a time, parents first: each call reaches the subtree, and
    // the descendants that follow set their own visibility again.
    for (int32_t i = 0; i < m_reached.count; ++i) {
      const ObjectIds single = one(m_reached[i]);
      const bool was = m_wasVisible[size_t(i)];
      // Say parent 1 was visible and child 2 hidden when both were hidden by the step. Showing 1
      // shows 2 as well, and the next turn hides 2 again. In the opposite order 2 would end up
      // visible.
      s->setObjectsVisibility(&single, was);
      if (m_callback) m_callback(m_app, &single, was);
    }
  }
  // The step itself records no visibility, but this still takes out the entries that have joined
  // the maps since it was constructed.
  restoreModified();
  applyToEditor();
  return 0;
}

// --- Materials ---

ApplyMaterialAction::ApplyMaterialAction(zvdx::ToviraCore* core, ObjectIds&& ids, MaterialIndices&& previous,
                                         MaterialIndices&& next, MaterialEntries&& previousEntries,
                                         MaterialEntries&& nextEntries, MaterialsCallback callback,
                                         SubStatesManager* subStates, SceneStatesManager* model, void* app)
    : ObjectEditAction(core, subStates, model, kSubStateMaterials, app),
      m_previous(std::move(previous)),
      m_next(std::move(next)),
      m_previousEntries(std::move(previousEntries)),
      m_nextEntries(std::move(nextEntries)),
      m_callback(callback) {
  m_ids = std::move(ids);
}

// The scene gets only the material indices. The entries are the application's own records and
// reach it through the callback, so the two arguments must come from the same side of the edit.
void ApplyMaterialAction::assign(const MaterialIndices& materials, const MaterialEntries& entries) {
  if (zvdx::Scene* s = scene()) s->assignMaterial(m_ids, materials);
  if (m_callback) m_callback(m_app, &m_ids, &materials, &entries);
}

int ApplyMaterialAction::redo() {
  // Read before the assignment, so that undo gives back the bit as it was then and not one set by
  // this run. For this kind no map entries are kept or put back.
  rememberModified();
  assign(m_next, m_nextEntries);
  return 0;
}

int ApplyMaterialAction::undo() {
  assign(m_previous, m_previousEntries);
  restoreModified();
  applyToEditor();
  return 0;
}

// --- Names ---

RenameObjectAction::RenameObjectAction(zvdx::ToviraCore* core, zvdx::MovableUID object,
                                       const ZUtils::CharString& oldName, const ZUtils::CharString& newName,
                                       RenameCallback callback, void* app)
    : ObjectEditAction(core, nullptr, nullptr, kSubStateNone, app),
      m_object(object),
      m_oldName(oldName),
      m_newName(newName),
      m_callback(callback) {}

// The callback gets only the id, so it comes after the scene holds the new name. This step has no
// sub-state manager and touches no modified bit.
void RenameObjectAction::rename(const ZUtils::CharString& name) {
  if (zvdx::Scene* s = scene()) s->renameObject(m_object, name, false);
  if (m_callback) m_callback(m_app, m_object);
}

int RenameObjectAction::redo() {
  rename(m_newName);
  return 0;
}

int RenameObjectAction::undo() {
  rename(m_oldName);
  return 0;
}
