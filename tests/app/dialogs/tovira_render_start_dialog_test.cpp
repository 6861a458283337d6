// The render setup dialog on the offscreen platform: its controls as built,
// the default button and rejection, the width, height and aspect limits of
// each camera type, the aspect lock, the preset that follows a size, the
// memory indicator and the estimate requests; the room every text gets at any
// size; and the whole dialog drawn on a display of its own (Xvfb) to be
// looked at.
#include "app/dialogs/tovira_render_start_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/render_setup_application.h"
#include "app/dialogs/render_setup_test_application.h"
#include "app/project/camera_config.h"
#include "app/project/render_task_ui_data.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app_dialogs_test_paths.h"
#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_resolution_combo_box.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

// A decimal megabyte, the unit the memory labels are tested in: 100 * kMB has to read "100 MB",
// which a binary megabyte of 1048576 bytes would turn into 95.
constexpr int64_t kMB = 1000000;

using FakeApplication = dialogstest::FakeRenderSetupApplication;

// The inclusive ranges of the two size fields, held as one value so that a single comparison
// covers all four bounds and a failure shows them together.
struct Limits {
  int widthMin, widthMax, heightMin, heightMax;
  bool operator==(const Limits& o) const {
    return widthMin == o.widthMin && widthMax == o.widthMax && heightMin == o.heightMin && heightMax == o.heightMax;
  }
};

// GoogleTest finds this by argument-dependent lookup when a comparison of Limits fails. Without it
// the message would be a dump of the struct's bytes.
void PrintTo(const Limits& l, std::ostream* os) {
  *os << "width " << l.widthMin << ".." << l.widthMax << ", height " << l.heightMin << ".." << l.heightMax;
}

// Builds a fresh dialog for each test, so whatever a test sets is gone by the next one. The order
// of the members matters: the QApplication has to exist before any widget, and the dialog comes
// last because it is handed pointers to the three objects above it and so is destroyed before
// them.
class RenderStartDialogTest : public ::testing::Test {
 protected:
  using Dialog = ToviraRenderStartDialog;
  const Dialog::Controls& ui() const { return dialog->controls(); }
  // The camera type, stereo layout, fields of view and size as the rules
  // find them, set without running any rule.
  void setQuietly(int type, bool topBottom, double fovX, double fovY, int width, int height, bool locked = true) {
    // The blockers last until the function returns. Without them the first setter could start one
    // of the dialog's own rules, and a test that counts signals or calls a rule by hand would
    // begin from a state it did not choose.
    const QSignalBlocker a(ui().cameraTypeCombo), b(ui().topBottomCheck), c(ui().fovXSpin), d(ui().fovYSpin),
        e(ui().widthSpin), f(ui().heightSpin), g(ui().lockAspectAction);
    ui().cameraTypeCombo->setCurrentIndex(type);
    ui().topBottomCheck->setChecked(topBottom);
    ui().fovXSpin->setValue(fovX);
    ui().fovYSpin->setValue(fovY);
    // The ranges are opened before the values go in, because an earlier rule may have narrowed
    // them. After a side-by-side stereo cube the width starts at 1536, and setting 1024 would be
    // clamped to 1536.
    ui().widthSpin->setRange(128, 16384);
    ui().heightSpin->setRange(128, 16384);
    ui().widthSpin->setValue(width);
    ui().heightSpin->setValue(height);
    ui().lockAspectAction->setChecked(locked);
  }
  // Reads the ranges as the spin boxes hold them now, in the member order of Limits. Calling it
  // after a rule shows what that rule did.
  Limits limits() const {
    return {ui().widthSpin->minimum(), ui().widthSpin->maximum(), ui().heightSpin->minimum(),
            ui().heightSpin->maximum()};
  }

  // Comes first so that the application exists when the props and the dialog are constructed.
  QApplication& qtApp = testsupport::testApplication();
  FakeApplication app;
  AppProps appProps{nullptr};
  SceneProps sceneProps{nullptr};
  std::unique_ptr<Dialog> dialog = std::make_unique<Dialog>(&app, &appProps, &sceneProps);
};

// What a control is, as a line: its kind, text, range, step, suffix and state.
std::string describe(QWidget* w) {
  // The first cast that succeeds decides the kind. None of these Qt classes derives from another
  // one in the chain, so the order of the branches does not change the result. A widget of some
  // other kind leaves the line empty.
  QString line;
  // Real numbers further down are printed with 8 significant digits, since the default of 6 would
  // write a maximum of 1000000 as 1e+06.
  if (auto* spin = qobject_cast<QSpinBox*>(w))
    line = QStringLiteral("int %1..%2/%3'%4'").arg(spin->minimum()).arg(spin->maximum()).arg(spin->singleStep()).arg(spin->suffix());
  else if (auto* real = qobject_cast<QDoubleSpinBox*>(w))
    line = QStringLiteral("double %1..%2/%3'%4'")
               .arg(real->minimum(), 0, 'g', 8)
               .arg(real->maximum(), 0, 'g', 8)
               .arg(real->singleStep(), 0, 'g', 8)
               .arg(real->suffix());
  else if (auto* radio = qobject_cast<QRadioButton*>(w))
    line = QStringLiteral("radio '%1'%2").arg(radio->text(), radio->isChecked() ? " checked" : "");
  else if (auto* box = qobject_cast<QCheckBox*>(w))
    line = QStringLiteral("check '%1'%2").arg(box->text(), box->isChecked() ? " checked" : "");
  else if (auto* button = qobject_cast<QPushButton*>(w))
    line = QStringLiteral("push '%1'").arg(button->text());
  else if (auto* label = qobject_cast<QLabel*>(w))
    line = QStringLiteral("label '%1'").arg(label->text());
  else if (auto* combo = qobject_cast<QComboBox*>(w))
    line = QStringLiteral("combo %1 at %2").arg(combo->count()).arg(combo->currentIndex());
  else if (auto* edit = qobject_cast<QLineEdit*>(w))
    line = QStringLiteral("line '%1'").arg(edit->placeholderText());
  // isEnabled is also false when a parent widget is disabled, so this word can come from the
  // surroundings of a control as well as from the control.
  if (!w->isEnabled()) line += QStringLiteral(" disabled");
  return line.toStdString();
}

