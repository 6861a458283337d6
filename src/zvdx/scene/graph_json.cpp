// The object graph as a JSON value: node types and slot names as small
// tables, the nodes through the caller's callbacks, and per target slot one
// group of the sources connected into it. A project file is outside input:
// every member is checked before it is read.
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "zvdx/device/log_handler.h"
#include "zvdx/scene/graph.h"

namespace zvdx {
namespace {

using Value = rapidjson::Value;
using Allocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;

constexpr const char* kWhere = "zvdx::Graph::loadFromJSONValue";

// JSON object keys must be strings, so node ids are written as decimal text. The text sits in a
// stack buffer, so the constructor with the allocator is needed: it copies the characters into the
// document. The longest id, -2147483648, takes 11 characters and the terminator.
Value idName(int32_t id, Allocator& allocator) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", id);
  return Value(text, rapidjson::SizeType(n), allocator);
}

// The whole name as a decimal int32; 0 for anything else, overflow included.
int32_t decimalId(const Value& name) {
  const char* s = name.GetString();
  const rapidjson::SizeType n = name.GetStringLength();
  rapidjson::SizeType i = 0;
  const bool negative = n > 0 && s[0] == '-';
  if (negative) ++i;
  // Catches both the empty name and a lone minus sign.
  if (i == n) return 0;
  int64_t v = 0;
  for (; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    // Stops as soon as the magnitude passes 2147483648, so v never gets near the int64 limit
    // however many digits follow. Exactly 2147483648 must pass here, because it is valid with a
    // minus sign; without one, the range check at the end turns it into 0.
    if (v > int64_t(INT32_MAX) + 1) return 0;
  }
  if (negative) v = -v;
  return v < INT32_MIN || v > INT32_MAX ? 0 : int32_t(v);
}

// Moves a member out of the value; null when absent.
Value take(Value& in, const char* name) {
  // A default value is null, so the callers' single IsObject check covers an absent member as well
  // as one of the wrong type.
  Value out;
  if (!in.IsObject()) return out;
  auto it = in.FindMember(name);
  if (it != in.MemberEnd()) out = it->value;  // rapidjson assigns by moving
  return out;
}

}  // namespace

