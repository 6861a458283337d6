#pragma once
// What a sun light keeps of its sun and sky: whether they must be computed
// again and whether the sky changed since its last upload. It is made dirty
// and recomputed lazily; the sky computation itself comes with the sun and
// sky models.
#include "zvdx/materials/texture_handle.h"

namespace zvdx {

class SunLightState {
 public:
  // The sky texture made from this state goes; the sky must be uploaded again.
  void invalidateSky() {
    skyTexture.release();
    skyChanged = true;
  }

  TextureHandle skyTexture;
  bool dirty = true;
  bool skyChanged = false;
};

}  // namespace zvdx
