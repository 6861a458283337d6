// Per-object values of instances: user-attribute text in both modes, a
// node's object id, binary name attribute and host-path hash, and an
// instancer copy's text, extra channels and face-visibility lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "utils/core/hash_string64.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/scene_file_fixture.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// Checks the values that end up on instance records, first by giving attribute text straight to
// the parser with a fresh record, then by loading generated scenes and finding the instances again
// through their objects. Small builders write the scene text; bytes and floats become int words
// with the same bits. Scene loads put a shared mesh and a source node in front of the text of each
// test, so instancers have something to copy. Names are compared as the low 32 bits of their
// 64-bit hash, read as signed.
int32_t uaLowHash(const std::string& text) {
  return int32_t(uint32_t(ZUtils::hashString64(text.data(), text.size())));
}

// The flags must match exactly, so a case also fails if a pair sets a bit it should not. The check
// may be empty, for cases where nothing is to be stored.
struct UserTextCase {
  const char* text;
  int mode;
  uint32_t flags;
  std::function<void(const InstanceParams&)> check;
};

TEST(SceneUserAttributeText, NamesOfEachModeAndTheirValues) {
  const float k = 1.0f / 255.0f;
  // Mode 1 reads FCOL and RCUV, mode 0 the other names; a name given in the wrong mode sets no
  // flag. Pairs end at a semicolon or a line break, and blanks around name and value are dropped.
  // A single number is spread over the components, missing ones of a list become 0, and a fourth
  // colour value is ignored. "FCOL=red" sets the flag with a zero colour, while "FCOL" without an
  // equals sign sets nothing.
  const std::vector<UserTextCase> cases = {
      {"FCOL=#102030", 1, 0x20,
       [k](const InstanceParams& r) {
         // The last two hex digits go to component 0, the first two to component 2: 0x30 is 48,
         // and 48 / 255 is about 0.188.
         EXPECT_FLOAT_EQ(r.colour[0], 0x30 * k);
         EXPECT_FLOAT_EQ(r.colour[1], 0x20 * k);
         EXPECT_FLOAT_EQ(r.colour[2], 0x10 * k);
       }},
      {"FCOL=0.5", 1, 0x20, [](const InstanceParams& r) { EXPECT_EQ(r.colour[2], 0.5f); }},
      {"FCOL=1,0.5", 1, 0x20,
       [](const InstanceParams& r) { EXPECT_EQ((std::vector<float>(r.colour, r.colour + 3)), (std::vector<float>{1, 0.5f, 0})); }},
      {"FCOL=1,2,3,4", 1, 0x20,
       [](const InstanceParams& r) { EXPECT_EQ((std::vector<float>(r.colour, r.colour + 3)), (std::vector<float>{1, 2, 3})); }},
      {"x=1;FCOL=red", 1, 0x20, [](const InstanceParams& r) { EXPECT_EQ(r.colour[0], 0.0f); }},
      {"RCUV = 0.25\nFCOL\n", 1, 0x40, [](const InstanceParams& r) { EXPECT_EQ(r.rcuv[1], 0.25f); }},
      {"ZORV_EXPORT_NODE_HANDLE = 42 ;ZORV_EXPORT_NODE_NAME=", 0, 0x6,
       [](const InstanceParams& r) {
         EXPECT_EQ(r.handle, 42);
         // An empty name still sets its flag but stores -1 instead of a hash.
         EXPECT_EQ(r.nameHash, -1);
       }},
      {"ZORV_EXPORT_NODE_NAME=\tBox01\r__thumbnail_target=3", 0, 0x204,
       [](const InstanceParams& r) {
         EXPECT_EQ(r.nameHash, uaLowHash("Box01"));
         EXPECT_EQ(r.thumbnailTarget, 3);
       }},
      {"__zorv_uvwscale=2,3;__zorv_uvwscale_1=2", 0, 0x80,
       [](const InstanceParams& r) {
         EXPECT_EQ(r.uvwScale[0], 2.0f);
         // Still 3 after the second pair. The name ending in _1 neither changes this field nor
         // sets a flag; a single 2 spread over the field would have made it 2.
         EXPECT_EQ(r.uvwScale[1], 3.0f);
       }},
      {"__zorv_uvwscale_0=4", 0, 0x100, [](const InstanceParams& r) { EXPECT_EQ(r.uvwScale0[1], 4.0f); }},
      {"FCOL=1,0,0;RCUV=1", 0, 0, nullptr},
      {"ZORV_EXPORT_NODE_HANDLE=42", 1, 0, nullptr},
      {"no pair here", 0, 0, nullptr},
  };
  for (const UserTextCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A new record per case, so that flags and values cannot carry over.
    InstanceParams record;
    Scene::parseUserAttributesText(record, c.text, c.mode);
    EXPECT_EQ(record.flags, c.flags);
    if (c.check) c.check(record);
  }
  InstanceParams untouched;
  // A null text is accepted and leaves the record without flags.
  Scene::parseUserAttributesText(untouched, nullptr, 0);
  EXPECT_EQ(untouched.flags, 0u);
}

