/*
 * Answers typed reads of plug-in parameters by trying sources in a fixed order. A single-value
 * reader asks readableParam for a parameter that can answer, then defaultOf for a declared default
 * whose type code it accepts, and ends in a constant. Both helpers go through definitionOf, so an
 * index must have a definition before the parameter list is touched. The list readers take a
 * parameter directly and know no defaults. The last functions compare directions and clear the
 * value caches that parameters may keep.
 */
#include "zvdx/translation/plugin_param_access.h"

#include <cmath>
#include <cstdlib>

#include "platform/zorv/runtime/zorv_parameter_type.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/plugin_desc.h"
#include "utils/core/timer.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {

namespace {

using ParamDef = ZUtils::ZorvParameterListDesc::ParamDef;

// The interface a connected object must answer for a texture-typed code.
uint64_t textureInterfaceOf(int code) {
  switch (code) {
    case ZUtils::kZorvParamTexture:
      return EXT_TEXTURE;
    case ZUtils::kZorvParamTextureFloat:
      return EXT_TEXTURE_FLOAT;
    case ZUtils::kZorvParamTextureInt:
      return EXT_TEXTURE_INT;
    case ZUtils::kZorvParamTextureVector:
      return EXT_TEXTURE_VECTOR;
    case ZUtils::kZorvParamTextureMatrix:
      return EXT_TEXTURE_MATRIX;
    case ZUtils::kZorvParamTextureTransform:
      return EXT_TEXTURE_TRANSFORM;
    default:
      return 0;
  }
}

// The definition at `index`, whether or not it has a default.
const ParamDef* definitionOf(ZUtils::ZorvPlugin* plugin, int index) {
  // Callers dereference getParameterList() without a test of their own, so both lists must exist
  // before a definition is handed out. A null plug-in leaves `defs` null, which ends the next
  // condition before the plug-in is used.
  const ZUtils::ZorvParameterListDesc* defs = plugin ? plugin->getParameterListDesc() : nullptr;
  return defs && plugin->getParameterList() ? defs->getParamDef(index) : nullptr;
}

// The definition when it declares a default.
const ParamDef* defaultOf(ZUtils::ZorvPlugin* plugin, int index) {
  const ParamDef* def = definitionOf(plugin, index);
  return def && def->hasDefault ? def : nullptr;
}

// The parameter whose element `element` the plug-in can give at `time`, or
// null; `count` receives its element count.
ZUtils::ZorvPluginParameter* readableParam(ZUtils::ZorvPlugin* plugin, int index, int element, double time,
                                           int* count = nullptr) {
  // Usability is judged on element 0 whatever `element` is, so a texture list whose first slot is
  // unconnected reads as the default for its other elements too. Success also proves that the
  // parameter list and the slot are not null, which the next two lines rely on.
  if (!isParamValueUsable(plugin, index, false, 0, 0)) return nullptr;
  ZUtils::ZorvPluginParameter* p = plugin->getParameterList()->getParam(index);
  // The count may be negative, with -1 for a single value: it becomes 1 here, so element 0 is
  // readable and element 1 is not. A count of 0 makes every element unreadable.
  const int n = std::abs(p->getCount(time));
  // Written only once the parameter has proved usable, so the caller must initialise its variable.
  if (count) *count = n;
  return element >= 0 && element < n ? p : nullptr;
}

// The matrix is taken over as it is; only the offset is narrowed from double to float.
ZUtils::Transform toTransform(const ZUtils::TransformD& t) {
  return {t.m, ZUtils::Vector(float(t.offset[0]), float(t.offset[1]), float(t.offset[2]))};
}

}  // namespace

int getParamIndex(ZUtils::ZorvPlugin* plugin, const char* name) {
  const ZUtils::ZorvPluginTypeDesc* type = plugin ? plugin->getTypeDesc() : nullptr;
  // The index comes from the type's description, while definitionOf applies it to the description
  // the plug-in itself returns. Both must number their parameters alike.
  const ZUtils::ZorvParameterListDesc* defs = type ? type->getParameterListDesc() : nullptr;
  return defs ? defs->findParamDefIndex(name) : -1;
}

