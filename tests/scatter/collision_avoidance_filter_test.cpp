/*
 * Drives the collision step at three levels: single boxes put into a CollisionAvoidanceFilter,
 * whole lists passed through applyCollisionAvoidance, and complete ScatterCore runs. The expected
 * result is the greedy one: instances are taken in order, and a tested one stays only if its box
 * meets no box recorded before it. Small cases state the surviving indices by hand, while large
 * ones take them from keptByPairs and hold the tree and the run against that loop. Since the step
 * compacts its lists, an instance's index before the step is recovered from its id.
 */
#include "scatter/collision_avoidance_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "scatter/scatter_core.h"
#include "scatter_core_test_access.h"
#include "scatter_test_targets.h"
#include "collision_test_support.h"
#include "spline_test_support.h"

namespace Ostrel::Scatter {
namespace {

using Access = ScatterCoreTestAccess;
using namespace TestSupport;

// Point i lies at from + i * step, so neighbours are exactly one step apart; n = 0 gives an empty
// row.
std::vector<Pos> row(int n, const Pos& from, const Dir& step) {
  std::vector<Pos> out;
  for (int i = 0; i < n; ++i) out.push_back(from + Pos(step) * float(i));
  return out;
}

TEST(CollisionAvoidance, EarlierInstancesWinAndBoxesWithoutExtentNeverStay) {
  const Dir diagonal = normalize(Dir(1, 1, 1)), across = normalize(Dir(1, -1, 0));
  struct Case {
    const char* name;
    Pos half;  // of the model's box; negative: an empty box
    float strictness;
    std::vector<Pos> at;
    // Indices into `at`, in ascending order, because compaction preserves the order of the
    // survivors.
    std::vector<size_t> kept;
    std::set<size_t> exempt = {};
    // Left unset, the half extents are not checked.
    Optional<Dir> firstHalf = {};  // of the first instance's box
    Dir tangent = Dir(1, 0, 0), normal = Dir(0, 0, 1);
    int leavesBeforeLast = 0;  // 0: unchecked
    // Only read when leavesBeforeLast is non-zero.
    bool splitByLast = false;
  };
  // With half extents 1 and a spacing of 1.5, the second box meets the first (1.5 < 2), but the
  // third is 3 away and stays. Strictness 2 adds 1 to every half extent, so the thin axis reaches
  // 1.1 + 1.1 = 2.2 and spans the gap of 2.15. Strictness 0.5 multiplies instead: 0.5 + 0.5 is
  // less than 1.05, so both stay.
  const Case cases[] = {
      {"two at one place", {1, 1, 1}, 1, {{0, 0, 0}, {0, 0, 0}}, {0}},
      {"three in a row: the removed second does not block the third", {1, 1, 1}, 1,
       row(3, {0, 0, 0}, {1.5f, 0, 0}), {0, 2}},
      {"a model without extent", {0, 0, 0}, 1, row(3, {0, 0, 0}, {10, 0, 0}), {}},
      {"a model of half extents 1e-4", {1e-4f, 1e-4f, 1e-4f}, 1, row(3, {0, 0, 0}, {10, 0, 0}), {}},
      {"a model with an empty box", {-1, -1, -1}, 1, row(3, {0, 0, 0}, {10, 0, 0}), {}},
      {"strictness 2 grows the thin axis by the same amount", {1, 1, 0.1f}, 2, row(2, {0, 0, 0}, {0, 0, 2.15f}),
       {0}, {}, Dir(2, 2, 1.1f)},
      {"strictness 1 leaves the thin axis thin", {1, 1, 0.1f}, 1, row(2, {0, 0, 0}, {0, 0, 2.15f}), {0, 1}, {},
       Dir(1, 1, 0.1f)},
      {"strictness 0.5 shrinks in proportion", {1, 1, 0.1f}, 0.5f, row(2, {0, 0, 0}, {1.05f, 0, 0}), {0, 1}, {},
       Dir(0.5f, 0.5f, 0.05f)},
      {"an exempt first instance is neither tested nor recorded", {1, 1, 1}, 1, row(3, {0, 0, 0}, {}),
       {0, 1}, {0}},
      {"an exempt instance after an accepted one", {1, 1, 1}, 1, row(3, {0, 0, 0}, {}), {0, 1}, {1}},
      {"11 boxes far apart split the root leaf", {0.5f, 0.5f, 0.5f}, 1, row(11, {0, 0, 0}, {100, 0, 0}),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, {}, Dir(1, 0, 0), Dir(0, 0, 1), 1, true},
      // Parallel rods across the diagonal: every subset has almost the
      // bounds of the whole, so only the size forces the split.
      {"21 boxes in one leaf force a split", {50, 0.001f, 0.001f}, 1, row(21, {0, 0, 0}, across * 0.005f),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, {}, {}, diagonal, across, 1,
       true},
  };
  Started started;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScatterCore core;
    ModelData model;
    // Only the sign of x decides; a negative one leaves the model with its default collision box,
    // the empty one.
    if (c.half.x >= 0) model.collisionBox = BoundingBox<Pos>(-c.half, c.half);
    Access::addModel(core, model);
    // The settings are written straight into the cached configuration and must be in place before
    // the boxes are computed, because the strictness is already part of a box's half extents.
    Access::cachedConfig(core).avoidCollisions = true;
    Access::cachedConfig(core).collisionStrictness = c.strictness;
    Stack<InstanceData> instances;
    Stack<OrientedBoundingBox> boxes;
    for (size_t i = 0; i < c.at.size(); ++i) {
      InstanceData& instance = instances.emplace_back();
      // Ids start at 100, so id - 100 gives back the index in c.at after other instances have been
      // removed.
      instance.id = 100 + i;
      instance.position = c.at[i];
      instance.normal = toFloat4(c.normal);
      instance.tangent = toFloat4(c.tangent);
      boxes.push_back(core.computeInstanceBoundingBox(instance));
    }
    if (c.firstHalf) {
      EXPECT_NEAR(boxes[0].halfExtents.x, c.firstHalf->x, 1e-6f);
      EXPECT_NEAR(boxes[0].halfExtents.y, c.firstHalf->y, 1e-6f);
      EXPECT_NEAR(boxes[0].halfExtents.z, c.firstHalf->z, 1e-6f);
    }
    if (c.leavesBeforeLast) {
      // A filter of its own, fed one box at a time so that the leaves can be counted before and
      // after the last one; the filter used further down still starts empty.
      CollisionAvoidanceFilter partial(1, 20, 5, true);
      // Every box of these cases has to be accepted, or the counts of leaves and boxes below would
      // mean nothing.
      for (size_t i = 0; i + 1 < boxes.size(); ++i) ASSERT_TRUE(partial.filterOrModify(instances[i], boxes[i]));
      EXPECT_EQ(int(partial.leaves().size()), c.leavesBeforeLast);
      ASSERT_TRUE(partial.filterOrModify(instances[boxes.size() - 1], boxes[boxes.size() - 1]));
      // For the 21 rods, 20 boxes still share one leaf and the last one makes it more than one.
      EXPECT_EQ(partial.leaves().size() > 1, c.splitByLast);
      EXPECT_EQ(partial.count(), int32_t(boxes.size()));
    }

    CollisionAvoidanceFilter filter(1, 20, 5, true);
    applyCollisionAvoidance(
        filter, [&](const InstanceData& i) { return c.exempt.count(size_t(i.id - 100)) > 0; }, instances, boxes);
    std::vector<size_t> kept;
    for (const InstanceData& i : instances) kept.push_back(size_t(i.id - 100));
    EXPECT_EQ(kept, c.kept);
    // An assertion rather than an expectation, because the next loop indexes boxes by the number
    // of surviving instances.
    ASSERT_EQ(boxes.size(), instances.size()) << "the boxes are compacted alike";
    for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(boxes[k].centre, c.at[kept[k]]);
    // Exempt instances survive without being recorded: with {0, 1} kept and 0 exempt, the filter
    // has counted one box.
    EXPECT_EQ(filter.count(), int32_t(kept.size() - c.exempt.size()));
  }
}

TEST(CollisionAvoidance, TheTreeKeepsWhatThePairwiseLoopKeeps) {
  const Stack<OrientedBoundingBox> boxes = randomOrientedBoxes(20000, 17);
  const std::vector<size_t> pairs = keptByPairs(boxes);
  // The two bounds keep the comparison meaningful: many boxes must survive, and more than half
  // must be removed.
  ASSERT_GT(pairs.size(), 1000u);
  ASSERT_LT(pairs.size(), boxes.size() / 2);
  EXPECT_EQ(keptByTree(boxes), pairs);
}

// A flat square of side `size` on z = 0, as two triangles.
Stack<Triangle> square(float size) {
  // Both triangles wind counter-clockwise seen from +z, so they face the same way, and they share
  // the diagonal from (size, 0, 0) to (0, size, 0).
  return {flatTriangle({0, 0, 0}, {size, 0, 0}, {0, size, 0}), flatTriangle({size, 0, 0}, {size, size, 0}, {0, size, 0})};
}

TEST(CollisionAvoidance, RunsKeepWhatThePairwiseLoopKeepsOfTheirBoxes) {
  Started started;
  // Random rotations and scales, and instances close enough to collide.
  const auto common = [](UserConfigData& c) {
    // Far above what any case generates, so the limit does not cut the list before the collision
    // step.
    c.common.instanceCountLimit = 1000000;
    c.common.collisionDetection.avoidCollisions = true;
    c.common.collisionDetection.strictness = 1.2f;
    c.transforms.rotation.from = Dir(0, 0, 0);
    c.transforms.rotation.to = Dir(6.2831853f, 6.2831853f, 6.2831853f);
    c.transforms.scale.from = Dir(0.5f, 0.5f, 0.5f);
    c.transforms.scale.to = Dir(2, 2, 2);
  };
  const struct {
    const char* name;
    ScatteringSelection selection;
    SurfaceMode surface;
  } cases[] = {
      {"random surface", ScatteringSelection::Surface, SurfaceMode::Random},
      {"UV grid", ScatteringSelection::Surface, SurfaceMode::Uv},
      {"splines", ScatteringSelection::Spline, SurfaceMode::Random},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputData in;
    common(in.config);
    in.config.common.scatteringSelection = c.selection;
    in.config.surfaceScattering.mode = c.surface;
    in.config.surfaceScattering.randomScattering.instanceCount = 8000;
    // The plane's coordinates run from 0 to 1, so 0.011 gives about 90 steps each way, or some
    // 8000 cells, each 0.44 wide on the 40-wide square.
    in.config.surfaceScattering.uvScattering.spacing.u = in.config.surfaceScattering.uvScattering.spacing.v = 0.011f;
    in.config.surfaceScattering.uvScattering.jitter.u = in.config.surfaceScattering.uvScattering.jitter.v = 0.5f;
    in.config.splineScattering.spacing = 0.5f;
    in.config.splineScattering.jitter = 0.7f;
    auto model = makeShared<ModelData>();
    model->boundingBox = BoundingBox<Pos>(Pos(-0.4f, -0.3f, -0.2f), Pos(0.4f, 0.3f, 0.2f));
    in.models.push_back(model);
    DistributionObjectInput plane = target(square(40), {});
    for (Triangle& t : plane.triangles) {
      // Cleared first so that the two equal channels pushed below are channels 0 and 1; the
      // tangents are computed once both are there.
      t.uvw.clear();
      UvwChannel uv{Pos(t.p0.x / 40, t.p0.y / 40, 0), Pos(t.p1.x / 40, t.p1.y / 40, 0),
                    Pos(t.p2.x / 40, t.p2.y / 40, 0)};
      t.uvw.push_back(uv);
      t.uvw.push_back(uv);
      t.computeTangents(1);
    }
    in.distributionObjects.push_back(makeShared<DistributionObjectInput>(plane));
    // Each line is about 40.5 long, which at a spacing of 0.5 gives about 81 instances, or some
    // 6500 over the 80 lines.
    for (int s = 0; s < 80; ++s)
      in.splines.push_back(makeShared<SplineObjectInput>(
          polyline({{0, 0.5f * float(s), 0}, {20, 0.5f * float(s) + 3, 0}, {40, 0.5f * float(s), 1}})));

    // The boxes the distribution hands to the collision step, into stacks
    // of the test's own.
    ScatterCore core;
    InputData first = in;
    // With avoidance off, this run loads the models and the configuration into the core without
    // removing anything.
    first.config.common.collisionDetection.avoidCollisions = false;
    core.generate(std::move(first), {});
    Access::cachedConfig(core).avoidCollisions = true;
    // Has to equal the strictness set in `common`, or these boxes would differ in size from those
    // of the full run below.
    Access::cachedConfig(core).collisionStrictness = 1.2f;
    Stack<InstanceData> instances;
    Stack<OrientedBoundingBox> boxes;
    if (c.selection == ScatteringSelection::Spline) {
      SplineScatter direct(core, core.getCachedConfig());
      direct.generate(in.splines, 1000000, instances, boxes);
    } else if (c.surface == SurfaceMode::Uv) {
      // The run above has already used this core's mesh scatter, so it is cleared before it
      // generates again.
      Access::meshScatter(core).clear();
      Access::meshScatter(core).generateUvGrid(in.distributionObjects, 1000000, instances, boxes);
    } else {
      Access::meshScatter(core).clear();
      Access::meshScatter(core).generateRandom(in.distributionObjects, 1000000, instances, boxes);
    }
    ASSERT_EQ(boxes.size(), instances.size());
    ASSERT_GT(boxes.size(), 5000u);
    const std::vector<size_t> pairs = keptByPairs(boxes);
    // At least a tenth of the boxes must be removed, or agreement between the loops would prove
    // little.
    ASSERT_LT(pairs.size(), boxes.size() * 9 / 10) << "the boxes collide";
    EXPECT_EQ(keptByTree(boxes), pairs);

    // The run's own collision step keeps the same instances: the low half
    // of an id is the instance's index before the step.
    ScatterCore run;
    // A fresh core must generate the same instances in the same order as the first one, since
    // `pairs` holds indices into that first list.
    run.generate(InputData(in), {});
    std::vector<size_t> survivors;
    for (int32_t k = 0; k < run.getInstanceCount(); ++k)
      survivors.push_back(size_t(uint32_t(Access::instances(run)[size_t(k)].id)));
    EXPECT_EQ(survivors, pairs);
  }
}

TEST(CollisionAvoidance, AnOverriddenInstanceSurvivesTheRunAndBlocksNothingWhenAsked) {
  Started started;
  // Three instances 1.5 apart, boxes of half extent 1: each meets its neighbours.
  SplineRun run(1);
  // A line of length 3 with this spacing gives instances at 0, 1.5 and 3, which the probe run
  // confirms.
  run.config.splineScattering.spacing = 1.5f;
  run.config.common.collisionDetection.avoidCollisions = true;
  run.config.common.collisionDetection.strictness = 1;
  run.add(polyline({{0, 0, 0}, {3, 0, 0}}));
  ScatterCore probe;
  InputData plain = run.input();
  plain.config.common.collisionDetection.avoidCollisions = false;
  probe.generate(std::move(plain), {});
  ASSERT_EQ(probe.getInstanceCount(), 3);
  // Overrides are keyed by id, so the id is taken from a run without avoidance; it has to come out
  // the same in the runs below.
  const uint64_t firstId = Access::instances(probe)[0].id;

  const struct {
    const char* name;
    bool override, keepOverridden;
    std::vector<uint32_t> kept;  // indices before the step
  } cases[] = {
      {"no override", false, false, {0, 2}},
      {"an override that the scene does not exempt", true, false, {0, 2}},
      // The first is kept untested and unrecorded, so the second stays and
      // removes the third.
      {"an exempt override", true, true, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScatterCore core;
    // Set before generate(), and moves the first instance 50 away. The second case still expects
    // {0, 2}, so the first blocks the second from its generated place, not from the overridden
    // one.
    if (c.override) core.setInstanceOverride(firstId, AffineTm::translation(Dir(0, 50, 0)));
    InputData in = run.input();
    in.dependentConfig.emplace();
    in.dependentConfig->keepOverriddenInCollisionAvoidance = c.keepOverridden;
    core.generate(std::move(in), {});
    std::vector<uint32_t> kept;
    for (const InstanceData& i : Access::instances(core)) kept.push_back(uint32_t(i.id));
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
}  // namespace Ostrel::Scatter
