#pragma once
// What the scene asks of the live link: whether a version 2 host session is
// active, and the messages it sends to the host. The services themselves
// come with the live-link subsystem; until then a scene has none unless a
// caller installs a manager.
#include <cstdint>

#include "utils/char_string.h"
#include "utils/transform.h"

namespace zvdx {

class ILiveLink2Manager {
 public:
  virtual ~ILiveLink2Manager() = default;
  virtual bool isActive() const = 0;
  // True when a session took the change.
  virtual bool sendNodeChange(const ZUtils::CharString& originalName, const ZUtils::Transform& transform) = 0;
  virtual void nodeVisibilityChanged(const ZUtils::CharString& originalName, bool notALight,
                                     bool visible) = 0;
  virtual void settingsNotification(int kind) = 0;
};

class LiveLinkServices {
 public:
  bool running = false;
  int32_t listeningPort = 0;
  ILiveLink2Manager* liveLink2 = nullptr;  // not owned

  bool liveLink2Active() const { return liveLink2 && liveLink2->isActive(); }
};

}  // namespace zvdx
