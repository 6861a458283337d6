// The render setup dialog's jobs on the offscreen platform, with the
// dialog's boxes recorded and answered: clashes between output files, the
// checks a job passes (denoiser size, elements in one file, frame lists,
// the anti-flicker warning) and that a refused job is left as it was; the
// jobs of "Group" and "All"; the queue's name proposals, rows and fit to the
// animation; and the defaults stored by "Cancel".
#include "app/dialogs/tovira_render_start_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/dialogs_test_application.h"
#include "app/dialogs/render_queue_item_widget.h"
#include "app/dialogs/render_setup_test_application.h"
#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"
#include "app/project/render_task_ui_data.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "support/qt_test_application.h"
#include "support/render_queue_project.h"
#include "support/temp_folder.h"
#include "ui/widgets/tovira_resolution_combo_box.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

using Dialog = ToviraRenderStartDialog;
using Job = std::shared_ptr<RenderTaskUiData>;

// Plain ints, so that they compare directly with the recorded buttons and can be returned as a
// box's answer. They are button flags, so a question with two buttons is recorded as kYes | kNo.
constexpr int kOk = QMessageBox::Ok;
constexpr int kYes = QMessageBox::Yes;
constexpr int kNo = QMessageBox::No;

// The dialog picks one of these two texts by the job being checked: frames 0 to 0 give the first,
// a range such as 5 to 15 the second. The second also appears when a video name clashes although
// the frames don't overlap.
const QString kConflictStill =
    "Render queue contains the same output filename.\n\nChange the filename and try again.";
const QString kConflictSequence =
    "Render queue contains the same output filename\nand the frame range overlaps.\n\nChange the filename "
    "and try "
    "again.";

// Leaves an empty file behind: WriteOnly creates it, or truncates one that exists, and the
// temporary QFile closes it at the end of the statement. A relative path is resolved against the
// current folder.
void touch(const std::string& path) { QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly); }

// A queued job that writes these files for these frames.
Job queuedJob(const char* image, const char* video, int first, int last) {
  // The helper's job already owns a task record, unlike a bare RenderTaskUiData, whose task is
  // null. The frame count is not derived from the range here; a test that depends on it sets it
  // itself.
  Job job = testsupport::newRenderTask();
  job->task->imagePath = image;
  job->task->videoPath = video;
  job->task->firstFrame = first;
  job->task->lastFrame = last;
  return job;
}

// Each test gets a new fixture, so queue, boxes and defaults start afresh. Tests set the controls
// through ui(), call the dialog's own methods, and then read the recorded boxes and the queue. The
// dialog is not shown unless a test does so, so show() and hide() on a control only set that
// control's own flag.
class RenderJobsTest : public ::testing::Test {
 protected:
  // Fills the boxes that tests select from and widens the frame and size ranges, since a spin box
  // clamps a value outside its range without a word. Only the fixture's own dialog is prepared; a
  // test that builds another one adds the entries it needs.
  void SetUp() override {
    ui().firstFrameSpin->setRange(-1000, 100000);
    ui().lastFrameSpin->setRange(-1000, 100000);
    for (ToviraIntSpinBox* side : {ui().widthSpin, ui().heightSpin}) side->setRange(128, 16384);
    // Takes index 0 of the camera box, so the first slot a test adds is at index 1.
    ui().cameraCombo->addItem(QStringLiteral("<current camera>"));
    // Tests compare these placeholders as text, and resolveSceneState is handed the camera one as
    // a string, so their wording must match exactly.
    ui().stillSceneStateCombo->addItems({"<camera scene state>", "<group scene state>"});
    ui().sequenceSceneStateCombo->addItem(QStringLiteral("<current scene state>"));
    still();
  }
  const Dialog::Controls& ui() const { return dialog->controls(); }

  // The controls as the mode rules leave them.
  void still() {
    // Stills are the fixture's starting mode. Only the mode controls change; the output field, the
    // camera and the check boxes keep their values, so a test that loops over cases resets those
    // itself.
    ui().stillImageRadio->setChecked(true);
    ui().enqueuePanel->show();
    ui().customFramesEdit->hide();
    ui().intervalSpin->hide();
  }
  // A range differs from a custom list only in which of the interval box and the list edit shows.
  // The list's text stays in the hidden edit, so a sequence() after customFrames() still has to
  // yield the range's frames.
  void sequence(int first, int last, int interval = 1) {
    ui().sequenceRadio->setChecked(true);
    ui().enqueuePanel->hide();
    ui().customFramesEdit->hide();
    ui().intervalSpin->show();
    ui().firstFrameSpin->setValue(first);
    ui().lastFrameSpin->setValue(last);
    ui().intervalSpin->setValue(interval);
  }
  // Starts from sequence mode, then swaps the interval box for the list edit. The range 0 to 1
  // stays in the spin boxes but does not reach the job: the list "5-1, 8" gives frames 1 to 8.
  void customFrames(const QString& list) {
    sequence(0, 1);
    ui().intervalSpin->hide();
    ui().customFramesEdit->show();
    ui().customFramesEdit->setText(list);
  }
  // The output field as confirmed, and the output type by its item data.
  void output(const std::string& path, int outputTypes = 1) {
    // The argument is the item's data, not its index: 1 writes an image only, 3 an image and an
    // MP4, 5 an image and an MKV. findData returns -1 for a value no item has, which would leave
    // nothing selected.
    ui().outputTypeCombo->setCurrentIndex(ui().outputTypeCombo->findData(outputTypes));
    ui().outputPathEdit->setText(QString::fromStdString(path));
    // A confirmed name skips the questions about overwriting a file and creating a folder, but not
    // the clash check against the queue. A test that wants those questions sets the flag back to
    // false after calling output().
    dialog->outputConfirmed = true;
  }
  // Appending a job makes the dialog propose the next free name in the output field. Emptying the
  // field first and putting its text back afterwards lets a test fill the queue without disturbing
  // the name it has set up.
  void queue(const Job& job) {
    const QString field = ui().outputPathEdit->text();
    ui().outputPathEdit->clear();
    dialog->appendToQueue(job, true);
    ui().outputPathEdit->setText(field);
  }
  // Comparing the whole list checks the number of boxes, their order and their titles at once, so
  // an extra box fails the test as well.
  std::vector<QString> titles() const {
    std::vector<QString> t;
    for (const auto& box : boxes.boxes) t.push_back(box.title);
    return t;
  }

  // The member order matters. Qt needs the application object before the first widget, so this
  // comes first. The dialog is handed plain pointers to app, appProps and sceneProps, so it is
  // declared after them and destroyed before them.
  QApplication& qtApp = testsupport::testApplication();
  dialogstest::RecordingDialogsApplication boxes;
  dialogstest::FakeRenderSetupApplication app;
  AppProps appProps{nullptr};
  SceneProps sceneProps{nullptr};
  std::unique_ptr<Dialog> dialog = std::make_unique<Dialog>(&app, &appProps, &sceneProps);
  testsupport::TempFolder folder;
};

