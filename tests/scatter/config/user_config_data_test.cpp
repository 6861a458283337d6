/*
 * Checks the scatter configuration types through the type database and the converters built on it.
 * A UserConfigData is turned into a generic tree, whose leaves are compared with a table of
 * expected types, defaults, limits and quantities; other tests evaluate the enabled-if rules on
 * such trees, read stored JSON text back into the structs, and rescale lengths. All of this
 * depends on the registrations made by startup(), so every test runs inside the fixture that calls
 * it. The tables and helpers at file level hold plain values only and need no registration.
 */
#include "scatter/config/user_config_data.h"

#include <gtest/gtest.h>

#include "platform/ostrel/stored_form.h"
#include "scatter/scatter_startup.h"

namespace Ostrel::Scatter {
namespace {

using DataObjects::DataObjectConverter;
using DataObjects::EnumValue;
using DataObjects::GenericObject;
using DataObjects::PropertyDefinition;
using DataObjects::PropertyPath;
using DataObjects::TypeDatabase;
using DataObjects::Value;

// The engine's start-up registers the configuration types, which the
// generic form and the stored form read their definitions from.
class ScatterConfig : public ::testing::Test {
 protected:
  // GoogleTest calls SetUp and TearDown around each test, so a test may look up types from its
  // first line and must not keep pointers to definitions beyond its end.
  void SetUp() override { startup(); }
  void TearDown() override { shutdown(); }
};

// Compared exactly with the declared limits and defaults, so each constant must round to the same
// float as the one in the definitions.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// The parameter type picks the alternative that the Value holds. Values of different alternatives
// are unequal, so F(0) matches a float default of 0.0 where a bare 0 would be stored as an integer
// and fail.
Value B(bool v) { return v; }
Value I(int32_t v) { return v; }
Value F(float v) { return v; }
Value D(float x, float y, float z) { return Dir(x, y, z); }
// Wrapped in EnumValue so that the enumeration value 66 stays distinct from the integer 66.
Value E(int32_t v) { return EnumValue{v}; }
// A default-constructed Value, whose index() is 0, stands for "not declared". It has to be defined
// above kLeaves, because objects of one source file are initialised in the order of their
// definitions.
const Value none;

// What the Quantity attached to a definition must say: none at all, alternative 0 with code 1 for
// Length, or alternative 1 with code 2 for Radians.
enum QuantityKind { NoQuantity, Length, Radians };

// One expected row. `none` as minimum or maximum means that the definition declares no such limit,
// and `none` as the default marks a curve.
struct Leaf {
  const char* path;
  const char* type;  // value kind, or the enumeration type
  Value def, min, max;
  QuantityKind quantity;
};

// Shared by the table of leaves and the test of the enumerations, so both look for the same
// registered name.
const char* const kSelection = "Ostrel::Scatter::ScatteringSelection";

// Every leaf of the default tree, in declaration order.
const Leaf kLeaves[] = {
    {"common.instanceCountLimit", "int", I(1000000), I(0), I(150000000), NoQuantity},
    {"common.seed", "int", I(1), I(1), I(31337), NoQuantity},
    {"common.scatteringSelection", kSelection, E(66), none, none, NoQuantity},
    {"common.collisionDetection.avoidCollisions", "bool", B(false), none, none, NoQuantity},
    {"common.collisionDetection.strictness", "float", F(1.0f), F(0.01f), F(100.0f), NoQuantity},
    {"common.cameraClipping.enabled", "bool", B(false), none, none, NoQuantity},
    {"common.cameraClipping.mode", "Ostrel::Scatter::CameraClippingMode", E(0), none, none, NoQuantity},
    {"common.cameraClipping.extendView", "float", F(10.0f), F(0), none, Length},
    {"common.cameraClipping.nearFarClipping.enabled", "bool", B(false), none, none, NoQuantity},
    {"common.cameraClipping.nearFarClipping.nearDistance", "float", F(0), F(0), none, Length},
    {"common.cameraClipping.nearFarClipping.farDistance", "float", F(10000.0f), F(0), none, Length},
    {"common.displayMode", "Ostrel::Scatter::ScatterPreviz", E(3), none, none, NoQuantity},
    {"common.iconSize", "float", F(1.0f), F(0.0001f), none, Length},
    {"splineScattering.spacing", "float", F(0.5f), F(0.000001f), none, Length},
    {"splineScattering.jitter", "float", F(0), F(0), F(2.0f), NoQuantity},
    {"splineScattering.offset", "float", F(0), none, none, NoQuantity},
    {"splineScattering.followAmount", "float", F(1.0f), F(0), F(1.0f), NoQuantity},
    {"surfaceScattering.mode", "Ostrel::Scatter::SurfaceMode", E(26), none, none, NoQuantity},
    {"surfaceScattering.randomScattering.useDensity", "bool", B(false), none, none, NoQuantity},
    {"surfaceScattering.randomScattering.instanceCount", "int", I(1000), I(0), none, NoQuantity},
    {"surfaceScattering.randomScattering.edgeSize", "float", F(10.0f), F(0.000001f), none, Length},
    {"surfaceScattering.uvScattering.pattern", "Ostrel::Scatter::UvPattern", E(5), none, none, NoQuantity},
    {"surfaceScattering.uvScattering.mapChannel", "int", I(0), I(0), I(100), NoQuantity},
    {"surfaceScattering.uvScattering.planarMapping", "bool", B(false), none, none, NoQuantity},
    {"surfaceScattering.uvScattering.spacing.u", "float", F(0.1f), F(0.0001f), none, NoQuantity},
    {"surfaceScattering.uvScattering.spacing.v", "float", F(0.1f), F(0.0001f), none, NoQuantity},
    {"surfaceScattering.uvScattering.jitter.u", "float", F(0), F(0), F(2.0f), NoQuantity},
    {"surfaceScattering.uvScattering.jitter.v", "float", F(0), F(0), F(2.0f), NoQuantity},
    {"surfaceScattering.uvScattering.offset.u", "float", F(0.5f), none, none, NoQuantity},
    {"surfaceScattering.uvScattering.offset.v", "float", F(0.5f), none, none, NoQuantity},
    {"surfaceScattering.uvScattering.uvLock", "bool", B(true), none, none, NoQuantity},
    {"surfaceScattering.slopeLimitation.upMode", "Ostrel::Scatter::CoordSpace", E(0), none, none, NoQuantity},
    {"surfaceScattering.slopeLimitation.upToNormalAngleFrom", "float", F(0), F(0), F(kPi), Radians},
    {"surfaceScattering.slopeLimitation.upToNormalAngleTo", "float", F(kPi), F(0), F(kPi), Radians},
    {"surfaceScattering.slopeLimitation.enabled", "bool", B(false), none, none, NoQuantity},
    {"surfaceScattering.altitudeLimitation.enabled", "bool", B(false), none, none, NoQuantity},
    {"surfaceScattering.altitudeLimitation.limitMode", "Ostrel::Scatter::AltitudeLimitMode", E(1), none, none,
     NoQuantity},
    {"surfaceScattering.altitudeLimitation.from", "float", F(0), none, none, Length},
    {"surfaceScattering.altitudeLimitation.to", "float", F(0), none, none, Length},
    {"surfaceScattering.altitudeLimitation.falloffCurve", "Curve", none, none, none, NoQuantity},
    {"volumeRandomScattering.useDensity", "bool", B(false), none, none, NoQuantity},
    {"volumeRandomScattering.instanceCount", "int", I(1000), I(0), none, NoQuantity},
    {"volumeRandomScattering.edgeSize", "float", F(10.0f), F(0.000001f), none, Length},
    {"transforms.translation.stepAxes.x", "bool", B(true), none, none, NoQuantity},
    {"transforms.translation.stepAxes.y", "bool", B(true), none, none, NoQuantity},
    {"transforms.translation.stepAxes.z", "bool", B(true), none, none, NoQuantity},
    {"transforms.translation.mapAxes.x", "bool", B(true), none, none, NoQuantity},
    {"transforms.translation.mapAxes.y", "bool", B(true), none, none, NoQuantity},
    {"transforms.translation.mapAxes.z", "bool", B(true), none, none, NoQuantity},
    {"transforms.translation.mapMode", "Ostrel::Scatter::TransformMapMode", E(0), none, none, NoQuantity},
    {"transforms.translation.from", "Dir", D(0, 0, 0), none, none, Length},
    {"transforms.translation.to", "Dir", D(0, 0, 0), none, none, Length},
    {"transforms.translation.stepSize", "float", F(0), none, none, Length},
    {"transforms.rotation.stepAxes.x", "bool", B(true), none, none, NoQuantity},
    {"transforms.rotation.stepAxes.y", "bool", B(true), none, none, NoQuantity},
    {"transforms.rotation.stepAxes.z", "bool", B(true), none, none, NoQuantity},
    {"transforms.rotation.mapAxes.x", "bool", B(true), none, none, NoQuantity},
    {"transforms.rotation.mapAxes.y", "bool", B(true), none, none, NoQuantity},
    {"transforms.rotation.mapAxes.z", "bool", B(true), none, none, NoQuantity},
    {"transforms.rotation.mapMode", "Ostrel::Scatter::TransformMapMode", E(0), none, none, NoQuantity},
    {"transforms.rotation.from", "Dir", D(0, 0, 0), none, none, Radians},
    {"transforms.rotation.to", "Dir", D(0, 0, kTwoPi), none, none, Radians},
    {"transforms.rotation.stepSize", "float", F(0), none, none, Radians},
    {"transforms.rotation.normalAlignment", "float", F(0), F(-1.0f), F(1.0f), NoQuantity},
    {"transforms.rotation.lookAt.enabled", "bool", B(false), none, none, NoQuantity},
    {"transforms.rotation.lookAt.falloffDistance", "float", F(0), F(0), none, Length},
    {"transforms.rotation.lookAt.falloffCurve", "Curve", none, none, none, NoQuantity},
    {"transforms.rotation.lookAt.orientation", "Dir", D(1, 0, 0), none, none, Length},
    {"transforms.rotation.lookAt.focusDirection", "Dir", D(0, 0, 0), none, none, Length},
    {"transforms.rotation.lookAt.directionType", "Ostrel::Scatter::LookAtDirectionType", E(0), none, none,
     NoQuantity},
    {"transforms.rotation.lookAt.horizontal", "bool", B(false), none, none, NoQuantity},
    {"transforms.scale.stepAxes.x", "bool", B(true), none, none, NoQuantity},
    {"transforms.scale.stepAxes.y", "bool", B(true), none, none, NoQuantity},
    {"transforms.scale.stepAxes.z", "bool", B(true), none, none, NoQuantity},
    {"transforms.scale.mapAxes.x", "bool", B(true), none, none, NoQuantity},
    {"transforms.scale.mapAxes.y", "bool", B(true), none, none, NoQuantity},
    {"transforms.scale.mapAxes.z", "bool", B(true), none, none, NoQuantity},
    {"transforms.scale.mapMode", "Ostrel::Scatter::TransformMapMode", E(0), none, none, NoQuantity},
    {"transforms.scale.from", "Dir", D(1, 1, 1), none, none, NoQuantity},
    {"transforms.scale.to", "Dir", D(1, 1, 1), none, none, NoQuantity},
    {"transforms.scale.stepSize", "float", F(0), none, none, NoQuantity},
    {"transforms.scale.uniform", "bool", B(true), none, none, NoQuantity},
};

// The path and the value are copies, because callers pass temporary trees to leavesOf. The
// definition is a borrowed pointer and may be null, which the test of the default tree checks
// before using it.
struct VisitedLeaf {
  String path;
  Value value;
  const PropertyDefinition* definition;
};

std::vector<VisitedLeaf> leavesOf(const GenericObject& tree) {
  std::vector<VisitedLeaf> out;
  // Leaves arrive in the order in which the tree is walked, and the result keeps it; returning
  // true lets the walk go on to the next leaf.
  tree.forEachLeaf([&](const PropertyPath& p, const Value& v, const PropertyDefinition* d) {
    out.push_back({p.toString(), v, d});
    return true;
  });
  return out;
}

// Row i of the table is held against leaf i of the tree, so this also pins the declaration order:
// a member that is added, removed or moved needs the same change in kLeaves.
TEST_F(ScatterConfig, TheDefaultTreeHoldsEveryKeyWithItsTypeDefaultLimitsAndQuantity) {
  const std::vector<VisitedLeaf> leaves = leavesOf(DataObjectConverter().toGeneric(UserConfigData()));
  // Both sizes are asserted before the loop because the loop indexes kLeaves by the number of
  // leaves in the tree.
  ASSERT_EQ(leaves.size(), 82u);
  ASSERT_EQ(std::size(kLeaves), 82u);
  for (size_t i = 0; i < leaves.size(); ++i) {
    const Leaf& want = kLeaves[i];
    const VisitedLeaf& got = leaves[i];
    SCOPED_TRACE(want.path);
    EXPECT_EQ(got.path, want.path);
    ASSERT_NE(got.definition, nullptr);
    const PropertyDefinition& d = *got.definition;
    const bool isEnum = d.kind == DataObjects::ValueKind::Enum;
    // All enumerations share one value kind, so they are told apart by the name of their type;
    // other leaves are compared by the name of their kind, such as "float" or "Curve".
    EXPECT_EQ(isEnum ? d.typeName : String(DataObjects::valueKindName(d.kind)), want.type);
    EXPECT_EQ(d.defaultValue, want.def);
    // The tree holds the declared default; a curve is declared without one and is empty.
    EXPECT_EQ(got.value, want.def.index() ? want.def : Value(Curve()));
    EXPECT_EQ(d.minimum, want.min);
    EXPECT_EQ(d.maximum, want.max);
    // The quantity is optional user data on the definition, and a null pointer is the expected
    // answer for a leaf without a unit.
    const Quantity* q = d.getUserData<Quantity>();
    switch (want.quantity) {
      case NoQuantity:
        EXPECT_EQ(q, nullptr);
        break;
      case Length:
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->alternative, 0);
        EXPECT_EQ(q->code, 1);
        break;
      case Radians:
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->alternative, 1);
        EXPECT_EQ(q->code, 2);
        break;
    }
  }
}

