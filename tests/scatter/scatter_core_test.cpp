/*
 * Checks how a user configuration becomes the flat record a run works from, and how the engine
 * keeps results and per-instance overrides between calls. The first tests call free functions on
 * plain configuration structs and need no started engine. The later ones run on fixtures that
 * start the engine in SetUp and stop it in TearDown. Runs there place nothing, so whatever needs
 * instances pushes models and instances straight into the engine's tables through
 * ScatterCoreTestAccess. Overrides are keyed by a root instance's id, and a linked instance
 * reaches them through its root.
 */
#include "scatter/scatter_core.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "scatter/scatter_startup.h"
#include "scatter_core_test_access.h"

namespace Ostrel::Scatter {
namespace {

// The default rotation range is compared with exact equality, so this must be the same float that
// the default settings produce.
constexpr float kTwoPi = 6.2831855f;

TEST(ScatteringMode, SelectionAndSurfaceModeGiveTheMode) {
  // Only selection 66 looks at the surface mode: 26 gives random, 27 gives UV. Selections 67 and
  // 68 ignore it, which is why they accept even 28, a value that 66 rejects in the next test.
  const struct {
    int32_t selection, surface;
    ScatteringMode mode;
  } cases[] = {
      {66, 26, ScatteringMode::SurfaceRandom}, {66, 27, ScatteringMode::SurfaceUv},
      {67, 26, ScatteringMode::VolumeRandom},  {67, 27, ScatteringMode::VolumeRandom},
      {67, 28, ScatteringMode::VolumeRandom},  {68, 26, ScatteringMode::Spline},
      {68, 28, ScatteringMode::Spline},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getScatteringMode(ScatteringSelection(c.selection), SurfaceMode(c.surface)), c.mode)
        << c.selection << ", " << c.surface;
    // The same pair goes in through the configuration's own member function, so both routes must
    // agree.
    UserConfigData config;
    config.common.scatteringSelection = ScatteringSelection(c.selection);
    config.surfaceScattering.mode = SurfaceMode(c.surface);
    EXPECT_EQ(config.getScatteringMode(), c.mode) << c.selection << ", " << c.surface;
  }
}

TEST(ScatteringMode, AnUnknownPairStopsNamingItsSourceAndLine) {
  // The first pair fails on its surface mode, the other two on a selection outside 66 to 68.
  const std::pair<int32_t, int32_t> cases[] = {{66, 28}, {65, 26}, {0, 0}};
  for (const auto& [selection, surface] : cases) {
    try {
      getScatteringMode(ScatteringSelection(selection), SurfaceMode(surface));
      // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the remaining
      // pairs are still tried.
      ADD_FAILURE() << selection << ", " << surface << " gave a mode";
    } catch (const StopException& e) {
      // The source name and the number 1152 are literals carried by the exception and are compared
      // as such, so they must stay as they are when the throwing code is edited or moved.
      EXPECT_EQ(e.source(), "ScatterCore/ScatterCore");
      EXPECT_EQ(e.line(), 1152);
    }
  }
}

TEST(ScatterCoreFunctions, EdgeTrimmingNeedsASurfaceModeAndBothSwitches) {
  // The result is the AND of three conditions. One switch alone gives false in either position,
  // and the volume and spline selections give false even with both switches on.
  const struct {
    int32_t selection, surface;
    bool first, second, performed;
  } cases[] = {
      {66, 26, true, true, true},   {66, 27, true, true, true},    {66, 26, true, false, false},
      {66, 27, false, true, false}, {66, 26, false, false, false}, {67, 26, true, true, false},
      {68, 26, true, true, false},
  };
  for (const auto& c : cases) {
    UserConfigData config;
    config.common.scatteringSelection = ScatteringSelection(c.selection);
    config.surfaceScattering.mode = SurfaceMode(c.surface);
    DependentConfig dependent;
    dependent.edgeTrimming = c.first;
    dependent.edgeTrimmingEnabled = c.second;
    EXPECT_EQ(isEdgeTrimmingPerformed(config, dependent), c.performed)
        << c.selection << " " << c.surface << " " << c.first << c.second;
    // The cached record must hold the same answer as the function, since both are derived from the
    // same two inputs.
    EXPECT_EQ(makeCachedConfig(config, dependent).edgeTrimmingPerformed, c.performed);
  }
}

TEST(ScatterCoreFunctions, NarrowingKeepsTheLowThirtyTwoBits) {
  // Bit 32 and above are dropped: 0x180000001 leaves 0x80000001, and 0x100000000 leaves 0.
  const std::pair<uint64_t, uint32_t> cases[] = {
      {0x180000001ull, 0x80000001u}, {0, 0}, {0xffffffffull, 0xffffffffu}, {0x100000000ull, 0}, {42, 42}};
  for (const auto& [wide, bits] : cases) {
    const int32_t n = narrowToInt(wide);
    uint32_t got;
    // Copying the bytes compares the bit pattern itself, without a signed-to-unsigned conversion
    // in between.
    std::memcpy(&got, &n, sizeof got);
    EXPECT_EQ(got, bits) << std::hex << wide;
  }
  // Read as two's complement, 0x80000001 is -2147483648 + 1, so a wide value can come out
  // negative.
  EXPECT_EQ(narrowToInt(0x180000001ull), std::numeric_limits<int32_t>::min() + 1);
}

// One row of the table: configure edits a default configuration, and check looks at the record
// made from it. Both are plain function pointers, so the lambdas in the table cannot capture
// anything.
struct CachedCase {
  const char* name;
  void (*configure)(UserConfigData&);
  void (*check)(const CachedConfig&);
};

// Each row starts from a fresh UserConfigData, so an expected value that its configure step does
// not set is a default of the configuration.
const CachedCase kCachedCases[] = {
    {"near/far clipping widened by the extended view",
     [](UserConfigData& c) {
       c.common.cameraClipping.enabled = true;
       c.common.cameraClipping.extendView = 5;
       c.common.cameraClipping.nearFarClipping = NearFarClippingData();
       c.common.cameraClipping.nearFarClipping.enabled = true;
       c.common.cameraClipping.nearFarClipping.nearDistance = 3;
       c.common.cameraClipping.nearFarClipping.farDistance = 100;
     },
     [](const CachedConfig& c) {
       ASSERT_TRUE(c.cameraClipping);
       EXPECT_EQ(c.cameraClipping->extendView, 5.0f);
       EXPECT_TRUE(c.cameraClipping->hasNearFar);
       // The extension of 5 is taken off the near distance and added to the far one. 3 - 5 would
       // be -2, so near stops at 0, while far becomes 100 + 5 = 105.
       EXPECT_EQ(c.cameraClipping->near, 0.0f);
       EXPECT_EQ(c.cameraClipping->far, 105.0f);
     }},
    {"camera clipping without near/far",
     [](UserConfigData& c) {
       c.common.cameraClipping.enabled = true;
       // A near distance alone has no effect: the near/far group has its own enabled switch, which
       // stays off here although camera clipping as a whole is on.
       c.common.cameraClipping.nearFarClipping.nearDistance = 30;
     },
     [](const CachedConfig& c) {
       ASSERT_TRUE(c.cameraClipping);
       // 10 is the default extension, as this case does not set one.
       EXPECT_EQ(c.cameraClipping->extendView, 10.0f);
       EXPECT_FALSE(c.cameraClipping->hasNearFar);
     }},
    {"camera clipping off", [](UserConfigData&) {},
     [](const CachedConfig& c) { EXPECT_FALSE(c.cameraClipping); }},
    {"UV lock takes the u values",
     [](UserConfigData& c) {
       c.surfaceScattering.mode = SurfaceMode::Uv;
       c.surfaceScattering.uvScattering.spacing.u = 2;
       c.surfaceScattering.uvScattering.spacing.v = 7;
       c.surfaceScattering.uvScattering.jitter.u = 0.25f;
       c.surfaceScattering.uvScattering.jitter.v = 1.5f;
       c.surfaceScattering.uvScattering.mapChannel = 4;
     },
     [](const CachedConfig& c) {
       ASSERT_TRUE(c.uvScattering);
       // With the lock on, which is the default, u is copied over v. The v values 7 and 1.5 are
       // set only to show that they are ignored.
       EXPECT_EQ(c.uvScattering->spacing, Vector2(2, 2));
       EXPECT_EQ(c.uvScattering->jitter, Vector2(0.25f, 0.25f));
       // The offset and the pattern number are untouched defaults passed through.
       EXPECT_EQ(c.uvScattering->offset, Vector2(0.5f, 0.5f));
       EXPECT_EQ(c.uvScattering->channel, 4);
       EXPECT_EQ(c.uvScattering->pattern, 5);
       // A UV grid gets its number of instances from the spacing, so neither a count nor a density
       // is present.
       EXPECT_FALSE(c.countOrDensity);
     }},
    {"UV grid unlocked, planar mapping on channel 0",
     [](UserConfigData& c) {
       c.surfaceScattering.mode = SurfaceMode::Uv;
       c.surfaceScattering.uvScattering.uvLock = false;
       c.surfaceScattering.uvScattering.planarMapping = true;
       c.surfaceScattering.uvScattering.mapChannel = 4;
       c.surfaceScattering.uvScattering.spacing.u = 2;
       c.surfaceScattering.uvScattering.spacing.v = 7;
     },
     [](const CachedConfig& c) {
       ASSERT_TRUE(c.uvScattering);
       EXPECT_EQ(c.uvScattering->spacing, Vector2(2, 7));
       // Planar mapping wins over the configured map channel 4.
       EXPECT_EQ(c.uvScattering->channel, 0);
     }},
    {"surface density per square unit",
     [](UserConfigData& c) {
       c.surfaceScattering.randomScattering.useDensity = true;
       c.surfaceScattering.randomScattering.instanceCount = 500;
       c.surfaceScattering.randomScattering.edgeSize = 4;
     },
     [](const CachedConfig& c) {
       ASSERT_TRUE(c.countOrDensity);
       // The variant's type carries the meaning: a float is a density and an int32_t is a plain
       // count. Checking the type first keeps std::get from throwing on the other alternative.
       ASSERT_TRUE(std::holds_alternative<float>(*c.countOrDensity));
       // The instance count applies to a square with the given edge: 500 / (4 * 4) = 31.25 per
       // square unit.
       EXPECT_FLOAT_EQ(std::get<float>(*c.countOrDensity), 500.0f / 16.0f);
     }},
    {"volume density per cubic unit",
     [](UserConfigData& c) {
       c.common.scatteringSelection = ScatteringSelection::Volume;
       c.volumeRandomScattering.useDensity = true;
       c.volumeRandomScattering.instanceCount = 500;
       c.volumeRandomScattering.edgeSize = 4;
     },
     [](const CachedConfig& c) {
       ASSERT_TRUE(c.countOrDensity);
       ASSERT_TRUE(std::holds_alternative<float>(*c.countOrDensity));
       // For a volume the edge is cubed: 500 / (4 * 4 * 4) = 7.8125 per cubic unit.
       EXPECT_FLOAT_EQ(std::get<float>(*c.countOrDensity), 500.0f / 64.0f);
       // Slope and altitude limits belong to surface modes, so they are disengaged here and not
       // merely switched off.
       EXPECT_FALSE(c.slopeLimitation);
       EXPECT_FALSE(c.altitudeLimitation);
     }},
    {"a tiny edge divides by 1e-6 at most",
     [](UserConfigData& c) {
       c.surfaceScattering.randomScattering.useDensity = true;
       c.surfaceScattering.randomScattering.instanceCount = 3;
       c.surfaceScattering.randomScattering.edgeSize = 0.0001f;
     },
     [](const CachedConfig& c) {
       ASSERT_TRUE(c.countOrDensity);
       // The edge squared is 1e-8, below the smallest divisor of 1e-6. The divisor is held at
       // 1e-6, giving 3 million, so an edge near zero cannot drive the density to infinity.
       EXPECT_FLOAT_EQ(std::get<float>(*c.countOrDensity), 3.0f / 1e-6f);
     }},
    {"a count without density",
     [](UserConfigData& c) { c.surfaceScattering.randomScattering.instanceCount = 321; },
     [](const CachedConfig& c) {
       ASSERT_TRUE(c.countOrDensity);
       // Without useDensity the instance count passes through unchanged as an integer.
       ASSERT_TRUE(std::holds_alternative<int32_t>(*c.countOrDensity));
       EXPECT_EQ(std::get<int32_t>(*c.countOrDensity), 321);
       EXPECT_EQ(c.mode, ScatteringMode::SurfaceRandom);
       EXPECT_FALSE(c.spline);
       EXPECT_FALSE(c.uvScattering);
     }},
    {"slope angles in either order",
     [](UserConfigData& c) {
       c.surfaceScattering.slopeLimitation.upToNormalAngleFrom = 60 * 3.14159265f / 180;
       c.surfaceScattering.slopeLimitation.upToNormalAngleTo = 10 * 3.14159265f / 180;
       c.surfaceScattering.slopeLimitation.enabled = true;
     },
     [](const CachedConfig& c) {
       ASSERT_TRUE(c.slopeLimitation);
       // The cosine falls as the angle grows, so the larger angle gives the lower bound: 60
       // degrees gives 0.5 and 10 degrees about 0.985. The bounds are sorted whichever way round
       // the angles are entered.
       EXPECT_FLOAT_EQ(c.slopeLimitation->lowerCosine, std::cos(60 * 3.14159265f / 180));
       EXPECT_FLOAT_EQ(c.slopeLimitation->upperCosine, std::cos(10 * 3.14159265f / 180));
       EXPECT_TRUE(c.slopeLimitation->enabled);
     }},
    {"altitude range in either order",
     [](UserConfigData& c) {
       c.surfaceScattering.altitudeLimitation.from = 9;
       c.surfaceScattering.altitudeLimitation.to = -2;
       c.surfaceScattering.altitudeLimitation.limitMode = AltitudeLimitMode::PositionIndependent;
     },
     [](const CachedConfig& c) {
       ASSERT_TRUE(c.altitudeLimitation);
       EXPECT_EQ(c.altitudeLimitation->lower, -2.0f);
       EXPECT_EQ(c.altitudeLimitation->upper, 9.0f);
       // The mode is stored as a plain integer, and PositionIndependent is 0.
       EXPECT_EQ(c.altitudeLimitation->limitMode, 0);
       // The group is present because this is a surface mode, while its switch stays off. Code
       // that reads it has to look at both.
       EXPECT_FALSE(c.altitudeLimitation->enabled);
     }},
    {"spline scattering",
     [](UserConfigData& c) {
       c.common.scatteringSelection = ScatteringSelection::Spline;
       c.splineScattering.spacing = 3;
       c.splineScattering.jitter = 0.5f;
     },
     [](const CachedConfig& c) {
       ASSERT_TRUE(c.spline);
       EXPECT_EQ(c.spline->spacing, 3.0f);
       EXPECT_EQ(c.spline->jitter, 0.5f);
       // The default follow amount, not set by this case.
       EXPECT_EQ(c.spline->followAmount, 1.0f);
       EXPECT_FALSE(c.countOrDensity);
       EXPECT_FALSE(c.slopeLimitation);
     }},
    {"collision strictness only with avoidance",
     [](UserConfigData& c) {
       c.common.collisionDetection.avoidCollisions = true;
       c.common.collisionDetection.strictness = 2.5f;
       c.common.seed = 9;
       c.common.instanceCountLimit = 77;
     },
     [](const CachedConfig& c) {
       EXPECT_TRUE(c.avoidCollisions);
       EXPECT_EQ(c.collisionStrictness, 2.5f);
       EXPECT_EQ(c.seed, 9);
       EXPECT_EQ(c.instanceCountLimit, 77);
     }},
};

TEST(CachedConfig, TheRunsSettingsFollowTheConfiguration) {
  // A failed ASSERT inside a check returns only from that lambda, so the rows after it still run,
  // and the trace names the row that failed.
  for (const CachedCase& c : kCachedCases) {
    SCOPED_TRACE(c.name);
    UserConfigData config;
    c.configure(config);
    c.check(makeCachedConfig(config, DependentConfig()));
  }
}

TEST(CachedConfig, TransformSettingsArePrecomputed) {
  const SharedPtr<TransformsCachedConfig> defaults = getTransformsCachedConfig(TransformsData());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->rotation.from, Float4(0, 0, 0, 0));
  // Ranges are stored as to minus from. By default only z turns, through a full circle.
  EXPECT_EQ(defaults->rotation.range, Float4(0, 0, kTwoPi, 0));
  EXPECT_EQ(defaults->scale.from, Float4(1, 1, 1, 0));
  EXPECT_EQ(defaults->scale.range, Float4(0, 0, 0, 0));
  for (const auto* t : {&defaults->translation, &defaults->rotation, &defaults->scale}) {
    // Axis switches become words with all bits set for on and zero for off, in the form a bitwise
    // select needs.
    EXPECT_EQ(t->stepAxes, (StaticArray<uint32_t, 3>{~0u, ~0u, ~0u}));
    EXPECT_EQ(t->mapAxes, (StaticArray<uint32_t, 3>{~0u, ~0u, ~0u}));
  }
  EXPECT_TRUE(defaults->uniformScale);
  EXPECT_FALSE(defaults->lookAt.active);

