/*
 * Copies one plug-in parameter into a property, converting by the property's declared type, and
 * binds the property to an animation track when the parameter has keys. The plain value is written
 * first, so the property has one even if no track results. The by-name variant only finds the
 * index and then takes the same path.
 */
#include "zvdx/translation/param_copy_context.h"

#include "platform/zorv/runtime/zorv_plugin.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/variant.h"
#include "zvdx/translation/anim_param_binder.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

// The track value type of a property kind; -1 for kinds never bound.
int trackValueType(int32_t kind) {
  switch (kind) {
    case Variant::Bool:
    case Variant::Int:
      return 0;
    case Variant::Float:
      return 1;
    case Variant::Vector:
      return 2;
    case Variant::Color:
      return 3;
    case Variant::AColor:
      return 4;
    case Variant::Matrix:
      return 5;
    case Variant::Transform:
      return 6;
    // Double and String properties end up here: their value is copied once but never animated.
    default:
      return -1;
  }
}

bool hasKeys(ZUtils::ZorvPlugin* plugin, int index) {
  ZUtils::ZorvParameterList* list = plugin->getParameterList();
  ZUtils::ZorvPluginParameter* p = list ? list->getParam(index) : nullptr;
  auto* keys =
      p ? static_cast<ZUtils::ZorvKeyTimesInterface*>(p->newInterface(ZUtils::ZORV_KEY_TIMES_INTERFACE_ID))
        : nullptr;
  // A single key cannot change the value over time, so binding starts at two keys. A missing list,
  // parameter or key interface counts as not animated.
  return keys && keys->getKeyCount() >= 2;
}

}  // namespace

bool copyParamToProperty(ParamCopyContext& context, Property* property, ZUtils::ZorvPlugin* plugin, int index,
                         int component, ParamConverter converter) {
  // These are the only cases that return false. A property of an unhandled type, or without a
  // description, receives an empty value and the result is still true.
  if (!property || !plugin || index == -1) return false;
  const int32_t kind = property->desc ? property->desc->type : Variant::Empty;
  Variant value;
  switch (kind) {
    case Variant::Bool:
      value = Variant(getParamInt(plugin, index) != 0);
      break;
    case Variant::Int: {
      const int v = getParamInt(plugin, index);
      // Only integers go through the converter, for instance to map one set of enum values to
      // another.
      value = Variant(int32_t(converter ? converter(v) : v));
      break;
    }
    case Variant::Float:
      // A component of 0 or more picks one number out of a vector parameter, so 1 reads the
      // second; a negative one reads the parameter as a float.
      value =
          Variant(component < 0 ? getParamFloat(plugin, index) : getParamVector(plugin, index)[component]);
      break;
    case Variant::Double:
      value = Variant(getParamDouble(plugin, index));
      break;
    case Variant::Color:
      value = Variant(getParamColor(plugin, index));
      break;
    case Variant::AColor:
      value = Variant(getParamAColor(plugin, index));
      break;
    case Variant::Vector:
      value = Variant(getParamVector(plugin, index));
      break;
    case Variant::Matrix:
      value = Variant(getParamMatrix(plugin, index));
      break;
    case Variant::Transform:
      value = Variant(getParamTransform(plugin, index));
      break;
    case Variant::String: {
      const char* text = getParamString(plugin, index);
      value = Variant(ZUtils::CharString(text ? text : ""));
      break;
    }
    default:
      break;
  }
  property->setValue(value);

  // A converted value is no longer the parameter's, so it is never bound.
  const int valueType = trackValueType(kind);
  if (!context.noAnimation && context.settings && context.settings->animated && context.binder &&
      context.tracks && !converter && valueType >= 0 && hasKeys(plugin, index)) {
    AnimParamBinder::BoundParam* bound = context.binder->bindParam(
        plugin, nullptr, *context.tracks, *context.settings, valueType, nullptr, nullptr, index, component);
    // Binding may yield nothing, and the value set above then stays. Otherwise the track is told
    // which property it drives and is linked into the context's track list.
    if (bound && bound->track) {
      bound->track->property = property;
      context.tracks->linkSequence(context.trackList, bound->track);
    }
  }
  return true;
}

bool copyParamToPropertyByName(ParamCopyContext& context, Property* property, ZUtils::ZorvPlugin* plugin,
                               const char* name, int, ParamConverter converter) {
  if (!property || !plugin) return false;
  // A null name falls back to the property's own name. If there is none either, the index stays -1
  // and the copy returns false without touching the property.
  if (!name && property->desc) name = property->desc->name.ptr();
  const int index = name ? getParamIndex(plugin, name) : -1;
  return copyParamToProperty(context, property, plugin, index, -1, converter);
}

}  // namespace zvdx
