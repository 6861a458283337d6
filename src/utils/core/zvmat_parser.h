#pragma once
// Reader of `.zvmat` material files (XML describing renderer plug-ins and
// their parameter values) into a DataContainer. Version 0 (no or a
// non-positive `version` on the root) is the layout the program writes;
// version 1 is a flatter layout; higher versions give only the asset record.
#include <cstdint>

#include "utils/core/error_code.h"
#include "utils/core/zvmat_data_container.h"

class PStream;
class PXML;

namespace ZUtils {
namespace ZVMatParser {

// Flags of a type name (case-insensitive) with ValueSingle or ValueList
// added; 0 for an unknown name.
uint32_t getTypeFlags(const char* typeName, bool list);

// Parses a whole material file into `container` (constructed or cleared by
// the caller). *rawComponents is 0 in every caller: component transforms are
// then stored as the matrices they describe.
ErrorCode parseXML(PStream* stream, DataContainer* container, int32_t* rawComponents);

// Version 0 reader; malformed parts are skipped silently.
void parseVersion0(const PXML& xml, DataContainer* container, int32_t rawComponents);

// Twelve numbers (nine matrix numbers, three offsets) from the single child
// of `element` holding x_rotation ... z_offset; false when `element` does not
// have exactly one child. `raw` is cleared when a raw offset name is missing.
bool readComponentTransform(const PXML& xml, int32_t element, bool& raw, float out[12]);

namespace version1 {
ErrorCode parseXML_parse(const PXML& xml, DataContainer* container);
}  // namespace version1

}  // namespace ZVMatParser
}  // namespace ZUtils
