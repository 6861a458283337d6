#pragma once
// The time zones a sun placed by geolocation may use: the enum items of the
// light property "time_zone" (the index is the value) with their UTC offsets.
#include <cstdint>

namespace zvdx {

struct LightTimeZone {
  double utcOffsetHours;
  const char* key;   // stored in project files instead of the number
  const char* text;  // shown
};

inline constexpr int32_t kLightTimeZoneCount = 35;
extern const LightTimeZone kLightTimeZones[kLightTimeZoneCount];

}  // namespace zvdx
