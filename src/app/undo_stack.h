#pragma once
// The undo stacks as far as the application object builds and deletes them:
// actions and their recording come with undo and scene states.

class UndoStack {
 public:
  explicit UndoStack(int capacity) : m_capacity(capacity) {}

  int capacity() const { return m_capacity; }

 private:
  int m_capacity;
};
