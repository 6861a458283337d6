#pragma once
// What the plug-in manager requires of a plug-in library: the library exports
// "getLibDesc" returning its PluginLibDesc; the description answers the
// API-version interface and may answer the load-check interface; it
// enumerates its PluginDescs (one per plug-in type), which create and delete
// the Plugin instances. Virtual operations keep their slot positions (the
// unnamed ones are placeholders), since libraries built elsewhere call them
// through the table.
#include <cstdint>

#include "utils/core/plugin_base.h"
#include "utils/core/plugin_interface.h"

namespace ZUtils {
class ProgressCallback;
}

class Plugin;
class PluginDesc;
class PluginLibDesc;

// Ids of the interfaces a library description answers.
inline constexpr uint64_t PLUGIN_LIB_API_VERSION_INTERFACE_ID = 2022030201;
inline constexpr uint64_t PLUGIN_LIB_LOAD_CHECK_INTERFACE_ID = 2022110813;

// Name of the function every plug-in library exports.
inline constexpr const char* PLUGIN_LIB_DESC_PROC = "getLibDesc";
using GetLibDescFn = PluginLibDesc* (*)();

// Callbacks: non-zero continues the enumeration.
class EnumPluginDescCallback {
 public:
  virtual int process(PluginDesc* desc) = 0;
};

class EnumPluginCallback {
 public:
  virtual int process(Plugin* plugin) = 0;
};

class EnumPluginLibCallback {
 public:
  virtual int process(PluginLibDesc* lib) = 0;
};

// The object a host hands to loadLibraries: it states the API version it was
// built for and is passed to every descriptor's attach.
class PluginHost : public PluginBase {
 public:
  virtual int getMajorApiVersion() = 0;  // slot 5
};

// One plug-in type.
class PluginDesc : public PluginBase {
 public:
  virtual uint64_t getPluginID() = 0;              // slot 5
  virtual Plugin* newPlugin(void* arg) = 0;        // slot 6
  virtual int deletePlugin(Plugin* plugin) = 0;    // slot 7
  virtual void reserved8() {}                      // slot 8
  virtual const char* getName() = 0;               // slot 9: the type name
  virtual void attach(void* hostOrContext) {}      // slot 10
  virtual void detach(void* context) {}            // slot 11
  virtual void reserved12() {}                     // slot 12
  virtual void reserved13() {}                     // slot 13
  virtual void reserved14() {}                     // slot 14
  virtual const char* getAliases() { return ""; }  // slot 15: further names separated by ','
};

// One instance; the manager writes `pluginID`.
class Plugin : public PluginBase {
 public:
  virtual PluginDesc* getPluginDesc() = 0;           // slot 5
  virtual void setPluginString(const char* text) {}  // slot 6

  uint64_t pluginID = 0;
};

// One library.
class PluginLibDesc : public PluginBase {
 public:
  virtual const char* getName() = 0;                            // slot 5
  virtual const char* getDescription() = 0;                     // slot 6
  virtual int enumPluginDescs(EnumPluginDescCallback* cb) = 0;  // slot 7
};

// Interface 2022030201 of a library description.
class PluginLibApiVersionInterface : public PluginInterface {
 public:
  uint64_t getInterfaceID() const override { return PLUGIN_LIB_API_VERSION_INTERFACE_ID; }
  const char* getInterfaceName() const override { return "LARGE_CONST(2022030201)"; }
  virtual int getMajorVersion() = 0;  // slot 5
};

// Interface 2022110813 of a library description: may veto loading.
class PluginLibLoadCheckInterface : public PluginInterface {
 public:
  uint64_t getInterfaceID() const override { return PLUGIN_LIB_LOAD_CHECK_INTERFACE_ID; }
  const char* getInterfaceName() const override { return "LARGE_CONST(2022110813)"; }
  virtual bool shouldLoad(ZUtils::ProgressCallback* progress) = 0;  // slot 5
};
