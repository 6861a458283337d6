// libFuzzer target: a material file turned into plug-ins of a local manager
// (the .zvmat reader, then the plug-ins and parameter objects the import
// makes), and the tri-planar wrapping of every material it made. Checked on
// every input: each plug-in made carries the name of an entry of the file, a
// single float the file gives to a float parameter of a known type reads
// back as the file's value, and every wrapper made refers to a texture that
// is not itself a wrapper.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/local_plugin_manager.h"
#include "utils/core/p_buf_stream.h"
#include "utils/core/zvmat_parser.h"
#include "zvdx/scene/zvmat_import.h"

using namespace ZUtils;

namespace {

constexpr uint64_t kTexture = 0x77780002ull;

const zorv::TypeRow kZvmatRows[] = {
    {"M",
     {zorv::kMaterialInterfaceId},
     {{"f", 1, "0"}, {"i", 0, "0"}, {"v", 4, "0 0 0"}, {"c", 5, "0 0 0"}, {"ac", 6, "0 0 0 1"},
      {"m", 7, zorv::kIdentityMatrix}, {"t", 8, zorv::kIdentityTransform}, {"s", 9, ""}, {"file", 9, "", "file_kinds(png)"},
      {"r", 10, nullptr}, {"tex", 11, "0 0 0 1"}, {"l", 10000, nullptr}, {"scene_name", 9, ""}}},
    {"T", {kTexture}, {{"r", 10, nullptr}, {"f", 1, "0"}, {"tex", 11, "0 0 0 1"}}},
    {"TexTriPlanar", {kTexture}, {{"texture_x", 11, "1 1 1 1"}, {"size", 1, "1"}, {"blend", 1, "0.1"},
                                  {"blend_method", 0, "0"}}},
    {"Node", {}, {{"transform", 8, zorv::kIdentityTransform}, {"material", 10, nullptr}}},
    {"MtlMulti", {zorv::kMaterialInterfaceId}, {{"mtls_list", 10, nullptr}}},
    {"RenderChannelColor", {}, {{"name", 9, ""}}},
};

DefaultPluginManager* zvmatTypes() {
  static DefaultPluginManager* m = [] {
    DefaultPluginManager* made = newDefaultPluginManager();
    static std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> descs;
    for (const zorv::TypeRow& row : kZvmatRows) {
      descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
      made->registerPluginDesc(descs.back().get(), zorv::runtimeHost());
    }
    return made;
  }();
  return m;
}

struct Collect : EnumPluginCallback {
  std::vector<ZorvPlugin*> plugins;
  int process(Plugin* p) override {
    if (ZorvPlugin* z = ZorvPlugin::fromObject(p)) plugins.push_back(z);
    return 1;
  }
};

const char* recordText(const ZVMatParser::DataContainer& c, uint32_t id, uint32_t key) {
  const ZVMatParser::DataContainer::Record* r = c.getRecord(id);
  const char* t = r ? r->get(key) : nullptr;
  return t ? t : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;  // the import takes a zero-terminated text

  // What the file says, read on its own.
  ZVMatParser::DataContainer expected;
  {
    std::string copy = text;
    copy.push_back('\0');
    PBufStream stream;
    stream.setBuffer(copy.data(), int32_t(copy.size()));
    int32_t raw = 0;
    if (ZVMatParser::parseXML(&stream, &expected, &raw)) return 0;
  }
  std::set<std::string> entryNames;
  for (auto p = expected.plugins(); !p.ended(); p.next()) entryNames.insert(recordText(expected, p.id, ZVMatParser::KeyPluginName));

  zvdx::Factory factory;
  PluginManager* manager = newLocalPluginManager(zvmatTypes());
  if (zvdx::importZvmatPlugins(factory, text.c_str(), manager)) abort();
  Collect all;
  manager->enumPlugins(&all);
  std::multiset<std::string> seen;
  for (ZorvPlugin* z : all.plugins) {
    const std::string name = z->getName() ? z->getName() : "";
    if (!entryNames.count(name)) abort();
    seen.insert(name);
  }
  // Single floats of "f" on the known types read back as written (names
  // the file gives twice are left out).
  for (auto p = expected.plugins(); !p.ended(); p.next()) {
    const char* name = recordText(expected, p.id, ZVMatParser::KeyPluginName);
    if (seen.count(name) != 1) continue;
    ZorvPlugin* plugin = nullptr;
    for (ZorvPlugin* z : all.plugins)
      if (z->getName() && std::strcmp(z->getName(), name) == 0) plugin = z;
    if (!plugin || std::strcmp(plugin->getTypeName(), recordText(expected, p.id, ZVMatParser::KeyPluginType)) != 0)
      continue;
    if (std::strcmp(plugin->getTypeName(), "M") != 0 && std::strcmp(plugin->getTypeName(), "T") != 0) continue;
    int fEntries = 0;
    float last = 0.0f;
    for (auto c = expected.children(p.id); !c.ended(); c.next()) {
      if (std::strcmp(recordText(expected, c.id, ZVMatParser::KeyParamName), "f") != 0) continue;
      ZVMatParser::DataContainer::ValueInfo info;
      info.paramId = c.id;
      ++fEntries;
      if (expected.getValueInfo(info) && info.data && info.kind == ZVMatParser::ValueFloat &&
          info.components == ZVMatParser::ValueComponents1 && !recordText(expected, c.id, ZVMatParser::KeyIsUserData)[0])
        last = *static_cast<const float*>(info.data);
      else
        fEntries = 100;  // another kind of value or a user value: not compared
    }
    // Children come newest first, so `last` is the first in the file: only
    // one entry is compared.
    if (fEntries != 1) continue;
    ZorvPluginParameter* f = plugin->getParameter("f");
    if (!f) abort();
    const float got = f->getFloat(0, 0.0);
    if (std::memcmp(&got, &last, sizeof got) != 0) abort();
  }

  auto scene = std::make_unique<ZorvScene>(manager);
  for (ZorvPlugin* z : all.plugins)
    if (z->newInterface(zorv::kMaterialInterfaceId)) {
      zvdx::wrapTopLevelTexturesInTexTriPlanar(*scene, factory, *z, 2.0f);
      zvdx::appendTriplanarToSceneName(z, factory);
    }
  Collect after;
  manager->enumPlugins(&after);
  for (ZorvPlugin* z : after.plugins) {
    if (std::strcmp(z->getTypeName(), "TexTriPlanar") != 0) continue;
    ZorvPluginParameter* t = z->getParameter("texture_x");
    if (!t) continue;  // a wrapper of the file's own
    ZorvPlugin* wrapped = ZorvPlugin::fromObject(t->getObject(0, 0.0, nullptr));
    if (seen.count(z->getName() ? z->getName() : "")) continue;
    if (!wrapped || !wrapped->newInterface(kTexture) || std::strcmp(wrapped->getTypeName(), "TexTriPlanar") == 0)
      abort();
  }
  scene.reset();
  manager->deleteAllPlugins();
  deletePluginManager(manager);
  factory.clear();
  return 0;
}
