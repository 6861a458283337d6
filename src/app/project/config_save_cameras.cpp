// The writer's camera, camera slot, camera group, option and timeline
// sections.
#include <QBuffer>
#include <QColor>
#include <QPixmap>

#include <algorithm>

#include "app/project/additional_options.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/project/camera_groups_list.h"
#include "app/project/config_save_impl.h"
#include "app/project/scene_changes.h"
#include "app/project/timeline_file_names.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "utils/core/transform.h"
#include "zvdx/options/property_list.h"

using zvdx::JsonValue;

namespace {

// Builds JSON values from the scene's camera, the camera slots and groups, the options and the
// timeline, and hands them to sections of the document being written. Each method fills local
// objects through a JsonWorkingObject, which pairs a value with the document's allocator, and
// moves them into their section at the end, after which the locals must not be used. The current
// camera and the slots share dofObject and addThumbnail, so both have the same form in the file.
// DofValues is filled by position from brace lists, so its field order has to match both callers.
struct DofValues {
  bool enable, apertureOverride;
  float apertureSizeMM, centerBias;
  bool sidesOn;
  int numSides;
  float rotation, aniso;
};

// Switches are written as the numbers 1 and 0, not as JSON booleans, as with the other camera
// switches. The object is returned by value and its strings and members live in the document's
// allocator, so it can be moved into any object of that document.
JsonValue dofObject(const DofValues& d, zvdx::JsonAllocator& allocator) {
  JsonValue dof(rapidjson::kObjectType);
  const JsonWorkingObject o{dof, allocator};
  addJsonInt(o, "enable", d.enable ? 1 : 0);
  addJsonInt(o, "aperture_override", d.apertureOverride ? 1 : 0);
  addJsonFloat(o, "aperture_size_mm", d.apertureSizeMM);
  addJsonFloat(o, "center_bias", d.centerBias);
  addJsonInt(o, "sides_on", d.sidesOn ? 1 : 0);
  addJsonInt(o, "num_sides", d.numSides);
  addJsonFloat(o, "sides_rotation_deg", d.rotation);
  addJsonFloat(o, "aniso", d.aniso);
  return dof;
}

// Standard base64 of a PNG of the pixmap; nothing for a null pixmap.
void addThumbnail(JsonWorkingObject object, const QPixmap& thumbnail) {
  if (thumbnail.isNull()) return;
  QByteArray png;
  QBuffer buffer(&png);
  // QPixmap::save needs an open, writable device. The bytes land in `png`, which has to outlive
  // the buffer and so is declared before it.
  buffer.open(QIODevice::WriteOnly);
  if (!thumbnail.save(&buffer, "PNG")) return;
  const QByteArray text = png.toBase64();
  // Given an allocator, the JSON value copies the text, which is needed because `text` is gone
  // when the function returns. A pixmap that could not be encoded has already returned above and
  // leaves no member at all.
  addJsonValue(object, "thumbnail",
               JsonValue(text.constData(), rapidjson::SizeType(text.size()), object.allocator));
}

// The casts are tried in order and the first that succeeds decides. The result is a string
// literal, so it stays valid for as long as the document does, and it is null when no cast
// succeeds.
const char* itemType(const Animation& item) {
  if (qobject_cast<const CameraAnimation*>(&item)) return "camera";
  if (qobject_cast<const CameraTransitionAnimation*>(&item)) return "transition";
  if (qobject_cast<const NullAnimation*>(&item)) return "pause";
  if (qobject_cast<const SceneAnimation*>(&item)) return "scene";
  if (qobject_cast<const SunAnimation*>(&item)) return "sun";
  return nullptr;
}

// [year, month, day, hour, minute, second] of a key's day, month, year,
// hour, minute, second.
JsonValue dateTime(const int32_t (&v)[6], zvdx::JsonAllocator& allocator) {
  // The first three fields are reversed and the time is kept: {21, 6, 2024, 12, 30, 0} is written
  // as [2024, 6, 21, 12, 30, 0].
  JsonValue a(rapidjson::kArrayType);
  for (int i : {2, 1, 0, 3, 4, 5}) a.PushBack(v[i], allocator);
  return a;
}

}  // namespace

