// The main window's timeline area: the timeline editor over the
// application's root group, its side panel with the "Play" button, and the
// editor's settings from the animation controls.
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

void MainWindowBase::buildTimelineArea() {
  m_playButton = new QToolButton;
  m_playButton->setObjectName(QStringLiteral("playButton"));
  m_playButton->setText(tr("Play"));
  m_playButton->setToolTip(tr("Play"));
  m_playButton->setCheckable(true);
  connect(m_playButton, &QToolButton::toggled, this, &MainWindowBase::onToggleAnimation_internal);

  m_timelineArea = new QWidget(this);
  m_timelineArea->setObjectName(QStringLiteral("timelineArea"));
  m_animationEditorWidget = new ToviraAnimationEditor(m_app, m_app->animationRoot(), m_playButton);
  auto* row = new QHBoxLayout(m_timelineArea);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(m_animationEditorWidget->sidePanel());
  row->addWidget(m_animationEditorWidget, 1);
  // Its settings show nowhere in this plain layout; the project's editor
  // state reaches them all the same.
  auto* settings = new QWidget(m_timelineArea);
  settings->hide();
  AnimationEditorControls& e = m_animationEditor;
  auto* shotButtons = new QButtonGroup(settings);
  e.shotMode = new QRadioButton(QStringLiteral("Shots"), settings);
  e.sequenceMode = new QRadioButton(QStringLiteral("Sequence"), settings);
  shotButtons->addButton(e.shotMode);
  shotButtons->addButton(e.sequenceMode);
  e.sequenceMode->setChecked(true);
  e.timeDisplay = new QComboBox(settings);
  for (const char* display : {"Time", "Frames", "Combined"})
    e.timeDisplay->addItem(QString::fromLatin1(display), e.timeDisplay->count());
  e.snapFrames = new QSpinBox(settings);
  e.snapFrames->setRange(0, 100000);
  e.snapFrames->setSuffix(QStringLiteral(" fr"));
  e.autoTransition = new QCheckBox(QStringLiteral("Auto transition"), settings);
  connect(m_animationEditorWidget, &ToviraAnimationEditor::animationEdited, this,
          &MainWindowBase::animationEdited);
  connectAnimationEditorControls(m_animationEditor, m_animationEditorWidget);
  applyAnimationEditorSettings();
}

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
  ++playbackSyncs;
  m_playing = playing;
  playbackLockedActionEnabled = !playing;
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
