// Loading into the GPU scene on the software device: the start of a new main
// scene, the mesh-cache path and its parameters, failed loads, the closing
// batch step, .zvmat imports and the export for a shared session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/zorv/runtime/runtime_fixture.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "support/mesh_cache_files.h"
#include "support/sample_room.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/accel/blas_geometry_fixture.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/geometry_stats.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx::testing {
namespace {

// A scene the runtime's catalogue reads: one mesh placed by a node.
const std::string kSceneText =
    "# a small scene\n"
    "GeomStaticMesh \"quad\" {\n  vertices = vectors [0 0 0 1 0 0 1 1 0 0 1 0];\n  faces = ints [0 1 2 0 2 3];\n}\n"
    "Node \"n\" {\n  transform = transform (1 0 0 0 1 0 0 0 1 ; 0.5 -0 1e-300);\n  geometry = ref \"quad\";\n"
    "  scene_name = string \"room\";\n}\n";

// Gives each test a core whose scene has its light and geometry signatures, an empty temporary
// folder and a material manager of its own. The helpers write scene files there, load them with
// fixed defaults and read back the log and the search folders. The fixture owns the manager and
// the scene only borrows it, which fixes the teardown order.
class SceneLoadTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_TRUE(core->scene);
    // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test runs
    // without its root signatures.
    ASSERT_TRUE(createSceneGeometryLRS(d3dDevice));
    ASSERT_TRUE(createSceneMeshLightsGRS(d3dDevice));
    dir = testsupport::makeTempFolder("solvane-scene-load-");
    std::filesystem::create_directories(dir);
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
    core->scene->materialManager = materials.get();
  }
  // The scene's borrowed pointer is cleared first, so that destroying the core cannot reach the
  // manager through it. The core goes before the manager, and the folder only once both are gone.
  void TearDown() override {
    core->scene->materialManager = nullptr;
    core.reset();
    materials.reset();
    std::filesystem::remove_all(dir);
    CoreTest::TearDown();
  }

  Scene& scene() { return *core->scene; }

  // Binary mode keeps the bytes as given. The stream is a temporary, so it is flushed and closed
  // at the end of its statement, before a loader opens the path.
  std::string file(const char* name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Loads without a progress callback. The result is copied out even after a failure, so a caller
  // can inspect both; the returned error converts to true on failure, hence the ASSERT_FALSE
  // around successful loads.
  ZUtils::ErrorCode load(const char* path, int32_t partsMask, Scene::LoadResult* out = nullptr,
                         bool loop = false) {
    Scene::LoadParams params;
    params.loopAnimation = loop;
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    scene().load(error, path, partsMask, nullptr, nullptr, params, result);
    if (out) *out = result;
    return error;
  }

  // Index of the first log line that starts with the prefix, or -1. Searching backwards from
  // position 0 can match only at the very start, so this is a starts-with test. Comparing two
  // indices tells the order of two lines.
  int lineIndex(const std::string& prefix) const {
    for (size_t i = 0; i < log->lines.size(); ++i)
      if (log->lines[i].text.rfind(prefix, 0) == 0) return int(i);
    return -1;
  }

  // A null string pointer becomes an empty string, since building a std::string from null is
  // undefined.
  static std::string text(const ZUtils::ErrorCode& error) {
    const ZUtils::CharString s = error.toString();
    return s.ptr() ? s.ptr() : "";
  }

  // Copies the folders into plain strings, so a snapshot taken before an operation can be compared
  // by value with one taken after it.
  std::vector<std::string> folders() {
    std::vector<std::string> out;
    for (const ZUtils::CharString& f : scene().pathResolver.searchFolders)
      out.push_back(f.ptr() ? f.ptr() : "");
    return out;
  }

  std::filesystem::path dir;
  std::unique_ptr<MaterialManager> materials;
};

