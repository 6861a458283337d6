/*
 * Keeps one node-data entry for each device and puts together callable names for the shading
 * plugins. Construction sets up the pass-through table, then sizes and links the per-device
 * entries.
 */
#include "zvdx/shading_graph_manager.h"

#include "zvdx/texture_pass_through_table.h"

namespace zvdx {

ShadingGraphManager::ShadingGraphManager(const ZUtils::Table<Device*, 100>& devices,
                                         PluginManager* pluginManager)
    : pluginManager(pluginManager) {
  initTexturePassThroughTable();
  nodesData.setCount(devices.count, true);
  for (int32_t i = 0; i < devices.count; ++i) nodesData[i].device = devices[i];
}

ShadingGraphManager::~ShadingGraphManager() { clear(); }

void ShadingGraphManager::clear() {}

// An index outside the table gives an empty string. A type "foo" of origin 1 gives
// "call_internal_foo"; an origin other than 0 to 2 adds no prefix.
std::u16string ShadingGraphManager::getCallableName(int32_t index) const {
  if (index < 0 || index >= plugins.count) return {};
  const ShadingNodeType& type = *plugins[index];
  const char* prefix = type.origin == 0   ? "tarsil_"
                       : type.origin == 1 ? "internal_"
                       : type.origin == 2 ? "zorv_"
                                          : "";
  std::u16string out = u"call_";
  for (const char* p = prefix; *p; ++p) out += char16_t(uint8_t(*p));
  for (const char* p = type.name; *p; ++p) out += char16_t(uint8_t(*p));
  return out;
}

}  // namespace zvdx