TEST_F(RenderStartDialogTest, EveryControlStartsWithItsKindTextTooltipRangeAndState) {
  const QString eyeTip = "Specifies the eye distance in mm for which the stereoscopic image is rendered.";
  const QString intervalTip =
      "Specifies the frame output at regular intervals. \n1 renders every frame of the animation while \nfor example "
      "5 renders every 5th frame. ";
  const QString fpsTip = "Specifies the amount of frames per second for the animation.";
  const QString typeTip = "Specifies the type of the camera to be used when rendering.";
  // Expected state as built, before anything is filled in. A label and its field share one tooltip
  // string where both must explain the same thing, so the two cannot drift apart here.
  const struct {
    const char* name;
    QWidget* widget;
    const char* line;
    QString tooltip;
  } rows[] = {
      {"stillImageRadio", ui().stillImageRadio, "radio 'Still image'", ""},
      {"sequenceRadio", ui().sequenceRadio, "radio 'Sequence'", ""},
      {"oneRadio", ui().oneRadio, "radio 'One' checked", ""},
      {"groupRadio", ui().groupRadio, "radio 'Group'", ""},
      {"allRadio", ui().allRadio, "radio 'All'", "Does not include \"current camera\""},
      {"cameraTypeLabel", ui().cameraTypeLabel, "label 'Camera type'", typeTip},
      {"cameraTypeCombo", ui().cameraTypeCombo, "combo 6 at 0", typeTip},
      {"orthoWidthSpin", ui().orthoWidthSpin, "double 0.001..1000000/1''", ""},
      {"fovXSpin", ui().fovXSpin, "double 0.1..360/1''",
       "Specifies the horizontal field-of-view angle of the spherical camera."},
      {"fovYSpin", ui().fovYSpin, "double 0.1..180/1''",
       "Specifies the vertical field-of-view angle of the spherical camera."},
      {"eyeDistLabel", ui().eyeDistLabel, "label 'Eye dist'", eyeTip},
      {"eyeDistSpin", ui().eyeDistSpin, "int 0..200/1' mm'", eyeTip},
      {"focusRotationCheck", ui().focusRotationCheck, "check 'Focus rotation'",
       "When enabled, the left and right views are rotated so that their focus points coincide at the distance "
       "\nspecified by the Focus Distance parameter in the Camera tab. \nWhen disabled, the left and right views "
       "directions are parallel."},
      {"topBottomCheck", ui().topBottomCheck, "check 'Top/Bottom'",
       "When enabled, the output layout for the views will be Top (for left eye) and Bottom (for right eye). \nWhen "
       "disabled, the output layout will be Left (for left eye) and Right (for right eye)."},
      {"autoExposureCheck", ui().autoExposureCheck, "check 'Auto-exposure'", ""},
      {"motionBlurCheck", ui().motionBlurCheck, "check 'Motion Blur'",
       "Enables the rendering of motion blur for the rendered image with the settings set in \nFile > Advance Scene "
       "Settings > Camera > Exposure time."},
      {"widthSpin", ui().widthSpin, "int 128..16384/8''", "Sets the width of the render in pixels."},
      {"heightSpin", ui().heightSpin, "int 128..16384/8''", "Sets the height of the render in pixels."},
      // Qt rounds the bounds to the three decimals shown: 1/128 becomes 0.008.
      {"aspectSpin", ui().aspectSpin, "double 0.008..128/0.001':1' disabled", ""},
      {"samplesSpin", ui().samplesSpin, "int 1..100000/1''", "Specifies the samples per pixel for refining the image."},
      {"qualityCombo", ui().qualityCombo, "combo 5 at 1", "Sets the quality preset for the render."},
      {"lightCacheCheck", ui().lightCacheCheck, "check 'Light Cache'", "Enables Light Cache when rendering."},
      {"keepDesktopResponsiveCheck", ui().keepDesktopResponsiveCheck, "check 'Keep Desktop Responsive'",
       "This will allow other applications to use the GPU more frequently while Solvane is rendering.\n\nWARNING: "
       "This usually makes Solvane render slightly slower.\nOnly enable this if Solvane FPS is low and you need to "
       "use other apps while rendering."},
      {"denoiserCheck", ui().denoiserCheck, "check 'Denoiser'", ""},
      {"denoiserCombo", ui().denoiserCombo, "combo 0 at -1", ""},
      {"onlyFinalPassCheck", ui().onlyFinalPassCheck, "check 'Only final pass'",
       "When this is turned on, denoising will only be performed after the last sampling pass,\nreducing render "
       "time significantly. (Also applies to firefly filter)"},
      {"reduceFlickeringCheck", ui().reduceFlickeringCheck, "check 'Reduce flickering'",
       "Enables Temporal mode of the NVIDIA OptiX AI denoiser.\nResults and details may be blurry when "
       "enabled.\nDisabling it may increase image sharpness."},
      {"renderElementsCheck", ui().renderElementsCheck, "check 'Render Elements'", ""},
      {"elementCountLabel", ui().elementCountLabel, "label '(0)'", ""},
      {"elementsSetupButton", ui().elementsSetupButton, "push 'Setup'", ""},
      {"separateFilesCheck", ui().separateFilesCheck, "check 'Separate files'",
       "If this is disabled and the format is EXR, all render elements are stored in the same file"},
      {"frameRangeRadio", ui().frameRangeRadio, "radio 'Frame range' checked", ""},
      {"customFramesRadio", ui().customFramesRadio, "radio 'Custom frames'", ""},
      {"customFramesEdit", ui().customFramesEdit, "line '... Specify custom frame list and/or frame ranges ...'",
       "Specify custom frames and/or frame ranges to render. \nExample: 1, 5, 7-25, 50-100"},
      {"intervalLabel", ui().intervalLabel, "label 'Interval'", intervalTip},
      {"intervalSpin", ui().intervalSpin, "int 1..100/1' fr'", intervalTip},
      {"fpsLabel", ui().fpsLabel, "label 'FPS'", fpsTip},
      {"fpsSpin", ui().fpsSpin, "double 0.1..1000/0.01''", fpsTip},
      {"outputTypeCombo", ui().outputTypeCombo, "combo 5 at 0", "Specifies the file type for the rendered sequence."},
      {"savePngAlphaCheck", ui().savePngAlphaCheck, "check 'Save PNG alpha'",
       "When enabled, stores the environment in the alpha channel of the image file."},
      {"outputPathEdit", ui().outputPathEdit, "line '... Output file name ...'", ""},
      {"imageMemoryLabel", ui().imageMemoryLabel, "label ''",
       "The amount of memory the pixel buffers take at \nthe currently set render resolution."},
      {"denoiserMemoryLabel", ui().denoiserMemoryLabel, "label ''",
       "The amount of memory required for \nthe denoiser for the currently set render resolution."},
      {"lightCacheMemoryLabel", ui().lightCacheMemoryLabel, "label ''",
       "The amount of memory required for \nLight Cache for the currently set render resolution."},
      {"totalMemoryLabel", ui().totalMemoryLabel, "label ''",
       "Displays an approximation of the GPU memory the render needs at \nthe currently set render resolution "
       "and settings, and the memory free for it."},
      {"addToQueueButton", ui().addToQueueButton, "push ''", ""},
      {"clearQueueButton", ui().clearQueueButton, "push ''", ""},
      {"startButton", ui().startButton, "push 'Start'", ""},
      {"cancelButton", ui().cancelButton, "push 'Cancel'", ""},
  };
  // A null control ends the test at once, because describe would dereference it. A wrong line or
  // tooltip lets the loop go on, so one run reports the mismatches of the whole table.
  for (const auto& row : rows) {
    ASSERT_NE(row.widget, nullptr) << row.name;
    EXPECT_EQ(describe(row.widget), row.line) << row.name;
    EXPECT_EQ(row.widget->toolTip(), row.tooltip) << row.name;
  }
  EXPECT_EQ(dialog->windowTitle(), "Render setup");
  EXPECT_EQ(ui().aspectSpin->decimals(), 3);
  EXPECT_TRUE(ui().lockAspectAction->isCheckable());
  EXPECT_TRUE(ui().lockAspectAction->isChecked());
  EXPECT_EQ(ui().lockAspectAction->text(), "Lock aspect");
  EXPECT_EQ(ui().lockAspectButton->size(), QSize(24, 24));
  EXPECT_EQ(ui().browseAction->text(), "Browse...");
  EXPECT_EQ(ui().startButton->objectName(), "primaryButton");
  EXPECT_EQ(ui().cancelButton->objectName(), "secondaryButton");
  EXPECT_EQ(ui().commonSettingsBox->title(), "Common settings");
  EXPECT_EQ(ui().queuePanel->width(), 340);
  // The groups are at least 330 wide and grow with the column.
  auto* page = qobject_cast<QGridLayout*>(ui().cameraBox->parentWidget()->layout());
  ASSERT_TRUE(page);
  // The minimum sits on the grid column and not on the groups. The groups must therefore share
  // this one grid and keep Qt's default maximum width, or they could not grow with the column.
  EXPECT_EQ(page->columnMinimumWidth(0), 330);
  for (QGroupBox* box : {ui().cameraBox, ui().resolutionBox, ui().renderBox, ui().elementsBox, ui().outputBox,
                         ui().memoryBox}) {
    EXPECT_EQ(box->parentWidget()->layout(), page) << box->title().toStdString();
    EXPECT_EQ(box->maximumWidth(), QWIDGETSIZE_MAX) << box->title().toStdString();
  }
  const QStringList types = {"Perspective", "Cube 6x1", "Stereo Cube 6x1", "Spherical", "Stereo Spherical",
                             "Orthographic"};
  // The data of a camera type equals its index, and the same number indexes sizeByCameraType.
  // Reordering the entries would mix up the remembered sizes.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ui().cameraTypeCombo->itemText(i), types[i]);
    EXPECT_EQ(ui().cameraTypeCombo->itemData(i).toInt(), i);
  }
  // Here data and index differ, so code must read the item data and not the position. The values
  // combine as bits: Image 1, MP4 2 and MKV 4 give 1 + 2 = 3 for Image + MP4 and 1 + 4 = 5 for
  // Image + MKV.
  const std::pair<const char*, int> outputs[] = {{"Image", 1}, {"Image + MP4", 3}, {"Image + MKV", 5}, {"MP4", 2}, {"MKV", 4}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ui().outputTypeCombo->itemText(i), outputs[i].first);
    EXPECT_EQ(ui().outputTypeCombo->itemData(i).toInt(), outputs[i].second);
  }
  const QStringList qualities = {"Low", "Medium", "High", "Ultra", "Custom"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ui().qualityCombo->itemText(i), qualities[i]);
    // The quality entries carry no data, which leaves the index as the value handed on. Choosing
    // entry 2 is reported to the application as preset 2.
    EXPECT_FALSE(ui().qualityCombo->itemData(i).isValid());
    EXPECT_FALSE(ui().qualityCombo->itemIcon(i).isNull());
  }
  // The members the later rules start from.
  const QSize sizes[] = {{1280, 720}, {4320, 720}, {8640, 720}, {1440, 720}, {2880, 720}, {1280, 720}};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dialog->sizeByCameraType[size_t(i)], sizes[i]) << i;
  EXPECT_FALSE(dialog->aspectEditing);
  EXPECT_EQ(dialog->renderElementFlags, 0u);
  EXPECT_EQ(dialog->queueRowCount, 0);
  EXPECT_TRUE(dialog->queueTasks().empty());
}

