#pragma once
// The 3D mouse: answers the navigation library's questions about the
// camera, the view, the model, the pivot and hits from the core's active
// camera, the scene and the scene's property bag; exports the viewport
// shortcuts as the device's commands and runs a command as its key. A
// camera it moves records no undo step. GUI thread only.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/navlib/navigation_3d.h"
#include "utils/core/transform.h"

class ToviraApp;
class MainWindowServices;
namespace zvdx {
class ToviraCore;
}

class Mouse3DNavigation : public TDx::SpaceMouse::Navigation3D::CNavigation3D {
 public:
  // The profile the connection opens under, and the command set's label.
  static constexpr const char* kProfileName = "Morva Solvane";

  Mouse3DNavigation(zvdx::ToviraCore* core, MainWindowServices* mainWindow, ToviraApp* app,
                    ConnectionFactory factory = {});

  // Opens the connection when none is open, sets the frame-timing source
  // the first time and exports the commands. False, with the reason
  // logged, when any of it failed: as information when there is no device
  // service, as a warning otherwise.
  bool connect();
  // The command set "Shortcuts": one command per shortcut entry the device
  // may run, and it becomes the active set. Throws std::system_error.
  void exportCommands();
  // Closes an open connection and connects again, so the library reads the
  // new coordinate system and extents.
  bool reconnect();
  // "frame.time" when the clock moved since the last one written; false
  // when the write failed (logged once per connection).
  bool writeFrameTime(std::chrono::steady_clock::time_point now);
  // With idle devices, before a frame is recorded: the hit at the view's
  // centre for the camera and scene that frame traces. While a frame is on
  // the devices "hit.lookat" answers it (its pick would wait for the frame)
  // when the camera and scene are still those; otherwise it answers none.
  void keepHitLookAt();

  // The shortcut entries that become commands: 7 to 55 without the up-axis
  // flip (11) and the first-person movement entries (38 to 49).
  static bool isExportedEntry(int entry);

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
  Result getPointerPosition(Point& position) const override;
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
  Result setMotion(bool moving) override;
  Result setTransaction(long transaction) override;

  float pivot[3] = {0.0f, 0.0f, 0.0f};
  zvdx::ToviraCore* core = nullptr;
  MainWindowServices* mainWindow = nullptr;
  ToviraApp* app = nullptr;

 private:
  int64_t m_lastFrameNs = 0;
  bool m_frameTimeFailed = false;
  struct KeptHit {
    bool valid = false;
    const void* scene = nullptr;
    int width = 0, height = 0;
    ZUtils::Transform camera;
    Result result = navlib::kNoValue;
    Point position;
  };
  KeptHit m_keptHit;
  bool keptHitCurrent() const;
  Result pickLookAt(Point& position) const;
};
