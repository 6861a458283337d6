// The scene outliner: the loaded scene's objects as a tree with eye check
// boxes, the selection mirrored both ways with the viewport, the current
// row's panel in the "Details" box, renames, picking into object lists and
// the context menu.
#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>
#include <vector>

#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_owner.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

using OutlinerIds = ZUtils::Table<zvdx::MovableUID, 100>;

// A count of exactly 100000 is still filled without a status message; only larger ones are
// announced.
constexpr int kLargeFill = 100000;
const QColor kLightRowColor(230, 200, 0, 255);

// Lists the connections into one object's "children" slot. The caller resolves the slot's name
// once and passes it in; only the node id is swapped here, so the caller's reference keeps the
// last id asked for. Callers must expect null as well as a list.
const zvdx::Graph::ConnectionList* childrenOf(zvdx::Graph& graph, zvdx::Graph::SlotRef& children,
                                             zvdx::MovableUID id) {
  children.nodeId = id;
  return graph.connectionsTo(children);
}

// Tree order of two rows: by row under a common parent, else the same
// question one level up on the sides that have a parent.
struct OutlinerEntry {
  QTreeWidgetItem* item;
  // Index and parent are taken once per row, before sorting, so that comparisons need no further
  // look-up in the tree.
  QModelIndex index;
  QModelIndex parent;
};

bool outlinerOrderLess(const OutlinerEntry& a, const OutlinerEntry& b) {
  if (a.parent == b.parent) return a.index.row() < b.index.row();
  // Example: child 3 of top row 0 against child 0 of top row 1. The parents differ, so x and y
  // become the two top rows; these share the invalid parent, and 0 < 1 puts the first entry ahead.
  QModelIndex x = a.parent.isValid() ? a.parent : a.index;
  QModelIndex y = b.parent.isValid() ? b.parent : b.index;
  // Each turn that does not return has two different parents, so at least one is valid and that
  // side climbs a level. The loop therefore ends at the latest when both sides are top-level rows.
  for (;;) {
    const QModelIndex px = x.parent(), py = y.parent();
    if (px == py) return x.row() < y.row();
    if (px.isValid()) x = px;
    if (py.isValid()) y = py;
  }
}

}  // namespace

void ToviraQMainWindow::connectOutliner() {
  ToviraQTreeWidget* tree = m_objectTree;
  // The base's simple handlers of renames, the current row and the
  // material browser's flag give way to the ones below.
  disconnect(tree, nullptr, this, nullptr);
  // The disconnect above covers signals sent by the tree itself, not those of its selection model,
  // which is a separate sender. The unique flag keeps a repeated call from connecting the model's
  // two handlers twice.
  const auto unique = Qt::UniqueConnection;
  connect(tree, &QTreeView::expanded, this, &ToviraQMainWindow::onObjectExpanded_internal, unique);
  connect(tree, &QTreeView::collapsed, this, &ToviraQMainWindow::onObjectExpanded_internal, unique);
  connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &ToviraQMainWindow::onObjectSelectionChanged_internal, unique);
  connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &ToviraQMainWindow::onObjectCurrentChanged_internal, unique);
  // Qt emits itemChanged for changes made by code as well as by the user, which is why the methods
  // that write to rows here block the tree's signals first.
  connect(tree, &QTreeWidget::itemChanged, this, &ToviraQMainWindow::onObjectItemChange_internal, unique);
  connect(tree, &QTreeWidget::itemClicked, this, &ToviraQMainWindow::onObjectTreeItemClicked, unique);
  connect(tree, &QTreeWidget::itemEntered, this, &ToviraQMainWindow::onObjectTreeItemEntered, unique);
  connect(tree, &ToviraQTreeWidget::itemRenamed, this, &ToviraQMainWindow::onObjectTreeItemRenamed, unique);
  connect(tree, &QWidget::customContextMenuRequested, this, &ToviraQMainWindow::onObjectTreeCustomMenu, unique);
}

// --- Filling ---

