#pragma once
// The callbacks of the node types: start values of internal rows, the
// bypass rules and the derived rows, found by type name at registration.
#include "zvdx/shading/shading_node_type.h"

namespace zvdx {

struct ShadingNodeCallbacks {
  ShadingInitAdditionalParams initAdditionalParams = nullptr;
  ShadingPrepareParams prepareParams = nullptr;
  ShadingIsIdentity isIdentity = nullptr;
};

// What a type of that name does; all null for a type without callbacks.
ShadingNodeCallbacks shadingNodeCallbacks(const char* typeName);

// Longest lists the callbacks build from plug-in counts: no scene needs
// more, and a hostile count then costs no more than this.
inline constexpr int32_t kShadingCallbackListLimit = 1 << 20;

// The prepareParams callbacks of each group, by type name; null when the
// group has none for the name.
ShadingPrepareParams coordinateNodePrepareParams(const char* typeName);
ShadingPrepareParams textureNodePrepareParams(const char* typeName);
ShadingPrepareParams curveNodePrepareParams(const char* typeName);

}  // namespace zvdx
