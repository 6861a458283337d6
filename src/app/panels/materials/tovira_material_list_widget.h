#pragma once
// The material browser's thumbnail grid: cells sized from the view's width
// and the column count, every item showing the best thumbnail it holds, a
// context menu with the material commands, drags of a material onto the
// viewport (the drag carries only a marker; the material stays in
// draggedMaterial while it runs) and drops of asset-library materials.
// The delegate paints items the standard way and asks the panel for a
// thumbnail of exactly the painted size.
#include <QListWidget>
#include <QListWidgetItem>
#include <QSize>
#include <QStyledItemDelegate>
#include <QVector>

#include <cstdint>
#include <functional>
#include <vector>

#include "zvdx/accel/scene_material_word.h"

class QDrag;
class QMenu;
class ToviraMaterialListWidget;
class ToviraApp;
class ToviraMaterialBrowserWidget;

// An item of the list. It keeps its place in the listing being built, so
// that the list puts every item in place in one move, and which column
// counts it holds a thumbnail for, so that a relayout passes over items
// without any.
class ToviraMaterialListItem : public QListWidgetItem {
 public:
  static constexpr int kType = QListWidgetItem::UserType + 1;
  static constexpr int32_t kUnlisted = INT32_MAX;

  explicit ToviraMaterialListItem(const QString& text) : QListWidgetItem(text, nullptr, kType) {}

  bool operator<(const QListWidgetItem& other) const override;
  void setData(int role, const QVariant& value) override;

  // Its place in the listing that `list` is making; unlisted once the list
  // makes another listing it is not part of.
  int32_t listedRank() const;

  const ToviraMaterialListWidget* list = nullptr;
  uint32_t pass = 0;
  int32_t rank = kUnlisted;
  uint8_t thumbnailColumns = 0;  // bit k - 1: a pixmap for k columns
};

class ToviraMaterialListItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ToviraMaterialListItemDelegate(ToviraMaterialBrowserWidget* panel);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Written by the list's relayout; no request while a side is negative.
  QSize iconSize{-1, -1};
  int columnCount = 0;

 private:
  ToviraMaterialBrowserWidget* m_panel;
};

class ToviraMaterialListWidget : public QListWidget {
  Q_OBJECT

 public:
  // The text of a drag out of the list.
  static const char* const kDragText;

  ToviraMaterialListWidget(ToviraMaterialBrowserWidget* panel, ToviraApp* app, QWidget* parent = nullptr);

  // Cell and icon size from the last width and the column count, then every
  // item gets its best stored thumbnail: a current one before an outdated
  // one, the column count in force before the nearest others.
  void relayoutIcons();
  // Makes the list hold exactly `items`, in that order: the items that
  // leave are taken out (not deleted), those that come are added, the others
  // keep their place relative to each other, all in one reordering.
  void showItems(const std::vector<ToviraMaterialListItem*>& items);
  // c, c - 1, c + 1, c - 2, c + 2, ... within 1 to 4.
  static QVector<int> columnPreference(int columns);
  // The package identifier of an asset-library drag text: it starts with
  // {"id": and holds "quasel-asset"; the 36 characters past the quote that
  // opens the identifier. False for any other text.
  static bool quaselDragIdentifier(const QString& text, QString* identifier);

  ToviraMaterialListItemDelegate& delegate() { return m_delegate; }
  // The viewport's size from its last resize (a scroll area's resize events
  // are its viewport's); only its width is used.
  QSize lastSize() const { return m_lastSize; }
  // Raised by each listing showItems makes.
  uint32_t listingPass() const { return m_pass; }

  // Columns the grid is laid out for; the panel writes the column option here.
  int columnCount = 2;
  // The material being dragged out of the list; the viewport's drop target
  // reads it when the drag enters the viewport.
  int32_t draggedMaterial = zvdx::kInvalidMaterialIndex;

  // Tests: the context menu is handed to menuHook instead of running; the
  // action it answers is triggered. A drag is handed to dragHook instead of
  // running, with its supported and default action; its answer is the
  // drag's result.
  std::function<QAction*(QMenu&)> menuHook;
  std::function<Qt::DropAction(QDrag&, Qt::DropActions, Qt::DropAction)> dragHook;

  // The view starts it on a mouse drag; public so that a test can too.
  void startDrag(Qt::DropActions supportedActions) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  int32_t currentMaterial() const;

  ToviraMaterialBrowserWidget* m_panel;
  ToviraApp* m_app;
  ToviraMaterialListItemDelegate m_delegate;
  QSize m_lastSize{-1, -1};
  uint32_t m_pass = 0;  // of showItems, which ranks items for it
};
