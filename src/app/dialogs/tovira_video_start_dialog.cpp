/*
 * Asks for the frame rate and the microphone before a viewport capture. The owner calls prepare
 * before showing the dialog, which copies the stored settings into the controls; Start writes them
 * back, hides the dialog and emits startRecording. Cancel only hides it, so edits are dropped when
 * prepare next reads the settings.
 */
#include "app/dialogs/tovira_video_start_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpacerItem>

#include "app/props/app_props.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/tovira_rollouts.h"

// The dialog keeps the properties pointer without owning it, and prepare and onStart use it
// unchecked, so it must be valid and outlive the dialog.
ToviraVideoStartDialog::ToviraVideoStartDialog(AppProps* props, QWidget* parent)
    : ToviraDarkDialog(parent), props(props) {
  setWindowTitle(tr("Viewport Video Capture"));
  auto* group = new QGroupBox(tr("Capture settings"), this);
  resolutionLabel = new QLabel(group);
  frameRateBox = new ToviraSpinBoxT<int, QSpinBox>(group);
  frameRateBox->setMinimumWidth(60);
  // A stored rate outside 1 to 120 is clamped by the box, and Start then saves the clamped value.
  frameRateBox->setRange(1, 120);
  frameRateBox->setSingleStep(1);
  microphoneBox = new QCheckBox(tr("Capture Microphone"), group);
  descriptionLabel = new QLabel(this);
  descriptionLabel->setObjectName(QStringLiteral("descriptionText"));
  descriptionLabel->setWordWrap(true);
  startButton = new QPushButton(tr("Start"), this);
  startButton->setObjectName(QStringLiteral("primaryButton"));
  startButton->setDefault(true);
  cancelButton = new QPushButton(tr("Cancel"), this);
  cancelButton->setObjectName(QStringLiteral("secondaryButton"));

  auto* groupLayout = new ToviraGroupBoxLayout(group);
  groupLayout->setContentsMargins(10, 35, 10, 10);
  groupLayout->addWidget(resolutionLabel, 0, 0, 1, 2);
  groupLayout->addWidget(new QLabel(tr("Frame Rate"), group), 2, 0);
  groupLayout->addWidget(frameRateBox, 2, 1);
  groupLayout->addWidget(microphoneBox, 4, 0, 1, 2);

  auto* layout = new QGridLayout(this);
  layout->setSpacing(10);
  // Two empty items that expand equally make the columns share the width, so both buttons get the
  // same room.
  layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Ignored), 0, 0);
  layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Ignored), 0, 1);
  layout->addWidget(descriptionLabel, 1, 0, 1, 2);
  layout->addWidget(group, 2, 0, 1, 2);
  layout->addWidget(startButton, 3, 0);
  layout->addWidget(cancelButton, 3, 1);

  connect(startButton, &QPushButton::clicked, this, &ToviraVideoStartDialog::onStart);
  connect(cancelButton, &QPushButton::clicked, this, &QWidget::hide);
  // winId() creates the native window if there is none yet, so the title bar can be darkened
  // before the first showing.
  setDarkTitleBar(uintptr_t(winId()));
}

void ToviraVideoStartDialog::prepare(bool microphoneAvailable, unsigned width, unsigned height,
                                     const QString& stopShortcut) {
  resolutionLabel->setText(tr("Capture resolution is ") + QStringLiteral("%1x%2").arg(width).arg(height));
  descriptionLabel->setText(tr("You can stop recording from the Tools menu or by pressing ") + stopShortcut);
  if (frameRateBox->value() != props->captureVideoFramerate()) {
    // Loading a stored value is not an edit by the user, so listeners are not told.
    const QSignalBlocker block(frameRateBox);
    frameRateBox->setValue(props->captureVideoFramerate());
  }
  if (microphoneBox->isChecked() != props->captureAudio()) {
    const QSignalBlocker block(microphoneBox);
    microphoneBox->setChecked(props->captureAudio());
  }
  // Without a device a stored wish for sound shows unchecked, and "Start"
  // writes it back as off.
  microphoneBox->setEnabled(microphoneAvailable);
  if (!microphoneAvailable) microphoneBox->setChecked(false);
}

void ToviraVideoStartDialog::onStart() {
  // The settings are stored before the signal because a directly connected receiver runs inside
  // the emit and can read them there. The dialog is hidden by then as well.
  props->setCaptureVideoFramerate(frameRateBox->value());
  props->setCaptureAudio(microphoneBox->isChecked());
  hide();
  emit startRecording();
}
