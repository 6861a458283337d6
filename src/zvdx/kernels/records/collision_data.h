#pragma once
// Collision-probe record of constant buffer b48: 112 bytes whose fields the
// walk navigation defines; the scene only uploads it.
#include <cstdint>

namespace zvdx {

struct CollisionData {
  uint32_t words[28];
};

static_assert(sizeof(CollisionData) == 112);

}  // namespace zvdx
