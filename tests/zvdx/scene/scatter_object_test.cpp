// The scatter object and its property class "Scatter": the descriptions made
// from the scatter configuration, the switching rules, the copy of the
// values back into a configuration, and the object's life in the scene
// beside the fur and multimatte objects that share its base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ostrel/data_object_converter.h"
#include "platform/ostrel/generic_property_accessor.h"
#include "scatter/config/user_config_data.h"
#include "scatter/scatter_startup.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/scene/extension_descriptions.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/scatter_config_copy.h"
#include "zvdx/scene/scene_fixture.h"
#include "zvdx/scene/zorv_fur_ex.h"

namespace zvdx::testing {
namespace {

namespace DO = Ostrel::DataObjects;

// Tests that need live objects run on this scene, while the plain TEST cases read the descriptions
// without one. ScatterConfigCopy below adds the configuration library on top. Objects made through
// create() are looked at through raw pointers and left to the scene; those a test constructs or
// clones itself are held in a unique_ptr, because their destructors are part of what is tested.
class ScatterObject : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // Set after the base has prepared the scene and before a test creates its first object, so
    // that the objects and descOf() work from the same descriptions. The hub keeps a pointer, not
    // a copy.
    hub.propertyDescriptions = &extensionDescriptions();
  }
  // Creates an object through the scene, the way the hub would, instead of calling a constructor.
  // `type` and T have to agree: the static_cast chain goes through MovableObject and checks
  // nothing at run time. A null result stays null through both casts, which is why the tests
  // assert on the pointer before using it.
  template <class T>
  T* create(int type, const char* name = "S", bool fromFile = false) {
    ExtensionObjectSpec placement;
    placement.fromFile = fromFile;
    return static_cast<T*>(static_cast<MovableObject*>(scene->createExtensionObject(type, name, placement)));
  }
  MorvaScatterEx* scatter(bool fromFile = false) { return create<MorvaScatterEx>(kObjectScatter, "S", fromFile); }
  // Looks a property up by name and hands back a reference, so a test can chain calls on it. A
  // wrong name is recorded as a non-fatal failure, since a fatal assertion cannot be used in a
  // function that returns a value, and the test goes on with a stand-by property.
  Property& prop(MovableObject& o, const char* name) {
    Property* p = o.properties.find(name);
    EXPECT_TRUE(p) << name;
    // One object shared by all failed lookups, with neither description nor owner. It is static
    // because the function returns a reference that must outlive the call.
    static Property none(nullptr, nullptr);
    return p ? *p : none;
  }
  // Sources and kinds of the connections into a slot of an object.
  std::multiset<std::pair<int32_t, int>> into(MovableUID id, const char* slot) {
    // A multiset makes the comparison independent of the order in which connections were made, yet
    // still counts two equal connections as two.
    std::multiset<std::pair<int32_t, int>> out;
    // A slot without connections may have no list at all; the loop then starts at null and the
    // result is empty. The walk follows the chain by target slot, so it stays on the connections
    // that end in this slot.
    const Graph::ConnectionList* list = scene->graph.connectionsTo({Graph::kObjectNode, id, slot});
    for (const Graph::Connection* c = list ? list->head() : nullptr; c; c = c->next(Graph::kByTargetSlot))
      out.insert({c->sourceId(), c->kind()});
    return out;
  }
  // Adds a plain scene object under the given name and returns its id, for use as an endpoint of
  // graph connections. The tests need nothing else from it.
  MovableUID node(const char* name) { return scene->objects.addObject({}, {}, name, name, -1, false, -1, 1); }
};

// Finds a description of the class "Scatter" without creating an object. The callers differ in how
// they treat a missing name: itemsOf() and the unit test check for null, while the read-only test
// dereferences at once.
const PropertyDesc* descOf(const char* name) {
  PropertyDescriptionsManager& m = extensionDescriptions();
  return m.findPropertyDesc(m.getClass("Scatter"), name);
}


// ---- the class "Scatter" ----

struct ExpectedDesc {
  // One row for each description, in the order the class holds them: the test pairs row i with
  // description i, so a new property needs its row at the matching position.
  const char* name;
  int32_t type;
  // Given in stored units, whereas the ranges below are in display units. The maximum slope angle
  // shows the difference: its default is pi, its range 0 to 180.
  double value;  // the default; 1 or 0 for a flag
  const char* label;
  // Counted in pointers from `version`, which is slot 0; "enabled" is slot 1 although it is the
  // first description. The bound properties take slots 0 to 17 without a gap.
  int slot;  // index into the object's binding slots, -1 for none
  // The full range and the narrower one for the slider. They are compared for integers and floats;
  // in rows of other types the zeros are fillers.
  double lo, hi, softLo, softHi;
};

// The largest finite float, written as a double. It stands for a side without a limit, and its
// negative for an open lower side.
constexpr double kUp = 3.4028234663852886e38;
// The limits of int32_t, used for enumerations and other integers without a range of their own. A
// double holds them exactly.
constexpr double kIntLo = -2147483648.0, kIntHi = 2147483647.0;
constexpr double kPi = 3.1415927;

// Brings flags, integers and floats to one type so that a single table column can hold their
// defaults and ranges. Strings and transforms come out as 0, which is what their rows list; the
// text of the string default is compared in WhatALiveLinkHostSetsIsReadOnly.
double numberOf(const Variant& v) {
  switch (v.type) {
    case Variant::Bool:
      return v.boolValue() ? 1 : 0;
    case Variant::Int:
      return v.intValue();
    case Variant::Float:
      return v.floatValue();
    default:
      return 0;
  }
}

