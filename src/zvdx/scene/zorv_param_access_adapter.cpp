/*
 * Attaches to each runtime plug-in of a scene an object that answers parameter reads by name. A
 * read looks up the parameter, converts its value at time 0 by type and keeps the result in a map,
 * so later reads of that name return the first value. References to other plug-ins take a separate
 * path that is not cached.
 */
#include "zvdx/scene/zorv_param_access_adapter.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/plugin_manager.h"
#include "zvdx/scene/plugin_param_access.h"

namespace zvdx {
namespace {

class Adapter final : public PluginParamAccess {
 public:
  explicit Adapter(ZUtils::ZorvPlugin* plugin) : m_plugin(plugin) {}
  PluginBase* getOwner() override { return static_cast<Plugin*>(m_plugin); }
  // Added as owned: it disposes of itself when the plug-in goes.
  void release() override { delete this; }

  const ZUtils::PluginParamValue* getParamValue(const char* name) override {
    ZUtils::ZorvPluginParameter* p = name ? m_plugin->getParameter(name) : nullptr;
    if (!p) return nullptr;
    // Guards the map while it is searched and filled. The returned pointer outlives the lock
    // because std::map does not move its elements when others are inserted.
    std::lock_guard guard(m_lock);
    auto found = m_values.find(name);
    if (found != m_values.end()) return found->second.kind() ? &found->second : nullptr;
    // The entry is made before the type is known. For an unsupported type it stays without a kind,
    // and later reads turn that into null without converting again.
    ZUtils::PluginParamValue& v = m_values[name];
    switch (p->getType(0, 0.0)) {
      case 0:
      case 1:
      case 2:
      case 3:
        // Widened with its sign: -1 is stored as 64 set bits.
        v.setPlain(uint64_t(int64_t(p->getInt(0, 0.0))));
        break;
      case 4: {
        ZUtils::Vector x;
        p->getVector(x, 0, 0.0);
        v.setFloat3({{x.x, x.y, x.z}});
        break;
      }
      case 5: {
        ZUtils::Color x;
        p->getColor(x, 0, 0.0);
        v.setFloat3({{x.r, x.g, x.b}});
        break;
      }
      case 6: {
        ZUtils::AColor x;
        p->getAColor(x, 0, 0.0);
        v.setFloat4({{x.color.r, x.color.g, x.color.b, x.alpha}});
        break;
      }
      case 7: {
        ZUtils::Matrix m;
        p->getMatrix(m, 0, 0.0);
        ZUtils::ParamMatrix out;
        for (int i = 0; i < 9; ++i) out.m[i] = m.element(i);
        v.setMatrix(out);
        break;
      }
      case 8: {
        ZUtils::TransformD t;
        p->getTransform(t, 0, 0.0);
        ZUtils::ParamTransform out;
        for (int i = 0; i < 9; ++i) out.m[i] = t.m.element(i);
        for (int i = 0; i < 3; ++i) out.offset[i] = t.offset[i];
        v.setTransform(out);
        break;
      }
      case 9:
        v.setString(ZUtils::CharString(p->getString(0, 0.0)));
        break;
      default:
        break;
    }
    return v.kind() ? &v : nullptr;
  }

  Plugin* getParamPlugin(const char* name) override {
    ZUtils::ZorvPluginParameter* p = name ? m_plugin->getParameter(name) : nullptr;
    if (!p || p->getType(0, 0.0) != 10) return nullptr;
    ZUtils::ZorvPlugin* target = ZUtils::ZorvPlugin::fromObject(p->getObject(0, 0.0, nullptr));
    return target ? static_cast<Plugin*>(target) : nullptr;
  }

 private:
  ZUtils::ZorvPlugin* m_plugin;
  std::mutex m_lock;
  std::map<std::string, ZUtils::PluginParamValue> m_values;
};

}  // namespace

void addPluginParamAccess(ZUtils::ZorvScene& scene) {
  struct Add : EnumPluginCallback {
    int process(Plugin* plugin) override {
      if (ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(plugin))
        if (!z->newInterface(PLUGIN_PARAM_ACCESS_INTERFACE_ID)) z->addInterface(new Adapter(z), 1);
      return 1;
    }
  } add;
  scene.enumPlugins(&add);
}

}  // namespace zvdx
