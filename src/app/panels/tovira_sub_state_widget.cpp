/*
 * Edits the sub-states of one kind through an editable combo box, three buttons and a status line
 * under a collapsible header. It changes no scene data: its slots read the box and emit signals
 * which the owner turns into model changes. The create, update and change slots show their status
 * page after emitting, since a listener may refill this widget and reset the status meanwhile.
 * Whoever fills the box from outside must block its signals, or the index changes count as the
 * user's choice.
 */
#include "app/panels/tovira_sub_state_widget.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include "app/project/scene_states_manager.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/widget_icons.h"

// An exact, case-sensitive match. The scene-states page and its list use the same test for
// renaming, hovering and new names.
bool isProtectedStateName(const QString& name) {
  return name == SceneStatesManager::kOriginalScene || name == SceneStatesManager::kSavedScene;
}

ToviraSubStateWidget::ToviraSubStateWidget(const QString& kindWord)
    : m_kindWord(kindWord),
      m_combo(new QComboBox),
      m_createButton(new QToolButton),
      m_updateButton(new QToolButton),
      m_deleteButton(new ToviraDeleteToolButton),
      m_createAction(new QAction(QIcon(QStringLiteral(":/res/icons/create_icon.svg")), tr("Create"), this)),
      m_updateAction(new QAction(QIcon(QStringLiteral(":/res/icons/update_icon.svg")), tr("Update"), this)),
      m_status(new ToviraStateStatusWidget),
      m_statusTimer(new QTimer(this)) {
  registerWidgetIcons();
  m_statusTimer->setSingleShot(true);

  auto* grid = new QGridLayout(this);
  grid->setSpacing(0);
  grid->setContentsMargins(0, 0, 0, 0);
  m_header = addRolloutGroup(m_content, tr("Scene sub-state"), true);
  auto* contentGrid = qobject_cast<QGridLayout*>(m_content->layout());
  m_combo->setEditable(true);
  // Typed text means a rename here, so Enter must not add it to the box as a new entry.
  m_combo->setInsertPolicy(QComboBox::NoInsert);
  m_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  contentGrid->addWidget(m_combo, 0, 0);
  auto* buttons = new QWidget;
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (QToolButton* b : {m_createButton, m_updateButton, static_cast<QToolButton*>(m_deleteButton)}) {
    b->setStyleSheet(QStringLiteral("padding: 0"));
    row->addWidget(b);
  }
  m_createButton->setDefaultAction(m_createAction);
  m_updateButton->setDefaultAction(m_updateAction);
  contentGrid->addWidget(buttons, 0, 1);
  m_status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  contentGrid->addWidget(m_status, 1, 0, 1, 2);
  // rowCount() is at least 1 even for an empty grid, so the item count decides. In an empty grid
  // the header goes to row 0 and the content to row 1.
  const int next = grid->count() == 0 ? 0 : grid->rowCount();
  grid->addWidget(m_header, next, 0);
  grid->addWidget(m_content, next + 1, 0);
  // Has to follow setDefaultAction(), which copies the action's enabled state to the button.
  m_updateButton->setEnabled(false);
  m_deleteButton->setEnabled(false);
  m_status->setCurrentIndex(0);
  // The header's check mark and the content's visibility must start out equal, as each later click
  // passes the new check state on to setVisible().
  m_header->setChecked(true);
  m_content->setVisible(true);

  connect(m_statusTimer, &QTimer::timeout, this, [this] { m_status->setCurrentIndex(0); });
  connect(m_header, &QToolButton::clicked, m_content, &QWidget::setVisible);
  connect(m_combo->lineEdit(), &QLineEdit::editingFinished, this, &ToviraSubStateWidget::onEditingFinished);
  connect(m_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &ToviraSubStateWidget::onChangeSubstate);
  connect(m_createAction, &QAction::triggered, this, &ToviraSubStateWidget::onCreateSubState);
  connect(m_updateAction, &QAction::triggered, this, &ToviraSubStateWidget::onUpdateSubState);
  connect(m_deleteButton, &ToviraDeleteToolButton::deleteTriggered, this, &ToviraSubStateWidget::onDeleteSubState);
}

void ToviraSubStateWidget::clear() {
  const QSignalBlocker blocker(m_combo);
  m_combo->clear();
  setControlsEnabled(false);
}

void ToviraSubStateWidget::setControlsEnabled(bool enable) {
  // editingAllowed overrules the caller, so the controls stay off while it is false.
  enable = enable && editingAllowed;
  // Acting only on a real change also keeps the connection below single; a second one on the same
  // line edit would emit subStateRenamed twice for one edit.
  if (m_combo->isEditable() != enable) {
    m_combo->setEditable(enable);
    // Each editable turn gives the box a new line edit.
    if (enable) {
      m_combo->lineEdit()->setStyleSheet(QStringLiteral(
          "background: qlineargradient(x1:0, y1 : 0, x2 : 1, y2 : 0, stop : 0 transparent,\tstop : 1 #505050); "
          "border: none;"));
      connect(m_combo->lineEdit(), &QLineEdit::editingFinished, this, &ToviraSubStateWidget::onEditingFinished);
    }
  }
  m_updateButton->setEnabled(enable);
  m_updateButton->setToolTip(enable ? tr("Update") : tr("ORIGINAL SCENE sub state can't be Updated"));
  m_deleteButton->setEnabled(enable);
  m_deleteButton->setToolTip(enable ? tr("Delete") : tr("ORIGINAL SCENE sub state can't be Deleted"));
}

void ToviraSubStateWidget::showStatus(int page) {
  m_status->setCurrentIndex(page);
  // Starting a running timer restarts it, so the newest status gets its full time.
  m_statusTimer->start(kStatusTime);
}

void ToviraSubStateWidget::onCreateSubState() {
  // Done before the signal, so that a listener refilling this widget has the last word on the
  // controls.
  setControlsEnabled(true);
  emit subStateCreated();
  showStatus(2);
}

void ToviraSubStateWidget::onUpdateSubState() {
  const QString name = m_combo->currentText();
  if (!isProtectedStateName(name)) emit subStateUpdated(name);
  showStatus(1);
}

void ToviraSubStateWidget::onDeleteSubState() {
  const QString name = m_combo->currentText();
  if (isProtectedStateName(name)) return;
  // Nothing is left to edit once the last one goes.
  if (m_combo->count() == 1) setControlsEnabled(false);
  emit subStateDeleted(name);
}

void ToviraSubStateWidget::onEditingFinished() {
  // The box has no line edit while it is not editable.
  if (QLineEdit* edit = m_combo->lineEdit()) emit subStateRenamed(edit->text());
}

void ToviraSubStateWidget::onChangeSubstate(int) {
  // Read first, because the next call can replace or remove the box's line edit.
  const QString name = m_combo->currentText();
  setControlsEnabled(!isProtectedStateName(name));
  emit subStateChanged(name);
  showStatus(3);
}
