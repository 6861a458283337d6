// Render jobs in the application: the output names a job gets on a real
// file system (completed extensions, folders made on request, overwriting,
// the file prompts of the main window), all answered through the message
// layer's script; the batch "Start" hands the application's task queue;
// and a queue saved to a project file and read back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/shell/test_main_window.h"
#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"
#include "app/project/render_task_ui_data.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/started_app.h"
#include "app/shell/tovira_message.h"
#include "support/render_queue_project.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace apptest {
namespace {

// Fixture with a main window and its render start dialog. Tests set the dialog's controls
// directly, and each message the application would show goes to a scripted answerer, which logs it
// in asked and replies from answer and chosenFile. Jobs are queued but never ticked, so the queue
// can be examined as Start left it.
class RenderJobsApp : public StartedAppTest {
 protected:
  void SetUp() override {
    StartedAppTest::SetUp();
    make();
    ASSERT_TRUE(app->createMainWindow());
    dialog = app->renderStartDialog();
    // This entry takes index 0 of the combo, so slots added by slot() start at index 1.
    ui().cameraCombo->addItem(QStringLiteral("<current camera>"));
    ui().stillSceneStateCombo->addItems({"<camera scene state>", "<group scene state>"});
    ui().stillImageRadio->setChecked(true);
    ui().intervalSpin->hide();
    setMessageAnswerer([this](MessageRequest& r) {
      // Logged before the reply is filled in, so asked keeps each request as it was posed.
      asked.push_back(r);
      if (r.dialog == kDialogSaveFile) {
        r.reply = chosenFile;
        return QMessageBox::Save;
      }
      // Anything offering Yes gets the test's chosen answer; a plain notice, such as a failure
      // alert, is acknowledged with Ok.
      return (r.buttons & QMessageBox::Yes) ? answer : QMessageBox::Ok;
    });
  }
  void TearDown() override {
    // The answerer captures this fixture, so it is removed before the fixture goes away. The
    // console flag outlives a test as well and is put back, or the next test would run as if it
    // had no user.
    setMessageAnswerer(nullptr);
    startedFromConsoleWrapper = false;
    StartedAppTest::TearDown();
  }
  const ToviraRenderStartDialog::Controls& ui() const { return dialog->controls(); }
  QString in(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
  // Picks the output type by its item data, not its position: 1 is an image, 2 an MP4, 4 an MKV,
  // and 5 an image together with an MKV. The confirmation is cleared so that a path accepted
  // earlier does not vouch for the new one.
  void output(const QString& path, int outputTypes = 1) {
    ui().outputTypeCombo->setCurrentIndex(ui().outputTypeCombo->findData(outputTypes));
    ui().outputPathEdit->setText(path);
    dialog->outputConfirmed = false;
  }
  // The combo entry is added by hand next to handing the slot to the application, so a test can
  // select the camera by its name.
  CameraConfig* slot(const char* name) {
    auto* c = new CameraConfig(app.get(), -1);
    c->setObjectName(QString::fromUtf8(name));
    app->onCamNew(c);
    ui().cameraCombo->addItem(c->objectName());
    return c;
  }
  // Titles in the order the messages appeared. Comparing the whole list also catches a prompt too
  // many.
  std::vector<QString> titles() const {
    std::vector<QString> t;
    for (const MessageRequest& r : asked) t.push_back(r.title);
    return t;
  }
  // The kinds in queue order, compared as a whole so that a missing, extra or misplaced record
  // shows.
  std::vector<int> queuedKinds() const {
    std::vector<int> kinds;
    for (const auto& task : app->taskQueue) kinds.push_back(task->kind);
    return kinds;
  }

  ToviraRenderStartDialog* dialog = nullptr;
  QTemporaryDir dir;
  std::vector<MessageRequest> asked;
  QMessageBox::StandardButton answer = QMessageBox::Yes;
  QString chosenFile;
};

TEST_F(RenderJobsApp, TypedNamesGetTheExtensionTheirOutputNeeds) {
  // An extension that fits is recognised in either letter case and keeps its spelling. One that
  // does not fit is kept as part of the name and the right one appended: clip.mkv as an MP4
  // becomes clip.mkv.mp4. For the combined type 5 the field shows the image's name.
  const struct {
    const char* typed;
    int outputTypes;
    const char* completed;
  } cases[] = {
      {"shot", 1, "shot.png"},         {"shot.JPG", 1, "shot.JPG"},     {"shot.jpeg", 1, "shot.jpeg"},
      {"shot.tif", 1, "shot.tif.png"}, {"clip", 4, "clip.mkv"},         {"clip.MKV", 4, "clip.MKV"},
      {"clip", 2, "clip.mp4"},         {"clip.mkv", 2, "clip.mkv.mp4"}, {"both", 5, "both.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    output(in(c.typed), c.outputTypes);
    EXPECT_TRUE(dialog->validateOutputFile(nullptr, c.outputTypes, 0, 0));
    EXPECT_EQ(ui().outputPathEdit->text(), in(c.completed));
    EXPECT_TRUE(dialog->outputConfirmed);
  }
  // The folder exists and none of these files do, so completing a name must not ask anything.
  EXPECT_TRUE(asked.empty());
}

TEST_F(RenderJobsApp, AMissingFolderIsMadeOnRequestAndAnExistingFileOverwrittenOnRequest) {
  // No: refused, and nothing is made.
  answer = QMessageBox::No;
  output(in("deep/er/shot.png"));
  EXPECT_FALSE(dialog->validateOutputFile(nullptr, 1, 0, 0));
  ASSERT_EQ(titles(), std::vector<QString>{"Create folder?"});
  EXPECT_EQ(asked[0].text, "Output folder does not exist. Create it?");
  EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(asked[0].kind, kMessageQuestion);
  EXPECT_FALSE(QDir(in("deep")).exists());
  EXPECT_FALSE(dialog->outputConfirmed);

  // Yes: the folder with its parents.
  asked.clear();
  answer = QMessageBox::Yes;
  // The refused attempt left the path in the field, so the same one is tried again, now with Yes.
  EXPECT_TRUE(dialog->validateOutputFile(nullptr, 1, 0, 0));
  EXPECT_TRUE(QDir(in("deep/er")).exists());
  EXPECT_EQ(titles(), std::vector<QString>{"Create folder?"});

  // A folder under a plain file cannot be made.
  asked.clear();
  // Opening for writing creates an empty file called plain, which then stands where a folder would
  // be needed.
  QFile plain(in("plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  output(in("plain/sub/shot.png"));
  EXPECT_FALSE(dialog->validateOutputFile(nullptr, 1, 0, 0));
  // The question comes first and is answered Yes; the alert follows only once creating the folder
  // has failed.
  ASSERT_EQ(titles(), (std::vector<QString>{"Create folder?", "Error"}));
  EXPECT_EQ(asked[1].text,
            "Failed to create folder. Aborting.\n\nTry creating it manually and submit again.");
  EXPECT_EQ(asked[1].kind, kMessageAlert);

  // An existing file: No refuses, Yes takes it.
  QFile taken(in("taken.png"));
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();
  for (const QMessageBox::StandardButton button : {QMessageBox::No, QMessageBox::Yes}) {
    asked.clear();
    answer = button;
    // Set anew in each round, which also clears the confirmation; the question has to be asked
    // again for Yes after No was given.
    output(in("taken.png"));
    EXPECT_EQ(dialog->validateOutputFile(nullptr, 1, 0, 0), button == QMessageBox::Yes);
    ASSERT_EQ(titles(), std::vector<QString>{"Overwrite file?"});
    EXPECT_EQ(asked[0].text, "Output file already exists. Overwrite?");
  }

  // The same file chosen in the file dialog is not asked about.
  asked.clear();
  chosenFile = in("taken.png");
  // An empty field is what makes validation open the save dialog, which the answerer answers with
  // chosenFile.
  output(QString());
  EXPECT_TRUE(dialog->validateOutputFile(nullptr, 1, 0, 0));
  ASSERT_EQ(titles(), std::vector<QString>{"Save Image"});
  EXPECT_EQ(ui().outputPathEdit->text(), in("taken.png"));
}

TEST_F(RenderJobsApp, ANameFromTheFileDialogIsCompletedBeforeTheCamerasNameGoesIn) {
  // The remembered folder for saved images. The prompt is expected to start there, which the
  // request's text shows below.
  testWindow(app->mainWindow())->dialogFolders[TestMainWindow::SaveImageFolder] = dir.path();
  chosenFile = in("shot");  // as Qt's dialog on Linux gives it, without the filter's suffix
  output(QString());
  auto job = std::make_shared<RenderTaskUiData>();
  ASSERT_TRUE(dialog->fillTask(job, false, false));
  EXPECT_EQ(QString::fromUtf8(job->task->imagePath.ptr()), in("shot.png"));
  // Only the save dialog: completing the chosen name to shot.png brings no second prompt, as no
  // such file exists.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].dialog, kDialogSaveFile);
  EXPECT_EQ(asked[0].title, "Save Image");
  EXPECT_EQ(asked[0].text, dir.path());
  EXPECT_EQ(asked[0].filter,
            "Supported formats (*.png *.exr *jpg *.jpeg);;PNG (*.png);;OpenEXR (*.exr);;JPEG (*.jpg *.jpeg)");

  // "All" for the camera "Cam 1": T/shot_Cam_1.png, not T/_Cam_1shot.
  slot("Cam 1");
  ui().allRadio->setChecked(true);
  output(QString());
  asked.clear();
  ASSERT_TRUE(dialog->addCurrentToQueue());
  // There is one slot, so "All" makes one job; the "<current camera>" entry does not count as a
  // camera.
  ASSERT_EQ(dialog->queueTasks().size(), 1u);
  EXPECT_EQ(QString::fromUtf8(dialog->queueTasks()[0]->task->imagePath.ptr()), in("shot_Cam_1.png"));
  EXPECT_EQ(dialog->queueTasks()[0]->taskName, "Cam 1");
  // The folder of the chosen file is remembered.
  EXPECT_EQ(testWindow(app->mainWindow())->dialogFolders[TestMainWindow::SaveImageFolder], dir.path());

  // "Cam: 1/2" with shot.jpeg.
  slot("Cam: 1/2");
  // Index 1 is "Cam 1", so only the new slot is left beside the "<current camera>" entry.
  ui().cameraCombo->removeItem(1);
  output(in("shot.jpeg"));
  ASSERT_TRUE(dialog->addCurrentToQueue());
  // Colon, space and slash each become one underscore, hence the double one after Cam. A slash
  // left in would be read as a folder. The name goes in before the extension, which stays .jpeg as
  // typed.
  EXPECT_EQ(QString::fromUtf8(dialog->queueTasks().back()->task->imagePath.ptr()), in("shot_Cam__1_2.jpeg"));

  // A video prompt, filtered by the output type, gives its extension too.
  ui().allRadio->setChecked(false);
  ui().oneRadio->setChecked(true);
  ui().sequenceRadio->setChecked(true);
  ui().enqueuePanel->hide();
  // The ranges are set before the value because a spin box clamps what it is given to its current
  // range.
  ui().firstFrameSpin->setRange(0, 100);
  ui().lastFrameSpin->setRange(0, 100);
  ui().lastFrameSpin->setValue(10);
  asked.clear();
  chosenFile = in("clip");
  output(QString(), 4);
  auto video = std::make_shared<RenderTaskUiData>();
  ASSERT_TRUE(dialog->fillTask(video, false, false));
  EXPECT_EQ(QString::fromUtf8(video->task->videoPath.ptr()), in("clip.mkv"));
  // Type 4 has no image part, so the image path stays empty and only the video path is filled.
  EXPECT_TRUE(video->task->imagePath.isEmpty());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Save Video");
  EXPECT_EQ(asked[0].filter, "Matroska (*.mkv)");
}

TEST_F(RenderJobsApp, WithoutAUserAnEmptyOutputFieldRefusesTheJobSilently) {
  // Without the answerer and with the console flag set there is nobody to ask, so the missing name
  // can only be refused.
  setMessageAnswerer(nullptr);
  startedFromConsoleWrapper = true;
  output(QString());
  QSignalSpy started(dialog, &ToviraRenderStartDialog::startedBatchSize);
  // Capturing starts before the click, so anything the refusal printed would be caught.
  testing::internal::CaptureStdout();
  ui().startButton->click();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(app->taskQueue.empty());
  EXPECT_EQ(started.count(), 0);
  EXPECT_TRUE(dialog->queueTasks().empty());
}

TEST_F(RenderJobsApp, StartQueuesOneOrderedBatchOfTheEnabledJobs) {
  CameraConfig* hall = slot("Hall");
  CameraConfig* attic = slot("Attic");
  QSignalSpy started(dialog, &ToviraRenderStartDialog::startedBatchSize);
  // The two enabled jobs differ in every setting, so a value taken from the wrong job is noticed.
  // The disabled one sits between them to show that it is skipped without disturbing the order.
  const struct {
    CameraConfig* camera;
    const char* file;
    float fps, ortho, fovX, fovY;
    int eye;
    bool focus, topBottom, enabled;
  } jobs[] = {
      {hall, "hall.png", 25.0f, 12.5f, 300.0f, 150.0f, 64, true, false, true},
      {attic, "attic.png", 30.0f, 20.0f, 90.0f, 45.0f, 70, false, true, false},
      {attic, "attic2.png", 50.0f, 7.5f, 180.0f, 90.0f, 58, false, true, true},
  };
  for (const auto& j : jobs) {
    ui().cameraCombo->setCurrentText(j.camera->objectName());
    ui().fpsSpin->setValue(j.fps);
    ui().orthoWidthSpin->setValue(j.ortho);
    ui().fovXSpin->setValue(j.fovX);
    ui().fovYSpin->setValue(j.fovY);
    ui().eyeDistSpin->setValue(j.eye);
    ui().focusRotationCheck->setChecked(j.focus);
    ui().topBottomCheck->setChecked(j.topBottom);
    output(in(j.file));
    ASSERT_TRUE(dialog->addCurrentToQueue()) << j.file;
    // Jobs are switched off after they were added; the flag belongs to the queue entry, not to the
    // dialog's controls.
    dialog->queueTasks().back()->enabled = j.enabled;
  }
  ASSERT_TRUE(asked.empty());
  // Taken before Start, to compare the dialog's queue with afterwards and to find each job's own
  // record in the application's queue.
  const RenderTaskQueue queued = dialog->queueTasks();
  ui().startButton->click();

  // One job's records: 8 sets the camera, 9 the scene state, seven of 11 set properties, 1 renders
  // and 4 waits. A single 14 opens the batch and a single 15 closes it, so two jobs give 1 + 2 *
  // 11 + 1 = 24 records.
  const std::vector<int> perJob = {8, 9, 11, 11, 11, 11, 11, 11, 11, 1, 4};
  std::vector<int> expected = {14};
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), perJob.begin(), perJob.end());
  expected.push_back(15);
  // Fatal, because the casts and indices below rely on exactly these kinds at these places.
  ASSERT_EQ(queuedKinds(), expected);
  ASSERT_EQ(started.count(), 1);
  // The batch size counts the enabled jobs, not the three in the queue.
  EXPECT_EQ(started[0][0].toInt(), 2);
  EXPECT_EQ(dialog->queueTasks(), queued) << "the queue keeps all three";
  EXPECT_FALSE(dialog->isVisible());

  // The records of each job: its camera, its scene state, the seven
  // properties in order, its own render record and the wait.
  const char* names[] = {"sequenceFPS",       "snapshotOrthoWidth", "snapshotFovX",     "snapshotFovY",
                         "snapshotEyeDistMM", "snapshotRotFocus",   "snapshotTopBottom"};
  for (const size_t j : {size_t(0), size_t(2)}) {
    SCOPED_TRACE(j);
    // Skips the opening marker. The first job starts at 1 and the third at 1 + 11 = 12, since the
    // disabled one between them leaves no records.
    const size_t at = 1 + (j == 0 ? 0 : perJob.size());
    const auto& job = jobs[j];
    EXPECT_EQ(static_cast<SetCameraTaskInfo&>(*app->taskQueue[at]).name, job.camera->objectName());
    EXPECT_EQ(static_cast<SetSceneStateTaskInfo&>(*app->taskQueue[at + 1]).name, "NONE");
    // The eye distance is an int in the table and in its spin box but has to arrive as a float,
    // hence the conversion.
    const QVariant values[] = {job.fps,        job.ortho, job.fovX,     job.fovY,
                               float(job.eye), job.focus, job.topBottom};
    for (size_t p = 0; p < 7; ++p) {
      const auto& set = static_cast<NamedValueTaskInfo&>(*app->taskQueue[at + 2 + p]);
      EXPECT_EQ(set.name, names[p]);
      EXPECT_EQ(set.value, values[p]) << names[p];
      // Variants of different number types can compare equal, so the type is checked separately
      // from the value.
      EXPECT_EQ(set.value.userType(), values[p].userType()) << names[p];
    }
    // Compares pointers: progress written to the record while it runs is then seen through the
    // dialog's queue as well.
    EXPECT_EQ(app->taskQueue[at + 9], queued[j]->task) << "the job's own record, not a copy";
    EXPECT_EQ(queued[j]->task->state, kJobQueued);
    EXPECT_GE(queued[j]->task->taskId, 0) << "numbered by the queue";
  }
  // Every record was numbered in order.
  for (size_t i = 1; i < app->taskQueue.size(); ++i)
    EXPECT_EQ(app->taskQueue[i]->taskId, app->taskQueue[i - 1]->taskId + 1);
}

TEST_F(RenderJobsApp, AStartWithAnEmptyQueueRendersTheCurrentSettingsOnce) {
  output(in("now.png"));
  QSignalSpy started(dialog, &ToviraRenderStartDialog::startedBatchSize);
  ui().startButton->click();
  // The same list as for a queued job but without the 8, as no slot is selected. That puts the
  // render record at 1 + 1 + 7 = 9, the index used below.
  EXPECT_EQ(queuedKinds(), (std::vector<int>{14, 9, 11, 11, 11, 11, 11, 11, 11, 1, 4, 15}));
  EXPECT_EQ(static_cast<SetSceneStateTaskInfo&>(*app->taskQueue[1]).name, "") << "no camera, no scene state";
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started[0][0].toInt(), 1);
  EXPECT_TRUE(dialog->queueTasks().empty()) << "made for this start only";
  EXPECT_EQ(dialog->queueRowCount, 0);
  EXPECT_EQ(app->cameraSlots().size(), 0) << "no slot for \"<current camera>\"";
  EXPECT_EQ(QString::fromUtf8(static_cast<OfflineRenderTaskInfo&>(*app->taskQueue[9]).imagePath.ptr()),
            in("now.png"));

  // An external request waits for nothing.
  app->taskQueue.clear();
  dialog->fromExternalRequest = true;
  output(in("external.png"));
  ui().startButton->click();
  // Only the 4 is gone. It came after the render record, so that one is still at index 9.
  EXPECT_EQ(queuedKinds(), (std::vector<int>{14, 9, 11, 11, 11, 11, 11, 11, 11, 1, 15}));
  const auto& record = static_cast<OfflineRenderTaskInfo&>(*app->taskQueue[9]);
  EXPECT_EQ(record.initiatedFrom, 2);
  EXPECT_EQ(record.autoAdvance, 0);
  EXPECT_TRUE(dialog->externalTasks().empty());

  // "Group" with a group without cameras: only the markers.
  app->taskQueue.clear();
  dialog->fromExternalRequest = false;
  slot("Loose");
  ui().groupRadio->setChecked(true);
  ui().cameraGroupCombo->addItem(QStringLiteral("Empty"));
  ui().startButton->click();
  EXPECT_EQ(queuedKinds(), (std::vector<int>{14, 15}));
  // The spy has been collecting since the first start, so this is its third entry. An empty batch
  // is announced too, with size 0.
  ASSERT_EQ(started.count(), 3);
  EXPECT_EQ(started[2][0].toInt(), 0);
}

TEST_F(RenderJobsApp, CancellingDropsTheJobRecordWaitingForTheDialog) {
  // The application's current job doubles as the record a dialog is opened for; cancelling must
  // put it back to its empty state, not just hide the dialog.
  app->currentJob.imagePath = "waiting.png";
  app->currentJob.state = kJobQueued;
  ui().cancelButton->click();
  EXPECT_TRUE(app->currentJob.imagePath.isEmpty());
  EXPECT_EQ(app->currentJob.state, kJobNone);
}

TEST_F(RenderJobsApp, AQueueSavedInAProjectComesBackJobForJob) {
  CameraConfig* hall = slot("Hall");
  // Red here and blue in the second application, so the picture shows whether a restored job takes
  // it from the slot it finds there or from the saved one.
  QPixmap red(16, 9);
  red.fill(Qt::red);
  hall->thumbnail = red;
  // A still of the slot.
  ui().cameraCombo->setCurrentText(QStringLiteral("Hall"));
  output(in("hall.png"));
  ASSERT_TRUE(dialog->addCurrentToQueue());
  // A sequence with a custom frame list.
  ui().sequenceRadio->setChecked(true);
  ui().enqueuePanel->hide();
  ui().customFramesEdit->show();
  ui().customFramesEdit->setText(QStringLiteral("3, 9-12"));
  ui().sequenceSceneStateCombo->addItem(QStringLiteral("<current scene state>"));
  ui().fpsSpin->setValue(25.0);
  output(in("frames.exr"));
  ASSERT_TRUE(dialog->addCurrentToQueue());
  // A disabled "Image + MKV" frame range.
  ui().customFramesEdit->hide();
  // The range comes first: a spin box clamps its value, and 120 is above Qt's default maximum of
  // 99.
  ui().firstFrameSpin->setRange(0, 200);
  ui().lastFrameSpin->setRange(0, 200);
  ui().firstFrameSpin->setValue(20);
  ui().lastFrameSpin->setValue(120);
  ui().denoiserCheck->setChecked(true);
  ui().widthSpin->setValue(1024);
  output(in("movie.png"), 5);
  ASSERT_TRUE(dialog->addCurrentToQueue());
  ASSERT_TRUE(asked.empty());
  const RenderTaskQueue saved = dialog->queueTasks();
  ASSERT_EQ(saved.size(), 3u);
  saved[2]->enabled = false;
  // The blank after the comma is dropped when the list is stored.
  EXPECT_EQ(saved[1]->task->frameList, "3,9-12");
  // One typed name serves both outputs of type 5: movie.png for the image and, with the extension
  // exchanged, movie.mkv for the video.
  EXPECT_EQ(QString::fromUtf8(saved[2]->task->videoPath.ptr()), in("movie.mkv"));
  // What was saved, as plain copies (the slots go with the application).
  std::vector<RenderTaskUiData> copies;
  for (const auto& job : saved) {
    copies.push_back(*job);
    // Copying the job copies only its pointer to the task, so the task is duplicated as well;
    // otherwise the expected values would be the very object that was saved.
    copies.back().task = std::make_shared<OfflineRenderTaskInfo>(*job->task);
  }
  const std::string project = dir.filePath(QStringLiteral("queue.solvane")).toStdString();
  ASSERT_TRUE(testsupport::saveRenderQueue(saved, project));
  // The files exist now: checked jobs would be asked about them.
  for (const char* name : {"hall.png", "frames.exr", "movie.png"}) {
    QFile file(in(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  // A fresh application with a slot of that name and a picture of its own.
  app.reset();
  make();
  dialog = app->renderStartDialog();
  // Has to exist before the project is loaded, because a job finds its camera by name among the
  // slots present.
  CameraConfig* again = slot("Hall");
  QPixmap blue(16, 9);
  blue.fill(Qt::blue);
  again->thumbnail = blue;
  testsupport::loadRenderQueue(project, *dialog, *app);
  // The message after << is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(asked.empty()) << asked.front().title.toStdString();
  const RenderTaskQueue& restored = dialog->queueTasks();
  ASSERT_EQ(restored.size(), 3u);
  EXPECT_EQ(dialog->queueRowCount, 3);
  // The first copy still points to the slot that went with the old application, so the expected
  // camera and picture are replaced by those of its namesake.
  copies[0].camera = again;
  copies[0].thumbnail = blue;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(testsupport::renderTaskDifference(*restored[i], copies[i]), "");
  }
  EXPECT_FALSE(restored[2]->enabled);
  EXPECT_EQ(restored[0]->camera, again) << "found by its name";
}

}  // namespace
}  // namespace apptest