// Names are compared after turning backslashes to slashes, resolving "." and ".." and folding
// ASCII case. An equal image name clashes only when both jobs are stills or both are sequences
// that share a frame; an equal video name clashes whatever the frames are.
TEST_F(RenderJobsTest, OutputClashesCompareNormalisedNamesAndOverlappingFrames) {
  // Ranges include both ends: 0-10 and 10-20 share frame 10 and clash, 0-10 and 11-20 do not. A
  // job whose first and last frame are equal is a still, so 5-5 does not clash with 0-10 although
  // frame 5 lies inside it.
  const struct {
    const char *image, *video;
    int queuedFirst, queuedLast;
    const char* path;
    int first, last;
    bool clash;
  } cases[] = {
      {"c:\\OUT\\a.png", "", 0, 0, "C:/out/./a.png", 0, 0, true},
      {"/T/x/../a.png", "", 0, 0, "/T/a.png", 0, 0, true},
      {"T/s.png", "", 0, 10, "T/s.png", 10, 20, true},
      {"T/s.png", "", 0, 10, "T/s.png", 11, 20, false},
      {"T/s.png", "", 10, 20, "T/s.png", 0, 10, true},
      {"T/s.png", "", 0, 0, "T/s.png", 0, 10, false},
      {"T/s.png", "", 0, 10, "T/s.png", 5, 5, false},
      {"T/s.png", "T/s.mp4", 0, 10, "T/s.mp4", 0, 0, true},
      {"", "T/v.mkv", 0, 50, "t/V.MKV", 60, 70, true},
      // Only ASCII letters are folded.
      {"T/\xc3\x84.png", "", 0, 0, "T/\xc3\xa4.png", 0, 0, false},
      {"T/a.png", "", 0, 0, "T/b.png", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new dialog for each case, so that exactly one job is queued and an earlier row can't cause
    // the clash.
    Dialog fresh(&app, &appProps, &sceneProps);
    const Job queued = queuedJob(c.image, c.video, c.queuedFirst, c.queuedLast);
    fresh.appendToQueue(queued, true);
    EXPECT_EQ(fresh.hasOutputConflict(nullptr, QString::fromUtf8(c.path), c.first, c.last), c.clash);
    // Passing the queued job itself must give false even in the rows that clash, or a queued job
    // could not be updated under its own name.
    EXPECT_FALSE(fresh.hasOutputConflict(queued.get(), QString::fromUtf8(c.path), c.first, c.last))
        << "the job being edited is skipped";
  }
}

// Calls validateOutputFile directly with frames of its own, so the controls' mode plays no part.
// "A.PNG" clashes with a.png through case folding, and 5 to 15 clashes with 0 to 10 through frames
// 5 to 10.
TEST_F(RenderJobsTest, AClashRefusesTheJobWithTheTextForStillsOrSequences) {
  queue(queuedJob((folder / "a.png").c_str(), "", 0, 0));
  queue(queuedJob((folder / "s.png").c_str(), "", 0, 10));
  output(folder / "A.PNG");
  EXPECT_FALSE(dialog->validateOutputFile(nullptr, 1, 0, 0));
  output(folder / "s.png");
  EXPECT_FALSE(dialog->validateOutputFile(nullptr, 1, 5, 15));
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].title, "Error");
  EXPECT_EQ(boxes.boxes[0].text, kConflictStill);
  EXPECT_EQ(boxes.boxes[0].buttons, kOk);
  EXPECT_EQ(boxes.boxes[0].kind, 3);
  EXPECT_EQ(boxes.boxes[1].text, kConflictSequence);
  // The check only reports: the two jobs queued above are still there and nothing was added.
  EXPECT_EQ(dialog->queueTasks().size(), 2u);
}

// onStoreTask passes the job to the clash check as the one being edited, so finding its own
// hall.png in the queue is no reason to refuse it.
TEST_F(RenderJobsTest, UpdatingAQueuedJobWithItsOwnNameRaisesNoClash) {
  output(folder / "hall.png");
  auto job = std::make_shared<RenderTaskUiData>();
  ASSERT_TRUE(dialog->fillTask(job, false, false));
  queue(job);
  // Holding the old record keeps its memory in use, so the new record can't get the same address
  // and the pointer comparison below is reliable.
  const std::shared_ptr<OfflineRenderTaskInfo> before = job->task;
  ui().samplesSpin->setValue(321);
  dialog->outputConfirmed = false;  // checked in full again
  dialog->onStoreTask(job);
  // The streamed text is evaluated only when the expectation fails, which is when there is a box,
  // so front() is not called on an empty list.
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
  EXPECT_NE(job->task, before) << "a new record";
  EXPECT_EQ(job->task->samples, 321);
  EXPECT_EQ(job->task->imagePath.ptr(), folder / "hall.png");
}

TEST_F(RenderJobsTest, TheVideoAndTheCameraNamedImagesOfANewJobMayNotClashEither) {
  // "Image + MP4" writes seq.png and seq.mp4; a queued "MP4" job has seq.mp4.
  queue(queuedJob("", (folder / "seq.mp4").c_str(), 0, 10));
  // Frames 20 to 30 don't overlap the queued 0 to 10, so an image would pass; a video is one file
  // whatever frames it holds, so the .mp4 name alone refuses the job.
  sequence(20, 30);
  output(folder / "seq.png", 3);
  auto job = std::make_shared<RenderTaskUiData>();
  EXPECT_FALSE(dialog->fillTask(job, false, false));
  // A bare RenderTaskUiData has no record, and fillTask may only attach one after the checks have
  // passed.
  EXPECT_EQ(job->task, nullptr) << "left as it was";
  ASSERT_EQ(titles(), std::vector<QString>{"Error"});
  EXPECT_EQ(boxes.boxes[0].text, kConflictSequence);

  // "Cam:1" and "Cam/1" both write render_Cam_1.png: the "All" addition is
  // refused as a whole.
  boxes.boxes.clear();
  still();
  // Colon and slash are both replaced by an underscore in file names, so two different camera
  // names end in the same file. The clash is between two jobs of one addition, neither of them in
  // the queue yet.
  for (const char* name : {"Cam:1", "Cam/1"}) {
    app.addSlot(QString::fromLatin1(name));
    ui().cameraCombo->addItem(QString::fromLatin1(name));
  }
  output(folder / "render.png");
  ui().allRadio->setChecked(true);
  EXPECT_FALSE(dialog->addCurrentToQueue());
  // The one job is the MP4 queued at the start. The first camera's job passes its own checks but
  // is not added either, because "All" appends only when no job was refused.
  EXPECT_EQ(dialog->queueTasks().size(), 1u);
  ASSERT_EQ(titles(), std::vector<QString>{"Error"});
  EXPECT_EQ(boxes.boxes[0].text, kConflictStill);
  EXPECT_EQ(ui().cameraCombo->currentIndex(), 0) << "the chosen camera again";
  // Alone, each of them is accepted.
  ui().cameraCombo->removeItem(2);
  boxes.boxes.clear();
  // The application still has both slots; only the entry in the camera box is gone. So "All" goes
  // by the entries of the box, and one job is made.
  EXPECT_TRUE(dialog->addCurrentToQueue());
  EXPECT_EQ(dialog->queueTasks().back()->task->imagePath.ptr(), folder / "render_Cam_1.png");
}

