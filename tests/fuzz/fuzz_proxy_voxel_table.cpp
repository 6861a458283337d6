// libFuzzer target: the direct voxel-table read of mesh-cache proxies and
// the voxel geometry built from what the reader returns. Promises: the
// table read never allocates more than the file can hold; when it succeeds
// it holds exactly the reader's voxel count, none with a negative face
// count (the counts of written files are checked by the unit tests); a voxel's geometry only borrows channels
// of three 32-bit values, with as many faces as its faces channel and face
// data sized by its face count.
#include "support/fuzz_malloc_hooks.h"
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "utils/mesh/def_mesh_file.h"
#include "utils/mesh/mesh_voxel.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/scene/mesh_cache_load.h"
#include "zvdx/scene/scene.h"

namespace {

struct MemoryFile {
  explicit MemoryFile(const uint8_t* data, size_t size) {
    fd = memfd_create("zvmesh", 0);
    if (fd >= 0 && size) (void)!write(fd, data, size);
  }
  ~MemoryFile() {
    if (fd >= 0) close(fd);
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
  int fd = -1;
};

void failed(int line) {
  std::fprintf(stderr, "promise broken at line %d\n", line);
  std::abort();
}
#define check(ok) ((ok) ? void() : failed(__LINE__))

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile file(data, size);
  if (file.fd < 0) return 0;
  const std::string path = file.path();

  ZUtils::DefMeshFile reader;
  const bool readable = !reader.init(path.c_str());
  const int voxels = readable ? reader.getNumVoxels() : 0;

  for (int expected : {voxels, 1, 0x7fffffff}) {
    fuzzsupport::startLargestAllocation();
    zvdx::VoxelBoundsTable table;
    const bool read = zvdx::Scene::readVoxelFaceCounts(table, path.c_str(), expected);
    const size_t largest = fuzzsupport::stopLargestAllocation();
    check(largest <= size * 2 + 4096);
    if (!read) continue;
    check(table.count() == expected);
    for (int k = 0; k < table.count(); ++k) check(table[k].faceCount >= 0);
  }

  for (int k = 0; k < voxels && k < 64; ++k) {
    ZUtils::MeshVoxel* voxel = reader.getVoxel(k, nullptr, nullptr);
    if (!voxel) continue;
    zvdx::MeshGeometryData desc;
    if (zvdx::makeVoxelGeometry(*voxel, zvdx::VoxelLoadJob{k, nullptr, 1}, nullptr, nullptr,
                                zvdx::DisplacementParams(), desc)) {
      const ZUtils::MeshChannel* faces = voxel->getChannel(1);
      check(faces && faces->elementSize == 12 && desc.triangleCount == int32_t(faces->numElements));
      for (const zvdx::GeometryChannel& c : desc.channels) check(c.faces.count() % 3 == 0);
      if (desc.faceChannels.count == 2) {
        const int64_t ids = desc.faceChannels[0].data.count();
        check(ids == desc.triangleCount || ids == 2 * int64_t(desc.triangleCount));
        check(desc.faceChannels[1].data.count() == (desc.triangleCount + 9) / 10);
      }
    }
    reader.releaseVoxel(k, nullptr);
  }
  return 0;
}
