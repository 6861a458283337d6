// The sun's date and time keyed over the timeline, and the bracket around a
// batch of offline renders.
#include <QDateTime>
#include <QString>

#include <memory>
#include <utility>

#include "app/project/animation.h"
#include "app/project/scene_state_actions.h"
#include "app/project/scene_states_manager.h"
#include "app/project/smooth_change_camera_action.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/property.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// The light of the id, or null for an id that is no light.
zvdx::LightEx* lightOf(zvdx::ToviraCore* core, zvdx::MovableUID id) {
  zvdx::Scene* scene = core ? core->scene : nullptr;
  zvdx::MovableObject* object = scene ? scene->objects.getMovableObject(id) : nullptr;
  if (!object || object->kind != zvdx::kObjectLight) return nullptr;
  // static_cast checks nothing itself; the kind test above is what makes it valid.
  return static_cast<zvdx::LightEx*>(object);
}

// Day, month, year, hour, minute, second of the sun now.
void readSunMoment(const zvdx::LightEx& sun, int32_t (&out)[6]) {
  // A sun without a date or time property yields a default value here instead of a null
  // dereference.
  const zvdx::Variant::DateValue d =
      sun.Light::date ? sun.Light::date->value.dateValue() : zvdx::Variant::DateValue();
  const zvdx::Variant::TimeValue t =
      sun.Light::time ? sun.Light::time->value.timeValue() : zvdx::Variant::TimeValue();
  const int32_t moment[6] = {d.day, d.month, d.year, t.hour, t.minute, t.second};
  for (int i = 0; i < 6; ++i) out[i] = moment[i];
}

// The moment of day, month, year, hour, minute, second, taken as UTC.
QDateTime momentOf(const int32_t (&m)[6]) {
  return QDateTime(QDate(m[2], m[1], m[0]), QTime(m[3], m[4], m[5]), Qt::UTC);
}

// Returns -1 when the object has no key, which the toggle relies on to keep at most one key per
// sun.
int entryOf(const SunAnimation& clip, zvdx::MovableUID id) {
  for (int32_t i = 0; i < clip.keys.count; ++i)
    if (clip.keys.items[i].objectId == id) return i;
  return -1;
}

}  // namespace

// Enabling a sun that has a key, or disabling one that has none, does nothing. A new key holds the
// same moment at both ends, so the sun stands still until onSunGeoAnimationUpdated changes one of
// them.
void ToviraApp::onSunGeoAnimationToggled(zvdx::MovableUID sunUid, bool enabled) {
  SunAnimation& clip = *m_sunAnimation;
  const int entry = entryOf(clip, sunUid);
  if (enabled && entry < 0) {
    const zvdx::LightEx* sun = lightOf(m_core.get(), sunUid);
    if (!sun) return;
    SunKey key{};
    key.objectId = sunUid;
    readSunMoment(*sun, key.start);
    readSunMoment(*sun, key.end);
    const bool first = clip.keys.count == 0;
    clip.keys.append(key);
    // The first key sets the span that all later suns share. A scene range of 5 to 20 gives start
    // 5 and length 15; an empty or reversed range falls back to a length of 10.
    if (first) {
      const zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
      const double start = scene ? scene->animationRangeStart : 0.0;
      const double length = scene ? scene->animationRangeEnd - start : 0.0;
      clip.setSpan(start, length > 0.0 ? length : 10.0);
    }
  } else if (!enabled && entry >= 0) {
    ZUtils::Table<SunKey, 100>& keys = clip.keys;
    // The last key fills the gap, so key order is not kept and an index from entryOf must not be
    // reused after a removal.
    keys.items[entry] = keys.items[keys.count - 1];
    keys.removeLast();
    if (keys.count == 0) {
      clip.reset();
      m_sunGroup->reset();
      m_sunGroup->addAnimation(&clip);
    }
  }
}