int getParamKeyCount(ZUtils::ZorvPlugin* plugin, const char* name) {
  ZUtils::ZorvPluginParameter* param = plugin && name ? plugin->getParameter(name) : nullptr;
  // Key times are an optional interface of a parameter. The id asked for and the type cast to must
  // belong together, since static_cast checks nothing at run time.
  auto* keys = param ? static_cast<ZUtils::ZorvKeyTimesInterface*>(
                           param->newInterface(ZUtils::ZORV_KEY_TIMES_INTERFACE_ID))
                     : nullptr;
  return keys ? keys->getKeyCount() : 0;
}

bool isParamValueUsable(ZUtils::ZorvPlugin* plugin, int index, bool checkExtra, uint64_t extraInterfaceId,
                        int element) {
  const ParamDef* def = definitionOf(plugin, index);
  ZUtils::ZorvPluginParameter* p = def ? plugin->getParameterList()->getParam(index) : nullptr;
  if (!p) return false;
  // Plain types are usable as soon as their slot is filled. The connected object, the extra
  // interface and `element` count for texture codes only.
  if (!ZUtils::isTextureParamType(def->type)) return true;
  const char* outputName = nullptr;
  // The connection is looked up at time 0, so the time given to a reader has no say in whether a
  // texture counts as connected.
  PluginBase* object = p->getObject(element, 0.0, &outputName);
  if (!object) return false;
  if (checkExtra && object->newInterface(extraInterfaceId)) return true;
  // A named output of another plug-in stands for whatever it produces.
  if (outputName) return object->newInterface(ZUtils::ZORV_PLUGIN_INTERFACE_ID) != nullptr;
  // The kinds must match: a kZorvParamTextureFloat parameter connected to an object that answers
  // EXT_TEXTURE but not EXT_TEXTURE_FLOAT is unusable, and its reader goes on to the default.
  return object->newInterface(textureInterfaceOf(def->type)) != nullptr;
}

int getParamInt(ZUtils::ZorvPlugin* plugin, int index, int element, double time) {
  if (ZUtils::ZorvPluginParameter* p = readableParam(plugin, index, element, time))
    return p->getInt(element, time);
  // Defaults are not converted between kinds: a float definition with default 2.5 gives 0 here,
  // not 2.
  if (const ParamDef* d = defaultOf(plugin, index))
    if (d->type == ZUtils::kZorvParamInt || d->type == ZUtils::kZorvParamBool) return d->intDefault;
  return 0;
}

float getParamFloat(ZUtils::ZorvPlugin* plugin, int index, int element, double time) {
  if (ZUtils::ZorvPluginParameter* p = readableParam(plugin, index, element, time))
    return p->getFloat(element, time);
  // An unconnected float texture still has a number to give, since its definition keeps one in
  // floatDefault.
  if (const ParamDef* d = defaultOf(plugin, index)) {
    if (d->type == ZUtils::kZorvParamFloat || d->type == ZUtils::kZorvParamTextureFloat)
      return d->floatDefault;
    if (d->type == ZUtils::kZorvParamDouble) return float(d->doubleDefault);
  }
  return 0.0f;
}

double getParamDouble(ZUtils::ZorvPlugin* plugin, int index, int, double time) {
  int count = 0;
  if (ZUtils::ZorvPluginParameter* p = readableParam(plugin, index, 0, time, &count); p && count > 0)
    return p->getDouble(0, time);
  if (const ParamDef* d = defaultOf(plugin, index)) {
    // A float default is widened, not re-read as decimal: 0.1f arrives as about 0.1000000015.
    if (d->type == ZUtils::kZorvParamFloat || d->type == ZUtils::kZorvParamTextureFloat)
      return d->floatDefault;
    if (d->type == ZUtils::kZorvParamDouble) return d->doubleDefault;
  }
  return 0.0;
}

