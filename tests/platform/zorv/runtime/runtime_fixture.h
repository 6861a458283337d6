/*
 * Sets up plug-in types and scenes for tests and turns what they hold into byte strings that can
 * be compared. The rows in kTestRows become descriptors on one shared process manager, and a
 * SceneOnManager puts its own local manager and scene on top of it. A test can parse a file, write
 * the manager out with exportManager, parse the result into a second scene and compare the
 * dumpPlugin strings. The shared catalogue is built on first use and lasts until the program
 * exits.
 */
#pragma once
// What the runtime tests share: a process manager with test-only catalogue
// rows registered in-process (every value kind, every type code), a scene
// over a local manager, and a dump of a parameter read only through the
// parameter's virtual getters, to compare values bit for bit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugins_exporter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/local_plugin_manager.h"
#include "test_data_dir.h"

namespace zorvtest {

using namespace ZUtils;

// A row gives the type name, its interface ids and its parameters; a parameter has a name, a type
// code, a default as text or null, and sometimes a hint string. Codes 0 to 10 are those
// Dump::scalar switches on. A list has the same code as a single value, so "ints" and "i" are both
// 0. The descriptors are built from the rows' addresses, which static storage keeps valid.
inline const zorv::TypeRow kTestRows[] = {
    {"EveryKind",
     {},
     {
         {"i", 0, "0"},
         {"f", 1, "0"},
         {"d", 2, "0"},
         {"b", 3, "0"},
         {"v", 4, "0 0 0"},
         {"c", 5, "0 0 0"},
         {"ac", 6, "0 0 0 1"},
         {"m", 7, zorv::kIdentityMatrix},
         {"t", 8, zorv::kIdentityTransform},
         {"s", 9, ""},
         {"r", 10, nullptr},
         {"ro", 10, nullptr},
         {"rn", 10, nullptr},
         {"tex", 11, "0 0 0 1"},
         {"ftex", 13, "0"},
         {"itex", 14, nullptr},
         {"vtex", 15, nullptr},
         {"mtex", 16, nullptr},
         {"ttex", 17, nullptr},
         {"texref", 11, "0 0 0 1"},
         {"ints", 0, "0"},
         {"floats", 1, "0"},
         {"doubles", 2, "0"},
         {"bools", 3, "0"},
         {"vectors", 4, "0 0 0"},
         {"colors", 5, "0 0 0"},
         {"acolors", 6, "0 0 0 1"},
         {"matrices", 7, zorv::kIdentityMatrix},
         {"transforms", 8, zorv::kIdentityTransform},
         {"strings", 9, ""},
         {"refs", 10, nullptr},
         {"map_channels", 10000, nullptr},
         {"mixed", 10000, nullptr},
         {"empty_floats", 1, "0"},
         {"anim_t", 8, zorv::kIdentityTransform},
         {"anim_s", 9, "", "file_kinds(png,jpg,exr) file_mode(0)"},
         {"neg_zero", 1, "0"},
         {"subnormal", 1, "0"},
         {"pos_inf", 2, "0"},
         {"neg_inf", 1, "0"},
         {"nan_payload", 1, "0"},
         {"nan_payload_d", 2, "0"},
         {"flt_max", 1, "0"},
         {"dbl_max", 2, "0"},
         {"unset_i", 0, "5"},
         {"unset_s", 9, "", "file_kinds(zvmesh) file_mode(1)"},
     }},
    {"Target", {zorv::kTextureInterfaceId}, {{"value", 1, "0"}}},
    {"Mesh",
     {},
     {
         {"vertices", 4, "0 0 0"},
         {"faces", 0, "0"},
         {"normals", 4, "0 0 0"},
         {"uvs", 4, "0 0 0"},
         {"face_normals", 0, "0"},
     }},
    {"Holder", {}, {{"geometry", 10, nullptr}, {"file", 9, "", "file_kinds(zvscene) file_mode(0)"}}},
    {"Light", {zorv::kLightInterfaceId}, {{"intensity", 13, "1"}, {"color", 11, "1 1 1 1"}}},
    {"Material", {zorv::kMaterialInterfaceId}, {{"brdf", 10, nullptr}}},
    {"Brdf", {zorv::kBrdfInterfaceId}, {{"diffuse", 11, "0.5 0.5 0.5 1"}}},
};

// The test rows' descriptors, registered on one process manager with the
// runtime's host as context.
class Catalogue {
 public:
  Catalogue() : manager(newDefaultPluginManager()) {
    for (const zorv::TypeRow& row : kTestRows) {
      descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
      // The manager gets a plain pointer; `descs` keeps the ownership.
      manager->registerPluginDesc(descs.back().get(), zorv::runtimeHost());
    }
  }
  // The manager is deleted in the body, before the members are destroyed, so the descriptors
  // outlive the manager they are registered on.
  ~Catalogue() { deletePluginManager(manager); }

