#pragma once
// The channels every kind of Alembic voxel adds alike: its transform over
// one time step (47), its instance source (48) and instances (49), and its
// index (50). Each returns 1 when the channel was written.
#include <cstdint>

#include "utils/core/table.h"
#include "utils/mesh/alembic_sample_settings.h"
#include "utils/mesh/mesh_voxel.h"

namespace ZUtils {

class AlembicArchiveInfo;

// 64 bytes: the nine floats of the matrix, a zero word, the translation.
struct AlembicTransformElement {
  float matrix[9];
  uint32_t padding;
  double translation[3];
};
static_assert(sizeof(AlembicTransformElement) == 64);

// Nothing for a source of -1.
int writeInstanceSourceChannel(int32_t instanceSource, MeshChannel& out);
// Nothing for no instances.
int writeInstancesChannel(const Table<int32_t>& instances, MeshChannel& out);
int writeVoxelIndexChannel(int32_t voxelIndex, MeshChannel& out);
// One int32 `value` as channel `id`, a plain value list.
int writeIntChannel(uint16_t id, MeshChannel& out, int32_t value);
// The world transforms at `time` and at `time` + `interval`.
int writeTransformChannel(const AlembicArchiveInfo& info, int32_t xformIndex, double time, float interval,
                          const AlembicSampleSettings* settings, bool useTransforms, MeshChannel& out);

}  // namespace ZUtils
