// A scatter object's boxes on a plane in a traced frame: the first-hit depth
// the frame writes matches Embree asked directly on the same boxes and
// plane, placed by the transforms the scatter update published.
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "scatter/scatter_startup.h"
#include "support/temp_folder.h"
#include "zvdx/accel/mesh_data_lock.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/embree_reference.h"
#include "zvdx/core/scene_text.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

std::string meshText(const char* name, const std::vector<float>& positions, const std::vector<int>& faces) {
  std::string indices = "ints [";
  for (int i : faces) indices += " " + std::to_string(i);
  indices += " ]";
  return "GeomStaticMesh \"" + std::string(name) + "\" {\n  vertices = " + sceneNumbers("vectors", positions) +
         ";\n  faces = " + indices + ";\n}\n";
}

std::string nodeText(const char* name, const char* mesh, const char* transform) {
  return "Node \"" + std::string(name) + "\" {\n  scene_name = strings [\"" + name + "\" \"scene/" + name +
         "\"];\n  geometry = ref \"" + mesh + "\";\n  material = ref \"grey\";\n  transform = " + transform +
         ";\n}\n";
}

// One Embree geometry per TLAS instance: its BLAS's triangles placed by the
// instance's transform.
class InstancesEmbree {
 public:
  explicit InstancesEmbree(TLASWrapper& tlas) {
    device = rtcNewDevice(nullptr);
    scene = rtcNewScene(device);
    for (auto it = tlas.blasRegistry().begin(); it != tlas.blasRegistry().end(); ++it) {
      const TLASWrapper::BLASRecord& record = *it.value();
      if (!record.blas) continue;
      std::vector<float> corners;
      MeshDataLock lock(*record.blas);
      MeshDataLock::Geometry g;
      while (lock.next(g))
        for (int64_t t = 0; t < g.triangleCount; ++t)
          for (int c = 0; c < 3; ++c) {
            const float* v = g.vertices + size_t(g.triangles[3 * t + c]) * g.strideFloats;
            corners.insert(corners.end(), v, v + 3);
          }
      if (corners.empty()) continue;
      for (auto inst = record.instances.begin(); inst != record.instances.end(); ++inst) {
        const TLASWrapper::InstanceRecord& instance = inst.value();
        RTCGeometry geometry =
            newTriangleSoup(device, corners.data(), corners.size() / 3, [&](const float* in, float* out) {
              const ZUtils::Vector w = instance.transform * ZUtils::Vector{in[0], in[1], in[2]};
              out[0] = w.x, out[1] = w.y, out[2] = w.z;
            });
        scattered.push_back((instance.materialWord & 0x20000000u) != 0);
        rtcAttachGeometryByID(scene, geometry, unsigned(scattered.size() - 1));
        rtcReleaseGeometry(geometry);
      }
    }
    rtcCommitScene(scene);
  }
  ~InstancesEmbree() {
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
  InstancesEmbree(const InstancesEmbree&) = delete;
  InstancesEmbree& operator=(const InstancesEmbree&) = delete;

  struct Hit {
    float distance = std::numeric_limits<float>::infinity();
    bool onScattered = false;
  };
  Hit trace(const kernels::PathRay& ray) const {
    const RTCRayHit rh = firstHit(scene, ray);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return {};
    return {rh.ray.tfar, scattered[rh.hit.geomID]};
  }

  std::vector<bool> scattered;

 private:
  RTCDevice device;
  RTCScene scene;
};

class ScatterFrame : public PipelineSlotCoreTest {
 protected:
  int coreWidth() override { return 96; }
  int coreHeight() override { return 64; }
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    Scene::createMorvaScatterPropertyDescs(descriptions);
    Ostrel::Scatter::startup();
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
    core->scene->materialManager = materials.get();
    dir = testsupport::makeTempFolder("solvane-scatter-frame-");
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    core->scene->materialManager = nullptr;
    core.reset();
    materials.reset();
    Ostrel::Scatter::shutdown();
    std::filesystem::remove_all(dir);
    PipelineSlotCoreTest::TearDown();
  }
  MovableUID objectNamed(const char* name) {
    for (MovableUID id = 0; id < core->scene->objects.recordCount(); ++id)
      if (core->scene->objects.isLiveObject(id) && std::string(core->scene->objects.getName(id).ptr() ? core->scene->objects.getName(id).ptr() : "") == name) return id;
    return kInvalidMovableUID;
  }
  static void set(MovableObject& o, const char* name, const Variant& v) {
    Property* p = o.properties.find(name);
    ASSERT_TRUE(p) << name;
    p->setValue(v);
  }

  std::unique_ptr<MaterialManager> materials;
  std::filesystem::path dir;
};

