/*
 * Answers a 3D mouse library's queries about camera, scene bounds, selection, pivot and the point
 * in the view's centre, and applies what the device sends back: camera moves, field of view, pivot
 * and shortcut commands. Connecting turns navigation on, picks the frame timing source and exports
 * the shortcut entries, whose numbers later return as command ids. Getters read the core's live
 * state on each call and report no value when the object they need is absent; properties left to
 * the library answer that they are not served. The centre hit is the exception: it has to be
 * recorded while the devices are free, so that a query arriving during a frame can be answered
 * from that record.
 */
#include "app/commands/mouse_3d_navigation.h"

#include <QKeyEvent>
#include <QString>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "app/props/scene_props.h"
#include "app/shell/shortcut_table.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "platform/navlib/navlib_connection.h"
#include "platform/navlib/navlib_event_source.h"
#include "telemetry/telemetry.pb.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/device/log_handler.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

using navlib::kNotServed;
using navlib::kNoValue;
using navlib::kOk;

// The core's change flag of a moved camera.
constexpr uint32_t kNavigatedCamera = 2;
// The scene's bounds before anything was added.
constexpr float kEmptySceneBound = 1e20f;

// The three axis vectors become rows and the offset fills the fourth row, so element (3, 0) is the
// x translation. cameraTransformOf reads the same layout back; change both together or a camera
// read and written back would end up transposed.
navlib::Matrix navMatrixOf(const ZUtils::Transform& t) {
  navlib::Matrix m;
  for (int r = 0; r < 3; ++r) {
    m(r, 0) = t.m.c[r].x;
    m(r, 1) = t.m.c[r].y;
    m(r, 2) = t.m.c[r].z;
    m(r, 3) = 0.0;
  }
  m(3, 0) = t.offset.x;
  m(3, 1) = t.offset.y;
  m(3, 2) = t.offset.z;
  m(3, 3) = 1.0;
  return m;
}

// The fourth column is ignored, as navMatrixOf fills it with 0, 0, 0, 1. Values narrow from double
// to float here.
ZUtils::Transform cameraTransformOf(const navlib::Matrix& m) {
  ZUtils::Transform t;
  for (int r = 0; r < 3; ++r) t.m.c[r] = ZUtils::Vector(float(m(r, 0)), float(m(r, 1)), float(m(r, 2)));
  t.offset = ZUtils::Vector(float(m(3, 0)), float(m(3, 1)), float(m(3, 2)));
  return t;
}

}  // namespace

Mouse3DNavigation::Mouse3DNavigation(zvdx::ToviraCore* renderCore, MainWindowServices* window,
                                     ToviraApp* application, ConnectionFactory factory)
    : CNavigation3D(std::move(factory)), core(renderCore), mainWindow(window), app(application) {}

// Lets through 7 to 10, 12 to 37 and 50 to 55, which makes 36 entries.
bool Mouse3DNavigation::isExportedEntry(int entry) {
  return entry >= 7 && entry <= 55 && entry != 11 && (entry < 38 || entry > 49);
}

// Any standard exception on the way ends the attempt with a log line and false, so callers need no
// handler of their own. The profile hint is set before navigation is enabled.
bool Mouse3DNavigation::connect() {
  try {
    setProfileHint(kProfileName);
    if (!isEnabled()) enableNavigation(true);
    // Rearms the warning in writeFrameTime, which is logged at most once between two calls of
    // connect.
    m_frameTimeFailed = false;
    if (!frameTimingSourceSet()) setFrameTimingSource(1);
    exportCommands();
    return true;
  } catch (const std::exception& e) {
    const std::string_view text = e.what();
    // A connection that can't be created is logged as information only; other failures are
    // warnings. The match is on the start of the message, so it depends on the library's exact
    // wording.
    if (text.starts_with("Cannot create a connection to the 3DMouse"))
      logInfo("%s", e.what());
    else
      logWarning("%s", e.what());
    return false;
  }
}

// Each command's id is its shortcut table index in decimal, which setActiveCommand parses back;
// another id format would break that path. Without the shortcut dialog the labels are empty, and
// they stay so until the commands are exported again.
void Mouse3DNavigation::exportCommands() {
  navlib::CommandSet set{"Shortcuts", kProfileName, {}};
  write("commands.activeSet", set.id);
  navlib::Category general{"General", kProfileName, {}};
  // The shortcut dialog's texts, once the user opened it.
  const bool labelled = mainWindow && mainWindow->keyShortcutDialog();
  for (int entry = 7; entry <= 55; ++entry) {
    if (!isExportedEntry(entry)) continue;
    // The label may be null, and a null pointer must not be turned into a string, hence the empty
    // text below.
    const char* label = labelled ? shortcutLabel(entry) : nullptr;
    general.commands.push_back({std::to_string(entry), label ? label : ""});
  }
  // The category is moved into the set, so it has to be complete by now.
  set.categories.push_back(std::move(general));
  write("commands.tree", set);
}

