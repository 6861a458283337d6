// Scene loading through the core on the software device: the empty main
// scene, refused and broken loads, the dispatch by extension and the memory
// report of the closing batch step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/mesh_cache_files.h"
#include "support/temp_folder.h"
#include "utils/core/error_code.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx::testing {
namespace {

struct ProgressCall {
  std::string text;
  int64_t done, total;
};

// The user data is the fixture's vector. A null text is stored as an empty string, because
// building a std::string from a null pointer is undefined.
int recordProgress(void* userData, const char* text, int64_t done, int64_t total) {
  static_cast<std::vector<ProgressCall>*>(userData)->push_back({text ? text : "", done, total});
  return 0;
}

class SceneLoadingTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The base SetUp has already made the core and its first scene. The callback is installed
    // after that, so the progress list starts without the calls of the load at construction.
    ASSERT_TRUE(core->scene);
    dir = testsupport::makeTempFolder("solvane-load-");
    std::filesystem::create_directories(dir);
    core->progressCallback = recordProgress;
    core->progressUserData = &progress;
  }
  void TearDown() override {
    // The callback is removed before the base class takes the core down, so nothing during that
    // teardown can report into the recorded list.
    core->progressCallback = nullptr;
    std::filesystem::remove_all(dir);
    CoreTest::TearDown();
  }

  // A null path together with the parts mask -1 asks for the empty main scene. The load result is
  // dropped, since callers only need to know whether it worked.
  bool loadEmpty(bool sun = true) {
    Scene::LoadParams params;
    params.addDefaultSun = sun;
    Scene::LoadResult result;
    return core->loadScene(nullptr, -1, params, result);
  }

  std::string file(const char* name, const char* text) {
    const std::string path = (dir / name).string();
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before its path reaches the loader.
    std::ofstream(path) << text;
    return path;
  }

  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The first match wins and -1 means no such line; because real indices grow with log
  // order, callers also use them to check which line came first.
  int lineIndex(const std::string& prefix) const {
    for (size_t i = 0; i < log->lines.size(); ++i)
      if (log->lines[i].text.rfind(prefix, 0) == 0) return int(i);
    return -1;
  }

  // The scene is a complete empty scene: unit meshes built, nothing else.
  void expectEmptyUsableScene() {
    Scene& s = *core->scene;
    EXPECT_EQ(s.loadState, 0);
    ASSERT_TRUE(s.unitLightRect);
    // The map is keyed by the tessellation of the sphere, and 20 is the one an empty scene has.
    ASSERT_EQ(s.unitSpheres.count(20), 1u);
    EXPECT_NE(s.multiMattesNode, kInvalidMovableUID);
    EXPECT_TRUE(s.assetsByPath.empty());
    EXPECT_TRUE(s.assetsById.empty());
    EXPECT_FALSE(s.mainAsset);
    // The unit meshes exist as acceleration structures but are not placed in the scene, hence no
    // instances.
    EXPECT_EQ(s.tlas->instanceCount(), 0);
  }

  std::filesystem::path dir;
  std::vector<ProgressCall> progress;
};

