// The render setup dialog's control rules and its preparation on the
// offscreen platform: what each control changes in the others, the denoisers
// it offers, what a preparation fills in (output name, mode, cameras, frame
// ranges, first-open defaults, render elements), and the dialog in sequence
// mode with a stereo spherical camera and the render elements window drawn
// on a display of their own (Xvfb) to be looked at.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/dialogs_test_application.h"
#include "app/dialogs/render_setup_test_application.h"
#include "app/dialogs/tovira_render_elements_dialog.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"
#include "app/project/render_task_ui_data.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app_dialogs_test_paths.h"
#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "support/render_queue_project.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_resolution_combo_box.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

using Dialog = ToviraRenderStartDialog;

// Every test starts with a dialog of its own over fakes, so no test depends on what another left
// behind. Within one test only the dialog can be replaced; the fake application and both property
// objects live as long as the fixture, so what a case leaves in them is still there for the next
// case.
class RenderSetupRulesTest : public ::testing::Test {
 protected:
  const Dialog::Controls& ui() const { return dialog->controls(); }
  // The new dialog is built before the old one is destroyed. Pointers and references taken from
  // ui() or controls() before the call belong to the old dialog and dangle afterwards, so fetch
  // them again.
  void renew() { dialog = std::make_unique<Dialog>(&app, &appProps, &sceneProps); }
  // Whether the control shows while the dialog does.
  bool shown(const QWidget* w) const { return w->isVisibleTo(dialog.get()); }
  // Gives the size in the spin boxes as text, width first, such as "1920x1080", so that it can be
  // joined into an expected string.
  std::string size() const {
    return std::to_string(ui().widthSpin->value()) + "x" + std::to_string(ui().heightSpin->value());
  }
  // isEnabled() also counts the parents: a control reads "off" when the panel around it is
  // disabled, even if it was not disabled itself.
  static std::string on(const QWidget* w) { return w->isEnabled() ? "on" : "off"; }
  // The preset item showing that size.
  int presetOf(QSize s) const { return ui().resolutionPresetCombo->findData(s); }
  // An item of the box chosen with its signals, from another one.
  static void choose(QComboBox* box, int index) {
    {
      // A combo box reports a change only when the index really changes. It is moved away first,
      // with signals blocked: to item 1 when item 0 is wanted, otherwise to item 0. The box
      // therefore needs at least two items.
      const QSignalBlocker quiet(box);
      box->setCurrentIndex(index == 0 ? 1 : 0);
    }
    // The blocker's scope has ended, so this change is signalled, and exactly once, even if the
    // item was already the current one.
    box->setCurrentIndex(index);
  }

  // Must stay the first member: members are built in declaration order, and Qt needs the
  // application object before the dialog below can create a widget.
  QApplication& qtApp = testsupport::testApplication();
  // Records the message boxes the dialog raises; a test sets the answer function to choose the
  // button that is returned.
  dialogstest::RecordingDialogsApplication boxes;
  dialogstest::FakeRenderSetupApplication app;
  AppProps appProps{nullptr};
  SceneProps sceneProps{nullptr};
  // Declared after the application and the properties it points to, so it is destroyed before
  // them.
  std::unique_ptr<Dialog> dialog = std::make_unique<Dialog>(&app, &appProps, &sceneProps);
  testsupport::TempFolder folder;
};

