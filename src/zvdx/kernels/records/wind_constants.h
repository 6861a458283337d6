#pragma once
// Root constants of one wind animation: twelve 32-bit values at b0 in
// register space 10, in the order the host sets them; and the words of the
// geometry's constant record (the constant-buffer view at b1) the kernel reads.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct WindConstants {
  float wind[4];         // sin a, vertical component, cos a, strength
  float largeOffset[2];  // where the object samples the gust noise, with its own phase, in [0, 1)
  float smallOffset[2];  // origin of the small-scale noise, in [0, 1)
  float smallTiling;     // small-scale noise repeats across the object's horizontal extent (1.5)
  float time;            // seconds of accumulated animation time
  float amplitude;       // sway per unit of strength, as a fraction of the object's height (1.0)
  uint32_t flags;        // kWindHeightWeighted
};

// Bend weight grows with the square of the height above the object's base.
inline constexpr uint32_t kWindHeightWeighted = 1;

static_assert(sizeof(WindConstants) == 48);
static_assert(offsetof(WindConstants, largeOffset) == 16);
static_assert(offsetof(WindConstants, smallTiling) == 32);
static_assert(offsetof(WindConstants, flags) == 44);

// Word indices into the geometry's 240-byte constant record.
struct WindGeometryWords {
  static constexpr uint32_t kBoundsMin = 0;  // floats 0 to 2
  static constexpr uint32_t kBoundsMax = 4;  // floats 4 to 6
  static constexpr uint32_t kVertexStride = 9;
  static constexpr uint32_t kDeformationCount = 22;
  static constexpr uint32_t kWeightUVSet = 23;  // UV set whose u is the bend weight; outside 0..7: none
  static constexpr uint32_t kPhaseUVSet = 24;   // UV set whose u shifts the flutter phase; outside 0..7: none
  static constexpr uint32_t kRecordBytes = 240;
};

}  // namespace zvdx
