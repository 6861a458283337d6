#include "zvdx/device/embedded_dxil_library.h"

#include <cstdint>

namespace zvdx {
namespace {

// An empty shader container: magic, 16-byte digest, version 1.0, total size,
// no parts.
constexpr uint8_t kLibrary[32] = {'D', 'X', 'B', 'C', 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
                                  0,   0,   0,   0,   1, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

D3D12_SHADER_BYTECODE embeddedDxilLibrary() { return {kLibrary, sizeof kLibrary}; }

}  // namespace zvdx
