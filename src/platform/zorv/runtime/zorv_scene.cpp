/*
 * Keeps the plug-ins a scene has made on a manager, finds them by name or id, and deletes them.
 * Creation by type name or by class value ends in adoptMade, which names the new object and has it
 * recorded twice: in m_plugins, in order of adoption, and in m_byName. Deletion undoes both
 * records before the manager destroys the object, since the name is read from the plug-in itself.
 * The change-record methods find their target by id, check the request first and alter the plug-in
 * last.
 */
#include "platform/zorv/runtime/zorv_scene.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <variant>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_runtime_parameter.h"
#include "platform/zorv/runtime/zvscene_reader.h"
#include "utils/core/hash_string64.h"
#include "utils/core/plugin_manager.h"

namespace ZUtils {

ZorvScene::ZorvScene(PluginManager* manager, ZorvSceneParser* parser, int)
    : m_manager(manager), m_parser(parser) {
  // A parser passed in stays the caller's. m_ownParser is filled only when the scene had to make
  // one, so m_parser is not null from here on.
  if (!m_parser) {
    m_ownParser = std::make_unique<ZorvSceneParser>();
    m_parser = m_ownParser.get();
  }
}

ZorvScene::~ZorvScene() { deletePluginsAfter(0); }

ErrorCode ZorvScene::parse(const char* file, ProgressCallback* progress, int, int) {
  return zorv::readZVSceneFile(*this, file, progress);
}

int ZorvScene::enumPlugins(EnumPluginCallback* cb) {
  // Plug-ins in id order; a plug-in deleted through the manager meanwhile is
  // not handed out.
  std::vector<Entry> entries = m_plugins;
  // Sorting a copy leaves m_plugins in adoption order, which deletePluginsAfter counts by, and
  // lets the callback create or delete plug-ins during the walk.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  int n = 0;
  for (const Entry& e : entries) {
    if (!m_manager || m_manager->getPlugin(e.id) != static_cast<Plugin*>(e.plugin)) continue;
    // Counted before the callback answers, so the plug-in that stops the walk is included: ids 3,
    // 5 and 9 with a 0 at 5 give 2. A null callback just counts.
    ++n;
    if (cb && cb->process(e.plugin) == 0) break;
  }
  return n;
}

ZorvPlugin* ZorvScene::createPlugin(const char* typeName, const char* name) {
  if (!m_manager || !typeName) return nullptr;
  if (name && findPlugin(name)) return nullptr;
  return adoptMade(m_manager->newPlugin(typeName, nullptr, 0), name);
}

ZorvPlugin* ZorvScene::adoptMade(Plugin* made, const char* name) {
  ZorvPlugin* plugin = ZorvPlugin::fromObject(made);
  if (!plugin) {
    if (made) m_manager->deletePlugin(made);
    return nullptr;
  }
  // The name goes in first, because adoptPlugin files the plug-in under whatever getName answers
  // at that moment.
  plugin->setName(name);
  adoptPlugin(plugin);
  return plugin;
}

ZorvPlugin* ZorvScene::findPlugin(const char* name) const {
  if (!name) return nullptr;
  auto it = m_byName.find(name);
  // front() needs no check: forgetName erases a name's entry together with its last plug-in, so no
  // list in the map is empty.
  return it == m_byName.end() ? nullptr : it->second.front();
}

void ZorvScene::adoptPlugin(ZorvPlugin* plugin) {
  if (!plugin) return;
  m_plugins.push_back({plugin->pluginID, plugin});
  if (plugin->getName()) m_byName[plugin->getName()].push_back(plugin);
}

// Searches under the plug-in's present name, so the object must still exist and carry the name it
// was adopted with. Others of the same name keep their order, and the next in line becomes the one
// findPlugin answers.
void ZorvScene::forgetName(ZorvPlugin* plugin) {
  const char* name = plugin->getName();
  if (!name) return;
  auto it = m_byName.find(name);
  if (it == m_byName.end()) return;
  std::vector<ZorvPlugin*>& same = it->second;
  same.erase(std::remove(same.begin(), same.end(), plugin), same.end());
  if (same.empty()) m_byName.erase(it);
}

// Works from the back, so the latest go first and the first `keep` entries stay: with 5 plug-ins
// and keep 3, the fifth is deleted, then the fourth. A `keep` at or above the count does nothing.
void ZorvScene::deletePluginsAfter(size_t keep) {
  while (m_plugins.size() > keep) {
    const Entry e = m_plugins.back();
    m_plugins.pop_back();
    forgetName(e.plugin);
    if (m_manager && m_manager->getPlugin(e.id) == static_cast<Plugin*>(e.plugin)) m_manager->deletePlugin(e.plugin);
  }
}

uint64_t ZorvScene::classValueOf(const char* typeName) {
  return typeName ? hashString64(typeName, std::strlen(typeName)) : 0;
}

ZorvPlugin* ZorvScene::createPlugin(uint64_t classValue, const char* name, uint64_t id) {
  if (!m_manager || id == 0) return nullptr;
  if (name && findPlugin(name)) return nullptr;
  // The type table is built on the first call and then kept; while it is still empty, the next
  // call enumerates again. emplace holds on to the first descriptor when two names give the same
  // class value.
  if (m_descsByClassValue.empty()) {
    struct Collect : EnumPluginDescCallback {
      std::unordered_map<uint64_t, PluginDesc*>* out;
      int process(PluginDesc* desc) override {
        if (desc && desc->getName()) out->emplace(classValueOf(desc->getName()), desc);
        return 1;
      }
    } collect;
    collect.out = &m_descsByClassValue;
    m_manager->enumPluginDescs(&collect);
  }
  auto it = m_descsByClassValue.find(classValue);
  if (it == m_descsByClassValue.end()) return nullptr;
  return adoptMade(m_manager->newPlugin(it->second->getPluginID(), nullptr, id), name);
}

ZorvPlugin* ZorvScene::getPlugin(uint64_t id) const {
  if (!m_manager) return nullptr;
  // The manager is the scene's own, so its plug-ins are the scene's.
  return ZorvPlugin::fromObject(m_manager->getPlugin(id));
}

namespace {

// Clears only the resolved pointer and leaves the target and output names, so the value still
// tells what it referred to. Mixed lists are followed into their nested values by recursion.
void dropRefsTo(zorv::Value& v, const ZorvPlugin* gone) {
  std::visit(
      [&](auto& d) {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, zorv::Ref>) {
          if (d.plugin == gone) d.plugin = nullptr;
        } else if constexpr (std::is_same_v<T, PtrArray<zorv::Ref>>) {
          for (int32_t i = 0; i < d.count(); ++i)
            if (d[i].plugin == gone) d[i].plugin = nullptr;
        } else if constexpr (std::is_same_v<T, PtrArray<zorv::Value>>) {
          for (int32_t i = 0; i < d.count(); ++i) dropRefsTo(d[i], gone);
        }
      },
      v.data);
}

}  // namespace

