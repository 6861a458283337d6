// The main window's side of the object panels: the panel of the tree's
// current object, made by the object's type, and the tab kept across a
// change of the current object.
#include <QBoxLayout>
#include <QTabWidget>
#include <QTreeWidgetItem>

#include <utility>

#include "app/panels/objects/tovira_tabbed_interface.h"
#include "app/shell/main_window_base.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

QTabWidget* tabsOf(QWidget* panel) {
  auto* tabbed = dynamic_cast<ToviraTabbedInterface*>(panel);
  return tabbed ? tabbed->tabWidget() : nullptr;
}

}  // namespace

void MainWindowBase::setObjectPanelFactory(int objectType, ObjectPanelFactory factory) {
  if (factory)
    m_objectPanelFactories.insert(objectType, std::move(factory));
  else
    m_objectPanelFactories.remove(objectType);
}

void MainWindowBase::onObjectCurrentChanged_internal(QTreeWidgetItem* current) {
  QString tabText;
  if (QWidget* old = m_objectPanel) {
    if (QTabWidget* tabs = tabsOf(old); tabs && tabs->currentIndex() >= 0)
      tabText = tabs->tabText(tabs->currentIndex());
    // The old panel may be the sender of what led here.
    old->hide();
    old->deleteLater();
    m_objectPanel = nullptr;
  }
  if (!current || !m_core || !m_core->scene) return;
  const zvdx::MovableUID id = current->data(0, Qt::UserRole).toInt();
  zvdx::MovableObject* object = m_core->scene->objects.getMovableObject(id);
  if (!object) return;
  auto factory = m_objectPanelFactories.constFind(object->kind);
  if (factory == m_objectPanelFactories.constEnd()) return;
  QWidget* panel = (*factory)(m_objectPanelContainer, m_app, object);
  if (!panel) return;
  if (auto* layout = qobject_cast<QBoxLayout*>(m_objectPanelContainer->layout()))
    layout->insertWidget(0, panel);
  m_objectPanel = panel;
  if (tabText.isEmpty()) return;
  if (QTabWidget* tabs = tabsOf(panel)) {
    for (int i = 0; i < tabs->count(); ++i) {
      if (tabs->tabText(i) == tabText) {
        tabs->setCurrentIndex(i);
        break;
      }
    }
  }
}
