/*
 * Carries edits both ways between the viewer and the peer of a live-link session. Local
 * notifications become messages that leave through the manager; a peer's property change is
 * decoded into a Variant and given to the application's callback. The kind and name of such a
 * change are remembered before the callback runs, so that the notification it sets off is
 * swallowed instead of sent back. One mutex guards the shared state and is released before a
 * message is sent or the callback is called.
 */
#include "livelink/settings_change_listener.h"

#include <cstring>

#include "livelink/live_link2_manager.h"
#include "livelink/proto/livelink.h"
#include "livelink/proto/livelink.pb.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_owner.h"
#include "zvdx/options/variant.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/sun_light_state.h"

namespace zvdx {
namespace {

namespace Proto = Morva::LiveLink::Proto;

// Null becomes an empty string, since building a std::string from a null pointer is undefined.
std::string wireText(const char* s) { return s ? std::string(s) : std::string(); }
std::string wireText(const ZUtils::CharString& s) { return wireText(s.ptr()); }

// The sun's position settings: a change moves the sun's node instead.
bool isSunPlacement(const std::string& name) {
  static const char* const names[] = {"azimuth", "altitude", "north_offset", "date",
                                      "geo_coordinates", "time", "time_zone", "daylight_saving_time"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// The value on the wire; false for a kind that cannot be sent.
bool writeValue(const Variant& value, Proto::Property& property) {
  auto vector = [&](float x, float y, float z) {
    auto* v = property.mutable_value_vector();
    v->set_x(x);
    v->set_y(y);
    v->set_z(z);
  };
  // Vector and Color travel in the same field, so only the value type, 5 or 6, tells them apart.
  switch (value.type) {
    case Variant::Int:
      property.set_value_type(0);
      property.set_value_int(value.intValue());
      return true;
    case Variant::Bool:
      property.set_value_type(1);
      property.set_value_bool(value.boolValue());
      return true;
    case Variant::Double:
      property.set_value_type(2);
      property.set_value_double(value.doubleValue());
      return true;
    case Variant::Float:
      property.set_value_type(3);
      property.set_value_float(value.floatValue());
      return true;
    case Variant::String:
      property.set_value_type(4);
      property.set_value_string(wireText(value.stringValue()));
      return true;
    case Variant::Vector:
      property.set_value_type(5);
      vector(value.payload.v[0], value.payload.v[1], value.payload.v[2]);
      return true;
    case Variant::Color:
      property.set_value_type(6);
      vector(value.payload.v[0], value.payload.v[1], value.payload.v[2]);
      return true;
    default:
      return false;
  }
}

// The value of a received property; false for a type that changes nothing.
bool readValue(const Proto::Property& property, Variant& value) {
  switch (property.value_type()) {
    case 0:
      value = Variant(int32_t(property.value_int()));
      return true;
    case 1:
      value = Variant(bool(property.value_bool()));
      return true;
    case 2:
      value = Variant(double(property.value_double()));
      return true;
    case 3:
      value = Variant(float(property.value_float()));
      return true;
    case 4:
      value = Variant(property.value_string().c_str());
      return true;
    case 6: {
      const Proto::Vector& v = property.value_vector();
      value = Variant(ZUtils::Color{v.x(), v.y(), v.z()});
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Leaves the observer tables first, so that no owner calls a destroyed listener.
SettingsChangeListener::~SettingsChangeListener() { unsubscribe(true); }

// Replaces the flags instead of adding to them. Only owners registered so far are attached, so a
// node registered later needs another subscribe. Several nodes may share an owner, and m_observed
// keeps it from being attached twice. Nothing is detached here; that is left to unsubscribe.
void SettingsChangeListener::subscribe(uint64_t flags) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_flags = flags;
  if (!(flags & kLightProperties)) return;
  for (auto& [id, node] : m_nodes) {
    if (!node.owner || m_observed.count(node.owner)) continue;
    node.owner->addObserver(this);
    m_observed[node.owner] = 1;
  }
}

// Returns the flags that were in force, with which a caller can subscribe again. When the nodes
// are kept, that later subscribe finds their owners in m_nodes.
uint64_t SettingsChangeListener::unsubscribe(bool forgetNodes) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (auto& [owner, unused] : m_observed) owner->removeObserver(this);
  m_observed.clear();
  if (forgetNodes) {
    m_nodes.clear();
    // Remote changes that never came back must not swallow later edits.
    m_pendingRemote.clear();
  }
  const uint64_t previous = m_flags;
  m_flags = 0;
  return previous;
}

// Takes over the message: without a manager it is deleted here, otherwise it is the manager's and
// must not be touched again by the caller.
bool SettingsChangeListener::send(Morva::DR2::DR2Message* message) {
  if (!m_manager) {
    delete message;
    return false;
  }
  return m_manager->sendLiveLinkMessage(message);
}

void SettingsChangeListener::nodeVisibilityChanged(const ZUtils::CharString& name, bool notALight, bool visible) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!(m_flags & kNodeVisibility)) return;
  }
  auto* change = new Morva::LiveLink::UserNodeChanged();
  change->payload().set_object_name(wireText(name));
  // A light being hidden goes out as change kind 2 with object kind 2.
  change->payload().set_change_kind(visible ? 1 : 2);
  change->payload().set_object_kind(notALight ? 0 : 2);
  send(change);
}

void SettingsChangeListener::subStateChanged(const char* name, int subStateKind) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!(m_flags & kSubStates)) return;
  }
  if (consumeRemote(kComponentSubState, wireText(name))) return;
  auto* change = new Morva::LiveLink::SolvanePropertyChanged();
  // Target 0 is the number applyRemoteChange turns into kComponentSubState, so the two have to
  // change together.
  change->payload().set_target(0);
  Proto::Property* property = change->payload().mutable_property();
  property->set_prop_name(wireText(name));
  property->set_value_type(0);
  property->set_value_int(subStateKind);
  send(change);
}

