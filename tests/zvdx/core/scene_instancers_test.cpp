// Instancer plug-ins of scene files through the translation driver: the
// group object, copy names, time sampling, the records' additional
// parameters and visibility, short records and self-placing instancers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/scene_file_fixture.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// Each test writes a small scene text to a file, loads it through the core's Scene and then
// inspects the object tree, the top-level instances and the log. The two tables pair a scene text
// with a check function: the test body clears the scene, loads the text, looks up the group object
// by the instancer's name and passes its id to the check. load() puts the shared mesh, source
// nodes and material in front of each text. Scene and log belong to the fixture, so they must be
// emptied between the cases of one test.
const char* const kInstancerSources =
    "GeomStaticMesh \"quad\" {\n  vertices = vectors [0 0 0 1 0 0 1 1 0 0 1 0];\n  faces = ints [0 1 2 0 2 3];\n}\n"
    "Node \"src\" { geometry = ref \"quad\"; }\n"
    "Node \"other\" { geometry = ref \"quad\"; }\n"
    "Node \"hidden\" { geometry = ref \"quad\"; visible = bool 0; }\n"
    "MtlSingleBRDF \"mtl\" { }\n";

// A transform is nine matrix numbers, a semicolon and the offset. With the identity matrix and no
// offset a copy adds nothing to the placement of its source.
const char* const kIdentity = "transform (1 0 0 0 1 0 0 0 1 ; 0 0 0)";
// Used as a record's velocity: with all twelve numbers zero, the time at the head of the list has
// no effect on where the copy lands.
const char* const kStill = "transform (0 0 0 0 0 0 0 0 0 ; 0 0 0)";

// Identity matrix with an offset along x only, so at(5) moves a copy to (5, 0, 0).
std::string at(float x) {
  return "transform (1 0 0 0 1 0 0 0 1 ; " + std::to_string(x) + " 0 0)";
}

// The helpers are public because the lambdas of the case tables reach them from outside the class,
// through a plain reference to the fixture.
class SceneInstancersTest : public SceneFileTest {
 protected:
  const char* folderPrefix() const override { return "solvane-instancers-"; }

 public:

  // A failed assertion here ends only load() itself and the calling test runs on, which is one
  // reason why callers assert the group's id before they use it.
  void load(const std::string& text) {
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    scene().load(error, write("inst.zvscene", std::string(kInstancerSources) + text).c_str(), -1, nullptr,
                 nullptr, {}, result);
    ASSERT_FALSE(error);
  }
  // Objects named `name` under the object `parent`.
  std::vector<MovableUID> named(const char* name, MovableUID parent) const {
    // Copy names such as "0_0" repeat from one instancer to the next, so a name counts only
    // together with its parent. The ids come out in ascending order.
    std::vector<MovableUID> out;
    const TransformTree& objects = scene().objects;
    // A record can exist without a live object, so that is asked first. The null test on the name
    // matters because std::string must not be built from a null pointer.
    for (MovableUID id = 0; id < objects.recordCount(); ++id)
      if (objects.isLiveObject(id) && objects.getParent(id) == parent && objects.getName(id).ptr() &&
          std::string(objects.getName(id).ptr()) == name)
        out.push_back(id);
    return out;
  }
  MovableUID group(const char* name) const {
    // The group object carries the name of the instancer plug-in, not that of a node placing it.
    // The lowest live id with the name wins.
    for (MovableUID id = 0; id < scene().objects.recordCount(); ++id)
      if (scene().objects.isLiveObject(id) && scene().objects.getName(id).ptr() &&
          std::string(scene().objects.getName(id).ptr()) == name)
        return id;
    return kInvalidMovableUID;
  }
  int children(MovableUID parent) const {
    // Counts direct children only; each comparison adds 0 or 1.
    int n = 0;
    for (MovableUID id = 0; id < scene().objects.recordCount(); ++id)
      n += scene().objects.isLiveObject(id) && scene().objects.getParent(id) == parent;
    return n;
  }
  const TLASWrapper::InstanceRecord* instanceOf(MovableUID id) const {
    // A negative instance id means that the object has no top-level instance, and the result is
    // then null.
    const int32_t instance = scene().objects.getInstanceId(id);
    return instance >= 0 ? scene().tlas->getInstance(instance) : nullptr;
  }
  int countLines(const std::string& prefix) const {
    int n = 0;
    // A search with rfind from position 0 can match only at the start, which makes it a prefix
    // test. The rest of the line, with its line break, is ignored.
    for (const LogLine& l : log->lines) n += l.text.rfind(prefix, 0) == 0;
    return n;
  }
  Scene& scene() const { return *core->scene; }
};

