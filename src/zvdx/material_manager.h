#pragma once
// Turns the material plug-ins of loaded scenes into GPU material data for
// the lifetime of the hub. This build keeps what the hub wires up: the
// devices, the shared names and the two managers it works with.
#include "utils/table.h"

namespace ZUtils {
class InternedStringTable;
}

namespace zvdx {

class Device;
class TextureManager;
class ShadingGraphManager;

class MaterialManager {
 public:
  MaterialManager(const ZUtils::Table<Device*, 100>& devices, ZUtils::InternedStringTable* names,
                  TextureManager* textureManager, ShadingGraphManager* shadingGraphManager);
  MaterialManager(const MaterialManager&) = delete;
  MaterialManager& operator=(const MaterialManager&) = delete;

  ZUtils::Table<Device*, 100> devices;
  ZUtils::InternedStringTable* names;
  TextureManager* textureManager;
  ShadingGraphManager* shadingGraphManager;
};

}  // namespace zvdx