// Each case drives the controls and returns what it saw as one string, so a failure prints the
// whole state side by side with the expected one. The lambdas capture by reference and run later,
// in the loop at the end, when renew() has already given them a new dialog.
TEST_F(RenderSetupRulesTest, EachControlChangesTheControlsItDrives) {
  const struct {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
  } cases[] = {
      {"Perspective at 1920 x 1080 to Cube 6x1 and back",
       [&] {
         // findData() gives -1 for a size that no preset has, which would empty the box, so this
         // relies on 1920 x 1080 being among the presets.
         ui().resolutionPresetCombo->setCurrentIndex(presetOf(QSize(1920, 1080)));
         // The blur and the video output are both set first, so the text shows the cube camera
         // clearing the one and turning the other back to "Image".
         ui().motionBlurCheck->setChecked(true);
         ui().outputTypeCombo->setCurrentIndex(3);  // MP4
         ui().cameraTypeCombo->setCurrentIndex(1);
         // Taken as text now, because the return to Perspective below changes the same widgets.
         // The width 4320 is six square faces of 720 in a row.
         std::string s = size() + " width " + on(ui().widthSpin) + " lock " + on(ui().lockAspectButton) +
                         " preset " + on(ui().resolutionPresetCombo) + " blur " +
                         (shown(ui().motionBlurCheck) ? "shown" : "hidden") +
                         (ui().motionBlurCheck->isChecked() ? " checked '" : " unchecked '") +
                         ui().motionBlurCheck->toolTip().toStdString() + "' output " +
                         ui().outputTypeCombo->currentText().toStdString() + " " + on(ui().outputTypeCombo);
         // Going back restores the earlier 1920 x 1080 and enables the controls again.
         ui().cameraTypeCombo->setCurrentIndex(0);
         return s + " | " + size() + " width " + on(ui().widthSpin) + " blur " +
                (shown(ui().motionBlurCheck) ? "shown" : "hidden") + " output " + on(ui().outputTypeCombo);
       },
       "4320x720 width off lock off preset off blur hidden unchecked 'Only supported for Perspective "
       "cameras' "
       "output Image off | 1920x1080 width on blur shown output on"},
      {"Top/Bottom on Stereo Cube 6x1 and off again",
       [&] {
         // Stereo doubles the row: twelve faces of 720 give 8640 x 720. Top/Bottom puts the two
         // halves above each other, 4320 x 1440, which is 3:1, and a second click returns to the
         // row.
         ui().cameraTypeCombo->setCurrentIndex(2);
         std::string s = size();
         ui().topBottomCheck->click();
         s += " " + size() + " " + ui().aspectSpin->text().toStdString();
         ui().topBottomCheck->click();
         return s + " " + size();
       },
       "8640x720 4320x1440 3.000:1 8640x720"},
      {"the rate 30 over frames 0 to 96 at 24",
       [&] {
         // The range 0 to 96 at 24 frames a second is the base that the change of rate scales.
         dialog->prepare(QString(), 0, 96, 24.0, false);
         ui().firstFrameSpin->setValue(12);
         ui().lastFrameSpin->setValue(48);
         // The frames scale by 30/24: the end 96 becomes 120, the first frame 12 becomes 15 and
         // the last frame 48 becomes 60. The two limits stay one frame apart, 0..119 for the first
         // frame and 1..120 for the last, so the range cannot shrink to a single frame.
         ui().fpsSpin->setValue(30.0);
         const auto range = [](const QSpinBox* s) {
           return std::to_string(s->minimum()) + ".." + std::to_string(s->maximum()) + " at " +
                  std::to_string(s->value());
         };
         return range(ui().firstFrameSpin) + ", " + range(ui().lastFrameSpin);
       },
       "0..119 at 15, 1..120 at 60"},
      {"the output name follows the output type",
       [&] {
         std::string s;
         // Pairs of output type and the name before it is chosen. A known ending is replaced,
         // "jpeg" stays as it is for type 2, and the dot in the folder "v1.5" is not taken for an
         // ending, so that name without one is left alone.
         const std::pair<int, const char*> renames[] = {
             {3, "shot.exr"}, {0, "shot.tif"}, {2, "shot.jpeg"}, {4, "/out/v1.5/shot"}};
         for (const auto& [type, path] : renames) {
           ui().outputPathEdit->setText(QString::fromLatin1(path));
           // The name is set before the type is chosen, and the quiet step in choose() renames
           // nothing, so each result comes from one signalled change.
           choose(ui().outputTypeCombo, type);
           s += ui().outputPathEdit->text().toStdString() + " ";
         }
         return s;
       },
       "shot.mp4 shot.png shot.jpeg /out/v1.5/shot "},
      {"custom frames hide the rate, a frame range shows it",
       [&] {
         // click() is used because, unlike setChecked(), it also emits clicked(), as a user's
         // press does.
         ui().sequenceRadio->click();
         ui().customFramesRadio->click();
         std::string s = std::string("custom: fps ") + (shown(ui().fpsSpin) ? "shown" : "hidden") +
                         ", list " + (shown(ui().customFramesEdit) ? "shown" : "hidden");
         ui().frameRangeRadio->click();
         return s + "; range: fps " + (shown(ui().fpsSpin) ? "shown" : "hidden") + ", list " +
                (shown(ui().customFramesEdit) ? "shown" : "hidden");
       },
       "custom: fps hidden, list shown; range: fps shown, list hidden"},
      {"All after Group",
       [&] {
         // The group box ends up visible but disabled, which is why the result gives both shown()
         // and on() for it.
         ui().stillImageRadio->click();
         ui().groupRadio->click();
         ui().allRadio->click();
         return std::string("group ") + (shown(ui().cameraGroupCombo) ? "shown " : "hidden ") +
                on(ui().cameraGroupCombo) + ", camera " + (shown(ui().cameraCombo) ? "shown" : "hidden") +
                ", picture " + on(ui().cameraThumbnailLabel);
       },
       "group shown off, camera hidden, picture off"},
      {"the scene state of the chosen slot",
       [&] {
         // These states stay in the fake application for the cases that follow; the loop clears
         // only the camera slots.
         app.sceneStates = QStringList{"Day", "Dusk", "Night"};
         // The index counts from 0 in the list above, so 2 is "Night". The slot "Plain" keeps its
         // default and falls back to the placeholder entry.
         app.addSlot("Stated")->sceneStateIndex = 2;
         app.addSlot("Plain");
         // The slots were added after the dialog was built, so a preparation is needed to bring
         // them into the camera box.
         dialog->prepare(QString(), 0, 0, 24.0, false);
         ui().cameraCombo->setCurrentText("Stated");
         std::string s = ui().stillSceneStateCombo->currentText().toStdString();
         ui().cameraCombo->setCurrentText("Plain");
         return s + ", " + ui().stillSceneStateCombo->currentText().toStdString();
       },
       "Night, <camera scene state>"},
      {"\"Discard queue?\" answered No, then Yes",
       [&] {
         for (int i = 0; i < 2; ++i) dialog->appendToQueue(testsupport::newRenderTask(), true);
         // The first answer must leave both the rows and the jobs alone; only the Yes below may
         // empty them.
         boxes.answer = [](const dialogstest::RecordedBox&) { return int(QMessageBox::No); };
         ui().clearQueueButton->click();
         std::string s = std::to_string(dialog->queueRowCount) + " rows " +
                         std::to_string(dialog->queueTasks().size()) + " jobs; ";
         boxes.answer = [](const dialogstest::RecordedBox&) { return int(QMessageBox::Yes); };
         ui().clearQueueButton->click();
         // The box from the second click. Its buttons 81920 are QMessageBox::Yes (16384) and
         // QMessageBox::No (65536) added together.
         const dialogstest::RecordedBox& box = boxes.boxes.back();
         return s + std::to_string(dialog->queueRowCount) + " rows " +
                std::to_string(dialog->queueTasks().size()) + " jobs; " + box.title.toStdString() + " " +
                box.text.toStdString() + " " + std::to_string(box.buttons) + " kind " +
                std::to_string(box.kind);
       },
       "2 rows 2 jobs; 0 rows 0 jobs; Discard queue? The render queue will be lost. Continue? 81920 kind 4"},
      {"the quality default reaches the application's preset",
       [&] {
         // The fake is shared by all cases, so earlier entries are dropped and only the change
         // made on the next line can be read back.
         app.presetChanges.clear();
         appProps.setQualityPresetRenderDialogDefault(3);
         return std::to_string(ui().qualityCombo->currentIndex()) + " applied " +
                (app.presetChanges.empty() ? "none" : std::to_string(app.presetChanges.back()));
       },
       "3 applied 3"},
  };
  // A new dialog, no recorded boxes, no set answer and no camera slots for each case. Scene states
  // and properties carry over, so a case that depends on them has to set them itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    boxes.boxes.clear();
    boxes.answer = nullptr;
    app.cameraSlots.clear();
    EXPECT_EQ(c.run(), c.expected);
  }
}

