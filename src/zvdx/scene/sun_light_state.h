#pragma once
// What a sun light keeps of its sun and sky: the parameter block of the
// spectral sun and sky with the computed sky, the sun's frame, placement and
// colour for its GPU light record, and whether they must be computed again
// or the sky uploaded again. It is made dirty and recomputed lazily.
#include <cstdint>

#include "utils/core/color.h"
#include "utils/core/transform.h"
#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/scene/sun_sky.h"

namespace zvdx {

class HueCorrection;
class LightEx;
class Scene;

class SunLightState {
 public:
  SunLightState() = default;
  ~SunLightState();
  SunLightState(const SunLightState&) = delete;
  SunLightState& operator=(const SunLightState&) = delete;

  // Recomputes everything from the light's placement and sun properties when
  // dirty. `unitsScale` is the scene's photometric scale, `colorSpace` its
  // "rgb_color_space", `zUp` whether its units entry has Z up.
  void update(LightEx& light, const HueCorrection& correction, float unitsScale, int32_t colorSpace, bool zUp);

  // The sky texture made from this state goes; the sky must be uploaded again.
  void invalidateSky() {
    skyTexture.release();
    skyChanged = true;
  }

  SunSkyParams params;
  SunSky* sky = nullptr;  // owned; made by the first update
  float tangent[4] = {1, 0, 0, 0};
  float bitangent[4] = {0, 1, 0, 0};
  float direction[4] = {0, 0, 1, 0};  // the sun direction the sky uses
  TextureHandle skyTexture;
  ZUtils::Transform transform;  // the placement after the sun-position mode
  ZUtils::Color sunColor;       // the sun radiance through the environment's colour correction
  bool dirty = true;
  bool skyChanged = false;
};

// The sun's own fields of its GPU light record (radiance, disc size, frame,
// colour, horizon blend and placement), after bringing the light's sun state
// up to date with the scene's photometric scale, colour space and up axis.
// The record builder calls it for type-10 lights on a reset record.
void fillSunLightRecord(Scene& scene, LightEx& light, HLSLLightData& record);
// The sun's placement after its sun-position settings, computed anew; the
// light's own placement when it belongs to no scene.
ZUtils::Transform currentSunTransform(LightEx& light);

}  // namespace zvdx
