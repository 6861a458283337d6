/*
 * Runs the whole core over a raised floor with one filter set up per row, and judges by the
 * surviving positions and the count whether that filter took part. Filters that are switched off,
 * or that lack the camera they depend on, must leave all 2,000 instances in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "../flat_triangle.h"
#include "filter_fixture.h"
#include "scatter/scatter_core.h"

namespace Ostrel::Scatter {
namespace {

using namespace TestSupport;

// A random run of 2,000 instances over a 10 x 10 floor at height 1.
InputData floorRun() {
  InputData in;
  in.config.common.instanceCountLimit = 100000;
  in.config.surfaceScattering.randomScattering.instanceCount = 2000;
  in.models.push_back(makeShared<ModelData>());
  auto target = makeShared<DistributionObjectInput>();
  // The triangles lie at z = 0 in object space; this lifts them to world height 1, above the
  // altitude band that ends at 0.9 and level with the camera.
  target->transform = AffineTm::translation(Dir(0, 0, 1));
  target->triangles.push_back(flatTriangle(Pos(0, 0, 0), Pos(10, 0, 0), Pos(10, 10, 0)));
  target->triangles.push_back(flatTriangle(Pos(0, 0, 0), Pos(10, 10, 0), Pos(0, 10, 0)));
  in.distributionObjects.push_back(target);
  return in;
}

// A camera at the floor's corner: near/far clipping keeps what lies within
// 5 (+ the margin 1) of it.
void describeCamera(InputData& in) {
  // The limit of 5 + 1 = 6 is the radius the table tests. The floor's far corner is about 14.1
  // away, so some instances must go.
  CameraClippingData& clipping = in.config.common.cameraClipping;
  clipping.enabled = true;
  clipping.extendView = 1;
  clipping.nearFarClipping.enabled = true;
  clipping.nearFarClipping.nearDistance = 0;
  clipping.nearFarClipping.farDistance = 5;
  DependentConfig& dependent = in.dependentConfig.emplace();
  dependent.cameraClipping.position = Pos(0, 0, 1);
  dependent.cameraClipping.direction = Dir(1, 0, 0);
  dependent.cameraClipping.shape = 3;
  dependent.hasCamera = true;
}

TEST(RunFilterPasses, TheFirstPassAppliesTheEngagedFilters) {
  const EngineStarted started;
  const struct {
    const char* name;
    std::function<void(InputData&)> setUp;
    // Whether an instance standing at p may survive; all of them do when
    // the filter is not made.
    std::function<bool(const Pos&)> survives;
    bool someRemoved;
  } cases[] = {
      {"no filter", [](InputData&) {}, [](const Pos&) { return true; }, false},
      {"a slope range the floor misses",
       [](InputData& in) {
         in.config.surfaceScattering.slopeLimitation.enabled = true;
         in.config.surfaceScattering.slopeLimitation.upMode = CoordSpace::World;
         // In radians. The flat floor's normal makes an angle of 0 with world up, which is outside
         // 0.5 to 1, so no instance may stay.
         in.config.surfaceScattering.slopeLimitation.upToNormalAngleFrom = 0.5f;
         in.config.surfaceScattering.slopeLimitation.upToNormalAngleTo = 1.0f;
       },
       [](const Pos&) { return false; }, true},
      {"a slope range switched off",
       [](InputData& in) {
         in.config.surfaceScattering.slopeLimitation.upToNormalAngleFrom = 0.5f;
         in.config.surfaceScattering.slopeLimitation.upToNormalAngleTo = 1.0f;
       },
       [](const Pos&) { return true; }, false},
      {"an altitude band below the floor",
       [](InputData& in) {
         in.config.surfaceScattering.altitudeLimitation.enabled = true;
         in.config.surfaceScattering.altitudeLimitation.limitMode = AltitudeLimitMode::World;
         in.config.surfaceScattering.altitudeLimitation.to = 0.9f;
       },
       [](const Pos&) { return false; }, true},
      {"a described camera", describeCamera, [](const Pos& p) { return length(p - Pos(0, 0, 1)) <= 6; },
       true},
      {"camera clipping without a described camera",
       [](InputData& in) {
         describeCamera(in);
         // Must follow describeCamera, which creates the dependent config and sets this flag.
         in.dependentConfig->hasCamera = false;
       },
       [](const Pos&) { return true; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScatterCore core;
    InputData in = floorRun();
    c.setUp(in);
    core.generate(std::move(in), {});
    expectEveryInstanceSurvives(core, c.survives);
    EXPECT_EQ(core.getInstanceCount() < 2000, c.someRemoved) << core.getInstanceCount();
    // Where the rule allows a point near the corner, about 0.7 from the camera, an empty result
    // would be wrong too. Rows that allow no point skip this.
    if (c.someRemoved && c.survives(Pos(0.5f, 0.5f, 1))) EXPECT_GT(core.getInstanceCount(), 0);
  }
}

}  // namespace
}  // namespace Ostrel::Scatter
