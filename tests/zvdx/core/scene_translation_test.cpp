// Scene files through the translation driver on the software device: the
// driver's progress and log, parse failures, display names and appended
// groups, geometry keys and reading, hair, node visibility and placement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/scene_file_fixture.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/live_link_double.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx::testing {
namespace {

// Writes small scene files to disk, sends them through the scene load and compares the outcome
// with numbers worked out by hand: progress calls, log lines, objects, instances and uploaded
// buffers. The first fixture runs whole loads. The second, derived from it, parses a file itself
// and asks for the geometry of single plug-ins, so a mesh or hair can be checked without placing
// nodes. Geometry contents are read by background tasks, so those tests request, wait, and only
// then look inside a structure. Progress calls land in one file-level vector, which SetUp empties
// before each test.
struct TranslationProgress {
  std::string text;
  int64_t done, total;
};
// Kept in call order, so the position of an entry tells when it was reported.
std::vector<TranslationProgress> translationProgress;

// A plain function, because load takes a function pointer that cannot carry a capture. A null text
// is stored as an empty string, since building a std::string from a null pointer is undefined.
int recordTranslationProgress(ToviraCore*, const char* text, int64_t done, int64_t total) {
  translationProgress.push_back({text ? text : "", done, total});
  return 0;
}

// One mesh of two triangles shared by two nodes. Node "a" has a display name and a path below
// "scene"; "b" has neither, so tests find it under its plug-in name. The numbers after the
// semicolon of a transform are the offset, which puts "b" at x = 5.
const char* const kTwoQuads =
    "GeomStaticMesh \"quad\" {\n  vertices = vectors [0 0 0 1 0 0 1 1 0 0 1 0];\n  faces = ints [0 1 2 0 2 3];\n}\n"
    "Node \"a\" {\n  geometry = ref \"quad\";\n  scene_name = strings [\"A\" \"scene/Room/Furniture/A\"];\n}\n"
    "Node \"b\" {\n  geometry = ref \"quad\";\n  transform = transform (1 0 0 0 1 0 0 0 1 ; 5 0 0);\n}\n";

class SceneTranslationTest : public SceneFileTest {
 protected:
  const char* folderPrefix() const override { return "solvane-translation-"; }
  void SetUp() override {
    SceneFileTest::SetUp();
    translationProgress.clear();
  }

  // Hands back only the error and drops the load result. The error tests true on failure, so a
  // load that should succeed stands inside ASSERT_FALSE.
  ZUtils::ErrorCode load(const char* path, int32_t parts, Scene::LoadParams params = {}) {
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    scene().load(error, path, parts, &recordTranslationProgress, nullptr, params, result);
    return error;
  }
  ZUtils::ErrorCode load(const std::string& path, int32_t parts) { return load(path.c_str(), parts); }

  // Log texts without their trailing newlines, at the same indices as log->lines. For a text of
  // newlines only, find_last_not_of gives npos, npos + 1 wraps to 0, and the entry becomes an
  // empty string.
  std::vector<std::string> logTexts() const {
    std::vector<std::string> out;
    for (const LogLine& l : log->lines) out.push_back(l.text.substr(0, l.text.find_last_not_of('\n') + 1));
    return out;
  }
  // Index of the first line that starts with the prefix, or -1. Searching backwards from position
  // 0 can match only at the start of the text, so a prefix further inside a line does not count.
  // The index also fits the result of logTexts().
  int firstLine(const std::string& prefix) const {
    for (size_t i = 0; i < log->lines.size(); ++i)
      if (log->lines[i].text.rfind(prefix, 0) == 0) return int(i);
    return -1;
  }
  int countLines(const std::string& prefix) const {
    int n = 0;
    for (const LogLine& l : log->lines) n += l.text.rfind(prefix, 0) == 0;
    return n;
  }

