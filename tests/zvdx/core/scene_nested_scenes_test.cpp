// Scene files inside scenes: the parts a `ZorvScene` takes, its animation
// remapping, which loads of a child go on, `GeomRayserverInstancer` files
// placed by instancer copies, one asset per placement, and a file that
// places itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/scene_file_fixture.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// The same square under a chosen name, with x running from 0 to 1, so each file of a test can have
// a geometry of its own.
std::string nestedMesh(const char* name) {
  return "GeomStaticMesh \"" + std::string(name) +
         "\" {\n  vertices = vectors [0 0 0 1 0 0 1 1 0 0 1 0];\n  faces = ints [0 1 2 0 2 3];\n}\n";
}

// Fills the second transform of an instancer entry with zeros; the first one places the copy.
const char* const kNestedStill = "transform (0 0 0 0 0 0 0 0 0 ; 0 0 0)";

// Each test writes small scene files that refer to one another by path, loads the outermost one
// through loadMain(), and then looks at the object tree, the lights, the instances and the log.
class SceneNestedScenesTest : public SceneFileTest {
 protected:
  const char* folderPrefix() const override { return "solvane-nested-scenes-"; }

 public:
  // Returns void because gtest's ASSERT macros need that. A failed load ends only this function
  // and not the test that called it, so later checks in the test still run.
  void loadMain(const std::string& text) {
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    // The path string that write() returns lives until the end of this statement, which keeps its
    // c_str() valid during the load.
    scene().load(error, write("main.zvscene", text).c_str(), -1, nullptr, nullptr, {}, result);
    ASSERT_FALSE(error);
  }
  // Returns the live object of that name with the lowest id. When a file is placed twice its names
  // are there twice, and the parent has to be used to tell them apart.
  MovableUID named(const char* name) const {
    const TransformTree& objects = core->scene->objects;
    for (MovableUID id = 0; id < objects.recordCount(); ++id)
      if (objects.isLiveObject(id) && objects.getName(id).ptr() && std::string(objects.getName(id).ptr()) == name)
        return id;
    return kInvalidMovableUID;
  }
  int lightCount() const {
    int n = 0;
    // The list can hold null slots and lights already marked as deleted; neither counts.
    for (const LightEx* l : core->scene->lights) n += l && !l->deleted;
    return n;
  }
  // Counts over the whole log, which clearing the scene does not empty, so the numbers add up over
  // several loads in one test.
  int countPrefix(const std::string& prefix) const {
    int n = 0;
    for (const LogLine& l : log->lines) n += l.text.rfind(prefix, 0) == 0;
    return n;
  }
  // The lowest x of the object's geometry in its own frame.
  float lowestX(MovableUID id) const {
    TLASWrapper::BLASRecord* record = nullptr;
    const int32_t instance = core->scene->objects.getInstanceId(id);
    // The fallback lies far below any coordinate used here, so a missing object or structure fails
    // the comparison without a null access.
    if (instance < 0 || !core->scene->tlas->getInstance(instance, &record) || !record) return -1e30f;
    return core->scene->tlas->getBLASBounds(record->blas).lo[0];
  }
  std::string child() {
    return write("child.zvscene", nestedMesh("childMesh") + "Node \"childNode\" { geometry = ref \"childMesh\"; }\n"
                                  "LightRectangle \"childLight\" { }\n");
  }
};

