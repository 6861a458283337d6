// The camera plug-ins of a file become camera blocks of the scene's camera
// table: a RenderView and the physical camera, depth-of-field, camera and
// film plug-ins that share its "scene_name" describe one camera.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "utils/core/plugin_desc.h"
#include "utils/core/table.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/physical_lens.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_animation_destinations.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kRadToDeg = float(180.0 / kPi);
constexpr float kDegToRad = float(kPi / 180.0);
// The log text in clampCameraResolution spells out 128 and 16384, so it has to change together
// with these two limits.
constexpr int32_t kMinResolution = 128;
constexpr int32_t kMaxResolution = 16384;

// The name is looked up on each call and the resulting index goes to the getter unchecked.
int readInt(ZUtils::ZorvPlugin* p, const char* name) { return getParamInt(p, getParamIndex(p, name)); }
bool readBool(ZUtils::ZorvPlugin* p, const char* name) { return readInt(p, name) != 0; }
float readFloat(ZUtils::ZorvPlugin* p, const char* name) { return getParamFloat(p, getParamIndex(p, name)); }
// A null string becomes an empty one, so callers can test name[0] and call strcmp without a check
// of their own.
const char* readString(ZUtils::ZorvPlugin* p, const char* name) {
  const char* s = getParamString(p, getParamIndex(p, name));
  return s ? s : "";
}
const char* nameOf(ZUtils::ZorvPlugin* p) { return p && p->getName() ? p->getName() : ""; }

// A division that gives no finite value keeps the field as it is.
void storeFinite(float& field, double value) {
  // The bound of 3.0e38 lies just below the largest float, about 3.4e38, so the narrowing cannot
  // overflow. A focal length of 5 divided by an f-number of 0 is infinite and leaves the field
  // alone.
  if (std::isfinite(value) && std::fabs(value) <= 3.0e38) field = float(value);
}

ZUtils::Vector transformPoint(const ZUtils::Transform& u, const ZUtils::Vector& p) { return u.m * p + u.offset; }

void setFlag(uint32_t& flags, uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; }

// The plug-ins of one camera.
struct CameraSet {
  // Set in each collected set. The other four pointers stay null when no plug-in of their type
  // carries the set's name, so they are tested before use.
  ZUtils::ZorvPlugin* renderView = nullptr;
  ZUtils::ZorvPlugin* physical = nullptr;
  ZUtils::ZorvPlugin* dof = nullptr;
  ZUtils::ZorvPlugin* settings = nullptr;
  ZUtils::ZorvPlugin* film = nullptr;
  ZUtils::CharString name;
};

// The camera plug-ins of a load by type name: of a parsed scene's map, or
// of a live-link change round.
using PluginsOfType = std::function<ZUtils::Table<ZUtils::ZorvPlugin*>(const char* type)>;

template <class List>
ZUtils::Table<ZUtils::ZorvPlugin*> zorvPlugins(const List* list) {
  // A null list gives an empty table, and objects that fromObject does not turn into a ZorvPlugin
  // are left out, so callers can loop without checks.
  ZUtils::Table<ZUtils::ZorvPlugin*> out;
  if (list)
    for (Plugin* p : *list)
      if (ZUtils::ZorvPlugin* plugin = ZUtils::ZorvPlugin::fromObject(p)) out.append(plugin);
  return out;
}

