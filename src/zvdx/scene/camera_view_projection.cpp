/*
 * Tests a world point against the camera's view: the projection kind picks the orthographic or
 * perspective routine, and both its results must hold.
 */
#include "zvdx/scene/camera_constants.h"
#include "zvdx/scene/camera_params.h"

namespace zvdx {

bool CameraParams::projectToView(const ZUtils::Vector& point, float& pixelX, float& pixelY) const {
  bool inside = false;
  const bool visible = isOrthographic() ? projectOrthographic(*this, point, pixelX, pixelY, inside)
                                        : projectPerspective(*this, point, pixelX, pixelY, inside);
  return visible && inside;
}

}  // namespace zvdx
