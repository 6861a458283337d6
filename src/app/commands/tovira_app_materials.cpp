// Material commands and material assignments: assigning to the selection,
// selecting by material, the assignment callback, the saved set of changed
// assignments and its restore, removing unused asset-library materials, and
// scene states made from the current state.
#include <QMap>

#include <memory>
#include <utility>

#include "app/commands/assign_material_helper.h"
#include "app/network/tovira_telemetry.h"
#include "app/project/scene_state_actions.h"
#include "app/project/sub_states_manager.h"
#include "app/shell/tovira_app.h"
#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "telemetry/telemetry.pb.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// Keeps, for each scene object, a row with the material it shows, the one given to its subtree and
// a flag for a changed assignment. Commands gather parallel lists of ids, old and new materials
// and records, and an undoable action applies them; materialAssignedCallback writes the outcome
// back into the rows. The saved set is read from the flagged rows and restored by resetting
// everything and replaying it. Removing unused materials and creating scene states both start from
// that same set.
constexpr int32_t kNone = zvdx::kInvalidMaterialIndex;

MaterialAssignmentEntry recordOf(bool modified, int32_t subtree) { return {uint8_t(modified ? 1 : 0), subtree}; }

// Takes the row's state before a change, which is what undo needs to put back.
MaterialAssignmentEntry recordOf(const ToviraApp::ObjectEntry& row) {
  return recordOf((row.flags & ToviraApp::ObjectEntry::kMaterialModified) != 0, row.subtreeMaterial);
}

}  // namespace

// --- Gathering an assignment ---

void AssignMaterialHelper::append(zvdx::MovableUID id, const ToviraApp::ObjectEntry& row) {
  // The three lists grow together, and index i means the same object in each. Callers push one new
  // record per call to keep newRecords in step.
  ids.append(id);
  oldMaterials.append(row.currentMaterial);
  oldRecords.push_back(recordOf(row));
}

// The order in which the set yields its objects does not matter. With a parent and its child both
// chosen, the child is first recorded as assigned and, when met a second time, turned into an
// inheritor, whether the walk began at the parent or at the child.
void AssignMaterialHelper::prepareAssignToObjectsInSet(const ZUtils::HashSet<zvdx::MovableUID>& objects,
                                                       int32_t material, bool withChildren) {
  for (zvdx::MovableUID start : objects) {
    m_app.visitSceneObjects(
        [&](zvdx::MovableUID o) {
          const bool chosen = objects.contains(o);
          if (m_visited.contains(o)) {
            // An ancestor of o is assigned too: o inherits from it.
            if (withChildren && chosen)
              if (auto at = m_positions.find(o); at != m_positions.end())
                newRecords[size_t(at.value())] = recordOf(false, kNone);
            return false;
          }
          m_visited.insert(o);
          const ToviraApp::ObjectEntry& row = m_rows[size_t(o)];
          // Must come before append: the count now is the index the object is about to get.
          if (chosen) m_positions[o] = ids.count;
          append(o, row);
          // With children, the chosen object carries the material for its subtree and the others
          // are marked as inheriting. Without, the object keeps its own subtree material and is
          // only flagged.
          if (withChildren)
            newRecords.push_back(chosen ? recordOf(true, material) : recordOf(false, kNone));
          else
            newRecords.push_back(recordOf(true, row.subtreeMaterial));
          // False stops the walk at the object itself, leaving its children untouched.
          return withChildren;
        },
        nullptr, start, true);
  }
  // A single entry stands for all ids, as materialAssignedCallback reads it.
  if (ids.count > 0) newMaterials.append(material);
}

void AssignMaterialHelper::prepareReplaceMaterial(zvdx::Scene*, zvdx::MovableUID object, int32_t oldMaterial,
                                                  int32_t newMaterial, bool inherited) {
  // Whether the objects below the one being visited inherit the replaced
  // material; one entry per object on the walk's path.
  std::vector<uint8_t> inheritedBelow{uint8_t(inherited)};
  m_app.visitSceneObjects(
      [&](zvdx::MovableUID o) {
        // The top of the stack is what the parent pushed, so it tells whether this object inherits
        // the replaced material.
        const bool inh = inheritedBelow.back() != 0;
        const ToviraApp::ObjectEntry& row = m_rows[size_t(o)];
        if (row.currentMaterial == oldMaterial || row.subtreeMaterial == oldMaterial) {
          append(o, row);
          // One material per object, as an object may be listed only for its subtree material and
          // then keeps the one it shows.
          newMaterials.append(row.currentMaterial == oldMaterial ? newMaterial : row.currentMaterial);
          const int32_t subtree =
              row.subtreeMaterial != oldMaterial ? row.subtreeMaterial : (inh ? kNone : newMaterial);
          // An inheritor gets no flag, and a replaced subtree material becomes kNone, since the
          // new one comes from above.
          newRecords.push_back(recordOf(!inh, subtree));
        }
        // When replacing 5, a parent with subtree material 5 pushes true, a child with none passes
        // true on, and a grandchild with 7 pushes false for those below it. Each push is matched
        // by the pop on leaving the object.
        const bool below = row.subtreeMaterial == oldMaterial ? true : row.subtreeMaterial != kNone ? false : inh;
        inheritedBelow.push_back(uint8_t(below));
        return true;
      },
      [&](zvdx::MovableUID) { inheritedBelow.pop_back(); }, object, true);
}

