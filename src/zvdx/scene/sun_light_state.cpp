#include "zvdx/scene/sun_light_state.h"

namespace zvdx {

// Until the sun and sky models compute a sun, its record keeps the reset
// values the builder wrote.
void fillSunLightRecord(Scene&, LightEx&, HLSLLightData&) {}

}  // namespace zvdx
