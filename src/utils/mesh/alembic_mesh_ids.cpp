/*
 * Derives ids for materials and triangles from face-set names and polygon vertex counts. Both
 * polygon functions share one rule: n > 2 vertices give n - 2 triangles and a smaller polygon
 * gives none, so their outputs agree on triangle numbers. Material ids take one pass over the
 * names and then a possible shift, which can be decided only once every name has been read.
 */
#include "utils/mesh/alembic_mesh_ids.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/mesh/alembic_archive_info.h"
#include "utils/mesh/alembic_voxel.h"

namespace ZUtils {

namespace {

size_t prefixLength(const std::string& name, const char* prefix) {
  const size_t n = prefix ? std::strlen(prefix) : 0;
  return n > 0 && name.compare(0, n, prefix) == 0 ? n : 0;
}

}  // namespace

CharString alembicObjectName(const AlembicVoxel& voxel, bool full) {
  if (!voxel.objectEntry) return CharString("");
  return full ? voxel.objectEntry->fullName : voxel.objectEntry->name;
}

void faceSetMaterialIds(AlembicVoxel& voxel, std::vector<int32_t>& out) {
  const int count = voxel.getFaceSetCount();
  out.assign(size_t(std::max(count, 0)), 0);
  std::vector<bool> marked(out.size(), false);
  bool anyZero = false, anyMarked = false;
  const char* fullPath = voxel.objectEntry ? voxel.objectEntry->fullName.ptr() : nullptr;
  const char* shortName = voxel.objectEntry ? voxel.objectEntry->name.ptr() : nullptr;
  for (int i = 0; i < count; ++i) {
    const CharString setName = voxel.getFaceSetName(i);
    const std::string s = setName.ptr() ? setName.ptr() : "";
    // The object's name is skipped so that its own digits stay out of the id: for object "box1",
    // set "box13" gives 3, not 13.
    size_t prefix = prefixLength(s, fullPath);
    if (prefix == 0) prefix = prefixLength(s, shortName);
    size_t digits = s.size();
    while (digits > prefix && std::isdigit(static_cast<unsigned char>(s[digits - 1]))) --digits;
    if (digits == s.size()) {
      out[size_t(i)] = voxel.materialBase + i;
      continue;
    }
    const long value = std::strtol(s.c_str() + digits, nullptr, 10);
    out[size_t(i)] = value > INT32_MAX ? INT32_MAX : int32_t(value);
    const bool textBetween = digits > prefix && s.find("Max_MaterialID_") == std::string::npos;
    const bool leadingZero = s.size() - digits > 1 && s[digits] == '0';
    marked[size_t(i)] = textBetween || leadingZero;
    anyMarked = anyMarked || marked[size_t(i)];
    anyZero = anyZero || out[size_t(i)] == 0;
  }
  // Marked names are shifted only when no parsed id is zero: "mat1", "mat2" become 0, 1, while
  // "mat0", "mat1" stay as they are. Sets without digits are never marked and keep their number.
  if (!anyZero && anyMarked)
    for (size_t i = 0; i < out.size(); ++i)
      if (marked[i]) --out[i];
}

// Counts 4, 3, 2, 5 give 0, 2, -1, 3.
void firstTriangleOfPolygon(const int32_t* faceCounts, size_t faceCount, std::vector<int32_t>& out) {
  out.assign(faceCount, -1);
  int64_t next = 0;
  // Damaged counts can claim more triangles than an int32 numbers: the
  // polygons past that have no first triangle.
  for (size_t f = 0; f < faceCount && next <= INT32_MAX; ++f) {
    if (faceCounts[f] <= 2) continue;
    out[f] = int32_t(next);
    next += faceCounts[f] - 2;
  }
}

bool triangleValueIndices(const int32_t* faceCounts, size_t faceCount, const uint32_t* indices,
                          size_t indexCount, std::vector<int32_t>& out) {
  out.clear();
  if (indices && indexCount < faceCount) return false;
  for (size_t f = 0; f < faceCount; ++f) {
    if (faceCounts[f] <= 2) continue;
    // The index is taken by polygon number, so skipped polygons still use up their entry: counts
    // 4, 2, 3 with indices 7, 8, 9 give 7, 7, 9.
    const int32_t value = indices ? int32_t(indices[f]) : int32_t(f);
    out.insert(out.end(), size_t(faceCounts[f] - 2), value);
  }
  return true;
}

CharString faceSetChannelName(const CharString& faceSetName) {
  return CharString((std::string("set:") + (faceSetName.ptr() ? faceSetName.ptr() : "")).c_str());
}

}  // namespace ZUtils
