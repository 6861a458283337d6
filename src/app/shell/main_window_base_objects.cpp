// The main window's side of new objects, renames and drops: tree items of
// the objects and the light-placement mode.
#include <QTreeWidget>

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
