#pragma once
// The reading interface's properties: sample selectors, compounds, and
// scalar and array properties, plain or typed. A wrapper over a property
// that is absent or of another type is invalid, and reads of it, or of a
// damaged sample, give empty samples and default values; nothing throws
// for bad data.
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/alembic/abc_traits.h"
#include "platform/alembic/compound_property_reader.h"
#include "platform/alembic/property_reader.h"

namespace Alembic::Abc {

using AbcA::DataType;
using AbcA::Digest;
using AbcA::Dimensions;
using AbcA::MetaData;
using AbcA::PropertyHeader;
using AbcA::PropertyType;
using AbcA::TimeSampling;
using TimeSamplingPtr = std::shared_ptr<const TimeSampling>;
using index_t = int64_t;
using chrono_t = double;

// Every failure is quiet in this reader; the policy is kept for callers that set it.
struct ErrorHandler {
  enum Policy { kThrowPolicy, kNoisyNoopPolicy, kQuietNoopPolicy };
};

enum WrapExistingFlag { kWrapExisting };

// How a header's "interpretation" (or an object's schema) is compared.
enum SchemaInterpMatching { kStrictMatching, kNoMatching, kSchemaTitleMatching };

class ISampleSelector {
 public:
  enum TimeIndexType { kFloorIndex, kCeilIndex, kNearIndex };

  ISampleSelector() = default;
  template <std::integral I>
  ISampleSelector(I index) : index_(index_t(index)) {}
  ISampleSelector(chrono_t time, TimeIndexType type = kNearIndex) : byTime_(true), time_(time), type_(type) {}

  bool isTime() const { return byTime_; }
  index_t getRequestedIndex() const { return index_; }
  chrono_t getRequestedTime() const { return time_; }
  TimeIndexType getRequestedTimeIndexType() const { return type_; }

  // The sample index within [0, numSamples - 1] (0 without samples).
  index_t getIndex(const TimeSamplingPtr& sampling, index_t numSamples) const;

 private:
  bool byTime_ = false;
  index_t index_ = 0;
  chrono_t time_ = 0.0;
  TimeIndexType type_ = kNearIndex;
};

class ICompoundProperty {
 public:
  ICompoundProperty() = default;
  explicit ICompoundProperty(AbcA::CompoundPropertyReaderPtr reader) : reader_(std::move(reader)) {}
  // The compound `name` of `parent`; invalid when it is absent or no compound.
  ICompoundProperty(const ICompoundProperty& parent, const std::string& name);

  bool valid() const { return reader_ != nullptr; }
  explicit operator bool() const { return valid(); }
  std::string getName() const { return reader_ ? reader_->header().name : std::string(); }
  MetaData getMetaData() const { return reader_ ? reader_->header().metadata : MetaData(); }
  size_t getNumProperties() const { return reader_ ? reader_->numProperties() : 0; }
  // Null past the last property or when none has the name; the header
  // lives as long as this compound.
  const PropertyHeader* getPropertyHeader(size_t index) const;
  const PropertyHeader* getPropertyHeader(const std::string& name) const;
  const AbcA::CompoundPropertyReaderPtr& getPtr() const { return reader_; }

 private:
  AbcA::CompoundPropertyReaderPtr reader_;
};

// What scalar and array properties share: the header and the reader.
class IBasicProperty {
 public:
  bool valid() const { return reader_ != nullptr; }
  explicit operator bool() const { return valid(); }
  // An invalid property answers an empty header.
  const PropertyHeader& getHeader() const;
  const std::string& getName() const { return getHeader().name; }
  const MetaData& getMetaData() const { return getHeader().metadata; }
  const DataType& getDataType() const { return getHeader().dataType; }
  size_t getNumSamples() const { return reader_ ? size_t(reader_->numSamples()) : 0; }
  bool isConstant() const { return getNumSamples() <= 1 || getHeader().isConstant(); }
  // The identity sampling for an invalid property.
  TimeSamplingPtr getTimeSampling() const;
  const AbcA::PropertyReaderPtr& getPtr() const { return reader_; }
  // The sample index a selector names (0 without samples).
  index_t sampleIndex(const ISampleSelector& selector) const {
    return selector.getIndex(getTimeSampling(), index_t(getNumSamples()));
  }
  // The untyped sample; null when there is none or it is damaged.
  AbcA::ArraySamplePtr getSample(const ISampleSelector& selector) const;