bool ZorvScene::deletePlugin(uint64_t id) {
  ZorvPlugin* plugin = getPlugin(id);
  if (!plugin) return false;
  // What referred to it reads a dangling reference from now on, as the parser leaves one.
  for (const Entry& e : m_plugins) {
    ZorvParameterList* list = e.plugin->getParameterList();
    const ZorvParameterListDesc* defs = e.plugin->getParameterListDesc();
    for (int i = 0; defs && i < defs->getNumParamDefs(); ++i) {
      // A parameter of another class, or a null one, comes out of the cast as null and is passed
      // over.
      auto* param = dynamic_cast<zorv::RuntimeParameter*>(list->getParam(i));
      if (!param) continue;
      // The accessors hand out const values; the cast lets the reference be cleared in place,
      // without building a new parameter. The constant and the keys are held apart, so both are
      // swept.
      dropRefsTo(const_cast<zorv::Value&>(param->constant()), plugin);
      for (const zorv::Value& key : param->keys()) dropRefsTo(const_cast<zorv::Value&>(key), plugin);
    }
  }
  for (size_t i = m_plugins.size(); i-- > 0;)
    if (m_plugins[i].plugin == plugin) {
      m_plugins.erase(m_plugins.begin() + std::ptrdiff_t(i));
      break;
    }
  forgetName(plugin);
  m_manager->deletePlugin(plugin);
  return true;
}

bool ZorvScene::replacePluginId(uint64_t oldId, uint64_t newId) {
  ZorvPlugin* plugin = getPlugin(oldId);
  // Giving a plug-in the id it already has is accepted; otherwise an id the manager knows is
  // refused, and so is 0.
  if (!plugin || newId == 0 || (newId != oldId && m_manager->getPlugin(newId))) return false;
  m_manager->setPluginID(plugin, newId);
  // The entry holds its own copy of the id, which enumPlugins sorts by and checks against the
  // manager. With the old id left here the plug-in would drop out of the enumeration.
  for (Entry& e : m_plugins)
    if (e.plugin == plugin) e.id = newId;
  return true;
}