// The limit applies to the pixel count. 7680 x 7200 is 55,296,000 pixels and passes; 7688 x 7200
// is 55,353,600 and is refused. With the denoiser off, or with the second choice selected, the
// larger size passes.
TEST_F(RenderJobsTest, TheAIDenoiserTakesAtMost55Point3Megapixels) {
  // These flags leave two entries in the box: index 0 is the denoiser with the size limit and
  // index 1 is Intel's, which has none.
  dialog->setDenoiserChoices(true, true, false);
  ASSERT_EQ(ui().denoiserCombo->count(), 2);
  EXPECT_EQ(ui().denoiserCombo->itemText(1), "Intel Open Image Denoise");
  output(folder / "big.png");
  const struct {
    int width, height;
    bool denoiser;
    int choice;
    bool passes;
  } cases[] = {
      {7680, 7200, true, 0, true},
      {7688, 7200, true, 0, false},
      {7688, 7200, false, 0, true},
      {7688, 7200, true, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " denoiser " << c.denoiser << " "
                                    << c.choice);
    boxes.boxes.clear();
    dialog->setResolution(c.width, c.height);
    ui().denoiserCheck->setChecked(c.denoiser);
    ui().denoiserCombo->setCurrentIndex(c.choice);
    const size_t queued = dialog->queueTasks().size();
    EXPECT_EQ(dialog->addCurrentToQueue(), c.passes);
    EXPECT_EQ(dialog->queueTasks().size(), queued + (c.passes ? 1 : 0));
    if (c.passes) {
      EXPECT_TRUE(boxes.boxes.empty());
      // Undoes the accepted case: the queued big.png would clash with the next case, and appending
      // has already changed the output field to a new proposal, so the job is deleted and the name
      // set again.
      dialog->onDeleteTask(dialog->queueTasks().back());
      output(folder / "big.png");
    } else {
      ASSERT_EQ(titles(), std::vector<QString>{"Denoiser Error"});
      EXPECT_EQ(boxes.boxes[0].text,
                "The maximum resolution supported by the AI denoiser is 55.3 megapixels.");
      EXPECT_EQ(boxes.boxes[0].kind, 3);
    }
  }
}

// A single element flag is enough for the refusal when it has to share a file that isn't EXR. The
// extension is compared without regard to case, so "x.EXR" is accepted.
TEST_F(RenderJobsTest, SeveralElementsGoIntoOneFileOnlyAsEXR) {
  ui().renderElementsCheck->setChecked(true);
  dialog->renderElementFlags = 0x0008;
  ui().separateFilesCheck->setChecked(false);
  output(folder / "x.png");
  EXPECT_FALSE(dialog->addCurrentToQueue());
  ASSERT_EQ(titles(), std::vector<QString>{"Error"});
  EXPECT_EQ(
      boxes.boxes[0].text,
      "Can't save multiple elements to the same file if the format is not EXR.\nCheck 'Separate files' or "
      "switch to EXR.");
  EXPECT_TRUE(dialog->queueTasks().empty());
  output(folder / "x.EXR");
  EXPECT_TRUE(dialog->addCurrentToQueue());
  ASSERT_EQ(dialog->queueTasks().size(), 1u);
  EXPECT_EQ(dialog->queueTasks()[0]->task->renderElements, 0x0008);
  // Separate files take any format.
  ui().separateFilesCheck->setChecked(true);
  // Asks the format check alone, without queueing a job: the same flag and a .png name now pass
  // because of the separate files.
  output(folder / "y.png");
  EXPECT_TRUE(dialog->checkElementsFormat());
}

// A list is normalised before it is stored: the pair 5-1 is turned round to 1-5 and the space
// dropped, giving "1-5,8". First and last frame are its ends, 1 and 8, while the count is the
// frames actually listed, 5 + 1 = 6.
TEST_F(RenderJobsTest, CustomFrameListsAndTheAntiFlickerWarning) {
  output(folder / "seq.png");
  customFrames(QStringLiteral("5-1, 8"));
  auto job = std::make_shared<RenderTaskUiData>();
  ASSERT_TRUE(dialog->fillTask(job, false, false));
  EXPECT_EQ(job->task->firstFrame, 1);
  EXPECT_EQ(job->task->lastFrame, 8);
  EXPECT_EQ(job->task->frameList, "1-5,8");
  EXPECT_EQ(job->task->frameCount, 6);
  EXPECT_EQ(job->task->frameStep, 1);
  // No slot is chosen, so the job gets a numbered name instead of a camera's.
  EXPECT_EQ(job->taskName, "Render Task #1");
  EXPECT_TRUE(boxes.boxes.empty());

  // A null text means that only the title is compared. "-3" is a dash without a number before it
  // and "1,,2" has an empty part; both are refused as invalid, while an empty list has a message
  // of its own.
  const struct {
    const char* list;
    const char* title;
    const char* text;
  } refused[] = {
      {"", "Empty frame list", "Input a custom frame list or switch to frame range mode."},
      {"-3", "Invalid frame list",
       "Failed to parse custom frame list.\n\nThe valid format is a comma separated list of numbers\nor "
       "pairs of "
       "numbers separated by a dash. Negative\nnumbers are not allowed."},
      {"1,,2", "Invalid frame list", nullptr},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.list);
    boxes.boxes.clear();
    customFrames(QString::fromLatin1(r.list));
    // A job of its own for each row, so that nothing filled in by one row is seen by the next.
    auto other = std::make_shared<RenderTaskUiData>();
    EXPECT_FALSE(dialog->fillTask(other, false, false));
    ASSERT_EQ(titles(), std::vector<QString>{r.title});
    if (r.text) EXPECT_EQ(boxes.boxes[0].text, r.text);
    EXPECT_EQ(boxes.boxes[0].kind, 3);
  }

  // "Reduce flickering" or motion blur warn for intervals and lists only.
  const QString warning =
      "Anti-flicker denoising and post-processed motion blur\nmay yield unwanted results when rendering "
      "frames at "
      "larger intervals.\n\nContinue?";
  // The question needs both halves: frames with gaps, meaning an interval above 1 or a custom
  // list, and one of the two effects. Interval 1 with flicker reduction is not asked, nor is
  // interval 2 without either effect.
  const struct {
    bool list;
    int interval;
    bool flicker, blur;
    bool asked;
  } warned[] = {
      {false, 1, true, false, false}, {false, 2, true, false, true},   {true, 1, true, false, true},
      {false, 2, false, true, true},  {false, 2, false, false, false},
  };
  boxes.answer = [](const dialogstest::RecordedBox&) { return kNo; };
  for (const auto& w : warned) {
    SCOPED_TRACE(testing::Message() << "list " << w.list << " interval " << w.interval << " flicker "
                                    << w.flicker << " blur " << w.blur);
    boxes.boxes.clear();
    if (w.list)
      customFrames(QStringLiteral("1,3"));
    else
      sequence(0, 10, w.interval);
    // Both boxes are set in each round, so a tick from the row before can't bring up the warning.
    ui().reduceFlickeringCheck->setChecked(w.flicker);
    ui().motionBlurCheck->setChecked(w.blur);
    auto other = std::make_shared<RenderTaskUiData>();
    EXPECT_EQ(dialog->fillTask(other, false, false), !w.asked) << "No refuses";
    if (w.asked) {
      ASSERT_EQ(titles(), std::vector<QString>{"Warning"});
      EXPECT_EQ(boxes.boxes[0].text, warning);
      EXPECT_EQ(boxes.boxes[0].buttons, kYes | kNo);
      EXPECT_EQ(boxes.boxes[0].kind, 4);
    } else {
      EXPECT_TRUE(boxes.boxes.empty());
      // The rows without a question are plain ranges from 0 to 10: interval 1 gives 10 / 1 + 1 =
      // 11 frames and interval 2 gives 10 / 2 + 1 = 6, since both ends are rendered.
      EXPECT_EQ(other->task->frameCount, 10 / w.interval + 1);
    }
  }
}