void ConfigSaveImpl::addCamera(const SceneProps& p, const ZUtils::Transform& cameraTransform, float roll,
                               bool withoutDof, const QPixmap& thumbnail) {
  JsonValue camera(rapidjson::kObjectType);
  const JsonWorkingObject c{camera, allocator()};
  // When left out, the member is missing altogether rather than written as switched off. The float
  // casts are required, since a brace list does not accept a narrowing from double.
  if (!withoutDof)
    addJsonValue(c, "dof",
                 dofObject({p.camDof(), p.camApertureSizeOverride(), float(p.camApertureSizeMM()),
                            float(p.camDofCenterBias()), p.camDofPolygonal(), p.camDofNumSides(),
                            float(p.camDofRotation()), float(p.camDofAniso())},
                           allocator()));
  addJsonInt(c, "cam_type", p.camType());
  addJsonInt(c, "use_fov", p.camUseFov() ? 1 : 0);
  addJsonFloat(c, "hfov_deg", float(p.camFov()));
  // The view comes from the caller and not from the scene properties, with the roll next to it as
  // a separate number.
  addJsonTransform(c, "transform", cameraTransform);
  addJsonFloat(c, "roll_angle", roll);
  addJsonInt(c, "clip_enabled", p.camClipEnabled() ? 1 : 0);
  addJsonFloat(c, "clip_near", float(p.camClipNear()));
  addJsonFloat(c, "clip_far", float(p.camClipFar()));
  addJsonFloat(c, "ortho_width", float(p.camOrthoWidth()));
  addJsonFloat(c, "film_gate", float(p.camFilmGateMM()));
  addJsonFloat(c, "focal_length", float(p.camFocalLengthMM()));
  addJsonFloat(c, "zoom_factor", float(p.camZoomFactor()));
  addJsonFloat(c, "focus_dist", float(p.camFocusDistance()));
  addJsonFloat(c, "f_number", float(p.camFNumber()));
  addJsonFloat(c, "ISO", float(p.camISO()));
  addJsonFloat(c, "shutter_speed", float(p.camShutterSpeed()));
  addJsonInt(c, "vert_tilt_correction", p.camVertTiltCorrection() ? 1 : 0);
  addJsonFloat(c, "vert_tilt", float(p.camVertTilt()));
  addJsonFloat(c, "hor_tilt", float(p.camHorTilt()));
  addJsonFloat(c, "vert_shift", float(p.camVertShift()));
  addJsonFloat(c, "hor_shift", float(p.camHorShift()));
  addJsonInt(c, "exposure_mode", p.camExposureMode());
  addJsonFloat(c, "exposure_value", float(p.camExposureValue()));
  addJsonColor(c, "white_balance", p.camWhiteBalance());
  addThumbnail(c, thumbnail);
  // Must stay last: `c` refers to `camera`, and the move leaves that value null.
  addJsonValue(rootSection(kCameraSection), "camera", std::move(camera));
}

