#pragma once
// Control data of one ray-tracing dispatch: 208 bytes (13 x 16), constant
// buffer b7, read by every ray-generation program. Each dispatching caller
// builds it on its stack from the scene's defaults.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct ControlData {
  int32_t sampleIndex;           // word 0
  uint32_t reserved4;            // word 1
  int32_t workValue;             // word 2: the device's work value, /32 when reduced
  int32_t shadingGraphCount;     // word 3
  uint32_t workLimit;            // word 4: primary device's reduction flag, cleared on request
  int32_t interleavePeriod;      // word 5: sum of all row weights; 0 with one device
  int32_t firstRowInPeriod;      // word 6
  int32_t rowWeight;             // word 7
  int32_t rowCount;              // word 8: image rows this device traces
  int32_t splitEndPixel;         // word 9: exclusive end pixel of one split dispatch
  uint32_t tlasFeatureFlags[2];  // words 10, 11
  uint32_t probeWords[16];       // words 12 to 27, written by the probe passes
  int32_t passMode;              // word 28
  // Word 29: 1 lets a path-tracing pass stop when the window asks (path_trace_stop.h).
  uint32_t stopOnRequest;
  // Word 30: the stamp of a pass that stopped; non-zero, this pass finishes
  // its sample: it traces the pixels without that stamp and gives them it.
  uint32_t resumeStamp;
  // Word 31: above 1, a navigation preview: the pass traces one path per
  // block of this many pixels square (at its top-left pixel) and fills the
  // block with it, as the first sample of an accumulation.
  uint32_t previewBlock;
  uint32_t reserved128[20];

  static constexpr int32_t kWordCount = 52;
};

static_assert(sizeof(ControlData) == 208);
static_assert(offsetof(ControlData, sampleIndex) == 0);
static_assert(offsetof(ControlData, workValue) == 8);
static_assert(offsetof(ControlData, shadingGraphCount) == 12);
static_assert(offsetof(ControlData, workLimit) == 16);
static_assert(offsetof(ControlData, interleavePeriod) == 20);
static_assert(offsetof(ControlData, firstRowInPeriod) == 24);
static_assert(offsetof(ControlData, rowWeight) == 28);
static_assert(offsetof(ControlData, rowCount) == 32);
static_assert(offsetof(ControlData, splitEndPixel) == 36);
static_assert(offsetof(ControlData, tlasFeatureFlags) == 40);
static_assert(offsetof(ControlData, probeWords) == 48);
static_assert(offsetof(ControlData, passMode) == 112);
static_assert(offsetof(ControlData, stopOnRequest) == 116);
static_assert(offsetof(ControlData, resumeStamp) == 120);
static_assert(offsetof(ControlData, previewBlock) == 124);
static_assert(ControlData::kWordCount * 4 == sizeof(ControlData));

}  // namespace zvdx