ZUtils::Color getParamColor(ZUtils::ZorvPlugin* plugin, int index, int element, double time) {
  ZUtils::Color out;
  if (ZUtils::ZorvPluginParameter* p = readableParam(plugin, index, element, time)) {
    p->getColor(out, element, time);
    return out;
  }
  if (const ParamDef* d = defaultOf(plugin, index)) {
    if (d->type == ZUtils::kZorvParamColor) return d->colorDefault;
    // The default of a colour texture is stored with alpha; only its colour part is returned and
    // the alpha is dropped.
    if (d->type == ZUtils::kZorvParamAColor || d->type == ZUtils::kZorvParamTexture)
      return d->acolorDefault.color;
  }
  return ZUtils::Color(0, 0, 0);
}

ZUtils::AColor getParamAColor(ZUtils::ZorvPlugin* plugin, int index, int element, double time) {
  ZUtils::AColor out;
  if (ZUtils::ZorvPluginParameter* p = readableParam(plugin, index, element, time)) {
    p->getAColor(out, element, time);
    return out;
  }
  if (const ParamDef* d = defaultOf(plugin, index)) {
    // A plain colour default has no alpha, so it is made opaque with 1.
    if (d->type == ZUtils::kZorvParamColor) return ZUtils::AColor(d->colorDefault, 1.0f);
    if (d->type == ZUtils::kZorvParamAColor || d->type == ZUtils::kZorvParamTexture) return d->acolorDefault;
  }
  return ZUtils::AColor(0, 0, 0, 1);
}

ZUtils::Vector getParamVector(ZUtils::ZorvPlugin* plugin, int index, int element, double time) {
  ZUtils::Vector out;
  if (ZUtils::ZorvPluginParameter* p = readableParam(plugin, index, element, time)) {
    p->getVector(out, element, time);
    return out;
  }
  if (const ParamDef* d = defaultOf(plugin, index); d && d->type == ZUtils::kZorvParamVector)
    return d->vectorDefault;
  return ZUtils::Vector(0, 0, 0);
}

ZUtils::Matrix getParamMatrix(ZUtils::ZorvPlugin* plugin, int index, int element, double time) {
  ZUtils::Matrix out;
  if (ZUtils::ZorvPluginParameter* p = readableParam(plugin, index, element, time)) {
    p->getMatrix(out, element, time);
    return out;
  }
  if (const ParamDef* d = defaultOf(plugin, index)) {
    if (d->type == ZUtils::kZorvParamMatrix) return d->matrixDefault;
    // Only the matrix part of a transform default fits the result; its offset is lost.
    if (d->type == ZUtils::kZorvParamTransform) return d->transformDefault.m;
  }
  return ZUtils::Matrix();
}

ZUtils::Transform getParamTransform(ZUtils::ZorvPlugin* plugin, int index, const ZUtils::Transform* pre,
                                    int element, double time) {
  // Each source only fills `value`, so `pre` is combined in one place at the end. When neither
  // source applies, the default-constructed transform stands.
  ZUtils::Transform value;
  if (ZUtils::ZorvPluginParameter* p = readableParam(plugin, index, element, time)) {
    ZUtils::TransformD t;
    p->getTransform(t, element, time);
    value = toTransform(t);
  } else if (const ParamDef* d = defaultOf(plugin, index); d && d->type == ZUtils::kZorvParamTransform) {
    value = toTransform(d->transformDefault);
  } else if (d && d->type == ZUtils::kZorvParamMatrix) {
    value = ZUtils::Transform(d->matrixDefault, ZUtils::Vector(0, 0, 0));
  }
  if (!pre) return value;
  // The product for "first pre, then value": pre's offset passes through value's matrix before
  // value's own offset is added. With a value that scales by 2 and shifts x by 1, and a pre that
  // shifts x by 3, the x offset is 2 * 3 + 1 = 7.
  return {value.m * pre->m, value.m * pre->offset + value.offset};
}

const char* getParamString(ZUtils::ZorvPlugin* plugin, int index, int element, double time) {
  if (ZUtils::ZorvPluginParameter* p = readableParam(plugin, index, element, time))
    return p->getString(element, time);
  if (const ParamDef* d = defaultOf(plugin, index); d && d->type == ZUtils::kZorvParamString)
    return d->stringDefault;
  return "";
}

