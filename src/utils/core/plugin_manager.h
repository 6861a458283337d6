#pragma once
// The plug-in manager: loads the renderer's plug-in libraries, keeps their
// plug-in descriptors (types, found by id and by name or alias) and owns the
// plug-in instances created from them. The default manager holds the
// libraries; a local manager (one per scene) keeps its own instances and
// forwards everything about libraries and descriptors to its parent.
#include <cstdint>
#include <map>

#include "utils/core/plugin_desc.h"

class PStream;

namespace ZUtils {
class ProgressCallback;
}

class PluginManager : public PluginBase {
 public:
  virtual PluginLibDesc* loadLibraries(const char* pattern, PluginHost* host,
                                       ZUtils::ProgressCallback* progress) = 0;  // slot 5
  virtual bool unloadLibrary(PluginLibDesc* lib, void* context) = 0;             // slot 6
  virtual bool unloadAllLibraries(void* context) = 0;                            // slot 7
  virtual int registerPluginDesc(PluginDesc* desc, void* context) = 0;           // slot 8
  virtual int unregisterPluginDesc(PluginDesc* desc, void* context) = 0;         // slot 9
  virtual int unregisterAllPluginDescs(void* context) = 0;                       // slot 10
  virtual int enumLibraries(EnumPluginLibCallback* cb) = 0;                      // slot 11
  virtual int enumPluginDescs(EnumPluginDescCallback* cb) = 0;                   // slot 12
  virtual PluginDesc* getPluginDescByName(const char* name) = 0;                 // slot 13
  virtual PluginDesc* getPluginDescByID(uint64_t id) = 0;                        // slot 14
  // By type name: looks the descriptor up and continues with its id.
  virtual Plugin* newPlugin(const char* typeName, void* arg, uint64_t instanceId);  // slot 15
  // instanceId 0 picks the next free id; an id in use gives null.
  virtual Plugin* newPlugin(uint64_t descId, void* arg, uint64_t instanceId) = 0;       // slot 16
  virtual int deletePlugin(Plugin* plugin) = 0;                                         // slot 17
  virtual void deleteAllPlugins() = 0;                                                  // slot 18
  virtual int enumPlugins(EnumPluginCallback* cb) = 0;                                  // slot 19
  virtual Plugin* getPlugin(uint64_t id) = 0;                                           // slot 20
  virtual bool saveState(PStream& stream) = 0;                                          // slot 21
  virtual bool loadState(PStream& stream) = 0;                                          // slot 22
  virtual void setPluginID(Plugin* plugin, uint64_t id) = 0;                            // slot 23
  virtual bool getPluginFileName(Plugin* plugin, char* buffer, int size) = 0;           // slot 24
  virtual void setLastPluginID(uint64_t id) = 0;                                        // slot 25
  virtual void* getLibraryProc(const char* libraryFileName, const char* procName) = 0;  // slot 26
  virtual PluginManager* getParent() { return nullptr; }                                // slot 27
  virtual void destroy() = 0;                                                           // slot 28
};

// The instance store shared by both managers.
class PluginManagerImpl : public PluginManager {
 public:
  using PluginManager::newPlugin;
  Plugin* newPlugin(uint64_t descId, void* arg, uint64_t instanceId) override;
  int deletePlugin(Plugin* plugin) override;
  void deleteAllPlugins() override;
  int enumPlugins(EnumPluginCallback* cb) override;
  Plugin* getPlugin(uint64_t id) override;
  bool saveState(PStream& stream) override;
  bool loadState(PStream& stream) override;
  void setPluginID(Plugin* plugin, uint64_t id) override;
  void setLastPluginID(uint64_t id) override { m_lastId = id; }
  void destroy() override { delete this; }

  uint64_t lastPluginID() const { return m_lastId; }

  static constexpr uint32_t kStateVersion = 256;

 protected:
  std::map<uint64_t, Plugin*> m_plugins;
  uint64_t m_lastId = 0;
};

class DefaultPluginManager;
class LocalPluginManager;

namespace ZUtils {

DefaultPluginManager* newDefaultPluginManager();
LocalPluginManager* newLocalPluginManager(PluginManager* parent);
// Null is ignored.
void deletePluginManager(PluginManager* manager);

// The instance's type name, null without a descriptor.
const char* getPluginTypeName(Plugin* plugin);
// The instance's descriptor id, 0 without a descriptor.
uint64_t getPluginClassInfo(Plugin* plugin);

}  // namespace ZUtils