TEST_F(RenderStartDialogTest, NoModeIsChosenFrameRangeAndOneAreAndTheListAndGroupBoxAreHidden) {
  EXPECT_FALSE(ui().stillImageRadio->isChecked());
  EXPECT_FALSE(ui().sequenceRadio->isChecked());
  EXPECT_TRUE(ui().frameRangeRadio->isChecked());
  EXPECT_TRUE(ui().oneRadio->isChecked());
  // The dialog is not shown in this test, so isVisible would be false for everything in it.
  // isHidden tells whether the control itself was hidden.
  EXPECT_TRUE(ui().customFramesEdit->isHidden());
  EXPECT_TRUE(ui().cameraGroupCombo->isHidden());
  EXPECT_FALSE(ui().cameraCombo->isHidden());
  EXPECT_FALSE(ui().aspectSpin->isEnabled()) << "while Lock aspect is on";
}

// The list's grid holds a row per job it held and a stretch below the last
// job: the rows keep their own height from the top however tall the list
// is, also after the list is built again.
TEST_F(RenderStartDialogTest, QueueRowsStayPackedAtTheTopWithAGridRowPerJob) {
  QGridLayout* list = ui().queueListLayout;
  QWidget* area = list->parentWidget();
  // The first argument is the number of jobs in the list now, the second the highest number it has
  // held. They differ because QGridLayout does not give rows back when items are removed. The
  // lambda returns void so that ASSERT works in it, and a fatal failure leaves just the lambda,
  // which is why the calls are wrapped in ASSERT_NO_FATAL_FAILURE.
  const auto expectPacked = [&](int jobs, int most) {
    ASSERT_EQ(dialog->queueRowCount, jobs);
    EXPECT_LE(list->rowCount(), most + 1) << "no rows beyond the jobs and the stretch";
    // Far more height than the rows need, so a missing stretch would show as rows pulled apart.
    // The dialog is not shown, so activate runs the layout by hand instead of waiting for events.
    area->resize(320, 2000);
    list->activate();
    int y = list->contentsMargins().top();
    for (int i = 0; i < jobs; ++i) {
      SCOPED_TRACE(i);
      QLayoutItem* item = list->itemAtPosition(i, 0);
      ASSERT_TRUE(item && item->widget());
      const QRect row = item->widget()->geometry();
      EXPECT_EQ(row.top(), y);
      EXPECT_EQ(row.height(), item->widget()->sizeHint().height());
      // QRect::bottom is the last pixel inside the row, hence the 1 before the spacing. With a row
      // from 10 to 49 and a spacing of 6 the next one has to start at 56.
      y = row.bottom() + 1 + list->verticalSpacing();
    }
    EXPECT_LT(y, area->height() / 2) << "the room left stays below the rows";
  };
  for (int i = 0; i < 3; ++i) {
    auto job = std::make_shared<RenderTaskUiData>();
    job->task = std::make_shared<OfflineRenderTaskInfo>();
    dialog->appendToQueue(job, true);
  }
  ASSERT_NO_FATAL_FAILURE(expectPacked(3, 3));
  // Builds the list again from the queued tasks. The same three jobs must come back in the same
  // rows, with no grid rows added below them.
  dialog->showQueuedTasks();
  // Delivers the deletions put off by deleteLater, which no event loop is running here to do. Old
  // row widgets waiting for theirs would otherwise still be children of the list area.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_NO_FATAL_FAILURE(expectPacked(3, 3));
  dialog->clearJobList();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // No layout item may be left, although the grid can still count its former rows.
  EXPECT_EQ(list->count(), 0);
  auto job = std::make_shared<RenderTaskUiData>();
  job->task = std::make_shared<OfflineRenderTaskInfo>();
  dialog->appendToQueue(job, true);
  // One job in a grid that once held three: up to four rows are allowed, and the new job has to
  // sit in the first.
  ASSERT_NO_FATAL_FAILURE(expectPacked(1, 3));
}

