#pragma once
// A scene of several mesh instances on the software device, traced by the
// scene's own probes, for the gizmos' picking and surface placement: one
// BLAS per mesh with its vertices and triangles readable from the upload
// buffers (as vertex snapping reads them), one object per instance.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "utils/error_code.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx::testing {

struct GizmoMesh {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
};

// The cube [-1, 1]^3.
inline GizmoMesh gizmoCube() {
  GizmoMesh m;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) m.vertices.push_back((i >> k) & 1 ? 1.0f : -1.0f);
  const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces)
    for (uint32_t v : {f[0], f[1], f[2], f[0], f[2], f[3]}) m.indices.push_back(v);
  return m;
}

// A model file's meshes as Assimp gives them, triangulated, in one mesh.
inline GizmoMesh gizmoModel(const std::string& path) {
  GizmoMesh m;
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

class GizmoSceneTest : public CoreTest {
 protected:
  struct Placed {
    const GizmoMesh* mesh;
    ZUtils::Transform transform;
    bool readable = true;      // vertices and triangles in upload buffers
    uint8_t flag = 0;          // object flag word (1: the object's up axis is Y)
    bool highlighted = false;  // the instance carries the highlight bit 0x80 from the start
  };

  // Builds the instances (instance i of BLAS i) and their objects.
  void build(const std::vector<Placed>& placed) {
    scene = core->scene;
    ASSERT_TRUE(scene);
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    pipelines.setCount(1, true);
    createSlotStateObject(pipelines, 0, d3dDevice, scene->deviceData[0].sceneRootSignature,
                          createSceneGeometryLRS(d3dDevice), nullptr);
    ASSERT_TRUE(pipelines[0].stateObject);
    hub.pipelines = &pipelines;
    TLASWrapper* tlas = scene->createMainTLAS();
    ZUtils::Table<BLASWrapper*> built;
    for (size_t i = 0; i < placed.size(); ++i) {
      const GizmoMesh& mesh = *placed[i].mesh;
      BLASWrapper* blas = tlas->createBLAS(ZUtils::CharString(("mesh" + std::to_string(i)).c_str()));
      std::vector<uint8_t> bytes(mesh.vertices.size() * 4);
      std::memcpy(bytes.data(), mesh.vertices.data(), bytes.size());
      const int64_t triangles = int64_t((bytes.size() + 255) / 256 * 256);
      bytes.resize(size_t(triangles) + mesh.indices.size() * 4);
      std::memcpy(bytes.data() + triangles, mesh.indices.data(), mesh.indices.size() * 4);
      auto* g = new BLASGeometry;
      g->vertexCount = int64_t(mesh.vertices.size() / 3);
      g->triangleCount = int64_t(mesh.indices.size() / 3);
      g->constants[BLASGeometry::kVertexStrideWord] = 3;
      g->channels[BLASGeometry::kVertices] = {0, uint32_t(g->vertexCount), 12};
      g->channels[BLASGeometry::kTriangles] = {triangles, uint32_t(g->triangleCount), 12};
      if (placed[i].readable) {
        g->uploadBuffers[BLASGeometry::kVertices].append(
            uploadOf(mesh.vertices.data(), mesh.vertices.size() * 4));
        g->uploadBuffers[BLASGeometry::kTriangles].append(
            uploadOf(mesh.indices.data(), mesh.indices.size() * 4));
      }
      blas->buildOrder.append(g);
      buffers.push_back(uploadOf(bytes.data(), bytes.size()));
      blas->perDevice[0].categoryBuffers[BLASWrapper::kVerticesAndTriangles] = buffers.back();
      const int32_t instance = tlas->addInstance(blas, &placed[i].transform, 0);
      ASSERT_EQ(instance, int32_t(i));
      if (placed[i].highlighted) tlas->modifyInstanceFlags(instance, SceneGizmos::kHighlightBit, 1);
      objectIds.push_back(scene->objects.addObject(
          placed[i].transform, ZUtils::Vector(), ZUtils::CharString(("object" + std::to_string(i)).c_str()),
          ZUtils::CharString("source"), kInvalidMovableUID, placed[i].flag, instance));
      built.append(blas);
    }
    ZUtils::ErrorCode error;
    tlas->buildAndCompactBLASes(error, built);
    ASSERT_FALSE(error);
    ASSERT_TRUE(tlas->scheduleBuildTLAS());
    SceneDeviceBufferRequest request;
    ASSERT_TRUE(scene->createDeviceBuffers(core->outputBuffers, core->multimatteBuffers, request));
    ASSERT_TRUE(scene->createAndFillDescriptorHeap({0, 0, 0}, {1, 1, 1}));
    core->refreshShaderTables();
    direct[0]->execute();
    direct[0]->waitForIdle();
    gizmos = scene->gizmos.get();
    ASSERT_TRUE(gizmos);
  }

  // The camera at `eye` looking down -z, y up on screen.
  void placeCamera(const ZUtils::Vector& eye) {
    CameraParams& camera = *scene->currentCameraParams();
    camera.transform = ZUtils::Transform();
    camera.transform.offset = eye;
    camera.upAxis = 1;
    camera.changed = true;
  }

  // Whether the instance carries the highlight bit.
  bool highlighted(int32_t instance) {
    const TLASWrapper::InstanceRecord* r = scene->tlas->getInstance(instance);
    return r && (r->visibilityMask & SceneGizmos::kHighlightBit) != 0;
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
  SceneGizmos* gizmos = nullptr;
  std::vector<MovableUID> objectIds;
  ZUtils::Table<PipelineSlot> pipelines;
  std::vector<ID3D12ResourcePtr> buffers;
};

}  // namespace zvdx::testing