// Makes one set per accepted RenderView, attaches the other plug-ins by name and last brings the
// main view to index 0, where loadCameraSets expects it. Views A, B and C, of which B alone
// affects the settings, end up as B, A, C.
void collectCameraSets(const PluginsOfType& pluginsOf, ZUtils::Table<CameraSet, 100>& sets) {
  int32_t main = -1;
  for (ZUtils::ZorvPlugin* view : pluginsOf("RenderView")) {
    const char* name = readString(view, "scene_name");
    const bool affectsSettings = readInt(view, "dont_affect_settings") == 0;
    // An unnamed view that leaves the settings alone makes no camera; its empty name would also
    // match plug-ins that have no scene_name.
    if (!affectsSettings && !name[0]) continue;
    CameraSet set;
    set.renderView = view;
    set.name = name;
    // The index is taken before the append, so it is that of the new set. When several views
    // affect the settings, the last one wins.
    if (affectsSettings) main = sets.count;
    sets.append(set);
  }
  if (sets.count == 0) return;
  auto attach = [&](const char* type, ZUtils::ZorvPlugin* CameraSet::*slot) {
    for (ZUtils::ZorvPlugin* plugin : pluginsOf(type)) {
      const char* name = readString(plugin, "scene_name");
      // The first set with the name takes the plug-in. Of several plug-ins with the same type and
      // name, the last one stays in the slot.
      for (CameraSet& set : sets)
        if (std::strcmp(set.name.ptr() ? set.name.ptr() : "", name) == 0) {
          set.*slot = plugin;
          break;
        }
    }
  };
  attach("CameraPhysical", &CameraSet::physical);
  attach("SettingsCameraDof", &CameraSet::dof);
  attach("SettingsCamera", &CameraSet::settings);
  attach("CameraFilmTransform", &CameraSet::film);
  // The test leaves out both -1, no main view, and 0, already in front. The swap carries the
  // attached plug-ins along with their sets.
  if (main > 0) std::swap(sets[0], sets[main]);
}

// The lens from the field of view, or the field of view from the lens.
void resolveLens(CameraParams& c) {
  // The lens parameters are a snapshot of the camera, so film width, zoom and the like must be
  // stored first, and the call is repeated after each plug-in that changes them. The camera keeps
  // its field of view in degrees while the lens functions work in radians.
  CameraLensParams lens = cameraLensParams(c);
  if (c.fovDefinesLens)
    c.focalLength = focalLengthForFov(c.fov * kDegToRad, lens);
  else
    c.fov = cameraHorizontalFov(lens) * kRadToDeg;
}

// Resets what a camera copied from its predecessor would otherwise inherit, such as flags, blades
// and offsets. `mm` is the length of a millimetre in scene units.
void applyPhysicalDefaults(CameraParams& c, float mm) {
  c.flags = 0;
  c.filmWidth = 36.0f * mm;
  c.imageDistance = 10.0f;
  c.focalLength = 5.0f;
  c.zoomFactor = 1.0f;
  c.lensShift = c.horizontalShift = c.horizontalOffset = c.verticalOffset = 0.0f;
  c.aperture = 1.0f;
  c.focusDistance = 10.0f;
  c.centerBias = 0.0f;
  c.bladeCount = 5;
  c.bladeRotationDeg = c.bladeRotationRad = 0.0f;
  c.anisotropy = 0.0f;
  c.orthoWidth = 1000.0f;
}

// The distance along `dir` from `p` at which the ray leaves the box, or a
// negative value when it misses.
float exitDistance(const float lo[3], const float hi[3], const ZUtils::Vector& p, const ZUtils::Vector& dir) {
  // Each axis narrows the stretch between entry and exit to the part of the ray between its two
  // box planes. Entry starts at 0, so a box wholly behind the point ends with exit below entry and
  // counts as a miss.
  float entry = 0.0f, exit = 1e18f;
  for (int a = 0; a < 3; ++a) {
    // A zero direction component gives an infinite inverse. Between the planes this yields minus
    // and plus infinity, which narrow nothing.
    const float inv = 1.0f / dir[a];
    float t0 = (lo[a] - p[a]) * inv, t1 = (hi[a] - p[a]) * inv;
    if (t0 > t1) std::swap(t0, t1);
    // Zero times infinity is NaN, which happens when the point lies exactly on a plane and the ray
    // runs along it. Such a bound is skipped.
    if (!std::isnan(t0)) entry = std::max(entry, t0);
    if (!std::isnan(t1)) exit = std::min(exit, t1);
  }
  // The factor gives a little slack for rounding, so a ray that just touches an edge or corner
  // still counts as a hit.
  return exit * 1.000001f < entry ? -1.0f : exit;
}

}  // namespace

