#pragma once
// What the scene and the application tell the peer of a live-link session
// about the viewer's own edits, and where the peer's setting changes go.
#include <cstdint>

#include "utils/core/char_string.h"

namespace zvdx {

class PropertyOwner;
class Variant;

// What kind of component a peer changed remotely.
enum ComponentType : int {
  kComponentNone = 0,
  kComponentSubState = 1,
  kComponentPostProcessOption = 2,
  kComponentRenderOption = 3,
  kComponentCameraSlot = 4,
  kComponentCameraTransform = 5,
  kComponentOther = 6,
};
// Told each remote component change, on the live-link thread that got it.
using ComponentChangedCallback = void (*)(void* userData, ComponentType type, const char* name, Variant value);

class ILiveLinkChangeListener {
 public:
  // Subscription flags.
  static constexpr uint64_t kSubStates = 4;
  static constexpr uint64_t kLightProperties = 8;
  static constexpr uint64_t kNodeVisibility = 16;

  virtual ~ILiveLinkChangeListener() = default;
  // With kLightProperties the registered lights are observed.
  virtual void subscribe(uint64_t flags) = 0;
  // Stops observing; with `forgetNodes` the registered lights and the
  // remembered remote changes go too. Answers the previous flags.
  virtual uint64_t unsubscribe(bool forgetNodes) = 0;
  // `notALight` is false exactly for lights created in the viewer.
  virtual void nodeVisibilityChanged(const ZUtils::CharString& name, bool notALight, bool visible) = 0;
  virtual void subStateChanged(const char* name, int subStateKind) = 0;
  // A light of a scene that came through the live link: its object id, its
  // name in the peer's scene file and the owner of its properties.
  virtual void registerNode(int32_t objectId, const ZUtils::CharString& sceneName, PropertyOwner* owner) = 0;
  virtual void setRemoteChangeCallback(ComponentChangedCallback callback, void* userData) = 0;
};

}  // namespace zvdx
