/*
 * Checks how selectSamples turns a time, a blend flag and a sampling into two sample selectors and
 * a weight. The table test resolves both selectors to indices and compares them with the expected
 * ones; two shorter tests cover null settings and the overloads that take archive objects. When
 * blending, the weight is a fraction of the interval between the two samples; otherwise it is the
 * distance in seconds from the chosen sample, negative when that sample is later.
 */
#include "utils/mesh/alembic_sample_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "alembic_sampler_fixture.h"
#include "platform/alembic/abc_geom.h"

namespace {

using Alembic::Abc::SampleSelection;
using Alembic::Abc::TimeSampling;
using Alembic::Abc::TimeSamplingPtr;
using ZUtils::AlembicSampleSettings;

TimeSamplingPtr uniformFromZero(double step) {
  return std::make_shared<const TimeSampling>(step, std::vector{0.0});
}

// One call and its expected answer. first and second are the indices the selectors resolve to, not
// the selectors themselves; firstByTime tells whether the first selector carries a time, which in
// these cases happens in nearest mode without blending and between samples.
struct SelectionCase {
  const char* what;
  TimeSamplingPtr sampling;
  int64_t numSamples;
  int colorSetMode;
  int blend;
  double time;
  int64_t first;
  int64_t second;
  double weight;
  bool firstByTime;
};

TEST(AlembicSampleSelection, ChoosesTheSamplesAndWeightOfEveryRule) {
  const TimeSamplingPtr seconds = uniformFromZero(1.0);  // samples at 0, 1, 2 s
  // Half a second into this interval is a fraction of 5e-7, yet both samples are kept, while 5e-5
  // s into a one-second interval snaps to one sample: closeness goes by seconds, not by fraction.
  const TimeSamplingPtr longSteps = uniformFromZero(1.0e6);
  const TimeSamplingPtr damaged = std::make_shared<const TimeSampling>(
      TimeSampling::kAcyclicTimePerCycle, std::vector{0.0, std::numeric_limits<double>::quiet_NaN(), 2.0});
  // At 0.25 s without blending the later sample, index 1, is chosen, so the weight is 0.25 - 1 =
  // -0.75; blending at 1.25 s takes samples 1 and 2 with (1.25 - 1) / 1 = 0.25.
  const SelectionCase cases[] = {
      {"one sample, blending, before it", seconds, 1, 0, 1, -0.5, 0, 0, 0.0, false},
      {"one sample, blending, after it", seconds, 1, 0, 1, 7.25, 0, 0, 0.0, false},
      {"one sample, without blending, before it", seconds, 1, 0, 0, -0.5, 0, 0, -0.5, false},
      {"one sample, without blending, after it", seconds, 1, 0, 0, 7.25, 0, 0, 7.25, false},
      {"no samples count as one", seconds, 0, 0, 0, 3.0, 0, 0, 3.0, false},
      {"before the first, without blending", seconds, 3, 0, 0, -0.5, 0, 0, -0.5, false},
      {"before the first, blending", seconds, 3, 0, 1, -0.5, 0, 0, 0.0, false},
      {"after the last, without blending", seconds, 3, 0, 0, 3.5, 2, 2, 1.5, false},
      {"after the last, blending", seconds, 3, 0, 1, 3.5, 2, 2, 0.0, false},
      {"just above a sample, blending", seconds, 3, 0, 1, 1.00005, 1, 1, 0.0, false},
      {"just above a sample, without blending", seconds, 3, 0, 0, 1.00005, 1, 1, 0.0, false},
      {"just above a sample, nearest mode: that one", seconds, 3, 1, 0, 1.00005, 1, 2, 5e-5, true},
      {"blending just below the later sample", seconds, 3, 0, 1, 2.0 - 5e-5, 2, 2, 0.0, false},
      {"blending a quarter of the way", seconds, 3, 0, 1, 1.25, 1, 2, 0.25, false},
      {"blending a tiny step into a long interval", longSteps, 2, 0, 1, 0.5, 0, 1, 5e-7, false},
      {"without blending between two: the later", seconds, 3, 0, 0, 0.25, 1, 1, -0.75, false},
      {"nearest mode exactly halfway: the earlier", seconds, 3, 1, 0, 0.5, 0, 1, 0.5, true},
      {"nearest mode past halfway: the later", seconds, 3, 1, 0, 0.75, 1, 1, -0.25, true},
      {"nearest mode before halfway: the earlier", seconds, 3, 1, 0, 1.25, 1, 2, 0.25, true},
      {"blending ignores nearest mode", seconds, 3, 1, 1, 0.25, 0, 1, 0.25, false},
      {"a sampling with a NaN time, blending", damaged, 3, 0, 1, 1.0, 1, 2, 0.0, false},
      {"a sampling with a NaN time, without blending", damaged, 3, 0, 0, 1.0, 2, 2, -1.0, false},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    const AlembicSampleSettings settings{c.colorSetMode, 15, 1};
    const SampleSelection s =
        Alembic::Abc::selectSamples(&settings, c.time, c.blend, c.sampling, c.numSamples);
    // An empty property is resolved as if it held one sample, which matches the selection's own
    // treatment of a count of 0.
    const int64_t n = c.numSamples > 0 ? c.numSamples : 1;
    EXPECT_EQ(s.first.getIndex(c.sampling, n), c.first);
    EXPECT_EQ(s.second.getIndex(c.sampling, n), c.second);
    EXPECT_EQ(s.first.isTime(), c.firstByTime);
    EXPECT_FALSE(s.second.isTime());
    EXPECT_NEAR(s.weight, c.weight, 1e-12);
  }
}

TEST(AlembicSampleSelection, WithoutSettingsReadsTheDefaults) {
  const TimeSamplingPtr seconds = uniformFromZero(1.0);
  // At 0.5 s nearest mode would select the earlier sample by time; index 1 and -0.5 show that null
  // settings leave that mode off.
  const SampleSelection s = Alembic::Abc::selectSamples(nullptr, 0.5, 0, seconds, 3);
  EXPECT_FALSE(s.first.isTime());
  EXPECT_EQ(s.first.getIndex(seconds, 3), 1);
  EXPECT_DOUBLE_EQ(s.weight, -0.5);
}

// The overloads count what their objects hold: a mesh its positions, a
// subdivision surface its own samples, a property its samples.
TEST(AlembicSampleSelection, ObjectsAnswerWithTheirOwnSamplesAndSampling) {
  using namespace Alembic::AbcGeom;
  const IArchive animated =
      alembicsamplertest::openArchive(alembicsamplertest::sampleArchive("animatedCube.abc"));
  const IPolyMeshSchema mesh(alembicsamplertest::findObject(animated, "/pCube1/pCubeShape1"));
  ASSERT_TRUE(mesh.valid());
  const AlembicSampleSettings settings;
  // Samples every 1/24 s from 1/24 s: 1.5/24 s lies halfway between samples 0 and 1.
  const SampleSelection m = selectSamples(&settings, 1.5 / 24, 1, mesh);
  EXPECT_EQ(mesh.getPositionsProperty().sampleIndex(m.first), 0);
  EXPECT_EQ(mesh.getPositionsProperty().sampleIndex(m.second), 1);
  EXPECT_NEAR(m.weight, 0.5, 1e-9);
  // The last of the ten samples, index 9, lies at 1/24 + 9/24 = 10/24 s, so the weight is the time
  // past it.
  const SampleSelection p = selectSamples(&settings, 20.0, 0, mesh.getPositionsProperty());
  EXPECT_EQ(mesh.getPositionsProperty().sampleIndex(p.first), 9);
  EXPECT_NEAR(p.weight, 20.0 - 10.0 / 24, 1e-9);

  const IArchive colored =
      alembicsamplertest::openArchive(alembicsamplertest::sampleArchive("coloredMesh.abc"));
  const ISubDSchema subd(alembicsamplertest::findObject(colored, "/pPlane1/pPlaneShape1"));
  ASSERT_TRUE(subd.valid());
  const SampleSelection s = selectSamples(&settings, 2.0, 0, subd);
  EXPECT_EQ(s.first.getIndex(subd.getTimeSampling(), 1), 0);
  EXPECT_DOUBLE_EQ(s.weight, 2.0);
}

}  // namespace
