// A model file rendered through the whole core on the software device: the
// mesh goes into the scene's own structure, renderFrame builds, binds and
// traces it, and the first-hit depth the frame writes is checked against
// Embree asked directly from the same camera.
#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/d3d12/engine/format.h"
#include "utils/core/error_code.h"
#include "zvdx/accel/blas_geometry_fixture.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/embree_ray_fixture.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

constexpr const char* kCubeFile = "/usr/share/assimp/models/PLY/cube.ply";

// The triangles of every mesh of a model file, welded by Assimp.
struct Triangles {
  std::vector<float> positions;  // three per vertex
  std::vector<int> indices;      // three per triangle
};

Triangles readModel(const char* path) {
  Triangles out;
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
  EXPECT_TRUE(scene) << path << ": " << importer.GetErrorString();
  if (!scene) return out;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh& mesh = *scene->mMeshes[m];
    const int base = int(out.positions.size() / 3);
    for (unsigned v = 0; v < mesh.mNumVertices; ++v)
      out.positions.insert(out.positions.end(),
                           {mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z});
    for (unsigned f = 0; f < mesh.mNumFaces; ++f)
      if (mesh.mFaces[f].mNumIndices == 3)
        for (int c = 0; c < 3; ++c) out.indices.push_back(base + int(mesh.mFaces[f].mIndices[c]));
  }
  return out;
}

// What a loader hands the structure: one positions channel.
MeshGeometryData meshOf(const Triangles& t) {
  std::vector<ZUtils::Vector> vertices;
  for (size_t i = 0; i + 2 < t.positions.size(); i += 3)
    vertices.emplace_back(t.positions[i], t.positions[i + 1], t.positions[i + 2]);
  MeshGeometryData m;
  m.name = "cube";
  m.triangleCount = int32_t(t.indices.size() / 3);
  m.channels.append(channel(GeometryChannel::kPositions, vertices, t.indices));
  return m;
}

class CoreRender : public PipelineSlotCoreTest {
 protected:
  int coreWidth() override { return 48; }
  int coreHeight() override { return 32; }

  // The model as one structure with one instance at the identity, built
  // the way loading builds its structures; the frame does the rest.
  void addModel(const Triangles& t) { addBuiltMesh(*core->scene->tlas, "cube", meshOf(t)); }

  std::vector<float> readFloats(ID3D12Resource* buffer) {
    const std::vector<uint8_t> bytes = readBytes(buffer);
    std::vector<float> out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), 4 * out.size());
    return out;
  }
};

