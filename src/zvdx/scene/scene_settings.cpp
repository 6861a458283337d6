// What a scene file says besides its content: units, up direction and
// frame rate, the host that wrote it, its handedness and its output frame
// range. Only the first plug-in of each settings type counts, and only a new
// main scene changes scene-wide state.
#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {
namespace {

constexpr float kDefaultFrameRate = 24.0f;
constexpr float kDefaultMetersPerUnit = 0.01f;  // a new camera block's and the options' own

// The first plug-in of a settings type, or null when the file has none.
ZUtils::ZorvPlugin* firstOfType(const ZorvPluginMap& map, const char* type) {
  const ZorvPluginMap::PluginTable* list = map.findType(type);
  if (!list || list->count == 0 || !(*list)[0]) return nullptr;
  return ZUtils::ZorvPlugin::fromObject((*list)[0]);
}

int paramInt(ZUtils::ZorvPlugin* plugin, const char* name) { return getParamInt(plugin, getParamIndex(plugin, name)); }
float paramFloat(ZUtils::ZorvPlugin* plugin, const char* name) {
  return getParamFloat(plugin, getParamIndex(plugin, name));
}
// Turns a null string into "", so callers can compare it or test its first character without a
// null check.
const char* paramString(ZUtils::ZorvPlugin* plugin, const char* name) {
  const char* s = getParamString(plugin, getParamIndex(plugin, name));
  return s ? s : "";
}

// The file's own value, when it gives one.
bool hasParam(ZUtils::ZorvPlugin* plugin, const char* name) { return plugin && plugin->getParameter(name); }

// "a.b.c" as three decimal numbers; false for any other number of parts.
bool splitVersion(const char* text, int32_t out[3]) {
  // Empty parts are kept, so "5..1" has three parts and gives 5, 0, 1, while "5.1" has two and is
  // refused before `out` is touched. A part that does not begin with a number becomes 0.
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = text; *p; ++p) {
    if (*p == '.') {
      parts.push_back(part);
      part.clear();
    } else {
      part += *p;
    }
  }
  parts.push_back(part);
  if (parts.size() != 3) return false;
  for (int i = 0; i < 3; ++i) out[i] = std::atoi(parts[size_t(i)].c_str());
  return true;
}

struct HostRow {
  const char* name;
  int32_t id;
};
constexpr HostRow kHosts[] = {{"3ds Max", 1}, {"Maya", 2},        {"Modo", 3},       {"Sketchup Pro", 4},
                              {"Sketchup", 4}, {"Rhinoceros", 5}, {"Revit", 6},      {"Cinema 4D", 7},
                              {"Houdini", 8},  {"Blender", 9},    {"Unreal", 10}};

// Compares whole names without regard to case; an unknown or empty name gives 0, an id no row
// uses.
int32_t hostIdOf(const char* host) {
  for (const HostRow& row : kHosts)
    if (strcasecmp(host, row.name) == 0) return row.id;
  return 0;
}

// Cuts the text to size - 1 characters. strncpy writes no terminator when the text fills that
// room, so the last byte is set by hand; `size` must be at least 1.
void copyBounded(char* out, size_t size, const char* text) {
  std::strncpy(out, text, size - 1);
  out[size - 1] = 0;
}

}  // namespace

// The result lies in 1 to 5 for any input: zero and negative counts end at 1, 5 gives 3, and 256
// gives 8.0 * 0.34 = 2.72, truncated to 2.
int32_t maxSubdivsToLevel(int32_t maxSubdivs) {
  int32_t level = 0;
  if (maxSubdivs > 0) level = maxSubdivs <= 8 ? maxSubdivs - 2 : int32_t(std::log2(double(maxSubdivs) + 0.01) * 0.34);
  return std::clamp(level, 1, 5);
}

