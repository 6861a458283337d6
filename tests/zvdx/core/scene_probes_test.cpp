// Picks, distance probes and a walk step traced by the scene on the software
// device over a real structure, checked against Embree on the same triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "platform/zorv/runtime/zorv_scene.h"
#include "support/fuzz_catalogue.h"
// Only its catalogue is used here; its check() would clash with the files built beside this one.
#undef check
#include "utils/core/local_plugin_manager.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/camera_navigation.h"
#include "zvdx/core/mesh_scene_fixture.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/kernels/embree_ray_fixture.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// A square of half size h in the plane z = 0.
TracedMesh plane(float h) { return {{-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0}, {0, 1, 2, 0, 2, 3}}; }

// Each test calls placeOnGpu first, which leaves one mesh as instance 0, then sets the camera and
// traces. The pick tests compare instanceId with that 0, and a miss shows up as a negative id.
class SceneProbes : public MeshSceneTest {
 protected:
  // The fatal assertions here return from this helper alone, so tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well. With a null mesh the build table stays empty and the
  // scene is finished without an instance.
  void placeOnGpu(const TracedMesh* mesh) {
    ASSERT_NO_FATAL_FAILURE(beginScene());
    ZUtils::Table<BLASWrapper*> build;
    if (mesh) {
      BLASWrapper* blas = addMeshBLAS(*mesh, "mesh");
      // The returned index must be 0, because later checks take instanceId 0 to mean this mesh.
      ASSERT_EQ(tlas->addInstance(blas, nullptr, 0), 0);
      build.append(blas);
    }
    ASSERT_NO_FATAL_FAILURE(finishScene(build));
  }

  // The camera at `eye` looking down -z.
  void placeCamera(const ZUtils::Vector& eye) {
    // The transform is reset before the offset is set, so no rotation from an earlier placement
    // survives and the view stays along -z. The changed flag is raised by hand because the fields
    // are written directly.
    CameraParams& camera = *scene->currentCameraParams();
    camera.transform = ZUtils::Transform();
    camera.transform.offset = eye;
    camera.changed = true;
  }

  // Teardown runs from user to used: the core with its scene goes first, then the managers that
  // the scene points to, then the base class. In tests that made no manager the two resets do
  // nothing.
  void released() override {
    core.reset();  // the scene may hold the texture manager
    textures.reset();
    materials.reset();
    MeshSceneTest::released();
  }

  // Both managers are owned here and handed to the scene as raw pointers by the tests that need
  // them, so they have to outlive the core.
  std::unique_ptr<TextureManager> textures;
  std::unique_ptr<MaterialManager> materials;
};

// Bounds are given as first and last column, then first and last row, both ends included. The
// final 0 asks for full records, which are capped at 32 a call; the table itself may grow past
// that through several calls.
TEST_F(SceneProbes, FullPicks_AreLimitedTo32RecordsAndARefusalEmptiesTheTable) {
  TracedMesh m = tracedCube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0, 0, 5});
  ZUtils::Table<Scene::PickHit, 100> hits;
  EXPECT_TRUE(scene->traceScreenRect(hits, 30, 30, 14, 14, 0));
  EXPECT_EQ(hits.count, 1);
  // Six columns by six rows make 36 records, over the cap. The refusal also drops the record that
  // the pick before had added, so the count goes from 1 to 0.
  EXPECT_FALSE(scene->traceScreenRect(hits, 0, 5, 0, 5, 0));  // 36 records
  EXPECT_EQ(hits.count, 0);
  // Columns 28 to 31 and rows 12 to 19 make 4 × 8 = 32, so the cap itself is still accepted.
  EXPECT_TRUE(scene->traceScreenRect(hits, 28, 31, 12, 19, 0));  // 32 records
  EXPECT_EQ(hits.count, 32);
  EXPECT_TRUE(scene->traceScreenRect(hits, 30, 30, 14, 14, 0));  // appends
  EXPECT_EQ(hits.count, 33);
  // Every pixel in both rectangles lies on the cube, so one wrong id points to a record written to
  // the wrong place.
  for (int i = 0; i < hits.count; ++i) EXPECT_EQ(hits.items[i].instanceId, 0) << i;
}