// Compares the whole class with a literal table, position by position, so a changed order shows up
// as well as a changed value. The count is checked first, then each row's name, type, default,
// label, binding offset and ranges.
TEST(ScatterDescriptions, TheClassHoldsEachDescriptionOnceWithItsDefaultLabelSlotAndRanges) {
  // Built from the key paths, member definitions, label table and slider
  // table of the scatter configuration; the object's own last but "enabled".
  static const ExpectedDesc kExpected[] = {
      {"enabled", Variant::Bool, 1, "Enabled", 1, 0, 0, 0, 0},
      {"common.instanceCountLimit", Variant::Int, 1000000, "Max. instances", -1, 0, 150000000, 0, 150000000},
      {"common.seed", Variant::Int, 1, "Random seed", -1, 1, 31337, 1, 31337},
      {"common.scatteringSelection", Variant::Int, 66, "Scattering mode", -1, kIntLo, kIntHi, kIntLo, kIntHi},
      {"common.collisionDetection.avoidCollisions", Variant::Bool, 0, "Avoid collisions", -1, 0, 0, 0, 0},
      {"common.collisionDetection.strictness", Variant::Float, 1, "Spacing [%]", -1, 1, 10000, 1, 200},
      {"common.cameraClipping.enabled", Variant::Bool, 0, "Enabled", -1, 0, 0, 0, 0},
      {"common.cameraClipping.mode", Variant::Int, 0, "Mode", -1, kIntLo, kIntHi, kIntLo, kIntHi},
      {"common.cameraClipping.extendView", Variant::Float, 10, "Extend view", -1, 0, kUp, 0, kUp},
      {"common.cameraClipping.nearFarClipping.enabled", Variant::Bool, 0, "Enabled", -1, 0, 0, 0, 0},
      {"common.cameraClipping.nearFarClipping.nearDistance", Variant::Float, 0, "Near distance", -1, 0, kUp, 0, kUp},
      {"common.cameraClipping.nearFarClipping.farDistance", Variant::Float, 10000, "Far distance", -1, 0, kUp, 0, kUp},
      {"common.displayMode", Variant::Int, 3, "Display mode", -1, kIntLo, kIntHi, kIntLo, kIntHi},
      {"common.iconSize", Variant::Float, 1, "Icon size", -1, 0.0001, kUp, 0.0001, kUp},
      {"splineScattering.spacing", Variant::Float, 0.5, "Spacing", -1, 1e-06, kUp, 1e-06, kUp},
      {"splineScattering.jitter", Variant::Float, 0, "Jitter", -1, 0, 2, 0, 2},
      {"splineScattering.offset", Variant::Float, 0, "Offset", -1, -kUp, kUp, -kUp, kUp},
      {"splineScattering.followAmount", Variant::Float, 1, "Follow amount", -1, 0, 1, 0, 1},
      {"surfaceScattering.mode", Variant::Int, 26, "Distribution mode", -1, kIntLo, kIntHi, kIntLo, kIntHi},
      {"surfaceScattering.randomScattering.useDensity", Variant::Bool, 0, "Use area density", -1, 0, 0, 0, 0},
      {"surfaceScattering.randomScattering.instanceCount", Variant::Int, 1000, "Instance count", -1, 0, kIntHi, 0, 1000},
      {"surfaceScattering.randomScattering.edgeSize", Variant::Float, 10, "Square area", -1, 1e-06, kUp, 5, 100},
      {"surfaceScattering.uvScattering.pattern", Variant::Int, 5, "Pattern", -1, kIntLo, kIntHi, kIntLo, kIntHi},
      {"surfaceScattering.uvScattering.mapChannel", Variant::Int, 0, "Map channel", -1, 0, 100, 0, 100},
      {"surfaceScattering.uvScattering.planarMapping", Variant::Bool, 0, "Override with planar mapping", -1, 0, 0, 0, 0},
      {"surfaceScattering.uvScattering.spacing.u", Variant::Float, 0.1, "Spacing U [%]", -1, 0.01, kUp, 1, 100},
      {"surfaceScattering.uvScattering.spacing.v", Variant::Float, 0.1, "Spacing V [%]", -1, 0.01, kUp, 1, 100},
      {"surfaceScattering.uvScattering.jitter.u", Variant::Float, 0, "Jitter U [%]", -1, 0, 200, 0, 200},
      {"surfaceScattering.uvScattering.jitter.v", Variant::Float, 0, "Jitter V [%]", -1, 0, 200, 0, 200},
      {"surfaceScattering.uvScattering.offset.u", Variant::Float, 0.5, "Offset U [%]", -1, -kUp, kUp, -100, 100},
      {"surfaceScattering.uvScattering.offset.v", Variant::Float, 0.5, "Offset V [%]", -1, -kUp, kUp, -100, 100},
      {"surfaceScattering.uvScattering.uvLock", Variant::Bool, 1, "Uniform spacing, jitter, offset", -1, 0, 0, 0, 0},
      {"surfaceScattering.slopeLimitation.upMode", Variant::Int, 0, "Distr. normal alignment", -1, kIntLo, kIntHi, kIntLo, kIntHi},
      {"surfaceScattering.slopeLimitation.upToNormalAngleFrom", Variant::Float, 0, "Min slope angle", -1, 0, 180, 0, 180},
      {"surfaceScattering.slopeLimitation.upToNormalAngleTo", Variant::Float, kPi, "Max slope angle", -1, 0, 180, 0, 180},
      {"surfaceScattering.slopeLimitation.enabled", Variant::Bool, 1, "Slope limitation", -1, 0, 0, 0, 0},
      {"surfaceScattering.altitudeLimitation.enabled", Variant::Bool, 0, "Altitude limitation", -1, 0, 0, 0, 0},
      {"surfaceScattering.altitudeLimitation.limitMode", Variant::Int, 1, "Limit mode", -1, kIntLo, kIntHi, kIntLo, kIntHi},
      {"surfaceScattering.altitudeLimitation.from", Variant::Float, 0, "From", -1, -kUp, kUp, -500, 500},
      {"surfaceScattering.altitudeLimitation.to", Variant::Float, 0, "To", -1, -kUp, kUp, -500, 500},
      {"volumeRandomScattering.useDensity", Variant::Bool, 0, "Use volume density", -1, 0, 0, 0, 0},
      {"volumeRandomScattering.instanceCount", Variant::Int, 1000, "Instance count", -1, 0, kIntHi, 0, 1000},
      {"volumeRandomScattering.edgeSize", Variant::Float, 10, "Cube vol.", -1, 1e-06, kUp, 5, 100},
      {"transforms.translation.stepAxes.x", Variant::Bool, 1, "X", -1, 0, 0, 0, 0},
      {"transforms.translation.stepAxes.y", Variant::Bool, 1, "Y", -1, 0, 0, 0, 0},
      {"transforms.translation.stepAxes.z", Variant::Bool, 1, "Z", -1, 0, 0, 0, 0},
      {"transforms.translation.mapAxes.x", Variant::Bool, 1, "X", -1, 0, 0, 0, 0},
      {"transforms.translation.mapAxes.y", Variant::Bool, 1, "Y", -1, 0, 0, 0, 0},
      {"transforms.translation.mapAxes.z", Variant::Bool, 1, "Z", -1, 0, 0, 0, 0},
      {"transforms.translation.mapMode", Variant::Int, 0, "Map mode", -1, kIntLo, kIntHi, kIntLo, kIntHi},
      {"transforms.translation.from.x", Variant::Float, 0, "Min X", -1, -kUp, kUp, -500, 500},
      {"transforms.translation.from.y", Variant::Float, 0, "Min Y", -1, -kUp, kUp, -500, 500},
      {"transforms.translation.from.z", Variant::Float, 0, "Min Z", -1, -kUp, kUp, -500, 500},
      {"transforms.translation.to.x", Variant::Float, 0, "Max X", -1, -kUp, kUp, -500, 500},
      {"transforms.translation.to.y", Variant::Float, 0, "Max Y", -1, -kUp, kUp, -500, 500},
      {"transforms.translation.to.z", Variant::Float, 0, "Max Z", -1, -kUp, kUp, -500, 500},
      {"transforms.translation.stepSize", Variant::Float, 0, "Stepping distance", -1, -kUp, kUp, 0, 500},
      {"transforms.rotation.stepAxes.x", Variant::Bool, 1, "X", -1, 0, 0, 0, 0},
      {"transforms.rotation.stepAxes.y", Variant::Bool, 1, "Y", -1, 0, 0, 0, 0},
      {"transforms.rotation.stepAxes.z", Variant::Bool, 1, "Z", -1, 0, 0, 0, 0},
      {"transforms.rotation.mapAxes.x", Variant::Bool, 1, "X", -1, 0, 0, 0, 0},
      {"transforms.rotation.mapAxes.y", Variant::Bool, 1, "Y", -1, 0, 0, 0, 0},
      {"transforms.rotation.mapAxes.z", Variant::Bool, 1, "Z", -1, 0, 0, 0, 0},
      {"transforms.rotation.mapMode", Variant::Int, 0, "Map mode", -1, kIntLo, kIntHi, kIntLo, kIntHi},
      {"transforms.rotation.from.x", Variant::Float, 0, "Min X", -1, -kUp, kUp, 0, 360},
      {"transforms.rotation.from.y", Variant::Float, 0, "Min Y", -1, -kUp, kUp, 0, 360},
      {"transforms.rotation.from.z", Variant::Float, 0, "Min Z", -1, -kUp, kUp, 0, 360},
      {"transforms.rotation.to.x", Variant::Float, 0, "Max X", -1, -kUp, kUp, 0, 360},
      {"transforms.rotation.to.y", Variant::Float, 0, "Max Y", -1, -kUp, kUp, 0, 360},
      {"transforms.rotation.to.z", Variant::Float, 2 * kPi, "Max Z", -1, -kUp, kUp, 0, 360},
      {"transforms.rotation.stepSize", Variant::Float, 0, "Stepping angle", -1, -kUp, kUp, 0, 360},
      {"transforms.rotation.normalAlignment", Variant::Float, 0, "Normal alignment", -1, -1, 1, -1, 1},
      {"transforms.rotation.lookAt.enabled", Variant::Bool, 0, "Enabled", -1, 0, 0, 0, 0},
      {"transforms.rotation.lookAt.falloffDistance", Variant::Float, 0, "Falloff distance", -1, 0, kUp, 0, 100},
      {"transforms.rotation.lookAt.orientation.x", Variant::Float, 1, "Orientation X", -1, -kUp, kUp, -kUp, kUp},
      {"transforms.rotation.lookAt.orientation.y", Variant::Float, 0, "Orientation Y", -1, -kUp, kUp, -kUp, kUp},
      {"transforms.rotation.lookAt.orientation.z", Variant::Float, 0, "Orientation Z", -1, -kUp, kUp, -kUp, kUp},
      {"transforms.rotation.lookAt.focusDirection.x", Variant::Float, 0, "Focus direction X", -1, -kUp, kUp, -kUp, kUp},
      {"transforms.rotation.lookAt.focusDirection.y", Variant::Float, 0, "Focus direction Y", -1, -kUp, kUp, -kUp, kUp},
      {"transforms.rotation.lookAt.focusDirection.z", Variant::Float, 0, "Focus direction Z", -1, -kUp, kUp, -kUp, kUp},
      {"transforms.rotation.lookAt.directionType", Variant::Int, 0, "Direction type", -1, kIntLo, kIntHi, kIntLo, kIntHi},
      {"transforms.rotation.lookAt.horizontal", Variant::Bool, 0, "Horizontal", -1, 0, 0, 0, 0},
      {"transforms.scale.stepAxes.x", Variant::Bool, 1, "X", -1, 0, 0, 0, 0},
      {"transforms.scale.stepAxes.y", Variant::Bool, 1, "Y", -1, 0, 0, 0, 0},
      {"transforms.scale.stepAxes.z", Variant::Bool, 1, "Z", -1, 0, 0, 0, 0},
      {"transforms.scale.mapAxes.x", Variant::Bool, 1, "X", -1, 0, 0, 0, 0},
      {"transforms.scale.mapAxes.y", Variant::Bool, 1, "Y", -1, 0, 0, 0, 0},
      {"transforms.scale.mapAxes.z", Variant::Bool, 1, "Z", -1, 0, 0, 0, 0},
      {"transforms.scale.mapMode", Variant::Int, 0, "Map mode", -1, kIntLo, kIntHi, kIntLo, kIntHi},
      {"transforms.scale.from.x", Variant::Float, 1, "Min X", -1, -kUp, kUp, 0, 5},
      {"transforms.scale.from.y", Variant::Float, 1, "Min Y", -1, -kUp, kUp, 0, 5},
      {"transforms.scale.from.z", Variant::Float, 1, "Min Z", -1, -kUp, kUp, 0, 5},
      {"transforms.scale.to.x", Variant::Float, 1, "Max X", -1, -kUp, kUp, 0, 5},
      {"transforms.scale.to.y", Variant::Float, 1, "Max Y", -1, -kUp, kUp, 0, 5},
      {"transforms.scale.to.z", Variant::Float, 1, "Max Z", -1, -kUp, kUp, 0, 5},
      {"transforms.scale.stepSize", Variant::Float, 0, "Stepping", -1, -kUp, kUp, 0, 5},
      {"transforms.scale.uniform", Variant::Bool, 1, "Uniform", -1, 0, 0, 0, 0},
      {"version", Variant::Int, 0, "Version", 0, kIntLo, kIntHi, kIntLo, kIntHi},
      {"areaIncExc.near", Variant::Float, 0, "Near", 2, 0, kUp, 0, 100},
      {"areaIncExc.far", Variant::Float, 0, "Far", 3, 0, kUp, 0, 100},
      {"areaIncExc.scale", Variant::Float, 1, "Scale", 4, 0, 1, 0, 1},
      {"areaIncExc.density", Variant::Float, 1, "Density", 5, 0, 1, 0, 1},
      {"areaIncExc.projection", Variant::Int, 2, "Projection", 6, kIntLo, kIntHi, kIntLo, kIntHi},
      {"include_children_of_models", Variant::Bool, 0, "Include models' children", 7, 0, 0, 0, 0},
      {"targets_tangent_mode", Variant::Int, 1000, "Tangents mode", 10, kIntLo, kIntHi, kIntLo, kIntHi},
      {"edge_trimming_enabled", Variant::Bool, 0, "Edge trimming", 11, 0, 0, 0, 0},
      {"transforms_rotation_preserve", Variant::Bool, 1, "Preserve model rotation", 8, 0, 0, 0, 0},
      {"transforms_scale_preserve", Variant::Bool, 1, "Preserve model scale", 9, 0, 0, 0, 0},
      {"look_at_models_orientation_axis", Variant::Int, 0, "Orientation axis", 12, kIntLo, kIntHi, kIntLo, kIntHi},
      {"look_at_models_orientation_axis_invert", Variant::Bool, 0, "Reverse", 13, 0, 0, 0, 0},
      {"look_at_use_external", Variant::Int, 0, "", 14, kIntLo, kIntHi, kIntLo, kIntHi},
      {"look_at_external_p1", Variant::Transform, 0, "Target", 15, 0, 0, 0, 0},
      {"look_at_external_p2", Variant::Transform, 0, "Target to", 16, 0, 0, 0, 0},
      {"msg_look_at_use_external", Variant::String, 0, "", 17, 0, 0, 0, 0},
  };
  PropertyDescriptionsManager& m = extensionDescriptions();
  const ZUtils::InternedString scatterClass = m.getClass("Scatter");
  // The class has to be known as one of the movable classes.
  // FindMovableOwnerAnswersOnlyForMovableObjectsProperties shows the other side: an owner of a
  // different class is not taken for a movable object.
  EXPECT_TRUE(MovableObject::movablePropertyClasses().contains(scatterClass.id()));
  Scene::createMorvaScatterPropertyDescs(m);  // a second build adds nothing
  const auto* descs = m.classDescriptions(scatterClass);
  ASSERT_TRUE(descs);
  // Both counts are fatal checks because the loop below uses one index for the descriptions and
  // the table. With differing sizes it would read past the end of the table or leave rows
  // unvisited.
  ASSERT_EQ(descs->count, 114);
  ASSERT_EQ(std::size(kExpected), 114u);
  std::set<std::string> names;
  for (int32_t i = 0; i < descs->count; ++i) {
    const PropertyDesc& d = *(*descs)[i];
    const ExpectedDesc& e = kExpected[i];
    SCOPED_TRACE(e.name);
    // The set holds std::string copies, so duplicates are found by their text and not by the
    // address of the interned characters.
    EXPECT_TRUE(names.insert(d.name.ptr()).second) << "twice";
    EXPECT_STREQ(d.name.ptr(), e.name);
    EXPECT_EQ(d.type, e.type);
    // The tolerance grows with the value but does not fall below 1e-5. A default of 10000 may
    // differ by 0.1, a default of 0 by 1e-5, which leaves room for floats that were widened to
    // double.
    EXPECT_NEAR(numberOf(d.defaultValue), e.value, 1e-5 * std::max(1.0, std::abs(e.value)));
    // A description without a label may hold a null pointer, which EXPECT_STREQ would tell apart
    // from an empty string. Both count as "" here, as in the row of look_at_use_external.
    EXPECT_STREQ(d.label.ptr() ? d.label.ptr() : "", e.label);
    // Turns the slot index into the byte offset a description stores. With 8-byte pointers slot 5
    // lies 40 bytes after `version`; an unbound property has -1. This holds only while the members
    // from `version` on are Property pointers in the order of the slot numbers, so reordering them
    // means renumbering the table.
    const int64_t slotOffset =
        e.slot < 0 ? -1 : int64_t(offsetof(MorvaScatterProperties, version) + size_t(e.slot) * sizeof(Property*));
    EXPECT_EQ(d.bindingOffset, slotOffset);
    if (e.type == Variant::Int || e.type == Variant::Float) {
      // Integers start from no tolerance and floats from 1e-4, and the comparison widens either to
      // a millionth of the expected value when that is larger. For the seed's upper end 31337 that
      // is about 0.03, which still demands the exact integer; for kUp it is about 3.4e32, enough
      // for float rounding.
      const double tolerance = e.type == Variant::Float ? 1e-4 : 0;
      for (const auto& [got, want] : {std::pair{numberOf(d.min), e.lo}, std::pair{numberOf(d.max), e.hi},
                                      std::pair{numberOf(d.softMin), e.softLo}, std::pair{numberOf(d.softMax), e.softHi}})
        EXPECT_NEAR(got, want, std::max(tolerance, std::abs(want) * 1e-6));
    }
  }
}

