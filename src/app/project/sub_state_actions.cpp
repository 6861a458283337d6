/*
 * Undo steps that create, delete, update, switch and rename the named sub-states of one kind.
 * SubStateValues is their common currency: a copy of the current or the named values that a step
 * takes before it changes the model and later stores, applies or makes current again. Each redo
 * goes through SceneStatesManager; all but the rename also note the kind's modified bit and
 * applied name, which undo puts back last, after the model calls that may change them. The
 * factories near the end pick the action class of a kind.
 */
#include "app/project/sub_state_actions.h"

namespace {

// Returns a copy, and an empty map for an unknown name, so callers need not tell a missing
// sub-state from one without values.
template <class M>
M namedOrEmpty(const SubStatesManager::Named<M>& named, const std::string& name) {
  auto it = named.find(name);
  return it != named.end() ? it->second : M();
}

// Materials count as a property kind because their render options are kept in a property map;
// their assignments travel separately, in SubStateValues::assignments.
bool isPropertyKind(int kind) {
  return kind == kSubStateLights || kind == kSubStateEnvironment || kind == kSubStatePost ||
         kind == kSubStateMaterials;
}

}  // namespace

// --- Values ---

SubStateValues SubStateValues::current(SubStatesManager& m, int kind) {
  // For materials only the render options are filled in here. The assignments stay empty, and the
  // actions add them from their argument or from the application.
  SubStateValues v;
  if (isPropertyKind(kind)) {
    v.properties = *m.currentPropertyMap(kind);
  } else if (kind == kSubStateObjects) {
    v.transforms = m.currentObjTm;
    v.visibility = m.currentObjVis;
    v.pivots = m.currentObjPivots;
  }
  return v;
}

// Inserting into a map never replaces a key it has, so the values held here win and the current
// ones only fill gaps: {A: 1} held and {A: 2, B: 3} current give {A: 1, B: 3}. Assignments pass
// through unchanged.
SubStateValues SubStateValues::withCurrentEntries(SubStatesManager& m, int kind) const {
  SubStateValues v = *this;
  const SubStateValues now = current(m, kind);
  v.properties.insert(now.properties.begin(), now.properties.end());
  v.transforms.insert(now.transforms.begin(), now.transforms.end());
  v.visibility.insert(now.visibility.begin(), now.visibility.end());
  v.pivots.insert(now.pivots.begin(), now.pivots.end());
  return v;
}

SubStateValues SubStateValues::withPresentEntries(SubStatesManager& m, int kind) const {
  SubStateValues v = *this;
  m.addPresentValues(kind, v.properties, v.transforms, v.visibility, v.pivots);
  return v;
}

SubStateValues SubStateValues::named(SubStatesManager& m, const std::string& name, int kind) {
  SubStateValues v;
  if (isPropertyKind(kind)) v.properties = namedOrEmpty(*m.namedPropertyMaps(kind), name);
  if (kind == kSubStateMaterials) {
    auto it = m.materialSubStates.find(name);
    // An entry whose pointer is null reads like a missing one and leaves the assignments empty.
    if (it != m.materialSubStates.end() && it->second) v.assignments = *it->second;
  } else if (kind == kSubStateObjects) {
    v.transforms = namedOrEmpty(m.objTmSubStates, name);
    v.visibility = namedOrEmpty(m.objVisSubStates, name);
    v.pivots = namedOrEmpty(m.objPivotSubStates, name);
  }
  return v;
}

// Compares the four maps only. Material assignments are not part of the result, which is why the
// delete action keeps those of the application in a member of its own.
SubStateValues SubStateValues::modifications(const SubStateValues& named, const SubStateValues& current) {
  SubStateValues v;
  v.properties = SubStatesManager::diffAgainstSubState(named.properties, current.properties);
  v.transforms = SubStatesManager::diffAgainstSubState(named.transforms, current.transforms);
  v.visibility = SubStatesManager::diffAgainstSubState(named.visibility, current.visibility);
  v.pivots = SubStatesManager::diffAgainstSubState(named.pivots, current.pivots);
  return v;
}