 protected:
  IBasicProperty() = default;
  // Opens `name` of `parent` when `accept` takes its header.
  template <class Accept>
  void open(const ICompoundProperty& parent, const std::string& name, Accept accept) {
    const PropertyHeader* header = parent.getPropertyHeader(name);
    if (header && accept(*header)) reader_ = parent.getPtr()->property(name);
  }

  AbcA::PropertyReaderPtr reader_;
};

class IArrayProperty : public IBasicProperty {
 public:
  IArrayProperty() = default;
  IArrayProperty(const ICompoundProperty& parent, const std::string& name) {
    open(parent, name, [](const PropertyHeader& h) { return h.isArray(); });
  }
  void get(AbcA::ArraySamplePtr& out, const ISampleSelector& selector = {}) const { out = getSample(selector); }
  // Without reading the values; false when there is no such sample.
  bool getDimensions(Dimensions& out, const ISampleSelector& selector = {}) const;
};

class IScalarProperty : public IBasicProperty {
 public:
  IScalarProperty() = default;
  IScalarProperty(const ICompoundProperty& parent, const std::string& name) {
    open(parent, name, [](const PropertyHeader& h) { return h.isScalar(); });
  }
};

// Whether a header fits a traits' data type: the same POD, the same extent
// (any extent for traits without an interpretation) and, strictly matched,
// the same "interpretation" (empty when absent).
template <class Traits>
bool matchesTraits(const DataType& type, const MetaData& metadata, SchemaInterpMatching matching) {
  const bool interpreted = Traits::interpretation()[0] != '\0';
  if (type.pod != Traits::pod || (interpreted && type.extent != Traits::extent)) return false;
  return matching != kStrictMatching || metadata.get("interpretation") == Traits::interpretation();
}

// One array sample as values of the traits' type: size() elements, each
// of the header's extent (a plain-number traits may be read over a wider
// extent, its values then lie extent to an element).
template <class Traits>
class TypedArraySample {
 public:
  using value_type = typename Traits::value_type;

  TypedArraySample() = default;
  explicit TypedArraySample(AbcA::ArraySamplePtr sample) : sample_(std::move(sample)) {}

  // False when the sample was not read (no such sample, or damaged).
  bool valid() const { return sample_ != nullptr; }
  size_t size() const { return sample_ ? size_t(sample_->size()) : 0; }
  const value_type* get() const {
    if (!sample_) return nullptr;
    if constexpr (Traits::pod == AbcA::kStringPOD)
      return sample_->strings().data();
    else
      return static_cast<const value_type*>(sample_->data());
  }
  const value_type* getData() const { return get(); }
  // Element `i` of a sample whose extent is the traits' own.
  const value_type& operator[](size_t i) const { return get()[i]; }
  Dimensions getDimensions() const { return sample_ ? sample_->dimensions() : Dimensions{0}; }
  DataType getDataType() const { return sample_ ? sample_->dataType() : Traits::dataType(); }
  const AbcA::ArraySamplePtr& getPtr() const { return sample_; }

 private:
  AbcA::ArraySamplePtr sample_;
};

template <class Traits>
class ITypedArrayProperty : public IArrayProperty {
 public:
  using traits_type = Traits;
  using value_type = typename Traits::value_type;
  using sample_type = TypedArraySample<Traits>;
  using sample_ptr_type = std::shared_ptr<sample_type>;

  ITypedArrayProperty() = default;
  ITypedArrayProperty(const ICompoundProperty& parent, const std::string& name,
                      SchemaInterpMatching matching = kStrictMatching) {
    open(parent, name, [matching](const PropertyHeader& h) { return matches(h, matching); });
  }

  static bool matches(const PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching) {
    return header.isArray() && matchesTraits<Traits>(header.dataType, header.metadata, matching);
  }
  static const char* getInterpretation() { return Traits::interpretation(); }

