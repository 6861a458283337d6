#pragma once
// The process's plug-in manager: the libraries of the plugins folder, the
// built-in descriptors, and lookups of descriptors by id and by name.
#include <cstdint>

#include "platform/win32/win32_dll.h"
#include "utils/core/hash_map.h"
#include "utils/core/plugin_manager.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"

class DefaultPluginManager;

// The library of descriptors registered by the program itself.
class SystemLibDesc : public PluginLibDesc {
 public:
  explicit SystemLibDesc(DefaultPluginManager* manager) : manager(manager) {}
  const char* getName() override { return "SystemLib"; }
  const char* getDescription() override { return "System plugins"; }
  // Visits the descriptors in table order until the callback answers 0;
  // returns how many it visited completely.
  int enumPluginDescs(EnumPluginDescCallback* cb) override;

  ZUtils::Table<PluginDesc*, 100> descs;
  DefaultPluginManager* manager;
};

class DefaultPluginManager : public PluginManagerImpl {
 public:
  struct LibraryEntry {
    char path[512];  // UTF-8; empty for the built-in library
    PluginLibDesc* desc;
    win32::HMODULE module;
  };

  DefaultPluginManager();
  ~DefaultPluginManager() override;

  PluginLibDesc* loadLibraries(const char* pattern, PluginHost* host,
                               ZUtils::ProgressCallback* progress) override;
  bool unloadLibrary(PluginLibDesc* lib, void* context) override;
  bool unloadAllLibraries(void* context) override;
  int registerPluginDesc(PluginDesc* desc, void* context) override;
  int unregisterPluginDesc(PluginDesc* desc, void* context) override;
  int unregisterAllPluginDescs(void* context) override;
  int enumLibraries(EnumPluginLibCallback* cb) override;
  int enumPluginDescs(EnumPluginDescCallback* cb) override;
  PluginDesc* getPluginDescByName(const char* name) override;
  PluginDesc* getPluginDescByID(uint64_t id) override;
  bool getPluginFileName(Plugin* plugin, char* buffer, int size) override;
  void* getLibraryProc(const char* libraryFileName, const char* procName) override;

  // Loads one library file; null when it is not loaded (reported through
  // `progress` when given). A library that fails any check is unloaded again.
  PluginLibDesc* loadLibrary(const char* path, PluginHost* host, ZUtils::ProgressCallback* progress);

  const ZUtils::Table<LibraryEntry, 100>& libraries() const { return m_libraries; }

 private:
  void registerDesc(PluginDesc* desc);
  void unregisterDesc(PluginDesc* desc);
  bool unloadEntry(int32_t index, void* context);
  void removeEntry(int32_t index);

  SystemLibDesc m_systemLib;
  ZUtils::Table<LibraryEntry, 100> m_libraries;
  ZUtils::StringHashMap<PluginDesc*> m_byName;
  ZUtils::HashMap<uint64_t, PluginDesc*> m_byId;
  bool m_unloadModules;  // ZORV_UNLOAD_DSO, 1 unless set to 0
};
