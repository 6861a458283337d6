// The render queue in the project file: the key table of a job and its
// order, the round trip of a queue (empty strings and unset overrides
// included), the keys every job must have, and jobs whose members are of
// another JSON type.
#include <gtest/gtest.h>

#include <QPixmap>

#include <rapidjson/document.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/jobs/tovira_tasks.h"
#include "support/json_documents.h"
#include "support/log_capture.h"
#include "support/qt_test_application.h"
#include "support/render_queue_project.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/json_file.h"

namespace {

using testsupport::LogCapture;
using testsupport::newRenderTask;
using testsupport::RecordingQueue;
using testsupport::RenderQueueSlots;
using zvdx::JsonValue;

// The number is the job's place in the file's array, counted from 0: losing the second job gives
// No. 1. It does not depend on rows already in the queue.
constexpr const char* kDroppedWarning =
    "An error occurred while loading render task No. %d. It is going to be removed from the task queue.";

std::string droppedWarning(int k) {
  char text[256];
  std::snprintf(text, sizeof text, kDroppedWarning, k);
  return text;
}

// The keys every job must have, in the reader's order.
const std::vector<std::string> kChainKeys = {"task_scene_state",
                                             "dialog_scene_state",
                                             "output_file",
                                             "first_frame",
                                             "final_frame",
                                             "frame_step",
                                             "total_frames",
                                             "camera_type",
                                             "output_width",
                                             "output_height",
                                             "output_types",
                                             "denoiser_type",
                                             "max_frame_samples",
                                             "quality_preset",
                                             "render_elements",
                                             "fps",
                                             "spin_ortho_width",
                                             "fov_x",
                                             "fov_y",
                                             "eye_dist_mm",
                                             "rotation_focus",
                                             "stereo_top_bottom",
                                             "reduce_flickering",
                                             "use_light_cache",
                                             "responsive_desktop",
                                             "use_auto_exposure",
                                             "use_denoiser",
                                             "use_motion_blur",
                                             "save_png_alpha",
                                             "denoiser_final_pass",
                                             "elements_in_separate_files",
                                             "task_enabled"};

// QPixmap(16, 9) leaves its pixels undefined, so the fill is needed for a known picture.
QPixmap thumbnailOf(Qt::GlobalColor color) {
  QPixmap p(16, 9);
  p.fill(color);
  return p;
}

// A sequence from a camera slot with a name, a video, every override set
// and custom frames.
std::shared_ptr<RenderTaskUiData> fullSequence(CameraConfig* slot) {
  auto row = newRenderTask();
  RenderTaskUiData& r = *row;
  OfflineRenderTaskInfo& job = *r.task;
  r.enabled = false;
  r.fps = 29.97f;
  r.camera = slot;
  r.thumbnail = slot->thumbnail;
  r.orthoWidth = 12.5f;
  r.fovX = 360.0f;
  r.fovY = 180.0f;
  r.eyeDistMm = 64.0f;
  r.rotationFocus = true;
  r.stereoTopBottom = true;
  r.outputTypes = 3;
  r.taskSceneState = QStringLiteral("Evening");
  r.dialogSceneState = QStringLiteral("<camera scene state>");
  r.taskName = QStringLiteral("Walkthrough");
  job.imagePath = "out/frame.png";
  job.videoPath = "out/walk.mp4";
  // The list 1-3,7 holds the frames 1, 2, 3 and 7, hence the frame count of 4 on the next line.
  EXPECT_TRUE(parseFrameList(job, QStringLiteral("1-3,7")));
  job.frameCount = 4;
  job.samples = 256;
  // 0x80000005 is 2147483653, more than an int holds, so here it is a negative number. The file
  // must show 2147483653 and not the negative form.
  job.renderElements = int(0x80000005u);  // the top bit survives as unsigned
  // The saved overrides all get a value, so none of their keys is null in this job.
  // kOverrideUiParams is left out here; it is never saved.
  auto& o = job.overrides;
  o[kOverrideCameraType] = 4;
  o[kOverrideOutputWidth] = 1920;
  o[kOverrideOutputHeight] = 1080;
  o[kOverrideDenoiserType] = 2;
  o[kOverrideQualityPreset] = 3;
  o[kOverrideLightCache] = true;
  o[kOverrideResponsiveDesktop] = false;
  o[kOverrideAutoExposure] = true;
  o[kOverrideDenoiser] = true;
  // Written under denoiser_final_pass with the opposite sense: false here is true in the file.
  o[kOverrideDenoiseIntermediate] = false;
  o[kOverrideReduceFlickering] = true;
  o[kOverrideMotionBlur] = false;
  o[kOverridePngAlpha] = true;
  o[kOverrideElementsInSeparateFiles] = true;
  return row;
}

// The counterpart of fullSequence(): no camera, video, task name or custom frames, so those four
// keys are missing from its job, and no override is set, so the override keys are null. The image
// path lets a test recognise the row after loading.
std::shared_ptr<RenderTaskUiData> plainStill() {
  auto row = newRenderTask();
  row->taskSceneState = QStringLiteral("CURRENT");
  row->dialogSceneState = QStringLiteral("<current scene state>");
  row->outputTypes = 1;
  row->task->imagePath = "still.png";
  row->task->firstFrame = row->task->lastFrame = 5;
  row->task->frameCount = 1;
  return row;
}

// Output file and scene states empty, everything else as a new row has it.
std::shared_ptr<RenderTaskUiData> emptyStrings() { return newRenderTask(); }

// Tests save a queue to path, look at or edit the document there, and load it into a
// RecordingQueue. Camera slots live in app; a saved row refers to its slot by name, so a slot must
// still be in app when the file is read for the row to get its camera back.
class RenderTasksFile : public ::testing::Test {
 protected:
  // Runs before the test body, since the slots' thumbnails are QPixmaps and those need a GUI
  // application.
  void SetUp() override { testsupport::testApplication(); }

