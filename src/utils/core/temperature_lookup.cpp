/*
 * Estimates the temperature whose blackbody colour lies nearest to a given colour. build fills a
 * table with one RGB triple per kelvin for one colour space, and findTemperature searches it by
 * narrowing an interval. Without a table the search computes each candidate for the current
 * colorSpace instead.
 */
#include "utils/core/temperature_lookup.h"

#include <cmath>

#include "utils/core/color_space.h"

namespace ZUtils {

TemperatureLookup::~TemperatureLookup() { delete[] table; }

void TemperatureLookup::build(int space) {
  if (table && colorSpace == space) return;
  colorSpace = space;
  if (!table) table = new float[kEntries * 3];
  for (int i = 0; i < kEntries; ++i) {
    const Color c = blackbodyColor(float(kFirstKelvin + i), space);
    table[3 * i + 0] = c.r;
    table[3 * i + 1] = c.g;
    table[3 * i + 2] = c.b;
  }
}

Color TemperatureLookup::findTemperature(const Color& color, float* kelvin) const {
  const float mean = (color.r + color.g + color.b) / 3.0f;
  Color target;
  // Dividing by the mean removes brightness from the comparison. Black has mean 0 and passes the
  // test as 0 >= 0, so it gives 0 instead of dividing by zero.
  for (int i = 0; i < 3; ++i)
    target[i] = std::fabs(color[i]) >= 1e18f * std::fabs(mean) ? 0.0f : color[i] / mean;

  double lo = kFirstKelvin, hi = kFirstKelvin + kEntries;
  // Each round keeps the best of 11 parts, so four rounds narrow the interval 14641 times.
  for (int round = 0; round < 4 && int(lo) != int(hi); ++round) {
    const double step = (hi - lo) / 11.0;
    int best = 5;
    float bestDist = 1e18f;
    for (int part = 0; part < 11; ++part) {
      const double t = lo + (part + 0.5) * step;
      const int entry =
          t < kFirstKelvin ? 0 : (t >= kFirstKelvin + kEntries ? kEntries - 1 : int(t) - kFirstKelvin);
      Color c;
      if (table) {
        c = Color(table[3 * entry], table[3 * entry + 1], table[3 * entry + 2]);
      } else {
        // Not built: answer the same without writing shared state.
        c = blackbodyColor(float(kFirstKelvin + entry), colorSpace);
      }
      const Color d = c - target;
      const float dist = d.r * d.r + d.g * d.g + d.b * d.b;
      if (dist < bestDist) {
        bestDist = dist;
        best = part;
      }
    }
    // hi is still computed from the old lo, so the new one waits in newLo.
    const double newLo = lo + best * step;
    hi = lo + (best + 1) * step;
    lo = newLo;
  }

  const float temperature = std::floor(float((lo + hi) * 0.5));
  if (kelvin) *kelvin = temperature;
  return blackbodyColor(temperature, colorSpace);
}

}  // namespace ZUtils
