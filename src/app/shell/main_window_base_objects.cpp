// The main window's side of new objects, renames and drops: tree items of
// the objects and the outliner lock of an object being picked.
#include <QEvent>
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

void MainWindowBase::fillObjectTree(zvdx::MovableUID id, int objectCount) {
  if (id == zvdx::kInvalidMovableUID) clearObjectTree();
  if (m_app)
    m_app->visitSceneObjects(
        [this](zvdx::MovableUID object) {
          addObjectTreeItem(object);
          return true;
        },
        id, true);
  objectTreeCount = objectCount;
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
  outlinerLockId = objectId;
  ToviraQTreeWidget* tree = m_objectTree;
  if (!tree) return;
  const bool locked = objectId >= 0;
  if (!locked) {
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setCursor(Qt::ArrowCursor);
    tree->setEnabled(true);
  } else {
    tree->setSelectionMode(QAbstractItemView::NoSelection);
    if (QTreeWidgetItem* item = m_treeItems.value(objectId, nullptr)) tree->setCurrentItem(item);
    tree->setCursor(Qt::ForbiddenCursor);
    tree->setEnabled(false);
  }
  // Made on the first lock, beside the tree where its window laid it out.
  if (locked && !m_outlinerShield && tree->parentWidget()) m_outlinerShield = new PointerShield(tree);
  if (m_outlinerShield) static_cast<PointerShield*>(m_outlinerShield.data())->cover(locked);
}