// The items are compared as a sequence, so value, label and position all count. The order is not
// numeric: the scattering selection lists 68 before 66 and 67.
TEST_F(ScatterConfig, EnumerationsListTheirItemsInRegistrationOrder) {
  using Items = std::vector<DataObjects::EnumItem>;
  const std::pair<const char*, Items> cases[] = {
      {kSelection, {{68, "1D"}, {66, "2D"}, {67, "3D"}}},
      {"Ostrel::Scatter::SurfaceMode", {{26, "Random"}, {27, "Uv"}}},
      {"Ostrel::Scatter::UvPattern", {{5, "Grid"}, {6, "RunningGrid"}, {7, "HexagonalGrid"}}},
      {"Ostrel::Scatter::ScatterPreviz",
       {{0, "None"}, {1, "Dot"}, {2, "Box"}, {3, "WireBox"}, {4, "Full"}, {5, "PointCloud"}}},
      {"Ostrel::Scatter::CameraClippingMode", {{0, "RenderCamera"}, {1, "SelectedCamera"}}},
      {"Ostrel::Scatter::CoordSpace", {{0, "Local"}, {1, "World"}}},
      {"Ostrel::Scatter::AltitudeLimitMode", {{0, "Position Independent"}, {1, "World"}}},
      {"Ostrel::Scatter::TransformMapMode", {{0, "MapFixed"}, {1, "RandomAmount"}, {2, "Legacy"}}},
      {"Ostrel::Scatter::LookAtDirectionType", {{0, "BoundVector"}, {1, "FreeVector"}}},
  };
  for (const auto& [name, items] : cases) {
    const DataObjects::TypeDefinition* t = TypeDatabase::instance().lookup(name);
    // Stops the test on an unregistered name, since the next line reads through the pointer.
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(t->enumItems, items) << name;
  }
}

