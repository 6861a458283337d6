#include "utils/mesh/alembic_sample_selection.h"

#include <cmath>

#include "platform/alembic/abc_geom.h"

namespace Alembic::Abc {

namespace {

// Times this close to a sample read that sample alone.
constexpr double kSameTime = 1e-4;

}  // namespace

SampleSelection selectSamples(const ZUtils::AlembicSampleSettings* settings, double t, int blend,
                              const TimeSamplingPtr& sampling, int64_t numSamples) {
  const TimeSamplingPtr ts = sampling ? sampling : std::make_shared<const TimeSampling>();
  const int64_t n = numSamples > 0 ? numSamples : 1;
  const auto [iF, tF] = ts->getFloorIndex(t, n);
  const auto [iC, tC] = ts->getCeilIndex(t, n);
  const int colorSetMode = settings ? settings->colorSetMode : 0;

  SampleSelection out{0.0, ISampleSelector(iF), ISampleSelector(iF)};
  if (colorSetMode == 1 && !blend && (iF != iC || tF != tC)) {
    // A time exactly halfway takes the earlier sample.
    const double tN = (t - tF) > (tC - t) ? tC : tF;
    out.first = ISampleSelector(tN, ISampleSelector::kNearIndex);
    out.second = ISampleSelector(iC);
    out.weight = t - tN;
    return out;
  }
  if (std::abs(t - tF) < kSameTime) return out;
  if (iF == iC) {
    out.weight = blend ? 0.0 : t - tC;
    return out;
  }
  out.second = ISampleSelector(iC);
  double a = (t - tF) / (tC - tF);
  // A sampling made with a NaN time (the archive reader refuses such files)
  // leaves no position between the two: keep a weight a blend can use.
  if (!(a > 0.0)) a = 0.0;
  if (a > 1.0) a = 1.0;
  if (std::abs(1.0 - a) < kSameTime) {
    out.first = ISampleSelector(iC);
    return out;
  }
  if (blend) {
    out.weight = a;
    return out;
  }
  // Without blending the later sample stands for the time between two.
  out.first = ISampleSelector(iC);
  out.weight = t - tC;
  return out;
}

SampleSelection selectSamples(const ZUtils::AlembicSampleSettings* settings, double time, int blend,
                              const AbcGeom::IPolyMeshSchema& schema) {
  return selectSamples(settings, time, blend, schema.getTimeSampling(),
                       int64_t(schema.getPositionsProperty().getNumSamples()));
}

SampleSelection selectSamples(const ZUtils::AlembicSampleSettings* settings, double time, int blend,
                              const AbcGeom::ISubDSchema& schema) {
  return selectSamples(settings, time, blend, schema.getTimeSampling(), int64_t(schema.getNumSamples()));
}

}  // namespace Alembic::Abc