  // Saves the queue, lets `edit` change the saved document, and reads the
  // file into `into`.
  void roundTrip(const RenderTaskQueue& queue, RecordingQueue& into,
                 const std::function<void(rapidjson::Document&)>& edit = nullptr) {
    // A failed ASSERT here leaves only this function, not the test, so the callers check the size
    // of the queue themselves before they index into it.
    ASSERT_TRUE(testsupport::saveRenderQueue(queue, path));
    if (edit) {
      // The edit works on the parsed document and is saved back over the same file, so the reader
      // goes through a real file and not an edited tree in memory.
      rapidjson::Document doc;
      ZUtils::ErrorCode error;
      zvdx::loadRapidJSONDocFromFile(error, doc, path.c_str());
      ASSERT_TRUE(error.isEmpty());
      edit(doc);
      zvdx::saveRapidJSONDocToFile(error, path.c_str(), doc);
      ASSERT_TRUE(error.isEmpty());
    }
    testsupport::loadRenderQueue(path, into, app);
  }

  std::string python(const std::string& program) {
    // The shell gets the program in single quotes, so the Python text must not contain a single
    // quote; the programs below use escaped double quotes. The path arrives as sys.argv[1].
    return testsupport::runTool("python3 -c '" + program + "' '" + path + "'");
  }

