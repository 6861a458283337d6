/*
 * Turns catalogue rows into type descriptions and acts as the host that creates and deletes the
 * plug-ins built on them. A row's default texts are parsed by its parameter codes in readDefault,
 * makeTypeDesc gathers the results, and the host keeps one description per row address in a map
 * behind a mutex. Plug-in creation and catalogueTypeDesc both go through that map on one
 * process-wide host, so they hand out the same description object for the same row.
 */
#include "platform/zorv/runtime/zorv_runtime_host.h"

#include <charconv>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/zorv/runtime/zorv_parameter_type.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "utils/core/plugin_manager.h"

namespace zorv {
namespace {

// Reads `n` whitespace-separated numbers.
template <class T>
bool readNumbers(const char* text, T* out, int n) {
  // The whole text has to be used up: "1.5" read as one int stops at the point and fails. On
  // failure the leading elements of out may already be overwritten.
  const char* p = text;
  const char* end = text + std::strlen(text);
  for (int i = 0; i < n; ++i) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    // std::from_chars does not accept a leading plus sign, so it is stepped over here.
    if (p < end && *p == '+') ++p;
    const auto r = std::from_chars(p, end, out[i]);
    // Covers too few numbers as well as malformed or out-of-range ones, since an empty range is an
    // invalid argument to from_chars.
    if (r.ec != std::errc()) return false;
    p = r.ptr;
  }
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  return p == end;
}

// The parameter's code selects both the number of values expected and the field of def that
// receives them. False means no usable default, which the caller turns into a clear hasDefault.
bool readDefault(const ParamRow& row, ZUtils::ZorvParameterListDesc::ParamDef& def) {
  const char* t = row.defaultText;
  if (!t) return false;
  switch (row.code) {
    case ZUtils::kZorvParamInt:
    case ZUtils::kZorvParamBool:
    case ZUtils::kZorvParamTextureInt:
      return readNumbers(t, &def.intDefault, 1);
    case ZUtils::kZorvParamFloat:
    case ZUtils::kZorvParamTextureFloat:
      return readNumbers(t, &def.floatDefault, 1);
    case ZUtils::kZorvParamDouble:
      return readNumbers(t, &def.doubleDefault, 1);
    case ZUtils::kZorvParamVector:
    case ZUtils::kZorvParamTextureVector: {
      float v[3];
      if (!readNumbers(t, v, 3)) return false;
      def.vectorDefault = ZUtils::Vector(v[0], v[1], v[2]);
      return true;
    }
    case ZUtils::kZorvParamColor: {
      float v[3];
      if (!readNumbers(t, v, 3)) return false;
      def.colorDefault = ZUtils::Color(v[0], v[1], v[2]);
      return true;
    }
    case ZUtils::kZorvParamAColor:
    case ZUtils::kZorvParamTexture: {
      float v[4];
      // Four numbers are tried first, then three with an alpha of 1. For "0.2 0.4 0.6" the fourth
      // read fails, the text is read again from its start, and the result is (0.2, 0.4, 0.6, 1).
      // Five numbers fail both attempts.
      if (readNumbers(t, v, 4)) {
        def.acolorDefault = ZUtils::AColor(v[0], v[1], v[2], v[3]);
        return true;
      }
      if (!readNumbers(t, v, 3)) return false;
      def.acolorDefault = ZUtils::AColor(v[0], v[1], v[2], 1.0f);
      return true;
    }
    case ZUtils::kZorvParamMatrix:
    case ZUtils::kZorvParamTextureMatrix: {
      float v[9];
      if (!readNumbers(t, v, 9)) return false;
      // Consecutive triples fill one vector each, so c = 1 takes v[3], v[4] and v[5].
      for (int c = 0; c < 3; ++c) def.matrixDefault.c[c] = ZUtils::Vector(v[3 * c], v[3 * c + 1], v[3 * c + 2]);
      return true;
    }
    case ZUtils::kZorvParamTransform:
    case ZUtils::kZorvParamTextureTransform: {
      double v[12];
      if (!readNumbers(t, v, 12)) return false;
      for (int c = 0; c < 3; ++c)
        def.transformDefault.m.c[c] = ZUtils::Vector(float(v[3 * c]), float(v[3 * c + 1]), float(v[3 * c + 2]));
      // The first nine numbers were narrowed to float above; the last three, v[9] to v[11], are
      // passed on as doubles.
      for (int i = 0; i < 3; ++i) def.transformDefault.offset[i] = v[9 + i];
      def.matrixDefault = def.transformDefault.m;
      return true;
    }
    case ZUtils::kZorvParamString:
      def.stringDefault = t;
      return true;
    default:
      return false;
  }
}

// The casts in this class matter because it has two interface bases: a pointer must be converted
// to the requested base before it is returned as a generic interface.
class RuntimeHost final : public PluginHost, public ZorvHostInterface {
 public:
  int getMajorApiVersion() override { return kZorvPluginApiMajorVersion; }
  PluginInterface* newInterface(uint64_t id) override {
    if (id == kZorvHostInterfaceId) return static_cast<ZorvHostInterface*>(this);
    return PluginHost::newInterface(id);
  }
  PluginBase* getOwner() override { return static_cast<PluginHost*>(this); }