// Returns the factor for the file's content together with its up direction and frame rate. For a
// new main scene the scene adopts the file's units through setUnitScale and the factor is 1; an
// appended file leaves the scene's units alone and gets a ratio to them instead.
Scene::UnitsInfo Scene::readUnitsInfo(const ZorvPluginMap& map, LoadTempData& load) {
  logDebug(&logHandler, "Loading SettingsUnitsInfo");
  const bool newScene = load.partsMask == -1;
  CameraParams* camera = currentCameraParams();
  // The scale the scene has now. It is a divisor further down, so a missing camera or a scale that
  // is not positive and finite becomes 1.
  const float cameraScale = camera && camera->metersPerUnit > 0.0f && std::isfinite(camera->metersPerUnit)
                                ? camera->metersPerUnit
                                : 1.0f;
  UnitsInfo units;
  units.unitScale = cameraScale;
  units.upDirection = camera ? camera->worldUp() : ZUtils::Vector(0, 0, 1);
  units.frameRate = float(fileFrameRate);

  ZUtils::ZorvPlugin* plugin = firstOfType(map, "SettingsUnitsInfo");
  if (!plugin) {
    if (!newScene) {
      // An appended file without units is taken to be in the scene's own, so its content is not
      // rescaled.
      units.unitScale = 1.0f;
      return units;
    }
    // A file that gives no units gets the defaults of the camera block,
    // the options and the light units, not the last scene's.
    if (camera) camera->metersPerUnit = kDefaultMetersPerUnit;
    if (rendererOptions) rendererOptions->metresPerSceneUnit = kDefaultMetersPerUnit;
    photometricScale = 1.0f;
    return units;
  }
  float fileScale = paramFloat(plugin, "meters_scale");
  // The camera and the appended geometry divide by it.
  if (!(fileScale > 0.0f) || !std::isfinite(fileScale)) {
    logWarning(&logHandler, "SettingsUnitsInfo: Unit scale %g is not usable, using %g meters per unit.",
               double(fileScale), double(cameraScale));
    // With the camera's own scale, the ratio returned for an appended file comes out as exactly 1.
    fileScale = cameraScale;
  }
  if (newScene) {
    photometricScale = paramFloat(plugin, "photometric_scale");
    rgbColorSpace = paramInt(plugin, "rgb_color_space");
  }
  // A frames_scale away from zero is the rate itself; otherwise seconds_scale is the length of one
  // frame, so 0.04 gives 25. When neither is usable the default stays. A negative frames_scale is
  // still picked here and then refused by the check below.
  const float s = paramFloat(plugin, "seconds_scale");
  const float f = paramFloat(plugin, "frames_scale");
  float rate = kDefaultFrameRate;
  if (std::fabs(f) >= 1e-6f)
    rate = f;
  else if (s > 1e-6f)
    rate = 1.0f / s;
  // Every frame division of the load divides by this rate.
  if (!(rate > 0.0f) || !std::isfinite(rate)) {
    logWarning(&logHandler, "SettingsUnitsInfo: Frame rate %g is not usable, using %g frames per second.",
               double(rate), double(kDefaultFrameRate));
    rate = kDefaultFrameRate;
  }
  units.frameRate = rate;
  units.upDirection = getParamVector(plugin, getParamIndex(plugin, "scene_upDir"));

  if (!newScene) {
    // A file in metres (1.0) appended to a scene in centimetres (0.01) gives 100, the factor that
    // brings its lengths to scene units.
    units.unitScale = fileScale / cameraScale;
    return units;
  }
  units.unitScale = 1.0f;
  if (camera) {
    camera->changed = 1;
    // upAxis knows two directions, 1 for Z and 0 for Y. Any other direction falls back to Z here,
    // while the returned upDirection keeps the file's vector.
    if (isSameDirection(units.upDirection, ZUtils::Vector(0, 0, 1))) {
      camera->upAxis = 1;
    } else if (isSameDirection(units.upDirection, ZUtils::Vector(0, 1, 0))) {
      camera->upAxis = 0;
    } else {
      camera->upAxis = 1;
      logWarning(&logHandler, "SettingsUnitsInfo: Unrecognized scene up direction, using Z axis !");
    }
  }
  setUnitScale(fileScale);
  // Set for a main scene only: readOutputSettings turns seconds back into frames with this rate,
  // and an appended file without units takes it as its own.
  fileFrameRate = rate;
  animation.fps = rate;
  return units;
}

// Keeps the copies of the scale held by the camera, the material manager, the options and the
// scene in step; an owner that does not exist is skipped. The value is not checked here, so the
// caller must pass a positive, finite one, as readUnitsInfo does.
void Scene::setUnitScale(float metersPerUnit) {
  if (CameraParams* camera = currentCameraParams()) camera->metersPerUnit = metersPerUnit;
  if (materialManager) materialManager->setSceneUnitsScale(sceneId, metersPerUnit);
  // Light power units and every option length in metres read the scale here.
  if (rendererOptions) rendererOptions->metresPerSceneUnit = metersPerUnit;
  unitScale = metersPerUnit;
}

