// The main window's side of new objects, renames and drops: tree items of
// the objects and the outliner lock of an object being picked; the
// transform panel's edits as undo steps.
#include <QBrush>
#include <QColor>
#include <QEvent>
#include <QPalette>
#include <QSignalBlocker>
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

// Qt shows the pointer of the nearest enabled widget under it, never a
// disabled one's own: this empty widget lies over the locked tree with the
// tree's pointer and takes its clicks, following its place and visibility.
class PointerShield : public QWidget {
 public:
  explicit PointerShield(QWidget* covered) : QWidget(covered->parentWidget()), m_covered(covered) {
    setObjectName(QStringLiteral("outlinerLockShield"));
    covered->installEventFilter(this);
  }
  void cover(bool on) {
    m_on = on;
    follow();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::CursorChange:
        follow();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void follow() {
    const bool shown = m_on && m_covered->isVisible() && m_covered->parentWidget() == parentWidget();
    if (shown) {
      setCursor(m_covered->cursor());
      setGeometry(m_covered->geometry());
      raise();
    }
    setVisible(shown);
  }
  QWidget* m_covered;
  bool m_on = false;
};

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

void MainWindowBase::setOutlinerLock(int objectId) {
  if (objectId == outlinerLockId) return;
  const int previous = outlinerLockId;
  outlinerLockId = objectId;
  ToviraQTreeWidget* tree = m_objectTree;
  if (!tree) return;
  // A disabled tree draws no current row: the locked one is tinted, so that
  // the user sees which object the pointer carries.
  const auto tint = [&](int id, bool on) {
    QTreeWidgetItem* item = m_treeItems.value(id, nullptr);
    if (!item) return;
    const QSignalBlocker quiet(tree);
    QColor colour = tree->palette().color(QPalette::Active, QPalette::Highlight);
    colour.setAlpha(110);
    for (int c = 0; c < tree->columnCount(); ++c)
      item->setData(c, Qt::BackgroundRole, on ? QVariant(QBrush(colour)) : QVariant());
  };
  if (previous >= 0) tint(previous, false);
  const bool locked = objectId >= 0;
  if (!locked) {
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setCursor(Qt::ArrowCursor);
    tree->setEnabled(true);
  } else {
    tree->setSelectionMode(QAbstractItemView::NoSelection);
    if (QTreeWidgetItem* item = m_treeItems.value(objectId, nullptr)) {
      tree->setCurrentItem(item);
      tree->scrollToItem(item);
      tint(objectId, true);
    }
    tree->setCursor(Qt::ForbiddenCursor);
    tree->setEnabled(false);
  }
  // Made on the first lock, beside the tree where its window laid it out.
  if (locked && !m_outlinerShield && tree->parentWidget()) m_outlinerShield = new PointerShield(tree);
  if (m_outlinerShield) static_cast<PointerShield*>(m_outlinerShield.data())->cover(locked);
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
