// The telemetry records offline renders leave in the scene-end event, read
// back the way the receiving side would: serialized, then decoded with
// protoc against our schema.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/project/animation.h"
#include "app/props/app_props.h"
#include "app/shell/started_app.h"
#include "app/jobs/tovira_tasks.h"
#include "app/network/tovira_telemetry.h"
#include "telemetry/telemetry.pb.h"
#include "test_data_dir.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"

namespace apptest {
namespace {

namespace tv = morvagroup::telemetrics::tovira;

// The service decodes the record by field number: each flag under the
// number it reads.
TEST(FeaturesUsedRecord, EachFlagTravelsUnderItsFieldNumber) {
  // The pairs repeat the schema by hand on purpose: a field renumbered in the schema still
  // compiles, and only this list would notice that the receiving side now reads another flag.
  const std::pair<const char*, int> fields[] = {
      {"free_look", 9},
      {"flip_axis", 5},
      {"undo", 15},
      {"select_by_mtl", 18},
      {"quasel_browser_used", 30},
      {"quasel_browser_area", 31},
      {"ply2zvmesh_conversions", 33},
      {"space_mouse_navigation", 35},
      {"space_mouse_shortcut", 36},
      {"sub_state_created", 39},
      {"sub_state_changed", 40},
      {"scene_state_created", 41},
      {"scene_state_changed", 42},
      {"resolution_filter_changed", 45},
      {"light_created", 49},
      {"morva_scatter_created", 50},
  };
  const google::protobuf::Descriptor* record = tv::FeaturesUsed::descriptor();
  for (const auto& [name, number] : fields) {
    const google::protobuf::FieldDescriptor* field = record->FindFieldByName(name);
    // Fatal, because the next line dereferences the field. A wrong number is only recorded, so one
    // run reports all mismatches up to the first missing name.
    ASSERT_NE(field, nullptr) << name;
    EXPECT_EQ(field->number(), number) << name;
  }
}

// Fixture that starts the application with telemetry on and small one-sample frames. Nothing runs
// in the background for it: tests queue jobs, pump idle ticks until a condition holds, then
// inspect the scene-end event.
class RenderJobTelemetry : public StartedAppTest {
 protected:
  void SetUp() override {
    StartedAppTest::SetUp();
    // A fatal failure inside start() only leaves start() itself; the wrapper makes it end SetUp
    // too, before app is used below.
    ASSERT_NO_FATAL_FAILURE(start());
    app->appProps()->setSnapshotRes(QSize(128, 128));
    app->appProps()->setSnapshotSamples(1);
    // Set explicitly: the last test starts an application without this line and expects no event
    // at all.
    app->telemetry()->enabled = true;
  }
  // A non-empty image name is placed in the test's own folder. An empty one leaves the task's path
  // unset.
  std::shared_ptr<OfflineRenderTaskInfo> still(const std::string& image, int samples = 1) {
    auto task = std::make_shared<OfflineRenderTaskInfo>();
    if (!image.empty()) task->imagePath = ZUtils::CharString((folder / image).c_str());
    task->samples = samples;
    return task;
  }
  // Gives up after 20 seconds without reporting it, so callers have to assert the state they
  // waited for.
  void tickUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000) {
      app->onIdleTick();
      QCoreApplication::processEvents();
    }
  }
  void runJobs() {
    // Both conditions are needed: the queue can already be empty while the last job taken from it
    // is still the current one.
    tickUntil([&] { return app->taskQueue.empty() && app->currentJob.state == kJobNone; });
  }
  // The event as protoc prints it.
  std::string decoded() const {
    // Dereferences the event, so a caller checks first that there is one.
    const std::string bytes = app->telemetry()->sceneEndRecord()->SerializeAsString();
    const std::string in = folder / "scene_end.bin";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before protoc reads it.
    std::ofstream(in, std::ios::binary) << bytes;
    const std::string schema = std::string(SOLVANE_TEST_DATA_DIR) + "/../../src/telemetry";
    // Errors from protoc are merged into its output, and the expectations print that text when
    // they fail.
    const std::string command = "protoc --decode=morvagroup.telemetrics.tovira.EventSceneEnd -I '" + schema +
                                "' telemetry.proto < '" + in + "' 2>&1";
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n = 0;
      while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
      pclose(p);
    }
    return text;
  }
};

