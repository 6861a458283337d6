#include "zvdx/core/tovira_core_overlays.h"

#include "zvdx/overlay/grid_overlay.h"

namespace zvdx {

Texture* drawFrameGuides(GridOverlay& grid, PostProcessDisplayOptions& displayOptions, uint32_t lineWidth,
                         const float colour[3], Texture* rasterGizmos, bool gizmosDrawn) {
  Texture* shown = gizmosDrawn ? rasterGizmos : nullptr;
  if (!grid.enabled || !rasterGizmos || !rasterGizmos->resource) return shown;
  displayOptions.gridLineWidth = lineWidth;
  for (int c = 0; c < 3; ++c) displayOptions.gridColor[c] = colour[c];
  // Gizmos drawn in this frame already cleared the target; otherwise it
  // still holds an earlier frame's gizmos.
  grid.draw(*rasterGizmos, !gizmosDrawn);
  return rasterGizmos;
}

}  // namespace zvdx