  // Walks the ids upwards and returns the first live object with this display name. The name
  // pointer is tested before a string is built from it, because an object may have none. Callers
  // take a result of 0 or more as found.
  MovableUID objectNamed(const char* name) const {
    for (MovableUID id = 0; id < scene().objects.recordCount(); ++id)
      if (scene().objects.isLiveObject(id) && scene().objects.getName(id).ptr() &&
          std::string(scene().objects.getName(id).ptr()) == name)
        return id;
    return kInvalidMovableUID;
  }
  Scene& scene() const { return *core->scene; }

};

TEST_F(SceneTranslationTest, Driver_ReportsItsStepsAndDeletesTheParsedScene) {
  const std::string path = write("room.zvscene", kTwoQuads);
  ASSERT_FALSE(load(path, -1));

  std::vector<std::string> texts;
  for (const auto& p : translationProgress) texts.push_back(p.text);
  // An absent text gives texts.size(), because find then returns the end. Each index is therefore
  // asserted to be below the size before it is used on translationProgress.
  auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
  const size_t creating = at("Creating plugins ...");
  ASSERT_LT(creating, texts.size());
  EXPECT_EQ(translationProgress[creating].done, 0);
  EXPECT_EQ(translationProgress[creating].total, 1);
  const size_t loaded = at(path + " loaded successfully.");
  ASSERT_LT(loaded, texts.size());
  EXPECT_EQ(translationProgress[loaded].done, 1);
  EXPECT_EQ(translationProgress[loaded].total, 1);
  // Starts below zero so that a first report of 0 percent still counts as an increase. Repeating a
  // percentage would fail the strict comparison.
  int64_t last = -1;
  int percentages = 0;
  for (const auto& p : translationProgress)
    if (p.text == "Parsing scene \"" + path + "\" ...") {
      EXPECT_GT(p.done, last);
      EXPECT_EQ(p.total, 100);
      last = p.done;
      ++percentages;
    }
  // Without one matching report the loop above would have checked nothing and passed.
  EXPECT_GT(percentages, 0);

  const std::vector<std::string> lines = logTexts();
  const int parse = firstLine("Parsing scene took ");
  const int fill = firstLine("Filling plug-in map took ");
  const int header = firstLine("Found plug-ins - all scenes (last scene): ");
  const int loadedLine = firstLine("Loaded 'room' | ");
  const int deleting = firstLine("Deleting scene asynchronously...");
  const int deleted = firstLine("Zorv scene deleted in ");
  // firstLine gives -1 for a missing line, so the chain of comparisons also proves presence: parse
  // is at least 0, and the later lines must each have a larger index than one before them.
  ASSERT_GE(parse, 0);
  EXPECT_LT(parse, fill);
  ASSERT_GT(header, fill);
  EXPECT_EQ(lines[size_t(header) - 1], std::string(104, '-'));
  // A row holds the count over all scenes, the count of the last scene in brackets, and the
  // plug-in type, as in "    2 (    2) x Node".
  const std::regex row(R"( *\d+ \( *\d+\) x \w+)");
  int rows = 0;
  // Steps over the rows and stops at the first line of another form, which must be the closing
  // rule of 104 dashes.
  size_t i = size_t(header) + 1;
  for (; i < lines.size() && std::regex_match(lines[i], row); ++i) ++rows;
  EXPECT_GE(rows, 2);  // GeomStaticMesh and Node
  EXPECT_EQ(lines[i], std::string(104, '-'));
  // The test loads one scene with two nodes, so both columns show 2.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    2 (    2) x Node"), lines.end());
  EXPECT_GT(loadedLine, header);
  EXPECT_NE(lines[size_t(loadedLine)].find("2 Nodes"), std::string::npos);
  EXPECT_GT(deleting, loadedLine);
  EXPECT_GT(deleted, deleting);
  // The log speaks of an asynchronous deletion, yet the test does not wait: once load has
  // returned, the deletion line must be there and the counter must be back at zero.
  EXPECT_EQ(hub.pendingSceneDeletions.load(), 0);
}

// The same file as in the full load, but with 1 as the parts. Its two nodes must not be counted,
// and neither the plug-in table nor the closing summary may appear.
TEST_F(SceneTranslationTest, Driver_CameraOnlyLoadPrintsNeitherStatisticsNorSummary) {
  ASSERT_FALSE(load(write("cams.zvscene", kTwoQuads), 1));
  EXPECT_EQ(countLines("Found plug-ins"), 0);
  EXPECT_EQ(countLines("Loaded '"), 0);
  EXPECT_EQ(scene().loadStatistics.nodes, 0);
}

TEST_F(SceneTranslationTest, Driver_BrokenFileReportsTheParserLineAndLeavesTheScene) {
  // A good scene goes in first, so that there are objects and instances which the failing load
  // could disturb.
  ASSERT_FALSE(load(write("room.zvscene", kTwoQuads), -1));
  const int32_t objects = scene().objects.recordCount();
  const int32_t instances = scene().tlas->instanceCount();
  // Drops the reports of the good load; what follows concerns the broken file alone.
  translationProgress.clear();
  const std::string broken =
      write("broken.zvscene", "# one\n# two\n# three\n# four\n# five\n# six\nNode \"x\" { visible = ; }\n");
  EXPECT_TRUE(load(broken, 30));
  ASSERT_FALSE(translationProgress.empty());
  bool reported = false;
  // The failure is reported with both done and total at 0, unlike the final success report, which
  // is 1 of 1.
  for (const auto& p : translationProgress)
    if (p.text == "ERROR: Failed to parse scene \"" + broken + "\" (see log)")
      reported = p.done == 0 && p.total == 0;
  EXPECT_TRUE(reported);
  EXPECT_EQ(countLines("Parser error at " + broken + ":7: "), 1);
  EXPECT_EQ(scene().objects.recordCount(), objects);
  EXPECT_EQ(scene().tlas->instanceCount(), instances);
}

TEST_F(SceneTranslationTest, Driver_DisplayNameDropsOnlyAZvsceneSuffix) {
  ASSERT_FALSE(load(nullptr, -1));
  struct Case {
    const char* file;
    const char* name;
  };
  // The suffix is matched without regard to case, so "MODEL.ZVSCENE" becomes "MODEL". A merely
  // similar ending stays: "a.zvs" keeps its whole name.
  for (const Case c : {Case{"model.zvscene", "model"}, Case{"MODEL.ZVSCENE", "MODEL"}, Case{"a.zvs", "a.zvs"}}) {
    // Each case gets its own folder, named after the expected display name, so the file itself can
    // carry exactly the name under test.
    std::filesystem::create_directories(dir / c.name);
    const std::string path = write(std::string(c.name) + "/" + c.file, kTwoQuads);
    // The driver itself: the load sends only ".zvscene" files to it.
    Scene::LoadTempData temp(30);
    // Calling the parser directly goes round load, so the test creates the asset entry and puts it
    // into the temporary data itself.
    temp.asset = scene().createLoadedAsset(path.c_str());
    ASSERT_FALSE(scene().parseZVSceneFile(temp, path.c_str(), false, nullptr, nullptr)) << c.file;
    EXPECT_EQ(countLines(std::string("Loaded '") + c.name + "' | "), 1) << c.file;
    // Two nodes: the group stays, named after the file.
    const MovableUID group = objectNamed(c.name);
    ASSERT_GE(group, 0) << c.file;
    EXPECT_EQ(scene().objects.getParent(group), kInvalidMovableUID);
  }
}

// With a single object in the file, the group named after the file would hold just one child. The
// object takes the group's place and name instead: "chair" exists without a parent, "seat" is
// gone.
TEST_F(SceneTranslationTest, Driver_AppendingOneObjectLeavesNoGroup) {
  ASSERT_FALSE(load(nullptr, -1));
  const std::string path = write("chair.zvscene",
                                "GeomStaticMesh \"quad\" {\n  vertices = vectors [0 0 0 1 0 0 1 1 0];\n"
                                "  faces = ints [0 1 2];\n}\nNode \"seat\" {\n  geometry = ref \"quad\";\n}\n");
  ASSERT_FALSE(load(path, 30));
  const MovableUID chair = objectNamed("chair");
  ASSERT_GE(chair, 0);
  EXPECT_EQ(objectNamed("seat"), kInvalidMovableUID);
  EXPECT_EQ(scene().objects.getParent(chair), kInvalidMovableUID);
  // An instance id shows that "chair" is the mesh object itself and not an empty group left
  // behind.
  EXPECT_GE(scene().objects.getInstanceId(chair), 0);
}

// Geometry requests on plug-ins of a parsed file.
class SceneGeometryTest : public SceneTranslationTest {
 protected:
  // Has to run before plugin() or request(), which search the map and use the asset filled in
  // here. An ASSERT inside a helper returns from the helper only, not from the test that called
  // it.
  void parse(const std::string& text) {
    ZUtils::ErrorCode error;
    // The scene comes back as a raw pointer and belongs to the fixture, which deletes it in
    // TearDown.
    parsed = scene().parseDLLScene(write("g.zvscene", text).c_str(), error);
    ASSERT_FALSE(error);
    map.fillFromPlugman(parsed->getPluginManager());
    asset = scene().createLoadedAsset((dir / "g.zvscene").c_str());
    temp.asset = asset;
    scene().createMainTLAS();
  }
  // The order matters. Background reads use the plug-ins, so they finish first; then the map of
  // plug-in pointers and the references to the asset go, then the parsed scene, and last its
  // manager and the base fixture.
  void TearDown() override {
    if (scene().asyncTaskManager) scene().asyncTaskManager->waitForAll(nullptr);
    map.clear();
    temp.asset.reset();
    asset.reset();
    if (parsed) {
      // Fetched before the scene is deleted, because the scene is what hands out the pointer.
      PluginManager* manager = parsed->getPluginManager();
      delete parsed;
      ZUtils::deletePluginManager(manager);
    }
    SceneTranslationTest::TearDown();
  }
  // Linear search through the plug-ins of each type by name. Plug-ins may be unnamed, so the name
  // is tested for null first. Returns null if nothing matches.
  Plugin* plugin(const char* name) {
    for (auto it = map.types().begin(); it != map.types().end(); ++it)
      for (Plugin* p : *it.value())
        if (ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(p); z->getName() && std::string(z->getName()) == name)
          return p;
    return nullptr;
  }
  // Newly made structures are appended to temp.newBLASes through the result, which is how a test
  // can tell a new structure from a reused one. The contents are ready only after waitForReads().
  BLASWrapper* request(const char* name, double time = 0.0) {
    Scene::LoadGeometryResult result;
    result.blases = &temp.newBLASes;
    return scene().loadGeometry(plugin(name), temp, time, asset, result, nullptr);
  }
  void waitForReads() { scene().asyncTaskManager->waitForAll(nullptr); }

