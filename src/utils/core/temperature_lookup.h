#pragma once

#include <cstdint>

#include "utils/core/color.h"

namespace ZUtils {

// Black-body colours from 1000 K to 14999 K in 1 K steps and the inverse search from a colour to
// its nearest temperature. Built on one thread; findTemperature may then run concurrently.
struct TemperatureLookup {
  static constexpr int kFirstKelvin = 1000;
  static constexpr int kEntries = 14000;

  int32_t colorSpace = 1;
  float* table = nullptr;  // kEntries RGB triples, general heap

  TemperatureLookup() = default;
  ~TemperatureLookup();
  TemperatureLookup(const TemperatureLookup&) = delete;
  TemperatureLookup& operator=(const TemperatureLookup&) = delete;

  // Fills the table for the space unless it already holds that space.
  void build(int space);

  // Nearest whole-kelvin temperature (stored through kelvin when given) and its colour.
  Color findTemperature(const Color& color, float* kelvin) const;
};

}  // namespace ZUtils
