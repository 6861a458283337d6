// The reader's camera, camera slot, camera group and option sections.
#include <QByteArray>
#include <QColor>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/project/additional_options.h"
#include "app/project/camera_config.h"
#include "app/project/camera_groups_list.h"
#include "app/project/camera_timeline_application.h"
#include "app/project/config_load_impl.h"
#include "app/project/json_members.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"

using zvdx::JsonValue;

namespace {

// The renderer options' flag of the environment texture's settings.
constexpr uint32_t kEnvironmentTexture = 1;

// Calls set only when the member is there and reads as a float, so a missing one leaves the target
// as it was. Without that test v would be used uninitialized. It serves targets that are reached
// through a setter and cannot be handed to readJsonFloat by reference.
template <class Setter>
void readFloatInto(const JsonValue& object, const char* name, Setter set) {
  float v;
  if (readJsonFloat(object, name, v)) set(v);
}

// The integer form of readFloatInto, with the same rule for missing members. Callers whose target
// is a flag turn the number into a bool themselves, so any value but 0 counts as on.
template <class Setter>
void readIntInto(const JsonValue& object, const char* name, Setter set) {
  int v;
  if (readJsonInt(object, name, v)) set(v);
}

// Gives a pointer into the object itself, not a copy, so it holds only while the object is alive
// and unchanged. The type check comes first because RapidJSON's FindMember may only be called on
// an object; null thus covers both a wrong type and a missing name.
const JsonValue* member(const JsonValue& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto m = object.FindMember(name);
  return m == object.MemberEnd() ? nullptr : &m->value;
}

// The slot's depth-of-field values from a "dof" object, each when present.
void readDof(const JsonValue& dof, CameraSettings& s) {
  readIntInto(dof, "enable", [&](int v) { s.dof = v; });
  readIntInto(dof, "aperture_override", [&](int v) { s.apertureSizeOverride = v; });
  readJsonFloat(dof, "aperture_size_mm", s.apertureSizeMM);
  readJsonFloat(dof, "focus_dist", s.focusDistance);
  readJsonFloat(dof, "center_bias", s.dofCenterBias);
  readIntInto(dof, "sides_on", [&](int v) { s.dofPolygonal = v; });
  readJsonInt(dof, "num_sides", s.dofNumSides);
  readJsonFloat(dof, "sides_rotation_deg", s.dofRotation);
  readJsonFloat(dof, "aniso", s.dofAniso);
}

// A name the list does not hold is passed over silently, so callers need not know whether the
// option exists.
void setOption(zvdx::PropertyList& list, const char* name, const zvdx::Variant& value) {
  if (zvdx::Property* p = list.find(name)) p->setValue(value);
}

// A section that is missing or not an object leaves the whole list at its present values. A null
// filter reads without one.
void readProperties(zvdx::PropertyList& list, const JsonValue& object,
                    const zvdx::PropertyList::LoadFilter* filter = nullptr) {
  if (object.IsObject()) list.readJSON(object, filter);
}

}  // namespace

// Every property that carries the flag is refused, whatever happens further down; the rest of the
// method only decides whether its name goes into refused. That list is mutable because accept is
// const.
bool LoadFilterNoEnv::accept(const zvdx::Property& property) const {
  if (!zvdx::PropertyDesc::isRendererOptionFlagged(property, kEnvironmentTexture)) return true;
  // Status rows are the program's own, the members that tell an older file
  // hold their neutral values here, and a value equal to the current one
  // loses nothing.
  const zvdx::PropertyDesc& desc = *property.desc;
  // strcmp needs a real string, so a null name pointer becomes an empty one.
  const char* name = desc.name.ptr() ? desc.name.ptr() : "";
  for (const char* marker : {"env_use_texture", "env_intensity", "env_image_path"})
    if (std::strcmp(name, marker) == 0) return false;
  // Null when the options are not an object or lack this name; then there is nothing to report.
  const JsonValue* saved = member(m_options, name);
  zvdx::Variant value;
  // The order matters: saved is tested before it is dereferenced, and readJSON has to fill value
  // before it is compared with the current one. A saved value that does not convert is not
  // reported.
  if (!(desc.flags & zvdx::PropertyDesc::ReadOnly) && saved && desc.readJSON(value, *saved) &&
      !(value == property.value))
    refused.emplace_back(name);
  return false;
}