// A refusal must leave no trace, whichever check it comes from: the same record with the same
// content, no new camera slot and no slot name on the "<current camera>" entry. Making the slot
// therefore has to come after the last check.
TEST_F(RenderJobsTest, ARefusedJobStaysAsItWasAndMakesNoCameraSlot) {
  // A queued still of a slot, filled once.
  CameraConfig* hall = app.addSlot(QStringLiteral("Hall"));
  hall->thumbnail = QPixmap(8, 8);
  ui().cameraCombo->addItem(QStringLiteral("Hall"));
  ui().cameraCombo->setCurrentIndex(1);
  output(folder / "hall.png");
  auto job = std::make_shared<RenderTaskUiData>();
  ASSERT_TRUE(dialog->fillTask(job, true, false));
  queue(job);
  queue(queuedJob((folder / "taken.png").c_str(), "", 0, 0));
  // Copying the job copies only the pointer to its record, so "saved" and the job share one
  // record. The record is copied separately below, because a change made in place would show up on
  // both sides of a comparison with "saved".
  const RenderTaskUiData saved = *job;
  const OfflineRenderTaskInfo savedTask = *job->task;

  touch(folder / "exists.png");
  // Each row breaks one rule and names the one box expected for it. The last two rows clear
  // outputConfirmed after output(), which sets it, because the disk is looked at only for an
  // unconfirmed name.
  const struct {
    const char* what;
    std::function<void()> arrange;
    const char* box;
  } cases[] = {
      {"empty frame list", [&] { customFrames(QString()); }, "Empty frame list"},
      {"invalid frame list", [&] { customFrames(QStringLiteral("x")); }, "Invalid frame list"},
      {"anti-flicker",
       [&] {
         sequence(0, 10, 3);
         ui().reduceFlickeringCheck->setChecked(true);
       },
       "Warning"},
      {"clash", [&] { output(folder / "taken.png"); }, "Error"},
      {"overwrite",
       [&] {
         output(folder / "exists.png");
         dialog->outputConfirmed = false;
       },
       "Overwrite file?"},
      {"missing folder",
       [&] {
         output(folder / "no/such/x.png");
         dialog->outputConfirmed = false;
       },
       "Create folder?"},
  };
  // Boxes that only inform get their Ok, questions are answered with No, so each row ends in a
  // refusal.
  boxes.answer = [](const dialogstest::RecordedBox& box) { return box.buttons == kOk ? kOk : kNo; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.boxes.clear();
    // Back to a valid still under the job's own name before a row spoils one thing; otherwise the
    // frame list or the tick of an earlier row would still be in force and its box would come
    // instead.
    still();
    ui().reduceFlickeringCheck->setChecked(false);
    ui().cameraCombo->setCurrentIndex(0);  // "<current camera>": a slot would be made
    output(folder / "hall.png");
    c.arrange();
    dialog->onStoreTask(job);
    EXPECT_EQ(titles(), std::vector<QString>{c.box});
    EXPECT_EQ(job->task, saved.task);
    EXPECT_EQ(testsupport::renderTaskDifference(*job, saved), "");
    // Compared with the separate copy of the record, which an edit in place could not have changed
    // as well.
    EXPECT_EQ(job->task->samples, savedTask.samples);
    EXPECT_EQ(app.slotsMade, 0);
    // The entry's data holds the name of the slot made for the current camera, and it is empty as
    // long as there is none.
    EXPECT_TRUE(ui().cameraCombo->itemData(0).toString().isEmpty());
  }
  // Accepted, the update makes the slot for "<current camera>" once.
  boxes.boxes.clear();
  still();
  ui().cameraCombo->setCurrentIndex(0);
  output(folder / "hall.png");
  dialog->onStoreTask(job);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(app.slotsMade, 1);
  ASSERT_NE(job->camera, nullptr);
  EXPECT_EQ(job->camera->objectName(), "Camera 1 (render queue)");
  EXPECT_EQ(ui().cameraCombo->itemData(0).toString(), "Camera 1 (render queue)");
  EXPECT_EQ(job->taskName, "Camera 1 (render queue)");
  // The second update finds the slot's name in the data of entry 0 and uses that slot again, so
  // repeated updates don't fill the scene with cameras.
  dialog->onStoreTask(job);
  EXPECT_EQ(app.slotsMade, 1) << "the slot is made once";
}

// An explicit state in the box is taken as it is. The camera placeholder takes the camera's own
// state; the group placeholder prefers the camera's own state too and falls back on its group's.
// With neither the result is "NONE", and without a camera it is "CURRENT".
TEST_F(RenderJobsTest, TheSceneStateFollowsTheBoxTheCameraAndItsGroup) {
  app.sceneStates = QStringList{"ORIGINAL SCENE", "Day", "Night"};
  // The value is an index into sceneStates, so group 0 stands for "Night". "Own" is in that group
  // as well but has index 1, "Day", which wins under the group placeholder.
  app.groupStates[0] = 2;
  CameraConfig* own = app.addSlot(QStringLiteral("Own"));
  own->sceneStateIndex = 1;
  own->groupIndex = 0;
  CameraConfig* grouped = app.addSlot(QStringLiteral("Grouped"));
  grouped->groupIndex = 0;
  CameraConfig* loose = app.addSlot(QStringLiteral("Loose"));
  CameraConfig* stale = app.addSlot(QStringLiteral("Stale"));
  // Past the end of the three states, as an index kept after states were removed would be; it must
  // give "NONE" and not read outside the list.
  stale->sceneStateIndex = 7;
  // setCurrentText picks only an entry that exists in a box that can't be edited, so the states
  // have to be in the boxes before the cases select them.
  ui().stillSceneStateCombo->addItems(app.sceneStates);
  ui().sequenceSceneStateCombo->addItems(app.sceneStates);
  const struct {
    CameraConfig* camera;
    const char* box;
    const char* state;
  } cases[] = {
      {own, "<camera scene state>", "Day"},
      {loose, "<camera scene state>", "NONE"},
      {stale, "<camera scene state>", "NONE"},
      {grouped, "<group scene state>", "Night"},
      {own, "<group scene state>", "Day"},
      {loose, "<group scene state>", "NONE"},
      {loose, "Night", "Night"},
      {nullptr, "<camera scene state>", "CURRENT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.camera ? c.camera->objectName().toStdString() : "none") << " "
                                    << c.box);
    auto job = std::make_shared<RenderTaskUiData>();
    ui().stillSceneStateCombo->setCurrentText(QString::fromLatin1(c.box));
    dialog->resolveSceneState(job, ui().stillSceneStateCombo, QStringLiteral("<camera scene state>"),
                              c.camera);
    EXPECT_EQ(job->taskSceneState, c.state);
    // The job keeps the box's own text beside the resolved state, so that loading the job can
    // select the placeholder again and not the state it stood for.
    EXPECT_EQ(job->dialogSceneState, c.box);
  }
  // A sequence takes the sequence box: its placeholder is the current state.
  sequence(0, 10);
  output(folder / "seq.png");
  auto job = std::make_shared<RenderTaskUiData>();
  ASSERT_TRUE(dialog->fillTask(job, false, false));
  EXPECT_EQ(job->taskSceneState, "CURRENT");
  EXPECT_EQ(job->dialogSceneState, "<current scene state>");
  EXPECT_EQ(job->camera, nullptr);
}

