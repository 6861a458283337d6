#include "zvdx/scene/sun_sky.h"

namespace zvdx {

// Until the sky models land the sky is black and the sun has no colour.
void SunSky::update(const SunSkyParams& p) { params = p; }
ZUtils::Color SunSky::skyRadiance(const ZUtils::Vector&, int) const { return {}; }
ZUtils::Color SunSky::groundRadiance() const { return {}; }
void fillSkyBakeConstants(const SunSky&, SkyBakeConstants&) {}

}  // namespace zvdx
