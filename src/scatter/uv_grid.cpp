/*
 * Walks three point lattices over a UV rectangle row by row and can start at any point number.
 * Each constructor sets the state that next() would have left after the previous point, so that
 * splitting a lattice among callers gives the same points as one walk. snapPatternEnd chooses the
 * far corner that the iterators' row counts rely on. Once a new row would pass the end, the
 * iterator stays done and keeps returning infinity.
 */
#include "scatter/uv_grid.h"

#include <cmath>
#include <limits>

#include "platform/ostrel/ostrel_lib.h"

namespace Ostrel::Scatter {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const Vector2 kExhausted(kInf, kInf);

int64_t roundedCount(float x) { return int64_t(std::trunc(std::roundf(x))); }

class RegularGridIterator final : public PatternIterator {
 public:
  RegularGridIterator(const Vector2& end, const Vector2& step, int32_t first) : PatternIterator(end, step) {
    // One step before the origin, since next() moves first. With 4 columns, first = 5 gives row 1
    // and x one step on, at the origin; next() then returns column 1.
    m_current = Vector2(m_origin.x - m_step.x, m_origin.y);
    if (first <= 0) return;
    const int64_t columns = roundedCount((m_end.x - m_origin.x) / m_step.x) + 1;
    m_current.y += float(first / columns) * m_step.y;
    m_current.x += float(first % columns) * m_step.x;
    m_done = m_current.y > m_end.y;
  }
  Vector2 next() override {
    if (m_done) return kExhausted;
    if (stepAlongRow()) return m_current;
    if (!newRow()) return kExhausted;
    m_current.x = m_origin.x;
    return m_current;
  }
};

class RunningGridIterator final : public PatternIterator {
 public:
  RunningGridIterator(const Vector2& end, const Vector2& step, int32_t first)
      : PatternIterator(end, step), m_rowBStart(m_origin.x + 0.5f * m_step.x) {
    m_current = Vector2(m_origin.x - m_step.x, m_origin.y);
    if (first <= 0) return;
    // h and f are the last column indices of the plain and the half-shifted row. An end of 3.501
    // at step 1 gives 3 and 3, so a pair of rows holds 8 points. The 0.33 keeps the slack in the
    // end from rounding up to an extra column.
    const int64_t h = roundedCount((m_end.x - m_origin.x - 0.33f * m_step.x) / m_step.x);
    const int64_t f = roundedCount((m_end.x - m_rowBStart - 0.33f * m_step.x) / m_step.x);
    const int64_t pair = h + f + 2;
    m_current.y += 2 * float(first / pair) * m_step.y;
    const int64_t r = first % pair;
    // r = h + 1 still belongs to the first row: it stands on that row's last point, and next()
    // moves on to the shifted row.
    if (r <= h + 1) {
      m_current.x = float(r - 1) * m_step.x + m_origin.x;
      m_rowA = true;
    } else {
      m_current.y += m_step.y;
      m_current.x = float(r - h - 2) * m_step.x + m_rowBStart;
      m_rowA = false;
    }
    m_done = m_current.y > m_end.y + m_tolerance.y;
  }
  Vector2 next() override {
    if (m_done) return kExhausted;
    if (stepAlongRow()) return m_current;
    if (!newRow()) return kExhausted;
    m_current.x = m_rowA ? m_rowBStart : m_origin.x;
    m_rowA = !m_rowA;
    return m_current;
  }