// The snapshot holds pointers into this object and copies nothing, so the object has to outlive
// every use of the snapshot. The actions keep the values in a local while storeSubState runs.
SceneStatesManager::SubStateSnapshot SubStateValues::snapshot(int kind) const {
  SceneStatesManager::SubStateSnapshot s;
  switch (kind) {
    case kSubStateLights:
      s.lights = &properties;
      break;
    case kSubStateEnvironment:
      s.environment = &properties;
      break;
    case kSubStatePost:
      s.post = &properties;
      break;
    case kSubStateObjects:
      s.transforms = &transforms;
      s.visibility = &visibility;
      s.pivots = &pivots;
      break;
    case kSubStateMaterials:
      s.materialAssignments = &assignments;
      s.materialRenderOptions = &properties;
      break;
    default:
      break;
  }
  return s;
}

// Replaces the maps whole, dropping entries this copy lacks, and writes nothing but the maps: a
// caller that wants the scene to follow calls reapplyCurrentValues afterwards. Assignments are not
// handled here and go through the application.
void SubStateValues::makeCurrent(SubStatesManager& m, int kind) const {
  if (isPropertyKind(kind)) {
    *m.currentPropertyMap(kind) = properties;
  } else if (kind == kSubStateObjects) {
    m.currentObjTm = transforms;
    m.currentObjVis = visibility;
    m.currentObjPivots = pivots;
  }
}

void SubStateValues::applyAndRecord(SubStatesManager& m, int kind) const {
  if (isPropertyKind(kind))
    m.applyAndRecordValues(kind, properties);
  else if (kind == kSubStateObjects)
    m.applyAndRecordValues(transforms, visibility, pivots);
}

// --- Shared ---

void SubStateAction::setModified(bool on) {
  if (SubStatesManager* m = subStates()) {
    if (on)
      m->setModified(m_kind);
    else
      m->clearModified(m_kind);
  }
}

void SubStateAction::applyToEditor() {
  if (m_model) m_model->applyToEditor();
}

// Only kinds 0 to 4 have a slot. Any other kind reads as empty here and is ignored by
// setAppliedName, so the actions can save and restore the name without checking the kind.
std::string SubStateAction::appliedName() const {
  SubStatesManager* m = subStates();
  return m && m_kind >= 0 && m_kind < 5 ? m->appliedNames[size_t(m_kind)] : std::string();
}

void SubStateAction::setAppliedName(const std::string& name) {
  SubStatesManager* m = subStates();
  if (m && m_kind >= 0 && m_kind < 5) m->appliedNames[size_t(m_kind)] = name;
}

// The first run records the bit, and later runs answer with that record. If the first run found it
// set and it is now clear, it is set again so that the model calls that follow see the same state;
// a bit found clear at first is not cleared here.
bool SubStateAction::modifiedAsAtFirstRun() {
  if (!m_ran) {
    m_ran = true;
    m_firstRunModified = isModified();
  } else if (m_firstRunModified && !isModified()) {
    setModified(true);
  }
  return m_firstRunModified;
}

void setSceneStatesModified(SceneStatesManager* model, bool on) {
  if (!model) return;
  const uint32_t flags =
      on ? model->flags | SceneStatesManager::kModified : model->flags & ~SceneStatesManager::kModified;
  // Without a change of the flag there is no refresh, so callers that need one in any case call
  // applyToEditor themselves.
  if (flags == model->flags) return;
  model->flags = flags;
  model->applyToEditor();
}

bool kindNoneBit(const SceneStatesManager* model, int kind) {
  const SubStatesManager* m = model ? model->subStatesManager() : nullptr;
  return m && kind >= 0 && kind < 5 && (m->kindFlags[size_t(kind)] & SubStatesManager::kNoneBit);
}

void setKindNoneBit(SceneStatesManager* model, int kind, bool on) {
  SubStatesManager* m = model ? model->subStatesManager() : nullptr;
  if (!m || kind < 0 || kind >= 5) return;
  uint32_t& word = m->kindFlags[size_t(kind)];
  // Only this one bit changes; the word holds the kind's other flags as well.
  word = on ? word | SubStatesManager::kNoneBit : word & ~SubStatesManager::kNoneBit;
}

// --- Create ---

