/*
 * Shows the panel's materials as rows of thumbnails, with a context menu, drags of a material out
 * and drops of Quasel assets in. The panel hands showItems the rows to list; ranks written into
 * the items then drive one sort that brings them into order. A resize runs relayoutIcons, which
 * fits the icon side to the width and gives items the best pixmap they already hold. Painting then
 * asks the panel for thumbnails at that side and column count, which the layout leaves in the
 * delegate.
 */
#include "app/panels/materials/tovira_material_list_widget.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollBar>

#include <string>

#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/shell/tovira_app.h"

namespace {

constexpr int kMinColumns = 1;
// Tied to the item roles: with 5 columns the pixmap role would be 261 + 5 = 266, which is the
// material role. setData has its own limit of 4.
constexpr int kMaxColumns = 4;
// {"id":" comes before the identifier.
constexpr int kIdentifierStart = 7;
constexpr int kIdentifierLength = 36;

}  // namespace

// Names the kind of drag, not the material, which is in draggedMaterial while the drag runs. It
// lacks the start dragEnterEvent looks for, so this list refuses its own drags.
const char* const ToviraMaterialListWidget::kDragText = "assign-material-with-ptr";

// A rank counts while the item's pass equals the list's. Raising the list's pass thus unlists
// every item at once, and an item that never had a list is unlisted too.
int32_t ToviraMaterialListItem::listedRank() const {
  return list && pass == list->listingPass() ? rank : kUnlisted;
}

bool ToviraMaterialListItem::operator<(const QListWidgetItem& other) const {
  if (other.type() != kType) return QListWidgetItem::operator<(other);
  return listedRank() < static_cast<const ToviraMaterialListItem&>(other).listedRank();
}

// Keeps one bit per column count that has a pixmap, so relayoutIcons can skip items without any.
// Role 263 is 2 columns and sets bit 2; an invalid value or a null pixmap clears it. Other roles,
// such as the material's 266, leave the bits alone.
void ToviraMaterialListItem::setData(int role, const QVariant& value) {
  const int columns = role - ToviraMaterialBrowserWidget::kPixmapRole;
  if (columns >= 1 && columns <= 4) {
    const uint8_t bit = uint8_t(1u << (columns - 1));
    const bool held = value.isValid() && !value.value<QPixmap>().isNull();
    thumbnailColumns = held ? thumbnailColumns | bit : thumbnailColumns & uint8_t(~bit);
  }
  QListWidgetItem::setData(role, value);
}

ToviraMaterialListItemDelegate::ToviraMaterialListItemDelegate(ToviraMaterialBrowserWidget* panel)
    : m_panel(panel) {}

void ToviraMaterialListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
  // A negative side means the view has no room for icons, so nothing is queued.
  if (iconSize.width() >= 0 && iconSize.height() >= 0 && index.isValid() && m_panel)
    m_panel->requestThumbnail(index, iconSize, columnCount);
  QStyledItemDelegate::paint(painter, option, index);
}

ToviraMaterialListWidget::ToviraMaterialListWidget(ToviraMaterialBrowserWidget* panel, ToviraApp* app,
                                                   QWidget* parent)
    : QListWidget(parent), m_panel(panel), m_app(app), m_delegate(panel) {}

// Nearest column count first, and on a tie the smaller one, whose thumbnails are larger. For 2 the
// order is 2, 1, 3, 4: the steps to 0 and 5 are dropped.
QVector<int> ToviraMaterialListWidget::columnPreference(int columns) {
  QVector<int> order;
  const auto keep = [&](int c) {
    if (c >= kMinColumns && c <= kMaxColumns) order.append(c);
  };
  keep(columns);
  for (int d = 1; d <= kMaxColumns; ++d) {
    keep(columns - d);
    keep(columns + d);
  }
  return order;
}

