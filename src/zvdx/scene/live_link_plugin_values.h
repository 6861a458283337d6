#pragma once
// The values the live link reads of a plug-in it is told about.
#include "platform/zorv/runtime/zorv_plugin.h"
#include "utils/core/plugin_desc.h"
#include "utils/core/transform.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx::livelink {

inline ZUtils::ZorvPlugin* zorvOf(Plugin* plugin) { return ZUtils::ZorvPlugin::fromObject(plugin); }

inline ZUtils::Transform transformOf(Plugin* plugin) {
  ZUtils::ZorvPlugin* z = zorvOf(plugin);
  return getParamTransform(z, getParamIndex(z, "transform"));
}

inline bool isVisible(Plugin* node) {
  ZUtils::ZorvPlugin* z = zorvOf(node);
  return getParamInt(z, getParamIndex(z, "visible")) != 0;
}

inline Plugin* connectedPlugin(Plugin* plugin, const char* name) {
  return getParamPluginByName(zorvOf(plugin), name);
}

}  // namespace zvdx::livelink