SubStateCreateAction::SubStateCreateAction(int kind, SceneStatesManager* model, const QString& name,
                                           const TableOfModifiedMaterialAssignment* assignments)
    : SubStateAction(model, kind) {
  // The free name is settled once, at construction, so undo and redo keep using the same one. With
  // "Sub State" and "Sub State 1" taken, the loop tries n = 1, finds it listed, and stops at "Sub
  // State 2". The number is always added to the base, not to the last try.
  const QString base = name.isEmpty() ? SceneStatesManager::kSubState : name;
  const QStringList* names = model ? model->namesOfKind(kind) : nullptr;
  m_newName = base;
  for (int n = 1; names && names->contains(m_newName); ++n)
    m_newName = QStringLiteral("%1 %2").arg(base).arg(n);
  if (const QString* current = model ? model->currentOfKind(kind) : nullptr) m_previousName = *current;
  if (SubStatesManager* m = subStates()) m_saved = SubStateValues::current(*m, kind);
  if (assignments && kind == kSubStateMaterials) m_saved.assignments = *assignments;
}

int SubStateCreateAction::redo() {
  // Both are read before the store, which is asked to set the applied name, and before the bit is
  // cleared; undo needs the earlier state.
  m_wasModified = isModified();
  m_previousApplied = appliedName();
  if (SubStatesManager* m = subStates()) {
    // A repeated run stores what the first run's sub-state came to hold.
    const SubStateValues stored =
        repeating() ? m_saved.withPresentEntries(*m, m_kind) : m_saved.withCurrentEntries(*m, m_kind);
    m_model->storeSubState(m_newName, m_kind, stored.snapshot(m_kind), true);
  }
  setModified(false);
  applyToEditor();
  return 0;
}

int SubStateCreateAction::undo() {
  if (!m_model) return 0;
  // The deletion is told not to switch first, so the previous name, the assignments and the
  // current values are put back by hand below.
  m_model->deleteSubState(m_newName, m_kind, false);
  if (QString* current = m_model->currentOfKind(m_kind)) *current = m_previousName;
  if (m_kind == kSubStateMaterials && m_model->app)
    m_model->app->applyMaterialAssignments(m_saved.assignments);
  if (SubStatesManager* m = subStates()) m_saved.makeCurrent(*m, m_kind);
  setModified(m_wasModified);
  setAppliedName(m_previousApplied);
  applyToEditor();
  return 0;
}

// --- Delete ---

SubStateDeleteAction::SubStateDeleteAction(int kind, SceneStatesManager* model, const QString& name)
    : SubStateAction(model, kind), m_name(name) {
  // Copied while the sub-state still exists, since redo removes it and undo has to store it again.
  if (SubStatesManager* m = subStates()) m_named = SubStateValues::named(*m, name.toStdString(), kind);
  if (kind == kSubStateMaterials && model && model->app)
    model->app->collectModifiedMaterialAssignments(m_appAssignments);
}

int SubStateDeleteAction::redo() {
  SubStatesManager* m = subStates();
  if (!m_model || !m) return 0;
  m_wasModified = modifiedAsAtFirstRun();
  m_previousApplied = appliedName();
  // The edits kept are those the first run found: the current maps may since
  // hold entries that an undo left, at the values the named sub-state gives.
  if (!repeating()) m_modifications = SubStateValues::modifications(m_named, SubStateValues::current(*m, m_kind));
  // Rebuilt on each run, as the indices must fit the list that this deletion meets. If scene
  // states 0 and 2 use the name, the list becomes {0, 2}.
  m_references.clear();
  for (int i = 0; i < m_model->sceneStates.size(); ++i)
    if (const QString* used = m_model->sceneStates[i].ofKind(m_kind); used && *used == m_name)
      m_references.push_back(i);
  m_model->deleteSubState(m_name, m_kind, true);
  // The edits were taken before the deletion, which switches away from the sub-state; applying
  // them now carries them over to whatever became current.
  m_modifications.applyAndRecord(*m, m_kind);
  applyToEditor();
  return 0;
}

