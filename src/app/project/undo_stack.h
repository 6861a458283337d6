#pragma once
// A bounded undo history, oldest first: positions below doneCount are
// applied, the rest is the redo tail. Beside the position of the last save
// (cleanIndex) it keeps whether the saved state can still be reached by
// undo and redo at all: once the history that led to it is gone, no
// position reads as saved again until the next save or a new scene.
#include <deque>
#include <memory>

#include "app/project/action.h"

class UndoStack {
 public:
  explicit UndoStack(int capacity) : m_capacity(capacity) {}
  ~UndoStack() { clear(); }
  UndoStack(const UndoStack&) = delete;
  UndoStack& operator=(const UndoStack&) = delete;

  // Deletes every action, oldest first. A history that was off its saved
  // position loses the saved state with it.
  void clear();
  // Deletes the redo tail, newest first; true when there was one.
  bool discardRedo();
  // Stores the action after the done ones; an action marked as having
  // changed nothing is deleted instead. Returns the oldest action when it
  // had to make room (the caller deletes it).
  std::unique_ptr<Action> push(std::unique_ptr<Action> action);

  // Moves the done count over the newest done action (undo) or the first of
  // the redo tail (redo), running it; the action's result is not looked at.
  // False when there was nothing to move over.
  bool undo();
  bool redo();

  int capacity() const { return m_capacity; }
  int size() const { return int(m_actions.size()); }
  int doneCount() const { return m_doneCount; }
  Action* at(int i) const { return i >= 0 && i < size() ? m_actions[size_t(i)].get() : nullptr; }
  // The action the next undo takes back, or null.
  Action* newestDone() const { return at(m_doneCount - 1); }

  int cleanIndex() const { return m_cleanIndex; }
  void setCleanIndex(int index) { m_cleanIndex = index; }
  bool savedStateLost() const { return m_savedStateLost; }
  void setSavedStateLost(bool lost) { m_savedStateLost = lost; }
  // The current position becomes the saved one.
  void markSaved() {
    m_cleanIndex = m_doneCount - 1;
    m_savedStateLost = false;
  }
  bool isClean() const { return !m_savedStateLost && m_cleanIndex == m_doneCount - 1; }

 private:
  std::deque<std::unique_ptr<Action>> m_actions;
  int m_doneCount = 0;
  int m_cleanIndex = -1;
  int m_capacity;
  bool m_savedStateLost = false;
};