// Dirties the gizmo, raster gizmo, walking and up-axis state, then loads with a null path, which
// starts a new main scene without a file. Each dirtied value must return to its starting state.
TEST_F(SceneLoadTest, NewMainSceneResetsGizmosAndTellsTheLiveLinkItsParts) {
  Scene& s = scene();
  // The values set from here on differ from the ones expected after the load, so a field that the
  // load fails to reset shows up below.
  s.gizmos->record.mode = 3;
  s.gizmos->record.flags[0] = 9;
  s.gizmos->selectedIds.insert(5);
  s.gizmos->hoveredId = 2;
  s.gizmos->activeId = 1;
  s.gizmos->objectId = 7;
  s.rasterGizmos->ids.append(4);
  s.rasterGizmos->idsValid = true;
  s.walk.falling = false;
  s.mainSceneYUp = true;
  s.mainSceneUpAxisConverted = true;
  ASSERT_FALSE(load(nullptr, -1));

  // A freshly built record serves as the reference for one colour component; the other fields are
  // compared with literal values, which also pins the defaults themselves.
  const SceneGizmos::Record defaults;
  EXPECT_EQ(s.gizmos->record.mode, 0);
  EXPECT_EQ(s.gizmos->record.handle, -1);
  EXPECT_EQ(s.gizmos->record.flags[0], 0);
  EXPECT_EQ(s.gizmos->record.flags[1], 1);
  EXPECT_EQ(s.gizmos->record.flags[2], 1);
  EXPECT_EQ(s.gizmos->record.visible, 1);
  EXPECT_FLOAT_EQ(s.gizmos->record.color[3], 0.25f);
  EXPECT_FLOAT_EQ(s.gizmos->record.highlightColor[1], 1.0f);
  EXPECT_FLOAT_EQ(s.gizmos->record.highlightColor[2], defaults.highlightColor[2]);
  EXPECT_EQ(s.gizmos->selectedIds.count(), 0u);
  EXPECT_EQ(s.gizmos->hoveredId, -1);
  EXPECT_EQ(s.gizmos->activeId, -1);
  // This id is reset to the named invalid movable id, whereas the hovered and active ids go to -1.
  EXPECT_EQ(s.gizmos->objectId, kInvalidMovableUID);

  ASSERT_TRUE(s.liveLink);
  // Compared by address: the live link must refer to this scene's own top-level wrapper and
  // gizmos, not to copies.
  EXPECT_EQ(s.liveLink->scene.getTLASWrapper(), s.tlas.get());
  EXPECT_EQ(s.liveLink->scene.getGizmoManager(), s.gizmos.get());
  // The prepared content: the walking camera falls onto it, stale gizmo ids go.
  EXPECT_TRUE(s.walk.falling);
  EXPECT_EQ(s.rasterGizmos->ids.count, 0);
  EXPECT_FALSE(s.rasterGizmos->idsValid);
  EXPECT_FALSE(s.mainSceneYUp);
  EXPECT_FALSE(s.mainSceneUpAxisConverted);
}

// Loads the same file twice, first alone and then as part of a batch, and records the progress
// texts. Only the lone load may report the top-level step and store the scene's name.
TEST_F(SceneLoadTest, MainLoadReportsItsStepsAndABatchLeavesTheTopLevelStepToTheCaller) {
  const std::string path = file("room.zvscene", "# a scene of one neutral setting\nSettingsUnitsInfo \"units\" { frames_scale = float 24; }\n");
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch);
    std::vector<std::string> steps;
    Scene::LoadParams params;
    params.batch = batch;
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    scene().load(
        error, path.c_str(), -1, true,
        [](ToviraCore* core, const char* t, int64_t done, int64_t total) {
          // The translation driver's own steps are checked with the driver.
          const std::string text = t;
          // These steps return before the checks on the counts and are not recorded, so the
          // expected list holds only the scene's own steps.
          if (text.rfind("Parsing scene", 0) == 0 || text == "Creating plugins ..." ||
              text.ends_with(" loaded successfully."))
            return 0;
          EXPECT_EQ(done, 0);
          EXPECT_EQ(total, 1);
          // The callback's core argument is really the address of the steps vector, cast on the
          // way in and back here. This works only because the load hands the pointer through
          // untouched.
          reinterpret_cast<std::vector<std::string>*>(core)->push_back(t);
          return 0;
        },
        reinterpret_cast<ToviraCore*>(&steps), params, result);
    ASSERT_FALSE(error);
    // Vector equality also checks the order: clearing, then geometry, then lights, with the
    // top-level step last when it is there.
    std::vector<std::string> expected = {"Clearing previous scene data...", "Preparing geometry ...",
                                         "Preparing lights ..."};
    if (!batch) expected.push_back("Preparing top-level acceleration structure ...");
    EXPECT_EQ(steps, expected);
    const char* name = scene().loadStatistics.sceneName.ptr();
    // The batch pass runs second, after the first pass has stored the path as the name. An empty
    // name here therefore also shows that the old one was dropped.
    EXPECT_EQ(std::string(name ? name : ""), batch ? std::string() : path);
    EXPECT_EQ(result.assetId, scene().mainAsset->assetId);
  }
}