TEST_F(RenderStartDialogTest, ThePresetBoxOffersTheCameraAndCurrentSizesAboveASeparatorAndThePresets) {
  ToviraResolutionComboBox* presets = ui().resolutionPresetCombo;
  EXPECT_EQ(presets->itemText(0), "<from camera>");
  EXPECT_EQ(presets->itemText(1), "<current resolution>");
  // Both special entries carry the same size of 1 x 1, so the data cannot tell them apart, nor is
  // it a resolution to apply. Index or text has to decide.
  EXPECT_EQ(presets->itemData(0).toSize(), QSize(1, 1));
  EXPECT_EQ(presets->itemData(1).toSize(), QSize(1, 1));
  // This is how QComboBox marks a separator row. It takes up an index of its own, so the first
  // preset is found at 3 and not at 2.
  EXPECT_EQ(presets->itemData(2, Qt::AccessibleDescriptionRole).toString(), "separator");
  EXPECT_EQ(presets->itemText(3), ToviraResolutionComboBox::kPresets[0].text);
  EXPECT_EQ(presets->itemData(3).toSize(), QSize(960, 540));
  EXPECT_EQ(presets->toolTip(), "Resolution preset");
  EXPECT_EQ(presets->minimumWidth(), 85);
  EXPECT_EQ(presets->placeholderText(), "<none>");
  // The box must accept having no selection, the state it is in when a size matches no entry. The
  // placeholder text is what it then has to show.
  presets->setCurrentIndex(-1);
  EXPECT_EQ(presets->currentIndex(), -1);
}

TEST_F(RenderStartDialogTest, ARightClickInTheIntervalFieldSetsItToOne) {
  ui().intervalSpin->setValue(7);
  // The click goes to the line edit inside the spin box, since that child is what receives the
  // mouse over the text. Sending it to the spin box itself would not test the same path.
  QTest::mouseClick(ui().intervalSpin->findChild<QLineEdit*>(), Qt::RightButton);
  EXPECT_EQ(ui().intervalSpin->value(), 1);
}

TEST_F(RenderStartDialogTest, StartIsTheDefaultButtonAndEscapeOrClosingRejectsOnceEach) {
  EXPECT_TRUE(ui().startButton->isDefault());
  // The spies are connected before the dialog is shown, so a signal sent too early would be
  // counted as well and break the exact counts below.
  QSignalSpy started(ui().startButton, &QPushButton::clicked);
  QSignalSpy rejected(dialog.get(), &QDialog::rejected);
  QSignalSpy cancelled(dialog.get(), &Dialog::cancelled);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 30000));
  // The key is sent to the dialog and not to the button: QDialog turns Return into a click on its
  // default button.
  QTest::keyClick(dialog.get(), Qt::Key_Return);
  EXPECT_EQ(started.count(), 1);
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_EQ(rejected.count(), 1);
  EXPECT_FALSE(dialog->isVisible());
  // Shown again because QDialog rejects on close just while it is visible. Each of the two ways
  // out must add one to both signals, which gives 2 and 2 and rules out a close that reports
  // twice.
  dialog->show();
  dialog->close();
  EXPECT_EQ(rejected.count(), 2);
  EXPECT_EQ(cancelled.count(), 2);
}