TEST_F(SceneLoadingTest, EmptyMainSceneHasUnitMeshesMultiMattesSunAndReportsReady) {
  ASSERT_TRUE(loadEmpty());
  Scene& s = *core->scene;
  ASSERT_TRUE(s.unitLightRect);
  EXPECT_STREQ(s.unitLightRect->name.ptr(), "UnitLightRect");
  // The count is asserted before entry 0 of the build order is read.
  ASSERT_EQ(s.unitLightRect->buildOrder.count, 1);
  EXPECT_EQ(s.unitLightRect->buildOrder[0]->triangleCount, 2);

  ASSERT_EQ(s.unitSpheres.size(), 1u);
  BLASWrapper* sphere = s.unitSpheres.at(20);
  EXPECT_STREQ(sphere->name.ptr(), "UnitSphere");
  ASSERT_EQ(sphere->buildOrder.count, 1);
  // The numbers fit 19 rings of 20 vertices and two poles: 19 * 20 + 2 = 382 vertices. The 18
  // bands between rings give 18 * 40 = 720 triangles and the two caps 2 * 20 = 40, together 760 =
  // 2 * 20 * 19.
  EXPECT_EQ(sphere->buildOrder[0]->triangleCount, 2 * 20 * 19);
  EXPECT_EQ(sphere->buildOrder[0]->vertexCount, 20 * 19 + 2);
  // Both meshes were uploaded and built on the device.
  EXPECT_TRUE(s.unitLightRect->perDevice[0].structure.resource());
  EXPECT_TRUE(sphere->perDevice[0].structure.resource());

  ASSERT_NE(s.multiMattesNode, kInvalidMovableUID);
  EXPECT_STREQ(s.objects.getName(s.multiMattesNode).ptr(), "Multi Mattes");
  ASSERT_TRUE(s.sunLight);
  // The default sun exists but stays switched off in the scene, while the option env_has_sun still
  // reports that there is one.
  EXPECT_FALSE(s.sunEnabled);
  EXPECT_STREQ(s.objects.getName(s.sunLight->id).ptr(), "Solvane Default Sun");
  EXPECT_EQ(s.sunLight->sceneSunMark, 1);
  EXPECT_TRUE(core->rendererOptions->env_has_sun->value.boolValue());
  EXPECT_EQ(s.loadState, 0);

  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().text, "Scene ready.");
  EXPECT_EQ(progress.back().done, 1);
  EXPECT_EQ(progress.back().total, 1);
  EXPECT_EQ(lineIndex("Loading scene took"), -1);  // no timing line without a path
}

TEST_F(SceneLoadingTest, EmptySceneWithoutSunRequestHasNoSunAndReloadingReplacesTheMeshes) {
  ASSERT_TRUE(loadEmpty(true));
  // The second load must undo the first: its sun has to go, and its meshes must be replaced
  // instead of added to.
  ASSERT_TRUE(loadEmpty(false));
  Scene& s = *core->scene;
  EXPECT_FALSE(s.sunLight);
  // Empty slots may remain in the light list as long as each of them is null. An empty list passes
  // too, as 0 equals 0.
  EXPECT_EQ(std::count(s.lights.begin(), s.lights.end(), nullptr), ptrdiff_t(s.lights.size()));
  EXPECT_EQ(s.unitSpheres.size(), 1u);
  // One structure for the rectangle and one for the sphere. Leftovers of the first load would
  // raise the count.
  EXPECT_EQ(s.tlas->blasCount(), 2);
}

TEST_F(SceneLoadingTest, RefusedLoadsLeaveTheCurrentSceneAlone) {
  ASSERT_TRUE(loadEmpty());
  // The address serves as a mark: if a refused load had cleared and rebuilt the scene, the
  // rectangle would normally be a different object.
  BLASWrapper* rect = core->scene->unitLightRect;
  Scene::LoadParams params;
  Scene::LoadResult result;
  // A missing path is accepted only with the mask -1 used by loadEmpty; with mask 0 the load is
  // refused.
  EXPECT_FALSE(core->loadScene(nullptr, 0, params, result));
  const std::string missing = (dir / "missing.zvscene").string();
  // A path that does not exist is refused before the scene is touched. The next test shows the
  // other case, where the path exists and the failure comes after the old scene was given up.
  EXPECT_FALSE(core->loadScene(missing.c_str(), -1, params, result));
  EXPECT_TRUE(logged(kLogError, "Error loading scene: "));
  EXPECT_TRUE(logged(kLogError, missing));
  EXPECT_EQ(core->scene->unitLightRect, rect);
  EXPECT_TRUE(core->scene->assetsByPath.empty());
}

TEST_F(SceneLoadingTest, UnreadableSceneFileLeavesAnEmptyUsableSceneAndNoAsset) {
  // A folder with the scene's name exists but cannot be read as a file.
  const std::string path = (dir / "broken.zvscene").string();
  std::filesystem::create_directories(path);
  Scene::LoadParams params;
  params.addDefaultSun = true;
  Scene::LoadResult result;
  EXPECT_FALSE(core->loadScene(path.c_str(), -1, params, result));
  EXPECT_TRUE(logged(kLogError, "Error loading scene: "));
  expectEmptyUsableScene();
  // The request for a default sun also holds for the scene that replaces the failed one.
  EXPECT_TRUE(core->scene->sunLight);
  // The fallback scene was finished: its top-level structure is built.
  EXPECT_GE(lineIndex("TLAS build took"), 0);
}

