/*
 * Turns the user attributes of a property compound into one text by walking its properties,
 * sorting them by name and handing each to the reader for its kind. The readers share one path:
 * check the type, open the property, give up if it has no samples, let selectSamples pick the
 * samples for the time, then take the first element. Numbers of ten stored types come out as
 * float, so the text has a single number format. A property that can't be read adds nothing and
 * the walk goes on.
 */
#include "utils/mesh/alembic_user_attributes.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "platform/alembic/abc_geom_param.h"
#include "utils/mesh/alembic_sample_selection.h"

namespace ZUtils {

namespace {

using namespace Alembic::Abc;

// Blending applies only when asked, the weight is not negligible and the
// two samples differ.
bool mixes(const SampleSelection& s, int blend) {
  return blend && std::abs(s.weight) >= 1e-6 && s.first.getRequestedIndex() != s.second.getRequestedIndex();
}

// Floats mix in single precision, doubles in double; integers never reach here.
template <class T>
float mixed(T first, T second, double weight) {
  // The sum is formed in double and narrowed once at the end. Values 1 and 3 with weight 0.25 give
  // 0.75 + 0.75 = 1.5.
  if constexpr (std::is_same_v<T, double>) {
    return float((1.0 - weight) * first + weight * second);
  } else {
    // The weights are rounded to float before the products, so the last digits can differ from the
    // double path. The casts also let this branch compile for integer types, because the readers
    // test kBlendable in a plain if and still instantiate it.
    const float w1 = float(1.0 - weight), w2 = float(weight);
    return w1 * float(first) + w2 * float(second);
  }
}

template <class Traits>
constexpr bool kBlendable = std::is_floating_point_v<typename Traits::value_type>;

// Exactly one value a sample, no interpretation.
bool plainExtentOne(const PropertyHeader& header) {
  // Three floats stored as one value have extent 3 and fail here, as does a single number that
  // carries an interpretation.
  return header.dataType.extent == 1 && header.metadata.get("interpretation").empty();
}

template <class Traits>
bool scalarFits(const PropertyHeader& header) {
  return plainExtentOne(header) && ITypedScalarProperty<Traits>::matches(header, kStrictMatching);
}

template <class Traits>
bool arrayFits(const PropertyHeader& header) {
  return plainExtentOne(header) && ITypedArrayProperty<Traits>::matches(header, kStrictMatching);
}

// Tries one stored type, first as a scalar property and then as an array. `matched` is set before
// the read, so a property whose type fits but whose read fails is not tried again as another type.
template <class Traits>
bool tryNumber(const AlembicSampleSettings* settings, double time, const ICompoundProperty& params,
               const PropertyHeader& header, int blend, bool& matched, float& value) {
  if (matched) return false;
  // Integer types get blend 0, which also reaches selectSamples through the reader, so no second
  // sample is mixed in.
  const int b = kBlendable<Traits> ? blend : 0;
  if (scalarFits<Traits>(header)) {
    matched = true;
    return readScalarAttribute<Traits>(settings, &value, time, params, header.name, b);
  }
  if (arrayFits<Traits>(header)) {
    matched = true;
    return readArrayAttribute<Traits>(settings, &value, time, params, header.name, b);
  }
  return false;
}

// The Scalar kind's types, in the order tried.
bool readNumber(const AlembicSampleSettings* settings, double time, const ICompoundProperty& params,
                const PropertyHeader& header, int blend, float& value) {
  bool matched = false;
  bool read = false;
  // The argument is an empty traits object that carries nothing but its type into the generic
  // lambda. Once a read succeeds the remaining calls stop at `read`; after a failed match they
  // stop at the first line of tryNumber.
  const auto next = [&](auto traits) {
    using Traits = decltype(traits);
    read = read || tryNumber<Traits>(settings, time, params, header, blend, matched, value);
  };
  next(Float32TPTraits());
  next(Float64TPTraits());
  next(Int8TPTraits());
  next(Uint8TPTraits());
  next(Int16TPTraits());
  next(Uint16TPTraits());
  next(Int32TPTraits());
  next(Uint32TPTraits());
  next(Int64TPTraits());
  next(Uint64TPTraits());
  return read;
}

bool startsWith(const std::string& text, size_t at, const char* prefix) {
  // A text shorter than the prefix compares unequal and gives false. `at` must not exceed the
  // text's length, or compare throws.
  return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

std::string formatAttributeNumber(float value) {
  std::ostringstream out;
  // A global locale with a decimal comma would make 0.5 read "0,5", which clashes with the commas
  // between colour components. With the classic locale 1234567 becomes "1.23457e+06".
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

template <class Traits>
bool readScalarAttribute(const AlembicSampleSettings* settings, float* result, double time,
                         const ICompoundProperty& parent, const std::string& name, int blend) {
  const ITypedScalarProperty<Traits> property(parent, name, kStrictMatching);
  // Leaving before any store keeps the caller's value untouched when the property has no samples.
  if (!property.valid() || property.getNumSamples() == 0) return false;
  const SampleSelection s =
      selectSamples(settings, time, blend, property.getTimeSampling(), int64_t(property.getNumSamples()));
  // Whatever the stored type, the result is narrowed to float, so large integers are rounded:
  // 16777217 becomes 16777216.
  const auto first = property.getValue(s.first);
  if (kBlendable<Traits> && mixes(s, blend)) {
    // A second value of 0 is a value like any other.
    *result = mixed(first, property.getValue(s.second), s.weight);
  } else {
    *result = float(first);
  }
  return true;
}

template <class Traits>
bool readArrayAttribute(const AlembicSampleSettings* settings, float* result, double time,
                        const ICompoundProperty& parent, const std::string& name, int blend) {
  const ITypedArrayProperty<Traits> property(parent, name, kStrictMatching);
  if (!property.valid() || property.getNumSamples() == 0) return false;
  const SampleSelection s = selectSamples(settings, time, blend, property);
  const auto first = property.getValue(s.first);
  // A sample can exist and still hold no elements; this test must come before element 0 is read.
  if (!first || !first->valid() || first->size() == 0) return false;
  *result = float(first->get()[0]);
  if (kBlendable<Traits> && mixes(s, blend)) {
    const auto second = property.getValue(s.second);
    // When the second sample is empty the value of the first stands unblended, and the read still
    // counts as a success.
    if (second && second->valid() && second->size() > 0)
      *result = mixed(first->get()[0], second->get()[0], s.weight);
  }
  return true;
}

bool readColorAttribute(const AlembicSampleSettings* settings, float result[3], double time,
                        const ICompoundProperty& parent, const std::string& name, int blend,
                        const PropertyHeader& header) {
  using Param = Alembic::AbcGeom::ITypedGeomParam<C3fTPTraits>;
  // The header decides whether this is a three-float colour parameter before anything is opened
  // under that type.
  if (!Param::matches(header, kStrictMatching)) return false;
  const Param param(parent, name, kStrictMatching);
  if (!param.valid() || param.getNumSamples() < 1) return false;
  const SampleSelection s =
      selectSamples(settings, time, blend, param.getTimeSampling(), int64_t(param.getNumSamples()));
  const auto first = param.getValueProperty().getValue(s.first);
  if (!first || !first->valid() || first->size() == 0) return false;
  const Imath::C3f a = first->get()[0];
  result[0] = a.x, result[1] = a.y, result[2] = a.z;
  // No kBlendable test is needed, since the components are floats. The first colour is already
  // stored, so an empty second sample leaves it as the result.
  if (mixes(s, blend)) {
    const auto second = param.getValueProperty().getValue(s.second);
    if (second && second->valid() && second->size() > 0) {
      const Imath::C3f b = second->get()[0];
      result[0] = mixed(a.x, b.x, s.weight);
      result[1] = mixed(a.y, b.y, s.weight);
      result[2] = mixed(a.z, b.z, s.weight);
    }
  }
  return true;
}

bool readStringAttribute(const AlembicSampleSettings* settings, std::string* result, double time,
                         const ICompoundProperty& parent, const std::string& name, int blend,
                         const PropertyHeader& header) {
  // Just the array form of a string property is accepted; a scalar string property gives false.
  if (!arrayFits<StringTPTraits>(header)) return false;
  const IStringArrayProperty property(parent, name, kStrictMatching);
  if (!property.valid() || property.getNumSamples() == 0) return false;
  // `blend` goes into the selection, but the value is taken from the first sample alone.
  const SampleSelection s = selectSamples(settings, time, blend, property);
  const auto values = property.getValue(s.first);
  if (!values || !values->valid() || values->size() == 0) return false;
  *result = values->get()[0];
  return true;
}

std::string alembicUserAttributeText(const AlembicSampleSettings* settings, double time,
                                     const ICompoundProperty& params, int blend) {
  std::string text;
  if (!params.valid()) return text;
  static const std::string kPrefix = "zorvUser";
  for (size_t i = 0; i < params.getNumProperties(); ++i) {
    const PropertyHeader* found = params.getPropertyHeader(i);
    if (!found) continue;
    // `name` refers into this copy, so it stays valid through the reads below whatever happens to
    // the pointer.
    const PropertyHeader header = *found;
    const std::string& name = header.name;
    // This property holds ready-made text, which is copied in whole. A closing ";" is added if
    // absent, so "a=1" becomes "a=1;" and the next attribute can't run into it; an empty value
    // adds nothing.
    if (name == "zorvUserAttributes") {
      std::string value;
      if (!readStringAttribute(settings, &value, time, params, name, blend, header)) continue;
      text += value;
      if (!value.empty() && value.back() != ';') text += ';';
      continue;
    }
    // The first underscore splits the name, so later ones stay in the attribute:
    // "zorvUserScalar_my_gain" gives kind "Scalar" and attribute "my_gain".
    const size_t bar = name.find('_');
    if (bar == std::string::npos || !startsWith(name, 0, kPrefix.c_str()) || bar < kPrefix.size()) continue;
    const std::string kind = name.substr(kPrefix.size(), bar - kPrefix.size());
    const std::string attribute = name.substr(bar + 1);
    // Kinds are compared by their beginning, so "Scalar2" is also read as a number. A kind that
    // fits none of the three branches is skipped.
    if (startsWith(kind, 0, "Scalar")) {
      float value = 0.0f;
      if (readNumber(settings, time, params, header, blend, value))
        text += attribute + "=" + formatAttributeNumber(value) + ";";
    } else if (startsWith(kind, 0, "Color")) {
      // Left unset until the reader answers true, and used in that case alone. A colour of 1, 0.5,
      // 0 named tint is written "tint=1,0.5,0;".
      float rgb[3];
      if (readColorAttribute(settings, rgb, time, params, name, blend, header))
        text += attribute + "=" + formatAttributeNumber(rgb[0]) + "," + formatAttributeNumber(rgb[1]) + "," +
                formatAttributeNumber(rgb[2]) + ";";
    } else if (startsWith(kind, 0, "String")) {
      std::string value;
      if (readStringAttribute(settings, &value, time, params, name, blend, header))
        text += attribute + "=" + value + ";";
    }
  }
  return text;
}

// The template bodies live in this source file, so the types other sources may link against have
// to be instantiated here. The list matches the types readNumber tries; a new type needs an entry
// in both.
#define ALEMBIC_ATTRIBUTE_READERS(TRAITS)                                                                 \
  template bool readScalarAttribute<TRAITS>(const AlembicSampleSettings*, float*, double,                 \
                                            const ICompoundProperty&, const std::string&, int);           \
  template bool readArrayAttribute<TRAITS>(const AlembicSampleSettings*, float*, double,                  \
                                           const ICompoundProperty&, const std::string&, int)

ALEMBIC_ATTRIBUTE_READERS(Float32TPTraits);
ALEMBIC_ATTRIBUTE_READERS(Float64TPTraits);
ALEMBIC_ATTRIBUTE_READERS(Int8TPTraits);
ALEMBIC_ATTRIBUTE_READERS(Uint8TPTraits);
ALEMBIC_ATTRIBUTE_READERS(Int16TPTraits);
ALEMBIC_ATTRIBUTE_READERS(Uint16TPTraits);
ALEMBIC_ATTRIBUTE_READERS(Int32TPTraits);
ALEMBIC_ATTRIBUTE_READERS(Uint32TPTraits);
ALEMBIC_ATTRIBUTE_READERS(Int64TPTraits);
ALEMBIC_ATTRIBUTE_READERS(Uint64TPTraits);

#undef ALEMBIC_ATTRIBUTE_READERS

}  // namespace ZUtils