// Flattens the items of an enumeration into label and value pairs that gtest can compare and
// print. An unknown property gives an empty list, so the comparison fails with a readable message
// instead of crashing.
std::vector<std::pair<std::string, int32_t>> itemsOf(const char* name) {
  std::vector<std::pair<std::string, int32_t>> out;
  if (const PropertyDesc* d = descOf(name))
    for (int32_t i = 0; i < d->enumItems.count; ++i) out.push_back({d->enumItems[i].label.ptr(), d->enumItems[i].value});
  return out;
}

// The vectors are compared in order, so the sequence of items is part of the check. The scattering
// modes show that it is not sorted by value: 1D is 68 and comes before 2D with 66 and 3D with 67.
TEST(ScatterDescriptions, EnumerationsListTheirItemsInRegistrationOrderByValue) {
  using Items = std::vector<std::pair<std::string, int32_t>>;
  const std::pair<const char*, Items> cases[] = {
      {"common.scatteringSelection", {{"1D", 68}, {"2D", 66}, {"3D", 67}}},
      {"surfaceScattering.uvScattering.pattern", {{"Grid", 5}, {"Running grid", 6}, {"Hexagonal grid", 7}}},
      {"common.displayMode", {{"None", 0}, {"Dot", 1}, {"Box", 2}, {"Wire box", 3}, {"Full", 4}, {"Point cloud", 5}}},
      {"common.cameraClipping.mode", {{"Render camera", 0}, {"Selected camera", 1}}},
      {"surfaceScattering.altitudeLimitation.limitMode", {{"Position independent", 0}, {"World", 1}}},
      {"transforms.scale.mapMode", {{"Map fixed", 0}, {"Random amount", 1}, {"Legacy", 2}}},
      {"transforms.rotation.lookAt.directionType", {{"Bound vector", 0}, {"Free vector", 1}}},
      {"targets_tangent_mode", {{"UV independent", 0}, {"UV aligned", 1}, {"Solvane legacy", 1000}}},
      {"areaIncExc.projection", {{"X", 0}, {"Y", 1}, {"Z", 2}}},
      {"look_at_models_orientation_axis", {{"X", 0}, {"Y", 1}, {"Z", 2}}},
  };
  for (const auto& [name, items] : cases) EXPECT_EQ(itemsOf(name), items) << name;
}

