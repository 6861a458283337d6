/*
 * Sets up the manager by storing the pointers it is given and filling its device table.
 */
#include "zvdx/material_manager.h"

namespace zvdx {

MaterialManager::MaterialManager(const ZUtils::Table<Device*, 100>& devices,
                                 ZUtils::InternedStringTable* names, TextureManager* textureManager,
                                 ShadingGraphManager* shadingGraphManager)
    : names(names), textureManager(textureManager), shadingGraphManager(shadingGraphManager) {
  // The parameter hides the member, hence the explicit this.
  this->devices.copyFrom(devices);
}

}  // namespace zvdx
