// The application's side of telemetry: the session start and end, and the
// listeners that mark the features used.
#include <QMainWindow>
#include <QMetaMethod>

#include "app/network/tovira_telemetry.h"
#include "app/panels/objects/tovira_light_widget.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/feature_signal_relay.h"
#include "app/shell/main_window_services.h"
#include "app/shell/tovira_app.h"
#include "app/shell/version_info.h"

namespace tv = morvagroup::telemetrics::tovira;

// Looks the signal up by its text at run time and connects it to the relay slot that fits its
// first parameter. A null sender, an unknown signal or a refused connection gives false, and the
// relay is then of no use to the caller.
bool FeatureSignalRelay::listen(QObject* sender, const char* signature) {
  if (!sender) return false;
  // indexOfSignal compares text, so the signature must first be in Qt's normalized form.
  const QByteArray normal = QMetaObject::normalizedSignature(signature);
  const int signal = sender->metaObject()->indexOfSignal(normal.constData());
  if (signal < 0) return false;
  const QMetaMethod method = sender->metaObject()->method(signal);
  const QList<QByteArray> types = method.parameterTypes();
  // The slot without parameters serves signals that carry nothing or a type not named below, since
  // Qt lets a slot take fewer arguments than the signal sends.
  const char* slot = "relay()";
  if (!types.isEmpty()) {
    if (types[0] == "int")
      slot = "relayInt(int)";
    else if (types[0] == "bool")
      slot = "relayBool(bool)";
    else if (types[0] == "LightUIMode")
      slot = "relayLightMode(LightUIMode)";
  }
  const int target = metaObject()->indexOfSlot(slot);
  // A default-constructed Connection stands for no connection, so the result differs from it only
  // when connect succeeded.
  return connect(sender, method, this, metaObject()->method(target)) != QMetaObject::Connection();
}

// The record is filled before it is sent. The telemetry object must already exist, as it is used
// without a null check.
void ToviraApp::sendSessionStartTelemetry(bool succeeded, float seconds) {
  if (!m_telemetry->enabled) return;
  m_telemetry->fillSessionStart(m_appRenderer.get(), succeeded, seconds);
  m_telemetry->sendSessionStart();
}

