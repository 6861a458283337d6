// Telemetry as the started application sends it: the session start at the
// end of start-up (also of a failed one), the scene events, the session end
// in the destructor and the features the listeners of start-up mark. Every
// message the application posts is caught at the telemetry object's signal;
// no metrics host is set, so nothing leaves the process.
#include <gtest/gtest.h>
#include <stdlib.h>


#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/network/tovira_telemetry.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/test_main_window.h"
#include "app/shell/room_app.h"
#include "platform/d3d12/adapter_config.h"
#include "support/run_tool.h"
#include "support/telemetry_records.h"
#include "telemetry/telemetrics_message.pb.h"
#include "test_data_dir.h"

namespace apptest {
namespace {

namespace tv = morvagroup::telemetrics::tovira;

// One caught message. The kind stays empty when the body does not parse or does not hold exactly
// one event.
struct Posted {
  std::string kind;  // the event's message name, without its package
  std::string body;  // the serialised envelope
};

// Takes the single event out of a caught envelope. The checks are the non-fatal kind because the
// function has to return a value; without exactly one event the caller gets a default Event, so
// its own comparisons run against zeros and empty strings.
template <typename Event>
Event unpacked(const Posted& posted) {
  morvagroup::telemetrics::TelemetricsMessage message;
  Event event;
  EXPECT_TRUE(message.ParseFromString(posted.body));
  EXPECT_EQ(message.events_size(), 1);
  if (message.events_size() == 1) EXPECT_TRUE(message.events(0).details().UnpackTo(&event)) << posted.kind;
  return event;
}

// Collects the posted messages in order. A test stores the opt-in first, then calls
// startCatching() or makeCatching(), because the session start goes out during init() and depends
// on the stored choice. Resetting app afterwards brings the closing messages into the same list.
class TelemetryApp : public StartedAppTest {
 protected:
  void SetUp() override {
    StartedAppTest::SetUp();
    // The telemetry files go below the test's own folder; the first test reads the message log
    // from there.
    setenv("LOCALAPPDATA", (folder / "local").c_str(), 1);
  }
  void TearDown() override {
    // The base is torn down while LOCALAPPDATA still points into the test's folder, so whatever is
    // written during it lands there as well.
    StartedAppTest::TearDown();
    unsetenv("LOCALAPPDATA");
    startedFromConsoleWrapper = false;
  }
  // A fresh application whose posts are caught from its first message on.
  void makeCatching() {
    // make() builds the application without running init(), which leaves room to set the version
    // and connect the slot before start-up posts anything.
    make();
    // The session start reports these parts as the text 2.3.0, the build 2161034 and the hash
    // 33f2d446, without the leading x.
    app->telemetry()->setReleaseVersion({2, 3, 0, 2161034, QStringLiteral("x33f2d446")});
    QObject::connect(app->telemetry(), &ToviraTelemetry::message, [this](int, const QByteArray& data) {
      morvagroup::telemetrics::TelemetricsMessage message;
      std::string kind;
      if (message.ParseFromArray(data.constData(), data.size()) && message.events_size() == 1) {
        const std::string url = message.events(0).details().type_url();
        // The type's full name ends the URL, so morvagroup.telemetrics.tovira.EventSessionStart
        // gives EventSessionStart. Without a dot, rfind returns npos, the sum wraps to 0 and the
        // whole string is kept.
        kind = url.substr(url.rfind('.') + 1);
      }
      // The bytes are copied because the array is only a reference for the length of the signal.
      // Messages that could not be read are kept too, with an empty kind, so they show up in the
      // comparisons of kinds().
      posted.push_back({kind, data.toStdString()});
    });
  }
  // start() with the posts caught.
  void startCatching() {
    makeCatching();
    // Both properties are set between make() and init() so that start-up already finds them.
    app->appProps()->setSkipHomeScreen(true);
    app->appProps()->setStartLiveLinkServerWithApp(false);
    ASSERT_TRUE(app->init()) << debugLog();
    // The timer stops before the pending events run, so no idle tick comes in between. Tests that
    // want frames ask for them with tickFrames(), and the closing test relies on none having been
    // rendered.
    app->idleTimer()->stop();
    QCoreApplication::processEvents();
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const Posted& p : posted) out.push_back(p.kind);
    return out;
  }