// The statistics count a shared mesh once as unique and once per placement;
// before any scene, and after a clear, every count is zero.
TEST_F(SceneLoadTest, GeometryStatsCountASharedMeshOnceAndEachPlacement) {
  EXPECT_EQ(getGeometryStats(scene()), GeometryStats()) << "no scene yet";
  // Eight corner points and 36 indices, three to a triangle, which gives the 8 unique vertices and
  // 12 unique triangles expected below.
  const std::string cube =
      "GeomStaticMesh \"cube\" {\n  vertices = vectors [-1 -1 -1 1 -1 -1 -1 1 -1 1 1 -1 -1 -1 1 1 -1 1 -1 1 1 1 1 1];\n"
      "  faces = ints [0 2 3 0 3 1 4 5 7 4 7 6 0 1 5 0 5 4 2 6 7 2 7 3 0 4 6 0 6 2 1 3 7 1 7 5];\n}\n";
  std::string text = cube;
  // Node a stands at x = 0 and node b at x = 5; both refer to the one mesh, so there are two
  // placements but a single geometry.
  for (const char* name : {"a", "b"})
    text += std::string("Node \"") + name + "\" {\n  transform = transform (1 0 0 0 1 0 0 0 1 ; " +
            (name[0] == 'a' ? "0" : "5") + " 0 0);\n  geometry = ref \"cube\";\n}\n";
  ASSERT_FALSE(load(file("twice.zvscene", text).c_str(), -1));
  scene().tlas->scheduleBuildTLAS();

  const GeometryStats s = getGeometryStats(scene());
  EXPECT_EQ(s.uniqueMeshes, 1);
  EXPECT_EQ(s.uniqueTriangles, 12u);
  EXPECT_EQ(s.uniqueVertices, 8u);
  EXPECT_EQ(s.instancedMeshes, 2);
  // Two placements of 12 triangles each make 24, while the unique count stays at 12.
  EXPECT_EQ(s.instancedTriangles, 24u);
  EXPECT_EQ(s.invalidMeshes, 0);
  EXPECT_EQ(s.invalidTriangles, 0u);
  EXPECT_EQ(s.uniqueHairSystems + s.instancedHairSystems + s.invalidHairSystems, 0);

  scene().clear(0);
  EXPECT_EQ(getGeometryStats(scene()), GeometryStats()) << "a cleared scene";
}

// A mesh cache opened as a scene: one proxy instance with the grey default
// material, one object named after the file, whatever the host code.
TEST_F(SceneLoadTest, MeshCacheOpensAsOneProxyWithTheDefaultMaterial) {
  // Varies the host code, the parts mask and the loop flag; the expectations in the loop are the
  // same for each row. The mask 30 is binary 11110, so its lowest bit is clear, while -1 has all
  // bits set.
  const struct {
    int32_t host;
    int32_t partsMask;
    bool loop;
  } cases[] = {{0, 30, true}, {2, 30, false}, {7, 30, true}, {2, -1, false}};
  // The mixed-case extension must still be recognised as a mesh cache, and the object's name is
  // the file name without it.
  const std::string path = (dir / "Tree.ZvMesh").string();
  testsupport::CacheFileWriter writer;
  testsupport::CacheVoxel quad;
  // Channel 0 holds four corner positions, channel 1 the indices of two triangles. These give the
  // triangle count of 2 expected later.
  quad.channels.push_back(testsupport::cacheChannel<float>(0, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
  quad.channels.push_back(testsupport::cacheChannel<int32_t>(1, {0, 1, 2, 0, 2, 3}));
  quad.box = ZUtils::MeshBox{{0, 0, 0}, {1, 1, 0}};
  writer.frames[0].push_back(quad);
  ASSERT_TRUE(writer.write(path));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "host " << c.host << " mask " << c.partsMask);
    // Starting from a new main scene drops the instance and asset of the previous row, so the
    // request count at the end is 1 for each row.
    ASSERT_FALSE(load(nullptr, -1));
    Scene& s = scene();
    s.loadStatistics.hostApplication = c.host;
    Scene::LoadResult result;
    ASSERT_FALSE(load(path.c_str(), c.partsMask, &result, c.loop));

    // The checks follow the chain from object id to instance id to geometry wrapper. Each link is
    // asserted before it is used, because the next lookup depends on it.
    ASSERT_NE(result.rootObjectId, kInvalidMovableUID);
    EXPECT_STREQ(s.objects.getName(result.rootObjectId).ptr(), "Tree");
    const int32_t instance = s.objects.getInstanceId(result.rootObjectId);
    ASSERT_NE(instance, -1);
    BLASWrapper* made = s.tlas->getInstanceBLAS(instance);
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->name.ptr(), "0.00");
    EXPECT_STREQ(made->label.ptr(), path.c_str());
    EXPECT_EQ(made->getMemoryStats().triangles, 2);
    // The grey default: the record defaults with a diffuse of 0.5, a BRDF
    // position (negative index) that outlives the scene's clearing.
    const int32_t grey = materials->defaultMaterialIndex();
    // A negative material index names a BRDF record, and its bitwise complement is the record's
    // position: -1 gives 0 and -2 gives 1. That is why ~grey is passed to brdfRecord below.
    ASSERT_LT(grey, 0);
    EXPECT_EQ(s.tlas->getInstance(instance)->materialWord, encodeMaterialWord(grey));
    HLSLBRDFData expectedGrey;
    expectedGrey.setDefaults();
    // The diffuse colour is held both in the inputs and in the blocks, so both get 0.5 in their
    // first three components; the fourth keeps its default.
    for (float* color : {expectedGrey.inputs[0].value, expectedGrey.blocks[0].value})
      color[0] = color[1] = color[2] = 0.5f;
    // Clears the materials under -1 as well as under this scene's id. The default record must
    // still be there afterwards, with its contents unchanged.
    materials->clearScene(-1);
    materials->clearScene(s.sceneId);
    ASSERT_TRUE(materials->brdfRecord(~grey));
    // Comparing the raw bytes covers the whole record, so a change in a field that this test does
    // not name is caught too.
    EXPECT_EQ(std::memcmp(materials->brdfRecord(~grey), &expectedGrey, sizeof(HLSLBRDFData)), 0);
    const HLSLTextureParam& opacity = materials->brdfRecord(~grey)->blocks[HLSLBRDFData::kOpacityBlock];
    EXPECT_EQ(opacity.value[0], 0.0f);
    EXPECT_EQ(opacity.textureIndex, -1);
    EXPECT_EQ(materials->getMaterial(grey)->uvSet.secondFlags, 127u);
    // Minimum corner first, then maximum corner: the quad's box from (0, 0, 0) to (1, 1, 0).
    const float expected[6] = {0, 0, 0, 1, 1, 0};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(result.bounds[i], expected[i]) << i;
    // Built on the device with the rest of the load.
    EXPECT_TRUE(made->perDevice[0].structure.resource());
    // The cache is the scene's asset of that path.
    auto asset = s.assetsByPath.find(path);
    // The registry is keyed by the path exactly as it was passed to the load, mixed-case extension
    // included.
    ASSERT_NE(asset, s.assetsByPath.end());
    ASSERT_TRUE(asset->second);
    EXPECT_EQ(asset->second->requestCount, 1);
  }
}