// Display names are user data on the member's definition and leave the member's own name alone:
// `strictness` is still found under that name, although it is shown as "Spacing".
TEST_F(ScatterConfig, DisplayNamesAndAliasTravelWithTheDefinitions) {
  const struct {
    const char* type;
    const char* member;
    const char* displayName;
  } cases[] = {
      {"Ostrel::Scatter::CollisionDetectionData", "strictness", "Spacing"},
      {"Ostrel::Scatter::UserConfigData", "volumeRandomScattering", "Volume Scattering"},
      {"Ostrel::Scatter::UserConfigData", "transforms", "Transformations"},
  };
  for (const auto& c : cases) {
    const PropertyDefinition* d = TypeDatabase::instance().lookup(c.type)->findProperty(c.member);
    ASSERT_NE(d, nullptr) << c.member;
    ASSERT_NE(d->getUserData<DisplayName>(), nullptr) << c.member;
    EXPECT_EQ(d->getUserData<DisplayName>()->name, c.displayName);
  }
  const auto* altitude = TypeDatabase::instance().lookup("Ostrel::Scatter::AltitudeLimitationData");
  // Looking up the alias must lead to the very same definition as the member's name, not to an
  // equal copy, so the pointers are compared.
  EXPECT_EQ(altitude->findProperty("coordSpace"), altitude->findProperty("limitMode"));
}

