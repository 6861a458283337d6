#pragma once
// Typed parameter values of a renderer-DLL plug-in, read through the
// plug-in's parameter interface. A plug-in without the interface, or without
// a usable value, answers the caller's default.
#include <cstdint>

#include "utils/plugin_desc.h"
#include "utils/plugin_interface.h"
#include "utils/plugin_param_value.h"
#include "utils/transform.h"

namespace zvdx {

inline constexpr uint64_t PLUGIN_PARAM_ACCESS_INTERFACE_ID = LARGE_CONST(2026121501);

class PluginParamAccess : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(LARGE_CONST(2026121501))
  // The value set for `name`; null when the plug-in has none.
  virtual const ZUtils::PluginParamValue* getParamValue(const char* name) = 0;
  // The plug-in the parameter connects to; null when none.
  virtual Plugin* getParamPlugin(const char* name) = 0;
};

// False, with `out` the identity, when the plug-in has no transform there.
bool getParamTransform(Plugin* plugin, const char* name, ZUtils::Transform& out);
int32_t getParamInt(Plugin* plugin, const char* name, int32_t defaultValue);
ZUtils::Vector getParamVector(Plugin* plugin, const char* name, const ZUtils::Vector& defaultValue);
Plugin* getParamPluginByName(Plugin* plugin, const char* name);
// Whether the plug-in has a value or a connection under `name`.
bool hasParam(Plugin* plugin, const char* name);

}  // namespace zvdx
