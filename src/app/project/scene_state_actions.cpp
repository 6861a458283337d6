/*
 * Runs and takes back the steps that switch, update, delete, create and rename scene states. The
 * constructors decide from the model's modified bits which kinds get a sub-state step, so an
 * action has to be made while those bits are still current. Switching, deleting and creating take
 * a snapshot at the start of redo, and undo puts that snapshot back instead of applying old names
 * again; an update undoes its sub-state steps and stores the old state. The snapshots give values
 * back to the scene before they replace the maps, because giving values back records into them.
 */
#include "app/project/scene_state_actions.h"

#include <algorithm>

namespace {

// The order in which a scene state's kinds are built, run and taken back.
constexpr std::array<int, 5> kKindOrder = {kSubStateEnvironment, kSubStateLights, kSubStateMaterials,
                                           kSubStateObjects, kSubStatePost};

// A missing model or manager reads as not modified, so no step is made for the kind.
bool kindModified(const SceneStatesManager* model, int kind) {
  const SubStatesManager* m = model ? model->subStatesManager() : nullptr;
  return m && m->isModified(kind);
}

// The initializers follow the field order of SceneState, not the kind numbers. All five are
// strings, so a swapped pair would still compile.
SceneState currentNames(const SceneStatesManager& model) {
  return SceneState{model.currentLights, model.currentEnvironment, model.currentMaterials,
                    model.currentObjects, model.currentPost};
}

void setKindModified(SceneStatesManager* model, int kind, bool on) {
  SubStatesManager* m = model ? model->subStatesManager() : nullptr;
  if (!m) return;
  if (on)
    m->setModified(kind);
  else
    m->clearModified(kind);
}

// --- What the kinds showed ---

bool kindOfProperties(int kind) { return kind != kSubStateObjects && kind != kSubStateNone; }

}  // namespace

void ShownKinds::capture(SceneStatesManager* model, const std::array<bool, 5>& kinds) {
  SubStatesManager* m = model ? model->subStatesManager() : nullptr;
  for (int kind : kKindOrder) {
    // Cleared first, so a repeated capture keeps nothing of an earlier one; restore passes over
    // slots that are not held.
    Kind& k = m_kinds[size_t(kind)];
    k = Kind();
    if (!m || !kinds[size_t(kind)] || !kindOfProperties(kind)) continue;
    k.held = true;
    k.present = SubStateValues().withPresentEntries(*m, kind);
    k.current = SubStateValues::current(*m, kind);
    k.modified = m->isModified(kind);
    k.applied = m->appliedNames[size_t(kind)];
  }
}

void ShownKinds::restore(SceneStatesManager* model) const {
  SubStatesManager* m = model ? model->subStatesManager() : nullptr;
  if (!m) return;
  for (int kind : kKindOrder) {
    const Kind& k = m_kinds[size_t(kind)];
    if (!k.held) continue;
    // Current maps that hold every value first: the recording of the
    // values put back reaches no named sub-state.
    k.present.makeCurrent(*m, kind);
    k.present.applyAndRecord(*m, kind);
    // The full map was needed only while applying; now the captured current map takes its place,
    // and the bit and the applied name follow last so that nothing the applying did to them stays.
    k.current.makeCurrent(*m, kind);
    setKindModified(model, kind, k.modified);
    m->appliedNames[size_t(kind)] = k.applied;
  }
}

// --- Everything before a step ---

void StatesBefore::capture(SceneStatesManager* model) {
  *this = StatesBefore();
  SubStatesManager* m = model ? model->subStatesManager() : nullptr;
  if (!m) return;
  // Stays false without a manager, which makes a later restore do nothing.
  m_held = true;
  for (int kind : kKindOrder) {
    if (!kindOfProperties(kind)) continue;
    // Scratch maps for the object arguments of the call; the object values are taken once for the
    // whole scene after the loop.
    Manager::TransformMap noTm;
    Manager::VisibilityMap noVis;
    Manager::PivotMap noPivots;
    m->addPresentValues(kind, m_values[size_t(kind)], noTm, noVis, noPivots);
    m_namedProperties[size_t(kind)] = *m->namedPropertyMaps(kind);
    m_currentProperties[size_t(kind)] = *m->currentPropertyMap(kind);
  }
  m->takeObjectValues(m_transforms, m_visibility, m_pivots);
  if (m->app) m->app->collectModifiedMaterialAssignments(m_assignments);
  m_kindFlags = m->kindFlags;
  m_appliedNames = m->appliedNames;
  m_objectMaps = m->objectMaps();
  // Copied by content, not by pointer: a later step may fill a shared table in place and would
  // change the snapshot with it. A name with a null table is left out.
  for (const auto& [name, table] : m->materialSubStates)
    if (table) m_tables[name] = *table;
  m_sceneStates = model->sceneStates;
  for (int kind : kKindOrder) {
    m_names[size_t(kind)] = *model->namesOfKind(kind);
    m_current[size_t(kind)] = *model->currentOfKind(kind);
  }
  m_currentSceneState = model->currentSceneState;
  m_flags = model->flags;
}

