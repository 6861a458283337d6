// The application's side of the project file's property and material
// changes: the replay of changed light and object settings and of the
// material assignments.
#include "app/project/config_load.h"
#include "app/project/sub_states_manager.h"
#include "app/shell/tovira_app.h"
#include "zvdx/device/log_handler.h"

void ToviraApp::loadMaterialChanges(ConfigLoad& loader, TableOfModifiedMaterialAssignment& materials) {
  loader.loadMaterials(rootSceneId, importedScenes, materials);
}

int ToviraApp::replayPropertyChanges(ConfigLoad& loader,
                                      const TableOfModifiedMaterialAssignment& materials) {
  const int lights = loader.loadLightChanges();
  const int objects = loader.loadObjectChanges();
  if (lights > 0 || objects > 0)
    ::logInfo("Loaded property changes for %d object(s) and %d light(s).", objects, lights);
  applyMaterialAssignments(materials);
  return lights;
}
