#pragma once
// Base of every object that crosses into the renderer runtime: keeps the list
// of interfaces it offers, newest first, and answers queries by id.
#include <cstdint>

#include "utils/core/plugin_interface.h"

class PluginBase {
 public:
  PluginBase() = default;
  // Releases the interfaces added as owned, oldest first.
  virtual ~PluginBase();

  // The list holds raw interface pointers registered by the constructor of
  // the object, so a copy could not carry it over.
  PluginBase(const PluginBase&) = delete;
  PluginBase& operator=(const PluginBase&) = delete;

  // The newest registered interface with that id, or null.
  virtual PluginInterface* newInterface(uint64_t id);
  // How an interface asks its owner to dispose of it; nothing here.
  virtual void deleteInterface(PluginInterface* iface) {}
  // With owned exactly 1 the interface is released when this object dies.
  // The same interface may be added more than once. Always true.
  virtual bool addInterface(PluginInterface* iface, int owned);
  // Unlinks the newest entry of exactly that pointer without releasing the
  // interface; false when it was not registered.
  virtual bool removeInterface(PluginInterface* iface);

 private:
  struct InterfaceNode {
    PluginInterface* iface;
    int32_t owned;
    InterfaceNode* next;
  };
  InterfaceNode* m_interfaces = nullptr;
};
