/*
 * Routes property reads and writes by name. Names in kServed pass through typed adapters to the
 * application's accessors, names in kKept are stored in the connection, and others answer
 * kNotServed. Opening obtains an event source; each accepted write of "frame.time" then takes
 * waiting events from it and applies their motion through the accessors, so the application's
 * frame clock drives the movement. Properties can be read and written while the connection is
 * closed, as only the event loop needs the source.
 */
#include "platform/navlib/navlib_connection.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/navlib/navigation_3d.h"
#include "platform/navlib/navlib_motion.h"
#include "platform/navlib/spnav_records.h"

namespace navlib {

namespace {

using TDx::SpaceMouse::Navigation3D::IAccessors;

// One property the accessors serve: how it is read and written, either
// missing when that direction does not exist.
struct Served {
  std::string_view name;
  Result (*read)(const IAccessors&, Value&);
  Result (*write)(IAccessors&, const Value&);
};

// The interface and value type of an accessor, from its member pointer.
template <typename>
struct AccessorOf;
// Getters match here: const, with the result through a reference. &IAccessors::getViewFov is a
// member pointer of IView, where it is declared, so Interface comes out as IView.
template <typename I, typename T>
struct AccessorOf<Result (I::*)(T&) const> {
  using Interface = I;
  using Type = T;
};
// Setters match here; decay turns const Matrix& into Matrix, the type the value must hold.
template <typename I, typename A>
struct AccessorOf<Result (I::*)(A)> {
  using Interface = I;
  using Type = std::decay_t<A>;
};

// Adapters from the typed accessors to values. A read hands the accessor
// the caller's value when it is of the type, so that an answer of success
// that writes nothing leaves it as it was.
template <auto Get>
Result readAs(const IAccessors& a, Value& value) {
  using Of = AccessorOf<decltype(Get)>;
  using T = typename Of::Type;
  T t = std::holds_alternative<T>(value) ? std::get<T>(value) : T{};
  const Result r = (static_cast<const typename Of::Interface&>(a).*Get)(t);
  // Stored on success only, so a refused read leaves the caller's value and its type alone.
  if (r == kOk) value = t;
  return r;
}
template <auto Set>
Result writeAs(IAccessors& a, const Value& value) {
  using Of = AccessorOf<decltype(Set)>;
  // The held type must match exactly, with no conversion: a long 1 for "view.fov" answers
  // kWrongType and the setter does not run.
  const auto* t = std::get_if<typename Of::Type>(&value);
  return t ? (static_cast<typename Of::Interface&>(a).*Set)(*t) : kWrongType;
}

// Searched before kKept, so a name in both tables would never reach the stored value. Types come
// from the member pointers, and nothing checks that a row's getter and setter agree on one.
const Served kServed[] = {
    {"coordinateSystem", readAs<&IAccessors::getCoordinateSystem>, nullptr},
    {"views.front", readAs<&IAccessors::getFrontView>, nullptr},
    {"view.affine", readAs<&IAccessors::getViewAffine>, writeAs<&IAccessors::setViewAffine>},
    {"view.extents", readAs<&IAccessors::getViewExtents>, writeAs<&IAccessors::setViewExtents>},
    {"view.fov", readAs<&IAccessors::getViewFov>, writeAs<&IAccessors::setViewFov>},
    {"view.frustum", readAs<&IAccessors::getViewFrustum>, writeAs<&IAccessors::setViewFrustum>},
    {"view.perspective", readAs<&IAccessors::getViewPerspective>, nullptr},
    {"view.rotatable", readAs<&IAccessors::getViewRotatable>, nullptr},
    {"view.constructionPlane", readAs<&IAccessors::getViewConstructionPlane>, nullptr},
    {"view.target", readAs<&IAccessors::getViewTarget>, writeAs<&IAccessors::setViewTarget>},
    {"pointer.position", readAs<&IAccessors::getPointerPosition>, writeAs<&IAccessors::setPointerPosition>},
    {"model.extents", readAs<&IAccessors::getModelExtents>, nullptr},
    {"selection.empty", readAs<&IAccessors::getSelectionEmpty>, nullptr},
    {"selection.extents", readAs<&IAccessors::getSelectionExtents>, nullptr},
    {"selection.affine", readAs<&IAccessors::getSelectionAffine>, writeAs<&IAccessors::setSelectionAffine>},
    {"pivot.position", readAs<&IAccessors::getPivotPosition>, writeAs<&IAccessors::setPivotPosition>},
    {"pivot.user", readAs<&IAccessors::getPivotUser>, nullptr},
    {"pivot.visible", readAs<&IAccessors::getPivotVisible>, writeAs<&IAccessors::setPivotVisible>},
    {"hit.lookat", readAs<&IAccessors::getHitLookAt>, nullptr},
    {"hit.aperture", nullptr, writeAs<&IAccessors::setHitAperture>},
    {"hit.direction", nullptr, writeAs<&IAccessors::setHitDirection>},
    {"hit.lookfrom", nullptr, writeAs<&IAccessors::setHitLookFrom>},
    {"hit.selectionOnly", nullptr, writeAs<&IAccessors::setHitSelectionOnly>},
    {"commands.activeCommand", nullptr, writeAs<&IAccessors::setActiveCommand>},
    {"settings.changed", nullptr, writeAs<&IAccessors::setSettingsChanged>},
    {"events.keyPress", nullptr, writeAs<&IAccessors::setKeyPress>},
    {"events.keyRelease", nullptr, writeAs<&IAccessors::setKeyRelease>},
    {"motion", nullptr, writeAs<&IAccessors::setMotion>},
    {"transaction", nullptr, writeAs<&IAccessors::setTransaction>},
};

template <typename T>
bool holds(const Value& value) {
  return std::holds_alternative<T>(value);
}

// The properties the library keeps for the application.
struct Kept {
  std::string_view name;
  bool (*accepts)(const Value&);
};
// Each name takes one type: "frame.time" accepts a double and refuses a long.
const Kept kKept[] = {
    {"commands.activeSet", holds<std::string>},
    {"commands.tree", holds<CommandSet>},
    {"frame.timingSource", holds<long>},
    {"frame.time", holds<double>},
};

const Served* servedProperty(std::string_view name) {
  for (const Served& s : kServed)
    if (s.name == name) return &s;
  return nullptr;
}

const Kept* keptProperty(std::string_view name) {
  for (const Kept& k : kKept)
    if (k.name == name) return &k;
  return nullptr;
}

}  // namespace

Connection::Connection(Accessors& accessors, EventSourceFactory events)
    : m_accessors(accessors), m_openEvents(std::move(events)) {}

Connection::~Connection() = default;

void Connection::open(const std::string& profile) {
  // The old source goes first, so a failed open leaves the connection without one; m_profile
  // changes only once the new source exists.
  close();
  m_events = m_openEvents ? m_openEvents(profile) : nullptr;
  if (!m_events) throw std::runtime_error(kNoDaemonText);
  m_profile = profile;
}

// Stored properties stay, so they are still readable after a close or reopen.
void Connection::close() { m_events.reset(); }

Result Connection::write(std::string_view property, const Value& value) {
  if (const Served* served = servedProperty(property))
    return served->write ? served->write(m_accessors, value) : kNotHandled;
  const Kept* kept = keptProperty(property);
  if (!kept) return kNotServed;
  // Checked before storing, so a refused write leaves the earlier value in place.
  if (!kept->accepts(value)) return kWrongType;
  auto at = m_kept.find(property);
  if (at == m_kept.end())
    m_kept.emplace(std::string(property), value);
  else
    at->second = value;
  // Comes after the store, so an accessor that reads "frame.time" during the advance gets the new
  // time.
  if (property == "frame.time") advance();
  return kOk;
}

Result Connection::read(std::string_view property, Value& value) const {
  if (const Served* served = servedProperty(property))
    return served->read ? served->read(m_accessors, value) : kNotHandled;
  if (!keptProperty(property)) return kNotServed;
  // A known name that was never written answers kNoValue, an unknown one kNotServed.
  const Value* stored = kept(property);
  if (!stored) return kNoValue;
  value = *stored;
  return kOk;
}

const Value* Connection::kept(std::string_view property) const {
  const auto at = m_kept.find(property);
  return at == m_kept.end() ? nullptr : &at->second;
}

int Connection::advance(int maxEvents) {
  int moved = 0;
  spnav_event event{};
  // m_events is tested each round, so the loop ends if an accessor closes the connection on the
  // way. Events that readMotion refuses use up the limit too: with maxEvents 3, one such event and
  // two motions return at most 2.
  for (int i = 0; i < maxEvents && m_events && m_events->next(event); ++i) {
    MotionAxes axes;
    if (readMotion(event, axes) && applyMotion(m_accessors, axes)) ++moved;
    // Cleared so that no field of this event is left over for the next one.
    event = spnav_event{};
  }
  return moved;
}

}  // namespace navlib