// Asks up to three sources and stops at the first one present: an explicit coordinate_system, then
// the handedness of the render view's transform, then the host's name. A file with none of them
// needs no conversion.
bool Scene::needsUpAxisConversion(const ZorvPluginMap& map, LoadTempData&) {
  ZUtils::ZorvPlugin* units = firstOfType(map, "SettingsUnitsInfo");
  if (hasParam(units, "coordinate_system")) return paramInt(units, "coordinate_system") == 1;
  if (ZUtils::ZorvPlugin* view = firstOfType(map, "RenderView")) {
    const ZUtils::Transform t = getParamTransform(view, getParamIndex(view, "transform"));
    const ZUtils::Vector& a = t.m.c[0];
    const ZUtils::Vector& b = t.m.c[1];
    const ZUtils::Vector& c = t.m.c[2];
    // The cross product of the first two axes, dotted with the third, is the determinant. The
    // identity gives 1; with the third axis turned to (0, 0, -1) it gives -1, a mirrored basis,
    // and the answer is true. A flat matrix gives 0 and counts as not mirrored.
    const double cx = double(a.y) * b.z - double(a.z) * b.y;
    const double cy = double(a.z) * b.x - double(a.x) * b.z;
    const double cz = double(a.x) * b.y - double(a.y) * b.x;
    return double(c.x) * cx + double(c.y) * cy + double(c.z) * cz < 0.0;
  }
  if (ZUtils::ZorvPlugin* engine = firstOfType(map, "InfoRenderEngine"))
    return strcasecmp(paramString(engine, "host"), "Cinema 4D") == 0;
  return false;
}

// Returns the host id for any file, but stores host and version details only for a new main scene.
// 0 means that there is no engine plug-in or that its host is unknown.
int32_t Scene::readHostInfo(const ZorvPluginMap& map, LoadTempData& load) {
  const bool newScene = load.partsMask == -1;
  // Cleared before the plug-in is looked up, so a new file without one does not keep the last
  // scene's host.
  if (newScene) loadStatistics.hostApplication = 0;
  ZUtils::ZorvPlugin* engine = firstOfType(map, "InfoRenderEngine");
  if (!engine) return 0;
  const int32_t host = hostIdOf(paramString(engine, "host"));
  if (!newScene) return host;
  loadStatistics.hostApplication = host;
  RenderEngineInfo& info = renderEngine;
  // Versions are parsed into a local first, so text without exactly three parts leaves the stored
  // version as it was. Build, host name and host version likewise change only for non-empty text.
  int32_t version[3];
  if (splitVersion(paramString(engine, "exporter_version"), version)) std::copy_n(version, 3, info.exporterVersion);
  if (splitVersion(paramString(engine, "version"), version)) std::copy_n(version, 3, info.rendererVersion);
  if (const char* build = paramString(engine, "build"); build[0]) info.build = std::atoi(build);
  if (const char* name = paramString(engine, "host"); name[0]) copyBounded(info.hostName, sizeof info.hostName, name);
  if (const char* version = paramString(engine, "host_version"); version[0])
    copyBounded(info.hostVersion, sizeof info.hostVersion, version);
  // The comparison is case-sensitive, and any other text, the empty string included, sets 1.
  info.engineNotCPU = std::strcmp(paramString(engine, "engine_type"), "cpu") == 0 ? 0 : 1;
  return host;
}

// Gives 0 when the file has no engine plug-in or its version does not have three parts.
int32_t Scene::readRendererMajorVersion(const ZorvPluginMap& map) {
  int32_t version[3] = {0, 0, 0};
  if (ZUtils::ZorvPlugin* engine = firstOfType(map, "InfoRenderEngine"))
    splitVersion(paramString(engine, "version"), version);
  return version[0];
}

// Mode 1 is resolved first: equal up vectors need no rotation, otherwise a file whose up vector
// has z above 0.5 gets mode 2 and any other gets mode 3. Callers can also ask for 2 or 3 directly,
// and then the up vectors are not looked at.
ZUtils::Matrix Scene::makeUpAxisConversion(int32_t mode, const ZUtils::Vector& targetUp, const ZUtils::Vector& fileUp,
                                           bool mirror) {
  ZUtils::Matrix m;
  if (mode == 1) {
    if (fileUp.x == targetUp.x && fileUp.y == targetUp.y && fileUp.z == targetUp.z)
      mode = 0;
    else
      mode = fileUp.z > 0.5f ? 2 : 3;
  }
  if (mode == 2 || mode == 3) {
    // A quarter turn about X, in opposite directions for the two modes. For mode 2 the vectors are
    // close to (1, 0, 0), (0, 0, -1) and (0, 1, 0); the cosine is tiny but not exactly 0, because
    // the angle is a rounded float.
    const float angle = mode == 2 ? 1.5707964f : -1.5707964f;
    volatile float runtimeAngle = angle;  // evaluated at run time, as the stored files were
    const float c = std::cos(runtimeAngle), s = std::sin(runtimeAngle);
    m = ZUtils::Matrix(ZUtils::Vector(1, 0, 0), ZUtils::Vector(0, c, -s), ZUtils::Vector(0, s, c));
  }
  if (mirror) {
    // `mode` is the resolved one here, no longer 1. Mode 2 flips the z of each column, while the
    // others, including a mode that became 0, flip the third column as a whole.
    if (mode == 2) {
      for (ZUtils::Vector& column : m.c) column.z = -column.z;
    } else {
      m.c[2] = ZUtils::Vector(-m.c[2].x, -m.c[2].y, -m.c[2].z);
    }
  }
  return m;
}