TEST_F(RenderStartDialogTest, EachCameraTypeKeepsItsAspectAndLimits) {
  // Both sides start from 128..16384, and the aspect narrows one end of each. For aspect 6 the
  // width begins at 128 * 6 = 768 and the height ends at 16384 / 6 = 2730, rounded down; for 0.5
  // the height begins at 256 and the width ends at 8192. Spherical types take fovX / fovY, so 360
  // / 180 gives 2. Stereo doubles the aspect side by side and halves it top/bottom: the cube's 6
  // becomes 12 or 3.
  const struct {
    const char* name;
    int type;
    bool topBottom;
    double fovX, fovY;
    double aspect;
    Limits limits;
  } cases[] = {
      {"Cube 6x1", 1, false, 360, 180, 6, {768, 16384, 128, 2730}},
      {"Stereo Cube 6x1, top/bottom", 2, true, 360, 180, 3, {384, 16384, 128, 5461}},
      {"Stereo Cube 6x1, side by side", 2, false, 360, 180, 12, {1536, 16384, 128, 1365}},
      {"Spherical 360 x 180", 3, false, 360, 180, 2, {256, 16384, 128, 8192}},
      {"Spherical, taller than wide", 3, false, 90, 180, 0.5, {128, 8192, 256, 16384}},
      {"Stereo Spherical, side by side", 4, false, 360, 180, 4, {512, 16384, 128, 4096}},
      {"Stereo Spherical, top/bottom", 4, true, 360, 180, 1, {128, 16384, 128, 16384}},
  };
  for (const auto& c : cases) {
    // The same size goes in for each case, so a differing aspect can come only from the type, the
    // layout and the fields of view.
    setQuietly(c.type, c.topBottom, c.fovX, c.fovY, 1024, 512);
    // Made anew in each round, after the quiet setup, so it counts just what
    // updateResolutionLimits sends. A signal from the aspect field could start the size rules
    // while the limits are half set.
    QSignalSpy aspectRule(ui().aspectSpin, qOverload<double>(&QDoubleSpinBox::valueChanged));
    dialog->updateResolutionLimits();
    EXPECT_DOUBLE_EQ(ui().aspectSpin->value(), c.aspect) << c.name;
    EXPECT_EQ(limits(), c.limits) << c.name;
    EXPECT_EQ(aspectRule.count(), 0) << c.name << ": the aspect is set quietly";
  }
}

TEST_F(RenderStartDialogTest, APerspectiveLockedAspectFollowsTheHeightAndUnlockedOnlyTheDisplayChanges) {
  QSignalSpy estimates(dialog.get(), &Dialog::requestMemoryRequirements);
  setQuietly(0, false, 360, 180, 1280, 720);
  dialog->updateResolutionLimits();
  EXPECT_EQ(ui().aspectSpin->text(), "1.778:1");
  // 1280 / 720 is shown as 1.778, but the limits come from the unrounded ratio: 16384 * 9 / 16 =
  // 9216, where 1.778 would give 9214. The width begins at 128 * 16 / 9 = 227, rounded down.
  EXPECT_EQ(limits(), (Limits{227, 16384, 128, 9216})) << "the limits of 1.778";
  {
    // The field changes with its signals blocked and the rule is then called by hand, so it runs
    // exactly once and the number of estimates is known.
    const QSignalBlocker quiet(ui().heightSpin);
    ui().heightSpin->setValue(1080);
  }
  // The flags say which side changed: the first the width, the second the height. Here the height
  // leads, and the width becomes 1080 * 16 / 9 = 1920.
  dialog->applyAspectLock(false, true);
  EXPECT_EQ(ui().widthSpin->value(), 1920);
  EXPECT_EQ(ui().heightSpin->value(), 1080);
  EXPECT_EQ(estimates.count(), 1);
  EXPECT_EQ(dialog->sizeByCameraType[0], QSize(1280, 1080)) << "the size as the rule found it";
  // A width change sets the height from the aspect.
  {
    const QSignalBlocker quiet(ui().widthSpin);
    ui().widthSpin->setValue(3556);
  }
  dialog->applyAspectLock(true, false);
  // 3556 / 1.778 is 2000, so the height now follows the width.
  EXPECT_EQ(ui().heightSpin->value(), 2000);

  setQuietly(5, false, 360, 180, 1920, 1080, false);
  dialog->updateResolutionLimits();
  // With the lock off there is no ratio to keep, and both sides get the full range back although
  // the size is 16:9.
  EXPECT_EQ(limits(), (Limits{128, 16384, 128, 16384}));
  {
    const QSignalBlocker quiet(ui().widthSpin);
    ui().widthSpin->setValue(1000);
  }
  // Drops the requests of the locked part, so the count below belongs to the next call alone.
  estimates.clear();
  dialog->applyAspectLock(true, false);
  EXPECT_EQ(ui().widthSpin->value(), 1000);
  EXPECT_EQ(ui().heightSpin->value(), 1080);
  // 1000 / 1080 = 0.926 after rounding to three decimals. The height stays at 1080, and the aspect
  // field just reports the result.
  EXPECT_EQ(ui().aspectSpin->text(), "0.926:1");
  EXPECT_EQ(estimates.count(), 1) << "the indicator follows the new size";
  EXPECT_EQ(dialog->sizeByCameraType[5], QSize(1000, 1080));
}

TEST_F(RenderStartDialogTest, SetResolutionAppliesTheLimitsOfItsOwnRatioForAnyTypeAndLock) {
  const struct {
    int type;
    bool locked;
  } cases[] = {{0, true}, {0, false}, {3, true}, {5, false}};
  for (const auto& c : cases) {
    // Starts square and, for the spherical case, with fields of view that would ask for an aspect
    // of 0.5, so neither the old size nor the camera can produce the ratio of 6 expected below.
    setQuietly(c.type, false, 90, 180, 640, 640, c.locked);
    QSignalSpy widthRule(ui().widthSpin, qOverload<int>(&QSpinBox::valueChanged));
    dialog->setResolution(4320, 720);
    EXPECT_EQ(ui().widthSpin->value(), 4320) << c.type;
    EXPECT_EQ(ui().heightSpin->value(), 720) << c.type;
    EXPECT_DOUBLE_EQ(ui().aspectSpin->value(), 6.0) << c.type;
    // 4320 / 720 = 6 gives the same limits as the 6x1 cube. They apply with the lock off too,
    // unlike updateResolutionLimits, which leaves an unlocked camera the full range.
    EXPECT_EQ(limits(), (Limits{768, 16384, 128, 2730})) << c.type;
    EXPECT_EQ(widthRule.count(), 0) << "set quietly";
  }
}

