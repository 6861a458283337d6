#pragma once
// The tests' own object class and its panel: a movable object whose graph
// node has an object list of any length ("targets") and a single-item one
// ("look_at"), and a bool, a float shown as a slider-spinner and an enum
// among its properties. The panel is built the way every object panel is:
// titled pages of bound controls, the two list editors, tabs with texts.
#include <QGridLayout>
#include <QIcon>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <cstddef>
#include <vector>

#include "app/panels/objects/object_panel_observer.h"
#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/panels/objects/tovira_tabbed_interface.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_pages.h"
#include "app/wiring/property_ui_links_manager.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"

namespace paneltest {

// Not one of the program's object kinds: the main window knows it only
// through the factory a test registers.
constexpr int32_t kListTestObjectType = 9;
constexpr const char* kTargetsSlot = "targets";
constexpr const char* kLookAtSlot = "look_at";

struct ListTestProperties {
  zvdx::Property* visible = nullptr;  // bool
  zvdx::Property* density = nullptr;  // float, 0 to 10
  zvdx::Property* mode = nullptr;     // enum: Even 0, Random 1, Clustered 2
  zvdx::Property* placed = nullptr;   // int, read-only: what the object reports
};

// Registered once per process, as the program's classes are.
inline zvdx::PropertyDescriptionsManager& listTestDescriptions() {
  static zvdx::PropertyDescriptionsManager manager;
  static const bool registered = [] {
    zvdx::PropertyClassSpec classSpec;
    classSpec.className = manager.getClass("ListTest");
    manager.addPropertyDesc(classSpec, offsetof(ListTestProperties, visible), "visible", zvdx::Variant(true),
                            "Visible in renders");
    zvdx::PropertyDesc* density = manager.addPropertyDesc(classSpec, offsetof(ListTestProperties, density),
                                                          "density", zvdx::Variant(2.5f), "Density");
    density->setRange(zvdx::Variant(0.0f), zvdx::Variant(10.0f));
    density->step = zvdx::Variant(0.1f);
    zvdx::PropertyDesc* mode = manager.addPropertyDesc(classSpec, offsetof(ListTestProperties, mode), "mode",
                                                       zvdx::Variant(int32_t(0)), "Mode");
    mode->addEnumItem("Even", 0, nullptr);
    mode->addEnumItem("Random", 1, nullptr);
    mode->addEnumItem("Clustered", 2, nullptr);
    manager
        .addPropertyDesc(classSpec, offsetof(ListTestProperties, placed), "placed", zvdx::Variant(int32_t(0)),
                         "Placed instances")
        ->flags = zvdx::PropertyDesc::ReadOnly;
    return true;
  }();
  (void)registered;
  return manager;
}

class ListTestObject : public zvdx::MovableObject {
 public:
  explicit ListTestObject(zvdx::MovableUID id) : MovableObject(kListTestObjectType, id) {
    zvdx::PropertyDescriptionsManager& manager = listTestDescriptions();
    className = manager.getClass("ListTest");
    manager.createProperties(className, properties, &block);
  }
  ListTestProperties block;
};

// Counts what the object tells the panel.
class ListTestPanel : public QWidget, public ToviraTabbedInterface, public ObjectPanelObserver {
 public:
  ListTestPanel(QWidget* parent, ToviraApp* app, ListTestObject* object, zvdx::Scene* scene)
      : QWidget(parent), ObjectPanelObserver(object) {
    PropertyUILinksManager& links = *app->propertyLinks();
    tabs = new QTabWidget;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs);

    PanelGridCursor settings = createTitledPropertyPage(QStringLiteral("Settings"));
    visible = links.createAndLinkUI(settings, object->block.visible);
    density = links.createAndLinkUI(settings, object->block.density);
    mode = links.createAndLinkUI(settings, object->block.mode);
    links.addSeparator(settings, false);
    placed = links.createAndLinkUI(settings, object->block.placed);
    finishPropertyTab(tabs, QIcon(), QStringLiteral("Settings"), QStringLiteral("Settings"), settings);

    PanelGridCursor lists = createTitledPropertyPage(QStringLiteral("Object lists"));
    targets = new ToviraObjectListWidget(QStringLiteral("Targets"), app, scene,
                                         {zvdx::Graph::kObjectNode, object->id, kTargetsSlot}, false);
    lists.grid->addWidget(targets, lists.row++, 0, 1, 2);
    lookAt = new ToviraObjectListWidget(QStringLiteral("Look at"), app, scene,
                                        {zvdx::Graph::kObjectNode, object->id, kLookAtSlot}, true);
    lists.grid->addWidget(lookAt, lists.row++, 0, 1, 2);
    finishPropertyTab(tabs, QIcon(), QStringLiteral("Lists"), QStringLiteral("Object lists"), lists);
  }

  QTabWidget* tabWidget() override { return tabs; }

  QTabWidget* tabs = nullptr;
  UIData* visible = nullptr;
  UIData* density = nullptr;
  UIData* mode = nullptr;
  UIData* placed = nullptr;
  ToviraObjectListWidget* targets = nullptr;
  ToviraObjectListWidget* lookAt = nullptr;
  int discarded = 0;
  std::vector<const zvdx::Property*> changed;

 protected:
  void propertiesChanged() override { ++discarded; }
  void propertyValueChanged(zvdx::Property& property) override { changed.push_back(&property); }
};

}  // namespace paneltest