// Runs each conversion both ways: a stored spacing of 0.1 is shown as 10, and 10 goes back to 0.1;
// a stored angle of 3.1415927 is shown as 180. The tolerance is wider on the display side because
// the numbers there are larger.
TEST(ScatterDescriptions, UnitsShowFractionsAsPercentAndRadiansAsDegrees) {
  const struct {
    const char* name;
    float stored, shown;
  } cases[] = {
      {"common.collisionDetection.strictness", 1.0f, 100.0f},
      {"surfaceScattering.uvScattering.jitter.u", 0.5f, 50.0f},
      {"surfaceScattering.uvScattering.spacing.v", 0.1f, 10.0f},
      {"surfaceScattering.slopeLimitation.upToNormalAngleTo", 3.1415927f, 180.0f},
      {"transforms.rotation.to.z", 6.2831855f, 360.0f},
  };
  for (const auto& c : cases) {
    const PropertyDesc* d = descOf(c.name);
    // Fatal, because the next lines call both converters. A property without units has none, as
    // the last check of this test shows for a length.
    ASSERT_TRUE(d && d->toDisplay && d->toStored) << c.name;
    EXPECT_NEAR(d->toDisplay(Variant(c.stored)).floatValue(), c.shown, 1e-3f) << c.name;
    EXPECT_NEAR(d->toStored(Variant(c.shown)).floatValue(), c.stored, 1e-5f) << c.name;
  }
  EXPECT_FALSE(descOf("areaIncExc.near")->toDisplay) << "a length is shown as it is";
}

