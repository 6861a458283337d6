#pragma once
// The spatial-importance grid of the resampled direct light (docs/kernels.md,
// "Resampled direct light"): cells around the frame's centre (an onion of
// shells, or a box of cubes), each with a run of light slots that the grid
// pass fills with lights chosen for what they could give the cell. Camera
// hits inside a cell draw their candidates from its slots.
#include <cstdint>
#include <span>

#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/records/light_presampling_entry.h"
#include "zvdx/kernels/records/light_resampling_params.h"

namespace zvdx::kernels {

// The first slot in the presampling buffer: after the local and the environment tiles.
uint64_t regirFirstSlot(const LightResamplingRuntimeParams& p);

// Cells of the record's layout; 0 when it has none.
int32_t regirCellCount(const LightResamplingRuntimeParams& p);

// The cell that holds `position`; -1 outside every cell.
int32_t regirCellAt(const LightResamplingRuntimeParams& p, PtVec3 position);

// A cell's middle and the radius of a ball about it that holds the cell.
struct RegirCellPlace {
  PtVec3 centre;
  float radius = 0.0f;
};
bool regirCellPlace(const LightResamplingRuntimeParams& p, int32_t cell, RegirCellPlace& out);

// What the slots are chosen from: the light PDF texture's weights (records,
// then emissive triangles), each with a place. Distant records have none.
class RegirLightSource {
 public:
  virtual ~RegirLightSource() = default;
  virtual uint32_t count() const = 0;
  virtual float weight(uint32_t light) const = 0;
  virtual double totalWeight() const = 0;
  // A light in proportion to its weight by the uniform number u; false when none has weight.
  virtual bool draw(double u, uint32_t& light) const = 0;
  // False for a light without a place (a distant one).
  virtual bool position(uint32_t light, PtVec3& out) const = 0;
};

// Fills one cell's slots. The target is a light's weight over its squared
// distance from the cell (no nearer than the cell's radius). Each slot keeps
// one of `buildSamples` lights drawn from the source, chosen in proportion
// to the target over the source, and holds the inverse of its unbiased
// contribution weight as its probability, so that a camera hit may weigh it
// like a light drawn with that probability. With no more lights than the
// cell's draws, a slot takes its light from the target itself, with the
// target's probability. `frame` seeds the numbers; a new frame draws anew.
void fillRegirCell(const RegirLightSource& source, const RegirCellPlace& place, int32_t buildSamples, uint32_t frame,
                   uint32_t firstSlot, std::span<LightPresamplingEntry> slots);

}  // namespace zvdx::kernels