// --- Commands ---

void ToviraApp::onMaterialSelectBy(int32_t material) {
  ObjectIdTable users;
  users.step = 0;  // doubling: a material may be shown by most of the scene
  visitSceneObjects(
      [&](zvdx::MovableUID id) {
        if (m_objectEntries[size_t(id)].currentMaterial == material) users.append(id);
        return true;
      },
      nullptr, zvdx::kInvalidMovableUID, true);
  // A material that no object shows leaves the selection as it was.
  if (users.count > 0) onObjectsSelectionChanged(users, zvdx::Selection::kReplace);
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed()) features->set_select_by_mtl(true);
}

void ToviraApp::onMaterialAssignToSelection(int32_t material, bool withChildren) {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  const zvdx::MaterialManager* manager = scene ? scene->materialManager : nullptr;
  const zvdx::MaterialManager::MaterialEx* ex = manager ? manager->getMaterial(material) : nullptr;
  // Refused before anything is gathered, so neither the scene nor the undo history changes.
  if (ex && ex->duplicateName) {
    showDuplicateMaterialNameWarning();
    return;
  }
  AssignMaterialHelper helper(*this, m_objectEntries);
  helper.prepareAssignToObjectsInSet(selectedObjects, material, withChildren);
  // The lists are moved out, so the helper is spent after this.
  auto action = std::make_unique<ApplyMaterialAction>(
      m_core.get(), std::move(helper.ids), std::move(helper.oldMaterials), std::move(helper.newMaterials),
      std::move(helper.oldRecords), std::move(helper.newRecords), &ToviraApp::materialAssignedCallback,
      subStatesManager(), m_sceneStates.get(), this);
  // redo() makes the assignment; pushing only records it.
  action->redo();
  pushUndoAction(std::move(action));
}

void ToviraApp::showDuplicateMaterialNameWarning() {
  // The message layer prints instead of showing under the console wrapper.
  toviraMessage(mainWindowWidget(), tr("Material assignment not allowed"),
                tr("This material has the same name as another material in its source scene.\n"
                   "This makes it impossible for Solvane to correctly save and load the assignment.\n"
                   "For this reason, this operation is not allowed."),
                QMessageBox::Ok, kMessageWarning);
}

void ToviraApp::onMaterialDeleteUnusedQuasel() {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  const zvdx::MaterialManager* manager = scene ? scene->materialManager : nullptr;
  // The appended scene a material came with: its asset index, the id the
  // imported-scene records keep.
  auto sceneIdOf = [&](int32_t material) {
    // Materials the manager does not know share the id -1.
    const zvdx::MaterialManager::MaterialEx* ex = manager ? manager->getMaterial(material) : nullptr;
    return ex ? ex->assetIndex : -1;
  };
  // Use is judged by source scene, not by single material: one used material keeps all those that
  // came with it.
  TableOfModifiedMaterialAssignment assignments;
  collectModifiedMaterialAssignments(assignments);
  ZUtils::HashSet<int32_t> inUse;
  collectMaterialsInUse(inUse, assignments);
  ZUtils::HashSet<int32_t> scenesInUse;
  for (int32_t material : inUse) scenesInUse.insert(sceneIdOf(material));

  QMap<QString, int32_t> kept;
  ZUtils::HashSet<int32_t> unusedScenes;
  for (auto it = quaselMaterials.cbegin(); it != quaselMaterials.cend(); ++it) {
    // Entries without a material are kept, as they belong to no scene that could be removed.
    if (it.value() == kNone || scenesInUse.contains(sceneIdOf(it.value())))
      kept.insert(it.key(), it.value());
    else
      unusedScenes.insert(sceneIdOf(it.value()));
  }
  std::vector<ImportedScene> keptImports;
  for (const ImportedScene& record : importedScenes)
    if (!unusedScenes.contains(record.sceneId)) keptImports.push_back(record);
  // Up to here only local copies were built, so leaving now changes nothing.
  if (unusedScenes.count() == 0) return;

  if (ToviraMaterialBrowserWidget* browser = materialBrowser()) browser->refreshList();
  // Older steps may name the materials that go.
  clearUndoAfterEdit();
  // Comes after the undo history is cleared, so no step is left that refers to a deleted material.
  if (scene) scene->deleteUnusedQuaselMaterials(unusedScenes);
  refreshMaterialBrowser();
  importedScenes = std::move(keptImports);
  quaselMaterials = std::move(kept);
}