// Keeping the check as a function beside the text lets one loop run all cases, with the case's
// name shown on a failure.
struct InstancerCase {
  const char* name;
  std::string text;
  std::function<void(SceneInstancersTest&, MovableUID group)> check;
};

// The list begins with the time, here 2, and the records follow. A time other than zero is what
// makes a velocity show up in the placement.
std::string instancer(const std::string& options, const std::string& records) {
  return "Instancer \"inst\" { " + options + " instances = list [double 2 " + records + "]; }\n";
}

// The trailing space keeps joined records apart. The cases fill a record in this order: instance
// id, transform, velocity, the optional parameters, then one or more sources.
std::string record(const std::string& inner) { return "list [" + inner + "] "; }

const std::vector<InstancerCase>& instancerCases() {
  static const std::vector<InstancerCase> cases = {
      {"OnlyTheTimeGivesOnlyTheGroup", instancer("", ""),
       [](SceneInstancersTest& t, MovableUID g) { EXPECT_EQ(t.children(g), 0); }},
      {"VelocityMovesTheSampleBackToTimeZero",
       instancer("", record("int -4 " + at(5) + " transform (0 0 0 0 0 0 0 0 0 ; 1 0 0) ref \"src\"")),
       [](SceneInstancersTest& t, MovableUID g) {
         // The copy is sampled at time 0 while the list stands at time 2, so x becomes 5 + 1 * (0
         // - 2) = 3.
         const std::vector<MovableUID> copies = t.named("0_0", g);
         ASSERT_EQ(copies.size(), 1u);
         const TLASWrapper::InstanceRecord* r = t.instanceOf(copies[0]);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->transform.offset, ZUtils::Vector(3, 0, 0));
         EXPECT_EQ(r->userValue, 0);  // a negative instance id reads as 0
       }},
      {"NamesFollowRecordAndSourcePositions",
       instancer("", record("int 1 " + std::string(kIdentity) + " " + kStill + " ref \"src\"") +
                         record("int 2 " + std::string(kIdentity) + " " + kStill + " ref \"src\"") +
                         record("int 3 " + std::string(kIdentity) + " " + kStill + " ref \"src\" ref \"other\"")),
       [](SceneInstancersTest& t, MovableUID g) {
         // The third record names two sources, hence 1 + 1 + 2 = 4 copies.
         EXPECT_EQ(t.children(g), 4);
         // Both parts of the name count from zero: third record, second source.
         const std::vector<MovableUID> second = t.named("2_1", g);
         ASSERT_EQ(second.size(), 1u);
         EXPECT_STREQ(t.scene().objects.getOriginalName(second[0]).ptr(), "other");
         EXPECT_EQ(t.instanceOf(second[0])->userValue, 3);
       }},
      {"FlagsWordReadsObjectIdMaterialAndVisibilityPlugin",
       instancer("use_additional_params = bool 1;",
                 record("int 1 " + std::string(kIdentity) + " " + kStill +
                        " int 8226 int 42 ref \"mtl\" ref \"mtl\" ref \"src\"")),
       [](SceneInstancersTest& t, MovableUID g) {
         // 8226 is 8192 + 32 + 2, so three bits are set, and three elements stand between this
         // word and "src": 42 and the two references to "mtl". If one of them were left unread it
         // would pass for a source, and "src" would no longer be at position 0.
         const std::vector<MovableUID> copies = t.named("0_0", g);
         ASSERT_EQ(copies.size(), 1u);
         EXPECT_STREQ(t.scene().objects.getOriginalName(copies[0]).ptr(), "src");
         EXPECT_EQ(t.instanceOf(copies[0])->objectId, 42);
         EXPECT_EQ(t.children(g), 1);
       }},
      {"BitZeroConsumesOneElementMore",
       instancer("use_additional_params = bool 1;",
                 record("int 1 " + std::string(kIdentity) + " " + kStill + " int 3 int 42 int 0 ref \"src\"")),
       [](SceneInstancersTest& t, MovableUID g) {
         // 3 sets bits 0 and 1, so both 42 and the 0 after it have to be consumed before the
         // source is read.
         const std::vector<MovableUID> copies = t.named("0_0", g);
         ASSERT_EQ(copies.size(), 1u);
         EXPECT_EQ(t.instanceOf(copies[0])->objectId, 42);
         EXPECT_EQ(t.children(g), 1);
       }},
      {"VisibilityZeroLeavesTheInstanceOut",
       instancer("use_visibility = bool 1;",
                 record("int 1 " + std::string(kIdentity) + " " + kStill + " int 0 ref \"src\"") +
                     record("int 2 " + std::string(kIdentity) + " " + kStill + " int 1 ref \"src\"")),
       [](SceneInstancersTest& t, MovableUID g) {
         // The record that is left out still counts for the names: the second one stays "1_0" and
         // does not move up to "0_0".
         EXPECT_TRUE(t.named("0_0", g).empty());
         EXPECT_EQ(t.named("1_0", g).size(), 1u);
       }},
      {"HiddenSourceIsLoadedAndVisible",
       instancer("", record("int 1 " + std::string(kIdentity) + " " + kStill + " ref \"hidden\"")),
       [](SceneInstancersTest& t, MovableUID g) {
         const std::vector<MovableUID> copies = t.named("0_0", g);
         ASSERT_EQ(copies.size(), 1u);
         // 127 is all of the low seven bits, so the source node's visible = 0 does not carry over
         // to its copy.
         EXPECT_EQ(t.instanceOf(copies[0])->visibilityMask, 127u);
       }},
      {"LightSourceBecomesALightAtTheCopy",
       "LightRectangle \"lamp\" { transform = transform (1 0 0 0 1 0 0 0 1 ; 0 0 1); }\n" +
           instancer("", record("int 1 " + at(5) + " " + kStill + " ref \"lamp\"")),
       [](SceneInstancersTest& t, MovableUID g) {
         const std::vector<MovableUID> copies = t.named("0_0", g);
         ASSERT_EQ(copies.size(), 1u);
         MovableObject* object = t.scene().objects.getMovableObject(copies[0]);
         ASSERT_TRUE(object);
         // The casts below are valid only for a light, so the kind is asserted before them.
         ASSERT_EQ(object->kind, kObjectLight);
         // The object is placed by the rectangle's unit-mesh instance.
         EXPECT_EQ(t.scene().objects.getInstanceId(copies[0]), static_cast<LightEx*>(object)->geometryInstance);
         // The comparison above would also hold for two equal negative ids; this rules that out.
         EXPECT_GE(static_cast<LightEx*>(object)->geometryInstance, 0);
         EXPECT_TRUE(static_cast<LightEx*>(object)->enabled->value.boolValue());
         // The lamp's own offset (0, 0, 1) is moved by the record's (5, 0, 0).
         EXPECT_EQ(static_cast<LightEx*>(object)->transform.offset, ZUtils::Vector(5, 0, 1));
         EXPECT_STREQ(t.scene().objects.getOriginalName(copies[0]).ptr(), "lamp");
       }},
      {"RecordShorterThanItsFlagsIsSkipped",
       instancer("use_additional_params = bool 1;",
                 record("int 1 " + std::string(kIdentity) + " " + kStill + " int 8226 int 42") +
                     record("int 2 " + std::string(kIdentity) + " " + kStill + " int 0 ref \"src\"")),
       [](SceneInstancersTest& t, MovableUID g) {
         // In the first record 8226 calls for three elements and only 42 follows, so that record
         // alone is dropped. The 0 in the second one asks for no extra elements, and its source is
         // read directly after it.
         EXPECT_EQ(t.children(g), 1);
         EXPECT_EQ(t.named("1_0", g).size(), 1u);
         EXPECT_EQ(t.countLines("Instance 0 of instancer 'inst' is shorter than its parameters, skipping it!"), 1);
       }},
  };
  return cases;
}

