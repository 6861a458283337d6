#pragma once
// Splits each frame's work between GPU nodes: 8 equal slices per device, moved
// towards the faster devices from the GPU times of the last five frames.
#include <cstdint>

#include "utils/core/table.h"

namespace zvdx {

class LoadBalancer {
 public:
  static constexpr int32_t kRingSize = 5;
  static constexpr int32_t kSlicesPerDevice = 8;
  static constexpr int32_t kMinSlices = 2;

  struct DeviceLoad {
    uint64_t frameTimes[kRingSize];  // GPU time of the device's slices, microseconds
    double weight;                   // scratch of rebalance
    int32_t slices;
  };

  bool forced = false;  // split fixed by ZVDX_FORCE_LOAD_BALANCE
  int32_t ringIndex = 0;
  int32_t frames = 0;                         // recorded since the last change, at most kRingSize
  uint64_t postProcessTimes[kRingSize] = {};  // device 0, microseconds
  uint64_t copyTimes[kRingSize] = {};         // other devices' outputs to device 0, microseconds
  ZUtils::Table<DeviceLoad, 100> devices;     // empty for a single device

  // Reads ZVDX_FORCE_LOAD_BALANCE ("12;4": one non-negative slice count per
  // device, adding up to 8 per device); a value that does not fit is ignored
  // with a warning.
  explicit LoadBalancer(int deviceCount);

  // One frame's times, deviceTimes[i] for device i. Ignored when forced.
  void recordFrame(const uint64_t* deviceTimes, uint64_t postProcessTime, uint64_t copyTime);

  // New slice counts from the last five frames; true when one changed, after
  // which five new frames are needed before the next change.
  bool rebalance();
};

}  // namespace zvdx
