// Picks, distance probes and a walk step traced by the scene on the software
// device over a real structure, checked against Embree on the same triangles.
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "utils/error_code.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/camera_navigation.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx::testing {
namespace {

struct Mesh {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
};

// The cube [-1, 1]^3.
Mesh cube() {
  Mesh m;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) m.vertices.push_back((i >> k) & 1 ? 1.0f : -1.0f);
  const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces)
    for (uint32_t v : {f[0], f[1], f[2], f[0], f[2], f[3]}) m.indices.push_back(v);
  return m;
}

// A square of half size h in the plane z = 0.
Mesh plane(float h) { return {{-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0}, {0, 1, 2, 0, 2, 3}}; }

class SceneProbes : public CoreTest {
 protected:
  void placeOnGpu(const Mesh* mesh) {
    scene = core->scene;
    ASSERT_TRUE(scene);
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    pipelines.setCount(1, true);
    createSlotStateObject(pipelines, 0, d3dDevice, scene->deviceData[0].sceneRootSignature,
                          createSceneGeometryLRS(d3dDevice), nullptr);
    ASSERT_TRUE(pipelines[0].stateObject);
    hub.pipelines = &pipelines;
    TLASWrapper* tlas = scene->createMainTLAS();
    if (mesh) {
      BLASWrapper* blas = tlas->createBLAS(ZUtils::CharString("mesh"));
      std::vector<uint8_t> bytes(mesh->vertices.size() * 4);
      std::memcpy(bytes.data(), mesh->vertices.data(), bytes.size());
      const int64_t triangles = int64_t((bytes.size() + 255) / 256 * 256);
      bytes.resize(size_t(triangles) + mesh->indices.size() * 4);
      std::memcpy(bytes.data() + triangles, mesh->indices.data(), mesh->indices.size() * 4);
      auto* g = new BLASGeometry;
      g->vertexCount = int64_t(mesh->vertices.size() / 3);
      g->triangleCount = int64_t(mesh->indices.size() / 3);
      g->channels[BLASGeometry::kVertices] = {0, uint32_t(g->vertexCount), 12};
      g->channels[BLASGeometry::kTriangles] = {triangles, uint32_t(g->triangleCount), 12};
      blas->buildOrder.append(g);
      geometry = committed(d3dDevice.get(), D3D12_HEAP_TYPE_UPLOAD, bufferDesc(bytes.size()),
                           D3D12_RESOURCE_STATE_GENERIC_READ);
      void* mapped = nullptr;
      ASSERT_EQ(geometry->Map(0, nullptr, &mapped), S_OK);
      std::memcpy(mapped, bytes.data(), bytes.size());
      geometry->Unmap(0, nullptr);
      blas->perDevice[0].categoryBuffers[BLASWrapper::kVerticesAndTriangles] = geometry;
      ASSERT_EQ(tlas->addInstance(blas, nullptr, 0), 0);
      ZUtils::Table<BLASWrapper*> build;
      build.append(blas);
      ZUtils::ErrorCode error;
      tlas->buildAndCompactBLASes(error, build);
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

  // The camera at `eye` looking down -z.
  void placeCamera(const ZUtils::Vector& eye) {
    CameraParams& camera = *scene->currentCameraParams();
    camera.transform = ZUtils::Transform();
    camera.transform.offset = eye;
    camera.changed = true;
  }

  void released() override {
    core.reset();  // the scene may hold the texture manager
    textures.reset();
    materials.reset();
    CoreTest::released();
    hub.pipelines = nullptr;
    for (PipelineSlot& slot : pipelines) delete slot.record;
    pipelines.freeMem();
    geometry.reset();
  }

  Scene* scene = nullptr;
  std::unique_ptr<TextureManager> textures;
  std::unique_ptr<MaterialManager> materials;
  ZUtils::Table<PipelineSlot> pipelines;
  ID3D12ResourcePtr geometry;
};

TEST_F(SceneProbes, FullPicks_AreLimitedTo32RecordsAndARefusalEmptiesTheTable) {
  Mesh m = cube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0, 0, 5});
  ZUtils::Table<Scene::PickHit, 100> hits;
  EXPECT_TRUE(scene->traceScreenRect(hits, 30, 30, 14, 14, 0));
  EXPECT_EQ(hits.count, 1);
  EXPECT_FALSE(scene->traceScreenRect(hits, 0, 5, 0, 5, 0));  // 36 records
  EXPECT_EQ(hits.count, 0);
  EXPECT_TRUE(scene->traceScreenRect(hits, 28, 31, 12, 19, 0));  // 32 records
  EXPECT_EQ(hits.count, 32);
  EXPECT_TRUE(scene->traceScreenRect(hits, 30, 30, 14, 14, 0));  // appends
  EXPECT_EQ(hits.count, 33);
  for (int i = 0; i < hits.count; ++i) EXPECT_EQ(hits.items[i].instanceId, 0) << i;
}

