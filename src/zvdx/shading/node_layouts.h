#pragma once
// The static rows of every node type, by id: what registration turns into
// the manager's descriptors. The parameter rows are process-wide; every
// manager writes the same definition indices and pass-through flags into
// them.
#include <cstdint>
#include <span>

#include "zvdx/shading/shading_node_type.h"

namespace zvdx {

struct ShadingNodeLayout {
  uint32_t id;
  const char* name;
  uint32_t nodeWords;
  int32_t paramCount;
  ShadingNodeParamTemplate* params;
  int32_t outputCount;
  const ShadingNodeOutputTemplate* outputs;
};

inline constexpr int32_t kShadingNodeTypeCount = 108;
inline constexpr uint32_t kCommonTextureTypeId = 31;
inline constexpr uint32_t kMappedTextureTypeId = 32;

// Ids 0 to 32, 33 to 70 and 71 to 107, each in id order.
std::span<const ShadingNodeLayout> shadingNodeLayouts0To32();
std::span<const ShadingNodeLayout> shadingNodeLayouts33To70();
std::span<const ShadingNodeLayout> shadingNodeLayouts71To107();

}  // namespace zvdx
