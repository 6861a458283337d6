#include "zvdx/device/load_balancer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "utils/core/char_string.h"
#include "utils/core/env_string.h"
#include "utils/core/text_helpers.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {

namespace {

constexpr const char* kForceVariable = "ZVDX_FORCE_LOAD_BALANCE";

// A whole decimal number with optional surrounding blanks.
bool parseSliceCount(const char* text, long& value) {
  if (!text) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == 0;
}

// The forced split of `deviceCount` devices into `slices`, or false (after a
// warning) when the variable is set but unusable.
bool readForcedSplit(int deviceCount, int32_t* slices) {
  ZUtils::CharString value;
  if (!ZUtils::getEnvString(kForceVariable, value)) return false;
  ZUtils::Table<ZUtils::CharString> parts;
  const int32_t n = ZUtils::splitString(value.ptr(), ';', parts, 0);
  if (n != deviceCount) {
    logWarning(&logHandler, "%s=\"%s\" ignored: %d values for %d devices", kForceVariable, value.ptr(), n,
               deviceCount);
    return false;
  }
  const long expected = long(LoadBalancer::kSlicesPerDevice) * deviceCount;
  long total = 0;
  for (int32_t i = 0; i < n; ++i) {
    long v = 0;
    if (!parseSliceCount(parts[i].ptr(), v) || v < 0 || v > expected) {
      logWarning(&logHandler, "%s=\"%s\" ignored: \"%s\" is not a slice count from 0 to %ld", kForceVariable,
                 value.ptr(), parts[i].ptr(), expected);
      return false;
    }
    slices[i] = int32_t(v);
    total += v;
  }
  if (total != expected) {
    logWarning(&logHandler, "%s=\"%s\" ignored: the slices add up to %ld instead of %ld", kForceVariable,
               value.ptr(), total, expected);
    return false;
  }
  return true;
}

}  // namespace

LoadBalancer::LoadBalancer(int deviceCount) {
  if (deviceCount <= 1) return;
  devices.setCount(deviceCount, true);
  ZUtils::Table<int32_t> split;
  split.setCount(deviceCount, true);
  forced = readForcedSplit(deviceCount, split.items);
  for (int32_t i = 0; i < deviceCount; ++i) {
    DeviceLoad& d = devices[i];
    std::fill(std::begin(d.frameTimes), std::end(d.frameTimes), uint64_t(0));
    d.weight = 0.0;
    d.slices = forced ? split[i] : kSlicesPerDevice;
  }
}

void LoadBalancer::recordFrame(const uint64_t* deviceTimes, uint64_t postProcessTime, uint64_t copyTime) {
  if (forced || devices.count < 2) return;
  for (DeviceLoad& d : devices) d.frameTimes[ringIndex] = *deviceTimes++;
  postProcessTimes[ringIndex] = postProcessTime;
  copyTimes[ringIndex] = copyTime;
  frames = std::min(frames + 1, kRingSize);
  ringIndex = (ringIndex + 1) % kRingSize;
}

bool LoadBalancer::rebalance() {
  const int32_t n = devices.count;
  if (forced || n < 2 || frames < kRingSize) return false;
  const int32_t total = kSlicesPerDevice * n;

  // Slices per second of every device. A device that measured no time at all
  // counts as having taken 1 microsecond: fastest possible, but finite, so
  // the shares below never become inf / inf.
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    DeviceLoad& d = devices[i];
    double time = 0.0;
    for (uint64_t t : d.frameTimes) time += double(t);
    if (i == 0)
      for (uint64_t t : postProcessTimes) time += double(t);
    const double secondsPerSlice = std::max(time, 1.0) / (double(d.slices) * 1e6 * kRingSize);
    d.weight = 1.0 / secondsPerSlice;
    sum += d.weight;
  }
  double copyTotal = 0.0;
  for (uint64_t t : copyTimes) copyTotal += double(t);

  // Device 0 must have work for at least as long as the output copy takes.
  DeviceLoad& first = devices[0];
  const double floorSlices =
      std::min(double(std::ceil(float(copyTotal / 5e6 * first.weight))), double(kSlicesPerDevice));
  if (floorSlices > first.weight / sum * total) {
    const double raised = sum / total * (floorSlices + 0.001);
    sum += raised - first.weight;
    first.weight = raised;
  }

  ZUtils::Table<int32_t> counts;
  counts.setCount(n, true);
  int32_t assigned = 0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    const double share = devices[i].weight / sum;
    counts[i] = std::max(kMinSlices, int32_t(std::trunc(total * share + 0.5)));
    assigned += counts[i];
  }
  const int32_t rest = total - assigned;
  if (rest >= kMinSlices) {
    counts[n - 1] = rest;
  } else {
    // Take the shortfall from the devices before the last, nearest first,
    // never leaving one below the minimum.
    int32_t missing = kMinSlices - rest;
    counts[n - 1] = kMinSlices;
    for (int32_t i = n - 2; i >= 0 && missing > 0; --i) {
      const int32_t take = std::min(missing, counts[i] - kMinSlices);
      counts[i] -= take;
      missing -= take;
    }
  }

  bool changed = false;
  for (int32_t i = 0; i < n; ++i) {
    if (devices[i].slices != counts[i]) {
      devices[i].slices = counts[i];
      changed = true;
    }
  }
  if (changed) {
    ringIndex = 0;
    frames = 0;
  }
  return changed;
}

}  // namespace zvdx