TEST_F(RenderSetupRulesTest, TheDenoisersOfferedAreTheCoresAndTheProcessorOneForcesOnlyTheFinalPass) {
  // The numbers beside the names are the values stored in the properties, not positions in the
  // box. The processor flag shows only in the label of Open Image Denoise; the own denoiser is
  // offered when neither of the others is.
  const struct {
    bool optix, oidn, cpu;
    std::vector<std::pair<QString, int>> items;
  } cases[] = {
      {false, false, false, {{"Solvane (fallback)", 1}}},
      {true, false, false, {{"NVIDIA OptiX AI", 0}}},
      {false, true, false, {{"Intel Open Image Denoise", 3}}},
      {true, true, true, {{"NVIDIA OptiX AI", 0}, {"Intel Open Image Denoise (CPU)", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.optix << c.oidn << c.cpu);
    renew();
    // A value that no entry carries, so the check below proves that offering the choices wrote the
    // property, and not that an earlier case left the right number there.
    appProps.setSnapshotDenoiserType(-5);
    dialog->setDenoiserChoices(c.optix, c.oidn, c.cpu);
    std::vector<std::pair<QString, int>> items;
    for (int i = 0; i < ui().denoiserCombo->count(); ++i)
      items.push_back({ui().denoiserCombo->itemText(i), ui().denoiserCombo->itemData(i).toInt()});
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(ui().denoiserCombo->currentIndex(), 0);
    EXPECT_EQ(appProps.snapshotDenoiserType(), c.items[0].second) << "the choice is written";
    // Offered once: a second call changes nothing.
    dialog->setDenoiserChoices(true, true, true);
    EXPECT_EQ(ui().denoiserCombo->count(), int(c.items.size()));
  }

  // Open Image Denoise on the processor: "Only final pass" shows checked and
  // disabled whatever "Denoiser" says; OptiX gives it back.
  QCheckBox* finalPass = ui().onlyFinalPassCheck;
  // Goes on with the dialog of the last case above, where item 0 is OptiX and item 1 is Open Image
  // Denoise on the processor.
  for (bool denoiser : {false, true}) {
    ui().denoiserCheck->setChecked(denoiser);
    // Cleared first, so that the check mark found below must have been set by the choice of
    // denoiser.
    finalPass->setChecked(false);
    ui().denoiserCombo->setCurrentIndex(1);
    EXPECT_EQ(appProps.snapshotDenoiserType(), 3);
    EXPECT_TRUE(shown(finalPass)) << denoiser;
    EXPECT_TRUE(finalPass->isChecked()) << denoiser;
    EXPECT_FALSE(finalPass->isEnabled()) << denoiser;
    EXPECT_FALSE(shown(ui().reduceFlickeringCheck));
    // Also prepares the next round: the box is back on item 0, so choosing item 1 is a change
    // again.
    ui().denoiserCombo->setCurrentIndex(0);
    EXPECT_TRUE(finalPass->isEnabled());
    // With OptiX the option is visible exactly when "Denoiser" is checked, unlike the processor
    // case above.
    EXPECT_EQ(shown(finalPass), denoiser);
  }
  // The own denoiser has neither option.
  renew();
  // From here on finalPass points into a destroyed dialog, so the control is read through ui()
  // again.
  dialog->setDenoiserChoices(false, false, false);
  EXPECT_FALSE(shown(ui().onlyFinalPassCheck));
  EXPECT_FALSE(shown(ui().reduceFlickeringCheck));
  // A first opening whose stored denoiser (OptiX, 0) is not offered keeps
  // the one offered; one that is offered is chosen.
  dialog->prepare(QString(), 0, 0, 24.0, false);
  EXPECT_EQ(ui().denoiserCombo->currentData().toInt(), 1);
  // Both the choices and the stored defaults are taken only once per dialog, so the second half
  // needs a new one.
  renew();
  dialog->setDenoiserChoices(true, true, false);
  // The stored value 3 selects the second entry; without it the box would stay on the first one
  // offered, OptiX.
  appProps.setSnapshotDenoiserTypeDefault(3);
  dialog->prepare(QString(), 0, 0, 24.0, false);
  EXPECT_EQ(ui().denoiserCombo->currentText(), "Intel Open Image Denoise");
}

TEST_F(RenderSetupRulesTest, AFirstOpeningNamesTheOutputInTheFolderGivenAndKeepsANameGiven) {
  const QString t = QString::fromStdString(folder.path());
  // The ending follows the output type that is set when the dialog is prepared; a new dialog
  // writes PNG.
  dialog->prepare(t, 0, 0, 24.0, false);
  EXPECT_EQ(ui().outputPathEdit->text(), t + "/render.png");

  renew();
  ui().outputTypeCombo->setCurrentIndex(3);  // MP4
  // The range of 97 frames makes this opening a sequence, so the video type chosen before it is
  // kept and gives the ending.
  dialog->prepare(t, 0, 96, 24.0, false);
  EXPECT_EQ(ui().outputPathEdit->text(), t + "/render.mp4");

  renew();
  ui().outputTypeCombo->setCurrentIndex(4);  // MKV
  dialog->prepare(t, 0, 96, 24.0, false);
  EXPECT_EQ(ui().outputPathEdit->text(), t + "/render.mkv");

  renew();
  // A name typed before the first preparation wins over the folder, even though it points
  // elsewhere.
  ui().outputPathEdit->setText("/elsewhere/mine.exr");
  dialog->prepare(t, 0, 0, 24.0, false);
  EXPECT_EQ(ui().outputPathEdit->text(), "/elsewhere/mine.exr");
  renew();
  // Without a folder no name is made up; the field stays empty.
  dialog->prepare(QString(), 0, 0, 24.0, false);
  EXPECT_EQ(ui().outputPathEdit->text(), "");
}

TEST_F(RenderSetupRulesTest, TheModeFollowsTheAnimationAndAnExternalRequestsJobsStayOutOfTheQueue) {
  // The first opening chooses: an animation is a sequence.
  dialog->prepare(QString(), 0, 96, 24.0, false);
  EXPECT_TRUE(ui().sequenceRadio->isChecked());
  EXPECT_TRUE(ui().sequenceRadio->isEnabled());
  EXPECT_TRUE(shown(ui().fpsSpin));
  EXPECT_FALSE(shown(ui().enqueuePanel));
  // A single frame cannot be a sequence.
  dialog->prepare(QString(), 5, 5, 24.0, false);
  EXPECT_FALSE(ui().sequenceRadio->isEnabled());
  EXPECT_TRUE(ui().stillImageRadio->isChecked());
  EXPECT_TRUE(shown(ui().enqueuePanel));
  EXPECT_FALSE(shown(ui().fpsSpin));
  // A still the user chose stays a still over an animation.
  dialog->prepare(QString(), 0, 96, 24.0, false);
  EXPECT_TRUE(ui().stillImageRadio->isChecked());
  EXPECT_TRUE(ui().sequenceRadio->isEnabled());
  EXPECT_TRUE(shown(ui().queuePanel));

  // An external request over an animation: a sequence, no queue, no choice.
  const Dialog::Controls& c = ui();
  // An ordinary job is queued first, to show that the external request neither renders nor removes
  // it.
  auto queued = testsupport::newRenderTask();
  queued->task->lastFrame = 10;
  dialog->appendToQueue(queued, true);
  ASSERT_EQ(dialog->queueTasks().size(), 1u);
  // Start is really pressed below, so the output goes to the temporary folder.
  ui().outputPathEdit->setText(QString::fromStdString(folder / "external.png"));
  dialog->prepare(QString(), 0, 96, 24.0, true);
  // The sequence button is enabled again by the animation, but checked it
  // offers nothing: the still button is the one that stays disabled.
  EXPECT_TRUE(c.sequenceRadio->isChecked());
  EXPECT_FALSE(c.stillImageRadio->isEnabled());
  // The casts give the differing widget types one common pointer type, which the braced list
  // needs.
  for (const QWidget* w :
       {static_cast<const QWidget*>(c.queuePanel), static_cast<const QWidget*>(c.addToQueueButton),
        static_cast<const QWidget*>(c.clearQueueButton), static_cast<const QWidget*>(c.queueScrollArea)})
    EXPECT_FALSE(shown(w));
  c.startButton->click();
  // The whole list of task kinds is compared in order, so an additional, missing or moved task
  // fails the test.
  EXPECT_EQ(app.taskKinds(), (std::vector<int>{14, 9, 11, 11, 11, 11, 11, 11, 11, 1, 15}))
      << "one job, in the current scene state, waiting for nobody";
  EXPECT_EQ(dialog->queueTasks().size(), 1u) << "the queue as it was";
  // The rows belong to the list in use, which is the external one here, so the queued job has no
  // row although it is still in the queue.
  EXPECT_EQ(dialog->queueRowCount, 0) << "no row for the request's job";
  EXPECT_TRUE(dialog->externalTasks().empty());
  // The next ordinary opening works on the queue again.
  dialog->prepare(QString(), 0, 96, 24.0, false);
  EXPECT_TRUE(shown(c.queuePanel));
  // Compares addresses: activeTasks() must return the queue itself, not a list with equal content.
  EXPECT_EQ(&dialog->activeTasks(), &dialog->queueTasks());
  EXPECT_EQ(dialog->queueRowCount, 1);
}

TEST_F(RenderSetupRulesTest, TheCamerasAndTheirCountFillTheBoxes) {
  app.groupNames = QStringList{"Outside", "Inside"};
  app.sceneStates = QStringList{"Day"};
  for (const char* name : {"A", "B", "C"}) app.addSlot(name);
  // Checked before the preparation, so that the later loss of all cameras has a choice of "All" to
  // undo.
  ui().allRadio->setChecked(true);
  dialog->prepare(QString(), 0, 0, 24.0, false);
  EXPECT_EQ(ui().allRadio->text(), "All (3)");
  EXPECT_TRUE(ui().allRadio->isEnabled());
  QStringList cameras, groups, stillStates, sequenceStates;
  for (int i = 0; i < ui().cameraCombo->count(); ++i) cameras << ui().cameraCombo->itemText(i);
  for (int i = 0; i < ui().cameraGroupCombo->count(); ++i) groups << ui().cameraGroupCombo->itemText(i);
  for (int i = 0; i < ui().stillSceneStateCombo->count(); ++i)
    stillStates << ui().stillSceneStateCombo->itemText(i);
  for (int i = 0; i < ui().sequenceSceneStateCombo->count(); ++i)
    sequenceStates << ui().sequenceSceneStateCombo->itemText(i);
  // The placeholder entries come first, so item 0 exists even without cameras. Stills have two for
  // the scene state, one for the camera's and one for the group's, and sequences have one.
  EXPECT_EQ(cameras, QStringList({"<current camera>", "A", "B", "C"}));
  EXPECT_EQ(groups, QStringList({"Outside", "Inside"}));
  EXPECT_EQ(stillStates, QStringList({"<camera scene state>", "<group scene state>", "Day"}));
  EXPECT_EQ(sequenceStates, QStringList({"<current scene state>", "Day"}));
  // The choices stay where they can over a new preparation; a gone one is item 0.
  ui().cameraCombo->setCurrentText("C");
  ui().cameraGroupCombo->setCurrentText("Inside");
  // Removing "A" moves "C" from item 3 to item 2. That it is still chosen afterwards shows that
  // the choice is kept by name and not by position.
  app.cameraSlots.erase(app.cameraSlots.begin());
  dialog->prepare(QString(), 0, 0, 24.0, false);
  EXPECT_EQ(ui().cameraCombo->currentText(), "C");
  EXPECT_EQ(ui().cameraGroupCombo->currentText(), "Inside");
  EXPECT_EQ(ui().allRadio->text(), "All (2)");
  // With no camera left "All" would cover nothing, so it is disabled and the dialog falls back to
  // the single camera.
  app.cameraSlots.clear();
  dialog->prepare(QString(), 0, 0, 24.0, false);
  EXPECT_EQ(ui().cameraCombo->currentIndex(), 0);
  EXPECT_FALSE(ui().allRadio->isEnabled());
  EXPECT_TRUE(ui().oneRadio->isChecked());
  EXPECT_TRUE(shown(ui().cameraCombo));
}

TEST_F(RenderSetupRulesTest, TheElementCountCountsTheScenesMultimattesAndNoFlagsHideTheSetup) {
  app.multimattes = 3;
  // A flag adds one to the count, except 0x4000, which adds the scene's three multimattes: 0x4001
  // gives 1 + 3 = 4, and the four bits of 0x8421 give 4. The flag 0x20000 counts nothing, so it
  // leaves the switch off just as no flags do.
  const struct {
    uint flags;
    const char* count;
    bool on;
  } cases[] = {{0x4000, "(3)", true},   {0x4001, "(4)", true},
               {0x8421, "(4)", true},   {0x10000, "(1)", true},  // the sample counts
               {0x20000, "(0)", false}, {0, "(0)", false}};
  // One dialog runs through all the cases, so the fifth really turns the switch from on to off,
  // and even then toggled() must not be emitted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    QSignalSpy toggles(ui().renderElementsCheck, &QCheckBox::toggled);
    dialog->setRenderElementFlags(c.flags);
    EXPECT_EQ(ui().elementCountLabel->text(), c.count);
    EXPECT_EQ(ui().renderElementsCheck->isChecked(), c.on);
    EXPECT_EQ(shown(ui().elementsSetupButton), c.on);
    EXPECT_EQ(dialog->renderElementFlags, c.flags);
    EXPECT_EQ(toggles.count(), 0) << "set quietly";
  }
  // The first preparation takes the stored selection.
  renew();
  // One plain element and the three multimattes give the "(4)" expected below.
  appProps.setSnapshotRenderElementsDefault(0x4001);
  dialog->prepare(QString(), 0, 0, 24.0, false);
  EXPECT_EQ(ui().elementCountLabel->text(), "(4)");
  EXPECT_TRUE(shown(ui().separateFilesCheck));
}

TEST_F(RenderSetupRulesTest, TheElementsWindowSetsTheFlagsAndTheSwitchStartsItAgain) {
  app.multimattes = 2;
  dialog->setRenderElementFlags(0x0018);
  // Created before the first change, because a spy sees only the signals emitted after it was
  // made.
  QSignalSpy estimates(dialog.get(), &Dialog::requestMemoryRequirements);
  ui().elementsSetupButton->click();
  ToviraRenderElementsDialog* elements = dialog->elementsDialog();
  // The window is created by the press on the button; the test stops here without it, as
  // everything below uses the pointer.
  ASSERT_TRUE(elements);
  EXPECT_EQ(elements->parentWidget(), dialog.get());
  EXPECT_TRUE(elements->isVisible());
  EXPECT_EQ(elements->elementFlags(), 0x0018u);
  EXPECT_EQ(elements->multiMattesBox->text(), "Multi Mattes (2)");
  // A box in the window: the flags, the count and the estimate follow.
  elements->multiMattesBox->click();
  // The new flag joins the two already set: 0x0018 with 0x4000 is 0x4018, counted as 2 + 2
  // multimattes.
  EXPECT_EQ(dialog->renderElementFlags, 0x4018u);
  EXPECT_EQ(ui().elementCountLabel->text(), "(4)");
  EXPECT_GT(estimates.count(), 0);
  // Argument 5 of the signal carries the element flags; only the latest emission has to show the
  // new ones.
  EXPECT_EQ(estimates.last()[5].toUInt(), 0x4018u);
  // Everything cleared there leaves the switch on.
  elements->setElementFlags(0, 2);
  EXPECT_EQ(dialog->renderElementFlags, 0u);
  EXPECT_TRUE(ui().renderElementsCheck->isChecked());
  EXPECT_EQ(ui().elementCountLabel->text(), "(0)");
  // Off disables the window; on again takes its choice back.
  elements->bumpedNormalsBox->click();
  // Switching off zeroes the dialog's flags, while the window keeps its boxes. That is where the
  // second click finds 0x0001 again.
  ui().renderElementsCheck->click();
  EXPECT_EQ(dialog->renderElementFlags, 0u);
  EXPECT_FALSE(elements->isEnabled());
  EXPECT_FALSE(shown(ui().elementsSetupButton));
  ui().renderElementsCheck->click();
  EXPECT_TRUE(elements->isEnabled());
  EXPECT_EQ(dialog->renderElementFlags, 0x0001u);
  EXPECT_EQ(ui().elementCountLabel->text(), "(1)");
  // Pressed again, the same window is refilled from the dialog's flags.
  dialog->setRenderElementFlags(0x8000);
  ui().elementsSetupButton->click();
  EXPECT_EQ(dialog->elementsDialog(), elements);
  EXPECT_EQ(elements->elementFlags(), 0x8000u);
}

TEST_F(RenderSetupRulesTest, ASecondOpeningKeepsWhatTheUserLeftAndDoesNotReloadTheDefaults) {
  // The defaults must be in place before prepare(), since only the first preparation reads them.
  appProps.setSnapshotResDefault(QSize(1920, 1080));
  appProps.setSnapshotSamplesDefault(250);
  appProps.setSnapshotCameraTypeDefault(0);
  dialog->prepare(QString(), 0, 0, 24.0, false);
  EXPECT_EQ(size(), "1920x1080");
  EXPECT_EQ(ui().samplesSpin->value(), 250);
  EXPECT_EQ(ui().resolutionPresetCombo->currentData().toSize(), QSize(1920, 1080));
  EXPECT_EQ(ui().aspectSpin->text(), "1.778:1");
  EXPECT_TRUE(dialog->defaultsLoaded);

  // The user types a width (the locked aspect gives the height), then cancels.
  ui().lockAspectAction->trigger();  // unlocked
  // With the aspect unlocked the height stays at 1080.
  ui().widthSpin->setValue(1000);
  // Cancelling still stores the size as the new default.
  ui().cancelButton->click();
  EXPECT_EQ(appProps.snapshotResDefault(), QSize(1000, 1080));
  // Differs from the 250 in the dialog, so a reload would show. The size alone could not tell,
  // because cancelling has stored the same 1000 x 1080.
  appProps.setSnapshotSamplesDefault(7);
  dialog->prepare(QString(), 0, 0, 24.0, false);
  EXPECT_EQ(size(), "1000x1080");
  EXPECT_EQ(ui().samplesSpin->value(), 250) << "the defaults are not loaded again";
}

// --- The dialog drawn on a display of its own ---

void applyAppStyleSheet(QApplication& qtApp) {
  // The style sheet comes from the resources built into the test program. A failing ASSERT leaves
  // only this helper, so the caller wraps the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  QFile sheet(QStringLiteral(":/res/tovira_style.qss"));
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly | QIODevice::Text));
  qtApp.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

