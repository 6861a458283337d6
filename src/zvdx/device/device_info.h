#pragma once
// The description of one GPU node that the hub hands to its device.
#include <cstdint>

#include "utils/core/char_string.h"

namespace zvdx {

struct DeviceInfo {
  ZUtils::CharString name;  // the adapter's description
  int32_t computeUnits = 0;
  uint64_t memory = 0;  // bytes of video memory
  void* vendorGpuHandle = nullptr;
};

}  // namespace zvdx