TEST_F(SceneProbes, CubeFacePick_DistanceMatchesEmbreeAndTheBackgroundIsNegative) {
  Mesh m = cube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0.3f, -0.2f, 5});
  ZUtils::Table<Scene::PickHit, 100> hits;
  ASSERT_TRUE(scene->traceScreenRect(hits, 33, 33, 15, 15, 0));
  ASSERT_TRUE(scene->traceScreenRect(hits, 0, 0, 0, 0, 0));  // the corner sees the sky
  ASSERT_EQ(hits.count, 2);
  const Scene::PickHit& face = hits.items[0];
  EXPECT_EQ(face.instanceId, 0);
  EXPECT_GT(face.normal[2], 0.99f);  // the +z face, turned towards the camera
  EXPECT_LT(hits.items[1].instanceId, 0);

  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene rs = rtcNewScene(device);
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto* v = static_cast<float*>(
      rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, m.vertices.size() / 3));
  std::memcpy(v, m.vertices.data(), m.vertices.size() * 4);
  auto* t = static_cast<uint32_t*>(
      rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, m.indices.size() / 3));
  std::memcpy(t, m.indices.data(), m.indices.size() * 4);
  rtcCommitGeometry(g);
  rtcAttachGeometry(rs, g);
  rtcReleaseGeometry(g);
  rtcCommitScene(rs);
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit rh{};
  rh.ray.org_x = 0.3f;
  rh.ray.org_y = -0.2f;
  rh.ray.org_z = 5.0f;
  rh.ray.dir_x = face.direction[0];
  rh.ray.dir_y = face.direction[1];
  rh.ray.dir_z = face.direction[2];
  rh.ray.tnear = 0.0f;
  rh.ray.tfar = 1e30f;
  rh.ray.mask = ~0u;
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(rs, &context, &rh);
  ASSERT_NE(rh.hit.geomID, RTC_INVALID_GEOMETRY_ID);
  EXPECT_NEAR(face.distance, rh.ray.tfar, 1e-5f * rh.ray.tfar);
  rtcReleaseScene(rs);
  rtcReleaseDevice(device);
}

TEST_F(SceneProbes, IdsOnlyPick_Appends10000RecordsAndObjectIdsFollowTheInstances) {
  Mesh m = cube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0, 0, 5});
  ZUtils::Table<Scene::PickHit, 100> hits;
  ASSERT_TRUE(scene->traceScreenRect(hits, 0, 99, 0, 99, 1));
  ASSERT_EQ(hits.count, 10000);
  int onCube = 0;
  for (int i = 0; i < hits.count; ++i) {
    ASSERT_GE(hits.items[i].instanceId, -1);
    onCube += hits.items[i].instanceId == 0;
  }
  EXPECT_GT(onCube, 0);
  EXPECT_LT(onCube, 10000);
  EXPECT_EQ(hits.items[0].instanceId, -1);

  const MovableUID object =
      scene->objects.addObject(ZUtils::Transform(), "cube", "cube", kInvalidMovableUID, 0, 0);
  std::vector<MovableUID> ids(size_t(core->outputWidth) * size_t(core->outputHeight), 12345);
  EXPECT_TRUE(scene->traceObjectIds(ids.data(), 31, 32, 15, 16, core->outputWidth));
  EXPECT_EQ(ids[size_t(15 * core->outputWidth + 31)], object);
  EXPECT_EQ(ids[size_t(16 * core->outputWidth + 32)], object);
  EXPECT_EQ(ids[0], 12345);  // outside the rectangle
}