// The items must be distinct, since the final trim compares the row count with their number. Rows
// taken out are not deleted; they stay with their owner.
void ToviraMaterialListWidget::showItems(const std::vector<ToviraMaterialListItem*>& items) {
  // Taking and adding rows one by one tells the view of each; a sort moves
  // every row that stays in one change of the layout. Items of an earlier
  // listing rank as unlisted, so nothing needs to be reset.
  const uint32_t pass = ++m_pass;
  for (size_t i = 0; i < items.size(); ++i) {
    ToviraMaterialListItem* coming = items[i];
    coming->list = this;
    coming->pass = pass;
    coming->rank = int32_t(i);
    if (coming->listWidget() != this) addItem(coming);
  }
  const auto rankOf = [this](int row) {
    const QListWidgetItem* it = item(row);
    return it->type() == ToviraMaterialListItem::kType
               ? static_cast<const ToviraMaterialListItem*>(it)->listedRank()
               : ToviraMaterialListItem::kUnlisted;
  };
  bool ordered = true;
  // Equal ranks count as ordered because all leaving rows share the unlisted rank.
  for (int row = 1; row < count() && ordered; ++row) ordered = rankOf(row - 1) <= rankOf(row);
  if (!ordered) sortItems(Qt::AscendingOrder);
  // The items that leave are last now.
  while (count() > int(items.size())) takeItem(count() - 1);
}

void ToviraMaterialListWidget::relayoutIcons() {
  const int w = m_lastSize.width();
  const int s = spacing();
  const int c = columnCount > 0 ? columnCount : 1;
  const int cell = (w - s) / c;
  // An exact division gives up one more pixel, so the columns stay narrower than the room. With 3
  // columns and no spacing, width 300 gives side 97 and cells of 99, 297 in all; width 301 gives
  // side 98 and cells of 100.
  const int exact = cell * c == w - s ? 1 : 0;
  const int d = cell - 2 - exact;
  // Queued requests carry the old side and column count; painting queues the visible items again.
  if (m_panel) m_panel->clearThumbnailRequests();

  const QVector<int> preference = columnPreference(c);
  const qint64 generation = m_panel ? m_panel->thumbnailGeneration() : 0;
  const QSize side(d, d);
  for (int row = 0; row < count(); ++row) {
    QListWidgetItem* it = item(row);
    if (it->type() == ToviraMaterialListItem::kType &&
        static_cast<ToviraMaterialListItem*>(it)->thumbnailColumns == 0)
      continue;
    bool found = false;
    // The first pass takes pixmaps of the current generation, the second any pixmap, so an
    // outdated thumbnail shows until a new one is made. With neither, the item's icon stays as it
    // was.
    for (int pass = 0; pass < 2 && !found; ++pass) {
      for (int k : preference) {
        if (pass == 0) {
          const QVariant stamp = it->data(ToviraMaterialBrowserWidget::kStampRole + k);
          if (!stamp.isValid() || stamp.toLongLong() < generation) continue;
        }
        QPixmap pixmap = it->data(ToviraMaterialBrowserWidget::kPixmapRole + k).value<QPixmap>();
        if (pixmap.isNull()) continue;
        if (pixmap.size() != side && d > 0)
          pixmap = pixmap.scaled(side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        QIcon icon(pixmap);
        // Without a pixmap of its own for the selected state, Qt would tint the thumbnail.
        icon.addPixmap(pixmap, QIcon::Selected, QIcon::Off);
        it->setIcon(icon);
        found = true;
        break;
      }
    }
  }

  // A view narrower than its spacing has no room for an icon.
  setIconSize(QSize(qMax(d, 0), qMax(d, 0)));
  // Stays unclamped, unlike the view's icon size, so that paint can recognise a negative side.
  m_delegate.iconSize = side;
  m_delegate.columnCount = c;
  setGridSize(QSize(qMax(d + 2, 0), fontMetrics().height() + 6 + qMax(d, 0)));
}

void ToviraMaterialListWidget::resizeEvent(QResizeEvent* event) {
  // relayoutIcons reads the stored size, so it must be set first.
  m_lastSize = event->size();
  relayoutIcons();
  QListWidget::resizeEvent(event);
}

int32_t ToviraMaterialListWidget::currentMaterial() const {
  return ToviraMaterialBrowserWidget::materialOfItem(currentItem());
}

void ToviraMaterialListWidget::contextMenuEvent(QContextMenuEvent* event) {
  auto* menu = new QMenu(m_panel);
  const bool itemSelected = !selectedItems().isEmpty();
  const bool objects = m_panel && m_panel->objectsSelected;
  // Each entry acts on the item current when it is chosen.
  const auto add = [&](const QString& text, bool enabled, auto run) {
    QAction* action = menu->addAction(text);
    action->setShortcut(QKeySequence());
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, run);
  };
  if (itemSelected) {
    add(tr("Select objects with this material"), true, [this] {
      const int32_t m = currentMaterial();
      if (m_app && m != zvdx::kInvalidMaterialIndex) m_app->onMaterialSelectBy(m);
    });
    add(tr("Assign this material to the selection"), objects, [this] {
      const int32_t m = currentMaterial();
      if (m_app && m != zvdx::kInvalidMaterialIndex) m_app->onMaterialAssignToSelection(m, false);
    });
    add(tr("Assign this material to the selection and its children"), objects, [this] {
      const int32_t m = currentMaterial();
      if (m_app && m != zvdx::kInvalidMaterialIndex) m_app->onMaterialAssignToSelection(m, true);
    });
    menu->addSeparator();
  }
  add(tr("Delete unused Quasel material assets"), true, [this] {
    if (m_app) m_app->onMaterialDeleteUnusedQuasel();
  });
  if (menuHook) {
    if (QAction* chosen = menuHook(*menu)) chosen->trigger();
  } else {
    menu->exec(event->globalPos());
  }
  menu->deleteLater();
  event->accept();
}

