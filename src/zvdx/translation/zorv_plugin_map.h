#pragma once
// The plug-ins of one parsed scene grouped by type name, remembering the
// manager they came from, so that each translator finds its plug-ins without
// walking the whole manager again.
#include <cstdint>

#include "utils/core/plugin_desc.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"

class PluginManager;

namespace zvdx {

class ZorvPluginMap {
 public:
  using PluginTable = ZUtils::Table<Plugin*>;

  ZorvPluginMap();
  ~ZorvPluginMap();
  ZorvPluginMap(const ZorvPluginMap&) = delete;
  ZorvPluginMap& operator=(const ZorvPluginMap&) = delete;

  // Adds every plug-in of the manager under its type name; plug-ins without
  // a type name, or that are not plug-ins, are skipped.
  void fillFromPlugman(PluginManager* manager);
  // Appends every plug-in of the remembered manager that answers the id.
  void getInstances(PluginTable& table, uint64_t interfaceId) const;
  // Empties the table, then copies the plug-ins of that type into it.
  void getPluginsOfType(PluginTable& table, const char* typeName) const;
  // The stored list of a type, or null.
  const PluginTable* findType(const char* typeName) const;
  // Forgets every list and the manager.
  void clear();

  PluginManager* getPluginManager() const { return m_manager; }
  const ZUtils::StringHashMap<PluginTable*>& types() const { return m_types; }

  // Adds one plug-in under its type name and answers 1 to go on.
  class FillCb : public EnumPluginCallback {
   public:
    explicit FillCb(ZorvPluginMap& map) : m_map(map) {}
    int process(Plugin* plugin) override;

   private:
    ZorvPluginMap& m_map;
  };

  // Appends the plug-ins that answer one interface id.
  class FindPluginsCb : public EnumPluginCallback {
   public:
    FindPluginsCb(PluginTable& table, uint64_t interfaceId) : m_table(table), m_id(interfaceId) {}
    int process(Plugin* plugin) override;

   private:
    PluginTable& m_table;
    uint64_t m_id;
  };

 private:
  void add(Plugin* plugin);
  void freeLists();

  static constexpr uint32_t kExpectedTypes = 10;
  static constexpr float kMaxLoad = 0.8f;
  static constexpr float kMinLoad = 0.25f;

  ZUtils::StringHashMap<PluginTable*> m_types;
  PluginManager* m_manager = nullptr;
};

}  // namespace zvdx
