/*
 * Matches the stored type of a named property against lists of traits and builds the sampler for
 * the first that fits. The chain functions name a value kind and its candidate types, firstFactory
 * tries them in order, and makeGeomParamSampler handles one type: it looks up the header, compares
 * types, opens the parameter, creates the sampler and fills the other outputs. Nothing is written
 * before the type has matched, so a failed try can be followed by the next. The list at the end
 * fixes which pairs of type and kind other files can link to.
 */
#include "utils/mesh/alembic_sampler_factories.h"

#include <charconv>
#include <string>

#include "platform/alembic/abc_geom_param.h"

namespace Alembic::Abc {

namespace {

// The sampler class a stored type makes for a value kind.
template <class Interface, class Traits>
struct SamplerClass;
// The primary template has no definition, so a value kind without a case here stops the build. The
// kind picks the class, which lets one stored type serve two kinds.
template <class Traits>
struct SamplerClass<VectorSampler, Traits> {
  using type = AbcVectorSampler<Traits>;
};
template <class Traits>
struct SamplerClass<Vector2Sampler, Traits> {
  using type = AbcVector2Sampler<Traits>;
};
template <class Traits>
struct SamplerClass<ScalarSampler, Traits> {
  using type = AbcScalarSampler<Traits>;
};
template <class Traits>
struct SamplerClass<QuatSampler, Traits> {
  using type = AbcQuatSampler<Traits>;
};
// C4 colours come here when the caller wants alpha; asked for as VectorSampler, the same traits
// pick AbcVectorSampler.
template <class Traits>
struct SamplerClass<AColorSampler, Traits> {
  using type = AbcAColorSampler<Traits>;
};
template <class Traits>
struct SamplerClass<StringSampler, Traits> {
  using type = AbcStringSampler<Traits>;
};

// Null covers an invalid parent, an empty name and an absent property, so callers need a single
// test.
const PropertyHeader* findParamHeader(const ICompoundProperty& parent, const ZUtils::CharString& name) {
  if (!parent.valid() || name.isEmpty()) return nullptr;
  return parent.getPropertyHeader(std::string(name.ptr()));
}

// Exactly the traits' data type: an array of it, or a geometry parameter
// compound naming it. The reader's own matching takes plain numbers of any
// extent, which would let a two-component property pass for a scalar.
template <class Traits>
bool storedAs(const PropertyHeader& header) {
  // V3f and C3f are both three 32-bit floats and compare equal here; the order of a chain decides
  // which one takes the property.
  if (header.isArray()) return header.dataType == Traits::dataType();
  // A scalar property is neither array nor compound and is refused.
  if (!header.isCompound()) return false;
  // A compound has no data type of its own, so its metadata is compared as text: V3f needs a
  // podExtent of "3". A compound without these entries matches nothing.
  return header.metadata.get("podName") == AbcA::podName(Traits::pod) &&
         header.metadata.get("podExtent") == std::to_string(Traits::extent);
}

// The first factory of the list that makes a sampler.
template <class Interface, class... Traits>
int firstFactory(const ZUtils::AlembicSampleSettings* settings, double time, const ICompoundProperty& parent,
                 const ZUtils::CharString& name, int blend, ZUtils::CountedPtr<Interface>* sampler,
                 IUInt32ArrayProperty* indices, int* scope, int* arrayExtent) {
  // The fold over || runs left to right and stops at the first 1, so the template arguments give
  // the order of tries and at most one factory writes the outputs.
  return (makeGeomParamSampler<Traits, Interface>(settings, time, parent, name, blend, sampler, indices,
                                                  scope, arrayExtent) ||
          ...)
             ? 1
             : 0;
}

// Used when settings is null. Its loadKinds of 15 has bit 3 set (15 & 8 = 8), so such a caller may
// read 4-channel colours as vectors.
const ZUtils::AlembicSampleSettings kDefaultSettings;

}  // namespace

// With a null sampler the call becomes a type test: it still returns 1 on a match and fills
// whichever outputs were given.
template <class Traits, class Interface>
int makeGeomParamSampler(const ZUtils::AlembicSampleSettings* settings, double time,
                         const ICompoundProperty& parent, const ZUtils::CharString& name, int blend,
                         ZUtils::CountedPtr<Interface>* sampler, IUInt32ArrayProperty* indices, int* scope,
                         int* arrayExtent) {
  const PropertyHeader* header = findParamHeader(parent, name);
  if (!header || !storedAs<Traits>(*header)) return 0;
  // storedAs has settled the type, so the library's own matching is off; strict matching would
  // also compare the interpretation and refuse a float colour opened as V3f.
  const AbcGeom::ITypedGeomParam<Traits> param(parent, header->name, kNoMatching);
  // An indexed parameter's sampler holds the stored values, not expanded.
  if (sampler)
    SamplerClass<Interface, Traits>::type::create(settings, time, param.getValueProperty(), blend, *sampler);
  // Left alone for a parameter without indices, so the caller must pass in an empty property to
  // tell the two cases apart.
  if (indices && param.isIndexed()) *indices = param.getIndexProperty();
  if (scope) *scope = int(AbcGeom::GetGeometryScope(header->metadata));
  // This can be 0 for an unusable extent while the function still returns 1, so the caller has to
  // check it.
  if (arrayExtent) *arrayExtent = getArrayExtent(*header);
  // 1 means the type matched, not that values were read: a property without samples gives a
  // sampler whose count is 0.
  return 1;
}

int makeVectorSampler(const ZUtils::AlembicSampleSettings* settings, double time,
                      const ICompoundProperty& parent, const ZUtils::CharString& name, int color, int blend,
                      ZUtils::CountedPtr<VectorSampler>* sampler, IUInt32ArrayProperty* indices, int* scope) {
  if (firstFactory<VectorSampler, V3sTPTraits, V3iTPTraits, V3fTPTraits, V3dTPTraits, C3hTPTraits,
                   C3fTPTraits, C3cTPTraits>(settings, time, parent, name, blend, sampler, indices, scope,
                                             nullptr))
    return 1;
  const int loadKinds = (settings ? *settings : kDefaultSettings).loadKinds;
  // Both the caller's flag and the settings must agree: loadKinds 15 goes on, 7 returns 0.
  if (!color || !(loadKinds & 8)) return 0;
  // Asking for VectorSampler makes the sampler read three of the four channels; alpha is dropped,
  // not multiplied in.
  return firstFactory<VectorSampler, C4hTPTraits, C4fTPTraits, C4cTPTraits>(
      settings, time, parent, name, blend, sampler, indices, scope, nullptr);
}

int makeAColorSampler(const ZUtils::AlembicSampleSettings* settings, double time,
                      const ICompoundProperty& parent, const ZUtils::CharString& name, int blend,
                      ZUtils::CountedPtr<AColorSampler>* sampler, IUInt32ArrayProperty* indices, int* scope) {
  return firstFactory<AColorSampler, C4hTPTraits, C4fTPTraits, C4cTPTraits>(
      settings, time, parent, name, blend, sampler, indices, scope, nullptr);
}

int makeQuatSampler(const ZUtils::AlembicSampleSettings* settings, double time,
                    const ICompoundProperty& parent, const ZUtils::CharString& name, int blend,
                    ZUtils::CountedPtr<QuatSampler>* sampler, IUInt32ArrayProperty* indices, int* scope) {
  const PropertyHeader* header = findParamHeader(parent, name);
  // Quatf and C4f are both four floats, so the stored type cannot tell them apart and the
  // interpretation has to.
  if (!header || header->metadata.get("interpretation") != "quat") return 0;
  return firstFactory<QuatSampler, QuatfTPTraits, QuatdTPTraits>(settings, time, parent, name, blend, sampler,
                                                                 indices, scope, nullptr);
}

int makeScalarSampler(const ZUtils::AlembicSampleSettings* settings, double time,
                      const ICompoundProperty& parent, const ZUtils::CharString& name, int blend,
                      ZUtils::CountedPtr<ScalarSampler>* sampler, IUInt32ArrayProperty* indices, int* scope,
                      int* arrayExtent) {
  // These types all differ in data type, so their order affects only the number of tries. Booleans
  // and strings match none and give 0.
  return firstFactory<ScalarSampler, Float32TPTraits, Float64TPTraits, Float16TPTraits, Int32TPTraits,
                      Uint32TPTraits, Int8TPTraits, Uint8TPTraits, Int16TPTraits, Uint16TPTraits,
                      Int64TPTraits, Uint64TPTraits>(settings, time, parent, name, blend, sampler, indices,
                                                     scope, arrayExtent);
}

int makeStringSampler(const ZUtils::AlembicSampleSettings* settings, double time,
                      const ICompoundProperty& parent, const ZUtils::CharString& name,
                      ZUtils::CountedPtr<StringSampler>* sampler, IUInt32ArrayProperty* indices, int* scope,
                      int* arrayExtent) {
  // Blend 0 makes the sampler hold a single sample.
  return makeGeomParamSampler<StringTPTraits, StringSampler>(settings, time, parent, name, 0, sampler,
                                                             indices, scope, arrayExtent);
}

int getArrayExtent(const PropertyHeader& header) {
  const std::string text = header.metadata.get("arrayExtent");
  if (text.empty()) return 1;
  int extent = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts no leading space or plus sign, and stop must reach the end of the text: "3"
  // gives 3, while " 3", "3x" and a number too large for int give 0.
  const auto [stop, error] = std::from_chars(text.data(), end, extent);
  if (error != std::errc() || stop != end) return 0;
  return extent >= 1 && extent <= 4 ? extent : 0;
}

// The factories that exist: one per stored type, two for each 4-channel colour.
#define ALEMBIC_FACTORY(TRAITS, INTERFACE)                                                               \
  template int makeGeomParamSampler<TRAITS, INTERFACE>(                                                  \
      const ZUtils::AlembicSampleSettings*, double, const ICompoundProperty&, const ZUtils::CharString&, \
      int, ZUtils::CountedPtr<INTERFACE>*, IUInt32ArrayProperty*, int*, int*)

// The template body lives in this file, so other files can use only the pairs listed here. A new
// stored type also needs its sampler instantiated in alembic_samplers.cpp.
ALEMBIC_FACTORY(V3sTPTraits, VectorSampler);
ALEMBIC_FACTORY(V3iTPTraits, VectorSampler);
ALEMBIC_FACTORY(V3fTPTraits, VectorSampler);
ALEMBIC_FACTORY(V3dTPTraits, VectorSampler);
ALEMBIC_FACTORY(C3hTPTraits, VectorSampler);
ALEMBIC_FACTORY(C3fTPTraits, VectorSampler);
ALEMBIC_FACTORY(C3cTPTraits, VectorSampler);
// These three serve the second chain of makeVectorSampler; the same types appear again below for
// AColorSampler.
ALEMBIC_FACTORY(C4hTPTraits, VectorSampler);
ALEMBIC_FACTORY(C4fTPTraits, VectorSampler);
ALEMBIC_FACTORY(C4cTPTraits, VectorSampler);
ALEMBIC_FACTORY(C4hTPTraits, AColorSampler);
ALEMBIC_FACTORY(C4fTPTraits, AColorSampler);
ALEMBIC_FACTORY(C4cTPTraits, AColorSampler);
ALEMBIC_FACTORY(QuatfTPTraits, QuatSampler);
ALEMBIC_FACTORY(QuatdTPTraits, QuatSampler);
ALEMBIC_FACTORY(Float16TPTraits, ScalarSampler);
ALEMBIC_FACTORY(Float32TPTraits, ScalarSampler);
ALEMBIC_FACTORY(Float64TPTraits, ScalarSampler);
ALEMBIC_FACTORY(Int8TPTraits, ScalarSampler);
ALEMBIC_FACTORY(Int16TPTraits, ScalarSampler);
ALEMBIC_FACTORY(Int32TPTraits, ScalarSampler);
ALEMBIC_FACTORY(Int64TPTraits, ScalarSampler);
ALEMBIC_FACTORY(Uint8TPTraits, ScalarSampler);
ALEMBIC_FACTORY(Uint16TPTraits, ScalarSampler);
ALEMBIC_FACTORY(Uint32TPTraits, ScalarSampler);
ALEMBIC_FACTORY(Uint64TPTraits, ScalarSampler);
ALEMBIC_FACTORY(StringTPTraits, StringSampler);
// No chain above tries the two-component types; callers name the traits themselves.
ALEMBIC_FACTORY(V2fTPTraits, Vector2Sampler);
ALEMBIC_FACTORY(V2dTPTraits, Vector2Sampler);

#undef ALEMBIC_FACTORY

}  // namespace Alembic::Abc