// Navigation must go off first, because connect leaves an already enabled connection as it is.
bool Mouse3DNavigation::reconnect() {
  enableNavigation(false);
  return connect();
}

// Passes the time in milliseconds as a double: 1,500,000 ns becomes 1.5. A time equal to the
// previous one is not written again.
bool Mouse3DNavigation::writeFrameTime(std::chrono::steady_clock::time_point now) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  if (ns == m_lastFrameNs) return true;
  m_lastFrameNs = ns;
  try {
    setFrameTime(double(ns) / 1000000.0);
    return true;
  } catch (const std::exception& e) {
    if (!m_frameTimeFailed) logWarning("%s", e.what());
    m_frameTimeFailed = true;
    return false;
  }
}

// --- Space ---

Mouse3DNavigation::Result Mouse3DNavigation::getCoordinateSystem(Matrix& matrix) const {
  const zvdx::CameraParams* camera = core ? zvdx::coreActiveCamera(*core) : nullptr;
  // Starts from the default matrix, which stands as it is for every up axis but 1 and when there
  // is no camera. With Z up, the rows below take a library point (1, 2, 3) to the world's (1, -3,
  // 2).
  matrix = Matrix();
  if (camera && camera->upAxis == 1) {
    // Z up: the library's Y is the world's Z, its Z the world's -Y.
    matrix(1, 1) = 0.0;
    matrix(1, 2) = 1.0;
    matrix(2, 1) = -1.0;
    matrix(2, 2) = 0.0;
  }
  return kOk;
}

Mouse3DNavigation::Result Mouse3DNavigation::getFrontView(Matrix& matrix) const {
  return getCoordinateSystem(matrix);
}

// --- View ---

Mouse3DNavigation::Result Mouse3DNavigation::getViewAffine(Matrix& matrix) const {
  const zvdx::CameraParams* camera = core ? zvdx::coreActiveCamera(*core) : nullptr;
  if (!camera) return kNoValue;
  matrix = navMatrixOf(camera->transform);
  return kOk;
}

// Writes straight into the active camera, then marks it changed and restarts rendering with the
// moved-camera flag. keepHitLookAt masks out that same flag, so navigating alone doesn't discard
// the kept hit outright.
Mouse3DNavigation::Result Mouse3DNavigation::setViewAffine(const Matrix& matrix) {
  zvdx::CameraParams* camera = core ? zvdx::coreActiveCamera(*core) : nullptr;
  if (!camera) return kNoValue;
  camera->transform = cameraTransformOf(matrix);
  camera->changed = 1;
  core->restartRendering(kNavigatedCamera, true, false);
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = app ? app->featuresUsed() : nullptr)
    features->set_space_mouse_navigation(true);
  return kOk;
}

// The box is centred on the view axis and measured in output pixels: 1920 x 1080 gives -960 to 960
// and -540 to 540. The far clip distance is negated for the minimum z, while the near one is used
// as it stands for the maximum.
Mouse3DNavigation::Result Mouse3DNavigation::getViewExtents(Box& extents) const {
  if (!core || !app || !app->sceneProps()) return kNoValue;
  const double w = core->outputWidth, h = core->outputHeight;
  extents.min = {-w / 2.0, -h / 2.0, -app->sceneProps()->camClipFar()};
  extents.max = {w / 2.0, h / 2.0, app->sceneProps()->camClipNear()};
  return kOk;
}

Mouse3DNavigation::Result Mouse3DNavigation::setViewExtents(const Box&) { return kNotServed; }

Mouse3DNavigation::Result Mouse3DNavigation::getViewFov(double& fov) const {
  if (!app || !app->sceneProps()) return kNoValue;
  fov = app->sceneProps()->camFov();
  return kOk;
}

Mouse3DNavigation::Result Mouse3DNavigation::setViewFov(double fov) {
  if (!app || !app->sceneProps()) return kNoValue;
  app->sceneProps()->setCamFov(fov);
  return kOk;
}

Mouse3DNavigation::Result Mouse3DNavigation::getViewFrustum(Frustum&) const { return kNotServed; }
Mouse3DNavigation::Result Mouse3DNavigation::setViewFrustum(const Frustum&) { return kNotServed; }
Mouse3DNavigation::Result Mouse3DNavigation::getViewPerspective(bool&) const { return kNotServed; }

