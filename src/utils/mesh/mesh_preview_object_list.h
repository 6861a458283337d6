#pragma once
// The object list of a preview geometry (its channels 12, 36 and 37): which
// range of the preview's elements (triangles, strands or points) belongs to
// which object, with the totals the list was built from.
#include <cstddef>
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/table.h"

namespace ZUtils {

struct MeshPreviewObject {
  int32_t id = 0;
  CharString name;
  int32_t vertexTotal = 0;
  int32_t elementTotal = 0;
  int32_t firstElement = 0;
  int32_t elementEnd = 0;
  int32_t firstVoxel = 0;
  int32_t voxelEnd = 0;
  // Kept in memory only; the serialised form has no place for them.
  uint8_t flags[3] = {0, 0, 1};
};

class MeshPreviewObjectList {
 public:
  // Names in the serialised form keep at most this many bytes.
  static constexpr size_t kMaxNameLength = 1024;

  // Without a buffer, the size of the serialised form; with one, writes it.
  size_t write(void* buffer) const;

  Table<MeshPreviewObject> objects;
  uint32_t vertexTotal = 0;
  uint32_t elementTotal = 0;
};

}  // namespace ZUtils
