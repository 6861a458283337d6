#pragma once
// User attributes of an Alembic mesh: the properties of ".arbGeomParams"
// named "zorvUserAttributes" or "zorvUser" + kind + "_" + name, written as
// one text of name=value; pairs. The value readers pick the samples for a
// time and blend two of them when asked.
#include <string>

#include "platform/alembic/abc_properties.h"
#include "utils/mesh/alembic_sample_settings.h"

namespace ZUtils {

// The text of the attributes in property order; empty when there are none.
std::string alembicUserAttributeText(const AlembicSampleSettings* settings, double time,
                                     const Alembic::Abc::ICompoundProperty& arbGeomParams, int blend);

// A number as a default-formatted stream writes a float ("%g", six digits),
// with "." whatever the process locale.
std::string formatAttributeNumber(float value);

// Each stores its value and answers true, or answers false and stores
// nothing. With `blend` set, two samples around `time` are mixed by weight.
template <class Traits>
bool readScalarAttribute(const AlembicSampleSettings* settings, float* result, double time,
                         const Alembic::Abc::ICompoundProperty& parent, const std::string& name, int blend);
// Element 0 of the array.
template <class Traits>
bool readArrayAttribute(const AlembicSampleSettings* settings, float* result, double time,
                        const Alembic::Abc::ICompoundProperty& parent, const std::string& name, int blend);
// The first stored colour, indices not applied.
bool readColorAttribute(const AlembicSampleSettings* settings, float result[3], double time,
                        const Alembic::Abc::ICompoundProperty& parent, const std::string& name, int blend,
                        const Alembic::Abc::PropertyHeader& header);
// The first string of the sample; strings never blend.
bool readStringAttribute(const AlembicSampleSettings* settings, std::string* result, double time,
                         const Alembic::Abc::ICompoundProperty& parent, const std::string& name, int blend,
                         const Alembic::Abc::PropertyHeader& header);

}  // namespace ZUtils
