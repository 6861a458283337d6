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
int makeGeomParamSampler(const ZUtils::AlembicSampleSettings* settings, double time, const ICompoundProperty& parent,
                         const ZUtils::CharString& name, int blend, ZUtils::CountedPtr<Interface>* sampler,
                         IUInt32ArrayProperty* indices, int* scope, int* arrayExtent);

// Three-component types; with `color` (the property says "rgb" or "rgba")
// and bit 3 of `loadKinds`, also 4-channel colours without their alpha.
int makeVectorSampler(const ZUtils::AlembicSampleSettings* settings, double time, const ICompoundProperty& parent,
                      const ZUtils::CharString& name, int color, int blend, ZUtils::CountedPtr<VectorSampler>* sampler,
                      IUInt32ArrayProperty* indices, int* scope);
int makeAColorSampler(const ZUtils::AlembicSampleSettings* settings, double time, const ICompoundProperty& parent,
                      const ZUtils::CharString& name, int blend, ZUtils::CountedPtr<AColorSampler>* sampler,
                      IUInt32ArrayProperty* indices, int* scope);
// Only a property whose "interpretation" is "quat".
int makeQuatSampler(const ZUtils::AlembicSampleSettings* settings, double time, const ICompoundProperty& parent,
                    const ZUtils::CharString& name, int blend, ZUtils::CountedPtr<QuatSampler>* sampler,
                    IUInt32ArrayProperty* indices, int* scope);
int makeScalarSampler(const ZUtils::AlembicSampleSettings* settings, double time, const ICompoundProperty& parent,
                      const ZUtils::CharString& name, int blend, ZUtils::CountedPtr<ScalarSampler>* sampler,
                      IUInt32ArrayProperty* indices, int* scope, int* arrayExtent);
// Strings are never blended.
int makeStringSampler(const ZUtils::AlembicSampleSettings* settings, double time, const ICompoundProperty& parent,
                      const ZUtils::CharString& name, ZUtils::CountedPtr<StringSampler>* sampler,
                      IUInt32ArrayProperty* indices, int* scope, int* arrayExtent);

// "arrayExtent": 1 when absent or empty, its value when that is 1 to 4, else 0.
int getArrayExtent(const PropertyHeader& header);

template <> struct DefaultSamplerInterface<V3sTPTraits> { using type = VectorSampler; };
template <> struct DefaultSamplerInterface<V3iTPTraits> { using type = VectorSampler; };
template <> struct DefaultSamplerInterface<V3fTPTraits> { using type = VectorSampler; };
template <> struct DefaultSamplerInterface<V3dTPTraits> { using type = VectorSampler; };
template <> struct DefaultSamplerInterface<C3hTPTraits> { using type = VectorSampler; };
template <> struct DefaultSamplerInterface<C3fTPTraits> { using type = VectorSampler; };
template <> struct DefaultSamplerInterface<C3cTPTraits> { using type = VectorSampler; };
template <> struct DefaultSamplerInterface<C4hTPTraits> { using type = AColorSampler; };
template <> struct DefaultSamplerInterface<C4fTPTraits> { using type = AColorSampler; };
template <> struct DefaultSamplerInterface<C4cTPTraits> { using type = AColorSampler; };
template <> struct DefaultSamplerInterface<QuatfTPTraits> { using type = QuatSampler; };
template <> struct DefaultSamplerInterface<QuatdTPTraits> { using type = QuatSampler; };
template <> struct DefaultSamplerInterface<V2fTPTraits> { using type = Vector2Sampler; };
template <> struct DefaultSamplerInterface<V2dTPTraits> { using type = Vector2Sampler; };
template <> struct DefaultSamplerInterface<Float16TPTraits> { using type = ScalarSampler; };
template <> struct DefaultSamplerInterface<Float32TPTraits> { using type = ScalarSampler; };
template <> struct DefaultSamplerInterface<Float64TPTraits> { using type = ScalarSampler; };
template <> struct DefaultSamplerInterface<Int8TPTraits> { using type = ScalarSampler; };
template <> struct DefaultSamplerInterface<Int16TPTraits> { using type = ScalarSampler; };
template <> struct DefaultSamplerInterface<Int32TPTraits> { using type = ScalarSampler; };
template <> struct DefaultSamplerInterface<Int64TPTraits> { using type = ScalarSampler; };
template <> struct DefaultSamplerInterface<Uint8TPTraits> { using type = ScalarSampler; };
template <> struct DefaultSamplerInterface<Uint16TPTraits> { using type = ScalarSampler; };
template <> struct DefaultSamplerInterface<Uint32TPTraits> { using type = ScalarSampler; };
template <> struct DefaultSamplerInterface<Uint64TPTraits> { using type = ScalarSampler; };
template <> struct DefaultSamplerInterface<StringTPTraits> { using type = StringSampler; };

}  // namespace Alembic::Abc