// A long value is read by its first 607 bytes only.
TEST(SceneUserAttributeText, LongValuesAreCutBeforeTheyAreRead) {
  InstanceParams record;
  // "1,2" and 604 blanks fill the 607 bytes, so the x is cut off and the second number reads as 2.
  Scene::parseUserAttributesText(record, ("FCOL=1,2" + std::string(604, ' ') + "x").c_str(), 1);
  EXPECT_EQ(record.colour[1], 2.0f);
  InstanceParams cut;
  // One blank less makes the x byte 607. It is now part of the second number, which no longer
  // reads as one and becomes 0.
  Scene::parseUserAttributesText(cut, ("FCOL=1,2" + std::string(603, ' ') + "x").c_str(), 1);
  EXPECT_EQ(cut.colour[1], 0.0f);
}

// The objectID of "src" is what a copy shows when it has no id of its own.
const char* const kUaSources =
    "GeomStaticMesh \"quad\" {\n  vertices = vectors [0 0 0 1 0 0 1 1 0 0 1 0];\n  faces = ints [0 1 2 0 2 3];\n}\n"
    "Node \"src\" { geometry = ref \"quad\"; objectID = int 9; }\n";
const char* const kUaIdentity = "transform (1 0 0 0 1 0 0 0 1 ; 0 0 0)";
const char* const kUaStill = "transform (0 0 0 0 0 0 0 0 0 ; 0 0 0)";

// The int words of a byte blob, little-endian, padded with zeros.
std::string uaWords(const std::vector<uint8_t>& bytes) {
  std::string out = "ints [";
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t w = 0;
    // Bytes 1 and 2 alone give 0x00000201, that is 513. The bound on i + j leaves the missing
    // bytes of the last word at zero.
    for (size_t j = 0; j < 4 && i + j < bytes.size(); ++j) w |= uint32_t(bytes[i + j]) << (8 * j);
    // Written as signed, so a word with its top bit set appears as a negative number.
    out += " " + std::to_string(int32_t(w));
  }
  return out + "]";
}

