#pragma once
// The three sampling words an Alembic voxel copies from its file and hands
// to every sample choice and sampler creation.
#include <cstdint>

namespace ZUtils {

struct AlembicSampleSettings {
  // 1: without blending, the sample nearest to the time; else the bracketing ones.
  int32_t colorSetMode = 0;
  // Object kinds to load; bit 3 (8) lets 4-channel colours read as vectors.
  int32_t loadKinds = 15;
  int32_t useVisibility = 1;
};

}  // namespace ZUtils
