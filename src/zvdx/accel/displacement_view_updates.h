#pragma once
// View-dependent displacement on the top-level side: the axis and UVW scales
// an instance hands its BLAS's displacement, the nearest-instance distance
// that drives the tessellation rates, and the renderer's tessellation switch
// applied to every BLAS. The GPU scene re-tessellates the BLASes entered in
// its update set.
#include <cstdint>
#include <functional>

#include "utils/core/hash_map.h"
#include "utils/core/transform.h"

namespace zvdx {

class BLASWrapper;
class TLASWrapper;
class DisplacementTessellation;
struct InstanceParams;

using DisplacementUpdateSet = ZUtils::HashMap<BLASWrapper*, uint8_t>;
// The displacement state kept for a BLAS, or null.
using DisplacementLookup = std::function<DisplacementTessellation*(BLASWrapper*)>;

// The scales of the transform's columns after orthonormalising them in
// order, the third negative for a mirroring transform; false (and `out`
// untouched) when a column is degenerate.
bool instanceAxisScales(const ZUtils::Transform& transform, float out[3]);

// Hands an instance placed on (or moved to) a tessellated BLAS its axis
// scales and UVW scale pair; `previous` is the BLAS it left, if any.
void adaptDisplacementToInstance(DisplacementTessellation& target, const DisplacementTessellation* previous,
                                 const ZUtils::Transform* transform, const InstanceParams* params);

// For every BLAS whose first geometry is tessellated: the nearest instance
// to the camera (its position is the camera transform's offset), the
// geometries' rates at that distance, and the BLAS entered in `updates`
// when a rate changed or variable tessellation is on.
void collectDisplacementUpdates(TLASWrapper& tlas, const DisplacementLookup& displacementOf,
                                const ZUtils::Transform& camera, float viewAngleRadians,
                                DisplacementUpdateSet& updates);

// Applies the renderer's switch and level to every BLAS; false, changing
// nothing, when both equal the current ones.
bool setDisplacementTessellation(TLASWrapper& tlas, bool variable, int32_t level,
                                 DisplacementUpdateSet& updates);

}  // namespace zvdx
