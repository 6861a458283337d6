#pragma once
// The ray-tracing shader library built into the program. On the software
// device its shaders are the kernels, so the container holds none and state
// objects name their exports explicitly.
#include "platform/d3d12/d3d12_state_object.h"

namespace zvdx {

D3D12_SHADER_BYTECODE embeddedDxilLibrary();

}  // namespace zvdx