TEST_F(SceneInstancersTest, InstancerCases) {
  for (const InstancerCase& c : instancerCases()) {
    SCOPED_TRACE(c.name);
    // One fixture runs every case, so objects and log lines left by the previous case would
    // otherwise be found by group() and countLines().
    scene().clear(0);
    log->lines.clear();
    load(c.text);
    const MovableUID g = group("inst");
    // Without a group the checks have nothing to look at, so this ends the whole loop. A failed
    // assertion inside a check leaves only its lambda, and the next case still runs.
    ASSERT_GE(g, 0);
    EXPECT_EQ(scene().objects.getRecord(g)->flags & TransformTree::kInstancerGroup, TransformTree::kInstancerGroup);
    c.check(*this, g);
  }
}

TEST_F(SceneInstancersTest, InstancerThatPlacesItselfStopsWithAWarning) {
  // The cycle goes from "loop" through its geometry "inner" back to "loop", the first source of
  // the record. "src" is the second source and takes no part in it.
  load("Node \"loop\" { geometry = ref \"inner\"; }\n"
       "Instancer2 \"inner\" { instances = list [double 0 " +
       record("int 1 " + std::string(at(1)) + " " + kStill + " ref \"loop\" ref \"src\"") + "]; }\n");
  EXPECT_EQ(countLines("Instancer 'inner' places itself through its sources, not expanding it again!"), 1);
  const MovableUID g = group("inner");
  ASSERT_GE(g, 0);
  // The node's own copy goes on beside the refused one.
  const std::vector<MovableUID> copies = named("0_1", g);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(instanceOf(copies[0])->transform.offset, ZUtils::Vector(1, 0, 0));
}

