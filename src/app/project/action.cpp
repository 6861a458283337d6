/*
 * Runs the items in opposite orders for redo and undo; a failure stops nothing, and the first
 * nonzero result is returned.
 */
#include "app/project/action.h"

int MultiAction::redo() {
  int result = 0;
  for (const auto& item : m_items) {
    const int r = item ? item->redo() : 0;
    if (result == 0) result = r;
  }
  return result;
}

int MultiAction::undo() {
  int result = 0;
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
    const int r = *it ? (*it)->undo() : 0;
    if (result == 0) result = r;
  }
  return result;
}
