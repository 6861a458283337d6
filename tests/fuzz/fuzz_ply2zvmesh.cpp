// libFuzzer target: the converter's input, a PLY or OBJ file (the first byte
// picks which) with switches from the second byte. Checked on every input: a
// read that succeeds gives whole triangles whose indices name vertices, a
// normal per vertex or none, and mesh-cache bytes that the reader's header
// check accepts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ply2zvmesh/ply2zvmesh_convert.h"
#include "utils/core/p_mem_stream.h"
#include "utils/mesh/mesh_cache_format.h"

namespace {

void checkAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_ply2zvmesh: broken promise at line %d\n", line);
  abort();
}
#define CHECK(x) checkAt(bool(x), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ply2zvmesh::Options options;
  options.flipYZ = data[1] & 1;
  options.flipNormals = data[1] & 2;
  options.smoothNormals = data[1] & 4;
  options.smoothAngle = float(data[1] >> 3) * 6.0f;
  ply2zvmesh::Mesh mesh;
  std::string error;
  if (!ply2zvmesh::readModelFromMemory(data + 2, size - 2, data[0] & 1 ? "obj" : "ply", options, mesh, error)) {
    CHECK(!error.empty() || mesh.triangles.empty());
    return 0;
  }
  CHECK(mesh.positions.size() % 3 == 0 && mesh.triangles.size() % 3 == 0 && !mesh.triangles.empty());
  CHECK(mesh.normals.empty() || mesh.normals.size() == mesh.positions.size());
  for (int t : mesh.triangles) CHECK(t >= 0 && size_t(t) < mesh.positions.size() / 3);
  const std::vector<unsigned char> bytes = ply2zvmesh::meshCacheBytes(mesh);
  CHECK(!bytes.empty());
  PMemStream stream(4096);
  stream.Open();
  int32_t written = 0;
  CHECK(!stream.Write(bytes.data(), int32_t(bytes.size()), &written));
  CHECK(!stream.Seek(0));
  CHECK(!ZUtils::readHeader(stream));
  return 0;
}
