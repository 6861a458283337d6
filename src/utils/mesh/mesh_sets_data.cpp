/*
 * Keeps the names of UV sets (type 0), colour sets (type 1) and id-keyed sets (type 2), and
 * resolves names to indices. Overall indices place the colour sets after the UV sets, so they
 * depend on the current UV count. The records map adds sub-names taken from colour set names and
 * explicitly assigned indices, and findByName consults it before the name maps. writeSets and
 * readSets store and reload all this; reading goes through setName, which rebuilds the lookup maps
 * and the sub-names.
 */
#include "utils/mesh/mesh_sets_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "utils/mesh/mesh_form_writer.h"

namespace ZUtils {

namespace {

bool hasText(const char* s) { return s && *s; }

// Little-endian reads that never pass the end of the form.
struct FormReader {
  const uint8_t* p;
  size_t left;

  bool take(void* out, size_t n) {
    if (n > left) return false;
    std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  bool skip(size_t n) {
    if (n > left) return false;
    p += n;
    left -= n;
    return true;
  }
  bool u32(uint32_t& v) { return take(&v, 4); }
  bool name(std::string& out) {
    uint32_t length;
    if (!u32(length) || length > left) return false;
    // The copy is cut at kMaxNameLength, but the full length is skipped, so the next field is
    // still read from its right place.
    out.assign(reinterpret_cast<const char*>(p),
               std::min<uint32_t>(length, DefaultMeshSetsData::kMaxNameLength));
    return skip(length);
  }
  // A count of items of at least `minBytes` each must fit in what is left.
  bool count(uint32_t& n, size_t minBytes) { return u32(n) && n <= left / minBytes; }
};

// Names keep at most the form's name length.
struct FormWriter : MeshFormWriter {
  void name(const char* s) { text(s, DefaultMeshSetsData::kMaxNameLength); }
};

struct ExplicitEntry {
  uint8_t type;
  uint16_t position;
  int32_t index;
};

}  // namespace

DefaultMeshSetsData::DefaultMeshSetsData()
    : uvSetIndex(10, 0.8f, 0.25f), colorSetIndex(10, 0.8f, 0.25f), records(10, 0.8f, 0.25f) {}

int DefaultMeshSetsData::getCount(int type) const {
  switch (type) {
    case 0:
      return uvSetNames.count;
    case 1:
      return colorSetNames.count;
    case 2:
      return int(idNames.count());
    default:
      return 0;
  }
}

void DefaultMeshSetsData::setCount(int type, int n) {
  Table<CharString, 100>* names = type == 0 ? &uvSetNames : type == 1 ? &colorSetNames : nullptr;
  if (!names) return;
  const int old = names->count;
  names->setCount(n);
  // Slots beyond the old count may still hold names of an earlier use.
  for (int i = old; i < names->count; ++i) names->items[i] = CharString();
}

const char* DefaultMeshSetsData::getName(int type, int i) const {
  if (type == 0 || type == 1) {
    const auto& names = type == 0 ? uvSetNames : colorSetNames;
    if (i < 0 || i >= names.count || names.items[i].isEmpty()) return nullptr;
    return names.items[i].ptr();
  }
  if (type == 2) {
    const auto it = idNames.find(i);
    return it == idNames.end() ? nullptr : it.value().ptr();
  }
  return nullptr;
}

void DefaultMeshSetsData::setName(int type, int i, const char* name) {
  switch (type) {
    case 0:
      if (i >= 0 && i < uvSetNames.count) {
        uvSetNames.items[i] = name;
        if (name) uvSetIndex[name] = i;
      }
      break;
    case 1:
      if (i >= 0 && i < colorSetNames.count) {
        colorSetNames.items[i] = name;
        if (name) {
          colorSetIndex[name] = i;
          registerSubNames(i, name);
        }
      }
      break;
    case 2:
      // The first name given to an id stays; naming it again changes nothing.
      if (!idNames.contains(i)) idNames.findOrInsert(i, CharString(name));
      break;
    default:
      break;
  }
}

// Splits a colour set name into at most three parts, each closed by a semicolon, and drops the
// first two characters of each. "r=ao;g=dirt;" registers ao as part 0 and dirt as part 1; text
// after the last semicolon is ignored.
void DefaultMeshSetsData::registerSubNames(int index, const char* name) {
  const char* p = name;
  for (int part = 0; part < 3; ++part) {
    const char* end = std::strchr(p, ';');
    if (!end) break;
    const char* text = end - p >= 2 ? p + 2 : end;
    const std::string sub(text, size_t(end - text));
    // A part too short to hold a name still takes a slot in subNames, but gets no record.
    subNames.append(CharString(sub.c_str()));
    if (!sub.empty()) records.findOrInsert(sub.c_str(), MeshSetRecord{3, index, part, 0});
    p = end + 1;
  }
}

// For types 0 and 1 the answer is a position within that type's own list, which findByName turns
// into an overall index. Type 2 cannot be looked up by name and gives -1.
int DefaultMeshSetsData::findSetOfType(int type, const char* name) const {
  if (!hasText(name)) return -1;
  if (type == 0 || type == 1) {
    const auto& index = type == 0 ? uvSetIndex : colorSetIndex;
    const auto it = index.find(name);
    return it == index.end() ? -1 : it.value();
  }
  if (type == 3) {
    const auto it = records.find(name);
    return it == records.end() ? -1 : it.value().index;
  }
  return -1;
}

int DefaultMeshSetsData::findSet(const char* name) const {
  if (!hasText(name)) return -1;
  for (int type : {0, 1, 3}) {
    const int found = findSetOfType(type, name);
    if (found != -1) return found;
  }
  return -1;
}

// Records come first, whatever type is asked for. A record that is not explicit holds a colour set
// position and gets the UV count added: with 2 UV sets, position 1 becomes 3. The sum is made on
// the caller's copy, so the stored position stays independent of the UV count.
bool DefaultMeshSetsData::findByName(int type, const char* name, MeshSetRecord& record) const {
  const int count0 = uvSetNames.count;
  if (hasText(name)) {
    const auto it = records.find(name);
    if (it != records.end()) {
      record = it.value();
      if (!record.isExplicit) record.index += count0;
      return true;
    }
  }
  const int position = findSetOfType(type, name);
  if (position == -1) return false;
  record.type = type;
  record.index = type == 1 ? position + count0 : position;
  record.part = -1;
  return true;
}

bool DefaultMeshSetsData::findSetRecord(const char* name, MeshSetRecord& record) const {
  if (!hasText(name)) return false;
  for (int type : {0, 1, 3})
    if (findByName(type, name, record)) return true;
  return false;
}

void DefaultMeshSetsData::setExplicitIndex(int type, const char* name, int index) {
  if (!hasText(name)) return;
  MeshSetRecord found;
  // No record is needed when lookup already gives this index: with 2 UV sets, colour set 0
  // resolves to 2, so asking for 2 stores nothing and asking for 5 stores a record.
  if (findByName(type, name, found) && found.index == index) return;
  records[name] = MeshSetRecord{type, index, -1, 1};
}

void DefaultMeshSetsData::addDefaultUVSetNames(int n) {
  char name[32];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(name, sizeof name, "uvmap%i", i);
    uvSetNames.append(CharString(name));
  }
}

void DefaultMeshSetsData::clear() {
  // The maps hold positions in the name tables, so both are emptied together.
  idNames.clear();
  uvSetNames.freeMem();
  colorSetNames.freeMem();
  subNames.freeMem();
  uvSetIndex.clear();
  colorSetIndex.clear();
  records.clear();
}

size_t DefaultMeshSetsData::writeSets(void* buffer) const {
  // The sets of types 0 to 2 that carry an explicit index, in type and
  // position order.
  std::vector<ExplicitEntry> explicitEntries;
  bool anyExplicit = false;
  for (auto it = records.begin(); it != records.end(); ++it)
    if (it.value().isExplicit && it.value().type != 3) anyExplicit = true;
  const int idCount = getCount(2);
  if (anyExplicit) {
    for (int type = 0; type < 3; ++type) {
      const int n = type == 2 ? idCount : getCount(type);
      for (int i = 0; i < n; ++i) {
        // Made anew for each name, because findByName leaves isExplicit untouched when it answers
        // from the name maps, and a reused record could carry over an earlier value.
        MeshSetRecord record;
        if (findSetRecord(getName(type, i), record) && record.isExplicit)
          explicitEntries.push_back({uint8_t(type), uint16_t(i), record.index});
      }
    }
  }

  FormWriter out;
  out.p = static_cast<uint8_t*>(buffer);
  out.u32(uint32_t(uvSetNames.count));
  for (const CharString& s : uvSetNames) out.name(s.ptr());
  out.u32(uint32_t(colorSetNames.count));
  for (const CharString& s : colorSetNames) out.name(s.ptr());
  // One more than the number of tagged blocks that follow, since readSets counts blocks from 1 to
  // below this value.
  out.u32(anyExplicit ? 2 : 1);
  out.u32(uint32_t(idCount));
  for (int i = 0; i < idCount; ++i) out.name(getName(2, i));
  if (anyExplicit) {
    const uint8_t tag = 1;
    const uint16_t m = uint16_t(explicitEntries.size());
    out.put(&tag, 1);
    // The size covers tag, size field and entry count (1 + 4 + 2) plus 1 + 2 + 4 bytes an entry:
    // three entries give 28.
    out.u32(7 + 7 * uint32_t(m));
    out.put(&m, 2);
    for (uint16_t i = 0; i < m; ++i) {
      const ExplicitEntry& e = explicitEntries[i];
      out.put(&e.type, 1);
      out.put(&e.position, 2);
      out.put(&e.index, 4);
    }
  }
  return out.size;
}

bool DefaultMeshSetsData::readSets(const void* bytes, size_t size) {
  // Null bytes count as an empty form and fail at the first count. Ids already named keep their
  // names, so a reused object needs clear() first; a failure part way leaves the sets read so far
  // in place.
  FormReader in{static_cast<const uint8_t*>(bytes), bytes ? size : 0};
  std::string name;
  for (int type = 0; type < 2; ++type) {
    uint32_t n;
    // A name takes at least its 4-byte length, so a count too large for the remaining bytes is
    // refused before the table grows.
    if (!in.count(n, 4)) return false;
    setCount(type, int(n));
    for (uint32_t i = 0; i < n; ++i) {
      if (!in.name(name)) return false;
      setName(type, int(i), name.c_str());
    }
  }
  uint32_t version;
  if (!in.u32(version)) return false;
  if (version != 0) {
    uint32_t n;
    if (!in.count(n, 4)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      if (!in.name(name)) return false;
      // An id without a name is written as an empty one.
      if (!name.empty()) setName(2, int(i), name.c_str());
    }
  }
  for (uint32_t block = 1; block < version; ++block) {
    uint8_t tag;
    uint32_t blockSize;
    if (!in.take(&tag, 1) || !in.u32(blockSize)) return false;
    if (tag != 1) {
      // The size covers the whole block, tag and size included.
      if (blockSize < 5 || !in.skip(blockSize - 5)) return false;
      continue;
    }
    uint16_t m;
    if (!in.take(&m, 2)) return false;
    for (uint16_t i = 0; i < m; ++i) {
      uint8_t type;
      uint16_t position;
      int32_t index;
      if (!in.take(&type, 1) || !in.take(&position, 2) || !in.take(&index, 4)) return false;
      const char* setName = getName(type, position);
      if (index == INT32_MIN || !setName) continue;
      MeshSetRecord found;
      if (findByName(type, setName, found) && found.index == index) continue;
      const std::string key(setName);  // the record map may move the name's storage
      records[key.c_str()] = MeshSetRecord{type, index, -1, 1};
    }
  }
  return true;
}

}  // namespace ZUtils
