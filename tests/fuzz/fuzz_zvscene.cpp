// libFuzzer target: the .zvscene reader (text in memory, no includes) over
// rows of every type code. Its promise is checked on every input that
// parses: the scene exports, the export parses again to the same values (read
// through the parameters' getters, compared bit for bit) and exports again
// to the same bytes.

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugins_exporter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "platform/zorv/runtime/zvscene_reader.h"
#include "support/fuzz_scratch.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/local_plugin_manager.h"

using namespace ZUtils;

namespace {

// Between them the two types carry the codes 0 to 11, 13 to 17 and 10000. The list code 12 has no
// row here; Dump::value meets it as an element type. Both types have an f, but it starts at 0 in
// the first and at 1 in the second, so a default taken from the wrong type can show up.
const zorv::TypeRow kRows[] = {
    {"A",
     {},
     {{"i", 0, "0"}, {"f", 1, "0"}, {"d", 2, "0"}, {"b", 3, "0"}, {"v", 4, "0 0 0"}, {"c", 5, "0 0 0"},
      {"ac", 6, "0 0 0 1"}, {"m", 7, zorv::kIdentityMatrix}, {"t", 8, zorv::kIdentityTransform}, {"s", 9, ""},
      {"r", 10, nullptr}, {"tex", 11, "0 0 0 1"}, {"ftex", 13, "0"}, {"itex", 14, nullptr}, {"vtex", 15, nullptr},
      {"mtex", 16, nullptr}, {"ttex", 17, nullptr}, {"u", 10000, nullptr}, {"w", 10000, nullptr}}},
    {"B", {zorv::kLightInterfaceId}, {{"x", 10000, nullptr}, {"f", 1, "1"}, {"r", 10, nullptr}}},
};

// Built on the first call and shared by later inputs, so the types are registered once per
// process. The descriptors sit in a static vector because the manager is handed bare pointers to
// them.
DefaultPluginManager* manager() {
  static DefaultPluginManager* m = [] {
    DefaultPluginManager* made = newDefaultPluginManager();
    static std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> descs;
    for (const zorv::TypeRow& row : kRows) {
      descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
      made->registerPluginDesc(descs.back().get(), zorv::runtimeHost());
    }
    return made;
  }();
  return m;
}

// Flattens values into one byte string. Bits are compared, not numbers: 0.0 and -0.0 differ, while
// a NaN equals another with the same bits. The type code goes in front of each value, so an int 0
// and a float 0 differ although their bits agree.
struct Dump {
  std::string b;
  template <class T>
  void raw(const T& v) {
    b.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void text(const char* s) { b += s ? std::string("\"") + s + "\"" : std::string("<null>"); }
  void scalar(ZorvPluginParameter* p, int type, int e, double t) {
    raw(type);
    switch (type) {
      case 0: raw(p->getInt(e, t)); break;
      case 1: raw(p->getFloat(e, t)); break;
      case 2: raw(p->getDouble(e, t)); break;
      case 3: raw(p->getBool(e, t)); break;
      case 4: { Vector v; p->getVector(v, e, t); raw(v); break; }
      case 5: { Color v; p->getColor(v, e, t); raw(v); break; }
      case 6: { AColor v; p->getAColor(v, e, t); raw(v); break; }
      case 7: { Matrix v; p->getMatrix(v, e, t); raw(v); break; }
      case 8: { TransformD v; p->getTransform(v, e, t); raw(v.m); raw(v.offset); break; }
      case 9: text(p->getString(e, t)); break;
      // The two scenes hold different objects, so a reference is compared by the plugin's name and
      // the text returned through out, not by pointer. A missing plugin and a plugin without a
      // name give different texts.
      case 10: {
        const char* out = nullptr;
        ZorvPlugin* z = ZorvPlugin::fromObject(p->getObject(e, t, &out));
        text(z ? (z->getName() ? z->getName() : "<unnamed>") : nullptr);
        text(out);
        break;
      }
      default: break;
    }
  }
  void value(ZorvPluginParameter* p, double t) {
    const int n = p->getCount(t);
    raw(n);
    // A negative count marks a single value, read at index 0; zero or more is a list. The count is
    // already in the dump, so a lone 7 and a list holding just 7 differ.
    if (n < 0) return scalar(p, p->getType(0, t), 0, t);
    for (int i = 0; i < n; ++i) {
      const int type = p->getType(i, t);
      if (type == 12) {
        raw(type);
        // enterList moves the parameter itself into the element, so the recursion uses the same
        // pointer, and leaveList has to come before the next index is read. An element that
        // reports type 12 but cannot be entered breaks the promise.
        if (!p->enterList(i, t)) std::abort();
        value(p, t);
        p->leaveList();
      } else {
        scalar(p, type, i, t);
      }
    }
  }
  void parameter(ZorvPluginParameter* p) {
    if (!p) {
      b += "<unset>";
      return;
    }
    auto* keys = static_cast<ZorvKeyTimesInterface*>(p->newInterface(ZORV_KEY_TIMES_INTERFACE_ID));
    // Without key times, one reading at time 0 stands for the parameter. With them the count, each
    // time and the value at that time are written: keys at 0 and 5 give 2, 0, value, 5, value.
    if (!keys) return value(p, 0.0);
    raw(keys->getKeyCount());
    for (int k = 0; k < keys->getKeyCount(); ++k) {
      raw(keys->getKeyTime(k));
      value(p, keys->getKeyTime(k));
    }
  }
};

// Walks the plugins in the order enumPlugins gives them, so a changed order counts as a
// difference. Type names and parameters are written; a plugin's own name shows only where a
// parameter refers to it.
std::string dumpScene(ZorvScene& scene) {
  struct Collect : EnumPluginCallback {
    int process(Plugin* plugin) override {
      ZorvPlugin* z = ZorvPlugin::fromObject(plugin);
      d.text(z->getTypeName());
      ZorvParameterList* list = z->getParameterList();
      for (int i = 0; i < list->getNumParams(); ++i) d.parameter(list->getParam(i));
      return 1;
    }
    Dump d;
  } c;
  scene.enumPlugins(&c);
  return c.d.b;
}

// True when a key lies below -1e28, the range start that exportTo passes. Such a scene skips the
// value comparison but still has to parse again and export to the same bytes.
bool keysBeforeRange(ZorvScene& scene) {
  struct Find : EnumPluginCallback {
    int process(Plugin* plugin) override {
      ZorvParameterList* list = ZorvPlugin::fromObject(plugin)->getParameterList();
      for (int i = 0; i < list->getNumParams(); ++i)
        if (ZorvPluginParameter* p = list->getParam(i))
          if (auto* k = static_cast<ZorvKeyTimesInterface*>(p->newInterface(ZORV_KEY_TIMES_INTERFACE_ID)))
            for (int j = 0; j < k->getKeyCount(); ++j) found = found || k->getKeyTime(j) < -1e28;
      return 1;
    }
    bool found = false;
  } f;
  scene.enumPlugins(&f);
  return f.found;
}

bool exportTo(PluginManager* m, const std::string& path) {
  ZorvSettingsHolder holder;
  ZorvParams params;
  params.setDefaults();
  SceneInfoWithPlugMan info(m, &params, &holder);
  ZorvPluginsExporterBase* e = newZorvPluginsExporter(&info, path.c_str(), 1, nullptr);
  const int ok = e->exportPlugins(1, 0.0, -1e28, DBL_MAX, 0);
  deleteZorvPluginsExporter(e);
  return ok != 0;
}

std::string slurp(const std::string& path) {
  std::string s;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LocalPluginManager* local = newLocalPluginManager(manager());
  auto* scene = new ZorvScene(local);
  const bool parsed =
      zorv::readZVSceneText(*scene, "fuzz.zvscene", reinterpret_cast<const char*>(data), size, nullptr, false)
          .isEmpty();
  if (parsed) {
    static const std::string base = fuzzsupport::scratchFolder("fuzz_zvscene_") + "/scene";
    const std::string once = base + "_1.zvscene", twice = base + "_2.zvscene";
    if (!exportTo(local, once)) std::abort();
    const std::string written = slurp(once);
    LocalPluginManager* local2 = newLocalPluginManager(manager());
    auto* again = new ZorvScene(local2);
    if (!zorv::readZVSceneText(*again, "again.zvscene", written.data(), written.size(), nullptr, false).isEmpty()) {
      std::fprintf(stderr, "export does not parse: %s:%d: %s\n%s\n", again->getParser()->getLastErrorFile(),
                   again->getParser()->getLastErrorLine(), again->getParser()->getLastErrorMessage(), written.c_str());
      std::abort();
    }
    // Keys before the export's range start (-1e28) are not written; other
    // values come back with the same bits.
    if (!keysBeforeRange(*scene) && dumpScene(*scene) != dumpScene(*again)) {
      std::fprintf(stderr, "values differ after export\n%s\n", written.c_str());
      std::abort();
    }
    if (!exportTo(local2, twice) || slurp(twice) != written) {
      std::fprintf(stderr, "second export differs\n");
      std::abort();
    }
    delete again;
    deletePluginManager(local2);
  }
  // The scene was built on the manager, so it goes first.
  delete scene;
  deletePluginManager(local);
  return 0;
}
