#pragma once
// The Embree scene flags and build quality the engine gives each level for the
// DXR build flags, in one place: the structures use them, and the benchmarks
// build their "as the engine configures it" references with them.
#include <embree3/rtcore.h>

#include <cstdint>

#include "platform/d3d12/raytracing/raytracing_records.h"

namespace d3d12::rt {

struct EmbreeSceneConfig {
  RTCSceneFlags flags = RTC_SCENE_FLAG_NONE;
  RTCBuildQuality quality = RTC_BUILD_QUALITY_MEDIUM;
};

// Bottom levels. Not robust: Embree's robust mode (watertight triangles, conservative
// boxes) costs 13-16% of every ray and builds at medium quality whatever is asked, which
// costs as much again; what it saves are rays passing within rounding error of a shared
// edge (about 5e-7 of random rays), noise to a path tracer. RTC_SCENE_FLAG_ROBUST here
// brings watertightness back.
// High quality builds spatial splits, which put a triangle in every leaf it crosses, so a
// ray may meet it more than once: the trace runs a primitive's any-hit program once all
// the same (NO_DUPLICATE_ANYHIT_INVOCATION, trace_ray.cpp).
inline EmbreeSceneConfig bottomLevelSceneConfig(uint32_t buildFlags) {
  int flags = RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION;
  if (buildFlags & BuildFlag::MinimizeMemory) flags |= RTC_SCENE_FLAG_COMPACT;
  if (buildFlags & BuildFlag::AllowUpdate) flags |= RTC_SCENE_FLAG_DYNAMIC;
  EmbreeSceneConfig c{RTCSceneFlags(flags), RTC_BUILD_QUALITY_MEDIUM};
  // Low is two-level: each geometry keeps a BVH of its own that can be refitted.
  if (buildFlags & (BuildFlag::AllowUpdate | BuildFlag::PreferFastBuild))
    c.quality = RTC_BUILD_QUALITY_LOW;
  else if (buildFlags & BuildFlag::PreferFastTrace)
    c.quality = RTC_BUILD_QUALITY_HIGH;
  return c;
}

// Top levels: Embree instances over the bottom-level scenes. Not robust either: there it
// only widens instance boxes, which matters to rays grazing an instance's bounds.
inline EmbreeSceneConfig topLevelSceneConfig(uint32_t buildFlags) {
  return {RTC_SCENE_FLAG_NONE,
          buildFlags & BuildFlag::PreferFastBuild ? RTC_BUILD_QUALITY_LOW : RTC_BUILD_QUALITY_MEDIUM};
}

}  // namespace d3d12::rt