// Without a "camera" object nothing changes, the transform and roll of the caller included. With
// one, each member found goes through its own setter and the others keep their values; clipping is
// the exception.
void ConfigLoadImpl::loadCamera(SceneProps& p, float cameraTransform[12], float& roll) {
  const JsonValue camera = getJsonMember(document(), "camera");
  if (!camera.IsObject()) return;
  if (const JsonValue* dof = member(camera, "dof")) {
    readIntInto(*dof, "enable", [&](int v) { p.setCamDof(v != 0); });
    readIntInto(*dof, "aperture_override", [&](int v) { p.setCamApertureSizeOverride(v != 0); });
    readFloatInto(*dof, "aperture_size_mm", [&](float v) { p.setCamApertureSizeMM(v); });
    readFloatInto(*dof, "focus_dist", [&](float v) { p.setCamFocusDistance(v); });
    readFloatInto(*dof, "center_bias", [&](float v) { p.setCamDofCenterBias(v); });
    readIntInto(*dof, "sides_on", [&](int v) { p.setCamDofPolygonal(v != 0); });
    readIntInto(*dof, "num_sides", [&](int v) { p.setCamDofNumSides(v); });
    readFloatInto(*dof, "sides_rotation_deg", [&](float v) { p.setCamDofRotation(v); });
    readFloatInto(*dof, "aniso", [&](float v) { p.setCamDofAniso(v); });
  }
  readIntInto(camera, "cam_type", [&](int v) { p.setCamType(v); });
  readIntInto(camera, "use_fov", [&](int v) { p.setCamUseFov(v != 0); });
  readFloatInto(camera, "hfov_deg", [&](float v) { p.setCamFov(v); });
  readFloatInto(camera, "ortho_width", [&](float v) { p.setCamOrthoWidth(v); });
  readFloatInto(camera, "film_gate", [&](float v) { p.setCamFilmGateMM(v); });
  readFloatInto(camera, "focal_length", [&](float v) { p.setCamFocalLengthMM(v); });
  readFloatInto(camera, "zoom_factor", [&](float v) { p.setCamZoomFactor(v); });
  // Also read from "dof" above. Coming later, this one wins: with 2 in "dof" and 5 here, the
  // setter runs with 2 and then with 5.
  readFloatInto(camera, "focus_dist", [&](float v) { p.setCamFocusDistance(v); });
  readFloatInto(camera, "f_number", [&](float v) { p.setCamFNumber(v); });
  readFloatInto(camera, "ISO", [&](float v) { p.setCamISO(v); });
  readFloatInto(camera, "shutter_speed", [&](float v) { p.setCamShutterSpeed(v); });
  readIntInto(camera, "vert_tilt_correction", [&](int v) { p.setCamVertTiltCorrection(v != 0); });
  readFloatInto(camera, "vert_tilt", [&](float v) { p.setCamVertTilt(v); });
  readFloatInto(camera, "hor_tilt", [&](float v) { p.setCamHorTilt(v); });
  readFloatInto(camera, "vert_shift", [&](float v) { p.setCamVertShift(v); });
  readFloatInto(camera, "hor_shift", [&](float v) { p.setCamHorShift(v); });
  readIntInto(camera, "exposure_mode", [&](int v) { p.setCamExposureMode(v); });
  readFloatInto(camera, "exposure_value", [&](float v) { p.setCamExposureValue(v); });
  QColor balance;
  if (readJsonColor(camera, "white_balance", balance)) p.setCamWhiteBalance(balance);
  readJsonTransform(camera, "transform", cameraTransform);
  readJsonFloat(camera, "roll_angle", roll);
  // Starts at 0 and is set in any case, so a camera block without "clip_enabled" switches clipping
  // off instead of keeping the earlier state. The near and far distances do keep theirs.
  int clip = 0;
  readJsonInt(camera, "clip_enabled", clip);
  p.setCamClipEnabled(clip != 0);
  readFloatInto(camera, "clip_near", [&](float v) { p.setCamClipNear(v); });
  readFloatInto(camera, "clip_far", [&](float v) { p.setCamClipFar(v); });
}