// Sets controls to recognisable values and reads them back from the record. The slot's 640 x 480
// must not appear: the job takes the dialog's 1000 x 500.
TEST_F(RenderJobsTest, AJobCarriesTheControlsValuesAndTheCamerasNameInItsImage) {
  CameraConfig* slot = app.addSlot(QStringLiteral("Cam: 1/2"));
  slot->renderWidth = 640;
  slot->renderHeight = 480;
  ui().cameraCombo->addItem(slot->objectName());
  ui().cameraCombo->setCurrentIndex(1);
  dialog->setDenoiserChoices(false, true, true);
  EXPECT_TRUE(ui().onlyFinalPassCheck->property("forced").toBool());
  ui().denoiserCheck->setChecked(true);
  ui().lightCacheCheck->setChecked(true);
  // Stored the other way round: a tick here turns the override for denoising intermediate passes
  // to false.
  ui().onlyFinalPassCheck->setChecked(true);
  ui().savePngAlphaCheck->setChecked(true);
  ui().cameraTypeCombo->setCurrentIndex(5);
  dialog->setResolution(1000, 500);
  ui().samplesSpin->setValue(77);
  ui().qualityCombo->setCurrentIndex(3);
  ui().eyeDistSpin->setValue(63);
  ui().fpsSpin->setValue(30);
  dialog->renderElementFlags = 0x21;
  output(folder / "shot.jpeg");
  auto job = std::make_shared<RenderTaskUiData>();
  // The last argument puts the camera's name into the file name. In "Cam: 1/2" the colon, the
  // space and the slash each become an underscore, giving "shot_Cam__1_2.jpeg", while the task
  // name keeps the original characters.
  ASSERT_TRUE(dialog->fillTask(job, false, true));
  // A reference into the job's record: it holds only while the job keeps this record, so the
  // checks come before anything fills the job again.
  const OfflineRenderTaskInfo& t = *job->task;
  EXPECT_EQ(t.imagePath.ptr(), folder / "shot_Cam__1_2.jpeg");
  EXPECT_TRUE(t.videoPath.isEmpty());
  EXPECT_EQ(t.taskId, -1);
  EXPECT_EQ(t.initiatedFrom, 1);
  EXPECT_EQ(t.autoAdvance, 1);
  EXPECT_EQ(t.overrides[kOverrideDenoiser], QVariant(true));
  // This is the denoiser's type and not its place in the box, which has two entries when both
  // denoisers are offered.
  EXPECT_EQ(t.overrides[kOverrideDenoiserType], QVariant(3));
  EXPECT_EQ(t.overrides[kOverrideDenoiseIntermediate], QVariant(false));
  EXPECT_EQ(t.overrides[kOverrideLightCache], QVariant(true));
  EXPECT_EQ(t.overrides[kOverridePngAlpha], QVariant(true));
  EXPECT_EQ(t.overrides[kOverrideMotionBlur], QVariant(false));
  EXPECT_EQ(t.overrides[kOverrideCameraType], QVariant(5));
  EXPECT_EQ(t.overrides[kOverrideOutputWidth], QVariant(1000));
  EXPECT_EQ(t.overrides[kOverrideOutputHeight], QVariant(500));
  EXPECT_EQ(t.overrides[kOverrideQualityPreset], QVariant(3));
  EXPECT_FALSE(t.overrides[kOverrideUiParams].isValid()) << "not the dialog's";
  EXPECT_EQ(t.samples, 77);
  EXPECT_EQ(t.renderElements, 0x21);
  EXPECT_EQ(t.firstFrame, 0);
  EXPECT_EQ(t.lastFrame, 0);
  EXPECT_EQ(t.frameCount, 1);
  EXPECT_EQ(job->camera, slot);
  EXPECT_EQ(job->taskName, "Cam: 1/2");
  EXPECT_EQ(job->eyeDistMm, 63.0f);
  EXPECT_EQ(job->fps, 30.0f);
  EXPECT_EQ(job->outputTypes, 1);
  EXPECT_TRUE(job->enabled);

  // "Image + MKV" writes both; a name without an image extension keeps
  // its characters.
  sequence(0, 10);
  output(folder / "seq.png", 5);
  auto both = std::make_shared<RenderTaskUiData>();
  ASSERT_TRUE(dialog->fillTask(both, false, false));
  EXPECT_EQ(both->task->imagePath.ptr(), folder / "seq.png");
  EXPECT_EQ(both->task->videoPath.ptr(), folder / "seq.mkv");
}

// "All" walks the camera box from the entry after "<current camera>" and fills a job for each
// slot. The jobs are appended together at the end, in the order of the box, so a refusal half way
// leaves the queue alone.
TEST_F(RenderJobsTest, AllAddsOneJobPerSlotAndStopsAtTheFirstRefusal) {
  for (const char* name : {"A", "B", "C", "D"}) {
    CameraConfig* slot = app.addSlot(QString::fromLatin1(name));
    // Widths of 100, 200, 300 and 400 tell the cameras apart. A's 100 lies below the minimum of
    // 128 that SetUp gives the width box and still has to reach the job unchanged.
    slot->renderWidth = 100 * (name[0] - 'A' + 1);
    slot->renderHeight = 50;
    ui().cameraCombo->addItem(QString::fromLatin1(name));
  }
  output(folder / "shot.png");
  ui().allRadio->setChecked(true);
  ui().resolutionPresetCombo->setCurrentIndex(0);  // "<from camera>"
  ASSERT_TRUE(dialog->addCurrentToQueue());
  const RenderTaskQueue& queued = dialog->queueTasks();
  ASSERT_EQ(queued.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const std::string name(1, char('A' + i));
    EXPECT_EQ(queued[i]->taskName.toStdString(), name);
    EXPECT_EQ(queued[i]->task->imagePath.ptr(), folder / ("shot_" + name + ".png"));
    EXPECT_EQ(queued[i]->task->overrides[kOverrideOutputWidth], QVariant(int(100 * (i + 1))));
  }
  EXPECT_EQ(app.slotsMade, 0) << "\"<current camera>\" is not among them";

  // The second and the fourth camera clash with queued jobs: one refusal,
  // and nothing is added.
  Dialog again(&app, &appProps, &sceneProps);
  again.controls().cameraCombo->addItems({"<current camera>", "A", "B", "C", "D"});
  again.controls().stillImageRadio->setChecked(true);
  again.controls().allRadio->setChecked(true);
  again.appendToQueue(queuedJob((folder / "shot_B.png").c_str(), "", 0, 0), true);
  again.appendToQueue(queuedJob((folder / "shot_D.png").c_str(), "", 0, 0), true);
  again.controls().outputPathEdit->setText(QString::fromStdString(folder / "shot.png"));
  boxes.boxes.clear();
  EXPECT_FALSE(again.addCurrentToQueue());
  // B and D would both clash; a single box shows that the walk ended at B. A had passed before
  // that, and the queue still holds only the two jobs put there by hand.
  EXPECT_EQ(titles(), std::vector<QString>{"Error"});
  EXPECT_EQ(again.queueTasks().size(), 2u);

  // Another camera type or preset keeps the dialog's size.
  Dialog spherical(&app, &appProps, &sceneProps);
  spherical.controls().cameraCombo->addItems({"<current camera>", "A"});
  spherical.controls().allRadio->setChecked(true);
  // "<from camera>" is selected here too, but with this camera type the job takes 1440 from the
  // width box and not A's 100.
  spherical.controls().cameraTypeCombo->setCurrentIndex(3);
  spherical.controls().resolutionPresetCombo->setCurrentIndex(0);
  spherical.controls().widthSpin->setValue(1440);
  spherical.controls().outputPathEdit->setText(QString::fromStdString(folder / "sphere.png"));
  ASSERT_TRUE(spherical.addCurrentToQueue());
  EXPECT_EQ(spherical.queueTasks()[0]->task->overrides[kOverrideOutputWidth], QVariant(1440));
}