TEST_F(SceneLoadingTest, SceneFileBrokenOnLine7FailsThroughTheParserAndLeavesNoAsset) {
  const std::string path = file("broken7.zvscene",
                                "# a mesh whose vertex list is not closed\n"
                                "GeomStaticMesh \"m\" {\n"
                                "  vertices = vectors [\n"
                                "    0 0 0\n"
                                "    1 0 0\n"
                                "    0 1 0\n"
                                "  faces = ints [0 1 2];\n"
                                "}\n");
  Scene::LoadParams params;
  Scene::LoadResult result;
  EXPECT_FALSE(core->loadScene(path.c_str(), -1, params, result));
  EXPECT_TRUE(logged(kLogError, "Error loading scene: "));
  EXPECT_TRUE(logged(kLogError, path + ":7: expected a number or ']'"));
  EXPECT_TRUE(core->scene->assetsByPath.empty());
  EXPECT_FALSE(core->scene->mainAsset);
}

TEST_F(SceneLoadingTest, ReadableSceneFileBecomesTheMainAsset) {
  // The upper-case extension shows that the choice of loader ignores case.
  const std::string path = file("room.ZVSCENE", "# a scene of one neutral setting\nSettingsUnitsInfo \"units\" { frames_scale = float 24; }\n");
  Scene::LoadParams params;
  Scene::LoadResult result;
  ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
  Scene& s = *core->scene;
  ASSERT_TRUE(s.mainAsset);
  EXPECT_TRUE(s.mainAsset->isMain);
  EXPECT_EQ(result.assetId, s.mainAsset->assetId);
  // The asset is filed under the path exactly as it was passed in, upper-case extension included.
  EXPECT_EQ(s.assetsByPath.count(path), 1u);
  EXPECT_GE(lineIndex("Loading scene took "), 0);
}