// Leaves the snapshot untouched, so it can be put back again. The order matters: scene values,
// then the manager's maps, bits and applied names, then the model's lists and names, and the
// editor refresh at the end when all of them agree.
void StatesBefore::restore(SceneStatesManager* model) const {
  SubStatesManager* m = model ? model->subStatesManager() : nullptr;
  if (!m || !m_held) return;
  // The scene first: giving values back records into the maps, which are
  // put back after.
  for (const Manager::PropertyMap& values : m_values)
    for (const auto& [property, value] : values)
      if (property->value != value) property->setValue(value);
  m->giveBackObjectValues(m_transforms, m_visibility, m_pivots);
  if (m->app) {
    // The assignments are applied only when their records differ from what the scene has now.
    TableOfModifiedMaterialAssignment now;
    m->app->collectModifiedMaterialAssignments(now);
    if (now.records != m_assignments.records) m->app->applyMaterialAssignments(m_assignments);
  }
  for (int kind : kKindOrder) {
    if (!kindOfProperties(kind)) continue;
    *m->namedPropertyMaps(kind) = m_namedProperties[size_t(kind)];
    *m->currentPropertyMap(kind) = m_currentProperties[size_t(kind)];
  }
  m->setObjectMaps(m_objectMaps);
  // Fresh tables: a later run fills the ones it finds in place.
  m->materialSubStates.clear();
  for (const auto& [name, table] : m_tables)
    m->materialSubStates[name] = std::make_shared<TableOfModifiedMaterialAssignment>(table);
  m->kindFlags = m_kindFlags;
  m->appliedNames = m_appliedNames;
  model->sceneStates = m_sceneStates;
  for (int kind : kKindOrder) {
    *model->namesOfKind(kind) = m_names[size_t(kind)];
    *model->currentOfKind(kind) = m_current[size_t(kind)];
  }
  model->currentSceneState = m_currentSceneState;
  model->flags = m_flags;
  model->applyToEditor();
}

// --- Switch ---

SceneStateChangeAction::SceneStateChangeAction(SceneStatesManager* model, int fromIndex, int toIndex)
    : m_model(model), m_from(fromIndex), m_to(toIndex) {
  // Without a model the action holds no steps, and redo and undo change nothing.
  if (!model) return;
  // SceneState starts with "NONE" for every kind.
  SceneState target;
  if (toIndex >= 0 && toIndex < model->sceneStates.size()) target = model->sceneStates[toIndex].state();
  // Only kinds with edits get their own step; redo switches the others through applySceneState.
  // With only the lights modified, m_changes holds one entry, at the index of the lights.
  for (int kind : kKindOrder)
    if (kindModified(model, kind))
      m_changes[size_t(kind)] = std::make_unique<SubStateChangeAction>(
          model, kind, *model->currentOfKind(kind), *target.ofKind(kind));
}

const SubStateChangeAction* SceneStateChangeAction::subStateChange(int kind) const {
  return kind >= 0 && kind < 5 ? m_changes[size_t(kind)].get() : nullptr;
}

int SceneStateChangeAction::redo() {
  if (!m_model) return 0;
  // Must come before the flag is cleared and before any step runs, since undo relies on this
  // snapshot alone.
  m_before.capture(m_model);
  setSceneStatesModified(m_model, false);
  for (int kind : kKindOrder)
    if (m_changes[size_t(kind)]) m_changes[size_t(kind)]->redo();
  // Runs after the steps of the modified kinds and covers all five kinds. An index outside the
  // list, such as -1, applies no names.
  m_model->applySceneState(m_to);
  m_model->applyToEditor();
  return 0;
}