// Unlike "All", a group goes on after a refusal and checks the remaining cameras, so two clashes
// give two boxes. The outcome is the same: one refused job is enough to add none of them.
TEST_F(RenderJobsTest, GroupAddsTheSlotsOfTheChosenGroupAndChecksEachOfThem) {
  for (const auto& [name, group] : {std::pair{"A", 0}, {"B", 1}, {"C", 0}, {"D", -1}}) {
    app.addSlot(QString::fromLatin1(name))->groupIndex = group;
    ui().cameraCombo->addItem(QString::fromLatin1(name));
  }
  ui().cameraGroupCombo->addItems({"Day", "Night", "Empty"});
  ui().groupRadio->setChecked(true);
  // Entry 4 is D, which belongs to no group. It shows that the group decides and not the chosen
  // camera, and that the choice is put back after the cameras have been walked through.
  ui().cameraCombo->setCurrentIndex(4);
  ui().cameraGroupCombo->setCurrentIndex(0);
  queue(queuedJob((folder / "g_A.png").c_str(), "", 0, 0));
  queue(queuedJob((folder / "g_C.png").c_str(), "", 0, 0));
  output(folder / "g.png");
  // A's job clashes, and C's still runs its own checks; nothing is added.
  EXPECT_FALSE(dialog->addCurrentToQueue());
  EXPECT_EQ(titles(), (std::vector<QString>{"Error", "Error"}));
  EXPECT_EQ(dialog->queueTasks().size(), 2u);
  EXPECT_EQ(ui().cameraCombo->currentIndex(), 4);

  // Removes the queued g_C.png, so only A still clashes; C's good job must not be added without
  // it. The later deletion of g_A.png frees both names.
  dialog->onDeleteTask(dialog->queueTasks()[1]);
  boxes.boxes.clear();
  EXPECT_FALSE(dialog->addCurrentToQueue()) << "A alone is refused";
  EXPECT_EQ(titles(), std::vector<QString>{"Error"});
  dialog->onDeleteTask(dialog->queueTasks()[0]);
  ASSERT_TRUE(dialog->addCurrentToQueue());
  ASSERT_EQ(dialog->queueTasks().size(), 2u);
  EXPECT_EQ(dialog->queueTasks()[0]->taskName, "A");
  EXPECT_EQ(dialog->queueTasks()[1]->taskName, "C");

  // A group without cameras adds nothing; the EXR rule alone decides.
  ui().cameraGroupCombo->setCurrentIndex(2);
  EXPECT_TRUE(dialog->addCurrentToQueue());
  EXPECT_EQ(dialog->queueTasks().size(), 2u);
}

// The proposal raises a trailing "_number", or adds "_2" when there is none, and goes on until the
// name is free both on disk and in the queue. From render_9.exr it skips 10, which exists as a
// file, and gives 11.
TEST_F(RenderJobsTest, AppendingProposesTheNextFreeNumberedName) {
  // Puts the current folder back when the test ends, also when an ASSERT leaves it early;
  // otherwise later tests would run in a folder that is about to be removed.
  struct InFolder {
    QString before = QDir::currentPath();
    ~InFolder() { QDir::setCurrent(before); }
  } inFolder;
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(folder.path())));
  touch("render_10.exr");
  const struct {
    const char* field;
    const char* proposed;
  } cases[] = {
      {"render.png", "render_2.png"}, {"render_2.png", "render_3.png"}, {"render_9.exr", "render_11.exr"},
      {"render_5", "render_6"},       {"_5.png", "_5_2.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    ui().outputPathEdit->setText(QString::fromLatin1(c.field));
    // The queued name has nothing to do with the proposal, which is made from the field's text.
    // The same name goes in once per case: appendToQueue does not check for clashes, its callers
    // do that before.
    dialog->appendToQueue(queuedJob("elsewhere.png", "", 0, 0), true);
    EXPECT_EQ(ui().outputPathEdit->text(), c.proposed);
  }
  // A proposal is free in the queue too: render_2.png is queued already.
  Dialog other(&app, &appProps, &sceneProps);
  other.appendToQueue(queuedJob("render_2.png", "", 0, 0), true);
  other.controls().outputPathEdit->setText(QStringLiteral("render.png"));
  other.appendToQueue(queuedJob("a.png", "", 0, 0), true);
  EXPECT_EQ(other.controls().outputPathEdit->text(), "render_3.png");
}

// One row can't take the jobs of all cameras, so onStoreTask refuses before filling anything. The
// unchanged record pointer shows that no new record was made.
TEST_F(RenderJobsTest, UpdatingARowInAllModeIsRefused) {
  const Job job = queuedJob("/x/a.png", "", 0, 0);
  queue(job);
  const std::shared_ptr<OfflineRenderTaskInfo> record = job->task;
  ui().allRadio->setChecked(true);
  dialog->onStoreTask(job);
  ASSERT_EQ(titles(), std::vector<QString>{"Error"});
  EXPECT_EQ(boxes.boxes[0].text, "Can't overwrite queue item while camera enqueue mode is 'All'");
  EXPECT_EQ(boxes.boxes[0].kind, 2);
  EXPECT_EQ(job->task, record);
  // A job that is not in the list is not filled.
  ui().oneRadio->setChecked(true);
  boxes.boxes.clear();
  const Job stranger = queuedJob("/x/b.png", "", 0, 0);
  dialog->onStoreTask(stranger);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(stranger->task->imagePath.ptr(), std::string("/x/b.png"));
}

// The grid row for a new job comes from a counter that deletion does not lower. After two jobs and
// one deletion the next job goes to row 2 and row 1 stays empty; the test checks that the empty
// row takes no height.
TEST_F(RenderJobsTest, ANewRowAfterTheLastWasDeletedSitsOneGridRowLowerWithoutAGap) {
  dialog->resize(900, 900);
  dialog->show();
  // Layouts hand out real positions only once the window is shown, so the geometry below would
  // mean nothing without this wait.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 30000));
  for (const char* name : {"/x/a.png", "/x/b.png"}) queue(queuedJob(name, "", 0, 0));
  QGridLayout* grid = ui().queueListLayout;
  // Forces the pending layout to be worked out now; otherwise the rows might still have their old
  // positions when they are measured.
  grid->activate();
  QCoreApplication::processEvents();
  // The index is the item's place in the layout's list and not its grid row, so index 1 is the
  // second job even when it sits in row 2.
  auto rowAt = [grid](int index) {
    return qobject_cast<RenderQueueItemWidget*>(grid->itemAt(index)->widget());
  };
  const int secondTop = rowAt(1)->geometry().top();
  EXPECT_GT(secondTop, rowAt(0)->geometry().bottom());

  RenderQueueItemWidget* last = rowAt(1);
  emit last->deleteButton->deleteTriggered();
  EXPECT_EQ(dialog->queueTasks().size(), 1u);
  // The row's widget is deleted later through an event, which is delivered here by name. Only when
  // the widget is gone does the layout drop its item, and "last" must not be used from here on.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(grid->count(), 1);
  queue(queuedJob("/x/c.png", "", 0, 0));
  EXPECT_EQ(dialog->queueRowCount, 3);
  grid->activate();
  QCoreApplication::processEvents();
  int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
  grid->getItemPosition(1, &row, &column, &rowSpan, &columnSpan);
  EXPECT_EQ(row, 2) << "one grid row lower";
  EXPECT_EQ(rowAt(1)->geometry().top(), secondTop) << "no gap where the deleted row was";
  dialog->hide();
}

