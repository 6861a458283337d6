#pragma once
// A plug-in of the renderer runtime: a type description, an optional name
// and one value slot per parameter definition. Every plug-in answers the
// plug-in interface 0x7776FFFF (parameters by name, setParameter) and the
// interface ids its type lists; anything else added with addInterface (the
// renderer's stand-in accessors) is found through PluginBase.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/zorv/runtime/zorv_parameter_list.h"
#include "utils/core/char_string.h"
#include "utils/core/plugin_desc.h"

namespace ZUtils {

class ZorvPlugin;

inline constexpr uint64_t ZORV_PLUGIN_INTERFACE_ID = LARGE_CONST(0x7776FFFF);

class ZorvPluginInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(LARGE_CONST(0x7776FFFF))
  virtual ZorvPlugin* getPlugin() = 0;
  // The parameter object in the slot of that name; null when the type has
  // no such parameter or the slot is unset.
  virtual ZorvPluginParameter* getParameter(const char* name) = 0;
  // Puts the caller's parameter in the slot its name gives; false (logged at
  // debug level) when the type does not define the name. The plug-in never
  // deletes it; a parameter the plug-in made itself that it replaces is
  // deleted.
  virtual bool setParameter(ZorvPluginParameter* param) = 0;
};

class ZorvPlugin : public Plugin, public ZorvPluginInterface {
 public:
  // A null type makes a plug-in without a type description: no
  // definitions, no parameters, an empty type name.
  ZorvPlugin(PluginDesc* desc, std::shared_ptr<const ZorvPluginTypeDesc> type);
  ~ZorvPlugin() override;

  PluginDesc* getPluginDesc() override { return m_desc; }
  PluginInterface* newInterface(uint64_t id) override;
  PluginBase* getOwner() override { return static_cast<Plugin*>(this); }

  // The plug-in of an object that answers the plug-in interface, else null.
  static ZorvPlugin* fromObject(PluginBase* object);

  // May be null (an unnamed plug-in).
  const char* getName() const { return m_name.ptr(); }
  void setName(const char* name) { m_name = name; }

  // Null for a plug-in without a type description.
  const ZorvPluginTypeDesc* getTypeDesc() const { return m_type.get(); }
  const char* getTypeName() const { return m_type ? m_type->getName() : ""; }
  const ZorvParameterListDesc* getParameterListDesc() const { return m_type ? &m_type->params : nullptr; }
  ZorvParameterList* getParameterList() { return &m_params; }

  ZorvPlugin* getPlugin() override { return this; }
  ZorvPluginParameter* getParameter(const char* name) override;
  bool setParameter(ZorvPluginParameter* param) override;
  // The runtime's own values: owned by the plug-in.
  void setOwnedParameter(int index, ZorvPluginParameter* param) { m_params.setParam(index, param, true); }

 private:
  PluginDesc* m_desc;
  std::shared_ptr<const ZorvPluginTypeDesc> m_type;
  CharString m_name;
  ZorvParameterList m_params;
  std::vector<std::unique_ptr<PluginInterface>> m_kinds;
};

}  // namespace ZUtils
