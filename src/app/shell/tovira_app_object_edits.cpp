// The application's side of the object edit actions and of scene-state
// creation: the callbacks the actions are given and the temporary scene
// state "CURRENT".
#include "app/project/object_edit_actions.h"
#include "app/project/scene_state_actions.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/tovira_q_main_window.h"

void ToviraApp::onObjectsSelectionUpdated(void* app, const ZUtils::Table<zvdx::MovableUID, 100>*,
                                          const ZUtils::Table<zvdx::MovableUID, 100>*) {
  // The outliner and the property pages follow the selection once they exist.
  static_cast<ToviraApp*>(app)->refreshGizmoPanel();
}

void ToviraApp::onMaterialsAssigned(void* app, const ZUtils::Table<zvdx::MovableUID, 100>* objects,
                                    const ZUtils::Table<int32_t, 100>* assignments,
                                    const std::vector<MaterialAssignmentEntry>* entries) {
  auto* self = static_cast<ToviraApp*>(app);
  if (SubStatesManager* subStates = self->subStatesManager()) subStates->setModified(kSubStateMaterials);
  if (!objects || !assignments) return;
  std::vector<ObjectEntry>& records = self->m_objectEntries;
  for (int32_t i = 0; i < objects->count; ++i) {
    const zvdx::MovableUID id = (*objects)[i];
    if (id < 0 || size_t(id) >= records.size()) continue;
    ObjectEntry& record = records[size_t(id)];
    if (assignments->count > 0) record.currentMaterial = (*assignments)[assignments->count == 1 ? 0 : i];
    if (entries && size_t(i) < entries->size()) {
      const MaterialAssignmentEntry& entry = (*entries)[size_t(i)];
      record.subtreeMaterial = int32_t(entry.value);
      if (entry.flag)
        record.flags |= ObjectEntry::kMaterialModified;
      else
        record.flags &= ~ObjectEntry::kMaterialModified;
    }
  }
}

void ToviraApp::onObjectRenamed(void* app, zvdx::MovableUID id) {
  if (ToviraQMainWindow* window = static_cast<ToviraApp*>(app)->m_mainWindow) window->updateObjectName(id);
}

bool ToviraApp::objectVisibleBit(void* app, zvdx::MovableUID id) {
  const std::vector<ObjectEntry>& records = static_cast<ToviraApp*>(app)->m_objectEntries;
  return id < 0 || size_t(id) >= records.size() || (records[size_t(id)].flags & ObjectEntry::kVisible);
}

void ToviraApp::showDuplicateMaterialNameWarning() {
  toviraMessage(m_mainWindow, tr("Material assignment not allowed"),
                tr("This material has the same name as another material in its source scene.\n"
                   "This makes it impossible for Solvane to correctly save and load the assignment.\n"
                   "For this reason, this operation is not allowed."),
                QMessageBox::Ok, kMessageWarning);
}

SceneStateCreateAction* ToviraApp::createSceneState(const QString& name, int index, bool temporary) {
  if (!m_sceneStates) return nullptr;
  if (temporary) disposeTemporarySceneState();
  TableOfModifiedMaterialAssignment assignments;
  collectModifiedMaterialAssignments(assignments);
  auto action =
      std::make_unique<SceneStateCreateAction>(m_sceneStates.get(), index, name, assignments, !temporary);
  action->redo();
  SceneStateCreateAction* created = action.get();
  if (temporary) {
    m_temporarySceneState = std::move(action);
    return created;
  }
  const bool recorded = undoSuspendCount == 0;
  pushUndoAction(std::move(action));
  return recorded ? created : nullptr;
}

void ToviraApp::disposeTemporarySceneState() {
  auto* temporary = static_cast<SceneStateCreateAction*>(m_temporarySceneState.get());
  // Taken back only while the model still holds it where it was put.
  if (temporary && m_sceneStates &&
      m_sceneStates->indexOfSceneState(temporary->stateName()) == temporary->index())
    temporary->undo();
  m_temporarySceneState.reset();
}