void SettingsChangeListener::registerNode(int32_t objectId, const ZUtils::CharString& sceneName,
                                          PropertyOwner* owner) {
  std::lock_guard<std::mutex> hold(m_lock);
  // A second registration of the same id replaces the name and the owner.
  m_nodes[objectId] = Node{wireText(sceneName), owner};
}

void SettingsChangeListener::setRemoteChangeCallback(ComponentChangedCallback callback, void* userData) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_callback = callback;
  m_callbackData = userData;
}

void SettingsChangeListener::propertiesDestroyed(PropertyList& list) {
  // The owner's properties and its observer table go: it is not observed
  // any longer and its lights cannot be edited.
  std::lock_guard<std::mutex> hold(m_lock);
  // Dropping the owner keeps a later unsubscribe from calling removeObserver on an object that is
  // gone.
  m_observed.erase(list.owner);
  for (auto it = m_nodes.begin(); it != m_nodes.end();)
    it = it->second.owner == list.owner ? m_nodes.erase(it) : std::next(it);
}

// Uses up one entry per call: two remote changes of the same name swallow two notifications, and
// the third is sent as a local edit.
bool SettingsChangeListener::consumeRemote(int kind, const std::string& name) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (auto it = m_pendingRemote.begin(); it != m_pendingRemote.end(); ++it) {
    if (it->first == kind && it->second == name) {
      m_pendingRemote.erase(it);
      return true;
    }
  }
  return false;
}

void SettingsChangeListener::afterValueChange(Property& property) {
  std::string name = property.desc ? wireText(property.desc->name) : std::string();
  // The kind of option is not known here, so both are tried. The || stops at the first hit, which
  // keeps one notification from using up two entries.
  if (consumeRemote(kComponentPostProcessOption, name) || consumeRemote(kComponentRenderOption, name)) return;
  // The cast gives null both for a missing owner and for one that is not a light.
  auto* light = dynamic_cast<LightEx*>(MovableObject::findMovableOwner(property));
  if (!light) return;
  std::string sceneName;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_nodes.find(light->id);
    if (it == m_nodes.end()) return;
    // Copied, because the node may be erased as soon as the lock is released.
    sceneName = it->second.sceneName;
  }
  if (light->lightType() == kLightSun) {
    // Returns even when there is no manager, so that a placement setting does not go on as a light
    // property. The renaming further down is for the sun alone; another light's "intensity" keeps
    // its name.
    if (isSunPlacement(name)) {
      if (m_manager) m_manager->sendNodeTransform(ZUtils::CharString(sceneName.c_str()), currentSunTransform(*light));
      return;
    }
    // The renderer's names of the sun's parameters.
    if (name == "intensity") name = "intensity_multiplier";
    if (name == "color") name = "filter_color";
  }
  auto* change = new Morva::LiveLink::UserLightChanged();
  change->payload().set_object_name(sceneName);
  Proto::Property* wire = change->payload().mutable_property();
  wire->set_prop_name(name);
  // The message has not been handed to send yet, so a value without a wire form leaves it to be
  // deleted here.
  if (!writeValue(property.value, *wire)) {
    delete change;
    return;
  }
  send(change);
}

// An unknown target, a missing callback and an unreadable value all return before anything is
// remembered. An entry left behind without a callback would swallow a later local edit of that
// name.
void SettingsChangeListener::applyRemoteChange(const Morva::LiveLink::SolvanePropertyChanged& message) {
  const Proto::Property& property = message.payload().property();
  ComponentType kind;
  switch (message.payload().target()) {
    case 0:
      kind = kComponentSubState;
      break;
    case 1:
      kind = kComponentPostProcessOption;
      break;
    case 2:
      kind = kComponentRenderOption;
      break;
    default:
      return;
  }
  ComponentChangedCallback callback;
  void* data;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    callback = m_callback;
    data = m_callbackData;
  }
  if (!callback) return;
  Variant value;
  if (!readValue(property, value)) return;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // With 256 entries waiting, the next one pushes out the first; an echo of that first change
    // would then be sent to the peer.
    if (m_pendingRemote.size() >= kMaxPendingRemote) m_pendingRemote.pop_front();
    m_pendingRemote.emplace_back(kind, property.prop_name());
  }
  // The entry must exist before this call, as the callback may change the property, and so reach
  // consumeRemote, before it returns. The lock must be free for the same reason: the mutex is not
  // recursive and would deadlock.
  callback(data, kind, property.prop_name().c_str(), std::move(value));
}

// Remembers no entry, so nothing that follows from the command is swallowed. The name is empty and
// the kind alone tells the callback what the value is.
void SettingsChangeListener::forwardRemoteCommand(ComponentType kind, Variant value) {
  ComponentChangedCallback callback;
  void* data;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    callback = m_callback;
    data = m_callbackData;
  }
  if (callback) callback(data, kind, "", std::move(value));
}

uint64_t SettingsChangeListener::flags() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_flags;
}

size_t SettingsChangeListener::pendingRemoteCount() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pendingRemote.size();
}

}  // namespace zvdx