// Mesh caches skip the asset registry and, for a new main scene, light it
// with the enabled default sun under the sky; everything else is imported. A
// main scene that is a cache the reader cannot read is a failed load that
// carries the reader's reason.
TEST_F(SceneLoadingTest, ExtensionAndPartsMaskChooseMeshCacheOrImport) {
  const struct {
    const char* name;
    // With -1 a mesh cache extension takes the cache route, while the same extension with mask 1
    // goes to the importer. A plain mesh such as tree.obj is imported even with -1.
    int32_t partsMask;
    bool meshCache;
    bool readable;
  } cases[] = {
      {"tree.ABC", -1, true, false},    {"tree.ZvMesh", -1, true, false}, {"tree.zvmesh", -1, true, false},
      {"strip.zvmesh", -1, true, true}, {"tree.abc", 1, false, false},    {"tree.ZVMESH", 1, false, false},
      {"tree.obj", -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(loadEmpty(false));
    // Set to 0 after the empty load, so the value 2 checked below can only come from loading a
    // readable cache, and an unchanged 0 shows that a failed load left the option alone.
    core->rendererOptions->env_use_texture->setValue(Variant(int32_t(0)));
    // Each file starts with the same four letters, which neither route can read. For the readable
    // case the writer below replaces them with a real cache at the same path.
    std::string path = file(c.name, "data");
    if (c.readable) {
      testsupport::CacheFileWriter writer;
      writer.frames[0].push_back(testsupport::stripVoxel(2, 0));
      ASSERT_TRUE(writer.write(path));
    }
    Scene::LoadParams params;
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    // The scene is called directly instead of through the core, which returns only true or false;
    // the checks below need the error and its cause.
    core->scene->load(error, path.c_str(), c.partsMask, nullptr, nullptr, params, result);
    Scene& s = *core->scene;
    if (c.readable) {
      EXPECT_FALSE(error) << error.toString().ptr();
      EXPECT_TRUE(s.sunLight && s.sunEnabled);
      EXPECT_EQ(core->rendererOptions->env_use_texture->value.intValue(), 2);
    } else if (c.meshCache) {
      ASSERT_TRUE(error);
      const std::string text = error.toString().ptr();
      EXPECT_NE(text.find("Failed to read proxy file " + path), std::string::npos) << text;
      // Under it, the reader's own reason.
      EXPECT_TRUE(error.record()->cause) << text;
      EXPECT_EQ(core->rendererOptions->env_use_texture->value.intValue(), 0);
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(std::string(error.toString().ptr()).find("Failed to load"), std::string::npos);
      EXPECT_EQ(core->rendererOptions->env_use_texture->value.intValue(), 0);
    }
    // Neither failure leaves an asset behind here: the import failed, and an
    // unreadable cache is only marked as failed (a null record).
    if (c.meshCache) {
      ASSERT_EQ(s.assetsByPath.size(), 1u);
      EXPECT_EQ(s.assetsByPath.begin()->first, path);
      // The entry exists in both cache cases, but its record is null for the unreadable file.
      EXPECT_EQ(bool(s.assetsByPath.begin()->second), c.readable);
    } else {
      EXPECT_TRUE(s.assetsByPath.empty());
    }
    EXPECT_TRUE(s.assetsById.empty());
  }
}

TEST_F(SceneLoadingTest, FinalizeLogsTheMemoryTableAndLeavesGeometryOutForMaterialsOnly) {
  ASSERT_TRUE(loadEmpty());
  // The rows are listed in the order in which the report prints them; the loop below depends on
  // that.
  const char* geometryRows[] = {"Geometry mem   | ", "Instance mem   | ", "BLAS mem       | ",
                                "TLAS mem       | ", "Total geom mem | "};
  const std::string dashes = std::string(104, '-') + "\n";
  for (bool materialsOnly : {false, true}) {
    SCOPED_TRACE(materialsOnly);
    // Cleared on each pass, so that rows from the load or from the previous pass cannot satisfy
    // the search.
    log->lines.clear();
    ZUtils::ErrorCode error;
    core->scene->finalizeBatchLoading(error, materialsOnly, nullptr, nullptr);
    ASSERT_FALSE(error);
    int previous = -1;
    for (const char* row : geometryRows) {
      const int at = lineIndex(row);
      if (materialsOnly) {
        EXPECT_EQ(at, -1) << row;
      } else {
        // Starting from -1, this fails both for a missing row, since -1 is not greater than -1,
        // and for a row printed out of order.
        EXPECT_GT(at, previous) << row;
        previous = at;
      }
    }
    const int texture = lineIndex("Texture mem    | ");
    // In the materials-only pass the previous index is still -1, so this only asks that the
    // texture row is there.
    EXPECT_GT(texture, previous);
    int dashLine = -1;
    // The loop keeps the last line of dashes, the one that closes the table, and compares the
    // whole text because a prefix could match a longer line.
    for (size_t i = 0; i < log->lines.size(); ++i)
      if (log->lines[i].text == dashes) dashLine = int(i);
    EXPECT_GT(dashLine, texture);
    EXPECT_EQ(lineIndex("TLAS build took") >= 0, !materialsOnly);
  }
}

TEST_F(SceneLoadingTest, PendingDisplacementSkipsTheTopLevelBuildButNotTheReport) {
  ASSERT_TRUE(loadEmpty());
  log->lines.clear();
  // One entry put in by hand is enough for the scene to count as waiting for displacement; no mesh
  // is really displaced.
  core->scene->displacedBLASes[core->scene->unitLightRect] = 1;
  ZUtils::ErrorCode error;
  core->scene->finalizeBatchLoading(error, false, nullptr, nullptr);
  EXPECT_FALSE(error);
  EXPECT_EQ(lineIndex("TLAS build took"), -1);
  EXPECT_GE(lineIndex("Geometry mem   | "), 0);
  EXPECT_GE(lineIndex("Texture mem    | "), 0);
}

TEST_F(SceneLoadingTest, LoadHandsTheOptionsToTheSceneAndSetsDepthAndLoadTime) {
  core->rendererOptions->displacement_emulate_2d->setValue(Variant(true));
  // A negative time cannot be measured, so any value from 0 up proves that the load wrote it.
  core->lastLoadSeconds = -1.0f;
  ASSERT_TRUE(loadEmpty());
  EXPECT_TRUE(core->scene->displacementEmulate2d);
  EXPECT_GE(core->lastLoadSeconds, 0.0f);

  // A scene with content: the depth option becomes its largest extent.
  Scene& s = *core->scene;
  // The extents are 3 - (-1) = 4, 2.5 - 2 = 0.5 and 7 - 0 = 7, so the depth must become 7. The
  // smallest one lies in the middle, which would expose a shortcut that looks at one axis only.
  const float lo[3] = {-1, 2, 0}, hi[3] = {3, 2.5f, 7};
  std::copy(lo, lo + 3, s.boundsMin);
  std::copy(hi, hi + 3, s.boundsMax);
  // The file holds a setting and no geometry, so it adds nothing to the bounds written above.
  const std::string path = file("room.zvscene", "# a scene of one neutral setting\nSettingsUnitsInfo \"units\" { frames_scale = float 24; }\n");
  Scene::LoadParams params;
  Scene::LoadResult result;
  // This load uses a mask other than -1, and the expected depth relies on the bounds set by hand
  // still being there when it finishes.
  ASSERT_TRUE(core->loadScene(path.c_str(), 30, params, result));
  EXPECT_FLOAT_EQ(core->rendererOptions->max_scene_depth->value.floatValue(), 7.0f);
}

// The core loads its empty scene while it is made: the unit light meshes
// exist, their views fit the heap without the hub's extra signatures, and
// the first frame traces it.
class EmptySceneAtConstruction : public PipelineSlotCoreTest {};

TEST_F(EmptySceneAtConstruction, CoreStartsWithTheEmptySceneAndRendersIt) {
  Scene& s = *core->scene;
  EXPECT_EQ(s.loadState, 0);
  ASSERT_TRUE(s.unitLightRect);
  EXPECT_STREQ(s.unitLightRect->name.ptr(), "UnitLightRect");
  ASSERT_EQ(s.unitSpheres.count(20), 1u);
  EXPECT_STREQ(s.unitSpheres.at(20)->name.ptr(), "UnitSphere");
  EXPECT_NE(s.multiMattesNode, kInvalidMovableUID);
  EXPECT_TRUE(s.sunLight);
  EXPECT_TRUE(log->at(kLogError).empty()) << log->at(kLogError).front();

  ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
  // A failed ASSERT inside the helper leaves only the helper. The wrapper turns it into an end of
  // the test, so no frame is rendered with half a pipeline.
  ASSERT_NO_FATAL_FAILURE(createScenePipeline());
  core->refreshShaderTables();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
  EXPECT_EQ(s.loadState, 0);
  // Each of the two frames adds one sample, so neither was skipped and the accumulation did not
  // start over in between.
  EXPECT_EQ(core->samplesDone, 2);
  // Both unit meshes have their views in the heap the frame bound.
  EXPECT_EQ(s.descriptorHeaps.layout.geometries, 2);
  // The error log is checked a second time to cover making the pipeline and both frames, not just
  // construction.
  EXPECT_TRUE(log->at(kLogError).empty()) << log->at(kLogError).front();
}

TEST(SceneAnimatedTexture, FrameRoundsHalfUp) {
  EXPECT_EQ(Scene::animatedTextureFrame(25.0, 1.0), 25);
  // 25 * 1.02 = 25.5 goes up to 26, where truncation would give 25. Likewise 30 * 0.49 = 14.7
  // becomes 15 below.
  EXPECT_EQ(Scene::animatedTextureFrame(25.0, 1.02), 26);
  EXPECT_EQ(Scene::animatedTextureFrame(24.0, 0.0), 0);
  EXPECT_EQ(Scene::animatedTextureFrame(30.0, 0.49), 15);
}

}  // namespace
}  // namespace zvdx::testing