void Graph::saveToJSONValue(Value& out, Allocator& allocator, SaveNodeCallback& callback,
                            const bool excluded[kNodeTypeCount]) {
  // Drops whatever the value held before.
  out.SetObject();
  Value types(rapidjson::kObjectType);
  // StringRef stores only the pointer, so the type names must outlive the document. The number
  // written beside each name is what out_type and the inbound entries refer to.
  for (int32_t t = 1; t < kNodeTypeCount; ++t)
    if (!excluded[t]) types.AddMember(rapidjson::StringRef(nodeTypeName(t)), Value(t), allocator);

  Value slots(rapidjson::kObjectType);
  // The index written here is the one that out_slot and inbound entries carry. Names that nothing
  // refers to any more are left out, so the saved indexes can have gaps.
  for (int32_t i = 0; i <= m_names.highestId(); ++i) {
    if (m_names.references(i) < 1) continue;
    const ZUtils::CharString& name = m_names.name(i);
    slots.AddMember(Value(name.ptr() ? name.ptr() : "", allocator), Value(i), allocator);
  }

  // Gathers the ids of the nodes at either end of a connection that will be saved, by type. Nodes
  // without such a connection are not saved at all.
  std::vector<int32_t> ids[kNodeTypeCount];
  m_connections.forEach([&](const Connection* c) {
    const ConnectionKey& k = c->m_key;
    if (k.kind != 0 || isTemporary(k.source.nodeType, k.source.nodeId) ||
        isTemporary(k.target.nodeType, k.target.nodeId))
      return;
    for (const SlotRef* end : {&k.source, &k.target}) {
      // Copied out: the key is packed, so its fields take no references.
      const int32_t type = end->nodeType, id = end->nodeId;
      // The type comes from the caller and indexes the array, so a value outside 1 to 5 must be
      // dropped here.
      if (type >= 1 && type < kNodeTypeCount) ids[type].push_back(id);
    }
  });
  // A node turns up once for each connection end, so 7, 3, 7 becomes 3, 7. Sorting also makes the
  // output order independent of the hash index.
  for (std::vector<int32_t>& list : ids) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }

  Value nodes(rapidjson::kObjectType);
  for (int32_t t = 1; t < kNodeTypeCount; ++t) {
    if (excluded[t] || ids[t].empty()) continue;
    Value saved(rapidjson::kObjectType);
    for (int32_t id : ids[t]) {
      Value value;
      // A node the callback declines is missing from "nodes" only. Its id can still appear under
      // "connections", where the loader logs a warning and passes over it.
      if (callback.saveNode(value, allocator, t, id)) saved.AddMember(idName(id, allocator), value, allocator);
    }
    nodes.AddMember(rapidjson::StringRef(nodeTypeName(t)), saved, allocator);
  }

  Value connections(rapidjson::kObjectType);
  // Points into the keys of live connection records, so the graph must not change while the groups
  // are built.
  std::vector<const SlotRef*> listed;
  for (int32_t t = 1; t < kNodeTypeCount; ++t) {
    if (excluded[t] || ids[t].empty()) continue;
    Value typeObject(rapidjson::kObjectType);
    for (int32_t id : ids[t]) {
      ConnectionList* found = m_byTargetNode.find(NodeRef{t, id});
      if (!found) continue;
      ConnectionList& list = *found;
      // The grouping below relies on this order: target slot index first, then sequence. In an
      // unsorted list, one slot's connections could be split over several groups with the same
      // name.
      if (!list.m_sorted) sortList(list, kByTargetNode);
      Value nodeObject(rapidjson::kObjectType);
      for (const Connection* first = list.m_head; first;) {
        // One group: the consecutive connections into one target slot.
        const int32_t slot = first->m_key.target.slotIndex();
        // The first connection of the group is only the yardstick for "all the same", even if it
        // is itself passed over below. In that case the group may be written in the longer form,
        // which still reads back correctly.
        const int32_t refType = first->m_key.source.nodeType;
        const int32_t refSlot = first->m_key.source.slotIndex();
        bool mixedType = false, mixedSlot = false;
        listed.clear();
        const Connection* c = first;
        // The node's list holds connections of every kind, so the filter used when collecting ids
        // is applied again here. The walk ends at the next target slot, where the outer loop
        // resumes.
        for (; c && c->m_key.target.slotIndex() == slot; c = c->m_next[kByTargetNode]) {
          const SlotRef& s = c->m_key.source;
          if (c->m_key.kind != 0 || isTemporary(s.nodeType, s.nodeId)) continue;
          listed.push_back(&s);
          mixedType |= s.nodeType != refType;
          mixedSlot |= s.slotIndex() != refSlot;
        }
        // A type or slot index shared by all sources is written once for the group; otherwise it
        // is repeated in each entry, in the order type, id, slot. Sources 5 and 8 of type 1, both
        // from slot 2, give out_type 1, out_slot 2 and inbound [5, 8]. If their slots are 2 and 3,
        // out_slot is absent and inbound is [5, 2, 8, 3].
        Value group(rapidjson::kObjectType);
        if (!mixedType) group.AddMember("out_type", Value(refType), allocator);
        if (!mixedSlot) group.AddMember("out_slot", Value(refSlot), allocator);
        Value inbound(rapidjson::kArrayType);
        for (const SlotRef* s : listed) {
          if (mixedType) inbound.PushBack(Value(s->nodeType), allocator);
          inbound.PushBack(Value(s->nodeId), allocator);
          if (mixedSlot) inbound.PushBack(Value(s->slotIndex()), allocator);
        }
        group.AddMember("inbound", inbound, allocator);
        // The target slot is saved by name, not by index, and the empty name stands for the node
        // itself.
        const ZUtils::CharString& name = first->m_key.target.slotName.name();
        nodeObject.AddMember(Value(name.ptr() ? name.ptr() : "", allocator), group, allocator);
        first = c;
      }
      if (nodeObject.MemberCount() > 0) typeObject.AddMember(idName(id, allocator), nodeObject, allocator);
    }
    connections.AddMember(rapidjson::StringRef(nodeTypeName(t)), typeObject, allocator);
  }

  out.AddMember("node_types", types, allocator);
  out.AddMember("slots", slots, allocator);
  out.AddMember("nodes", nodes, allocator);
  out.AddMember("connections", connections, allocator);
}

namespace {

// What the reader keeps while it reads one value.
struct GraphReader {
  // Numbers in the file are private to it. These maps translate them to the current types, names
  // and nodes, so the saved numbering need not match that of the running graph.
  ZUtils::HashMap<int32_t, int32_t> types{10, 0.8f, 0.25f};                 // saved number to node type
  ZUtils::HashMap<int32_t, ZUtils::InternedString> slots{10, 0.8f, 0.25f};  // saved index to name
  ZUtils::HashMap<Graph::NodeRef, Graph::NodeRef> nodes{10, 0.8f, 0.25f};   // (type, saved id) to node

