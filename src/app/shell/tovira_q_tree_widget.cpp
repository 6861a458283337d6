/*
 * Adds bulk selection, joint expanding and rename reports to Qt's tree widget. A committed edit
 * passes through the delegate, which marks the tree as committing during the model write and then
 * signals; the tree turns the index into an item and emits itemRenamed. Select-all first counts
 * the items and then builds its selection straight from the model. Expand and collapse signals
 * come back into one shared method, which silences the tree while it changes further items.
 */
#include "app/shell/tovira_q_tree_widget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QSignalBlocker>

#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"

ToviraQTreeWidgetEditingDelegate::ToviraQTreeWidgetEditingDelegate(ToviraQTreeWidget* tree)
    : QStyledItemDelegate(tree), m_tree(tree) {}

void ToviraQTreeWidgetEditingDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                                    const QModelIndex& index) const {
  // The base call writes to the model, and the item-change signals fire inside it, so the flag
  // must enclose it. It is cleared before nameEditingFinished, whose listeners therefore see
  // committing() as false.
  m_tree->setCommitting(true);
  QStyledItemDelegate::setModelData(editor, model, index);
  m_tree->setCommitting(false);
  if (index.column() == 0) emit nameEditingFinished(index);
}

ToviraQTreeWidget::ToviraQTreeWidget(ToviraApp* app, MainWindowServices* mainWindow, QWidget* parent)
    : QTreeWidget(parent), m_app(app), m_mainWindow(mainWindow), m_delegate(new ToviraQTreeWidgetEditingDelegate(this)) {
  setItemDelegate(m_delegate);
  connect(this, &QTreeWidget::itemExpanded, this, &ToviraQTreeWidget::onItemExpanded);
  connect(this, &QTreeWidget::itemCollapsed, this, &ToviraQTreeWidget::onItemCollapsed);
  connect(m_delegate, &ToviraQTreeWidgetEditingDelegate::nameEditingFinished, this, [this](const QModelIndex& index) {
    // An index that maps to no item is dropped, so itemRenamed carries a non-null item.
    if (QTreeWidgetItem* item = itemFromIndex(index)) emit itemRenamed(item);
  });
}

// With a null list it only counts. For an item with children A (holding a1 and a2) and B it
// returns 4 and appends A, a1, a2, B.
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
  // Depth first, each item before its children, by model rows: the tree's
  // own item-to-index lookup searches the siblings, which on a long flat
  // list costs more than the selection itself.
  QItemSelection selection;
  const QAbstractItemModel* m = model();
  // first to last is the run still open, and lastParent the parent of its rows. Take top rows 0, 1
  // and 2, where row 1 has one child: the child closes the run 0-1, row 2 closes the child's run,
  // and the result is three ranges. They cover column 0 only.
  QModelIndex first, last, lastParent;
  // The lambda receives itself as an argument because it has no name by which to recurse.
  const auto visit = [&](const auto& self, const QModelIndex& parent) -> void {
    const int rows = m->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
      const QModelIndex index = m->index(row, 0, parent);
      // One range per run of consecutive siblings, not one per item.
      if (last.isValid() && parent == lastParent && row == last.row() + 1) {
        last = index;
      } else {
        if (first.isValid()) selection.append(QItemSelectionRange(first, last));
        first = last = index;
        lastParent = parent;
      }
      if (m->hasChildren(index)) self(self, index);
    }
  };
  visit(visit, QModelIndex());
  // The last run is closed by no following item, so it is added here; an empty tree has none.
  if (first.isValid()) selection.append(QItemSelectionRange(first, last));
  return selection;
}

void ToviraQTreeWidget::keyPressEvent(QKeyEvent* event) {
  // The modifiers must match exactly: Ctrl+Shift+A goes to the base class.
  if (event->key() == Qt::Key_A && event->modifiers() == Qt::ControlModifier) {
    event->accept();
    int count = topLevelItemCount();
    for (int i = 0; i < topLevelItemCount(); ++i) count += collectDescendants(topLevelItem(i), nullptr);
    // Exactly 50000 items are still selected. Above that, the first attempt warns and later ones
    // do nothing, since m_warned is not reset here.
    if (count > kSelectAllLimit) {
      if (!m_warned) {
        m_warned = true;
        toviraMessage(m_mainWindow ? m_mainWindow->asMainWindow() : nullptr, tr("Too many objects!"),
                      tr("There are a lot of objects in the scene! \nThe \"Select All\" function is turned off as "
                         "it would be too slow."),
                      QMessageBox::Ok, QMessageBox::Warning);
      }
      return;
    }
    // Select adds to the current selection without clearing it.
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

// The item that raised the signal has already changed; this carries its state to others. If it is
// selected, the other selected items with children follow. With Shift, its own descendants follow
// too, on collapsing as well as expanding, but not those of the other selected items.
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