// Each figure is what the job allocates, never a difference from the view's
// baseline; the view's memory counts as free for the job, whose buffers
// replace it.
TEST_F(RenderStartDialogTest, TheIndicatorShowsWhatTheJobAllocatesAgainstTheMemoryFreeForItInItsColour) {
  // The second number of the total is the free memory plus the 30 MB the view's image holds: 1000
  // + 30 = 1030, 75 + 30 = 105, 60 + 30 = 90. The colour follows the share in use: 100 of 1030 is
  // green, 100 of 105 yellow, and 100 of 90 no longer fits and is red. Half a megabyte is cut to 0
  // rather than rounded up, and a negative estimate counts as 0.
  const struct {
    int64_t image, denoiser, cache, free;
    const char* imageText;
    const char* totalText;
    const char* colour;
  } cases[] = {
      {100 * kMB, 0, 0, 1000 * kMB, "100 MB", "100 / 1030 MB", "#589800"},
      {100 * kMB, 0, 0, 75 * kMB, "100 MB", "100 / 105 MB", "#ffce4f"},
      {100 * kMB, 0, 0, 60 * kMB, "100 MB", "100 / 90 MB", "#e74549"},
      {18 * kMB, 0, 0, 1000 * kMB, "18 MB", "18 / 1030 MB", "#589800"},
      {kMB / 2, 0, 0, 1000 * kMB, "0 MB", "0 / 1030 MB", "#589800"},
      {-5 * kMB, 0, 0, 1000 * kMB, "0 MB", "0 / 1030 MB", "#589800"},
  };
  dialog->baseImageBytes = 30 * kMB;
  dialog->gpuMemoryUsage = 200 * kMB;
  for (const auto& c : cases) {
    // Free memory is budget minus usage, so the budget is built from the wanted figure. Raising
    // the usage alone would shrink what the dialog sees as free.
    dialog->gpuMemoryBudget = dialog->gpuMemoryUsage + c.free;
    dialog->showMemoryEstimate(c.image, c.denoiser, c.cache);
    EXPECT_EQ(ui().imageMemoryLabel->text(), c.imageText);
    EXPECT_EQ(ui().denoiserMemoryLabel->text(), "0 MB");
    EXPECT_EQ(ui().lightCacheMemoryLabel->text(), "0 MB");
    EXPECT_EQ(ui().totalMemoryLabel->text(), c.totalText);
    // The whole sheet is compared, so a change to the padding, radius or font in the dialog has to
    // be made here as well.
    EXPECT_EQ(ui().totalMemoryLabel->styleSheet(),
              QStringLiteral("QWidget {background-color: %1; border-radius: 4px; padding: 4px;} QLabel { color: "
                             "white; font: bold;}")
                  .arg(c.colour))
        << c.totalText;
  }
  // Below the view's own figures every part stays whole, and the total adds them.
  dialog->baseDenoiserBytes = 5 * kMB;
  // All three base figures now count as free for the job: 1000 + 30 + 5 + 8 = 1043. The job's
  // parts add up to 20 + 25 + 4 = 49, and neither the image nor the cache is reduced for being
  // smaller than its base.
  dialog->baseLightCacheBytes = 8 * kMB;
  dialog->gpuMemoryBudget = dialog->gpuMemoryUsage + 1000 * kMB;
  dialog->showMemoryEstimate(20 * kMB, 25 * kMB, 4 * kMB);
  EXPECT_EQ(ui().imageMemoryLabel->text(), "20 MB");
  EXPECT_EQ(ui().denoiserMemoryLabel->text(), "25 MB");
  EXPECT_EQ(ui().lightCacheMemoryLabel->text(), "4 MB");
  EXPECT_EQ(ui().totalMemoryLabel->text(), "49 / 1043 MB");
}

TEST_F(RenderStartDialogTest, EstimateRequestsCarryTheSizeTheOptionsAndTheElements) {
  QSignalSpy estimates(dialog.get(), &Dialog::requestMemoryRequirements);
  setQuietly(0, false, 360, 180, 1920, 1080);
  ui().denoiserCheck->setChecked(true);
  ui().reduceFlickeringCheck->setChecked(true);
  // Set after the two check boxes on purpose or not, the order helps: a request sent by setChecked
  // would carry elements 0 and could not pass for one of those expected below.
  dialog->renderElementFlags = 0x4001;
  // Takes the newest request out of the spy and writes its six arguments as one line. Removing it
  // means that each step must have sent a request of its own; with none left, takeLast would have
  // nothing to take.
  const auto last = [&] {
    const QList<QVariant> a = estimates.takeLast();
    return QStringLiteral("%1x%2 denoiser %3 cache %4 temporal %5 elements %6")
        .arg(a[0].toInt())
        .arg(a[1].toInt())
        .arg(a[2].toBool())
        .arg(a[3].toBool())
        .arg(a[4].toBool())
        .arg(a[5].toUInt(), 0, 16)
        .toStdString();
  };
  dialog->requestMemoryEstimate();
  EXPECT_EQ(last(), "1920x1080 denoiser 1 cache 0 temporal 1 elements 4001");
  const bool off = false;
  // The optional pointer replaces the state of "Reduce flickering" for this one request. The check
  // box stays checked, as the next request shows by reporting temporal 1 again.
  dialog->requestMemoryEstimate(&off);
  EXPECT_EQ(last(), "1920x1080 denoiser 1 cache 0 temporal 0 elements 4001");
  // Setting the path asks for a new estimate too, with the options read from the controls as they
  // stand.
  dialog->setOutputPath(QStringLiteral("/renders/hall.png"));
  EXPECT_EQ(ui().outputPathEdit->text(), "/renders/hall.png");
  EXPECT_EQ(last(), "1920x1080 denoiser 1 cache 0 temporal 1 elements 4001");
  // click is used and not setChecked because it acts as the user does and sends clicked, which is
  // what brings the new request.
  ui().lightCacheCheck->click();
  EXPECT_EQ(last(), "1920x1080 denoiser 1 cache 1 temporal 1 elements 4001");
  ui().reduceFlickeringCheck->click();
  EXPECT_EQ(last(), "1920x1080 denoiser 1 cache 1 temporal 0 elements 4001");
  // A hidden "Reduce flickering" does not count, checked or not.
  ui().reduceFlickeringCheck->setChecked(true);
  // The dialog has not been shown, yet the box counted in the requests above. The rule therefore
  // has to ask whether the box itself is hidden; a test for visibility would have given temporal 0
  // from the start.
  ui().reduceFlickeringCheck->hide();
  dialog->requestMemoryEstimate();
  EXPECT_EQ(last(), "1920x1080 denoiser 1 cache 1 temporal 0 elements 4001");
  // Typing a name forgets that it was confirmed.
  dialog->outputConfirmed = true;
  // The cursor stands at the end of the text that was set, so the letter is appended after "png".
  QTest::keyClick(ui().outputPathEdit, Qt::Key_X);
  EXPECT_FALSE(dialog->outputConfirmed);
  // The calls of last have removed six requests, so the one left belongs to the typed letter. The
  // plain setChecked and hide calls above have added none.
  EXPECT_EQ(estimates.count(), 1);
  EXPECT_EQ(ui().outputPathEdit->text(), "/renders/hall.pngx");
}