void getParamPluginList(ZUtils::Table<ZUtils::ZorvPlugin*>& out, ZUtils::ZorvPluginParameter* parameter) {
  if (!parameter) return;
  // The count is taken as it comes: unlike in readListParam, a single value's -1 appends nothing.
  const int count = parameter->getCount(0.0);
  // The reserve covers the entries already present: 3 kept and 2 to come ask for 5.
  if (count > 0) out.reserve(out.count + count);
  for (int i = 0; i < count; ++i)
    out.append(ZUtils::ZorvPlugin::fromObject(parameter->getObject(i, 0.0, nullptr)));
}

void getParamStringList(ZUtils::Table<ZUtils::CharString>& out, ZUtils::ZorvPluginParameter* parameter,
                        double time) {
  if (!parameter) return;
  const int count = parameter->getCount(time);
  if (count > 0) out.reserve(out.count + count);
  // A null text still gets an entry, so element i lands at the old count plus i.
  for (int i = 0; i < count; ++i) {
    const char* text = parameter->getString(i, time);
    out.append(ZUtils::CharString(text ? text : ""));
  }
}

namespace {

// Shared body of the four list readers. `readList` fetches the whole list in one call and
// `readElement` one value, so each reader supplies just the calls for its type.
template <class T, class ReadList, class ReadElement>
ZUtils::PtrArray<T> readListParam(ZUtils::ZorvPluginParameter* parameter, ReadList readList,
                                  ReadElement readElement) {
  ZUtils::PtrArray<T> list;
  if (!parameter) return list;
  readList(*parameter, list);
  // An empty list is not yet an answer: the parameter may still give its values one by one.
  if (list.count() != 0) return list;
  int count = parameter->getCount(0.0);
  // Only -1 means a single value here. A count of -2 gives an empty list, although readableParam
  // would take it as two elements.
  if (count == -1) count = 1;
  if (count < 1) return list;
  list = ZUtils::PtrArray<T>(count);
  for (int i = 0; i < list.count(); ++i) list[i] = readElement(*parameter, i);
  return list;
}

}  // namespace

ZUtils::PtrArray<int> getParamIntList(ZUtils::ZorvPluginParameter* parameter) {
  return readListParam<int>(
      parameter, [](ZUtils::ZorvPluginParameter& p, ZUtils::PtrArray<int>& out) { p.getIntList(out, 0.0); },
      [](ZUtils::ZorvPluginParameter& p, int i) { return p.getInt(i, 0.0); });
}

ZUtils::PtrArray<float> getParamFloatList(ZUtils::ZorvPluginParameter* parameter) {
  return readListParam<float>(
      parameter, [](ZUtils::ZorvPluginParameter& p, ZUtils::PtrArray<float>& out) { p.getFloatList(out, 0.0); },
      [](ZUtils::ZorvPluginParameter& p, int i) { return p.getFloat(i, 0.0); });
}

ZUtils::PtrArray<ZUtils::Vector> getParamVectorList(ZUtils::ZorvPluginParameter* parameter) {
  return readListParam<ZUtils::Vector>(
      parameter,
      [](ZUtils::ZorvPluginParameter& p, ZUtils::PtrArray<ZUtils::Vector>& out) { p.getVectorList(out, 0.0); },
      [](ZUtils::ZorvPluginParameter& p, int i) {
        // getVector fills its argument, so the lambda turns it into the returned value that
        // `readElement` must give.
        ZUtils::Vector v;
        p.getVector(v, i, 0.0);
        return v;
      });
}

ZUtils::PtrArray<ZUtils::TransformD> getParamTransformList(ZUtils::ZorvPluginParameter* parameter) {
  return readListParam<ZUtils::TransformD>(
      parameter,
      [](ZUtils::ZorvPluginParameter& p, ZUtils::PtrArray<ZUtils::TransformD>& out) { p.getTransformList(out, 0.0); },
      [](ZUtils::ZorvPluginParameter& p, int i) {
        ZUtils::TransformD t;
        p.getTransform(t, i, 0.0);
        return t;
      });
}