  testsupport::TempFolder folder;
  std::string path = folder / "queue.solvane";
  RenderQueueSlots app;
};

TEST_F(RenderTasksFile, AQueueOfThreeJobsSavesItsKeysInOrderAndReadsBackFieldByField) {
  CameraConfig* slot = app.addSlot(QStringLiteral("Cam A"), thumbnailOf(Qt::red));
  // The first job has 36 keys and the other two 32. The four that differ are cam_index, task_name,
  // output_video_file and custom_frames, which are written only when the row has something for
  // them; empty output files and scene states are written even so.
  const RenderTaskQueue queue = {fullSequence(slot), plainStill(), emptyStrings()};
  ASSERT_TRUE(testsupport::saveRenderQueue(queue, path));

  // Python's own reader keeps the members in file order.
  EXPECT_EQ(
      python(
          "import json, sys\n"
          "d = json.load(open(sys.argv[1]), object_pairs_hook=list)\n"
          "for t in dict(dict(d)[\"render_settings\"])[\"render_tasks\"]: print(len(t), [k for k, v in t])"),
      "36 ['cam_index', 'first_frame', 'final_frame', 'frame_step', 'total_frames', 'camera_type', "
      "'output_width', 'output_height', 'output_types', 'denoiser_type', 'max_frame_samples', "
      "'quality_preset', 'render_elements', 'fps', 'spin_ortho_width', 'fov_x', 'fov_y', 'eye_dist_mm', "
      "'rotation_focus', 'stereo_top_bottom', 'use_light_cache', 'responsive_desktop', "
      "'use_auto_exposure', 'use_denoiser', 'reduce_flickering', 'use_motion_blur', 'save_png_alpha', "
      "'denoiser_final_pass', 'elements_in_separate_files', 'task_enabled', 'task_name', 'output_file', "
      "'output_video_file', 'task_scene_state', 'dialog_scene_state', 'custom_frames']\n"
      "32 ['first_frame', 'final_frame', 'frame_step', 'total_frames', 'camera_type', 'output_width', "
      "'output_height', 'output_types', 'denoiser_type', 'max_frame_samples', 'quality_preset', "
      "'render_elements', 'fps', 'spin_ortho_width', 'fov_x', 'fov_y', 'eye_dist_mm', 'rotation_focus', "
      "'stereo_top_bottom', 'use_light_cache', 'responsive_desktop', 'use_auto_exposure', 'use_denoiser', "
      "'reduce_flickering', 'use_motion_blur', 'save_png_alpha', 'denoiser_final_pass', "
      "'elements_in_separate_files', 'task_enabled', 'output_file', 'task_scene_state', "
      "'dialog_scene_state']\n"
      "32 ['first_frame', 'final_frame', 'frame_step', 'total_frames', 'camera_type', 'output_width', "
      "'output_height', 'output_types', 'denoiser_type', 'max_frame_samples', 'quality_preset', "
      "'render_elements', 'fps', 'spin_ortho_width', 'fov_x', 'fov_y', 'eye_dist_mm', 'rotation_focus', "
      "'stereo_top_bottom', 'use_light_cache', 'responsive_desktop', 'use_auto_exposure', 'use_denoiser', "
      "'reduce_flickering', 'use_motion_blur', 'save_png_alpha', 'denoiser_final_pass', "
      "'elements_in_separate_files', 'task_enabled', 'output_file', 'task_scene_state', "
      "'dialog_scene_state']\n");
  // The values as written: the slot's name, unset overrides as null, the
  // empty strings present.
  EXPECT_EQ(python("import json, sys\n"
                   "t = json.load(open(sys.argv[1]))[\"render_settings\"][\"render_tasks\"]\n"
                   "print(t[0][\"cam_index\"], t[0][\"render_elements\"], t[0][\"denoiser_final_pass\"], "
                   "t[0][\"custom_frames\"])\n"
                   "print(sorted(set(k for k, v in t[1].items() if v is None)))\n"
                   "print(repr(t[2][\"output_file\"]), repr(t[2][\"task_scene_state\"]), "
                   "repr(t[2][\"dialog_scene_state\"]), t[2][\"use_denoiser\"], t[2][\"camera_type\"])"),
            "Cam A 2147483653 True 1-3,7\n"
            "['camera_type', 'denoiser_final_pass', 'denoiser_type', 'elements_in_separate_files', "
            "'output_height', 'output_width', 'quality_preset', 'reduce_flickering', 'responsive_desktop', "
            "'save_png_alpha', 'use_auto_exposure', 'use_denoiser', 'use_light_cache', 'use_motion_blur']\n"
            "'' '' '' None None\n");

  RecordingQueue fresh;
  testsupport::loadRenderQueue(path, fresh, app);
  ASSERT_EQ(fresh.queue.size(), 3u);
  // One entry per added row: the reader puts saved jobs into the queue with the checks skipped.
  EXPECT_EQ(fresh.checksSkipped, (std::vector<bool>{true, true, true}));
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // An empty string means no difference. The task pointers must differ, or editing a loaded row
    // would change the saved one as well.
    EXPECT_EQ(testsupport::renderTaskDifference(*queue[i], *fresh.queue[i]), "");
    EXPECT_NE(fresh.queue[i]->task, queue[i]->task) << "each row gets a record of its own";
  }
  // The file holds the name Cam A; the reader must find the slot in app by it and set that very
  // object.
  EXPECT_EQ(fresh.queue[0]->camera, slot);
  // plainStill() never set it, and the null in the file must not turn into false, or into true
  // through the reversed key.
  EXPECT_FALSE(fresh.queue[1]->task->overrides[kOverrideDenoiseIntermediate].isValid())
      << "an unset override stays unset";
}