  // What the first geometry of `blas` uploaded for one channel kind, as elements of T.
  template <class T>
  static std::vector<T> uploaded(const BLASWrapper* blas, int kind) {
    std::vector<T> out;
    // Each early return gives an empty vector, so a missing structure, buffer or mapping shows up
    // as a failed comparison in the test instead of a crash.
    if (!blas || blas->buildOrder.count < 1) return out;
    const BLASGeometry& g = *blas->buildOrder[0];
    if (g.uploadBuffers[kind].count < 1 || !g.uploadBuffers[kind][0]) return out;
    void* mapped = nullptr;
    if (g.uploadBuffers[kind][0]->Map(0, nullptr, &mapped) != S_OK) return out;
    // The byte size is formed first and then divided by the size of T, so T need not be a whole
    // element: one element of 24 bytes read as a 12-byte T gives two entries.
    out.resize(size_t(g.channels[kind].elementCount) * g.channels[kind].elementSize / sizeof(T));
    std::memcpy(out.data(), mapped, out.size() * sizeof(T));
    g.uploadBuffers[kind][0]->Unmap(0, nullptr);
    return out;
  }
  // Without any geometry it returns 0xDEAD, far from the small numbers the tests expect, so a
  // missing structure cannot pass for a word that is 0.
  static uint32_t word(const BLASWrapper* blas, int index) {
    return blas && blas->buildOrder.count > 0 ? blas->buildOrder[0]->constants[index] : 0xDEADu;
  }