  // The name of a saved slot index; -1 is the node itself.
  bool findSlotIndex(int32_t saved, ZUtils::InternedString& out) {
    // Cleared first, so no earlier name remains for -1 or for an unknown index.
    out.release();
    if (saved == -1) return true;
    auto it = slots.find(saved);
    if (it == slots.end()) return false;
    out = it.value();
    return true;
  }
};

}  // namespace

// The first three sections fill the reader's maps and the last one uses them, so the order
// matters. An error in those three returns before any connection is added. Problems with a single
// entry are mostly logged and skipped, while structural ones end the load.
ZUtils::ErrorCode Graph::loadFromJSONValue(Value& in, LoadNodeCallback& callback) {
  GraphReader reader;

  Value types = take(in, "node_types");
  if (!types.IsObject()) return ZUtils::ErrorCode(kWhere, -1, "Graph load: missing required \'%s\' member !", "node_types");
  for (auto& m : types.GetObject()) {
    if (!m.value.IsInt()) {
      logWarning(&logHandler, "Graph load: node type '%s' has no integer number, skipping it !", m.name.GetString());
      continue;
    }
    // The name decides the type, not the number: a file with "light_list": 7 maps 7 to type 4.
    const int32_t type = nodeTypeFromName(m.name.GetString());
    if (type == 0) return ZUtils::ErrorCode(kWhere, -1, "Graph load: cannot find node type '%s' !", m.name.GetString());
    if (reader.types.contains(m.value.GetInt())) return ZUtils::ErrorCode(kWhere, -1, "Graph load: duplicate node types !");
    reader.types.findOrInsert(m.value.GetInt(), type);
  }

  Value slots = take(in, "slots");
  if (!slots.IsObject()) return ZUtils::ErrorCode(kWhere, -1, "Graph load: missing required \'%s\' member !", "slots");
  for (auto& m : slots.GetObject()) {
    if (!m.value.IsInt()) {
      logWarning(&logHandler, "Graph load: slot '%s' has no integer index, skipping it !", m.name.GetString());
      continue;
    }
    if (reader.slots.contains(m.value.GetInt())) return ZUtils::ErrorCode(kWhere, -1, "Graph load: duplicate slot indices !");
    // The empty name is the node itself, as in a GraphSlot.
    const SlotRef name = resolveSlot({0, 0, m.name.GetString()});
    // Only the interned name is kept; the zero node type and id passed above are placeholders.
    reader.slots.findOrInsert(m.value.GetInt(), name.slotName);
  }

  Value nodes = take(in, "nodes");
  if (!nodes.IsObject()) return ZUtils::ErrorCode(kWhere, -1, "Graph load: missing required \'%s\' member !", "nodes");
  for (auto& m : nodes.GetObject()) {
    const int32_t type = nodeTypeFromName(m.name.GetString());
    if (type == 0) return ZUtils::ErrorCode(kWhere, -1, "Graph load: '%s' is not a valid graph node type !", m.name.GetString());
    if (!m.value.IsObject()) return ZUtils::ErrorCode(kWhere, -1, "Graph load: '%s' member must be an object !", m.name.GetString());
    for (auto& n : m.value.GetObject()) {
      const int32_t saved = decimalId(n.name);
      const NodeRef current = callback.loadNode(n.value, type, saved);
      if (current.type == 0) {
        logWarning(&logHandler, "Graph load: could not find node with type '%s' and ID %d !", nodeTypeName(type),
                   saved);
        continue;
      }
      // Different texts can give the same id, as "7" and "07" do. The check follows the callback,
      // so a saved node that matched nothing never counts as a duplicate.
      if (reader.nodes.contains(NodeRef{type, saved})) return ZUtils::ErrorCode(kWhere, -1, "Graph load: duplicate node indices !");
      reader.nodes.findOrInsert(NodeRef{type, saved}, current);
    }
  }

  Value connections = take(in, "connections");
  if (!connections.IsObject()) return ZUtils::ErrorCode(kWhere, -1, "Graph load: missing required \'%s\' member !", "connections");
  for (auto& m : connections.GetObject()) {
    const int32_t type = nodeTypeFromName(m.name.GetString());
    if (type == 0) return ZUtils::ErrorCode(kWhere, -1, "Graph load: '%s' is not a valid graph node type !", m.name.GetString());
    if (!m.value.IsObject()) return ZUtils::ErrorCode(kWhere, -1, "Graph load: '%s' member must be an object !", m.name.GetString());
    for (auto& n : m.value.GetObject()) {
      const int32_t saved = decimalId(n.name);
      auto found = reader.nodes.find(NodeRef{type, saved});
      if (found == reader.nodes.end()) {
        logWarning(&logHandler, "Graph load: could not find node with type '%s' and index %d !", nodeTypeName(type),
                   saved);
        continue;
      }
      const NodeRef target = found.value();
      if (!n.value.IsObject()) return ZUtils::ErrorCode(kWhere, -1, "Graph load: '%s' member must be an object !", n.name.GetString());
      for (auto& g : n.value.GetObject()) {
        if (g.value.IsNull()) continue;
        auto inbound = g.value.IsObject() ? g.value.FindMember("inbound") : Value::MemberIterator();
        // The object test must come first: for any other value the iterator is only a default one,
        // and MemberEnd may be called on objects only.
        if (!g.value.IsObject() || inbound == g.value.MemberEnd() || !inbound->value.IsArray())
          return ZUtils::ErrorCode(kWhere, -1, "Graph load: '%s' member must be an array !", "inbound");
        auto outType = g.value.FindMember("out_type");
        auto outSlot = g.value.FindMember("out_slot");
        const bool hasType = outType != g.value.MemberEnd();
        const bool hasSlot = outSlot != g.value.MemberEnd();
        // GetInt requires an integer, so both shared values are checked here, before the entry
        // loop reads them.
        if ((hasType && !outType->value.IsInt()) || (hasSlot && !outSlot->value.IsInt())) {
          logWarning(&logHandler, "Graph load: 'out_type' or 'out_slot' of slot '%s' is not an integer, skipping it !",
                     g.name.GetString());
          continue;
        }
        const SlotRef targetSlot = resolveSlot({target.type, target.id, g.name.GetString()});
        const auto entries = inbound->value.GetArray();
        const rapidjson::SizeType size = entries.Size();
        // Numbers per inbound entry: the id, plus the type and the slot when the group does not
        // give them. With out_type but no out_slot the width is 2, and [5, 2, 8, 3] reads as node
        // 5 slot 2 and node 8 slot 3.
        const int width = 1 + !hasType + !hasSlot;
        // The index advances only in the inner loop, which takes at least one element per round,
        // so every continue below still makes progress.
        for (rapidjson::SizeType i = 0; i < size;) {
          int32_t v[3] = {};
          bool complete = true;
          for (int k = 0; k < width; ++k) {
            if (i >= size) {
              complete = false;
              break;
            }
            // A non-integer is consumed like any other element, which keeps later entries aligned:
            // in [5, "x", 8, 3] with width 2, the first pair is dropped and 8, 3 is still read.
            const Value& e = entries[i++];
            if (e.IsInt())
              v[k] = e.GetInt();
            else
              complete = false;
          }
          if (!complete) {
            logWarning(&logHandler, "Graph load: 'inbound' array contains non-integers or is too short !");
            continue;
          }
          const int32_t savedType = hasType ? outType->value.GetInt() : v[0];
          // The id comes first when the group gives the type, and second after the entry's own
          // type. The slot, when present, is the last number: v[1] or v[2], depending on the
          // width.
          const int32_t sourceId = v[hasType ? 0 : 1];
          const int32_t savedSlot = hasSlot ? outSlot->value.GetInt() : v[width - 1];
          auto sourceType = reader.types.find(savedType);
          if (sourceType == reader.types.end()) {
            logWarning(&logHandler, "Graph load: could not find type with index %d !", savedType);
            continue;
          }
          // The nodes map is keyed by the translated type and the saved id, so the type must be
          // looked up first.
          auto source = reader.nodes.find(NodeRef{sourceType.value(), sourceId});
          if (source == reader.nodes.end()) {
            logWarning(&logHandler, "Graph load: could not find node with type '%s' and index %d !",
                       nodeTypeName(sourceType.value()), sourceId);
            continue;
          }
          SlotRef sourceSlot;
          if (!reader.findSlotIndex(savedSlot, sourceSlot.slotName)) {
            logWarning(&logHandler, "Graph load: could not find slot with index %d !", savedSlot);
            continue;
          }
          sourceSlot.nodeType = source.value().type;
          sourceSlot.nodeId = source.value().id;
          // Only kind 0 is ever saved, so kind 0 is restored. Each call takes a new sequence
          // number, so sources keep their saved order within one target slot, but the old numbers
          // are not brought back. A connection that already exists is not added twice.
          connectResolved(sourceSlot, targetSlot, 0);
        }
      }
    }
  }
  return {};
}

}  // namespace zvdx
