/*
 * Keeps done and undone actions in one deque split by the done count, which undo and redo move by
 * one. Code that removes actions also keeps the saved position in step with what remains.
 */
#include "app/project/undo_stack.h"

void UndoStack::clear() {
  if (!isClean()) m_savedStateLost = true;
  while (!m_actions.empty()) m_actions.pop_front();
  m_doneCount = 0;
  m_cleanIndex = -1;
}

bool UndoStack::discardRedo() {
  const bool any = size() > m_doneCount;
  while (size() > m_doneCount) m_actions.pop_back();
  if (m_cleanIndex >= size()) {
    m_cleanIndex = -1;
    m_savedStateLost = true;
  }
  return any;
}

std::unique_ptr<Action> UndoStack::push(std::unique_ptr<Action> action) {
  if (!action || (action->flags & Action::kNothingChanged)) return nullptr;
  discardRedo();
  std::unique_ptr<Action> evicted;
  if (size() >= m_capacity && !m_actions.empty()) {
    evicted = std::move(m_actions.front());
    m_actions.pop_front();
    --m_doneCount;
    // Saved before the oldest action: that state went with it.
    if (m_cleanIndex < 0) m_savedStateLost = true;
    // Positions shift down with the eviction. A save at index 0 becomes -1, the state before the
    // new oldest action, which undoing everything still reaches.
    if (m_cleanIndex >= 0) --m_cleanIndex;
  }
  m_actions.push_back(std::move(action));
  ++m_doneCount;
  return evicted;
}

bool UndoStack::undo() {
  if (m_doneCount <= 0) return false;
  m_actions[size_t(m_doneCount - 1)]->undo();
  --m_doneCount;
  return true;
}

bool UndoStack::redo() {
  if (m_doneCount >= size()) return false;
  m_actions[size_t(m_doneCount)]->redo();
  ++m_doneCount;
  return true;
}