// --- Assignment records ---

void ToviraApp::materialAssignedCallback(void* app, const ObjectIdTable* ids, const ZUtils::Table<int32_t, 100>* materials,
                                         const std::vector<MaterialAssignmentEntry>* records) {
  auto* self = static_cast<ToviraApp*>(app);
  if (SubStatesManager* subStates = self->subStatesManager(); subStates && !subStates->isModified(kSubStateMaterials))
    subStates->setModified(kSubStateMaterials);
  // Without ids the call only marks the material sub-state as changed.
  if (!ids) return;
  std::vector<ObjectEntry>& rows = self->m_objectEntries;
  for (int32_t i = 0; i < ids->count; ++i) {
    const zvdx::MovableUID id = (*ids)[i];
    if (id < 0 || size_t(id) >= rows.size()) continue;
    ObjectEntry& row = rows[size_t(id)];
    // One material serves all ids: with three ids and one entry, index 0 is read each time.
    // Otherwise there must be an entry for each id. An empty table leaves the shown material
    // alone.
    if (materials && materials->count > 0) row.currentMaterial = (*materials)[materials->count == 1 ? 0 : i];
    // Rows past the end of the records keep their flag and subtree material.
    if (records && size_t(i) < records->size()) {
      const MaterialAssignmentEntry& record = (*records)[size_t(i)];
      if (record.flag)
        row.flags |= ObjectEntry::kMaterialModified;
      else
        row.flags &= ~ObjectEntry::kMaterialModified;
      row.subtreeMaterial = int32_t(record.value);
    }
  }
}

void ToviraApp::resetAllMaterialAssignments() {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  // One id and one material, reused for every object.
  ObjectIdTable one;
  ZUtils::Table<int32_t, 100> material;
  one.setCount(1);
  material.setCount(1);
  visitSceneObjects(
      [&](zvdx::MovableUID id) {
        ObjectEntry& row = m_objectEntries[size_t(id)];
        // The scene is asked to change only objects that differ from their own material.
        if (row.currentMaterial != row.sceneMaterial) {
          row.currentMaterial = row.sceneMaterial;
          one[0] = id;
          material[0] = row.sceneMaterial;
          if (scene) scene->assignMaterial(one, material);
        }
        // Cleared even when the shown material was right, since an object can be flagged or carry
        // a subtree material all the same.
        row.subtreeMaterial = kNone;
        row.flags &= ~ObjectEntry::kMaterialModified;
        return true;
      },
      nullptr, zvdx::kInvalidMovableUID, true);
}

