/*
 * Keeps a material document as numbered records: the asset under id 0, then plug-ins and their
 * parameters, which share one id counter. Hash tables map ids to records, child lists, owners and
 * values, while the records, list nodes, texts and value data live in an arena. Replacing or
 * removing something only unlinks it; its memory returns at clear() or destruction, which also
 * ends the life of pointers handed out. A plug-in has to exist before its parameters, and a
 * parameter before its value. Iterators then walk plug-ins, children or packed values.
 */
#include "utils/core/zvmat_data_container.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/core/number_text.h"
#include "utils/core/paths.h"
#include "utils/core/text_helpers.h"

namespace ZUtils {
namespace ZVMatParser {

namespace {

// Text slot of each key bit (bit index -> slot).
constexpr int kSlotOfKey[13] = {2, 0, 1, 3, 4, 0, 1, 2, 3, 0, 1, 2, 3};

// Accepts exactly one set bit: key & (key - 1) clears the lowest bit, so 0x18 leaves 0x10 and
// gives -1. Bits 1, 5 and 9 share slot 0, so callers must check the record's mask first to keep
// the kinds apart.
int slotOf(uint32_t key) {
  if (key == 0 || (key & (key - 1)) != 0 || key > KeyIsFilePath) return -1;
  return kSlotOfKey[__builtin_ctz(key)];
}

// Decides whether a number used up its whole text: "12 " passes, "12x" does not.
bool onlyBlanksFollow(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  return *p == 0;
}

// Normalised flags: integer and text kinds, and flags without a components
// class, have one number; flags without list bits are a single value.
uint32_t normalise(uint32_t flags) {
  const uint32_t kind = flags & ValueKindMask;
  // A components class that componentCount() does not know is left as it is for floats; setValue()
  // then sees 0 components and stores an invalid value.
  if (kind == ValueInt || kind == ValueText || (flags & ValueComponentsMask) == 0)
    flags = (flags & ~uint32_t(ValueComponentsMask)) | ValueComponents1;
  if ((flags & ValueListMask) == 0) flags |= ValueSingle;
  return flags;
}

bool knownKind(uint32_t kind) { return kind == ValueFloat || kind == ValueInt || kind == ValueText; }

}  // namespace

// Masks the flags itself, so a bare components class works as well as full flags. 0 means no known
// class, and callers must test for it before dividing.
int componentCount(uint32_t flags) {
  switch (flags & ValueComponentsMask) {
    case ValueComponents1:
      return 1;
    case ValueComponents3:
      return 3;
    case ValueComponents4:
      return 4;
    case ValueComponents9:
      return 9;
    case ValueComponents12:
      return 12;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Records

const char* DataContainer::Record::get(uint32_t key) const {
  if (!(key & m_mask)) return nullptr;
  const int slot = slotOf(key);
  return slot < 0 ? nullptr : m_slots[slot];
}

// The text is copied, so the caller keeps its own. Null empties the slot, and a replaced text
// stays in the arena until clear().
bool DataContainer::Record::set(uint32_t key, const char* text) {
  if (!(key & m_mask)) return false;
  const int slot = slotOf(key);
  if (slot < 0) return false;
  m_slots[slot] = m_container->copyText(text);
  return true;
}

// ---------------------------------------------------------------------------
// Arena

void* DataContainer::arenaAllocate(size_t bytes) {
  // Rounds up to a multiple of 8, so 13 becomes 16 and the next allocation starts aligned too.
  bytes = (bytes + 7) & ~size_t(7);  // values hold 32-bit numbers, records pointers
  if (bytes > m_arenaBlockSize) {
    // Its own block, kept in front of the current one.
    auto* big = static_cast<unsigned char*>(std::malloc(bytes));
    if (!big) throw std::bad_alloc();
    if (m_arenaBlocks.count == 0) {
      m_arenaBlocks.append(big);
      m_arenaUsed = m_arenaBlockSize;  // the next small request starts a block
    } else {
      // The last block must remain the one being filled, because m_arenaUsed refers to it. With
      // blocks A, B and a large X, the order becomes A, X, B.
      unsigned char* current = m_arenaBlocks.items[m_arenaBlocks.count - 1];
      m_arenaBlocks.items[m_arenaBlocks.count - 1] = big;
      m_arenaBlocks.append(current);
    }
    return big;
  }
  // The unused tail of the previous block is given up; allocations do not span blocks.
  if (m_arenaBlocks.count == 0 || m_arenaUsed + bytes > m_arenaBlockSize) {
    auto* block = static_cast<unsigned char*>(std::malloc(m_arenaBlockSize));
    if (!block) throw std::bad_alloc();
    m_arenaBlocks.append(block);
    m_arenaUsed = 0;
  }
  void* p = m_arenaBlocks.items[m_arenaBlocks.count - 1] + m_arenaUsed;
  m_arenaUsed += uint32_t(bytes);
  return p;
}

void DataContainer::freeArena(bool keepFirst) {
  // A kept first block is at least a normal block's size (large requests get
  // larger ones), so the rewound arena may use it as a normal block.
  const int32_t keep = keepFirst && m_arenaBlocks.count > 0 ? 1 : 0;
  for (int32_t i = m_arenaBlocks.count - 1; i >= keep; --i) std::free(m_arenaBlocks.items[i]);
  m_arenaBlocks.setCount(keep);
  m_arenaUsed = 0;
}

// Null stays null, so an absent text remains distinct from an empty one.
const char* DataContainer::copyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(arenaAllocate(n));
  std::memcpy(p, text, n);
  return p;
}

// ---------------------------------------------------------------------------
// Construction

DataContainer::DataContainer()
    : m_records(10, 0.8f, 0.25f),
      m_children(10, 0.8f, 0.25f),
      m_owners(10, 0.8f, 0.25f),
      m_values(10, 0.8f, 0.25f) {
  // Creates the asset record, so id 0 exists from the start.
  clear();
}

// Records, nodes and values are plain data in raw arena memory, so freeing the blocks is all they
// need.
DataContainer::~DataContainer() { freeArena(false); }

// Arena memory is uninitialised, so every field is set by hand before the record is entered in the
// table.
DataContainer::Record* DataContainer::newRecord(uint32_t id, uint32_t mask) {
  auto* r = static_cast<Record*>(arenaAllocate(sizeof(Record)));
  for (const char*& s : r->m_slots) s = nullptr;
  r->m_mask = mask;
  r->m_container = this;
  m_records.findOrInsert(id, r);
  return r;
}

// The tables hold pointers into the arena, so both are emptied together before the new asset
// record is made. Ids start again at 1, which means an id kept from before may name a different
// record afterwards.
void DataContainer::clear() {
  m_records.clear();
  m_children.clear();
  m_owners.clear();
  m_values.clear();
  freeArena(true);
  m_lastId = 0;
  Record* asset = newRecord(0, AssetRecordMask);
  asset->set(KeyFormatVersion, "");
  asset->set(KeyFormatName, "zvmat");
}

uint32_t DataContainer::newPlugin() {
  const uint32_t id = uint32_t(++m_lastId);
  Record* r = newRecord(id, PluginRecordMask);
  // Enters an empty list, so the plug-in has a child entry before its first parameter.
  m_children.findOrInsert(id, nullptr);
  r->set(KeyPluginVersion, "\x0F");
  return id;
}

uint32_t DataContainer::newParameter(uint32_t pluginId) {
  const Record* owner = getRecord(pluginId);
  // Only a plug-in can own parameters; the asset, another parameter or an unknown id gives 0,
  // which is no parameter's id.
  if (!owner || owner->m_mask != PluginRecordMask) return 0;
  const uint32_t id = uint32_t(++m_lastId);
  newRecord(id, ParamRecordMask);
  auto* node = static_cast<ChildNode*>(arenaAllocate(sizeof(ChildNode)));
  ChildNode*& head = m_children[pluginId];
  node->id = id;
  // New nodes go in front, so children() yields the newest first: parameters added as 2, 3, 4 come
  // back as 4, 3, 2.
  node->next = head;
  head = node;
  m_owners.findOrInsert(id, pluginId);
  return id;
}

DataContainer::Record* DataContainer::getRecord(uint32_t id) {
  auto it = m_records.find(id);
  return it == m_records.end() ? nullptr : it.value();
}

const DataContainer::Record* DataContainer::getRecord(uint32_t id) const {
  auto it = m_records.find(id);
  return it == m_records.end() ? nullptr : it.value();
}

bool DataContainer::isParameter(uint32_t id) const {
  const Record* r = getRecord(id);
  return r && r->m_mask == ParamRecordMask;
}

// 0 stands for no owner and cannot be mistaken for a plug-in, since plug-in ids start at 1.
uint32_t DataContainer::getOwner(uint32_t paramId) const {
  auto it = m_owners.find(paramId);
  return it == m_owners.end() ? 0 : it.value();
}

bool DataContainer::removeParameter(uint32_t paramId) {
  if (paramId == 0 || !isParameter(paramId)) return false;
  const uint32_t owner = getOwner(paramId);
  auto it = m_children.find(owner);
  if (it != m_children.end()) {
    // `link` points at the pointer leading to the node, so the head needs no special case. The
    // removed node keeps its own next pointer, and an iterator standing on it can still move on.
    for (ChildNode** link = &it.value(); *link; link = &(*link)->next) {
      if ((*link)->id == paramId) {
        *link = (*link)->next;  // the node stays in the arena
        break;
      }
    }
  }
  m_owners.erase(paramId);
  m_values.erase(paramId);
  m_records.erase(paramId);
  return true;
}

// ---------------------------------------------------------------------------
// Values

const void* DataContainer::setValue(uint32_t paramId, uint32_t flags, const void* data, uint32_t count,
                                    bool fromText) {
  // Stores a typed value, replacing an earlier one. With fromText, `data` is an array of texts,
  // parsed for number kinds and packed for text; otherwise it is copied as raw bytes or as one
  // text.
  if (!isParameter(paramId)) return nullptr;
  flags = normalise(flags);
  if (flags & ValueSingle) count = 1;
  const uint32_t kind = flags & ValueKindMask;
  const uint32_t components = uint32_t(componentCount(flags));

  if (!data || !knownKind(kind) || components == 0) {
    // The flags are kept even without usable data, so the parameter still reports its kind while
    // its data reads as null.
    auto* v = static_cast<ValueRecord*>(arenaAllocate(sizeof(ValueRecord)));
    v->flags = flags | ValueInvalid;
    v->count = 0;
    m_values[paramId] = v;
    return nullptr;
  }

  size_t size = 0;
  if (kind == ValueFloat) {
    // Two values of 3 components take 2 * 3 * 4 = 24 bytes.
    size = size_t(count) * components * 4;
  } else if (kind == ValueInt) {
    size = size_t(count) * 4;
  } else if (fromText) {
    const char* const* texts = static_cast<const char* const*>(data);
    // Texts are packed end to end with their terminators: "ab" and "c" take 5 bytes. A null entry
    // counts as an empty text here and in the copy loop below, and the two must agree.
    for (uint32_t i = 0; i < count; ++i) size += (texts[i] ? std::strlen(texts[i]) : 0) + 1;
  } else {
    size = std::strlen(static_cast<const char*>(data)) + 1;
  }

  auto* v = static_cast<ValueRecord*>(arenaAllocate(sizeof(ValueRecord) + size));
  v->flags = flags;
  v->count = count;
  // Entered before parsing, so a text that fails to parse leaves an invalid value in place of the
  // old one.
  m_values[paramId] = v;
  unsigned char* out = v->data();

  if (!fromText) {
    std::memcpy(out, data, size);
  } else {
    const char* const* texts = static_cast<const char* const*>(data);
    if (kind == ValueText) {
      for (uint32_t i = 0; i < count; ++i) {
        const char* t = texts[i] ? texts[i] : "";
        const size_t n = std::strlen(t) + 1;
        std::memcpy(out, t, n);
        out += n;
      }
    } else {
      const uint32_t numbers = kind == ValueFloat ? count * components : count;
      for (uint32_t i = 0; i < numbers; ++i) {
        const char* t = texts[i];
        char* end = nullptr;
        bool ok = t != nullptr;
        if (ok && kind == ValueFloat) {
          const float f = float(strtodC(t, &end));
          std::memcpy(out + 4 * i, &f, 4);
        } else if (ok) {
          const long l = std::strtol(t, &end, 10);
          const int32_t n = int32_t(l);
          std::memcpy(out + 4 * i, &n, 4);
        }
        // `end` is set only when there was a text to parse, so the null test has to come first.
        if (!ok || !onlyBlanksFollow(end)) {
          v->flags |= ValueInvalid;
          return nullptr;
        }
      }
    }
  }
  // An empty list is stored successfully and still returns null, so null alone does not mean
  // failure.
  return size ? v->data() : nullptr;
}

const void* DataContainer::setValueTexts(uint32_t paramId, uint32_t flags, const char* const* texts,
                                         uint32_t textCount) {
  const int components = componentCount(normalise(flags));
  // Texts that do not fill a whole value are ignored: for a list of 3-component floats, 7 texts
  // make 2 values.
  const uint32_t count = components > 0 ? textCount / uint32_t(components) : 0;
  return setValue(paramId, flags, textCount ? texts : nullptr, count, true);
}

uint32_t DataContainer::getValueFlags(uint32_t paramId) const {
  auto it = m_values.find(paramId);
  // The invalid mark is hidden here; getValueInfo() shows it as null data.
  return it == m_values.end() ? 0 : it.value()->flags & ~uint32_t(ValueInvalid);
}

// info.paramId is the input and the other fields are filled in. They stay untouched when the
// parameter has no value.
bool DataContainer::getValueInfo(ValueInfo& info) const {
  auto it = m_values.find(info.paramId);
  if (it == m_values.end()) return false;
  const ValueRecord* v = it.value();
  info.kind = v->flags & ValueKindMask;
  info.components = v->flags & ValueComponentsMask;
  info.listBits = v->flags & ValueListMask;
  // The count can be nonzero while data is null, so data has to be checked before reading
  // elements.
  info.count = (v->flags & ValueSingle) ? 1 : v->count;
  info.data = ((v->flags & ValueInvalid) || v->count == 0) ? nullptr : v->data();
  return true;
}

bool DataContainer::getStringValues(uint32_t paramId, CharString* out, int n) const {
  // Cleared up front, so entries beyond the stored texts hold nothing from an earlier call.
  for (int i = 0; i < n; ++i) out[i].reset();
  ValueInfo info;
  info.paramId = paramId;
  if (!getValueInfo(info) || info.kind != ValueText) return false;
  const Record* asset = getRecord(0);
  // Relative paths are resolved against the folder of the asset's source path.
  const CharString folder = getDirectoryName(asset ? asset->get(KeySourcePath) : nullptr);
  const char* t = static_cast<const char*>(info.data);
  const uint32_t limit = info.data ? (uint32_t(n) < info.count ? uint32_t(n) : info.count) : 0;
  for (uint32_t i = 0; i < limit; ++i) {
    out[i] = isAbsolutePath(t) ? CharString(t) : makeFullPath(folder.ptr(), t);
    t += std::strlen(t) + 1;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Iteration

void DataContainer::Iterator::describe(uint32_t paramId) {
  ValueInfo info;
  info.paramId = paramId;
  if (m_container->getValueInfo(info)) {
    kind = info.kind;
    components = info.components;
    listBits = info.listBits;
    count = info.data ? info.count : 0;
    element = info.data;
  } else {
    kind = components = listBits = count = 0;
    element = nullptr;
  }
  index = 0;
}

// Moves m_slot to the first plug-in record at or after it.
bool DataContainer::Iterator::settlePlugin() {
  // Visits plug-ins in the order of the table's slots, not of their creation. Without a filter
  // every plug-in counts; an empty filter matches none.
  const auto& records = m_container->m_records;
  for (; m_slot < records.capacity(); ++m_slot) {
    if (!records.isOccupied(m_slot)) continue;
    const Record* r = records.value(m_slot);
    if (r->m_mask != PluginRecordMask) continue;
    const uint32_t rid = records.key(m_slot);
    if (m_only) {
      bool wanted = false;
      for (uint32_t x : *m_only) wanted |= x == rid;
      if (!wanted) continue;
    }
    id = rid;
    return true;
  }
  mode = Ended;
  return false;
}

void DataContainer::Iterator::next() {
  switch (mode) {
    case Plugins:
      // settlePlugin() accepts the slot it starts on, so the step has to come first.
      ++m_slot;
      settlePlugin();
      break;
    case Children: {
      auto* node = static_cast<const ChildNode*>(m_node);
      node = node ? node->next : nullptr;
      m_node = node;
      if (!node) {
        mode = Ended;
        break;
      }
      id = node->id;
      describe(id);
      break;
    }
    case Values: {
      // Checked before stepping, so `element` does not move past the last value.
      if (++index >= count) {
        mode = Ended;
        element = nullptr;
        break;
      }
      const auto* p = static_cast<const unsigned char*>(element);
      if (kind == ValueFloat) {
        // The step follows the packing done by setValue(): 12 bytes for 3 float components, 4 for
        // an integer, length plus terminator for a text.
        p += 4 * size_t(componentCount(components));
      } else if (kind == ValueInt) {
        p += 4;
      } else {
        p += std::strlen(reinterpret_cast<const char*>(p)) + 1;
      }
      element = p;
      break;
    }
    default:
      break;
  }
}

DataContainer::Iterator DataContainer::plugins(const Table<uint32_t>* only) const {
  Iterator it;
  it.m_container = this;
  it.mode = Iterator::Plugins;
  // Only the pointer is kept, so the caller's table must outlive the iterator.
  it.m_only = only;
  it.m_slot = 0;
  it.settlePlugin();
  return it;
}

DataContainer::Iterator DataContainer::children(uint32_t pluginId) const {
  Iterator it;
  it.m_container = this;
  auto found = m_children.find(pluginId);
  const ChildNode* node = found == m_children.end() ? nullptr : found.value();
  if (!node) return it;
  it.mode = Iterator::Children;
  it.m_node = node;
  it.id = node->id;
  it.describe(node->id);
  return it;
}

DataContainer::Iterator DataContainer::values(uint32_t paramId) const {
  Iterator it;
  it.m_container = this;
  it.describe(paramId);
  // Missing, empty and invalid values all end up here, because describe() reports count 0 for
  // each.
  if (it.count == 0 || !it.element) return it;
  it.mode = Iterator::Values;
  it.id = paramId;
  return it;
}

}  // namespace ZVMatParser
}  // namespace ZUtils