// Two nodes sharing one "GeomMeshFile": two instances of one proxy.
TEST_F(SceneLoadTest, NodesSharingAMeshFileInstanceOneProxy) {
  const std::string cache = (dir / "rock.zvmesh").string();
  testsupport::CacheFileWriter writer;
  // The frame holds two voxels of 4 and 6 triangles; the shared proxy must report their sum, 10.
  writer.frames[0] = {testsupport::stripVoxel(4, 0), testsupport::stripVoxel(6, 2)};
  ASSERT_TRUE(writer.write(cache));
  const std::string text = "GeomMeshFile \"rock\" {\n  file = string \"" + cache +
                           "\";\n}\n"
                           "Node \"a\" {\n  transform = transform (1 0 0 0 1 0 0 0 1 ; 0 0 0);\n"
                           "  geometry = ref \"rock\";\n}\n"
                           "Node \"b\" {\n  transform = transform (1 0 0 0 1 0 0 0 1 ; 5 0 0);\n"
                           "  geometry = ref \"rock\";\n}\n";
  const std::string path = file("rocks.zvscene", text);
  ASSERT_FALSE(load(path.c_str(), -1));
  Scene& s = scene();
  std::set<BLASWrapper*> proxies;
  int instances = 0;
  // Walks the first 64 instance slots and skips the unused ones. The label, which holds the cache
  // path, picks out the proxy's instances from whatever else the scene has placed.
  for (int32_t i = 0; i < 64; ++i) {
    const TLASWrapper::InstanceRecord* record = s.tlas->getInstance(i);
    if (!record) continue;
    BLASWrapper* blas = s.tlas->getInstanceBLAS(i);
    if (!blas || !blas->label.ptr() || cache != blas->label.ptr()) continue;
    // The set keeps each wrapper once while the counter rises for each instance, so two instances
    // with one set entry prove that the geometry is shared.
    proxies.insert(blas);
    ++instances;
  }
  EXPECT_EQ(instances, 2);
  EXPECT_EQ(proxies.size(), 1u);
  // This fatal repeat of the check guards the next line, since dereferencing begin() of an empty
  // set is undefined.
  ASSERT_EQ(proxies.size(), 1u);
  EXPECT_EQ((*proxies.begin())->getMemoryStats().triangles, 10);
  auto asset = s.assetsByPath.find(cache);
  ASSERT_NE(asset, s.assetsByPath.end());
  ASSERT_TRUE(asset->second);
}

