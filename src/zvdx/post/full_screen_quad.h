#pragma once
// The mesh every pass of the chain draws, and the two steps each pass takes
// with it: its root constants and one draw of the quad.
#include <cstdint>
#include <cstring>

#include "zvdx/device/gizmo_meshes.h"
#include "zvdx/device/raster_mesh.h"
#include "zvdx/device/raster_pass.h"

namespace zvdx {

// The quad with its buffers released first; the chain draws it whole.
inline void makeFullScreenQuad(RasterMesh& mesh) {
  mesh.release();
  RasterDrawList table;
  makeFullScreenQuad(mesh, table);
}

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
