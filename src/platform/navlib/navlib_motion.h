#pragma once
// The camera motion of one device event. The daemon gives raw axes and no
// navigation: the camera turns about the pivot by the rotation axes and
// moves along its own axes by the translation axes, scaled to the model's
// extents. Device axes are the camera's: x to the right, y up, z towards the
// viewer (the camera looks along -z).
union spnav_event;

namespace TDx::SpaceMouse::Navigation3D {
class IAccessors;
}

namespace navlib {

// Full deflection of an axis in the daemon's units at its default
// sensitivity; larger values count as full deflection.
inline constexpr double kFullDeflection = 350.0;
// At full deflection: the model's diagonal per second, and radians per second.
inline constexpr double kTranslationRate = 1.0;
inline constexpr double kRotationRate = 1.5;
// The time an event stands for when its period is 0 (the first after a rest)
// or longer than kLongestPeriodMs.
inline constexpr double kNominalSeconds = 1.0 / 60.0;
inline constexpr unsigned kLongestPeriodMs = 100;

struct MotionAxes {
  double translation[3] = {0.0, 0.0, 0.0};  // each in [-1, 1]
  double rotation[3] = {0.0, 0.0, 0.0};     // each in [-1, 1]
  double seconds = 0.0;                     // in (0, kLongestPeriodMs / 1000]
};

// A motion record with an axis off zero: its axes and time. False for any
// other record, which moves nothing.
bool readMotion(const spnav_event& event, MotionAxes& axes);

// Reads "view.affine", "pivot.position" and "model.extents" through the
// accessors and writes the moved camera to "view.affine" with orthonormal
// axes. Without a pivot the camera turns about its own position; without
// extents translation is scaled to the distance to the pivot, or to one
// unit. False, writing nothing, when the camera cannot be read or is
// degenerate, or the motion would leave it where it is.
bool applyMotion(TDx::SpaceMouse::Navigation3D::IAccessors& accessors, const MotionAxes& axes);

}  // namespace navlib
