/*
 * Shows a scene state's name on a clickable label and, on a click, a menu of the model's states.
 * Picking a state applies it and then emits sceneStateChanged with its index, while picking "NONE"
 * only clears the choice and emits -1. The choice is kept as an index into the model's list, so a
 * remembered one is checked against the list's size before it is used.
 */
#include "app/panels/tovira_scene_states_chooser_widget.h"

#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>

#include "app/project/scene_states_manager.h"
#include "app/panels/panels_application.h"
#include "ui/widgets/tovira_clickable_label.h"

namespace {

bool validIndex(const SceneStatesManager* model, int index) {
  return model && index >= 0 && index < model->sceneStates.size();
}

}  // namespace

ToviraSceneStatesChooserWidget::ToviraSceneStatesChooserWidget(int sceneStateIndex, PanelsApplication* app,
                                                               QWidget* parent)
    : QWidget(parent), m_label(new ToviraClickableLabel), m_app(app) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setSizeConstraint(QLayout::SetMinimumSize);
  row->setContentsMargins(2, 2, 2, 2);
  row->addStretch();
  row->addWidget(m_label);
  m_label->setContentsMargins(0, 4, 0, 4);
  m_label->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 192)"));
  const SceneStatesManager* model = app ? app->sceneStates() : nullptr;
  if (validIndex(model, sceneStateIndex)) {
    m_label->setText(model->sceneStates[sceneStateIndex].name);
    m_chosen = sceneStateIndex;
  } else {
    m_label->setText(tr("NONE"));
  }
  connect(m_label, &ToviraClickableLabel::clicked, this, &ToviraSceneStatesChooserWidget::showMenu);
}

// Called only from showMenu once it has found a model, so m_app is not null here.
void ToviraSceneStatesChooserWidget::apply(int index) {
  SceneStatesManager* model = m_app->sceneStates();
  model->applySceneState(index);
  model->applyToEditor();
}

void ToviraSceneStatesChooserWidget::showMenu() {
  SceneStatesManager* model = m_app ? m_app->sceneStates() : nullptr;
  if (!model) return;
  // The menu opens on the scene this chooser stands for.
  if (validIndex(model, m_chosen) && m_chosen != model->indexOfSceneState(model->currentSceneState)) apply(m_chosen);
  auto* menu = new QMenu(m_label);
  QAction* none = menu->addAction(tr("NONE"));
  // Keeps the model index beside the action, since the menu leaves out kCurrent: with kCurrent,
  // "Day" and "Night" in the model, "Day" is the first state in the menu but has index 1.
  QList<QPair<QAction*, int>> states;
  for (int i = 0; i < model->sceneStates.size(); ++i) {
    const QString& name = model->sceneStates[i].name;
    if (name != SceneStatesManager::kCurrent) states.append({menu->addAction(name), i});
  }
  QAction* chosen = menuHook ? menuHook(*menu) : menu->exec(QCursor::pos());
  // The deletion waits for the event loop, so the actions compared below still exist.
  menu->deleteLater();
  if (!chosen) return;
  if (chosen == none) {
    m_label->setText(tr("NONE"));
    m_chosen = -1;
    emit sceneStateChanged(-1);
    return;
  }
  for (const auto& [action, index] : states) {
    // Matched by action and not by text, so two states of the same name stay distinct.
    if (action != chosen) continue;
    m_label->setText(QFontMetrics(m_label->font()).elidedText(action->text(), Qt::ElideMiddle, kElideWidth));
    m_chosen = index;
    apply(index);
    emit sceneStateChanged(index);
    return;
  }
}
