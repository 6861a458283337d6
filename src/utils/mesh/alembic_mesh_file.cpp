#include "utils/mesh/alembic_mesh_file.h"

namespace ZUtils {

MeshVoxel* AlembicMeshFile::getVoxel(int, uint64_t* bytes) {
  if (bytes) *bytes = 0;
  return nullptr;
}

void AlembicMeshFile::releaseVoxel(MeshVoxel*, uint64_t* bytes) {
  if (bytes) *bytes = 0;
}

ErrorCode AlembicMeshFile::init(const char* fileName) {
  return ErrorCode("AlembicMeshFile::init", -1,
                   "Cannot read Alembic file \"%s\": this build has no Alembic reader",
                   fileName ? fileName : "");
}

void AlembicMeshFile::getNamedValue(NamedValue& out, int index) {
  out = index >= 0 && index < namedValues.count ? namedValues[index] : NamedValue();
}

}  // namespace ZUtils
