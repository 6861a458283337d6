#pragma once
// Lights of every kind in a scene of their own (the "Light" descriptions
// without a device), beside the panel fixture's application, and the light
// panels made for them inside the fixture's host.
#include <QCoreApplication>

#include <memory>
#include <vector>

#include "app/panels/objects/tovira_light_widget.h"
#include "app/project/undo_stack.h"
#include "object_panel_fixture.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#pragma pop_macro("slots")

namespace paneltest {

class LightPanelFixture : public ObjectPanelFixture {
 public:
  LightPanelFixture() {
    zvdx::Scene::createLightPropertyDescs(descriptions);
    hub.propertyDescriptions = &descriptions;
    lights = std::make_unique<zvdx::Scene>(&hub);
  }
  ~LightPanelFixture() override {
    // The panels and the recorded edits go before the lights they name.
    host.reset();
    app->undoStack()->clear();
    lights.reset();
  }

  zvdx::LightEx* newLight(int type, const char* name, float intensity = 10.0f) {
    zvdx::LightEx* light = lights->allocateLight();
    light->Light::type->setValue(zvdx::Variant(int32_t(type)));
    light->Light::intensity->setValue(zvdx::Variant(intensity));
    light->name = name;
    light->id =
        lights->objects.addObject(ZUtils::Transform(), {}, name, name, zvdx::kInvalidMovableUID, false, -1, 1);
    lights->registerLight(light);
    return light;
  }
  ToviraLightWidget* panel(zvdx::LightEx* light, LightUIMode mode, bool buildNow = true) {
    return new ToviraLightWidget(host.get(), app.get(), light, light->name, mode, nullptr, nullptr, false,
                                 buildNow);
  }
  static float intensityOf(const zvdx::LightEx* light) { return light->Light::intensity->value.floatValue(); }

  zvdx::PropertyDescriptionsManager descriptions;
  zvdx::HubContext hub;
  std::unique_ptr<zvdx::Scene> lights;
};

}  // namespace paneltest
