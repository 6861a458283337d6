/*
 * Reads the stored samples of a property and answers for single elements. Each create goes through
 * createInto, which builds a sampler, lets init choose and fetch its samples, and hands it over;
 * getValue then reads only what init stored. Vectors, scalars and colours share sampledComponents,
 * which mixes two samples linearly, quaternions use slerp, and strings and discrete values read
 * the first sample alone. The blend flag joins the two halves: init sets it only when both samples
 * exist with equal element counts, so getValue tests it before touching the second.
 */
#include "utils/mesh/alembic_samplers.h"

#include <Imath/half.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>

#include "platform/alembic/abc_traits.h"
#include "utils/mesh/alembic_sample_selection.h"

namespace Alembic::Abc {

namespace {

// Below this weight a blend cannot show: the first sample is read alone.
constexpr double kSmallestWeight = 1e-6;

float toFloat(float v) { return v; }
// Digits beyond single precision are lost: 16777217.0 becomes 16777216.
float toFloat(double v) { return float(v); }
// Exact, infinities and NaNs included: one lookup in the table of all half values.
float toFloat(Imath::half v) { return imath_half_to_float_table[v.bits()].f; }
// Unsigned values stay positive, 2^63 and above included.
template <std::integral I>
float toFloat(I v) {
  // Integers are converted, not scaled: a colour byte of 255 reads as 255.0, not 1.0. Above 2^24
  // the low bits are rounded away.
  return float(v);
}

// Counts elements, not components: ten V3f values count as 10, and dimensions of 4 by 3 give 12.
template <class Traits>
uint64_t elementCount(const std::shared_ptr<TypedArraySample<Traits>>& sample) {
  if (!sample || !sample->getPtr()) return 0;
  const Dimensions& dims = sample->getPtr()->dimensions();
  // Without this test the empty product would report one element where there is none.
  if (dims.empty()) return 0;
  uint64_t n = 1;
  for (uint64_t d : dims) n *= d;
  return n;
}

// The first N components of element i, as floats.
template <int N, class Traits>
std::array<float, N> elementComponents(const TypedArraySample<Traits>& sample, int i) {
  // The index is not checked, and the sample must have been read; a caller that stays below the
  // count meets both conditions.
  const auto& element = sample.get()[i];
  std::array<float, N> out{};
  // A one-component element is a plain number and has no operator[], so the other branch must not
  // even be compiled for it.
  if constexpr (Traits::extent == 1) {
    out[0] = toFloat(element);
  } else {
    // N may be smaller than the stored extent, which is how a vector read of a C4 colour leaves
    // out alpha; it must not be larger.
    for (int k = 0; k < N; ++k) out[k] = toFloat(element[k]);
  }
  return out;
}

// Element i of the sampler, blended when it blends: A (1 - w) + B w in
// single precision, (1 - w) formed in double.
template <int N, class Traits>
std::array<float, N> sampledComponents(const AbcSampler<Traits>& s, int i) {
  std::array<float, N> a = elementComponents<N>(*s.first, i);
  // Test blend here, not weight or second: without blending the weight is a time offset, and a
  // second sample can be held with a different element count.
  if (!s.blend) return a;
  const std::array<float, N> b = elementComponents<N>(*s.second, i);
  // With weight 0.25, values 2 and 6 give 2 * 0.75 + 6 * 0.25 = 3.
  const float keep = float(1.0 - s.weight);
  const float w = float(s.weight);
  for (int k = 0; k < N; ++k) a[k] = a[k] * keep + b[k] * w;
  return a;
}

template <class Sampler, class Interface, class Traits>
void createInto(const ZUtils::AlembicSampleSettings* settings, double time,
                const ITypedArrayProperty<Traits>& property, int blend, ZUtils::CountedPtr<Interface>& out) {
  // The unique_ptr frees the sampler if init throws, and out keeps what it held until the new one
  // is ready. A sampler that init left empty is handed over as well, so callers learn of missing
  // data from its count.
  auto sampler = std::make_unique<Sampler>();
  sampler->init(settings, time, property, blend);
  out.reset(sampler.release());
}

}  // namespace

// Expects a newly made sampler: first and second are not cleared here, so an early return on a
// used one would leave old samples in place.
template <class Traits>
void AbcSampler<Traits>::init(const ZUtils::AlembicSampleSettings* settings, double time,
                              const property_type& property, int b) {
  if (!property.valid() || property.getNumSamples() < 1) return;
  blend = 0;
  // For samples at times 0 and 1 and time 0.25, blending gives the first sample, the second and
  // weight 0.25. Without blending and with default settings it gives the later sample and weight
  // -0.75, the offset in time.
  const SampleSelection selection = selectSamples(settings, time, b, property);
  weight = selection.weight;
  // A sample that does not read (damaged) counts as none.
  const auto fetch = [&property](const ISampleSelector& selector) {
    sample_ptr sample = property.getValue(selector);
    return sample && sample->valid() ? sample : nullptr;
  };
  first = fetch(selection.first);
  // For weights up to 1 the limit is 1e-6. Without blending the weight plays no part, as !b
  // already returns. If the first sample is missing the second is not tried, and the sampler stays
  // empty.
  if (!first || !b || std::abs(weight) < std::max(std::abs(weight) * kSmallestWeight, kSmallestWeight))
    return;
  // Two selectors can name the same stored sample; mixing it with itself would change nothing, so
  // the second read is saved.
  if (property.sampleIndex(selection.first) == property.sampleIndex(selection.second)) return;
  second = fetch(selection.second);
  // A second sample of another element count (the topology changed) is held, not used.
  if (second && elementCount(second) == elementCount(first)) blend = 1;
}

// Counting the first sample is enough: when blending is on, the second has the same count, so an
// index below it is valid in both.
template <class Traits>
uint64_t AbcSampler<Traits>::count() const {
  return elementCount(first);
}

template <class Traits>
void AbcVectorSampler<Traits>::create(const ZUtils::AlembicSampleSettings* settings, double time,
                                      const ITypedArrayProperty<Traits>& property, int blend,
                                      ZUtils::CountedPtr<VectorSampler>& out) {
  createInto<AbcVectorSampler>(settings, time, property, blend, out);
}

template <class Traits>
ZUtils::Vector AbcVectorSampler<Traits>::getValue(int index) const {
  // Three components are read whatever the stored extent, so 4-channel colours arrive without
  // alpha.
  const std::array<float, 3> v = sampledComponents<3>(*this, index);
  return {v[0], v[1], v[2]};
}

template <class Traits>
void AbcVector2Sampler<Traits>::create(const ZUtils::AlembicSampleSettings* settings, double time,
                                       const ITypedArrayProperty<Traits>& property, int blend,
                                       ZUtils::CountedPtr<Vector2Sampler>& out) {
  createInto<AbcVector2Sampler>(settings, time, property, blend, out);
}

template <class Traits>
ZUtils::Vector2 AbcVector2Sampler<Traits>::getValue(int index) const {
  const std::array<float, 2> v = sampledComponents<2>(*this, index);
  return {v[0], v[1]};
}

template <class Traits>
void AbcScalarSampler<Traits>::create(const ZUtils::AlembicSampleSettings* settings, double time,
                                      const ITypedArrayProperty<Traits>& property, int blend,
                                      ZUtils::CountedPtr<ScalarSampler>& out) {
  createInto<AbcScalarSampler>(settings, time, property, blend, out);
}

template <class Traits>
float AbcScalarSampler<Traits>::getValue(int index) const {
  return sampledComponents<1>(*this, index)[0];
}

template <class Traits>
void AbcQuatSampler<Traits>::create(const ZUtils::AlembicSampleSettings* settings, double time,
                                    const ITypedArrayProperty<Traits>& property, int blend,
                                    ZUtils::CountedPtr<QuatSampler>& out) {
  createInto<AbcQuatSampler>(settings, time, property, blend, out);
}

template <class Traits>
ZUtils::Quaternion AbcQuatSampler<Traits>::getValue(int index) const {
  // Does not use sampledComponents, because mixing components linearly would not keep a rotation
  // at unit length. The four numbers are passed on in stored order.
  const std::array<float, 4> a = elementComponents<4>(*this->first, index);
  const ZUtils::Quaternion qa{a[0], a[1], a[2], a[3]};
  if (!this->blend) return qa;
  const std::array<float, 4> b = elementComponents<4>(*this->second, index);
  return ZUtils::Quaternion::slerp(qa, {b[0], b[1], b[2], b[3]}, float(this->weight));
}

template <class Traits>
void AbcAColorSampler<Traits>::create(const ZUtils::AlembicSampleSettings* settings, double time,
                                      const ITypedArrayProperty<Traits>& property, int blend,
                                      ZUtils::CountedPtr<AColorSampler>& out) {
  createInto<AbcAColorSampler>(settings, time, property, blend, out);
}

template <class Traits>
ZUtils::AColor AbcAColorSampler<Traits>::getValue(int index) const {
  // Alpha is blended like the other three channels, with no premultiplying.
  const std::array<float, 4> v = sampledComponents<4>(*this, index);
  return {v[0], v[1], v[2], v[3]};
}

template <class Traits>
void AbcStringSampler<Traits>::create(const ZUtils::AlembicSampleSettings* settings, double time,
                                      const ITypedArrayProperty<Traits>& property, int blend,
                                      ZUtils::CountedPtr<StringSampler>& out) {
  createInto<AbcStringSampler>(settings, time, property, blend, out);
}

template <class Traits>
ZUtils::CharString AbcStringSampler<Traits>::getValue(int index) const {
  // Only the first sample is used, even if create was called with blending. The text is passed as
  // a C string, so it ends at the first null character.
  return ZUtils::CharString(this->first->get()[index].c_str());
}

template <class Traits, class T>
void AbcDiscreteScalarSampler<Traits, T>::create(const ZUtils::AlembicSampleSettings* settings, double time,
                                                 const ITypedArrayProperty<Traits>& property, int blend,
                                                 ZUtils::CountedPtr<DiscreteScalarSampler<T>>& out) {
  createInto<AbcDiscreteScalarSampler>(settings, time, property, blend, out);
}

template <class Traits, class T>
T AbcDiscreteScalarSampler<Traits, T>::getValue(int index) const {
  // The value is cast straight to T without passing through float, which would merge large 64-bit
  // numbers such as 16777216 and 16777217.
  return T(this->first->get()[index]);
}

// Every sampler that exists: the stored data types each value kind reads.
#define ALEMBIC_SAMPLER(CLASS, TRAITS) \
  template class AbcSampler<TRAITS>;   \
  template class CLASS<TRAITS>

// Each line instantiates the shared base as well as the class, so a set of traits may appear only
// once with this macro. N3f and P3f have no factory in alembic_sampler_factories.cpp and are
// created directly.
ALEMBIC_SAMPLER(AbcVectorSampler, N3fTPTraits);
ALEMBIC_SAMPLER(AbcVectorSampler, P3fTPTraits);
ALEMBIC_SAMPLER(AbcVectorSampler, V3fTPTraits);
ALEMBIC_SAMPLER(AbcVectorSampler, C3fTPTraits);
ALEMBIC_SAMPLER(AbcVectorSampler, C4fTPTraits);
ALEMBIC_SAMPLER(AbcVectorSampler, V3dTPTraits);
ALEMBIC_SAMPLER(AbcVectorSampler, V3iTPTraits);
ALEMBIC_SAMPLER(AbcVectorSampler, V3sTPTraits);
ALEMBIC_SAMPLER(AbcVectorSampler, C3hTPTraits);
ALEMBIC_SAMPLER(AbcVectorSampler, C4hTPTraits);
ALEMBIC_SAMPLER(AbcVectorSampler, C3cTPTraits);
ALEMBIC_SAMPLER(AbcVectorSampler, C4cTPTraits);
ALEMBIC_SAMPLER(AbcVector2Sampler, V2fTPTraits);
ALEMBIC_SAMPLER(AbcVector2Sampler, V2dTPTraits);
// Written out without the macro because the vector lines above already instantiate AbcSampler for
// the C4 types, and a second explicit instantiation is an error.
template class AbcAColorSampler<C4fTPTraits>;
template class AbcAColorSampler<C4hTPTraits>;
template class AbcAColorSampler<C4cTPTraits>;
ALEMBIC_SAMPLER(AbcQuatSampler, QuatfTPTraits);
ALEMBIC_SAMPLER(AbcQuatSampler, QuatdTPTraits);
ALEMBIC_SAMPLER(AbcScalarSampler, Float16TPTraits);
ALEMBIC_SAMPLER(AbcScalarSampler, Float32TPTraits);
ALEMBIC_SAMPLER(AbcScalarSampler, Float64TPTraits);
ALEMBIC_SAMPLER(AbcScalarSampler, Int8TPTraits);
ALEMBIC_SAMPLER(AbcScalarSampler, Int16TPTraits);
ALEMBIC_SAMPLER(AbcScalarSampler, Int32TPTraits);
ALEMBIC_SAMPLER(AbcScalarSampler, Int64TPTraits);
ALEMBIC_SAMPLER(AbcScalarSampler, Uint8TPTraits);
ALEMBIC_SAMPLER(AbcScalarSampler, Uint16TPTraits);
ALEMBIC_SAMPLER(AbcScalarSampler, Uint32TPTraits);
ALEMBIC_SAMPLER(AbcScalarSampler, Uint64TPTraits);
ALEMBIC_SAMPLER(AbcStringSampler, StringTPTraits);
// The scalar line for Uint64TPTraits already covers the base, so only the class is instantiated
// here. Another discrete type needs its own line.
template class AbcDiscreteScalarSampler<Uint64TPTraits, uint64_t>;

#undef ALEMBIC_SAMPLER

}  // namespace Alembic::Abc