struct GeomInstancerCase {
  const char* name;
  std::string text;
  std::function<void(SceneInstancersTest&, MovableUID group)> check;
};

TEST_F(SceneInstancersTest, GeomInstancerCases) {
  // The node at x = 100 places the GeomInstancer, so its offset must appear in each copy's final
  // transform.
  const std::string node = "Node \"placer\" { geometry = ref \"gi\"; transform = " + at(100) + "; }\n";
  // Five transforms of twelve plain numbers, matrix first, with x offsets 0 to 4.
  const std::string five = "transforms = transforms [1 0 0 0 1 0 0 0 1 0 0 0  1 0 0 0 1 0 0 0 1 1 0 0"
                           "  1 0 0 0 1 0 0 0 1 2 0 0  1 0 0 0 1 0 0 0 1 3 0 0  1 0 0 0 1 0 0 0 1 4 0 0];";
  const std::vector<GeomInstancerCase> cases = {
      {"NamesAreSourceIndexThenTransformIndex",
       node + "GeomInstancer \"gi\" { sources = list [refs [\"src\" \"other\"] ints [0 0 0 0 1]]; " + five + " }\n",
       [](SceneInstancersTest& t, MovableUID g) {
         // Entry i of the ints picks the source for transform i: the first four copies take "src",
         // the fifth takes "other".
         EXPECT_EQ(t.children(g), 5);
         const std::vector<MovableUID> last = t.named("1_4", g);
         ASSERT_EQ(last.size(), 1u);
         EXPECT_STREQ(t.scene().objects.getOriginalName(last[0]).ptr(), "other");
         // 100 from the placing node plus 4 from the fifth transform.
         EXPECT_EQ(t.instanceOf(last[0])->transform.offset, ZUtils::Vector(104, 0, 0));
         EXPECT_EQ(t.named("0_3", g).size(), 1u);
       }},
      {"SourceIndicesOutsideTheSourcesOrTheListSkipCopies",
       node + "GeomInstancer \"gi\" { sources = list [refs [\"src\" \"other\"] ints [0 2 -1]]; " + five + " }\n",
       [](SceneInstancersTest& t, MovableUID g) {
         // Only the entry 0 names a source: 2 lies past the two sources and -1 before them. The
         // fourth and fifth transforms have no entry at all, so one copy of five remains.
         EXPECT_EQ(t.children(g), 1);
         EXPECT_EQ(t.named("0_0", g).size(), 1u);
       }},
      {"MissingTransformsKeepsTheGroup", node + "GeomInstancer \"gi\" { sources = ref \"src\"; }\n",
       [](SceneInstancersTest& t, MovableUID g) {
         EXPECT_EQ(t.children(g), 0);
         EXPECT_EQ(t.countLines("GeomInstancer 'gi' is missing 'transforms' or it cannot be loaded, skipping it!"),
                   1);
       }},
  };
  for (const GeomInstancerCase& c : cases) {
    SCOPED_TRACE(c.name);
    scene().clear(0);
    log->lines.clear();
    load(c.text);
    const MovableUID g = group("gi");
    ASSERT_GE(g, 0);
    c.check(*this, g);
  }
}