// Builds the slot in layers: the defaults, then one key made from them, then the slot's own
// members over both, and last the keyframes, if there are several. The new object is created under
// parent, and the result is never null.
CameraConfig* ConfigLoadImpl::readCameraConfig(JsonValue& slot, const CameraSettings& defaults,
                                               QObject* parent, float metersScale) {
  auto* camera = new CameraConfig(parent, -1);
  CameraSettings& s = camera->settings;
  s = defaults;
  CameraKey pose;
  // Four rows of three: the unit axes, then a zero offset. It stays in place when the slot has no
  // "transform".
  static constexpr float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::copy(std::begin(kIdentity), std::end(kIdentity), pose.transform);
  pose.focalLength = CameraSettings::focalLengthFromFov(s, metersScale);
  pose.orthoWidth = s.orthoWidth;
  camera->keys = {pose};
  // Refers into the keys vector, so it must not be used once the vector is resized for the
  // keyframes below.
  CameraKey& first = camera->keys.first();

  // Read ahead of the slot's own "focus_dist", which therefore overrides the one inside "dof".
  if (const JsonValue* dof = member(slot, "dof")) readDof(*dof, s);
  QByteArray name;
  readJsonString(slot, "name", name);
  camera->setObjectName(name.isEmpty() ? QStringLiteral("Camera") : QString::fromUtf8(name));

  readJsonInt(slot, "cam_type", camera->cameraType);
  readJsonInt(slot, "use_fov", s.useFov);
  // The width lives both in the settings and in the first key; both are set here so that they
  // agree.
  if (readJsonFloat(slot, "ortho_width", s.orthoWidth)) first.orthoWidth = s.orthoWidth;
  readJsonFloat(slot, "film_gate", s.filmGateMM);
  if (readJsonFloat(slot, "hfov_deg", s.fov))
    first.focalLength = s.focalLengthForFovDegrees(s.fov, metersScale);
  // Comes after "hfov_deg" on purpose: when a slot has both, the key's focal length is first
  // derived from the angle and then replaced by this saved one, while s.fov keeps the angle. The
  // derivation is called on s, which by then holds the slot's own "film_gate".
  if (readJsonFloat(slot, "focal_length", s.focalLengthMM)) first.focalLength = s.focalLengthMM;
  readJsonFloat(slot, "zoom_factor", s.zoomFactor);
  readJsonFloat(slot, "focus_dist", s.focusDistance);
  readJsonFloat(slot, "f_number", s.fNumber);
  readJsonFloat(slot, "ISO", s.iso);
  readJsonFloat(slot, "shutter_speed", s.shutterSpeed);
  readJsonInt(slot, "vert_tilt_correction", s.verticalTiltCorrection);
  readJsonFloat(slot, "vert_tilt", s.verticalTilt);
  readJsonFloat(slot, "hor_tilt", s.horizontalTilt);
  readJsonFloat(slot, "vert_shift", s.verticalShift);
  readJsonFloat(slot, "hor_shift", s.horizontalShift);
  readJsonInt(slot, "exposure_mode", s.exposureMode);
  readJsonFloat(slot, "exposure_value", s.exposureValue);
  QColor balance;
  if (readJsonColor(slot, "white_balance", balance)) {
    // QColor's F getters give 0 to 1, so a red of 255 is stored as 1.0.
    s.whiteBalance[0] = float(balance.redF());
    s.whiteBalance[1] = float(balance.greenF());
    s.whiteBalance[2] = float(balance.blueF());
  }
  readJsonTransform(slot, "transform", first.transform);
  readJsonFloat(slot, "roll_angle", first.rollAngle);
  // Clears whatever came with the defaults: a slot that does not mention clipping is unclipped, as
  // in loadCamera.
  s.clipEnabled = 0;
  readJsonInt(slot, "clip_enabled", s.clipEnabled);
  readJsonFloat(slot, "clip_near", s.clipNear);
  readJsonFloat(slot, "clip_far", s.clipFar);
  readJsonInt(slot, "cam_scene_state", camera->sceneStateIndex);
  QByteArray thumbnail;
  // The text is a PNG in Base64. When it is missing or empty, setThumbnail is not called at all.
  if (readJsonString(slot, "thumbnail", thumbnail) && !thumbnail.isEmpty()) {
    QPixmap pixmap;
    pixmap.loadFromData(QByteArray::fromBase64(thumbnail), "PNG");
    camera->setThumbnail(pixmap);
  }
  readJsonInt(slot, "resolution_x", camera->renderWidth);
  readJsonInt(slot, "resolution_y", camera->renderHeight);
  readJsonInt(slot, "cam_group_idx", camera->groupIndex);

  const JsonValue* keyframes = member(slot, "keyframes");
  // An array with a single entry is ignored, since the key built from the slot's members already
  // stands for it. With three entries the slot ends up with three keys.
  if (keyframes && keyframes->IsArray() && keyframes->Size() > 1) {
    const int count = int(keyframes->Size());
    // Copied out before the resize, which may move the keys and leave first dangling.
    const float slotRoll = first.rollAngle;
    camera->keys.resize(count);
    // Key 0 keeps the pose built above as the fallback for what its entry leaves out; the later
    // keys fall back to the defaults of CameraKey, not to key 0.
    for (int i = 1; i < count; ++i) camera->keys[i] = CameraKey{};
    for (int i = 0; i < count; ++i) {
      const JsonValue& e = (*keyframes)[rapidjson::SizeType(i)];
      CameraKey& key = camera->keys[i];
      // Older files keep one roll for the slot.
      key.rollAngle = slotRoll;
      readJsonFloat(e, "roll_angle", key.rollAngle);
      readJsonFloat(e, "time", key.time);
      float fov;
      // The angle is looked at only when the entry has no "focal_length". With neither, the key
      // keeps the value it started with.
      if (!readJsonFloat(e, "focal_length", key.focalLength) && readJsonFloat(e, "hfov", fov))
        key.focalLength = s.focalLengthForFovDegrees(fov, metersScale);
      readJsonFloat(e, "ortho_width", key.orthoWidth);
      readJsonTransform(e, "tm", key.transform);
    }
  }
  return camera;
}

