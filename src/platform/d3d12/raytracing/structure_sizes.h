#pragma once
// The sizes the engine reports for structures. The structures themselves live
// in host objects, so these are a model of a GPU layout: what a build may
// need, and what a compacted copy keeps (active primitives only). They only
// have to be consistent: compacted <= current <= prebuild result, and smaller
// with MINIMIZE_MEMORY.
#include <cstdint>

#include "platform/d3d12/raytracing/raytracing_records.h"

namespace d3d12::rt {

// Bytes at the start of every structure's buffer that the engine writes (a tag).
constexpr uint64_t kStructureHeaderBytes = 64;

constexpr uint64_t alignStructureSize(uint64_t bytes) { return (bytes + 7) & ~uint64_t(7); }

// `elements`: primitives of a bottom level, instance records of a top level.
constexpr PrebuildInfo prebuildSizes(StructureType type, uint32_t flags, uint64_t elements,
                                     uint32_t geometries) {
  const bool small = (flags & BuildFlag::MinimizeMemory) != 0;
  const bool updatable = (flags & BuildFlag::AllowUpdate) != 0;
  PrebuildInfo info{};
  if (type == StructureType::BottomLevel) {
    info.resultDataMaxSizeInBytes =
        alignStructureSize(kStructureHeaderBytes + elements * (small ? 48 : 80) + uint64_t(geometries) * 64);
    info.scratchDataSizeInBytes = alignStructureSize(kStructureHeaderBytes + elements * (small ? 24 : 48));
  } else {
    info.resultDataMaxSizeInBytes = alignStructureSize(kStructureHeaderBytes + elements * (small ? 96 : 128));
    info.scratchDataSizeInBytes = alignStructureSize(kStructureHeaderBytes + elements * (small ? 16 : 32));
  }
  info.updateScratchDataSizeInBytes =
      updatable ? alignStructureSize(kStructureHeaderBytes + elements * 8) : 0;
  return info;
}

constexpr uint64_t compactedSize(StructureType type, uint64_t activeElements, uint32_t geometries) {
  return type == StructureType::BottomLevel
             ? alignStructureSize(kStructureHeaderBytes + activeElements * 40 + uint64_t(geometries) * 64)
             : alignStructureSize(kStructureHeaderBytes + activeElements * 96);
}

}  // namespace d3d12::rt
