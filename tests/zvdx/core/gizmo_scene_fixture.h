#pragma once
// A scene of several mesh instances on the software device, traced by the
// scene's own probes, for the gizmos' picking and surface placement: one
// BLAS per mesh with its vertices and triangles readable from the upload
// buffers (as vertex snapping reads them), one object per instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/mesh_scene_fixture.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"

namespace zvdx::testing {

class GizmoSceneTest : public MeshSceneTest {
 protected:
  struct Placed {
    const TracedMesh* mesh;
    ZUtils::Transform transform;
    bool readable = true;      // vertices and triangles in upload buffers
    uint8_t flag = 0;          // object flag word (1: the object's up axis is Y)
    bool highlighted = false;  // the instance carries the highlight bit 0x80 from the start
  };

  // Builds the instances (instance i of BLAS i) and their objects.
  void build(const std::vector<Placed>& placed) {
    ASSERT_NO_FATAL_FAILURE(beginScene());
    ZUtils::Table<BLASWrapper*> built;
    for (size_t i = 0; i < placed.size(); ++i) {
      const TracedMesh& mesh = *placed[i].mesh;
      BLASWrapper* blas = addMeshBLAS(mesh, "mesh" + std::to_string(i));
      BLASGeometry* g = blas->buildOrder[0];
      g->constants[BLASGeometry::kVertexStrideWord] = 3;
      if (placed[i].readable) {
        g->uploadBuffers[BLASGeometry::kVertices].append(
            uploadOf(mesh.vertices.data(), mesh.vertices.size() * 4));
        g->uploadBuffers[BLASGeometry::kTriangles].append(
            uploadOf(mesh.indices.data(), mesh.indices.size() * 4));
      }
      const int32_t instance = tlas->addInstance(blas, &placed[i].transform, 0);
      ASSERT_EQ(instance, int32_t(i));
      if (placed[i].highlighted) tlas->modifyInstanceFlags(instance, SceneGizmos::kHighlightBit, 1);
      objectIds.push_back(scene->objects.addObject(placed[i].transform, ZUtils::Vector(), ZUtils::CharString(("object" + std::to_string(i)).c_str()), ZUtils::CharString("source"), kInvalidMovableUID, placed[i].flag != 0, instance, 1));
      built.append(blas);
    }
    ASSERT_NO_FATAL_FAILURE(finishScene(built));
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

  SceneGizmos* gizmos = nullptr;
  std::vector<MovableUID> objectIds;
};

}  // namespace zvdx::testing
