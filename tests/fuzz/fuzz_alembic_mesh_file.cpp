// libFuzzer target: an Alembic file opened through the mesh-file reader.
// Opening never throws: it succeeds, or fails with the empty-file code -2
// (saying why when the archive reader gave a reason) in the init place.
// A file with voxels ends them with the preview; every voxel answers a box
// and a geometry at a few frames, the geometry's index is the voxel's, its
// size is told once on the build and once on the last release, and a kept
// geometry comes back unbuilt and is freed when keeping is turned off.
// A mesh voxel counts its triangles and slots, names its face sets, and
// gives velocities only of its positions' count, by each velocity mode;
// its faces index its points, and smoothing gives normals on both paths;
// face info, face-set, material-path and object-id channels are built
// with one element per triangle (one for the object id). A built mesh's
// face channels index only the data they serve, under every build flag and
// smoothing mode, and its user-attribute text is one terminated string.
// A hair or particle voxel answers a box that is empty or ordered (finite
// when made from its points) and a count that is never negative, by every
// box path and velocity mode; what it builds keeps its strands within its
// points, one value a point, strand or particle, and only finite motion,
// with and without normals and derived angular velocities.
// The preview, by the default budgets and by budgets of a few elements,
// keeps its element channels of one capacity, its triangles and strands
// within its points and its object lists within what it wrote, and its
// sources never reach the cache.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "support/alembic_point_promises.h"
#include "support/alembic_preview_promises.h"
#include "support/fuzz_expect.h"
#include "support/fuzz_memory_file.h"
#include "utils/mesh/alembic_mesh.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/alembic_particle.h"
#include "utils/mesh/alembic_smooth_normals.h"
#include "utils/mesh/mesh_voxel.h"