  TransformsData t;
  t.translation.from = Dir(10, 0, 0);
  t.translation.to = Dir(0, 0, 5);
  t.translation.stepAxes.y = false;
  t.translation.mapMode = TransformMapMode::Legacy;
  t.rotation.normalAlignment = -0.5f;
  const SharedPtr<TransformsCachedConfig> c = getTransformsCachedConfig(t);
  // The range keeps its sign: 0 - 10 gives -10 on x, so a from above its to needs no reordering.
  EXPECT_EQ(c->translation.range, Float4(-10, 0, 5, 0));
  EXPECT_EQ(c->translation.stepAxes, (StaticArray<uint32_t, 3>{~0u, 0u, ~0u}));
  // The map mode is stored as its integer value, 2 for Legacy.
  EXPECT_EQ(c->translation.mapMode, 2);
  EXPECT_EQ(c->normalAlignment, -0.5f);
}

TEST(CachedConfig, TheLookAtIsActiveOnlyWithAnOrientationAndAFocus) {
  // Being active takes the switch, an orientation long enough to have a direction and, for
  // FreeVector only, a focus that is not zero. With BoundVector the focus is a point, so the
  // origin is a valid target. An orientation with components of 1e-7 counts as none, while a focus
  // direction of length 2e-6 is still enough.
  const struct {
    const char* name;
    bool enabled;
    Dir orientation, focus;
    LookAtDirectionType type;
    bool active;
    // The orientation with z dropped and scaled to length 1: (3, 4, 12) gives (3, 4) / 5 = (0.6,
    // 0.8). A vertical orientation has nothing left in the plane and keeps its z direction as +1
    // or -1. It is filled in even when the look-at is off.
    Float4 horizontalAxis;
  } cases[] = {
      {"default axis", true, Dir(1, 0, 0), Dir(0, 0, 0), LookAtDirectionType::BoundVector, true,
       Float4(1, 0, 0, 0)},
      {"off", false, Dir(1, 0, 0), Dir(5, 5, 5), LookAtDirectionType::BoundVector, false, Float4(1, 0, 0, 0)},
      {"tilted axis", true, Dir(3, 4, 12), Dir(0, 0, 0), LookAtDirectionType::BoundVector, true,
       Float4(0.6f, 0.8f, 0, 0)},
      {"straight up", true, Dir(0, 1e-7f, 2), Dir(0, 0, 0), LookAtDirectionType::BoundVector, true,
       Float4(0, 0, 1, 0)},
      {"straight down", true, Dir(0, 0, -2), Dir(0, 0, 0), LookAtDirectionType::BoundVector, true,
       Float4(0, 0, -1, 0)},
      {"no axis", true, Dir(1e-7f, 0, -1e-7f), Dir(1, 0, 0), LookAtDirectionType::BoundVector, false,
       Float4(0, 0, 0, 0)},
      {"direction without focus", true, Dir(1, 0, 0), Dir(0, 0, 0), LookAtDirectionType::FreeVector, false,
       Float4(1, 0, 0, 0)},
      {"direction", true, Dir(1, 0, 0), Dir(0, 2e-6f, 0), LookAtDirectionType::FreeVector, true,
       Float4(1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransformsData t;
    t.rotation.lookAt.enabled = c.enabled;
    t.rotation.lookAt.orientation = c.orientation;
    t.rotation.lookAt.focusDirection = c.focus;
    t.rotation.lookAt.directionType = c.type;
    const LookAtCachedConfig look = getTransformsCachedConfig(t)->lookAt;
    EXPECT_EQ(look.active, c.active);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(look.horizontalAxis[k], c.horizontalAxis[k], 1e-6f) << k;
    // The focus is stored exactly as given, without normalizing, whether the look-at is active or
    // not.
    EXPECT_EQ(look.focus, Float4(c.focus.x, c.focus.y, c.focus.z, 0));
    EXPECT_EQ(look.directionType, int32_t(c.type));
  }
}

// Engines made while the engine is started.
class ScatterEngine : public ::testing::Test {
 protected:
  void SetUp() override { startup(); }
  void TearDown() override { shutdown(); }

  // Builds the input for one run. The dependent configuration is engaged only when a rest pose
  // time is given, so a call without one also covers input that has no dependent configuration at
  // all.
  static InputData input(void (*configure)(UserConfigData&), Optional<int32_t> restPose = {}) {
    InputData in;
    configure(in.config);
    if (restPose) in.dependentConfig.emplace().restPoseTime = restPose;
    return in;
  }
};

TEST_F(ScatterEngine, ARunThatPlacesNothingReportsNoInstances) {
  ScatterCore core;
  EXPECT_FALSE(core.getRestPoseTime());
  // The empty second argument means that there is no callback to ask whether the run may go on.
  core.generate(input([](UserConfigData&) {}), {});
  EXPECT_EQ(core.getInstanceCount(), 0);
  EXPECT_EQ(core.getRootInstanceCount(), 0);
  EXPECT_EQ(core.getModelCount(), 0);
  EXPECT_FALSE(core.getRestPoseTime());
  // With no targets and no instances, index 0 is already out of range. These queries must answer
  // null, empty or false instead of reading a table.
  EXPECT_EQ(core.getTargetCount(), 0);
  EXPECT_EQ(core.getTargetDiffuseMap(0), nullptr);
  EXPECT_FALSE(core.getInstanceSurfaceLocation(0));
  EXPECT_FALSE(core.isInstanceTriangleVisible(0, 0));
  EXPECT_FALSE(core.isWholeInstanceVisible(0));

  // This run places nothing either, but its rest pose time shows that the run finished and its
  // input was taken over.
  core.generate(input([](UserConfigData&) {}, 12), {});
  EXPECT_EQ(core.getInstanceCount(), 0);
  ASSERT_TRUE(core.getRestPoseTime());
  EXPECT_EQ(*core.getRestPoseTime(), 12);
}

TEST_F(ScatterEngine, ARunThatMayNotGoOnOrFindsTheEngineStoppedKeepsThePreviousResults) {
  SharedPtr<IScatterCore> core = createScatterCore();
  ASSERT_TRUE(core);
  core->generate(input([](UserConfigData&) {}, 12), [] { return true; });
  // The callback refuses, so the time 5 must not replace the 12 of the finished run.
  core->generate(input([](UserConfigData&) {}, 5), [] { return false; });
  EXPECT_EQ(*core->getRestPoseTime(), 12);
  // Stopping the engine leaves this object and its results alive. The run that follows does
  // nothing and does not throw.
  shutdown();
  core->generate(input([](UserConfigData&) {}, 5), {});
  EXPECT_EQ(*core->getRestPoseTime(), 12);
  // Started again so that the object can run once more, and so that the shutdown in TearDown has a
  // matching startup.
  startup();
  core->generate(input([](UserConfigData&) {}), {});
  // A finished run without a dependent configuration clears the old time, so the 12 does not
  // linger.
  EXPECT_FALSE(core->getRestPoseTime());
}

TEST_F(ScatterEngine, AGroupTheNextModeLeavesOutIsDisengaged) {
  ScatterCore core;
  // Before the first run, the record of the defaults: surface random.
  EXPECT_EQ(core.getCachedConfig().mode, ScatteringMode::SurfaceRandom);
  EXPECT_TRUE(core.getCachedConfig().slopeLimitation);

  core.generate(input([](UserConfigData& c) {
                  c.surfaceScattering.mode = SurfaceMode::Uv;
                  c.common.cameraClipping.enabled = true;
                }),
                {});
  EXPECT_TRUE(core.getCachedConfig().uvScattering);
  EXPECT_TRUE(core.getCachedConfig().slopeLimitation);
  EXPECT_TRUE(core.getCachedConfig().altitudeLimitation);
  EXPECT_TRUE(core.getCachedConfig().cameraClipping);

  // This configuration is built from the defaults again and carries nothing over from the UV run.
  core.generate(input([](UserConfigData& c) { c.common.scatteringSelection = ScatteringSelection::Spline; }),
                {});
  const CachedConfig& after = core.getCachedConfig();
  EXPECT_EQ(after.mode, ScatteringMode::Spline);
  EXPECT_TRUE(after.spline);
  EXPECT_FALSE(after.uvScattering);
  EXPECT_FALSE(after.slopeLimitation);
  EXPECT_FALSE(after.altitudeLimitation);
  EXPECT_FALSE(after.countOrDensity);
  // Camera clipping goes away because the new configuration leaves it off, not because of the
  // mode.
  EXPECT_FALSE(after.cameraClipping);
}

// A translation with a uniform scale on the diagonal. The scale does not touch the translation
// column, so x, y and z are the final offset.
AffineTm moved(float x, float y, float z, float scale = 1) {
  AffineTm tm = AffineTm::translation(Dir(x, y, z));
  tm.m[0][0] = tm.m[1][1] = tm.m[2][2] = scale;
  return tm;
}

TEST_F(ScatterEngine, OverridesAreInsertedReplacedAndRemovedInUnsignedIdOrder) {
  ScatterCore core;
  // The highest bit set. As a signed number such an id would be negative and sort before 0,
  // whereas the expected order puts it last.
  const uint64_t top = 0x8000000000000000ull;
  // The steps build on one another in a single engine, so their order matters. Removing an id that
  // is not there, such as 4 or the second removal of top, must change nothing.
  const struct {
    uint64_t id;
    bool set;
    float x;
    // The whole map after the step. The x translation tells which override is stored, so replacing
    // id 5 shows as 1 turning into 4.
    std::vector<std::pair<uint64_t, float>> after;
  } steps[] = {
      {5, true, 1, {{5, 1}}},
      {3, true, 2, {{3, 2}, {5, 1}}},
      {9, true, 3, {{3, 2}, {5, 1}, {9, 3}}},
      {5, true, 4, {{3, 2}, {5, 4}, {9, 3}}},
      {4, false, 0, {{3, 2}, {5, 4}, {9, 3}}},
      {top | 3, true, 5, {{3, 2}, {5, 4}, {9, 3}, {top | 3, 5}}},
      {top, true, 6, {{3, 2}, {5, 4}, {9, 3}, {top, 6}, {top | 3, 5}}},
      {0, true, 7, {{0, 7}, {3, 2}, {5, 4}, {9, 3}, {top, 6}, {top | 3, 5}}},
      {3, false, 0, {{0, 7}, {5, 4}, {9, 3}, {top, 6}, {top | 3, 5}}},
      {top, false, 0, {{0, 7}, {5, 4}, {9, 3}, {top | 3, 5}}},
      {top, false, 0, {{0, 7}, {5, 4}, {9, 3}, {top | 3, 5}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << std::hex << step.id << (step.set ? " set" : " removed"));
    const AffineTm tm = moved(step.x, 0, 0);
    // An empty Optional removes the override. The full one holds a reference, so tm is a named
    // local that outlives the call.
    core.setInstanceOverride(step.id, step.set ? Optional<const AffineTm&>(tm) : Optional<const AffineTm&>());
    const auto map = ScatterCoreTestAccess::overrides(core);
    // Fatal, because the loop below indexes the expected list by the map's size.
    ASSERT_EQ(map.size(), step.after.size());
    for (size_t k = 0; k < map.size(); ++k) {
      EXPECT_EQ(map[k].first, step.after[k].first) << k;
      EXPECT_EQ(map[k].second, moved(step.after[k].second, 0, 0)) << k;
    }
  }
}

// An engine with a root model, a model linked to it, and by hand: root
// instance 0 (id 100), its linked instance 1, and root instance 2 (id 200).
class ScatterEngineInstances : public ScatterEngine {
 protected:
  void SetUp() override {
    ScatterEngine::SetUp();
    // The engine object is made here, after startup, and not as a plain member, which would be
    // constructed before SetUp runs.
    m_core.emplace();
    using Access = ScatterCoreTestAccess;
    Access::addModel(*m_core, ModelData());
    ModelData linked;
    // Index 0 is the root model added just above, so the order of the two addModel calls matters.
    linked.parent = 0;
    Access::addModel(*m_core, linked, m_relative, 0);
    TransformsData t;
    t.translation.to = Dir(4, 4, 4);
    t.scale.to = Dir(3, 3, 3);
    m_transforms = *getTransformsCachedConfig(t);
    // These settings differ from the defaults, so that tests can tell the engine's own settings
    // from those a caller passes in.
    Access::cachedConfig(*m_core).transforms = m_transforms;
    // A root of -1 marks a root instance; otherwise it is the index of the root in the same table.
    // The random numbers are fixed, so the translation range of 0 to 4 gives (1, 2, 3).
    const auto instance = [](uint64_t id, int32_t model, int32_t root, float x) {
      InstanceData i;
      i.id = id;
      i.modelIndex = model;
      i.root = root;
      i.position = Pos(x, 0, 0);
      i.normal = Float4(0, 0, 1, 0);
      i.tangent = Float4(1, 0, 0, 0);
      i.rotationRandom = i.scaleRandom = i.translationRandom = Float4(0.25f, 0.5f, 0.75f, 0);
      return i;
    };
    Access::instances(*m_core).push_back(instance(100, 0, -1, 1));
    Access::instances(*m_core).push_back(instance(101, 1, 0, 1));
    Access::instances(*m_core).push_back(instance(200, 0, -1, 2));
  }
  void TearDown() override {
    // Destroyed while the engine is still started, the reverse of the order in SetUp.
    m_core.reset();
    ScatterEngine::TearDown();
  }
  AffineTm computed(int32_t index, const TransformsCachedConfig& transforms) {
    return m_core->computeTransform(ScatterCoreTestAccess::instances(*m_core)[size_t(index)], transforms);
  }

  std::optional<ScatterCore> m_core;
  // The linked model sits 2 above its root at half its size, and the same transform is given to
  // its link record in SetUp.
  const AffineTm m_relative = moved(0, 0, 2, 0.5f);
  TransformsCachedConfig m_transforms;
};

TEST_F(ScatterEngineInstances, AnOverriddenInstanceAnswersItsRootsOverride) {
  const AffineTm override = moved(7, 8, 9, 2);
  m_core->setInstanceOverride(100, override);
  // The caller's settings, not the engine's own.
  const TransformsCachedConfig callers = *getTransformsCachedConfig(TransformsData());
  // Instance 1 has no override under its own id 101, yet it counts as overridden because its root
  // does. Its transform is the root's override times the link: the height becomes 9 + 2 * 2 = 13
  // and the scale 2 * 0.5 = 1.
  const struct {
    int32_t index;
    uint64_t id;
    int32_t model;
    bool overridden;
    AffineTm transform;
  } cases[] = {
      {0, 100, 0, true, override},
      {1, 101, 1, true, override * m_relative},
      {2, 200, 0, false, computed(2, callers)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const InstanceInfo info = m_core->getInstance(c.index, callers);
    EXPECT_EQ(info.id, c.id);
    EXPECT_EQ(info.modelIndex, c.model);
    EXPECT_EQ(info.overridden, c.overridden);
    EXPECT_EQ(info.transform, c.transform);
  }
  // Guards the case of instance 2: if both settings gave the same transform, it could not show
  // which of them was used.
  EXPECT_NE(computed(2, callers), computed(2, m_transforms));
}

TEST_F(ScatterEngineInstances, TheOverrideToStoreMovesTheCurrentTransformByTheDelta) {
  const AffineTm override = moved(7, 8, 9, 2);
  m_core->setInstanceOverride(100, override);
  const AffineTm delta = moved(0, 1, 0);
  const struct {
    int32_t index;
    AffineTm current;
  } cases[] = {
      {0, override},
      // A linked instance gives its root's transform.
      {1, override},
      // Without an override, what the engine's own settings give.
      {2, computed(2, m_transforms)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // An identity delta must give back the current transform.
    const AffineTm same = m_core->calculateOverrideTransform(c.index, AffineTm());
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(same.m[i][j], c.current.m[i][j], 1e-6f) << i << "," << j;
    const AffineTm shifted = m_core->calculateOverrideTransform(c.index, delta);
    // The delta acts after the current transform, in the outer space. Applied before it, the
    // override's scale of 2 would turn the step of 1 into 2.
    EXPECT_NEAR(shifted.m[1][3], c.current.m[1][3] + 1, 1e-5f);
    EXPECT_NEAR(shifted.m[0][3], c.current.m[0][3], 1e-5f);
  }
  // Stored for the root, it moves the root and its linked instance together.
  m_core->setInstanceOverride(100, m_core->calculateOverrideTransform(1, delta));
  EXPECT_EQ(m_core->getInstance(0, m_transforms).transform, delta * override);
  const AffineTm linked = m_core->getInstance(1, m_transforms).transform,
                 wanted = delta * override * m_relative;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(linked.m[i][j], wanted.m[i][j], 1e-5f) << i << "," << j;
}

TEST_F(ScatterEngineInstances, OverridesSurviveRunsUntilTheyAreCleared) {
  m_core->setInstanceOverride(100, moved(1, 0, 0));
  // No instance has the id 7. An override is kept all the same, since a later run may produce that
  // id.
  m_core->setInstanceOverride(7, moved(2, 0, 0));
  // Clearing drops the instances but not the overrides, and neither does the run that follows.
  m_core->clear();
  EXPECT_EQ(m_core->getInstanceCount(), 0);
  m_core->generate(input([](UserConfigData&) {}), {});
  EXPECT_EQ(ScatterCoreTestAccess::overrides(*m_core).size(), 2u);
  const size_t capacity = ScatterCoreTestAccess::overrideCapacity(*m_core);
  m_core->clearInstanceOverrides();
  EXPECT_TRUE(ScatterCoreTestAccess::overrides(*m_core).empty());
  // Clearing the overrides empties the map but keeps its storage for reuse.
  EXPECT_EQ(ScatterCoreTestAccess::overrideCapacity(*m_core), capacity);
}

}  // namespace
}  // namespace Ostrel::Scatter