TEST_F(ScatterFrame, TheTracedDepthOfScatteredBoxesIsEmbreesOnThePublishedTransforms) {
  std::vector<float> box;
  std::vector<int> boxFaces;
  {
    Assimp::Importer importer;
    const aiScene* model = importer.ReadFile("/usr/share/assimp/models/OBJ/box.obj",
                                             aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
    ASSERT_TRUE(model && model->mNumMeshes) << importer.GetErrorString();
    const aiMesh& mesh = *model->mMeshes[0];
    for (unsigned v = 0; v < mesh.mNumVertices; ++v)
      box.insert(box.end(), {mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z});
    for (unsigned f = 0; f < mesh.mNumFaces; ++f)
      for (unsigned c = 0; c < mesh.mFaces[f].mNumIndices && mesh.mFaces[f].mNumIndices == 3; ++c)
        boxFaces.push_back(int(mesh.mFaces[f].mIndices[c]));
  }
  // The model itself stands far outside the view.
  // Instances without a material are not scattered.
  const std::string text = std::string("BRDFZorvMtl \"grey brdf\" {\n  diffuse = acolor(0.6 0.6 0.6 1);\n}\n"
                                       "MtlSingleBRDF \"grey\" {\n  brdf = ref \"grey brdf\";\n}\n") +
                           meshText("plane", {-5, -5, 0, 5, -5, 0, -5, 5, 0, 5, 5, 0}, {0, 1, 2, 2, 1, 3}) +
                           meshText("box", box, boxFaces) +
                           nodeText("ground", "plane", "transform(1 0 0 0 1 0 0 0 1 ; 0 0 0)") +
                           nodeText("model", "box", "transform(1 0 0 0 1 0 0 0 1 ; 0 0 -500)");
  const std::string path = (dir / "scatter.zvscene").string();
  std::ofstream(path, std::ios::binary) << text;
  Scene::LoadParams params;
  Scene::LoadResult result;
  ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
  ASSERT_NO_FATAL_FAILURE(placeSceneOnGpu());

  Scene& scene = *core->scene;
  const MovableUID ground = objectNamed("ground"), model = objectNamed("model");
  ASSERT_NE(ground, kInvalidMovableUID);
  ASSERT_NE(model, kInvalidMovableUID);
  auto* s = static_cast<MorvaScatterEx*>(
      static_cast<MovableObject*>(scene.createExtensionObject(kObjectScatter, "S", {})));
  ASSERT_TRUE(s);
  set(*s, "surfaceScattering.randomScattering.instanceCount", Variant(int32_t(200)));
  for (const char* scale : {"transforms.scale.from.x", "transforms.scale.from.y", "transforms.scale.from.z",
                            "transforms.scale.to.x", "transforms.scale.to.y", "transforms.scale.to.z"})
    set(*s, scale, Variant(0.3f));
  ASSERT_TRUE(scene.graph.connect({Graph::kObjectNode, ground}, {Graph::kObjectNode, s->id, "targets"}, 0));
  ASSERT_TRUE(scene.graph.connect({Graph::kObjectNode, model}, {Graph::kObjectNode, s->id, "models"}, 0));

  CameraParams& camera = *scene.currentCameraParams();
  camera.upAxis = 0;
  camera.transform = ZUtils::Transform();
  camera.transform.offset = {2, -8, 6};
  camera.lookAt({0, 0, 0});
  camera.changed = 1;
  // The frame runs the pending scatter update first.
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  int published = 0;
  for (const GeneratedGeometryRecord* r = s->generatedGeometry; r; r = r->next) published += r->instanceId >= 0;
  EXPECT_EQ(published, 200);

  const InstancesEmbree embree(*scene.tlas);
  const int W = core->renderWidth, H = core->renderHeight;
  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(scene.perFrameData.camera);
  const std::vector<uint8_t> bytes = readBytes(scene.deviceData[0].buffers.floatBuffer.resource.get());
  std::vector<float> depths(bytes.size() / 4);
  std::memcpy(depths.data(), bytes.data(), 4 * depths.size());
  ASSERT_GE(depths.size(), size_t(W) * size_t(H));

  // 100 pixels: 70 whose first hit is a scattered box, 30 anywhere.
  std::vector<int> onBoxes, all;
  for (int p = 0; p < W * H; ++p) {
    all.push_back(p);
    const InstancesEmbree::Hit hit = embree.trace(traced.ray(float(p % W) + 0.5f, float(p / W) + 0.5f));
    if (hit.onScattered) onBoxes.push_back(p);
  }
  ASSERT_GE(onBoxes.size(), 70u) << "the boxes fill part of the view";
  std::mt19937 rng(204);
  std::shuffle(onBoxes.begin(), onBoxes.end(), rng);
  std::shuffle(all.begin(), all.end(), rng);
  std::vector<int> chosen(onBoxes.begin(), onBoxes.begin() + 70);
  chosen.insert(chosen.end(), all.begin(), all.begin() + 30);
  int agreeing = 0;
  for (int p : chosen) {
    const int x = p % W, y = p / W;
    const InstancesEmbree::Hit hit = embree.trace(traced.ray(float(x) + 0.5f, float(y) + 0.5f));
    const float depth = depths[size_t(p)];  // 0 on the background
    const bool same = std::isfinite(hit.distance) ? std::fabs(depth - hit.distance) <= 1e-3f * hit.distance
                                                  : depth == 0.0f;
    agreeing += same;
    EXPECT_TRUE(same) << "pixel " << x << " " << y << ": " << depth << " against " << hit.distance;
  }
  EXPECT_EQ(agreeing, 100);
  RecordProperty("boxPixels", int(onBoxes.size()));

  // A picture to look at, when asked for.
  if (const char* shot = std::getenv("SOLVANE_SCATTER_FRAME_PGM")) {
    std::ofstream out(shot, std::ios::binary);
    out << "P5 " << W << " " << H << " 255\n";
    float far = 0;
    for (int p = 0; p < W * H; ++p) far = std::max(far, depths[size_t(p)]);
    for (int p = 0; p < W * H; ++p)
      out.put(char(depths[size_t(p)] == 0 ? 0 : int(255 - 200 * depths[size_t(p)] / far)));
  }
}

}  // namespace
}  // namespace zvdx::testing