// Lays out an entry as the name, its terminating zero byte and then the value bytes. The + 1 takes
// the zero along.
std::vector<uint8_t> uaNamed(const char* name, std::vector<uint8_t> value) {
  std::vector<uint8_t> out(name, name + std::strlen(name) + 1);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

std::string uaFloatWords(const std::vector<float>& values) {
  std::string out = "ints [";
  for (float f : values) {
    int32_t w;
    // Copies the bits instead of converting the value: 1.0f is written as 1065353216, not as 1.
    std::memcpy(&w, &f, 4);
    out += " " + std::to_string(w);
  }
  return out + "]";
}

class SceneUserAttributesTest : public SceneFileTest {
 protected:
  const char* folderPrefix() const override { return "solvane-user-attributes-"; }

 public:
  // Puts the shared sources in front, so a test must not define "quad" or "src" again. Parts are
  // -1, and no progress callback is passed.
  void load(const std::string& text) {
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    scene().load(error, write("ua.zvscene", std::string(kUaSources) + text).c_str(), -1, nullptr, nullptr, {},
                 result);
    ASSERT_FALSE(error);
  }
  // The instance of the object whose display name is `name`.
  const TLASWrapper::InstanceRecord* instanceNamed(const char* name) const {
    const TransformTree& objects = core->scene->objects;
    for (MovableUID id = 0; id < objects.recordCount(); ++id)
      if (objects.isLiveObject(id) && objects.getName(id).ptr() && std::string(objects.getName(id).ptr()) == name) {
        const int32_t instance = objects.getInstanceId(id);
        // Null stands both for an object without an instance and for a name that is not found.
        return instance >= 0 ? core->scene->tlas->getInstance(instance) : nullptr;
      }
    return nullptr;
  }
  // Tells copies from other objects by an underscore in the display name, so the nodes in these
  // tests need names without one. The result is in order of object ids, which the tests read as
  // the order of the copies.
  std::vector<const TLASWrapper::InstanceRecord*> copies() const {
    std::vector<const TLASWrapper::InstanceRecord*> out;
    const TransformTree& objects = core->scene->objects;
    for (MovableUID id = 0; id < objects.recordCount(); ++id) {
      const int32_t instance = objects.isLiveObject(id) ? objects.getInstanceId(id) : -1;
      const char* name = objects.isLiveObject(id) ? objects.getName(id).ptr() : nullptr;
      if (instance >= 0 && name && std::strchr(name, '_')) out.push_back(core->scene->tlas->getInstance(instance));
    }
    return out;
  }
};

TEST_F(SceneUserAttributesTest, NodeValuesFromItsParameters) {
  // The name has 21 letters; with the zero byte and two value bytes that makes 24 bytes, or
  // exactly six words.
  const std::vector<uint8_t> blob = uaNamed("ZORV_EXPORT_NODE_NAME", {0x80, 9});
  load("Node \"plain\" { geometry = ref \"quad\"; }\n"
       "Node \"listed\" { geometry = ref \"quad\"; scene_name = strings [\"a\" \"scene/b\"]; }\n"
       "Node \"empty\" { geometry = ref \"quad\"; scene_name = strings []; }\n"
       "Node \"binary\" { geometry = ref \"quad\"; user_attributes_bin = " + uaWords(blob) +
       "; user_attributes = string \"ZORV_EXPORT_NODE_HANDLE=5;FCOL=1\"; }\n");
  const TLASWrapper::InstanceRecord* plain = instanceNamed("plain");
  ASSERT_TRUE(plain);
  // Without a scene_name the hash is 0, while an empty list gives -1. A filled list is joined with
  // a comma before it is hashed.
  EXPECT_EQ(plain->sceneNameHash, 0);
  EXPECT_EQ(plain->nameHash, uaLowHash("quad"));  // the geometry's name
  EXPECT_EQ(instanceNamed("src")->objectId, 9);
  ASSERT_TRUE(instanceNamed("a"));  // the first entry is the display name
  EXPECT_EQ(instanceNamed("a")->sceneNameHash, uaLowHash("a,scene/b"));
  ASSERT_TRUE(instanceNamed("empty"));
  EXPECT_EQ(instanceNamed("empty")->sceneNameHash, -1);
  const TLASWrapper::InstanceRecord* binary = instanceNamed("binary");
  ASSERT_TRUE(binary);
  // The id of the attribute name has been set by the time the load is done.
  EXPECT_NE(core->scene->exportNodeNameAttr.id, 0);
  // The number from the binary attribute. The text attributes of the same node are read as well,
  // which gives the handle below.
  EXPECT_EQ(binary->nameHash, 9);
  EXPECT_EQ(binary->handle, 5);
  EXPECT_EQ(binary->colour[0], 0.0f);  // FCOL belongs to instancer copies
}

// Only nodes marked with a non-zero value are targets, listed in instance
// order; lights and unmarked nodes are not.
TEST_F(SceneUserAttributesTest, ThumbnailTargetsAreTheMarkedNodesObjectsInInstanceOrder) {
  load("Node \"first\" { geometry = ref \"quad\"; user_attributes = string \"__thumbnail_target=1;\"; }\n"
       "Node \"zero\" { geometry = ref \"quad\"; user_attributes = string \"__thumbnail_target=0;\"; }\n"
       "Node \"unmarked\" { geometry = ref \"quad\"; }\n"
       "Node \"second\" { geometry = ref \"quad\"; user_attributes = string \"x=2;__thumbnail_target=7;\"; }\n");
  // Starts with an entry so the test can see that the call replaces the contents instead of
  // appending to them.
  ZUtils::Table<MovableUID, 100> targets;
  targets.append(123);  // replaced
  core->scene->collectThumbnailTargets(targets);
  const TransformTree& objects = core->scene->objects;
  std::vector<std::string> names;
  for (int i = 0; i < targets.count; ++i) names.emplace_back(objects.getName(targets[i]).ptr());
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
  ASSERT_EQ(targets.count, 2);
  EXPECT_LT(objects.getInstanceId(targets[0]), objects.getInstanceId(targets[1]));
}

// The list of instances opens with a number, 0 here, and the records follow it.
std::string uaInstancer(const std::string& options, const std::string& records) {
  return "Instancer \"inst\" { " + options + " instances = list [double 0 " + records + "]; }\n";
}

// The parameters start with an int that tells what follows: 8 announces a text, 2 an object id, 0
// nothing. They are left empty when the instancer does not use additional parameters.
std::string uaRecord(const std::string& parameters) {
  return "list [int 1 " + std::string(kUaIdentity) + " " + kUaStill + " " + parameters + " ref \"src\"] ";
}

// 25 words: copy 0 reads words 10-14, copy 1 words 20-24, copy 2 nothing.
std::string uaChannels(const char* structure) {
  std::vector<float> values(25, 0.0f);
  // Each word holds its own index, so an expected colour of 10, 11, 12 names the words it was read
  // from.
  for (int i = 0; i < 25; ++i) values[size_t(i)] = float(i);
  return "InstancerExtraChannels \"channels\" { structure_type = string \"" + std::string(structure) +
         "\"; data_raw = " + uaFloatWords(values) + "; }\n";
}

// 3 + 3 + 4 = 10 floats per copy. The block of copy i begins at word 10 + 10 * i, so copy 2 would
// begin at 30, past the 25 words.
const char* const kUaStructure = "rgb tintR; vector uvw; rgba randCol;";

TEST_F(SceneUserAttributesTest, InstancerCopiesTakeTextAndExtraChannels) {
  load(uaChannels(kUaStructure) +
       uaInstancer("use_additional_params = bool 1; extra_channels = ref \"channels\";",
                   uaRecord("int 8 string \"FCOL=#102030;RCUV=0.5\"") + uaRecord("int 2 int 77") +
                       uaRecord("int 8 string \"FCOL=0.5\"")));
  const std::vector<const TLASWrapper::InstanceRecord*> c = copies();
  ASSERT_EQ(c.size(), 3u);
  // The copy also has FCOL and RCUV in its text, but the extra channels win.
  EXPECT_EQ((std::vector<float>(c[0]->colour, c[0]->colour + 3)), (std::vector<float>{10, 11, 12}));
  EXPECT_EQ((std::vector<float>(c[0]->rcuv, c[0]->rcuv + 2)), (std::vector<float>{13, 14}));
  EXPECT_EQ((std::vector<float>(c[1]->colour, c[1]->colour + 3)), (std::vector<float>{20, 21, 22}));
  EXPECT_EQ(c[1]->objectId, 77);
  EXPECT_EQ(c[0]->objectId, 9);  // a copy without its own id takes the source node's
  EXPECT_EQ(c[2]->colour[0], 0.5f);  // beyond the data: the copy's text stands
}

TEST_F(SceneUserAttributesTest, ExtraChannelsOfAnotherStructureOrWithoutTheOptionAreIgnored) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {uaChannels("rgb tintR; vector uvw;"), "use_additional_params = bool 1;"},
      {uaChannels(kUaStructure), ""},
  };
  for (const auto& [channels, options] : cases) {
    SCOPED_TRACE(channels + options);
    scene().clear(0);
    // The records have to match the option: without additional parameters they carry no leading
    // int.
    const std::string records = options.empty() ? uaRecord("") : uaRecord("int 0");
    load(channels + uaInstancer(options + " extra_channels = ref \"channels\";", records));
    const std::vector<const TLASWrapper::InstanceRecord*> c = copies();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]->colour[0], 0.0f);
  }
}

