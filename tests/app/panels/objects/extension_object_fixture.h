#pragma once
// The panel fixture's scene with the descriptions of the scatter, fur and
// multimatte classes, so that objects made through the scene get their
// property lists as in the program; helpers that find a panel's parts.
#include <QAbstractButton>
#include <QLabel>
#include <QTabWidget>

#include <cstring>

#include "app/panels/objects/tovira_object_list_widget.h"
#include "object_panel_fixture.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/property_descriptions_manager.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/zorv_fur_ex.h"
#pragma pop_macro("slots")

namespace paneltest {

inline zvdx::PropertyDescriptionsManager& extensionDescriptions() {
  static zvdx::PropertyDescriptionsManager manager;
  static const bool registered = [] {
    zvdx::Scene::createMorvaScatterPropertyDescs(manager);
    zvdx::Scene::createZorvFurPropertyDescs(manager);
    zvdx::Scene::createMultiMattePropertyDescs(manager);
    return true;
  }();
  (void)registered;
  return manager;
}

class ExtensionObjectFixture : public ObjectPanelFixture {
 public:
  ExtensionObjectFixture() {
    static zvdx::HubContext hub;
    hub.propertyDescriptions = &extensionDescriptions();
    scene.hub = &hub;
  }
  ~ExtensionObjectFixture() override { host.reset(); }

  template <class T>
  T* create(int type, const char* name) {
    return static_cast<T*>(static_cast<zvdx::MovableObject*>(scene.createExtensionObject(type, name, {})));
  }
  zvdx::MorvaScatterEx* scatter(const char* name = "Scatter") {
    return create<zvdx::MorvaScatterEx>(zvdx::kObjectScatter, name);
  }
  zvdx::ZorvFurEx* fur(const char* name = "Fur") { return create<zvdx::ZorvFurEx>(zvdx::kObjectFur, name); }
  zvdx::MultiMatteEx* matte(const char* name = "Matte") {
    return create<zvdx::MultiMatteEx>(zvdx::kObjectMultiMatte, name);
  }
  // The object's slot, as its panel's lists edit it.
  zvdx::GraphSlot slotOf(const zvdx::MovableObject& o, const char* name) const {
    return {zvdx::Graph::kObjectNode, o.id, name};
  }
  Members membersOf(const zvdx::MovableObject& o, const char* name) {
    Members out;
    const zvdx::Graph::ConnectionList* list = scene.graph.connectionsTo(slotOf(o, name));
    for (const zvdx::Graph::Connection* c = list ? list->head() : nullptr; c;
         c = c->next(zvdx::Graph::kByTargetSlot))
      out.insert({c->sourceId(), c->kind()});
    return out;
  }

  static ToviraObjectListWidget* listOn(QWidget& panel, const char* slotName) {
    for (ToviraObjectListWidget* l : panel.findChildren<ToviraObjectListWidget*>())
      if (l->slotName().ptr() && std::strcmp(l->slotName().ptr(), slotName) == 0) return l;
    return nullptr;
  }
  // The texts a page shows: labels, check boxes and radio buttons.
  static QStringList textsOf(const QWidget* page) {
    QStringList out;
    for (const QLabel* l : page->findChildren<QLabel*>()) out << l->text();
    for (const QAbstractButton* b : page->findChildren<QAbstractButton*>()) out << b->text();
    return out;
  }
  // The first row of a page: its title.
  static QLabel* titleOf(const QWidget* page) {
    for (QLabel* l : page->findChildren<QLabel*>())
      if (l->objectName() == QStringLiteral("tabLabel")) return l;
    return nullptr;
  }
};

}  // namespace paneltest