// A proxy named where the scene was made is found in the scene's "proxy"
// folder; the mesh cache's own resolver looks beside the cache file.
TEST_F(SceneLoadTest, ProxyFromAnotherMachineIsFoundInTheProxyFolder) {
  std::filesystem::create_directories(dir / "proxy");
  const std::string cache = (dir / "proxy" / "far.zvmesh").string();
  testsupport::CacheFileWriter writer;
  writer.frames[0] = {testsupport::stripVoxel(4, 0)};
  ASSERT_TRUE(writer.write(cache));
  // After the C++ escapes, the file text holds doubled backslashes. The folder it names belongs to
  // another machine, so only the file name can lead to the cache in the proxy folder.
  const std::string text =
      "GeomMeshFile \"far\" {\n  file = string \"D:\\\\farm\\\\proxy\\\\far.zvmesh\";\n}\n"
      "Node \"a\" {\n  transform = transform (1 0 0 0 1 0 0 0 1 ; 0 0 0);\n  geometry = ref \"far\";\n}\n";
  ASSERT_FALSE(load(file("far.zvscene", text).c_str(), -1));
  Scene& s = scene();
  int instances = 0;
  for (int32_t i = 0; i < 64; ++i) {
    BLASWrapper* blas = s.tlas->getInstance(i) ? s.tlas->getInstanceBLAS(i) : nullptr;
    // Adds 1 when the label equals the local cache path. The path written in the scene file would
    // not match, so this checks the resolved location as well as the count.
    instances += blas && blas->label.ptr() && cache == blas->label.ptr();
  }
  EXPECT_EQ(instances, 1);
  // The asset is registered under the path where the cache was found, not under the one stored in
  // the scene.
  auto asset = s.assetsByPath.find(cache);
  ASSERT_NE(asset, s.assetsByPath.end());
  ASSERT_TRUE(asset->second);
  ASSERT_TRUE(asset->second->pathResolver);
  // The base folder is the cache's own folder, not the folder of the scene file that refers to it.
  EXPECT_EQ(std::string(asset->second->pathResolver->baseFolder.ptr()), (dir / "proxy").string());
}

// With a good main scene in place, tries two loads that must fail: a model file and a folder named
// like a scene. Neither may leave a registry entry, replace the main asset or reach the preparing
// steps.
TEST_F(SceneLoadTest, FailedFileLoadUnregistersItsAssetAndStopsBeforeTheGPUWork) {
  const std::string main = file("room.zvscene", "# a scene of one neutral setting\nSettingsUnitsInfo \"units\" { frames_scale = float 24; }\n");
  ASSERT_FALSE(load(main.c_str(), -1));
  Scene& s = scene();
  // Holding a shared pointer keeps the main asset alive, so its address cannot be reused and the
  // later comparison really proves that it is the same asset.
  const std::shared_ptr<Scene::LoadedAsset> mainAsset = s.mainAsset;
  ASSERT_TRUE(mainAsset);
  const std::string model = file("chair.obj", "o chair");
  const std::string folder = (dir / "hall.zvscene").string();
  std::filesystem::create_directories(folder);  // opens, but cannot be read

  for (const std::string& path : {model, folder}) {
    SCOPED_TRACE(path);
    log->lines.clear();
    // The id that the next asset would receive. After the failure nothing may be registered under
    // it, which leaves the main asset as the sole entry.
    const int32_t nextId = s.nextAssetId;
    std::vector<std::string> progress;
    Scene::LoadParams params;
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    s.load(
        error, path.c_str(), 30,
        [](ToviraCore* core, const char* t, int64_t, int64_t) {
          reinterpret_cast<std::vector<std::string>*>(core)->push_back(t);
          return 0;
        },
        reinterpret_cast<ToviraCore*>(&progress), params, result);
    ASSERT_TRUE(error);
    EXPECT_EQ(s.assetsByPath.count(path), 0u);
    EXPECT_EQ(s.assetsById.count(nextId), 0u);
    EXPECT_EQ(s.assetsById.size(), 1u);
    EXPECT_EQ(s.mainAsset, mainAsset);  // another asset's failure keeps the main one
    EXPECT_EQ(result.assetId, -1);
    // The time taken is logged for a failed load too.
    EXPECT_GE(lineIndex("Loading scene took "), 0);
    // The geometry, light and top-level steps of a successful load all start with this word, so
    // its absence shows that the load stopped before them.
    for (const std::string& step : progress) EXPECT_EQ(step.rfind("Preparing", 0), std::string::npos);  // no GPU work
  }
}