TEST_F(SceneUserAttributesTest, GeomInstancerTrimmersGiveFaceVisibilityLists) {
  const std::string node = "Node \"placer\" { geometry = ref \"gi\"; }\n";
  const std::string three = "transforms = transforms [1 0 0 0 1 0 0 0 1 0 0 0  1 0 0 0 1 0 0 0 1 1 0 0"
                            "  1 0 0 0 1 0 0 0 1 2 0 0];";
  const std::string trimmers = "GeomInstancerTrimmer \"t1\" { visibility_list = ints [1]; }\n"
                               "GeomInstancerTrimmer \"t2\" { visibility_list = ints [2 3]; }\n"
                               "GeomInstancerTrimmer \"none\" { visibility_list = ints []; }\n";
  struct TrimCase {
    const char* name;
    std::string trimmers;
    std::vector<int> expectedLists;  // per copy: 0 none, else the list's length
  };
  // In the second case the indices count from 0: copy 0 has index 1 and takes "t2", index 5 of
  // copy 1 is out of range, and copy 2 has no index. Only the first copy is trimmed.
  const std::vector<TrimCase> cases = {
      {"OneTrimmerWithoutIndicesTrimsEveryCopy", "trimmers = ref \"t1\";", {1, 1, 1}},
      {"IndicesPickTheTrimmerPerCopy", "trimmers = list [refs [\"t1\" \"t2\"] ints [1 5]];", {2, 0, 0}},
      {"AnEmptyListTrimsNothing", "trimmers = ref \"none\";", {0, 0, 0}},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    scene().clear(0);
    load(trimmers + node + "GeomInstancer \"gi\" { sources = ref \"src\"; " + three + " " + c.trimmers + " }\n");
    const TLASWrapper* tlas = core->scene->tlas.get();
    std::vector<int> lists;
    for (const TLASWrapper::InstanceRecord* r : copies()) {
      const int64_t handle = r->faceVisibilityHandle;
      // The record holds a handle and not the list, so only presence is compared: -1 means none,
      // and a handle has to be in use. The expected lengths are reduced to 0 or 1 in the same way.
      lists.push_back(handle == -1 ? 0 : int(tlas->faceVisibilityListUses(handle) > 0 ? 1 : 0));
    }
    std::vector<int> expected;
    for (int n : c.expectedLists) expected.push_back(n > 0 ? 1 : 0);
    EXPECT_EQ(lists, expected);
  }
  // One registration per trimmer plug-in, used by all three copies.
  scene().clear(0);
  load(trimmers + node + "GeomInstancer \"gi\" { sources = ref \"src\"; " + three + " trimmers = ref \"t1\"; }\n");
  const std::vector<const TLASWrapper::InstanceRecord*> c = copies();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0]->faceVisibilityHandle, c[2]->faceVisibilityHandle);
  // Equal handles could also come from unrelated bookkeeping; the use count shows that three
  // copies hold this one list.
  EXPECT_EQ(core->scene->tlas->faceVisibilityListUses(c[0]->faceVisibilityHandle), 3);
}

TEST_F(SceneUserAttributesTest, GeomInstancerCopiesAlwaysTakeExtraChannelsAndInstanceIds) {
  // Unlike the Instancer above, this one gets its channels without use_additional_params. Ids are
  // given for two of the three copies, and the channel data ends after the second as well.
  load(uaChannels(kUaStructure) + "Node \"placer\" { geometry = ref \"gi\"; }\n"
       "GeomInstancer \"gi\" { sources = ref \"src\"; extra_channels = ref \"channels\"; instance_ids = ints [4 5];"
       " transforms = transforms [1 0 0 0 1 0 0 0 1 0 0 0  1 0 0 0 1 0 0 0 1 1 0 0  1 0 0 0 1 0 0 0 1 2 0 0]; }\n");
  const std::vector<const TLASWrapper::InstanceRecord*> c = copies();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1]->colour[0], 20.0f);
  // Word 24 is the last of the 25, so the data of copy 1 just fits.
  EXPECT_EQ(c[1]->rcuv[1], 24.0f);
  EXPECT_EQ(c[2]->colour[0], 0.0f);
  // userValue without its flag does not reach the instance.
  EXPECT_EQ(c[0]->userValue, 0);
}

}  // namespace
}  // namespace zvdx::testing