// The four look-at properties must carry the ReadOnly flag. The second list is the counter-check,
// so that a flag set on the whole class would not go unnoticed.
TEST(ScatterDescriptions, WhatALiveLinkHostSetsIsReadOnly) {
  for (const char* name : {"look_at_use_external", "look_at_external_p1", "look_at_external_p2", "msg_look_at_use_external"})
    EXPECT_TRUE(descOf(name)->flags & PropertyDesc::ReadOnly) << name;
  for (const char* name : {"enabled", "version", "targets_tangent_mode", "common.seed"})
    EXPECT_FALSE(descOf(name)->flags & PropertyDesc::ReadOnly) << name;
  // The table test reduces strings to 0, so the default text is compared here.
  EXPECT_STREQ(descOf("msg_look_at_use_external")->defaultValue.stringValue().ptr(), "Using fixed (from zvscene) target !");
}

// ---- switching rules ----

TEST_F(ScatterObject, ANewObjectStartsWithTheFieldsItsDefaultsSwitchOff) {
  // No property is set before the checks, so what they see follows from the defaults alone.
  // Distribution mode 26 leaves the instance count active and the UV fields inactive, and uniform
  // scale leaves x active but y and z inactive.
  MorvaScatterEx* s = scatter();
  ASSERT_TRUE(s);
  const std::pair<const char*, bool> cases[] = {
      {"surfaceScattering.slopeLimitation.enabled", true},
      {"surfaceScattering.slopeLimitation.upMode", true},
      {"surfaceScattering.slopeLimitation.upToNormalAngleFrom", true},
      {"surfaceScattering.slopeLimitation.upToNormalAngleTo", true},
      {"surfaceScattering.randomScattering.instanceCount", true},
      {"common.collisionDetection.strictness", false},
      {"surfaceScattering.altitudeLimitation.limitMode", false},
      {"surfaceScattering.altitudeLimitation.from", false},
      {"surfaceScattering.altitudeLimitation.to", false},
      {"surfaceScattering.randomScattering.edgeSize", false},
      {"volumeRandomScattering.edgeSize", false},
      {"surfaceScattering.uvScattering.pattern", false},
      {"surfaceScattering.uvScattering.mapChannel", false},
      {"surfaceScattering.uvScattering.planarMapping", false},
      {"surfaceScattering.uvScattering.uvLock", false},
      {"surfaceScattering.uvScattering.spacing.u", false},
      {"surfaceScattering.uvScattering.spacing.v", false},
      {"surfaceScattering.uvScattering.jitter.u", false},
      {"surfaceScattering.uvScattering.jitter.v", false},
      {"surfaceScattering.uvScattering.offset.u", false},
      {"surfaceScattering.uvScattering.offset.v", false},
      {"transforms.rotation.lookAt.falloffDistance", false},
      {"transforms.rotation.lookAt.horizontal", false},
      {"look_at_models_orientation_axis", false},
      {"look_at_models_orientation_axis_invert", false},
      {"look_at_external_p1", false},
      {"look_at_external_p2", false},
      {"msg_look_at_use_external", false},
      {"transforms.scale.from.y", false},
      {"transforms.scale.to.y", false},
      {"transforms.scale.from.z", false},
      {"transforms.scale.to.z", false},
      {"transforms.scale.stepAxes.y", false},
      {"transforms.scale.stepAxes.z", false},
      {"transforms.scale.from.x", true},
  };
  // isEnabled() tells whether the field is active, which is separate from its value. A flag such
  // as slopeLimitation.enabled can be active and hold either value, so its value is checked on its
  // own below.
  for (const auto& [name, active] : cases) EXPECT_EQ(prop(*s, name).isEnabled(), active) << name;
  EXPECT_TRUE(prop(*s, "surfaceScattering.slopeLimitation.enabled").value.boolValue());
}

// The steps run on one object and build on each other, so their order matters. Setting
// look_at_use_external to 1 activates the external targets because the step before switched
// look-at on; switching look-at off then deactivates them although look_at_use_external is still
// 1.
TEST_F(ScatterObject, TheSwitchesActivateTheirDependentFields) {
  MorvaScatterEx* s = scatter();
  ASSERT_TRUE(s);
  const struct Step {
    const char* name;
    Variant value;
    // Lists just the fields worth checking after the step, not the full state. The first step has
    // none: it makes sure the UV lock is on before mode 27 is chosen, where the lock leaves
    // spacing U active and V inactive.
    std::vector<std::pair<const char*, bool>> expected;
  } steps[] = {
      {"surfaceScattering.uvScattering.uvLock", Variant(true), {}},
      {"surfaceScattering.mode",
       Variant(int32_t(27)),
       {{"surfaceScattering.uvScattering.spacing.u", true},
        {"surfaceScattering.uvScattering.spacing.v", false},
        {"surfaceScattering.uvScattering.offset.v", false},
        {"surfaceScattering.randomScattering.instanceCount", false}}},
      {"surfaceScattering.uvScattering.uvLock",
       Variant(false),
       {{"surfaceScattering.uvScattering.spacing.u", true}, {"surfaceScattering.uvScattering.spacing.v", true}}},
      {"surfaceScattering.mode", Variant(int32_t(26)),
       {{"surfaceScattering.uvScattering.spacing.u", false}, {"surfaceScattering.randomScattering.edgeSize", false}}},
      {"surfaceScattering.randomScattering.useDensity", Variant(true),
       {{"surfaceScattering.randomScattering.edgeSize", true}}},
      {"transforms.scale.uniform", Variant(false),
       {{"transforms.scale.from.y", true}, {"transforms.scale.to.z", true}, {"transforms.scale.stepAxes.y", true}}},
      {"transforms.scale.uniform", Variant(true),
       {{"transforms.scale.from.y", false}, {"transforms.scale.to.z", false}, {"transforms.scale.stepAxes.z", false}}},
      {"common.collisionDetection.avoidCollisions", Variant(true), {{"common.collisionDetection.strictness", true}}},
      {"surfaceScattering.slopeLimitation.enabled", Variant(false),
       {{"surfaceScattering.slopeLimitation.upToNormalAngleTo", false}}},
      {"surfaceScattering.altitudeLimitation.enabled", Variant(true), {{"surfaceScattering.altitudeLimitation.to", true}}},
      {"volumeRandomScattering.useDensity", Variant(true), {{"volumeRandomScattering.edgeSize", true}}},
      {"transforms.rotation.lookAt.enabled", Variant(true),
       {{"transforms.rotation.lookAt.horizontal", true}, {"look_at_models_orientation_axis", true},
        {"look_at_external_p1", false}, {"msg_look_at_use_external", false}}},
      {"look_at_use_external", Variant(int32_t(1)),
       {{"look_at_external_p1", true}, {"look_at_external_p2", true}, {"msg_look_at_use_external", true}}},
      {"transforms.rotation.lookAt.enabled", Variant(false),
       {{"look_at_external_p1", false}, {"msg_look_at_use_external", false}, {"look_at_models_orientation_axis_invert", false}}},
  };
  for (const Step& step : steps) {
    // Setting the value is all the test does, so the rules have to run from within the property
    // change. There is no separate call that refreshes the dependent fields.
    prop(*s, step.name).setValue(step.value);
    for (const auto& [name, active] : step.expected)
      EXPECT_EQ(prop(*s, name).isEnabled(), active) << step.name << " -> " << name;
  }
}

