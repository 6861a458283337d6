// What both windows' light listers share: the name a light is listed under,
// the selected look of the panels of selected lights, and the tabbed panel
// of the current light object below the object tree.
#include <QScrollArea>

#include "app/panels/objects/tovira_light_widget.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_base.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

ZUtils::CharString MainWindowBase::lightName(const zvdx::Scene& scene, const zvdx::LightEx& light) {
  ZUtils::CharString shown = light.id >= 0 ? scene.objects.getName(light.id) : ZUtils::CharString();
  return shown.ptr() && *shown.ptr() ? shown : light.name;
}

void MainWindowBase::registerLightObjectPanel() {
  // The current light object's panel below the object tree.
  setObjectPanelFactory(zvdx::kObjectLight, [this](QWidget* parent, ToviraApp* app, zvdx::MovableObject* object) {
    auto* light = static_cast<zvdx::LightEx*>(object);
    const zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
    return new ToviraLightWidget(parent, app, light, scene ? lightName(*scene, *light) : light->name,
                                 LightUIMode::Tabbed, recentFilesMenu(RecentPhotometric),
                                 recentFilesMenu(RecentLightTextures), false, true);
  });
}

void MainWindowBase::highlightLightPanels(const QMap<zvdx::MovableUID, ToviraLightWidget*>& panels,
                                          QScrollArea* scroll,
                                          const ZUtils::Table<zvdx::MovableUID, 100>& removedLights,
                                          const ZUtils::Table<zvdx::MovableUID, 100>& addedLights) {
  for (int pass = 0; pass < 2; ++pass) {
    const ZUtils::Table<zvdx::MovableUID, 100>& ids = pass == 0 ? removedLights : addedLights;
    for (int32_t i = 0; i < ids.count; ++i)
      if (ToviraLightWidget* panel = panels.value(ids.items[i], nullptr)) panel->setSelected(pass == 1);
  }
  if (addedLights.count > 0)
    if (ToviraLightWidget* panel = panels.value(addedLights.items[0], nullptr)) {
      QWidget* shown = panel->leader() ? panel->leader() : panel;
      if (scroll) scroll->ensureWidgetVisible(shown, 50, 200);
    }
}
