// The program's window once attached to the core: the light entries of the
// create-light button, the side-panel page change with pop-up camera
// settings, the denoiser button, the displacement rebuild's feedback, and
// the links of the render setup, video capture and devices dialogs in a
// started application. Boxes and dialogs go through the message layer.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <iterator>
#include <vector>

#include "app/dialogs/tovira_devices_dialog.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/dialogs/tovira_video_start_dialog.h"
#include "app/props/app_props.h"
#include "main_window_fixture.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// Records what the dialogs' links reach instead of pausing or capturing.
class RecordingWindow : public ToviraQMainWindow {
 public:
  using ToviraQMainWindow::ToviraQMainWindow;
  struct Pause {
    // The value as the window received it, noted before the base class acts on it.
    uint32_t flags;
    bool jobClearedBefore;  // the application had dropped its job by then
  };
  std::vector<Pause> pauses;
  std::vector<QString> recorded;
  // Null until the fixture's factory fills it in after construction. A pause arriving earlier, for
  // instance from the base constructor's callees, is therefore recorded with jobClearedBefore
  // false instead of reading through a null pointer.
  ToviraApp* application = nullptr;
  // Records first and then runs the real handler, so the window still reacts to the flags. The job
  // is looked at before the base call, which makes jobClearedBefore a statement about the caller's
  // order of steps and not about anything the handler does.
  void onPause_internal(uint32_t pauseFlags) override {
    pauses.push_back({pauseFlags, application && application->currentJob.firstFrame == 0});
    ToviraQMainWindow::onPause_internal(pauseFlags);
  }
  // Does not call the base class, so no capture begins. A request for a generated name is stored
  // as the marker "(generated)", which makes a comparison with a chosen path fail if the caller
  // passed the wrong flag.
  void onRecordVideo(const QString& fileName, bool generateName) override {
    recorded.push_back(generateName ? QStringLiteral("(generated)") : fileName);
  }
};

class CorePanelsApp : public ProgramWindowAppTest {
 protected:
  // The factory has to be in place before a test calls start(), because that is when the
  // application makes its window. The base SetUp runs first so that its own preparation cannot
  // replace the factory afterwards.
  void SetUp() override {
    ProgramWindowAppTest::SetUp();
    mainWindowFactory = [](ToviraApp* a, AppProps* appProps, SceneProps* sceneProps) -> MainWindowServices* {
      auto* w = new RecordingWindow(a, appProps, sceneProps);
      w->application = a;
      return w;
    };
  }
  // Usable once start() has succeeded. The cast relies on the window having come from the factory
  // set in SetUp; a plain ToviraQMainWindow would give a null pointer here.
  RecordingWindow& recording() const { return *dynamic_cast<RecordingWindow*>(app->mainWindow()); }
};

