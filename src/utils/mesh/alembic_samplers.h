#pragma once
// Property samplers: one Alembic array property read at one time. Creation
// chooses once which stored sample stands for the time, or which two and
// with what weight, and holds them; after that a sampler only answers how
// many elements there are and what element i is, in one of the system's
// value types. The classes are ours, declared beside the reading interface.
#include <cstdint>
#include <memory>

#include "platform/alembic/abc_properties.h"
#include "utils/core/a_color.h"
#include "utils/core/char_string.h"
#include "utils/core/quaternion.h"
#include "utils/core/vector.h"
#include "utils/core/vector2.h"
#include "utils/mesh/alembic_counted_ptr.h"
#include "utils/mesh/alembic_sample_settings.h"

namespace Alembic::Abc {

// `getValue` trusts its index: callers stay below `getCount()`.
struct VectorSampler {
  virtual ~VectorSampler() = default;
  virtual uint64_t getCount() const = 0;
  virtual ZUtils::Vector getValue(int index) const = 0;
};

struct Vector2Sampler {
  virtual ~Vector2Sampler() = default;
  virtual uint64_t getCount() const = 0;
  virtual ZUtils::Vector2 getValue(int index) const = 0;
};

struct ScalarSampler {
  virtual ~ScalarSampler() = default;
  virtual uint64_t getCount() const = 0;
  virtual float getValue(int index) const = 0;
};

struct QuatSampler {
  virtual ~QuatSampler() = default;
  virtual uint64_t getCount() const = 0;
  virtual ZUtils::Quaternion getValue(int index) const = 0;
};

struct AColorSampler {
  virtual ~AColorSampler() = default;
  virtual uint64_t getCount() const = 0;
  virtual ZUtils::AColor getValue(int index) const = 0;
};

struct StringSampler {
  virtual ~StringSampler() = default;
  virtual uint64_t getCount() const = 0;
  // A copy of the stored text.
  virtual ZUtils::CharString getValue(int index) const = 0;
};

template <class T>
struct DiscreteScalarSampler {
  virtual ~DiscreteScalarSampler() = default;
  virtual uint64_t getCount() const = 0;
  virtual T getValue(int index) const = 0;
};

// What every sampler holds: the one or two samples read, the blend weight
// and whether `getValue` blends.
template <class Traits>
class AbcSampler {
 public:
  using property_type = ITypedArrayProperty<Traits>;
  using sample_ptr = std::shared_ptr<TypedArraySample<Traits>>;

  // Chooses and reads the samples for `time` into an empty sampler. An
  // invalid property, or one without samples, leaves it empty.
  void init(const ZUtils::AlembicSampleSettings* settings, double time, const property_type& property,
            int blend);
  // The elements of `first`; 0 when it is null or has no dimensions.
  uint64_t count() const;

  sample_ptr first;
  // Read only when blending may matter.
  sample_ptr second;
  double weight = 0.0;
  int32_t blend = 0;
};

template <class Traits>
class AbcVectorSampler : public VectorSampler, public AbcSampler<Traits> {
 public:
  static void create(const ZUtils::AlembicSampleSettings* settings, double time,
                     const ITypedArrayProperty<Traits>& property, int blend,
                     ZUtils::CountedPtr<VectorSampler>& out);
  uint64_t getCount() const override { return this->count(); }
  ZUtils::Vector getValue(int index) const override;
};

template <class Traits>
class AbcVector2Sampler : public Vector2Sampler, public AbcSampler<Traits> {
 public:
  static void create(const ZUtils::AlembicSampleSettings* settings, double time,
                     const ITypedArrayProperty<Traits>& property, int blend,
                     ZUtils::CountedPtr<Vector2Sampler>& out);
  uint64_t getCount() const override { return this->count(); }
  ZUtils::Vector2 getValue(int index) const override;
};

template <class Traits>
class AbcScalarSampler : public ScalarSampler, public AbcSampler<Traits> {
 public:
  static void create(const ZUtils::AlembicSampleSettings* settings, double time,
                     const ITypedArrayProperty<Traits>& property, int blend,
                     ZUtils::CountedPtr<ScalarSampler>& out);
  uint64_t getCount() const override { return this->count(); }
  float getValue(int index) const override;
};

// Blends by the shortest arc.
template <class Traits>
class AbcQuatSampler : public QuatSampler, public AbcSampler<Traits> {
 public:
  static void create(const ZUtils::AlembicSampleSettings* settings, double time,
                     const ITypedArrayProperty<Traits>& property, int blend,
                     ZUtils::CountedPtr<QuatSampler>& out);
  uint64_t getCount() const override { return this->count(); }
  ZUtils::Quaternion getValue(int index) const override;
};

template <class Traits>
class AbcAColorSampler : public AColorSampler, public AbcSampler<Traits> {
 public:
  static void create(const ZUtils::AlembicSampleSettings* settings, double time,
                     const ITypedArrayProperty<Traits>& property, int blend,
                     ZUtils::CountedPtr<AColorSampler>& out);
  uint64_t getCount() const override { return this->count(); }
  ZUtils::AColor getValue(int index) const override;
};

// Never blends.
template <class Traits>
class AbcStringSampler : public StringSampler, public AbcSampler<Traits> {
 public:
  static void create(const ZUtils::AlembicSampleSettings* settings, double time,
                     const ITypedArrayProperty<Traits>& property, int blend,
                     ZUtils::CountedPtr<StringSampler>& out);
  uint64_t getCount() const override { return this->count(); }
  ZUtils::CharString getValue(int index) const override;
};

// The stored values unchanged; never blends, even when a second sample was read.
template <class Traits, class T>
class AbcDiscreteScalarSampler : public DiscreteScalarSampler<T>, public AbcSampler<Traits> {
 public:
  static void create(const ZUtils::AlembicSampleSettings* settings, double time,
                     const ITypedArrayProperty<Traits>& property, int blend,
                     ZUtils::CountedPtr<DiscreteScalarSampler<T>>& out);
  uint64_t getCount() const override { return this->count(); }
  T getValue(int index) const override;
};

}  // namespace Alembic::Abc
