#pragma once
// What a sun light keeps of its sun and sky: whether they must be computed
// again and whether the sky changed since its last upload. It is made dirty
// and recomputed lazily; the sky computation itself comes with the sun and
// sky models.
#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/materials/texture_handle.h"

namespace zvdx {

class LightEx;
class Scene;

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

// The sun's own fields of its GPU light record (radiance, disc size, frame,
// colour, horizon blend and placement), after bringing the light's sun state
// up to date with the scene's photometric scale, colour space and up axis.
// The record builder calls it for type-10 lights on a reset record.
void fillSunLightRecord(Scene& scene, LightEx& light, HLSLLightData& record);

}  // namespace zvdx