bool getParamBoolByName(ZUtils::ZorvPlugin* plugin, const char* name, int, double time) {
  // Any non-zero int is true, and int and bool defaults both count, because the read goes through
  // getParamInt.
  return getParamInt(plugin, getParamIndex(plugin, name), 0, time) != 0;
}

float getParamFloatByName(ZUtils::ZorvPlugin* plugin, const char* name, int element, double time) {
  return getParamFloat(plugin, getParamIndex(plugin, name), element, time);
}

ZUtils::ZorvPlugin* getParamPluginByName(ZUtils::ZorvPlugin* plugin, const char* name, int element,
                                         const char** outputName) {
  // Cleared before the null checks, so an early return leaves no stale name with the caller.
  if (outputName) *outputName = nullptr;
  if (!plugin || !name) return nullptr;
  ZUtils::ZorvPluginParameter* p = plugin->getParameter(name);
  // This takes the connection directly, without isParamValueUsable: a plug-in of the wrong texture
  // kind is still returned, and defaults play no part.
  return p ? ZUtils::ZorvPlugin::fromObject(p->getObject(element, 0.0, outputName)) : nullptr;
}

bool isSameDirection(const ZUtils::Vector& a, const ZUtils::Vector& b) {
  const auto normalised = [](const ZUtils::Vector& v) {
    const float length = v.length();
    const float largest = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
    // Guards the division. The zero vector gives 0 >= 0 and is returned as it is instead of
    // becoming NaN; (3, 0, 4) has length 5 and largest 4, fails the test and becomes (0.6, 0,
    // 0.8).
    if (largest >= length * 1e18f) return v;
    return ZUtils::Vector(v.x / length, v.y / length, v.z / length);
  };
  const ZUtils::Vector na = normalised(a), nb = normalised(b);
  // Opposite directions are not the same: (1, 0, 0) and (-1, 0, 0) differ by 2 in x. Two zero
  // vectors are.
  return std::fabs(na.x - nb.x) < 1e-6f && std::fabs(na.y - nb.y) < 1e-6f && std::fabs(na.z - nb.z) < 1e-6f;
}

namespace {

class CollectPluginsCallback : public EnumPluginCallback {
 public:
  int process(Plugin* plugin) override {
    // Objects that are not Zorv plug-ins are passed over, and the set keeps a plug-in once even if
    // it is reported twice.
    if (ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(plugin)) plugins.insert(z);
    return 1;
  }
  ZUtils::HashSet<ZUtils::ZorvPlugin*> plugins{10, 0.8f, 0.25f};
};

}  // namespace

void clearZorvSceneParamCaches(ZUtils::ZorvScene* scene) {
  // The plug-ins are collected first and cleared afterwards, so no cache is touched during the
  // enumeration. A null scene leaves the set empty, and the time is still logged.
  CollectPluginsCallback collect;
  if (scene) scene->enumPlugins(&collect);
  clearPluginParamCaches(collect.plugins);
}

void clearPluginParamCaches(const ZUtils::HashSet<ZUtils::ZorvPlugin*>& plugins) {
  ZUtils::Timer timer;
  for (ZUtils::ZorvPlugin* plugin : plugins) {
    ZUtils::ZorvParameterList* list = plugin ? plugin->getParameterList() : nullptr;
    if (!list) continue;
    for (int j = 0; j < list->getNumParams(); ++j) {
      ZUtils::ZorvPluginParameter* p = list->getParam(j);
      // A value cache is optional; parameters that do not answer the interface are left alone.
      auto* cache = p ? static_cast<ZUtils::ZorvValueCacheInterface*>(
                            p->newInterface(ZUtils::ZORV_VALUE_CACHE_INTERFACE_ID))
                      : nullptr;
      if (cache) cache->clearCache();
    }
  }
  // The cast comes before the division to keep the fraction: 1530 milliseconds print as 1.53.
  logDebug(&logHandler, "Clearing Zorv scene parameter cache took %.2f seconds.",
           double(timer.elapsed(ZUtils::Timer::kMilliseconds)) / 1000.0);
}

}  // namespace zvdx