// Ranges are cut to the animation: 50 to 150 ends at 100, with 51 frames, and -10 to 40 starts at
// 0. A range wholly outside goes, as does a job whose camera was deleted, and a single box sums it
// all up.
TEST_F(RenderJobsTest, TheQueueFitsTheAnimationAndSaysWhatChanged) {
  auto sequenceJob = [](int first, int last, float fps) {
    Job job = queuedJob("s.png", "", first, last);
    job->fps = fps;
    job->task->frameCount = last - first + 1;
    return job;
  };
  CameraConfig* alive = app.addSlot(QStringLiteral("Alive"));
  // Belongs to no scene, so the test can delete it after its job has been queued, as happens when
  // a camera is removed from the scene.
  auto deleted = std::make_unique<CameraConfig>(nullptr, -1);
  const Job end = sequenceJob(50, 150, 24), start = sequenceJob(-10, 40, 24),
            outside = sequenceJob(200, 300, 24);
  const Job keptStill = queuedJob("a.png", "", 0, 0), lostStill = queuedJob("b.png", "", 0, 0);
  keptStill->camera = alive;
  lostStill->camera = deleted.get();
  for (const Job& job : {end, start, outside, keptStill, lostStill}) queue(job);
  deleted.reset();
  dialog->fitQueueToAnimation(0, 100, 24.0);
  // The remaining jobs are the same objects in their old order, changed in place.
  EXPECT_EQ(dialog->queueTasks(), (RenderTaskQueue{end, start, keptStill}));
  EXPECT_EQ(end->task->firstFrame, 50);
  EXPECT_EQ(end->task->lastFrame, 100);
  EXPECT_EQ(end->task->frameCount, 51);
  EXPECT_EQ(start->task->firstFrame, 0) << "the clamped start stays on its frame";
  EXPECT_EQ(start->task->lastFrame, 40);
  // Five rows had been numbered. Here the counter matches the three jobs left, while a deletion
  // through a row's button does not lower it.
  EXPECT_EQ(dialog->queueRowCount, 3);
  ASSERT_EQ(titles(), std::vector<QString>{"Render queue changed"});
  EXPECT_EQ(boxes.boxes[0].kind, 1);
  EXPECT_EQ(boxes.boxes[0].buttons, kOk);
  EXPECT_EQ(
      boxes.boxes[0].text,
      "Frame ranges for <b>2 sequence</b> in the render queue have<br/>been adjusted to fit the current "
      "animation limits.<br/><br/><b>One sequence</b> was removed from the queue because its<br/>frame range "
      "was completely outside current animation limits.<br/><br/><b>One camera</b> was removed from the "
      "queue<br/>because it was removed from the scene.");

  // 10 to 100: the start of 0-100 becomes frame 10; a 30 fps second inside
  // a 24 fps animation of two seconds stays; nothing else, no box.
  const struct {
    int first, last;
    float fps;
    int animationFirst, animationLast;
    double animationFps;
    int fittedFirst, fittedLast;
    const char* text;
  } cases[] = {
      {0, 100, 24, 10, 100, 24, 10, 100,
       "Frame range for <b>one sequence</b> in the render queue has<br/>been adjusted to fit the current "
       "animation "
       "limits.<br/>"},
      {0, 30, 30, 0, 48, 24, 0, 30, nullptr},
      // A rate of 0 counts as 1 frame per second.
      {0, 100, 25, 0, 2, 0, 0, 50,
       "Frame range for <b>one sequence</b> in the render queue has<br/>been "
       "adjusted to fit the current animation limits.<br/>"},
      {5, 10, 0, 0, 100, 24, 5, 10, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "-" << c.last << " @" << c.fps);
    boxes.boxes.clear();
    Dialog fresh(&app, &appProps, &sceneProps);
    const Job job = sequenceJob(c.first, c.last, c.fps);
    fresh.appendToQueue(job, true);
    fresh.fitQueueToAnimation(c.animationFirst, c.animationLast, c.animationFps);
    ASSERT_EQ(fresh.queueTasks().size(), 1u);
    EXPECT_EQ(job->task->firstFrame, c.fittedFirst);
    EXPECT_EQ(job->task->lastFrame, c.fittedLast);
    // A null text stands for a job that already fits: its frames stay and no box may appear.
    if (c.text) {
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].text, c.text);
    } else {
      EXPECT_TRUE(boxes.boxes.empty());
    }
  }
}

// A round trip: fillTask writes the controls into a job, the controls are moved elsewhere, and
// loadTask has to bring them back. Storing the job again must then change nothing.
TEST_F(RenderJobsTest, AJobLoadsBackIntoTheControls) {
  CameraConfig* hall = app.addSlot(QStringLiteral("Hall"));
  ui().cameraCombo->addItem(QStringLiteral("Hall"));
  ui().cameraCombo->setCurrentIndex(1);
  ui().stillSceneStateCombo->addItem(QStringLiteral("Day"));
  ui().stillSceneStateCombo->setCurrentText(QStringLiteral("Day"));
  app.sceneStates = QStringList{QStringLiteral("Day")};
  dialog->setDenoiserChoices(true, true, false);
  ui().denoiserCombo->setCurrentIndex(1);
  ui().denoiserCheck->setChecked(true);
  ui().motionBlurCheck->setChecked(true);
  dialog->setResolution(800, 600);
  ui().samplesSpin->setValue(55);
  ui().eyeDistSpin->setValue(70);
  output(folder / "hall.exr");
  auto job = std::make_shared<RenderTaskUiData>();
  ASSERT_TRUE(dialog->fillTask(job, false, false));

  // Everything elsewhere, then the job again.
  ui().cameraCombo->setCurrentIndex(0);
  ui().stillSceneStateCombo->setCurrentIndex(0);
  ui().denoiserCombo->setCurrentIndex(0);
  ui().denoiserCheck->setChecked(false);
  ui().motionBlurCheck->setChecked(false);
  dialog->setResolution(1280, 720);
  ui().samplesSpin->setValue(1);
  ui().eyeDistSpin->setValue(60);
  ui().qualityCombo->setCurrentIndex(0);
  output(folder / "other.png");
  dialog->outputConfirmed = false;
  // The job belongs to one camera, so loading has to switch back to "one"; left on a group, the
  // controls would no longer describe this job.
  ui().groupRadio->setChecked(true);
  dialog->loadTask(job);
  EXPECT_EQ(ui().cameraCombo->currentText(), "Hall");
  EXPECT_EQ(ui().stillSceneStateCombo->currentText(), "Day");
  EXPECT_EQ(ui().denoiserCombo->currentIndex(), 1);
  EXPECT_TRUE(ui().denoiserCheck->isChecked());
  EXPECT_TRUE(ui().motionBlurCheck->isChecked());
  EXPECT_EQ(ui().widthSpin->value(), 800);
  EXPECT_EQ(ui().heightSpin->value(), 600);
  EXPECT_EQ(ui().samplesSpin->value(), 55);
  EXPECT_EQ(ui().eyeDistSpin->value(), 70);
  EXPECT_EQ(ui().qualityCombo->currentIndex(), 1);
  EXPECT_TRUE(ui().oneRadio->isChecked());
  EXPECT_TRUE(ui().frameRangeRadio->isChecked());
  EXPECT_EQ(ui().outputPathEdit->text().toStdString(), folder / "hall.exr");
  // The loaded name counts as confirmed, so storing the job again asks nothing about the file.
  EXPECT_TRUE(dialog->outputConfirmed);
  // Stored again unchanged, the job holds what it held.
  const RenderTaskUiData before = *job;
  const OfflineRenderTaskInfo beforeTask = *job->task;
  // onStoreTask fills only jobs that are in the queue, so without this the comparison would pass
  // without testing anything.
  queue(job);
  dialog->onStoreTask(job);
  EXPECT_TRUE(boxes.boxes.empty());
  // A job copy shares its record with the original, so the comparison gets a second job with a
  // record of its own, holding the values from before the update.
  auto copy = std::make_shared<RenderTaskUiData>(before);
  copy->task = std::make_shared<OfflineRenderTaskInfo>(beforeTask);
  EXPECT_EQ(testsupport::renderTaskDifference(*job, *copy), "");
  EXPECT_EQ(job->camera, hall);
}

