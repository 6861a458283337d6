/*
 * Hands an interface back to the plugin that owns it; without an owner nothing happens.
 */
#include "utils/plugin_interface.h"

#include "utils/plugin_base.h"

void PluginInterface::release() {
  if (PluginBase* owner = getOwner()) owner->deleteInterface(this);
}
