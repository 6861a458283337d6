#pragma once
// The per-object string records of a preview geometry (its channel 54): for
// each object its material paths and its string parameters with their values.
#include <cstddef>

#include "utils/core/char_string.h"
#include "utils/core/table.h"

namespace ZUtils {

struct MeshPreviewStringParam {
  CharString name;
  Table<CharString> values;
};

struct MeshPreviewStringRecord {
  Table<CharString> strings;
  Table<MeshPreviewStringParam> params;
};

class MeshPreviewStringRecords {
 public:
  // Without a buffer, the size of the serialised form; with one, writes it.
  // Strings are written whole.
  size_t write(void* buffer) const;

  Table<MeshPreviewStringRecord> records;
};

}  // namespace ZUtils
