// The core's side of the shader binding table: every device's identifiers
// from the hub's state objects, handed to the scene, which re-maps its table.
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/shader_binding_table.h"

namespace zvdx {

void ToviraCore::refreshShaderTables() {
  if (!scene || !hub || !hub->pipelines) return;
  const ZUtils::Table<PipelineSlot>& slots = *hub->pipelines;
  ZUtils::Table<ShaderIdentifierBlock> blocks;
  blocks.setCount(scene->devices.count, true);
  for (int32_t j = 0; j < scene->devices.count; ++j) {
    blocks[j] = ShaderIdentifierBlock();
    if (j >= slots.count || !slots[j].stateObject || !slots[j].record) continue;
    const auto properties = slots[j].stateObject.as<ID3D12StateObjectProperties>();
    slots[j].record->getShaderIdentifiers(properties.get(), blocks[j]);
  }
  scene->shaderIdentifierBlocks = blocks;
  scene->updateShaderBindingTable();
}

}  // namespace zvdx
