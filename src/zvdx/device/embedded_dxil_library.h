#pragma once
// The ray-tracing shader library built into the program. Its shaders belong
// to the renderer core; this build carries a stand-in container that holds
// no shaders, so state objects name their exports explicitly.
#include "platform/d3d12/d3d12_state_object.h"

namespace zvdx {

D3D12_SHADER_BYTECODE embeddedDxilLibrary();

}  // namespace zvdx