TEST_F(CorePanelsApp, TheCreateLightEntriesStartPlacingTheirLightTypes) {
  ASSERT_NO_FATAL_FAILURE(start());
  answerWith(QMessageBox::Cancel);
  // Index 3 follows the scatter, fur and multi matte buttons, which the next test reaches as 0 to
  // 2.
  QToolButton* create = window().sidePanels().createButtons[3];
  EXPECT_EQ(create->popupMode(), QToolButton::InstantPopup);
  struct Case {
    const char* text;
    int lightType;
    bool disc;
  };
  // Listed in menu order, since entries are matched by position. The type numbers do not follow
  // that order, and Rectangle and Disc share type 7, so the disc flag alone tells those two apart.
  const Case cases[] = {{"Point", 3, false},     {"Spot", 4, false},   {"Directional", 5, false},
                        {"Rectangle", 7, false}, {"Disc", 7, true},    {"Sphere", 8, false},
                        {"IES", 6, false}};
  const QList<QAction*> entries = create->actions();
  ASSERT_EQ(entries.size(), int(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    QAction* entry = entries[int(i)];
    EXPECT_EQ(entry->text(), QString::fromLatin1(c.text)) << "menu order";
    // QAction::toolTip() falls back to the action's text when none was set, so equality with the
    // text means the entry has no separate tip.
    EXPECT_TRUE(entry->toolTip().isEmpty() || entry->toolTip() == entry->text());
    EXPECT_FALSE(entry->icon().pixmap(16, 16).isNull()) << "the entry's icon is in the resources";
    // Both fields start from values the entry must change: no case uses type 0, and the flag is
    // the opposite of the expected one. For Disc it starts false and has to become true, so a
    // trigger that writes nothing is noticed.
    app->placeLightKind = 0;
    app->placeLightDisc = !c.disc;
    entry->trigger();
    EXPECT_EQ(app->placeLightKind, c.lightType);
    EXPECT_EQ(app->placeLightDisc, c.disc);
    EXPECT_EQ(app->appProps()->currentTool(), 7);
  }
}

TEST_F(CorePanelsApp, TheScatterFurAndMultimatteButtonsMakeTheirObjects) {
  ASSERT_NO_FATAL_FAILURE(start());
  zvdx::Scene& scene = *app->core()->scene;
  const struct {
    const char* toolTip;
    int kind;
  } cases[] = {{"Create new Morva Scatter object.", 2}, {"Create new Fur object.", 3},
               {"Create new Multi Matte object.", 4}};
  // The position in the table is also the button's index, so the two orders must be changed
  // together.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].toolTip);
    QToolButton* button = window().sidePanels().createButtons[i];
    EXPECT_EQ(button->toolTip(), QString::fromLatin1(cases[i].toolTip));
    // The count before the click doubles as the new object's index: with 5 records before, the new
    // one must make 6 and sit at index 5.
    const int records = scene.objects.recordCount();
    button->click();
    ASSERT_EQ(scene.objects.recordCount(), records + 1);
    EXPECT_EQ(scene.objects.getMovableObject(records)->kind, cases[i].kind);
  }
}

TEST_F(CorePanelsApp, LeavingTheCameraPageClosesItsPopUpSettingsOnlyWhilePopUpsAreOn) {
  ASSERT_NO_FATAL_FAILURE(start());
  SidePanelWidgets& p = window().sidePanels();
  const int camera = p.leftStack->indexOf(p.cameraTab);
  const int render = p.leftStack->indexOf(p.renderTab);
  ASSERT_GE(camera, 0);
  ASSERT_GE(render, 0);
  // The page to switch to, and whether the settings opened beforehand must still be open after the
  // switch.
  struct Case {
    const char* name;
    bool popUps;
    int to;
    bool open;
  };
  const Case cases[] = {
      {"pop-ups on, to another page", true, render, false},
      {"pop-ups off, to another page", false, render, true},
      {"pop-ups on, to the camera page", true, camera, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->appProps()->setAdvCamParamsDialogs(c.popUps);
    // Starts on the other page, because QStackedWidget signals a change only when the index really
    // differs. For the case that ends on the camera page, this means the settings are opened while
    // the render page is in front.
    p.leftStack->setCurrentIndex(c.to == camera ? render : camera);
    // Opened through their buttons; Sensor & Lens is disabled in field-of-view mode.
    std::vector<size_t> opened;
    // One index addresses the button, its pop-up and its in-page group, so the opened indices are
    // kept for the checks after the switch.
    for (size_t i = 0; i < p.advancedButtons.size(); ++i) {
      if (!p.advancedButtons[i]->isEnabled()) continue;
      p.advancedButtons[i]->click();
      opened.push_back(i);
    }
    // Without a minimum, a set of disabled buttons would leave the list empty and the checks below
    // would pass without testing anything.
    ASSERT_GE(opened.size(), 6u);
    p.leftStack->setCurrentIndex(c.to);
    for (size_t i : opened) {
      EXPECT_EQ(p.advancedButtons[i]->isChecked(), c.open) << i;
      // With pop-ups off the group lives in the page, and after the switch to the render page
      // isVisible() would be false even for an open group. isHidden() reports just the group's own
      // state, so it is the right question there; a pop-up can be asked directly.
      if (c.popUps)
        EXPECT_EQ(p.advancedPopups[i]->isVisible(), c.open) << i;
      else
        EXPECT_EQ(!p.advancedGroups[i]->isHidden(), c.open) << i;
    }
    // The buttons toggle, so a setting left open by one case would be closed by the click in the
    // next.
    window().closeAllAdvancedSettings();
  }
}

TEST_F(CorePanelsApp, TheDisplacementRebuildPaintsItsBusyTextOnceAndRestoresTheButton) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  QPushButton button(QStringLiteral("Regenerate displacement"));
  // The window borrows a button owned by this test's stack frame. The pointer is set back to null
  // further down, before the button goes out of scope.
  w.regenerateDisplacementButton = &button;
  // What the button shows while events are processed inside the handler.
  QStringList seen;
  // A zero timer fires when events are next processed, which here can only be inside
  // updateMeshesWithFeedback(). The two strings are taken at that moment, while the handler has
  // not yet returned.
  QTimer::singleShot(0, &button, [&] { seen << button.text() << button.styleSheet(); });
  w.updateMeshesWithFeedback();
  // An empty list would mean the handler never processed events, so the busy text could not have
  // been painted. The assertion also protects the indexing below.
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(seen[0], QStringLiteral("...updating meshes..."));
  EXPECT_EQ(seen[1], QStringLiteral("QPushButton { background-color: %1 }")
                         .arg(QApplication::palette().color(QPalette::Highlight).name()));
  EXPECT_EQ(button.text(), QStringLiteral("Regenerate displacement"));
  EXPECT_EQ(button.styleSheet(),
            QStringLiteral("QPushButton { background-color: transparent } QPushButton:hover { background-color: %1 }")
                .arg(QApplication::palette().color(QPalette::BrightText).name()));
  // Without the button the rebuild still runs.
  w.regenerateDisplacementButton = nullptr;
  w.updateMeshesWithFeedback();
}