int SceneStateChangeAction::undo() {
  // What the kinds showed, the edits they had and the names current before
  // the switch, not those of the state switched from: they may have been
  // switched by hand since.
  m_before.restore(m_model);
  return 0;
}

// --- Update ---

SceneStateUpdateAction::SceneStateUpdateAction(SceneStatesManager* model, int index, const QVariant& oldState,
                                               const QVariant& newState,
                                               const TableOfModifiedMaterialAssignment& assignments)
    : m_model(model), m_index(index), m_old(oldState) {
  // Starts from the names chosen now; a created sub-state replaces its kind's name below.
  SceneState next = qvariant_cast<SceneState>(newState);
  if (model && index >= 0 && index < model->sceneStates.size()) {
    const NameSceneStatePair& stored = model->sceneStates[index];
    for (int kind : kKindOrder) {
      if (!kindModified(model, kind)) continue;
      // The stored name decides, not the one chosen now. "ORIGINAL SCENE" and "SAVED SCENE" are
      // not overwritten: for a state "Night" whose lights use "ORIGINAL SCENE", modified lights
      // become a new sub-state named after "Night", and the state then refers to that one. Any
      // other name has its own sub-state updated.
      const QString& used = *stored.ofKind(kind);
      if (used == SceneStatesManager::kOriginalScene || used == SceneStatesManager::kSavedScene) {
        auto create = makeSubStateCreateAction(kind, model, stored.name, &assignments);
        // The state refers to the name the new sub-state really gets, which
        // is numbered when the kind has one of the state's name already.
        *next.ofKind(kind) = create->newName();
        m_creates[size_t(kind)] = std::move(create);
      } else {
        m_updates[size_t(kind)] = makeSubStateUpdateAction(kind, model, &assignments);
      }
    }
  }
  m_new = QVariant::fromValue(next);
}

int SceneStateUpdateAction::redo() {
  if (!m_model) return 0;
  // A kind has a step in at most one of the two arrays, so the updates and the creations never
  // touch the same kind.
  for (auto* actions : {&m_updates, &m_creates}) {
    for (int kind : kKindOrder) {
      if (!(*actions)[size_t(kind)]) continue;
      (*actions)[size_t(kind)]->redo();
      setKindModified(m_model, kind, false);
    }
  }
  // Read after the sub-state steps and just before the flag is cleared, so undo returns the flag
  // to this value.
  m_modelWasModified = (m_model->flags & SceneStatesManager::kModified) != 0;
  setSceneStatesModified(m_model, false);
  m_model->updateSceneState(m_index, qvariant_cast<SceneState>(m_new));
  m_model->applyToEditor();
  return 0;
}

int SceneStateUpdateAction::undo() {
  if (!m_model) return 0;
  // Each step gives back the kind's modified bit it found, which was set.
  for (auto* actions : {&m_updates, &m_creates})
    for (int kind : kKindOrder)
      if ((*actions)[size_t(kind)]) (*actions)[size_t(kind)]->undo();
  m_model->updateSceneState(m_index, qvariant_cast<SceneState>(m_old));
  setSceneStatesModified(m_model, m_modelWasModified);
  m_model->applyToEditor();
  return 0;
}

// --- Delete ---

SceneStateDeleteAction::SceneStateDeleteAction(SceneStatesManager* model, int index,
                                               const QVariant& storedState, const QString& name,
                                               const std::array<bool, 5>& deleteSubStates)
    : m_model(model), m_index(index), m_stored(storedState), m_name(name) {
  const SceneState stored = qvariant_cast<SceneState>(storedState);
  // The flags count by position in kKindOrder, while m_deletes is indexed by kind: flag 0 is the
  // environment and flag 1 the lights. Using one index for both would delete the wrong sub-state.
  for (size_t i = 0; i < kKindOrder.size(); ++i) {
    const int kind = kKindOrder[i];
    if (deleteSubStates[i])
      m_deletes[size_t(kind)] = makeSubStateDeleteAction(kind, model, *stored.ofKind(kind));
  }
}

int SceneStateDeleteAction::redo() {
  if (!m_model) return 0;
  // Taken while the state is still listed and its sub-states still have their values, because undo
  // brings both back from here.
  m_before.capture(m_model);
  m_model->removeSceneState(m_index);
  for (int kind : kKindOrder)
    if (m_deletes[size_t(kind)]) m_deletes[size_t(kind)]->redo();
  m_model->applyToEditor();
  return 0;
}