// Whether each group with an enabled-if rule is enabled in `tree`.
std::map<String, bool> enabledGroups(const UserConfigData& config) {
  // The rules work on generic objects, so the configuration is converted first. The result maps
  // the dotted path of each group that has a rule to the answer of that rule; groups without one
  // do not appear.
  const GenericObject tree = DataObjectConverter().toGeneric(config);
  std::map<String, bool> out;
  // A std::function rather than `auto`, because the lambda calls itself through the captured
  // variable.
  std::function<void(const GenericObject&, const String&)> visit = [&](const GenericObject& o,
                                                                       const String& prefix) {
    for (const auto& m : o.members()) {
      const auto* box = std::get_if<DataObjects::ObjectBox>(&m.value);
      // Only members that hold an object are groups; plain leaves are passed over.
      if (!box) continue;
      // The top level has an empty prefix, so no leading dot appears: "surfaceScattering" first,
      // then "surfaceScattering.uvScattering" one level down.
      const String path = prefix.empty() ? m.name : prefix + "." + m.name;
      const PropertyDefinition* d = o.typeDefinition()->findProperty(m.name);
      // The rule receives the object that contains the group, not the group itself, because the
      // answer depends on a sibling: `mode` for the two surface groups, `common` for the groups at
      // the top.
      if (const UiEnabledIf* rule = d->getUserData<UiEnabledIf>()) out[path] = rule->condition(o);
      // The walk goes on below a group whose rule says no. This is why random scattering is still
      // reported as enabled in the "splines" case, where its parent is disabled.
      visit(**box, path);
    }
  };
  visit(tree, "");
  return out;
}

