// The application's entries to the general undo stack.
#include "app/project/core_props_change_action.h"
#include "app/project/sub_states_manager.h"
#include "app/shell/tovira_app.h"
#include "app/props/undo_stack.h"

SubStatesManager* ToviraApp::subStatesManager() const {
  return m_sceneStates ? m_sceneStates->subStatesManager() : nullptr;
}

void ToviraApp::pushUndoAction(std::unique_ptr<UndoAction> action) {
  if (action) m_undoStack->push(std::move(action));
}

void ToviraApp::pushOrMergeUndoAction(std::unique_ptr<CorePropsChangeAction> action) {
  if (!action) return;
  if (auto* top = dynamic_cast<CorePropsChangeAction*>(m_undoStack->top()); top && top->canMerge(*action)) {
    top->merge(*action);
    return;
  }
  m_undoStack->push(std::move(action));
}