// Fills `out` and merges the file's range into the scene's: a new main scene replaces range, rate
// and current time, an appended file can only widen the range. `start` and `end` are frame numbers
// up to their division by unitsFrameRate and seconds after it.
void Scene::readOutputSettings(const ZorvPluginMap& map, AnimationSettings& out, bool takeRange,
                               float unitsFrameRate, bool newScene) {
  logDebug(&logHandler, "Loading SettingsOutput");
  ZUtils::ZorvPlugin* output = firstOfType(map, "SettingsOutput");
  if (!output) {
    out.animated = 0;
    if (newScene) {
      outputFrameRate = kDefaultFrameRate;
      animationRangeStart = animationRangeEnd = 0.0;
      sceneAnimated = false;
      currentTime = 0.0;
    }
    return;
  }
  // The negated test also replaces a NaN; the rate is a divisor below.
  if (!(unitsFrameRate > 0.0f)) unitsFrameRate = kDefaultFrameRate;
  float fps = paramFloat(output, "frames_per_second");
  if (!(fps > 0.0f) || !std::isfinite(fps)) {
    logWarning(&logHandler, "SettingsOutput: frames_per_second %g is not usable, using the scene's %g.",
               double(fps), double(unitsFrameRate));
    fps = unitsFrameRate;
  }
  const bool hasStart = hasParam(output, "anim_start");
  const bool hasEnd = hasParam(output, "anim_end");
  // With only an end given the range starts at 0; with only a start it is that single frame.
  double start = hasStart ? output->getParameter("anim_start")->getFloat(0, 0.0) : 0.0;
  double end = hasEnd ? output->getParameter("anim_end")->getFloat(0, 0.0) : start;

  double frameTotal = 0.0;
  if (ZUtils::ZorvPluginParameter* frames = output->getParameter("frames")) {
    // -1: one frame number rather than a list.
    const int n = frames->getCount(0.0);
    const bool takeFromList = !hasStart && !hasEnd;
    if (n != 0 && takeFromList) {
      // Inverted bounds, so that the first list entry sets both ends.
      start = FLT_MAX;
      end = -FLT_MAX;
    }
    for (int i = 0; i < (n < 0 ? 1 : n); ++i) {
      const int element = n < 0 ? 0 : i;
      double a = 0.0, b = 0.0;
      if (n >= 0 && frames->getType(element, 0.0) == 12 && frames->enterList(element, 0.0)) {
        a = frames->getFloat(0, 0.0);
        b = frames->getFloat(1, 0.0);
        frames->leaveList();
      } else {
        a = b = frames->getFloat(element, 0.0);
      }
      // Both ends count: a sub-list of 10 and 20 adds 11 frames, a single number adds 1. This
      // total is kept even when anim_start or anim_end decides the range.
      frameTotal += b - a + 1.0;
      if (takeFromList) {
        start = std::min(start, a);
        end = std::max(end, b);
      }
    }
  }

  // Without a "frames" list the range itself names the frames rendered.
  if (!output->getParameter("frames") && (hasStart || hasEnd) && end >= start) frameTotal = end - start + 1.0;

  out.frameDuration = 1.0 / double(fps);
  // For example, 30 output frames per second over 24 in the file's units give 1.25.
  out.speedRatio = double(fps) / double(unitsFrameRate);
  // The range counts frames of the file's time unit, as the keys do
  // (loadAnimation); the scene keeps seconds.
  start = start / unitsFrameRate;
  end = end / unitsFrameRate;
  if (newScene) outputFrameRate = fps;
  if (newScene) {
    animationRangeStart = start;
    animationRangeEnd = end;
  } else if (!(mainAsset && mainAsset->liveLink)) {
    // The range only grows here, and it stays as it is while the main asset is live-linked.
    animationRangeStart = std::min(animationRangeStart, start);
    animationRangeEnd = std::max(animationRangeEnd, end);
  }
  if (takeRange) {
    out.timeOverride = 1;
    out.speed = 1.0f;
    out.type = 0;
    out.offset = 0;
    // Back to whole frames at the scene's rate, rounded to the nearest. A range of 0 to 4 seconds
    // at 25 gives start 0 and length 101, as both ends are included.
    const double rate = fileFrameRate;
    out.start = int32_t(std::floor(start * rate + 0.5));
    out.length = int32_t(std::floor(end * rate + 0.5)) - out.start + 1;
  }
  out.animated = frameTotal > 1.0 ? 1 : 0;
  if (newScene) {
    sceneAnimated = out.animated != 0;
    currentTime = animationRangeStart;
  } else {
    // An appended still does not switch off the animation the scene already has.
    sceneAnimated = sceneAnimated || out.animated;
  }
}

}  // namespace zvdx
