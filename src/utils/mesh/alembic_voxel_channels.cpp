/*
 * Fills mesh channels of an Alembic voxel with constant data: int lists that share one copy
 * routine, and a pair of world transforms. Each writer sets the channel up through init and copies
 * its values in, returning 1, or returns 0 when there is nothing to write or init leaves no data.
 */
#include "utils/mesh/alembic_voxel_channels.h"

#include <cstring>

#include "utils/mesh/alembic_transform.h"
#include "utils/mesh/mesh_cache_format.h"

namespace ZUtils {

namespace {

int writeInts(const int32_t* values, int32_t count, uint16_t id, MeshChannel& out) {
  // The values are copied into storage set up here, so they need not outlive the call.
  out.init(sizeof(int32_t), uint32_t(count), id, 0, MeshCache::kConstant, true);
  if (!out.data) return 0;
  std::memcpy(out.data, values, sizeof(int32_t) * size_t(count));
  return 1;
}

}  // namespace

int writeInstanceSourceChannel(int32_t instanceSource, MeshChannel& out) {
  if (instanceSource == -1) return 0;
  return writeInts(&instanceSource, 1, 48, out);
}

int writeInstancesChannel(const Table<int32_t>& instances, MeshChannel& out) {
  if (instances.count <= 0) return 0;
  return writeInts(instances.items, instances.count, 49, out);
}

int writeVoxelIndexChannel(int32_t voxelIndex, MeshChannel& out) {
  return writeIntChannel(50, out, voxelIndex);
}

int writeIntChannel(uint16_t id, MeshChannel& out, int32_t value) { return writeInts(&value, 1, id, out); }

int writeTransformChannel(const AlembicArchiveInfo& info, int32_t xformIndex, double time, float interval,
                          const AlembicSampleSettings* settings, bool useTransforms, MeshChannel& out) {
  out.init(sizeof(AlembicTransformElement), 2, 47, 0, MeshCache::kConstant, true);
  if (!out.data) return 0;
  auto* elements = static_cast<AlembicTransformElement*>(out.data);
  // With time 2.0 and interval 0.5 the two elements hold the transforms at 2.0 and 2.5.
  const double times[2] = {time, time + double(interval)};
  for (int i = 0; i < 2; ++i) {
    const TransformD t = alembicWorldTransform(info, xformIndex, times[i], settings, useTransforms);
    AlembicTransformElement& e = elements[i];
    for (int k = 0; k < 9; ++k) e.matrix[k] = t.m.element(k);
    e.padding = 0;
    for (int k = 0; k < 3; ++k) e.translation[k] = t.offset[k];
  }
  return 1;
}

}  // namespace ZUtils
