#pragma once
// "Viewport Video Capture": the confirmation before the viewport is
// recorded. It shows the capture size and how to stop, lets the user pick
// the frame rate and the microphone, and on "Start" stores both choices and
// asks its owner to record; it records nothing itself.
#include <QString>

#include "ui/widgets/tovira_dark_dialog.h"
#include "ui/widgets/tovira_spin_box.h"

class AppProps;
class QCheckBox;
class QLabel;
class QPushButton;

class ToviraVideoStartDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  ToviraVideoStartDialog(AppProps* props, QWidget* parent);

  // Fills the dialog for one showing: the viewport size, the stop key's
  // text, the stored choices, and the microphone box only when a capture
  // device opens.
  void prepare(bool microphoneAvailable, unsigned width, unsigned height, const QString& stopShortcut);

  AppProps* props;
  QLabel* resolutionLabel;
  ToviraSpinBoxT<int, QSpinBox>* frameRateBox;
  QCheckBox* microphoneBox;
  QLabel* descriptionLabel;
  QPushButton* startButton;
  QPushButton* cancelButton;

 signals:
  void startRecording();

 public slots:
  void onStart();
};