// The defaults are taken from p as it is now, so loadCamera has to run on it first if slots are to
// inherit the file's view camera. New slots are appended; those already in the vector stay.
void ConfigLoadImpl::loadCameras(QVector<CameraConfig*>& cameraSlots, SceneProps& p) {
  // The view camera's block fills what a slot leaves out.
  const float metersScale = float(p.renderMetersScale());
  // Turns millimetres into scene units. With a scale of 1 a 36 mm gate becomes 0.036 units; with
  // 0.01 the factor is 0.1 and the same gate becomes 3.6.
  const float toSceneUnits = 0.001f / metersScale;
  CameraSettings d;
  d.fov = float(p.camFov());
  d.orthoWidth = float(p.camOrthoWidth());
  d.useFov = p.camUseFov() ? 1 : 0;
  d.filmGateMM = float(p.camFilmGateMM());
  d.filmGate = d.filmGateMM * toSceneUnits;
  d.focalLengthMM = float(p.camFocalLengthMM());
  d.focalLength = d.focalLengthMM * toSceneUnits;
  d.zoomFactor = float(p.camZoomFactor());
  d.verticalTiltCorrection = p.camVertTiltCorrection() ? 1 : 0;
  d.verticalTilt = float(p.camVertTilt());
  d.horizontalTilt = float(p.camHorTilt());
  d.horizontalShift = float(p.camHorShift());
  d.verticalShift = float(p.camVertShift());
  d.dof = p.camDof() ? 1 : 0;
  d.apertureSizeOverride = p.camApertureSizeOverride() ? 1 : 0;
  d.apertureSizeMM = float(p.camApertureSizeMM());
  d.dofCenterBias = float(p.camDofCenterBias());
  d.dofPolygonal = p.camDofPolygonal() ? 1 : 0;
  d.dofNumSides = p.camDofNumSides();
  d.dofRotation = float(p.camDofRotation());
  d.dofAniso = float(p.camDofAniso());
  d.focusDistance = float(p.camFocusDistance());
  d.fNumber = float(p.camFNumber());
  d.iso = float(p.camISO());
  d.shutterSpeed = float(p.camShutterSpeed());
  d.exposureMode = p.camExposureMode();
  d.exposureValue = float(p.camExposureValue());
  const QColor balance = p.camWhiteBalance();
  d.whiteBalance[0] = float(balance.redF());
  d.whiteBalance[1] = float(balance.greenF());
  d.whiteBalance[2] = float(balance.blueF());
  // The writer always writes both; a slot without them sees what the view sees.
  d.clipNear = float(p.camClipNear());
  d.clipFar = float(p.camClipFar());

  QObject* parent = p.parent();
  // Takes the value by copy or move because readCameraConfig wants a non-const one. Whatever is
  // not an object is skipped without leaving a gap: a file with only slots 0 and 5 fills two
  // neighbouring places.
  auto take = [&](JsonValue value) {
    if (value.IsObject()) cameraSlots.append(readCameraConfig(value, d, parent, metersScale));
  };
  // The numbered members come first, so in a file that has both forms they precede the entries of
  // "cameras".
  for (int i = 0; i < 12; ++i) {
    // The longest name, "camera_slot11", needs 14 bytes with its terminator.
    char name[16];
    std::snprintf(name, sizeof name, "camera_slot%d", i);
    take(getJsonMember(document(), name));
  }
  JsonValue list = getJsonMember(document(), "cameras");
  if (!list.IsArray()) return;
  // Moving leaves each element of list null, so list is not to be read after this loop.
  for (JsonValue& element : list.GetArray()) take(std::move(element));
}

