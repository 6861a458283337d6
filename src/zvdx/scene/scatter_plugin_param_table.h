#pragma once
// The process-wide table that ties a scatter object's properties (key paths
// of the configuration, or the object's own names) to the parameters of the
// renderer's scatter plug-in that feed them, with the converters of the
// three enumerations the plug-in numbers otherwise.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/table.h"
#include "zvdx/translation/param_copy_context.h"

namespace ZUtils {
class ZorvParameterListDesc;
}  // namespace ZUtils

namespace zvdx {

class Property;
class PropertyList;

struct ScatterPluginParamRow {
  ZUtils::CharString keyPath;  // with ".x", ".y" or ".z" for a vector component
  const char* pluginParameter = nullptr;
  int32_t propertyIndex = -1;   // in a scatter object's property list, -1 until resolved
  int32_t parameterIndex = -1;  // in the description it was resolved for, -1 until resolved
  int32_t component = -1;       // -1 scalar; 0, 1, 2 the x, y, z of a vector parameter
  ParamConverter converter;     // may be empty
};

using ScatterPluginParamTable = ZUtils::Table<ScatterPluginParamRow>;

// Grows only while the "Scatter" class is first built; never cleared.
ScatterPluginParamTable& scatterPluginParamTable();

// The plug-in's values of "scatter_type", "surface_scatter_mode" and
// "surface_map_pattern" in the configuration's numbers.
int scatterTypeFromPlugin(int value);
int surfaceModeFromPlugin(int value);
int uvPatternFromPlugin(int value);

// The 74 calls of MorvaScatterEx::mapPluginParameter that fill the table,
// once per process: a second call adds nothing.
void addScatterPluginParamRows();

// The row's property in `list`, resolved on first use (null when the list has
// none of that name). The cached index is checked against the name, so a list
// of another order finds its own property.
Property* scatterRowProperty(ScatterPluginParamRow& row, const PropertyList& list);
// The row's parameter index in `desc`, -1 when the type has no such parameter.
// Kept per description, so plug-ins of other types or versions read their own.
int scatterRowParameterIndex(int32_t rowIndex, const ZUtils::ZorvParameterListDesc* desc);

}  // namespace zvdx
