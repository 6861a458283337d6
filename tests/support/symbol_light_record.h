#pragma once
// A light record as the overlay's light symbols read it: its type, an
// unrotated frame at `at` and the object id the picking target reports.
#include <cstdint>

#include "utils/core/vector.h"
#include "zvdx/kernels/records/hlsl_light_data.h"

namespace testsupport {

inline zvdx::HLSLLightData symbolLightRecord(uint32_t type, const ZUtils::Vector& at, int32_t uid) {
  zvdx::HLSLLightData r{};
  r.typeAndFlags = type;
  r.tmX[0] = r.tmY[1] = r.tmZ[2] = 1.0f;
  r.pos[0] = at.x;
  r.pos[1] = at.y;
  r.pos[2] = at.z;
  r.uid = uid;
  return r;
}

}  // namespace testsupport