Mouse3DNavigation::Result Mouse3DNavigation::getViewRotatable(bool& rotatable) const {
  rotatable = true;
  return kOk;
}

Mouse3DNavigation::Result Mouse3DNavigation::getViewConstructionPlane(Plane&) const { return kNotServed; }
Mouse3DNavigation::Result Mouse3DNavigation::getPointerPosition(Point&) const { return kNotServed; }

// --- Model ---

Mouse3DNavigation::Result Mouse3DNavigation::getModelExtents(Box& extents) const {
  const zvdx::Scene* scene = core ? core->scene : nullptr;
  if (!scene) return kNoValue;
  // The scene counts as empty only if all six bounds still hold their starting values; one
  // differing bound is enough to report the box. Exact comparison works because untouched bounds
  // hold the very same constant. For an empty scene the result is still ok, and the caller's box
  // is left as it came.
  bool empty = true;
  for (int i = 0; i < 3; ++i)
    empty = empty && scene->boundsMin[i] == kEmptySceneBound && scene->boundsMax[i] == -kEmptySceneBound;
  if (empty) return kOk;
  extents.min = {scene->boundsMin[0], scene->boundsMin[1], scene->boundsMin[2]};
  extents.max = {scene->boundsMax[0], scene->boundsMax[1], scene->boundsMax[2]};
  return kOk;
}

// A missing core or scene reads as an empty selection rather than as no value.
Mouse3DNavigation::Result Mouse3DNavigation::getSelectionEmpty(bool& empty) const {
  const zvdx::Scene* scene = core ? core->scene : nullptr;
  empty = !scene || scene->objects.selection.empty();
  return kOk;
}

Mouse3DNavigation::Result Mouse3DNavigation::getSelectionExtents(Box& extents) const {
  const zvdx::Scene* scene = core ? core->scene : nullptr;
  if (!scene || scene->objects.selection.empty()) return kNoValue;
  const zvdx::SelectionBounds box = scene->objects.selection.getBounds();
  double centre[3], diagonal = 0.0;
  // Half the cube's side is half the box's diagonal. A 2 x 3 x 6 box has the diagonal 7, so the
  // cube reaches 3.5 from the centre each way and encloses the box in any rotation about it.
  // Bounds are widened to double before they are added or subtracted.
  for (int i = 0; i < 3; ++i) {
    centre[i] = (double(box.min[i]) + double(box.max[i])) * 0.5;
    const double d = double(box.max[i]) - double(box.min[i]);
    diagonal += d * d;
  }
  // A cube, so the library sees the selection whichever way it turns.
  const double half = std::sqrt(diagonal) * 0.5;
  extents.min = {centre[0] - half, centre[1] - half, centre[2] - half};
  extents.max = {centre[0] + half, centre[1] + half, centre[2] + half};
  return kOk;
}

Mouse3DNavigation::Result Mouse3DNavigation::getSelectionAffine(Matrix&) const { return kNotServed; }
Mouse3DNavigation::Result Mouse3DNavigation::setSelectionAffine(const Matrix&) { return kNotServed; }

// --- Pivot ---

Mouse3DNavigation::Result Mouse3DNavigation::getPivotPosition(Point& position) const {
  position = {pivot[0], pivot[1], pivot[2]};
  return kOk;
}

// Only stores the point. The indicator takes it over in setPivotVisible(true), so the position has
// to be set before the pivot is shown.
Mouse3DNavigation::Result Mouse3DNavigation::setPivotPosition(const Point& position) {
  pivot[0] = float(position.x);
  pivot[1] = float(position.y);
  pivot[2] = float(position.z);
  return kOk;
}

Mouse3DNavigation::Result Mouse3DNavigation::getPivotUser(bool&) const { return kNotServed; }

// Hidden is exactly -1 in this field; any other value reads as visible.
Mouse3DNavigation::Result Mouse3DNavigation::getPivotVisible(bool& visible) const {
  if (!core) return kNoValue;
  visible = core->getCameraParams().gizmo.reserved4 != -1;
  return kOk;
}

Mouse3DNavigation::Result Mouse3DNavigation::setPivotVisible(bool visible) {
  if (!core) return kNoValue;
  // The edit is a reference changed in place and handed back by setCameraParams below. Hiding
  // leaves the old position in it, since showing overwrites all three coordinates.
  zvdx::CameraEdit& edit = core->getCameraParams();
  if (visible) {
    // The orbit indicator at the pivot.
    edit.gizmo.reserved4 = 1;
    for (int i = 0; i < 3; ++i) edit.gizmo.reserved[i] = pivot[i];
  } else {
    edit.gizmo.reserved4 = -1;
  }
  core->setCameraParams();
  return kOk;
}

