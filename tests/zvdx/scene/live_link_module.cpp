// A module loaded into a process whose program exports the live-link scene:
// it edits the scene through those symbols only, linking nothing of them.
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "zvdx/scene/live_link_zorv_scene.h"

// 0 when the module made a Node, gave it the parameter and deleted it again;
// the step that went wrong otherwise.
extern "C" __attribute__((visibility("default"))) int editLiveLinkScene(zvdx::LiveLinkZorvScene* scene,
                                                                       ZUtils::ZorvPluginParameter* parameter) {
  ZUtils::ZorvPlugin* made = scene->newPlugin("from_module", "Node");
  if (!made) return 1;
  scene->setParameter(made, parameter);
  if (made->getParameter(parameter->getName()) != parameter) return 2;
  scene->deletePlugin(made);
  return 0;
}
