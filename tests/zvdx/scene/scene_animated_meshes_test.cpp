// Following the animation time without devices: the early return of a
// static scene, image sequences, animated light textures, mesh-cache frames
// moving instances between cached structures, and the displacement queue.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "support/error_text.h"
#include "support/zorv_text_scene.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene_animated_meshes.h"
#include "zvdx/scene/scene_fixture.h"

namespace zvdx::testing {
namespace {

constexpr const char* kTimingLine = "Updating animated meshes and image sequences took ";

// A mesh cache whose frames are structures cached in the asset's mesh-file
// list under "<file>#<frame>", as the mesh-file reader keeps them.
class FrameCache final : public MeshCacheGeometry {
 public:
  explicit FrameCache(std::vector<std::unique_ptr<BLASWrapper>>& store) : owned(store) {}
  BLASWrapper* loadFrame(Scene& scene, float frame, int32_t assetId,
                         ZUtils::Table<BLASWrapper*>& newBLASes) override {
    reads.push_back(frame);
    Scene::LoadedAsset& asset = *scene.assetsById.at(assetId);
    const std::string key = "walk.zvmesh#" + std::to_string(int(frame));
    std::vector<BLASWrapper*>& cached = asset.meshFiles[key];
    if (!cached.empty()) return cached.front();
    owned.push_back(std::make_unique<BLASWrapper>(ZUtils::CharString(key.c_str())));
    TLASWrapper::BLASSource source;
    source.sourceAssetPath = asset.path;
    source.meshFilePath = key.c_str();
    scene.tlas->registerBLAS(owned.back().get(), source);
    cached.push_back(owned.back().get());
    newBLASes.append(owned.back().get());
    return owned.back().get();
  }

