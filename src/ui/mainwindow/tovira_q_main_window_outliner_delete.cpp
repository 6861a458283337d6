// Deleting objects from the scene outliner, and emptying the outliner and
// the panels that show the scene's objects when the scene closes.
#include <QAction>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QSignalBlocker>

#include <vector>

#include "app/cameras/tovira_camera_groups_list.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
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

int outlinerItemId(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toInt(); }

}  // namespace

void ToviraQMainWindow::onObjectDelete_internal(const QList<int>& ids, bool withChildren, bool ask) {
  QList<QTreeWidgetItem*> items;
  for (int id : ids) {
    if (QTreeWidgetItem* item = m_treeItems.value(id, nullptr)) {
      items.append(item);
    } else if (m_app) {
      // An object without a row (hidden from the outliner, or listed
      // later) is the application's to delete all the same.
      m_app->onObjectsDelete(id, withChildren, ask);
      dropLightWidget(id);
    }
  }
  onObjectDelete_internal(items, withChildren, ask);
}

void ToviraQMainWindow::removeOutlinerItems(const ZUtils::Table<zvdx::MovableUID, 100>* ids) {
  if (!ids) return;
  QList<int> list;
  for (zvdx::MovableUID id : *ids) list.append(id);
  onObjectDelete_internal(list, false, false);
}

void ToviraQMainWindow::deleteSelectedObjects(bool withChildren) {
  onObjectDelete_internal(m_objectTree->selectedItems(), withChildren, true);
}

void ToviraQMainWindow::onObjectDelete_internal(const QList<QTreeWidgetItem*>& items, bool withChildren,
                                                bool ask) {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!m_app || !scene || items.isEmpty()) return;
  if (ask && toviraMessage(this, tr("Confirm delete"), tr("This action is irreversible (no undo). Continue?"),
                           QMessageBox::Yes | QMessageBox::No, kMessageQuestion) != QMessageBox::Yes)
    return;
  zvdx::Graph& graph = scene->graph;
  // The ids, read before anything goes: deleting one item with its
  // children deletes the items of any of them listed later.
  std::vector<int> ids;
  ids.reserve(size_t(items.size()));
  for (QTreeWidgetItem* item : items) ids.push_back(outlinerItemId(item));

  if (ask) {
    bool cloned = false;
    const auto hasClones = [&](zvdx::MovableUID id) {
      const zvdx::Graph::ConnectionList* clones = graph.connectionsTo({zvdx::Graph::kObjectNode, id, "clones"});
      cloned = clones && clones->count() > 0;
      return !cloned;
    };
    for (int id : ids) {
      // The application removes the subtree even without children asked for.
      m_app->visitSceneObjects([&](zvdx::MovableUID object) { return !cloned && hasClones(object); }, id, false);
      if (cloned) {
        toviraMessage(this, tr("Cannot complete delete operation"),
                      tr("Some of the selected objects have clones and cannot be deleted !\nPlease, delete their "
                         "clones first !"),
                      QMessageBox::Ok, kMessageInfo);
        return;
      }
    }
  }

  m_app->setPickList(nullptr);
  ToviraQTreeWidget* tree = m_objectTree;
  for (int id : ids) {
    QTreeWidgetItem* item = m_treeItems.value(id, nullptr);
    if (!item) continue;
    if (ask && graph.isConnected({zvdx::Graph::kObjectNode, id, nullptr},
                                 {zvdx::Graph::kTemporaryObjectsNode, 0, nullptr}))
      continue;
    m_app->onObjectsDelete(id, withChildren, ask);
    // The application's reactions may have changed the tree.
    item = m_treeItems.value(id, nullptr);
    if (!item) continue;
    // Rows leaving the selection as they go are no selection change of the user's.
    updatingSelection = true;
    const auto forgetWithDescendants = [&](QTreeWidgetItem* row) {
      QList<QTreeWidgetItem*> below;
      ToviraQTreeWidget::collectDescendants(row, &below);
      for (QTreeWidgetItem* d : below) forgetOutlinerObject(d);
      forgetOutlinerObject(row);
    };
    if (withChildren) {
      forgetWithDescendants(item);
    } else if (item->childCount() > 0) {
      // The application takes an object's scene children with it; rows of
      // objects it removed go too, so no row names an object that is gone.
      QList<QTreeWidgetItem*> children;
      for (QTreeWidgetItem* child : item->takeChildren()) {
        if (scene->objects.isLiveObject(zvdx::MovableUID(outlinerItemId(child)))) {
          children.push_back(child);
        } else {
          forgetWithDescendants(child);
          delete child;
        }
      }
      if (QTreeWidgetItem* parent = item->parent())
        parent->insertChildren(parent->indexOfChild(item), children);
      else
        tree->addTopLevelItems(children);
      forgetOutlinerObject(item);
    } else {
      forgetOutlinerObject(item);
    }
    delete item;
    updatingSelection = false;
  }
}

void ToviraQMainWindow::forgetOutlinerObject(QTreeWidgetItem* item) {
  const int id = outlinerItemId(item);
  dropLightWidget(id);
  if (zvdx::Property* enabled = zvdx::findEnabledParam(m_core, id))
    if (enabled->owner) enabled->owner->removeObserver(this);
  m_treeItems.remove(id);
}

void ToviraQMainWindow::clearSceneUi() {
  clearOutlinerRows();
  if (QWidget* panel = m_objectPanel) {
    panel->hide();
    panel->deleteLater();
    m_objectPanel = nullptr;
  }
  if (m_sidePanels) m_sidePanels->details->hide();
  if (m_app && m_app->pickList()) m_app->setPickList(nullptr);
  if (m_materialBrowser) m_materialBrowser->refreshList();
  clearLightWidgets();
  if (m_app) m_app->cameraPanel().clear();
  if (ToviraRenderStartDialog* dialog = renderStartDialog()) dialog->clearJobList();
  if (m_materialBrowser && m_materialBrowser->objectsSelected) {
    m_materialBrowser->objectsSelected = false;
    m_materialBrowser->updateButtons();
  }
  if (QAction* record = recordAction(); record && record->isChecked()) {
    record->setChecked(false);
    onRecord_internal(false);
  }
}
