#pragma once
// The reader of Alembic archives (".abc"). It reads none yet (the archive
// reader of platform/alembic is linked for it): `init` fails, and the
// object answers as a file without voxels.
#include <cstdint>

#include "utils/mesh/mesh_interface.h"

namespace ZUtils {

class AlembicMeshFile : public MeshFile {
 public:
  int getNumVoxels() override { return 0; }
  void getVoxelBBox(MeshBox& box, int) override { box = MeshBox(); }
  uint32_t getVoxelFlags(int) override { return 0; }
  MeshVoxel* getVoxel(int, uint64_t* bytes) override;
  void releaseVoxel(MeshVoxel*, uint64_t* bytes) override;
  int getType() override { return 2; }

  using MeshFile::init;
  ErrorCode init(const char* fileName) override;
  void close() override {}
  void setLodEvaluator(MeshLodEvaluator*) override {}
  int* getUserIndexPtr() override { return &userIndex; }
  int getNumNamedValues() override { return namedValues.count; }
  void getNamedValue(NamedValue& out, int index) override;
  void setNamedValues(const Table<NamedValue>& values) override { namedValues = values; }

 private:
  int32_t userIndex = -1;
  Table<NamedValue> namedValues;
};

}  // namespace ZUtils