int SceneStateDeleteAction::undo() {
  if (!m_model) return 0;
  // The state, its sub-states and what the scene showed: applying the loaded
  // state again would replace values that differ from its sub-states.
  m_before.restore(m_model);
  // The snapshot was taken with this state loaded, so everything it showed is already back.
  if (m_model->currentSceneState == m_name) return 0;
  // Another state was loaded: the restored one is applied as a switch from no state.
  SceneStateChangeAction change(m_model, -1, m_model->sceneStateNames().indexOf(m_name));
  // The action is made after the restore because its constructor reads the list, the current names
  // and the modified bits. It is run once and dropped; the next redo takes a new snapshot.
  change.redo();
  m_model->applyToEditor();
  return 0;
}

// --- Create ---

SceneStateCreateAction::SceneStateCreateAction(SceneStatesManager* model, int index, const QString& name,
                                               const TableOfModifiedMaterialAssignment& assignments,
                                               bool permanent)
    : m_model(model), m_index(index), m_name(name), m_permanent(permanent) {
  if (!model) return;
  // A kind without edits gets no step, and the new state refers to its current sub-state instead.
  for (int kind : kKindOrder) {
    if (kindModified(model, kind) ||
        (permanent && *model->currentOfKind(kind) == SceneStatesManager::kSavedScene))
      m_creates[size_t(kind)] = makeSubStateCreateAction(kind, model, name, &assignments);
  }
}

int SceneStateCreateAction::redo() {
  if (!m_model) return 0;
  m_previousSceneState = m_model->currentSceneState;
  if (m_permanent) {
    m_before.capture(m_model);
  } else {
    std::array<bool, 5> uncreated{};
    // The kinds with a creation are left out, since their own undo takes them back.
    for (int kind : kKindOrder) uncreated[size_t(kind)] = !m_creates[size_t(kind)];
    m_shown.capture(m_model, uncreated);
  }
  for (int kind : kKindOrder) {
    if (!m_creates[size_t(kind)]) continue;
    m_creates[size_t(kind)]->redo();
    setKindModified(m_model, kind, false);
  }
  // Read after the creations, so that names they made current go into the state.
  SceneState state = currentNames(*m_model);
  // Applying "NONE" sets only this bit and leaves the kind's current name as it was. A kind with
  // the bit set therefore still has a name such as "ORIGINAL SCENE", which must be stored as
  // "NONE".
  if (const SubStatesManager* m = m_model->subStatesManager())
    for (int kind : kKindOrder)
      if (m->kindFlags[size_t(kind)] & SubStatesManager::kNoneBit)
        *state.ofKind(kind) = SceneStatesManager::kNone;
  // Where the list really puts it, so that undo removes this state.
  m_index = std::clamp(m_index, 0, int(m_model->sceneStates.size()));
  m_model->insertSceneState(m_index, state, m_name);
  // Also makes the new state the current one, which is why the former name was kept at the start.
  m_model->applySceneState(m_index);
  m_model->applyToEditor();
  return 0;
}

int SceneStateCreateAction::undo() {
  if (!m_model) return 0;
  if (m_permanent) {
    m_before.restore(m_model);
    return 0;
  }
  // A temporary state is taken out piece by piece, without restoring the whole model: the list
  // entry, the created sub-states, then what the remaining kinds showed.
  m_model->removeSceneState(m_index);
  // Each creation gives back the modified bit it found.
  for (int kind : kKindOrder)
    if (m_creates[size_t(kind)]) m_creates[size_t(kind)]->undo();
  m_shown.restore(m_model);
  // Only the name is set back; applying that state would overwrite the values just restored.
  m_model->currentSceneState = m_previousSceneState;
  m_model->applyToEditor();
  return 0;
}

// --- Rename ---

int SceneStateRenameAction::redo() {
  // The entry is found by name, so moves within the list do not matter; a name that is not listed
  // changes nothing.
  if (m_model) m_model->renameSceneState(m_oldName, m_newName);
  return 0;
}

int SceneStateRenameAction::undo() {
  if (m_model) m_model->renameSceneState(m_newName, m_oldName);
  return 0;
}
