/*
 * Reads single parameters of a plug-in by name and hands them out as plain C++ values. Each reader
 * asks the plug-in for its parameter interface, then the interface for the named entry, and a null
 * plug-in, interface, name or entry leads to the fallback result. Nothing is kept between calls,
 * so every read repeats both lookups.
 */
#include "zvdx/scene/plugin_param_access.h"

namespace zvdx {
namespace {

PluginParamAccess* accessOf(Plugin* plugin) {
  return plugin ? static_cast<PluginParamAccess*>(plugin->newInterface(PLUGIN_PARAM_ACCESS_INTERFACE_ID))
                : nullptr;
}

const ZUtils::PluginParamValue* valueOf(Plugin* plugin, const char* name) {
  PluginParamAccess* access = accessOf(plugin);
  return access && name ? access->getParamValue(name) : nullptr;
}

}  // namespace

bool getParamTransform(Plugin* plugin, const char* name, ZUtils::Transform& out) {
  // Reset before the first check, so every early return leaves the default transform behind.
  out = ZUtils::Transform();
  const ZUtils::PluginParamValue* value = valueOf(plugin, name);
  if (!value || (value->kind() != ZUtils::PluginParamValue::KindTransform &&
                 value->kind() != ZUtils::PluginParamValue::KindMatrix))
    return false;
  const ZUtils::ParamTransform t = value->asTransform();
  // The nine matrix elements lie in threes: c = 1 takes elements 3, 4 and 5.
  for (int c = 0; c < 3; ++c) out.m[c] = ZUtils::Vector(t.m[3 * c], t.m[3 * c + 1], t.m[3 * c + 2]);
  out.offset = ZUtils::Vector(float(t.offset[0]), float(t.offset[1]), float(t.offset[2]));
  return true;
}

int32_t getParamInt(Plugin* plugin, const char* name, int32_t defaultValue) {
  const ZUtils::PluginParamValue* value = valueOf(plugin, name);
  if (!value || value->kind() != ZUtils::PluginParamValue::KindPlain) return defaultValue;
  // The last cast keeps the low 32 bits, so 4294967301 comes back as 5.
  return int32_t(int64_t(value->plain()));
}

ZUtils::Vector getParamVector(Plugin* plugin, const char* name, const ZUtils::Vector& defaultValue) {
  const ZUtils::PluginParamValue* value = valueOf(plugin, name);
  const ZUtils::ParamFloat3* v = value ? value->float3() : nullptr;
  return v ? ZUtils::Vector(v->v[0], v->v[1], v->v[2]) : defaultValue;
}

Plugin* getParamPluginByName(Plugin* plugin, const char* name) {
  PluginParamAccess* access = accessOf(plugin);
  return access && name ? access->getParamPlugin(name) : nullptr;
}

bool hasParam(Plugin* plugin, const char* name) {
  PluginParamAccess* access = accessOf(plugin);
  return access && name && (access->getParamValue(name) || access->getParamPlugin(name));
}

}  // namespace zvdx