void ConfigSaveImpl::addCameras(const QVector<CameraConfig*>& cameraSlots) {
  JsonValue list(rapidjson::kArrayType);
  list.Reserve(rapidjson::SizeType(cameraSlots.size()), allocator());
  for (CameraConfig* slot : cameraSlots) {
    // The first key supplies the slot's transform and roll, and first() is not allowed on an empty
    // list. A skipped slot leaves no gap: of three slots with the middle one empty, the file gets
    // two elements, so positions in the array can differ from those in `cameraSlots`.
    if (slot->keys.isEmpty()) continue;
    const CameraSettings& s = slot->settings;
    // A reference into the slot itself, not a copy, because its width is changed further down.
    CameraKey& first = slot->keys.first();
    JsonValue object(rapidjson::kObjectType);
    const JsonWorkingObject o{object, allocator()};
    addJsonInt(o, "cam_type", slot->cameraType);
    addJsonInt(o, "use_fov", s.useFov != 0 ? 1 : 0);
    addJsonFloat(o, "hfov_deg", s.fov);
    addJsonTransform(o, "transform", transformFromFloats(first.transform));
    addJsonFloat(o, "roll_angle", first.rollAngle);
    addJsonInt(o, "clip_enabled", s.clipEnabled != 0 ? 1 : 0);
    addJsonFloat(o, "clip_near", s.clipNear);
    addJsonFloat(o, "clip_far", s.clipFar);
    addJsonString(o, "name", slot->objectName());
    addJsonFloat(o, "ortho_width", s.orthoWidth);
    // Changes the live slot while saving. The first key takes the width of the settings before the
    // keyframes are written, so "ortho_width" of the camera and that of its first keyframe agree
    // in the file.
    first.orthoWidth = s.orthoWidth;
    addJsonFloat(o, "film_gate", s.filmGateMM);
    addJsonFloat(o, "focal_length", s.focalLengthMM);
    addJsonFloat(o, "zoom_factor", s.zoomFactor);
    addJsonFloat(o, "focus_dist", s.focusDistance);
    addJsonFloat(o, "f_number", s.fNumber);
    addJsonFloat(o, "ISO", s.iso);
    addJsonFloat(o, "shutter_speed", s.shutterSpeed);
    addJsonInt(o, "vert_tilt_correction", s.verticalTiltCorrection != 0 ? 1 : 0);
    addJsonFloat(o, "vert_tilt", s.verticalTilt);
    addJsonFloat(o, "hor_tilt", s.horizontalTilt);
    addJsonFloat(o, "vert_shift", s.verticalShift);
    addJsonFloat(o, "hor_shift", s.horizontalShift);
    addJsonInt(o, "exposure_mode", s.exposureMode);
    addJsonFloat(o, "exposure_value", s.exposureValue);
    // QColor takes only channels within [0, 1].
    auto channel = [](float v) { return std::clamp(double(v), 0.0, 1.0); };
    addJsonColor(
        o, "white_balance",
        QColor::fromRgbF(channel(s.whiteBalance[0]), channel(s.whiteBalance[1]), channel(s.whiteBalance[2])));
    addJsonInt(o, "cam_scene_state", slot->sceneStateIndex);
    addJsonValue(o, "dof",
                 dofObject({s.dof != 0, s.apertureSizeOverride != 0, s.apertureSizeMM, s.dofCenterBias,
                            s.dofPolygonal != 0, s.dofNumSides, s.dofRotation, s.dofAniso},
                           allocator()));
    // Slots without a picture are written without the member, as for the current camera.
    addThumbnail(o, slot->thumbnail);
    addJsonInt(o, "resolution_x", slot->renderWidth);
    addJsonInt(o, "resolution_y", slot->renderHeight);
    addJsonInt(o, "cam_group_idx", slot->groupIndex);
    // A single key is already covered by the camera's own "transform" and "roll_angle", so a still
    // camera gets no "keyframes". With three keys all three are written, the first one again, as
    // only here does it have its time.
    if (slot->keys.size() >= 2) {
      JsonValue keys(rapidjson::kArrayType);
      keys.Reserve(rapidjson::SizeType(slot->keys.size()), allocator());
      for (const CameraKey& key : slot->keys) {
        JsonValue k(rapidjson::kObjectType);
        const JsonWorkingObject ko{k, allocator()};
        addJsonFloat(ko, "time", key.time);
        addJsonFloat(ko, "focal_length", key.focalLength);
        addJsonFloat(ko, "ortho_width", key.orthoWidth);
        addJsonTransform(ko, "tm", transformFromFloats(key.transform));
        addJsonFloat(ko, "roll_angle", key.rollAngle);
        // PushBack moves `k` into the array and leaves it null, which is why each key starts with
        // a new object.
        keys.PushBack(k, allocator());
      }
      addJsonValue(o, "keyframes", std::move(keys));
    }
    list.PushBack(object, allocator());
  }
  // Written even when no slot had a key, as an empty array, unlike the groups, which are left out
  // when there are none.
  addJsonValue(rootSection(kCamerasSection), "cameras", std::move(list));
}