  Plugin* newCataloguePlugin(PluginDesc* desc, const TypeRow* row) override {
    // A null or unnamed row gives no description, and then no plug-in is made. The plug-in shares
    // ownership of its description.
    std::shared_ptr<const ZUtils::ZorvPluginTypeDesc> type = typeDesc(row);
    return type ? new ZUtils::ZorvPlugin(desc, std::move(type)) : nullptr;
  }
  int deleteCataloguePlugin(Plugin* plugin) override {
    delete plugin;
    return 1;
  }

  // One description per row, shared by its plug-ins.
  std::shared_ptr<const ZUtils::ZorvPluginTypeDesc> typeDesc(const TypeRow* row) {
    if (!row || !row->name) return nullptr;
    // Held while the description is built too, so threads asking for the same row at once get one
    // object rather than two.
    std::lock_guard guard(m_lock);
    auto& slot = m_types[row];
    // The map is keyed by address, so the name is compared in case another type's row now lives
    // there. Replacing the slot leaves existing plug-ins with the description they already hold.
    if (!slot || slot->typeName != row->name) slot = makeTypeDesc(*row);
    return slot;
  }

 private:
  std::mutex m_lock;
  std::unordered_map<const TypeRow*, std::shared_ptr<const ZUtils::ZorvPluginTypeDesc>> m_types;
};

}  // namespace

std::shared_ptr<const ZUtils::ZorvPluginTypeDesc> makeTypeDesc(const TypeRow& row) {
  auto type = std::make_shared<ZUtils::ZorvPluginTypeDesc>();
  type->typeName = row.name ? row.name : "";
  // The base plug-in interface id always comes first; the loop skips it if the row lists it again.
  type->interfaces.push_back(kPluginInterfaceId);
  for (uint64_t id : row.interfaces)
    if (id != kPluginInterfaceId) type->interfaces.push_back(id);
  for (const ParamRow& p : row.params) {
    ZUtils::ZorvParameterListDesc::ParamDef def;
    def.name = p.name;
    def.type = p.code;
    def.uiGuides = p.uiGuides;
    def.hasDefault = readDefault(p, def);
    // A failed parse must not leave a string default behind for readers that look at the pointer
    // rather than the flag.
    if (!def.hasDefault) def.stringDefault = nullptr;
    type->params.addParamDef(def);
  }
  return type;
}

int countCatalogueTypes(PluginManager* manager) {
  struct Counter : EnumPluginDescCallback {
    int process(PluginDesc* desc) override {
      // Counts descriptors that answer the catalogue interface, not distinct rows. A null manager
      // gives 0.
      if (desc && desc->newInterface(kCatalogueTypeInterfaceId)) ++count;
      return 1;
    }
    int count = 0;
  } counter;
  if (manager) manager->enumPluginDescs(&counter);
  return counter.count;
}

namespace {

// Built on first use; C++ makes the initialization of a function-local static thread-safe.
RuntimeHost& theHost() {
  static RuntimeHost host;
  return host;
}

}  // namespace

PluginHost* runtimeHost() { return &theHost(); }

std::shared_ptr<const ZUtils::ZorvPluginTypeDesc> catalogueTypeDesc(PluginDesc* desc) {
  // The static_cast relies on the id: whatever answers kCatalogueTypeInterfaceId has to be a
  // CatalogueTypeInterface.
  auto* type = desc ? static_cast<CatalogueTypeInterface*>(desc->newInterface(kCatalogueTypeInterfaceId)) : nullptr;
  return type ? theHost().typeDesc(type->getTypeRow()) : nullptr;
}

}  // namespace zorv
