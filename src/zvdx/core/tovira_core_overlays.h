#pragma once
// The composition guides of a frame, drawn by the core after the raster
// gizmos and before the output pass.
#include <cstdint>

#include "zvdx/device/texture.h"
#include "zvdx/post/post_process_display_options.h"

namespace zvdx {

class GridOverlay;

// When the grid is enabled and the raster overlay exists, copies the line
// width and colour into the display options and draws the current guide
// into the overlay, clearing it first unless the gizmos drew in this frame.
// Answers the overlay the output pass blends (null when nothing was drawn).
Texture* drawFrameGuides(GridOverlay& grid, PostProcessDisplayOptions& displayOptions, uint32_t lineWidth,
                         const float colour[3], Texture* rasterGizmos, bool gizmosDrawn);

}  // namespace zvdx
