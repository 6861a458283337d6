#pragma once
// Meshes placed on the software device as the scene's own probes trace them:
// the main TLAS with one pipeline slot, one BLAS per mesh (vertices, then the
// triangles at the next 256-byte boundary, in one upload buffer), the device
// buffers, heap and shader tables made.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "utils/core/error_code.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx::testing {

struct TracedMesh {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
};

// The cube [-1, 1]^3.
inline TracedMesh tracedCube() {
  TracedMesh m;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) m.vertices.push_back((i >> k) & 1 ? 1.0f : -1.0f);
  const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces)
    for (uint32_t v : {f[0], f[1], f[2], f[0], f[2], f[3]}) m.indices.push_back(v);
  return m;
}

// A model file's meshes as Assimp gives them, triangulated, in one mesh.
inline TracedMesh tracedModel(const std::string& path) {
  TracedMesh m;
  Assimp::Importer importer;
  const aiScene* s = importer.ReadFile(path, aiProcess_Triangulate);
  if (!s) return m;
  for (unsigned i = 0; i < s->mNumMeshes; ++i) {
    const aiMesh* mesh = s->mMeshes[i];
    const uint32_t base = uint32_t(m.vertices.size() / 3);
    for (unsigned v = 0; v < mesh->mNumVertices; ++v)
      m.vertices.insert(m.vertices.end(), {mesh->mVertices[v].x, mesh->mVertices[v].y, mesh->mVertices[v].z});
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
      if (mesh->mFaces[f].mNumIndices == 3)
        for (int k = 0; k < 3; ++k) m.indices.push_back(base + mesh->mFaces[f].mIndices[k]);
  }
  return m;
}

class MeshSceneTest : public CoreTest {
 protected:
  // The scene at the core's resolution with its main TLAS and one pipeline
  // slot for the probes.
  void beginScene() {
    scene = core->scene;
    ASSERT_TRUE(scene);
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    pipelines.setCount(1, true);
    createSlotStateObject(pipelines, 0, d3dDevice, scene->deviceData[0].sceneRootSignature,
                          createSceneGeometryLRS(d3dDevice), nullptr);
    ASSERT_TRUE(pipelines[0].stateObject);
    hub.pipelines = &pipelines;
    tlas = scene->createMainTLAS();
  }

  // A BLAS of `mesh` in the main TLAS, its one geometry packed into one
  // upload buffer; not yet instanced or built.
  BLASWrapper* addMeshBLAS(const TracedMesh& mesh, const std::string& name) {
    BLASWrapper* blas = tlas->createBLAS(ZUtils::CharString(name.c_str()));
    std::vector<uint8_t> bytes(mesh.vertices.size() * 4);
    std::memcpy(bytes.data(), mesh.vertices.data(), bytes.size());
    const int64_t triangles = int64_t((bytes.size() + 255) / 256 * 256);
    bytes.resize(size_t(triangles) + mesh.indices.size() * 4);
    std::memcpy(bytes.data() + triangles, mesh.indices.data(), mesh.indices.size() * 4);
    auto* g = new BLASGeometry;
    g->vertexCount = int64_t(mesh.vertices.size() / 3);
    g->triangleCount = int64_t(mesh.indices.size() / 3);
    g->channels[BLASGeometry::kVertices] = {0, uint32_t(g->vertexCount), 12};
    g->channels[BLASGeometry::kTriangles] = {triangles, uint32_t(g->triangleCount), 12};
    blas->buildOrder.append(g);
    buffers.push_back(uploadOf(bytes.data(), bytes.size()));
    blas->perDevice[0].categoryBuffers[BLASWrapper::kVerticesAndTriangles] = buffers.back();
    return blas;
  }

  // Builds and compacts `built` and then the TLAS (when there is a BLAS),
  // makes the device buffers, heap and shader tables and runs the work.
  void finishScene(const ZUtils::Table<BLASWrapper*>& built) {
    if (built.count > 0) {
      ZUtils::ErrorCode error;
      tlas->buildAndCompactBLASes(error, built);
      ASSERT_FALSE(error);
      ASSERT_TRUE(tlas->scheduleBuildTLAS());
    }
    SceneDeviceBufferRequest request;
    ASSERT_TRUE(scene->createDeviceBuffers(core->outputBuffers, core->multimatteBuffers, request));
    ASSERT_TRUE(scene->createAndFillDescriptorHeap({0, 0, 0}, {1, 1, 1}));
    core->refreshShaderTables();
    direct[0]->execute();
    direct[0]->waitForIdle();
  }

  ID3D12ResourcePtr uploadOf(const void* data, size_t size) {
    ID3D12ResourcePtr r =
        committed(d3dDevice.get(), D3D12_HEAP_TYPE_UPLOAD, bufferDesc(std::max<size_t>(size, 256)),
                  D3D12_RESOURCE_STATE_GENERIC_READ);
    void* mapped = nullptr;
    EXPECT_EQ(r->Map(0, nullptr, &mapped), S_OK);
    std::memcpy(mapped, data, size);
    r->Unmap(0, nullptr);
    return r;
  }

  void released() override {
    core.reset();
    CoreTest::released();
    hub.pipelines = nullptr;
    for (PipelineSlot& slot : pipelines) delete slot.record;
    pipelines.freeMem();
    buffers.clear();
  }

  Scene* scene = nullptr;
  TLASWrapper* tlas = nullptr;
  ZUtils::Table<PipelineSlot> pipelines;
  std::vector<ID3D12ResourcePtr> buffers;
};

}  // namespace zvdx::testing