// Whether telemetry is on is read once, here: if it is off, no relays are made, and switching it
// on later does not add them. The main window and both property objects should exist by now,
// because a null sender gets no listener.
void ToviraApp::connectFeatureListeners() {
  if (!m_telemetry->enabled) return;
  // Each listener marks its flag in the session's record, found anew each
  // time: a late signal of the teardown finds none.
  const auto mark = [this](const char* signature, QObject* sender, std::function<void(tv::FeaturesUsed&, int)> set) {
    // The setter is captured by value because the relay calls it long after this call of mark has
    // returned.
    auto* relay = new FeatureSignalRelay(this, [this, set](int value) {
      if (tv::FeaturesUsed* features = featuresUsed()) set(*features, value);
    });
    // A relay that could not be connected would never fire, so it is deleted at once.
    if (!relay->listen(sender, signature)) delete relay;
  };
  QObject* window = m_mainWindow ? m_mainWindow->asMainWindow() : nullptr;
  mark("fullscreenToggled(bool)", window, [](tv::FeaturesUsed& f, int) { f.set_fullscreen(true); });
  mark("upscaleToggled(bool)", window, [](tv::FeaturesUsed& f, int) { f.set_upscale(true); });
  // Negative presets are stored as 0, as -1 cast to uint32_t would read 4294967295. Each change
  // overwrites the last, so the record keeps the latest preset.
  mark("qualityPresetChanged(int)", window,
       [](tv::FeaturesUsed& f, int preset) { f.set_quality_preset(uint32_t(std::max(0, preset))); });
  mark("colorCorrectionsToggled(bool)", window,
       [](tv::FeaturesUsed& f, int) { f.set_toggle_color_corrections(true); });
  mark("gridOverlayToggled(bool)", window, [](tv::FeaturesUsed& f, int) { f.set_grid_overlay(true); });
  mark("hdrToggled(bool)", window, [](tv::FeaturesUsed& f, int) { f.set_hdr(true); });
  mark("viewportStrechingDisabled()", window, [](tv::FeaturesUsed& f, int) { f.set_disabled_stretching(true); });
  mark("dialogAdvancedActivated()", window, [](tv::FeaturesUsed& f, int) { f.set_dialog_advanced_scene(true); });
  mark("dialogOptionsActivated()", window, [](tv::FeaturesUsed& f, int) { f.set_dialog_global_options(true); });
  // Both flags can end up set in one session, and modes other than 1 and 3 leave no mark.
  mark("lightModeUsed(LightUIMode)", window, [](tv::FeaturesUsed& f, int mode) {
    if (mode == 1) f.set_lightui_compact(true);
    if (mode == 3) f.set_lightui_advanced(true);
  });
  // The bool arrives as a number: false marks the editor alone, true marks the shot as well.
  mark("animationEdited(bool)", window, [](tv::FeaturesUsed& f, int shot) {
    f.set_anim_editor(true);
    if (shot) f.set_anim_editor_shot(true);
  });
  mark("pivotAdjustedToBB()", window, [](tv::FeaturesUsed& f, int) { f.set_pivot_adjusted_to_bb(true); });
  mark("cameraGroupCreated()", window, [](tv::FeaturesUsed& f, int) { f.set_camera_group_created(true); });
  mark("updateLinkClicked()", window, [](tv::FeaturesUsed& f, int) { f.set_update_notifier(true); });
  mark("viewportCopied()", this, [](tv::FeaturesUsed& f, int) { f.set_viewport_copied(true); });

  mark("showTabsOnHoverChanged(bool)", m_appProps, [](tv::FeaturesUsed& f, int) { f.set_hover_tabs(true); });
  // Flags add up over the session. Other tool numbers mark nothing, among them the 0 that
  // reactToLiveLinkState sets on connecting.
  mark("currentToolChanged(int)", m_appProps, [](tv::FeaturesUsed& f, int tool) {
    switch (tool) {
      case 1: f.set_tool_select(true); break;
      case 2: f.set_tool_move(true); break;
      case 3: f.set_tool_rotate(true); break;
      case 4: f.set_tool_scale(true); break;
      case 8: f.set_tool_pick_focus(true); break;
      default: break;
    }
  });
  mark("useLocalSpaceChanged(bool)", m_appProps, [](tv::FeaturesUsed& f, int) { f.set_tool_local_space(true); });
  // This is one field, not a set of flags, so the last preset chosen wins. A value outside 0 to 2
  // keeps the earlier one.
  mark("navigationPresetChanged(int)", m_appProps, [](tv::FeaturesUsed& f, int preset) {
    if (preset == 0) f.set_nav_preset(tv::FeaturesUsed::MAX);
    if (preset == 1) f.set_nav_preset(tv::FeaturesUsed::MAYA);
    if (preset == 2) f.set_nav_preset(tv::FeaturesUsed::SKETCHUP);
  });
  // Switching it off does not clear the flag, which tells that it was on at some time.
  mark("alwaysOnTopChanged(bool)", m_appProps, [](tv::FeaturesUsed& f, int on) {
    if (on) f.set_always_on_top(true);
  });
  mark("camCollisionsUIChanged(bool)", m_sceneProps, [](tv::FeaturesUsed& f, int) { f.set_collisions(true); });
  mark("camTypeChanged(int)", m_sceneProps, [](tv::FeaturesUsed& f, int type) {
    if (type == 5) f.set_orthographic_camera(true);
  });
  // The listener above hears only changes, so a setting that is already on is recorded here.
  if (m_appProps->alwaysOnTop())
    if (tv::FeaturesUsed* features = featuresUsed()) features->set_always_on_top(true);
}

void ToviraApp::sendSessionEndTelemetry() {
  // With telemetry off, closing the scene here would tell no one.
  if (!m_telemetry->enabled) return;
  // The scene's end is reported before the session's, and only while there is a core.
  if (m_core) sendSceneEndTelemetry();
  tv::EventSessionEnd& end = m_telemetry->sessionEnd();
  // The id from the start record ties the two events together.
  end.set_session_id(m_telemetry->sessionStart().session_id());
  // Whole seconds plus one, so a session under a second counts as 1 and 2500 ms as 3.
  end.set_duration_sec(uint32_t(m_sessionClock.elapsed(ZUtils::Timer::kMilliseconds) / 1000 + 1));
  m_telemetry->sendSessionEnd();
}
