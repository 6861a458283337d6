#pragma once
// The deferred shadow rays of one intersection, one query per light that
// may be sampled there: buffer A (64 bytes) and its companion B (20 bytes).
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct HLSLShadowRayQuery {
  float origin[3];
  float direction[3];
  float unshadowedRadiance[3];
  float psfContribution[3];
  uint32_t lightIdxAndFlags;
  float tmin;
  float tmax;
  uint32_t pathIdx;
};
static_assert(sizeof(HLSLShadowRayQuery) == 64);
static_assert(offsetof(HLSLShadowRayQuery, direction) == 12);
static_assert(offsetof(HLSLShadowRayQuery, unshadowedRadiance) == 24);
static_assert(offsetof(HLSLShadowRayQuery, psfContribution) == 36);
static_assert(offsetof(HLSLShadowRayQuery, lightIdxAndFlags) == 48);
static_assert(offsetof(HLSLShadowRayQuery, tmin) == 52);
static_assert(offsetof(HLSLShadowRayQuery, tmax) == 56);
static_assert(offsetof(HLSLShadowRayQuery, pathIdx) == 60);

struct HLSLShadowRayQueryExt {
  float reflectionUnshadowedRadiance[3];
  uint32_t triLightIdx;
  uint32_t hairStrandIdx;
};
static_assert(sizeof(HLSLShadowRayQueryExt) == 20);
static_assert(offsetof(HLSLShadowRayQueryExt, triLightIdx) == 12);
static_assert(offsetof(HLSLShadowRayQueryExt, hairStrandIdx) == 16);

}  // namespace zvdx
