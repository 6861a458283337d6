/*
 * Replays recorded connection edits forward on redo and reverses them on undo. Merging appends a
 * later step's records after the present ones, so a single undo takes back both.
 */
#include "app/project/graph_add_remove_conn_action.h"

#include <utility>

#include "app/project/undo_clock.h"

GraphAddRemoveConnAction::GraphAddRemoveConnAction(zvdx::Graph* graph, ZUtils::CharString name)
    : m_graph(graph), m_timeStamp(undoClockMs()), m_name(std::move(name)) {}

// A connection found already present or already missing is passed over.
int GraphAddRemoveConnAction::redo() {
  for (const Record& r : m_records) {
    if (r.removed)
      m_graph->removeConnection(r.key);
    else
      m_graph->insertConnection(r.key, r.sequence);
  }
  return 0;
}

int GraphAddRemoveConnAction::undo() {
  // Newest first: after K was removed and added again, undo must drop the new K before it inserts
  // the old one with its own sequence.
  for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
    if (it->removed)
      m_graph->insertConnection(it->key, it->sequence);
    else
      m_graph->removeConnection(it->key);
  }
  return 0;
}

int GraphAddRemoveConnAction::merge(const Action* next) {
  const auto* other = dynamic_cast<const GraphAddRemoveConnAction*>(next);
  if (!other || !withinUndoMergeWindow(m_timeStamp, other->m_timeStamp)) return 1;
  m_records.insert(m_records.end(), other->m_records.begin(), other->m_records.end());
  m_timeStamp = other->m_timeStamp;
  return 0;
}
