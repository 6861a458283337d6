// The reader's timeline section: the playback size, the frame rate, the
// trims and the scene, camera and sun tracks.
#include <cstring>

#include "app/project/animation.h"
#include "app/project/camera_timeline_application.h"
#include "app/project/config_load_impl.h"
#include "app/project/json_members.h"
#include "app/project/timeline_file_names.h"

using zvdx::JsonValue;

namespace {

const JsonValue* timelineMember(const JsonValue& object, const char* name) {
  // FindMember may only be called on an object, so other values are treated as lacking the member.
  if (!object.IsObject()) return nullptr;
  const auto m = object.FindMember(name);
  return m == object.MemberEnd() ? nullptr : &m->value;
}

AnimationGroup* track(AnimationGroup* root, int i) {
  // A missing root, a short list or an item that is not a group gives null, which the caller
  // checks before using the track.
  return root && i < root->animations().size() ? qobject_cast<AnimationGroup*>(root->animations()[i])
                                               : nullptr;
}

template <class T>
T* firstOf(const AnimationGroup* group) {
  if (group)
    for (Animation* item : group->animations())
      if (auto* found = qobject_cast<T*>(item)) return found;
  return nullptr;
}

// Empties the track and takes "track_on"; the items, or null when there are
// none and the section ends.
const JsonValue* beginTrack(AnimationGroup& group, const JsonValue& object) {
  // The track is emptied even when the file has no items for it, so the caller must put the
  // application's own animation back. A missing "track_on" means on.
  group.reset();
  bool on = true;
  readJsonBool(object, "track_on", on);
  group.setEmitTime(on);
  const JsonValue* items = timelineMember(object, "track_items");
  return items && items->IsArray() ? items : nullptr;
}

// The item's "type", empty when it has none.
const char* itemType(const JsonValue& item) {
  const JsonValue* type = timelineMember(item, "type");
  return type && type->IsString() ? type->GetString() : "";
}

// "duration" as the span from 0, at float precision like every timeline
// number of the file.
void readDuration(Animation& item, const JsonValue& object) {
  float duration;
  // Without a "duration" the item keeps the span it has.
  if (readJsonFloat(object, "duration", duration)) item.setSpan(0.0, duration);
}

void readTrims(Animation& item, const JsonValue& object) {
  float trim;
  // One variable serves both trims because it is used only after a successful read; a missing trim
  // leaves its offset alone.
  if (readJsonFloat(object, "trim_left", trim)) item.setOffsetIn(trim);
  if (readJsonFloat(object, "trim_right", trim)) item.setOffsetOut(trim);
}

// The item's span and trims, then the item at the end of the track.
void place(AnimationGroup& track, Animation& item, const JsonValue& object) {
  readDuration(item, object);
  readTrims(item, object);
  track.addAnimation(&item);
}

// Year, month, day, hour, minute and an optional second, all integers, into
// day, month, year, hour, minute, second.
bool readDateTime(const JsonValue& key, const char* name, int32_t (&out)[6]) {
  const JsonValue* a = timelineMember(key, name);
  if (!a || !a->IsArray() || a->Size() < 5) return false;
  // Starts at zero, so a missing second reads as 0. Filling a local array keeps `out` unchanged
  // when an entry turns out not to be an integer.
  int32_t v[6] = {};
  for (rapidjson::SizeType i = 0; i < a->Size() && i < 6; ++i) {
    if (!(*a)[i].IsInt()) return false;
    v[i] = (*a)[i].GetInt();
  }
  // The file's [Y, 6, 21, 12, 30] becomes {21, 6, Y, 12, 30, 0}.
  const int32_t ordered[6] = {v[2], v[1], v[0], v[3], v[4], v[5]};
  std::memcpy(out, ordered, sizeof ordered);
  return true;
}

}  // namespace