  std::vector<float> reads;
  std::vector<std::unique_ptr<BLASWrapper>>& owned;  // outlives the scene
};

class SceneAnimatedMeshes : public SceneTest {
 protected:
  int timingLines() const {
    int n = 0;
    for (const std::string& line : log->at(kLogDebug)) n += line.rfind(kTimingLine, 0) == 0;
    return n;
  }
  Scene::LoadedAsset& asset(float frameRate) {
    Scene::LoadedAsset& a = *scene->createLoadedAsset("/scenes/walk.zvscene");
    a.frameRate = frameRate;
    return a;
  }
};

TEST_F(SceneAnimatedMeshes, StaticScene_ReturnsFalseReadsNothingButRefreshesTheDisplacementView) {
  // A BLAS whose tessellation depends on the view, with one instance.
  BLASWrapper* displaced = makeBLAS();
  auto* g = new BLASGeometry;
  g->triangleCount = 10;
  g->meanPerimeter = 3.0f;
  g->setSubdivision(-3);
  g->bounds.lo[0] = g->bounds.lo[1] = g->bounds.lo[2] = -1.0f;
  g->bounds.hi[0] = g->bounds.hi[1] = g->bounds.hi[2] = 1.0f;
  displaced->buildOrder.append(g);
  scene->tlas->variableTessellation = true;
  addInstancedObject("displaced", displaced);
  asset(25.0f);
  MaterialManager materials({}, nullptr, nullptr, nullptr);
  const LentMaterials lent(*scene, materials);

  CameraParams& camera = *scene->currentCameraParams();
  camera.transform.offset = ZUtils::Vector(0, 0, 10);
  camera.fov = 90.0f;
  camera.renderWidth = 1000;

  scene->displacementPending = false;
  EXPECT_FALSE(scene->updateAnimatedMeshes(1.0, nullptr));
  EXPECT_TRUE(scene->displacementPending);
  EXPECT_TRUE(scene->displacedBLASes.contains(displaced)) << "the view refresh queued it";
  // The view size at the nearest corner (1, 1, 1) for one pixel's angle in radians.
  const double pixel = 90.0 * M_PI / 180.0 / 1000.0;
  EXPECT_FLOAT_EQ(g->edgeLength, float(4.0 * std::tan(pixel / 2) * std::sqrt(83.0)));
  EXPECT_FALSE(scene->lightsDirty || scene->lightTexturesDirty);
  EXPECT_EQ(timingLines(), 0) << "the update stopped before its timer";
}

TEST_F(SceneAnimatedMeshes, ImageSequencesAndLightTextures_FollowTheirAssetsFrameRate) {
  Scene::LoadedAsset& a = asset(25.0f);
  MaterialManager materials({}, nullptr, nullptr, nullptr);
  // Two animated records with one image sequence each, whose frame files do
  // not exist; the second one's asset is gone: left alone.
  int32_t records[2] = {kInvalidMaterialIndex, kInvalidMaterialIndex};
  for (int i = 0; i < 2; ++i) {
    materials.allocateBRDFRecord(records[i], 0, i == 0 ? a.assetId : 99);
    materials.markAnimated(records[i]);
    materials.brdfRecord(records[i])->blocks[0].textureIndex = 7;
    MaterialManager::AnimatedBitmap bitmap;
    bitmap.block = 0;
    bitmap.path = "no_such_frame_<frameNum>.png";
    bitmap.frame.frame = -1;
    materials.getMaterial(~records[i])->animatedBitmaps.append(bitmap);
  }
  auto frameOf = [&](int i) { return materials.getMaterial(~records[i])->animatedBitmaps[0].frame.frame; };
  const LentMaterials lent(*scene, materials);

  LightEx* light = scene->allocateLight();
  scene->animatedLightTextures[light->slotIndex] = {a.assetId, -1};
  LightEx* unresolved = scene->allocateLight();
  scene->animatedLightTextures[unresolved->slotIndex] = {99, -1};

  const struct {
    double time;
    int32_t frame;
    bool changed;
  } cases[] = {
      {1.0, 25, true},   // the missing file clears the block's texture
      {1.0, 25, false},  // the same frame again: the textures did not change
      {1.02, 26, false},  // floor(25.5 + 0.5), missing too
      {1.019, 25, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    scene->lightsDirty = false;
    EXPECT_EQ(scene->updateAnimatedMeshes(c.time, nullptr), c.changed);
    EXPECT_EQ(scene->animatedLightTextures[light->slotIndex].frame, c.frame);
    EXPECT_EQ(frameOf(0), c.frame);
    EXPECT_TRUE(scene->lightsDirty);
  }
  EXPECT_EQ(scene->animatedLightTextures[unresolved->slotIndex].frame, -1);
  EXPECT_EQ(frameOf(1), -1);
  EXPECT_EQ(materials.brdfRecord(records[0])->blocks[0].textureIndex, -1);
  EXPECT_EQ(materials.brdfRecord(records[1])->blocks[0].textureIndex, 7);
  EXPECT_EQ(timingLines(), 4);

  // A deleted light's index goes to the next light, which is not animated.
  scene->deleteLight(light->slotIndex);
  LightEx* next = scene->allocateLight();
  EXPECT_EQ(next->slotIndex, light->slotIndex);
  EXPECT_FALSE(scene->animatedLightTextures.count(next->slotIndex));
}

TEST_F(SceneAnimatedMeshes, LightTextureMaterialsAndDisplacementMaterials_AreQueuedForTheNextFrame) {
  scene->animatedLightTextureMaterials.insert(7);
  scene->lightTextureMap[7] = BakedLightTextureUses{};
  scene->lightTextureMap[8] = BakedLightTextureUses{};
  BLASWrapper* displaced = makeBLAS();
  scene->displacementMaterials[3] = displaced;
  scene->changedMaterials.insert(3);
  scene->changedMaterials.insert(4);  // no displacement

  EXPECT_FALSE(scene->updateAnimatedMeshes(0.5, nullptr));
  EXPECT_FALSE(scene->lightTextureMap.contains(7));
  EXPECT_TRUE(scene->lightTextureMap.contains(8));
  EXPECT_TRUE(scene->lightTexturesDirty);
  EXPECT_TRUE(scene->displacedBLASes.contains(displaced));
  EXPECT_EQ(scene->displacedBLASes.count(), 1u);
  EXPECT_TRUE(scene->displacementPending);
}

TEST_F(SceneAnimatedMeshes, MeshCacheFrames_MoveInstancesAndFreeOnlyUnusedFrames) {
  scene->createMainTLAS();
  Scene::LoadedAsset& a = asset(25.0f);
  scene->animation.fps = 24.0;
  auto cache = std::make_shared<FrameCache>(blases);
  ZUtils::Table<BLASWrapper*> first;
  BLASWrapper* frame0 = cache->loadFrame(*scene, 0.0f, a.assetId, first);
  const MovableUID walker = addInstancedObject("walker", frame0);
  const MovableUID statue = addInstancedObject("statue", frame0);
  const int32_t walkerInstance = scene->objects.getInstanceId(walker);
  const int32_t statueInstance = scene->objects.getInstanceId(statue);
  AnimatedMeshCache follows;
  follows.plugin = cache;
  follows.assetId = a.assetId;
  scene->animatedMeshCaches[walkerInstance] = follows;
  AnimatedMeshCache still = follows;  // the file's own settings: a still frame at 0
  still.remapTime = true;
  still.mode = 3;
  still.length = 10;
  scene->animatedMeshCaches[statueInstance] = still;
  auto onFrame = [&](int32_t instance) -> std::string {
    BLASWrapper* b = scene->tlas->getInstanceBLAS(instance);
    return b ? b->name.ptr() : "";
  };

  // Frame 1: the walker moves to a new structure, handed to the caller; the
  // statue keeps frame 0, which is therefore kept.
  ZUtils::Table<BLASWrapper*> toBuild;
  scene->tlas->lastFlushCount = -1;
  EXPECT_FALSE(scene->updateAnimatedMeshes(1.0 / 24.0, &toBuild));
  EXPECT_EQ(onFrame(walkerInstance), "walk.zvmesh#1");
  EXPECT_EQ(onFrame(statueInstance), "walk.zvmesh#0");
  ASSERT_EQ(toBuild.count, 1);
  EXPECT_EQ(toBuild[0], scene->tlas->getInstanceBLAS(walkerInstance));
  EXPECT_EQ(scene->tlas->lastFlushCount, -1) << "nothing is built inside the call";
  EXPECT_TRUE(scene->tlas->isBLASRegistered(frame0));
  BLASWrapper* frame1 = toBuild[0];

  // A time inside frame 1 reads the cached structure: the instance stays.
  toBuild.setCount(0);
  scene->updateAnimatedMeshes(1.5 / 24.0, &toBuild);
  EXPECT_EQ(scene->tlas->getInstanceBLAS(walkerInstance), frame1);
  EXPECT_EQ(toBuild.count, 0);
  EXPECT_EQ(std::count(cache->reads.begin(), cache->reads.end(), 1.5f), 1);

  // Frame 2: frame 1 has no instance left and is freed with its cache entry;
  // frame 0 still shows the statue. With a live-link scene the object is
  // marked changed.
  scene->liveLinkSceneLoaded = true;
  scene->updateAnimatedMeshes(2.0 / 24.0, &toBuild);
  EXPECT_EQ(onFrame(walkerInstance), "walk.zvmesh#2");
  EXPECT_EQ(scene->tlas->getBLASRecord(frame1), nullptr);
  EXPECT_FALSE(a.meshFiles.count("walk.zvmesh#1"));
  EXPECT_TRUE(scene->tlas->isBLASRegistered(frame0));
  EXPECT_TRUE(scene->movedObjects.contains(walker));
  EXPECT_EQ(cache->reads.size(), 1u + 2u * 3u);
  EXPECT_EQ(std::count(cache->reads.begin(), cache->reads.end(), 0.0f), 4) << "the statue's still frame";

  // Without a table the new structure is built inside the call.
  scene->updateAnimatedMeshes(3.0 / 24.0, nullptr);
  EXPECT_EQ(onFrame(walkerInstance), "walk.zvmesh#3");
  EXPECT_GE(scene->tlas->lastFlushCount, 0);
  EXPECT_EQ(scene->loadState, 0);

  // A removed instance takes its record along: its id is handed out again.
  scene->removeInstance(walkerInstance);
  EXPECT_FALSE(scene->animatedMeshCaches.count(walkerInstance));
  EXPECT_TRUE(scene->animatedMeshCaches.count(statueInstance));
}

const zorv::TypeRow kAnimatedMeshRows[] = {{"AnimatedMesh", {}, {{"frame", 1, "0"}}}};

// A frame cache whose plug-in belongs to a renderer scene.
class SceneFrameCache final : public MeshCacheGeometry {
 public:
  explicit SceneFrameCache(ZUtils::ZorvScene* scene) : m_scene(scene) {}
  BLASWrapper* loadFrame(Scene&, float, int32_t, ZUtils::Table<BLASWrapper*>&) override { return nullptr; }
  ZUtils::ZorvScene* sourceScene() override { return m_scene; }

 private:
  ZUtils::ZorvScene* m_scene;
};

TEST_F(SceneAnimatedMeshes, MeshCacheFrames_ClearTheParameterCachesOfTheScenesTheyRead) {
  scene->createMainTLAS();
  Scene::LoadedAsset& a = asset(24.0f);
  testsupport::RowsManager rows{kAnimatedMeshRows};
  testsupport::TextScene read(rows, R"(AnimatedMesh "m" { frame = anim [0: float 0 2: float 2]; })");
  ASSERT_FALSE(read.error) << testsupport::message(read.error);
  ZUtils::ZorvPluginParameter* frame = read.find("m")->getParameter("frame");
  EXPECT_FLOAT_EQ(frame->getFloat(0, 1.0), 1.0f);  // between keys: cached
  auto* cache = static_cast<ZUtils::ZorvValueCacheInterface*>(
      frame->newInterface(ZUtils::ZORV_VALUE_CACHE_INTERFACE_ID));
  ASSERT_TRUE(cache);
  ASSERT_EQ(cache->getCacheFlags() & 1u, 1u);

  // Two caches over the same scene clear it once.
  const auto plugin = std::make_shared<SceneFrameCache>(read.scene.get());
  for (const char* name : {"a", "b"}) {
    AnimatedMeshCache record;
    record.plugin = plugin;
    record.assetId = a.assetId;
    scene->animatedMeshCaches[scene->objects.getInstanceId(addInstancedObject(name, makeBLAS()))] = record;
  }
  log->lines.clear();
  scene->updateAnimatedMeshes(1.0 / 24.0, nullptr);
  EXPECT_EQ(cache->getCacheFlags() & 1u, 0u);
  EXPECT_EQ(countLines("Clearing Zorv scene parameter cache took "), 1);
}

TEST_F(SceneAnimatedMeshes, DisplacementQueue_QuietEntriesWaitAndCollectListsTheQueue) {
  BLASWrapper* a = makeBLAS();
  BLASWrapper* b = makeBLAS();
  scene->displacementPending = false;
  scene->queueDisplacementUpdate(nullptr, false);
  EXPECT_EQ(scene->displacedBLASes.count(), 0u);
  EXPECT_FALSE(scene->displacementPending);
  scene->queueDisplacementUpdate(a, true);
  EXPECT_FALSE(scene->displacementPending);
  scene->displacedBLASes[b] = 1;
  scene->queueDisplacementUpdate(b, false);
  EXPECT_TRUE(scene->displacementPending);
  EXPECT_EQ(scene->displacedBLASes.find(b).value(), 1) << "an entry keeps its flag";

  ZUtils::Table<BLASWrapper*> list;
  list.append(nullptr);
  scene->collectDisplacementUpdates(list);
  ASSERT_EQ(list.count, 2);
  EXPECT_TRUE((list[0] == a && list[1] == b) || (list[0] == b && list[1] == a));
  EXPECT_EQ(scene->displacedBLASes.count(), 2u) << "collecting leaves the queue to the pass";
}

}  // namespace
}  // namespace zvdx::testing
