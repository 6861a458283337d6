#pragma once
// A multimatte object the user added: four channel masks, each matching an
// object or material id and an include/exclude list of objects. What a
// channel matches is read from the object's "MultiMatte" properties.
#include <cstdint>

#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/include_exclude_helper.h"

class Plugin;

namespace zvdx {

class Property;
class Scene;
struct ParamCopyContext;

class MultiMatteEx : public MovableObject, public GraphObserver {
 public:
  enum Channel { kRed, kGreen, kBlue, kAlpha, kChannelCount };
  // The graph slots the channel lists hang from.
  static constexpr const char* kExcludeSlots[kChannelCount] = {"redExcl", "greenExcl", "blueExcl",
                                                               "alphaExcl"};

  // The properties come from the scene's descriptions of the "MultiMatte"
  // class, when it has them.
  // With an id that is not negative, observes the four slots (the multimatte
  // never asks to be regenerated).
  MultiMatteEx(Scene* owner, MovableUID id);
  ~MultiMatteEx() override;
  // The same property values under `newObjectId`; the channel sets and the
  // connections stay behind.
  MovableObject* clone(MovableUID newObjectId, int32_t instanceId, uint8_t flag) override;

  // Reads the ids, include modes and material-id switch of a
  // "RenderChannelMultiMatte" plug-in. The alpha channel and the with-children
  // switches are the application's own. A negative id becomes 0, with one
  // warning per plug-in.
  void readFromPlugin(Plugin* channel, ParamCopyContext& context);

  // The values the scene's multimatte update reads; a missing property
  // reads as its class default.
  bool enabled() const;
  int32_t channelId(int channel) const;
  bool usesMaterialIds() const;
  bool inclusive(int channel) const;
  bool withChildren(int channel) const;

  bool observersRegistered = false;
  MultiMatteProperties block;
  IncludeExcludeHelper channelSets[kChannelCount];  // from the slots above
  int32_t refreshCount = 0;                         // how often the multimatte update cleared the sets

 private:
  Property* idProperty(int channel) const;
  Property* inclusiveProperty(int channel) const;
  Property* withChildrenProperty(int channel) const;
  void onConnectionChanged(const Graph::ConnectionKey&, int64_t, bool) override {}
  void onGraphCleared() override { observersRegistered = false; }
};

}  // namespace zvdx
