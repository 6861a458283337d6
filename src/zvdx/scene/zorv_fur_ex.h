#pragma once
// A fur object the user added: generated hair on a source mesh.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/transform.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/scene/graph.h"

class Plugin;

namespace zvdx {

class BLASWrapper;
class Scene;

class ZorvFurEx : public MovableObject, public PropertyObserver, public GraphObserver {
 public:
  // The properties come from the scene's descriptions of the "Fur" class,
  // when it has them.
  // With an id that is not negative, observes its source slot "src_objs"
  // and asks to be regenerated on every change.
  ZorvFurEx(Scene* owner, MovableUID id);
  ~ZorvFurEx() override;
  static constexpr const char* kSourceSlot = "src_objs";
  bool observersRegistered = false;

  ZorvFurProperties block;
  bool enabled = true;
  BLASWrapper* generatedBLAS = nullptr;  // released with the object
  // Until hair generation lands, reading parameters records the plug-in read.
  void readFromPlugin(Plugin* fur) {
    readPlugin = fur;
    ++readCount;
  }
  Plugin* readPlugin = nullptr;
  int32_t readCount = 0;
  // What the hair grows on (written directly in a live-link scene).
  BLASWrapper* sourceBLAS = nullptr;
  ZUtils::CharString sourceName;
  bool nameSet = false;
  ZUtils::Transform sourceTransform;
  int32_t materialIndex = 0x7FFFFFFF;

 private:
  void afterValueChange(Property&) override { requestUpdate(); }
  void onConnectionChanged(const Graph::ConnectionKey&, int64_t, bool) override { requestUpdate(); }
  void onGraphCleared() override { observersRegistered = false; }
  void requestUpdate();
};

}  // namespace zvdx
