// One object of an imported model's flattened node tree, kept in the loaded
// asset so that a second import of the same file places without reading.
#pragma once

#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/transform.h"

namespace zvdx {

class BLASWrapper;

struct ImportNodeRecord {
  ZUtils::Transform transform;  // world placement, the load's base transform applied
  const void* animatedTransform = nullptr;
  int32_t animatedTransformCount = 0;
  ZUtils::CharString name;
  int32_t parent = -1;            // index in the same table; -1 for a top-level record
  BLASWrapper* blas = nullptr;    // null for a group
  int32_t material = 0x7FFFFFFF;  // direct material id (~BRDF position), 0x7FFFFFFF none
};

}  // namespace zvdx
