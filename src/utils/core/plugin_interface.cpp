/*
 * Passes an interface's release to its owner; without one nothing happens.
 */
#include "utils/core/plugin_interface.h"

#include "utils/core/plugin_base.h"

void PluginInterface::release() {
  if (PluginBase* owner = getOwner()) owner->deleteInterface(this);
}