// Leaving the dialog in any of three ways has the same effect: the defaults are written,
// "cancelled" is sent once, the dialog is hidden and the queue stays. Starting with Enter sends no
// "cancelled".
TEST_F(RenderJobsTest, EscapeClosingAndCancelStoreTheDefaultsAndKeepTheQueue) {
  // Every control away from its default.
  ui().cameraTypeCombo->setCurrentIndex(5);
  ui().orthoWidthSpin->setValue(250.5);
  dialog->setResolution(1000, 400);
  ui().samplesSpin->setValue(345);
  ui().qualityCombo->setCurrentIndex(2);
  ui().autoExposureCheck->setChecked(true);
  ui().denoiserCheck->setChecked(false);
  dialog->setDenoiserChoices(true, true, false);
  ui().denoiserCombo->setCurrentIndex(1);
  // The stored default has the opposite sense: ticked here, snapshotDenoiseIntermediateDefault
  // becomes false.
  ui().onlyFinalPassCheck->setChecked(true);
  ui().reduceFlickeringCheck->setChecked(false);
  ui().lightCacheCheck->setChecked(false);
  ui().keepDesktopResponsiveCheck->setChecked(true);
  ui().motionBlurCheck->setChecked(true);
  ui().fovXSpin->setValue(200.0);
  ui().fovYSpin->setValue(100.0);
  ui().eyeDistSpin->setValue(70);
  ui().focusRotationCheck->setChecked(true);
  ui().topBottomCheck->setChecked(true);
  ui().savePngAlphaCheck->setChecked(true);
  ui().separateFilesCheck->setChecked(true);
  dialog->renderElementFlags = 0x4001;
  ui().outputTypeCombo->setCurrentIndex(4);
  // Names and expected values of the properties; the f and u suffixes keep each QVariant in the
  // type the property is expected to hold. The flicker box is unticked, so a true in its row shows
  // that the value was not written.
  const std::vector<std::pair<const char*, QVariant>> stored = {
      {"snapshotCameraTypeDefault", 5},
      {"snapshotOrthoWidthDefault", 250.5f},
      {"snapshotResDefault", QSize(1000, 400)},
      {"snapshotSamplesDefault", 345},
      {"qualityPresetRenderDialogDefault", 2},
      {"snapshotAutoExpDefault", true},
      {"snapshotDenoiseDefault", false},
      {"snapshotDenoiserTypeDefault", 3},
      {"snapshotDenoiseIntermediateDefault", false},
      // Hidden with Open Image Denoise: not written, the fresh default stays.
      {"snapshotTemporalDefault", true},
      {"snapshotLightCacheDefault", false},
      {"snapshotResponsiveDesktopDefault", true},
      {"snapshotMoblurDefault", true},
      {"snapshotFovXDefault", 200.0f},
      {"snapshotFovYDefault", 100.0f},
      {"snapshotEyeDistMMDefault", 70},
      {"snapshotRotFocusDefault", true},
      {"snapshotTopBottomDefault", true},
      {"snapshotPngSaveAlphaDefault", true},
      {"snapshotMultiFileElementSaveDefault", true},
      {"snapshotRenderElementsDefault", 0x4001u},
      {"sequenceOutputTypesDefault", 4},
  };
  ASSERT_EQ(stored.size(), 22u);
  const Job job = queuedJob("/x/q.png", "", 0, 0);
  queue(job);

  QSignalSpy cancelled(dialog.get(), &Dialog::cancelled);
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"Escape", [&] { QTest::keyClick(dialog.get(), Qt::Key_Escape); }},
      {"closing", [&] { dialog->close(); }},
      {"Cancel", [&] { ui().cancelButton->click(); }},
  };
  for (const auto& [way, run] : ways) {
    SCOPED_TRACE(way);
    AppProps fresh(nullptr);
    // Puts the defaults back to those of new AppProps before each way; otherwise the values
    // written by the way before would satisfy the check even if this one stored nothing.
    for (const auto& [name, value] : stored) appProps.setProperty(name, fresh.property(name));
    // The quality default selects its preset in the dialog.
    ui().qualityCombo->setCurrentIndex(2);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 30000));
    // The spy counts over the whole test, so each way is measured against the count before it.
    // Escape or Cancel could otherwise pass while sending the signal twice, once for the key or
    // button and once for closing.
    const int before = cancelled.count();
    run();
    EXPECT_EQ(cancelled.count(), before + 1);
    EXPECT_FALSE(dialog->isVisible());
    for (const auto& [name, value] : stored) EXPECT_EQ(appProps.property(name), value) << name;
    EXPECT_EQ(dialog->queueTasks(), RenderTaskQueue{job});
    EXPECT_EQ(dialog->queueRowCount, 1);
  }
  // The flicker default is written only while its box shows.
  appProps.setSnapshotTemporalDefault(true);
  ui().reduceFlickeringCheck->hide();
  dialog->storeDefaults();
  EXPECT_TRUE(appProps.snapshotTemporalDefault());
  // The dialog itself is hidden at this point, so the box is not visible on screen; what counts is
  // that it has not been hidden on its own.
  ui().reduceFlickeringCheck->show();
  dialog->storeDefaults();
  EXPECT_FALSE(appProps.snapshotTemporalDefault());

  // Enter starts once: one batch.
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 30000));
  QTest::keyClick(dialog.get(), Qt::Key_Return);
  const std::vector<int> kinds = app.taskKinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 14), 1);
  EXPECT_FALSE(dialog->isVisible());
  // Still the three from the loop above: a start hides the dialog without counting as a cancel.
  EXPECT_EQ(cancelled.count(), 3);
}

}  // namespace
