#pragma once
// Extra attributes in EXR headers: typed render-image attributes to and from header attributes,
// the header names that are never extra attributes, and the extra-attribute text
// (name=value pairs separated by ";").
#include <OpenEXR/ImfForward.h>

#include <cstdint>
#include <memory>

#include "utils/core/char_string.h"
#include "utils/core/error_code.h"
#include "utils/renderimage/ri_attribute.h"

namespace ZUtils {

// Writes typed attributes into one header. Inserting follows the header's rules: a name of the
// same type is replaced; a name of another type makes the EXR library throw its type error.
class ExrHeaderWrapper {
 public:
  explicit ExrHeaderWrapper(Imf::Header& header) : m_header(header) {}

  void addInt(const char* name, int32_t value);
  void addFloat(const char* name, float value);
  void addDouble(const char* name, double value);
  void addString(const char* name, const char* text);
  // Counts 1, 2, 3, 4 (a box: min x, min y, max x, max y); 9 and 16 become double matrices.
  bool addInts(const char* name, int count, const int32_t* values);
  // Counts 1, 2, 3, 4 (box), 9 and 16 (matrices, row by row).
  bool addFloats(const char* name, int count, const float* values);
  // As addFloats; a box is narrowed to floats (EXR has no double box).
  bool addDoubles(const char* name, int count, const double* values);
  // A parenthesised tuple of 1, 2, 3, 4, 9 or 16 numbers: integer types when at most 4 integers,
  // float types otherwise. False, writing nothing, when the text is not such a tuple.
  bool addTuple(const char* name, const char* text);

 private:
  Imf::Header& m_header;
};

// A scalar, vector or matrix attribute of data type T (int32_t, float, double).
template <class T>
ErrorCode addTypedAttribute(ExrHeaderWrapper& header, const RIAttribute& attribute);
template <class T>
ErrorCode addVectorAttribute(ExrHeaderWrapper& header, const RIAttribute& attribute);
template <class T>
ErrorCode addMatrixAttribute(ExrHeaderWrapper& header, const RIAttribute& attribute);

// The typed attribute of a header attribute of one of the eighteen known types; null otherwise.
std::unique_ptr<RIAttribute> createRIAttribute(const char* name, const Imf::Attribute& attribute);

// False for the header names the EXR format and the render-image writer reserve.
bool isExtraAttributeName(const char* name);

template <class Writer>
class AttrParser {
 public:
  // Writes every assignment of the text; stops at the first error, keeping what was written.
  static ErrorCode WriteEXRExtraAttributes(Writer& writer, CharString text);
};

extern template class AttrParser<ExrHeaderWrapper>;

}  // namespace ZUtils