TEST_F(SceneInstancersTest, ScatterGeneratorReachedAsAnInstanceSourceIsRefused) {
  // "scattered" is reached twice, as a node of the scene and as the source of the record, yet the
  // message is expected once.
  load("Node \"scattered\" { geometry = ref \"gi\"; }\n"
       "GeomScatter \"scatter\" { }\n"
       "GeomInstancer \"gi\" { instances_generator = ref \"scatter\"; sources = ref \"src\"; }\n" +
       instancer("", record("int 1 " + std::string(kIdentity) + " " + kStill + " ref \"scattered\"")));
  EXPECT_EQ(countLines("Unsupported plug-in type ('GeomScatter') connected to GeomInstancer::instances_generator !"),
            1);
}

// The load takes a plain function as its progress callback, which cannot capture anything, so the
// reports are collected here. The test must empty the list before it loads.
std::vector<std::string> instancerProgress;

// Other progress texts, and a null one, are dropped. The counts go behind " @" so that the test
// can cut them off again.
int recordInstancerProgress(ToviraCore*, const char* text, int64_t done, int64_t total) {
  if (text && std::string(text).rfind("Loaded instance ", 0) == 0)
    instancerProgress.push_back(std::string(text) + " @" + std::to_string(done) + "/" + std::to_string(total));
  return 0;
}

TEST_F(SceneInstancersTest, ProgressComesEveryTenThousandCopiesAndAfterTheLast) {
  std::string records;
  // 20005 is no multiple of 10000, so the report after the last copy is separate from the regular
  // ones: 10000, 20000 and 20005.
  for (int i = 0; i < 20005; ++i) records += record("int 1 " + std::string(kIdentity) + " " + kStill + " ref \"src\"");
  instancerProgress.clear();
  Scene::LoadResult result;
  ZUtils::ErrorCode error;
  scene().load(error, write("many.zvscene", std::string(kInstancerSources) + instancer("", records)).c_str(), -1,
               &recordInstancerProgress, nullptr, {}, result);
  ASSERT_FALSE(error);
  ASSERT_EQ(instancerProgress.size(), 3u);
  // Only the part up to the bar is compared; what follows it is left open.
  EXPECT_EQ(instancerProgress[0].rfind("Loaded instance 10000 of 20005 from instancer 1 of 1 | ", 0), 0u);
  EXPECT_EQ(instancerProgress[0].substr(instancerProgress[0].rfind(" @")), " @10000/20005");
  EXPECT_EQ(instancerProgress[2].substr(instancerProgress[2].rfind(" @")), " @20005/20005");
}

}  // namespace
}  // namespace zvdx::testing
