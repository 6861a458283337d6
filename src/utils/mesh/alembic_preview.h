#pragma once
// The preview voxel that ends the voxel list of every Alembic file with
// voxels: a reduced copy of all meshes, strands and points in file space,
// with the object lists that say which part of it belongs to which object,
// the file's sets, the preset name and the frame offset.
#include <cstdint>

#include "utils/mesh/alembic_voxel.h"

namespace ZUtils {

class AlembicPreview : public AlembicVoxel {
 public:
  explicit AlembicPreview(AlembicMeshFile& file) : AlembicVoxel(file, nullptr) {}

  uint32_t getFlags() override { return kAlembicPreviewKind; }
  // The union of the boxes of the file's mesh, curve and point voxels.
  AlembicBox getBBox(double time, float interval) override;
  // Builds its sources privately, outside the file's cache, under the
  // file's build lock (which the caller may already hold) and frees them.
  MeshVoxel* buildVoxel(int index, double time, float interval) override;
};

}  // namespace ZUtils