// Runs the closing step with a displaced geometry still waiting, once in full and once for
// materials only. The top-level build must be left out both times, while the material upload still
// happens.
TEST_F(SceneLoadTest, FinalizeWithPendingDisplacementSkipsOnlyTheTopLevelBuild) {
  ASSERT_FALSE(load(nullptr, -1));
  Scene& s = scene();
  const char* rows[] = {"Geometry mem   | ", "Instance mem   | ", "BLAS mem       | ",
                        "TLAS mem       | ", "Total geom mem | ", "Texture mem    | "};
  for (bool materialsOnly : {false, true}) {
    SCOPED_TRACE(materialsOnly);
    log->lines.clear();
    // An entry in this map is what marks displacement as pending; the scene's own light rectangle
    // serves as a ready-made key.
    s.displacedBLASes[s.unitLightRect] = 1;
    materials->ensureDefaultMaterial();
    // Raised by hand after the default material exists, so finding it false afterwards proves that
    // this call did the upload.
    materials->needsUpload = true;
    ZUtils::ErrorCode error;
    s.finalizeBatchLoading(error, materialsOnly, nullptr, nullptr);
    ASSERT_FALSE(error) << text(error);
    EXPECT_EQ(lineIndex("TLAS build took"), -1);
    EXPECT_FALSE(materials->needsUpload);  // the materials went up all the same
    // A full run prints all six rows; a materials-only run prints just the last, the texture row
    // at index 5.
    for (int r = 0; r < 6; ++r) EXPECT_EQ(lineIndex(rows[r]) >= 0, r == 5 || !materialsOnly) << rows[r];
    // The log search returns the first match, so no rule of 104 dashes may come before the texture
    // row. The memory manager's heading has only 24 leading dashes and cannot match.
    EXPECT_GE(lineIndex(std::string(104, '-')), lineIndex(rows[5]));
    EXPECT_EQ(lineIndex("------------------------ Memory Manager State") >= 0, !materialsOnly);
  }
}

// Marks a loaded scene as broken through its load state. The closing step must then report the
// failed upload with its code, place and message, and stop before the texture row is printed.
TEST_F(SceneLoadTest, FinalizeOfABrokenSceneReportsTheMaterialUploadFailure) {
  ASSERT_FALSE(load(nullptr, -1));
  scene().loadState = 1;
  log->lines.clear();
  ZUtils::ErrorCode error;
  scene().finalizeBatchLoading(error, true, nullptr, nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.code(), 2);
  ASSERT_TRUE(error.record());
  EXPECT_STREQ(error.record()->where, "zvdx::Scene::finalizeBatchLoading");
  EXPECT_STREQ(error.record()->message, "Failed to upload material structures");
  EXPECT_EQ(lineIndex("Texture mem    | "), -1);
}

