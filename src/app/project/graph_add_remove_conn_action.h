#pragma once
// Connections added to and removed from the object graph by an edit that
// made them itself (the object lists): the action only records them, one
// record per change in order, and replays or reverses them.
#include <cstdint>
#include <vector>

#include "app/project/action.h"
#include "utils/core/char_string.h"
#include "zvdx/scene/graph.h"

class GraphAddRemoveConnAction : public Action {
 public:
  struct Record {
    zvdx::Graph::ConnectionKey key;
    int64_t sequence = 0;
    int removed = 0;
  };

  GraphAddRemoveConnAction(zvdx::Graph* graph, ZUtils::CharString name);

  void addRecord(const zvdx::Graph::ConnectionKey& key, int64_t sequence, bool removed) {
    m_records.push_back({key, sequence, removed ? 1 : 0});
  }
  int recordCount() const { return int(m_records.size()); }
  const std::vector<Record>& records() const { return m_records; }

  int redo() override;
  int undo() override;
  int merge(const Action* next) override;
  const char* name() const override { return m_name.ptr(); }

 private:
  zvdx::Graph* m_graph;
  std::vector<Record> m_records;
  int64_t m_timeStamp;
  ZUtils::CharString m_name;
};