  std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> descs;
  DefaultPluginManager* manager;
};

// The tests of one binary share this object, so a change to its manager is seen by later tests
// too.
inline Catalogue& catalogue() {
  static Catalogue c;
  return c;
}

// A scene on a local manager over the test catalogue.
struct SceneOnManager {
  SceneOnManager() : local(newLocalPluginManager(catalogue().manager)), scene(std::make_unique<ZorvScene>(local)) {}
  // The scene was built on the local manager and has to go first. Without the reset it would be
  // destroyed after this body, when the manager is already deleted.
  ~SceneOnManager() {
    scene.reset();
    deletePluginManager(local);
  }
  ErrorCode parse(const std::string& path) { return scene->parse(path.c_str(), nullptr, 1, 0); }

  LocalPluginManager* local;
  std::unique_ptr<ZorvScene> scene;
};

inline std::string dataFile(const char* name) { return std::string(SOLVANE_TEST_DATA_DIR) + "/zorv/" + name; }

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, not an error.
inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces an existing file; a failed write is not reported.
inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A fresh folder under the temporary folder.
inline std::string tempFolder(const char* tag) {
  // mkdtemp replaces the six X characters in place, so it needs a writable copy ending in a zero.
  // The result is empty on failure, and removing the folder is left to the caller.
  std::string base = (std::filesystem::temp_directory_path() / ("zorv_" + std::string(tag) + "_XXXXXX")).string();
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back(0);
  const char* made = mkdtemp(buf.data());
  return made ? std::string(made) : std::string();
}

// Writes a scene's manager through the exporter with the whole time range.
inline bool exportManager(PluginManager* manager, const std::string& path) {
  ZorvSettingsHolder holder(&getZVSceneTitleString, &getVersionString);
  holder.mode = 3;
  ZorvParams params;
  params.setDefaults();
  // Takes the addresses of `params` and `holder`, which therefore have to live until the exporter
  // is deleted.
  SceneInfoWithPlugMan info(manager, &params, &holder);
  ZorvPluginsExporterBase* exporter = newZorvPluginsExporter(&info, path.c_str(), 1, nullptr);
  if (!exporter) return false;
  // The result is kept so that the exporter is deleted whether or not the export succeeded.
  const int ok = exporter->exportPlugins(1, 0.0, -1e28, DBL_MAX, 0);
  deleteZorvPluginsExporter(exporter);
  return ok != 0;
}

// Everything the getters say about one parameter, as bytes.
class Dump {
 public:
  // Copies the object's memory, so 0.0 and -0.0, or two NaNs with different payloads, give
  // different dumps although == could not tell the first pair apart. It suits only plain types
  // without pointers or padding.
  template <class T>
  void raw(const T& v) {
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void text(const char* s) {
    // Null is written without quotes, which keeps it distinct from an empty string and from a
    // string that reads <null>.
    if (!s) {
      bytes += "<null>";
      return;
    }
    bytes += '"';
    bytes += s;
    bytes += '"';
  }

  void scalar(ZorvPluginParameter* p, int type, int e, double t) {
    // The type goes first: an int 0 and a float 0 have the same four bytes and would otherwise
    // look equal.
    raw(type);
    switch (type) {
      case 0:
        raw(p->getInt(e, t));
        break;
      case 1:
        raw(p->getFloat(e, t));
        break;
      case 2:
        raw(p->getDouble(e, t));
        break;
      case 3:
        raw(p->getBool(e, t));
        break;
      case 4: {
        Vector v;
        p->getVector(v, e, t);
        raw(v);
        break;
      }
      case 5: {
        Color v;
        p->getColor(v, e, t);
        raw(v);
        break;
      }
      case 6: {
        AColor v;
        p->getAColor(v, e, t);
        raw(v);
        break;
      }
      case 7: {
        Matrix v;
        p->getMatrix(v, e, t);
        raw(v);
        break;
      }
      case 8: {
        TransformD v;
        p->getTransform(v, e, t);
        // Written member by member, so that padding in the struct could not get into the dump.
        raw(v.m);
        raw(v.offset);
        break;
      }
      case 9:
        text(p->getString(e, t));
        break;
      case 10: {
        const char* output = nullptr;
        // A reference is dumped as the target's name, since addresses differ between two scenes
        // holding the same content. A target without a name is still told apart from no target.
        ZorvPlugin* target = ZorvPlugin::fromObject(p->getObject(e, t, &output));
        text(target ? (target->getName() ? target->getName() : "<unnamed>") : nullptr);
        text(output);
        break;
      }
      // Other codes leave just the type number in the dump.
      default:
        break;
    }
  }

  // The count comes before the elements, so neighbouring lists cannot run together: {1} then {2,
  // 3} differs from {1, 2} then {3}.
  template <class T, class Get>
  void list(Get get) {
    PtrArray<T> a;
    get(a);
    raw(a.count());
    bytes.append(reinterpret_cast<const char*>(a.data()), sizeof(T) * size_t(a.count()));
  }

  // Writes one value at time t. A negative count means a single value, read at index 0; otherwise
  // the parameter is a list, possibly an empty one.
  void value(ZorvPluginParameter* p, double t, int depth = 0) {
    const int count = p->getCount(t);
    raw(count);
    if (count < 0) {
      scalar(p, p->getType(0, t), 0, t);
      return;
    }
    // The five list getters are called whatever the elements are, so the dump also records what
    // they answer for lists of another type.
    list<int>([&](PtrArray<int>& a) { p->getIntList(a, t); });
    list<float>([&](PtrArray<float>& a) { p->getFloatList(a, t); });
    list<Vector>([&](PtrArray<Vector>& a) { p->getVectorList(a, t); });
    list<Color>([&](PtrArray<Color>& a) { p->getColorList(a, t); });
    list<TransformD>([&](PtrArray<TransformD>& a) { p->getTransformList(a, t); });
    for (int i = 0; i < count; ++i) {
      const int type = p->getType(i, t);
      if (type == 12) {
        raw(type);
        // Type 12 is a nested list. enterList makes the same parameter object answer for the inner
        // list, so the recursion passes `p` again and leaveList has to follow before the next
        // element. A failed assertion leaves this call at once and skips the remaining elements.
        ASSERT_EQ(p->enterList(i, t), 1);
        value(p, t, depth + 1);
        p->leaveList();
      } else {
        scalar(p, type, i, t);
      }
    }
  }

  void parameter(ZorvPluginParameter* p) {
    if (!p) {
      bytes += "<unset>";
      return;
    }
    auto* keys = static_cast<ZorvKeyTimesInterface*>(p->newInterface(ZORV_KEY_TIMES_INTERFACE_ID));
    // Without key times one reading at time 0 is enough.
    if (!keys) {
      value(p, 0.0);
      return;
    }
    raw(keys->getKeyCount());
    // The time is written along with the value, so equal values at different key times give
    // different dumps.
    for (int k = 0; k < keys->getKeyCount(); ++k) {
      const double t = keys->getKeyTime(k);
      raw(t);
      value(p, t);
    }
  }

  std::string bytes;
};

// The plug-in's own name is not part of the dump. Parameters appear in list order without their
// names, so two dumps are comparable only for the same type.
inline std::string dumpPlugin(ZorvPlugin* plugin) {
  Dump d;
  d.text(plugin->getTypeName());
  ZorvParameterList* list = plugin->getParameterList();
  for (int i = 0; i < list->getNumParams(); ++i) d.parameter(list->getParam(i));
  return d.bytes;
}

// The scene's plug-ins in id order.
inline std::vector<ZorvPlugin*> pluginsOf(ZorvScene& scene) {
  struct Collect : EnumPluginCallback {
    int process(Plugin* p) override {
      plugins.push_back(ZorvPlugin::fromObject(p));
      // A result of 1 lets the enumeration go on to the next plug-in.
      return 1;
    }
    std::vector<ZorvPlugin*> plugins;
  } c;
  scene.enumPlugins(&c);
  return c.plugins;
}

}  // namespace zorvtest