void ConfigLoadImpl::loadCameraGroups(CameraTimelineApplication& app) {
  CameraGroupsPanel& panel = app.cameraGroupsList();
  JsonValue list = getJsonMember(document(), "camera_groups");
  QVector<CameraGroupInfo> records;
  // GetArray requires an array. An empty one stands in for a missing section, so the loop is
  // skipped but the index check at the end still runs.
  if (!list.IsArray()) list.SetArray();
  for (const JsonValue& e : list.GetArray()) {
    CameraGroupInfo r;
    QByteArray name;
    // The chain stops at the first member that fails, and the record is then dropped whole rather
    // than restored with gaps.
    bool complete = readJsonString(e, "camera_group_name", name) &&
                    readJsonBool(e, "camera_group_visible", r.visible) &&
                    readJsonInt(e, "camera_group_ss_idx", r.sceneStateIndex);
    // A record without "camera_group_index" must give "camera_group_first_idx" instead. The -2
    // marks it as one located by its first camera, not by a group index.
    if (!readJsonInt(e, "camera_group_index", r.groupIndex)) {
      complete = complete && readJsonInt(e, "camera_group_first_idx", r.firstIndex);
      r.groupIndex = -2;
    }
    if (!complete || !readJsonInt(e, "camera_group_count", r.cameraCount)) continue;
    r.name = QString::fromUtf8(name);
    records.append(r);
  }
  // With no usable record restoreGroups is not called, so an empty list never reaches it.
  if (!records.isEmpty()) panel.restoreGroups(records);
  // Cameras that name a group the file lacks.
  panel.validateGroupIndices();
}

