// libFuzzer target: an Alembic file opened through the mesh-file reader.
// Opening never throws: it succeeds, or fails with the empty-file code -2
// (saying why when the archive reader gave a reason) in the init place.
// A file with voxels ends them with the preview; every voxel answers a box
// and a geometry at a few frames, the geometry's index is the voxel's, its
// size is told once on the build and once on the last release, and a kept
// geometry comes back unbuilt and is freed when keeping is turned off.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/fuzz_expect.h"
#include "support/fuzz_memory_file.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/mesh_voxel.h"

namespace {

using fuzzsupport::expect;

void checkVoxels(ZUtils::AlembicMeshFile& file) {
  const int n = file.getNumVoxels();
  expect(file.getVoxelFlags(n - 1) == 2, "the last voxel is the preview");
  expect(file.getVoxelFlags(n) == 0, "a missing voxel has no flags");
  expect(file.getNumFrames() >= 0, "a frame count is never negative");
  for (float frame : {0.0f, 0.5f, 1e4f}) {
    file.setCurrentTime(frame);
    for (int i = 0; i < n; ++i) {
      ZUtils::MeshBox box;
      file.getVoxelBBox(box, i);
      uint64_t added = 0, again = 0, freed = 0;
      ZUtils::MeshVoxel* a = file.getVoxel(i, &added);
      ZUtils::MeshVoxel* b = file.getVoxel(i, &again);
      expect(a == b, "one key gives one geometry");
      expect(again == 0, "a shared geometry adds nothing");
      if (!a) continue;
      expect(a->index == i, "a geometry knows its voxel");
      expect(a->getChannel(50) || i == n - 1, "a voxel's geometry holds its index");
      file.releaseVoxel(a, &freed);
      expect(freed == 0, "only the last release frees");
      file.releaseVoxel(b, &freed);
      expect(freed == added, "the last release frees what the build added");
    }
  }
  file.setKeepVoxels(true);
  uint64_t added = 0, again = 0;
  ZUtils::MeshVoxel* kept = file.getVoxel(0, &added);
  file.releaseVoxel(kept, nullptr);
  ZUtils::MeshVoxel* back = file.getVoxel(0, &again);
  expect(back == kept && again == added, "a kept geometry comes back unbuilt");
  file.releaseVoxel(back, nullptr);
  file.setKeepVoxels(false);
  const ZUtils::AlembicMeshFile::VoxelCacheCell* cell = file.findCell(0, 0);
  expect(!cell || cell->state.load() == 0, "turning keeping off frees the parked geometry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::MemoryFile memory(data, size);
  if (!memory.ok()) return 0;
  ZUtils::AlembicMeshFile file;
  const ZUtils::ErrorCode error = file.init(memory.path().c_str());
  if (!error.isEmpty()) {
    expect(error.code() == -2, "an unreadable file is an empty one");
    expect(std::strcmp(error.record()->where, "AlembicMeshFile::init()") == 0, "the failure names init");
    expect(file.getNumVoxels() == 0, "a failed file has no voxels");
    const char* reason = file.archive ? file.archive->errorText.ptr() : nullptr;
    // A message keeps 511 characters; a shorter one holds the whole reason.
    if (reason && *reason && std::strlen(error.record()->message) < 500)
      expect(std::strstr(error.record()->message, reason) != nullptr, "the failure says why");
    return 0;
  }
  if (file.getNumVoxels() > 0) checkVoxels(file);
  return 0;
}