// The drawing happens in a second process, because Qt chooses its platform once, when the
// application object is created, and this process may already run offscreen. The child test below
// saves a picture and this one examines it.
TEST(RenderSetupSequencePicture, TheSequenceModeWithAStereoSphericalCameraAndTheElementsWindowAreDrawn) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  // The screen size has to agree with the window geometry in the child and with the image size
  // checked below.
  testsupport::XvfbServer server(xvfb, folder.path(), {}, "1900x1500x24");
  ASSERT_FALSE(server.display().empty()) << server.log();
  // The name must match the child test below, and the variable is what lets that test run instead
  // of skipping itself.
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "RenderSetupSequencePictureChild.Draw", {{"SOLVANE_RENDER_SETUP_SEQUENCE_PICTURE", "1"}},
      folder.path(), 120);
  ASSERT_TRUE(run.started);
  // Checked before the picture is opened: the file lies outside the temporary folder, so one from
  // an earlier run could otherwise be examined.
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  const QImage image(QStringLiteral(SOLVANE_DIALOG_PICTURES "/render_setup_sequence.png"));
  ASSERT_EQ(image.size(), QSize(1900, 1500));
  // The green total of the memory indicator is drawn, and right of the
  // setup dialog the elements window with its "Close" button ("Start" is
  // the only other button of that colour, left of it).
  int green = 0, primaryRight = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      // Only exact colours count, so the blended pixels at the edges of letters are left out, and
      // the limits below are minimum areas.
      const QColor c = image.pixelColor(x, y);
      green += c == QColor(0x58, 0x98, 0x00);
      // The columns up to 800 are skipped to leave out the "Start" button of the setup dialog.
      primaryRight += x > 800 && c == QColor(0x7a, 0xb7, 0xd2);
    }
  EXPECT_GT(green, 300);
  EXPECT_GT(primaryRight, 1000);
}

