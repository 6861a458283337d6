/*
 * Supplies a test library with everything it shows to a plug-in manager. Library passes its
 * descriptors to a callback and registers the version and load check interfaces; each Desc creates
 * and deletes Instance objects and counts attach and detach calls on the host it is given.
 * Environment switches, compared with the library's name, turn on a veto, a withheld interface or
 * an exception.
 */
#pragma once
// The parts both test libraries share: a descriptor type with a fixed id,
// name and aliases, its instances, and the library description.
#include <stdexcept>
#include <vector>

#include "test_plugin_api.h"

namespace testplugin {

class Desc;

class Instance : public Plugin {
 public:
  explicit Instance(Desc* desc) : m_desc(desc) {}
  PluginDesc* getPluginDesc() override;

 private:
  Desc* m_desc;
};

class Desc : public PluginDesc {
 public:
  Desc(uint64_t id, const char* name, const char* aliases) : m_id(id), m_name(name), m_aliases(aliases) {}
  uint64_t getPluginID() override { return m_id; }
  Plugin* newPlugin(void*) override { return new Instance(this); }
  int deletePlugin(Plugin* plugin) override {
    delete plugin;
    return 1;
  }
  const char* getName() override { return m_name; }
  void attach(void* host) override {
    // The void pointer must hold a PluginHost pointer, so it is cast back to that type first and
    // only then down to TestPluginHost; a direct cast would skip any base class offset.
    if (host) static_cast<TestPluginHost*>(static_cast<PluginHost*>(host))->attached++;
  }
  void detach(void* context) override {
    if (context) static_cast<TestPluginHost*>(static_cast<PluginHost*>(context))->detached++;
  }
  const char* getAliases() override { return m_aliases; }

 private:
  uint64_t m_id;
  // The name and aliases are kept as bare pointers, so the strings must outlive the descriptor, as
  // literals do.
  const char* m_name;
  const char* m_aliases;
};

// Defined down here because converting Desc* to PluginDesc* needs the complete class.
inline PluginDesc* Instance::getPluginDesc() { return m_desc; }

class ApiVersion : public PluginLibApiVersionInterface {
 public:
  explicit ApiVersion(PluginBase* owner) : m_owner(owner) {}
  PluginBase* getOwner() override { return m_owner; }
  int getMajorVersion() override { return kTestPluginApiVersion; }

 private:
  PluginBase* m_owner;
};

class LoadCheck : public PluginLibLoadCheckInterface {
 public:
  LoadCheck(PluginBase* owner, const char* library) : m_owner(owner), m_library(library) {}
  PluginBase* getOwner() override { return m_owner; }
  bool shouldLoad(ZUtils::ProgressCallback*) override { return !testPluginSwitch("VETO", m_library); }

 private:
  PluginBase* m_owner;
  const char* m_library;
};

// A library description over a fixed set of descriptors. The switches are
// read on every call, so one loaded copy serves every test.
class Library : public PluginLibDesc {
 public:
  // The interface members store this while the library is still being built and do not use it yet.
  // The load check is always constructed but registered only on request; the descriptors are
  // borrowed, not owned.
  Library(const char* name, std::vector<Desc*> descs, bool withLoadCheck)
      : m_name(name), m_descs(std::move(descs)), m_api(this), m_check(this, name) {
    addInterface(&m_api, 0);
    if (withLoadCheck) addInterface(&m_check, 0);
  }
  const char* getName() override { return m_name; }
  const char* getDescription() override { return "test plug-ins"; }
  PluginInterface* newInterface(uint64_t id) override {
    if (id == PLUGIN_LIB_API_VERSION_INTERFACE_ID && testPluginSwitch("NO_API", m_name)) return nullptr;
    return PluginLibDesc::newInterface(id);
  }
  int enumPluginDescs(EnumPluginDescCallback* cb) override {
    int n = 0;
    for (Desc* d : m_descs) {
      // Thrown only after the first descriptor has been handed over, so the caller is interrupted
      // with one descriptor already received.
      if (n == 1 && testPluginSwitch("THROW", m_name)) throw std::runtime_error("descriptor table damaged");
      ++n;
      // A callback returning 0 ends the walk, and the descriptor it just saw is still counted.
      // Without a callback all are counted.
      if (cb && cb->process(d) == 0) break;
    }
    return n;
  }

 private:
  const char* m_name;
  std::vector<Desc*> m_descs;
  ApiVersion m_api;
  LoadCheck m_check;
};

}  // namespace testplugin