 private:
  bool m_rowA = true;
  float m_rowBStart;
};

// Leaves out every third point of a running lattice, which opens the hexagons. At step 1 one row
// has 0.5, 1.5, 3.5, 4.5 and the other 0, 2, 3, 5. A stride of 3 means the next move crosses a gap
// and covers two steps; a stride of 1 covers one.
class HexagonalIterator final : public PatternIterator {
 public:
  HexagonalIterator(const Vector2& end, const Vector2& step, int32_t first) : PatternIterator(end, step) {
    m_current = Vector2(m_origin.x - 1.5f * m_step.x, m_origin.y);
    if (first <= 0) return;
    const int64_t nB = roundedCount((m_end.x - m_origin.x - 0.33f * m_step.x) / m_step.x);
    const int64_t nA = roundedCount((m_end.x - m_origin.x - 0.5f * m_step.x - 0.33f * m_step.x) / m_step.x);
    // Counts the points left in each row: with last column 5, columns 0, 1, 3, 4 give 4 and
    // columns 0, 2, 3, 5 give 4.
    const int64_t cA = 2 * (nA / 3) + 1 + (nA % 3 >= 1 ? 1 : 0);
    const int64_t cB = 2 * (nB / 3) + 1 + (nB % 3 >= 2 ? 1 : 0);
    m_current.y += 2 * float(first / (cA + cB)) * m_step.y;
    const int64_t r = first % (cA + cB);
    if (r <= cA) {
      m_current.x = m_origin.x + 0.5f * m_step.x + 3 * float(r / 2) * m_step.x;
      m_rowParity = true;
      if (r % 2 == 0) {
        m_current.x -= 2 * m_step.x;
        m_stride = 3;
      } else {
        m_stride = 1;
      }
    } else {
      const int64_t rb = r - cA;
      m_current.y += m_step.y;
      m_current.x = m_origin.x + 3 * float(rb / 2) * m_step.x;
      m_rowParity = false;
      if (rb % 2 == 0) {
        m_current.x -= m_step.x;
        m_stride = 1;
      } else {
        m_stride = 3;
      }
    }
    m_done = m_current.y > m_end.y + m_tolerance.y;
  }
  Vector2 next() override {
    if (m_done) return kExhausted;
    const float candidate = m_current.x + (m_stride == 3 ? 2 : 1) * m_step.x;
    if (candidate > m_end.x + m_tolerance.x) {
      if (!newRow()) return kExhausted;
      if (m_rowParity) {
        m_current.x = m_origin.x;
        m_stride = 3;
        m_rowParity = false;
      } else {
        m_current.x = m_origin.x + 0.5f * m_step.x;
        m_stride = 1;
        m_rowParity = true;
      }
      return m_current;
    }
    m_current.x = candidate;
    m_stride = m_stride == 3 ? 1 : 3;
    return m_current;
  }

 private:
  bool m_rowParity = true;
  int m_stride = 3;
};

// The far row of a running or hexagonal lattice: its index is odd, so the
// rows count even.
float evenRowsEnd(const Vector2& s, const Vector2& e) {
  int64_t rows = int64_t(std::trunc(e.y / s.y));
  if (rows % 2 == 0) rows += 1;
  return float(rows) * s.y + 1e-6f;
}

}  // namespace

PatternIterator::PatternIterator(const Vector2& end, const Vector2& step)
    : m_step(step), m_origin(0, 0), m_end(end), m_current(0, 0), m_tolerance(step * 0.05f) {}

PatternIterator::~PatternIterator() = default;

bool PatternIterator::stepAlongRow() {
  const float a = m_current.x + m_step.x;
  if (!(a <= m_end.x + m_tolerance.x)) return false;
  m_current.x = a;
  return true;
}

// Leaves x alone; the caller must set it to the new row's start.
bool PatternIterator::newRow() {
  if (m_current.y + m_step.y > m_end.y + m_tolerance.y) {
    m_done = true;
    return false;
  }
  m_current.y += m_step.y;
  return true;
}

std::unique_ptr<PatternIterator> createPatternIterator(int32_t pattern, const Vector2& end,
                                                       const Vector2& step, int32_t first) {
  switch (pattern) {
    case kRegularPattern:
      return std::make_unique<RegularGridIterator>(end, step, first);
    case kRunningPattern:
      return std::make_unique<RunningGridIterator>(end, step, first);
    case kHexagonalPattern:
      return std::make_unique<HexagonalIterator>(end, step, first);
    default:
      Ostrel::Detail::throwStopException("ScatterCore/MeshScatter", 145);
  }
}

Vector2 snapPatternEnd(int32_t pattern, const Vector2& s, const Vector2& e) {
  switch (pattern) {
    case kRegularPattern:
      return Vector2(std::floor(e.x / s.x) * s.x + 1e-6f, std::floor(e.y / s.y) * s.y + 1e-6f);
    case kRunningPattern:
      return Vector2(std::trunc(e.x / s.x) * s.x + 0.501f * s.x, evenRowsEnd(s, e));
    case kHexagonalPattern: {
      // Both rows end on a column that is 2 modulo 3, and the farther one wins: 5 steps give
      // max(5.5, 5) = 5.5.
      const int64_t a = int64_t(std::trunc((e.x - 0.5f * s.x) / s.x)), b = int64_t(std::trunc(e.x / s.x));
      const float x = std::max((float(3 * (a / 3) + 2) + 0.5f) * s.x, float(3 * (b / 3) + 2) * s.x);
      return Vector2(1e-6f + x, evenRowsEnd(s, e));
    }
    default:
      Ostrel::Detail::throwStopException("ScatterCore/MeshScatter", 1001);
  }
}

}  // namespace Ostrel::Scatter