int SubStateDeleteAction::undo() {
  SubStatesManager* m = subStates();
  if (!m_model || !m) return 0;
  // The sub-state has to be stored and listed before it is applied by name. The edits follow after
  // that, because applying the name first would otherwise overwrite them.
  const SubStateValues stored = m_named.withCurrentEntries(*m, m_kind);
  m_model->storeSubState(m_name, m_kind, stored.snapshot(m_kind), false);
  // A deleted first sub-state stayed current by name: it still has to be listed.
  if (QStringList* names = m_model->namesOfKind(m_kind); names && !names->contains(m_name))
    names->append(m_name);
  m_model->applySubState(m_name, m_kind);
  m_modifications.applyAndRecord(*m, m_kind);
  if (m_kind == kSubStateMaterials && m_model->app) m_model->app->applyMaterialAssignments(m_appAssignments);
  // The scene states that lost the sub-state to "NONE" get it back.
  for (int i : m_references) {
    // The list may have become shorter than at the deletion. An entry that no longer reads "NONE"
    // has been given another sub-state since and keeps it.
    if (i >= m_model->sceneStates.size()) continue;
    if (QString* used = m_model->sceneStates[i].ofKind(m_kind); used && *used == SceneStatesManager::kNone)
      *used = m_name;
  }
  // As the deletion found them, so that a redo switches as the first run did.
  setModified(m_wasModified);
  setAppliedName(m_previousApplied);
  applyToEditor();
  return 0;
}

// --- Update ---

SubStateUpdateAction::SubStateUpdateAction(int kind, SceneStatesManager* model,
                                           const TableOfModifiedMaterialAssignment* assignments)
    : SubStateAction(model, kind) {
  // The target is whichever sub-state is current at construction; the name is not looked up again,
  // so later switches do not redirect undo or redo.
  if (const QString* current = model ? model->currentOfKind(kind) : nullptr) m_name = *current;
  if (SubStatesManager* m = subStates()) {
    m_old = SubStateValues::named(*m, m_name.toStdString(), kind);
    m_new = SubStateValues::current(*m, kind);
  }
  if (assignments && kind == kSubStateMaterials) m_new.assignments = *assignments;
}

int SubStateUpdateAction::redo() {
  m_previousApplied = appliedName();
  // "ORIGINAL SCENE" and "SAVED SCENE" keep their values; the bit is cleared all the same.
  if (SubStatesManager* m = subStates()) {
    // The first run fills gaps from the current maps and a repeated one from addPresentValues; in
    // both cases m_new itself stays as it was captured.
    const SubStateValues stored =
        repeating() ? m_new.withPresentEntries(*m, m_kind) : m_new.withCurrentEntries(*m, m_kind);
    m_model->storeSubState(m_name, m_kind, stored.snapshot(m_kind), true);
  }
  // Has to be read before the next call clears it, as undo restores this value.
  m_wasModified = isModified();
  setModified(false);
  applyToEditor();
  return 0;
}

int SubStateUpdateAction::undo() {
  if (SubStatesManager* m = subStates()) {
    // Only the named values go back. This undo does not write the current maps itself, so the
    // edits can again differ from the sub-state, and the modified bit returns with them.
    const SubStateValues stored = m_old.withCurrentEntries(*m, m_kind);
    m_model->storeSubState(m_name, m_kind, stored.snapshot(m_kind), true);
  }
  setModified(m_wasModified);
  setAppliedName(m_previousApplied);
  applyToEditor();
  return 0;
}

// --- The class of a kind ---

std::unique_ptr<SubStateCreateAction> makeSubStateCreateAction(
    int kind, SceneStatesManager* model, const QString& name,
    const TableOfModifiedMaterialAssignment* assignments) {
  // The materials action takes a table rather than a pointer, so a null argument is passed on as
  // this empty one. The other kinds ignore the argument.
  static const TableOfModifiedMaterialAssignment none;
  switch (kind) {
    case kSubStateLights:
      return std::make_unique<LigthSubStateCreateAction>(model, name);
    case kSubStateObjects:
      return std::make_unique<ObjSubStateCreateAction>(model, name);
    case kSubStateMaterials:
      return std::make_unique<MtlSubStateCreateAction>(model, assignments ? *assignments : none, name);
    case kSubStatePost:
      return std::make_unique<PostSubStateCreateAction>(model, name);
    case kSubStateEnvironment:
      return std::make_unique<EnvSubStateCreateAction>(model, name);
    default:
      // An unknown kind yields null, here and in the two factories below, so callers have to check
      // before they run the action.
      return nullptr;
  }
}

// Takes no assignments, unlike the other two: the delete action collects them from the application
// in its constructor.
std::unique_ptr<SubStateDeleteAction> makeSubStateDeleteAction(int kind, SceneStatesManager* model,
                                                               const QString& name) {
  switch (kind) {
    case kSubStateLights:
      return std::make_unique<LigthSubStateDeleteAction>(model, name);
    case kSubStateObjects:
      return std::make_unique<ObjSubStateDeleteAction>(model, name);
    case kSubStateMaterials:
      return std::make_unique<MtlSubStateDeleteAction>(model, name);
    case kSubStatePost:
      return std::make_unique<PostSubStateDeleteAction>(model, name);
    case kSubStateEnvironment:
      return std::make_unique<EnvSubStateDeleteAction>(model, name);
    default:
      return nullptr;
  }
}

