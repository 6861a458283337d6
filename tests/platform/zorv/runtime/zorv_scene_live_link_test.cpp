// What a live link asks of a runtime scene: plug-ins made by class value and
// id, deleted and re-keyed by id, and parameters set from record bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/zorv/runtime/runtime_fixture.h"
#include "platform/zorv/runtime/zorv_value.h"
#include "support/change_buffer.h"

namespace zorvtest {
namespace {

using testsupport::ChangeBuffer;

// Lays the floats end to end as raw bytes, four for each, with no count in front: {1, 2, 3} gives
// 12 bytes.
std::vector<uint8_t> floats(std::initializer_list<float> values) {
  std::vector<uint8_t> out;
  for (float f : values)
    for (uint8_t b : ChangeBuffer::bytesOf(f)) out.push_back(b);
  return out;
}

TEST(ZorvSceneLiveLink, PluginsAreMadeByClassValueAndKeptByTheirIds) {
  SceneOnManager s;
  ZorvScene& scene = *s.scene;
  // The class value comes from the type name, and the caller picks the id, here 40, by which the
  // scene finds the plug-in from now on.
  ZorvPlugin* target = scene.createPlugin(ZorvScene::classValueOf("Target"), "t", 40);
  ASSERT_TRUE(target);
  EXPECT_STREQ(target->getTypeName(), "Target");
  EXPECT_EQ(target->pluginID, 40u);
  EXPECT_EQ(scene.getPlugin(40), target);
  // The name is new and the id is not; the next line turns that round. Either clash alone is
  // enough for a refusal.
  EXPECT_EQ(scene.createPlugin(ZorvScene::classValueOf("Target"), "other", 40), nullptr) << "id in use";
  EXPECT_EQ(scene.createPlugin(ZorvScene::classValueOf("Target"), "t", 41), nullptr) << "name taken";
  EXPECT_EQ(scene.createPlugin(ZorvScene::classValueOf("NoSuchType"), "x", 42), nullptr);
  // Three refused calls have left nothing behind in the scene.
  EXPECT_EQ(scene.getPluginCount(), 1);

  // Moves the plug-in to a new id without making it again: the same pointer answers to 50, and 40
  // is free.
  EXPECT_TRUE(scene.replacePluginId(40, 50));
  EXPECT_EQ(scene.getPlugin(50), target);
  EXPECT_EQ(scene.getPlugin(40), nullptr);
  EXPECT_FALSE(scene.replacePluginId(40, 60)) << "no plug-in of that id";

  ZorvPlugin* user = scene.createPlugin(ZorvScene::classValueOf("EveryKind"), "user", 51);
  ASSERT_TRUE(user);
  // A reference travels as the eight-byte id of its target, with type code 10. The target has to
  // be in the scene under that id already, so this uses 50, its id after the move.
  ASSERT_TRUE(scene.indirectParamValueChange(51, "r", ChangeBuffer::bytesOf(uint64_t(50)).data(), 8, 10));
  EXPECT_EQ(user->getParameter("r")->getObject(0, 0, nullptr), static_cast<Plugin*>(target));
  // A deleted plug-in leaves no reference to it behind.
  EXPECT_TRUE(scene.deletePlugin(50));
  // The parameter itself stays set, so it can still be asked; the object behind it has become
  // null.
  EXPECT_EQ(user->getParameter("r")->getObject(0, 0, nullptr), nullptr);
  EXPECT_EQ(scene.findPlugin("t"), nullptr);
  // The id went with the plug-in, so a second deletion finds nothing and says so.
  EXPECT_FALSE(scene.deletePlugin(50));
  EXPECT_TRUE(scene.createPlugin(ZorvScene::classValueOf("Target"), "t", 52)) << "the name is free again";
}

TEST(ZorvSceneLiveLink, ValueBytesMustHoldTheirType) {
  SceneOnManager s;
  ZorvScene& scene = *s.scene;
  ZorvPlugin* p = scene.createPlugin(ZorvScene::classValueOf("EveryKind"), "p", 7);
  ASSERT_TRUE(p);
  ZorvPlugin* other = scene.createPlugin(ZorvScene::classValueOf("Target"), "o", 8);
  struct Case {
    const char* param;
    int type;
    std::vector<uint8_t> bytes;
    // Kept apart from the size of bytes because the loop also offers one byte less than this.
    size_t needed;  // the fewest bytes that hold the value
  };
  // Nine floats for the matrix, then three doubles for the offset, packed without padding: 36 + 24
  // = 60 bytes.
  std::vector<uint8_t> transform = floats({1, 0, 0, 0, 1, 0, 0, 0, 1});
  for (double d : {1.5, 2.5, 3.5})
    for (uint8_t b : ChangeBuffer::bytesOf(d)) transform.push_back(b);
  // The code has to suit the slot, and some slots take more than one: "b" accepts 3 and 0, and
  // "tex" accepts a colour (6) or a reference (10). The string needs 6 bytes for "hello", as its
  // terminator counts.
  const std::vector<Case> cases = {
      {"i", 0, ChangeBuffer::bytesOf(int32_t(-3)), 4},
      {"f", 1, ChangeBuffer::bytesOf(2.5f), 4},
      {"d", 2, ChangeBuffer::bytesOf(0.125), 8},
      {"b", 3, ChangeBuffer::bytesOf(int32_t(1)), 4},
      {"b", 0, ChangeBuffer::bytesOf(int32_t(1)), 4},
      {"v", 4, floats({1, 2, 3}), 12},
      {"c", 5, floats({0.1f, 0.2f, 0.3f}), 12},
      {"ac", 6, floats({0.1f, 0.2f, 0.3f, 0.4f}), 16},
      {"m", 7, floats({1, 2, 3, 4, 5, 6, 7, 8, 9}), 36},
      {"t", 8, transform, 60},
      {"s", 9, ChangeBuffer::text("hello"), 6},
      {"r", 10, ChangeBuffer::bytesOf(uint64_t(8)), 8},
      {"tex", 6, floats({1, 0, 0, 1}), 16},
      {"tex", 10, ChangeBuffer::bytesOf(uint64_t(8)), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.param) + " type " + std::to_string(c.type));
    // The short form is tried first. For "s", five bytes hold the letters but no terminator.
    EXPECT_FALSE(scene.indirectParamValueChange(7, c.param, c.bytes.data(), c.needed - 1, c.type))
        << "one byte short";
    EXPECT_TRUE(scene.indirectParamValueChange(7, c.param, c.bytes.data(), c.bytes.size(), c.type));
  }
  // Read after the whole loop, so each value must also have survived the changes made to its
  // neighbours.
  EXPECT_EQ(p->getParameter("i")->getInt(0, 0), -3);
  EXPECT_EQ(p->getParameter("f")->getFloat(0, 0), 2.5f);
  EXPECT_EQ(p->getParameter("d")->getDouble(0, 0), 0.125);
  Vector v;
  p->getParameter("v")->getVector(v, 0, 0);
  EXPECT_EQ(v, Vector(1, 2, 3));
  AColor ac;
  p->getParameter("ac")->getAColor(ac, 0, 0);
  EXPECT_EQ(ac.alpha, 0.4f);
  TransformD t;
  p->getParameter("t")->getTransform(t, 0, 0);
  // The last of the three doubles, bytes 52 to 59, so a wrong layout of the 60 bytes would show
  // here.
  EXPECT_EQ(t.offset[2], 3.5);
  EXPECT_STREQ(p->getParameter("s")->getString(0, 0), "hello");
  EXPECT_EQ(p->getParameter("r")->getObject(0, 0, nullptr), static_cast<Plugin*>(other));

