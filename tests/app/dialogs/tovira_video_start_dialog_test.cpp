// The video capture dialog against real application properties: what
// prepare shows, the microphone box without a device, Cancel and Start, and
// the frame rate kept in range.
#include "app/dialogs/tovira_video_start_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "app/props/app_props.h"
#include "support/qt_test_application.h"

namespace {

// The members are built in the order they are declared: the application first, because a widget
// needs one, then the properties, then the dialog that points at them. Destruction runs the other
// way, so the dialog goes before its properties.
class VideoStartDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::testApplication(); }
  // The application before any widget of the fixture.
  QApplication& qt = testsupport::testApplication();
  AppProps props{nullptr};
  ToviraVideoStartDialog dialog{&props, nullptr};
};

TEST_F(VideoStartDialogTest, PrepareShowsTheSizeAndTheStopKeyAndTheStoredChoices) {
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Viewport Video Capture"));
  // 25 lies inside the box's range of 1 to 120, so prepare has to show it unchanged.
  props.setCaptureVideoFramerate(25);
  props.setCaptureAudio(true);
  dialog.prepare(true, 1920, 1080, QStringLiteral("Ctrl+F9"));
  EXPECT_EQ(dialog.resolutionLabel->text(), QStringLiteral("Capture resolution is 1920x1080"));
  EXPECT_EQ(dialog.descriptionLabel->text(),
            QStringLiteral("You can stop recording from the Tools menu or by pressing Ctrl+F9"));
  EXPECT_EQ(dialog.frameRateBox->value(), 25);
  EXPECT_TRUE(dialog.microphoneBox->isEnabled());
  EXPECT_TRUE(dialog.microphoneBox->isChecked());
  EXPECT_EQ(dialog.frameRateBox->minimum(), 1);
  EXPECT_EQ(dialog.frameRateBox->maximum(), 120);
  EXPECT_TRUE(dialog.startButton->isDefault());
}

TEST_F(VideoStartDialogTest, WithoutAMicrophoneTheBoxIsOffAndStartStoresNoSound) {
  // Sound is stored as on first, so the false read after Start can only come from the unchecked
  // box being written back.
  props.setCaptureAudio(true);
  dialog.prepare(false, 640, 480, QStringLiteral("F9"));
  EXPECT_FALSE(dialog.microphoneBox->isEnabled());
  EXPECT_FALSE(dialog.microphoneBox->isChecked());
  QSignalSpy started(&dialog, &ToviraVideoStartDialog::startRecording);
  dialog.startButton->click();
  EXPECT_FALSE(props.captureAudio());
  EXPECT_EQ(started.count(), 1);
  // A device again: the box follows the stored choice, now off.
  dialog.prepare(true, 640, 480, QStringLiteral("F9"));
  EXPECT_TRUE(dialog.microphoneBox->isEnabled());
  EXPECT_FALSE(dialog.microphoneBox->isChecked());
}

TEST_F(VideoStartDialogTest, CancelStoresNothingAndTheEditLastsUntilTheNextPrepare) {
  props.setCaptureVideoFramerate(30);
  dialog.prepare(true, 640, 480, QString());
  dialog.show();
  dialog.frameRateBox->setValue(60);
  QSignalSpy started(&dialog, &ToviraVideoStartDialog::startRecording);
  // The spies are set up after the box was edited to 60, so they count only what Cancel causes.
  QSignalSpy rate(&props, &AppProps::captureVideoFramerateChanged);
  dialog.cancelButton->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(props.captureVideoFramerate(), 30);
  EXPECT_EQ(started.count(), 0);
  EXPECT_EQ(rate.count(), 0);
  EXPECT_EQ(dialog.frameRateBox->value(), 60) << "kept until prepared again";
  // Cancel left 30 in the properties, and prepare reads them again, so the abandoned 60 is
  // replaced.
  dialog.prepare(true, 640, 480, QString());
  EXPECT_EQ(dialog.frameRateBox->value(), 30);
}

TEST_F(VideoStartDialogTest, AStoredRateAboveTheRangeIsStoredClampedAndEqualValuesSignalNothing) {
  // The box stops at 120, so it shows 120 for a stored 200, and Start writes the box's value back.
  props.setCaptureVideoFramerate(200);
  dialog.prepare(true, 640, 480, QString());
  EXPECT_EQ(dialog.frameRateBox->value(), 120);
  dialog.startButton->click();
  EXPECT_EQ(props.captureVideoFramerate(), 120);

  // The stored rate is now 120 and the box shows the same, so the second Start writes equal
  // values. The spies begin after the first Start, which keeps the change from 200 to 120 out of
  // their counts.
  dialog.prepare(true, 640, 480, QString());
  dialog.show();
  QSignalSpy rate(&props, &AppProps::captureVideoFramerateChanged);
  QSignalSpy audio(&props, &AppProps::captureAudioChanged);
  QSignalSpy started(&dialog, &ToviraVideoStartDialog::startRecording);
  dialog.startButton->click();
  EXPECT_EQ(rate.count(), 0);
  EXPECT_EQ(audio.count(), 0);
  EXPECT_EQ(started.count(), 1);
  EXPECT_FALSE(dialog.isVisible()) << "Start hides the dialog";
}

}  // namespace
