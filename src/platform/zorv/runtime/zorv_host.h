#pragma once
// How the type catalogue library and the runtime meet. The library holds the
// catalogue's rows and one thin descriptor per row (CatalogueTypeDesc); a
// descriptor attached to the runtime's host asks the host to make its
// plug-ins, so every plug-in, parameter and definition object is the
// runtime's own code. Tests register descriptors over rows of their own in
// the same way (registerPluginDesc with the host as context).
#include <cstdint>

#include "platform/zorv/zorv_type_table.h"
#include "utils/core/plugin_desc.h"

namespace zorv {

// The major API version the runtime's host states and the catalogue
// library's API-version interface answers.
inline constexpr int kZorvPluginApiMajorVersion = 1;
inline constexpr uint64_t kZorvHostInterfaceId = LARGE_CONST(0x2026121502);
inline constexpr uint64_t kCatalogueTypeInterfaceId = LARGE_CONST(0x2026121503);

// Interface of the host that makes catalogue plug-ins.
class ZorvHostInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(LARGE_CONST(0x2026121502))
  virtual Plugin* newCataloguePlugin(PluginDesc* desc, const TypeRow* row) = 0;
  virtual int deleteCataloguePlugin(Plugin* plugin) = 0;
};

// Interface of a catalogue descriptor: its row.
class CatalogueTypeInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(LARGE_CONST(0x2026121503))
  virtual const TypeRow* getTypeRow() = 0;
};

// The descriptor id of a catalogue type: the 64-bit FNV-1a hash of its name.
constexpr uint64_t catalogueTypeId(const char* name) {
  uint64_t h = 14695981039346656037ull;
  for (const char* p = name; p && *p; ++p) h = (h ^ uint8_t(*p)) * 1099511628211ull;
  return h;
}

// One type of the catalogue. Without a runtime host attached it makes no
// plug-ins.
class CatalogueTypeDesc : public PluginDesc, public CatalogueTypeInterface {
 public:
  explicit CatalogueTypeDesc(const TypeRow* row) : m_row(row), m_id(catalogueTypeId(row->name)) {}

  uint64_t getPluginID() override { return m_id; }
  Plugin* newPlugin(void*) override { return m_host ? m_host->newCataloguePlugin(this, m_row) : nullptr; }
  int deletePlugin(Plugin* plugin) override { return m_host ? m_host->deleteCataloguePlugin(plugin) : 0; }
  const char* getName() override { return m_row->name; }
  void attach(void* hostOrContext) override {
    auto* host = static_cast<PluginBase*>(static_cast<PluginHost*>(hostOrContext));
    if (auto* iface = host ? static_cast<ZorvHostInterface*>(host->newInterface(kZorvHostInterfaceId))
                           : nullptr)
      m_host = iface;
  }
  PluginInterface* newInterface(uint64_t id) override {
    if (id == kCatalogueTypeInterfaceId) return static_cast<CatalogueTypeInterface*>(this);
    return PluginDesc::newInterface(id);
  }
  PluginBase* getOwner() override { return static_cast<PluginDesc*>(this); }
  const TypeRow* getTypeRow() override { return m_row; }

 private:
  const TypeRow* m_row;
  uint64_t m_id;
  ZorvHostInterface* m_host = nullptr;
};

// The runtime's host (one per process): pass it to loadLibraries and as the
// context of registerPluginDesc.
PluginHost* runtimeHost();

}  // namespace zorv