TEST_F(SceneNestedScenesTest, PartsOfTheChildFollowItsMask) {
  // The first two numbers are the switches written into the file; group, node and lights_ are what
  // must come out. Lights alone still create the group, and only with both switches off is there
  // none.
  struct MaskCase {
    int nodes, lights;
    bool group, node;
    int lights_;
  };
  const std::vector<MaskCase> cases = {
      {1, 1, true, true, 1}, {1, 0, true, true, 0}, {0, 1, true, false, 1}, {0, 0, false, false, 0}};
  const std::string path = child();
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.nodes) + " " + std::to_string(c.lights));
    scene().clear(0);
    loadMain("ZorvScene \"nested\" { filepath = string \"" + path + "\"; add_nodes = bool " +
             std::to_string(c.nodes) + "; add_lights = bool " + std::to_string(c.lights) + "; }\n");
    const MovableUID group = named("nested");
    EXPECT_EQ(group >= 0, c.group);
    const MovableUID node = named("childNode");
    EXPECT_EQ(node >= 0, c.node);
    if (node >= 0) {
      EXPECT_EQ(scene().objects.getParent(node), group);
      // The node sits directly under the group object, which is flagged as the root of a nested
      // scene.
      EXPECT_EQ(scene().objects.getRecord(group)->flags & TransformTree::kNestedSceneRoot,
                TransformTree::kNestedSceneRoot);
    }
    EXPECT_EQ(lightCount(), c.lights_);
  }
  // One line per case over four cases, so the child is found and timed even when both of its parts
  // are switched off.
  EXPECT_EQ(countPrefix("ZorvScene plugins found: 1"), 4);
  EXPECT_EQ(countPrefix("ZorvScenes loaded in "), 4);
}

TEST_F(SceneNestedScenesTest, StillRemappingReadsEveryChildGeometryAtStartPlusOffset) {
  // The square has two keys: its lowest x is 0 at frame 0 and 10 at frame 5, so the x that is read
  // tells which frame was used.
  const std::string path =
      write("anim.zvscene", "GeomStaticMesh \"moving\" {\n  vertices = anim [0: vectors [0 0 0 1 0 0 1 1 0 0 1 0]"
                            " 5: vectors [10 0 0 11 0 0 11 1 0 10 1 0]];\n  faces = ints [0 1 2 0 2 3];\n}\n"
                            "Node \"movingNode\" { geometry = ref \"moving\"; }\n");
  // Start 0 plus offset 5 reads frame 5, hence 10. The second load has no override and gets the
  // key at frame 0.
  loadMain("ZorvScene \"nested\" { filepath = string \"" + path +
           "\"; anim_override = bool 1; anim_type = int 3; anim_start = int 0; anim_offset = float 5;"
           " anim_length = int 10; }\n");
  EXPECT_FLOAT_EQ(lowestX(named("movingNode")), 10.0f);
  scene().clear(0);
  loadMain("ZorvScene \"nested\" { filepath = string \"" + path + "\"; }\n");
  EXPECT_FLOAT_EQ(lowestX(named("movingNode")), 0.0f);
}

TEST_F(SceneNestedScenesTest, OnlyRayserverInstancersLoadInsideAChild) {
  const std::string leaf = write("leaf.zvscene", nestedMesh("leafMesh") + "Node \"leafNode\" { geometry = ref \"leafMesh\"; }\n");
  // The inner file places the same leaf in two ways. As the ZorvScene is not followed at this
  // depth, the one leafNode found must come from the instancer.
  const std::string inner =
      write("inner.zvscene", nestedMesh("m") + "Node \"innerNode\" { geometry = ref \"m\"; }\n"
                             "ZorvScene \"deeper\" { filepath = string \"" + leaf + "\"; }\n"
                             "GeomRayserverInstancer \"rs\" { file = string \"" + leaf + "\"; }\n"
                             "Node \"ray\" { geometry = ref \"rs\"; transform = transform (1 0 0 0 1 0 0 0 1 ; 0 4 0); }\n");
  loadMain("ZorvScene \"nested\" { filepath = string \"" + inner + "\"; }\n");
  EXPECT_GE(named("innerNode"), 0);
  EXPECT_EQ(named("deeper"), kInvalidMovableUID);
  const MovableUID ray = named("ray");
  ASSERT_GE(ray, 0);
  const MovableUID leafNode = named("leafNode");
  ASSERT_GE(leafNode, 0);
  EXPECT_EQ(scene().objects.getParent(leafNode), ray);
  EXPECT_EQ(scene().objects.getParent(ray), named("nested"));
  const TLASWrapper::InstanceRecord* placed = scene().tlas->getInstance(scene().objects.getInstanceId(leafNode));
  ASSERT_TRUE(placed);
  // The leaf node has no transform of its own, so its world offset is that of "ray", 4 along Y.
  EXPECT_EQ(placed->transform.offset, ZUtils::Vector(0, 4, 0));
}