// Tries an import with and without an active live link. All four attempts fail, at different
// stages, and each must leave the search folders and the asset registry as they were.
TEST_F(SceneLoadTest, ZvmatImportLeavesSearchFoldersAndRegistryAsTheyWere) {
  const std::string main = file("room.zvscene", "# a scene of one neutral setting\nSettingsUnitsInfo \"units\" { frames_scale = float 24; }\n");
  ASSERT_FALSE(load(main.c_str(), -1));
  Scene& s = scene();
  const std::vector<std::string> before = folders();
  ASSERT_EQ(before.size(), 5u);  // the scene file's standard subfolders
  const std::string material = file("oak.zvmat", "{}");
  // An active live link refuses with code 1 whatever the import flag says, and before any time is
  // logged. Without it the work starts, fails in parsing with code 2, and the time is logged.
  const struct {
    bool liveLink;
    bool import;
    int code;
    const char* message;
    bool timed;
  } cases[] = {
      {true, false, 1, "Can't import zvmat asset while in Live Link", false},
      {true, true, 1, "Can't import zvmat asset while in Live Link", false},
      {false, true, 2, "Error parsing asset zvmat: ", true},
      {false, false, 2, "Error parsing asset zvmat: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "live link " << c.liveLink << " import " << c.import);
    log->lines.clear();
    s.liveLink->distributedRenderer->active = c.liveLink;
    Scene::ZvmatAssetParams asset;
    asset.path = material.c_str();
    asset.import = c.import;
    Scene::LoadParams params;
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    // The folder list has an empty entry between its two folders. None of it may remain in the
    // scene's resolver, which the comparison with the earlier snapshot checks.
    s.loadZvmatAsset(error, asset, "", "Oak", "/lib/a;;/lib/b", params, result);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_NE(text(error).find(c.message), std::string::npos) << text(error);
    if (c.code == 1) {
      EXPECT_STREQ(error.record()->where, "zvdx::Scene::loadZvmatAsset");
    }
    EXPECT_EQ(folders(), before);
    EXPECT_EQ(s.assetsByPath.count(material), 0u);
    EXPECT_EQ(s.assetsById.size(), 1u);
    EXPECT_EQ(result.assetId, -1);
    EXPECT_EQ(result.created, nullptr);
    EXPECT_EQ(lineIndex("Loading asset took ") >= 0, c.timed);
  }
  s.liveLink->distributedRenderer->active = false;
}

// Goes through the export in stages: refused without a proper main scene, written with and without
// the deletion thread, read back and written again, and finally failing on a bad output and a
// missing source.
TEST_F(SceneLoadTest, ExportForSessionWritesTheMainSceneOrRefuses) {
  Scene& s = scene();
  BrenaCreateSessionRequest request;
  request.scene.path = (dir / "upload.zvscene").string().c_str();

  // No main scene, then a main asset that is an imported model.
  ASSERT_FALSE(load(nullptr, -1));
  EXPECT_FALSE(s.exportForSession(request, nullptr));
  EXPECT_TRUE(logged(kLogError, "Scene missing or asset type is not zvscene."));
  const std::string source = file("room.zvscene", kSceneText);
  ASSERT_FALSE(load(source.c_str(), -1));
  ASSERT_TRUE(s.mainAsset);
  // Changing only the kind makes the loaded scene count as another type of asset, so the refusal
  // depends on the kind alone; it is set back before the real export.
  s.mainAsset->kind = 1;
  log->lines.clear();
  EXPECT_FALSE(s.exportForSession(request, nullptr));
  EXPECT_TRUE(logged(kLogError, "Scene missing or asset type is not zvscene."));
  s.mainAsset->kind = 0;

  // Written byte for byte; the request names the scene and gets a fresh file table.
  auto oldTable = std::make_shared<ZUtils::Table<BrenaCreateSessionRequest::File>>();
  // The old table gets one row and stays alive through this local pointer, so a reused table would
  // show up both by its address and by a count other than 0.
  oldTable->append({"/x", "x"});
  request.assets = oldTable;
  // The thread object works on the hub's counter, while the hub holds only a plain pointer to this
  // local. That pointer has to be cleared before the local goes out of scope.
  DeleteSceneThread deleter(&hub.pendingSceneDeletions);
  hub.deleteSceneThread = &deleter;
  ASSERT_TRUE(s.exportForSession(request, nullptr));
  // The parsed scene went to the hub's deletion thread, which counts it down.
  testsupport::waitUntil([&] { return hub.pendingSceneDeletions.load() == 0; });
  EXPECT_EQ(hub.pendingSceneDeletions.load(), 0);
  EXPECT_TRUE(logged(kLogDebug, "Zorv scene deleted in "));
  hub.deleteSceneThread = nullptr;
  // A hub without its deletion thread frees the scene in place.
  log->lines.clear();
  ASSERT_TRUE(s.exportForSession(request, nullptr));
  // No wait is needed here: without the thread the scene is already deleted when the export
  // returns.
  EXPECT_EQ(hub.pendingSceneDeletions.load(), 0);
  EXPECT_TRUE(logged(kLogDebug, "Zorv scene deleted in "));
  // Written through the runtime's writer: the same plug-ins and values.
  std::ifstream in(request.scene.path.ptr(), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("GeomStaticMesh \"quad\" {"), std::string::npos) << written;
  EXPECT_NE(written.find("geometry = ref \"quad\";"), std::string::npos) << written;
  // The sign of -0 must survive, and 1e-300 is far below the float range, so it would become 0 if
  // the value passed through single precision.
  EXPECT_NE(written.find("transform = transform (1 0 0 0 1 0 0 0 1 ; 0.5 -0 1e-300);"), std::string::npos);
  {
    ZUtils::ErrorCode error;
    ZUtils::ZorvScene* again = s.parseDLLScene(request.scene.path.ptr(), error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(again->getPluginCount(), 2);
    ZUtils::ZorvPlugin* node = again->findPlugin("n");
    ASSERT_NE(node, nullptr);
    // Compares object addresses: the reference must resolve to the very mesh plug-in in the reread
    // scene, not merely to one of the same name.
    EXPECT_EQ(ZUtils::ZorvPlugin::fromObject(node->getParameter("geometry")->getObject(0, 0, nullptr)),
              again->findPlugin("quad"));
    ZUtils::TransformD t;
    node->getParameter("transform")->getTransform(t, 0, 0);
    EXPECT_EQ(t.offset[2], 1e-300);
    // Exported again, the same bytes.
    const std::string twice = (dir / "twice.zvscene").string();
    ASSERT_TRUE(s.exportSceneToFile(*again, twice.c_str(), nullptr));
    std::ifstream in2(twice, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>()), written);
    // The manager has to be fetched while the scene still exists, and is deleted after it. The
    // caller owns both.
    PluginManager* manager = again->getPluginManager();
    delete again;
    ZUtils::deletePluginManager(manager);
  }
  // The request's name is the path of the source scene, not that of the exported file.
  EXPECT_STREQ(request.scene.name.ptr(), source.c_str());
  ASSERT_TRUE(request.assets);
  EXPECT_NE(request.assets, oldTable);
  EXPECT_EQ(request.assets->count, 0);

  // An output that cannot be written, then a source that is gone.
  log->lines.clear();
  BrenaCreateSessionRequest bad;
  // The parent folder does not exist, so the output cannot be created although the source is still
  // readable. The logged message names the source scene all the same.
  bad.scene.path = (dir / "missing-folder" / "upload.zvscene").string().c_str();
  EXPECT_FALSE(s.exportForSession(bad, nullptr));
  EXPECT_TRUE(logged(kLogError, "Reading scene " + source + " failed."));
  EXPECT_FALSE(bad.scene.name.ptr() && bad.scene.name.ptr()[0]);
  // The main asset is still registered, yet the export fails once its file is gone, because it
  // reads the scene from disk again.
  std::filesystem::remove(source);
  log->lines.clear();
  EXPECT_FALSE(s.exportForSession(request, nullptr));
  EXPECT_TRUE(logged(kLogError, "Reading scene " + source + " failed."));
}

// The shipped sample room read as the program reads it and written through
// the scene's exporter: the file parses to the same plug-ins and values.
TEST_F(SceneLoadTest, TheSampleRoomExportsToTheSamePluginsAndValues) {
  Scene& s = scene();
  ZUtils::ErrorCode error;
  const std::string room = testsupport::sampleRoomPath();
  ZUtils::ZorvScene* parsed = s.parseDLLScene(room.c_str(), error);
  ASSERT_TRUE(error.isEmpty()) << text(error);
  EXPECT_TRUE(parsed->getParser()->getWarnings().empty());
  const std::string written = (dir / "room_export.zvscene").string();
  ASSERT_TRUE(s.exportSceneToFile(*parsed, written.c_str(), nullptr));
  ZUtils::ZorvScene* again = s.parseDLLScene(written.c_str(), error);
  ASSERT_TRUE(error.isEmpty()) << text(error);
  const auto a = zorvtest::pluginsOf(*parsed);
  const auto b = zorvtest::pluginsOf(*again);
  ASSERT_EQ(a.size(), b.size());
  // Requires a reasonable number of plug-ins, so that two empty or nearly empty scenes cannot pass
  // as equal.
  ASSERT_GE(a.size(), 20u);
  for (size_t i = 0; i < a.size(); ++i) {
    // Plug-ins are compared position by position, so the export must keep their order as well as
    // their names and values.
    EXPECT_STREQ(a[i]->getName(), b[i]->getName());
    EXPECT_EQ(zorvtest::dumpPlugin(a[i]), zorvtest::dumpPlugin(b[i])) << a[i]->getName();
  }
  for (ZUtils::ZorvScene* scene : {parsed, again}) {
    // Each parsed scene has its own manager, read before the scene is deleted and freed after it.
    PluginManager* manager = scene->getPluginManager();
    delete scene;
    ZUtils::deletePluginManager(manager);
  }
}

// An export onto a disk that runs out keeps the scene that was there and
// leaves nothing else beside it; with room, the export replaces it whole.
TEST_F(SceneLoadTest, AnExportOntoAFullDiskKeepsTheOldSceneFile) {
  // A disk of 1 MiB. Where one cannot be set up, the test is skipped with the reason instead of
  // failing.
  testsupport::SmallDisk disk(1 << 20);
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  Scene& s = scene();
  ZUtils::ErrorCode error;
  ZUtils::ZorvScene* parsed = s.parseDLLScene(testsupport::sampleRoomPath().c_str(), error);
  ASSERT_TRUE(error.isEmpty()) << text(error);
  const std::string target = disk / "room.zvscene";
  const std::string old = "# an older export\n";
  std::ofstream(target, std::ios::binary) << old;
  // Opens the file anew on each call, so it returns what is on the disk at that moment, before or
  // after an export.
  const auto contents = [&] {
    std::ifstream in(target, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The scene was parsed before this, so the lack of space can affect only the writing.
  ASSERT_TRUE(disk.leaveFree(0));
  EXPECT_FALSE(s.exportSceneToFile(*parsed, target.c_str(), nullptr));
  EXPECT_EQ(contents(), old);
  // The target must be the sole entry, so a failed export may not leave a partial or temporary
  // file behind.
  EXPECT_EQ(disk.entries(), std::vector<std::string>{"room.zvscene"});
  // Half of the disk, 524288 bytes, is made free again, and the same parsed scene can then be
  // exported: the failed attempt did not use it up.
  ASSERT_TRUE(disk.leaveFree(512 * 1024));
  EXPECT_TRUE(s.exportSceneToFile(*parsed, target.c_str(), nullptr));
  EXPECT_NE(contents(), old);
  EXPECT_EQ(disk.entries(), std::vector<std::string>{"room.zvscene"});
  PluginManager* manager = parsed->getPluginManager();
  delete parsed;
  ZUtils::deletePluginManager(manager);
}

}  // namespace
}  // namespace zvdx::testing