// Whole maps are compared, so a rule that is missing or added fails as well as a wrong answer.
TEST_F(ScatterConfig, EnabledIfRulesFollowTheSelectionAndTheSurfaceMode) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(UserConfigData&);
    std::map<String, bool> enabled;
  };
  const Case cases[] = {
      {"default",
       [](UserConfigData&) {},
       {{"splineScattering", false},
        {"surfaceScattering", true},
        {"surfaceScattering.randomScattering", true},
        {"surfaceScattering.uvScattering", false},
        {"volumeRandomScattering", false}}},
      {"splines",
       [](UserConfigData& c) { c.common.scatteringSelection = ScatteringSelection::Spline; },
       {{"splineScattering", true},
        {"surfaceScattering", false},
        {"surfaceScattering.randomScattering", true},
        {"surfaceScattering.uvScattering", false},
        {"volumeRandomScattering", false}}},
      {"volume",
       [](UserConfigData& c) { c.common.scatteringSelection = ScatteringSelection::Volume; },
       {{"splineScattering", false},
        {"surfaceScattering", false},
        {"surfaceScattering.randomScattering", true},
        {"surfaceScattering.uvScattering", false},
        {"volumeRandomScattering", true}}},
      {"uv grid",
       [](UserConfigData& c) { c.surfaceScattering.mode = SurfaceMode::Uv; },
       {{"splineScattering", false},
        {"surfaceScattering", true},
        {"surfaceScattering.randomScattering", false},
        {"surfaceScattering.uvScattering", true},
        {"volumeRandomScattering", false}}},
  };
  for (const Case& c : cases) {
    UserConfigData config;
    c.change(config);
    EXPECT_EQ(enabledGroups(config), c.enabled) << c.name;
  }
}