TEST_F(CorePanelsApp, TheWindowObservesThePostProcessOptionsOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  zvdx::PostProcessOptionsImpl& post = *app->core()->postProcessOptions;
  int found = 0;
  // Counts matches instead of stopping at the first, so a window registered twice gives 2 and
  // fails. Comparing with PropertyObserver pointers converts &window() to that base before the
  // addresses are compared.
  for (zvdx::PropertyObserver* o : post.observers) found += o == &window() ? 1 : 0;
  EXPECT_EQ(found, 1);
  // A duration above zero counts as the denoiser being on; the action's check mark must agree with
  // it right after the start.
  const bool on = post.denoiser_duration->value.floatValue() > 0.0f;
  EXPECT_EQ(window().denoiserToggleAction()->isChecked(), on);
}

TEST_F(CorePanelsApp, ARenderSetupEstimateOfSizeZeroIsForTheInteractiveResolution) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraRenderStartDialog* dialog = window().renderStartDialog();
  ASSERT_NE(dialog, nullptr);
  // The dialog's base figures are cleared so that the labels can be compared with the bare
  // estimate from the core.
  dialog->baseImageBytes = dialog->baseDenoiserBytes = dialog->baseLightCacheBytes = 0;
  // Differs from every size asked for below on both axes, so a missing or wrong substitution
  // changes the expected request.
  app->renderResolution = QSize(3840, 2160);
  const auto& ui = dialog->controls();
  auto shown = [&] {
    return QStringList{ui.imageMemoryLabel->text(), ui.denoiserMemoryLabel->text(), ui.lightCacheMemoryLabel->text()};
  };
  // Decimal megabytes cut down by integer division: 2,999,999 bytes read "2 MB". The expected
  // strings have to round the same way as the labels.
  auto megabytes = [](uint64_t bytes) { return QStringLiteral("%1 MB").arg(int64_t(bytes) / 1000000); };
  struct Case {
    const char* name;
    int width, height;  // asked
    int expectedWidth, expectedHeight;
  };
  // Each axis is replaced on its own: a request of 0 by 1000 becomes 3840 by 1000, keeping the
  // given height instead of taking the whole interactive size.
  const Case cases[] = {
      {"both zero", 0, 0, 3840, 2160},
      {"width zero", 0, 1000, 3840, 1000},
      {"height zero", 2000, 0, 2000, 2160},
      {"both given", 1000, 500, 1000, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request the window is expected to build, with output and render size equal. Asking the
    // core directly gives reference figures without fixing byte counts in the test.
    zvdx::ResolutionRequest request;
    request.outputWidth = request.renderWidth = c.expectedWidth;
    request.outputHeight = request.renderHeight = c.expectedHeight;
    request.offline = 1;
    request.denoiserMode = app->effectiveDenoiser(true);
    const zvdx::MemoryEstimate e = app->core()->estimateMemoryUsage(request);
    // Below one megabyte the labels would read "0 MB" whatever the size, and the comparison would
    // prove nothing.
    ASSERT_GT(e.total + e.postProcess[1], 1000000u) << "large enough to tell sizes apart";
    emit dialog->requestMemoryRequirements(c.width, c.height, true, true, false, 0);
    // The pixel buffers hold the post-processing images; the denoiser's
    // own figure is the first of the post-processing's two.
    EXPECT_EQ(shown(), (QStringList{megabytes(e.total + e.postProcess[1]), megabytes(e.postProcess[0]),
                                    megabytes(e.lightCache)}));
  }
}

