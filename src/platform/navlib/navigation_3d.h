#pragma once
// The application's side of the 3D-mouse navigation library: the accessor
// interfaces through which the library asks for the camera, the view, the
// model, the pivot and hits and hands back commands, and the base class
// that owns the connection, opened under a profile name, and writes the
// application's properties to it. Every accessor has a default answer, so
// a derived class overrides only what it serves. GUI thread only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/navlib/navlib_error.h"
#include "platform/navlib/navlib_value.h"

namespace navlib {
class Connection;
}

namespace TDx::SpaceMouse::Navigation3D {

using navlib::Box;
using navlib::Frustum;
using navlib::Matrix;
using navlib::Plane;
using navlib::Point;
using navlib::Result;

// Typed writes and reads of the library's properties by name.
class INavlibProperty {
 public:
  virtual ~INavlibProperty() = default;
  // Throws std::system_error with the library's code when the write fails.
  virtual void write(std::string_view property, const navlib::Value& value) = 0;
  virtual Result read(std::string_view property, navlib::Value& value) const = 0;
};

// "coordinateSystem", "views.front"
class ISpace3D {
 public:
  virtual ~ISpace3D() = default;
  virtual Result getCoordinateSystem(Matrix& matrix) const = 0;
  virtual Result getFrontView(Matrix& matrix) const = 0;
};

// "view.*", "pointer.position"
class IView {
 public:
  virtual ~IView() = default;
  virtual Result getViewAffine(Matrix& matrix) const = 0;
  virtual Result setViewAffine(const Matrix& matrix) = 0;
  virtual Result getViewExtents(Box& extents) const = 0;
  virtual Result setViewExtents(const Box& extents) = 0;
  virtual Result getViewFov(double& fov) const = 0;
  virtual Result setViewFov(double fov) = 0;
  virtual Result getViewFrustum(Frustum& frustum) const = 0;
  virtual Result setViewFrustum(const Frustum& frustum) = 0;
  virtual Result getViewPerspective(bool& perspective) const = 0;
  virtual Result getViewRotatable(bool& rotatable) const = 0;
  virtual Result getViewConstructionPlane(Plane& plane) const = 0;
  virtual Result getViewTarget(Point& target) const = 0;
  virtual Result setViewTarget(const Point& target) = 0;
  virtual Result getPointerPosition(Point& position) const = 0;
  virtual Result setPointerPosition(const Point& position) = 0;
};

// "model.extents", "selection.*"
class IModel {
 public:
  virtual ~IModel() = default;
  virtual Result getModelExtents(Box& extents) const = 0;
  virtual Result getSelectionEmpty(bool& empty) const = 0;
  virtual Result getSelectionExtents(Box& extents) const = 0;
  virtual Result getSelectionAffine(Matrix& matrix) const = 0;
  virtual Result setSelectionAffine(const Matrix& matrix) = 0;
};

// "pivot.*"
class IPivot {
 public:
  virtual ~IPivot() = default;
  virtual Result getPivotPosition(Point& position) const = 0;
  virtual Result setPivotPosition(const Point& position) = 0;
  virtual Result getPivotUser(bool& user) const = 0;
  virtual Result getPivotVisible(bool& visible) const = 0;
  virtual Result setPivotVisible(bool visible) = 0;
};

// "hit.*": the library's hit test through the view.
class IHit {
 public:
  virtual ~IHit() = default;
  virtual Result getHitLookAt(Point& position) const = 0;
  virtual Result setHitAperture(double aperture) = 0;
  virtual Result setHitDirection(const Point& direction) = 0;
  virtual Result setHitLookFrom(const Point& eye) = 0;
  virtual Result setHitSelectionOnly(bool selectionOnly) = 0;
};

// "commands.activeCommand", "settings.changed", "events.keyPress", "events.keyRelease"
class IEvents {
 public:
  virtual ~IEvents() = default;
  virtual Result setActiveCommand(const std::string& commandId) = 0;
  virtual Result setSettingsChanged(long change) = 0;
  virtual Result setKeyPress(long key) = 0;
  virtual Result setKeyRelease(long key) = 0;
};

// "motion", "transaction"
class IState {
 public:
  virtual ~IState() = default;
  virtual Result setMotion(bool moving) = 0;
  virtual Result setTransaction(long transaction) = 0;
};

class IAccessors : public ISpace3D,
                   public IView,
                   public IModel,
                   public IPivot,
                   public IHit,
                   public IEvents,
                   public IState {};

class CNavigation3D : public INavlibProperty, public IAccessors {
 public:
  using Result = navlib::Result;
  using Matrix = navlib::Matrix;
  using Box = navlib::Box;
  using Point = navlib::Point;
  using Frustum = navlib::Frustum;
  using Plane = navlib::Plane;