void ToviraApp::onSunGeoAnimationUpdated(zvdx::MovableUID sunUid, bool startKeyframe) {
  const int entry = entryOf(*m_sunAnimation, sunUid);
  // Null both for a sun without a key and for a keyed id that no longer leads to a light; either
  // way the keys stay untouched.
  const zvdx::LightEx* sun = entry >= 0 ? lightOf(m_core.get(), sunUid) : nullptr;
  if (!sun) return;
  SunKey& key = m_sunAnimation->keys.items[entry];
  readSunMoment(*sun, startKeyframe ? key.start : key.end);
  if (m_mainWindow) m_mainWindow->showStatusMessage(QStringLiteral("Sun keyframe set"), 10000);
}

void ToviraApp::updateSunGeoAnimation(double time) {
  const SunAnimation& clip = *m_sunAnimation;
  const double duration = clip.duration();
  for (int32_t i = 0; i < clip.keys.count; ++i) {
    const SunKey& key = clip.keys.items[i];
    zvdx::LightEx* sun = lightOf(m_core.get(), key.objectId);
    if (!sun) continue;
    const QDateTime start = momentOf(key.start);
    if (!start.isValid()) continue;
    // The clip starts where the scene's range does, not at 0; a file may
    // hold one without length, which would divide by zero.
    const double seconds = double(start.secsTo(momentOf(key.end)));
    // Linear share of the time between both keys, cut to whole seconds. From 06:00 to 18:00 is
    // 43200 s; with a clip start of 2, a duration of 10 and time 4.5, the offset is 43200 * 2.5 /
    // 10 = 10800 s, which is 09:00. The time is not clamped, so values outside the clip
    // extrapolate.
    const qint64 offset = duration > 0.0 ? qint64(seconds * (time - clip.start()) / duration) : 0;
    const QDateTime at = start.addSecs(offset);
    const QDate date = at.date();
    const QTime clock = at.time();
    if (sun->Light::date)
      sun->Light::date->setValue(zvdx::Variant(zvdx::Variant::DateValue{date.day(), date.month(), date.year()}));
    if (sun->Light::time)
      sun->Light::time->setValue(
          zvdx::Variant(zvdx::Variant::TimeValue{clock.hour(), clock.minute(), clock.second()}));
  }
}

void ToviraApp::finishRunningCameraChange() {
  Action* running = m_cameraTransition.action;
  auto* change = dynamic_cast<SmoothChangeCameraAction*>(running);
  if (!change) return;
  change->finishNow();
  // finishNow may already have changed the transition, so it is cleared only while it still names
  // the action just finished.
  if (m_cameraTransition.action == running) m_cameraTransition = {};
}

void ToviraApp::onStartBatchOfflineRendering() {
  finishRunningCameraChange();
  if (m_sceneStates) {
    // A batch started again keeps one state of its own, the newest look.
    if (m_batchSceneState) {
      m_batchSceneState->undo();
      m_batchSceneState.reset();
    }
    // The new state is left in m_temporarySceneState; moving it out keeps it for
    // onEndBatchOfflineRendering to undo.
    if (createSceneState(SceneStatesManager::kCurrent, int(m_sceneStates->sceneStates.size()), true))
      m_batchSceneState = std::move(m_temporarySceneState);
  }
  m_batchAlwaysOnTop = m_appProps->alwaysOnTop();
  if (*m_batchAlwaysOnTop) m_appProps->setAlwaysOnTop(false);
}

void ToviraApp::onEndBatchOfflineRendering() {
  if (m_batchSceneState) {
    // Loading comes before the undo, while the state made at the start of the batch is still in
    // place. That state is only made when m_sceneStates is set, hence no null test here.
    m_sceneStates->loadSceneState(SceneStatesManager::kCurrent);
    m_batchSceneState->undo();
    m_batchSceneState.reset();
  }
  if (m_batchAlwaysOnTop && *m_batchAlwaysOnTop != m_appProps->alwaysOnTop())
    m_appProps->setAlwaysOnTop(*m_batchAlwaysOnTop);
}

// The batch bracket is closed before the job is finished, and the queued tasks are dropped last.
// The saving variant below keeps this order but finishes the frame with true instead.
void ToviraApp::onFileAbortSnapshot() {
  onEndBatchOfflineRendering();
  finishOfflineJob(false);
  taskQueue.clear();
}

void ToviraApp::onFileAbortSnapshotAndSave() {
  onEndBatchOfflineRendering();
  finishOfflineFrame(true);
  taskQueue.clear();
}