TEST_F(RenderTasksFile, KeysMapToTheirFields) {
  // The hooks run in the order setUp, save, checkSaved, edit, load, checkLoaded; a null hook is
  // skipped. checkSaved therefore sees the job as the writer left it, before edit changes it.
  struct Case {
    const char* what;
    std::function<void(RenderTaskUiData&)> setUp;                // the saved row, a plain still before
    std::function<void(JsonValue&, zvdx::JsonAllocator&)> edit;  // the saved job object, before it is read
    std::function<void(const JsonValue&)> checkSaved;            // the job object as written
    std::function<void(const RenderTaskUiData&)> checkLoaded;
  };
  CameraConfig* kept = app.addSlot(QStringLiteral("Kept"), thumbnailOf(Qt::green));
  // Freed inside one of the cases below, so no later case may use it.
  CameraConfig* doomed = app.addSlot(QStringLiteral("Doomed"));
  // The auto& return type hands back the row's own overrides; plain auto would copy them and the
  // writes in setUp would be lost.
  const auto o = [](RenderTaskUiData & r) -> auto& { return r.task->overrides; };
  const Case cases[] = {
      {"cam_index holds the slot's name and brings its name and thumbnail",
       [&](RenderTaskUiData& r) { r.camera = kept; }, nullptr,
       [](const JsonValue& t) {
         ASSERT_TRUE(t.HasMember("cam_index") && t["cam_index"].IsString());
         EXPECT_STREQ(t["cam_index"].GetString(), "Kept");
       },
       [&](const RenderTaskUiData& r) {
         EXPECT_EQ(r.camera, kept);
         // The row had no task name, so the slot's name is taken; the next case shows that a name
         // in the file comes first.
         EXPECT_EQ(r.taskName, QStringLiteral("Kept"));
         EXPECT_FALSE(r.thumbnail.isNull());
       }},
      {"a task name replaces the slot's",
       [&](RenderTaskUiData& r) {
         r.camera = kept;
         r.taskName = QStringLiteral("Front");
       },
       nullptr, nullptr, [&](const RenderTaskUiData& r) { EXPECT_EQ(r.taskName, QStringLiteral("Front")); }},
      {"a deleted slot is saved without cam_index and loads without a camera",
       [&](RenderTaskUiData& r) {
         r.camera = doomed;
         // Taken out of the list before the delete, so that the later load does not go through a
         // list holding a dangling pointer.
         app.slotList.removeAll(doomed);
         delete doomed;
       },
       nullptr, [](const JsonValue& t) { EXPECT_FALSE(t.HasMember("cam_index")); },
       [](const RenderTaskUiData& r) {
         EXPECT_TRUE(r.camera.isNull());
         EXPECT_TRUE(r.taskName.isEmpty());
         EXPECT_TRUE(r.thumbnail.isNull());
       }},
      {"a cam_index that names no slot gives no camera", nullptr,
       [](JsonValue& t, zvdx::JsonAllocator& a) { t.AddMember("cam_index", "Gone", a); }, nullptr,
       [](const RenderTaskUiData& r) {
         // The unknown name is dropped altogether: it does not become the task name either.
         EXPECT_TRUE(r.camera.isNull());
         EXPECT_TRUE(r.taskName.isEmpty());
       }},
      {"denoiser_final_pass true means no intermediate denoising",
       [&](RenderTaskUiData& r) { o(r)[kOverrideDenoiseIntermediate] = false; }, nullptr,
       [](const JsonValue& t) { EXPECT_TRUE(t["denoiser_final_pass"].IsTrue()); },
       [](const RenderTaskUiData& r) {
         EXPECT_EQ(r.task->overrides[kOverrideDenoiseIntermediate], QVariant(false));
       }},
      {"denoiser_final_pass false means intermediate denoising",
       [&](RenderTaskUiData& r) { o(r)[kOverrideDenoiseIntermediate] = true; }, nullptr,
       [](const JsonValue& t) { EXPECT_TRUE(t["denoiser_final_pass"].IsFalse()); },
       [](const RenderTaskUiData& r) {
         EXPECT_EQ(r.task->overrides[kOverrideDenoiseIntermediate], QVariant(true));
       }},
      {"custom frames are parsed before the saved first frame and count", nullptr,
       [](JsonValue& t, zvdx::JsonAllocator& a) {
         // Parsing 7, 1-3 sorts it to 1-3,7 and on its own would give first frame 1 and 4 frames.
         // The saved 2, 9 and 8 must survive, so the reader has to assign them after the parse.
         t.AddMember("custom_frames", "7, 1-3", a);
         t["first_frame"].SetInt(2);
         t["total_frames"].SetInt(9);
         t["final_frame"].SetInt(8);
       },
       nullptr,
       [](const RenderTaskUiData& r) {
         EXPECT_EQ(r.task->frameList, QStringLiteral("1-3,7"));
         EXPECT_EQ(r.task->firstFrame, 2);
         EXPECT_EQ(r.task->frameCount, 9);
         EXPECT_EQ(r.task->lastFrame, 8);
       }},
      {"custom frames are written only when there are some", nullptr, nullptr,
       [](const JsonValue& t) { EXPECT_FALSE(t.HasMember("custom_frames")); }, nullptr},
      {"0 and false in a file are set overrides, as they always were", nullptr,
       [](JsonValue& t, zvdx::JsonAllocator&) {
         // Five integer overrides and eight boolean ones. The final-pass key is set apart below
         // because its false loads as true.
         for (const char* k :
              {"camera_type", "output_width", "output_height", "denoiser_type", "quality_preset"})
           t[k].SetInt(0);
         for (const char* k :
              {"use_light_cache", "responsive_desktop", "use_auto_exposure", "use_denoiser",
               "reduce_flickering", "use_motion_blur", "save_png_alpha", "elements_in_separate_files"})
           t[k].SetBool(false);
         t["denoiser_final_pass"].SetBool(false);
       },
       nullptr,
       [](const RenderTaskUiData& r) {
         const auto& v = r.task->overrides;
         for (size_t i : {kOverrideCameraType, kOverrideOutputWidth, kOverrideOutputHeight,
                          kOverrideDenoiserType, kOverrideQualityPreset})
           EXPECT_EQ(v[i], QVariant(0)) << i;
         for (size_t i : {kOverrideLightCache, kOverrideResponsiveDesktop, kOverrideAutoExposure,
                          kOverrideDenoiser, kOverrideReduceFlickering, kOverrideMotionBlur,
                          kOverridePngAlpha, kOverrideElementsInSeparateFiles})
           EXPECT_EQ(v[i], QVariant(false)) << i;
         EXPECT_EQ(v[kOverrideDenoiseIntermediate], QVariant(true));
         EXPECT_FALSE(v[kOverrideUiParams].isValid()) << "never saved";
       }},
      {"unset overrides are null and read back unset", nullptr, nullptr,
       [](const JsonValue& t) {
         for (const char* k : {"camera_type", "use_light_cache", "denoiser_final_pass"})
           EXPECT_TRUE(t[k].IsNull()) << k;
       },
       [](const RenderTaskUiData& r) {
         for (const QVariant& v : r.task->overrides) EXPECT_FALSE(v.isValid());
       }},
      {"an empty output video file is taken as it stands",
       [](RenderTaskUiData& r) { r.task->videoPath = "v.mkv"; },
       [](JsonValue& t, zvdx::JsonAllocator&) { t["output_video_file"].SetString(""); }, nullptr,
       [](const RenderTaskUiData& r) { EXPECT_TRUE(r.task->videoPath.isEmpty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto row = plainStill();
    if (c.setUp) c.setUp(*row);
    RecordingQueue read;
    // The job is taken by reference into the document, so the edit's changes are what roundTrip()
    // writes back. New members take the document's allocator, so their memory lasts as long as the
    // document.
    roundTrip({row}, read, [&](rapidjson::Document& doc) {
      JsonValue& task = doc["render_settings"]["render_tasks"][0];
      if (c.checkSaved) c.checkSaved(task);
      if (c.edit) c.edit(task, doc.GetAllocator());
    });
    ASSERT_EQ(read.queue.size(), 1u);
    if (c.checkLoaded) c.checkLoaded(*read.queue[0]);
  }
}

TEST_F(RenderTasksFile, AnEmptyQueueStillWritesTheSection) {
  ASSERT_TRUE(testsupport::saveRenderQueue({}, path));
  // The section and its empty array are written even with no jobs, and the version comes after it.
  // The list of pairs shows the member order, which a Python dict comparison would not.
  EXPECT_EQ(python("import json, sys; print(json.load(open(sys.argv[1]), object_pairs_hook=list))"),
            "[('render_settings', [('render_tasks', [])]), ('version', 11)]\n");
}

TEST_F(RenderTasksFile, AJobWithoutOneOfItsKeysIsDroppedAndTheOthersLoad) {
  for (const std::string& key : kChainKeys) {
    SCOPED_TRACE(key);
    auto before = std::make_shared<RenderTaskUiData>();
    RecordingQueue read;
    read.queue.push_back(before);
    LogCapture log;
    // The middle of three jobs loses one key, so a reader that stopped at the first bad job would
    // fail on the third. Queue indexes 1 and 2 then hold the first and third job, told apart by
    // the path still.png and an empty path.
    roundTrip({plainStill(), plainStill(), emptyStrings()}, read, [&](rapidjson::Document& doc) {
      doc["render_settings"]["render_tasks"][1].RemoveMember(key.c_str());
    });
    ASSERT_EQ(read.queue.size(), 3u) << "the first and third job join the row already queued";
    EXPECT_EQ(read.queue[0], before);
    EXPECT_EQ(read.queue[1]->task->imagePath.ptr(), std::string("still.png"));
    EXPECT_TRUE(read.queue[2]->task->imagePath.isEmpty());
    // A missing key gives one warning and no more, even though the job is dropped as a whole. The
    // captured line ends with a newline that the format lacks.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, zvdx::kLogWarning);
    EXPECT_EQ(log.lines[0].second, droppedWarning(1) + "\n");
  }
}

TEST_F(RenderTasksFile, WithoutATaskArrayTheQueueStaysAsItWas) {
  // The section or its array is missing or has another type, and the last text is not JSON at all.
  // In all of them the loader must leave the queue alone, neither clearing it nor adding a row.
  const char* files[] = {
      R"({"version":11})",
      R"({"render_settings":[]})",
      R"({"render_settings":null})",
      R"({"render_settings":{}})",
      R"({"render_settings":{"render_tasks":{}}})",
      R"({"render_settings":{"render_tasks":"x"}})",
      R"({"render_settings":{"render_tasks":null}})",
      R"({"render_settings":{"render_tasks":7}})",
      "not json",
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs(text, f);
    std::fclose(f);
    auto before = std::make_shared<RenderTaskUiData>();
    RecordingQueue read;
    read.queue.push_back(before);
    testsupport::loadRenderQueue(path, read, app);
    ASSERT_EQ(read.queue.size(), 1u);
    EXPECT_EQ(read.queue[0], before);
  }
}

// What a member of another JSON type does, for every member of a job.
TEST_F(RenderTasksFile, MembersOfAnotherTypeLoadByTheRulesOrDropTheJob) {
  enum Kind { kInt, kUnsigned, kNumber, kBool, kString };
  // The chain flag marks the keys in kChainKeys: without one of them, or with a wrong type in it,
  // the job is dropped. The four others may have any type and the job still loads.
  struct Member {
    const char* key;
    Kind kind;
    bool chain;
  };
  const Member members[] = {
      {"cam_index", kString, false},
      {"first_frame", kInt, true},
      {"final_frame", kInt, true},
      {"frame_step", kInt, true},
      {"total_frames", kInt, true},
      {"camera_type", kInt, true},
      {"output_width", kInt, true},
      {"output_height", kInt, true},
      {"output_types", kInt, true},
      {"denoiser_type", kInt, true},
      {"max_frame_samples", kInt, true},
      {"quality_preset", kInt, true},
      {"render_elements", kUnsigned, true},
      {"fps", kNumber, true},
      {"spin_ortho_width", kNumber, true},
      {"fov_x", kNumber, true},
      {"fov_y", kNumber, true},
      {"eye_dist_mm", kNumber, true},
      {"rotation_focus", kBool, true},
      {"stereo_top_bottom", kBool, true},
      {"use_light_cache", kBool, true},
      {"responsive_desktop", kBool, true},
      {"use_auto_exposure", kBool, true},
      {"use_denoiser", kBool, true},
      {"reduce_flickering", kBool, true},
      {"use_motion_blur", kBool, true},
      {"save_png_alpha", kBool, true},
      {"denoiser_final_pass", kBool, true},
      {"elements_in_separate_files", kBool, true},
      {"task_enabled", kBool, true},
      {"task_name", kString, false},
      {"output_file", kString, true},
      {"output_video_file", kString, false},
      {"task_scene_state", kString, true},
      {"dialog_scene_state", kString, true},
      {"custom_frames", kString, false},
  };
  // 36 is the key count of the fullest job, so a key added to this table or lost from it shows up
  // here.
  ASSERT_EQ(std::size(members), 36u);
  struct Value {
    const char* json;
    bool null, isBool, isString;
    bool isInt, isUnsigned, isNumber;
  };
  // The flags tell which kinds a literal fits. -3 is an int but not unsigned. 4294967295 is the
  // largest 32-bit unsigned and too big for an int; 4294967296 is one more and fits neither.
  // -9223372036854775809 is one below the 64-bit minimum and remains only a number. 0 is not a
  // bool, nor is true a number.
  const Value values[] = {
      {"null", true, false, false, false, false, false},
      {"true", false, true, false, false, false, false},
      {"false", false, true, false, false, false, false},
      {"0", false, false, false, true, true, true},
      {"-3", false, false, false, true, false, true},
      {"4294967295", false, false, false, false, true, true},
      {"4294967296", false, false, false, false, false, true},
      {"-9223372036854775809", false, false, false, false, false, true},
      {"2.5", false, false, false, false, false, true},
      {"1e300", false, false, false, false, false, true},
      {"\"\"", false, false, true, false, false, false},
      {"\"x\\u0000y\"", false, false, true, false, false, false},
      {"[]", false, false, false, false, false, false},
      {"[1,{\"a\":[]}]", false, false, false, false, false, false},
      {"{}", false, false, false, false, false, false},
  };
  CameraConfig* slot = app.addSlot(QStringLiteral("Cam A"), thumbnailOf(Qt::blue));
  for (const Member& m : members) {
    for (const Value& v : values) {
      SCOPED_TRACE(std::string(m.key) + " = " + v.json);
      // There is no conversion between kinds: a 0 for a boolean key or a true for an integer key
      // is refused, and so is 2.5 for an integer key. A whole number is fine for a kNumber key.
      const bool accepted = m.kind == kInt        ? v.isInt
                            : m.kind == kUnsigned ? v.isUnsigned
                            : m.kind == kNumber   ? v.isNumber
                            : m.kind == kBool     ? v.isBool
                                                  : v.isString;
      // Null passes for a required key of whatever kind, not just for the overrides; with
      // output_file set to null the job still loads.
      const bool loads = !m.chain || v.null || accepted;
      RecordingQueue read;
      LogCapture log;
      // The job under test stands between two untouched ones, so the queue has 3 rows when it
      // loads and 2 when it is dropped.
      roundTrip({fullSequence(slot), fullSequence(slot), plainStill()}, read, [&](rapidjson::Document& doc) {
        JsonValue& task = doc["render_settings"]["render_tasks"][1];
        // This document is gone when the lambda ends, so its contents are deep-copied with the
        // target document's allocator and not moved in.
        rapidjson::Document value;
        ASSERT_FALSE(value.Parse(v.json).HasParseError());
        if (task.HasMember(m.key))
          task[m.key].CopyFrom(value, doc.GetAllocator());
        else
          task.AddMember(JsonValue(m.key, doc.GetAllocator()), JsonValue(value, doc.GetAllocator()),
                         doc.GetAllocator());
      });
      ASSERT_EQ(read.queue.size(), loads ? 3u : 2u);
      EXPECT_EQ(log.has(droppedWarning(1)), !loads);
      // After a drop, index 1 is the third job, so the checks below would look at the wrong row.
      if (!loads) continue;
      const RenderTaskUiData& r = *read.queue[1];
      if (v.null && m.chain && std::string(m.key) == "camera_type") {
        EXPECT_FALSE(r.task->overrides[kOverrideCameraType].isValid()) << "null leaves an override unset";
      }
      // The strings tried are an empty one and one with a zero character inside, and neither is
      // Cam A; the other types are not names at all.
      if (std::string(m.key) == "cam_index") {
        EXPECT_EQ(r.camera.isNull(), true) << "no slot of that name";
      }
      // 1e300 is a valid JSON number but beyond the range of a float, so a bare conversion could
      // leave infinity in fps.
      if (std::string(m.key) == "fps" && v.isNumber) {
        EXPECT_TRUE(std::isfinite(r.fps));
      }
      // All 32 bits are set, which as an int is -1; the cast back to unsigned must give the same
      // number.
      if (std::string(m.key) == "render_elements" && std::string(v.json) == "4294967295") {
        EXPECT_EQ(unsigned(r.task->renderElements), 4294967295u);
      }
    }
  }
}

}  // namespace