  // Makes the connection object that serves these accessors; the default
  // one takes its events from the device daemon.
  using ConnectionFactory = std::function<std::unique_ptr<navlib::Connection>(IAccessors& accessors)>;

  explicit CNavigation3D(ConnectionFactory factory = {});
  ~CNavigation3D() override;
  CNavigation3D(const CNavigation3D&) = delete;
  CNavigation3D& operator=(const CNavigation3D&) = delete;

  // The profile the connection opens under; a new name reopens an open
  // connection under it.
  void setProfileHint(const std::string& profile);
  const std::string& profileHint() const { return m_profile; }
  // Opens the connection (throws a std::exception when there is no device
  // service) or closes it.
  void enableNavigation(bool enable);
  bool isEnabled() const;
  // 1: the application supplies the frame times.
  void setFrameTimingSource(long source);
  bool frameTimingSourceSet() const { return m_frameTimingSourceSet; }
  // Milliseconds; the library moves the camera for each frame.
  void setFrameTime(double milliseconds);
  double frameTime() const { return m_frameTime; }

  void write(std::string_view property, const navlib::Value& value) override;
  Result read(std::string_view property, navlib::Value& value) const override;
  void write(std::string_view property, bool value) { write(property, navlib::Value(value)); }
  void write(std::string_view property, int value) { write(property, navlib::Value(long(value))); }
  void write(std::string_view property, long value) { write(property, navlib::Value(value)); }
  void write(std::string_view property, double value) { write(property, navlib::Value(value)); }
  void write(std::string_view property, const char* value) {
    write(property, navlib::Value(std::string(value)));
  }
  void write(std::string_view property, const std::string& value) { write(property, navlib::Value(value)); }
  void write(std::string_view property, const Point& value) { write(property, navlib::Value(value)); }
  void write(std::string_view property, const Box& value) { write(property, navlib::Value(value)); }
  void write(std::string_view property, const Matrix& value) { write(property, navlib::Value(value)); }
  void write(std::string_view property, const navlib::CommandSet& value) {
    write(property, navlib::Value(value));
  }

  navlib::Connection& connection() const { return *m_connection; }

  // The defaults: reads answer kNoValue, writes kNotHandled.
  Result getCoordinateSystem(Matrix& matrix) const override;
  Result getFrontView(Matrix& matrix) const override;
  Result getViewAffine(Matrix& matrix) const override;
  Result setViewAffine(const Matrix& matrix) override;
  Result getViewExtents(Box& extents) const override;
  Result setViewExtents(const Box& extents) override;
  Result getViewFov(double& fov) const override;
  Result setViewFov(double fov) override;
  Result getViewFrustum(Frustum& frustum) const override;
  Result setViewFrustum(const Frustum& frustum) override;
  Result getViewPerspective(bool& perspective) const override;
  Result getViewRotatable(bool& rotatable) const override;
  Result getViewConstructionPlane(Plane& plane) const override;
  Result getViewTarget(Point& target) const override;
  Result setViewTarget(const Point& target) override;
  Result getPointerPosition(Point& position) const override;
  Result setPointerPosition(const Point& position) override;
  Result getModelExtents(Box& extents) const override;
  Result getSelectionEmpty(bool& empty) const override;
  Result getSelectionExtents(Box& extents) const override;
  Result getSelectionAffine(Matrix& matrix) const override;
  Result setSelectionAffine(const Matrix& matrix) override;
  Result getPivotPosition(Point& position) const override;
  Result setPivotPosition(const Point& position) override;
  Result getPivotUser(bool& user) const override;
  Result getPivotVisible(bool& visible) const override;
  Result setPivotVisible(bool visible) override;
  Result getHitLookAt(Point& position) const override;
  Result setHitAperture(double aperture) override;
  Result setHitDirection(const Point& direction) override;
  Result setHitLookFrom(const Point& eye) override;
  Result setHitSelectionOnly(bool selectionOnly) override;
  Result setActiveCommand(const std::string& commandId) override;
  Result setSettingsChanged(long change) override;
  Result setKeyPress(long key) override;
  Result setKeyRelease(long key) override;
  Result setMotion(bool moving) override;
  Result setTransaction(long transaction) override;

 private:
  std::unique_ptr<navlib::Connection> m_connection;
  std::string m_profile;
  bool m_frameTimingSourceSet = false;
  double m_frameTime = 0.0;
};

}  // namespace TDx::SpaceMouse::Navigation3D
