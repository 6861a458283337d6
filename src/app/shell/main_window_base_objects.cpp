// The main window's side of new objects, renames and drops: tree items of
// the objects and the light-placement mode; the transform panel's edits as
// undo steps.
#include <QTreeWidget>

#include <algorithm>
#include <memory>

#include "app/project/object_edit_actions.h"
#include "app/project/sub_states_manager.h"
#include "app/props/app_props.h"
#include "app/shell/main_window_base.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "app/shell/viewport_widget.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

QString nameOf(zvdx::ToviraCore* core, zvdx::MovableUID id) {
  return core && core->scene ? QString::fromUtf8(core->scene->objects.getName(id).ptr()) : QString();
}

}  // namespace

void MainWindowBase::addObjectTreeItem(zvdx::MovableUID id) {
  if (m_treeItems.contains(id)) return updateObjectName(id);
  auto* item = new QTreeWidgetItem(QStringList(nameOf(m_core, id)));
  item->setData(0, Qt::UserRole, id);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  QTreeWidgetItem* parent = nullptr;
  if (m_core && m_core->scene) parent = m_treeItems.value(m_core->scene->objects.getParent(id), nullptr);
  if (parent)
    parent->addChild(item);
  else
    m_objectTree->addTopLevelItem(item);
  m_treeItems.insert(id, item);
}

void MainWindowBase::clearObjectTree() {
  const QSignalBlocker blocker(m_objectTree);
  m_objectTree->clear();
  m_treeItems.clear();
}

void MainWindowBase::removeObjectTreeItem(zvdx::MovableUID id) {
  QTreeWidgetItem* item = m_treeItems.take(id);
  if (!item) return;
  QList<QTreeWidgetItem*> below;
  ToviraQTreeWidget::collectDescendants(item, &below);
  for (QTreeWidgetItem* child : below) m_treeItems.remove(child->data(0, Qt::UserRole).toInt());
  delete item;
}

QTreeWidgetItem* MainWindowBase::objectTreeItem(zvdx::MovableUID id) const { return m_treeItems.value(id, nullptr); }

void MainWindowBase::updateObjectName(zvdx::MovableUID id) {
  if (QTreeWidgetItem* item = m_treeItems.value(id, nullptr)) {
    const QSignalBlocker blocker(m_objectTree);
    item->setText(0, nameOf(m_core, id));
  }
}

void MainWindowBase::setLightPlacementMode(zvdx::MovableUID id) {
  m_lightPlacementObject = id;
  if (id == -1) {
    m_objectTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_objectTree->setCursor(Qt::ArrowCursor);
    m_objectTree->setEnabled(true);
    return;
  }
  const QSignalBlocker blocker(m_objectTree);
  if (QTreeWidgetItem* item = m_treeItems.value(id, nullptr)) {
    m_objectTree->clearSelection();
    item->setSelected(true);
  }
  m_objectTree->setEnabled(false);
  m_objectTree->setCursor(Qt::ForbiddenCursor);
}

void MainWindowBase::snapshotTransformPanelEdit() {
  if (!m_app) return;
  ToviraApp& app = *m_app;
  std::copy(app.panelTranslate, app.panelTranslate + 3, app.panelStartTranslate);
  std::copy(app.panelRotate, app.panelRotate + 3, app.panelStartRotate);
  std::copy(app.panelScale, app.panelScale + 3, app.panelStartScale);
  std::copy(app.panelPivotOffset, app.panelPivotOffset + 3, app.panelStartPivotOffset);
}

void MainWindowBase::commitTransformPanelEdit(bool pivot) {
  if (!m_app) return;
  ToviraApp& app = *m_app;
  if (!pivot) {
    app.commitGizmoPanelMove();
    return;
  }
  const ZUtils::Vector change(app.panelPivotOffset[0] - app.panelStartPivotOffset[0],
                              app.panelPivotOffset[1] - app.panelStartPivotOffset[1],
                              app.panelPivotOffset[2] - app.panelStartPivotOffset[2]);
  // The pivots moved during the edit: the step records what its redo would
  // do without running it.
  auto step = std::make_unique<MovePivotsAction>(app.core(), app.subStatesManager(), app.sceneStates(), ObjectIds(),
                                                 change, app.appProps() && app.appProps()->useLocalSpace() ? 1 : 0,
                                                 &ToviraApp::markPivotsModified, &app);
  ObjectIds selected;
  if (zvdx::ToviraCore* core = app.core(); core && core->scene) core->scene->objects.selection.getIds(selected);
  if (SubStatesManager* subStates = app.subStatesManager()) subStates->setObjectsPivot(&selected, change);
  ToviraApp::markPivotsModified(&app, nullptr);
  app.pushUndoAction(std::move(step));
}