  // Never null: an empty sample when there is none or it is damaged.
  sample_ptr_type getValue(const ISampleSelector& selector = {}) const {
    return std::make_shared<sample_type>(getSample(selector));
  }
  void get(sample_ptr_type& out, const ISampleSelector& selector = {}) const { out = getValue(selector); }
};

template <class Traits>
class ITypedScalarProperty : public IScalarProperty {
 public:
  using traits_type = Traits;
  using value_type = typename Traits::value_type;

  ITypedScalarProperty() = default;
  ITypedScalarProperty(const ICompoundProperty& parent, const std::string& name,
                       SchemaInterpMatching matching = kStrictMatching) {
    open(parent, name, [matching](const PropertyHeader& h) { return matches(h, matching); });
  }

  static bool matches(const PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching) {
    return header.isScalar() && matchesTraits<Traits>(header.dataType, header.metadata, matching);
  }

  // The sample's (first) value; the type's default when there is none or it is damaged.
  value_type getValue(const ISampleSelector& selector = {}) const {
    value_type out{};
    const AbcA::ArraySamplePtr sample = getSample(selector);
    if (!sample || sample->size() == 0) return out;
    if constexpr (Traits::pod == AbcA::kStringPOD) {
      if (!sample->strings().empty()) out = sample->strings().front();
    } else if (sample->data() && sample->numBytes() >= sizeof(value_type)) {
      std::memcpy(static_cast<void*>(&out), sample->data(), sizeof(value_type));
    }
    return out;
  }
  void get(value_type& out, const ISampleSelector& selector = {}) const { out = getValue(selector); }
};

using IBoolProperty = ITypedScalarProperty<BooleanTPTraits>;
using ICharProperty = ITypedScalarProperty<Int8TPTraits>;
using IUcharProperty = ITypedScalarProperty<Uint8TPTraits>;
using IInt32Property = ITypedScalarProperty<Int32TPTraits>;
using IUInt32Property = ITypedScalarProperty<Uint32TPTraits>;
using IFloatProperty = ITypedScalarProperty<Float32TPTraits>;
using IDoubleProperty = ITypedScalarProperty<Float64TPTraits>;
using IStringProperty = ITypedScalarProperty<StringTPTraits>;
using IBox3dProperty = ITypedScalarProperty<Box3dTPTraits>;

using IP3fArrayProperty = ITypedArrayProperty<P3fTPTraits>;
using IV3fArrayProperty = ITypedArrayProperty<V3fTPTraits>;
using IN3fArrayProperty = ITypedArrayProperty<N3fTPTraits>;
using IV2fArrayProperty = ITypedArrayProperty<V2fTPTraits>;
using IInt32ArrayProperty = ITypedArrayProperty<Int32TPTraits>;
using IUInt32ArrayProperty = ITypedArrayProperty<Uint32TPTraits>;
using IUInt64ArrayProperty = ITypedArrayProperty<Uint64TPTraits>;
using IUcharArrayProperty = ITypedArrayProperty<Uint8TPTraits>;
using IFloatArrayProperty = ITypedArrayProperty<Float32TPTraits>;
using IStringArrayProperty = ITypedArrayProperty<StringTPTraits>;

using P3fArraySamplePtr = IP3fArrayProperty::sample_ptr_type;
using V3fArraySamplePtr = IV3fArrayProperty::sample_ptr_type;
using N3fArraySamplePtr = IN3fArrayProperty::sample_ptr_type;
using V2fArraySamplePtr = IV2fArrayProperty::sample_ptr_type;
using Int32ArraySamplePtr = IInt32ArrayProperty::sample_ptr_type;
using UInt32ArraySamplePtr = IUInt32ArrayProperty::sample_ptr_type;
using UInt64ArraySamplePtr = IUInt64ArrayProperty::sample_ptr_type;
using UcharArraySamplePtr = IUcharArrayProperty::sample_ptr_type;
using FloatArraySamplePtr = IFloatArrayProperty::sample_ptr_type;

}  // namespace Alembic::Abc