namespace {

// The bytes of one value as a change record carries it: the size it needs,
// 0 for a kind without a fixed size.
size_t fixedValueSize(int type) {
  switch (type) {
    case kZorvParamInt:
    case kZorvParamFloat:
    case kZorvParamBool:
      return 4;
    case kZorvParamDouble:
    case kZorvParamPlugin:
      return 8;
    case kZorvParamVector:
    case kZorvParamColor:
      return 12;
    case kZorvParamAColor:
      return 16;
    case kZorvParamMatrix:
      return 36;
    case kZorvParamTransform:
      return 60;
    default:
      return 0;
  }
}

// Whether a value of the record's type may stand in a parameter of the
// definition's type: the same type, an int for a bool, or what a texture
// parameter takes (a constant or a plug-in).
bool typeFits(int valueType, int defType) {
  if (valueType == defType) return true;
  // This goes one way only: a bool record does not fit an int parameter.
  if (defType == kZorvParamBool && valueType == kZorvParamInt) return true;
  if (isTextureParamType(defType))
    return valueType == kZorvParamPlugin || valueType == kZorvParamFloat || valueType == kZorvParamInt ||
           valueType == kZorvParamColor || valueType == kZorvParamAColor || valueType == kZorvParamVector ||
           valueType == kZorvParamMatrix || valueType == kZorvParamTransform;
  return false;
}

}  // namespace

// Builds the complete Value before touching the plug-in, so a failing return leaves the old
// parameter in place. The value keeps the record's type as its kind even where the parameter's
// differs: an int 1 sent to a bool parameter is stored with kind int.
bool ZorvScene::indirectParamValueChange(uint64_t id, const char* name, const void* value, size_t size,
                                         int type) {
  ZorvPlugin* plugin = getPlugin(id);
  const ZorvParameterListDesc* defs = plugin ? plugin->getParameterListDesc() : nullptr;
  const int index = defs ? defs->findParamDefIndex(name) : -1;
  if (index < 0 || (size > 0 && !value)) return false;
  const ZorvParameterListDesc::ParamDef* def = defs->getParamDef(index);
  if (!typeFits(type, def->type)) return false;
  const auto* bytes = static_cast<const unsigned char*>(value);
  float f[12];
  zorv::Value v;
  v.kind = type == kZorvParamBool ? kZorvParamBool : type;
  if (type == kZorvParamString) {
    // The terminating zero must lie within `size`, because the text is then read up to it without
    // a length. Size 0 therefore fails, even for an empty text, which needs its one zero byte.
    const void* end = size > 0 ? std::memchr(bytes, 0, size) : nullptr;
    if (!end) return false;
    v.data = CharString(reinterpret_cast<const char*>(bytes));
  } else {
    const size_t need = fixedValueSize(type);
    if (need == 0 || size < need) return false;
    // f holds 12 floats, 48 bytes, so a transform's 60 are cut short; only f[0] to f[8] are used
    // there, and the offsets are read separately from byte 36. The range test counts on colour,
    // acolor and matrix having codes between vector and transform.
    if (type == kZorvParamFloat || (type >= kZorvParamVector && type <= kZorvParamTransform))
      std::memcpy(f, bytes, std::min<size_t>(need, sizeof f));
    switch (type) {
      case kZorvParamInt:
      case kZorvParamBool: {
        int32_t i;
        // Copied rather than read through a cast pointer, as the record's bytes need not be
        // aligned for the type.
        std::memcpy(&i, bytes, 4);
        v.data = i;
        break;
      }
      case kZorvParamFloat:
        v.data = f[0];
        break;
      case kZorvParamDouble: {
        double d;
        std::memcpy(&d, bytes, 8);
        v.data = d;
        break;
      }
      case kZorvParamVector:
        v.data = Vector(f[0], f[1], f[2]);
        break;
      case kZorvParamColor:
        v.data = Color(f[0], f[1], f[2]);
        break;
      case kZorvParamAColor: {
        AColor c;
        c.color = Color(f[0], f[1], f[2]);
        c.alpha = f[3];
        v.data = c;
        break;
      }
      case kZorvParamMatrix:
        v.data = Matrix(Vector(f[0], f[1], f[2]), Vector(f[3], f[4], f[5]), Vector(f[6], f[7], f[8]));
        break;
      case kZorvParamTransform: {
        TransformD t;
        t.m = Matrix(Vector(f[0], f[1], f[2]), Vector(f[3], f[4], f[5]), Vector(f[6], f[7], f[8]));
        std::memcpy(t.offset, bytes + 36, 24);
        v.data = t;
        break;
      }
      case kZorvParamPlugin: {
        uint64_t target;
        std::memcpy(&target, bytes, 8);
        zorv::Ref ref;
        // Id 0 stands for no plug-in and keeps the default Ref. Another id has to resolve now,
        // since the Ref stores the pointer beside the name.
        if (target != 0) {
          ref.plugin = getPlugin(target);
          if (!ref.plugin) return false;
          ref.target = ref.plugin->getName();
        }
        v.data = ref;
        break;
      }
      default:
        return false;
    }
  }
  plugin->setOwnedParameter(index, new zorv::RuntimeParameter(def->name, def->type, std::move(v)));
  return true;
}

}  // namespace ZUtils