// --- Hit ---

Mouse3DNavigation::Result Mouse3DNavigation::pickLookAt(Point& position) const {
  // Needs a core, which both callers have checked, and free devices, since it runs a pick at once.
  // Halving the size is integer division, so a width of 1921 picks at column 960.
  zvdx::PickPointResult hit;
  core->pickPoint(core->outputWidth / 2, core->outputHeight / 2, hit, true);
  if (hit.noHit) return kNoValue;
  position = {hit.position.x, hit.position.y, hit.position.z};
  return kOk;
}

// The record holds only for the same scene, output size and exact camera transform. Valid means
// that a pick was recorded, not that it hit something; the outcome is in the kept result. A camera
// found here implies a core, so the later dereferences are covered.
bool Mouse3DNavigation::keptHitCurrent() const {
  const zvdx::CameraParams* camera = core ? zvdx::coreActiveCamera(*core) : nullptr;
  return camera && m_keptHit.valid && m_keptHit.scene == core->scene &&
         m_keptHit.width == core->outputWidth && m_keptHit.height == core->outputHeight &&
         m_keptHit.camera == camera->transform;
}

// Returns without touching the record while there is no camera, the scene isn't ready or the
// devices are busy. A view already recorded, even one that hit nothing, is not picked again, so
// repeated calls on a still camera cost no pick.
void Mouse3DNavigation::keepHitLookAt() {
  const zvdx::CameraParams* camera = core ? zvdx::coreActiveCamera(*core) : nullptr;
  if (!camera || !core->sceneReadyToRender() || core->devicesBusy()) return;
  // A change of the scene the frame takes first (its objects, their
  // structures) may move the hit: none is kept for it.
  if ((core->pendingChanges & ~kNavigatedCamera) != 0) {
    m_keptHit.valid = false;
    return;
  }
  if (keptHitCurrent()) return;
  m_keptHit.valid = true;
  m_keptHit.scene = core->scene;
  m_keptHit.width = core->outputWidth;
  m_keptHit.height = core->outputHeight;
  m_keptHit.camera = camera->transform;
  m_keptHit.result = pickLookAt(m_keptHit.position);
}

// Free devices give a fresh pick. While they are busy, any pending change refuses the kept hit, a
// moved camera included, which is stricter than the test in keepHitLookAt. A recorded miss comes
// back as no value too.
Mouse3DNavigation::Result Mouse3DNavigation::getHitLookAt(Point& position) const {
  if (!core) return kNoValue;
  if (!core->devicesBusy()) return pickLookAt(position);
  // The interface thread never waits on a frame: the hit kept for it, unless
  // the view or the scene changed since it was recorded.
  if (core->pendingChanges != 0 || !keptHitCurrent() || m_keptHit.result != kOk) return kNoValue;
  position = m_keptHit.position;
  return kOk;
}

// The hit test always looks through the view's centre.
Mouse3DNavigation::Result Mouse3DNavigation::setHitAperture(double) { return kNotServed; }
Mouse3DNavigation::Result Mouse3DNavigation::setHitDirection(const Point&) { return kNotServed; }
Mouse3DNavigation::Result Mouse3DNavigation::setHitLookFrom(const Point&) { return kNotServed; }
Mouse3DNavigation::Result Mouse3DNavigation::setHitSelectionOnly(bool) { return kNotServed; }

// --- Events and state ---

Mouse3DNavigation::Result Mouse3DNavigation::setActiveCommand(const std::string& commandId) {
  if (!app) return kOk;
  // Text that is no number parses to 0 and fails the range check, as does an index past the table.
  // Ids that lead to no key are still answered with ok.
  const int entry = std::atoi(commandId.c_str());
  if (entry < 1 || entry >= int(app->currentShortcuts.size())) return kOk;
  const int code = app->currentShortcuts[size_t(entry)];
  // An unbound entry has no key; as a key it would match every other unbound one.
  if (code <= 0) return kOk;
  // The event can live on the stack because the handler is called directly and has returned before
  // it goes out of scope; a queued event would have to be on the heap.
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString());
  app->keyPressEvent(&press);
  QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString());
  app->keyPressEvent(&release);
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = app->featuresUsed())
    features->set_space_mouse_shortcut(true);
  return kOk;
}

Mouse3DNavigation::Result Mouse3DNavigation::setSettingsChanged(long) { return kNotServed; }
Mouse3DNavigation::Result Mouse3DNavigation::setMotion(bool) { return kNotServed; }
Mouse3DNavigation::Result Mouse3DNavigation::setTransaction(long) { return kNotServed; }
