// libFuzzer target: the 3D mouse's device records as the daemon's client
// library hands them on, read and turned into camera motion. The input is
// a pivot and model extents (nine doubles) and then records of eight 32-bit
// words: kind, six axes, period. The reader answers motion only for a
// motion record with an axis off zero, with axes in [-1, 1] and a time in
// (0, 0.1] s; every camera it writes is finite with orthonormal axes, and a
// turn alone keeps the camera's distance to the pivot.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/navlib/navigation_3d.h"
#include "platform/navlib/navlib_connection.h"
#include "platform/navlib/navlib_motion.h"
#include "platform/navlib/spnav_records.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;
using navlib::Box;
using navlib::Matrix;
using navlib::Point;

// Records handed out one by one, as libspnav's connection does.
class Records final : public navlib::EventSource {
 public:
  Records(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool next(spnav_event& event) override {
    if (m_size - m_at < 32) return false;
    int32_t words[8];
    std::memcpy(words, m_data + m_at, sizeof words);
    m_at += 32;
    event = spnav_event{};
    event.type = words[0];
    if (event.type == SPNAV_EVENT_MOTION) {
      std::memcpy(&event.motion.x, words + 1, 6 * sizeof(int32_t));
      event.motion.period = uint32_t(words[7]);
    } else {
      // Whatever else the record carries, as the other kinds read it.
      std::memcpy(reinterpret_cast<char*>(&event) + sizeof(int), words + 1, 7 * sizeof(int32_t));
    }
    last = event;
    ++taken;
    return true;
  }
  spnav_event last{};
  int taken = 0;

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

class Camera final : public TDx::SpaceMouse::Navigation3D::CNavigation3D {
 public:
  Camera(const uint8_t* data, size_t size)
      : CNavigation3D([this, data, size](IAccessors& accessors) {
          return std::make_unique<navlib::Connection>(accessors, [this, data, size](const std::string&) {
            auto records = std::make_unique<Records>(data, size);
            source = records.get();
            return records;
          });
        }) {}
  Result getViewAffine(Matrix& m) const override {
    m = camera;
    return navlib::kOk;
  }
  Result setViewAffine(const Matrix& m) override {
    for (double v : m.m) expect(std::isfinite(v), "a written camera is finite");
    const double* rows[3] = {&m.m[0], &m.m[4], &m.m[8]};
    for (int i = 0; i < 3; ++i) {
      expect(std::abs(dot3(rows[i], rows[i]) - 1.0) < 1e-9, "the axes have unit length");
      expect(m.m[size_t(i * 4 + 3)] == 0.0, "axis rows end in 0");
      for (int j = i + 1; j < 3; ++j)
        expect(std::abs(dot3(rows[i], rows[j])) < 1e-9, "the axes are orthogonal");
    }
    expect(m.m[15] == 1.0, "the position row ends in 1");
    camera = m;
    ++writes;
    return navlib::kOk;
  }
  Result getPivotPosition(Point& p) const override {
    p = pivot;
    return navlib::kOk;
  }
  Result getModelExtents(Box& b) const override {
    b = extents;
    return navlib::kOk;
  }
  Matrix camera;
  Point pivot;
  Box extents;
  Records* source = nullptr;
  int writes = 0;
};

double distanceToPivot(const Camera& c) {
  const double d[3] = {c.camera.m[12] - c.pivot.x, c.camera.m[13] - c.pivot.y, c.camera.m[14] - c.pivot.z};
  return std::sqrt(dot3(d, d));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 9 * sizeof(double);
  if (size < kHeader) return 0;
  double header[9];
  std::memcpy(header, data, sizeof header);
  Camera nav(data + kHeader, size - kHeader);
  nav.camera.m[12] = 0.0;
  nav.camera.m[13] = -10.0;
  nav.pivot = {header[0], header[1], header[2]};
  nav.extents = {{header[3], header[4], header[5]}, {header[6], header[7], header[8]}};
  nav.enableNavigation(true);
  expect(nav.source != nullptr, "the connection opened its source");

  int motions = 0;
  for (int step = 0; step < 4096; ++step) {
    const int taken = nav.source->taken;
    const double distance = distanceToPivot(nav);
    const int writes = nav.writes;
    nav.connection().advance(1);
    if (nav.source->taken == taken) break;
    const spnav_event& record = nav.source->last;

    navlib::MotionAxes axes;
    axes.seconds = -1.0;
    const bool motion = navlib::readMotion(record, axes);
    const spnav_event_motion& m = record.motion;
    const bool still = m.x == 0 && m.y == 0 && m.z == 0 && m.rx == 0 && m.ry == 0 && m.rz == 0;
    expect(motion == (record.type == SPNAV_EVENT_MOTION && !still), "motion only for a moving motion record");
    if (!motion) {
      expect(axes.seconds == -1.0, "a refused record reads nothing");
      expect(nav.writes == writes, "a refused record moves nothing");
      continue;
    }
    ++motions;
    for (int i = 0; i < 3; ++i)
      expect(std::abs(axes.translation[i]) <= 1.0 && std::abs(axes.rotation[i]) <= 1.0,
             "axes within full deflection");
    expect(axes.seconds > 0.0 && axes.seconds <= 0.1, "a time of at most 100 ms");
    expect(nav.writes <= writes + 1, "one record, one camera at most");
    const bool turnOnly = m.x == 0 && m.y == 0 && m.z == 0;
    if (turnOnly && nav.writes == writes + 1 && std::isfinite(distance) && distance < 1e100)
      expect(std::abs(distanceToPivot(nav) - distance) <= 1e-9 * std::max(1.0, distance),
             "a turn keeps the distance to the pivot");
  }
  expect(nav.writes <= motions, "no camera without a motion");
  return 0;
}
