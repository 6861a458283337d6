// The timeline operations both windows share: the timeline editor's settings
// from the animation controls, the "Play" button following playback, Play at
// a timeline's end, the tracks shown or hidden.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>

#include "app/cameras/tovira_animation_editor.h"
#include "app/project/animation.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_base.h"
#include "app/shell/main_window_base_timeline.h"

void connectAnimationEditorControls(const MainWindowBase::AnimationEditorControls& e, ToviraAnimationEditor* editor) {
  QComboBox* display = e.timeDisplay;
  QObject::connect(e.shotMode, &QAbstractButton::toggled, editor, &ToviraAnimationEditor::setShotMode);
  QObject::connect(display, QOverload<int>::of(&QComboBox::currentIndexChanged), editor,
                   [editor, display](int index) { editor->setTimeDisplay(display->itemData(index).toInt()); });
  QObject::connect(e.snapFrames, QOverload<int>::of(&QSpinBox::valueChanged), editor,
                   &ToviraAnimationEditor::setSnapFrames);
  QObject::connect(e.autoTransition, &QCheckBox::toggled, editor, &ToviraAnimationEditor::setAutoTransition);
}

void MainWindowBase::applyAnimationEditorSettings() {
  if (!m_animationEditorWidget) return;
  const AnimationEditorControls& e = m_animationEditor;
  ToviraAnimationEditor& editor = *m_animationEditorWidget;
  if (editor.shotMode() != e.shotMode->isChecked()) editor.setShotMode(e.shotMode->isChecked());
  editor.setTimeDisplay(e.timeDisplay->currentData().toInt());
  editor.setSnapFrames(e.snapFrames->value());
  editor.setAutoTransition(e.autoTransition->isChecked());
}

void MainWindowBase::syncPlaybackControls(bool playing) {
  m_playing = playing;
  if (m_playButton && m_playButton->isChecked() != playing) {
    const QSignalBlocker block(m_playButton);
    m_playButton->setChecked(playing);
  }
}

void MainWindowBase::onToggleAnimation_internal(bool checked) {
  // Play at the end of a timeline that does not loop starts it over; the
  // end is compared exactly, as the playback leaves it there.
  Animation* timeline = m_app->animationRoot();
  if (checked && timeline && !timeline->loop() && timeline->time() == timeline->end() - timeline->offsetOut()) {
    timeline->setTime(timeline->start() + timeline->offsetIn(), false);
    if (m_animationEditorWidget) m_animationEditorWidget->update();
  }
  m_app->onToggleAnimation(checked);
}

void MainWindowBase::setTimelineExpanded(bool expanded) {
  if (m_animationEditorWidget) m_animationEditorWidget->setTracksVisible(expanded);
}

void MainWindowBase::onTimelineFpsChanged() {
  if (!m_animationEditorWidget) return;
  m_animationEditorWidget->onTimelineChange();
  m_animationEditorWidget->setSnapFrames(m_animationEditor.snapFrames->value());
}
