#pragma once
// Reading the object lists (channels 12, 36, 37) and string records
// (channel 54) of a preview geometry from their bytes, and what a built
// preview promises whatever the archive held: element channels of one
// capacity whose triangles and strands stay within their points, object
// ranges within what was written, and forms that parse to their last byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "utils/mesh/mesh_voxel.h"

namespace alembicpreviewpromises {

struct FormBytes {
  const uint8_t* p;
  size_t left;

  bool u32(uint32_t& v) {
    if (left < 4) return false;
    std::memcpy(&v, p, 4);
    p += 4;
    left -= 4;
    return true;
  }
  bool text(std::string& s) {
    uint32_t n = 0;
    if (!u32(n) || n > left) return false;
    s.assign(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return true;
  }
  bool texts(std::vector<std::string>& out) {
    uint32_t n = 0;
    if (!u32(n) || n > left / 4) return false;
    out.resize(n);
    for (std::string& s : out)
      if (!text(s)) return false;
    return true;
  }
};

struct ObjectGroup {
  int32_t id = 0;
  std::string name;
  // Vertex total, element total, first element, element end, first voxel, voxel end.
  int32_t values[6] = {};
};

struct ObjectTable {
  uint32_t header[6] = {};  // vertex total, element total, 0, 0, 0, group count
  std::vector<ObjectGroup> groups;
};

// False unless the bytes hold exactly one table.
inline bool parseObjectTable(const void* data, size_t size, ObjectTable& out) {
  FormBytes in{static_cast<const uint8_t*>(data), size};
  for (uint32_t& h : out.header)
    if (!in.u32(h)) return false;
  if (out.header[5] > in.left / 32) return false;
  out.groups.resize(out.header[5]);
  for (ObjectGroup& g : out.groups) {
    uint32_t id = 0;
    if (!in.u32(id) || !in.text(g.name)) return false;
    g.id = int32_t(id);
    for (int32_t& v : g.values) {
      uint32_t u = 0;
      if (!in.u32(u)) return false;
      v = int32_t(u);
    }
  }
  return in.left == 0;
}

struct NameItem {
  std::string name;
  std::vector<std::string> names;
  int32_t value = 0;
};

struct NameGroup {
  std::vector<std::string> names;
  std::vector<NameItem> items;
};

// False unless the bytes hold exactly one list of name groups.
inline bool parseNameGroups(const void* data, size_t size, std::vector<NameGroup>& out) {
  FormBytes in{static_cast<const uint8_t*>(data), size};
  uint32_t one = 0, count = 0;
  if (!in.u32(one) || one != 1 || !in.u32(count) || count > in.left / 16) return false;
  out.resize(count);
  for (NameGroup& g : out) {
    uint32_t two = 0, tag = 0, items = 0;
    if (!in.u32(two) || two != 2 || !in.u32(tag) || tag != 1 || !in.texts(g.names)) return false;
    if (!in.u32(items) || items > in.left / 16) return false;
    g.items.resize(items);
    for (NameItem& item : g.items) {
      uint32_t value = 0;
      if (!in.u32(two) || two != 2 || !in.text(item.name) || !in.texts(item.names) || !in.u32(value))
        return false;
      item.value = int32_t(value);
    }
  }
  return in.left == 0;
}

inline const int32_t* intsOf(const ZUtils::MeshChannel* c) { return static_cast<const int32_t*>(c->data); }

// Every index of a face channel lies below `count`.
inline bool indexesWithin(const ZUtils::MeshChannel* faces, uint32_t count) {
  for (uint64_t k = 0; k < uint64_t(faces->numElements) * 3; ++k)
    if (intsOf(faces)[k] < 0 || uint32_t(intsOf(faces)[k]) >= count) return false;
  return true;
}

// The first broken promise of the object list `listId` over `elements`
// elements, or null; `table` receives the list.
inline const char* brokenListPromise(const ZUtils::MeshVoxel& g, int listId, uint32_t elements,
                                     ObjectTable& table) {
  const ZUtils::MeshChannel* c = g.getChannel(listId);
  if (!c) return nullptr;
  if (c->numElements != 1 || !parseObjectTable(c->data, c->elementSize, table))
    return "an object list parses to its last byte";
  if (table.header[1] > elements) return "an object list writes no more elements than its channels hold";
  for (const ObjectGroup& o : table.groups)
    if (o.values[2] < 0 || o.values[2] > o.values[3] || uint32_t(o.values[3]) > table.header[1])
      return "an object's elements lie within those written";
  return nullptr;
}

inline const char* brokenPreviewPromise(const ZUtils::MeshVoxel& g) {
  if (!g.getChannel(8)) return "the preview carries the sets";
  ObjectTable table;
  const ZUtils::MeshChannel* points = g.getChannel(0);
  const ZUtils::MeshChannel* faces = g.getChannel(1);
  if (!points != !faces || (faces && !g.getChannel(6))) return "the mesh part is whole";
  if (faces) {
    if (points->numElements != 3 * faces->numElements || g.getChannel(6)->numElements != faces->numElements)
      return "mesh channels share one capacity";
    if (!indexesWithin(faces, points->numElements)) return "preview triangles index its points";
    const ZUtils::MeshChannel* uvs = g.getChannel(1000);
    const ZUtils::MeshChannel* uvFaces = g.getChannel(2000);
    if (!uvs != !uvFaces) return "UVs come with their triangles";
    if (uvs && (uvs->numElements != points->numElements || uvFaces->numElements != faces->numElements ||
                !indexesWithin(uvFaces, uvs->numElements)))
      return "UV triangles index the UVs of one capacity";
  }
  if (const char* broken = brokenListPromise(g, 12, faces ? faces->numElements : 0, table)) return broken;
  if (const ZUtils::MeshChannel* records = g.getChannel(54)) {
    std::vector<NameGroup> groups;
    if (records->numElements != 1 || !parseNameGroups(records->data, records->elementSize, groups))
      return "the string records parse to their last byte";
  }
  const ZUtils::MeshChannel* strandPoints = g.getChannel(14);
  const ZUtils::MeshChannel* strands = g.getChannel(15);
  if (!strandPoints != !strands) return "strands come with their points";
  if (strands) {
    uint64_t sum = 0;
    for (uint32_t s = 0; s < strands->numElements; ++s) {
      if (intsOf(strands)[s] < 0) return "a strand count is never negative";
      sum += uint64_t(intsOf(strands)[s]);
    }
    if (sum != strandPoints->numElements) return "the strands hold exactly the points written";
  }
  if (const char* broken = brokenListPromise(g, 36, strands ? strands->numElements : 0, table)) return broken;
  const ZUtils::MeshChannel* particles = g.getChannel(30);
  const ZUtils::MeshChannel* values = g.getChannel(31);
  if (!particles != !values || (values && values->numElements != particles->numElements))
    return "one value a point";
  return brokenListPromise(g, 37, particles ? particles->numElements : 0, table);
}

}  // namespace alembicpreviewpromises
