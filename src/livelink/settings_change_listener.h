#pragma once
// The viewer's edits to the peer of a live-link session (lights, the sun's
// placement, sub-state switches, visibility) and the peer's setting changes
// to the application, which are then not echoed back.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "zvdx/options/property_observer.h"
#include "zvdx/scene/live_link_change_listener.h"

namespace Morva::DR2 {
class DR2Message;
}
namespace Morva::LiveLink {
class SolvanePropertyChanged;
}

namespace zvdx {

class LiveLink2Manager;

class SettingsChangeListener final : public ILiveLinkChangeListener, public PropertyObserver {
 public:
  // Remembered remote changes at most; a new one drops the oldest.
  static constexpr size_t kMaxPendingRemote = 256;

  // Messages go through `manager`'s session; null sends nothing.
  explicit SettingsChangeListener(LiveLink2Manager* manager) : m_manager(manager) {}
  ~SettingsChangeListener() override;

  void subscribe(uint64_t flags) override;
  uint64_t unsubscribe(bool forgetNodes) override;
  void nodeVisibilityChanged(const ZUtils::CharString& name, bool notALight, bool visible) override;
  void subStateChanged(const char* name, int subStateKind) override;
  void registerNode(int32_t objectId, const ZUtils::CharString& sceneName, PropertyOwner* owner) override;
  void setRemoteChangeCallback(ComponentChangedCallback callback, void* userData) override;

  // A light property changed.
  void afterValueChange(Property& property) override;
  void propertiesDestroyed(PropertyList& list) override;
  // A SolvanePropertyChanged of the peer, on the session thread.
  void applyRemoteChange(const Morva::LiveLink::SolvanePropertyChanged& message);
  // A shared session's camera command (a view-point index or a camera
  // transform), straight to the application's callback.
  void forwardRemoteCommand(ComponentType kind, Variant value);

  uint64_t flags() const;
  size_t pendingRemoteCount() const;

 private:
  struct Node {
    std::string sceneName;
    PropertyOwner* owner = nullptr;
  };
  // Removes the first remembered (kind, name); false when there is none.
  bool consumeRemote(int kind, const std::string& name);
  bool send(Morva::DR2::DR2Message* message);

  LiveLink2Manager* m_manager;
  mutable std::mutex m_lock;  // nodes, pendingRemote, flags, observed
  std::map<int32_t, Node> m_nodes;
  std::deque<std::pair<int, std::string>> m_pendingRemote;
  std::map<PropertyOwner*, int> m_observed;  // owners whose tables hold this observer
  uint64_t m_flags = 0;
  ComponentChangedCallback m_callback = nullptr;
  void* m_callbackData = nullptr;
};

}  // namespace zvdx
