#pragma once
// Copying a plug-in parameter into a property of the property model, with
// the binding of an animated parameter to a track that drives the property.
#include <cstdint>
#include <functional>

namespace ZUtils {
class ZorvPlugin;
}  // namespace ZUtils

namespace zvdx {

class AnimParamBinder;
class AnimSequenceSet;
class Property;
struct AnimSequenceNode;
struct AnimationSettings;

// What an animated copy needs, owned by the caller: the scene's tracks, the
// load's binder and animation settings, the track list of the object whose
// properties are filled, and a byte that forbids binding.
struct ParamCopyContext {
  AnimSequenceSet* tracks = nullptr;
  AnimParamBinder* binder = nullptr;
  const AnimationSettings* settings = nullptr;
  AnimSequenceNode** trackList = nullptr;
  uint8_t noAnimation = 0;
};

// Maps an int value on its way into an int property; empty when not given.
using ParamConverter = std::function<int(int)>;

// Reads parameter `index` (element 0, time 0) by the kind of the property's
// description and sets it; a float property with component 0 to 2 takes that
// coordinate of a vector. False only for a null property or plug-in or an
// index of -1 (the property keeps its value).
bool copyParamToProperty(ParamCopyContext& context, Property* property, ZUtils::ZorvPlugin* plugin, int index,
                         int component, ParamConverter converter = {});
// The same by name; a null name takes the description's own name. The
// component is ignored.
bool copyParamToPropertyByName(ParamCopyContext& context, Property* property, ZUtils::ZorvPlugin* plugin,
                               const char* name, int component, ParamConverter converter = {});

}  // namespace zvdx