// An object made from the type name alone has no members, so the sibling that the rule reads is
// absent. The rule must then throw instead of assuming some default selection or mode.
TEST_F(ScatterConfig, AnEnabledIfRuleWithoutItsSiblingIsAnInvalidObject) {
  const UiEnabledIf* spline = TypeDatabase::instance()
                                  .lookup(UserConfigData::kTypeName)
                                  ->findProperty("splineScattering")
                                  ->getUserData<UiEnabledIf>();
  const UiEnabledIf* random = TypeDatabase::instance()
                                  .lookup(SurfaceScatteringData::kTypeName)
                                  ->findProperty("randomScattering")
                                  ->getUserData<UiEnabledIf>();
  EXPECT_THROW(spline->condition(GenericObject(UserConfigData::kTypeName)), InvalidObjectException);
  EXPECT_THROW(random->condition(GenericObject(SurfaceScatteringData::kTypeName)), InvalidObjectException);
}

// A slope limitation that was stored without `enabled` reads back as on, although the declared
// default is off. A stored `enabled` wins in either direction.
TEST_F(ScatterConfig, StoredSlopeLimitationsWithoutEnabledReadBackOn) {
  const struct {
    const char* name;
    const char* members;
    bool enabled;
  } cases[] = {
      {"older data", R"("upMode": {"enum": 1}, "upToNormalAngleFrom": 0.5, "upToNormalAngleTo": 1.0)", true},
      {"stored off",
       R"("upMode": {"enum": 1}, "upToNormalAngleFrom": 0.5, "upToNormalAngleTo": 1.0, "enabled": false)",
       false},
      {"stored on", R"("upToNormalAngleFrom": 0.5, "upToNormalAngleTo": 1.0, "enabled": true)", true},
  };
  for (const auto& c : cases) {
    // A new object for each case, which starts with `enabled` off, so the value true in the first
    // case can only come from reading.
    SlopeLimitationData slope;
    // Each case supplies only the inside of the "members" object; the type name and the closing
    // braces are added here.
    DataObjects::readStoredForm(
        String(R"({"type": "Ostrel::Scatter::SlopeLimitationData", "members": {)") + c.members + "}}", slope);
    EXPECT_EQ(slope.enabled, c.enabled) << c.name;
    EXPECT_EQ(slope.upToNormalAngleFrom, 0.5f) << c.name;
    EXPECT_EQ(slope.upToNormalAngleTo, 1.0f) << c.name;
  }
}

TEST_F(ScatterConfig, OnlyAStoredSlopeLimitationIsUpgraded) {
  // Nested in a stored surface group, the older slope data are upgraded;
  // a group that was not stored at all keeps its default (off).
  SurfaceScatteringData nested;
  DataObjects::readStoredForm(R"({"type": "Ostrel::Scatter::SurfaceScatteringData", "members": {
      "slopeLimitation": {"type": "Ostrel::Scatter::SlopeLimitationData", "members": {"upToNormalAngleTo": 1.0}}}})",
                              nested);
  // The stored slope group names only an angle, yet it is present, and that is what turns it on.
  EXPECT_TRUE(nested.slopeLimitation.enabled);

  SurfaceScatteringData missing;
  // Set to the opposite of the default beforehand, so that the expected false shows that reading
  // puts an absent group back to its default and does not leave the old value in place.
  missing.slopeLimitation.enabled = true;
  DataObjects::readStoredForm(R"({"type": "Ostrel::Scatter::SurfaceScatteringData", "members": {}})",
                              missing);
  EXPECT_FALSE(missing.slopeLimitation.enabled);

  // The default object built from the type definition must stay off as well: turning the
  // limitation on belongs to reading stored data, not to the defaults.
  const GenericObject defaults =
      DataObjectConverter::defaultObject(*TypeDatabase::instance().lookup(SlopeLimitationData::kTypeName));
  EXPECT_EQ(*defaults.find("enabled"), Value(false));
}

// The stored name coordSpace is the alias of limitMode. The stored value 0 differs from the
// default 1 (World), so an ignored alias would show as the wrong mode.
TEST_F(ScatterConfig, StoredAltitudeDataNamingTheOldCoordSpaceSetTheLimitMode) {
  AltitudeLimitationData altitude;
  DataObjects::readStoredForm(
      R"({"type": "Ostrel::Scatter::AltitudeLimitationData", "members": {"enabled": true, "coordSpace": {"enum": 0}, "from": 2.0}})",
      altitude);
  EXPECT_EQ(altitude.limitMode, AltitudeLimitMode::PositionIndependent);
  EXPECT_TRUE(altitude.enabled);
  EXPECT_EQ(altitude.from, 2.0f);
}