  ZUtils::ZorvScene* parsed = nullptr;
  // Holds pointers to plug-ins of `parsed` and must be cleared before that scene is deleted.
  ZorvPluginMap map;
  std::shared_ptr<Scene::LoadedAsset> asset;
  // Lives as long as the test, so newBLASes adds up over its requests.
  Scene::LoadTempData temp;
};

TEST_F(SceneGeometryTest, Geometry_KeysSharingAndWrapperChains) {
  // "displaced" wraps "smooth", which wraps "quad"; "loopA" and "loopB" wrap each other and never
  // reach a mesh.
  parse(std::string(kTwoQuads) +
        "GeomStaticSmoothedMesh \"smooth\" { mesh = ref \"quad\"; }\n"
        "GeomDisplacedMesh \"displaced\" { mesh = ref \"smooth\"; }\n"
        "GeomDisplacedMesh \"loopA\" { mesh = ref \"loopB\"; }\nGeomDisplacedMesh \"loopB\" { mesh = ref \"loopA\"; }\n");
  BLASWrapper* early = request("quad", 0.4);
  ASSERT_NE(early, nullptr);
  EXPECT_STREQ(early->name.ptr(), "quad");
  // The key uses the time rounded to a whole number: 0.4 becomes 0 and leaves the plain name, 2.6
  // becomes 3 and is written as "3.00". The request at 0.0 further down therefore finds the
  // structure made for 0.4.
  BLASWrapper* later = request("quad", 2.6);
  ASSERT_NE(later, nullptr);
  EXPECT_STREQ(later->name.ptr(), "quad:0:3.00");
  EXPECT_EQ(request("quad", 0.0), early);
  EXPECT_EQ(temp.newBLASes.count, 2);  // a reused structure is not appended again

  Plugin* inner = nullptr;
  // Returns the mesh at the end of the chain and stores the last wrapper passed on the way, here
  // "smooth" and not "displaced".
  EXPECT_EQ(Scene::followGeometryWrappers(plugin("displaced"), &inner), plugin("quad"));
  EXPECT_EQ(inner, plugin("smooth"));
  EXPECT_EQ(request("displaced"), early);
  // A ring of wrappers has to end in null rather than go round forever, and the request for it
  // then adds no structure.
  EXPECT_EQ(Scene::followGeometryWrappers(plugin("loopA"), &inner), nullptr);
  EXPECT_EQ(request("loopA"), nullptr);
  EXPECT_EQ(temp.newBLASes.count, 2);
  waitForReads();
  EXPECT_EQ(early->getMemoryStats().triangles, 2);
}

TEST_F(SceneGeometryTest, Geometry_FaceMaterialIdsDecideWhetherAMeshIsAdded) {
  // Four meshes: one with an id of -1 on both triangles, one with a single visible triangle, one
  // with fewer ids than triangles, and one without faces.
  parse(
      "GeomStaticMesh \"hidden\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2 0 1 2];"
      " face_mtlIDs = ints [-1 -1]; }\n"
      "GeomStaticMesh \"oneShown\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2 0 1 2];"
      " face_mtlIDs = ints [-1 4]; }\n"
      "GeomStaticMesh \"short\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2 0 1 2 0 1 2];"
      " face_mtlIDs = ints [1]; normals = vectors [0 0 1]; faceNormals = ints [0]; }\n"
      "GeomStaticMesh \"empty\" { vertices = vectors [0 0 0]; }\n");
  BLASWrapper* hidden = request("hidden");
  BLASWrapper* shown = request("oneShown");
  BLASWrapper* shorter = request("short");
  BLASWrapper* empty = request("empty");
  waitForReads();
  // A structure is returned even for a mesh that is not added; it simply holds no geometry. The
  // pointer alone therefore says nothing about visibility.
  EXPECT_EQ(hidden->buildOrder.count, 0);
  EXPECT_EQ(shown->buildOrder.count, 1);
  ASSERT_EQ(shorter->buildOrder.count, 1);
  EXPECT_EQ(shorter->getMemoryStats().triangles, 3);
  EXPECT_EQ(empty->buildOrder.count, 0);
  // Only added meshes count: 2 faces of "oneShown" and 3 of "short" make 5, and 3 + 3 vertices
  // make 6. The 2 faces and 3 vertices of "hidden" and the lone vertex of "empty" are left out.
  EXPECT_EQ(scene().loadStatistics.uniqueFaces.load(), 5);
  EXPECT_EQ(scene().loadStatistics.uniqueVertices.load(), 6);
}

// Ten triangles over a strip of twelve vertices, with `extra` parameters.
std::string translationStrip(const char* name, int triangles, const std::string& extra) {
  std::string text = std::string("GeomStaticMesh \"") + name + "\" { vertices = vectors [";
  // The sizes follow `triangles`: n triangles need n + 2 vertices. For 2 the vertices are 0 to 3,
  // zigzagging between y = 0 and y = 1, and the faces are 0 1 2 and 1 2 3.
  for (int v = 0; v < triangles + 2; ++v) text += " " + std::to_string(v) + " " + std::to_string(v % 2) + " 0";
  text += " ]; faces = ints [";
  for (int t = 0; t < triangles; ++t)
    text += " " + std::to_string(t) + " " + std::to_string(t + 1) + " " + std::to_string(t + 2);
  return text + " ]; " + extra + " }\n";
}

TEST_F(SceneGeometryTest, Geometry_ChannelsReachTheStructureAsTheRulesSay) {
  const std::string uv4 = "vectors [0 0 0 1 0 0 1 1 0 0 1 0]";
  // The same faces that translationStrip writes for two triangles, so these UV channels have one
  // index per face corner.
  const std::string strip4Faces = "ints [0 1 2 1 2 3]";
  parse(translationStrip("twice", 2, "face_mtlIDs = ints [1 2 3 4];") +
        translationStrip("resized", 10, "face_mtlIDs = ints [1 2 3];") +
        translationStrip("oneNormalIndex", 2, "normals = vectors [0 0 1]; faceNormals = ints [0];") +
        translationStrip("facesServe", 2, "normals = vectors [0 0 1 0 0 1 0 0 1 0 0 1];") +
        translationStrip("oneFaceUV", 2, "map_channels = list [ list [ int 1 " + uv4 + " ints [0] ] ];") +
        translationStrip("element400", 2, "map_channels = list [ list [ int 400 vectors [1 2 0 3 4 0] ints [] ] ];") +
        translationStrip("short400", 2, "map_channels = list [ list [ int 400 vectors [1 2 0] ints [] ] ];") +
        translationStrip("unnamed", 2,
                         "map_channels = list [ list [ int 1 " + uv4 + " " + strip4Faces + " ] list [ int 2 " + uv4 +
                             " " + strip4Faces + " ] list [ int 3 " + uv4 + " " + strip4Faces +
                             " ] ]; map_channels_names = strings [\"first\" \"second\"];"));
  std::map<std::string, BLASWrapper*> b;
  for (const char* n :
       {"twice", "resized", "oneNormalIndex", "facesServe", "oneFaceUV", "element400", "short400", "unnamed"})
    b[n] = request(n);
  waitForReads();
  for (const auto& [name, blas] : b) ASSERT_EQ(blas->buildOrder.count, 1) << name;

  // Material ids: two per triangle stay (first ids, then second ids); three for ten are padded with zeros.
  EXPECT_EQ(uploaded<int32_t>(b["twice"], BLASGeometry::kFaceMaterialIds), (std::vector<int32_t>{1, 2, 3, 4}));
  // The mode word tells how the ids are laid out: -2 with two ids per triangle, -1 with one.
  EXPECT_EQ(int32_t(word(b["twice"], BLASGeometry::kMaterialIdModeWord)), -2);
  EXPECT_EQ(uploaded<int32_t>(b["resized"], BLASGeometry::kFaceMaterialIds),
            (std::vector<int32_t>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(int32_t(word(b["resized"], BLASGeometry::kMaterialIdModeWord)), -1);

  // Normals: one face-normal index drops the channel; without indices the faces serve.
  EXPECT_EQ(word(b["oneNormalIndex"], BLASGeometry::kHasNormalWord), 0u);
  // The stride counts floats: 3 for a position alone, 6 once a normal of three floats follows it.
  EXPECT_EQ(word(b["oneNormalIndex"], BLASGeometry::kVertexStrideWord), 3u);
  EXPECT_EQ(word(b["facesServe"], BLASGeometry::kHasNormalWord), 1u);
  EXPECT_EQ(word(b["facesServe"], BLASGeometry::kVertexStrideWord), 6u);
  // Dropping the channel is not an error, so nothing may be logged about it. The same holds for
  // the UV and element data checks below.
  EXPECT_EQ(countLines("Invalid normals provided"), 0);

  // A UV channel whose face list holds one entry is not added.
  EXPECT_EQ(word(b["oneFaceUV"], BLASGeometry::kPrimaryUVSetsWord), 0u);
  EXPECT_EQ(countLines("Invalid UVs"), 0);

  // Channel 400: one vector per triangle becomes the element data, fewer nothing.
  EXPECT_EQ(uploaded<float>(b["element400"], BLASGeometry::kElementVectors), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_TRUE(uploaded<float>(b["short400"], BLASGeometry::kElementVectors).empty());
  EXPECT_EQ(countLines("Element data of mesh"), 0);

  // Channel 1 is primary; 2 is named "second", 3 lies beyond the names: empty name, UV set -1.
  const BLASWrapper* unnamed = b["unnamed"];
  EXPECT_EQ(word(unnamed, BLASGeometry::kPrimaryUVSetsWord), 1u);
  ASSERT_EQ(word(unnamed, BLASGeometry::kDataChannelsWord), 2u);
  // Each data channel takes four words, the first with the channel number and the second with its
  // UV set. Channel 2 starts at `first`, channel 3 at `first` + 4.
  const int first = BLASGeometry::kFirstDataChannelWord;
  EXPECT_EQ(word(unnamed, first), 2u);
  EXPECT_EQ(int32_t(word(unnamed, first + 1)), scene().uvSets.getIndex("second"));
  // Needed beside the comparison above, which would also hold if both sides were the same negative
  // value.
  EXPECT_GE(int32_t(word(unnamed, first + 1)), 0);
  EXPECT_EQ(word(unnamed, first + 4), 3u);
  EXPECT_EQ(int32_t(word(unnamed, first + 5)), -1);
}

TEST_F(SceneGeometryTest, Hair_OffsetsAndDirectionsReachTheSegmentBuffers) {
  const std::vector<ZUtils::Vector> v = {{0, 0, 0}, {0, 0, 1}, {0, 1, 3}, {1, 0, 0}, {1, 0, 2}};
  const std::vector<float> widths = {1, 2, 3, 0, 5};  // 0: the minimum width applies
  parse(
      "GeomMayaHair \"hair\" { num_hair_vertices = ints [3 2];"
      " hair_vertices = vectors [0 0 0 0 0 1 0 1 3 1 0 0 1 0 2]; widths = floats [1 2 3 0 5]; }\n");
  BLASWrapper* hair = request("hair");
  waitForReads();
  ASSERT_EQ(hair->buildOrder.count, 1);
  // The expected directions, worked out here: forward, centred, backward; unit length times the width.
  const int counts[2] = {3, 2}, firsts[2] = {0, 3};
  std::vector<ZUtils::Vector> expected;
  for (int s = 0; s < 2; ++s)
    for (int j = 0; j < counts[s]; ++j) {
      // b is the strand's first vertex and n its vertex count. The differences below need at least
      // two vertices per strand, which 3 and 2 fulfil.
      const int b = firsts[s], n = counts[s];
      // Example for vertex 1 of strand 0: (0 1 3) minus (0 0 0) is (0 1 3), of length 3.162; times
      // the width 2 this gives about (0, 0.632, 1.897). Strand ends have one neighbour only and
      // use that single difference.
      const ZUtils::Vector d = j == 0 ? v[b + 1] - v[b] : j == n - 1 ? v[b + n - 1] - v[b + n - 2]
                                                                      : v[b + j + 1] - v[b + j - 1];
      const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      expected.push_back(d * (std::max(1e-6f, widths[size_t(b + j)]) / length));
    }
  const std::vector<ZUtils::Vector> segments = uploaded<ZUtils::Vector>(hair, 22);  // position, direction
  // Five vertices with two vectors each. Asserted because the loop below indexes up to entry 9.
  ASSERT_EQ(segments.size(), 10u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(segments[2 * i], v[i]) << "vertex " << i << ": strand 1 starts at vertex 3";
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR((&segments[2 * i + 1].x)[k], (&expected[i].x)[k], 1e-6f) << "vertex " << i << " axis " << k;
  }
  // A running sum of the counts: 0, then 0 + 3, then 3 + 2. The length of a strand is the
  // difference of two neighbouring entries.
  EXPECT_EQ(uploaded<int32_t>(hair, 24), (std::vector<int32_t>{0, 3, 5}));  // first vertex per strand, and the end
}

TEST_F(SceneGeometryTest, Hair_CountsWithinTheVerticesAreReadAndOverrunsRefused) {
  // "overrun" claims 3 + 4 = 7 vertices and holds 3. For "negative" the sum is -1 + 2 = 1, which
  // would fit its 2 vertices, so a check of the sum alone would let it through.
  parse(
      "GeomMayaHair \"hair\" { num_hair_vertices = ints [3 2];"
      " hair_vertices = vectors [0 0 0 0 0 1 0 0 3 1 0 0 1 0 2]; widths = floats [1 2 3 4 5]; }\n"
      "GeomMayaHair \"overrun\" { num_hair_vertices = ints [3 4]; hair_vertices = vectors [0 0 0 0 0 1 0 0 2]; }\n"
      "GeomMayaHair \"negative\" { num_hair_vertices = ints [-1 2]; hair_vertices = vectors [0 0 0 0 0 1]; }\n");
  BLASWrapper* hair = request("hair");
  BLASWrapper* overrun = request("overrun");
  BLASWrapper* negative = request("negative");
  waitForReads();
  const BLASWrapper::HairStats stats = hair->getHairStats();
  EXPECT_EQ(stats.strands, 2);
  // A strand of n vertices has n - 1 segments: 2 + 1 = 3.
  EXPECT_EQ(stats.segments, 3);
  EXPECT_EQ(overrun->buildOrder.count, 0);
  EXPECT_EQ(negative->buildOrder.count, 0);
  EXPECT_EQ(countLines("Hair 'overrun' claims 7 vertices but holds 3"), 1);
  EXPECT_EQ(countLines("Hair 'negative' claims"), 1);
}

TEST_F(SceneGeometryTest, Geometry_ManyMeshesAndHairReadInTheBackground) {
  std::string text;
  int64_t vertices = 0, faces = 0;
  for (int i = 0; i < 200; ++i) {
    // The vertex counts run through 3 to 7, so five meshes in a row have 25 vertices and 15
    // triangles; 200 meshes give 1000 and 600.
    const int n = 3 + i % 5;  // a fan of n - 2 triangles
    text += "GeomStaticMesh \"m" + std::to_string(i) + "\" { vertices = vectors [";
    for (int v = 0; v < n; ++v) text += std::to_string(v) + " " + std::to_string(v * v % 7) + " 0 ";
    text += "]; faces = ints [";
    for (int t = 1; t + 1 < n; ++t) text += "0 " + std::to_string(t) + " " + std::to_string(t + 1) + " ";
    text += "]; }\n";
    vertices += n;
    faces += n - 2;
  }
  for (int i = 0; i < 20; ++i)
    text += "GeomMayaHair \"h" + std::to_string(i) +
            "\" { num_hair_vertices = ints [2 2]; hair_vertices = vectors [0 0 0 0 0 1 1 0 0 1 0 1]; }\n";
  parse(text);
  std::vector<std::string> names;
  // Guards `names` in case tasks are added from more than one thread.
  std::mutex namesLock;
  scene().asyncTaskManager->onTaskAdded = [&](const char* name) {
    std::lock_guard<std::mutex> guard(namesLock);
    names.push_back(name ? name : "");
  };
  std::vector<BLASWrapper*> blases;
  for (int i = 0; i < 200; ++i) blases.push_back(request(("m" + std::to_string(i)).c_str()));
  for (int i = 0; i < 20; ++i) blases.push_back(request(("h" + std::to_string(i)).c_str()));
  waitForReads();
  // The hook refers to locals of this test, so it is taken off before they go out of scope;
  // TearDown still uses the task manager afterwards.
  scene().asyncTaskManager->onTaskAdded = nullptr;
  // Five tasks per mesh and seven per hair, named by plug-in address and kind.
  std::vector<std::string> expectedNames;
  char name[128];
  for (int i = 0; i < 220; ++i) {
    Plugin* p = plugin(((i < 200 ? "m" : "h") + std::to_string(i < 200 ? i : i - 200)).c_str());
    for (int kind = 0; kind < (i < 200 ? 5 : 7); ++kind) {
      std::snprintf(name, sizeof name, "AsyncTask_LoadGeomStaticMeshOrMayaHair:%p:%d", static_cast<void*>(p), kind);
      expectedNames.push_back(name);
    }
  }
  // Compares the order as well: tasks are added request by request, with the kinds counting up
  // from 0. In total 200 * 5 + 20 * 7 = 1140 names.
  EXPECT_EQ(names, expectedNames);
  for (BLASWrapper* b : blases) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->buildOrder.count, 1) << b->name.ptr();
  }
  // The hair adds nothing to these totals; they match the sums of the meshes alone.
  EXPECT_EQ(scene().loadStatistics.uniqueVertices.load(), vertices);
  EXPECT_EQ(scene().loadStatistics.uniqueFaces.load(), faces);
}

TEST_F(SceneTranslationTest, Nodes_VisibilityPlacementAndMaterialWords) {
  // "hidden" and "hiddenInstancer" are invisible and refer to geometry, so they are left out.
  // "group" is invisible too but has no geometry, and it stays as the place its children hang
  // from. "lost" refers to a plug-in that is no geometry.
  const std::string text = std::string(kTwoQuads) +
                           "Node \"hidden\" { geometry = ref \"quad\"; visible = bool 0; }\n"
                           "Node \"group\" { visible = bool 0; scene_name = strings [\"Room\" \"scene/Room\"];"
                           " pivot_offset = vector (1 2 3); transform = transform (1 0 0 0 1 0 0 0 1 ; 0 0 7); }\n"
                           "Node \"lost\" { geometry = ref \"picture\"; }\nBitmapBuffer \"picture\" { }\n"
                           "Node \"hiddenInstancer\" { visible = bool 0; geometry = ref \"inst\"; }\n"
                           "Instancer2 \"inst\" { }\n";
  ASSERT_FALSE(load(write("nodes.zvscene", text), 30));
  const TransformTree& objects = scene().objects;
  EXPECT_EQ(objectNamed("hidden"), kInvalidMovableUID);
  EXPECT_EQ(objectNamed("hiddenInstancer"), kInvalidMovableUID);
  EXPECT_EQ(countLines("Node 'lost' is missing its geometry or it cannot be loaded, skipping it! ("), 1);
  const MovableUID a = objectNamed("A");
  ASSERT_GE(a, 0);
  // The file's name takes the place of the root "scene" in the path.
  EXPECT_STREQ(objects.getFullPath(a).ptr(), "nodes/Room/Furniture/A");
  const MovableUID room = objects.findObjectByPath("nodes/Room");
  ASSERT_GE(room, 0);
  // "Room" lies on the path of "A" and is also described by the node "group". Both must meet in
  // one object, which carries the node's offset and pivot.
  EXPECT_EQ(objects.getTransform(room).offset, ZUtils::Vector(0, 0, 7));
  EXPECT_EQ(objects.getPivot(room), ZUtils::Vector(1, 2, 3));
  // Without materials in the parts every instance names no material.
  for (const char* name : {"A", "b"}) {
    const int32_t instance = objects.getInstanceId(objectNamed(name));
    ASSERT_GE(instance, 0) << name;
    EXPECT_EQ(scene().tlas->getInstance(instance)->materialWord, 0x5000000u) << name;
  }
  EXPECT_EQ(scene().tlas->getInstance(objects.getInstanceId(objectNamed("b")))->transform.offset,
            ZUtils::Vector(5, 0, 0));
}

TEST_F(SceneTranslationTest, Nodes_HiddenMeshLoadsMaskedWhenTheFileScatters) {
  // The same hidden node as in the test above, where it is left out. A GeomScatter in the file
  // makes the difference: the node is now loaded but masked.
  const std::string text = std::string(kTwoQuads) +
                           "Node \"hidden\" { geometry = ref \"quad\"; visible = bool 0; }\nGeomScatter \"s\" { }\n";
  ASSERT_FALSE(load(write("scatter.zvscene", text), 30));
  const MovableUID hidden = objectNamed("hidden");
  ASSERT_GE(hidden, 0);
  // Only the low seven bits have to be clear; the check leaves higher bits open.
  EXPECT_EQ(scene().tlas->getInstance(scene().objects.getInstanceId(hidden))->visibilityMask & 127u, 0u);
}

TEST_F(SceneTranslationTest, Nodes_ProgressEveryStepOfAThousandth) {
  struct Case {
    int nodes;
    std::vector<int> firstReports;
  };
  // The step is a thousandth of the node count, in whole numbers and at least 1. 2500 nodes give a
  // step of 2 and reports at 1, 3, 5, 7; 500 nodes would give 0, so each node is reported.
  for (const Case& c : {Case{2500, {1, 3, 5, 7}}, Case{500, {1, 2, 3, 4}}}) {
    std::string text = "GeomStaticMesh \"quad\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n";
    for (int i = 0; i < c.nodes; ++i) text += "Node \"n" + std::to_string(i) + "\" { geometry = ref \"quad\"; }\n";
    translationProgress.clear();
    ASSERT_FALSE(load(write("many" + std::to_string(c.nodes) + ".zvscene", text), -1));
    std::vector<int> reported;
    const std::regex line(R"(Loaded node (\d+) of (\d+) \| .*)");
    for (const auto& p : translationProgress) {
      std::smatch m;
      if (std::regex_match(p.text, m, line)) {
        EXPECT_EQ(std::stoi(m[2]), c.nodes);
        EXPECT_EQ(p.total, c.nodes);
        reported.push_back(std::stoi(m[1]));
      }
    }
    // Asserted before the first four entries are copied out by iterator.
    ASSERT_GE(reported.size(), 4u);
    EXPECT_EQ(std::vector<int>(reported.begin(), reported.begin() + 4), c.firstReports) << c.nodes;
    EXPECT_EQ(reported.back(), c.nodes);
    // With a step of 2 the odd numbers from 1 to 2499 make 1250 reports, and the last node, 2500,
    // adds one more.
    EXPECT_EQ(int(reported.size()), c.nodes == 2500 ? 1251 : 500);
  }
}

TEST_F(SceneTranslationTest, Nodes_StreamedLiveLinkSceneTranslatesWithTheCallersParts) {
  const std::string text = std::string(kTwoQuads) +
                           "BRDFZorvMtl \"brdf\" { diffuse = acolor(0.5 0.3 0.2 1); }\n"
                           "MtlSingleBRDF \"mtl\" { brdf = ref \"brdf\"; }\n"
                           "Node \"lit\" { geometry = ref \"quad\"; material = ref \"mtl\";"
                           " scene_name = strings [\"Lit\" \"scene/Lit\"]; }\n"
                           "LightRectangle \"lamp\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 3);"
                           " intensity = float 5; u_size = float 1; v_size = float 1; enabled = bool 1; }\n";
  ZUtils::ErrorCode error;
  ZUtils::ZorvScene* parsed = scene().parseDLLScene(write("host.zvscene", text).c_str(), error);
  ASSERT_FALSE(error);
  auto owned = std::make_unique<QueuedDistributedRenderer>(*scene().liveLink);
  // The renderer only borrows the manager; the test deletes it at the end.
  owned->pluginManager = parsed->getPluginManager();
  scene().liveLink->distributedRenderer = std::move(owned);
  struct Case {
    int32_t parts;
    bool translated;  // materials and lights
  };
  for (const Case c : {Case{2, false}, Case{-1, true}}) {
    Scene::LoadParams params;
    // With this kind and a null path, the load takes the plug-ins from the renderer set up above
    // instead of a file.
    params.kind = 3;
    ASSERT_FALSE(load(nullptr, c.parts, params)) << c.parts;
    // The streamed scene replaces the objects: the light's object exists only when lights were translated.
    EXPECT_EQ(objectNamed("lamp") >= 0, c.translated) << c.parts;
    const MovableUID lit = objectNamed("Lit");
    ASSERT_GE(lit, 0) << c.parts;
    const uint32_t word = scene().tlas->getInstance(scene().objects.getInstanceId(lit))->materialWord;
    EXPECT_EQ(word != 0x5000000u, c.translated) << c.parts << ": word " << std::hex << word;
  }
  EXPECT_EQ(scene().loadStatistics.lights, 1);
  // The host's plug-ins go before their manager.
  ASSERT_FALSE(load(nullptr, -1));
  // Cleared so that the renderer does not keep a pointer to the manager deleted below.
  scene().liveLink->distributedRenderer->pluginManager = nullptr;
  PluginManager* manager = parsed->getPluginManager();
  delete parsed;
  ZUtils::deletePluginManager(manager);
}

TEST_F(SceneTranslationTest, Nodes_AMeshNodeWithChildrenKeepsEveryWorldPlacement) {
  // The child comes first: its path makes the parent's object before the parent's own node is read.
  const std::string text =
      "GeomStaticMesh \"quad\" {\n  vertices = vectors [0 0 0 1 0 0 1 1 0 0 1 0];\n  faces = ints [0 1 2 0 2 3];\n}\n"
      "Node \"leg\" { geometry = ref \"quad\"; scene_name = strings [\"Leg\" \"scene/Table/Leg\"];"
      " transform = transform(1 0 0 0 1 0 0 0 1 ; 1 2 3); }\n"
      "Node \"table\" { geometry = ref \"quad\"; scene_name = strings [\"Table\" \"scene/Table\"];"
      " transform = transform(0 1 0 -1 0 0 0 0 1 ; 0 0 5); }\n";
  // The table is turned a quarter about z and raised by 5. Were the leg's transform taken as
  // relative to it, the leg would end at (-2, 1, 8); the file means (1, 2, 3) as a world position.
  ASSERT_FALSE(load(write("furniture.zvscene", text), 30));
  const TransformTree& objects = scene().objects;
  const MovableUID table = objects.findObjectByPath("furniture/Table");
  const MovableUID leg = objectNamed("Leg");
  ASSERT_GE(table, 0);
  ASSERT_GE(leg, 0);
  // The leg is still a child of the table, so its unchanged placement is not the result of a lost
  // parent.
  EXPECT_EQ(objects.getParent(leg), table);
  EXPECT_GE(objects.getInstanceId(table), 0) << "the parent keeps its geometry";
  struct Case {
    MovableUID id;
    ZUtils::Vector offset, xAxis;
  };
  // Object and instance are compared separately, since the tree and the acceleration structure
  // each store a transform.
  for (const Case c : {Case{table, {0, 0, 5}, {0, 1, 0}}, Case{leg, {1, 2, 3}, {1, 0, 0}}}) {
    ASSERT_TRUE(objects.isLiveObject(c.id));
    EXPECT_EQ(objects.getTransform(c.id).offset, c.offset) << c.id;
    EXPECT_EQ(objects.getTransform(c.id).m[0], c.xAxis) << c.id;
    const int32_t instance = objects.getInstanceId(c.id);
    ASSERT_GE(instance, 0) << c.id;
    EXPECT_EQ(scene().tlas->getInstance(instance)->transform.offset, c.offset) << c.id;
  }
}

TEST(SceneScenePaths, RewriteScenePathTakesTheSceneRootAway) {
  EXPECT_STREQ(Scene::rewriteScenePath("scene/Room/Chair", "").ptr(), "Room/Chair");
  EXPECT_STREQ(Scene::rewriteScenePath("scene/Room/Chair", "Imported").ptr(), "Imported/Room/Chair");
  // A path that does not begin at the scene root gives an empty string, not null and not the path
  // unchanged.
  EXPECT_STREQ(Scene::rewriteScenePath("Room/Chair", "").ptr(), "");
}

}  // namespace
}  // namespace zvdx::testing
