#pragma once
// The undo stacks: a bounded list of actions, newest on top. Scene states and
// the other action kinds come with undo and scene states.
#include <QString>

#include <deque>
#include <memory>

class UndoAction {
 public:
  virtual ~UndoAction() = default;
  virtual void undo() = 0;
  virtual void redo() = 0;
  QString name;
};

class UndoStack {
 public:
  explicit UndoStack(int capacity) : m_capacity(capacity) {}

  int capacity() const { return m_capacity; }
  int count() const { return int(m_actions.size()); }
  // The newest action, or null.
  UndoAction* top() const { return m_actions.empty() ? nullptr : m_actions.back().get(); }

  // Takes the action; the oldest ones go beyond the capacity.
  void push(std::unique_ptr<UndoAction> action) {
    m_actions.push_back(std::move(action));
    while (m_capacity > 0 && int(m_actions.size()) > m_capacity) m_actions.pop_front();
  }
  void clear() { m_actions.clear(); }
  // Undoes and drops the newest action; false when there is none.
  bool undo() {
    if (m_actions.empty()) return false;
    m_actions.back()->undo();
    m_actions.pop_back();
    return true;
  }

 private:
  int m_capacity;
  std::deque<std::unique_ptr<UndoAction>> m_actions;
};
