#pragma once
// Geometry parameters: a plain array property, or a compound holding the
// stored values ".vals" and the uint32 indices ".indices" (one per use).
// Either names its values' type in its metadata and its scope in "geoScope".
#include <algorithm>
#include <memory>
#include <string>

#include "platform/alembic/abc_properties.h"

namespace Alembic::AbcGeom {

using namespace Alembic::Abc;

enum GeometryScope {
  kConstantScope = 0,
  kUniformScope = 1,
  kVaryingScope = 2,
  kVertexScope = 3,
  kFacevaryingScope = 4,
  kUnknownScope = 127
};

// "con", "uni", "var", "vtx", "fvr"; absent is constant, anything else unknown.
GeometryScope GetGeometryScope(const MetaData& metadata);

// The indices 0 … n - 1 as a sample, for a plain parameter.
UInt32ArraySamplePtr sequentialIndices(size_t n);

template <class Traits>
class ITypedGeomParam {
 public:
  using value_type = typename Traits::value_type;
  using prop_type = ITypedArrayProperty<Traits>;
  using sample_ptr_type = typename prop_type::sample_ptr_type;

  // The stored values and the indices into them, not expanded.
  class Sample {
   public:
    const sample_ptr_type& getVals() const { return vals_; }
    const UInt32ArraySamplePtr& getIndices() const { return indices_; }
    GeometryScope getScope() const { return scope_; }
    bool isIndexed() const { return indexed_; }
    bool valid() const { return vals_ && vals_->valid() && indices_ && indices_->valid(); }
    void reset() { *this = Sample(); }

   private:
    friend class ITypedGeomParam;
    sample_ptr_type vals_;
    UInt32ArraySamplePtr indices_;
    GeometryScope scope_ = kUnknownScope;
    bool indexed_ = false;
  };

  ITypedGeomParam() = default;
  ITypedGeomParam(const ICompoundProperty& parent, const std::string& name,
                  SchemaInterpMatching matching = kStrictMatching) {
    const PropertyHeader* header = parent.getPropertyHeader(name);
    if (!header || !matches(*header, matching)) return;
    name_ = header->name;
    metadata_ = header->metadata;
    if (header->isCompound()) {
      isIndexed_ = true;
      const ICompoundProperty compound(parent, name);
      vals_ = prop_type(compound, ".vals", matching);
      indices_ = IUInt32ArrayProperty(compound, ".indices");
    } else {
      vals_ = prop_type(parent, name, matching);
    }
  }

  // A plain array of the traits' type, or a compound whose "podName" and
  // "podExtent" name it.
  static bool matches(const PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching) {
    if (header.isCompound()) {
      const MetaData& m = header.metadata;
      const bool interpreted = Traits::interpretation()[0] != '\0';
      if (m.get("podName") != AbcA::podName(Traits::pod)) return false;
      if (interpreted && m.get("podExtent") != std::to_string(Traits::extent)) return false;
      return matching != kStrictMatching || m.get("interpretation") == Traits::interpretation();
    }
    return prop_type::matches(header, matching);
  }

  bool valid() const { return vals_.valid() && (!isIndexed_ || indices_.valid()); }
  explicit operator bool() const { return valid(); }
  bool isIndexed() const { return isIndexed_; }
  GeometryScope getScope() const { return GetGeometryScope(metadata_); }
  const std::string& getName() const { return name_; }
  const MetaData& getMetaData() const { return metadata_; }
  // The larger of the two counts for an indexed parameter.
  size_t getNumSamples() const {
    if (!valid()) return 0;
    return isIndexed_ ? std::max(vals_.getNumSamples(), indices_.getNumSamples()) : vals_.getNumSamples();
  }
  bool isConstant() const { return vals_.isConstant() && (!isIndexed_ || indices_.isConstant()); }
  TimeSamplingPtr getTimeSampling() const { return vals_.getTimeSampling(); }
  const prop_type& getValueProperty() const { return vals_; }
  // Invalid for a plain parameter.
  const IUInt32ArrayProperty& getIndexProperty() const { return indices_; }

  // A plain parameter's indices count 0, 1, … over its values.
  void getIndexed(Sample& out, const ISampleSelector& selector = {}) const {
    out.reset();
    out.scope_ = getScope();
    out.indexed_ = isIndexed_;
    out.vals_ = vals_.getValue(selector);
    if (isIndexed_) {
      out.indices_ = indices_.getValue(selector);
      return;
    }
    out.indices_ = sequentialIndices(out.vals_->size());
  }
  Sample getIndexedValue(const ISampleSelector& selector = {}) const {
    Sample out;
    getIndexed(out, selector);
    return out;
  }

 private:
  std::string name_;
  MetaData metadata_;
  bool isIndexed_ = false;
  prop_type vals_;
  IUInt32ArrayProperty indices_;
};

using IV2fGeomParam = ITypedGeomParam<V2fTPTraits>;
using IV3fGeomParam = ITypedGeomParam<V3fTPTraits>;
using IN3fGeomParam = ITypedGeomParam<N3fTPTraits>;
using IC3fGeomParam = ITypedGeomParam<C3fTPTraits>;
using IC4fGeomParam = ITypedGeomParam<C4fTPTraits>;
using IFloatGeomParam = ITypedGeomParam<Float32TPTraits>;
using IInt32GeomParam = ITypedGeomParam<Int32TPTraits>;
using IStringGeomParam = ITypedGeomParam<StringTPTraits>;

}  // namespace Alembic::AbcGeom