// Brings a size into the usable range and keeps the aspect ratio as far as the limits allow. 64 x
// 32 becomes 256 x 128, but 20000 x 100 becomes 16384 x 128, because the height of 81 that the
// ratio asks for is raised to the minimum.
void Scene::clampCameraResolution(int32_t& width, int32_t& height, const char* cameraName) {
  // Zero means the global size; so does a negative side, which no image has.
  if (width <= 0 || height <= 0) width = height = -1;
  if (width == -1 && height == -1) return;
  const int32_t w = width, h = height;
  const double r = double(w) / double(h);
  int32_t nw = w, nh = h;
  if (w <= kMaxResolution && h <= kMaxResolution) {
    if (w >= kMinResolution && h >= kMinResolution) {
      // usable as it is
    } else if (w < h) {
      // The shorter side is raised to the minimum and the longer one follows: 100 x 200 has a
      // ratio of 0.5 and becomes 128 x 256. Equal sides take the other branch and give 128 x 128.
      nw = kMinResolution;
      nh = std::min(int32_t(kMinResolution / r), kMaxResolution);
    } else {
      nh = kMinResolution;
      nw = std::min(int32_t(r * kMinResolution), kMaxResolution);
    }
  } else if (h < w) {
    // The longer side is cut to the maximum and the shorter one follows: 32768 x 8192 has a ratio
    // of 4 and becomes 16384 x 4096.
    nw = kMaxResolution;
    nh = std::max(int32_t(kMaxResolution / r), kMinResolution);
  } else {
    nh = kMaxResolution;
    nw = std::max(int32_t(r * kMaxResolution), kMinResolution);
  }
  if (nw != w || nh != h)
    logInfo(&logHandler,
            "Resolution %d x %d of %s is outside the usable resolution range (128-16384). Resolution of %d x %d is "
            "set instead.",
            w, h, cameraName ? cameraName : "", nw, nh);
  width = nw;
  height = nh;
}

void Scene::bindCameraFloatParam(CameraParams* camera, float* field, ZUtils::ZorvPlugin* plugin, const char* name,
                                 float factor, LoadTempData& load) {
  // The destination made below gets raw pointers to the camera and its field, so a CameraParams
  // must keep its address. The cameras are held by shared_ptr, so growth of their table does not
  // move them.
  if (!animationSwitch) return;
  AnimParamBinder::BoundParam* bound = load.binder.bindParam(plugin, name, animation, load.animationSettings,
                                                             kAnimFloat, nullptr, nullptr, -1, -1);
  // Without a binding or a track the field keeps the value read at load. The cast relies on the
  // kAnimFloat asked for above.
  if (bound && bound->track)
    static_cast<AnimSequence<float>*>(bound->track)->setDestination(new AnimDstCameraFloatParam(camera, field, factor));
}

// A parts mask of -1 has all bits set and replaces the main camera too. With another mask, set 0
// is passed over and only the further sets are added.
void Scene::loadCamera(const ZorvPluginMap& map, LoadTempData& load) { loadCamera(map, load, load.partsMask == -1); }

void Scene::loadCamera(const ZorvPluginMap& map, LoadTempData& load, bool replaceMainCamera) {
  loadCameraSets([&map](const char* type) { return zorvPlugins(map.findType(type)); }, load, replaceMainCamera);
}

// The live link hands the camera plug-ins of its change round.
void Scene::loadCamera(const ChangeLists::PluginsByClass& plugins, LoadTempData& load, bool reload) {
  loadCameraSets(
      [&plugins](const char* type) {
        auto it = plugins.find(type);
        return zorvPlugins(it != plugins.end() ? it.value() : nullptr);
      },
      load, reload);
}