QTreeWidgetItem* ToviraQMainWindow::createObjectItem(zvdx::Scene* scene, zvdx::MovableUID id) {
  // The rows are built detached from the tree, so filling them in emits no itemChanged and the
  // caller inserts the finished subtree in one step. Null means there is nothing to insert.
  if (!scene) return nullptr;
  zvdx::TransformTree& objects = scene->objects;
  zvdx::Graph& graph = scene->graph;
  const auto makeItem = [&](zvdx::MovableUID object) -> QTreeWidgetItem* {
    // A hidden object gets no row, and since the loop below then pushes no frame for it, its
    // descendants get none either.
    if (object == zvdx::kInvalidMovableUID || objects.isHiddenFromOutliner(object)) return nullptr;
    bool visible;
    if (zvdx::Property* enabled = zvdx::findEnabledParam(m_core, object)) {
      // The window watches the property's owner for as long as the row exists;
      // forgetOutlinerObject removes the observer again when the row is deleted.
      if (enabled->owner) enabled->owner->addObserver(this);
      visible = enabled->value.boolValue();
    } else {
      visible = scene->isObjectVisible(object);
    }
    const QString name = QString::fromUtf8(objects.getName(object).ptr());
    auto* item = new QTreeWidgetItem;
    item->setCheckState(0, visible ? Qt::Checked : Qt::Unchecked);
    item->setText(0, name);
    item->setToolTip(0, name);
    // This id is what the handlers read back from a row to tell which object it stands for.
    item->setData(0, Qt::UserRole, int(object));
    // Rows are not editable by default. Objects connected to the new-objects node get the flag,
    // and the context menu offers "Rename" by the same flag.
    if (graph.isConnected({zvdx::Graph::kObjectNode, object, nullptr}, {zvdx::Graph::kNewObjectsNode, 0, nullptr}))
      item->setFlags(item->flags() | Qt::ItemIsEditable);
    const zvdx::MovableObject* movable = objects.getMovableObject(object);
    if (movable && movable->kind == zvdx::kObjectLight) item->setForeground(0, QBrush(kLightRowColor));
    // The map leads from an id back to its row and holds plain pointers, so an entry must go
    // whenever its row is deleted.
    m_treeItems.insert(object, item);
    return item;
  };

  QTreeWidgetItem* root = makeItem(id);
  if (!root) return nullptr;
  // Scene files are outside input: the hierarchy's depth must not reach
  // the call stack. Children are added in creation order.
  struct Frame {
    QTreeWidgetItem* item;
    // The connection to visit next, null once this row's children are used up.
    const zvdx::Graph::Connection* next;
  };
  std::vector<Frame> stack;
  // One name look-up for the whole subtree.
  zvdx::Graph::SlotRef children = graph.resolveSlot({zvdx::Graph::kObjectNode, id, "children"});
  const auto firstChild = [&](zvdx::MovableUID object) -> const zvdx::Graph::Connection* {
    const zvdx::Graph::ConnectionList* list = childrenOf(graph, children, object);
    return list ? list->head() : nullptr;
  };
  // Depth-first walk: for a root with children A and B, where A has a child A1, the rows are made
  // in the order root, A, A1, B.
  stack.push_back({root, firstChild(id)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const zvdx::Graph::Connection* c = top.next;
    if (!c) {
      stack.pop_back();
      continue;
    }
    // Advance before descending. The push_back below may reallocate the vector and leave top
    // dangling, and on return to this frame the walk must go on with the next sibling.
    top.next = c->next(zvdx::Graph::kByTargetSlot);
    if (c->sourceType() != zvdx::Graph::kObjectNode) continue;
    const zvdx::MovableUID child = c->sourceId();
    QTreeWidgetItem* childItem = makeItem(child);
    if (!childItem) continue;
    QTreeWidgetItem* parent = top.item;
    parent->addChild(childItem);
    stack.push_back({childItem, firstChild(child)});
  }
  return root;
}

void ToviraQMainWindow::fillObjectTree(zvdx::Scene* scene, zvdx::MovableUID id, int objectCount) {
  if (!scene) return;
  // The count only steers the message and the reserve below; it does not limit how many rows are
  // made.
  const bool large = objectCount > kLargeFill;
  if (large) {
    showStatusMessage(tr("Processing object list..."), 10000);
    // No handler may run inside the fill.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  ToviraQTreeWidget* tree = m_objectTree;
  // The invalid id stands for the whole scene: its "children" connections are the top-level
  // objects, each of which brings its own subtree.
  if (id == zvdx::kInvalidMovableUID) {
    QList<QTreeWidgetItem*> top;
    m_treeItems.reserve(m_treeItems.size() + objectCount);
    zvdx::Graph::SlotRef children = scene->graph.resolveSlot({zvdx::Graph::kObjectNode, id, "children"});
    if (const zvdx::Graph::ConnectionList* list = childrenOf(scene->graph, children, id)) {
      top.reserve(list->count());
      for (const zvdx::Graph::Connection* c = list->head(); c; c = c->next(zvdx::Graph::kByTargetSlot))
        if (c->sourceType() == zvdx::Graph::kObjectNode)
          if (QTreeWidgetItem* item = createObjectItem(scene, c->sourceId())) top.append(item);
    }
    // Added in one call, so the view handles one insertion and not one for each top-level object.
    tree->addTopLevelItems(top);
  } else if (QTreeWidgetItem* item = createObjectItem(scene, id)) {
    zvdx::TransformTree& objects = scene->objects;
    // In detached mode the parent is ignored and the row goes to the top level. The same happens
    // below when the parent has no row of its own, for example because it is hidden from the
    // outliner.
    const zvdx::MovableUID parentId =
        objects.isDetachedMode() ? zvdx::kInvalidMovableUID : objects.getParent(id);
    if (QTreeWidgetItem* parent = parentId >= 0 ? m_treeItems.value(parentId, nullptr) : nullptr)
      parent->addChild(item);
    else
      tree->addTopLevelItem(item);
  }
  // The multi-mattes group is shown only while it has child rows. This is checked after each fill,
  // so adding its first child brings it back.
  if (QTreeWidgetItem* group = m_treeItems.value(scene->multiMattesNode, nullptr)) {
    const bool hide = group->childCount() == 0;
    if (group->isHidden() != hide) group->setHidden(hide);
  }
  if (large) showStatusMessage(QString(), 10000);
}

void ToviraQMainWindow::clearOutlinerRows() {
  {
    // Clearing would otherwise report selection and current-row changes to the handlers, which
    // would pass them to the application as if the user had made them.
    const QSignalBlocker blockTree(m_objectTree);
    const QSignalBlocker blockSelection(m_objectTree->selectionModel());
    m_objectTree->clear();
  }
  // The rows are deleted by now, so the pointers in the map must go with them.
  m_treeItems.clear();
}

void ToviraQMainWindow::fillObjectTree(zvdx::MovableUID id, int objectCount) {
  // A whole scene listed again without the scene's end before it: its
  // earlier rows would stay beside the new ones.
  if (id == zvdx::kInvalidMovableUID && m_objectTree->topLevelItemCount() > 0) clearOutlinerRows();
  fillObjectTree(m_core ? m_core->scene : nullptr, id, objectCount);
}

void ToviraQMainWindow::addObjectToTree(zvdx::MovableUID id) {
  fillObjectTree(m_core ? m_core->scene : nullptr, id, 1);
}

void ToviraQMainWindow::expandAncestors(QTreeWidgetItem* item) {
  // The item itself is not expanded, only the rows above it. A null item does nothing.
  for (QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent())
    if (!p->isExpanded()) p->setExpanded(true);
}

// --- Selection, both ways ---

void ToviraQMainWindow::updateSelectedObjects(const OutlinerIds& removedSelection, const OutlinerIds& addedSelection,
                                              const OutlinerIds& removedLights, const OutlinerIds& addedLights) {
  // Done before the guard, so the light panels also follow a selection that was started in the
  // tree.
  highlightLightPanels(lightWidgets, m_lightListScroll, removedLights, addedLights);
  // The flag is set while the tree's own change is being passed to the application; the tree
  // already shows it.
  if (updatingSelection) return;
  ToviraQTreeWidget* tree = m_objectTree;
  QItemSelectionModel* model = tree->selectionModel();
  // Keeps expandAncestors from resizing the column for every row it opens. The selection model is
  // a separate object and still emits, so the Details box follows the new current row.
  const QSignalBlocker block(tree);
  std::vector<OutlinerEntry> entries;
  // Removals come first, so an id found in both tables ends up selected.
  for (int pass = 0; pass < 2; ++pass) {
    const OutlinerIds& ids = pass == 0 ? removedSelection : addedSelection;
    const bool select = pass == 1;
    if (ids.count == 0) continue;
    entries.clear();
    entries.reserve(size_t(ids.count));
    for (zvdx::MovableUID id : ids) {
      QTreeWidgetItem* item = m_treeItems.value(id, nullptr);
      if (!item) continue;
      const QModelIndex index = tree->indexOfItem(item);
      entries.push_back({item, index, index.parent()});
    }
    if (entries.empty()) continue;
    std::sort(entries.begin(), entries.end(), outlinerOrderLess);
    // One range per run of consecutive siblings.
    QItemSelection ranges;
    size_t first = 0;
    // The extra turn at i == size closes the last run. Example: rows 2, 3, 4 and 7 under one
    // parent give the ranges 2 to 4 and 7 to 7.
    for (size_t i = 1; i <= entries.size(); ++i) {
      if (i < entries.size() && entries[i].parent == entries[i - 1].parent &&
          entries[i].index.row() == entries[i - 1].index.row() + 1)
        continue;
      ranges.append(QItemSelectionRange(entries[first].index, entries[i - 1].index));
      // Rows of a run share their parent, so opening the ancestors of the first one reveals them
      // all.
      if (select) expandAncestors(entries[first].item);
      first = i;
    }
    // The flag stops onObjectSelectionChanged_internal from sending this change back to the
    // application it came from.
    updatingSelection = true;
    model->select(ranges, select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
    updatingSelection = false;
    if (select) {
      tree->scrollToItem(entries.front().item, QAbstractItemView::EnsureVisible);
      // NoUpdate moves the current row without touching the selection just made.
      model->setCurrentIndex(entries.front().index, QItemSelectionModel::NoUpdate);
    }
  }
  onSelectionAvailable(model->hasSelection());
}

void ToviraQMainWindow::onObjectSelectionChanged_internal(const QItemSelection& selected,
                                                          const QItemSelection& deselected) {
  if (!updatingSelection && m_app) {
    OutlinerIds selectedIds, deselectedIds;
    for (const QModelIndex& index : selected.indexes()) selectedIds.append(index.data(Qt::UserRole).toInt());
    for (const QModelIndex& index : deselected.indexes()) deselectedIds.append(index.data(Qt::UserRole).toInt());
    // The application may answer by calling updateSelectedObjects; with the flag set, that call
    // leaves the tree alone.
    updatingSelection = true;
    m_app->onObjectsSelectionChanged(selectedIds, deselectedIds);
    updatingSelection = false;
  }
  onSelectionAvailable(m_objectTree->selectionModel()->hasSelection());
}

void ToviraQMainWindow::onSelectionAvailable(bool selectionAvailable) {
  if (QToolButton* ungroup = ungroupLightsButton()) ungroup->setEnabled(selectionAvailable);
  // The buttons are updated only when the state really changes, as this runs on every selection
  // change.
  if (m_materialBrowser && m_materialBrowser->objectsSelected != selectionAvailable) {
    m_materialBrowser->objectsSelected = selectionAvailable;
    m_materialBrowser->updateButtons();
  }
}

// --- The current row's panel ---

void ToviraQMainWindow::onObjectCurrentChanged_internal(const QModelIndex& current, const QModelIndex&) {
  QGroupBox* details = m_sidePanels ? m_sidePanels->details : nullptr;
  // While an object list is picking, a click on a row chooses an object for that list and must not
  // swap the panel.
  if (!details || (m_app && m_app->pickList())) return;
  QTreeWidgetItem* item = current.isValid() ? m_objectTree->itemOfIndex(current) : nullptr;
  // The old panel goes either way; without a row the box stays as it is.
  MainWindowBase::onObjectCurrentChanged_internal(item);
  // Read after the base call, since that call replaces the panel: a row without a panel hides the
  // box.
  if (item) details->setVisible(!m_objectPanel.isNull());
}

// --- Visibility and names ---

void ToviraQMainWindow::onObjectItemChange_internal(QTreeWidgetItem* item, int column) {
  ToviraQTreeWidget* tree = m_objectTree;
  // Changes that arrive while the tree is committing, and partially checked states, are not
  // treated as visibility toggles.
  if (!item || tree->committing() || item->checkState(column) == Qt::PartiallyChecked) return;
  const Qt::CheckState state = item->checkState(column);
  OutlinerIds ids;
  // A click on a selected row's check box applies to the whole selection; on an unselected row it
  // applies to that row alone. The blocker keeps each setCheckState from entering this handler
  // again.
  if (item->isSelected()) {
    const QSignalBlocker block(tree);
    for (QTreeWidgetItem* s : tree->selectedItems()) {
      s->setCheckState(column, state);
      ids.append(s->data(0, Qt::UserRole).toInt());
    }
  } else {
    ids.append(item->data(0, Qt::UserRole).toInt());
  }
  if (!m_app) return;
  // Reused here as a guard for visibility: updateObjectVisibility returns early while it is set,
  // so the application's echo does not write to the rows again.
  updatingSelection = true;
  m_app->onObjectsToggleVisibility(&ids, state == Qt::Checked);
  updatingSelection = false;
}

void ToviraQMainWindow::updateObjectVisibility(zvdx::MovableUID uid, bool visible) {
  if (updatingSelection) return;
  QTreeWidgetItem* item = m_treeItems.value(uid, nullptr);
  if (!item) return;
  // Without the blocker, this change would come back through itemChanged as a toggle by the user.
  const QSignalBlocker block(m_objectTree);
  item->setCheckState(0, visible ? Qt::Checked : Qt::Unchecked);
}

void ToviraQMainWindow::updateObjectName(zvdx::MovableUID uid) {
  QTreeWidgetItem* item = m_treeItems.value(uid, nullptr);
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!item || !scene) return;
  const QString name = QString::fromUtf8(scene->objects.getName(uid).ptr());
  const QSignalBlocker block(m_objectTree);
  item->setText(0, name);
  item->setToolTip(0, name);
}

void ToviraQMainWindow::onObjectTreeItemRenamed(QTreeWidgetItem* item) {
  if (!item || !m_app) return;
  const int id = item->data(0, Qt::UserRole).toInt();
  if (id >= 0) m_app->onObjectRename(id, item->text(0));
}

// --- Picking into an object list ---

void ToviraQMainWindow::onObjectTreeItemClicked(QTreeWidgetItem* item, int) {
  ToviraObjectListWidget* list = m_app ? m_app->pickList() : nullptr;
  if (!item || !list) return;
  // The list is also told whether Ctrl is held at the time of the click.
  list->pickObject(item->data(0, Qt::UserRole).toInt(),
                   QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
}

void ToviraQMainWindow::onObjectTreeItemEntered(QTreeWidgetItem* item, int) {
  ToviraObjectListWidget* list = m_app ? m_app->pickList() : nullptr;
  if (!item || !list) return;
  const bool canAdd = list->hoverObject(item->data(0, Qt::UserRole).toInt());
  m_objectTree->setCursor(canAdd ? Qt::CrossCursor : Qt::ForbiddenCursor);
}

// --- Column width and the context menu ---

void ToviraQMainWindow::onObjectExpanded_internal(const QModelIndex&) { m_objectTree->resizeColumnToContents(0); }

void ToviraQMainWindow::onObjectTreeCustomMenu(const QPoint& pos) {
  ToviraQTreeWidget* tree = m_objectTree;
  // Null when the click is below the last row; the menu then offers only the entries for the
  // selection.
  QTreeWidgetItem* under = tree->itemAt(pos);
  const QList<QTreeWidgetItem*> selected = tree->selectedItems();
  QMenu menu(tree);
  const auto addDelete = [&](const QString& text, const QList<QTreeWidgetItem*>& items, bool withChildren) {
    QAction* entry = menu.addAction(text);
    entry->setToolTip(tr("This action cannot be undone!"));
    entry->setEnabled(!items.isEmpty());
    // The handler keeps its own copy of the row list and always asks for confirmation. It runs
    // inside exec below, while the rows gathered above still exist.
    connect(entry, &QAction::triggered, this,
            [this, items, withChildren] { onObjectDelete_internal(items, withChildren, true); });
  };
  // QMenu does not show its actions' tool tips unless this is set.
  menu.setToolTipsVisible(true);
  if (under) {
    addDelete(tr("Delete THIS object only"), {under}, false);
    addDelete(tr("Delete THIS object and its CHILDREN"), {under}, true);
  }
  addDelete(tr("Delete SELECTED objects"), selected, false);
  addDelete(tr("Delete SELECTED objects and their CHILDREN"), selected, true);
  if (under && under->flags().testFlag(Qt::ItemIsEditable)) {
    menu.addSeparator();
    connect(menu.addAction(tr("Rename")), &QAction::triggered, this, [tree, under] { tree->editItem(under, 0); });
  }
  // The position is relative to the viewport, not to the tree widget with its frame and header, so
  // the viewport has to map it.
  menu.exec(tree->viewport()->mapToGlobal(pos));
}
