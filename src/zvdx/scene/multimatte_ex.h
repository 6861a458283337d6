#pragma once
// A multimatte object the user added: four channel masks, each matching an
// object or material id and an include/exclude list of objects.
#include <cstdint>

#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/include_exclude_helper.h"

class Plugin;

namespace zvdx {

class Scene;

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
  bool observersRegistered = false;

  MultiMatteProperties block;
  bool enabled = true;                        // "enabled"
  int32_t ids[kChannelCount] = {0, 0, 0, 0};  // "red_id", "green_id", "blue_id", "alpha_id"
  bool useMaterialId = false;                 // "use_mtl_id"
  bool inclusive[kChannelCount] = {};         // "exclude_list_red_as_inclusive_set" and sisters
  bool withChildren[kChannelCount] = {};      // "red_with_children" and sisters
  IncludeExcludeHelper channelSets[kChannelCount];  // from the slots above
  int32_t refreshCount = 0;                         // how often the multimatte update cleared the sets
  // Until the render element's parameters are read, reading records the
  // plug-in, the time and whether animation was to be left unbound.
  void readFromPlugin(Plugin* channel, double time, bool noAnimation) {
    readPlugin = channel;
    readTime = time;
    readWithoutAnimation = noAnimation;
    ++readCount;
  }
  Plugin* readPlugin = nullptr;
  double readTime = 0.0;
  bool readWithoutAnimation = false;
  int32_t readCount = 0;

 private:
  void onConnectionChanged(const Graph::ConnectionKey&, int64_t, bool) override {}
  void onGraphCleared() override { observersRegistered = false; }
};

}  // namespace zvdx