void ConfigSaveImpl::addCameraGroups(const QVector<CameraGroupInfo>& groups) {
  if (groups.isEmpty()) return;
  JsonValue list(rapidjson::kArrayType);
  for (const CameraGroupInfo& g : groups) {
    JsonValue object(rapidjson::kObjectType);
    const JsonWorkingObject o{object, allocator()};
    // Written also when empty: the reader needs the name to keep the group.
    const QByteArray name = g.name.toUtf8();
    // The length is passed because it is counted in UTF-8 bytes, not characters: a name of one "é"
    // has length 2. The allocator makes the value a copy, as `name` ends with this pass of the
    // loop.
    addJsonValue(o, "camera_group_name",
                 JsonValue(name.constData(), rapidjson::SizeType(name.size()), allocator()));
    addJsonBool(o, "camera_group_visible", g.visible);
    addJsonInt(o, "camera_group_ss_idx", g.sceneStateIndex);
    addJsonInt(o, "camera_group_index", g.groupIndex);
    addJsonInt(o, "camera_group_count", g.cameraCount);
    list.PushBack(object, allocator());
  }
  addJsonValue(rootSection(kCameraGroupsSection), "camera_groups", std::move(list));
}

void ConfigSaveImpl::addOptions(const SceneProps& sceneProps, const AppProps& appProps,
                                const zvdx::PropertyList& rendererOptions,
                                const zvdx::PropertyList& postProcessOptions,
                                const AdditionalOptions& additional) {
  // One section takes all three objects, added in the order "options", "post_process",
  // "additional_options".
  const JsonWorkingObject section = rootSection(kOptionsSection);
  JsonValue options(rapidjson::kObjectType), post(rapidjson::kObjectType), more(rapidjson::kObjectType);
  // The two property lists write their own members into the objects, so a property added to a list
  // needs no change here. The additional options are listed by hand and do.
  rendererOptions.writeJSON(options, allocator());
  postProcessOptions.writeJSON(post, allocator());
  const JsonWorkingObject a{more, allocator()};
  addJsonFloat(a, "anim_current_time", float(additional.currentTime));
  addJsonFloat(a, "anim_mult_playback_speed", float(additional.playbackSpeed));
  addJsonBool(a, "anim_ed_shot_mode", additional.shotMode);
  addJsonBool(a, "anim_ed_auto_transition", additional.autoTransition);
  addJsonInt(a, "anim_ed_time_display", additional.timeDisplay);
  addJsonInt(a, "anim_ed_snap_frames", additional.snapFrames);
  // From here on the values no longer come from `additional`: the movement and update settings
  // belong to the scene properties, and the sample count to the application's.
  addJsonBool(a, "anim_auto_update_objects", sceneProps.autoUpdateDynamicObjects());
  addJsonFloat(a, "move_speed", float(sceneProps.camMoveSpeed()));
  addJsonInt(a, "enable_collisions", sceneProps.camCollisionsUI() ? 1 : 0);
  addJsonFloat(a, "avatar_height", float(sceneProps.camAvatarHeight()));
  addJsonFloat(a, "step_ratio", float(sceneProps.camStepHeightRatio()));
  addJsonInt(a, "num_test_aa_samples", appProps.numTestAASamples());
  addJsonValue(section, "options", std::move(options));
  addJsonValue(section, "post_process", std::move(post));
  addJsonValue(section, "additional_options", std::move(more));
}

