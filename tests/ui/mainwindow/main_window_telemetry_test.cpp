// The program's window and telemetry: with the opt-in on at the end of
// start-up, each of the window's feature signals sets its flag in the
// session's record, and the session end that the application sends on
// closing carries them all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "app/network/tovira_telemetry.h"
#include "app/panels/objects/tovira_light_widget.h"
#include "main_window_fixture.h"
#include "support/telemetry_records.h"
#include "telemetry/telemetrics_message.pb.h"
#include "telemetry/telemetry.pb.h"

namespace apptest {
namespace {

namespace tv = morvagroup::telemetrics::tovira;

// Gives the test a local data folder inside the fixture's own folder and a stored opt-in, both in
// place before the test body calls start().
class WindowTelemetryApp : public ProgramWindowAppTest {
 protected:
  // The base set-up goes first because the path is built from folder. The final 1 makes setenv
  // replace a value that the environment already has.
  void SetUp() override {
    ProgramWindowAppTest::SetUp();
    setenv("LOCALAPPDATA", (folder / "local").c_str(), 1);
    testsupport::storeTelemetryOptIn(true);
  }
  void TearDown() override {
    ProgramWindowAppTest::TearDown();
    unsetenv("LOCALAPPDATA");
  }
};

TEST_F(WindowTelemetryApp, EachFeatureSignalOfTheWindowSetsItsFlagInTheSessionEnd) {
  // A fatal failure inside start() only leaves start() itself, so this wrapper is what stops the
  // test before it uses app.
  ASSERT_NO_FATAL_FAILURE(start(900, 600));
  ASSERT_TRUE(app->telemetry()->enabled);
  // What start-up itself did is no feature the user touched.
  const tv::FeaturesUsed* atStart = app->telemetry()->featuresUsedRecord();
  // A null record and one that serializes to zero bytes both count as untouched. The streamed text
  // is evaluated only on failure, which needs a non-null record, so null is never dereferenced
  // here.
  EXPECT_TRUE(!atStart || atStart->ByteSizeLong() == 0) << atStart->DebugString();
  std::string sessionEnd;
  // The lambda writes to sessionEnd by reference during app.reset(), so that string has to be
  // declared outside and outlive the application.
  QObject::connect(app->telemetry(), &ToviraTelemetry::message, [&](int, const QByteArray& data) {
    morvagroup::telemetrics::TelemetricsMessage message;
    // Other messages pass through the same signal. Only one that parses, holds a single event and
    // carries a session end is kept, and a later match would replace an earlier one.
    if (message.ParseFromArray(data.constData(), data.size()) && message.events_size() == 1 &&
        message.events(0).details().Is<tv::EventSessionEnd>())
      sessionEnd = data.toStdString();
  });
  struct Case {
    const char* what;
    std::function<void(ToviraQMainWindow&)> emitIt;
    std::function<bool(const tv::FeaturesUsed&)> isSet;
    const char* printed;  // empty: nothing to find in the session end
  };
  // The order matters, because all cases share one record and flags stay set. Basic expects
  // neither light flag, so it precedes Compact, and Compact expects no advanced flag, so it
  // precedes Advanced. Colour corrections are emitted with false, yet the flag must become true:
  // it marks use, not the resulting state.
  const std::vector<Case> cases = {
      {"full screen", [](ToviraQMainWindow& w) { emit w.fullscreenToggled(true); },
       [](const tv::FeaturesUsed& f) { return f.fullscreen(); }, "fullscreen: true"},
      {"upscaling", [](ToviraQMainWindow& w) { emit w.upscaleToggled(true); },
       [](const tv::FeaturesUsed& f) { return f.upscale(); }, "upscale: true"},
      {"colour corrections", [](ToviraQMainWindow& w) { emit w.colorCorrectionsToggled(false); },
       [](const tv::FeaturesUsed& f) { return f.toggle_color_corrections(); }, "toggle_color_corrections: true"},
      {"the grid overlay", [](ToviraQMainWindow& w) { emit w.gridOverlayToggled(true); },
       [](const tv::FeaturesUsed& f) { return f.grid_overlay(); }, "grid_overlay: true"},
      {"HDR", [](ToviraQMainWindow& w) { emit w.hdrToggled(true); }, [](const tv::FeaturesUsed& f) { return f.hdr(); },
       "hdr: true"},
      {"stretching off", [](ToviraQMainWindow& w) { emit w.viewportStrechingDisabled(); },
       [](const tv::FeaturesUsed& f) { return f.disabled_stretching(); }, "disabled_stretching: true"},
      {"the advanced scene dialog", [](ToviraQMainWindow& w) { emit w.dialogAdvancedActivated(); },
       [](const tv::FeaturesUsed& f) { return f.dialog_advanced_scene(); }, "dialog_advanced_scene: true"},
      {"the basic light mode marks nothing", [](ToviraQMainWindow& w) { emit w.lightModeUsed(LightUIMode::Basic); },
       [](const tv::FeaturesUsed& f) { return !f.lightui_compact() && !f.lightui_advanced(); }, ""},
      {"the compact light mode", [](ToviraQMainWindow& w) { emit w.lightModeUsed(LightUIMode::Compact); },
       [](const tv::FeaturesUsed& f) { return f.lightui_compact() && !f.lightui_advanced(); },
       "lightui_compact: true"},
      {"the advanced light mode", [](ToviraQMainWindow& w) { emit w.lightModeUsed(LightUIMode::Advanced); },
       [](const tv::FeaturesUsed& f) { return f.lightui_advanced(); }, "lightui_advanced: true"},
      {"the pivot to the box", [](ToviraQMainWindow& w) { emit w.pivotAdjustedToBB(); },
       [](const tv::FeaturesUsed& f) { return f.pivot_adjusted_to_bb(); }, "pivot_adjusted_to_bb: true"},
      {"a camera group", [](ToviraQMainWindow& w) { emit w.cameraGroupCreated(); },
       [](const tv::FeaturesUsed& f) { return f.camera_group_created(); }, "camera_group_created: true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is read straight after the emit with no event loop in between, so the flag has to
    // be set synchronously.
    c.emitIt(window());
    const tv::FeaturesUsed* features = app->telemetry()->featuresUsedRecord();
    ASSERT_NE(features, nullptr);
    EXPECT_TRUE(c.isSet(*features));
  }
  // Destroying the application triggers the session end, so the record pointers must not be used
  // from here on.
  app.reset();
  ASSERT_FALSE(sessionEnd.empty());
  const std::string text = testsupport::decodedTelemetryEvent(sessionEnd);
  // The Basic case has an empty printed text and is skipped, since find("") returns 0 and would
  // match whatever was sent.
  for (const Case& c : cases)
    if (*c.printed) EXPECT_NE(text.find(c.printed), std::string::npos) << c.what << "\n" << text;
}

}  // namespace
}  // namespace apptest