// The reference ray starts at the camera position and reuses the direction stored in the pick. The
// check therefore compares the distance alone and does not depend on how the camera turns a pixel
// into a ray.
TEST_F(SceneProbes, CubeFacePick_DistanceMatchesEmbreeAndTheBackgroundIsNegative) {
  TracedMesh m = tracedCube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0.3f, -0.2f, 5});
  ZUtils::Table<Scene::PickHit, 100> hits;
  // The two calls append to one table, so item 0 is the face and item 1 the corner pixel.
  ASSERT_TRUE(scene->traceScreenRect(hits, 33, 33, 15, 15, 0));
  ASSERT_TRUE(scene->traceScreenRect(hits, 0, 0, 0, 0, 0));  // the corner sees the sky
  ASSERT_EQ(hits.count, 2);
  const Scene::PickHit& face = hits.items[0];
  EXPECT_EQ(face.instanceId, 0);
  EXPECT_GT(face.normal[2], 0.99f);  // the +z face, turned towards the camera
  EXPECT_LT(hits.items[1].instanceId, 0);

  const float distance =
      embreeHitDistance(m.vertices, m.indices, ZUtils::Vector(0.3f, -0.2f, 5.0f),
                        ZUtils::Vector(face.direction[0], face.direction[1], face.direction[2]));
  // Embree reports a miss as infinity. Stopping here keeps that out of the relative tolerance
  // below, which for a distance near 4 allows about 4e-5.
  ASSERT_LT(distance, std::numeric_limits<float>::infinity());
  EXPECT_NEAR(face.distance, distance, 1e-5f * distance);
}

// With a final argument of 1 the pick delivers ids without the cap of 32: columns and rows 0 to 99
// give 100 × 100 = 10000 records.
TEST_F(SceneProbes, IdsOnlyPick_Appends10000RecordsAndObjectIdsFollowTheInstances) {
  TracedMesh m = tracedCube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0, 0, 5});
  ZUtils::Table<Scene::PickHit, 100> hits;
  ASSERT_TRUE(scene->traceScreenRect(hits, 0, 99, 0, 99, 1));
  ASSERT_EQ(hits.count, 10000);
  int onCube = 0;
  for (int i = 0; i < hits.count; ++i) {
    // The lowest id allowed is -1, the mark of a miss. The sum counts the pixels on instance 0,
    // and the two bounds after the loop demand that the picture holds both cube and background.
    ASSERT_GE(hits.items[i].instanceId, -1);
    onCube += hits.items[i].instanceId == 0;
  }
  EXPECT_GT(onCube, 0);
  EXPECT_LT(onCube, 10000);
  EXPECT_EQ(hits.items[0].instanceId, -1);

  const MovableUID object =
      scene->objects.addObject(ZUtils::Transform(), {}, "cube", "cube", kInvalidMovableUID, false, 0, 1);
  // The buffer covers the whole output image, and 12345 marks entries that the call has not
  // written.
  std::vector<MovableUID> ids(size_t(core->outputWidth) * size_t(core->outputHeight), 12345);
  // The last argument is the row stride, so pixel (x, y) lands at y × outputWidth + x of the full
  // image and not at an offset within the rectangle. The checks read two opposite corners of the 2
  // × 2 block and one pixel outside it.
  EXPECT_TRUE(scene->traceObjectIds(ids.data(), 31, 32, 15, 16, core->outputWidth));
  EXPECT_EQ(ids[size_t(15 * core->outputWidth + 31)], object);
  EXPECT_EQ(ids[size_t(16 * core->outputWidth + 32)], object);
  EXPECT_EQ(ids[0], 12345);  // outside the rectangle
}

// The start points lie between z = 4 and z = 3, and the cube's face is at z = 1. The smallest
// distance comes from the end at z = 3, hence 3 - 1 = 2. Turned to +z the probe meets nothing and
// must return exactly 1e27.
TEST_F(SceneProbes, DistanceProbe_FindsTheNearestFaceAndNothingIs1e27) {
  TracedMesh m = tracedCube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  EXPECT_NEAR(scene->findDistance({-0.5f, 0, 4}, {0.5f, 0, 3}, {0, 0, -1}, 16), 2.0f, 1e-5f);
  EXPECT_EQ(scene->findDistance({-0.5f, 0, 4}, {0.5f, 0, 3}, {0, 0, 1}, 16), 1e27f);
}