// The keys that carry a length.
const char* const kLengthKeys[] = {
    "common.cameraClipping.extendView",
    "common.cameraClipping.nearFarClipping.nearDistance",
    "common.cameraClipping.nearFarClipping.farDistance",
    "common.iconSize",
    "splineScattering.spacing",
    "surfaceScattering.randomScattering.edgeSize",
    "surfaceScattering.altitudeLimitation.from",
    "surfaceScattering.altitudeLimitation.to",
    "volumeRandomScattering.edgeSize",
    "transforms.translation.from",
    "transforms.translation.to",
    "transforms.translation.stepSize",
    "transforms.rotation.lookAt.falloffDistance",
    "transforms.rotation.lookAt.orientation",
    "transforms.rotation.lookAt.focusDirection",
};

// Handles the two kinds that a length can have, a float and a vector; a value of another kind
// comes back unchanged.
Value doubled(const Value& v) {
  if (const float* f = std::get_if<float>(&v)) return *f * 2;
  if (const Dir* d = std::get_if<Dir>(&v)) return *d * 2;
  return v;
}

// Checked twice: on a few defaults with known results, such as a far distance going from 10000 to
// 20000, and then on a tree in which no float or vector is zero. The second pass is needed because
// a default of 0 stays 0 whether it is scaled or not.
TEST_F(ScatterConfig, RescalingDoublesExactlyTheLengths) {
  UserConfigData defaults;
  defaults.rescaleLengthProperties(2);
  EXPECT_EQ(defaults.common.iconSize, 2.0f);
  EXPECT_EQ(defaults.common.cameraClipping.nearFarClipping.farDistance, 20000.0f);
  EXPECT_EQ(defaults.transforms.rotation.lookAt.orientation, Dir(2, 0, 0));
  EXPECT_EQ(defaults.common.seed, 1);
  EXPECT_EQ(defaults.surfaceScattering.uvScattering.spacing.u, 0.1f);
  EXPECT_EQ(defaults.transforms.rotation.to, Dir(0, 0, kTwoPi));

  // Every float and vector non-zero and distinct, so that a wrongly scaled
  // key shows.
  UserConfigData config;
  GenericObject tree = DataObjectConverter().toGeneric(config);
  // Quarter steps and their doubles are exact in a float at this size, so the comparisons below
  // need no tolerance.
  float next = 1.25f;
  // Walks the tree in place: a float takes one number and a vector takes three, so after 5.25 goes
  // to a float, a vector gets (6.25, 7.25, 8.25) and the next value is 9.25. Declared limits are
  // not considered.
  std::function<void(GenericObject&)> fill = [&](GenericObject& o) {
    for (auto& m : o.members()) {
      if (auto* box = std::get_if<DataObjects::ObjectBox>(&m.value)) fill(**box);
      if (std::holds_alternative<float>(m.value)) m.value = next++;
      if (std::holds_alternative<Dir>(m.value)) m.value = Dir(next, next + 1, next + 2), next += 3;
    }
  };
  fill(tree);
  DataObjectConverter().fromGeneric(tree, config);
  // Read back from the struct and not taken from `tree`, so both lists have passed through the
  // same conversion and differ only by the rescaling.
  const std::vector<VisitedLeaf> before = leavesOf(DataObjectConverter().toGeneric(config));
  config.rescaleLengthProperties(2);
  const std::vector<VisitedLeaf> after = leavesOf(DataObjectConverter().toGeneric(config));
  // The loop below pairs the two lists by index.
  ASSERT_EQ(after.size(), before.size());
  int lengths = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    const bool isLength = std::any_of(std::begin(kLengthKeys), std::end(kLengthKeys),
                                      [&](const char* k) { return before[i].path == k; });
    lengths += isLength;
    // Checks both directions: a listed key must be doubled, and every other leaf, including
    // angles, factors and counts, must be unchanged.
    EXPECT_EQ(after[i].value, isLength ? doubled(before[i].value) : before[i].value) << before[i].path;
  }
  // Equals the number of entries in kLengthKeys. A key there that matches no leaf would otherwise
  // pass unnoticed, and here it lowers the sum to 14.
  EXPECT_EQ(lengths, 15);
}