TEST_F(RenderStartDialogTest, APresetSizeSelectsItsPresetAndTheCamerasOrTimelinesSizeFromCamera) {
  auto hall = std::make_unique<CameraConfig>(nullptr, -1);
  hall->setObjectName(QStringLiteral("Hall"));
  hall->renderWidth = 1111;
  hall->renderHeight = 555;
  // The application's list takes over the camera, so hall is null from here on.
  app.cameraSlots.push_back(std::move(hall));
  app.timeline = QSize(1000, 500);
  app.current = QSize(1300, 700);
  // "Gone" has no camera behind it in the application, as when a camera was removed while the box
  // still names it. The lookup must then find nothing and carry on.
  ui().cameraCombo->addItems({"<current camera>", "Hall", "Gone"});
  ToviraResolutionComboBox* presets = ui().resolutionPresetCombo;
  // A size from the preset list wins whatever the camera. Otherwise it shows "<from camera>" if it
  // is the timeline's size (1000 x 500), the current camera's with entry 0 (1300 x 700) or Hall's
  // own with entry 1 (1111 x 555). The same 1300 x 700 with Hall chosen matches nothing, since it
  // belongs to the current camera.
  const struct {
    int camera;
    QSize size;
    QString shown;
  } cases[] = {
      {0, {1920, 1080}, "FHD 1080p"},
      {2, {4096, 4096}, "4K Square"},
      {1, {1000, 500}, "<from camera>"},
      {0, {1300, 700}, "<from camera>"},
      {1, {1300, 700}, ""},
      {1, {1111, 555}, "<from camera>"},
      {2, {1111, 555}, ""},
      {0, {1234, 567}, ""},
  };
  // Lives through the whole loop. If selecting the matching preset sent its signal, the preset's
  // rule would run and could set the size that had just been matched.
  QSignalSpy presetRule(presets, qOverload<int>(&QComboBox::currentIndexChanged));
  int type = 0;
  for (const auto& c : cases) {
    ui().cameraCombo->setCurrentIndex(c.camera);
    {
      // The type changes quietly so that its own rule does not store or restore a size; the check
      // below is about what syncResolutionPreset writes.
      const QSignalBlocker quiet(ui().cameraTypeCombo);
      ui().cameraTypeCombo->setCurrentIndex(type);
    }
    dialog->syncResolutionPreset(c.size);
    EXPECT_EQ(presets->currentIndex() < 0 ? QString() : presets->currentText(), c.shown)
        << c.size.width() << "x" << c.size.height() << " with camera " << c.camera;
    // The call also records the size under the current camera type. Moving to the next type each
    // round, and back to 0 after 5, shows that the slot follows the camera type box.
    EXPECT_EQ(dialog->sizeByCameraType[size_t(type)], c.size);
    type = (type + 1) % 6;
  }
  EXPECT_EQ(presetRule.count(), 0) << "set quietly";
}

TEST_F(RenderStartDialogTest, TheQualityBoxAppliesThroughTheApplicationAndFollowsTheDefault) {
  ui().qualityCombo->setCurrentIndex(2);
  EXPECT_EQ(app.presetChanges, std::vector<int>{2});
  // The default changes outside the dialog and the box follows. This is not done quietly: the
  // application is told of preset 3 just as if the user had picked it, so its list grows to 2, 3.
  appProps.setQualityPresetRenderDialogDefault(3);
  EXPECT_EQ(ui().qualityCombo->currentIndex(), 3);
  EXPECT_EQ(app.presetChanges, (std::vector<int>{2, 3}));
}

// Returns void because ASSERT needs that, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
// when the resource cannot be opened. The sheet applies to the whole application and stays until
// it is replaced.
void useStyleSheet(QApplication& qtApp) {
  QFile sheet(QStringLiteral(":/res/tovira_style.qss"));
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly | QIODevice::Text));
  qtApp.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

// The first items preparation puts into the camera and scene state boxes.
void fillAsPrepared(const ToviraRenderStartDialog::Controls& ui) {
  // The texts matter to the layout, since a combo box takes its wanted width from its items.
  ui.cameraCombo->addItems({"<current camera>", "Hall"});
  ui.stillSceneStateCombo->addItem("<camera scene state>");
  ui.sequenceSceneStateCombo->addItem("<current scene state>");
}