  struct Refused {
    const char* why;
    const char* param;
    int type;
    std::vector<uint8_t> bytes;
  };
  // Apart from the unterminated string, the bytes are long enough for the type they claim, so
  // length is not what gets them refused.
  const std::vector<Refused> refused = {
      {"another type", "i", 1, ChangeBuffer::bytesOf(1.0f)},
      {"an unknown parameter", "nope", 0, ChangeBuffer::bytesOf(int32_t(1))},
      {"a string without its terminator", "s", 9, {'a', 'b'}},
      {"a plug-in the scene does not hold", "r", 10, ChangeBuffer::bytesOf(uint64_t(999))},
      {"a list", "ints", 12, ChangeBuffer::bytesOf(int32_t(1))},
  };
  for (const Refused& r : refused)
    EXPECT_FALSE(scene.indirectParamValueChange(7, r.param, r.bytes.data(), r.bytes.size(), r.type)) << r.why;
  EXPECT_FALSE(scene.indirectParamValueChange(99, "i", ChangeBuffer::bytesOf(int32_t(1)).data(), 4, 0))
      << "an unknown plug-in";
  // The first refused case offered 1.0 as a float to this very slot, which still holds the -3 set
  // earlier.
  EXPECT_EQ(p->getParameter("i")->getInt(0, 0), -3) << "a refused value leaves the parameter";
}

}  // namespace
}  // namespace zorvtest
