/*
 * Passes library and descriptor calls straight to the parent and returns its answers unchanged, so
 * a descriptor registered here is registered for everyone who uses that parent. Unloading all
 * libraries is the exception and is refused locally. Whatever is not overridden here, such as the
 * handling of instances, comes from PluginManagerImpl.
 */
#pragma once
// A per-scene plug-in manager: its own instances, everything about libraries
// and descriptors taken from the parent. Delete it before the parent.
#include "utils/core/plugin_manager.h"

class LocalPluginManager : public PluginManagerImpl {
 public:
  explicit LocalPluginManager(PluginManager* parent) : m_parent(parent) {}

  PluginLibDesc* loadLibraries(const char* pattern, PluginHost* host,
                               ZUtils::ProgressCallback* progress) override {
    return m_parent->loadLibraries(pattern, host, progress);
  }
  // Unlike unloadAllLibraries, this does reach the parent, so the request concerns a library that
  // other scenes may share.
  bool unloadLibrary(PluginLibDesc* lib, void* context) override {
    return m_parent->unloadLibrary(lib, context);
  }
  // The parent's libraries are shared with other scenes: never unloaded here.
  bool unloadAllLibraries(void*) override { return false; }
  int registerPluginDesc(PluginDesc* desc, void* context) override {
    return m_parent->registerPluginDesc(desc, context);
  }
  int unregisterPluginDesc(PluginDesc* desc, void* context) override {
    return m_parent->unregisterPluginDesc(desc, context);
  }
  int unregisterAllPluginDescs(void* context) override { return m_parent->unregisterAllPluginDescs(context); }
  int enumLibraries(EnumPluginLibCallback* cb) override { return m_parent->enumLibraries(cb); }
  int enumPluginDescs(EnumPluginDescCallback* cb) override { return m_parent->enumPluginDescs(cb); }
  PluginDesc* getPluginDescByName(const char* name) override { return m_parent->getPluginDescByName(name); }
  PluginDesc* getPluginDescByID(uint64_t id) override { return m_parent->getPluginDescByID(id); }
  bool getPluginFileName(Plugin* plugin, char* buffer, int size) override {
    return m_parent->getPluginFileName(plugin, buffer, size);
  }
  void* getLibraryProc(const char* libraryFileName, const char* procName) override {
    return m_parent->getLibraryProc(libraryFileName, procName);
  }
  PluginManager* getParent() override { return m_parent; }

 private:
  // Not owned, and used without a null check, so it must be valid for as long as calls are
  // forwarded.
  PluginManager* m_parent;
};