TEST_F(CoreRender, ModelFile_CentreDepthMatchesEmbreeAndTheLitCubeIsFinite) {
  const Triangles cube = readModel(kCubeFile);
  ASSERT_EQ(cube.indices.size(), 36u);
  ASSERT_NO_FATAL_FAILURE(placeSceneOnGpu());
  ASSERT_NO_FATAL_FAILURE(addModel(cube));
  Scene& scene = *core->scene;
  EXPECT_EQ(scene.tlasUpdateState(), 4);

  // Looking down at a corner, so the centre ray meets a face at a slant and
  // the depth depends on the exact ray.
  const ZUtils::Vector eye(2.1f, -2.4f, 1.7f), target(0.45f, 0.55f, 0.4f);
  CameraParams& camera = *scene.currentCameraParams();
  camera.transform.offset = eye;
  camera.lookAt(target);
  camera.changed = 1;

  const ID3D12DescriptorHeap* heapBefore = scene.deviceData[0].sceneDescriptorHeap.get();
  const UINT64 hitGroupsBefore = scene.deviceData[0].dispatchTemplate.HitGroupTable.SizeInBytes;
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  ASSERT_EQ(scene.loadState, 0);
  // The new structure went into the top level, and in the same frame the heap
  // was made again with its descriptor tables and the shader table got its hit groups.
  EXPECT_EQ(scene.tlasUpdateState(), 0);
  EXPECT_EQ(scene.descriptorHeaps.layout.geometries, 3) << "the cube and the empty scene's two unit meshes";
  EXPECT_NE(scene.deviceData[0].sceneDescriptorHeap.get(), heapBefore);
  EXPECT_GT(scene.deviceData[0].dispatchTemplate.HitGroupTable.SizeInBytes, hitGroupsBefore);
  for (int i = 1; i < 3; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
  EXPECT_EQ(core->samplesDone, 3);

  const int W = core->renderWidth, H = core->renderHeight;
  ASSERT_GT(W, 0);
  ASSERT_GT(H, 0);
  // The camera the frame traced from: its record must be the camera set above.
  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(scene.perFrameData.camera);
  ASSERT_EQ(traced.width, W);
  ASSERT_EQ(traced.height, H);
  const int cx = W / 2, cy = H / 2;
  const kernels::PathRay ray = traced.ray(float(cx) + 0.5f, float(cy) + 0.5f);
  EXPECT_NEAR(ray.origin.x, eye.x, 1e-5f);
  EXPECT_NEAR(ray.origin.y, eye.y, 1e-5f);
  EXPECT_NEAR(ray.origin.z, eye.z, 1e-5f);
  ZUtils::Vector look = target - eye;
  look = look * (1.0f / std::sqrt(look.x * look.x + look.y * look.y + look.z * look.z));
  EXPECT_GT(ray.direction.x * look.x + ray.direction.y * look.y + ray.direction.z * look.z, 0.999f);

  const float expected = embreeHitDistance(cube.positions, cube.indices, ray.origin, ray.direction);
  ASSERT_TRUE(std::isfinite(expected)) << "the centre ray misses the cube";
  const size_t centre = size_t(cy) * size_t(W) + size_t(cx);

  const std::vector<float> normalDepth =
      readHalf4(core->outputBuffer(0, core->frameSlot, kOutputNormalDepth));
  ASSERT_GE(normalDepth.size(), 4 * size_t(W) * size_t(H));
  // Half precision: 11 significant bits.
  EXPECT_NEAR(normalDepth[4 * centre + 3], expected, expected * 1.0f / 1024.0f);
  const std::vector<float> depth = readFloats(scene.deviceData[0].buffers.floatBuffer.resource.get());
  ASSERT_GE(depth.size(), size_t(W) * size_t(H));
  EXPECT_NEAR(depth[centre], expected, 1e-4f * expected);
  // The normal faces the camera.
  const float* n = &normalDepth[4 * centre];
  EXPECT_LT(n[0] * ray.direction.x + n[1] * ray.direction.y + n[2] * ray.direction.z, 0.0f);

  const std::vector<float> beauty = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
  ASSERT_GE(beauty.size(), 4 * size_t(W) * size_t(H));
  int covered = 0;
  for (size_t p = 0; p < size_t(W) * size_t(H); ++p) {
    for (int c = 0; c < 4; ++c) ASSERT_TRUE(std::isfinite(beauty[4 * p + c])) << "pixel " << p;
    if (beauty[4 * p + 3] > 0.5f) {
      ++covered;
      // The default material under the default environment reflects light.
      EXPECT_GT(beauty[4 * p] + beauty[4 * p + 1] + beauty[4 * p + 2], 0.0f) << "pixel " << p;
    }
  }
  EXPECT_EQ(beauty[4 * centre + 3], 1.0f);
  // The cube covers part of the view, not all of it.
  EXPECT_GT(covered, W * H / 20);
  EXPECT_LT(covered, W * H);
}

TEST_F(CoreRender, AnimationTime_ReachesThePerFrameRecordTheShadersRead) {
  ASSERT_NO_FATAL_FAILURE(placeSceneOnGpu());
  Scene& scene = *core->scene;
  scene.animation.fps = 24.0;
  scene.setAnimationTime(0.5, 0xFF, nullptr, nullptr);
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  const std::vector<uint8_t> bytes = readBytes(scene.deviceData[0].buffers.perFrameData.gpu.get());
  ASSERT_GE(bytes.size(), sizeof(PerFrameData));
  float frame = 0.0f;
  std::memcpy(&frame, bytes.data() + offsetof(PerFrameData, animationFrame), 4);
  EXPECT_EQ(frame, 12.0f);
}

}  // namespace
}  // namespace zvdx::testing