TEST_F(SceneProbes, BrokenOrEmptyScene_ReportsNoHitInsteadOfOldBufferContents) {
  TracedMesh m = tracedCube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0, 0, 5});
  ZUtils::Table<Scene::PickHit, 100> hits;
  ASSERT_TRUE(scene->traceScreenRect(hits, 31, 31, 15, 15, 0));
  ASSERT_EQ(hits.items[0].instanceId, 0);  // the buffers now hold a hit
  // The state changes after a successful pick, so a probe that merely read its buffers again would
  // return instance 0 and fail below.
  scene->loadState = 1;
  // Setting the count to 0 starts the next records at item 0. Both pick modes still return true,
  // since a scene that cannot be traced counts as a miss and not as a refusal.
  hits.count = 0;
  EXPECT_TRUE(scene->traceScreenRect(hits, 31, 31, 15, 15, 0));
  EXPECT_TRUE(scene->traceScreenRect(hits, 31, 31, 15, 15, 1));
  ASSERT_EQ(hits.count, 2);
  EXPECT_EQ(hits.items[0].instanceId, -1);
  EXPECT_EQ(hits.items[1].instanceId, -1);
  EXPECT_EQ(scene->findDistance({0, 0, 4}, {0, 0, 4}, {0, 0, -1}, 8), 1e27f);
  // The stand probe has two results, and each must hold the same 1e27 that findDistance uses for
  // no hit.
  const StandProbeResult stand =
      scene->standProbe({0, 0, 4}, {1, 0, 0}, {0, 0, 1}, {0, 0, -1}, 0.1f, 2, 0.1f, 0);
  EXPECT_EQ(stand.ground, 1e27f);
  EXPECT_EQ(stand.headroom, 1e27f);
}

// The depth is measured along the viewing axis, from the camera at z = 5 to the face at z = 1, so
// it is 4 even for a pixel whose ray is slanted.
TEST_F(SceneProbes, PointPick_GivesTheFacePointAndItsObject) {
  TracedMesh m = tracedCube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0.25f, 0.1f, 5});
  const MovableUID object =
      scene->objects.addObject(ZUtils::Transform(), {}, "cube", "cube", kInvalidMovableUID, false, 0, 1);
  PickPointResult result;
  core->pickPoint(20, 10, result, false);
  ASSERT_EQ(result.noHit, 0);
  EXPECT_EQ(result.objectId, object);
  EXPECT_NEAR(result.position.z, 1.0f, 1e-5f);
  EXPECT_NEAR(result.viewDepth, 4.0f, 1e-4f) << "the +z face lies 4 in front of the camera";
  // The same result object is used again, so the miss has to overwrite the object id left by the
  // hit.
  core->pickPoint(0, 0, result, false);
  EXPECT_EQ(result.noHit, 1);
  EXPECT_EQ(result.objectId, kInvalidMovableUID);
}

// The endpoint maps the object to a plug-in node, and its active flag decides whether a pick
// passes that node on. The object id must come back either way.
TEST_F(SceneProbes, PointPick_CarriesTheHitObjectsPlugInOnlyDuringAHostJob) {
  TracedMesh m = tracedCube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0.25f, 0.1f, 5});
  const MovableUID object =
      scene->objects.addObject(ZUtils::Transform(), {}, "cube", "cube", kInvalidMovableUID, false, 0, 1);
  PluginManager* manager = ZUtils::newLocalPluginManager(fuzzsupport::catalogue());
  auto live = std::make_unique<ZUtils::ZorvScene>(manager);
  ToviraZorvDistributedRenderer& endpoint = *scene->liveLink->distributedRenderer;
  endpoint.setScene(live.get());
  ZUtils::ZorvPlugin* node = live->createPlugin(ZUtils::ZorvScene::classValueOf("Node"), "cube", 7);
  ASSERT_TRUE(node);
  endpoint.setNodeObject(node, object, 0);
  PickPointResult result;
  // The inactive case runs first with the mapping already in place, so a null pointer there can
  // come only from the flag.
  for (const bool active : {false, true}) {
    endpoint.active = active;
    core->pickPoint(20, 10, result, false);
    ASSERT_EQ(result.objectId, object);
    EXPECT_EQ(result.liveLinkObject, active ? static_cast<Plugin*>(node) : nullptr) << active;
  }
  core->pickPoint(0, 0, result, false);
  EXPECT_EQ(result.liveLinkObject, nullptr) << "a miss carries none";
  // The endpoint holds a raw pointer to the live scene, so it is detached and cleared before that
  // scene is destroyed. The plug-in manager goes last because the live scene was built on it.
  endpoint.active = false;
  endpoint.setScene(nullptr);
  endpoint.clearScene();
  live.reset();
  ZUtils::deletePluginManager(manager);
}

