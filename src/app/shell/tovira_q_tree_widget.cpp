#include "app/shell/tovira_q_tree_widget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalBlocker>

#include "app/shell/tovira_message.h"
#include "app/shell/tovira_q_main_window.h"

ToviraQTreeWidgetEditingDelegate::ToviraQTreeWidgetEditingDelegate(ToviraQTreeWidget* tree)
    : QStyledItemDelegate(tree), m_tree(tree) {}

void ToviraQTreeWidgetEditingDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                                    const QModelIndex& index) const {
  m_tree->setCommitting(true);
  QStyledItemDelegate::setModelData(editor, model, index);
  m_tree->setCommitting(false);
  if (index.column() == 0) emit nameEditingFinished(index);
}

ToviraQTreeWidget::ToviraQTreeWidget(ToviraApp* app, ToviraQMainWindow* mainWindow, QWidget* parent)
    : QTreeWidget(parent), m_app(app), m_mainWindow(mainWindow), m_delegate(new ToviraQTreeWidgetEditingDelegate(this)) {
  setItemDelegate(m_delegate);
  connect(this, &QTreeWidget::itemExpanded, this, &ToviraQTreeWidget::onItemExpanded);
  connect(this, &QTreeWidget::itemCollapsed, this, &ToviraQTreeWidget::onItemCollapsed);
  connect(m_delegate, &ToviraQTreeWidgetEditingDelegate::nameEditingFinished, this, [this](const QModelIndex& index) {
    if (QTreeWidgetItem* item = itemFromIndex(index)) emit itemRenamed(item);
  });
}

int ToviraQTreeWidget::collectDescendants(QTreeWidgetItem* item, QList<QTreeWidgetItem*>* list) {
  int n = 0;
  for (int i = 0; i < item->childCount(); ++i) {
    QTreeWidgetItem* child = item->child(i);
    if (list) list->append(child);
    n += 1 + collectDescendants(child, list);
  }
  return n;
}

QItemSelection ToviraQTreeWidget::selectionOfAllItems() const {
  QList<QTreeWidgetItem*> items;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = topLevelItem(i);
    items.append(top);
    collectDescendants(top, &items);
  }
  QItemSelection selection;
  if (items.isEmpty()) return selection;
  // One range per run of consecutive siblings, not one per item.
  QModelIndex first = indexFromItem(items.first());
  QModelIndex last = first;
  for (int i = 1; i < items.size(); ++i) {
    const QModelIndex index = indexFromItem(items[i]);
    if (index.parent() == last.parent() && index.row() == last.row() + 1) {
      last = index;
      continue;
    }
    selection.append(QItemSelectionRange(first, last));
    first = last = index;
  }
  selection.append(QItemSelectionRange(first, last));
  return selection;
}

void ToviraQTreeWidget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_A && event->modifiers() == Qt::ControlModifier) {
    event->accept();
    int count = topLevelItemCount();
    for (int i = 0; i < topLevelItemCount(); ++i) count += collectDescendants(topLevelItem(i), nullptr);
    if (count > kSelectAllLimit) {
      if (!m_warned) {
        m_warned = true;
        toviraMessage(m_mainWindow, tr("Too many objects!"),
                      tr("There are a lot of objects in the scene! \nThe \"Select All\" function is turned off as "
                         "it would be too slow."),
                      QMessageBox::Ok, QMessageBox::Warning);
      }
      return;
    }
    selectionModel()->select(selectionOfAllItems(), QItemSelectionModel::Select);
    return;
  }
  if (event->key() == Qt::Key_Delete) {
    event->accept();
    if (m_mainWindow) m_mainWindow->deleteSelectedObjects(event->modifiers() == Qt::ShiftModifier);
    return;
  }
  QTreeView::keyPressEvent(event);
}

void ToviraQTreeWidget::onItemExpanded(QTreeWidgetItem* item) { setExpandedForItem(item, true); }

void ToviraQTreeWidget::onItemCollapsed(QTreeWidgetItem* item) { setExpandedForItem(item, false); }

void ToviraQTreeWidget::setExpandedForItem(QTreeWidgetItem* item, bool expanded) {
  // What is expanded here must not call back into these slots.
  const QSignalBlocker block(this);
  const QList<QTreeWidgetItem*> selected = selectedItems();
  if (!selected.isEmpty() && selected.contains(item)) {
    for (QTreeWidgetItem* s : selected)
      if (s->childCount() > 0) s->setExpanded(expanded);
  }
  if (QApplication::keyboardModifiers() == Qt::ShiftModifier) {
    QList<QTreeWidgetItem*> branch;
    collectDescendants(item, &branch);
    for (QTreeWidgetItem* d : branch)
      if (d->childCount() > 0) d->setExpanded(expanded);
  }
}
