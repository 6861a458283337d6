#pragma once
// The lattices of UV-grid scattering: regular, running and hexagonal point
// sequences in a target's texture space, each startable at any point number.
#include <cstdint>
#include <memory>

#include "platform/ostrel/math_types.h"
#include "scatter/config/scatter_api.h"

namespace Ostrel::Scatter {

inline constexpr int32_t kRegularPattern = 5, kRunningPattern = 6, kHexagonalPattern = 7;

class OSTREL_SCATTER_API PatternIterator {
 public:
  virtual ~PatternIterator();
  // The next lattice point, or (+inf, +inf) once the lattice is exhausted.
  virtual Vector2 next() = 0;

 protected:
  PatternIterator(const Vector2& end, const Vector2& step);
  // One step along the row; false where the row ends.
  bool stepAlongRow();
  // Moves to the next row; false (and done) past the last.
  bool newRow();
  Vector2 m_step, m_origin, m_end, m_current, m_tolerance;
  bool m_done = false;
};

// The iterator whose first next() returns lattice point number `first`;
// another pattern stops.
OSTREL_SCATTER_API std::unique_ptr<PatternIterator> createPatternIterator(int32_t pattern, const Vector2& end,
                                                                          const Vector2& step, int32_t first);
// The lattice's far corner for a UV extent; another pattern stops.
OSTREL_SCATTER_API Vector2 snapPatternEnd(int32_t pattern, const Vector2& step, const Vector2& extent);

}  // namespace Ostrel::Scatter