TEST(RenderSetupSequencePictureChild, Draw) {
  // In an ordinary run of all tests this one skips itself; it is meant for the process started
  // above.
  if (!std::getenv("SOLVANE_RENDER_SETUP_SEQUENCE_PICTURE"))
    GTEST_SKIP() << "run by RenderSetupSequencePicture";
  QApplication& qtApp = testsupport::testApplication();
  qtApp.setPalette(toviraPalette());
  ASSERT_NO_FATAL_FAILURE(applyAppStyleSheet(qtApp));
  dialogstest::FakeRenderSetupApplication app;
  app.sceneStates = QStringList{"Day", "Night"};
  app.multimattes = 2;
  for (const char* name : {"Hall", "Stairs"}) app.addSlot(name);
  AppProps appProps(nullptr);
  // The defaults are stored before the dialog is prepared, since its first preparation takes them
  // over.
  appProps.setSnapshotCameraTypeDefault(4);  // Stereo Spherical
  // At 4:1 this holds two 2:1 pictures of 1440 x 720 side by side.
  appProps.setSnapshotResDefault(QSize(2880, 720));
  // Three single elements and the multimattes, of which the scene has two, so the count is 5.
  appProps.setSnapshotRenderElementsDefault(0x4019);
  appProps.setSnapshotSamplesDefault(400);
  appProps.setQualityPresetRenderDialogDefault(2);
  SceneProps sceneProps(nullptr);
  // Declared before the dialog, so the dialog is destroyed first; a parent that went first would
  // try to delete a child living on the stack.
  QWidget window;
  window.setGeometry(0, 0, 1900, 1500);
  ToviraRenderStartDialog dialog(&app, &appProps, &sceneProps, &window);
  dialog.setDenoiserChoices(false, false, false);
  // The range of 241 frames makes this first opening a sequence.
  dialog.prepare(QStringLiteral("/renders"), 0, 240, 24.0, false);
  // Fixed numbers make the memory indicator independent of the machine. All the amounts together
  // are 400 million bytes against a budget of 8000 million, and the test above looks for the total
  // drawn in green.
  dialog.baseImageBytes = 30000000;
  dialog.gpuMemoryBudget = 8000000000;
  dialog.showMemoryEstimate(330000000, 0, 40000000);
  // Still a window of its own over the main window, without a frame.
  dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  dialog.move(0, 0);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 30000));
  dialog.controls().elementsSetupButton->click();
  ToviraRenderElementsDialog* elements = dialog.elementsDialog();
  ASSERT_TRUE(elements);
  // The button has already shown this window, and changing its flags hides it again, hence the
  // second show() below.
  elements->setWindowFlags(elements->windowFlags() | Qt::FramelessWindowHint);
  // Placed just right of the setup dialog so that neither covers the other, and the search for its
  // "Close" button can go by the column.
  elements->move(dialog.frameGeometry().right() + 10, 0);
  elements->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(elements, 30000));
  // Being exposed does not mean that everything is painted, so the remaining events are handled
  // before the screen is copied.
  testsupport::settleEvents();
  // Window 0 stands for the whole screen, so both windows are in one picture.
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  ASSERT_FALSE(screen.isNull());
  // The path must be the one the test above opens. A failed save fails this process and so stops
  // that test before it reads the file.
  EXPECT_TRUE(screen.save(QStringLiteral(SOLVANE_DIALOG_PICTURES "/render_setup_sequence.png")));
}

}  // namespace