// The offset is the only length set on a model here; the frequency and the asset id must come
// through unchanged.
TEST_F(ScatterConfig, RescalingTheAssetTreeScalesEveryModelsOffset) {
  QuaselConfigData quasel;
  for (int i = 0; i < 3; ++i) {
    QuaselModelData& m = quasel.models.add();
    m.assetId = "asset" + std::to_string(i);
    // Different for each model, so that scaling just one of them, or one of them twice, shows: for
    // i = 2 the offset (3, -2.5, 1) becomes (6, -5, 2).
    m.positionOffset = Dir(float(i + 1), -2.5f, 0.5f * float(i));
    m.frequency = 0.25f * float(i + 1);
  }
  quasel.rescaleLengthProperties(2);
  ASSERT_EQ(quasel.models.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const QuaselModelData& m = quasel.models.items[size_t(i)];
    EXPECT_EQ(m.positionOffset, Dir(float(2 * (i + 1)), -5.0f, float(i))) << i;
    EXPECT_EQ(m.frequency, 0.25f * float(i + 1)) << i;
    EXPECT_EQ(m.assetId, "asset" + std::to_string(i)) << i;
  }
  // A new model has frequency 1 and no offset, and the rescaling of other models leaves these
  // defaults alone.
  const QuaselModelData fresh;
  EXPECT_EQ(fresh.frequency, 1.0f);
  EXPECT_EQ(fresh.positionOffset, Dir(0, 0, 0));
}

// The groups can be constructed directly from a tree and the path of the group in it. Both values
// set here differ from their defaults, so reading the defaults by mistake would show.
TEST_F(ScatterConfig, GroupsReadFromAGenericTreeTakeTheStoredValuesOverTheDefaults) {
  UserConfigData config;
  config.common.seed = 77;
  config.surfaceScattering.slopeLimitation.upToNormalAngleTo = 0.75f;
  GenericObject tree = DataObjectConverter().toGeneric(config);
  // A stored group may lack members: they keep their defaults.
  auto& common = std::get<DataObjects::ObjectBox>(*tree.find("common"));
  // `common` refers to the group inside `tree`, so this removes the member from the tree that is
  // read below.
  std::erase_if(common->members(), [](const GenericObject::Member& m) { return m.name == "iconSize"; });

  const CommonData read(tree, PropertyPath({"common"}));
  EXPECT_EQ(read.seed, 77);
  EXPECT_EQ(read.iconSize, 1.0f);
  // A path of two names goes down through the outer group; only the slope group is read.
  const SlopeLimitationData slope(tree, PropertyPath({"surfaceScattering", "slopeLimitation"}));
  EXPECT_EQ(slope.upToNormalAngleTo, 0.75f);
  // A path that leads nowhere and a path that ends at a leaf instead of a group both throw;
  // neither falls back to a group of defaults.
  EXPECT_THROW(CommonData(tree, PropertyPath({"nothing"})), InvalidObjectException);
  EXPECT_THROW(CommonData(tree, PropertyPath({"common", "seed"})), InvalidObjectException);
}

TEST_F(ScatterConfig, ContainerFeaturesLetStoredValuesConvertBetweenKinds) {
  ModelBinaryContainer container;
  // Without the features, a container gives a strict converter; this is the state that the next
  // call changes.
  EXPECT_EQ(DataObjectConverter::forContainer(container).policy(), DataObjectConverter::Policy::Strict);
  addUserConfigContainerFeatures(container);
  // A second converter is made after the features are added, because the policy is taken from the
  // container that it is made for.
  const DataObjectConverter converter = DataObjectConverter::forContainer(container);
  EXPECT_EQ(converter.policy(), DataObjectConverter::Policy::ConvertTypes);
  CommonData common;
  // The stored seed is the real number 5.0 while the member is an integer, so reading it needs the
  // converting policy; the converter is therefore passed in explicitly.
  DataObjects::readStoredForm(R"({"type": "Ostrel::Scatter::CommonData", "members": {"seed": 5.0}})", common,
                              converter);
  EXPECT_EQ(common.seed, 5);
}

}  // namespace
}  // namespace Ostrel::Scatter