// With an upscaler the camera traces fewer pixels than the user sees; a pick
// still names an output pixel and must meet what is drawn there.
TEST_F(SceneProbes, PicksNameOutputPixelsWhenTheRenderSizeIsSmaller) {
  TracedMesh m = tracedCube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0.3f, -0.2f, 5});
  const int w = core->outputWidth, h = core->outputHeight;
  const int32_t pixels[][2] = {{0, 0}, {40, 10}, {w - 1, h - 1}, {33, 15}};
  ZUtils::Table<Scene::PickHit, 100> full, reduced;
  ZUtils::Table<Scene::PickHit, 100> idsFull, idsReduced;
  // The reference picks are taken before setResolution is called. Four single pixels use full
  // records, while the whole image goes through the ids-only mode, which is not held to 32
  // records.
  for (const auto& p : pixels) ASSERT_TRUE(scene->traceScreenRect(full, p[0], p[0], p[1], p[1], 0));
  ASSERT_TRUE(scene->traceScreenRect(idsFull, 0, w - 1, 0, h - 1, 1));
  for (const int ratio : {2, 4}) {
    // The render size shrinks to a half and then a quarter while the output size stays w × h, so
    // the same pixel numbers must give the same rays.
    scene->setResolution(w / ratio, h / ratio, w, h);
    // Picks append, so both tables are emptied for each ratio to keep item i paired with item i of
    // the reference.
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
    // Differences are added up, so a shift of the whole image gives one failure with its count
    // instead of one per pixel.
    int differing = 0;
    for (int i = 0; i < w * h; ++i)
      differing += idsReduced.items[i].instanceId != idsFull.items[i].instanceId;
    EXPECT_EQ(differing, 0) << ratio;
  }
}

// A texture made after the last frame (a bake, an importance map) moves the
// texture manager's counter: the next probe binds a heap that holds it.
TEST_F(SceneProbes, ANewTextureRemakesTheHeapBeforeTheProbeOnlyOnce) {
  TracedMesh m = tracedCube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0, 0, 5});
  textures = std::make_unique<TextureManager>(hub.devices, pool.get());
  scene->textureManager = textures.get();
  // The stamp is first set level with the manager's counter, so the texture created next is the
  // one change that the probe can react to.
  scene->descriptorHeaps.stamps.texture = uint64_t(textures->version.load());
  TextureHandle texture = textures->createTexture(8, 8, 1, 32, true, nullptr, false, true);
  ASSERT_FALSE(texture.empty());
  ASSERT_GT(uint64_t(textures->version.load()), scene->descriptorHeaps.stamps.texture);

  // Heaps are compared by address: the first probe must replace this one, and the later distance
  // probe must keep the replacement.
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

  // The handle is released while its manager still exists; released() destroys the manager after
  // the test body.
  texture.release();
}

// The camera starts 10 above the plane and has to come to rest at 1.8, the eye height at one metre
// per unit, without drifting sideways.
TEST_F(SceneProbes, Walk_FallOverAPlaneLandsAtEyeHeight) {
  TracedMesh m = plane(20);
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0, 0, 10});
  CameraParams& camera = *scene->currentCameraParams();
  camera.metersPerUnit = 1.0f;
  camera.upAxis = 1;
  WalkNavigation& walk = scene->walk;
  walk.collisionsEnabled = true;
  // A fixed lap of 500 ms replaces the clock, so the fall does not depend on the speed of the
  // machine. The 20 steps allowed below cover at most 10 simulated seconds.
  walk.lap = [](ZUtils::Timer&, int unit) -> int64_t {
    return unit == ZUtils::Timer::kMilliseconds ? 500 : 500000;
  };
  bool landed = false;
  for (int i = 0; i < 20 && !landed; ++i) {
    EXPECT_TRUE(scene->updateWalkNavigation()) << i;
    // The first step is not counted as a landing, because a walk that has not begun to fall also
    // reads as not falling.
    landed = i > 0 && !walk.falling;
  }
  ASSERT_TRUE(landed);
  EXPECT_NEAR(camera.position().z, 1.8f, 1e-4f);
  EXPECT_NEAR(camera.position().x, 0.0f, 1e-6f);
}

// A material upload replaces the material buffers: the next probe refills
// the heap with their views first.
TEST_F(SceneProbes, AMaterialUploadRefillsTheHeapBeforeTheProbe) {
  TracedMesh m = tracedCube();
  ASSERT_NO_FATAL_FAILURE(placeOnGpu(&m));
  placeCamera({0, 0, 5});
  materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
  scene->materialManager = materials.get();
  materials->ensureDefaultMaterial();
  // The stamp is taken after the default material exists but before the upload, so the upload
  // alone puts the counter ahead of it.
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