void ConfigSaveImpl::addAnimation(const Animation& animation, int playbackWidth, int playbackHeight) {
  const auto* root = qobject_cast<const AnimationGroup*>(&animation);
  // A timeline without length, or a root that is not a group, adds nothing, not even the playback
  // size or the frame rate.
  if (!root || animation.duration() == 0.0) return;
  const JsonWorkingObject section = rootSection(kAnimationSection);
  JsonValue resolution(rapidjson::kObjectType);
  addJsonInt({resolution, allocator()}, "animation_playback_width", playbackWidth);
  addJsonInt({resolution, allocator()}, "animation_playback_height", playbackHeight);
  addJsonValue(section, "animation_playback_resolution", std::move(resolution));
  addJsonValue(section, "animation_fps", zvdx::jsonNumberOrNull(root->fps()));
  addJsonValue(section, "animation_trim_start", zvdx::jsonNumberOrNull(root->offsetIn()));
  addJsonValue(section, "animation_trim_end", zvdx::jsonNumberOrNull(root->offsetOut()));

  JsonValue tracks(rapidjson::kArrayType);
  // Two levels are written: the root's children are the tracks, and their children the items. A
  // child that is no group still becomes a track with an empty "track_items", so the tracks keep
  // their number and order.
  for (const Animation* child : root->animations()) {
    JsonValue items(rapidjson::kArrayType);
    if (const auto* track = qobject_cast<const AnimationGroup*>(child)) {
      for (const Animation* item : track->animations()) {
        JsonValue object(rapidjson::kObjectType);
        const JsonWorkingObject o{object, allocator()};
        // The type and the three times are common to all items. The chain below adds what only one
        // kind has; a pause matches none of its branches and ends with the common members.
        addJsonType(o, itemType(*item));
        addJsonFloat(o, "duration", float(item->duration()));
        addJsonFloat(o, "trim_left", float(item->offsetIn()));
        addJsonFloat(o, "trim_right", float(item->offsetOut()));
        if (const auto* camera = qobject_cast<const CameraAnimation*>(item)) {
          // True for a camera with no frame or a single one, false from two frames on.
          addJsonBool(o, "cam_transient", camera->frameCount() <= 1);
          // The camera is referred to by its object name, not by its position, which need not
          // match the "cameras" array. An item without a camera gets no "cam_name".
          if (camera->camera) addJsonString(o, "cam_name", camera->camera->objectName());
        } else if (const auto* scene = qobject_cast<const SceneAnimation*>(item)) {
          // Every flag of the table is written, false ones too, so a category that is off can be
          // told from one the file does not mention.
          for (const auto& [name, bit] : kSceneAnimationFlagNames)
            addJsonBool(o, name, (scene->categories & bit) != 0);
        } else if (const auto* transition = qobject_cast<const CameraTransitionAnimation*>(item)) {
          // StringRef stores the pointer without copying, so easingName has to return text that
          // outlives the document, such as a literal.
          addJsonValue(o, "interpolation", JsonValue(rapidjson::StringRef(easingName(transition->interpolation))));
        } else if (const auto* sun = qobject_cast<const SunAnimation*>(item)) {
          JsonValue keys(rapidjson::kArrayType);
          // The keys are a counted array; a count of zero gives an empty "sun_keys".
          for (int i = 0; i < sun->keys.count; ++i) {
            const SunKey& key = sun->keys.items[i];
            JsonValue k(rapidjson::kObjectType);
            addObjectRef({k, allocator()}, key.objectId);
            addJsonValue({k, allocator()}, "sun_datetime_start", dateTime(key.start, allocator()));
            addJsonValue({k, allocator()}, "sun_datetime_end", dateTime(key.end, allocator()));
            keys.PushBack(k, allocator());
          }
          addJsonValue(o, "sun_keys", std::move(keys));
        }
        items.PushBack(object, allocator());
      }
    }
    JsonValue track(rapidjson::kObjectType);
    // The track's switch is what emitTime returns, read from the child itself and so also written
    // for a child that is not a group.
    addJsonBool({track, allocator()}, "track_on", child->emitTime());
    addJsonValue({track, allocator()}, "track_items", std::move(items));
    tracks.PushBack(track, allocator());
  }
  addJsonValue(section, "animation_tracks", std::move(tracks));
}
