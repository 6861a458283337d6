/*
 * Turns material text into plug-ins and can rework a material so that its textures are projected
 * from three sides. The import runs in two passes: the first creates and names the plug-ins, the
 * second fills their parameters, since a reference may point to an entry further down. The
 * triplanar part is separate: it walks a finished material graph, puts a TexTriPlanar in front of
 * the textures it meets, and can mark the scene names. Parameters are made through the caller's
 * Factory and handed to the plug-in.
 */
#include "zvdx/scene/zvmat_import.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/zorv/runtime/zorv_parameter_list.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "platform/zorv/runtime/zorv_ui_guides.h"
#include "utils/core/hash_map.h"
#include "utils/core/p_buf_stream.h"
#include "utils/core/plugin_manager.h"
#include "utils/core/zvmat_parser.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/translation/def_list_param_base.h"
#include "zvdx/translation/def_param_base.h"

namespace zvdx {
namespace {

namespace zm = ZUtils::ZVMatParser;
using ZUtils::ZorvPlugin;

constexpr uint64_t kTextureInterfaceId = 0x77780002;
constexpr int kPluginParamType = 10;

// Gives an empty string for a missing record or key, never null, so callers may test the first
// character or compare directly.
const char* textOf(const zm::DataContainer& data, uint32_t id, uint32_t key) {
  const zm::DataContainer::Record* r = data.getRecord(id);
  const char* t = r ? r->get(key) : nullptr;
  return t ? t : "";
}

bool typeIs(ZorvPlugin* plugin, const char* type) { return plugin && std::strcmp(plugin->getTypeName(), type) == 0; }
bool isTexture(ZorvPlugin* plugin) { return plugin && plugin->newInterface(kTextureInterfaceId) != nullptr; }

// The plug-in entries in file order.
std::vector<uint32_t> pluginEntries(const zm::DataContainer& data) {
  std::vector<uint32_t> ids;
  for (auto it = data.plugins(); !it.ended(); it.next()) ids.push_back(it.id);
  // Sorting works because the entry ids rise in the order of the file.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The parameter entries of a plug-in entry in file order.
std::vector<uint32_t> parameterEntries(const zm::DataContainer& data, uint32_t plugin) {
  std::vector<uint32_t> ids;
  for (auto it = data.children(plugin); !it.ended(); it.next()) ids.push_back(it.id);
  // The children come last first, so reversing them restores the order of the file.
  std::reverse(ids.begin(), ids.end());
  return ids;
}

// The texts of a text value.
std::vector<std::string> textValues(const zm::DataContainer::ValueInfo& info) {
  // The strings lie back to back, each with its terminator: a count of 2 over "a", 0, "bc", 0
  // yields "a" and "bc". Null data yields an empty vector.
  std::vector<std::string> out;
  const char* t = static_cast<const char*>(info.data);
  for (uint32_t i = 0; t && i < info.count; ++i) {
    out.emplace_back(t);
    t += std::strlen(t) + 1;
  }
  return out;
}

// "name" or "name::output".
struct Reference {
  std::string name;
  std::string output;
  bool hasOutput = false;
};
// Splits at the first "::". "noise::alpha" gives the name noise and the output alpha; "noise" has
// no output, while "noise::" has one that is empty, which hasOutput tells apart.
Reference splitReference(const std::string& value) {
  Reference r;
  const size_t at = value.find("::");
  r.name = value.substr(0, at);
  if (at != std::string::npos) {
    r.output = value.substr(at + 2);
    r.hasOutput = true;
  }
  return r;
}

// Whether the type's definition marks the parameter as naming files.
bool namesFiles(ZorvPlugin* plugin, const char* name) {
  // A parameter without a definition or without UI guides counts as not naming files.
  const ZUtils::ZorvParameterListDesc* desc = plugin->getParameterListDesc();
  const ZUtils::ZorvParameterListDesc::ParamDef* def = desc ? desc->findParamDef(name) : nullptr;
  if (!def || !def->uiGuides) return false;
  ZUtils::ZorvUIGuides* guides = ZUtils::newDefaultZorvUIGuides();
  // Evaluated before the guides are deleted, and stored so that the deletion happens on both
  // outcomes.
  const bool files = guides->parse(def->uiGuides) && guides->getFileListCount() > 0;
  ZUtils::deleteDefaultZorvUIGuides(guides);
  return files;
}

}  // namespace

// Creates the plug-ins in the manager and returns an error for missing arguments or text that does
// not parse. Entries that cannot be created are skipped and do not make the import fail.
ZUtils::ErrorCode importZvmatPlugins(Factory& factory, const char* text, PluginManager* manager) {
  if (!text || !manager) return ZUtils::ErrorCode("zvdx::importZvmatPlugins", 1, "No material text");
  // A copy including the terminator, because the stream needs a writable buffer; it has to live as
  // long as the stream does.
  std::string buffer(text, std::strlen(text) + 1);
  PBufStream stream;
  stream.setBuffer(buffer.data(), int32_t(buffer.size()));
  zm::DataContainer data;
  int32_t raw = 0;
  if (ZUtils::ErrorCode error = zm::parseXML(&stream, &data, &raw)) return error;

  const std::vector<uint32_t> entries = pluginEntries(data);
  ZUtils::HashMap<uint32_t, uint64_t> created;
  ZvmatPluginNames names(10, 0.8f, 0.25f);
  for (uint32_t entry : entries) {
    const char* name = textOf(data, entry, zm::KeyPluginName);
    const char* type = textOf(data, entry, zm::KeyPluginType);
    // Without a name nothing could refer to the entry, and without a type nothing could be
    // created.
    if (!name[0] || !type[0]) continue;
    Plugin* plugin = manager->newPlugin(type, nullptr, 0);
    ZorvPlugin* z = plugin ? ZorvPlugin::fromObject(plugin) : nullptr;
    if (!z) {
      // The manager made a plug-in that is not of the runtime's kind; it is removed again so that
      // it does not stay behind unnamed.
      if (plugin) manager->deletePlugin(plugin);
      continue;
    }
    z->setName(name);
    // Keeps the id rather than the pointer; the second pass asks the manager for the plug-in again
    // and skips it if it is gone.
    created[entry] = plugin->pluginID;
    names.findOrInsert(name, z);
  }
  // Only plug-ins made above are looked up: their ids are this import's.
  ZorvPlugin* node = nullptr;
  ZorvPlugin* multi = nullptr;
  for (uint32_t entry : entries) {
    auto it = created.find(entry);
    if (it == created.end()) continue;
    ZorvPlugin* z = ZorvPlugin::fromObject(manager->getPlugin(it.value()));
    if (!z) continue;
    applyZvmatParameters(factory, z, names, entry, data);
    // With several entries of this type the last one in the file is kept; the same holds for
    // MtlMulti.
    if (typeIs(z, "Node")) node = z;
    if (typeIs(z, "MtlMulti")) multi = z;
  }
  // Done after both passes, so these two values are set on top of what the text gave the node.
  // Nothing is joined when either plug-in is absent.
  if (node && multi) {
    node->setParameter(factory.make<ZUtils::DefTransformParam>("transform", ZUtils::Transform()));
    node->setParameter(factory.make<ZUtils::DefPluginParam>("material", multi, nullptr));
  }
  return {};
}

// Converts the parameter entries of one plug-in by value kind, component count and type text. A
// combination without a case leaves made null, and the plug-in's parameter is then not touched.
void applyZvmatParameters(Factory& factory, ZorvPlugin* plugin, const ZvmatPluginNames& names, uint32_t entryId,
                          zm::DataContainer& data) {
  if (!plugin || !plugin->getParameterListDesc()) return;
  const char* pluginName = plugin->getName() ? plugin->getName() : "";
  for (uint32_t param : parameterEntries(data, entryId)) {
    const char* name = textOf(data, param, zm::KeyParamName);
    const char* type = textOf(data, param, zm::KeyParamType);
    // Entries flagged as user data are not parameters of the plug-in type.
    if (textOf(data, param, zm::KeyIsUserData)[0]) continue;
    zm::DataContainer::ValueInfo info;
    info.paramId = param;
    // Past this test there is at least one value, which the reads of f[0], v[0] and texts[0] below
    // depend on.
    if (!name[0] || !data.getValueInfo(info) || !info.data || info.count == 0) continue;
    const bool list = info.listBits == zm::ValueList;
    ZUtils::ZorvPluginParameter* made = nullptr;
    if (info.kind == zm::ValueFloat) {
      const float* f = static_cast<const float*>(info.data);
      // The component count picks the parameter class, except for three components: vectors and
      // colors look alike there, so the type text decides.
      switch (info.components) {
        case zm::ValueComponents1: made = factory.make<ZUtils::DefFloatParam>(name, f[0]); break;
        case zm::ValueComponents3:
          if (std::strcmp(type, "vector") == 0)
            made = factory.make<ZUtils::DefVectorParam>(name, ZUtils::Vector(f[0], f[1], f[2]));
          else if (std::strcmp(type, "color") == 0)
            made = factory.make<ZUtils::DefColorParam>(name, ZUtils::Color(f[0], f[1], f[2]));
          break;
        case zm::ValueComponents4:
          made = factory.make<ZUtils::DefAColorParam>(name, ZUtils::AColor(f[0], f[1], f[2], f[3]));
          break;
        case zm::ValueComponents9:
          made = factory.make<ZUtils::DefMatrixParam>(
              name, ZUtils::Matrix(ZUtils::Vector(f[0], f[1], f[2]), ZUtils::Vector(f[3], f[4], f[5]),
                                   ZUtils::Vector(f[6], f[7], f[8])));
          break;
        // Nine values for the matrix, three at a time, then three for the offset.
        case zm::ValueComponents12:
          made = factory.make<ZUtils::DefTransformParam>(
              name, ZUtils::Transform(ZUtils::Matrix(ZUtils::Vector(f[0], f[1], f[2]), ZUtils::Vector(f[3], f[4], f[5]),
                                                     ZUtils::Vector(f[6], f[7], f[8])),
                                      ZUtils::Vector(f[9], f[10], f[11])));
          break;
        default: break;
      }
    } else if (info.kind == zm::ValueInt) {
      const int32_t* v = static_cast<const int32_t*>(info.data);
      if (!list) {
        made = factory.make<ZUtils::DefIntParam>(name, v[0]);
      } else {
        auto* ints = factory.make<ZUtils::DefIntListParam>(name);
        ints->values.setCount(int32_t(info.count), true);
        for (uint32_t i = 0; i < info.count; ++i) ints->values[int32_t(i)] = v[i];
        made = ints;
      }
    } else if (info.kind == zm::ValueText) {
      const std::vector<std::string> texts = textValues(info);
      const bool reference = std::strcmp(type, "plugin") == 0 || std::strcmp(type, "texture") == 0;
      // A single reference that cannot be resolved is logged and leaves the parameter unset.
      if (reference && !list) {
        const Reference r = splitReference(texts[0]);
        auto it = names.find(r.name.c_str());
        if (it == names.end()) {
          logError(&logHandler,
                   "[ZVMat error] Plugin name \"%s\" was not found in the zvmat plugin map and will not be processed.",
                   r.name.c_str());
        } else if (!it.value()) {
          logError(&logHandler,
                   "[ZVMat error] Plugin with name \"%s\" is not valid. It will not be written to parameter \"%s\" "
                   "from plugin \"%s\".",
                   r.name.c_str(), name, pluginName);
        } else {
          made = factory.make<ZUtils::DefPluginParam>(name, it.value(), r.hasOutput ? r.output.c_str() : nullptr);
        }
      } else if (reference) {
        // An unresolved element is logged and dropped while the rest are kept, so later ones move
        // up: three names with the middle one unknown give a list of two.
        auto* plugins = factory.make<ZUtils::DefPluginListParam>(name);
        for (const std::string& value : texts) {
          const Reference r = splitReference(value);
          auto it = names.find(r.name.c_str());
          if (it == names.end()) {
            logError(&logHandler,
                     "[ZVMat error] Plugin name \"%s\" was not found in the zvmat plugin map and will not be written "
                     "to the list param \"%s\".",
                     r.name.c_str(), name);
          } else if (!it.value()) {
            logError(&logHandler,
                     "[ZVMat error] Plugin with name \"%s\" is not valid. It will not be written to parameter \"%s\" "
                     "from plugin \"%s\".",
                     r.name.c_str(), name, pluginName);
          } else {
            plugins->addPlugin(static_cast<Plugin*>(it.value()), nullptr);
          }
        }
        made = plugins;
      } else if (std::strcmp(type, "string") == 0) {
        // Strings, unlike the numeric kinds above, are taken over only if the plug-in type defines
        // the parameter.
        if (!plugin->getParameterListDesc()->findParamDef(name)) continue;
        std::vector<std::string> values = texts;
        // File names are replaced by the values getStringValues gives for them; if that call
        // fails, the texts stay as written.
        if (namesFiles(plugin, name)) {
          std::vector<ZUtils::CharString> resolved(values.size());
          if (data.getStringValues(param, resolved.data(), int(resolved.size())))
            for (size_t i = 0; i < values.size(); ++i) values[i] = resolved[i].ptr() ? resolved[i].ptr() : "";
        }
        if (!list) {
          made = factory.make<ZUtils::DefStringParam>(name, values[0].c_str());
        } else {
          auto* strings = factory.make<ZUtils::DefStringListParam>(name);
          strings->values.setCount(int32_t(values.size()), true);
          for (size_t i = 0; i < values.size(); ++i) strings->values[int32_t(i)] = ZUtils::CharString(values[i].c_str());
          made = strings;
        }
      }
    }
    if (made) plugin->setParameter(made);
  }
}

// Puts a TexTriPlanar named after the texture in front of it, so "wood" gets "wood_triplanar".
// Null comes back for something that is not a texture, for a texture that already is a
// TexTriPlanar, and when creation fails; callers then keep the original.
ZorvPlugin* createTexTriPlanar(ZUtils::ZorvScene& scene, Factory& factory, ZorvPlugin* texture, float size) {
  if (!isTexture(texture) || typeIs(texture, "TexTriPlanar")) return nullptr;
  const std::string name = std::string(texture->getName() ? texture->getName() : "") + "_triplanar";
  ZorvPlugin* wrapper = scene.createPlugin("TexTriPlanar", name.c_str());
  if (!wrapper) return nullptr;
  wrapper->setParameter(factory.make<ZUtils::DefPluginParam>("texture_x", texture, nullptr));
  wrapper->setParameter(factory.make<ZUtils::DefFloatParam>("size", size));
  wrapper->setParameter(factory.make<ZUtils::DefFloatParam>("blend", 0.1f));
  wrapper->setParameter(factory.make<ZUtils::DefIntParam>("blend_method", 1));
  return wrapper;
}

// Walks breadth first from the material through plug-ins that are not textures and wraps the
// textures they refer to directly. Textures are not queued, so what lies behind them keeps its
// connections.
int wrapTopLevelTexturesInTexTriPlanar(ZUtils::ZorvScene& scene, Factory& factory, ZorvPlugin& material,
                                       float size) {
  std::deque<ZorvPlugin*> queue{&material};
  std::unordered_set<ZorvPlugin*> seen{&material};
  // The seen set keeps shared plug-ins from being handled twice and ends the walk when references
  // form a loop.
  auto enqueue = [&](ZorvPlugin* p) {
    if (p && seen.insert(p).second) queue.push_back(p);
  };
  while (!queue.empty()) {
    ZorvPlugin* owner = queue.front();
    queue.pop_front();
    ZUtils::ZorvParameterList* params = owner->getParameterList();
    const int n = params ? params->getNumParams() : 0;
    // Replacing a parameter changes the slots; the originals are read first.
    std::vector<ZUtils::ZorvPluginParameter*> originals;
    for (int i = 0; i < n; ++i) originals.push_back(params->getParam(i));
    for (ZUtils::ZorvPluginParameter* param : originals) {
      if (!param || param->getType(0, 0.0) != kPluginParamType) continue;
      const char* name = param->getName();
      const int count = param->getCount(0.0);
      // A count of -1 marks a single value; zero or more is the length of a list.
      if (count == -1) {
        const char* output = nullptr;
        ZorvPlugin* object = ZorvPlugin::fromObject(param->getObject(0, 0.0, &output));
        if (!object) continue;
        if (isTexture(object)) {
          // The output name chosen on the texture is carried over to the wrapper, and a null
          // wrapper leaves the parameter as it was.
          if (ZorvPlugin* wrapper = createTexTriPlanar(scene, factory, object, size))
            owner->setParameter(factory.make<ZUtils::DefPluginParam>(name, wrapper, output));
        } else {
          enqueue(object);
        }
        continue;
      }
      // The list is rebuilt in full, with elements that need no wrapper copied over, so that
      // positions and outputs stay the same.
      auto* replaced = factory.make<ZUtils::DefPluginListParam>(name);
      for (int i = 0; i < count; ++i) {
        const char* output = nullptr;
        PluginBase* element = param->getObject(i, 0.0, &output);
        ZorvPlugin* object = ZorvPlugin::fromObject(element);
        if (object && isTexture(object)) {
          ZorvPlugin* wrapper = createTexTriPlanar(scene, factory, object, size);
          replaced->addPlugin(static_cast<Plugin*>(wrapper ? wrapper : object), output);
          continue;
        }
        replaced->addPlugin(element, output);
        // Null elements are kept in the list, but enqueue ignores them.
        enqueue(object);
      }
      owner->setParameter(replaced);
    }
  }
  return 1;
}

// Marks the first two names that are not empty: "Wood", "", "Oak", "Ash" becomes "Wood
// [Triplanar]", "", "Oak [Triplanar]", "Ash". Nothing happens without a material or a scene_name
// parameter.
void appendTriplanarToSceneName(ZorvPlugin* material, Factory& factory) {
  ZUtils::ZorvPluginParameter* names = material ? material->getParameter("scene_name") : nullptr;
  if (!names) return;
  auto* replaced = factory.make<ZUtils::DefStringListParam>("scene_name");
  const int count = names->getCount(0.0);
  int marked = 0;
  // The lower bound of one lets a single value, whose count is -1, pass through the loop once; the
  // break at the end then stops it. The result is a list in that case too.
  for (int i = 0; i < std::max(count, 1); ++i) {
    const char* s = names->getString(count == -1 ? 0 : i, 0.0);
    std::string value = s ? s : "";
    if (!value.empty() && marked < 2) {
      value += " [Triplanar]";
      ++marked;
    }
    replaced->values.append(ZUtils::CharString(value.c_str()));
    if (count == -1) break;
  }
  material->setParameter(replaced);
}

}  // namespace zvdx
