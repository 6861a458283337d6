#pragma once
// Which stored samples stand for a scene time: one sample, or two with the
// blend weight of the later one. Every Alembic read at a time goes through
// `selectSamples`.
#include <cstdint>

#include "platform/alembic/abc_properties.h"
#include "utils/mesh/alembic_sample_settings.h"

namespace Alembic::AbcGeom {
class IPolyMeshSchema;
class ISubDSchema;
}  // namespace Alembic::AbcGeom

namespace Alembic::Abc {

struct SampleSelection {
  // With blending, the weight of `second`; otherwise the signed time from
  // the sample that `first` names to the time asked for.
  double weight = 0.0;
  ISampleSelector first;
  ISampleSelector second;
};

// `numSamples` 0 counts as one sample; a null `settings` reads as the defaults.
SampleSelection selectSamples(const ZUtils::AlembicSampleSettings* settings, double time, int blend,
                              const TimeSamplingPtr& sampling, int64_t numSamples);

template <class Traits>
SampleSelection selectSamples(const ZUtils::AlembicSampleSettings* settings, double time, int blend,
                              const ITypedArrayProperty<Traits>& property) {
  return selectSamples(settings, time, blend, property.getTimeSampling(), int64_t(property.getNumSamples()));
}
// Over the samples of the mesh's positions, on the schema's sampling.
SampleSelection selectSamples(const ZUtils::AlembicSampleSettings* settings, double time, int blend,
                              const AbcGeom::IPolyMeshSchema& schema);
// Over the schema's own samples.
SampleSelection selectSamples(const ZUtils::AlembicSampleSettings* settings, double time, int blend,
                              const AbcGeom::ISubDSchema& schema);

}  // namespace Alembic::Abc