// ---- the copy into a configuration ----

class ScatterConfigCopy : public ScatterObject {
 protected:
  void SetUp() override {
    ScatterObject::SetUp();
    Ostrel::Scatter::startup();  // the configuration's types registered
  }
  // Undoes SetUp in reverse: the configuration library goes down first, then the scene it was
  // started on top of.
  void TearDown() override {
    Ostrel::Scatter::shutdown();
    ScatterObject::TearDown();
  }
  // A fresh generic tree of a default-constructed configuration, a new copy on each call so that
  // tests cannot influence one another through it. It needs the types that startup() registers, so
  // it must not be called before SetUp has run.
  static DO::GenericObject defaults() { return DO::DataObjectConverter().toGeneric(Ostrel::Scatter::UserConfigData()); }
  // Reads a leaf by its dotted path. The reference points into `o`, so `o` has to outlive it and a
  // temporary must not be passed. A path that is not found gives a default-constructed value
  // instead of a null dereference.
  static const DO::Value& at(const DO::GenericObject& o, const char* path) {
    static const DO::Value none;
    const DO::Value* v = o.find(DO::PropertyPath::fromString(path));
    return v ? *v : none;
  }
};

TEST_F(ScatterConfigCopy, AnEnumerationSelectsItsItemByValue) {
  MorvaScatterEx* s = scatter();
  ASSERT_TRUE(s);
  const char* pattern = "surfaceScattering.uvScattering.pattern";
  const struct {
    int32_t property, leaf;
  } cases[] = {{5, 5}, {6, 6}, {7, 7}, {0, 5}, {2, 5}, {8, 5}};  // no item: the default stays
  for (const auto& c : cases) {
    // Built anew for each case. If one tree were reused, the 7 written by the third case would
    // still be there when 0 finds no item, and the expected default of 5 could not be told from a
    // leftover.
    DO::GenericObject config = defaults();
    prop(*s, pattern).setValue(Variant(c.property));
    copyPropertiesToOstrelDataObject(config, s->properties);
    // get_if with a fatal check, so a leaf that lost its enumeration type fails the test here
    // instead of throwing.
    const auto* e = std::get_if<DO::EnumValue>(&at(config, pattern));
    ASSERT_TRUE(e) << c.property;
    EXPECT_EQ(e->value, c.leaf) << c.property;
  }
  DO::GenericObject config = defaults();
  // A second enumeration with values in another range. 68 differs from the default of 66, so the
  // check cannot pass without a copy.
  prop(*s, "common.scatteringSelection").setValue(Variant(int32_t(68)));
  copyPropertiesToOstrelDataObject(config, s->properties);
  EXPECT_EQ(std::get<DO::EnumValue>(at(config, "common.scatteringSelection")).value, 68);
}

// Covers vector, integer, float and flag leaves in one copy, then the leaves that have no property
// and a list that has no properties.
TEST_F(ScatterConfigCopy, EveryKindOfLeafTakesItsPropertyAndCurvesKeepTheirs) {
  MorvaScatterEx* s = scatter();
  ASSERT_TRUE(s);
  // Three float properties that end up in one vector leaf, with different numbers so that swapped
  // axes would show. Uniform scale is still on, so the y and z fields are inactive at this point;
  // their values 2 and 3 are copied nevertheless.
  prop(*s, "transforms.scale.from.x").setValue(Variant(0.5f));
  prop(*s, "transforms.scale.from.y").setValue(Variant(2.0f));
  prop(*s, "transforms.scale.from.z").setValue(Variant(3.0f));
  prop(*s, "common.seed").setValue(Variant(int32_t(77)));
  prop(*s, "splineScattering.jitter").setValue(Variant(0.25f));
  prop(*s, "common.cameraClipping.enabled").setValue(Variant(true));
  DO::GenericObject config = defaults();
  // Taken before the copy changes `config`. It serves twice: for the curves that must stay equal,
  // and as the plain defaults that the empty list must leave alone.
  const DO::GenericObject before = config;
  copyPropertiesToOstrelDataObject(config, s->properties);
  const Ostrel::Dir from = std::get<Ostrel::Dir>(at(config, "transforms.scale.from"));
  EXPECT_EQ(from.x, 0.5f);
  EXPECT_EQ(from.y, 2.0f);
  EXPECT_EQ(from.z, 3.0f);
  EXPECT_EQ(std::get<int32_t>(at(config, "common.seed")), 77);
  EXPECT_EQ(std::get<float>(at(config, "splineScattering.jitter")), 0.25f);
  EXPECT_TRUE(std::get<bool>(at(config, "common.cameraClipping.enabled")));
  // A new object's slope limitation is on, unlike the configuration's default.
  EXPECT_TRUE(std::get<bool>(at(config, "surfaceScattering.slopeLimitation.enabled")));
  // The class has no property for either curve, so the copy has nothing to write there and must
  // not reset them.
  for (const char* curve : {"surfaceScattering.altitudeLimitation.falloffCurve", "transforms.rotation.lookAt.falloffCurve"})
    EXPECT_TRUE(at(config, curve) == at(before, curve)) << curve;
  // A list without the properties leaves the configuration as it is.
  PropertyList empty;
  DO::GenericObject untouched = defaults();
  copyPropertiesToOstrelDataObject(untouched, empty);
  EXPECT_TRUE(untouched == before);
}

// Walks the tree with a callback that counts visits by path, so a leaf that is skipped and one
// that is visited twice both show up.
TEST_F(ScatterConfigCopy, TheWalkVisitsEveryLeafOnce) {
  DO::GenericObject config = defaults();
  std::map<std::string, int> visits;
  int curves = 0;
  recurseOstrelDataObject(config, [&](DO::GenericObject& o, const DO::PropertyPath& path) {
    ++visits[path.toString()];
    if (DO::kindOf(DO::GenericPropertyAccessor(o, path).value()) == DO::ValueKind::Curve) ++curves;
  });
  // The number fits the description table: of 114 properties 18 are bound to slots of the object,
  // leaving 96. Eight x/y/z float triples such as transforms.scale.from are one leaf each, which
  // takes away 16, and the two curves without a property add 2, giving 82. A new configuration
  // member changes this count as well as the table.
  EXPECT_EQ(visits.size(), 82u);
  EXPECT_EQ(curves, 2);
  for (const auto& [path, count] : visits) EXPECT_EQ(count, 1) << path;
  // std::map sorts its keys, so this is the smallest path in text order and not the first one
  // visited. It also shows that paths are written in full from the root.
  EXPECT_EQ(visits.begin()->first, "common.cameraClipping.enabled");
}

// ---- the base and its life in the scene ----