TEST_F(SceneProbes, DistanceProbe_FindsTheNearestFaceAndNothingIs1e27) {
  Mesh m = cube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  EXPECT_NEAR(scene->findDistance({-0.5f, 0, 4}, {0.5f, 0, 3}, {0, 0, -1}, 16), 2.0f, 1e-5f);
  EXPECT_EQ(scene->findDistance({-0.5f, 0, 4}, {0.5f, 0, 3}, {0, 0, 1}, 16), 1e27f);
}

TEST_F(SceneProbes, BrokenOrEmptyScene_ReportsNoHitInsteadOfOldBufferContents) {
  Mesh m = cube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0, 0, 5});
  ZUtils::Table<Scene::PickHit, 100> hits;
  ASSERT_TRUE(scene->traceScreenRect(hits, 31, 31, 15, 15, 0));
  ASSERT_EQ(hits.items[0].instanceId, 0);  // the buffers now hold a hit
  scene->loadState = 1;
  hits.count = 0;
  EXPECT_TRUE(scene->traceScreenRect(hits, 31, 31, 15, 15, 0));
  EXPECT_TRUE(scene->traceScreenRect(hits, 31, 31, 15, 15, 1));
  ASSERT_EQ(hits.count, 2);
  EXPECT_EQ(hits.items[0].instanceId, -1);
  EXPECT_EQ(hits.items[1].instanceId, -1);
  EXPECT_EQ(scene->findDistance({0, 0, 4}, {0, 0, 4}, {0, 0, -1}, 8), 1e27f);
  const StandProbeResult stand =
      scene->standProbe({0, 0, 4}, {1, 0, 0}, {0, 0, 1}, {0, 0, -1}, 0.1f, 2, 0.1f, 0);
  EXPECT_EQ(stand.ground, 1e27f);
  EXPECT_EQ(stand.headroom, 1e27f);
}

TEST_F(SceneProbes, PointPick_GivesTheFacePointAndItsObject) {
  Mesh m = cube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0.25f, 0.1f, 5});
  const MovableUID object =
      scene->objects.addObject(ZUtils::Transform(), "cube", "cube", kInvalidMovableUID, 0, 0);
  PickPointResult result;
  core->pickPoint(20, 10, result, false);
  ASSERT_EQ(result.noHit, 0);
  EXPECT_EQ(result.objectId, object);
  EXPECT_NEAR(result.position.z, 1.0f, 1e-5f);
  EXPECT_NEAR(result.viewDepth, 4.0f, 1e-4f) << "the +z face lies 4 in front of the camera";
  core->pickPoint(0, 0, result, false);
  EXPECT_EQ(result.noHit, 1);
  EXPECT_EQ(result.objectId, kInvalidMovableUID);
}

// With an upscaler the camera traces fewer pixels than the user sees; a pick
// still names an output pixel and must meet what is drawn there.
TEST_F(SceneProbes, PicksNameOutputPixelsWhenTheRenderSizeIsSmaller) {
  Mesh m = cube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0.3f, -0.2f, 5});
  const int w = core->outputWidth, h = core->outputHeight;
  const int32_t pixels[][2] = {{0, 0}, {40, 10}, {w - 1, h - 1}, {33, 15}};
  ZUtils::Table<Scene::PickHit, 100> full, reduced;
  ZUtils::Table<Scene::PickHit, 100> idsFull, idsReduced;
  for (const auto& p : pixels) ASSERT_TRUE(scene->traceScreenRect(full, p[0], p[0], p[1], p[1], 0));
  ASSERT_TRUE(scene->traceScreenRect(idsFull, 0, w - 1, 0, h - 1, 1));
  for (const int ratio : {2, 4}) {
    scene->setResolution(w / ratio, h / ratio, w, h);
    reduced.count = 0;
    idsReduced.count = 0;
    for (const auto& p : pixels) ASSERT_TRUE(scene->traceScreenRect(reduced, p[0], p[0], p[1], p[1], 0));
    ASSERT_TRUE(scene->traceScreenRect(idsReduced, 0, w - 1, 0, h - 1, 1));
    ASSERT_EQ(reduced.count, full.count);
    for (int i = 0; i < full.count; ++i) {
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(reduced.items[i].direction[k], full.items[i].direction[k], 1e-5f) << ratio << " " << i;
      EXPECT_EQ(reduced.items[i].instanceId, full.items[i].instanceId) << ratio << " " << i;
      EXPECT_FLOAT_EQ(reduced.items[i].distance, full.items[i].distance) << ratio << " " << i;
    }
    ASSERT_EQ(idsReduced.count, w * h);
    int differing = 0;
    for (int i = 0; i < w * h; ++i)
      differing += idsReduced.items[i].instanceId != idsFull.items[i].instanceId;
    EXPECT_EQ(differing, 0) << ratio;
  }
}