TEST_F(RenderJobTelemetry, StillsReportFormatCameraAndPassesAsDecoded) {
  app->queueTask(still("out.JPEG"));
  auto camera = still("cam.png");
  camera->overrides[9] = 7;
  app->queueTask(camera);
  runJobs();

  // Cut short after 10 of 100 passes and saved as far as it got (before the
  // noise threshold's 16 samples, after which the converged scene would end it).
  app->queueTask(still("part.png", 100));
  // The condition is looked at once per tick, so it accepts going past 90; the assertion below
  // then insists on exactly 90, which makes the passes reached 100 - 90 = 10.
  tickUntil([&] { return app->currentJob.isRunning() && app->currentJob.remainingPasses <= 90; });
  ASSERT_EQ(app->currentJob.remainingPasses, 90);
  app->finishOfflineFrame(true);

  // A still without an image path.
  app->currentJob = OfflineRenderTaskInfo();
  // This job never goes through the queue. Its record is filled in by hand and finished directly,
  // so it adds the fourth snapshot without rendering.
  app->currentJob.state = kJobRendering;
  app->currentJob.samples = 4;
  app->currentJob.initiatedFrom = kFromCommandLine;
  app->finishOfflineFrame(true);

  const tv::EventSceneEnd* event = app->telemetry()->sceneEndRecord();
  ASSERT_NE(event, nullptr);
  // Fatal, since the indices below must exist. Snapshots come in the order the jobs finished:
  // out.JPEG, cam.png, part.png, then the one without a path.
  ASSERT_EQ(event->snapshots_size(), 4);
  EXPECT_EQ(event->snapshots(0).output_format(), tv::Snapshot::JPEG);
  EXPECT_EQ(event->snapshots(0).width(), 128u);
  EXPECT_EQ(event->snapshots(1).cam_type(), tv::Snapshot::PERSPECTIVE);
  EXPECT_EQ(event->snapshots(2).samples_max(), 100u);
  EXPECT_EQ(event->snapshots(2).samples_reached(), 10u);
  EXPECT_FALSE(event->snapshots(3).has_output_format());
  EXPECT_EQ(event->snapshots(3).initiated_from(), tv::Snapshot::COMMAND_LINE);

  const std::string text = decoded();
  EXPECT_NE(text.find("output_format: JPEG"), std::string::npos) << text;
  // The two spaces are protoc's indentation inside a nested message, so this also checks that both
  // values stand next to each other in one snapshot.
  EXPECT_NE(text.find("samples_max: 100\n  samples_reached: 10"), std::string::npos) << text;
  EXPECT_NE(text.find("initiated_from: COMMAND_LINE"), std::string::npos) << text;
  // Four snapshots, three of them with an output format (PERSPECTIVE, the
  // default, is not written).
  size_t formats = 0;
  // Searching on from at + 1 steps past the match just counted; from at it would find the same one
  // forever.
  for (size_t at = text.find("output_format:"); at != std::string::npos; at = text.find("output_format:", at + 1))
    ++formats;
  EXPECT_EQ(formats, 3u) << text;
  EXPECT_EQ(text.find("cam_type"), std::string::npos) << text;
}

TEST_F(RenderJobTelemetry, EnvironmentKindsAndNoRecordWithTelemetryOff) {
  zvdx::RendererOptionsImpl& options = *app->core()->rendererOptions;
  ASSERT_TRUE(options.env_use_texture && options.env_image_path);
  // The first number decides before the path does: sky.exr gives SKY with 2 and COLOR with 0. With
  // 1 the extension counts, in either letter case; an empty path gives COLOR and an extension like
  // TIF gives NONE.
  const struct {
    int use;
    const char* path;
    tv::RenderSettings::EnvType type;
  } cases[] = {{1, "sky.TIF", tv::RenderSettings::NONE}, {1, "sky.HDR", tv::RenderSettings::HDR},
               {1, "a.Jpeg", tv::RenderSettings::JPEG_PNG}, {1, "", tv::RenderSettings::COLOR},
               {2, "sky.exr", tv::RenderSettings::SKY},     {0, "sky.exr", tv::RenderSettings::COLOR}};
  for (const auto& c : cases) {
    // Straight into the values: the mapping is under test, not the loading.
    options.env_use_texture->value = zvdx::Variant(int32_t(c.use));
    options.env_image_path->value = zvdx::Variant(c.path);
    // A new record for each case, so no value is left over from the one before.
    tv::RenderSettings record;
    app->fillRenderSettingsTelemetry(record, true);
    EXPECT_EQ(record.env(), c.type) << c.use << " " << c.path;
  }

  // A sequence: one walkthrough, its length from the frame count. The
  // timeline has frames for it.
  app->sceneAnimation()->setSpan(0.0, 1.0);
  app->appProps()->setSequenceFPS(24.0f);
  auto sequence = still("walk.png");
  sequence->lastFrame = 2;
  sequence->frameCount = 3;
  app->queueTask(sequence);
  // Called directly, in place of the start dialog's signal; the 2 comes back below as the only
  // batch count.
  app->onStartedBatchSize(2);
  runJobs();
  const tv::EventSceneEnd& event = *app->telemetry()->sceneEndRecord();
  ASSERT_EQ(event.walkthroughs_size(), 1);
  EXPECT_EQ(event.walkthroughs(0).fps(), 24.0f);
  // Three frames have two steps between them, so the length is 2 / 24, about 0.083 seconds, and
  // not 3 / 24.
  EXPECT_FLOAT_EQ(event.walkthroughs(0).duration_sec(), 2.0f / 24.0f);
  EXPECT_EQ(event.walkthroughs(0).snapshot_settings().samples_max(), 1u);
  EXPECT_EQ(event.walkthroughs(0).snapshot_settings().output_format(), tv::Snapshot::PNG);
  ASSERT_EQ(event.batch_render_count_size(), 1);
  EXPECT_EQ(event.batch_render_count(0), 2u);

  // A fresh application with telemetry off records nothing.
  app.reset();
  ASSERT_NO_FATAL_FAILURE(start());
  app->appProps()->setSnapshotRes(QSize(128, 128));
  app->appProps()->setSnapshotSamples(1);
  app->queueTask(still("off.png"));
  runJobs();
  // A batch start reaches telemetry by a different call than a finished job, so both are tried
  // before looking for an event.
  app->onStartedBatchSize(3);
  EXPECT_EQ(app->telemetry()->sceneEndRecord(), nullptr);
}

}  // namespace
}  // namespace apptest