TEST_F(ScatterObject, ObjectsRegisterTheirSlotsAndAskForRegenerationByTheirKindsRules) {
  // Id -1 and a real id are tried for each kind because the rules differ. A scatter registers its
  // five observers and becomes pending with either; fur does so only with the real id, with one
  // observer; a multimatte registers four with the real id and is not pending in either case.
  const struct {
    int kind;
    MovableUID id;
    int32_t observers;  // registered by the constructor
    bool pending;
  } cases[] = {
      {kObjectScatter, -1, 5, true}, {kObjectScatter, 3, 5, true}, {kObjectFur, -1, 0, false},
      {kObjectFur, 3, 1, true},      {kObjectMultiMatte, -1, 0, false}, {kObjectMultiMatte, 3, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " id " << c.id);
    // Counted as a difference, so observers that already exist in the scene do not matter.
    const int32_t observersBefore = scene->graph.observerCount();
    // Emptied before construction so that whatever is found afterwards was put there by the
    // constructor.
    scene->pendingProceduralObjects.clear();
    std::unique_ptr<MovableObject> object;
    // Constructed directly instead of through the scene, so the test decides when the destructor
    // runs.
    if (c.kind == kObjectScatter) object = std::make_unique<MorvaScatterEx>(scene.get(), c.id);
    if (c.kind == kObjectFur) object = std::make_unique<ZorvFurEx>(scene.get(), c.id);
    if (c.kind == kObjectMultiMatte) object = std::make_unique<MultiMatteEx>(scene.get(), c.id);
    EXPECT_EQ(scene->graph.observerCount() - observersBefore, c.observers);
    EXPECT_EQ(scene->pendingProceduralObjects.count(), c.pending ? 1u : 0u);
    EXPECT_EQ(scene->pendingProceduralObjects.contains(c.id), c.pending);
    // A property change asks again only where the kind may regenerate.
    scene->pendingProceduralObjects.clear();
    // The lookup is guarded because not every kind is required to have the property. Where it is
    // missing nothing changes, and the expectation below then has to be false.
    if (Property* enabled = object->properties.find("enabled")) enabled->setValue(Variant(false));
    EXPECT_EQ(scene->pendingProceduralObjects.contains(c.id), c.pending && c.kind != kObjectMultiMatte);
    object.reset();
    EXPECT_EQ(scene->graph.observerCount(), observersBefore) << "the destructor unregisters what it registered";
    // After the change of "enabled" the id may be in the set again, so the destructor has to take
    // it out; otherwise the scene would hold the id of an object that is gone.
    EXPECT_FALSE(scene->pendingProceduralObjects.contains(c.id));
  }
}

// Covers connecting and disconnecting on three slots. Both directions count as a change, since
// losing a model alters the result as much as gaining one.
TEST_F(ScatterObject, AChangeOfItsSlotsPutsTheObjectIntoThePendingSetOnce) {
  MorvaScatterEx* s = scatter();
  ASSERT_TRUE(s);
  const MovableUID model = node("model");
  const MovableUID other = node("other");
  const struct {
    bool connect;
    MovableUID source;
    const char* slot;
  } steps[] = {{true, model, "models"}, {true, other, "targets"}, {false, model, "models"}, {true, other, "look_at"}};
  for (const auto& step : steps) {
    // Cleared in each step, so an id found afterwards comes from this step and not from the
    // constructor or an earlier connection.
    scene->pendingProceduralObjects.clear();
    const GraphSlot from{Graph::kObjectNode, step.source}, to{Graph::kObjectNode, s->id, step.slot};
    ASSERT_TRUE(step.connect ? scene->graph.connect(from, to, 0) : scene->graph.disconnect(from, to, 0));
    EXPECT_TRUE(scene->pendingProceduralObjects.contains(s->id)) << step.slot;
    // Inserting the id by hand a second time must leave one entry. Several changes before the next
    // update therefore ask for one regeneration.
    scene->pendingProceduralObjects.insert(s->id);
    EXPECT_EQ(scene->pendingProceduralObjects.count(), 1u);
  }
  // A connection of another object's slot is none of its business.
  scene->pendingProceduralObjects.clear();
  scene->graph.connect({Graph::kObjectNode, model}, {Graph::kObjectNode, other, "models"}, 0);
  EXPECT_FALSE(scene->pendingProceduralObjects.contains(s->id));
}

// Clearing the graph drops its observers while the object still remembers having registered some.
// Its destructor has to notice this and must not remove registrations made since.
TEST_F(ScatterObject, DestroyingAnObjectAfterTheGraphWasClearedTouchesNoObserver) {
  for (int kind : {kObjectScatter, kObjectFur, kObjectMultiMatte}) {
    std::unique_ptr<MovableObject> object;
    if (kind == kObjectScatter) object = std::make_unique<MorvaScatterEx>(scene.get(), 4);
    if (kind == kObjectFur) object = std::make_unique<ZorvFurEx>(scene.get(), 4);
    if (kind == kObjectMultiMatte) object = std::make_unique<MultiMatteEx>(scene.get(), 4);
    // The order is the point of the test: the object registers, the graph is cleared, a second
    // object registers on the same slots, and then the first one is destroyed.
    scene->graph.clear();
    // Another listener on the same slots after the clear: the old object's
    // destructor must leave it registered.
    auto later = std::make_unique<MorvaScatterEx>(scene.get(), 4);
    const int32_t observers = scene->graph.observerCount();
    object.reset();
    EXPECT_EQ(scene->graph.observerCount(), observers) << kind;
    later.reset();
    // Zero and not merely the earlier count, because the clear removed whatever was registered
    // before and `later` was the one listener added since.
    EXPECT_EQ(scene->graph.observerCount(), 0) << kind;
  }
}

// Three properties share the description of "enabled" and differ in their owner: a scatter, an
// owner of a class that is not movable, and none. The answer must therefore come from the owner
// and not from the description.
TEST_F(ScatterObject, FindMovableOwnerAnswersOnlyForMovableObjectsProperties) {
  MorvaScatterEx* s = scatter();
  ASSERT_TRUE(s);
  EXPECT_EQ(MovableObject::findMovableOwner(prop(*s, "enabled")), s);
  PropertyOwner other;
  other.className = extensionDescriptions().getClass("NotAMovable");
  Property loose(descOf("enabled"), &other);
  EXPECT_EQ(MovableObject::findMovableOwner(loose), nullptr);
  Property unowned(descOf("enabled"), nullptr);
  EXPECT_EQ(MovableObject::findMovableOwner(unowned), nullptr);
}

TEST_F(ScatterObject, TheFrameUpdateReleasesAPendingScattersGeometry) {
  MorvaScatterEx* s = scatter();
  ASSERT_TRUE(s);
  // Two records linked through `next`, with the object holding the head. Releasing the head alone
  // would leave one record in use, so the chain has to be walked.
  s->generatedGeometry = scene->newRemovalRequest(-1, -1, kInvalidMovableUID);
  s->generatedGeometry->next = scene->newRemovalRequest(-1, -1, kInvalidMovableUID);
  EXPECT_EQ(scene->generatedGeometryRecordsInUse(), 2);
  // No property is changed first: a new scatter is already pending, as the constructor test above
  // shows.
  s->updateInstances();
  EXPECT_EQ(s->generatedGeometry, nullptr);
  EXPECT_EQ(scene->generatedGeometryRecordsInUse(), 0);
}

// ---- the scatter object's own rules ----