  std::vector<Posted> posted;
};

TEST_F(TelemetryApp, StartUpEndsWithTheSessionStartOfVersionSystemAndDevices) {
  // The choice must be stored before start-up. The last test leaves this out and finds no message
  // at all.
  testsupport::storeTelemetryOptIn(true);
  // The seeded major version 10 and build 19045 come back below as 10.0.19045.
  seedWindows(10, "19045");
  ASSERT_NO_FATAL_FAILURE(startCatching());
  ASSERT_FALSE(posted.empty());
  ASSERT_EQ(posted.front().kind, "EventSessionStart");
  EXPECT_EQ(kinds(), std::vector<std::string>{"EventSessionStart"}) << "start-up's own empty scene is no scene start";
  const tv::EventSessionStart start = unpacked<tv::EventSessionStart>(posted.front());
  EXPECT_FALSE(start.init_failed());
  EXPECT_EQ(start.version().as_text(), "2.3.0");
  EXPECT_EQ(start.version().build(), 2161034u);
  EXPECT_EQ(start.version().hash(), "33f2d446");
  EXPECT_EQ(start.software().os_ver(), "10.0.19045");
  const AppRenderer& renderer = *app->appRenderer();
  // The message lists the renderer's devices one for one and in the same order, including those
  // not in use, which is why the loop can compare by index.
  ASSERT_EQ(start.hardware().gpus_size(), renderer.deviceInfos.count);
  ASSERT_GE(start.hardware().gpus_size(), 1);
  for (int i = 0; i < renderer.deviceInfos.count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(start.hardware().gpus(i).name(), renderer.deviceInfos[i].name.ptr());
    EXPECT_EQ(start.hardware().gpus(i).enabled(), renderer.deviceInfos[i].used);
  }
  EXPECT_EQ(start.hardware().gpus(0).name(), "Solvane CPU Device");
  EXPECT_TRUE(start.hardware().gpus(0).compatible());
  EXPECT_FALSE(start.machine_id().empty());
  // The time is the one start-up logs.
  char logged[64];
  // The seconds are printed with the two decimals of the log line before the search: 1.234 would
  // be looked for as "1.23 seconds".
  std::snprintf(logged, sizeof logged, "Total initialization time: %.2f seconds", double(start.init_time_sec()));
  EXPECT_NE(debugLog().find(logged), std::string::npos) << logged << "\n" << debugLog();
  // The message log holds it.
  EXPECT_NE(testsupport::readWholeFile(folder / "local/MorvaGroup/telemetry/solvane.message.log")
                .find("morvagroup.telemetrics.tovira.EventSessionStart"),
            std::string::npos);
}

TEST_F(TelemetryApp, AFailedStartUpSendsTheSessionStartWithInitFailed) {
  testsupport::storeTelemetryOptIn(true);
  // With an empty list of adapters there is no device to start on, so init() returns false and the
  // message lists no GPU.
  d3d12::configureAdapters({});
  startedFromConsoleWrapper = true;  // the requirements go to the console, not a box
  // The requirements text is swallowed. The capture ends before the first check, so that a failure
  // message still reaches the real output.
  testing::internal::CaptureStdout();
  makeCatching();
  const bool started = app->init();
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(started);
  ASSERT_EQ(kinds(), std::vector<std::string>{"EventSessionStart"});
  const tv::EventSessionStart start = unpacked<tv::EventSessionStart>(posted.front());
  EXPECT_TRUE(start.init_failed());
  EXPECT_EQ(start.hardware().gpus_size(), 0);
  // The destructor closes the session even though start-up failed, so a session start is followed
  // by its end here too.
  app.reset();
  EXPECT_EQ(kinds(), (std::vector<std::string>{"EventSessionStart", "EventSessionEnd"}));
}

TEST_F(TelemetryApp, ClosingSendsTheOpenScenesSummaryAndEndThenTheSessionEnd) {
  struct Case {
    const char* what;
    bool openScene;
    std::vector<std::string> kinds;
  };
  // Each round starts a fresh application. The expected kinds are in posting order, so they also
  // fix that the scene's messages come before the session's end.
  for (const Case& c :
       {Case{"right after start-up", false, {"EventSessionStart", "EventSessionEnd"}},
        Case{"with a scene open",
             true,
             {"EventSessionStart", "EventSceneStart", "EventSceneSave", "EventSceneEnd", "EventSessionEnd"}}}) {
    SCOPED_TRACE(c.what);
    // Without this the second round would begin with the first round's two messages, and front()
    // would be the wrong session's start.
    posted.clear();
    testsupport::storeTelemetryOptIn(true);
    ASSERT_NO_FATAL_FAILURE(startCatching());
    if (c.openScene) ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
    // The destructor posts everything after the session start, or after the scene start when a
    // room is open.
    app.reset();
    ASSERT_EQ(kinds(), c.kinds);
    const std::string session = unpacked<tv::EventSessionStart>(posted.front()).session_id();
    const tv::EventSessionEnd end = unpacked<tv::EventSessionEnd>(posted.back());
    EXPECT_EQ(end.session_id(), session);
    // Only the opened room counts as loaded; the empty scene that start-up makes does not.
    EXPECT_EQ(end.loaded_scenes(), c.openScene ? 1u : 0u);
    // Whole seconds counted up: a started session lasts at least one.
    EXPECT_GE(end.duration_sec(), 1u);
    // The fixed positions 1 to 3 exist only with a scene open, and the comparison of kinds above
    // has already ensured them.
    if (!c.openScene) continue;
    const tv::EventSceneStart sceneStart = unpacked<tv::EventSceneStart>(posted[1]);
    const tv::EventSceneSave summary = unpacked<tv::EventSceneSave>(posted[2]);
    const tv::EventSceneEnd sceneEnd = unpacked<tv::EventSceneEnd>(posted[3]);
    EXPECT_EQ(sceneStart.session_id(), session);
    EXPECT_EQ(summary.session_id(), session);
    EXPECT_EQ(sceneEnd.session_id(), session);
    EXPECT_EQ(summary.scene_id(), sceneStart.scene_id());
    EXPECT_EQ(sceneEnd.scene_id(), sceneStart.scene_id());
    // Closing posts an EventSceneSave although nothing was saved; no_save marks it as such.
    EXPECT_TRUE(summary.no_save());
    EXPECT_GE(sceneEnd.duration_sec(), 1u);
    // The scene lies within the session: its end comes before the session's
    // end in the kinds checked above.
    // No frame was rendered: no rates, no resolution.
    EXPECT_EQ(sceneEnd.fps_min(), 0.0f);
    EXPECT_EQ(sceneEnd.fps_avg(), 0.0f);
    EXPECT_EQ(sceneEnd.dominant_res().width(), 0u);
    // With nothing measured the resolution is 0 wide, yet its share of the time is the full 1 and
    // not 0.
    EXPECT_EQ(sceneEnd.dominant_res().relative_time(), 1.0f);
  }
}

TEST_F(TelemetryApp, RenderedFramesGiveTheSceneEndItsRatesAndResolution) {
  testsupport::storeTelemetryOptIn(true);
  ASSERT_NO_FATAL_FAILURE(startCatching());
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
  ASSERT_TRUE(tickFrames(4));
  // Read while the room is still open, because this is the resolution its four frames were
  // rendered at.
  const QSize size = app->currentRenderResolution();
  app->onFileNew();  // closes the room
  // The scene end is searched for by kind, since other messages lie around it: the new scene's
  // start comes last.
  const auto end = std::find_if(posted.begin(), posted.end(), [](const Posted& p) { return p.kind == "EventSceneEnd"; });
  ASSERT_NE(end, posted.end());
  const tv::EventSceneEnd event = unpacked<tv::EventSceneEnd>(*end);
  EXPECT_GT(event.fps_min(), 0.0f);
  EXPECT_LE(event.fps_min(), event.fps_avg());
  EXPECT_LE(event.fps_avg(), event.fps_max());
  EXPECT_EQ(event.dominant_res().width(), uint32_t(size.width()));
  EXPECT_EQ(event.dominant_res().height(), uint32_t(size.height()));
  // The share of the dominant resolution is a fraction, above 0 once frames were rendered and at
  // most 1.
  EXPECT_GT(event.dominant_res().relative_time(), 0.0f);
  EXPECT_LE(event.dominant_res().relative_time(), 1.0f);
  // The new scene starts its own statistics.
  ASSERT_EQ(posted.back().kind, "EventSceneStart");
}

// One change of the window, the application's properties or the scene's,
// and the flag it sets as protoc prints it.
struct FeatureCase {
  const char* what;
  std::function<void(TestApp&)> act;
  std::function<bool(const tv::FeaturesUsed&)> isSet;
  const char* printed;
};

// The cases emit the window's signals through the base class, the same ones the application's
// listeners are connected to.
MainWindowBase* baseWindow(TestApp& app) { return testWindow(app.mainWindow()); }

// The cases run in this order on one application, and none may find its flag already set. Toggles
// set the opposite of the current value so that there is a real change. The select tool follows
// the move tool, so choosing it is a change even if it was the current one at the start. The plain
// animation editor must come before shot mode, because its check wants anim_editor_shot unset. The
// list is built once, so the actions take the application as an argument instead of capturing it.
const std::vector<FeatureCase>& featureCases() {
  // Collisions first: a navigation preset sets them too.
  static const std::vector<FeatureCase> cases = {
      {"camera collisions", [](TestApp& a) { a.sceneProps()->setCamCollisionsUI(!a.sceneProps()->camCollisionsUI()); },
       [](const tv::FeaturesUsed& f) { return f.collisions(); }, "collisions: true"},
      {"hover tabs", [](TestApp& a) { a.appProps()->setShowTabsOnHover(!a.appProps()->showTabsOnHover()); },
       [](const tv::FeaturesUsed& f) { return f.hover_tabs(); }, "hover_tabs: true"},
      {"the move tool", [](TestApp& a) { a.appProps()->setCurrentTool(2); },
       [](const tv::FeaturesUsed& f) { return f.tool_move(); }, "tool_move: true"},
      {"the select tool", [](TestApp& a) { a.appProps()->setCurrentTool(1); },
       [](const tv::FeaturesUsed& f) { return f.tool_select(); }, "tool_select: true"},
      {"the rotate tool", [](TestApp& a) { a.appProps()->setCurrentTool(3); },
       [](const tv::FeaturesUsed& f) { return f.tool_rotate(); }, "tool_rotate: true"},
      {"the scale tool", [](TestApp& a) { a.appProps()->setCurrentTool(4); },
       [](const tv::FeaturesUsed& f) { return f.tool_scale(); }, "tool_scale: true"},
      {"the focus picker", [](TestApp& a) { a.appProps()->setCurrentTool(8); },
       [](const tv::FeaturesUsed& f) { return f.tool_pick_focus(); }, "tool_pick_focus: true"},
      {"local space", [](TestApp& a) { a.appProps()->setUseLocalSpace(!a.appProps()->useLocalSpace()); },
       [](const tv::FeaturesUsed& f) { return f.tool_local_space(); }, "tool_local_space: true"},
      {"navigation preset 1", [](TestApp& a) { a.appProps()->setNavigationPreset(1); },
       [](const tv::FeaturesUsed& f) { return f.nav_preset() == tv::FeaturesUsed::MAYA; }, "nav_preset: MAYA"},
      {"always on top", [](TestApp& a) { a.appProps()->setAlwaysOnTop(true); },
       [](const tv::FeaturesUsed& f) { return f.always_on_top(); }, "always_on_top: true"},
      {"an orthographic camera", [](TestApp& a) { a.sceneProps()->setCamType(5); },
       [](const tv::FeaturesUsed& f) { return f.orthographic_camera(); }, "orthographic_camera: true"},
      {"the update link", [](TestApp& a) { emit baseWindow(a)->updateLinkClicked(); },
       [](const tv::FeaturesUsed& f) { return f.update_notifier(); }, "update_notifier: true"},
      {"quality preset 3", [](TestApp& a) { emit baseWindow(a)->qualityPresetChanged(3); },
       [](const tv::FeaturesUsed& f) { return f.quality_preset() == 3; }, "quality_preset: 3"},
      {"the options dialog", [](TestApp& a) { emit baseWindow(a)->dialogOptionsActivated(); },
       [](const tv::FeaturesUsed& f) { return f.dialog_global_options(); }, "dialog_global_options: true"},
      {"the animation editor", [](TestApp& a) { emit baseWindow(a)->animationEdited(false); },
       [](const tv::FeaturesUsed& f) { return f.anim_editor() && !f.anim_editor_shot(); }, "anim_editor: true"},
      {"the animation editor in shot mode", [](TestApp& a) { emit baseWindow(a)->animationEdited(true); },
       [](const tv::FeaturesUsed& f) { return f.anim_editor_shot(); }, "anim_editor_shot: true"},
      {"a copied viewport", [](TestApp& a) { emit a.viewportCopied(); },
       [](const tv::FeaturesUsed& f) { return f.viewport_copied(); }, "viewport_copied: true"},
      {"a pause", [](TestApp& a) { a.onPauseRender(1u); }, [](const tv::FeaturesUsed& f) { return f.pause_render(); },
       "pause_render: true"},
      {"animation playback", [](TestApp& a) { a.onToggleAnimation(!a.animationPlaying); },
       [](const tv::FeaturesUsed& f) { return f.anim_play_pause(); }, "anim_play_pause: true"},
      {"a new scene", [](TestApp& a) { a.onFileNew(); }, [](const tv::FeaturesUsed& f) { return f.new_scene(); },
       "new_scene: true"},
      {"a quick-saved image",
       [](TestApp& a) { a.onFileSaveImage(QString::fromStdString(std::string(getenv("LOCALAPPDATA")) + "/q.png")); },
       [](const tv::FeaturesUsed& f) { return f.quick_save_image(); }, "quick_save_image: true"},
  };
  return cases;
}

TEST_F(TelemetryApp, EachListenedChangeSetsItsFlagInTheSessionEnd) {
  testsupport::storeTelemetryOptIn(true);
  ASSERT_NO_FATAL_FAILURE(startCatching());
  for (const FeatureCase& c : featureCases()) {
    SCOPED_TRACE(c.what);
    // The record may not exist before the first feature is marked; a null pointer counts as not
    // set. It is fetched again after the change, which may have created it.
    const tv::FeaturesUsed* before = app->telemetry()->featuresUsedRecord();
    EXPECT_FALSE(before && c.isSet(*before)) << "set before its change";
    c.act(*app);
    const tv::FeaturesUsed* after = app->telemetry()->featuresUsedRecord();
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(c.isSet(*after));
  }
  // The features travel in the session end, which the destructor posts. They add up over the
  // session, so this one message must hold the flags of all cases.
  app.reset();
  ASSERT_FALSE(posted.empty());
  ASSERT_EQ(posted.back().kind, "EventSessionEnd");
  const std::string text = testsupport::decodedTelemetryEvent(posted.back().body);
  for (const FeatureCase& c : featureCases()) EXPECT_NE(text.find(c.printed), std::string::npos) << c.what << "\n" << text;
}

// The listeners are tied to telemetry being on when start-up ends, so switching it on later leaves
// the window's and the properties' changes unmarked.
TEST_F(TelemetryApp, NoFlagIsSetWhenTelemetryWasOffAtTheEndOfStartUp) {
  ASSERT_NO_FATAL_FAILURE(startCatching());
  EXPECT_TRUE(posted.empty());
  app->appProps()->setTelemetryEnabled(true);
  // Without this check the empty record below would prove nothing, as flags could be missing just
  // because telemetry was still off.
  ASSERT_TRUE(app->telemetry()->enabled);
  for (const FeatureCase& c : featureCases()) {
    // The slots of the application mark their flags on their own.
    const std::string what = c.what;
    if (what == "a new scene" || what == "a quick-saved image" || what == "a pause" || what == "animation playback")
      continue;
    c.act(*app);
  }
  // No record and an empty record are both accepted. A serialised size of 0 means that no field is
  // set, which covers flags outside the list as well.
  const tv::FeaturesUsed* features = app->telemetry()->featuresUsedRecord();
  if (features) EXPECT_EQ(features->ByteSizeLong(), 0u) << features->DebugString();
}

}  // namespace
}  // namespace apptest