// Drags the first selected material. draggedMaterial is valid while exec blocks and is reset
// afterwards, so a drop target must read it during the drop.
void ToviraMaterialListWidget::startDrag(Qt::DropActions) {
  const QModelIndexList selected = selectedIndexes();
  if (selected.isEmpty()) return;
  draggedMaterial = ToviraMaterialBrowserWidget::materialOfItem(item(selected.first().row()));
  if (draggedMaterial == zvdx::kInvalidMaterialIndex) return;
  const ToviraMaterialBrowserWidget::MaterialInfo* info =
      m_panel ? m_panel->materialInfo(draggedMaterial) : nullptr;
  if (info && info->duplicateName) {
    // Its assignment could not be saved and loaded again.
    if (m_app) m_app->showDuplicateMaterialNameWarning();
    draggedMaterial = zvdx::kInvalidMaterialIndex;
    return;
  }
  auto* data = new QMimeData;
  data->setText(QString::fromLatin1(kDragText));
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  if (dragHook)
    dragHook(*drag, Qt::LinkAction, Qt::LinkAction);
  else
    drag->exec(Qt::LinkAction, Qt::LinkAction);
  delete drag;
  draggedMaterial = zvdx::kInvalidMaterialIndex;
}

// Cuts the identifier at a fixed position without parsing the text, so no space may stand between
// the colon and the opening quote. A shorter text yields a shorter identifier.
bool ToviraMaterialListWidget::quaselDragIdentifier(const QString& text, QString* identifier) {
  if (!text.startsWith(QLatin1String("{\"id\":")) || !text.contains(QLatin1String("quasel-asset")))
    return false;
  if (identifier) *identifier = text.mid(kIdentifierStart, kIdentifierLength);
  return true;
}

void ToviraMaterialListWidget::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  QString identifier;
  if (data && data->hasText() && quaselDragIdentifier(data->text(), &identifier) && m_app &&
      m_app->isQuaselItemAvailable(identifier)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

// dragEnterEvent has already judged the content; the base class would judge the position by its
// own drop rules.
void ToviraMaterialListWidget::dragMoveEvent(QDragMoveEvent* event) { event->accept(); }

// Hands over the whole dropped text, not just the identifier. The base class is not called, so the
// view inserts no row itself.
void ToviraMaterialListWidget::dropEvent(QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  const QByteArray text = data ? data->text().toUtf8() : QByteArray();
  if (m_app) m_app->importDroppedQuaselAsset(std::string(text.constData(), size_t(text.size())));
  event->accept();
  // The imported material is listed last.
  scrollToBottom();
}