void ToviraApp::applyMaterialAssignments(const TableOfModifiedMaterialAssignment& assignments) {
  const int64_t start = loadClockMs();
  // Objects missing from the saved set must fall back to the scene's own material, so everything
  // is reset before the replay.
  resetAllMaterialAssignments();
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  ObjectIdTable ids;
  ids.step = 0;  // doubling: a subtree may hold most of the scene
  ZUtils::Table<int32_t, 100> materials;
  std::vector<MaterialAssignmentEntry> records;
  auto assign = [&] {
    // Applied directly, without an undo step; the callback then brings the rows in line with the
    // scene.
    if (scene) scene->assignMaterial(ids, materials);
    materialAssignedCallback(this, &ids, &materials, &records);
  };
  // Order counts: a subtree record overwrites everything below its object, so records of
  // descendants must follow it, as they do when collected by a walk from parents to children.
  for (const ModifiedMaterialAssignment& r : assignments.records) {
    if (r.objectId < 0 || size_t(r.objectId) >= m_objectEntries.size()) continue;
    if (r.subtreeMaterial != kNone) {
      ids.setCount(0);
      records.clear();
      visitSceneObjects(
          [&](zvdx::MovableUID u) {
            ids.append(u);
            records.push_back(recordOf(false, kNone));
            return true;
          },
          nullptr, r.objectId, true);
      if (ids.count > 0) {
        // The walk visits its start first, so entry 0 is the object itself; the rest stay marked
        // as inheriting.
        records[0] = recordOf(true, r.subtreeMaterial);
        materials.setCount(1);
        materials[0] = r.subtreeMaterial;
        assign();
      }
    }
    // Comes after the subtree step, because the object may show something else than its children.
    // With subtree 7 and current 3, all get 7 first, then the object alone gets 3.
    if (r.currentMaterial != kNone) {
      ids.setCount(1);
      ids[0] = r.objectId;
      materials.setCount(1);
      materials[0] = r.currentMaterial;
      // Reads the subtree material the step above has just stored, so the record becomes flagged
      // with 7 and does not lose it.
      records.assign(1, recordOf(true, m_objectEntries[size_t(r.objectId)].subtreeMaterial));
      assign();
    }
  }
  const int64_t took = loadClockMs() - start;
  if (took > 10) ::logInfo("Restoring saved material assignments took %d ms.", int(took));
}

void ToviraApp::collectModifiedMaterialAssignments(TableOfModifiedMaterialAssignment& out) {
  out.records.clear();
  const int64_t start = loadClockMs();
  visitSceneObjects(
      [&](zvdx::MovableUID id) {
        const ObjectEntry& row = m_objectEntries[size_t(id)];
        // A flagged row naming neither material has nothing to restore and is left out.
        if ((row.flags & ObjectEntry::kMaterialModified) &&
            (row.currentMaterial != kNone || row.subtreeMaterial != kNone))
          out.records.push_back({QString(), id, row.currentMaterial, row.subtreeMaterial});
        return true;
      },
      nullptr, zvdx::kInvalidMovableUID, true);
  const int64_t took = loadClockMs() - start;
  if (took > 10) ::logInfo("Collecting modified material assignments took %d ms.", int(took));
}

// Collects the materials named by changed assignments, now or in a stored sub-state, so one shown
// by no object at present can still count as used. Materials an object has only from its own scene
// are not added.
void ToviraApp::collectMaterialsInUse(ZUtils::HashSet<int32_t>& set, const TableOfModifiedMaterialAssignment& current) {
  set.clear();
  auto add = [&](const TableOfModifiedMaterialAssignment& table) {
    for (const ModifiedMaterialAssignment& r : table.records)
      for (int32_t m : {r.currentMaterial, r.subtreeMaterial})
        if (m != kNone) set.insert(m);
  };
  add(current);
  if (const SubStatesManager* subStates = subStatesManager())
    for (const auto& [name, named] : subStates->materialSubStates)
      if (named) add(*named);
}

// --- Scene states ---

SceneStateCreateAction* ToviraApp::createSceneState(const QString& name, int index, bool temporary) {
  if (!m_sceneStates) return nullptr;
  // The earlier temporary state goes first, so that at most one exists and the new index applies
  // to the list without it.
  if (temporary) disposeTemporarySceneState();
  TableOfModifiedMaterialAssignment assignments;
  collectModifiedMaterialAssignments(assignments);
  auto action = std::make_unique<SceneStateCreateAction>(m_sceneStates.get(), index, name, assignments, !temporary);
  action->redo();
  // The plain pointer is taken before ownership moves on; the caller does not own it.
  SceneStateCreateAction* created = action.get();
  if (temporary) {
    // Held outside the undo history, so a temporary state never becomes an undo step.
    m_temporarySceneState = std::move(action);
    return created;
  }
  // While undo is suspended the history may not keep the action, so the caller gets null rather
  // than a pointer that might no longer be valid.
  const bool recorded = undoSuspendCount == 0;
  pushUndoAction(std::move(action));
  return recorded ? created : nullptr;
}

void ToviraApp::disposeTemporarySceneState() {
  auto* temporary = static_cast<SceneStateCreateAction*>(m_temporarySceneState.get());
  // Taken back only while the model still holds it where it was put; a
  // batch's own state may carry the same name further up.
  if (temporary && m_sceneStates && temporary->index() >= 0 &&
      temporary->index() < int(m_sceneStates->sceneStates.size()) &&
      m_sceneStates->sceneStates[temporary->index()].name == temporary->stateName())
    temporary->undo();
  // Released even when it was not taken back, so the next temporary state starts fresh.
  m_temporarySceneState.reset();
}