// The order of the sections decides which value stays when a name occurs twice, since each read
// overwrites the one before. The result holds the environment options that were refused, and is
// empty for a file read without the filter.
std::vector<std::string> ConfigLoadImpl::loadOptions(zvdx::PropertyList& rendererOptions,
                                                     zvdx::PropertyList& postProcessOptions) {
  const JsonValue options = getJsonMember(document(), "options");
  // A null value to bind to when the section is missing, so additional is a valid reference for
  // every read below.
  static const JsonValue kNone;
  const JsonValue* found = member(document(), "additional_options");
  const JsonValue& additional = found ? *found : kNone;

  // Older files keep the environment in the options.
  int envUseTexture = 1;
  // Together with the flag of 1 and the empty path, this is the neutral state. Members that are
  // missing leave it so.
  float envIntensity = 1.0f;
  ZUtils::CharString envImagePath;
  readJsonInt(options, "env_use_texture", envUseTexture);
  readJsonFloat(options, "env_intensity", envIntensity);
  if (!readJsonString(options, "env_image_path", envImagePath))
    readJsonString(additional, "env_image_path", envImagePath);
  // One value off neutral is enough: an intensity of 0.5 alone makes the file an older one, and
  // its environment options are then read without the filter.
  const bool older = envUseTexture != 1 || !envImagePath.isEmpty() || envIntensity != 1.0f;
  std::vector<std::string> ignored;
  if (older) {
    // Reset before the read; otherwise a path already in the list would survive when the options
    // have none.
    setOption(rendererOptions, "env_image_path", zvdx::Variant(ZUtils::CharString("")));
    readProperties(rendererOptions, options);
  } else {
    const LoadFilterNoEnv noEnvironment(options);
    readProperties(rendererOptions, options, &noEnvironment);
    ignored = noEnvironment.refused;
  }
  if (options.IsObject() && version() <= 3) {
    // Looked up after the options were read, so it holds the file's value if there was one. A type
    // other than Float or Double counts as 0.0, which cannot match the 20 below.
    zvdx::Property* p = rendererOptions.find("max_sec_intensity");
    const double value = !p                                       ? 0.0
                         : p->value.type == zvdx::Variant::Float  ? double(p->value.floatValue())
                         : p->value.type == zvdx::Variant::Double ? p->value.doubleValue()
                                                                  : 0.0;
    // In files up to version 3 a value of 20 gives way to the present default, while 19.5 is kept.
    // The small tolerance absorbs rounding from float to double.
    if (p && std::fabs(value - 20.0) < 0.000001) p->setValue(p->desc->defaultValue);
  }
  readProperties(postProcessOptions, getJsonMember(document(), "post_process"));

  int noisePattern;
  if (readJsonInt(additional, "animated_noise_pattern", noisePattern))
    setOption(rendererOptions, "animated_noise_pattern", zvdx::Variant(noisePattern != 0));
  ZUtils::CharString text;
  // Runs after the options, so for an older file this path replaces the one found there. Otherwise
  // it is left alone, like the rest of the environment.
  if (older && readJsonString(additional, "env_image_path", text))
    setOption(rendererOptions, "env_image_path", zvdx::Variant(text));
  if (readJsonString(additional, "bg_image_path", text))
    setOption(rendererOptions, "bg_image_path", zvdx::Variant(text));
  if (readJsonString(additional, "lut_path", text))
    setOption(postProcessOptions, "lut_path", zvdx::Variant(text));

  // These two sections share the list with "post_process" and are read later, so they win for a
  // name that occurs in both.
  readProperties(postProcessOptions, getJsonMember(document(), "image_options"));
  readProperties(postProcessOptions, getJsonMember(document(), "denoiser"));
  return ignored;
}

// Members that are missing leave the record and the properties untouched, so the caller's values
// act as the defaults.
void ConfigLoadImpl::loadAdditionalOptions(SceneProps& sceneProps, AppProps& appProps,
                                           AdditionalOptions& record) {
  const JsonValue* found = member(document(), "additional_options");
  if (!found) return;
  const JsonValue& a = *found;
  readFloatInto(a, "anim_current_time", [&](float v) { record.currentTime = v; });
  readFloatInto(a, "anim_mult_playback_speed", [&](float v) { record.playbackSpeed = v; });
  readJsonBool(a, "anim_ed_shot_mode", record.shotMode);
  readJsonBool(a, "anim_ed_auto_transition", record.autoTransition);
  readJsonInt(a, "anim_ed_time_display", record.timeDisplay);
  readJsonInt(a, "anim_ed_snap_frames", record.snapFrames);
  bool autoUpdate;
  if (readJsonBool(a, "anim_auto_update_objects", autoUpdate))
    sceneProps.setAutoUpdateDynamicObjects(autoUpdate);
  readFloatInto(a, "move_speed", [&](float v) { sceneProps.setCamMoveSpeed(v); });
  readIntInto(a, "enable_collisions", [&](int v) { sceneProps.setCamCollisionsUI(v != 0); });
  readFloatInto(a, "avatar_height", [&](float v) { sceneProps.setCamAvatarHeight(v); });
  readFloatInto(a, "step_ratio", [&](float v) { sceneProps.setCamStepHeightRatio(v); });
  // An unchanged count does not reach the setter.
  readIntInto(a, "num_test_aa_samples", [&](int v) {
    if (v != appProps.numTestAASamples()) appProps.setNumTestAASamples(v);
  });
  readFloatInto(a, "sequence_fps_default", [&](float v) { record.sequenceFpsDefault = v; });
}
