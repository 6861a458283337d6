// Materials made straight from values (imported models) rather than from
// renderer plug-ins.
#include "utils/table.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_handle.h"

namespace zvdx {

// Allocates a BRDF record, hands it out through record for the caller to fill, and returns its id,
// the complement of the position: position 4 gives -5. A null name is stored as an empty string.
int32_t MaterialManager::createDirectMaterial(const char* name, int32_t sceneId, int32_t assetIndex,
                                              HLSLBRDFData*& record) {
  int32_t position = kInvalidMaterialIndex;
  allocateBRDFRecord(position, sceneId, assetIndex);
  record = brdfRecord(position);
  DirectMaterial direct;
  direct.id = ~position;
  direct.name = name ? name : "";
  directMaterials.push_back(std::move(direct));
  needsUpload = true;
  return ~position;
}

// Adds to the textures already held, so a second call with the same id appends again. An unknown
// id changes no material but still requests an upload.
void MaterialManager::finalizeDirectMaterial(int32_t id, const ZUtils::Table<TextureHandle>& textures) {
  for (DirectMaterial& direct : directMaterials) {
    if (direct.id != id) continue;
    for (const TextureHandle& handle : textures) direct.textures.push_back(handle);
    direct.finalized = true;
  }
  needsUpload = true;
}

}  // namespace zvdx
