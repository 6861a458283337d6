#pragma once
// The object tree of the side panel: Ctrl+A selects everything up to a fixed
// size (refused, with one warning, above it), Delete removes the selected
// objects through the main window (Shift: with their children), expanding
// one of the selected items expands them all and Shift opens a whole
// branch. Its delegate reports renames that were committed in column 0.
#include <QStyledItemDelegate>
#include <QTreeWidget>

class ToviraApp;
class MainWindowServices;
class ToviraQTreeWidget;

class ToviraQTreeWidgetEditingDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ToviraQTreeWidgetEditingDelegate(ToviraQTreeWidget* tree);

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

 signals:
  void nameEditingFinished(const QModelIndex& index) const;

 private:
  ToviraQTreeWidget* m_tree;
};

class ToviraQTreeWidget : public QTreeWidget {
  Q_OBJECT

 public:
  // Above this many items select-all is refused.
  static constexpr int kSelectAllLimit = 50000;

  // Installs the delegate and the joint expanding.
  ToviraQTreeWidget(ToviraApp* app, MainWindowServices* mainWindow, QWidget* parent = nullptr);

  // The descendants of item, not the item; appended depth first, each
  // before its own children, when a list is given.
  static int collectDescendants(QTreeWidgetItem* item, QList<QTreeWidgetItem*>* list);
  void setExpandedForItem(QTreeWidgetItem* item, bool expanded);
  // Every item, depth first, as ranges of consecutive siblings.
  QItemSelection selectionOfAllItems() const;

  // The protected look-ups between items and model indexes, for the window.
  QModelIndex indexOfItem(const QTreeWidgetItem* item) const { return indexFromItem(item); }
  QTreeWidgetItem* itemOfIndex(const QModelIndex& index) const { return itemFromIndex(index); }

  bool warned() const { return m_warned; }
  // Set while the delegate writes an edited name: item changes are not
  // visibility changes then.
  bool committing() const { return m_committing; }
  void setCommitting(bool on) { m_committing = on; }
  ToviraQTreeWidgetEditingDelegate* editingDelegate() const { return m_delegate; }

 signals:
  void itemRenamed(QTreeWidgetItem* item);

 public slots:
  void keyPressEvent(QKeyEvent* event) override;
  void onItemExpanded(QTreeWidgetItem* item);
  void onItemCollapsed(QTreeWidgetItem* item);

 private:
  bool m_warned = false;
  bool m_committing = false;
  ToviraApp* m_app;
  MainWindowServices* m_mainWindow;
  ToviraQTreeWidgetEditingDelegate* m_delegate;
};
