/*
 * Gives the main window one factory for each of three kinds of scene object; each factory casts
 * the object to its extension class and opens a widget on the data block inside it.
 */
#include "app/panels/objects/extension_object_panels.h"

#include "app/shell/main_window_base.h"

#include "app/panels/objects/tovira_morva_scatter_widget.h"
#include "app/panels/objects/tovira_multi_matte_widget.h"
#include "app/panels/objects/tovira_zorv_fur_widget.h"
#include "app/shell/main_window_services.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/zorv_fur_ex.h"

void registerExtensionObjectPanels(MainWindowBase& window) {
  window.setObjectPanelFactory(zvdx::kObjectScatter,
                               [](QWidget* parent, ToviraApp* app, zvdx::MovableObject* object) -> QWidget* {
                                 // The cast is unchecked, so the object must really be a
                                 // MorvaScatterEx; that rests on this factory being called for
                                 // kObjectScatter objects alone. The widget receives the address
                                 // of the object's own block, which is good only while the object
                                 // lives.
                                 auto* scatter = static_cast<zvdx::MorvaScatterEx*>(object);
                                 return new ToviraMorvaScatterWidget(parent, app, &scatter->block);
                               });
  window.setObjectPanelFactory(zvdx::kObjectFur,
                               [](QWidget* parent, ToviraApp* app, zvdx::MovableObject* object) -> QWidget* {
                                 auto* fur = static_cast<zvdx::ZorvFurEx*>(object);
                                 return new ToviraZorvFurWidget(parent, app, &fur->block);
                               });
  window.setObjectPanelFactory(zvdx::kObjectMultiMatte,
                               [](QWidget* parent, ToviraApp* app, zvdx::MovableObject* object) -> QWidget* {
                                 auto* matte = static_cast<zvdx::MultiMatteEx*>(object);
                                 return new ToviraMultiMatteWidget(parent, app, &matte->block);
                               });
}
