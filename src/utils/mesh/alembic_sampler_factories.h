#pragma once
// Sampler factories: a property named in a compound, of a type known only
// from its header, becomes the sampler of its data type. One factory per
// stored type; the chains try the factories of one value kind in a fixed
// order and stop at the first that takes the property. A factory can also
// hand back a geometry parameter's index property, its scope and its array
// extent. Every output may be null; none is touched when no sampler is made.
#include <cstdint>

#include "platform/alembic/abc_properties.h"
#include "utils/core/char_string.h"
#include "utils/mesh/alembic_samplers.h"

namespace Alembic::Abc {

// The value kind each stored type reads as by default.
template <class Traits>
struct DefaultSamplerInterface;

// 1 when a sampler was made; 0 when the parent is invalid, the name empty,
// the property absent or not stored as the traits' data type (plain old
// data type and extent; its "interpretation" is not compared).
template <class Traits, class Interface = typename DefaultSamplerInterface<Traits>::type>
int makeGeomParamSampler(const ZUtils::AlembicSampleSettings* settings, double time,
                         const ICompoundProperty& parent, const ZUtils::CharString& name, int blend,
                         ZUtils::CountedPtr<Interface>* sampler, IUInt32ArrayProperty* indices, int* scope,
                         int* arrayExtent);

// Three-component types; with `color` (the property says "rgb" or "rgba")
// and bit 3 of `loadKinds`, also 4-channel colours without their alpha.
int makeVectorSampler(const ZUtils::AlembicSampleSettings* settings, double time,
                      const ICompoundProperty& parent, const ZUtils::CharString& name, int color, int blend,
                      ZUtils::CountedPtr<VectorSampler>* sampler, IUInt32ArrayProperty* indices, int* scope);
int makeAColorSampler(const ZUtils::AlembicSampleSettings* settings, double time,
                      const ICompoundProperty& parent, const ZUtils::CharString& name, int blend,
                      ZUtils::CountedPtr<AColorSampler>* sampler, IUInt32ArrayProperty* indices, int* scope);
// Only a property whose "interpretation" is "quat".
int makeQuatSampler(const ZUtils::AlembicSampleSettings* settings, double time,
                    const ICompoundProperty& parent, const ZUtils::CharString& name, int blend,
                    ZUtils::CountedPtr<QuatSampler>* sampler, IUInt32ArrayProperty* indices, int* scope);
int makeScalarSampler(const ZUtils::AlembicSampleSettings* settings, double time,
                      const ICompoundProperty& parent, const ZUtils::CharString& name, int blend,
                      ZUtils::CountedPtr<ScalarSampler>* sampler, IUInt32ArrayProperty* indices, int* scope,
                      int* arrayExtent);
// Strings are never blended.
int makeStringSampler(const ZUtils::AlembicSampleSettings* settings, double time,
                      const ICompoundProperty& parent, const ZUtils::CharString& name,
                      ZUtils::CountedPtr<StringSampler>* sampler, IUInt32ArrayProperty* indices, int* scope,
                      int* arrayExtent);

// "arrayExtent": 1 when absent or empty, its value when that is 1 to 4, else 0.
int getArrayExtent(const PropertyHeader& header);

#define ALEMBIC_DEFAULT_INTERFACE(TRAITS, INTERFACE) \
  template <>                                        \
  struct DefaultSamplerInterface<TRAITS> {           \
    using type = INTERFACE;                          \
  }

ALEMBIC_DEFAULT_INTERFACE(V3sTPTraits, VectorSampler);
ALEMBIC_DEFAULT_INTERFACE(V3iTPTraits, VectorSampler);
ALEMBIC_DEFAULT_INTERFACE(V3fTPTraits, VectorSampler);
ALEMBIC_DEFAULT_INTERFACE(V3dTPTraits, VectorSampler);
ALEMBIC_DEFAULT_INTERFACE(C3hTPTraits, VectorSampler);
ALEMBIC_DEFAULT_INTERFACE(C3fTPTraits, VectorSampler);
ALEMBIC_DEFAULT_INTERFACE(C3cTPTraits, VectorSampler);
ALEMBIC_DEFAULT_INTERFACE(C4hTPTraits, AColorSampler);
ALEMBIC_DEFAULT_INTERFACE(C4fTPTraits, AColorSampler);
ALEMBIC_DEFAULT_INTERFACE(C4cTPTraits, AColorSampler);
ALEMBIC_DEFAULT_INTERFACE(QuatfTPTraits, QuatSampler);
ALEMBIC_DEFAULT_INTERFACE(QuatdTPTraits, QuatSampler);
ALEMBIC_DEFAULT_INTERFACE(V2fTPTraits, Vector2Sampler);
ALEMBIC_DEFAULT_INTERFACE(V2dTPTraits, Vector2Sampler);
ALEMBIC_DEFAULT_INTERFACE(Float16TPTraits, ScalarSampler);
ALEMBIC_DEFAULT_INTERFACE(Float32TPTraits, ScalarSampler);
ALEMBIC_DEFAULT_INTERFACE(Float64TPTraits, ScalarSampler);
ALEMBIC_DEFAULT_INTERFACE(Int8TPTraits, ScalarSampler);
ALEMBIC_DEFAULT_INTERFACE(Int16TPTraits, ScalarSampler);
ALEMBIC_DEFAULT_INTERFACE(Int32TPTraits, ScalarSampler);
ALEMBIC_DEFAULT_INTERFACE(Int64TPTraits, ScalarSampler);
ALEMBIC_DEFAULT_INTERFACE(Uint8TPTraits, ScalarSampler);
ALEMBIC_DEFAULT_INTERFACE(Uint16TPTraits, ScalarSampler);
ALEMBIC_DEFAULT_INTERFACE(Uint32TPTraits, ScalarSampler);
ALEMBIC_DEFAULT_INTERFACE(Uint64TPTraits, ScalarSampler);
ALEMBIC_DEFAULT_INTERFACE(StringTPTraits, StringSampler);

#undef ALEMBIC_DEFAULT_INTERFACE

}  // namespace Alembic::Abc
