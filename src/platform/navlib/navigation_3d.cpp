/*
 * Ties an application's accessors to a library connection. Calls run both ways: properties go by
 * name to the connection, and the connection calls back into the accessors, which decline here
 * unless a derived class overrides them. One connection object is kept and can be opened and
 * closed repeatedly under the remembered profile. A failed write is thrown, a failed read is
 * returned.
 */
#include "platform/navlib/navigation_3d.h"

#include <string>
#include <system_error>

#include "platform/navlib/navlib_connection.h"

namespace TDx::SpaceMouse::Navigation3D {

// The factory gets *this before the other members and any derived class are constructed, so it may
// keep the reference but must not call accessors yet. It must return an object, since enabling,
// writing and reading use it unchecked.
CNavigation3D::CNavigation3D(ConnectionFactory factory)
    : m_connection(factory ? factory(*this) : std::make_unique<navlib::Connection>(*this)) {}

CNavigation3D::~CNavigation3D() {
  // Closed while the accessors it answers through still exist.
  if (m_connection) m_connection->close();
}

void CNavigation3D::setProfileHint(const std::string& profile) {
  if (profile == m_profile) return;
  // Kept before opening, so if open throws, the new name still serves the next
  // enableNavigation(true).
  m_profile = profile;
  if (isEnabled()) m_connection->open(m_profile);
}

void CNavigation3D::enableNavigation(bool enable) {
  if (!enable) {
    m_connection->close();
  } else if (!isEnabled()) {
    // Only when closed, as open would drop the running event source and ask for a new one.
    m_connection->open(m_profile);
  }
}

bool CNavigation3D::isEnabled() const { return m_connection->isOpen(); }

void CNavigation3D::setFrameTimingSource(long source) {
  // Throws on failure, so the flag is set only after the connection took the value.
  write("frame.timingSource", source);
  m_frameTimingSourceSet = true;
}

void CNavigation3D::setFrameTime(double milliseconds) {
  // This write also makes the connection work through waiting motion events, so accessors may run
  // inside it; until it returns, frameTime() still gives the previous value.
  write("frame.time", milliseconds);
  m_frameTime = milliseconds;
}

void CNavigation3D::write(std::string_view property, const navlib::Value& value) {
  // The typed overloads end here. A property backed by an accessor comes back to this object:
  // without an override, writing "view.fov" reaches setViewFov, gets kNotHandled and throws.
  const Result r = m_connection->write(property, value);
  if (r != navlib::kOk)
    throw std::system_error(navlib::makeErrorCode(r), "Cannot write \"" + std::string(property) + "\"");
}

Result CNavigation3D::read(std::string_view property, navlib::Value& value) const {
  return m_connection->read(property, value);
}

namespace {
// The defaults leave their arguments untouched. Overriding a getter alone makes a property the
// library can read but not set.
constexpr Result kRead = navlib::kNoValue;
constexpr Result kWrite = navlib::kNotHandled;
}  // namespace

Result CNavigation3D::getCoordinateSystem(Matrix&) const { return kRead; }
Result CNavigation3D::getFrontView(Matrix&) const { return kRead; }
Result CNavigation3D::getViewAffine(Matrix&) const { return kRead; }
Result CNavigation3D::setViewAffine(const Matrix&) { return kWrite; }
Result CNavigation3D::getViewExtents(Box&) const { return kRead; }
Result CNavigation3D::setViewExtents(const Box&) { return kWrite; }
Result CNavigation3D::getViewFov(double&) const { return kRead; }
Result CNavigation3D::setViewFov(double) { return kWrite; }
Result CNavigation3D::getViewFrustum(Frustum&) const { return kRead; }
Result CNavigation3D::setViewFrustum(const Frustum&) { return kWrite; }
Result CNavigation3D::getViewPerspective(bool&) const { return kRead; }
Result CNavigation3D::getViewRotatable(bool&) const { return kRead; }
Result CNavigation3D::getViewConstructionPlane(Plane&) const { return kRead; }
Result CNavigation3D::getViewTarget(Point&) const { return kRead; }
Result CNavigation3D::setViewTarget(const Point&) { return kWrite; }
Result CNavigation3D::getPointerPosition(Point&) const { return kRead; }
Result CNavigation3D::setPointerPosition(const Point&) { return kWrite; }
Result CNavigation3D::getModelExtents(Box&) const { return kRead; }
Result CNavigation3D::getSelectionEmpty(bool&) const { return kRead; }
Result CNavigation3D::getSelectionExtents(Box&) const { return kRead; }
Result CNavigation3D::getSelectionAffine(Matrix&) const { return kRead; }
Result CNavigation3D::setSelectionAffine(const Matrix&) { return kWrite; }
Result CNavigation3D::getPivotPosition(Point&) const { return kRead; }
Result CNavigation3D::setPivotPosition(const Point&) { return kWrite; }
Result CNavigation3D::getPivotUser(bool&) const { return kRead; }
Result CNavigation3D::getPivotVisible(bool&) const { return kRead; }
Result CNavigation3D::setPivotVisible(bool) { return kWrite; }
Result CNavigation3D::getHitLookAt(Point&) const { return kRead; }
Result CNavigation3D::setHitAperture(double) { return kWrite; }
Result CNavigation3D::setHitDirection(const Point&) { return kWrite; }
Result CNavigation3D::setHitLookFrom(const Point&) { return kWrite; }
Result CNavigation3D::setHitSelectionOnly(bool) { return kWrite; }
Result CNavigation3D::setActiveCommand(const std::string&) { return kWrite; }
Result CNavigation3D::setSettingsChanged(long) { return kWrite; }
Result CNavigation3D::setKeyPress(long) { return kWrite; }
Result CNavigation3D::setKeyRelease(long) { return kWrite; }
Result CNavigation3D::setMotion(bool) { return kWrite; }
Result CNavigation3D::setTransaction(long) { return kWrite; }

}  // namespace TDx::SpaceMouse::Navigation3D