namespace {

using fuzzsupport::expect;

bool validBox(const ZUtils::AlembicBox& box) {
  bool empty = false, ordered = true;
  for (int a = 0; a < 3; ++a) {
    if (box.v[a] > box.v[a + 3])
      empty = true;
    else if (!(box.v[a] <= box.v[a + 3]))
      ordered = false;  // NaN
  }
  return empty || ordered;
}

template <class Mesh>
void checkIds(Mesh& mesh) {
  typename std::remove_reference_t<decltype(mesh.object().getSchema())>::Sample sample;
  const Alembic::Abc::ISampleSelector selector{int64_t(0)};
  mesh.object().getSchema().get(sample, selector);
  const Alembic::Abc::Int32ArraySamplePtr& counts = sample.getFaceCounts();
  const Alembic::Abc::Int32ArraySamplePtr& indices = sample.getFaceIndices();
  const uint32_t triangles =
      uint32_t(ZUtils::fanTriangleCount(counts, indices && indices->valid() ? indices->size() : 0));
  ZUtils::MeshChannel info, paths, id;
  // Counts that do not fit their indices refuse the mesh's per-triangle channels.
  const bool fit = counts && counts->valid() &&
                   ZUtils::faceCountsMisfit(counts->get(), counts->size(), indices && indices->valid() ? indices->size() : 0)
                       .empty();
  expect(mesh.buildFaceInfo(info, selector, counts) == fit, "face info is built exactly when the counts fit");
  expect(!fit || info.numElements == triangles, "one face-info record a triangle");
  if (mesh.buildMaterialPathChannel(paths, 0.0, selector, counts))
    expect(paths.numElements == triangles, "one material path a triangle");
  expect(mesh.buildObjectIdChannel(id, 0.0) && id.numElements == 1, "one object id");
  for (int j = 0; j < mesh.getFaceSetCount(); ++j) {
    ZUtils::MeshChannel data, faces;
    if (mesh.buildFaceSetChannel(data, faces, j, selector, counts))
      expect(data.numElements == 2 && faces.numElements == triangles, "a face set marks every triangle");
    data.freeData();
    faces.freeData();
  }
  info.freeData();
  paths.freeData();
  id.freeData();
}

void checkGeometry(const ZUtils::MeshVoxel& g) {
  for (int i = 0; i < g.channelCount; ++i) {
    const ZUtils::MeshChannel& c = g.channels[i];
    if (c.id == 13) {
      expect(c.numElements == 1 && c.data && std::strlen(static_cast<const char*>(c.data)) + 1 == c.elementSize,
             "the attribute text is one terminated string");
      continue;
    }
    // Hair data hangs on the strand counts (15), checked with the hair's promises.
    if (!(c.flags & 1) || c.depId == 0 || c.depId == 15) continue;
    const ZUtils::MeshChannel* faces = g.getChannel(c.depId);
    expect(faces != nullptr, "per-vertex data names faces that exist");
    if (!faces || !faces->data) continue;
    expect(faces->elementSize == 12, "faces are three indices");
    const int32_t* t = static_cast<const int32_t*>(faces->data);
    for (uint64_t k = 0; k < uint64_t(faces->numElements) * 3; ++k)
      expect(t[k] >= 0 && uint32_t(t[k]) < c.numElements, "faces index only the data they serve");
  }
}

void checkBuilds(ZUtils::AlembicMeshFile& file) {
  for (int32_t flags : {0, 6}) {
    file.meshBuildFlags = flags;
    for (int32_t mode : {0, 2}) {
      file.smoothNormalsMode = mode;
      for (int i = 0; i < file.getNumVoxels(); ++i) {
        ZUtils::AlembicVoxel* voxel = file.voxelAt(i);
        if (!(voxel->getFlags() & ZUtils::kAlembicMeshKind)) continue;
        ZUtils::MeshVoxel* g = voxel->buildVoxel(i, 0.25, 0.04f);
        if (!g) continue;
        checkGeometry(*g);
        g->freeData();
        delete g;
      }
    }
  }
  file.meshBuildFlags = 0;
  file.smoothNormalsMode = 0;
}

void checkMesh(ZUtils::AlembicMeshFile& file, int index) {
  auto* mesh = dynamic_cast<ZUtils::AlembicPolyMeshVoxel*>(file.voxelAt(index));
  auto* subd = dynamic_cast<ZUtils::AlembicSubDVoxel*>(file.voxelAt(index));
  ZUtils::AlembicVoxel* voxel = file.voxelAt(index);
  if (!mesh && !subd) return;
  expect(voxel->getTriangleCount(0.0) >= 0, "a triangle count is never negative");
  const int sets = voxel->getFaceSetCount();
  expect(voxel->getMaterialSlotCount() == (sets > 0 ? sets : 1), "slots are the face sets, or one");
  for (int i = 0; i < sets; ++i) voxel->getFaceSetName(i);
  for (int32_t mode : {0, 1, 2}) {
    voxel->velocityMode = mode;
    ZUtils::MeshChannel positions, velocities;
    const bool read = mesh ? mesh->readPositions(positions, 0.0) : subd->readPositions(positions, 0.0);
    if (read) {
      const bool moved = mesh ? mesh->readVelocityChannel(velocities, positions, 0.0, 0.04f)
                              : subd->readVelocityChannel(velocities, positions, 0.0, 0.04f);
      expect(!moved || velocities.numElements == positions.numElements, "one velocity a point");
      expect(validBox(mesh ? mesh->getMotionBounds(0.0, 0.04f) : subd->getMotionBounds(0.0, 0.04f)),
             "a swept box is empty or ordered");
    }
    velocities.freeData();
    positions.freeData();
  }
  voxel->velocityMode = 0;

  ZUtils::MeshChannel positions, faces;
  const bool read = mesh ? mesh->readPositions(positions, 0.0) : subd->readPositions(positions, 0.0);
  const bool built = mesh ? mesh->buildFaceChannel(faces, 0.0) : subd->buildFaceChannel(faces, 0.0);
  if (read && built) {
    expect(int32_t(faces.numElements) == voxel->triangleCount, "the face channel holds the triangle count");
    for (float angle : {30.0f, 180.0f}) {
      const ZUtils::SmoothMeshInfoBuffer info(
          static_cast<const float*>(positions.data), int32_t(positions.numElements),
          static_cast<const int32_t*>(faces.data), int32_t(faces.numElements), angle);
      ZUtils::MeshChannel normals, normalFaces;
      ZUtils::MeshVoxelSmoothMeshCreator creator(normals, normalFaces);
      creator.create(info);
      expect(angle >= ZUtils::kSmoothAllAngle ? normals.numElements == positions.numElements
                                              : normalFaces.numElements == faces.numElements,
             "normals are per vertex, or indexed per triangle");
      normals.freeData();
      normalFaces.freeData();
    }
  }
  faces.freeData();
  positions.freeData();
  if (mesh) checkIds(*mesh);
  if (subd) checkIds(*subd);
}

void checkPointVoxels(ZUtils::AlembicMeshFile& file) {
  for (int i = 0; i < file.getNumVoxels(); ++i) {
    ZUtils::AlembicVoxel* voxel = file.voxelAt(i);
    const uint32_t kind = voxel->getFlags();
    const bool hair = kind & ZUtils::kAlembicCurvesKind;
    if (!hair && !(kind & ZUtils::kAlembicPointsKind)) continue;
    const uint32_t flags = voxel->flags;
    const int32_t loadKinds = voxel->settings.loadKinds;
    // Normals and angular velocities, whatever the file asked for.
    if (!hair) voxel->flags |= ZUtils::AlembicParticle::kReadNormals;
    voxel->settings.loadKinds |= 0x10;
    for (int32_t bounds : {0, 1}) {
      file.setVelocityBoundsFlag(bounds);
      for (int32_t mode : {0, 1, 2}) {
        voxel->velocityMode = mode;
        for (double time : {0.0, 0.3}) {
          const ZUtils::AlembicBox box = voxel->lockedBBox(time + 1e-3 * (bounds * 3 + mode), 0.04f);
          const char* broken = alembicpointpromises::brokenBoxPromise(box, bounds != 0);
          expect(broken == nullptr, broken ? broken : "");
          expect(voxel->getTriangleCount(time) >= 0, "a count is never negative");
          ZUtils::MeshVoxel* g = voxel->lockedBuild(i, time, 0.04f);
          if (!g) continue;
          // An instance builds only its transform, index and relation channels.
          if (voxel->instanceSource == -1) {
            broken = hair ? alembicpointpromises::brokenHairPromise(*g)
                          : alembicpointpromises::brokenParticlePromise(*g);
            expect(broken == nullptr, broken ? broken : "");
            if (hair)
              expect(g->getChannel(15)->numElements == uint32_t(voxel->triangleCount),
                     "the strand count is kept");
          }
          g->freeData();
          delete g;
        }
      }
    }
    voxel->velocityMode = 0;
    voxel->flags = flags;
    voxel->settings.loadKinds = loadKinds;
  }
  file.setVelocityBoundsFlag(0);
}

void checkPreview(ZUtils::AlembicMeshFile& file) {
  const int preview = file.getNumVoxels() - 1;
  for (int budget : {0, 3}) {
    if (budget) {
      file.setPreviewFaceBudget(budget);
      file.setPreviewStrandBudget(budget);
      file.setPreviewPointBudget(budget);
    }
    // Released before, so built afresh with these budgets.
    ZUtils::MeshVoxel* g = file.getVoxel(preview, nullptr);
    expect(g != nullptr, "the preview always builds");
    if (!g) continue;
    const char* broken = alembicpreviewpromises::brokenPreviewPromise(*g);
    expect(broken == nullptr, broken ? broken : "");
    for (int i = 0; i < preview; ++i) expect(file.findCell(i, 0) == nullptr, "no source reaches the cache");
    file.releaseVoxel(g, nullptr);
  }
}

void checkVoxels(ZUtils::AlembicMeshFile& file) {
  checkPreview(file);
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
      checkGeometry(*a);
      expect(a->index == i, "a geometry knows its voxel");
      expect(a->getChannel(50) || i == n - 1, "a voxel's geometry holds its index");
      file.releaseVoxel(a, &freed);
      expect(freed == 0, "only the last release frees");
      file.releaseVoxel(b, &freed);
      expect(freed == added, "the last release frees what the build added");
    }
  }
  for (int i = 0; i < n; ++i) checkMesh(file, i);
  checkBuilds(file);
  checkPointVoxels(file);
  file.setKeepVoxels(true);
  uint64_t added = 0, again = 0;
  ZUtils::MeshVoxel* kept = file.getVoxel(0, &added);
  file.releaseVoxel(kept, nullptr);
  ZUtils::MeshVoxel* back = file.getVoxel(0, &again);
  expect(back == kept && again == added, "a kept geometry comes back unbuilt");
  file.releaseVoxel(back, nullptr);
  file.setKeepVoxels(false);
  const ZUtils::AlembicMeshFile::VoxelCacheCell* cell = file.findCell(0, 0);
  // A failed build (a mesh with a point index past its points) leaves no geometry to park.
  expect(!kept || !cell || cell->state.load() == 0, "turning keeping off frees the parked geometry");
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
