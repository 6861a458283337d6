#pragma once
// What holders of a material index in this layer (a displaced mesh's
// displacement material) need of the material manager above: raising and
// lowering the index's use count.
#include <cstdint>

namespace zvdx {

class MaterialUseCounts {
 public:
  virtual ~MaterialUseCounts() = default;
  // delta +1 when a holder takes the index, -1 when it lets it go; the
  // invalid index and indices without a record are ignored.
  virtual void addMaterialUse(int32_t index, int32_t delta) = 0;
};

}  // namespace zvdx