std::unique_ptr<SubStateUpdateAction> makeSubStateUpdateAction(
    int kind, SceneStatesManager* model, const TableOfModifiedMaterialAssignment* assignments) {
  static const TableOfModifiedMaterialAssignment none;
  switch (kind) {
    case kSubStateLights:
      return std::make_unique<LigthSubStateUpdateAction>(model);
    case kSubStateObjects:
      return std::make_unique<ObjSubStateUpdateAction>(model);
    case kSubStateMaterials:
      return std::make_unique<MtlSubStateUpdateAction>(model, assignments ? *assignments : none);
    case kSubStatePost:
      return std::make_unique<PostSubStateUpdateAction>(model);
    case kSubStateEnvironment:
      return std::make_unique<EnvSubStateUpdateAction>(model);
    default:
      return nullptr;
  }
}

// --- Switch and rename ---

SubStateChangeAction::SubStateChangeAction(SceneStatesManager* model, int kind, const QString& oldName,
                                           const QString& newName)
    : SubStateAction(model, kind), m_oldName(oldName), m_newName(newName) {
  // The edits are captured before the switch replaces them. Assignments need the separate call
  // because current() does not fill them.
  if (SubStatesManager* m = subStates()) m_saved = SubStateValues::current(*m, kind);
  if (kind == kSubStateMaterials && model && model->app)
    model->app->collectModifiedMaterialAssignments(m_saved.assignments);
}

int SubStateChangeAction::redo() {
  if (!m_model) return 0;
  // Everything undo restores is noted before applySubState, which may alter it. kSubStateNone has
  // no modified bit to keep, so it counts as unmodified and is left alone here and in undo.
  m_wasModified = m_kind != kSubStateNone && modifiedAsAtFirstRun();
  m_modelWasModified = (m_model->flags & SceneStatesManager::kModified) != 0;
  m_wasNone = kindNoneBit(m_model, m_kind);
  m_previousApplied = appliedName();
  m_model->applySubState(m_newName, m_kind);
  if (m_kind != kSubStateNone) setModified(false);
  // A switch by hand means the sub-states no longer match the scene state applied last, whatever
  // the flag was before.
  setSceneStatesModified(m_model, true);
  applyToEditor();
  return 0;
}

int SubStateChangeAction::undo() {
  SubStatesManager* m = subStates();
  if (!m_model || !m) return 0;
  m_model->applySubState(m_oldName, m_kind);
  // The old sub-state comes back with the edits it had.
  if (m_kind == kSubStateObjects) {
    // The copy goes in after the old name is applied, so that its edits win. An empty objects copy
    // still empties the maps but reapplies nothing, while an empty property copy leaves what
    // applySubState put there.
    m_saved.makeCurrent(*m, m_kind);
    if (!m_saved.objectsEmpty()) m->reapplyCurrentValues(m_kind);
  } else if (isPropertyKind(m_kind) && !m_saved.properties.empty()) {
    m_saved.makeCurrent(*m, m_kind);
    m->reapplyCurrentValues(m_kind);
  }
  // With no records to restore, the assignments stay as applying the old name left them.
  if (m_kind == kSubStateMaterials && !m_saved.assignments.records.empty() && m_model->app)
    m_model->app->applyMaterialAssignments(m_saved.assignments);
  setSceneStatesModified(m_model, m_modelWasModified);
  if (m_kind != kSubStateNone) setModified(m_wasModified);
  // Applying the old name cleared the bit, which the switch may have found set.
  setKindNoneBit(m_model, m_kind, m_wasNone);
  setAppliedName(m_previousApplied);
  applyToEditor();
  return 0;
}

// Undo makes the same call with the names swapped, so the action keeps no values and touches
// neither the modified bit nor the applied name itself.
int SubStateRenameAction::redo() {
  if (m_model) m_model->renameSubState(m_oldName, m_newName, m_kind);
  return 0;
}

int SubStateRenameAction::undo() {
  if (m_model) m_model->renameSubState(m_newName, m_oldName, m_kind);
  return 0;
}