void ConfigLoadImpl::loadAnimation(Animation& animation, CameraTimelineApplication& app) {
  auto* root = qobject_cast<AnimationGroup*>(&animation);
  // The tracks are known by position alone: scene, camera, sun.
  AnimationGroup* sceneTrack = track(root, 0);
  AnimationGroup* cameraTrack = track(root, 1);
  AnimationGroup* sunTrack = track(root, 2);
  // The scene and sun animations belong to the application and are not created here. They must be
  // found before beginTrack() empties their tracks, or there would be nothing left to put back.
  SceneAnimation* sceneAnimation = firstOf<SceneAnimation>(sceneTrack);
  SunAnimation* sunAnimation = firstOf<SunAnimation>(sunTrack);
  const JsonValue& doc = document();

  int width = 0, height = 0;
  const JsonValue* resolution = timelineMember(doc, "animation_playback_resolution");
  if (!resolution || !readJsonInt(*resolution, "animation_playback_width", width) ||
      !readJsonInt(*resolution, "animation_playback_height", height))
    width = height = 0;
  // Called even when the file names no size, then with 0 x 0; one dimension without the other
  // counts as none.
  app.onTimelineResolutionChange(width, height, true);

  float fps;
  if (readJsonFloat(doc, "animation_fps", fps)) animation.setFps(fps, false);
  const JsonValue* tracks = timelineMember(doc, "animation_tracks");
  // Leaves before a track is emptied, so a file without at least two tracks keeps the present
  // ones.
  if (!tracks || !tracks->IsArray() || tracks->Size() <= 1 || !sceneTrack || !cameraTrack) return;

  // Scene track: the scene animation, once, and pauses. A track without
  // items ends the section, but the application's own animation stays in
  // its track.
  const JsonValue* items = beginTrack(*sceneTrack, (*tracks)[0]);
  if (!items) {
    if (sceneAnimation) sceneTrack->addAnimation(sceneAnimation);
    return;
  }
  bool placed = false;
  for (const JsonValue& object : items->GetArray()) {
    const char* type = itemType(object);
    Animation* item = nullptr;
    if (!std::strcmp(type, "scene")) {
      // A second scene item, like an item of unknown type, ends the track: those before it stay
      // and the rest are not read.
      if (!sceneAnimation || placed) break;
      for (const auto& [name, bit] : kSceneAnimationFlagNames) {
        bool on;
        // A flag the file lacks keeps its current bit; the others set or clear just theirs.
        if (readJsonBool(object, name, on))
          sceneAnimation->categories =
              on ? sceneAnimation->categories | bit : sceneAnimation->categories & ~bit;
      }
      item = sceneAnimation;
      placed = true;
    } else if (!std::strcmp(type, "pause")) {
      item = app.newNullAnimation();
      // Only the pause takes its length from the file; the scene animation keeps its own span.
      readDuration(*item, object);
    } else {
      break;
    }
    readTrims(*item, object);
    sceneTrack->addAnimation(item);
  }
  // Covers a track of pauses only, or one that ended before its scene item: the animation then
  // goes last.
  if (sceneAnimation && !placed) sceneTrack->addAnimation(sceneAnimation);

  // Camera track: camera items with the transitions between them, and pauses.
  items = beginTrack(*cameraTrack, (*tracks)[1]);
  // Ends the whole section, so the sun track and the timeline's trims keep their state.
  if (!items) return;
  // The item placed just before, which ties transitions to their neighbours.
  Animation* previous = nullptr;
  for (const JsonValue& object : items->GetArray()) {
    const char* type = itemType(object);
    Animation* item = nullptr;
    if (!std::strcmp(type, "camera")) {
      QByteArray name;
      readJsonString(object, "cam_name", name);
      CameraConfig* slot = app.findCamera(QString::fromUtf8(name));
      auto* camera = slot ? app.newCameraAnimation(slot) : nullptr;
      // A transition is created before its target is known. For camera A, transition, camera B, it
      // starts with A and null, and gets B here once B's item exists.
      if (auto* transition = qobject_cast<CameraTransitionAnimation*>(previous); transition && camera)
        transition->setTargetObject(camera);
      // A name without a slot ends the track here, keeping the items already placed.
      if (!camera) break;
      item = camera;
    } else if (!std::strcmp(type, "transition")) {
      // A transition must directly follow a camera; at the start of the track or after a pause it
      // ends the reading.
      if (!qobject_cast<CameraAnimation*>(previous)) break;
      auto* transition = app.newCameraTransitionAnimation(previous, nullptr);
      ZUtils::CharString easing;
      if (readJsonString(object, "interpolation", easing) && easing.ptr())
        transition->interpolation = easingOfName(easing.ptr(), transition->interpolation);
      item = transition;
    } else if (!std::strcmp(type, "pause")) {
      item = app.newNullAnimation();
    } else {
      break;
    }
    place(*cameraTrack, *item, object);
    previous = item;
  }

  // Sun track: the sun animation with its keys, once, and pauses.
  if (tracks->Size() > 2 && sunTrack) {
    // A file with only two tracks never gets here, and the present sun track stays as it is.
    items = beginTrack(*sunTrack, (*tracks)[2]);
    if (!items) {
      if (sunAnimation) sunTrack->addAnimation(sunAnimation);
      return;
    }
    placed = false;
    for (const JsonValue& object : items->GetArray()) {
      const char* type = itemType(object);
      Animation* item = nullptr;
      if (!std::strcmp(type, "sun")) {
        if (!sunAnimation || placed) break;
        ZUtils::Table<SunKey, 100>& keys = sunAnimation->keys;
        // The file's keys replace the present ones, so a sun item without "sun_keys" ends up with
        // none.
        keys.count = 0;
        const JsonValue* list = timelineMember(object, "sun_keys");
        if (list && list->IsArray())
          for (const JsonValue& k : list->GetArray()) {
            zvdx::MovableUID light;
            // A key whose light is not found is left out, as is one with an unreadable start or
            // end; the remaining keys are still read.
            if (!findObject(k, light)) continue;
            SunKey key{light, {}, {}};
            if (readDateTime(k, "sun_datetime_start", key.start) &&
                readDateTime(k, "sun_datetime_end", key.end))
              keys.append(key);
          }
        item = sunAnimation;
        placed = true;
      } else if (!std::strcmp(type, "pause")) {
        item = app.newNullAnimation();
      } else {
        break;
      }
      place(*sunTrack, *item, object);
    }
    // As on the scene track, the animation goes back at the end when no item placed it.
    if (sunAnimation && !placed) sunTrack->addAnimation(sunAnimation);
  }

  float trim;
  // These trim the whole timeline, not an item. They are read last, so the early returns above
  // leave them unchanged.
  if (readJsonFloat(doc, "animation_trim_start", trim)) animation.setOffsetIn(trim);
  if (readJsonFloat(doc, "animation_trim_end", trim)) animation.setOffsetOut(trim);
}