TEST_F(ScatterObject, TheVersionDefaultsApplyToWhatWasNotModified) {
  const char* renewed[] = {"include_children_of_models", "transforms_rotation_preserve", "transforms_scale_preserve",
                           "targets_tangent_mode"};
  const Variant newer[] = {Variant(true), Variant(false), Variant(false), Variant(int32_t(1))};
  // Each stored value differs from its newer default, so the outcome tells which one won. The
  // tangents mode uses 0 against 1, neither of which is the 1000 of the description.
  const Variant stored[] = {Variant(false), Variant(true), Variant(true), Variant(int32_t(0))};
  const struct {
    bool restored;
    int32_t version;
    bool modified;
    bool expectNewer;
  } cases[] = {
      {false, 0, false, true},  // a new object: initNew stamps version 1
      {false, 0, true, false},  // ... and keeps what was modified before
      {true, 1, false, true},   // restored from version 1
      {true, 1, true, false},
      {true, 0, false, false},  // an older project keeps everything
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "restored " << c.restored << " version " << c.version << " modified "
                                    << c.modified);
    // A new object for each case, so flags and values of the previous case do not carry over. It
    // is created as coming from a file, and the test itself then calls initNew() or afterLoad().
    MorvaScatterEx* s = scatter(true);
    ASSERT_TRUE(s);
    for (size_t i = 0; i < std::size(renewed); ++i) {
      Property& p = prop(*s, renewed[i]);
      p.setValue(stored[i]);
      // Set after the value and added to the flags already there. The unmodified cases rely on
      // setValue() not marking the property by itself; if it did, the newer defaults would not be
      // applied to them.
      if (c.modified) p.setFlags(p.flags | Property::Modified);
    }
    // Reached through the bound slot rather than by name. It must be set before afterLoad(), which
    // chooses by it: version 1 takes the newer defaults, version 0 keeps the stored values.
    s->block.version->setValue(Variant(c.version));
    if (c.restored)
      s->afterLoad();
    else
      s->initNew();
    for (size_t i = 0; i < std::size(renewed); ++i)
      EXPECT_EQ(numberOf(prop(*s, renewed[i]).value), numberOf(c.expectNewer ? newer[i] : stored[i])) << renewed[i];
    // Checked for new objects alone. Both such cases start at version 0, so the 1 found here was
    // written by initNew(), and the property must also be marked as modified.
    if (!c.restored) {
      EXPECT_EQ(s->block.version->value.intValue(), 1);
      EXPECT_TRUE(s->block.version->isModified());
    }
  }
}

TEST_F(ScatterObject, ClonesTakeTheRuntimesRandomSeeds) {
  MorvaScatterEx* s = scatter();
  ASSERT_TRUE(s);
  // The generator is seeded twice with the same number: once to write down the expected sequence,
  // once for the clones. The sequences agree only if each clone draws exactly one number and
  // nothing else draws in between, so an additional std::rand() in the clone path would shift
  // them.
  std::srand(7);
  std::vector<int32_t> expected;
  for (int i = 0; i < 1000; ++i) expected.push_back(std::rand() % 32000);
  std::srand(7);
  std::vector<int32_t> seeds;
  for (int i = 0; i < 1000; ++i) {
    // clone() hands over ownership, so each copy is destroyed before the next one is made. The id
    // -1 can be repeated because the copies are not kept.
    std::unique_ptr<MovableObject> copy(s->clone(-1, -1, 0));
    seeds.push_back(copy->properties.find("common.seed")->value.intValue());
  }
  EXPECT_EQ(seeds, expected);
  for (int32_t seed : seeds) {
    EXPECT_GE(seed, 0);
    EXPECT_LE(seed, 31999);
  }
}

// Fills one scatter with connections, properties, a texture map, a shared array and a plain field,
// then clones it with both values of the flag to see what is taken over, shared or left behind.
TEST_F(ScatterObject, ACloneCopiesConnectionsByTheCallersFlagAndTheTransientLookAt) {
  MorvaScatterEx* s = scatter();
  ASSERT_TRUE(s);
  const MovableUID own = node("own"), read = node("read"), target = node("target");
  scene->graph.connect({Graph::kObjectNode, own}, {Graph::kObjectNode, s->id, "models"}, 0);
  // Kind 1 into the same slot as the kind 0 connection above, so the two clones differ in exactly
  // this one. With flag 0 the copy has {own, 0}; with flag 1 it has {read, 1} as well.
  scene->graph.connect({Graph::kObjectNode, read}, {Graph::kObjectNode, s->id, "models"}, 1);
  scene->graph.connect({Graph::kObjectNode, target}, {Graph::kObjectNode, s->id, "look_at"}, 0);
  prop(*s, "common.instanceCountLimit").setValue(Variant(int32_t(1234)));
  Property& external = prop(*s, "look_at_use_external");
  external.setValue(Variant(int32_t(1)));
  // Marked as modified so that the comparison below covers the flags too and not just the value.
  external.setFlags(external.flags | Property::Modified);
  ZUtils::Transform placed;
  placed.offset = ZUtils::Vector(1, 2, 3);
  prop(*s, "look_at_external_p1").setValue(Variant(placed));
  s->textureMaps[MorvaScatterEx::kDensityMap].texels = {1, 2, 3, 4};
  s->targetFactors = std::make_shared<std::vector<float>>(std::vector<float>{0.5f});
  s->flipAxis = 3;

  const struct {
    uint8_t flag;
    std::multiset<std::pair<int32_t, int>> models;
  } cases[] = {{0, {{own, 0}}}, {1, {{own, 0}, {read, 1}}}};
  // Ids chosen by the test and raised for each clone, so into() looks at the slots of one clone at
  // a time.
  MovableUID next = 100;
  for (const auto& c : cases) {
    std::unique_ptr<MovableObject> made(s->clone(next, -1, c.flag));
    // clone() is used through the base pointer; the cast is valid because the source is a scatter.
    auto* copy = static_cast<MorvaScatterEx*>(made.get());
    EXPECT_EQ(into(next, "models"), c.models) << int(c.flag);
    // Expected with either flag, since the look-at connection is of kind 0.
    EXPECT_EQ(into(next, "look_at"), (std::multiset<std::pair<int32_t, int>>{{target, 0}}));
    EXPECT_EQ(prop(*copy, "common.instanceCountLimit").value.intValue(), 1234);
    EXPECT_EQ(prop(*copy, "look_at_use_external").value.intValue(), 1);
    EXPECT_EQ(prop(*copy, "look_at_use_external").flags, external.flags);
    EXPECT_EQ(prop(*copy, "look_at_external_p1").value.transformValue()->offset.x, 1.0f);
    EXPECT_TRUE(copy->textureMaps[MorvaScatterEx::kDensityMap].texels.empty()) << "no texture map is copied";
    // Compares the two shared pointers and not the numbers behind them, so a copy with equal
    // contents would fail.
    EXPECT_EQ(copy->targetFactors, s->targetFactors) << "arrays are shared";
    EXPECT_EQ(copy->flipAxis, 3);
    ++next;
  }
}

}  // namespace
}  // namespace zvdx::testing