// With the application's style sheet and the items preparation puts in, the
// dialog at the size it opens with, squeezed, and tall: every control with a
// text is at least as wide as that text needs (combo boxes draw theirs
// right-aligned and lose its start), and the groups fill the settings column.
TEST(RenderStartDialogLayout, EveryTextShowsWholeAndTheGroupsFillTheirColumnAtAnySize) {
  QApplication& qtApp = testsupport::testApplication();
  // Set before the dialog is built, so the size it opens with already includes the sheet's fonts
  // and padding.
  ASSERT_NO_FATAL_FAILURE(useStyleSheet(qtApp));
  FakeApplication app;
  AppProps appProps(nullptr);
  SceneProps sceneProps(nullptr);
  ToviraRenderStartDialog dialog(&app, &appProps, &sceneProps);
  const auto& ui = dialog.controls();
  fillAsPrepared(ui);
  dialog.setDenoiserChoices(true, true, true);
  dialog.setResolution(1920, 1080);
  dialog.syncResolutionPreset(QSize(1920, 1080));
  dialog.baseImageBytes = 30 * kMB;
  dialog.gpuMemoryBudget = 1000 * kMB;
  // The memory labels are empty as built, and the loop below skips empty labels. Filling them
  // brings them under the width check.
  dialog.showMemoryEstimate(100 * kMB, 12 * kMB, 0);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 30000));
  const QSize opened = dialog.size();

  // The order carries meaning: the first three are the left column and the last three the right
  // one, and the checks below go by index.
  const QList<QGroupBox*> groups = {ui.cameraBox, ui.resolutionBox, ui.renderBox,
                                    ui.elementsBox, ui.outputBox,     ui.memoryBox};
  const struct {
    const char* name;
    QSize size;
  } sizes[] = {{"as opened", opened}, {"squeezed", QSize(300, 300)}, {"tall", QSize(800, 1500)}};
  // resize does not go below a widget's minimum size, so 300 x 300 asks for the smallest dialog
  // the layout permits rather than for that exact size.
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.name);
    dialog.resize(c.size);
    // New geometry reaches the nested layouts through events, so widths read before this could
    // still be those of the previous size.
    testsupport::settleEvents();
    int checked = 0;
    for (QWidget* w : ui.commonSettingsBox->findChildren<QWidget*>()) {
      const bool hasText = qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractButton*>(w) ||
                           (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->text().isEmpty());
      // Controls that are hidden in this state are not laid out, and their widths would say
      // nothing.
      if (!hasText || !w->isVisible()) continue;
      ++checked;
      // Labels and buttons both have a "text" property, so one read serves them. A combo box has
      // none and gives its current entry instead. The text serves just to name the control in a
      // failure.
      QString text = w->property("text").toString();
      if (auto* combo = qobject_cast<QComboBox*>(w)) text = combo->currentText();
      EXPECT_GE(w->width(), w->sizeHint().width()) << text.toStdString();
    }
    // Keeps the loop from passing because it found nothing, for example if the controls moved out
    // of this box or stayed invisible.
    EXPECT_GT(checked, 50);
    // The page holding the groups is not cut by the column either.
    const QWidget* content = ui.cameraBox->parentWidget();
    // Both right edges are mapped to the dialog's coordinates, because the two widgets have
    // different parents and their own x values cannot be compared.
    EXPECT_LE(content->mapTo(&dialog, QPoint(content->width(), 0)).x(),
              ui.commonSettingsBox->mapTo(&dialog, QPoint(ui.commonSettingsBox->width(), 0)).x());
    // Two columns of three groups: each group fills its column.
    const int right = content->width() - 1 - content->layout()->contentsMargins().right();
    for (int i = 0; i < groups.size(); ++i) {
      SCOPED_TRACE(groups[i]->title().toStdString());
      const QRect column = i < 3 ? groups[0]->geometry() : groups[3]->geometry();
      EXPECT_EQ(groups[i]->geometry().left(), column.left());
      // The left groups are measured against the first of them, the right ones against the inner
      // edge of the page, so unused space beside the right column fails.
      EXPECT_EQ(groups[i]->geometry().right(), i < 3 ? column.right() : right);
      if (i >= 3) EXPECT_GT(groups[i]->geometry().left(), groups[0]->geometry().right());
    }
  }
  // The application is shared by the tests of this process, and later dialogs should be built
  // without the sheet.
  qtApp.setStyleSheet(QString());
}

// Qt picks its platform when the QApplication is created, so a process on the offscreen platform
// cannot move to a real display. The drawing is therefore left to a second process, which runs the
// Draw test below on the Xvfb server and saves a picture that is read back here.
TEST(RenderSetupPicture, TheDialogWithItsQueuePanelIsDrawnOnARealDisplay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  // The screen size has to agree with the geometry the child gives the dialog and with the size
  // expected of the picture. The 24-bit depth keeps colours exact for the pixel count.
  testsupport::XvfbServer server(xvfb, folder.path(), {}, "1300x1500x24");
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "RenderSetupPictureChild.Draw", {{"SOLVANE_RENDER_SETUP_PICTURE", "1"}}, folder.path(), 120);
  // Starting and passing are checked apart, and the child's output is attached, since a failed
  // expectation in there would otherwise be invisible here.
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  const QImage image(QStringLiteral(SOLVANE_RENDER_SETUP_PICTURE));
  ASSERT_EQ(image.size(), QSize(1300, 1500));
  // The green total of the memory indicator is there.
  int green = 0;
  // Only exact matches of #589800 count, so the blended pixels at the rounded corners and around
  // the text are left out. More than 300 of them means that the label's background was painted,
  // which a blank window or an unstyled label would not give.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) green += image.pixelColor(x, y) == QColor(0x58, 0x98, 0x00);
  EXPECT_GT(green, 300);
}

TEST(RenderSetupPictureChild, Draw) {
  // The variable is a switch set by the test above. In an ordinary run of the suite this test
  // skips, so no window is drawn and no picture written.
  if (!std::getenv("SOLVANE_RENDER_SETUP_PICTURE")) GTEST_SKIP() << "run by RenderSetupPicture";
  QApplication& qtApp = testsupport::testApplication();
  qtApp.setPalette(toviraPalette());
  ASSERT_NO_FATAL_FAILURE(useStyleSheet(qtApp));
  FakeApplication app;
  AppProps appProps(nullptr);
  SceneProps sceneProps(nullptr);
  ToviraRenderStartDialog dialog(&app, &appProps, &sceneProps);
  const auto& ui = dialog.controls();
  fillAsPrepared(ui);
  // No output mode is chosen in a new dialog, so one is picked here to show the settings as they
  // look in use.
  ui.stillImageRadio->setChecked(true);
  ui.samplesSpin->setValue(400);
  ui.fpsSpin->setValue(24);
  dialog.setResolution(1920, 1080);
  dialog.syncResolutionPreset(QSize(1920, 1080));
  dialog.updateResolutionLimits();
  dialog.setOutputPath(QStringLiteral("/renders/render.png"));
  dialog.baseImageBytes = 30 * kMB;
  dialog.gpuMemoryBudget = 1000 * kMB;
  // 100 + 12 = 112 MB is well below the budget of 1000 MB, which gives the green total the parent
  // test looks for.
  dialog.showMemoryEstimate(100 * kMB, 12 * kMB, 0);
  // Without a frame the content covers the screen from corner to corner. The flags are set before
  // show, because changing them on a visible window hides it.
  dialog.setWindowFlags(Qt::FramelessWindowHint);
  dialog.setGeometry(0, 0, 1300, 1500);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 30000));
  // Exposed means that the window is on the screen, not that its last layout and painting are
  // done. Grabbing earlier could catch a half-drawn dialog.
  testsupport::settleEvents();
  // Window 0 stands for the whole screen, so this takes what the display really shows and not a
  // rendering made by the widget itself.
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  ASSERT_FALSE(screen.isNull());
  EXPECT_TRUE(screen.save(QStringLiteral(SOLVANE_RENDER_SETUP_PICTURE)));
}

}  // namespace

