#pragma once
// The mesh every pass of the chain draws, and the two steps each pass takes
// with it: its root constants and one draw of the quad.
#include <cstdint>
#include <cstring>

#include "zvdx/device/raster_mesh.h"
#include "zvdx/device/raster_pass.h"

namespace zvdx {

// Two triangles covering clip space, texture coordinate (0, 0) at the top left.
void makeFullScreenQuad(RasterMesh& mesh);

// A constants record as the pass's root constants, one word each.
template <class T>
void setRootConstants(RasterPass& pass, const T& constants) {
  static_assert(sizeof(T) % 4 == 0);
  pass.rootConstants.setCount(int32_t(sizeof(T) / 4), true);
  std::memcpy(pass.rootConstants.items, &constants, sizeof(T));
}

// One draw of the full-screen quad's six vertices.
inline void drawFullScreenQuad(RasterPass& pass) {
  RasterDrawList items;
  items.append({6, 0, 0, 0, 0});
  pass.draw(items);
}

}  // namespace zvdx