// Each camera takes its resolution first, then the render view, depth of field, physical camera
// and film transform. A later plug-in overwrites what an earlier one stored, so this order decides
// which one wins.
void Scene::loadCameraSets(const std::function<ZUtils::Table<ZUtils::ZorvPlugin*>(const char*)>& pluginsOf,
                           LoadTempData& load, bool replaceMainCamera) {
  logDebug(&logHandler, "Loading camera.");
  ZUtils::Table<CameraSet, 100> sets;
  collectCameraSets(pluginsOf, sets);
  // Scale and up axis are copied from the active camera now, because the resize below may drop
  // that camera and leave the pointer dangling.
  const CameraParams* active = currentCameraParams();
  const float metresScale =
      active && active->metersPerUnit > 0.0f && std::isfinite(active->metersPerUnit) ? active->metersPerUnit : 1.0f;
  const int32_t upAxis = active ? active->upAxis : 1;
  // At 1 metre per unit this is 0.001; at 0.01 metres per unit it is 0.1, so a 36 mm film is 3.6
  // units wide.
  const float mm = 0.001f / metresScale;
  if (replaceMainCamera) {
    // The first camera object is kept and refilled in place, so pointers to it stay good across a
    // reload. The further cameras are dropped and made anew.
    if (cameras.empty()) cameras.push_back(std::make_shared<CameraParams>());
    cameras.resize(1);
    if (currentCamera != 0) currentCamera = 0;
  }

  // The image size of the file: the last "SettingsOutput" by plug-in id.
  ZUtils::ZorvPlugin* output = nullptr;
  uint64_t outputId = 0;
  for (ZUtils::ZorvPlugin* plugin : pluginsOf("SettingsOutput")) {
    const uint64_t id = plugin->pluginID;
    // The test for a null output lets the first plug-in through even when its id is 0.
    if (!output || id > outputId) output = plugin, outputId = id;
  }

  const ZUtils::Transform& u = load.upAxisTransform;
  for (int32_t i = replaceMainCamera ? 0 : 1; i < sets.count; ++i) {
    const CameraSet& set = sets[i];
    CameraParams* c = nullptr;
    // Index 0 comes up only when the main camera is replaced, and then the code above has made
    // sure that cameras[0] exists.
    if (i == 0) {
      c = cameras[0].get();
    } else {
      auto created = std::make_shared<CameraParams>();
      // A further camera starts as a copy of the one before it, so fields that no plug-in sets
      // carry over.
      if (!cameras.empty()) {
        *created = *cameras.back();
        created->derived = 1;
      }
      cameras.push_back(created);
      c = created.get();
    }
    c->changed = 1;
    c->metersPerUnit = metresScale;
    c->upAxis = upAxis;
    c->name = set.name;

    // The pair -1 x -1 stands for the global size and passes the clamp unchanged. A camera's own
    // override goes before the size of the file.
    int32_t width = -1, height = -1;
    if (set.settings && readBool(set.settings, "override_resolution")) {
      width = readInt(set.settings, "override_width");
      height = readInt(set.settings, "override_height");
    } else if (output) {
      width = readInt(output, "img_width");
      height = readInt(output, "img_height");
    }
    clampCameraResolution(width, height, set.name.ptr());
    c->sceneWidth = width;
    c->sceneHeight = height;

    ZUtils::ZorvPlugin* view = set.renderView;
    logDebug(&logHandler, "Loading RenderView (%s) for camera '%s'.", nameOf(view), set.name.ptr() ? set.name.ptr() : "");
    // Must run before the view is read: it clears the flags and resets the focus distance, both of
    // which are filled again below.
    applyPhysicalDefaults(*c, mm);
    c->focusDistance = readFloat(view, "focalDistance");
    // `own` keeps the transform as the plug-in gives it, since the orthographic step below works
    // with it. The camera gets it with the up-axis transform applied.
    const ZUtils::Transform own = getParamTransform(view, getParamIndex(view, "transform"));
    c->transform = ZUtils::Transform(u.m * own.m, transformPoint(u, own.offset));
    float fov = readFloat(view, "fov");
    // The angle is in radians. Above 3.14 it falls back to 75 degrees, while other large angles
    // are clamped to about 140 degrees: 3.2 gives 75 and 3.0 gives 140.
    if (fov > 3.14f) fov = 1.3089969f;
    fov = std::clamp(fov, 1.75e-5f, 2.443f);
    c->fov = fov * kRadToDeg;
    c->filmWidth = 36.0f * mm;
    c->zoomFactor = 1.0f;
    // Until a physical camera decides otherwise, each resolveLens call derives the focal length
    // from the field of view and leaves the angle alone.
    c->fovDefinesLens = 1;
    c->exposureMode = 0;
    CameraLensParams lens = cameraLensParams(*c);
    c->focalLength = focalLengthForFov(fov, lens);
    c->clippingEnabled = readBool(view, "clipping") ? 1 : 0;
    const float clipNear = readFloat(view, "clipping_near");
    float clipFar = readFloat(view, "clipping_far");
    if (clipFar > 9e16f) clipFar = 1e27f;
    // A near plane that is not below the far one, such as 5 and 5, opens the range to 0 up to
    // 1e27.
    if (clipNear < clipFar) {
      c->clipNear = clipNear;
      c->clipFar = std::min(clipFar, 1e27f);
    } else {
      c->clipNear = 0.0f;
      c->clipFar = 1e27f;
    }
    if (readBool(view, "orthographic")) {
      // Bits 0x5 are set and 0xA cleared as a group. Bits 0x10 and 0x20 belong to the
      // depth-of-field steps below and are not touched.
      c->flags = (c->flags & ~0xAu) | 0x5u;
      c->orthoWidth = readFloat(view, "orthographicWidth");
      if (readBool(view, "ortho_adjust_to_scene")) {
        // The camera slides along its third matrix column to where that ray leaves the scene box.
        // From z = 4 along +z in a box that ends at z = 10, it moves by 6. The up-axis transform
        // comes after the move.
        const ZUtils::Vector axis = own.m.c[2];
        // An empty scene box puts the camera well away; a miss leaves it.
        const bool empty = boundsMin[0] > boundsMax[0];
        const float back = empty ? 100000.0f : exitDistance(boundsMin, boundsMax, own.offset, axis);
        if (back >= 0.0f) c->transform.offset = transformPoint(u, own.offset + axis * back);
      }
    }
    if (animationSwitch) {
      // The cast of the track below relies on the kAnimTransform asked for here.
      AnimParamBinder::BoundParam* bound = load.binder.bindParam(view, "transform", animation, load.animationSettings,
                                                                 kAnimTransform, &u, nullptr, -1, -1);
      if (bound && bound->track)
        static_cast<AnimSequence<ZUtils::Transform>*>(bound->track)->setDestination(new AnimDstRenderViewTransform(c));
    }
    resolveLens(*c);
    // These two follow the plug-in that last supplied the focus distance, so the one binding at
    // the end animates the same parameter the static value came from.
    ZUtils::ZorvPlugin* focusPlugin = view;
    const char* focusParam = "focalDistance";

    if (ZUtils::ZorvPlugin* dof = set.dof) {
      setFlag(c->flags, 0x10, readBool(dof, "on"));
      c->aperture = readFloat(dof, "aperture");
      setFlag(c->flags, 0x20, readBool(dof, "sides_on"));
      c->bladeCount = readInt(dof, "sides_num");
      c->centerBias = readFloat(dof, "center_bias");
      // This rotation comes in radians and the physical camera's blades_rotation in degrees, so
      // the two blocks convert in opposite directions.
      c->bladeRotationRad = readFloat(dof, "rotation");
      c->bladeRotationDeg = c->bladeRotationRad * kRadToDeg;
      c->anisotropy = readFloat(dof, "anisotropy");
      c->focusDistance = readFloat(dof, "focal_dist");
      c->dofFromRenderSettings = 1;
      resolveLens(*c);
      focusPlugin = dof;
      focusParam = "focal_dist";
    }

    if (ZUtils::ZorvPlugin* physical = set.physical) {
      logDebug(&logHandler, "Loading Physical camera (%s) for camera '%s'.", nameOf(physical),
               set.name.ptr() ? set.name.ptr() : "");
      focusPlugin = physical;
      focusParam = readBool(physical, "specify_focus") ? "focus_distance" : "target_distance";
      c->focusDistance = readFloat(physical, focusParam);
      c->fovDefinesLens = readBool(physical, "specify_fov") ? 1 : 0;
      c->filmWidth = readFloat(physical, "film_width") * mm;
      c->zoomFactor = readFloat(physical, "zoom_factor");
      c->lensShift = readFloat(physical, "lens_shift");
      c->horizontalShift = readFloat(physical, "horizontal_shift");
      c->verticalOffset = readFloat(physical, "vertical_offset");
      c->horizontalOffset = readFloat(physical, "horizontal_offset");
      // Only the quantity that defines the lens is read, and resolveLens works out the other. A
      // focal_length of 40 at 1 metre per unit is stored as 0.04.
      if (c->fovDefinesLens)
        c->fov = readFloat(physical, "fov") * kRadToDeg;
      else
        c->focalLength = readFloat(physical, "focal_length") * mm;
      resolveLens(*c);
      c->fNumber = readFloat(physical, "f_number");
      c->shutterSpeed = readFloat(physical, "shutter_speed");
      c->iso = readFloat(physical, "ISO");
      setFlag(c->flags, 0x10, readBool(physical, "use_dof"));
      setFlag(c->flags, 0x20, readBool(physical, "blades_enable"));
      c->bladeCount = readInt(physical, "blades_num");
      c->centerBias = readFloat(physical, "center_bias");
      c->bladeRotationDeg = readFloat(physical, "blades_rotation");
      c->bladeRotationRad = c->bladeRotationDeg * kDegToRad;
      c->anisotropy = readFloat(physical, "anisotropy");
      c->dofFromRenderSettings = 0;
      // Needs the focal length that resolveLens has just settled. 0.04 at f/8 gives an aperture of
      // 0.005 units; an f-number of 0 keeps the earlier aperture.
      storeFinite(c->aperture, double(c->focalLength) / double(c->fNumber));
      c->exposureMode = readInt(physical, "exposure");
      if (c->exposureMode == 2) c->exposureValue = readFloat(physical, "exposure_value");
      const ZUtils::Color white = getParamColor(physical, getParamIndex(physical, "white_balance"));
      c->whiteBalance[0] = white.r;
      c->whiteBalance[1] = white.g;
      c->whiteBalance[2] = white.b;
      struct Bound {
        const char* name;
        float* field;
        float factor;
      };
      // The factors repeat the conversions of the static reads above. blades_rotation is bound
      // twice because the camera keeps the angle in both degrees and radians.
      const Bound bindings[] = {
          {"film_width", &c->filmWidth, mm},         {"zoom_factor", &c->zoomFactor, 1.0f},
          {"lens_shift", &c->lensShift, 1.0f},       {"horizontal_shift", &c->horizontalShift, 1.0f},
          {"vertical_offset", &c->verticalOffset, 1.0f}, {"horizontal_offset", &c->horizontalOffset, 1.0f},
          {"fov", &c->fov, 57.295776f},              {"f_number", &c->fNumber, 1.0f},
          {"shutter_speed", &c->shutterSpeed, 1.0f}, {"ISO", &c->iso, 1.0f},
          {"focal_length", &c->focalLength, mm},     {"center_bias", &c->centerBias, 1.0f},
          {"blades_rotation", &c->bladeRotationDeg, 1.0f}, {"blades_rotation", &c->bladeRotationRad, 0.017453292f},
          {"anisotropy", &c->anisotropy, 1.0f},
      };
      for (const Bound& b : bindings) bindCameraFloatParam(c, b.field, physical, b.name, b.factor, load);
    }

    if (ZUtils::ZorvPlugin* film = set.film) {
      const float p = readFloat(film, "postscale");
      // The floor keeps the zoom and the division below away from zero. The offsets use the
      // unfloored value, so a postscale of 0 gives no offset.
      const float q = std::max(p, 0.01f);
      // When the angle defines the lens, the scale goes into the angle: 90 degrees at a postscale
      // of 2 halves the tangent from 1 to 0.5 and gives about 53.1 degrees.
      if (!c->fovDefinesLens)
        c->zoomFactor = q;
      else
        c->fov = 2.0f * std::atan(std::tan(c->fov * kDegToRad * 0.5f) / q) * kRadToDeg;
      resolveLens(*c);
      // Replaces the physical camera's offsets: a transx of 0.2 at a postscale of 2 gives -0.2.
      c->horizontalOffset = readFloat(film, "transx") * p * -0.5f;
      c->verticalOffset = readFloat(film, "transy") * p * -0.5f;
    }

    // The thin-lens equation solved for the image distance: f = 0.05 and d = 2 give 0.1 / 1.95,
    // about 0.051. With d equal to f the default of 10 stays. It comes last because the steps
    // above still change both values.
    const double f = c->focalLength, d = c->focusDistance;
    storeFinite(c->imageDistance, f * d / (d - f));
    bindCameraFloatParam(c, &c->focusDistance, focusPlugin, focusParam, 1.0f, load);
  }
}

}  // namespace zvdx