// A texture made after the last frame (a bake, an importance map) moves the
// texture manager's counter: the next probe binds a heap that holds it.
TEST_F(SceneProbes, ANewTextureRemakesTheHeapBeforeTheProbeOnlyOnce) {
  Mesh m = cube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0, 0, 5});
  textures = std::make_unique<TextureManager>(hub.devices, pool.get());
  scene->textureManager = textures.get();
  scene->descriptorHeaps.stamps.texture = uint64_t(textures->version.load());
  TextureHandle texture = textures->createTexture(8, 8, 1, 32, true, nullptr, false, true);
  ASSERT_FALSE(texture.empty());
  ASSERT_GT(uint64_t(textures->version.load()), scene->descriptorHeaps.stamps.texture);

  const ID3D12DescriptorHeap* before = scene->deviceData[0].sceneDescriptorHeap.get();
  ZUtils::Table<Scene::PickHit, 100> hits;
  ASSERT_TRUE(scene->traceScreenRect(hits, 31, 31, 15, 15, 0));
  const ID3D12DescriptorHeap* after = scene->deviceData[0].sceneDescriptorHeap.get();
  EXPECT_NE(after, before);
  EXPECT_EQ(scene->descriptorHeaps.stamps.texture, uint64_t(textures->version.load()));
  EXPECT_EQ(scene->descriptorHeaps.layout.textureSlots, textures->slotCount());
  EXPECT_EQ(hits.items[0].instanceId, 0) << "the shader tables follow the new heap";
  EXPECT_NEAR(scene->findDistance({-0.5f, 0, 4}, {0.5f, 0, 3}, {0, 0, -1}, 16), 2.0f, 1e-5f);
  EXPECT_EQ(scene->deviceData[0].sceneDescriptorHeap.get(), after) << "nothing moved since";

  texture.release();
}

TEST_F(SceneProbes, Walk_FallOverAPlaneLandsAtEyeHeight) {
  Mesh m = plane(20);
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0, 0, 10});
  CameraParams& camera = *scene->currentCameraParams();
  camera.metersPerUnit = 1.0f;
  camera.upAxis = 1;
  WalkNavigation& walk = scene->walk;
  walk.collisionsEnabled = true;
  walk.lap = [](ZUtils::Timer&, int unit) -> int64_t {
    return unit == ZUtils::Timer::kMilliseconds ? 500 : 500000;
  };
  bool landed = false;
  for (int i = 0; i < 20 && !landed; ++i) {
    EXPECT_TRUE(scene->updateWalkNavigation()) << i;
    landed = i > 0 && !walk.falling;
  }
  ASSERT_TRUE(landed);
  EXPECT_NEAR(camera.position().z, 1.8f, 1e-4f);
  EXPECT_NEAR(camera.position().x, 0.0f, 1e-6f);
}

// A material upload replaces the material buffers: the next probe refills
// the heap with their views first.
TEST_F(SceneProbes, AMaterialUploadRefillsTheHeapBeforeTheProbe) {
  Mesh m = cube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0, 0, 5});
  materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
  scene->materialManager = materials.get();
  materials->ensureDefaultMaterial();
  scene->descriptorHeaps.stamps.material = materials->uploadCounter.load();
  ASSERT_TRUE(materials->uploadMaterials());
  ASSERT_GT(materials->uploadCounter.load(), scene->descriptorHeaps.stamps.material);

  ZUtils::Table<Scene::PickHit, 100> hits;
  ASSERT_TRUE(scene->traceScreenRect(hits, 31, 31, 15, 15, 0));
  EXPECT_EQ(scene->descriptorHeaps.stamps.material, materials->uploadCounter.load());
  scene->materialManager = nullptr;
}

}  // namespace
}  // namespace zvdx::testing