TEST_F(CorePanelsApp, CancellingTheRenderSetupDropsTheJobThenShowsThePauseWithoutItsOwnFlag) {
  ASSERT_NO_FATAL_FAILURE(start());
  RecordingWindow& w = recording();
  ToviraRenderStartDialog* dialog = w.renderStartDialog();
  ASSERT_NE(dialog, nullptr);
  struct Case {
    const char* name;
    uint32_t appFlags;
    uint32_t shown;
    bool runChecked;
  };
  // The dialog's own flag is 8. Cancelling removes it and passes on the rest: 8 | 1 is 9 and
  // leaves 1, while 2 has no such bit and stays 2. The run action is checked only when nothing
  // remains.
  const Case cases[] = {
      {"only the dialog paused", 8, 0, true},
      {"paused for another reason too", 8 | 1, 1, false},
      {"another reason without the dialog's flag", 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->pauseFlags = c.appFlags;
    // Nonzero, so the recorded jobClearedBefore can be true only if cancelling reset the job
    // before it announced the pause.
    app->currentJob.firstFrame = 5;
    w.pauses.clear();
    emit dialog->cancelled();
    // Exactly one call is expected; an extra pause with intermediate flags would also fail here.
    ASSERT_EQ(w.pauses.size(), 1u);
    EXPECT_EQ(w.pauses[0].flags, c.shown);
    EXPECT_TRUE(w.pauses[0].jobClearedBefore);
    EXPECT_EQ(w.runAction()->isChecked(), c.runChecked);
  }
}

TEST_F(CorePanelsApp, StartingACaptureAsksForTheVideoFileAndRecordsIntoIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  RecordingWindow& w = recording();
  struct Case {
    const char* name;
    QMessageBox::StandardButton answer;
    QString chosen;
    std::vector<QString> recorded;
  };
  // A suffix that was typed is kept, a name without one gets .mp4, the first filter's suffix, and
  // a cancelled dialog leads to no recording at all, hence the empty list.
  const Case cases[] = {
      {"a Matroska file", QMessageBox::Save, QStringLiteral("/clips/take.mkv"), {QStringLiteral("/clips/take.mkv")}},
      {"a name without suffix", QMessageBox::Save, QStringLiteral("/clips/take"), {QStringLiteral("/clips/take.mp4")}},
      {"cancelled", QMessageBox::Cancel, QString(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Recordings from the previous case would otherwise be counted, and the cancelled case needs
    // an empty list to compare with.
    w.recorded.clear();
    answerWith(c.answer, c.chosen);
    emit w.videoStartDialog()->startRecording();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].dialog, kDialogSaveFile);
    EXPECT_EQ(asked[0].title, QStringLiteral("Save Video"));
    EXPECT_EQ(asked[0].filter, QStringLiteral("MP4 (*.mp4);;Matroska (*.mkv)"));
    EXPECT_EQ(w.recorded, c.recorded);
  }
}

TEST_F(CorePanelsApp, TheDevicesDialogsSelectionReachesTheApplication) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The devices are given in descending order so that a receiver that sorted them would be caught;
  // the application has to keep the order of the selection.
  emit window().devicesDialog()->deviceSelectionChanged({1, 0});
  ASSERT_EQ(app->requestedDevices.count, 2);
  EXPECT_EQ(app->requestedDevices[0], 1);
  EXPECT_EQ(app->requestedDevices[1], 0);
}

}  // namespace
}  // namespace apptest