TEST_F(SceneNestedScenesTest, RayserverInstancerOfAnInstancerCopyHangsUnderTheInstancerGroup) {
  const std::string leaf = write("leaf.zvscene", nestedMesh("leafMesh") + "Node \"leafNode\" { geometry = ref \"leafMesh\"; }\n");
  // The instancer holds one copy of rayNode, moved 7 along X, and this copy becomes the object
  // "0_0".
  loadMain("GeomRayserverInstancer \"rs\" { file = string \"" + leaf + "\"; }\n"
           "Node \"rayNode\" { geometry = ref \"rs\"; }\n"
           "Instancer \"inst\" { instances = list [double 0 list [int 1 transform (1 0 0 0 1 0 0 0 1 ; 7 0 0) " +
           kNestedStill + " ref \"rayNode\"]]; }\n");
  const MovableUID group = named("inst");
  ASSERT_GE(group, 0);
  const MovableUID copy = named("0_0");
  ASSERT_GE(copy, 0);
  EXPECT_EQ(scene().objects.getParent(copy), group);
  // The node itself places the file once more under its own group.
  MovableUID leafNode = kInvalidMovableUID;
  // Searched by parent because two live objects are called leafNode, one under rayNode and one
  // under the copy.
  for (MovableUID id = 0; id < scene().objects.recordCount(); ++id)
    if (scene().objects.isLiveObject(id) && scene().objects.getParent(id) == copy) leafNode = id;
  ASSERT_GE(leafNode, 0);
  EXPECT_STREQ(scene().objects.getName(leafNode).ptr(), "leafNode");
  EXPECT_EQ(scene().tlas->getInstance(scene().objects.getInstanceId(leafNode))->transform.offset,
            ZUtils::Vector(7, 0, 0));
}

TEST_F(SceneNestedScenesTest, EachPlacementOfOneFileIsAnAssetOfItsOwn) {
  const std::string path = child();
  loadMain("ZorvScene \"first\" { filepath = string \"" + path + "\"; }\n"
           "ZorvScene \"second\" { filepath = string \"" + path + "\"; transform = transform (1 0 0 0 1 0 0 0 1 ; 3 0 0); }\n");
  int assets = 0;
  // Goes through the assets by id, where two placements of one path remain two entries.
  for (const auto& [id, asset] : scene().assetsById) assets += asset && std::string(asset->path.ptr()) == path;
  EXPECT_EQ(assets, 2);
  EXPECT_GE(named("first"), 0);
  EXPECT_GE(named("second"), 0);
  EXPECT_EQ(lightCount(), 2);
}

TEST_F(SceneNestedScenesTest, FileThatPlacesItselfStopsWithAWarning) {
  // The path is needed before the file exists, since the file's own text contains it.
  const std::string self = (dir / "self.zvscene").string();
  write("self.zvscene", nestedMesh("m") + "Node \"own\" { geometry = ref \"m\"; }\n"
                        "GeomRayserverInstancer \"rs\" { file = string \"" + self + "\"; }\n"
                        "Node \"again\" { geometry = ref \"rs\"; }\n");
  loadMain("GeomRayserverInstancer \"rs\" { file = string \"" + self + "\"; }\nNode \"top\" { geometry = ref \"rs\"; }\n");
  // "top" loads the file once; "again" inside it asks for the same file and is refused, giving
  // exactly one warning. The content of that first load, such as "own", stays in the scene.
  EXPECT_EQ(countPrefix("Scene file '" + self + "' places itself, not loading it again!"), 1);
  EXPECT_GE(named("own"), 0);
}

}  // namespace
}  // namespace zvdx::testing
