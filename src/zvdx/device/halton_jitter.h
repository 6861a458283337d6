#pragma once
// The sub-pixel jitter of a pass, shared by the per-frame data and the DLSS
// inputs, which must agree on it.

namespace zvdx {

// Sub-pixel jitter of a pass from the Halton sequence in bases 2 and 3,
// repeating every 128 passes; indices of 0 or below give (-0.5, -0.5).
// negate gives the opposite offsets.
float* haltonJitter(float out[2], int index, bool negate);

}  // namespace zvdx
